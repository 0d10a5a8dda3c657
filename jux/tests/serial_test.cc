// The serial channel against the simulated card on a pseudo-terminal
// registered as COM3.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "jux/jux170.h"
#include "jux_cards.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "serial_fixture.h"

namespace serial_test {
namespace {

namespace p = zimo::platform;

using jux_testing::Serial;

TEST_F(Serial, OpensAtTheGivenRateAndExchangesCommands) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->connected, 1) << PGetLastGlobalError();
  EXPECT_EQ(r->serial_open, 1);
  EXPECT_EQ(r->method, 2);
  EXPECT_NE(r->serial_handle, 0u);
  // The first probe found the card; on a busy machine the card may answer
  // only the second, which waits twice the count.
  EXPECT_TRUE(r->timeout == kOpenPolls || r->timeout == 2 * kOpenPolls) << r->timeout;
  WaitForAnswers(r);
  card_.SetIVar(10, 3713707);
  char buffer[64];
  ASSERT_EQ(PGetResponse(r, buffer, sizeof(buffer) - 1, "I10"), 1);
  EXPECT_STREQ(buffer, "3713707");
  ASSERT_EQ(PGetResponse(r, buffer, sizeof(buffer) - 1, "I10..11"), 1);
  EXPECT_EQ(std::string(buffer), "3713707\r" + std::to_string(card_.IVar(11)));
  // An empty response (ACK alone).
  ASSERT_EQ(PGetResponse(r, buffer, sizeof(buffer) - 1, "P1=5"), 1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(card_.PVar(1), 5.0);
  // Card errors: BEL ERR015 CR gives 65; without a number 53. An error
  // reply has no ACK, so its read runs the count out: the open's count.
  r->timeout = kOpenPolls;
  card_.script().InjectError(15);
  EXPECT_EQ(PGetResponse(r, buffer, sizeof(buffer) - 1, "B1"), 0);
  EXPECT_EQ(r->last_error, 65);
  // BEL CR alone is too short to carry a number: it fails, the code stays.
  card_.SetIVar(6, 0);
  r->last_error = 0;
  card_.script().InjectError(3);
  EXPECT_EQ(PGetResponse(r, buffer, sizeof(buffer) - 1, "XYZ"), 0);
  EXPECT_EQ(r->last_error, 0);
  WaitForAnswers(r);
  card_.SetIVar(6, 1);
  // The on-line check's lines and "I6=1" reached the card.
  const std::vector<std::string> log = Log();
  for (const char* line : {"?", "@0I1=2@0", "@0", "I6=1"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
}

TEST_F(Serial, SearchFindsTheCardsRate) {
  Attach(38400);
  tagMCardInfo* r = Open(0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->connected, 1) << PGetLastGlobalError();
  EXPECT_EQ(r->baud_rate, 38400);
  // The search tries the rates from the fastest down and stops at the card's
  // (a probe the busy card answered too late makes it search again).
  const std::vector<uint32_t> seen = pty_->rates_seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(seen.begin(), seen.begin() + 3),
            (std::vector<uint32_t>{76800, 51200, 38400}));
  EXPECT_EQ(seen.back(), 38400u);
}

TEST_F(Serial, RefusedSettingsAndHeldPort) {
  Attach();
  for (int port : {0, 17}) {
    tagMCardInfo image = Image(38400);
    image.com_port = port;
    EXPECT_EQ(SERInit(&image), 0);
    EXPECT_EQ(image.last_error, 3001);
  }
  tagMCardInfo image = Image(110);
  EXPECT_EQ(SERInit(&image), 0);
  EXPECT_EQ(image.last_error, 3002);
  EXPECT_TRUE(pty_->rates_seen().empty());  // the port was never touched
  auto held = p::SerialPort::Open("COM3");
  ASSERT_TRUE(held.ok());
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(record_->connected, 0);
  EXPECT_EQ(PGetLastGlobalError(), 3013);
}

TEST_F(Serial, StatusReplyOfWrongLengthIsNoCard) {
  Attach();
  for (int length : {11, 13}) {
    card_.script().SetStatusLength(length);
    tagMCardInfo image = Image(38400);
    image.retries = 1;
    image.timeout = 100;
    EXPECT_EQ(SERInit(&image), 0) << length;
    EXPECT_EQ(image.last_error, 3012) << length;
    EXPECT_EQ(image.serial_open, 0);
    SERCloseComm(&image);
  }
}

TEST_F(Serial, LinesAreCheckedAndSentWhole) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->connected, 1);
  WaitForAnswers(r);
  card_.script().ClearLog();
  EXPECT_EQ(SERSendLine(r, std::string(251, 'A').c_str()), 0);
  EXPECT_EQ(r->last_error, 5001);
  // Control characters do not count and are not sent.
  std::string line = "P1\t" + std::string(248, ' ');
  EXPECT_EQ(SERSendLine(r, line.c_str()), 1);
  char buffer[32];
  ASSERT_EQ(SERGetLine(r, buffer, 31), 1);
  EXPECT_EQ(SERGetControlResponse(r, buffer, 31, 20), 0);
  const auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(std::find(log.begin(), log.end(), "^T"), log.end());
}

TEST_F(Serial, TimeoutsCountPollsOnTheClock) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->connected, 1);
  card_.script().SetMuted(true);
  p::FakeClock clock;
  clock.set_auto_advance(true);
  p::ScopedClock scoped(clock);
  r->timeout = 37;
  char buffer[16];
  const auto start = clock.Now();
  EXPECT_EQ(SERGetLine(r, buffer, 15), 0);
  EXPECT_EQ(r->last_error, 3004);
  // One pause per empty poll: the pause is 100 us.
  EXPECT_EQ((clock.Now() - start).count(), 37 * 100);
  // Line errors seen meanwhile choose the code.
  p::InjectCommErrors(pty_->slave_path(), p::comm::kErrorFrame);
  EXPECT_EQ(SERGetLine(r, buffer, 15), 0);
  EXPECT_EQ(r->last_error, 3006);
  p::InjectCommErrors(pty_->slave_path(), p::comm::kErrorOverrun | p::comm::kErrorBreak);
  EXPECT_EQ(SERGetLine(r, buffer, 15), 0);
  EXPECT_EQ(r->last_error, 3008);
}

// A reply longer than the caller's buffer is read to its end: the buffer
// keeps its start, the call fails with the "string too long" code, and the
// next read gets the next reply, not the rest. A reply that fills the
// buffer exactly, its CR and ACK left over, fits. A line read (up to a CR)
// that fills the buffer leaves the rest of the line to the next one.
TEST_F(Serial, ReadStoppedBySizeDropsTheRestOfTheReply) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->connected, 1);
  WaitForAnswers(r);
  card_.SetIVar(10, 3713707);
  card_.SetIVar(11, 42);
  const struct {
    unsigned size;
    int result;
    long code;  // the record's code after the read (0: as before)
    const char* text;
  } cases[] = {
      {7, 1, 0, "3713707"},
      {8, 1, 0, "3713707"},
      {6, 0, 5001, "371370"},
      {4, 0, 5001, "3713"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("buffer " + std::to_string(c.size));
    r->last_error = 0;
    char buffer[16];
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(SERSendLine(r, "I10"), 1);
    EXPECT_EQ(SERGetLine(r, buffer, c.size), c.result);
    EXPECT_EQ(r->last_error, c.code);
    EXPECT_STREQ(buffer, c.text);
    ASSERT_EQ(SERSendLine(r, "I11"), 1);
    ASSERT_EQ(SERGetLine(r, buffer, 15), 1);
    EXPECT_STREQ(buffer, "42");
  }
  char buffer[8];
  ASSERT_EQ(SERSendLine(r, "I10"), 1);
  ASSERT_EQ(SERGetLineCR(r, buffer, 4), 1);
  EXPECT_STREQ(buffer, "3713");
  ASSERT_EQ(SERGetLineCR(r, buffer, 7), 1);
  EXPECT_STREQ(buffer, "707");
}

// A caller reading a response line by line knows it whole only at the
// card's acknowledge: each line, then the acknowledge as one more, empty
// line, ended by the response's end. A response that breaks off before it
// (here the card forgets its acknowledge) ends in a failed read, which no
// line read before it told apart from a whole one.
TEST_F(Serial, ALineReadTellsTheResponsesEndFromALineAndABreak) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->connected, 1);
  WaitForAnswers(r);
  card_.SetIVar(10, 3713707);
  card_.SetIVar(11, 42);
  // The read's result, its text and what ended it.
  auto read = [r] {
    char buffer[64];
    const int result = PGetLineCR(r, buffer, 63);
    return std::make_tuple(result, std::string(buffer), PGetLastReadEnd(r));
  };
  ASSERT_EQ(PSendLine(r, "I10..11"), 1);
  EXPECT_EQ(read(), std::make_tuple(1, std::string("3713707"), JUX_READ_LINE));
  EXPECT_EQ(read(), std::make_tuple(1, std::string("42"), JUX_READ_LINE));
  EXPECT_EQ(read(), std::make_tuple(1, std::string(), JUX_READ_RESPONSE_END));

  card_.script().SetAckOmitted(true);
  ASSERT_EQ(PSendLine(r, "I10..11"), 1);
  EXPECT_EQ(read(), std::make_tuple(1, std::string("3713707"), JUX_READ_LINE));
  EXPECT_EQ(read(), std::make_tuple(1, std::string("42"), JUX_READ_LINE));
  r->timeout = kOpenPolls;  // only the break is waited out
  r->last_error = 0;
  EXPECT_EQ(read(), std::make_tuple(0, std::string(), JUX_READ_FAILED));
  EXPECT_EQ(r->last_error, 3004);
}

// An echo of the flush already queued when a command goes out is no pending
// response: the command waits only for its own reply.
TEST_F(Serial, QueuedFlushEchoIsNoPendingResponse) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->connected, 1);
  ASSERT_EQ(SERSendChar(r, 24), 1);
  for (int i = 0; i < 60000 && !SERIsLineWaiting(r); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(SERIsLineWaiting(r), 1) << "the card never echoed CTRL-X";
  card_.script().SetMuted(true);
  p::FakeClock clock;
  clock.set_auto_advance(true);
  p::ScopedClock scoped(clock);
  r->timeout = 23;
  char buffer[16];
  const auto start = clock.Now();
  EXPECT_EQ(SERGetResponse(r, buffer, 15, "I10"), 0);
  EXPECT_EQ(r->last_error, 3004);
  // The muted card's own reply ran out once: timeout polls, 100 us each.
  EXPECT_EQ((clock.Now() - start).count(), 23 * 100);
}

// A character can go out at once only on an open record whose port has
// nothing left to send; every other record answers 0 and keeps its code.
TEST_F(Serial, CanSendCharOnlyWithAnEmptyOutputQueue) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->connected, 1) << PGetLastGlobalError();
  const std::string device = pty_->slave_path();
  // Whatever a case holds back is let go however the test ends.
  struct Release {
    std::string device;
    ~Release() { p::HoldOutputQueue(device, 0); }
  } release{device};
  struct Case {
    const char* what;
    bool null_record;
    int32_t serial_open;
    uint32_t queued;  // bytes waiting to go out
    int expected;
  };
  const Case cases[] = {
      {"null record", true, 1, 0, 0},
      {"open, output queue empty", false, 1, 0, 1},
      {"open, one byte queued", false, 1, 1, 0},
      {"open, 500 bytes queued", false, 1, 500, 0},
      {"open again after the queue drained", false, 1, 0, 1},
      {"marked closed, port still open, queue empty", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r->serial_open = c.serial_open;
    r->last_error = 4711;
    p::HoldOutputQueue(device, c.queued);
    EXPECT_EQ(SERCanSendChar(c.null_record ? nullptr : r), c.expected);
    EXPECT_EQ(r->last_error, 4711);
  }
  p::HoldOutputQueue(device, 0);
  // A record whose port was closed.
  r->serial_open = 1;
  ASSERT_EQ(SERCanSendChar(r), 1);
  ASSERT_EQ(SERCloseComm(r), 1);
  EXPECT_EQ(r->serial_open, 0);
  EXPECT_EQ(SERCanSendChar(r), 0);
  r->serial_open = 1;  // the flag alone, with no port behind it
  EXPECT_EQ(SERCanSendChar(r), 0);
  r->serial_open = 0;
}

// A command after the look for pending input goes out only once the output
// queue is empty: with bytes held in it, the exchange waits out its polls
// and fails with the write's code, sending nothing; the character exchange
// likewise. Once the queue drains, the same command is answered.
TEST_F(Serial, CommandsWaitForTheOutputQueueToDrain) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->connected, 1) << PGetLastGlobalError();
  const std::string device = pty_->slave_path();
  struct Release {
    std::string device;
    ~Release() { p::HoldOutputQueue(device, 0); }
  } release{device};
  card_.SetIVar(10, 3713707);
  char buffer[16];
  {
    p::FakeClock clock;
    clock.set_auto_advance(true);
    p::ScopedClock scoped(clock);
    r->timeout = 29;
    p::HoldOutputQueue(device, 3);
    const auto start = clock.Now();
    r->last_error = 0;
    EXPECT_EQ(SERGetResponse(r, buffer, 15, "I10"), 0);
    EXPECT_EQ(r->last_error, 3003);
    EXPECT_STREQ(buffer, "");
    // The wait polled the queue: one pause per poll.
    EXPECT_EQ((clock.Now() - start).count(), 29 * 100);
    r->last_error = 0;
    EXPECT_EQ(SERGetControlResponse(r, buffer, 15, 2), 0);
    EXPECT_EQ(r->last_error, 3003);
    p::HoldOutputQueue(device, 0);
  }
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::find(log.begin(), log.end(), "I10"), log.end());
  WaitForAnswers(r);
  ASSERT_EQ(SERGetResponse(r, buffer, 15, "I10"), 1);
  EXPECT_STREQ(buffer, "3713707");
}

}  // namespace
}  // namespace serial_test
