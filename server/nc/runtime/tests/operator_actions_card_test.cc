// The operator's actions of a controller open on a simulated PCI card, the
// host playing the panel: what the card receives and what its words hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvan/dpr_api.h"
#include "corvan/status_api.h"
#include "nc/runtime/control_actions.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace operator_actions_card_test {
namespace {

class OperatorActionsCardTest : public NcCardTest {
 protected:
  // Opens controller 0 on `device` with its actions wired.
  NcOperatorActions& OpenWithActions(uint32_t device) {
    NcControl& c = Control(0);
    actions_ = std::make_unique<NcControlActions>(c);
    actions_->InstallHooks(c);
    EXPECT_TRUE(c.Open(device));
    return actions_->actions();
  }
  // The entries the card received after the first `from`, without the
  // library's flush (^X) before each command.
  std::vector<std::string> LogSince(int card, std::size_t from) {
    const std::vector<std::string> log = Log(card);
    std::vector<std::string> since;
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i] != "^X") since.push_back(log[i]);
    }
    return since;
  }
  void TearDown() override {
    NcCardTest::TearDown();
    actions_.reset();
  }

  std::unique_ptr<NcControlActions> actions_;

  void ActionsAndWordsOnTheCard(int device) {
    NcOperatorActions& a = OpenWithActions(static_cast<uint32_t>(device));
    NcPanelWords& words = a.words();
    // The panel defaults of the open: axis X, continuous jog, speed 1.
    EXPECT_EQ(words.PanelFromCard(panel::kAxisSelect), 1u);
    EXPECT_EQ(words.PanelFromCard(panel::kJogSelect), 3u);
    EXPECT_EQ(words.PanelFromCard(panel::kSpeedSelect), 1u);

    // Manual mode: the monitor aborts (^A) and closes the rotary buffer.
    std::size_t mark = Log(device).size();
    EXPECT_EQ(a.SetMode(7), 1);
    EXPECT_EQ(words.PanelFromCard(panel::kMode), 2u);
    EXPECT_TRUE(Eventually([&] {
      return InOrder(LogSince(device, mark), {"^A", ""}) &&
             ZimoDPRRotBufOpen(static_cast<uint32_t>(device)) == 0;
    })) << ::testing::PrintToString(LogSince(device, mark));

    mark = Log(device).size();
    EXPECT_EQ(a.SetSpeedSelect(9), 1);
    // jogSpeedMed 20 units/min at 1000 counts per unit: 1/3 count per ms.
    EXPECT_EQ(LogSince(device, mark), (std::vector<std::string>{
                                          "i122=0.333333", "i222=0.333333", "i322=0.333333"}));
    EXPECT_EQ(words.PanelFromCard(panel::kSpeedSelect), 3u);
    EXPECT_EQ(a.words().Host(host::kSpeedSelect), 3u);

    mark = Log(device).size();
    EXPECT_TRUE(a.SetFeedOverride(0, 150.0));
    EXPECT_FALSE(a.SetFeedOverride(0, 200.5));
    EXPECT_EQ(LogSince(device, mark), std::vector<std::string>{"&1%150.0"});

    // The zero shift's program runs once; when it has ended the monitor
    // points the system at its rotary buffer again (else the next cycle
    // start's "R" would run program 999, not the part program).
    mark = Log(device).size();
    EXPECT_EQ(a.ZeroShift(0, false, 0, true, 0.0, false), 1);
    const std::vector<std::string> shift = {"OPEN PROG 999 CLEAR", "G92.1", "CLOSE", "&1 B999 R",
                                            "&1 B0"};
    EXPECT_TRUE(Eventually([&] { return InOrder(LogSince(device, mark), shift); }))
        << ::testing::PrintToString(LogSince(device, mark));
    std::vector<std::string> sent;
    for (const std::string& e : LogSince(device, mark)) {
      if (e != "&1??") sent.push_back(e);  // the monitor's question whether 999 still runs
    }
    EXPECT_EQ(sent, shift);

    mark = Log(device).size();
    EXPECT_EQ(a.ProgramActionAll('R'), 0);
    EXPECT_TRUE(LogSince(device, mark).empty());

    // Out of range: nothing reaches the card.
    mark = Log(device).size();
    EXPECT_EQ(a.ZeroShift(0, false, 9, false, 1.0, false), 0);
    EXPECT_TRUE(LogSince(device, mark).empty());

    // Auto mode: once the monitor has taken it, the system's ring is open,
    // and a cycle start with no program loaded is refused: no request goes
    // up, whether the card shows a start active or not, and no part starts.
    // (Before the monitor's pass the ring is not open yet and the request
    // alone would go: waiting for the ring keeps the test off that race.)
    NcLibraryWords card(static_cast<uint32_t>(device), Control(0).card());
    words.SetPanelCardOnly(panel::kCycleStart, 1, true);
    EXPECT_EQ(a.SetMode(1), 1);
    ASSERT_TRUE(Eventually([&] { return Control(0).RotaryOpen(); }));
    ASSERT_NE(Control(0).parts(), nullptr);
    const auto part_start = Control(0).parts()->counters().partStartTime();
    EXPECT_EQ(a.CycleStart(), 0);
    EXPECT_EQ(card.ReadBits(14280, 12, 1), 0u);
    words.SetPanelCardOnly(panel::kCycleStart, 0, true);
    EXPECT_EQ(a.CycleStart(), 0);
    EXPECT_EQ(card.ReadBits(14280, 12, 1), 0u);
    EXPECT_EQ(Control(0).parts()->counters().partStartTime(), part_start);
  }

  // The operator's own road to a run: auto mode, then cycle start once the
  // program waits in the card's ring. The cycle start must find the rotary
  // buffer the controller opened (the card's status copy does not show it)
  // and send the run.
  // With `zero_shift_first` the operator has cleared the zero shift before:
  // its one-off card program must not take the cycle start's place.
  void CycleStartRunsALoadedProgram(uint32_t device, bool spran, bool zero_shift_first = false) {
    LoadCardPrograms(device, spran);
    ASSERT_NE(ZimoSendCommandA(device, "I190=60000"), 0);
    ASSERT_TRUE(HomeMotors(device, 3));
    NcOperatorActions& a = OpenWithActions(device);
    NcControl& c = Control(0);
    if (zero_shift_first) {
      EXPECT_EQ(a.ZeroShift(0, false, 0, true, 0.0, false), 1);
    }
    ASSERT_TRUE(c.LoadProgram(
        0, WriteProgram("square.nc", "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n")));
    EXPECT_EQ(a.SetMode(1), 1);
    ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty() && c.parser_state(0) == 9; }));
    const int card = static_cast<int>(device);
    const std::size_t mark = Log(card).size();
    // The controller takes up auto mode at the monitor's next pass and
    // restarts the program, which undoes a start that came before: the
    // operator presses cycle start again until the program runs. A press
    // while that restart is still to come is refused (0); the one that ran
    // the program was taken (1).
    int last_press = -1;
    EXPECT_TRUE(Eventually(
        [&] {
          if (c.parts()->counters().PartsTotal() >= 1) return true;
          last_press = a.CycleStart();
          return Eventually([&] { return c.parts()->counters().PartsTotal() >= 1; }, 500ms);
        },
        90s));
    EXPECT_EQ(last_press, 1);
    EXPECT_TRUE(InOrder(LogSince(card, mark), {"&1 R"}))
        << ::testing::PrintToString(LogSince(card, mark));
  }

  // A fatal error kills every motor, an abort aborts every program and a
  // feed hold holds, even while the host has an open rotary buffer and no
  // program loaded (auto mode, nothing loaded yet).
  void KillAndAbortWithoutAProgram(uint32_t device) {
    NcOperatorActions& a = OpenWithActions(device);
    NcControl& c = Control(0);
    EXPECT_EQ(a.SetMode(1), 1);
    ASSERT_TRUE(Eventually([&] { return c.RotaryOpen(); }));
    const int card = static_cast<int>(device);
    std::size_t mark = Log(card).size();
    EXPECT_EQ(a.ProgramActionAll('A'), 1);
    EXPECT_TRUE(InOrder(LogSince(card, mark), {"^A"})) << ::testing::PrintToString(LogSince(card, mark));
    mark = Log(card).size();
    EXPECT_EQ(a.FeedHold(), 1);
    EXPECT_TRUE(InOrder(LogSince(card, mark), {"&1 H"}))
        << ::testing::PrintToString(LogSince(card, mark));
    // The card's PLC posts fatal message 1: the monitor kills the motors.
    mark = Log(card).size();
    NcLibraryWords words(device, c.card());
    words.WriteDword(15748, 1);
    EXPECT_TRUE(Eventually([&] { return InOrder(LogSince(card, mark), {"^K"}); }))
        << ::testing::PrintToString(LogSince(card, mark));
  }
};

TEST_F(OperatorActionsCardTest, ActionsAndWordsOnTheOlderCard) { ActionsAndWordsOnTheCard(0); }
TEST_F(OperatorActionsCardTest, ActionsAndWordsOnTheSpranCard) { ActionsAndWordsOnTheCard(1); }
TEST_F(OperatorActionsCardTest, KillAndAbortWithoutAProgramOnTheOlderCard) {
  KillAndAbortWithoutAProgram(0);
}
TEST_F(OperatorActionsCardTest, KillAndAbortWithoutAProgramOnTheSpranCard) {
  KillAndAbortWithoutAProgram(1);
}
TEST_F(OperatorActionsCardTest, CycleStartAfterAZeroShiftRunsTheLoadedProgram) {
  CycleStartRunsALoadedProgram(0, false, true);
}
TEST_F(OperatorActionsCardTest, CycleStartRunsALoadedProgramOnTheOlderCard) {
  CycleStartRunsALoadedProgram(0, false);
}
TEST_F(OperatorActionsCardTest, CycleStartRunsALoadedProgramOnTheSpranCard) {
  CycleStartRunsALoadedProgram(1, true);
}

// With the card playing its own panel (OperationMode 0) the host's cycle
// start is the request bit the card's panel program starts the card on.
// While a search reads the program (the ring about to be reset, nothing
// read ahead) the request is held back, as the host's own start is: it used
// to go up, and the panel program then ran what the ring's reset drops, or
// an empty ring that runs the first blocks read once the search ends. No
// panel program runs here, so a request raised stays for the test to see.
TEST_F(OperatorActionsCardTest, ACycleStartDuringASearchIsHeldBackWhenTheCardPlaysItsPanel) {
  NcSettings(0, 0).SetLong("System", "OperationMode", 0);
  std::string text = "G91\r\n";
  for (int i = 1; i < 120; ++i) text += "X1\r\n";
  text += "X2 (here)\r\nM30\r\n";
  NcOperatorActions& a = OpenWithActions(0);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("search.nc", text)));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.currentMode() == 1 && !c.RotaryResetPending(); }));
  const auto requested = [] {
    uint32_t bit = 2;
    EXPECT_NE(ZimoDPRGetMemBits(0, 14280, 12, 1, &bit), 0);
    return bit;
  };
  ASSERT_EQ(requested(), 0u);
  std::vector<int> started;
  std::vector<uint32_t> raised;
  c.events().search_progress = [&](unsigned, uint32_t) {
    started.push_back(a.CycleStart());
    raised.push_back(requested());
    return 1L;
  };
  ASSERT_TRUE(c.SearchText(0, "HERE", false, true));
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started, std::vector<int>(started.size(), 0));
  EXPECT_EQ(raised, std::vector<uint32_t>(started.size(), 0u));

  // The search has ended: the request goes up.
  c.events().search_progress = nullptr;
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  EXPECT_EQ(a.CycleStart(), 1);
  EXPECT_EQ(requested(), 1u);
}

}  // namespace
}  // namespace operator_actions_card_test
}  // namespace zimo::nc::testing
