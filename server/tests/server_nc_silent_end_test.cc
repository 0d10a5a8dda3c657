// The server's end with an NC controller on an Ethernet card that has
// fallen silent: the controller's close and its threads' last passes wait a
// link time-out per exchange (minutes in all). The server stops waiting for
// them after its limit, says so, leaves the card and the shared table to
// the end of the process and ends normally; it neither hangs nor crashes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "automation/local_server.h"
#include "eth_test_fixture.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "server_process_fixture.h"

namespace zimo::server {
namespace server_nc_silent_end_test {
namespace {

using namespace std::chrono_literals;
using automation::Dispatch;
using automation::S_OK;
using automation::Variant;
using testing::Call;
using testing::Eventually;
using testing::kZimoKey;
using testing::SetDword;

// IZimoNC's Open(device, control, [out] success).
constexpr automation::DispId kNcOpen = 0x1;

// How the server is asked to end.
enum class EndRoad { kSignal, kLastClientLeaves };

struct EndCase {
  const char* name;
  EndRoad road;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

// The server started by hand, its output appended to a file of the home.
class ServerNcSilentEndTest : public testing::ServerProcessTest,
                              public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override {
    objects_.clear();
    connections_.clear();
    if (server_.valid() && server_.IsRunning()) {
      (void)server_.Signal(SIGKILL);
      (void)server_.Wait(30s);
    }
    card_.reset();
    (void)platform::UnlinkHomeSharedMemory();
  }

  // An NC object of a client of its own (a connection of its own).
  std::shared_ptr<Dispatch> NewNc() {
    auto c = automation::ServerConnection::Open(platform::RunDir() / "ZimoServer.sock");
    EXPECT_TRUE(c.ok());
    if (!c.ok()) return nullptr;
    connections_.push_back(std::move(*c));
    std::shared_ptr<Dispatch> object;
    EXPECT_EQ(connections_.back().CreateInstance(kClsidZimoNC, &object), S_OK);
    objects_.push_back(object);
    return object;
  }

  std::unique_ptr<corvan::testing::EthCard> card_;
  std::vector<automation::ServerConnection> connections_;
  std::vector<std::shared_ptr<Dispatch>> objects_;
};

TEST_P(ServerNcSilentEndTest, TheEndStopsWaitingForTheNcControllersOfASilentCard) {
  // Device 0: an older card on Ethernet (UDP), served by this process on a
  // loopback address of its own, its servo clock at wall time, the
  // server's DPR mirror on.
  const std::string address = corvan::testing::UniqueLoopbackAddress();
  card_ = std::make_unique<corvan::testing::EthCard>(address, /*udp=*/true, /*tcp=*/false);
  card_->card().StartServoClock();
  ASSERT_NO_FATAL_FAILURE(SetDword("Device0", "Location", 3));
  ASSERT_NO_FATAL_FAILURE(SetDword("Device0", "Enumeration", 0));
  ASSERT_NO_FATAL_FAILURE(
      SetDword("ZimoETH0", "IPAddress", corvan::testing::AddressNumber(address)));
  ASSERT_NO_FATAL_FAILURE(SetDword("ZimoETH0", "TCPMode", 0));
  ASSERT_NO_FATAL_FAILURE(SetDword("ZimoETH0", "DPRAutoActive", 1));
  // A part count the close writes back (with the hour meter, which is not
  // stored yet).
  ASSERT_NO_FATAL_FAILURE(SetDword("Device0\\Nc0\\System", "partsTotal", 41));
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_TRUE(Eventually([&] { return Has("ZimoServer: device 0 opened"); })) << Output();

  // A client opens NC controller 0 on the card; then the card falls silent.
  std::shared_ptr<Dispatch> nc = NewNc();
  ASSERT_TRUE(nc);
  Variant ok(int32_t{0});
  ASSERT_EQ(Call(*nc, kNcOpen, {Variant(0), Variant(0), Variant::ByRef(&ok, automation::VT_I4)}),
            S_OK);
  int32_t opened = 0;
  ASSERT_EQ(ok.To(&opened), S_OK);
  ASSERT_EQ(opened, 1) << Output();
  card_->card().script().SetMuted(true);

  if (GetParam().road == EndRoad::kSignal) {
    ASSERT_TRUE(server_.Signal(SIGTERM).ok());
  } else {
    // The last client leaves; the server ends after its quiet time.
    objects_.clear();
    nc.reset();
    connections_.clear();
  }
  // A hang guard far above the shutdown's own limits (the quiet time, the
  // controller's close, the NC threads' limit, the card closes); without
  // the NC threads' limit the shutdown waits for the silent card's
  // exchanges one time-out after the other, several minutes.
  auto code = server_.Wait(150s);
  if (!code.ok()) {
    ADD_FAILURE() << "the server did not end while the NC card was silent\n" << Output();
    (void)server_.Signal(SIGKILL);
    (void)server_.Wait(30s);
  } else {
    // Not a crash: the normal exit code.
    EXPECT_EQ(*code, 0) << Output();
  }
  server_ = platform::Process();
  const std::string output = Output();
  EXPECT_NE(output.find("ZimoServer: the NC controllers did not stop within "), std::string::npos)
      << output;
  EXPECT_EQ(Lines("ZimoServer: ended"), 1) << output;
  // The controller's variables file and counters were saved as its close
  // began, not left to its threads' stop, which the end no longer waits for.
  EXPECT_TRUE(std::filesystem::exists(platform::ZimoHome() / "NcVariables.dat")) << output;
  auto system = platform::RegistryKey::Open(platform::kHkeyLocalMachine,
                                            std::string(kZimoKey) + "Device0\\Nc0\\System");
  ASSERT_TRUE(system.ok()) << output;
  EXPECT_TRUE(system->GetString("HourTimer").ok()) << output;
  auto parts = system->GetDword("partsTotal");
  ASSERT_TRUE(parts.ok()) << output;
  EXPECT_EQ(*parts, 41u);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ServerNcSilentEndTest,
    ::testing::Values(EndCase{"OnItsStopSignal", EndRoad::kSignal},
                      EndCase{"WhenItsLastClientLeft", EndRoad::kLastClientLeaves}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace server_nc_silent_end_test
}  // namespace zimo::server
