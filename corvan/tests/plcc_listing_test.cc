// The assembly listing (ASMOUT): the OPEN SERVO header, the end of scan,
// the instruction lines of statement code with labels at jump targets, the
// commands that have no text form, and an unwritable listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "plcc/plcc_compiler.h"
#include "plcc_test_files.h"
#include "temp_home.h"

namespace zimo::corvan::plcc {
namespace plcc_listing_test {
namespace {

using testing::Older;
using testing::OutputLines;
using testing::Spran;
using testing::WriteText;
using Lines = std::vector<std::string>;

// Joins the pieces in the order given, so an expected listing can be built from named parts; an
// empty list gives an empty result.
Lines Cat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each test gets its own temporary home with the input and output files in it; `result_` keeps the
// last compilation's result so a test can check its word count after reading the listing.
class PlccListingTest : public ::testing::Test {
 protected:
  // Prefixes the source with ASMOUT so the output file holds the assembly listing and not only
  // memory writes. The result is checked against `expect` (0 unless a test asks for an error), but
  // the output lines come back whatever the result.
  Lines Compile(const PlccTarget& t, const std::string& source, int expect = 0) {
    WriteText(in_, "ASMOUT\n" + source);
    result_ = CompilePlccFile(t, in_.c_str(), out_.c_str(), nullptr);
    EXPECT_EQ(result_.result, expect) << source;
    return OutputLines(out_);
  }
  // The listing lines of a single PLCC block: from its start label to the
  // line before the PLC tables' memory writes.
  Lines Block(const PlccTarget& t, const std::string& source) {
    // Compiles with the listing on; `t` selects the card model the code is generated for.
    const Lines all = Compile(t, source);
    Lines block;
    // `in` turns on at a line such as "PLCC1Start" and off at the first "WP:" line. Because it is
    // set before the push, the start label is kept; because it is cleared before the push, the WP
    // line is dropped. A second block's "PLCC2Start" finds `in` already set, so every block up to
    // the tables comes back as one run. Lines like "PLCC1End" start with PLCC but have no "Start",
    // so they do not restart anything.
    bool in = false;
    for (const std::string& line : all) {
      if (line.rfind("PLCC", 0) == 0 && line.find("Start") != std::string::npos) in = true;
      if (line.rfind("WP:", 0) == 0) in = false;
      if (in) block.push_back(line);
    }
    return block;
  }

  // Must stay declared before `in_` and `out_`: members are initialised in declaration order, and
  // both paths are built from `home_.path()`.
  zimo::testing::TempHome home_;
  std::filesystem::path in_ = home_.path() / "PROG.PMC";
  std::filesystem::path out_ = home_.path() / "PROG.56K";
  // Filled by each call to Compile; a test that calls CompilePlccFile itself does not update it.
  PlccCompileResult result_;
};

// End of scan of PLCC n on a SPRAN card (B $20000? no: values from the
// target), built from the listing's fixed text.
Lines SpranEnd(const PlccTarget& t, int n) {
  // 128 bytes holds the longest formatted line here, six hex digits plus fixed text.
  char a[128];
  Lines l;
  const unsigned long s = t.slot_table;
  // The slot in the target's table that PLCC n's end of scan reads and rewrites. Example: n = 5
  // gives slot_table + 11, and n = 0 gives slot_table + 1.
  const unsigned long target = s + 2 * static_cast<unsigned long>(n) + 1;
  // PLCC n > 0 goes on to the slot after its own, so n = 5 gives slot_table + 12. PLCC 0 is the
  // last one in the chain, so it compares against and jumps to `chain_end` instead.
  const unsigned long next = n > 0 ? target + 1 : t.chain_end;
  std::snprintf(a, sizeof a, "\tMOVE\tP:$%06lX,X0\t;*** PLCC RET CODE ***", target);
  l.push_back(a);
  std::snprintf(a, sizeof a, "\tMOVE\t#$%06lX,A", next);
  l.push_back(a);
  l.push_back("\tSUB\tX0,A");
  std::snprintf(a, sizeof a, "\tJEQ\t$%06lX\t\t; PLCC DISABLED RET", next);
  l.push_back(a);
  l.push_back(";****** Restore the PLCC program counter to the beginning *******");
  // Reloads PLCC n's start word from `table_base + n` and masks it, so the next scan starts from
  // the beginning of the block.
  std::snprintf(a, sizeof a, "\tMOVE\tP:$%06lX,A", static_cast<unsigned long>(t.table_base) + n);
  l.push_back(a);
  l.push_back("\tAND\t#$7FFFF,A");
  std::snprintf(a, sizeof a, "\tMOVE\tA1,P:$%06lX", target);
  l.push_back(a);
  std::snprintf(a, sizeof a, "PLCC%dEnd\t\t;*** Goto next PLCC program *** ", n);
  l.push_back(a);
  // Only PLCC 0 leaves the chain with RTS; every other PLC jumps to the next slot, the same value
  // as `next`.
  if (n > 0) {
    std::snprintf(a, sizeof a, "\tJMP\t$%06lX", target + 1);
    l.push_back(a);
  } else {
    l.push_back("\tRTS");
  }
  return l;
}

// Empty blocks contain only the start label and the end of scan, so the whole Block result can be
// compared. PLCC 0 and PLCC 5 cover both the RTS branch and the JMP branch of SpranEnd.
TEST_F(PlccListingTest, EndOfScanOfPlccZeroAndFive) {
  const PlccTarget t = Spran();
  EXPECT_EQ(Block(t, "OPEN PLCC 0\nCLOSE\n"), Cat({{"PLCC0Start"}, SpranEnd(t, 0)}));
  const Lines five = Block(t, "OPEN PLCC 5\nCLOSE\n");
  EXPECT_EQ(five, Cat({{"PLCC5Start"}, SpranEnd(t, 5)}));
  // The last line jumps to S + 12.
  char jmp[32];
  // 5 * 2 + 1 gives the slot slot_table + 11; the next PLC is one further, slot_table + 12.
  std::snprintf(jmp, sizeof jmp, "\tJMP\t$%06lX", static_cast<unsigned long>(t.slot_table + 12));
  // Guards `back()`, which has no defined result on an empty vector.
  ASSERT_FALSE(five.empty());
  EXPECT_EQ(five.back(), jmp);
  // The PLC tables still go out as memory writes after the listing.
  EXPECT_NE(OutputLines(out_).back().rfind("WP:$", 0), std::string::npos);
}

// Older cards restart a PLC through R4. For PLCC 2, the start word at table_base + 2 is written to
// slot_table + 5, the same 2n + 1 slot the SPRAN end of scan uses. The checks depend on the block
// being exactly 10 lines long, so l[6] and l[7] are those two moves.
TEST_F(PlccListingTest, OlderCardsListTheirOwnRestart) {
  const PlccTarget t = Older();
  const Lines l = Block(t, "OPEN PLCC 2\nCLOSE\n");
  ASSERT_EQ(l.size(), 10u);
  char a[64];
  std::snprintf(a, sizeof a, "\tMOVE\tP:$%06lX,R4", static_cast<unsigned long>(t.table_base + 2));
  EXPECT_EQ(l[6], a);
  std::snprintf(a, sizeof a, "\tMOVE\tR4,P:$%06lX", static_cast<unsigned long>(t.slot_table + 5));
  EXPECT_EQ(l[7], a);
}

// The word count is checked through `result_`, which Compile filled; the listing itself does not
// show it.
TEST_F(PlccListingTest, ServoHeaderReplacesTheHeaderWords) {
  const Lines l = Compile(Spran("1.938"), "OPEN SERVO\nCLOSE\n");
  EXPECT_EQ(result_.words, 67u);  // the header still counts 64 words
  // The clear line, then the header text as a golden listing, written out
  // line by line from what the OPEN SERVO entry must list.
  const Lines header =
      Cat({{"\x11 CLS I159,32,100=0"}, testing::GoldenLines("listing_servo_header.txt")});
  // One clear line plus 39 golden lines. A missing or cut-short golden file fails here rather than
  // in a shorter, misleading comparison.
  ASSERT_EQ(header.size(), 40u);  // the golden file is there and whole
  ASSERT_GE(l.size(), header.size());
  // The header must be the first lines of the listing, so only a prefix of the same length is
  // compared.
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(header.size())), header);
  // No header words after the section: the listing ends with the block.
  for (const std::string& line : l) EXPECT_EQ(line.rfind("WP:", 0), std::string::npos) << line;
}

// A VARPLCC listing opens with the MI15=0 line and then the ORG at $4004, which the loop test
// below uses as its restart address.
TEST_F(PlccListingTest, VarPlccStartsWithItsOrigin) {
  const Lines l = Compile(Spran("1.938"), "OPEN VARPLCC\nCLOSE\n");
  ASSERT_GE(l.size(), 2u);
  EXPECT_EQ(l[0], "MI15=0");
  EXPECT_EQ(l[1], "\tORG\t$4004\t\t;Start of VARPlcc");
}

// OPEN VARPLCC has no PLCC start label, so the whole listing is used instead of Block.
TEST_F(PlccListingTest, VarPlccLoopReturnAndClose) {
  Lines v =
      Compile(Spran("1.938"), "OPEN VARPLCC\nWHILE (MP1>0)\nMP2=1\nENDWHILE\nRETURN\nCLOSE\n");
  ASSERT_GE(v.size(), 2u);
  // Safe only after the size check above; after the resize, the tail comparison ends at the CLOSE
  // return.
  v.resize(v.size() - 2);  // the section's closing memory writes
  // Each restart writes the new PC to P:$004002. ENDWHILE writes the loop's label there, and the
  // false path and CLOSE write the section origin $004004, so the next entry starts the section
  // over.
  const Lines tail = {"\tMOVE\t#L1,R4\t\t; WHILE1",
                      "\tMOVE\tR4,P:$004002\t\t; Restart While",
                      "\tRTS\t\t; EndWh RTN from PLCC",
                      "L1F1\t\t; WHILE1 False Path",
                      "\tMOVE\t#$004004,R4\t\t; PC to $004004",
                      "\tMOVE\tR4,P:$004002\t\t; Restart While",
                      "\tRTS\t\t; EndWh RTN from PLCC",
                      "\tMOVE\t#$004004,R4\t\t; PC to $004004",
                      "\tMOVE\tR4,P:$004002\t\t; Restart at PLCC Start",
                      "\tRTS\t\t; CLOSE RTN from PLCC"};
  // Without this check, `v.end() - tail.size()` could point before the start of the vector.
  ASSERT_GE(v.size(), tail.size());
  EXPECT_EQ(Lines(v.end() - static_cast<long>(tail.size()), v.end()), tail);
  // v[0] is MI15=0 and v[1] the ORG line, so the loop label is the first line of code.
  EXPECT_EQ(v[2], "L1\t\t\t; WHILE1 Start");
}

// The first loop of a PLC lists the shared EndWhile block, later loops
// jump to it; PLCC 0 leaves its scan with RTS.
TEST_F(PlccListingTest, EveryLoopListsItsEndWhileCode) {
  // `s` is the base of the slot table. For PLCC 2 the EndWhile code reads slot s + 5 (2 * 2 + 1)
  // and goes on to s + 6, matching SpranEnd(t, 2).
  const PlccTarget t = Spran();
  const unsigned long s = t.slot_table;
  char a[96];
  // Formats into the shared buffer and returns a copy, so the buffer can be reused for the next
  // line inside the same initializer list.
  auto line = [&a](const char* format, unsigned long v) {
    std::snprintf(a, sizeof a, format, v);
    return std::string(a);
  };
  // The listing of the condition "Pn > 1": Pn is read through the P base, pushed, the constant 1.0
  // is loaded and unpacked, X is popped, and the compare routine is called. The JGE that follows
  // jumps to the false label.
  auto loop = [](const char* n) {
    return Lines{std::string("\tMOVE\tX:$24,R4\t; X:P_BASE to R4"),
                 std::string("\tMOVE\t#") + n + ",N4",
                 std::string("\tMOVE\tL:(R4+N4),A\t; A = P") + n,
                 "\tMOVE\tA,L:-(R7)\t; Push A on Stack",
                 "\tMOVE\t#>$400000,A",
                 "\tMOVE\t#$800,A0\t; A = 1.000000",
                 "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                 "\tSUB\tB,A\tB0,R5",
                 "\tMOVE\tL:(R7)+,X\t; Pop X off Stack",
                 "\tJSR\t$00FF40\t\t; CMP X,A"};
  };
  // The store "Pn = 0": A is cleared and written through the P base in R4.
  auto body = [](const char* n) {
    return Lines{"\tCLR\tA\t; A = 0.000000", "\tMOVE\tX:$24,R4\t; X:P_BASE to R4",
                 std::string("\tMOVE\t#") + n + ",N4",
                 std::string("\tMOVE\tA,L:(R4+N4)\t; P") + n + " = A"};
  };
  // Each loop's end lists the 13 words it places, in their order.
  auto end_while = [&](const char* n) {
    // The restart writes loop n's label into slot s + 5, so the next scan resumes at the WHILE. A
    // disabled PLC (slot equal to s + 6) leaves by the JEQ instead.
    return Lines{line("\tMOVE\tP:$%06lX,X0\t;*** EndWhile CODE ***", s + 5),
                 line("\tMOVE\t#$%06lX,A", s + 6),
                 "\tSUB\tX0,A",
                 line("\tJEQ\t$%06lX\t\t; PLCC DISABLED RET", s + 6),
                 std::string("\tMOVE\t#L") + n + ",R4\t\t; WHILE" + n,
                 line("\tMOVE\tR4,P:$%06lX\t\t; Restart While", s + 5),
                 line("\tJMP\t$%06lX\t\t; GOTO next PLC", s + 6)};
  };
  // No OPEN line here; it is prepended below so the same loops can be placed in a block with any
  // number.
  const std::string source = "WHILE (P1>1)\nP1=0\nENDWHILE\nWHILE (P2>1)\nP2=0\nENDWHILE\nCLOSE\n";
  // Only the first loop's end code carries the PLCC2EndW label. The second loop lists the same
  // lines without a label, and the block then ends with the normal PLCC 2 end of scan.
  const Lines expected =
      Cat({{"PLCC2Start", "L1\t\t\t; WHILE1 Start"},
           loop("1"),
           {"\tJGE\tL1F1\t\t; JMP FALSE", "L1THEN\t\t; Conditional EXP TRUE path"},
           body("1"),
           {"PLCC2EndW\t\t; PLCC2 ENDWhile Code"},
           end_while("1"),
           {"L1F1\t\t; WHILE1 False Path", "L2\t\t\t; WHILE2 Start"},
           loop("2"),
           {"\tJGE\tL2F1\t\t; JMP FALSE", "L2THEN\t\t; Conditional EXP TRUE path"},
           body("2"),
           end_while("2"),
           {"L2F1\t\t; WHILE2 False Path"},
           SpranEnd(t, 2)});
  // Block's cut from the start label to the WP line makes this an exact, whole-block comparison.
  EXPECT_EQ(Block(t, "OPEN PLCC 2\n" + source), expected);

  // PLCC 0 leaves through RTS, and every PLC has its own block.
  const Lines two = Block(t,
                          "OPEN PLCC 0\nWHILE (P1>1)\nP1=0\nENDWHILE\n"
                          "OPEN PLCC 1\nWHILE (P1>1)\nP1=0\nENDWHILE\nCLOSE\n");
  // Keeps the EndW labels and the last line of each EndWhile code, which is either "END PLC" (RTS)
  // or "GOTO next" (JMP), so the two blocks' exits can be compared without their bodies.
  Lines ends;
  for (const std::string& l : two) {
    if ((l.rfind("PLCC", 0) == 0 && l.find("EndW") != std::string::npos) ||
        l.find("END PLC") != std::string::npos || l.find("GOTO next") != std::string::npos) {
      ends.push_back(l);
    }
  }
  // PLCC 1's EndWhile jumps to s + 4, its next slot (2 * 1 + 1 + 1). PLCC 0 returns with RTS
  // because it is last in the chain.
  EXPECT_EQ(ends, (Lines{"PLCC0EndW\t\t; PLCC0 ENDWhile Code", "\tRTS\t\t; END PLC 0",
                         "PLCC1EndW\t\t; PLCC1 ENDWhile Code",
                         line("\tJMP\t$%06lX\t\t; GOTO next PLC", s + 4)}));
}

// Two IFs in one block: label numbers go on from 1 to 2, and the IF without ELSE uses its F1 label
// as its ENDIF.
TEST_F(PlccListingTest, IfElseBlocksAndTheirLabels) {
  // An IF/ELSE needs two labels. The true path jumps past the ELSE code to L1F2, and the failed
  // test jumps to L1F1, where the ELSE code starts.
  const PlccTarget t = Spran();
  const Lines store_p1 = {"\tMOVE\tX:$24,R4\t; X:P_BASE to R4", "\tMOVE\t#1,N4",
                          "\tMOVE\tA,L:(R4+N4)\t; P1 = A"};
  const Lines l = Block(t,
                        "L1->X:$10,24\nOPEN PLCC 1\nIF (L1=5)\nP1=1\nELSE\nP1=2\nENDIF\n"
                        "IF (L1=5)\nP1=1\nENDIF\nCLOSE\n");
  // L1 is an integer, so the constant 5 is loaded, X is popped, and A0 is cleared before SUB X1,A.
  // The JNE that follows takes the false path when the values differ.
  const Lines condition = {"\tMOVE\tX:$10,A\t\t; A = L1",
                           "\tMOVE\tA,L:-(R7)\t; Push A on Stack",
                           "\tMOVE\t#>5,A",
                           "\tMOVE\tL:(R7)+,X\t; Pop X off Stack",
                           "\tMOVE\t#0,A0\t\t; Pop Lnn NEG",
                           "\tSUB\tX1,A"};
  // The two constants differ only in the A0 word, as the listing's own comments show.
  const Lines p1_one = {"\tMOVE\t#>$400000,A", "\tMOVE\t#$800,A0\t; A = 1.000000"};
  const Lines p1_two = {"\tMOVE\t#>$400000,A", "\tMOVE\t#$801,A0\t; A = 2.000000"};
  const Lines expected =
      Cat({{"PLCC1Start", "L1\t\t\t; IF1 Start"},
           condition,
           {"\tJNE\tL1F1\t\t; JMP FALSE", "L1THEN\t\t; Conditional EXP TRUE path"},
           p1_one,
           store_p1,
           {"\tJMP\tL1F2\t\t; ELSE JMP ENDIF", "L1F1\t\t; ELSE1 FALSE path"},
           p1_two,
           store_p1,
           {"L1F2\t\t; ENDIF1", "L2\t\t\t; IF2 Start"},
           condition,
           {"\tJNE\tL2F1\t\t; JMP FALSE", "L2THEN\t\t; Conditional EXP TRUE path"},
           p1_one,
           store_p1,
           {"L2F1\t\t; ENDIF2"},
           SpranEnd(t, 1)});
  // Whole-block equality: any extra line between the IFs, or a missing label, fails here.
  EXPECT_EQ(l, expected);
}

// CMD, DISPLAY, ADDRESS and ^CHAR have no instruction text. Each is listed as a comment, and the
// words it places are listed as DC constants.
TEST_F(PlccListingTest, CommandsWithoutTextFormAreCommentsAndConstants) {
  const PlccTarget t = Spran();
  const std::string source =
      "OPEN PLCC 1\nCMD\"P1\"\nDISPLAY 10,8.3,P5\nDISPLAY 0 \"AB\"\nADDRESS #2\nCMD^A\nCLOSE\n";
  // Scanning starts at index 1 to skip the start label, and stops at the first "\tMOVE\tP:$" line,
  // which is the first line of SpranEnd.
  const Lines l = Block(t, source);
  Lines comments;
  std::vector<std::uint32_t> constants;
  std::size_t i = 1;
  for (; i < l.size() && l[i].rfind("\tMOVE\tP:$", 0) != 0; ++i) {
    if (l[i].rfind(";", 0) == 0) {
      comments.push_back(l[i]);
    } else {
      // substr(5) skips the five characters tab, 'D', 'C', tab and '$', so stoul reads only the
      // hex digits.
      ASSERT_EQ(l[i].rfind("\tDC\t$", 0), 0u) << l[i];
      constants.push_back(static_cast<std::uint32_t>(std::stoul(l[i].substr(5), nullptr, 16)));
    }
  }
  EXPECT_EQ(comments, (Lines{";***** Cmd SENDx N/A *****", ";***** Cmd DISPLAY VAR N/A *****",
                             ";***** Cmd DISPLAY STR N/A *****", ";***** Cmd ADDRESS N/A *****",
                             ";***** Cmd ^CHAR N/A *****"}));
  // The constants are the words the commands place, so the end of scan
  // after them lies where the code words have it.
  WriteText(in_, source);
  // Compiled again without ASMOUT (the input was rewritten without it), so the output holds memory
  // writes whose words can be matched against the listed constants.
  ASSERT_EQ(CompilePlccFile(t, in_.c_str(), out_.c_str(), nullptr).result, 0);
  const auto memory = testing::WrittenMemory(OutputLines(out_));
  ASSERT_FALSE(constants.empty());
  // Constant k must be the word at code_start + k: the DC lines come first in the block, so they
  // are the block's first code words.
  for (std::size_t k = 0; k < constants.size(); ++k) {
    const auto at = memory.find(t.code_start + static_cast<std::uint32_t>(k));
    ASSERT_NE(at, memory.end());
    EXPECT_EQ(at->second, constants[k]) << k;
  }
  // Index `i` stopped at the end of scan, so everything from there on must be exactly the SPRAN
  // end of PLCC 1.
  EXPECT_EQ(Lines(l.begin() + static_cast<long>(i), l.end()), SpranEnd(t, 1));
}

// 42 nested IFs still fit the label stack and compile with result 0; one more IF (43 levels) gives
// error 45.
TEST_F(PlccListingTest, NestingPastTheLabelStackGives45) {
  std::string nested;
  for (int i = 0; i < 42; ++i) nested += "IF (P1>1)\n";
  std::string closing;
  for (int i = 0; i < 42; ++i) closing += "ENDIF\n";
  Compile(Spran(), "OPEN PLCC 1\n" + nested + closing + "CLOSE\n", 0);
  Compile(Spran(), "OPEN PLCC 1\n" + nested + "IF (P1>1)\n" + closing + "ENDIF\nCLOSE\n", 45);
}

// Label lines and jumps (not calls) of a block's listing.
Lines Flow(const Lines& block) {
  // Start and end labels ("PLCCn...") are skipped, so only the IF labels and the jumps between
  // them remain.
  Lines flow;
  for (const std::string& line : block) {
    if (line.rfind("PLCC", 0) == 0) continue;
    // A line that starts with neither a tab nor ';' is a label line.
    if (line[0] != '\t' && line[0] != ';') flow.push_back(line);
    // Lines starting with "\tJ" are jumps, except JSR, which is a call; BRA is added as an
    // unconditional jump.
    const bool jump = line.rfind("\tJ", 0) == 0 && line.rfind("\tJSR", 0) != 0;
    if (jump || line.rfind("\tBRA", 0) == 0) flow.push_back(line);
  }
  return flow;
}

TEST_F(PlccListingTest, OrGroupsGetFalseLabelsOfTheirOwn) {
  const PlccTarget t = Spran();
  char next[32];
  // For PLCC 1 the next slot is slot_table + 4 (2 * 1 + 1 + 1), which both exit lines use.
  std::snprintf(next, sizeof next, "\tJEQ\t$%06lX", static_cast<unsigned long>(t.slot_table + 4));
  // Copied into a string before the buffer is reused for the JMP line.
  const std::string end_jump = std::string(next) + "\t\t; PLCC DISABLED RET";
  std::snprintf(next, sizeof next, "\tJMP\t$%06lX", static_cast<unsigned long>(t.slot_table + 4));
  const std::string last = next;
  // A OR B: A holds -> THEN; no false label between the sides.
  EXPECT_EQ(
      Flow(Block(t, "OPEN PLCC 1\nIF (P1>1 OR P2>1)\nP3=1\nENDIF\nCLOSE\n")),
      (Lines{"L1\t\t\t; IF1 Start", "\tJLT\tL1THEN\t\t; JMP TRUE", "\tJGE\tL1F1\t\t; JMP FALSE",
             "L1THEN\t\t; Conditional EXP TRUE path", "L1F1\t\t; ENDIF1", end_jump, last}));
  // A AND B OR C: the failed AND group tries C at a false label of its own.
  EXPECT_EQ(
      Flow(Block(t, "OPEN PLCC 1\nIF (P1>1 AND P2>1 OR P3>1)\nP3=1\nENDIF\nCLOSE\n")),
      (Lines{"L1\t\t\t; IF1 Start", "\tJGE\tL1F1\t\t; JMP FALSE", "\tJLT\tL1THEN\t\t; JMP TRUE",
             "L1F1\t\t; Logical OR FALSE path", "\tJGE\tL1F2\t\t; JMP FALSE",
             "L1THEN\t\t; Conditional EXP TRUE path", "L1F2\t\t; ENDIF1", end_jump, last}));
  // An OR line: the line before jumps on true, the OR line tries its own
  // condition and fails to the ENDIF.
  EXPECT_EQ(
      Flow(Block(t, "OPEN PLCC 1\nIF (P1>1)\nAND (P2>1)\nOR (P3>1)\nP3=1\nENDIF\nCLOSE\n")),
      (Lines{"L1\t\t\t; IF1 Start", "\tJGE\tL1F1\t\t; JMP FALSE", "\tJLT\tL1THEN\t\t; JMP TRUE",
             "L1F1\t\t; Logical OR FALSE path", "\tJGE\tL1F2\t\t; JMP FALSE",
             "L1THEN\t\t; Conditional EXP TRUE path", "L1F2\t\t; ENDIF1", end_jump, last}));
}

// The listing shows what the code words do where the card's own listing
// text would not: the R1/N1 save around I/M calls in OPEN SERVO, the M4
// restore after Q access and the older cards' P and Q forms.
TEST_F(PlccListingTest, ServoCallsAndRegisterRelativeOperands) {
  // The operands use signed offsets from R1 and R0. The listing shows them as hex with a sign, so
  // -3 becomes "-$03", +63 becomes "+$3F" and -64 becomes "-$40".
  const Lines l = Compile(Spran("1.938"),
                          "L3->X:(R1-3)\nL4->X:(R1+63)\nL5->Y:(R0-64)\nOPEN SERVO\n"
                          "L3=L4+L5\nM1=I100\nCLOSE\n");
  // Each I/M routine call is wrapped: R1 is pushed on the X stack and N1 stored at Y:(R7) before
  // the call, then both are restored in reverse order after it. The section ends with CLR A, a
  // jump to SERVORTN and END.
  const Lines body = {"SERVO_BUF\t\t; Start of OpenServo Program",
                      "\tMOVE\tX:(R1+$3F),A",
                      "\tMOVE\tY:(R0-$40),X1",
                      "\tADD\tX1,A\t\t; Lnn ADD",
                      "\tMOVE\tA1,X:(R1-$03)",
                      "\tMOVE\t#100,N4",
                      "\tMOVE\tR1,X:-(R7)",
                      "\tMOVE\tN1,Y:(R7)",
                      "\tJSR\t$00FF36\t\t; A=I/M100",
                      "\tMOVE\tY:(R7),N1",
                      "\tMOVE\tX:(R7)+,R1",
                      "\tMOVE\t#1,N4",
                      "\tMOVE\tR1,X:-(R7)",
                      "\tMOVE\tN1,Y:(R7)",
                      "\tJSR\t$00FF3C\t\t; I/M1 = A",
                      "\tMOVE\tY:(R7),N1",
                      "\tMOVE\tX:(R7)+,R1",
                      "\tCLR\tA",
                      "\tJMP\tSERVORTN",
                      "\tEND\t\t; End of Open Servo code"};
  // The body is the end of the listing, so only the last body.size() lines are compared; the check
  // makes that subtraction valid.
  ASSERT_GE(l.size(), body.size());
  EXPECT_EQ(Lines(l.end() - static_cast<long>(body.size()), l.end()), body);
}

// The server's build lists the same save around I/M calls; only the
// comments of the calls read differently.
TEST_F(PlccListingTest, ServerBuildKeepsTheSaveAroundIMCalls) {
  // A copy of the 1.938 target with only the server flag changed, so any difference comes from
  // that flag.
  PlccTarget server = Spran("1.938");
  server.server_build = true;
  const Lines l = Compile(server, "OPEN SERVO\nM1=I100\nM(2)=P1\nCLOSE\n");
  const Lines saved = {"\tMOVE\tR1,X:-(R7)", "\tMOVE\tN1,Y:(R7)"};
  const Lines restored = {"\tMOVE\tY:(R7),N1", "\tMOVE\tX:(R7)+,R1"};
  const Lines expected = Cat({{"SERVO_BUF\t\t; Start of OpenServo Program", "\tMOVE\t#100,N4"},
                              saved,
                              {"\tJSR\t$00FF36\t\t; A = I/M100"},
                              restored,
                              {"\tMOVE\t#1,N4"},
                              saved,
                              {"\tJSR\t$00FF3C\t\t; I/M1 = A"},
                              restored});
  // The listing before SERVO_BUF is the header, so the comparison starts at the first SERVO_BUF
  // line.
  const auto start = std::find(l.begin(), l.end(), expected[0]);
  // Makes sure enough lines follow `start` for the slice below.
  ASSERT_GE(static_cast<std::size_t>(l.end() - start), expected.size());
  EXPECT_EQ(Lines(start, start + static_cast<long>(expected.size())), expected);
  // The indexed M store.
  const auto store = std::find(l.begin(), l.end(), "\tJSR\t$00FF3C\t\t; M(Exp) = A ");
  ASSERT_NE(store, l.end());
  // Two lines before the indexed store must be the save and two lines after it the restore. The
  // earlier check makes store - 2 and store + 3 valid.
  EXPECT_EQ(Lines(store - 2, store + 3),
            Cat({saved, {"\tJSR\t$00FF3C\t\t; M(Exp) = A "}, restored}));
}

// Label names are unique in the whole file: IF/WHILE numbers go on from
// block to block, and an end of scan placed twice (RETURN, then CLOSE) gets
// a second name.
TEST_F(PlccListingTest, LabelsAreUniqueInTheFile) {
  // Compiled for an older card. Block would stop at the first WP line, so the whole listing is
  // used.
  const Lines all = Compile(Older(),
                            "OPEN PLCC 1\nIF (P1=1)\nP2=1\nENDIF\nRETURN\nCLOSE\n"
                            "OPEN PLCC 2\nWHILE (P1=1)\nP2=1\nENDWHILE\nCLOSE\n");
  Lines labels;
  for (const std::string& l : all) {
    // Only label lines are kept: instructions (tab), comments, memory writes, CLS lines and empty
    // lines are skipped.
    if (l.empty() || l[0] == '\t' || l[0] == ';' || l.rfind("WP:", 0) == 0 ||
        l.rfind("CLS ", 0) == 0) {
      continue;
    }
    // A label line without a tab gives npos from find, and substr then takes the whole line.
    labels.push_back(l.substr(0, l.find('\t')));
  }
  // PLCC1End_2 comes from CLOSE placing a second end of scan after RETURN. L2 continues the
  // numbering from PLCC 1's IF. PLCC2EndW appears only in PLCC 2, because PLCC 1 has no WHILE.
  EXPECT_EQ(labels, (Lines{"PLCC1Start", "L1", "L1THEN", "L1F1", "PLCC1End", "PLCC1End_2",
                           "PLCC2Start", "L2", "L2THEN", "PLCC2EndW", "L2F1", "PLCC2End"}));
}

// The older cards' Q( reads its base through R5 into R1: an instruction,
// not a constant.
TEST_F(PlccListingTest, OlderCardQFunctionListsItsInstruction) {
  // On an older card, Q( reads its base with a MOVEM through R5+N5 into R1. The loop below fails
  // if any line of the block is listed as a DC constant instead.
  const Lines l = Block(Older(), "OPEN PLCC 1\nP1=Q(P2)\nCLOSE\n");
  EXPECT_NE(std::find(l.begin(), l.end(), "\tMOVEM\tP:(R5+N5),R1"), l.end());
  for (const std::string& line : l) EXPECT_EQ(line.find("\tDC\t"), std::string::npos) << line;
}

// On an older card, Q5=1 in PLCC 3 reads the PLC's word at table_base + 3 into B1. It then calls
// the routine that finds the coordinate system's Q base, and stores through R5+N5 with M5 set for
// the access. M5 is restored from M4 afterwards.
TEST_F(PlccListingTest, QStoreOnAnOlderCardRestoresFromM4) {
  const PlccTarget t = Older();
  const Lines l = Block(t, "OPEN PLCC 3\nQ5=1\nCLOSE\n");
  char address[48];
  std::snprintf(address, sizeof address, "\tMOVE\tP:$%06lX,B1",
                static_cast<unsigned long>(t.table_base + 3));
  char routine[32];
  // 0x2000 + 16 * 36 = 0x2240, which lies above $1000, so the call is listed in its two-word form
  // "$002240".
  std::snprintf(routine, sizeof routine, "\tJSR\t$%06lX\t\t; Get C.S. Q", 0x2000ul + 16 * 36);
  const Lines expected = {"PLCC3Start",
                          "\tMOVE\t#>$400000,A",
                          "\tMOVE\t#$800,A0\t; A = 1.000000",
                          "\tCLR\tB",
                          address,
                          routine,
                          "\tMOVEM\tP:(R5+N5),R5",
                          "\tMOVE\t#5,N5\t\t; N5 = nn of Qnn",
                          "\tMOVEC\t#$0003FF,M5",
                          "\tNOP",
                          "\tMOVE\tA,L:(R5+N5)\t; Q5 = A",
                          "\tMOVE\tM4,M5\t\t; Restore M5"};
  // Only the start of the block is compared, so the end of scan may follow without being spelled
  // out.
  ASSERT_GE(l.size(), expected.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(expected.size())), expected);
}

// A routine below $1000 is called with the one-word short JSR (code word
// $0D0000 + address); the listing prints the short form "<$", a routine from
// $1000 on the plain "$" of the two-word form.
TEST_F(PlccListingTest, CallsBelow1000AreListedInTheShortForm) {
  // Each case sets the routine address at link_list[36], which the Q store calls. The three
  // addresses cover both sides of the $1000 limit: $F2A, the last short address $FFF, and $1000.
  struct Case {
    std::uint32_t routine36;
    const char* call;
    std::size_t words;  // of the call in the code
  };
  const Case kCases[] = {{0x000F2A, "\tJSR\t<$000F2A\t\t; Get C.S. Q", 1},
                         {0x000FFF, "\tJSR\t<$000FFF\t\t; Get C.S. Q", 1},
                         {0x001000, "\tJSR\t$001000\t\t; Get C.S. Q", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.call);
    PlccTarget t = Older();
    // Changes only a copy of the older target, so each case starts from the same card data.
    t.link_list[36] = c.routine36;
    const Lines l = Block(t, "OPEN PLCC 3\nQ5=1\nCLOSE\n");
    ASSERT_GE(l.size(), 6u);
    // l[5] is the routine call's position in the block, as in the expected lines of the previous
    // test.
    EXPECT_EQ(l[5], c.call);
    // The same call without the listing: one word or two.
    WriteText(in_, "OPEN PLCC 3\nQ5=1\nCLOSE\n");
    // `in_` was rewritten without ASMOUT, so this output holds memory writes whose code words can
    // be checked.
    const PlccCompileResult plain = CompilePlccFile(t, in_.c_str(), out_.c_str(), nullptr);
    ASSERT_EQ(plain.result, 0);
    const std::map<std::uint32_t, std::uint32_t> code = testing::WrittenMemory(OutputLines(out_));
    int short_calls = 0;
    int long_calls = 0;
    // A short call is the single word 0x0D0000 | address. For example, $F2A gives $0D0F2A. A long
    // call is $0BF080 followed, at the next address, by the routine address.
    for (const auto& [address, word] : code) {
      if (word == (0x0D0000 | c.routine36)) ++short_calls;
      const auto next = code.find(address + 1);
      if (word == 0x0BF080 && next != code.end() && next->second == c.routine36) ++long_calls;
    }
    // Exactly one call of the expected form, and none of the other form.
    EXPECT_EQ(short_calls, c.words == 1 ? 1 : 0);
    EXPECT_EQ(long_calls, c.words == 2 ? 1 : 0);
  }
}

// The lines of `all` from the first one equal to `from` up to the first
// one equal to `to` (both included); empty when either is missing.
Lines Between(const Lines& all, const std::string& from, const std::string& to) {
  // When `from` is missing, the result is empty.
  const auto first = std::find(all.begin(), all.end(), from);
  if (first == all.end()) return {};
  // The search for `to` starts at `first`, so an earlier `to` line is ignored; if `from == to`,
  // the result is that one line.
  const auto last = std::find(first, all.end(), to);
  if (last == all.end()) return {};
  // `last + 1` makes the `to` line part of the result.
  return Lines(first, last + 1);
}

// Both ~ and !~ share the operand code: the difference of P1 and P2 is taken with FSUB_XA, made
// absolute and normalized, and compared against the .5 constant loaded into X. Only the closing
// jump differs: JGE for ~ and JLT for !~, both to the false label.
TEST_F(PlccListingTest, ApproximateComparisons) {
  const Lines operands = {"L1\t\t\t; IF1 Start",
                          "\tMOVE\tX:$24,R4\t; X:P_BASE to R4",
                          "\tMOVE\t#1,N4",
                          "\tMOVE\tL:(R4+N4),A\t; A = P1",
                          "\tMOVE\tA,L:-(R7)\t; Push A on Stack",
                          "\tMOVE\t#2,N4",
                          "\tMOVE\tL:(R4+N4),A\t; A = P2",
                          "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                          "\tSUB\tB,A\tB0,R5",
                          "\tMOVE\tL:(R7)+,X\t; Pop X off Stack",
                          "\tJSR\t$00FF22\t\t; FSUB_XA",
                          "\tABS\tA\t\t; FABS",
                          "\tNORM\tR5,A",
                          "\tMOVE\t#$40,X1\t\t; .5 flt to X",
                          "\tMOVE\t#>$7FF,X0",
                          "\tJSR\t$00FF40\t\t; CMP X,A"};
  const struct {
    const char* comparison;
    const char* jump;
  } cases[] = {{"~", "\tJGE\tL1F1\t\t; JMP FALSE"}, {"!~", "\tJLT\tL1F1\t\t; JMP FALSE"}};
  for (const auto& c : cases) {
    const Lines l = Block(
        Spran(), std::string("OPEN PLCC 1\nIF (P1") + c.comparison + "P2)\nP3=1\nENDIF\nCLOSE\n");
    // Between runs from the IF label to the THEN label, so only the condition code is compared.
    EXPECT_EQ(Between(l, "L1\t\t\t; IF1 Start", "L1THEN\t\t; Conditional EXP TRUE path"),
              Cat({operands, {c.jump, "L1THEN\t\t; Conditional EXP TRUE path"}}))
        << c.comparison;
  }
}

// A minus sign after the comparison negates the operand as it is loaded,
// listed as calls (the words use EXTRACTU and NEG A / NORM R5,A).
TEST_F(PlccListingTest, NegatedRightSideOfAComparison) {
  // The negation is applied to P2 right after it is loaded: the value is unpacked, negated,
  // normalized and repacked, then unpacked again for the compare.
  const Lines l = Block(Spran(), "OPEN PLCC 1\nIF (P1>-P2)\nP3=1\nENDIF\nCLOSE\n");
  EXPECT_EQ(Between(l, "\tMOVE\tL:(R4+N4),A\t; A = P2", "\tJGE\tL1F1\t\t; JMP FALSE"),
            (Lines{"\tMOVE\tL:(R4+N4),A\t; A = P2", "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                   "\tSUB\tB,A\tB0,R5", "\tNEG\tA\t\t; Negate A", "\tNORM\tR5,A",
                   "\tJSR\t$00FF42\t\t; Pack A", "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                   "\tSUB\tB,A\tB0,R5", "\tMOVE\tL:(R7)+,X\t; Pop X off Stack",
                   "\tJSR\t$00FF40\t\t; CMP X,A", "\tJGE\tL1F1\t\t; JMP FALSE"}));
}

// Each case compiles L1=L2 op L3 and compares the code from loading L2 to storing L1. L2 goes into
// A, L3 into X1, and the operator's lines come between.
TEST_F(PlccListingTest, IntegerOperators) {
  const std::string defs = "L1->X:$10,24\nL2->X:$11,24\nL3->X:$12,24\nL4->X:$13,24\n";
  const Lines load = {"\tMOVE\tX:$11,A\t\t; A = L2", "\tMOVE\tX:$12,X1\t\t; X1 = L3"};
  const std::string store = "\tMOVE\tA1,X:$000010\t\t; L1 = A";
  // The shared multiply lines. A SPRAN card finishes with one ASL #23; an older card uses ASR A
  // and then MOVE A0,A to sign-extend.
  const Lines multiply = {"\tMOVE\tA1,Y1\t\t; Y1 = A1", "\tMPY\tX1,Y1,A\t\t; A = X1*Y1"};
  const struct {
    bool spran;
    const char* op;
    Lines text;
  } cases[] = {
      {true, "+", {"\tADD\tX1,A\t\t; Lnn ADD"}},
      {true, "-", {"\tSUB\tX1,A\t\t; Push Lnn SUB"}},
      {true, "*", Cat({multiply, {"\tASL\t#23,A,A\t\t; Fract to Int"}})},
      {false, "*",
       Cat({multiply, {"\tASR\tA\t\t; Fract to Int", "\tMOVE\tA0,A\t\t; Sign extend"}})},
      {true, "|", {"\tOR\tX1,A\t\t; A = X1 | A", "\tMOVE\tA1,A\t\t; Sign extend"}},
      {true, "^", {"\tEOR\tX1,A\t\t; A = X1 ^ A", "\tMOVE\tA1,A\t\t; Sign extend"}},
      {true, "&", {"\tAND\tX1,A\t\t; A = X1 & A", "\tMOVE\tA1,A\t\t; Sign extend"}},
      {true, "/", {"\tJSR\t$00FF5A\t\t; Push DIV Opr"}},
      {true, "%", {"\tJSR\t$00FF5C\t\t; Push Modulo Opr"}},
  };
  // Each case chooses the card by its `spran` flag.
  for (const auto& c : cases) {
    const Lines l =
        Block(c.spran ? Spran() : Older(), defs + "OPEN PLCC 1\nL1=L2" + c.op + "L3\nCLOSE\n");
    EXPECT_EQ(Between(l, load[0], store), Cat({load, c.text, {store}})) << c.op;
  }
  // The deferred operand: the stacked "-" is applied reversed.
  const Lines l = Block(Spran(), defs + "OPEN PLCC 1\nL1=L2-L3*L4\nCLOSE\n");
  // With L2-L3*L4 the product is computed first, so L2 waits on the stack. After the multiply, L2
  // is popped into X, and the subtraction is done as NEG A and then ADD X1,A, giving L2 minus the
  // product.
  EXPECT_EQ(Between(l, "\tMOVE\tX:$11,A\t\t; A = L2", store),
            Cat({{"\tMOVE\tX:$11,A\t\t; A = L2", "\tMOVE\tA,L:-(R7)\t; Push A on Stack",
                  "\tMOVE\tX:$12,A\t\t; A = L3", "\tMOVE\tX:$13,X1\t\t; X1 = L4"},
                 multiply,
                 {"\tASL\t#23,A,A\t\t; Fract to Int", "\tMOVE\tL:(R7)+,X\t; Pop X off Stack",
                  "\tMOVE\t#0,A0\t\t; Pop Lnn SUB", "\tNEG\tA", "\tADD\tX1,A", store}}));
}

// An operand read through A is applied from the stack; a P operand goes
// into X. Both are announced by the same comment line.
TEST_F(PlccListingTest, OperandsAppliedAtOnce) {
  const PlccTarget t = Spran();
  const Lines p2 = {"PLCC1Start", "\tMOVE\tX:$24,R4\t; X:P_BASE to R4", "\tMOVE\t#2,N4",
                    "\tMOVE\tL:(R4+N4),A\t; A = P2",
                    ";*** (oper == HIType) || NextOperatorLow ***"};
  const Lines store = {"\tMOVE\tX:$24,R4\t; X:P_BASE to R4", "\tMOVE\t#1,N4",
                       "\tMOVE\tA,L:(R4+N4)\t; P1 = A"};
  // Whole-block equality, end of scan included.
  EXPECT_EQ(Block(t, "OPEN PLCC 1\nP1=P2+I3\nCLOSE\n"),
            Cat({p2,
                 {"\tMOVE\tA,L:-(R7)\t; Push A on Stack", "\tMOVE\t#3,N4",
                  "\tJSR\t$00FF36\t\t; A=I/M3", "\tMOVE\tL:(R7)+,X\t; Stack to X",
                  "\tJSR\t$00FF20\t\t; Call Pop Operator", "\tJSR\t$00FF42\t\t; Pack A"},
                 store,
                 SpranEnd(t, 1)}));
  EXPECT_EQ(Block(t, "OPEN PLCC 1\nP1=P2+P3\nCLOSE\n"),
            Cat({p2,
                 {"\tMOVE\t#3,N4", "\tMOVE\tL:(R4+N4),X\t; X = P3",
                  "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A", "\tSUB\tB,A\tB0,R5",
                  "\tJSR\t$00FF20\t\t; Call Push Operator", "\tJSR\t$00FF42\t\t; Pack A"},
                 store,
                 SpranEnd(t, 1)}));
}

TEST_F(PlccListingTest, RingStationVariables) {
  // MI3 and MM4 are read through the short-form calls at $000008 and $000009 (below $1000, so
  // "<$"). MP2 is stored through the base #$400 in R4 with index 2.
  const Lines l = Compile(Spran("1.938"), "OPEN VARPLCC\nMP2=MI3+MM4\nCLOSE\n");
  EXPECT_EQ(Between(l, "\tMOVE\t#>3,B", "\tMOVE\tA1,X:(R4+N4)"),
            (Lines{"\tMOVE\t#>3,B", "\tJSR\t<$000008\t\t; MI_READ", "\tASL\t#24,A,A",
                   "\tMOVE\t#4,N4", "\tMOVE\tA1,X0", "\tJSR\t<$000009\t\t; MM_READ",
                   "\tASL\t#24,A,A", "\tTFR\tX0,A\tA1,X1", "\tADD\tX1,A\t\t; Lnn ADD",
                   "\tMOVE\t#$400,R4", "\tMOVE\t#2,N4", "\tMOVE\tA1,X:(R4+N4)"}));
}

// The indexed MI read names its routine with a single tab before the comment.
TEST_F(PlccListingTest, IndexedRingStationRead) {
  // The MI index is passed in B: the constant 3 is loaded into A and then moved to B before the
  // call.
  const Lines l = Compile(Spran(), "OPEN VARPLCC\nMP2=MI[3]\nCLOSE\n");
  EXPECT_EQ(Between(l, "\tMOVE\t#>3,A", "\tASL\t#24,A,A"),
            (Lines{"\tMOVE\t#>3,A", "\tMOVE\tA1,B",
                   "\tJSR\t<$000008\t; MI_READ // LIMITS B to 0 1999", "\tASL\t#24,A,A"}));
}

// Bit fields written inline (older cards, SPRAN cards before the extended
// firmware) and read through the multiplier: the masking and shifting lines.
TEST_F(PlccListingTest, InlineBitFieldLines) {
  // The fields: L2 is 8 bits at bit 8 and L3 is 4 bits at bit 0, both in X memory. L4 is 8 bits at
  // bit 16 in Y memory. L6 and L7 are signed fields.
  const std::string defs =
      "L1->X:$10,24\nL2->X:$20,8,8\nL3->X:$21,0,4\nL4->Y:$22,16,8\nL6->X:$23,4,8,S\n"
      "L7->X:$25,0,20,S\n";
  // A field write is a read-modify-write of the whole word. The status register is saved and
  // interrupts blocked first, then restored before the store.
  const Lines save = {"\tMOVE\t#>1,A", "\tMOVEC\tSR,Y0\t\t; Save STATUS REG",
                      "\tORI\t#3,MR\t\t; BLK INTR"};
  const Lines restore = {"\tADD\tB,A", "\tMOVEC\tY0,SR\t\t; Restore STATUS REG"};
  // A field that starts at bit 0 needs no multiply: the new value is masked by $F, and the old
  // word is ANDed with the inverted mask.
  const Lines low_field = {"\tMOVE\t#>$00000F,Y1", "\tAND\tY1,A\tY1,B", "\tNOT\tB"};
  const Lines low_old = {"\tMOVE\tX:$000021,Y1\t\t; L3 Old", "\tAND\tY1,B"};
  const std::string l1 = "\tMOVE\tA1,X:$000010\t\t; L1 = A";
  const struct {
    PlccTarget target;
    const char* statement;
    Lines lines;
  } cases[] = {
      {Older(), "L2=1",
       Cat({save,
            {"\tCLR\tA\tA1,X0\t\t; X0 = A", "\tMOVE\t#>$000080,Y1", "\tMPY\tX0,Y1,B\t#>$FF00,Y1",
             "\tADD\tY1,A\tB0,B", "\tAND\tY1,B", "\tNOT\tA\tX:$000020,Y1\t\t; Y1 = Old data",
             "\tAND\tY1,A"},
            restore,
            {"\tMOVE\tA1,X:$000020\t\t; L2 = A"}})},
      // A mask above bit 15 fits the short immediate; it is listed by its value.
      {Older(), "L4=1",
       Cat({save,
            {"\tCLR\tA\tA1,X0\t\t; X0 = A", "\tMOVE\t#>$008000,Y1", "\tMPY\tX0,Y1,B\t#<$FF,Y1",
             "\tADD\tY1,A\tB0,B", "\tAND\tY1,B", "\tNOT\tA\tY:$000022,Y1\t\t; Y1 = Old data",
             "\tAND\tY1,A"},
            restore,
            {"\tMOVE\tA1,Y:$000022\t\t; L4 = A"}})},
      {Older(), "L3=1",
       Cat({save, low_field, low_old, restore, {"\tMOVE\tA1,X:$000021\t\t; L3 = A"}})},
      {Spran("1.935"), "L3=1",
       Cat({save,
            low_field,
            {"\tBRA\t<*+1"},
            low_old,
            restore,
            {"\tMOVE\tA1,X:$000021\t\t; L3 = A"}})},
      {Older(),
       "L1=L2",
       {"\tMOVE\tX:$000020,X0\t\t; L2 Old", "\tMOVE\t#>$008000,Y1", "\tMPY\tX0,Y1,B\t#>$FF,Y1",
        "\tAND\tY1,B", "\tMOVE\tB1,A", l1}},
      {Older(),
       "L1=L6",
       {"\tMOVE\tX:$000023,X0\t\t; L6 Old", "\tMOVE\t#>$000800,Y1", "\tMPY\tX0,Y1,B\t#>$80,Y1",
        "\tMOVE\tB0,X0\t\t; Old Data right justify", "\tMPY\tX0,Y1,A\t\t; A = New Data", l1}},
      {Older(),
       "L1=L7",
       {"\tMOVE\tX:$000025,X0\t\t; L7 Old", "\tMOVE\t#>$000008,Y1", "\tMPY\tX0,Y1,B\t#<$8,Y1",
        "\tMOVE\tB0,X0\t\t; Old Data right justify", "\tMPY\tX0,Y1,A\t\t; A = New Data", l1}},
  };
  // Each case compiles one statement in PLCC 1; the comparison starts after the start label.
  for (const auto& c : cases) {
    const Lines l = Block(c.target, defs + "OPEN PLCC 1\n" + c.statement + "\nCLOSE\n");
    // ASSERT_GT rather than GE: the end of scan must follow the compared lines.
    ASSERT_GT(l.size(), c.lines.size()) << c.statement;
    EXPECT_EQ(Lines(l.begin() + 1, l.begin() + 1 + static_cast<long>(c.lines.size())), c.lines)
        << c.statement;
  }
}

// With the extended firmware a bit field goes through its routines, B
// holding the field's access code and B0 its address.
TEST_F(PlccListingTest, BitFieldsThroughTheFirmware) {
  // With the extended firmware, field access goes through routines: B holds the field's access
  // code and B0 its address. A field read as a right operand saves A in X0 around L_Read0, then
  // TFR puts the field into X1 and restores A.
  const Lines l = Block(Spran(),
                        "L1->X:$10,24\nL2->X:$20,8,8\nL8->X:$123,4,8,S\nOPEN PLCC 1\nL2=1\nL1=L8\n"
                        "L1=L1+L2\nCLOSE\n");
  const std::string l1 = "\tMOVE\tA1,X:$000010\t\t; L1 = A";
  const Lines expected = {"PLCC1Start",
                          "\tMOVE\t#>1,A",
                          "\tMOVE\t#<$B8,B",
                          "\tMOVE\t#$20,B0",
                          "\tJSR\t$00FF6C\t\t; L_Write0",
                          "\tMOVE\t#<$B5,B",
                          "\tMOVE\t#$123,B0",
                          "\tJSR\t$00FF6A\t\t; L_Read0",
                          l1,
                          "\tMOVE\tX:$10,A\t\t; A = L1",
                          "\tMOVE\t#<$B8,B",
                          "\tMOVE\t#$20,B0",
                          "\tMOVE\tA1,X0\t\t; Save A",
                          "\tJSR\t$00FF6A\t\t; L_Read0",
                          "\tTFR\tX0,A\tA1,X1\t\t; Put data into X1 & restore A",
                          "\tADD\tX1,A\t\t; Lnn ADD",
                          l1};
  // Only the start of the block is compared, so the end of scan need not be listed.
  ASSERT_GE(l.size(), expected.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(expected.size())), expected);
}

// F variables: the plain store, the conversions of a D-memory definition
// and the pop of its value when it is applied to the left operand.
TEST_F(PlccListingTest, FVariableStoresReadsAndConversions) {
  // F1 lives in L memory, so a store needs no conversion. F2 and F4 live in D memory: a store
  // converts with FTOL, and a read converts with LTOF.
  const Lines l = Block(Spran(),
                        "F1->L:$100\nF2->D:$102\nF4->D:$104[8]\nOPEN PLCC 1\nF1=P1\nF2=P6\n"
                        "P8=P1+F2\nF4[3]=P1\nCLOSE\n");
  // The F1 store directly follows the load of P1, with no conversion between.
  EXPECT_EQ(Between(l, "\tMOVE\tL:(R4+N4),A\t; A = P1", "\tMOVE\tA,L:$000100\t\t"),
            (Lines{"\tMOVE\tL:(R4+N4),A\t; A = P1", "\tMOVE\tA,L:$000100\t\t"}));
  EXPECT_EQ(Between(l, "\tMOVE\tL:(R4+N4),A\t; A = P6", "\tMOVE\tA,L:$000102\t\t"),
            (Lines{"\tMOVE\tL:(R4+N4),A\t; A = P6", "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                   "\tSUB\tB,A\tB0,R5", "\tJSR\t$00FF58\t\t; FTOL A ", "\tMOVE\tA,L:$000102\t\t"}));
  // F2 as a right operand: A is pushed, F2 is loaded and converted with LTOF, and the stack is
  // popped into X before the operator call.
  EXPECT_EQ(
      Between(l, ";*** (oper == HIType) || NextOperatorLow ***",
              "\tJSR\t$00FF20\t\t; Call Pop Operator"),
      (Lines{";*** (oper == HIType) || NextOperatorLow ***", "\tMOVE\tA,L:-(R7)\t; Push A on Stack",
             "\tMOVE\tL:$000102,A", "\tJSR\t$00FF62\t\t; LTOF A", "\tMOVE\t L:(R7)+,X",
             "\tJSR\t$00FF20\t\t; Call Pop Operator"}));
  // For F4[3], the value was stacked while the element address was formed. It is popped into A and
  // converted with FTOL before the store.
  EXPECT_EQ(
      Between(l, "\tMOVE\t#$000104,R4\t", "\tMOVE\tA,L:(R4+N4)"),
      (Lines{"\tMOVE\t#$000104,R4\t", "\tMOVE\tL:(R7)+,A", "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
             "\tSUB\tB,A\tB0,R5", "\tJSR\t$00FF58\t\t; FTOL A ", "\tMOVE\tA,L:(R4+N4)"}));
}

// L array elements: the table's address is loaded once while R4 holds it
// (every time after OPTIMIZE OFF).
TEST_F(PlccListingTest, ArrayElements) {
  // L5 has 16 elements, so each index is ANDed with $F (16 - 1) before going into N4.
  const std::string source =
      "L5->X:$100[16]\nL1->X:$10,24\nOPEN PLCC 1\nL1=L5[2]\nL1=L5[3]\nCLOSE\n";
  // Both reads of L5 share these index lines; only the base load at #$000100 differs between the
  // two listings.
  const Lines index_and_read = {"\tAND\t#$F,A\t", "\tMOVE\tA1,N4"};
  const std::string base = "\tMOVE\t#$000100,R4\t";
  const std::string read = "\tMOVE\tX:(R4+N4),A";
  const std::string store = "\tMOVE\tA1,X:$000010\t\t; L1 = A";
  // The second read leaves out the base load, because R4 still holds the table's address from the
  // first read.
  const Lines once = Cat({{"PLCC1Start", "\tMOVE\t#>2,A"},
                          index_and_read,
                          {base, read, store},
                          {"\tMOVE\t#>3,A"},
                          index_and_read,
                          {read, store}});
  Lines l = Block(Spran(), source);
  ASSERT_GE(l.size(), once.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(once.size())), once);
  const Lines every = Cat({{"PLCC1Start", "\tMOVE\t#>2,A"},
                           index_and_read,
                           {base, read, store},
                           {"\tMOVE\t#>3,A"},
                           index_and_read,
                           {base, read, store}});
  // OPTIMIZE OFF reloads R4 before every element access.
  l = Block(Spran(), "OPTIMIZE OFF\n" + source);
  ASSERT_GE(l.size(), every.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(every.size())), every);
}

// Q variables through the extended firmware's routines.
TEST_F(PlccListingTest, QThroughTheFirmwareRoutines) {
  // For PLCC 3, the PLC's word is read from 32 below code_start, plus 3, into B. The Q number goes
  // into N4 as six decimal digits, and QreadA and QwriteA do the access.
  const PlccTarget t = Spran();
  char word[48];
  std::snprintf(word, sizeof word, "\tMOVE\tP:$%06lX,B",
                static_cast<unsigned long>(t.code_start - 32 + 3));
  const Lines l = Block(t, "OPEN PLCC 3\nP1=Q5\nQ6=P1\nCLOSE\n");
  const Lines expected = {"PLCC3Start",
                          word,
                          "\tMOVE\t#000005,N4",
                          "\tJSR\t$00FF76\t\t; QreadA ",
                          "\tMOVE\tX:$24,R4\t; X:P_BASE to R4",
                          "\tMOVE\t#1,N4",
                          "\tMOVE\tA,L:(R4+N4)\t; P1 = A",
                          "\tMOVE\t#1,N4",
                          "\tMOVE\tL:(R4+N4),A\t; A = P1",
                          word,
                          "\tMOVE\t#000006,N4",
                          "\tJSR\t$00FF7A\t\t; QwriteA "};
  ASSERT_GE(l.size(), expected.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(expected.size())), expected);
}

// Q( and ATAN2( find the coordinate system's Q base through the PLC's
// addressing word; an indexed Q store uses the Q addressing lines.
TEST_F(PlccListingTest, QFunctionsAndIndexedQStores) {
  // Firmware 1.935 has no extended routines, so the Q base is found by calling $003240 with the
  // PLC's word, read from code_start - 32 + 3, in B1 or B.
  const PlccTarget t = Spran("1.935");
  char b1[48];
  std::snprintf(b1, sizeof b1, "\tMOVE\tP:$%06lX,B1",
                static_cast<unsigned long>(t.code_start - 32 + 3));
  char b[48];
  std::snprintf(b, sizeof b, "\tMOVE\tP:$%06lX,B",
                static_cast<unsigned long>(t.code_start - 32 + 3));
  const Lines l = Block(t, "OPEN PLCC 3\nP1=Q(2)\nP2=ATAN2(P1)\nQ(P3)=P4\nCLOSE\n");
  // R5 is saved in R4 before B is cleared; both Q( and ATAN2( start with these lines.
  const Lines base = {"\tCLR\tB\tR5,R4\t; Save R5", b1, "\tJSR\t$003240\t\t; plcq_base_addr"};
  EXPECT_EQ(Between(l, base[0], "\tJSR\t$003030\t\t; Q(Exp) to A Reg"),
            Cat({base,
                 {"\tMOVE\tY:(R5),R1", "\tJSR\t$003220\t\t; Unpack A",
                  "\tJSR\t$003030\t\t; Q(Exp) to A Reg"}}));
  EXPECT_EQ(Between(l, "\tMOVE\tL:(R4+N4),A\t; A = P1", "\tJSR\t$0030F0\t\t; Remaining Funcs(A)"),
            Cat({{"\tMOVE\tL:(R4+N4),A\t; A = P1"},
                 base,
                 {"\tMOVE\tY:(R5),R5", "\tMOVE\tL:(R5),X\t\t; Read Q0 to X",
                  "\tJSR\t$003220\t\t; Unpack A", "\tJSR\t$0030F0\t\t; Remaining Funcs(A)"}}));
  // An indexed Q store takes the index from A1 into N5, sets M5 for modulo 8191, pops the value
  // and stores it. M5 is then restored from M4.
  EXPECT_EQ(Between(l, "\tMOVE\tA1,N5", "\tMOVE\tM4,M5\t\t; Restore M5"),
            (Lines{"\tMOVE\tA1,N5", b, "\tJSR\t$003240\t\t; Get C.S. Q", "\tMOVE\tY:(R5),R5",
                   "\tMOVE\t#$1FFF,M5\t; M5 = modulo 8191", "\tMOVE\tL:(R7)+,A\t; Pop A off Stack",
                   "\tMOVE\tA,L:(R5+N5)\t; Q(Exp) = A", "\tMOVE\tM4,M5\t\t; Restore M5"}));
  // A deferred Q read restores M5 from M4 as well.
  const Lines deferred = Block(t, "OPEN PLCC 3\nP1=P2+Q5*P3\nCLOSE\n");
  // The deferred Q5 read uses the same M5 setting and must restore it from M4 too.
  EXPECT_EQ(Between(deferred, "\tMOVE\t#5,N5\t\t; N5 = nn of Qnn", "\tMOVE\tM4,M5\t\t; Restore M5"),
            (Lines{"\tMOVE\t#5,N5\t\t; N5 = nn of Qnn", "\tMOVE\t#$1FFF,M5\t; M5 = modulo 8191",
                   "\tMOVE\tL:(R5+N5),A\t; A = Q5", "\tMOVE\tM4,M5\t\t; Restore M5"}));
  // In OPEN SERVO the store goes through the Q0 base in R4.
  const Lines servo = Compile(Spran(), "OPEN SERVO\nQ(P3)=P4\nCLOSE\n");
  // In OPEN SERVO, the Q0 base is read from Y:$002000 into R4 instead of through a PLC's word.
  EXPECT_EQ(Between(servo, "\tMOVE\tA1,N4", "\tMOVE\tA,L:(R4+N4)\t; Q(Exp) = A"),
            (Lines{"\tMOVE\tA1,N4", "\tMOVE\tY:$002000,R4\t\t; Q0 Base Adr",
                   "\tMOVE\tL:(R7)+,A\t; Pop A off Stack", "\tMOVE\tA,L:(R4+N4)\t; Q(Exp) = A"}));
}

// L1[2]|=5: the index 2 is pushed and 5 computed. TFR brings the index back into A while B takes
// the 5, which is pushed. The element is then read, ORed with the popped 5 and sign-extended. TFR
// again puts the result in B and the index in A, the result is pushed, the index lines are
// repeated, and the result is popped and stored.
TEST_F(PlccListingTest, CompoundAssignmentToAnArrayElement) {
  const Lines l = Block(Spran(), "L1->X:$100[16]\nOPEN PLCC 1\nL1[2]|=5\nCLOSE\n");
  const Lines index = {"\tAND\t#$F,A\t", "\tMOVE\tA1,N4"};
  const Lines expected =
      Cat({{"PLCC1Start", "\tMOVE\t#>2,A", "\tMOVE\tA,L:-(R7)\t; Push A on Stack", "\tMOVE\t#>5,A",
            "\tTFR\tA,B\tL:(R7),A", "\tMOVE\tB,L:-(R7)"},
           index,
           {"\tMOVE\t#$000100,R4\t", "\tMOVE\tX:(R4+N4),A", "\tMOVE\tL:(R7)+,X\t\t; X = ExpRight",
            "\tOR\tX1,A\t\t; A = X1 | A", "\tMOVE\tA1,A\t\t; Sign extend", "\tTFR\tA,B\tL:(R7)+,A",
            "\tMOVE\tB,L:-(R7)"},
           index,
           {"\tMOVE\tL:(R7)+,A\t; Data on Stack", "\tMOVE\tA1,X:(R4+N4)"}});
  ASSERT_GE(l.size(), expected.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(expected.size())), expected);
}

// The same swap pattern for M(P1)|=3. The index P1 is read as a float, so before the store it is
// converted with FTOL and masked with AND #8191, the range of M indices.
TEST_F(PlccListingTest, CompoundAssignmentToAnMVariable) {
  const Lines l = Block(Spran(), "OPEN PLCC 1\nM(P1)|=3\nCLOSE\n");
  const Lines expected = {"PLCC1Start",
                          "\tMOVE\tX:$24,R4\t; X:P_BASE to R4",
                          "\tMOVE\t#1,N4",
                          "\tMOVE\tL:(R4+N4),A\t; A = P1",
                          "\tMOVE\tA,L:-(R7)\t; Push A on Stack",
                          "\tMOVE\t#>$600000,A",
                          "\tMOVE\t#$801,A0\t; A = 3.000000",
                          "\tTFR\tA,B\tL:(R7),A",
                          "\tMOVE\tB,L:-(R7)",
                          "\tEXTRACTU\t#$00C000,A,B\t\t; UnPack A",
                          "\tSUB\tB,A\tB0,R5",
                          "\tJSR\t$00FF02\t\t; A = M(ExpLeft)",
                          "\tMOVE\tL:(R7)+,X\t\t; X = ExpRight",
                          "\tJSR\t$00FF28\t\t; Call Pop Operator",
                          "\tJSR\t$00FF42\t\t; Pack A",
                          "\tTFR\tA,B\tL:(R7)+,A\t\t; RghtExp->B, LeftExp->A",
                          "\tMOVE\tB,L:-(R7)\t\t; B->Stack",
                          "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                          "\tSUB\tB,A\tB0,R5",
                          "\tJSR\t$00FF58\t\t; FTOL(Exp)",
                          "\tMOVE\tA0,A",
                          "\tAND\t#8191,A\t\t; Force (Exp = 0-8191)",
                          "\tMOVE\tA1,N4",
                          "\tMOVE\tL:(R7)+,A\t; Pop A off Stack",
                          "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                          "\tSUB\tB,A\tB0,R5",
                          "\tJSR\t$00FF3C\t\t; M(Exp) = A"};
  ASSERT_GE(l.size(), expected.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(expected.size())), expected);
}

// Each conversion function is marked by a comment line. FTOI converts with FTOL and then shifts
// left by 24 to make a 24-bit integer; ITOF shifts right by 24 first, then calls LTOF and packs
// the result.
TEST_F(PlccListingTest, ConversionMarkersAndCalls) {
  const Lines l = Block(Spran(), "L1->X:$10,24\nOPEN PLCC 1\nL1=FTOI(P1)\nP1=ITOF(L1)\nCLOSE\n");
  const Lines expected = {"PLCC1Start",
                          "; **** Now inside a FTOI(",
                          "\tMOVE\tX:$24,R4\t; X:P_BASE to R4",
                          "\tMOVE\t#1,N4",
                          "\tMOVE\tL:(R4+N4),A\t; A = P1",
                          "\tEXTRACTU\t#$00C000,A,B\t\t; Unpack A",
                          "\tSUB\tB,A\tB0,R5",
                          "\tJSR\t$00FF58\t\t; FTOL",
                          "\tASL\t#24,A,A\t\t; Make 24 bit INT",
                          "\tMOVE\tA1,X:$000010\t\t; L1 = A",
                          "; **** Now inside a ITOF(",
                          "\tMOVE\tX:$10,A\t\t; A = L1",
                          "\tASR\t#24,A,A\t\t; Make 24 bit INT to 48 bit",
                          "\tJSR\t$00FF62\t\t; LTOF",
                          "\tJSR\t$00FF42\t\t; Pack A",
                          "\tMOVE\tX:$24,R4\t; X:P_BASE to R4",
                          "\tMOVE\t#1,N4",
                          "\tMOVE\tA,L:(R4+N4)\t; P1 = A"};
  ASSERT_GE(l.size(), expected.size());
  EXPECT_EQ(Lines(l.begin(), l.begin() + static_cast<long>(expected.size())), expected);
}

// LOCK, UNLOCK, ENABLE PLC and SETPHASE each load their operands and call a firmware routine. The
// odd spacing in "#     2" and "# 2" is part of the expected text. For SETPHASE 1,2, motors 1 and
// 2 set bits 0 and 1, so A0 holds $000003.
TEST_F(PlccListingTest, LockUnlockEnableAndSetphase) {
  const PlccTarget t = Spran();
  const Lines l =
      Block(t, "OPEN PLCC 1\nLOCK 2,P300\nUNLOCK 2\nENABLE PLC 1,3\nSETPHASE 1,2\nCLOSE\n");
  // Whole-block equality, end of scan included.
  EXPECT_EQ(l, Cat({{"PLCC1Start", "\tMOVE\t#     2,N5", "\tMOVE\t#001200,B1",
                     "\tJSR\t$00FF6E\t\t; lock A", "\tMOVE\tX:$24,R4", "\tJSR\t$00FF42\t\t; pack A",
                     "\tMOVE\tA,L:(R4+N4)", "\tMOVE\t# 2,A1", "\tJSR\t$00FF70\t\t; unlock A",
                     "\tMOVE\t#>$000000,A", "\tMOVE\t#>$0A0000,A0", "\tJSR\t$00FF46\t\t; ena plc A",
                     "\tCLR\tA", "\tMOVE\t#$000003,A0", "\tJSR\t$00FF72\t\t; SETPHASE A"},
                    SpranEnd(t, 1)}));
  // Motors 25 to 32 load the mask's top byte, zero-padded like every other
  // hexadecimal operand.
  EXPECT_EQ(Block(t, "OPEN PLCC 1\nSETPHASE 25,32\nCLOSE\n"),
            Cat({{"PLCC1Start", "\tMOVE\t#>$000081,A", "\tMOVE\t#$000000,A0",
                  "\tJSR\t$00FF72\t\t; SETPHASE A"},
                 SpranEnd(t, 1)}));
}

// The COPYREG routine is the end of the listing, so the golden file is compared against the last
// lines.
TEST_F(PlccListingTest, CopyRegListsItsRoutine) {
  const Lines l = Compile(Spran(), "OPEN SERVO\nCOPYREG P5\nCLOSE\n");
  const Lines golden = testing::GoldenLines("listing_copyreg.txt");
  ASSERT_GE(l.size(), golden.size());
  EXPECT_EQ(Lines(l.end() - static_cast<long>(golden.size()), l.end()), golden);
}

// Older cards: P variables at $1000 + n, as their code words have them.
TEST_F(PlccListingTest, OlderCardPVariables) {
  // On an older card, P1 is read at L:$001001 and P2 written at L:$001002, with no base register.
  const Lines l = Block(Older(), "OPEN PLCC 1\nP2=P1\nCLOSE\n");
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(Lines(l.begin(), l.begin() + 3), (Lines{"PLCC1Start", "\tMOVE\tL:$001001,A\t; A = P1",
                                                    "\tMOVE\tA,L:$001002\t; P2 = A"}));
}

// Writes to /dev/full fail with no space left, so writing the listing fails and the compiler
// returns 41.
TEST_F(PlccListingTest, UnwritableListingGives41) {
  WriteText(in_, "ASMOUT\nOPEN PLCC 1\nP1=1\nCLOSE\n");
  const PlccCompileResult r = CompilePlccFile(Spran(), in_.c_str(), "/dev/full", nullptr);
  EXPECT_EQ(r.result, 41);
}

}  // namespace
}  // namespace plcc_listing_test
}  // namespace zimo::corvan::plcc
