/*
 * Reports the memory and swap still available, read afresh from /proc/meminfo on each query unless
 * a replacement source is set.
 */
#include "platform/memory_status.h"

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

MemoryStatus ReadProcMeminfo() {
  MemoryStatus status;
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return status;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long kib = 0;
    // sscanf returns 1 only if the label matched and a number followed. 2048 kB becomes 2097152
    // bytes; a missing line leaves its field 0.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      status.availablePhysical = kib * 1024;
    } else if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) {
      status.availablePageFile = kib * 1024;
    }
  }
  std::fclose(file);
  return status;
}

MemoryStatusSource source_ = nullptr;

}  // namespace

MemoryStatus QueryMemoryStatus() {
  return source_ != nullptr ? source_() : ReadProcMeminfo();
}

void SetMemoryStatusSource(MemoryStatusSource source) { source_ = source; }

}  // namespace platform
