// The command ids of the operator panel over the operator actions of a
// faked card (its DPR in memory, the commands it was sent) and a faked
// controller.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nc/automation/operator_commands.h"
#include "nc/language/group_table.h"
#include "nc/runtime/operator_actions.h"
#include "nc/runtime/settings.h"
#include "nc/tests/nc_fakes.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace operator_commands_test {
namespace {

// Serves the dispatcher both as the word view and as the card-side bit view over one faked memory,
// so a bit the actions set is seen by Dword and Field, and a Put by the test is seen by the
// actions' bit reads.
class CommandCard : public testing::FakeWordCard, public testing::FakeCardSide {
 public:
  using testing::FakeWordCard::Dword;
  // Bit reads and writes go through ReadBits and WriteBits of the same memory that Dword reads, so
  // the bit view and the word view of the DPR always agree.
  uint32_t GetDprBits(uint32_t offset, unsigned first, unsigned count) override {
    return ReadBits(offset, first, count);
  }
  bool GetDprBit(uint32_t offset, unsigned bit) override { return ReadBits(offset, bit, 1) != 0; }
  void SetDprBit(uint32_t offset, unsigned bit, bool value) override {
    WriteBits(offset, bit, 1, value ? 1 : 0);
  }
  // Takes count bits starting at bit first of the dword at offset. For example, Field(kHost4, 16,
  // 2) on the word 0x20000 gives (0x20000 >> 16) & 3 = 2. The tests use counts from 1 to 16.
  uint32_t Field(uint32_t offset, unsigned first, unsigned count) const {
    return (Dword(offset) >> first) & ((1u << count) - 1u);
  }
  // Reads the four bytes at offset as a float. mem.at checks only the starting offset.
  float Float(uint32_t offset) const {
    float f;
    std::memcpy(&f, &mem.at(offset), 4);
    return f;
  }
};

// Gives fixed answers for everything but selected, the one piece of state the tests change. Jogs
// act only once selected points at an axis.
class ActionsPort : public NcActionsPort {
 public:
  bool RotaryBufferOpen() override { return false; }
  uint32_t CardType() override { return 4; }
  bool Spran() override { return true; }
  const NcAxis* SelectedAxis() override { return selected; }
  bool AnyProgramRunning() override { return false; }
  // Reports success for any coordinate system, with a program that was not called and the path
  // square.nc.
  bool CurrentProgram(unsigned, bool* called, std::string* path) override {
    *called = false;
    *path = "square.nc";
    return true;
  }
  uint32_t CardProgramLine(unsigned) override { return 0; }
  bool RewindProgram(unsigned) override { return true; }
  bool LogStarts() override { return false; }
  void RecordMessage(uint32_t, const std::string&) override {}
  void SendMessage(uint32_t, const std::string&) override {}
  void StartPart() override {}
  const NcAxis* selected = nullptr;
};

// What the dispatcher asked of the controller itself.
class CommandPort : public NcCommandPort {
 public:
  // Records each request as one string in calls, in call order, so a test can compare the whole
  // sequence at once. SetOperationMode also stores the mode in the shared settings, so later reads
  // see the change.
  explicit CommandPort(ActionsPort& actions, NcSystemSettings& settings)
      : actions_(actions), settings_(settings) {}
  void SetOperationMode(uint32_t mode) override {
    settings_.operationMode = mode;
    calls.push_back("mode " + std::to_string(mode));
  }
  // Shares the ActionsPort's selected pointer, so one assignment in a test serves both ports.
  const NcAxis* SelectedAxis() override { return actions_.selected; }
  // Records "jog ", the axis letter and the direction character, for example "jog Y+".
  void JogAxis(const NcAxis& axis, char direction) override {
    calls.push_back(std::string("jog ") + axis.letter + direction);
  }
  void SyncWithCard() override { calls.push_back("sync"); }
  // Records the system, the text and "start" or "on", for example "search 1 N20 start".
  void SearchText(unsigned cs, std::string_view text, bool from_start) override {
    calls.push_back("search " + std::to_string(cs) + " " + std::string(text) +
                    (from_start ? " start" : " on"));
  }
  void ResetErrors() override { calls.push_back("reset errors"); }
  std::vector<std::string> calls;

 private:
  ActionsPort& actions_;
  NcSystemSettings& settings_;
};

// DPR offsets as the card's PLC programs know them.
constexpr uint32_t kPanel2 = 14216;
// The host words are 4 bytes apart, so kHost0 + 4 is host word 1 and kHost4 is host word 4.
constexpr uint32_t kHost0 = 14272, kHost2 = 14280, kHost3 = 14284, kHost4 = 14288;
// Coordinate system n starts at kOrigins + 36 * n, so system 1's nine floats begin at kOrigins +
// 36.
constexpr uint32_t kOrigins = 0x3BF8;  // nine floats per coordinate system, 36 bytes apart

class OperatorCommandsTest : public ::testing::Test {
 protected:
  // card_ fills both the words and the card roles. The settings start in mode 1 with two
  // coordinate systems, which the mode, origin and range tests rely on.
  OperatorCommandsTest() {
    axes_ = testing::ThreeAxes();
    settings_.operationMode = 1;
    settings_.numCoordSys = 2;
    NcActionsSetup setup;
    setup.words = &card_;
    setup.card = &card_;
    setup.copies = &copies_;
    setup.axes = &axes_;
    setup.settings = &settings_;
    setup.codes = &codes_;
    setup.port = &actions_port_;
    actions_ = std::make_unique<NcOperatorActions>(setup);
  }

  // Returns whether the dispatcher handled the id. Handled ids answer true even when their action
  // refuses, as HandledIdsWhoseActionRefusesStillAnswerYes shows.
  bool Run(int32_t id, int32_t iv = 0, double fv = 0.0, const char* text = nullptr) {
    return DispatchOperatorCommand(*actions_, port_, id, iv, fv, text);
  }
  // The monitor's copy of the card's blocks.
  void CopyFromCard() {
    // The status copy is the 16 words from 14208, so copies_.status[2] mirrors kPanel2 (14208 + 2
    // * 4). The command copy is the 16 words from kHost0.
    std::memcpy(copies_.status, &card_.mem[14208], 64);
    std::memcpy(copies_.command, &card_.mem[kHost0], 64);
  }

  CommandCard card_;
  NcDprCopies copies_;
  NcAxisTable axes_;
  NcSystemSettings settings_;
  NcGroupTable codes_ = DefaultGroupTable(1);
  ActionsPort actions_port_;
  CommandPort port_{actions_port_, settings_};
  std::unique_ptr<NcOperatorActions> actions_;
};

// Seeds a nonzero host word and a status copy word first, so any write by an unhandled id shows up
// as a difference.
TEST_F(OperatorCommandsTest, UnhandledIdsAnswerNoAndChangeNothing) {
  card_.mem[kHost2] = 0x5A;
  copies_.status[2] = 0x24;
  const std::vector<uint8_t> mem = card_.mem;
  const NcDprCopies copies = copies_;
  // Mixes ids inside the 5000 range that the dispatcher passes over with ids below it, above it,
  // zero and negative.
  for (int32_t id : {5002, 5087, 5089, 5091, 5100, 5113, 4999, 5116, 0, -5000, 6000}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(Run(id, 1, 150.0, "X"));
  }
  EXPECT_EQ(card_.mem, mem);
  EXPECT_EQ(std::memcmp(&copies_, &copies, sizeof copies), 0);
  EXPECT_EQ(card_.writes, 0);
  EXPECT_TRUE(card_.commands.empty());
  EXPECT_TRUE(port_.calls.empty());
  EXPECT_EQ(settings_.operationMode, 1u);
}

TEST_F(OperatorCommandsTest, OperationModeChangesAndNothingIsSent) {
  EXPECT_TRUE(Run(5000));
  EXPECT_EQ(settings_.operationMode, 0u);
  EXPECT_TRUE(Run(5001));
  EXPECT_EQ(settings_.operationMode, 1u);
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"mode 0", "mode 1"}));
  EXPECT_EQ(card_.writes, 0);
  EXPECT_TRUE(card_.commands.empty());
}

TEST_F(OperatorCommandsTest, SwitchTriplesFollowThePanelCopy) {
  // Single block toggled: off on the panel asks for on (host word 4 bit 16),
  // on asks for off (bit 17).
  EXPECT_TRUE(Run(5025));
  // The copy shows single block off, so the request lands in bit 16 (field value 1). Panel word 2
  // bit 2 is set in the card as well.
  EXPECT_EQ(card_.Field(kHost4, 16, 2), 1u);
  EXPECT_EQ(card_.Field(kPanel2, 2, 1), 1u);
  // Once host word 4 is cleared and the copy is refreshed, the copy shows single block on, so the
  // second toggle asks bit 17 (field value 2) and clears the panel bit.
  card_.Put(kHost4, 0);  // the PLC took the request
  CopyFromCard();
  EXPECT_TRUE(Run(5025));
  EXPECT_EQ(card_.Field(kHost4, 16, 2), 2u);
  EXPECT_EQ(card_.Field(kPanel2, 2, 1), 0u);

  // Panel switch 5 (host word 3 bit 28): on, off, toggle; 5055 toggles 8.
  struct Case {
    int32_t id;
    uint32_t panel_before;  // panel word 3 in the copy
    unsigned bit;
    uint32_t want;
  };
  const Case cases[] = {{5044, 0, 28, 1},       {5045, 0, 28, 0},       {5044, 1u << 28, 28, 1},
                        {5045, 1u << 28, 28, 0}, {5046, 0, 28, 1},       {5046, 1u << 28, 28, 0},
                        {5055, 0, 31, 1},       {5055, 1u << 31, 31, 0}, {5032, 0, 24, 1},
                        {5108, 0, 23, 1},       {5108, 1u << 23, 23, 0}, {5110, 1u << 23, 23, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Host word 3 is preset to the opposite of the expected bit, so a passing check proves the
    // command wrote it. For example, {5045, 0, 28, 0} starts from all ones and expects bit 28
    // cleared.
    card_.Put(kHost3, c.want != 0 ? 0u : ~0u);
    copies_.status[3] = c.panel_before;
    EXPECT_TRUE(Run(c.id));
    EXPECT_EQ(card_.Field(kHost3, c.bit, 1), c.want);
  }
}

TEST_F(OperatorCommandsTest, SelectorFamiliesWriteTheHostWords) {
  struct Case {
    int32_t id, iv;
    uint32_t offset;
    unsigned first;
    uint32_t want;
  };
  const Case cases[] = {
      {5004, 0, kHost0, 4, 1},  {5006, 0, kHost0, 4, 3},  {5003, 9, kHost0, 4, 2},
      {5057, 0, kHost0, 8, 1},  {5065, 0, kHost0, 8, 9},  {5056, 4, kHost0, 8, 4},
      {5067, 0, kHost0, 0, 1},  {5070, 0, kHost0, 0, 4},  {5078, 0, kHost0, 12, 1},
      {5082, 0, kHost0, 12, 5}, {5077, 2, kHost0, 12, 2}, {5084, 0, kHost0, 20, 3},
      {5085, 0, kHost0, 20, 1}, {5086, 0, kHost0, 20, 2}, {5083, 5, kHost0, 20, 5},
      {5072, 0, kHost0 + 4, 24, 1}, {5076, 0, kHost0 + 4, 24, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(Run(c.id, c.iv));
    // Each selector field is 4 bits wide. The value-taking ids pass iv, for example 5056 with 4
    // stores 4 in bits 8 to 11 of host word 0.
    EXPECT_EQ(card_.Field(c.offset, c.first, 4), c.want);
  }
}

TEST_F(OperatorCommandsTest, CoolantIdsWorkOnTheCurrentCode) {
  // Flood and mist states land in panel word 2 bits 5 and 6.
  struct Case {
    int32_t id;
    uint32_t current;  // panel word 1 bits 20-23 in the copy
    uint32_t flood, mist;
  };
  const Case cases[] = {{5017, 2, 0, 1}, {5018, 3, 0, 0}, {5019, 4, 1, 1},
                        {5020, 1, 0, 1}, {5022, 3, 0, 0}, {5016, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Host word 4 is cleared each round. The current coolant code sits in status word 1 bits 20 to
    // 23, for example current 2 gives 0x200000.
    card_.Put(kHost4, 0);
    copies_.status[1] = c.current << 20;
    // 5016 takes its code from iv, and with 4 both panel bits 5 and 6 end up set (two-bit field
    // value 3).
    EXPECT_TRUE(Run(c.id, c.id == 5016 ? 4 : 0));
    if (c.id == 5016) {
      EXPECT_EQ(card_.Field(kPanel2, 5, 2), 3u);
    } else {
      EXPECT_EQ(card_.Field(kPanel2, 5, 1), c.flood);
      EXPECT_EQ(card_.Field(kPanel2, 6, 1), c.mist);
    }
  }
}

TEST_F(OperatorCommandsTest, OriginsOverridesAndBitsOfTheSelectedSystem) {
  // Eighteen floats fill two systems: system 0 holds 1.5 to 9.5 and system 1 holds 10.5 to 18.5.
  for (unsigned k = 0; k < 18; ++k) card_.WriteFloat(kOrigins + 4 * k, 1.5f + k);
  copies_.status[1] = 1;  // coordinate system 1 selected
  // With system 1 selected, 5114 zeroes only system 1's nine floats and leaves system 0's
  // untouched.
  EXPECT_TRUE(Run(5114, 7));
  for (unsigned k = 0; k < 9; ++k) {
    EXPECT_EQ(card_.Float(kOrigins + 4 * k), 1.5f + k);
    EXPECT_EQ(card_.Float(kOrigins + 36 + 4 * k), 0.0f) << k;
  }

  copies_.status[1] = 0;
  EXPECT_TRUE(Run(5090, 0, 150.0));
  EXPECT_TRUE(Run(5090, 0, 250.0));  // above the limit: refused, still handled
  // The refused 250 sends nothing, so only the command for 150 reaches the card.
  EXPECT_EQ(card_.commands, (std::vector<std::string>{"&1%150.0"}));

  EXPECT_TRUE(Run(5088, 80));
  // 5088 puts iv, here 80, in the low 16 bits of the word at 15292.
  EXPECT_EQ(card_.Field(15292, 0, 16), 80u);

  // Host word 2 bits 21/22 and 25/26 in the card only; the pair ids invert
  // the panel's bits.
  const NcDprCopies before = copies_;
  EXPECT_TRUE(Run(5013));
  EXPECT_TRUE(Run(5106));
  // With panel bits clear, 5013 sets bit 21 and 5106 sets bit 26.
  EXPECT_EQ(card_.Dword(kHost2), (1u << 21) | (1u << 26));
  copies_.status[2] = (1u << 21) | (1u << 25);
  EXPECT_TRUE(Run(5015));
  EXPECT_TRUE(Run(5107));
  // With panel bits 21 and 25 set, 5015 sets bit 22 and 5107 sets bit 26. The command copy stays
  // as it was before.
  EXPECT_EQ(card_.Dword(kHost2), (1u << 22) | (1u << 26));
  EXPECT_EQ(std::memcmp(copies_.command, before.command, sizeof before.command), 0);

  // Spindle detect: bit 27 of panel word 2 and of host word 2.
  EXPECT_TRUE(Run(5111));
  // 5111 sets bit 27 in the card's panel word 2, in host word 2 and in the status copy. 5112
  // clears it in both card words.
  EXPECT_EQ(card_.Field(kPanel2, 27, 1), 1u);
  EXPECT_EQ(card_.Field(kHost2, 27, 1), 1u);
  EXPECT_EQ((copies_.status[2] >> 27) & 1u, 1u);
  EXPECT_TRUE(Run(5112));
  EXPECT_EQ(card_.Field(kPanel2, 27, 1), 0u);
  EXPECT_EQ(card_.Field(kHost2, 27, 1), 0u);
}

TEST_F(OperatorCommandsTest, HandledIdsWhoseActionRefusesStillAnswerYes) {
  settings_.numCoordSys = 1;
  card_.Put(kHost0 + 4, 0);
  // With only one coordinate system, selecting system 1 is refused and host word 1 bits 0 to 3
  // stay 0.
  EXPECT_TRUE(Run(5102));  // coordinate system 1 does not exist
  EXPECT_EQ(card_.Field(kHost0 + 4, 0, 4), 0u);
  EXPECT_TRUE(Run(5101));
  EXPECT_TRUE(Run(5093));
  EXPECT_TRUE(Run(5099));
  // Of the three other ids, the port records only one sync and one error reset.
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"sync", "reset errors"}));
}

// Jogs need a selected axis; searches a coordinate system 0 or 1 and a text.
TEST_F(OperatorCommandsTest, JogsWithoutAnAxisAndSearchesOutOfRangeDoNothing) {
  // No axis is selected yet, the search systems -1, 2 and 7 are out of range, and a null text is
  // refused: all are handled, none reaches the port.
  for (int32_t id : {5007, 5008, 5009, 5010}) EXPECT_TRUE(Run(id));
  for (int32_t iv : {-1, 2, 7}) {
    EXPECT_TRUE(Run(5097, iv, 0.0, "N20"));
    EXPECT_TRUE(Run(5098, iv, 0.0, "N20"));
  }
  EXPECT_TRUE(Run(5097, 0, 0.0, nullptr));
  EXPECT_TRUE(port_.calls.empty());

  // The expected strings show that this axis has the letter Y.
  actions_port_.selected = &axes_.axes[1];
  for (int32_t id : {5007, 5008, 5009, 5010}) EXPECT_TRUE(Run(id));
  EXPECT_TRUE(Run(5097, 1, 0.0, "N20"));
  EXPECT_TRUE(Run(5098, 0, 0.0, "N30"));
  EXPECT_EQ(port_.calls, (std::vector<std::string>{"jog Y+", "jog Y-", "jog Y=", "jog Y/",
                                                   "search 1 N20 start", "search 0 N30 on"}));
}

}  // namespace
}  // namespace operator_commands_test
}  // namespace zimo::nc
