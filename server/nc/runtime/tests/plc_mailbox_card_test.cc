// The card PLC's writes to the host's tool and work-offset tables through the
// DPR mailbox, with a controller open on a simulated PCI card: a write to the
// active tool applies it to the card again and sends the active offsets, a
// write to the active work table sends the offsets; other writes only change
// the tables. The test plays the PLC's side of the mailbox.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/dpr_api.h"
#include "corvan/status_api.h"
#include "nc/language/plc_requests.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace plc_mailbox_card_test {
namespace {

constexpr uint32_t kRequest = 14324, kIndex = 14328, kValue = 14332;
// The NC data words of coordinate system 1: its tool length offset number
// and its group-8 code.
constexpr uint32_t kActiveTool = 15572, kGroup8 = 15576 + 2 * 8;

class PlcMailboxCardTest : public NcCardTest {
 protected:
  // Tool 1: length geometry 10, wear -0.5; G55 selected, its X 2 (inches
  // everywhere, the settings' default).
  static void WriteTables(uint32_t device, unsigned control = 0) {
    NcSettings s(static_cast<int>(device), static_cast<int>(control));
    s.SetDouble("CoordSys0\\Tools\\1", "ofsz", 10.0);
    s.SetDouble("CoordSys0\\Tools\\1", "ofs2z", -0.5);
    s.SetLong("CoordSys0", "work", 1);
    s.SetDouble("CoordSys0\\Offsets\\G55", "Xaxis", 2.0);
  }

  // Opens controller 0 with G43 and tool 1 active in coordinate system 1, as
  // the card's words show them after it ran "G43 H1".
  NcControl& OpenWithToolOne(uint32_t device, bool spran, unsigned control = 0) {
    LoadCardPrograms(device, spran);
    WriteTables(device, control);
    NcControl& c = Control(control);
    EXPECT_TRUE(c.Open(device));
    ZimoDPRSetWord(device, kGroup8, 43);
    ZimoDPRSetWord(device, kActiveTool, 1);
    EXPECT_TRUE(Eventually([&] {
      NcHold hold(c.locks().control());
      return c.dpr().Shared<uint16_t>(kActiveTool) == 1 && c.dpr().Shared<uint16_t>(kGroup8) == 43;
    }));
    return c;
  }

  // What the PLC does: the value, the index and command, then the request
  // bits (bit 1 write); the host clears bit 0 when it is done.
  static bool Post(uint32_t device, bool write, uint32_t command, uint32_t index,
                   float value = 0.0f) {
    ZimoDPRSetFloat(device, kValue, value);
    ZimoDPRSetDWord(device, kIndex, (command << 16) | index);
    ZimoDPRSetMemBits(device, kRequest, 0, 2, write ? 3u : 1u);
    return Eventually([&] {
      uint32_t pending = 1;
      return ZimoDPRGetMemBits(device, kRequest, 0, 1, &pending) != 0 && pending == 0;
    });
  }

  // The card's log after the first `from` entries, without the library's
  // flush (^X) before each command.
  std::vector<std::string> LogSince(uint32_t device, std::size_t from) {
    const std::vector<std::string> log = Log(static_cast<int>(device));
    std::vector<std::string> since;
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i] != "^X") since.push_back(log[i]);
    }
    return since;
  }

  static uint32_t TakeFlags(NcControl& c) {
    NcHold hold(c.locks().control());
    return TakeHostFlags(c.parts()->probing().mailbox, kHostFlagTools | kHostFlagOffsets);
  }

  // Waits until the card has received `want` (in this order) after `from`.
  bool Received(uint32_t device, std::size_t from, const std::vector<std::string>& want) {
    const bool ok = Eventually([&] { return InOrder(LogSince(device, from), want); });
    if (!ok) ADD_FAILURE() << ::testing::PrintToString(LogSince(device, from));
    return ok;
  }

  static int Count(const std::vector<std::string>& log, const std::string& entry) {
    int n = 0;
    for (const std::string& e : log) n += e == entry ? 1 : 0;
    return n;
  }

  // The one-off program's G words carry their arguments as axis words,
  // which this card runs as a move; on motors never enabled the move does
  // not end, so the program stays in the card until aborted.
  static bool OneOffRuns(uint32_t device) {
    return Eventually([&] { return ZimoDPRGetProgramMode(device, 0) != 0; });
  }
  static bool AbortOneOff(uint32_t device) {
    ZimoSendCommandA(device, "&1A");
    return Eventually([&] { return ZimoDPRGetProgramMode(device, 0) == 0; });
  }
  // The program coordinate system 1 points at, as the card reports it
  // ("P999:1"; "P0:0" for the rotary buffer).
  static std::string Pointer(uint32_t device) {
    char reply[40] = {};
    ZimoGetResponseA(device, reply, sizeof reply, "&1PC");
    std::string text(reply);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == 6)) {
      text.pop_back();
    }
    return text;
  }
  // Once the one-off program has ended the cycle start's "R" must run the
  // rotary buffer again, not program 999.
  static bool PointsAtTheRotaryBuffer(uint32_t device) {
    const bool back = Eventually([&] { return Pointer(device) == "P0:0"; });
    if (!back) ADD_FAILURE() << "the system still points at " << Pointer(device);
    return back;
  }

  void WritesReachTheCard(uint32_t device, bool spran) {
    NcControl& c = OpenWithToolOne(device, spran);
    ASSERT_NE(c.parts(), nullptr);
    TakeFlags(c);
    const std::vector<std::string> tool_z11_5 = {
        "OPEN PROG 999 CLEAR", "G43.0H1.000000X0.000000Y0.000000Z11.500000DWE0",
        "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE", "&1 B999 R"};
    const std::vector<std::string> tool_z11 = {
        "OPEN PROG 999 CLEAR", "G43.0H1.000000X0.000000Y0.000000Z11.000000DWE0",
        "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE", "&1 B999 R"};

    // Tool 1's length geometry becomes 12 (command 1): G43 with tool 1 gives
    // Z 12 - 0.5; the offsets of G55 follow, one card program for both.
    std::size_t mark = Log(static_cast<int>(device)).size();
    ASSERT_TRUE(Post(device, true, 1, 1, 12.0f));
    EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 11.5);
    EXPECT_EQ(TakeFlags(c), kHostFlagTools);
    ASSERT_TRUE(Received(device, mark, tool_z11_5));
    EXPECT_EQ(Count(LogSince(device, mark), "OPEN PROG 999 CLEAR"), 1);
    ASSERT_TRUE(OneOffRuns(device));

    // Its Z wear (command 55, wear of Z) becomes -1 while that program is
    // still in the card: the answer is Z 11 at once, the card's lines wait
    // for the system to stop.
    mark = Log(static_cast<int>(device)).size();
    ASSERT_TRUE(Post(device, true, 55, 1, -1.0f));
    EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 11.0);
    EXPECT_EQ(TakeFlags(c), kHostFlagTools);
    ASSERT_TRUE(Post(device, false, 1, 1));  // one more pass of the monitor
    EXPECT_EQ(Count(LogSince(device, mark), "OPEN PROG 999 CLEAR"), 0);
    mark = Log(static_cast<int>(device)).size();
    ASSERT_TRUE(AbortOneOff(device));
    ASSERT_TRUE(Received(device, mark, tool_z11));
    ASSERT_TRUE(AbortOneOff(device));
    EXPECT_TRUE(PointsAtTheRotaryBuffer(device));

    // Tool 2 is not active: its table changes, nothing reaches the card and
    // the value word keeps what the PLC wrote.
    mark = Log(static_cast<int>(device)).size();
    ASSERT_TRUE(Post(device, true, 1, 2, 7.0f));
    EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 7.0);
    EXPECT_EQ(TakeFlags(c), kHostFlagTools);
    ASSERT_TRUE(Post(device, false, 1, 2));
    EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 7.0);
    EXPECT_EQ(Count(LogSince(device, mark), "OPEN PROG 999 CLEAR"), 0)
        << ::testing::PrintToString(LogSince(device, mark));

    // Y of G55 (command 8, index 20 x 2 + 2), the active table: sent again.
    mark = Log(static_cast<int>(device)).size();
    ASSERT_TRUE(Post(device, true, 8, 42, 4.5f));
    EXPECT_EQ(TakeFlags(c), kHostFlagOffsets);
    ASSERT_TRUE(Received(device, mark,
                         {"OPEN PROG 999 CLEAR", "G55.0X2.000000Y4.500000Z0.000000DWE0", "CLOSE",
                          "&1 B999 R"}));
    EXPECT_EQ(Count(LogSince(device, mark), tool_z11[1]), 0);
    ASSERT_TRUE(AbortOneOff(device));

    // Z of G54 (index 23): another table, nothing sent; read back (command 8
    // index 23) it is the value written, and the request bit clears.
    mark = Log(static_cast<int>(device)).size();
    ASSERT_TRUE(Post(device, true, 8, 23, 1.25f));
    EXPECT_EQ(TakeFlags(c), kHostFlagOffsets);
    ZimoDPRSetFloat(device, kValue, 0.0);
    ASSERT_TRUE(Post(device, false, 8, 23));
    EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 1.25);
    EXPECT_EQ(Count(LogSince(device, mark), "OPEN PROG 999 CLEAR"), 0)
        << ::testing::PrintToString(LogSince(device, mark));
    EXPECT_EQ(TakeFlags(c), 0u);
  }
};

// A write's lines wait while the system runs; what reaches the card when it
// has stopped is the tool state the card then has, not the one of the write
// (here the program cancelled the tool length compensation meanwhile: a
// stale "G43 H1" would switch it on again behind the host's back).
TEST_F(PlcMailboxCardTest, WaitingLinesTakeTheCardsToolStateWhenTheySend) {
  const uint32_t device = 0;
  NcControl& c = OpenWithToolOne(device, false);
  ASSERT_TRUE(Post(device, true, 1, 1, 12.0f));
  ASSERT_TRUE(OneOffRuns(device));
  std::size_t mark = Log(static_cast<int>(device)).size();
  ASSERT_TRUE(Post(device, true, 55, 1, -1.0f));
  EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 11.0);
  ZimoDPRSetWord(device, kGroup8, 49);
  ZimoDPRSetWord(device, kActiveTool, 0);
  ASSERT_TRUE(Eventually([&] {
    NcHold hold(c.locks().control());
    return c.dpr().Shared<uint16_t>(kActiveTool) == 0 && c.dpr().Shared<uint16_t>(kGroup8) == 49;
  }));
  EXPECT_EQ(Count(LogSince(device, mark), "OPEN PROG 999 CLEAR"), 0);
  mark = Log(static_cast<int>(device)).size();
  ASSERT_TRUE(AbortOneOff(device));
  ASSERT_TRUE(Received(device, mark,
                       {"OPEN PROG 999 CLEAR", "G49.0H0.000000X0.000000Y0.000000Z0.000000DWE0",
                        "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE", "&1 B999 R"}));
  EXPECT_EQ(Count(LogSince(device, mark), "G43.0H1.000000X0.000000Y0.000000Z11.000000DWE0"), 0);
  AbortOneOff(device);
}

// The card's group-8 word holds no tool length code (here 0, a G0 by its
// number): the tool's line would call that code's routine with the TOOL
// entries as axis words (a rapid move), so only the offsets' line goes out.
TEST_F(PlcMailboxCardTest, NoToolLineWhenTheCardShowsNoToolLengthCode) {
  const uint32_t device = 0;
  NcControl& c = OpenWithToolOne(device, false);
  ZimoDPRSetWord(device, kGroup8, 0);
  ASSERT_TRUE(Eventually([&] {
    NcHold hold(c.locks().control());
    return c.dpr().Shared<uint16_t>(kGroup8) == 0;
  }));
  const std::size_t mark = Log(static_cast<int>(device)).size();
  ASSERT_TRUE(Post(device, true, 1, 1, 12.0f));
  ASSERT_TRUE(Received(device, mark,
                       {"OPEN PROG 999 CLEAR", "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE",
                        "&1 B999 R"}));
  for (const std::string& e : LogSince(device, mark)) EXPECT_NE(e.rfind("G0.0", 0), 0u) << e;
  AbortOneOff(device);
}

// The card stops answering (its DPR still works) while a write's lines wait
// for the system: the request is still served, the lines wait without
// being lost and reach the card once it answers again; a close meanwhile
// ends.
TEST_F(PlcMailboxCardTest, LinesWaitForASilentCardAndReachItWhenItAnswers) {
  const uint32_t device = 0;
  NcControl& c = OpenWithToolOne(device, false);
  ASSERT_EQ(Host("mute 0 on"), "ok");
  const std::size_t mark = Log(static_cast<int>(device)).size();
  ASSERT_TRUE(Post(device, true, 1, 1, 12.0f));
  EXPECT_EQ(ZimoDPRGetFloat(device, kValue), 11.5);
  // Several passes of the monitor while the card is silent.
  ASSERT_TRUE(Post(device, false, 1, 1));
  ASSERT_TRUE(Post(device, false, 1, 1));
  EXPECT_EQ(Count(LogSince(device, mark), "OPEN PROG 999 CLEAR"), 0);
  ASSERT_EQ(Host("mute 0 off"), "ok");
  ASSERT_TRUE(Received(device, mark,
                       {"OPEN PROG 999 CLEAR", "G43.0H1.000000X0.000000Y0.000000Z11.500000DWE0",
                        "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE", "&1 B999 R"}));
  ASSERT_TRUE(Post(device, true, 55, 1, -1.0f));
  ASSERT_EQ(Host("mute 0 on"), "ok");
  const auto start = std::chrono::steady_clock::now();
  c.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_EQ(Host("mute 0 off"), "ok");
}

// Two controllers, each on its own card, get a PLC write at the same moment:
// each card gets its own program with its own tables' values.
TEST_F(PlcMailboxCardTest, TwoControllersEachServeTheirOwnCardsWrite) {
  WriteMill(1, 1);
  OpenWithToolOne(0, false, 0);
  OpenWithToolOne(1, true, 1);
  const std::size_t mark0 = Log(0).size(), mark1 = Log(1).size();
  std::thread second([&] { EXPECT_TRUE(Post(1, true, 1, 1, 20.0f)); });
  EXPECT_TRUE(Post(0, true, 1, 1, 12.0f));
  second.join();
  EXPECT_EQ(ZimoDPRGetFloat(0, kValue), 11.5);
  EXPECT_EQ(ZimoDPRGetFloat(1, kValue), 19.5);
  EXPECT_TRUE(Received(0, mark0,
                       {"OPEN PROG 999 CLEAR", "G43.0H1.000000X0.000000Y0.000000Z11.500000DWE0",
                        "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE", "&1 B999 R"}));
  EXPECT_TRUE(Received(1, mark1,
                       {"OPEN PROG 999 CLEAR", "G43.0H1.000000X0.000000Y0.000000Z19.500000DWE0",
                        "G55.0X2.000000Y0.000000Z0.000000DWE0", "CLOSE", "&1 B999 R"}));
  for (uint32_t device : {0u, 1u}) EXPECT_TRUE(AbortOneOff(device));
}

TEST_F(PlcMailboxCardTest, WritesToTheActiveToolAndTableReachTheOlderCard) {
  WritesReachTheCard(0, false);
}
TEST_F(PlcMailboxCardTest, WritesToTheActiveToolAndTableReachTheSpranCard) {
  WritesReachTheCard(1, true);
}

}  // namespace
}  // namespace plc_mailbox_card_test
}  // namespace zimo::nc::testing
