// Simulated time per wall time: a busy card (8 motors in one system, four
// PLCs with conditions, counted delays and commands, a motion program
// looping PVT moves) beside an idle card, each advanced one second of
// simulated time per iteration. The counter "sim_s_per_s" is the figure.
// The lab plants run on the lab card's servo time beside that card idle:
// each plant with a PLC closing a position loop through the DAC word.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cardsim/lab_plant.h"

#include "cardsim/card.h"

namespace zimo::cardsim {
namespace {

constexpr int kCyclesPerSecond = static_cast<int>(1000.0 / (3713707 / 8388608.0));

void LoadBusyCard(Card& card) {
  for (int m = 1; m <= 8; ++m) {
    card.Execute("&1#" + std::to_string(m) + "->" + std::to_string(m) + "X");
  }
  const char* program[] = {"OPEN PROG 1 CLEAR", "WHILE(P50=0)", "PVT(100)", "INC",  "X(1000):0",
                           "X(-1000):0",        "DWE2",         "ENDWHILE", "CLOSE"};
  for (const char* line : program) card.Execute(line);
  for (int n = 1; n <= 4; ++n) {
    std::string p = std::to_string(n * 10);
    card.Execute("OPEN PLC " + std::to_string(n) + " CLEAR");
    card.Execute("P" + p + "=0");
    card.Execute("WHILE(P" + p + "<1000 AND M0>0)");
    card.Execute("P" + p + "=P" + p + "+1");
    card.Execute("ENDWHILE");
    card.Execute("IF(ABS(P" + p + "-1000)<1 OR P1=2)");
    card.Execute("CMD\"P" + std::to_string(n) + "=P" + std::to_string(n) + "+1\"");
    card.Execute("ENDIF");
    card.Execute("CLOSE");
  }
  card.Execute("M0->X:0,24 I5=3 ENA PLC 1..4 &1B1R");
}

void BM_SimulatedSecond(benchmark::State& state, bool busy) {
  Card card(CardModel::Older());
  if (busy) LoadBusyCard(card);
  for (auto _ : state) card.AdvanceServo(kCyclesPerSecond);
  state.counters["sim_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_SimulatedSecond, IdleCard, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SimulatedSecond, EightMotorsFourPlcsOneProgram, true)
    ->Unit(benchmark::kMillisecond);

constexpr int kLabCyclesPerSecond = static_cast<int>(1000.0 / (kLabCardI10 / 8388608.0));

// The encoder of what DAC 1 drives: the gyroscope's axis 2 is motor 2, the
// lower magnet's sensor motor 5.
int FirstEncoder(const std::string& plant) { return plant == "maglev" ? 5 : plant == "cmg" ? 2 : 1; }

void BM_LabSecond(benchmark::State& state, const std::string& plant) {
  CardModel model = CardModel::Older();
  model.i10 = kLabCardI10;
  model.plant = plant;
  Card card(model);
  if (!plant.empty()) {
    // A proportional loop in a PLC: DAC 1 from the first encoder's error.
    char actual[32];
    std::snprintf(actual, sizeof actual, "M11->D:$%X", 0x2B + 0x3C * (FirstEncoder(plant) - 1));
    card.Execute("M100->Y:$C003,0,24,S");
    card.Execute(actual);
    card.Execute("OPEN PLC 1 CLEAR");
    // Actual position in 1/(32 x 96) count; P1 the target (counts), P2 the gain (DAC words per count).
    card.Execute("M100=(P1-M11/3072)*P2");
    card.Execute("CLOSE");
    // The magnets' sensors count down as the magnet rises.
    card.Execute(plant == "maglev" ? "P1=24000 P2=-2000" : "P1=300 P2=2000");
    card.Execute("I5=3 ENA PLC 1");
  }
  for (auto _ : state) card.AdvanceServo(kLabCyclesPerSecond);
  state.counters["sim_s_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // Where the loop brought the plant (counts): it did move.
  if (!plant.empty()) state.counters["encoder"] = card.MotorPosition(FirstEncoder(plant));
}
BENCHMARK_CAPTURE(BM_LabSecond, IdleLabCard, std::string())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Torsion3, std::string("torsion3"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Linear, std::string("linear"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Pendulum, std::string("pendulum"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Emulator, std::string("emulator"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Gyroscope, std::string("cmg"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LabSecond, Levitation, std::string("maglev"))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zimo::cardsim

BENCHMARK_MAIN();
