// Blocks per second of the NC dry-run step (read, start, parse, translate,
// end-of-block handshake, rotary conversion) over generated programs of
// 105,000 lines. The mill program, in every 40 lines: 20 G1 with X, Y, Z, a
// macro loop of six lines (an assignment, WHILE, two assignments around a G1
// whose words are computed, END; its body runs three times), 6 G2 by R, 6 G3
// by I and J (quarter turns about absolute centres, each ending on its
// circle), and a drilling cycle G81 then its cancel G80. The lathe
// program (X and Z), in every 40 lines: 24 G1 with X and Z, the rapid to the
// start point, a turning cycle G71 (first line, cycle line, a contour of
// four blocks: rapid, line, R arc, line), G70 along that contour, and 8 G2
// by R; each cycle writes its file, which is streamed line by line through
// the converter in place of its contour. Beside each, timed in turns
// (PairedTimes), the floor: the bare read and line split of the same file.
// "ratio" is the dry run's time against the floor's. The mixed mill program
// (BM_NcDryRunMillMix) is the one a machinist would time against another
// interpreter: see MakeMixedProgram in nc_mill_mix.h, which the NC runtime
// benchmark shares. Two programs of free-form work join it, both of CAM
// output's shape (nc_surface_programs.h): a 3D surfacing raster of modal G1
// lines (BM_NcDryRunSurface3D) and a 5-axis spiral over a dome with X, Y, Z,
// A and B on every line (BM_NcDryRunFiveAxis).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/paired_times.h"
#include "nc/dryrun/dry_run.h"
#include "nc_mill_mix.h"
#include "nc_mill_settings.h"
#include "nc_surface_programs.h"
#include "platform/home.h"
#include "temp_home.h"

namespace zimo::server {
namespace {

constexpr int kLines = 105000;

constexpr char kLatheSettings[] =
    "REGEDIT4\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\System]\n"
    "\"machineType\"=dword:00000002\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisX0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000000\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\AxisZ0]\n"
    "\"Enabled\"=dword:00000001\n\"Motor\"=dword:00000002\n\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0\\Nc0\\Code]\n"
    "\"machine\"=dword:00000002\n";

// The program, as above; values move so that no two lines are the same.
// *blocks: the blocks the run translates (each loop's G1 three times).
std::string MakeProgram(uint32_t* blocks) {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 32);
  char line[128];
  *blocks = 0;
  double x = 0.0, y = 0.0;  // where the G3 lines start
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
      x = a;
      y = b;
    } else if (k < 38) {
      // A quarter turn about the absolute centre 2.5, -1.25 from the start
      // (centres are absolute by default): its end on the circle, exactly.
      const double i_ = 2.5, j_ = -1.25;
      const double cx = x + i_, cy = y + j_;
      x += i_ + j_;
      y += j_ - i_;
      n = std::snprintf(line, sizeof line, "G3 X%.3f Y%.3f I%.3f J%.3f\n", x, y, cx, cy);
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

// The lathe program, as above; each cycle has labels of its own, so every
// G70 finds the contour of the G71 before it. Every line is translated once.
std::string MakeLatheProgram(uint32_t* blocks) {
  std::string text;
  text.reserve(static_cast<std::size_t>(kLines) * 24);
  char line[128];
  for (int i = 0; i < kLines; ++i) {
    const int k = i % 40;
    const int cycle = i / 40;
    const int p = 10 * cycle + 1;  // N labels of the contour
    const int q = p + 5;
    const double a = (i % 997) * 0.013;
    const double b = -(i % 89) * 0.05;
    const double x0 = 10.0 + (cycle % 13);  // the contour's first X
    int n;
    if (i == 0) {
      n = std::snprintf(line, sizeof line, "G18 G90 G1 X40 Z2 F0.2\n");
    } else if (k < 24) {
      n = std::snprintf(line, sizeof line, "G1 X%.3f Z%.3f\n", 20.0 + a, b);
    } else if (k == 24) {
      n = std::snprintf(line, sizeof line, "G0 X40 Z2\n");
    } else if (k == 25) {
      n = std::snprintf(line, sizeof line, "G71 U1.5 R0.5\n");
    } else if (k == 26) {
      n = std::snprintf(line, sizeof line, "G71 P%d Q%d U0.4 W0.1 F0.25\n", p, q);
    } else if (k == 27) {
      n = std::snprintf(line, sizeof line, "N%d G0 X%.3f S800\n", p, x0);
    } else if (k == 28) {
      n = std::snprintf(line, sizeof line, "G1 Z-10 F0.1\n");
    } else if (k == 29) {
      n = std::snprintf(line, sizeof line, "G2 X%.3f Z-15 R5\n", x0 + 5.0);
    } else if (k == 30) {
      n = std::snprintf(line, sizeof line, "N%d G1 X30\n", q);
    } else if (k == 31) {
      n = std::snprintf(line, sizeof line, "G70 P%d Q%d\n", p, q);
    } else {
      n = std::snprintf(line, sizeof line, "G2 X%.3f Z%.3f R%.3f\n", 20.0 + a, b, 25.0 + a);
    }
    text.append(line, static_cast<std::size_t>(n));
  }
  *blocks = static_cast<uint32_t>(kLines);
  return text;
}

// The dry run of the program against the floor, in the scratch home (the
// lathe cycles write their files in the working directory). cycle_files:
// the files the run must have written.
void MeasureDryRun(benchmark::State& state, const char* settings_text,
                   std::string (*make_program)(uint32_t*),
                   std::initializer_list<const char*> cycle_files) {
  zimo::testing::TempHome home;
  const std::filesystem::path old_dir = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  {
    std::ofstream settings(platform::RegistryFile(), std::ios::binary);
    settings << settings_text;
  }
  const std::string path = (home.path() / "program.nc").string();
  uint32_t expected_blocks = 0;
  std::size_t expected_lines = 0;
  {
    const std::string text = make_program(&expected_blocks);
    for (const char c : text) expected_lines += c == '\n' ? 1 : 0;
    std::ofstream program(path, std::ios::binary);
    program << text;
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
    if (!run.card().errors.empty()) {
      state.SkipWithError(
          ("the dry run recorded an error: " + run.card().errors.front().second.text).c_str());
      break;
    }
    std::string missing;
    for (const char* name : cycle_files) {
      if (!std::filesystem::exists(home.path() / name)) missing = name;
    }
    if (!missing.empty()) {
      state.SkipWithError(("the dry run wrote no " + missing).c_str());
      break;
    }
    blocks = result.blocks;
    t0 = Clock::now();
    lines = ReadAndSplit(path, &starts);
    t1 = Clock::now();
    times.AddDirect(t1 - t0);
    if (lines != expected_lines) {
      state.SkipWithError("the floor did not split every line");
      break;
    }
  }
  std::error_code ec;
  std::filesystem::current_path(old_dir, ec);
  times.Report(state);
  if (state.counters.count("library_us") != 0) {
    state.counters["blocks_per_s"] = blocks / (state.counters["library_us"].value * 1e-6);
    state.counters["floor_lines_per_s"] = lines / (state.counters["direct_us"].value * 1e-6);
  }
}

void BM_NcDryRunBlocks(benchmark::State& state) {
  MeasureDryRun(state, kNcMillSettings, MakeProgram, {});
}
BENCHMARK(BM_NcDryRunBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The mixed mill program a machinist would time against another interpreter.
std::string MakeMillMix(uint32_t* blocks) { return MakeMixedProgram(kMixLines, blocks); }

void BM_NcDryRunMillMix(benchmark::State& state) {
  MeasureDryRun(state, kNcMillSettings, MakeMillMix, {});
}
BENCHMARK(BM_NcDryRunMillMix)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string MakeSurface3D(uint32_t* blocks) { return MakeSurfaceProgram(kSurfaceLines, blocks); }

void BM_NcDryRunSurface3D(benchmark::State& state) {
  MeasureDryRun(state, kNcMillSettings, MakeSurface3D, {});
}
BENCHMARK(BM_NcDryRunSurface3D)->Unit(benchmark::kMillisecond)->Iterations(5);

std::string MakeFiveAxis(uint32_t* blocks) { return MakeFiveAxisProgram(kSurfaceLines, blocks); }

void BM_NcDryRunFiveAxis(benchmark::State& state) {
  MeasureDryRun(state, kNcFiveAxisSettings, MakeFiveAxis, {});
}
BENCHMARK(BM_NcDryRunFiveAxis)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_NcDryRunLatheCycles(benchmark::State& state) {
  MeasureDryRun(state, kLatheSettings, MakeLatheProgram, {"g71out.nc", "g70out.nc"});
}
BENCHMARK(BM_NcDryRunLatheCycles)->Unit(benchmark::kMillisecond)->Iterations(5);

// --write_mill_mix=DIR [--mix_lines=N]: writes the mixed mill program
// (DIR/mill_mix.nc, N lines, 104,970 by default) and its settings
// (DIR/mill.reg) for timing zimo-nc-dryrun beside another interpreter
// (server/bench/nc_dryrun_peer.sh), prints its blocks, and ends. With
// --all_programs it writes the 3D surfacing program (DIR/surface_3d.nc) and
// the 5-axis one (DIR/five_axis.nc, settings DIR/five_axis.reg) of N lines
// as well, and prints one line per program: its name and its blocks.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return static_cast<bool>(file);
}

int WriteMillMix(const std::string& dir, int total_lines, bool all_programs) {
  uint32_t blocks = 0;
  if (!WriteFile(dir + "/mill_mix.nc", MakeMixedProgram(total_lines, &blocks)) ||
      !WriteFile(dir + "/mill.reg", kNcMillSettings)) {
    return 1;
  }
  if (!all_programs) {
    std::printf("%u\n", blocks);
    return 0;
  }
  std::printf("mill_mix %u\n", blocks);
  if (!WriteFile(dir + "/surface_3d.nc", MakeSurfaceProgram(total_lines, &blocks))) return 1;
  std::printf("surface_3d %u\n", blocks);
  if (!WriteFile(dir + "/five_axis.nc", MakeFiveAxisProgram(total_lines, &blocks)) ||
      !WriteFile(dir + "/five_axis.reg", kNcFiveAxisSettings)) {
    return 1;
  }
  std::printf("five_axis %u\n", blocks);
  return 0;
}

}  // namespace
}  // namespace zimo::server

int main(int argc, char** argv) {
  constexpr std::string_view kWrite = "--write_mill_mix=";
  constexpr std::string_view kLinesOption = "--mix_lines=";
  std::string dir;
  int lines = zimo::server::kMixLines;
  bool all_programs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--all_programs") all_programs = true;
    if (arg.substr(0, kWrite.size()) == kWrite) dir = arg.substr(kWrite.size());
    if (arg.substr(0, kLinesOption.size()) == kLinesOption) {
      lines = std::atoi(argv[i] + kLinesOption.size());
      if (lines < 2) {
        std::fprintf(stderr, "--mix_lines takes 2 lines or more\n");
        return 2;
      }
    }
  }
  if (!dir.empty()) return zimo::server::WriteMillMix(dir, lines, all_programs);
  return zimo::bench::PairedMain(argc, argv);
}
