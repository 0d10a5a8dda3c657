// Two device numbers on one serial card share its port. A thread that holds
// one device number's lock between its exchanges keeps no other thread off
// the port: its wait for another thread's exchange on the other device
// number ends. What one call sends and the next reads stays together,
// though: another device number's exchange cannot come between a line sent
// and its reply read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

// A whole exchange on `device`: the reply and the acknowledge, as the card
// answers.
bool Exchange(std::uint32_t device, const char* command, const std::string& reply) {
  char buffer[64] = {};
  const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, command);
  return word == (kStatusAck | static_cast<std::uint32_t>(reply.size())) && buffer == reply;
}

class SharedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSerialDevice(0, 1);
    RegisterSerialDevice(kSibling, 1);
    card_ = std::make_unique<SerialCard>(1);
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
    ASSERT_EQ(OpenZimoDevice(kSibling), 1);
    for (const char* line : {"P101=1111", "P102=2222"}) {
      ASSERT_EQ(card_->card().Execute(line).error, 0);
    }
  }
  void TearDown() override {
    ShutdownZimoDevice(kSibling, 1);
    ShutdownZimoDevice(0, 1);
    App().End();
  }

  static constexpr std::uint32_t kSibling = 5;
  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
};

// The holder of device 5's lock waits for another thread's exchange on
// device 0; that exchange, and the wait, end: right after the lock, after
// a whole exchange of its own, and after a line sent whose reply it threw
// away with a flush (the card owes it nothing more).
TEST_F(SharedPortTest, AHolderWaitingForAnotherDeviceNumbersExchangeIsNotBlockedByTheSharedPort) {
  enum class Before { kNothing, kExchange, kLineFlushed };
  for (const Before before : {Before::kNothing, Before::kExchange, Before::kLineFlushed}) {
    const char* how = before == Before::kNothing    ? "right after the lock"
                      : before == Before::kExchange ? "after an exchange of its own"
                                                    : "after a line sent and its reply flushed";
    ASSERT_EQ(LockZimo(kSibling), kWaitObject0) << how;
    if (before == Before::kExchange) {
      EXPECT_TRUE(Exchange(kSibling, "P101", "1111\r")) << how;
    }
    if (before == Before::kLineFlushed) {
      EXPECT_EQ(ZimoSendLineA(kSibling, "P101") & kStatusMask, 0u) << how;
      EXPECT_EQ(ZimoFlush(kSibling), 1) << how;
    }
    std::future<bool> other =
        std::async(std::launch::async, [] { return Exchange(0, "P102", "2222\r"); });
    const bool ended = other.wait_for(30s) == std::future_status::ready;
    EXPECT_TRUE(ended) << how << ": the other device number's exchange waited for the hold";
    // Let the other exchange through in any case, so that it can be joined.
    EXPECT_EQ(ReleaseZimo(kSibling), 1) << how;
    EXPECT_TRUE(other.get()) << how;
  }
}

// A line sent on device 5 under its lock, its reply read by a second call:
// an exchange on device 0 started in between waits for that read, and each
// gets its own answer.
TEST_F(SharedPortTest, AnotherDeviceNumbersExchangeNeverComesBetweenALineAndItsReply) {
  ASSERT_EQ(LockZimo(kSibling), kWaitObject0);
  const std::uint32_t sent = ZimoSendLineA(kSibling, "P101");
  ASSERT_NE(sent, 0u);
  ASSERT_EQ(sent & kStatusMask, 0u);
  std::future<bool> other =
      std::async(std::launch::async, [] { return Exchange(0, "P102", "2222\r"); });
  // Room for the other exchange to come between, were it let through (the
  // card logs every line it gets); it must not.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  bool came_between = false;
  while (!came_between && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : card_->received()) came_between |= line == "P102";
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(came_between);
  char reply[64] = {};
  std::uint32_t word = ZimoGetLineExA(kSibling, reply, sizeof reply);
  EXPECT_EQ(word & kStatusMask, kStatusLine);
  EXPECT_STREQ(reply, "1111\r");
  word = ZimoGetLineExA(kSibling, reply, sizeof reply);
  EXPECT_EQ(word & kStatusMask, kStatusAck);
  EXPECT_EQ(ReleaseZimo(kSibling), 1);
  ASSERT_EQ(other.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

// A thread that has sent a line on device 5 and, before it reads the
// reply, waits for device 0's lock, which another thread holds for an
// exchange of its own: the wait ends (the port is let go), and that
// exchange gets its own answer, even though the card's reply to the line,
// left unread, comes late (after the exchange has begun): it is cleared
// off the port first. The first thread's late read of it fails rather
// than return anything.
TEST_F(SharedPortTest, AReplyLeftUnreadWhileWaitingForAnotherLockIsNeverAnotherExchangesAnswer) {
  std::promise<void> locked;
  std::promise<void> go;
  std::shared_future<void> started = go.get_future().share();
  std::future<bool> other = std::async(std::launch::async, [&locked, started] {
    EXPECT_EQ(LockZimo(0), kWaitObject0);
    locked.set_value();
    started.wait();
    const bool own = Exchange(0, "P102", "2222\r");
    ReleaseZimo(0);
    return own;
  });
  ASSERT_EQ(locked.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(LockZimo(kSibling), kWaitObject0);
  card_->card().script().SetReplyDelay(std::chrono::milliseconds(500), 1);
  ASSERT_EQ(ZimoSendLineA(kSibling, "P101") & kStatusMask, 0u);
  go.set_value();
  // Device 0's lock is held: this waits for the other thread's exchange.
  EXPECT_EQ(LockZimo(0), kWaitObject0);
  EXPECT_TRUE(other.get()) << "device 0's exchange got another call's answer";
  EXPECT_EQ(ReleaseZimo(0), 1);
  // The reply is gone: the late read ends without a line (a short wait).
  for (const int d : {0, static_cast<int>(kSibling)}) {
    server_->table()->Devices[d].SerCharTimeout = kMutedCharTimeoutMs;
  }
  char reply[64] = {};
  const std::uint32_t word = ZimoGetLineExA(kSibling, reply, sizeof reply);
  EXPECT_NE(word & kErrorBits, 0u) << "read \"" << reply << "\"";
  EXPECT_EQ(ReleaseZimo(kSibling), 1);
  // The port serves both device numbers again.
  for (const int d : {0, static_cast<int>(kSibling)}) {
    server_->table()->Devices[d].SerCharTimeout = kTestCharTimeoutMs;
  }
  EXPECT_TRUE(Exchange(kSibling, "P101", "1111\r"));
  EXPECT_TRUE(Exchange(0, "P102", "2222\r"));
}

}  // namespace
}  // namespace zimo::corvan
