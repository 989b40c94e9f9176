/*
 * Reads the monotonic clock as a nanosecond count, unless SetPerfCounterSource has put in
 * functions that answer instead; SleepMilliseconds waits in real time whatever the source.
 */
#include "platform/perf_counter.h"

#include <ctime>

namespace platform {
namespace {

PerfCounterSource source_ = {nullptr, nullptr};

}  // namespace

std::optional<uint64_t> PerfCounterFrequency() {
  if (source_.frequency != nullptr) return source_.frequency();
  return 1'000'000'000ull;
}

std::optional<uint64_t> PerfCounterNow() {
  if (source_.now != nullptr) return source_.now();
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return std::nullopt;
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void SetPerfCounterSource(PerfCounterSource source) { source_ = source; }

void SleepMilliseconds(uint32_t ms) {
  timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
  // An interrupting signal leaves the time still to wait in `request`, so the loop sleeps only the
  // rest.
  while (nanosleep(&request, &request) != 0) {
  }
}

}  // namespace platform
