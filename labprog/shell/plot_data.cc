/*
 * Loads a saved plot file into the program's gathered data and settings, and exports the gathered
 * data, both through the helper library's plot-file calls. Loading fills a fresh GatheredData and
 * swaps it into program.Data only when the library reads the file and its sample count fits. A
 * refused file leaves the data, the settings and plot_file_mode as they were.
 */
#include "labprog/plot_data.h"

#include <algorithm>
#include <memory>
#include <string>

#include "labhelper/qeldll32.h"
#include "labprog/units.h"
#include "platform/message.h"
#include "ui/form_language.h"

namespace zimo::labprog {

bool LoadPlotData(LabProgram& program, const std::string& file, int16_t& plot_file_mode) {
  auto fresh = std::make_unique<GatheredData>();
  PlotRecord record = ToPlotRecord(program.Data);
  auto a = fresh->ArrayPointers();
  int16_t mode = plot_file_mode;
  const int16_t result = load_plot_file2(file.c_str(), &record, a[0], a[1], a[2], a[3], a[4], a[5],
                                         a[6], a[7], a[8], a[9], a[10], a[5], a[12], &mode);
  const int32_t n = record.sample_count;
  if (result == 0) return false;  // the helper library has said why
  if (n <= 0 || n > GatheredData::kCapacity) {
    // A file the helper library read, but with nothing to plot (or more
    // than the program keeps): the data stay, and the student hears why.
    (void)platform::ShowMessageBox(
        "The plot file \"" + file + "\" holds " +
            (n <= 0 ? std::string("no samples") : std::to_string(n) + " samples, more than " +
                                                      std::to_string(GatheredData::kCapacity)) +
            "; nothing was loaded.",
        "Error", platform::kMbOk | platform::kMbIconError);
    return false;
  }
  plot_file_mode = mode;
  FromPlotRecord(record, *fresh);
  program.Data = std::move(*fresh);

  ExperimentConfiguration& config = program.Config;
  config.Ts = record.sample_period;
  config.WhatToGather = record.channel_mask;
  config.WhatToPlotLeft = record.left_signals;
  config.WhatToPlotRight = record.right_signals;
  if (config.Ts != 0) {
    // The record's gather period is divided by how many servo periods one sample period spans:
    // with Ts twice kServoPeriodSeconds, 10 becomes 5. A Ts of 0 skips this step, and a result
    // CInt cannot convert keeps the old GatherPeriod.
    if (auto period = ui::CInt(record.gather_period / (config.Ts / kServoPeriodSeconds))) {
      config.GatherPeriod = *period;
    }
  }
  // A mode-2 file carries sweep parameters, which go to trajectory 1, whose type becomes 6.
  if (mode == 2) {
    auto& sweep = config.Trajectory1.SineSweep;
    sweep.SweepMode = record.sweep_mode;
    sweep.SweepTime = record.sweep_time;
    sweep.StartFrequency = record.sweep_start_frequency;
    sweep.EndFrequency = record.sweep_end_frequency;
    config.TrajectoryType = 6;
  }
  return true;
}

void ExportRawData(LabProgram& program, const std::string& file) {
  // Copied first so that the exported record carries the current gather mask.
  program.Data.WhatToGather = program.Config.WhatToGather;
  const PlotRecord record = ToPlotRecord(program.Data);
  // The kind is 11 when the apparatus tag reads as 11, and 3 otherwise; the library's result is
  // not checked.
  const int16_t kind = ui::Val(program.ApparatusTag) == 11 ? 11 : 3;
  const auto a = program.Data.ArrayPointers();
  (void)export_plot2(file.c_str(), &record, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                     a[9], a[10], a[5], a[12], kind, UnitDecimalPlaces(program.Config),
                     program.Config.WhatToGather);
}

}  // namespace zimo::labprog
