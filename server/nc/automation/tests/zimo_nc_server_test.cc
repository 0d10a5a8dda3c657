// The NC object in a running server: clients in their own connections (and
// one in a process of its own), the server started by activation, the
// driver host's simulated cards. Open and Close against the client lists
// and the card, and the program text rows of an open controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "card_fixture.h"
#include "cardsim/attach_eth.h"
#include "cardsim/card.h"
#include "device_server_fixture.h"
#include "failing_object.h"
#include "motion_log_match.h"
#include "nc/automation/nc_enums.h"
#include "nc/runtime/controller.h"
#include "nc/runtime/locks.h"
#include "nc/translator/settings_store.h"

namespace zimo::server::testing {
namespace zimo_nc_server_test {
namespace {

using nc::testing::Listing;
using nc::testing::RanAsExpected;

// IZimoNC's DISPIDs used here.
constexpr DispId kOpen = 0x1, kClose = 0x2, kOpenFile = 0x3, kGetAxisEnabled = 0x1F,
                 kGetProgramLine = 0x76, kGetBufferText = 0x98, kSetBufferText = 0x99,
                 kGetToolData = 0x9F, kSetMode = 0x8, kGetProgramStatus = 0x23,
                 kGetProgramMode = 0x35, kPartsTotal = 0x6E, kCommand = 0x7D, kGetFirstError = 0x87,
                 kGetNextError = 0x88, kGetParametric = 0x7F, kSetParametric = 0x80,
                 kSaveVars = 0x8D, kLoadVars = 0x8E, kClearTextBuffer = 0x30, kCloseFile = 0x4,
                 kFeedrateOverride = 0x45, kBufferMode = 0x34, kDeviceNumber = 0x6;
constexpr DispId kDeviceOpen = 0x1, kDeviceGetResponse = 0x17, kDeviceSendCommand = 0x42;
constexpr char kSquare[] = "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";

// The card's motion for a program run through the interface (the same on
// every card).
std::vector<std::string> Golden(const std::string& name) {
  std::ifstream in(std::string(ZIMO_NC_AUTOMATION_DATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Entries(const std::string& reply) {
  std::vector<std::string> entries;
  if (reply.rfind("ok", 0) != 0) {
    ADD_FAILURE() << reply;
    return entries;
  }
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
}

size_t Count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
}

class NcServerClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server keeps its trace in the home: a failed case shows it (why an
    // open was refused, how long the card's opens took).
    ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", (home_.path() / "server.trace").c_str(), 1), 0);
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
      WriteMill(d);
      // The server mirrors the card's DPR (the status the NC reads).
      auto transport = platform::RegistryKey::Create(
          platform::kHkeyLocalMachine,
          "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\ZimoPCI" + std::to_string(d));
      ASSERT_TRUE(transport.ok());
      ASSERT_TRUE(transport->SetDword("DPRAutoActive", 1).ok());
    }
    // The servo clocks run at wall time: the card's PLC programs answer.
    auto host = platform::Spawn({(zimo::testing::BinDir() / "zimo-drvhost").string(),
                                 "--no-registry", "--card", "pci older", "--card", "pci spran"});
    ASSERT_TRUE(host.ok()) << host.status().ToString();
    host_ = std::move(*host);
    ASSERT_TRUE(control_.Connect());
    for (const char* dev : {"ZimoPCI0", "ZimoPCI1"}) {
      ASSERT_TRUE(
          Eventually([dev] { return std::filesystem::exists(platform::DeviceSocketPath(dev)); }));
    }
  }
  void TearDown() override {
    objects_.clear();
    connections_.clear();
    if (control_.connected()) control_.Command("quit");
    if (host_.valid() && !host_.Wait(20s).ok()) {
      (void)host_.Signal(9);
      (void)host_.Wait();
    }
    (void)platform::UnlinkHomeSharedMemory();
    ::unsetenv("ZIMO_SERVER_TRACE");
    if (HasFailure()) {
      std::ifstream trace(home_.path() / "server.trace");
      std::cout << "the server's trace:\n" << trace.rdbuf() << std::flush;
    }
  }

  // A three-axis mill on `device`, controller `control` (the runtime tests'
  // settings).
  static void WriteMill(int device, int control = 0) {
    nc::NcSettings s(device, control);
    s.SetLong("System", "OperationMode", 1);
    const char* letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
      const std::string section = std::string("Axis") + letters[i] + "0";
      s.SetLong(section, "Enabled", 1);
      s.SetLong(section, "Motor", static_cast<uint32_t>(i));
      s.SetDouble(section, "fatalFollow", 1.0);
      s.SetDouble(section, "warnFollow", 0.5);
    }
  }

  // An object of a client of its own; the first activates the class by
  // name, which starts the server.
  std::shared_ptr<Dispatch> NewObject(const char* prog_id, const Guid& clsid) {
    std::shared_ptr<Dispatch> object;
    if (objects_.empty()) {
      EXPECT_EQ(automation::CreateInstance(prog_id, &object), automation::S_OK);
    } else {
      auto c = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
      EXPECT_TRUE(c.ok());
      if (!c.ok()) return OrFailing(nullptr);
      connections_.push_back(std::move(*c));
      EXPECT_EQ(connections_.back().CreateInstance(clsid, &object), automation::S_OK);
    }
    object = OrFailing(object);
    objects_.push_back(object);
    return object;
  }
  std::shared_ptr<Dispatch> NewNc() { return NewObject("ZimoServer.ZimoNC.1", kClsidZimoNC); }

  HRESULT Open(Dispatch& nc, int32_t device, int32_t control, int32_t* success) {
    Variant ok(int32_t{0});
    const HRESULT hr = Call(nc, kOpen, {Variant(device), Variant(control),
                                        Variant::ByRef(&ok, automation::VT_I4)});
    *success = -1;
    (void)ok.To(success);
    return hr;
  }

  std::vector<std::string> Log(int card) { return control_.Log(card); }
  std::vector<std::string> MotionLog(int card) {
    return Entries(control_.Command("motion-log " + std::to_string(card)));
  }
  HRESULT Command(Dispatch& nc, int32_t id, int32_t iv = 0) {
    return Call(nc, kCommand, {Variant(0), Variant(id), Variant(iv), Variant(0.0), Text("")});
  }


  // A program file in the test's home; its path.
  std::string WriteProgram(const std::string& name, const std::string& text) {
    const std::filesystem::path path = platform::ZimoHome() / name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path.string();
  }

  // The NC's card programs on `card` and feed rates per minute, through a
  // device object of the test's own.
  void PrepareCard(Dispatch& device, int32_t card, bool spran) {
    ASSERT_EQ(Call(device, kDeviceOpen, {Variant(card)}), automation::S_OK);
    for (const std::string& line :
         nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, spran, false)) {
      ASSERT_EQ(Call(device, kDeviceSendCommand, {Variant(card), Text(line.c_str())}),
                automation::S_OK)
          << line;
    }
    // Feed rates per minute, and the motors' loops closed (a killed motor
    // is not homed).
    for (const char* line : {"I190=60000"}) {
      ASSERT_EQ(Call(device, kDeviceSendCommand, {Variant(card), Text(line)}), automation::S_OK);
    }
  }

  // Whether motor `m` of `card` reports its home complete.
  bool Homed(Dispatch& device, int32_t card, int m) {
    Variant reply(Bstr(u""));
    const std::string ask = "#" + std::to_string(m) + "?";
    if (Call(device, kDeviceGetResponse,
             {Variant(card), Text(ask.c_str()), Variant::ByRef(&reply, automation::VT_BSTR)}) !=
        automation::S_OK) {
      return false;
    }
    Bstr text;
    (void)reply.To(&text);
    const std::string r = text.ToAnsi();
    if (r.size() < 12) return false;
    const unsigned long second = std::strtoul(r.substr(6, 6).c_str(), nullptr, 16);
    return ((second >> 10) & 1u) != 0;
  }

  int32_t Long(Dispatch& nc, DispId id, uint16_t kind = automation::kPropertyGet) {
    Variant v(int32_t{-1});
    EXPECT_EQ(Call(nc, id, {Variant(0)}, &v, kind), automation::S_OK);
    int32_t out = -1;
    (void)v.To(&out);
    return out;
  }

  // Whether controller 0 has parsed its program to the last line.
  bool Parsed(Dispatch& nc) {
    Variant id(0), lines(0), line(0), parse(0), repeat(0), count(0);
    const HRESULT hr = Call(nc, kGetProgramStatus,
                            {Variant(0), Variant(0), Variant::ByRef(&id, automation::VT_I4),
                             Variant::ByRef(&lines, automation::VT_I4),
                             Variant::ByRef(&line, automation::VT_I4),
                             Variant::ByRef(&parse, automation::VT_I4),
                             Variant::ByRef(&repeat, automation::VT_I4),
                             Variant::ByRef(&count, automation::VT_I4)});
    int32_t n = 0, p = -1;
    (void)lines.To(&n);
    (void)parse.To(&p);
    return hr == automation::S_OK && n > 0 && p >= n;
  }

  // The simulated Ethernet card `card` as device 2, on a loopback address
  // of this process's own, its servo clock running and a mill written for
  // it; null when it could not be attached.
  std::unique_ptr<cardsim::EthAttachment> AttachEthCard(cardsim::Card& card) {
    static std::atomic<uint32_t> counter{0};
    const uint32_t v = static_cast<uint32_t>(::getpid()) % 60000u * 4u + counter++ % 4u;
    const std::string address = "127." + std::to_string(1 + v / 65536 % 254) + "." +
                                std::to_string(v / 256 % 256) + "." + std::to_string(1 + v % 250);
    cardsim::EthOptions options;
    options.address = address;
    auto attached = cardsim::EthAttachment::Start(card, options);
    EXPECT_TRUE(attached.ok()) << attached.status().ToString();
    if (!attached.ok()) return nullptr;
    card.StartServoClock();
    auto ip = cardsim::ParseIpv4(address);
    EXPECT_TRUE(ip.ok());
    const std::string zimo = "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\";
    auto device = platform::RegistryKey::Create(platform::kHkeyLocalMachine, zimo + "Device2");
    auto transport = platform::RegistryKey::Create(platform::kHkeyLocalMachine, zimo + "ZimoETH0");
    EXPECT_TRUE(ip.ok() && device.ok() && transport.ok());
    if (!ip.ok() || !device.ok() || !transport.ok()) return nullptr;
    EXPECT_TRUE(device->SetDword("Location", 3).ok());
    EXPECT_TRUE(device->SetDword("Enumeration", 0).ok());
    EXPECT_TRUE(transport->SetDword("IPAddress", *ip).ok());
    EXPECT_TRUE(transport->SetDword("TCPMode", 0).ok());
    EXPECT_TRUE(transport->SetDword("DPRAutoActive", 1).ok());
    WriteMill(2);
    return std::move(*attached);
  }

  // Controller 1 opened by `other` on `device` (a mill written for it), with
  // a one-line program whose first line says "G1 Z3 F100": the client of the
  // other controller that a held-up call must not keep waiting.
  void OpenOtherController(Dispatch& other, int32_t device) {
    WriteMill(device, 1);
    int32_t ok = 0;
    ASSERT_EQ(Open(other, device, 1, &ok), automation::S_OK);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(
        Call(other, kOpenFile,
             {Variant(1), Variant(0), Text(WriteProgram("other.nc", "G1 Z3 F100\r\n").c_str())}),
        automation::S_OK);
  }

  // The square through IZimoNC alone on `card`, up to the cycle start:
  // open, load, home each axis (select it, then home), auto mode.
  void ReadyToStart(Dispatch& device, Dispatch& nc, int32_t card, bool spran) {
    PrepareCard(device, card, spran);
    int32_t ok = 0;
    ASSERT_EQ(Open(nc, card, 0, &ok), automation::S_OK);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(Call(nc, kOpenFile, {Variant(0), Variant(0), Text(WriteProgram("square.nc", kSquare).c_str())}),
              automation::S_OK);
    // The load parses the program ahead to its end (one handshake) before
    // the mode changes; the mode change parses it again.
    ASSERT_TRUE(Eventually([&] { return Parsed(nc); }));
    ASSERT_EQ(Call(device, kDeviceSendCommand, {Variant(card), Text("#1J/#2J/#3J/")}),
              automation::S_OK);
    // The operator homes each axis that is not homed yet (select it, then
    // home) until all are: homing is declined while the server still sees
    // the motor moving.
    ASSERT_TRUE(Eventually([&] {
      bool all = true;
      for (int m = 1; m <= 3; ++m) {
        if (Homed(device, card, m)) continue;
        all = false;
        EXPECT_EQ(Command(nc, 5056 + m), automation::S_OK);
        EXPECT_EQ(Command(nc, 5103), automation::S_OK);
      }
      if (!all) std::this_thread::sleep_for(200ms);
      return all;
    }));
    ASSERT_EQ(Call(nc, kSetMode, {Variant(0), Variant(int32_t{NC_MODE_AUTO})}), automation::S_OK);
    // The whole program is parsed ahead again before the start.
    ASSERT_TRUE(Eventually([&] { return Parsed(nc); }));
  }

  // The square through IZimoNC alone on `card`: ready to start, then the
  // cycle start, to the part's end.
  void RunSquare(int32_t card, bool spran,
                 std::function<std::vector<std::string>()> motion_log = {}) {
    if (!motion_log) motion_log = [this, card] { return MotionLog(card); };
    std::shared_ptr<Dispatch> device = NewObject("ZimoServer.ZimoDevice.1", kClsidZimoDevice);
    std::shared_ptr<Dispatch> nc = NewNc();
    ASSERT_TRUE(device && nc);
    ASSERT_NO_FATAL_FAILURE(ReadyToStart(*device, *nc, card, spran));
    // The monitor opens the system's rotary buffer a moment after the mode
    // change; a cycle start before that is declined (nothing to run yet), so
    // the start is given again until the card moves (a start while running
    // changes nothing).
    ASSERT_TRUE(Eventually([&] {
      EXPECT_EQ(Command(*nc, 5094), automation::S_OK);
      std::this_thread::sleep_for(200ms);
      return !motion_log().empty();
    }));
    // A generous deadline: on a loaded machine the Ethernet card's run alone
    // takes many seconds.
    const auto part_made = [&] {
      for (auto end = std::chrono::steady_clock::now() + 90s;
           std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms)) {
        if (Long(*nc, kPartsTotal) == 1) return true;
      }
      return false;
    };
    ASSERT_TRUE(part_made())
        << "the card's motion:" << Listing(motion_log())
        << (card < 2 ? "what the card received:" + Listing(Log(card)) : std::string());
    // The card stopped on the last handshake (its own STOP or the rewind's
    // abort): from then on its motion log is final.
    EXPECT_TRUE(Eventually([&] {
      Variant mode(-1);
      int32_t m = -1;
      return Call(*nc, kGetProgramMode,
                  {Variant(0), Variant(0), Variant::ByRef(&mode, automation::VT_I4)}) ==
                 automation::S_OK &&
             mode.To(&m) == automation::S_OK && m == NC_PRG_STOP;
    }));
    EXPECT_TRUE(RanAsExpected(motion_log(), Golden("square.motion")));
    // The error list holds no stop or fatal record.
    for (const auto& [heading, message] : Errors(*nc)) {
      EXPECT_EQ(heading.find("Stop"), std::string::npos) << heading;
      EXPECT_EQ(heading.find("Fatal"), std::string::npos) << heading;
    }
  }

  // Controller 0's error list as its records' headings and messages.
  std::vector<std::pair<std::string, std::string>> Errors(Dispatch& nc) {
    std::vector<std::pair<std::string, std::string>> records;
    Variant heading(Bstr(u"")), message(Bstr(u"")), count(0), changed(0), more(0);
    EXPECT_EQ(Call(nc, kGetFirstError,
                   {Variant(0), Variant::ByRef(&heading, automation::VT_BSTR),
                    Variant::ByRef(&message, automation::VT_BSTR),
                    Variant::ByRef(&count, automation::VT_I4),
                    Variant::ByRef(&changed, automation::VT_I4)}),
              automation::S_OK);
    int32_t n = 0;
    (void)count.To(&n);
    for (int32_t i = 0; i < n; ++i) {
      Bstr h, m;
      (void)heading.To(&h);
      (void)message.To(&m);
      records.emplace_back(h.ToAnsi(), m.ToAnsi());
      if (i + 1 < n && Call(nc, kGetNextError,
                            {Variant(0), Variant::ByRef(&heading, automation::VT_BSTR),
                             Variant::ByRef(&message, automation::VT_BSTR),
                             Variant::ByRef(&more, automation::VT_I4)}) != automation::S_OK) {
        ADD_FAILURE() << "record " << i + 2 << " of " << n << " could not be read";
        break;
      }
    }
    return records;
  }

  zimo::testing::TempHome home_;
  platform::Process host_;
  HostControl control_;
  std::vector<automation::ServerConnection> connections_;
  std::vector<std::shared_ptr<Dispatch>> objects_;
};

TEST_F(NcServerClientsTest, OpenAndCloseFollowTheClientList) {
  // The version-independent name starts the server as well.
  std::shared_ptr<Dispatch> first = NewObject("ZimoServer.ZimoNC", kClsidZimoNC);
  std::shared_ptr<Dispatch> second = NewNc();
  std::shared_ptr<Dispatch> stranger = NewNc();
  ASSERT_TRUE(first && second && stranger);
  int32_t ok = 0;
  ASSERT_EQ(Open(*first, 0, 0, &ok), automation::S_OK);
  EXPECT_EQ(ok, 1);
  const size_t closes = Count(Log(0), "close");
  // A second Open by the same object calls nothing.
  EXPECT_EQ(Open(*first, 0, 0, &ok), automation::S_OK);
  EXPECT_EQ(ok, 1);
  ASSERT_EQ(Open(*second, 0, 0, &ok), automation::S_OK);
  EXPECT_EQ(ok, 1);
  // A Close by an object that never opened changes nothing; nor does the
  // first one's while the second stays.
  EXPECT_EQ(Call(*stranger, kClose, {Variant(0)}), automation::S_OK);
  EXPECT_EQ(Call(*first, kClose, {Variant(0)}), automation::S_OK);
  EXPECT_EQ(Count(Log(0), "close"), closes);
  // The last listed object's Close closes the controller (the card
  // programs the open downloaded end with "close" too: the count moves on).
  EXPECT_EQ(Call(*second, kClose, {Variant(0)}), automation::S_OK);
  EXPECT_TRUE(Eventually([&] { return Count(Log(0), "close") == closes + 1; }));
}

// The square through IZimoNC alone gives the card the same motion on the
// older and the SPRAN card, and counts one part.
TEST_F(NcServerClientsTest, TheSquareRunsThroughTheInterfaceOnTheOlderCard) { RunSquare(0, false); }

TEST_F(NcServerClientsTest, TheSquareRunsThroughTheInterfaceOnTheSpranCard) { RunSquare(1, true); }

// An Ethernet SPRAN card, served by this test process on a loopback address
// of its own, with its servo clock at wall time.
TEST_F(NcServerClientsTest, TheSquareRunsThroughTheInterfaceOnAnEthernetCard) {
  cardsim::Card eth_card(cardsim::CardModel::Spran());
  std::unique_ptr<cardsim::EthAttachment> attached = AttachEthCard(eth_card);
  ASSERT_TRUE(attached);
  RunSquare(2, true, [&eth_card] { return eth_card.MotionLog(); });
  objects_.clear();
  connections_.clear();
  attached->Stop();
}

// Program text, axes and a file that cannot be opened, on an open
// controller.
TEST_F(NcServerClientsTest, ProgramTextAndAxesOfAnOpenController) {
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(nc);
  int32_t ok = 0;
  ASSERT_EQ(Open(*nc, 0, 0, &ok), automation::S_OK);
  EXPECT_EQ(Call(*nc, kOpenFile, {Variant(0), Variant(0), Text("/no/such/program.nc")}),
            automation::S_FALSE);
  ASSERT_EQ(Call(*nc, kOpenFile, {Variant(0), Variant(0), Text(WriteProgram("square.nc", kSquare).c_str())}),
            automation::S_OK);
  auto line = [&](int32_t n, std::string* text) {
    Variant v(Bstr(u"old"));
    const HRESULT hr = Call(*nc, kGetProgramLine,
                            {Variant(0), Variant(0), Variant(n), Variant::ByRef(&v, automation::VT_BSTR)});
    Bstr b;
    (void)v.To(&b);
    *text = b.ToAnsi();
    return hr;
  };
  std::string text;
  EXPECT_EQ(line(1, &text), automation::S_OK);
  EXPECT_EQ(text, "X1");
  EXPECT_EQ(line(6, &text), automation::S_FALSE);
  EXPECT_EQ(text, "");
  // An empty text keeps the old one and still rewinds (the card is told to
  // abort the system's program).
  const size_t aborts = Count(Log(0), "&1 A");
  EXPECT_EQ(Call(*nc, kSetBufferText, {Variant(0), Variant(0), Variant(1), Variant(0), Text("")}),
            automation::S_OK);
  EXPECT_TRUE(Eventually([&] { return Count(Log(0), "&1 A") > aborts; }));
  Variant all(Bstr(u""));
  EXPECT_EQ(Call(*nc, kGetBufferText,
                 {Variant(0), Variant(0), Variant(0), Variant::ByRef(&all, automation::VT_BSTR)}),
            automation::S_OK);
  Bstr b;
  (void)all.To(&b);
  EXPECT_EQ(b.ToAnsi(), kSquare);
  // X, Y and Z are the mill's axes; B is not; coord 2 is no system.
  EXPECT_EQ(Call(*nc, kGetAxisEnabled, {Variant(0), Variant(0), Variant(uint8_t{'X'})}),
            automation::S_OK);
  EXPECT_EQ(Call(*nc, kGetAxisEnabled, {Variant(0), Variant(0), Variant(uint8_t{'B'})}),
            automation::S_FALSE);
  EXPECT_EQ(Call(*nc, kGetAxisEnabled, {Variant(0), Variant(2), Variant(uint8_t{'X'})}),
            automation::E_INVALIDARG);
}

// Parametric variables by region: locals of the loaded program, the two
// common ranges, and the variables file written and read back.
TEST_F(NcServerClientsTest, ParametricVariablesByRegionAndTheirFile) {
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(nc);
  int32_t ok = 0;
  ASSERT_EQ(Open(*nc, 0, 0, &ok), automation::S_OK);
  auto set = [&](const char* region, int32_t index, double value) {
    return Call(*nc, kSetParametric,
                {Variant(0), Variant(0), Text(region), Variant(index), Variant(value)});
  };
  auto get = [&](const char* region, int32_t index, double* value) {
    Variant v(-1.0);
    const HRESULT hr = Call(*nc, kGetParametric,
                            {Variant(0), Variant(0), Text(region), Variant(index),
                             Variant::ByRef(&v, automation::VT_R8)});
    (void)v.To(value);
    return hr;
  };
  double v = 0;
  // With no program loaded a local is the system's own, kept between calls.
  EXPECT_EQ(set("L", 1, 5.25), automation::S_OK);
  EXPECT_EQ(get("L", 1, &v), automation::S_OK);
  EXPECT_EQ(v, 5.25);
  ASSERT_EQ(Call(*nc, kOpenFile, {Variant(0), Variant(0), Text(WriteProgram("square.nc", kSquare).c_str())}),
            automation::S_OK);
  for (const auto& [region, index, value] :
       {std::tuple<const char*, int32_t, double>{"L", 1, 1.25}, {"G1", 5, 2.5}, {"G2", 0, 7.75}}) {
    SCOPED_TRACE(region);
    EXPECT_EQ(set(region, index, value), automation::S_OK);
    EXPECT_EQ(get(region, index, &v), automation::S_OK);
    EXPECT_EQ(v, value);
  }
  EXPECT_EQ(set("X", 1, 1.0), automation::S_FALSE);
  EXPECT_EQ(get("G3", 1, &v), automation::S_FALSE);
  // #500 is in the range the file keeps: saved, changed, read back.
  EXPECT_EQ(Call(*nc, kSaveVars, {Variant(0)}), automation::S_OK);
  EXPECT_EQ(set("G2", 0, 1.0), automation::S_OK);
  EXPECT_EQ(Call(*nc, kLoadVars, {Variant(0)}), automation::S_OK);
  EXPECT_EQ(get("G2", 0, &v), automation::S_OK);
  EXPECT_EQ(v, 7.75);
}

// Record 6 of coordinate system 1 of controller 1, as the tool table's own
// tests have it from the same settings.
constexpr const char* kToolRecordFixture[] = {
    "01000000010000000200000003000000", "01000000040000000500000006000000",
    "0700000000000000000000000000f03f", "0000000000000040000000000000e03f",
    "000000000000f0bf0000000000000000", "0000000000000000000000000000d03f",
    "0100000000000000000000000000d03f", "000000000000e0bf000000000000f83f",
    "000000000000000000000000000000c0", "00000000000000000000000000000000",
    "00000000000000000000000000000000", "00000000000000000000000000805640",
    "0000000000000000000000000000c03f", "00000000000000000000000000000000",
    "0000000000000000000000000000d0bf", "00000000000000000000000000000000",
    "00000000000008400000000000001040", "00000000000000c00000000000000000",
    "00000000000000000000000000000000",
};

TEST_F(NcServerClientsTest, ToolDataIsTheRecordAsClientsReadIt) {
  nc::NcSettings s(0, 1);
  ASSERT_EQ(s.SetLong("System", "numOfTools", 6), 0);
  const std::string t = "CoordSys1\\Tools\\6";
  for (const auto& [name, value] : {std::pair<const char*, uint32_t>{"type", 2}, {"material", 3},
                                    {"metric", 1}, {"hand", 4}, {"direction", 5}, {"pot", 7},
                                    {"diacomp", 1}}) {
    ASSERT_EQ(s.SetLong(t, name, value), 0);
  }
  for (const auto& [name, value] :
       {std::pair<const char*, double>{"diameter", 1.0}, {"radius", 2.0}, {"length", 0.5},
        {"pivotlength", -1.0}, {"cornerrad", 0.25}, {"comp", 0.25}, {"compwear", -0.5},
        {"ofsx", 1.5}, {"ofsz", -2.0}, {"ofsc", 90.0}, {"ofs2y", 0.125}, {"ofs2w", -0.25},
        {"gaugez", 3.0}, {"turretX", 4.0}, {"turretZ", -2.0}}) {
    ASSERT_EQ(s.SetDouble(t, name, value), 0);
  }
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(nc);
  int32_t ok = 0;
  ASSERT_EQ(Open(*nc, 0, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  Variant data;
  ASSERT_EQ(Call(*nc, kGetToolData,
                 {Variant(1), Variant(1), Variant(5), Variant::ByRef(&data, automation::VT_VARIANT)}),
            automation::S_OK);
  ASSERT_EQ(data.vt(), automation::VT_ARRAY | automation::VT_UI1);
  std::string hex;
  for (uint8_t byte : data.array().bytes()) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  std::string fixture;
  for (const char* line : kToolRecordFixture) fixture += line;
  EXPECT_EQ(hex, fixture);
  EXPECT_EQ(Call(*nc, kGetToolData,
                 {Variant(1), Variant(1), Variant(100), Variant::ByRef(&data, automation::VT_VARIANT)}),
            automation::E_INVALIDARG);
  EXPECT_EQ(Call(*nc, kClose, {Variant(1)}), automation::S_OK);
}

TEST_F(NcServerClientsTest, AClientKilledWhileListedIsUnlistedAndTheControllerCloses) {
  // A client in its own process opens controller 0 on card 0 and is killed
  // while it waits.
  auto client = platform::Spawn({(zimo::testing::BinDir() / "zimo-nc").string(), "-d", "0",
                                 "-c", "0", "wait", "600000"});
  ASSERT_TRUE(client.ok());
  platform::Process p = std::move(*client);
  ASSERT_TRUE(Eventually([&] { return Count(Log(0), "enable plc 1") > 0; }))
      << "the controller never opened";
  // Calls run one at a time: this Open comes after the client's. While the
  // client is listed, the controller stays bound to card 0.
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(other);
  int32_t ok = -1;
  EXPECT_EQ(Open(*other, 1, 0, &ok), automation::S_FALSE);
  EXPECT_EQ(ok, 0);
  const size_t closes = Count(Log(0), "close");
  (void)p.Signal(9);
  (void)p.Wait();
  // Its object went: the controller closed and opens anew on card 1.
  EXPECT_TRUE(Eventually([&] { return Count(Log(0), "close") == closes + 1; }));
  EXPECT_TRUE(Eventually([&] {
    int32_t opened = 0;
    return Open(*other, 1, 0, &opened) == automation::S_OK && opened == 1;
  }));
  EXPECT_GT(Count(Log(1), "enable plc 1"), 0u);
}

// The first line of coordinate system 0's program of `nc`'s controller
// `control`, as a client reads it.
std::string FirstLine(Dispatch& nc, int32_t control) {
  Variant v(Bstr(u""));
  if (Call(nc, kGetProgramLine,
           {Variant(control), Variant(0), Variant(0), Variant::ByRef(&v, automation::VT_BSTR)}) !=
      automation::S_OK) {
    return "(no answer)";
  }
  Bstr b;
  (void)v.To(&b);
  return b.ToAnsi();
}

// How many times the server's trace file holds `text`.
size_t TraceCount(const std::filesystem::path& trace, const std::string& text) {
  std::ifstream in(trace);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

// A controller's program lock of coordinate system 0 (controller 0's
// unless told), taken by the test for as long as it likes: what a card that
// stopped answering does to a load's or a rewind's card work, which holds
// that lock while it waits for the card. Given back at the latest when the
// holder goes.
class HeldProgramLock {
 public:
  explicit HeldProgramLock(unsigned control = 0) {
    auto m = platform::NamedMutex::Create(nc::NcLocks::BufferName(control, 0));
    if (m.ok()) mutex_ = std::move(*m);
  }
  ~HeldProgramLock() { Release(); }
  bool Take() { return mutex_.valid() && (held_ = mutex_.Lock().ok()); }
  void Release() {
    if (held_) (void)mutex_.Unlock();
    held_ = false;
  }

 private:
  platform::NamedMutex mutex_;
  bool held_ = false;
};

// A load and the operator's rewind whose card work is held up run apart
// from the server's one serving thread: the other controller's client is
// served meanwhile, and each held call ends with its result once its card
// work can go on.
TEST_F(NcServerClientsTest, ALoadOrRewindHeldUpKeepsNoOtherClientWaiting) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  // The server started by this test's first client takes the trace file.
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> held = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(held && other);
  int32_t ok = 0;
  ASSERT_EQ(Open(*held, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(Open(*other, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  const std::string first = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string second = WriteProgram("second.nc", "G1 Y2 F100\r\nM30\r\n");
  ASSERT_EQ(Call(*held, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())}),
            automation::S_OK);
  ASSERT_EQ(Call(*other, kOpenFile,
                 {Variant(1), Variant(0), Text(WriteProgram("other.nc", "G1 Z3 F100\r\n").c_str())}),
            automation::S_OK);

  struct Step {
    const char* traced;
    std::function<HRESULT()> call;
  };
  const std::vector<Step> steps = {
      {"controller 0: a load runs apart",
       [&] { return Call(*held, kOpenFile, {Variant(0), Variant(0), Text(second.c_str())}); }},
      {"controller 0: the operator's rewind runs apart", [&] { return Command(*held, 5096); }},
      {"controller 0: a program text's rewind runs apart",
       [&] {
         return Call(*held, kSetBufferText,
                     {Variant(0), Variant(0), Variant(1), Variant(0), Text("G1 X5 F100\r\nM30\r\n")});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.traced);
    const size_t before = TraceCount(trace, step.traced);
    // Declared before the lock, so that whatever fails the lock is given
    // back before the call is waited for.
    std::future<HRESULT> call;
    HeldProgramLock lock;
    ASSERT_TRUE(lock.Take());
    call = std::async(std::launch::async, step.call);
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, step.traced) > before; }))
        << "the call never began its card work apart";
    // The other controller's client, while the held call still waits.
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    if (served.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the other controller's client waited for the held call";
      lock.Release();
    }
    EXPECT_EQ(served.get(), "G1 Z3 F100");
    EXPECT_NE(call.wait_for(0s), std::future_status::ready) << "the held call did not wait";
    lock.Release();
    EXPECT_EQ(call.get(), automation::S_OK);
  }
  // The load took the second program and the rewind kept it; the new text
  // replaced it.
  EXPECT_EQ(FirstLine(*held, 0), "G1 X5 F100");
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// A client's load whose card work was held up, then ended, while a later
// call of the other controller still waits on the serving thread: the
// load's client is answered once its own work has ended, not after that
// later wait (its reply waited until the later call's ended: until the
// other load's lock went, or the open's bound, 30 s). The later call is a
// load held up the same way, then an open of an Ethernet card that stopped
// answering, still waiting for its card when the load's lock goes: the open
// is seen still waiting by its trace, which tells its refusal at the bound
// before the open answers.
TEST_F(NcServerClientsTest, ALoadIsAnsweredOnceItsWorkEndsThoughALaterCallStillWaits) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  cardsim::Card eth_card(cardsim::CardModel::Spran());
  std::unique_ptr<cardsim::EthAttachment> attached = AttachEthCard(eth_card);
  ASSERT_TRUE(attached);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> later = NewNc();
  std::shared_ptr<Dispatch> opener = NewNc();
  ASSERT_TRUE(loader && later && opener);
  int32_t ok = 0;
  ASSERT_EQ(Open(*loader, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  const std::string first = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string second = WriteProgram("second.nc", "G1 Y2 F100\r\nM30\r\n");
  const auto load = [&](Dispatch& nc, int32_t control, const std::string& path) {
    return std::async(std::launch::async, [&nc, control, path] {
      return Call(nc, kOpenFile, {Variant(control), Variant(0), Text(path.c_str())});
    });
  };
  // Controller 1's load, held at its program lock: begun apart.
  const std::string loading = "controller 1: a load runs apart";
  {
    SCOPED_TRACE("a later load of the other controller, held up too");
    ASSERT_EQ(Open(*later, 0, 0, &ok), automation::S_OK);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(Call(*later, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())}),
              automation::S_OK);
    // (Declared before the locks, so that these are given back before the
    // calls are waited for.)
    std::future<HRESULT> held;
    std::future<HRESULT> nested;
    HeldProgramLock lock(1);
    HeldProgramLock later_lock(0);
    ASSERT_TRUE(lock.Take());
    ASSERT_TRUE(later_lock.Take());
    const size_t loads = TraceCount(trace, loading);
    held = load(*loader, 1, second);
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, loading) > loads; }));
    const std::string later_loading = "controller 0: a load runs apart";
    const size_t later_loads = TraceCount(trace, later_loading);
    nested = load(*later, 0, second);
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, later_loading) > later_loads; }));
    lock.Release();
    // Only a hang runs this out (the later load's lock is still held).
    if (held.wait_for(600s) != std::future_status::ready) {
      ADD_FAILURE() << "the load's client waited for the later load";
      later_lock.Release();
    }
    EXPECT_EQ(held.get(), automation::S_OK);
    EXPECT_NE(nested.wait_for(0s), std::future_status::ready) << "the later load did not wait";
    later_lock.Release();
    EXPECT_EQ(nested.get(), automation::S_OK);
    EXPECT_EQ(FirstLine(*loader, 1), "G1 Y2 F100");
    EXPECT_EQ(FirstLine(*later, 0), "G1 Y2 F100");
    ASSERT_EQ(Call(*later, kClose, {Variant(0)}), automation::S_OK);
  }
  {
    SCOPED_TRACE("a later open of an Ethernet card that stopped answering");
    struct Unmute {
      cardsim::Card& card;
      ~Unmute() { card.script().SetMuted(false); }
    } unmute{eth_card};
    std::future<std::pair<HRESULT, int32_t>> open;
    std::future<HRESULT> held;
    HeldProgramLock lock(1);
    ASSERT_TRUE(lock.Take());
    const size_t loads = TraceCount(trace, loading);
    held = load(*loader, 1, first);
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, loading) > loads; }));
    eth_card.script().SetMuted(true);
    const std::string opening = "controller 0: its open on device 2 works apart";
    const size_t opens = TraceCount(trace, opening);
    open = std::async(std::launch::async, [&] {
      int32_t opened = -1;
      const HRESULT hr = Open(*opener, 2, 0, &opened);
      return std::make_pair(hr, opened);
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, opening) > opens; }))
        << "the open never began its card work apart";
    lock.Release();
    // (Whether the answer came before the open's refusal is not asked:
    // the refusal comes at a fixed 30 s after the card's last answer, and a
    // busy machine may take that long for the load. The step above shows
    // the order by events alone.)
    EXPECT_EQ(held.get(), automation::S_OK);
    EXPECT_EQ(FirstLine(*loader, 1), "G1 X1 F100");
    const auto [hr, opened] = open.get();
    EXPECT_EQ(hr, automation::S_FALSE);
    EXPECT_EQ(opened, 0);
  }
  objects_.clear();
  connections_.clear();
  attached->Stop();
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// The first entry of `log` from `from` on that is `entry`; the log's size
// when none is.
size_t IndexOf(const std::vector<std::string>& log, size_t from, const std::string& entry) {
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i] == entry) return i;
  }
  return log.size();
}

// A client's cycle start works with the card apart from the server's one
// serving thread. Held up (here at its program lock, as a card that stopped
// answering holds it up at its exchanges) it keeps the other controller's
// client waiting no longer; a second start meanwhile is refused at once,
// saying why; and what an operator gives after it, a feed hold, a feed
// override, a buffer reset and a search, waits for it: the card gets the
// run before the hold (a search or buffer reset that went first dropped the
// start for its ring reset).
TEST_F(NcServerClientsTest, ACycleStartHeldUpHoldsNoOneAndWhatFollowsItWaitsForIt) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  std::shared_ptr<Dispatch> device = NewObject("ZimoServer.ZimoDevice.1", kClsidZimoDevice);
  std::shared_ptr<Dispatch> nc = NewNc();
  std::shared_ptr<Dispatch> second = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(device && nc && second && other);
  ASSERT_NO_FATAL_FAILURE(OpenOtherController(*other, 0));
  ASSERT_NO_FATAL_FAILURE(ReadyToStart(*device, *nc, 1, true));
  int32_t ok = 0;
  ASSERT_EQ(Open(*second, 1, 0, &ok), automation::S_OK);
  const std::string started = "controller 0: the operator's cycle start runs apart";
  const std::string command = "controller 0: an operator command given during a cycle start";
  const std::string setting = "controller 0: an operator's setting given during a cycle start";
  const std::string searching = "controller 0: a search waits for a cycle start";
  // What the operator gives after the start, in this order: the trace that
  // tells it waits, and the call.
  struct Given {
    const char* what;
    const std::string& traced;
    std::function<HRESULT()> call;
  };
  const std::vector<Given> afterwards = {
      {"the feed hold", command, [&] { return Command(*second, 5095); }},
      {"the feed override", setting,
       [&] {
         return Call(*second, kFeedrateOverride, {Variant(0), Variant(0), Variant(100.0)}, nullptr,
                     automation::kPropertyPut);
       }},
      {"the buffer reset", setting,
       [&] {
         return Call(*second, kBufferMode, {Variant(0), Variant(0), Variant(2)}, nullptr,
                     automation::kPropertyPut);
       }},
      {"the search", searching,
       [&] {
         return Call(*second, kCommand,
                     {Variant(0), Variant(5097), Variant(0), Variant(0.0), Text("Y1")});
       }},
  };
  bool held = false;
  // A start given before the monitor has opened the system's rotary buffer
  // and restarted its parse (a moment after the mode change) is declined
  // before it takes its lock, and sends no run: given again until one does.
  for (int attempt = 0; attempt < 20 && !held; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const size_t from = Log(1).size();
    std::future<HRESULT> start;
    std::vector<std::future<HRESULT>> calls;
    std::vector<bool> waited;
    {
      HeldProgramLock lock;
      ASSERT_TRUE(lock.Take());
      const size_t starts = TraceCount(trace, started);
      start = std::async(std::launch::async, [&] { return Command(*nc, 5094); });
      EXPECT_TRUE(Eventually([&] { return TraceCount(trace, started) > starts; }))
          << "the start did not run apart from the serving thread";
      std::future<std::string> served =
          std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
      if (served.wait_for(120s) != std::future_status::ready) {
        ADD_FAILURE() << "the other controller's client waited for the start";
        lock.Release();
      }
      EXPECT_EQ(served.get(), "G1 Z3 F100");
      std::this_thread::sleep_for(300ms);
      if (start.wait_for(0s) == std::future_status::ready) {
        EXPECT_EQ(start.get(), automation::S_OK);
        continue;
      }
      EXPECT_EQ(Command(*second, 5094), automation::S_OK);
      for (const Given& given : afterwards) {
        const size_t before = TraceCount(trace, given.traced);
        calls.push_back(std::async(std::launch::async, given.call));
        EXPECT_TRUE(Eventually([&] {
          return TraceCount(trace, given.traced) > before ||
                 calls.back().wait_for(0s) == std::future_status::ready;
        })) << given.what;
      }
      for (auto& call : calls) waited.push_back(call.wait_for(0s) != std::future_status::ready);
    }
    EXPECT_EQ(start.get(), automation::S_OK);
    for (auto& call : calls) EXPECT_EQ(call.get(), automation::S_OK);
    const std::vector<std::string> log = Log(1);
    const size_t run = IndexOf(log, from, "&1 R");
    if (run == log.size()) continue;  // declined after all
    held = true;
    for (size_t i = 0; i < afterwards.size(); ++i) {
      EXPECT_TRUE(waited[i]) << afterwards[i].what << " did not wait for the start";
    }
    const size_t stop = IndexOf(log, from, "&1 H");
    EXPECT_TRUE(run < stop && stop < log.size())
        << "the card did not get the run, then the hold:"
        << Listing(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(from),
                                            log.end()));
  }
  ASSERT_TRUE(held) << "no start sent its run";
  bool refused = false;
  for (const auto& record : Errors(*nc)) {
    refused |= record.second ==
               "Program cycle start refused: the controller is still at work on a client's "
               "earlier call (a load, rewind or start)";
  }
  EXPECT_TRUE(refused) << "the second start's refusal was not recorded";
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// A cycle start on an Ethernet card that stopped answering as it was given:
// the start's card work waits for the card apart from the serving thread,
// so the other controller's client is served meanwhile; it ends at the
// card's first unanswered exchange, which the error list names.
TEST_F(NcServerClientsTest, ACycleStartOnACardThatStoppedAnsweringHoldsNoOtherClient) {
  cardsim::Card eth_card(cardsim::CardModel::Spran());
  std::unique_ptr<cardsim::EthAttachment> attached = AttachEthCard(eth_card);
  ASSERT_TRUE(attached);
  std::shared_ptr<Dispatch> device = NewObject("ZimoServer.ZimoDevice.1", kClsidZimoDevice);
  std::shared_ptr<Dispatch> nc = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(device && nc && other);
  ASSERT_NO_FATAL_FAILURE(OpenOtherController(*other, 0));
  ASSERT_NO_FATAL_FAILURE(ReadyToStart(*device, *nc, 2, true));
  {
    struct Unmute {
      cardsim::Card& card;
      ~Unmute() { card.script().SetMuted(false); }
    } unmute{eth_card};
    eth_card.script().SetMuted(true);
    std::future<HRESULT> start = std::async(std::launch::async, [&] { return Command(*nc, 5094); });
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    ASSERT_EQ(served.wait_for(120s), std::future_status::ready)
        << "the other controller's client waited for the start";
    EXPECT_NE(start.wait_for(0s), std::future_status::ready)
        << "the start did not wait for the card";
    EXPECT_EQ(served.get(), "G1 Z3 F100");
    ASSERT_EQ(start.wait_for(300s), std::future_status::ready);
    EXPECT_EQ(start.get(), automation::S_OK);
  }
  const std::string ended = " in time: the cycle start was ended there.";
  bool told = false;
  for (const auto& [heading, message] : Errors(*nc)) {
    told |= message.size() > ended.size() &&
            message.compare(message.size() - ended.size(), ended.size(), ended) == 0 &&
            message.rfind("The card (device 2) did not answer ", 0) == 0;
  }
  EXPECT_TRUE(told) << "no record names the start's unanswered exchange";
  objects_.clear();
  connections_.clear();
  attached->Stop();
}

// An open of a controller whose Ethernet card stopped answering: the open's
// card work waits for the card apart from the serving thread, so the other
// controller's client is served meanwhile, and the opening client is
// refused within the open's bound (NcControl::kOpenAfterCloseWait, docs/nc.md),
// whatever the card does after.
TEST_F(NcServerClientsTest, AnOpenOnACardThatStoppedAnsweringHoldsNoOtherClient) {
  cardsim::Card eth_card(cardsim::CardModel::Spran());
  std::unique_ptr<cardsim::EthAttachment> attached = AttachEthCard(eth_card);
  ASSERT_TRUE(attached);
  std::shared_ptr<Dispatch> nc = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(nc && other);
  // A clean open (and load) on the healthy card sets the margin of the bound.
  const auto clean_start = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(OpenOtherController(*other, 0));
  const auto clean = std::chrono::steady_clock::now() - clean_start;
  {
    struct Unmute {
      cardsim::Card& card;
      ~Unmute() { card.script().SetMuted(false); }
    } unmute{eth_card};
    eth_card.script().SetMuted(true);
    const auto asked = std::chrono::steady_clock::now();
    std::future<std::pair<HRESULT, int32_t>> open = std::async(std::launch::async, [&] {
      int32_t ok = -1;
      const HRESULT hr = Open(*nc, 2, 0, &ok);
      return std::make_pair(hr, ok);
    });
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    ASSERT_EQ(served.wait_for(120s), std::future_status::ready)
        << "the other controller's client waited for the open";
    EXPECT_NE(open.wait_for(0s), std::future_status::ready)
        << "the open did not wait for the card";
    EXPECT_EQ(served.get(), "G1 Z3 F100");
    const auto bound = nc::NcControl::kOpenAfterCloseWait + 10s + 20 * clean;
    ASSERT_EQ(open.wait_until(asked + bound), std::future_status::ready)
        << "the open was not refused within its bound";
    const auto [hr, ok] = open.get();
    EXPECT_EQ(hr, automation::S_FALSE);
    EXPECT_EQ(ok, 0);
    // The refused client reads why while the open still works apart (the
    // card still silent): the card, the controller and the bound (the list
    // answered S_FALSE and nothing before).
    const auto records = Errors(*nc);
    const std::string why =
        "The card (device 2) left the open of controller 0 without an answer for " +
        std::to_string(nc::NcControl::kOpenAfterCloseWait.count()) +
        " ms (it does not answer, or answers too slowly): the open was refused";
    ASSERT_FALSE(records.empty()) << "the refused open's cause cannot be read";
    EXPECT_EQ(records[0].second.rfind(why, 0), 0u) << records[0].second;
    EXPECT_EQ(records[0].first.rfind("Communication Warning: 0x40110007 @ ", 0), 0u)
        << records[0].first;
  }
  objects_.clear();
  connections_.clear();
  attached->Stop();
}

// Two opens at once, one of each controller: the first client's open of
// controller 1 (on a healthy PCI card) waits for that controller's earlier
// close, held up by a load; meanwhile a client opens controller 0 on an
// Ethernet card that stopped answering. Once the close has ended, the open
// of controller 1 is made (its card answers at once) and its client is
// answered then, while the muted open still waits for its bound. (The
// opens' waits nest on the one serving thread: the open of controller 1
// was answered only after the muted open's refusal, 30 s later, the card
// work it waited for long done; a machinist's display opening the other
// controller waited for a card it never uses.)
TEST_F(NcServerClientsTest, AnOpenIsAnsweredOnceItsWorkEndsThoughAMutedOpenStillWaits) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  cardsim::Card eth_card(cardsim::CardModel::Spran());
  std::unique_ptr<cardsim::EthAttachment> attached = AttachEthCard(eth_card);
  ASSERT_TRUE(attached);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> closer = NewNc();
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> opener = NewNc();
  std::shared_ptr<Dispatch> muted_opener = NewNc();
  ASSERT_TRUE(closer && loader && opener && muted_opener);
  int32_t ok = 0;
  ASSERT_EQ(Open(*closer, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  const std::string program = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string loading = "controller 1: a load runs apart";
  const std::string opening = "controller 0: its open on device 2 works apart";
  struct Unmute {
    cardsim::Card& card;
    ~Unmute() { card.script().SetMuted(false); }
  } unmute{eth_card};
  std::future<HRESULT> load;
  std::future<std::pair<HRESULT, int32_t>> opened, muted;
  {
    HeldProgramLock lock(1);
    ASSERT_TRUE(lock.Take());
    // The load waits for the lock; the controller's last client leaves, so
    // the close's card part waits for the load.
    load = std::async(std::launch::async, [&] {
      return Call(*loader, kOpenFile, {Variant(1), Variant(0), Text(program.c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, loading) == 1; }));
    ASSERT_EQ(Call(*closer, kClose, {Variant(1)}), automation::S_FALSE);
    opened = std::async(std::launch::async, [&] {
      int32_t success = -1;
      const HRESULT hr = Open(*opener, 1, 1, &success);
      return std::make_pair(hr, success);
    });
    // (The open of controller 1 is given time to reach its wait for the
    // close first: served after the muted open's call, it would not wait
    // beneath it.)
    std::this_thread::sleep_for(2s);
    eth_card.script().SetMuted(true);
    muted = std::async(std::launch::async, [&] {
      int32_t success = -1;
      const HRESULT hr = Open(*muted_opener, 2, 0, &success);
      return std::make_pair(hr, success);
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, opening) == 1; }))
        << "the muted open never began its card work apart";
    EXPECT_NE(opened.wait_for(0s), std::future_status::ready)
        << "the open of controller 1 did not wait for the close";
  }
  // The lock given back: the load ends, the close's card part after it, and
  // the open of controller 1 then works with its card, which answers.
  ASSERT_EQ(opened.wait_for(600s), std::future_status::ready);
  EXPECT_NE(muted.wait_for(0s), std::future_status::ready)
      << "the open of controller 1 was answered only after the muted open of controller 0";
  const std::pair<HRESULT, int32_t> result = opened.get();
  EXPECT_EQ(result.first, automation::S_OK);
  EXPECT_EQ(result.second, 1);
  EXPECT_NE(load.get(), automation::S_OK);
  const auto [hr, success] = muted.get();
  EXPECT_EQ(hr, automation::S_FALSE);
  EXPECT_EQ(success, 0);
  objects_.clear();
  connections_.clear();
  attached->Stop();
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// A display polling its own controller while that controller's load is
// held up: each program query answers as it does with no program instead of
// waiting for the program lock on the serving thread (which kept every
// client of both controllers waiting until the load ended); the other
// controller's client is served too, all before the lock goes. Then the
// load ends as ever and the queries answer for the new program.
TEST_F(NcServerClientsTest, ProgramQueriesDuringAHeldUpLoadAnswerAsWithoutAProgram) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> display = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(loader && display && other);
  int32_t ok = 0;
  ASSERT_EQ(Open(*loader, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(Open(*display, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(Open(*other, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  const std::string first = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string second = WriteProgram("second.nc", "G1 Y2 F100\r\nG1 X2\r\nM30\r\n");
  ASSERT_EQ(Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())}),
            automation::S_OK);
  const std::string other_program = WriteProgram("other.nc", "G1 Z3 F100\r\n");
  ASSERT_EQ(Call(*other, kOpenFile, {Variant(1), Variant(0), Text(other_program.c_str())}),
            automation::S_OK);
  constexpr DispId kGetProgramName = 0x20, kGetProgramPath = 0x21, kGetProgramNumber = 0x24,
                   kGetProgramLines = 0x75, kSearchText = 0x96;
  using Answer = std::pair<HRESULT, std::string>;
  const auto text_out = [&](DispId id, std::vector<Variant> args) {
    Variant v(Bstr(u""));
    args.push_back(Variant::ByRef(&v, automation::VT_BSTR));
    const HRESULT hr = Call(*display, id, std::move(args));
    Bstr b;
    (void)v.To(&b);
    return Answer{hr, b.ToAnsi()};
  };
  const auto status_lines = [&] {
    Variant out[6] = {Variant(0), Variant(0), Variant(0), Variant(0), Variant(0), Variant(0)};
    std::vector<Variant> args = {Variant(0), Variant(0)};
    for (Variant& v : out) args.push_back(Variant::ByRef(&v, automation::VT_I4));
    const HRESULT hr = Call(*display, kGetProgramStatus, std::move(args));
    int32_t lines = 0;
    (void)out[1].To(&lines);
    return Answer{hr, hr == automation::S_OK ? std::to_string(lines) : std::string()};
  };
  struct Query {
    const char* name;
    std::function<Answer()> ask;
    Answer held;  // what it answers while the load holds the program lock
  };
  const std::vector<Query> queries = {
      {"GetProgramStatus", status_lines, {automation::S_FALSE, ""}},
      {"GetProgramPath",
       [&] { return text_out(kGetProgramPath, {Variant(0), Variant(0), Variant(0)}); },
       {automation::S_OK, "NO BUFFER"}},
      {"GetProgramName (main)",
       [&] { return text_out(kGetProgramName, {Variant(0), Variant(0), Variant(1)}); },
       {automation::S_OK, "NO BUFFER"}},
      {"GetProgramLine",
       [&] { return text_out(kGetProgramLine, {Variant(0), Variant(0), Variant(0)}); },
       {automation::S_FALSE, ""}},
      {"GetBufferText",
       [&] { return text_out(kGetBufferText, {Variant(0), Variant(0), Variant(0)}); },
       {automation::S_OK, ""}},
      {"GetProgramLines",
       [&] {
         return text_out(kGetProgramLines, {Variant(0), Variant(0), Variant(0), Variant(2)});
       },
       {automation::S_OK, ""}},
      {"GetProgramNumber",
       [&] {
         Variant v(int32_t{7});
         const HRESULT hr = Call(*display, kGetProgramNumber,
                                 {Variant(0), Variant(0), Variant::ByRef(&v, automation::VT_I4)});
         int32_t n = 7;
         (void)v.To(&n);
         return Answer{hr, std::to_string(n)};
       },
       {automation::S_OK, "-1"}},
      {"SearchText",
       [&] {
         return Answer{
             Call(*display, kSearchText, {Variant(0), Variant(0), Text("M30"), Variant(1)}), ""};
       },
       {automation::S_FALSE, ""}},
  };
  // Outside a load the queries answer for the loaded program.
  EXPECT_EQ(status_lines(), (Answer{automation::S_OK, "2"}));
  EXPECT_EQ(text_out(kGetProgramPath, {Variant(0), Variant(0), Variant(0)}),
            (Answer{automation::S_OK, first}));
  EXPECT_EQ(text_out(kGetProgramLine, {Variant(0), Variant(0), Variant(0)}),
            (Answer{automation::S_OK, "G1 X1 F100"}));
  EXPECT_EQ(text_out(kGetProgramLines, {Variant(0), Variant(0), Variant(0), Variant(2)}),
            (Answer{automation::S_OK, "G1 X1 F100M30"}));

  const std::string began = "controller 0: a load runs apart";
  const size_t before = TraceCount(trace, began);
  // Declared before the lock, so that whatever fails the lock is given back
  // before the load is waited for.
  std::future<HRESULT> load;
  HeldProgramLock lock;
  ASSERT_TRUE(lock.Take());
  load = std::async(std::launch::async, [&] {
    return Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(second.c_str())});
  });
  ASSERT_TRUE(Eventually([&] { return TraceCount(trace, began) > before; }))
      << "the load never began its card work apart";
  for (const Query& q : queries) {
    SCOPED_TRACE(q.name);
    std::future<Answer> answer = std::async(std::launch::async, q.ask);
    if (answer.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the query waited for the held load";
      lock.Release();
    }
    EXPECT_EQ(answer.get(), q.held);
  }
  std::future<std::string> served =
      std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
  if (served.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the other controller's client waited for the held load";
    lock.Release();
  }
  EXPECT_EQ(served.get(), "G1 Z3 F100");
  EXPECT_NE(load.wait_for(0s), std::future_status::ready) << "the load did not wait";
  lock.Release();
  EXPECT_EQ(load.get(), automation::S_OK);
  // The load took the new program: the queries answer for it.
  EXPECT_EQ(text_out(kGetProgramPath, {Variant(0), Variant(0), Variant(0)}),
            (Answer{automation::S_OK, second}));
  EXPECT_EQ(text_out(kGetProgramLine, {Variant(0), Variant(0), Variant(0)}),
            (Answer{automation::S_OK, "G1 Y2 F100"}));
  EXPECT_EQ(text_out(kGetProgramLines, {Variant(0), Variant(0), Variant(1), Variant(2)}),
            (Answer{automation::S_OK, "G1 X2M30"}));
  EXPECT_EQ(status_lines(), (Answer{automation::S_OK, "3"}));
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// Two clients load the same controller while the first load is held up:
// the loads work in the order they were asked, so the program asked last
// is the one that stays, and both clients are told they loaded.
TEST_F(NcServerClientsTest, LoadsHeldUpTogetherWorkInTheOrderAsked) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  std::shared_ptr<Dispatch> first_client = NewNc();
  std::shared_ptr<Dispatch> second_client = NewNc();
  ASSERT_TRUE(first_client && second_client);
  int32_t ok = 0;
  ASSERT_EQ(Open(*first_client, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(Open(*second_client, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  const std::string asked_first = WriteProgram("asked_first.nc", "G1 Y2 F100\r\nM30\r\n");
  const std::string asked_last = WriteProgram("asked_last.nc", "G1 Z9 F100\r\nM30\r\n");
  const std::string began = "controller 0: a load runs apart";
  const size_t before = TraceCount(trace, began);
  std::future<HRESULT> first_load;
  std::future<HRESULT> last_load;
  {
    HeldProgramLock lock;
    ASSERT_TRUE(lock.Take());
    first_load = std::async(std::launch::async, [&] {
      return Call(*first_client, kOpenFile, {Variant(0), Variant(0), Text(asked_first.c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, began) == before + 1; }));
    last_load = std::async(std::launch::async, [&] {
      return Call(*second_client, kOpenFile, {Variant(0), Variant(0), Text(asked_last.c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, began) == before + 2; }));
  }
  EXPECT_EQ(first_load.get(), automation::S_OK);
  EXPECT_EQ(last_load.get(), automation::S_OK);
  EXPECT_EQ(FirstLine(*first_client, 0), "G1 Z9 F100");
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// The last client of a controller killed while its load is held up: the
// server goes on serving (a client of the other controller meanwhile); the
// load ends once its card work can go on, the controller closes after it,
// and opens and loads as ever for the next client.
TEST_F(NcServerClientsTest, AClientKilledWhileItsLoadIsHeldUpLeavesTheControllerSound) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  const std::string first = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string second = WriteProgram("second.nc", "G1 Y2 F100\r\nM30\r\n");
  const std::string began = "controller 0: a load runs apart";
  const std::string ended = "controller 0: a load ended apart";
  // zimo-nc opens controller 0 on card 0 and loads; the test takes the
  // program lock in the pause before its second load.
  auto spawned = platform::Spawn({(zimo::testing::BinDir() / "zimo-nc").string(), "-d", "0",
                                  "-c", "0", "load", "0", first, "wait", "10000", "load", "0",
                                  second, "wait", "600000"});
  ASSERT_TRUE(spawned.ok());
  platform::Process client = std::move(*spawned);
  ASSERT_TRUE(Eventually([&] { return TraceCount(trace, ended) == 1; }));
  {
    HeldProgramLock lock;
    ASSERT_TRUE(lock.Take());
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, began) == 2; }));
    ASSERT_EQ(TraceCount(trace, ended), 1u) << "the second load was not held up";
    (void)client.Signal(9);
    (void)client.Wait();
    // Served while the dead client's load still waits.
    std::shared_ptr<Dispatch> other = NewNc();
    ASSERT_TRUE(other);
    std::future<HRESULT> opened_other = std::async(std::launch::async, [&] {
      int32_t ok = 0;
      const HRESULT hr = Open(*other, 1, 1, &ok);
      return ok == 1 ? hr : automation::E_FAIL;
    });
    if (opened_other.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "a client of the other controller waited for the dead client's load";
      lock.Release();
    }
    EXPECT_EQ(opened_other.get(), automation::S_OK);
    EXPECT_EQ(TraceCount(trace, ended), 1u);
  }
  // The lock given back: the load ends, then the controller closes (its
  // last client went), and it is there for the next client.
  ASSERT_TRUE(Eventually([&] { return TraceCount(trace, ended) == 2; }));
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(nc);
  ASSERT_TRUE(Eventually([&] {
    int32_t opened = 0;
    return Open(*nc, 0, 0, &opened) == automation::S_OK && opened == 1;
  }));
  ASSERT_EQ(Call(*nc, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())}), automation::S_OK);
  EXPECT_EQ(FirstLine(*nc, 0), "G1 X1 F100");
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// A client's open that comes while the controller's last close is still at
// work (here its card part waits for a load held up) waits for that close,
// serving the other clients meanwhile, and then opens, rather than being
// refused after the close's own short wait (on a busy machine a close's
// saves alone outlast it, and the next client of the controller was
// refused). Variable sets asked of the closed controller meanwhile wait for
// the held load too, serving, and are made after it in the order asked.
TEST_F(NcServerClientsTest, AnOpenDuringAnEarlierCloseWaitsForItAndOpens) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> closer = NewNc();
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> opener = NewNc();
  std::shared_ptr<Dispatch> changer = NewNc();
  std::shared_ptr<Dispatch> second_changer = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(closer && loader && opener && changer && second_changer && other);
  int32_t ok = 0;
  ASSERT_EQ(Open(*closer, 0, 0, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(Open(*other, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(Call(*other, kOpenFile,
                 {Variant(1), Variant(0), Text(WriteProgram("other.nc", "G1 Z3 F100\r\n").c_str())}),
            automation::S_OK);
  const std::string first = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
  const std::string began = "controller 0: a load runs apart";

  std::future<HRESULT> load, changed, changed_again;
  std::future<std::pair<HRESULT, int32_t>> opened;
  {
    HeldProgramLock lock;
    ASSERT_TRUE(lock.Take());
    // The load waits for the lock; its controller's last client leaves, so
    // the close's card part waits for the load.
    load = std::async(std::launch::async, [&] {
      return Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, began) == 1; }));
    ASSERT_EQ(Call(*closer, kClose, {Variant(0)}), automation::S_FALSE);
    const std::string waits = "controller 0: a read or change of the variables waits for the "
                              "errands of the closed controller";
    changed = std::async(std::launch::async, [&] {
      return Call(*changer, kSetParametric,
                  {Variant(0), Variant(0), Text("G2"), Variant(0), Variant(7.75)});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, waits) == 1; }));
    // A second set of the same variable, asked after it (served inside the
    // first one's wait).
    changed_again = std::async(std::launch::async, [&] {
      return Call(*second_changer, kSetParametric,
                  {Variant(0), Variant(0), Text("G2"), Variant(0), Variant(2.5)});
    });
    ASSERT_TRUE(Eventually([&] { return TraceCount(trace, waits) == 2; }));
    opened = std::async(std::launch::async, [&] {
      int32_t success = -1;
      const HRESULT hr = Open(*opener, 0, 0, &success);
      return std::make_pair(hr, success);
    });
    // Twice the close's own wait: the open still waits, and the other
    // controller's client is served meanwhile.
    std::this_thread::sleep_for(4s);
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    if (served.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the other controller's client waited for the open";
      lock.Release();
    }
    EXPECT_EQ(served.get(), "G1 Z3 F100");
    EXPECT_NE(opened.wait_for(0s), std::future_status::ready)
        << "the open did not wait for the close";
    EXPECT_NE(changed.wait_for(0s), std::future_status::ready)
        << "the variable set did not wait for the load";
    EXPECT_NE(changed_again.wait_for(0s), std::future_status::ready)
        << "the second variable set did not wait for the load";
  }
  // The lock given back: the load ends (its controller was closed under it),
  // the close's card part after it, and the open with them.
  const std::pair<HRESULT, int32_t> result = opened.get();
  EXPECT_EQ(result.first, automation::S_OK);
  EXPECT_EQ(result.second, 1);
  EXPECT_NE(load.get(), automation::S_OK);
  // The sets, asked before the open and served around it, are made once the
  // open has answered, on the controller opened again, in the order asked:
  // the second one's value stays.
  EXPECT_EQ(changed.get(), automation::S_OK);
  EXPECT_EQ(changed_again.get(), automation::S_OK);
  Variant read(-1.0);
  ASSERT_EQ(Call(*opener, kGetParametric,
                 {Variant(0), Variant(0), Text("G2"), Variant(0),
                  Variant::ByRef(&read, automation::VT_R8)}),
            automation::S_OK);
  double value = 0.0;
  (void)read.To(&value);
  EXPECT_EQ(value, 2.5);
  ASSERT_EQ(Call(*opener, kOpenFile, {Variant(0), Variant(0), Text(first.c_str())}),
            automation::S_OK);
  EXPECT_EQ(FirstLine(*opener, 0), "G1 X1 F100");
  ::unsetenv("ZIMO_SERVER_TRACE");
}

// Two clients' opens of one controller that both wait for its earlier close
// (its card part held up by a load): once the close has ended, the
// controller is opened once, by one of them, and the other one either shares
// it (the same card) or is refused (another card, as with a client already
// on it); the controller then runs on the one card for its clients. Each
// case: the devices the two clients ask for.
TEST_F(NcServerClientsTest, TwoOpensWaitingForOneCloseOpenTheControllerOnce) {
  struct Case {
    int32_t first_device, second_device;
  };
  for (const Case& k : {Case{0, 0}, Case{0, 1}}) {
    SCOPED_TRACE("devices " + std::to_string(k.first_device) + " and " +
                 std::to_string(k.second_device));
    const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
    ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
    std::shared_ptr<Dispatch> closer = NewNc();
    std::shared_ptr<Dispatch> loader = NewNc();
    std::shared_ptr<Dispatch> first = NewNc();
    std::shared_ptr<Dispatch> second = NewNc();
    ASSERT_TRUE(closer && loader && first && second);
    int32_t ok = 0;
    ASSERT_EQ(Open(*closer, 0, 0, &ok), automation::S_OK);
    ASSERT_EQ(ok, 1);
    const std::string program = WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n");
    const std::string loading = "controller 0: a load runs apart";
    const std::string waiting = "controller 0: an open waits for the controller's earlier close";
    const std::string apart = "controller 0: its open on device ";
    const size_t loads = TraceCount(trace, loading);
    const size_t waits = TraceCount(trace, waiting);
    const size_t opens_apart = TraceCount(trace, apart);
    const size_t enabled[2] = {Count(Log(0), "enable plc 1"), Count(Log(1), "enable plc 1")};
    std::future<HRESULT> load;
    std::future<std::pair<HRESULT, int32_t>> opened[2];
    {
      HeldProgramLock lock;
      ASSERT_TRUE(lock.Take());
      load = std::async(std::launch::async, [&] {
        return Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(program.c_str())});
      });
      ASSERT_TRUE(Eventually([&] { return TraceCount(trace, loading) == loads + 1; }));
      ASSERT_EQ(Call(*closer, kClose, {Variant(0)}), automation::S_FALSE);
      const std::pair<Dispatch*, int32_t> openers[2] = {{first.get(), k.first_device},
                                                        {second.get(), k.second_device}};
      for (int i = 0; i < 2; ++i) {
        opened[i] = std::async(std::launch::async, [this, opener = openers[i]] {
          int32_t success = -1;
          const HRESULT hr = Open(*opener.first, opener.second, 0, &success);
          return std::make_pair(hr, success);
        });
      }
      // Both opens wait for the close.
      ASSERT_TRUE(Eventually([&] { return TraceCount(trace, waiting) == waits + 2; }));
    }
    std::pair<HRESULT, int32_t> results[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(opened[i].wait_for(600s), std::future_status::ready);
      results[i] = opened[i].get();
    }
    EXPECT_NE(load.get(), automation::S_OK);
    // One open's card work, on one card.
    EXPECT_EQ(TraceCount(trace, apart), opens_apart + 1);
    const int32_t devices[2] = {k.first_device, k.second_device};
    int opened_count = 0;
    int32_t device = -1;
    for (int i = 0; i < 2; ++i) {
      if (results[i] == std::make_pair(automation::S_OK, int32_t{1})) {
        ++opened_count;
        device = devices[i];
      } else {
        EXPECT_EQ(results[i], std::make_pair(automation::S_FALSE, int32_t{0}));
      }
    }
    EXPECT_EQ(opened_count, k.first_device == k.second_device ? 2 : 1);
    ASSERT_NE(device, -1);
    EXPECT_EQ(Count(Log(device), "enable plc 1"), enabled[device] + 1);
    EXPECT_EQ(Count(Log(1 - device), "enable plc 1"), enabled[1 - device]);
    // The controller works for its clients on that card.
    Dispatch& user = results[0].second == 1 ? *first : *second;
    EXPECT_EQ(Long(user, kDeviceNumber), device);
    ASSERT_EQ(Call(user, kOpenFile, {Variant(0), Variant(0), Text(program.c_str())}),
              automation::S_OK);
    for (int i = 0; i < 2; ++i) {
      if (results[i].second == 1) {
        EXPECT_EQ(FirstLine(i == 0 ? *first : *second, 0), "G1 X1 F100");
      }
    }
    // Its last client's close closes it.
    const size_t closes = Count(Log(device), "close");
    EXPECT_EQ(Call(*first, kClose, {Variant(0)}), automation::S_OK);
    EXPECT_EQ(Call(*second, kClose, {Variant(0)}), automation::S_OK);
    EXPECT_TRUE(Eventually([&] { return Count(Log(device), "close") == closes + 1; }));
    ::unsetenv("ZIMO_SERVER_TRACE");
  }
}

// A client changing the program or its variables while
// the controller's load is held up: each change waits for the load (the
// locks it needs are the load's), but apart from the serving thread, so the
// other controller's client is served meanwhile; then every change is made,
// in the order asked, and answers as ever.
TEST_F(NcServerClientsTest, ChangesDuringAHeldUpLoadWaitForItWithoutHoldingOthers) {
  const std::filesystem::path trace = platform::ZimoHome() / "server.trace";
  ASSERT_EQ(::setenv("ZIMO_SERVER_TRACE", trace.c_str(), 1), 0);
  WriteMill(1, 1);
  std::shared_ptr<Dispatch> loader = NewNc();
  std::shared_ptr<Dispatch> changer = NewNc();
  std::shared_ptr<Dispatch> reader = NewNc();
  std::shared_ptr<Dispatch> clearer = NewNc();
  std::shared_ptr<Dispatch> closer = NewNc();
  std::shared_ptr<Dispatch> other = NewNc();
  ASSERT_TRUE(loader && changer && reader && clearer && closer && other);
  int32_t ok = 0;
  for (Dispatch* nc : {loader.get(), changer.get(), reader.get(), clearer.get(), closer.get()}) {
    ASSERT_EQ(Open(*nc, 0, 0, &ok), automation::S_OK);
    ASSERT_EQ(ok, 1);
  }
  ASSERT_EQ(Open(*other, 1, 1, &ok), automation::S_OK);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(Call(*other, kOpenFile,
                 {Variant(1), Variant(0), Text(WriteProgram("other.nc", "G1 Z3 F100\r\n").c_str())}),
            automation::S_OK);
  ASSERT_EQ(Call(*loader, kOpenFile,
                 {Variant(0), Variant(0), Text(WriteProgram("first.nc", "G1 X1 F100\r\nM30\r\n").c_str())}),
            automation::S_OK);
  const std::string second = WriteProgram("second.nc", "G1 Y2 F100\r\nM30\r\n");
  const std::filesystem::path variables = platform::ZimoHome() / "NcVariables.dat";
  std::filesystem::remove(variables);

  Variant read(-1.0);
  std::vector<std::future<HRESULT>> calls;
  {
    HeldProgramLock lock;
    ASSERT_TRUE(lock.Take());
    const auto ask = [&](const char* traced, std::function<HRESULT()> call) {
      const size_t before = TraceCount(trace, traced);
      calls.push_back(std::async(std::launch::async, std::move(call)));
      return Eventually([&] { return TraceCount(trace, traced) > before; });
    };
    ASSERT_TRUE(ask("controller 0: a load runs apart", [&] {
      return Call(*loader, kOpenFile, {Variant(0), Variant(0), Text(second.c_str())});
    }));
    // #500, then read back, saved to the variables file, the program text
    // cleared and the program closed. (A tool record change:
    // nc_server_events_test.cc.)
    ASSERT_TRUE(ask("controller 0: a read or change of the variables runs apart", [&] {
      return Call(*changer, kSetParametric,
                  {Variant(0), Variant(0), Text("G2"), Variant(0), Variant(7.75)});
    }));
    ASSERT_TRUE(ask("controller 0: a read or change of the variables runs apart", [&] {
      return Call(*reader, kGetParametric,
                  {Variant(0), Variant(0), Text("G2"), Variant(0),
                   Variant::ByRef(&read, automation::VT_R8)});
    })) << "the read did not wait after the change";
    ASSERT_TRUE(ask("controller 0: a save of the variables file runs apart",
                    [&] { return Call(*changer, kSaveVars, {Variant(0)}); }));
    ASSERT_TRUE(ask("controller 0: a program text's clearing runs apart",
                    [&] { return Call(*clearer, kClearTextBuffer, {Variant(0), Variant(0)}); }));
    ASSERT_TRUE(ask("controller 0: a program's closing runs apart",
                    [&] { return Call(*closer, kCloseFile, {Variant(0), Variant(0)}); }));
    std::future<std::string> served =
        std::async(std::launch::async, [&] { return FirstLine(*other, 1); });
    if (served.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the other controller's client waited for the changes";
      lock.Release();
    }
    EXPECT_EQ(served.get(), "G1 Z3 F100");
    for (auto& call : calls) {
      EXPECT_NE(call.wait_for(0s), std::future_status::ready) << "a change did not wait";
    }
  }
  for (auto& call : calls) EXPECT_EQ(call.get(), automation::S_OK);
  double value = 0.0;
  (void)read.To(&value);
  EXPECT_EQ(value, 7.75);
  std::ifstream saved(variables);
  std::string form, range, first;
  std::getline(saved, form);
  std::getline(saved, range);
  std::getline(saved, first);
  EXPECT_EQ(form, "V:2");
  EXPECT_EQ(range, "R:500..599");
  EXPECT_EQ(first, "7.75");
  // The load took the second program; the clearing and the closing, asked
  // after it, emptied and dropped it.
  EXPECT_EQ(FirstLine(*loader, 0), "(no answer)");
  ::unsetenv("ZIMO_SERVER_TRACE");
}

}  // namespace
}  // namespace zimo_nc_server_test
}  // namespace zimo::server::testing
