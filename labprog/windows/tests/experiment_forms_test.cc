// The experiment windows as a student uses them: the gathering dialog's
// lists and buttons, what its OK stores and what it disables in the frame.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include "gather_form.h"
#include "lab_windows.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "ui_test_support.h"

namespace zimo::labprog {
namespace {

using Texts = std::vector<std::string>;

class ExperimentFormsTest : public ::testing::Test {
 protected:
  ExperimentFormsTest() {
    ui::testing::TestApplication();
    link_.OnlineFlag = -1;
    platform::SetMessageService(&boxes_);
  }
  ~ExperimentFormsTest() override { platform::SetMessageService(nullptr); }

  template <typename T>
  static T* Child(QWidget& dialog, const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  static Texts Entries(QWidget& dialog, const char* list_name) {
    Texts texts;
    if (auto* list = Child<QListWidget>(dialog, list_name)) {
      for (int i = 0; i < list->count(); ++i) texts.push_back(list->item(i)->text().toStdString());
    }
    return texts;
  }
  static void Pick(QWidget& dialog, const char* list_name, const char* entry) {
    auto* list = Child<QListWidget>(dialog, list_name);
    const auto found = list->findItems(QString::fromLatin1(entry), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << entry;
    list->setCurrentItem(found[0]);
  }
  static void Press(QWidget& dialog, const char* name) {
    if (auto* button = Child<QPushButton>(dialog, name)) button->click();
  }

  testing::RecordingCommandPath link_;
  testing::RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  platform::MessageRecorder boxes_;
};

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
  EXPECT_EQ(windows_.beeps, 1);
  Pick(dialog, "ChoiceListBox", "Variable Q12");
  Press(dialog, "AddButton");
  EXPECT_EQ(Entries(dialog, "SelectedListBox"),
            (Texts{"Commanded Position 1", "Variable Q12", "Control Effort 2"}));
  Pick(dialog, "SelectedListBox", "Commanded Position 1");
  auto* selected = Child<QListWidget>(dialog, "SelectedListBox");
  Q_EMIT selected->itemDoubleClicked(selected->currentItem());
  EXPECT_EQ(Entries(dialog, "SelectedListBox"), (Texts{"Variable Q12", "Control Effort 2"}));
  EXPECT_EQ(selected->item(1)->data(Qt::UserRole).toInt(), 0x800);

  ui::testing::SavePicture(&dialog, ui::testing::GalleryDir() / "kabrun32-gathering.png");
  Child<QLineEdit>(dialog, "I19Text")->setText(QStringLiteral("2.5"));
  Press(dialog, "OKButton");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(program_.Config.WhatToGather, 0x840);
  EXPECT_EQ(program_.Config.GatherPeriod, 2);
  EXPECT_EQ(program_.Data.SampleCount, 0);
  EXPECT_FALSE(frame.Item("mnuDataUpload")->isEnabled());
  EXPECT_FALSE(frame.Item("mnuDataExport")->isEnabled());
}

TEST_F(ExperimentFormsTest, GatherDialogCancelAndRefusedPeriodKeepTheRecord) {
  MainMdiForm frame;
  frame.Item("mnuDataUpload")->setEnabled(true);
  program_.ApparatusTag = "11";
  program_.Config.WhatToGather = 0x1;
  program_.Config.GatherPeriod = 4;
  {
    What2GatForm dialog(program_, &frame);
    dialog.show();
    EXPECT_EQ(Entries(dialog, "ChoiceListBox").size(), 9u);  // ten names for this plant
    EXPECT_EQ(Entries(dialog, "ChoiceListBox")[0], "Sensor 1 Position");
    Pick(dialog, "ChoiceListBox", "Sensor 1 Position");
    Press(dialog, "AddButton");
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

}  // namespace
}  // namespace zimo::labprog
