// Ethernet command round trips to the simulated card on a loopback address,
// over UDP and over TCP: through the library ("I10" exchanged with
// EthGetResponse: lock, stale-answer check, time-out, request, answer, text)
// beside the same request and answer done directly on a socket of this
// program. Both run against the same card in the same run, so their ratio is
// the library's own cost. BM_Paired... time the two in turns, in batches of
// round trips, and print the ratio of their medians at the end (targets:
// UDP within 1.1, TCP within 1.2); BM_PairedUdpLateCheck gives the bare
// exchange the library's look for a late answer before each request, so
// that it shows the library's cost apart from that look's; the separate
// runs' ratios follow.
#include <poll.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/paired_times.h"
#include "cardsim/attach_eth.h"
#include "cardsim/card.h"
#include "corvan/eth_api.h"
#include "corvan/internal/shared_table.h"
#include "link/device_registry.h"
#include "link/eth_transport.h"
#include "link/library_app.h"
#include "platform/file_mapping.h"
#include "platform/socket.h"
#include "temp_home.h"

namespace {

using namespace zimo;

constexpr int kUdpDevice = 0;
constexpr int kTcpDevice = 1;
constexpr char kCommand[] = "I10";
constexpr char kExpected[] = "3713707\r";

// The card, the device table and both devices, set up once for the run.
class Bench {
 public:
  static Bench& Get() {
    static Bench* const bench = new Bench();
    return *bench;
  }

  bool ok() const { return ok_; }
  std::uint32_t ip() const { return ip_; }

 private:
  Bench() {
    auto eth = bench::ServeOnLoopback(card_, 77, &ip_);
    if (!eth.ok()) {
      std::fprintf(stderr, "card: %s\n", eth.status().ToString().c_str());
      return;
    }
    eth_ = std::move(eth.value());

    corvan::SharedDeviceTable* table = bench::CreateSharedTable(mapping_);
    if (table == nullptr) return;
    corvan::RegisterDevice(kUdpDevice, corvan::kLocationEthernet, 0, table);
    corvan::RegisterDevice(kTcpDevice, corvan::kLocationEthernet, 1, table);
    corvan::SetLocationRegDword(corvan::kLocationEthernet, 1, "TCPMode", 1);
    ok_ =
        corvan::EthOpen(kUdpDevice, ip_) != nullptr && corvan::EthOpen(kTcpDevice, ip_) != nullptr;
  }
  ~Bench() = default;

  cardsim::Card card_{cardsim::CardModel::Older()};
  std::unique_ptr<cardsim::EthAttachment> eth_;
  platform::FileMapping mapping_;
  zimo::testing::TempHome home_;
  std::uint32_t ip_ = 0;
  bool ok_ = false;
};

// "I10" through the library: true when its reply came.
bool LibraryExchange(int device) {
  char reply[256];
  const std::uint32_t word = EthGetResponse(device, reply, sizeof reply - 1, kCommand);
  benchmark::DoNotOptimize(reply);
  return word == 0x80000008u;
}

void LibraryRoundTrip(benchmark::State& state, int device) {
  Bench& bench = Bench::Get();
  if (!bench.ok()) {
    state.SkipWithError("no card");
    return;
  }
  for (auto _ : state) {
    if (!LibraryExchange(device)) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A socket of this program on the card, of `type`; closed when it could
// not connect.
platform::Socket BareSocket(platform::SocketType type) {
  auto socket = platform::Socket::Create(type);
  if (!socket.ok() || !socket->Connect({Bench::Get().ip(), corvan::kEthPort}).ok()) return {};
  if (type == platform::SocketType::kStream) (void)socket->SetNoDelay(true);
  return std::move(socket.value());
}

// The same request and answer on `socket`: true when the answer came whole.
// With `late_check`, first a look without waiting whether anything came in
// since the last answer (dropped when it did), as the library looks before
// each request so that an answer that came late is never taken for the
// next one's.
bool BareExchange(platform::Socket& socket, bool late_check = false) {
  static const char request[] = {0x40, static_cast<char>(0xBF), 0, 0, 0, 0, 0, 3, 'I', '1', '0'};
  char answer[1400];
  if (late_check) {
    pollfd ready{socket.fd(), POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1 && socket.Receive(answer, sizeof answer).ok()) {
    }
  }
  if (!socket.Send(request, sizeof request).ok()) return false;
  std::size_t got = 0;
  // The answer is the reply and its ACK.
  while (got < sizeof kExpected) {
    auto n = socket.Receive(answer + got, sizeof answer - got);
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  return got == sizeof kExpected;
}

void BareRoundTrip(benchmark::State& state, platform::SocketType type) {
  Bench& bench = Bench::Get();
  if (!bench.ok()) {
    state.SkipWithError("no card");
    return;
  }
  platform::Socket socket = BareSocket(type);
  if (!socket.is_open()) {
    state.SkipWithError("no socket");
    return;
  }
  for (auto _ : state) {
    if (!BareExchange(socket)) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The library's round trips and the bare ones in turns, in batches of
// kBatch each (the order alternating), so that both meet the same load.
void PairedRoundTrips(benchmark::State& state, int device, platform::SocketType type, double target,
                      bool late_check = false) {
  constexpr int kBatch = 32;
  using Clock = bench::PairedTimes::Clock;
  Bench& bench = Bench::Get();
  if (!bench.ok()) {
    state.SkipWithError("no card");
    return;
  }
  platform::Socket socket = BareSocket(type);
  if (!socket.is_open()) {
    state.SkipWithError("no socket");
    return;
  }
  bench::PairedTimes times;
  bool library_first = true;
  for (auto _ : state) {
    bool ok = true;
    auto library = [&] {
      const Clock::time_point t0 = Clock::now();
      for (int i = 0; i < kBatch && ok; ++i) ok = LibraryExchange(device);
      times.AddLibrary(Clock::now() - t0);
    };
    auto bare = [&] {
      const Clock::time_point t0 = Clock::now();
      for (int i = 0; i < kBatch && ok; ++i) ok = BareExchange(socket, late_check);
      times.AddDirect(Clock::now() - t0);
    };
    if (library_first) {
      library();
      bare();
    } else {
      bare();
      library();
    }
    library_first = !library_first;
    if (!ok) {
      state.SkipWithError("unexpected answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * kBatch);
  times.Report(state, target);
}

void BM_LibraryUdp(benchmark::State& state) { LibraryRoundTrip(state, kUdpDevice); }
void BM_BareUdp(benchmark::State& state) { BareRoundTrip(state, platform::SocketType::kDatagram); }
void BM_LibraryTcp(benchmark::State& state) { LibraryRoundTrip(state, kTcpDevice); }
void BM_BareTcp(benchmark::State& state) { BareRoundTrip(state, platform::SocketType::kStream); }
void BM_PairedUdp(benchmark::State& state) {
  PairedRoundTrips(state, kUdpDevice, platform::SocketType::kDatagram, 1.10);
}
void BM_PairedTcp(benchmark::State& state) {
  PairedRoundTrips(state, kTcpDevice, platform::SocketType::kStream, 1.20);
}
// The UDP pair with the late-answer look in the floor too: the library's
// own cost beside that look's (one system call a request).
void BM_PairedUdpLateCheck(benchmark::State& state) {
  PairedRoundTrips(state, kUdpDevice, platform::SocketType::kDatagram, 1.10, true);
}

BENCHMARK(BM_BareUdp)->UseRealTime();
BENCHMARK(BM_LibraryUdp)->UseRealTime();
BENCHMARK(BM_BareTcp)->UseRealTime();
BENCHMARK(BM_LibraryTcp)->UseRealTime();
BENCHMARK(BM_PairedUdp)->UseRealTime();
BENCHMARK(BM_PairedTcp)->UseRealTime();
BENCHMARK(BM_PairedUdpLateCheck)->UseRealTime();

}  // namespace

// The paired ratios, then the separate runs' (library over bare).
int main(int argc, char** argv) {
  return zimo::bench::PairedMain(argc, argv,
                                 {{"BM_LibraryUdp/real_time", "BM_BareUdp/real_time"},
                                  {"BM_LibraryTcp/real_time", "BM_BareTcp/real_time"}});
}
