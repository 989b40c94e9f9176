#include "foundation/hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace foundation {
namespace {

void* Value(intptr_t v) { return reinterpret_cast<void*>(v); }

// Iteration order as the table defines it: bucket by bucket, each chain from
// its head; new keys go to the end of their chain; a resize moves nodes in
// old bucket and chain order to the head of their new chain.
struct ReferenceModel {
  std::vector<std::vector<int32_t>> chains = std::vector<std::vector<int32_t>>(4);
  size_t count = 0;

  void Insert(int32_t key) {
    chains[static_cast<uint32_t>(key) & (chains.size() - 1)].push_back(key);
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
  std::vector<int32_t> Order() const {
    std::vector<int32_t> order;
    for (const auto& chain : chains) order.insert(order.end(), chain.begin(), chain.end());
    return order;
  }
};

std::vector<int32_t> IterationOrder(const HashTable* table) {
  std::vector<int32_t> keys;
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
    ASSERT_EQ(IterationOrder(table), model.Order()) << "after " << i + 1 << " keys";
  }
  for (int32_t k : keys) EXPECT_EQ(HashGet(table, k), Value(k));
  HashFree(table);
}

TEST(HashTableTest, NextKeyRestartsForUnknownOrRemovedKeys) {
  HashTable* table = HashCreate();
  for (int32_t k : {1, 2, 3, 5}) HashSet(table, k, Value(k));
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
  EXPECT_EQ(HashAddUnique(table, Value(1)), 5) << "ids in use are skipped";

  HashSetNextId(table, kHashMaxId - 1);
  EXPECT_EQ(HashAddUnique(table, Value(1)), kHashMaxId);
  EXPECT_EQ(HashAddUnique(table, Value(1)), 1) << "the counter wraps to 1";
  EXPECT_EQ(HashAddUnique(table, Value(1)), 6) << "then skips 2 to 5, which are taken";

  HashSetNextId(table, 0x7FFFFFFF);
  EXPECT_EQ(HashNextId(table), 0x7FFFFFFF % 0x7FFFFFFD + 1);
  HashFree(table);
}

TEST(HashTableTest, StatisticsCountLiveTables) {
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
  EXPECT_EQ(Hash17Get(&table, -1), nullptr) << "negative keys use the unsigned remainder";
  Hash17Clear(&table);
  EXPECT_EQ(Hash17Get(&table, 20), nullptr);
}

}  // namespace
}  // namespace foundation
