// The link core's locking and settling through the exports a user's program
// calls: a close racing a
// call that waits for the device lock, the lock order of open and close,
// two device numbers on one serial port, a killed holder of the device lock
// whose answer is still coming, the card's checksum mode across processes,
// another process's open beside this one's exchanges. Every wait has a deadline that fails the
// test rather than hanging the suite.
//
// The program also plays the other processes: started with
// CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/serial_api.h"
#include "eth_test_fixture.h"
#include "host/device_server.h"
#include "host/driver_host.h"
#include "host/host_config.h"
#include "link/eth_transport.h"
#include "platform/debug.h"
#include "platform/named_event.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "process_state.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;
using namespace std::chrono_literals;

constexpr char kChildRoleVariable[] = "CORVAN_TEST_CHILD_ROLE";

bool ExchangeI10(std::uint32_t device) {
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, "I10");
  return word == (kStatusAck | 8u) && std::strcmp(buffer, "3713707\r") == 0;
}

// Whether a fresh handle of "MutexZimo<device>" can be taken from another
// thread within `limit` (a stranded lock cannot).
bool LockIsFree(int device, std::chrono::milliseconds limit) {
  bool taken = false;
  std::thread other([&] {
    char name[32];
    std::snprintf(name, sizeof name, "MutexZimo%d", device);
    auto mutex = platform::NamedMutex::Create(name);
    if (!mutex.ok()) return;
    platform::Status s = mutex->Lock(limit);
    taken = s.ok() || s.code() == platform::Code::kAbandoned;
    if (taken) (void)mutex->Unlock();
  });
  other.join();
  return taken;
}

constexpr char kGoEventName[] = "LinkCoreTestGo";
constexpr char kChildAtEventName[] = "LinkCoreTestChildAt";
constexpr char kTestAtEventName[] = "LinkCoreTestTestAt";
constexpr char kChildDoneEventName[] = "LinkCoreTestChildDone";
constexpr int kDescendingRounds = 5;
constexpr int kOpenCloseRounds = 60;

// P101 and P102 answer with different values: a reply taken for another
// command's shows.
void SetUpVariables(std::uint32_t device) {
  ASSERT_EQ(ZimoSendCommandA(device, "P101=1111"), 1);
  ASSERT_EQ(ZimoSendCommandA(device, "P102=2222"), 1);
}

bool Exchange(std::uint32_t device, const char* command, const char* reply) {
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, command);
  return word == (kStatusAck | static_cast<std::uint32_t>(std::strlen(reply))) &&
         std::strcmp(buffer, reply) == 0;
}

// The other processes.
//   descending: opens devices 5 and 1 and says so, then each round takes
//             5, exchanges, meets the test, takes 1 and exchanges, lets go
//             of both and says so (the test takes 1, then 0); exit code 0.
//   exchange: opens device 0, checks 20 exchanges, closes; exit code 0
//             (exit code 11: an exchange failed).
//   killed:   opens device 0, sends P100 (the test then holds the card's
//             next reply back), waits for the test's go, sends P101 and is
//             killed by the test while the answer is on its way.
//   open:     opens device 0 by the real clock (the open's own waits keep
//             their length), checks one exchange, closes; exit code 0.
//   checksums-on, checksums-off: opens device 0, switches the card's
//             checksums, checks 20 exchanges, closes; exit code 0.
int RunChildRole(const std::string& role) {
  if (role == "open") {
    if (OpenZimoDevice(0) != 1) return 10;
    if (!ExchangeI10(0)) return 11;
    CloseZimoDevice(0);
    App().End();
    return 0;
  }
  LibraryClock clock;
  if (role == "checksums-on" || role == "checksums-off") {
    if (OpenZimoDevice(0) != 1) return 10;
    if (ZimoDoChecksums(0, role == "checksums-on" ? 1 : 0) != 1) return 11;
    for (int i = 0; i < 20; ++i) {
      if (!ExchangeI10(0)) return 12;
    }
    CloseZimoDevice(0);
    App().End();
    return 0;
  }
  if (role == "killed") {
    if (OpenZimoDevice(0) != 1) return 10;
    auto go = platform::NamedEvent::Create(kGoEventName, platform::EventReset::kManual, false);
    if (!go.ok()) return 11;
    char buffer[64];
    auto at = platform::NamedEvent::Create(kChildAtEventName, platform::EventReset::kAuto, false);
    if (!at.ok()) return 11;
    (void)ZimoGetResponseExA(0, buffer, sizeof buffer, "P100");
    // The test holds the card's answers only once this one is in.
    if (!at->Set().ok()) return 11;
    if (!go->Wait(60000ms).ok()) return 12;
    (void)ZimoGetResponseExA(0, buffer, sizeof buffer, "P101");
    // The test kills this process once the card has the line; it holds the
    // answer until then. Waited for here, so that a read that gave up first
    // still ends by the kill.
    std::this_thread::sleep_for(60s);
    return 13;  // not killed at all
  }
  if (role == "descending") {
    // Device 5 (on device 0's port) then device 1, in step with the test,
    // which takes device 1 then device 0.
    if (OpenZimoDevice(5) != 1 || OpenZimoDevice(1) != 1) return 10;
    auto child_at = platform::NamedEvent::Create(kChildAtEventName, platform::EventReset::kAuto,
                                                 false);
    auto test_at = platform::NamedEvent::Create(kTestAtEventName, platform::EventReset::kAuto,
                                                false);
    auto child_done = platform::NamedEvent::Create(kChildDoneEventName,
                                                   platform::EventReset::kAuto, false);
    if (!child_at.ok() || !test_at.ok() || !child_done.ok()) return 11;
    if (!child_at->Set().ok()) return 11;  // open
    for (int round = 0; round < kDescendingRounds; ++round) {
      if (LockZimo(5) != kWaitObject0) return 12;
      if (!Exchange(5, "P101", "1111\r")) return 13;
      if (!child_at->Set().ok() || !test_at->Wait(30000ms).ok()) return 14;
      if (LockZimo(1) != kWaitObject0) return 15;
      if (!Exchange(1, "P102", "2222\r")) return 16;
      if (ReleaseZimo(1) != 1 || ReleaseZimo(5) != 1) return 17;
      if (!child_done->Set().ok()) return 18;
    }
    CloseZimoDevice(1);
    CloseZimoDevice(5);
    App().End();
    return 0;
  }
  if (role == "exchange") {
    if (OpenZimoDevice(0) != 1) return 10;
    for (int i = 0; i < 20; ++i) {
      if (!ExchangeI10(0)) return 11;
    }
    CloseZimoDevice(0);
    App().End();
    return 0;
  }
  return 99;
}

platform::Result<platform::Process> StartChild(const std::string& role) {
  platform::SpawnOptions options;
  options.environment.push_back(std::string(kChildRoleVariable) + "=" + role);
  return platform::Spawn({TestProgramPath()}, options);
}

// A child's exit code, or -1 when it did not end within `limit` (it is
// killed then).
int WaitChild(platform::Process& child, std::chrono::milliseconds limit) {
  auto code = child.Wait(limit);
  if (code.ok()) return *code;
  (void)child.Signal(SIGKILL);
  (void)child.Wait(5s);
  return -1;
}

class LinkCoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int d = 0; d < kRealDevices; ++d) ShutdownZimoDevice(d, 1);
    App().End();
  }
  void StartServer() { server_ = std::make_unique<StandInServer>(); }
  SharedDeviceBlock& block(int device) { return server_->table()->Devices[device]; }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<StandInServer> server_;
};

// A close while another thread of the process waits in the device lock: the
// waiting thread releases the very lock it took, so the lock is free again
// for every other handle and process.
TEST_F(LinkCoreTest, CloseRacingAWaitingCallNeverStrandsTheLock) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(OpenZimoDevice(0), 1) << "round " << round;
    std::promise<void> finish;
    std::shared_future<void> may_end = finish.get_future().share();
    std::atomic<bool> call_done{false};
    std::atomic<bool> close_done{false};
    FinishesWithin("the close racing a call", [&] {
      ASSERT_EQ(LockZimo(0), kWaitObject0);
      auto call = [&] {
        char buffer[64];
        (void)ZimoGetResponseExA(0, buffer, sizeof buffer, "I10");
        call_done = true;
        may_end.wait();  // stays alive: a lock it kept would not be abandoned
      };
      auto close = [&] {
        CloseZimoDevice(0);
        close_done = true;
      };
      // Both wait for the lock; the one that waited first mostly gets it
      // first, so the rounds take turns.
      std::thread first(round % 2 == 0 ? std::function<void()>(close) : call);
      std::this_thread::sleep_for(50ms);
      std::thread second(round % 2 == 0 ? std::function<void()>(call) : close);
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(ReleaseZimo(0), 1);
      while (!call_done || !close_done) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(LockIsFree(0, 2000ms)) << "round " << round << ": the device lock was stranded";
      finish.set_value();
      first.join();
      second.join();
    });
    if (HasFailure()) return;
  }
  // Another process's exchanges succeed.
  auto child = StartChild("exchange");
  ASSERT_TRUE(child.ok()) << child.status().ToString();
  EXPECT_EQ(WaitChild(*child, 30s), 0) << "the other process failed or hung";
}

// A thread that holds one device's lock (LockZimo, open to callers) opens
// another device while a second thread closes the first: no process-wide
// lock is held while waiting for a device lock, so both end.
TEST_F(LinkCoreTest, OpenUnderOneDeviceLockAndCloseOfThatDeviceBothEnd) {
  RegisterSerialDevice(0, 1);
  RegisterSerialDevice(1, 2);
  SerialCard card1(1);
  SerialCard card2(2);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  FinishesWithin("open of device 1 under device 0's lock with a close of device 0", [&] {
    std::promise<void> holding;
    std::thread holder([&] {
      EXPECT_EQ(LockZimo(0), kWaitObject0);
      holding.set_value();
      std::this_thread::sleep_for(100ms);  // the close now waits for device 0
      EXPECT_EQ(OpenZimoDevice(1), 1);
      EXPECT_TRUE(ExchangeI10(1));
      EXPECT_EQ(ReleaseZimo(0), 1);
    });
    holding.get_future().wait();
    std::thread closer([&] { EXPECT_EQ(CloseZimoDevice(0), 1); });
    holder.join();
    closer.join();
  });
  EXPECT_FALSE(ExchangeI10(0));
  EXPECT_TRUE(ExchangeI10(1));
}

// Two device numbers on one COM port exchange one at a time: each of a few
// thousand replies belongs to its own command.
TEST_F(LinkCoreTest, TwoDeviceNumbersOnOneSerialPortNeverMixTheirReplies) {
  RegisterSerialDevice(0, 1);
  RegisterSerialDevice(5, 1);
  // Every command here is answered: a time-out a busy machine can outlast
  // would count a slow reply as a lost one.
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", 10000), 1);
  SerialCard card(1);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_EQ(OpenZimoDevice(5), 1);
  SetUpVariables(0);
  std::atomic<int> wrong{0};
  std::atomic<int> done{0};
  FinishesWithin("exchanges of two device numbers on one port", [&] {
    auto run = [&](std::uint32_t device, const char* command, const char* reply) {
      for (int i = 0; i < 1000; ++i) {
        if (!Exchange(device, command, reply)) ++wrong;
        ++done;
      }
    };
    std::thread zero(run, 0u, "P101", "1111\r");
    std::thread five(run, 5u, "P102", "2222\r");
    zero.join();
    five.join();
  });
  EXPECT_EQ(done.load(), 2000);
  EXPECT_EQ(wrong.load(), 0) << "replies that were another command's, or lost";
}

// Threads that each take two device locks in one order (descending device
// numbers), where devices 5 and 0 share a port and device 1 is on another:
// the port's own serialisation adds no lock of its own to either thread's
// order, so neither deadlocks nor dies. Each round both hold their first
// lock, with an exchange done under it, before either asks for its second.
TEST_F(LinkCoreTest, DescendingLocksAcrossASharedPortNeitherDeadlockNorAbort) {
  RegisterSerialDevice(0, 1);
  RegisterSerialDevice(5, 1);
  RegisterSerialDevice(1, 2);
  SerialCard card1(1);
  SerialCard card2(2);
  StartServer();
  for (int device : {0, 5, 1}) ASSERT_EQ(OpenZimoDevice(device), 1) << "device " << device;
  SetUpVariables(0);
  SetUpVariables(1);

  // Between threads of this process.
  FinishesWithin("descending nested locks of two threads", [&] {
    std::barrier both(2);
    std::thread first([&] {  // 5, then 1
      for (int round = 0; round < kDescendingRounds; ++round) {
        ASSERT_EQ(LockZimo(5), kWaitObject0);
        EXPECT_TRUE(Exchange(5, "P101", "1111\r")) << "round " << round;
        both.arrive_and_wait();
        ASSERT_EQ(LockZimo(1), kWaitObject0) << "round " << round;
        EXPECT_TRUE(Exchange(1, "P102", "2222\r")) << "round " << round;
        EXPECT_EQ(ReleaseZimo(1), 1);
        EXPECT_EQ(ReleaseZimo(5), 1);
        both.arrive_and_wait();  // the round is over for both
      }
    });
    std::thread second([&] {  // 1, then 0
      for (int round = 0; round < kDescendingRounds; ++round) {
        ASSERT_EQ(LockZimo(1), kWaitObject0);
        EXPECT_TRUE(Exchange(1, "P101", "1111\r")) << "round " << round;
        both.arrive_and_wait();
        ASSERT_EQ(LockZimo(0), kWaitObject0) << "round " << round;
        EXPECT_TRUE(Exchange(0, "P102", "2222\r")) << "round " << round;
        EXPECT_EQ(ReleaseZimo(0), 1);
        EXPECT_EQ(ReleaseZimo(1), 1);
        both.arrive_and_wait();  // the round is over for both
      }
    });
    first.join();
    second.join();
  });
  if (HasFailure()) return;

  // Between processes: the other takes 5 then 1, this one 1 then 0.
  auto child_at =
      platform::NamedEvent::Create(kChildAtEventName, platform::EventReset::kAuto, false);
  auto test_at = platform::NamedEvent::Create(kTestAtEventName, platform::EventReset::kAuto, false);
  auto child_done =
      platform::NamedEvent::Create(kChildDoneEventName, platform::EventReset::kAuto, false);
  ASSERT_TRUE(child_at.ok() && test_at.ok() && child_done.ok());
  auto child = StartChild("descending");
  ASSERT_TRUE(child.ok()) << child.status().ToString();
  FinishesWithin("descending nested locks of two processes", [&] {
    // The other process's opens, before this one holds a device it opens.
    ASSERT_TRUE(child_at->Wait(60000ms).ok()) << "the other process never opened its devices";
    for (int round = 0; round < kDescendingRounds; ++round) {
      ASSERT_EQ(LockZimo(1), kWaitObject0);
      EXPECT_TRUE(Exchange(1, "P101", "1111\r")) << "round " << round;
      ASSERT_TRUE(test_at->Set().ok());
      ASSERT_TRUE(child_at->Wait(30000ms).ok()) << "round " << round << ": the other process";
      ASSERT_EQ(LockZimo(0), kWaitObject0) << "round " << round;
      EXPECT_TRUE(Exchange(0, "P102", "2222\r")) << "round " << round;
      EXPECT_EQ(ReleaseZimo(0), 1);
      EXPECT_EQ(ReleaseZimo(1), 1);
      // The round is over for the other process too before this one takes
      // device 1 again.
      ASSERT_TRUE(child_done->Wait(30000ms).ok()) << "round " << round << ": the other process";
    }
  });
  EXPECT_EQ(WaitChild(*child, 30s), 0) << "the other process failed, died or hung";
}

// Whether thread `tid` of this process sleeps in a futex wait, as a thread
// waiting for a lock does, or in the pause of a lock's wait that tries the
// lock again and again (the wait of a process that has locks of another
// home open too, as a test program has from its earlier tests).
bool WaitsOnALock(pid_t tid) {
  const long number = zimo::testing::SystemCallOf(tid);
  return number == SYS_futex || number == SYS_clock_nanosleep;
}

// Runs `body` on a new thread and returns once that thread waits for a lock.
std::thread StartWaiting(std::function<void()> body) {
  auto tid = std::make_shared<std::atomic<pid_t>>(0);
  std::thread thread([tid, body = std::move(body)] {
    tid->store(::gettid());
    body();
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(tid->load() != 0 && WaitsOnALock(tid->load())) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(tid->load() != 0 && WaitsOnALock(tid->load())) << "the thread never waited";
  return thread;
}

enum class Link { kSerial, kUdp, kPci };

// Devices 0 and 1 on two cards of one kind: serial ports COM1 and COM2,
// Ethernet cards by UDP on two addresses, or PCI cards 0 and 1 of the
// driver host inside this test.
class LinkLockOrderTest : public LinkCoreTest, public ::testing::WithParamInterface<Link> {
 protected:
  void SetUp() override {
    for (std::uint32_t n : {0u, 1u}) {
      switch (GetParam()) {
        case Link::kSerial:
          RegisterSerialDevice(static_cast<int>(n), static_cast<int>(n) + 1);
          serial_.push_back(std::make_unique<SerialCard>(static_cast<int>(n) + 1));
          break;
        case Link::kUdp: {
          const std::string address = UniqueLoopbackAddress();
          ASSERT_EQ(RegisterDevice(n, kLocationEthernet, n, nullptr), 1);
          ASSERT_EQ(
              SetLocationRegDword(kLocationEthernet, n, "IPAddress", AddressNumber(address)), 1);
          ASSERT_EQ(SetLocationRegDword(kLocationEthernet, n, "TCPMode", 0), 1);
          eth_.push_back(std::make_unique<EthCard>(address));
          break;
        }
        case Link::kPci: {
          if (!devices_) {
            devices_ = std::make_unique<drivers::host::DeviceServer>(host_.kernel());
            devices_->Start();
          }
          ASSERT_EQ(RegisterDevice(n, kLocationPci, n, nullptr), 1);
          ASSERT_EQ(SetLocationRegDword(kLocationPci, n, "EnableInterrupts", 0), 1);
          drivers::host::CardConfig config;
          std::string error;
          ASSERT_TRUE(drivers::host::ParseCardConfig("pci older", &config, &error)) << error;
          int id = -1;
          ASSERT_EQ(host_.AddCard(config, &id), 0);
          pci_.push_back(id);
          ASSERT_TRUE(WaitForDriverDevice("ZimoPCI" + std::to_string(n)));
          break;
        }
      }
    }
    StartServer();
  }
  void TearDown() override {
    LinkCoreTest::TearDown();
    server_.reset();
    devices_.reset();
  }

  // Whether the card of device `n` was ever sent `line`.
  bool CardReceived(std::uint32_t n, const std::string& line) {
    cardsim::Card& card = GetParam() == Link::kSerial ? serial_[n]->card()
                          : GetParam() == Link::kUdp  ? eth_[n]->card()
                                                      : *host_.SimCard(pci_[n]);
    const std::vector<std::string> received = card.script().received();
    return std::find(received.begin(), received.end(), line) != received.end();
  }

  std::vector<std::unique_ptr<SerialCard>> serial_;
  std::vector<std::unique_ptr<EthCard>> eth_;
  drivers::host::DriverHost host_;
  std::unique_ptr<drivers::host::DeviceServer> devices_;
  std::vector<int> pci_;
};

// Two threads that take the locks of two devices in opposite orders: the
// call that would close the cycle fails (WAIT_FAILED, and the debug channel
// says with which thread) instead of stopping the process or hanging, and
// keeps what its thread held; an exchange on the device it was refused
// fails and sends the card nothing (on every link: a card the other
// thread holds is never spoken to beside it); the other thread gets its
// lock once the first lets go, and both devices answer afterwards.
TEST_P(LinkLockOrderTest, OppositeLockOrdersOfTwoThreadsFailOneCallAndTheOtherGoesOn) {
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_EQ(OpenZimoDevice(1), 1);
  SetUpVariables(0);
  SetUpVariables(1);
  FinishesWithin("locks taken in opposite orders", [&] {
    ASSERT_EQ(LockZimo(1), kWaitObject0);
    std::atomic<pid_t> other_tid{0};
    std::atomic<bool> other_holds{false};
    constexpr std::uint32_t kNotReturned = 0xA5A5A5A5u;
    std::atomic<std::uint32_t> second_lock{kNotReturned};
    std::thread other([&] {  // 0, then 1
      other_tid = ::gettid();
      ASSERT_EQ(LockZimo(0), kWaitObject0);
      EXPECT_TRUE(Exchange(0, "P101", "1111\r"));
      other_holds = true;
      second_lock = LockZimo(1);
      if (second_lock == kWaitObject0) {
        EXPECT_TRUE(Exchange(1, "P102", "2222\r"));
        EXPECT_EQ(ReleaseZimo(1), 1);
      }
      EXPECT_EQ(ReleaseZimo(0), 1);
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(other_holds && WaitsOnALock(other_tid)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(other_holds && WaitsOnALock(other_tid)) << "the other thread never waited";

    {
      platform::DebugCapture debug;
      EXPECT_EQ(LockZimo(0), 0xFFFFFFFFu);  // the failed wait's result
      EXPECT_TRUE(debug.Contains("would deadlock with thread " + std::to_string(other_tid)))
          << debug.Text();
    }
    // Device 1 is still this thread's: its exchanges go on; device 0 is not,
    // and an exchange on it fails rather than run beside its holder.
    EXPECT_TRUE(Exchange(1, "P101", "1111\r"));
    EXPECT_EQ(ZimoSendCommandA(0, "P101=4242"), 0);
    EXPECT_NE(ZimoGetError(0), 0);
    // The failure names its cause, on the reply paths too.
    char why[80] = {};
    EXPECT_EQ(ZimoGetErrorStrA(0, why, sizeof why), 1022);
    EXPECT_STREQ(why, "The device's lock was refused: waiting would deadlock, or the lock failed.");
    char reply[64] = {};
    EXPECT_EQ(ZimoGetResponseExA(0, reply, sizeof reply, "P101=4343") & kStatusMask,
              kStatusFailure);
    EXPECT_EQ(ZimoGetError(0), 1022);
    EXPECT_FALSE(CardReceived(0, "P101=4343")) << "the refused call spoke to the card";
    EXPECT_FALSE(CardReceived(0, "P101=4242")) << "the refused call spoke to the card";
    EXPECT_EQ(ReleaseZimo(0), 0);
    EXPECT_EQ(second_lock.load(), kNotReturned) << "the other thread stopped waiting";
    EXPECT_EQ(ReleaseZimo(1), 1);
    other.join();
    EXPECT_EQ(second_lock.load(), kWaitObject0);
  });
  EXPECT_TRUE(Exchange(0, "P101", "1111\r")) << "the refused assignment reached the card";
  EXPECT_TRUE(Exchange(0, "P102", "2222\r"));
  EXPECT_TRUE(Exchange(1, "P102", "2222\r"));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkLockOrderTest,
                         ::testing::Values(Link::kSerial, Link::kUdp, Link::kPci),
                         [](const ::testing::TestParamInfo<Link>& info) {
                           switch (info.param) {
                             case Link::kSerial: return "Serial";
                             case Link::kUdp: return "Udp";
                             case Link::kPci: return "Pci";
                           }
                           return "Unknown";
                         });

// A close that waits for the device lock ahead of serial character sends
// and flushes: each of them, once it has the lock, finds the port closed
// (error 1011) rather than writing through the port the close freed.
TEST_F(LinkCoreTest, SerialSendsAndFlushesQueuedBehindACloseFindThePortClosed) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(OpenZimoDevice(0), 1) << "round " << round;
    FinishesWithin("serial calls queued behind a close", [&] {
      ASSERT_EQ(LockZimo(0), kWaitObject0);
      std::atomic<std::uint32_t> sent{0};
      std::vector<std::thread> threads;
      threads.push_back(StartWaiting([] { EXPECT_EQ(CloseZimoDevice(0), 1); }));
      for (int i = 0; i < 3; ++i) {
        threads.push_back(StartWaiting([&] { sent += ZimoSERSendCharA(0, '\x18'); }));
        threads.push_back(StartWaiting([] { ZimoSERFlush(0); }));
      }
      EXPECT_EQ(ReleaseZimo(0), 1);
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(sent.load(), 0u) << "round " << round;
      EXPECT_EQ(block(0).SerialLastError, 1011u) << "round " << round;
    });
    if (HasFailure()) return;
  }
}

// Opens and closes racing serial character sends, flushes and read-ready
// tests of several threads, round after round (a few thousand calls): no
// call touches a port that a close has freed or uses it without the device
// lock (the sanitizers watch). An open may fail here, its handshake meeting
// the echoes of the callers' Ctrl-X; each round closes all the same.
TEST_F(LinkCoreTest, SerialCallsRacingOpenAndCloseNeverTouchAFreedPort) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  FinishesWithin("serial calls racing open and close", [&] {
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
      callers.emplace_back([&, i] {
        while (!stop) {
          switch (i % 3) {
            case 0: (void)ZimoSERSendCharA(0, '\x18'); break;
            case 1: ZimoSERFlush(0); break;
            default: (void)ZimoSERReadReady(0); break;
          }
          ++calls;
        }
      });
    }
    for (int round = 0; round < kOpenCloseRounds; ++round) {
      (void)OpenZimoDevice(0);
      const long before = calls.load();
      while (calls.load() < before + 50) std::this_thread::yield();
      EXPECT_EQ(CloseZimoDevice(0), 1) << "round " << round;
    }
    stop = true;
    for (std::thread& t : callers) t.join();
  });
}

// A client killed while its command's answer is on the line leaves the
// device lock abandoned: the next holder settles the line before its own
// command and gets its own answer, never the killed client's.
TEST_F(LinkCoreTest, SerialAnswerOfAKilledClientIsNeverTheNextHoldersReply) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  SetUpVariables(0);
  auto go = platform::NamedEvent::Create(kGoEventName, platform::EventReset::kManual, false);
  ASSERT_TRUE(go.ok());
  auto at = platform::NamedEvent::Create(kChildAtEventName, platform::EventReset::kAuto, false);
  ASSERT_TRUE(at.ok());
  for (int round = 0; round < 2; ++round) {
    (void)go->Reset();
    auto child = StartChild("killed");
    ASSERT_TRUE(child.ok()) << child.status().ToString();
    // Held only once the other process has P100's answer: a hold that
    // caught that answer would keep it from ever sending P101.
    ASSERT_TRUE(at->Wait(60000ms).ok()) << "round " << round << ": P100 never answered";
    ASSERT_TRUE(card.Received("P100")) << "round " << round;
    // The answer to P101 is held until the other process is gone.
    card.card().script().HoldReplies(true);
    ASSERT_TRUE(go->Set().ok());
    const bool sent = card.Received("P101");
    (void)child->Signal(SIGKILL);
    EXPECT_EQ(WaitChild(*child, 60s), 128 + SIGKILL);
    card.card().script().HoldReplies(false);
    ASSERT_TRUE(sent) << "round " << round;
    FinishesWithin("the exchange after a killed client", [&] {
      EXPECT_TRUE(Exchange(0, "P102", "2222\r")) << "round " << round;
      EXPECT_TRUE(Exchange(0, "P101", "1111\r")) << "round " << round;
    });
  }
}

// A Ctrl-X sent on its own and a flush right after it, before the card's
// echo has come back: the echo, when it comes, is never read as the start of
// the next reply.
TEST_F(LinkCoreTest, EchoOfAClearThatCameAfterTheFlushIsNotTheNextReply) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  SetUpVariables(0);
  for (int round = 0; round < 3; ++round) {
    // The echo comes late, well inside the character time-out.
    card.card().script().SetReplyDelay(150ms, 1);
    ASSERT_EQ(ZimoSendCharA(0, '\x18'), 1u);
    (void)ZimoFlush(0);
    FinishesWithin("the exchange after a clear", [&] {
      EXPECT_TRUE(Exchange(0, "P101", "1111\r")) << "round " << round;
      EXPECT_TRUE(Exchange(0, "P102", "2222\r")) << "round " << round;
    });
    if (HasFailure()) return;
  }
}

// The card's echo of a clearing Ctrl-X comes later than the clearing waits
// for it: past the flush time-out after a flush, past the character
// time-out after the clearing of an unsettled link (a card, or a machine,
// that slow). The echo, whenever it comes, is never read as part of the
// next reply, and nothing is learnt about the card from it: the next
// clearing waits for its echo again.
TEST_F(LinkCoreTest, LateEchoOfAClearingIsNeverPartOfTheNextReply) {
  // Long enough that a card thread slowed by a loaded machine still answers
  // within it.
  constexpr std::uint32_t kCharTimeoutMs = 1500;
  RegisterSerialDevice(0, 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kCharTimeoutMs), 1);
  SerialCard card(1);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  SetUpVariables(0);
  cardsim::Script& script = card.card().script();
  const auto input_waits = [] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ZimoReadReady(0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return ZimoReadReady(0) != 0;
  };
  const struct {
    const char* name;
    std::chrono::milliseconds echo_delay;
    std::function<void()> before;
  } kCases[] = {
      {"a caller's Ctrl-X and a flush", 150ms,
       [] {
         ASSERT_EQ(ZimoSendCharA(0, '\x18'), 1u);
         (void)ZimoFlush(0);
       }},
      {"the flush of an answer left unread", 150ms,
       [&] {
         ASSERT_EQ(ZimoSendLineA(0, "P103"), 5u);
         ASSERT_TRUE(input_waits());
       }},
      {"the clearing after an exchange the card did not answer",
       std::chrono::milliseconds(kCharTimeoutMs + 300),
       [&] {
         script.SilenceAt("P103", 1);
         EXPECT_FALSE(Exchange(0, "P103", ""));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    script.SetCtrlXEchoDelay(c.echo_delay);
    FinishesWithin(c.name, [&] {
      c.before();
      EXPECT_TRUE(Exchange(0, "P101", "1111\r"));
      EXPECT_TRUE(Exchange(0, "P102", "2222\r"));
    });
    script.SetCtrlXEchoDelay(0ms);
    FinishesWithin("an exchange after the case", [&] {
      EXPECT_TRUE(Exchange(0, "P101", "1111\r"));
    });
    if (HasFailure()) return;
  }
}

// A card that answers every line later than the open's pause after its
// settings line: the late answer to that line is never taken for the
// card's status, so the open succeeds.
TEST_F(LinkCoreTest, OpenOfACardSlowerThanTheOpensPauseSucceeds) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  // Longer than the pause as this test's clock runs it (50 ms), well inside
  // the character time-out.
  card.card().script().SetReplyDelay(150ms);
  FinishesWithin("the open of a slow card", [&] {
    EXPECT_EQ(OpenZimoDevice(0), 1);
    EXPECT_TRUE(ExchangeI10(0));
  });
}

// A timing setting far outside its range (the open's settling would wait it out
// under the device lock) fails that device's open in bounded time; another
// card opens and answers.
TEST_F(LinkCoreTest, OutOfRangeTimingSettingFailsOnlyThatDevicesOpen) {
  RegisterSerialDevice(0, 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", 0xFFFFFFFFu), 1);
  RegisterSerialDevice(1, 2);
  SerialCard card1(1);
  SerialCard card2(2);
  StartServer();
  FinishesWithin("opens with an out-of-range setting", [&] {
    EXPECT_EQ(OpenZimoDevice(0), 0);
    EXPECT_EQ(OpenZimoDevice(1), 1);
    EXPECT_TRUE(ExchangeI10(1));
  });
  // In range again: the device opens.
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kTestCharTimeoutMs), 1);
  FinishesWithin("the open with the setting in range", [&] {
    EXPECT_EQ(OpenZimoDevice(0), 1);
    EXPECT_TRUE(ExchangeI10(0));
  });
  CloseZimoDevice(0);

  // The serial ranges' ends: a character time-out of 100 to 10000 ms and a
  // flush time-out of 10 to 1000 ms open (0 never could); just outside
  // them the open fails with error 13 before anything is sent.
  struct Case {
    const char* key;
    std::uint32_t value;
    bool opens;
  };
  const Case cases[] = {
      {"SerCharTimeout", 0, false},     {"SerCharTimeout", 99, false},
      {"SerCharTimeout", 10001, false}, {"SerCharTimeout", 10000, true},
      {"SerFlushTimeout", 9, false},    {"SerFlushTimeout", 1001, false},
      {"SerFlushTimeout", 1000, true},  {"SerFlushTimeout", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kTestCharTimeoutMs), 1);
    ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerFlushTimeout", 30), 1);
    ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, c.key, c.value), 1);
    const std::size_t lines = card1.received().size();
    FinishesWithin("an open at a range's end", [&] {
      EXPECT_EQ(OpenZimoDevice(0), c.opens ? 1 : 0);
      if (c.opens) {
        EXPECT_TRUE(ExchangeI10(0));
      } else {
        EXPECT_EQ(App().last_open_error(), 13u);
        EXPECT_EQ(card1.received().size(), lines) << "the refused open reached the card";
      }
    });
    CloseZimoDevice(0);
    if (HasFailure()) return;
  }
}

// The checksum mode is the card's: another process's open leaves it as it
// is, and a switch by one process holds for every process, so that each
// frames its exchanges as the card answers (no error 80 or bad-checksum box
// after another process opened, no sum byte left in a plain reply).
TEST_F(LinkCoreTest, ChecksumModeHoldsForEveryProcessThatUsesTheCard) {
  struct Case {
    const char* name;
    bool checksums_here;     // this process switches the card on first
    const char* other_role;  // what the other process does meanwhile
    bool card_checksummed;   // the card's mode afterwards
  };
  const Case cases[] = {
      {"another process opens a checksummed card", true, "exchange", true},
      {"another process switches checksums on", false, "checksums-on", true},
      {"another process switches checksums off", true, "checksums-off", false},
  };
  RegisterSerialDevice(0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialCard card(1);
    StartServer();
    ASSERT_EQ(OpenZimoDevice(0), 1);
    if (c.checksums_here) {
      ASSERT_EQ(ZimoDoChecksums(0, 1), 1);
    }
    ASSERT_EQ(card.card().ChecksumMode(), c.checksums_here);
    EXPECT_TRUE(ExchangeI10(0)) << "before the other process";

    auto child = StartChild(c.other_role);
    ASSERT_TRUE(child.ok()) << child.status().ToString();
    EXPECT_EQ(WaitChild(*child, 60s), 0) << "the other process's exchanges failed or hung";
    EXPECT_EQ(card.card().ChecksumMode(), c.card_checksummed);

    FinishesWithin("exchanges after the other process", [&] {
      for (int i = 0; i < 5; ++i) {
        char buffer[64];
        const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, "I10");
        EXPECT_EQ(word, kStatusAck | 8u) << "exchange " << i;
        EXPECT_STREQ(buffer, "3713707\r") << "exchange " << i;
        EXPECT_EQ(ZimoGetError(0), 0) << "exchange " << i;
      }
    });
    for (int d = 0; d < kRealDevices; ++d) ShutdownZimoDevice(d, 1);
    App().End();
    server_.reset();
    if (HasFailure()) return;
  }
}

// Another process killed in its open's handshake, while it has the card out
// of checksum mode for its plain exchanges, leaves the card and the shared
// record telling the same mode: this process's exchanges go on framed as
// the card answers (no error 80 on every exchange until someone opens).
TEST_F(LinkCoreTest, AnOpenKilledInItsHandshakeLeavesTheCardsModeAsTheRecordSays) {
  RegisterSerialDevice(0, 1);
  SerialCard card(1);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_EQ(ZimoDoChecksums(0, 1), 1);
  ASSERT_TRUE(ExchangeI10(0));
  const auto count = [&](const std::string& entry) {
    const std::vector<std::string> lines = card.received();
    return std::count(lines.begin(), lines.end(), entry);
  };
  const auto seen = count("@0");

  auto child = StartChild("open");
  ASSERT_TRUE(child.ok()) << child.status().ToString();
  // "@0" follows the handshake's switch out of checksum mode; the open then
  // pauses a second before it would switch the card back.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (count("@0") == seen && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  (void)child->Signal(SIGKILL);
  (void)WaitChild(*child, 10s);
  ASSERT_GT(count("@0"), seen) << "the other process's handshake never got that far";

  FinishesWithin("exchanges after the killed open", [&] {
    for (int i = 0; i < 5; ++i) {
      char buffer[64];
      const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, "I10");
      EXPECT_EQ(word, kStatusAck | 8u) << "exchange " << i;
      EXPECT_STREQ(buffer, "3713707\r") << "exchange " << i;
      EXPECT_EQ(ZimoGetError(0), 0) << "exchange " << i;
    }
  });
}

// Another process's open of a serial card holds the device lock only for
// the open's own exchanges and its one-second pause, not for seconds of
// counting waits: this process's exchanges go on. The character time-out is
// long (the open used to count 1 ms waits over it twice under the lock, 20 s
// here); the other process runs by the real clock.
TEST_F(LinkCoreTest, AnotherProcessOpeningTheCardDoesNotStallItsExchangesForSeconds) {
  RegisterSerialDevice(0, 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", 10000), 1);
  SerialCard card(1);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_TRUE(ExchangeI10(0));

  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::chrono::steady_clock::time_point> done_at;
  std::thread exchanges([&] {
    while (!stop) {
      if (!ExchangeI10(0)) ++failed;
      done_at.push_back(std::chrono::steady_clock::now());
    }
  });
  auto child = StartChild("open");
  ASSERT_TRUE(child.ok()) << child.status().ToString();
  const int code = WaitChild(*child, 90s);
  stop = true;
  exchanges.join();
  EXPECT_EQ(code, 0) << "the other process's open failed or hung";
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(card.Received("?"));  // the other open's handshake reached the card
  std::chrono::steady_clock::duration longest{0};
  for (std::size_t i = 1; i < done_at.size(); ++i) {
    longest = std::max(longest, done_at[i] - done_at[i - 1]);
  }
  // The open's pause is one second; 8 s leaves room for a loaded machine
  // and still fails a lock held through the counting (20 s and more).
  EXPECT_LT(longest, std::chrono::steady_clock::duration(8s))
      << "this process's exchanges stalled for "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

class EthLinkCoreTest : public LinkCoreTest, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    SetEthTimeoutCapForTesting(0);
    LinkCoreTest::TearDown();
  }
  // Registers device 0 as the card on a loopback address of the test's own,
  // by UDP or TCP (the test's parameter).
  std::string RegisterEthernet() {
    const std::string address = UniqueLoopbackAddress();
    EXPECT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
    EXPECT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address)), 1);
    EXPECT_EQ(SetLocationRegDword(kLocationEthernet, 0, "TCPMode", GetParam() ? 1 : 0), 1);
    return address;
  }
};

// An answer the card sends after the time-out is never taken for the next
// command's: the next exchange settles the link first.
TEST_P(EthLinkCoreTest, LateAnswerAfterATimeOutIsNeverTheNextCommandsReply) {
  const std::string address = RegisterEthernet();
  EthCard card(address);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  SetUpVariables(0);
  FinishesWithin("exchanges after a late answer", [&] {
    for (int round = 0; round < 2; ++round) {
      // The card keeps its answer until the host has given up on it (a
      // short wait, since no answer is to come in time), then sends it.
      SetEthTimeoutCapForTesting(100);
      card.card().script().HoldReplies(true);
      char buffer[64];
      EXPECT_NE(ZimoGetResponseExA(0, buffer, sizeof buffer, "P101") & kStatusMask, kStatusAck)
          << "round " << round << ": the answer was not late";
      card.card().script().HoldReplies(false);
      SetEthTimeoutCapForTesting(0);
      EXPECT_TRUE(Exchange(0, "P102", "2222\r")) << "round " << round;
      EXPECT_TRUE(Exchange(0, "P101", "1111\r")) << "round " << round;
    }
  });
}

// A client killed while its answer is outstanding: the next holder's
// command gets its own answer.
TEST_P(EthLinkCoreTest, AnswerOfAKilledClientIsNeverTheNextHoldersReply) {
  const std::string address = RegisterEthernet();
  EthCard card(address);
  StartServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  SetUpVariables(0);
  auto go = platform::NamedEvent::Create(kGoEventName, platform::EventReset::kManual, false);
  ASSERT_TRUE(go.ok());
  auto at = platform::NamedEvent::Create(kChildAtEventName, platform::EventReset::kAuto, false);
  ASSERT_TRUE(at.ok());
  auto child = StartChild("killed");
  ASSERT_TRUE(child.ok()) << child.status().ToString();
  // Held only once the other process has P100's answer: a hold that caught
  // that answer would keep it waiting out its time-out instead of sending P101.
  ASSERT_TRUE(at->Wait(60000ms).ok()) << "P100 never answered";
  ASSERT_TRUE(card.Received("P100"));
  // The answer to P101 is held until the other process is gone.
  card.card().script().HoldReplies(true);
  ASSERT_TRUE(go->Set().ok());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!card.Received("P101") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const bool sent = card.Received("P101");
  (void)child->Signal(SIGKILL);
  EXPECT_EQ(WaitChild(*child, 60s), 128 + SIGKILL);
  card.card().script().HoldReplies(false);
  ASSERT_TRUE(sent);
  FinishesWithin("the exchange after a killed client", [&] {
    EXPECT_TRUE(Exchange(0, "P102", "2222\r"));
    EXPECT_TRUE(Exchange(0, "P101", "1111\r"));
  });
}

// A test that ends the program at a hang (FinishesWithin) first stops the
// processes its fixtures started (a driver host, a helper), which neither
// TearDown nor a destructor would do then.
TEST(TestHarnessDeathTest, AHangStopsTheProcessesTheFixturesStarted) {
  zimo::testing::TempHome home;
  const std::string pid_file = (platform::ZimoHome() / "started.pid").string();
  EXPECT_EXIT(
      {
        auto started = platform::Spawn({"/bin/sleep", "600"});
        if (!started.ok()) std::_Exit(20);
        ScopedChildProcess named(started->pid());
        std::FILE* f = std::fopen(pid_file.c_str(), "w");
        if (f == nullptr) std::_Exit(21);
        std::fprintf(f, "%d\n", static_cast<int>(started->pid()));
        std::fclose(f);
        FinishesWithin(10ms, "a body that never ends", [] {
          for (;;) std::this_thread::sleep_for(1s);
        });
      },
      ::testing::ExitedWithCode(3), "did not end within");
  int pid = 0;
  std::FILE* f = std::fopen(pid_file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%d", &pid), 1);
  std::fclose(f);
  ASSERT_GT(pid, 0);
  // Gone (or a zombie its new parent has yet to collect) soon after.
  const auto ended = [pid] {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::FILE* stat = std::fopen(path, "r");
    if (stat == nullptr) return true;
    char state = '?';
    const int read = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return read == 1 && state == 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended()) << "the started process " << pid << " outlived the program";
  if (!ended()) ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, EthLinkCoreTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tcp" : "Udp";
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
