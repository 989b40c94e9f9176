/*
 * Exercises the script table through its public calls: key equality, bucket choice, growth,
 * iteration order, removal, and the reference and memory counts behind them. Each test builds
 * tables on the fixture's heap and reads the outcome back through lookups, walks and heap.stats.
 * For integer keys the expected order comes from ChainModel, which is fed the same operations as
 * the real table and then compared with it. A test holds its own reference to the values it makes,
 * so the expected counts include that one, and it must release them itself.
 */
#include "script/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/array.h"
#include "script/format.h"
#include "script/heap_test_support.h"

namespace script {
namespace {

class TableTest : public HeapTest {
 public:
  // The returned value carries the table's one reference, which the calling test must give up with
  // Release.
  ScriptValue Table() {
    ScriptValue v = MakeUndefined();
    NewTable(heap, &v);
    return v;
  }
  // Releases key and value after the call, so a record made just for it is then held by the table
  // alone. A test that still needs its value calls TableAdd directly. The expected 1 covers
  // replacing an equal key as well as adding a new one.
  void Add(ScriptValue& table, ScriptValue key, ScriptValue value) {
    EXPECT_EQ(TableAdd(heap, &table, &key, &value), 1);
    Release(key, value);
  }
  // Asks for the length with a null buffer first, then writes into a string of exactly that size.
  // The length must not count a terminator, or comparisons with literals such as "[]" would fail.
  std::string Form(const ScriptValue& v) {
    std::string text(static_cast<size_t>(TextForm(heap, nullptr, &v)), '\0');
    TextForm(heap, text.data(), &v);
    return text;
  }
  // The keys in iteration order, by their text forms.
  std::vector<std::string> Keys(const ScriptValue& table) {
    std::vector<std::string> keys;
    for (const ScriptValue* k = TableNext(heap, &table, nullptr); k != nullptr;
         k = TableNext(heap, &table, k)) {
      keys.push_back(Form(*k));
      // Ends a walk that runs in circles, so that it shows up as a wrong key list and not as a
      // hang. The largest table walked here has 600 keys.
      if (keys.size() > 10000) break;
    }
    return keys;
  }
};

TEST_F(TableTest, IntegerAndTextKeysAreDistinct) {
  ScriptValue t = Table();
  Add(t, Int(5), Int(1));
  Add(t, DString("5"), Int(2));
  EXPECT_EQ(TableSize(heap, &t), 2) << "INTEGER 5 and the text \"5\" are two keys";
  const ScriptValue five = MakeInt(5);
  ASSERT_NE(TableFind(heap, &t, &five), nullptr);
  EXPECT_EQ(TableFind(heap, &t, &five)->asInt(), 1);
  Release(t);
}

TEST_F(TableTest, PoolAndDynamicStringsWithTheSameTextAreOneKey) {
  ScriptValue t = Table();
  Add(t, PoolString("abc"), Int(1));
  ScriptValue dynamicKey = DString("abc");
  ScriptValue two = Int(2);
  // TableInsert tells the two outcomes apart, 1 for a new entry and 0 for a replaced value, while
  // TableAdd answers 1 to both.
  EXPECT_EQ(TableInsert(heap, ValueTable(heap, &t), &dynamicKey, &two), 0)
      << "an equal key replaces the value";
  EXPECT_EQ(TableSize(heap, &t), 1);
  const ScriptValue* key = TableNext(heap, &t, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, VARTYPE_STRING) << "the key stays as first stored";
  EXPECT_EQ(TableFind(heap, &t, &dynamicKey)->asInt(), 2);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, dynamicKey.payload()), 1)
      << "the replacing key is not kept";
  Release(t, dynamicKey);
}

TEST_F(TableTest, OtherKeyTypesGoToBucketZeroAndEqualNothing) {
  ScriptValue t = Table();
  ScriptValue f = Float(1.5);
  ScriptValue v = Int(1);
  EXPECT_EQ(TableKeyBucket(heap, &f, 4), 0u);
  // The very same key value is added twice and makes two entries, since not even an identical
  // FLOAT matches. For the same reason TableExists finds neither of them below.
  EXPECT_EQ(TableAdd(heap, &t, &f, &v), 1);
  EXPECT_EQ(TableAdd(heap, &t, &f, &v), 1);
  EXPECT_EQ(TableSize(heap, &t), 2) << "a FLOAT key never equals a stored key";
  EXPECT_FALSE(TableExists(heap, &t, &f));
  Release(t, f);
}

TEST_F(TableTest, KeyHashes) {
  const ScriptValue minusOne = MakeInt(-1);
  // The key's bits are masked with the bucket count less one: 0xFFFFFFFF & 7 is 7.
  EXPECT_EQ(TableKeyBucket(heap, &minusOne, 8), 7u);
  ScriptValue ab = DString("ab");  // 'a' * 2 + 'b' = 292
  EXPECT_EQ(TableKeyBucket(heap, &ab, 512), 292u);
  // A byte taken as signed would be -1 here and mask to 511 instead of 255.
  ScriptValue high = DString("\xFF");
  EXPECT_EQ(TableKeyBucket(heap, &high, 512), 255u) << "bytes count unsigned";
  Release(ab, high);
}

TEST_F(TableTest, RehashAtFourPerBucketKeepsEveryKey) {
  ScriptValue t = Table();
  // The record stays where it is while its bucket array is replaced, so this pointer can be read
  // again after each growth.
  ScriptTable* r = ValueTable(heap, &t);
  for (int32_t i = 0; i < 15; ++i) Add(t, Int(i * 3), Int(i));
  EXPECT_EQ(r->bucketCount, 4u) << "15 entries still fit 4 buckets";
  // A text key counts towards the limit like an integer one. Growth comes when the count passes 4
  // * buckets - 1, so with 4 buckets 15 entries stay and the 16th doubles.
  Add(t, DString("sixteen"), Int(15));
  EXPECT_EQ(r->bucketCount, 8u) << "the 16th entry doubles the buckets";
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_TABLEHASH], 32) << "4 bytes per bucket";
  for (int32_t i = 0; i < 15; ++i) {
    const ScriptValue k = MakeInt(i * 3);
    const ScriptValue* v = TableFind(heap, &t, &k);
    ASSERT_NE(v, nullptr) << "key " << i * 3 << " lost by the rehash";
    EXPECT_EQ(v->asInt(), i);
  }
  // Sixteen more keys bring the count to 32, which passes 4 * 8 - 1 = 31 on the very last
  // addition.
  for (int32_t i = 16; i < 32; ++i) Add(t, Int(1000 + i), Int(i));
  EXPECT_EQ(r->bucketCount, 16u) << "the 32nd entry doubles again";
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TABLEENTRY], 32);
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_TABLEENTRY], 32 * 16);
  Release(t);
}

TEST_F(TableTest, IterationOrderFollowsBucketsAndChains) {
  ScriptValue t = Table();
  // The keys are deliberately out of counting order. Masked with 3, 6 and 2 fall into bucket 2,
  // and 1, 5 and 9 into bucket 1, each chain keeping the order of addition.
  for (int32_t k : {6, 1, 2, 5, 9}) Add(t, Int(k), Int(0));
  // Buckets of 4: 0 {}, 1 {1, 5, 9}, 2 {6, 2}, 3 {}.
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"1", "5", "9", "6", "2"}));
  // Called directly because five entries are far below the 16 that would trigger growth.
  TableRehash(heap, ValueTable(heap, &t), 8);
  // Old buckets walked in order, each entry pushed to the head of its new
  // chain: 1 {9, 1}, 2 {2}, 5 {5}, 6 {6}.
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"9", "1", "2", "5", "6"}));
  const ScriptValue absent = MakeInt(77);
  EXPECT_EQ(Form(*TableNext(heap, &t, &absent)), "9") << "a key not in the table restarts";
  Release(t);
}

// The chained rules for INTEGER keys, kept plainly: each chain a list,
// additions at its end, a rehash walking the old chains in order and
// putting each key at the head of its new chain.
struct ChainModel {
  // Four empty chains, the bucket count a new table also starts with.
  std::vector<std::vector<int32_t>> buckets = std::vector<std::vector<int32_t>>(4);
  size_t count = 0;
  // The mask works only while n is a power of two, which doubling from 4 preserves. The cast gives
  // negative keys a defined bucket: -39 is 0xFFFFFFD9, and & 3 makes that 1.
  static uint32_t Bucket(int32_t k, size_t n) { return static_cast<uint32_t>(k) & (n - 1); }
  bool Has(int32_t k) const {
    const auto& c = buckets[Bucket(k, buckets.size())];
    return std::find(c.begin(), c.end(), k) != c.end();
  }
  // A key already present returns before the count and the growth check, so replacing a value
  // never doubles the buckets. With growthFails the key is still stored and counted, which makes
  // the next new key try the doubling again.
  void Add(int32_t k, bool growthFails = false) {
    if (Has(k)) return;
    buckets[Bucket(k, buckets.size())].push_back(k);
    if (++count > 4 * buckets.size() - 1 && !growthFails) {
      std::vector<std::vector<int32_t>> next(buckets.size() * 2);
      for (const auto& chain : buckets) {
        for (int32_t key : chain) {
          auto& c = next[Bucket(key, next.size())];
          // Inserting at the front reverses keys that stay together: a chain {1, 9} in 4 buckets
          // becomes {9, 1} in bucket 1 of 8.
          c.insert(c.begin(), key);
        }
      }
      buckets = std::move(next);
    }
  }
  // Buckets are not merged when the count falls, so a removal changes only the one chain.
  void Remove(int32_t k) {
    auto& c = buckets[Bucket(k, buckets.size())];
    const auto at = std::find(c.begin(), c.end(), k);
    if (at != c.end()) {
      c.erase(at);
      --count;
    }
  }
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& chain : buckets) {
      for (int32_t k : chain) keys.push_back(std::to_string(k));
    }
    return keys;
  }
};

// Keys added in counting order are stored flat and their chains linked
// only when walked: the order and the counters must be the chained ones
// whenever the walk comes, and whatever comes after it.
TEST_F(TableTest, CountingKeysIterateAsChainedOnes) {
  struct Case {
    const char* name;
    int32_t first, count;  // keys first .. first + count - 1, in order
    int walkAt;            // a walk after this many keys (-1: none)
    std::vector<int32_t> removed;
    std::vector<int32_t> addedAfter;  // then these
  };
  // The counts are picked around the doublings: 300 keys grow 4 buckets to 128, and 64 keys end
  // exactly on the step from 16 to 32. The large start stays in the int32_t range, its last key
  // being 0x7FFFFD00 + 599 = 0x7FFFFF57.
  const Case cases[] = {
      {"from 0 over several doublings", 0, 300, -1, {}, {}},
      {"from 1", 1, 64, -1, {}, {}},
      {"negative keys", -40, 100, -1, {}, {}},
      {"from a large key", 0x7FFFFD00, 600, -1, {}, {}},
      {"walked midway, then more", 0, 200, 37, {}, {}},
      {"a removal, then more", 5, 100, -1, {50, 5}, {105, 106, 50}},
      {"a key out of order", 10, 70, -1, {}, {3, 200, 80, 81}},
      {"replaced values only", 0, 40, -1, {}, {0, 39, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptValue t = Table();
    ChainModel model;
    for (int32_t i = 0; i < c.count; ++i) {
      Add(t, Int(c.first + i), Int(i));
      model.Add(c.first + i);
      // The walk is part of the test, not just a check: it forces the chains to be linked after 37
      // keys, and the remaining 163 must then continue correctly from that state. A walkAt of -1
      // never matches, as i + 1 starts at 1.
      if (i + 1 == c.walkAt) {
        EXPECT_EQ(Keys(t), model.Keys());
      }
    }
    for (int32_t k : c.removed) {
      const ScriptValue key = MakeInt(k);
      EXPECT_EQ(TableRemove(heap, &t, &key), 1);
      model.Remove(k);
    }
    for (int32_t k : c.addedAfter) {
      // The negated value lets the lookups below tell a later addition from the original entry,
      // which held its index.
      Add(t, Int(k), Int(-k));
      model.Add(k);
    }
    EXPECT_EQ(Keys(t), model.Keys());
    const ScriptTable* r = ValueTable(heap, &t);
    EXPECT_EQ(r->bucketCount, model.buckets.size());
    EXPECT_EQ(static_cast<size_t>(TableSize(heap, &t)), model.count);
    // Each entry counts as one 16-byte block in the statistics, even where the keys were stored
    // flat.
    EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TABLEENTRY], static_cast<int32_t>(model.count));
    EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_TABLEENTRY],
              static_cast<int32_t>(16 * model.count));
    EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_TABLEHASH],
              static_cast<int32_t>(4 * model.buckets.size()));
    // Looks up the original key range only; keys added outside it are covered by the comparison of
    // the walks. In the removal case key 5 must be gone, while key 50 was put back and must hold
    // -50.
    for (int32_t i = 0; i < c.count; ++i) {
      const ScriptValue key = MakeInt(c.first + i);
      auto listed = [&](const std::vector<int32_t>& keys) {
        return std::find(keys.begin(), keys.end(), c.first + i) != keys.end();
      };
      const bool removed = listed(c.removed);
      const bool readded = listed(c.addedAfter);
      const ScriptValue* v = TableFind(heap, &t, &key);
      if (removed && !readded) {
        EXPECT_EQ(v, nullptr);
      } else {
        ASSERT_NE(v, nullptr) << c.first + i;
        EXPECT_EQ(v->asInt(), readded ? -(c.first + i) : i);
        // The integer lookup takes the raw payload and must lead to the same value slot as the
        // general one, not merely to an equal value.
        EXPECT_EQ(TableFindIntValue(r, key.payload()), v);
      }
    }
    Release(t);
  }
  // The peak matches the largest case alone, which holds only if each table gave its entries back
  // before the next case began.
  EXPECT_EQ(heap.stats.peakBlocks[SEALLOCTYPE_TABLEENTRY], 600);
}

// A doubling that finds no memory leaves the buckets as they were; the
// next addition tries again.
TEST_F(TableTest, CountingKeysWhoseDoublingFails) {
  ScriptValue t = Table();
  ChainModel model;
  for (int32_t i = 0; i < 15; ++i) {
    Add(t, Int(i), Int(i));
    model.Add(i);
  }
  // As used here, 1 lets one allocation succeed and fails the following one, -1 fails the very
  // first, and 0 turns failures off again.
  heap.stats.failAfter = 1;  // the entry, not the new buckets
  Add(t, Int(15), Int(15));
  model.Add(15, true);
  heap.stats.failAfter = 0;
  EXPECT_EQ(ValueTable(heap, &t)->bucketCount, 4u);
  // Key 16 makes 17 entries, still over the limit of 15, so the postponed doubling to 8 happens
  // now. The 32nd entry then brings 16 buckets, which is enough for all 40.
  for (int32_t i = 16; i < 40; ++i) {
    Add(t, Int(i), Int(i));
    model.Add(i);
  }
  EXPECT_EQ(Keys(t), model.Keys());
  EXPECT_EQ(ValueTable(heap, &t)->bucketCount, model.buckets.size());
  heap.stats.failAfter = -1;
  ScriptValue key = MakeInt(40);
  EXPECT_EQ(TableAdd(heap, &t, &key, &key), 0) << "no entry without memory";
  heap.stats.failAfter = 0;
  EXPECT_EQ(TableSize(heap, &t), 40);
  Release(t);
}

// Values that hold records, stored and replaced under counting keys.
TEST_F(TableTest, CountingKeysHoldAndReleaseTheirValues) {
  ScriptValue t = Table();
  ScriptValue text = DString("held");
  for (int32_t i = 0; i < 20; ++i) {
    ScriptValue key = MakeInt(i);
    // Called directly because Add would release the shared text on every pass. The table ends up
    // with 20 references, and the local one makes 21.
    EXPECT_EQ(TableAdd(heap, &t, &key, &text), 1);
  }
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, text.payload()), 21);
  ScriptValue key = MakeInt(3);
  ScriptValue zero = MakeInt(0);
  // Replacing a value must drop the reference the entry held, which takes the text from 21 to 20.
  EXPECT_EQ(TableAdd(heap, &t, &key, &zero), 1);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, text.payload()), 20);
  ScriptValue inner = Table();
  Add(inner, Int(0), Int(1));
  EXPECT_EQ(TableAdd(heap, &t, &key, &inner), 1);
  // From here the entry holds the only reference to the inner table, so the lookup below also
  // proves that the table took its own.
  Release(inner);
  const ScriptValue* stored = TableFind(heap, &t, &key);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(Form(*stored), "[0:1]");
  // Freeing the table gives back its 19 remaining references to the text along with the inner
  // table, leaving only the local one.
  Release(t);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, text.payload()), 1);
  Release(text);
}

TEST_F(TableTest, NextVisitsEachKeyOnce) {
  ScriptValue t = Table();
  Add(t, Int(1), Int(10));
  Add(t, PoolString("two"), Int(20));
  Add(t, DString("three"), Int(30));
  const std::vector<std::string> keys = Keys(t);
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 3u);

  ScriptValue big = Table();
  std::set<int32_t> expected;
  for (int32_t i = 0; i < 500; ++i) {
    // The step of 7919 keeps the keys from being consecutive, so this walk covers entries that
    // were not added in counting order. The largest key, 499 * 7919 = 3951581, is well within
    // range.
    Add(big, Int(i * 7919), Int(i));
    expected.insert(i * 7919);
  }
  std::set<int32_t> seen;
  int visits = 0;
  for (const ScriptValue* k = TableNext(heap, &big, nullptr); k != nullptr;
       k = TableNext(heap, &big, k)) {
    seen.insert(k->asInt());
    // Together with the set comparison this proves that each key comes exactly once: 500 different
    // keys seen in at most 500 visits leave no room for a repeat.
    ASSERT_LE(++visits, 500) << "the walk must end";
  }
  EXPECT_EQ(seen, expected);
  Release(t, big);
}

TEST_F(TableTest, NewKeySkipsUsedKeysAndWraps) {
  ScriptValue t = Table();
  ScriptValue v = DString("v");
  EXPECT_EQ(TableNewKey(heap, &t, &v), 2) << "the counter starts at 1 and advances before use";
  // The counter stands at 2 now, so 3 and 4 are the next candidates and both must be passed over.
  Add(t, Int(3), Int(0));
  Add(t, Int(4), Int(0));
  EXPECT_EQ(TableNewKey(heap, &t, &v), 5) << "keys in use are skipped";
  ScriptTable* r = ValueTable(heap, &t);
  // Set by hand to reach the wrap without two billion calls. Key 1 is still free, since only 2 to
  // 5 are in use, so it is handed out at once.
  r->keyCounter = 0x7FFFFFFE;
  EXPECT_EQ(TableNewKey(heap, &t, &v), 1) << "after 0x7FFFFFFE the counter goes back to 1";
  // One reference is the local's, and the other three belong to the entries under keys 2, 5 and 1.
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, v.payload()), 4);
  ScriptValue notTable = Int(0);
  EXPECT_EQ(TableNewKey(heap, &notTable, &v), 0);
  Release(t, v);
}

TEST_F(TableTest, RemoveAndFree) {
  ScriptValue t = Table();
  ScriptValue inner = Table();
  Add(t, Int(1), Int(10));
  ScriptValue two = Int(2);
  TableAdd(heap, &t, &two, &inner);
  // Read while the local still names the table, because after Release only the entry keeps this
  // handle alive.
  const uint32_t innerHandle = inner.payload();
  Release(inner);
  EXPECT_EQ(TableRemove(heap, &t, &two), 1);
  EXPECT_EQ(HeapTable(heap, innerHandle), nullptr) << "the removed value was released";
  EXPECT_EQ(TableRemove(heap, &t, &two), 0);
  EXPECT_EQ(TableSize(heap, &t), 1);

  // Key 1 is already present, so these additions make 40 entries, not 41, and grow the buckets to
  // 16. That makes the return to 4 after FreeTable a real change.
  for (int32_t i = 0; i < 40; ++i) Add(t, Int(i), DString("x"));
  FreeTable(heap, &t);
  ScriptTable* r = ValueTable(heap, &t);
  ASSERT_NE(r, nullptr) << "the record stays";
  EXPECT_EQ(r->buckets, nullptr);
  EXPECT_EQ(r->bucketCount, 4u);
  EXPECT_EQ(r->keyCounter, 1);
  EXPECT_EQ(TableSize(heap, &t), 0);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TABLEENTRY], 0);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STR2], 0);
  Add(t, Int(1), Int(1));
  EXPECT_EQ(TableSize(heap, &t), 1) << "a freed table is usable again";
  Release(t);
}

// A value that is not a table is refused without a crash, and the answers, 0 or nullptr, are the
// ones a caller would also get for an empty table.
TEST_F(TableTest, ValuesOfOtherTypes) {
  ScriptValue i = Int(3);
  EXPECT_EQ(TableAdd(heap, &i, &i, &i), 0);
  EXPECT_EQ(TableSize(heap, &i), 0);
  EXPECT_EQ(TableFind(heap, &i, &i), nullptr);
  EXPECT_EQ(TableNext(heap, &i, nullptr), nullptr);
  EXPECT_EQ(TableRemove(heap, &i, &i), 0);
  ScriptValue empty = Table();
  EXPECT_EQ(TableNext(heap, &empty, nullptr), nullptr);
  EXPECT_EQ(Form(empty), "[]");
  Release(empty);
}

TEST_F(TableTest, SelfContainingTableFormatsAndReleasesByFreeTable) {
  ScriptValue t = Table();
  ScriptValue key = PoolString("me");
  // The table now has two references, the local's and that of its own entry.
  TableAdd(heap, &t, &key, &t);
  Add(t, Int(1), Float(2.5));
  // The order follows the buckets: 1 is in bucket 1, and "me" hashes to 109 * 2 + 101 = 319, which
  // is bucket 3 of 4. The inner "[...]" stands for the table already being written, which keeps
  // the formatting finite.
  EXPECT_EQ(Form(t), "[1:2.5,'me':[...]]");
  // Release alone would only take the count from 2 to 1 and leave the table holding itself.
  // Emptying it first drops the inner reference.
  FreeTable(heap, &t);  // breaks the cycle
  Release(t);
}

TEST_F(TableTest, ReplacingTheLastReferenceToTheTableItself) {
  // The table's only reference is its own entry, and that entry is what
  // the caller names the table by.
  ScriptValue t = Table();
  ScriptValue key = MakeInt(1);
  TableAdd(heap, &t, &key, &t);
  // Points into the entry itself, so it is valid only as long as the table and that entry exist.
  ScriptValue* inside = TableFind(heap, &t, &key);
  Release(t);
  ScriptValue five = MakeInt(5);
  // Storing 5 overwrites the very value that names the table and drops its last reference in the
  // middle of the call. TableAdd therefore has to keep the table alive until it has finished, and
  // `inside` must not be read afterwards.
  EXPECT_EQ(TableAdd(heap, inside, &key, &five), 1);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TABLE], 0)
      << "the table goes once the call no longer needs it";
}

// Adding leaves the table's count as it was, whichever way the key goes;
// a table that nothing references is freed by the addition, as it always
// has been (the saved-state reader holds its tables while it fills them).
TEST_F(TableTest, AddingKeepsTheTableCount) {
  ScriptValue t = Table();
  const uint32_t handle = t.payload();
  Add(t, Int(1), Int(10));  // new key, first in a new bucket array
  Add(t, Int(2), Int(20));  // new key
  Add(t, Int(1), Int(11));  // replaced
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TABLE, handle), 1);
  ScriptValue key = MakeInt(3);
  TableAdd(heap, &t, &key, &t);  // the table inside itself
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TABLE, handle), 2);
  FreeTable(heap, &t);
  Release(t);

  ScriptTable* loose = HeapNewTable(heap, 0);
  ASSERT_NE(loose, nullptr);
  ScriptValue ref;
  // Names the table without counting a reference, so the record still has none when the additions
  // begin.
  ref.setRaw(VARTYPE_TABLE, loose->handle);
  ScriptValue one = MakeInt(1);
  ScriptValue two = MakeInt(2);
  EXPECT_EQ(TableInsert(heap, loose, &two, &two), 1);  // buckets, no reference
  // Unlike TableInsert, this call takes a reference for its own duration. Dropping it takes the
  // count from 1 to 0 and frees the table, although the addition itself succeeded.
  EXPECT_EQ(TableAdd(heap, &ref, &one, &one), 1);
  EXPECT_EQ(HeapTable(heap, ref.payload()), nullptr)
      << "a table without references goes with the addition's own reference";
}

TEST_F(TableTest, InsertWithoutMemoryStoresNothing) {
  ScriptValue t = Table();
  ScriptValue k = DString("k");
  heap.stats.failAfter = -1;
  EXPECT_EQ(TableAdd(heap, &t, &k, &k), 0);
  heap.stats.failAfter = 0;
  EXPECT_EQ(TableSize(heap, &t), 0);
  // The same text was offered as key and as value, and neither use may leave a reference behind
  // when the entry cannot be made.
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, k.payload()), 1);
  Release(t, k);
}

// A mixed workload of every container operation ends with every counter
// back at its baseline.
TEST_F(TableTest, MixedWorkloadLeavesNothingBehind) {
  ScriptValue root = Table();
  // A fixed seed makes every run perform the same sequence, so a failure can be repeated.
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 214013u + 2531011u;
    return ((state >> 16) & 0x7FFF) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    // Integers and texts from 0 to 63 give at most 128 different keys over 3000 rounds, so
    // additions often replace and removals and lookups often hit.
    ScriptValue key = next(2) != 0 ? Int(static_cast<int32_t>(next(64)))
                                   : DString(std::to_string(next(64)).c_str());
    switch (next(6)) {
      case 0: {
        ScriptValue a = MakeUndefined();
        NewArray(heap, &a, static_cast<int32_t>(next(5)));
        ArraySetString(heap, &a, 0, "e");
        // The key goes into the array that is then stored under that same key, so a text key is
        // referenced from both places.
        ArrayAppend(heap, &key, &a);
        TableAdd(heap, &root, &key, &a);
        Release(a);
        break;
      }
      case 1: {
        ScriptValue f = Float(round * 0.5);
        TableAdd(heap, &root, &key, &f);
        Release(f);
        break;
      }
      case 2:
        TableRemove(heap, &root, &key);
        break;
      case 3: {
        ScriptValue* v = TableFind(heap, &root, &key);
        // The key may be absent or hold something else by now, and only an array can be shortened
        // in place.
        if (v != nullptr && v->type == VARTYPE_ARRAY) {
          ArrayRemoveAt(heap, v, 0);
          ArrayResize(heap, v, static_cast<int32_t>(next(4)));
        }
        break;
      }
      case 4: {
        ScriptValue inner = Table();
        TableNewKey(heap, &inner, &root);  // a cycle through the root...
        TableAdd(heap, &root, &key, &inner);
        // Drops the inner table's reference to the root, while the root keeps the emptied inner
        // table as a value. Left in place, the cycle would keep the final Release from freeing the
        // root.
        FreeTable(heap, &inner);  // ...broken again
        Release(inner);
        break;
      }
      default: {
        ScriptValue text = DString("t");
        ScriptValue sum = MakeUndefined();
        CopyValue(heap, &text, &sum);
        TableAdd(heap, &root, &key, &sum);
        Release(text, sum);
        break;
      }
    }
    Release(key);
  }
  // Frees whatever the last rounds left in the root, nested arrays and tables included.
  Release(root);
}

}  // namespace
}  // namespace script
