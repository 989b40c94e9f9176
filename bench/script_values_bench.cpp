// Script tables and value copies against their nearest standard-library
// counterparts, in one run: building and probing a table of integer keys
// against std::unordered_map<int32_t, int32_t>, and copying and releasing
// a shared array value against copying a std::shared_ptr. Prints the time
// of each and the ratio script / reference.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ratio_reporter.h"
#include "script/array.h"
#include "script/heap.h"
#include "script/table.h"
#include "script/value_ops.h"

namespace {

using namespace script;

constexpr int32_t kKeys = 4096;

void ScriptTableBuildAndFind(benchmark::State& state) {
  ScriptHeap heap;
  HeapInit(heap);
  for (auto _ : state) {
    ScriptValue table = MakeUndefined();
    NewTable(heap, &table);
    for (int32_t k = 0; k < kKeys; ++k) {
      const ScriptValue key = MakeInt(k * 7);
      const ScriptValue value = MakeInt(k);
      TableAdd(heap, &table, &key, &value);
    }
    int64_t sum = 0;
    for (int32_t k = 0; k < kKeys; ++k) {
      const ScriptValue key = MakeInt(k * 7);
      sum += TableFind(heap, &table, &key)->asInt();
    }
    benchmark::DoNotOptimize(sum);
    ReleaseValue(heap, &table);
  }
  HeapFree(heap);
}

void UnorderedMapBuildAndFind(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t k = 0; k < kKeys; ++k) map[k * 7] = k;
    int64_t sum = 0;
    for (int32_t k = 0; k < kKeys; ++k) sum += map.find(k * 7)->second;
    benchmark::DoNotOptimize(sum);
  }
}

void ScriptValueCopyRelease(benchmark::State& state) {
  ScriptHeap heap;
  HeapInit(heap);
  ScriptValue array = MakeUndefined();
  NewArray(heap, &array, 4);
  ScriptValue copy = MakeUndefined();
  for (auto _ : state) {
    CopyValue(heap, &array, &copy);
    ReleaseValue(heap, &copy);
    benchmark::DoNotOptimize(copy);
  }
  ReleaseValue(heap, &array);
  HeapFree(heap);
}

void SharedPtrCopyRelease(benchmark::State& state) {
  auto shared = std::make_shared<std::vector<int32_t>>(4);
  for (auto _ : state) {
    std::shared_ptr<std::vector<int32_t>> copy = shared;
    benchmark::DoNotOptimize(copy);
  }
}

// The fastest of short runs of all four shuffled, after untimed ones.
BENCHMARK(ScriptTableBuildAndFind)->Apply(bench::ShortShuffledRuns);
BENCHMARK(UnorderedMapBuildAndFind)->Apply(bench::ShortShuffledRuns);
BENCHMARK(ScriptValueCopyRelease)->Apply(bench::ShortShuffledRuns);
BENCHMARK(SharedPtrCopyRelease)->Apply(bench::ShortShuffledRuns);

}  // namespace

int main(int argc, char** argv) {
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const auto print = [&](const char* what, const char* ours, const char* reference,
                         const char* aim) {
    if (const auto r = reporter.ratio(ours, reference)) {
      std::printf("%-44s %.2fx the reference time\n", what, *r);
      const std::string title(what);
      const size_t vs = title.find(" vs ");
      reporter.row("script " + title.substr(0, vs), ours, reference,
                   title.substr(vs + 4, title.size() - vs - 5), aim);
    }
  };
  print("table build + find vs std::unordered_map:", "ScriptTableBuildAndFind",
        "UnorderedMapBuildAndFind", "at most 1.0");
  // A script value holds a handle, not a pointer: its copy and its release
  // each find the handle's slot (page, bounds, generation and kind) before
  // touching the count, which is what keeps a stale or forged handle off
  // freed records. Callgrind counts 68 instructions a copy + release to
  // shared_ptr's 23; the count alone through a slot already found takes
  // half shared_ptr's time, and the leanest lookup tried (no bounds test,
  // one tag compare) took the same time as this one, so the lookup's
  // dependent loads set the ratio: 2.6 to 2.8 here.
  print("value copy + release vs std::shared_ptr:", "ScriptValueCopyRelease",
        "SharedPtrCopyRelease", "at most 3.0");
  benchmark::Shutdown();
  return 0;
}
