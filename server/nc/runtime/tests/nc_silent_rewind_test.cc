// A client's rewind, load or cycle start on a controller whose Ethernet card
// stopped answering: the card work ends at the first exchange the card leaves
// unanswered (one time-out of the link, not one per exchange), one stop
// record names that exchange, and nothing more of the work reaches the card.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nc/runtime/control_actions.h"
#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_silent_rewind_test {
namespace {

class NcSilentRewindTest : public NcEthCardTest {
 protected:
  void SetUp() override {
    NcEthCardTest::SetUp();
    if (HasFatalFailure()) return;
    // The link's time-out cut from ten seconds to two, for the test's
    // length (a rewind that waits at every exchange still ends).
    cut_.emplace(2000);
  }
  void TearDown() override {
    if (eth_ != nullptr) eth_->card().script().SetMuted(false);
    cut_.reset();
    // The controllers close and the actions go before the card does.
    NcCardTest::TearDown();
    actions_.reset();
    eth_.reset();
  }

  // Controller 0 on the Ethernet card with its operator actions wired and
  // `program` loaded.
  NcControl& OpenWithProgram(const std::string& program) {
    LoadCardPrograms(kEthDevice, false);
    NcControl& c = Control(0);
    actions_ = std::make_unique<NcControlActions>(c);
    actions_->InstallHooks(c);
    EXPECT_TRUE(c.Open(kEthDevice));
    EXPECT_TRUE(c.LoadProgram(0, WriteProgram(program, "G1 X1 F100\r\nG1 X2\r\nM30\r\n")));
    return c;
  }

  // The controller's stop records of a card that did not answer.
  static std::vector<std::string> CardLateTexts(NcControl& c) {
    std::vector<std::string> texts;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) texts.push_back(r.text);
    }
    return texts;
  }

  std::optional<EthTimeoutCut> cut_;
  std::unique_ptr<NcControlActions> actions_;
};

TEST_F(NcSilentRewindTest, AnOperatorsRewindEndsAtTheCardsFirstUnansweredExchange) {
  NcControl& c = OpenWithProgram("rewound.nc");
  ASSERT_TRUE(CardLateTexts(c).empty()) << ::testing::PrintToString(CardLateTexts(c));
  eth_->card().script().SetMuted(true);

  // The client's rewind (on the serving thread, the program and control
  // locks held): its first card exchange, the host word's rewind bit, is
  // left unanswered, and no other exchange of it follows.
  int rewound = -1;
  EXPECT_TRUE(EndsWithin([&] { rewound = actions_->actions().RewindAll(); }, 180s));
  EXPECT_EQ(rewound, 0);
  EXPECT_EQ(CardLateTexts(c),
            std::vector<std::string>{
                "The card (device 2) did not answer the write of bit 20 of DPR 14280 in time: "
                "the rewind of coordinate system 1 was ended there."});
  // The host's side is rewound all the same: the loaded program stays the
  // current one.
  {
    NcHold buffer(c.locks().buffer(0));
    EXPECT_EQ(c.cs(0).currentProgram, c.cs(0).mainProgram.get());
  }

  // The card answers again: a rewind goes through whole.
  eth_->card().script().SetMuted(false);
  EXPECT_TRUE(EndsWithin([&] { rewound = actions_->actions().RewindAll(); }, 180s));
  EXPECT_EQ(rewound, 1);
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

// The client's cycle start (on its errand's thread, the host playing the
// panel): its first card exchange is left unanswered, the start ends there
// (it waited at each exchange before, and its run went out to a card that
// took it in unanswered), and no run reaches the card.
TEST_F(NcSilentRewindTest, ACycleStartEndsAtTheCardsFirstUnansweredExchange) {
  NcControl& c = OpenWithProgram("started.nc");
  ASSERT_TRUE(CardLateTexts(c).empty()) << ::testing::PrintToString(CardLateTexts(c));
  eth_->card().script().ClearLog();
  eth_->card().script().SetMuted(true);
  int started = -1;
  EXPECT_TRUE(EndsWithin([&] { started = actions_->actions().CycleStart(); }, 180s));
  EXPECT_EQ(started, 0);
  // (The panel's mode is its first question: a start in manual mode is
  // none.)
  EXPECT_EQ(CardLateTexts(c),
            std::vector<std::string>{"The card (device 2) did not answer the read of bits 4..7 of "
                                     "DPR 14208 in time: the cycle start was ended there."});
  for (const std::string& line : eth_->card().script().received()) {
    EXPECT_EQ(line.find(" R"), std::string::npos) << line;
  }
  eth_->card().script().SetMuted(false);
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

TEST_F(NcSilentRewindTest, ALoadOnASilentCardKeepsTheLoadedProgramAndSaysWhy) {
  NcControl& c = OpenWithProgram("kept.nc");
  eth_->card().script().SetMuted(true);
  const std::string other = WriteProgram("other.nc", "G1 Y5 F100\r\nM30\r\n");

  // The panel's mode is asked of the card first: unanswered, which program
  // is to be current is not known, and the load takes nothing.
  bool loaded = true;
  EXPECT_TRUE(EndsWithin([&] { loaded = c.LoadProgram(0, other); }, 180s));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(CardLateTexts(c),
            std::vector<std::string>{"The card (device 2) did not answer the read of 4 bytes at "
                                     "DPR 14208 in time: the load of \"" +
                                     other +
                                     "\" was ended there; the loaded program is as it was."});
  EXPECT_NE(c.ShowTextBuffer(0, false).find("G1 X1 F100"), std::string::npos);

  eth_->card().script().SetMuted(false);
  EXPECT_TRUE(EndsWithin([&] { loaded = c.LoadProgram(0, other); }, 180s));
  EXPECT_TRUE(loaded);
  EXPECT_NE(c.ShowTextBuffer(0, false).find("G1 Y5 F100"), std::string::npos);
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

}  // namespace
}  // namespace nc_silent_rewind_test
}  // namespace zimo::nc::testing
