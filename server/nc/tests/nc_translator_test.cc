// The block translator: the frame of a card line, the handshake field, code
// names, tool, spindle and M words, the end-of-program reset, the bounded
// line and the code errors of bad words.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "nc/translator/handshakes.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/tools.h"
#include "nc/translator/translator.h"
#include "nc_translator_fixture.h"

namespace zimo::nc {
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
  // Tool 5: length 10 mm and pivot 2 mm; its neighbours differ.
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
}  // namespace zimo::nc

namespace zimo::nc {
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

}  // namespace
}  // namespace zimo::nc
