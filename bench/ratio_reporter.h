#pragma once
// The console reporter of the benchmarks, keeping each run's time per
// iteration so that main can say how ours compares with its reference.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A run that stopped with an error has no time per iteration.
      if (run.iterations > 0) nsPerIteration_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of `ours` over time of `reference`; nothing when either did not
  // run (filtered out, or failed) or the reference took no time.
  std::optional<double> ratio(const std::string& ours, const std::string& reference) const {
    const auto o = nsPerIteration_.find(ours), r = nsPerIteration_.find(reference);
    if (o == nsPerIteration_.end() || r == nsPerIteration_.end() || r->second <= 0) {
      return std::nullopt;
    }
    return o->second / r->second;
  }

 private:
  std::map<std::string, double> nsPerIteration_;
};

}  // namespace bench
