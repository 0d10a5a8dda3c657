// The experiment windows as a student uses them: the gathering dialog's
// lists and buttons, what its OK stores and what it disables in the frame.
#include <gtest/gtest.h>

#include <QAction>
#include <algorithm>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <cstdio>
#include <fstream>
#include <functional>

#include <QCheckBox>
#include <QRadioButton>
#include <QTimer>

#include "batch_execute_form.h"
#include "execute_form.h"
#include "experiment_items.h"
#include "gather_form.h"
#include "platform/clock.h"
#include "trajectory_forms.h"
#include "upload_form.h"
#include "lab_windows.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "run_fixture.h"
#include "temp_home.h"
#include "ui/qt_message_service.h"
#include "ui_test_support.h"

namespace zimo::labprog {
namespace experiment_forms_test {
namespace {

using Texts = std::vector<std::string>;

// A card's listing, with a hook run before a chosen reply line is read.
class ListingPath : public testing::RecordingCommandPath {
 public:
  // Counts every line read through this path, the hooked one included. The tests that cancel an
  // upload reset it to zero before each run.
  int reads = 0;
  // The zero-based read before which the hook fires. At -1 it never fires, because the
  // post-incremented count starts at 0 and only grows.
  int hook_at = -1;
  std::function<void()> hook;
  // The count is compared before it is incremented, so the hook runs before read number hook_at
  // (zero-based) and the line is then read as usual. With hook_at 100, the hook sees 100 lines
  // already read, and reads is 101 while it runs.
  int16_t ReadControllerLine(std::string& line) override {
    if (reads++ == hook_at && hook) hook();
    return RecordingCommandPath::ReadControllerLine(line);
  }
};

// Renders the low 48 bits of value as twelve upper-case hex digits with leading zeros, the width
// of one listed word. For k = 199, k * 32 = 6368 becomes "0000000018E0". A negative value wraps
// within 48 bits, so -1 gives "FFFFFFFFFFFF".
std::string Word48(int64_t value) {
  // Sixteen bytes hold the twelve digits and the terminator. The mask keeps the output from ever
  // growing past twelve digits.
  char text[16];
  std::snprintf(text, sizeof text, "%012llX",
                static_cast<unsigned long long>(value) & 0xFFFFFFFFFFFFull);
  return text;
}

// Lets events run until `done` holds; a generous deadline fails the test
// instead of hanging it.
bool RunUntil(const std::function<bool()>& done) {
  // The deadline runs on real time, not on the fake clock, so a stalled event loop still ends the
  // wait.
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 30000) return false;
    // Each pass handles pending events for at most 10 ms and then checks the condition again.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Opens the gathering, upload, trajectory and parameter dialogs against a recording controller
// that is marked online. Message boxes are captured by boxes_. The service is installed in the
// constructor body, after every member has been built, and cleared in the destructor before the
// members are destroyed. This keeps later code from reaching a recorder that no longer exists.
// program_ takes link_ and windows_ by reference, so those two are declared before it.
class ExperimentFormsTest : public ::testing::Test {
 protected:
  ExperimentFormsTest() {
    ui::testing::TestApplication();
    link_.OnlineFlag = -1;
    platform::SetMessageService(&boxes_);
  }
  ~ExperimentFormsTest() override { platform::SetMessageService(nullptr); }

  // Looks a child up by object name. A missing child records a failure with its name but still
  // returns null, so Entries and Press check the pointer before using it.
  template <typename T>
  static T* Child(QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Returns the list's texts in row order. The result is empty when the list is missing or has no
  // rows.
  static Texts Entries(QWidget& dialog, const char* list_name) {
    Texts texts;
    if (auto* list = Child<QListWidget>(dialog, list_name)) {
      for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    }
    return texts;
  }
  // Requires exactly one exact match and makes it the current item. The Add button and the
  // double-click handler act on the current item.
  static void Pick(QWidget& dialog, const char* list_name, const char* entry) {
    auto* list = Child<QListWidget>(dialog, list_name);
    const auto found = list->findItems(QString::fromLatin1(entry), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << entry;
    list->setCurrentItem(found[0]);
  }
  // A click emits its signals synchronously, so the dialog has already reacted when Press returns.
  static void Press(QWidget& dialog, const char* name) {
    if (auto* button = Child<QPushButton>(dialog, name)) button->click();
  }

  // Channels 0x1 and 0x400: 200 samples of two words; position k, effort
  // 838656 (one whole) in the last six digits.
  void ListTwoChannels() {
    // Bits 0x1 and 0x400 of the gather mask select the two channels. The replies give the card's
    // answers to the four setup queries, in the order the upload sends them.
    program_.Config.WhatToGather = 0x401;
    link_.replies = {{"rx$F20", "1000"}, {"ry$F20", "1400"}, {"i19", "2"}, {"i10", "3713707"}};
    for (int k = 0; k < 200; ++k) {
      link_.lines.push_back(Word48(k * 32LL));
      link_.lines.push_back("0000000CCC00");
    }
  }

  ListingPath link_;
  testing::RecordingShellWindows windows_;
  StatusWindow state_;
  LabProgram program_{link_, windows_};
  platform::MessageRecorder boxes_;
};

// The dialog starts from bits 0x801 (Commanded Position 1 and Control Effort 2). The test adds
// Variable Q12 and removes Commanded Position 1, so OK stores 0x801 - 0x1 + 0x40 = 0x840. OK also
// clears the stored samples and greys the frame's upload and export items.
TEST_F(ExperimentFormsTest, GatherDialogMovesChannelsAndOkDisablesUploadAndExport) {
  MainMdiForm frame;
  frame.Item("mnuDataUpload")->setEnabled(true);
  frame.Item("mnuDataExport")->setEnabled(true);
  program_.ApparatusTag = "1";
  program_.Config.WhatToGather = 0x801;
  program_.Config.GatherPeriod = 3;
  program_.Data.SampleCount = 200;

  What2GatForm dialog(program_, &frame);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Setup Data Aquisition");
  EXPECT_EQ(Entries(dialog, "SelectedListBox"), (Texts{"Commanded Position 1", "Control Effort 2"}));
  EXPECT_EQ(Entries(dialog, "ChoiceListBox").size(), 10u);
  EXPECT_EQ(Child<QLineEdit>(dialog, "I19Text")->text().toStdString(), "3");
  EXPECT_TRUE(ui::testing::Shows(&dialog, "Sample Period (servo cycles):"));

  // Add without a choice picked beeps; a picked one moves, by button or
  // double click.
  Press(dialog, "AddButton");
  // With no choice picked, Add does not change the list and beeps through the shell windows.
  EXPECT_EQ(windows_.beeps, 1);
  Pick(dialog, "ChoiceListBox", "Variable Q12");
  Press(dialog, "AddButton");
  // The added channel lands between the two already selected, so the list keeps an order set by
  // the dialog rather than the order of adding.
  EXPECT_EQ(Entries(dialog, "SelectedListBox"),
            (Texts{"Commanded Position 1", "Variable Q12", "Control Effort 2"}));
  Pick(dialog, "SelectedListBox", "Commanded Position 1");
  auto* selected = Child<QListWidget>(dialog, "SelectedListBox");
  Q_EMIT selected->itemDoubleClicked(selected->currentItem());
  EXPECT_EQ(Entries(dialog, "SelectedListBox"), (Texts{"Variable Q12", "Control Effort 2"}));
  // The remaining entry carries its gather bit in its UserRole data. OK builds the mask from these
  // bits.
  EXPECT_EQ(selected->item(1)->data(Qt::UserRole).toInt(), 0x800);

  ui::testing::SavePicture(&dialog, ui::testing::GalleryDir() / "kabrun32-gathering.png");
  // A fractional period is accepted and stored with its fraction dropped: "2.5" becomes 2.
  Child<QLineEdit>(dialog, "I19Text")->setText(QStringLiteral("2.5"));
  Press(dialog, "OKButton");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(program_.Config.WhatToGather, 0x840);
  EXPECT_EQ(program_.Config.GatherPeriod, 2);
  EXPECT_EQ(program_.Data.SampleCount, 0);
  EXPECT_FALSE(frame.Item("mnuDataUpload")->isEnabled());
  EXPECT_FALSE(frame.Item("mnuDataExport")->isEnabled());
}

// Both a refused OK and Cancel leave the configuration as it was, even though Add has already
// moved a channel in the dialog.
TEST_F(ExperimentFormsTest, GatherDialogCancelAndRefusedPeriodKeepTheRecord) {
  MainMdiForm frame;
  frame.Item("mnuDataUpload")->setEnabled(true);
  program_.ApparatusTag = "11";
  program_.Config.WhatToGather = 0x1;
  program_.Config.GatherPeriod = 4;
  {
    What2GatForm dialog(program_, &frame);
    dialog.show();
    // For apparatus "11" the choice list holds nine names.
    EXPECT_EQ(Entries(dialog, "ChoiceListBox").size(), 9u);  // ten names for this plant
    EXPECT_EQ(Entries(dialog, "ChoiceListBox")[0], "Sensor 1 Position");
    Pick(dialog, "ChoiceListBox", "Sensor 1 Position");
    Press(dialog, "AddButton");
    // 40000 is refused. The dialog shows a box and stays open instead of closing.
    Child<QLineEdit>(dialog, "I19Text")->setText(QStringLiteral("40000"));
    Press(dialog, "OKButton");
    EXPECT_TRUE(dialog.isVisible());  // refused: the dialog stays
    EXPECT_EQ(boxes_.count(), 1u);
    Press(dialog, "CancelButton");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
  }
  EXPECT_EQ(program_.Config.WhatToGather, 0x1);
  EXPECT_EQ(program_.Config.GatherPeriod, 4);
  EXPECT_TRUE(frame.Item("mnuDataUpload")->isEnabled());
}

// The upload runs by itself once shown. Halfway through the listing, the hook checks that the
// label counts the samples and that status polling is paused. Afterwards the window retitles
// itself, swaps Cancel for OK, and waits.
TEST_F(ExperimentFormsTest, UploadEndsWithUploadSuccessfulAndOk) {
  MainMdiForm frame;
  ListTwoChannels();
  UploadForm form(program_, state_, &frame);
  EXPECT_EQ(form.windowTitle().toStdString(), "Please Wait");
  EXPECT_TRUE(frame.Item("mnuDataUpload")->isEnabled());
  EXPECT_TRUE(frame.Item("mnuDataExport")->isEnabled());
  std::string label_while_running;
  bool poll_stopped = false;
  // Before read 100, exactly 50 of the 200 samples have been read.
  link_.hook_at = 100;
  link_.hook = [&] {
    label_while_running = Child<QLabel>(form, "UploadLabel")->text().toStdString();
    poll_stopped = !state_.PollEnabled;
  };
  form.show();
  // result_of_upload reads kOffline until the upload finishes, so the loop waits for any other
  // value.
  ASSERT_TRUE(RunUntil([&] { return form.result_of_upload() != Upload::Result::kOffline; }));
  EXPECT_EQ(form.result_of_upload(), Upload::Result::kDone);
  EXPECT_EQ(label_while_running, "Uploading 200 samples...");
  EXPECT_TRUE(poll_stopped);
  EXPECT_TRUE(state_.PollEnabled);
  EXPECT_EQ(form.windowTitle().toStdString(), "Upload Successful");
  EXPECT_EQ(Child<QLabel>(form, "UploadLabel")->text().toStdString(), " 200 samples uploaded.");
  EXPECT_FALSE(Child<QPushButton>(form, "CancelButton")->isVisible());
  EXPECT_TRUE(Child<QPushButton>(form, "OKButton")->isVisible());
  // The bar runs to 1000 when the transfer completes.
  EXPECT_EQ(Child<QProgressBar>(form, "UploadPanel")->value(), 1000);
  EXPECT_EQ(program_.Data.SampleCount, 200);
  // The position word for sample 199 is 199 * 32 = 6368, and the upload stores it as 199.
  EXPECT_EQ(program_.Data.Arrays[0][199], 199);
  EXPECT_EQ(program_.Data.Arrays[4][199], 1.0);
  // The card is queried for the two registers, the period and i10 before the listing. Each phase
  // is framed by ^X.
  EXPECT_EQ(link_.sent,
            (Texts{"^X", "rx$F20", "ry$F20", "i19", "i10", "^X", "list gat 0,400,1", "^X"}));
  ui::testing::SavePicture(&form, ui::testing::GalleryDir() / "kabrun32-upload.png");
  EXPECT_TRUE(form.isVisible());  // waits for OK
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Once the upload is done, Escape closes the window with Accepted.
  QApplication::sendEvent(&form, &escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// link_ is shared by both rounds, so its lines and read count are reset before the listing is
// queued again.
TEST_F(ExperimentFormsTest, UploadCancelOrCloseBoxMidwayDropsTheSamples) {
  for (bool close_box : {false, true}) {
    SCOPED_TRACE(close_box ? "close box" : "Cancel");
    MainMdiForm frame;
    link_.lines.clear();
    link_.reads = 0;
    ListTwoChannels();
    UploadForm form(program_, state_, &frame);
    // Cancel arrives while sample 50's position word is being read.
    link_.hook_at = 100;  // sample 50
    link_.hook = [&] {
      if (close_box) {
        form.close();
      } else {
        Child<QPushButton>(form, "CancelButton")->click();
      }
    };
    form.show();
    ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.result_of_upload(), Upload::Result::kCancelled);
    // 102 reads are 51 whole samples. The upload finishes the sample it was reading before it
    // stops, then drops every sample.
    EXPECT_EQ(link_.reads, 102);
    EXPECT_EQ(program_.Data.SampleCount, 0);
    EXPECT_TRUE(frame.Item("mnuDataUpload")->isEnabled());
    EXPECT_TRUE(state_.PollEnabled);
  }
}

// With both register replies equal and no listing queued, the upload reports that there is no data
// and closes. In a batch run, a finished upload closes with Accepted instead of waiting for OK.
TEST_F(ExperimentFormsTest, UploadClosesAtOnceWithoutDataAndInABatchRun) {
  MainMdiForm frame;
  program_.Config.WhatToGather = 0x401;
  link_.replies = {{"rx$F20", "1000"}, {"ry$F20", "1000"}};
  {
    UploadForm form(program_, state_, &frame);
    form.show();
    ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.result_of_upload(), Upload::Result::kNoData);
    EXPECT_EQ(boxes_.last()->text, "There is no data to upload!");
  }
  ListTwoChannels();
  // -1 marks the batch run as on. ListTwoChannels has just replaced the replies with ones that
  // make data available.
  program_.BatchModeFlag = -1;
  UploadForm form(program_, state_, &frame);
  form.show();
  ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }));
  EXPECT_EQ(form.result_of_upload(), Upload::Result::kDone);
  EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The trajectory 2 window opens on the stored shape (ramp, button 2) and its one-direction box.
// Enter opens the ramp dialog. Picking sinusoidal hides the box. Only OK stores the shape, and OK
// leaves both Unidirectional flags as they were.
TEST_F(ExperimentFormsTest, ShapeDialogOfTrajectoryTwoAndItsRampDialog) {
  MainMdiForm frame;
  program_.Config.UserUnits = "counts";
  program_.Config.UnitsScaleFactor = 1;
  program_.Config.Trajectory2Type = 2;
  program_.Config.Unidirectional2 = -1;
  program_.Config.Unidirectional = 0;
  link_.replies = {{"P11", "100000"}, {"P14", "5000"}};
  TrajConForm shapes(program_, 2, &frame);
  shapes.show();
  EXPECT_EQ(shapes.windowTitle().toStdString(), "Trajectory 2 Configuration");
  EXPECT_TRUE(Child<QRadioButton>(shapes, "SelectRButton2")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(shapes, "DirectCButton")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(shapes, "DirectCButton")->isVisible());

  // Enter opens the ramp dialog; its OK writes trajectory 2's ramp.
  bool opened = false;
  // The dialog is handed over before it runs its own loop. The zero-delay timer therefore runs the
  // checks inside that loop, and its context object drops the timer if the dialog is destroyed
  // first.
  shapes.on_parameter_form = [&](TrajectoryParameterForm& form) {
    opened = true;
    QTimer::singleShot(0, &form, [&] {
      // Focus events reach a widget only while its window is active. Activating the dialog makes
      // the setFocus calls below take effect at once.
      form.activateWindow();
      QApplication::setActiveWindow(&form);
      EXPECT_EQ(form.windowTitle().toStdString(), "Configure Ramp Tajectory");
      EXPECT_TRUE(ui::testing::Shows(&form, "Distance (counts):"));
      ui::testing::SavePicture(&form, ui::testing::GalleryDir() / "kabrun32-ramp.png");
      auto* dwell = Child<QLineEdit>(form, "DwellText");
      auto* reps = Child<QLineEdit>(form, "RepText");
      dwell->setFocus();
      link_.sent.clear();
      // Each pass from RepText back to DwellText queries P14 once, so two passes leave exactly two
      // queries.
      for (int i = 0; i < 2; ++i) {
        reps->setFocus();
        dwell->setFocus();
      }
      EXPECT_EQ(link_.sent, (Texts{"P14", "P14"}));
      auto* distance = Child<QLineEdit>(form, "DistText");
      distance->setText(QStringLiteral("2500"));
      // setText clears the modified flag, so it is set again to make the distance count as a user
      // edit.
      distance->setModified(true);
      Press(form, "OKButton");
    });
  };
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(&shapes, &enter);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(shapes.isVisible());
  // With UnitsScaleFactor 1, the 2500 typed in counts is stored unchanged.
  EXPECT_EQ(program_.Config.Trajectory2.Ramp.RampSize, 2500);
  EXPECT_TRUE(Child<QRadioButton>(shapes, "SelectRButton2")->isChecked());

  // Sinusoidal hides the box; Cancel leaves the shape as stored.
  Child<QRadioButton>(shapes, "SelectRButton5")->click();
  EXPECT_FALSE(Child<QCheckBox>(shapes, "DirectCButton")->isVisible());
  ui::testing::SavePicture(&shapes, ui::testing::GalleryDir() / "kabrun32-trajectory2.png");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape rejects, so the sinusoidal pick is not stored.
  QApplication::sendEvent(&shapes, &escape);
  EXPECT_EQ(shapes.result(), QDialog::Rejected);
  EXPECT_EQ(program_.Config.Trajectory2Type, 2);

  TrajConForm again(program_, 2, &frame);
  again.show();
  Child<QRadioButton>(again, "SelectRButton5")->click();
  Press(again, "OKButton");
  EXPECT_EQ(program_.Config.Trajectory2Type, 5);
  EXPECT_EQ(program_.Config.Unidirectional2, -1);
  EXPECT_EQ(program_.Config.Unidirectional, 0);
}

// Opens the parameter dialog of each of the eight shapes for trajectory 1 and saves a picture of
// it. Only the sweep dialog (shape 6) is also edited. Choosing a sweep mode and pressing OK clears
// the stored samples and greys Plot.
TEST_F(ExperimentFormsTest, EveryParameterDialogOpensAndTheSweepDisablesPlotData) {
  MainMdiForm frame;
  frame.Item("mnuPlotPlot")->setEnabled(true);
  program_.Config.UserUnits = "inches";
  program_.Config.UnitsScaleFactor = 1000;
  program_.Config.Trajectory1.SineSweep.SweepTime = 10;
  const char* names[kShapeCount] = {"impulse", "step", "ramp", "parabolic",
                                    "cubic", "sine", "sweep", "user"};
  for (int shape = 0; shape < kShapeCount; ++shape) {
    TrajectoryParameterForm form(program_, shape, 1, &frame);
    form.show();
    ui::testing::SavePicture(&form, ui::testing::GalleryDir() /
                                        (std::string("kabrun32-") + names[shape] + ".png"));
    if (shape != 6) continue;
    // 601 in the sweep time warns at the third key.
    auto* time = Child<QLineEdit>(form, "SweepTimeText");
    time->clear();
    for (const char* typed : {"6", "60"}) {
      time->setText(QString::fromLatin1(typed));
      EXPECT_EQ(boxes_.count(), 0u) << typed;
    }
    time->setText(QStringLiteral("601"));
    EXPECT_EQ(boxes_.count(), 1u);
    time->setText(QStringLiteral("60"));
    time->setModified(true);
    // Sweep button 1 is stored as sweep mode 2.
    Child<QRadioButton>(form, "SweepRButton1")->click();
    program_.Data.SampleCount = 10;
    Press(form, "OKButton");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(program_.Config.Trajectory1.SineSweep.SweepMode, 2);
    EXPECT_EQ(program_.Config.Trajectory1.SineSweep.SweepTime, 60);
    EXPECT_EQ(program_.Data.SampleCount, 0);
    EXPECT_FALSE(frame.Item("mnuPlotPlot")->isEnabled());
  }
  // A stored sweep time above 600 brings the range message up as the
  // dialog opens; 600 itself does not.
  for (const float stored : {600.0f, 900.0f}) {
    SCOPED_TRACE(stored);
    boxes_.Clear();
    program_.Config.Trajectory1.SineSweep.SweepTime = stored;
    TrajectoryParameterForm sweep(program_, 6, 1, &frame);
    if (stored > 600) {
      ASSERT_EQ(boxes_.count(), 1u);
      EXPECT_EQ(boxes_.last()->text, "This value must be between 0 and 600.");
      EXPECT_EQ(boxes_.last()->caption, "Invalid Number");
    } else {
      EXPECT_EQ(boxes_.count(), 0u);
    }
  }
  // choose_file replaces the file picker, so Browse fills in a path that does not exist. OK then
  // refuses it with a box and leaves the stored file name empty.
  TrajectoryParameterForm user(program_, 7, 1, &frame);
  user.choose_file = [] { return std::string("/no/such/file.trj"); };
  Press(user, "BrowseButton");
  EXPECT_EQ(Child<QLineEdit>(user, "FilenameText")->text().toStdString(), "/no/such/file.trj");
  boxes_.Clear();
  Press(user, "OKButton");
  EXPECT_EQ(boxes_.last()->text, "User Defined Trajectory file could not be found");
  EXPECT_EQ(program_.Config.UserTrajectoryFilename, "");
}

// The same lookup as Child, for the fixture below, which does not derive from the gathering one.
template <typename T>
T* Find(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

using RunPath = testing::CompletionFlagPath;

// Runs the execute windows against a path whose run completes on the poll numbered ends_at. The
// defaults describe a closed-loop step on trajectory 1 and a ramp on trajectory 2, gathering bits
// 0x803. The fake clock is installed through scoped_, which is declared after it. link_ is
// declared before program_, which holds it.
class ExecuteFormTest : public ::testing::Test {
 protected:
  ExecuteFormTest() {
    ui::testing::TestApplication();
    platform::SetMessageService(&boxes_);
    clock_.set_auto_advance(true);
    link_.OnlineFlag = -1;
    link_.ends_at = 4;
    auto& c = program_.Config;
    c.WhatToGather = 0x803;
    c.DoDataGathering = -1;
    c.TrajectoryType = 1;
    c.Trajectory1.Step.StepType = 2;
    c.Trajectory2Type = 2;
  }
  ~ExecuteFormTest() override { platform::SetMessageService(nullptr); }

  // Returns the last n sent commands, or all of them when fewer were sent. The min keeps the start
  // iterator from going before begin.
  Texts Tail(size_t n) const {
    return Texts(link_.sent.end() - static_cast<long>(std::min(n, link_.sent.size())),
                 link_.sent.end());
  }

  platform::FakeClock clock_;
  platform::ScopedClock scoped_{clock_};
  platform::MessageRecorder boxes_;
  RunPath link_;
  testing::RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  StatusWindow state_;
};

// The window starts from the stored execution order and shows both delays as stored, -5 included.
// Only the delay that belongs to the chosen order is enabled, and choosing another order swaps
// them.
TEST_F(ExecuteFormTest, OpensWithTheLastOrderAndDelays) {
  program_.ExecutionOrder = 4;
  program_.ExecuteDelay1 = 300;
  program_.ExecuteDelay2 = -5;
  Execute2Form form(program_, state_, nullptr);
  EXPECT_EQ(form.windowTitle().toStdString(), "Execute Trajectories");
  EXPECT_EQ(Find<QLabel>(form, "TrajLabel")->text().toStdString(),
            "Trj. 1: Closed Loop Step");
  EXPECT_EQ(Find<QLabel>(form, "Traj2Label")->text().toStdString(),
            "Trj. 2: Closed Loop Ramp");
  EXPECT_TRUE(Find<QRadioButton>(form, "TrajRButton3")->isChecked());
  auto* delay1 = Find<QLineEdit>(form, "Delay1Text");
  auto* delay2 = Find<QLineEdit>(form, "Delay2Text");
  EXPECT_EQ(delay1->text().toStdString(), "300");
  EXPECT_EQ(delay2->text().toStdString(), "-5");
  EXPECT_TRUE(delay1->isEnabled());
  EXPECT_FALSE(delay2->isEnabled());
  Find<QRadioButton>(form, "TrajRButton4")->click();
  EXPECT_FALSE(delay1->isEnabled());
  EXPECT_TRUE(delay2->isEnabled());
  EXPECT_TRUE(Find<QCheckBox>(form, "GatherCButton")->isChecked());

  // With nothing to gather, the gather box is unticked and cannot be ticked.
  program_.Config.WhatToGather = 0;
  program_.ExecutionOrder = 0;
  Execute2Form none(program_, state_, nullptr);
  auto* normal = Find<QCheckBox>(none, "GatherCButton");
  EXPECT_FALSE(normal->isChecked());
  EXPECT_FALSE(normal->isEnabled());
  EXPECT_TRUE(Find<QRadioButton>(none, "TrajRButton0")->isChecked());
}

// Clicking Run drives the whole run before click returns: it hides Run, calls on_poll at each of
// the four polls, uploads once, and hides the window. The last commands sent are the pair shown in
// Tail.
TEST_F(ExecuteFormTest, ARunPollsAnswersBetweenPollsAndUploads) {
  Execute2Form form(program_, state_, nullptr);
  int uploads = 0;
  form.upload = [&] { ++uploads; };
  bool run_hidden = false;
  form.on_poll = [&] {
    run_hidden = !Find<QPushButton>(form, "RunButton")->isVisible();
    if (link_.polls == 2) {
      ui::testing::SavePicture(&form, ui::testing::GalleryDir() / "kabrun32-execute.png");
    }
  };
  form.show();
  Find<QPushButton>(form, "RunButton")->click();
  EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kFinished);
  EXPECT_TRUE(run_hidden);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(link_.polls, 4);
  EXPECT_EQ(Tail(2), (Texts{"&2a&1a", "M126=0"}));
}

// A fresh program (DoDataGathering not yet set) that gathers something:
// the execute window's Normal Data Sampling is ticked all the same, so the
// run uploads and the setting is set; the batch's window starts unticked.
TEST_F(ExecuteFormTest, AFreshProgramThatGathersUploadsAfterItsRun) {
  // 0 is the unset value of DoDataGathering. The run stores -1 after it uploads.
  program_.Config.DoDataGathering = 0;
  Execute2Form form(program_, state_, nullptr);
  EXPECT_TRUE(Find<QCheckBox>(form, "GatherCButton")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(form, "GatherCButton")->isEnabled());
  int uploads = 0;
  form.upload = [&] { ++uploads; };
  form.show();
  Find<QPushButton>(form, "RunButton")->click();
  EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(program_.Config.DoDataGathering, -1);

  program_.Config.DoDataGathering = 0;
  // The batch window does not take the same default: its box starts unticked.
  ExecuteForm batch(program_, state_, nullptr, platform::Micros(0));
  EXPECT_FALSE(Find<QCheckBox>(batch, "GatherCButton")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(batch, "GatherCButton")->isEnabled());
}

// Cancel, Escape and the close box each stop the run at its second poll with the same nine-command
// stop sequence. Nothing is uploaded, and the window stays shown until the sequence has been sent.
TEST_F(ExecuteFormTest, CancelEscOrTheCloseBoxMidRunStopTheRun) {
  const Texts stop = {"&2A&1A", "ENDG", "M126=0", "M31=0", "M331=0",
                      "M330=I10", "M30=I10", "&2a&1a", "M126=0"};
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    link_.sent.clear();
    link_.polls = 0;
    // With ends_at 6 the run would still be going at poll 2, so only the cancel can end it there.
    link_.ends_at = 6;  // a run left alone would end and upload
    Execute2Form form(program_, state_, nullptr);
    int uploads = 0;
    form.upload = [&] { ++uploads; };
    form.on_poll = [&] {
      if (link_.polls != 2) return;
      if (way == 0) Find<QPushButton>(form, "CancelButton")->click();
      if (way == 1) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &escape);
      }
      if (way == 2) form.close();
      EXPECT_TRUE(form.isVisible());  // until the run has ended
    };
    form.show();
    Find<QPushButton>(form, "RunButton")->click();
    EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kCancelled);
    EXPECT_EQ(uploads, 0);
    EXPECT_EQ(link_.polls, 2);
    EXPECT_EQ(Tail(stop.size()), stop);
    EXPECT_FALSE(form.isVisible());
  }
}

// The frame's way of showing windows without blocking (as the drive shows
// them): the run's window goes when the run ends, its upload window stays
// with the frame and finishes; a second run in a row does the same; the
// trajectory window closed while its parameter dialog is open takes it along.
TEST_F(ExecuteFormTest, TheFramesModelessWindowsOutliveTheWindowsThatOpenedThem) {
  MainMdiForm frame;
  std::vector<QPointer<QDialog>> shown;
  WireExperimentItems(frame, program_, state_, [&](QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    shown.emplace_back(dialog);
    dialog->show();
  });
  frame.show();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    link_.polls = 0;
    shown.clear();
    frame.Item("mnuCmdExecute")->setEnabled(true);
    frame.Item("mnuCmdExecute")->trigger();
    ASSERT_EQ(shown.size(), 1u);
    QPointer<QDialog> execute = shown[0];
    Find<QPushButton>(*execute, "RunButton")->click();
    ASSERT_EQ(shown.size(), 2u);
    QPointer<QDialog> upload = shown[1];
    EXPECT_EQ(upload->objectName().toStdString(), "UploadForm");
    EXPECT_EQ(upload->parentWidget(), &frame);
    // Deletions from deleteLater are only carried out when DeferredDelete events are sent, so this
    // flush lets the null checks see the execute window gone. The upload window, parented to the
    // frame, remains.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(execute.isNull());
    ASSERT_FALSE(upload.isNull());
    // The wait ends when the upload window is gone, hidden, or finished.
    EXPECT_TRUE(RunUntil([&] { return upload.isNull() || !upload->isVisible() ||
                                      static_cast<UploadForm*>(upload.data())->result_of_upload() !=
                                          Upload::Result::kOffline; }));
    if (!upload.isNull()) upload->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  shown.clear();
  frame.Item("mnuCmdTrajectory")->setEnabled(true);
  frame.Item("mnuCmdTrajectory")->trigger();
  ASSERT_EQ(shown.size(), 1u);
  QPointer<QDialog> trajectory = shown[0];
  Find<QPushButton>(*trajectory, "SetupButton")->click();
  ASSERT_EQ(shown.size(), 2u);
  QPointer<QDialog> parameters = shown[1];
  // Rejecting the trajectory window deletes it, and its open parameter dialog is deleted with it.
  trajectory->reject();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(trajectory.isNull());
  EXPECT_TRUE(parameters.isNull());
}

// A missing point file ends Run with a box before anything is sent. The window and its Run button
// stay up for another try.
TEST_F(ExecuteFormTest, AMissingPointFileKeepsTheWindowOpen) {
  program_.Config.TrajectoryType = 7;
  program_.Config.UserTrajectoryFilename = "/no/such/points.trj";
  Execute2Form form(program_, state_, nullptr);
  form.show();
  Find<QPushButton>(form, "RunButton")->click();
  EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kPointFileMissing);
  EXPECT_EQ(boxes_.last()->text, "User Defined Trajectory file could not be found");
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(Find<QPushButton>(form, "RunButton")->isVisible());
  EXPECT_TRUE(link_.sent.empty());
}

// The levitation plant's sensors read raw counts until their calibration
// reaches the card: Run sends the one the settings hold before anything
// else, and without one refuses with a box, sending nothing.
TEST_F(ExecuteFormTest, TheLevitationPlantRunsCalibratedOrNotAtAll) {
  auto& c = program_.Config;
  c.ApparatusCode = 11;
  c.SensorMode = 0;
  {
    Execute2Form form(program_, state_, nullptr);
    form.show();
    Find<QPushButton>(form, "RunButton")->click();
    EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kNoSensorCalibration);
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.last()->text,
              "The magnetic levitation plant's sensors are not calibrated, so a run would read "
              "raw sensor counts. Set up the sensor calibration (Setup > Setup Sensor "
              "Calibration...) and run again.");
    EXPECT_TRUE(link_.sent.empty());
    EXPECT_EQ(link_.polls, 0);
  }
  c.SensorMode = 1;
  // Coefficients 1 to 4 of the lower set go to P750-P753 and those of the upper set to P754-P757,
  // written in their shortest form. For example LowerCoeff[2] = -1200.5 is sent as "P751=-1200.5"
  // and 41000 as "P750=41000". The block is framed by M906=1 and M777=1.
  const double lower[] = {41000, -1200.5, 2.25, 0};
  const double upper[] = {39000, -1100, 1.5, 3};
  for (int i = 0; i < 4; ++i) {
    c.LowerCoeff[i + 1] = lower[i];
    c.UpperCoeff[i + 1] = upper[i];
  }
  c.ThermalCompensation = 1;
  Execute2Form form(program_, state_, nullptr);
  form.show();
  Find<QPushButton>(form, "RunButton")->click();
  EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kFinished);
  ASSERT_GE(link_.sent.size(), 10u);
  EXPECT_EQ(Texts(link_.sent.begin(), link_.sent.begin() + 10),
            (Texts{"M906=1", "P750=41000", "P751=-1200.5", "P752=2.25", "P753=0", "P754=39000",
                   "P755=-1100", "P756=1.5", "P757=3", "M777=1"}));
  EXPECT_EQ(link_.polls, 4);
}

// A point file that holds no point (a binary file: its first value is no
// number) gives its trajectory nothing to run, so the run gathers nothing:
// the upload's box after the run says so and names the file, as the batch
// run's line does. A run whose file had points says only that there is no
// data.
TEST_F(ExecuteFormTest, AnUploadWithoutDataAfterAPointlessFileNamesTheFile) {
  zimo::testing::TempHome home;
  const std::string binary = (home.path() / "wave.trj").string();
  const std::string points = (home.path() / "points.trj").string();
  // The length is given explicitly because the literal holds NUL bytes, which would otherwise end
  // the string early.
  std::ofstream(binary, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10);
  std::ofstream(points, std::ios::binary) << "2\r\n10\r\n20\r\n";
  auto& c = program_.Config;
  c.TrajectoryType = 7;
  struct Case {
    std::string file;
    std::string box;
  };
  for (const Case& k :
       {Case{points, "There is no data to upload!"},
        Case{binary, "There is no data to upload!\r\nThe point file \"" + binary +
                         "\" holds no point to run."}}) {
    SCOPED_TRACE(k.file);
    c.UserTrajectoryFilename = k.file;
    link_.polls = 0;
    boxes_.Clear();
    Execute2Form form(program_, state_, nullptr);
    form.show();
    Find<QPushButton>(form, "RunButton")->click();
    EXPECT_EQ(form.outcome(), ExperimentRun::Outcome::kFinished);
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.last()->text, k.box);
    EXPECT_EQ(boxes_.last()->caption, "Error");

    // The same through the batch window's run.
    link_.polls = 0;
    boxes_.Clear();
    ExecuteForm batch(program_, state_, nullptr, platform::Micros(0));
    batch.show();
    Find<QPushButton>(batch, "RunButton")->click();
    EXPECT_EQ(batch.outcome(), BatchExecuteRun::Outcome::kFinished);
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.last()->text, k.box);
    EXPECT_EQ(boxes_.last()->caption, "Error");
  }
  // The box naming the file as the program shows it, for the gallery.
  const auto box = ui::MakeMessageBox(boxes_.last()->text, boxes_.last()->caption,
                                      boxes_.last()->flags);
  box->show();
  ui::testing::SavePicture(box.get(), ui::testing::GalleryDir() / "kabrun32-no-data.png");
}

// In batch mode the batch window runs on its own once shown. The run sends the trajectory block
// that follows "P1002=0 P7=0", uploads once after four polls, and ends with the pair in Tail. The
// impulse trajectory is labelled closed loop even though only its open-loop size is set.
TEST_F(ExecuteFormTest, TheBatchWindowClicksRunByItselfInBatchModeOnly) {
  auto& c = program_.Config;
  c.TrajectoryType = 0;  // the impulse dialog never opened: open loop
  c.Trajectory1.Impulse.ImpulseSizeOpen = 10;
  program_.BatchModeFlag = -1;
  ExecuteForm form(program_, state_, nullptr, platform::Micros(0));
  EXPECT_EQ(form.windowTitle().toStdString(), "Execute Trajectory");
  // The title follows the names' rule for an impulse (see labprog/NOTES.md).
  EXPECT_EQ(Find<QLabel>(form, "TrajLabel")->text().toStdString(), "Closed Loop Impulse");
  EXPECT_TRUE(Find<QCheckBox>(form, "GatherCButton")->isChecked());
  // Both disturbance boxes start disabled and unticked in this window.
  for (const char* name : {"DisturbanceCButton0", "DisturbanceCButton1"}) {
    EXPECT_FALSE(Find<QCheckBox>(form, name)->isEnabled()) << name;
    EXPECT_FALSE(Find<QCheckBox>(form, name)->isChecked()) << name;
  }
  int uploads = 0;
  form.upload = [&] { ++uploads; };
  form.show();
  ui::testing::SavePicture(&form, ui::testing::GalleryDir() / "kabrun32-batch-execute.png");
  ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }));
  EXPECT_EQ(form.outcome(), BatchExecuteRun::Outcome::kFinished);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(link_.polls, 4);
  const auto at = std::find(link_.sent.begin(), link_.sent.end(), "P1002=0 P7=0");
  ASSERT_NE(at, link_.sent.end());
  EXPECT_EQ(Texts(at + 1, at + 7),
            (Texts{"P72= 32767", "P75= 0", "P10= 0", "P8= 0", "&1#4->0", "B10R"}));
  EXPECT_EQ(Tail(2), (Texts{"&2Q&1", "M126=0"}));

  // Outside a batch run the timer stops and Run waits for a click.
  program_.BatchModeFlag = 0;
  link_.sent.clear();
  ExecuteForm idle(program_, state_, nullptr, platform::Micros(0));
  idle.show();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 300) QApplication::processEvents();
  EXPECT_FALSE(idle.outcome().has_value());
  EXPECT_TRUE(link_.sent.empty());
}

// Escape at poll 2 of a batch run sends the batch window's own nine-command cancel sequence, which
// differs from the execute window's. Nothing is uploaded, and the window stays until the sequence
// has gone out.
TEST_F(ExecuteFormTest, EscDuringTheBatchRunSendsTheCancelSequence) {
  program_.BatchModeFlag = -1;
  link_.ends_at = 6;  // a run left alone would end and upload
  ExecuteForm form(program_, state_, nullptr, platform::Micros(0));
  int uploads = 0;
  form.upload = [&] { ++uploads; };
  form.on_poll = [&] {
    if (link_.polls != 2) return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &escape);
    EXPECT_TRUE(form.isVisible());  // until the run has ended
  };
  form.show();
  ASSERT_TRUE(RunUntil([&] { return !form.isVisible(); }));
  EXPECT_EQ(form.outcome(), BatchExecuteRun::Outcome::kCancelled);
  EXPECT_EQ(uploads, 0);
  EXPECT_EQ(Tail(9), (Texts{"&2Q&1Q", "ENDG", "M100=0", "M101=1", "M126=0", "M31=0", "M30=i10",
                            "&2Q&1", "M126=0"}));
}

}  // namespace
}  // namespace experiment_forms_test
}  // namespace zimo::labprog
