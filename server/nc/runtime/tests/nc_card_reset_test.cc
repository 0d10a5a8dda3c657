// A controller whose Ethernet card stopped answering: the operator's reset
// and the close leave the caller free at once, the other controller and the
// controller's own clients are served meanwhile, and the card's preparation
// ends at its first unanswered command with a record saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_card_reset_test {
namespace {

class NcCardResetTest : public NcEthCardTest {};

TEST_F(NcCardResetTest, AResetOfASilentEthernetCardEndsAtItsFirstUnansweredCommand) {
  // The link's time-out cut from ten seconds to two, for the test's length:
  // the reset's some 55 commands would still keep a caller that waits for
  // them for minutes.
  EthTimeoutCut cut(2000);
  LoadCardPrograms(kEthDevice, false);
  NcControl& quiet = Control(0);
  ASSERT_TRUE(quiet.Open(kEthDevice));
  WriteMill(0, 1);
  NcControl& other = Control(1);
  ASSERT_TRUE(other.Open(0));
  eth_->card().script().SetMuted(true);

  // Each of the reset's card commands would wait the link's time-out in
  // vain: done on the caller's thread, or under the locks the controller's
  // clients take, they stall every caller for minutes.
  EXPECT_TRUE(EndsWithin([&] { quiet.RequestReset(); }));
  EXPECT_TRUE(EndsWithin([&] {
    EXPECT_TRUE(other.LoadProgram(0, WriteProgram("other.nc", "G1 X1 F100\r\nM30\r\n")));
  }));
  EXPECT_TRUE(EndsWithin([&] { (void)quiet.ShowTextBuffer(0, false); }));
  EXPECT_TRUE(EndsWithin([&] { (void)quiet.AnyProgramRunning(); }));

  // The preparation ends at the first exchange the card leaves unanswered,
  // its reset request (with every one of them waited for, minutes later).
  const auto ended = [&] {
    for (const NcErrorReport& r : quiet.ErrorRecords()) {
      if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) return r.text;
    }
    return std::string();
  };
  ASSERT_TRUE(Eventually([&] { return !quiet.reset_running(); }, 240s));
  EXPECT_EQ(ended(),
            "Reset function did not occur in time or failed. Check reset program (reset.zko) as "
            "functional. The card did not answer the write of bit 1 of DPR 14280 in time: its "
            "preparation was ended there.");

  // The card answers again: a reset goes through whole.
  eth_->card().script().SetMuted(false);
  quiet.RequestReset();
  quiet.WaitForReset();
  EXPECT_TRUE(EndsWithin([&] { quiet.Close(); }));
  EXPECT_TRUE(EndsWithin([&] { other.Close(); }));
}

TEST_F(NcCardResetTest, ClosingAControllerOfASilentCardKeepsTheServingThreadFree) {
  LoadCardPrograms(kEthDevice, false);
  NcControl& quiet = Control(0);
  ASSERT_TRUE(quiet.Open(kEthDevice));
  WriteMill(0, 1);
  NcControl& other = Control(1);
  ASSERT_TRUE(other.Open(0));
  ASSERT_TRUE(other.LoadProgram(0, WriteProgram("other.nc", "G1 X1 F100\r\nM30\r\n")));
  eth_->card().script().SetMuted(true);

  // The server's one serving thread: the last client of the silent card's
  // controller closes it, then a client of the other controller is served
  // and one asks to open the closing controller again. Each card exchange
  // of the close, its worker threads' last ones first, would wait the
  // link's whole time-out in vain: minutes in all.
  EXPECT_TRUE(EndsWithin(
      [&] {
        quiet.Close();
        EXPECT_FALSE(quiet.is_open());
        EXPECT_NE(other.ShowTextBuffer(0, false).find("G1 X1 F100"), std::string::npos);
        // Refused while the close still waits for the card.
        EXPECT_FALSE(quiet.Open(kEthDevice));
        EXPECT_TRUE(quiet.closing());
      },
      45s));

  // The card answers again: the close ends by itself, and the controller
  // opens and closes as ever.
  eth_->card().script().SetMuted(false);
  ASSERT_TRUE(Eventually([&] { return !quiet.closing(); }, 180s));
  EXPECT_TRUE(other.is_open());
  ASSERT_TRUE(quiet.Open(kEthDevice));
  EXPECT_TRUE(quiet.threads_running());
  EXPECT_TRUE(EndsWithin([&] { quiet.Close(); }));
  EXPECT_FALSE(quiet.threads_running());
  EXPECT_FALSE(quiet.closing());
}

TEST_F(NcCardResetTest, AResetOfASilentCardKeepsNoProgramQueryWaitingAndSoonSaysSo) {
  LoadCardPrograms(kEthDevice, false);
  NcControl& quiet = Control(0);
  ASSERT_TRUE(quiet.Open(kEthDevice));
  ASSERT_TRUE(quiet.LoadProgram(0, WriteProgram("quiet.nc", "G1 X1 F100\r\nM30\r\n")));
  WriteMill(0, 1);
  NcControl& other = Control(1);
  ASSERT_TRUE(other.Open(0));
  ASSERT_TRUE(other.LoadProgram(0, WriteProgram("other.nc", "G1 X2 F100\r\nM30\r\n")));
  eth_->card().script().SetMuted(true);
  quiet.RequestReset();

  // The serving thread: a display polls the silent controller's program
  // (what the program queries read: the card's line, the executing buffer
  // under the buffer lock), then the other controller's client is served.
  EXPECT_TRUE(EndsWithin(
      [&] {
        for (int poll = 0; poll < 5; ++poll) {
          (void)quiet.CardProgramLine(0);
          NcHold buffer(quiet.locks().buffer(0));
          NcProgramBuffer* executing = nullptr;
          EXPECT_TRUE(quiet.ExecutingProgram(0, &executing));
          EXPECT_EQ(executing, quiet.cs(0).mainProgram.get());
        }
        EXPECT_NE(other.ShowTextBuffer(0, false).find("G1 X2 F100"), std::string::npos);
      },
      45s));

  // The reset says so after its first exchange the card left unanswered
  // (the link's ten seconds, behind the other threads' exchanges with the
  // card), not after each of its first four.
  const auto stopped = [&] {
    for (const NcErrorReport& r : quiet.ErrorRecords()) {
      if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) return true;
    }
    return false;
  };
  EXPECT_TRUE(Eventually(stopped, 60s));
  eth_->card().script().SetMuted(false);
  quiet.WaitForReset();
}

// A card that does not answer the open's commands: the open fails, with a
// stop record naming the card and the command, and nothing runs; the card
// answering again is opened as ever. A card that does not answer the close:
// the controller is closed all the same, and the close says the card did
// not answer.
TEST_F(NcCardResetTest, AnOpenOrACloseTheCardDoesNotAnswerFailsAndSaysWhy) {
  LoadCardPrograms(0, false);
  NcControl& c = Control(0);
  const auto stop_texts = [&] {
    std::vector<std::string> texts;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) texts.push_back(r.text);
    }
    return texts;
  };
  ASSERT_EQ(Host("mute 0 on"), "ok");
  EXPECT_FALSE(c.Open(0));
  EXPECT_FALSE(c.is_open());
  EXPECT_FALSE(c.threads_running());
  EXPECT_EQ(stop_texts(), std::vector<std::string>{
                              "The card (device 0) did not answer \"CLS DEL GAT\" in time: "
                              "controller 0 was not opened."});
  ASSERT_EQ(Host("mute 0 off"), "ok");
  ASSERT_TRUE(Eventually([&] { return !c.closing(); }, 120s));
  ASSERT_TRUE(c.Open(0));
  EXPECT_TRUE(c.threads_running());
  EXPECT_TRUE(stop_texts().empty()) << ::testing::PrintToString(stop_texts());

  ASSERT_EQ(Host("mute 0 on"), "ok");
  EXPECT_FALSE(c.Close());
  EXPECT_FALSE(c.is_open());
  const std::vector<std::string> texts = stop_texts();
  ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
  // Which of the close's exchanges the card leaves waiting longest depends
  // on the threads' timing: its own command, or the workers' last ones.
  const std::string own =
      "The card (device 0) did not answer \"close\" in time: controller 0 is closed.";
  const std::string late =
      "The card (device 0) has not answered the close's last exchanges within 2000 ms: "
      "controller 0 is closed, they end apart.";
  EXPECT_TRUE(texts[0] == own || texts[0] == late) << texts[0];
  ASSERT_EQ(Host("mute 0 off"), "ok");
  ASSERT_TRUE(Eventually([&] { return !c.closing(); }, 120s));
  ASSERT_TRUE(c.Open(0));
  EXPECT_TRUE(c.Close());
}

// A close whose card part waits for a client's load or rewind still under
// way says so: the card answers all along.
TEST_F(NcCardResetTest, ACloseHeldByALoadUnderWaySaysSoNotThatTheCardIsSilent) {
  LoadCardPrograms(0, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  uint64_t turn = 0;
  ASSERT_TRUE(c.BeginErrand(&turn));
  EXPECT_FALSE(c.Close());
  std::vector<std::string> texts;
  for (const NcErrorReport& r : c.ErrorRecords()) {
    if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) texts.push_back(r.text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{
                       "The card (device 0) has not ended a client's load, rewind or start of the "
                       "controller within 2000 ms: controller 0 is closed, the close's card "
                       "work ends after it."});
  c.EndErrand();
  ASSERT_TRUE(Eventually([&] { return !c.closing(); }, 120s));
  ASSERT_TRUE(c.Open(0));
  EXPECT_TRUE(c.Close());
}

}  // namespace
}  // namespace nc_card_reset_test
}  // namespace zimo::nc::testing
