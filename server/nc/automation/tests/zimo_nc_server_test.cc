// The NC object in a running server: clients in their own connections (and
// one in a process of its own), the server started by activation, the
// driver host's simulated cards. Open and Close against the client lists
// and the card, and the program text rows of an open controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "device_server_fixture.h"
#include "nc/translator/settings_store.h"

namespace zimo::server::testing {
namespace {

// IZimoNC's DISPIDs used here.
constexpr DispId kOpen = 0x1, kClose = 0x2, kOpenFile = 0x3,
                 kGetAxisEnabled = 0x1F, kGetProgramLine = 0x76, kGetBufferText = 0x98,
                 kSetBufferText = 0x99, kGetToolData = 0x9F;
constexpr char kSquare[] = "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";

size_t Count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), entry));
}

class NcServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string server = (zimo::testing::BinDir() / "zimoserver").string();
    auto reg = platform::Spawn({server, "-RegServer"});
    ASSERT_TRUE(reg.ok());
    ASSERT_EQ(*reg->Wait(30s), 0);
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
  }

  // A three-axis mill on `device`, controller 0 (the runtime tests' settings).
  static void WriteMill(int device) {
    nc::NcSettings s(device, 0);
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
      if (!c.ok()) return nullptr;
      connections_.push_back(std::move(*c));
      EXPECT_EQ(connections_.back().CreateInstance(clsid, &object), automation::S_OK);
    }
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

  // A program file in the test's home; its path.
  std::string WriteProgram(const std::string& name, const std::string& text) {
    const std::filesystem::path path = platform::ZimoHome() / name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path.string();
  }

  zimo::testing::TempHome home_;
  platform::Process host_;
  HostControl control_;
  std::vector<automation::ServerConnection> connections_;
  std::vector<std::shared_ptr<Dispatch>> objects_;
};

TEST_F(NcServerTest, OpenAndCloseFollowTheClientList) {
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

// Program text, axes and a file that cannot be opened, on an open
// controller.
TEST_F(NcServerTest, ProgramTextAndAxesOfAnOpenController) {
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

TEST_F(NcServerTest, ToolDataIsTheRecordAsClientsReadIt) {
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

TEST_F(NcServerTest, AClientKilledWhileListedIsUnlistedAndTheControllerCloses) {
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

}  // namespace
}  // namespace zimo::server::testing
