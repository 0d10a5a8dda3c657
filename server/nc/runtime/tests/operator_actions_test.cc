// The operator's actions over a faked card (its DPR in memory, the commands
// it was sent in order) and a faked controller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nc/language/group_table.h"
#include "nc/runtime/card_side.h"
#include "nc/runtime/operator_actions.h"
#include "nc/runtime/settings.h"
#include "nc/tests/nc_fakes.h"
#include "platform/named_mutex.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace operator_actions_test {
namespace {

// One card for both views: the words the actions read and write by offset,
// and the card side's commands, program modes and motors. The card side's
// DPR bits are the same memory.
class ActionsCard : public testing::FakeWordCard, public testing::FakeCardSide {
 public:
  using testing::FakeWordCard::Dword;
  uint32_t GetDprBits(uint32_t offset, unsigned first, unsigned count) override {
    return ReadBits(offset, first, count);
  }
  bool GetDprBit(uint32_t offset, unsigned bit) override { return ReadBits(offset, bit, 1) != 0; }
  void SetDprBit(uint32_t offset, unsigned bit, bool value) override {
    WriteBits(offset, bit, 1, value ? 1 : 0);
  }
  bool Bit(uint32_t offset, unsigned bit) const { return ((Dword(offset) >> bit) & 1u) != 0; }
  uint32_t Field(uint32_t offset, unsigned first, unsigned count) const {
    return (Dword(offset) >> first) & ((1u << count) - 1u);
  }
  float Float(uint32_t offset) const {
    float f;
    std::memcpy(&f, &mem.at(offset), 4);
    return f;
  }
  // A command the card takes in and leaves unanswered (as a card that
  // stopped answering at it), told to a watch of the calling thread, which
  // then leaves out what follows (as the library's card does).
  void SendCommand(std::string_view line) override {
    if (NcCardWatch::Silent(this)) return;
    testing::FakeCardSide::SendCommand(line);
    if (line == unanswered) NcCardWatch::NoteUnanswered(this, 0, "\"" + std::string(line) + "\"");
  }
  std::string unanswered;
};

class FakeActionsPort : public NcActionsPort {
 public:
  bool RotaryBufferOpen() override { return rotary_open; }
  bool RotaryResetPending() override { return reset_pending; }
  bool ErrandUnderWay() override { return errand; }
  bool Closed() override { return closed; }
  uint32_t CardType() override { return card_type; }
  bool Spran() override { return spran; }
  const NcAxis* SelectedAxis() override {
    return selected < 0 ? nullptr : &axes->axes[static_cast<std::size_t>(selected)];
  }
  bool AnyProgramRunning() override { return running; }
  bool CurrentProgram(unsigned cs, bool* called, std::string* path) override {
    *called = program_called[cs];
    *path = program_path[cs];
    return !program_path[cs].empty();
  }
  uint32_t CardProgramLine(unsigned cs) override { return card_line[cs]; }
  bool RewindProgram(unsigned cs) override {
    rewound.push_back(cs);
    rewind_panel_bit.push_back(card->Bit(14216, 20));
    return rewind_ok[cs];
  }
  bool LogStarts() override { return log_starts; }
  void RecordMessage(uint32_t id, const std::string& text) override {
    records.push_back({id, text});
  }
  void SendMessage(uint32_t, const std::string& text) override { messages.push_back(text); }
  void StartPart() override { ++part_starts; }

  struct Record {
    uint32_t id;
    std::string text;
  };
  NcAxisTable* axes = nullptr;
  ActionsCard* card = nullptr;
  bool rotary_open = true;
  bool reset_pending = false;
  bool errand = false;
  bool closed = false;
  uint32_t card_type = 4;
  bool spran = true;
  int selected = 0;
  bool running = false;
  bool program_called[2] = {false, false};
  std::string program_path[2] = {"C:\\Parts\\square.nc", "C:\\Parts\\second.nc"};
  uint32_t card_line[2] = {0, 0};
  bool rewind_ok[2] = {true, true};
  bool log_starts = false;
  std::vector<unsigned> rewound;
  std::vector<bool> rewind_panel_bit;
  std::vector<Record> records;
  std::vector<std::string> messages;
  int part_starts = 0;
};

// DPR offsets as the card's PLC programs know them.
constexpr uint32_t kPanel0 = 14208, kPanel1 = 14212, kPanel2 = 14216, kPanel3 = 14220,
                   kPanel5 = 14228;
constexpr uint32_t kHost0 = 14272, kHost1 = 14276, kHost2 = 14280, kHost3 = 14284,
                   kHost4 = 14288;

class OperatorActionsTest : public ::testing::Test {
 protected:
  OperatorActionsTest() {
    axes_ = testing::ThreeAxes();
    for (int i = 0; i < 3; ++i) axes_.axes[i].jogSpeed = {6.0, 12.0, 30.0, 60.0, 120.0};
    settings_.operationMode = 1;
    port_.axes = &axes_;
    port_.card = &card_;
    setup_.words = &card_;
    setup_.card = &card_;
    setup_.copies = &copies_;
    setup_.axes = &axes_;
    setup_.settings = &settings_;
    setup_.codes = &codes_;
    setup_.port = &port_;
    actions_ = std::make_unique<NcOperatorActions>(setup_);
  }

  // The monitor's copy of the card's blocks.
  void CopyFromCard() {
    std::memcpy(copies_.status, &card_.mem[kPanel0], 64);
    std::memcpy(copies_.command, &card_.mem[kHost0], 64);
    std::memcpy(copies_.shared, &card_.mem[15232], sizeof copies_.shared);
  }
  std::vector<std::string>& sent() { return card_.commands; }

  ActionsCard card_;
  NcDprCopies copies_;
  NcAxisTable axes_;
  NcSystemSettings settings_;
  NcGroupTable codes_ = DefaultGroupTable(1);
  FakeActionsPort port_;
  NcActionsSetup setup_;
  std::unique_ptr<NcOperatorActions> actions_;
};

TEST_F(OperatorActionsTest, ModeOutsideOneToThreeSelectsManual) {
  EXPECT_EQ(actions_->SetMode(7), 1);
  EXPECT_EQ(card_.Field(kPanel0, 4, 4), 2u);
  EXPECT_EQ(card_.Field(kHost0, 4, 4), 2u);
  EXPECT_EQ((copies_.status[0] >> 4) & 0xF, 2u);
  actions_->SetMode(3);
  EXPECT_EQ(card_.Field(kPanel0, 4, 4), 3u);
  EXPECT_EQ(card_.Field(kHost0, 4, 4), 3u);

  // With the card's panel PLC in charge only the host word changes.
  settings_.operationMode = 0;
  actions_->SetMode(1);
  EXPECT_EQ(card_.Field(kPanel0, 4, 4), 3u);
  EXPECT_EQ(card_.Field(kHost0, 4, 4), 1u);
}

TEST(FindAxisByLetterTest, LetterSlotsOfTheSystemAndTheSpindleOfEither) {
  NcAxisTable axes = testing::ThreeAxes();  // X, Y, Z of system 0 at 0..2
  axes.axes[3].letter = 'S';
  axes.axes[3].coordSys = 1;
  axes.axes[4].letter = 'A';
  axes.axes[4].coordSys = 1;
  axes.count = 5;
  axes.spindleAxis = 3;
  axes.slot[1][0] = 4;
  struct Case {
    unsigned cs;
    char letter;
    int index;  // -1: none
  };
  const Case cases[] = {{0, 'X', 0}, {0, 'y', 1}, {0, 'Z', 2}, {0, 'A', -1}, {1, 'a', 4},
                        {1, 'X', -1}, {0, 'S', 3}, {1, 's', 3}, {0, 'Q', -1}, {0, '\0', -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " in " + std::to_string(c.cs));
    const NcAxis* want = c.index < 0 ? nullptr : &axes.axes[static_cast<std::size_t>(c.index)];
    EXPECT_EQ(FindAxisByLetter(axes, c.cs, c.letter), want);
  }
  axes.spindleAxis = -1;
  EXPECT_EQ(FindAxisByLetter(axes, 0, 'S'), nullptr);
}

TEST_F(OperatorActionsTest, PanelDefaultsOfTheCardSetUp) {
  port_.rotary_open = false;
  card_.Put(kPanel1, 1);  // coordinate system 1 left selected
  copies_.status[1] = 1;
  actions_->ApplyPanelDefaults();
  // Jog mode 3, speed 1, axis code 1, spindle 2 in both blocks.
  const uint32_t word0 = 3u | (1u << 8) | (1u << 12) | (2u << 20);
  EXPECT_EQ(card_.Dword(kPanel0), word0);
  EXPECT_EQ(card_.Dword(kHost0), word0);
  EXPECT_EQ(card_.Field(kPanel1, 0, 4), 0u);
  EXPECT_EQ(card_.Field(kHost1, 0, 4), 0u);
  // Coolant off: mist off, then flood off requested.
  EXPECT_EQ(card_.Dword(kHost4), (1u << 25) | (1u << 23));
  EXPECT_EQ(card_.Field(kPanel1, 20, 4), 0u);

  // With the card's panel PLC only the coordinate system is selected.
  settings_.operationMode = 0;
  card_.mem.assign(card_.mem.size(), 0);
  copies_ = NcDprCopies{};
  card_.Put(kHost1, 1);
  actions_->ApplyPanelDefaults();
  EXPECT_EQ(card_.Field(kHost1, 0, 4), 0u);
  EXPECT_EQ(card_.Dword(kPanel0), 0u);
  EXPECT_EQ(card_.Dword(kHost4), 0u);
}

TEST_F(OperatorActionsTest, SpeedSelectSendsTheJogSpeedOfEveryAxis) {
  port_.rotary_open = false;
  EXPECT_EQ(actions_->SetSpeedSelect(9), 1);
  // jogSpeed[2] = 30 units/min at 1000 counts per unit: 0.5 counts/ms.
  EXPECT_EQ(sent(), (std::vector<std::string>{"i122=0.500000", "i222=0.500000", "i322=0.500000"}));
  EXPECT_EQ(card_.Field(kPanel0, 12, 4), 3u);
  EXPECT_EQ(card_.Field(kHost0, 12, 4), 3u);

  // An open rotary buffer is closed around the speed commands.
  sent().clear();
  port_.rotary_open = true;
  port_.card_type = 2;
  actions_->SetSpeedSelect(5);
  EXPECT_EQ(sent(), (std::vector<std::string>{"CLS", "i122=2.000000", "i222=2.000000",
                                              "i322=2.000000", "OPEN ROT"}));
  EXPECT_EQ(card_.Field(kPanel0, 12, 4), 5u);
  sent().clear();
  port_.card_type = 4;
  actions_->SetSpeedSelect(1);
  EXPECT_EQ(sent().back(), "OPEN BIN ROT");

  // A running coordinate system refuses the speed.
  sent().clear();
  card_.program_mode[0] = 1;
  EXPECT_EQ(actions_->SetSpeedSelect(2), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(card_.Field(kPanel0, 12, 4), 1u);
  EXPECT_EQ(card_.Field(kHost0, 12, 4), 1u);

  // The panel PLC's card: the host word takes the value as given.
  settings_.operationMode = 0;
  EXPECT_EQ(actions_->SetSpeedSelect(9), 1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(card_.Field(kHost0, 12, 4), 9u);
  EXPECT_EQ(card_.Field(kPanel0, 12, 4), 1u);
}

TEST_F(OperatorActionsTest, AxisSelectionAndPanelSwitchesReachTheCardsPanelWord) {
  actions_->SetAxisSelect(0, 2);
  EXPECT_EQ(card_.Field(kPanel0, 8, 4), 2u);
  EXPECT_EQ(card_.Field(kHost0, 8, 4), 2u);
  // The monitor's next copy keeps the selection.
  CopyFromCard();
  EXPECT_EQ(actions_->words().Panel(panel::kAxisSelect), 2u);

  EXPECT_TRUE(actions_->SetPanelSwitch(8, true));
  EXPECT_TRUE(card_.Bit(kPanel3, 31));
  EXPECT_TRUE(card_.Bit(kHost3, 31));
  EXPECT_TRUE(actions_->SetPanelSwitch(1, true));
  EXPECT_TRUE(card_.Bit(kHost3, 24));
  EXPECT_FALSE(actions_->SetPanelSwitch(9, true));
  EXPECT_FALSE(actions_->SetPanelSwitch(0, true));
  EXPECT_EQ(card_.Dword(kHost3), (1u << 31) | (1u << 24));
  actions_->SetPanelSwitch0(true);
  EXPECT_TRUE(card_.Bit(kHost3, 23));
  EXPECT_FALSE(card_.Bit(kPanel3, 23));

  settings_.operationMode = 0;
  actions_->SetAxisSelect(0, 3);
  EXPECT_EQ(card_.Field(kPanel0, 8, 4), 2u);
  EXPECT_EQ(card_.Field(kHost0, 8, 4), 3u);
}

TEST_F(OperatorActionsTest, JogButtonBitsFollowTheJogMode) {
  struct Case {
    uint32_t jog;
    char button;
    int result;
    int bit;  // -1: none
  };
  const Case cases[] = {
      {0, '+', 0, -1}, {1, '+', 1, 1}, {2, '-', 1, 2}, {2, '/', 1, 7}, {3, '+', 1, 3},
      {3, '-', 1, 4},  {3, '/', 1, 7}, {4, '+', 1, 0}, {4, '-', 1, 0}, {4, '/', 1, 7},
      {3, '=', 0, -1}, {5, '+', 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.button) + " in jog mode " + std::to_string(c.jog));
    card_.Put(kPanel3, 0x9E);  // bits 1-4 and 7 left from an earlier button
    card_.Put(kHost3, 0);
    copies_.status[0] = c.jog;
    EXPECT_EQ(actions_->PanelJogButton(c.button), c.result);
    const uint32_t want = c.bit < 0 ? 0u : 1u << c.bit;
    EXPECT_EQ(card_.Dword(kPanel3), want);
    EXPECT_EQ(card_.Dword(kHost3), want);
  }
}

TEST_F(OperatorActionsTest, SwitchRequestsWaitForThePlcAndSetThePanelState) {
  actions_->SetSingleBlock(true);
  EXPECT_TRUE(card_.Bit(kHost4, 16));
  EXPECT_TRUE(card_.Bit(kPanel2, 2));
  EXPECT_TRUE((copies_.command[4] >> 16) & 1u);

  // The off request while the PLC has not taken the last off request.
  card_.Put(kHost4, 1u << 17);
  copies_.command[4] = 0;
  actions_->SetSingleBlock(false);
  EXPECT_EQ(copies_.command[4], 0u);
  EXPECT_FALSE(card_.Bit(kPanel2, 2));

  // Coolant: the mist switch first, then flood; the code follows both.
  card_.Put(kHost4, 0);
  actions_->SetCoolantSelect(4);
  EXPECT_TRUE(card_.Bit(kHost4, 24));
  EXPECT_TRUE(card_.Bit(kHost4, 22));
  EXPECT_EQ(card_.Field(kPanel1, 20, 4), 4u);
  card_.Put(kHost4, 0);
  actions_->SetCoolantSelect(3);
  EXPECT_EQ(card_.Field(kPanel1, 20, 4), 3u);
  EXPECT_TRUE(card_.Bit(kHost4, 23));  // flood off
  card_.Put(kHost4, 0);
  actions_->SetCoolantSelect(1);
  EXPECT_TRUE(card_.Bit(kHost4, 25));  // mist off
  EXPECT_TRUE(card_.Bit(kHost4, 23));  // flood off
  EXPECT_FALSE(card_.Bit(kPanel2, 5));
  EXPECT_FALSE(card_.Bit(kPanel2, 6));
  EXPECT_EQ(card_.Field(kPanel1, 20, 4), 0u);

  // Dry run: the rapid override takes the feed override first.
  card_.Put(kHost4, 0);
  actions_->SetFeedOverride(0, 80.0);
  actions_->SetDryRun(0, true);
  EXPECT_FLOAT_EQ(card_.Float(15336), 80.0f);
  EXPECT_TRUE(card_.Bit(kPanel2, 15));
  EXPECT_TRUE(card_.Bit(kHost4, 26));

  actions_->SetMachineLock(true);
  EXPECT_TRUE(card_.Bit(kHost2, 0));
  EXPECT_TRUE(card_.Bit(kPanel2, 0));
}

TEST_F(OperatorActionsTest, FeedOverrideWithinItsLimitIsSentToTheCoordinateSystem) {
  EXPECT_TRUE(actions_->SetFeedOverride(0, 150.0));
  EXPECT_EQ(sent(), std::vector<std::string>{"&1%150.0"});
  EXPECT_FLOAT_EQ(card_.Float(15328), 150.0f);
  EXPECT_FLOAT_EQ(actions_->data().CopyFloat(15328), 150.0f);

  sent().clear();
  EXPECT_FALSE(actions_->SetFeedOverride(0, 200.5));
  EXPECT_FALSE(actions_->SetFeedOverride(0, -1.0));
  card_.program_mode[1] = 3;  // held
  EXPECT_FALSE(actions_->SetFeedOverride(1, 50.0));
  EXPECT_TRUE(sent().empty());
  EXPECT_FLOAT_EQ(card_.Float(15328), 150.0f);
  EXPECT_FLOAT_EQ(card_.Float(15332), 0.0f);

  card_.program_mode[1] = 1;
  EXPECT_TRUE(actions_->SetFeedOverride(1, 33.33));
  EXPECT_EQ(sent(), std::vector<std::string>{"&2%33.3"});

  // The rapid override has its own limit and sends nothing.
  sent().clear();
  settings_.maxRapidOverride = 100;
  EXPECT_FALSE(actions_->SetRapidOverride(0, 120.0));
  EXPECT_TRUE(actions_->SetRapidOverride(0, 100.0));
  EXPECT_FLOAT_EQ(card_.Float(15336), 100.0f);
  EXPECT_TRUE(sent().empty());
}

TEST_F(OperatorActionsTest, ZeroShiftRunsProgram999) {
  port_.rotary_open = false;
  EXPECT_EQ(actions_->ZeroShift(0, false, 0, true, 0.0, false), 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"OPEN PROG 999 CLEAR", "G92.1", "CLOSE",
                                              "&1 B999 R"}));

  // Every axis of the second system, with a rotary buffer open on an older
  // card; metric values into inch axes.
  sent().clear();
  port_.rotary_open = true;
  port_.card_type = 2;
  for (int i = 0; i < 3; ++i) {
    axes_.axes[i].coordSys = 1;
    axes_.slot[1][axes_.axes[i].addressCode] = i;
  }
  EXPECT_EQ(actions_->ZeroShift(1, true, 0, false, 25.4, true), 1);
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"CLOSE", "OPEN PROG 999 CLEAR",
                                      "G92.001X1.000000Y1.000000Z1.000000", "CLOSE",
                                      "&2 B999 R", "OPEN ROT"}));

  // One axis: Y of the first system.
  sent().clear();
  port_.rotary_open = false;
  EXPECT_EQ(actions_->ZeroShift(0, false, 4, false, 2.5, false), 1);
  EXPECT_EQ(sent()[1], "G92.0Y2.500000");
}

TEST_F(OperatorActionsTest, OriginIsTheMachinePositionLessTheValue) {
  axes_.axes[0].position[kPosMachine] = 12.0;
  axes_.axes[1].position[kPosMachine] = -3.0;
  axes_.axes[2].position[kPosMachine] = 1.0;
  // X of a lathe in diameter programming takes half the value.
  settings_.machineType = 2;
  copies_.status[5] = 1u << 26;
  EXPECT_EQ(actions_->SetOrigin(0, false, 3, false, 10.0, false), 1);
  EXPECT_FLOAT_EQ(card_.Float(15352 + 4 * 3), 7.0f);
  EXPECT_FLOAT_EQ(axes_.origin[0][3], 7.0f);

  settings_.machineType = 1;
  axes_.axes[1].metricUnits = true;
  EXPECT_EQ(actions_->SetOrigin(0, true, 0, false, 1.0, false), 1);
  EXPECT_FLOAT_EQ(card_.Float(15352 + 4 * 3), 11.0f);
  EXPECT_FLOAT_EQ(card_.Float(15352 + 4 * 4), -3.0f - 25.4f);
  EXPECT_FLOAT_EQ(card_.Float(15352 + 4 * 5), 0.0f);
  EXPECT_FLOAT_EQ(card_.Float(15352), 0.0f);  // A: no axis, untouched

  // Clearing all clears the nine values, slots without axes included.
  card_.Put(15352, 0x3F800000u);  // A = 1.0
  actions_->SetOrigin(0, true, 0, true, 0.0, false);
  for (unsigned k = 0; k < 9; ++k) EXPECT_EQ(card_.Dword(15352 + 4 * k), 0u) << k;
}

TEST_F(OperatorActionsTest, OriginAndZeroShiftIgnoreASlotOutsideAToW) {
  // The second system's origins lie right after the first one's nine.
  card_.Put(15388, 0x40A00000u);  // cs 1, A = 5.0
  card_.Put(15348, 0x40A00000u);  // cs 1 thread lead, before cs 0's origins
  axes_.slot[1][0] = 0;           // an axis right behind cs 0's slots
  const int writes = card_.writes;
  for (const int adr : {9, -1, 12}) {
    SCOPED_TRACE(adr);
    EXPECT_EQ(actions_->SetOrigin(0, false, adr, true, 0.0, false), 0);
    EXPECT_EQ(actions_->SetOrigin(0, false, adr, false, 1.0, false), 0);
    EXPECT_EQ(actions_->ZeroShift(0, false, adr, false, 1.0, false), 0);
  }
  EXPECT_EQ(card_.writes, writes);
  EXPECT_EQ(card_.Dword(15388), 0x40A00000u);
  EXPECT_EQ(card_.Dword(15348), 0x40A00000u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(OperatorActionsTest, ProgramActionsSendTheirCommandsAndMessages) {
  struct Case {
    char action;
    uint32_t pm;
    bool spran;
    bool single;
    std::vector<std::string> sent;
    uint32_t message;  // 0: none
  };
  const Case cases[] = {
      {'A', 1, true, false, {"\x01"}, 0x40110014},
      {'K', 0, true, false, {"\x0B"}, 0x40110004},
      {'H', 1, false, false, {"&2 \\"}, 0x40110011},
      {'H', 1, true, false, {"&2 H"}, 0x40110013},
      {'H', 0, false, false, {"&2 H"}, 0x40110013},
      {'R', 1, true, false, {}, 0},
      {'R', 0, true, false, {"&2 R"}, 0x40110012},
      {'R', 1, true, true, {"&2 S"}, 0x40110003},
      {'S', 1, true, false, {"&2 Q"}, 0x40110005},
      {'S', 1, false, false, {"&2 /"}, 0x40110005},
      {'S', 0, true, false, {}, 0},
      {'Q', 1, false, false, {"&2 /"}, 0x40110005},
      {'Q', 1, true, false, {"&2 Q"}, 0x40110006},
      {'Q', 2, false, false, {"&2 Q"}, 0x40110006},
      {'x', 1, false, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.action) + " pm " + std::to_string(c.pm));
    sent().clear();
    port_.records.clear();
    card_.program_mode[1] = c.pm;
    port_.spran = c.spran;
    copies_.status[2] = c.single ? 1u << 2 : 0u;
    actions_->ProgramAction(1, c.action);
    EXPECT_EQ(sent(), c.sent);
    if (c.message == 0) {
      EXPECT_TRUE(port_.records.empty());
    } else {
      ASSERT_EQ(port_.records.size(), 1u);
      EXPECT_EQ(port_.records[0].id, c.message);
    }
  }
  // A step out of a jog hold brings every axis of the system back first.
  sent().clear();
  card_.program_mode[0] = 4;
  actions_->ProgramAction(0, 'S');
  EXPECT_EQ(sent(), (std::vector<std::string>{"#1J=", "#2J=", "#3J="}));
}

TEST_F(OperatorActionsTest, ProgramActionAllChecksRotaryBufferHomingAndPrograms) {
  // No rotary buffer: run gives 0 and sends nothing; abort and hold act on all.
  port_.rotary_open = false;
  EXPECT_EQ(actions_->ProgramActionAll('R'), 0);
  EXPECT_EQ(actions_->ProgramActionAll('S'), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(port_.records.empty());
  EXPECT_EQ(actions_->ProgramActionAll('H'), 1);
  EXPECT_EQ(actions_->ProgramActionAll('A'), 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"\x0F", "\x01"}));
  ASSERT_EQ(port_.records.size(), 2u);
  EXPECT_EQ(port_.records[0].text, "Program feed hold commanded");
  EXPECT_EQ(port_.records[1].text, "Program abort commanded");

  // Unhomed axes refuse run, named in the message and told to the clients.
  sent().clear();
  port_.records.clear();
  port_.rotary_open = true;
  card_.motors[1].homed = true;
  EXPECT_EQ(actions_->ProgramActionAll('R'), 0);
  const std::string text =
      "All axis must be homed before AUTO or MDI operation: Axis(s) X,Z, are not homed";
  ASSERT_EQ(port_.records.size(), 1u);
  EXPECT_EQ(port_.records[0].id, 0x40110015u);
  EXPECT_EQ(port_.records[0].text, text);
  EXPECT_EQ(port_.messages, std::vector<std::string>{text});
  EXPECT_TRUE(sent().empty());

  // Homed, but the second system has no program.
  port_.records.clear();
  for (auto& m : card_.motors) m.homed = true;
  settings_.numCoordSys = 2;
  port_.program_path[1].clear();
  EXPECT_EQ(actions_->ProgramActionAll('R'), 0);
  ASSERT_EQ(port_.records.size(), 1u);
  EXPECT_EQ(port_.records[0].id, 0xC0110067u);
  EXPECT_TRUE(sent().empty());

  port_.program_path[1] = "C:\\Parts\\b.nc";
  EXPECT_EQ(actions_->ProgramActionAll('R'), 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"&1 R", "&2 R"}));
}

// A start is checked and sent under the program locks of both systems. A
// lock refused (here an empty handle, as a closed controller's locks are)
// refuses the start, saying which lock and why, under the start's own id;
// it used to go on unlocked. What stops the card needs no lock.
TEST_F(OperatorActionsTest, ACycleStartWhoseProgramLockIsRefusedDoesNotGoOut) {
  for (auto& m : card_.motors) m.homed = true;
  settings_.numCoordSys = 2;
  platform::NamedMutex closed;
  setup_.buffer_lock[1] = &closed;
  actions_ = std::make_unique<NcOperatorActions>(setup_);
  const std::string why =
      "Program cycle start refused: the program lock of coordinate system 2 was not taken, as "
      "the controller's locks are closed";
  EXPECT_EQ(actions_->ProgramActionAll('R'), 0);
  EXPECT_EQ(actions_->ProgramActionAll('S'), 0);
  EXPECT_TRUE(sent().empty());
  ASSERT_EQ(port_.records.size(), 2u);
  EXPECT_EQ(port_.records[0].id, 0x40110012u);
  EXPECT_EQ(port_.records[0].text, why);
  EXPECT_EQ(port_.records[1].id, 0x40110003u);
  EXPECT_EQ(port_.records[1].text, why);
  EXPECT_EQ(actions_->ProgramActionAll('A'), 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"\x01", "\x01"}));

  // With the card playing its own panel the start is its request bit: not
  // raised either, and no part started.
  port_.records.clear();
  settings_.operationMode = 0;
  EXPECT_EQ(actions_->CycleStart(), 0);
  EXPECT_FALSE(card_.Bit(kHost2, 12));
  EXPECT_EQ(port_.part_starts, 0);
  ASSERT_EQ(port_.records.size(), 1u);
  EXPECT_EQ(port_.records[0].id, 0x40110012u);
  EXPECT_EQ(port_.records[0].text, why);
}

// A client's load or rewind working apart holds a program lock, maybe
// through a silent card's time-outs. A start, asked on the server's one
// serving thread meanwhile, waits for the lock only a short while and is
// then refused, saying why, on both panel paths: it used to wait as long as
// the load, and every client of both controllers with it.
TEST_F(OperatorActionsTest, AStartDuringALoadHoldingTheProgramLockIsRefusedNotWaited) {
  for (auto& m : card_.motors) m.homed = true;
  settings_.numCoordSys = 2;
  auto lock = platform::NamedMutex::CreateUnnamed();
  ASSERT_TRUE(lock.ok());
  setup_.buffer_lock[0] = &*lock;
  port_.errand = true;
  actions_ = std::make_unique<NcOperatorActions>(setup_);
  // The load's thread holds the lock until the test lets it go.
  std::promise<void> taken, go;
  std::thread load([&] {
    (void)lock->Lock();
    taken.set_value();
    go.get_future().wait();
    (void)lock->Unlock();
  });
  taken.get_future().wait();
  const std::string why =
      "Program cycle start refused: the program lock of coordinate system 1 was not taken, as "
      "a client's program load or rewind holds it";
  struct Case {
    const char* name;
    int mode;  // operation mode: 1 the host plays the panel, 0 the card
  };
  for (const Case& c : {Case{"host panel", 1}, Case{"card panel", 0}}) {
    SCOPED_TRACE(c.name);
    settings_.operationMode = c.mode;
    port_.records.clear();
    std::future<int> start = std::async(std::launch::async, [&] { return actions_->CycleStart(); });
    if (start.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the start waited for the load";
      go.set_value();  // before the start is waited for
      load.join();
      return;
    }
    EXPECT_EQ(start.get(), 0);
    EXPECT_FALSE(card_.Bit(kHost2, 12));
    EXPECT_EQ(port_.part_starts, 0);
    EXPECT_TRUE(sent().empty());
    ASSERT_EQ(port_.records.size(), 1u);
    EXPECT_EQ(port_.records[0].id, 0x40110012u);
    EXPECT_EQ(port_.records[0].text, why);
  }
  go.set_value();
  load.join();
  // With no load under way the start waits for the lock as ever.
  port_.errand = false;
  settings_.operationMode = 0;
  EXPECT_EQ(actions_->CycleStart(), 1);
  EXPECT_TRUE(card_.Bit(kHost2, 12));
}

// A client's start works apart from the server's serving thread and may
// wait for its program locks; a close of the controller meanwhile (its
// client told it is closed) refuses the start when it comes to the card:
// nothing is sent or raised, and the record says why, on both panel paths.
TEST_F(OperatorActionsTest, AStartWhoseControllerWasClosedMeanwhileDoesNotGoOut) {
  for (auto& m : card_.motors) m.homed = true;
  port_.closed = true;
  for (const uint32_t mode : {1u, 0u}) {
    SCOPED_TRACE(mode == 1 ? "host panel" : "card panel");
    settings_.operationMode = mode;
    port_.records.clear();
    EXPECT_EQ(actions_->CycleStart(), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(card_.Bit(kHost2, 12));
    EXPECT_EQ(port_.part_starts, 0);
    ASSERT_EQ(port_.records.size(), 1u);
    EXPECT_EQ(port_.records[0].id, 0x40110012u);
    EXPECT_EQ(port_.records[0].text,
              "Program cycle start refused: the controller was closed before the start reached "
              "the card");
  }
  // What stops the card still goes out.
  EXPECT_EQ(actions_->ProgramActionAll('A'), 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"\x01"});
}

// A start whose run the card leaves unanswered ends there: no request is
// raised after it, no part is started, the start answers 0 and the stop
// record names the run (the part used to be counted all the same).
TEST_F(OperatorActionsTest, AStartWhoseRunTheCardLeavesUnansweredStartsNoPart) {
  for (auto& m : card_.motors) m.homed = true;
  settings_.numCoordSys = 2;
  card_.unanswered = "&1 R";
  EXPECT_EQ(actions_->CycleStart(), 0);
  EXPECT_EQ(sent(), std::vector<std::string>{"&1 R"});
  EXPECT_FALSE(card_.Bit(kHost2, 12));
  EXPECT_EQ(port_.part_starts, 0);
  ASSERT_EQ(card_.errors.size(), 1u);
  EXPECT_EQ(card_.errors[0].id, 0x40110007u);
  EXPECT_EQ(card_.errors[0].text,
            "The card (device 0) did not answer \"&1 R\" in time: the cycle start was ended "
            "there.");
}

// Outside a client's load (the start working on its own errand thread) a
// start waits for a program lock another thread keeps only so long, then is
// refused, saying why: the operator's commands given after a start wait for
// it, a feed hold among them, and it used to wait without end.
TEST_F(OperatorActionsTest, AStartWaitsForAProgramLockAnotherThreadKeepsOnlySoLong) {
  for (auto& m : card_.motors) m.homed = true;
  auto lock = platform::NamedMutex::CreateUnnamed();
  ASSERT_TRUE(lock.ok());
  setup_.buffer_lock[0] = &*lock;
  actions_ = std::make_unique<NcOperatorActions>(setup_);
  std::promise<void> taken, go;
  std::thread keeper([&] {
    (void)lock->Lock();
    taken.set_value();
    go.get_future().wait();
    (void)lock->Unlock();
  });
  taken.get_future().wait();
  std::future<int> start = std::async(std::launch::async, [&] { return actions_->CycleStart(); });
  const bool ended = start.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  go.set_value();
  keeper.join();
  ASSERT_TRUE(ended) << "the start waited for the lock without end";
  EXPECT_EQ(start.get(), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(port_.part_starts, 0);
  ASSERT_EQ(port_.records.size(), 1u);
  EXPECT_EQ(port_.records[0].id, 0x40110012u);
  EXPECT_EQ(port_.records[0].text,
            "Program cycle start refused: the program lock of coordinate system 1 was not taken "
            "within 10 s, as another thread or process holds it");
}

// With the card playing its own panel (operation mode 0) the start is the
// request bit its panel program starts the card on. While a reset of the
// ring is still to come (a mode change or restart not carried out, a
// search under way) the request is held back, as the host's own start is:
// it used to go up, and the card then ran what the reset drops.
TEST_F(OperatorActionsTest, ACardPanelStartIsHeldBackWhileARingResetIsToCome) {
  settings_.operationMode = 0;
  port_.reset_pending = true;
  EXPECT_EQ(actions_->CycleStart(), 0);
  EXPECT_FALSE(card_.Bit(kHost2, 12));
  EXPECT_EQ(port_.part_starts, 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(port_.records.empty());

  port_.reset_pending = false;
  EXPECT_EQ(actions_->CycleStart(), 1);
  EXPECT_TRUE(card_.Bit(kHost2, 12));
  EXPECT_EQ(port_.part_starts, 1);
  EXPECT_TRUE(sent().empty());
}

// With the host playing the panel the start is the run it sends and the
// request bit. A run refused is no start: the request stays down, no part
// is started and the start answers 0 (it used to raise the request and
// answer 1 whatever the run did). The refusal's record says why.
TEST_F(OperatorActionsTest, AHostPanelStartWhoseRunIsRefusedRaisesNothingAndFails) {
  platform::NamedMutex closed;
  struct Case {
    const char* name;
    void (*arrange)(FakeActionsPort&, ActionsCard&, NcActionsSetup&, platform::NamedMutex*);
    uint32_t record;  // the refusal's record, 0 for none
  };
  const Case cases[] = {
      {"program lock refused",
       [](FakeActionsPort&, ActionsCard&, NcActionsSetup& setup, platform::NamedMutex* closed) {
         setup.buffer_lock[1] = closed;
       },
       0x40110012},
      {"ring reset to come",
       [](FakeActionsPort& port, ActionsCard&, NcActionsSetup&, platform::NamedMutex*) {
         port.reset_pending = true;
       },
       0},
      {"no program in the second system",
       [](FakeActionsPort& port, ActionsCard&, NcActionsSetup&, platform::NamedMutex*) {
         port.program_path[1].clear();
       },
       0xC0110067},
      {"an axis not homed",
       [](FakeActionsPort&, ActionsCard& card, NcActionsSetup&, platform::NamedMutex*) {
         card.motors[2].homed = false;
       },
       0x40110015},
      {"nothing in the way", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.numCoordSys = 2;
    for (auto& m : card_.motors) m.homed = true;
    card_.Put(kHost2, 0);
    card_.Put(kPanel2, 0);
    copies_.command[2] = 0;
    sent().clear();
    port_.records.clear();
    port_.part_starts = 0;
    port_.reset_pending = false;
    port_.program_path[1] = "C:\\Parts\\second.nc";
    setup_.buffer_lock[1] = nullptr;
    if (c.arrange != nullptr) c.arrange(port_, card_, setup_, &closed);
    actions_ = std::make_unique<NcOperatorActions>(setup_);
    const bool refused = c.arrange != nullptr;
    EXPECT_EQ(actions_->CycleStart(), refused ? 0 : 1);
    EXPECT_EQ(card_.Bit(kHost2, 12), !refused);
    EXPECT_EQ(copies_.command[2] >> 12 & 1u, refused ? 0u : 1u);
    EXPECT_EQ(port_.part_starts, refused ? 0 : 1);
    const std::vector<std::string> runs = {"&1 R", "&2 R"};
    EXPECT_EQ(sent(), refused ? std::vector<std::string>() : runs);
    if (c.record != 0) {
      ASSERT_EQ(port_.records.size(), 1u);
      EXPECT_EQ(port_.records[0].id, c.record);
    } else {
      // The run's own record only when it went out.
      EXPECT_EQ(port_.records.size(), refused ? 0u : 2u);
    }
  }
}

TEST_F(OperatorActionsTest, CycleStartRaisesItsRequestOnlyWhileThePanelBitIsClear) {
  port_.rotary_open = false;  // the run itself is refused: only the request
  card_.Put(kPanel2, 1u << 12);
  EXPECT_EQ(actions_->CycleStart(), 1);
  EXPECT_FALSE(card_.Bit(kHost2, 12));
  EXPECT_EQ(copies_.command[2], 0u);
  EXPECT_EQ(port_.part_starts, 1);

  card_.Put(kPanel2, 0);
  actions_->CycleStart();
  EXPECT_TRUE(card_.Bit(kHost2, 12));
  EXPECT_TRUE((copies_.command[2] >> 12) & 1u);

  // Manual mode on the card: nothing at all.
  card_.Put(kHost2, 0);
  card_.Put(kPanel0, 2u << 4);
  port_.part_starts = 0;
  EXPECT_EQ(actions_->CycleStart(), 0);
  EXPECT_FALSE(card_.Bit(kHost2, 12));
  EXPECT_EQ(port_.part_starts, 0);
}

TEST_F(OperatorActionsTest, CycleStartRunsAndLogsWhichProgramStarts) {
  for (auto& m : card_.motors) m.homed = true;
  settings_.numCoordSys = 2;
  port_.log_starts = true;
  port_.card_line[1] = 17;
  EXPECT_EQ(actions_->CycleStart(), 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"&1 R", "&2 R"}));
  ASSERT_GE(port_.records.size(), 2u);
  EXPECT_EQ(port_.records[0].text, "Start of Main Program: C:\\Parts\\square.nc");
  EXPECT_EQ(port_.records[1].text, "Restart of Main Program: C:\\Parts\\second.nc");
  EXPECT_TRUE(card_.Bit(kHost2, 12));

  // With the panel PLC in charge the request alone starts the card.
  sent().clear();
  card_.Put(kHost2, 0);
  settings_.operationMode = 0;
  port_.log_starts = false;
  actions_->CycleStart();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(card_.Bit(kHost2, 12));
}

// With start logging on, the log says which program started, or went on,
// only for a start that went out: a refused start (a run the host panel
// could not send, a card-panel request held back) used to log "Start of
// Main Program" all the same.
TEST_F(OperatorActionsTest, OnlyAStartThatGoesOutIsLogged) {
  platform::NamedMutex closed;
  struct Case {
    const char* name;
    uint32_t operation_mode;  // 1: the host plays the panel
    void (*arrange)(FakeActionsPort&, ActionsCard&, NcActionsSetup&, platform::NamedMutex*);
    std::vector<std::string> records;  // the texts listed, in order
  };
  const std::vector<std::string> logged = {"Start of Main Program: C:\\Parts\\square.nc",
                                           "Restart of Main Program: C:\\Parts\\second.nc"};
  const Case cases[] = {
      {"host panel, an axis not homed", 1,
       [](FakeActionsPort&, ActionsCard& card, NcActionsSetup&, platform::NamedMutex*) {
         card.motors[2].homed = false;
       },
       {}},
      {"host panel, program lock refused", 1,
       [](FakeActionsPort&, ActionsCard&, NcActionsSetup& setup, platform::NamedMutex* closed) {
         setup.buffer_lock[1] = closed;
       },
       {}},
      {"host panel, ring reset to come", 1,
       [](FakeActionsPort& port, ActionsCard&, NcActionsSetup&, platform::NamedMutex*) {
         port.reset_pending = true;
       },
       {}},
      {"card panel, ring reset to come", 0,
       [](FakeActionsPort& port, ActionsCard&, NcActionsSetup&, platform::NamedMutex*) {
         port.reset_pending = true;
       },
       {}},
      {"host panel, nothing in the way", 1, nullptr, logged},
      {"card panel, nothing in the way", 0, nullptr, logged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.numCoordSys = 2;
    settings_.operationMode = c.operation_mode;
    for (auto& m : card_.motors) m.homed = true;
    card_.Put(kHost2, 0);
    card_.Put(kPanel2, 0);
    sent().clear();
    port_.records.clear();
    port_.part_starts = 0;
    port_.reset_pending = false;
    port_.log_starts = true;
    port_.card_line[1] = 17;
    setup_.buffer_lock[1] = nullptr;
    if (c.arrange != nullptr) c.arrange(port_, card_, setup_, &closed);
    actions_ = std::make_unique<NcOperatorActions>(setup_);
    const bool refused = c.arrange != nullptr;
    EXPECT_EQ(actions_->CycleStart(), refused ? 0 : 1);
    EXPECT_EQ(port_.part_starts, refused ? 0 : 1);
    std::vector<std::string> starts;
    for (const auto& r : port_.records) {
      if (r.id == 0x40110001 || r.id == 0x40110002) starts.push_back(r.text);
    }
    EXPECT_EQ(starts, c.records);
  }
}

TEST_F(OperatorActionsTest, FeedHoldAndRewind) {
  port_.rotary_open = true;
  card_.program_mode[0] = 1;
  port_.spran = false;
  EXPECT_EQ(actions_->FeedHold(), 1);
  EXPECT_EQ(sent(), std::vector<std::string>{"&1 \\"});
  EXPECT_TRUE(card_.Bit(kHost2, 14));
  card_.Put(kHost2, 0);
  card_.Put(kPanel2, 1u << 14);
  actions_->FeedHold();
  EXPECT_FALSE(card_.Bit(kHost2, 14));

  // Rewind refused while a program runs: told, not recorded.
  port_.records.clear();
  port_.running = true;
  EXPECT_EQ(actions_->RewindAll(), 0);
  EXPECT_EQ(port_.messages,
            std::vector<std::string>{"A program is currently running. You must first stop the "
                                     "program in order to rewind."});
  EXPECT_TRUE(port_.records.empty());
  EXPECT_TRUE(port_.rewound.empty());

  port_.running = false;
  settings_.numCoordSys = 2;
  card_.Put(kHost2, 1u << 20);
  EXPECT_EQ(actions_->RewindAll(), 1);
  EXPECT_EQ(port_.rewound, (std::vector<unsigned>{0, 1}));
  // The panel shows the rewind while it runs.
  EXPECT_EQ(port_.rewind_panel_bit, (std::vector<bool>{true, true}));
  EXPECT_FALSE(card_.Bit(kPanel2, 20));
  EXPECT_FALSE(card_.Bit(kHost2, 20));
  port_.rewind_ok[0] = false;
  EXPECT_EQ(actions_->RewindAll(), 0);
}

TEST_F(OperatorActionsTest, HomingTheSelectedAxis) {
  port_.selected = 1;
  actions_->HomeAxes(true);
  EXPECT_EQ(sent(), std::vector<std::string>{"#2HM"});
  sent().clear();
  card_.motors[1].motion = 1;
  actions_->HomeAxes(false);
  EXPECT_TRUE(sent().empty());
  port_.selected = -1;
  card_.motors[1].motion = 0;
  actions_->HomeAxes(false);
  EXPECT_TRUE(sent().empty());

  // The panel PLC's card gets the mask while home initialisation is clear.
  settings_.operationMode = 0;
  port_.selected = 2;
  card_.Put(kPanel1, 0x10u << 8);
  actions_->HomeAxes(false);
  EXPECT_EQ(card_.Field(kPanel1, 8, 8), 0x14u);
  actions_->HomeAxes(true);
  EXPECT_EQ(card_.Field(kPanel1, 8, 8), 0x17u);
  card_.Put(kPanel1, 0);
  card_.Put(kHost2, 1u << 11);
  actions_->HomeAxes(true);
  EXPECT_EQ(card_.Field(kPanel1, 8, 8), 0u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(OperatorActionsTest, CoordinateSystemAndDistanceSelections) {
  EXPECT_EQ(actions_->SetCoordSystem(1), 0);
  settings_.numCoordSys = 2;
  copies_.status[0] = (3u << 12) | (4u << 8);  // speed 3, axis code 4
  copies_.status[1] = 2u << 24;                // increment 2
  EXPECT_EQ(actions_->SetCoordSystem(1), 1);
  EXPECT_EQ(card_.Field(kHost1, 0, 4), 1u);
  EXPECT_EQ(card_.Field(kPanel1, 0, 4), 1u);
  EXPECT_EQ(card_.Field(kPanel0, 8, 4), 4u);
  EXPECT_EQ(card_.Field(kHost0, 12, 4), 3u);
  EXPECT_EQ(card_.Field(kHost1, 24, 4), 2u);

  // The increment scales the least jog increment and the handwheel base.
  card_.Put(15312, 0x3F000000u);  // handwheel base 0.5
  CopyFromCard();
  settings_.leastJogIncrement = 0.001;
  EXPECT_EQ(actions_->SetDistanceSelect(4), 1);
  EXPECT_FLOAT_EQ(card_.Float(15316), 1.0f);
  EXPECT_FLOAT_EQ(card_.Float(15320), 500.0f);
  EXPECT_EQ(card_.Field(kPanel1, 24, 4), 4u);
  EXPECT_EQ(card_.Field(kHost1, 24, 4), 4u);

  // In handwheel mode the selected axis follows the step at 100 % overrides.
  sent().clear();
  copies_.status[0] = 1;  // handwheel
  actions_->SetDistanceSelect(1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"I107=I108*500.000000", "&2%100.0"}));
  EXPECT_FLOAT_EQ(card_.Float(15336 + 4), 100.0f);
}

}  // namespace
}  // namespace operator_actions_test
}  // namespace zimo::nc
