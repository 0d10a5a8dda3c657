// The axis scaling dialog on a plot window's labels, and the plot set-up
// dialog's lists and stored choices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "labprog/plot_dialogs.h"
#include "labprog/plot_window.h"
#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace plot_dialogs_test {
namespace {

using Strings = std::vector<std::string>;

// The fixture gathers 100 samples: a ramp 0..990 in array 0 and a small voltage 0.1..0.4 in array
// 4. Units are "counts", so the dialogs show values in those units.
class PlotDialogsTest : public ::testing::Test {
 protected:
  PlotDialogsTest() {
    GatheredData& data = program.Data;
    data.SampleCount = 100;
    data.GatherPeriodCycles = 2;
    data.ServoPeriodWord = 7427414;
    for (int i = 0; i < 100; ++i) {
      data.Arrays[0][i] = 10.0 * i;
      data.Arrays[4][i] = 0.1 + 0.3 * i / 99;  // 0.1 .. 0.4 volts
    }
    program.Config.UserUnits = "counts";
  }

  // Only the first slot of each side is filled. The plot is drawn once and the log cleared, so a
  // test sees only the calls its dialog causes.
  PlotWindow& Window(int32_t l0, int32_t r0) {
    shared.PlotLeftSignals = {l0, 0, 0};
    shared.PlotRightSignals = {r0, 0, 0};
    window = std::make_unique<PlotWindow>(program, shared, log);
    window->BuildPlot();
    log.calls.clear();
    return *window;
  }
  // This finds the first logged call whose name is followed directly by "(", so a longer name that
  // begins the same way does not match. It returns an empty string when there is none.
  std::string Call(const std::string& name) const {
    for (const auto& c : log.calls)
      if (c.rfind(name + "(", 0) == 0) return c;
    return "";
  }

  platform::MessageRecorder boxes;
  // While the fixture lives, message boxes go to boxes. Being declared after it, the scope is
  // built after the recorder and destroyed before it.
  platform::ScopedMessageService scoped_boxes{boxes};
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  PlotShared shared;
  PlotCallLog log;
  // The window is held here so that the reference Window returns stays valid. Each call to Window
  // replaces the previous window.
  std::unique_ptr<PlotWindow> window;
};

// Equal bounds (0.1 and 0.1) are refused as well as falling ones. A "to" text with no number is
// refused with the same message. Each refusal shows one box and beeps once, leaves RefreshLabel at
// its initial text and draws nothing.
TEST_F(PlotDialogsTest, ZoomRefusesRangesThatDoNotRise) {
  PlotWindow& w = Window(1, 0x80000);
  struct Case {
    ZoomDialog::Field from, to;
    std::string from_text, to_text;
    std::string message;
  };
  const Case cases[] = {
      {ZoomDialog::kHFrom, ZoomDialog::kHTo, "0.1", "0.1",
       "Your horizontal minimum value must be smaller than your horizontal max value!"},
      {ZoomDialog::kLFrom, ZoomDialog::kLTo, "500", "100",
       "Your left axis minimum value must be smaller than your left axis max value!"},
      {ZoomDialog::kRFrom, ZoomDialog::kRTo, "1", "0.5",
       "Your right axis minimum value must be smaller than your right axis max value!"},
      {ZoomDialog::kLFrom, ZoomDialog::kLTo, "-5", "volts",  // a "to" without a number
       "Your left axis minimum value must be smaller than your left axis max value!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Message boxes and beeps are reset in each case, so the counts checked below belong to that
    // case alone.
    boxes.Clear();
    shell.beeps = 0;
    ZoomDialog zoom(program, w);
    zoom.text[c.from] = c.from_text;
    zoom.text[c.to] = c.to_text;
    EXPECT_FALSE(zoom.Ok());
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.last()->text, c.message);
    EXPECT_EQ(boxes.last()->caption, "Invalid Range");
    EXPECT_EQ(shell.beeps, 1);
    EXPECT_EQ(w.Label("RefreshLabel"), "refreshLabel");
    EXPECT_TRUE(log.calls.empty());
  }
}

TEST_F(PlotDialogsTest, ZoomAppliesThenZoomOutRestoresTheFirstDraw) {
  PlotWindow& w = Window(1, 0);
  const auto first_x = "AGXAxisStyle(1597, 9, 0, 0, 0.18)";
  {
    ZoomDialog zoom(program, w);
    EXPECT_EQ(zoom.text[ZoomDialog::kHFrom], "0.0");
    EXPECT_EQ(zoom.text[ZoomDialog::kHTo], "0.18");
    // With no right signal, the right field still shows zero, written to eight decimals.
    EXPECT_EQ(zoom.text[ZoomDialog::kRFrom], "0.00000000");  // no right axis
    EXPECT_TRUE(zoom.y_grid);
    zoom.text[ZoomDialog::kHFrom] = "0.05";
    zoom.text[ZoomDialog::kHTo] = "0.1";
    zoom.y_grid = false;
    EXPECT_TRUE(zoom.Ok());
  }
  // RefreshLabel counts the applied zooms: "1" now, and "2" after the zoom out further down.
  EXPECT_EQ(w.Label("RefreshLabel"), "1");
  EXPECT_EQ(w.Label("YGridLabel"), "No");
  // No right axis was drawn, so the right-minimum label keeps its initial text.
  EXPECT_EQ(w.Label("RMinLabel(0)"), "RMinLabel");
  EXPECT_EQ(Call("AGXAxisStyle"), "AGXAxisStyle(1597, 10, 0, 0.05, 0.1)");
  EXPECT_EQ(Call("AGGridStyle"), "AGGridStyle(1, 2, 5)");
  // Turning the y grid off changes the second AGGridStyle call of the draw. It sits at index 13,
  // its place in the first draw's call order.
  EXPECT_EQ(log.calls[13], "AGGridStyle(0, 5, 5)");
  log.calls.clear();
  {
    ZoomDialog zoom(program, w);
    EXPECT_EQ(zoom.text[ZoomDialog::kHFrom], "0.05");  // the limits in force
    zoom.ZoomOut();
    // Zoom out fills in the unrounded end of the data (0.17708). Applying it gives back the first
    // draw's rounded 0..0.18 axis.
    EXPECT_EQ(zoom.text[ZoomDialog::kHTo], "0.17708");
    EXPECT_TRUE(zoom.Ok());
  }
  EXPECT_EQ(w.Label("RefreshLabel"), "2");
  EXPECT_EQ(Call("AGXAxisStyle"), first_x);
}

TEST_F(PlotDialogsTest, AnUneditedZoomKeepsLimitsItShowsRounded) {
  // Control effort 0.1 .. 0.4 V shown in whole counts: both read "0".
  PlotWindow& w = Window(0x80000, 0);
  ZoomDialog zoom(program, w);
  EXPECT_EQ(zoom.text[ZoomDialog::kLFrom], "0");
  EXPECT_EQ(zoom.text[ZoomDialog::kLTo], "0");
  // The two equal "0" texts would be refused if typed. Untouched, they are not compared: the real
  // 0.1 and 0.4 limits are kept and no box appears.
  EXPECT_TRUE(zoom.Ok());
  EXPECT_TRUE(boxes.boxes().empty());
  EXPECT_EQ(w.Label("LMinLabel(0)"), ".1");
  EXPECT_EQ(w.Label("LMaxLabel(0)"), ".4");
  // As the first draw: 0.1 .. 0.4 at tick 0.05.
  EXPECT_EQ(Call("AGYAxisStyle"), "AGYAxisStyle(1309, 7, 0, 0.05, 0.4)");
}

// Kind 2 with a sine sweep trajectory (1 to 100) hides the horizontal limits. Kind 0 shows them
// again on a new window.
TEST_F(PlotDialogsTest, ALogPlotHidesTheHorizontalGroup) {
  program.Config.TrajectoryType = 6;
  program.Config.Trajectory1.SineSweep.StartFrequency = 1;
  program.Config.Trajectory1.SineSweep.EndFrequency = 100;
  shared.PlotXAxisKind = 2;
  PlotWindow& w = Window(1, 0);
  EXPECT_FALSE(ZoomDialog(program, w).HorizontalShown());
  shared.PlotXAxisKind = 0;
  EXPECT_TRUE(ZoomDialog(program, Window(1, 0)).HorizontalShown());
}

// Only 1 and 8 of the stored left codes are listed, even though "Encoder 2 Position" is among the
// choices. Plot writes the listed codes to the shared list but leaves the stored WhatToPlotLeft as
// it was.
TEST_F(PlotDialogsTest, SetUpListsTheGatheredSignals) {
  program.Config.WhatToGather = 0x0F;
  program.Config.WhatToPlotLeft = 1 | 8 | 16;
  SetPlotDialog dialog(program, shared);
  EXPECT_EQ(dialog.left, (Strings{"Commanded 1 Position", "Encoder 1 Position"}));
  EXPECT_TRUE(dialog.right.empty());
  EXPECT_NE(std::find(dialog.choices.begin(), dialog.choices.end(), "Encoder 2 Position"),
            dialog.choices.end());
  EXPECT_FALSE(dialog.add_left_enabled);
  EXPECT_TRUE(dialog.plot_shown);
  EXPECT_FALSE(dialog.sweep_shown);
  dialog.Plot();
  EXPECT_TRUE(dialog.plot_requested);
  EXPECT_EQ(shared.PlotLeftSignals, (std::array<int32_t, 3>{1, 8, 0}));
  EXPECT_EQ(program.Config.WhatToPlotLeft, 1 | 8 | 16);
}

TEST_F(PlotDialogsTest, CancelLeavesTheStoredChoices) {
  program.Config.WhatToGather = 0x0F;
  program.Config.WhatToPlotLeft = 8;
  shared.PlotLeftSignals = {8, 0, 0};
  {
    SetPlotDialog dialog(program, shared);
    const auto at = std::find(dialog.choices.begin(), dialog.choices.end(), "Encoder 2 Position");
    // AddRight takes an index into choices, so the name's position is found first.
    dialog.AddRight(static_cast<int>(at - dialog.choices.begin()));
    dialog.RemoveLeft(0);
    EXPECT_EQ(dialog.right, (Strings{"Encoder 2 Position"}));
  }  // closed with Cancel
  // The dialog was destroyed without Ok or Plot, so the edits inside the block touch neither the
  // shared lists nor the configuration.
  EXPECT_EQ(shared.PlotLeftSignals, (std::array<int32_t, 3>{8, 0, 0}));
  EXPECT_EQ(shared.PlotRightSignals, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_EQ(program.Config.WhatToPlotLeft, 8);
  EXPECT_EQ(program.Config.WhatToPlotRight, 0);
}

// With no samples the Plot button is hidden, and trajectory type 6 shows the sweep group. Choosing
// kind 2 hides and empties the right list and returns its signal to the choices. Ok then stores an
// empty right side, the kind, and decibels as -1. AddLeft(-1), with no selection, beeps once.
TEST_F(PlotDialogsTest, SetUpHidesPlotWithoutSamplesAndLogFrequencyTakesTheRightSignals) {
  program.Data.SampleCount = 0;
  program.Config.TrajectoryType = 6;
  program.Config.WhatToGather = 0x401;
  program.Config.WhatToPlotLeft = 1;
  program.Config.WhatToPlotRight = 0x80000;
  SetPlotDialog dialog(program, shared);
  EXPECT_FALSE(dialog.plot_shown);
  EXPECT_TRUE(dialog.sweep_shown);
  EXPECT_EQ(dialog.right, (Strings{"Control Effort 1"}));
  dialog.SelectXKind(2);
  EXPECT_FALSE(dialog.right_shown);
  EXPECT_TRUE(dialog.right.empty());
  EXPECT_NE(std::find(dialog.choices.begin(), dialog.choices.end(), "Control Effort 1"),
            dialog.choices.end());
  dialog.decibels = true;
  dialog.Ok();
  EXPECT_EQ(program.Config.WhatToPlotRight, 0);
  EXPECT_EQ(shared.PlotXAxisKind, 2);
  EXPECT_EQ(shared.PlotInDecibels, -1);
  shell.beeps = 0;
  dialog.AddLeft(-1);
  EXPECT_EQ(shell.beeps, 1);
}

// Under tag 11, code 0x2000000 has no name. It is left out of the list, and Ok drops it from the
// shared left signals, keeping 1 alone.
TEST_F(PlotDialogsTest, ASignalWithoutANameIsNeitherListedNorPlotted) {
  program.ApparatusTag = "11";  // no encoder 4 on this plant
  program.Config.WhatToGather = 0x203;
  program.Config.WhatToPlotLeft = 0x2000000 | 1;
  SetPlotDialog dialog(program, shared);
  EXPECT_EQ(dialog.left, (Strings{"Commanded 1 Position"}));
  dialog.Ok();
  EXPECT_EQ(shared.PlotLeftSignals, (std::array<int32_t, 3>{1, 0, 0}));
}

}  // namespace
}  // namespace plot_dialogs_test
}  // namespace zimo::labprog
