// What macro programs read and write besides their variables: the M-code
// alias table, DPRNT lines and the probe report, the format-text table and
// the card PLC's data requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>
#include <string>

#include "nc/language/alias_table.h"
#include "nc/language/dprnt.h"
#include "nc/language/plc_requests.h"
#include "nc_fakes.h"
#include "temp_home.h"

namespace zimo::nc {
namespace nc_macro_io_test {
namespace {

using namespace std::string_literals;

// Flat copy of one alias entry, so gtest can compare whole tables with EXPECT_EQ and print any
// entry that differs.
struct Entry {
  uint32_t m;
  uint32_t sub;
  uint32_t kind;
  uint32_t program;
  std::string file;
};

// Copies entries in table order and stops at the first kUnused kind, so slots after the last
// parsed alias are never listed.
std::vector<Entry> Entries(const NcAliasTable& t) {
  std::vector<Entry> out;
  for (const NcMCodeAlias& a : t.entry) {
    if (a.kind == NcMCodeAlias::kUnused) break;
    out.push_back({a.m_number, a.sub_number, a.kind, a.program, a.file_name});
  }
  return out;
}

bool operator==(const Entry& a, const Entry& b) {
  return a.m == b.m && a.sub == b.sub && a.kind == b.kind && a.program == b.program &&
         a.file == b.file;
}
std::ostream& operator<<(std::ostream& o, const Entry& e) {
  return o << "(" << e.m << "," << e.sub << "," << e.kind << "," << e.program << "," << e.file
           << ")";
}

TEST(NcAliasTable, ReadsTheLinesOfTheForm) {
  NcAliasTable t;
  // Each alias line ends at a NUL and the section ends at an empty one; the trailing "s" keeps the
  // embedded NULs in the std::string.
  ParseAliasSection(t, "M100=9100\0 m101.5=TOOLCHG.NC\t\0M7=ABC\0M1234=5\0M12.=5\0"
                       "M12 = 5\0M20=123456\0M12.05=77\0M3.99=1\0X1=2\0M=4\0\0"s);
  // The two fraction digits become the sub number: ".5" gives 50, ".05" gives 5 and ".99" gives
  // 99. An all-digit value gives kind 1 with a program number, and any other value gives kind 2
  // with a file name. "M1234", "M12.", "M12 = 5", "X1" and "M=4" add nothing.
  const std::vector<Entry> expected = {{100, 0, 1, 9100, ""},     {101, 50, 2, 0, "TOOLCHG.NC"},
                                       {7, 0, 2, 0, "ABC"},        {20, 0, 2, 0, "123456"},
                                       {12, 5, 1, 77, ""},         {3, 99, 1, 1, ""}};
  EXPECT_EQ(Entries(t), expected);
  // FindAlias returns the entry's index in the table, 1 here, or -1 when no entry matches both the
  // number and the sub number.
  EXPECT_EQ(FindAlias(t, 101, 50), 1);
  EXPECT_EQ(FindAlias(t, 101, 0), -1);
  // After parsing, no alias is left pending.
  EXPECT_EQ(t.pending, -1);
}

// Twelve lines are offered. The first ten are kept and M11 and M12 are dropped.
TEST(NcAliasTable, KeepsTenEntriesAndCutsLongFileNames) {
  std::string section;
  for (int i = 1; i <= 12; ++i) section += "M" + std::to_string(i) + "=" + std::to_string(i) + '\0';
  NcAliasTable t;
  ParseAliasSection(t, section);
  const auto entries = Entries(t);
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries.back().m, 10u);
  EXPECT_EQ(FindAlias(t, 11, 0), -1);

  const std::string name(300, 'N');
  // Parsing again replaces the whole table. Entry 0 takes the new line and entry 1 becomes
  // kUnused.
  ParseAliasSection(t, "M5=" + name);
  EXPECT_EQ(std::string(t.entry[0].file_name), name.substr(0, 127));
  EXPECT_EQ(t.entry[1].kind, NcMCodeAlias::kUnused);
}

TEST(NcAliasTable, ReadsItsSectionFromTheFile) {
  zimo::testing::TempHome home;
  const std::string path = (home.path() / "NcMCodeAlias.dat").string();
  // Only lines under [M_CODE_G65_ALIAS] are taken. The M1 line of [OTHER] stays out.
  std::ofstream(path) << "[OTHER]\nM1=2\n[M_CODE_G65_ALIAS]\nM100=9100\nm101.5=TOOLCHG.NC\n";
  NcAliasTable t;
  ReadAliasFile(t, path);
  const std::vector<Entry> expected = {{100, 0, 1, 9100, ""}, {101, 50, 2, 0, "TOOLCHG.NC"}};
  EXPECT_EQ(Entries(t), expected);
  // A missing file clears the aliases read before, and no error is raised.
  ReadAliasFile(t, path + ".none");
  EXPECT_TRUE(Entries(t).empty());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Positions #5021.. of two axes and the locals; #0 is never assignable.
class PositionVariables : public NcMacroEnvironment {
 public:
  // A variable missing from the map reads as vacant, and the read never fails.
  bool ReadVariable(unsigned, int n, double* v) override {
    *v = values.count(n) != 0 ? values[n] : kVacant;
    return true;
  }
  // Only #1..#99, #5021 and #5022 are assignable. DPRNT copies any other reference as plain text.
  bool CanAssign(unsigned, int n) override { return (n >= 1 && n <= 99) || n == 5021 || n == 5022; }
  bool WriteVariable(unsigned, int, double) override { return false; }
  int AxisFormatDigits(unsigned, int) override { return 3; }
  std::map<int, double> values;
};

class NcReport : public ::testing::Test {
 protected:
  std::string Dprnt(const char* line) {
    // The report is removed first because DPRNT appends, and each check should see only its own
    // line.
    std::remove(report_.c_str());
    NcLineCursor c;
    c.Reset(line);
    c.card = &card_;
    c.env = &vars_;
    EXPECT_TRUE(DprntStatement(c, report_)) << line;
    // The statement must use up the whole line, including any words after the closing bracket.
    EXPECT_EQ(*c.pos, '\0');
    return ReadAll(report_);
  }
  zimo::testing::TempHome home_;
  std::string report_ = (home_.path() / "NcProbeReport.txt").string();
  testing::FakeCardSide card_;
  PositionVariables vars_;
};

TEST_F(NcReport, DprntPrintsItsVariablesAndCopiesTheRest) {
  vars_.values = {{5021, 12.3456}, {5022, -1.0}, {1, 2.5}};
  EXPECT_EQ(Dprnt("DPRNT[X#5021[53] Y#5022[53]]"), "X12.346 Y-1.000\n");
  // #0 can't be assigned, so its reference and format are written literally.
  EXPECT_EQ(Dprnt("DPRNT [A#0[42]] X1"), "A#0[42]\n");
  // A vacant #2 prints as 0 in its field. #1[2] and #123456[20] stay as written.
  EXPECT_EQ(Dprnt("DPRNT[P#1[61]|#2[20]|#1[2]|#123456[20]]"),
            "P2.5   |0 |#1[2]|#123456[20]\n");
  EXPECT_EQ(Dprnt("DPRNT[[NEST] #1[43]]"), "[NEST] 2.500\n");
  const std::string line = "DPRNT[" + std::string(300, 'x') + "]";
  // A 300-character body is cut to 256 characters before the newline.
  EXPECT_EQ(Dprnt(line.c_str()), std::string(256, 'x') + "\n");
  // Lines are appended.
  NcLineCursor c;
  // No card is set on this cursor and the report is not removed, so the new line lands after the
  // one already there.
  c.Reset("DPRNT[B]");
  c.env = &vars_;
  ASSERT_TRUE(DprntStatement(c, report_));
  EXPECT_EQ(ReadAll(report_), std::string(256, 'x') + "\nB\n");
}

TEST(NcPrintFormat, TakesOnlyFloatingConversions) {
  // Eight values are offered. A ninth floating conversion has no value and is copied as written.
  const double v[8] = {1.5, -2.25, 1234.5, 0.000125, 7, 8, 9, 10};
  const struct {
    const char* format;
    const char* text;
  } cases[] = {
      {"X%lf Y%.2f\n", "X1.500000 Y-2.25\n"},
      {"%-8.3f|%+e|%G", "1.500   |-2.250000e+00|1234.5"},
      {"%s %n %d %x %c %p", "%s %n %d %x %c %p"},
      {"100%% %5.1F", "100%   1.5"},
      {"%08.2f %#g", "00001.50 -2.25000"},
      {"%*f %.*f", "%*f %.*f"},
      {"%300f", "%300f"},
      {"%f%f%f%f%f%f%f%f%f", "1.500000-2.2500001234.5000000.0001257.0000008.0000009.00000010.000000%f"},
      {"%", "%"},
      {"%l", "%l"},
  };
  // Only floating conversions with flags, width, precision and an l modifier take values. %s, %n,
  // %d, %x, %c, %p, star widths, a 300 width and a lone % or %l are copied unchanged, and %% gives
  // %.
  for (const auto& c : cases) EXPECT_EQ(FormatPrintText(c.format, v, 8), c.text) << c.format;
}

TEST(NcFormatTexts, ReadsTheTableOrSaysTheFileIsMissing) {
  zimo::testing::TempHome home;
  const std::string folder = home.path().string();
  NcFormatTexts texts;
  LoadFormatTexts(texts, folder);
  // With no dprnt.enu in the folder, every one of indexes 0 to 39 holds this message. Index 40 is
  // past the table.
  const std::string missing = "File " + folder + "/dprnt.enu not found.\n";
  EXPECT_EQ(texts.entry[0], missing);
  EXPECT_EQ(texts.entry[39], missing);
  EXPECT_EQ(FormatTextOf(texts, 40), "Invalid DPRNT text index\n");

  // The third line is 100 characters long and is split over two entries.
  std::ofstream(folder + "/dprnt.enu") << "A=%lf\n%s %n %d\n" << std::string(100, 'L') << "\n";
  LoadFormatTexts(texts, folder);
  EXPECT_EQ(texts.entry[0], "A=%lf\n");
  EXPECT_EQ(texts.entry[1], "%s %n %d\n");
  // A long line is cut after 79 characters, and the rest goes into the next entry.
  EXPECT_EQ(texts.entry[2], std::string(79, 'L'));
  EXPECT_EQ(texts.entry[3], std::string(21, 'L') + "\n");
  // Entries past the file's last line hold this text.
  EXPECT_EQ(texts.entry[4], "Undefined DPRNT string\n");
  const double v[8] = {};
  EXPECT_EQ(FormatPrintText(texts.entry[1], v, 8), "%s %n %d\n");
}

// Tool and offset tables in memory.
class FakePort : public NcPlcDataPort {
 public:
  unsigned SelectedCs() override { return 0; }
  double ToolValue(unsigned, NcPlcToolField f, unsigned t, char letter) override {
    // operator[] makes a missing key read as 0, so a read of an empty slot still gets an answer.
    return tools[{static_cast<int>(f), t, letter}];
  }
  void SetToolValue(unsigned, NcPlcToolField f, unsigned t, char letter, double v) override {
    tools[{static_cast<int>(f), t, letter}] = v;
  }
  double WorkOffset(unsigned, int table, char letter) override { return offsets[{table, letter}]; }
  void SetWorkOffset(unsigned, int table, char letter, double v) override {
    offsets[{table, letter}] = v;
  }
  unsigned ActiveToolOffset(unsigned) override { return active_tool; }
  unsigned ActiveCutterOffset(unsigned) override { return active_cutter; }
  int ActiveWorkTable(unsigned) override { return active_table; }
  // Counts each call and returns -12.5, so a test can tell whether the answer came from the
  // reapply.
  double ReapplyTool(unsigned) override {
    ++reapplied;
    return -12.5;
  }
  void ResendOffsets(unsigned) override { ++resent; }

  std::map<std::tuple<int, unsigned, char>, double> tools;
  std::map<std::pair<int, char>, double> offsets;
  unsigned active_tool = 0, active_cutter = 0;
  int active_table = 0;
  int reapplied = 0, resent = 0;
};

class NcPlcRequests : public ::testing::Test {
 protected:
  NcPlcRequests() {
    mailbox_.texts = &texts_;
    mailbox_.report_path = (home_.path() / "report.txt").string();
    // Every text starts as the undefined string, and only index 3 holds a format.
    for (auto& e : texts_.entry) e = "Undefined DPRNT string\n";
    texts_.entry[3] = "P %.1f %.1f %.1f\n";
  }
  // The value dword carries the float's bit pattern, not a converted integer.
  static uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  }
  // Posts a request as the PLC does and lets the host serve it.
  void Request(bool write, unsigned command, unsigned index, float value = 0.0f) {
    // Bit 0 marks the request as posted, and bit 1 makes it a write.
    card_.dpr[kDprPlcRequest] = 1u | (write ? 2u : 0u);
    // The index sits in the low 16 bits and the command number above them.
    card_.dpr[kDprPlcIndex] = index | (command << 16);
    // A read starts with all bits set, so a read the host leaves unanswered can be seen in the
    // value dword.
    card_.dpr[kDprPlcValue] = write ? Bits(value) : 0xFFFFFFFFu;
    HandlePlcRequest(card_, port_, mailbox_);
    // Serving a request clears bit 0, whether or not it was answered.
    EXPECT_EQ(card_.Dword(kDprPlcRequest) & 1u, 0u);
  }
  float Answer() {
    float f;
    const uint32_t w = card_.Dword(kDprPlcValue);
    std::memcpy(&f, &w, 4);
    return f;
  }
  zimo::testing::TempHome home_;
  testing::FakeCardSide card_;
  FakePort port_;
  NcFormatTexts texts_;
  NcPlcMailbox mailbox_;
};

TEST_F(NcPlcRequests, ReadsAnswerToolValuesAndWorkOffsets) {
  // Values here are exact in float, so a float answer compares equal to the double stored.
  port_.offsets = {{{0, 'Z'}, -3.5f}, {{1, 'X'}, 11.0f}, {{-1, 'Y'}, 2.0f}, {{5, 'C'}, 90.0f},
                   {{6 + 47, 'B'}, 4.0f}};
  port_.tools = {{{0, 7, 'Z'}, 100.25}, {{6, 7, 'V'}, 0.5}, {{4, 2, 'Z'}, 55.0}};
  const struct {
    unsigned command, index;
    float answer;
  } cases[] = {{8, 23, -3.5f}, {8, 41, 11.0f}, {8, 2, 2.0f}, {6, 99, 2.0f}, {9, 26, 90.0f},
               {10, 47 * 20 + 5, 4.0f}, {1, 7, 100.25f}, {1, 0, 0.0f}, {57, 7, 0.5f},
               {11, 2, 55.0f}};
  for (const auto& c : cases) {
    Request(false, c.command, c.index);
    EXPECT_EQ(Answer(), c.answer) << c.command << " " << c.index;
  }
  // Entries that name nothing give no answer.
  for (const auto& c : {std::pair{8u, 140u}, {8u, 27u}, {9u, 40u}, {12u, 1u}}) {
    Request(false, c.first, c.second);
    EXPECT_EQ(card_.Dword(kDprPlcValue), 0xFFFFFFFFu) << c.first << " " << c.second;
  }
  // Reads never set host flags.
  EXPECT_EQ(mailbox_.host_flags, 0u);
}

TEST_F(NcPlcRequests, WritesChangeTheTablesAndSetTheHostFlags) {
  // Index 1 of command 5 is refused: no offset changes and no flag is set.
  Request(true, 5, 1, 9.0f);
  EXPECT_TRUE(port_.offsets.empty());
  EXPECT_EQ(mailbox_.host_flags, 0u);
  Request(true, 5, 0, 9.0f);
  EXPECT_EQ(port_.offsets[std::pair(-1, 'X')], 9.0);
  // TakeHostFlags returns the set flags among those asked for and clears them.
  EXPECT_EQ(TakeHostFlags(mailbox_, kHostFlagOffsets), kHostFlagOffsets);
  EXPECT_EQ(mailbox_.host_flags, 0u);
  // Table -1 is not the active table (0), so the offsets are not sent again.
  EXPECT_EQ(port_.resent, 0);

  port_.active_table = 1;
  Request(true, 8, 42, 1.5f);  // G55 Y, the active table
  EXPECT_EQ(port_.offsets[std::pair(1, 'Y')], 1.5);
  // A write to the active table makes the host resend the offsets at once.
  EXPECT_EQ(port_.resent, 1);

  Request(true, 49, 3, 9.0f);
  Request(true, 49, 0, 2.0f);
  // 9 at index 3 and 2 at index 0 are both refused.
  EXPECT_TRUE(port_.tools.empty());
  Request(true, 49, 3, 4.7f);
  // 4.7 is stored as 4, with the fraction dropped.
  EXPECT_EQ((port_.tools[{7, 3, 'Z'}]), 4.0);

  port_.active_tool = 3;
  Request(true, 2, 3, 0.75f);
  EXPECT_EQ((port_.tools[{1, 3, 'Z'}]), 0.75);
  EXPECT_EQ(port_.reapplied, 1);
  // A write to the active tool's entry reapplies the tool, and ReapplyTool's result becomes the
  // answer.
  EXPECT_EQ(Answer(), -12.5f);
  EXPECT_EQ(port_.resent, 2);
  port_.active_cutter = 4;
  Request(true, 3, 4, 0.2f);
  // Here the cutter write reapplies the tool but still answers 0, not the reapply's value.
  EXPECT_EQ(Answer(), 0.0f);
  EXPECT_EQ(port_.reapplied, 2);
  Request(true, 44, 5, 1.0f);  // not the active tool
  EXPECT_EQ((port_.tools[{5, 5, 'Y'}]), 1.0);
  EXPECT_EQ(port_.reapplied, 2);
  EXPECT_EQ(TakeHostFlags(mailbox_, ~0u), kHostFlagTools | kHostFlagOffsets);
}

TEST_F(NcPlcRequests, APrintWaitsForItsValues) {
  // A value posted with no print open is dropped.
  Request(true, 32, 0, 5.0f);  // no print in progress
  // Command 16 opens a print of text 3, and its value, 3, is the number of values the print needs.
  Request(true, 16, 3, 3.0f);
  Request(true, 32, 0, 1.0f);
  Request(true, 32, 0, 2.0f);
  EXPECT_EQ(ReadAll(mailbox_.report_path), "");
  // The third value completes the count, and the line goes into the report through text 3.
  Request(true, 32, 0, 3.0f);
  EXPECT_EQ(ReadAll(mailbox_.report_path), "P 1.0 2.0 3.0\n");
  Request(true, 32, 0, 4.0f);  // the print has ended
  // An index past the table writes the invalid-index line at once, since a count of 0 needs no
  // values.
  Request(true, 16, 40, 0.0f);
  EXPECT_EQ(ReadAll(mailbox_.report_path), "P 1.0 2.0 3.0\nInvalid DPRNT text index\n");
}

TEST_F(NcPlcRequests, APrintOfMoreThanEightValuesKeepsTheFirstEight) {
  texts_.entry[0] = "%.0f %.0f %.0f %.0f %.0f %.0f %.0f %.0f\n";
  // Nothing past the eighth value is stored; the count still ends the print.
  mailbox_.print.text_index = 0;
  Request(true, 16, 0, 10.0f);
  // Values 9 and 10 are counted but not kept. The tenth closes the print and resets its slot
  // counter.
  for (int i = 1; i <= 10; ++i) Request(true, 32, 0, static_cast<float>(i));
  EXPECT_EQ(ReadAll(mailbox_.report_path), "1 2 3 4 5 6 7 8\n");
  EXPECT_EQ(mailbox_.print.text_index, 0);
  EXPECT_EQ(mailbox_.print.next_slot, 0u);
}

}  // namespace
}  // namespace nc_macro_io_test
}  // namespace zimo::nc
