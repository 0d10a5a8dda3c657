#include "labprog/batch_run.h"

#include <cmath>
#include <cstdio>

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

}  // namespace

std::string BatchOutputFile(std::string_view command_line) {
  const std::string text(command_line);
  char word[260] = {};
  const int16_t length = get_parameter(text.c_str(), word, 2);
  return length > 0 ? std::string(word, static_cast<size_t>(length)) : std::string();
}

std::chrono::milliseconds BatchRunTimeout(const char* setting) {
  if (setting != nullptr) {
    const double seconds = ui::Val(setting);
    if (std::isfinite(seconds) && seconds > 0 && seconds < 1e6) {
      return std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000)));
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

BatchResult RunBatch(LabProgram& program, const std::string& output_file,
                     const BatchSteps& steps) {
  program.BatchModeFlag = -1;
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
