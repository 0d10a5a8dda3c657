// IZimoNC::GetMotorPosStr for the three axes of a mill, from a client
// process of a running server with controller 0 open on a simulated card,
// beside bare Unix-socket round trips to another process with frames of the
// same sizes (three per turn), in the same run. Timed in turns
// (PairedTimes), so both meet the same machine load; "ratio" is the calls'
// cost against the bare round trips.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "echo_peer.h"
#include "nc/translator/settings_store.h"
#include "platform/device_io.h"
#include "platform/file_mapping.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/unix_socket.h"
#include "temp_home.h"

namespace zimo::server {
namespace {

using namespace std::chrono_literals;
using automation::Bstr;
using automation::Variant;

constexpr automation::DispId kOpen = 0x1;
constexpr automation::DispId kGetMotorPosStr = 0x71;
constexpr int kAxes = 3;
constexpr int kBatch = 50;  // turns of three calls per timed turn

// The wire sizes of one call: the 12-byte header, object id (4), DISPID
// (4), flags (2), argument count (2), five longs as VARIANTs (2 + 4 each)
// and two texts by reference (type 2, present 1, length 4, no characters);
// the reply: header, HRESULT (4), an empty result (2), the count of out
// arguments (2), each out argument's index (2) and text (2 + 1 + 4 + 2 per
// character), an empty exception record (12).
constexpr size_t kRequestBytes = 12 + 4 + 4 + 2 + 2 + 5 * 6 + 2 * 7;
size_t ReplyBytes(size_t address_chars, size_t position_chars) {
  return 12 + 4 + 2 + 2 + (2 + 7 + 2 * address_chars) + (2 + 7 + 2 * position_chars) + 12;
}

// A home with ZimoServer registered, an older PCI card in the driver host,
// a three-axis mill on it and controller 0 open for one client.
struct NcClient {
  zimo::testing::TempHome home;
  platform::Process host;
  std::shared_ptr<automation::Dispatch> nc;
  bool ok = false;

  NcClient() {
    platform::SpawnOptions quiet;
    quiet.quiet = true;
    auto reg = platform::Spawn({(ProgramDir() / "zimoserver").string(), "-RegServer"}, quiet);
    if (!reg.ok() || !reg->Wait(30s).ok()) return;
    const std::string zimo = "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\";
    auto device = platform::RegistryKey::Create(platform::kHkeyLocalMachine, zimo + "Device0");
    auto transport = platform::RegistryKey::Create(platform::kHkeyLocalMachine, zimo + "ZimoPCI0");
    if (!device.ok() || !transport.ok()) return;
    (void)device->SetDword("Location", 4);
    (void)device->SetDword("Enumeration", 0);
    (void)transport->SetDword("DPRAutoActive", 1);
    nc::NcSettings s(0, 0);
    s.SetLong("System", "OperationMode", 1);
    for (int i = 0; i < kAxes; ++i) {
      const std::string section = std::string("Axis") + "XYZ"[i] + "0";
      s.SetLong(section, "Enabled", 1);
      s.SetLong(section, "Motor", static_cast<uint32_t>(i));
    }
    auto h = platform::Spawn(
        {(ProgramDir() / "zimo-drvhost").string(), "--no-registry", "--card", "pci older"}, quiet);
    if (!h.ok()) return;
    host = std::move(*h);
    for (auto end = std::chrono::steady_clock::now() + 20s;
         !std::filesystem::exists(platform::DeviceSocketPath("ZimoPCI0"));) {
      if (std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(10ms);
    }
    if (automation::CreateInstance("ZimoServer.ZimoNC.1", &nc) != automation::S_OK) return;
    Variant success(int32_t{0});
    std::vector<Variant> args = {Variant(0), Variant(0),
                                 Variant::ByRef(&success, automation::VT_I4)};
    ok = nc->Invoke(kOpen, automation::kMethod, args, nullptr, nullptr) == automation::S_OK &&
         success == Variant(1);
  }
  ~NcClient() {
    nc.reset();
    auto control = platform::UnixConnection::Connect(platform::RunDir() / "zimo-drvhost.ctl", 2s);
    if (control.ok()) (void)control->SendAll("quit\n", 5);
    if (host.valid() && !host.Wait(20s).ok()) {
      (void)host.Signal(9);
      (void)host.Wait();
    }
    (void)platform::UnlinkHomeSharedMemory();
  }
  // The texts of motor `motor`; false when the call fails.
  bool Call(int32_t motor, Bstr* address, Bstr* position) {
    Variant adr{Bstr(u"")}, pos{Bstr(u"")};
    std::vector<Variant> args = {Variant(0),
                                 Variant(0),
                                 Variant(motor),
                                 Variant(0),
                                 Variant(1),
                                 Variant::ByRef(&adr, automation::VT_BSTR),
                                 Variant::ByRef(&pos, automation::VT_BSTR)};
    if (nc->Invoke(kGetMotorPosStr, automation::kMethod, args, nullptr, nullptr) !=
        automation::S_OK) {
      return false;
    }
    return adr.To(address) == automation::S_OK && pos.To(position) == automation::S_OK;
  }
};

void BM_MotorPosStrThreeAxesBesideSocketRoundTrips(benchmark::State& state) {
  NcClient client;
  if (!client.ok) return state.SkipWithError("the controller did not open in the server");
  std::vector<size_t> replies;
  for (int32_t m = 0; m < kAxes; ++m) {
    Bstr adr, pos;
    if (!client.Call(m, &adr, &pos)) return state.SkipWithError("the call failed");
    replies.push_back(ReplyBytes(adr.size(), pos.size()));
  }
  EchoPeer peer(kRequestBytes, replies);
  if (!peer.ok()) return state.SkipWithError("no echo peer");

  bench::PairedTimes times;
  Bstr adr, pos;
  auto three_axes = [&] {
    for (int32_t m = 0; m < kAxes; ++m) {
      if (!client.Call(m, &adr, &pos)) return false;
    }
    return true;
  };
  TimeInTurns(state, kBatch, three_axes, peer, times);
  state.counters["request_bytes"] = static_cast<double>(kRequestBytes);
  state.counters["reply_bytes_x"] = static_cast<double>(replies[0]);
  if (state.counters.count("library_us") != 0) {
    // One turn reads all three axes.
    state.counters["calls_per_s"] = kAxes * 1e6 / state.counters["library_us"].value;
  }
}
BENCHMARK(BM_MotorPosStrThreeAxesBesideSocketRoundTrips)->UseRealTime()->Iterations(30);

}  // namespace
}  // namespace zimo::server

int main(int argc, char** argv) { return zimo::server::EchoPeerBenchMain(argc, argv); }
