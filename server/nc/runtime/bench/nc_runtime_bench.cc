// Two cases on a controller opened on the driver host's older PCI card.
//
// BM_ParserIntoRunningRing: blocks per second from the parser into a running
// card's rotary buffer. The controller runs a program of kBlocks short
// blocks (the parser reads, translates and queues them, the fill thread puts
// them into the ring, the card runs them). Beside it, in the same run on the
// same card, the floor: the bare rotary put of the same encoded words (the
// dry run's lines of the same program, converted once) into the same running
// ring. "ratio" is the controller's time against the floor's; the lower, the
// closer to the bare put. The card's run rate and the parser's pause between
// passes bound this case, so it says little about the parser's own speed.
//
// BM_ParserMillMix: what the parser thread itself does per block. The mixed
// mill program of 104,970 lines (MakeMixedProgram, shared with the dry-run
// benchmark) is rewound and the parser thread reads, parses, translates,
// gives handshakes and converts every block into the controller's send
// queue, the card's run never started and no parse-ahead limit, so neither
// the card nor the queue holds it back; the pass ends when the parser waits
// at the program's end (M2). Measured per pass: the parser thread's own CPU
// time (the busiest thread of the process in the pass, by the kernel's
// per-thread run time) and the pass's elapsed time. The floor, in turns in
// the same run: the in-process dry run of the same file, on the calling
// thread's CPU time. The dry run does the same work for every block (the
// same block reader, translator, handshakes and rotary converter) with no
// queue, locks, card or threads around it, so it is the shortest sound road
// to the same result; "ratio" is the parser's CPU time against it, the cost
// of doing that work in the controller. The bare read and line split of the
// same file is timed too ("split_lines_per_s", "ratio_to_split"), the
// yardstick of the dry-run benchmark, so both benchmarks' ratios compare.
// Medians of the iterations (5). Pin the process to one core for steady
// figures: the controller's other threads and the driver host then share it.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/card_threads.h"
#include "core/nc_hooks.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/dpr_api.h"
#include "corvan/rotary_api.h"
#include "bench/paired_times.h"
#include "card_fixture.h"
#include "library_harness.h"
#include "link/device_registry.h"
#include "nc/dryrun/dry_run.h"
#include "nc/runtime/controller.h"
#include "nc_mill_mix.h"
#include "platform/home.h"
#include "platform/process.h"
#include "temp_home.h"

namespace zimo::nc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBlocks = 1000;

// Waits for `done` at most `limit`; false when it never came.
template <typename F>
bool Within(std::chrono::seconds limit, F done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Alternating feed moves: short, so the card never holds the ring up.
std::string Program() {
  std::string text = "G91 G1 F6000\r\n";
  for (int i = 0; i < kBlocks; ++i) text += i % 2 == 0 ? "X0.001\r\n" : "X-0.001\r\n";
  return text + "M30\r\n";
}

// A scratch home with a three-axis mill's settings (X, Y, Z on motors 0 to
// 2, no parse-ahead limit), the driver host serving the older PCI card, the
// server's card threads, device 0 opened and the NC's card programs loaded.
// `ok` is false when the driver host did not come up.
class CardRig {
 public:
  CardRig() {
    corvan::RegisterDevice(0, corvan::kLocationPci, 0, table_.get());
    corvan::SetLocationRegDword(corvan::kLocationPci, 0, "DPRAutoActive", 1);
    auto host = platform::Spawn({(corvan::testing::ProgramsDir() / "zimo-drvhost").string(),
                                 "--no-registry", "--card", "pci older"});
    if (!host.ok()) return;
    host_.emplace(std::move(host.value()));
    if (!control_.Connect() || !corvan::testing::WaitForDriverDevice("ZimoPCI0")) return;
    server::SetCardDprSettingsApplier([this](int d) { threads_.ApplyCardDprSettings(d); });
    {
      NcSettings s(0, 0);
      s.SetLong("System", "OperationMode", 1);
      s.SetLong("System", "MaxParseAhead", 0);
      const char* letters = "XYZ";
      for (int i = 0; i < 3; ++i) {
        const std::string section = std::string("Axis") + letters[i] + "0";
        s.SetLong(section, "Enabled", 1);
        s.SetLong(section, "Motor", static_cast<uint32_t>(i));
        s.SetDouble(section, "fatalFollow", 10.0);
      }
    }
    OpenZimoDevice(0);
    // The NC's card programs (test fixture), feeds per minute, motors on.
    for (const std::string& line : testing::NcCardFixture(ZIMO_NC_CARD_DATA, false, false)) {
      ZimoSendCommandA(0, line.c_str());
    }
    for (const char* line : {"I190=60000", "#1J/#2J/#3J/"}) ZimoSendCommandA(0, line);
    ok = true;
  }
  CardRig(const CardRig&) = delete;
  CardRig& operator=(const CardRig&) = delete;
  ~CardRig() {
    server::SetCardDprSettingsApplier({});
    threads_.StopAll();
    if (host_ && control_.connected()) {
      control_.Command("quit");
      (void)host_->Wait(20s);
    }
    corvan::App().End();
    (void)platform::UnlinkHomeSharedMemory();
  }

  bool ok = false;

 private:
  zimo::testing::TempHome home_;
  corvan::testing::OwnDeviceTable table_;
  std::optional<platform::Process> host_;
  corvan::testing::DriverHostControl control_;
  server::ServerCardState cards_[server::kServerCards];
  server::CardThreads threads_{cards_};
};

void BM_ParserIntoRunningRing(benchmark::State& state) {
  CardRig rig;
  if (!rig.ok) {
    state.SkipWithError("the driver host did not come up");
    return;
  }
  const std::string path = (platform::ZimoHome() / "bench.nc").string();
  std::ofstream(path, std::ios::binary) << Program();
  // The floor's words: the dry run's lines of the same program, converted.
  std::vector<std::unique_ptr<BinaryRotaryCommand>> words;
  {
    NcDryRunOptions options;
    NcDryRun dry(options);
    dry.RunFile(path);
    for (const NcDryRunCard::Line& line : dry.card().queued) {
      words.push_back(std::make_unique<BinaryRotaryCommand>(0, line.text, 1, 0));
    }
  }

  auto controller = std::make_unique<NcControl>(0);
  NcControl& c = *controller;
  if (!c.Open(0) || !c.LoadProgram(0, path)) {
    state.SkipWithError("the controller did not open");
    return;
  }
  double nc_seconds = 0.0, floor_seconds = 0.0;
  for (auto _ : state) {
    // The controller: auto mode, cycle start, until the program has ended.
    c.parts()->counters().SetPartsTotal(0);
    const auto start = Clock::now();
    ZimoDPRSetMemBits(0, 14208, 4, 4, 1);
    // The cycle start once the buffer was reset and blocks have reached it.
    Within(60s, [&] { return c.parser_state(0) == 9 && c.cs(0).queue.size() < words.size() - 8; });
    ZimoSendCommandA(0, "&1 R");
    const bool ended = Within(120s, [&] { return c.parts()->counters().PartsTotal() == 1; });
    nc_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!ended) {
      std::fprintf(stderr, "state %u queue %zu seq %u sent %u\n", c.parser_state(0),
                   c.cs(0).queue.size(), c.CardBlockSequence(0),
                   c.translator().cs[0].handshake.sequence_sent);
      char reply[80] = {};
      ZimoGetResponseA(0, reply, 79, "&1??");
      std::fprintf(stderr, "&1?? %s\n", reply);
      state.SkipWithError("the program did not end on the card");
      break;
    }
    // The floor: the same words straight into the ring of the running card.
    ZimoDPRSetMemBits(0, 14208, 4, 4, 2);  // manual: the controller lets go
    Within(5s, [&] { return c.currentMode() == 2; });
    ZimoSendCommandA(0, "&1 A");
    ZimoSendCommandA(0, "I57=1");
    ZimoSendCommandA(0, "&1 OPEN ROT");
    ZimoDPRRotBufClr(0, 0);
    ZimoSendCommandA(0, "&1 B0 R");
    const auto floor_start = Clock::now();
    for (const auto& w : words) {
      if (w->word_count <= 0) continue;
      while (ZimoDPRrotputEx(0, w->word_count, w->Words(), 0, 0, nullptr) == 1) {
        std::this_thread::yield();
      }
    }
    floor_seconds += std::chrono::duration<double>(Clock::now() - floor_start).count();
    ZimoSendCommandA(0, "&1 A");
  }
  c.Close();
  const double runs = static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = runs * kBlocks / nc_seconds;
  state.counters["floor_blocks_per_s"] = runs * kBlocks / floor_seconds;
  state.counters["ratio"] = nc_seconds / floor_seconds;
}
BENCHMARK(BM_ParserIntoRunningRing)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The run time of every thread of this process so far (nanoseconds), by
// thread id, as the kernel's scheduler counts it.
std::map<int, uint64_t> ThreadRunTimes() {
  std::map<int, uint64_t> times;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream stat(entry.path() / "schedstat");
    uint64_t ns = 0;
    if (stat >> ns) times[std::atoi(entry.path().filename().c_str())] = ns;
  }
  return times;
}

// The largest run time any thread added between two readings.
uint64_t BusiestThreadTime(const std::map<int, uint64_t>& before,
                           const std::map<int, uint64_t>& after) {
  uint64_t most = 0;
  for (const auto& [id, ns] : after) {
    const auto it = before.find(id);
    most = std::max(most, ns - (it == before.end() ? 0 : it->second));
  }
  return most;
}

uint64_t CallingThreadTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

double Median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_ParserMillMix(benchmark::State& state) {
  CardRig rig;
  if (!rig.ok) {
    state.SkipWithError("the driver host did not come up");
    return;
  }
  const std::string path = (platform::ZimoHome() / "mill_mix.nc").string();
  uint32_t blocks = 0;
  std::size_t lines = 0;
  {
    const std::string text = server::MakeMixedProgram(server::kMixLines, &blocks);
    for (const char ch : text) lines += ch == '\n' ? 1 : 0;
    std::ofstream(path, std::ios::binary) << text;
  }
  auto controller = std::make_unique<NcControl>(0);
  NcControl& c = *controller;
  // Loading rewinds: the parser's first pass, untimed.
  if (!c.Open(0) || !c.LoadProgram(0, path)) {
    state.SkipWithError("the controller did not open");
    return;
  }
  const auto parsing = [&] { return c.parser_state(0) == kStateParse; };
  if (!Within(120s, [&] { return !parsing(); })) {
    state.SkipWithError("the first pass did not end");
    c.Close();
    return;
  }
  std::vector<double> parser_s, pass_s, dry_s, split_s;
  std::vector<std::size_t> starts;
  for (auto _ : state) {
    // The parser: from the rewind to its wait at the program's end.
    c.EmptyQueue(0);
    const std::size_t errors = c.parts()->errors().ErrorCount();
    const auto before = ThreadRunTimes();
    const auto start = Clock::now();
    c.RewindProgram(0, false);
    const bool left = Within(120s, [&] { return !parsing(); });
    const auto end = Clock::now();
    const auto after = ThreadRunTimes();
    const NcProgramBuffer* program = c.cs(0).currentProgram;
    if (!left || c.parser_state(0) != kStateEndMain || program == nullptr ||
        program->parse_line != lines ||
        c.parts()->errors().ErrorCount() != errors) {
      std::fprintf(stderr, "state %u line %u of %zu errors %zu\n", c.parser_state(0),
                   program != nullptr ? program->parse_line : 0u, lines,
                   c.parts()->errors().ErrorCount());
      state.SkipWithError("the parser did not reach the program's end cleanly");
      break;
    }
    parser_s.push_back(static_cast<double>(BusiestThreadTime(before, after)) * 1e-9);
    pass_s.push_back(std::chrono::duration<double>(end - start).count());

    // The floor: the dry run of the same file in this thread (its settings
    // read before the clock starts, as the controller's were at its open).
    NcDryRun run{NcDryRunOptions{}};
    run.set_keep_lines(false);
    uint64_t t0 = CallingThreadTime();
    const NcDryRunResult result = run.RunFile(path);
    uint64_t t1 = CallingThreadTime();
    if (!result.ok || result.blocks != blocks || !run.card().errors.empty()) {
      state.SkipWithError(("the dry run did not end cleanly: " + result.stopped).c_str());
      break;
    }
    dry_s.push_back(static_cast<double>(t1 - t0) * 1e-9);

    // The yardstick: the bare read and line split of the file.
    t0 = CallingThreadTime();
    const std::size_t split = server::ReadAndSplit(path, &starts);
    t1 = CallingThreadTime();
    if (split != lines) {
      state.SkipWithError("the split did not find every line");
      break;
    }
    split_s.push_back(static_cast<double>(t1 - t0) * 1e-9);
  }
  c.EmptyQueue(0);
  c.Close();
  if (parser_s.empty() || dry_s.size() != parser_s.size() || split_s.size() != parser_s.size()) {
    return;
  }
  const double parser = Median(parser_s), pass = Median(pass_s);
  const double dry = Median(dry_s), split = Median(split_s);
  state.counters["parser_ms"] = parser * 1e3;
  state.counters["blocks_per_s"] = blocks / parser;
  state.counters["pass_blocks_per_s"] = blocks / pass;
  state.counters["floor_blocks_per_s"] = blocks / dry;
  state.counters["ratio"] = parser / dry;
  state.counters["split_lines_per_s"] = static_cast<double>(lines) / split;
  state.counters["ratio_to_split"] = parser / split;
}
BENCHMARK(BM_ParserMillMix)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zimo::nc

int main(int argc, char** argv) { return zimo::bench::PairedMain(argc, argv); }
