// The offset table of a coordinate system (work offsets, selection, totals,
// rotation, the operator's confirmed change) and the axis-word
// transformation with its entry setters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nc/translator/axis_words.h"
#include "nc/translator/offsets.h"
#include "nc_tables_fixture.h"

namespace zimo::nc {
namespace nc_offsets_test {
namespace {

constexpr double kPi = 3.14159265358979323846;

class NcOffsetsTest : public testing::NcTablesTest {};

TEST_F(NcOffsetsTest, SectionsOfTheOffsetKinds) {
  const struct {
    unsigned cs;
    int kind;
    const char* section;
  } cases[] = {
      {0, 0, "CoordSys0\\Offsets\\G54"},
      {1, 5, "CoordSys1\\Offsets\\G59"},
      {0, 6, "CoordSys0\\Offsets\\G92"},
      {0, 7, "CoordSys0\\Offsets\\Common"},
      {0, 8, "CoordSys0\\Offsets\\Tool"},
      {0, 9, "CoordSys0\\Offsets\\Intermediate"},
      {0, 10, "CoordSys0\\Offsets\\Scale"},
      {0, 11, "CoordSys0\\Offsets\\Mirror"},
      {0, 12, "CoordSys0\\Offsets\\Rotation"},
      {0, 13, "CoordSys0\\Offsets\\RotationCent"},
      {0, 14, "CoordSys0\\Offsets\\G54Local"},
      {1, 19, "CoordSys1\\Offsets\\G59Local"},
      {0, 25, "CoordSys0\\Offsets\\G54.1P1"},
      {0, 72, "CoordSys0\\Offsets\\G54.1P48"},
      {0, 20, ""},
      {0, 21, ""},
      {0, 22, ""},
      {0, 23, ""},
      {0, 24, ""},
      {0, 73, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OffsetSettingsSection(c.cs, c.kind), c.section) << c.kind;
}

TEST_F(NcOffsetsTest, WorkOffsetsComeBackAtOpen) {
  ASSERT_EQ(settings_.SetDouble("CoordSys0\\Offsets\\G55", "Xaxis", 12.5), 0);
  ASSERT_EQ(settings_.SetDouble("CoordSys0\\Offsets\\G54.1P2", "Zaxis", -3.25), 0);
  ASSERT_EQ(settings_.SetDouble("CoordSys0\\Offsets\\G92", "Xaxis", 99.0), 0);
  ASSERT_EQ(settings_.SetLong("CoordSys0", "work", 1), 0);
  ASSERT_EQ(settings_.SetLong("CoordSys0", "metricUnits", 1), 0);
  AddAxis(0, 'X', 0);
  AddAxis(0, 'Z', 2);
  ReadCoordSysSettings(settings_, offsets_[0], 0);
  EXPECT_EQ(offsets_[0].workKind, kCoordG55);
  EXPECT_EQ(offsets_[0].localKind, kCoordG54Local);
  EXPECT_TRUE(offsets_[0].metricUnits);
  EXPECT_EQ(offsets_[0].maxFeedPerMinute, 100000.0);
  EXPECT_EQ(Entry(0, 0, kCoordG55), 12.5);
  EXPECT_EQ(Entry(0, 2, 26), -3.25);
  EXPECT_EQ(Entry(0, 0, kCoordG92), 0.0);  // only work offsets are read back
  EXPECT_EQ(std::string(offsets_[0].axisLetters.data()), "X0Z0000000");

  // The G54 local of X is added to the G55 offset.
  StoreOffsetEntry(tables_, 0, 0, kCoordG54Local, 2.0);
  EXPECT_EQ(Entry(0, 0, kCoordOffsetRel), 14.5);
  EXPECT_EQ(Entry(0, 0, kCoordOffsetAbs), 14.5);
  EXPECT_EQ(Stored("CoordSys0\\Offsets\\G54Local", "Xaxis"), "2.000000");
}

TEST_F(NcOffsetsTest, SelectionsOutsideTheirRangeReadAsTheFirst) {
  ASSERT_EQ(settings_.SetLong("CoordSys1", "work", 6), 0);
  ASSERT_EQ(settings_.SetLong("CoordSys1", "local", 20), 0);
  offsets_[1].workKind = 3;
  ReadCoordSysSettings(settings_, offsets_[1], 1);
  EXPECT_EQ(offsets_[1].workKind, 0);
  EXPECT_EQ(offsets_[1].localKind, 14);
}

TEST_F(NcOffsetsTest, TotalsOfTheSelection) {
  AddAxis(0, 'X', 0);
  Entry(0, 0, kCoordG54) = 1.0;
  Entry(0, 0, kCoordG56) = 3.0;
  Entry(0, 0, 27) = 30.0;  // G54.1 P3
  Entry(0, 0, 25) = 10.0;  // G54.1 P1
  Entry(0, 0, kCoordG54Local) = 0.5;
  Entry(0, 0, kCoordCommon) = 100.0;
  Entry(0, 0, kCoordTool) = 7.0;
  Entry(0, 0, kCoordG92) = 1000.0;
  Entry(0, 0, kCoordMirror) = -1.0;
  Entry(0, 0, kCoordScale) = 0.0;
  const struct {
    GFunction code;
    bool with_p;
    double p;
    double rel;
  } cases[] = {
      {kSelectWorkCoordSys1, false, 0, 1.5},    {kSelectWorkCoordSys3, false, 0, 3.5},
      {kAdditionalWorkSysSel, true, 3, 30.5},   {kAdditionalWorkSysSel, false, 0, 10.5},
      {kAdditionalWorkSysSel, true, 3.9, 30.5}, {kSelectWorkCoordNull, false, 0, 0.0},
  };
  for (const auto& c : cases) {
    InitBlockRecord(block_, codes_);
    Group(14, c.code);
    if (c.with_p) Word(kSlotP, c.p);
    EXPECT_TRUE(SelectWorkOffset(tables_, 0, block_, 1));
    EXPECT_EQ(Entry(0, 0, kCoordOffsetRel), c.rel) << codes_[c.code] << " P" << c.p;
    // The G92 shift is no part of the absolute total.
    EXPECT_EQ(Entry(0, 0, kCoordOffsetAbs), 107.0 + c.rel) << codes_[c.code];
  }
  EXPECT_EQ(Entry(0, 0, kCoordScale), 1.0);
  EXPECT_EQ(Entry(0, 0, kCoordProduct), -1.0);
  EXPECT_TRUE(card_.errors.empty());
}

TEST_F(NcOffsetsTest, ExtendedOffsetOutsideItsRangeIsRefused) {
  AddAxis(0, 'X', 0);
  Entry(0, 0, 27) = 30.0;
  Entry(0, 0, kCoordG55) = 5.0;
  // 65539 keeps 3 in its low 16 bits; 49 would name the spare entry.
  for (const double p : {0.0, -1.0, 49.0, 65539.0, 1e12}) {
    offsets_[0].workKind = kCoordG55;
    offsets_[0].extendedNumber = 0;
    offsets_[0].localKind = kCoordG56Local;
    UpdateOffsetTotals(offsets_[0]);
    card_.errors.clear();
    InitBlockRecord(block_, codes_);
    Group(14, kAdditionalWorkSysSel);
    Word(kSlotP, p);
    EXPECT_FALSE(SelectWorkOffset(tables_, 0, block_, 12)) << p;
    ASSERT_EQ(card_.errors.size(), 1u) << p;
    EXPECT_EQ(card_.errors[0].id, 0xC0110057u);
    EXPECT_EQ(card_.errors[0].text, "P code is invalid");
    EXPECT_EQ(card_.errors[0].line, 12u);
    EXPECT_EQ(offsets_[0].workKind, kCoordG55) << p;
    EXPECT_EQ(offsets_[0].extendedNumber, 0u) << p;
    EXPECT_EQ(offsets_[0].localKind, kCoordG56Local) << p;
    EXPECT_EQ(Entry(0, 0, kCoordOffsetRel), 5.0) << p;
  }
  // P48 is the last extended offset.
  InitBlockRecord(block_, codes_);
  Group(14, kAdditionalWorkSysSel);
  Word(kSlotP, 48);
  EXPECT_TRUE(SelectWorkOffset(tables_, 0, block_, 13));
  EXPECT_EQ(offsets_[0].extendedNumber, 48u);
}

TEST_F(NcOffsetsTest, OperatorChangeIsConfirmedAndConverted) {
  AddAxis(0, 'X', 0, false);  // an inch axis
  Entry(0, 0, kCoordG56) = 0.5;
  card_.answers = {1};
  EXPECT_EQ(ChangeOffsetWithConfirmation(tables_, 0, 'X', kCoordG56, 25.4, true), 1);
  ASSERT_EQ(card_.questions.size(), 1u);
  EXPECT_EQ(card_.questions[0].id, 0x40110025u);
  EXPECT_EQ(card_.questions[0].text,
            "You have requested to change G56 axis X from 0.50000 to 25.40000. Do you wish to "
            "keep the new offset of 25.40000 in?");
  EXPECT_DOUBLE_EQ(Entry(0, 0, kCoordG56), 1.0);
  EXPECT_EQ(Stored("CoordSys0\\Offsets\\G56", "Xaxis"), "1.000000");
  ASSERT_EQ(card_.parser_states.size(), 1u);
  EXPECT_EQ(card_.parser_states[0], (std::pair<unsigned, int>(0, 1)));

  // Rounded to the three decimals of the axis's millimetre format first.
  card_.answers = {1};
  EXPECT_EQ(ChangeOffsetWithConfirmation(tables_, 0, 'X', kCoordG56, 50.80049, true), 1);
  EXPECT_DOUBLE_EQ(Entry(0, 0, kCoordG56), 2.0);

  // An extended offset asks its own question; a no leaves the entry.
  EXPECT_EQ(ChangeOffsetWithConfirmation(tables_, 0, 'X', 27, 4.0, false), 0);
  ASSERT_EQ(card_.questions.size(), 3u);
  EXPECT_EQ(card_.questions[2].id, 0x40110024u);
  EXPECT_EQ(card_.questions[2].text,
            "You have requested to change G54.1P3 axis X from 0.00000 to 4.00000. Do you wish "
            "to keep the new offset of 4.00000 in?");
  EXPECT_EQ(Entry(0, 0, 27), 0.0);
  EXPECT_EQ(card_.parser_states.size(), 2u);

  // A letter without an axis: nothing asked.
  EXPECT_EQ(ChangeOffsetWithConfirmation(tables_, 0, 'Y', kCoordG54, 1.0, false), 0);
  EXPECT_EQ(card_.questions.size(), 3u);
}

TEST_F(NcOffsetsTest, OperatorChangeWhileRunningOnlyNotifies) {
  AddAxis(0, 'X', 0);
  card_.program_mode[0] = 1;
  card_.default_answer = 1;
  EXPECT_EQ(ChangeOffsetWithConfirmation(tables_, 0, 'X', kCoordG54, 3.0, false), 0);
  ASSERT_EQ(card_.notices.size(), 1u);
  EXPECT_EQ(card_.notices[0].id, 0x40110028u);
  EXPECT_TRUE(card_.questions.empty());
  EXPECT_EQ(Entry(0, 0, kCoordG54), 0.0);
  EXPECT_TRUE(card_.parser_states.empty());
}

TEST_F(NcOffsetsTest, EntryReadInEitherUnit) {
  AddAxis(1, 'Y', 4, true);  // a millimetre axis
  Entry(1, 4, kCoordG54) = 25.4;
  EXPECT_DOUBLE_EQ(GetOffsetEntry(tables_, 1, 'y', kCoordG54, false), 1.0);
  EXPECT_EQ(GetOffsetEntry(tables_, 1, 'Y', kCoordG54, true), 25.4);
  EXPECT_EQ(GetOffsetEntry(tables_, 1, 'Z', kCoordG54, true), 0.0);
  EXPECT_EQ(GetOffsetEntry(tables_, 1, 'Y', 74, true), 0.0);
}

TEST_F(NcOffsetsTest, RotationFromABlockAndItsCancel) {
  AddAxis(0, 'X', 6);
  AddAxis(0, 'Y', 7);
  AddAxis(0, 'A', 1);
  Group(2, kYZPlaneSelect);
  Group(16, kCoordSysRotation);
  Word(kSlotR, 90);
  Word(kSlotY, 2);
  Word(kSlotZ, 3);
  Word(kSlotA, 15);
  SetRotationFromBlock(tables_, 0, block_);
  EXPECT_DOUBLE_EQ(Entry(0, 4, kCoordRotation), kPi / 2);
  EXPECT_EQ(Entry(0, 4, kCoordCenterRot), 2.0);
  EXPECT_EQ(Entry(0, 5, kCoordCenterRot), 3.0);
  EXPECT_EQ(Entry(0, 0, kCoordRotation), 15.0);
  EXPECT_EQ(Entry(0, 1, kCoordRotation), 0.0);
  // The words present with an axis set that axis's centre too.
  EXPECT_EQ(Entry(0, 7, kCoordCenterRot), 2.0);
  EXPECT_EQ(Entry(0, 1, kCoordCenterRot), 15.0);
  EXPECT_EQ(Entry(0, 6, kCoordCenterRot), 0.0);

  CancelRotation(tables_, 0);
  EXPECT_EQ(Entry(0, 0, kCoordRotation), 0.0);
  EXPECT_EQ(Entry(0, 7, kCoordCenterRot), 0.0);
  EXPECT_EQ(Entry(0, 1, kCoordCenterRot), 0.0);
}

TEST_F(NcOffsetsTest, OffsetsFromWords) {
  AddAxis(0, 'X', 0);
  AddAxis(0, 'Y', 1);
  AddAxis(0, 'U', 3);
  card_.motors[0].net_actual = 40.0;  // X stands at 40
  card_.motors[3].net_actual = 7.0;
  codes_.uvw_incremental = true;
  Word(kSlotX, 2.0);
  Word(kSlotU, 1.0);
  // Intermediate point: X absolute, U always relative under uvwIncremental.
  SetOffsetKindFromWords(tables_, 0, block_, kCoordInterm, 0.0, true, false, false);
  EXPECT_EQ(Entry(0, 0, kCoordInterm), 2.0);
  EXPECT_EQ(Entry(0, 3, kCoordInterm), 8.0);
  EXPECT_EQ(Entry(0, 1, kCoordInterm), 0.0);
  EXPECT_EQ(Stored("CoordSys0\\Offsets\\Intermediate", "Uaxis"), "8.000000");

  // Local offsets: every axis, the word where there is one, else the value.
  offsets_[0].localKind = kCoordG55Local;
  SetLocalOffsetsFromWords(tables_, 0, block_, 0.25, true, false, false);
  EXPECT_EQ(Entry(0, 0, kCoordG55Local), 2.0);
  EXPECT_EQ(Entry(0, 1, kCoordG55Local), 0.25);
  EXPECT_EQ(Entry(0, 3, kCoordG55Local), 8.0);
}

TEST_F(NcOffsetsTest, EntrySettersConvertAndTakePositions) {
  AddAxis(0, 'X', 0, false);
  AddAxis(0, 'Z', 2, true);
  card_.motors[0].net_actual = 50.0;
  card_.motors[0].master = 0.0;
  Entry(0, 0, kCoordG54) = 5.0;
  UpdateOffsetTotals(offsets_[0]);
  // Millimetres into an inch axis; scale factors keep their value.
  SetAxisOffsetValue(tables_, 0, kSlotX, kCoordG55, 25.4, false, true);
  EXPECT_DOUBLE_EQ(Entry(0, 0, kCoordG55), 1.0);
  SetAxisOffsetValue(tables_, 0, kSlotX, kCoordScale, 2.0, false, true);
  EXPECT_EQ(Entry(0, 0, kCoordScale), 2.0);
  // Relative: from where the axis stands; common: from the machine position.
  SetAxisOffsetValue(tables_, 0, kSlotX, kCoordG57, 2.0, true, false);
  EXPECT_EQ(Entry(0, 0, kCoordG57), 52.0);
  SetAxisOffsetValue(tables_, 0, kSlotX, kCoordCommon, 10.0, false, false);
  EXPECT_EQ(Entry(0, 0, kCoordCommon), 35.0);
  EXPECT_EQ(Entry(0, 0, kCoordOffsetAbs), 40.0);
  // The work offset setter takes the current local kind.
  offsets_[0].localKind = kCoordG58Local;
  SetAxisWorkOffset(tables_, 0, kSlotZ, 1.0, false, false);
  EXPECT_DOUBLE_EQ(Entry(0, 2, kCoordG58Local), 25.4);
  // An address without an axis changes nothing.
  SetAxisOffsetValue(tables_, 0, kSlotY, kCoordG54, 1.0, false, false);
  EXPECT_EQ(Entry(0, 1, kCoordG54), 0.0);
}

// Axis words: the programmed value through the transformation.
class NcAxisWordTest : public testing::NcTablesTest {
 protected:
  std::string Word(const NcAxis& axis) {
    char text[64] = "";
    const int n = TransformAxisWord(text, sizeof text, tables_, 0, axis, block_);
    if (n < 0) return "<error>";
    EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
    return std::string(text, static_cast<std::size_t>(n));
  }
  using NcTablesTest::Word;
};

TEST_F(NcAxisWordTest, AbsoluteOffsetAndItsSuppression) {
  NcAxis& x = AddAxis(0, 'X', 0);
  Entry(0, 0, kCoordG54) = 100.0;
  UpdateOffsetTotals(offsets_[0]);
  Word(kSlotX, 10);
  EXPECT_EQ(Word(x), "X110.0 ");
  // Incremental: no offset.
  Group(3, kIncrementalMode);
  EXPECT_EQ(Word(x), "X10.0 ");
  Group(3, kAbsoluteMode);
  // The machine-coordinate and zero-point codes carry no work offset.
  for (const GFunction f : {kMachineCoordSysSelect, kReturnZeroPointCheck, kReturnTo1stZeroPoint,
                            kReturnTo2ndZeroPoint}) {
    Word(kSlotG, 1);
    Group(0, f);
    EXPECT_EQ(Word(x), "X10.0 ") << codes_[f];
  }
  Group(0, kDwell);
  EXPECT_EQ(Word(x), "X110.0 ");
}

TEST_F(NcAxisWordTest, MirrorAndScaling) {
  NcAxis& x = AddAxis(0, 'X', 0);
  Entry(0, 0, kCoordMirror) = 5.0;
  x.mirrorActive = 1;
  Group(18, kProgramMirrorImage);
  Word(kSlotX, 3);
  EXPECT_EQ(Word(x), "X7.0 ");  // 2m - v
  Group(3, kIncrementalMode);
  EXPECT_EQ(Word(x), "X-3.0 ");
  Group(18, kProgramMirrorCancel);
  Entry(0, 0, kCoordScale) = 2.0;
  Entry(0, 0, kCoordCenterScale) = 1.0;
  Group(11, kScaling);
  EXPECT_EQ(Word(x), "X6.0 ");  // incremental: no centre
  Group(3, kAbsoluteMode);
  EXPECT_EQ(Word(x), "X5.0 ");  // (3 - 1) * 2 + 1
}

TEST_F(NcAxisWordTest, RotationKeepsTheDistanceFromTheCentre) {
  NcAxis& x = AddAxis(0, 'X', 0);
  NcAxis& y = AddAxis(0, 'Y', 1);
  NcAxis& z = AddAxis(0, 'Z', 2);
  Group(16, kCoordSysRotation);
  // XY by 90 degrees about (1, 1): (2, 1) goes to (1, 2).
  Group(2, kXYPlaneSelect);
  Entry(0, 3, kCoordRotation) = kPi / 2;
  Entry(0, 3, kCoordCenterRot) = 1.0;
  Entry(0, 4, kCoordCenterRot) = 1.0;
  Word(kSlotX, 2);
  Word(kSlotY, 1);
  Word(kSlotZ, 4);
  EXPECT_EQ(Word(x), "X1.0 ");
  EXPECT_EQ(Word(y), "Y2.0 ");
  EXPECT_EQ(Word(z), "Z4.0 ");
  // YZ by 30 degrees about the origin: the radius stays 5.
  Group(2, kYZPlaneSelect);
  Entry(0, 4, kCoordRotation) = kPi / 6;
  Entry(0, 4, kCoordCenterRot) = 0.0;
  Entry(0, 5, kCoordCenterRot) = 0.0;
  Word(kSlotY, 3);
  Word(kSlotZ, 4);
  // 3 cos 30 - 4 sin 30 and 4 cos 30 + 3 sin 30; .598076^2 + 4.964102^2 = 25.
  EXPECT_EQ(Word(y), "Y.598076 ");
  EXPECT_EQ(Word(z), "Z4.964102 ");
  EXPECT_EQ(Word(x), "X2.0 ");
}

TEST_F(NcAxisWordTest, UnitsLatheDiameterAndUvw) {
  NcAxis& x = AddAxis(0, 'X', 0, true);  // millimetres
  NcAxis& u = AddAxis(0, 'U', 3, true);
  NcAxis& b = AddAxis(0, 'B', 4);
  Entry(0, 0, kCoordG54) = 25.4;
  Entry(0, 4, kCoordG54) = 10.0;
  UpdateOffsetTotals(offsets_[0]);
  // An inch block on a millimetre axis: (1 + 1) * 25.4.
  Group(6, kInchInput);
  Word(kSlotX, 1);
  EXPECT_EQ(Word(x), "X50.8 ");
  // A rotary axis takes its offset as it stands and no conversion.
  Word(kSlotB, 5);
  EXPECT_EQ(Word(b), "B15.0 ");
  // Lathe diameter programming halves X first.
  Group(6, kMetricInput);
  codes_.machine = 2;
  Group(22, kDiameterXAxis);
  Word(kSlotX, 50);
  EXPECT_EQ(Word(x), "X50.4 ");  // 25 + 25.4
  // U standing for incremental X: no U word, no offset on the X it copies.
  codes_.machine = 1;
  codes_.uvw_incremental = true;
  Word(kSlotU, 50);
  EXPECT_EQ(Word(u), "");
  EXPECT_EQ(Word(x), "X50.0 ");
  Word(kSlotU, 49);
  EXPECT_EQ(Word(x), "X75.4 ");
  // The converted value of an arc centre.
  EXPECT_DOUBLE_EQ(ConvertAxisValue(tables_, 0, &x, 1.0, false, true), 50.8);
  EXPECT_DOUBLE_EQ(ConvertAxisValue(tables_, 0, &x, 1.0, false, false), 25.4);
  EXPECT_EQ(ConvertAxisValue(tables_, 0, nullptr, 1.0, false, true), 0.0);
}

TEST_F(NcAxisWordTest, NoRoomIsAnError) {
  NcAxis& x = AddAxis(0, 'X', 0);
  Word(kSlotX, 123456.5);
  char text[6] = "";
  EXPECT_EQ(TransformAxisWord(text, sizeof text, tables_, 0, x, block_), -1);
}

}  // namespace
}  // namespace nc_offsets_test
}  // namespace zimo::nc
