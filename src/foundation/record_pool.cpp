#include "foundation/record_pool.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "foundation/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#define Q7_HEAP_RECORDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define Q7_HEAP_RECORDS 1
#endif
#endif

namespace foundation {
namespace {

constexpr size_t kLine = 64;
constexpr std::align_val_t kRecordAlign{kLine};

size_t ClassBytes(size_t bytes) { return bytes == 0 ? kLine : (bytes + kLine - 1) & ~(kLine - 1); }

#if !defined(Q7_HEAP_RECORDS)

// Blocks are aligned to their size, so a record finds its block's header,
// and with it its class, from its own address.
constexpr size_t kBlockBytes = size_t{4} << 20;
constexpr size_t kClasses = kLargestPooledRecord / kLine;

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

struct Pool {
  std::mutex lock;
  SizeClass classes[kClasses];
};

// Never destroyed: records may still be freed while the program exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

#endif

}  // namespace

void* PoolAlloc(size_t bytes) {
#if !defined(Q7_HEAP_RECORDS)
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
#endif
  return ::operator new(ClassBytes(bytes), kRecordAlign);
}

void PoolFree(void* record, size_t bytes) noexcept {
  if (record == nullptr) return;
#if !defined(Q7_HEAP_RECORDS)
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
#endif
  (void)bytes;
  ::operator delete(record, kRecordAlign);
}

}  // namespace foundation
