// The DPR mailbox channel: a legacy ISA card at port 528 whose DPR the
// helper driver maps at 0xD4000, in a driver host running in this process.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/isa_dpr_window.h"
#include "cardsim/memory.h"
#include "gtest/gtest.h"
#include "jux/jux170.h"
#include "legacy_card_fixture.h"
#include "platform/clock.h"
#include "platform/file_mapping.h"

namespace {

using zimo::cardsim::Space;
using zimo::platform::Micros;

// The clock the host's polls pause on while a test talks to the card. The
// card serves its mailbox on a thread of its own, which a busy machine may
// hold back for longer than any count of polls lasts. A pause of the host's
// thread that follows a change in the mailbox (a command written, a reply
// taken) therefore lasts, beyond its own time, until the card's thread has
// made a whole pass after it: each count of polls then stands for that many
// looks at a card that has had its turn. Pauses with nothing new in the
// mailbox (a flush that finds nothing pending) last their time only, so a
// wait that runs out costs what it always did. Other threads get the real
// clock. One instance for the process, so no thread can meet it destroyed.
class CardTurnClock : public zimo::platform::Clock {
 public:
  static CardTurnClock& Get() {
    static CardTurnClock clock;
    return clock;
  }

  // Serves the calling thread's polls with `window`, the card's window at
  // `physical`; null stops.
  void Attach(zimo::cardsim::IsaDprWindow* window, uint32_t physical) {
    std::lock_guard lock(mutex_);
    window_ = window;
    physical_ = physical;
    host_ = std::this_thread::get_id();
    mapping_ = zimo::platform::FileMapping();
    seen_.reset();
    pauses_ = 0;
  }

  // Pauses of the host's thread since Attach.
  long pauses() const { return pauses_.load(); }

  Micros Now() const override { return zimo::platform::RealClock().Now(); }

  bool WaitUntil(Micros deadline, std::stop_token stop) override {
    if (std::this_thread::get_id() != host_) {
      return zimo::platform::RealClock().WaitUntil(deadline, stop);
    }
    const bool reached = zimo::platform::RealClock().WaitUntil(deadline, stop);
    ++pauses_;
    std::lock_guard lock(mutex_);
    if (window_ == nullptr || !Mapped()) return reached;
    const Mailbox now = Read();
    if (seen_ != now) {
      // Only a hang outlasts this.
      EXPECT_TRUE(window_->WaitForPass(std::chrono::seconds(60)))
          << "the card made no pass for a minute";
      seen_ = Read();
    }
    return reached;
  }

 private:
  // The mailbox's words: the host's command slot, then the card's status and
  // length words (window bytes 1580 to 1747).
  using Mailbox = std::array<uint32_t, (1748 - 1580) / 4>;

  bool Mapped() {
    if (!mapping_.valid()) {
      auto opened = zimo::platform::FileMapping::Open(
          zimo::cardsim::IsaDprWindow::WindowName(physical_));
      if (!opened.ok()) return false;
      mapping_ = std::move(*opened);
    }
    return true;
  }
  Mailbox Read() const {
    Mailbox words;
    const auto* window = static_cast<const uint32_t*>(mapping_.data()) + 1580 / 4;
    for (size_t i = 0; i < words.size(); ++i) words[i] = __atomic_load_n(&window[i], __ATOMIC_SEQ_CST);
    return words;
  }

  std::mutex mutex_;
  zimo::cardsim::IsaDprWindow* window_ = nullptr;  // under mutex_
  uint32_t physical_ = 0;
  std::atomic<std::thread::id> host_{};
  zimo::platform::FileMapping mapping_;
  std::optional<Mailbox> seen_;
  std::atomic<long> pauses_{0};
};

class Dpr : public jux_testing::LegacyCardTest {
 protected:
  // Plugs the card and lets the host's polls wait for its turns.
  void Plug(const std::string& version = "") {
    LegacyCardTest::Plug(version);
    window_ = machine_.legacy.Window(*slot_);
    ASSERT_NE(window_, nullptr);
    CardTurnClock::Get().Attach(window_, jux_testing::kLegacyDpr);
    clock_.emplace(CardTurnClock::Get());
  }
  void TearDown() override {
    LegacyCardTest::TearDown();
    if (window_ != nullptr) window_->Release();
    clock_.reset();
    CardTurnClock::Get().Attach(nullptr, 0);
  }
  zimo::cardsim::IsaDprWindow& window() { return *window_; }

  // The card's thread has its turn at every change in the mailbox (the
  // clock above), so this budget only bounds waits for what never comes.
  tagMCardInfo* Open(int retries = 3) { return OpenRecord("DPR", 1, retries, 20000); }
  // Lets the card decode at 0xD4000 from power-up (as X:$786/$787 hold it)
  // and waits until its window is there, so a test of the version check
  // does not race the card's first look at its decode registers.
  void DecodeHereFromPowerUp() {
    zimo::cardsim::Memory& m = card().memory();
    m.Write(Space::kX, 0x786, 0xD);
    m.Write(Space::kX, 0x787, 0x45);
    m.Write(Space::kX, 0xE009, 0xD);
    m.Write(Space::kX, 0xE00A, 0x45);
    const std::string name = zimo::cardsim::IsaDprWindow::WindowName(0xD4000);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!zimo::platform::FileMapping::Open(name).ok() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(zimo::platform::FileMapping::Open(name).ok());
  }
  bool Logged(const std::string& line) {
    const auto log = Log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  zimo::cardsim::IsaDprWindow* window_ = nullptr;
  std::optional<zimo::platform::ScopedClock> clock_;
};

TEST_F(Dpr, AgreesOnTheAddressAndTalksThroughTheMailbox) {
  Plug();
  // The card powered up decoding (and storing) another address.
  zimo::cardsim::Memory& m = card().memory();
  m.Write(Space::kX, 0x786, 0xD);
  m.Write(Space::kX, 0x787, 0x85);
  m.Write(Space::kX, 0xE009, 0xD);
  m.Write(Space::kX, 0xE00A, 0x85);
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->dpr_open, 1) << r->last_error;
  EXPECT_EQ(r->method, 1);
  EXPECT_EQ(r->connected, 1);
  EXPECT_EQ(r->mailbox, r->dpr_view + 1580);
  for (const char* line :
       {"wx$E009,$D,$45", "rhx:$786,2", "wx$786,$D,$45", "save", "?", "i58=1", "VER"}) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  EXPECT_EQ(m.Read(Space::kX, 0x787), 0x45u);
  card().SetIVar(10, 3713707);
  char buffer[64];
  ASSERT_EQ(PGetResponse(r, buffer, 63, "I10"), 1);
  EXPECT_STREQ(buffer, "3713707");
  // A long reply into a small buffer stays terminated; the next command
  // finds the mailbox at rest.
  std::memset(buffer, 'x', sizeof(buffer));
  ASSERT_EQ(PGetResponse(r, buffer, 15, "I10..29"), 1);
  EXPECT_EQ(std::strlen(buffer), 15u);
  EXPECT_EQ(std::string(buffer, 8), "3713707\r");
  ASSERT_EQ(PGetResponse(r, buffer, 63, "I10"), 1);
  EXPECT_STREQ(buffer, "3713707");
  // A card error into a buffer too short for its text.
  card().script().InjectError(3);
  char small[6] = "abcde";
  EXPECT_EQ(DPRGetResponse(r, small, 5, "I10"), 0);
  EXPECT_EQ(r->last_error, 53);
  EXPECT_STREQ(small, "");
  card().script().InjectError(15);
  EXPECT_EQ(PGetResponse(r, buffer, 63, "I10"), 0);
  EXPECT_EQ(r->last_error, 65);
  EXPECT_STREQ(buffer, "ERR015");
  // A line read after a sent command fails the same way, its text in the
  // buffer: the bus and serial forms and this one all return 0.
  card().script().InjectError(3);
  ASSERT_EQ(PSendLine(r, "I10"), 1);
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(PGetLineCR(r, buffer, 63), 0);
  EXPECT_EQ(r->last_error, 53);
  EXPECT_STREQ(buffer, "ERR003");
  ASSERT_EQ(PGetResponse(r, buffer, 63, "I10"), 1);
  EXPECT_STREQ(buffer, "3713707");
  // Data words of the same window.
  m.Write(Space::kX, 0xD003, 0x00ABCD);
  EXPECT_EQ(PDPRGetDWord(r, 4096), 0u);
  EXPECT_EQ(r->last_error, 4001);
}

TEST_F(Dpr, FirmwareBelow114IsRefused) {
  Plug("1.13");
  DecodeHereFromPowerUp();
  tagMCardInfo* r = Open(1);
  const auto log = Log();
  // A failed check leaves the channel closed, so the retry asks nothing more.
  EXPECT_EQ(std::count(log.begin(), log.end(), "VER"), 1);
  EXPECT_EQ(r->dpr_open, 0);
  EXPECT_EQ(r->connected, 0);
  EXPECT_EQ(r->dpr_view, 0u);
  EXPECT_EQ(r->mailbox, 0u);
  EXPECT_EQ(r->last_error, 4005);
}

// The card's thread held back for longer than the open's polls last: the
// open still gets the card's answer to "VER", since its polls wait for the
// card's turn at what the host wrote instead of counting out against a
// card that has not run. The thread is let go once the host waits for it
// (or when the open gave up without waiting).
TEST_F(Dpr, AnOpenOutlastsACardThreadHeldBackLongerThanItsPolls) {
  Plug();
  DecodeHereFromPowerUp();
  window().Hold();
  std::atomic<bool> opened{false};
  std::thread release([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!window().pass_awaited() && !opened && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    window().Release();
  });
  // 50 polls: a few milliseconds of pauses, far less than the card is held.
  tagMCardInfo* r = OpenRecord("DPR", 1, 1, 50);
  opened = true;
  release.join();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dpr_open, 1) << r->last_error;
  EXPECT_EQ(r->last_error, 0);
  EXPECT_TRUE(Logged("VER"));
  EXPECT_GT(CardTurnClock::Get().pauses(), 0);
}

TEST_F(Dpr, Firmware114Passes) {
  Plug("1.14");
  DecodeHereFromPowerUp();
  tagMCardInfo* r = Open(3);
  EXPECT_EQ(r->dpr_open, 1) << r->last_error;
}

TEST_F(Dpr, ErrorReplyToVerIsRefused) {
  Plug();
  DecodeHereFromPowerUp();
  card().script().FailLinesMatching("VER", 3);
  tagMCardInfo* r = Open(1);
  EXPECT_EQ(r->dpr_open, 0);
  EXPECT_EQ(r->last_error, 4005);
}

TEST_F(Dpr, ReceiveTimeoutCountsPollsOnTheClock) {
  Plug();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->dpr_open, 1);
  card().script().SetMuted(true);
  zimo::platform::FakeClock clock;
  clock.set_auto_advance(true);
  zimo::platform::ScopedClock scoped(clock);
  r->timeout = 50;
  r->retries = 3;
  ASSERT_EQ(DPRSendLine(r, "I10"), 1);
  char buffer[16];
  const auto start = clock.Now();
  EXPECT_EQ(DPRGetLine(r, buffer, 15), 0);
  EXPECT_EQ(r->last_error, 4004);
  EXPECT_EQ((clock.Now() - start).count(), 50 * 3 * 100);
}

}  // namespace
