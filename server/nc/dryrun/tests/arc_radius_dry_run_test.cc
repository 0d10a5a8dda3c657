// Arcs by centre whose end is not as far from the centre as their start:
// the card would cut another arc than the one drawn, so the run records a
// warning on the arc's line (most often centres written from the arc's
// start while the control reads them absolute, G90.1, its default).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nc/dryrun/dry_run.h"
#include "platform/home.h"
#include "temp_home.h"

namespace zimo::nc {
namespace arc_radius_dry_run_test {
namespace {

namespace fs = std::filesystem;

// A mill with X, Y, Z in millimetres or inches, programs in C:\NC.
std::string Settings(bool metric) {
  const std::string key =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0";
  std::string text = "REGEDIT4\n\n" + key + "\\System]\n\"machineType\"=dword:00000001\n" +
                     "\"numOfCoordSys\"=dword:00000001\n\"numOfTools\"=dword:0000000a\n\n" + key +
                     "\\CoordSys0]\n\"metricUnits\"=dword:0000000" + (metric ? "1" : "0") + "\n";
  int motor = 0;
  for (const char* axis : {"X", "Y", "Z"}) {
    text += "\n" + key + "\\Axis" + axis + "0]\n\"Enabled\"=dword:00000001\n\"Motor\"=dword:0000000" +
            std::to_string(motor++) + "\n\"metricUnits\"=dword:0000000" + (metric ? "1" : "0") +
            "\n";
  }
  return text;
}

class ArcRadiusDryRun : public ::testing::Test {
 protected:
  ArcRadiusDryRun() { fs::create_directories(folder_); }
  void File(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  // The records of a run of `program` (main.nc), one a line.
  std::string Records(const std::string& program, bool metric = true) {
    std::ofstream(platform::RegistryFile(), std::ios::trunc) << Settings(metric);
    File("main.nc", program);
    NcDryRun run{NcDryRunOptions{}};
    const NcDryRunResult result = run.RunFile("C:\\NC\\main.nc");
    EXPECT_TRUE(result.ok) << result.stopped;
    std::ostringstream out;
    run.Print(out);
    std::string records;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("BSTART", 0) != 0) records += line + "\n";
    }
    return records;
  }

  zimo::testing::TempHome home_;
  fs::path folder_ = home_.path() / "drive_c" / "NC";
};

constexpr char kAbsoluteCentre[] =
    ": the centre is absolute (G90.1); centres written from the arc's start need G91.1\n";
constexpr char kOtherArc[] = ": the card cuts another arc\n";

struct ArcCase {
  const char* what;
  const char* program;
  bool metric;
  std::string records;  // "" for none
};

void PrintTo(const ArcCase& c, std::ostream* out) { *out << c.what; }

class ArcRadiusCases : public ArcRadiusDryRun, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(ArcRadiusCases, AnArcWhoseRadiiDifferIsWarnedAboutOnItsLine) {
  const ArcCase& c = GetParam();
  EXPECT_EQ(Records(c.program, c.metric), c.records) << c.program;
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, ArcRadiusCases,
    ::testing::Values(
        // A quarter circle about X0 Y0 from X10 Y0, its centre written from
        // the start: under G90.1 the card takes X-10 Y0 as the centre.
        ArcCase{"relative centre, absolute mode",
                "G21 G90 G17\nG0 X10 Y0\nG2 X0 Y-10 I-10 J0 F100\nM30\n", true,
                std::string("warning 0xC0110060 cs 0 line 3: Arc end is 14.1421 mm from its "
                            "centre, its start 20.0000 mm") +
                    kAbsoluteCentre},
        ArcCase{"relative centre after G91.1",
                "G21 G90 G17 G91.1\nG0 X10 Y0\nG2 X0 Y-10 I-10 J0 F100\nM30\n", true, ""},
        ArcCase{"absolute centre", "G21 G90 G17\nG0 X10 Y0\nG2 X0 Y-10 I0 J0 F100\nM30\n",
                true, ""},
        // Incremental end point, the same mistake and its mend.
        ArcCase{"incremental words, relative centre, absolute mode",
                "G21 G90 G17\nG0 X10 Y0\nG91 G3 X-10 Y10 I-10 J0 F100\nM30\n", true,
                std::string("warning 0xC0110060 cs 0 line 3: Arc end is 14.1421 mm from its "
                            "centre, its start 20.0000 mm") +
                    kAbsoluteCentre},
        ArcCase{"incremental words, relative centre after G91.1",
                "G21 G90 G17 G91.1\nG0 X10 Y0\nG91 G3 X-10 Y10 I-10 J0 F100\nM30\n", true, ""},
        // An end point off the circle: 0.02 mm is warned about, 0.008 mm
        // (rounded words) is not.
        ArcCase{"end 0.02 mm off", "G21 G90 G91.1\nG0 X10 Y0\nG2 X0 Y-10.02 I-10 J0 F100\nM30\n",
                true,
                std::string("warning 0xC0110060 cs 0 line 3: Arc end is 10.0200 mm from its "
                            "centre, its start 10.0000 mm") +
                    kOtherArc},
        ArcCase{"end 0.008 mm off",
                "G21 G90 G91.1\nG0 X10 Y0\nG2 X0 Y-10.008 I-10 J0 F100\nM30\n", true, ""},
        // In inches: 0.0005 in (0.0127 mm) is warned about, 0.0003 in
        // (0.0076 mm) is not.
        ArcCase{"inch end 0.0005 in off",
                "G20 G90 G91.1\nG0 X1 Y0\nG2 X0 Y-1.0005 I-1 J0 F10\nM30\n", false,
                std::string("warning 0xC0110060 cs 0 line 3: Arc end is 1.0005 in from its "
                            "centre, its start 1.0000 in") +
                    kOtherArc},
        ArcCase{"inch end 0.0003 in off",
                "G20 G90 G91.1\nG0 X1 Y0\nG2 X0 Y-1.0003 I-1 J0 F10\nM30\n", false, ""},
        // A metric program on an inch machine: compared as the card gets it.
        ArcCase{"metric program, inch axes",
                "G21 G90 G91.1\nG0 X10 Y0\nG2 X0 Y-10.02 I-10 J0 F100\nM30\n", false,
                std::string("warning 0xC0110060 cs 0 line 3: Arc end is 0.3945 in from its "
                            "centre, its start 0.3937 in") +
                    kOtherArc},
        // The ZX plane's centre words are K and I.
        ArcCase{"ZX plane", "G21 G90 G18\nG0 X10 Z0\nG2 X0 Z10 I-10 K0 F100\nM30\n", true,
                std::string("warning 0xC0110060 cs 0 line 3: Arc end is 14.1421 mm from its "
                            "centre, its start 20.0000 mm") +
                    kAbsoluteCentre},
        ArcCase{"ZX plane, absolute centre",
                "G21 G90 G18\nG0 X10 Z0\nG2 X0 Z10 I0 K0 F100\nM30\n", true, ""},
        // Under cutter compensation the words still give the drawn path.
        ArcCase{"cutter compensation on",
                "G21 G90 G17\nG0 X10 Y0\nG41 D1 G1 X10 Y0 F100\nG2 X0 Y-10 I-10 J0\nG40 G1 X0 "
                "Y-20\nM30\n",
                true,
                std::string("warning 0xC0110060 cs 0 line 4: Arc end is 14.1421 mm from its "
                            "centre, its start 20.0000 mm") +
                    kAbsoluteCentre},
        // An arc by its radius has no centre words to disagree.
        ArcCase{"arc by radius", "G21 G90 G17\nG0 X10 Y0\nG2 X0 Y-10 R10 F100\nM30\n", true, ""}),
    [](const auto& info) {
      std::string name;
      for (const char ch : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

// An arc of a called program is checked as the main program's are, once
// the called program has set where it starts.
TEST_F(ArcRadiusDryRun, AnArcOfACalledProgramIsCheckedToo) {
  File("O77.NC", "G90 G0 X10 Y0\nG2 X0 Y-10 I-10 J0 F100\nM99\n");
  EXPECT_EQ(Records("G21 G90 G17\nM98 P77\nM30\n"),
            std::string("warning 0xC0110060 cs 0 line 2: Arc end is 14.1421 mm from its "
                        "centre, its start 20.0000 mm") +
                kAbsoluteCentre);
}

}  // namespace
}  // namespace arc_radius_dry_run_test
}  // namespace zimo::nc
