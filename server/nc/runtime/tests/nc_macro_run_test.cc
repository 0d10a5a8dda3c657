// Macro programs run through an open controller into a running simulated
// card: a modal call after each move (G66) and on every block (G66.1),
// the macro variables of a machine in millimetres, as the card and the
// probe report see them, and a block that resets the card's rotary buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nc/translator/settings_store.h"
#include "nc_card_fixture.h"
#include "motion_log_match.h"
#include "platform/home.h"

namespace zimo::nc::testing {
namespace nc_macro_run_test {
namespace {

std::vector<std::string> MacroGolden(const std::string& name) {
  std::ifstream in(std::string(ZIMO_NC_RUNTIME_DATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class NcMacroRunTest : public NcCardTest {
 protected:
  // The older card with the NC's card programs and its motors homed.
  void PrepareCard() {
    LoadCardPrograms(0, false);
    ASSERT_NE(ZimoSendCommandA(0, "I190=60000"), 0);
    ASSERT_TRUE(HomeMotors(0, 3));
  }

  // The card as above on a machine in millimetres throughout (group 6's
  // default G21, its system and axes metric), printing DPRNT lines to
  // C:\NC\report.txt; the report's folder.
  std::filesystem::path PrepareMetricMachine() {
    PrepareCard();
    NcSettings s(0, 0);
    s.SetLong("Code\\Group6", "defaultVal", 21);
    s.SetLong("CoordSys0", "metricUnits", 1);
    for (const char* axis : {"AxisX0", "AxisY0", "AxisZ0"}) s.SetLong(axis, "metricUnits", 1);
    const std::filesystem::path folder = platform::ZimoHome() / "drive_c" / "NC";
    std::filesystem::create_directories(folder);
    s.SetText("PROBING", "ReportFile", "C:\\NC\\report.txt");
    return folder;
  }

  // Opens controller 0, loads main.nc and runs it to its end: auto mode on
  // the panel, the cycle start once the parser waits for the card (at a
  // call, a macro line or the program's end), and the part counted.
  void RunProgram(const std::string& text) {
    NcControl& c = Control(0);
    ASSERT_TRUE(c.Open(0));
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram("main.nc", text)));
    // The load parses ahead up to the first wait for the card; the mode
    // change parses again from the start.
    ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty() && c.parser_state(0) >= 5; }));
    SetPanelMode(0, 1);
    ASSERT_TRUE(Eventually([&] {
      const uint32_t state = c.parser_state(0);
      return !c.RotaryResetPending() && c.cs(0).queue.empty() && state >= 5;
    }));
    ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
    ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
        << Listing(MotionLog(0));
  }
};

// The program called by G66 runs after each move of the caller and not
// after its own moves; G67 ends the calls.
TEST_F(NcMacroRunTest, AModalCallRunsAfterEachMoveOfTheCallerOnly) {
  PrepareCard();
  WriteProgram("O5000.NC", "G91 G1 Z-1\r\nG90\r\nM99\r\n");
  RunProgram("G66 P5000\r\nG1 X10 F100\r\nG1 X20\r\nX30\r\nG67\r\nG1 X40\r\nM30\r\n");
  EXPECT_TRUE(RanAsExpected(MotionLog(0), MacroGolden("g66_older.motion")));
}

// G66.1 calls its program for every block, with the block's words as the
// arguments; the called program's own blocks call nothing.
TEST_F(NcMacroRunTest, AModalCallOnEveryBlockTakesTheBlocksWordsOnly) {
  PrepareCard();
  WriteProgram("O5001.NC", "G1 X#24 Y#25 Z#26\r\nG0 Z0\r\nM99\r\n");
  RunProgram("G66.1 P5001 Z-2\r\nG1 X10 F100\r\nX20 Y5\r\nG67\r\nG1 X40\r\nM30\r\n");
  EXPECT_TRUE(RanAsExpected(MotionLog(0), MacroGolden("g66_1_older.motion")));
}

// The axis words the card ran, in order, up to the program's end.
std::string AxisWords(const std::vector<std::string>& log) {
  std::string words;
  for (const std::string& entry : log) {
    if (entry == "&1 M30") break;
    if (entry.size() > 3 && entry.compare(0, 3, "&1 ") == 0 &&
        (entry[3] == 'X' || entry[3] == 'Y' || entry[3] == 'Z')) {
      words += entry.substr(3) + ";";
    }
  }
  return words;
}

// Other calls while a modal call is on: an M98 runs its own program, a G65
// runs its program and the modal call goes on after it, and a G66 inside
// the modally called program leaves the caller's modal call whole.
struct ModalCallCase {
  const char* program;
  const char* words;  // the axis words the card runs
};

void PrintTo(const ModalCallCase& c, std::ostream* out) { *out << c.words; }

std::string ModalCallName(const ::testing::TestParamInfo<ModalCallCase>& info) {
  static const char* const kNames[] = {"M98", "G65", "G66InTheCalledProgram"};
  return kNames[info.index];
}

class NcModalCallRunTest : public NcMacroRunTest,
                           public ::testing::WithParamInterface<ModalCallCase> {};

TEST_P(NcModalCallRunTest, OtherCallsWhileAModalCallIsOnLeaveItWhole) {
  PrepareCard();
  WriteProgram("O5000.NC", "G91 G1 Z-1\r\nG90\r\nM99\r\n");
  WriteProgram("O6001.NC", "G1 Y1 F100\r\nM99\r\n");
  WriteProgram("O6003.NC", "G66 P6001\r\nG91 G1 Z-1\r\nG90\r\nM99\r\n");
  RunProgram(GetParam().program);
  const std::vector<std::string> log = MotionLog(0);
  EXPECT_EQ(AxisWords(log), GetParam().words) << Listing(log);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NcModalCallRunTest,
    ::testing::Values(
        ModalCallCase{"G66 P5000\r\nG1 X1 F100\r\nM98 P6001\r\nG1 X3\r\nG67\r\nM30\r\n",
                      "X1;Z-1;Y1;X3;Z-1;"},
        ModalCallCase{"G66 P5000\r\nG65 P6001\r\nG1 X1 F100\r\nG67\r\nG1 X2\r\nM30\r\n",
                      "Y1;X1;Z-1;X2;"},
        // O6003's own move calls O6001 (Y1); after X2 O6003 runs again.
        ModalCallCase{"G66 P6003\r\nG1 X1 F100\r\nG1 X2\r\nG67\r\nG1 X3\r\nM30\r\n",
                      "X1;Z-1;Y1;X2;Z-1;Y1;X3;"}),
    ModalCallName);

// On a machine in millimetres throughout, offsets and tool values read by
// variables print in millimetres, and a rounded axis word takes the
// millimetre format's three decimals.
TEST_F(NcMacroRunTest, VariablesOfAMetricMachineReadInMillimetres) {
  const std::filesystem::path folder = PrepareMetricMachine();
  RunProgram(
      "G10 P1 X100.\r\n"
      "G10 P1001 Z50. R4.\r\n"
      "DPRNT[G54X#5221[43]]\r\n"
      "DPRNT[L#2001[43]R#2401[43]]\r\n"
      "G1 X[ROUND[1.23456]] F100\r\n"
      "M30\r\n");
  EXPECT_EQ(ReadWhole(folder / "report.txt"), "G54X100.000\nL50.000R4.000\n");
  const std::vector<std::string> log = MotionLog(0);
  // X 1.235 in G54, whose X offset is 100.
  EXPECT_NE(std::find(log.begin(), log.end(), "&1 X101.235"), log.end()) << Listing(log);
}

// The same machine running a program in inches (G20): its variables read in
// inches, so an offset of 1 inch read into a variable and sent back as a
// machine move goes to 25.4 mm, and a rounded word takes 4 decimals.
TEST_F(NcMacroRunTest, AProgramInInchesOnAMetricMachineReadsItsVariablesInInches) {
  const std::filesystem::path folder = PrepareMetricMachine();
  RunProgram(
      "G20\r\n"
      "G10 P1 X1.\r\n"
      "DPRNT[G54X#5221[43]]\r\n"
      "#1=#5221\r\n"
      "G53 G1 X#1 F10\r\n"
      "G1 X[ROUND[1.23456]]\r\n"
      "M30\r\n");
  EXPECT_EQ(ReadWhole(folder / "report.txt"), "G54X1.000\n");
  const std::vector<std::string> log = MotionLog(0);
  // 1 in = 25.4 mm; then 1.2346 in = 31.35884 mm past the offset's 25.4.
  EXPECT_NE(std::find(log.begin(), log.end(), "&1 X25.4"), log.end()) << Listing(log);
  EXPECT_NE(std::find(log.begin(), log.end(), "&1 X56.75884"), log.end()) << Listing(log);
}

// G10.2 L2 has the fill thread reset the card's rotary buffer ("&1 A" first).
// The program waits at its macro line until the card reports that line's
// handshake (written here as the card would); what follows it is parsed
// then, with the load's own reset long done.
TEST_F(NcMacroRunTest, ABufferModeBlockResetsTheCardsRotaryBuffer) {
  PrepareCard();
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  const auto resets_after_the_wait = [&](const std::string& text) -> long {
    EXPECT_TRUE(c.LoadProgram(0, WriteProgram("main.nc", text)));
    EXPECT_TRUE(Eventually([&] {
      return c.parser_state(0) == 7 && c.cs(0).queue.empty() &&
             c.cs(0).fill.mode() == kFillParsedToBinary && !c.RotaryResetPending();
    }));
    const std::vector<std::string> before = Log(0);
    c.SetCardBlockSequence(0, c.translator().cs[0].handshake.sequence_sent);
    EXPECT_TRUE(Eventually([&] {
      return c.parser_state(0) == 9 && c.cs(0).queue.empty() &&
             c.cs(0).fill.mode() == kFillParsedToBinary && !c.RotaryResetPending();
    }));
    const std::vector<std::string> after = Log(0);
    return static_cast<long>(std::count(after.begin(), after.end(), "&1 A") -
                             std::count(before.begin(), before.end(), "&1 A"));
  };
  EXPECT_EQ(resets_after_the_wait("G1 X1 F100\r\n#1=1\r\nG4 P0\r\nM30\r\n"), 0);
  EXPECT_EQ(resets_after_the_wait("G1 X1 F100\r\n#1=1\r\nG10.2 L2\r\nM30\r\n"), 1);
}

// A program that calls itself stops at the depth limit with one record a
// client reads: the refusal of the call that went too deep, fatal, on the
// calling line. Beside it the list used to hold an "Unable to open M98
// subroutine file" naming a file that is there. The card's handshake of
// each call is written here as the card would.
TEST_F(NcMacroRunTest, ACallNestedTooDeepIsRefusedWithItsOwnRecordAlone) {
  PrepareCard();
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  const std::string sub = WriteProgram("O41.NC", "M98 P41\r\nM99\r\n");
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("main.nc", "M98 P41\r\nM30\r\n")));
  const std::size_t before = c.ErrorRecords().size();
  const auto refused = [&] {
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.text.find("nested") != std::string::npos) return true;
    }
    return false;
  };
  // The main program's call and one call a level, each answered once; past
  // the limit a call more is the one refused.
  bool ended = false;
  uint32_t answered = ~0u;
  for (int level = 0; level <= 70 && !ended; ++level) {
    ASSERT_TRUE(Eventually([&] {
      return refused() || (c.parser_state(0) == kStateCall &&
                           c.translator().cs[0].handshake.sequence_sent != answered);
    })) << "level " << level << ": parser state " << c.parser_state(0);
    ended = refused();
    if (ended) break;
    answered = c.translator().cs[0].handshake.sequence_sent;
    c.SetCardBlockSequence(0, answered);
  }
  ASSERT_TRUE(ended);
  // The refused call has ended (it runs under the program lock).
  std::vector<NcErrorReport> records;
  {
    NcHold parser_done(c.locks().buffer(0));
    records = c.ErrorRecords();
  }
  ASSERT_EQ(records.size(), before + 1) << [&] {
    std::string all;
    for (const NcErrorReport& r : records) all += r.text + "\n";
    return all;
  }();
  const NcErrorReport& r = records.back();
  EXPECT_EQ(r.id, 1450u);  // no room for another level
  EXPECT_EQ(r.mode, NcErrorMode::kFatal);
  EXPECT_EQ(r.type, NcErrorType::kCode);
  EXPECT_EQ(r.line, 1u);
  EXPECT_NE(r.text.find("Program calls nested more than 64 levels deep: " + sub),
            std::string::npos)
      << r.text;
}

}  // namespace
}  // namespace nc_macro_run_test
}  // namespace zimo::nc::testing
