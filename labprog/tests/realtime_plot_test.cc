// The real-time plot: points appended on new servo clocks, its legends and
// limits, and its set-up and scaling dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "labprog/realtime_plot.h"
#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace realtime_plot_test {
namespace {

using Strings = std::vector<std::string>;

// Builds the plot on recording fakes, so the tests check only what reaches the log and the message
// boxes. Members are built in declaration order, so boxes comes before the scoped service that
// refers to it, and link, shell, status and log come before the program and the plot that take
// them.
class RealTimePlotTest : public ::testing::Test {
 protected:
  // With the units set to counts, each caption the plot builds ends in "(counts)".
  RealTimePlotTest() { program.Config.UserUnits = "counts"; }
  // Counts exact matches only, so "SetMember(41, 5)" does not match "SetMember(41, 50)".
  size_t Count(const std::string& call) const {
    return std::count(log.calls.begin(), log.calls.end(), call);
  }

  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  StatusWindow status;
  PlotShared shared;
  PlotCallLog log;
  RealTimePlot plot{program, status, log};
};

TEST_F(RealTimePlotTest, PointsFollowNewServoClocks) {
  plot.panels[0].tag = "8";
  plot.panels[1].tag = "0";
  // The second 1050 repeats the clock before it, so that tick must add no point.
  const char* clocks[] = {"1000", "1050", "1050", "1100"};
  const char* positions[] = {"10", "20", "30", "40"};
  for (int i = 0; i < 4; ++i) {
    status.ClockLabel.text = clocks[i];
    status.EncPosLabel[0].text = positions[i];
    plot.update_graph();
  }
  EXPECT_EQ(plot.panels[0].caption, "Enc 1 Postion (counts)");
  EXPECT_FALSE(plot.panels[1].visible);
  std::vector<std::string> appended;
  for (const auto& c : log.calls)
    if (c.rfind("SetMember(41,", 0) == 0) appended.push_back(c);
  // Position 30 arrives on the repeated clock 1050 and is dropped, so only three of the four
  // positions are added.
  EXPECT_EQ(appended, (Strings{"SetMember(41, 10)", "SetMember(41, 20)", "SetMember(41, 40)"}));
  // SetMember(21, 8) is logged on every update, four in all, whether or not a point was added.
  EXPECT_EQ(Count("SetMember(21, 8)"), 4u);
  EXPECT_EQ(Count("SetMember(102, 2)"), 0u);
  EXPECT_EQ(Count("SetMember(67, 1)"), 1u);
}

TEST_F(RealTimePlotTest, AClockShownWithDecimalsOrBeyond32BitsAppendsOnlyWhenItChanges) {
  // In millimetres the status window shows the servo clock with two
  // decimals; a clock that stands still (the card paused or muted) must
  // not go on adding points, nor must one past 2^31.
  plot.panels[0].tag = "8";
  status.EncPosLabel[0].text = "5";
  // The clock text is compared as it is shown, so a change only in the second decimal still counts
  // as a new clock. Values past 2^31 behave the same.
  const struct {
    const char* clock;
    bool appends;
  } ticks[] = {{"1234.56", true},       {"1234.56", false},      {"1234.57", true},
               {"1234.57", false},      {"3000000000", true},    {"3000000000", false},
               {"3000000000.5", true},  {"3000000000.5", false}};
  for (const auto& tick : ticks) {
    SCOPED_TRACE(tick.clock);
    // The position stays "5" throughout, so the rise in this count shows whether this tick added a
    // point.
    const size_t before = Count("SetMember(41, 5)");
    status.ClockLabel.text = tick.clock;
    plot.update_graph();
    EXPECT_EQ(Count("SetMember(41, 5)") - before, tick.appends ? 1u : 0u);
  }
}

TEST_F(RealTimePlotTest, ASecondSignalUsesTheSecondSet) {
  plot.panels[0].tag = "1";
  plot.panels[1].tag = "64";
  status.ClockLabel.text = "7";
  status.CmdPosLabel.text = "1500";
  status.FELabel[0].text = "-3";
  plot.update_graph();
  EXPECT_EQ(plot.panels[0].caption, "Commanded Postion (counts)");
  EXPECT_EQ(plot.panels[1].caption, "Foll Err 1 (counts)");
  EXPECT_TRUE(plot.panels[1].visible);
  // Each point follows its own SetMember(102, n), 1 for the left panel's signal and 2 for the
  // right, and the update ends with SetMember(21, 8).
  const Strings expected = {"SetMember(67, 2)", "SetMember(21, 2)", "SetMember(102, 1)",
                            "SetMember(41, 1500)", "SetMember(102, 2)", "SetMember(41, -3)",
                            "SetMember(21, 8)"};
  EXPECT_EQ(log.calls, expected);
}

TEST_F(RealTimePlotTest, ControlEffortSetsItsLimitsOnce) {
  plot.panels[0].tag = "524288";
  status.DACLabel.text = "1.2500 volts";
  status.ClockLabel.text = "1";
  plot.update_graph();
  // The first control-effort update sets the left limits to -5 and 5.
  EXPECT_EQ(plot.Label("LMinLabel"), "-5");
  EXPECT_EQ(plot.Label("LMaxLabel"), "5");
  // The DAC text "1.2500 volts" is added as the number 1.25, and it is the fourth logged call.
  EXPECT_EQ(log.calls[3], "SetMember(41, 1.25)");
  plot.SetLabel("LMinLabel", "-1");
  // A later layout keeps the user's minimum of -1, so the control-effort limits are set only once.
  plot.LayoutPlot();
  EXPECT_EQ(plot.Label("LMinLabel"), "-1");
  log.calls.clear();
  plot.SetLabel("NumPtsLabel", "300");
  // Changing the point count logs the current limits again, 5 and -1, before the new count of 300.
  EXPECT_EQ(log.calls, (Strings{"SetMember(118, 5)", "SetMember(119, -1)", "SetMember(66, 300)",
                                "SetMember(21, 3)"}));
}

TEST_F(RealTimePlotTest, TheGraphPausesAndTheWindowStops) {
  status.RealTimePlotActive = -1;
  // Each graph event switches RealTimePlotActive between -1 and 0. Unloading the window always
  // leaves it at 0.
  plot.GraphEvent();
  EXPECT_EQ(status.RealTimePlotActive, 0);
  plot.GraphEvent();
  EXPECT_EQ(status.RealTimePlotActive, -1);
  plot.Unload();
  EXPECT_EQ(status.RealTimePlotActive, 0);
}

TEST_F(RealTimePlotTest, ScalingTakesTwoToThirtySeconds) {
  struct Case {
    std::string seconds;
    std::string points;  // empty: refused
  };
  // Ten points per second, written with a leading blank: 2.3 seconds becomes " 23". Values below 2
  // or above 30 are refused.
  const Case cases[] = {{"2", " 20"}, {"30", " 300"}, {"2.3", " 23"}, {"1.9", ""}, {"30.5", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    boxes.Clear();
    plot.SetLabel("NumPtsLabel", "200");
    RTZoomDialog zoom(program, plot);
    // The dialog opens from the current 200 points and shows them as 20 seconds.
    EXPECT_EQ(zoom.time_text, "20");
    EXPECT_EQ(zoom.from_text, "-1000.0");
    zoom.time_text = c.seconds;
    zoom.from_text = "-2.5";
    zoom.to_text = "2.5";
    EXPECT_EQ(zoom.Ok(), !c.points.empty());
    if (c.points.empty()) {
      ASSERT_EQ(boxes.count(), 1u);
      EXPECT_EQ(boxes.last()->text, "Time shown must be between 2 and 30 seconds.");
      EXPECT_EQ(boxes.last()->caption, "Invalid Number");
      // A refused time leaves the point count at 200 and shows exactly one message box.
      EXPECT_EQ(plot.Label("NumPtsLabel"), "200");
    } else {
      EXPECT_EQ(plot.Label("NumPtsLabel"), c.points);
      EXPECT_EQ(plot.Label("LMinLabel"), "-2.5");
      // A positive maximum is written with a leading blank, as " 2.5".
      EXPECT_EQ(plot.Label("LMaxLabel"), " 2.5");
    }
    // Resets the limits so the next case's dialog opens from -1000 again.
    plot.SetLabel("LMinLabel", "-1000");
    plot.SetLabel("LMaxLabel", "1000");
  }
  // The same span again still reaches the graph.
  RTZoomDialog again(program, plot);
  log.calls.clear();
  EXPECT_TRUE(again.Ok());
  // Confirming an unchanged span still logs SetMember(21, 3) once.
  EXPECT_EQ(Count("SetMember(21, 3)"), 1u);
}

TEST_F(RealTimePlotTest, ScalingRefusesLimitsThatDoNotRise) {
  RTZoomDialog zoom(program, plot);
  zoom.from_text = "5";
  zoom.to_text = "5";
  EXPECT_FALSE(zoom.Ok());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.last()->text,
            "Your left axis minimum value must be smaller than your left axis max value!");
  EXPECT_EQ(boxes.last()->caption, "Invalid Range");
  // When the minimum is not below the maximum, the old minimum stays in place.
  EXPECT_EQ(plot.Label("LMinLabel"), "-1000");
}

TEST_F(RealTimePlotTest, SetUpOffersTheLiveSignals) {
  // Of the mask bits 1, 8 and 16, only 1 and 8 appear as left signals, and only these reach
  // RtPlotSignals.
  program.Config.WhatToPlotLeftRealTime = 1 | 8 | 16;
  SetRTPlotDialog dialog(program, shared);
  EXPECT_EQ(dialog.left, (Strings{"Commanded 1 Position", "Encoder 1 Position"}));
  EXPECT_NE(std::find(dialog.choices.begin(), dialog.choices.end(), "Encoder 2 Position"),
            dialog.choices.end());
  EXPECT_TRUE(dialog.plot_shown);
  dialog.Plot();
  EXPECT_EQ(shared.RtPlotRequested, -1);
  EXPECT_EQ(shared.RtPlotSignals, (std::array<int32_t, 2>{1, 8}));

  program.Config.WhatToPlotLeftRealTime = 0;
  SetRTPlotDialog empty(program, shared);
  // An empty left mask hides the Plot choice.
  EXPECT_FALSE(empty.plot_shown);
  empty.AddRight(0);
  EXPECT_EQ(shared.RtRightMask, 1);
  // The right mask is kept in the shared state, so a new dialog opens with that choice already
  // made.
  SetRTPlotDialog later(program, shared);  // the right choice is kept
  EXPECT_EQ(later.right, (Strings{"Commanded 1 Position"}));
}

}  // namespace
}  // namespace realtime_plot_test
}  // namespace zimo::labprog
