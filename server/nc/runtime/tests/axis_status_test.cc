// Homing, vector velocity and the work offset set from the current position,
// over the fake card side.
#include <gtest/gtest.h>

#include <vector>

#include "nc/runtime/axis_status.h"
#include "nc/tests/nc_fakes.h"
#include "nc/translator/offsets.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace axis_status_test {
namespace {

// Stands in for the card: it records the motor list and scale list it is handed and always returns
// 42. feed_rate_mode is what FeedRateMode reports for any coordinate system.
class FakeVelocityCard : public NcVelocityCard {
 public:
  bool FeedRateMode(unsigned) override { return feed_rate_mode; }
  double VectorVelocity(unsigned count, const uint32_t* m, const double* s) override {
    motors.assign(m, m + count);
    scales.assign(s, s + count);
    return 42.0;
  }
  bool feed_rate_mode = false;
  std::vector<uint32_t> motors;
  std::vector<double> scales;
};

// Gives each of the three axes 2000 pulses per unit and records their letters only in coordinate
// system 0's offsets, so coordinate system 1 has no X, Y or Z.
class AxisStatusTest : public ::testing::Test {
 protected:
  AxisStatusTest() {
    tables_.card = &card_;
    tables_.axes = &axes_;
    tables_.offsets = &offsets_;
    for (int i = 0; i < 3; ++i) {
      axes_.axes[i].pulsePerUnit = 2000.0;
      RecordAxisLetter(offsets_[0], axes_.axes[i]);
    }
  }
  testing::FakeCardSide card_;
  NcAxisTable axes_ = testing::ThreeAxes();
  std::array<CoordSysOffsets, 2> offsets_{};
  NcControlTables tables_;
};

// Z unhomed makes the result false. Once all three motors are homed, a fourth axis lettered S on
// an unhomed motor 3 still leaves it true.
TEST_F(AxisStatusTest, AllAxesHomedCountsTheSpindleAsHomed) {
  card_.motors[0].homed = card_.motors[1].homed = true;
  EXPECT_FALSE(AllAxesHomed(card_, axes_));
  card_.motors[2].homed = true;
  axes_.axes[3].letter = 'S';
  axes_.axes[3].motorIndex = 3;
  axes_.count = 4;
  EXPECT_TRUE(AllAxesHomed(card_, axes_));
}

TEST_F(AxisStatusTest, VectorVelocityScalesByTheFeedRateModeAndTheUnits) {
  FakeVelocityCard card;
  // Y's pulses per unit are negative, yet its expected scale is +2000.
  axes_.axes[1].pulsePerUnit = -2000.0;
  axes_.axes[0].metricUnits = true;
  EXPECT_EQ(GetVectorVelocity(card, axes_, 0, false), 42.0);
  EXPECT_EQ(card.motors, (std::vector<uint32_t>{0, 1, 2}));
  // Inch input on the metric X axis: 1 / (25.4 / 2000); Y and Z as they are.
  ASSERT_EQ(card.scales.size(), 3u);
  EXPECT_DOUBLE_EQ(card.scales[0], 2000.0 / 25.4);
  EXPECT_DOUBLE_EQ(card.scales[1], 2000.0);
  EXPECT_DOUBLE_EQ(card.scales[2], 2000.0);
  card.feed_rate_mode = true;
  GetVectorVelocity(card, axes_, 0, false);
  EXPECT_EQ(card.scales, (std::vector<double>{2000.0, 2000.0, 2000.0}));
  // A coordinate system without X, Y, Z asks nothing.
  card.motors.clear();
  // Coordinate system 1 records no axis letters in the fixture, so the card is not called and 0
  // comes back.
  EXPECT_EQ(GetVectorVelocity(card, axes_, 1, false), 0.0);
  EXPECT_TRUE(card.motors.empty());
}

TEST_F(AxisStatusTest, WorkOffsetFromTheMachinePositionOnlyWhenStoppedHomedAndConfirmed) {
  NcWorkOffsetContext context;
  context.toolLengthActive = true;
  context.currentToolLength = 0.5;
  card_.motors[2].net_actual = 5.0;
  card_.motors[2].bias = 1.0;

  // A nonzero program mode refuses the offset with notice id 0x40110028 and returns 0.
  card_.program_mode[0] = 1;
  EXPECT_EQ(AutoSetWorkOffset(tables_, 0, 'Z', kCoordG54, context), 0);
  ASSERT_EQ(card_.notices.size(), 1u);
  EXPECT_EQ(card_.notices[0].id, 0x40110028u);

  card_.program_mode[0] = 0;
  EXPECT_EQ(AutoSetWorkOffset(tables_, 0, 'Z', kCoordG54, context), 0);
  ASSERT_EQ(card_.notices.size(), 2u);
  EXPECT_EQ(card_.notices[1].text, "You cannot set the Z axis offset before homing");
  EXPECT_TRUE(card_.questions.empty());

  card_.motors[2].homed = true;
  // The queued answer 0 declines the question, so the G54 entry stays 0.
  card_.answers = {0};  // the operator says no
  EXPECT_EQ(AutoSetWorkOffset(tables_, 0, 'Z', kCoordG54, context), 0);
  EXPECT_EQ(offsets_[0].entry[2][kCoordG54], 0.0);

  // Machine position 5 - 1 = 4, plus the bias on an older card, minus the
  // tool's length.
  card_.answers = {1};
  EXPECT_EQ(AutoSetWorkOffset(tables_, 0, 'Z', kCoordG54, context), 1);
  EXPECT_DOUBLE_EQ(offsets_[0].entry[2][kCoordG54], 4.5);
  // With spranCard set, the bias is not added: 4 - 0.5 = 3.5, against 4 + 1 - 0.5 = 4.5 before.
  context.spranCard = true;
  card_.answers = {1};
  AutoSetWorkOffset(tables_, 0, 'Z', kCoordG55, context);
  EXPECT_DOUBLE_EQ(offsets_[0].entry[2][kCoordG55], 3.5);
  // No axis of that letter: nothing.
  EXPECT_EQ(AutoSetWorkOffset(tables_, 0, 'A', kCoordG54, context), 0);
}

}  // namespace
}  // namespace axis_status_test
}  // namespace zimo::nc
