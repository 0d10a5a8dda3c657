// The tool table (the client's 304-byte record, loading, units, the checked
// record index, the confirmed change by kind, zeroing), tool values by kind,
// touching a tool off, and tool length and tool-axis compensation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "nc/translator/tool_comp.h"
#include "nc/translator/tool_values.h"
#include "nc/translator/tools.h"
#include "nc_tables_fixture.h"

namespace zimo::nc {
namespace nc_tools_test {
namespace {

// Used only for the 30-degree A angle in the tool-axis cases below.
constexpr double kToolsPi = 3.14159265358979323846;

class NcToolsTest : public testing::NcTablesTest {
 protected:
  // Takes the 1-based tool number, so Tool(1, 6) is records[1][5]. The getters and setters under
  // test take a 0-based index instead: index 0 reaches Tool(cs, 1). GetToolCompRadius is the
  // exception and takes the number itself.
  NcToolRecord& Tool(unsigned cs, int number) {
    return tools_.records[cs][static_cast<std::size_t>(number - 1)];
  }
};

// Record 6 of coordinate system 1 of controller 1, little-endian, by the
// layout clients read.
constexpr const char* kToolRecordFixture[] = {
    "01000000010000000200000003000000",  // 0
    "01000000040000000500000006000000",  // 16
    "0700000000000000000000000000f03f",  // 32
    "0000000000000040000000000000e03f",  // 48
    "000000000000f0bf0000000000000000",  // 64
    "0000000000000000000000000000d03f",  // 80
    "0100000000000000000000000000d03f",  // 96
    "000000000000e0bf000000000000f83f",  // 112
    "000000000000000000000000000000c0",  // 128
    "00000000000000000000000000000000",  // 144
    "00000000000000000000000000000000",  // 160
    "00000000000000000000000000805640",  // 176
    "0000000000000000000000000000c03f",  // 192
    "00000000000000000000000000000000",  // 208
    "0000000000000000000000000000d0bf",  // 224
    "00000000000000000000000000000000",  // 240
    "00000000000008400000000000001040",  // 256
    "00000000000000c00000000000000000",  // 272
    "00000000000000000000000000000000",  // 288
};

// Every integer and double field the client reads is stored under the tool's section, then loaded
// through the table. The 304-byte image is compared with the fixture one 16-byte row at a time, so
// a mismatch names the row's starting byte.
TEST_F(NcToolsTest, RecordLoadedFromTheSettingsHasTheClientsLayout) {
  const std::string s = "CoordSys1\\Tools\\6";
  ASSERT_EQ(settings_.SetLong(s, "type", 2), 0);
  ASSERT_EQ(settings_.SetLong(s, "material", 3), 0);
  ASSERT_EQ(settings_.SetLong(s, "metric", 1), 0);
  ASSERT_EQ(settings_.SetLong(s, "hand", 4), 0);
  ASSERT_EQ(settings_.SetLong(s, "direction", 5), 0);
  ASSERT_EQ(settings_.SetLong(s, "pot", 7), 0);
  ASSERT_EQ(settings_.SetLong(s, "diacomp", 1), 0);
  const struct {
    const char* name;
    double value;
  } doubles[] = {{"diameter", 1.0},   {"radius", 2.0},  {"length", 0.5},    {"pivotlength", -1.0},
                 {"cornerrad", 0.25}, {"comp", 0.25},   {"compwear", -0.5}, {"ofsx", 1.5},
                 {"ofsz", -2.0},      {"ofsc", 90.0},   {"ofs2y", 0.125},   {"ofs2w", -0.25},
                 {"gaugez", 3.0},     {"turretX", 4.0}, {"turretZ", -2.0}};
  for (const auto& d : doubles) ASSERT_EQ(settings_.SetDouble(s, d.name, d.value), 0);
  // Only records below numOfTools are filled, so tool 6 is the last one loaded here.
  tools_.numOfTools = 6;
  LoadToolTable(settings_, tools_, 1);

  std::string hex;
  for (const uint8_t byte : ToolRecordBytes(Tool(1, 6))) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  std::string fixture;
  for (const char* line : kToolRecordFixture) fixture += line;
  // Two hex characters per byte: 304 bytes give 608 characters.
  ASSERT_EQ(hex.size(), 608u);
  // A step of 32 characters is one 16-byte fixture row, and at / 2 is that row's byte offset.
  for (std::size_t at = 0; at < 608; at += 32) {
    EXPECT_EQ(hex.substr(at, 32), fixture.substr(at, 32)) << "bytes from " << at / 2;
  }
  // Only numOfTools records are loaded.
  EXPECT_EQ(Tool(1, 7).toolNumber, 0u);
  // Coordinate system 0 is loaded too: its tool 6 gets its number even with nothing stored for it.
  EXPECT_EQ(Tool(0, 6).toolNumber, 6u);
}

// Each stored value is numbered from 1 in order. The integers run from type 1 to diacomp 7, and
// the doubles from diameter 8.5 to turretZ 36.5. A later load of a tool with nothing stored must
// replace every one of them.
TEST_F(NcToolsTest, ToolWithNothingStoredLoadsZerosOverEarlierValues) {
  const std::string s = "CoordSys0\\Tools\\2";
  uint32_t n = 1;
  for (const char* name : {"type", "material", "metric", "hand", "direction", "pot", "diacomp"}) {
    ASSERT_EQ(settings_.SetLong(s, name, n++), 0);
  }
  for (const char* name :
       {"diameter", "radius", "length", "pivotlength", "tipangle", "clrangle", "cornerrad",
        "comp",     "compwear", "ofsx", "ofsy",        "ofsz",     "ofsu",     "ofsv",
        "ofsw",     "ofsa",   "ofsb",   "ofsc",        "ofs2x",    "ofs2y",    "ofs2z",
        "ofs2u",    "ofs2v",  "ofs2w",  "gaugex",      "gaugey",   "gaugez",   "turretX",
        "turretZ"}) {
    ASSERT_EQ(settings_.SetDouble(s, name, n++ + 0.5), 0);
  }
  NcToolRecord r;
  r.controlIndex = 1;
  r.toolNumber = 2;
  // The record's own controlIndex and toolNumber choose what is read.
  LoadToolRecord(settings_, r);
  // hand was stored as 4 and is read back as 4. metric (stored 3) and diacomp (stored 7) both read
  // back as 1.
  ASSERT_EQ(r.hand, 4u);
  ASSERT_EQ(r.metric, 1u);
  ASSERT_EQ(r.diacomp, 1u);
  ASSERT_EQ(r.diameter, 8.5);
  ASSERT_EQ(r.turretZ, 36.5);

  // Tool 3 has no stored values: every loaded value is its default again.
  r.toolNumber = 3;
  // Tool 3 has nothing stored, so every field falls back to its default. The byte image then
  // matches a fresh record with the same two identifying fields.
  LoadToolRecord(settings_, r);
  NcToolRecord want;
  want.controlIndex = 1;
  want.toolNumber = 3;
  EXPECT_EQ(ToolRecordBytes(r), ToolRecordBytes(want));
}

// A millimetre tool on a metric Z axis. Getters convert to the unit asked for: 25.4 mm reads as
// 1.0 in, 2.54 mm wear as 0.1 in, and 50.8 mm gauge as 2.0 in. The letter may be upper or lower
// case.
TEST_F(NcToolsTest, ValuesInEitherUnitAndLettersInEitherCase) {
  AddAxis(0, 'Z', 2, true);
  NcToolRecord& t = Tool(0, 1);
  t.metric = 1;
  t.ofsz = 25.4;
  t.ofs2x = 2.54;
  t.gaugey = 50.8;
  EXPECT_DOUBLE_EQ(GetToolGeometryOffset(tables_, 0, 0, 'z', false), 1.0);
  EXPECT_EQ(GetToolGeometryOffset(tables_, 0, 0, 'Z', true), 25.4);
  EXPECT_DOUBLE_EQ(GetToolWearOffset(tables_, 0, 0, 'x', false), 0.1);
  EXPECT_DOUBLE_EQ(GetToolGauge(tables_, 0, 0, 'y', false), 2.0);
  EXPECT_EQ(GetToolWearOffset(tables_, 0, 0, 'A', true), 0.0);  // no wear for A
  EXPECT_EQ(GetToolGauge(tables_, 0, 0, 'U', true), 0.0);
  // The raw getter returns the stored millimetres without conversion.
  EXPECT_EQ(GetToolOffsetRaw(tables_, 0, 0, 'z'), 25.4);

  // Set in inches on a millimetre tool: stored times 25.4, written through.
  SetToolLength(tables_, 0, 0, 2.0, false);
  // 2.0 in on a millimetre tool is 2.0 * 25.4 = 50.8, and the settings text uses six decimals.
  EXPECT_DOUBLE_EQ(t.length, 50.8);
  EXPECT_EQ(Stored("CoordSys0\\Tools\\1", "length"), "50.800000");
  // Geometry rounded to the axis format's decimals (millimetres: 3).
  SetToolOffset(tables_, 0, 0, 'z', 12.34567, true);
  // Only the geometry setter rounds: 12.34567 becomes 12.346 for a three-decimal axis. The gauge
  // below keeps 7.5 as given.
  EXPECT_EQ(t.ofsz, 12.346);
  EXPECT_EQ(Stored("CoordSys0\\Tools\\1", "ofsz"), "12.346000");
  SetToolGauge(tables_, 0, 0, 'x', 7.5, true);
  EXPECT_EQ(t.gaugex, 7.5);
  // Compensation wear only below numOfTools, direction only below 9.
  tools_.numOfTools = 30;
  // Index 30 is tool 31, the first one past numOfTools 30, so it stays 0.
  SetToolCompWear(tables_, 0, 30, 1.0, true);
  EXPECT_EQ(Tool(0, 31).compwear, 0.0);
  SetToolDirection(tables_, 0, 0, 9);
  EXPECT_EQ(t.direction, 0u);
  SetToolDirection(tables_, 0, 0, 8);
  EXPECT_EQ(t.direction, 8u);

  // The gauge value comes back from the settings at the next open.
  tools_ = NcToolTable{};
  LoadToolTable(settings_, tools_, 0);
  EXPECT_EQ(Tool(0, 1).gaugex, 7.5);
  EXPECT_EQ(Tool(0, 1).direction, 8u);
}

// Indices 100 and -100 on cs 0 and -1 on cs 1 each fall outside the 100 tools. Those slots sit
// just past or before real records, so the neighbours are snapshotted and compared afterwards.
// default_answer 1 would accept any question asked, so an empty question list shows each call
// stopped before asking.
TEST_F(NcToolsTest, IndexOutsideTheTableReadsAndChangesNothing) {
  AddAxis(0, 'X', 0, true);
  AddAxis(1, 'X', 0, true);
  tools_.numOfTools = 100;
  card_.default_answer = 1;
  // Record 0 of cs 1 follows record 99 of cs 0; record 99 of cs 0 precedes.
  Tool(1, 1).ofsx = 1.0;
  Tool(1, 1).pot = 3;
  Tool(0, 100).ofsx = 2.0;
  const NcToolRecord first = Tool(1, 1), last = Tool(0, 100);
  // Each pair is a coordinate system and an out-of-range 0-based index.
  for (const auto& [cs, i] : {std::pair<unsigned, int>{0, 100}, {1, -1}, {0, -100}}) {
    EXPECT_EQ(GetToolGeometryOffset(tables_, cs, i, 'X', true), 0.0) << i;
    EXPECT_EQ(GetToolDiameter(tables_, cs, i, true), 0.0) << i;
    EXPECT_EQ(GetToolPot(tables_, cs, i), 0u) << i;
    EXPECT_EQ(NcValueByKind(tables_, cs, i, 'X', kToolGeometry, true), 0.0) << i;
    SetToolOffset(tables_, cs, i, 'X', 9.0, true);
    SetToolWearOffset(tables_, cs, i, 'X', 9.0, true);
    SetToolDiameter(tables_, cs, i, 9.0, true);
    SetToolComp(tables_, cs, i, 9.0, true);
    SetToolCompWear(tables_, cs, i, 9.0, true);
    SetToolLength(tables_, cs, i, 9.0, true);
    SetToolPivotLength(tables_, cs, i, 9.0, true);
    SetToolGauge(tables_, cs, i, 'X', 9.0, true);
    SetToolDirection(tables_, cs, i, 4);
    SetToolPot(tables_, cs, i, 9);
    EXPECT_EQ(SetTypeToolOffset(tables_, cs, i, 'X', kToolGeometry, 9.0, 0, true), 0) << i;
    ConfirmToolOffsetChange(tables_, cs, i, 'X');
  }
  EXPECT_TRUE(card_.questions.empty());
  EXPECT_TRUE(card_.parser_states.empty());
  EXPECT_EQ(tools_.offsetsChanged, 0u);
  EXPECT_EQ(ToolRecordBytes(Tool(1, 1)), ToolRecordBytes(first));
  EXPECT_EQ(ToolRecordBytes(Tool(0, 100)), ToolRecordBytes(last));
}

// comp + compwear = 2.0 + 0.2 = 2.2. With diacomp 1 that is a diameter, so the radius is 1.1; with
// diacomp 0 it is 2.2. Tool numbers 0, 31 (above numOfTools) and -3 all give 0.
TEST_F(NcToolsTest, CompensationRadius) {
  tools_.numOfTools = 30;
  NcToolRecord& t = Tool(0, 3);
  t.comp = 2.0;
  t.compwear = 0.2;
  t.diacomp = 1;
  EXPECT_EQ(GetToolCompRadius(tables_, 0, 0, block_), 0.0);
  EXPECT_EQ(GetToolCompRadius(tables_, 0, 31, block_), 0.0);
  EXPECT_EQ(GetToolCompRadius(tables_, 0, -3, block_), 0.0);
  EXPECT_DOUBLE_EQ(GetToolCompRadius(tables_, 0, 3, block_), 1.1);
  t.diacomp = 0;
  EXPECT_DOUBLE_EQ(GetToolCompRadius(tables_, 0, 3, block_), 2.2);
  // A lathe by its group-22 code.
  axes_.machineType = 2;
  Group(22, kDiameterXAxis);
  EXPECT_DOUBLE_EQ(GetToolCompRadius(tables_, 0, 3, block_), 1.1);
  t.diacomp = 1;
  EXPECT_DOUBLE_EQ(GetToolCompRadius(tables_, 0, 3, block_), 2.2);
  Group(22, kRadiusXAxis);
  EXPECT_DOUBLE_EQ(GetToolCompRadius(tables_, 0, 3, block_), 4.4);
}

// Geometry plus wear is 10.0 - 0.5 = 9.5 mm, and the H word 4.7 still reaches tool 4's values. A
// gives 0 even though ofsa is 3.0.
TEST_F(NcToolsTest, ActiveToolOffset) {
  tools_.numOfTools = 30;
  NcToolRecord& t = Tool(1, 4);
  t.metric = 1;
  t.ofsx = 10.0;
  t.ofs2x = -0.5;
  t.length = 100.0;
  t.ofsa = 3.0;
  Word(kSlotH, 4.7);
  card_.dpr[0x3794] = 1u << 19;  // the metric input switch
  EXPECT_EQ(GetActiveToolOffset(tables_, 1, 'x', block_), 9.5);
  EXPECT_EQ(GetActiveToolOffset(tables_, 1, 'A', block_), 0.0);
  // With the metric input switch off the same offset comes back in inches: 9.5 / 25.4.
  card_.dpr[0x3794] = 0;
  EXPECT_DOUBLE_EQ(GetActiveToolOffset(tables_, 1, 'X', block_), 9.5 / 25.4);
  // Tool tip following on a five-axis machine: Z is the tool's length.
  card_.dpr[0x3794] = 1u << 19;
  tools_.fiveAxisMode = 1;
  Group(8, kToolTipPathFollowing);
  // With tool tip following the tool's length stands in for the Z offset.
  EXPECT_EQ(GetActiveToolOffset(tables_, 1, 'Z', block_), 100.0);
  // H 31 is past numOfTools 30, so the offset is 0.
  Word(kSlotH, 31);
  EXPECT_EQ(GetActiveToolOffset(tables_, 1, 'X', block_), 0.0);
}

// Kinds 0 to 8 select, in order: geometry, wear, length, diameter, direction, comp, pocket, pivot
// length and comp wear. Direction (3) and pocket (17) are never converted. Kinds 9, 10, 11 and -1
// read 0. The inch tool's values are multiplied by 25.4 when millimetres are asked for.
TEST_F(NcToolsTest, ValuesByKind) {
  NcToolRecord& t = Tool(0, 2);
  t.metric = 0;
  t.ofsy = 1.0;
  t.ofs2y = 0.5;
  t.length = 2.0;
  t.diameter = 0.25;
  t.direction = 3;
  t.comp = 0.125;
  t.pot = 17;
  t.pivotlength = 4.0;
  t.compwear = 0.0625;
  const struct {
    int kind;
    double metric_value;
    double inch_value;
  } cases[] = {{0, 25.4, 1.0},      {1, 12.7, 0.5},    {2, 50.8, 2.0},  {3, 6.35, 0.25},
               {4, 3.0, 3.0},       {5, 3.175, 0.125}, {6, 17.0, 17.0}, {7, 101.6, 4.0},
               {8, 1.5875, 0.0625}, {9, 0.0, 0.0},     {10, 0.0, 0.0},  {11, 0.0, 0.0},
               {-1, 0.0, 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(NcValueByKind(tables_, 0, 1, 'y', c.kind, true), c.metric_value) << c.kind;
    EXPECT_DOUBLE_EQ(NcValueByKind(tables_, 0, 1, 'Y', c.kind, false), c.inch_value) << c.kind;
  }
}

// Index 4 is tool 5. Each accepted change returns 1 and asks one question, with values printed to
// five decimals. It also records one parser state for cs 0 and sets offsetsChanged.
TEST_F(NcToolsTest, ConfirmedChangeByKind) {
  AddAxis(0, 'X', 0, true);
  tools_.numOfTools = 30;
  NcToolRecord& t = Tool(0, 5);
  t.metric = 1;
  t.diameter = 8.0;
  t.ofsx = 1.0;
  // A diameter equal to the stored one: asked, kept, the parser restarts.
  card_.answers = {1};
  // The question is asked even when the new diameter equals the stored one.
  EXPECT_EQ(SetTypeToolOffset(tables_, 0, 4, 'X', kToolDiameter, 8.0, 0, true), 1);
  ASSERT_EQ(card_.questions.size(), 1u);
  EXPECT_EQ(card_.questions[0].id, 0x40110026u);
  EXPECT_EQ(card_.questions[0].text,
            "You have changed tool 5 axis X Diameter from 8.00000 to 8.00000. Do you wish to "
            "keep the new value of 8.00000 mm?\r\n");
  EXPECT_EQ(t.diameter, 8.0);
  ASSERT_EQ(card_.parser_states.size(), 1u);
  EXPECT_EQ(card_.parser_states[0], (std::pair<unsigned, int>(0, 1)));
  EXPECT_EQ(tools_.offsetsChanged, 1u);

  // Geometry in inches on a millimetre tool.
  tools_.offsetsChanged = 0;
  card_.answers = {1};
  // 0.5 in on a millimetre tool is stored as 12.7. The old 1.0 mm is shown in the unit of the
  // request, as 0.03937.
  EXPECT_EQ(SetTypeToolOffset(tables_, 0, 4, 'x', kToolGeometry, 0.5, 0, false), 1);
  EXPECT_DOUBLE_EQ(t.ofsx, 12.7);
  EXPECT_EQ(card_.questions[1].text,
            "You have changed tool 5 axis x Geometry from 0.03937 to 0.50000. Do you wish to "
            "keep the new value of 0.50000 in?\r\n");
  // The pocket takes the number.
  card_.answers = {1};
  // The pocket takes the integer argument 12 and ignores the double 0.0. The blank letter ' ' is
  // printed as given.
  EXPECT_EQ(SetTypeToolOffset(tables_, 0, 4, ' ', kToolPocket, 0.0, 12, true), 1);
  EXPECT_EQ(t.pot, 12u);
  EXPECT_EQ(card_.questions[2].text,
            "You have changed tool 5 axis   Pocket from 0 to 12. Do you wish to keep the new "
            "value of 12 mm?\r\n");
  // No client: nothing changes.
  EXPECT_EQ(SetTypeToolOffset(tables_, 0, 4, 'X', kToolLength, 5.0, 0, true), 0);
  EXPECT_EQ(t.length, 0.0);
  EXPECT_EQ(card_.parser_states.size(), 3u);
  // Refused while the program runs.
  card_.program_mode[0] = 2;
  card_.default_answer = 1;
  EXPECT_EQ(SetTypeToolOffset(tables_, 0, 4, 'X', kToolLength, 5.0, 0, true), 0);
  ASSERT_EQ(card_.notices.size(), 1u);
  EXPECT_EQ(card_.notices[0].id, 0x40110028u);
  EXPECT_EQ(card_.questions.size(), 4u);
}

TEST_F(NcToolsTest, ZeroingAsksOnceForEachValue) {
  tools_.numOfTools = 30;
  card_.default_answer = 1;
  Tool(0, 30).comp = 3.0;
  // Pocket values are never zeroed and ask nothing.
  ZeroAllTypeToolOffsets(tables_, 0, kToolPocket);
  EXPECT_TRUE(card_.questions.empty());
  // Geometry asks once per letter: 30 tools * 9 letters = 270, and the changed mask ends at 1.
  ZeroAllTypeToolOffsets(tables_, 0, kToolGeometry);
  EXPECT_EQ(card_.questions.size(), 270u);
  EXPECT_EQ(tools_.offsetsChanged, 1u);
  card_.questions.clear();
  // Cutter comp has one value per tool, so 30 questions. Tool 30's comp of 3.0 becomes 0.
  ZeroAllTypeToolOffsets(tables_, 0, kToolCutterComp);
  EXPECT_EQ(card_.questions.size(), 30u);
  EXPECT_EQ(Tool(0, 30).comp, 0.0);
}

// The gauge block is stored in the unit of the coordinate system's offset data. 25.4 mm given to
// inch cs 1 is kept and written as 1.0.
TEST_F(NcToolsTest, GaugeBlockInTheUnitOfTheOffsetData) {
  offsets_[1].metricUnits = false;  // inches in coordinate system 1
  SetGaugeBlock(tables_, 1, 0, 25.4, true);
  EXPECT_DOUBLE_EQ(tools_.gageBlock, 1.0);
  EXPECT_EQ(Stored("System", "GageBlock"), "1.000000");
  EXPECT_DOUBLE_EQ(GetGaugeBlock(tables_, 1, 0, true), 25.4);
  EXPECT_DOUBLE_EQ(GetGaugeBlock(tables_, 1, 0, false), 1.0);
  offsets_[0].metricUnits = true;
  // On metric cs 0 the stored 1.0 is already millimetres and is returned unconverted.
  EXPECT_DOUBLE_EQ(GetGaugeBlock(tables_, 0, 0, true), 1.0);
}

TEST_F(NcToolsTest, ZeroingEveryKind) {
  tools_.numOfTools = 30;
  ZeroAllToolOffsets(tables_, 0);
  // Per tool nine letters for geometry and for wear, once for the six other
  // kinds but the pocket.
  EXPECT_EQ(card_.questions.size(), 30u * 24u);
  EXPECT_EQ(tools_.offsetsChanged, 1u);
  EXPECT_TRUE(card_.parser_states.empty());
}

// Every confirmed change of a tool value is made through the caller's lock,
// after its own question: one question and one change per value. The lock
// here lets only every other change through, so a change made beside it
// would show.
TEST_F(NcToolsTest, EachConfirmedChangeIsMadeThroughTheCallersLock) {
  static constexpr char kLetters[] = {'A', 'B', 'C', 'X', 'Y', 'Z', 'U', 'V', 'W'};
  card_.default_answer = 1;
  std::size_t calls = 0;
  // The count of questions must equal the count of lock calls at each call. This shows that each
  // question is asked before its own change reaches the lock.
  const NcToolRecordsChange every_other = [&](const std::function<void()>& change) {
    ++calls;
    EXPECT_EQ(card_.questions.size(), calls);  // its question came first
    if (calls % 2 == 1) change();
  };
  for (int i = 0; i < 30; ++i) {
    for (const char letter : kLetters) {
      // ApplyTypeToolOffset sets each value directly: it asks nothing and goes through no lock.
      ApplyTypeToolOffset(tables_, 0, i, letter, kToolGeometry, 1.0, 0, true);
    }
  }
  // The zeroing order is tool by tool, and within a tool by kLetters. Odd-numbered lock calls run
  // the change, so values at even positions n become 0 and the rest keep 1.0.
  ZeroAllTypeToolOffsets(tables_, 0, kToolGeometry, every_other);
  ASSERT_EQ(calls, 30u * 9u);  // 30 tools, 9 letters
  std::size_t n = 0;
  for (int i = 0; i < 30; ++i) {
    for (const char letter : kLetters) {
      EXPECT_DOUBLE_EQ(GetToolGeometryOffset(tables_, 0, i, letter, true), n % 2 == 0 ? 0.0 : 1.0)
          << "tool " << i + 1 << " " << letter;
      ++n;
    }
  }

  // A single change and a touch-off the same way.
  calls = 0;
  card_.questions.clear();
  // This lock counts the call but never runs the change.
  const NcToolRecordsChange refuse = [&](const std::function<void()>&) { ++calls; };
  // The return is still 1 when the refusing lock drops the change. Index 2 is tool 3.
  EXPECT_EQ(SetTypeToolOffset(tables_, 0, 2, 'Z', kToolGeometry, 12.5, 0, true, refuse), 1);
  AddAxis(0, 'Z', 2, true);
  card_.dpr[0x3784] = 1u << 28;  // a mill
  card_.motors[2].homed = true;
  card_.motors[2].net_actual = 120.0;
  // The touch-off also goes through the lock, so tool 3's Z keeps the 1.0 set by Apply.
  ConfirmToolOffsetChange(tables_, 0, 2, 'Z', refuse);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(card_.questions.size(), 2u);
  EXPECT_DOUBLE_EQ(GetToolGeometryOffset(tables_, 0, 2, 'Z', true), 1.0);
}

// Mill touch-off: Z actual 120 minus gauge block 50 gives 70 mm for tool 1. This question text
// ends without CR LF, unlike SetTypeToolOffset's.
TEST_F(NcToolsTest, TouchingOffOnAGaugeBlock) {
  NcAxis& z = AddAxis(0, 'Z', 2, true);
  offsets_[0].metricUnits = true;
  tools_.gageBlock = 50.0;
  card_.dpr[0x3784] = 1u << 28;  // a mill
  card_.motors[2].homed = true;
  card_.motors[2].net_actual = 120.0;
  Tool(0, 1).metric = 1;
  card_.answers = {1};
  ConfirmToolOffsetChange(tables_, 0, 0, 'Z');
  ASSERT_EQ(card_.questions.size(), 1u);
  EXPECT_EQ(card_.questions[0].id, 0x40110026u);
  EXPECT_EQ(card_.questions[0].text,
            "You have changed tool Z 1 from 0.00000 to 70.00000. Do you wish to keep the new "
            "value of 70.00000 mm?");
  EXPECT_EQ(Tool(0, 1).ofsz, 70.0);
  EXPECT_EQ(tools_.offsetsChanged, 1u);

  // No client: the value stays, the changed bit is set all the same.
  tools_.offsetsChanged = 0;
  // Nobody answers here, yet the changed mask is set anyway.
  card_.motors[2].net_actual = 130.0;
  ConfirmToolOffsetChange(tables_, 0, 0, 'Z');
  EXPECT_EQ(Tool(0, 1).ofsz, 70.0);
  EXPECT_EQ(tools_.offsetsChanged, 1u);

  // Not homed: told so, nothing asked.
  card_.motors[2].homed = false;
  ConfirmToolOffsetChange(tables_, 0, 0, 'Z');
  ASSERT_EQ(card_.notices.size(), 1u);
  EXPECT_EQ(card_.notices[0].id, 0x40110021u);
  EXPECT_EQ(card_.notices[0].text, "You cannot set the Z axis offset before homing");
  EXPECT_EQ(card_.questions.size(), 2u);

  // A letter the coordinate system does not use leaves the mask alone.
  tools_.offsetsChanged = 0;
  // Y is not configured on cs 0, so nothing is asked and nothing is marked.
  ConfirmToolOffsetChange(tables_, 0, 0, 'Y');
  EXPECT_EQ(tools_.offsetsChanged, 0u);
  EXPECT_EQ(card_.questions.size(), 2u);
  (void)z;
}

// The lathe X touch-off subtracts the gauge block the same way: 45 - 20 = 35 for tool 3.
TEST_F(NcToolsTest, TouchingOffALatheX) {
  AddAxis(0, 'X', 0, true);
  offsets_[0].metricUnits = true;
  tools_.gageBlock = 20.0;
  card_.dpr[0x3784] = 2u << 28;
  card_.motors[0].homed = true;
  card_.motors[0].net_actual = 45.0;
  Tool(0, 3).metric = 1;
  card_.answers = {1};
  ConfirmToolOffsetChange(tables_, 0, 2, 'X');
  EXPECT_EQ(Tool(0, 3).ofsx, 35.0);
}

// The tool setters write into the card's word area. SetToolInSpindle changes the current tool
// without writing word 15304, but it sets offsetsChanged.
TEST_F(NcToolsTest, ToolWordsOfTheDataBlock) {
  SetCurrentTool(tables_, 1, 7);
  SetNextTool(tables_, 1, 8);
  SetCurrentHolder(tables_, 0, 2);
  EXPECT_EQ(card_.card_words[15306], 7);
  EXPECT_EQ(card_.card_words[15310], 8);
  EXPECT_EQ(card_.card_words[15300], 2);
  EXPECT_EQ(GetCurrentTool(tables_, 1), 7);
  SetToolInSpindle(tables_, 0, 9);
  EXPECT_EQ(GetCurrentTool(tables_, 0), 9);
  EXPECT_EQ(card_.card_words.count(15304), 0u);
  EXPECT_EQ(tools_.offsetsChanged, 1u);
}

// Tool length compensation.
class NcToolCompTest : public NcToolsTest {};

TEST_F(NcToolCompTest, MillLengthByTheGroup8Code) {
  AddAxis(0, 'Z', 2, true);
  AddAxis(0, 'X', 0, true);
  AddAxis(0, 'A', 3, true);
  tools_.numOfTools = 30;
  NcToolRecord& t = Tool(0, 30);
  t.metric = 1;
  t.ofsz = 10.0;
  t.ofs2z = -0.5;
  t.ofsx = 1.0;
  t.ofsa = 2.0;
  Entry(0, 2, kCoordCommon) = 1.0;
  Group(8, kToolLengthCompMinus);
  Word(kSlotH, 30);
  SelectToolLengthOffset(tables_, 0, block_);
  EXPECT_EQ(Entry(0, 2, kCoordTool), -9.5);
  EXPECT_EQ(Entry(0, 0, kCoordTool), -1.0);
  EXPECT_EQ(Entry(0, 3, kCoordTool), -2.0);
  EXPECT_EQ(Entry(0, 2, kCoordOffsetAbs), -8.5);
  Group(8, kToolLengthCompPlus);
  SelectToolLengthOffset(tables_, 0, block_);
  EXPECT_EQ(Entry(0, 2, kCoordTool), 9.5);
  // An inch tool on a millimetre axis.
  t.metric = 0;
  // An inch tool on a millimetre axis scales 9.5 to 9.5 * 25.4 = 241.3.
  SelectToolLengthOffset(tables_, 0, block_);
  EXPECT_DOUBLE_EQ(Entry(0, 2, kCoordTool), 241.3);
  // H 0, negative or above numOfTools cancels.
  for (const double h : {0.0, -2.0, 31.0, 0.4}) {
    Entry(0, 2, kCoordTool) = 5.0;
    Group(8, kToolLengthCompPlus);
    Word(kSlotH, h);
    SelectToolLengthOffset(tables_, 0, block_);
    EXPECT_EQ(block_.group_code[8], 49) << h;
    EXPECT_EQ(block_.addr_value[kSlotH], 0.0) << h;
    EXPECT_EQ(Entry(0, 2, kCoordTool), 0.0) << h;
  }
  // 29.5 prints as 30 (to even): tool 30.
  Group(8, kToolLengthCompPlus);
  Word(kSlotH, 29.5);
  t.metric = 1;
  SelectToolLengthOffset(tables_, 0, block_);
  EXPECT_EQ(Entry(0, 2, kCoordTool), 9.5);
}

// Inch axes with a millimetre diameter tool. X adds turret, wear and geometry and halves them for
// diameter: (25.4 + 12.7 + 12.7) / 2 = 25.4 mm = 1.0 in. Z is not halved: 2.54 + 2.54 = 5.08 mm =
// 0.2 in.
TEST_F(NcToolCompTest, LatheFromTurretWearAndGeometry) {
  AddAxis(0, 'X', 0, false);
  AddAxis(0, 'Z', 1, false);
  axes_.machineType = 2;
  tools_.numOfTools = 10;
  NcToolRecord& t = Tool(0, 2);
  t.metric = 1;
  t.diacomp = 1;
  t.turretX = 25.4;
  t.ofs2x = 12.7;
  t.ofsx = 12.7;
  t.turretZ = 2.54;
  t.ofsz = 2.54;
  Word(kSlotH, 2);
  Group(8, kToolLengthCompCancel);  // a lathe ignores the code
  SelectToolLengthOffset(tables_, 0, block_);
  EXPECT_DOUBLE_EQ(Entry(0, 0, kCoordTool), 1.0);  // (25.4 + 12.7 + 12.7) / 2 in inches
  EXPECT_DOUBLE_EQ(Entry(0, 1, kCoordTool), 0.2);
  // Passing 0 as the third argument clears both tool entries.
  ApplyToolLengthOffsets(tables_, 0, 0, block_);
  EXPECT_EQ(Entry(0, 0, kCoordTool), 0.0);
  EXPECT_EQ(Entry(0, 1, kCoordTool), 0.0);
}

// In mode 4 with A 90 the tool axis points along +Y. The Y entry is length + pivot length +
// offset: 100 + 20 + 1 = 121 mm.
TEST_F(NcToolCompTest, ToolAxisDirection) {
  AddAxis(0, 'X', 0, true);
  AddAxis(0, 'Y', 1, true);
  AddAxis(0, 'Z', 2, true);
  AddAxis(0, 'A', 3);
  tools_.numOfTools = 10;
  tools_.fiveAxisMode = 4;
  NcToolRecord& t = Tool(0, 1);
  t.metric = 1;
  t.length = 100.0;
  t.pivotlength = 20.0;
  t.ofsy = 1.0;
  Group(8, kToolCompInToolAxisDir);
  Word(kSlotA, 90);
  ApplyToolAxisDirection(tables_, 0, 1, block_);
  EXPECT_NEAR(block_.tool_axis_vector[0], 0.0f, 1e-7);
  EXPECT_NEAR(block_.tool_axis_vector[1], 1.0f, 1e-7);
  EXPECT_NEAR(block_.tool_axis_vector[2], 0.0f, 1e-7);
  EXPECT_DOUBLE_EQ(Entry(0, 1, kCoordTool), 121.0);
  EXPECT_NEAR(Entry(0, 0, kCoordTool), 0.0, 1e-12);
  EXPECT_NEAR(Entry(0, 2, kCoordTool), 0.0, 1e-12);

  // The other kinematics at A 30, B 60, C 45 (B and C not configured: 0).
  const double a = kToolsPi / 6;
  const struct {
    uint32_t mode;
    double i, j, k;
  } cases[] = {{1, 0.0, -std::sin(a), std::cos(a)},
               {2, 0.0, 0.0, 1.0},
               {3, 1.0, 0.0, 0.0},
               {5, 0.0, 0.0, 1.0},
               {6, 1.0, 0.0, 0.0}};
  // Only A is configured, so B and C read 0. Mode 1 tilts by A into (0, -sin 30, cos 30), while
  // modes 2 and 5 keep +Z and modes 3 and 6 point along +X.
  Word(kSlotA, 30);
  for (const auto& c : cases) {
    tools_.fiveAxisMode = c.mode;
    ApplyToolAxisDirection(tables_, 0, 1, block_);
    EXPECT_NEAR(block_.tool_axis_vector[0], c.i, 1e-7) << c.mode;
    EXPECT_NEAR(block_.tool_axis_vector[1], c.j, 1e-7) << c.mode;
    EXPECT_NEAR(block_.tool_axis_vector[2], c.k, 1e-7) << c.mode;
  }
  // An inch tool on the millimetre axes: offset and length both in mm
  // (A 90 again): 0.1 in + 4.5 in = 116.84 mm.
  tools_.fiveAxisMode = 4;
  Word(kSlotA, 90);
  t.metric = 0;
  t.length = 4.0;
  t.pivotlength = 0.5;
  t.ofsy = 0.1;
  // 0.1 + 4.0 + 0.5 = 4.6 in, times 25.4 gives 116.84 mm.
  ApplyToolAxisDirection(tables_, 0, 1, block_);
  EXPECT_DOUBLE_EQ(Entry(0, 1, kCoordTool), 116.84);
  EXPECT_NEAR(Entry(0, 2, kCoordTool), 0.0, 1e-12);
  // Another group-8 code or no five-axis mode: nothing.
  Entry(0, 1, kCoordTool) = 3.0;
  // A group-8 code other than tool-axis compensation leaves the entry at 3.0.
  Group(8, kToolLengthCompPlus);
  ApplyToolAxisDirection(tables_, 0, 1, block_);
  EXPECT_EQ(Entry(0, 1, kCoordTool), 3.0);
}

TEST(NcToolValue, UnitConversion) {
  EXPECT_EQ(ConvertToolValue(true, false, 2.0), 50.8);
  // Millimetres to inches multiplies by this factor rather than dividing by 25.4, so the exact
  // comparison uses the same product.
  EXPECT_EQ(ConvertToolValue(false, true, 25.4), 25.4 * 0.03937007874015748);
  EXPECT_EQ(ConvertToolValue(true, true, 3.0), 3.0);
  EXPECT_EQ(ConvertToolValue(false, false, 3.0), 3.0);
}

}  // namespace
}  // namespace nc_tools_test
}  // namespace zimo::nc
