// The monitor's side of the PLC's data mailbox: a pending request seen in
// the host block's copy is answered from the controller's tables and its
// request bit cleared; probing is prepared at open.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "nc/runtime/card_program.h"
#include "nc/runtime/plc_mailbox.h"
#include "nc/tests/nc_fakes.h"
#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/translator/axes.h"
#include "nc/translator/macro_machine.h"
#include "nc/translator/offsets.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/tools.h"
#include "platform/named_mutex.h"
#include "temp_home.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace plc_mailbox_test {
namespace {

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

std::string ReadReport(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PlcMailboxTest : public ::testing::Test {
 protected:
  PlcMailboxTest() {
    tables_.card = &card_;
    tables_.axes = &axes_;
    tables_.offsets = &offsets_;
    tables_.tools = &tools_;
    for (int i = 0; i < 3; ++i) RecordAxisLetter(offsets_[0], axes_.axes[i]);
    // G54: X 1, Y 2, Z -3.5; G55 X 10; the common table's Z 0.25.
    offsets_[0].entry[0][kCoordG54] = 1.0;
    offsets_[0].entry[1][kCoordG54] = 2.0;
    offsets_[0].entry[2][kCoordG54] = -3.5;
    offsets_[0].entry[0][kCoordG55] = 10.0;
    offsets_[0].entry[2][kCoordCommon] = 0.25;
    tools_.records[0][2].ofsz = 4.75;  // tool 3
    tools_.records[0][2].comp = 0.125;
  }

  // The PLC posts a request; the monitor copies the host block and polls.
  bool Post(bool write, uint32_t command, uint32_t index, float value = 0.0f) {
    card_.dpr[kDprPlcRequest] = write ? 3u : 1u;
    card_.dpr[kDprPlcIndex] = (command << 16) | index;
    if (write) card_.dpr[kDprPlcValue] = Bits(value);
    copies_.command[13] = card_.dpr[kDprPlcRequest];
    return PollPlcMailbox(copies_, {}, card_, port_, probing_, store_.get());
  }

  zimo::testing::TempHome home_;
  std::unique_ptr<NcSettings> store_ = std::make_unique<NcSettings>(0, 0);
  testing::FakeCardSide card_;
  NcAxisTable axes_ = testing::ThreeAxes();
  std::array<CoordSysOffsets, 2> offsets_{};
  NcToolTable tools_;
  NcControlTables tables_;
  NcDprCopies copies_;
  std::vector<unsigned> resent_;
  NcTablesPlcPort port_{tables_, copies_,
                        NcTablesPlcPort::Hooks{nullptr,
                                               [this](unsigned cs) { resent_.push_back(cs); },
                                               nullptr}};
  NcProbing probing_;
};

TEST_F(PlcMailboxTest, ReadRequestsAnswerFromTheTablesAndClearTheRequestBit) {
  struct Case {
    uint32_t command, index;
    float answer;
  };
  const Case cases[] = {
      {8, 23, -3.5f},   // Z of G54
      {8, 41, 10.0f},   // X of G55
      {8, 3, 0.25f},    // Z of the common table
      {7, 0, 0.25f},
      {1, 3, 4.75f},    // tool 3's length geometry
      {3, 3, 0.125f},   // its radius
      {1, 0, 0.0f},     // tool 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command * 1000 + c.index);
    card_.dpr[kDprPlcValue] = 0xDEADBEEF;
    ASSERT_TRUE(Post(false, c.command, c.index));
    EXPECT_EQ(card_.dpr[kDprPlcValue], Bits(c.answer));
    EXPECT_EQ(card_.dpr[kDprPlcRequest], 0u);  // bit 0 cleared
  }
  // An index naming no table gives no answer; the request bit still clears.
  card_.dpr[kDprPlcValue] = 0xDEADBEEF;
  ASSERT_TRUE(Post(false, 8, 140));
  EXPECT_EQ(card_.dpr[kDprPlcValue], 0xDEADBEEFu);
  EXPECT_EQ(card_.dpr[kDprPlcRequest], 0u);
}

TEST_F(PlcMailboxTest, NothingHappensWithoutAPendingRequestInTheCopy) {
  card_.dpr[kDprPlcRequest] = 1;  // the card has it, the monitor has not copied it yet
  card_.dpr[kDprPlcIndex] = (8u << 16) | 23;
  EXPECT_FALSE(PollPlcMailbox(copies_, {}, card_, port_, probing_, store_.get()));
  EXPECT_EQ(card_.dpr[kDprPlcRequest], 1u);
  EXPECT_EQ(card_.dpr.count(kDprPlcValue), 0u);
}

TEST_F(PlcMailboxTest, WriteRequestsChangeTheTablesInTheSelectedCoordinateSystem) {
  offsets_[0].workKind = kCoordG55;
  ASSERT_TRUE(Post(true, 8, 41, 12.5f));  // X of G55, the active table
  EXPECT_EQ(offsets_[0].entry[0][kCoordG55], 12.5);
  EXPECT_EQ(resent_, std::vector<unsigned>{0});
  EXPECT_EQ(TakeHostFlags(probing_.mailbox, kHostFlagOffsets), kHostFlagOffsets);
  ASSERT_TRUE(Post(true, 8, 23, 7.0f));  // Z of G54: not active, nothing resent
  EXPECT_EQ(offsets_[0].entry[2][kCoordG54], 7.0);
  EXPECT_EQ(resent_.size(), 1u);

  ASSERT_TRUE(Post(true, 2, 3, 0.5f));  // tool 3's length wear
  EXPECT_EQ(tools_.records[0][2].ofs2z, 0.5);
  ASSERT_TRUE(Post(true, 49, 3, 4.0f));  // tip direction
  EXPECT_EQ(tools_.records[0][2].direction, 4u);
  ASSERT_TRUE(Post(true, 49, 3, 9.0f));  // 9 and above ignored
  EXPECT_EQ(tools_.records[0][2].direction, 4u);
  EXPECT_EQ(TakeHostFlags(probing_.mailbox, kHostFlagTools), kHostFlagTools | kHostFlagOffsets);
  EXPECT_EQ(TakeHostFlags(probing_.mailbox, 0), kHostFlagOffsets);
  EXPECT_EQ(card_.dpr[kDprPlcRequest], 2u);  // pending cleared, the write bit is the PLC's
}

// A value word that holds no number (NaN, an infinity: a PLC that wrote an
// integer or garbage there) changes no table: the tables and their settings
// would keep it and every later card line would carry "nan".
TEST_F(PlcMailboxTest, WritesOfValuesThatAreNoNumberChangeNothing) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const float v : bad) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(Post(true, 8, 23, v));  // Z of G54
    ASSERT_TRUE(Post(true, 1, 3, v));   // tool 3's length geometry
    ASSERT_TRUE(Post(true, 3, 3, v));   // its radius
    ASSERT_TRUE(Post(true, 7, 0, v));   // Z of the common table
    EXPECT_EQ(offsets_[0].entry[2][kCoordG54], -3.5);
    EXPECT_EQ(offsets_[0].entry[2][kCoordCommon], 0.25);
    EXPECT_EQ(tools_.records[0][2].ofsz, 4.75);
    EXPECT_EQ(tools_.records[0][2].comp, 0.125);
    EXPECT_EQ(card_.dpr[kDprPlcRequest], 2u);
  }
  ASSERT_TRUE(Post(true, 1, 3, 5.5f));  // a number still goes in
  EXPECT_EQ(tools_.records[0][2].ofsz, 5.5);
}

// The mailbox answers in the units the running program set (its G20 or
// G21), and keeps them while a record that holds no unit code is read (a
// client's level with no program): tool 3's length is 4.75 in.
TEST_F(PlcMailboxTest, ValuesGoInTheUnitsTheProgramSet) {
  const NcGroupTable codes = DefaultGroupTable(1);
  tables_.codes = &codes;
  NcTablesMacroMachine machine(tables_);
  NcBlockRecord metric{}, inch{}, none{};
  metric.group_code[6] = 21;
  inch.group_code[6] = 20;
  const struct {
    const NcBlockRecord* record;
    float length;
  } steps[] = {{&metric, 120.65f}, {&none, 120.65f}, {&inch, 4.75f}, {&none, 4.75f}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.length);
    machine.SetBlock(0, step.record);
    ASSERT_TRUE(Post(false, 1, 3));
    EXPECT_EQ(card_.dpr[kDprPlcValue], Bits(step.length));
  }
  // A write in millimetres is kept in the tool's own inches.
  machine.SetBlock(0, &metric);
  machine.SetBlock(0, &none);
  ASSERT_TRUE(Post(true, 1, 3, 25.4f));
  EXPECT_NEAR(tools_.records[0][2].ofsz, 1.0, 1e-6);
}

// The monitor serves a request under the selected system's buffer lock, but
// never waits for it: while the parser holds it the request stays pending
// (a monitor waiting there could hold up a thread that waits for the
// monitor); once it is free the next poll serves it.
TEST_F(PlcMailboxTest, ARequestWaitsWhileTheSelectedSystemsBufferLockIsHeld) {
  auto made = platform::NamedMutex::CreateUnnamed();
  ASSERT_TRUE(made.ok());
  platform::NamedMutex buffer = std::move(*made);
  NcMailboxLocks locks;
  locks.buffer[0] = &buffer;
  std::promise<void> held, release;
  std::thread parser([&] {
    (void)buffer.Lock();
    held.set_value();
    release.get_future().wait();
    (void)buffer.Unlock();
  });
  held.get_future().wait();
  card_.dpr[kDprPlcRequest] = 1;
  card_.dpr[kDprPlcIndex] = (8u << 16) | 23;
  copies_.command[13] = 1;
  EXPECT_FALSE(PollPlcMailbox(copies_, locks, card_, port_, probing_, store_.get()));
  EXPECT_EQ(card_.dpr[kDprPlcRequest], 1u);
  EXPECT_EQ(card_.dpr.count(kDprPlcValue), 0u);
  release.set_value();
  parser.join();
  EXPECT_TRUE(PollPlcMailbox(copies_, locks, card_, port_, probing_, store_.get()));
  EXPECT_EQ(card_.dpr[kDprPlcValue], Bits(-3.5f));
  EXPECT_EQ(card_.dpr[kDprPlcRequest], 0u);
}

TEST_F(PlcMailboxTest, PreparingProbingLoadsTheTextsClearsTheRequestAndSetsTheJogSelection) {
  std::vector<uint32_t> jog;
  const auto set_jog = [&](uint32_t j) { jog.push_back(j); };
  testing::FakeWordCard card;
  card.Put(kDprPlcRequest, 1u | (1u << 8));

  // Off by default: nothing is touched.
  EXPECT_FALSE(PrepareProbing(*store_, home_.path().string(), card, 0, set_jog, probing_));
  EXPECT_EQ(card.Dword(kDprPlcRequest), 1u | (1u << 8));
  EXPECT_TRUE(jog.empty());

  const std::filesystem::path folder = home_.path() / "server";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "dprnt.enu") << "PROBE X%8.3f Y%8.3f\nHOLE %4.1f\n";
  store_->SetLong(kProbingSection, "ProbeEnabled", 1);
  const std::filesystem::path report = home_.path() / "report.txt";
  store_->SetText(kProbingSection, "ReportFile", report.string());

  EXPECT_TRUE(PrepareProbing(*store_, folder.string(), card, 0, set_jog, probing_));
  EXPECT_EQ(card.Dword(kDprPlcRequest), 1u << 8);
  EXPECT_EQ(probing_.texts.entry[0], "PROBE X%8.3f Y%8.3f\n");
  EXPECT_EQ(probing_.texts.entry[2], "Undefined DPRNT string\n");
  PrepareProbing(*store_, folder.string(), card, 2, set_jog, probing_);
  PrepareProbing(*store_, folder.string(), card, 7, set_jog, probing_);
  EXPECT_EQ(jog, (std::vector<uint32_t>{3, 2, 3}));

  // A print of two values through the mailbox goes to the report file.
  ASSERT_TRUE(Post(true, 16, 0, 2.0f));
  ASSERT_TRUE(Post(true, 32, 0, 1.5f));
  EXPECT_FALSE(std::filesystem::exists(report));
  ASSERT_TRUE(Post(true, 32, 0, -2.25f));
  EXPECT_EQ(ReadReport(report), "PROBE X   1.500 Y  -2.250\n");
}

// A zero shift on a client's thread and a PLC write's lines on the monitor's
// run one-off programs at the same moment: each sequence reaches the card
// whole (interleaved, the second "OPEN PROG 999 CLEAR" would wipe the first
// program's lines or mix them into it).
TEST(OneOffProgramTest, TwoSequencesAtOnceReachTheCardWholeOneAfterTheOther) {
  // The first command of the first sequence waits until the second sequence
  // has been started and has had a fair chance to send.
  struct SlowCard : testing::FakeCardSide {
    std::mutex m;
    std::condition_variable cv;
    bool second_started = false;
    bool first_waited = false;
    void SendCommand(std::string_view line) override {
      std::unique_lock<std::mutex> lock(m);
      if (!first_waited) {
        first_waited = true;
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return second_started; });
        // Without the sequence lock the second sequence now sends: give it
        // the time (a loaded machine only makes the mix less likely).
        cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return commands.size() > 0; });
      }
      commands.emplace_back(line);
      cv.notify_all();
    }
  } card;
  std::recursive_mutex sequence;
  NcOneOffPrograms one_off(sequence);
  std::thread first([&] { one_off.Run(card, 0, false, true, {"G92.1"}); });
  {
    std::unique_lock<std::mutex> lock(card.m);
    card.cv.wait_for(lock, std::chrono::seconds(60), [&] { return card.first_waited; });
  }
  std::thread second([&] {
    {
      std::lock_guard<std::mutex> lock(card.m);
      card.second_started = true;
      card.cv.notify_all();
    }
    one_off.Run(card, 0, false, true, {"G43.0H1.000000", "G55.0X2.000000"});
  });
  first.join();
  second.join();
  EXPECT_EQ(card.commands,
            (std::vector<std::string>{"OPEN PROG 999 CLEAR", "G92.1", "CLOSE", "&1 B999 R",
                                      "OPEN PROG 999 CLEAR", "G43.0H1.000000", "G55.0X2.000000",
                                      "CLOSE", "&1 B999 R"}));
  EXPECT_TRUE(one_off.PointsAway(0));
  EXPECT_FALSE(one_off.PointsAway(1));
  card.commands.clear();
  one_off.PointBack(card, 0);
  one_off.PointBack(card, 0);
  one_off.PointBack(card, 1);
  EXPECT_EQ(card.commands, std::vector<std::string>{"&1 B0"});
}

}  // namespace
}  // namespace plc_mailbox_test
}  // namespace zimo::nc
