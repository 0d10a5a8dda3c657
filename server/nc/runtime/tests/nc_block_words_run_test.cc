// Blocks whose words the card must get whole, run on the simulated card: a
// dwell with a move, a G code the code table does not hold, and the cutter
// radius of a tool kept in inches on a metric machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "motion_log_match.h"
#include "nc_card_fixture.h"
#include "nc_program_run_fixture.h"

namespace zimo::nc::testing {
namespace nc_block_words_run_test {
namespace {

class NcBlockWordsRunTest : public NcProgramRunFixture {
 protected:
  // The older card with the NC's card programs, feed rates per minute and
  // its motors homed; controller 0 open with `text` loaded, in auto mode,
  // the whole program parsed and in the card's ring.
  void Load(const std::string& text) { LoadToRun("words.nc", text); }
  // The entries of the card's motion log from the block of `line` (its
  // "M22==line" entry) to that block's end.
  std::vector<std::string> Block(const std::vector<std::string>& log, uint32_t line) {
    const std::string mark = "&1 M22==" + std::to_string(line);
    auto at = std::find(log.begin(), log.end(), mark);
    if (at == log.end()) return {};
    auto end = std::find(at, log.end(), std::string("&1 BLOCK STOP"));
    return std::vector<std::string>(at + 1, end);
  }
};

// A dwell with a move: the card dwells, then moves, and the next block
// starts where that move ended.
TEST_F(NcBlockWordsRunTest, ADwellWithAMoveDwellsThenMoves) {
  Load("G90 G1 F100\r\nG04 P.001 G0 X1.0 Y1.0\r\nG0 Z0.25\r\nM30\r\n");
  RunToEnd();
  const std::vector<std::string> log = MotionLog(0);
  EXPECT_EQ(Block(log, 2), (std::vector<std::string>{"&1 G0", "&1 G4", "&1 P0.001", "&1 X1",
                                                       "&1 Y1"}))
      << Listing(log);
  EXPECT_EQ(Block(log, 3), (std::vector<std::string>{"&1 G0", "&1 Z0.25"})) << Listing(log);
  EXPECT_TRUE(InOrder(log, {"&1 X1", "&1 Y1", "&1 Z0.25"})) << Listing(log);
}

// A G code the table does not hold: an error naming it, at its line, and
// the reading stops before it; nothing of that block or after reaches the
// card's ring.
TEST_F(NcBlockWordsRunTest, AGCodeTheTableLacksIsAnErrorAndNothingOfItIsSent) {
  Load("G90 G1 F100\r\nX1\r\nG5.1 X2 Y2\r\nX3\r\nM30\r\n");
  NcControl& c = Control(0);
  ASSERT_TRUE(Eventually([&] { return events_[0].HasError(0xC0110057); }));
  bool named = false;
  for (const auto& e : events_[0].errors()) {
    if (e.id == 0xC0110057) named = e.text == "G5.1 code is invalid" && e.line == 3;
  }
  EXPECT_TRUE(named);
  // The last line the parser translated is line 2's: the card's ring holds
  // nothing of line 3 or after.
  EXPECT_EQ(c.translator().cs[0].line, 2u);
}

// docs/nc.md's all-metric mill with tool records in inches (their default):
// the radius G10 gives in millimetres reaches the card in millimetres.
TEST_F(NcBlockWordsRunTest, TheCutterRadiusReachesTheCardInTheMachinesUnit) {
  NcSettings s(0, 0);
  s.SetLong("System", "numOfTools", 10);
  s.SetLong("CoordSys0", "metricUnits", 1);
  for (const char* axis : {"AxisX0", "AxisY0", "AxisZ0"}) s.SetLong(axis, "metricUnits", 1);
  Load("G21 G90\r\nG10 P1003 R2.5\r\nG1 X1 D3 F100\r\nD0\r\nM30\r\n");
  RunToEnd();
  const std::vector<std::string> log = MotionLog(0);
  const std::vector<std::string> block = Block(log, 3);
  EXPECT_TRUE(InOrder(block, {"&1 CCR2.5", "&1 M158=3"})) << Listing(log);
}

}  // namespace
}  // namespace nc_block_words_run_test
}  // namespace zimo::nc::testing
