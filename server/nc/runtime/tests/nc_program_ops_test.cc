// Program operations of an open controller: loading a program, client text
// buffers and searching.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "nc/language/g_functions.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NcProgramOpsTest : public NcCardTest {
 protected:
  NcControl& OpenWith(const std::string& name, const std::string& text) {
    path_ = WriteProgram(name, text);
    NcControl& c = Control(0);
    EXPECT_TRUE(c.Open(0));
    EXPECT_TRUE(c.LoadProgram(0, path_));
    return c;
  }
  std::string path_;
};

TEST_F(NcProgramOpsTest, AProgramThatCannotBeOpenedLeavesTheLoadedOne) {
  NcControl& c = OpenWith("first.nc", "X1\r\nX2\r\n");
  const NcProgramBuffer* before = c.cs(0).mainProgram.get();
  EXPECT_FALSE(c.LoadProgram(0, (platform::ZimoHome() / "missing.nc").string()));
  ASSERT_EQ(c.cs(0).mainProgram.get(), before);
  EXPECT_EQ(c.cs(0).mainProgram->line_count, 2u);
  EXPECT_TRUE(events_[0].HasError(0x40110016));  // "Unable to open ... file"
  std::string loaded;
  NcSettings(0, 0).GetText("System", "LoadedFile0", &loaded, 260, "");
  EXPECT_EQ(loaded, path_);
}

TEST_F(NcProgramOpsTest, ClientTextStaysOutOfTheProgramFile) {
  NcControl& c = OpenWith("kept.nc", "X1\r\nX2\r\n");
  EXPECT_EQ(c.SetTextBuffer(0, false, "G1 X5\r\nY6", 2), 9u);
  const NcProgramBuffer& p = *c.cs(0).currentProgram;
  EXPECT_EQ(p.text, "G1 X5\r\nY6\r\n");  // a line end added
  EXPECT_EQ(p.line_count, 2u);
  EXPECT_EQ(p.repeat_total, 2u);
  EXPECT_EQ(ReadFile(path_), "X1\r\nX2\r\n");
  EXPECT_EQ(c.SetTextBuffer(0, true, "G0 Z1\r\n", 0), 7u);
  EXPECT_EQ(c.ShowTextBuffer(0, true), "G0 Z1\r\n");
  EXPECT_EQ(c.cs(0).mdiProgram->repeat_total, 1u);
}

TEST_F(NcProgramOpsTest, ASearchAsksItsProgressAtOnceAndEveryFiftyLines) {
  std::string text = "G91\r\n";
  for (int i = 1; i < 120; ++i) text += i == 110 ? "X1 (findme)\r\n" : "X1\r\n";
  NcControl& c = OpenWith("long.nc", text);
  std::vector<uint32_t> asked;
  long answer = 1;
  c.events().search_progress = [&](unsigned, uint32_t line) {
    asked.push_back(line);
    return answer;
  };
  EXPECT_TRUE(c.SearchText(0, "FINDME", false, true));
  EXPECT_EQ(asked, (std::vector<uint32_t>{0, 50, 100}));
  const NcProgramBuffer& p = *c.cs(0).currentProgram;
  EXPECT_EQ(p.parse_line, 110u);  // the found line is the next one read
  EXPECT_EQ(p.resume_line, 110u);
  EXPECT_EQ(c.parser_state(0), 0u);
  // The modal state of the lines before it: G91 (incremental) is active.
  EXPECT_EQ(c.cs(0).lastBlock.group_code[3], c.codes().code[kIncrementalMode]);

  // Any answer but 1 ends the search at once, without result.
  asked.clear();
  answer = 0;
  EXPECT_FALSE(c.SearchText(0, "FINDME", false, true));
  EXPECT_EQ(asked, (std::vector<uint32_t>{0}));
}

TEST_F(NcProgramOpsTest, EachCoordinateSystemKeepsItsOwnSavedSearchBlock) {
  NcSettings s(0, 0);
  s.SetLong("System", "numOfCoordSys", 2);
  s.SetLong("AxisX1", "Enabled", 1);
  s.SetLong("AxisX1", "Motor", 3);
  const std::string text = "G91\r\nX1 (here)\r\nX1\r\n";
  const std::string p0 = WriteProgram("cs0.nc", text);
  const std::string p1 = WriteProgram("cs1.nc", text);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_EQ(c.numCoordSys(), 2u);
  ASSERT_TRUE(c.LoadProgram(0, p0));
  ASSERT_TRUE(c.LoadProgram(1, p1));
  const int32_t g90 = c.codes().code[kAbsoluteMode];
  const int32_t g91 = c.codes().code[kIncrementalMode];
  ASSERT_EQ(c.cs(0).lastBlock.group_code[3], g90);
  // Coordinate system 0 searches from the start: it saves its absolute block.
  ASSERT_TRUE(c.SearchText(0, "HERE", false, true));
  // Coordinate system 1 finds its line after G91, then searches from the
  // start again: the block it saves is the incremental one.
  ASSERT_TRUE(c.SearchText(1, "HERE", false, true));
  ASSERT_EQ(c.cs(1).lastBlock.group_code[3], g91);
  ASSERT_TRUE(c.SearchText(1, "HERE", false, true));
  // A search of cs 0 that goes on with another text finds nothing and
  // leaves cs 0's own saved block, not cs 1's.
  EXPECT_FALSE(c.SearchText(0, "NOWHERE", false, false));
  EXPECT_EQ(c.cs(0).lastBlock.group_code[3], g90);
}

}  // namespace
}  // namespace zimo::nc::testing
