// A call line that an argument refuses part-way leaves the calling level as
// it was: its own locals and a modal call set aside for the call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "nc/dryrun/macros.h"
#include "nc/translator/program_text.h"
#include "../../tests/nc_tables_fixture.h"

namespace zimo::nc {
namespace call_line_test {
namespace {

class CallLineTest : public testing::NcTablesTest {
 protected:
  CallLineTest() {
    const std::filesystem::path folder = home_.path() / "drive_c" / "NC";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main.nc", std::ios::binary) << "G0 X0\r\n";
    NcProgramOptions options;
    options.program_id = 1;
    level_ = CreateProgramBuffer(card_, "C:\\NC\\main.nc", options, block_, nullptr);
  }
  NcDryRunMacros::LineKind Line(const char* text) {
    ++level_->parse_line;
    return macros_.RunLine(*level_, &block_, text);
  }

  NcDryRunMacros macros_{card_, tables_, settings_, 0, 0};
  std::unique_ptr<NcProgramBuffer> level_;
};

TEST_F(CallLineTest, ARefusedCallLineKeepsTheLevelsLocals) {
  ASSERT_NE(level_, nullptr);
  ASSERT_EQ(Line("#1=7"), NcDryRunMacros::LineKind::kMacroOnly);
  // A (#1) reads, then B (#2) does not.
  EXPECT_EQ(Line("G65 P9001 A1 B[1/0]"), NcDryRunMacros::LineKind::kFailed);
  EXPECT_EQ(level_->macro.locals.value[0], 7.0);
  EXPECT_EQ(level_->macro.locals.set[1], 0u);
  EXPECT_EQ(level_->macro.held_modal_call.active, false);
}

TEST_F(CallLineTest, ARefusedCallLineKeepsTheModalCallsArguments) {
  ASSERT_NE(level_, nullptr);
  // G66 with A5: the level's modal call, its argument in #1.
  ASSERT_NE(Line("G66 P9000 A5"), NcDryRunMacros::LineKind::kFailed);
  ASSERT_NE(level_->block.call_modal_a, 0u);
  EXPECT_EQ(Line("G65 P9001 B[1/0]"), NcDryRunMacros::LineKind::kFailed);
  EXPECT_EQ(level_->macro.locals.value[0], 5.0);
  EXPECT_EQ(level_->macro.locals.set[0], 1u);
  EXPECT_EQ(level_->macro.held_modal_call.active, false);
}

// An aliased M code whose call line is refused calls again the next time.
TEST_F(CallLineTest, ARefusedAliasCallLeavesTheAliasFree) {
  ASSERT_NE(level_, nullptr);
  ParseAliasSection(macros_.aliases(), "M12=9001");
  EXPECT_EQ(Line("M12 A1 B[1/0]"), NcDryRunMacros::LineKind::kFailed);
  EXPECT_EQ(Line("M12 A1"), NcDryRunMacros::LineKind::kCall);
}

}  // namespace
}  // namespace call_line_test
}  // namespace zimo::nc
