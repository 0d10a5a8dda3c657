// The download's "Please Wait" window: its texts while it runs, a whole
// personality file sent from the window, and Cancel stopping after the line
// in flight.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "download_form.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"
#include "ui_test_support.h"

namespace zimo::labprog {
namespace download_form_test {
namespace {

using Strings = std::vector<std::string>;

// The recording path, with a hook that runs as each command goes out, and a
// card that stops answering (the exchange times out) from a given command on.
class HookedCommandPath : public testing::RecordingCommandPath {
 public:
  std::function<void(const std::string&)> on_send;
  std::string silent_from;

  void SendControllerCommand(std::string& reply, std::string_view command) override {
    RecordingCommandPath::SendControllerCommand(reply, command);
    if (on_send) on_send(std::string(command));
    if (!silent_from.empty() && command == silent_from) silent_ = true;
    if (silent_) {
      reply.clear();
      LastLinkStatus = 0;
    }
  }
  bool ConnectController() override {
    card_present = card_present && !silent_;
    return RecordingCommandPath::ConnectController();
  }

 private:
  bool silent_ = false;
};

class DownloadFormTest : public ::testing::Test {
 protected:
  DownloadFormTest() {
    ui::testing::TestApplication();
    clock_.set_auto_advance(true);
    link_.OnlineFlag = -1;
    link_.replies["p0"] = "1230";
    file_ = (home_.path() / "three.zko").string();
    std::ofstream(file_, std::ios::binary) << "I100=1\r\nP2=2\r\nM3=0\r\n";
  }

  zimo::testing::TempHome home_;
  platform::FakeClock clock_;
  platform::ScopedClock scoped_clock_{clock_};
  platform::MessageRecorder boxes_;
  platform::ScopedMessageService scoped_boxes_{boxes_};
  HookedCommandPath link_;
  testing::RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  StatusWindow window_;
  std::string file_;
};

TEST_F(DownloadFormTest, WindowSendsTheFileAndClosesItself) {
  DownloadForm form(program_, window_, file_);
  EXPECT_EQ(form.windowTitle().toStdString(), "Please Wait");
  ASSERT_NE(form.findChild<QPushButton*>("CancelButton"), nullptr);
  EXPECT_EQ(form.label()->text().toStdString(), "Downloading personality file...");
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  const Strings head = {"^X", "$$$***", "m0..1023->*", "p0..1023=1230", "q0..1023=0",
                        "i3=2", "I100=1", "P2=2", "M3=0", "cls", "save", "p0", "$$$"};
  ASSERT_GE(link_.sent.size(), head.size());
  EXPECT_EQ(Strings(link_.sent.begin(), link_.sent.begin() + head.size()), head);
  auto* bar = form.findChild<QProgressBar*>("DownloadPanel");
  ASSERT_NE(bar, nullptr);
  // Each line counts two bytes short: 14 of the file's 20 bytes.
  EXPECT_EQ(bar->value(), 70);
  EXPECT_EQ(boxes_.count(), 0u);
  EXPECT_TRUE(form.downloaded());
}

// The card stops answering at the file's second line: the window sends
// nothing more of it and no "save", says where the download stopped, and
// closes itself; its caller learns the file did not go through.
TEST_F(DownloadFormTest, ACardThatStopsAnsweringEndsTheDownloadWithANotice) {
  DownloadForm form(program_, window_, file_);
  link_.silent_from = "P2=2";
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  const auto first = std::find(link_.sent.begin(), link_.sent.end(), "I100=1");
  ASSERT_NE(first, link_.sent.end());
  EXPECT_EQ(Strings(first, link_.sent.end()), (Strings{"I100=1", "P2=2"}));
  EXPECT_FALSE(form.downloaded());
  EXPECT_TRUE(window_.PollEnabled);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "The controller stopped answering during the download (line 2 of " +
                                     file_ +
                                     "): the card was not saved. Please download again before "
                                     "using system.");
  EXPECT_EQ(boxes_.last()->caption, "Notice");
  EXPECT_EQ(boxes_.last()->flags, platform::kMbOk | platform::kMbIconExclamation);
}

TEST_F(DownloadFormTest, CancelStopsAfterTheLineInFlight) {
  DownloadForm form(program_, window_, file_);
  form.findChild<QPushButton*>("CancelButton")->click();
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  const auto first = std::find(link_.sent.begin(), link_.sent.end(), "I100=1");
  ASSERT_NE(first, link_.sent.end());
  ASSERT_NE(first + 1, link_.sent.end());
  EXPECT_EQ(*(first + 1), "$$$***");
  EXPECT_EQ(std::count(link_.sent.begin(), link_.sent.end(), "save"), 0);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->caption, "Notice");
  EXPECT_FALSE(form.downloaded());
}

// Escape (or the close box) mid-transfer must not hide the window and let
// the frame's menus run while the card is still being written to: it asks
// for Cancel like the button.
TEST_F(DownloadFormTest, EscapeDuringTheTransferCancelsAndKeepsTheWindow) {
  DownloadForm form(program_, window_, file_);
  bool visible_after_escape = false;
  link_.on_send = [&](const std::string& command) {
    if (command != "I100=1") return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &escape);
    visible_after_escape = form.isVisible();
  };
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(visible_after_escape);
  const auto first = std::find(link_.sent.begin(), link_.sent.end(), "I100=1");
  ASSERT_NE(first, link_.sent.end());
  ASSERT_NE(first + 1, link_.sent.end());
  EXPECT_EQ(*(first + 1), "$$$***");
  EXPECT_EQ(std::count(link_.sent.begin(), link_.sent.end(), "P2=2"), 0);
  EXPECT_EQ(std::count(link_.sent.begin(), link_.sent.end(), "save"), 0);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "Personality download aborted by user. Please download again before using system.");
}

}  // namespace
}  // namespace download_form_test
}  // namespace zimo::labprog
