/*
 * Edits trajectory settings for trajectory 1 or 2 in the experiment configuration. ShapeSelection
 * picks a shape and a one-direction flag and stores both on OK. ParameterDialog builds, per shape,
 * a list of fields that point straight into that trajectory's parameter set, each with its display
 * text, kind, limit and check kind. Check tests one typed value against its limit, and for whole
 * numbers against the 16-bit maximum. Ok first converts every edited text and refuses before
 * writing if any fails. It then writes only the edited fields; the user-defined shape writes its
 * file name and smoothing flag before its segment time is checked.
 */
#include "labprog/trajectory_dialogs.h"

#include <cmath>
#include <filesystem>

#include "labprog/checks.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

// Loop type written by SetLoopChoice for every shape that has one.
constexpr int16_t kClosedLoop = 2;
// Largest value a 16-bit whole-number field can hold.
constexpr float kWholeNumberMax = 32767;
// Check kind used when a value does not fit its field's storage.
constexpr int kFixedLimit = 5;

constexpr const char* kShapeCaptions[kShapeCount] = {
    "&Impulse", "S&tep", "&Ramp", "&Parabolic", "C&ubic", "&Sinusoidal", "Sine S&weep",
    "User &Defined"};

// Integer and accel fields are stored as 16-bit whole numbers; all other numeric kinds are stored
// as floats.
bool IsWhole(ParameterDialog::Kind kind) {
  return kind == ParameterDialog::Kind::kInteger || kind == ParameterDialog::Kind::kAccel;
}

float ReadSingle(std::string_view text) {
  const double value = ui::Val(text);
  // A text giving a non-finite value reads as infinity, so any range check refuses it.
  return std::isfinite(value) ? static_cast<float>(value) : INFINITY;
}

}  // namespace

const char* ShapeCaption(int shape) {
  // Any index outside the eight shapes gives an empty caption.
  return shape >= 0 && shape < kShapeCount ? kShapeCaptions[shape] : "";
}

ShapeSelection::ShapeSelection(LabProgram& program, int trajectory)
    : program_(program), trajectory_(trajectory == 1 ? 1 : 2) {
  const ExperimentConfiguration& c = program.Config;
  shape_ = trajectory_ == 1 ? c.TrajectoryType : c.Trajectory2Type;
  // -1 is the stored true value and 0 the false one, matching what Ok writes.
  ticked_ = (trajectory_ == 1 ? c.Unidirectional : c.Unidirectional2) == -1;
}

std::string ShapeSelection::caption() const {
  return "Trajectory " + std::to_string(trajectory_) + " Configuration";
}

void ShapeSelection::Select(int shape) {
  // Out-of-range shapes are ignored and keep the previous choice.
  if (shape >= 0 && shape < kShapeCount) shape_ = static_cast<int16_t>(shape);
}

void ShapeSelection::Ok(bool unidirectional) {
  ExperimentConfiguration& c = program_.Config;
  const int16_t flag = unidirectional ? -1 : 0;
  if (trajectory_ == 1) {
    c.TrajectoryType = shape_;
    c.Unidirectional = flag;
  } else {
    c.Trajectory2Type = shape_;
    c.Unidirectional2 = flag;
  }
}

ParameterDialog::ParameterDialog(LabProgram& program, int shape, int trajectory)
    : program_(program),
      shape_(shape),
      trajectory_(trajectory == 2 ? 2 : 1),
      set_(trajectory_ == 2 ? program.Config.Trajectory2 : program.Config.Trajectory1) {
  const std::string units = program.Config.UserUnits;
  const std::string distance = "Distance (" + units + "):";
  const std::string velocity = "Velocity (" + units + "/sec):";
  const std::string amplitude = "Amplitude (" + units + "):";
  using K = Kind;
  // Runs in the constructor, so opening the dialog already writes the closed-loop type into the
  // set, even if the dialog is then cancelled.
  SetLoopChoice();
  switch (shape) {
    case 0: {
      auto& p = set_.Impulse;
      name_ = "CfgImpForm";
      caption_ = "Configure Impulse";
      // Fields are taken in this order; Ok relies on it, for example the user-defined shape reads
      // its file from slot 0 and its segment time from slot 1.
      Add({"StepText", "Amplitude (counts):", K::kSize, 1, 2, false, &p.ImpulseSizeClosed});
      Add({"PulseText", "Pulse Width (msec):", K::kInteger, 4, 0, false, nullptr,
           &p.ImpulseTimeClosed});
      Add({"RepText", "Number of reps:", K::kInteger, 0, 3, false, nullptr, &p.ImpulseReps});
      Add({"DwellText", "Dwell Time (msec):", K::kInteger, 4, 0, false, nullptr,
           &p.ImpulseTime2Closed});
      break;
    }
    case 1: {
      auto& p = set_.Step;
      name_ = "CfgStepForm";
      caption_ = "Configure Step";
      Add({"StepText", "Step Size (counts):", K::kSize, 1, 2, false, &p.StepSizeClosed});
      Add({"PulseText", "Dwell Time (msec):", K::kInteger, 4, 0, false, nullptr,
           &p.StepTimeClosed});
      Add({"RepText", "Number of reps:", K::kInteger, 0, 3, false, nullptr, &p.StepReps});
      break;
    }
    case 2: {
      auto& p = set_.Ramp;
      name_ = "CfgRampForm";
      caption_ = "Configure Ramp Tajectory";
      Add({"DistText", distance, K::kSize, 11, 2, false, &p.RampSize});
      Add({"VelText", velocity, K::kRate, 160000, 4, false, &p.RampVelocity});
      Add({"DwellText", "Dwell Time (msec):", K::kInteger, 14, 0, false, nullptr, &p.RampTime});
      Add({"RepText", "Number of reps:", K::kInteger, 0, 3, false, nullptr, &p.RampReps});
      break;
    }
    case 3:
    case 4: {
      // Parabolic and cubic share one field layout but store into different parameter sets.
      const bool cubic = shape == 4;
      auto& trap = set_.Trap;
      auto& scurve = set_.SCurve;
      name_ = cubic ? "CfgCubicForm" : "CfgParaForm";
      caption_ = cubic ? "Configure Cubic Trajectory" : "Configure Parabolic Trajectory";
      Add({"DistText", distance, K::kSize, 21, 2, false, cubic ? &scurve.SCurveSize : &trap.TrapSize});
      Add({"VelText", velocity, K::kRate, 160000, 4, false,
           cubic ? &scurve.SCurveVelocity : &trap.TrapVelocity});
      Add({"AccelText", "Accel Time (msec):", K::kAccel, 100000, 5, false, nullptr,
           cubic ? &scurve.SCurveAccelTime : &trap.TrapAccelTime});
      Add({"DwellText", "Dwell Time (msec):", K::kInteger, 14, 0, false, nullptr,
           cubic ? &scurve.SCurveTime : &trap.TrapTime});
      Add({"RepText", "Number of reps:", K::kInteger, 0, 3, false, nullptr,
           cubic ? &scurve.SCurveReps : &trap.TrapReps});
      break;
    }
    case 5: {
      auto& p = set_.Sine;
      name_ = "CfgSinForm";
      caption_ = "Configure Sinusoidal";
      Add({"AmplText", amplitude, K::kSize, 57, 2, false, &p.SineSizeOpen});
      Add({"FreqText", "Frequency (Hz):", K::kDecimal, 200, 5, false, &p.SineFrequency});
      Add({"RepsText", "Number of reps:", K::kInteger, 0, 3, false, nullptr, &p.SineReps});
      break;
    }
    case 6: {
      auto& p = set_.SineSweep;
      name_ = "CfgSineSweepForm";
      caption_ = "Configure Sine Sweep";
      Add({"AmplText", amplitude, K::kSize, 69, 2, false, &p.SineSizeClosed});
      Add({"StartFreqText", "Start Frequency (Hz):", K::kDecimal, 200, 5, false,
           &p.StartFrequency});
      Add({"EndFreqText", "End Frequency (Hz):", K::kDecimal, 200, 5, false, &p.EndFrequency});
      Add({"SweepTimeText", "Sweep Time (sec):", K::kDecimal, 600, 5, true, &p.SweepTime});
      // Only a stored mode of 1 shows the box as not logarithmic; Ok writes 2 for logarithmic and
      // 1 otherwise.
      logarithmic_ = p.SweepMode != 1;
      break;
    }
    case 7: {
      auto& p = set_.User;
      name_ = "CfgUserForm";
      caption_ = "User Defined Input Shape";
      std::string& file = trajectory_ == 2 ? program.Config.UserTrajectory2Filename
                                           : program.Config.UserTrajectoryFilename;
      // A check kind of -1 makes Check accept anything typed into this field.
      Add({"FilenameText", "&Trajectory filename:", K::kFile, 0, -1, false, nullptr, nullptr,
           &file});
      Add({"TimeText", "Se&gment time (msec):", K::kInteger, 0, -1, false, nullptr,
           &p.SegmentTime});
      // -1 is the stored true value for the splined flag.
      splined_ = p.DataSplined == -1;
      break;
    }
    default:
      break;
  }
}

void ParameterDialog::SetLoopChoice() {
  switch (shape_) {
    case 0:
      // The impulse loop type is set only for trajectory 1.
      if (trajectory_ == 1) set_.Impulse.ImpulseType = kClosedLoop;
      break;
    case 1:
      set_.Step.StepType = kClosedLoop;
      break;
    case 5:
      set_.Sine.SineType = kClosedLoop;
      break;
    case 6:
      set_.SineSweep.SineType = kClosedLoop;
      break;
    case 7:
      set_.User.Type = kClosedLoop;
      break;
    default:
      break;
  }
}

void ParameterDialog::Add(Field field) {
  // shown_ stays parallel to fields_ and keeps the text each field opened with, which Ok uses to
  // tell unchanged fields.
  shown_.push_back(Show(field));
  fields_.push_back(std::move(field));
}

std::string ParameterDialog::Show(const Field& field) const {
  const ExperimentConfiguration& c = program_.Config;
  switch (field.kind) {
    case Kind::kSize:
    case Kind::kRate:
      // Sizes and rates are stored in counts and shown converted to user units.
      return FormatUserUnits(c, static_cast<float>(CountsToUserUnits(c, *field.single)));
    case Kind::kInteger:
      return ui::CStr(*field.integer);
    case Kind::kAccel:
      return FormatUserUnits(c, *field.integer);
    case Kind::kDecimal:
      return ui::CStrSingle(*field.single);
    case Kind::kFile:
      return *field.text;
  }
  return "";
}

std::vector<std::string> ParameterDialog::focus_order() const {
  std::vector<std::string> order;
  // The step dialog has its own order, starting at the reps box with Cancel before OK.
  if (shape_ == 1) {
    order = {"RepText", "StepText", "PulseText", "CancelButton", "OKButton"};
    return order;
  }
  for (const Field& field : fields_) order.push_back(field.box);
  order.push_back("OKButton");
  order.push_back("CancelButton");
  return order;
}

bool ParameterDialog::Check(int index, std::string_view text) {
  // An index outside the field list is accepted.
  if (index < 0 || index >= static_cast<int>(fields_.size())) return true;
  const Field& field = fields_[index];
  if (field.check_kind < 0) return true;
  const float value = ReadSingle(text);
  if (!CheckValueInRange(program_, value, field.limit, field.check_kind)) return false;
  // A second limit for whole numbers: 40000 in an accel field passes its limit of 100000 but is
  // then checked against 32767.
  if (IsWhole(field.kind) && value > kWholeNumberMax) {
    return CheckValueInRange(program_, value, kWholeNumberMax, kFixedLimit);
  }
  return true;
}

bool ParameterDialog::Ok(const std::vector<std::string>& texts, bool logarithmic, bool splined,
                         const std::vector<bool>& edited) {
  if (texts.size() != fields_.size()) return false;
  if (!edited.empty() && edited.size() != fields_.size()) return false;
  // Without edit flags, a text equal to the shown one counts as unchanged, so typing "10.0" over
  // "10" counts as edited and is stored.
  auto kept = [&](size_t i) { return edited.empty() ? texts[i] == shown_[i] : !edited[i]; };
  // Sets the loop type again, so it is written even if it changed since the dialog opened.
  SetLoopChoice();
  const ExperimentConfiguration& c = program_.Config;
  // The point file must exist before anything is written.
  if (shape_ == 7) {
    std::error_code error;
    // Runs before any field is converted, so a missing point file leaves every value as it was.
    if (!std::filesystem::is_regular_file(texts[0], error)) {
      program_.Windows.Beep();
      program_.Link.LastLinkStatus = static_cast<int16_t>(platform::ShowMessageBox(
          "User Defined Trajectory file could not be found", program_.ProgramTitle,
          platform::kMbOk | platform::kMbIconError));
      return false;
    }
  }
  // Whole numbers that do not fit their field refuse the OK before any
  // field is written.
  std::vector<std::optional<int16_t>> whole(fields_.size());
  std::vector<float> singles(fields_.size());
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = fields_[i];
    if (kept(i) || field.kind == Kind::kFile) continue;
    const double value = ui::Val(texts[i]);
    if (IsWhole(field.kind)) {
      // A non-finite value, or one that does not fit 16 bits, gives no value; for every shape
      // except the user-defined one this refuses the OK after the range message.
      whole[i] = std::isfinite(value) ? ui::CInt(value) : std::nullopt;
      // The segment time has bounds of its own, checked after the file.
      if (!whole[i] && shape_ != 7) {
        (void)CheckValueInRange(program_, ReadSingle(texts[i]), kWholeNumberMax, kFixedLimit);
        return false;
      }
    } else {
      double stored = value;
      if (field.kind == Kind::kSize || field.kind == Kind::kRate) {
        // Sizes and rates are typed in user units and converted to counts before storing.
        stored = UserUnitsToCounts(c, value);
      }
      // A value outside float range gives no value and refuses the OK after a range message.
      const std::optional<float> single = std::isfinite(stored) ? ui::CSng(stored) : std::nullopt;
      if (!single) {
        (void)CheckValueInRange(program_, ReadSingle(texts[i]), field.limit, kFixedLimit);
        return false;
      }
      singles[i] = *single;
    }
  }
  // The file name and the splined flag are written before the segment time is checked, so a
  // refused segment time still keeps them.
  if (shape_ == 7) {
    *fields_[0].text = texts[0];
    set_.User.DataSplined = splined ? -1 : 0;
    if (!CheckTextBounds(program_, texts[1], "Segment time", 10, 1000)) return false;
  }
  // Second pass: every value has already been converted, so no refusal can leave a half-written
  // set.
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& field = fields_[i];
    if (kept(i) || field.kind == Kind::kFile) continue;  // not edited: kept
    if (IsWhole(field.kind)) {
      *field.integer = *whole[i];
    } else {
      *field.single = singles[i];
    }
  }
  // A sine sweep also stores its mode and resets the sample count to 0.
  if (shape_ == 6) {
    set_.SineSweep.SweepMode = logarithmic ? 2 : 1;
    program_.Data.SampleCount = 0;
  }
  return true;
}

}  // namespace zimo::labprog
