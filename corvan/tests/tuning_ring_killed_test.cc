// The ring upload sets I9 to 2 for its run and puts it back at its end. A
// process killed part-way cannot put it back: the card must get its I9 back
// from the next holder of its lock, in another process, before that
// holder's own exchange, and nothing of the upload's mark may stay.
//
// The program also plays the uploading process: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_kill_rig.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/tuning_api.h"
#include "platform/home.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

// "upload": opens device 0 and uploads the ring's configuration; killed
// part-way, or exit code 20 (uploaded) or 21 (failed) when it ends.
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  const char* path = std::getenv(kChildUploadFileVariable);
  if (role != "upload" || path == nullptr) return 99;
  if (OpenZimoDevice(0) != 1) return 10;
  return VARLOUploadConfig(0, nullptr, path) == 1 ? 20 : 21;
}

class KilledRingUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterSerialDevice(0, 1);
    RegisterSerialDevice(kSibling, 1);
    card_ = std::make_unique<SerialCard>(1);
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
  cardsim::Card& card() { return card_->card(); }
  bool CardReceived(const std::string& line) { return testing::CardReceived(card(), line); }

  // Starts the upload in a process of its own and kills it while it waits
  // for the card's answer to `line` (the card keeps it back until then).
  void KillTheUploadAt(const char* line) {
    ASSERT_NO_FATAL_FAILURE(child_.KillAt(
        card(), "upload",
        {std::string(kChildUploadFileVariable) + "=" +
         (platform::ZimoHome() / "ring.cfg").string()},
        line, 60s, "the upload"));
    ASSERT_EQ(card().IVar(9), 2) << "the upload was killed before it changed I9";
  }

  // Another device number on device 0's card (the same Location and
  // Enumeration).
  static constexpr std::uint32_t kSibling = 5;
  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
  ChildKillRig child_;
};

// The next holder is this process's first exchange after the kill, on the
// device number the upload used, on another one of the same card, or the
// first open of the card here.
TEST_F(KilledRingUploadTest, TheNextHolderPutsI9BackBeforeItsOwnExchange) {
  struct Case {
    const char* name;
    std::uint32_t device;
    bool open_after_kill;
  };
  const Case cases[] = {
      {"same device number", 0, false},
      {"another device number of the card", kSibling, false},
      {"the next open", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card().SetIVar(9, 3);
    if (!c.open_after_kill) {
      ASSERT_EQ(OpenZimoDevice(c.device), 1);
    }
    ASSERT_NO_FATAL_FAILURE(KillTheUploadAt("MS0,I915"));
    if (c.open_after_kill) {
      ASSERT_EQ(OpenZimoDevice(c.device), 1);
    }
    FinishesWithin("the exchange after the killed upload", [&] {
      EXPECT_EQ(ZimoSendCommandA(c.device, "P7=7"), 1);
    });
    EXPECT_EQ(card().IVar(9), 3);
    EXPECT_EQ(card().PVar(7), 7.0);
    EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
    // Put back once: a later holder sends nothing more.
    card().SetIVar(9, 5);
    EXPECT_EQ(ZimoSendCommandA(c.device, "P7=8"), 1);
    EXPECT_EQ(card().IVar(9), 5);
    ShutdownZimoDevice(c.device, 1);
    if (HasFatalFailure()) return;
  }
}

// The next holder is an upload whose first put-back the card misses: the
// line stays kept, and the upload sends it again before it reads I9, so that
// the value it saves and puts back at its end is the card's own, not the
// killed upload's 2.
TEST_F(KilledRingUploadTest, APutBackTheCardMissedIsSentBeforeTheNextUploadReadsI9) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_NO_FATAL_FAILURE(KillTheUploadAt("MS0,I915"));
  card().script().SilenceAt("I9=3", 1);
  // The upload met a card that missed a line: whether it reports failure
  // or not, I9 must be the card's own at its end.
  FinishesWithin("the next upload", [&] {
    (void)VARLOUploadConfig(0, nullptr, (platform::ZimoHome() / "again.cfg").c_str());
  });
  EXPECT_EQ(card().IVar(9), 3);
  FinishesWithin("an upload after it", [&] {
    EXPECT_EQ(VARLOUploadConfig(0, nullptr, (platform::ZimoHome() / "again.cfg").c_str()), 1);
  });
  EXPECT_EQ(card().IVar(9), 3);
  EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
  EXPECT_TRUE(KeptFiles().empty());
}

// What the next holder finds kept is sent only when it is a list of
// I-variable settings: a file that holds anything else is forgotten unsent.
TEST_F(KilledRingUploadTest, AKeptFileThatIsNotAListOfSettingsIsForgottenUnsent) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_NO_FATAL_FAILURE(KillTheUploadAt("MS0,I915"));
  const std::vector<std::filesystem::path> kept = KeptFiles();
  ASSERT_EQ(kept.size(), 1u);
  const std::string text = ReadFile(kept[0]);
  ASSERT_EQ(text.substr(text.find('\n') + 1), "I9=3\n");
  WriteFile(kept[0], text.substr(0, text.find('\n') + 1) + "I9=3\nP55=999\nnot a setting\n");
  FinishesWithin("the exchange after the killed upload",
                 [&] { EXPECT_EQ(ZimoSendCommandA(0, "P7=7"), 1); });
  EXPECT_EQ(card().PVar(7), 7.0);
  EXPECT_EQ(card().PVar(55), 0.0);
  EXPECT_EQ(card().IVar(9), 2);
  EXPECT_FALSE(CardReceived("P55=999"));
  EXPECT_TRUE(KeptFiles().empty());
  EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
}

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  return zimo::corvan::testing::RunChildRoleOrTests(argc, argv, zimo::corvan::RunChildRole);
}
