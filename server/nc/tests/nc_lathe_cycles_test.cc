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
#include "nc/translator/axes.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/lathe_cycles.h"
#include "nc/translator/lathe_geometry.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/offsets.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/tools.h"
#include "nc/translator/translator.h"
#include "nc_fakes.h"
#include "temp_home.h"

namespace zimo::nc {
namespace {

class NcLatheCyclesTest : public ::testing::Test {
 protected:
  NcLatheCyclesTest() : table_(DefaultGroupTable(2)) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) old_dir_ = cwd;
    EXPECT_EQ(::chdir(home_.path().c_str()), 0);
    table_.machine = kMachineLathe;
    for (unsigned cs = 0; cs < 2; ++cs) ResetOffsetTables(offsets_[cs]);
    AddAxis(0, 'X', 0);
    AddAxis(0, 'Z', 2);
    AddAxis(1, 'X', 4);
    AddAxis(1, 'Z', 5);
    for (unsigned cs = 0; cs < 2; ++cs) UpdateOffsetTotals(offsets_[cs]);
    tools_.numOfTools = 30;
    tables_.card = &card_;
    tables_.axes = &axes_;
    tables_.offsets = &offsets_;
    tables_.tools = &tools_;
    tables_.codes = &table_;
    translator_.tables = &tables_;
    translator_.num_coord_sys = 2;
    for (unsigned cs = 0; cs < 2; ++cs) {
      InitBlockRecord(block_[cs], table_);
      InitBlockRecord(previous_[cs], table_);
      translator_.cs[cs].block = &block_[cs];
      translator_.cs[cs].previous = &previous_[cs];
      translator_.cs[cs].program_id = 1;
      translator_.cs[cs].fill_mode = &fill_[cs];
      translator_.cs[cs].cycle_files = &files_[cs];
    }
  }
  ~NcLatheCyclesTest() override {
    if (!old_dir_.empty()) EXPECT_EQ(::chdir(old_dir_.c_str()), 0);
  }
  void AddAxis(unsigned cs, char letter, uint32_t motor) {
    NcAxis& a = axes_.axes[static_cast<std::size_t>(axes_.count)];
    a.letter = letter;
    a.addressCode = AxisAddressCode(letter);
    a.motorIndex = motor;
    a.coordSys = cs;
    a.precision = 4;
    axes_.slot[cs][a.addressCode] = axes_.count++;
    RecordAxisLetter(offsets_[cs], a);
  }
  // Reads line into the record of cs and translates it; the card line.
  std::string Translate(const std::string& line, unsigned cs = 0) {
    NcBlockContext context;
    context.cs = cs;
    context.table = &table_;
    context.card = &card_;
    context.env = &vars_;
    StartBlock(block_[cs], &previous_[cs]);
    ParseWords(context, block_[cs], line.c_str());
    translator_.cs[cs].line = ++line_[cs];
    const std::size_t n = TranslateBlock(translator_, cs, text_, sizeof text_);
    return std::string(text_, n);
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
  NcGroupTable table_;
  testing::FakeCardSide card_;
  testing::FakeVariables vars_;
  NcAxisTable axes_;
  std::array<CoordSysOffsets, 2> offsets_{};
  NcToolTable tools_;
  NcControlTables tables_;
  NcTranslator translator_;
  NcBlockRecord block_[2];
  NcBlockRecord previous_[2];
  NcFillModeState fill_[2];
  NcCycleFiles files_[2];
  uint32_t line_[2] = {0, 0};
  char text_[kNcLineCapacity];
};

// The contour of the fixtures: N10 to N20 of lines and one R arc, from the
// start point X40 Z2, allowances U0.4 W0.1.
const std::vector<std::string> kTurnContour = {
    "N10 G0 X10 S800", "G1 Z-10 F0.1", "G2 X15 Z-15 R5", "N20 G1 X30 T3 H3"};

std::vector<std::string> With(std::vector<std::string> head,
                              const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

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
            "BSTARTM22==2G0.0X10.4 Z2.1 \n"
            "M22==2G1.0X10.4 Z-9.9 \n"
            "M22==2G2.0X15.4 Z-14.9 R5.0 \n"
            "M22==2G1.0X30.4 Z-14.9 \n"
            "G0.0X40.0 Z2.0 \n"
            "M22==2DWELL0BSTOP\n"
            "\n");
  // The blocks after the cycle translate again.
  EXPECT_NE(Translate("G0 X50"), "");
}

}  // namespace
}  // namespace zimo::nc
