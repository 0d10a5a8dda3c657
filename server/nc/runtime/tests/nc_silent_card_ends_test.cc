// A card that falls silent at the end of an operation's card work: the ring
// reset cut short by the controller's close (the server closes the
// controller of a client that died), and the last commands of the
// operator's reset. The card is not left with I57 off by a closed
// controller, and a reset that ended at an unanswered command says which.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_silent_card_ends_test {
namespace {

class NcSilentCardEndsTest : public NcEthCardTest {
 protected:
  // Whether the card has received a line containing `text` since its log
  // was last cleared.
  bool Received(const std::string& text) {
    for (const std::string& line : eth_->card().script().received()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// The card misses the ring reset's line that turns I57 on again, and while
// the link still waits for that answer the controller is closed: its fill
// thread stops, and with it the reset's offers of the line. The card
// answers again before the close's own commands; the close puts I57 back.
TEST_F(NcSilentCardEndsTest, ACloseDuringARingResetsMissedLineLeavesI57On) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(kEthDevice));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  ASSERT_EQ(eth_->card().IVar(57), 1);
  eth_->card().script().ClearLog();
  // One line unanswered: the first offer of "I57=1" (which waits the
  // link's whole time-out, 10 s on Ethernet).
  eth_->card().script().SilenceAt("I57=1", 1);
  c.SetBufferMode(0, kFillResetBuffer);
  ASSERT_TRUE(Eventually([&] { return Received("I57=1"); }));
  ASSERT_EQ(eth_->card().IVar(57), 0) << "the reset turned I57 off before the line";
  (void)c.Close();
  ASSERT_TRUE(Eventually([&] { return !c.closing(); }, 120s))
      << "the close's card part never ended";
  EXPECT_EQ(eth_->card().IVar(57), 1);
}

// The operator's reset ends with I5 and the rewinds of the programs; a card
// silent at one of those lines ends the preparation there, and the
// controller's stop record names the line, as for the set-up commands
// before.
struct EndCase {
  const char* name;
  const char* line;  // the command the card leaves unanswered
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class NcResetEndSilenceTest : public NcSilentCardEndsTest,
                              public ::testing::WithParamInterface<EndCase> {};

TEST_P(NcResetEndSilenceTest, AnUnansweredLineOfTheResetsEndIsRecorded) {
  // The link's time-out cut from ten seconds to two, for the test's length.
  EthTimeoutCut cut(2000);
  LoadCardPrograms(kEthDevice, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(kEthDevice));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  // A loaded program: the reset rewinds it.
  ASSERT_TRUE(
      c.LoadProgram(0, WriteProgram("square.nc", "G90 G1 F100\r\nX1\r\nY1\r\nM30\r\n")));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  eth_->card().script().ClearLog();
  eth_->card().script().SilenceAt(GetParam().line, 1);
  c.RequestReset();
  ASSERT_TRUE(Eventually([&] { return !c.reset_running(); }, 120s)) << "the reset never ended";
  ASSERT_TRUE(Received(GetParam().line)) << "the reset never sent " << GetParam().line;
  std::vector<std::string> stops;
  for (const NcErrorReport& r : c.ErrorRecords()) {
    if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) stops.push_back(r.text);
  }
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops.front(),
            std::string("Reset function did not occur in time or failed. Check reset program "
                        "(reset.zko) as functional. The card did not answer \"") +
                GetParam().line + "\" in time: its preparation was ended there.");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NcResetEndSilenceTest,
    ::testing::Values(EndCase{"TheCardsI5", "I5=2"}, EndCase{"TheRewindsAbort", "&1 A"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nc_silent_card_ends_test
}  // namespace zimo::nc::testing
