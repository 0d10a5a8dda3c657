// The block translator: the frame of a card line, the handshake field, code
// names, tool, spindle and M words, the end-of-program reset, the bounded
// line and the code errors of bad words.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "nc/translator/handshakes.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/tools.h"
#include "nc/translator/translator.h"
#include "nc_translator_fixture.h"

namespace zimo::nc {
namespace nc_translator_test {
namespace {

// The handshake field: the text, then blanks up to the width of the longest
// handshake, "M20=4294967295M22=4294967295DWE1000 ".
constexpr std::size_t kFieldWidth = 36;
std::string Field(const std::string& text) {
  return text + std::string(kFieldWidth - text.size(), ' ');
}

// A mill's X, Y and Z in coordinate system 0, X and Z in system 1.
class NcTranslatorTest : public testing::NcTranslatorFixture {
 protected:
  NcTranslatorTest()
      : NcTranslatorFixture(DefaultGroupTable(1),
                            {{0, 'X', 0}, {0, 'Y', 1}, {0, 'Z', 2}, {1, 'X', 4}, {1, 'Z', 5}}) {}
  // The part of a line after its frame start and handshake field.
  static std::string Body(const std::string& line) {
    const std::size_t start = 6 + kFieldWidth;
    return line.size() < start ? line : line.substr(start);
  }
};

TEST_F(NcTranslatorTest, LinearMoveInBothCoordinateSystems) {
  EXPECT_EQ(Translate("G1 X10"), "BSTART" + Field("M20==1M22==1 ") + "G1.0F5.0 X10.0 BSTOP");
  EXPECT_EQ(Translate("G1 X10", 1), "BSTART" + Field("M21==1M23==1 ") + "G1.001F5.0 X10.0 BSTOP");
  // Axis words alone carry no G name, unless group 1 is forced.
  EXPECT_EQ(Body(Translate("X2")), "X2.0 BSTOP");
  table_.force_group1 = true;
  EXPECT_EQ(Body(Translate("X3")), "G1.0F5.0 X3.0 BSTOP");
  EXPECT_TRUE(card_.errors.empty());
}

TEST_F(NcTranslatorTest, UnmatchedCodeAndBlockSkip) {
  EXPECT_EQ(Body(Translate("G0.5")), "G.005BSTOP");
  EXPECT_EQ(Body(Translate("G0.5", 1)), "G.0051BSTOP");
  EXPECT_EQ(Body(Translate("/G1 X1")), "M0.001\rIF(M2 & 16 = 0)G1.0F5.0 X1.0 BSTOP");
}

TEST_F(NcTranslatorTest, StopAndEndOfProgram) {
  EXPECT_EQ(Body(Translate("M00 M30")),
            "M0.000M30.000 DWE4STOP"
            "BSTOP");
  EXPECT_EQ(Body(Translate("M30")),
            "M30.000G49.0H 0X0.000000Y0.000000Z0.000000DWE0CC0 M158=0"
            "G52.0X0.000000Y0.000000Z0.000000DWE0M5M9BSTOP");
  EXPECT_EQ(Body(Translate("M01")), "M1.000\rIF(M2 & 8 > 0) DWE6STOPBSTOP");
}

TEST_F(NcTranslatorTest, ToolChangeSpindleAndCutterRadius) {
  EXPECT_EQ(Body(Translate("T5 H5")),
            "G49.0H5.000000X0.000000Y0.000000Z0.000000DWE0"
            "M43==5T05H5.000000X0.000000Y0.000000Z0.000000DWE0"
            "DWE0BSTOP");
  EXPECT_EQ(Body(Translate("T5 H5 X1")),
            "G49.0H5.000000X0.000000Y0.000000Z0.000000DWE0"
            "M43==5T05H5.000000X0.000000Y0.000000Z0.000000DWE0X1.0 BSTOP");
  EXPECT_EQ(Body(Translate("T5 H5", 1)),
            "G49.001H5.000000X0.000000Z0.000000DWE0"
            "M44==5T05.001H5.000000X0.000000Z0.000000DWE0BSTOP");
  EXPECT_EQ(Body(Translate("S1200")), "S1200M26==1200DWE0BSTOP");
  EXPECT_EQ(Body(Translate("G96 S1200")), "G96.0S1200M32==1200DWE0BSTOP");
  EXPECT_EQ(Body(Translate("D99")), "CCR0 CC0 M158=0BSTOP");
  EXPECT_EQ(block_[0].addr_value[kSlotD], 0.0);
  tools_.records[0][2].comp = 0.5;
  EXPECT_EQ(Body(Translate("D3")), "CCR 0.500000 M158=3BSTOP");
}

TEST_F(NcTranslatorTest, UserCodePassesItsWords) {
  // The cutter radius of D comes first, as for every block.
  EXPECT_EQ(Body(Translate("G60.1 X1 A2.5 D3 E4 P0.123456789 N7")),
            "CCR 0.000000 M158=3G60.1A2.5 X1.0  E4.0  D3.0 P.123456789 M78=7BSTOP");
}

// A dwell and axis words in one block: the card dwells, then moves. A dwell
// whose time is not its P word cannot share its block with a move.
TEST_F(NcTranslatorTest, DwellBlockDwellsThenMoves) {
  struct Case {
    const char* line;
    const char* body;  // empty: refused
  };
  const Case cases[] = {
      {"G04 P.001 G0 X1.0 Y1.0", "G0.0G4.0P0.001X1.0 Y1.0 BSTOP"},
      {"G4 P2 Z-1", "G4.0P2.000Z-1.0 BSTOP"},
      {"G4 P1 G1 X2 F100", "F100.0 G1.0F100.0 G4.0P1.000X2.0 BSTOP"},
      {"G4 P1.5", "G4.0P1.500BSTOP"},
      {"G4 X2", "G4.0X2.000BSTOP"},
      {"G4 F3", "G4.0F3.000BSTOP"},
      {"G4 X2 Y1", ""},
      {"G4 G0 Y1", ""},
      {"G4 F2 G1 Z1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    card_.errors.clear();
    const std::string line = Translate(c.line);
    if (*c.body != '\0') {
      EXPECT_EQ(Body(line), c.body);
      EXPECT_TRUE(card_.errors.empty());
      continue;
    }
    EXPECT_EQ(line, "");
    ASSERT_EQ(card_.errors.size(), 1u);
    EXPECT_EQ(card_.errors[0].id, 0xC0110056u);
    EXPECT_EQ(card_.errors[0].text, "P code is required");
    EXPECT_EQ(card_.errors[0].line, line_[0]);
  }
}

TEST_F(NcTranslatorTest, HandshakeFieldHoldsTheLongestTextsIntact) {
  translator_.cs[0].program_id = 4000000000u;
  line_[0] = 99999;
  EXPECT_EQ(Translate("G1 X10"),
            "BSTART" + Field("M20==4000000000M22==100000 ") + "G1.0F5.0 X10.0 BSTOP");
  // The dwell form with the largest numbers.
  translator_.handshake_settings.blocks_between_dwells = 1;
  translator_.handshake_settings.dwell_ms = 1000;
  translator_.cs[0].program_id = 4294967295u;
  line_[0] = 4294967294u;
  EXPECT_EQ(Translate("G90"), "BSTARTM20=4294967295M22=4294967295DWE1000 ABS G90.0BSTOP");
}

TEST_F(NcTranslatorTest, SynchronisationLineHasItsHandshakeField) {
  table_.first_synchronous_m = 100;
  EXPECT_EQ(Translate("M150"), "BSTARTM48==150DWE0" + Field("M20=1M22=1 ") + "BSTOP");
}

TEST_F(NcTranslatorTest, SynchronisationBelongsToItsBlockOnly) {
  table_.first_synchronous_m = 100;
  Translate("M150");
  // The next block with an M word is an ordinary line with its move.
  EXPECT_EQ(Body(Translate("G1 X1 M3")), "G1.0F5.0 X1.0 M3.000BSTOP");
  EXPECT_EQ(block_[0].synchronous_m, 0);
}

TEST_F(NcTranslatorTest, LineTooLongIsRefusedWhole) {
  // A user code with many long words passes any fixed room.
  std::string line = "G60.1";
  for (const char letter : std::string("ABCXYZUVWEFHDIJKLPQRST")) {
    line += std::string(" ") + letter + "123456789012345678901234567890123456789012345";
  }
  EXPECT_EQ(Translate(line), "");
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 0xC0110046u);
  EXPECT_EQ(card_.errors[0].text, "Maximum G code line exceeded");
  // The next block is whole again.
  EXPECT_EQ(Body(Translate("G1 X1 F5")), "F5.0 G1.0F5.0 X1.0 BSTOP");
}

TEST_F(NcTranslatorTest, FiveDigitCodeIsAnErrorWithoutAName) {
  // user10's default 10060 would be named G60.1, the routine of user1.
  EXPECT_EQ(Body(Translate("G60.1 X1")), "G60.1X1.0 BSTOP");
  EXPECT_EQ(Body(Translate("G60.10 X1 Y2")), "BSTOP");
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 0xC0110057u);
  EXPECT_EQ(card_.errors[0].text, "G code is invalid");
  EXPECT_EQ(card_.errors[0].line, 2u);
}

TEST_F(NcTranslatorTest, RotatedMoveCarriesBothPlaneWordsFromTheFirstBlock) {
  // A quarter turn about the origin: (1, 0) lands on (0, 1), (1, 2) on (-2, 1).
  EXPECT_EQ(Body(Translate("G68 X0 Y0 R90")), "G68.0BSTOP");
  EXPECT_EQ(Body(Translate("G1 X1")), "G1.0F5.0 X.0 Y1.0 BSTOP");
  EXPECT_EQ(Body(Translate("Y2")), "X-2.0 Y1.0 BSTOP");
  EXPECT_EQ(Body(Translate("G69")), "G69.0BSTOP");
  EXPECT_EQ(Body(Translate("X5")), "X5.0 BSTOP");
  // On again: the first move after it is whole again.
  Translate("G68 X0 Y0 R90");
  EXPECT_EQ(Body(Translate("X3")), "X.0 Y3.0 BSTOP");
  EXPECT_TRUE(card_.errors.empty());
}

TEST_F(NcTranslatorTest, TipFollowingCarriesTheLengthOfTheToolItNames) {
  // A metric machine. Tool 5: length 10 mm and pivot 2 mm; its neighbours
  // differ.
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = 1;
  for (int number = 4; number <= 6; ++number) {
    NcToolRecord& r = tools_.records[0][static_cast<std::size_t>(number - 1)];
    r.metric = 1;
    r.length = 10.0 * (number - 4);
    r.pivotlength = number - 3.0;
  }
  tools_.records[0][4].length = 10.0;
  tools_.records[0][4].pivotlength = 2.0;
  // Pivot 2 plus length 10 of tool 5; the tool offsets stay as they were.
  EXPECT_EQ(Body(Translate("G21 G43.2 H5")),
            "G43.2H5.000000X0.000000Y0.000000Z0.000000L12.000000DWE0G21.0BSTOP");
  // The last tool of the table.
  tools_.records[0][29].metric = 1;
  tools_.records[0][29].length = 7.0;
  EXPECT_EQ(Body(Translate("H30")), "G43.2H30.000000X0.000000Y0.000000Z0.000000L7.000000DWE0BSTOP");
  // On an inch machine the length goes in inches, as the offsets beside it
  // do, whatever the program's unit: 12 mm are .472441 in.
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = 0;
  EXPECT_EQ(Body(Translate("H5")), "G43.2H5.000000X0.000000Y0.000000Z0.000000L0.472441DWE0BSTOP");
  EXPECT_EQ(Body(Translate("G20 H5")),
            "G43.2H5.000000X0.000000Y0.000000Z0.000000L0.472441DWE0G20.0BSTOP");
}

TEST_F(NcTranslatorTest, HostDataInputKeepsTheRadiusInItsUnit) {
  // A metric machine without an A axis: R 2 mm is tool 3's radius of 2 mm.
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = 1;
  tools_.records[0][2].metric = 1;
  EXPECT_EQ(Body(Translate("G21 G10 P1003 R2 X1.5")), "G21.0BSTOP");
  EXPECT_DOUBLE_EQ(tools_.records[0][2].comp, 2.0);
  EXPECT_DOUBLE_EQ(tools_.records[0][2].ofsx, 1.5);
  EXPECT_TRUE(card_.errors.empty());
}

// The radius reaches the card in the unit of the machine's axes, whatever
// unit the tool record keeps it in (inches unless its metric key is set)
// and whatever unit the program is in; G10 gives it in the program's unit.
TEST_F(NcTranslatorTest, CutterRadiusReachesTheCardInTheAxesUnit) {
  // docs/nc.md's mill: metric axes and coordinate system, inch records.
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = 1;
  offsets_[0].metricUnits = true;
  EXPECT_EQ(Body(Translate("G21 G10 P1003 R2.5")), "G21.0BSTOP");
  EXPECT_DOUBLE_EQ(tools_.records[0][2].comp * 25.4, 2.5);
  EXPECT_EQ(Body(Translate("G1 X1 D3 F100")), "F100.0 CCR 2.500000 M158=3G1.0F100.0 X1.0 BSTOP");
  // Under G20: R0.1 is 0.1 inch, 2.54 mm on the card as X1 is 25.4 mm.
  EXPECT_EQ(Body(Translate("G20 G10 P1004 R0.1")), "G20.0BSTOP");
  EXPECT_DOUBLE_EQ(tools_.records[0][3].comp, 0.1);
  // (F100 given under G21 reads 100 in/min now: the move sends it again.)
  EXPECT_EQ(Body(Translate("X1 D4")), "CCR 2.540000 M158=4F2540.0 X25.4 BSTOP");
  // A metric record goes as it is; wear counts in the record's unit too.
  tools_.records[0][4].metric = 1;
  tools_.records[0][4].comp = 2.5;
  tools_.records[0][4].compwear = -0.1;
  EXPECT_EQ(Body(Translate("D5")), "CCR 2.400000 M158=5BSTOP");
  // An inch machine gets a metric record's radius in inches.
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = 0;
  offsets_[0].metricUnits = false;
  tools_.records[0][4].compwear = 0.04;
  EXPECT_EQ(Body(Translate("D5")), "CCR 0.100000 M158=5BSTOP");
  EXPECT_TRUE(card_.errors.empty());
}

// A radius given with no axis word sets the tool's radius all the same,
// and a later D selects it.
TEST_F(NcTranslatorTest, HostDataInputTakesARadiusGivenAlone) {
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = 1;
  tools_.records[0][2].metric = 1;
  EXPECT_EQ(Body(Translate("G21 G10 P1003 R2.5")), "G21.0BSTOP");
  EXPECT_DOUBLE_EQ(tools_.records[0][2].comp, 2.5);
  EXPECT_EQ(Body(Translate("D3")), "CCR 2.500000 M158=3BSTOP");
  // Incremental: added to what the tool has; a tool beyond the table: nothing.
  Translate("G91 G10 P1003 R0.25");
  EXPECT_DOUBLE_EQ(tools_.records[0][2].comp, 2.75);
  Translate("G90 G10 P1031 R4");
  for (const NcToolRecord& r : tools_.records[0]) EXPECT_NE(r.comp, 4.0);
  EXPECT_TRUE(card_.errors.empty());
}

// G10.2 L0/L1/L2 sets the fill mode of its system's rotary buffer; another
// L, no L, or a "/" block under the block-delete switch leaves it.
TEST_F(NcTranslatorTest, BufferModeBlocksSetTheFillMode) {
  NcFillModeState fill[2];
  translator_.cs[0].fill_mode = &fill[0];
  translator_.cs[1].fill_mode = &fill[1];
  const struct {
    const char* line;
    unsigned cs;
    bool block_delete_switch;
    int mode0;
    int mode1;
  } steps[] = {
      {"G10.2 L1", 0, false, kFillFileToBinary, kFillParsedToBinary},
      {"G10.2 L7", 0, false, kFillFileToBinary, kFillParsedToBinary},
      {"G10.2", 0, false, kFillFileToBinary, kFillParsedToBinary},
      {"G10.2 L0", 0, false, kFillParsedToBinary, kFillParsedToBinary},
      {"G10.2 L2", 1, false, kFillParsedToBinary, kFillResetBuffer},
      {"/G10.2 L1", 0, true, kFillParsedToBinary, kFillResetBuffer},
      {"/G10.2 L1", 0, false, kFillFileToBinary, kFillResetBuffer},
  };
  for (const auto& step : steps) {
    card_.SetDprBit(kDprPanelSwitchWord, kBlockDeleteBit, step.block_delete_switch);
    Translate(step.line, step.cs);
    EXPECT_EQ(fill[0].mode(), step.mode0) << step.line;
    EXPECT_EQ(fill[1].mode(), step.mode1) << step.line;
  }
  EXPECT_TRUE(card_.errors.empty());
}

TEST_F(NcTranslatorTest, SequenceHandshakeFollowsTheMotion) {
  Translate("G1 X1");
  EXPECT_EQ(Body(Translate("N15 X2")), "X2.0 M78==15BSTOP");
  EXPECT_EQ(Body(Translate("N16 G90")), "ABS G90.0M78=16BSTOP");
  for (int i = 0; i < 8; ++i) Translate("G90");
  EXPECT_EQ(Translate("G90").substr(0, 6 + 17), "BSTARTM20=1M22=12DWE10 ");
}

}  // namespace
}  // namespace nc_translator_test
}  // namespace zimo::nc

namespace zimo::nc {
namespace nc_translator_test {
namespace {

TEST_F(NcTranslatorTest, ToolOffsetIncreaseAndDecrease) {
  tools_.records[0][1].ofsx = 0.5;  // tool 2
  EXPECT_EQ(Body(Translate("G45 X1 D2")), "CCR 0.000000 M158=2X1.5 BSTOP");
  EXPECT_EQ(Body(Translate("G48 X1 D2")), "CCR 0.000000 M158=2X.0 BSTOP");
  EXPECT_EQ(Body(Translate("G46 X1 D101")), "CCR0 CC0 M158=0X1.0 BSTOP");
  EXPECT_TRUE(card_.errors.empty());
  // Not while cutter compensation is on: the error, and the move unchanged.
  Translate("G41 D2");
  EXPECT_EQ(Body(Translate("G45 X1")), "X1.0 BSTOP");
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 0xC0110068u);
  EXPECT_EQ(card_.errors[0].text,
            "G45-G48 (tool offset) must not be used in the G41 or G42 (cutter compensation) "
            "mode.");
}

// G45-G48 add the tool's geometry offset in the program's unit, as the word
// it is added to, whatever unit the tool record keeps it in (inches unless
// its metric key is set): G10 gives it in the program's unit, and the sum
// reaches the card in the axis's.
TEST_F(NcTranslatorTest, ToolOffsetIncreaseCountsInTheProgramsUnit) {
  const struct {
    const char* machine;
    bool metric_axes;
    const char* line;
    const char* body;
  } cases[] = {
      // docs/nc.md's metric mill: 10 mm plus 2.5 mm.
      {"metric mill", true, "G45 X10 D3", "CCR 0.000000 M158=3X12.5 BSTOP"},
      {"metric mill", true, "G46 X10 D3", "CCR 0.000000 M158=3X7.5 BSTOP"},
      {"metric mill", true, "G47 X10 D3", "CCR 0.000000 M158=3X15.0 BSTOP"},
      {"metric mill", true, "G48 X10 D3", "CCR 0.000000 M158=3X5.0 BSTOP"},
      // The same on an inch mill: 12.5 mm is .492126 in.
      {"inch mill", false, "G45 X10 D3", "CCR 0.000000 M158=3X.492126 BSTOP"},
      // A program in inches: 1 in plus 2.5 mm.
      {"metric mill", true, "G20 G45 X1 D3", "CCR 0.000000 M158=3G20.0X27.9 BSTOP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + ": " + c.line);
    for (int i = 0; i < 3; ++i) {
      NcAxis& a = axes_.axes[static_cast<std::size_t>(i)];
      a.metricUnits = c.metric_axes;
      a.precision = 6;
    }
    offsets_[0].metricUnits = c.metric_axes;
    tools_.records[0][2] = NcToolRecord{};
    EXPECT_EQ(Body(Translate("G21 G10 P1003 X2.5")), "G21.0BSTOP");
    EXPECT_EQ(tools_.records[0][2].metric, 0u);
    EXPECT_EQ(Body(Translate(c.line)), c.body);
    EXPECT_TRUE(card_.errors.empty());
  }
  // A metric record on the inch mill: its 2.5 mm are 2.5 mm all the same.
  for (int i = 0; i < 3; ++i) axes_.axes[static_cast<std::size_t>(i)].metricUnits = false;
  offsets_[0].metricUnits = false;
  tools_.records[0][2] = NcToolRecord{};
  tools_.records[0][2].metric = 1;
  tools_.records[0][2].ofsx = 2.5;
  EXPECT_EQ(Body(Translate("G21 G45 X10 D3")), "CCR 0.000000 M158=3G21.0X.492126 BSTOP");
}

TEST_F(NcTranslatorTest, OffsetSettingCodesWriteTheirArguments) {
  EXPECT_EQ(Body(Translate("G92 X5")), "G92.0X5.000000DWE0BSTOP");
  EXPECT_EQ(Body(Translate("G52 Y2")), "G52.0X0.000000Y2.000000Z0.000000DWE0BSTOP");
  offsets_[0].entry[0][kCoordG55] = 7;  // X of G55
  EXPECT_EQ(Body(Translate("G55")), "G55.0X7.000000Y0.000000Z0.000000DWE0BSTOP");
  EXPECT_EQ(offsets_[0].entry[0][kCoordOffsetAbs], 7.0);
  offsets_[0].entry[1][kCoordG54P1 + 2] = 3;  // Y of G54.1 P3
  EXPECT_EQ(Body(Translate("G54.1 P3")), "G54.1P3X0.000000Y3.000000Z0.000000DWE0BSTOP");
  EXPECT_EQ(Body(Translate("G53.1")), "G53.1X0.000000Y0.000000Z0.000000DWE0BSTOP");
  // A scaling block changes the tables and writes no motion.
  EXPECT_EQ(Body(Translate("G51 X1 Y2 I2 J3")), "BSTOP");
  EXPECT_EQ(offsets_[0].entry[0][kCoordScale], 2.0);
  EXPECT_EQ(offsets_[0].entry[1][kCoordCenterScale], 2.0);
  EXPECT_EQ(Body(Translate("G50")), "BSTOP");
  EXPECT_EQ(offsets_[0].entry[0][kCoordScale], 1.0);
  EXPECT_EQ(offsets_[0].entry[1][kCoordCenterScale], 0.0);
  EXPECT_TRUE(card_.errors.empty());
}

// The first block after a rewind restates the modal defaults (scaling,
// rotation and mirror cancels among them) and still sends its own move; a
// block that names a cancel itself still writes no motion.
TEST_F(NcTranslatorTest, FirstBlockAfterARewindKeepsItsOwnMove) {
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G0 X8 Y1")),
            "F5.0 CCR 0.000000 M158=0G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0"
            "G0.0G40.0CC0 M158=0G80.0G69.0G50.1X8.0 Y1.0 S0M26==0BSTOP");
  EXPECT_FALSE(translator_.cs[0].reset_done);
  EXPECT_EQ(Body(Translate("X2")), "X2.0 BSTOP");
  EXPECT_EQ(Body(Translate("G50 X3")), "BSTOP");
  EXPECT_EQ(Body(Translate("G50.1 X4")), "G50.1BSTOP");
}


// A first block that names a scaling cancel (or a scaling) ends early, as
// any block naming it does; the rotation and mirror cancels the rewind
// restated still reach the host's tables and the card, or a mirror of X
// from before the rewind comes back with the next mirror of Y.
TEST_F(NcTranslatorTest, RewindCancelsMirrorAndRotationWhenTheFirstBlockEndsEarly) {
  const std::string restated =
      "F5.0 CCR 0.000000 M158=0G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0"
      "G40.0CC0 M158=0G80.0";
  Translate("G51.1 X-1");
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G50 X3")), restated + "G69.0G50.1S0M26==0DWE0BSTOP");
  EXPECT_EQ(Body(Translate("G51.1 Y-1")), "G51.1Y-1.0 BSTOP");
  EXPECT_EQ(Body(Translate("G1 X2 Y2")), "G1.0F5.0 X2.0 Y-4.0 BSTOP");

  Translate("G68 X0 Y0 R90");
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G51 X0 Y0 I2 J2")), restated + "G69.0G50.1S0M26==0DWE0BSTOP");
  EXPECT_EQ(Body(Translate("G1 X1 Y0")), "G1.0F5.0 X2.0 Y.0 BSTOP");
  // That scaling still on at the next rewind: the restated cancel ends it
  // and the first block keeps its move, unscaled.
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G1 X1 Y0")),
            "F5.0 CCR 0.000000 M158=0G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0"
            "G1.0F5.0 G40.0CC0 M158=0G80.0G69.0G50.1X1.0 Y.0 S0M26==0BSTOP");
  EXPECT_TRUE(card_.errors.empty());
}

// A local shift of the run before the rewind does not move the next run.
TEST_F(NcTranslatorTest, RewindClearsTheLocalShift) {
  Translate("G52 X5");
  EXPECT_EQ(Body(Translate("G90 G1 X1")), "G1.0F5.0 ABS G90.0X6.0 BSTOP");
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G90 G1 X1")),
            "F5.0 CCR 0.000000 M158=0G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0"
            "G1.0F5.0 ABS G90.0G40.0CC0 M158=0G80.0G69.0G50.1X1.0 S0M26==0BSTOP");
}

// The rewind's defaults fill in the groups the first block leaves out; the
// codes it names itself stay (cutter compensation on, a mirror of X).
TEST_F(NcTranslatorTest, FirstBlockAfterARewindKeepsItsOwnCodes) {
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G41 G1 X1")),
            "F5.0 CCR 0.000000 M158=0G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0"
            "G1.0F5.0 G41.0CC1 G80.0G69.0G50.1X1.0 S0M26==0BSTOP");
  EXPECT_EQ(block_[0].group_code[7], 41);
  translator_.cs[0].reset_done = true;
  EXPECT_EQ(Body(Translate("G51.1 X-1")),
            "F5.0 CCR 0.000000 M158=0G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0"
            "G40.0CC0 M158=0G80.0G69.0G51.1X-1.0 S0M26==0BSTOP");
  EXPECT_EQ(Body(Translate("G1 X2")), "G1.0F5.0 X-4.0 BSTOP");
}

// An abort cut an arc short: where did its block start? The lines of a main
// program are translated in turn, as the parser runs ahead of the card; then
// the lines before the cut one are read again (not translated) and the cut
// one is translated with the card's report: the end point of its move and
// where it stopped. A line "@..." is a block of a called program.
class NcResumeStartTest : public NcTranslatorTest {
 protected:
  void Read(const std::string& line) {
    NcBlockContext context;
    context.cs = 0;
    context.table = &table_;
    context.card = &card_;
    context.env = &vars_;
    StartBlock(block_[0], &previous_[0]);
    ParseWords(context, block_[0], line.c_str());
  }
  std::string Run(uint32_t number, const std::string& line) {
    const bool called = !line.empty() && line[0] == '@';
    Read(called ? line.substr(1) : line);
    translator_.cs[0].line = number;
    translator_.cs[0].main_program = !called;
    return std::string(text_, TranslateBlock(translator_, 0, text_, sizeof text_));
  }
  void RunAll(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) Run(static_cast<uint32_t>(i + 1), lines[i]);
  }
  // The resume of line `cut` (1 on), stopped at (x, y) short of (4, 3).
  std::string Resume(const std::vector<std::string>& lines, uint32_t cut, double x, double y,
                     NcResumeCut* r) {
    InitBlockRecord(block_[0], table_);
    InitBlockRecord(previous_[0], table_);
    for (uint32_t i = 1; i < cut; ++i) Read(lines[i - 1]);
    *r = NcResumeCut{};
    for (int slot : {kSlotX, kSlotY, kSlotZ}) r->known[slot] = true;
    r->end[kSlotX] = 4;
    r->end[kSlotY] = 3;
    r->stop[kSlotX] = x;
    r->stop[kSlotY] = y;
    translator_.cs[0].searching = true;
    translator_.cs[0].resume_cut = r;
    const std::string text = Run(cut, lines[cut - 1]);
    translator_.cs[0].resume_cut = nullptr;
    return text;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

// The arc is always from (1, 0) counter-clockwise about (1, 3) to (4, 3),
// cut at (2.5, 0.4019): its rest has its centre at (-1.5, 2.5981) from there.
struct StartCase {
  const char* name;
  std::vector<std::string> lines;  // the last one is the arc
  bool known;                      // its start is known: the rest is written
};

TEST_F(NcResumeStartTest, TheCutArcsStartIsKnownOnlyWhereTheCardWasFollowedToIt) {
  const std::vector<StartCase> cases = {
      {"absolute moves", {"G90 G91.1 G1 X1 Y0 F100", "G3 X4 Y3 I0 J3"}, true},
      {"distances after an absolute move",
       {"G90 G91.1 G1 X0 Y-1 F100", "G91 X0.5 Y0.5", "X0.5 Y0.5", "G90 G3 X4 Y3 I0 J3"}, true},
      {"a dwell and a plane between", {"G90 G91.1 G1 X1 Y0 F100", "G4 P1", "G17", "G3 X4 Y3 I0 J3"},
       true},
      {"by its radius", {"G90 G91.1 G1 X1 Y0 F100", "G3 X4 Y3 R3"}, true},
      {"named again after a reference return",
       {"G90 G91.1 G1 X1 Y0 F100", "G28 X1 Y0", "G1 X1 Y0", "G3 X4 Y3 I0 J3"}, true},
      {"Y never named", {"G90 G91.1 G1 X1 F100", "G3 X4 Y3 I0 J3"}, false},
      {"distances from the program's start", {"G91 G91.1 G1 X1 F100", "G90 G3 X4 Y3 I0 J3"},
       false},
      {"a reference return", {"G90 G91.1 G1 X1 Y0 F100", "G28 X1 Y0", "G3 X4 Y3 I0 J3"}, false},
      {"a coordinate set", {"G90 G91.1 G1 X1 Y0 F100", "G92 X0 Y0", "G3 X4 Y3 I0 J3"}, false},
      {"another work coordinate system", {"G90 G91.1 G1 X1 Y0 F100", "G55", "G3 X4 Y3 I0 J3"},
       false},
      {"a tool change", {"G90 G91.1 G1 X1 Y0 F100", "T2 M6", "G3 X4 Y3 I0 J3"}, false},
      {"a tool word alone", {"G90 G91.1 G1 X1 Y0 F100", "T2", "G3 X4 Y3 I0 J3"}, false},
      {"a tool change alone", {"G90 G91.1 G1 X1 Y0 F100", "M6", "G3 X4 Y3 I0 J3"}, false},
      {"a subprogram call", {"G90 G91.1 G1 X1 Y0 F100", "M98 P100", "G3 X4 Y3 I0 J3"}, false},
      {"a return", {"G90 G91.1 G1 X1 Y0 F100", "M99", "G3 X4 Y3 I0 J3"}, false},
      // The card calls the macro at the end of each move while the modal
      // call holds.
      {"a modal macro call",
       {"G90 G91.1 G1 X1 Y0 F100", "G66 P9000", "X1 Y0", "G67", "G3 X4 Y3 I0 J3"}, false},
      {"a tool length", {"G90 G91.1 G1 X1 Y0 F100", "G43 H1", "G3 X4 Y3 I0 J3"}, false},
      {"cutter compensation", {"G90 G91.1 G1 X1 Y0 F100", "G41 D1 X1 Y0", "G3 X4 Y3 I0 J3"},
       false},
      {"a block the card may skip", {"G90 G91.1 G1 X1 Y0 F100", "/X2", "G3 X4 Y3 I0 J3"}, false},
      {"a canned cycle",
       {"G90 G91.1 G1 X1 Y0 F100", "G81 X1 Y0 Z-1 R1", "G80", "G3 X4 Y3 I0 J3"}, false},
      {"a rotation", {"G90 G91.1 G1 X1 Y0 F100", "G68 X0 Y0 R90", "G69", "G3 X4 Y3 I0 J3"},
       false},
      {"a called program's move", {"G90 G91.1 G1 X1 Y0 F100", "@G1 X2", "G3 X4 Y3 I0 J3"}, false},
      {"a macro call", {"G90 G91.1 G1 X1 Y0 F100", "G65 P9000", "G3 X4 Y3 I0 J3"}, false},
  };
  for (const StartCase& k : cases) {
    SCOPED_TRACE(k.name);
    translator_.cs[0].reset_done = true;
    std::vector<std::string> lines = k.lines;
    lines.push_back("G1 Y4");  // the card was this far behind the parser
    RunAll(lines);
    NcResumeCut r;
    const auto cut = static_cast<uint32_t>(k.lines.size());
    const std::string text = Resume(lines, cut, 2.5, 0.4019, &r);
    EXPECT_EQ(r.refused, !k.known) << r.why;
    if (k.known) {
      EXPECT_TRUE(Has(text, "X4.0 Y3.0 I-1.5 J2.5981 ")) << text;
    } else {
      EXPECT_NE(std::string(r.why).find("not known"), std::string::npos) << r.why;
    }
  }
}

// A line translated twice (a jump back in the program) may be either run on
// the card; a line so far back that the card cannot still be on it is not
// kept. Either leaves the arc's start unknown.
TEST_F(NcResumeStartTest, ALineRunTwiceOrLongPastHasNoKnownStart) {
  const std::vector<std::string> lines = {"G90 G91.1 G1 X1 Y0 F100", "G3 X4 Y3 I0 J3", "G1 Y4"};
  translator_.cs[0].reset_done = true;
  RunAll(lines);
  Run(1, lines[0]);
  Run(2, lines[1]);
  NcResumeCut r;
  Resume(lines, 2, 2.5, 0.4019, &r);
  EXPECT_TRUE(r.refused);
  EXPECT_NE(std::string(r.why).find("not known"), std::string::npos) << r.why;

  translator_.cs[0].reset_done = true;
  RunAll(lines);
  for (uint32_t n = 4; n < 4 + 5000; ++n) Run(n, "G1 Y4");
  Resume(lines, 2, 2.5, 0.4019, &r);
  EXPECT_TRUE(r.refused);
}

// Lines of another main program (the MDI's, or one loaded since) come in
// without a rewind of the translator: where that program left the card says
// nothing of where this one's arc starts, Y being never named in this one.
TEST_F(NcResumeStartTest, AnotherProgramsPlaceIsNotThisOnes) {
  translator_.cs[0].reset_done = true;
  translator_.cs[0].program_id = 1;
  Run(1, "G90 G1 X3 Y7 F100");
  translator_.cs[0].program_id = 2;
  const std::vector<std::string> lines = {"G90 G91.1 G1 X1 F100", "G3 X4 Y3 I0 J3", "G1 Y4"};
  RunAll(lines);
  NcResumeCut r;
  Resume(lines, 2, 2.5, 0.4019, &r);
  EXPECT_TRUE(r.refused);
  EXPECT_NE(std::string(r.why).find("not known"), std::string::npos) << r.why;
}

// Cut again while its rest runs, the arc keeps the centre its block gave;
// after the rest the card stands at the arc's end, and the lines after it
// are followed from there.
TEST_F(NcResumeStartTest, AResumedArcKeepsItsStartAndTheLinesAfterItAreFollowed) {
  const std::vector<std::string> lines = {"G90 G91.1 G1 X1 Y0 F100", "G3 X4 Y3 I0 J3",
                                          "G91 G1 Y1", "G90 G2 X7 Y4 I1.5 J0"};
  translator_.cs[0].reset_done = true;
  RunAll(lines);
  NcResumeCut r;
  EXPECT_TRUE(Has(Resume(lines, 2, 2.5, 0.4019, &r), "X4.0 Y3.0 I-1.5 J2.5981 "));
  // Cut again at (3.1213, 0.8787), 45 degrees on: (-2.1213, 2.1213) to (1, 3).
  EXPECT_TRUE(Has(Resume(lines, 2, 3.1213, 0.8787, &r), "X4.0 Y3.0 I-2.1213 J2.1213 "));
  // From the rest's end (4, 3) by Y1: line 4 starts at (4, 4), its centre
  // (5.5, 4); cut at (5.5, 5.5) (the card's end point stands in for (7, 4)).
  Run(3, lines[2]);
  Run(4, lines[3]);
  InitBlockRecord(block_[0], table_);
  InitBlockRecord(previous_[0], table_);
  for (uint32_t i = 1; i < 4; ++i) Read(lines[i - 1]);
  r = NcResumeCut{};
  for (int slot : {kSlotX, kSlotY, kSlotZ}) r.known[slot] = true;
  r.end[kSlotX] = 7;
  r.end[kSlotY] = 4;
  r.stop[kSlotX] = 5.5;
  r.stop[kSlotY] = 5.5;
  translator_.cs[0].searching = true;
  translator_.cs[0].resume_cut = &r;
  const std::string text = Run(4, lines[3]);
  translator_.cs[0].resume_cut = nullptr;
  EXPECT_FALSE(r.refused) << r.why;
  EXPECT_TRUE(Has(text, "X7.0 Y4.0 I.0 J-1.5 ")) << text;
}

}  // namespace
}  // namespace nc_translator_test
}  // namespace zimo::nc
