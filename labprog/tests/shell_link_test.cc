// The command path over the hosted control: what reaches the control for
// each link function, the connection check that tells a card from
// demonstration mode, and the status window's poll, brakes and kill.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_vocto_control.h"
#include "labprog/controller_link.h"
#include "labprog/lab_program.h"
#include "labprog/status_poll.h"
#include "labprog/status_window.h"
#include "labprog/vocto_class.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace shell_link_test {
namespace {

using Strings = std::vector<std::string>;

// Members are built in declaration order, and each later one takes earlier ones: the wrapper takes
// the fake control, the link takes the wrapper and window, and the program takes the link and
// shell. Reordering these fields would hand a constructor an unbuilt object.
class ShellLinkTest : public ::testing::Test {
 protected:
  // The link is built before the program, so it is pointed back at it here. Units of "counts" with
  // scale factor 1 keep user-unit scaling from adding to what the poll already does to raw values.
  ShellLinkTest() {
    link.set_program(&program);
    program.Config.UserUnits = "counts";
    program.Config.UnitsScaleFactor = 1;
  }

  // Scripts the four answers a connection asks for, in the order it asks them. The
  // twelve-character answer to "?" is what marks a card. The log is then cleared, so each test's
  // expectations hold only the commands it caused itself.
  void GoOnline(const std::string& apparatus = "3", const std::string& row2 = "0") {
    control->replies = {{"?", "123456789012"}, {"P1000", apparatus}, {"P666", "1"},
                        {"P1021", row2}};
    ASSERT_TRUE(link.ConnectController());
    control->log.clear();
  }

  // Shared, so the test can keep scripting replies and reading the log while the wrapper holds the
  // same control.
  std::shared_ptr<testing::FakeVoctoControl> control =
      std::make_shared<testing::FakeVoctoControl>();
  VoctoClass vocto{control};
  StatusWindow window;
  ControllerLink link{vocto, window};
  testing::RecordingShellWindows shell;
  LabProgram program{link, shell};
};

// Checks the full command sequence of a connection, from loading the settings to saving them. It
// also checks that the busy callback reports true and then false around the whole exchange.
TEST_F(ShellLinkTest, ConnectionAsksTheCardAndLearnsThePlant) {
  control->replies = {{"?", "123456789012"}, {"P1000", "3"}, {"P666", "1"}, {"P1021", "0"}};
  std::vector<bool> busy;
  link.on_busy = [&](bool b) { busy.push_back(b); };
  EXPECT_TRUE(link.ConnectController());
  EXPECT_EQ(control->log, (Strings{"load settings", "enable", "^X", "i3=2", "i9=0", "flush", "?",
                                   "P1000", "P666", "P1021", "save settings"}));
  // -1 is the online value here; the next test's table pairs 0 with every rejected answer.
  EXPECT_EQ(link.OnlineFlag, -1);
  EXPECT_EQ(window.ApparatusPanel.text, " Apparatus:  Model R-32 with K88");
  EXPECT_EQ(program.ApparatusTag, "3");
  EXPECT_EQ(program.Config.ApparatusCode, 3);
  // Plant 3 with P1021 answering 0 is one of the cases that hides the disturbance row.
  EXPECT_FALSE(window.StatusPanel[2].visible);
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

// Answers of 11, 13 and 0 characters all count as no card; only exactly 12 characters connects.
TEST_F(ShellLinkTest, OnlyATwelveCharacterAnswerMeansACard) {
  struct Row {
    std::string reply;
    int16_t online;
  };
  for (const Row& row : {Row{"12345678901", 0}, Row{"123456789012", -1}, Row{"1234567890123", 0},
                         Row{"", 0}}) {
    SCOPED_TRACE(row.reply);
    control->replies = {{"?", row.reply}, {"P1000", "3"}};
    control->log.clear();
    window = StatusWindow();
    EXPECT_EQ(link.ConnectController(), row.online == -1);
    EXPECT_EQ(link.OnlineFlag, row.online);
    if (row.online == 0) {
      // Nothing after "?" and the panel keeps its design text.
      EXPECT_EQ(control->log.back(), "?");
      EXPECT_EQ(window.ApparatusPanel.text, " Apparatus: ???");
    }
  }
}

// P1021 answering 1 shows the row on plant 3. Plant 6 shows it even with 0. Plant 3 with 0 and
// plant 11 with 2 both keep it hidden, so the rule is not simply "P1021 nonzero".
TEST_F(ShellLinkTest, DisturbanceRowShownByTheCardOrByPlantSix) {
  struct Row {
    std::string apparatus, p1021;
    bool shown;
  };
  for (const Row& row : {Row{"3", "1", true}, Row{"6", "0", true}, Row{"3", "0", false},
                         Row{"11", "2", false}}) {
    SCOPED_TRACE(row.apparatus + "/" + row.p1021);
    // GoOnline only replaces replies and the log, so the window is reset here to drop the previous
    // row's visibility.
    window = StatusWindow();
    GoOnline(row.apparatus, row.p1021);
    EXPECT_EQ(window.StatusPanel[2].visible, row.shown);
  }
}

// Offline, a command or read leaves the caller's reply untouched ("earlier"). A read returns 0
// even with a line queued, and none of the four link functions reaches the control.
TEST_F(ShellLinkTest, DemonstrationModeSendsNothingAndKeepsReplies) {
  control->replies = {{"?", "12345678901"}};
  EXPECT_FALSE(link.ConnectController());
  control->log.clear();
  std::string reply = "earlier";
  link.SendControllerCommand(reply, "P1001");
  EXPECT_EQ(reply, "earlier");
  control->lines = {"line"};
  EXPECT_EQ(link.ReadControllerLine(reply), 0);
  EXPECT_EQ(reply, "earlier");
  link.SendControllerLine("LIST");
  link.ClearControllerBuffer();
  EXPECT_TRUE(control->log.empty());
}

// Online, the reply is overwritten and LastLinkStatus becomes -1. Clearing the buffer sends "^X"
// and then a flush.
TEST_F(ShellLinkTest, OnlineLinkFunctions) {
  GoOnline();
  control->replies["I10"] = "3713707";
  std::string reply = "earlier";
  link.SendControllerCommand(reply, "I10");
  EXPECT_EQ(reply, "3713707");
  EXPECT_EQ(link.LastLinkStatus, -1);
  link.SendControllerLine("LIST PLC0");
  link.ClearControllerBuffer();
  EXPECT_EQ(control->log, (Strings{"I10", "line LIST PLC0", "^X", "flush"}));
  // An empty line is no line, whatever the control reports.
  control->lines = {"P1=1", ""};
  // A read returns -1 for a non-empty line. For the empty line it returns 0, clears the reply to
  // "" and sets LastLinkStatus to 0.
  EXPECT_EQ(link.ReadControllerLine(reply), -1);
  EXPECT_EQ(reply, "P1=1");
  EXPECT_EQ(link.ReadControllerLine(reply), 0);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(link.LastLinkStatus, 0);
}

// The bus base stays 528 after SetBusBase(100), the timeout reads 20000, the communication method
// is empty, and choosing a device is followed by an enable that leaves the control enabled.
TEST_F(ShellLinkTest, WrapperKeepsItsFixedMembersAndReenablesAfterTheDeviceDialog) {
  EXPECT_EQ(vocto.GetBusBase(), 528);
  vocto.SetBusBase(100);
  EXPECT_EQ(vocto.GetBusBase(), 528);
  EXPECT_EQ(vocto.GetTimeout().i2(), 20000);
  EXPECT_TRUE(vocto.GetCommMethod().is_empty());
  vocto.SelectDevice();
  EXPECT_EQ(control->log, (Strings{"select device", "enable"}));
  EXPECT_TRUE(vocto.GetEnabled().boolean());
  EXPECT_EQ(control->ids, (std::vector<automation::DispId>{54, -514, -514}));
}

// --- The poll ---------------------------------------------------------------

const Strings kTickCommands = {"M10",  "M11",  "M12",  "M13",   "M14", "M9",  "M127",
                               "M199", "M129", "M130", "M131",  "M100", "M104", "P1002",
                               "P999", "P1012", "rx0", "M136"};

// One tick asks every command of kTickCommands in that fixed order. The raw values are scaled
// before display: M10's 3200 shows as "100 counts" even with scale factor 1. A brake that is on is
// drawn in 0xC0, and an open loop or exceeded limit in 0x80.
TEST_F(ShellLinkTest, OneTickAsksInOrderAndShowsTheValues) {
  GoOnline("3", "1");
  control->replies = {{"M10", "3200"}, {"M100", "1638"}, {"M104", "2"}, {"M129", "1"},
                      {"M127", "-3276"}, {"M136", "1"}, {"P999", "-1"}, {"P1002", "2"}};
  PollTick(program, window);
  EXPECT_EQ(control->log, kTickCommands);
  EXPECT_EQ(window.CmdPosLabel.text, "100 counts");
  EXPECT_EQ(window.EncPosLabel[0].text, "0 counts");
  EXPECT_EQ(window.DACLabel.text, "0.500 volts");
  EXPECT_EQ(window.FELabel[1].text, "-1.000 volts");
  EXPECT_EQ(window.LoopStsLabel.text, "OPEN");
  EXPECT_EQ(window.LoopStsLabel.color, 0x80u);
  EXPECT_EQ(window.BrakeButton[0].text, "Axis 3 Brake ON");
  EXPECT_EQ(window.BrakeButton[0].color, 0xC0u);
  EXPECT_EQ(window.BrakeButton[2].text, "Axis 2 V-Brake Off");
  EXPECT_EQ(window.ServoLimitLabel.text, "LIMIT EXCEEDED");
  EXPECT_EQ(window.CtrlStsLabel.text, "OK");
  EXPECT_EQ(window.RotorMenuItem.text, "&Disable Rotor Speed Loop");
}

// Each row picks its label through a pointer to member. M104 "3" closes the loop, "2" opens it,
// and non-numeric "abc" also reads as open. P999 -1, P1002 1 and P1012 1 each show a limit
// exceeded.
TEST_F(ShellLinkTest, StatusWordsAndBrakes) {
  struct Row {
    const char* command;
    const char* reply;
    StatusItem StatusWindow::*item;
    const char* text;
    uint32_t color;
  };
  const Row rows[] = {
      {"M104", "3", &StatusWindow::LoopStsLabel, "CLOSED", 0},
      {"M104", "2", &StatusWindow::LoopStsLabel, "OPEN", 0x80},
      {"M104", "abc", &StatusWindow::LoopStsLabel, "OPEN", 0x80},
      {"P999", "-1", &StatusWindow::ServoLimitLabel, "LIMIT EXCEEDED", 0x80},
      {"P999", "0", &StatusWindow::ServoLimitLabel, "OK", 0},
      {"P1002", "1", &StatusWindow::CtrlStsLabel, "LIMIT EXCEEDED", 0x80},
      {"P1002", "2", &StatusWindow::CtrlStsLabel, "OK", 0},
      {"P1012", "1", &StatusWindow::DistStsLabel, "LIMIT EXCEEDED", 0x80},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + "=" + row.reply);
    // A fresh window and a fresh connection per row, so a row's colour or text cannot be left over
    // from the row before.
    window = StatusWindow();
    GoOnline("3", "1");
    // Only the row's command is scripted; every other command in the tick gets the fake's
    // unscripted answer.
    control->replies = {{row.command, row.reply}};
    PollTick(program, window);
    EXPECT_EQ((window.*row.item).text, row.text);
    EXPECT_EQ((window.*row.item).color, row.color);
  }
  // The window is not reset between the two brake ticks, so this also shows the button text
  // following M129 back and forth.
  for (auto [reply, text] : {std::pair{"1", "Axis 3 Brake ON"}, std::pair{"2", "Axis 3 Brake Off"}}) {
    control->replies = {{"M129", reply}};
    PollTick(program, window);
    EXPECT_EQ(window.BrakeButton[0].text, text);
  }
}

// Two identical ticks write the four status labels once but the position and clock labels twice.
// When M104 changes from 3 to 4 the loop label is written a second time and reads "OPEN".
TEST_F(ShellLinkTest, StatusLabelsAreRewrittenOnlyOnChange) {
  GoOnline("3", "1");
  control->replies = {{"M104", "3"}};
  PollTick(program, window);
  PollTick(program, window);
  EXPECT_EQ(window.LoopStsLabel.writes, 1);
  EXPECT_EQ(window.CtrlStsLabel.writes, 1);
  EXPECT_EQ(window.DistStsLabel.writes, 1);
  EXPECT_EQ(window.ServoLimitLabel.writes, 1);
  EXPECT_EQ(window.CmdPosLabel.writes, 2);
  EXPECT_EQ(window.ClockLabel.writes, 2);
  control->replies = {{"M104", "4"}};
  PollTick(program, window);
  EXPECT_EQ(window.LoopStsLabel.writes, 2);
  EXPECT_EQ(window.LoopStsLabel.text, "OPEN");
}

// OnlineFlag is set directly to 0 to stand for the link going offline. The next tick sends nothing
// and turns all four status rows to "NO ANSWER".
TEST_F(ShellLinkTest, ALinkGoneOfflineAfterAnsweredTicksShowsTheCardNotAnswering) {
  GoOnline("3", "1");
  control->replies = {{"M104", "3"}, {"P999", "0"}};
  PollTick(program, window);
  ASSERT_EQ(window.LoopStsLabel.text, "CLOSED");
  // A failed download takes the link offline: nothing is asked, and no row
  // goes on showing the card's last status as live.
  program.Link.OnlineFlag = 0;
  control->log.clear();
  PollTick(program, window);
  EXPECT_TRUE(control->log.empty());
  for (const StatusItem* row : {&window.LoopStsLabel, &window.CtrlStsLabel, &window.DistStsLabel,
                                &window.ServoLimitLabel}) {
    EXPECT_EQ(row->text, "NO ANSWER");
  }
}

// Plant 3 with P1021 0 hides the disturbance row, so P1012 drops out of the tick and the other
// commands keep their order.
TEST_F(ShellLinkTest, DisturbanceWordPolledOnlyWithItsRow) {
  GoOnline("3", "0");
  PollTick(program, window);
  Strings expected = kTickCommands;
  std::erase(expected, "P1012");
  EXPECT_EQ(control->log, expected);
}

// M10 is answered and M11 is not, so the tick stops after M11. The log holds just "M10" and "M11",
// and a muted card costs one wait per tick rather than seventeen.
TEST_F(ShellLinkTest, AMutedCardCostsOneTimeOutPerTick) {
  GoOnline("3", "1");
  control->replies = {{"M10", "3200"}, {"M100", "1638"}, {"M104", "3"}};
  PollTick(program, window);
  control->log.clear();
  control->muted = {"M11", "M12", "M13", "M14", "M9", "M127", "M199", "M129", "M130",
                    "M131", "M100", "M104", "P1002", "P999", "P1012", "rx0", "M136"};
  PollTick(program, window);
  EXPECT_EQ(control->log, (Strings{"M10", "M11"}));
  // Nothing unanswered reads as a value of the card's: the values keep
  // what the card last said, and every status row says it does not answer
  // (no closed loop, no "OK" left standing as if the card were there).
  EXPECT_EQ(window.CmdPosLabel.text, "100 counts");
  EXPECT_EQ(window.DACLabel.text, "0.500 volts");
  for (const StatusItem* row : {&window.LoopStsLabel, &window.CtrlStsLabel, &window.DistStsLabel,
                                &window.ServoLimitLabel}) {
    EXPECT_EQ(row->text, "NO ANSWER");
    EXPECT_EQ(row->color, 0x80u);
  }
  control->log.clear();
  PollTick(program, window);
  EXPECT_EQ(control->log, (Strings{"M10", "M11"}));
  // Answered again: every row shows the card's status once more.
  control->muted.clear();
  // With P1002 and P1012 left unscripted, the control and disturbance rows still read "OK" once
  // the card answers again.
  control->replies = {{"M10", "3200"}, {"M104", "3"}, {"P999", "0"}};
  PollTick(program, window);
  EXPECT_EQ(window.LoopStsLabel.text, "CLOSED");
  EXPECT_EQ(window.CtrlStsLabel.text, "OK");
  EXPECT_EQ(window.DistStsLabel.text, "OK");
  EXPECT_EQ(window.ServoLimitLabel.text, "OK");
  EXPECT_EQ(window.LoopStsLabel.color, 0u);
}

// With no card, a tick sends nothing and the labels keep their design texts.
TEST_F(ShellLinkTest, DemonstrationModePollLeavesTheDesignTexts) {
  control->replies = {{"?", "short"}};
  ASSERT_FALSE(link.ConnectController());
  control->log.clear();
  PollTick(program, window);
  EXPECT_TRUE(control->log.empty());
  EXPECT_EQ(window.CmdPosLabel.text, "0.0000");
  EXPECT_EQ(window.DACLabel.text, "0.0000 volts");
  EXPECT_EQ(window.LoopStsLabel.text, "OPEN");
}

// The graph hook records the clock text it sees. With RealTimePlotActive at its default the hook
// is not called, so the record stays "". Set to -1, the hook runs after the clock has taken rx0's
// "42".
TEST_F(ShellLinkTest, RealTimePlotFedAfterTheClock) {
  GoOnline();
  control->replies = {{"rx0", "42"}};
  std::string clock_seen;
  window.update_graph = [&] { clock_seen = window.ClockLabel.text; };
  PollTick(program, window);
  EXPECT_EQ(clock_seen, "");
  window.RealTimePlotActive = -1;
  PollTick(program, window);
  EXPECT_EQ(clock_seen, "42");
}

// DoMotorKill with true sends ten fixed commands. The kill button sends those same ten, then
// zeroes M131, M127 and M136 and beeps once.
TEST_F(ShellLinkTest, KillAndBrakes) {
  GoOnline();
  DoMotorKill(program, true);
  const Strings first_ten = {"DIS PLCC 0", "M100=0", "M101=1", "M104=0", "&2Q&1Q",
                             "M126=0",     "M121=0", "M124=0", "M330=I10", "M30=I10"};
  EXPECT_EQ(control->log, first_ten);
  control->log.clear();
  KillButtonClick(program);
  Strings all = first_ten;
  all.insert(all.end(), {"M131=0", "M127=0", "M136=0"});
  EXPECT_EQ(control->log, all);
  EXPECT_EQ(shell.beeps, 1);

  control->log.clear();
  window.BrakeButton[2].text = "Axis 2 V-Brake ON";
  // A brake click sends the opposite of the button's text: "ON" sends 0 and "Off" sends 1. Button
  // 2 drives M131 and button 0 drives M129.
  BrakeButtonClick(program, window, 2);
  window.BrakeButton[2].text = "Axis 2 V-Brake Off";
  BrakeButtonClick(program, window, 2);
  window.BrakeButton[0].text = "Axis 3 Brake Off";
  BrakeButtonClick(program, window, 0);
  EXPECT_EQ(control->log, (Strings{"M131=0", "M131=1", "M129=1"}));
}

}  // namespace
}  // namespace shell_link_test
}  // namespace zimo::labprog
