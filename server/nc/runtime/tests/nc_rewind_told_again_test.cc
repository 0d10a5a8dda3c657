// A client's rewind on a controller whose Ethernet card stopped answering,
// asked again: each failed rewind is told. The repeat used to leave no new
// record (equal records merge into the first), so neither the operator nor
// a client watching the list for its rewind's failure saw it fail again.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nc/runtime/control_actions.h"
#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_rewind_told_again_test {
namespace {

class NcRewindToldAgainTest : public NcEthCardTest {
 protected:
  void SetUp() override {
    NcEthCardTest::SetUp();
    if (HasFatalFailure()) return;
    // The link's time-out cut from ten seconds to two, for the test's
    // length.
    cut_.emplace(2000);
  }
  void TearDown() override {
    if (eth_ != nullptr) eth_->card().script().SetMuted(false);
    cut_.reset();
    // The controllers close and the actions go before the card does.
    NcCardTest::TearDown();
    actions_.reset();
    eth_.reset();
  }

  std::optional<EthTimeoutCut> cut_;
  std::unique_ptr<NcControlActions> actions_;
};

TEST_F(NcRewindToldAgainTest, EachRewindTheSilentCardLeavesUnansweredIsTold) {
  LoadCardPrograms(kEthDevice, false);
  NcControl& c = Control(0);
  actions_ = std::make_unique<NcControlActions>(c);
  actions_->InstallHooks(c);
  ASSERT_TRUE(c.Open(kEthDevice));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("again.nc", "G1 X1 F100\r\nG1 X2\r\nM30\r\n")));
  // The stop records of a card that did not answer, newest first.
  const auto late = [&] {
    std::vector<std::string> texts;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.id == 0x40110007 && r.mode == NcErrorMode::kStop) texts.push_back(r.text);
    }
    return texts;
  };
  const std::string text =
      "The card (device 2) did not answer the write of bit 20 of DPR 14280 in time: the rewind "
      "of coordinate system 1 was ended there.";
  // The clients told of the rewind's failure.
  const auto told = [&] {
    std::size_t n = 0;
    for (const auto& e : events_[0].errors()) n += e.text.rfind(text, 0) == 0 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(late().empty());
  eth_->card().script().SetMuted(true);
  for (int times = 1; times <= 2; ++times) {
    SCOPED_TRACE(times);
    int rewound = -1;
    EXPECT_TRUE(EndsWithin([&] { rewound = actions_->actions().RewindAll(); }, 180s));
    EXPECT_EQ(rewound, 0);
    // One record, the newest telling: the second says it is the second.
    EXPECT_EQ(late(), std::vector<std::string>{times == 1 ? text : text + " (2 times)"});
    EXPECT_EQ(told(), static_cast<std::size_t>(times));
  }
  eth_->card().script().SetMuted(false);
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }, 180s));
}

}  // namespace
}  // namespace nc_rewind_told_again_test
}  // namespace zimo::nc::testing
