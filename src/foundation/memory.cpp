/*
 * Wraps the heap and the record pool so that each successful allocation adds its requested size
 * and one block to program-wide traffic counters. Requests pass the size limit first, then go to
 * the allocator, then to Account, so a refused or failed request leaves the counters alone.
 * Separate category counters feed the statistics line, and the remaining functions ask for large
 * pages, test available memory and end the program.
 */
#include "foundation/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/exit_hook.h"
#include "foundation/record_pool.h"
#include "platform/memory_status.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace foundation {
namespace {

uint64_t allocBytes_ = 0;
// No size exceeds SIZE_MAX, so the default refuses nothing.
size_t allocLimit_ = SIZE_MAX;
uint64_t allocCount_ = 0;
int32_t categories_[static_cast<int>(MemStat::Count)] = {};
int32_t displayMemory_ = 0;

void Account(size_t size) {
  allocBytes_ += size;
  allocCount_ += 1;
}

}  // namespace

uint64_t MemAllocBytes() { return allocBytes_; }
uint64_t MemAllocCount() { return allocCount_; }

void* MemAlloc(size_t size, uint32_t flags) {
  if (size > allocLimit_) return nullptr;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  // Counts the size asked for: a request of 0 adds no bytes but still one block.
  Account(size);
  if ((flags & kMemClear) != 0) std::memset(block, 0, size);
  return block;
}

void* MemRealloc(void* block, size_t size, uint32_t flags) {
  if (size > allocLimit_) return nullptr;
  void* resized = std::realloc(block, size == 0 ? 1 : size);
  if (resized == nullptr) return nullptr;
  // Adds the full new size, not the growth: 10 bytes resized to 40 bring the total to 50.
  Account(size);
  if ((flags & kMemClear) != 0) std::memset(resized, 0, size);
  return resized;
}

void MemFree(void* block) { std::free(block); }

void* MemAllocRecord(size_t size, uint32_t flags) {
  if (size > allocLimit_) return nullptr;
  void* record = nullptr;
  try {
    record = PoolAlloc(size);
  } catch (const std::bad_alloc&) {
    // Turns the pool's exception into the null result that MemAlloc gives, so callers need one
    // failure check.
    return nullptr;
  }
  Account(size);
  if ((flags & kMemClear) != 0) std::memset(record, 0, size);
  return record;
}

void MemFreeRecord(void* record, size_t size) { PoolFree(record, size); }

void FreeSized(void* block, int32_t recordedSize) {
  if (recordedSize > 0) MemFree(block);
}

void AdviseLargePages(void* block, size_t size) {
#if defined(__linux__)
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (size < 2 * kLargePage) return;
  // The start rounds up and the end rounds down, so no page shared with a neighbouring block is
  // touched. A 4 MB block starting at 1 MB covers 1 to 5 MB, and the advice goes to 2 to 4 MB.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLargePage - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void SetMemAllocLimit(size_t bytes) { allocLimit_ = bytes; }

char* ReplaceString(char* old, const char* replacement) {
  // The old string goes first, so `replacement` must not point into it, and a failed copy does not
  // bring it back.
  MemFree(old);
  if (replacement == nullptr) return nullptr;
  size_t size = std::strlen(replacement) + 1;
  auto* copy = static_cast<char*>(MemAlloc(size, 0));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, replacement, size);
  return copy;
}

void AppendMemoryStatistics(std::string& text) {
  // Thousands, not 1024s, cut toward zero: 12345 shows as 12. The XML figure bypasses this and
  // prints unscaled.
  auto k = [](MemStat s) { return categories_[static_cast<int>(s)] / 1000; };
  char line[256];
  std::snprintf(line, sizeof line,
                "M G:%dK ST:%dK B3D:%dK/%dK/%dK/%dK S3D:%dK/%dK/%dK SFX:%dK/%dK XML:%d",
                k(MemStat::General), k(MemStat::Script), k(MemStat::B3D0), k(MemStat::B3D1),
                k(MemStat::B3D2), k(MemStat::B3D3), k(MemStat::S3D0), k(MemStat::S3D1),
                k(MemStat::S3D2), k(MemStat::Sfx0), k(MemStat::Sfx1),
                categories_[static_cast<int>(MemStat::Xml)]);
  constexpr size_t kMaxText = 255;
  if (text.size() >= kMaxText) return;
  text.append(line, std::min(std::strlen(line), kMaxText - text.size()));
}

int MemoryStatusOk(uint64_t bytesNeeded) {
  // 64-bit throughout: truncating to 32 bits would read 4.1 GB free as 0.1.
  platform::MemoryStatus status = platform::QueryMemoryStatus();
  uint64_t sum = status.availablePhysical + status.availablePageFile;
  // An unsigned sum smaller than one of its parts has wrapped, so it is held at the maximum.
  if (sum < status.availablePhysical) sum = UINT64_MAX;
  return (status.availablePhysical >= bytesNeeded || status.availablePageFile >= bytesNeeded ||
          sum >= bytesNeeded)
             ? 1
             : 0;
}

void OutOfMemoryExit() { FatalExit(kExitOutOfMemory); }

int32_t MemCategoryCounter(MemStat which) { return categories_[static_cast<int>(which)]; }

void AddMemCategoryCounter(MemStat which, int32_t delta) {
  auto& counter = categories_[static_cast<int>(which)];
  // Adding as unsigned makes an overflow wrap, where signed addition would be undefined.
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(delta));
}

int32_t DisplayMemoryBytes() { return displayMemory_; }
void SetDisplayMemoryBytes(int32_t bytes) { displayMemory_ = bytes; }

// The allocation limit and the display memory figure keep their values.
void ResetMemoryCountersForTests() {
  allocBytes_ = 0;
  allocCount_ = 0;
  for (auto& c : categories_) c = 0;
}

}  // namespace foundation
