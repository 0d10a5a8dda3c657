// The lathe's repetitive cycles: contour capture and its errors, the
// geometry of arcs, the kept contours, and the cycle files G70 to G73 as the
// fill thread will stream them. Each test runs in a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nc/language/block_record.h"
#include "nc/translator/lathe_cycles.h"
#include "nc/translator/lathe_geometry.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/translator.h"
#include "nc_translator_fixture.h"
#include "temp_home.h"

namespace zimo::nc {
namespace nc_lathe_cycles_test {
namespace {

// A lathe's X and Z in both coordinate systems, each system with its fill
// mode and cycle files, in a working directory of the test's own.
NcGroupTable LatheTable() {
  NcGroupTable table = DefaultGroupTable(2);
  table.machine = kMachineLathe;
  return table;
}

class NcLatheCyclesTest : public testing::NcTranslatorFixture {
 protected:
  NcLatheCyclesTest() : NcLatheCyclesTest({{0, 'X', 0}, {0, 'Z', 2}, {1, 'X', 4}, {1, 'Z', 5}}) {}
  explicit NcLatheCyclesTest(std::initializer_list<testing::FixtureAxis> axes)
      : NcTranslatorFixture(LatheTable(), axes) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) old_dir_ = cwd;
    EXPECT_EQ(::chdir(home_.path().c_str()), 0);
    for (unsigned cs = 0; cs < 2; ++cs) {
      translator_.cs[cs].fill_mode = &fill_[cs];
      translator_.cs[cs].cycle_files = &files_[cs];
    }
  }
  ~NcLatheCyclesTest() override {
    if (!old_dir_.empty()) {
      EXPECT_EQ(::chdir(old_dir_.c_str()), 0);
    }
  }
  void Run(const std::vector<std::string>& lines, unsigned cs = 0) {
    for (const std::string& l : lines) Translate(l, cs);
  }
  static std::string File(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<uint32_t> ErrorIds() const {
    std::vector<uint32_t> ids;
    for (const auto& e : card_.errors) ids.push_back(e.id);
    return ids;
  }

  zimo::testing::TempHome home_;
  std::string old_dir_;
  NcFillModeState fill_[2];
  NcCycleFiles files_[2];
};

// The contour of the fixtures: N10 to N20 of lines and one R arc, from the
// start point X40 Z2, allowances U0.4 W0.1.
const std::vector<std::string> kTurnContour = {"N10 G0 X10 S800", "G1 Z-10 F0.1", "G2 X15 Z-15 R5",
                                               "N20 G1 X30 T3 H3"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The roughing file of the turning fixture, in radius and in diameter
// programming alike.
const char kTurnFile[] =
    "BSTARTG18\n"
    "G0.0X30.4 Z2.1 \n"
    "G0.0X25.4 \n"
    "M22==2G1.0Z-14.9 \n"
    "G1.0X26.4 Z-13.9 \n"
    "G0.0Z2.1 BSTOP\n"
    "BSTARTG0.0X20.4 \n"
    "M22==2G1.0Z-14.9 \n"
    "G1.0X21.4 Z-13.9 \n"
    "G0.0Z2.1 BSTOP\n"
    "BSTARTG0.0X15.4 \n"
    "M22==2G1.0Z-14.9 \n"
    "G1.0X16.4 Z-13.9 \n"
    "G0.0Z2.1 BSTOP\n"
    "BSTARTM22==2G0.0X10.4 Z2.1 \n"
    "M22==2G1.0X10.4 Z-9.9 \n"
    "M22==2G2.0X15.4 Z-14.9 R5.0 \n"
    "M22==2G1.0X30.4 Z-14.9 \n"
    "G0.0X40.0 Z2.0 \n"
    "M22==2DWELL0BSTOP\n"
    "\n";

TEST_F(NcLatheCyclesTest, TurningCycleFile) {
  Run({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1"});
  EXPECT_EQ(block_[0].capture_flag, 1u);
  // The contour's blocks send nothing while they are collected.
  for (const std::string& l : kTurnContour) EXPECT_EQ(Translate(l), "") << l;
  EXPECT_EQ(card_.errors.size(), 0u);
  EXPECT_EQ(block_[0].capture_flag, 0u);
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  EXPECT_EQ(files_[0].cycle_name(), "g71out.nc");
  // Levels 25.4, 20.4 and 15.4 below the last X 30.4; 10.4 is the first
  // point's X and is not cut. The level 15.4 meets the arc's end.
  EXPECT_EQ(File("g71out.nc"), kTurnFile);
  // The blocks after the cycle translate again.
  EXPECT_NE(Translate("G0 X50"), "");
}

TEST_F(NcLatheCyclesTest, DiameterProgrammingHalvesXAndU) {
  block_[0].group_code[22] = table_[kDiameterXAxis];
  Run({"G0 X80 Z2", "G71 U5 R1", "G71 P10 Q20 U0.8 W0.1", "N10 G0 X20 S800", "G1 Z-10 F0.1",
       "G2 X30 Z-15 R5", "N20 G1 X60 T3 H3"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_EQ(File("g71out.nc"), kTurnFile);
}

// Coordinate system 1 marks its lines with M23 instead of M22 (and names its
// codes with the system's number, as every motion line of it does).
TEST_F(NcLatheCyclesTest, SecondCoordinateSystemMarksWithM23) {
  Run(With({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1"}, kTurnContour), 1);
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_EQ(fill_[1].mode(), kFillFileToBinary);
  std::string expected = kTurnFile;
  for (std::size_t at = expected.find("M22=="); at != std::string::npos;
       at = expected.find("M22==", at)) {
    expected.replace(at, 3, "M23");
  }
  for (const char* code : {"G0.0", "G1.0", "G2.0"}) {
    for (std::size_t at = expected.find(code); at != std::string::npos;
         at = expected.find(code, at + 6)) {
      expected.replace(at, 4, std::string(code, 2) + ".001");
    }
  }
  EXPECT_EQ(File("g71out.nc"), expected);
}

TEST_F(NcLatheCyclesTest, FacingCycleFile) {
  Run({"G0 X40 Z2", "G72 W3 R0.5", "G72 P10 Q20 U0.4 W0.1", "N10 G0 Z-10", "G1 X20",
       "N20 G1 X10 Z0"});
  EXPECT_TRUE(card_.errors.empty());
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  EXPECT_EQ(File("g72out.nc"),
            "BSTARTG18\n"
            "G0.0X40.4 Z.1 \n"
            "G0.0Z-2.9 \n"
            "M22==2G1.0X13.4 \n"
            "G1.0X13.9 Z-2.4 \n"
            "G0.0X40.4 BSTOP\n"
            "BSTARTG0.0Z-5.9 \n"
            "M22==2G1.0X16.4 \n"
            "G1.0X16.9 Z-5.4 \n"
            "G0.0X40.4 BSTOP\n"
            "BSTARTG0.0Z-8.9 \n"
            "M22==2G1.0X19.4 \n"
            "G1.0X19.9 Z-8.4 \n"
            "G0.0X40.4 BSTOP\n"
            "BSTARTM22==2G0.0X40.4 Z-9.9 \n"
            "M22==2G1.0X20.4 Z-9.9 \n"
            "M22==2G1.0X10.4 Z.1 \n"
            "G0.0X40.0 Z2.0 \n"
            "M22==2DWELL0BSTOP\n"
            "\n");
}

// In facing the contour pass writes an arc's radius with the X axis's
// precision (3 here, Z keeps 4).
TEST_F(NcLatheCyclesTest, FacingArcRadiusTakesThePrecisionOfX) {
  axes_.axes[0].precision = 3;
  Run({"G0 X40 Z2", "G72 W3 R0.5", "G72 P10 Q20 U0.4 W0.1", "N10 G0 Z-10", "G1 X20",
       "N20 G2 X10 Z0 R7.12345"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  const std::string file = File("g72out.nc");
  EXPECT_NE(file.find("M22==2G2.0X10.4 Z.1 R7.123 \n"), std::string::npos) << file;
}

TEST_F(NcLatheCyclesTest, PatternCycleReliefShrinksToNone) {
  Run({"G0 X40 Z2", "G73 U3 W1.5 R3", "G73 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G1 Z-10", "N20 X30"});
  EXPECT_TRUE(card_.errors.empty());
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  // Passes at relief 3, 1.5, 0 in X and 1.5, 0.75, 0 in Z from the contour
  // with its finishing allowance (U0.4 W0.1), which the last pass leaves
  // once: X10.4 and Z-9.9 for the programmed X10 and Z-10 (it used to
  // leave twice the allowance, X10.8 and Z-9.8). The start point and the
  // rapids back to it are the start's with allowance and relief.
  EXPECT_EQ(File("g73out.nc"),
            "BSTARTG18\n"
            "G0.0X43.4 Z3.6 \n"
            "M22==2G0.0X13.4 Z3.6 \n"
            "M22==2G1.0X13.4 Z-8.4 \n"
            "M22==2G1.0X33.4 Z-8.4 \n"
            "M22==2G0.0X43.4 Z3.6 DWELL0BSTOP\n"
            "BSTARTG0.0X41.9 Z2.85 \n"
            "M22==2G0.0X11.9 Z2.85 \n"
            "M22==2G1.0X11.9 Z-9.15 \n"
            "M22==2G1.0X31.9 Z-9.15 \n"
            "M22==2G0.0X41.9 Z2.85 DWELL0BSTOP\n"
            "BSTARTG0.0X40.4 Z2.1 \n"
            "M22==2G0.0X10.4 Z2.1 \n"
            "M22==2G1.0X10.4 Z-9.9 \n"
            "M22==2G1.0X30.4 Z-9.9 \n"
            "M22==2G0.0X40.4 Z2.1 DWELL0BSTOP\n"
            "BSTARTG0.0X40.0 Z2.0 \n"
            "M22==2DWELL0BSTOP\n"
            "\n");
}

TEST_F(NcLatheCyclesTest, FinishingFollowsTheKeptContour) {
  const std::vector<std::string> program =
      With({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1"}, kTurnContour);
  Run(program);
  // The program run again from its first line keeps one contour only.
  line_[0] = 0;
  Run(program);
  EXPECT_EQ(translator_.profiles.size(), 1u);
  Translate("G70 P10 Q20");
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  EXPECT_EQ(File("g70out.nc"),
            "BSTART\n"
            "G18\n"
            "S800M26==800\n"
            "M22==2G0.0X10.0 Z2.0 \n"
            "F.1 \n"
            "M22==2G1.0X10.0 Z-10.0 \n"
            "M22==2G2.0X15.0 Z-15.0 R5.0 \n"
            "M43==3T03H3.000000X0.000000Z0.000000DWE0\n"
            "M22==2G1.0X30.0 Z-15.0 \n"
            "G0.0X40.0 Z2.0 \n"
            "DWELL0BSTOP\n");
}

TEST_F(NcLatheCyclesTest, FinishingRefusals) {
  // No Q: nothing written.
  Translate("G70 P10");
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{0xC0110065});
  EXPECT_EQ(File("g70out.nc"), "");
  // No contour of these P and Q: an empty file, nothing to stream.
  Translate("G70 P10 Q20");
  EXPECT_EQ(ErrorIds(), (std::vector<uint32_t>{0xC0110065, 0xC0110066}));
  EXPECT_TRUE(std::filesystem::exists("g70out.nc"));
  EXPECT_EQ(File("g70out.nc"), "");
  EXPECT_EQ(fill_[0].mode(), kFillParsedToBinary);
  EXPECT_EQ(files_[0].cycle_file(), nullptr);
}

// Each program ends in the error of the block marked by its last line, and
// the cycle does not run. A contour refused before its Q line is still taken
// up to that line and dropped there: none of its lines is sent as a plain
// move (the finished contour cut at full depth, with no roughing before).
// The lines after the Q line run as they are.
TEST_F(NcLatheCyclesTest, CaptureErrors) {
  struct Case {
    std::vector<std::string> lines;
    uint32_t id;
    bool at_q = false;  // the failing line carries the Q label, or the cycle names none
  };
  const std::vector<Case> cases = {
      // No G71 first line: the depth is 0 at the first block after.
      {{"G71 P10 Q20 U0.4 W0.1", "N10 G0 X10"}, 0xC011005D},
      {{"G71 P10 U0.4 W0.1"}, 0xC011005A, true},
      {{"G71 P10 Q20 W0.1"}, 0xC011005A},
      {{"G71 U2 R1", "G71 P10 Q20 U0 W0.1", "N10 G0 X10"}, 0xC011005C},
      {{"G71 U2 R1", "G71 P10 Q20 U0.4 W0.1", "N20 G0 X10"}, 0xC011005E, true},
      {{"G71 U2 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "N20 G1 Z-10"}, 0xC0110063, true},
      {{"G72 W2 R1", "G72 P10 Q20 U0.4 W0.1", "N10 G0 Z-10", "N20 G1 X10"}, 0xC0110063, true},
      {{"G73 U1 W1 R2", "G73 P10 Q20 U0.4 W0.1", "N10 G0 X10", "N20 G1 Z-10"}, 0xC0110063, true},
      {{"G71 U2 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G2 X15 Z-15"}, 0xC011005F},
      {{"G71 U2 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G2 X10 Z0 R5"}, 0xC0110061},
      // A radius short of half the chord (7.07): no centre.
      {{"G71 U2 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G1 Z-10", "G2 X15 Z-15 R3"},
       0xC0110061},
      {{"G71 U2 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G1 X5", "N20 G1 X30"}, 0xC0110062,
       true},
      {{"G73 U1 W1 R0", "G73 P10 Q20 U0.4 W0.1", "N10 G0 X10"}, 0xC011005D},
      // Passes past any memory: two billion levels, divisions past 2^63.
      {{"G71 U0.001 R0.001", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G1 Z-10",
        "N20 G1 X4000000"},
       0xC011005D, true},
      {{"G73 U1 W1 R99999999999999999999", "G73 P10 Q20 U0.4 W0.1", "N10 G0 X10"}, 0xC011005D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    InitBlockRecord(block_[0], table_);
    translator_.cs[0].lathe = NcLatheCycleSets{};
    card_.errors.clear();
    Run(With({"G0 X40 Z2"}, c.lines));
    EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{c.id});
    if (!c.at_q) {
      // The rest of the contour, its Q line included, sends nothing.
      EXPECT_EQ(block_[0].capture_flag, 1u);
      EXPECT_EQ(Translate("G1 X35 Z-20"), "");
      EXPECT_EQ(Translate("N20 G1 X38"), "");
    }
    EXPECT_EQ(block_[0].capture_flag, 0u);
    // The line after the contour is a move of its own again.
    EXPECT_NE(Translate("G0 X50 Z5").find("X50"), std::string::npos);
    EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{c.id});
    EXPECT_EQ(fill_[0].mode(), kFillParsedToBinary);
  }
}

TEST_F(NcLatheCyclesTest, BlocksBeforeTheContourAreConsumed) {
  Run({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1"});
  EXPECT_EQ(Translate("G0 X99 Z99"), "");
  EXPECT_EQ(Translate("M8"), "");
  Run(kTurnContour);
  EXPECT_TRUE(card_.errors.empty());
  EXPECT_EQ(File("g71out.nc"), kTurnFile);
}

TEST_F(NcLatheCyclesTest, CentreOfARadiusArc) {
  Vec3 c;
  // Radius half the chord: the chord's middle.
  ASSERT_TRUE(CircleCentreFromRadius({0, 0, 0}, {6, 0, 8}, 5.0, {0, -1, 0}, true, &c));
  EXPECT_DOUBLE_EQ(c.x, 3.0);
  EXPECT_DOUBLE_EQ(c.z, 4.0);
  // From X0 to X10 with R 13: 12 to either side of the chord, on the side
  // of (0, -1, 0) x (10, 0, 0) = (0, 0, 10) when clockwise.
  ASSERT_TRUE(CircleCentreFromRadius({0, 0, 0}, {10, 0, 0}, 13.0, {0, -1, 0}, true, &c));
  EXPECT_DOUBLE_EQ(c.x, 5.0);
  EXPECT_DOUBLE_EQ(c.z, 12.0);
  ASSERT_TRUE(CircleCentreFromRadius({0, 0, 0}, {10, 0, 0}, 13.0, {0, -1, 0}, false, &c));
  EXPECT_DOUBLE_EQ(c.z, -12.0);
  EXPECT_FALSE(CircleCentreFromRadius({0, 0, 0}, {6, 0, 8}, 4.9, {0, -1, 0}, true, &c));
}

// An arc that starts where it ends has no side for its centre: refused, no
// coordinates that are not numbers.
TEST_F(NcLatheCyclesTest, RadiusArcBackToItsStartIsRefused) {
  Vec3 c;
  EXPECT_FALSE(CircleCentreFromRadius({1, 0, 2}, {1, 0, 2}, 5.0, {0, -1, 0}, true, &c));
  Run({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G1 Z-10",
       "G2 X10 Z-10 R5"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{0xC0110061});
  // The contour's Q line ends it, unsent.
  EXPECT_EQ(block_[0].capture_flag, 1u);
  EXPECT_EQ(Translate("N20 G1 X30"), "");
  EXPECT_EQ(block_[0].capture_flag, 0u);
}

// A half turn given by I and K is an arc like any other; one whose centre is
// not equally far from both ends is refused.
TEST_F(NcLatheCyclesTest, IkArcsOfAnyAngle) {
  Run({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X10", "G1 Z-10",
       "G3 X20 Z-10 I5 K0", "N20 G1 X30"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_NE(File("g71out.nc").find("M22==2G3.0X20.4 Z-9.9 R5.0 \n"), std::string::npos);
  const LatheProfile* kept = translator_.profiles.FindProfile(1, 10, 20);
  ASSERT_NE(kept, nullptr);
  EXPECT_DOUBLE_EQ(kept->points[2].centreX, 15.4);
  EXPECT_EQ(kept->points[2].byRadius, 1);
  // A 60-degree arc: from (10, -10) to (15, -10 + 8.660254) about (15, -10)... the
  // centre 5 from both ends.
  card_.errors.clear();
  Run({"G71 P30 Q40 U0.4 W0.1", "N30 G0 X10", "G1 Z-10", "G3 X20 Z-10 I4 K0", "N40 G1 X30"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{0xC0110060});
}

// Both coordinate systems collect a G71 contour at once, their blocks
// interleaved: each keeps its own.
TEST_F(NcLatheCyclesTest, CoordinateSystemsCaptureApart) {
  translator_.cs[1].program_id = 2;
  const std::vector<std::string> first = {"G0 X40 Z2",  "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1",
                                          "N10 G0 X10", "G1 Z-10",   "N20 G1 X30"};
  const std::vector<std::string> second = {"G0 X50 Z4",  "G71 U5 R1", "G71 P10 Q20 U0.2 W0.2",
                                           "N10 G0 X20", "G1 Z-20",   "N20 G1 X40"};
  for (std::size_t i = 0; i < first.size(); ++i) {
    Translate(first[i], 0);
    Translate(second[i], 1);
  }
  EXPECT_TRUE(card_.errors.empty());
  const LatheProfile* a = translator_.profiles.FindProfile(1, 10, 20);
  const LatheProfile* b = translator_.profiles.FindProfile(2, 10, 20);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const double ax[] = {10, 10, 30, 40}, az[] = {2, -10, -10, 2};
  const double bx[] = {20, 20, 40, 50}, bz[] = {4, -20, -20, 4};
  ASSERT_EQ(a->count, 3u);
  ASSERT_EQ(b->count, 3u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(a->points[i].x, ax[i], 1e-9) << i;
    EXPECT_NEAR(a->points[i].z, az[i], 1e-9) << i;
    EXPECT_NEAR(b->points[i].x, bx[i], 1e-9) << i;
    EXPECT_NEAR(b->points[i].z, bz[i], 1e-9) << i;
  }
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  EXPECT_EQ(fill_[1].mode(), kFillFileToBinary);
}

// A cycle file that cannot be created: the error names it, nothing streams.
TEST_F(NcLatheCyclesTest, CycleFileThatCannotBeCreated) {
  std::filesystem::create_directory("g71out.nc");
  Run({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1"});
  Run(kTurnContour);
  ASSERT_EQ(ErrorIds(), std::vector<uint32_t>{0x40110016});
  EXPECT_NE(card_.errors[0].text.find("g71out.nc"), std::string::npos);
  EXPECT_EQ(block_[0].capture_flag, 0u);
  EXPECT_EQ(fill_[0].mode(), kFillParsedToBinary);
  EXPECT_EQ(files_[0].cycle_file(), nullptr);
}

// One program roughs two contours under the same P and Q: the finishing
// pass follows the one captured last, with none of the first one's points,
// speed or feed.
TEST_F(NcLatheCyclesTest, FinishingAfterAnotherContourOfTheSameLabels) {
  Run(With({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1"}, kTurnContour));
  Run({"G0 X40 Z2", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X20", "G1 Z-5", "N20 G1 X25"});
  EXPECT_EQ(translator_.profiles.size(), 1u);
  Translate("G70 P10 Q20");
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_EQ(File("g70out.nc"),
            "BSTART\n"
            "G18\n"
            "M22==8G0.0X20.0 Z2.0 \n"
            "M22==8G1.0X20.0 Z-5.0 \n"
            "M22==8G1.0X25.0 Z-5.0 \n"
            "G0.0X40.0 Z2.0 \n"
            "DWELL0BSTOP\n");
}

// A depth of cut too small to move a level at these coordinates: refused,
// not cut at the same level without end.
TEST_F(NcLatheCyclesTest, DepthBelowTheCoordinatesResolutionIsRefused) {
  Run({"G0 X400000000000 Z2", "G71 U0.00001 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X100000000000",
       "G1 Z-10", "N20 G1 X300000000000"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{0xC011005D});
  EXPECT_EQ(block_[0].capture_flag, 0u);
  EXPECT_EQ(fill_[0].mode(), kFillParsedToBinary);
  EXPECT_EQ(files_[0].cycle_file(), nullptr);
}

// A lathe whose coordinate system has a Z axis (four decimals) and no X
// axis: the cycle files still carry the X words, with the six decimals of
// a word whose axis names no precision, the block's values unconverted; the
// turning levels stop within a millionth of the contour's first X.
class NcLatheWithoutXTest : public NcLatheCyclesTest {
 protected:
  NcLatheWithoutXTest() : NcLatheCyclesTest({{0, 'Z', 2}}) {}
};

TEST_F(NcLatheWithoutXTest, FacingWritesXWithSixDecimals) {
  Run({"G0 X40 Z2", "G72 W3 R0.5", "G72 P10 Q20 U0.4 W0.1", "N10 G0 Z-10", "G1 X20",
       "N20 G2 X10 Z0 R7.1234567"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  // The arc's centre is (14.790231, -5.509769): the levels -2.9, -5.9 and
  // -8.9 meet it at X 21.418409, 21.902991 and 21.055211; its radius is
  // written with the X word's six decimals too.
  EXPECT_EQ(File("g72out.nc"),
            "BSTARTG18\n"
            "G0.0X40.4 Z.1 \n"
            "G0.0Z-2.9 \n"
            "M22==2G1.0X21.418409 \n"
            "G1.0X21.918409 Z-2.4 \n"
            "G0.0X40.4 BSTOP\n"
            "BSTARTG0.0Z-5.9 \n"
            "M22==2G1.0X21.902991 \n"
            "G1.0X22.402991 Z-5.4 \n"
            "G0.0X40.4 BSTOP\n"
            "BSTARTG0.0Z-8.9 \n"
            "M22==2G1.0X21.055211 \n"
            "G1.0X21.555211 Z-8.4 \n"
            "G0.0X40.4 BSTOP\n"
            "BSTARTM22==2G0.0X40.4 Z-9.9 \n"
            "M22==2G1.0X20.4 Z-9.9 \n"
            "M22==2G2.0X10.4 Z.1 R7.123457 \n"
            "G0.0X40.0 Z2.0 \n"
            "M22==2DWELL0BSTOP\n"
            "\n");
}

TEST_F(NcLatheWithoutXTest, TurningCutsALevelAMillionthPastTheFirstX) {
  // The first X is 10.39995 with the allowance: the level 10.4 lies 0.00005
  // beyond it, more than a millionth, so it is cut (through the arc about
  // (15.39995, -9.9), at Z -9.9224).
  Run({"G0 X40 Z2", "G71 U5 R1", "G71 P10 Q20 U0.4 W0.1", "N10 G0 X9.99995 S800",
       "G1 Z-10 F0.1", "G2 X15 Z-15 R5", "N20 G1 X30 T3 H3"});
  EXPECT_EQ(ErrorIds(), std::vector<uint32_t>{});
  EXPECT_EQ(fill_[0].mode(), kFillFileToBinary);
  EXPECT_EQ(File("g71out.nc"),
            "BSTARTG18\n"
            "G0.0X30.4 Z2.1 \n"
            "G0.0X25.4 \n"
            "M22==2G1.0Z-14.9 \n"
            "G1.0X26.4 Z-13.9 \n"
            "G0.0Z2.1 BSTOP\n"
            "BSTARTG0.0X20.4 \n"
            "M22==2G1.0Z-14.9 \n"
            "G1.0X21.4 Z-13.9 \n"
            "G0.0Z2.1 BSTOP\n"
            "BSTARTG0.0X15.4 \n"
            "M22==2G1.0Z-14.9 \n"
            "G1.0X16.4 Z-13.9 \n"
            "G0.0Z2.1 BSTOP\n"
            "BSTARTG0.0X10.4 \n"
            "M22==2G1.0Z-9.9224 \n"
            "G1.0X11.4 Z-8.9224 \n"
            "G0.0Z2.1 BSTOP\n"
            "BSTARTM22==2G0.0X10.39995 Z2.1 \n"
            "M22==2G1.0X10.39995 Z-9.9 \n"
            "M22==2G2.0X15.4 Z-14.9 R5.0 \n"
            "M22==2G1.0X30.4 Z-14.9 \n"
            "G0.0X40.0 Z2.0 \n"
            "M22==2DWELL0BSTOP\n"
            "\n");
}

}  // namespace
}  // namespace nc_lathe_cycles_test
}  // namespace zimo::nc
