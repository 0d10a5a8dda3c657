// A legacy card's DPR window as the host's memory bus sees it: what the host
// writes into the shared mapping reaches the card's mailbox firmware, and the
// thread that keeps both sides the same hands the card the host's words.
#include "cardsim/isa_dpr_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/attach_bus.h"
#include "cardsim/card.h"
#include "cardsim/memory.h"
#include "platform/file_mapping.h"
#include "temp_home.h"

namespace zimo::cardsim {
namespace isa_dpr_window_test {
namespace {

constexpr uint32_t kWindowAt = 0xD4000;

class IsaDprWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card_.SetIVar(58, 1);  // the mailbox firmware on
    // The card powers up decoding at kWindowAt.
    card_.memory().Write(Space::kX, 0x786, 0xD);
    card_.memory().Write(Space::kX, 0x787, 0x45);
    window_ = std::make_unique<IsaDprWindow>(bus_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      auto opened = platform::FileMapping::Open(IsaDprWindow::WindowName(kWindowAt));
      if (opened.ok()) {
        mapping_ = std::move(*opened);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(mapping_.valid());
    // The window exists by name before it shows the card's memory: a host
    // word written in between is overwritten by that first copy. Its first
    // pass begins once the copy is done.
    ASSERT_TRUE(window_->WaitForPass(std::chrono::seconds(60)));
  }
  void TearDown() override {
    if (window_) window_->Release();
    window_.reset();
  }

  // The host's side of the window, one 32-bit word at byte offset `at`.
  void HostWrite(size_t at, uint32_t value) {
    __atomic_store_n(static_cast<uint32_t*>(mapping_.data()) + at / 4, value, __ATOMIC_SEQ_CST);
  }

  zimo::testing::TempHome home_;
  Card card_{CardModel::Older()};
  BusAttachment bus_{card_};
  std::unique_ptr<IsaDprWindow> window_;
  platform::FileMapping mapping_;
};

// The host writes a command's text, then the flag below it that announces
// it, together with other words of the window. However many of those lie
// before the flag, the firmware takes the command with its text: never the
// flag alone, which runs an empty command and loses the host's.
TEST_F(IsaDprWindowTest, TheFirmwareTakesACommandWithItsText) {
  const MailboxLayout layout = MailboxLayout::Older();
  for (uint32_t others = 0; others <= 40; ++others) {
    SCOPED_TRACE(others);
    window_->Hold();
    for (uint32_t i = 0; i < others; ++i) {
      HostWrite(layout.host_flag - 4 * (i + 1), 0x1000u * (others + 1) + i);
    }
    // A text of its own each time ("P0" to "P40"), so it changes as the flag does.
    const std::string command = "P" + std::to_string(others);
    uint32_t text = 0;
    std::memcpy(&text, command.c_str(), command.size());
    HostWrite(layout.host_text, text);
    HostWrite(layout.host_flag, 1);
    card_.script().ClearLog();
    window_->Release();
    ASSERT_TRUE(window_->WaitForPass(std::chrono::seconds(60)));
    EXPECT_EQ(card_.script().received(), std::vector<std::string>{command});
    // The reply is the host's to take; the status word free for the next.
    HostWrite(layout.card_status, 0);
    ASSERT_TRUE(window_->WaitForPass(std::chrono::seconds(60)));
  }
}

}  // namespace
}  // namespace isa_dpr_window_test
}  // namespace zimo::cardsim
