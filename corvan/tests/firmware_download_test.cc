// Firmware download into a simulated card in bootstrap mode over each road:
// the bus port registers (PCI and ISA, the driver host in this process),
// USB firmware blocks, Ethernet firmware requests over UDP and TCP and the
// serial line; the card keeps what it receives, so each test reads the
// image back word by word. The loaders' fixed waits run on a fake clock.
#include "download/firmware_download.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cardsim/attach_usb.h"
#include "cardsim/card.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/device_level_api.h"
#include "corvan/download_api.h"
#include "corvan/firmware_api.h"
#include "download/download_state.h"
#include "eth_test_fixture.h"
#include "host/device_server.h"
#include "host/driver_host.h"
#include "host/host_config.h"
#include "host/sim_machine.h"
#include "link/location_settings.h"
#include "link/serial_setup.h"
#include "link/serial_transport.h"
#include "pci_card_fixture.h"
#include "platform/clock.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace firmware_download_test {
namespace {

using testing::LibraryClock;
using testing::StandInServer;
using testing::WaitForDriverDevice;

// What the callbacks received.
std::mutex g_mutex;
// Each text handed to OnMessage, in arrival order; tests compare the whole list or only its last
// entry.
std::vector<std::string> g_messages;
// Each percent handed to OnProgress, in order: the bus tests expect one report per 3-byte word,
// the serial test one per byte.
std::vector<int> g_percents;

// Copies the text under g_mutex, since the loader may call back from another thread, and checks
// that every message asks for a new line.
std::int32_t OnMessage(const char* text, std::int32_t new_line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_messages.push_back(text);
  EXPECT_EQ(new_line, 1);
  return 1;
}
// Records the percent under the same mutex; it returns 1 for every report.
std::int32_t OnProgress(std::int32_t percent) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_percents.push_back(percent);
  return 1;
}
// Returns a copy, so callers compare it without holding g_mutex.
std::vector<std::string> Messages() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_messages;
}
// Each fixture's SetUp calls this, so the messages and percents from one test never show up in the
// next.
void ClearCallbacks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_messages.clear();
  g_percents.clear();
}

// An image of `size` bytes whose first word is 0x120000 (CTRL-R with the
// two low registers clear) and whose data hold CTRL-R, CR and CTRL-X bytes.
std::vector<std::uint8_t> Image(std::size_t size) {
  // Fills each byte with i * 37 + 11, truncated to 8 bits (i = 6 gives 233, i = 7 gives 270, kept
  // as 14), so neighbouring words differ and a dropped or shifted byte changes the read-back
  // words.
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Bytes 0x12 0x00 0x00 make the first word 0x120000, and the next three make the second word
  // 0x120D18.
  const std::uint8_t head[] = {0x12, 0x00, 0x00, 0x12, 0x0D, 0x18};
  std::copy(std::begin(head), std::end(head), image.begin());
  return image;
}
// Packs each group of 3 bytes big-endian into one word, the way the card stores them: 0x12 0x00
// 0x00 gives 0x120000. A trailing 1 or 2 bytes are dropped because the loop needs i + 3 <= size,
// so 3000 bytes give 1000 words and 4998 give 1666.
std::vector<std::uint32_t> Words(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i + 3 <= image.size(); i += 3) {
    words.push_back(std::uint32_t{image[i]} << 16 | std::uint32_t{image[i + 1]} << 8 |
                    image[i + 2]);
  }
  return words;
}

// Writes FIRM.BIN in the working directory, which InHomeFolder has set to the test's temporary
// home. It replaces any earlier image and returns the full path, which also appears in some
// expected messages.
std::string WriteImage(const std::vector<std::uint8_t>& image) {
  const std::filesystem::path path = std::filesystem::current_path() / "FIRM.BIN";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  return path.string();
}

// Takes a copy of the card script's received log and looks for an exact match of the entry.
bool Logged(cardsim::Card& card, const std::string& entry) {
  const auto log = card.script().received();
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// Runs the test inside its home folder, where the image and the log go.
class InHomeFolder {
 public:
  // Changes the working directory for the whole process, and the destructor puts the old one back.
  // The fixtures declare home_ before folder_, so the folder exists before the switch and the
  // directory is restored before the folder is removed.
  explicit InHomeFolder(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InHomeFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// The loaders' 250 ms, 10 s and 5 s waits pass at once. `at_first_long_wait`
// runs when the first wait of 5 s or more begins.
class FastWaits : public platform::Clock {
 public:
  // scoped_ is declared last, so it is built only after clock_ and hook_ exist and is torn down
  // before them. set_auto_advance lets the fake clock move itself, so every wait returns without
  // real time passing.
  explicit FastWaits(std::function<void()> at_first_long_wait = nullptr)
      : hook_(std::move(at_first_long_wait)), scoped_(*this) {
    clock_.set_auto_advance(true);
  }
  platform::Micros Now() const override { return clock_.Now(); }
  // A wait shorter than 5 s, such as the 250 ms one, never fires the hook. std::exchange empties
  // hook_ before calling it, so it runs at most once even if later waits are as long or the hook
  // itself waits.
  bool WaitUntil(platform::Micros deadline, std::stop_token stop) override {
    if (hook_ && deadline - clock_.Now() >= std::chrono::seconds(5)) {
      std::exchange(hook_, nullptr)();
    }
    return clock_.WaitUntil(deadline, stop);
  }

 private:
  platform::FakeClock clock_;
  std::function<void()> hook_;
  platform::ScopedClock scoped_;
};

// The driver host in this process with one card in bootstrap mode, and
// device 0 opened on it.
class BusFirmwareTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The parameter's prefix ("isa" or "usb") picks the location and the driver device name;
  // anything else is PCI. The device is registered before it is opened, the device server runs
  // before the card is added, and the card enters bootstrap before the open. The last assertion
  // checks that the shared block shows BootstrapFlag 1 once the device is open.
  void SetUp() override {
    ClearCallbacks();
    const std::string config_text = GetParam();
    // rfind with position 0 matches only at the start, so this is a starts-with test.
    const bool isa = config_text.rfind("isa", 0) == 0;
    const bool usb = config_text.rfind("usb", 0) == 0;
    location_ = isa ? kLocationIsa : usb ? kLocationUsb : kLocationPci;
    ASSERT_EQ(RegisterDevice(0, location_, 0, nullptr), 1);
    devices_ = std::make_unique<drivers::host::DeviceServer>(host_.kernel());
    devices_->Start();
    drivers::host::CardConfig config;
    std::string error;
    ASSERT_TRUE(drivers::host::ParseCardConfig(config_text, &config, &error)) << error;
    ASSERT_EQ(host_.AddCard(config, &card_id_), 0);
    ASSERT_TRUE(WaitForDriverDevice(isa ? "ZimoISA0" : usb ? "ZimoUSB0" : "ZimoPCI0"));
    card().EnterBootstrap();
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
    ASSERT_EQ(block().BootstrapFlag, 1u);
  }
  void TearDown() override {
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
    devices_.reset();
  }

  // card_id_ is the id AddCard filled in during SetUp.
  cardsim::Card& card() { return *host_.SimCard(card_id_); }
  SharedDeviceBlock& block() { return server_->table()->Devices[0]; }

  zimo::testing::TempHome home_;
  InHomeFolder folder_{home_.path()};
  LibraryClock clock_;
  drivers::host::DriverHost host_;
  std::unique_ptr<drivers::host::DeviceServer> devices_;
  std::unique_ptr<StandInServer> server_;
  std::uint32_t location_ = 0;
  int card_id_ = -1;
};

class BusPortTest : public BusFirmwareTest {};

// 3000 bytes make 1000 words. Clearing the script log first means Logged sees only what this
// download sent. FastWaits lives in an inner scope, so the fake clock is removed before the checks
// run.
TEST_P(BusPortTest, TheCardHoldsTheImageAndLeavesBootstrapMode) {
  const std::vector<std::uint8_t> image = Image(3000);
  card().firmware().set_expected_bytes(image.size());
  const std::string path = WriteImage(image);
  card().script().ClearLog();
  std::int32_t result = 0;
  {
    FastWaits waits;
    result = ZimoDownloadFirmwareFile(0, &OnMessage, &OnProgress, path.c_str());
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(card().firmware().words(), Words(image));
  EXPECT_EQ(card().firmware().words().size(), 1000u);
  EXPECT_FALSE(card().InBootstrap());
  EXPECT_EQ(block().BootstrapFlag, 0u);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Issuing a Ctrl-D and waiting up to 10 seconds...",
                            "Issuing a Ctrl-O and waiting 5 seconds...",
                            "Sent ZIMO a CTRl-R, Waiting 5 seconds before verifying download.",
                            "Download of firmware version 1.940 successful",
                            "Issuing a '$$$***' then a 'Save'. Wait 5 seconds",
                            "Firmware Download Finished. Press Done"}));
  EXPECT_TRUE(Logged(card(), "$$$***"));
  EXPECT_TRUE(Logged(card(), "SAVE"));
  std::lock_guard<std::mutex> lock(g_mutex);
  // One progress report per word. Word 500 (index 499) is 1500 of 3000 bytes, or 50 %, and the
  // last word is 100 %.
  ASSERT_EQ(g_percents.size(), 1000u);
  EXPECT_EQ(g_percents.front(), 0);  // 3 of 3000 bytes, truncated
  EXPECT_EQ(g_percents[499], 50);
  EXPECT_EQ(g_percents.back(), 100);
}

// PCI and ISA cards both take the bus port path, so the same expectations hold for both.
INSTANTIATE_TEST_SUITE_P(Cards, BusPortTest, ::testing::Values("pci spran", "isa spran"));

class PciFirmwareTest : public BusFirmwareTest {};

// With both callbacks null, the image still goes in and the flag clears, but the card logs neither
// the $$$*** nor the SAVE that the run with a message callback sent.
TEST_P(PciFirmwareTest, WithoutAMessageCallbackNothingIsSaved) {
  const std::vector<std::uint8_t> image = Image(3000);
  card().firmware().set_expected_bytes(image.size());
  const std::string path = WriteImage(image);
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, nullptr, nullptr, path.c_str()), 1);
  EXPECT_EQ(card().firmware().words(), Words(image));
  EXPECT_FALSE(Logged(card(), "$$$***"));
  EXPECT_FALSE(Logged(card(), "SAVE"));
  EXPECT_EQ(block().BootstrapFlag, 0u);
}

// Stops the running download at its first progress report.
std::int32_t AbortAtOnce(std::int32_t) {
  ZimoAbortDownload(0);
  return 1;
}

// A 300-byte image holds 100 words. The abort stops sending after word 0, and the call still
// returns 1 because the card, expecting 3 bytes, takes that one word and leaves bootstrap.
TEST_P(PciFirmwareTest, AnAbortEndsTheImageAfterTheCurrentWordAndTheCardIsVerified) {
  const std::vector<std::uint8_t> image = Image(300);
  // The card expects one word, so the CTRL-R after it ends the image.
  card().firmware().set_expected_bytes(3);
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, nullptr, &AbortAtOnce, WriteImage(image).c_str()), 1);
  EXPECT_EQ(card().firmware().words(), std::vector<std::uint32_t>{Words(image)[0]});
  EXPECT_FALSE(card().InBootstrap());
}

// ASCII comm is turned on before the download, and the check after it shows that the download left
// ASCII comm off.
TEST_P(PciFirmwareTest, AMailboxDeviceIsSwitchedToTheBusPortAndStaysThere) {
  const std::vector<std::uint8_t> image = Image(300);
  card().firmware().set_expected_bytes(image.size());
  const std::string path = WriteImage(image);
  ASSERT_EQ(ZimoSetAsciiComm(0, 1), 1);
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, path.c_str()), 1);
  EXPECT_EQ(card().firmware().words(), Words(image));
  EXPECT_EQ(ZimoGetAsciiComm(0), 0);
}

// Every entry the card logs must be "^X" or "?". No image bytes arrive, one error is counted and
// the busy mark is clear again, so a refused run leaves no download marked as running.
TEST_P(PciFirmwareTest, ACardNotInBootstrapGetsOnlyCtrlXAndTheQuery) {
  card().LeaveBootstrap();
  const std::string path = WriteImage(Image(300));
  card().script().ClearLog();
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, path.c_str()), 0);
  for (const std::string& entry : card().script().received()) {
    EXPECT_TRUE(entry == "^X" || entry == "?") << entry;
  }
  EXPECT_TRUE(Logged(card(), "?"));
  EXPECT_EQ(card().firmware_bytes(), 0u);
  EXPECT_EQ(Messages(), std::vector<std::string>{"ZIMO is not in bootstrap mode!"});
  EXPECT_EQ(DownloadState::Instance().errors(), 1u);
  EXPECT_FALSE(DownloadState::Instance().busy());
}

// The card takes the whole image but reports that it is still in bootstrap. The run fails with one
// error, and the shared flag keeps 1.
TEST_P(PciFirmwareTest, ACardStillInBootstrapIsOneError) {
  card().firmware().set_stay_in_bootstrap(true);
  const std::vector<std::uint8_t> image = Image(300);
  card().firmware().set_expected_bytes(image.size());
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, WriteImage(image).c_str()), 0);
  EXPECT_EQ(Messages().back(),
            "Firmware download failed.  ZIMO still in boostrap mode.  Reset ZIMO and retry.");
  EXPECT_EQ(block().BootstrapFlag, 1u);
  EXPECT_EQ(DownloadState::Instance().errors(), 1u);
}

// Each pass puts both the card and the shared flag back into bootstrap, so the second run starts
// like the first whatever the first left. A status of 9 characters (reply 10) fails and keeps the
// flag at 1; a status of 10 (reply 11) passes and clears it.
TEST_P(PciFirmwareTest, AVerificationReplyNeedsElevenCharacters) {
  const std::vector<std::uint8_t> image = Image(300);
  card().firmware().set_expected_bytes(image.size());
  const std::string path = WriteImage(image);
  // The reply as the host receives it ends in CR: a status of 9 characters
  // is a reply of 10, one of 10 a reply of 11.
  for (const int length : {10, 11}) {
    SCOPED_TRACE(length);
    card().EnterBootstrap();
    block().BootstrapFlag = 1;
    card().script().SetStatusLength(length - 1);
    FastWaits waits;
    EXPECT_EQ(ZimoDownloadFirmwareFile(0, nullptr, nullptr, path.c_str()), length == 11 ? 1 : 0);
    EXPECT_EQ(block().BootstrapFlag, length == 11 ? 0u : 1u);
  }
}

// 4999 bytes is 1666 whole words plus 1 byte (4999 = 3 * 1666 + 1). The file is refused before
// anything is sent: the card's log stays empty and the card is still in bootstrap.
TEST_P(PciFirmwareTest, AnImageThatIsNotWholeWordsIsRefusedUnsent) {
  const std::string path = WriteImage(Image(4999));
  card().script().ClearLog();
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, path.c_str()), 0);
  EXPECT_EQ(DownloadState::Instance().errors(), 1u);
  EXPECT_EQ(card().firmware_bytes(), 0u);
  EXPECT_EQ(card().script().received(), std::vector<std::string>{});
  EXPECT_EQ(Messages(),
            std::vector<std::string>{"Firmware file length is not a multiple of 3 bytes: " + path});
  EXPECT_TRUE(card().InBootstrap());
}

// The relative name is looked up in the working directory, the temporary home. The failure still
// writes ZIMODNLD.LOG there.
TEST_P(PciFirmwareTest, AMissingFileIsReportedAndLogged) {
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, "NOSUCH.BIN"), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"File not found: NOSUCH.BIN"});
  EXPECT_EQ(DownloadState::Instance().errors(), 1u);
  EXPECT_TRUE(std::filesystem::exists("ZIMODNLD.LOG"));
  EXPECT_TRUE(card().InBootstrap());
}

// Marking the state busy makes it look as if a threaded download is running. The mark is cleared
// straight after the call, before any check, so it cannot stay set for TearDown or later tests.
TEST_P(PciFirmwareTest, ARequestDuringAThreadedDownloadIsRefused) {
  DownloadState::Instance().set_busy(true);
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, WriteImage(Image(300)).c_str()), 0);
  DownloadState::Instance().set_busy(false);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Download thread already running!"});
  EXPECT_EQ(card().firmware_bytes(), 0u);
}

// The dialog's loader is called directly. The card takes every word and leaves bootstrap, yet the
// watchdog reply makes the run return 0. The error is counted in FirmwareDownloadContext, not in
// DownloadState.
TEST_P(PciFirmwareTest, TheDialogsBusLoaderKnowsTheWatchdogReply) {
  const std::vector<std::uint8_t> image = Image(300);
  card().firmware().set_expected_bytes(image.size());
  card().firmware().set_watchdog_reply(true);
  FastWaits waits;
  EXPECT_EQ(StartFirmwareDownload(kLocationPci, 0, &OnMessage, nullptr, WriteImage(image).c_str()),
            0);
  EXPECT_EQ(card().firmware().words(), Words(image));
  EXPECT_EQ(Messages().back(), "Watchdog Tripped! Firmware Download Failed.");
  EXPECT_EQ(block().BootstrapFlag, 0u);
  EXPECT_EQ(FirmwareDownloadContext::Instance().errors(), 1u);
}

// Only device 0 was opened in SetUp, so a request for interface 1 is refused before any byte
// reaches the card.
TEST_P(PciFirmwareTest, TheDialogRefusesAnInterfaceWithoutAnOpenDevice) {
  FastWaits waits;
  EXPECT_EQ(
      StartFirmwareDownload(kLocationPci, 1, &OnMessage, nullptr, WriteImage(Image(300)).c_str()),
      0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"ZIMO device is not open!"});
  EXPECT_EQ(card().firmware_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cards, PciFirmwareTest, ::testing::Values("pci spran"));

class UsbFirmwareTest : public BusFirmwareTest {};

// 4998 bytes are sent as one block of 4096 and a rest of 902. The full block carries value 1 and
// the last carries 0. The USB path logs no SAVE, and its messages begin at CTRL-R with no Ctrl-D
// or Ctrl-O lines.
TEST_P(UsbFirmwareTest, BlocksOf4096AndTheRestRebuildTheImage) {
  const std::vector<std::uint8_t> image = Image(4998);
  card().firmware().set_expected_bytes(image.size());
  card().script().ClearLog();
  FastWaits waits;
  EXPECT_EQ(StartFirmwareDownload(kLocationUsb, 0, &OnMessage, nullptr, WriteImage(image).c_str()),
            1);
  EXPECT_EQ(card().firmware().words(), Words(image));
  EXPECT_EQ(card().firmware().words().size(), 1666u);
  EXPECT_FALSE(card().InBootstrap());
  EXPECT_EQ(block().BootstrapFlag, 0u);
  std::vector<std::pair<int, std::size_t>> blocks;
  // Picks the card's 0xCB vendor requests out of all USB requests, keeping each one's value and
  // data length.
  for (const auto& r : host_.machine().Get(card_id_)->usb->vendor_requests()) {
    if (r.setup.request == 0xCB) blocks.emplace_back(r.setup.value, r.data_bytes);
  }
  EXPECT_EQ(blocks, (std::vector<std::pair<int, std::size_t>>{{1, 4096}, {0, 902}}));
  EXPECT_TRUE(Logged(card(), "I3=2I63=1I64=1?"));
  EXPECT_FALSE(Logged(card(), "SAVE"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Sent ZIMO a CTRl-R, Waiting 5 seconds before verifying download.",
                            "Download of firmware version 1.940 successful",
                            "Firmware Download Finished. Press Done"}));
}

INSTANTIATE_TEST_SUITE_P(Cards, UsbFirmwareTest, ::testing::Values("usb spran"));

// An Ethernet card in bootstrap mode, reached by UDP or TCP.
class EthFirmwareTest : public ::testing::TestWithParam<bool> {
 protected:
  // address_ is declared before card_, so the simulated card listens on the same loopback address
  // that is written to IPAddress. The parameter picks TCPMode, and the card enters bootstrap
  // before the device is opened.
  void SetUp() override {
    ClearCallbacks();
    ASSERT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
    ASSERT_EQ(
        SetLocationRegDword(kLocationEthernet, 0, "IPAddress", testing::AddressNumber(address_)),
        1);
    ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "TCPMode", GetParam() ? 1 : 0), 1);
    card_.card().EnterBootstrap();
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
  }
  void TearDown() override {
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
  }
  SharedDeviceBlock& block() { return server_->table()->Devices[0]; }

  zimo::testing::TempHome home_;
  InHomeFolder folder_{home_.path()};
  LibraryClock clock_;
  std::string address_ = testing::UniqueLoopbackAddress();
  testing::EthCard card_{address_};
  std::unique_ptr<StandInServer> server_;
};

// 4998 bytes is 4 blocks of 1024 and a rest of 902 (4 * 1024 + 902). Only the first block is
// flagged true.
TEST_P(EthFirmwareTest, BlocksOf1024AndTheRestRebuildTheImage) {
  const std::vector<std::uint8_t> image = Image(4998);
  card_.card().firmware().set_expected_bytes(image.size());
  FastWaits waits;
  EXPECT_EQ(
      StartFirmwareDownload(kLocationEthernet, 0, &OnMessage, nullptr, WriteImage(image).c_str()),
      1);
  EXPECT_EQ(card_.card().firmware().words(), Words(image));
  EXPECT_EQ(card_.card().firmware().words().size(), 1666u);
  using Block = cardsim::FirmwareImage::Block;
  EXPECT_EQ(card_.card().firmware().blocks(),
            (std::vector<Block>{
                {true, 1024}, {false, 1024}, {false, 1024}, {false, 1024}, {false, 902}}));
  EXPECT_FALSE(card_.card().InBootstrap());
  EXPECT_EQ(block().BootstrapFlag, 0u);
  EXPECT_TRUE(card_.Received("I3=2I63=1I64=1?"));
  EXPECT_EQ(Messages().back(), "Firmware Download Finished. Press Done");
}

// The library export is used here in place of StartFirmwareDownload, with no callbacks. It still
// fills the Ethernet card and brings it out of bootstrap.
TEST_P(EthFirmwareTest, TheLibraryExportUsesTheEthernetLoader) {
  const std::vector<std::uint8_t> image = Image(3000);
  card_.card().firmware().set_expected_bytes(image.size());
  FastWaits waits;
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, nullptr, nullptr, WriteImage(image).c_str()), 1);
  EXPECT_EQ(card_.card().firmware().words(), Words(image));
  EXPECT_FALSE(card_.card().InBootstrap());
}

// The name generator turns the bool parameter into Udp or Tcp.
INSTANTIATE_TEST_SUITE_P(Transports, EthFirmwareTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tcp" : "Udp"; });

// A serial card in bootstrap mode on a pseudo-terminal.
class SerialFirmwareTest : public ::testing::Test {
 protected:
  // card_ already exists on COM 7 when SetUp registers device 0 on that same port number.
  void SetUp() override {
    ClearCallbacks();
    testing::RegisterSerialDevice(0, kCom);
    card_.card().EnterBootstrap();
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
  }
  void TearDown() override {
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
  }
  SharedDeviceBlock& block() { return server_->table()->Devices[0]; }
  // Reads the live termios settings from device 0's port. If the port is missing, the expectation
  // fails and a zeroed struct comes back.
  termios LineSettings() {
    termios tio{};
    platform::SerialPort* port = SerialPortOf(0);
    EXPECT_NE(port, nullptr);
    if (port != nullptr) {
      EXPECT_EQ(::tcgetattr(port->fd(), &tio), 0);
    }
    return tio;
  }

  static constexpr int kCom = 7;
  zimo::testing::TempHome home_;
  InHomeFolder folder_{home_.path()};
  LibraryClock clock_;
  testing::SerialCard card_{kCom, cardsim::CardModel::Spran()};
  std::unique_ptr<StandInServer> server_;
};

// Progress is reported once per byte on this line, so 3000 reports are expected against the bus
// path's 1000.
TEST_F(SerialFirmwareTest, TheBytesArriveInOrderAndTheLineSettingsComeBack) {
  const std::vector<std::uint8_t> image = Image(3000);
  card_.card().firmware().set_expected_bytes(image.size());
  // The device's line runs without CTS flow control; the loader switches
  // flow control for the verification and must give the line back as it was.
  block().SerialDcb.Flags &= ~kDcbOutxCtsFlow;
  // Writes the changed DCB to the port, so `before` records a line with CRTSCTS off rather than
  // the default.
  ASSERT_EQ(ApplySerialState(block(), *SerialPortOf(0)), 1);
  const termios before = LineSettings();
  ASSERT_EQ(before.c_cflag & CRTSCTS, 0u);
  {
    FastWaits waits;
    EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, &OnProgress, WriteImage(image).c_str()), 1);
  }
  EXPECT_EQ(card_.card().firmware().words(), Words(image));
  EXPECT_FALSE(card_.card().InBootstrap());
  EXPECT_EQ(block().BootstrapFlag, 0u);
  EXPECT_EQ(Messages().back(), "Download of firmware version 1.940 successful. Press Done");
  const termios after = LineSettings();
  EXPECT_EQ(after.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF), before.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(card_.card().script().received().empty());
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_EQ(g_percents.size(), 3000u);
  EXPECT_EQ(g_percents.back(), 100);
}

// The hook runs inside the loader's first wait of 5 s or more, so the mute and the shorter
// character timeout take effect before the card's next read.
TEST_F(SerialFirmwareTest, ASilentCardAfterTheImageFailsWithTheBaudRateMessage) {
  const std::vector<std::uint8_t> image = Image(300);
  card_.card().firmware().set_expected_bytes(image.size());
  const std::string path = WriteImage(image);
  // The card answers the bootstrap query, then stays silent from the wait
  // after CTRL-O on.
  FastWaits waits([this] {
    card_.card().script().SetMuted(true);
    block().SerCharTimeout = testing::kMutedCharTimeoutMs;
  });
  // Nothing the card said shows the image took: a failure, and the flag
  // stays as it was.
  EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, path.c_str()), 0);
  EXPECT_EQ(Messages().back(),
            "Firmware download may have been successful, baudrate jumpers not set to 38400 may be "
            "causing problem.");
  EXPECT_EQ(DownloadState::Instance().errors(), 1u);
  EXPECT_EQ(block().BootstrapFlag, 1u);
}

// A card that falls silent at one exchange of the serial loader and answers
// again after it. Its exchanges: the line after CTRL-X, the bootstrap query,
// the first status after the image, the verification and the version. The
// run fails and its last message says where; the bootstrap flag keeps what
// the card did show.
struct SilentExchange {
  // Used as the test's name suffix.
  const char* name;
  // Passed to SilenceAfter as the count of lines answered before the silent one: 1 reaches the
  // bootstrap query, 4 the version.
  int answered_before;  // lines the card answers before the silent one
  const char* last_message;
  // Whether the image reached the card before the silence.
  bool image_sent;
  // The BootstrapFlag the shared block must show after the failed run.
  std::uint32_t bootstrap_flag;
};

class SerialSilenceTest : public SerialFirmwareTest,
                          public ::testing::WithParamInterface<SilentExchange> {};

// The shorter character timeout lets each silent read end quickly. Normal timing is restored after
// the run so that TearDown's shutdown uses it. No message may claim "successful. Press Done",
// because every case must fail.
TEST_P(SerialSilenceTest, TheRunFailsAndSaysWhere) {
  const SilentExchange& c = GetParam();
  const std::vector<std::uint8_t> image = Image(300);
  card_.card().firmware().set_expected_bytes(image.size());
  const std::string path = WriteImage(image);
  block().SerCharTimeout = testing::kSilentPartWayCharTimeoutMs;
  card_.card().script().SilenceAfter(c.answered_before, 1);
  {
    FastWaits waits;
    EXPECT_EQ(ZimoDownloadFirmwareFile(0, &OnMessage, nullptr, path.c_str()), 0);
  }
  block().SerCharTimeout = testing::kTestCharTimeoutMs;
  const std::vector<std::string> m = Messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), c.last_message);
  for (const std::string& text : m) EXPECT_EQ(text.find("successful. Press Done"), std::string::npos);
  EXPECT_EQ(DownloadState::Instance().errors(), 1u);
  EXPECT_EQ(block().BootstrapFlag, c.bootstrap_flag);
  if (c.image_sent) {
    EXPECT_EQ(card_.card().firmware().words(), Words(image));
    EXPECT_FALSE(card_.card().InBootstrap());
  } else {
    EXPECT_TRUE(card_.card().firmware().words().empty());
    EXPECT_TRUE(card_.card().InBootstrap());
  }
}

// A silent bootstrap query stops everything before the image. A silent first status or version
// query leaves the flag at 0, because the card had already shown it left bootstrap. A silent
// verification keeps the flag at 1, with the baud-rate message.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, SerialSilenceTest,
    ::testing::Values(
        SilentExchange{"BootstrapQuery", 1,
                       "The card did not answer the bootstrap query; nothing was downloaded.",
                       false, 1},
        SilentExchange{"FirstStatus", 2,
                       "Firmware download not verified: the card did not answer its first status "
                       "query after the image.",
                       true, 0},
        SilentExchange{"Verification", 3,
                       "Firmware download may have been successful, baudrate jumpers not set to "
                       "38400 may be causing problem.",
                       true, 1},
        SilentExchange{"Version", 4,
                       "Firmware download not verified: the card did not answer the version "
                       "query.",
                       true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firmware_download_test
}  // namespace zimo::corvan
