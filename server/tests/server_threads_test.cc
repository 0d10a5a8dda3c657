// zimoserver started by hand with its cards' threads: the DPR mirror seen
// from a client process through the library (and ending once when a client
// switches both areas off, or once at the end when two servers were started
// together), the TAMRX bridge of the one card that has a bridge device, and
// the USB watchdog closing each pulled card and reopening it when it comes
// back; a card whose open hangs beside one that opens; each with the
// server's own lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/dpr_api.h"
#include "corvan/status_api.h"
#include "device_calls.h"
#include "link/library_app.h"
#include "platform/home.h"
#include "platform/named_mutex.h"
#include "server_process_fixture.h"

namespace zimo::server {
namespace server_threads_test {
namespace {

using namespace std::chrono_literals;
using automation::S_FALSE;
using automation::S_OK;
using testing::Call;
using testing::Eventually;
using testing::RegisterDevice;
using testing::SetDword;
using testing::Text;
using testing::device_calls::kGetResponse;
using testing::device_calls::kLockDevice;
using testing::device_calls::kOpen;

// The server started by hand (its output in a file of the home) and the
// driver host's cards.
class ServerThreadsTest : public testing::ServerProcessTest {
 protected:
  void TearDown() override {
    objects_.clear();
    corvan::App().End();
    StopServer();
    StopHost();
    (void)platform::UnlinkHomeSharedMemory();
  }

  // The server started; its start is over once the bridges were looked
  // for.
  void StartServer() {
    ASSERT_NO_FATAL_FAILURE(Register());
    server_ = SpawnServer();
    ASSERT_TRUE(server_.valid());
    ASSERT_TRUE(Eventually(
        [&] { return Output().find("shared device table created") != std::string::npos; }));
    ASSERT_TRUE(Eventually([&] { return ServiceUp(); }));
  }
  // SIGTERM: the server ends as at the end of its quiet time. The time it
  // took.
  std::chrono::milliseconds StopServer() {
    if (!server_.valid()) return 0ms;
    const auto start = std::chrono::steady_clock::now();
    (void)server_.Signal(SIGTERM);
    auto code = server_.Wait(30s);
    EXPECT_TRUE(code.ok());
    if (!code.ok()) {
      (void)server_.Signal(9);
      (void)server_.Wait();
    }
    server_ = platform::Process();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  // SIGTERM: the server must end, with 0, within a limit that fails the
  // test (never the suite), say so once and leave its single-instance
  // mutex free.
  void ExpectEndOnTermination() {
    ASSERT_TRUE(server_.Signal(SIGTERM).ok());
    auto code = server_.Wait(20s);
    if (!code.ok()) {
      ADD_FAILURE() << "the server did not end within 20 s\n" << Output();
      (void)server_.Signal(SIGKILL);
      (void)server_.Wait();
    } else {
      EXPECT_EQ(*code, 0);
    }
    server_ = platform::Process();
    EXPECT_EQ(Lines("ZimoServer: ended"), 1) << Output();
    auto mutex = platform::NamedMutex::Create("ZimoServer Mutex");
    ASSERT_TRUE(mutex.ok());
    EXPECT_FALSE(mutex->already_existed());
  }
  std::shared_ptr<automation::Dispatch> NewObject() {
    std::shared_ptr<automation::Dispatch> object;
    EXPECT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &object), S_OK);
    objects_.push_back(object);
    return object;
  }

  std::vector<std::shared_ptr<automation::Dispatch>> objects_;
};

TEST_F(ServerThreadsTest, MirrorKeepsTheTableFreshForAnotherProcess) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(1, 4, 1);
  SetDword("ZimoPCI1", "DPRAutoActive", 1);
  SetDword("ZimoPCI1", "DPRMonitorPeriod", 20);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci spran"}, {"ZimoPCI0", "ZimoPCI1"}));
  ASSERT_EQ(control_.Command("clock 1 on"), "ok");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZIMO[1] Dual ported RAM auto updating started.") == 1;
  })) << Output();

  // This process is a client: it reads the server's copies through the
  // library, under "DPRMutexZimo1", without asking the card.
  ASSERT_NE(OpenZimoDevice(1), 0u);
  for (int round = 0; round < 5; ++round) {
    const int32_t before = ZimoDPRGetServoTimer(1);
    EXPECT_TRUE(Eventually([&] { return ZimoDPRGetServoTimer(1) != before; })) << round;
  }
  char reply[256];
  ZimoGetResponseExA(1, reply, sizeof reply, "#1J+");
  const double start = ZimoDPRPosition(1, 0, 1.0);
  EXPECT_TRUE(Eventually([&] { return ZimoDPRPosition(1, 0, 1.0) > start + 100; }));
  ZimoGetResponseExA(1, reply, sizeof reply, "#1J/");
  CloseZimoDevice(1);
  corvan::App().End();

  StopServer();
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating started."), 1);
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating stopped."), 1) << Output();
}

TEST_F(ServerThreadsTest, AClientSwitchingBothAreasOffEndsTheMirrorOnce) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(1, 4, 1);
  SetDword("ZimoPCI1", "DPRAutoActive", 1);
  SetDword("ZimoPCI1", "DPRMonitorPeriod", 20);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci spran"}, {"ZimoPCI0", "ZimoPCI1"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZIMO[1] Dual ported RAM auto updating started.") == 1;
  })) << Output();

  ASSERT_NE(OpenZimoDevice(1), 0u);
  ZimoDPRRealTimeEx(1, 255, 20, 0);
  ZimoDPRBackgroundEx(1, 0, 20, 1);
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZIMO[1] Dual ported RAM auto updating (SELF) stopped.") == 1;
  })) << Output();
  std::this_thread::sleep_for(200ms);  // ten periods: the line is not repeated
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating (SELF) stopped."), 1);
  CloseZimoDevice(1);
  corvan::App().End();

  // A mirror that ended by itself is not stopped again at the end.
  StopServer();
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating (SELF) stopped."), 1) << Output();
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating stopped."), 0) << Output();
}

TEST_F(ServerThreadsTest, ALaterCardOpenPassStartsAMirrorThatStoppedItself) {
  RegisterDevice(0, 5, 0);
  SetDword("ZimoUSB0", "DPRAutoActive", 1);
  SetDword("ZimoUSB0", "DPRMonitorPeriod", 20);
  ASSERT_NO_FATAL_FAILURE(StartHost({"usb older"}, {"ZimoUSB0"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZIMO[0] Dual ported RAM auto updating started.") == 1;
  })) << Output();
  ASSERT_NE(OpenZimoDevice(0), 0u);
  ZimoDPRRealTimeEx(0, 255, 20, 0);
  ZimoDPRBackgroundEx(0, 0, 20, 1);
  CloseZimoDevice(0);
  corvan::App().End();
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZIMO[0] Dual ported RAM auto updating (SELF) stopped.") == 1;
  })) << Output();

  // A second card plugged in: the card-open pass opens card 0 again, which
  // was open all along, and applies its settings: the mirror runs again.
  const std::string added = control_.Command("add usb older");
  ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
  EXPECT_TRUE(Eventually([&] {
    return Lines("ZIMO[0] Dual ported RAM auto updating started.") == 2;
  })) << Output();
  StopServer();
  EXPECT_EQ(Lines("ZIMO[0] Dual ported RAM auto updating stopped."), 1) << Output();
}

// A termination while a client holds a card's lock and a card-open pass
// of the watchdog waits for that lock: the server still ends, within a
// limit, and leaves its single-instance mutex free.
TEST_F(ServerThreadsTest, ATerminationEndsWhileAClientHoldsTheLockACardOpenPassWaitsFor) {
  RegisterDevice(0, 5, 0);
  ASSERT_NO_FATAL_FAILURE(StartHost({"usb older"}, {"ZimoUSB0"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 1; })) << Output();
  auto client = NewObject();
  ASSERT_EQ(Call(*client, kOpen, {automation::Variant(0)}), S_OK);
  ASSERT_EQ(Call(*client, kLockDevice, {automation::Variant(0)}), S_OK);
  // A card plugged in: the pass that follows closes card 0 for the server
  // first, which needs the lock the client holds.
  const std::string added = control_.Command("add usb older");
  ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
  std::this_thread::sleep_for(1s);  // the watcher looks every 100 ms

  ExpectEndOnTermination();
  objects_.clear();
}

// The same with the lock held by another process's own use of the library:
// the watchdog's stop gives the pass its limit, and the server still ends.
TEST_F(ServerThreadsTest, ATerminationEndsWhileAnotherProcessHoldsTheLockACardOpenPassWaitsFor) {
  RegisterDevice(0, 5, 0);
  ASSERT_NO_FATAL_FAILURE(StartHost({"usb older"}, {"ZimoUSB0"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 1; })) << Output();
  ASSERT_NE(OpenZimoDevice(0), 0u);
  ASSERT_EQ(LockZimo(0), 0u);
  const std::string added = control_.Command("add usb older");
  ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
  std::this_thread::sleep_for(1s);  // the watcher looks every 100 ms

  ExpectEndOnTermination();
  ReleaseZimo(0);
  CloseZimoDevice(0);
}

TEST_F(ServerThreadsTest, TwoServersStartedTogetherMirrorOnceAndStopOnce) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(1, 4, 1);
  SetDword("ZimoPCI1", "DPRAutoActive", 1);
  SetDword("ZimoPCI1", "DPRMonitorPeriod", 20);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci spran"}, {"ZimoPCI0", "ZimoPCI1"}));
  ASSERT_NO_FATAL_FAILURE(Register());
  platform::Process first = SpawnServer();
  platform::Process second = SpawnServer();
  ASSERT_TRUE(first.valid() && second.valid());
  // One of them finds the other running and ends as a normal end.
  ASSERT_TRUE(Eventually([&] { return !first.IsRunning() || !second.IsRunning(); })) << Output();
  platform::Process& ended = first.IsRunning() ? second : first;
  server_ = std::move(first.IsRunning() ? first : second);
  auto code = ended.Wait(30s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  ASSERT_TRUE(Eventually([&] { return ServiceUp(); }));
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZIMO[1] Dual ported RAM auto updating started.") == 1;
  })) << Output();
  EXPECT_EQ(Lines("ZimoServer: another instance is running"), 1) << Output();

  StopServer();
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating started."), 1) << Output();
  EXPECT_EQ(Lines("ZIMO[1] Dual ported RAM auto updating stopped."), 1) << Output();
  EXPECT_EQ(Lines("ZimoServer: ended"), 1) << Output();
}

TEST_F(ServerThreadsTest, BridgeLinksTheTamrxDeviceToItsCard) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(3, 4, 1);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci spran"}, {"ZimoPCI0", "ZimoPCI1"}));
  ASSERT_EQ(control_.Command("tamrx add 3"), "ok");
  ASSERT_EQ(control_.Command("tamrx set 3 1112131415161718191A1B1C1D1E1F2021222324"), "ok");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Lines("ZIMO[3] TAMRX auto updating started.") == 1; }));

  ASSERT_NE(OpenZimoDevice(3), 0u);
  const uint8_t in[20] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                          0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24};
  EXPECT_TRUE(Eventually([&] {
    uint8_t got[20] = {};
    return ZimoDPRGetMem(3, 0x3F40, sizeof got, got) != nullptr &&
           std::memcmp(got, in, sizeof in) == 0;
  }));
  const uint8_t out[11] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA};
  ASSERT_NE(ZimoDPRSetMem(3, 0x3F60, sizeof out, out), nullptr);
  EXPECT_TRUE(Eventually(
      [&] { return control_.Command("tamrx get 3").rfind("ok C0C1C2C3C4C5C6C7C8C9CA ", 0) == 0; }));
  CloseZimoDevice(3);
  corvan::App().End();

  StopServer();
  const std::string output = Output();
  EXPECT_EQ(output.find("ZIMO[0] TAMRX"), std::string::npos) << output;
  EXPECT_EQ(Lines("ZIMO[3] TAMRX auto updating stopped."), 1) << output;
}

// A card whose open hangs (another process holds its device lock and does
// not let go) holds up neither the server's start nor its other card: the
// other card opens and a client's call is served; the hung card is taken up
// as soon as its lock is free.
TEST_F(ServerThreadsTest, ACardWhoseOpenHangsHoldsUpNeitherTheStartNorTheOtherCard) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(1, 4, 1);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci older"}, {"ZimoPCI0", "ZimoPCI1"}));
  auto held = platform::NamedMutex::Create("MutexZimo0");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->Lock(5s).ok());
  ASSERT_NO_FATAL_FAILURE(StartServer());
  EXPECT_TRUE(Eventually([&] { return Lines("ZimoServer: device 1 opened") == 1; })) << Output();

  // A client's object and call, on a thread of their own: a server that
  // never ends its start would leave them waiting.
  auto served = std::async(std::launch::async, [] {
    std::shared_ptr<automation::Dispatch> client;
    const automation::HRESULT created =
        automation::CreateInstance("ZimoServer.ZimoDevice.1", &client);
    if (created != S_OK || client == nullptr) return created != S_OK ? created : S_FALSE;
    automation::Variant answer;
    return Call(*client, kGetResponse,
                {automation::Variant(1), Text("I10"),
                 automation::Variant::ByRef(&answer, automation::VT_BSTR)});
  });
  if (served.wait_for(40s) != std::future_status::ready) {
    ADD_FAILURE() << "the server served no call within 40 s\n" << Output();
    (void)server_.Signal(SIGKILL);  // the call ends with the server
    served.wait();
    (void)server_.Wait();
    server_ = platform::Process();
    (void)held->Unlock();
    return;
  }
  EXPECT_EQ(served.get(), S_OK);
  EXPECT_EQ(Lines("ZimoServer: device 0 opened"), 0) << Output();

  ASSERT_TRUE(held->Unlock().ok());
  EXPECT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 1; })) << Output();
}

// Two cards that do not open (another process holds both cards' locks)
// cost the start one open wait, not one each: every card's open begins
// before the pass waits, so the second card's open is under way before the
// first card's wait has run out.
TEST_F(ServerThreadsTest, TheStartWaitsForItsCardsOpensTogether) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(1, 4, 1);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci older"}, {"ZimoPCI0", "ZimoPCI1"}));
  std::vector<platform::NamedMutex> held;
  for (const char* name : {"MutexZimo0", "MutexZimo1"}) {
    auto lock = platform::NamedMutex::Create(name);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(lock->Lock(5s).ok());
    held.push_back(std::move(*lock));
  }
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Has("ZimoServer: device 1 did not open within"); }))
      << Output();
  const std::string out = Output();
  const size_t second_open = out.find("ZimoServer: opening device 1");
  const size_t first_given_up = out.find("ZimoServer: device 0 did not open within");
  ASSERT_NE(second_open, std::string::npos) << out;
  EXPECT_LT(second_open, first_given_up) << out;
  for (platform::NamedMutex& lock : held) ASSERT_TRUE(lock.Unlock().ok());
  EXPECT_TRUE(Eventually([&] {
    return Lines("ZimoServer: device 0 opened") == 1 && Lines("ZimoServer: device 1 opened") == 1;
  })) << Output();
}

// A card's open still waiting at the server's end (another process holds
// the card's lock through the start and the end's last wait for it) goes on
// as soon as the lock is free, while the server ends. The server must end
// with 0 and never free what that open still uses: the program's exit
// handlers free the library's device records, so it ends without them.
TEST_F(ServerThreadsTest, AnOpenStillWaitingAtTheEndLeavesTheServerEndingCleanly) {
  RegisterDevice(0, 4, 0);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older"}, {"ZimoPCI0"}));
  auto held = platform::NamedMutex::Create("MutexZimo0");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->Lock(5s).ok());
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const auto said = [&](const char* text) {
    return Eventually([&] { return Output().find(text) != std::string::npos; });
  };
  EXPECT_TRUE(said("ZimoServer: device 0 did not open within")) << Output();
  ASSERT_TRUE(server_.Signal(SIGTERM).ok());
  const bool waiting = said("ZimoServer: a card's open has not ended");
  ASSERT_TRUE(held->Unlock().ok());
  ASSERT_TRUE(waiting) << Output();
  auto code = server_.Wait(600s);  // a limit only a hang reaches
  if (!code.ok()) {
    ADD_FAILURE() << "the server did not end\n" << Output();
    (void)server_.Signal(SIGKILL);
    (void)server_.Wait();
  } else {
    EXPECT_EQ(*code, 0) << Output();
  }
  server_ = platform::Process();
  EXPECT_EQ(Lines("ZimoServer: ended"), 1) << Output();
}

// A client that comes while an earlier server is still on its way out (it
// keeps the one-instance mutex to its very end) starts the server again and
// again; each start ends at once as a second instance. However many starts
// that takes, the client gets its object once the earlier one is gone.
TEST_F(ServerThreadsTest, AClientWaitsOutAnEarlierServerStillEnding) {
  ASSERT_NO_FATAL_FAILURE(Register());
  // Every start of the server goes through a script that counts it.
  const std::filesystem::path starts = home_.path() / "starts";
  const std::filesystem::path script = home_.path() / "counted-zimoserver";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\necho start >> '" << starts.string() << "'\nexec '"
      << (zimo::testing::BinDir() / "zimoserver").string() << "' \"$@\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  automation::Guid clsid;
  ASSERT_EQ(automation::ClsidFromProgId("ZimoServer.ZimoDevice.1", &clsid), S_OK);
  auto command = platform::RegistryKey::Open(platform::kHkeyClassesRoot,
                                             "CLSID\\" + clsid.ToString() + "\\LocalServer32");
  ASSERT_TRUE(command.ok());
  ASSERT_TRUE(command->SetString("", script.string()).ok());
  auto count_starts = [&] {
    std::ifstream in(starts);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };

  auto earlier = platform::NamedMutex::Create("ZimoServer Mutex", /*initially_owned=*/true);
  ASSERT_TRUE(earlier.ok());
  auto created = std::async(std::launch::async, [] {
    std::shared_ptr<automation::Dispatch> object;
    const automation::HRESULT hr =
        automation::CreateInstance("ZimoServer.ZimoDevice.1", &object, {600s});
    return hr == S_OK && object == nullptr ? S_FALSE : hr;
  });
  // More starts than a client ever made before giving up (ten), unless the
  // client gives up first; the limit only a hang reaches.
  const auto limit = std::chrono::steady_clock::now() + 600s;
  while (count_starts() < 12 && created.wait_for(10ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
  }
  ASSERT_EQ(created.wait_for(0s), std::future_status::timeout)
      << "the client gave up after " << count_starts() << " starts: " << std::hex << created.get();
  ASSERT_TRUE(earlier->Unlock().ok());
  *earlier = platform::NamedMutex();
  ASSERT_GE(count_starts(), 12);
  if (created.wait_for(600s) != std::future_status::ready) {
    ADD_FAILURE() << "no object within 600 s of the earlier server's end";
    return;
  }
  EXPECT_EQ(created.get(), S_OK) << count_starts() << " starts";
  // The started server ends by itself once its client has gone.
  EXPECT_TRUE(Eventually([] {
    auto mutex = platform::NamedMutex::Create("ZimoServer Mutex");
    return mutex.ok() && !mutex->already_existed();
  }));
}

TEST_F(ServerThreadsTest, AWatchdogThatCannotStartFailsTheStart) {
  // No event can be made in this home: a directory stands where the events'
  // shared counter lives. The watchdog needs events to start.
  const std::filesystem::path blocker = "/dev/shm" + platform::ObjectName("evgen", "home");
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  ASSERT_NO_FATAL_FAILURE(Register());
  platform::Process server = SpawnServer();
  ASSERT_TRUE(server.valid());
  auto code = server.Wait(30s);
  std::filesystem::remove(blocker);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(Lines("ZimoServer: the USB watchdog did not start"), 1) << Output();
  EXPECT_EQ(Lines("ZimoServer: ended"), 1) << Output();
  EXPECT_FALSE(ServiceUp());
}

TEST_F(ServerThreadsTest, WatchdogClosesAPulledCardAndReopensItWhenItComesBack) {
  // The library counts device keys from Device0 on: one with no card.
  RegisterDevice(0, 4, 7);
  RegisterDevice(1, 4, 7);
  RegisterDevice(2, 4, 7);
  RegisterDevice(3, 4, 7);
  RegisterDevice(4, 5, 0);
  RegisterDevice(5, 5, 1);
  ASSERT_NO_FATAL_FAILURE(StartHost({"usb older", "usb older"}, {"ZimoUSB0", "ZimoUSB1"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 5 opened") == 1; })) << Output();
  auto client = NewObject();
  automation::Variant answer;
  ASSERT_EQ(Call(*client, kGetResponse,
                 {automation::Variant(4), Text("I10"),
                  automation::Variant::ByRef(&answer, automation::VT_BSTR)}),
            S_OK);

  // Pulled: the server closes it for everyone.
  ASSERT_EQ(control_.Command("surprise 0"), "ok");
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 4 removed") == 1; })) << Output();
  EXPECT_EQ(Call(*client, kGetResponse,
                 {automation::Variant(4), Text("I10"),
                  automation::Variant::ByRef(&answer, automation::VT_BSTR)}),
            S_FALSE);
  // With no enumeration 0 left, the card at 1 is still watched.
  ASSERT_EQ(Call(*client, kGetResponse,
                 {automation::Variant(5), Text("I10"),
                  automation::Variant::ByRef(&answer, automation::VT_BSTR)}),
            S_OK);
  ASSERT_EQ(control_.Command("surprise 1"), "ok");
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 5 removed") == 1; })) << Output();
  EXPECT_EQ(Call(*client, kGetResponse,
                 {automation::Variant(5), Text("I10"),
                  automation::Variant::ByRef(&answer, automation::VT_BSTR)}),
            S_FALSE);
  // Back: opened again by the server, and the client's calls answer.
  const std::string added = control_.Command("add usb older");
  ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
  const int again = std::stoi(added.substr(3));
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 4 opened") == 2; })) << Output();
  EXPECT_EQ(Call(*client, kGetResponse,
                 {automation::Variant(4), Text("I10"),
                  automation::Variant::ByRef(&answer, automation::VT_BSTR)}),
            S_OK);
  EXPECT_FALSE(answer.bstr().empty());
  const std::string added5 = control_.Command("add usb older");
  ASSERT_EQ(added5.rfind("ok ", 0), 0u) << added5;
  const int again5 = std::stoi(added5.substr(3));
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 5 opened") == 2; })) << Output();
  EXPECT_EQ(Call(*client, kGetResponse,
                 {automation::Variant(5), Text("I10"),
                  automation::Variant::ByRef(&answer, automation::VT_BSTR)}),
            S_OK);
  objects_.clear();

  // Nothing opens a card after the stop. (That the stop waits for no USB
  // event is the watchdog's own test's: here the stop's limit of a second,
  // which a busy machine can outlast, would tell it.)
  StopServer();
  const size_t log0 = control_.Log(again).size();
  const size_t log1 = control_.Log(again5).size();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(control_.Log(again).size(), log0);
  EXPECT_EQ(control_.Log(again5).size(), log1);
}

}  // namespace
}  // namespace server_threads_test
}  // namespace zimo::server
