// zimo-nc's operator rewind (cmd 5096) on the older simulated card of the
// driver host, with a controller of two coordinate systems: the controller's
// command answers only that it knows the id, so a rewind that failed used to
// end the step, and zimo-nc, with status 0. A failed rewind fails the step
// and says why; one that went through does not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "device_server_fixture.h"
#include "nc/translator/settings_store.h"

namespace zimo::server::testing {
namespace zimo_nc_rewind_test {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::shared_ptr<Dispatch> card = NewClient();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(By(*card, "Open", {Variant(0)}), automation::S_OK);
    for (const std::string& line : nc::testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
      ASSERT_EQ(By(*card, "SendCommand", {Variant(0), Text(line.c_str())}), automation::S_OK)
          << line;
    }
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
};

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
