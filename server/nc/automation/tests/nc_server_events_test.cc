// The NC object's events and command ids end to end: ZimoServer started by
// activation, zimo-drvhost with an older PCI card (device 0) and a SPRAN PCI
// card (device 1), clients in this process and in zimo-nc's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "card_fixture.h"
#include "device_server_fixture.h"
#include "failing_object.h"
#include "motion_log_match.h"
#include "nc/automation/nc_event_interface.h"
#include "nc/runtime/locks.h"
#include "nc/translator/settings_store.h"
#include "process_state.h"

namespace zimo::server::testing {
namespace nc_server_events_test {
namespace {

using nc::testing::RanAsExpected;

// How long a zimo-nc run may take before it counts as hung: its steps end
// in seconds, but on a crowded machine each of its calls waits its turn.
constexpr auto kToolEnds = std::chrono::seconds(600);

// The NC settings of a three-axis mill (X, Y, Z on motors 0 to 2) with the
// host playing the panel, for controller `control` on `device`.
void WriteMill(int device, int control) {
  nc::NcSettings s(device, control);
  s.SetLong("System", "OperationMode", 1);
  const char* letters = "XYZ";
  for (int i = 0; i < 3; ++i) {
    const std::string section = std::string("Axis") + letters[i] + "0";
    s.SetLong(section, "Enabled", 1);
    s.SetLong(section, "Motor", static_cast<uint32_t>(i));
  }
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One event a sink received: its DISPID and its arguments as numbers and
// texts.
struct Heard {
  DispId id;
  std::vector<std::string> args;
};

// What a test's sinks heard, owned by the sinks as much as by the test. An
// event may reach a sink after its Unadvise returned (a firing that had
// taken the sink before) or after the test's body ended (a sink still
// advised when its object goes): whatever a handler touches must still be
// there then, so handlers hold it by shared pointer, never by reference.
struct Hearing {
  std::mutex mu;
  std::vector<Heard> heard;
};

std::string Show(const Variant& v) {
  Bstr b;
  if (v.vt() == automation::VT_BSTR && automation::Succeeded(v.To(&b))) return b.ToAnsi();
  int32_t n = 0;
  return automation::Succeeded(v.To(&n)) ? std::to_string(n) : "?";
}

class NcServerTest : public DeviceServerTest {
 protected:
  void SetUp() override {
    // The server keeps its trace in the home: a failed case shows it.
    TraceServer();
    const std::string server = (zimo::testing::BinDir() / "zimoserver").string();
    auto reg = platform::Spawn({server, "-RegServer"});
    ASSERT_TRUE(reg.ok());
    // A loaded machine may take its time; a registration that never ends
    // fails here rather than reading a missing exit code.
    auto reg_code = reg->Wait(120s);
    ASSERT_TRUE(reg_code.ok()) << reg_code.status().ToString();
    ASSERT_EQ(*reg_code, 0);
    for (int d = 0; d < 2; ++d) {
      auto key = platform::RegistryKey::Create(
          platform::kHkeyLocalMachine,
          "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device" + std::to_string(d));
      ASSERT_TRUE(key.ok());
      ASSERT_TRUE(key->SetDword("Location", 4).ok());
      ASSERT_TRUE(key->SetDword("Enumeration", static_cast<uint32_t>(d)).ok());
      // The server mirrors the card's DPR (the status the controller reads).
      auto transport = platform::RegistryKey::Create(
          platform::kHkeyLocalMachine,
          "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\ZimoPCI" + std::to_string(d));
      ASSERT_TRUE(transport.ok());
      ASSERT_TRUE(transport->SetDword("DPRAutoActive", 1).ok());
    }
    // The NC's worker threads need the cards' servo clocks running (a test
    // that starts them itself asks for the manual clock).
    std::vector<std::string> host_argv = {(zimo::testing::BinDir() / "zimo-drvhost").string(),
                                          "--no-registry", "--card", "pci older", "--card",
                                          "pci spran"};
    if (manual_clock_) host_argv.push_back("--manual-clock");
    auto host = platform::Spawn(host_argv);
    ASSERT_TRUE(host.ok()) << host.status().ToString();
    host_ = std::move(*host);
    ASSERT_TRUE(control_.Connect());
    for (const char* dev : {"ZimoPCI0", "ZimoPCI1"}) {
      ASSERT_TRUE(
          Eventually([dev] { return std::filesystem::exists(platform::DeviceSocketPath(dev)); }));
    }
    WriteMill(0, 0);
    WriteMill(1, 1);
  }
  void TearDown() override {
    ::unsetenv("ZIMO_SERVER_TRACE");
    if (tool_.valid()) {
      (void)tool_.Signal(9);
      (void)tool_.Wait();
    }
    device_.reset();
    DeviceServerTest::TearDown();
    if (HasFailure()) {
      std::ifstream trace(home_.path() / "server.trace");
      std::cout << "the server's trace:\n" << trace.rdbuf() << std::flush;
    }
  }

  // An NC object of a client of its own; the first one starts the server.
  std::shared_ptr<Dispatch> NewNc() {
    std::shared_ptr<Dispatch> object;
    if (objects_.empty()) {
      EXPECT_EQ(automation::CreateInstance("ZimoServer.ZimoNC", &object), automation::S_OK);
    } else {
      auto c = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
      EXPECT_TRUE(c.ok());
      if (!c.ok()) return OrFailing(nullptr);
      connections_.push_back(std::move(*c));
      EXPECT_EQ(connections_.back().CreateInstance(kClsidZimoNC, &object), automation::S_OK);
    }
    object = OrFailing(object);
    objects_.push_back(object);
    return object;
  }

  static HRESULT By(Dispatch& o, const char* name, std::vector<Variant> args,
                    Variant* result = nullptr, uint16_t flags = kMethod) {
    DispId id = 0;
    const HRESULT hr = o.GetIdOfName(name, &id);
    if (automation::Failed(hr)) return hr;
    return o.Invoke(id, flags, args, result, nullptr);
  }
  static bool Open(Dispatch& o, int32_t device, int32_t control) {
    Variant ok(0);
    return By(o, "Open", {Variant(device), Variant(control), Variant::ByRef(&ok, automation::VT_I4)}) ==
               automation::S_OK &&
           ok == Variant(1);
  }

  // The server's trace in the home, asked for before the test's first
  // client starts the server; Traced: how many of its lines hold `text`.
  void TraceServer() {
    ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", (home_.path() / "server.trace").c_str(), 1), 0);
  }
  size_t Traced(const std::string& text) const {
    std::ifstream in(home_.path() / "server.trace");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  // Tool 2's Z geometry offset in mm on controller 0, as `nc` reads it.
  static double ToolGeometry(Dispatch& nc) {
    Variant value(0.0);
    EXPECT_EQ(By(nc, "GetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                           Variant(0), Variant(1),
                                           Variant::ByRef(&value, automation::VT_R8)}),
              automation::S_OK);
    double d = 0.0;
    (void)value.To(&d);
    return d;
  }

  // A sink that keeps what it hears in `hearing` and answers 1; `also`
  // runs on every event after it was kept (and must own what it uses).
  std::shared_ptr<automation::EventSink> Sink(std::shared_ptr<Hearing> hearing,
                                              std::function<void(DispId)> also = {}) {
    return automation::MakeEventSink(
        k_IZimoNCEvents, [hearing, also](DispId id, std::span<Variant> args, Variant* r) {
          Heard h{id, {}};
          for (const Variant& a : args) h.args.push_back(Show(a));
          {
            std::lock_guard lock(hearing->mu);
            hearing->heard.push_back(std::move(h));
          }
          if (also) also(id);
          if (r != nullptr) *r = Variant(1);
          return automation::S_OK;
        });
  }

  // PLC messages of controller `device`'s card: the informational word
  // (DPR 15772, bit n-1 = message n), written through a device object.
  void SetPlcMessages(int32_t device, int32_t bits) {
    if (device_ == nullptr) {
      ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &device_), automation::S_OK);
      ASSERT_EQ(By(*device_, "Open", {Variant(device)}), automation::S_OK);
    }
    ASSERT_EQ(By(*device_, "DPRSetLong", {Variant(device), Variant(int32_t{15772}), Variant(bits)}),
              automation::S_OK);
  }

  // zimo-nc as a client in its own process, its output in the home.
  void StartTool(const std::vector<std::string>& arguments,
                 const std::filesystem::path& directory = {}) {
    std::vector<std::string> argv = {(zimo::testing::BinDir() / "zimo-nc").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> shell = {"/bin/sh", "-c", ""};
    std::string line = directory.empty() ? "exec" : "cd '" + directory.string() + "' && exec";
    for (const std::string& a : argv) line += " '" + a + "'";
    line += " </dev/null >'" + (home_.path() / "tool.out").string() + "' 2>'" +
            (home_.path() / "tool.err").string() + "'";
    shell[2] = line;
    auto tool = platform::Spawn(shell);
    ASSERT_TRUE(tool.ok());
    tool_ = std::move(*tool);
  }
  std::string ToolSaid() { return ReadAll(home_.path() / "tool.out"); }
  // Stops zimo-nc and waits until each of its threads has stopped: the
  // signal stops them one by one as each gets a processor, and on a busy
  // machine one of them can meanwhile still answer a question.
  void StopTool() {
    ASSERT_TRUE(tool_.Signal(SIGSTOP).ok());
    const std::filesystem::path tasks = "/proc/" + std::to_string(tool_.pid()) + "/task";
    ASSERT_TRUE(Eventually([&] {
      std::error_code error;
      bool any = false;
      for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        any = true;
        if (zimo::testing::StateOf((task.path() / "stat").string()) != 'T') return false;
      }
      return any && !error;
    })) << "zimo-nc did not stop";
  }

  // The NC's card programs on card 0 and feed rates per minute, through a
  // device object of the test's own (kept in `card`).
  void PrepareCard0(std::shared_ptr<Dispatch>* card) {
    ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", card), automation::S_OK);
    ASSERT_EQ(By(**card, "Open", {Variant(0)}), automation::S_OK);
    for (const std::string& line : nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
      ASSERT_EQ(By(**card, "SendCommand", {Variant(0), Text(line.c_str())}), automation::S_OK)
          << line;
    }
    ASSERT_EQ(By(**card, "SendCommand", {Variant(0), Text("I190=60000")}), automation::S_OK);
  }
  // Bit 10 of status word `word` (0 or 1) of card 0's motor `motor` (1 to
  // 3), as the card answers "#n?": a home search under way in the first,
  // the home complete in the second.
  static bool StatusBit10(Dispatch& card, int motor, int word) {
    Variant answer{Bstr()};
    const std::string ask = "#" + std::to_string(motor) + "?";
    if (By(card, "GetResponse",
           {Variant(0), Text(ask.c_str()), Variant::ByRef(&answer, automation::VT_BSTR)}) !=
        automation::S_OK) {
      return false;
    }
    const std::string reply = Show(answer);
    return reply.size() >= 12 &&
           ((std::strtoul(reply.substr(6 * word, 6).c_str(), nullptr, 16) >> 10) & 1u) != 0;
  }
  static bool Homed(Dispatch& card, int motor) { return StatusBit10(card, motor, 1); }
  static bool Searching(Dispatch& card, int motor) { return StatusBit10(card, motor, 0); }
  static int16_t SelectedLetter(Dispatch& nc) {
    Variant letter(int16_t{'?'});
    if (By(nc, "GetSelectedAxisChar", {Variant(0), Variant::ByRef(&letter, automation::VT_I2)}) !=
        automation::S_OK) {
      return '?';
    }
    int16_t out = '?';
    (void)letter.To(&out);
    return out;
  }
  static int32_t SelectedMotion(Dispatch& nc) {
    Variant state(int32_t{-1});
    if (By(nc, "GetSelectedAxisMotionMode", {Variant(0), Variant::ByRef(&state, automation::VT_I4)}) !=
        automation::S_OK) {
      return -1;
    }
    int32_t out = -1;
    (void)state.To(&out);
    return out;
  }
  // Steps card 0's stopped servo clock `cycles` at a time until the
  // controller sees the selected axis's motor in motion state `state`.
  bool StepUntilSelectedMotion(Dispatch& nc, int32_t state, int cycles) {
    const std::string step = "servo 0 " + std::to_string(cycles);
    return Eventually([&] { return control_.Command(step) == "ok" && SelectedMotion(nc) == state; });
  }
  // Waits until card 0 got `line` after its first `before` log lines, or
  // zimo-nc has ended.
  bool CardGotOrToolEnded(std::size_t before, const std::string& line) {
    return Eventually([&] {
      const std::vector<std::string> log = control_.Log(0);
      for (std::size_t i = before; i < log.size(); ++i) {
        if (log[i] == line) return true;
      }
      return !tool_.IsRunning();
    });
  }
  static HRESULT Command(Dispatch& nc, int32_t id) {
    return By(nc, "Command", {Variant(0), Variant(id), Variant(0), Variant(0.0), Variant(Bstr())});
  }

  bool manual_clock_ = false;
  std::shared_ptr<Dispatch> device_;
  platform::Process tool_;
};

// The cards' servo clocks stopped until a test starts them.
class NcServerManualClockTest : public NcServerTest {
 protected:
  NcServerManualClockTest() { manual_clock_ = true; }
};

// One client here opened on controller 0, zimo-nc in its own process on
// controller 1: an error of controller 1 reaches both with Control 1. The
// handler here asks for the error list inside its Error event and gets it.
TEST_F(NcServerTest, AnErrorOfOneControllerReachesTheClientsOfBoth) {
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_NE(nc, nullptr);
  auto log = std::make_shared<Hearing>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<Dispatch> weak = nc;
  auto sink = Sink(log, [answered, weak](DispId id) {
    if (id != kNcEventError || *answered > 0) return;
    std::shared_ptr<Dispatch> object = weak.lock();
    if (object == nullptr) return;
    Variant header{Bstr()}, message{Bstr()}, count(0), changed(0);
    if (By(*object, "GetFirstError", {Variant(1), Variant::ByRef(&header, automation::VT_BSTR),
                                   Variant::ByRef(&message, automation::VT_BSTR),
                                   Variant::ByRef(&count, automation::VT_I4),
                                   Variant::ByRef(&changed, automation::VT_I4)}) ==
            automation::S_OK &&
        count != Variant(0)) {
      *answered = 1;
    }
  });
  uint32_t cookie = 0;
  ASSERT_EQ(nc->Advise(kIid_IZimoNCEvents, sink, &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*nc, 0, 0));

  StartTool({"-e", "-d", "1", "-c", "1", "status", "wait", "600000"});
  ASSERT_TRUE(Eventually([&] { return ToolSaid().find("cs 0:") != std::string::npos; }))
      << ToolSaid() << ReadAll(home_.path() / "tool.err");

  SetPlcMessages(1, 1 << 4);  // informational PLC message 5 on controller 1's card
  const auto plc_error_of_1 = [](const std::vector<std::string>& a) {
    return a.size() == 7 && a[0] == "1" && a[2] == "4";  // Control 1, type PLC
  };
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(log->mu);
    for (const Heard& h : log->heard) {
      if (h.id == kNcEventError && plc_error_of_1(h.args)) return true;
    }
    return false;
  }));
  EXPECT_TRUE(Eventually([&] { return ToolSaid().find("event Error 1 0 4 ") != std::string::npos; }))
      << ToolSaid();
  EXPECT_TRUE(Eventually([&] { return answered->load() == 1; }));
  {
    // Every Error this client heard came with the Control that raised it.
    std::lock_guard lock(log->mu);
    for (const Heard& h : log->heard) {
      if (h.id == kNcEventError) {
        EXPECT_TRUE(h.args[0] == "0" || h.args[0] == "1");
      }
    }
  }
  EXPECT_EQ(nc->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
}

// A burst of PLC messages while another client advises and unadvises in a
// loop: the steady client hears every change, nothing crashes (sanitizer
// build of the server).
TEST_F(NcServerTest, AdvisingInALoopDuringABurstOfErrorsBreaksNothing) {
  std::shared_ptr<Dispatch> steady = NewNc();
  std::shared_ptr<Dispatch> restless = NewNc();
  ASSERT_NE(restless, nullptr);
  auto log = std::make_shared<Hearing>();
  auto passing = std::make_shared<Hearing>();
  uint32_t cookie = 0;
  ASSERT_EQ(steady->Advise(kIid_IZimoNCEvents, Sink(log), &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*steady, 1, 1));
  // A sink of another event interface is refused and never called.
  static const automation::InterfaceInfo kOther{
      "_IOther", automation::MakeGuid(0x1234, 0x5678, 0x9ABC, {1, 2, 3, 4, 5, 6, 7, 8}), {}};
  auto other_calls = std::make_shared<std::atomic<int>>(0);
  uint32_t other_cookie = 0;
  EXPECT_EQ(restless->Advise(kIid_IZimoNCEvents,
                             automation::MakeEventSink(kOther,
                                                       [other_calls](DispId, std::span<Variant>,
                                                                     Variant*) {
                                                         ++*other_calls;
                                                         return automation::S_OK;
                                                       }),
                             &other_cookie),
            automation::CONNECT_E_CANNOTCONNECT);

  std::atomic<bool> done{false};
  std::thread loop([&] {
    while (!done) {
      uint32_t c = 0;
      if (restless->Advise(kIid_IZimoNCEvents, Sink(passing), &c) != automation::S_OK) break;
      if (restless->Unadvise(kIid_IZimoNCEvents, c) != automation::S_OK) break;
    }
  });
  const auto plc_errors = [&] {
    std::lock_guard lock(log->mu);
    std::set<std::string> ids;
    for (const Heard& h : log->heard) {
      if (h.id == kNcEventError && h.args[0] == "1" && h.args[2] == "4") ids.insert(h.args[3]);
    }
    return ids.size();
  };
  // Messages 1 to 8 come one at a time (each once the one before was heard,
  // so no two land in one poll of the card however slow the machine); each
  // new one is a record and an Error event of controller 1.
  for (int n = 0; n < 8; ++n) {
    SetPlcMessages(1, (2 << n) - 1);
    EXPECT_TRUE(Eventually([&] { return plc_errors() >= static_cast<size_t>(n + 1); }))
        << plc_errors();
  }
  done = true;
  loop.join();
  EXPECT_EQ(other_calls->load(), 0);
  // The server still answers.
  Variant systems;
  EXPECT_EQ(By(*steady, "NumCoordSystems", {Variant(1)}, &systems, automation::kPropertyGet),
            automation::S_OK);
}

// zimo-nc advised and then stopped (its handler cannot answer): the client
// here still hears every error it raises; killed, the stopped client leaves
// nothing behind and the server answers on.
TEST_F(NcServerTest, AStoppedClientHoldsUpNoOtherClientsEvents) {
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_NE(nc, nullptr);
  auto log = std::make_shared<Hearing>();
  uint32_t cookie = 0;
  ASSERT_EQ(nc->Advise(kIid_IZimoNCEvents, Sink(log), &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*nc, 0, 0));
  StartTool({"-e", "-d", "0", "-c", "0", "status", "wait", "600000"});
  ASSERT_TRUE(Eventually([&] { return ToolSaid().find("cs 0:") != std::string::npos; }))
      << ToolSaid() << ReadAll(home_.path() / "tool.err");
  ASSERT_NO_FATAL_FAILURE(StopTool());

  const auto raise = [&](int32_t id) {
    return By(*nc, "AddErrorRecord", {Variant(0), Variant(id), Variant(1), Variant(3), Variant(0),
                                      Variant(int16_t{32}), Text("raised by a client")});
  };
  const auto mine = [&] {
    std::lock_guard lock(log->mu);
    std::set<std::string> ids;
    for (const Heard& h : log->heard) {
      if (h.id == kNcEventError && h.args[6] == "raised by a client") ids.insert(h.args[3]);
    }
    return ids.size();
  };
  for (int32_t id = 0x40110101; id < 0x40110104; ++id) EXPECT_EQ(raise(id), automation::S_OK);
  EXPECT_TRUE(Eventually([&] { return mine() == 3; })) << mine();

  (void)tool_.Signal(SIGKILL);
  (void)tool_.Wait();
  EXPECT_EQ(raise(0x40110104), automation::S_OK);
  EXPECT_TRUE(Eventually([&] { return mine() == 4; })) << mine();
  EXPECT_EQ(nc->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
}

// Several client processes advise at once, each on its own connection: an
// error raised by a client here reaches every one of them and this one.
TEST_F(NcServerTest, ManyClientsAdvisingAtOnceAllHearAnError) {
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_NE(nc, nullptr);
  auto log = std::make_shared<Hearing>();
  uint32_t cookie = 0;
  ASSERT_EQ(nc->Advise(kIid_IZimoNCEvents, Sink(log), &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*nc, 0, 0));
  constexpr int kClients = 4;
  std::vector<platform::Process> clients;
  const auto out = [&](int i) { return home_.path() / ("client" + std::to_string(i) + ".out"); };
  for (int i = 0; i < kClients; ++i) {
    const std::string line = "exec '" + (zimo::testing::BinDir() / "zimo-nc").string() +
                             "' -e -d 0 -c 0 status wait 600000 </dev/null >'" + out(i).string() +
                             "' 2>&1";
    auto p = platform::Spawn({"/bin/sh", "-c", line});
    ASSERT_TRUE(p.ok());
    clients.push_back(std::move(*p));
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(Eventually([&] { return ReadAll(out(i)).find("cs 0:") != std::string::npos; }))
        << ReadAll(out(i));
  }
  EXPECT_EQ(By(*nc, "AddErrorRecord", {Variant(0), Variant(0x40110105), Variant(1), Variant(3),
                                       Variant(0), Variant(int16_t{32}), Text("to everyone")}),
            automation::S_OK);
  for (int i = 0; i < kClients; ++i) {
    EXPECT_TRUE(Eventually([&] {
      return ReadAll(out(i)).find("event Error 0 1 3 ") != std::string::npos &&
             ReadAll(out(i)).find("\"to everyone\"") != std::string::npos;
    })) << ReadAll(out(i));
  }
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(log->mu);
    for (const Heard& h : log->heard) {
      if (h.id == kNcEventError && h.args[6] == "to everyone") return true;
    }
    return false;
  }));
  for (platform::Process& p : clients) {
    (void)p.Signal(SIGKILL);
    (void)p.Wait();
  }
  EXPECT_EQ(nc->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
}

// Command ids through IZimoNC: the ids that are not handled answer S_FALSE
// and send nothing; 5090 with 150 sends the feed override; a handled id
// whose action refuses still answers S_OK.
TEST_F(NcServerTest, CommandIdsThroughTheInterface) {
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  const auto command = [&](int32_t id, int32_t iv, double fv) {
    return By(*nc, "Command", {Variant(0), Variant(id), Variant(iv), Variant(fv), Variant(Bstr())});
  };
  const std::size_t before = control_.Log(0).size();
  for (int32_t id : {5002, 5087, 5089, 5091, 5100, 5113, 4999, 5116}) {
    EXPECT_EQ(command(id, 0, 150.0), automation::S_FALSE) << id;
  }
  EXPECT_EQ(command(5102, 0, 0.0), automation::S_OK);  // no coordinate system 1 here
  EXPECT_EQ(command(5090, 0, 150.0), automation::S_OK);
  std::vector<std::string> sent;
  const std::vector<std::string> log = control_.Log(0);
  for (std::size_t i = before; i < log.size(); ++i) {
    if (log[i] != "^X") sent.push_back(log[i]);
  }
  // The controller's monitor may ask the card meanwhile; the override is
  // the one command the ids sent.
  int overrides = 0;
  for (const std::string& s : sent) overrides += s == "&1%150.0" ? 1 : 0;
  EXPECT_EQ(overrides, 1) << ::testing::PrintToString(sent);
  EXPECT_EQ(By(*nc, "Command", {Variant(2), Variant(5090), Variant(0), Variant(150.0), Variant(Bstr())}),
            automation::E_INVALIDARG);
}

// A search started by command id 5097 asks the client inside that call:
// SearchProgress with Control 0 and the line reached.
TEST_F(NcServerTest, ASearchAsksTheClientAsItGoes) {
  std::shared_ptr<Dispatch> nc = NewNc();
  auto log = std::make_shared<Hearing>();
  auto answer = std::make_shared<std::atomic<int32_t>>(0);  // 0 ends a search where it is
  auto sink = automation::MakeEventSink(
      k_IZimoNCEvents, [log, answer](DispId id, std::span<Variant> args, Variant* r) {
        Heard h{id, {}};
        for (const Variant& a : args) h.args.push_back(Show(a));
        {
          std::lock_guard lock(log->mu);
          log->heard.push_back(std::move(h));
        }
        if (r != nullptr) *r = Variant(answer->load());
        return automation::S_OK;
      });
  uint32_t cookie = 0;
  ASSERT_EQ(nc->Advise(kIid_IZimoNCEvents, sink, &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*nc, 0, 0));
  const std::filesystem::path program = home_.path() / "square.nc";
  std::ofstream(program) << "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";
  ASSERT_EQ(By(*nc, "OpenFile", {Variant(0), Variant(0), Text(program.string().c_str())}),
            automation::S_OK);
  const auto searches = [&] {
    std::lock_guard lock(log->mu);
    std::vector<std::vector<std::string>> out;
    for (const Heard& h : log->heard) {
      if (h.id == kNcEventSearchProgress) out.push_back(h.args);
    }
    return out;
  };

  // Asked at once, inside the client's own call: the event is there when
  // the call returns, with Control 0 and the first line.
  EXPECT_EQ(By(*nc, "Command", {Variant(0), Variant(5097), Variant(0), Variant(0.0), Text("Y0")}),
            automation::S_OK);
  EXPECT_EQ(searches(), (std::vector<std::vector<std::string>>{{"0", "0"}}));
  *answer = 1;
  EXPECT_EQ(By(*nc, "Command", {Variant(0), Variant(5097), Variant(0), Variant(0.0), Text("Y0")}),
            automation::S_OK);
  EXPECT_EQ(searches().size(), 2u);
  // A coordinate system the controller cannot have searches nothing.
  EXPECT_EQ(By(*nc, "Command", {Variant(0), Variant(5097), Variant(2), Variant(0.0), Text("Y0")}),
            automation::S_OK);
  EXPECT_EQ(searches().size(), 2u);
  EXPECT_EQ(nc->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
}

// What a call gives when it returns within the outer limit (only a call
// held up behind a stopped client reaches it); otherwise the test fails and
// `unblock` lets the call end.
HRESULT Within(const std::function<HRESULT()>& call, const std::function<void()>& unblock) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the call waited for a stopped client";
    unblock();
  }
  return result.get();
}

// zimo-nc advised on controller 0 and stopped (asleep in its handler, for
// the server): a tool change asked by a client here, which answers yes, is
// made, and a search on controller 1 answered here ends, both while zimo-nc
// sleeps. Killed meanwhile, zimo-nc holds up nothing either.
TEST_F(NcServerTest, AStoppedClientDelaysNeitherAToolChangeNorASearchOnTheOtherController) {
  std::shared_ptr<Dispatch> nc0 = NewNc();
  std::shared_ptr<Dispatch> nc1 = NewNc();
  ASSERT_NE(nc1, nullptr);
  auto log = std::make_shared<Hearing>();
  uint32_t cookie = 0;
  ASSERT_EQ(nc0->Advise(kIid_IZimoNCEvents, Sink(log), &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*nc0, 0, 0));
  ASSERT_TRUE(Open(*nc1, 1, 1));
  StartTool({"-e", "-d", "0", "-c", "0", "status", "wait", "600000"});
  ASSERT_TRUE(Eventually([&] { return ToolSaid().find("cs 0:") != std::string::npos; }))
      << ToolSaid() << ReadAll(home_.path() / "tool.err");
  ASSERT_NO_FATAL_FAILURE(StopTool());
  const auto kill_tool = [&] { (void)tool_.Signal(SIGKILL); };

  const auto set_geometry = [&](double value) {
    return Within(
        [&] {
          return By(*nc0, "SetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                                Variant(0), Variant(1), Variant(value)});
        },
        kill_tool);
  };
  const auto geometry = [&] { return ToolGeometry(*nc0); };
  EXPECT_EQ(set_geometry(12.5), automation::S_OK);
  EXPECT_NEAR(geometry(), 12.5, 1e-9);

  const std::filesystem::path program = home_.path() / "square.nc";
  std::ofstream(program) << "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";
  ASSERT_EQ(By(*nc1, "OpenFile", {Variant(1), Variant(0), Text(program.string().c_str())}),
            automation::S_OK);
  EXPECT_EQ(Within(
                [&] {
                  return By(*nc1, "Command", {Variant(1), Variant(5097), Variant(0), Variant(0.0),
                                              Text("Y0")});
                },
                kill_tool),
            automation::S_OK);
  {
    std::lock_guard lock(log->mu);
    const bool asked = std::any_of(log->heard.begin(), log->heard.end(), [](const Heard& h) {
      return h.id == kNcEventSearchProgress && h.args == std::vector<std::string>{"1", "0"};
    });
    EXPECT_TRUE(asked);
  }

  // Gone for good while it held the questions: the next one is answered
  // here as well.
  kill_tool();
  (void)tool_.Wait();
  EXPECT_EQ(set_geometry(7.25), automation::S_OK);
  EXPECT_NEAR(geometry(), 7.25, 1e-9);
  EXPECT_EQ(nc0->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
}

// A client's SearchProgress handler calls back into the server (the error
// list, the program the search reads) while zimo-nc sleeps with the same
// question: meanwhile another client's calls are served, the call back
// completes, and the search ends with the handler's answer.
// A tool record change asked while the controller's load is held up (the
// program lock its change takes is the load's): the operator is asked at
// once, and the operator's handler may call back (here a variable read,
// which waits for the load itself) without holding up anyone else; the
// other controller's client is served meanwhile, and once the load has ended
// the handler's answer is taken and the change made.
TEST_F(NcServerTest, AToolChangeDuringAHeldUpLoadIsMadeAfterItWithoutHoldingOthers) {
  ASSERT_NO_FATAL_FAILURE(TraceServer());
  const auto traced = [&](const std::string& text) { return Traced(text); };
  std::shared_ptr<Dispatch> changer = NewNc();
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(changer && loader && other);
  // The operator's handler reads #500 back before it answers yes.
  struct Handler {
    std::mutex mu;
    int entered = 0;
    HRESULT read = automation::E_FAIL;
  };
  auto handler = std::make_shared<Handler>();
  std::weak_ptr<Dispatch> weak = changer;
  auto sink = automation::MakeEventSink(
      k_IZimoNCEvents, [handler, weak](DispId id, std::span<Variant>, Variant* r) {
        if (id == kNcEventMessageQuery) {
          {
            std::lock_guard lock(handler->mu);
            ++handler->entered;
          }
          HRESULT hr = automation::E_FAIL;
          if (auto object = weak.lock()) {
            Variant value(0.0);
            hr = By(*object, "GetParametricDouble",
                    {Variant(0), Variant(0), Text("G2"), Variant(0),
                     Variant::ByRef(&value, automation::VT_R8)});
          }
          std::lock_guard lock(handler->mu);
          handler->read = hr;
        }
        if (r != nullptr) *r = Variant(1);
        return automation::S_OK;
      });
  const auto entered = [&] {
    std::lock_guard lock(handler->mu);
    return handler->entered;
  };
  uint32_t cookie = 0;
  ASSERT_EQ(changer->Advise(kIid_IZimoNCEvents, sink, &cookie), automation::S_OK);
  ASSERT_TRUE(Open(*changer, 0, 0));
  ASSERT_TRUE(Open(*loader, 0, 0));
  ASSERT_TRUE(Open(*other, 1, 1));
  const std::filesystem::path first = home_.path() / "first.nc";
  const std::filesystem::path second = home_.path() / "second.nc";
  const std::filesystem::path third = home_.path() / "other.nc";
  std::ofstream(first) << "G1 X1 F100\r\nM30\r\n";
  std::ofstream(second) << "G1 Y2 F100\r\nM30\r\n";
  std::ofstream(third) << "G1 Z3 F100\r\n";
  ASSERT_EQ(By(*loader, "OpenFile", {Variant(0), Variant(0), Text(first.string().c_str())}),
            automation::S_OK);
  ASSERT_EQ(By(*other, "OpenFile", {Variant(1), Variant(0), Text(third.string().c_str())}),
            automation::S_OK);
  const auto geometry = [&] { return ToolGeometry(*changer); };
  const double before = geometry();

  std::future<HRESULT> load, change;
  {
    auto lock = platform::NamedMutex::Create(nc::NcLocks::BufferName(0, 0));
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(lock->Lock().ok());
    struct Release {
      platform::NamedMutex& m;
      bool held = true;
      void operator()() {
        if (held) (void)m.Unlock();
        held = false;
      }
      ~Release() { (*this)(); }
    } release{*lock};
    // (The first load ran apart too.)
    const size_t loads = traced("controller 0: a load runs apart");
    load = std::async(std::launch::async, [&] {
      return By(*loader, "OpenFile", {Variant(0), Variant(0), Text(second.string().c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return traced("controller 0: a load runs apart") > loads; }));
    change = std::async(std::launch::async, [&] {
      return By(*changer, "SetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                                Variant(0), Variant(1), Variant(before + 12.5)});
    });
    ASSERT_TRUE(Eventually([&] { return entered() == 1; })) << "the operator was not asked";
    std::future<HRESULT> served = std::async(std::launch::async, [&] {
      Variant line(Bstr(u""));
      return By(*other, "GetProgramLine",
                {Variant(1), Variant(0), Variant(0), Variant::ByRef(&line, automation::VT_BSTR)});
    });
    if (served.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the other controller's client waited for the tool change";
      release();
    }
    EXPECT_EQ(served.get(), automation::S_OK);
    EXPECT_NE(change.wait_for(0s), std::future_status::ready) << "the change did not wait";
  }
  EXPECT_EQ(load.get(), automation::S_OK);
  EXPECT_EQ(change.get(), automation::S_OK);
  EXPECT_NEAR(geometry(), before + 12.5, 1e-9);
  {
    std::lock_guard lock(handler->mu);
    EXPECT_EQ(handler->read, automation::S_OK);
  }
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// A tool's pocket: set by kind it takes the value given (a value no pocket
// number can be is refused); during a held load
// a confirmed change waits for the load, and a plain setting asked after it
// is made after it, so the later value stays.
TEST_F(NcServerTest, ToolRecordChangesDuringAHeldUpLoadAreMadeInTheOrderAsked) {
  ASSERT_NO_FATAL_FAILURE(TraceServer());
  const auto traced = [&](const std::string& text) { return Traced(text); };
  std::shared_ptr<Dispatch> changer = NewNc();
  std::shared_ptr<Dispatch> setter = NewNc();
  std::shared_ptr<Dispatch> loader = NewNc();
  ASSERT_TRUE(changer && setter && loader);
  auto log = std::make_shared<Hearing>();
  uint32_t cookie = 0;
  ASSERT_EQ(changer->Advise(kIid_IZimoNCEvents, Sink(log), &cookie), automation::S_OK);
  for (Dispatch* nc : {changer.get(), setter.get(), loader.get()}) ASSERT_TRUE(Open(*nc, 0, 0));
  const std::filesystem::path first = home_.path() / "first.nc";
  std::ofstream(first) << "G1 X1 F100\r\nM30\r\n";
  ASSERT_EQ(By(*loader, "OpenFile", {Variant(0), Variant(0), Text(first.string().c_str())}),
            automation::S_OK);
  constexpr int32_t kPocket = 6;
  const auto set_pocket_by_kind = [&](double pocket) {
    return By(*changer, "SetTypeToolOffset", {Variant(0), Variant(0), Variant(2), Text("Z"),
                                              Variant(kPocket), Variant(1), Variant(pocket)});
  };
  const auto pocket = [&] {
    Variant value(int32_t{-1});
    EXPECT_EQ(By(*setter, "GetToolHolderNumber",
                 {Variant(0), Variant(0), Variant(2), Variant::ByRef(&value, automation::VT_I4)}),
              automation::S_OK);
    int32_t n = -1;
    (void)value.To(&n);
    return n;
  };
  ASSERT_EQ(set_pocket_by_kind(4.0), automation::S_OK);
  EXPECT_EQ(pocket(), 4);
  // A value no pocket number can be is refused and changes nothing.
  EXPECT_EQ(set_pocket_by_kind(std::nan("")), automation::E_INVALIDARG);
  EXPECT_EQ(set_pocket_by_kind(1e300), automation::E_INVALIDARG);
  EXPECT_EQ(pocket(), 4);

  std::future<HRESULT> load, change, set;
  {
    auto lock = platform::NamedMutex::Create(nc::NcLocks::BufferName(0, 0));
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(lock->Lock().ok());
    struct Release {
      platform::NamedMutex& m;
      ~Release() { (void)m.Unlock(); }
    } release{*lock};
    const size_t loads = traced("controller 0: a load runs apart");
    load = std::async(std::launch::async, [&] {
      return By(*loader, "OpenFile", {Variant(0), Variant(0), Text(first.string().c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return traced("controller 0: a load runs apart") > loads; }));
    change = std::async(std::launch::async, [&] { return set_pocket_by_kind(9.0); });
    ASSERT_TRUE(Eventually(
        [&] { return traced("controller 0: a change of the tool records runs apart") == 1; }));
    set = std::async(std::launch::async, [&] {
      return By(*setter, "SetToolHolderNumber", {Variant(0), Variant(0), Variant(2), Variant(7)});
    });
    ASSERT_TRUE(Eventually(
        [&] { return traced("controller 0: a tool record's setting runs apart") == 1; }));
  }
  EXPECT_EQ(load.get(), automation::S_OK);
  EXPECT_EQ(change.get(), automation::S_OK);
  EXPECT_EQ(set.get(), automation::S_OK);
  EXPECT_EQ(pocket(), 7);
  ::unsetenv("ZIMO_SERVER_TRACE");
}

TEST_F(NcServerTest, AHandlerCallingBackWhileASearchIsPendingFreezesNoOtherClient) {
  std::shared_ptr<Dispatch> nc = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(Open(*nc, 0, 0));
  StartTool({"-e", "-d", "0", "-c", "0", "status", "wait", "600000"});
  ASSERT_TRUE(Eventually([&] { return ToolSaid().find("cs 0:") != std::string::npos; }))
      << ToolSaid() << ReadAll(home_.path() / "tool.err");
  ASSERT_NO_FATAL_FAILURE(StopTool());

  // What the handler saw, shared with it (it may outlive the test's body).
  struct Handler {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, go = false, done = false;
    HRESULT errors = automation::E_FAIL, status = automation::E_FAIL;
  };
  auto h = std::make_shared<Handler>();
  std::weak_ptr<Dispatch> weak = nc;
  auto sink = automation::MakeEventSink(
      k_IZimoNCEvents, [h, weak](DispId id, std::span<Variant>, Variant* r) {
        if (r != nullptr) *r = Variant(1);
        if (id != kNcEventSearchProgress) return automation::S_OK;
        std::unique_lock lock(h->mu);
        if (h->entered) return automation::S_OK;  // the first report only
        h->entered = true;
        h->cv.notify_all();
        h->cv.wait_for(lock, 120s, [&] { return h->go; });
        lock.unlock();
        HRESULT errors = automation::E_FAIL, status = automation::E_FAIL;
        if (std::shared_ptr<Dispatch> object = weak.lock()) {
          Variant header{Bstr()}, message{Bstr()}, count(0), changed(0);
          errors = By(*object, "GetFirstError",
                      {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                       Variant::ByRef(&message, automation::VT_BSTR),
                       Variant::ByRef(&count, automation::VT_I4),
                       Variant::ByRef(&changed, automation::VT_I4)});
          // Reads the program under the buffer lock the search takes.
          Variant out[6] = {Variant(0), Variant(0), Variant(0), Variant(0), Variant(0), Variant(0)};
          std::vector<Variant> args = {Variant(0), Variant(0)};
          for (Variant& v : out) args.push_back(Variant::ByRef(&v, automation::VT_I4));
          status = By(*object, "GetProgramStatus", std::move(args));
        }
        lock.lock();
        h->errors = errors;
        h->status = status;
        h->done = true;
        h->cv.notify_all();
        return automation::S_OK;
      });
  uint32_t cookie = 0;
  ASSERT_EQ(nc->Advise(kIid_IZimoNCEvents, sink, &cookie), automation::S_OK);
  const std::filesystem::path program = home_.path() / "square.nc";
  std::ofstream(program) << "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";
  ASSERT_EQ(By(*nc, "OpenFile", {Variant(0), Variant(0), Text(program.string().c_str())}),
            automation::S_OK);

  auto search = std::async(std::launch::async, [&] {
    return By(*nc, "Command", {Variant(0), Variant(5097), Variant(0), Variant(0.0), Text("Y0")});
  });
  const auto let_go = [&] {
    std::lock_guard lock(h->mu);
    h->go = true;
    h->cv.notify_all();
  };
  bool entered = false;
  {
    std::unique_lock lock(h->mu);
    entered = h->cv.wait_for(lock, 120s, [&] { return h->entered; });
  }
  EXPECT_TRUE(entered) << "the search never reached the answering client";
  // The handler holds the search; another client is served meanwhile.
  Variant systems;
  EXPECT_EQ(Within(
                [&] {
                  return By(*other, "NumCoordSystems", {Variant(1)}, &systems,
                            automation::kPropertyGet);
                },
                [&] {
                  let_go();
                  (void)tool_.Signal(SIGKILL);
                }),
            automation::S_OK);
  let_go();
  if (search.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the search did not end";
    (void)tool_.Signal(SIGKILL);
  }
  EXPECT_EQ(search.get(), automation::S_OK);
  {
    std::unique_lock lock(h->mu);
    EXPECT_TRUE(h->cv.wait_for(lock, 120s, [&] { return h->done; }));
    EXPECT_EQ(h->errors, automation::S_OK);
    EXPECT_TRUE(automation::Succeeded(h->status)) << h->status;
  }
  EXPECT_EQ(nc->Unadvise(kIid_IZimoNCEvents, cookie), automation::S_OK);
}

// zimo-nc's steps against the server: a program loaded, a command sent,
// the status, positions, errors and parts printed.
TEST_F(NcServerTest, TheClientProgramRunsItsSteps) {
  const std::filesystem::path program = home_.path() / "square.nc";
  std::ofstream(program) << "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";
  StartTool({"-d", "0", "-c", "0", "load", "0", program.string(), "mode", "manual", "cmd",
             "5090,0,150", "status", "pos", "errors", "parts"});
  ASSERT_TRUE(tool_.Wait(kToolEnds).ok());
  const std::string out = ToolSaid();
  EXPECT_TRUE(ReadAll(home_.path() / "tool.err").empty()) << ReadAll(home_.path() / "tool.err");
  // One coordinate system with the six lines loaded, three displayed axes.
  EXPECT_NE(out.find("cs 0: mode 0, program "), std::string::npos) << out;
  EXPECT_NE(out.find(", lines 6, "), std::string::npos) << out;
  for (const char* axis : {"\ncs 0 X 0.0000\n", "\ncs 0 Y 0.0000\n", "\ncs 0 Z 0.0000\n"}) {
    EXPECT_NE(out.find(axis), std::string::npos) << axis << "\n" << out;
  }
  EXPECT_NE(out.find("\nerrors "), std::string::npos) << out;
  EXPECT_NE(out.find("\nparts 0\n"), std::string::npos) << out;
  int overrides = 0;
  for (const std::string& s : control_.Log(0)) overrides += s == "&1%150.0" ? 1 : 0;
  EXPECT_EQ(overrides, 1);

  // A step that fails ends the run with status 1 and says why.
  StartTool({"-d", "0", "-c", "0", "cmd", "5002", "status"});
  auto code = tool_.Wait(kToolEnds);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(ReadAll(home_.path() / "tool.err"), "zimo-nc: cmd 5002: not an operator command id\n");
  EXPECT_TRUE(ToolSaid().empty());
}

// zimo-nc's positions are where the axes stand on the card, not the
// controller's copies as they were at its open: the motors of the SPRAN
// card (controller 1's mill) are jogged away from zero (1000 counts per
// inch, four decimals shown).
TEST_F(NcServerTest, TheClientProgramsPositionsAreWhereTheAxesStand) {
  std::shared_ptr<Dispatch> card;
  ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &card), automation::S_OK);
  ASSERT_EQ(By(*card, "Open", {Variant(1)}), automation::S_OK);
  const auto send = [&](const char* line) {
    return By(*card, "SendCommand", {Variant(1), Text(line)}) == automation::S_OK;
  };
  const auto at = [&](int motor, double counts) {
    Variant answer{Bstr()};
    const std::string ask = "#" + std::to_string(motor) + "P";
    if (By(*card, "GetResponse",
           {Variant(1), Text(ask.c_str()), Variant::ByRef(&answer, automation::VT_BSTR)}) !=
        automation::S_OK) {
      return false;
    }
    return std::fabs(std::strtod(Show(answer).c_str(), nullptr) - counts) < 0.5;
  };
  for (const char* line : {"I122=1", "I222=1", "I322=1", "#1J=691", "#2J=-1000", "#3J=760"}) {
    ASSERT_TRUE(send(line)) << line;
  }
  ASSERT_TRUE(Eventually([&] { return at(1, 691) && at(2, -1000) && at(3, 760); }));
  // The server's copy of the card's memory follows the card a moment later:
  // zimo-nc is asked again until it shows the positions (or the bound).
  std::string out;
  const bool shown = Eventually([&] {
    StartTool({"-d", "1", "-c", "1", "pos"});
    auto code = tool_.Wait(kToolEnds);
    out = ToolSaid();
    return code.ok() && *code == 0 && out == "cs 0 X 0.6910\ncs 0 Y -1.0000\ncs 0 Z 0.7600\n";
  });
  EXPECT_TRUE(shown) << out << ReadAll(home_.path() / "tool.err");
}

// A program named relative to where zimo-nc runs is the file there, not
// one relative to wherever the server happened to start.
TEST_F(NcServerTest, TheClientProgramLoadsAFileNamedRelativeToItsDirectory) {
  const std::filesystem::path here = home_.path() / "programs";
  std::filesystem::create_directories(here);
  std::ofstream(here / "square.nc") << "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";
  std::shared_ptr<Dispatch> nc = NewNc();  // the server runs, started from elsewhere
  ASSERT_NE(nc, nullptr);
  StartTool({"-d", "0", "-c", "0", "load", "0", "square.nc", "status"}, here);
  auto code = tool_.Wait(kToolEnds);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << ReadAll(home_.path() / "tool.err");
  EXPECT_NE(ToolSaid().find(", lines 6, "), std::string::npos) << ToolSaid();

  // A file that is not there: the run ends with status 1 and says why.
  StartTool({"-d", "0", "-c", "0", "load", "0", "missing.nc", "status"}, here);
  code = tool_.Wait(kToolEnds);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(ReadAll(home_.path() / "tool.err"),
            "zimo-nc: load: " + (here / "missing.nc").string() +
                " could not be loaded into coordinate system 0: No such file or directory\n");
  EXPECT_TRUE(ToolSaid().empty()) << ToolSaid();
}

// zimo-nc's run on the mill of device 0 with the NC's card programs: a
// program that ends counts its part and the run succeeds; one whose
// subprogram is missing is stopped by the controller's alarm, and the run
// fails with that alarm's text (not the success of a program seen stopped);
// the next start finds the motors the alarm switched off and is not taken,
// and the run says what the error list holds.
TEST_F(NcServerTest, TheClientProgramsRunFailsWhenAnAlarmStopsTheProgram) {
  {
    // One coordinate system: a start needs a program in each. The simulated
    // plant lags its command more than a real servo would.
    nc::NcSettings s(0, 0);
    s.SetLong("System", "numOfCoordSys", 1);
    for (const char* section : {"AxisX0", "AxisY0", "AxisZ0"}) {
      s.SetDouble(section, "fatalFollow", 1.0);
      s.SetDouble(section, "warnFollow", 0.5);
    }
  }
  std::shared_ptr<Dispatch> card;
  ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &card), automation::S_OK);
  ASSERT_EQ(By(*card, "Open", {Variant(0)}), automation::S_OK);
  for (const std::string& line : nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
    ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text(line.c_str())}), automation::S_OK) << line;
  }
  ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text("I190=60000")}), automation::S_OK);
  // The axes homed through a controller of this client's, which then
  // closes: homing is declined while the server does not yet see the motor
  // at rest, so each axis is homed until it is (bit 10 of the motor's
  // second status word, as the card answers).
  {
    std::shared_ptr<Dispatch> nc = NewNc();
    ASSERT_TRUE(Open(*nc, 0, 0));
    const auto homed = [&](int motor) {
      Variant answer{Bstr()};
      const std::string ask = "#" + std::to_string(motor) + "?";
      if (By(*card, "GetResponse", {Variant(0), Text(ask.c_str()),
                                    Variant::ByRef(&answer, automation::VT_BSTR)}) !=
          automation::S_OK) {
        return false;
      }
      const std::string reply = Show(answer);
      return reply.size() >= 12 &&
             ((std::strtoul(reply.substr(6, 6).c_str(), nullptr, 16) >> 10) & 1u) != 0;
    };
    ASSERT_TRUE(Eventually([&] {
      bool all = true;
      for (int m = 1; m <= 3; ++m) {
        if (homed(m)) continue;
        all = false;
        for (int32_t id : {5056 + m, 5103}) {
          EXPECT_EQ(By(*nc, "Command", {Variant(0), Variant(id), Variant(0), Variant(0.0),
                                        Variant(Bstr())}),
                    automation::S_OK);
        }
      }
      if (!all) std::this_thread::sleep_for(200ms);
      return all;
    }));
    ASSERT_EQ(By(*nc, "Close", {Variant(0)}), automation::S_OK);
  }
  std::ofstream(home_.path() / "good.nc") << "G90 G1 F100\r\nX0.1\r\nY0.1\r\nX0\r\nY0\r\nM30\r\n";
  std::ofstream(home_.path() / "bad-mid.nc") << "G90\r\nG1 X0.1 F100\r\nM98 P300\r\nG1 X0.2\r\nM30\r\n";
  const auto run = [&](const char* program, const char* limit_ms) {
    StartTool({"-d", "0", "load", "0", (home_.path() / program).string(), "mode", "auto", "run",
               limit_ms, "parts"});
    auto code = tool_.Wait(300s);
    return code.ok() ? *code : -1;
  };
  const auto said = [&] { return ReadAll(home_.path() / "tool.err"); };

  EXPECT_EQ(run("good.nc", "120000"), 0) << said();
  EXPECT_EQ(ToolSaid(), "parts 1\n");
  EXPECT_EQ(said(), "");
  // The same without a limit (as for a job of hours): it runs to its end.
  EXPECT_EQ(run("good.nc", "none"), 0) << said();
  EXPECT_EQ(ToolSaid(), "parts 2\n");
  EXPECT_EQ(said(), "");

  EXPECT_EQ(run("bad-mid.nc", "120000"), 1) << ToolSaid();
  EXPECT_EQ(said(),
            "zimo-nc: run: the program was stopped by an error: Syntax Alarm(Inhibit): 0xC011002D "
            "Line 3: Unable to open M98 subroutine file: " +
                (home_.path() / "O300.NC").string() + "\n");
  EXPECT_EQ(ToolSaid(), "");  // the steps after the run were not carried out

  EXPECT_EQ(run("good.nc", "3000"), 1) << ToolSaid();
  EXPECT_EQ(said().rfind("zimo-nc: run: the program did not start within 3000 ms: the error list "
                         "holds Axis Warning(X): 0xC0100011: Motor open loop (and ",
                         0),
            0u)
      << said();
}

// A controller that plays the panel homes a motor only once it sees it at
// rest, and a homing it gets before the card's first status reached it is
// taken for nothing. zimo-nc's homing waits until the controller sees the
// motor: here the card's clock (which also refreshes the status the
// controller reads) is started only once zimo-nc has selected X, so the
// homings that follow come before any status, and every axis is homed all
// the same.
TEST_F(NcServerManualClockTest, TheClientProgramsHomingWaitsUntilTheControllerSeesTheMotor) {
  std::shared_ptr<Dispatch> card;
  ASSERT_NO_FATAL_FAILURE(PrepareCard0(&card));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  StartTool({"-d", "0", "cmd", "5057", "cmd", "5103", "cmd", "5058", "cmd", "5103", "cmd", "5059",
             "cmd", "5103", "parts"});
  ASSERT_TRUE(Eventually([&] { return SelectedLetter(*nc) == 'X'; }));
  EXPECT_EQ(SelectedMotion(*nc), 6);  // no status from the card yet
  EXPECT_EQ(control_.Command("clock 0 on"), "ok");
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << ReadAll(home_.path() / "tool.err");
  EXPECT_EQ(ToolSaid(), "parts 0\n");
  for (int m = 1; m <= 3; ++m) {
    EXPECT_TRUE(Eventually([&] { return Homed(*card, m); })) << "motor " << m;
  }
}

// A homing of a motor the controller sees moving is taken for nothing as
// well: zimo-nc's homing waits until the motor is at rest. Y jogs while the
// card's clock is stopped, so the controller keeps seeing it move; only
// after zimo-nc has selected Y is the jog stopped and the clock started.
TEST_F(NcServerManualClockTest, TheClientProgramsHomingWaitsUntilTheMotorIsAtRest) {
  std::shared_ptr<Dispatch> card;
  ASSERT_NO_FATAL_FAILURE(PrepareCard0(&card));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  ASSERT_EQ(Command(*nc, 5058), automation::S_OK);
  ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text("#2J+")}), automation::S_OK);
  ASSERT_TRUE(StepUntilSelectedMotion(*nc, 1, 20)) << SelectedMotion(*nc);  // seen moving
  ASSERT_EQ(Command(*nc, 5057), automation::S_OK);
  StartTool({"-d", "0", "cmd", "5058", "cmd", "5103", "parts"});
  ASSERT_TRUE(Eventually([&] { return SelectedLetter(*nc) == 'Y'; }));
  EXPECT_EQ(SelectedMotion(*nc), 1);  // still seen moving: the card's clock stands
  ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text("#2J/")}), automation::S_OK);
  EXPECT_EQ(control_.Command("clock 0 on"), "ok");
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << ReadAll(home_.path() / "tool.err");
  EXPECT_EQ(ToolSaid(), "parts 0\n");
  EXPECT_TRUE(Eventually([&] { return Homed(*card, 2); }));
  EXPECT_FALSE(Homed(*card, 1));  // only the selected axis
}

// A mode change aborts every move of the card, a home search too: zimo-nc's
// homing waits until the card reports the motor homed before it goes on.
// The card's clock stands while the search is under way (the search moves
// only with it), so a step after the homing that did not wait would come
// while the search is still on; the clock starts once the search shows.
TEST_F(NcServerManualClockTest, TheClientProgramsHomingEndsBeforeItsNextStep) {
  std::shared_ptr<Dispatch> card;
  ASSERT_NO_FATAL_FAILURE(PrepareCard0(&card));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  ASSERT_EQ(Command(*nc, 5057), automation::S_OK);
  ASSERT_TRUE(StepUntilSelectedMotion(*nc, 0, 20)) << SelectedMotion(*nc);  // seen at rest
  StartTool({"-d", "0", "cmd", "5057", "cmd", "5103", "mode", "auto", "parts"});
  ASSERT_TRUE(Eventually([&] { return Searching(*card, 1); }));
  EXPECT_EQ(control_.Command("clock 0 on"), "ok");
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << ReadAll(home_.path() / "tool.err");
  EXPECT_EQ(ToolSaid(), "parts 0\n");
  EXPECT_TRUE(Homed(*card, 1));
}

// A homing asked while the motor's search is already under way (another
// client's homing, here one sent to the card by hand) is not started again
// by the controller, yet the search must end before the next step: its
// mode change would abort it. The card's clock stands until zimo-nc asks
// the card how the motor stands (or has ended); then the search may end.
TEST_F(NcServerManualClockTest, TheClientProgramsHomingWaitsForASearchAlreadyUnderWay) {
  std::shared_ptr<Dispatch> card;
  ASSERT_NO_FATAL_FAILURE(PrepareCard0(&card));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  ASSERT_EQ(Command(*nc, 5057), automation::S_OK);
  const auto send = [&](const char* line) {
    return By(*card, "SendCommand", {Variant(0), Text(line)}) == automation::S_OK;
  };
  const auto position = [&] {
    Variant answer{Bstr()};
    if (By(*card, "GetResponse", {Variant(0), Text("#1P"),
                                  Variant::ByRef(&answer, automation::VT_BSTR)}) !=
        automation::S_OK) {
      return 0.0;
    }
    return std::strtod(Show(answer).c_str(), nullptr);
  };
  // X's motor well away from its home switch, then its search started.
  ASSERT_TRUE(send("I122=0.5"));
  ASSERT_TRUE(send("#1J=300"));
  ASSERT_TRUE(Eventually([&] {
    return control_.Command("servo 0 100") == "ok" && position() > 290;
  })) << position();
  ASSERT_TRUE(send("I123=0.1"));
  ASSERT_TRUE(send("#1HM"));
  ASSERT_TRUE(StepUntilSelectedMotion(*nc, 3, 1)) << SelectedMotion(*nc);  // seen homing
  const std::size_t before = control_.Log(0).size();
  StartTool({"-d", "0", "cmd", "5057", "cmd", "5103", "mode", "auto", "parts"});
  ASSERT_TRUE(CardGotOrToolEnded(before, "#1?"));
  EXPECT_EQ(control_.Command("clock 0 on"), "ok");
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0) << ReadAll(home_.path() / "tool.err");
  EXPECT_EQ(ToolSaid(), "parts 0\n");
  EXPECT_TRUE(Homed(*card, 1));
}

// A search aborted while zimo-nc waits for it (another client's mode
// change sends the card its abort-all) fails the homing at once, saying so,
// rather than at the end of the wait's limit. The card's clock stands: the
// search can neither end nor be mistaken for ended.
TEST_F(NcServerManualClockTest, TheClientProgramsHomingFailsWhenItsSearchIsAborted) {
  std::shared_ptr<Dispatch> card;
  ASSERT_NO_FATAL_FAILURE(PrepareCard0(&card));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  ASSERT_EQ(Command(*nc, 5057), automation::S_OK);
  ASSERT_TRUE(StepUntilSelectedMotion(*nc, 0, 20)) << SelectedMotion(*nc);  // seen at rest
  const std::size_t before = control_.Log(0).size();
  StartTool({"-d", "0", "cmd", "5057", "cmd", "5103", "parts"});
  ASSERT_TRUE(CardGotOrToolEnded(before, "#1?"));
  ASSERT_EQ(By(*nc, "SetMode", {Variant(0), Variant(1)}), automation::S_OK);  // auto
  auto code = tool_.Wait(300s);
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(ToolSaid(), "");
  EXPECT_NE(ReadAll(home_.path() / "tool.err")
                .find("the home search of motor 1 ended without its home complete"),
            std::string::npos)
      << ReadAll(home_.path() / "tool.err");
  EXPECT_FALSE(Homed(*card, 1));
}

// The motion state of the selected axis is its own motor's: motor 0 (X)
// killed, its loop open, reads 5 while X is selected and Y's motor reads 0.
TEST_F(NcServerTest, TheSelectedAxisMotionStateIsItsOwnMotors) {
  std::shared_ptr<Dispatch> card;
  ASSERT_NO_FATAL_FAILURE(PrepareCard0(&card));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(Open(*nc, 0, 0));
  ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text("#1K")}), automation::S_OK);
  ASSERT_EQ(Command(*nc, 5057), automation::S_OK);
  EXPECT_TRUE(Eventually([&] { return SelectedMotion(*nc) == 5; })) << SelectedMotion(*nc);
  ASSERT_EQ(Command(*nc, 5058), automation::S_OK);
  EXPECT_TRUE(Eventually([&] { return SelectedMotion(*nc) == 0; })) << SelectedMotion(*nc);
}

// A lathe (machine type 2, X and Z) on the older card, all through the
// interface: the program opened, X and Z homed by their command ids, auto
// mode, cycle start. A G71 roughing cycle over a contour of lines and an R
// arc, then its G70 finish; the run counts its part, the two cycle files
// (named for controller 0, coordinate system 0) equal their golden files and the card's motion log equals "lathe.motion"
// (worked out block by block in "lathe.motion.txt"): each cycle streamed
// where its block was queued, after the blocks before it.
TEST_F(NcServerTest, TheLatheProgramRunsThroughTheInterface) {
  {
    nc::NcSettings s(0, 0);
    s.SetLong("System", "OperationMode", 1);
    s.SetLong("System", "machineType", 2);
    s.SetLong("Code", "machine", 2);
    s.SetLong("Code\\Group22", "diameterXAxis", 1062);
    s.SetLong("Code\\Group22", "radiusXAxis", 1063);
    s.SetLong("AxisY0", "Enabled", 0);
    for (const char* section : {"AxisX0", "AxisZ0"}) {
      s.SetLong(section, "Enabled", 1);
      // The simulated plant lags its command more than a real servo would.
      s.SetDouble(section, "fatalFollow", 1.0);
      s.SetDouble(section, "warnFollow", 0.5);
    }
    s.SetLong("AxisX0", "Motor", 0);
    s.SetLong("AxisZ0", "Motor", 2);
  }
  const std::filesystem::path here = std::filesystem::current_path();
  for (const char* f : {"g71out-nc0cs0.nc", "g70out-nc0cs0.nc"}) std::filesystem::remove(here / f);

  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_NE(nc, nullptr);
  // The NC's card programs (reset PLC, words, routines), feed rates per minute.
  std::shared_ptr<Dispatch> card;
  ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &card), automation::S_OK);
  ASSERT_EQ(By(*card, "Open", {Variant(0)}), automation::S_OK);
  for (const std::string& line : nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
    ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text(line.c_str())}), automation::S_OK) << line;
  }
  ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text("I190=60000")}), automation::S_OK);

  ASSERT_TRUE(Open(*nc, 0, 0));
  const std::filesystem::path program = home_.path() / "lathe.nc";
  // Diameter programming (G62.1), a G71 roughing over a contour of lines
  // and an R arc, its G70 finish.
  std::ofstream(program) << "G62.1\r\n"
                            "G0 X8 Z0.2\r\n"
                            "G71 U0.5 R0.1\r\n"
                            "G71 P10 Q20 U0.08 W0.01\r\n"
                            "N10 G0 X2\r\n"
                            "G1 Z-1 F200\r\n"
                            "G2 X3 Z-1.5 R0.5\r\n"
                            "N20 G1 X6\r\n"
                            "G0 X8.4\r\n"
                            "G70 P10 Q20\r\n"
                            "M30\r\n";
  ASSERT_EQ(By(*nc, "OpenFile", {Variant(0), Variant(0), Text(program.string().c_str())}),
            automation::S_OK);
  // The load reads the program ahead to its end before the mode changes (as
  // for the square), so the end handshake's count is known. Its words (the
  // F200 of line 6) stay behind: the mode change reads the program again
  // from the kept last block, so the first block restates the default feed.
  ASSERT_TRUE(Eventually([&] {
    Variant id(0), lines(0), line(0), parse(0), repeat(0), count(0);
    int32_t n = 0, p = -1;
    return By(*nc, "GetProgramStatus",
              {Variant(0), Variant(0), Variant::ByRef(&id, automation::VT_I4),
               Variant::ByRef(&lines, automation::VT_I4), Variant::ByRef(&line, automation::VT_I4),
               Variant::ByRef(&parse, automation::VT_I4), Variant::ByRef(&repeat, automation::VT_I4),
               Variant::ByRef(&count, automation::VT_I4)}) == automation::S_OK &&
           lines.To(&n) == automation::S_OK && parse.To(&p) == automation::S_OK && n > 0 &&
           p >= n;
  }));
  const auto command = [&](int32_t id) {
    return By(*nc, "Command", {Variant(0), Variant(id), Variant(0), Variant(0.0), Variant(Bstr())});
  };
  for (int32_t select : {5057, 5059}) {  // X, then Z
    ASSERT_EQ(command(select), automation::S_OK);
    ASSERT_EQ(command(5103), automation::S_OK);
  }
  // Homed: bit 10 of each motor's second status word, as the card answers.
  const auto homed = [&](int motor) {
    Variant answer{Bstr()};
    const std::string ask = "#" + std::to_string(motor) + "?";
    if (By(*card, "GetResponse", {Variant(0), Text(ask.c_str()),
                                  Variant::ByRef(&answer, automation::VT_BSTR)}) !=
        automation::S_OK) {
      return false;
    }
    const std::string reply = Show(answer);
    if (reply.size() < 12) return false;
    return ((std::strtoul(reply.substr(6, 6).c_str(), nullptr, 16) >> 10) & 1u) != 0;
  };
  ASSERT_TRUE(Eventually([&] { return homed(1) && homed(3); }));

  // The controller's error records, as a client walks them.
  const auto records = [&] {
    Variant header{Bstr()}, message{Bstr()}, count(0), changed(0);
    if (By(*nc, "GetFirstError", {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                                  Variant::ByRef(&message, automation::VT_BSTR),
                                  Variant::ByRef(&count, automation::VT_I4),
                                  Variant::ByRef(&changed, automation::VT_I4)}) != automation::S_OK ||
        count == Variant(0)) {
      return std::string();
    }
    std::string text = Show(header) + " " + Show(message);
    for (;;) {
      Variant more(0);
      if (By(*nc, "GetNextError", {Variant(0), Variant::ByRef(&header, automation::VT_BSTR),
                                   Variant::ByRef(&message, automation::VT_BSTR),
                                   Variant::ByRef(&more, automation::VT_I4)}) != automation::S_OK ||
          more != Variant(1)) {
        return text;
      }
      text += "\n" + Show(header) + " " + Show(message);
    }
  };
  ASSERT_EQ(By(*nc, "SetMode", {Variant(0), Variant(1)}), automation::S_OK);  // NC_MODE_AUTO
  const auto motions = [&] {
    std::vector<std::string> entries;
    const std::string reply = control_.Command("motion-log 0");
    std::string entry;
    for (size_t i = 3; i < reply.size(); ++i) {
      if (reply[i] == '\\' && i + 1 < reply.size()) {
        entry += reply[++i];
      } else if (reply[i] == '|') {
        entries.push_back(entry);
        entry.clear();
      } else {
        entry += reply[i];
      }
    }
    return entries;
  };
  // Cycle start once the rotary buffer is open (a start before it does
  // nothing); a start while the program runs changes nothing.
  ASSERT_TRUE(Eventually([&] {
    if (command(5094) != automation::S_OK) return false;
    std::this_thread::sleep_for(200ms);
    return !motions().empty();
  })) << records() << [&] {
    const std::vector<std::string> log = control_.Log(0);
    return ::testing::PrintToString(
        std::vector<std::string>(log.size() > 80 ? log.end() - 80 : log.begin(), log.end()));
  }();
  const auto parts = [&] {
    Variant n;
    return By(*nc, "PartsTotal", {Variant(0)}, &n, kPropertyGet) == automation::S_OK ? Show(n)
                                                                                      : "?";
  };
  // The cycle files are written when the parser, reading ahead of the card,
  // reaches their blocks (and again on a later pass after the rewind at the
  // program's end): each must hold its golden text at some time of the run.
  const std::filesystem::path golden = ZIMO_NC_AUTOMATION_DATA;
  const std::string want71 = ReadAll(golden / "g71out.nc"), want70 = ReadAll(golden / "g70out.nc");
  std::string last71, last70;
  bool seen71 = false, seen70 = false;
  for (auto end = std::chrono::steady_clock::now() + 90s;
       !(seen71 && seen70 && parts() == "1") && std::chrono::steady_clock::now() < end;) {
    last71 = ReadAll(here / "g71out-nc0cs0.nc");
    last70 = ReadAll(here / "g70out-nc0cs0.nc");
    seen71 = seen71 || last71 == want71;
    seen70 = seen70 || last70 == want70;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(seen71) << last71;
  EXPECT_TRUE(seen70) << last70;
  ASSERT_EQ(parts(), "1") << records();

  // The card stopped on the end's handshake (its own STOP or the rewind's
  // abort): from then on its motion log is final. It must equal the golden
  // log ("lathe.motion", derived beside it in "lathe.motion.txt"); the
  // card's own STOP may follow it, as for the square.
  EXPECT_TRUE(Eventually([&] {
    Variant mode(-1);
    return By(*nc, "GetProgramMode", {Variant(0), Variant(0), Variant::ByRef(&mode, automation::VT_I4)}) ==
               automation::S_OK &&
           Show(mode) == "0";  // NC_PRG_STOP
  }));
  std::vector<std::string> expected;
  {
    std::ifstream in(golden / "lathe.motion");
    for (std::string line; std::getline(in, line);) expected.push_back(line);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(RanAsExpected(motions(), expected));

  for (const char* f : {"g71out-nc0cs0.nc", "g70out-nc0cs0.nc"}) std::filesystem::remove(here / f);
  card.reset();
}

}  // namespace
}  // namespace nc_server_events_test
}  // namespace zimo::server::testing
