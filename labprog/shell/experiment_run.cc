#include "labprog/experiment_run.h"

#include <cmath>
#include <string>

#include "labprog/data_gathering.h"
#include "labprog/hardware_dialogs.h"
#include "labprog/point_file.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "run_support.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

constexpr int16_t kSineSweep = 6, kUserDefined = 7;

using run_support::Str;
using run_support::UploadIfSampled;
using run_support::Wait;
using run_support::Whole;

}  // namespace

std::string DelayForm(std::string_view text) {
  std::string form = ui::Str(ui::Val(text));
  std::erase(form, ' ');
  return form;
}

void ExperimentRun::Send(const std::string& command) {
  // After a line the card missed nothing more goes out.
  if (missed_) return;
  missed_ = run_support::Missed(program_.Link, command);
}

std::string SendShapeParameters(CommandPath& link, int which, int16_t type,
                                const TrajectoryParameters& t, bool& missed) {
  missed = false;
  const auto Send = [&link, &missed](const std::string& command) {
    if (!missed) missed = run_support::Missed(link, command);
  };
  // Trajectory 2's programs are trajectory 1's plus 30, in coordinate system
  // 2, and take their parameters 300 P-variables (and M-variables) higher.
  const bool second = which == 2;
  const auto p = [second](int n) { return "P" + std::to_string(second ? n + 300 : n) + "="; };
  const auto m = [second](int n) { return "M" + std::to_string(second ? n + 300 : n) + "="; };
  // The program is named only when every line before it was answered.
  const auto program = [second, &missed](int n) -> std::string {
    if (missed) return {};
    return (second ? "&2B" : "B") + std::to_string(second ? n + 30 : n) + "R";
  };
  switch (type) {
    case 0:
      Send(p(2) + Str(t.Impulse.ImpulseSizeClosed));
      Send(p(5) + Str(t.Impulse.ImpulseTimeClosed));
      Send(p(8) + Str(t.Impulse.ImpulseReps));
      Send(p(10) + Str(t.Impulse.ImpulseTime2Closed));
      return program(1);
    case 1:
      Send(p(2) + Str(t.Step.StepSizeClosed));
      Send(p(5) + Str(t.Step.StepTimeClosed));
      Send(p(8) + Str(t.Step.StepReps));
      Send(p(10) + Str(t.Step.StepTimeClosed));
      return program(1);
    case 2:
      Send(p(12) + Str(t.Ramp.RampSize));
      Send(p(17) + Str(t.Ramp.RampVelocity));
      Send(p(15) + Str(t.Ramp.RampTime));
      Send(p(8) + Str(t.Ramp.RampReps));
      return program(2);
    case 3:
    case 4: {
      const bool cubic = type == 4;
      Send(p(22) + Str(cubic ? t.SCurve.SCurveSize : t.Trap.TrapSize));
      Send(p(27) + Str(cubic ? t.SCurve.SCurveVelocity : t.Trap.TrapVelocity));
      Send(p(29) + Str(cubic ? t.SCurve.SCurveAccelTime : t.Trap.TrapAccelTime));
      Send(p(25) + Str(cubic ? t.SCurve.SCurveTime : t.Trap.TrapTime));
      Send(p(8) + Str(cubic ? t.SCurve.SCurveReps : t.Trap.TrapReps));
      return program(cubic ? 4 : 3);
    }
    case 5:
      Send(p(50) + Str(t.Sine.SineSizeOpen));
      Send(p(52) + "2*3.14159*" + Str(t.Sine.SineFrequency));
      Send(p(51) + "2*3.14159*" + Str(t.Sine.SineReps));
      return program(5);
    case 6:
      Send(m(32) + (t.SineSweep.SweepMode == 1 ? "0" : "1"));
      Send(p(60) + Str(t.SineSweep.SineSizeClosed));
      Send(p(67) + "2*3.14159*" + Str(t.SineSweep.StartFrequency));
      Send(p(63) + "2*3.14159*" + Str(t.SineSweep.EndFrequency));
      Send(p(62) + Str(t.SineSweep.SweepTime));
      return program(6);
    default:
      return {};
  }
}

std::string ExperimentRun::SendTrajectory(int which, int16_t type, const TrajectoryParameters& t,
                                          const PointFile& points, int16_t order) {
  if (missed_) return {};
  if (type != kUserDefined) {
    bool missed = false;
    const std::string started_by = SendShapeParameters(program_.Link, which, type, t, missed);
    missed_ = missed;
    return started_by;
  }
  const bool second = which == 2;
  if (second && order == 1) return {};  // trajectory 2 is not run at all
  refused_point_ = SendPointFile(program_.Link, second ? kTrajectory2Points : kTrajectory1Points,
                                 points, t.User.SegmentTime);
  if (refused_point_ != 0) {
    refused_trajectory_ = which;
    return {};
  }
  Send((second ? "M342=" : "M42=") + std::string(t.User.DataSplined != 0 ? "1" : "0"));
  if (missed_) return {};
  return second ? "&2B37R" : "B7R";
}

ExperimentRun::Outcome ExperimentRun::Run(int option, std::string_view delay1,
                                          std::string_view delay2, bool extended) {
  ExperimentConfiguration& c = program_.Config;
  const int16_t order = option >= 0 && option <= 3 ? static_cast<int16_t>(option + 1) : 5;

  // The levitation plant's sensors read raw counts without their
  // calibration: a run refuses before anything is sent when the settings
  // hold none, as the batch run does.
  const bool online = program_.Link.OnlineFlag == -1;
  if (online && c.ApparatusCode == kMagneticLevitationPlant && c.SensorMode != 1) {
    program_.Windows.Beep();
    program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        kNoSensorCalibrationText, program_.ProgramTitle,
        platform::kMbOk | platform::kMbIconExclamation));
    return Outcome::kNoSensorCalibration;
  }

  // The point files go first: a run that cannot send its points sends
  // nothing.
  PointFile points1, points2;
  const bool user1 = c.TrajectoryType == kUserDefined;
  const bool user2 = c.Trajectory2Type == kUserDefined && order != 1;
  if (user1) points1 = ReadPointFile(c.UserTrajectoryFilename, kTrajectory1Points.cap);
  if (user2) points2 = ReadPointFile(c.UserTrajectory2Filename, kTrajectory2Points.cap);
  const bool refused1 = user1 && points1.status != PointFileStatus::kRead;
  if (refused1 || (user2 && points2.status != PointFileStatus::kRead)) {
    program_.Windows.Beep();
    program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        refused1 ? PointFileRefusedText("Trajectory", c.UserTrajectoryFilename, points1)
                 : PointFileRefusedText("Trajectory", c.UserTrajectory2Filename, points2),
        program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
    return Outcome::kPointFileMissing;
  }
  // A trajectory that runs with no point moves nothing (its program ends at
  // once), so the upload after it finds no samples: it names the file.
  pointless_file_.clear();
  if (user1 && order != 2 && points1.points.empty()) {
    pointless_file_ = c.UserTrajectoryFilename;
  } else if (user2 && points2.points.empty()) {
    pointless_file_ = c.UserTrajectory2Filename;
  }
  // The calibration the settings hold, as the sensor dialog's OK sends it.
  if (online) (void)SendRunSensorCalibration(program_);

  // A gathering set-up or gathering command the card did not answer ends
  // the run before it starts: the samples would not be the chosen channels'
  // (or there would be none).
  if (!SetupDataGathering(program_)) return GatheringUnanswered();
  for (const char* command : {"endgat", "endgat", "defgat"}) {
    if (program_.Link.OnlineFlag == -1 && !run_support::SendAnswered(program_.Link, command)) {
      return GatheringUnanswered();
    }
  }
  program_.ExecutionOrder = order;

  if (order >= 3 && c.TrajectoryType == kSineSweep && c.Trajectory2Type == kSineSweep) {
    const int answer = platform::ShowMessageBox(
        "NOTE: The start and end frequency specified for Trajctory 1 will be used for "
        "Tranjectory 2.  Do you wish to proceed?",
        "Warning", platform::kMbYesNo | platform::kMbIconQuestion);
    program_.Link.LastLinkStatus = static_cast<int16_t>(answer);
    if (answer != platform::kIdYes) return Outcome::kSweepNoteDeclined;
    c.Trajectory2.SineSweep.StartFrequency = c.Trajectory1.SineSweep.StartFrequency;
    c.Trajectory2.SineSweep.EndFrequency = c.Trajectory1.SineSweep.EndFrequency;
    c.Trajectory2.SineSweep.SweepTime = c.Trajectory1.SineSweep.SweepTime;
    c.Trajectory2.Sine.SineType = c.Trajectory1.Sine.SineType;
  }

  running_ = true;
  missed_ = false;
  started_ = false;
  if (on_running) on_running();
  Send(c.Unidirectional != 0 ? "M40=0" : "M40=1");
  Send(c.Unidirectional2 != 0 ? "M340=0" : "M340=1");
  Send(extended ? "M41=1" : "M41=0");
  c.DoExtendedGathering = extended ? -1 : 0;
  const double d1 = ui::Val(delay1), d2 = ui::Val(delay2);
  if (std::isfinite(d1)) program_.ExecuteDelay1 = ui::CInt(d1).value_or(program_.ExecuteDelay1);
  if (std::isfinite(d2)) program_.ExecuteDelay2 = ui::CInt(d2).value_or(program_.ExecuteDelay2);
  for (const char* command : {"M121=0", "M400=0", "M401=0", "P7=1", "P307=1"}) Send(command);
  if (missed_) return LineUnanswered();

  // Trajectory 1 in coordinate system 1, trajectory 2 in coordinate system 2.
  // A line the card missed ends the run there.
  refused_point_ = 0;
  const std::string program1 = SendTrajectory(1, c.TrajectoryType, c.Trajectory1, points1, order);
  if (missed_) return LineUnanswered();
  if (refused_point_ != 0) return PointRefused();
  if (!program1.empty()) {
    Send(c.TrajectoryType <= 1 ? "&1#4->0" : "&1#4->X");
    if (order != 2) StartProgram("P7", program1, delay1, delay2);
    if (missed_) return LineUnanswered();
  }
  const std::string program2 = SendTrajectory(2, c.Trajectory2Type, c.Trajectory2, points2, order);
  if (missed_) return LineUnanswered();
  if (refused_point_ != 0) return PointRefused();
  if (!program2.empty() && order != 1) StartProgram("P307", program2, delay1, delay2);
  Send("P1002=0");
  if (missed_) return LineUnanswered();

  cancelled_ = false;
  status_ = 0;
  Wait(kRunSettle);
  program_.Link.ClearControllerBuffer();
  Wait(kRunSettle);
  int silent_polls = 0;
  while (!cancelled_ && status_ != 2) {
    // Fresh replies: offline (no answer) each flag counts as 0. A card that
    // let the first exchange time out is not asked the second time in the
    // same cycle, so the window answers after one time-out.
    std::string reply;
    program_.Link.SendControllerCommand(reply, "P7");
    silent_ = program_.Link.OnlineFlag == -1 && program_.Link.LastLinkStatus == 0 && reply.empty();
    const double first = Whole(ui::Val(reply));
    double second = 0;
    if (!silent_) {
      reply.clear();
      program_.Link.SendControllerCommand(reply, "P307");
      second = ui::Val(reply);
    }
    status_ = static_cast<int32_t>(Whole(first + (std::isfinite(second) ? second : 0)));
    silent_polls = silent_ ? silent_polls + 1 : 0;
    if (silent_polls >= kSilentPollsToEnd) return CardSilent();
    if (pump_events) pump_events();
  }
  Stop("&2a&1a");
  Stop("M126=0");
  if (cancelled_) return Outcome::kCancelled;
  UploadIfSampled(c, normal_sampling, upload);
  return Outcome::kFinished;
}

void ExperimentRun::Stop(const std::string& command) {
  // To a card that stopped answering the stop goes out without waiting for
  // replies that would each cost a time-out.
  if (silent_) {
    program_.Link.SendControllerLine(command);
  } else {
    Send(command);
  }
}

ExperimentRun::Outcome ExperimentRun::PointRefused() {
  // Trajectory 1 may be running already: the cancel sequence, then the
  // run's end.
  Cancel();
  Stop("&2a&1a");
  Stop("M126=0");
  const ExperimentConfiguration& c = program_.Config;
  const std::string& file =
      refused_trajectory_ == 2 ? c.UserTrajectory2Filename : c.UserTrajectoryFilename;
  program_.Windows.Beep();
  program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
      "The controller did not take point " + std::to_string(refused_point_) + " of the User " +
          "Defined Trajectory file \"" + file + "\". The run was stopped.",
      program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
  return Outcome::kPointRefused;
}

ExperimentRun::Outcome ExperimentRun::CardSilent() {
  Cancel();
  Stop("&2a&1a");
  Stop("M126=0");
  program_.Windows.Beep();
  program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
      kCardSilentText, program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
  return Outcome::kCardSilent;
}

ExperimentRun::Outcome ExperimentRun::GatheringUnanswered() {
  // Nothing has started: no stop to send.
  program_.Windows.Beep();
  program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
      kCardSilentText, program_.ProgramTitle, platform::kMbOk | platform::kMbIconError));
  return Outcome::kCardSilent;
}

void ExperimentRun::StartProgram(std::string_view flag, const std::string& program,
                                 std::string_view delay1, std::string_view delay2) {
  // The program clears its flag when it begins and sets it when it ends.
  // Cleared here too, the poll cannot take the 1 set above for a program
  // the card has not begun yet (a busy card can begin it seconds later)
  // for the program's end.
  Send(std::string(flag) + "=0");
  if (program_.ExecutionOrder == 4) Send("M401=" + DelayForm(delay1));
  if (program_.ExecutionOrder == 5) Send("M400=" + DelayForm(delay2));
  Send(program);
  if (missed_) return;
  if (CardRefused(program_.Link, program_.Link.ReplyText)) {
    // Refused (no such program, a motor not ready): the program never
    // begins, so its flag is set back to "ended" and the poll does not wait
    // for it.
    Send(std::string(flag) + "=1");
    return;
  }
  started_ = true;
}

ExperimentRun::Outcome ExperimentRun::LineUnanswered() {
  // A program the card took before the missed line is running: it gets the
  // stop as lines, without waiting for replies. Otherwise nothing started
  // and nothing more is sent.
  if (started_) {
    silent_ = true;
    return CardSilent();
  }
  running_ = false;
  return GatheringUnanswered();
}

void ExperimentRun::Cancel() {
  if (!running_ || cancelled_) return;
  for (const char* command :
       {"&2A&1A", "ENDG", "M126=0", "M31=0", "M331=0", "M330=I10", "M30=I10"}) {
    Stop(command);
  }
  cancelled_ = true;
}

}  // namespace zimo::labprog
