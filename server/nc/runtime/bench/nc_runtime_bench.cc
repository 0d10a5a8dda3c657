// Blocks per second from the parser into a running card's rotary buffer:
// a controller opened on the driver host's older PCI card runs a program of
// kBlocks short blocks (the parser reads, translates and queues them, the
// fill thread puts them into the ring, the card runs them). Beside it, in
// the same run on the same card, the floor: the bare rotary put of the same
// encoded words (the dry run's lines of the same program, converted once)
// into the same running ring. "ratio" is the controller's time against the
// floor's; the lower, the closer to the bare put.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/card_threads.h"
#include "core/nc_hooks.h"
#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "corvan/dpr_api.h"
#include "corvan/rotary_api.h"
#include "card_fixture.h"
#include "library_harness.h"
#include "link/device_registry.h"
#include "nc/dryrun/dry_run.h"
#include "nc/runtime/controller.h"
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

void BM_ParserIntoRunningRing(benchmark::State& state) {
  zimo::testing::TempHome home;
  corvan::testing::OwnDeviceTable table;
  corvan::RegisterDevice(0, corvan::kLocationPci, 0, table.get());
  corvan::SetLocationRegDword(corvan::kLocationPci, 0, "DPRAutoActive", 1);
  auto host = platform::Spawn({(corvan::testing::ProgramsDir() / "zimo-drvhost").string(),
                               "--no-registry", "--card", "pci older"});
  corvan::testing::DriverHostControl control;
  if (!host.ok() || !control.Connect() || !corvan::testing::WaitForDriverDevice("ZimoPCI0")) {
    state.SkipWithError("the driver host did not come up");
    return;
  }
  server::ServerCardState cards[server::kServerCards];
  server::CardThreads threads(cards);
  server::SetCardDprSettingsApplier([&](int d) { threads.ApplyCardDprSettings(d); });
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
  server::SetCardDprSettingsApplier({});
  threads.StopAll();
  control.Command("quit");
  (void)host->Wait(20s);
  corvan::App().End();
  (void)platform::UnlinkHomeSharedMemory();
}
BENCHMARK(BM_ParserIntoRunningRing)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zimo::nc

BENCHMARK_MAIN();
