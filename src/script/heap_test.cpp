/*
 * Exercises the script heap from both sides: through the value setters, copies and releases that
 * scripts use, and through the record calls that the saved-state reader and the owners of external
 * records use. A typical test makes values, keeps their raw handles or ids, drops the references,
 * and then asks the heap what those handles still resolve to. The fixture's heap is shared by the
 * steps of a test, and its teardown expects no live slot and no counted block, so a test has to
 * give back each reference it takes or free the heap itself.
 */
#include "script/heap.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "foundation/hash_table.h"
#include "script/array.h"
#include "script/heap_test_support.h"
#include "script/table.h"

namespace script {
namespace {

using ScriptHeapTest = HeapTest;

// One box is alive at a time, so 3072 rounds run through at most 1026 slots and must reuse them.
// The handles still differ because a reused slot comes back with another generation in the bits
// above the index.
TEST_F(ScriptHeapTest, HandlesAreNeverSmallAndNeverRepeatSoon) {
  std::set<uint32_t> seen;
  for (int round = 0; round < 3 * static_cast<int>(kSlotReuseDelay); ++round) {
    ScriptValue v = Float(round);
    EXPECT_GE(v.payload(), 1u << kHandleIndexBits) << "no handle is a small number";
    EXPECT_TRUE(seen.insert(v.payload()).second) << "handle " << v.payload() << " came back";
    Release(v);
  }
  EXPECT_LE(heap.slotsUsed, kSlotReuseDelay + 2) << "freed slots are reused after the delay";
}

TEST_F(ScriptHeapTest, StaleHandleStaysDeadAfterItsSlotIsReused) {
  ScriptValue first = DString("first");
  const uint32_t stale = first.payload();
  Release(first);
  std::vector<ScriptValue> live;
  for (uint32_t i = 0; i < kSlotReuseDelay + 10; ++i) live.push_back(DString("later"));
  EXPECT_EQ(HeapDString(heap, stale), nullptr) << "the slot serves another string now";
  // Typed writes the payload without taking a reference, so this release goes through a handle
  // that resolves to nothing and must change no count.
  ScriptValue staleValue = Typed(VARTYPE_DSTRING, stale);
  EXPECT_EQ(GetValueString(heap, &staleValue), nullptr);
  Release(staleValue);
  for (ScriptValue& v : live) {
    EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, v.payload()), 1)
        << "releasing the stale value must not touch the new owner";
    Release(v);
  }
}

TEST_F(ScriptHeapTest, RecordsAreRegisteredByIdAndRemovedOnLastRelease) {
  ScriptValue s = DString("x");
  ScriptValue a = MakeUndefined();
  NewArray(heap, &a, 2);
  ScriptValue t = MakeUndefined();
  NewTable(heap, &t);
  ScriptDString* ds = HeapDString(heap, s.payload());
  ScriptArray* ar = ValueArray(heap, &a);
  ScriptTable* tb = ValueTable(heap, &t);
  EXPECT_EQ(ds->id, 2) << "a fresh hash hands out 2 first";
  EXPECT_EQ(foundation::HashGet(heap.strings, ds->id), ds);
  EXPECT_EQ(foundation::HashGet(heap.arrays, ar->id), ar);
  EXPECT_EQ(foundation::HashGet(heap.tables, tb->id), tb);
  // The ids are copied out because the release below frees the records that ds, ar and tb point
  // to.
  const int32_t ids[] = {ds->id, ar->id, tb->id};
  Release(s, a, t);
  EXPECT_EQ(foundation::HashCount(heap.strings), 0u);
  EXPECT_FALSE(foundation::HashContains(heap.arrays, ids[1]));
  EXPECT_FALSE(foundation::HashContains(heap.tables, ids[2]));
}

TEST_F(ScriptHeapTest, RecordsWithChosenIdsForTheSavedStateReader) {
  ScriptDString* s = HeapNewDString(heap, 40, "saved", 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->id, 40);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, s->handle), 0) << "made unreferenced";
  EXPECT_EQ(HeapNewDString(heap, 40, "again", 5), nullptr) << "an id in use is refused";
  EXPECT_EQ(HeapNewTable(heap, -3), nullptr) << "negative ids are refused";
  ScriptArray* lazy = HeapNewArray(heap, 41, -6, 0);
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(lazy->capacity, 6);
  ScriptArray* sized = HeapNewArray(heap, 42, 2, 40);
  ASSERT_NE(sized, nullptr);
  // Only the first 2 of the 40 slots become INTEGER 0; the zero-filled rest reads as undefined.
  EXPECT_EQ(sized->capacity, 40);
  EXPECT_EQ(sized->elements[1].type, VARTYPE_INTEGER);
  EXPECT_EQ(sized->elements[2].type, VARTYPE_UNDEFINED);
  EXPECT_EQ(HeapNewArray(heap, 43, kMaxArrayElements + 1, 0), nullptr);

  // A reader holds what it made until it is done; then what a loaded value
  // refers to stays and the rest goes.
  for (uint32_t handle : {s->handle, lazy->handle, sized->handle}) {
    // A handle resolves only under its own kind, so the type passed has to match the record.
    HeapRetain(heap, handle == s->handle ? VARTYPE_DSTRING : VARTYPE_ARRAY, handle);
  }
  ScriptValue ref = MakeUndefined();
  ScriptValue raw = Typed(VARTYPE_DSTRING, s->handle);
  // The string's count goes 0, 1 with the retain, 2 with this copy, 1 with the reader's drop, and
  // 0 with the final release. raw owns no reference and is not released.
  CopyValue(heap, &raw, &ref);
  HeapDrop(heap, VARTYPE_DSTRING, s->handle);
  HeapDrop(heap, VARTYPE_ARRAY, lazy->handle);
  HeapDrop(heap, VARTYPE_ARRAY, sized->handle);
  EXPECT_EQ(Text(ref), "saved");
  EXPECT_FALSE(foundation::HashContains(heap.arrays, 41));
  Release(ref);
}

TEST_F(ScriptHeapTest, ExternalRecordsLiveUntilEndedAndUnreferenced) {
  int task = 0;
  const uint32_t handle = HeapAddExternal(heap, VARTYPE_TASK, &task, 5);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(HeapAddExternal(heap, VARTYPE_ARRAY, &task, 5), 0u) << "only tasks, objects, users";
  ScriptValue a = MakeUndefined();
  ScriptValue b = MakeUndefined();
  SetValueTask(heap, &a, handle);
  CopyValue(heap, &a, &b);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TASK, handle), 2);
  EXPECT_EQ(HeapExternalRecord(heap, VARTYPE_TASK, handle), &task);
  EXPECT_EQ(HeapExternalRecord(heap, VARTYPE_OBJECT, handle), nullptr) << "kinds are checked";
  EXPECT_EQ(HeapExternalId(heap, VARTYPE_TASK, handle, -9), 5);

  // Two values still hold the slot, so it outlives its record and keeps answering with the ended
  // id.
  HeapEndExternal(heap, VARTYPE_TASK, handle, 0);
  EXPECT_EQ(HeapExternalRecord(heap, VARTYPE_TASK, handle), nullptr);
  // The fallback -9 differs from the ended id 0, which tells an ended record from an unknown
  // handle.
  EXPECT_EQ(HeapExternalId(heap, VARTYPE_TASK, handle, -9), 0);
  HeapEndExternal(heap, VARTYPE_TASK, handle, 0);  // twice is harmless
  Release(a);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TASK, handle), 1);
  Release(b);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TASK, handle), -1) << "the slot went with the last value";
}

// Nothing is released here: the array and table hold each other, so dropping the local references
// would never bring their counts to zero. Only HeapFree, which ignores counts, can take them.
TEST_F(ScriptHeapTest, HeapFreeTakesEverythingStillAlive) {
  ScriptValue a = MakeUndefined();
  NewArray(heap, &a, 0);
  ScriptValue t = MakeUndefined();
  NewTable(heap, &t);
  ArrayAppend(heap, &t, &a);
  ScriptValue key = DString("a");
  TableAdd(heap, &t, &key, &a);  // a cycle: a holds t, t holds a
  ScriptValue f = Float(1.0);
  ArrayAppend(heap, &f, &a);
  HeapFree(heap);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_ARRAY], 0);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_TABLEENTRY], 0);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STR2], 0);
  EXPECT_EQ(heap.stats.peakBlocks[SEALLOCTYPE_ARRAY], 1) << "peaks survive";
  EXPECT_EQ(HeapLiveSlots(heap), 0u);
  // Teardown queries and frees this heap once more, so it must be a prepared one again.
  ASSERT_TRUE(HeapInit(heap)) << "a freed heap can be prepared again";
}

TEST(ScriptHeapsTest, MachinesHaveIndependentHeaps) {
  ScriptHeap first;
  ScriptHeap second;
  ASSERT_TRUE(HeapInit(first));
  ASSERT_TRUE(HeapInit(second));
  ScriptValue v = MakeUndefined();
  SetValueCString(first, &v, "only in the first");
  EXPECT_NE(HeapDString(first, v.payload()), nullptr);
  EXPECT_EQ(HeapDString(second, v.payload()), nullptr)
      << "a handle means nothing in another machine's heap";
  EXPECT_EQ(second.stats.peakBlocks[SEALLOCTYPE_STR2], 0);
  ReleaseValue(first, &v);
  HeapFree(first);
  HeapFree(second);
}

}  // namespace
}  // namespace script
