// Simulated time per wall time of the lab card: the idle lab card beside
// the same card with the torsional plant and its personality running a
// sinusoid through program 5 and its PLCs, each advanced one second of
// simulated time per iteration. The counter "sim_s_per_s" is the figure.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "cardsim/card.h"
#include "cardsim/personality.h"

namespace zimo::cardsim {
namespace {

constexpr uint32_t kLabI10 = 7427414;
constexpr int kCyclesPerSecond = static_cast<int>(1000.0 / (kLabI10 / 8388608.0));

void BM_LabSecond(benchmark::State& state, bool plant, bool personality) {
  CardModel model = CardModel::Older();
  model.i10 = kLabI10;
  if (plant) model.plant = "torsion3";
  Card card(model);
  if (personality) {
    std::ifstream file(std::string(LAB_PERSONALITY_DIR) + "/torsion3.zko", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!DownloadPersonality(card, text).empty() || text.empty()) {
      state.SkipWithError("the personality did not download");
      return;
    }
    // A sinusoid long enough for every iteration, gathered on all channels.
    for (const char* line : {"I19=1 I20=4095 DEFGAT", "P7=1 P307=1 M400=0", "P50=1000",
                             "P52=2*3.14159*2", "P51=2*3.14159*100000", "&1#4->X", "B5R"}) {
      card.Execute(line);
    }
  }
  for (auto _ : state) card.AdvanceServo(kCyclesPerSecond);
  state.counters["sim_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_LabSecond, IdleLabCard, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Torsion3Alone, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Torsion3WithItsPersonalityRunning, true, true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zimo::cardsim

BENCHMARK_MAIN();
