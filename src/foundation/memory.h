#pragma once
// Counted allocation. Every buffer and record that is not an engine object
// is allocated here: the counters measure allocation traffic (bytes and
// blocks requested since start), not memory in use, so freeing never lowers
// them. The per-frame statistics line reads their growth.

#include <cstddef>
#include <cstdint>
#include <string>

namespace foundation {

// Flag word of an allocation.
inline constexpr uint32_t kMemClear = 0x10000;  // zero-fill the block
// Bits 24..31 carry a category tag for the caller's own bookkeeping.
constexpr uint32_t MemCategory(uint32_t tag) { return tag << 24; }

// Counters are 64-bit: a long session passes 2^31 bytes of traffic.
uint64_t MemAllocBytes();
uint64_t MemAllocCount();

// A new block of `size` bytes, zero-filled with kMemClear; nullptr when the
// heap has no room, counters unchanged then. A size of 0 gives a unique
// block of no usable bytes, so nullptr always means "no memory".
void* MemAlloc(size_t size, uint32_t flags);

// Resizes with the heap's reallocation; with kMemClear the whole new block
// (old contents included) is zeroed. nullptr on failure, the old block then
// stays valid. Counted like MemAlloc.
void* MemRealloc(void* block, size_t size, uint32_t flags);

// Frees a counted block (nullptr is fine). Counters stay as they are.
void MemFree(void* block);

// A counted record of `size` bytes from the record pool (record_pool.h),
// for the engines' records that every frame walks by the thousand; fails
// as MemAlloc does. It goes back with MemFreeRecord, never MemFree.
void* MemAllocRecord(size_t size, uint32_t flags);
void MemFreeRecord(void* record, size_t size);
// Frees a block kept beside its recorded size, only when that size is
// positive; a block recorded with no size is left alone.
void FreeSized(void* block, int32_t recordedSize);

// A large block is filled page by page, and each first touch of a small
// page costs a fault: large pages, where the system offers them on
// request, take a few hundred times fewer. Asks for them over the whole
// large pages inside `block`; blocks under 4 MB are left alone.
void AdviseLargePages(void* block, size_t size);

// Frees `old` and returns a counted copy of `replacement`; nullptr when the
// replacement is nullptr or no memory is left.
char* ReplaceString(char* old, const char* replacement);

// Appends the memory line "M G:..K ST:..K B3D:.. S3D:.. SFX:.. XML:.." to
// `text`, never letting `text` grow past 255 characters.
void AppendMemoryStatistics(std::string& text);

// 1 when the available physical memory, or the available page file, or
// their sum reaches `bytesNeeded`.
int MemoryStatusOk(uint64_t bytesNeeded);

// Ends the program with the out-of-memory exit code.
[[noreturn]] void OutOfMemoryExit();

// The twelve category counters shown by the memory line. Nothing raises
// them yet; they are kept so that engines can account their own memory.
enum class MemStat : int {
  General, Script, B3D0, B3D1, B3D2, B3D3, S3D0, S3D1, S3D2, Sfx0, Sfx1, Xml, Count
};
int32_t MemCategoryCounter(MemStat which);
void AddMemCategoryCounter(MemStat which, int32_t delta);

// Display memory taken by device bitmaps, kept by the bitmap layer.
int32_t DisplayMemoryBytes();
void SetDisplayMemoryBytes(int32_t bytes);

// Fuzzers and tests bound single counted allocations: above `bytes`,
// MemAlloc and MemRealloc fail as they would without memory, so readers
// take their out-of-memory paths instead of making huge blocks from a few
// bytes of input. SIZE_MAX (the default) lifts the bound.
void SetMemAllocLimit(size_t bytes);

// Test hook: resets the traffic counters and category counters to zero.
void ResetMemoryCountersForTests();

}  // namespace foundation
