// A UDP card behind a network that delivers every answer twice: a relay in
// the test sits between the library and the simulated card and sends each
// answer datagram on to the library two times, the copy at once, held back
// until the library's next request has passed (so that it comes after the
// library's look for late answers and before that request's own answer), or
// a moment later. Answers carry no header; a copy that cannot be the answer
// of the request that waits (another size of binary answer, binary data
// where text is asked for) must never be taken for it.
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "corvan/dpr_api.h"
#include "corvan/eth_api.h"
#include "eth_test_fixture.h"
#include "link/eth_response.h"
#include "link/eth_transport.h"

namespace zimo::corvan {
namespace eth_duplicate_answers_test {
namespace {

using namespace zimo::corvan::testing;
using Clock = std::chrono::steady_clock;

// When the relay sends the second copy of an answer.
enum class Copy {
  kAtOnce,          // right behind the first
  kWithNextRequest, // when the library's next request comes, before it goes on to the card
  kLater,           // a fixed delay after the first
};

// The relay: serves port 1025 of `address` for the library and passes every
// request on to the card on port 1025 of `card_address`.
class DuplicatingRelay {
 public:
  DuplicatingRelay(const std::string& address, const std::string& card_address, Copy copy,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : copy_(copy), delay_(delay) {
    auto down = platform::Socket::Create(platform::SocketType::kDatagram);
    auto up = platform::Socket::Create(platform::SocketType::kDatagram);
    EXPECT_TRUE(down.ok() && up.ok());
    if (!down.ok() || !up.ok()) return;
    down_ = std::move(down.value());
    up_ = std::move(up.value());
    EXPECT_TRUE(down_.Bind({AddressNumber(address), kEthPort}).ok());
    EXPECT_TRUE(up_.Connect({AddressNumber(card_address), kEthPort}).ok());
    thread_ = std::thread([this] { Serve(); });
  }
  ~DuplicatingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Copies sent so far (the second datagram of an answer).
  int copies() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return copies_;
  }

 private:
  struct Due {
    Clock::time_point at;
    std::string bytes;
  };

  void SendCopy(const std::string& bytes) {
    (void)down_.SendTo(bytes.data(), bytes.size(), host_);
    std::lock_guard<std::mutex> guard(mutex_);
    ++copies_;
  }

  void Serve() {
    std::string buffer(65536, '\0');
    std::optional<std::string> held;
    std::deque<Due> due;
    while (!stop_) {
      int wait_ms = 20;  // also how soon the relay sees that it is to stop
      if (!due.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due.front().at -
                                                                                 Clock::now());
        wait_ms = std::max<int>(0, std::min<int>(wait_ms, static_cast<int>(left.count()) + 1));
      }
      pollfd fds[2] = {{down_.fd(), POLLIN, 0}, {up_.fd(), POLLIN, 0}};
      (void)::poll(fds, 2, wait_ms);
      while (!due.empty() && due.front().at <= Clock::now()) {
        SendCopy(due.front().bytes);
        due.pop_front();
      }
      if ((fds[0].revents & POLLIN) != 0) {
        platform::Ipv4Endpoint from;
        auto got = down_.ReceiveFrom(buffer.data(), buffer.size(), &from);
        if (got.ok()) {
          host_ = from;
          if (held) {
            SendCopy(*held);
            held.reset();
          }
          (void)up_.Send(buffer.data(), *got);
        }
      }
      if ((fds[1].revents & POLLIN) != 0) {
        auto got = up_.Receive(buffer.data(), buffer.size());
        if (got.ok()) {
          const std::string answer(buffer.data(), *got);
          (void)down_.SendTo(answer.data(), answer.size(), host_);
          switch (copy_) {
            case Copy::kAtOnce:
              SendCopy(answer);
              break;
            case Copy::kWithNextRequest:
              held = answer;
              break;
            case Copy::kLater:
              due.push_back({Clock::now() + delay_, answer});
              break;
          }
        }
      }
    }
  }

  const Copy copy_;
  const std::chrono::milliseconds delay_;
  platform::Socket down_;  // the library's side
  platform::Socket up_;    // the card's side
  platform::Ipv4Endpoint host_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  int copies_ = 0;
  std::thread thread_;
};

constexpr int kDevice = 0;
// DPR contents of the card that are binary data, not text: a copy of their
// answer can be told from a text answer.
const std::string kDprBlock8 = Bytes({0x00, 0x81, 0x42, 0x0D, 0x7F, 0x10, 0xFE, 0x06});
const std::string kDprBlock16 = Bytes({0x11, 0x00, 0x22, 0x80, 0x33, 0x0A, 0x44, 0xC0, 0x55, 0x01,
                                       0x66, 0x02, 0x77, 0x03, 0x88, 0x06});
constexpr std::uint32_t kDprAt8 = 0x200;
constexpr std::uint32_t kDprAt16 = 0x300;

struct Case {
  const char* name;
  Copy copy;
  int delay_ms;
};

class EthDuplicateAnswersTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    card_.card().memory().WriteDpr(kDprAt8, kDprBlock8.data(), kDprBlock8.size());
    card_.card().memory().WriteDpr(kDprAt16, kDprBlock16.data(), kDprBlock16.size());
    card_.card().Execute("P1=101 P2=202 P3=303 P4=404");
    table_.Register(kDevice, 0, false);
    // The card always answers: the time-outs only guard against a hang.
    SetEthTimeoutFloorForTesting(30000);
    ASSERT_NE(EthOpen(kDevice, AddressNumber(relay_address_)), nullptr);
  }
  void TearDown() override {
    EthClose(kDevice);
    SetEthTimeoutFloorForTesting(0);
  }

  std::uint32_t Response(const char* command, std::string* text) {
    char buffer[101] = {};
    const std::uint32_t word = EthGetResponse(kDevice, buffer, 100, command);
    *text = buffer;
    return word;
  }
  std::uint32_t Line(std::string* text, std::uint32_t* count) {
    char buffer[101] = {};
    const std::uint32_t status = EthGetLine(kDevice, buffer, 100, count);
    *text = buffer;
    return status;
  }
  std::string DprRead(std::uint32_t offset, std::uint32_t count) {
    std::string bytes(count, '\x55');
    const std::int32_t got = EthDPRGetMem(kDevice, bytes.data(), offset, count);
    return got == static_cast<std::int32_t>(count) ? bytes : "failed: " + std::to_string(got);
  }
  std::string CardIp() const {
    const std::uint32_t ip = AddressNumber(card_address_);
    return Bytes({static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
                  static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF)});
  }
  std::string AddressAnswer() {
    std::uint8_t address[4] = {};
    if (EthIpAddress(kDevice, 0, address) != 4) return "failed";
    return std::string(reinterpret_cast<const char*>(address), 4);
  }

  zimo::testing::TempHome home_;
  std::string card_address_ = UniqueLoopbackAddress();
  std::string relay_address_ = UniqueLoopbackAddress();
  EthCard card_{card_address_, true, false};
  DuplicatingRelay relay_{relay_address_, card_address_, GetParam().copy,
                          std::chrono::milliseconds(GetParam().delay_ms)};
  EthTable table_;
};

// The open's address request, then exchanges of every form in turn: each
// answer's copy comes while the next request, which asks for another form
// of answer, waits. (The card's loopback address, 127.x.y.z, is binary
// data, never card text.)
TEST_P(EthDuplicateAnswersTest, EachExchangeAfterAnOpenGetsItsOwnAnswer) {
  std::string text;
  std::uint32_t count = 0;
  EXPECT_EQ(Hex(AddressAnswer()), Hex(CardIp()));
  EXPECT_EQ(Response("P1", &text), 0x80000004u);
  EXPECT_EQ(text, "101\r");
  EXPECT_EQ(Hex(DprRead(kDprAt8, 8)), Hex(kDprBlock8));
  EXPECT_EQ(EthSendLine(kDevice, "P2"), 10u);
  EXPECT_EQ(Line(&text, &count), 0u);
  EXPECT_EQ(text, "202\r");
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Line(&text, &count), 0x80000000u);
  EXPECT_EQ(text, "");
  EXPECT_EQ(EthReadReady(kDevice), 0u);
  EXPECT_EQ(Hex(DprRead(kDprAt16, 16)), Hex(kDprBlock16));
  EXPECT_EQ(Response("P3", &text), 0x80000004u);
  EXPECT_EQ(text, "303\r");
  EXPECT_EQ(Hex(AddressAnswer()), Hex(CardIp()));
  EXPECT_EQ(Hex(DprRead(kDprAt8, 8)), Hex(kDprBlock8));
  EXPECT_EQ(Response("P4", &text), 0x80000004u);
  EXPECT_EQ(text, "404\r");
}

// Plain command lines and their replies read line by line, values that
// differ from line to line: the acknowledgement of a line and the reply
// text never stand in for each other.
TEST_P(EthDuplicateAnswersTest, LinesAndTheirRepliesAreNeverMixedUp) {
  const char* const commands[] = {"P1", "P2", "P3", "P4", "P2", "P1"};
  const char* const replies[] = {"101\r", "202\r", "303\r", "404\r", "202\r", "101\r"};
  for (std::size_t i = 0; i < std::size(commands); ++i) {
    SCOPED_TRACE(commands[i]);
    std::string text;
    std::uint32_t count = 0;
    EXPECT_EQ(EthSendLine(kDevice, commands[i]), 10u);
    EXPECT_EQ(Line(&text, &count), 0u);
    EXPECT_EQ(text, replies[i]);
    EXPECT_EQ(Line(&text, &count), 0x80000000u);
    EXPECT_EQ(text, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, EthDuplicateAnswersTest,
                         ::testing::Values(Case{"WithTheNextRequest", Copy::kWithNextRequest, 0},
                                           Case{"AtOnce", Copy::kAtOnce, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies that come a moment later may meet any later request: every answer
// of this sequence can be told from every other (one text, binary answers
// of different sizes).
class EthLateDuplicateAnswersTest : public EthDuplicateAnswersTest {};

TEST_P(EthLateDuplicateAnswersTest, AnswersOfDifferentFormsAreNeverTakenForEachOther) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    EXPECT_EQ(Hex(AddressAnswer()), Hex(CardIp()));
    EXPECT_EQ(Response("P1", &text), 0x80000004u);
    EXPECT_EQ(text, "101\r");
    EXPECT_EQ(Hex(DprRead(kDprAt8, 8)), Hex(kDprBlock8));
    EXPECT_EQ(EthReadReady(kDevice), 0u);
    EXPECT_EQ(Hex(DprRead(kDprAt16, 16)), Hex(kDprBlock16));
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, EthLateDuplicateAnswersTest,
                         ::testing::Values(Case{"After1ms", Copy::kLater, 1},
                                           Case{"After5ms", Copy::kLater, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The relay does send its copies (else the tests above test nothing).
TEST_P(EthDuplicateAnswersTest, TheRelayDeliversEveryAnswerTwice) {
  std::string text;
  EXPECT_EQ(Response("P1", &text), 0x80000004u);
  EXPECT_EQ(Hex(DprRead(kDprAt8, 8)), Hex(kDprBlock8));
  EXPECT_EQ(Response("P2", &text), 0x80000004u);
  // Those of the first two answers have gone out before the next request
  // was passed on (the last one's may still be on its way or held back).
  EXPECT_GE(relay_.copies(), 2);
}

}  // namespace
}  // namespace eth_duplicate_answers_test
}  // namespace zimo::corvan
