// Blocks per second of the NC dry-run step (read, start, parse, translate,
// end-of-block handshake, rotary conversion) over a generated program of
// 105,000 lines; in every 40 lines: 20 G1 with X, Y, Z, a macro loop of six
// lines (an assignment, WHILE, two assignments around a G1 whose words are
// computed, END; its body runs three times), 6 G2 by R, 6 G3 by I and J,
// and a drilling cycle G81 then its cancel G80. Beside it, timed in turns
// (PairedTimes), the floor: the bare read and line split of the same file.
// "ratio" is the dry run's time against the floor's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired_times.h"
#include "nc/dryrun/dry_run.h"
#include "platform/home.h"
#include "temp_home.h"

namespace zimo::server {
namespace {

constexpr int kLines = 105000;

constexpr char kSettings[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\System]\n"
    "\"machineType\"=dword:00000001\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisX0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000000\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisY0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000001\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisZ0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000002\n";

// The program, as above; values move so that no two lines are the same.
// *blocks: the blocks the run translates (each loop's G1 three times).
std::string MakeProgram(uint32_t* blocks) {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 32);
  char line[128];
  *blocks = 0;
  for (int i = 0; i < kLines; ++i) {
    const int k = i % 40;
    const double a = (i % 997) * 0.013;
    const double b = (i % 991) * 0.017;
    const double c = -(i % 89) * 0.05;
    int n;
    uint32_t translated = 1;
    if (i == 0) {
      n = std::snprintf(line, sizeof line, "G90 G17 G1 X0 Y0 Z0 F500\n");
    } else if (k < 20) {
      n = std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f Z%.3f\n", a, b, c);
    } else if (k < 26) {
      translated = k == 23 ? 3 : 0;
      if (k == 20) {
        n = std::snprintf(line, sizeof line, "#1=0\n");
      } else if (k == 21) {
        n = std::snprintf(line, sizeof line, "WHILE [#1 LT 3] DO1\n");
      } else if (k == 22) {
        n = std::snprintf(line, sizeof line, "#2=#1*0.5+%.3f\n", a);
      } else if (k == 23) {
        n = std::snprintf(line, sizeof line, "G1 X#2 Y[#1*0.25+%.3f] Z-#1\n", b);
      } else if (k == 24) {
        n = std::snprintf(line, sizeof line, "#1=#1+1\n");
      } else {
        n = std::snprintf(line, sizeof line, "END1\n");
      }
    } else if (k < 32) {
      n = std::snprintf(line, sizeof line, "G2 X%.3f Y%.3f R%.3f\n", a, b, 5.0 + a);
    } else if (k < 38) {
      n = std::snprintf(line, sizeof line, "G3 X%.3f Y%.3f I%.3f J%.3f\n", a, b, 2.5, -1.25);
    } else if (k == 38) {
      n = std::snprintf(line, sizeof line, "G81 X%.3f Y%.3f Z-2.0 R1.0 F200\n", a, b);
    } else {
      n = std::snprintf(line, sizeof line, "G80\n");
    }
    text.append(line, static_cast<std::size_t>(n));
    *blocks += translated;
  }
  return text;
}

// The floor: the whole file read and split into lines.
std::size_t ReadAndSplit(const std::string& path, std::vector<std::size_t>* starts) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  std::string text;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  starts->clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      starts->push_back(start);
      start = i + 1;
    }
  }
  benchmark::DoNotOptimize(text.data());
  return starts->size();
}

void BM_NcDryRunBlocks(benchmark::State& state) {
  zimo::testing::TempHome home;
  {
    std::ofstream settings(platform::RegistryFile(), std::ios::binary);
    settings << kSettings;
  }
  const std::string path = (home.path() / "program.nc").string();
  uint32_t expected_blocks = 0;
  {
    std::ofstream program(path, std::ios::binary);
    program << MakeProgram(&expected_blocks);
  }
  bench::PairedTimes times;
  using Clock = bench::PairedTimes::Clock;
  std::vector<std::size_t> starts;
  uint32_t blocks = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    nc::NcDryRun run{nc::NcDryRunOptions{}};
    run.set_keep_lines(false);
    auto t0 = Clock::now();
    const nc::NcDryRunResult result = run.RunFile(path);
    auto t1 = Clock::now();
    times.AddLibrary(t1 - t0);
    if (!result.ok || result.blocks != expected_blocks) {
      state.SkipWithError(("the dry run stopped: " + result.stopped).c_str());
      break;
    }
    blocks = result.blocks;
    t0 = Clock::now();
    lines = ReadAndSplit(path, &starts);
    t1 = Clock::now();
    times.AddDirect(t1 - t0);
    if (lines != static_cast<std::size_t>(kLines)) {
      state.SkipWithError("the floor did not split every line");
      break;
    }
  }
  times.Report(state);
  if (state.counters.count("library_us") != 0) {
    state.counters["blocks_per_s"] = blocks / (state.counters["library_us"].value * 1e-6);
    state.counters["floor_lines_per_s"] = lines / (state.counters["direct_us"].value * 1e-6);
  }
}
BENCHMARK(BM_NcDryRunBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zimo::server

BENCHMARK_MAIN();
