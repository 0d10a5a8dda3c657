// The frame's menu bar against the table of its items, the about box, and
// the status window drawing the shell's state.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QApplication>
#include <QCursor>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake_vocto_control.h"
#include "frame_menus.h"
#include "labhelper/qeldll32.h"
#include "labprog/configuration_file.h"
#include "labprog/controller_link.h"
#include "labprog/experiment_configuration.h"
#include "labprog/lab_program.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "lab_windows.h"
#include "splash_form.h"
#include "ui_test_support.h"

namespace zimo::labprog {
namespace frame_test {
namespace {

// One menu-bar entry as the test reads it. The defaulted operator== compares name, caption and
// enabled member by member, so EXPECT_EQ on two vectors of rows matches only when every row agrees
// and the order is the same.
struct Row {
  std::string name, caption;
  bool enabled;
  bool operator==(const Row&) const = default;
};

// gtest finds this PrintTo through argument-dependent lookup, so a failed comparison prints each
// row as its name, quoted caption and on/off rather than raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name << " \"" << r.caption << "\" " << (r.enabled ? "on" : "off");
}

// Flattens the menu bar into one list: each top-level menu's own row comes first, then its items
// in order. Any item added, removed, renamed, moved or enabled differently breaks the comparison
// with the table below.
TEST(FrameTest, MenuBarHoldsEveryItemInOrder) {
  zimo::ui::testing::TestApplication();
  MainMdiForm frame;
  std::vector<Row> seen;
  // Each top-level action must carry a menu. Without one, the row could not be built, so the
  // ASSERT stops the test at that point.
  for (QAction* top : frame.menuBar()->actions()) {
    QMenu* menu = top->menu();
    ASSERT_NE(menu, nullptr);
    // A top-level row takes its name from the QMenu's objectName but its caption and enabled state
    // from the QAction in the bar.
    seen.push_back({menu->objectName().toStdString(), top->text().toStdString(), top->isEnabled()});
    for (QAction* item : menu->actions()) {
      // Separators have no useful text, so they are recorded as "-" with their object name. This
      // makes their position in the menu part of the comparison.
      seen.push_back({item->objectName().toStdString(),
                      item->isSeparator() ? "-" : item->text().toStdString(), item->isEnabled()});
    }
  }
  // Rows marked false must start disabled. The fixture's Pick enables such items before triggering
  // them.
  const std::vector<Row> expected = {
      {"mnuFile", "&File", true},
      {"mnuFileLoad", "&Load settings...", true},
      {"mnuFileSave", "&Save settings...", true},
      {"sep1", "-", true},
      {"mnuFileAbout", "&About...", true},
      {"sep2", "-", true},
      {"mnuFileExit", "E&xit", true},
      {"mnuSetup", "&Setup", true},
      {"mnuSetupControl", "&Control Algorithm...", true},
      {"mnuSensorCalibration", "&Setup Sensor Calibration...", false},
      {"mnuSetupUnits", "&User Units...", false},
      {"sep3", "-", true},
      {"mnuSetupComm", "C&ommunications...", true},
      {"mnuCmd", "&Command", true},
      {"mnuCmdTrajectory", "&Trajectory 1...", true},
      {"mnuCmdTrajectory2", "Tra&jectory 2...", true},
      {"mnuCmdDisturbance", "&Disturbance...", false},
      {"mnuCmdExecute", "E&xecute...", true},
      {"mnuCommandSep", "-", true},
      {"mnuCmdRotor", "&Initialize Rotor Speed", true},
      {"mneData", "&Data", true},
      {"mnuDataSetupAq", "Setup Data Aquisition...", true},
      {"mnuDataUpload", "&Upload Data", false},
      {"sep4", "-", true},
      {"mnuDataExport", "E&xport Raw Data...", false},
      {"mnuPlot", "&Plotting", true},
      {"mnuPlotSetup", "&Setup Plot...", true},
      {"mnuPlotPlot", "Plot Data", false},
      {"sep5", "-", true},
      {"mnuPlotAxis", "&Axis Scaling...", true},
      {"mnuPlotPrint", "&Print Plot...", true},
      {"sep6", "-", true},
      {"mnuPlotLoad", "&Load Plot Data...", true},
      {"mnuPlotSave", "&Save Plot Data...", true},
      {"sep7", "-", true},
      {"mnuPlotRTPlot", "&Real Time Plot...", true},
      {"sep8", "-", true},
      {"mnuPlotClose", "&Close Window", true},
      {"mnuUtility", "&Utility", true},
      {"mnuUtilConfig", "&Configure Auxilary DACs...", true},
      {"sep10", "-", true},
      {"mnuUtilJog", "&Jog Position", false},
      {"mnuUtilZero", "&Zero Position", true},
      {"sep11", "-", true},
      {"mnuUtilReset", "&Reset Controller", true},
      {"mnuUtilRephase", "Rephase &Motor", false},
      {"mnuUtilDownload", "&Download Controller Personality File...", true},
  };
  EXPECT_EQ(seen, expected);
  // The expected title ends with a trailing space.
  EXPECT_EQ(frame.windowTitle().toStdString(), "QEL (DX-24) Labrunner ");
}

// The frame with its items wired to a program whose card is a stand-in;
// file dialogs are answered from `chosen` and recorded, dialogs recorded
// and closed.
class FrameMenusTest : public ::testing::Test {
 protected:
  // Wires the program and link to each other before the menus are built. Every service is pointed
  // at the fixture, so no real file dialog, modal dialog or application exit happens during a
  // test.
  FrameMenusTest() {
    link.set_program(&program);
    FrameServices services;
    // Records each file dialog request and answers it with whatever the test last stored in
    // chosen.
    services.choose_file = [this](const FileDialogSpec& spec) {
      asked.push_back(spec);
      return chosen;
    };
    services.show_dialog = [this](QDialog* dialog) {
      // Records the dialog's object name and deletes it at once, so no dialog is left open or run
      // modally.
      shown.push_back(dialog->objectName().toStdString());
      delete dialog;
    };
    // Quit does nothing here, so an item that asks to quit cannot end the test process.
    services.quit = [] {};
    menus = std::make_unique<FrameMenus>(frame, program, state, vocto, link, std::move(services));
  }

  // Looks an item up by its object name and fires it. The ASSERT reports which name was missing
  // from the frame.
  void Pick(const char* item) {
    QAction* action = frame.Item(item);
    ASSERT_NE(action, nullptr) << item;
    // QAction::trigger does nothing on a disabled action, so the item is enabled first. Otherwise
    // items that start disabled could not be tested.
    action->setEnabled(true);  // Export waits for uploaded data
    action->trigger();
  }

  // Members are built in declaration order. This comma expression therefore makes the test
  // application exist before the widgets declared below it, such as the status window and frame.
  bool application_ = (zimo::ui::testing::TestApplication(), true);  // before any widget
  zimo::testing::TempHome home;
  platform::MessageRecorder boxes;
  // For the fixture's lifetime, message boxes go to boxes, where tests read their text and caption
  // instead of showing them.
  platform::ScopedMessageService scoped_boxes{boxes};
  std::shared_ptr<testing::FakeVoctoControl> control =
      std::make_shared<testing::FakeVoctoControl>();
  VoctoClass vocto{control};
  StatusWindow state;
  // The link takes vocto and state, and program takes link and shell, so these members must stay
  // declared in this order. The constructor then gives the link its program.
  ControllerLink link{vocto, state};
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
  MainMdiForm frame;
  std::unique_ptr<FrameMenus> menus;
  std::string chosen;
  std::vector<FileDialogSpec> asked;
  std::vector<std::string> shown;
};

TEST_F(FrameMenusTest, EachFileDialogHasItsTitleFlagsAndFilter) {
  struct Row {
    const char* item;
    FileDialogSpec::Kind kind;
    const char* title;
    int flags;
    const char* ext;
    const char* filter;
  };
  // For each item, the table gives the dialog kind, title, flags, default extension and filter it
  // must request. The filter alternates description and pattern, separated by '|'.
  const Row rows[] = {
      {"mnuFileLoad", FileDialogSpec::kOpen, "Load Configuration File", 12, "*.cfg",
       "Configuration Files (*.cfg)|*.cfg|All files (*.*)|*.*"},
      {"mnuFileSave", FileDialogSpec::kSave, "Save Configuration File", 14, "*.cfg",
       "Configuration Files (*.cfg)|*.cfg|All files (*.*)|*.*"},
      {"mnuDataExport", FileDialogSpec::kSave, "Export Data", 14, "*.txt",
       "Text Files (*.txt)|*.txt|All files (*.*)|*.*"},
      {"mnuPlotLoad", FileDialogSpec::kOpen, "Load Plot File", 12, "*.plt",
       "Plot Files (*.plt)|*.plt|All files (*.*)|*.*"},
      {"mnuUtilDownload", FileDialogSpec::kOpen, "Download Personality File", 12, "*.zko",
       "Personality Files (*.zko)|*.zko|All files (*.*)|*.*"},
  };
  // A copy of the configuration taken before any item is picked. It lets the test show afterwards
  // that the file name did not change.
  const ExperimentConfiguration before = program.Config;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    asked.clear();
    Pick(row.item);
    // Exactly one dialog per item. A second request, or none, fails that row, and SCOPED_TRACE
    // names the item.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, row.kind);
    EXPECT_EQ(asked[0].title, row.title);
    EXPECT_EQ(asked[0].flags, row.flags);
    EXPECT_EQ(asked[0].default_ext, row.ext);
    EXPECT_EQ(asked[0].filter, row.filter);
  }
  // Every dialog was cancelled: nothing was loaded, saved, shown or sent.
  EXPECT_EQ(program.Config.Filename, before.Filename);
  EXPECT_TRUE(shown.empty());
  EXPECT_TRUE(control->log.empty());
  EXPECT_TRUE(boxes.boxes().empty());
  // An empty temporary home proves that no item wrote a file.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

// While the frame's program looks for the card the hourglass shows; after,
// the arrow is back.
TEST_F(FrameMenusTest, LookingForTheCardShowsTheHourglass) {
  bool hourglass = false;
  // The hook runs as each command reaches the fake controller. It samples the override cursor only
  // when "?" is sent, which is while the program looks for the card.
  control->on_command = [&](const std::string& command) {
    const QCursor* cursor = QApplication::overrideCursor();
    if (command == "?") hourglass = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
  };
  // A canned reply to "?" lets ConnectController succeed, which is asserted next.
  control->replies["?"] = "123456789012";
  EXPECT_TRUE(link.ConnectController());
  EXPECT_TRUE(hourglass);
  // No override cursor once connecting returns, so the wait cursor was restored.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // The hook captures the local hourglass by reference, so it is cleared before that local goes
  // out of scope.
  control->on_command = nullptr;
}

// Save Settings through the frame: the name chosen in the dialog is the
// file written, even beside a file whose name differs only in letter case;
// a save that fails says so and the caption keeps the last file saved.
TEST_F(FrameMenusTest, SaveSettingsWritesTheChosenNameOrSaysWhyNot) {
  namespace fs = std::filesystem;
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A lowercase exp.cfg already exists with GatherPeriod=7. The save then targets Exp.cfg, whose
  // name differs only in letter case.
  std::ofstream(home.path() / "exp.cfg", std::ios::binary) << "[General]\r\nGatherPeriod=7\r\n";
  SetDefaultConfiguration(program);
  program.Config.GatherPeriod = 3;
  const std::string chosen_name = (home.path() / "Exp.cfg").string();
  chosen = chosen_name;
  Pick("mnuFileSave");
  EXPECT_TRUE(boxes.boxes().empty());
  // The older file must keep its exact bytes, while the chosen name holds the new GatherPeriod=3
  // line.
  EXPECT_EQ(read(home.path() / "exp.cfg"), "[General]\r\nGatherPeriod=7\r\n");
  EXPECT_NE(read(home.path() / "Exp.cfg").find("\r\nGatherPeriod=3\r\n"), std::string::npos);
  ASSERT_FALSE(shell.frame_captions.empty());
  // After a successful save, the frame's caption is the program title, then "- ", then the full
  // chosen path.
  EXPECT_EQ(shell.frame_captions.back(), program.ProgramTitle + "- " + chosen_name);

  // Counts the captions so far. The failed save below must add none.
  const size_t captions = shell.frame_captions.size();
  // A target inside a folder that does not exist, so the save cannot succeed.
  const std::string nowhere = (home.path() / "no folder" / "x.cfg").string();
  chosen = nowhere;
  Pick("mnuFileSave");
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text,
            "The settings were not saved to \"" + nowhere + "\": its folder does not exist.");
  EXPECT_EQ(shell.frame_captions.size(), captions);
  // Config.Filename still names the file from the last successful save, not the failed target.
  EXPECT_EQ(program.Config.Filename, chosen_name);
  // The save must not create the missing folder.
  EXPECT_FALSE(fs::exists(home.path() / "no folder"));
}

// Load Plot Data through the frame: files the reader refuses leave the
// unsaved uploaded data, their header and the settings as they were; a file
// of the helper library's writer, and the sample files it reads, load.
TEST_F(FrameMenusTest, LoadPlotDataKeepsTheDataWhenTheFileIsBad) {
  namespace fs = std::filesystem;
  // Writes a plot file with the helper library's writer, save_plot_file2, and returns its path.
  // Array 0 holds 0.5 times the sample index, so sample 199 of a 200-sample file is 99.5, which is
  // checked after the good load.
  auto write_plot = [&](const std::string& name, int32_t count) {
    std::vector<std::vector<double>> arrays(13, std::vector<double>(count));
    for (int32_t i = 0; i < count; ++i) arrays[0][i] = 0.5 * i;
    PlotRecord record{};
    record.sample_count = count;
    record.sample_period = 0.002652;  // three servo periods
    record.gather_period = 9;
    record.channel_mask = 0x403;
    record.left_signals = 0x1;
    record.right_signals = 0x400;
    auto a = [&](int i) { return arrays[i].data(); };
    const std::string path = (home.path() / name).string();
    // The writer returns 1 when the file was written.
    EXPECT_EQ(save_plot_file2(path.c_str(), &record, a(0), a(1), a(2), a(3), a(4), a(5), a(6),
                              a(7), a(8), a(9), a(10), a(5), a(12), 1),
              1);
    return path;
  };
  const std::string good = write_plot("good.plt", 200);
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The good file should be a 233-byte part followed by three arrays of 200 eight-byte values: 233
  // + 4800 = 5033 bytes.
  ASSERT_EQ(bytes.size(), 233u + 3 * 200 * 8);
  // The truncated file keeps those 233 bytes but only 1000 of the 4800 data bytes.
  std::ofstream(home.path() / "truncated.plt", std::ios::binary) << bytes.substr(0, 233 + 1000);
  // A file of 5000 identical bytes.
  std::ofstream(home.path() / "garbage.plt", std::ios::binary) << std::string(5000, '\x5a');
  // A file from the same writer with 40000 samples, which the reader is expected to refuse.
  const std::string big = write_plot("big.plt", 40000);
  const fs::path samples = LABHELPER_TEST_DATA;

  // Unsaved uploaded data of three samples.
  program.Data.SampleCount = 3;
  program.Data.Arrays[0][2] = 42;
  program.Data.Ts = 0.001768;
  program.Config.Ts = 0.001768;
  program.Config.GatherPeriod = 7;
  program.Config.WhatToGather = 0x3;
  program.Config.WhatToPlotLeft = 0x2;
  // Four files the reader refuses: truncated, garbage, the 40000-sample file and one of the helper
  // library's samples. Each must give exactly one "Bad or incompatible plot file." box with the
  // caption "Error".
  for (const std::string& file :
       {(home.path() / "truncated.plt").string(), (home.path() / "garbage.plt").string(), big,
        (samples / "v40_mask0703.plt").string()}) {
    SCOPED_TRACE(file);
    // Cleared each pass, so the size check counts only this file's box.
    boxes.Clear();
    chosen = file;
    Pick("mnuPlotLoad");
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Bad or incompatible plot file.");
    EXPECT_EQ(boxes.boxes()[0].caption, "Error");
    EXPECT_EQ(program.Data.SampleCount, 3);
    EXPECT_EQ(program.Data.Arrays[0][2], 42);
    EXPECT_EQ(program.Data.Ts, 0.001768);
    EXPECT_EQ(program.Config.Ts, 0.001768);
    EXPECT_EQ(program.Config.GatherPeriod, 7);
    EXPECT_EQ(program.Config.WhatToGather, 0x3);
    EXPECT_EQ(program.Config.WhatToPlotLeft, 0x2);
  }

  boxes.Clear();
  chosen = good;
  Pick("mnuPlotLoad");
  EXPECT_TRUE(boxes.boxes().empty());
  // After the good load, plot_file_mode is expected to be 1.
  EXPECT_EQ(menus->plot_file_mode(), 1);
  EXPECT_EQ(program.Data.SampleCount, 200);
  EXPECT_EQ(program.Data.Arrays[0][199], 99.5);
  EXPECT_EQ(program.Config.Ts, 0.002652);
  // Ts and the plot masks come straight from the record written above. GatherPeriod is worked out
  // from the stored gather_period and sample_period.
  EXPECT_EQ(program.Config.GatherPeriod, 3);  // 9 cycles / (0.002652 / 0.000884)
  EXPECT_EQ(program.Config.WhatToGather, 0x403);
  EXPECT_EQ(program.Config.WhatToPlotLeft, 0x1);
  EXPECT_EQ(program.Config.WhatToPlotRight, 0x400);

  // The helper library's sample files of the versions this reader takes.
  chosen = (samples / "v41_mask0d05.plt").string();
  Pick("mnuPlotLoad");
  EXPECT_EQ(program.Data.SampleCount, 100);
  EXPECT_EQ(program.Config.WhatToGather, 0x0D05);
  EXPECT_EQ(program.Config.GatherPeriod, 10);  // 10 cycles at one servo period
  chosen = (samples / "v30_mask0003.plt").string();
  Pick("mnuPlotLoad");
  EXPECT_EQ(program.Data.SampleCount, 5);
  // In the five-sample file, sample 4 of array 1 reads 10.0.
  EXPECT_EQ(program.Data.Arrays[1][4], 10.0);
  EXPECT_EQ(program.Config.WhatToGather, 0x03);
  EXPECT_TRUE(boxes.boxes().empty());
}

// The splash screen shows the picture the screen's depth allows, sized to
// it, and hands over once.
TEST(FrameTest, SplashPictureFollowsTheScreenDepth) {
  zimo::ui::testing::TestApplication();
  struct Row {
    int depth;
    bool shaded;
  };
  // Depths 4 and 7 show Image16, and depths 8 and 24 show Image256. So the split lies between 7
  // and 8.
  for (const Row& row : {Row{4, false}, Row{7, false}, Row{8, true}, Row{24, true}}) {
    SCOPED_TRACE(row.depth);
    SplashForm splash(row.depth);
    int handovers = 0;
    splash.on_handover = [&] { ++handovers; };
    splash.show();
    // The picture chosen must be visible, placed at the origin, the same size as the splash and
    // holding a pixmap. The other picture stays hidden.
    QLabel* shown = row.shaded ? splash.image256() : splash.image16();
    QLabel* hidden = row.shaded ? splash.image16() : splash.image256();
    EXPECT_EQ(shown->objectName().toStdString(), row.shaded ? "Image256" : "Image16");
    EXPECT_TRUE(shown->isVisible());
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(shown->pos(), QPoint(0, 0));
    EXPECT_EQ(splash.size(), shown->size());
    EXPECT_FALSE(shown->pixmap().isNull());
    // Two ticks still give exactly one handover, and the splash is hidden afterwards.
    splash.Tick();
    splash.Tick();
    EXPECT_EQ(handovers, 1);
    EXPECT_FALSE(splash.isVisible());
  }
}

TEST(FrameTest, AboutBox) {
  zimo::ui::testing::TestApplication();
  AboutForm about;
  EXPECT_EQ(about.windowTitle().toStdString(), "About QEL Labrunner");
  // Shows checks that the form displays the given text.
  EXPECT_TRUE(zimo::ui::testing::Shows(&about, "Version 5.5 (32 bit)"));
  EXPECT_TRUE(zimo::ui::testing::Shows(&about, "Build:021808"));
  auto* picture = about.findChild<QLabel*>("Image1");
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->pixmap().isNull());
}

TEST(FrameTest, StatusWindowDrawsItsState) {
  zimo::ui::testing::TestApplication();
  StatusWindow state;
  // The rows are laid out on the state before the form is built from it.
  state.LayOutRows();
  StatusForm form(state);
  form.show();
  // Texts of a state that no controller has filled in yet.
  EXPECT_TRUE(zimo::ui::testing::Shows(&form, " Apparatus: ???"));
  EXPECT_TRUE(zimo::ui::testing::Shows(&form, "0.0000 volts"));
  EXPECT_TRUE(zimo::ui::testing::Shows(&form, "OPEN"));
  EXPECT_TRUE(zimo::ui::testing::Shows(&form, " Command 2 Pos:"));
  auto* brake = form.findChild<QPushButton*>("BrakeButton2");
  ASSERT_NE(brake, nullptr);
  EXPECT_TRUE(brake->isVisible());
  // Only brake button 2 is visible in this layout.
  EXPECT_FALSE(form.findChild<QPushButton*>("BrakeButton0")->isVisible());
  int clicked = -1;
  // on_brake receives the index of the button that was clicked, here 2.
  form.on_brake = [&](int i) { clicked = i; };
  brake->click();
  EXPECT_EQ(clicked, 2);

  // Changing the layout alters only the state. The form shows the change only after Refresh, which
  // here hides brake button 2 and position panel 2.
  state.LayOutMagneticLevitation();
  form.Refresh();
  EXPECT_TRUE(zimo::ui::testing::Shows(&form, " Sensor 1 Pos:"));
  EXPECT_FALSE(brake->isVisible());
  EXPECT_FALSE(form.findChild<QLabel*>("PosPanel2")->isVisible());
}

// A press on the status window or its KILL button sends it behind the
// frame's other windows; a click on the clock hides it for good, while its
// text is still kept.
TEST(FrameTest, StatusWindowGoesBehindAndItsClockHides) {
  zimo::ui::testing::TestApplication();
  StatusWindow state;
  state.LayOutRows();
  MainMdiForm frame;
  // addSubWindow gives the MDI area ownership of the form and the label, so neither is deleted
  // here.
  auto* form = new StatusForm(state);
  QMdiSubWindow* status = frame.area()->addSubWindow(form);
  auto* plot = new QLabel(QStringLiteral("plot"));
  QMdiSubWindow* other = frame.area()->addSubWindow(plot);
  frame.show();
  status->show();
  other->show();
  // QMdiArea::StackingOrder lists windows from bottom to top, so back() is the window in front.
  auto front = [&] { return frame.area()->subWindowList(QMdiArea::StackingOrder).back(); };
  for (QWidget* target : {static_cast<QWidget*>(form),
                          static_cast<QWidget*>(form->findChild<QPushButton*>("KillButton"))}) {
    SCOPED_TRACE(target->objectName().toStdString());
    // The status window is raised before each target is pressed, so each pass starts with it in
    // front.
    status->raise();
    ASSERT_EQ(front(), status);
    // A press and release on the window body or on KillButton must put the other window in front
    // and the status window at the very bottom.
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(front(), other);
    EXPECT_EQ(frame.area()->subWindowList(QMdiArea::StackingOrder).front(), status);
  }
  auto* clock = form->findChild<QLabel*>("ClockLabel");
  ASSERT_NE(clock, nullptr);
  ASSERT_TRUE(clock->isVisible());
  // One click on the clock hides it.
  QTest::mouseClick(clock, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_FALSE(clock->isVisible());
  // Later state text still reaches the label through Refresh, but the label stays hidden.
  state.ClockLabel.text = "123.4560";
  form->Refresh();
  EXPECT_FALSE(clock->isVisible());
  EXPECT_EQ(clock->text().toStdString(), "123.4560");
}

// Pictures of the frame for a look (saved to the gallery folder; the test
// checks that each was written).
TEST(FrameTest, Pictures) {
  zimo::ui::testing::TestApplication();
  struct Shot {
    const char* file;
    bool online;
    bool levitation;
  };
  for (const Shot& shot : {Shot{"kabrun32-online.png", true, false},
                           Shot{"kabrun32-demo.png", false, false},
                           Shot{"kabrun32-apparatus11.png", true, true}}) {
    // Each picture gets its own state and frame, so an online picture's texts never carry over
    // into the next picture.
    StatusWindow state;
    state.LayOutRows();
    if (shot.online) {
      state.ApparatusPanel.text = " Apparatus:  Model R-20";
      state.CmdPosLabel.text = "100 counts";
      state.DACLabel.text = "0.500 volts";
      state.LoopStsLabel = {"CLOSED", 0, true, 1};
      state.BrakeButton[2] = {"Axis 2 V-Brake ON", 0xC0, true, 1};
    }
    // The levitation layout is applied after the online texts are filled in, since both go into
    // the same state.
    if (shot.levitation) state.LayOutMagneticLevitation();
    MainMdiForm frame;
    auto* form = new StatusForm(state);
    frame.area()->addSubWindow(form)->showMaximized();
    frame.show();
    // Handles pending events so the frame and its maximized window are laid out before the picture
    // is taken.
    QApplication::processEvents();
    const auto file = zimo::ui::testing::GalleryDir() / shot.file;
    // SavePicture returns whether the file was written. On failure, the path is added to the
    // message.
    EXPECT_TRUE(zimo::ui::testing::SavePicture(&frame, file)) << file;
  }
  AboutForm about;
  about.show();
  EXPECT_TRUE(zimo::ui::testing::SavePicture(&about, zimo::ui::testing::GalleryDir() / "kabrun32-about.png"));
}

}  // namespace
}  // namespace frame_test
}  // namespace zimo::labprog
