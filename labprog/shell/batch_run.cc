#include "labprog/batch_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "labhelper/qeldll32.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

// The set-up window's view, unseen: the text of the file its label names.
class ConfiguredView : public AlgorithmCodeView {
 public:
  bool LoadFile(const std::string& path) override {
    text_.clear();
    return ReadAlgorithmFile(path, text_);
  }
  void Initialize() override { text_.clear(); }
  std::string Text() const override { return text_; }
  void ShowFileLabel(const std::string&) override {}

 private:
  std::string text_;
};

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
  ConfiguredView view;
  SetupAlgorithm setup(program, view);
  setup.Load();
  return setup.Implement(show_download);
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
