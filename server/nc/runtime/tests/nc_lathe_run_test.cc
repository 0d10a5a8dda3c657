// Lathes on the simulated cards: roughing cycles written to their cycle
// files and streamed to the card, two controllers cutting at once, and a
// program loaded while a cycle's file still waits to stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corvan/status_api.h"
#include "motion_log_match.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_lathe_run_test {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Golden(const std::string& name) {
  std::ifstream in(std::string(ZIMO_NC_RUNTIME_DATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Diameter programming (G62.1), a G71 roughing of depth `depth` over a
// contour of lines and an R arc, its G70 finish (worked out in
// lathe_rough.motion.txt beside the goldens).
std::string RoughingProgram(const char* depth) {
  return std::string("G62.1\r\nG0 X8 Z0.2\r\nG71 U") + depth +
         " R0.1\r\n"
         "G71 P10 Q20 U0.08 W0.01\r\n"
         "N10 G0 X2\r\nG1 Z-1 F200\r\nG2 X3 Z-1.5 R0.5\r\nN20 G1 X6\r\n"
         "G0 X8.4\r\nG70 P10 Q20\r\nM30\r\n";
}

class NcLatheRunTest : public NcCardTest {
 protected:
  // Two older cards: the same card programs and motion on both.
  NcLatheRunTest() { second_card_ = "pci older"; }

  void SetUp() override {
    NcCardTest::SetUp();
    if (HasFatalFailure()) return;
    // The cycle files are written in the current folder: the test's own.
    folder_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());
  }
  void TearDown() override {
    NcCardTest::TearDown();
    if (!folder_.empty()) std::filesystem::current_path(folder_);
  }

  // Controller `control` on card `device` as a lathe (X on motor 0, Z on
  // motor 2, diameter mode G62.1), the card's programs loaded, feed rates
  // per minute and the motors homed.
  void PrepareLathe(uint32_t device, unsigned control) {
    NcSettings s(device, control);
    s.SetLong("System", "OperationMode", 1);
    s.SetLong("System", "machineType", 2);
    s.SetLong("Code", "machine", 2);
    s.SetLong("Code\\Group22", "diameterXAxis", 1062);
    s.SetLong("Code\\Group22", "radiusXAxis", 1063);
    s.SetLong("AxisY0", "Enabled", 0);
    for (const char* section : {"AxisX0", "AxisZ0"}) {
      s.SetLong(section, "Enabled", 1);
      s.SetDouble(section, "fatalFollow", 1.0);
      s.SetDouble(section, "warnFollow", 0.5);
    }
    s.SetLong("AxisX0", "Motor", 0);
    s.SetLong("AxisZ0", "Motor", 2);
    LoadCardPrograms(device, false);
    ASSERT_NE(ZimoSendCommandA(device, "I190=60000"), 0);
    ASSERT_TRUE(HomeMotors(device, 3));
  }

  // Auto mode taken up (its restart parsed the program again, to its end),
  // then the cycle start and the part's end.
  static bool Parsed(NcControl& c) {
    return c.currentMode() == 1 && !c.RotaryResetPending() && c.cs(0).queue.empty() &&
           c.parser_state(0) == kStateEndMain;
  }

  std::filesystem::path folder_;
};

// Two lathe controllers, each on its own card, with roughing cycles of
// different depths. Each writes its cycle file while the other's waits to
// stream (the rings are closed in manual mode): neither may rewrite the
// other's file. Then both cut at once, and each card runs its own program
// whole.
TEST_F(NcLatheRunTest, TwoLathesCuttingAtOnceEachStreamTheirOwnCycles) {
  PrepareLathe(0, 0);
  PrepareLathe(1, 1);
  NcControl& a = Control(0);
  NcControl& b = Control(1);
  ASSERT_TRUE(a.Open(0));
  ASSERT_TRUE(b.Open(1));
  for (uint32_t device : {0u, 1u}) SetPanelMode(device, 2);
  ASSERT_TRUE(Eventually([&] {
    return a.currentMode() == 2 && b.currentMode() == 2 && !a.RotaryOpen() && !b.RotaryOpen();
  }));
  ASSERT_TRUE(a.LoadProgram(0, WriteProgram("coarse.nc", RoughingProgram("0.5"))));
  ASSERT_TRUE(Eventually([&] { return a.cs(0).streamPending.load(); }));
  ASSERT_TRUE(b.LoadProgram(0, WriteProgram("fine.nc", RoughingProgram("0.25"))));
  ASSERT_TRUE(Eventually([&] { return b.cs(0).streamPending.load(); }));
  const std::string file_a = a.cs(0).cycleFiles.cycle_name();
  const std::string file_b = b.cs(0).cycleFiles.cycle_name();
  EXPECT_NE(file_a, file_b);
  EXPECT_EQ(ReadAll(file_a), ReadAll(std::string(ZIMO_NC_RUNTIME_DATA) + "/lathe_rough.g71"));
  EXPECT_EQ(ReadAll(file_b),
            ReadAll(std::string(ZIMO_NC_RUNTIME_DATA) + "/lathe_rough_fine.g71"));

  for (uint32_t device : {0u, 1u}) SetPanelMode(device, 1);
  ASSERT_TRUE(Eventually([&] { return Parsed(a) && Parsed(b); }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_NE(ZimoSendCommandA(1, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns({0, 1}, [&] {
    return a.parts()->counters().PartsTotal() == 1 && b.parts()->counters().PartsTotal() == 1;
  })) << Listing(MotionLog(0)) << Listing(MotionLog(1));
  // The end's handshake stopped each card; the rewind's abort follows.
  ASSERT_TRUE(Eventually([] { return ZimoDPRProgRunning(0, 0) == 0 && ZimoDPRProgRunning(1, 0) == 0; }));
  EXPECT_TRUE(RanAsExpected(MotionLog(0), Golden("lathe_rough.motion")));
  EXPECT_TRUE(RanAsExpected(MotionLog(1), Golden("lathe_rough_fine.motion")));
}

// The card's ring is full, so a roughing cycle's file waits to stream and
// the parser stands right after the cycle's last contour block. A program
// loaded now is a program of its own: its blocks reach the card, none is
// taken into the old cycle's contour.
TEST_F(NcLatheRunTest, AProgramLoadedWhileACycleWaitsToStreamRunsWhole) {
  PrepareLathe(0, 0);
  // A ring of a hundred units: a few blocks fill it.
  NcSettings(0, 0).SetLong("System", "RotBufSize0", 100);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  std::string long_program = "G62.1\r\nG0 X8 Z0.2\r\n";
  for (int i = 0; i < 40; ++i) long_program += i % 2 == 0 ? "G1 Z0.1 F200\r\n" : "G1 Z0.2\r\n";
  long_program += RoughingProgram("0.5").substr(std::string("G62.1\r\nG0 X8 Z0.2\r\n").size());
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long.nc", long_program)));
  SetPanelMode(0, 1);
  // The card is not started: the ring fills and the cycle's file waits.
  ASSERT_TRUE(Eventually([&] {
    return c.currentMode() == 1 && !c.RotaryResetPending() && c.cs(0).streamPending.load() &&
           c.parser_state(0) == kStateParse;
  }));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("short.nc", "G0 X8 Z0.2\r\nG1 Z-1 F200\r\nX6\r\nM30\r\n")));
  ASSERT_TRUE(Eventually([&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() && c.parser_state(0) == kStateEndMain;
  }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
      << Listing(MotionLog(0));
  ASSERT_TRUE(Eventually([] { return ZimoDPRProgRunning(0, 0) == 0; }));
  // Worked out in lathe_rough.motion.txt: the short program's own blocks in
  // the modal state the long one left (diameter mode: X8 is X4).
  EXPECT_TRUE(RanAsExpected(MotionLog(0), Golden("lathe_after_cycle.motion")));
}

// A roughing cycle whose Q label is nowhere after it would take every
// later block into its contour, the program's end included, with no error.
// It is a code error naming the label instead, which stops the program at
// the cycle's line (running the contour blocks as plain moves would cut the
// finished contour at full depth): the card runs the lines before it.
TEST_F(NcLatheRunTest, ARoughingCycleWithoutItsQLabelIsAnErrorNamingIt) {
  PrepareLathe(0, 0);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  const auto label_record = [&] {
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.type == NcErrorType::kCode) {
        return std::to_string(r.id) + " " + std::to_string(static_cast<int>(r.mode)) +
               " line " + std::to_string(r.line) + ": " + r.text;
      }
    }
    return std::string();
  };
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("nolabel.nc",
                      "G62.1\r\nG0 X8 Z0.2\r\nG71 U0.5 R0.1\r\nG71 P10 Q99 U0.08 W0.01\r\n"
                      "N10 G0 X2\r\nG1 Z-1 F200\r\nN20 X6\r\nG0 X8.4\r\nM30\r\n")));
  ASSERT_TRUE(Eventually([&] { return !label_record().empty(); }));
  EXPECT_EQ(label_record(), std::to_string(0xC011004Du) +
                                " 2 line 4: Label N99 (Q of the G71 cycle) not found after the "
                                "cycle's line: the cycle was not run");
  {
    // No contour is collected: the parser stopped on the cycle's line.
    NcHold buffer(c.locks().buffer(0));
    EXPECT_EQ(c.cs(0).currentProgram->block.capture_flag, 0u);
    EXPECT_EQ(c.cs(0).currentProgram->parse_line, 4u);
  }
  // Auto mode reads the program again, to the same stop; the card runs the
  // three lines before the cycle's (lathe_missing_label.motion).
  c.parts()->ResetAll();
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] {
    return c.currentMode() == 1 && !c.RotaryResetPending() && c.cs(0).queue.empty() &&
           c.parser_state(0) == kStateIdle && !label_record().empty();
  }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  const std::vector<std::string> expected = Golden("lathe_missing_label.motion");
  ASSERT_TRUE(Eventually([&] { return MotionLog(0).size() >= expected.size(); }))
      << Listing(MotionLog(0));
  EXPECT_EQ(MotionLog(0), expected) << Listing(MotionLog(0));
  // And there the card's program ends, as the dry run's does: it used to
  // wait in its ring for blocks that never came, a run that never ended.
  EXPECT_TRUE(Eventually([] { return ZimoDPRProgRunning(0, 0) == 0; }))
      << "the card's program still runs after the lines before the cycle";
  EXPECT_EQ(MotionLog(0), expected) << Listing(MotionLog(0));
}

// A GOTO inside a contour that jumps past its Q line used to take every
// later block into the contour, the program's end included, with no error.
// The block the jump reaches is refused instead: an error on the cycle's line
// names the label and the line reached, nothing of the contour or after it
// reaches the card, and the card's program stops there.
TEST_F(NcLatheRunTest, AJumpPastTheQLineRefusesTheCycleAndStopsTheCard) {
  PrepareLathe(0, 0);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  const auto code_record = [&] {
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.type == NcErrorType::kCode) {
        return std::to_string(r.id) + " line " + std::to_string(r.line) + ": " + r.text;
      }
    }
    return std::string();
  };
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("jump.nc",
                      "G62.1\r\nG0 X8 Z0.2\r\nG71 U0.5 R0.1\r\nG71 P10 Q20 U0.08 W0.01\r\n"
                      "N10 G0 X2\r\nG1 Z-1 F200\r\nGOTO 30\r\nN20 X6\r\nN30 G0 X8.4\r\n"
                      "G1 Z-3\r\nM30\r\n")));
  SetPanelMode(0, 1);
  // The GOTO waits for the card to reach its line.
  ASSERT_TRUE(Eventually([&] {
    return c.currentMode() == 1 && !c.RotaryResetPending() && c.cs(0).queue.empty() &&
           c.parser_state(0) == kStateHeldBlock;
  }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(Eventually([&] { return !code_record().empty(); })) << Listing(MotionLog(0));
  EXPECT_EQ(code_record(), std::to_string(0xC011004Du) +
                               " line 4: Label N20 (Q of the G71 cycle) not reached: the reading "
                               "went on at line 9, past the label's line 8; the cycle was not run");
  EXPECT_TRUE(Eventually([] { return ZimoDPRProgRunning(0, 0) == 0; }))
      << "the card's program still runs after the refused cycle";
  // Diameter mode: X2, X6, X8.4 would be X1, X3, X4.2 on the card.
  const std::vector<std::string> log = MotionLog(0);
  for (const char* word : {"&1 X1", "&1 X3", "&1 X4.2", "&1 Z-3"}) {
    EXPECT_EQ(std::find(log.begin(), log.end(), word), log.end()) << word << "\n" << Listing(log);
  }
  EXPECT_NE(std::find(log.begin(), log.end(), "&1 X4"), log.end()) << Listing(log);
}

// A refused Q line of a contour (its word does not read; the error stops
// the reading) ends the contour: the record collects nothing after it, and
// the cycle does not run (else a reading that went on would take the rest of
// the program, M30 included, into the contour).
TEST_F(NcLatheRunTest, ARefusedQLineEndsTheContour) {
  PrepareLathe(0, 0);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("typo.nc",
                      "G62.1\r\nG0 X8 Z0.2\r\nG71 U0.5 R0.1\r\nG71 P10 Q20 U0.08 W0.01\r\n"
                      "N10 G0 X2\r\nG1 Z-1 F200\r\nN20 X$6\r\nG0 X8.4\r\nM30\r\n")));
  ASSERT_TRUE(Eventually([&] {
    NcHold buffer(c.locks().buffer(0));
    return c.parts()->errors().errorLevel() == NcErrorMode::kFatal &&
           c.cs(0).currentProgram->parse_line == 7;
  }));
  NcHold buffer(c.locks().buffer(0));
  EXPECT_EQ(c.cs(0).currentProgram->block.capture_flag, 0u);
}

// A rewind while a contour is being collected (the parser holding a
// statement line of it until the card reaches it) starts the program again
// with no contour being collected (else its first lines, its own G71
// included, would go into the old contour).
TEST_F(NcLatheRunTest, ARewindInsideAContourCollectsNothing) {
  PrepareLathe(0, 0);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("held.nc",
                      "G62.1\r\nG0 X8 Z0.2\r\nG71 U0.5 R0.1\r\nG71 P10 Q20 U0.08 W0.01\r\n"
                      "N10 G0 X2\r\n#1=1\r\nG1 Z-1 F200\r\nN20 X6\r\nG0 X8.4\r\nM30\r\n")));
  ASSERT_TRUE(Eventually([&] {
    NcHold buffer(c.locks().buffer(0));
    return c.parser_state(0) == kStateHeldBlock && c.cs(0).currentProgram->parse_line == 6;
  }));
  {
    NcHold buffer(c.locks().buffer(0));
    ASSERT_NE(c.cs(0).currentProgram->block.capture_flag, 0u);  // inside it
  }
  // The parser waits on the buffer lock while the rewind's result is read
  // (it would start reading the program again at once).
  NcHold buffer(c.locks().buffer(0));
  c.RewindProgram(0, false);
  EXPECT_EQ(c.cs(0).currentProgram->parse_line, 0u);
  EXPECT_EQ(c.cs(0).currentProgram->block.capture_flag, 0u);
}

}  // namespace
}  // namespace nc_lathe_run_test
}  // namespace zimo::nc::testing
