// A program download whose process is killed in the middle of its file
// leaves the card's program buffer open. The next holder of the device lock
// (it finds the lock abandoned and the shared record's DownloadBusy set)
// closes the buffer as the download would have, so that another process's
// query right after gets its value rather than an empty reply from a card
// that stored the query. Over a PCI card (the driver host inside this test),
// a serial card and an Ethernet card by UDP.
//
// The program also plays the downloading process: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/download_api.h"
#include "eth_test_fixture.h"
#include "host/device_server.h"
#include "host/driver_host.h"
#include "host/host_config.h"
#include "link/location_settings.h"
#include "pci_card_fixture.h"
#include "platform/home.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "process_state.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

constexpr char kChildRoleVariable[] = "CORVAN_TEST_CHILD_ROLE";
constexpr char kFileVariable[] = "CORVAN_TEST_DOWNLOAD_FILE";

constexpr char kFlagVariable[] = "CORVAN_TEST_FLAG_FILE";

// The child processes. "download": opens device 0 and downloads the file;
// killed before the file ends, or exit code 20 once it has sent it all.
// "hold": opens device 0, says so (flag file ".open"), waits for ".go",
// takes the device lock, says so (the flag file itself) and keeps it until
// it is killed.
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  if (role == "hold") {
    const char* flag = std::getenv(kFlagVariable);
    if (flag == nullptr) return 9;
    if (OpenZimoDevice(0) != 1) return 10;
    std::ofstream(std::string(flag) + ".open") << "open";
    while (!std::filesystem::exists(std::string(flag) + ".go")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LockZimo(0);
    std::ofstream(flag) << "held";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const char* path = std::getenv(kFileVariable);
  if (path == nullptr) return 9;
  if (role == "download-stalls") {
    // A download whose progress handler (run while the download has let the
    // lock go) says so in the flag file and never returns.
    const char* flag = std::getenv(kFlagVariable);
    if (flag == nullptr) return 9;
    static std::string stalled;
    stalled = flag;
    if (OpenZimoDevice(0) != 1) return 10;
    ZimoDownloadA(0, nullptr, nullptr,
                  [](std::int32_t percent) -> std::int32_t {
                    if (percent > 0) {
                      std::ofstream(stalled) << "stalled";
                      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
                    }
                    return 1;
                  },
                  path, 0, 0, 0, 1);
    return 21;
  }
  if (role != "download") return 99;
  if (OpenZimoDevice(0) != 1) return 10;
  ZimoDownloadFile(0, path);
  return 20;
}

bool Exchange(const char* command, const char* reply, std::uint32_t device = 0) {
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, command);
  return word == (kStatusAck | static_cast<std::uint32_t>(std::strlen(reply))) &&
         std::strcmp(buffer, reply) == 0;
}

// The state letter of a process ('T' when stopped).
char ProcessState(pid_t pid) {
  return zimo::testing::StateOf("/proc/" + std::to_string(pid) + "/stat");
}

enum class Link { kPci, kSerial, kUdp };

class KilledDownloadTest : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Link::kPci: {
        ASSERT_EQ(RegisterDevice(0, kLocationPci, 0, nullptr), 1);
        ASSERT_EQ(RegisterDevice(kSibling, kLocationPci, 0, nullptr), 1);
        ASSERT_EQ(SetLocationRegDword(kLocationPci, 0, "EnableInterrupts", 0), 1);
        devices_ = std::make_unique<drivers::host::DeviceServer>(host_.kernel());
        devices_->Start();
        drivers::host::CardConfig config;
        std::string error;
        ASSERT_TRUE(drivers::host::ParseCardConfig("pci older", &config, &error)) << error;
        ASSERT_EQ(host_.AddCard(config, &card_id_), 0);
        ASSERT_TRUE(WaitForDriverDevice("ZimoPCI0"));
        break;
      }
      case Link::kSerial:
        RegisterSerialDevice(0, 1);
        RegisterSerialDevice(kSibling, 1);
        serial_ = std::make_unique<SerialCard>(1);
        break;
      case Link::kUdp: {
        const std::string address = UniqueLoopbackAddress();
        ASSERT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
        ASSERT_EQ(RegisterDevice(kSibling, kLocationEthernet, 0, nullptr), 1);
        ASSERT_EQ(
            SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address)), 1);
        ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "TCPMode", 0), 1);
        eth_ = std::make_unique<EthCard>(address);
        break;
      }
    }
    server_ = std::make_unique<StandInServer>();
    ASSERT_EQ(OpenZimoDevice(0), 1);
  }
  void TearDown() override {
    if (child_.valid() && child_.IsRunning()) {
      (void)child_.Signal(SIGCONT);
      (void)child_.Signal(SIGKILL);
      (void)child_.Wait(10s);
    }
    ShutdownZimoDevice(kSibling, 1);
    ShutdownZimoDevice(0, 1);
    App().End();
    server_.reset();
    devices_.reset();
  }

  cardsim::Card& card() {
    switch (GetParam()) {
      case Link::kPci: return *host_.SimCard(card_id_);
      case Link::kSerial: return serial_->card();
      case Link::kUdp: break;
    }
    return eth_->card();
  }
  bool CardReceived(const std::string& line) {
    for (const std::string& entry : card().script().received()) {
      if (entry == line) return true;
    }
    return false;
  }
  // Whether another process holds device 0's lock: it cannot be taken here.
  static bool LockHeldElsewhere() {
    auto mutex = platform::NamedMutex::Create("MutexZimo0");
    if (!mutex.ok()) return false;
    const platform::Status s = mutex->Lock(0ms);
    if (s.ok() || s.code() == platform::Code::kAbandoned) {
      (void)mutex->Unlock();
      return false;
    }
    return true;
  }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  drivers::host::DriverHost host_;
  std::unique_ptr<drivers::host::DeviceServer> devices_;
  int card_id_ = -1;
  std::unique_ptr<SerialCard> serial_;
  std::unique_ptr<EthCard> eth_;
  std::unique_ptr<StandInServer> server_;
  // Another device number on device 0's card (the same Location and
  // Enumeration), registered by every case.
  static constexpr std::uint32_t kSibling = 5;
  // `open_next` opens `next_device` after the kill: its first open is the
  // next exchange.
  void KillTheDownloadThenQuery(std::uint32_t next_device = 0, bool open_next = false);
  // After the downloader (of device 0) was killed (P101 set to 1111 before):
  // the next exchange, on `device`, closes the buffer it left open, and the
  // card runs what comes.
  void ExpectTheNextHolderClosesTheBuffer(std::uint32_t device = 0) {
    FinishesWithin("the query after the killed download", [&] {
      EXPECT_TRUE(Exchange("P101", "1111\r", device));
      EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
      EXPECT_EQ(ZimoSendCommandA(device, "P101=2222"), 1);
      EXPECT_TRUE(Exchange("P101", "2222\r", device)) << "the assignment was stored, not run";
    });
  }
  // Starts the downloading child process on `file`.
  void StartDownload(const std::filesystem::path& file) {
    platform::SpawnOptions options;
    options.environment.push_back(std::string(kChildRoleVariable) + "=download");
    options.environment.push_back(std::string(kFileVariable) + "=" + file.string());
    auto spawned = platform::Spawn({TestProgramPath()}, options);
    ASSERT_TRUE(spawned.ok()) << spawned.status().ToString();
    child_ = std::move(spawned.value());
    started_.Reset(child_.pid());
  }

  platform::Process child_;
  ScopedChildProcess started_;  // killed also when the program ends at a hang
};

// The download killed while it holds the device lock: the next holder
// closes the buffer, and the card runs what comes after.
void KilledDownloadTest::KillTheDownloadThenQuery(std::uint32_t next_device, bool open_next) {
  ASSERT_EQ(ZimoSendCommandA(0, "P101=1111"), 1);
  ASSERT_TRUE(Exchange("P101", "1111\r"));

  // A program long enough that the download is still in it when stopped;
  // it has no closing line of its own.
  const std::filesystem::path file = platform::ZimoHome() / "long_program.pmc";
  {
    std::ofstream out(file);
    out << "OPEN PROG 10\nCLEAR\n";
    for (int i = 0; i < 20000; ++i) out << "P1=P1+1\n";
  }
  ASSERT_NO_FATAL_FAILURE(StartDownload(file));

  // Into the program's lines, then stopped at a moment when it holds the
  // device lock, and killed there.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!CardReceived("CLEAR") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(CardReceived("CLEAR")) << "the download never opened the program";
  bool caught = false;
  while (!caught && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(child_.Signal(SIGSTOP).ok());
    while (ProcessState(child_.pid()) != 'T' && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    caught = LockHeldElsewhere();
    if (!caught) {
      ASSERT_TRUE(child_.Signal(SIGCONT).ok());
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(caught) << "the download never held the device lock when stopped";
  const auto downloader = static_cast<std::uint32_t>(child_.pid());
  ASSERT_TRUE(child_.Signal(SIGKILL).ok());
  auto code = child_.Wait(30s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 128 + SIGKILL);
  ASSERT_EQ(server_->table()->Devices[0].DownloadBusy, downloader);

  // The open's own handshake would be stored in the open buffer.
  if (open_next) {
    ASSERT_EQ(OpenZimoDevice(next_device), 1);
  }
  ExpectTheNextHolderClosesTheBuffer(next_device);
}

TEST_P(KilledDownloadTest, NextHolderClosesTheBufferAndAnotherProcessesQueryGetsItsValue) {
  KillTheDownloadThenQuery();
}

// The next to exchange is another device number of the same card: its
// device lock was never the download's, yet it closes the buffer first.
TEST_P(KilledDownloadTest, NextHolderOfAnotherDeviceNumberOfTheCardClosesTheBuffer) {
  ASSERT_EQ(OpenZimoDevice(kSibling), 1);
  KillTheDownloadThenQuery(kSibling);
}

// The next to exchange is the first open of another device number of the
// card: the open closes the buffer before its handshake.
TEST_P(KilledDownloadTest, FirstOpenOfAnotherDeviceNumberOfTheCardClosesTheBuffer) {
  KillTheDownloadThenQuery(kSibling, true);
}

// A download killed while it has let the lock go for a progress report
// leaves no abandoned lock; the next holder still finds its buffer open and
// closes it.
TEST_P(KilledDownloadTest, ADownloadKilledInsideAReportIsClosedToo) {
  ASSERT_EQ(ZimoSendCommandA(0, "P101=1111"), 1);
  const std::filesystem::path file = platform::ZimoHome() / "long_program.pmc";
  {
    std::ofstream out(file);
    out << "OPEN PROG 10\nCLEAR\n";
    for (int i = 0; i < 20000; ++i) out << "P1=P1+1\n";
  }
  const std::string flag = (platform::ZimoHome() / "stalled.flag").string();
  platform::SpawnOptions options;
  options.environment.push_back(std::string(kChildRoleVariable) + "=download-stalls");
  options.environment.push_back(std::string(kFileVariable) + "=" + file.string());
  options.environment.push_back(std::string(kFlagVariable) + "=" + flag);
  auto spawned = platform::Spawn({TestProgramPath()}, options);
  ASSERT_TRUE(spawned.ok()) << spawned.status().ToString();
  child_ = std::move(spawned.value());
  started_.Reset(child_.pid());
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!std::filesystem::exists(flag) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(std::filesystem::exists(flag)) << "the download never reported its progress";
  ASSERT_TRUE(CardReceived("CLEAR"));
  const auto downloader = static_cast<std::uint32_t>(child_.pid());
  ASSERT_TRUE(child_.Signal(SIGKILL).ok());
  ASSERT_TRUE(child_.Wait(30s).ok());
  ASSERT_EQ(server_->table()->Devices[0].DownloadBusy, downloader);

  ExpectTheNextHolderClosesTheBuffer();
}

// Another client that dies holding the device lock while a download goes on
// (taken while the download let it go for a report) is not the download:
// the download finds the lock abandoned, goes on, and its lines are stored,
// not run; the card gets the file's own closing line only.
TEST_P(KilledDownloadTest, AClientKilledHoldingTheLockLeavesALiveDownloadAlone) {
  ASSERT_EQ(ZimoSendCommandA(0, "P1=0"), 1);
  const std::filesystem::path file = platform::ZimoHome() / "program.pmc";
  {
    std::ofstream out(file);
    out << "OPEN PROG 10\nCLEAR\n";
    for (int i = 0; i < 20000; ++i) out << "P1=P1+1\n";
    out << "CLOSE\n";
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  const auto wait_for = [&](const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return done();
  };
  const std::string flag = (platform::ZimoHome() / "holder.flag").string();
  platform::SpawnOptions hold_options;
  hold_options.environment.push_back(std::string(kChildRoleVariable) + "=hold");
  hold_options.environment.push_back(std::string(kFlagVariable) + "=" + flag);
  auto spawned_holder = platform::Spawn({TestProgramPath()}, hold_options);
  ASSERT_TRUE(spawned_holder.ok()) << spawned_holder.status().ToString();
  platform::Process holder = std::move(spawned_holder.value());
  ScopedChildProcess holder_started;
  holder_started.Reset(holder.pid());
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(flag + ".open"); }));

  ASSERT_NO_FATAL_FAILURE(StartDownload(file));
  ASSERT_TRUE(wait_for([&] { return CardReceived("CLEAR"); }));
  // The holder takes the lock in one of the download's report gaps, and
  // dies holding it.
  std::ofstream(flag + ".go") << "go";
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(flag); }));
  ASSERT_TRUE(holder.Signal(SIGKILL).ok());
  ASSERT_TRUE(holder.Wait(30s).ok());

  auto code = child_.Wait(120s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 20) << "the download did not send its whole file";
  int closes = 0;
  for (const std::string& line : card().script().received()) closes += line == "CLOSE" ? 1 : 0;
  EXPECT_EQ(closes, 1) << "the live download's buffer was closed under it";
  EXPECT_TRUE(Exchange("P1", "0\r")) << "the program's lines were run, not stored";
  EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
}

INSTANTIATE_TEST_SUITE_P(Links, KilledDownloadTest,
                         ::testing::Values(Link::kPci, Link::kSerial, Link::kUdp),
                         [](const ::testing::TestParamInfo<Link>& info) {
                           switch (info.param) {
                             case Link::kPci: return "Pci";
                             case Link::kSerial: return "Serial";
                             case Link::kUdp: break;
                           }
                           return "Udp";
                         });

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  if (const char* role = std::getenv(zimo::corvan::kChildRoleVariable)) {
    return zimo::corvan::RunChildRole(role);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
