// A program download against a card that misses some of its exchanges, and
// the card's mark of a buffer left open when more than one writer of a
// process has the card: what the caller is told, what the card received and
// what the next holder of the card's lock meets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "download/download_state.h"
#include "link/device_lock.h"
#include "card_on_line.h"
#include "plcc_test_files.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace download_lost_answers_test {
namespace {

using namespace zimo::corvan::testing;
using plcc::testing::WriteText;
using Lines = std::vector<std::string>;

Lines g_messages;

std::int32_t OnMessage(const char* text, std::int32_t) {
  g_messages.push_back(text != nullptr ? text : "");
  return 0;
}

bool Has(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

class LostAnswersTest : public ::testing::Test {
 protected:
  LostAnswersTest() {
    g_messages.clear();
    std::filesystem::current_path(home_.path());
  }
  ~LostAnswersTest() override { DownloadState::Instance().set_active(false); }
  std::string Path() const { return (home_.path() / "PROG.PMC").string(); }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
};

// The exchanges of the download below, counted from 0: the sender's own
// "close", then the file's lines; the card misses one of them and answers
// the rest. Each run fails (also when only the sender's own close went
// unanswered), and the card's buffer is closed at its end.
TEST_F(LostAnswersTest, AMissedExchangeFailsTheRun) {
  struct Case {
    int missed;  // the exchange the card misses
    const char* what;
  };
  const Case cases[] = {
      {0, "the sender's opening close"},
      {1, "the file's OPEN"},
      {3, "the file's CLOSE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardOnLine line(cardsim::CardModel::Older());
    ASSERT_TRUE(line.Open());
    line.block().PlccEnabled = 0;
    WriteText(Path(), "OPEN PLC 6 CLEAR\nP100=1\nCLOSE\nP102=7\n");
    line.card().card().script().ClearLog();
    line.block().SerCharTimeout = kMutedCharTimeoutMs;
    line.card().card().script().SilenceAfter(c.missed, 1);
    EXPECT_EQ(ZimoDownloadA(0, OnMessage, nullptr, nullptr, Path().c_str(), 0, 0, 0, 1), 0);
    line.block().SerCharTimeout = kTestCharTimeoutMs;
    const Lines received = line.card().received();
    EXPECT_TRUE(Has(received, "P102=7")) << ::testing::PrintToString(received);
    EXPECT_EQ(line.card().card().OpenBuffer(), "");
    EXPECT_EQ(line.block().DownloadBusy, 0u);
    // The next command is run, not stored.
    EXPECT_EQ(ZimoSendCommandA(0, "P101=3333"), 1);
    char reply[64] = {};
    ZimoGetResponseA(0, reply, sizeof reply, "P101");
    EXPECT_STREQ(reply, "3333\r");
  }
}

// Two writers of one process on one card (two threads, say) mark it with
// the same process id: the card's mark goes only when the last of them has
// closed, and stays as a buffer left open when any one of them could not
// close, whichever of them ends first.
TEST_F(LostAnswersTest, TheLastWriterOfAProcessDecidesTheCardsMark) {
  struct Case {
    bool first_closed;
    bool second_closed;
    std::uint32_t mark;  // the card's mark once both have ended
  };
  const Case cases[] = {
      {true, true, 0u},
      {true, false, kBufferLeftOpen},
      {false, true, kBufferLeftOpen},
      {false, false, kBufferLeftOpen},
  };
  CardOnLine line(cardsim::CardModel::Older());
  ASSERT_TRUE(line.Open());
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "first closed " << c.first_closed << ", second closed "
                                      << c.second_closed);
    line.block().DownloadBusy = 0;
    ASSERT_TRUE(MarkBufferOpen(0));
    ASSERT_TRUE(MarkBufferOpen(0));
    EndBufferMark(0, c.first_closed);
    EXPECT_EQ(line.block().DownloadBusy, self) << "the other writer still has the card";
    EndBufferMark(0, c.second_closed);
    EXPECT_EQ(line.block().DownloadBusy, c.mark);
  }
  line.block().DownloadBusy = 0;
}

}  // namespace
}  // namespace download_lost_answers_test
}  // namespace zimo::corvan
