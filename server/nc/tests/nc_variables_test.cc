// The macro variables: the variables file (ranges, vacant values, the
// default ranges of a save, values that must survive a save and a load) and
// the number map through the fake card side (inputs, outputs, modal codes,
// positions, the skip position query, data-setting blocks, the user alarm).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <map>
#include <vector>
#include <sstream>
#include <string>

#include "file_checks.h"
#include "nc/language/block_record.h"
#include "nc/language/expression.h"
#include "nc/language/group_table.h"
#include "nc/language/variables.h"
#include "nc_fakes.h"
#include "temp_home.h"

namespace zimo::nc {
namespace nc_variables_test {
namespace {

using testing::FakeCardSide;
using testing::FakeMachine;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class NcVariablesFile : public ::testing::Test {
 protected:
  zimo::testing::TempHome home_;
  std::string path_ = (home_.path() / "NcVariables.dat").string();
  FakeCardSide card_;
  NcCommonVariables commons_;
};

TEST_F(NcVariablesFile, LoadsTheValuesOfItsRanges) {
  WriteAll(path_,
           "R:100..102\n1.5\n#0\n3\n"
           "\n \t\n"
           "R:500 .. 501\r\n  -2.25\r\n9\r\n");
  commons_.At(101) = 11.0;
  commons_.At(103) = 12.0;
  ASSERT_TRUE(LoadVariablesFile(card_, commons_, path_, "NcVariables.dat"));
  EXPECT_EQ(commons_.At(100), 1.5);
  EXPECT_EQ(commons_.At(101), kVacant);
  EXPECT_EQ(commons_.At(102), 3.0);
  EXPECT_EQ(commons_.At(103), 12.0);  // no range of the file names it
  EXPECT_EQ(commons_.At(500), -2.25);
  EXPECT_EQ(commons_.At(501), 9.0);
  EXPECT_TRUE(card_.errors.empty());
}

// A range line that does not read is a line of the file that does not read:
// the values after it would be lost with the next save.
TEST_F(NcVariablesFile, AMalformedRangeLineIsReported) {
  for (const char* range : {"R:0..5", "R:100..99", "R100..101", "R:100.101", "R:600..1000",
                            "R:99..100", "R:100..", "R:100..101x", "r:100..101"}) {
    card_.errors.clear();
    std::filesystem::remove(path_ + ".bad");
    NcCommonVariables commons;
    WriteAll(path_, std::string(range) + "\n1\n2\n");
    EXPECT_FALSE(LoadVariablesFile(card_, commons, path_, "v"));
    ASSERT_EQ(card_.errors.size(), 1u) << range;
    EXPECT_EQ(card_.errors[0].line, 1u) << range;
    bool any = false;
    for (double v : commons.value) any = any || v != kVacant;
    EXPECT_FALSE(any) << range;
    EXPECT_EQ(ReadAll(path_ + ".bad"), std::string(range) + "\n1\n2\n");
  }
}

TEST_F(NcVariablesFile, AMissingFileIsReportedWithItsPath) {
  EXPECT_FALSE(LoadVariablesFile(card_, commons_, path_ + ".none", "C:\\X\\NcVariables.dat"));
  ASSERT_EQ(card_.errors.size(), 2u);
  EXPECT_EQ(card_.errors[0].id, 0x40110016u);
  EXPECT_EQ(card_.errors[0].text, "Unable to open C:\\X\\NcVariables.dat file");
  EXPECT_EQ(card_.errors[1].id, 2u);  // file not found
}

TEST_F(NcVariablesFile, SavesTheDefaultRangeAndSplitsARangeAcrossTheGroups) {
  commons_.At(500) = 1.25;
  commons_.At(599) = -3.0;
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 500, 599));
  // The form line first, the end line last.
  std::string expected = "V:2\nR:500..599\n1.25\n";
  for (int n = 501; n < 599; ++n) expected += "#0\n";
  expected += "-3\nE:\n";
  EXPECT_EQ(ReadAll(path_), expected);
  EXPECT_EQ(commons_.range_count, 0);

  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 400, 600));
  const std::string text = ReadAll(path_);
  const auto first = text.find("R:400..499\n");
  const auto second = text.find("R:500..600\n");
  ASSERT_EQ(first, 4u);
  ASSERT_NE(second, std::string::npos);
  // 100 values, then the second range with 101, between the form and end
  // lines.
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1 + 1 + 100 + 1 + 101 + 1);
  EXPECT_EQ(text.substr(text.size() - 3), "E:\n");
}

TEST_F(NcVariablesFile, WithNoValidRangeAnExistingFileIsLeftAlone) {
  WriteAll(path_, "kept\n");
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 50, 60));
  EXPECT_EQ(ReadAll(path_), "kept\n");
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 700, 600));
  EXPECT_EQ(ReadAll(path_), "kept\n");
}

using zimo::testing::FileSizeCap;
using zimo::testing::FolderNames;

// A save whose write fails part-way (here the file size the process may
// write runs out) leaves the file of the save before whole, reports the
// failure with the system's reason, and leaves nothing else in the folder.
TEST_F(NcVariablesFile, ASaveThatFailsPartWayKeepsTheOldFileWhole) {
  commons_.At(500) = 1.25;
  commons_.At(599) = -3.0;
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 500, 599));
  const std::string old_text = ReadAll(path_);
  ASSERT_GT(old_text.size(), 300u);
  ::chmod(path_.c_str(), 0640);

  for (int n = 500; n <= 599; ++n) commons_.At(n) = 1000.5 + n;
  {
    // Far less than the new file needs, and less than the old one holds.
    FileSizeCap cap(64);
    EXPECT_FALSE(SaveVariablesFile(card_, commons_, path_, "C:\\NC\\NcVariables.dat", 500, 599));
  }
  EXPECT_EQ(ReadAll(path_), old_text);
  EXPECT_EQ(FolderNames(home_.path()), std::vector<std::string>{"NcVariables.dat"});
  ASSERT_EQ(card_.errors.size(), 2u);
  EXPECT_EQ(card_.errors[0].id, 0x40110016u);
  EXPECT_NE(card_.errors[0].text.find("C:\\NC\\NcVariables.dat"), std::string::npos)
      << card_.errors[0].text;
  EXPECT_EQ(card_.errors[1].text, std::strerror(EFBIG));

  // The next save that can write replaces the file whole, and the file
  // keeps its permissions.
  card_.errors.clear();
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 500, 599));
  EXPECT_TRUE(card_.errors.empty());
  const std::string text = ReadAll(path_);
  EXPECT_EQ(text.rfind("V:2\nR:500..599\n1500.5\n1501.5\n", 0), 0u);
  EXPECT_NE(text.find("\n1599.5\n"), std::string::npos);
  EXPECT_EQ(FolderNames(home_.path()), std::vector<std::string>{"NcVariables.dat"});
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(NcVariablesFile, KeptRangesAreSavedInsteadOfTheSettings) {
  EXPECT_TRUE(AddSaveRange(commons_, 100, 101));
  EXPECT_FALSE(AddSaveRange(commons_, 450, 520));
  EXPECT_FALSE(AddSaveRange(commons_, 101, 100));
  commons_.At(100) = 2.0;
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 500, 599));
  EXPECT_EQ(ReadAll(path_), "V:2\nR:100..101\n2\n#0\nE:\n");
  EXPECT_EQ(commons_.range_count, 1);
}

TEST_F(NcVariablesFile, SmallLargeAndVacantValuesSurviveASaveAndALoad) {
  const double values[] = {1e-7, -1.7e308, 123456789.123456789, -0.1, 1e300, 4.9e-324,
                           2.5e-310, 0.0};
  AddSaveRange(commons_, 100, 107);
  for (int i = 0; i < 8; ++i) commons_.At(100 + i) = values[i];
  ASSERT_TRUE(SaveVariablesFile(card_, commons_, path_, "v", 500, 599));
  const std::string text = ReadAll(path_);
  // (The end line aside.)
  EXPECT_EQ(text.substr(0, text.size() - 3).find_first_of("eE"), std::string::npos);
  EXPECT_NE(text.find("\n0.0000001\n#0\n"), std::string::npos);
  NcCommonVariables loaded;
  ASSERT_TRUE(LoadVariablesFile(card_, loaded, path_, "v"));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(loaded.At(100 + i), values[i]) << i;
}

// A file with a line that does not read: the line is reported with its
// number, none of the file's values is read (those before the bad line
// neither: the commons keep what they held, and the operator is told), and
// the file is kept aside, so that the next save writes a new file and the
// old one survives whole.
TEST_F(NcVariablesFile, ALineThatDoesNotReadIsReportedAndTheFileKeptAside) {
  const std::string garbage = [] {
    std::string g;
    for (int i = 0; g.size() < 5000; ++i) g += "\x7f\x01garbage " + std::to_string(i) + "\n";
    return g;
  }();
  const struct {
    std::string text;
    uint32_t line;    // the first line that does not read
  } cases[] = {
      // The last line cut short by a write (no line feed).
      {"R:500..502\n1.5\n2.25\n3.7", 4},
      {garbage, 1},
      {"R:500..501\n1\n" + std::string(400, '9') + "\n", 3},
      {"R:500..501\n-" + std::string(400, '9') + "\n2\n", 2},
      {"R:500..502\n4\n5\n6x\n", 4},
      {"R:500..501\n#0\n#05\n", 3},
      // What would put values in the wrong variables: a blank line or NUL
      // bytes inside a range, a value with no range, a range begun before
      // the one before it is complete.
      {"R:500..502\n1\n\n3\n", 3},
      {"R:500..502\n1\n" + std::string(3, '\0') + "\n3\n", 3},
      {std::string(40, '\0'), 1},
      {"R:500..501\n1\n2\n3\n", 4},
      {"R:500..503\n1\n2\nR:600..601\n5\n6\n", 4},
      // A good range before the bad one is not read either.
      {"R:100..101\n7\n8\nR:500..502\n1\nx\n", 6},
  };
  for (const auto& c : cases) {
    card_.errors.clear();
    std::filesystem::remove(path_ + ".bad");
    NcCommonVariables commons;
    // What the commons held before the load (a client's earlier values).
    commons.At(501) = 42.0;
    WriteAll(path_, c.text);
    EXPECT_FALSE(LoadVariablesFile(card_, commons, path_, "C:\\NC\\NcVariables.dat"));
    ASSERT_EQ(card_.errors.size(), 1u) << c.line;
    EXPECT_EQ(card_.errors[0].line, c.line);
    const std::string line = "C:\\NC\\NcVariables.dat line " + std::to_string(c.line) +
                             " does not read as a range or a value";
    EXPECT_EQ(card_.errors[0].text.rfind(line, 0), 0u) << card_.errors[0].text;
    EXPECT_NE(card_.errors[0].text.find("kept as C:\\NC\\NcVariables.dat.bad"), std::string::npos)
        << card_.errors[0].text;
    EXPECT_NE(card_.errors[0].text.find("none of its values was read"), std::string::npos)
        << card_.errors[0].text;
    for (int n = NcCommonVariables::kFirst; n <= NcCommonVariables::kLast; ++n) {
      EXPECT_EQ(commons.At(n), n == 501 ? 42.0 : kVacant) << c.line << ": #" << n;
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(ReadAll(path_ + ".bad"), c.text);
    // The next save writes a file of its own; the kept one stays.
    ASSERT_TRUE(SaveVariablesFile(card_, commons, path_, "v", 500, 501));
    EXPECT_EQ(ReadAll(path_ + ".bad"), c.text);
  }
}

// A file that ends before its last range has all its values (cut short at
// a line's end) names the first line missing.
TEST_F(NcVariablesFile, AFileEndingInsideARangeIsReported) {
  WriteAll(path_, "R:100..101\n1\n2\nR:500..509\n1\n2\n");
  EXPECT_FALSE(LoadVariablesFile(card_, commons_, path_, "C:\\NC\\NcVariables.dat"));
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].line, 7u);
  EXPECT_EQ(card_.errors[0].text.rfind("C:\\NC\\NcVariables.dat line 7 is missing: the file "
                                       "ends inside the range of line 4; the file is kept as ",
                                       0),
            0u)
      << card_.errors[0].text;
  EXPECT_TRUE(std::filesystem::exists(path_ + ".bad"));
}

// A file cut short where no line shows it (at a line's end between two
// ranges or after the last, or before its first line) or emptied: none of
// it is read, the commons keep their values, the file is kept aside, and
// the record says what is missing. A file without the form line (written
// before there was one) still reads without its end line.
TEST_F(NcVariablesFile, AFileCutShortOrEmptyIsNotRead) {
  const struct {
    std::string text;
    uint32_t line;
    const char* says;  // what follows the file's name in the record
  } cases[] = {
      {"", 0, " is empty (it was cut short or emptied)"},
      {"\n \n", 0, " is empty (it was cut short or emptied)"},
      {"V:2\nR:100..101\n7\n8\n", 5,
       " line 5 is missing: the file ends before its end line \"E:\" (it was cut short)"},
      {"V:2\nR:100..101\n7\n8\nR:500..501\n1\n2\n", 8,
       " line 8 is missing: the file ends before its end line \"E:\" (it was cut short)"},
      {"V:2\n", 2,
       " line 2 is missing: the file ends before its end line \"E:\" (it was cut short)"},
      {"V:2\nR:500..501\n1\n2\nE:\n3\n", 6, " line 6 does not read as a range or a value"},
      {"V:2\nR:500..502\n1\n2\nE:\n", 5, " line 5 does not read as a range or a value"},
  };
  for (const auto& c : cases) {
    card_.errors.clear();
    std::filesystem::remove(path_ + ".bad");
    NcCommonVariables commons;
    commons.At(501) = 42.0;
    commons.At(100) = 7.5;
    WriteAll(path_, c.text);
    EXPECT_FALSE(LoadVariablesFile(card_, commons, path_, "C:\\NC\\NcVariables.dat"))
        << c.says;
    ASSERT_EQ(card_.errors.size(), 1u) << c.says;
    EXPECT_EQ(card_.errors[0].line, c.line) << c.says;
    EXPECT_EQ(card_.errors[0].text.rfind(std::string("C:\\NC\\NcVariables.dat") + c.says +
                                             "; the file is kept as C:\\NC\\NcVariables.dat.bad",
                                         0),
              0u)
        << card_.errors[0].text;
    EXPECT_NE(card_.errors[0].text.find("none of its values was read"), std::string::npos);
    for (int n = NcCommonVariables::kFirst; n <= NcCommonVariables::kLast; ++n) {
      EXPECT_EQ(commons.At(n), n == 501 ? 42.0 : n == 100 ? 7.5 : kVacant) << c.says << " #" << n;
    }
    EXPECT_EQ(ReadAll(path_ + ".bad"), c.text);
  }
  // Whole files of both forms read.
  for (const std::string text : {"V:2\nR:100..101\n7\n8\nR:500..501\n1\n2\nE:\n",
                                 "R:100..101\n7\n8\nR:500..501\n1\n2\n"}) {
    card_.errors.clear();
    NcCommonVariables commons;
    WriteAll(path_, text);
    EXPECT_TRUE(LoadVariablesFile(card_, commons, path_, "v")) << text;
    EXPECT_EQ(card_.errors.size(), 0u);
    EXPECT_EQ(commons.At(100), 7.0);
    EXPECT_EQ(commons.At(101), 8.0);
    EXPECT_EQ(commons.At(500), 1.0);
    EXPECT_EQ(commons.At(501), 2.0);
  }
}

// Each bad load keeps its own copy; a file that cannot be moved aside stays
// where it is and no save writes over it.
TEST_F(NcVariablesFile, EveryBadFileIsKeptAndNoneIsSavedOver) {
  NcCommonVariables commons;
  const std::string first = "R:500..501\n1\nfirst?\n";
  const std::string second = "R:500..501\n2\nsecond?\n";
  WriteAll(path_, first);
  EXPECT_FALSE(LoadVariablesFile(card_, commons, path_, "V.dat"));
  WriteAll(path_, second);
  EXPECT_FALSE(LoadVariablesFile(card_, commons, path_, "V.dat"));
  ASSERT_EQ(card_.errors.size(), 2u);
  EXPECT_NE(card_.errors[1].text.find("kept as V.dat.bad.1"), std::string::npos)
      << card_.errors[1].text;
  EXPECT_EQ(ReadAll(path_ + ".bad"), first);
  EXPECT_EQ(ReadAll(path_ + ".bad.1"), second);

  // A name one longer than the folder takes for ".bad": the file cannot be
  // renamed, whoever runs the test.
  card_.errors.clear();
  const std::string stuck = (home_.path() / std::string(252, 'v')).string();
  const std::string bad = "R:500..501\n3\nthird?\n";
  WriteAll(stuck, bad);
  EXPECT_FALSE(LoadVariablesFile(card_, commons, stuck, "C:\\NC\\VVV.dat"));
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_NE(card_.errors[0].text.find("could not be kept aside"), std::string::npos)
      << card_.errors[0].text;
  EXPECT_FALSE(SaveVariablesFile(card_, commons, stuck, "C:\\NC\\VVV.dat", 500, 501));
  ASSERT_EQ(card_.errors.size(), 2u);
  EXPECT_NE(card_.errors[1].text.find("not saved to C:\\NC\\VVV.dat"), std::string::npos)
      << card_.errors[1].text;
  EXPECT_EQ(ReadAll(stuck), bad);
  // Other files still save; once the file reads, it saves again.
  EXPECT_TRUE(SaveVariablesFile(card_, commons, path_, "V.dat", 500, 501));
  WriteAll(stuck, "R:500..501\n4\n5\n");
  EXPECT_TRUE(LoadVariablesFile(card_, commons, stuck, "C:\\NC\\VVV.dat"));
  commons.At(501) = 6;
  EXPECT_TRUE(SaveVariablesFile(card_, commons, stuck, "C:\\NC\\VVV.dat", 500, 501));
  EXPECT_EQ(ReadAll(stuck), "V:2\nR:500..501\n4\n6\nE:\n");
}

class NcVariableMap : public ::testing::Test {
 protected:
  NcVariableMap() : vars_(card_, machine_, commons_, table_) {
    InitBlockRecord(block_, table_);
    ClearForNewBlock(block_);
    vars_.SetLevel(0, &locals_, &block_);
  }
  // Runs an assignment or reads an expression as the statement layer does.
  bool Run(const char* text) {
    cursor_.Reset(text);
    cursor_.card = &card_;
    cursor_.env = &vars_;
    vars_.SetCursor(&cursor_);
    const bool ok = EvaluateExpression(cursor_);
    vars_.SetCursor(nullptr);
    return ok;
  }
  double Read(int n) {
    double v = 0.0;
    EXPECT_TRUE(vars_.ReadVariable(0, n, &v)) << n;
    return v;
  }

  NcGroupTable table_ = DefaultGroupTable(1);
  FakeCardSide card_;
  FakeMachine machine_;
  NcCommonVariables commons_;
  NcLocalVariables locals_;
  NcBlockRecord block_;
  NcVariables vars_;
  NcLineCursor cursor_;
};

TEST_F(NcVariableMap, InputAndOutputBitsAndWords) {
  card_.dpr[0x3F84] = 1u << 5;
  EXPECT_EQ(Read(1005), 1.0);
  EXPECT_EQ(Read(1004), 0.0);
  float f = 2.5f;
  uint32_t w = 0;
  std::memcpy(&w, &f, 4);
  card_.dpr[0x3F88] = w;
  EXPECT_EQ(Read(1033), 2.5);
  card_.dpr[0x3FA4] = 1u << 31;
  EXPECT_EQ(Read(1131), 1.0);
}

TEST_F(NcVariableMap, AnOutputAssignmentMakesASharedMemoryWriteBlock) {
  ASSERT_TRUE(Run("#1105=1"));
  EXPECT_EQ(block_.group_code[0], 4010);
  EXPECT_EQ(block_.addr_value[kSlotP], 32.0);
  EXPECT_EQ(block_.addr_value[kSlotQ], 1.0);
  EXPECT_EQ(block_.addr_value[kSlotR], 4073.0);
  EXPECT_EQ(block_.addr_count[kSlotP] + block_.addr_count[kSlotQ] + block_.addr_count[kSlotR], 3u);
  ClearForNewBlock(block_);
  ASSERT_TRUE(Run("#1134=7.9"));
  EXPECT_EQ(block_.addr_value[kSlotR], 4075.0);
  EXPECT_EQ(block_.addr_value[kSlotQ], 7.0);
}

TEST_F(NcVariableMap, ModalCodesReadAsTheirNames) {
  block_.group_code[1] = 1;  // G01
  EXPECT_EQ(Read(4001), 1.0);
  const struct {
    int32_t code;
    double value;
  } cases[] = {{1054, 54.1}, {10060, 60.1}, {9060, 60.9}, {54, 54.0}, {-5, kVacant},
               {1000 * 99 + 99, 99.99}, {1999, kVacant}};
  for (const auto& c : cases) {
    block_.group_code[12] = c.code;
    EXPECT_DOUBLE_EQ(Read(4012), c.value) << c.code;
  }
  block_.addr_value[kSlotF] = 250.0;
  EXPECT_EQ(Read(4109), 250.0);
}

TEST_F(NcVariableMap, PositionsOffsetsAndTheirErrors) {
  machine_.machine[1] = 1.23456;
  machine_.tool_offset[1] = 0.5;
  machine_.commanded[2] = -4.0;
  machine_.offsets[{0, 0}] = 10.0;
  machine_.offsets[{-1, 2}] = 3.0;
  machine_.offsets[{6 + 1, 1}] = 7.0;
  EXPECT_DOUBLE_EQ(Read(5022), 1.235 + 0.5);
  EXPECT_EQ(Read(5043), -4.0);
  EXPECT_EQ(Read(5082), 0.5);
  EXPECT_EQ(Read(5221), 10.0);
  EXPECT_EQ(Read(5203), 3.0);
  EXPECT_EQ(Read(7022), 7.0);
  const struct {
    int number;
    uint32_t id;
  } errors[] = {{5001, 0xC0110038}, {5004, 0xC0110039}, {5024, 0xC0110039},
                {3000, 0xC0110039}, {3006, 0xC0110039}, {3005, 0xC0110039},
                {5101, 0xC0110038}, {9999, 0xC0110039}};
  for (const auto& e : errors) {
    card_.errors.clear();
    double v = 0;
    EXPECT_FALSE(vars_.ReadVariable(0, e.number, &v)) << e.number;
    EXPECT_EQ(card_.FirstError(), e.id) << e.number;
  }
}

TEST_F(NcVariableMap, TheSkipPositionIsAskedOfTheCard) {
  machine_.replies = {"", "", "12.34567"};
  machine_.tool_offset[0] = 1.0;
  EXPECT_DOUBLE_EQ(Read(5061), 12.346 + 1.0);
  EXPECT_EQ(machine_.queries, (std::vector<std::string>{"P351", "P351", "P351"}));
  EXPECT_EQ(card_.commands, (std::vector<std::string>{"CLS", "OPEN ROT"}));

  card_.commands.clear();
  machine_.queries.clear();
  machine_.spran = true;
  double v = 0;
  EXPECT_FALSE(vars_.ReadVariable(0, 5062, &v));
  EXPECT_EQ(machine_.queries.size(), 5u);
  EXPECT_EQ(machine_.queries.back(), "P352");
  EXPECT_TRUE(card_.commands.empty());
  EXPECT_EQ(card_.FirstError(), 0xC0110044u);
}

TEST_F(NcVariableMap, WorkOffsetAndToolAssignmentsMakeDataSettingBlocks) {
  ASSERT_TRUE(Run("#5221=10"));
  EXPECT_EQ(block_.group_code[0], 10);
  EXPECT_EQ(block_.addr_value[kSlotL], 2.0);
  EXPECT_EQ(block_.addr_value[kSlotP], 1.0);
  EXPECT_EQ(block_.addr_value[kSlotX], 10.0);
  EXPECT_EQ(block_.addr_count[kSlotX], 1u);
  ClearForNewBlock(block_);
  ASSERT_TRUE(Run("#7042=-2"));  // table 3 of the extended ones, Y
  EXPECT_EQ(block_.addr_value[kSlotL], 20.0);
  EXPECT_EQ(block_.addr_value[kSlotP], 3.0);
  EXPECT_EQ(block_.addr_value[kSlotY], -2.0);
  ClearForNewBlock(block_);
  ASSERT_TRUE(Run("#2403=0.25"));
  EXPECT_EQ(block_.addr_value[kSlotL], 12.0);
  EXPECT_EQ(block_.addr_value[kSlotP], 3.0);
  EXPECT_EQ(block_.addr_value[kSlotR], 0.25);
  EXPECT_EQ(Read(2203), 103.0);  // length wear of tool 3

  machine_.machine_type = 2;
  EXPECT_FALSE(Run("#2001=1"));
  EXPECT_EQ(card_.FirstError(), 0xC0110038u);
}

TEST_F(NcVariableMap, TheUserAlarmStopsTheCardWithItsText) {
  ASSERT_TRUE(Run("#3000=12 X5 (SPINDLE FAULT) Y2"));
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 12u);
  EXPECT_EQ(card_.errors[0].text, "SPINDLE FAULT");
  EXPECT_EQ(card_.lines, (std::vector<std::string>{"BSTART STOP BSTOP"}));
  EXPECT_EQ(*cursor_.pos, '\0');
  EXPECT_STREQ(block_.comment, "SPINDLE FAULT");

  ASSERT_TRUE(Run("#3006=1 (CHECK PART)"));
  EXPECT_STREQ(block_.comment, "CHECK PART");
  EXPECT_EQ(block_.m_count, 1u);
  EXPECT_EQ(block_.m_value[0], 0.0);
}

TEST_F(NcVariableMap, LocalsCommonsTimersAndBits) {
  ASSERT_TRUE(Run("#7=3.5"));
  ASSERT_TRUE(Run("#600=#7*2"));
  EXPECT_EQ(locals_.value[6], 3.5);
  EXPECT_EQ(commons_.At(600), 7.0);
  ASSERT_TRUE(Run("#3001=1500.9"));
  EXPECT_EQ(commons_.millisecond_timer, 1500u);
  ASSERT_TRUE(Run("#3004=5"));
  EXPECT_EQ(card_.Dword(kDprRequestWord), (1u << 12) | (1u << 14));
  card_.dpr[kDprModeWord] = 1u << 12;
  EXPECT_EQ(Read(3004), 3.0);
  card_.dpr[kDprModeWord] = 1u << 9;
  EXPECT_EQ(Read(3003), 0.0);
  EXPECT_FALSE(Run("#1005=1"));  // assignable, but nothing writes inputs
  EXPECT_EQ(card_.FirstError(), 0xC011003Eu);

  double v = -1;
  EXPECT_TRUE(vars_.GetByName(0, "L", 6, &v));
  EXPECT_EQ(v, 3.5);
  EXPECT_TRUE(vars_.SetByName(0, "G2", 100, 4.0));
  EXPECT_EQ(commons_.At(600), 4.0);
  EXPECT_TRUE(vars_.GetByName(0, "G1", 0, &v));
  EXPECT_EQ(v, 0.0);  // vacant reads 0
  EXPECT_FALSE(vars_.GetByName(0, "X", 0, &v));
}

// The card side of two parser threads: its records under a lock.
class SharedCardSide : public FakeCardSide {
 public:
  void RecordError(unsigned cs, const NcErrorReport& report) override {
    std::lock_guard<std::mutex> hold(mutex_);
    FakeCardSide::RecordError(cs, report);
  }
  void QueueCardLine(unsigned cs, std::string_view text) override {
    std::lock_guard<std::mutex> hold(mutex_);
    FakeCardSide::QueueCardLine(cs, text);
  }

 private:
  std::mutex mutex_;
};

// The two coordinate systems' parser threads evaluate lines of one
// controller's variables at once: each error is recorded on its own line
// and system, and a good line of the other thread is never ended by it.
TEST_F(NcVariableMap, TwoThreadsEvaluatingAtOnceKeepTheirOwnLines) {
  SharedCardSide card;
  NcLocalVariables locals[2];
  NcBlockRecord blocks[2];
  NcVariables vars(card, machine_, commons_, table_);
  for (unsigned cs = 0; cs < 2; ++cs) {
    InitBlockRecord(blocks[cs], table_);
    ClearForNewBlock(blocks[cs]);
    vars.SetLevel(cs, &locals[cs], &blocks[cs]);
  }
  constexpr uint32_t kLines = 20000;
  std::atomic<int> ready{0};
  // cs 0 reads a variable that does not exist on lines 1, 3, 5, ...; cs 1
  // adds on lines 2, 4, 6, ... Returns the lines that went otherwise.
  const auto evaluate = [&](unsigned cs) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < kLines; ++i) {
      NcLineCursor cursor;
      cursor.Reset(cs == 0 ? "#1 = #9999" : "#1 = 2 + 3");
      cursor.cs = cs;
      cursor.card = &card;
      cursor.env = &vars;
      cursor.line_number = 2 * i + 1 + cs;
      vars.SetCursor(&cursor);
      const bool ok = EvaluateExpression(cursor);
      vars.SetCursor(nullptr);
      if (ok != (cs == 1) || cursor.ok != (cs == 1)) ++wrong;
    }
    return wrong;
  };
  auto first = std::async(std::launch::async, evaluate, 0u);
  auto second = std::async(std::launch::async, evaluate, 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (first.wait_until(deadline) != std::future_status::ready ||
      second.wait_until(deadline) != std::future_status::ready) {
    ADD_FAILURE() << "the two evaluating threads did not end";
    std::_Exit(1);  // the threads cannot be stopped from here
  }
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(second.get(), 0u);
  ASSERT_EQ(card.errors.size(), kLines);
  uint32_t misplaced = 0;
  for (std::size_t k = 0; k < card.errors.size(); ++k) {
    const bool own = card.error_cs[k] == 0 && card.errors[k].id == 0xC0110039u &&
                     card.errors[k].line % 2 == 1;
    if (!own) ++misplaced;
  }
  EXPECT_EQ(misplaced, 0u);
  EXPECT_EQ(locals[1].value[0], 5.0);
}

}  // namespace
}  // namespace nc_variables_test
}  // namespace zimo::nc
