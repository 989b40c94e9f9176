/*
 * Tests both hash tables through their public functions, reading the structure fields where growth
 * or placement matters. Values are integers dressed as pointers, since the tables store them
 * without following them. Iteration order is compared with a plain vector model that grows by the
 * same rule, and values with a std::map. Each test makes its own tables, but the statistics are
 * shared by all of them, so their test resets them first.
 */
#include "foundation/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/memory.h"

namespace foundation {
namespace {

// Value(0) would be nullptr, the answer for an absent key, so the tests use non-zero numbers.
void* Value(intptr_t v) { return reinterpret_cast<void*>(v); }

// Iteration order as the table defines it: bucket by bucket, each chain from
// its head; new keys go to the end of their chain, a removed key leaves its
// neighbours in order; a resize moves nodes in old bucket and chain order
// to the head of their new chain.
struct ReferenceModel {
  std::vector<std::vector<int32_t>> chains = std::vector<std::vector<int32_t>>(4);
  size_t count = 0;

  void Insert(int32_t key) {
    chains[static_cast<uint32_t>(key) & (chains.size() - 1)].push_back(key);
    // Appends before growing, as HashSet does, so the key that triggers growth is moved with the
    // rest: the 32nd with 4 chains. A key already present would be counted twice, so callers
    // insert new keys only.
    if (++count > 8 * chains.size() - 1) {
      std::vector<std::vector<int32_t>> grown(chains.size() * 2);
      for (const auto& chain : chains) {
        for (int32_t k : chain) {
          auto& to = grown[static_cast<uint32_t>(k) & (grown.size() - 1)];
          to.insert(to.begin(), k);
        }
      }
      chains = std::move(grown);
    }
  }
  void Remove(int32_t key) {
    auto& chain = chains[static_cast<uint32_t>(key) & (chains.size() - 1)];
    const auto it = std::find(chain.begin(), chain.end(), key);
    // An absent key leaves the count alone, which lets the caller remove without asking first.
    if (it == chain.end()) return;
    chain.erase(it);
    --count;
  }
  std::vector<int32_t> Order() const {
    std::vector<int32_t> order;
    for (const auto& chain : chains) order.insert(order.end(), chain.begin(), chain.end());
    return order;
  }
};

std::vector<int32_t> IterationOrder(const HashTable* table) {
  std::vector<int32_t> keys;
  // 0 can end the loop because it is never a stored key.
  for (int32_t k = HashNextKey(table, 0); k != 0; k = HashNextKey(table, k)) keys.push_back(k);
  return keys;
}

TEST(HashTableTest, FreshTableHasNoBucketsAndAnswersEmpty) {
  HashTable* table = HashCreate();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->buckets, nullptr);
  EXPECT_EQ(table->bucketCount, 4u);
  EXPECT_EQ(HashGet(table, 5), nullptr);
  EXPECT_EQ(HashNextKey(table, 0), 0);
  EXPECT_EQ(HashRemove(table, 5), nullptr);
  EXPECT_EQ(HashCount(table), 0u);
  HashFree(table);
}

TEST(HashTableTest, SetReplacesAndRefusesKeyZero) {
  HashTable* table = HashCreate();
  EXPECT_EQ(HashSet(table, 7, Value(1)), 1);
  EXPECT_EQ(HashSet(table, 7, Value(2)), 0) << "an existing key is replaced";
  EXPECT_EQ(HashCount(table), 1u);
  EXPECT_EQ(HashGet(table, 7), Value(2));
  EXPECT_EQ(HashSet(table, 0, Value(3)), -1) << "key 0 is reserved for iteration";
  EXPECT_EQ(HashCount(table), 1u);
  EXPECT_EQ(HashSet(table, -12, Value(4)), 1) << "negative keys are ordinary keys";
  EXPECT_EQ(HashGet(table, -12), Value(4));
  EXPECT_EQ(HashRemove(table, 7), Value(2));
  EXPECT_EQ(HashContains(table, 7), 0);
  HashFree(table);
}

TEST(HashTableTest, GrowsAtEightPerBucketAndKeepsTheReferenceOrder) {
  HashTable* table = HashCreate();
  ReferenceModel model;
  // Keys chosen to spread unevenly, negative ones included.
  std::vector<int32_t> keys;
  // Gives 13, 26, -21, 52 and so on, all distinct, as the model's Insert requires.
  for (int32_t i = 1; i <= 200; ++i) keys.push_back(i % 3 == 0 ? -i * 7 : i * 13);
  for (size_t i = 0; i < keys.size(); ++i) {
    HashSet(table, keys[i], Value(keys[i]));
    model.Insert(keys[i]);
    if (i + 1 == 31) {
      EXPECT_EQ(table->bucketCount, 4u) << "31 keys still fit 4 buckets";
    }
    if (i + 1 == 32) {
      EXPECT_EQ(table->bucketCount, 8u) << "the 32nd key doubles the table";
    }
    if (i + 1 == 64) {
      EXPECT_EQ(table->bucketCount, 16u) << "the 64th key doubles again";
    }
    // Comparing after each key catches the order right after a doubling too, when chains have just
    // been reversed; the 128th key brings a third doubling, to 32 buckets.
    ASSERT_EQ(IterationOrder(table), model.Order()) << "after " << i + 1 << " keys";
  }
  for (int32_t k : keys) EXPECT_EQ(HashGet(table, k), Value(k));
  HashFree(table);
}

TEST(HashTableTest, NextKeyRestartsForUnknownOrRemovedKeys) {
  HashTable* table = HashCreate();
  for (int32_t k : {1, 2, 3, 5}) HashSet(table, k, Value(k));
  // Four buckets hold 1 and 5 in bucket 1, 2 in bucket 2 and 3 in bucket 3, so the order is 1, 5,
  // 2, 3 and the key removed below is 5.
  const int32_t first = HashNextKey(table, 0);
  EXPECT_EQ(HashNextKey(table, 999), first) << "an unknown key restarts the iteration";
  const int32_t second = HashNextKey(table, first);
  HashRemove(table, second);
  EXPECT_EQ(HashNextKey(table, second), first) << "removing the current key restarts";
  HashFree(table);
}

TEST(HashTableTest, AddUniqueHandsOutFreshIdsAndWraps) {
  HashTable* table = HashCreate();
  EXPECT_EQ(HashAddUnique(table, Value(1)), 2);
  EXPECT_EQ(HashAddUnique(table, Value(1)), 3);
  HashSet(table, 4, Value(1));
  // HashSet leaves the counter at 3, so the search meets 4, finds it taken and goes on.
  EXPECT_EQ(HashAddUnique(table, Value(1)), 5) << "ids in use are skipped";

  HashSetNextId(table, kHashMaxId - 1);
  EXPECT_EQ(HashAddUnique(table, Value(1)), kHashMaxId);
  EXPECT_EQ(HashAddUnique(table, Value(1)), 1) << "the counter wraps to 1";
  EXPECT_EQ(HashAddUnique(table, Value(1)), 6) << "then skips 2 to 5, which are taken";

  HashSetNextId(table, 0x7FFFFFFF);
  EXPECT_EQ(HashNextId(table), 0x7FFFFFFF % 0x7FFFFFFD + 1);
  HashFree(table);
}

// Lookups after every kind of change agree with a plain map, for keys in
// runs (as ids come), spread keys and keys that share the low bits, with
// removals in between that leave holes in the runs of the lookup index.
TEST(HashTableTest, LookupsAndOrderAgreeWithModelsThroughInsertsReplacementsAndRemovals) {
  HashTable* table = HashCreate();
  std::map<int32_t, intptr_t> model;
  ReferenceModel order;
  uint32_t seed = 12345;
  // The fixed seed makes each run take the same steps, so a reported step number can be
  // reproduced.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  auto key = [&](uint32_t r) -> int32_t {
    switch (r % 3) {
      case 0: return static_cast<int32_t>(1 + r / 3 % 3000);           // a run of ids
      case 1: return static_cast<int32_t>(r | 1) * ((r & 2) ? -1 : 1);  // anywhere
      default: return static_cast<int32_t>((1 + r / 3 % 500) << 12);   // same low bits
    }
  };
  for (int step = 0; step < 40000; ++step) {
    // Below 2^28 after the shift, so the casts in `key` stay positive and the sign comes from bit
    // 1 alone.
    const uint32_t r = next() >> 4;
    const int32_t k = key(r);
    if (k == 0) continue;
    if (next() % 5 < 3) {
      // Starts at 1, so a stored value is never nullptr and differs from every earlier one.
      const intptr_t v = step + 1;
      const bool fresh = model.find(k) == model.end();
      ASSERT_EQ(HashSet(table, k, Value(v)), fresh ? 1 : 0) << "step " << step;
      model[k] = v;
      if (fresh) order.Insert(k);
    } else {
      const auto it = model.find(k);
      ASSERT_EQ(HashRemove(table, k), it != model.end() ? Value(it->second) : nullptr)
          << "step " << step;
      if (it != model.end()) model.erase(it);
      order.Remove(k);
    }
    // The full comparison walks every entry, so it runs on every 997th step and on the last 999;
    // the check of the key just touched runs on each step.
    if (step % 997 == 0 || step > 39000) {
      ASSERT_EQ(HashCount(table), model.size());
      for (const auto& [mk, mv] : model) {
        ASSERT_EQ(HashGet(table, mk), Value(mv)) << "key " << mk << " at step " << step;
        ASSERT_NE(HashFindNode(table, mk), nullptr);
        ASSERT_EQ(HashFindNode(table, mk)->value, Value(mv));
      }
      ASSERT_EQ(IterationOrder(table), order.Order()) << "step " << step;
    }
    ASSERT_EQ(HashContains(table, k), model.count(k) != 0 ? 1 : 0) << "step " << step;
  }
  HashFree(table);
}

// A table whose lookup index cannot get memory answers from its chains.
TEST(HashTableTest, WithoutRoomForTheIndexLookupsStillAnswer) {
  HashTable* table = HashCreate();
  // An index slot takes 24 bytes with 8-byte pointers: 32 slots (768 bytes) fit, 64 (1,536) do
  // not, so the index is lost at the 17th key and later tries fail as well.
  SetMemAllocLimit(1024);  // nodes and small bucket arrays only
  for (int32_t k = 1; k <= 300; ++k) HashSet(table, k * 7, Value(k));
  for (int32_t k = 1; k <= 300; k += 2) HashRemove(table, k * 7);
  SetMemAllocLimit(SIZE_MAX);
  for (int32_t k = 1; k <= 300; ++k)
    EXPECT_EQ(HashGet(table, k * 7), k % 2 == 0 ? Value(k) : nullptr) << "key " << k * 7;
  EXPECT_EQ(HashCount(table), 150u);
  // Room again: the next insertion past the failed size brings the index
  // back, and it agrees.
  for (int32_t k = 301; k <= 1000; ++k) HashSet(table, k * 7, Value(k));
  // The last failed try, at 257 entries, was for 1,024 slots. From the 150 entries left, the table
  // passes 512 with k = 663, and that insertion builds 2,048 slots.
  EXPECT_NE(table->index, nullptr);
  for (int32_t k = 1; k <= 1000; ++k)
    EXPECT_EQ(HashGet(table, k * 7), k % 2 == 0 || k > 300 ? Value(k) : nullptr) << "key " << k * 7;
  HashFree(table);
}

TEST(HashTableTest, StatisticsCountLiveTables) {
  // The counts belong to the whole process, so a peak from earlier tests would otherwise carry
  // over.
  ResetHashStatistics();
  EXPECT_EQ(GetHashStatistics().further[0] | GetHashStatistics().further[1], 0);
  HashTable* a = HashCreate();
  HashTable* b = HashCreate();
  HashFree(a);
  EXPECT_EQ(GetHashStatistics().liveTables, 1);
  EXPECT_EQ(GetHashStatistics().peakTables, 2);
  HashFree(b);
}

TEST(Hash17TableTest, AddsFindsRemovesAndHandsOutIds) {
  Hash17Table table;
  Hash17Init(&table);
  ASSERT_EQ(Hash17Add(&table, 3, Value(30)), 1);
  ASSERT_EQ(Hash17Add(&table, 20, Value(200)), 1);  // same bucket as 3
  EXPECT_EQ(Hash17Get(&table, 20), Value(200));
  EXPECT_EQ(Hash17AddUnique(&table, Value(5)), 2);
  EXPECT_EQ(Hash17AddUnique(&table, Value(5)), 4) << "3 is taken";
  EXPECT_EQ(Hash17Remove(&table, 3), Value(30));
  EXPECT_EQ(Hash17Get(&table, 3), nullptr);
  EXPECT_EQ(Hash17Get(&table, -1), nullptr) << "never added";
  Hash17Clear(&table);
  EXPECT_EQ(Hash17Get(&table, 20), nullptr);
}

// A key's bucket is the key taken as unsigned, modulo 17: -1 is
// 4,294,967,295 = 17 x 252,645,135, so bucket 0, where a signed remainder
// (-1) would reach before the first bucket.
TEST(Hash17TableTest, NegativeKeysUseTheUnsignedRemainder) {
  // 2^32 leaves 1 when divided by 17, so a negative key k lands in bucket (k + 1) modulo 17, taken
  // as non-negative: -2 gives 16 and -17 gives 1. Bucket 0 gets three keys, -1, -18 and 17.
  const struct {
    int32_t key;
    size_t bucket;
  } cases[] = {{-1, 0}, {-2, 16}, {-17, 1}, {-18, 0}, {INT32_MIN, 9}, {17, 0}, {20, 3}};
  Hash17Table table;
  Hash17Init(&table);
  for (const auto& k : cases) ASSERT_EQ(Hash17Add(&table, k.key, Value(k.key)), 1) << k.key;
  for (const auto& k : cases) {
    EXPECT_EQ(Hash17Get(&table, k.key), Value(k.key)) << k.key;
    const Hash17Table::Bucket& b = table.buckets[k.bucket];
    bool inBucket = false;
    // Get alone would succeed even if adding and finding agreed on a wrong bucket, so the expected
    // bucket is walked directly.
    for (const Hash17Node* n = b.first.next; n != &b.last; n = n->next) inBucket |= n->key == k.key;
    EXPECT_TRUE(inBucket) << "key " << k.key << " in bucket " << k.bucket;
  }
  for (const auto& k : cases) EXPECT_EQ(Hash17Remove(&table, k.key), Value(k.key)) << k.key;
  for (const auto& b : table.buckets) EXPECT_EQ(b.first.next, &b.last) << "every bucket empty again";
}

}  // namespace
}  // namespace foundation
