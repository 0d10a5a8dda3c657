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
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

constexpr char kChildRoleVariable[] = "CORVAN_TEST_CHILD_ROLE";
constexpr char kFileVariable[] = "CORVAN_TEST_DOWNLOAD_FILE";

// The downloading process: opens device 0 and downloads the file; it is
// killed before the file ends (exit code 20: it was not).
int RunChildRole(const std::string& role) {
  if (role != "download") return 99;
  LibraryClock clock;
  const char* path = std::getenv(kFileVariable);
  if (path == nullptr) return 9;
  if (OpenZimoDevice(0) != 1) return 10;
  ZimoDownloadFile(0, path);
  return 20;
}

bool Exchange(const char* command, const char* reply) {
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, command);
  return word == (kStatusAck | static_cast<std::uint32_t>(std::strlen(reply))) &&
         std::strcmp(buffer, reply) == 0;
}

// The state letter of a process ('T' when stopped).
char ProcessState(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

enum class Link { kPci, kSerial, kUdp };

class KilledDownloadTest : public ::testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Link::kPci: {
        ASSERT_EQ(RegisterDevice(0, kLocationPci, 0, nullptr), 1);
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
        serial_ = std::make_unique<SerialCard>(1);
        break;
      case Link::kUdp: {
        const std::string address = UniqueLoopbackAddress();
        ASSERT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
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
  platform::Process child_;
  ScopedChildProcess started_;  // killed also when the program ends at a hang
};

TEST_P(KilledDownloadTest, NextHolderClosesTheBufferAndAnotherProcessesQueryGetsItsValue) {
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
  platform::SpawnOptions options;
  options.environment.push_back(std::string(kChildRoleVariable) + "=download");
  options.environment.push_back(std::string(kFileVariable) + "=" + file.string());
  auto spawned = platform::Spawn({TestProgramPath()}, options);
  ASSERT_TRUE(spawned.ok()) << spawned.status().ToString();
  child_ = std::move(spawned.value());
  started_.Reset(child_.pid());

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
  ASSERT_TRUE(child_.Signal(SIGKILL).ok());
  auto code = child_.Wait(30s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 128 + SIGKILL);
  ASSERT_EQ(server_->table()->Devices[0].DownloadBusy, 1u);

  FinishesWithin(60s, "the query after the killed download", [&] {
    EXPECT_TRUE(Exchange("P101", "1111\r"));
    EXPECT_EQ(server_->table()->Devices[0].DownloadBusy, 0u);
    EXPECT_EQ(ZimoSendCommandA(0, "P101=2222"), 1);
    EXPECT_TRUE(Exchange("P101", "2222\r")) << "the assignment was stored, not run";
  });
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
