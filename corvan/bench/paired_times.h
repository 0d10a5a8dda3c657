// Times of a library run and of its baseline taken in turns, so that both
// meet the same machine load; reported as the median of each and their
// ratio, and, for a path held to a target, one line after the table with
// the ratio beside its target.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "run_seconds.h"

namespace zimo::bench {

class PairedTimes {
 public:
  using Clock = std::chrono::steady_clock;

  void AddLibrary(Clock::duration d) { library_.push_back(Micros(d)); }
  void AddDirect(Clock::duration d) { direct_.push_back(Micros(d)); }

  // Sets the counters library_us, direct_us and ratio (nothing without
  // times), and target when one is given (PairedRatioReporter prints it).
  void Report(benchmark::State& state, double target = 0) {
    if (library_.empty() || direct_.empty()) return;
    const double library_us = Median(library_);
    const double direct_us = Median(direct_);
    state.counters["library_us"] = library_us;
    state.counters["direct_us"] = direct_us;
    state.counters["ratio"] = library_us / direct_us;
    if (target > 0) state.counters["target"] = target;
  }

 private:
  static double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
  }
  static double Median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  }

  std::vector<double> library_;
  std::vector<double> direct_;
};

// The console table, then one line per run that reported a target:
// "<run>: library / floor = 1.07 (target <= 1.20)".
class PairedRatioReporter : public benchmark::ConsoleReporter {
 public:
  PairedRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto ratio = run.counters.find("ratio");
      const auto target = run.counters.find("target");
      if (run.error_occurred || ratio == run.counters.end() || target == run.counters.end()) {
        continue;
      }
      char line[256];
      std::snprintf(line, sizeof line, "%s: library / floor = %.2f (target <= %.2f)%s\n",
                    run.benchmark_name().c_str(), ratio->second.value, target->second.value,
                    ratio->second.value <= target->second.value ? "" : " OVER");
      lines_ += line;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    GetOutputStream() << lines_;
    GetOutputStream().flush();
  }

 private:
  std::string lines_;
};

// A benchmark main printing through PairedRatioReporter.
inline int PairedMain(int argc, char** argv) {
  return RunWithReporter<PairedRatioReporter>(argc, argv);
}

}  // namespace zimo::bench
