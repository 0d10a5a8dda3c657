// The plot window on the screen: what the QCustomPlot drawer makes of the
// drawing routines' calls, printing into a PDF, and the window's layout;
// the real-time plot fed by the status poll during a run on the simulated
// linear plant.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "cardsim/personality.h"
#include "card_clock.h"
#include "card_path.h"
#include "labprog/card_actions.h"
#include "labprog/configuration_file.h"
#include "labprog/experiment_run.h"
#include "labprog/status_poll.h"
#include "labprog/user_algorithm.h"
#include "plot_forms.h"
#include "plot_menus.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "ui_test_support.h"

namespace zimo::labprog {
namespace plot_forms_test {
namespace {

class PlotFormsTest : public ::testing::Test {
 protected:
  PlotFormsTest() {
    ui::testing::TestApplication();
    GatheredData& data = program.Data;
    data.SampleCount = 100;
    data.GatherPeriodCycles = 2;
    data.ServoPeriodWord = 7427414;
    data.HeaderTitle = "Step response";
    for (int i = 0; i < 100; ++i) {
      data.Arrays[0][i] = 10.0 * i;
      data.Arrays[1][i] = 10.0 * i - 20;
      data.Arrays[2][i] = 3.0 * i;
      data.Arrays[4][i] = 0.1 + 0.003 * i;
    }
    program.Config.UserUnits = "counts";
    program.Config.TrajectoryType = 6;
    auto& sweep = program.Config.Trajectory1.SineSweep;
    sweep.SweepMode = 2;
    sweep.StartFrequency = 2;
    sweep.EndFrequency = 20;
    sweep.SweepTime = 5;
  }

  std::unique_ptr<Plot2Form> Form(int32_t l0, int32_t l1, int32_t r0, int32_t r1) {
    shared.PlotLeftSignals = {l0, l1, 0};
    shared.PlotRightSignals = {r0, r1, 0};
    auto form = std::make_unique<Plot2Form>(program, shared);
    form->resize(600, 400);
    return form;
  }

  zimo::testing::TempHome home;
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  testing::RecordingCommandPath link;
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  PlotShared shared;
};

TEST_F(PlotFormsTest, ThreeCurvesOnTwoAxes) {
  auto form = Form(8, 16, 0x80000, 0);
  form->Layout();
  PlotDrawer& d = form->drawer();
  const auto sets = d.Sets();
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].colour, QColor(255, 0, 0));    // 12, encoder 1
  EXPECT_FALSE(sets[0].right_axis);
  EXPECT_EQ(sets[1].colour, QColor(255, 255, 0));  // 14, control effort
  EXPECT_TRUE(sets[1].right_axis);
  EXPECT_EQ(sets[2].colour, QColor(0, 255, 0));    // 10, encoder 2
  EXPECT_FALSE(sets[2].right_axis);
  for (const auto& s : sets) {
    EXPECT_EQ(s.points, 100);
    EXPECT_FALSE(s.symbols);
  }
  EXPECT_EQ(sets[0].last_y, 970.0);
  EXPECT_DOUBLE_EQ(sets[1].last_y, 0.397);
  EXPECT_EQ(d.XRange(), (PlotDrawer::Range{0, 0.18}));
  EXPECT_EQ(d.LeftRange(), (PlotDrawer::Range{-100, 1000}));
  EXPECT_DOUBLE_EQ(d.RightRange().lower, 0.08);
  EXPECT_DOUBLE_EQ(d.RightRange().upper, 0.4);
  EXPECT_TRUE(d.RightAxisShown());
  EXPECT_FALSE(d.LogX());
  EXPECT_FALSE(d.LegendShown());
  EXPECT_TRUE(d.XGridShown());
  EXPECT_EQ(d.Background(), QColor(0, 0, 0));
  EXPECT_EQ(d.Title().toStdString(), "Step response");
  EXPECT_EQ(d.XTitle().toStdString(), "Time (seconds)");
  EXPECT_EQ(form->panel(0)->text().toStdString(), "Enc 1 Position (counts)");
  EXPECT_EQ(form->panel(1)->text().toStdString(), "Enc 2 Position (counts)");
  EXPECT_EQ(form->panel(2)->text().toStdString(), "Control Effort 1 (volts)");
  EXPECT_FALSE(form->panel(3)->isVisibleTo(form.get()));
}

// The horizontal axis's ticks as the windows give them: a range that starts
// on a tick keeps the step of its interval count exactly, round or not;
// only one that starts between ticks (a frequency axis from its start
// frequency) ticks on the nearest round step.
TEST(PlotDrawerTicksTest, TheGivenStepUnlessTheRangeStartsBetweenTicks) {
  struct Case {
    int32_t intervals;
    double min, max;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {1, 0, 7.5, {0, 7.5}},
      {1, 0, 8, {0, 8}},
      {2, 0, 3, {0, 1.5, 3}},
      {3, 0, 7.5, {0, 2.5, 5, 7.5}},
      {5, 0, 25, {0, 5, 10, 15, 20, 25}},
      {3, -3, 1, {-3, -2, -1, 0, 1}},
      {2, -3, 1, {-3, -1.5, 0}},
      {2, 15, 45, {15, 30, 45}},
      {10, 0.5, 20, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
      {10, 0.5, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  ui::testing::TestApplication();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.intervals << " intervals over " << c.min << ".."
                                      << c.max);
    PlotDrawer d;
    d.AGXAxisStyle(1597, c.intervals, 0, c.min, c.max);
    const std::vector<double> ticks = d.XTicks();
    ASSERT_EQ(ticks.size(), c.ticks.size()) << ::testing::PrintToString(ticks);
    for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9) << i;
  }
}

// A linear sweep from 0.5 Hz to 9.3 Hz on a linear frequency axis: the
// axis starts at the start frequency and is widened to 10 Hz, and its ticks
// fall on whole hertz, not on 0.95, 1.9, 2.85 ...
TEST_F(PlotFormsTest, ALinearFrequencyAxisTicksOnRoundValues) {
  shared.PlotXAxisKind = 1;
  auto& sweep = program.Config.Trajectory1.SineSweep;
  sweep.SweepMode = 1;
  sweep.StartFrequency = 0.5;
  sweep.EndFrequency = 9.3;
  auto form = Form(1, 0, 0, 0);
  form->Layout();
  PlotDrawer& d = form->drawer();
  EXPECT_EQ(d.XTitle().toStdString(), "Frequency (Hz)");
  EXPECT_EQ(d.XRange(), (PlotDrawer::Range{0.5, 10}));
  EXPECT_EQ(d.XTicks(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(PlotFormsTest, LogSweepWithARightSignalReadsTrueAgainstTheRightAxis) {
  shared.PlotXAxisKind = 2;
  auto form = Form(1, 0, 0x80000, 0);
  form->window().SetLabel("YGridLabel", "No");
  form->Layout();
  PlotDrawer& d = form->drawer();
  auto sets = d.Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(d.LogX());
  EXPECT_FALSE(d.YGridShown());
  EXPECT_EQ(d.XTitle().toStdString(), "Frequency (Hz)");
  EXPECT_EQ(sets[0].first_x, 2.0);
  EXPECT_NEAR(sets[0].last_x, 2.0 * std::pow(10.0, 99 * 0.0017708334 / 5), 1e-5);
  // The window hands the control effort over scaled into the left axis's
  // units (x 1000 / 0.32); drawn against the right axis it shows volts
  // again, 0.1 to 0.397 on the right axis's 0.08 to 0.4.
  EXPECT_TRUE(sets[1].right_axis);
  EXPECT_NEAR(sets[1].first_y, 0.1, 1e-12);
  EXPECT_NEAR(sets[1].last_y, 0.397, 1e-12);
  EXPECT_TRUE(d.RightAxisShown());
  EXPECT_DOUBLE_EQ(d.RightRange().lower, 0.08);
  EXPECT_DOUBLE_EQ(d.RightRange().upper, 0.4);

  // In decibels the left axis reaches below zero (-80 dB for a zero
  // sample): the right curve, -20 dB to -8 dB, still stands inside the
  // right axis's range, where its labels name it.
  program.Data.Arrays[0][0] = 0;
  shared.PlotInDecibels = -1;
  for (bool points : {false, true}) {
    SCOPED_TRACE(points);
    auto db = Form(1, 0, 0x80000, 0);
    if (points) db->window().SetLabel("ShowPointsLabel", "Yes");
    db->Layout();
    sets = db->drawer().Sets();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_LT(db->drawer().LeftRange().lower, 0);
    EXPECT_TRUE(sets[1].right_axis);
    EXPECT_NEAR(sets[1].first_y, 20 * std::log10(0.1 + 0.0001), 1e-9);
    EXPECT_NEAR(sets[1].last_y, 20 * std::log10(0.397 + 0.0001), 1e-9);
    const PlotDrawer::Range right = db->drawer().RightRange();
    EXPECT_GE(sets[1].first_y, right.lower);
    EXPECT_LE(sets[1].last_y, right.upper);
  }

  // A right range across zero: 0.1 to 3.07 V is -20 dB to 9.7 dB, at tick
  // 5 the right axis -20 to 10 with its labels counted on the larger side
  // (4 intervals); the axis keeps its whole range, the curve's top inside.
  for (int i = 0; i < 100; ++i) program.Data.Arrays[4][i] = 0.1 + 0.03 * i;
  auto across = Form(1, 0, 0x80000, 0);
  across->Layout();
  sets = across->drawer().Sets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(across->drawer().RightRange(), (PlotDrawer::Range{-20, 10}));
  EXPECT_NEAR(sets[1].last_y, 20 * std::log10(3.07 + 0.0001), 1e-9);
}

TEST_F(PlotFormsTest, PrintWritesAPageWithThePlotAndReturnsToTheScreen) {
  auto form = Form(1, 0, 0x80000, 0);
  form->Layout();
  const std::string empty_pdf = (home.path() / "empty.pdf").string();
  PlotDrawer empty;
  empty.widget()->resize(600, 400);
  empty.SetPrintFile(empty_pdf);
  empty.AGOpen();
  empty.AGClose();
  empty.GSOpenPrn("", "", 5);
  empty.GSPrnSetup(0, 0, 10, 8, 2, 259);
  empty.GSPrnOut(0, 1, 10);
  empty.GSClosePrn();

  const std::string pdf = (home.path() / "plot.pdf").string();
  form->drawer().SetPrintFile(pdf);
  form->window().SetLabel("PrintLabel", "Yes");
  EXPECT_EQ(form->window().Label("PrintLabel"), "No");
  std::ifstream in(pdf, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  size_t pages = 0;
  for (size_t at = bytes.find("/Type /Page"); at != std::string::npos;
       at = bytes.find("/Type /Page", at + 1)) {
    if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pages;
  }
  EXPECT_EQ(pages, 1u);
  // The plot's curves and texts make the page far larger than an empty one.
  EXPECT_GT(bytes.size(), std::filesystem::file_size(empty_pdf) + 2000);
  // Back on the screen: black, no legend box.
  EXPECT_EQ(form->drawer().Background(), QColor(0, 0, 0));
  EXPECT_FALSE(form->drawer().LegendShown());
  EXPECT_TRUE(form->drawer().widget()->isVisibleTo(form.get()));
}

// The printed page names the curves as the window does: under the graph,
// never over the curves, the left axis's curves on the left and the right
// axis's on the right, in the window's own captions.
TEST_F(PlotFormsTest, APrintNamesTheCurvesUnderTheGraphByTheirAxisSide) {
  auto form = Form(8, 16, 0x80000, 0);
  form->Layout();
  ASSERT_TRUE(form->panel(2)->isVisibleTo(form.get()));
  const std::string left0 = form->panel(0)->text().toStdString();
  const std::string left1 = form->panel(1)->text().toStdString();
  const std::string right0 = form->panel(2)->text().toStdString();
  ASSERT_EQ(right0, "Control Effort 1 (volts)");
  form->drawer().SetPrintFile((home.path() / "plot.pdf").string());
  form->window().SetLabel("PrintLabel", "Yes");
  ASSERT_TRUE(std::filesystem::exists(home.path() / "plot.pdf"));
  const PlotDrawer::PrintedPage page = form->drawer().LastPrintedPage();
  ASSERT_GT(page.width, 0);
  std::vector<std::string> on_left, on_right;
  for (const auto& e : page.legend) {
    SCOPED_TRACE(e.name.toStdString());
    EXPECT_GT(e.top, page.graph_bottom);  // under the graph, not over its curves
    if (e.right_axis) {
      on_right.push_back(e.name.toStdString());
      EXPECT_GT(e.left, page.width / 2);
    } else {
      on_left.push_back(e.name.toStdString());
      EXPECT_LT(e.right, page.width / 2);
    }
  }
  std::sort(on_left.begin(), on_left.end());
  std::vector<std::string> screen_left = {left0, left1};
  std::sort(screen_left.begin(), screen_left.end());
  EXPECT_EQ(on_left, screen_left);
  EXPECT_EQ(on_right, std::vector<std::string>{right0});
  // Back on the screen: no legend box over the curves there either.
  EXPECT_FALSE(form->drawer().LegendShown());
}

TEST_F(PlotFormsTest, APrintThatCannotBeWrittenSaysSoAndReturnsToTheScreen) {
  auto form = Form(1, 0, 0x80000, 0);
  form->Layout();
  const std::string pdf = (home.path() / "no such folder" / "plot.pdf").string();
  form->drawer().SetPrintFile(pdf);
  form->window().SetLabel("PrintLabel", "Yes");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find(pdf), std::string::npos) << boxes.boxes()[0].text;
  EXPECT_FALSE(std::filesystem::exists(pdf));
  EXPECT_EQ(form->window().Label("PrintLabel"), "No");
  EXPECT_EQ(form->drawer().Background(), QColor(0, 0, 0));
  EXPECT_FALSE(form->drawer().LegendShown());
}

TEST_F(PlotFormsTest, LayoutFollowsTheWindowSize) {
  auto form = Form(8, 16, 0x80000, 0x400);
  form->show();
  form->resize(640, 420);
  form->Layout();
  const int h = form->panel(0)->height();
  EXPECT_EQ(form->panel(0)->y(), static_cast<int>(420 - 2.5 * h));
  EXPECT_EQ(form->panel(2)->y(), static_cast<int>(420 - 2.5 * h));
  EXPECT_EQ(form->panel(1)->y(), static_cast<int>(420 - 1.5 * h));
  EXPECT_EQ(form->panel(3)->x(), 640 - form->panel(0)->width() - form->panel(0)->x());
  EXPECT_EQ(form->drawer().widget()->geometry(), QRect(0, 0, 640, form->panel(0)->y()));
  EXPECT_EQ(form->windowTitle().toStdString(), "Plot 1");
  EXPECT_EQ(form->property("Tag").toString().toStdString(), "Plot");

  const int replots = form->drawer().Replots();
  form->showMinimized();
  form->Layout();
  EXPECT_EQ(form->drawer().Replots(), replots);
}

TEST_F(PlotFormsTest, TheRealTimeStripMovesAndAClickPausesIt) {
  StatusWindow status;
  PlotForm form(program, status);
  form.plot().panels[0].tag = "8";
  form.plot().panels[1].tag = "0";
  form.resize(500, 300);
  status.RealTimePlotActive = -1;
  for (int i = 0; i < 250; ++i) {
    status.ClockLabel.text = std::to_string(1000 + 10 * i);
    status.EncPosLabel[0].text = std::to_string(5 * i);
    if (status.RealTimePlotActive == -1) form.Tick();
  }
  EXPECT_EQ(form.panel(0)->text().toStdString(), "Enc 1 Postion (counts)");
  EXPECT_FALSE(form.panel(1)->isVisibleTo(&form));
  auto sets = form.drawer().Sets();
  ASSERT_EQ(sets.size(), 2u);
  // The last 200 points (the design's strip), the newest at the right end.
  // The x range has moved on with every point: the 250th at x 249.
  EXPECT_EQ(sets[0].points, 200);
  EXPECT_EQ(sets[0].last_y, 5.0 * 249);
  EXPECT_EQ(sets[0].first_y, 5.0 * 50);
  EXPECT_EQ(sets[0].first_x, 50.0);
  EXPECT_EQ(sets[0].last_x, 249.0);
  EXPECT_EQ(form.drawer().XRange(), (PlotDrawer::Range{50, 250}));
  EXPECT_EQ(sets[1].points, 0);
  EXPECT_EQ(form.drawer().LeftRange(), (PlotDrawer::Range{-1000, 1000}));

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.drawer().widget(), &press);
  EXPECT_EQ(status.RealTimePlotActive, 0);
  for (int i = 250; i < 260; ++i) {
    status.ClockLabel.text = std::to_string(1000 + 10 * i);
    if (status.RealTimePlotActive == -1) form.Tick();
  }
  EXPECT_EQ(form.drawer().Sets()[0].last_y, 5.0 * 249);  // paused
  EXPECT_EQ(form.drawer().XRange(), (PlotDrawer::Range{50, 250}));
  form.close();
  EXPECT_EQ(status.RealTimePlotActive, 0);
}

TEST_F(PlotFormsTest, ThePlottingMenuReopensItsWindowsAndWarnsWithoutOne) {
  MainMdiForm frame;
  StatusWindow status;
  program.Config.WhatToPlotLeftRealTime = 8 | 1;
  // Each dialog is answered with its Plot button where it has one.
  auto modal = [](QDialog* dialog, std::function<void(int)> after) {
    dialog->show();
    if (auto* plot = dialog->findChild<QPushButton*>("PlotButton")) plot->click();
    else dialog->reject();
    after(dialog->result());
    delete dialog;
  };
  const std::string pdf = (home.path() / "menu.pdf").string();
  PlotMenus menus(frame, program, status, shared, {[] { return std::string(); }, modal, pdf});
  frame.show();
  auto pick = [&](const char* item) { frame.Item(item)->trigger(); };
  auto drop_closed = [] { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };

  // Without a plot window Axis Scaling and Save Plot Data say what to do.
  pick("mnuPlotAxis");
  pick("mnuPlotSave");
  ASSERT_EQ(boxes.count(), 2u);
  for (const auto& box : boxes.boxes()) {
    EXPECT_EQ(box.text, "Highlight a plot window first, below selecting this menu option.");
    EXPECT_EQ(box.caption, "QEL Labrunner");
  }

  // The real-time plot: fed by the poll, closed (the poll goes on), opened
  // again and fed afresh.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    pick("mnuPlotRTPlot");
    PlotForm* rt = menus.RealTime();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(status.RealTimePlotActive, -1);
    EXPECT_EQ(rt->panel(0)->text().toStdString(), "Commanded Postion (counts)");
    EXPECT_EQ(rt->panel(1)->text().toStdString(), "Enc 1 Postion (counts)");
    status.ClockLabel.text = std::to_string(100 + round);
    status.CmdPosLabel.text = std::to_string(7 + round);
    ASSERT_TRUE(status.update_graph);
    status.update_graph();
    EXPECT_EQ(rt->drawer().Sets()[0].points, 1);
    EXPECT_EQ(rt->drawer().Sets()[0].last_y, 7 + round);
    rt->parentWidget()->close();
    drop_closed();
    EXPECT_EQ(menus.RealTime(), nullptr);
    EXPECT_EQ(status.RealTimePlotActive, 0);
    EXPECT_FALSE(status.update_graph);
  }

  // Plot windows: each keeps the data it was opened with when a new upload
  // arrives and another is opened; closing one leaves the other working.
  // The first from Setup Plot's Plot button, which also enables Plot Data.
  program.Config.WhatToGather = 0x1;
  program.Config.WhatToPlotLeft = 0x1;
  EXPECT_FALSE(frame.Item("mnuPlotPlot")->isEnabled());
  pick("mnuPlotSetup");
  EXPECT_TRUE(frame.Item("mnuPlotPlot")->isEnabled());
  QMdiSubWindow* first = frame.area()->currentSubWindow();
  ASSERT_NE(first, nullptr);
  auto* first_form = dynamic_cast<Plot2Form*>(first->widget());
  ASSERT_NE(first_form, nullptr);
  for (int i = 0; i < 100; ++i) program.Data.Arrays[0][i] = -2.0 * i;  // the new upload
  pick("mnuPlotPlot");
  auto* second_form = dynamic_cast<Plot2Form*>(frame.area()->currentSubWindow()->widget());
  ASSERT_NE(second_form, nullptr);
  EXPECT_NE(second_form, first_form);
  EXPECT_EQ(first_form->drawer().Sets()[0].last_y, 990.0);
  EXPECT_EQ(second_form->drawer().Sets()[0].last_y, -198.0);
  first->close();
  drop_closed();
  second_form->resize(second_form->width() + 40, second_form->height());
  EXPECT_EQ(second_form->drawer().Sets()[0].last_y, -198.0);
  pick("mnuPlotPrint");
  EXPECT_TRUE(std::filesystem::exists(pdf));
  EXPECT_EQ(second_form->window().Label("PrintLabel"), "No");
  EXPECT_EQ(boxes.count(), 2u);
}

// Resizes the window `form` whenever its graph is shown or placed: a
// layout whose own placing comes back as a resize of its window. Stops
// after a few so that a layout that does enter again ends.
class ResizeFromTheGraph : public QObject {
 public:
  ResizeFromTheGraph(QWidget& form, QWidget& graph) : form_(form) { graph.installEventFilter(this); }
  int resizes = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool placed = event->type() == QEvent::Show || event->type() == QEvent::Resize;
    if (placed && resizes < 4) {
      ++resizes;
      form_.resize(form_.width() + 10, form_.height());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget& form_;
};

TEST_F(PlotFormsTest, ALayoutThatResizesItsOwnWindowIsNotEnteredAgain) {
  // Each layout draws the graph once: one draw for the one resize, and the
  // graph placed for the size that layout saw, while the resizes its
  // placing caused are left alone.
  {
    SCOPED_TRACE("Plot2Form");
    auto form = Form(8, 0, 0, 0);
    form->show();
    const int replots = form->drawer().Replots();
    ResizeFromTheGraph resizer(*form, *form->drawer().widget());
    form->resize(620, 400);
    EXPECT_GE(resizer.resizes, 1);
    EXPECT_GT(form->width(), 620);
    EXPECT_EQ(form->drawer().Replots(), replots + 1);
    EXPECT_EQ(form->drawer().widget()->width(), 620);
  }
  {
    SCOPED_TRACE("PlotForm");
    StatusWindow status;
    PlotForm form(program, status);
    form.plot().panels[0].tag = "8";
    form.show();
    const int replots = form.drawer().Replots();
    ResizeFromTheGraph resizer(form, *form.drawer().widget());
    form.resize(520, 320);
    EXPECT_GE(resizer.resizes, 1);
    EXPECT_GT(form.width(), 520);
    EXPECT_EQ(form.drawer().Replots(), replots + 1);
    EXPECT_EQ(form.drawer().widget()->width(), 520);
    EXPECT_EQ(form.panel(0)->text().toStdString(), "Enc 1 Postion (counts)");
  }
}

TEST_F(PlotFormsTest, TheStripKeepsItsSpanWhenShortenedLengthenedAndGivenASecondSignal) {
  StatusWindow status;
  PlotForm form(program, status);
  form.plot().panels[0].tag = "8";
  form.plot().panels[1].tag = "0";
  status.RealTimePlotActive = -1;
  long long clock = 0;
  auto tick = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ++clock;
      status.ClockLabel.text = std::to_string(clock);
      status.EncPosLabel[0].text = std::to_string(clock);
      status.CmdPosLabel.text = std::to_string(-clock);
      form.Tick();
    }
  };
  // 30 s of strip (300 points), then 2 s (20), then 30 s again: the
  // buffer never holds more than the strip, the range ends at the newest.
  form.plot().SetLabel("NumPtsLabel", "300");
  tick(2000);
  auto sets = form.drawer().Sets();
  EXPECT_EQ(sets[0].points, 300);
  EXPECT_EQ(sets[0].last_x, 1999.0);
  EXPECT_EQ(sets[0].last_y, 2000.0);
  EXPECT_EQ(form.drawer().XRange(), (PlotDrawer::Range{1700, 2000}));
  form.plot().SetLabel("NumPtsLabel", "20");
  tick(5);
  sets = form.drawer().Sets();
  EXPECT_EQ(sets[0].points, 20);
  EXPECT_EQ(form.drawer().XRange(), (PlotDrawer::Range{1985, 2005}));
  form.plot().SetLabel("NumPtsLabel", "300");
  tick(5);
  sets = form.drawer().Sets();
  EXPECT_EQ(sets[0].points, 25);
  EXPECT_EQ(form.drawer().XRange(), (PlotDrawer::Range{1710, 2010}));
  // A second signal chosen later starts at the right edge beside the first.
  form.plot().panels[1].tag = "1";
  form.plot().LayoutPlot();
  tick(10);
  sets = form.drawer().Sets();
  EXPECT_EQ(sets[1].points, 10);
  EXPECT_EQ(sets[1].last_x, sets[0].last_x);
  EXPECT_EQ(sets[1].last_y, -2020.0);
}

// A closed-loop step of trajectory 1 on the simulated linear plant, its
// personality and the example PID on the card, run as the Execute window
// runs it: between two flag polls the card moves on and the status poll
// ticks, feeding the open real-time plot. Time is the card's.
class RealTimePlotOnTheCardTest : public ::testing::Test {
 protected:
  RealTimePlotOnTheCardTest() : previous_(std::filesystem::current_path()) {
    ui::testing::TestApplication();
    const std::filesystem::path dir = home_.path() / "work";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~RealTimePlotOnTheCardTest() override { std::filesystem::current_path(previous_); }

  static cardsim::CardModel LinearLabCard() {
    cardsim::CardModel model = cardsim::CardModel::Older();
    model.i10 = 7427414;
    model.plant = "linear";
    return model;
  }
  static std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  zimo::testing::TempHome home_;
  std::filesystem::path previous_;
  platform::MessageRecorder boxes_;
  platform::ScopedMessageService scoped_boxes_{boxes_};
  cardsim::Card card_{LinearLabCard()};
  testing::CardClock clock_{card_};
  platform::ScopedClock scoped_clock_{clock_};
  testing::CardPath link_{card_};
  testing::RecordingShellWindows shell_;
  LabProgram program_{link_, shell_};
  StatusWindow status_;
};

TEST_F(RealTimePlotOnTheCardTest, TheStripFollowsTheCardDuringAStepAndAClickPausesIt) {
  const std::filesystem::path examples = LABPROG_EXAMPLES;
  for (const std::string& refused : cardsim::DownloadPersonality(
           card_, ReadBytes(std::filesystem::path(LABPROG_PERSONALITIES) / "linear.zko"))) {
    ADD_FAILURE() << refused;
  }
  LoadConfiguration(program_, (examples / "linear_step.cfg").string());
  ASSERT_EQ(program_.Config.TrajectoryType, 1);
  ASSERT_TRUE(DownloadUserAlgorithm(program_, ReadBytes(examples / "linear_pid.alg"), [&] {
    return Download(program_, status_).Run(kCompiledAlgorithmFile);
  }));
  ASSERT_EQ(boxes_.count(), 0u);

  // The plot opened as the Plotting menu opens it: encoder 1 and the
  // command, fed by the poll while it runs.
  PlotForm form(program_, status_);
  form.plot().panels[0].tag = "8";
  form.plot().panels[1].tag = "1";
  form.plot().LayoutPlot();
  form.show();
  status_.update_graph = [&] { form.Tick(); };
  status_.RealTimePlotActive = -1;
  PlotDrawer& drawer = form.drawer();
  QWidget* graph = drawer.widget();
  auto click = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(60, 60), QPointF(60, 60), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(graph, &press);
  };

  // Per poll tick while the plot runs: what the card holds (cart 1's
  // encoder, trajectory 1's command) and the strip's newest points and end.
  std::vector<double> card_encoder, card_command, strip_encoder, strip_command, strip_end;
  // While paused: whether anything was drawn, and how far the cart went.
  int ticks = 0, paused_ticks = 0, paused_draws = 0;
  double paused_from = 0, paused_to = 0;
  const int pause_at = 30, resume_at = 90;
  ExperimentRun run(program_);
  run.normal_sampling = [] { return false; };
  run.pump_events = [&] {
    card_.AdvanceServo(10);
    ++ticks;
    if (ticks == pause_at || ticks == resume_at) click();
    const int replots = drawer.Replots();
    PollTick(program_, status_);
    if (status_.RealTimePlotActive != -1) {
      if (paused_ticks++ == 0) paused_from = card_.MotorPosition(1);
      paused_to = card_.MotorPosition(1);
      if (drawer.Replots() != replots) ++paused_draws;
      return;
    }
    const auto sets = drawer.Sets();
    card_encoder.push_back(card_.MotorPosition(1));
    card_command.push_back(card_.MVar(10) / 32);
    strip_encoder.push_back(sets[0].last_y);
    strip_command.push_back(sets[1].last_y);
    strip_end.push_back(drawer.XRange().upper);
  };
  EXPECT_EQ(run.Run(0, "0", "0", false), ExperimentRun::Outcome::kFinished);

  EXPECT_EQ(form.panel(0)->text().toStdString(), "Enc 1 Postion (counts)");
  EXPECT_EQ(form.panel(1)->text().toStdString(), "Cmd Postion (counts)");
  // The step of 2000 counts lasts 1500 ms out and 1500 ms back; the poll
  // begins after the run's two settling pauses (1 s): the plot saw the
  // cart held out, then its way back while paused, then held at 0.
  ASSERT_GT(ticks, resume_at + 20);
  EXPECT_EQ(paused_ticks, resume_at - pause_at);
  EXPECT_EQ(paused_draws, 0);
  EXPECT_GT(paused_from - paused_to, 1000);  // the cart moved while the strip stood
  // Every point drawn is the card's value at its tick, in whole counts.
  EXPECT_EQ(strip_encoder, card_encoder);
  EXPECT_EQ(strip_command, card_command);
  ASSERT_FALSE(card_command.empty());
  EXPECT_EQ(card_command.front(), 2000);
  EXPECT_EQ(card_command.back(), 0);
  EXPECT_NEAR(card_encoder.front(), 2000, 100);
  EXPECT_NEAR(card_encoder.back(), 0, 100);
  // The strip moved on by one point per tick it ran, paused or not.
  std::vector<double> expected_end(strip_end.size());
  for (size_t i = 0; i < expected_end.size(); ++i) expected_end[i] = static_cast<double>(i + 1);
  EXPECT_EQ(strip_end, expected_end);
  const auto sets = drawer.Sets();
  EXPECT_EQ(sets[0].points, std::min<int>(200, static_cast<int>(strip_end.size())));
  EXPECT_EQ(sets[0].last_x, strip_end.back() - 1);
  EXPECT_EQ(drawer.XRange().lower, strip_end.back() - 200);
}

}  // namespace
}  // namespace plot_forms_test
}  // namespace zimo::labprog
