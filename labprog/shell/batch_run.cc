#include "labprog/batch_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "labhelper/qeldll32.h"
#include "labprog/status_poll.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

constexpr const char* kNoFileSelected = "(no file selected)";

// The set-up window's view: the configured file's text, or nothing.
std::string AlgorithmText(const ExperimentConfiguration& config) {
  const std::string& name = config.USRAlgorithmFilename;
  if (name.empty() || name == kNoFileSelected || file_exists(name.c_str()) == 0) return {};
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The input (settings, algorithm or point file) that `output_file` names
// too, "" when there is none.
std::string InputNamedAsOutput(const ExperimentConfiguration& config,
                               const std::string& settings_file, const std::string& output_file) {
  namespace fs = std::filesystem;
  for (const std::string* input :
       {&settings_file, &config.USRAlgorithmFilename, &config.UserTrajectoryFilename,
        &config.Disturbance.UserFilename}) {
    std::error_code error;
    if (!input->empty() && fs::equivalent(*input, output_file, error)) return *input;
  }
  return {};
}

}  // namespace

std::string CommandLineWord(std::string_view command_line, int16_t index) {
  const std::string text(command_line);
  char word[260] = {};
  const int16_t length = get_parameter(text.c_str(), word, index);
  return length > 0 ? std::string(word, static_cast<size_t>(length)) : std::string();
}

std::string BatchOutputFile(std::string_view command_line) {
  return CommandLineWord(command_line, 2);
}

std::chrono::milliseconds BatchRunTimeout(const char* setting) {
  if (setting != nullptr) {
    const double seconds = ui::Val(setting);
    if (std::isfinite(seconds) && seconds > 0 && seconds < 1e6) {
      // However short, a set time-out never reads as none.
      return std::chrono::milliseconds(
          std::max<int64_t>(1, static_cast<int64_t>(std::llround(seconds * 1000))));
    }
  }
  return kBatchRunTimeout;
}

ImplementResult ImplementConfiguredAlgorithm(LabProgram& program,
                                             const ShowAlgorithmDownload& show_download) {
  if (program.Link.OnlineFlag == 0) return ImplementResult::kOffline;
  const std::string text = AlgorithmText(program.Config);
  if (text.empty()) {
    (void)platform::ShowMessageBox("No user code filename selected.", "Warning",
                                   platform::kMbOk | platform::kMbIconError);
    return ImplementResult::kNoText;
  }
  // The period as the window's box holds it.
  const double ts = ui::Val(ui::Format(program.Config.Ts, "0.000000"));
  if (!(ts >= kSmallestSamplePeriod)) {
    program.Windows.Beep();
    (void)platform::ShowMessageBox("Sample period must be larger than .000884", "Bad Value",
                                   platform::kMbOk | platform::kMbIconError);
    return ImplementResult::kBadSamplePeriod;
  }
  program.Config.Ts = ts;
  DoMotorKill(program, true);
  return DownloadUserAlgorithm(program, text, show_download) ? ImplementResult::kImplemented
                                                             : ImplementResult::kNotImplemented;
}

BatchResult RunBatch(LabProgram& program, const std::string& settings_file,
                     const std::string& output_file, const BatchSteps& steps) {
  program.BatchModeFlag = -1;
  // The export would replace the very file the run reads.
  const std::string input = InputNamedAsOutput(program.Config, settings_file, output_file);
  if (!input.empty()) {
    return {2, "kabrun32: no batch run: the output '" + output_file + "' is the input '" + input +
                   "'"};
  }
  if (program.Link.OnlineFlag == 0) {
    return {2, "kabrun32: no batch run: the card does not answer (demonstration mode)"};
  }
  switch (ImplementConfiguredAlgorithm(program, steps.show_download)) {
    case ImplementResult::kImplemented:
      break;
    case ImplementResult::kOffline:
      return {2, "kabrun32: batch run stopped: the card stopped answering"};
    case ImplementResult::kNoText:
      return {2, "kabrun32: batch run stopped: no algorithm text in '" +
                     program.Config.USRAlgorithmFilename + "'"};
    case ImplementResult::kBadSamplePeriod:
      return {2, "kabrun32: batch run stopped: the sample period is below 0.000884 s"};
    case ImplementResult::kNotImplemented:
      return {2, "kabrun32: batch run stopped: the algorithm '" +
                     program.Config.USRAlgorithmFilename + "' was not implemented"};
  }
  // The download window looks for the card again when it closes.
  if (program.Link.OnlineFlag == 0) {
    return {2, "kabrun32: batch run stopped: the card stopped answering"};
  }
  if (!steps.execute()) {
    return {2, "kabrun32: batch run stopped: the experiment did not finish (time-out, cancel or "
               "point file)"};
  }
  // The run asked for its samples, but none came back (the card stopped
  // answering during the upload, or had nothing gathered): an empty table
  // is no result.
  if (program.Config.DoDataGathering != 0 && program.Data.SampleCount < 1) {
    return {2, "kabrun32: batch run stopped: no samples came back from the card"};
  }
  program.Data.WhatToGather = program.Config.WhatToGather;
  const PlotRecord record = ToPlotRecord(program.Data);
  const auto a = program.Data.ArrayPointers();
  if (export_plot2(output_file.c_str(), &record, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                   a[8], a[9], a[10], a[11], a[12], 0, UnitDecimalPlaces(program.Config),
                   program.Config.WhatToGather) == 0) {
    return {2, "kabrun32: batch run: cannot write '" + output_file + "'"};
  }
  return {0, ""};
}

}  // namespace zimo::labprog
