// Motion text of a block: axis moves and zero-point returns, arc centres and
// radii, splines and feeds, canned and pattern cycles, the G-code call names
// and the bounded line writer they all write into.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nc/language/block_record.h"
#include "nc/translator/axes.h"
#include "nc/translator/code_name.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/motion_text.h"
#include "nc_fakes.h"

namespace zimo::nc {
namespace nc_motion_text_test {
namespace {

// Axis words written plainly as letter and value (3 decimals), with the
// absolute total of each axis kept here; inch axes take a metric value / 25.4.
class FakeAxisWords : public NcAxisWordPort {
 public:
  explicit FakeAxisWords(const NcBlockRecord& block) : block_(block) {}
  bool TransformAxisWord(unsigned, int slot, NcLineWriter& out) override {
    return out.Word(kAddressNames[slot + 1], block_.addr_value[slot], 3);
  }
  double ConvertAxisValue(unsigned cs, int slot, double value, bool metric,
                          bool add_absolute_offset) override {
    const double v = ConvertUnits(cs, slot, value, metric);
    return add_absolute_offset ? v + offset_abs[slot] : v;
  }
  double ConvertUnits(unsigned, int, double value, bool metric) override {
    return metric ? value / 25.4 : value;
  }
  double RowEntry(unsigned, int row, int kind) override {
    const auto it = rows.find({row, kind});
    return it == rows.end() ? (kind == kOffsetScale ? 1.0 : 0.0) : it->second;
  }
  double AxisEntry(unsigned cs, int slot, int kind) override { return RowEntry(cs, slot, kind); }
  bool Mirrored(unsigned, int slot) override { return mirrored.count(slot) > 0; }

  std::map<int, double> offset_abs;
  std::map<std::pair<int, int>, double> rows;
  std::set<int> mirrored;

 private:
  const NcBlockRecord& block_;
};

class NcMotionTextTest : public ::testing::Test {
 protected:
  NcMotionTextTest() : table_(DefaultGroupTable(1)), words_(block_) {
    InitBlockRecord(block_, table_);
    InitBlockRecord(previous_, table_);
    AddAxis(0, 'X', 4);
    AddAxis(0, 'Y', 4);
    AddAxis(0, 'Z', 4);
    context_.cs = 0;
    context_.line = 7;
    context_.block = &block_;
    context_.previous = &previous_;
    context_.table = &table_;
    context_.axes = &axes_;
    context_.words = &words_;
    context_.card = &card_;
    context_.canned = &canned_[0];
  }
  void AddAxis(unsigned cs, char letter, uint32_t precision) {
    NcAxis& a = axes_.axes[static_cast<std::size_t>(axes_.count)];
    a.letter = letter;
    a.precision = precision;
    axes_.slot[cs][AxisAddressCode(letter)] = axes_.count++;
  }
  // A new block: the words given, the modal state kept.
  void Words(std::initializer_list<std::pair<char, double>> words) {
    for (int i = 0; i < kAddressSlots; ++i) block_.addr_count[i] = 0;
    for (int g = 0; g < kGroupCount; ++g) block_.group_present[g] = 0;
    for (const auto& [letter, value] : words) {
      const int slot = AddressSlot(letter);
      block_.addr_count[slot] = 1;
      block_.addr_value[slot] = value;
    }
  }
  void Modal(GFunction f) {
    const int group = GFunctionAt(f).group;
    block_.group_code[group] = table_[f];
    block_.group_present[group] = 1;
  }
  template <typename F>
  std::string Text(F format) {
    NcLineWriter out(line_, sizeof line_);
    format(context_, out);
    return std::string(out.view());
  }
  std::string Mill() { return Text(FormatMillMotion); }

  NcGroupTable table_;
  NcBlockRecord block_;
  NcBlockRecord previous_;
  NcAxisTable axes_;
  FakeAxisWords words_;
  testing::FakeCardSide card_;
  NcCannedMemory canned_[2];
  NcMotionContext context_;
  char line_[kNcLineCapacity];
};

TEST(NcCodeNameTest, CallNamesOfBothCoordinateSystems) {
  struct Case {
    int32_t code;
    const char* cs0;
    const char* cs1;
  };
  const Case cases[] = {{1, "G1.0", "G1.001"},     {1007, "G7.1", "G7.101"},
                        {4, "G4.0", "G4.001"},     {0, "G0.0", "G0.001"},
                        {-5, "G.005", "G.0051"},   {1054, "G54.1", "G54.101"},
                        {9999, "G999.9", "G999.901"}};
  for (const Case& c : cases) {
    for (unsigned cs = 0; cs < 2; ++cs) {
      char buffer[32];
      NcLineWriter out(buffer, sizeof buffer);
      ASSERT_TRUE(FormatGCodeName(out, cs, c.code)) << c.code;
      EXPECT_EQ(out.view(), cs == 0 ? c.cs0 : c.cs1) << c.code;
    }
  }
}

TEST(NcCodeNameTest, FiveDigitCodesHaveNoCardName) {
  // user10's default would otherwise read as G60.1, the name of user1's routine.
  for (const int32_t code : {10060, 11060, 20060}) {
    char buffer[32];
    NcLineWriter out(buffer, sizeof buffer);
    EXPECT_FALSE(FormatGCodeName(out, 0, code)) << code;
    EXPECT_EQ(out.size(), 0u);
  }
}

TEST(NcLineWriterTest, RefusesWhatDoesNotFitAndKeepsTheLine) {
  char buffer[16];
  NcLineWriter out(buffer, sizeof buffer);
  EXPECT_TRUE(out.Put("BSTART"));
  EXPECT_FALSE(out.Printf("G%d.%d X%lf", 1, 0, 10.0));  // 15 characters
  EXPECT_TRUE(out.overflowed());
  EXPECT_EQ(out.view(), "BSTART");
  EXPECT_FALSE(out.Word('X', 123456.125, 6));
  EXPECT_FALSE(out.Put("1234567890"));
  EXPECT_TRUE(out.Put("123456789"));  // 15 characters and the NUL
  EXPECT_EQ(std::string(buffer), "BSTART123456789");
  EXPECT_FALSE(out.Unsigned(1));
  EXPECT_EQ(out.size(), 15u);
}

TEST(NcLineWriterTest, FieldIsFilledInPlaceAndKeepsItsPadding) {
  char buffer[64];
  NcLineWriter out(buffer, sizeof buffer);
  out.Put("B");
  const std::size_t field = out.Reserve(6);
  out.Put("C");
  EXPECT_TRUE(out.Fill(field, 6, "M2=1"));
  EXPECT_FALSE(out.Fill(field, 6, "M20=123"));
  EXPECT_EQ(out.view(), "BM2=1  C");
  EXPECT_FALSE(out.Word('F', 1.0 / 0.0, 6));
  EXPECT_EQ(out.view(), "BM2=1  C");
}

TEST_F(NcMotionTextTest, LinearMoveWritesPresentAxisWordsInOrder) {
  Modal(kLinearInterpolation);
  Words({{'Z', -1.5}, {'X', 10}, {'A', 90}});  // A has no axis here
  EXPECT_EQ(Mill(), "X10.0 Z-1.5 ");
  EXPECT_EQ(block_.motion_block, 1u);
  Words({{'F', 100}});
  EXPECT_EQ(Mill(), "");
  EXPECT_EQ(block_.motion_block, 0u);
}

TEST_F(NcMotionTextTest, ZeroPointReturnUnderIncrementalModeSwitchesToAbsolute) {
  Modal(kIncrementalMode);
  Words({{'G', 28}, {'X', 0}});
  Modal(kReturnTo1stZeroPoint);
  EXPECT_EQ(Mill(), "ABS(X)G28.0X.0 INC(X)");
  Words({{'G', 30}, {'X', 1}, {'Y', 2}, {'P', 2}});
  Modal(kReturnTo2ndZeroPoint);
  EXPECT_EQ(Mill(), "ABS(X,Y)G30.0X1.0 Y2.0 P2INC(X,Y)");
  Modal(kAbsoluteMode);
  Words({{'G', 53}, {'Z', 5}});
  Modal(kMachineCoordSysSelect);
  EXPECT_EQ(Mill(), "G53.0Z5.0 ");
}

TEST_F(NcMotionTextTest, UvwWordsAreIncrementalMovesOfXyz) {
  table_.uvw_incremental = true;
  Modal(kAbsoluteMode);
  // The block reader has put U's value into X.
  Words({{'U', 5}, {'X', 5}});
  EXPECT_EQ(Mill(), "INC(X)X5.0 ");
  EXPECT_EQ(block_.uvw_incremental_bits, 1u << 3);
  Words({{'U', 1}, {'W', 2}, {'X', 1}, {'Z', 2}});
  block_.uvw_incremental_bits = 0;
  EXPECT_EQ(Mill(), "INC(X,Z)X1.0 Z2.0 ");
  EXPECT_EQ(block_.uvw_incremental_bits, (1u << 3) | (1u << 5));
}

TEST_F(NcMotionTextTest, ArcCentreByIjWithAbsoluteCentreOffsets) {
  Modal(kArcInterpolationCW);
  Words({{'X', 10}, {'Y', 0}, {'I', 5}, {'J', 0}});
  EXPECT_EQ(Mill(), "X10.0 Y.0 I5.0 J.0 ");
  words_.offset_abs[kSlotX] = 100;
  words_.offset_abs[kSlotY] = -20;
  Modal(kIjkAbsolute);
  EXPECT_EQ(Mill(), "X10.0 Y.0 I105.0 J-20.0 ");
  // Metric words on an inch axis are converted.
  Modal(kIjkIncremental);
  Modal(kMetricInput);
  Words({{'I', 25.4}, {'J', 12.7}});
  EXPECT_EQ(Mill(), "I1.0 J.5 ");
}

TEST_F(NcMotionTextTest, ArcCentreRotatedScaledOrMirrored) {
  Modal(kArcInterpolationCCW);
  Modal(kYZPlaneSelect);
  Modal(kCoordSysRotation);
  words_.rows[{4, kOffsetRotation}] = std::acos(0.0);  // 90 degrees
  Words({{'J', 1}, {'K', 0}});
  EXPECT_EQ(Mill(), "J.0 K1.0 ");

  Modal(kXYPlaneSelect);
  words_.rows[{3, kOffsetRotation}] = std::acos(0.0);
  Words({{'I', 2}, {'J', 1}});
  EXPECT_EQ(Mill(), "I-1.0 J2.0 ");

  Modal(kCoordSysRotationCancel);
  Modal(kScaling);
  words_.rows[{kSlotX, kOffsetScale}] = 2;
  words_.mirrored.insert(kSlotY);
  Modal(kProgramMirrorImage);
  Words({{'I', 2}, {'J', 1}});
  EXPECT_EQ(Mill(), "I4.0 J-1.0 ");
}

TEST_F(NcMotionTextTest, ArcRadiusTakesTheLargerScaleOfThePlane) {
  Modal(kArcInterpolationCW);
  Modal(kZXPlaneSelect);
  Words({{'X', 1}, {'R', 2.5}});
  EXPECT_EQ(Mill(), "X1.0 R2.5 ");
  Modal(kScaling);
  words_.rows[{5, kOffsetScale}] = 3;
  words_.rows[{3, kOffsetScale}] = 2;
  words_.rows[{4, kOffsetScale}] = 10;  // not in the ZX plane
  EXPECT_EQ(Mill(), "X1.0 R7.5 ");
}

TEST_F(NcMotionTextTest, LatheDiameterHalvesTheXCentre) {
  axes_.machineType = kMachineLathe;
  Modal(kArcInterpolationCW);
  Modal(kDiameterXAxis);
  Words({{'I', 50}, {'K', 4}});
  EXPECT_EQ(Text(FormatLatheMotion), "I25.0 K4.0 ");
}

TEST_F(NcMotionTextTest, FeedInTheCardsUnits) {
  struct Case {
    GFunction mode;
    double feed;
    bool metric_units;
    GFunction input;
    const char* text;
  };
  const Case cases[] = {
      {kFeedPerMinute, 100, false, kInchInput, "F100.0 "},
      {kFeedPerMinute, 0, false, kInchInput, "F5.0 "},           // the default feed
      {kFeedPerMinute, 250000, false, kInchInput, "F100000.0 "},  // the limit
      {kFeedPerMinute, 10, true, kInchInput, "F254.0 "},
      {kFeedPerRevolution, 254, false, kMetricInput, "F10.0 "},
      {kInverseTimeFeed, 2, false, kInchInput, "TM2000.000000"},
      {kPositioning, 2, false, kInchInput, ""},
  };
  for (const Case& c : cases) {
    Modal(c.input);
    context_.metric_units = c.metric_units;
    block_.addr_value[kSlotF] = c.feed;
    NcLineWriter out(line_, sizeof line_);
    FormatFeed(context_, out, table_[c.mode]);
    EXPECT_EQ(out.view(), c.text) << GFunctionAt(c.mode).name << " " << c.feed;
  }
}

TEST_F(NcMotionTextTest, AccelerationTimeFromTheDistanceMoved) {
  Words({{'X', 3}, {'Y', 4}, {'F', 10}, {'S', 2}});
  block_.addr_value[kSlotZ] = previous_.addr_value[kSlotZ] = 0;
  previous_.addr_value[kSlotX] = previous_.addr_value[kSlotY] = 0;
  // 5 / (2 * 10) * 60000 = 15000, held to the previous block's time when not below it.
  for (const auto& [before, text] :
       {std::pair{20000.0, "TA15000.000000"}, std::pair{1000.0, "TA1000.000000"}}) {
    previous_.accel_time = before;
    NcLineWriter out(line_, sizeof line_);
    FormatFeed(context_, out, table_[kAccelTimeFeed]);
    EXPECT_EQ(out.view(), text);
    EXPECT_DOUBLE_EQ(block_.accel_time, before == 1000.0 ? 1000.0 : 15000.0);
  }
  EXPECT_TRUE(card_.errors.empty());
}

TEST_F(NcMotionTextTest, ZeroFeedOrSpindleSpeedGivesNoTimeButAnError) {
  struct Case {
    double feed, speed;
    const char* letter;
  };
  for (const Case& c : {Case{0, 2, "F"}, Case{10, 0, "S"}, Case{0, 0, "F"}}) {
    card_.errors.clear();
    Words({{'X', 3}, {'F', c.feed}, {'S', c.speed}});
    NcLineWriter out(line_, sizeof line_);
    FormatFeed(context_, out, table_[kAccelTimeFeed]);
    EXPECT_EQ(out.view(), "");
    ASSERT_EQ(card_.errors.size(), 1u);
    EXPECT_EQ(card_.errors[0].id, 0xC0110057u);
    EXPECT_EQ(card_.errors[0].text, std::string(c.letter) + " code is invalid");
    EXPECT_EQ(card_.errors[0].line, 7u);
  }
}

TEST_F(NcMotionTextTest, SplineTimeFromRadiusAndFeed) {
  Modal(kSplineInterpolation);
  Words({{'X', 1}, {'R', 0.5}, {'F', 600}});
  EXPECT_EQ(Mill(), "TA50.000000X1.0 ");
  Words({{'X', 1}, {'R', 0.001}, {'F', 600}});
  EXPECT_EQ(Mill(), "TA1.000000X1.0 ");  // at least 1
  // A zero feed with R: the move without a time, and the error.
  Words({{'X', 1}, {'R', 0.5}, {'F', 0}});
  EXPECT_EQ(Mill(), "X1.0 ");
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].text, "F code is invalid");
}

TEST_F(NcMotionTextTest, PvtBlockWritesNoMotion) {
  Modal(kPvtInterpolation);
  Words({{'X', 1}});
  EXPECT_EQ(Mill(), "");
  EXPECT_EQ(block_.motion_block, 0u);
}

TEST_F(NcMotionTextTest, DrillingCycleWithLevelFeedAndParameters) {
  Modal(kDrillingCyclePeck);
  Words({{'X', 1}, {'Y', 2}, {'Z', -3}, {'R', 0.5}, {'Q', 25.4}, {'F', 20}});
  words_.offset_abs[kSlotZ] = 10;
  Modal(kMetricInput);
  context_.metric_units = true;
  // R on the Z level plus its total offset; Q in Z's units (inch axis).
  EXPECT_EQ(Mill(), "G83.0X1.0 Y2.0 Z-3.0 R10.0197 F20.0 Q1.0 ");
  EXPECT_EQ(block_.motion_block, 1u);
  // A block without a position only carries its parameters.
  Words({{'F', 20}});
  EXPECT_EQ(Mill(), "F20.0 ");
}

TEST_F(NcMotionTextTest, PatternRemembersItsCycleAndRecallRepeatsIt) {
  Words({{'X', 1}});
  Modal(kDrillingCycleSpot);
  Modal(kBoltCircle);
  EXPECT_EQ(Mill(), "G70.0H81X1.0 F5.0 ");
  Words({{'X', 2}});
  Modal(kRecallCycle);
  Modal(kGridPattern);  // the remembered pattern is repeated
  EXPECT_EQ(Mill(), "G70.0H81X2.0 F5.0 ");
  Words({{'Y', 3}});
  EXPECT_EQ(Mill(), "G81.0Y3.0 F5.0 ");
}

TEST_F(NcMotionTextTest, RecallStaysInItsOwnCoordinateSystem) {
  // A pattern of coordinate system 0 is not replayed by a recall in 1.
  Words({{'X', 1}});
  Modal(kDrillingCycleSpot);
  Modal(kBoltCircle);
  EXPECT_EQ(Mill(), "G70.0H81X1.0 F5.0 ");
  context_.cs = 1;
  context_.canned = &canned_[1];
  AddAxis(1, 'X', 4);
  Words({{'X', 2}});
  Modal(kRecallCycle);
  Modal(kBoltLine);
  EXPECT_EQ(Mill(), "X2.0 F5.0 ");
  // Its own pattern then is recalled in the form of coordinate system 1.
  Words({{'X', 3}});
  Modal(kDrillingCycleCBore);
  Modal(kBoltLine);
  EXPECT_EQ(Mill(), "G72.001H82X3.0 F5.0 ");
  Words({{'X', 4}});
  Modal(kRecallCycle);
  Modal(kBoltArc);
  EXPECT_EQ(Mill(), "G72.001H82X4.0 F5.0 ");
}

TEST_F(NcMotionTextTest, LatheThreadAndSingleCycles) {
  axes_.machineType = kMachineLathe;
  table_.machine = kMachineLathe;
  Modal(kThreadCutting);
  Words({{'Z', -20}, {'F', 1.5}, {'E', 9}, {'K', 2}});
  block_.addr_value[kSlotX] = 30;
  // X and Z are always written; F wins as the lead.
  EXPECT_EQ(Text(FormatLatheMotion), "G33.0X30.0 Z-20.0 E1.5 F1.5 K2.000000");
  Modal(kSingleCycleB);
  Words({{'X', 10}, {'W', 25.4}, {'K', 2}, {'R', 1}});
  Modal(kMetricInput);
  EXPECT_EQ(Text(FormatLatheMotion), "G94.0X10.0 W1.0 K.07874 R.03937 ");
  axes_.slot[0][kSlotZ] = -1;  // no Z: nothing
  EXPECT_EQ(Text(FormatLatheMotion), "");
}

TEST_F(NcMotionTextTest, FiveDigitCycleCodeIsRefusedWithG) {
  table_.code[kDrillingCycleSpot] = 10081;
  Modal(kDrillingCycleSpot);
  Words({{'X', 1}});
  EXPECT_EQ(Mill(), "X1.0 F5.0 ");
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 0xC0110057u);
  EXPECT_EQ(card_.errors[0].text, "G code is invalid");
}


// The block an abort cut short, written again from where the card stopped
// (stop) to the end point of the card's move (end), X and Y in the axes'
// units; the numbers worked by hand from each block.
struct ResumedCase {
  const char* name;
  std::vector<GFunction> modes;
  std::vector<std::pair<char, double>> words;
  double end_x, end_y, stop_x, stop_y;
  const char* text;    // what is written
  const char* refuse;  // a part of the reason, or "" when written
  // Where the block started, when the translator followed the card to it.
  bool start_known = false;
  double start_x = 0, start_y = 0;
  // The axis the second number of each point is of (Z in the ZX plane).
  char second = 'Y';
};

TEST_F(NcMotionTextTest, TheRestOfACutBlockGoesFromTheStopPointToTheCardsEndPoint) {
  const std::vector<ResumedCase> cases = {
      {"absolute line", {kLinearInterpolation, kAbsoluteMode}, {{'X', 4}, {'Y', 2}}, 4, 2, 2.5, 1,
       "X4.0 Y2.0 ", ""},
      // Its own distances would count from the stop point: the end is
      // written as positions, and the distance mode comes back after it.
      {"incremental line", {kLinearInterpolation, kIncrementalMode}, {{'X', 3}, {'Y', 2}}, 4, 2,
       2.5, 1, "ABS(X,Y)X4.0 Y2.0 INC(X,Y)", ""},
      // Only X in the block, Y the card's own and still to go: both move.
      {"an axis the card still moves", {kLinearInterpolation, kIncrementalMode}, {{'X', 3}}, 4, 2,
       2.5, 1, "ABS(X,Y)X4.0 Y2.0 INC(X,Y)", ""},
      // From (1, 0) by (3, 3) about (1, 0) + (0, 3) = (1, 3); stopped at
      // (2, 0.5): the centre is (-1, 2.5) from there.
      {"incremental arc, centre from its start",
       {kArcInterpolationCCW, kIncrementalMode, kIjkIncremental},
       {{'X', 3}, {'Y', 3}, {'I', 0}, {'J', 3}}, 4, 3, 2, 0.5,
       "ABS(X,Y)X4.0 Y3.0 INC(X,Y)I-1.0 J2.5 ", ""},
      {"absolute arc, centre where it is", {kArcInterpolationCCW, kAbsoluteMode, kIjkAbsolute},
       {{'X', 4}, {'Y', 3}, {'I', 1}, {'J', 3}}, 4, 3, 2, 0.5, "X4.0 Y3.0 I1.0 J3.0 ", ""},
      // Started at (1, 0): the centre is (1, 3), (-1, 2.5) from the stop.
      {"absolute arc, centre from its start",
       {kArcInterpolationCCW, kAbsoluteMode, kIjkIncremental},
       {{'X', 4}, {'Y', 3}, {'I', 0}, {'J', 3}}, 4, 3, 2, 0.5, "X4.0 Y3.0 I-1.0 J2.5 ", "", true,
       1, 0},
      // Where it started is not known (a reference return before it).
      {"absolute arc, centre from a start not known",
       {kArcInterpolationCCW, kAbsoluteMode, kIjkIncremental},
       {{'X', 4}, {'Y', 3}, {'I', 0}, {'J', 3}}, 4, 3, 2, 0.5, "", "centre counts from its start"},
      // I left out counts 0 from the start; from the stop point it does not.
      {"incremental arc, I left out", {kArcInterpolationCCW, kIncrementalMode, kIjkIncremental},
       {{'X', 3}, {'Y', 3}, {'J', 3}}, 4, 3, 2, 0.5, "ABS(X,Y)X4.0 Y3.0 INC(X,Y)I-1.0 J2.5 ", ""},
      // From (1, 0) to (4, 3) with radius 3: the chord's midpoint (2.5,
      // 1.5), the centre 2.12 from it, at (4, 0) or (1, 3). Clockwise the
      // short way, and counter-clockwise the long way, about (4, 0): (2,
      // -0.5) from the stop; the other two about (1, 3): (-1, 2.5).
      {"radius, incremental, clockwise the short way",
       {kArcInterpolationCW, kIncrementalMode, kIjkIncremental}, {{'X', 3}, {'Y', 3}, {'R', 3}},
       4, 3, 2, 0.5, "ABS(X,Y)X4.0 Y3.0 INC(X,Y)I2.0 J-.5 ", ""},
      {"radius, incremental, clockwise the long way",
       {kArcInterpolationCW, kIncrementalMode, kIjkIncremental}, {{'X', 3}, {'Y', 3}, {'R', -3}},
       4, 3, 2, 0.5, "ABS(X,Y)X4.0 Y3.0 INC(X,Y)I-1.0 J2.5 ", ""},
      {"radius, absolute, counter-clockwise the short way",
       {kArcInterpolationCCW, kAbsoluteMode, kIjkIncremental}, {{'X', 4}, {'Y', 3}, {'R', 3}}, 4,
       3, 2, 0.5, "X4.0 Y3.0 I-1.0 J2.5 ", "", true, 1, 0},
      {"radius, absolute, counter-clockwise the long way",
       {kArcInterpolationCCW, kAbsoluteMode, kIjkIncremental}, {{'X', 4}, {'Y', 3}, {'R', -3}}, 4,
       3, 2, 0.5, "X4.0 Y3.0 I2.0 J-.5 ", "", true, 1, 0},
      // With the centre words absolute, the centre itself.
      {"radius, absolute, centre words absolute",
       {kArcInterpolationCCW, kAbsoluteMode, kIjkAbsolute}, {{'X', 4}, {'Y', 3}, {'R', 3}}, 4, 3,
       2, 0.5, "X4.0 Y3.0 I1.0 J3.0 ", "", true, 1, 0},
      // A half circle: the radius is half the chord, the centre its middle.
      {"radius, half circle", {kArcInterpolationCW, kAbsoluteMode, kIjkIncremental},
       {{'X', 7}, {'Y', 0}, {'R', 3}}, 7, 0, 4, 3, "X7.0 Y.0 I.0 J-3.0 ", "", true, 1, 0},
      // The card got R5.0 (four decimals): a half circle about (5, 0), not
      // the arc about (5, -0.02) the unrounded radius gives.
      {"radius as the card got it", {kArcInterpolationCW, kAbsoluteMode, kIjkIncremental},
       {{'X', 10}, {'Y', 0}, {'R', 5.00004}}, 10, 0, 5, 5, "X10.0 Y.0 I.0 J-5.0 ", "", true, 0,
       0},
      // Metric words on the inch axes: R76.2 is 3, as in the short way
      // counter-clockwise above.
      {"radius, metric words", {kArcInterpolationCCW, kAbsoluteMode, kIjkIncremental, kMetricInput},
       {{'X', 101.6}, {'Y', 76.2}, {'R', 76.2}}, 4, 3, 2, 0.5, "X4.0 Y3.0 I-1.0 J2.5 ", "", true,
       1, 0},
      // In the ZX plane Z comes first: counter-clockwise the short way from
      // (X1, Z0) to (X4, Z3) goes about (X4, Z0), (2, -0.5) from the stop
      // (X2, Z0.5); the XY plane's order would give (X1, Z3).
      {"radius, ZX plane", {kArcInterpolationCCW, kAbsoluteMode, kIjkIncremental, kZXPlaneSelect},
       {{'X', 4}, {'Z', 3}, {'R', 3}}, 4, 3, 2, 0.5, "X4.0 Z3.0 I2.0 K-.5 ", "", true, 1, 0, 'Z'},
      {"radius, absolute, start not known", {kArcInterpolationCW, kAbsoluteMode},
       {{'X', 4}, {'Y', 3}, {'R', 3}}, 4, 3, 2, 0.5, "", "radius"},
      {"canned cycle", {kLinearInterpolation, kAbsoluteMode, kDrillingCycleSpot},
       {{'X', 4}, {'Y', 2}, {'Z', -1}, {'R', 1}}, 4, 2, 2.5, 1, "", "cycle"},
      {"spline", {kSplineInterpolation, kAbsoluteMode}, {{'X', 4}, {'Y', 2}}, 4, 2, 2.5, 1, "",
       "spline"},
  };
  for (const ResumedCase& k : cases) {
    SCOPED_TRACE(k.name);
    InitBlockRecord(block_, table_);
    for (GFunction f : k.modes) Modal(f);
    Words({});
    for (const auto& [letter, value] : k.words) {
      block_.addr_count[AddressSlot(letter)] = 1;
      block_.addr_value[AddressSlot(letter)] = value;
    }
    NcResumeCut cut;
    cut.known[kSlotX] = cut.known[kSlotY] = cut.known[kSlotZ] = true;
    const int second = AddressSlot(k.second);
    cut.end[kSlotX] = k.end_x;
    cut.end[second] = k.end_y;
    cut.stop[kSlotX] = k.stop_x;
    cut.stop[second] = k.stop_y;
    cut.start.known[kSlotX] = cut.start.known[second] = k.start_known;
    cut.start.at[kSlotX] = k.start_x;
    cut.start.at[second] = k.start_y;
    context_.resume = &cut;
    EXPECT_EQ(Mill(), k.text);
    context_.resume = nullptr;
    EXPECT_TRUE(cut.reached);
    EXPECT_EQ(cut.refused, k.refuse[0] != '\0');
    EXPECT_NE(std::string(cut.why).find(k.refuse), std::string::npos) << cut.why;
  }
}

}  // namespace
}  // namespace nc_motion_text_test
}  // namespace zimo::nc
