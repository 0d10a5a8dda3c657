#include "labprog/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "labhelper/qeldll32.h"
#include "labprog/hardware_dialogs.h"
#include "labprog/point_file.h"
#include "labprog/units.h"
#include "platform/codepage.h"
#include "platform/message.h"
#include "platform/profile.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

namespace fs = std::filesystem;

// The trajectory and disturbance types that play a point file.
constexpr int16_t kUserDefinedTrajectory = 7;
constexpr int16_t kUserDisturbance = 5;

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

// Whether the two names stand for one file (device and inode), whatever
// their spelling.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 &&
         ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The folder a name is in ("." for a bare name).
std::string FolderOf(const std::string& name) {
  const fs::path folder = fs::path(name).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Whether writing `output` would replace, or stand in for, the file read at
// start: the very file its reader opens, or (for a reader that takes its
// name in any letter case) a new file in that folder under the name in
// another letter case, which that reader could open instead next time.
bool ReplacesFileReadAtStart(const StartFile& input, const std::string& output) {
  if (!input.any_letter_case) return SameFile(input.path, output);
  const std::string opened = platform::ProfilePath(input.path).string();
  if (SameFile(opened, output)) return true;
  // With a file under the very name it is given, the reader opens that one
  // whatever else the folder holds; and an output that is another file
  // already changes nothing the reader finds.
  struct stat info;
  if (::stat(input.path.c_str(), &info) == 0 || ::stat(output.c_str(), &info) == 0) return false;
  return platform::EqualsNoCase(fs::path(output).filename().string(),
                                fs::path(input.path).filename().string()) &&
         SameFile(FolderOf(output), FolderOf(input.path));
}

// The input (a file read at start, the settings, algorithm or point file)
// that `output_file` names too, "" when there is none.
std::string InputNamedAsOutput(const ExperimentConfiguration& config,
                               const std::string& settings_file, const std::string& output_file,
                               const std::vector<StartFile>& read_at_start) {
  std::vector<StartFile> inputs = read_at_start;
  for (const std::string* input :
       {&settings_file, &config.USRAlgorithmFilename, &config.UserTrajectoryFilename,
        &config.Disturbance.UserFilename}) {
    inputs.emplace_back(*input);
  }
  for (const StartFile& input : inputs) {
    if (ReplacesFileReadAtStart(input, output_file)) return input.path;
  }
  return {};
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine words;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (i == 1) {
      words.settings_file = argv[i];
    } else if (i == 2) {
      words.output_file = argv[i];
    } else {
      words.ignored.emplace_back(argv[i]);
      continue;
    }
    words.given = i;
  }
  return words;
}

std::string IgnoredArgumentsNote(const CommandLine& words) {
  if (words.ignored.empty()) return {};
  std::string note = "kabrun32: note: the arguments after the output are ignored:";
  for (const std::string& word : words.ignored) note += " '" + word + "'";
  return note;
}

std::string UnusableFileName(const std::string& name, bool folder_must_exist) {
  if (name.empty()) return "the name is empty";
  if (name.size() >= PATH_MAX) return "the name is too long";
  const fs::path path(name);
  for (const fs::path& part : path) {
    if (part.native().size() > NAME_MAX) return "a part of the name is too long";
  }
  struct stat info;
  if (::stat(name.c_str(), &info) == 0) {
    return S_ISDIR(info.st_mode) ? "a folder has that name" : "";
  }
  if (!folder_must_exist) return "";
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return "its folder does not exist";
  }
  return "";
}

std::optional<BatchResult> CheckBatchNames(const CommandLine& words) {
  const bool batch = words.given >= 2 || !words.output_file.empty();
  const std::string prefix = batch ? "kabrun32: no batch run: " : "kabrun32: ";
  // An argument given empty names no file: without this the program would
  // load default.cfg in its place, or open its windows for no output.
  if (words.given >= 1 && words.settings_file.empty()) {
    return BatchResult{2, prefix + "the settings file '' cannot be used: the name is empty"};
  }
  if (!batch) return std::nullopt;
  std::string why =
      words.settings_file.empty() ? "" : UnusableFileName(words.settings_file, false);
  if (!why.empty()) {
    return BatchResult{2, "kabrun32: no batch run: the settings file '" + words.settings_file +
                              "' cannot be used: " + why};
  }
  why = UnusableFileName(words.output_file, true);
  if (!why.empty()) {
    return BatchResult{2, "kabrun32: no batch run: the output '" + words.output_file +
                              "' cannot be used: " + why};
  }
  return std::nullopt;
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

namespace {

// The point file of the batch run's user-defined trajectory or disturbance
// that sends no point, or "".
std::string PointFileWithoutPoints(const ExperimentConfiguration& c) {
  const auto empty = [](const std::string& name, int16_t cap) {
    const PointFile points = ReadPointFile(name, cap);
    return points.status == PointFileStatus::kRead && points.points.empty();
  };
  if (c.DisturbanceType == kUserDisturbance &&
      empty(c.Disturbance.UserFilename, kDisturbancePoints.cap)) {
    return c.Disturbance.UserFilename;
  }
  if (c.TrajectoryType == kUserDefinedTrajectory &&
      empty(c.UserTrajectoryFilename, kTrajectory1Points.cap)) {
    return c.UserTrajectoryFilename;
  }
  return {};
}

}  // namespace

ImplementResult ImplementConfiguredAlgorithm(LabProgram& program,
                                             const ShowAlgorithmDownload& show_download) {
  ConfiguredView view;
  SetupAlgorithm setup(program, view);
  setup.Load();
  return setup.Implement(show_download);
}

BatchResult RunBatch(LabProgram& program, const std::string& settings_file,
                     const std::string& output_file, const BatchSteps& steps,
                     const std::vector<StartFile>& read_at_start) {
  program.BatchModeFlag = -1;
  CommandLine names;
  names.settings_file = settings_file;
  names.output_file = output_file;
  if (auto refused = CheckBatchNames(names)) return *refused;
  // The export would replace the very file the run reads.
  const std::string input =
      InputNamedAsOutput(program.Config, settings_file, output_file, read_at_start);
  if (!input.empty()) {
    return {2, "kabrun32: no batch run: the output '" + output_file + "' is the input '" + input +
                   "'"};
  }
  if (program.Link.OnlineFlag == 0) {
    return {2, "kabrun32: no batch run: the card does not answer (demonstration mode)"};
  }
  // The levitation plant's sensors read nothing useful without their
  // calibration, which a person would send from the sensor dialog: the
  // implement below sends the settings' calibration before anything else,
  // and without one the batch run runs nothing.
  if (!HasRunSensorCalibration(program.Config)) {
    return {2, "kabrun32: no batch run: the magnetic levitation plant needs the sensor "
               "calibration, and the settings have none (SensorMode 0)"};
  }
  switch (ImplementConfiguredAlgorithm(program, steps.show_download)) {
    case ImplementResult::kImplemented:
      break;
    case ImplementResult::kOffline:
      return {2, "kabrun32: batch run stopped: the card stopped answering"};
    case ImplementResult::kNoText: {
      // Settings that were never loaded name no algorithm: say so, by the
      // rule the start-up loads them by (a pipe or a folder loads nothing).
      const bool settings_missing = file_exists(settings_file.c_str()) == 0;
      return {2, "kabrun32: batch run stopped: no algorithm text in '" +
                     program.Config.USRAlgorithmFilename + "'" +
                     (settings_missing ? " (the settings file '" + settings_file +
                                             "' was not found; the defaults were used)"
                                       : std::string())};
    }
    case ImplementResult::kBadSamplePeriod:
      return {2, "kabrun32: batch run stopped: the sample period is below 0.000884 s"};
    case ImplementResult::kNotImplemented:
      return {2, "kabrun32: batch run stopped: the algorithm '" +
                     program.Config.USRAlgorithmFilename + "' was not implemented"};
    case ImplementResult::kNoSensorCalibration:  // refused above already
      return {2, "kabrun32: no batch run: the magnetic levitation plant needs the sensor "
                 "calibration, and the settings have none (SensorMode 0)"};
  }
  // The download window looks for the card again when it closes.
  if (program.Link.OnlineFlag == 0) {
    return {2, "kabrun32: batch run stopped: the card stopped answering"};
  }
  switch (steps.execute()) {
    case BatchExecuteRun::Outcome::kFinished:
      break;
    case BatchExecuteRun::Outcome::kCardSilent:
      return {2, "kabrun32: batch run stopped: the card stopped answering during the run"};
    case BatchExecuteRun::Outcome::kCardSilentBeforeStart:
      return {2, "kabrun32: batch run stopped: the card stopped answering before the run started"};
    case BatchExecuteRun::Outcome::kTimedOut:
      return {2, "kabrun32: batch run stopped: the experiment did not finish within the run's "
                 "time-out (" + std::string(kRunTimeoutVariable) + ")"};
    case BatchExecuteRun::Outcome::kCancelled:
      return {2, "kabrun32: batch run stopped: the experiment was cancelled"};
    case BatchExecuteRun::Outcome::kPointFileMissing:
      return {2, "kabrun32: batch run stopped: the experiment did not start (its point file "
                 "was refused)"};
  }
  // The run asked for its samples, but none came back (the card stopped
  // answering during the upload, or had nothing gathered): an empty table
  // is no result.
  if (program.Config.DoDataGathering != 0 && program.Data.SampleCount < 1) {
    // A point file that gave the run no point (its count, the first value,
    // is no positive number: a binary file, say) moved nothing, which is
    // why: name it.
    const std::string file = PointFileWithoutPoints(program.Config);
    return {2, "kabrun32: batch run stopped: no samples came back from the card" +
                   (file.empty() ? std::string()
                                 : " (the point file '" + file + "' holds no point to run)")};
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
