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

// How a row is timed that one busy moment of the machine must not decide:
// `runs` runs of the benchmark, the row taking the fastest. With
// InitializeShuffled the runs of all the program's benchmarks go in one
// shuffled order, so that the load of a moment falls on ours and the
// reference alike instead of on whichever ran then. Benchmarks whose
// first run costs what later ones do not (compiles, first touches of
// memory) make it untimed: MinWarmUpTime, or their own first run.
inline constexpr int kShuffledRuns = 10;
inline benchmark::internal::Benchmark* FastestOfShuffled(benchmark::internal::Benchmark* b,
                                                         int runs = kShuffledRuns) {
  return b->Repetitions(runs)->ComputeStatistics("min", Fastest);
}

// Runs for iterations of microseconds to milliseconds: an untimed first
// run of a hundredth of a second, then runs of a twentieth.
inline benchmark::internal::Benchmark* ShortRuns(benchmark::internal::Benchmark* b) {
  return b->MinWarmUpTime(0.01)->MinTime(0.05);
}
// Both, as Apply takes them.
inline void ShortShuffledRuns(benchmark::internal::Benchmark* b) {
  FastestOfShuffled(ShortRuns(b));
}

// benchmark::Initialize with the runs of every benchmark shuffled; an
// argument given on the command line still decides.
inline void InitializeShuffled(int* argc, char** argv) {
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + *argc);
  args.insert(args.begin() + (*argc > 0 ? 1 : 0), interleaved);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Each time goes by the full name and by the name without the run
      // settings (repetitions, times, iterations) the rows need not spell.
      const benchmark::BenchmarkName& n = run.run_name;
      const std::string plain = n.args.empty() ? n.function_name : n.function_name + "/" + n.args;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "min")
          fastest_[run.run_name.str()] = fastest_[plain] = Nanoseconds(run);
      } else if (run.iterations > 0) {
        // A run that stopped with an error has no time per iteration.
        nsPerIteration_[run.benchmark_name()] = nsPerIteration_[plain] = Nanoseconds(run);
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
