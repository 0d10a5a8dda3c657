// The time of a one-line dry run from its start: the controller's settings
// read (axes, coordinate systems, the group table, tools, the macro state)
// and one G1 block translated, as `zimo-nc-dryrun` does for a one-line
// program, and as the server does at an NC open. The settings are a mill's
// three axes in a registry file that holds only them, so nearly every value
// read is a default: a read that creates its key rewrites the registry file
// each time. Also the size of the registry file after the run (a read must
// leave it as it was).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "nc/dryrun/dry_run.h"
#include "nc_mill_settings.h"
#include "platform/home.h"
#include "temp_home.h"

namespace zimo::server {
namespace {

void BM_NcDryRunOneLine(benchmark::State& state) {
  zimo::testing::TempHome home;
  const std::filesystem::path registry = platform::RegistryFile();
  double total_ms = 0.0;
  std::uintmax_t registry_bytes = 0;
  for (auto _ : state) {
    // Each run starts from the same settings file.
    state.PauseTiming();
    {
      std::ofstream settings(registry, std::ios::binary | std::ios::trunc);
      settings << kNcMillSettings;
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    nc::NcDryRun run{nc::NcDryRunOptions{}};
    const nc::NcDryRunResult result = run.RunText("G1 X1 Y2 Z3 F100\n");
    const auto t1 = std::chrono::steady_clock::now();
    total_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    if (!result.ok || result.blocks != 1 || !run.card().errors.empty()) {
      state.SkipWithError(("the one-line run failed: " + result.stopped).c_str());
      break;
    }
    registry_bytes = std::filesystem::file_size(registry);
  }
  if (state.iterations() > 0) {
    state.counters["run_ms"] = total_ms / static_cast<double>(state.iterations());
    state.counters["registry_bytes_after"] = static_cast<double>(registry_bytes);
    state.counters["registry_bytes_before"] = static_cast<double>(sizeof kNcMillSettings - 1);
  }
}
BENCHMARK(BM_NcDryRunOneLine)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zimo::server

BENCHMARK_MAIN();
