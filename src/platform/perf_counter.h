#pragma once
// The high-resolution counter behind the clocks.

#include <cstdint>
#include <optional>

namespace platform {

struct PerfCounterSource {
  // Counts per second; nullopt when the machine has no such counter.
  std::optional<uint64_t> (*frequency)();
  // The current count; nullopt when it cannot be read.
  std::optional<uint64_t> (*now)();
};

// CLOCK_MONOTONIC in nanoseconds: frequency 1,000,000,000.
std::optional<uint64_t> PerfCounterFrequency();
std::optional<uint64_t> PerfCounterNow();

// Tests drive the clocks by hand through their own source; passing a source
// whose members are null restores the real counter.
void SetPerfCounterSource(PerfCounterSource source);

void SleepMilliseconds(uint32_t ms);

}  // namespace platform
