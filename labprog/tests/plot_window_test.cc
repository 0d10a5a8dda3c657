// The gathered-data plot window: what BuildPlot builds from the gathered
// data, the calls each drawing routine makes (compared with call logs
// written from the drawing steps), its ports and its plot file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "labhelper/qeldll32.h"
#include "labprog/plot_data.h"
#include "labprog/plot_window.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace plot_window_test {
namespace {

// The golden log is read one call per line from the test data folder. A missing file yields an
// empty vector, so the comparison fails instead of the test stopping.
std::vector<std::string> Golden(const std::string& name) {
  std::ifstream in(std::string(LABPROG_TEST_DATA) + "/plot_calls/" + name + ".txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line ends with a newline, so a failed EXPECT_EQ shows the two logs as readable text even
// when their lengths differ.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Each array gets a distinct shape (ramps, an offset ramp, a square), so every signal's curve and
// axis limits can be told apart. The sweep runs from 2 to 20 over 5 with mode 1.
class PlotWindowTest : public ::testing::Test {
 protected:
  PlotWindowTest() {
    GatheredData& data = program.Data;
    data.SampleCount = 100;
    data.GatherPeriodCycles = 2;
    data.ServoPeriodWord = 7427414;
    data.HeaderTitle = "Step response   ";
    for (int i = 0; i < 100; ++i) {
      data.Arrays[0][i] = 10.0 * i;         // commanded position
      data.Arrays[1][i] = 10.0 * i - 20;    // encoder 1
      data.Arrays[2][i] = 3.0 * i;          // encoder 2
      data.Arrays[4][i] = 0.1 + 0.003 * i;  // control effort
      data.Arrays[10][i] = 5.0 * i * i;     // commanded position 2
    }
    program.Config.UserUnits = "counts";
    program.Config.UnitsScaleFactor = 2000;
    auto& sweep = program.Config.Trajectory1.SineSweep;
    sweep.SweepMode = 1;
    sweep.StartFrequency = 2;
    sweep.EndFrequency = 20;
    sweep.SweepTime = 5;
  }

  // Opening a window does not draw it. Windows are kept in unique_ptrs, so the returned reference
  // stays valid as the vector grows and until the window is erased.
  PlotWindow& Open(int32_t l0, int32_t l1, int32_t r0, int32_t r1) {
    shared.PlotLeftSignals = {l0, l1, 0};
    shared.PlotRightSignals = {r0, r1, 0};
    windows.push_back(std::make_unique<PlotWindow>(program, shared, log));
    return *windows.back();
  }
  // A window drawn once on the screen, the log holding that draw only.
  PlotWindow& Drawn(int32_t l0, int32_t l1, int32_t r0, int32_t r1, bool points = false) {
    // The points label is set before the log is cleared, so whatever calls setting it makes are
    // not part of the draw under test.
    PlotWindow& w = Open(l0, l1, r0, r1);
    if (points) w.SetLabel("ShowPointsLabel", "Yes");
    log.calls.clear();
    w.BuildPlot();
    return w;
  }
  std::string Call(const std::string& name) const {
    for (const auto& c : log.calls)
      if (c.rfind(name + "(", 0) == 0) return c;
    return "";
  }
  // Only the AGShow and AGXAxisStyle calls are kept, in their logged order, because those differ
  // from one routine to another.
  std::vector<std::string> Shows() const {
    std::vector<std::string> out;
    for (const auto& c : log.calls)
      if (c.rfind("AGShow", 0) == 0 || c.rfind("AGXAxisStyle", 0) == 0) out.push_back(c);
    return out;
  }

  // Save files are written under this temporary home directory.
  zimo::testing::TempHome home;
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  PlotShared shared;
  PlotCallLog log;
  std::vector<std::unique_ptr<PlotWindow>> windows;
};

TEST_F(PlotWindowTest, OneCurveOnTheScreen) {
  PlotWindow& w = Drawn(1, 0, 0, 0);
  // Time axis: 100 samples x 7427414 x 2 / 8.388608e9 = 0.17708 s, tick
  // 0.02, widened to 0.18 (9 intervals); values 0..990 at tick 100.
  const std::vector<std::string> expected = {
      "AGOpen()", "GSUseView(0, 0)", "AGReset()", "GSSetBG(0)", "GSClearView(1)",
      "GSSetRFontFace(1, \"Arial\")", "AGFontStyle(0, 1, 0, 120)", "AGFontStyle(1, 1, 0, 100)",
      "AGFontStyle(3, 1, 0, 120)", "AGTitleG(\"Step response\")", "AGTitleX(\"Time (seconds)\")",
      "AGDist(100)", "AGGridStyle(1, 2, 5)", "AGGridStyle(0, 2, 5)", "AGFGColor(8, 8)",
      "AGXAxisStyle(1597, 9, 0, 0, 0.18)", "AGYAxisStyle(1309, 10, 0, 0, 1000)",
      "AGAxisMinorTicks(0, 4)", "AGAxisMinorTicks(1, 4)", "AGAmp(100, 1)", "AGSym(1, [12])",
      "AGClr(1, [12])", "AGShow(6, 16398, 32)", "AGClose()"};
  EXPECT_EQ(Joined(log.calls), Joined(expected));
  EXPECT_EQ(w.Legend(1), "Cmd 1 Position (counts)");
  EXPECT_EQ(w.Panels()[0].caption, "Cmd 1 Position (counts)");
  EXPECT_TRUE(w.Panels()[0].visible);
  EXPECT_FALSE(w.Panels()[1].visible);
  // XMaxLabel(0) holds the widened axis end (0.18), while XMaxLabel(1) keeps the unrounded end of
  // the data (0.17708...).
  EXPECT_EQ(w.Label("XMaxLabel(0)"), ".18");
  EXPECT_EQ(w.Label("XMaxLabel(1)"), ".177083343505859");
  EXPECT_EQ(w.Label("LMaxLabel(1)"), "990");
  EXPECT_EQ(w.Label("RMaxLabel(0)"), "RMaxLabel");  // no right axis
  ASSERT_EQ(log.amps.size(), 1u);
  EXPECT_EQ(log.amps[0][99], 990.0);
  // The time points are spaced by the total duration over 100 samples, held as a float:
  // 0.17708334/100.
  EXPECT_EQ(log.last_dist[1], static_cast<float>(0.17708334350585938 / 100));
}

// The print cases set PrintLabel to "Yes", which draws through the print path instead of
// BuildPlot, and the label is back at "No" afterwards.
TEST_F(PlotWindowTest, CallLogsEqualTheGoldens) {
  program.Config.TrajectoryType = 6;
  struct Case {
    const char* golden;
    int32_t l0, l1, r0, r1;
    bool print, points;
    int16_t x;
  };
  const Case cases[] = {
      {"two_curves_screen", 8, 16, 0, 0, false, false, 0},
      {"two_axes_log_print", 1, 0, 0x80000, 0, true, false, 2},
      {"three_curves_linear_frequency", 8, 16, 0x80000, 0, false, false, 1},
      {"four_curves_print_points", 8, 16, 0x80000, 0x400, true, true, 0},
      {"no_signals", 0, 0, 0, 0, false, false, 0},
  };
  // Every case opens its own window, so state from an earlier case cannot shape the log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    shared.PlotXAxisKind = c.x;
    PlotWindow& w = Open(c.l0, c.l1, c.r0, c.r1);
    if (c.points) w.SetLabel("ShowPointsLabel", "Yes");
    log.calls.clear();
    if (c.print) w.SetLabel("PrintLabel", "Yes");
    else w.BuildPlot();
    EXPECT_EQ(Joined(log.calls), Joined(Golden(c.golden)));
    if (c.print) {
      EXPECT_EQ(w.Label("PrintLabel"), "No");
    }
  }
}

TEST_F(PlotWindowTest, ShowFlagsAndStylesPerRoutine) {
  program.Config.TrajectoryType = 6;
  struct Case {
    int32_t l0, l1, r0, r1;
    bool points;
    int16_t x;
    std::vector<std::string> shows;
  };
  const std::vector<Case> cases = {
      {1, 0, 0, 0, true, 0, {"AGXAxisStyle(1597, 9, 0, 0, 0.18)", "AGShow(6, 16414, 32)"}},
      {1, 0, 0, 0, false, 2, {"AGXAxisStyle(1573, 9, 0, 2, 20)", "AGShow(16, 16398, 32)"}},
      {8, 16, 0, 0, false, 2, {"AGXAxisStyle(1573, 9, 0, 2, 20)", "AGShow(16, 16398, 32)"}},
      {8, 16, 0, 0, true, 1, {"AGXAxisStyle(1573, 9, 0, 2, 20)", "AGShow(6, 16414, 32)"}},
      {8, 0, 1, 0, true, 2,
       {"AGXAxisStyle(573, 9, 0, 2, 20)", "AGShow(784, 20510, 32)", "AGShow(16, 20510, 32)"}},
      {8, 0, 1, 0, false, 0,
       {"AGXAxisStyle(573, 9, 0, 0, 0.18)", "AGShow(774, 20494, 32)", "AGShow(6, 4110, 32)"}},
      {8, 16, 1, 0, true, 2,
       {"AGXAxisStyle(573, 9, 0, 2, 20)", "AGShow(784, 16414, 32)", "AGShow(16, 16414, 32)",
        "AGShow(16, 16400, 32)"}},
      {8, 16, 1, 2, false, 2,
       {"AGXAxisStyle(1597, 10, 0, 0, 20)", "AGShow(774, 16398, 32)", "AGShow(6, 16398, 32)",
        "AGShow(774, 16398, 32)", "AGShow(6, 16398, 32)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shows));
    shared.PlotXAxisKind = c.x;
    Drawn(c.l0, c.l1, c.r0, c.r1, c.points);
    EXPECT_EQ(Shows(), c.shows);
  }
}

// On the linear frequency axis the points start at the 2 Hz sweep start and step by (20 - 2) / 100
// = 0.18, so the last point is 2 + 99 × 0.18 = 19.82.
TEST_F(PlotWindowTest, ThreeCurvesOnALinearFrequencyAxisStartAtTheSweepStart) {
  program.Config.TrajectoryType = 6;
  shared.PlotXAxisKind = 1;
  Drawn(8, 16, 0x80000, 0);
  ASSERT_EQ(log.last_dist.size(), 100u);
  EXPECT_EQ(log.last_dist[0], 2.0);
  EXPECT_NEAR(log.last_dist[99], 2.0 + 99 * 0.18, 1e-5);
}

// Legends abbreviate "Cmd" and "Enc" and use the user units, with "/s" added for velocity. In
// decibels the position curve shows "dB" while control effort keeps "volts".
TEST_F(PlotWindowTest, Legends) {
  EXPECT_EQ(Drawn(2, 0, 0, 0).Legend(1), "Cmd 1 Velocity (counts/s)");
  program.Config.UserUnits = "mm";
  EXPECT_EQ(Drawn(16, 0, 0, 0).Legend(1), "Enc 2 Position (mm)");
  shared.PlotInDecibels = -1;
  PlotWindow& db = Drawn(8, 0x80000, 0, 0);
  EXPECT_EQ(db.Legend(1), "Enc 1 Position (dB)");
  EXPECT_EQ(db.Legend(2), "Control Effort 1 (volts)");
  EXPECT_EQ(db.Panels()[1].caption, "Control Effort 1 (volts)");
}

TEST_F(PlotWindowTest, CommandedPosition2DerivativesAreDrawn) {
  PlotWindow& w = Drawn(0x400000, 0x800000, 0, 0);
  EXPECT_EQ(w.Legend(1), "Cmd 2 Velocity (counts/s)");
  EXPECT_EQ(w.Legend(2), "Cmd 2 Accel (counts/s/s)");
  // 5 i^2 per sample: velocity 10 i / dt, acceleration 10 / dt^2.
  const double dt = static_cast<float>(7427414.0f * 2.0f / 8.388608e9);
  EXPECT_NEAR(w.Curve(1)[10], 100.0 / dt, 1e-6 * 100.0 / dt);
  EXPECT_NEAR(w.Curve(2)[10], 10.0 / (dt * dt), 1e-6 * 10.0 / (dt * dt));
}

// If only the right side has signals, they move to the left and the shared lists are rewritten.
// With one signal on the left and two on the right, the two go left and control effort goes right,
// taking legend 2.
TEST_F(PlotWindowTest, SignalsMoveToTheAxisWithTwo) {
  PlotWindow& right_only = Drawn(0, 0, 8, 16);
  EXPECT_EQ(right_only.LeftCount(), 2);
  EXPECT_EQ(right_only.RightCount(), 0);
  EXPECT_EQ(shared.PlotLeftSignals, (std::array<int32_t, 3>{8, 16, 0}));
  EXPECT_EQ(shared.PlotRightSignals, (std::array<int32_t, 3>{0, 0, 0}));

  PlotWindow& w = Drawn(0x80000, 0, 8, 16);
  EXPECT_EQ(w.Legend(1), "Enc 1 Position (counts)");
  EXPECT_EQ(w.Legend(3), "Enc 2 Position (counts)");
  EXPECT_EQ(w.Legend(2), "Control Effort 1 (volts)");
  EXPECT_EQ(w.Panels()[2].caption, "Control Effort 1 (volts)");
  EXPECT_EQ(shared.PlotLeftSignals, (std::array<int32_t, 3>{8, 16, 0}));
  const auto first = log.calls;
  log.calls.clear();
  // Each build swaps the shared lists again, yet the window draws from its own lists, so the call
  // log repeats exactly.
  w.BuildPlot();  // swaps the shared lists again, draws the same
  EXPECT_EQ(shared.PlotLeftSignals, (std::array<int32_t, 3>{0x80000, 0, 0}));
  EXPECT_EQ(log.calls, first);
}

TEST_F(PlotWindowTest, AxisIntervalsAndZoomedLimits) {
  for (int i = 0; i < 100; ++i) program.Data.Arrays[4][i] = -7 + 0.1 * i;  // -7 .. 2.9
  PlotWindow& w = Drawn(0x80000, 0, 0, 0);
  // Left -7 .. 2.9 at tick 1 is -7 .. 3: 7 intervals, those of the larger side.
  EXPECT_EQ(log.calls[16], "AGYAxisStyle(1309, 7, 0, -7, 3)");
  // The zoomed limits 0.5 .. 9.3 are widened to 0.5 .. 10. XMaxLabel(0) is rewritten to "10",
  // while XMaxLabel(1) keeps the first draw's data end.
  w.SetLabel("XMinLabel(0)", "0.5");
  w.SetLabel("XMaxLabel(0)", "9.3");
  log.calls.clear();
  w.SetLabel("RefreshLabel", "1");
  EXPECT_EQ(log.calls[15], "AGXAxisStyle(1597, 10, 0, 0.5, 10)");
  EXPECT_EQ(w.Label("XMaxLabel(0)"), "10");
  EXPECT_EQ(w.Label("XMaxLabel(1)"), ".177083343505859");  // the first draw's
  EXPECT_TRUE(w.GraphVisible());

  PlotWindow& four = Drawn(8, 16, 1, 2);
  four.SetLabel("XMinLabel(0)", "0.5");
  four.SetLabel("XMaxLabel(0)", "9.3");
  log.calls.clear();
  four.SetLabel("RefreshLabel", "1");
  // With four curves, the same limits start the axis at 0 instead of 0.5.
  EXPECT_EQ(log.calls[15], "AGXAxisStyle(1597, 10, 0, 0, 10)");
}

// An empty range is widened by a tick. X 0.1 .. 0.1 becomes 0.1 .. 0.11. The right axis 5 .. 5
// becomes 4.95 .. 5.5, which is 11 intervals of 0.05.
TEST_F(PlotWindowTest, EmptyRangesAreWidenedByATick) {
  PlotWindow& w = Drawn(8, 0, 1, 0);
  for (const char* name : {"RMinLabel(0)", "RMaxLabel(0)"}) w.SetLabel(name, "5");
  w.SetLabel("XMinLabel(0)", "0.1");
  w.SetLabel("XMaxLabel(0)", "0.1");
  log.calls.clear();
  w.SetLabel("RefreshLabel", "1");
  EXPECT_EQ(Call("AGXAxisStyle"), "AGXAxisStyle(573, 10, 0, 0.1, 0.11)");
  EXPECT_EQ(Call("AGYRAxisStyle"), "AGYRAxisStyle(541, 11, 0, 4.95, 5.5)");
}

TEST_F(PlotWindowTest, LongRecordingsAreThinned) {
  // 8000 samples on one curve: the curve and the time axis keep all 8000.
  for (int n : {7999, 8000, 8001, 20000}) {
    SCOPED_TRACE(n);
    program.Data.SampleCount = n;
    // The samples are i + 1, never zero, so every kept point is nonzero and the zeros after
    // PlottedCount show that the curve builder stopped there.
    for (int i = 0; i < n; ++i) program.Data.Arrays[0][i] = i + 1.0;
    PlotWindow& one = Drawn(1, 0, 0, 0);
    EXPECT_LE(one.PlottedCount(), 8000);
    EXPECT_EQ(log.calls[11], "AGDist(" + std::to_string(one.PlottedCount()) + ")");
    EXPECT_EQ(log.calls[19], "AGAmp(" + std::to_string(one.PlottedCount()) + ", 1)");
    // The curve builder made as many points as the time axis holds.
    const auto built = std::count_if(one.Curve(1).begin() + one.PlottedCount(),
                                     one.Curve(1).end(), [](double v) { return v != 0; });
    EXPECT_EQ(built, 0);
    EXPECT_NE(one.Curve(1)[one.PlottedCount() - 1], 0.0);
    if (n == 8000) {
      EXPECT_EQ(one.PlottedCount(), 8000);
    }
    PlotWindow& two = Drawn(1, 8, 0, 0);
    // Two curves share the limit, so each keeps at most 4000 points.
    EXPECT_LE(two.PlottedCount(), 4000);
    EXPECT_EQ(log.calls[11], "AGDist(" + std::to_string(two.PlottedCount()) + ")");
  }
}

// Counts of 0 and 40000 draw nothing and show one message. The window keeps its first-draw state,
// so a later BuildPlot with 100 samples still draws fully.
TEST_F(PlotWindowTest, CountsOutsideOneTo32767AreRefusedAndTheWindowKept) {
  for (int32_t n : {0, 40000}) {
    SCOPED_TRACE(n);
    boxes.Clear();
    program.Data.SampleCount = n;
    PlotWindow& w = Drawn(1, 0, 0, 0);
    EXPECT_TRUE(log.calls.empty());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last()->text,
              "A plot shows 1 to 32767 samples; the gathered data hold " + std::to_string(n) +
                  ".");
    EXPECT_TRUE(w.FirstDraw());
    // The retry with the same bad count does not show a second box.
    w.BuildPlot();  // a retry tells once only
    EXPECT_EQ(boxes.count(), 1u);
    program.Data.SampleCount = 100;
    w.BuildPlot();
    EXPECT_FALSE(w.FirstDraw());
    EXPECT_EQ(w.Legend(1), "Cmd 1 Position (counts)");
  }
}

TEST_F(PlotWindowTest, WindowsAreNumberedAndKeepTheirCopies) {
  PlotWindow& one = Open(1, 0, 0, 0);
  // Captions come from a running count: erasing "Plot 2" does not free its number, so the next
  // window is "Plot 4".
  EXPECT_EQ(one.Caption(), "Plot 1");
  EXPECT_EQ(Open(1, 0, 0, 0).Caption(), "Plot 2");
  EXPECT_EQ(Open(1, 0, 0, 0).Caption(), "Plot 3");
  windows.erase(windows.begin() + 1);
  EXPECT_EQ(Open(1, 0, 0, 0).Caption(), "Plot 4");

  one.BuildPlot();
  log.calls.clear();
  // The baseline is a repeat draw. Changes to the data, the count and the units after it must not
  // reach this window, which draws from its own copies.
  one.BuildPlot();
  const auto before = log.calls;
  program.Data.Arrays[0][99] = -5000;
  program.Data.SampleCount = 50;
  program.Config.UserUnits = "mm";
  log.calls.clear();
  one.BuildPlot();
  EXPECT_EQ(log.calls, before);
  EXPECT_EQ(one.Legend(1), "Cmd 1 Position (counts)");
  EXPECT_EQ(one.Curve(1)[99], 990.0);
}

TEST_F(PlotWindowTest, PrintPrintsTheViewAndRedrawsOnTheScreen) {
  PlotWindow& w = Drawn(1, 0, 0, 0);
  log.calls.clear();
  std::vector<bool> shown;
  w.on_graph_visible = [&](bool v) { shown.push_back(v); };
  w.SetLabel("PrintLabel", "Yes");
  const std::vector<std::string> printing = {"GSOpenPrn(\"\", \"\", 5)",
                                             "GSPrnSetup(0, 0, 10, 8, 2, 259)",
                                             "GSPrnOut(0, 1, 10)", "GSClosePrn()"};
  auto at = std::find(log.calls.begin(), log.calls.end(), printing[0]);
  ASSERT_NE(at, log.calls.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 4), printing);
  // The print pass uses its own background and draws the legend, which the screen draw in
  // OneCurveOnTheScreen does not.
  EXPECT_EQ(log.calls[3], "GSSetBG(15)");
  EXPECT_EQ(log.calls[4], "AGLegendStyle(1, 0, 100, 15, 0)");
  EXPECT_EQ(log.calls[5], "VBAGLegend(1, \"Cmd 1 Position (counts)\")");
  EXPECT_EQ(*(at + 7), "GSSetBG(0)");  // the screen again
  EXPECT_EQ(w.Label("PrintLabel"), "No");
  // The graph is hidden twice while printing and shown twice when the screen draw returns.
  EXPECT_EQ(shown, (std::vector<bool>{false, false, true, true}));
  log.calls.clear();
  // Writing the value the label already holds runs nothing.
  w.SetLabel("PrintLabel", "No");  // no change, nothing runs
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(PlotWindowTest, SaveWritesThePlotFileAndItLoadsBackToTheSameDraw) {
  program.Data.SampleCount = 200;
  for (int i = 0; i < 200; ++i) {
    program.Data.Arrays[0][i] = 4.0 * i;
    program.Data.Arrays[1][i] = 4.0 * i - 3;
    program.Data.Arrays[5][i] = 0.01 * i;
  }
  program.Config.WhatToGather = 0x803;
  program.Config.Ts = 0.001768;
  PlotWindow& w = Drawn(1, 8, 0, 0);
  const auto drawn = log.calls;
  const std::string file = (home.path() / "run.plt").string();
  shared.CommonDialogFileName = file;
  // An empty file name writes no file.
  w.SetLabel("SaveLabel", "");
  EXPECT_FALSE(std::filesystem::exists(file));
  w.SetLabel("SaveLabel", file);
  EXPECT_EQ(std::filesystem::file_size(file), 5033u);

  PlotRecord record{};
  GatheredData back;
  auto a = back.ArrayPointers();
  int16_t mode = 0;
  ASSERT_EQ(load_plot_file2(file.c_str(), &record, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                            a[8], a[9], a[10], a[11], a[12], &mode),
            1);
  FromPlotRecord(record, back);
  EXPECT_EQ(back.SampleCount, 200);
  EXPECT_EQ(back.WhatToGather, 0x803);
  // The sweep fields of an ordinary plot: -1 and -1.0.
  std::ifstream raw(file, std::ios::binary);
  char header[233];
  raw.read(header, sizeof header);
  int16_t sweep_mode = 0;
  float sweep_values[3] = {};
  std::memcpy(&sweep_mode, header + 219, 2);
  std::memcpy(sweep_values, header + 221, 12);
  EXPECT_EQ(sweep_mode, -1);
  EXPECT_EQ(sweep_values[0], -1.0f);
  EXPECT_EQ(sweep_values[1], -1.0f);
  EXPECT_EQ(sweep_values[2], -1.0f);
  EXPECT_EQ(back.Arrays[0][199], 796.0);
  EXPECT_EQ(back.Arrays[1][199], 793.0);
  EXPECT_EQ(back.Arrays[5][199], 0.01 * 199);

  // Loaded into the program, a new window draws the same.
  program.Data = GatheredData();
  int16_t file_mode = 0;
  ASSERT_TRUE(LoadPlotData(program, file, file_mode));
  // The servo period word is set as in the fixture before the new window draws, so the two logs
  // can match call for call.
  program.Data.ServoPeriodWord = 7427414;
  Drawn(1, 8, 0, 0);
  EXPECT_EQ(log.calls, drawn);
}

TEST_F(PlotWindowTest, ASweepOfTrajectory2OnlySavesItsValues) {
  program.Config.Trajectory2Type = 6;
  auto& sweep2 = program.Config.Trajectory2.SineSweep;
  sweep2.SweepMode = 2;
  sweep2.StartFrequency = 0.5;
  sweep2.EndFrequency = 50;
  sweep2.SweepTime = 8;
  // Execution order 2 makes the window take trajectory 2's sweep, so the axis starts at its 0.5
  // start and the file stores its mode and values.
  shared.ExecutionOrder = [] { return int16_t{2}; };
  shared.PlotXAxisKind = 2;
  PlotWindow& w = Drawn(1, 0, 0, 0);
  EXPECT_EQ(w.XMin(), 0.5);
  const std::string file = (home.path() / "sweep.plt").string();
  shared.CommonDialogFileName = file;
  w.SetLabel("SaveLabel", file);
  PlotRecord record{};
  GatheredData back;
  auto a = back.ArrayPointers();
  int16_t mode = 0;
  ASSERT_EQ(load_plot_file2(file.c_str(), &record, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                            a[8], a[9], a[10], a[11], a[12], &mode),
            1);
  FromPlotRecord(record, back);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(back.SweepMode, 2);
  EXPECT_EQ(back.StartFrequency, 0.5f);
  EXPECT_EQ(back.EndFrequency, 50.0f);
  EXPECT_EQ(back.SweepTime, 8.0f);
  EXPECT_EQ(w.Label("IsLogLabel"), "Yes");
}

}  // namespace
}  // namespace plot_window_test
}  // namespace zimo::labprog

namespace zimo::labprog {
namespace plot_window_test {
namespace {

// An infinite sample leaves no whole interval count: the axis is drawn
// without ticks rather than with an arbitrary negative count.
TEST_F(PlotWindowTest, InfiniteSamplesGiveNoIntervalCount) {
  // Encoder 1 gets +inf at sample 7 and encoder 2 gets -inf. The left and right limits become
  // infinite with interval count 0, and the time axis is unaffected.
  program.Data.Arrays[1][7] = std::numeric_limits<double>::infinity();
  program.Data.Arrays[2][7] = -std::numeric_limits<double>::infinity();
  Drawn(8, 0, 16, 0);
  EXPECT_EQ(Call("AGYAxisStyle"), "AGYAxisStyle(1309, 0, 0, -20, inf)");
  EXPECT_EQ(Call("AGYRAxisStyle"), "AGYRAxisStyle(541, 0, 0, -inf, 297)");
  EXPECT_EQ(Call("AGXAxisStyle"), "AGXAxisStyle(573, 9, 0, 0, 0.18)");
}

}  // namespace
}  // namespace plot_window_test
}  // namespace zimo::labprog
