// A client's load and rewind on a controller whose Ethernet card stopped
// answering: the server's one serving thread is free again within a bound,
// the other controller's clients are served meanwhile, each call says why it
// did not end, and what was asked is carried out once the card answers.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nc/automation/operator_commands.h"
#include "nc_card_fixture.h"
#include "nc_eth_card.h"

namespace zimo::nc::testing {
namespace silent_card_commands_test {
namespace {

constexpr int kEthDevice = 2;

class SilentCardCommandsTest : public NcCardTest {
 protected:
  void SetUp() override {
    NcCardTest::SetUp();
    if (HasFatalFailure()) return;
    eth_ = std::make_unique<NcEthCard>(kEthDevice, table_->get());
    ASSERT_FALSE(HasFailure());
    WriteMill(kEthDevice, 0);
  }
  void TearDown() override {
    if (eth_ != nullptr) eth_->card().script().SetMuted(false);
    for (unsigned n = 0; n < 2; ++n) {
      NcControl& c = Control(n);
      if (c.is_open()) {
        EXPECT_TRUE(EndsWithin([&] { c.WaitForErrands(); }, 240s));
      }
      c.Close();
      ForgetControlActions(c);
    }
    NcCardTest::TearDown();
    eth_.reset();
  }
  // Controller 0 open on the Ethernet card with a first program loaded.
  NcControl& OpenQuiet() {
    LoadCardPrograms(kEthDevice, false);
    NcControl& quiet = Control(0);
    ControlActions(quiet);
    EXPECT_TRUE(quiet.Open(kEthDevice));
    EXPECT_TRUE(quiet.LoadProgram(0, WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n")));
    return quiet;
  }
  std::vector<std::string> Messages(unsigned control) { return events_[control].messages(); }
  std::unique_ptr<NcEthCard> eth_;
};

TEST_F(SilentCardCommandsTest, ALoadAndARewindOfASilentCardKeepTheOtherControllerServed) {
  LoadCardPrograms(kEthDevice, false);
  NcControl& quiet = Control(0);
  ControlActions(quiet);
  ASSERT_TRUE(quiet.Open(kEthDevice));
  ASSERT_TRUE(quiet.LoadProgram(0, WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n")));
  WriteMill(0, 1);
  NcControl& other = Control(1);
  ControlActions(other);
  ASSERT_TRUE(other.Open(0));
  ASSERT_TRUE(other.LoadProgram(0, WriteProgram("other.nc", "G1 X2 F100\r\nM30\r\n")));
  const std::string next = WriteProgram("next.nc", "G1 X3 F100\r\nM30\r\n");
  eth_->card().script().SetMuted(true);

  // What a client of the other controller asks between the silent one's
  // calls.
  const auto served = [&] {
    EXPECT_NE(other.ShowTextBuffer(0, false).find("G1 X2 F100"), std::string::npos);
    EXPECT_FALSE(other.AnyProgramRunning());
    EXPECT_EQ(other.CardProgramLine(0), 0u);
  };
  // The server's one serving thread. Each card exchange of the load (the
  // panel's mode, ^A, the rewind's abort, its words, switches and ring) and
  // of the rewind would wait the link's time-out in vain: minutes in all.
  EXPECT_TRUE(EndsWithin(
      [&] {
        EXPECT_FALSE(quiet.LoadProgram(0, next));
        served();
        EXPECT_TRUE(ExecuteOperatorCommand(quiet, 5096, 0, 0.0, nullptr));
        served();
      },
      45s));
  // The card answers again before the load's first exchange gives up.
  eth_->card().script().SetMuted(false);
  std::vector<std::string> said;
  for (const NcErrorReport& r : quiet.ErrorRecords()) {
    if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) said.push_back(r.text);
  }
  // One record names the load: it goes on apart, or (its first exchange
  // failed at once) it ended there. (The rewind's record would repeat it,
  // same id, mode, type and line: the list keeps one.)
  const std::string apart =
      "The card (device 2) has not answered the load of \"" + next + "\" within 2000 ms: it goes on apart.";
  ASSERT_EQ(said.size(), 1u);
  const bool ended_there = said[0] != apart;
  if (ended_there) {
    EXPECT_EQ(said[0].rfind("The card (device 2) did not answer ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(" in time: the load of \"" + next + "\" was ended there."),
              std::string::npos)
        << said[0];
  }

  // The load is carried out (the card answered its exchange), or it ended
  // at its first unanswered exchange and the program stays; the next load
  // is carried out.
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 240s));
  bool failed_late = false;
  for (const std::string& m : Messages(0)) {
    if (m.rfind("The load of \"" + next + "\"", 0) == 0 &&
        m.find("it failed, as the card did not answer ") != std::string::npos) {
      failed_late = true;
    }
  }
  EXPECT_EQ(quiet.ShowTextBuffer(0, false),
            ended_there || failed_late ? "G1 X1 F100\r\nM30\r\n" : "G1 X3 F100\r\nM30\r\n");
  (void)quiet.LoadProgram(0, WriteProgram("last.nc", "G1 X4 F100\r\nM30\r\n"));
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 240s));
  EXPECT_NE(quiet.ShowTextBuffer(0, false).find("G1 X4 F100"), std::string::npos);
}

// A card that stays silent: the load's card work ends at its first
// unanswered exchange (each of the others would wait the link's time-out in
// vain, minutes in all, holding the program lock), the loaded program stays,
// a query of the same controller answers, and the client learns how the
// load it stopped waiting for ended. A later load, the card answering again,
// loads.
TEST_F(SilentCardCommandsTest, ALoadOnACardThatStaysSilentEndsAtItsFirstUnansweredExchange) {
  NcControl& quiet = OpenQuiet();
  WriteMill(0, 1);
  NcControl& other = Control(1);
  ControlActions(other);
  ASSERT_TRUE(other.Open(0));
  ASSERT_TRUE(other.LoadProgram(0, WriteProgram("other.nc", "G1 X2 F100\r\nM30\r\n")));
  const std::string next = WriteProgram("next.nc", "G1 X3 F100\r\nM30\r\n");
  eth_->card().script().SetMuted(true);

  EXPECT_TRUE(EndsWithin([&] { EXPECT_FALSE(quiet.LoadProgram(0, next)); }, 45s));
  // The errand ends while the card is still silent (hang guard only: its
  // first exchange's time-out, behind the other threads' exchanges, where
  // sending the rest took over nine minutes).
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 480s));
  EXPECT_TRUE(EndsWithin(
      [&] {
        EXPECT_EQ(quiet.ShowTextBuffer(0, false), "G1 X1 F100\r\nM30\r\n");
        EXPECT_EQ(other.ShowTextBuffer(0, false), "G1 X2 F100\r\nM30\r\n");
      },
      45s));
  // The client is told where it ended: in the error list when the load
  // ended within its caller's wait, else (the list already holds the
  // "goes on apart" record) in a Message event.
  std::vector<std::string> told = Messages(0);
  for (const NcErrorReport& r : quiet.ErrorRecords()) {
    if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) told.push_back(r.text);
  }
  const auto names_the_end = [&](const std::string& text) {
    return (text.rfind("The card (device 2) did not answer ", 0) == 0 &&
            text.find(" in time: the load of \"" + next + "\" was ended there.") != std::string::npos) ||
           (text.rfind("The load of \"" + next +
                           "\" on device 2 has ended after its caller stopped waiting: it failed, "
                           "as the card did not answer ",
                       0) == 0);
  };
  EXPECT_EQ(std::count_if(told.begin(), told.end(), names_the_end), 1)
      << ::testing::PrintToString(told);

  // (The card catches up with the other threads' exchanges first: the load
  // may end apart.)
  eth_->card().script().SetMuted(false);
  (void)quiet.LoadProgram(0, WriteProgram("last.nc", "G1 X4 F100\r\nM30\r\n"));
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 240s));
  EXPECT_EQ(quiet.ShowTextBuffer(0, false), "G1 X4 F100\r\nM30\r\n");
}

// A close while a load waits on a card that stays silent: the close
// answers, the server's shutdown waits for the close's card part no longer
// than its bound (that part then goes on apart: the worker threads' own
// exchanges each wait the link's time-out), and the controller opens again
// once the card answers.
TEST_F(SilentCardCommandsTest, ACloseAndAShutdownDuringALoadOnASilentCardEndWithinTheirBounds) {
  NcControl& quiet = OpenQuiet();
  eth_->card().script().SetMuted(true);
  EXPECT_FALSE(quiet.LoadProgram(0, WriteProgram("next.nc", "G1 X3 F100\r\nM30\r\n")));
  // Hang guard only (the close answers within its 2 s, the shutdown within
  // its 30 s).
  ASSERT_TRUE(EndsWithin(
      [&] {
        (void)quiet.Close();
        (void)quiet.StopNcThreads(NcControl::kShutdownWait);
      },
      150s));
  eth_->card().script().SetMuted(false);
  EXPECT_TRUE(Eventually([&] { return quiet.Open(kEthDevice); }, 240s));
  (void)quiet.LoadProgram(0, WriteProgram("last.nc", "G1 X4 F100\r\nM30\r\n"));
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 240s));
  EXPECT_EQ(quiet.ShowTextBuffer(0, false), "G1 X4 F100\r\nM30\r\n");
}

// The queries a client asks on the serving thread, while another thread of
// the controller keeps the program lock (a load or a parser waiting on a
// card that stopped answering): each answers within a bound that it could
// not, and says why, and answers as before once the lock is free.
TEST_F(SilentCardCommandsTest, AQueryWhoseProgramLockStaysHeldAnswersThatTheControllerIsBusy) {
  NcControl& quiet = OpenQuiet();
  const std::string busy =
      "Controller 0 is busy with the card (device 2): the program lock of coordinate system 1 "
      "was not free within 5000 ms, held by a load, a rewind or a program read that waits for "
      "the card to answer; ask again once it answers.";
  {
    HeldLock held(quiet.locks().buffer(0));
    EXPECT_TRUE(EndsWithin(
        [&] {
          EXPECT_EQ(quiet.ReadTextBuffer(0, false), std::nullopt);
          EXPECT_EQ(quiet.ShowTextBuffer(0, true), "");
        },
        60s));
    EXPECT_EQ(Messages(0), (std::vector<std::string>{busy, busy}));
  }
  EXPECT_EQ(quiet.ReadTextBuffer(0, false), std::optional<std::string>("G1 X1 F100\r\nM30\r\n"));
}

}  // namespace
}  // namespace silent_card_commands_test
}  // namespace zimo::nc::testing
