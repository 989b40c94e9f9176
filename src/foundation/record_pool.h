#pragma once
// Storage for the records that every frame walks by the thousand (the
// space objects, their extensions and the 3D instances). A walk over
// thousands of records spread through the heap spends much of its time
// translating addresses: here the records of one size class share 4 MB
// blocks that ask for large pages (AdviseLargePages), so a sector's
// records lie in a few pages. A freed record is kept for the next one of
// its class.
//
// Records above kLargestPooledRecord bytes come from the heap. In the
// sanitizer build every record is a heap block of its own, so that the
// address checker guards its edges and the leak checker sees it; a freed
// record is kept poisoned, so that any use of it is reported like a use
// after free, until kPoolQuarantineBytes of its class were freed after it,
// and unpoisoned when it is handed out again.

#include <cstddef>

namespace foundation {

inline constexpr size_t kLargestPooledRecord = 4096;
// In the sanitizer build: how many bytes of freed records of one class
// wait, poisoned, before the oldest is handed out again.
inline constexpr size_t kPoolQuarantineBytes = size_t{4} << 20;

// True in the sanitizer build, where freed records are poisoned.
bool PoolPoisonsFreedRecords();

// A record of `bytes`, aligned to 64; throws std::bad_alloc without memory,
// as operator new does.
void* PoolAlloc(size_t bytes);
// Gives back a record of PoolAlloc; `bytes` is the size it was asked with,
// or any size up to kLargestPooledRecord for one that was that small (its
// block knows its class). Null is fine. In the sanitizer build a record
// given back twice is reported.
void PoolFree(void* record, size_t bytes) noexcept;

// A base that gives a record type and every type derived from it the pool:
// a type deleted through a base must have a virtual destructor, as always.
struct PooledRecord {
  static void* operator new(size_t bytes) { return PoolAlloc(bytes); }
  static void operator delete(void* record, size_t bytes) noexcept { PoolFree(record, bytes); }
};

}  // namespace foundation
