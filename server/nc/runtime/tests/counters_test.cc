// Parts counters, times on a fake calendar clock, and the status accessors
// over a fake card.
#include <gtest/gtest.h>

#include "nc/runtime/counters.h"
#include "nc/translator/settings_store.h"
#include "temp_home.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace counters_test {
namespace {

using testing::FakeWordCard;

TEST(CountersSplitTest, SecondsSplitWithAndWithoutDays) {
  struct Case {
    double seconds;
    NcDuration with_days;
    NcDuration without_days;
  };
  const Case cases[] = {
      {90061, {1, 1, 1, 1}, {0, 25, 1, 1}},
      {90061.99, {1, 1, 1, 1}, {0, 25, 1, 1}},
      {0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {59, {0, 0, 0, 59}, {0, 0, 0, 59}},
      {86399, {0, 23, 59, 59}, {0, 23, 59, 59}},
      {86400 * 400.0 + 7, {400, 0, 0, 7}, {0, 9600, 0, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitWithDays(c.seconds), c.with_days) << c.seconds;
    EXPECT_EQ(SplitWithoutDays(c.seconds), c.without_days) << c.seconds;
  }
}

class CountersTest : public ::testing::Test {
 protected:
  NcSystemSettings totals_;
  int64_t now_ = 1'000'000;
  NcCounters counters_{totals_, nullptr, [this] { return now_; }};
  NcCuttingCodes codes_;  // linear 1, arcs 2 and 3, spline 1001

  void Pass(NcCsActivity a, NcCsActivity b, unsigned count = 2) {
    const NcCsActivity cs[2] = {a, b};
    now_ += 1;
    counters_.AccumulateTimes(cs, count, codes_);
  }
};

TEST_F(CountersTest, TwoRunningCoordinateSystemsAddTwoSecondsPerSecond) {
  for (int i = 0; i < 10; ++i) Pass({1, 1}, {1, 1});  // both on linear moves
  EXPECT_EQ(counters_.cycleTime(), 20.0);
  EXPECT_EQ(counters_.cycleCuttingTime(), 20.0);
  EXPECT_EQ(totals_.runningTotal, 20.0);
  EXPECT_EQ(totals_.cuttingTotal, 20.0);

  // A rapid move (group 1 positioning) runs without cutting; arcs and
  // splines cut; step mode counts as running.
  Pass({1, 0}, {0, 0});
  EXPECT_EQ(totals_.runningTotal, 21.0);
  EXPECT_EQ(totals_.cuttingTotal, 20.0);
  Pass({2, 2}, {1, 3});
  Pass({1, 1001}, {3, 1});  // cs 1 holds
  EXPECT_EQ(totals_.runningTotal, 24.0);
  EXPECT_EQ(totals_.cuttingTotal, 23.0);
  EXPECT_EQ(counters_.GetCycleTime(), (NcDuration{0, 0, 0, 24}));

  // The second coordinate system counts only when the controller has it.
  Pass({1, 1}, {1, 1}, 1);
  EXPECT_EQ(totals_.runningTotal, 25.0);

  // Time while nothing runs is not added later.
  now_ += 100;
  Pass({0, 0}, {0, 0});
  Pass({1, 1}, {0, 0});
  EXPECT_EQ(totals_.runningTotal, 26.0);

  counters_.ResetCycleTime();
  EXPECT_EQ(counters_.cycleTime(), 0.0);
  EXPECT_EQ(counters_.cycleCuttingTime(), 0.0);
  EXPECT_EQ(totals_.runningTotal, 26.0);
}

// The calendar clock set back (by hand or by a time service) takes no
// time away from the kept totals; counting goes on from the new time.
TEST_F(CountersTest, AClockSetBackTakesNoTimeAway) {
  for (int i = 0; i < 10; ++i) Pass({1, 1}, {0, 0});
  totals_.operatingTotal = 500;
  now_ -= 3600;
  Pass({1, 1}, {0, 0});
  EXPECT_EQ(totals_.runningTotal, 10.0);
  EXPECT_EQ(totals_.cuttingTotal, 10.0);
  EXPECT_EQ(counters_.cycleTime(), 10.0);
  EXPECT_EQ(counters_.GetOperatingTime(), (NcDuration{0, 0, 8, 20}));
  Pass({1, 1}, {0, 0});
  EXPECT_EQ(totals_.runningTotal, 11.0);
  now_ += 5;
  EXPECT_EQ(counters_.GetOperatingTime(), (NcDuration{0, 0, 8, 26}));
}

TEST_F(CountersTest, PartTimeFollowsTheStartAndTheReset) {
  counters_.StartPart();
  for (int i = 0; i < 5; ++i) Pass({1, 1}, {0, 0});
  EXPECT_EQ(counters_.partTime(), 5.0);
  counters_.StartPart();  // a part is under way: its start stays
  Pass({1, 1}, {0, 0});
  EXPECT_EQ(counters_.partTime(), 6.0);
  counters_.EndPart();  // a rewind keeps the time
  Pass({1, 1}, {0, 0});
  EXPECT_EQ(counters_.partTime(), 6.0);
  EXPECT_EQ(counters_.partStartTime(), 0);
  counters_.ClearPart();
  EXPECT_EQ(counters_.partTime(), 0.0);
}

TEST_F(CountersTest, PartsCountStartsAgainAtTheRequiredNumber) {
  counters_.SetPartsRequired(5);
  counters_.CountPart();
  EXPECT_EQ(counters_.PartsTotal(), 1u);
  EXPECT_EQ(counters_.PartsCount(), 1u);
  counters_.SetPartsCount(4);
  counters_.CountPart();
  EXPECT_EQ(counters_.PartsTotal(), 2u);
  EXPECT_EQ(counters_.PartsCount(), 0u);
  // With nothing required the count goes back to 0 at every part.
  counters_.SetPartsRequired(0);
  counters_.CountPart();
  EXPECT_EQ(counters_.PartsTotal(), 3u);
  EXPECT_EQ(counters_.PartsCount(), 0u);
}

TEST_F(CountersTest, OperatingTimeIsBroughtUpToDateWhenReadAndWhenSaved) {
  zimo::testing::TempHome home;
  totals_.operatingTotal = 90000;
  now_ += 61;
  EXPECT_EQ(counters_.GetOperatingTime(), (NcDuration{1, 1, 1, 1}));
  EXPECT_EQ(counters_.GetOperatingTime(), (NcDuration{1, 1, 1, 1}));  // not added twice

  NcSettings store(0, 0);
  now_ += 3600;
  totals_.partsTotal = 7;
  counters_.SaveCounters(store);
  double saved = 0;
  ASSERT_EQ(store.GetDouble("System", "operatingTotal", &saved, -1.0), 0);
  EXPECT_EQ(saved, 90061.0 + 3600.0);
  uint32_t parts = 0;
  store.GetLong("System", "partsTotal", &parts, 0);
  EXPECT_EQ(parts, 7u);

  NcCounters::SaveHourMeter(store, 12.5);
  EXPECT_EQ(NcCounters::ReadHourMeter(store), 12.5);
}

TEST(StatusAccessorsTest, InputsAndOutputsAreReadAfreshWithinTheirRange) {
  FakeWordCard card;
  NcDprCopies copies;
  NcStatusAccessors status(card, copies, nullptr);
  for (uint32_t i = 0; i < 16; ++i) card.Put(16256 + 4 * i, 0xA0 + i);
  EXPECT_EQ(status.GetInputLong(0), 0xA0u);
  EXPECT_EQ(status.GetInputLong(7), 0xA7u);
  EXPECT_EQ(status.GetOutputLong(1), 0xA9u);
  card.Put(16256 + 4 * 9, 0x55);
  EXPECT_EQ(status.GetOutputLong(1), 0x55u);
  EXPECT_EQ(copies.ioOutputs[1], 0x55u);
  for (int n : {8, -1, -8, 1000}) {
    EXPECT_EQ(status.GetInputLong(n), 0u) << n;
    EXPECT_EQ(status.GetOutputLong(n), 0u) << n;
  }

  copies.SetShared<uint16_t>(15294, 812);
  copies.SetShared<uint16_t>(15298, 4);   // tool in holder, cs 1
  copies.SetShared<uint16_t>(15302, 2);   // holder
  copies.SetShared<uint16_t>(15306, 12);  // current tool
  copies.SetShared<uint16_t>(15310, 13);  // next tool
  EXPECT_EQ(status.GetBlocksPerSecond(), 812u);
  const NcToolInfo info = status.GetToolInfo(1);
  EXPECT_EQ(info.toolInHolder, 4u);
  EXPECT_EQ(info.holder, 2u);
  EXPECT_EQ(info.currentTool, 12u);
  EXPECT_EQ(info.nextTool, 13u);

  status.SetHomeInit(true);
  EXPECT_EQ(card.Dword(14280), 1u << 11);
  EXPECT_TRUE(status.GetHomeInit());
  status.SetHomeMotorMask(0x07);
  EXPECT_EQ(card.Dword(14212), 0x07u << 8);
  EXPECT_EQ(status.GetHomeMotorMask(), 7u);
  card.Put(14216, 1u << 11);
  EXPECT_TRUE(status.GetHomeInProgress());
}

}  // namespace
}  // namespace counters_test
}  // namespace zimo::nc
