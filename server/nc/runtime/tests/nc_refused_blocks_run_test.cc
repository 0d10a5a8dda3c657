// Blocks the controller refuses whole, read on the simulated card: a motion
// code or a canned cycle beside a code that stores the block's axis words,
// two one-shot codes on one line, and an arc's or a move's P under a call of
// an earlier line. Each is an error naming the word at its
// line, and the reading stops there: nothing of the block or after it is
// read for the card, and a start runs only what came before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc_program_run_fixture.h"

namespace zimo::nc::testing {
namespace nc_refused_blocks_run_test {
namespace {

class NcRefusedBlocksRunTest : public NcProgramRunFixture {
 protected:
  // The texts of the 0xC0110057 errors the clients were told, with their
  // lines.
  std::vector<std::string> InvalidCodeErrors() {
    std::vector<std::string> texts;
    for (const auto& e : events_[0].errors()) {
      if (e.id == 0xC0110057) texts.push_back(std::to_string(e.line) + ": " + e.text);
    }
    return texts;
  }
  // Loads `program` and starts it (whether the card gets to run what comes
  // before the refused block depends on how soon the controller reacts to
  // the refusal: not checked); the one error told is `error` ("line: text"), and
  // the reading stopped at that line (one the reader refuses before the
  // translator sees it: `translated` false): nothing after it is queued for
  // the card, and no move of the refused line or after it (X3) reached the
  // card.
  void ExpectRefused(const std::string& program, const std::string& error,
                     bool translated = true) {
    // Controller 0 open with the program loaded, in auto mode, read as far
    // as it goes.
    LoadToRun("refused.nc", program);
    NcControl& c = Control(0);
    ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
    ASSERT_TRUE(Eventually([&] { return !InvalidCodeErrors().empty(); }))
        << Listing(MotionLog(0));
    EXPECT_EQ(InvalidCodeErrors(), std::vector<std::string>{error});
    const std::string line = error.substr(0, error.find(' '));
    if (translated) {
      const std::string at = std::to_string(c.translator().cs[0].line) + ":";
      EXPECT_TRUE(at == line || at == "0:") << at;
    }
    // The reading stopped at the refused line (or the controller's answer to
    // the error has rewound the program since: line 0).
    const auto stopped_there = [&] {
      const std::string at = std::to_string(c.cs(0).currentProgram->parse_line) + ":";
      return at == line || at == "0:";
    };
    ASSERT_NE(c.cs(0).currentProgram, nullptr);
    EXPECT_TRUE(stopped_there()) << c.cs(0).currentProgram->parse_line;
    ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty(); }));
    EXPECT_TRUE(stopped_there()) << c.cs(0).currentProgram->parse_line;
    for (const std::string& entry : MotionLog(0)) {
      EXPECT_EQ(entry.find("X3"), std::string::npos) << Listing(MotionLog(0));
    }
  }
};

// G10 stores the block's axis words: the arc named beside it would go
// without its own.
TEST_F(NcRefusedBlocksRunTest, AnArcBesideADataSettingIsRefused) {
  ExpectRefused("G90 G1 X1 F100\r\nG10 L2 P1 X0 Y0 G2 X2 I1 J0\r\nX3\r\nM30\r\n",
                "2: G2 code is invalid");
}

// Under a modal call of an earlier line no code of the arc's line reads its
// P: the call after the arc runs O5000 with the G66 line's arguments.
TEST_F(NcRefusedBlocksRunTest, AnArcsPUnderAModalCallIsRefused) {
  WriteProgram("O5000.NC", "G91 G1 Z-1\r\nG90\r\nM99\r\n");
  ExpectRefused("G66 P5000\r\nG90 G1 X1 F100\r\nG2 X1 Y0 I-1 J0 P3\r\nG67\r\nX3\r\nM30\r\n",
                "3: P code is invalid");
}

// A canned cycle beside G92 would drill nowhere and store its depth as the
// new zero.
TEST_F(NcRefusedBlocksRunTest, ACannedCycleBesideACoordinateSetIsRefused) {
  ExpectRefused("G90 G1 X1 F100\r\nG92 X0 Y0 G81 Z-1 R1 F10\r\nX3\r\nM30\r\n",
                "2: G81 code is invalid");
}

// The block keeps one code of the one-shot group: the other would be lost.
TEST_F(NcRefusedBlocksRunTest, TwoOneShotCodesOnALineAreRefused) {
  ExpectRefused("G90 G1 X1 F100\r\nG92 X0 G28 Z0\r\nX3\r\nM30\r\n", "2: G28 code is invalid",
                false);
}

// Under G66 (SUB.NC) a move's P names no program of the call.
TEST_F(NcRefusedBlocksRunTest, AMovesPUnderANamedModalCallIsRefused) {
  WriteProgram("SUB.NC", "G91 G1 Z-1\r\nG90\r\nM99\r\n");
  WriteProgram("O5.NC", "G91 G1 Y9\r\nG90\r\nM99\r\n");
  ExpectRefused("G66 (SUB.NC)\r\nG90 G1 X1 F100\r\nX2 P5\r\nG67\r\nX3\r\nM30\r\n",
                "3: P code is invalid");
}

}  // namespace
}  // namespace nc_refused_blocks_run_test
}  // namespace zimo::nc::testing
