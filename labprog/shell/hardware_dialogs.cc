/*
 * Moves the hardware dialogs' fields between their text boxes and ExperimentConfiguration, and
 * sends the chosen settings to the controller card as command lines. Each dialog has an OnLoad
 * half, which builds the fields from the settings (or, for rotor speed, from the card), and an Ok
 * half, which writes the fields back and sends them. Every command goes through one helper that
 * leaves the reply in Link.ReplyText without checking it. The rotor speed and sensor calibration
 * senders send nothing unless Link.OnlineFlag is -1.
 */
#include "labprog/hardware_dialogs.h"

#include "ui/form_language.h"

namespace zimo::labprog {

namespace {

void Send(LabProgram& program, const std::string& command) {
  program.Link.SendControllerCommand(program.Link.ReplyText, command);
}

}  // namespace

// The settings keep a source as an index into this list, and the card gets that index plus one
// (see AuxOutputsOk).
const std::vector<std::string>& AuxOutputSources() {
  static const std::vector<std::string> sources = {
      "Commanded Position", "Encoder 1 Position", "Encoder 2 Position",
      "Encoder 3 Position", "Variable Q10",       "Variable Q11",
      "Variable Q12",       "Variable Q13",       "Control Effort"};
  return sources;
}

AuxOutputFields AuxOutputsOnLoad(const ExperimentConfiguration& config) {
  const int count = static_cast<int>(AuxOutputSources().size());
  AuxOutputFields fields;
  // A stored index outside the list shows as the first source.
  fields.source1 = config.AuxDAC3 >= 0 && config.AuxDAC3 < count ? config.AuxDAC3 : 0;
  fields.source2 = config.AuxDAC4 >= 0 && config.AuxDAC4 < count ? config.AuxDAC4 : 0;
  fields.scale1 = ui::Format(config.AuxDAC3Scaler, "###0.000000");
  fields.scale2 = ui::Format(config.AuxDAC4Scaler, "###0.000000");
  return fields;
}

void AuxOutputsOk(LabProgram& program, const AuxOutputFields& fields) {
  ExperimentConfiguration& config = program.Config;
  config.AuxDAC3 = static_cast<int16_t>(fields.source1);
  Send(program, "P1003=" + std::to_string(fields.source1 + 1));
  config.AuxDAC3Scaler = ui::Val(fields.scale1);
  Send(program, "P1005=" + ui::CStr(config.AuxDAC3Scaler));
  config.AuxDAC4 = static_cast<int16_t>(fields.source2);
  Send(program, "P1004=" + std::to_string(fields.source2 + 1));
  config.AuxDAC4Scaler = ui::Val(fields.scale2);
  Send(program, "P1006=" + ui::CStr(config.AuxDAC4Scaler));
}

std::string RotorSpeedOnLoad(LabProgram& program) {
  CommandPath& link = program.Link;
  if (link.OnlineFlag != -1) return "200";
  Send(program, "I622");
  // The card's I622 is converted with the inverse of the factors RotorSpeedOk sends: a reply of
  // 6.682 gives 6.682*950/60/1.058, about 100 rpm.
  const auto rpm = ui::CInt(ui::Val(link.ReplyText) * 950 / 60 / 1.058);
  // A reply that cannot be converted, or that gives a speed outside 0 to 1200 rpm, falls back to
  // the same 200 shown offline.
  if (!rpm || *rpm < 0 || *rpm > 1200) return "200";
  return std::to_string(*rpm);
}

void RotorSpeedOk(LabProgram& program, const std::string& rpm_text) {
  if (program.Link.OnlineFlag != -1) return;
  // The card evaluates the expression itself; offline nothing is stored or sent.
  Send(program, "I622=" + ui::CStr(ui::Val(rpm_text)) + "*60/950*1.058");
  Send(program, "M136=1");
}

SensorFields SensorCalibrationOnLoad(const ExperimentConfiguration& config) {
  SensorFields fields;
  // Any nonzero mode shows as checked, while the senders treat only mode 1 as calibrating.
  fields.calibrate = config.SensorMode != 0;
  for (int i = 0; i < 4; ++i) {
    // Element 0 of each coefficient array is not used: fields 0-3 take lower coefficients 1-4, and
    // fields 4-7 take the upper ones.
    fields.coefficients[i] = ui::CStr(config.LowerCoeff[i + 1]);
    fields.coefficients[i + 4] = ui::CStr(config.UpperCoeff[i + 1]);
  }
  fields.thermal_compensation = config.ThermalCompensation == 1;
  return fields;
}

void SensorCalibrationOk(LabProgram& program, const SensorFields& fields) {
  ExperimentConfiguration& config = program.Config;
  config.SensorMode = fields.calibrate ? 1 : 0;
  for (int i = 0; i < 4; ++i) {
    config.LowerCoeff[i + 1] = ui::Val(fields.coefficients[i]);
    config.UpperCoeff[i + 1] = ui::Val(fields.coefficients[i + 4]);
  }
  config.ThermalCompensation = fields.thermal_compensation ? 1 : 0;
  SendSensorCalibration(program);
}

void SendSensorCalibration(LabProgram& program) {
  const ExperimentConfiguration& config = program.Config;
  if (program.Link.OnlineFlag != -1) return;
  Send(program, config.SensorMode == 1 ? "M906=1" : "M906=0");
  for (int i = 0; i < 4; ++i) {
    // Lower coefficients 1-4 go to P750-P753, and upper ones to P754-P757.
    Send(program, "P" + std::to_string(750 + i) + "=" + ui::CStr(config.LowerCoeff[i + 1]));
  }
  for (int i = 0; i < 4; ++i) {
    Send(program, "P" + std::to_string(754 + i) + "=" + ui::CStr(config.UpperCoeff[i + 1]));
  }
  Send(program, config.ThermalCompensation == 1 ? "M777=1" : "M777=0");
}

bool HasRunSensorCalibration(const ExperimentConfiguration& config) {
  return config.ApparatusCode != kMagneticLevitationPlant || config.SensorMode == 1;
}

// Returns false, sending nothing, only for the levitation plant when its mode is not 1; every
// other plant gets true with nothing sent.
bool SendRunSensorCalibration(LabProgram& program) {
  if (program.Config.ApparatusCode != kMagneticLevitationPlant) return true;
  if (program.Config.SensorMode != 1) return false;
  SendSensorCalibration(program);
  return true;
}

}  // namespace zimo::labprog
