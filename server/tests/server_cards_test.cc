// The server's own closes and opens of its cards while other users work
// with them: its end while another process holds a card's lock and never
// lets go.
//
// The program also plays that other process: started with
// ZIMO_SERVER_TEST_CHILD_ROLE set, it runs that role instead of the tests.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "device_calls.h"
#include "platform/process.h"
#include "server_process_fixture.h"

namespace zimo::server {
namespace server_cards_test {
namespace {

using namespace std::chrono_literals;
using automation::S_OK;
using automation::Variant;
using testing::Call;
using testing::Eventually;
using testing::RegisterDevice;
using testing::Text;
using testing::device_calls::kGetResponse;
using testing::device_calls::kOpen;

constexpr char kChildRoleVariable[] = "ZIMO_SERVER_TEST_CHILD_ROLE";
constexpr char kFlagVariable[] = "ZIMO_SERVER_TEST_FLAG_FILE";

// "hold": opens device 0 through the library, takes its lock, says so in
// the flag file and keeps the lock until it is killed.
int RunChildRole(const std::string& role) {
  if (role != "hold") return 99;
  const char* flag = std::getenv(kFlagVariable);
  if (flag == nullptr) return 9;
  if (OpenZimoDevice(0) != 1) return 10;
  if (LockZimo(0) != 0) return 11;
  std::ofstream(flag) << "held";
  for (;;) std::this_thread::sleep_for(1s);
}

// The server started by hand (its output appended to a file of the home,
// each start's after the last's) and the driver host's cards.
class ServerCardsTest : public testing::ServerProcessTest {
 protected:
  void TearDown() override {
    for (platform::Process* p : {&child_, &server_}) {
      if (p->valid() && p->IsRunning()) {
        (void)p->Signal(SIGKILL);
        (void)p->Wait(30s);
      }
    }
    StopHost();
    (void)platform::UnlinkHomeSharedMemory();
  }

  // This program again, in `role`; it reports through `flag`.
  void SpawnChild(const std::string& role, const std::filesystem::path& flag) {
    platform::SpawnOptions options;
    options.environment.push_back(std::string(kChildRoleVariable) + "=" + role);
    options.environment.push_back(std::string(kFlagVariable) + "=" + flag.string());
    auto child = platform::Spawn({platform::ExecutablePath().string()}, options);
    ASSERT_TRUE(child.ok()) << child.status().ToString();
    child_ = std::move(*child);
  }

  platform::Process child_;
};

// Another process takes the lock of a card the server opened and never lets
// go. Ending, the server gives up its close of that card after a bounded
// wait, says so, and ends as it should; once the holder is gone the card
// serves the next server and its client.
TEST_F(ServerCardsTest, TheEndDoesNotWaitForeverForACardLockAnotherProcessKeeps) {
  RegisterDevice(0, 4, 0);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older"}, {"ZimoPCI0"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 1; })) << Output();

  const std::filesystem::path flag = home_.path() / "held";
  ASSERT_NO_FATAL_FAILURE(SpawnChild("hold", flag));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag) || !child_.IsRunning(); }));
  ASSERT_TRUE(child_.IsRunning()) << "the holder could not take the card's lock";

  ASSERT_TRUE(server_.Signal(SIGTERM).ok());
  // Far above the shutdown's own waits; only a shutdown that waits for the
  // lock without a limit reaches it.
  auto code = server_.Wait(90s);
  if (!code.ok()) {
    ADD_FAILURE() << "the server did not end while another process held a card's lock\n"
                  << Output();
    (void)server_.Signal(SIGKILL);
    (void)server_.Wait(30s);
  } else {
    EXPECT_EQ(*code, 0);
  }
  server_ = platform::Process();
  const std::string output = Output();
  EXPECT_NE(output.find("ZimoServer: device 0 not closed: its lock was still held by another user"),
            std::string::npos)
      << output;
  EXPECT_EQ(Lines("ZimoServer: ended"), 1) << output;

  // The holder goes as a killed process goes; the card is the next
  // server's, and answers its client.
  ASSERT_TRUE(child_.Signal(SIGKILL).ok());
  ASSERT_TRUE(child_.Wait(30s).ok());
  child_ = platform::Process();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 2; })) << Output();
  {
    std::shared_ptr<automation::Dispatch> client;
    ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &client), S_OK);
    Variant answer;
    ASSERT_EQ(Call(*client, kGetResponse,
                   {Variant(0), Text("I10"), Variant::ByRef(&answer, automation::VT_BSTR)}),
              S_OK);
    EXPECT_EQ(answer, Text("3713707\r"));
  }
  ASSERT_TRUE(server_.Signal(SIGTERM).ok());
  auto again = server_.Wait(90s);
  ASSERT_TRUE(again.ok()) << Output();
  EXPECT_EQ(*again, 0);
  server_ = platform::Process();
}

// A client still holds its object, which has card 0 open, when the server
// is told to end, and another process holds card 0's lock and keeps it: the
// object's close of the card, as the server's own, is given up after a
// bounded wait, and the server says so and ends as it should. The limit is
// scaled from the same server's end without the holder, measured first.
TEST_F(ServerCardsTest, TheEndDoesNotWaitForACardLockAnotherProcessKeepsFromAClientsObject) {
  RegisterDevice(0, 4, 0);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older"}, {"ZimoPCI0"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // An object of this process with card 0 open.
  const auto opened_object = [] {
    std::shared_ptr<automation::Dispatch> client;
    EXPECT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &client), S_OK);
    if (client != nullptr && Call(*client, kOpen, {Variant(0)}) != S_OK) client = nullptr;
    return client;
  };
  // The server's end by SIGTERM within `limit`: how long it took, or
  // nothing (it is killed).
  const auto end_within = [this](std::chrono::seconds limit)
      -> std::optional<std::chrono::steady_clock::duration> {
    EXPECT_TRUE(server_.Signal(SIGTERM).ok());
    const auto signalled = std::chrono::steady_clock::now();
    auto code = server_.Wait(limit);
    const auto took = std::chrono::steady_clock::now() - signalled;
    if (!code.ok()) {
      (void)server_.Signal(SIGKILL);
      (void)server_.Wait(30s);
      server_ = platform::Process();
      return std::nullopt;
    }
    EXPECT_EQ(*code, 0);
    server_ = platform::Process();
    return took;
  };
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 1; })) << Output();
  std::shared_ptr<automation::Dispatch> client = opened_object();
  ASSERT_NE(client, nullptr);
  const auto clean = end_within(120s);
  ASSERT_TRUE(clean.has_value()) << "the server did not end with no one holding the lock\n"
                                 << Output();

  server_ = SpawnServer();
  ASSERT_TRUE(server_.valid());
  ASSERT_TRUE(Eventually([&] { return Lines("ZimoServer: device 0 opened") == 2; })) << Output();
  client = opened_object();
  ASSERT_NE(client, nullptr);
  const std::filesystem::path flag = home_.path() / "held";
  ASSERT_NO_FATAL_FAILURE(SpawnChild("hold", flag));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag) || !child_.IsRunning(); }));
  ASSERT_TRUE(child_.IsRunning()) << "the holder could not take the card's lock";
  // Far above the clean end and the cards' bounded closes; only an end that
  // waits for the lock without a limit reaches it.
  const auto limit =
      60s + 10 * std::chrono::duration_cast<std::chrono::seconds>(*clean + 999ms);
  const auto held = end_within(limit);
  EXPECT_TRUE(held.has_value()) << "the server did not end within " << limit.count()
                                << " s while another process held the lock of a card a client's "
                                   "object had open\n"
                                << Output();
  EXPECT_EQ(Lines("ZimoServer: ended"), held.has_value() ? 2 : 1) << Output();
  EXPECT_TRUE(Has("ZimoServer: device 0 not closed: its lock was still held by another user"))
      << Output();
}

// Another process holds card 0's lock and keeps it while a client lets go
// of an object that has card 0 open: the close that object owes waits for
// the lock without holding up the serving thread, so the client's next
// call, with card 1, is answered meanwhile. Once the holder is gone the
// card answers the client as before: only the object's share of it went.
TEST_F(ServerCardsTest, AnObjectLetGoWhileAnotherProcessHoldsItsCardsLockHoldsUpNoCall) {
  RegisterDevice(0, 4, 0);
  RegisterDevice(1, 4, 1);
  ASSERT_NO_FATAL_FAILURE(StartHost({"pci older", "pci older"}, {"ZimoPCI0", "ZimoPCI1"}));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] {
    return Lines("ZimoServer: device 0 opened") == 1 && Lines("ZimoServer: device 1 opened") == 1;
  })) << Output();
  // Both objects go through this process's one connection: the release
  // reaches the server before the next call.
  std::shared_ptr<automation::Dispatch> leaving;
  std::shared_ptr<automation::Dispatch> staying;
  ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &leaving), S_OK);
  ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &staying), S_OK);
  ASSERT_EQ(Call(*leaving, kOpen, {Variant(0)}), S_OK);

  const std::filesystem::path flag = home_.path() / "held";
  ASSERT_NO_FATAL_FAILURE(SpawnChild("hold", flag));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(flag) || !child_.IsRunning(); }));
  ASSERT_TRUE(child_.IsRunning()) << "the holder could not take the card's lock";

  leaving.reset();
  std::atomic<bool> answered{false};
  automation::HRESULT hr = automation::E_FAIL;
  Variant answer;
  std::thread ask([&] {
    hr = Call(*staying, kGetResponse,
              {Variant(1), Text("I10"), Variant::ByRef(&answer, automation::VT_BSTR)});
    answered = true;
  });
  // The holder keeps the lock until the call is answered (or the wait gives
  // up); then it goes, so that a held-up call ends too.
  const bool served = Eventually([&] { return answered.load(); });
  EXPECT_TRUE(child_.Signal(SIGKILL).ok());
  EXPECT_TRUE(child_.Wait(30s).ok());
  child_ = platform::Process();
  ask.join();
  EXPECT_TRUE(served) << "the call after the release waited for another process's card lock";
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(answer, Text("3713707\r"));

  Variant again;
  EXPECT_EQ(Call(*staying, kGetResponse,
                 {Variant(0), Text("I10"), Variant::ByRef(&again, automation::VT_BSTR)}),
            S_OK);
  EXPECT_EQ(again, Text("3713707\r"));
}

// USB cards pulled and plugged in one after another while two clients
// exchange with other cards: one without Open on a PCI card (the server's
// own open is its only one), one with Open on a USB card that stays. Every
// exchange of both gets its card's answer.
TEST_F(ServerCardsTest, PluggingAndPullingUsbCardsLeavesTheOtherCardsServing) {
  // Device 0 the PCI card; devices 1 to 6 the USB cards pulled and put
  // back (enumerations 0 to 5, each armed since the start); device 7 the
  // USB card that stays (enumeration 6).
  RegisterDevice(0, 4, 0);
  for (int d = 1; d <= 7; ++d) RegisterDevice(d, 5, static_cast<uint32_t>(d - 1));
  std::vector<std::string> cards = {"pci older"};
  std::vector<std::string> names = {"ZimoPCI0"};
  for (int e = 0; e <= 6; ++e) {
    cards.push_back("usb older");
    names.push_back("ZimoUSB" + std::to_string(e));
  }
  ASSERT_NO_FATAL_FAILURE(StartHost(cards, names));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const auto opened = [this](int d) { return Lines("ZimoServer: device " + std::to_string(d) + " opened"); };
  for (int d = 0; d <= 7; ++d) {
    ASSERT_TRUE(Eventually([&] { return opened(d) == 1; })) << d << "\n" << Output();
  }

  struct Exchanges {
    int device;
    bool open;
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::string first_failure{};
  };
  Exchanges pci{0, false};
  Exchanges usb{7, true};
  // Stops and joins the clients however the test leaves.
  struct Clients {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    ~Clients() {
      stop = true;
      for (std::thread& t : threads) t.join();
    }
  } clients;
  auto exchange = [&clients](Exchanges* e) {
    auto c = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
    std::shared_ptr<automation::Dispatch> client;
    if (!c.ok() || c->CreateInstance(kClsidZimoDevice, &client) != S_OK ||
        (e->open && Call(*client, kOpen, {Variant(e->device)}) != S_OK)) {
      e->first_failure = "no client object";
      ++e->failed;
      return;
    }
    while (!clients.stop) {
      Variant answer;
      const automation::HRESULT hr =
          Call(*client, kGetResponse,
               {Variant(e->device), Text("I10"), Variant::ByRef(&answer, automation::VT_BSTR)});
      ++e->done;
      if ((hr != S_OK || answer != Text("3713707\r")) && e->failed++ == 0) {
        e->first_failure = "result " + std::to_string(hr) + ", answer " + answer.DebugString();
      }
    }
  };
  clients.threads.emplace_back(exchange, &pci);
  clients.threads.emplace_back(exchange, &usb);
  ASSERT_TRUE(Eventually([&] { return pci.done > 0 && usb.done > 0; }));

  for (int d = 1; d <= 6; ++d) {
    SCOPED_TRACE(d);
    // The host numbers its cards from 0 in the order given: enumeration
    // d - 1 is its card d.
    ASSERT_EQ(control_.Command("surprise " + std::to_string(d)), "ok");
    ASSERT_TRUE(Eventually([&] {
      return Lines("ZimoServer: device " + std::to_string(d) + " removed") == 1;
    })) << Output();
    const std::string added = control_.Command("add usb older");
    ASSERT_EQ(added.rfind("ok ", 0), 0u) << added;
    ASSERT_TRUE(Eventually([&] { return opened(d) == 2; })) << Output();
  }
  clients.stop = true;
  for (std::thread& t : clients.threads) t.join();
  clients.threads.clear();
  EXPECT_EQ(pci.failed, 0) << "of " << pci.done << "; first: " << pci.first_failure;
  EXPECT_EQ(usb.failed, 0) << "of " << usb.done << "; first: " << usb.first_failure;
}

}  // namespace
}  // namespace server_cards_test
}  // namespace zimo::server

int main(int argc, char** argv) {
  if (const char* role = std::getenv(zimo::server::server_cards_test::kChildRoleVariable)) {
    return zimo::server::server_cards_test::RunChildRole(role);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
