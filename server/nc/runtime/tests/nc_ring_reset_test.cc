// The fill thread's reset of a coordinate system's rotary buffer on an older
// card turns I57 off and on again around the clearing. A card that misses
// the line that turns it on (its exchange timed out) must not be left with
// I57 off while the controller goes on as if the reset had ended well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_ring_reset_test {
namespace {

// The ring reset's records that name an unanswered line.
std::vector<std::string> Unanswered(NcControl& c) {
  std::vector<std::string> texts;
  for (const NcErrorReport& r : c.ErrorRecords()) {
    if (r.text.find("did not answer") != std::string::npos) texts.push_back(r.text);
  }
  return texts;
}

std::string Listing(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += "\n  " + t;
  return out;
}

class NcRingResetTest : public NcEthCardTest {};

struct SilenceCase {
  const char* name;
  // Lines the card leaves unanswered from the one that turns I57 on
  // (-1: every one until the test ends the silence). On Ethernet each one
  // costs the link's time-out of 10 s.
  int silent_lines;
  int i57_after;               // I57 on the card once the reset has ended
  bool names_the_line;         // a stop record names the unanswered line
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class NcRingResetSilenceTest : public NcRingResetTest,
                               public ::testing::WithParamInterface<SilenceCase> {};

// A card that misses the line once answers it when it is sent again, and
// the reset ends with I57 on and nothing recorded; a card that never answers
// it is left with I57 off, and the controller's stop record says which line
// the card did not answer.
TEST_P(NcRingResetSilenceTest, TheLineThatTurnsI57OnIsTakenOrTheMissIsRecorded) {
  const SilenceCase& k = GetParam();
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(kEthDevice));
  // The open's own ring reset first.
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  ASSERT_EQ(eth_->card().IVar(57), 1);
  ASSERT_TRUE(Unanswered(c).empty()) << Listing(Unanswered(c));
  eth_->card().script().SilenceAt("I57=1", k.silent_lines);
  // A reset of the ring, as a search or a restart asks for it.
  c.SetBufferMode(0, kFillResetBuffer);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).fill.mode() != kFillResetBuffer; }, 120s))
      << "the ring reset never ended";
  eth_->card().script().ClearSilence();
  EXPECT_EQ(eth_->card().IVar(57), k.i57_after);
  const std::vector<std::string> unanswered = Unanswered(c);
  if (k.names_the_line) {
    ASSERT_EQ(unanswered.size(), 1u) << Listing(unanswered);
    EXPECT_NE(unanswered.front().find("\"I57=1"), std::string::npos) << unanswered.front();
    EXPECT_NE(unanswered.front().find("device 2"), std::string::npos) << unanswered.front();
  } else {
    EXPECT_TRUE(unanswered.empty()) << Listing(unanswered);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, NcRingResetSilenceTest,
    ::testing::Values(SilenceCase{"MissedOnce", 1, 1, false},
                      SilenceCase{"NeverAnswered", -1, 0, true}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

// A card that refuses the line that clears the ring (an error answer: it
// ran none of it) has not had its ring cleared: the reset says so in a stop
// record, where it took the error answer for the line done.
TEST_F(NcRingResetTest, AClearingLineTheCardRefusesIsRecorded) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(kEthDevice));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  ASSERT_TRUE(Unanswered(c).empty()) << Listing(Unanswered(c));
  eth_->card().script().ClearLog();
  // ERR005: no buffer open, as a card answers the clearing line of an open
  // ring when it has none open.
  eth_->card().script().FailLinesMatching("CLR CLS I57=0", 5);
  c.SetBufferMode(0, kFillResetBuffer);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).fill.mode() != kFillResetBuffer; }))
      << "the ring reset never ended";
  eth_->card().script().FailLinesMatching("", 0);
  std::string refused;
  for (const std::string& line : eth_->card().script().received()) {
    if (line.find("CLR CLS I57=0") != std::string::npos) refused = line;
  }
  ASSERT_FALSE(refused.empty()) << "the reset sent no clearing line";
  std::vector<std::string> stops;
  for (const NcErrorReport& r : c.ErrorRecords()) {
    if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) stops.push_back(r.text);
  }
  EXPECT_EQ(stops, std::vector<std::string>{"The card (device 2) refused \"" + refused +
                                            "\": the reset of the rotary buffer of coordinate "
                                            "system 1 did not clear it."});
}

}  // namespace
}  // namespace nc_ring_reset_test
}  // namespace zimo::nc::testing
