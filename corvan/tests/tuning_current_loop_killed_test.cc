// The current-loop step test changes the card's clocks, I8, motor 1's
// gains and the other motors' activation, and the client's restore puts
// them back. A process killed in the test or in its restore cannot: the
// next holder of the card's lock, in another process, must put back what
// was changed before its own exchange.
//
// The program also plays the testing process: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_kill_rig.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/gather_api.h"
#include "corvan/tuning_api.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

// "brushless" or "brush": opens device 0 and runs that step test of motor
// 1 and then the restore, as a client does; killed part-way, or exit code
// 20 (both done) or 21 (one failed) when it ends.
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  if (role != "brushless" && role != "brush") return 99;
  if (OpenZimoDevice(0) != 1) return 10;
  char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  const std::int32_t step = role == "brush"
                                ? DoACurrentLoopStepBrush(0, 1, 10, 1000, 1, text, 50, 4, 0)
                                : DoACurrentLoopStep(0, 1, 10, 1000, 1, text, 50, 4, 0);
  const std::int32_t restored = RestoreModifiedIvars(0, 1);
  return step == 1 && restored == 1 ? 20 : 21;
}

class KilledCurrentLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1);
    // The clocks of a standard card, I8 and the motors' activation set
    // apart from what the test writes, and a running servo clock.
    for (const char* line : {"I900=6527", "I901=0", "I902=3", "I10=3713707", "I8=2", "I48=1"}) {
      ASSERT_EQ(card().Execute(line).error, 0) << line;
    }
    for (int m = 1; m <= 8; ++m) {
      ASSERT_EQ(card().Execute("I" + std::to_string(m) + "00=1").error, 0);
      ASSERT_EQ(card().Execute("I" + std::to_string(m) + "01=1").error, 0);
    }
    card().StartServoClock(4.0);
    server_ = std::make_unique<StandInServer>();
  }
  void TearDown() override {
    child_.Stop();
    card().StopServoThread();
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
  }
  cardsim::Card& card() { return card_->card(); }

  // Starts the role in a process of its own and kills it while it waits
  // for the card's answer to `line` (the card keeps it back, and runs
  // nothing, until then).
  void KillAt(const char* role, const char* line) {
    child_.KillAt(card(), role, {}, line, 120s, std::string("the ") + role + " run");
  }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
  ChildKillRig child_;
};

// Killed among the other motors' kills, inside the clock arithmetic, and
// in the restore at its last line (I8), in the brushless and the brush
// test: the next exchange, in this process, finds every I-variable the
// restore puts back as it was before the test, and gets its own answer.
TEST_F(KilledCurrentLoopTest, TheNextHolderPutsBackWhatTheKilledTestChanged) {
  struct Case {
    const char* role;
    const char* line;
    // An I-variable the killed run had changed, and its value then.
    const char* changed;
    std::int64_t changed_to;
  };
  const Case cases[] = {
      {"brushless", "#5K I500=0 I501=0", "I300", 0},
      {"brushless", "I10=928426", "I902", 0},
      {"brushless", "I8=2", "I8", 15},
      {"brush", "#5K I500=0 I501=0", "I400", 0},
      {"brush", "I10=928426", "I8", 15},
  };
  ASSERT_EQ(OpenZimoDevice(0), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " killed at " + c.line);
    const auto before = card().TakeSnapshot();
    ASSERT_NO_FATAL_FAILURE(KillAt(c.role, c.line));
    ASSERT_EQ(card().IVar(std::atoi(c.changed + 1)), c.changed_to)
        << "the run was killed before it changed " << c.changed;
    char reply[64] = {};
    FinishesWithin("the exchange after the killed test", [&] {
      EXPECT_GT(ZimoGetResponseA(0, reply, sizeof reply, "I10"), 0u);
    });
    EXPECT_STREQ(reply, "3713707\r");
    // Put back: the clocks, I8, the gains and the other motors; what stays
    // is what the restore does not cover (the gather set-up, I3 and its
    // kind, motor 1's own activation).
    for (const std::string& change : cardsim::Card::Compare(before, card().TakeSnapshot())) {
      const std::string name = change.substr(0, change.find(':'));
      EXPECT_TRUE(name == "I5" || name == "I6" || name == "I19" || name == "I20" ||
                  name == "I21" || name == "I22" || name == "I23" || name == "I48" ||
                  name == "I63" || name == "I64" || name == "I101" || name == "I179")
          << change;
    }
    EXPECT_EQ(card().IVar(8), 2);
    EXPECT_EQ(card().IVar(902), 3);
    for (int m = 2; m <= 8; ++m) {
      EXPECT_EQ(card().IVar(m * 100), 1) << "motor " << m;
      EXPECT_EQ(card().IVar(m * 100 + 1), 1) << "motor " << m;
    }
    EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
    // Put back once: a later holder sends nothing more.
    ASSERT_EQ(card().Execute("I8=5").error, 0);
    EXPECT_EQ(ZimoSendCommandA(0, "P7=8"), 1);
    EXPECT_EQ(card().IVar(8), 5);
    ASSERT_EQ(card().Execute("I8=2").error, 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  return zimo::corvan::testing::RunChildRoleOrTests(argc, argv, zimo::corvan::RunChildRole);
}
