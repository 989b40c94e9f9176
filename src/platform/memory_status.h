#pragma once
// What the machine can still hand out, as the start-up memory check and the
// memory-status helpers ask for it.

#include <cstdint>

namespace platform {

struct MemoryStatus {
  uint64_t availablePhysical = 0;  // bytes
  uint64_t availablePageFile = 0;  // bytes of swap still free
};

using MemoryStatusSource = MemoryStatus (*)();

// Reads /proc/meminfo (MemAvailable, SwapFree). Returns zeros when the file
// cannot be read, which callers treat as "unknown", not "empty".
MemoryStatus QueryMemoryStatus();

// Tests replace the source; nullptr restores the real one.
void SetMemoryStatusSource(MemoryStatusSource source);

}  // namespace platform
