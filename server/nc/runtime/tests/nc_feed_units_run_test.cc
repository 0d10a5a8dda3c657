// The feed the card's moves run at after the program changes its units
// (G20, G21) without a new F, run on the simulated card: the F value is read
// in the units in force for every kind of move (a named G1, a modal straight
// move, an arc), so the card holds the new reading before the first move
// after the change, whichever kind that move is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "motion_log_match.h"
#include "nc_card_fixture.h"
#include "nc_program_run_fixture.h"

namespace zimo::nc::testing {
namespace nc_feed_units_run_test {
namespace {

// The card's value of a word entry ("&1 F254" with letter 'F'), or false
// when the entry is no such word.
bool WordOf(const std::string& entry, char letter, double* value) {
  const std::string head = std::string("&1 ") + letter;
  if (entry.rfind(head, 0) != 0 || entry.size() == head.size()) return false;
  const char first = entry[head.size()];
  if (!(first == '-' || first == '.' || (first >= '0' && first <= '9'))) return false;
  *value = std::strtod(entry.c_str() + head.size(), nullptr);
  return true;
}

// For each program line in `lines`, the feed the card held when that line's
// move started: the value of the last F the card ran before the first axis
// word of the line's block (from its "M22==line" entry to its BLOCK STOP).
// -1 when the block or its move is not in the log, or no F came before it.
std::vector<double> FeedsOfLines(const std::vector<std::string>& log,
                                 const std::vector<uint32_t>& lines) {
  std::vector<double> feeds;
  for (const uint32_t line : lines) {
    double feed = -1.0;
    const std::string mark = "&1 M22==" + std::to_string(line);
    const auto at = std::find(log.begin(), log.end(), mark);
    if (at != log.end()) {
      const auto stop = std::find(at, log.end(), std::string("&1 BLOCK STOP"));
      const auto move = std::find_if(at, stop, [](const std::string& e) {
        double v = 0;
        return WordOf(e, 'X', &v) || WordOf(e, 'Y', &v) || WordOf(e, 'Z', &v);
      });
      if (move != stop) {
        for (auto e = log.begin(); e != move; ++e) {
          double v = 0;
          if (WordOf(*e, 'F', &v)) feed = v;
        }
      }
    }
    feeds.push_back(feed);
  }
  return feeds;
}

class NcFeedUnitsRunTest : public NcProgramRunFixture {
 protected:
  // The older card with the NC's card programs, feed rates per minute and
  // its motors homed; controller 0 a mill metric throughout (the system and
  // its axes in millimetres: feeds reach the card in mm/min), open with
  // `text` loaded, in auto mode, the whole program parsed and in the ring.
  void Load(const std::string& text) {
    NcSettings s(0, 0);
    s.SetLong("CoordSys0", "metricUnits", 1);
    for (const char* axis : {"AxisX0", "AxisY0", "AxisZ0"}) s.SetLong(axis, "metricUnits", 1);
    LoadToRun("feed_units.nc", text);
  }
};

// F10 given under G20 is 10 in/min, 254 mm/min on the card; after G21 the
// same F reads 10 mm/min, and after G20 again 254. The moves are short (the
// card runs at wall time): tenths of a millimetre at 10 mm/min.
TEST_F(NcFeedUnitsRunTest, EveryMoveAfterAUnitChangeRunsAtTheFeedReadInTheNewUnits) {
  Load(
      "G90 G17\r\n"                 // 1
      "G20 G1 X0.01 F10\r\n"        // 2  a named G1 in inches: 254 mm/min
      "G21\r\n"                     // 3
      "G2 X0.354 Y0 I0.05 J0\r\n"   // 4  an arc right after the change: 10
      "G1 X0.454\r\n"               // 5  a named G1: 10
      "G20\r\n"                     // 6
      "X0.02\r\n"                   // 7  a modal straight move after the change: 254
      "G3 X0.03 Y0 I0.005 J0\r\n"   // 8  an arc in the same units: 254
      "G21\r\n"                     // 9
      "G3 X0.862 Y0 I0.05 J0\r\n"   // 10 an arc right after the change: 10
      "G0 X0 Y0\r\n"                // 11
      "M30\r\n");                   // 12
  RunToEnd();
  const std::vector<std::string> log = MotionLog(0);
  EXPECT_EQ(FeedsOfLines(log, {2, 4, 5, 7, 8, 10}),
            (std::vector<double>{254, 10, 10, 254, 254, 10}))
      << Listing(log);
  // The moves themselves went in millimetres: X of lines 2, 7, 8 converted.
  EXPECT_TRUE(InOrder(log, {"&1 X0.254", "&1 X0.354", "&1 X0.454", "&1 X0.508", "&1 X0.762",
                            "&1 X0.862"}))
      << Listing(log);
}

}  // namespace
}  // namespace nc_feed_units_run_test
}  // namespace zimo::nc::testing
