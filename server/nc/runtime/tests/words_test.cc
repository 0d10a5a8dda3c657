// Panel, host and NC data words over a fake card's memory and the
// controller's copies.
#include <gtest/gtest.h>

#include <cstring>

#include "nc/runtime/nc_data_words.h"
#include "nc/runtime/panel_words.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace words_test {
namespace {

using testing::FakeWordCard;

class WordsTest : public ::testing::Test {
 protected:
  FakeWordCard card_;
  NcDprCopies copies_;
  int beeps_ = 0;
  NcPanelWords words_{card_, copies_, nullptr, [this] { ++beeps_; }};
  NcDataWords data_{card_, copies_, nullptr};
};

TEST_F(WordsTest, SettersWriteTheCardAndTheCopyGettersReadTheCopy) {
  card_.Put(0x3780, 0xF000'000Fu);
  copies_.status[0] = 0xF000'000Fu;
  words_.SetPanel(panel::kMode, 2);
  EXPECT_EQ(card_.Dword(0x3780), 0xF000'002Fu);
  EXPECT_EQ(copies_.status[0], 0xF000'002Fu);
  EXPECT_EQ(words_.Panel(panel::kMode), 2u);

  words_.SetHost(host::kDistanceSelect, 5);
  EXPECT_EQ(card_.Dword(0x37C4), 5u << 24);
  EXPECT_EQ(words_.Host(host::kDistanceSelect), 5u);

  // A getter of the copy does not see the card until the monitor copies it.
  card_.Put(0x3784, 3u);
  EXPECT_EQ(words_.Panel(panel::kCoordSystem), 0u);
  EXPECT_EQ(words_.PanelFromCard(panel::kCoordSystem), 3u);
  // The mode is read from the card.
  card_.Put(0x3780, 0x30u);
  EXPECT_EQ(words_.GetMode(), 3u);

  // Card-only writes leave the copy.
  words_.SetCurrentErrorLevel(3);
  words_.SetHomeMotorMask(0x05);
  EXPECT_EQ(card_.Dword(0x3784), 3u | (0x05u << 8) | (3u << 16));
  EXPECT_EQ(copies_.status[1], 0u);
  words_.SetMachineType(2);
  EXPECT_EQ(card_.Dword(0x3784) >> 28, 2u);
  words_.SetSpindleDetect(true);
  EXPECT_EQ(card_.Dword(0x3788), 1u << 27);
  EXPECT_EQ(copies_.status[2], 1u << 27);
}

TEST_F(WordsTest, MetricInputAndTimebaseTouchOnlyTheirWord) {
  card_.Put(0x3790, 0x1234'5678u);
  words_.SetMetricInput(true);
  EXPECT_EQ(card_.Dword(0x3794), 1u << 19);
  EXPECT_EQ(card_.Dword(0x3790), 0x1234'5678u);
  EXPECT_TRUE(words_.GetMetricInputSwitch());
  EXPECT_EQ(copies_.command[5], 1u << 19);
  words_.SetMetricInput(false);
  EXPECT_FALSE(words_.GetMetricInputSwitch());

  words_.SetTimebaseMode(3);
  EXPECT_EQ(card_.Dword(0x3790), 0x1234'5638u);
  EXPECT_EQ(copies_.status[4], 0x30u);
  EXPECT_EQ(copies_.command[4], 0x30u);
}

TEST_F(WordsTest, RequestsAreRaisedOnlyWhileTheCardBitIsClear) {
  // Cycle start while the card reports it active: no request.
  card_.Put(0x3788, 1u << 12);
  EXPECT_FALSE(words_.RaiseRequest(12, 12));
  EXPECT_EQ(card_.Dword(0x37C8), 0u);
  card_.Put(0x3788, 0);
  EXPECT_TRUE(words_.RaiseRequest(12, 12));
  EXPECT_EQ(card_.Dword(0x37C8), 1u << 12);

  // A switch request not yet taken by the card is not raised again.
  EXPECT_TRUE(words_.RaiseSwitchRequest(host::kSingleBlockOn));
  EXPECT_EQ(card_.Dword(0x37D0), 1u << 16);
  const int writes = card_.writes;
  EXPECT_FALSE(words_.RaiseSwitchRequest(host::kSingleBlockOn));
  EXPECT_EQ(card_.writes, writes);
  // The host never clears a request: the card's PLC does.
  card_.Put(0x37D0, 0);
  EXPECT_TRUE(words_.RaiseSwitchRequest(host::kSingleBlockOn + 1));
  EXPECT_EQ(card_.Dword(0x37D0), 1u << 17);
  EXPECT_FALSE(words_.RaiseSwitchRequest(5));
}

TEST_F(WordsTest, StatusAndCommandLongsReadTheCopiesAndNothingOutsideThem) {
  for (uint32_t i = 0; i < 16; ++i) {
    copies_.status[i] = 0x100 + i;
    copies_.command[i] = 0x200 + i;
  }
  EXPECT_EQ(words_.GetStatusLong(1), 0x101u);
  EXPECT_EQ(words_.GetCommandLong(1), 0x201u);
  EXPECT_EQ(words_.GetStatusLong(15), 0x10Fu);
  // Past either end: 0, never the neighbouring block's words.
  for (int n : {16, -1, -2, -16, -100000}) {
    EXPECT_EQ(words_.GetStatusLong(n), 0u) << n;
    EXPECT_EQ(words_.GetCommandLong(n), 0u) << n;
  }
}

TEST_F(WordsTest, BeepAndHostWord13) {
  card_.Put(0x37F4, (1u << 2) | (1u << 8));
  card_.Put(0x37B4, 1u << 2);
  words_.AcknowledgePlcBeep();
  EXPECT_EQ(beeps_, 1);
  EXPECT_EQ(card_.Dword(0x37F4), 1u << 8);
  EXPECT_EQ(card_.Dword(0x37B4), 0u);
  words_.SetHostWord13Bit(13, true);
  words_.SetHostWord13Bit(8, false);
  words_.SetHostWord13Bit(9, true);  // not one of the panel PLC's outputs
  EXPECT_EQ(card_.Dword(0x37F4), 1u << 13);

  copies_.status[2] = 1u << 1;
  EXPECT_TRUE(words_.PanelDisabled());
}

TEST_F(WordsTest, NcDataValuesGoToTheCardAndTheCopy) {
  card_.Put(0x3B9C, 6000);
  data_.SetThreadLead(1, 0.1);
  float f;
  std::memcpy(&f, &card_.mem[0x3BF4], 4);
  EXPECT_EQ(f, 0.1f);
  EXPECT_EQ(card_.Dword(0x3B9C), 6000u);
  EXPECT_EQ(data_.CopyFloat(0x3BF4), 0.0);  // until the monitor copies it

  data_.WriteSharedFloat(ncdata::FeedOverride(1), 150.0);
  EXPECT_EQ(card_.ReadFloat(15332), 150.0f);
  EXPECT_EQ(data_.CopyFloat(15332), 150.0);
  data_.WriteSharedDword(ncdata::kSpindleMaxRpm, 8000);
  EXPECT_EQ(card_.Dword(15260), 8000u);
  EXPECT_EQ(data_.CopyDword(15260), 8000u);

  data_.PublishGroupCode(1, 1, 1001);
  EXPECT_EQ(card_.Word(15576 + 54 + 2), 1001u);
  EXPECT_EQ(data_.GetActiveGCodeValue(1, 1), 1001u);
  data_.PublishGroupCode(0, 27, 5);  // no group 27
  EXPECT_EQ(card_.Word(15576 + 54), 0u);

  card_.Put(ncdata::Label(0), 77);
  EXPECT_EQ(data_.ReadSharedDword(ncdata::Label(0)), 77u);
  EXPECT_EQ(data_.CopyDword(ncdata::Label(0)), 77u);
  // Outside the block nothing is written or read.
  const int writes = card_.writes;
  data_.WriteSharedDword(15728, 1);
  data_.WriteSharedWord(15231, 1);
  EXPECT_EQ(card_.writes, writes);
  EXPECT_EQ(data_.ReadSharedDword(15726), 0u);
}

}  // namespace
}  // namespace words_test
}  // namespace zimo::nc
