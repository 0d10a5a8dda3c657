// A tuning program's writer that opens a PLC buffer on the card and then
// loses the card (it falls silent right after the open, or the writer's
// process is killed there) must not leave the buffer open for everyone
// else: the next holder of the card's lock, in this process or another,
// closes it before its own exchange, so that a plain query gets its value
// and the card runs, not stores, what comes. Over the simulated serial card.
//
// The program also plays the other processes: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/tuning_api.h"
#include "platform/process.h"
#include "serial_card_fixture.h"
#include "tuning/tuning.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

constexpr char kChildRoleVariable[] = "CORVAN_TEST_CHILD_ROLE";

// The card's servo time and motor 1's program line right after the open of
// PLC 31 in the brushless current-loop step.
constexpr char kServoTime[] = "3713707";
constexpr char kLineAfterOpen[] = "P179=I179";

// Exit codes of the child roles.
constexpr int kChildAnswered = 20;
constexpr int kChildNotOpened = 10;
constexpr int kChildWrongAnswer = 11;
constexpr int kChildStepEnded = 21;

bool Exchange(const char* command, const std::string& reply) {
  char buffer[64] = {};
  const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, command);
  return word == (kStatusAck | static_cast<std::uint32_t>(reply.size())) && buffer == reply;
}

// "query": opens device 0 and asks for the servo time; kChildAnswered when
// the card's value came back whole. "step": opens device 0 and runs motor
// 1's brushless current-loop step (it is killed inside).
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  if (OpenZimoDevice(0) != 1) return kChildNotOpened;
  if (role == "query") {
    return Exchange("I10", std::string(kServoTime) + "\r") ? kChildAnswered : kChildWrongAnswer;
  }
  if (role == "step") {
    char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
    DoACurrentLoopStep(0, 1, 10, 1000, 1, text, 50, 4, 0);
    return kChildStepEnded;
  }
  return 99;
}

class TuningOpenBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tuning::ForgetCurrentLoopTest();
    RegisterSerialDevice(0, 1);
    card_ = std::make_unique<SerialCard>(1);
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
    for (const char* line : {"I900=6527", "I901=0", "I902=3", "I10=3713707"}) {
      ASSERT_EQ(card().Execute(line).error, 0);
    }
    card().StartServoClock(4.0);
    card().script().ClearLog();
  }
  void TearDown() override {
    if (child_.valid() && child_.IsRunning()) {
      (void)child_.Signal(SIGKILL);
      (void)child_.Wait(10s);
    }
    card().StopServoThread();
    ShutdownZimoDevice(0, 1);
    App().End();
  }

  cardsim::Card& card() { return card_->card(); }

  // Starts this program in `role`.
  void StartChild(const char* role) {
    platform::SpawnOptions options;
    options.environment.push_back(std::string(kChildRoleVariable) + "=" + role);
    auto spawned = platform::Spawn({TestProgramPath()}, options);
    ASSERT_TRUE(spawned.ok()) << spawned.status().ToString();
    child_ = std::move(spawned.value());
    started_.Reset(child_.pid());
  }

  // The card is usable again: a plain query answered with its value, an
  // assignment run rather than stored, no buffer open.
  void ExpectTheCardRunsCommands(const char* after) {
    EXPECT_TRUE(Exchange("I10", std::string(kServoTime) + "\r")) << after;
    EXPECT_EQ(ZimoSendCommandA(0, "P101=2222"), 1) << after;
    EXPECT_TRUE(Exchange("P101", "2222\r")) << after << ": the assignment was stored, not run";
    EXPECT_EQ(card().OpenBuffer(), "") << after;
  }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
  platform::Process child_;
  ScopedChildProcess started_;  // killed also when the program ends at a hang
};

// The card falls silent right after it took "OPEN PLC 31 CLEAR" and answers
// again once the step has given up. The step reports failure; the next
// client, whichever it is, finds the card running commands.
TEST_F(TuningOpenBufferTest, ACardSilentAfterTheOpenIsClosedForTheNextClient) {
  enum class Next { kQueryInAnotherProcess, kRestoreInThisProcess };
  for (const Next next : {Next::kQueryInAnotherProcess, Next::kRestoreInThisProcess}) {
    const char* name =
        next == Next::kQueryInAnotherProcess ? "another process's query" : "this process's restore";
    card().script().ClearLog();
    card().script().SilenceAt(kLineAfterOpen, -1);
    UseSilentPartWayCharTimeout(0);
    FinishesWithin("the step on a card that falls silent", [&] {
      char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
      EXPECT_EQ(DoACurrentLoopStep(0, 1, 10, 1000, 1, text, 50, 4, 0), 0) << name;
    });
    ASSERT_TRUE(card_->Received("OPEN PLC 31 CLEAR")) << name;
    ASSERT_TRUE(card_->Received(kLineAfterOpen)) << name;
    // The fault this guards against: the card keeps the buffer open.
    ASSERT_EQ(card().OpenBuffer(), "PLC 31") << name;
    card().script().ClearSilence();
    UseMutedCharTimeout(0, false);

    if (next == Next::kQueryInAnotherProcess) {
      ASSERT_NO_FATAL_FAILURE(StartChild("query"));
      auto code = child_.Wait(120s);
      ASSERT_TRUE(code.ok()) << name;
      EXPECT_EQ(*code, kChildAnswered) << name;
      EXPECT_EQ(card().OpenBuffer(), "") << name;
    }
    // The restore puts the card back (the step changed nothing it restores
    // before the silence) and leaves no buffer open.
    FinishesWithin("the restore", [&] { EXPECT_EQ(RestoreModifiedIvars(0, 1), 1) << name; });
    EXPECT_EQ(card().OpenBuffer(), "") << name;
    ExpectTheCardRunsCommands(name);
  }
}

// The step's process is killed while it waits for the answer to the line
// after the open (holding the card's lock): the next holder closes the
// buffer it left.
TEST_F(TuningOpenBufferTest, AStepKilledAfterTheOpenLeavesTheCardRunningCommands) {
  card().script().SilenceAt(kLineAfterOpen, -1);
  ASSERT_NO_FATAL_FAILURE(StartChild("step"));
  ASSERT_TRUE(card_->Received("OPEN PLC 31 CLEAR"));
  ASSERT_TRUE(card_->Received(kLineAfterOpen));
  ASSERT_TRUE(child_.Signal(SIGKILL).ok());
  auto code = child_.Wait(30s);
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(*code, 128 + SIGKILL) << "the step ended before it was killed";
  ASSERT_EQ(card().OpenBuffer(), "PLC 31");
  card().script().ClearSilence();

  FinishesWithin("the exchanges after the killed step",
                 [&] { ExpectTheCardRunsCommands("after the killed step"); });
}

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  if (const char* role = std::getenv(zimo::corvan::kChildRoleVariable)) {
    return zimo::corvan::RunChildRole(role);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
