// One call of the device object from a client process, LastCommError(0)
// (a property get that touches no card), beside a bare Unix-socket round
// trip to another process with frames of the same sizes, in the same run.
// Timed in turns (PairedTimes),
// so both meet the same machine load; "ratio" is the call's cost against
// the bare round trip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch.h"
#include "echo_peer.h"
#include "temp_home.h"

namespace zimo::server {
namespace {

using namespace std::chrono_literals;
using automation::Variant;

constexpr automation::DispId kLastCommError = 0x1f;
constexpr int kBatch = 200;  // calls per timed turn

// The frames of one LastCommError(0) call on the object layer's wire: the
// request is the 12-byte header, object id (4), DISPID (4), flags (2),
// argument count (2) and the device as a VARIANT (type 2 + value 4); the
// reply is the header, HRESULT (4), the result VARIANT (2 + 4), the count
// of out arguments (2) and an empty exception record (code 4, two empty
// texts of 4 each).
constexpr size_t kRequestBytes = 12 + 4 + 4 + 2 + 2 + 6;
constexpr size_t kReplyBytes = 12 + 4 + 6 + 2 + 12;

// The server of a home of its own, and one device object in it.
struct Client {
  zimo::testing::TempHome home;
  std::shared_ptr<automation::Dispatch> device;
  bool ok = false;

  Client() {
    const std::string server = (ProgramDir() / "zimoserver").string();
    platform::SpawnOptions quiet;
    quiet.quiet = true;
    auto reg = platform::Spawn({server, "-RegServer"}, quiet);
    if (!reg.ok() || !reg->Wait(30s).ok()) return;
    ok = automation::CreateInstance("ZimoServer.ZimoDevice.1", &device) == automation::S_OK;
  }
  bool Call() {
    std::vector<Variant> args = {Variant(0)};
    Variant value;
    return device->Invoke(kLastCommError, automation::kPropertyGet, args, &value, nullptr) ==
               automation::S_OK &&
           value == Variant(0);
  }
};

// The call within 1.5 of the bare round trip.
constexpr double kTarget = 1.5;

void BM_LastCommErrorBesideSocketRoundTrip(benchmark::State& state) {
  Client client;
  if (!client.ok) return state.SkipWithError("the server did not start");
  for (int i = 0; i < 20; ++i) {
    if (!client.Call()) return state.SkipWithError("the call failed");
  }
  const size_t request = kRequestBytes;
  const size_t reply = kReplyBytes;
  EchoPeer peer(request, {reply});
  if (!peer.ok()) return state.SkipWithError("no echo peer");

  bench::PairedTimes times;
  auto call = [&client] { return client.Call(); };
  TimeInTurns(state, kBatch, call, peer, times, kTarget);
  state.counters["request_bytes"] = static_cast<double>(request);
  state.counters["reply_bytes"] = static_cast<double>(reply);
  if (state.counters.count("library_us") != 0) {
    state.counters["calls_per_s"] = 1e6 / state.counters["library_us"].value;
  }
  client.device.reset();
}
BENCHMARK(BM_LastCommErrorBesideSocketRoundTrip)->UseRealTime()->Iterations(50);

}  // namespace
}  // namespace zimo::server

int main(int argc, char** argv) { return zimo::server::EchoPeerBenchMain(argc, argv); }
