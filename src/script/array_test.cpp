/*
 * Checks script arrays through their public functions, comparing the printed form that scripts
 * would see with the fields of the record behind it. The fixture builds arrays that are either
 * lazy or filled by appending, and the tests then touch, grow, shrink, sort or release them.
 * Reference counts and the heap's block statistics show whether copies were given back. Tests of
 * failure set failAfter to -1 just before the call under test and back to 0 right after it, so
 * that only that call runs without memory.
 */
#include "script/array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/format.h"
#include "script/heap_test_support.h"

namespace script {
namespace {

// The values handed out by these helpers own a reference to their record, so a test passes them to
// Release when it is done.
class ArrayTest : public HeapTest {
 public:
  ScriptValue Array(int32_t n) {
    // NewArray releases what the value held before, so the value must be initialised first.
    ScriptValue v = MakeUndefined();
    NewArray(heap, &v, n);
    return v;
  }
  // An allocated array of the given integers.
  ScriptValue Ints(const std::vector<int32_t>& items) {
    // Appending from an empty array gives real storage that grows in steps of 8: three items leave
    // a capacity of 8, nine a capacity of 16. An empty list leaves an array without storage.
    ScriptValue v = Array(0);
    for (int32_t n : items) {
      const ScriptValue item = MakeInt(n);
      EXPECT_EQ(ArrayAppend(heap, &item, &v), 0);
    }
    return v;
  }
  std::string Form(const ScriptValue& v) {
    // The first call has no buffer and only measures; the second writes into a string of exactly
    // that length.
    std::string text(static_cast<size_t>(TextForm(heap, nullptr, &v)), '\0');
    TextForm(heap, text.data(), &v);
    return text;
  }
  ScriptArray* Record(const ScriptValue& v) { return ValueArray(heap, &v); }
};

TEST_F(ArrayTest, NewArrayIsLazyUntilTouched) {
  ScriptValue a = Array(3);
  ScriptArray* r = Record(a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->size, -3) << "a new array records its size negated";
  EXPECT_EQ(r->capacity, 3);
  EXPECT_EQ(r->elements, nullptr);
  EXPECT_EQ(ArraySize(heap, &a), 3) << "scripts see the count in both states";
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_ARRAYELEM], 0);
  // A lazy array prints as its count, a star and 0, so the text alone tells the two states apart.
  EXPECT_EQ(Form(a), "{   3*0}");

  ASSERT_NE(ArraySetInt(heap, &a, 1, 42), nullptr);
  EXPECT_EQ(r->size, 3);
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_ARRAYELEM], 15) << "5 bytes per element";
  EXPECT_EQ(Form(a), "{0,42,0}") << "writing one element sets the others to INTEGER 0";
  EXPECT_EQ(GetArrayElement(heap, &a, 2)->type, VARTYPE_INTEGER);
  // The size itself is already outside: three elements have the indexes 0 to 2.
  EXPECT_EQ(GetArrayElement(heap, &a, 3), nullptr);
  EXPECT_EQ(GetArrayElement(heap, &a, -1), nullptr);
  Release(a);
}

TEST_F(ArrayTest, SizesOfOtherValues) {
  ScriptValue i = Int(4);
  // Payload 0 names no record, which is a different case from an empty array: this one prints as
  // NULLa, an empty one as {}.
  ScriptValue nullArray = Typed(VARTYPE_ARRAY, 0);
  EXPECT_EQ(ArraySize(heap, &i), -1) << "not an array";
  EXPECT_EQ(ArraySize(heap, &nullArray), 0) << "an array value without record";
  EXPECT_EQ(GetArrayElement(heap, &i, 0), nullptr);
  EXPECT_EQ(ArrayInsert(heap, &nullArray, 0, &i), -1);
  EXPECT_EQ(ArrayResize(heap, &i, 3), -1);
  EXPECT_EQ(ArrayRemoveAt(heap, &nullArray, 0), -1);
  EXPECT_EQ(Form(nullArray), "NULLa");
}

TEST_F(ArrayTest, NegativeCountGivesAnEmptyArray) {
  // The record is still created, with size 0. Zero has no negated form, so an empty array cannot
  // be told to be lazy by its size.
  ScriptValue a = Array(-5);
  ASSERT_NE(Record(a), nullptr);
  EXPECT_EQ(ArraySize(heap, &a), 0);
  EXPECT_EQ(GetArrayElement(heap, &a, 0), nullptr);
  EXPECT_EQ(Form(a), "{}");
  Release(a);
}

TEST_F(ArrayTest, InsertPositionsAndGrowth) {
  ScriptValue a = Array(0);
  const ScriptValue one = MakeInt(1);
  EXPECT_EQ(ArrayInsert(heap, &a, 0, &one), 0) << "index 0 of an empty array";
  EXPECT_EQ(ArraySize(heap, &a), 1);
  // Index 1 would still be accepted here, as inserting at the size is the same as appending.
  EXPECT_EQ(ArrayInsert(heap, &a, 2, &one), -1) << "index 2 of an array of size 1 fails";
  EXPECT_EQ(ArraySize(heap, &a), 1);
  EXPECT_EQ(Record(a)->capacity, 8) << "full storage grows by 8";
  // The values 2 to 8 fill the capacity of 8; the ninth finds the storage full, which makes it 8 +
  // 8 = 16.
  for (int32_t n = 2; n <= 9; ++n) {
    const ScriptValue v = MakeInt(n);
    ASSERT_EQ(ArrayInsert(heap, &a, -1, &v), 0) << "a negative index appends";
  }
  EXPECT_EQ(Record(a)->capacity, 16);
  const ScriptValue front = MakeInt(0);
  ASSERT_EQ(ArrayInsert(heap, &a, 0, &front), 0);
  const ScriptValue mid = MakeInt(-1);
  // The array now holds 0 to 9, so index 5 is the place of the value 5, which moves up behind the
  // new -1.
  ASSERT_EQ(ArrayInsert(heap, &a, 5, &mid), 0);
  EXPECT_EQ(Form(a), "{0,1,2,3,4,-1,5,6,7,8,9}");
  Release(a);
}

TEST_F(ArrayTest, InsertIntoLazyArrayStaysOneLonger) {
  ScriptValue a = Array(2);
  ScriptValue s = DString("s");
  ASSERT_EQ(ArrayInsert(heap, &a, 1, &s), 0);
  EXPECT_EQ(Form(a), "{0,\"s\",0}");
  // Storage made for a lazy array has room for the 2 old elements and the new one, not for a
  // further step of 8.
  EXPECT_EQ(Record(a)->capacity, 3);

  ScriptValue b = Array(2);
  heap.stats.failAfter = -1;
  EXPECT_EQ(ArrayInsert(heap, &b, 0, &s), -1);
  heap.stats.failAfter = 0;
  EXPECT_EQ(Record(b)->size, -2) << "a failed insertion leaves the array as it was";
  EXPECT_EQ(Record(b)->capacity, 2);
  Release(a, b, s);
}

TEST_F(ArrayTest, InsertWithoutMemoryLeavesArrayUnchanged) {
  // Eight items fill the capacity exactly, so the next insertion has to allocate. With seven it
  // would find a free slot and succeed even without memory.
  ScriptValue a = Ints({1, 2, 3, 4, 5, 6, 7, 8});
  ScriptValue s = DString("x");
  heap.stats.failAfter = -1;
  EXPECT_EQ(ArrayInsert(heap, &a, 0, &s), -1);
  heap.stats.failAfter = 0;
  EXPECT_EQ(Form(a), "{1,2,3,4,5,6,7,8}");
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, s.payload()), 1)
      << "the copy taken for the insertion must be given back";
  Release(a, s);
}

TEST_F(ArrayTest, InsertOwnElementWhileGrowing) {
  ScriptValue a = Array(0);
  ScriptValue s = DString("first");
  ASSERT_EQ(ArrayAppend(heap, &s, &a), 0);
  // From here on the array's element holds the only reference to the string.
  Release(s);
  for (int i = 0; i < 20; ++i) {
    // The source lives in the storage that the insertion replaces.
    ASSERT_EQ(ArrayInsert(heap, &a, 0, GetArrayElement(heap, &a, 0)), 0);
  }
  EXPECT_EQ(ArraySize(heap, &a), 21);
  EXPECT_EQ(Text(*GetArrayElement(heap, &a, 20)), "first");
  // All 21 elements share one string record, so its count equals the array's size; a lost or
  // doubled reference during the two growths, at sizes 8 and 16, would show here.
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, GetArrayElement(heap, &a, 0)->payload()), 21);
  Release(a);
}

TEST_F(ArrayTest, RemoveAt) {
  ScriptValue a = Ints({1, 2, 3});
  EXPECT_EQ(ArrayRemoveAt(heap, &a, 3), -1);
  EXPECT_EQ(ArrayRemoveAt(heap, &a, -1), -1);
  ASSERT_EQ(ArrayRemoveAt(heap, &a, 0), 0);
  EXPECT_EQ(Form(a), "{2,3}");
  // The array is {2,3}: index 1 takes away the 3, and index 0 then the 2 as the last element left.
  ASSERT_EQ(ArrayRemoveAt(heap, &a, 1), 0);
  ASSERT_EQ(ArrayRemoveAt(heap, &a, 0), 0);
  EXPECT_EQ(ArraySize(heap, &a), 0);
  EXPECT_EQ(Record(a)->elements, nullptr) << "removing the only element frees the storage";
  EXPECT_EQ(Record(a)->capacity, 0);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_ARRAYELEM], 0);

  ScriptValue lazy = Array(3);
  // No storage is needed for this, since untouched elements are all alike and only the counts have
  // to change.
  ASSERT_EQ(ArrayRemoveAt(heap, &lazy, 2), 0);
  EXPECT_EQ(Record(lazy)->size, -2) << "a lazy array just shrinks";
  EXPECT_EQ(Record(lazy)->capacity, 2);
  Release(a, lazy);
}

TEST_F(ArrayTest, RemovingAnElementReleasesIt) {
  ScriptValue inner = Ints({7});
  ScriptValue a = Array(0);
  ArrayAppend(heap, &inner, &a);
  // The handle is kept apart from the value, so that the record can still be looked up after the
  // release.
  const uint32_t innerHandle = inner.payload();
  Release(inner);
  ASSERT_NE(HeapArray(heap, innerHandle), nullptr) << "the outer array still holds it";
  ArrayRemoveAt(heap, &a, 0);
  EXPECT_EQ(HeapArray(heap, innerHandle), nullptr);
  Release(a);
}

TEST_F(ArrayTest, Resize) {
  ScriptValue a = Ints({1, 2, 3});
  ScriptValue s = DString("drop");
  ArraySetValue(heap, &a, 2, &s);
  const uint32_t text = s.payload();
  // The element at index 2 is now the string's only holder, so dropping that element must free the
  // record.
  Release(s);
  EXPECT_EQ(ArrayResize(heap, &a, -1), -1);
  EXPECT_EQ(ArrayResize(heap, &a, 3), 3);
  EXPECT_EQ(ArrayResize(heap, &a, 5), 5);
  EXPECT_EQ(Form(a), "{1,2,\"drop\",0,0}") << "new elements are INTEGER 0";
  // Appending had left a capacity of 8, so growing to 5 elements makes the storage smaller.
  EXPECT_EQ(Record(a)->capacity, 5) << "resizing sets the exact capacity";
  EXPECT_EQ(ArrayResize(heap, &a, 2), 2);
  EXPECT_EQ(Form(a), "{1,2}");
  EXPECT_EQ(HeapDString(heap, text), nullptr) << "elements beyond the new size are released";
  EXPECT_EQ(ArrayResize(heap, &a, 0), 0);
  EXPECT_EQ(Record(a)->elements, nullptr);
  EXPECT_EQ(Form(a), "{}");

  ScriptValue lazy = Array(4);
  EXPECT_EQ(ArrayResize(heap, &lazy, 6), 6);
  EXPECT_EQ(Record(lazy)->size, -6) << "a lazy array stays lazy";
  EXPECT_EQ(Form(lazy), "{   6*0}");

  // Four elements would fit into the capacity of 8 that appending left, but an exact resize still
  // needs a new block and so fails without memory.
  ScriptValue b = Ints({1});
  heap.stats.failAfter = -1;
  EXPECT_EQ(ArrayResize(heap, &b, 4), -1);
  heap.stats.failAfter = 0;
  EXPECT_EQ(Form(b), "{1}");
  Release(a, lazy, b);
}

TEST_F(ArrayTest, LazyStorageWithoutMemoryStaysLazy) {
  ScriptValue a = Array(4);
  heap.stats.failAfter = -1;
  EXPECT_EQ(GetArrayElement(heap, &a, 0), nullptr);
  EXPECT_EQ(ArraySetInt(heap, &a, 0, 1), nullptr);
  heap.stats.failAfter = 0;
  // The size is negated back only once storage exists, so a failed touch leaves a record that
  // still reads as four zeros.
  EXPECT_EQ(Record(a)->size, -4);
  Release(a);
}

TEST_F(ArrayTest, TypedSetters) {
  ScriptValue a = Array(4);
  ArraySetString(heap, &a, 0, "text");
  ArraySetStringN(heap, &a, 1, "texture", 3);
  ArraySetFloat(heap, &a, 2, 0.25);
  // The high word counts 2^32 units: 1 * 4294967296 + 2 = 4294967298.
  ArraySetQuad(heap, &a, 3, 1, 2);
  EXPECT_EQ(Form(a), "{\"text\",\"tex\",0.25,4294967298}");
  EXPECT_EQ(ArraySetString(heap, &a, 4, "out"), nullptr);
  // The two blocks belong to "text" and "tex"; a copy of "out" left behind would make it three.
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STR2], 2)
      << "a string that could not be stored must not stay behind";
  Release(a);
}

TEST_F(ArrayTest, SortByIntAndByName) {
  ScriptValue data = Ints({10, 20, 30, 40, 50});
  ScriptValue keys = Ints({5, INT32_MIN, 3, INT32_MAX, 4});
  // In ascending order the keys are INT32_MIN, 3, 4, 5 and INT32_MAX, which belong to 20, 30, 50,
  // 10 and 40. A subtraction would wrap for 5 - INT32_MIN and put 5 first.
  QSortArrayByInt(heap, 0, &data, &keys, 4, 0);
  EXPECT_EQ(Form(data), "{20,30,50,10,40}")
      << "keys far apart must compare by value, not by a wrapping subtraction";
  EXPECT_EQ(Form(keys), "{5,-2147483648,3,2147483647,4}") << "the key array is not changed";
  // The keys stayed in place while the data moved, so positions 1 to 3 now pair 30 with INT32_MIN,
  // 50 with 3 and 10 with INT32_MAX. Descending gives 10, 50, 30; positions 0 and 4 keep 20 and
  // 40.
  QSortArrayByInt(heap, 1, &data, &keys, 3, 1);
  EXPECT_EQ(Form(data), "{20,10,50,30,40}") << "descending by keys 1..3 only";

  ScriptValue names = Array(3);
  ArraySetString(heap, &names, 0, "beta");
  ArraySetString(heap, &names, 1, "Alpha");
  // A pool string among allocated ones checks that names of both kinds compare by text. They
  // differ in print: single quotes for the pool string, double quotes for the others.
  ScriptValue gamma = PoolString("gamma");
  ArraySetValue(heap, &names, 2, &gamma);
  ScriptValue items = Ints({1, 2, 3});
  QSortArrayByName(heap, 0, &items, &names, 2, 0);
  EXPECT_EQ(Form(items), "{2,1,3}") << "names compare without regard to case";
  // Data and key are the same array here, so each key has to move together with its element.
  QSortArrayByName(heap, 0, &names, &names, 2, 1);
  EXPECT_EQ(Form(names), "{'gamma',\"beta\",\"Alpha\"}") << "sorting an array by itself";
  Release(data, keys, names, items);
}

TEST_F(ArrayTest, SortRefusesRangesOutsideEitherArray) {
  ScriptValue data = Ints({3, 2, 1});
  ScriptValue shortKeys = Ints({1, 2});
  ScriptValue lazy = Array(3);
  // Each call breaks one condition: keys too short, a negative first index, first equal to last,
  // keys without storage, and a last index equal to the size.
  QSortArrayByInt(heap, 0, &data, &shortKeys, 2, 0);
  QSortArrayByInt(heap, -1, &data, &data, 2, 0);
  QSortArrayByInt(heap, 2, &data, &data, 2, 0);
  QSortArrayByInt(heap, 0, &data, &lazy, 2, 0);
  QSortArrayByName(heap, 0, &data, &data, 3, 0);
  EXPECT_EQ(Form(data), "{3,2,1}") << "no sort may run outside the arrays";
  Release(data, shortKeys, lazy);
}

TEST_F(ArrayTest, DeepNestingReleasesWithoutRecursion) {
  // Each array holds the next; releasing the head frees them all. A
  // recursive release would need one C stack frame per level.
  constexpr int kDepth = 200000;
  ScriptValue head = Array(1);
  ScriptValue current = MakeUndefined();
  // The second reference lets current walk down the chain while head keeps the outermost array
  // alive.
  CopyValue(heap, &head, &current);
  for (int i = 0; i < kDepth; ++i) {
    ScriptValue next = Array(1);
    // The element takes its own reference to the new array, and the move then hands the local one
    // to current, so next needs no release.
    ArraySetValue(heap, &current, 0, &next);
    MoveValue(heap, &next, &current);
  }
  Release(current);
  // Dropping current frees nothing, as the innermost array is still held by its parent: the head
  // and 200000 nested arrays remain.
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_ARRAY], kDepth + 1);
  Release(head);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_ARRAY], 0);
}

TEST_F(ArrayTest, SelfContainingArrayFormatsAndIsFreedWithTheHeap) {
  ScriptValue a = Ints({1});
  // The new element refers to the array's own record, so the count is 2, and releasing the test's
  // value brings it down to 1, not 0.
  ArrayAppend(heap, &a, &a);
  EXPECT_EQ(Form(a), "{1,{...}}");
  Release(a);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_ARRAY], 1)
      << "a cycle keeps itself alive until the heap goes";
  expectAllReleased = false;  // HeapFree in TearDown frees the cycle; LeakSanitizer checks it
}

}  // namespace
}  // namespace script
