// Settings a procedure changes for its run and a killed process cannot put
// back, kept per card for the next holder of a lock of the card
// (link/kept_put_back.h, link/pending_restore.h):
// - identification sets I9 to 2 for its hexadecimal questions during a
//   card's first open; an open killed there must not leave the card's I9
//   at 2 for the next process;
// - the lines kept for a card are sent only to the card they were kept
//   for: lines left from before a reboot are forgotten unsent, while a
//   device table made afresh in the same boot (a server started again)
//   still sends them.
//
// The program also plays the killed process: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_kill_rig.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/tuning_api.h"
#include "eth_test_fixture.h"
#include "link/location_settings.h"
#include "platform/home.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

// The tries of one read of a variable before the library takes it as
// unanswered.
constexpr int kReadTries = 5;

// "open": opens device 0 (the card's first open: its identification);
// "upload": opens device 0 and uploads the ring's configuration. Killed
// part-way, or exit code 20 (done) or 21 (failed) when it ends.
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  if (role == "open") return OpenZimoDevice(0) == 1 ? 20 : 21;
  const char* path = std::getenv(kChildUploadFileVariable);
  if (role != "upload" || path == nullptr) return 99;
  if (OpenZimoDevice(0) != 1) return 10;
  return VARLOUploadConfig(0, nullptr, path) == 1 ? 20 : 21;
}

// An older card that names no type: its first open asks I182 with I9 set
// to 2 to tell type 2 from type 1.
cardsim::CardModel UnnamedOlderCard() {
  cardsim::CardModel model = cardsim::CardModel::Older();
  model.type_text = "";
  return model;
}

class KeptPutBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSerialDevice(0, 1);
    RegisterSerialDevice(kSibling, 1);
  }
  void StartCard(cardsim::CardModel model) {
    card_ = std::make_unique<SerialCard>(1, std::move(model));
    for (int node = 0; node < 4; ++node) card().AddRingStation(node, node % 2 == 0 ? 1 : 2);
    card().SetIVar(9, 3);
    server_ = std::make_unique<StandInServer>();
  }
  void TearDown() override {
    child_.Stop();
    ShutdownZimoDevice(kSibling, 1);
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
  }
  // A card on UDP in place of the serial one: devices 0 and kSibling are
  // registered on it (an older card of type 2: its open's DPR test sets I9
  // to 2 and borrows the panel word).
  void StartUdpCard() {
    const std::string address = UniqueLoopbackAddress();
    for (const std::uint32_t device : {0u, static_cast<std::uint32_t>(kSibling)}) {
      ASSERT_EQ(RegisterDevice(device, kLocationEthernet, 0, nullptr), 1);
    }
    ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address)), 1);
    ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "TCPMode", 0), 1);
    eth_ = std::make_unique<EthCard>(address);
    card().SetIVar(9, 3);
    server_ = std::make_unique<StandInServer>();
  }
  cardsim::Card& card() { return eth_ ? eth_->card() : card_->card(); }
  SharedDeviceTable& table() { return *server_->table(); }
  bool CardReceived(const std::string& line) { return testing::CardReceived(card(), line); }

  // Runs `role` in a process of its own and kills it while it waits for
  // the card's answer to `line` (the card keeps it back until then).
  void KillChildAt(const char* role, const char* line) {
    ASSERT_NO_FATAL_FAILURE(child_.KillAt(
        card(), role,
        {std::string(kChildUploadFileVariable) + "=" +
         (platform::ZimoHome() / "ring.cfg").string()},
        line, 60s, std::string("the ") + role));
    ASSERT_EQ(card().IVar(9), 2) << "the " << role << " was killed before it changed I9";
  }

  static std::string BootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "-" : id;
  }

  // Another device number on device 0's card (the same Location and
  // Enumeration).
  static constexpr std::uint32_t kSibling = 5;
  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<EthCard> eth_;
  std::unique_ptr<StandInServer> server_;
  ChildKillRig child_;
};

// A clean first open of such a card sets I9 to 2 and back, and leaves
// neither a mark nor a kept line.
TEST_F(KeptPutBackTest, ACleanIdentificationLeavesI9AndNothingKept) {
  ASSERT_NO_FATAL_FAILURE(StartCard(UnnamedOlderCard()));
  ASSERT_EQ(OpenZimoDevice(0), 1);
  EXPECT_TRUE(CardReceived("I9=2"));
  EXPECT_TRUE(CardReceived("I182"));
  EXPECT_EQ(card().IVar(9), 3);
  EXPECT_EQ(table().Devices[0].CardType, 2u);
  EXPECT_EQ(table().Devices[0].DownloadBusy, 0u);
  EXPECT_TRUE(KeptFiles().empty());
}

// An open killed while its identification has I9 at 2: the next open, on
// the same device number or another one of the card, in another process,
// gets the card's I9 back before it identifies the card (whose reading of
// I9 would otherwise take the killed open's 2 for the card's own), and
// leaves nothing kept or marked.
TEST_F(KeptPutBackTest, AnOpenKilledInsideIdentificationLeavesI9ForTheNextOpenToPutBack) {
  ASSERT_NO_FATAL_FAILURE(StartCard(UnnamedOlderCard()));
  for (const std::uint32_t device : {0u, static_cast<std::uint32_t>(kSibling)}) {
    SCOPED_TRACE(device);
    card().SetIVar(9, 3);
    ASSERT_NO_FATAL_FAILURE(KillChildAt("open", "I182"));
    ASSERT_EQ(table().Devices[0].FirstOpenDone, 0u);
    FinishesWithin("the open after the killed one",
                   [&] { EXPECT_EQ(OpenZimoDevice(device), 1); });
    EXPECT_EQ(card().IVar(9), 3);
    EXPECT_EQ(table().Devices[device].CardType, 2u);
    EXPECT_EQ(ZimoSendCommandA(device, "P7=7"), 1);
    EXPECT_EQ(card().PVar(7), 7.0);
    EXPECT_EQ(table().Devices[0].DownloadBusy, 0u);
    EXPECT_EQ(table().Devices[kSibling].DownloadBusy, 0u);
    EXPECT_TRUE(KeptFiles().empty());
    ShutdownZimoDevice(device, 1);
    // The next round's open is a first open again.
    table().Devices[0].FirstOpenDone = 0;
    table().Devices[kSibling].FirstOpenDone = 0;
    if (HasFatalFailure()) return;
  }
}

// The line a killed ring upload kept ("I9=3", its card's I9) meets the next
// upload's settle after the shared table changed under it, or in the file
// itself. Lines kept in this boot go to the card (the same card, even under
// a table a new server made); after a reboot the card that has the Location
// and Enumeration may be another with its own I9 (7), which a stale line
// must not overwrite.
TEST_F(KeptPutBackTest, LinesKeptInAnotherBootAreForgottenUnsent) {
  enum class Change { kNone, kTableMadeAfresh, kEarlierFormAfresh, kOtherBoot, kNoTableNamed };
  struct Case {
    const char* name;
    Change change;
    bool mark_stays;  // this table's mark of the killed writer
    bool sent;
  };
  const Case cases[] = {
      {"the same table, its mark gone", Change::kNone, false, true},
      // Within one boot the card at the place is the same card: a server
      // killed and started again must still get its I9 back.
      {"a table made afresh by another server, the same boot", Change::kTableMadeAfresh, false,
       true},
      {"the earlier \"<boot>/<server>\" form, another server, the same boot",
       Change::kEarlierFormAfresh, false, true},
      {"a table of another boot", Change::kOtherBoot, false, false},
      {"a file naming no table, no mark of its writer", Change::kNoTableNamed, false, false},
      {"a file naming no table, its writer's mark on the card", Change::kNoTableNamed, true,
       true},
  };
  ASSERT_NO_FATAL_FAILURE(StartCard(cardsim::CardModel::Older()));
  const std::uint32_t server_pid = table().ServerProcessId;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table().ServerProcessId = server_pid;
    card().SetIVar(9, 3);
    ASSERT_NO_FATAL_FAILURE(KillChildAt("upload", "MS0,I915"));
    const std::vector<std::filesystem::path> kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1u);
    const std::string text = ReadFile(kept[0]);
    const std::size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    std::string first = text.substr(0, first_end);
    const std::string lines = text.substr(first_end + 1);
    ASSERT_EQ(lines, "I9=3\n");
    const std::size_t table_at = first.find(" table ");
    ASSERT_NE(table_at, std::string::npos) << first;
    switch (c.change) {
      case Change::kNone:
        break;
      case Change::kTableMadeAfresh:
        // A new server's table: its own identity, no writer's mark.
        table().ServerProcessId = server_pid + 1;
        break;
      case Change::kEarlierFormAfresh:
        first = first.substr(0, table_at) + " table " + BootId() + "/" +
                std::to_string(server_pid);
        table().ServerProcessId = server_pid + 1;
        break;
      case Change::kOtherBoot:
        first = first.substr(0, table_at) + " table 00000000-0000-0000-0000-000000000000/" +
                std::to_string(server_pid);
        break;
      case Change::kNoTableNamed:
        first = first.substr(0, table_at);
        break;
    }
    WriteFile(kept[0], first + "\n" + lines);
    ASSERT_NE(table().Devices[0].DownloadBusy, 0u);
    if (!c.mark_stays) table().Devices[0].DownloadBusy = 0;
    // The card now at that place has its own I9.
    card().SetIVar(9, 7);

    ASSERT_EQ(OpenZimoDevice(0), 1);
    FinishesWithin("the next upload", [&] {
      EXPECT_EQ(VARLOUploadConfig(0, nullptr, (platform::ZimoHome() / "again.cfg").c_str()), 1);
    });
    EXPECT_EQ(CardReceived("I9=3"), c.sent);
    EXPECT_EQ(card().IVar(9), c.sent ? 3 : 7);
    EXPECT_TRUE(KeptFiles().empty());
    EXPECT_EQ(table().Devices[0].DownloadBusy, 0u);
    ShutdownZimoDevice(0, 1);
    if (HasFatalFailure()) return;
  }
}

// An open killed while its DPR test has I9 at 2 (a UDP card of type 2,
// silent at the test's read of the panel word): the next open, in another
// process, puts the card's I9 back before its own DPR test reads it, and
// leaves nothing kept or marked.
TEST_F(KeptPutBackTest, AnOpenKilledInsideTheDprTestLeavesI9ForTheNextOpenToPutBack) {
  ASSERT_NO_FATAL_FAILURE(StartUdpCard());
  ASSERT_NO_FATAL_FAILURE(KillChildAt("open", "rhy$D000"));
  FinishesWithin("the open after the killed one", [&] {
    EXPECT_EQ(OpenZimoDevice(0), 1);
  });
  EXPECT_EQ(card().IVar(9), 3);
  EXPECT_EQ(table().Devices[0].DownloadBusy, 0u);
  EXPECT_TRUE(KeptFiles().empty());
  // The clean open set I9 to 2 and back too, and kept nothing after it.
  EXPECT_TRUE(CardReceived("I9=2"));
  EXPECT_EQ(ZimoSendCommandA(0, "P7=7"), 1);
  EXPECT_EQ(card().PVar(7), 7.0);
}

// A card that does not answer identification's read of I9: its I9 is not
// known, so nothing could put it back; the card is left as it is (no "I9="
// line at all, nothing kept) and the question fails as on a silent card.
TEST_F(KeptPutBackTest, AnUnansweredReadOfI9ChangesNothing) {
  // The silent tries cost a few seconds each.
  ASSERT_EQ(
      SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kSilentPartWayCharTimeoutMs), 1);
  ASSERT_NO_FATAL_FAILURE(StartCard(UnnamedOlderCard()));
  card().script().ClearLog();
  // Silent from the read of I9 on; answering again once the read's last
  // try came (a line the library sends meanwhile is logged all the same).
  card().script().SilenceAt("I9", -1);
  std::atomic<bool> stop{false};
  std::thread speaker([&] {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!stop && std::chrono::steady_clock::now() < deadline) {
      int reads = 0;
      for (const std::string& line : card().script().received()) reads += line == "I9" ? 1 : 0;
      if (reads >= kReadTries) break;
      std::this_thread::sleep_for(1ms);
    }
    card().script().ClearSilence();
  });
  FinishesWithin("the open", [&] { (void)OpenZimoDevice(0); });
  stop = true;
  speaker.join();
  ASSERT_TRUE(CardReceived("I9")) << "the open never read I9";
  for (const std::string& line : card().script().received()) {
    EXPECT_EQ(line.rfind("I9=", 0), std::string::npos) << line;
  }
  EXPECT_FALSE(CardReceived("I182"));
  EXPECT_EQ(card().IVar(9), 3);
  EXPECT_EQ(table().Devices[0].DownloadBusy, 0u);
  EXPECT_TRUE(KeptFiles().empty());
}

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  return zimo::corvan::testing::RunChildRoleOrTests(argc, argv, zimo::corvan::RunChildRole);
}
