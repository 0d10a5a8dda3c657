// The operator's reset of a controller whose Ethernet card stopped
// answering: the caller goes on at once, the other controller and the
// controller's own clients are served meanwhile, and the card's preparation
// ends at its first unanswered command with a record saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include "nc_card_fixture.h"
#include "link/eth_transport.h"
#include "nc_eth_card.h"

namespace zimo::nc::testing {
namespace nc_card_reset_test {
namespace {

constexpr int kEthDevice = 2;

class NcCardResetTest : public NcCardTest {
 protected:
  void SetUp() override {
    NcCardTest::SetUp();
    if (HasFatalFailure()) return;
    eth_ = std::make_unique<NcEthCard>(kEthDevice, table_->get());
    ASSERT_FALSE(HasFailure());
    WriteMill(kEthDevice, 0);
  }
  void TearDown() override {
    NcCardTest::TearDown();
    eth_.reset();
  }
  std::unique_ptr<NcEthCard> eth_;
};

TEST_F(NcCardResetTest, AResetOfASilentEthernetCardEndsAtItsFirstUnansweredCommand) {
  // The link's time-out cut from ten seconds to two, for the test's length:
  // the reset's some 55 commands would still keep a caller that waits for
  // them for minutes.
  corvan::SetEthTimeoutCapForTesting(2000);
  struct Uncap {
    ~Uncap() { corvan::SetEthTimeoutCapForTesting(0); }
  } uncap;
  LoadCardPrograms(kEthDevice, false);
  NcControl& quiet = Control(0);
  ASSERT_TRUE(quiet.Open(kEthDevice));
  WriteMill(0, 1);
  NcControl& other = Control(1);
  ASSERT_TRUE(other.Open(0));
  eth_->card().script().SetMuted(true);

  // Each of the reset's card commands would wait the link's time-out in
  // vain: done on the caller's thread, or under the locks the controller's
  // clients take, they stall every caller for minutes.
  EXPECT_TRUE(EndsWithin([&] { quiet.RequestReset(); }));
  EXPECT_TRUE(EndsWithin([&] {
    EXPECT_TRUE(other.LoadProgram(0, WriteProgram("other.nc", "G1 X1 F100\r\nM30\r\n")));
  }));
  EXPECT_TRUE(EndsWithin([&] { (void)quiet.ShowTextBuffer(0, false); }));
  EXPECT_TRUE(EndsWithin([&] { (void)quiet.AnyProgramRunning(); }));

  // The preparation ends at the first command the card leaves unanswered
  // (with every one of them waited for, minutes later).
  const auto ended = [&] {
    for (const NcErrorReport& r : quiet.ErrorRecords()) {
      if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) return r.text;
    }
    return std::string();
  };
  ASSERT_TRUE(Eventually([&] { return !quiet.reset_running(); }, 240s));
  EXPECT_EQ(ended(),
            "Reset function did not occur in time or failed. Check reset program (reset.zko) as "
            "functional. The card did not answer \"CLOSE\" in time: its preparation was ended "
            "there.");

  // The card answers again: a reset goes through whole.
  eth_->card().script().SetMuted(false);
  quiet.RequestReset();
  quiet.WaitForReset();
  EXPECT_TRUE(EndsWithin([&] { quiet.Close(); }));
  EXPECT_TRUE(EndsWithin([&] { other.Close(); }));
}

}  // namespace
}  // namespace nc_card_reset_test
}  // namespace zimo::nc::testing
