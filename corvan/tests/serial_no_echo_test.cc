// A serial card that does not echo Ctrl-X (the flush request), after an
// exchange it did not answer: the library clears the line before the next
// command and, with no echo to wait for, waits out the character time-out
// of quiet. That clearing is paid once after each time-out, also when the
// card sent something (a late answer, a message of its own) before it went
// quiet; the exchanges after it go out on a settled line. Counted by the
// Ctrl-X characters the card received: each clearing sends one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace serial_no_echo_test {
namespace {

using namespace std::chrono_literals;
using namespace zimo::corvan::testing;

// The character time-out while the line is being cleared: long enough that
// the card's message, posted as soon as the card has taken the Ctrl-X,
// comes within it on a loaded machine.
constexpr std::uint32_t kClearingCharTimeoutMs = 2500;

int CtrlXReceived(SerialCard& card) {
  int n = 0;
  for (const std::string& e : card.received()) n += e == "^X" ? 1 : 0;
  return n;
}

bool Exchange(const char* command, const char* reply) {
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, command);
  return word == (kStatusAck | static_cast<std::uint32_t>(std::strlen(reply))) &&
         std::strcmp(buffer, reply) == 0;
}

TEST(SerialCardWithoutEcho, ATimeOutCostsOneClearingOfTheLine) {
  zimo::testing::TempHome home;
  LibraryClock clock;
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  auto server = std::make_unique<StandInServer>();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  cardsim::Card& sim = card.card();
  sim.script().SetCtrlXEchoOmitted(true);
  ASSERT_EQ(ZimoSendCommandA(0, "P101=1111"), 1);
  ASSERT_TRUE(Exchange("P101", "1111\r"));

  const struct {
    const char* name;
    bool card_talks_while_cleared;
  } kCases[] = {
      {"the card stays quiet while the line is cleared", false},
      {"the card sends a message of its own while the line is cleared", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An exchange the card does not answer.
    sim.script().SilenceAt("P103", 1);
    UseMutedCharTimeout(0, true);
    char buffer[64];
    EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "P103") & 0xF0000000u, kStatusTimeout);
    App().Block(0)->SerCharTimeout = kClearingCharTimeoutMs;
    // The card's message goes out once it has taken the clearing's Ctrl-X.
    const int before = CtrlXReceived(card);
    std::atomic<bool> stop{false};
    std::thread talker;
    if (c.card_talks_while_cleared) {
      talker = std::thread([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stop && CtrlXReceived(card) == before &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        if (!stop) sim.PostUnsolicited("MOTOR 1 FAULT");
      });
    }
    // Ctrl-X characters sent by each of three exchanges after the time-out.
    std::vector<int> cleared;
    for (int i = 0; i < 3; ++i) {
      const int at = CtrlXReceived(card);
      EXPECT_TRUE(Exchange("P101", "1111\r")) << "exchange " << i;
      if (i == 0 && talker.joinable()) {
        stop = true;
        talker.join();
      }
      // The card logs a Ctrl-X when it reads it, before the command that
      // followed it on the line: by the reply it is counted.
      cleared.push_back(CtrlXReceived(card) - at);
    }
    EXPECT_EQ(cleared, (std::vector<int>{1, 0, 0}));
    UseMutedCharTimeout(0, false);
    if (HasFailure()) break;
  }
  ShutdownZimoDevice(0, 1);
  App().End();
}

}  // namespace
}  // namespace serial_no_echo_test
}  // namespace zimo::corvan
