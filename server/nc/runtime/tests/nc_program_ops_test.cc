// Program operations of an open controller: loading a program, client text
// buffers and searching.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <sstream>

#include "nc/language/g_functions.h"
#include "nc/language/messages.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_program_ops_test {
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
  {
    // The parser thread waits on the buffer lock while the result is read
    // (it would parse on from the found line at once).
    NcHold parser_waits(c.locks().buffer(0));
    EXPECT_TRUE(c.SearchText(0, "FINDME", false, true));
    EXPECT_EQ(asked, (std::vector<uint32_t>{0, 50, 100}));
    const NcProgramBuffer& p = *c.cs(0).currentProgram;
    EXPECT_EQ(p.parse_line, 110u);  // the found line is the next one read
    EXPECT_EQ(p.resume_line, 110u);
    EXPECT_EQ(c.parser_state(0), 0u);
    // The modal state of the lines before it: G91 (incremental) is active.
    EXPECT_EQ(c.cs(0).lastBlock.group_code[3], c.codes().code[kIncrementalMode]);
  }

  // Any answer but 1 ends the search at once, without result.
  asked.clear();
  answer = 0;
  EXPECT_FALSE(c.SearchText(0, "FINDME", false, true));
  EXPECT_EQ(asked, (std::vector<uint32_t>{0}));
}

// A line the search passes that a run would refuse (its error recorded)
// leaves the modal state as it was: its G90 never took effect, whether a
// word did not read or had no finite value, an M word had none, or a NUL
// inside the line would have cut the rest of it off. Searched by text and
// by line number alike.
TEST_F(NcProgramOpsTest, ASearchPassesARefusedLineWithoutItsModalCodes) {
  const std::string big = "1" + std::string(160, '0');
  NcControl& c = OpenWith("refused.nc", "G91\r\nG90 X[1/0]\r\n#1=[2/0] G90\r\n#9=" + big + "*" +
                                            big + "\r\nG90 X#9\r\nG90 M#9\r\nG90 X0" +
                                            std::string(1, '\0') + " G91 Y5\r\nX1 (here)\r\n");
  const int32_t g91 = c.codes().code[kIncrementalMode];
  for (const bool by_text : {true, false}) {
    SCOPED_TRACE(by_text ? "by text" : "by line");
    // The parser thread waits while the result is read.
    NcHold parser_waits(c.locks().buffer(0));
    ASSERT_TRUE(by_text ? c.SearchText(0, "HERE", false, true) : c.SearchLine(0, 7, true));
    EXPECT_EQ(c.cs(0).currentProgram->parse_line, 7u);
    EXPECT_EQ(c.cs(0).lastBlock.group_code[3], g91);
  }
  EXPECT_TRUE(events_[0].HasError(0xC0110030));  // "Division by zero"
  EXPECT_TRUE(events_[0].HasError(0xC0110057));  // "X code is invalid", "M code is invalid"
  bool nul_line = false;  // "Address code value not found", at the NUL's line
  for (const auto& e : events_[0].errors()) nul_line |= e.id == 0xC011004E && e.line == 7;
  EXPECT_TRUE(nul_line);

  // A found line the run will refuse moves nothing either.
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("found.nc", "G91\r\nG90 (here)" + std::string(1, '\0') + " G91 Y5\r\n")));
  NcHold parser_waits(c.locks().buffer(0));
  ASSERT_TRUE(c.SearchText(0, "HERE", false, true));
  EXPECT_EQ(c.cs(0).currentProgram->parse_line, 1u);
  EXPECT_EQ(c.cs(0).lastBlock.group_code[3], g91);
}

// A line too long to read ends a search, by text or by line, with the error a
// run records there ("Maximum G code line exceeded" at its line), not with a
// silent "not found".
TEST_F(NcProgramOpsTest, ASearchEndsAtALineTooLongToReadWithItsError) {
  const std::string too_long = "X1" + std::string(420, ' ') + "\r\n";
  NcControl& c = OpenWith("first.nc", "X1\r\n");
  const struct {
    bool by_text;
    std::string program;
    uint32_t line;  // of the long line, from 1
  } cases[] = {
      {true, "G91\r\n" + too_long + "X1 (here)\r\n", 2},
      {false, "G91\r\nX1\r\n" + too_long + "X1\r\n", 3},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.by_text ? "by text" : "by line");
    // The parser thread, which would record the same error when it reads the
    // line, waits until the search is over.
    NcHold parser_waits(c.locks().buffer(0));
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long_line.nc", t.program)));
    EXPECT_FALSE(t.by_text ? c.SearchText(0, "HERE", false, true) : c.SearchLine(0, 3, true));
    bool recorded = false;
    for (const auto& e : events_[0].errors()) recorded |= e.id == 0xC0110046 && e.line == t.line;
    EXPECT_TRUE(recorded);
  }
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

TEST_F(NcProgramOpsTest, TheParserWaitsUntilACycleFileHasStreamed) {
  // A lathe: the turning cycle's file must reach the card before anything
  // after it is parsed (G70 would write its own file in its place).
  NcSettings s(0, 0);
  s.SetLong("System", "machineType", 2);
  s.SetLong("AxisY0", "Enabled", 0);
  s.SetLong("Code", "machine", 2);
  s.SetLong("Code", "uvwIncremental", 1);
  s.SetLong("Code\\Group22", "diameterXAxis", 0x426);
  s.SetLong("Code\\Group22", "radiusXAxis", 0x427);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  // Manual mode: the card's rotary buffer is closed, nothing is sent, so
  // the stream cannot start.
  SetPanelMode(0, 2);
  ASSERT_TRUE(Eventually([&] { return c.currentMode() == 2 && !c.RotaryOpen(); }));
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("cycles.nc",
                      "G62.1\r\nG0 X80 Z2\r\nG71 U5 R1\r\nG71 P10 Q20 U0.8 W0.1\r\n"
                      "N10 G0 X20 S800\r\nG1 Z-10 F0.1\r\nG2 X30 Z-15 R5\r\n"
                      "N20 G1 X60\r\nG0 X84\r\nG70 P10 Q20\r\nG0 X100 Z5\r\nM30\r\n")));
  ASSERT_TRUE(Eventually([&] { return c.cs(0).streamPending.load(); }));
  std::this_thread::sleep_for(200ms);  // the parser had time to go on
  EXPECT_TRUE(c.cs(0).streamPending.load());
  EXPECT_EQ(c.parser_state(0), 0u);
  EXPECT_LT(c.cs(0).currentProgram->parse_line, 10u);  // G70 not reached
  ASSERT_NE(c.cs(0).cycleFiles.cycle_file(), nullptr);
  EXPECT_NE(c.cs(0).cycleFiles.cycle_name().find("g71"), std::string::npos)
      << c.cs(0).cycleFiles.cycle_name();
}

TEST_F(NcProgramOpsTest, ASearchInACalledProgramIsRefused) {
  NcControl& c = OpenWith("main.nc", "X1\r\nX2 (here)\r\n");
  const std::string sub = WriteProgram("O100.nc", "Y1 (here)\r\nM99\r\n");
  {
    NcHold buffer(c.locks().buffer(0));
    NcProgramOptions options;
    NcProgramBuffer* called = CallProgramFile(c.card(), c.cs(0).currentProgram, sub, options);
    ASSERT_NE(called, nullptr);
    c.cs(0).currentProgram = called;
  }
  std::vector<uint32_t> asked;
  c.events().search_progress = [&](unsigned, uint32_t line) {
    asked.push_back(line);
    return 1L;
  };
  const std::size_t before = events_[0].messages().size();
  EXPECT_FALSE(c.SearchText(0, "HERE", false, true));
  EXPECT_TRUE(asked.empty());
  const std::vector<std::string> messages = events_[0].messages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.back(), NcStringText(6014));
}

}  // namespace
}  // namespace nc_program_ops_test
}  // namespace zimo::nc::testing
