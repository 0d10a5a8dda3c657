// The monitor's parts wired together as a controller holds them: one request
// step, the panel's PLC requests, the preparation at open and the reset.
#include <gtest/gtest.h>

#include <cstring>

#include "nc/runtime/monitor_parts.h"
#include "nc/tests/nc_fakes.h"
#include "nc/translator/offsets.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/tools.h"
#include "temp_home.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace monitor_parts_test {
namespace {

// Wires one NcMonitorParts over fake cards and a recording client; its clock and beep are lambdas
// over members, so a test moves time with now_ and counts beeps in beeps_.
class MonitorPartsTest : public ::testing::Test {
 protected:
  // The setup holds pointers to these members, which are declared before parts_ and so are
  // destroyed after it.
  MonitorPartsTest() {
    tables_.card = &side_;
    tables_.axes = &axes_;
    tables_.offsets = &offsets_;
    tables_.tools = &tools_;
    for (int i = 0; i < 3; ++i) RecordAxisLetter(offsets_[0], axes_.axes[i]);
    // Z's G54 offset: PanelStepServesTheBeepAndTheMailbox expects -3.5f in the mailbox's answer
    // word.
    offsets_[0].entry[2][kCoordG54] = -3.5;
    // The same message file as the library words test: bit 4 of dword 15756 becomes stop record 5
    // with its text.
    settings_.msgTextFile = (testing::RuntimeTestData() / "NcErrors.dat").string();
    NcMonitorPartsSetup s;
    s.control = 0;
    s.card = &card_;
    s.side = &side_;
    s.copies = &copies_;
    s.settings = &settings_;
    s.store = &store_;
    s.axes = &axes_;
    s.tables = &tables_;
    s.parser_state[0] = &state_[0];
    s.parser_state[1] = &state_[1];
    s.events = &events_;
    s.beep = [this] { ++beeps_; };
    s.now = [this] { return now_; };
    parts_ = std::make_unique<NcMonitorParts>(s);
  }

  zimo::testing::TempHome home_;
  NcSettings store_{0, 0};
  testing::FakeMessageCard card_;
  testing::FakeCardSide side_;
  testing::EventRecorder events_;
  NcAxisTable axes_ = testing::ThreeAxes();
  std::array<CoordSysOffsets, 2> offsets_{};
  NcToolTable tools_;
  NcControlTables tables_;
  NcDprCopies copies_;
  NcSystemSettings settings_;
  std::atomic<uint32_t> state_[2] = {0, 0};
  int beeps_ = 0;
  // The clock starts above zero; RequestStep's test adds 3 and expects a cutting total of 3.0.
  int64_t now_ = 5000;
  std::unique_ptr<NcMonitorParts> parts_;
};

// No message bit is set on the first step, so it reports nothing; the second, 3 units later, sees
// the PLC bit and reports.
TEST_F(MonitorPartsTest, RequestStepAccumulatesTimesAndScansTheCard) {
  const NcCsActivity running[1] = {{1, 1}};
  EXPECT_FALSE(parts_->RequestStep(running, 1, NcCuttingCodes{}));
  card_.Put(15756, 1u << 4);
  now_ += 3;
  EXPECT_TRUE(parts_->RequestStep(running, 1, NcCuttingCodes{}));
  EXPECT_EQ(settings_.cuttingTotal, 3.0);
  EXPECT_EQ(parts_->errors().errorLevel(), NcErrorMode::kStop);
  ASSERT_EQ(events_.errors.size(), 1u);
  EXPECT_EQ(events_.errors[0].id, 5u);
  EXPECT_EQ(parts_->errors().Records()[0].message, "Guard interlock open: feed stopped");
  EXPECT_EQ((card_.Dword(14212) >> 16) & 0xF, 2u);

  // Reset clears the record, the PLC's message dword and the level nibble (bits 16 to 19) of panel
  // word 14212.
  parts_->ResetAll();
  EXPECT_EQ(parts_->errors().ErrorCount(), 0u);
  EXPECT_EQ(card_.Dword(15756), 0u);
  EXPECT_EQ((card_.Dword(14212) >> 16) & 0xF, 0u);
}

// The beep bits and the pending mailbox request are served in one step: both card dwords are
// cleared, the side's request word returns to 0, and its answer word holds the float bits of -3.5.
TEST_F(MonitorPartsTest, PanelStepServesTheBeepAndTheMailbox) {
  card_.Put(14324, 1u << 2);
  card_.Put(14260, 1u << 2);
  side_.dpr[14324] = 1;
  side_.dpr[14328] = (8u << 16) | 23;
  copies_.command[13] = (1u << 2) | 1u;
  parts_->PanelPlcStep();
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(card_.Dword(14324), 0u);
  EXPECT_EQ(card_.Dword(14260), 0u);
  const float z = -3.5f;
  uint32_t bits;
  std::memcpy(&bits, &z, 4);
  EXPECT_EQ(side_.dpr[14332], bits);
  EXPECT_EQ(side_.dpr[14324], 0u);

  // Nothing pending: nothing happens.
  copies_.command[13] = 0;
  side_.dpr[14332] = 0;
  parts_->PanelPlcStep();
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(side_.dpr[14332], 0u);
}

// The events log path set after construction is the one the error list's setup holds after
// PrepareAtOpen.
TEST_F(MonitorPartsTest, PreparationAtOpenTakesTheFileNamesReadByTheOpen) {
  settings_.eventsLogFile = (home_.path() / "events.log").string();
  EXPECT_FALSE(parts_->PrepareAtOpen(home_.path().string(), nullptr));
  EXPECT_EQ(parts_->errors().setup().events_log, settings_.eventsLogFile);
}

}  // namespace
}  // namespace monitor_parts_test
}  // namespace zimo::nc
