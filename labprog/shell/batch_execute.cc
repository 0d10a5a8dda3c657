/*
 * Runs one experiment on the card from the saved configuration. Load reads and sends any
 * user-defined point files first and sets loaded_, which Run needs. Run sets up data gathering,
 * sends the mode lines and the trajectory through SendTrajectory, then polls P7 until the card
 * reports a status, the run is cancelled or times out, or the card stays silent. Every line goes
 * through Send, which latches missed_ after the first unanswered line so nothing more is sent.
 * start_missed_ records whether the program's start was that line, and silent_ lets the closing
 * Stop lines go out regardless of the latch.
 */
#include "labprog/batch_execute.h"

#include <cmath>
#include <string>

#include "labprog/data_gathering.h"
#include "labprog/experiment_run.h"
#include "labprog/point_file.h"
#include "platform/message.h"
#include "run_support.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

constexpr int16_t kClosedLoop = 2;
constexpr int16_t kUserDefined = 7;
constexpr int16_t kUserDisturbance = 5;

using run_support::Str;
using run_support::UploadIfSampled;
using run_support::Wait;
using run_support::Whole;

}  // namespace

// Scales volts so that 10 V gives 32767; for example, 5 V gives 5 * 32767 / 10 = 16383.5 before
// formatting.
std::string VoltsToDacUnits(float volts) {
  return ui::Str(static_cast<double>(volts) * 32767 / 10);
}

void BatchExecuteRun::Send(const std::string& command) {
  // After a line the card missed nothing more goes out.
  if (missed_) return;
  // Once set, missed_ makes every later Send return at once; Run clears it before a run's first
  // line.
  missed_ = run_support::Missed(program_.Link, command);
}

void BatchExecuteRun::Start(const std::string& program) {
  const bool before = missed_;
  Send(program);
  // True only when the start line itself is the one that missed; if an earlier line already
  // missed, Send sent nothing and this stays false.
  start_missed_ = !before && missed_;
}

void BatchExecuteRun::Stop(const std::string& command) {
  // While the poll loop finds the card silent, stop lines go out through SendControllerLine, so
  // the missed_ latch neither blocks them nor is changed by them.
  if (silent_) {
    program_.Link.SendControllerLine(command);
  } else {
    Send(command);
  }
}

// Both files are read and checked before any point is sent, so a refused file means nothing
// reaches the card; the disturbance goes before the trajectory, and a nonzero result from
// SendPointFile is the number of the point the card did not take.
bool BatchExecuteRun::Load() {
  const ExperimentConfiguration& c = program_.Config;
  const bool disturbance = c.DisturbanceType == kUserDisturbance;
  const bool trajectory = c.TrajectoryType == kUserDefined;
  PointFile disturbance_points, trajectory_points;
  if (disturbance) {
    disturbance_points = ReadPointFile(c.Disturbance.UserFilename, kDisturbancePoints.cap);
  }
  if (trajectory) {
    trajectory_points = ReadPointFile(c.UserTrajectoryFilename, kTrajectory1Points.cap);
  }
  std::string refusal;
  if (disturbance && disturbance_points.status != PointFileStatus::kRead) {
    refusal = PointFileRefusedText("Disturbance", c.Disturbance.UserFilename, disturbance_points);
  } else if (trajectory && trajectory_points.status != PointFileStatus::kRead) {
    refusal = PointFileRefusedText("Trajectory", c.UserTrajectoryFilename, trajectory_points);
  }
  if (!refusal.empty()) {
    program_.Windows.Beep();
    program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        refusal, program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
    return false;
  }
  size_t refused = 0;
  bool in_trajectory = false;
  if (disturbance) {
    refused = SendPointFile(program_.Link, kDisturbancePoints, disturbance_points,
                            c.Disturbance.UserSegmentTime);
  }
  if (refused == 0 && trajectory) {
    refused = SendPointFile(program_.Link, kTrajectory1Points, trajectory_points,
                            c.Trajectory1.User.SegmentTime);
    // Set only once the trajectory's send has been reached, so a failure is blamed on the
    // disturbance file unless the trajectory's send returned nonzero.
    in_trajectory = true;
  }
  if (refused != 0) {
    // Nothing has started: the run is not begun.
    const std::string which = in_trajectory ? "Trajectory" : "Disturbance";
    const std::string& file = in_trajectory ? c.UserTrajectoryFilename : c.Disturbance.UserFilename;
    program_.Windows.Beep();
    program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        "The controller did not take point " + std::to_string(refused) + " of the User Defined " +
            which + " file \"" + file + "\". The run was stopped.",
        program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
    return false;
  }
  // Only the trajectory file is remembered here when it held no points; a pointless disturbance
  // file leaves this empty.
  pointless_file_ = trajectory && trajectory_points.points.empty() ? c.UserTrajectoryFilename : "";
  loaded_ = true;
  return true;
}

void BatchExecuteRun::SendTrajectory() {
  const ExperimentConfiguration& c = program_.Config;
  const TrajectoryParameters& t = c.Trajectory1;
  // Any prefix goes first, then the shape's parameters, which may set missed_ through the
  // reference, then "&1#4->0" for types 0 and 1 or "&1#4->X" otherwise, and finally the program
  // that SendShapeParameters returned is started.
  const auto closed_loop = [&](const std::string& prefix = {}) {
    if (!prefix.empty()) Send(prefix);
    if (missed_) return;
    const std::string program = SendShapeParameters(program_.Link, 1, c.TrajectoryType, t, missed_);
    Send(c.TrajectoryType <= 1 ? "&1#4->0" : "&1#4->X");
    Start(program);
  };
  const auto open_loop = [&](const std::string& program) {
    Send("&1#4->0");
    Start(program);
  };
  // SweepMode 1 selects "M32=0"; every other mode selects "M32=1".
  const std::string sweep_kind = t.SineSweep.SweepMode == 1 ? "M32=0" : "M32=1";
  // Types 2 to 4 always run closed loop; a type outside 0 to 7 sends nothing and starts nothing.
  switch (c.TrajectoryType) {
    case 0:
      if (t.Impulse.ImpulseType == kClosedLoop) return closed_loop();
      Send("P72=" + VoltsToDacUnits(t.Impulse.ImpulseSizeOpen));
      Send("P75=" + Str(t.Impulse.ImpulseTimeOpen));
      Send("P10=" + Str(t.Impulse.ImpulseTime2Open));
      Send("P8=" + Str(t.Impulse.ImpulseReps));
      return open_loop("B10R");
    case 1:
      if (t.Step.StepType == kClosedLoop) return closed_loop();
      Send("P72=" + VoltsToDacUnits(t.Step.StepSizeOpen));
      Send("P75=" + Str(t.Step.StepTimeOpen));
      Send("P8=" + Str(t.Step.StepReps));
      Send("P10=" + Str(t.Step.StepTimeOpen));
      return open_loop("B10R");
    case 2:
    case 3:
    case 4:
      return closed_loop();
    case 5:
      if (t.Sine.SineType == kClosedLoop) return closed_loop();
      Send("P80=" + VoltsToDacUnits(t.Sine.SineSizeClosed));
      Send("P82=2*3.14159*" + Str(t.Sine.SineFrequency));
      Send("P81=2*3.14159*" + Str(t.Sine.SineReps));
      return open_loop("B11R");
    case 6:
      // The sweep's kind goes first in both loops; the closed loop's
      // parameters then name it once more.
      if (t.SineSweep.SineType == kClosedLoop) return closed_loop(sweep_kind);
      Send(sweep_kind);
      Send("P90=" + VoltsToDacUnits(t.SineSweep.SineSizeOpen));
      Send("P97=2*3.14159*" + Str(t.SineSweep.StartFrequency));
      Send("P93=2*3.14159*" + Str(t.SineSweep.EndFrequency));
      Send("P92=" + Str(t.SineSweep.SweepTime));
      return open_loop("B12R");
    case kUserDefined: {
      // The points went out when the window loaded.
      Send(t.User.DataSplined != 0 ? "M42=1" : "M42=0");
      const bool closed = t.User.Type == kClosedLoop;
      Send(closed ? "&1#4->X" : "&1#4->0");
      Start(closed ? "B7R" : "B13R");
      return;
    }
    default:
      return;
  }
}

BatchExecuteRun::Outcome BatchExecuteRun::Run(bool extended) {
  // Without a successful Load the run does not touch the card.
  if (!loaded_) return Outcome::kPointFileMissing;
  ExperimentConfiguration& c = program_.Config;
  platform::Clock& clock = platform::CurrentClock();
  // The deadline is taken before gathering set-up, so the set-up lines count against the time-out.
  const platform::Micros deadline = clock.Now() + run_timeout;

  // A gathering set-up or gathering command the card did not answer ends
  // the run before it starts (nothing to stop yet): the samples would not
  // be the chosen channels' (or there would be none).
  bool answered = SetupDataGathering(program_);
  // "endgat" twice, then "defgat", each sent only while the earlier lines were answered and the
  // card is online; offline, none is sent.
  for (const char* command : {"endgat", "endgat", "defgat"}) {
    if (answered && program_.Link.OnlineFlag == -1) {
      answered = run_support::SendAnswered(program_.Link, command);
    }
  }
  // running_ is still false here, so a Cancel has nothing to stop.
  if (!answered) return NotStarted();
  running_ = true;
  missed_ = false;
  start_missed_ = false;
  if (on_running) on_running();
  Send(c.Unidirectional != 0 ? "M40=0" : "M40=1");
  Send(extended ? "M41=1" : "M41=0");
  c.DoExtendedGathering = extended ? -1 : 0;
  // Clears bits 2 and 4: for example, options 7 become 1.
  c.ExecuteOptions = static_cast<int16_t>(c.ExecuteOptions & ~(2 | 4));
  Send("M121=0");
  Send("P1002=0 P7=0");
  SendTrajectory();
  // A line the card missed, up to and with the program's start (the last
  // line): the run ends there, nothing more sent.
  if (missed_) {
    running_ = false;
    return NotStarted();
  }

  cancelled_ = false;
  bool timed_out = false;
  bool card_silent = false;
  int silent_polls = 0;
  status_ = 0;
  Wait(kRunSettle);
  program_.Link.ClearControllerBuffer();
  Wait(kRunSettle);
  // The loop ends on the first nonzero P7 status, a Cancel (pump_events may call it), the
  // deadline, or too many silent polls in a row.
  while (!cancelled_ && status_ == 0) {
    // A time-out of zero or less sets no deadline.
    if (run_timeout.count() > 0 && clock.Now() >= deadline) {
      timed_out = true;
      Cancel();
      break;
    }
    // A fresh reply: offline (no answer) the flag counts as 0.
    std::string reply;
    program_.Link.SendControllerCommand(reply, "P7");
    silent_ = program_.Link.OnlineFlag == -1 && program_.Link.LastLinkStatus == 0 && reply.empty();
    status_ = Whole(ui::Val(reply));
    // Any answered poll resets the count, so only kSilentPollsToEnd silent polls in a row end the
    // run.
    silent_polls = silent_ ? silent_polls + 1 : 0;
    if (silent_polls >= kSilentPollsToEnd) {
      card_silent = true;
      Cancel();
      break;
    }
    if (pump_events) pump_events();
  }
  // These go out after every loop exit, even after a Cancel that already sent them.
  Stop("&2Q&1");
  Stop("M126=0");
  if (card_silent) {
    program_.Windows.Beep();
    program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        kCardSilentText, program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
    return Outcome::kCardSilent;
  }
  // A time-out or cancel ends the run quietly and without uploading; only a finished run uploads
  // its samples.
  if (timed_out) return Outcome::kTimedOut;
  if (cancelled_) return Outcome::kCancelled;
  UploadIfSampled(c, normal_sampling, upload);
  return Outcome::kFinished;
}

BatchExecuteRun::Outcome BatchExecuteRun::NotStarted() {
  program_.Windows.Beep();
  program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
      kCardSilentText, program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
  // The start itself missed: it reached the card, which may be running
  // the program; nothing more is sent to it either way.
  return start_missed_ ? Outcome::kCardSilent : Outcome::kCardSilentBeforeStart;
}

void BatchExecuteRun::Cancel() {
  // Does nothing before the run starts or when called a second time, so a Cancel from pump_events
  // followed by the deadline sends its lines only once.
  if (!running_ || cancelled_) return;
  for (const char* command : {"&2Q&1Q", "ENDG", "M100=0", "M101=1", "M126=0", "M31=0", "M30=i10"}) {
    Stop(command);
  }
  cancelled_ = true;
}

}  // namespace zimo::labprog
