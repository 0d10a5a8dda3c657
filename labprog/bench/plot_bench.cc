// The plots' costs beside bare QCustomPlot doing the same drawing in the
// same run (offscreen, an 800 x 500 graph):
// - the real-time plot's update-and-redraw (two signals, a 300-point strip,
//   one new point each and a redraw per tick) beside appending the same
//   points to two bare graphs, dropping the oldest, and replotting;
// - a new plot window's first draw of four 32767-sample curves (the copy
//   of the gathered data, BuildPlot's curves thinned to 4000 points each,
//   the drawing routine and the replot) beside setting the same thinned
//   points into four bare graphs on two axes and replotting.
// The baselines read QCustomPlot's header here, outside the product's
// single drawer source.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <memory>
#include <string>

#define signals Q_SIGNALS
#define slots Q_SLOTS
#define emit Q_EMIT
#define foreach Q_FOREACH
#include <qcustomplot.h>
#undef signals
#undef slots
#undef emit
#undef foreach

#include "bench/paired_times.h"
#include "labprog/plot_window.h"
#include "plot_forms.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace {

constexpr int kWidth = 800, kHeight = 500;

void BM_RealTimeUpdateAndRedraw(benchmark::State& state) {
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  program.Config.UserUnits = "counts";
  StatusWindow status;
  PlotForm form(program, status);
  form.resize(kWidth, kHeight);
  form.show();
  form.plot().panels[0].tag = "8";
  form.plot().panels[1].tag = "64";
  form.plot().SetLabel("NumPtsLabel", "300");
  int32_t clock = 0;
  QApplication::processEvents();
  if (form.drawer().widget()->width() != kWidth) return state.SkipWithError("layout");
  for (auto _ : state) {
    clock += 10;
    status.ClockLabel.text = std::to_string(clock);
    status.EncPosLabel[0].text = std::to_string(std::sin(clock * 1e-3) * 900);
    status.FELabel[0].text = std::to_string(std::cos(clock * 1e-3) * 300);
    form.Tick();
  }
}
BENCHMARK(BM_RealTimeUpdateAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_BareStripReplot(benchmark::State& state) {
  QCustomPlot plot;
  plot.resize(kWidth, kHeight - 3 * 17);
  plot.show();
  plot.setBackground(Qt::black);
  QCPGraph* graphs[2] = {plot.addGraph(), plot.addGraph()};
  graphs[0]->setPen(QPen(Qt::red, 1.5));
  graphs[1]->setPen(QPen(Qt::yellow, 1.5));
  // The strip as the real-time plot shows it: a fixed horizontal range
  // without labels, the newest point at the right end.
  plot.yAxis->setRange(-1000, 1000);
  plot.xAxis->setRange(0, 300);
  plot.xAxis->setTickLabels(false);
  QVector<double> keys(300), values[2] = {QVector<double>(300), QVector<double>(300)};
  for (int i = 0; i < 300; ++i) keys[i] = i;
  int32_t clock = 0;
  for (auto _ : state) {
    clock += 10;
    const double now[2] = {std::sin(clock * 1e-3) * 900, std::cos(clock * 1e-3) * 300};
    for (int k = 0; k < 2; ++k) {
      values[k].removeFirst();
      values[k].append(now[k]);
      graphs[k]->setData(keys, values[k], true);
    }
    plot.replot();
  }
}
BENCHMARK(BM_BareStripReplot)->Unit(benchmark::kMicrosecond);

// Gathered data of 32767 samples on four channels.
struct BigRun {
  BigRun() {
    program.Config.UserUnits = "counts";
    GatheredData& d = program.Data;
    d.SampleCount = GatheredData::kCapacity;
    d.GatherPeriodCycles = 2;
    d.ServoPeriodWord = 7427414;
    d.HeaderTitle = "Four curves";
    for (int i = 0; i < d.SampleCount; ++i) {
      d.Arrays[0][i] = 1000 * std::sin(i * 1e-3);
      d.Arrays[1][i] = 990 * std::sin(i * 1e-3 - 0.01);
      d.Arrays[2][i] = 500 * std::cos(i * 2e-3);
      d.Arrays[4][i] = 2.5 * std::sin(i * 5e-3);
    }
    shared.PlotLeftSignals = {1, 8, 0};
    shared.PlotRightSignals = {16, 0x80000, 0};
  }
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  PlotShared shared;
};

void BM_BuildPlotFourCurves(benchmark::State& state) {
  BigRun run;
  PlotDrawer drawer;
  drawer.widget()->resize(kWidth, kHeight);
  drawer.widget()->show();
  for (auto _ : state) {
    PlotWindow window(run.program, run.shared, drawer);
    window.BuildPlot();
  }
}
BENCHMARK(BM_BuildPlotFourCurves)->Unit(benchmark::kMillisecond);

void BM_BareFourCurves(benchmark::State& state) {
  // The same thinned points, made once outside the timing.
  BigRun run;
  PlotCallLog log;
  PlotWindow window(run.program, run.shared, log);
  window.BuildPlot();
  const int count = window.PlottedCount();
  QVector<double> x(log.last_dist.begin(), log.last_dist.begin() + count);
  QVector<double> y[4];
  for (int c = 0; c < 4; ++c) y[c] = QVector<double>(window.Curve(c + 1).begin(),
                                                     window.Curve(c + 1).begin() + count);
  QCustomPlot plot;
  plot.resize(kWidth, kHeight);
  plot.show();
  for (auto _ : state) {
    plot.clearGraphs();
    plot.setBackground(Qt::black);
    plot.yAxis2->setVisible(true);
    for (int c = 0; c < 4; ++c) {
      QCPGraph* g = plot.addGraph(plot.xAxis, c % 2 == 0 ? plot.yAxis : plot.yAxis2);
      g->setData(x, y[c], true);
      g->setPen(QPen(QColor::fromHsv(c * 80, 255, 255), 1.5));
    }
    plot.xAxis->setRange(window.XMin(), window.XMax());
    plot.yAxis->setRange(window.LMin(), window.LMax());
    plot.yAxis2->setRange(window.RMin(), window.RMax());
    plot.replot();
  }
}
BENCHMARK(BM_BareFourCurves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zimo::labprog

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Each plot's cost over bare QCustomPlot's, after the table.
  return zimo::bench::PairedMain(argc, argv,
                                 {{"BM_RealTimeUpdateAndRedraw", "BM_BareStripReplot"},
                                  {"BM_BuildPlotFourCurves", "BM_BareFourCurves"}});
}
