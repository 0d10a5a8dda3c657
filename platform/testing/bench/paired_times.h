// Times of a library run and of its baseline taken in turns, so that both
// meet the same machine load; reported as the median of each and their
// ratio, and one line after the table with the ratio (beside its target
// for a path held to one).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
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

// The console table, then one line per run that reported a ratio:
// "<run>: library / floor = 1.07 (target <= 1.20)", " OVER" added when over
// the target; a run held to no target ends after the ratio. Then one line
// per pair of separate runs added with AddSeparate, their real times per
// iteration: "<run>: library / floor = 1.07 (target <= 1.20, separate
// runs)", or "(separate runs)" without a target.
class PairedRatioReporter : public benchmark::ConsoleReporter {
 public:
  PairedRatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  // The library's run and its floor's, by their names in the table
  // ("BM_Jux/real_time"); target 0: none.
  void AddSeparate(std::string library, std::string floor, double target = 0) {
    separate_.push_back({std::move(library), std::move(floor), target});
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    seconds_.Keep(runs);
    for (const Run& run : runs) {
      const auto ratio = run.counters.find("ratio");
      const auto target = run.counters.find("target");
      if (run.error_occurred || ratio == run.counters.end()) continue;
      lines_ += Line(run.benchmark_name(), ratio->second.value,
                     target == run.counters.end() ? 0 : target->second.value, "");
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    GetOutputStream() << lines_;
    for (const Separate& s : separate_) {
      const double ratio = seconds_.Ratio(s.library, s.floor);
      if (ratio > 0) GetOutputStream() << Line(s.library, ratio, s.target, "separate runs");
    }
    GetOutputStream().flush();
  }

 private:
  struct Separate {
    std::string library, floor;
    double target;
  };

  static std::string Line(const std::string& run, double ratio, double target, const char* note) {
    char line[320];
    char bracket[96] = "";
    if (target > 0) {
      std::snprintf(bracket, sizeof bracket, " (target <= %.2f%s%s)", target, *note ? ", " : "",
                    note);
    } else if (*note) {
      std::snprintf(bracket, sizeof bracket, " (%s)", note);
    }
    std::snprintf(line, sizeof line, "%s: library / floor = %.2f%s%s\n", run.c_str(), ratio,
                  bracket, target > 0 && ratio > target ? " OVER" : "");
    return line;
  }

  std::string lines_;
  std::vector<Separate> separate_;
  RunSeconds seconds_;
};

// A benchmark main printing through PairedRatioReporter, with the ratios
// of `separate` pairs of runs after the paired ones.
struct SeparateRuns {
  const char* library;
  const char* floor;
  double target = 0;
};
inline int PairedMain(int argc, char** argv, std::initializer_list<SeparateRuns> separate = {}) {
  PairedRatioReporter reporter;
  for (const SeparateRuns& s : separate) reporter.AddSeparate(s.library, s.floor, s.target);
  return RunWithReporter(argc, argv, reporter);
}

}  // namespace zimo::bench
