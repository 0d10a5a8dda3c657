// What zimo-nc's tests share: the server and the driver host of the device
// object's tests with the older card alone (Device0), its servo clock at
// wall time and its DPR mirrored by the server; controller 0 on it set up as
// the NC card tests' mill; the device object that puts the NC's card
// programs on the card, and the NC object of a client of its own (as a panel
// would be) that opens the controller and homes its axes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card_fixture.h"
#include "device_server_fixture.h"
#include "nc/translator/settings_store.h"

namespace zimo::server::testing {

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls `done` for up to two minutes of wall time: a hang guard only (a
// loaded machine makes zimo-nc's start and the card's run slow, never this
// long).
template <typename F>
bool Within2Min(F done) {
  for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class ZimoNcToolTest : public DeviceServerTest {
 protected:
  // `coord_systems`: the controller's coordinate systems (a start needs a
  // program in each).
  explicit ZimoNcToolTest(uint32_t coord_systems) : coord_systems_(coord_systems) {
    host_cards_ = {"pci older"};
    manual_clock_ = false;
  }
  void SetUp() override {
    DeviceServerTest::SetUp();
    if (HasFatalFailure()) return;
    // The server mirrors the card's DPR (the status the controller reads).
    auto transport = platform::RegistryKey::Create(
        platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\ZimoPCI0");
    ASSERT_TRUE(transport.ok());
    ASSERT_TRUE(transport->SetDword("DPRAutoActive", 1).ok());
    WriteMill(coord_systems_);
  }
  void TearDown() override {
    nc_.reset();
    card_.reset();
    connections_.clear();
    DeviceServerTest::TearDown();
  }

  // The NC settings of controller 0 of the card: a three-axis mill (X, Y, Z
  // on motors 0 to 2) whose host plays the panel, with `coord_systems`
  // coordinate systems. The simulated plant lags its command by more than a
  // real servo would: following-error limits of a unit and a half unit.
  static void WriteMill(uint32_t coord_systems) {
    nc::NcSettings s(0, 0);
    s.SetLong("System", "OperationMode", 1);
    s.SetLong("System", "numOfCoordSys", coord_systems);
    const char* letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
      const std::string section = std::string("Axis") + letters[i] + "0";
      s.SetLong(section, "Enabled", 1);
      s.SetLong(section, "Motor", static_cast<uint32_t>(i));
      s.SetDouble(section, "fatalFollow", 1.0);
      s.SetDouble(section, "warnFollow", 0.5);
    }
  }

  // Calls `o`'s method `name` by its name.
  static HRESULT By(Dispatch& o, const char* name, std::vector<Variant> args,
                    Variant* result = nullptr) {
    DispId id = 0;
    const HRESULT hr = o.GetIdOfName(name, &id);
    if (automation::Failed(hr)) return hr;
    return o.Invoke(id, kMethod, args, result, nullptr);
  }

  // The device object (which starts the server) opens card 0 and puts the
  // NC's card programs on it.
  void PutCardPrograms() {
    ASSERT_EQ(automation::CreateInstance("ZimoServer.ZimoDevice.1", &card_), automation::S_OK);
    ASSERT_EQ(By(*card_, "Open", {Variant(0)}), automation::S_OK);
    for (const std::string& line : nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
      ASSERT_EQ(By(*card_, "SendCommand", {Variant(0), Text(line.c_str())}), automation::S_OK)
          << line;
    }
  }

  // The NC object of a client of its own opens controller 0.
  void OpenController() {
    auto c = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
    ASSERT_TRUE(c.ok());
    connections_.push_back(std::move(*c));
    ASSERT_EQ(connections_.back().CreateInstance(kClsidZimoNC, &nc_), automation::S_OK);
    Variant ok(0);
    ASSERT_EQ(By(*nc_, "Open", {Variant(0), Variant(0), Variant::ByRef(&ok, automation::VT_I4)}),
              automation::S_OK);
    ASSERT_EQ(ok, Variant(1));
  }

  // The operator's command `id` on controller 0, with the value `fv`.
  HRESULT Command(int32_t id, double fv = 0.0) {
    return By(*nc_, "Command", {Variant(0), Variant(id), Variant(0), Variant(fv), Variant(Bstr())});
  }
  // The program mode of coordinate system `cs`; -1 when not answered.
  int32_t ProgramMode(int32_t cs = 0) {
    Variant mode(int32_t{-1});
    if (By(*nc_, "GetProgramMode", {Variant(0), Variant(cs), Variant::ByRef(&mode, automation::VT_I4)}) !=
        automation::S_OK) {
      return -1;
    }
    int32_t m = -1;
    (void)mode.To(&m);
    return m;
  }

  // Homes each axis (select it, then home) until the card reports all three
  // homed (bit 10 of the motor's second status word): homing is declined
  // while the server does not yet see the motor at rest.
  void HomeAxes() {
    const auto homed = [&](int motor) {
      Variant answer{Bstr()};
      const std::string ask = "#" + std::to_string(motor) + "?";
      if (By(*card_, "GetResponse",
             {Variant(0), Text(ask.c_str()), Variant::ByRef(&answer, automation::VT_BSTR)}) !=
          automation::S_OK) {
        return false;
      }
      Bstr text;
      (void)answer.To(&text);
      const std::string reply = text.ToAnsi();
      return reply.size() >= 12 &&
             ((std::strtoul(reply.substr(6, 6).c_str(), nullptr, 16) >> 10) & 1u) != 0;
    };
    ASSERT_TRUE(Within2Min([&] {
      bool all = true;
      for (int m = 1; m <= 3; ++m) {
        if (homed(m)) continue;
        all = false;
        EXPECT_EQ(Command(5056 + m), automation::S_OK);
        EXPECT_EQ(Command(5103), automation::S_OK);
      }
      if (!all) std::this_thread::sleep_for(200ms);
      return all;
    }));
  }

  const uint32_t coord_systems_;
  std::shared_ptr<Dispatch> card_;
  std::shared_ptr<Dispatch> nc_;
};

}  // namespace zimo::server::testing
