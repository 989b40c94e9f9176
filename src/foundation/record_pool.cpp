#include "foundation/record_pool.h"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>

#include "foundation/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define Q7_POISON_RECORDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q7_POISON_RECORDS 1
#endif
#endif

#if defined(Q7_POISON_RECORDS)
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#endif

namespace foundation {
namespace {

constexpr size_t kLine = 64;
constexpr std::align_val_t kRecordAlign{kLine};
constexpr size_t kClasses = kLargestPooledRecord / kLine;

size_t ClassBytes(size_t bytes) { return bytes == 0 ? kLine : (bytes + kLine - 1) & ~(kLine - 1); }

#if !defined(Q7_POISON_RECORDS)

// Blocks are aligned to their size, so a record finds its block's header,
// and with it its class, from its own address.
constexpr size_t kBlockBytes = size_t{4} << 20;

struct BlockHeader {
  size_t classBytes;
};

struct FreeRecord {
  FreeRecord* next;
};

struct SizeClass {
  FreeRecord* free = nullptr;
  char* next = nullptr;  // the untouched rest of the newest block
  char* end = nullptr;
};

#else

// Each record is a heap block of its own, so that the address checker
// keeps its guard bytes around it and the leak checker sees it; a freed
// record is poisoned and waits in its class's queue, oldest first, until
// kPoolQuarantineBytes of its class wait behind it.
struct SizeClass {
  std::deque<void*> waiting;
  size_t waitingBytes = 0;
};

#endif

struct Pool {
  std::mutex lock;
  SizeClass classes[kClasses];
};

// Never destroyed: records may still be freed while the program exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

#if !defined(Q7_POISON_RECORDS)

bool PoolPoisonsFreedRecords() { return false; }

void* PoolAlloc(size_t bytes) {
  if (bytes <= kLargestPooledRecord) {
    const size_t classBytes = ClassBytes(bytes);
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    SizeClass& c = pool.classes[classBytes / kLine - 1];
    if (FreeRecord* r = c.free) {
      c.free = r->next;
      return r;
    }
    if (static_cast<size_t>(c.end - c.next) < classBytes) {
      void* block = std::aligned_alloc(kBlockBytes, kBlockBytes);
      if (block == nullptr) throw std::bad_alloc();
      AdviseLargePages(block, kBlockBytes);
      static_cast<BlockHeader*>(block)->classBytes = classBytes;
      // The header takes the first record's place.
      c.next = static_cast<char*>(block) + classBytes;
      c.end = static_cast<char*>(block) + kBlockBytes;
    }
    void* record = c.next;
    c.next += classBytes;
    return record;
  }
  return ::operator new(ClassBytes(bytes), kRecordAlign);
}

void PoolFree(void* record, size_t bytes) noexcept {
  if (record == nullptr) return;
  if (bytes <= kLargestPooledRecord) {
    const auto base = reinterpret_cast<uintptr_t>(record) & ~uintptr_t{kBlockBytes - 1};
    const size_t classBytes = reinterpret_cast<const BlockHeader*>(base)->classBytes;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    SizeClass& c = pool.classes[classBytes / kLine - 1];
    auto* r = static_cast<FreeRecord*>(record);
    r->next = c.free;
    c.free = r;
    return;
  }
  ::operator delete(record, kRecordAlign);
}

#else

bool PoolPoisonsFreedRecords() { return true; }

void* PoolAlloc(size_t bytes) {
  const size_t classBytes = ClassBytes(bytes);
  void* record = nullptr;
  if (bytes <= kLargestPooledRecord) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    SizeClass& c = pool.classes[classBytes / kLine - 1];
    if (c.waitingBytes > kPoolQuarantineBytes) {
      record = c.waiting.front();
      c.waiting.pop_front();
      c.waitingBytes -= classBytes;
    }
  }
  if (record == nullptr) record = ::operator new(classBytes, kRecordAlign);
  // What lies past the bytes asked for stays poisoned; a record of no
  // bytes keeps one, so that a live record never starts poisoned.
  ASAN_POISON_MEMORY_REGION(record, classBytes);
  ASAN_UNPOISON_MEMORY_REGION(record, bytes == 0 ? 1 : bytes);
  return record;
}

void PoolFree(void* record, size_t bytes) noexcept {
  if (record == nullptr) return;
  if (bytes > kLargestPooledRecord) {
    ::operator delete(record, kRecordAlign);
    return;
  }
  if (__asan_address_is_poisoned(record)) {
    // Freed before: this read has the checker report it, with the stacks.
    (void)*static_cast<volatile const char*>(record);
  }
  // The block's own size is its class, whatever size the caller names.
  const size_t classBytes = __sanitizer_get_allocated_size(record);
  if (classBytes == 0 || classBytes > kLargestPooledRecord || classBytes % kLine != 0) {
    ::operator delete(record, kRecordAlign);
    return;
  }
  ASAN_POISON_MEMORY_REGION(record, classBytes);
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  SizeClass& c = pool.classes[classBytes / kLine - 1];
  c.waiting.push_back(record);
  c.waitingBytes += classBytes;
}

#endif

}  // namespace foundation
