// The runtime's card words over the library on simulated cards (older and
// SPRAN layouts, PCI through the driver host, and Ethernet): each write
// lands on its own bits, floats and words keep their layout, and the error
// scan's card-wide readers answer from the card.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "corvan/dpr_api.h"
#include "nc/runtime/library_words.h"
#include "nc/tests/nc_fakes.h"
#include "status_rig.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace library_words_test {
namespace {

using corvan::testing::RigKind;

class LibraryWordsTest : public corvan::testing::StatusRigTest {
 protected:
  nc::testing::FakeCardSide side_;
  NcLibraryWords words_{0, side_};
};

TEST_P(LibraryWordsTest, WritesLandOnTheirBitsAndReadBack) {
  ZimoDPRSetDWord(0, 14212, 0xF00F'0F0Fu);
  words_.WriteBits(14212, 16, 4, 3);
  EXPECT_EQ(ZimoDPRGetDWord(0, 14212), 0xF003'0F0Fu);
  EXPECT_EQ(words_.ReadBits(14212, 16, 4), 3u);
  EXPECT_EQ(words_.ReadBits(14212, 28, 4), 0xFu);

  words_.WriteDword(15780, 0x0001'0007u);
  EXPECT_EQ(words_.ReadDword(15780), 0x0001'0007u);
  words_.WriteFloat(15348, 0.1f);
  EXPECT_EQ(words_.ReadFloat(15348), 0.1f);
  words_.WriteWord(15298, 0xBEEF);
  words_.WriteWord(15296, 0x1234);
  EXPECT_EQ(ZimoDPRGetDWord(0, 15296), 0xBEEF'1234u);

  std::array<uint32_t, 16> io{};
  for (uint32_t i = 0; i < 16; ++i) ZimoDPRSetDWord(0, 16256 + 4 * i, 0x100 + i);
  ASSERT_TRUE(words_.ReadMemory(16256, io.data(), 64));
  EXPECT_EQ(io[0], 0x100u);
  EXPECT_EQ(io[15], 0x10Fu);
}

TEST_P(LibraryWordsTest, CardWideReadersOfTheScan) {
  EXPECT_EQ(words_.NewerCard(), Spran());
  // The unsolicited-response word sits where the card's generation keeps it.
  const uint32_t code_word = Spran() ? 3904 : 1744;
  const uint32_t other_word = Spran() ? 1744 : 3904;
  ZimoDPRSetDWord(0, other_word, 0x8123);
  ZimoDPRSetDWord(0, code_word, 0);
  EXPECT_EQ(words_.UnsolicitedCode(), 0u);
  ZimoDPRSetDWord(0, code_word, 0x810D);
  EXPECT_EQ(words_.UnsolicitedCode(), 0x810Du);
  // A card without errors reports none.
  EXPECT_EQ(words_.CoordStatusByte(0), 0u);
  std::array<uint8_t, 8> global{};
  global.fill(0xAA);
  words_.GlobalStatus(&global);
  EXPECT_EQ(BuildGlobalErrorWord(words_), 0u);
}

// The card's PLC sets a stop message bit: the scan over the card adds its
// record with the message file's text and writes the level into the panel
// word; clearing the bit removes the record and the level.
TEST_P(LibraryWordsTest, ScanOverTheCardFollowsAPlcMessageBit) {
  NcErrorList::Setup setup;
  setup.msg_text_file = (testing::RuntimeTestData() / "NcErrors.dat").string();
  NcErrorList list(setup);
  NcCardMessageState state;
  const NcAxisTable axes;  // no axes: only the card-wide words
  const NcScanSetup scan{0, false, nullptr};
  ZimoDPRSetDWord(0, 14212, 0);
  for (uint32_t offset = 15748; offset <= 15780; offset += 4) ZimoDPRSetDWord(0, offset, 0);

  ZimoDPRSetDWord(0, 15756, 1u << 4);
  EXPECT_TRUE(ScanCardMessages(words_, axes, list, state, scan));
  ASSERT_EQ(list.ErrorCount(), 1u);
  const NcErrorRecord r = list.Records()[0];
  EXPECT_EQ(r.id, 5u);
  EXPECT_EQ(r.mode, NcErrorMode::kStop);
  EXPECT_EQ(r.message, "Guard interlock open: feed stopped");
  EXPECT_EQ(ZimoDPRGetDWord(0, 14212), 2u << 16);

  ZimoDPRSetDWord(0, 15756, 0);
  EXPECT_TRUE(ScanCardMessages(words_, axes, list, state, scan));
  EXPECT_EQ(list.ErrorCount(), 0u);
  EXPECT_EQ(ZimoDPRGetDWord(0, 14212), 0u);
}

const RigKind kRigs[] = {
    {"pci older", corvan::kLocationPci, false},
    {"pci spran", corvan::kLocationPci, true},
    {"eth spran", corvan::kLocationEthernet, true},
};
INSTANTIATE_TEST_SUITE_P(Rigs, LibraryWordsTest, ::testing::ValuesIn(kRigs),
                         corvan::testing::RigName);

}  // namespace
}  // namespace library_words_test
}  // namespace zimo::nc
