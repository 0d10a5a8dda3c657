// Dry runs of macro programs: loops with assignments and computed words,
// data-setting and shared-memory-write blocks made by assignments, M98,
// G65 and alias calls with their arguments and repeat counts, the errors of
// calls that cannot start, loops left open, DPRNT into the probe report, and
// common variables kept in the variables file from one run to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>

#include "nc/dryrun/dry_run.h"
#include "temp_home.h"

namespace zimo::nc {
namespace macro_dry_run_test {
namespace {

namespace fs = std::filesystem;

constexpr char kSettings[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\System]
"machineType"=dword:00000001
"numOfCoordSys"=dword:00000001
"numOfTools"=dword:0000000a
"MCodeAliasPath"="C:\\NC\\NcMCodeAlias.dat"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\PROBING]
"ReportFile"="C:\\NC\\report.txt"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\AxisX0]
"Enabled"=dword:00000001
"Motor"=dword:00000000

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\AxisY0]
"Enabled"=dword:00000001
"Motor"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\AxisZ0]
"Enabled"=dword:00000001
"Motor"=dword:00000002
)";

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MacroDryRun : public ::testing::Test {
 protected:
  MacroDryRun() {
    std::ofstream(home_.path() / "registry.reg") << kSettings;
    fs::create_directories(folder_);
  }
  void File(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // Runs main.nc of the folder; the printed lines and errors.
  std::string Run(const std::string& program, NcDryRunResult* result = nullptr,
                  const NcDryRunOptions& options = NcDryRunOptions{}) {
    File("main.nc", program);
    NcDryRun run(options);
    const NcDryRunResult r = run.RunFile("C:\\NC\\main.nc");
    if (result != nullptr) *result = r;
    std::ostringstream out;
    run.Print(out);
    return out.str();
  }

  zimo::testing::TempHome home_;
  fs::path folder_ = home_.path() / "drive_c" / "NC";
};

TEST_F(MacroDryRun, LoopsAssignmentsAndDataSettingBlocks) {
  NcDryRunResult result;
  const std::string out = Run(
      "G90 G01 F100\n"
      "#1=0\n"
      "WHILE [#1 LT 3] DO1\n"
      "X[#1*10] Y#1\n"
      "#1=#1+1\n"
      "END1\n"
      "#5221=10\n"
      "#1105=1\n"
      "M30\n",
      &result);
  EXPECT_EQ(out,
            "BSTARTM20=1M22=1                          F100.0 G1.0F100.0 ABS G90.0BSTOP\n"
            "BSTARTM20==1M22==4                        X.0 Y.0 BSTOP\n"
            "BSTARTM20==1M22==4                        X10.0 Y1.0 BSTOP\n"
            "BSTARTM20==1M22==4                        X20.0 Y2.0 BSTOP\n"
            "BSTARTM20=1M22=7                          G10.0L2.0 P1.0 X10.0 BSTOP\n"
            "BSTARTM20=1M22=8                          G10.4P32.0 Q1.0 R4073.0 BSTOP\n"
            "BSTARTM20=1M22=9                          M30.000G49.0H 0X0.000000Y0.000000"
            "Z0.000000DWE0CC0 M158=0G52.0X0.000000Y0.000000Z0.000000DWE0M5M9BSTOP\n"
            "BSTARTM20==1M22==9M24==1DWE10STOPBSTOP\n");
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.stopped, "");
}

TEST_F(MacroDryRun, CallsPassArgumentsAndRepeat) {
  File("O1234.NC", "Z-1\nM99\n");
  File("O9010.NC", "X#1 Y#2 Z#3\nM99\n");
  File("SUB.NC", "Y#1\n");  // ends without M99
  File("O9100.NC", "M50\nZ#26\nM99\n");
  File("NcMCodeAlias.dat", "[M_CODE_G65_ALIAS]\nM50=9100\n");
  const std::string out = Run(
      "#3=4\n"
      "M98 P1234 L2\n"
      "G65 P9010 L2 A1.5 B#3\n"
      "G65 (SUB.NC) A7\n"
      "M50 Z-3\n"
      "M30\n");
  EXPECT_EQ(out,
            "BSTARTM20=1M22=2                          M98.000BSTOP\n"
            "BSTARTM20==1M22==2M24==1DWE10BSTOP\n"
            "BSTARTM20==2M22==1                        Z-1.0 BSTOP\n"
            "BSTARTM20=2M22=2                          M99.000BSTOP\n"
            "BSTARTM20==2M22==2M24==2DWE10BSTOP\n"
            "BSTARTM20==2M22==1                        Z-1.0 BSTOP\n"
            "BSTARTM20=2M22=2                          M99.000BSTOP\n"
            "BSTARTM20==2M22==2M24==3DWE10BSTOP\n"
            "BSTARTM20=1M22=3                          G65.0BSTOP\n"
            "BSTARTM20==1M22==3M24==4DWE10BSTOP\n"
            "BSTARTM20==3M22==1                        X1.5 Y4.0 BSTOP\n"
            "BSTARTM20=3M22=2                          M99.000BSTOP\n"
            "BSTARTM20==3M22==2M24==5DWE10BSTOP\n"
            "BSTARTM20==3M22==1                        X1.5 Y4.0 BSTOP\n"
            "BSTARTM20=3M22=2                          M99.000BSTOP\n"
            "BSTARTM20==3M22==2M24==6DWE10BSTOP\n"
            "BSTARTM20=1M22=4                          G65.0BSTOP\n"
            "BSTARTM20==1M22==4M24==7DWE10BSTOP\n"
            "BSTARTM20==4M22==1                        Y7.0 BSTOP\n"
            "BSTARTM20==4M22==1M24==8DWE10BSTOP\n"
            "BSTARTM20=1M22=5                          BSTOP\n"
            "BSTARTM20==1M22==5M24==9DWE10BSTOP\n"
            "BSTARTM20=5M22=1                          M50.000BSTOP\n"
            "BSTARTM20==5M22==2                        Z-3.0 BSTOP\n"
            "BSTARTM20=5M22=3                          M99.000BSTOP\n"
            "BSTARTM20==5M22==3M24==10DWE10BSTOP\n"
            "BSTARTM20=1M22=6                          M30.000G49.0H 0X0.000000Y0.000000"
            "Z0.000000DWE0CC0 M158=0G52.0X0.000000Y0.000000Z0.000000DWE0M5M9BSTOP\n"
            "BSTARTM20==1M22==6M24==11DWE10STOPBSTOP\n");
}

TEST_F(MacroDryRun, CallsThatCannotStartStopTheRun) {
  File("NcMCodeAlias.dat", "[M_CODE_G65_ALIAS]\nM50=9100\n");
  const std::string folder = "C:\\NC\\";
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"M98 P55", "error 0xC011002D cs 0 line 1: Unable to open M98 subroutine file: "},
      {"G65 P77", "error 0xC011002C cs 0 line 1: Unable to open G65 subroutine file: "},
      {"M50", "error 0xC011002B cs 0 line 1: Unable to open M code alias file: "},
      {"G65 A1", "error 0xC011002E cs 0 line 1: G65 subroutine call with no file name"},
  };
  const char* paths[] = {"O55.NC", "O77.NC", "O9100.NC", ""};
  for (int i = 0; i < 4; ++i) {
    NcDryRunResult result;
    const std::string out = Run(std::string(cases[i].line) + "\nX1\n", &result);
    const std::string expected =
        cases[i].error + (*paths[i] != '\0' ? folder + paths[i] : std::string()) + "\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(out.find("X1.0"), std::string::npos) << out;
    EXPECT_FALSE(result.ok);
  }
}

TEST_F(MacroDryRun, AVariableWithNoMeaningIsReportedWithItsLine) {
  const std::string out = Run("G1 X1\nG1 X#4321\nM30\n");
  EXPECT_NE(out.find("error 0xC0110039 cs 0 line 2: Illegal variable reference\n"),
            std::string::npos)
      << out;
}

TEST_F(MacroDryRun, ALoopLeftOpenIsReportedWhenItsLevelEnds) {
  File("O20.NC", "DO1\nM99\n");
  const std::string out = Run("M98 P20\nM30\n");
  EXPECT_NE(out.find("error 0xC0110058 cs 0 line 2: Intersecting DO loops detected\n"),
            std::string::npos)
      << out;
}

TEST_F(MacroDryRun, DprntWritesTheReportAndCommonsOutliveTheRun) {
  Run("#500=7.5\n#1=2\nDPRNT[A#1[31] B#500[42]]\nM30\n");
  EXPECT_EQ(ReadAll(folder_ / "report.txt"), "A2.0 B7.50\n");
  const std::string saved = ReadAll(home_.path() / "NcVariables.dat");
  EXPECT_EQ(saved.substr(0, 19), "V:2\nR:500..599\n7.5\n");
  // A new run reads the commons back.
  Run("DPRNT[#500[42]]\nM30\n");
  EXPECT_EQ(ReadAll(folder_ / "report.txt"), "A2.0 B7.50\n7.50\n");
}

// The arguments of G66 serve every call after a move, up to G67; the
// program the call runs moves by them and calls nothing itself.
TEST_F(MacroDryRun, AModalCallKeepsItsArgumentsUntilItEnds) {
  File("O5002.NC", "G91 G1 Z-#18\nG90\nM99\n");
  NcDryRunResult result;
  const std::string out = Run("G66 P5002 R2.5\nG1 X10 F100\nX20\nG67\nX30\nM30\n", &result);
  EXPECT_TRUE(result.ok) << result.stopped;
  std::string moves;
  for (std::size_t at = out.find("INC G91.0"); at != std::string::npos;
       at = out.find("INC G91.0", at + 1)) {
    moves += out.substr(at + 9, out.find(' ', at + 9) - at - 9) + ";";
  }
  EXPECT_EQ(moves, "Z-2.5;Z-2.5;") << out;
  EXPECT_EQ(out.find("error "), std::string::npos) << out;
}

// Other calls while a modal call is on: an M98 runs its own program, a G65
// runs its program and the modal call goes on after it, and a G66 inside
// the modally called program leaves the caller's modal call whole.
TEST_F(MacroDryRun, OtherCallsWhileAModalCallIsOnLeaveItWhole) {
  File("O5000.NC", "G91 G1 Z-1\nG90\nM99\n");
  File("O6001.NC", "G1 Y1\nM99\n");
  File("O6003.NC", "G66 P6001\nG91 G1 Z-1\nG90\nM99\n");
  struct Case {
    const char* program;
    const char* moves;
  };
  const Case cases[] = {
      {"G66 P5000\nG1 X1 F100\nM98 P6001\nG1 X3\nG67\nM30\n", "X1.0;Z-1.0;Y1.0;X3.0;Z-1.0;"},
      {"G66 P5000\nG65 P6001\nG1 X1 F100\nG67\nG1 X2\nM30\n", "Y1.0;X1.0;Z-1.0;X2.0;"},
      // O6003's own move calls O6001 (Y1); after X2 O6003 runs again.
      {"G66 P6003\nG1 X1 F100\nG1 X2\nG67\nG1 X3\nM30\n",
       "X1.0;Z-1.0;Y1.0;X2.0;Z-1.0;Y1.0;X3.0;"},
  };
  for (const Case& c : cases) {
    NcDryRunResult result;
    const std::string out = Run(c.program, &result);
    EXPECT_TRUE(result.ok) << c.program << result.stopped;
    EXPECT_EQ(out.find("error "), std::string::npos) << out;
    // Each move's first axis word, in the order queued.
    std::string moves;
    std::size_t at = 0;
    while ((at = out.find("G1.0", at)) != std::string::npos) {
      std::size_t word = out.find_first_of("XYZ", at);
      const std::size_t end = out.find_first_of(" \n", word);
      moves += out.substr(word, end - word) + ";";
      at = end;
    }
    EXPECT_EQ(moves, c.moves) << c.program << "\n" << out;
  }
}

// How many times `text` stands in `out`.
int Occurrences(const std::string& out, const std::string& text) {
  int n = 0;
  for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
  return n;
}

// How a row of the modal-call tables below ends: run to its end without an
// error (`refused_line` 0), or refused at `refused_line` for a P that no
// code of that line reads.
void ExpectEndOrRefusedP(const std::string& out, const NcDryRunResult& result,
                         uint32_t refused_line) {
  if (refused_line == 0) {
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_EQ(out.find("error "), std::string::npos) << out;
    return;
  }
  EXPECT_NE(out.find("error 0xC0110057 cs 0 line " + std::to_string(refused_line) +
                     ": P code is invalid\n"),
            std::string::npos)
      << out;
}

// An arc's P (elsewhere its number of full turns) has no card text and is
// refused unless a code of its own line reads it. A modal call (G66) on
// since an earlier line does not read it: the call after the arc runs its
// own program with its own arguments. Nor does a program number an earlier
// call left in the record. Both used to let the P go unread, the arc cut
// once, without a word. The call's own line still takes its P.
TEST_F(MacroDryRun, AnArcsPUnderAnEarlierLinesCallIsRefused) {
  File("O5000.NC", "G91 G1 Z-1\nG90\nM99\n");
  const struct {
    const char* program;
    uint32_t refused_line;  // 0: runs to its end
    int calls;              // O5000's moves queued
  } cases[] = {
      {"G66 P5000\nG17 G90 G1 X0 Y0 F100\nG2 X2 Y0 I1 J0 P3\nG67\nM30\n", 3, 1},
      {"G66 P5000\nG17 G90 G1 X0 Y0 F100\nG3 X2 Y0 I1 J0 P2\nG67\nM30\n", 3, 1},
      {"G65 P5000\nG17 G90 G1 X0 Y0 F100\nG2 X2 Y0 I1 J0 P3\nM30\n", 3, 1},
      // Without the P the arc goes, and the modal call after it.
      {"G66 P5000\nG17 G90 G1 X0 Y0 F100\nG2 X2 Y0 I1 J0\nG67\nM30\n", 0, 2},
      // The call's own line under a modal arc: its P names the program.
      {"G17 G90 G2 X2 Y0 I1 J0 F100\nG66 P5000\nG1 X3\nG67\nM30\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    NcDryRunResult result;
    const std::string out = Run(c.program, &result);
    EXPECT_EQ(Occurrences(out, "INC G91.0Z-1.0"), c.calls) << out;
    EXPECT_EQ(out.find("I1.0") != std::string::npos, c.refused_line == 0) << out;
    ExpectEndOrRefusedP(out, result, c.refused_line);
  }
}

// A modal call that names its program by a file name (G66 (SUB.NC)) calls
// that program after each move: a P on a later move line used to call
// program P instead (O5.NC). Such a P is read by no code of its line: the
// line is refused, naming it; a P a code of the line reads (a work system's)
// still never names the call's program.
TEST_F(MacroDryRun, AMovesPNeverChangesTheProgramOfAModalCall) {
  File("SUB.NC", "G91 G1 Z-1\nG90\nM99\n");
  File("O5.NC", "G91 G1 Y9\nG90\nM99\n");
  const struct {
    const char* program;
    uint32_t refused_line;  // 0: runs to its end
    int calls;              // SUB.NC's moves queued
    int o5_calls;           // O5's moves queued
  } cases[] = {
      {"G66 (SUB.NC)\nG17 G90 G1 X1 F10 P5\nG67\nM30\n", 2, 0, 0},
      {"G66 (SUB.NC)\nG17 G90 G1 X1 F10\nX2 P5\nG67\nM30\n", 3, 1, 0},
      // A G66 with its program number: a move's P names no other program.
      {"G66 P5\nG17 G90 G1 X1 F10\nX2 P9\nG67\nM30\n", 3, 0, 1},
      {"G66 (SUB.NC)\nG17 G90 G54.1 P5 G1 X1 F10\nG67\nM30\n", 0, 1, 0},
      {"G66 (SUB.NC)\nG17 G90 G1 X1 F10\nX2\nG67\nM30\n", 0, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    NcDryRunResult result;
    const std::string out = Run(c.program, &result);
    EXPECT_EQ(Occurrences(out, "INC G91.0Z-1.0"), c.calls) << out;
    EXPECT_EQ(Occurrences(out, "INC G91.0Y9.0"), c.o5_calls) << out;
    ExpectEndOrRefusedP(out, result, c.refused_line);
  }
}

// A machine in millimetres throughout: programs default to G21, the axes
// and the coordinate system keep millimetres.
constexpr char kMetricSettings[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\System]
"machineType"=dword:00000001
"numOfCoordSys"=dword:00000001
"numOfTools"=dword:0000000a

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\PROBING]
"ReportFile"="C:\\NC\\report.txt"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\Code\Group6]
"defaultVal"=dword:00000015

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\CoordSys0]
"metricUnits"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\AxisX0]
"Enabled"=dword:00000001
"Motor"=dword:00000000
"metricUnits"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\AxisY0]
"Enabled"=dword:00000001
"Motor"=dword:00000001
"metricUnits"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZIMO\Device0\Nc0\AxisZ0]
"Enabled"=dword:00000001
"Motor"=dword:00000002
"metricUnits"=dword:00000001
)";

// On a metric machine the offsets and tool values read by variables, and a
// rounded axis word, are in millimetres with the millimetre format.
TEST_F(MacroDryRun, VariablesOfAMetricMachineReadInMillimetres) {
  std::ofstream(home_.path() / "registry.reg") << kMetricSettings;
  NcDryRunResult result;
  const std::string out = Run(
      "G10 P1 X100.\n"
      "G10 P1001 Z50. R4.\n"
      "DPRNT[G54X#5221[43]]\n"
      "DPRNT[L#2001[43]R#2401[43]]\n"
      "G1 X[ROUND[1.23456]] F100\n"
      "M30\n",
      &result);
  EXPECT_TRUE(result.ok) << result.stopped;
  EXPECT_EQ(out.find("error "), std::string::npos) << out;
  EXPECT_EQ(ReadAll(folder_ / "report.txt"), "G54X100.000\nL50.000R4.000\n");
  // X 1.235 in G54, whose X offset is 100: the format of millimetres.
  EXPECT_NE(out.find(" G1.0F100.0 X101.235 BSTOP\n"), std::string::npos) << out;
}

// The settings with a second coordinate system of the same units beside the
// first: its axes X, Y and Z on motors 4 to 6 (counted from 0).
std::string WithSecondSystem(const std::string& settings, bool metric) {
  std::string two = settings;
  const std::string one_system = "\"numOfCoordSys\"=dword:00000001";
  two.replace(two.find(one_system), one_system.size(), "\"numOfCoordSys\"=dword:00000002");
  const std::string key =
      "\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\";
  const std::string units = metric ? "\"metricUnits\"=dword:00000001\n" : "";
  two += key + "CoordSys1]\n" + units;
  const char* axes[] = {"AxisX1]\n", "AxisY1]\n", "AxisZ1]\n"};
  for (int i = 0; i < 3; ++i) {
    two += key + axes[i] + "\"Enabled\"=dword:00000001\n\"Motor\"=dword:0000000" +
           std::to_string(4 + i) + "\n" + units;
  }
  return two;
}

// A program's own G20 or G21 sets the units its variables read in: an offset
// read into a variable and sent back as an axis word lands where the offset
// was given, and a rounded axis word takes that unit's decimals (inch 4,
// millimetre 3), whatever units the machine starts in, in either
// coordinate system.
TEST_F(MacroDryRun, VariablesReadInTheUnitsTheProgramSet) {
  const struct {
    std::string settings;
    unsigned cs;
    const char* program;
    const char* report;
    const char* moves;  // the G53 move to the offset, then the rounded word in G54
  } cases[] = {
      // 1 inch is 25.4 mm; 1.2346 in = 31.35884 mm, plus the offset.
      {kMetricSettings, 0, "G20\nG10 P1 X1.\n", "G54X1.000\n",
       " G53.0X25.4 BSTOP\n| G1.0F254.0 X56.75884 BSTOP\n"},
      // 25.4 mm is 1 inch; 1.235 mm = 0.048622 in, plus the offset.
      {kSettings, 0, "G21\nG10 P1 X25.4\n", "G54X25.400\n",
       " G53.0X1.0 BSTOP\n| G1.0F.393701 X1.048622 BSTOP\n"},
      // The same in the second system, whose codes go to the card with .001.
      {WithSecondSystem(kMetricSettings, true), 1, "G20\nG10 P1 X1.\n", "G54X1.000\n",
       " G53.001X25.4 BSTOP\n| G1.001F254.0 X56.75884 BSTOP\n"},
      {WithSecondSystem(kSettings, false), 1, "G21\nG10 P1 X25.4\n", "G54X25.400\n",
       " G53.001X1.0 BSTOP\n| G1.001F.393701 X1.048622 BSTOP\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(home_.path() / "registry.reg") << c.settings;
    fs::remove(folder_ / "report.txt");
    NcDryRunResult result;
    NcDryRunOptions options;
    options.cs = c.cs;
    const std::string out = Run(std::string(c.program) +
                                    "DPRNT[G54X#5221[43]]\n"
                                    "#1=#5221\n"
                                    "G53 G1 X#1 F10\n"
                                    "G1 X[ROUND[1.23456]]\n"
                                    "M30\n",
                                &result, options);
    EXPECT_TRUE(result.ok) << result.stopped;
    EXPECT_EQ(ReadAll(folder_ / "report.txt"), c.report) << c.program << " cs " << c.cs;
    const std::string moves = c.moves;
    const std::size_t bar = moves.find('|');
    EXPECT_NE(out.find(moves.substr(0, bar)), std::string::npos) << c.program << c.cs << out;
    EXPECT_NE(out.find(moves.substr(bar + 1)), std::string::npos) << c.program << c.cs << out;
  }
}

// A sign apart from its digits belongs to value words only: a G or M code's
// number keeps its sign, and no G code is negative: the word is an error
// and no G code comes of it.
TEST_F(MacroDryRun, ACodeNumberWithASignApartIsRefused) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"G- 1 X1", "error 0xC011004E cs 0 line 1: Address code value not found or is invalid\n"},
      {"G-1 X1", "error 0xC0110057 cs 0 line 1: G code is invalid\n"},
      {"X1 M- 3", "error 0xC011004E cs 0 line 1: Address code value not found or is invalid\n"},
  };
  for (const auto& c : cases) {
    NcDryRunResult result;
    const std::string out = Run(std::string(c.line) + "\nM30\n", &result);
    EXPECT_NE(out.find(c.error), std::string::npos) << c.line << "\n" << out;
    // No rapid move and no other G code comes of the word.
    EXPECT_EQ(out.find(" G0"), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("G.0"), std::string::npos) << c.line << "\n" << out;
  }
  // The value words keep the sign apart from its digits.
  const std::string out = Run("G1 X- 1 F100\nM30\n");
  EXPECT_NE(out.find(" G1.0F100.0 X-1.0 BSTOP\n"), std::string::npos) << out;
}

// An axis word that overflowed, or is no number, refuses its block whole:
// an error names the letter and no part of the move reaches the card.
TEST_F(MacroDryRun, AnAxisWordThatIsNoFiniteNumberRefusesTheBlock) {
  const std::string big = "1" + std::string(160, '0');  // squared: beyond a double
  const struct {
    std::string line;
    const char* error;
  } cases[] = {
      {"G1 X#1 Y5 F100", "error 0xC0110057 cs 0 line 2: X code is invalid\n"},
      {"G1 Y5 Z-#1 F100", "error 0xC0110057 cs 0 line 2: Z code is invalid\n"},
      {"G1 X[#1-#1] Y5 F100", "error 0xC0110057 cs 0 line 2: X code is invalid\n"},
  };
  for (const auto& c : cases) {
    const std::string out = Run("#1=" + big + "*" + big + "\n" + c.line + "\nM30\n");
    EXPECT_NE(out.find(c.error), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("Y5"), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("F100"), std::string::npos) << c.line << "\n" << out;
  }
}

// The same for every other value word: arc centres and radius, a rotation,
// a dwell, the speed, the feed, a tool value, tool and offset numbers and M
// codes.
// Nothing of the block reaches the card.
TEST_F(MacroDryRun, AnyWordThatIsNoFiniteNumberRefusesTheBlock) {
  const std::string big = "1" + std::string(160, '0');
  const struct {
    const char* line;
    const char* letter;
  } cases[] = {
      {"G2 X1 Y0 I#1 F100", "I"},   {"G2 X1 Y0 J#1 F100", "J"}, {"G18 G2 X1 Z0 K#1 F100", "K"},
      {"G3 X1 Y1 R#1 F100", "R"},   {"G68 X0 Y0 R#1", "R"},     {"G4 P#1", "P"},
      {"S#1 M3", "S"},              {"G10 P1003 R#1", "R"},     {"G43 H#1 Z1", "H"},
      {"G41 D#1 G1 X1 F100", "D"},  {"G1 X1 F#1", "F"},         {"T#1", "T"},
      // An M code: synchronised (at least 100), kept whole, or beyond the
      // card's unsigned 32 bits.
      {"M#1", "M"},                 {"M[#1-#1]", "M"},          {"G1 X1 F100 M5000000000", "M"},
      {"G1 X1 F100 M-1", "M"},      {"G1 X1 F100 M-0.5", "M"},   {"G1 X1 F100 M-1 M200", "M"},
  };
  for (const auto& c : cases) {
    const std::string out = Run("#1=" + big + "*" + big + "\n" + c.line + "\nM30\n");
    const std::string error =
        "error 0xC0110057 cs 0 line 2: " + std::string(c.letter) + " code is invalid\n";
    EXPECT_NE(out.find(error), std::string::npos) << c.line << "\n" << out;
    // No text of line 2 (its block starts "M22=2" or "M22==2").
    EXPECT_EQ(out.find("M22=2 "), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("M22==2 "), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("inf"), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("nan"), std::string::npos) << c.line << "\n" << out;
  }
  // The tool's radius is untouched by the refused G10.
  const std::string out =
      Run("G10 P1003 R2.5\n#1=" + big + "*" + big + "\nG10 P1003 R#1\nG41 D3 G1 X1 F100\nM30\n");
  EXPECT_NE(out.find("CCR 2.5"), std::string::npos) << out;
}

// A block refused for a word of no finite value ends no block either: under
// G66.1 it calls nothing (the macro ran with the block's words lost).
TEST_F(MacroDryRun, ABlockRefusedUnderAModalCallCallsNothing) {
  File("O5002.NC", "IF [#24 NE #0] GOTO 5\n#24=99\nN5 G1 X#24 Y7\nM99\n");
  const std::string big = "1" + std::string(160, '0');
  const std::string out = Run("#109=" + big + "*" + big +
                              "\nG66.1 P5002\nG1 X10 F100\nG1 X#109\nG1 X20 S#109\nG67\n"
                              "G1 X30\nM30\n");
  EXPECT_NE(out.find("error 0xC0110057 cs 0 line 4: X code is invalid\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("error 0xC0110057 cs 0 line 5: S code is invalid\n"), std::string::npos)
      << out;
  // Two calls, the G66.1 block's own and the good block's (its X taken);
  // the program goes on after G67.
  std::size_t calls = 0;
  for (std::size_t at = out.find("M99.000"); at != std::string::npos;
       at = out.find("M99.000", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(calls, 2u) << out;
  EXPECT_NE(out.find(" X10.0 Y7.0 "), std::string::npos) << out;
  EXPECT_NE(out.find(" X30.0 BSTOP\n"), std::string::npos) << out;
}

// A call whose program number or count is below 0 or beyond 32 bits, or no
// finite number, names no program: cut to 32 bits it called another one
// (P4294972296 ran O5000), taken as 0 it called O0. The line is refused: no
// call, no handshake.
TEST_F(MacroDryRun, ACallNumberBeyondThirtyTwoBitsIsRefused) {
  File("O5000.NC", "X1\nM99\n");
  const std::string big = "1" + std::string(160, '0');
  const struct {
    std::string line;
    const char* error;
  } cases[] = {
      {"G65 P4294972296", "error 0xC0110057 cs 0 line 2: P code is invalid\n"},
      {"G65 P5000 L4294967298", "error 0xC0110057 cs 0 line 2: L code is invalid\n"},
      {"G65 P#1", "error 0xC0110057 cs 0 line 2: P code is invalid\n"},
      // Below 0 it names no program either (it called O0).
      {"G65 P-5000", "error 0xC0110057 cs 0 line 2: P code is invalid\n"},
      {"G65 P5000 L-2", "error 0xC0110057 cs 0 line 2: L code is invalid\n"},
      {"M98 P5000 L4294967298", "error 0xC0110057 cs 0 line 2: L code is invalid\n"},
      {"G66 P5000 L[-#1]", "error 0xC0110057 cs 0 line 2: L code is invalid\n"},
      // The main program's passes.
      {"M99 L4294967298", "error 0xC0110057 cs 0 line 2: L code is invalid\n"},
  };
  for (const auto& c : cases) {
    NcDryRunResult result;
    const std::string out = Run("#1=" + big + "*" + big + "\n" + c.line + "\nG1 X2\nM30\n", &result);
    EXPECT_NE(out.find(c.error), std::string::npos) << c.line << "\n" << out;
    EXPECT_FALSE(result.ok) << c.line;
    EXPECT_EQ(out.find("X1.0"), std::string::npos) << c.line << "\n" << out;
    // (M98 and M99 are blocks: their handshake goes first; the call fails
    // when it starts.)
    if (c.line.rfind("M9", 0) != 0) {
      EXPECT_EQ(out.find("M24==1"), std::string::npos) << c.line << "\n" << out;
    }
  }
}

// A refused block leaves no state behind: the blocks after it start from
// the state before it (its feed, distance mode and M30 never took effect).
TEST_F(MacroDryRun, ABlockRefusedForAWordThatIsNoFiniteNumberChangesNoState) {
  const std::string big = "#1=1" + std::string(160, '0') + "*1" + std::string(160, '0') + "\n";
  const struct {
    std::string program;
    const char* next;  // the text of the block after the refused one
  } cases[] = {
      {"G1 X0 F100\n" + big + "F#1\nG1 X1\nM30\n", " G1.0F100.0 X1.0 BSTOP\n"},
      // Y1 in G90 with the G54 offset of 10, not 1 further in G91.
      {"G10 P1 Y10\nG90 G54 G1 F100\n" + big + "G91 G1 X[#1] Y1\nG1 Y1\nM30\n",
       " G1.0F100.0 Y11.0 BSTOP\n"},
      // The program does not end at the refused block's M30.
      {"G1 X0 F100\n" + big + "G1 X#1 M30\nG1 X4\nM30\n", " G1.0F100.0 X4.0 BSTOP\n"},
  };
  for (const auto& c : cases) {
    const std::string out = Run(c.program);
    EXPECT_NE(out.find("error 0xC0110057 cs 0 line "), std::string::npos) << c.program << out;
    EXPECT_NE(out.find(c.next), std::string::npos) << c.program << out;
  }
}

// A word whose value does not read at all refuses its block whole, as the
// server's parser does: its error is recorded, no word of the line goes out
// and the error ends the run. A stray character in an expression (after a
// whole term too) is such an error, in a block's word and in a statement.
TEST_F(MacroDryRun, AWordThatDoesNotReadRefusesTheBlock) {
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"G1 X$2 Y5 F100", "error 0xC011003A cs 0 line 2: Term expected\n"},
      {"G1 X- Y5 F100", "error 0xC011004A cs 0 line 2: Operand stack underflow\n"},
      {"G1 X#1$+3 Y5 F100", "error 0xC011003C cs 0 line 2: Operator expected\n"},
      {"G1 X 1.5 Y5 F100",
       "error 0xC011004E cs 0 line 2: Address code value not found or is invalid\n"},
      {"#1 = 2 $ + 3", "error 0xC011003C cs 0 line 2: Operator expected\n"},
      {"IF [1 EQ 1] THEN #1 = 7 $ + 1", "error 0xC011003C cs 0 line 2: Operator expected\n"},
      // A character no word holds, after a plain or bracketed value too (a
      // decimal comma read as X2 would move to the wrong place).
      {"G1 X2,5 Y5 F100",
       "error 0xC011004E cs 0 line 2: Address code value not found or is invalid\n"},
      {"G1 X2$+3 Y5 F100",
       "error 0xC011004E cs 0 line 2: Address code value not found or is invalid\n"},
      {"G1 X[2]$+3 Y5 F100",
       "error 0xC011004E cs 0 line 2: Address code value not found or is invalid\n"},
      {"G65 P5001 X1,5 Y5", "error 0xC011004E cs 0 line 2: Address code value not found or is invalid\n"},
  };
  for (const auto& c : cases) {
    NcDryRunResult result;
    const std::string out =
        Run("G1 X1 F100\n" + std::string(c.line) + "\nDPRNT[V#1[43]]\nG1 Y9\nM30\n", &result);
    EXPECT_FALSE(result.ok) << c.line << "\n" << out;
    EXPECT_EQ(result.stopped, "line 2: an error ended the run") << c.line;
    EXPECT_NE(out.find(c.error), std::string::npos) << c.line << "\n" << out;
    EXPECT_NE(out.find(" X1.0 "), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("Y5"), std::string::npos) << c.line << "\n" << out;
    EXPECT_EQ(out.find("Y9"), std::string::npos) << c.line << "\n" << out;
    EXPECT_FALSE(fs::exists(folder_ / "report.txt")) << c.line;
  }
  // A byte-order mark, a form feed and bytes of a comment's text are no
  // stray characters: the program reads.
  NcDryRunResult result;
  const std::string out = Run("\xEF\xBB\xBFG1 X1 F100 (Ma\xC3\x9F, $5)\n\x0C\nG1 Y2\nM30\n", &result);
  EXPECT_TRUE(result.ok) << result.stopped << out;
  EXPECT_NE(out.find(" G1.0F100.0 Y2.0 BSTOP\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace macro_dry_run_test
}  // namespace zimo::nc

namespace zimo::nc {
namespace macro_dry_run_test {
namespace {

// A program that never ends stops at the step limit with an error. Each run
// is bounded by a generous deadline, so that a missing limit fails the test
// instead of hanging it.
TEST_F(MacroDryRun, AProgramThatNeverEndsStopsAtTheStepLimit) {
  const struct {
    const char* program;
  } cases[] = {
      {"N1 GOTO 1\n"},
      {"#1=0\nWHILE [#1 LT 1] DO1\nX1\nEND1\nM30\n"},
      {"N5 M98 P31\nGOTO 5\n"},
  };
  File("O31.NC", "Z1\nM99\n");
  NcDryRunOptions options;
  options.step_limit = 500;
  for (const auto& c : cases) {
    auto run = std::async(std::launch::async, [&] {
      NcDryRunResult result;
      Run(c.program, &result, options);
      return result;
    });
    if (run.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
      ADD_FAILURE() << "the dry run of \"" << c.program << "\" did not stop";
      std::_Exit(1);  // the run cannot be stopped from here
    }
    const NcDryRunResult result = run.get();
    EXPECT_FALSE(result.ok) << c.program;
    EXPECT_EQ(result.steps, 500u) << c.program;
    EXPECT_EQ(result.stopped.rfind("the run reached its limit of 500 steps before the program's end", 0),
              0u)
        << result.stopped;
  }
}

// A subprogram that calls itself stops at the depth limit: the call that
// would go deeper fails with one record that says why (not besides it the
// "unable to open" of a missing file, which named a file that is there),
// and the run ends there.
TEST_F(MacroDryRun, ASubprogramThatCallsItselfStopsAtTheDepthLimit) {
  File("O40.NC", "G65 P40 A1\nM99\n");
  File("O41.NC", "M98 P41\nM99\n");
  NcDryRunOptions options;
  options.step_limit = 2000;  // far beyond the depth limit
  const struct {
    const char* program;
    const char* file;
  } cases[] = {
      {"G65 P40\nM30\n", "C:\\NC\\O40.NC"},
      {"M98 P41\nM30\n", "C:\\NC\\O41.NC"},
  };
  for (const auto& c : cases) {
    NcDryRunResult result;
    const std::string out = Run(c.program, &result, options);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.stopped, "line 1: the call failed");
    // The records: the one refusal, on the line of the call that went too
    // deep (1450: no room left for another level).
    std::string records;
    for (std::size_t at = out.find("error "); at != std::string::npos; at = out.find("error ", at)) {
      const std::size_t end = out.find('\n', at);
      records += out.substr(at, end - at + 1);
      at = end;
    }
    EXPECT_EQ(records, std::string("error 0x000005AA cs 0 line 1: Program calls nested more than "
                                   "64 levels deep: ") +
                           c.file + "\n")
        << c.program;
    // The main program's call and the 64 levels below it each queued a call.
    EXPECT_LT(result.steps, 200u);
  }
}

}  // namespace
}  // namespace macro_dry_run_test
}  // namespace zimo::nc
