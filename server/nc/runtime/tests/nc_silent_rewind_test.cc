// A client's rewind, load or cycle start on a controller whose Ethernet card
// stopped answering: the card work ends at the first exchange the card leaves
// unanswered (one time-out of the link, not one per exchange), one stop
// record names that exchange, and nothing more of the work reaches the card.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cardsim/card.h"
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

// The operator's change to auto mode, which opens the card's ring, and the
// restart that follows it, which aborts the card's program and reads the
// program again up to where the card stood: both sent their line without
// reading its answer. A card silent at either line was taken to have opened
// its ring or stopped its program, and nothing was recorded.
struct ModeChangeCase {
  const char* name;
  const char* line;   // the line the card leaves unanswered
  const char* ended;  // what the stop record says was ended there
  bool resumes;       // the program is read again after the restart
};

void PrintTo(const ModeChangeCase& c, std::ostream* out) { *out << c.name; }

class NcSilentModeChangeTest : public NcSilentRewindTest,
                               public ::testing::WithParamInterface<ModeChangeCase> {
 protected:
  // The panel's mode `mode` on the Ethernet card, waited for until the
  // controller has carried it out: the change, each system's restart and
  // its ring reset.
  void TakeMode(NcControl& c, uint32_t mode) {
    SetPanelMode(kEthDevice, mode);
    ASSERT_TRUE(Eventually([&] { return c.currentMode() == mode && !c.RotaryResetPending(); }))
        << "mode " << mode << " was not carried out";
  }
  // Whether the card has a rotary buffer open, as it answers its global
  // status (^G): bit 18 of the second of its two 24-bit words.
  bool CardRingOpen() {
    const cardsim::Reply reply = eth_->card().Control('\x07');
    EXPECT_FALSE(reply.lines.empty());
    if (reply.lines.empty() || reply.lines.front().size() < 12) return false;
    const unsigned long second = std::stoul(reply.lines.front().substr(6, 6), nullptr, 16);
    return ((second >> 18) & 1u) != 0;
  }
  bool Received(const std::string& line) {
    for (const std::string& entry : eth_->card().script().received()) {
      if (entry == line) return true;
    }
    return false;
  }
};

TEST_P(NcSilentModeChangeTest, AnUnansweredLineIsRecordedAndTheRingIsOpenOnlyWhereTheCardHasIt) {
  const ModeChangeCase& k = GetParam();
  NcControl& c = OpenWithProgram("resumed.nc");
  // Auto mode, then manual mode, which closes the ring, as an operator's
  // abort of a run leaves it.
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 1));
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 2));
  ASSERT_FALSE(CardRingOpen());
  ASSERT_TRUE(CardLateTexts(c).empty()) << ::testing::PrintToString(CardLateTexts(c));
  eth_->card().script().ClearLog();
  eth_->card().script().SilenceAt(k.line, 1);

  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 1));
  ASSERT_TRUE(Received(k.line)) << "the change to auto mode never sent " << k.line;
  EXPECT_EQ(CardLateTexts(c),
            std::vector<std::string>{std::string("The card (device 2) did not answer \"") +
                                     k.line + "\" in time: " + k.ended});
  // The controller's ring is open where the card's is, and only there (the
  // mirror of the card's status follows within its next refreshes).
  const bool card_open = CardRingOpen();
  EXPECT_TRUE(Eventually([&] { return c.RotaryOpen() == card_open; }))
      << "the card's ring is " << (card_open ? "open" : "closed")
      << ", the controller takes it for " << (c.RotaryOpen() ? "open" : "closed");
  if (k.resumes) {
    EXPECT_NE(c.parser_state(0), static_cast<uint32_t>(kStateIdle));
  } else {
    // The card may still run where it stood: nothing of the program is
    // read again for it until a rewind or a search.
    EXPECT_EQ(c.parser_state(0), static_cast<uint32_t>(kStateIdle));
  }
  eth_->card().script().ClearSilence();
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

// The card refuses "&n OPEN ROT" while its ring is open already: a change
// between auto and MDI mode, where each system's rewind and then the change
// itself open the ring again, leaves the ring open on both sides and records
// nothing.
TEST_F(NcSilentModeChangeTest, ARefusedOpenOfTheOpenRingKeepsItOpen) {
  NcControl& c = OpenWithProgram("resumed.nc");
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 1));
  ASSERT_TRUE(CardRingOpen());
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 3));
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 1));
  EXPECT_TRUE(CardRingOpen());
  EXPECT_TRUE(c.RotaryOpen());
  EXPECT_TRUE(CardLateTexts(c).empty()) << ::testing::PrintToString(CardLateTexts(c));
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

// The change to manual mode whose "&1 CLS" the card left unanswered: the
// card's ring stays open, the controller marked it closed. The change back
// to auto mode has the card refuse its "&1 OPEN ROT" (its ring is open):
// the controller then takes the ring for open again, as the card has it;
// taken for closed, it was neither fed nor closed by a later change.
TEST_F(NcSilentModeChangeTest, AnOpenRingAManualChangeLeftOpenIsTakenForOpenAgain) {
  NcControl& c = OpenWithProgram("resumed.nc");
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 1));
  ASSERT_TRUE(CardRingOpen());
  eth_->card().script().SilenceAt("&1 CLS", 1);
  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 2));
  const std::vector<std::string> late{
      "The card (device 2) did not answer \"&1 CLS\" in time: the change to manual mode was "
      "ended there."};
  ASSERT_EQ(CardLateTexts(c), late);
  ASSERT_TRUE(CardRingOpen());
  eth_->card().script().ClearSilence();

  ASSERT_NO_FATAL_FAILURE(TakeMode(c, 1));
  EXPECT_TRUE(CardRingOpen());
  EXPECT_TRUE(Eventually([&] { return c.RotaryOpen(); }))
      << "the card's ring is open, the controller takes it for closed";
  EXPECT_EQ(CardLateTexts(c), late);
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NcSilentModeChangeTest,
    ::testing::Values(ModeChangeCase{"TheRingsOpen", "&1 OPEN ROT",
                                     "the change to auto mode was ended there.", true},
                      ModeChangeCase{"TheRestartsAbort", "&1 A",
                                     "the restart of coordinate system 1 was ended there.",
                                     false}),
    [](const ::testing::TestParamInfo<ModeChangeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nc_silent_rewind_test
}  // namespace zimo::nc::testing
