// What a benchmark's own reporter keeps of the runs: the real time per
// iteration of every run that went through, in seconds, by the run's name,
// for the ratios it prints after its table; and the main that prints
// through such a reporter. Needs nothing of any module, so the benchmarks
// of every module use it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zimo::bench {

class RunSeconds {
 public:
  void Keep(const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
    for (const auto& run : runs) {
      if (run.iterations > 0 && !run.error_occurred) {
        seconds_[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }

  // The time of run `over` over that of run `under` (the median of their
  // repetitions when there are any); 0 when either is missing.
  double Ratio(const std::string& over, const std::string& under) const {
    const auto a = Find(over), b = Find(under);
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return 0;
    return a->second / b->second;
  }

 private:
  std::map<std::string, double>::const_iterator Find(const std::string& name) const {
    const auto median = seconds_.find(name + "_median");
    return median != seconds_.end() ? median : seconds_.find(name);
  }

  std::map<std::string, double> seconds_;
};

// The benchmarks' main, printing through `reporter`.
inline int RunWithReporter(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// The same with a reporter of type `Reporter`.
template <typename Reporter>
int RunWithReporter(int argc, char** argv) {
  Reporter reporter;
  return RunWithReporter(argc, argv, reporter);
}

}  // namespace zimo::bench
