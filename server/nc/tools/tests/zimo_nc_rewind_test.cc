// zimo-nc's operator rewind (cmd 5096) on the older simulated card of the
// driver host, with a controller of two coordinate systems: the controller's
// command answers only that it knows the id, so a rewind that failed used to
// end the step, and zimo-nc, with status 0. A failed rewind fails the step
// and says why; one that went through does not.
#include <gtest/gtest.h>

#include <chrono>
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
#include "core/server_ids.h"
#include "nc/translator/settings_store.h"

namespace zimo::server::testing {
namespace zimo_nc_rewind_test {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls `done` for up to two minutes of wall time: a hang guard only.
template <typename F>
bool Within2Min(F done) {
  for (auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

class ZimoNcRewindTest : public DeviceServerTest {
 protected:
  // The older card, its servo clock at wall time.
  ZimoNcRewindTest() {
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
    // A three-axis mill whose host plays the panel, with two coordinate
    // systems.
    nc::NcSettings s(0, 0);
    s.SetLong("System", "OperationMode", 1);
    s.SetLong("System", "numOfCoordSys", 2);
    const char* letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
      const std::string section = std::string("Axis") + letters[i] + "0";
      s.SetLong(section, "Enabled", 1);
      s.SetLong(section, "Motor", static_cast<uint32_t>(i));
    }
    // The device object (which starts the server) puts the NC's card
    // programs on the card.
    card_ = NewClient();
    ASSERT_NE(card_, nullptr);
    ASSERT_EQ(By(*card_, "Open", {Variant(0)}), automation::S_OK);
    for (const std::string& line : nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
      ASSERT_EQ(By(*card_, "SendCommand", {Variant(0), Text(line.c_str())}), automation::S_OK)
          << line;
    }
  }
  void TearDown() override {
    card_.reset();
    DeviceServerTest::TearDown();
  }

  static HRESULT By(Dispatch& o, const char* name, std::vector<Variant> args) {
    DispId id = 0;
    const HRESULT hr = o.GetIdOfName(name, &id);
    if (automation::Failed(hr)) return hr;
    return o.Invoke(id, kMethod, args, nullptr, nullptr);
  }

  // zimo-nc with `arguments` to its end: its exit status (-1 when it could
  // not be run or did not end), its error stream in *said.
  int Tool(const std::vector<std::string>& arguments, std::string* said) {
    const std::filesystem::path err = home_.path() / "tool.err";
    std::string line = "exec '" + (zimo::testing::BinDir() / "zimo-nc").string() + "'";
    for (const std::string& a : arguments) line += " '" + a + "'";
    line += " </dev/null >/dev/null 2>'" + err.string() + "'";
    auto tool = platform::Spawn({"/bin/sh", "-c", line});
    if (!tool.ok()) return -1;
    auto code = tool->Wait(300s);
    *said = ReadAll(err);
    return code.ok() ? *code : -1;
  }
  std::string Program(const std::string& name) {
    const std::filesystem::path path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << "G1 X0.1 F100\r\nM30\r\n";
    return path.string();
  }

  std::shared_ptr<Dispatch> card_;
};

// The controller refuses the operator's rewind whenever the card's program
// bit is on: a program running, single-stepping or held. zimo-nc used to
// fail the step only for a running one (mode 1), and ended with status 0
// for a held program whose rewind was refused.
TEST_F(ZimoNcRewindTest, ARewindOfAHeldProgramFailsTheStep) {
  // A client of the controller as a panel: it opens controller 0, homes
  // the axes, loads a slow program into each coordinate system, starts and
  // holds it.
  auto c = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
  ASSERT_TRUE(c.ok());
  std::shared_ptr<Dispatch> nc;
  ASSERT_EQ(c->CreateInstance(kClsidZimoNC, &nc), automation::S_OK);
  Variant opened(0);
  ASSERT_EQ(By(*nc, "Open", {Variant(0), Variant(0), Variant::ByRef(&opened, automation::VT_I4)}),
            automation::S_OK);
  ASSERT_EQ(opened, Variant(1));
  const auto command = [&](int32_t id) {
    return By(*nc, "Command", {Variant(0), Variant(id), Variant(0), Variant(0.0), Variant(Bstr())});
  };
  const auto mode_of = [&](int32_t cs) {
    Variant mode(int32_t{-1});
    if (By(*nc, "GetProgramMode", {Variant(0), Variant(cs), Variant::ByRef(&mode, automation::VT_I4)}) !=
        automation::S_OK) {
      return -1;
    }
    int32_t m = -1;
    (void)mode.To(&m);
    return m;
  };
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
      EXPECT_EQ(command(5056 + m), automation::S_OK);
      EXPECT_EQ(command(5103), automation::S_OK);
    }
    if (!all) std::this_thread::sleep_for(200ms);
    return all;
  }));
  const std::string slow = home_.path() / "slow.nc";
  std::ofstream(slow, std::ios::binary) << "G1 X2000 F5\r\nM30\r\n";
  const std::string other = Program("other.nc");
  ASSERT_EQ(By(*nc, "OpenFile", {Variant(0), Variant(0), Text(slow.c_str())}), automation::S_OK);
  ASSERT_EQ(By(*nc, "OpenFile", {Variant(0), Variant(1), Text(other.c_str())}), automation::S_OK);
  ASSERT_EQ(By(*nc, "SetMode", {Variant(0), Variant(1)}), automation::S_OK);
  // The start is declined until the mode change's restart is done: given
  // again until the program runs.
  ASSERT_TRUE(Within2Min([&] {
    if (mode_of(0) == 1) return true;
    EXPECT_EQ(command(5094), automation::S_OK);
    std::this_thread::sleep_for(100ms);
    return mode_of(0) == 1;
  }));
  ASSERT_EQ(command(5095), automation::S_OK);
  ASSERT_TRUE(Within2Min([&] { return mode_of(0) == 3; }));

  std::string said;
  EXPECT_EQ(Tool({"-d", "0", "cmd", "5096"}, &said), 1) << said;
  EXPECT_EQ(said,
            "zimo-nc: cmd 5096: the rewind was refused: a program is running, held or "
            "single-stepping (stop it first)\n");
  // Still held where it was.
  EXPECT_EQ(mode_of(0), 3);
}

TEST_F(ZimoNcRewindTest, ARewindThatFailedFailsTheStepSayingWhy) {
  const std::string a = Program("a.nc"), b = Program("b.nc");
  std::string said;
  // The second coordinate system has no program: the rewind answers 0.
  EXPECT_EQ(Tool({"-d", "0", "load", "0", a, "cmd", "5096"}, &said), 1) << said;
  EXPECT_EQ(said,
            "zimo-nc: cmd 5096: the rewind failed: coordinate system 1 has no program (load one "
            "into each of the controller's 2)\n");
  // A program in each: the rewind goes through.
  EXPECT_EQ(Tool({"-d", "0", "load", "0", a, "load", "1", b, "cmd", "5096"}, &said), 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace zimo_nc_rewind_test
}  // namespace zimo::server::testing
