// Macro lines: which lines are macro lines, the statements and loops they
// run, the words they carry, and the set-up and start of subprogram and
// alias calls with their arguments. A small program runner stands in for
// the parser thread: it reads the next line, classifies it and runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/language/macro_call.h"
#include "nc/language/macro_line.h"
#include "nc/language/statements.h"
#include "nc_fakes.h"

namespace zimo::nc {
namespace nc_statements_test {
namespace {

using testing::FakeCardSide;
using testing::FakeMachine;

// Program lines in memory; labels N<value> and END<value> at a line's start.
class FakeLevel : public NcProgramLevel {
 public:
  // Lines are numbered from 1, and 0 means none or not found.
  NcMacroLevel& Macro() override { return macro; }
  uint32_t CurrentLine() override { return current; }
  void SetCurrentLine(uint32_t line) override { current = line; }
  uint32_t FindNLabel(double value) override {
    for (uint32_t i = 0; i < lines.size(); ++i) {
      if (Label(lines[i], 'N') == value) return i + 1;
    }
    return 0;
  }
  uint32_t FindEndLine(uint32_t from, double value) override {
    // from is 1-based, so the scan starts on line from itself, and a from of 0 starts at the first
    // line.
    for (uint32_t i = from == 0 ? 0 : from - 1; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l.rfind("END", 0) == 0 && std::stod(l.substr(3)) == value) return i + 1;
    }
    return 0;
  }
  static double Label(const std::string& line, char letter) {
    // -1 is returned for a line that does not start with letter followed by more text, so it never
    // equals a non-negative label.
    return line.size() > 1 && line[0] == letter ? std::stod(line.substr(1)) : -1;
  }
  std::vector<std::string> lines;
  uint32_t current = 0;
  NcMacroLevel macro;
};

// Opens "programs" from a list of names; the new level is kept.
class FakeCalls : public NcCallPort {
 public:
  bool SubprogramPath(const NcBlockRecord& block, std::string* path) override {
    // A P word of 9010 gives "O9010.NC", with its value cut to an int. Without P the comment text
    // is used, and an empty result means no path.
    if (block.addr_count[kSlotP] != 0) {
      *path = "O" + std::to_string(static_cast<int>(block.addr_value[kSlotP])) + ".NC";
    } else {
      *path = block.comment;
    }
    return !path->empty();
  }
  // Every attempt is logged with its repeat count. A listed name returns the single shared called
  // level, so tests that start several calls reset it in between.
  NcMacroLevel* CallProgram(std::string_view path, uint32_t repeat, bool, uint32_t) override {
    opened.emplace_back(path);
    repeats.push_back(repeat);
    for (const std::string& name : existing) {
      if (name == path) return &called;
    }
    return nullptr;
  }
  std::vector<std::string> existing;
  std::vector<std::string> opened;
  std::vector<uint32_t> repeats;
  NcMacroLevel called;
};

class NcMacroLines : public ::testing::Test {
 protected:
  // vars_ is built from card_, machine_, commons_ and table_, which are declared before it and so
  // already constructed. Moving vars_ above them would pass it members that do not exist yet.
  NcMacroLines() : vars_(card_, machine_, commons_, table_) {
    InitBlockRecord(block_, table_);
    InitBlockRecord(previous_, table_);
    ctx_.card = &card_;
    ctx_.env = &vars_;
    ctx_.table = &table_;
    ctx_.block = &block_;
    ctx_.previous = &previous_;
    ctx_.level = &level_;
    ctx_.aliases = &aliases_;
    // Level 0's local variables are level_.macro.locals, so #1 to #26 in these tests read and
    // write that array, which Local() reads back.
    vars_.SetLevel(0, &level_.macro.locals, &block_);
  }

  // Classifies and runs one line as the current line; true for a macro line.
  bool Line(const std::string& text) {
    // text_ holds the line for the whole call. The old block becomes previous_ before block_ is
    // cleared, so words such as X are measured against the prior line.
    text_ = text;
    previous_ = block_;
    ClearForNewBlock(block_);
    ctx_.line_number = level_.current;
    vars_.SetCursor(&cursor_);
    const bool macro = ClassifyMacroLine(ctx_, cursor_, text_.c_str());
    // A line with a G65 or alias call only collects its arguments here; StartMacroCall opens the
    // program separately. Any other macro line is executed.
    if (macro && cursor_.ok) {
      if (cursor_.macro_call) {
        CollectCallArguments(ctx_, cursor_);
      } else {
        ExecuteMacroLine(ctx_, cursor_, text_.c_str());
      }
    }
    // The cursor is attached to the variables only while one line runs.
    vars_.SetCursor(nullptr);
    return macro;
  }

  // Runs the program from its first line; the lines run, in order (at most
  // 100, so that a wrong loop ends).
  std::vector<uint32_t> Run(std::vector<std::string> lines) {
    level_.lines = std::move(lines);
    level_.current = 0;
    std::vector<uint32_t> trace;
    while (level_.current < level_.lines.size() && trace.size() < 100) {
      ++level_.current;
      trace.push_back(level_.current);
      Line(level_.lines[level_.current - 1]);
      if (!cursor_.ok) break;
    }
    return trace;
  }

  // #n lives at index n - 1.
  double Local(int n) { return level_.macro.locals.value[n - 1]; }

  NcGroupTable table_ = DefaultGroupTable(1);
  FakeCardSide card_;
  FakeMachine machine_;
  NcCommonVariables commons_;
  NcVariables vars_;
  NcBlockRecord block_;
  NcBlockRecord previous_;
  FakeLevel level_;
  NcAliasTable aliases_;
  NcMacroContext ctx_;
  NcLineCursor cursor_;
  std::string text_;
};

// Words before an assignment are allowed, but GOTO after words is an error, and so is G65 after
// words. A "#" inside a comment, SIN in an address and M08 do not make a macro line, while G67,
// DPRNT and an assignment after L and P words do.
TEST_F(NcMacroLines, ClassifiesLines) {
  const struct {
    const char* line;
    bool macro;
    uint32_t error;
  } cases[] = {
      {"N10 #1=5", true, 0},           {"X10 #1=5", true, 0},
      {"X10 GOTO 5", false, 0xC0110047}, {"X1 G65 P100", false, 0xC0110048},
      {"G01 X10 Y5", false, 0},         {"IF [#1 EQ 1] GOTO 20", true, 0},
      {"WHILE [#1 LT 3] DO1", true, 0}, {"(#1 IN A COMMENT) X1", false, 0},
      {"X1 ; END1", false, 0xC0110047},  {"G67 X1", true, 0},
      {"N5 DPRNT[A]", true, 0},         {"X1 M08", false, 0},
      {"X SIN[30]", false, 0},          {"N12 L2 P3 #1=1", true, 0},
  };
  // Lines with an error are reported and run no further.
  for (const auto& c : cases) {
    card_.errors.clear();
    ClearForNewBlock(block_);
    text_ = c.line;
    const bool macro = ClassifyMacroLine(ctx_, cursor_, text_.c_str());
    EXPECT_EQ(macro && cursor_.ok, c.macro) << c.line;
    EXPECT_EQ(card_.FirstError(), c.error) << c.line;
  }
}

TEST_F(NcMacroLines, WhileLoopsRunTheirBodyWhileTheConditionHolds) {
  const auto trace = Run({"#1=0", "WHILE [#1 LT 3] DO1", "#2=#2+1", "#1=#1+1", "END1", "#3=9"});
  EXPECT_EQ(trace, (std::vector<uint32_t>{1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 2, 6}));
  EXPECT_EQ(Local(1), 3.0);
  EXPECT_EQ(Local(2), 3.0);
  EXPECT_EQ(Local(3), 9.0);
  EXPECT_TRUE(card_.errors.empty());
  EXPECT_FALSE(level_.macro.loops[0].InUse());
}

TEST_F(NcMacroLines, ADoWithoutWhileLoopsUntilAGotoLeavesIt) {
  const auto trace =
      Run({"#1=0", "DO2", "#1=#1+1", "IF [#1 GE 2] GOTO 9", "END2", "N9 #5=1"});
  EXPECT_EQ(trace, (std::vector<uint32_t>{1, 2, 3, 4, 5, 2, 3, 4, 6}));
  EXPECT_FALSE(level_.macro.loops[1].InUse());  // left by the GOTO
  EXPECT_TRUE(CheckLoopsAtLevelEnd(card_, 0, 6, level_.macro));
}

TEST_F(NcMacroLines, LoopErrors) {
  const struct {
    std::vector<std::string> lines;
    uint32_t error;
  } cases[] = {
      {{"DO4", "END4"}, 0xC0110035},
      {{"DO0"}, 0xC0110035},
      {{"END1"}, 0xC0110036},
      {{"IF [#1 EQ 1] IF [#2 EQ 2] GOTO 5"}, 0xC0110037},
      {{"WHILE [1 EQ 2] DO1", "X1"}, 0xC0110032},
      {{"GOTO 7"}, 0xC0110033},
      {{"DO1", "DO1"}, 0xC0110034},
      // The outer loop ends before the inner one: they cross.
      {{"WHILE [#1 LT 1] DO1", "WHILE [#9 EQ 0] DO2", "END1", "END2"}, 0},
  };
  for (const auto& c : cases) {
    card_.errors.clear();
    level_.macro = NcMacroLevel{};
    Run(c.lines);
    EXPECT_EQ(card_.FirstError(), c.error) << c.lines[0];
  }
  // A loop still open when its level ends.
  card_.errors.clear();
  level_.macro = NcMacroLevel{};
  Run({"DO3", "X1"});
  // The open DO3 fails the level's check with 0xC0110058 and its slot 2 is released.
  EXPECT_FALSE(CheckLoopsAtLevelEnd(card_, 0, 2, level_.macro));
  EXPECT_EQ(card_.FirstError(), 0xC0110058u);
  EXPECT_FALSE(level_.macro.loops[2].InUse());
}

TEST_F(NcMacroLines, AFailedWhileSkipsPastCrossingLoops) {
  // A DO2 after this DO1 is still in use when the WHILE of DO1 fails.
  level_.macro.loops[1] = {5, 0};
  level_.lines = {"X1", "X2", "X3", "WHILE [1 EQ 2] DO1", "END1", "END2"};
  level_.current = 4;
  Line(level_.lines[3]);
  EXPECT_EQ(card_.FirstError(), 0xC0110058u);
}

TEST_F(NcMacroLines, IfGotoAndIfThen) {
  for (const double v : {1.0, 2.0}) {
    level_.macro = NcMacroLevel{};
    level_.macro.locals.value[0] = v;
    const auto trace = Run({"IF [#1 EQ 1] GOTO 20", "#5=5", "N20 #6=6"});
    EXPECT_EQ(trace, v == 1.0 ? (std::vector<uint32_t>{1, 3}) : (std::vector<uint32_t>{1, 2, 3}));
  }
  for (const double v : {0.0, 1.0}) {
    level_.macro = NcMacroLevel{};
    level_.macro.locals.value[0] = v;
    level_.current = 1;
    Line("IF [#1 GT 0] THEN #2=1 X5");
    // After THEN, the assignment runs only when the condition holds.
    EXPECT_EQ(Local(2), v > 0 ? 1.0 : kVacant) << v;
    // Words of the line are taken in either case.
    EXPECT_EQ(block_.addr_count[kSlotX], v > 0 ? 1u : 0u) << v;
  }
  // "=" in a condition assigns nothing and jumps nowhere: the line fails.
  card_.errors.clear();
  level_.macro = NcMacroLevel{};
  const auto trace = Run({"IF [#9 = 4] GOTO 3", "#5=5", "N3 #6=6"});
  EXPECT_EQ(card_.FirstError(), 0xC0110043u);
  EXPECT_EQ(Local(9), kVacant);
  EXPECT_EQ(trace, (std::vector<uint32_t>{1}));
}

// A four-digit T splits into tool and offset: T0303 gives T 3 and H 3 and sets group 8 to tool
// length compensation plus. Offset 00 sets it to cancel. A two-digit T12 leaves H out and keeps
// group 8 as it was.
TEST_F(NcMacroLines, WordsOfAMacroLine) {
  Line("#1=3 T0303");
  EXPECT_EQ(block_.addr_value[kSlotT], 3.0);
  EXPECT_EQ(block_.addr_value[kSlotH], 3.0);
  EXPECT_EQ(block_.group_code[8], table_[kToolLengthCompPlus]);
  Line("#1=3 T0300");
  EXPECT_EQ(block_.addr_value[kSlotT], 3.0);
  EXPECT_EQ(block_.group_code[8], table_[kToolLengthCompCancel]);
  block_.group_code[8] = table_[kToolLengthCompPlus];
  Line("#1=3 T12");
  EXPECT_EQ(block_.addr_value[kSlotT], 12.0);
  EXPECT_EQ(block_.addr_count[kSlotH], 0u);
  EXPECT_EQ(block_.group_code[8], table_[kToolLengthCompPlus]);
  // The offset is the exact remainder: 114 is tool 1 with offset 14.
  Line("#1=114 T#1");
  // 114 / 100 = 1 remainder 14, so T 1 with H and D both 14.
  EXPECT_EQ(block_.addr_value[kSlotT], 1.0);
  EXPECT_EQ(block_.addr_value[kSlotH], 14.0);
  EXPECT_EQ(block_.addr_value[kSlotD], 14.0);

  // Bracket expressions and variables fill words: X[#1*5] is 10 and M#1 is M2.
  Line("#1=2 G01 X[#1*5] M#1 F100");
  EXPECT_EQ(block_.group_code[1], 1);
  EXPECT_EQ(block_.addr_value[kSlotX], 10.0);
  EXPECT_EQ(block_.m_count, 1u);
  EXPECT_EQ(block_.m_value[0], 2.0);
  EXPECT_EQ(block_.addr_value[kSlotF], 100.0);
  EXPECT_EQ(block_.addr_count[kSlotY], 0u);
  Line("#1=1 X#1 Y#7");  // a vacant word is left out
  // X goes from 10 on the previous line to 1, an increment of -9.
  EXPECT_FLOAT_EQ(block_.incremental_xyz[0], -9.0f);
  EXPECT_EQ(block_.addr_count[kSlotY], 0u);

  // With uvw_incremental, W2.0 is also taken as a Z word, with an increment of 2.
  table_.uvw_incremental = true;
  Line("#1=1 W2.0");
  EXPECT_EQ(block_.addr_value[kSlotW], 2.0);
  EXPECT_EQ(block_.addr_value[kSlotZ], 2.0);
  EXPECT_EQ(block_.addr_count[kSlotZ], 1u);
  EXPECT_FLOAT_EQ(block_.incremental_xyz[2], 2.0f);
}

TEST_F(NcMacroLines, AGCodeTheTableLacksEndsTheMacroLine) {
  Line("#1=2 G1 X#1");
  ASSERT_TRUE(cursor_.ok);
  Line("#1=3 G5.1 X[#1*2] Y#1");
  // The unknown G5.1 stops the line with one error, and the group 1 code of 1 from the line before
  // remains.
  EXPECT_FALSE(cursor_.ok);
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 0xC0110057u);
  EXPECT_EQ(card_.errors[0].text, "G5.1 code is invalid");
  EXPECT_EQ(block_.group_code[1], 1);
}

TEST_F(NcMacroLines, ACallSetsItsArgumentsAndStartsTheSubprogram) {
  level_.macro.locals.value[2] = kVacant;
  // A is #1, B is #2 and Z is #26. B#3 passes a vacant #3, so #2 is vacant but still marked as
  // set. The three set flags sum to 3 while C, #3, stays unset.
  EXPECT_TRUE(Line("G65 P9010 L2 A1.5 B#3 Z-4"));
  EXPECT_TRUE(cursor_.macro_call);
  EXPECT_EQ(Local(1), 1.5);
  EXPECT_EQ(Local(2), kVacant);
  EXPECT_EQ(Local(26), -4.0);
  const uint32_t* set = level_.macro.locals.set;
  EXPECT_EQ(set[0] + set[1] + set[25], 3u);
  EXPECT_EQ(set[2], 0u);
  EXPECT_EQ(block_.addr_value[kSlotP], 9010.0);
  EXPECT_EQ(block_.addr_value[kSlotL], 2.0);
  EXPECT_EQ(block_.call_simple, 1u);
  EXPECT_EQ(block_.group_code[0], 65);

  FakeCalls calls;
  calls.existing = {"O9010.NC"};
  calls.called.locals.value[2] = 77.0;  // stale value: a new level is given here
  calls.called.locals.Clear();
  // The call opens O9010.NC with the L count 2 as its repeat, marks the new level as a macro call
  // and copies the arguments, including the vacant #2. The stale 77 was cleared by Clear, so #3 is
  // vacant.
  ASSERT_TRUE(StartMacroCall(ctx_, calls));
  EXPECT_EQ(calls.opened, (std::vector<std::string>{"O9010.NC"}));
  EXPECT_EQ(calls.repeats, (std::vector<uint32_t>{2}));
  EXPECT_TRUE(calls.called.macro_call);
  EXPECT_EQ(calls.called.locals.value[0], 1.5);
  EXPECT_EQ(calls.called.locals.value[1], kVacant);
  EXPECT_EQ(calls.called.locals.value[2], kVacant);
  EXPECT_EQ(calls.called.locals.value[25], -4.0);
  // Ending the call clears the caller's argument-set flags.
  EndMacroCall(ctx_, -1);
  EXPECT_EQ(level_.macro.locals.set[0], 0u);
}

TEST_F(NcMacroLines, CallsByCommentByM98AndByAlias) {
  FakeCalls calls;
  calls.existing = {"FILE.NC", "O1234.NC", "O9100.NC"};
  EXPECT_TRUE(Line("G65 (FILE.NC) A1"));
  ASSERT_TRUE(StartMacroCall(ctx_, calls));
  EXPECT_EQ(calls.opened.back(), "FILE.NC");

  // The M98 block is rebuilt by hand with P 1234 and L 3. StartMacroCall opens O1234.NC with 3
  // repeats and does not mark a macro call.
  EXPECT_FALSE(Line("M98 P1234 L3"));  // an M98 is an ordinary block line
  block_.addr_value[kSlotP] = 1234;
  block_.addr_count[kSlotP] = 1;
  block_.addr_value[kSlotL] = 3;
  block_.addr_count[kSlotL] = 1;
  calls.called = NcMacroLevel{};
  ASSERT_TRUE(StartMacroCall(ctx_, calls));
  EXPECT_EQ(calls.opened.back(), "O1234.NC");
  EXPECT_EQ(calls.repeats.back(), 3u);
  EXPECT_FALSE(calls.called.macro_call);

  // The alias section is a 28-byte list of NUL-ended "M<code>=<target>" entries. A number target
  // becomes O<number>.NC, a name is used as given.
  ParseAliasSection(aliases_, std::string("M100=9100\0M101=TOOLCHG.NC\0\0", 28));
  EXPECT_FALSE(Line("M4294967396"));  // 2^32 + 100 is no M100
  // The alias takes its words as arguments, so X2.5 becomes #24. Entry 0 turns active, and pending
  // holds index 0 until StartMacroCall consumes it and sets -1.
  EXPECT_TRUE(Line("M100 X2.5"));
  EXPECT_EQ(Local(24), 2.5);
  EXPECT_EQ(aliases_.pending, 0);
  EXPECT_EQ(aliases_.entry[0].active, 1u);
  calls.called = NcMacroLevel{};
  ASSERT_TRUE(StartMacroCall(ctx_, calls));
  EXPECT_EQ(calls.opened.back(), "O9100.NC");
  EXPECT_EQ(calls.called.alias_index, 0);
  EXPECT_EQ(calls.called.locals.value[23], 2.5);
  EXPECT_EQ(aliases_.pending, -1);
  // Inside its own subprogram the alias is an ordinary M code.
  EXPECT_FALSE(Line("M100"));
  // Once the call ends the entry is no longer active, and M100 is an alias again.
  EndMacroCall(ctx_, 0);
  EXPECT_EQ(aliases_.entry[0].active, 0u);
  EXPECT_TRUE(Line("M100"));
}

TEST_F(NcMacroLines, CallsThatCannotStart) {
  const struct {
    // An empty line means no line is parsed; the block is set up by hand with P 55, as an M98
    // block would be.
    const char* line;  // "" : an M98 block with P
    uint32_t error;
    const char* text;
  } cases[] = {
      {"M101", 0xC011002B, "Unable to open M code alias file: TOOLCHG.NC"},
      {"G65 P77", 0xC011002C, "Unable to open G65 subroutine file: O77.NC"},
      {"", 0xC011002D, "Unable to open M98 subroutine file: O55.NC"},
      {"G65 A1", 0xC011002E, "G65 subroutine call with no file name"},
  };
  ParseAliasSection(aliases_, std::string("M100=9100\0M101=TOOLCHG.NC\0\0", 28));
  for (const auto& c : cases) {
    card_.errors.clear();
    FakeCalls calls;
    if (*c.line != '\0') {
      ASSERT_TRUE(Line(c.line));
    } else {
      ClearForNewBlock(block_);
      block_.addr_value[kSlotP] = 55;
      block_.addr_count[kSlotP] = 1;
    }
    // Each failure records exactly one error that names the file or the missing name, and returns
    // false.
    EXPECT_FALSE(StartMacroCall(ctx_, calls));
    ASSERT_EQ(card_.errors.size(), 1u) << c.line;
    EXPECT_EQ(card_.errors[0].id, c.error);
    EXPECT_EQ(card_.errors[0].text, c.text);
  }
  // After the failed alias call, entry 1 is inactive and nothing is pending.
  EXPECT_EQ(aliases_.entry[1].active, 0u);  // free for the next try
  EXPECT_EQ(aliases_.pending, -1);
}

TEST(NcSystemVariableTest, FindsReadsOfSystemVariables) {
  // #5021 and #1000 are reported, while #999 and a reference inside a comment are not.
  EXPECT_TRUE(ReadsSystemVariables("#1=#5021+1"));
  EXPECT_TRUE(ReadsSystemVariables("X#1000"));
  EXPECT_FALSE(ReadsSystemVariables("#1=#999 (#5021)"));
  EXPECT_FALSE(ReadsSystemVariables("#1=2 * #5021"));
  EXPECT_FALSE(ReadsSystemVariables("G01 X10"));
}

}  // namespace
}  // namespace nc_statements_test
}  // namespace zimo::nc
