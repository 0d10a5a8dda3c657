// Device open and close against a simulated card on a pseudo-terminal:
// the open handshake and the first opener's identification, a failed
// open's cause (a silent card, a port that does not open), open counts,
// an open waiting on a failing one, location handles shared by two device
// numbers, refused registrations, a second process sharing the port, a late
// opener taking over a port whose owner has gone, an Ethernet card opened
// through its socket, ZimoServer started by the first open, and the DPR
// set-up arithmetic.
//
// The program also plays the second process of the sharing tests: started
// with CORVAN_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include "corvan/device_api.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/activation.h"
#include "automation/local_server.h"
#include "corvan/command_api.h"
#include "corvan/dpr_channel_api.h"
#include "corvan/serial_api.h"
#include "eth_test_fixture.h"
#include "link/device_open.h"
#include "link/server_activation.h"
#include "platform/debug.h"
#include "platform/file_mapping.h"
#include "platform/message.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "serial_card_fixture.h"

namespace zimo::corvan {
namespace {

using namespace zimo::corvan::testing;

constexpr char kChildRoleVariable[] = "CORVAN_TEST_CHILD_ROLE";

bool ExchangeI10(std::uint32_t device) {
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(device, buffer, sizeof buffer, "I10");
  return word == (kStatusAck | 8u) && std::strcmp(buffer, "3713707\r") == 0;
}

// The second process of the sharing tests.
//   share:  opens device 0 while the test holds it, checks that the port is
//           used by two processes, talks to the card, closes, exit code 0.
//   vanish: opens device 0 and ends without closing anything.
int RunChildRole(const std::string& role) {
  LibraryClock clock;
  if (OpenZimoDevice(0) != 1) return 10;
  if (role == "vanish") std::_Exit(0);
  if (role != "share") return 11;
  if (App().Block(0)->TransportUserCount != 2) return 12;
  for (int i = 0; i < 30; ++i) {
    if (!ExchangeI10(0)) return 13;
  }
  if (CloseZimoDevice(0) != 1) return 14;
  App().End();
  return 0;
}

platform::Result<platform::Process> StartChild(const char* role) {
  platform::SpawnOptions options;
  options.environment.push_back(std::string(kChildRoleVariable) + "=" + role);
  return platform::Spawn({TestProgramPath()}, options);
}

class DeviceOpenTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int d = 0; d < kRealDevices; ++d) ShutdownZimoDevice(d, 1);
    App().End();
  }
  void StartCardAndServer() {
    card_ = std::make_unique<SerialCard>(1);
    server_ = std::make_unique<StandInServer>();
  }
  SharedDeviceBlock& block(int device) { return server_->table()->Devices[device]; }

  zimo::testing::TempHome home_;
  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
};

TEST_F(DeviceOpenTest, FirstOpenHandshakesIdentifiesAndCountsTheTransport) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);

  const SharedDeviceBlock& b = block(0);
  EXPECT_EQ(b.Location, kLocationSerial);
  EXPECT_EQ(b.Enumeration, 1u);
  EXPECT_EQ(b.FirstOpenDone, 1u);
  EXPECT_EQ(b.TransportUserCount, 1u);
  EXPECT_EQ(b.SerialOwnerProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(b.CardType, 2);  // the older card's "ZIMO2"
  EXPECT_STREQ(b.FirmwareVersion, "1.16F");
  EXPECT_EQ(App().table()->UserCount, 1u);

  // The handshake, in order: wake-up, the handshake variables with XON/XOFF,
  // checksums off, serial address (this card selects itself silently, so no
  // Ctrl-T follows), the known communication state, status.
  const std::vector<std::string> wanted = {"^Z", "I3=2?", "I4=0", "@0", "I3=2I6=1I63=1I64=1", "?"};
  std::vector<std::string> got = card_->received();
  std::size_t at = 0;
  for (const std::string& entry : got) {
    if (at < wanted.size() && entry == wanted[at]) ++at;
  }
  EXPECT_EQ(at, wanted.size()) << "the card missed " << wanted[std::min(at, wanted.size() - 1)];
  char record[100];
  ASSERT_EQ(App().rings().ChangeGet(0, record, 99), 1);
  EXPECT_STREQ(record, "I3=2");
  ASSERT_EQ(App().rings().ChangeGet(0, record, 99), 1);
  EXPECT_STREQ(record, kCriticalIVars);
  EXPECT_TRUE(ExchangeI10(0));
}

TEST_F(DeviceOpenTest, EveryOpenNeedsItsClose) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_EQ(OpenZimoDevice(0), 1);
  EXPECT_EQ(App().User(0)->OpenCount, 2u);
  EXPECT_EQ(CloseZimoDevice(0), 1);
  EXPECT_TRUE(ExchangeI10(0));
  EXPECT_EQ(CloseZimoDevice(0), 1);
  EXPECT_FALSE(ExchangeI10(0));
  EXPECT_EQ(block(0).TransportUserCount, 0u);
  EXPECT_EQ(block(0).SerialOwnerProcessId, kNoOwner);
  EXPECT_EQ(block(0).SerialOwnerHandle, kNoOwner);
  // The device's lock went with it.
  EXPECT_FALSE(App().User(0)->CommandMutex.valid());

  // One close with force drops every reference; closing again is harmless.
  ASSERT_EQ(OpenZimoDevice(0), 1);
  ASSERT_EQ(OpenZimoDevice(0), 1);
  EXPECT_EQ(ShutdownZimoDevice(0, 1), 1);
  EXPECT_FALSE(ExchangeI10(0));
  EXPECT_EQ(CloseZimoDevice(0), 1);
  EXPECT_EQ(ShutdownZimoDevice(8, 1), 1);
  EXPECT_EQ(ShutdownZimoDevice(9, 1), 0);
  EXPECT_EQ(CloseZimoDevice(9), 0);

  // The library's end in the process gives up its place in the table.
  EXPECT_EQ(server_->table()->UserCount, 1u);
  App().End();
  EXPECT_EQ(server_->table()->UserCount, 0u);
}

// A thread holds the DPR data lock (as the server's mirror does while it
// copies) while another closes the device's last open. The holder's release
// after the close gives the lock back: another thread takes it after the
// device opened again, while the holder still lives. Before, the close
// dropped the lock's handle, the release found none, and the lock stayed
// taken for as long as the holder lived.
TEST_F(DeviceOpenTest, ADprLockHeldAcrossTheLastCloseIsGivenBack) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  std::promise<void> taken, closed, done;
  std::future<int32_t> given_back;
  std::promise<int32_t> release;
  given_back = release.get_future();
  // (A take answers 0 also where there is no lock; the releases' 1 shows
  // that a lock was held.)
  std::thread holder([&] {
    LockZimoDPR(0);
    taken.set_value();
    closed.get_future().wait();
    release.set_value(ReleaseZimoDPR(0));
    done.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_EQ(CloseZimoDevice(0), 1);
  closed.set_value();
  EXPECT_EQ(given_back.get(), 1);
  const bool reopened = OpenZimoDevice(0) == 1;
  EXPECT_TRUE(reopened);
  if (reopened) {
    FinishesWithin("taking the DPR data lock its holder gave back", [] {
      EXPECT_EQ(LockZimoDPR(0), kWaitObject0);
      EXPECT_EQ(ReleaseZimoDPR(0), 1);
    });
  }
  done.set_value();
  holder.join();
  if (reopened) {
    EXPECT_EQ(CloseZimoDevice(0), 1);
  }
}

// Two device numbers on one serial port share this process's transport; it
// stays open while either of them is open, and closing a device that is not
// open touches nothing.
TEST_F(DeviceOpenTest, DevicesOnOnePortShareItsHandleUntilTheLastCloses) {
  RegisterSerialDevice(0, 1);
  RegisterSerialDevice(1, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  EXPECT_EQ(CloseZimoDevice(1), 1);  // never opened
  EXPECT_TRUE(ExchangeI10(0));
  ASSERT_EQ(OpenZimoDevice(1), 1);
  EXPECT_EQ(App().User(0)->Transport, App().User(1)->Transport);
  EXPECT_EQ(CloseZimoDevice(1), 1);
  EXPECT_TRUE(ExchangeI10(0));
  EXPECT_EQ(block(0).TransportUserCount, 1u);
  EXPECT_EQ(CloseZimoDevice(0), 1);
  EXPECT_EQ(block(0).TransportUserCount, 0u);
}

TEST_F(DeviceOpenTest, RefusedRegistrationsCreateNoLock) {
  struct Case {
    const char* what;
    int device;
    std::uint32_t location;
    std::uint32_t enumeration;
    bool register_it;
  };
  const Case cases[] = {
      {"Location 0", 2, 0, 1, true},
      {"Location 6", 3, 6, 1, true},
      {"Enumeration 8", 4, kLocationSerial, 8, true},
      {"not registered", 5, 0, 0, false},
  };
  RegisterSerialDevice(0, 1);
  for (const Case& c : cases) {
    if (!c.register_it) continue;
    auto key = platform::RegistryKey::Create(
        platform::kHkeyLocalMachine,
        std::string(kDriverRootKeyPath) + "\\Device" + std::to_string(c.device));
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->SetDword(kLocationValue, c.location).ok());
    ASSERT_TRUE(key->SetDword(kEnumerationValue, c.enumeration).ok());
  }
  StartCardAndServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OpenZimoDevice(static_cast<std::uint32_t>(c.device)), 0);
    EXPECT_EQ(App().User(c.device)->Transport, nullptr);
    auto lock = platform::NamedMutex::Open("MutexZimo" + std::to_string(c.device));
    EXPECT_EQ(lock.status().code(), platform::Code::kNotFound);
  }
  EXPECT_EQ(OpenZimoDevice(8), 0);
  EXPECT_EQ(OpenZimoDevice(0xFFFFFFFF), 0);
  EXPECT_TRUE(card_->received().empty());
}

TEST_F(DeviceOpenTest, NoConfiguredDeviceOpensNothing) {
  StartCardAndServer();
  EXPECT_EQ(OpenZimoDevice(0), 0);
}

TEST_F(DeviceOpenTest, SilentCardFailsTheOpenAndLeavesItClosed) {
  RegisterSerialDevice(0, 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kMutedCharTimeoutMs), 1);
  StartCardAndServer();
  card_->card().script().SetMuted(true);
  EXPECT_EQ(OpenZimoDevice(0), 0);
  EXPECT_EQ(App().User(0)->Transport, nullptr);
  EXPECT_FALSE(App().User(0)->CommandMutex.valid());
  EXPECT_EQ(block(0).TransportUserCount, 0u);
  EXPECT_EQ(block(0).FirstOpenDone, 0u);
  card_->card().script().SetMuted(false);
  // The open reads the time-out from the registry: the answered card's.
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kTestCharTimeoutMs), 1);
  EXPECT_EQ(OpenZimoDevice(0), 1);
}

// A failed open tells the caller why, through the device's error: the
// link's time-out, or, when the card answered but not with a card's status,
// that no card was found.
TEST_F(DeviceOpenTest, AFailedOpenSaysWhy) {
  RegisterSerialDevice(0, 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kMutedCharTimeoutMs), 1);
  StartCardAndServer();
  struct Case {
    const char* what;
    bool muted;
    int status_length;
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"silent card", true, 0, 1008, "Timeout during serial ascii read"},
      {"a status of 5 characters", false, 5, 1003, "The ZIMO could not be detected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card_->card().script().SetMuted(c.muted);
    card_->card().script().SetStatusLength(c.status_length);
    EXPECT_EQ(OpenZimoDevice(0), 0);
    char text[256] = {};
    EXPECT_EQ(ZimoGetErrorStrA(0, text, sizeof text), c.code);
    EXPECT_STREQ(text, c.text);
  }
}

// Runs `open` on a thread of its own that has given up the superuser's
// right to open files their mode refuses (a thread's capabilities are its
// own), so that a device file's mode holds for it as for any account.
std::int32_t OpenWithoutOverridingFileModes(std::int32_t (*open)()) {
  auto opened = std::async(std::launch::async, [open] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, caps) == 0) {
      caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      (void)::syscall(SYS_capset, &header, caps);
    }
    return open();
  });
  return opened.get();
}

// The card's port does not open: another process holds it alone (the older
// backend opens its port so, and a program killed with it holds it until it
// has ended), this account may not open the port's device file, there is no
// such file, or it is no terminal. The open fails and says why through the
// device's error; with the port free again the card opens. Before, the
// port's cause was kept only as the open's system error, and ZimoGetError
// answered 0 and no text (the fault sweep's next client after a killed
// Vocto run: "open failed: ").
TEST_F(DeviceOpenTest, APortThatDoesNotOpenFailsTheOpenAndSaysWhy) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  const auto registered = platform::ResolveComPort(1);
  ASSERT_TRUE(registered.ok()) << registered.status().ToString();
  const std::filesystem::path tty = *registered;
  const std::filesystem::perms tty_mode = std::filesystem::status(tty).permissions();
  const std::filesystem::path plain_file = home_.path() / "not-a-terminal";
  std::ofstream(plain_file) << "I10\r";

  enum class Port { kHeldAlone, kModeRefuses, kNoFile, kNoTerminal };
  struct Case {
    const char* what;
    Port port;
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"another process holds the port alone", Port::kHeldAlone, 1032,
       "The card's serial port is in use by another process: the card was not opened."},
      {"the device file's mode refuses this account", Port::kModeRefuses, 1033,
       "The card's serial port may not be opened by this account (permission denied)."},
      {"no device file", Port::kNoFile, 1034,
       "The card's serial port was not found: its device file is not there."},
      {"a file that is no terminal", Port::kNoTerminal, 51,
       "Unable to establish serial communications"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<platform::SerialPort> holder;
    switch (c.port) {
      case Port::kHeldAlone: {
        auto held = platform::SerialPort::Open("COM1", platform::SerialShare::kExclusive);
        ASSERT_TRUE(held.ok()) << held.status().ToString();
        holder.emplace(std::move(held.value()));
        break;
      }
      case Port::kModeRefuses:
        std::filesystem::permissions(tty, std::filesystem::perms::none);
        break;
      case Port::kNoFile:
        ASSERT_TRUE(platform::RegisterComPort(1, home_.path() / "no-such-tty").ok());
        break;
      case Port::kNoTerminal:
        ASSERT_TRUE(platform::RegisterComPort(1, plain_file).ok());
        break;
    }
    const std::int32_t opened =
        c.port == Port::kModeRefuses
            ? OpenWithoutOverridingFileModes([] { return OpenZimoDevice(0); })
            : OpenZimoDevice(0);
    EXPECT_EQ(opened, 0);
    char text[256] = {};
    EXPECT_EQ(ZimoGetErrorStrA(0, text, sizeof text), c.code);
    EXPECT_STREQ(text, c.text);

    // The port free again: the card opens.
    holder.reset();
    std::filesystem::permissions(tty, tty_mode);
    ASSERT_TRUE(platform::RegisterComPort(1, tty).ok());
    EXPECT_EQ(OpenZimoDevice(0), 1);
    EXPECT_TRUE(ExchangeI10(0));
    EXPECT_EQ(CloseZimoDevice(0), 1);
  }
}

// A holder's exchange timed out and the card answered only later, after the
// holder had stopped reading (its command and the line that puts the card's
// settings back each get their ACK), and the holder closed. Those ACKs stay
// in the line; the next open must not take them for the card's answer to
// its wake-up, or it fails on a card that answers.
TEST_F(DeviceOpenTest, AnswersLeftInTheLineByAnEarlierHolderAreNotTakenForTheOpens) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  block(0).SerCharTimeout = kMutedCharTimeoutMs;
  card_->card().script().HoldReplies(true);
  char buffer[64];
  EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "P1=1") & kStatusMask, kStatusTimeout);
  card_->card().script().HoldReplies(false);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ZimoReadReady(0) == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ZimoReadReady(0), 1u) << "the card's late answers never reached the line";
  ASSERT_EQ(CloseZimoDevice(0), 1);
  EXPECT_EQ(OpenZimoDevice(0), 1);
  EXPECT_TRUE(ExchangeI10(0));
}

// An earlier user left a program buffer open (a download whose CLOSE the
// card never got): the card stores every line, the open's wake-up among
// them, and answers each with a bare acknowledgement. The open closes the
// buffer and opens the card; the card then runs what it is sent.
TEST_F(DeviceOpenTest, ABufferAnEarlierUserLeftOpenIsClosedByTheOpen) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  char buffer[64];
  for (const char* line : {"OPEN PLC 1 CLEAR", "P20=20"}) {
    ASSERT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, line) & kStatusMask, kStatusAck);
  }
  ASSERT_EQ(CloseZimoDevice(0), 1);
  ASSERT_EQ(card_->card().OpenBuffer(), "PLC 1");

  EXPECT_EQ(OpenZimoDevice(0), 1);
  EXPECT_EQ(card_->card().OpenBuffer(), "");
  EXPECT_TRUE(ExchangeI10(0));
}

// A second thread of the process asks to open the device while the first
// one's open waits in its handshake on a silent card. The first open fails;
// the second must then open the device itself (and fail as well, the card
// being silent), never count itself into the first one's half-open
// transport, which the failed open closes. Before, the failed open let go of
// the device's lock before it closed: the lock went to the waiting thread,
// whose open said yes, and the close then shut the device under it.
TEST_F(DeviceOpenTest, AnOpenWaitingOnOneThatFailsNeverCountsOnItsTransport) {
  RegisterSerialDevice(0, 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kMutedCharTimeoutMs), 1);
  StartCardAndServer();
  card_->card().script().SetMuted(true);
  std::future<std::int32_t> first = std::async(std::launch::async, [] { return OpenZimoDevice(0); });
  // The first open has its transport and now waits for the card's answers,
  // at least one character time-out, holding the device's lock.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (App().User(0)->Transport == nullptr && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_NE(App().User(0)->Transport, nullptr) << "the first open never reached its handshake";
  std::future<std::int32_t> second = std::async(std::launch::async, [] { return OpenZimoDevice(0); });
  EXPECT_EQ(first.get(), 0);
  const std::int32_t second_opened = second.get();
  EXPECT_EQ(second_opened, 0);
  EXPECT_EQ(App().User(0)->Transport != nullptr, second_opened == 1);
  EXPECT_EQ(App().User(0)->OpenCount, second_opened == 1 ? 1u : 0u);
  EXPECT_EQ(block(0).TransportUserCount, second_opened == 1 ? 1u : 0u);

  // Answered again, the card opens as usual.
  card_->card().script().SetMuted(false);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 1, "SerCharTimeout", kTestCharTimeoutMs), 1);
  EXPECT_EQ(OpenZimoDevice(0), 1);
  EXPECT_TRUE(ExchangeI10(0));
}

TEST_F(DeviceOpenTest, SecondProcessSharesThePortUnderTheDeviceLock) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  auto child = StartChild("share");
  ASSERT_TRUE(child.ok()) << child.status().ToString();
  // Both processes talk at once; every exchange stays whole.
  int exchanges = 0;
  while (child->IsRunning()) {
    ASSERT_TRUE(ExchangeI10(0));
    ++exchanges;
    // A lock taken again at once could keep the other process waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto code = child->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << "the second process failed (see RunChildRole)";
  EXPECT_GT(exchanges, 0);
  EXPECT_EQ(block(0).TransportUserCount, 1u);
  EXPECT_EQ(block(0).SerialOwnerProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(ExchangeI10(0));
}

TEST_F(DeviceOpenTest, LateOpenerTakesOverThePortOfAnOwnerThatHasGone) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  auto child = StartChild("vanish");
  ASSERT_TRUE(child.ok());
  auto code = child->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(*code, 0);
  EXPECT_EQ(block(0).SerialOwnerProcessId, static_cast<std::uint32_t>(child->pid()));

  ASSERT_EQ(OpenZimoDevice(0), 1);
  EXPECT_EQ(block(0).SerialOwnerProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(ExchangeI10(0));
}

// The simulated card answers "P5" only after the library gave up on it: the
// answer is on the line when "P6" goes out, and must never come back as the
// answer to "P6".
TEST_F(DeviceOpenTest, SerialCardAnsweringLateNeverAnswersTheNextCommand) {
  RegisterSerialDevice(0, 1);
  StartCardAndServer();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  char buffer[64];
  ASSERT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "P5=55 P6=66"), kStatusAck);
  block(0).SerCharTimeout = kMutedCharTimeoutMs;
  card_->card().script().HoldReplies(true);
  EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "P5") & kStatusMask, kStatusTimeout);
  card_->card().script().HoldReplies(false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ZimoSERReadReady(0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(ZimoSERReadReady(0), 1u) << "the late answer never came";
  block(0).SerCharTimeout = kTestCharTimeoutMs;
  EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "P6"), kStatusAck | 3u);
  EXPECT_STREQ(buffer, "66\r");
  EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "P5"), kStatusAck | 3u);
  EXPECT_STREQ(buffer, "55\r");
}

TEST_F(DeviceOpenTest, EthernetCardOpensThroughItsSocket) {
  const std::string address = UniqueLoopbackAddress();
  ASSERT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address)), 1);
  EthCard card(address);
  server_ = std::make_unique<StandInServer>();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  EXPECT_EQ(block(0).Location, kLocationEthernet);
  EXPECT_EQ(block(0).TransportUserCount, 1u);
  EXPECT_EQ(block(0).FirstOpenDone, 1u);
  EXPECT_EQ(block(0).CardType, 2);
  EXPECT_EQ(block(0).DprSetUpDone, App().User(0)->DprAvailable);
  EXPECT_TRUE(card.Received("I3=2I6=1I63=1I64=1?"));
  char buffer[64];
  const std::uint32_t word = ZimoGetResponseExA(0, buffer, sizeof buffer, "I10");
  EXPECT_EQ(word & kStatusMask, kStatusAck);
  EXPECT_STREQ(buffer, "3713707\r");
  EXPECT_EQ(CloseZimoDevice(0), 1);
  EXPECT_EQ(block(0).TransportUserCount, 0u);
  EXPECT_EQ(App().User(0)->Transport, nullptr);
}

// A card that misses one exchange is not lost when nobody answers the
// time-out prompt (no message service installed); once the link has gone,
// sends and flushes fail and say why.
TEST_F(DeviceOpenTest, EthernetLinkOutlivesAnUnansweredPromptAndAGoneOneFails) {
  const std::string address = UniqueLoopbackAddress();
  ASSERT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address)), 1);
  EthCard card(address);
  server_ = std::make_unique<StandInServer>();
  ASSERT_EQ(OpenZimoDevice(0), 1);
  char buffer[64];

  // Short waits only while the card is muted; the card's own once it answers.
  SetEthTimeoutCapForTesting(150);
  card.card().script().SetMuted(true);
  EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "I10") & kStatusMask, kStatusFailure);
  card.card().script().SetMuted(false);
  SetEthTimeoutCapForTesting(0);
  EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "I10"), kStatusAck | 8u);
  EXPECT_STREQ(buffer, "3713707\r");
  EXPECT_EQ(ZimoSendCommandA(0, "P1=5"), 1);

  // Someone answers Yes: the cable was pulled, the link is given up.
  {
    platform::MessageRecorder boxes;
    platform::ScopedMessageService scoped(boxes);
    boxes.QueueAnswer(platform::kIdYes);
    SetEthTimeoutCapForTesting(150);
    card.card().script().SetMuted(true);
    EXPECT_EQ(ZimoGetResponseExA(0, buffer, sizeof buffer, "I10") & kStatusMask, kStatusFailure);
    card.card().script().SetMuted(false);
    EXPECT_EQ(boxes.count(), 1u);
  }
  EXPECT_EQ(ZimoSendCommandA(0, "P1=6"), 0);
  EXPECT_EQ(ZimoFlush(0), 0);
  EXPECT_EQ(ZimoGetError(0), 10057);
  EXPECT_FALSE(card.Received("P1=6"));
  SetEthTimeoutCapForTesting(0);
}

TEST_F(DeviceOpenTest, FirstOpenStartsZimoServerAndMapsItsTable) {
  const auto server = zimo::testing::BinDir() / "zimoserver";
  ASSERT_TRUE(std::filesystem::exists(server)) << server;
  RegisterSerialDevice(0, 1);
  card_ = std::make_unique<SerialCard>(1);
  auto registered = platform::Spawn({server.string(), "-RegServer"});
  ASSERT_TRUE(registered.ok());
  auto registered_code = registered->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(registered_code.ok());
  ASSERT_EQ(*registered_code, 0);
  ASSERT_EQ(App().table(), nullptr);

  ASSERT_EQ(OpenZimoDevice(0), 1);
  SharedDeviceTable* table = App().table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->TableSize, kSharedTableSize);
  EXPECT_NE(table->ServerProcessId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(platform::IsProcessAlive(static_cast<pid_t>(table->ServerProcessId)));
  EXPECT_GE(table->UserCount, 1u);
  EXPECT_EQ(table->Devices[0].Location, kLocationSerial);
  EXPECT_TRUE(ExchangeI10(0));

  // The library started the server, so it ends it here rather than wait for
  // the server's quiet time.
  const pid_t server_pid = static_cast<pid_t>(table->ServerProcessId);
  ShutdownZimoDevice(0, 1);
  App().End();
  ASSERT_EQ(::kill(server_pid, SIGTERM), 0);
  EXPECT_TRUE(automation::WaitForStartedServer(server_pid, std::chrono::seconds(30)).ok());
}

TEST(DprSetUpTest, VariableAreaAndPollLimits) {
  struct Case {
    const char* what;
    bool spran;
    std::int32_t type;
    std::uint32_t var;
    std::uint32_t i24;
    std::uint32_t base;
    std::uint32_t next_free;
    std::uint32_t clamped;
  };
  const Case cases[] = {
      {"older, size below the least", false, 2, 0x100, 0, 0xD000, 0xD200, 0x200},
      {"older, default size", false, 2, 3424, 0, 0xD000, 0xD000 + 3424, 3424},
      {"older, end address", false, 2, 0xE000, 0, 0xD000, 0xE000, 0xE000},
      {"older, end address below the start", false, 2, 0x5000, 0, 0xD000, 0xD000, 0xD000},
      {"SPRAN, end address past the window", true, 6, 0x70000, 0, 0x60000, 0x64000, 0x64000},
      {"SPRAN, size below the least", true, 6, 0x100, 0, 0x60000, 0x60450, 0x450},
      {"type 8 starts at I24", true, 8, 0x1000, 0x6C000, 0x6C000, 0x6D000, 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = std::make_unique<SharedDeviceTable>();
    SharedDeviceBlock& b = table->Devices[0];
    DeviceConfigBlock& config = table->DeviceConfigs[0];
    b.SpranFlag = c.spran ? 1 : 0;
    b.CardType = c.type;
    b.LoopsPer500ms = 1000;  // two loops per millisecond
    config.DualPortRamVar = c.var;
    config.DPRRTTimeout = 2;
    config.DPRBackTimeout = 10;
    config.DPRCharTimeout = 1000;
    config.DPRFlushTimeout = 20;
    config.DualPortRamRot[0] = 0x12345;
    ComputeDprSetUp(b, config, c.i24);
    EXPECT_EQ(b.DprCardBase, c.base);
    EXPECT_EQ(b.VbgNextFree, c.next_free);
    EXPECT_EQ(config.DualPortRamVar, c.clamped);
    EXPECT_EQ(b.RealTimePollLimit, 4u);
    EXPECT_EQ(b.BackgroundPollLimit, 20u);
    EXPECT_EQ(b.DprCharPollLimit, 2000u);
    EXPECT_EQ(b.DprFlushPollLimit, 40u);
    EXPECT_EQ(b.RotBufSize[0], 0x2345u);
  }
}

// A ZimoServer that took the open's activation and never answers it (stuck
// in its card-open pass, say) holds the open only for the activation's
// time (the test's own, short; the test waits far longer for the open to
// come back at all), and the failure names the server.
TEST(DeviceOpenActivation, AServerThatNeverAnswersFailsTheOpenInTimeAndIsNamed) {
  zimo::testing::TempHome home;
  RegisterSerialDevice(0, 1);
  const auto clsid = *automation::Guid::Parse("{5A1C0D3E-27B4-4C61-9E0F-6B2D8A7C1F10}");
  auto key =
      platform::RegistryKey::Create(platform::kHkeyClassesRoot, "ZimoServer.ZimoService\\CLSID");
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key->SetString("", clsid.ToString()).ok());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  automation::LocalServer server;
  ASSERT_TRUE(server.Listen("zimoserver-stuck").ok());
  ASSERT_TRUE(server
                  .RegisterClassObject(clsid,
                                       [released](std::shared_ptr<automation::Dispatch>*) {
                                         released.wait();
                                         return automation::E_FAIL;
                                       })
                  .ok());
  std::thread serving([&server] { server.Run(); });
  SetServerActivationTimeoutForTesting(std::chrono::milliseconds(500));

  auto open = std::async(std::launch::async, [] { return OpenZimoDevice(0); });
  const bool came_back = open.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(came_back) << "the open waits for the server without bound";
  EXPECT_EQ(open.get(), 0);
  char text[128] = {};
  EXPECT_EQ(ZimoGetErrorStrA(0, text, sizeof text), 1027);
  EXPECT_STREQ(text, "ZimoServer took the open's activation but never answered: it may be stuck.");
  SetServerActivationTimeoutForTesting(std::chrono::milliseconds(0));
  server.Quit();
  serving.join();
  server.Shutdown();
  App().End();
}

// A ZimoServer that takes every activation of its service object and
// never answers it (until it goes), counting the activations it took.
class StuckServer {
 public:
  StuckServer() {
    const auto clsid = *automation::Guid::Parse("{5A1C0D3E-27B4-4C61-9E0F-6B2D8A7C1F10}");
    auto key =
        platform::RegistryKey::Create(platform::kHkeyClassesRoot, "ZimoServer.ZimoService\\CLSID");
    EXPECT_TRUE(key.ok());
    if (key.ok()) {
      EXPECT_TRUE(key->SetString("", clsid.ToString()).ok());
    }
    EXPECT_TRUE(server_.Listen("zimoserver-stuck").ok());
    std::shared_future<void> released = release_.get_future().share();
    EXPECT_TRUE(server_
                    .RegisterClassObject(clsid,
                                         [this, released](std::shared_ptr<automation::Dispatch>*) {
                                           ++activations_;
                                           released.wait();
                                           return automation::E_FAIL;
                                         })
                    .ok());
    serving_ = std::thread([this] { server_.Run(); });
  }
  ~StuckServer() {
    release_.set_value();
    server_.Quit();
    serving_.join();
    server_.Shutdown();
  }
  int activations() const { return activations_.load(); }

 private:
  std::promise<void> release_;
  automation::LocalServer server_;
  std::atomic<int> activations_{0};
  std::thread serving_;
};

// The server made the shared table (this process maps it, as a program
// started after the server does) and is stuck afterwards: whatever the
// device's link, the failed open names the server. The serial channel
// keeps its error in the shared block, which the failed open never
// touched (here it holds another process's time-out); before, the device's
// error read that.
TEST(DeviceOpenActivation, AServerThatNeverAnswersIsNamedWhateverTheLinkWithTheTableMapped) {
  struct Case {
    const char* what;
    std::uint32_t location;
    std::uint32_t enumeration;
  };
  const Case cases[] = {
      {"serial", kLocationSerial, 1},
      {"Ethernet", kLocationEthernet, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zimo::testing::TempHome home;
    ASSERT_EQ(RegisterDevice(0, c.location, c.enumeration, nullptr), 1);
    auto created = platform::FileMapping::Create(kSharedTableName, kSharedTableSize);
    ASSERT_TRUE(created.ok()) << created.status().ToString();
    SharedDeviceTable* table = SharedTableAt(created->data());
    InitializeTableHeader(*table, 0);
    for (int slot = 0; slot < kRealDevices; ++slot) {
      (void)InitializeDeviceSlot(*table, slot, slot == 0 ? c.location : 0,
                                 slot == 0 ? c.enumeration : 0);
    }
    table->Devices[0].SerialLastError = 1008;
    App().End();
    App().Start();
    ASSERT_NE(App().table(), nullptr);
    StuckServer server;
    SetServerActivationTimeoutForTesting(std::chrono::milliseconds(300));
    EXPECT_EQ(OpenZimoDevice(0), 0);
    EXPECT_EQ(server.activations(), 1);
    char text[128] = {};
    EXPECT_EQ(ZimoGetErrorStrA(0, text, sizeof text), 1027);
    EXPECT_STREQ(text, "ZimoServer took the open's activation but never answered: it may be stuck.");
    SetServerActivationTimeoutForTesting(std::chrono::milliseconds(0));
    App().End();
  }
}

// Three threads open three devices while one activation of a stuck server
// runs: the opens queued behind it take its outcome (the server named) and
// do not ask again, each for the activation's whole time. The test holds
// the process's set-up lock until all three opens have begun, so that the
// three wait for one activation however the machine runs them. An open
// that begins afterwards asks anew.
TEST(DeviceOpenActivation, OpensQueuedBehindAnActivationNeverAnsweredTakeItsOutcome) {
  zimo::testing::TempHome home;
  for (int d = 0; d < 3; ++d) RegisterSerialDevice(d, static_cast<std::uint32_t>(d + 1));
  StuckServer server;
  SetServerActivationTimeoutForTesting(std::chrono::milliseconds(300));
  platform::DebugCapture debug;
  auto count = [&debug](std::string_view start) {
    int n = 0;
    for (const std::string& message : debug.Messages()) n += message.rfind(start, 0) == 0;
    return n;
  };
  auto begun = [&] { return count("INVALID HANDLE"); };
  // The server takes one activation at a time, and the first never ends:
  // the activations the library made are the ones it saw fail.
  auto asked = [&] { return count("ZimoService activation failed"); };
  std::vector<std::future<std::int32_t>> opens;
  {
    std::lock_guard<std::mutex> set_up(ProcessSetUpMutex());
    for (std::uint32_t d = 0; d < 3; ++d) {
      opens.push_back(std::async(std::launch::async, [d] { return OpenZimoDevice(d); }));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (begun() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(begun(), 3);
  }
  for (std::uint32_t d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    ASSERT_EQ(opens[d].wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(opens[d].get(), 0);
    EXPECT_EQ(ZimoGetError(d), 1027);
  }
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(server.activations(), 1);

  EXPECT_EQ(OpenZimoDevice(1), 0);
  EXPECT_EQ(asked(), 2);
  EXPECT_EQ(ZimoGetError(1), 1027);
  SetServerActivationTimeoutForTesting(std::chrono::milliseconds(0));
  App().End();
}

}  // namespace
}  // namespace zimo::corvan

int main(int argc, char** argv) {
  if (const char* role = std::getenv(zimo::corvan::kChildRoleVariable)) {
    return zimo::corvan::RunChildRole(role);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
