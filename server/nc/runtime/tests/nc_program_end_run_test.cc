// What the end of a main program leaves to the next run, on the simulated
// card: the program run twice, the card's moves of each run read from its
// motion log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "motion_log_match.h"
#include "nc_card_fixture.h"
#include "nc_program_run_fixture.h"
#include "nc/runtime/locks.h"

namespace zimo::nc::testing {
namespace nc_program_end_run_test {
namespace {

// The axis words ("&1 X-2") of the block of program line `line` in the
// `run`-th run (0 the first) of the log, from its "M22==line" entry to its
// BLOCK STOP.
std::vector<std::string> AxisWords(const std::vector<std::string>& log, uint32_t line, int run) {
  const std::string mark = "&1 M22==" + std::to_string(line);
  auto at = log.begin();
  for (int n = 0; n <= run; ++n) {
    at = std::find(n == 0 ? at : at + 1, log.end(), mark);
    if (at == log.end()) return {};
  }
  std::vector<std::string> words;
  for (auto e = at; e != log.end() && *e != "&1 BLOCK STOP"; ++e) {
    if (e->rfind("&1 X", 0) == 0 || e->rfind("&1 Y", 0) == 0 || e->rfind("&1 Z", 0) == 0) {
      words.push_back(*e);
    }
  }
  return words;
}

class NcProgramEndRunTest : public NcProgramRunFixture {
 protected:
  // Coordinate system 0 and its X, Y and Z in millimetres.
  static void MetricMill() {
    NcSettings s(0, 0);
    s.SetLong("CoordSys0", "metricUnits", 1);
    for (const char* axis : {"AxisX0", "AxisY0", "AxisZ0"}) s.SetLong(axis, "metricUnits", 1);
  }
  // After the first run's end: waits until the parser has read the program
  // ahead for the next part up to `line`.
  bool ReadAheadTo(uint32_t line) {
    NcControl& c = Control(0);
    return Eventually([&] {
      NcHold buffer(c.locks().buffer(0));
      const NcProgramBuffer* program = c.cs(0).currentProgram;
      return program != nullptr && program->parse_line >= line && c.cs(0).queue.empty();
    });
  }
  // Rewinds coordinate system 1's program to its first line, as the
  // operator's rewind does (the card's motion aborted).
  void Rewind() {
    NcControl& c = Control(0);
    NcHold buffer(c.locks().buffer(0));
    c.RewindProgram(0, true);
  }
  // Loads, after the first program's end, a second whose line 6 moves to
  // X1 Y1 Z1 before any line of its own sets a scaling, mirror or length,
  // and runs it to its end; false when it did not get there.
  bool LoadAndRunSecond() {
    return Control(0).LoadProgram(0, WriteProgram("second.nc",
                                                  "G21 G90 G17\r\n"          // 1
                                                  "\r\n"                     // 2
                                                  "\r\n"                     // 3
                                                  "\r\n"                     // 4
                                                  "\r\n"                     // 5
                                                  "G1 X1 Y1 Z1 F6000\r\n"    // 6
                                                  "G0 X0 Y0 Z0\r\n"          // 7
                                                  "M30\r\n")) &&
           RunSecondPart();
  }
  // Once the program (loaded or rewound again) is ready, runs it to the
  // second part's end; false when it did not get there.
  bool RunSecondPart() {
    NcControl& c = Control(0);
    if (!Eventually([&] {
          return !c.RotaryResetPending() && c.cs(0).queue.empty() && c.parser_state(0) != 1;
        })) {
      return false;
    }
    if (ZimoSendCommandA(0, "&1 R") == 0) return false;
    return WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 2; });
  }
};

// The program's end (M30) ends the scaling, the mirror image and the tool
// length the program set: the second run's moves before the program sets
// them again are unscaled, unmirrored and without the tool's length. The
// mirror flag of X used to stay on (the second run's mirror of Y mirrored X
// as well) and the tool length moved every move of that run. (The local
// shift's end is shown by the dry run.)
TEST_F(NcProgramEndRunTest, TheNextRunStartsWithoutTheShiftsMirrorAndScalingOfTheLast) {
  MetricMill();
  LoadToRun("ends.nc",
            "G21 G90 G17\r\n"                // 1
            "G1 X1 Y1 Z1 F6000\r\n"          // 2
            "G51.1 Y0\r\n"                   // 3  the mirror of Y about Y0
            "G1 X2 Y2 Z2\r\n"                // 4
            "G50.1\r\n"                      // 5
            "#2001=3\r\n"                    // 6  tool 1 is 3 long
            "G43 H1\r\n"                     // 7
            "G90\r\n"                        // 8
            "G51 X0 Y0 Z0 I2 J2 K2\r\n"      // 9
            "G51.1 X0\r\n"                   // 10
            "G1 X1 Y1 Z1\r\n"                // 11 X(-1*2) Y(1*2) Z(1*2+3)
            "G0 X0 Y0 Z0\r\n"                // 12
            "M30\r\n");                      // 13
  NcControl& c = Control(0);
  RunToEnd();
  // The end's rewind reads the program again into the ring for the next
  // start, up to the statement line (held until the card gets there).
  ASSERT_TRUE(Eventually([&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() &&
           c.parser_state(0) == kStateHeldBlock;
  }));
  ASSERT_TRUE(RunSecondPart()) << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    EXPECT_EQ(AxisWords(log, 2, run), (std::vector<std::string>{"&1 X1", "&1 Y1", "&1 Z1"}))
        << Listing(log);
    EXPECT_EQ(AxisWords(log, 4, run), (std::vector<std::string>{"&1 X2", "&1 Y-2", "&1 Z2"}))
        << Listing(log);
    EXPECT_EQ(AxisWords(log, 11, run), (std::vector<std::string>{"&1 X-2", "&1 Y2", "&1 Z5"}))
        << Listing(log);
  }
}

// The same for the next program loaded: a program that ends with its mirror
// image and scaling on (they end with it, so it does not cancel them) and
// has no statement line to hold its reading back. After its end the parser
// reads it again ahead for the next part, the mirror and scaling lines
// included; a program loaded then must still start without them (the
// guide says so). Its move went out mirrored and scaled: X-2 Y2 Z2 for
// X1 Y1 Z1 (the card moved X to -2).
TEST_F(NcProgramEndRunTest, AProgramLoadedAfterTheEndStartsWithoutTheLastsMirrorAndScaling) {
  MetricMill();
  LoadToRun("first.nc",
            "G21 G90 G17\r\n"                // 1
            "G51 X0 Y0 Z0 I2 J2 K2\r\n"      // 2
            "G51.1 X0\r\n"                   // 3
            "G1 X1 Y1 Z1 F6000\r\n"          // 4 X-2 Y2 Z2
            "M30\r\n");                      // 5
  RunToEnd();
  // The end's rewind reads the whole program again, ahead for the next part.
  ASSERT_TRUE(ReadAheadTo(5));
  ASSERT_TRUE(LoadAndRunSecond()) << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  EXPECT_EQ(AxisWords(log, 4, 0), (std::vector<std::string>{"&1 X-2", "&1 Y2", "&1 Z2"}))
      << Listing(log);
  EXPECT_EQ(AxisWords(log, 6, 0), (std::vector<std::string>{"&1 X1", "&1 Y1", "&1 Z1"}))
      << Listing(log);
}

// The same for the tool length: after the end of a program that switches
// its tool's length on, the parser reads it again ahead for the next part,
// G43 included (up to the statement line, held until the card gets there);
// a program loaded then starts without the length. Its Z went out with the
// tool's 3 added (Z4 for Z1): a move 3 mm off, toward the work for a tool
// shorter than the one that was set.
TEST_F(NcProgramEndRunTest, AProgramLoadedAfterTheEndStartsWithoutTheLastsToolLength) {
  MetricMill();
  LoadToRun("first.nc",
            "G21 G90 G17\r\n"                // 1
            "G43 H1\r\n"                     // 2
            "G1 X1 Y1 Z1 F6000\r\n"          // 3 Z1: tool 1 not yet set
            "#2001=3\r\n"                    // 4 tool 1 is 3 long
            "M30\r\n");                      // 5
  NcControl& c = Control(0);
  RunToEnd();
  ASSERT_TRUE(Eventually([&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() &&
           c.parser_state(0) == kStateHeldBlock;
  }));
  ASSERT_TRUE(LoadAndRunSecond()) << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  EXPECT_EQ(AxisWords(log, 3, 0), (std::vector<std::string>{"&1 X1", "&1 Y1", "&1 Z1"}))
      << Listing(log);
  EXPECT_EQ(AxisWords(log, 6, 0), (std::vector<std::string>{"&1 X1", "&1 Y1", "&1 Z1"}))
      << Listing(log);
}

// And for the same program rewound after its end: the program's lines
// before its own mirror line go out unmirrored again. They went out
// mirrored (X-1 for line 2's X1): the read-ahead of the next part had set
// the mirror in the host's tables again, and the rewind left it there.
TEST_F(NcProgramEndRunTest, AProgramRewoundAfterItsEndRunsItsLinesBeforeItsMirrorUnmirrored) {
  MetricMill();
  LoadToRun("rewound.nc",
            "G21 G90 G17\r\n"                // 1
            "G1 X1 Y1 Z1 F6000\r\n"          // 2
            "G51.1 X0\r\n"                   // 3
            "G1 X2 Y2 Z2\r\n"                // 4 X-2
            "G0 X0 Y0 Z0\r\n"                // 5
            "M30\r\n");                      // 6
  RunToEnd();
  ASSERT_TRUE(ReadAheadTo(6));
  Rewind();
  ASSERT_TRUE(RunSecondPart()) << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    EXPECT_EQ(AxisWords(log, 2, run), (std::vector<std::string>{"&1 X1", "&1 Y1", "&1 Z1"}))
        << Listing(log);
    EXPECT_EQ(AxisWords(log, 4, run), (std::vector<std::string>{"&1 X-2", "&1 Y2", "&1 Z2"}))
        << Listing(log);
  }
}

// And for a rewind in mid-program, the mirror image on: the program stopped
// at its M0 after its own mirror line (read, with the lines after, into the
// host's tables) and is rewound there. The next run's lines before its
// mirror line go out unmirrored; they went out mirrored (X-1 for line 2's
// X1), the rewind leaving the mirror the lines read before it had set.
TEST_F(NcProgramEndRunTest, AProgramRewoundInMidRunWithItsMirrorOnStartsUnmirrored) {
  MetricMill();
  LoadToRun("stopped.nc",
            "G21 G90 G17\r\n"                // 1
            "G1 X1 Y1 Z1 F6000\r\n"          // 2
            "G51.1 X0\r\n"                   // 3
            "G1 X2 Y2 Z2\r\n"                // 4 X-2
            "M0\r\n"                         // 5
            "G0 X0 Y0 Z0\r\n"                // 6
            "M30\r\n");                      // 7
  NcControl& c = Control(0);
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns(0, [&] {
    return !AxisWords(MotionLog(0), 4, 0).empty() && c.CardProgramLine(0) >= 5;
  })) << Listing(MotionLog(0));
  ASSERT_TRUE(ReadAheadTo(5));
  Rewind();
  ASSERT_TRUE(Eventually([&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() && c.parser_state(0) != 1;
  }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns(0, [&] { return !AxisWords(MotionLog(0), 4, 1).empty(); }))
      << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    EXPECT_EQ(AxisWords(log, 2, run), (std::vector<std::string>{"&1 X1", "&1 Y1", "&1 Z1"}))
        << Listing(log);
    EXPECT_EQ(AxisWords(log, 4, run), (std::vector<std::string>{"&1 X-2", "&1 Y2", "&1 Z2"}))
        << Listing(log);
  }
}

}  // namespace
}  // namespace nc_program_end_run_test
}  // namespace zimo::nc::testing
