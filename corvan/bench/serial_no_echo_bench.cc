// A serial card that does not echo Ctrl-X (it drops its output all the
// same): what an exchange costs through the library when the link has to be
// cleared first, after a caller's own Ctrl-X, and what an open costs. The
// clearing after a caller's Ctrl-X ends after the flush time-out's quiet
// (SerFlushTimeout, 30 ms by default), not the character time-out (2 s); an
// echo owed is dropped by the line reader should it still come. Only the
// clearing of an unsettled link (once in an open) waits the character
// time-out for an echo, and it leaves the link settled.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "serial_bench_fixture.h"

namespace {

using namespace zimo;

bench::Bench& NoEchoBench() {
  static bench::Bench bench(false);
  return bench;
}

bool ExchangeI10() {
  char buffer[64];
  return ZimoGetResponseExA(0, buffer, sizeof buffer, "I10") == (corvan::kStatusAck | 8u);
}

// Ctrl-X sent on its own, then an exchange: the exchange clears the link
// (Ctrl-X, drain) before its command.
void BM_ExchangeAfterACtrlX(benchmark::State& state) {
  NoEchoBench();
  if (!ExchangeI10()) state.SkipWithError("the first exchange failed");
  for (auto _ : state) {
    if (ZimoSendCharA(0, '\x18') != 1 || !ExchangeI10()) {
      state.SkipWithError("an exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExchangeAfterACtrlX)->UseRealTime()->Unit(benchmark::kMillisecond);

// Exchanges one after another on a settled link.
void BM_Exchange(benchmark::State& state) {
  NoEchoBench();
  for (auto _ : state) {
    if (!ExchangeI10()) {
      state.SkipWithError("an exchange failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Exchange)->UseRealTime()->Unit(benchmark::kMillisecond);

// A close and a new open of the device (the open's own fixed pauses
// included), then an exchange.
void BM_ReopenAndExchange(benchmark::State& state) {
  NoEchoBench();
  for (auto _ : state) {
    CloseZimoDevice(0);
    if (OpenZimoDevice(0) != 1 || !ExchangeI10()) {
      state.SkipWithError("the open failed");
      break;
    }
  }
}
BENCHMARK(BM_ReopenAndExchange)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
