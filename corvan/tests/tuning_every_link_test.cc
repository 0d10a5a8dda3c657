// The tuning procedures over every link that carries commands: the serial
// line, Ethernet over UDP and TCP, and through the drivers the PCI bus
// port, the PCI DPR mailbox and USB. A procedure that works on one link
// works on all of them: the card under it is the same.
#include <gtest/gtest.h>

#include <string>

#include "corvan/command_api.h"
#include "corvan/tuning_api.h"
#include "gather_card_fixture.h"
#include "tuning/tuning.h"

namespace zimo::corvan {
namespace tuning_every_link_test {
namespace {

using namespace zimo::corvan::testing;

class TuningEveryLinkTest : public ::testing::TestWithParam<GatherRigCase> {
 protected:
  void SetUp() override {
    tuning::ForgetCurrentLoopTest();
    rig_ = std::make_unique<GatherRig>(GetParam());
    ASSERT_TRUE(rig_->Open());
    // The clocks of a standard card.
    for (const char* line : {"I900=6527", "I901=0", "I902=3", "I10=3713707"}) {
      rig_->Command(line);
    }
    rig_->RunServoClock();
  }
  void TearDown() override { rig_.reset(); }

  // The library's error text after a failed procedure.
  static std::string Why() {
    char text[128] = {};
    const std::int32_t code = ZimoGetErrorStrA(0, text, sizeof text);
    return "error " + std::to_string(code) + ": " + text;
  }

  zimo::testing::TempHome home_;
  std::unique_ptr<GatherRig> rig_;
};

// Both current-loop steps run to their end and their changes go back.
TEST_P(TuningEveryLinkTest, TheCurrentLoopStepsRunAndAreRestored) {
  char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  ASSERT_EQ(DoACurrentLoopStep(0, 1, 10, 1000, 1, text, 50, 4, 0), 1) << Why();
  EXPECT_STREQ(text, "0.000111");
  EXPECT_EQ(RestoreModifiedIvars(0, 1), 1) << Why();
  EXPECT_EQ(rig_->Command("I10"), "3713707\r");

  char brush_text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  ASSERT_EQ(DoACurrentLoopStepBrush(0, 1, 10, 1000, 1, brush_text, 50, 4, 0), 1) << Why();
  EXPECT_STREQ(brush_text, "0.000111");
  EXPECT_EQ(RestoreModifiedIvars(0, 1), 1) << Why();
  EXPECT_EQ(rig_->Command("I3"), "2\r");
}

std::vector<GatherRigCase> OlderCards() {
  std::vector<GatherRigCase> cases;
  for (const GatherRigCase& c : AllGatherRigs()) {
    if (!c.spran) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, TuningEveryLinkTest, ::testing::ValuesIn(OlderCards()),
                         [](const auto& info) { return GatherRigName(info.param); });

}  // namespace
}  // namespace tuning_every_link_test
}  // namespace zimo::corvan
