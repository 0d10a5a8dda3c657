// zimo-nc's operator rewind (cmd 5096) on the older simulated card of the
// driver host, with a controller of two coordinate systems: the controller's
// command answers only that it knows the id, so a rewind that failed used to
// end the step, and zimo-nc, with status 0. A failed rewind fails the step
// and says why; one that went through does not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zimo_nc_tool_fixture.h"

namespace zimo::server::testing {
namespace zimo_nc_rewind_test {
namespace {

// zimo-nc's tests' server and card, with two coordinate systems and the
// NC's card programs on the card.
class ZimoNcRewindTest : public ZimoNcToolTest {
 protected:
  ZimoNcRewindTest() : ZimoNcToolTest(2) {}
  void SetUp() override {
    ZimoNcToolTest::SetUp();
    if (HasFatalFailure()) return;
    PutCardPrograms();
  }

  // zimo-nc with `arguments` to its end: its exit status (-1 when it could
  // not be run or did not end), its error stream in *said.
  int Tool(const std::vector<std::string>& arguments, std::string* said) {
    const std::filesystem::path err = home_.path() / "tool.err";
    std::string line = "exec '" + (zimo::testing::BinDir() / "zimo-nc").string() + "'";
    for (const std::string& a : arguments) line += " '" + a + "'";
    line += " </dev/null >/dev/null 2>'" + err.string() + "'";
    auto tool = platform::Spawn({"/bin/sh", "-c", line});
    if (!tool.ok()) return -1;
    auto code = tool->Wait(300s);
    *said = ReadAll(err);
    return code.ok() ? *code : -1;
  }
  std::string Program(const std::string& name) {
    const std::filesystem::path path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << "G1 X0.1 F100\r\nM30\r\n";
    return path.string();
  }
};

// The controller refuses the operator's rewind whenever the card's program
// bit is on: a program running, single-stepping or held. zimo-nc used to
// fail the step only for a running one (mode 1), and ended with status 0
// for a held program whose rewind was refused.
TEST_F(ZimoNcRewindTest, ARewindOfAHeldProgramFailsTheStep) {
  // A client of the controller as a panel: it opens controller 0, homes
  // the axes, loads a slow program into each coordinate system, starts and
  // holds it.
  ASSERT_NO_FATAL_FAILURE(OpenController());
  ASSERT_NO_FATAL_FAILURE(HomeAxes());
  const std::string slow = home_.path() / "slow.nc";
  std::ofstream(slow, std::ios::binary) << "G1 X2000 F5\r\nM30\r\n";
  const std::string other = Program("other.nc");
  ASSERT_EQ(By(*nc_, "OpenFile", {Variant(0), Variant(0), Text(slow.c_str())}), automation::S_OK);
  ASSERT_EQ(By(*nc_, "OpenFile", {Variant(0), Variant(1), Text(other.c_str())}), automation::S_OK);
  ASSERT_EQ(By(*nc_, "SetMode", {Variant(0), Variant(1)}), automation::S_OK);
  // The start is declined until the mode change's restart is done: given
  // again until the program runs.
  ASSERT_TRUE(Within2Min([&] {
    if (ProgramMode(0) == 1) return true;
    EXPECT_EQ(Command(5094), automation::S_OK);
    std::this_thread::sleep_for(100ms);
    return ProgramMode(0) == 1;
  }));
  ASSERT_EQ(Command(5095), automation::S_OK);
  ASSERT_TRUE(Within2Min([&] { return ProgramMode(0) == 3; }));

  std::string said;
  EXPECT_EQ(Tool({"-d", "0", "cmd", "5096"}, &said), 1) << said;
  EXPECT_EQ(said,
            "zimo-nc: cmd 5096: the rewind was refused: a program is running, held or "
            "single-stepping (stop it first)\n");
  // Still held where it was.
  EXPECT_EQ(ProgramMode(0), 3);
}

TEST_F(ZimoNcRewindTest, ARewindThatFailedFailsTheStepSayingWhy) {
  const std::string a = Program("a.nc"), b = Program("b.nc");
  std::string said;
  // The second coordinate system has no program: the rewind answers 0.
  EXPECT_EQ(Tool({"-d", "0", "load", "0", a, "cmd", "5096"}, &said), 1) << said;
  EXPECT_EQ(said,
            "zimo-nc: cmd 5096: the rewind failed: coordinate system 1 has no program (load one "
            "into each of the controller's 2)\n");
  // A program in each: the rewind goes through.
  EXPECT_EQ(Tool({"-d", "0", "load", "0", a, "load", "1", b, "cmd", "5096"}, &said), 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace zimo_nc_rewind_test
}  // namespace zimo::server::testing
