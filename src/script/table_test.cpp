#include "script/table.h"

#include <gtest/gtest.h>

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
  ScriptValue Table() {
    ScriptValue v = MakeUndefined();
    NewTable(heap, &v);
    return v;
  }
  void Add(ScriptValue& table, ScriptValue key, ScriptValue value) {
    EXPECT_EQ(TableAdd(heap, &table, &key, &value), 1);
    Release(key, value);
  }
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
  EXPECT_EQ(TableAdd(heap, &t, &f, &v), 1);
  EXPECT_EQ(TableAdd(heap, &t, &f, &v), 1);
  EXPECT_EQ(TableSize(heap, &t), 2) << "a FLOAT key never equals a stored key";
  EXPECT_FALSE(TableExists(heap, &t, &f));
  Release(t, f);
}

TEST_F(TableTest, KeyHashes) {
  const ScriptValue minusOne = MakeInt(-1);
  EXPECT_EQ(TableKeyBucket(heap, &minusOne, 8), 7u);
  ScriptValue ab = DString("ab");  // 'a' * 2 + 'b' = 292
  EXPECT_EQ(TableKeyBucket(heap, &ab, 512), 292u);
  ScriptValue high = DString("\xFF");
  EXPECT_EQ(TableKeyBucket(heap, &high, 512), 255u) << "bytes count unsigned";
  Release(ab, high);
}

TEST_F(TableTest, RehashAtFourPerBucketKeepsEveryKey) {
  ScriptValue t = Table();
  ScriptTable* r = ValueTable(heap, &t);
  for (int32_t i = 0; i < 15; ++i) Add(t, Int(i * 3), Int(i));
  EXPECT_EQ(r->bucketCount, 4u) << "15 entries still fit 4 buckets";
  Add(t, DString("sixteen"), Int(15));
  EXPECT_EQ(r->bucketCount, 8u) << "the 16th entry doubles the buckets";
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_TABLEHASH], 32) << "4 bytes per bucket";
  for (int32_t i = 0; i < 15; ++i) {
    const ScriptValue k = MakeInt(i * 3);
    const ScriptValue* v = TableFind(heap, &t, &k);
    ASSERT_NE(v, nullptr) << "key " << i * 3 << " lost by the rehash";
    EXPECT_EQ(v->asInt(), i);
  }
  for (int32_t i = 16; i < 32; ++i) Add(t, Int(1000 + i), Int(i));
  EXPECT_EQ(r->bucketCount, 16u) << "the 32nd entry doubles again";
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TABLEENTRY], 32);
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_TABLEENTRY], 32 * 16);
  Release(t);
}

TEST_F(TableTest, IterationOrderFollowsBucketsAndChains) {
  ScriptValue t = Table();
  for (int32_t k : {6, 1, 2, 5, 9}) Add(t, Int(k), Int(0));
  // Buckets of 4: 0 {}, 1 {1, 5, 9}, 2 {6, 2}, 3 {}.
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"1", "5", "9", "6", "2"}));
  TableRehash(heap, ValueTable(heap, &t), 8);
  // Old buckets walked in order, each entry pushed to the head of its new
  // chain: 1 {9, 1}, 2 {2}, 5 {5}, 6 {6}.
  EXPECT_EQ(Keys(t), (std::vector<std::string>{"9", "1", "2", "5", "6"}));
  const ScriptValue absent = MakeInt(77);
  EXPECT_EQ(Form(*TableNext(heap, &t, &absent)), "9") << "a key not in the table restarts";
  Release(t);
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
    Add(big, Int(i * 7919), Int(i));
    expected.insert(i * 7919);
  }
  std::set<int32_t> seen;
  int visits = 0;
  for (const ScriptValue* k = TableNext(heap, &big, nullptr); k != nullptr;
       k = TableNext(heap, &big, k)) {
    seen.insert(k->asInt());
    ASSERT_LE(++visits, 500) << "the walk must end";
  }
  EXPECT_EQ(seen, expected);
  Release(t, big);
}

TEST_F(TableTest, NewKeySkipsUsedKeysAndWraps) {
  ScriptValue t = Table();
  ScriptValue v = DString("v");
  EXPECT_EQ(TableNewKey(heap, &t, &v), 2) << "the counter starts at 1 and advances before use";
  Add(t, Int(3), Int(0));
  Add(t, Int(4), Int(0));
  EXPECT_EQ(TableNewKey(heap, &t, &v), 5) << "keys in use are skipped";
  ScriptTable* r = ValueTable(heap, &t);
  r->keyCounter = 0x7FFFFFFE;
  EXPECT_EQ(TableNewKey(heap, &t, &v), 1) << "after 0x7FFFFFFE the counter goes back to 1";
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
  const uint32_t innerHandle = inner.payload();
  Release(inner);
  EXPECT_EQ(TableRemove(heap, &t, &two), 1);
  EXPECT_EQ(HeapTable(heap, innerHandle), nullptr) << "the removed value was released";
  EXPECT_EQ(TableRemove(heap, &t, &two), 0);
  EXPECT_EQ(TableSize(heap, &t), 1);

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
  TableAdd(heap, &t, &key, &t);
  Add(t, Int(1), Float(2.5));
  EXPECT_EQ(Form(t), "[1:2.5,'me':[...]]");
  FreeTable(heap, &t);  // breaks the cycle
  Release(t);
}

TEST_F(TableTest, ReplacingTheLastReferenceToTheTableItself) {
  // The table's only reference is its own entry, and that entry is what
  // the caller names the table by.
  ScriptValue t = Table();
  ScriptValue key = MakeInt(1);
  TableAdd(heap, &t, &key, &t);
  ScriptValue* inside = TableFind(heap, &t, &key);
  Release(t);
  ScriptValue five = MakeInt(5);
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
  ref.setRaw(VARTYPE_TABLE, loose->handle);
  ScriptValue one = MakeInt(1);
  ScriptValue two = MakeInt(2);
  EXPECT_EQ(TableInsert(heap, loose, &two, &two), 1);  // buckets, no reference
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
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, k.payload()), 1);
  Release(t, k);
}

// A mixed workload of every container operation ends with every counter
// back at its baseline.
TEST_F(TableTest, MixedWorkloadLeavesNothingBehind) {
  ScriptValue root = Table();
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 214013u + 2531011u;
    return ((state >> 16) & 0x7FFF) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    ScriptValue key = next(2) != 0 ? Int(static_cast<int32_t>(next(64)))
                                   : DString(std::to_string(next(64)).c_str());
    switch (next(6)) {
      case 0: {
        ScriptValue a = MakeUndefined();
        NewArray(heap, &a, static_cast<int32_t>(next(5)));
        ArraySetString(heap, &a, 0, "e");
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
  Release(root);
}

}  // namespace
}  // namespace script
