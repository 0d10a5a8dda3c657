// The download progress dialog offscreen over a card on its pseudo-terminal:
// reports in the list, the percent, closing after a clean run, staying
// open after an error, Abort, and a refused start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "corvan/device_api.h"
#include "download/download_state.h"
#include "plcc_test_files.h"
#include "serial_card_fixture.h"
#include "view/download_progress_dialog.h"
#include "view_fixture.h"

namespace zimo::corvan::dialogs {
namespace download_progress_test {
namespace {

using namespace zimo::corvan::testing;

class ProgressDialogTest : public dialogs::testing::ViewTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first so the base fixture is ready before the card and server are made.
    ViewTest::SetUp();
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1);
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
    server_->table()->Devices[0].PlccEnabled = 0;
  }
  void TearDown() override {
    while (DownloadState::Instance().busy()) Pump();
    ShutdownZimoDevice(0, 1);
    CommLibraryApp::Instance().End();
    // The active flag is process-wide and is cleared so it does not carry into the next test.
    DownloadState::Instance().set_active(false);
  }
  static void Pump() {
    QCoreApplication::processEvents();
    // The 1 ms sleep lets the worker progress between event passes instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ProgressRequest Request(const std::string& text, std::int32_t stay_open = 0) {
    const std::string source = (home_.path() / "PROG.PMC").string();
    plcc::testing::WriteText(source, text);
    // stay_open is the second field: CleanRunClosesItself passes 0 and StayOpenAfterACleanRun
    // passes 1.
    return ProgressRequest{0, stay_open, 0, source, 1, 0, 0, 1};
  }
  // Shows the dialog and pumps events until the run has ended and its
  // queued calls have arrived, or the dialog closed.
  static void RunUntilEnd(view::DownloadProgressDialog& dialog) {
    dialog.show();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops after 60 seconds, when the dialog hides itself, or when the worker is idle and the
    // list ends with "END.".
    while (std::chrono::steady_clock::now() < deadline && dialog.isVisible()) {
      Pump();
      auto* list = dialog.findChild<QListWidget*>("1034");
      if (!DownloadState::Instance().busy() && list->count() > 0 &&
          list->item(list->count() - 1)->text() == "END.") {
        // Twenty more passes let queued calls from the worker reach the dialog, such as its final
        // percent and button states.
        for (int i = 0; i < 20; ++i) Pump();
        break;
      }
    }
  }
  static QPushButton* ButtonOf(QDialog& d, const char* id) { return d.findChild<QPushButton*>(id); }

  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
};

// A clean run: the percent starts at "0" with Done disabled; the dialog then closes itself with
// result 1, a first line starting "Processing Macro File: ", a last line "END." and percent "100".
TEST_F(ProgressDialogTest, CleanRunClosesItself) {
  view::DownloadProgressDialog dialog(Request("P1=1\nP2=2\n"));
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Downloading to ZIMO...");
  EXPECT_EQ(dialog.findChild<QLabel*>("1030")->text().toStdString(), "0");
  EXPECT_FALSE(ButtonOf(dialog, "1")->isEnabled());
  RunUntilEnd(dialog);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 1);
  EXPECT_EQ(dialog.model().start_result(), 1);
  auto* list = dialog.findChild<QListWidget*>("1034");
  ASSERT_GE(list->count(), 3);
  // rfind from position 0 checks a prefix.
  EXPECT_EQ(list->item(0)->text().toStdString().rfind("Processing Macro File: ", 0), 0u);
  EXPECT_EQ(list->item(list->count() - 1)->text().toStdString(), "END.");
  EXPECT_EQ(dialog.findChild<QLabel*>("1030")->text().toStdString(), "100");
}

TEST_F(ProgressDialogTest, AnErrorKeepsItOpenWithDoneEnabled) {
  // The second macro line makes the run end in an error: the dialog stays up with Done enabled and
  // Abort disabled, and Done closes it with result 1.
  view::DownloadProgressDialog dialog(Request("P1=1\nXYZZY\n"));
  RunUntilEnd(dialog);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(ButtonOf(dialog, "1")->isEnabled());
  EXPECT_FALSE(ButtonOf(dialog, "2")->isEnabled());
  ButtonOf(dialog, "1")->click();
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 1);
}

TEST_F(ProgressDialogTest, StayOpenAfterACleanRun) {
  view::DownloadProgressDialog dialog(Request("P1=1\n", 1));
  RunUntilEnd(dialog);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(ButtonOf(dialog, "1")->isEnabled());
}

TEST_F(ProgressDialogTest, AbortStopsTheRun) {
  std::string text;
  // 400 lines make the run long enough that Abort, pressed right after show, arrives before the
  // last line is sent.
  for (int i = 1; i <= 400; ++i) text += "P" + std::to_string(i) + "=1\n";
  view::DownloadProgressDialog dialog(Request(text));
  dialog.show();
  ButtonOf(dialog, "2")->click();
  RunUntilEnd(dialog);
  auto* list = dialog.findChild<QListWidget*>("1034");
  bool reported = false;
  for (int i = 0; i < list->count(); ++i) {
    reported = reported || list->item(i)->text() == "Download aborted at users request.";
  }
  EXPECT_TRUE(reported);
  EXPECT_TRUE(ButtonOf(dialog, "1")->isEnabled());
  EXPECT_FALSE(ButtonOf(dialog, "2")->isEnabled());
  // The last line never reaching the card shows the run stopped early.
  EXPECT_FALSE(card_->Received("P400=1"));
}

TEST_F(ProgressDialogTest, ARefusedStartIsShown) {
  // Marking DownloadState busy first makes the dialog's start refused.
  ASSERT_TRUE(DownloadState::Instance().TryMarkBusy());
  view::DownloadProgressDialog dialog(Request("P1=1\n"));
  dialog.show();
  dialog.show();  // a second show starts nothing
  for (int i = 0; i < 10; ++i) Pump();
  // Busy is cleared before the assertions, so an early return from a failed ASSERT does not leave
  // TearDown's wait looping forever.
  DownloadState::Instance().set_busy(false);
  EXPECT_EQ(dialog.model().start_result(), 0);
  auto* list = dialog.findChild<QListWidget*>("1034");
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text().toStdString(), "Download thread already running!");
  EXPECT_TRUE(ButtonOf(dialog, "1")->isEnabled());
  EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace download_progress_test
}  // namespace zimo::corvan::dialogs
