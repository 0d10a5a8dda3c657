#include "labprog/experiment_run.h"

#include <cmath>
#include <optional>

#include "labprog/data_gathering.h"
#include "labprog/point_file.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

constexpr int16_t kSineSweep = 6, kUserDefined = 7;

void Wait(std::chrono::milliseconds length) {
  platform::CurrentClock().Sleep(std::chrono::duration_cast<platform::Micros>(length));
}

std::string Str(float value) { return ui::StrSingle(value); }
std::string Str(int16_t value) { return ui::Str(value); }

// The leading number of a reply rounded to a whole number (0 for none).
double Whole(double value) {
  if (!std::isfinite(value)) return 0;
  const std::optional<int32_t> whole = ui::CLng(value);
  return whole ? *whole : 0;
}

}  // namespace

std::string DelayForm(std::string_view text) {
  std::string form = ui::Str(ui::Val(text));
  std::erase(form, ' ');
  return form;
}

void ExperimentRun::Send(const std::string& command) {
  program_.Link.SendControllerCommand(program_.Link.ReplyText, command);
}

ExperimentRun::Outcome ExperimentRun::Run(int option, std::string_view delay1,
                                          std::string_view delay2, bool extended) {
  ExperimentConfiguration& c = program_.Config;
  const int16_t order = option >= 0 && option <= 3 ? static_cast<int16_t>(option + 1) : 5;

  // The point files go first: a run that cannot send its points sends
  // nothing.
  PointFile points1, points2;
  const bool user1 = c.TrajectoryType == kUserDefined;
  const bool user2 = c.Trajectory2Type == kUserDefined && order != 1;
  if (user1) points1 = ReadPointFile(c.UserTrajectoryFilename, kTrajectory1Points.cap);
  if (user2) points2 = ReadPointFile(c.UserTrajectory2Filename, kTrajectory2Points.cap);
  if ((user1 && points1.status != PointFileStatus::kRead) ||
      (user2 && points2.status != PointFileStatus::kRead)) {
    program_.Windows.Beep();
    program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
        "User Defined Trajectory file could not be found", program_.ProgramTitle,
        platform::kMbOk | platform::kMbIconError));
    return Outcome::kPointFileMissing;
  }

  SetupDataGathering(program_);
  Send("endgat");
  Send("endgat");
  Send("defgat");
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
  if (on_running) on_running();
  Send(c.Unidirectional != 0 ? "M40=0" : "M40=1");
  Send(c.Unidirectional2 != 0 ? "M340=0" : "M340=1");
  Send(extended ? "M41=1" : "M41=0");
  c.DoExtendedGathering = extended ? -1 : 0;
  const double d1 = ui::Val(delay1), d2 = ui::Val(delay2);
  if (std::isfinite(d1)) program_.ExecuteDelay1 = ui::CInt(d1).value_or(program_.ExecuteDelay1);
  if (std::isfinite(d2)) program_.ExecuteDelay2 = ui::CInt(d2).value_or(program_.ExecuteDelay2);
  for (const char* command : {"M121=0", "M400=0", "M401=0", "P7=1", "P307=1"}) Send(command);

  // Trajectory 1, coordinate system 1.
  const TrajectoryParameters& t1 = c.Trajectory1;
  std::string program1;
  switch (c.TrajectoryType) {
    case 0:
      Send("P2=" + Str(t1.Impulse.ImpulseSizeClosed));
      Send("P5=" + Str(t1.Impulse.ImpulseTimeClosed));
      Send("P8=" + Str(t1.Impulse.ImpulseReps));
      Send("P10=" + Str(t1.Impulse.ImpulseTime2Closed));
      program1 = "B1R";
      break;
    case 1:
      Send("P2=" + Str(t1.Step.StepSizeClosed));
      Send("P5=" + Str(t1.Step.StepTimeClosed));
      Send("P8=" + Str(t1.Step.StepReps));
      Send("P10=" + Str(t1.Step.StepTimeClosed));
      program1 = "B1R";
      break;
    case 2:
      Send("P12=" + Str(t1.Ramp.RampSize));
      Send("P17=" + Str(t1.Ramp.RampVelocity));
      Send("P15=" + Str(t1.Ramp.RampTime));
      Send("P8=" + Str(t1.Ramp.RampReps));
      program1 = "B2R";
      break;
    case 3:
    case 4: {
      const bool cubic = c.TrajectoryType == 4;
      Send("P22=" + Str(cubic ? t1.SCurve.SCurveSize : t1.Trap.TrapSize));
      Send("P27=" + Str(cubic ? t1.SCurve.SCurveVelocity : t1.Trap.TrapVelocity));
      Send("P29=" + Str(cubic ? t1.SCurve.SCurveAccelTime : t1.Trap.TrapAccelTime));
      Send("P25=" + Str(cubic ? t1.SCurve.SCurveTime : t1.Trap.TrapTime));
      Send("P8=" + Str(cubic ? t1.SCurve.SCurveReps : t1.Trap.TrapReps));
      program1 = cubic ? "B4R" : "B3R";
      break;
    }
    case 5:
      Send("P50=" + Str(t1.Sine.SineSizeOpen));
      Send("P52=2*3.14159*" + Str(t1.Sine.SineFrequency));
      Send("P51=2*3.14159*" + Str(t1.Sine.SineReps));
      program1 = "B5R";
      break;
    case 6:
      Send(t1.SineSweep.SweepMode == 1 ? "M32=0" : "M32=1");
      Send("P60=" + Str(t1.SineSweep.SineSizeClosed));
      Send("P67=2*3.14159*" + Str(t1.SineSweep.StartFrequency));
      Send("P63=2*3.14159*" + Str(t1.SineSweep.EndFrequency));
      Send("P62=" + Str(t1.SineSweep.SweepTime));
      program1 = "B6R";
      break;
    case 7:
      SendPointFile(program_.Link, kTrajectory1Points, points1, t1.User.SegmentTime);
      Send(t1.User.DataSplined != 0 ? "M42=1" : "M42=0");
      program1 = "B7R";
      break;
    default:
      break;
  }
  if (!program1.empty()) {
    Send(c.TrajectoryType <= 1 ? "&1#4->0" : "&1#4->X");
    if (order != 2) StartProgram(program1, delay1, delay2);
  }

  // Trajectory 2, coordinate system 2.
  const TrajectoryParameters& t2 = c.Trajectory2;
  std::string program2;
  switch (c.Trajectory2Type) {
    case 0:
      Send("P302=" + Str(t2.Impulse.ImpulseSizeClosed));
      Send("P305=" + Str(t2.Impulse.ImpulseTimeClosed));
      Send("P308=" + Str(t2.Impulse.ImpulseReps));
      Send("P310=" + Str(t2.Impulse.ImpulseTime2Closed));
      program2 = "&2B31R";
      break;
    case 1:
      Send("P302=" + Str(t2.Step.StepSizeClosed));
      Send("P305=" + Str(t2.Step.StepTimeClosed));
      Send("P308=" + Str(t2.Step.StepReps));
      Send("P310=" + Str(t2.Step.StepTimeClosed));
      program2 = "&2B31R";
      break;
    case 2:
      Send("P312=" + Str(t2.Ramp.RampSize));
      Send("P317=" + Str(t2.Ramp.RampVelocity));
      Send("P315=" + Str(t2.Ramp.RampTime));
      Send("P308=" + Str(t2.Ramp.RampReps));
      program2 = "&2B32R";
      break;
    case 3:
    case 4: {
      const bool cubic = c.Trajectory2Type == 4;
      Send("P322=" + Str(cubic ? t2.SCurve.SCurveSize : t2.Trap.TrapSize));
      Send("P327=" + Str(cubic ? t2.SCurve.SCurveVelocity : t2.Trap.TrapVelocity));
      Send("P329=" + Str(cubic ? t2.SCurve.SCurveAccelTime : t2.Trap.TrapAccelTime));
      Send("P325=" + Str(cubic ? t2.SCurve.SCurveTime : t2.Trap.TrapTime));
      Send("P308=" + Str(cubic ? t2.SCurve.SCurveReps : t2.Trap.TrapReps));
      program2 = cubic ? "&2B34R" : "&2B33R";
      break;
    }
    case 5:
      Send("P350=" + Str(t2.Sine.SineSizeOpen));
      Send("P352=2*3.14159*" + Str(t2.Sine.SineFrequency));
      Send("P351=2*3.14159*" + Str(t2.Sine.SineReps));
      program2 = "&2B35R";
      break;
    case 6:
      Send(t2.SineSweep.SweepMode == 1 ? "M332=0" : "M332=1");
      Send("P360=" + Str(t2.SineSweep.SineSizeClosed));
      Send("P367=2*3.14159*" + Str(t2.SineSweep.StartFrequency));
      Send("P363=2*3.14159*" + Str(t2.SineSweep.EndFrequency));
      Send("P362=" + Str(t2.SineSweep.SweepTime));
      program2 = "&2B36R";
      break;
    case 7:
      if (order == 1) break;  // not sent at all
      SendPointFile(program_.Link, kTrajectory2Points, points2, t2.User.SegmentTime);
      Send(t2.User.DataSplined != 0 ? "M342=1" : "M342=0");
      program2 = "&2B37R";
      break;
    default:
      break;
  }
  if (!program2.empty() && order != 1) StartProgram(program2, delay1, delay2);
  Send("P1002=0");

  cancelled_ = false;
  status_ = 0;
  Wait(kRunSettle);
  program_.Link.ClearControllerBuffer();
  Wait(kRunSettle);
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
    if (pump_events) pump_events();
  }
  Stop("&2a&1a");
  Stop("M126=0");
  if (cancelled_) return Outcome::kCancelled;
  if (normal_sampling && normal_sampling()) {
    c.DoDataGathering = -1;
    if (upload) upload();
  } else {
    c.DoDataGathering = 0;
  }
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

void ExperimentRun::StartProgram(const std::string& program, std::string_view delay1,
                                 std::string_view delay2) {
  if (program_.ExecutionOrder == 4) Send("M401=" + DelayForm(delay1));
  if (program_.ExecutionOrder == 5) Send("M400=" + DelayForm(delay2));
  Send(program);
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
