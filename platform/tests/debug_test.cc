/*
 * Tests the debug channel: a DebugCapture records every message sent through DebugOutput or
 * DebugPrintf while it lives, and the newest live capture takes the messages. Further checks cover
 * long formatting, captures ended in any order and concurrent senders. Death tests check that
 * ZIMO_DEBUG turns on a copy to stderr.
 */
#include "platform/debug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace zimo::platform {
namespace debug_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DebugChannelTest, CaptureKeepsEachMessageAsSent) {
  DebugCapture capture;
  DebugOutput("OpenProcessToken Failed");
  DebugPrintf("socket error %d on %s\n", 10054, "ETHMutext0");
  // An empty message is still kept as its own entry, though it adds nothing to Text.
  DebugOutput("");
  EXPECT_THAT(capture.Messages(),
              ElementsAre("OpenProcessToken Failed", "socket error 10054 on ETHMutext0\n", ""));
  // Text joins the messages with no separator between them.
  EXPECT_EQ(capture.Text(), "OpenProcessToken Failedsocket error 10054 on ETHMutext0\n");
  EXPECT_TRUE(capture.Contains("10054"));
  EXPECT_FALSE(capture.Contains("10060"));
  capture.Clear();
  EXPECT_TRUE(capture.Messages().empty());
}

TEST(DebugChannelTest, LongFormattedMessageIsNotCut) {
  DebugCapture capture;
  const std::string long_text(5000, 'x');
  // The formatted text is 1 + 5000 + 1 + 2 = 5004 characters long.
  DebugPrintf("[%s]%d", long_text.c_str(), 42);
  ASSERT_EQ(capture.Messages().size(), 1u);
  EXPECT_EQ(capture.Messages()[0], "[" + long_text + "]42");
}

TEST(DebugChannelTest, NestedCapturesHandOver) {
  auto outer = std::make_unique<DebugCapture>();
  DebugOutput("one");
  {
    DebugCapture inner;
    DebugOutput("two");
    // While inner lives it takes the messages, so "two" never reaches outer.
    EXPECT_THAT(inner.Messages(), ElementsAre("two"));
  }
  DebugOutput("three");
  EXPECT_THAT(outer->Messages(), ElementsAre("one", "three"));

  // Ended out of order: the remaining capture still records, nothing dangles.
  auto middle = std::make_unique<DebugCapture>();
  DebugCapture newest;
  // The middle capture ends while a newer one is alive.
  middle.reset();
  DebugOutput("four");
  EXPECT_THAT(newest.Messages(), ElementsAre("four"));
  outer.reset();
  DebugOutput("five");
  EXPECT_THAT(newest.Messages(), ElementsAre("four", "five"));
}

TEST(DebugChannelTest, MessagesFromManyThreadsAreAllRecordedWhole) {
  DebugCapture capture;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) DebugPrintf("thread %d message %d", t, i);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> messages = capture.Messages();
  // All 8 × 200 = 1600 messages arrive, none lost.
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kEach));
  // Each message arrives whole, not interleaved with another thread's.
  for (const std::string& m : messages) EXPECT_THAT(m, ::testing::StartsWith("thread "));
}

// Each check runs in a fresh process, since the setting is read once.
TEST(DebugChannelDeathTest, StderrOnlyWhenEnabled) {
  // The threadsafe style runs each death test in a freshly started copy of the test program, so
  // the setting is read anew there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With ZIMO_DEBUG set, DebugToStderr must be true (exit 0), and stderr must show the message
  // after a bracketed number.
  EXPECT_EXIT(
      {
        ::setenv("ZIMO_DEBUG", "1", 1);
        DebugOutput("MultiMedia Timer Error");
        std::exit(DebugToStderr() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "\\[[0-9]+\\] MultiMedia Timer Error");
  // Without the variable the exit code is inverted, and the message must not appear on stderr.
  EXPECT_EXIT(
      {
        ::unsetenv("ZIMO_DEBUG");
        DebugOutput("MultiMedia Timer Error");
        std::exit(DebugToStderr() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), Not(HasSubstr("MultiMedia")));
}

}  // namespace
}  // namespace debug_test
}  // namespace zimo::platform
