#include "foundation/record_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/random.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace foundation {
namespace {

struct Live {
  unsigned char* at;
  size_t bytes;
  unsigned char mark;
};

void Fill(const Live& r) { std::memset(r.at, r.mark, r.bytes); }
bool Intact(const Live& r) {
  for (size_t i = 0; i < r.bytes; ++i)
    if (r.at[i] != r.mark) return false;
  return true;
}

// Records of every size class and beyond, freed and made again in a
// shuffled order across more than one block of a class: every record is
// aligned, and none overlaps another that lives.
TEST(RecordPool, RecordsNeverOverlapAcrossClassesBlocksAndReuse) {
  const size_t sizes[] = {0, 1, 63, 64, 65, 384, 448, 1664, 4096, 4097, 10000};
  SeedRandom(7);
  std::vector<Live> live;
  unsigned char mark = 1;
  auto make = [&](size_t bytes) {
    Live r{static_cast<unsigned char*>(PoolAlloc(bytes)), bytes, mark++};
    if (mark == 0) mark = 1;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.at) % 64, 0u) << bytes << " bytes";
    Fill(r);
    live.push_back(r);
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i)
      make(sizes[static_cast<size_t>(Random(static_cast<int32_t>(std::size(sizes))))]);
    // More 64-byte records than one block holds.
    for (int i = 0; i < 70'000; ++i) make(64);
    for (size_t i = 0; i < live.size();) {
      if (Random(2) == 0) {
        ASSERT_TRUE(Intact(live[i])) << live[i].bytes << " bytes, overwritten";
        PoolFree(live[i].at, live[i].bytes);
        live[i] = live.back();
        live.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (const Live& r : live) {
    ASSERT_TRUE(Intact(r)) << r.bytes << " bytes, overwritten";
    PoolFree(r.at, r.bytes);
  }
  PoolFree(nullptr, 64);
}

struct Base : PooledRecord {
  virtual ~Base() = default;
  unsigned char head[40] = {};
};
struct Small : Base {
  unsigned char more[8] = {};
};
struct Big : Base {
  unsigned char more[5000] = {};
};
struct alignas(64) Aligned : PooledRecord {
  unsigned char bytes[320] = {};
};

// A record deleted through its base goes back as what it is: the records
// made after it of every type stay apart.
TEST(RecordPool, PooledTypesFreeThroughTheirBase) {
  std::vector<std::unique_ptr<Base>> kept;
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<Base> b =
        i % 3 == 0 ? std::unique_ptr<Base>(std::make_unique<Big>()) : std::make_unique<Small>();
    std::memset(b->head, i & 0xff, sizeof b->head);
    kept.push_back(std::move(b));
    if (i % 2 == 1) kept.erase(kept.begin() + i / 4);
  }
  std::vector<std::unique_ptr<Aligned>> aligned;
  for (int i = 0; i < 100; ++i) {
    aligned.push_back(std::make_unique<Aligned>());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.back().get()) % 64, 0u);
    std::memset(aligned.back()->bytes, 0xA5, sizeof aligned.back()->bytes);
  }
  for (const auto& b : kept) {
    const unsigned char first = b->head[0];
    for (unsigned char c : b->head) ASSERT_EQ(c, first);
  }
  for (const auto& a : aligned)
    for (unsigned char c : a->bytes) ASSERT_EQ(c, 0xA5);
}

// In the sanitizer build a freed record is poisoned, whole, until the
// pool hands it out again once enough of its class were freed after it:
// reading it then is reported, and so is giving it back twice.
TEST(RecordPool, AFreedRecordIsPoisonedUntilItIsHandedOutAgain) {
  if (!PoolPoisonsFreedRecords()) GTEST_SKIP() << "the release build does not poison";
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // A class no other case of this program uses: its queue starts empty.
  constexpr size_t kBytes = 4000, kClass = 4032;
  auto* record = static_cast<unsigned char*>(PoolAlloc(kBytes));
  EXPECT_EQ(__asan_region_is_poisoned(record, kBytes), nullptr) << "handed out whole";
  EXPECT_NE(__asan_address_is_poisoned(record + kBytes), 0) << "what lies past the bytes asked for";
  PoolFree(record, kBytes);
  for (size_t at : {size_t{0}, kBytes / 2, kBytes - 1})
    EXPECT_NE(__asan_address_is_poisoned(record + at), 0) << "freed, at byte " << at;
  EXPECT_DEATH((void)*static_cast<volatile unsigned char*>(record + 8), "use-after-poison");
  EXPECT_DEATH(PoolFree(record, kBytes), "use-after-poison");

  // Records freed after it, more than the queue holds: the next one handed
  // out is the oldest, unpoisoned again.
  std::vector<void*> after;
  for (size_t i = 0; i <= kPoolQuarantineBytes / kClass; ++i) after.push_back(PoolAlloc(kBytes));
  for (void* r : after) EXPECT_NE(r, record) << "kept while fewer wait behind it";
  for (void* r : after) PoolFree(r, kBytes);
  void* again = PoolAlloc(kBytes);
  EXPECT_EQ(again, record);
  EXPECT_EQ(__asan_region_is_poisoned(again, kBytes), nullptr);
  PoolFree(again, kBytes);
#endif
#endif
}

}  // namespace
}  // namespace foundation
