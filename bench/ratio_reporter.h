#pragma once
// The console reporter of the benchmarks, keeping each run's time per
// iteration so that main can say how ours compares with its reference.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One row of the table scripts/bench prints, as a line it picks out of the
// benchmark's output: "@row", then the benchmark, our measure, the
// reference's name and measure, their ratio and the aim, tab-separated.
// An empty aim: the row is there for information.
inline void PrintRow(const std::string& benchmark, const std::string& ours,
                     const std::string& reference, double ratio, const std::string& aim) {
  std::printf("@row\t%s\t%s\t%s\t%.2f\t%s\n", benchmark.c_str(), ours.c_str(), reference.c_str(),
              ratio, aim.empty() ? "-" : aim.c_str());
}

// A time in nanoseconds with a readable unit.
inline std::string FormatTime(double ns) {
  char text[32];
  if (ns >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  } else if (ns >= 1e3) {
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  }
  return text;
}

// A statistic for ComputeStatistics("min", Fastest): the reporter then
// takes the fastest repetition as the run's time.
inline double Fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "min") fastest_[run.run_name.str()] = Nanoseconds(run);
      } else if (run.iterations > 0) {
        // A run that stopped with an error has no time per iteration.
        nsPerIteration_[run.benchmark_name()] = Nanoseconds(run);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The table row of `ours` against `reference` (named `referenceName`),
  // when both ran.
  void row(const std::string& benchmark, const std::string& ours, const std::string& reference,
           const std::string& referenceName, const std::string& aim = "at most 1.0") const {
    const std::optional<double> o = timeOf(ours), r = timeOf(reference);
    if (!o || !r || *r <= 0) return;
    PrintRow(benchmark, FormatTime(*o), referenceName + " " + FormatTime(*r), *o / *r, aim);
  }

  // Time of `ours` over time of `reference`; nothing when either did not
  // run (filtered out, or failed) or the reference took no time.
  // With repetitions and a "min" statistic, the fastest repetitions.
  std::optional<double> ratio(const std::string& ours, const std::string& reference) const {
    const std::optional<double> o = timeOf(ours), r = timeOf(reference);
    if (!o || !r || *r <= 0) return std::nullopt;
    return *o / *r;
  }

  // The time per iteration of a run in nanoseconds, when it ran.
  std::optional<double> nanoseconds(const std::string& name) const { return timeOf(name); }

 private:
  // The run's time per iteration in nanoseconds, whatever unit it shows.
  static double Nanoseconds(const Run& run) {
    return run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }

  std::optional<double> timeOf(const std::string& name) const {
    if (const auto f = fastest_.find(name); f != fastest_.end()) return f->second;
    if (const auto t = nsPerIteration_.find(name); t != nsPerIteration_.end()) return t->second;
    return std::nullopt;
  }

  std::map<std::string, double> nsPerIteration_;
  std::map<std::string, double> fastest_;  // by run name, without the aggregate suffix
};

}  // namespace bench
