// IZimoNC::GetMotorPosStr for the three axes of a mill, from a client
// process of a running server with controller 0 open on a simulated card,
// beside bare Unix-socket round trips to another process with frames of the
// same sizes (three per turn), in the same run. Timed in turns
// (PairedTimes), so both meet the same machine load; "ratio" is the calls'
// cost against the bare round trips.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "bench/paired_times.h"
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

std::filesystem::path ProgramDir() {
  if (const char* dir = std::getenv("ZIMO_BIN_DIR")) return dir;
  return platform::ExecutablePath().parent_path().parent_path() / "bin";
}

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
    auto h = platform::Spawn({(ProgramDir() / "zimo-drvhost").string(), "--no-registry", "--card",
                              "pci older"},
                             quiet);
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
    std::vector<Variant> args = {Variant(0), Variant(0), Variant(motor), Variant(0), Variant(1),
                                 Variant::ByRef(&adr, automation::VT_BSTR),
                                 Variant::ByRef(&pos, automation::VT_BSTR)};
    if (nc->Invoke(kGetMotorPosStr, automation::kMethod, args, nullptr, nullptr) !=
        automation::S_OK) {
      return false;
    }
    return adr.To(address) == automation::S_OK && pos.To(position) == automation::S_OK;
  }
};

constexpr char kPeerVariable[] = "ZIMO_BENCH_ECHO_PEER";

// Answers each request of `request` bytes with the next of the reply sizes
// in turn.
int RunEchoPeer(const char* spec) {
  char path[4096] = {};
  size_t request = 0, r0 = 0, r1 = 0, r2 = 0;
  if (std::sscanf(spec, "%zu %zu %zu %zu %4095s", &request, &r0, &r1, &r2, path) != 5) return 2;
  auto socket = platform::UnixConnection::Connect(path, std::chrono::seconds(10));
  if (!socket.ok()) return 1;
  std::vector<uint8_t> in(request);
  const size_t replies[kAxes] = {r0, r1, r2};
  for (int turn = 0;; turn = (turn + 1) % kAxes) {
    std::vector<uint8_t> out(replies[turn], 1);
    if (!socket->RecvExact(in.data(), in.size()).ok() ||
        !socket->SendAll(out.data(), out.size()).ok()) {
      break;
    }
  }
  return 0;
}

struct EchoPeer {
  platform::UnixConnection socket;
  platform::Process child;

  EchoPeer(size_t request, const size_t (&replies)[kAxes]) {
    const std::filesystem::path path = platform::RunDir() / "bench-nc-echo.sock";
    auto listener = platform::UnixListener::Listen(path);
    if (!listener.ok()) return;
    platform::SpawnOptions options;
    options.environment = {std::string(kPeerVariable) + "=" + std::to_string(request) + " " +
                           std::to_string(replies[0]) + " " + std::to_string(replies[1]) + " " +
                           std::to_string(replies[2]) + " " + path.string()};
    auto p = platform::Spawn({platform::ExecutablePath().string()}, options);
    if (!p.ok()) return;
    child = std::move(*p);
    auto accepted = listener->Accept(std::chrono::seconds(10));
    if (accepted.ok()) socket = std::move(*accepted);
  }
  ~EchoPeer() {
    socket.Shutdown();
    socket.Close();
    if (child.valid()) (void)child.Wait(10s);
  }
  bool ok() const { return socket.is_open(); }
  bool RoundTrip(std::vector<uint8_t>& in, const std::vector<uint8_t>& out) {
    return socket.SendAll(out.data(), out.size()).ok() &&
           socket.RecvExact(in.data(), in.size()).ok();
  }
};

void BM_MotorPosStrThreeAxesBesideSocketRoundTrips(benchmark::State& state) {
  NcClient client;
  if (!client.ok) return state.SkipWithError("the controller did not open in the server");
  size_t replies[kAxes] = {};
  for (int32_t m = 0; m < kAxes; ++m) {
    Bstr adr, pos;
    if (!client.Call(m, &adr, &pos)) return state.SkipWithError("the call failed");
    replies[m] = ReplyBytes(adr.size(), pos.size());
  }
  EchoPeer peer(kRequestBytes, replies);
  if (!peer.ok()) return state.SkipWithError("no echo peer");
  std::vector<uint8_t> out(kRequestBytes, 2);
  std::vector<uint8_t> in[kAxes] = {std::vector<uint8_t>(replies[0]),
                                    std::vector<uint8_t>(replies[1]),
                                    std::vector<uint8_t>(replies[2])};

  bench::PairedTimes times;
  using Clock = bench::PairedTimes::Clock;
  Bstr adr, pos;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      for (int32_t m = 0; m < kAxes; ++m) {
        if (!client.Call(m, &adr, &pos)) return state.SkipWithError("the call failed");
      }
    }
    times.AddLibrary((Clock::now() - t0) / kBatch);
    t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      for (int m = 0; m < kAxes; ++m) {
        if (!peer.RoundTrip(in[m], out)) return state.SkipWithError("the echo failed");
      }
    }
    times.AddDirect((Clock::now() - t0) / kBatch);
  }
  times.Report(state);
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

int main(int argc, char** argv) {
  if (const char* spec = std::getenv(zimo::server::kPeerVariable)) {
    return zimo::server::RunEchoPeer(spec);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
