// A client's load and rewind on a controller whose Ethernet card stopped
// answering: the server's one serving thread is free again within a bound,
// the other controller's clients are served meanwhile, each call says why it
// did not end, and what was asked is carried out once the card answers.
#include <gtest/gtest.h>

#include <memory>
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
  std::vector<std::string> said;
  for (const NcErrorReport& r : quiet.ErrorRecords()) {
    if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) said.push_back(r.text);
  }
  // (The rewind's record would repeat this one, same id, mode, type and
  // line: the list keeps one.)
  EXPECT_EQ(said, (std::vector<std::string>{"The card (device 2) has not answered the load of \"" +
                                            next + "\" within 2000 ms: it goes on apart."}));

  // The card answers again: the load is carried out, and so is the next.
  eth_->card().script().SetMuted(false);
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 240s));
  EXPECT_NE(quiet.ShowTextBuffer(0, false).find("G1 X3 F100"), std::string::npos);
  (void)quiet.LoadProgram(0, WriteProgram("last.nc", "G1 X4 F100\r\nM30\r\n"));
  ASSERT_TRUE(EndsWithin([&] { quiet.WaitForErrands(); }, 240s));
  EXPECT_NE(quiet.ShowTextBuffer(0, false).find("G1 X4 F100"), std::string::npos);
}

}  // namespace
}  // namespace silent_card_commands_test
}  // namespace zimo::nc::testing
