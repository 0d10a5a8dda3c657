// Data input and handshakes: the host's and the card's data-setting forms,
// the shared-memory write's checks, the sequence and line handshakes, the
// handshake block and the parser state chosen at the end of a block.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "nc/language/block_record.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/handshakes.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/pdi.h"
#include "nc_fakes.h"

namespace zimo::nc {
namespace nc_handshake_test {
namespace {

// Work offsets and tool values in maps; inch axes take a metric value / 25.4.
class FakeDataInput : public NcDataInputPort {
 public:
  // Only this conversion hook scales values. A metric value is divided by 25.4 and an inch value
  // passes through unchanged, so the G21 Z25.4 case below stores 1.0.
  double ConvertUnits(unsigned, int, double value, bool metric) override {
    return metric ? value / 25.4 : value;
  }
  // Reads go through operator[], so a key that was never set reads as 0.0 and is also inserted.
  // Any key read this way shows up when a whole map is compared.
  double WorkOffset(unsigned cs, int slot, int entry) override {
    return work[{cs, slot, entry}];
  }
  void SetWorkOffset(unsigned cs, int slot, int entry, double value) override {
    work[{cs, slot, entry}] = value;
  }
  double ToolValue(int tool, NcToolField field, int slot) override {
    return tools[{tool, static_cast<int>(field), slot}];
  }
  void SetToolValue(int tool, NcToolField field, int slot, double value) override {
    tools[{tool, static_cast<int>(field), slot}] = value;
  }
  // Work and Tool return references into the maps so a test can seed a value before a call or read
  // one after. Work always uses coordinate system 0.
  double& Work(int slot, int entry) { return work[{0u, slot, entry}]; }
  double& Tool(int tool, NcToolField field, int slot) {
    return tools[{tool, static_cast<int>(field), slot}];
  }
  // Work keys are (coordinate system, axis slot, offset entry). Tool keys are (tool, field as int,
  // slot).
  std::map<std::tuple<unsigned, int, int>, double> work;
  std::map<std::tuple<int, int, int>, double> tools;
};

class NcDataInputTest : public ::testing::Test {
 protected:
  NcDataInputTest() : table_(DefaultGroupTable(1)) {
    InitBlockRecord(block_, table_);
    context_.block = &block_;
    context_.table = &table_;
    context_.card = &card_;
    context_.line = 12;
    context_.num_tools = 30;
    context_.axis_slots = (1u << kSlotX) | (1u << kSlotY) | (1u << kSlotZ);
  }
  // The reader context is built per call. StartBlock clears the block before each line, yet the
  // G91 and G20 cases below show the modal state carrying from one Parse to the next.
  void Parse(const std::string& line) {
    NcBlockContext reader;
    reader.table = &table_;
    reader.card = &card_;
    reader.env = &vars_;
    StartBlock(block_, nullptr);
    ParseWords(reader, block_, line.c_str());
  }
  std::string CardText(const std::string& line) {
    Parse(line);
    NcLineWriter out(text_, sizeof text_);
    // The count returned by the writer must match what it put into the buffer.
    const std::size_t n = WriteDataInputText(context_, out);
    EXPECT_EQ(n, out.size());
    return std::string(out.view());
  }
  std::string SharedMemory(const std::string& line) {
    Parse(line);
    NcLineWriter out(text_, sizeof text_);
    WriteSharedMemoryText(context_, out);
    return std::string(out.view());
  }
  std::string LastError() const {
    // Gives the newest error's text, or empty when none was reported.
    return card_.errors.empty() ? "" : card_.errors.back().text;
  }

  NcGroupTable table_;
  NcBlockRecord block_;
  testing::FakeCardSide card_;
  testing::FakeVariables vars_;
  FakeDataInput port_;
  NcDataInputContext context_;
  char text_[kNcLineCapacity];
};

TEST_F(NcDataInputTest, CardFormsOfTheDataSettingCode) {
  struct Case {
    const char* line;
    const char* text;
  };
  // The card form rewrites each word with a decimal point and a trailing blank and drops a leading
  // zero (P0 becomes P.0). It also orders axis words X before Y, whatever their order in the line.
  const Case cases[] = {
      {"G10 L2 P1 X10", "G10.0L2.0 P1.0 X10.0 "},
      {"G10 L2 P0 Y0.123456789 X-1", "G10.0L2.0 P.0 X-1.0 Y.123456789 "},
      {"G10 L20 P5 Z1", "G10.0L20.0 P5.0 Z1.0 "},
      // Tool geometry and wear by P, L set by the form.
      {"G10 L1 P1003 R2 Z4", "G10.0L10.0 P3.0 Z4.0 R2.0 "},
      {"G10 L1 P2007 X.5", "G10.0L11.0 P7.0 X.5 "},
      // By L with the tool in P; on a mill R stands for Z.
      {"G10 L10 P3 R2", "G10.0L10.0 P3.0 Z2.0 "},
      {"G10 L11 P3 R2", "G10.0L11.0 P3.0 Z2.0 "},
      {"G10 L12 P3 X1 R2", "G10.0L10.0 P3.0 X1.0 R2.0 "},
      {"G10 L13 P3 R2", "G10.0L11.0 P3.0 R2.0 "},
      {"G10 L10 P31 X1", ""},  // no such tool
      {"G10 L7 P3 X1", ""},
      {"G10 L432 P3 Z1", ""},  // only for tool-tip path following on five axes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CardText(c.line), c.text) << c.line;
  }
  // Every empty result above is silent: an unknown L, tool 31 and L432 outside tool-tip following
  // each write nothing and report no error.
  EXPECT_TRUE(card_.errors.empty()) << LastError();

  // L432 is written only with five_axis set and G43.2 in force, and even then the X5 beside Z1 is
  // dropped.
  context_.five_axis = true;
  Parse("G43.2");  // tool-tip path following
  EXPECT_EQ(CardText("G10 L432 P3 Z1 X5"), "G10.0L432.0 P3.0 Z1.0 ");
}

TEST_F(NcDataInputTest, CardFormErrorsWriteNothing) {
  struct Case {
    const char* line;
    uint32_t id;
    const char* text;
  };
  // Each case fails with exactly one error about the P word. A missing P has one id and a P out of
  // range for its L has the other: P7 for L2, tool 31 past the 30 known, or a P2000.5 that is not
  // whole.
  const Case cases[] = {
      {"G10 L2 X1", 0xC0110056, "P code is required"},
      {"G10 L2 P7 X1", 0xC0110057, "P code is invalid"},
      {"G10 L2 P-1 X1", 0xC0110057, "P code is invalid"},
      {"G10 L1 P1031 X1", 0xC0110057, "P code is invalid"},
      {"G10 L1 P2000.5 X1", 0xC0110057, "P code is invalid"},
  };
  for (const Case& c : cases) {
    // Errors are cleared per case so the single-error check sees only this line's report.
    card_.errors.clear();
    EXPECT_EQ(CardText(c.line), "") << c.line;
    ASSERT_EQ(card_.errors.size(), 1u) << c.line;
    EXPECT_EQ(card_.errors[0].id, c.id) << c.line;
    EXPECT_EQ(card_.errors[0].text, c.text) << c.line;
    EXPECT_EQ(card_.errors[0].line, 12u);
  }
}

TEST_F(NcDataInputTest, HostFormSetsOrAddsWorkOffsetsAndToolValues) {
  Parse("G10 P1 X10 A3");  // A has no axis
  // The same absolute line applied twice still leaves X at 10, so it sets rather than adds. A,
  // having no axis slot, stores nothing.
  ApplyDataInput(context_, port_);
  Parse("G10 P1 X10 A3");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.work, (std::map<std::tuple<unsigned, int, int>, double>{{{0, kSlotX, 0}, 10.0}}));
  // G91 makes the host form add: 10 + 2.5 = 12.5, and the unset Y gives 0 + 1 = 1.
  Parse("G91 G10 P1 X2.5 Y1");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.Work(kSlotX, 0), 12.5);
  EXPECT_EQ(port_.Work(kSlotY, 0), 1.0);
  // G90 sets again. P6 lands in entry 5, as P1 lands in entry 0, and the metric 25.4 is stored as
  // 1.0.
  Parse("G90 G21 G10 P6 Z25.4");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.Work(kSlotZ, 5), 1.0);
  // P 0.5 lies above 0 but names no work offset.
  const auto work = port_.work;
  Parse("G10 P0.5 X3");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.work, work);

  // P1003 picks tool 3's geometry: R sets its comp field and Z its Z offset. G20 leaves the values
  // unconverted.
  Parse("G20 G10 P1003 R2 Z4");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.Tool(3, NcToolField::kComp, 0), 2.0);
  EXPECT_EQ(port_.Tool(3, NcToolField::kOffset, kSlotZ), 4.0);
  Parse("G91 G10 P2003 X0.1");
  ApplyDataInput(context_, port_);
  // G91 from the line before is still in force, so the two wear lines add 0.1 each to reach 0.2.
  Parse("G10 P2003 X0.1");
  ApplyDataInput(context_, port_);
  EXPECT_DOUBLE_EQ(port_.Tool(3, NcToolField::kWear, kSlotX), 0.2);
  const auto before = port_.tools;
  // Unlike the card form, the host form turns away tool 31 silently: nothing changes and no error
  // is reported.
  Parse("G10 P1031 X1");  // no tool 31
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.tools, before);
  EXPECT_TRUE(card_.errors.empty());
}

TEST_F(NcDataInputTest, LatheUvwBesideXzAddsAndCStandsForTheRadius) {
  // With machine type 2 and uvw_incremental, U1 adds to X's current 5 to give 6, and the X1 beside
  // it does not set 1.
  context_.machine_type = 2;
  table_.uvw_incremental = true;
  context_.axis_slots |= 1u << kSlotC;
  port_.Work(kSlotX, 0) = 5;
  Parse("G10 P1 X1 U1");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.Work(kSlotX, 0), 6.0);
  port_.Tool(4, NcToolField::kComp, 0) = 0.5;
  // C is added to tool 4's comp (0.5 + 0.25 = 0.75) and is not stored as a C-axis offset.
  Parse("G10 P1004 C0.25");
  ApplyDataInput(context_, port_);
  EXPECT_EQ(port_.Tool(4, NcToolField::kComp, 0), 0.75);
  EXPECT_EQ(port_.tools.count({4, static_cast<int>(NcToolField::kOffset), kSlotC}), 0u);
}

TEST_F(NcDataInputTest, SharedMemoryWriteChecksItsWords) {
  // Without spran_card these are the largest values that pass: Q at 4294967295 and R at 65520. One
  // above either is refused below.
  EXPECT_EQ(SharedMemory("G10.4 P32 Q1 R4073"), "G10.4P32.0 Q1.0 R4073.0 ");
  EXPECT_EQ(SharedMemory("G10.4 Q4294967295 R65520"), "G10.4Q4294967295.0 R65520.0 ");
  EXPECT_TRUE(card_.errors.empty()) << LastError();
  struct Case {
    const char* line;
    uint32_t id;
    const char* text;
  };
  // R 0 is refused as well. A line lacking both Q and R reports R first.
  const Case cases[] = {
      {"G10.4 P32 Q2 R4073", 0xC0110057, "Q code is invalid"},
      {"G10.4 P32 Q1 R0", 0xC0110057, "R code is invalid"},
      {"G10.4 Q1 R65521", 0xC0110057, "R code is invalid"},
      {"G10.4 Q4294967296 R1", 0xC0110057, "Q code is invalid"},
      {"G10.4 L-1 Q1 R1", 0xC0110057, "Q code is invalid"},
      {"G10.4 P32 Q1", 0xC0110056, "R code is required"},
      {"G10.4 P32", 0xC0110056, "R code is required"},
      {"G10.4 P32 R1", 0xC0110056, "Q code is required"},
  };
  for (const Case& c : cases) {
    card_.errors.clear();
    EXPECT_EQ(SharedMemory(c.line), "") << c.line;
    ASSERT_EQ(card_.errors.size(), 1u) << c.line;
    EXPECT_EQ(card_.errors[0].id, c.id) << c.line;
    EXPECT_EQ(card_.errors[0].text, c.text) << c.line;
  }
  // spran_card lets R go past 65520, here to 1048560.
  context_.spran_card = true;
  EXPECT_EQ(SharedMemory("G10.4 Q1 R1048560"), "G10.4Q1.0 R1048560.0 ");
}

TEST(NcHandshakeTest, SequenceHandshake) {
  char text[64];
  NcLineWriter out(text, sizeof text);
  // Coordinate system 0 writes M78 and system 1 writes M79. A true flag gives "==" and false gives
  // "=".
  EXPECT_TRUE(WriteSequenceHandshake(out, 0, 15, true));
  EXPECT_TRUE(WriteSequenceHandshake(out, 1, 16, false));
  // This call returns true yet adds nothing, as the final text shows.
  EXPECT_TRUE(WriteSequenceHandshake(out, 0, 4294967295.0, true));
  EXPECT_EQ(out.view(), "M78==15M79=16");
}

// Default settings add DWE10 to every tenth non-move handshake. Non-move lines of system 0 use
// M20= and M22=, while a move of system 1 uses M21== and M23==.
TEST(NcHandshakeTest, ImmediateHandshakesDwellEveryTenthBlock) {
  NcHandshakeState state;
  const NcHandshakeSettings settings;
  char text[kLineHandshakeWidth + 1];
  for (int i = 1; i <= 9; ++i) {
    LineHandshakeText(text, 0, state, settings, 7, static_cast<uint32_t>(i), false);
    EXPECT_STREQ(text, ("M20=7M22=" + std::to_string(i) + " ").c_str());
  }
  LineHandshakeText(text, 0, state, settings, 7, 10, false);
  EXPECT_STREQ(text, "M20=7M22=10DWE10 ");
  // A move restarts the count.
  LineHandshakeText(text, 1, state, settings, 7, 11, true);
  EXPECT_STREQ(text, "M21==7M23==11 ");
  for (int i = 0; i < 9; ++i) LineHandshakeText(text, 0, state, settings, 7, 12, false);
  EXPECT_STREQ(text, "M20=7M22=12 ");
  LineHandshakeText(text, 0, state, settings, 7, 13, false);
  EXPECT_STREQ(text, "M20=7M22=13DWE10 ");
}

TEST(NcHandshakeTest, LongestHandshakesFitTheirField) {
  NcHandshakeState state;
  NcHandshakeSettings settings;
  // With a dwell on every block, the longest non-move text is 36 characters. It must fit the
  // kLineHandshakeWidth + 1 buffer, leaving room for the terminator.
  settings.blocks_between_dwells = 1;
  settings.dwell_ms = 1000;
  char text[kLineHandshakeWidth + 1];
  EXPECT_EQ(LineHandshakeText(text, 0, state, settings, 4294967295u, 4294967295u, false), 36u);
  EXPECT_STREQ(text, "M20=4294967295M22=4294967295DWE1000 ");
  EXPECT_EQ(LineHandshakeText(text, 1, state, settings, 4000000000u, 100000u, true), 27u);
  EXPECT_STREQ(text, "M21==4000000000M23==100000 ");
  // A move never carries the dwell, so the same largest values give 31 characters: M20== and M22==
  // without DWE1000.
  EXPECT_EQ(LineHandshakeText(text, 0, state, settings, 4294967295u, 4294967295u, true), 31u);
}

TEST(NcHandshakeTest, HandshakeBlockTakesTheNextSequence) {
  NcHandshakeState state;
  char text[128];
  NcLineWriter out(text, sizeof text);
  // A running parser needs no handshake block, returns 0 and writes nothing.
  EXPECT_EQ(MakeHandshakeBlock(out, 0, kParserRun, state, 9, 3), 0u);
  EXPECT_GT(MakeHandshakeBlock(out, 0, kParserProgramEnd, state, 9, 3), 0u);
  // The block always uses "==". M24 carries the sequence number, and a program end adds STOP
  // before BSTOP.
  EXPECT_EQ(out.view(), "BSTARTM20==9M22==3M24==1DWE10STOPBSTOP");
  out.Truncate(0);
  // A call block of system 1 uses M21, M23 and M25 with no STOP. Its sequence number is one past
  // the last, ending at 2 in sequence_sent.
  MakeHandshakeBlock(out, 1, kParserCall, state, 9, 4);
  EXPECT_EQ(out.view(), "BSTARTM21==9M23==4M25==2DWE10BSTOP");
  EXPECT_EQ(state.sequence_sent, 2u);
}

TEST_F(NcDataInputTest, ParserStateAtTheEndOfABlock) {
  struct Case {
    const char* line;
    NcBlockEndInput input;
    int state;
    bool handshake;
    NcBlockEndAction action;
  };
  NcBlockEndInput plain;
  NcBlockEndInput at_end;
  at_end.program_at_end = true;
  NcBlockEndInput called_end = at_end;
  called_end.called_program = true;
  NcBlockEndInput none;
  // plain has a program that is not at its end. at_end marks program_at_end, called_end adds
  // called_program, and none has no program at all.
  none.has_program = false;
  using A = NcBlockEndAction;
  // M2 with M99 ends the program rather than the called program. With no program, M30 runs on
  // without a handshake.
  const Case cases[] = {
      {"G1 X1", plain, kParserRun, false, A::kNone},
      {"M30", plain, kParserProgramEnd, true, A::kNone},
      {"M2 M99", plain, kParserProgramEnd, true, A::kNone},
      {"M99", plain, kParserCalledEnd, true, A::kNone},
      {"M98 P100", plain, kParserCall, true, A::kNone},
      {"M72", plain, kParserStopCall, true, A::kNone},
      {"M8", plain, kParserRun, false, A::kNone},
      {"G1 X1", at_end, kParserProgramEnd, true, A::kNone},
      {"G1 X1", called_end, kParserCalledEnd, true, A::kNone},
      {"M30", none, kParserRun, false, A::kNone},
      {"G65 P9000", plain, kParserCall, true, A::kNone},
      // G66 arms its call for the moves after it; its own block calls nothing.
      {"G66 P9000", plain, kParserRun, false, A::kKeepModalCall},
      {"G67", plain, kParserRun, false, A::kCancelModalCall},
      {"G4 P1", plain, kParserRun, false, A::kNone},
  };
  for (const Case& c : cases) {
    Parse(c.line);
    const NcBlockEnd end = ChooseBlockEnd(block_, table_, c.input);
    EXPECT_EQ(end.state, c.state) << c.line;
    EXPECT_EQ(end.handshake, c.handshake) << c.line;
    EXPECT_EQ(end.action, c.action) << c.line;
  }
  NcBlockEndInput modal = plain;
  modal.modal_call_a = true;
  // A plain X1 block that is a motion block, with modal_call_a set, becomes a call that queues the
  // modal call. Without motion_block it needs no handshake.
  Parse("X1");
  block_.motion_block = 1;
  const NcBlockEnd end = ChooseBlockEnd(block_, table_, modal);
  EXPECT_EQ(end.state, kParserCall);
  EXPECT_EQ(end.action, NcBlockEndAction::kQueueModalCall);
  block_.motion_block = 0;
  EXPECT_EQ(ChooseBlockEnd(block_, table_, modal).handshake, false);
}

}  // namespace
}  // namespace nc_handshake_test
}  // namespace zimo::nc
