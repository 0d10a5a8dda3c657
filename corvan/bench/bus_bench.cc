// Command round trips to a simulated PCI card behind zimo-drvhost: through
// the library ("VERSION" exchanged with ZimoGetResponseExA, under the
// device lock, by the command API's dispatch) over the bus channel and over
// the DPR mailbox, beside the same exchange done with the driver's I/O
// controls directly by this program on the library's own driver handle
// (flush, send the line, read the lines up to the end of the response). Both run in turns
// against the same card in the same run, so their ratio is the library's
// own cost; each prints it beside its target after the table.
//
// The mailbox exchange asks first whether the card has posted anything (so
// that a waiting unsolicited line is read into the ring rather than flushed
// away): a control the exchange needs, so the direct exchange makes it too.
// The bare exchange without it is timed in the same turns (bare_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "bench/paired_times.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/device_level_api.h"
#include "drivers/zimo_ioctl.h"
#include "link/driver_device.h"

namespace {

using namespace zimo;
using bench::Fail;

constexpr double kTarget = 1.2;

// The driver host with one older PCI card, device 0 opened through the
// library in the server's build (the table is this program's own). The
// direct exchange goes on the library's own driver handle, so that both
// meet the same connection to the driver (how a connection's requests are
// scheduled against this program's thread differs from one connection to
// the next by up to four times on this machine).
class Bench {
 public:
  // The exchange on the driver directly: (for the mailbox, whether the card
  // has posted anything,) the flush, the line, then lines up to the one
  // that ends the response.
  enum class Kind { kBus, kMailbox, kBareMailbox };
  bool RawExchange(Kind kind) {
    using namespace zimo::drivers;
    const auto control = [](std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                            std::uint32_t out_size) {
      return corvan::DriverIoctl(0, code, in, in_size, out, out_size);
    };
    if (kind == Kind::kMailbox &&
        control(IOCTL_ZIMO_DPR_READ_READY, nullptr, 0, nullptr, 0).bytes_returned != 0) {
      return false;  // nothing waits between two exchanges
    }
    return bench::LineExchange(
        control, kind == Kind::kBus ? bench::kBusLineControls : bench::kMailboxLineControls);
  }

 private:
  bench::DriverHostDevice device_{"pci older", "ZimoPCI0", corvan::kLocationPci, true};
};

Bench& TheBench() {
  static Bench bench;
  return bench;
}

// The library's exchange and the direct one in turns, each timed: the
// ratio of their medians against the target. The mailbox run also times
// the bare exchange (no ready query) in the same turns, as bare_us.
void PairedRoundTrips(benchmark::State& state, int channel, Bench::Kind kind) {
  Bench& bench = TheBench();
  if (ZimoSetAsciiComm(0, channel) != 1) {
    state.SkipWithError("the channel could not be chosen");
    return;
  }
  using Clock = bench::PairedTimes::Clock;
  bench::PairedTimes times;
  std::vector<double> bare_us;
  char buffer[64];
  for (auto _ : state) {
    auto start = Clock::now();
    const bool direct = bench.RawExchange(kind);
    times.AddDirect(Clock::now() - start);
    start = Clock::now();
    const bool library =
        ZimoGetResponseExA(0, buffer, sizeof buffer, "VERSION") == (corvan::kStatusAck | 6u);
    times.AddLibrary(Clock::now() - start);
    bool bare = true;
    if (kind == Bench::Kind::kMailbox) {
      start = Clock::now();
      bare = bench.RawExchange(Bench::Kind::kBareMailbox);
      bare_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (!library || !direct || !bare) {
      state.SkipWithError(!library ? "the library's exchange failed" : "the direct exchange failed");
      break;
    }
  }
  times.Report(state, kTarget);
  if (!bare_us.empty()) {
    std::nth_element(bare_us.begin(), bare_us.begin() + static_cast<std::ptrdiff_t>(bare_us.size() / 2),
                     bare_us.end());
    state.counters["bare_us"] = bare_us[bare_us.size() / 2];
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BusChannel(benchmark::State& state) { PairedRoundTrips(state, 0, Bench::Kind::kBus); }
// The mailbox runs once the card's mailbox is on, which the channel switch
// does.
void BM_Mailbox(benchmark::State& state) { PairedRoundTrips(state, 1, Bench::Kind::kMailbox); }

BENCHMARK(BM_BusChannel)->UseRealTime();
BENCHMARK(BM_Mailbox)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return zimo::bench::PairedMain(argc, argv); }
