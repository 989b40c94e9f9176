/*
 * Exercises script values against a real ScriptHeap: layout, truth, copying, release, setters,
 * conversion and negation, along with the allocation counters, pool texts and integer parsing they
 * lean on. Most tests use the HeapTest fixture, whose helpers build values of a chosen type and
 * payload, even ones no setter would produce. Effects on ownership are observed from outside,
 * through reference counts, live slot numbers and block statistics. External records are
 * registered by hand and must be ended by the test, while values holding heap slots are released
 * by it.
 */
#include "script/value_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "script/array.h"
#include "script/heap_test_support.h"
#include "script/table.h"

namespace script {
namespace {

using ValueOpsTest = HeapTest;

TEST_F(ValueOpsTest, ValueIsFiveBytesWithThePayloadAfterTheType) {
  ScriptValue slots[3];
  // Clearing the bytes stands in for fresh slot storage, which relies on UNDEFINED being type 0.
  std::memset(slots, 0, sizeof slots);
  EXPECT_EQ(sizeof slots, 15u) << "an array of n values takes 5n bytes";
  slots[1] = MakeInt(-2);
  // Byte 5 is where the second slot starts, so this finds the type byte first and no padding
  // between slots.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(slots)[5], VARTYPE_INTEGER);
  EXPECT_EQ(slots[1].asInt(), -2);
  EXPECT_EQ(slots[0].type, VARTYPE_UNDEFINED) << "a zeroed slot is UNDEFINED";
}

// One row of the truth table. Both answers are stored because a type may be neither true nor
// false, so one cannot be derived from the other.
struct TruthCase {
  const char* name;
  // Called inside the loop, not while the table is built, so each value sees the heap as it is by
  // then.
  std::function<ScriptValue(HeapTest&)> make;
  bool isTrue;
  bool isFalse;
};

TEST_F(ValueOpsTest, TruthTestsPerType) {
  // The heap's own address serves merely as a non-null record pointer; the last argument is the id
  // the record reports.
  uint32_t task = HeapAddExternal(heap, VARTYPE_TASK, &heap, 7);
  uint32_t live = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -3);
  uint32_t dead = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -4);
  uint32_t user = HeapAddExternal(heap, VARTYPE_USER, &heap, 1);
  // Rows worth noting: an empty DSTRING is true because its handle is not 0, while STRING is false
  // only at offset 0. Marker 16 stands for types the switches do not list.
  const std::vector<TruthCase> cases = {
      {"UNDEFINED", [](HeapTest& t) { return t.Typed(VARTYPE_UNDEFINED); }, false, false},
      {"INTEGER 0", [](HeapTest& t) { return t.Int(0); }, false, true},
      {"INTEGER -5", [](HeapTest& t) { return t.Int(-5); }, true, false},
      {"STRING 0", [](HeapTest& t) { return t.Typed(VARTYPE_STRING, 0); }, false, true},
      {"STRING abc", [](HeapTest& t) { return t.PoolString("abc"); }, true, false},
      {"null ARRAY", [](HeapTest& t) { return t.Typed(VARTYPE_ARRAY, 0); }, false, true},
      {"ARRAY",
       [](HeapTest& t) {
         ScriptValue v = MakeUndefined();
         NewArray(t.heap, &v, 2);
         return v;
       },
       true, false},
      {"TABLE",
       [](HeapTest& t) {
         ScriptValue v = MakeUndefined();
         NewTable(t.heap, &v);
         return v;
       },
       true, false},
      {"TASK", [&](HeapTest& t) { return t.Typed(VARTYPE_TASK, task); }, false, false},
      {"VOID", [](HeapTest& t) { return t.Typed(VARTYPE_VOID); }, false, false},
      {"OBJECT live", [&](HeapTest& t) { return t.Typed(VARTYPE_OBJECT, live); }, true, false},
      {"OBJECT destroyed", [&](HeapTest& t) { return t.Typed(VARTYPE_OBJECT, dead); }, false, true},
      {"OBJECT null", [](HeapTest& t) { return t.Typed(VARTYPE_OBJECT, 0); }, false, true},
      {"NULL", [](HeapTest& t) { return t.Typed(VARTYPE_NULL); }, false, false},
      {"DSTRING", [](HeapTest& t) { return t.DString(""); }, true, false},
      {"FLOAT 0.0", [](HeapTest& t) { return t.Float(0.0); }, false, true},
      {"FLOAT -0.5", [](HeapTest& t) { return t.Float(-0.5); }, true, false},
      {"USER", [&](HeapTest& t) { return t.Typed(VARTYPE_USER, user); }, false, false},
      {"DWSTRING", [](HeapTest& t) { return t.Typed(VARTYPE_DWSTRING, 9); }, false, false},
      {"ADDRESS", [](HeapTest& t) { return t.Typed(VARTYPE_ADDRESS, 100); }, false, false},
      {"QUAD 0", [](HeapTest& t) { return t.Quad(0); }, false, true},
      {"QUAD 2^40", [](HeapTest& t) { return t.Quad(int64_t{1} << 40); }, true, false},
      {"marker 16", [](HeapTest& t) { return t.Typed(16, 5); }, false, false},
  };
  // Ended before any row's value is made, so "OBJECT destroyed" has a handle that is not 0 but no
  // longer leads to a record. That separates the record lookup from a plain payload test.
  HeapEndExternal(heap, VARTYPE_OBJECT, dead, -1);
  for (const TruthCase& c : cases) {
    ScriptValue v = c.make(*this);
    EXPECT_EQ(IsValueTrue(heap, &v), c.isTrue) << c.name;
    EXPECT_EQ(IsValueFalse(heap, &v), c.isFalse) << c.name;
    Release(v);
  }
  // `dead` was ended above, so just the other three records remain to be ended.
  HeapEndExternal(heap, VARTYPE_TASK, task, 0);
  HeapEndExternal(heap, VARTYPE_OBJECT, live, -1);
  HeapEndExternal(heap, VARTYPE_USER, user, 0);
}

// Walks through the copy kinds in turn: shared records, own boxes, types without payload, plain
// payloads and finally a null source.
TEST_F(ValueOpsTest, CopySharesRecordsAndBoxesNumbers) {
  ScriptValue array = MakeUndefined();
  NewArray(heap, &array, 3);
  ScriptValue table = MakeUndefined();
  NewTable(heap, &table);
  ScriptValue text = DString("hi");
  ScriptValue number = Float(2.5);
  ScriptValue quad = Quad(-(int64_t{1} << 35));

  // Each source starts with one reference; the copy raises the count to 2 and its release brings
  // it back to 1.
  for (ScriptValue* source : {&array, &table, &text}) {
    ScriptValue copy = MakeUndefined();
    CopyValue(heap, source, &copy);
    EXPECT_EQ(copy.type, source->type);
    EXPECT_EQ(copy.payload(), source->payload()) << "records are shared, not duplicated";
    EXPECT_EQ(HeapRefCount(heap, source->type, source->payload()), 2);
    Release(copy);
    EXPECT_EQ(HeapRefCount(heap, source->type, source->payload()), 1);
  }

  ScriptValue copy = MakeUndefined();
  CopyValue(heap, &number, &copy);
  EXPECT_NE(copy.payload(), number.payload()) << "a FLOAT copy owns a box of its own";
  *HeapFloat(heap, copy.payload()) = 9.0;
  EXPECT_EQ(GetValueFloat(heap, &number), 2.5) << "changing the copy must not reach the source";
  // `copy` still holds the FLOAT box, so this call also replaces one boxed type by another.
  CopyValue(heap, &quad, &copy);
  EXPECT_EQ(copy.type, VARTYPE_QUAD);
  EXPECT_NE(copy.payload(), quad.payload());
  // The number needs more than 32 bits; a copy cut to its low half would read 0.
  EXPECT_EQ(*HeapQuad(heap, copy.payload()), -(int64_t{1} << 35));

  for (uint8_t type : {VARTYPE_UNDEFINED, VARTYPE_VOID, VARTYPE_NULL, VARTYPE_DWSTRING}) {
    // 1234 is planted as a leftover payload, which the copy must not carry over.
    ScriptValue plain = Typed(type, 1234);
    CopyValue(heap, &plain, &copy);
    EXPECT_EQ(copy.type, type);
    EXPECT_EQ(copy.payload(), 0u) << "type " << int(type) << " copies its type only";
  }
  // These payloads are numbers or offsets, not handles, so they must arrive unchanged and no count
  // is involved.
  for (ScriptValue plain : {Int(-7), Typed(VARTYPE_STRING, 3), Typed(VARTYPE_ADDRESS, 77)}) {
    CopyValue(heap, &plain, &copy);
    EXPECT_EQ(copy.type, plain.type);
    EXPECT_EQ(copy.payload(), plain.payload());
  }
  CopyValue(heap, nullptr, &copy);
  EXPECT_EQ(copy.type, VARTYPE_INTEGER) << "a null source gives INTEGER 0";
  EXPECT_EQ(copy.asInt(), 0);
  Release(array, table, text, number, quad, copy);
}

// Measures what one ReleaseValue gives back, in heap slots and in counted blocks, so a leak or an
// extra free shows up as a wrong difference.
TEST_F(ValueOpsTest, ReleasePerType) {
  struct Case {
    const char* name;
    std::function<ScriptValue(HeapTest&)> make;
    int slotsFreed;   // heap slots the release gives back
    int blocksFreed;  // counted blocks (records, texts, storage) it frees
  };
  // Reading the numbers: a DSTRING is one slot with two blocks, record and text. FLOAT and QUAD
  // take a slot but no counted block. Marker 17 carries a large payload that must not be taken for
  // a handle.
  const std::vector<Case> cases = {
      {"INTEGER", [](HeapTest& t) { return t.Int(3); }, 0, 0},
      {"STRING", [](HeapTest& t) { return t.PoolString("p"); }, 0, 0},
      {"ADDRESS", [](HeapTest& t) { return t.Typed(VARTYPE_ADDRESS, 5); }, 0, 0},
      {"VOID", [](HeapTest& t) { return t.Typed(VARTYPE_VOID); }, 0, 0},
      {"DSTRING", [](HeapTest& t) { return t.DString("abc"); }, 1, 2},
      {"lazy ARRAY",
       [](HeapTest& t) {
         ScriptValue v = MakeUndefined();
         // Nine elements are asked for, yet a single block is expected back: no element storage
         // exists until something is stored.
         NewArray(t.heap, &v, 9);
         return v;
       },
       1, 1},
      {"ARRAY of a string",
       [](HeapTest& t) {
         ScriptValue v = MakeUndefined();
         NewArray(t.heap, &v, 2);
         // Storing an element brings the array's storage and the string into being, hence 2 slots
         // and 4 blocks: two for the array and two for the string.
         ArraySetString(t.heap, &v, 1, "e");
         return v;
       },
       2, 4},
      {"TABLE of two entries",
       [](HeapTest& t) {
         ScriptValue v = MakeUndefined();
         NewTable(t.heap, &v);
         ScriptValue k = t.DString("k");
         ScriptValue one = t.Int(1);
         TableAdd(t.heap, &v, &k, &one);
         // The same string is the key of one entry and the value of the other. It is shared, so it
         // adds one slot and two blocks to the total, not twice that.
         TableAdd(t.heap, &v, &one, &k);
         // Drops the local reference, leaving the string to the table alone; otherwise releasing
         // the table would not free it.
         t.Release(k);
         return v;
       },
       2, 6},
      {"FLOAT", [](HeapTest& t) { return t.Float(2.0); }, 1, 0},
      {"QUAD", [](HeapTest& t) { return t.Quad(2); }, 1, 0},
      {"marker 17", [](HeapTest& t) { return t.Typed(17, 0x01000000); }, 0, 0},
  };
  // Sums the live blocks over all allocation categories, so a row need not say which category its
  // blocks belong to.
  auto blocks = [this] {
    int n = 0;
    for (int c = 0; c < kAllocTypeCount; ++c) n += heap.stats.currentBlocks[c];
    return n;
  };
  for (const Case& c : cases) {
    ScriptValue v = c.make(*this);
    // Counted after the value is made, so only the release itself is measured.
    const int slots = static_cast<int>(HeapLiveSlots(heap));
    const int before = blocks();
    ReleaseValue(heap, &v);
    EXPECT_EQ(v.type, VARTYPE_UNDEFINED) << c.name << " should be left UNDEFINED";
    EXPECT_EQ(slots - static_cast<int>(HeapLiveSlots(heap)), c.slotsFreed) << c.name;
    EXPECT_EQ(before - blocks(), c.blocksFreed) << c.name;
  }
}

// Ends two external records while values still refer to them, then checks what those values read,
// how they copy and when the slots go away.
TEST_F(ValueOpsTest, EndedTaskAndDestroyedObjectCopyAsNull) {
  uint32_t task = HeapAddExternal(heap, VARTYPE_TASK, &heap, 12);
  uint32_t object = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -3);
  ScriptValue taskValue = MakeUndefined();
  ScriptValue objectValue = MakeUndefined();
  // The setter takes the first reference; registering the record did not add one, as the count of
  // 1 below shows.
  SetValueTask(heap, &taskValue, task);
  SetValueObject(heap, &objectValue, object);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TASK, task), 1);
  EXPECT_EQ(ValueRecordId(heap, &taskValue, 0), 12);

  HeapEndExternal(heap, VARTYPE_TASK, task, 0);
  HeapEndExternal(heap, VARTYPE_OBJECT, object, -1);
  // The fallback 99 would show up if the handle were unknown, so 0 proves that the slot is still
  // there and remembers its ended id.
  EXPECT_EQ(ValueRecordId(heap, &taskValue, 99), 0) << "an ended task reads id 0";
  EXPECT_EQ(ValueRecordId(heap, &objectValue, 99), -1) << "a destroyed object reads id -1";

  ScriptValue copy = MakeUndefined();
  CopyValue(heap, &taskValue, &copy);
  EXPECT_EQ(copy.type, VARTYPE_TASK);
  EXPECT_EQ(copy.payload(), 0u) << "copying an ended task gives a null TASK";
  CopyValue(heap, &objectValue, &copy);
  EXPECT_EQ(copy.type, VARTYPE_OBJECT);
  EXPECT_EQ(copy.payload(), 0u) << "copying a destroyed object gives a null OBJECT";
  Release(copy);

  // `copy` holds only a null handle by now, so the two slots freed next belong to the task and the
  // object.
  const uint32_t slotsBefore = HeapLiveSlots(heap);
  Release(taskValue, objectValue);
  EXPECT_EQ(HeapLiveSlots(heap), slotsBefore - 2)
      << "the last release of an ended record frees its slot";
}

// Counterpart of the ended case: for an external record a count of 0 is not enough to free the
// slot, the record must have ended too.
TEST_F(ValueOpsTest, ReleasingLastReferenceToLiveExternalFreesNothing) {
  // A local variable gives the record an address of its own, so the lookup below can be compared
  // by identity.
  int record = 0;
  uint32_t object = HeapAddExternal(heap, VARTYPE_OBJECT, &record, -2);
  ScriptValue v = MakeUndefined();
  SetValueObject(heap, &v, object);
  Release(v);
  EXPECT_EQ(HeapExternalRecord(heap, VARTYPE_OBJECT, object), &record)
      << "a live instance outlives its references";
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_OBJECT, object), 0);
  HeapEndExternal(heap, VARTYPE_OBJECT, object, -1);
  // A count of -1 means the handle no longer names a record, as opposed to 0 for a record without
  // references.
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_OBJECT, object), -1)
      << "ending an unreferenced record frees its slot at once";
}

// Feeds made-up, mistyped and outdated handles through both CopyValue and ReleaseValue; neither
// may reach a record through them.
TEST_F(ValueOpsTest, ForgedAndStalePayloadsAreNeverFollowed) {
  ScriptValue array = MakeUndefined();
  NewArray(heap, &array, 1);
  ScriptValue table = MakeUndefined();
  NewTable(heap, &table);
  const uint32_t stale = table.payload();
  // A bitwise copy that takes no reference, so releasing `table` frees the record and leaves this
  // value with a stale handle.
  ScriptValue staleCopy = table;
  Release(table);

  std::vector<ScriptValue> forged;
  // Payloads 1 to 99 must all fail to resolve as arrays, even though a live array exists in the
  // heap.
  for (uint32_t p = 1; p < 100; ++p) forged.push_back(Typed(VARTYPE_ARRAY, p));
  forged.push_back(Typed(VARTYPE_TABLE, array.payload()));  // right slot, wrong kind
  forged.push_back(Typed(VARTYPE_DSTRING, array.payload() + 1));
  forged.push_back(Typed(VARTYPE_FLOAT, 0xFFFFFFFFu));
  forged.push_back(staleCopy);
  for (ScriptValue& v : forged) {
    ScriptValue copy = MakeUndefined();
    CopyValue(heap, &v, &copy);
    // Zero is the sign that the retain was refused; a copy of a live record would keep the handle.
    EXPECT_EQ(copy.payload(), 0u) << "payload " << v.payload() << " names no record";
    Release(copy);
    // Releasing the forged value matters as much as copying it: a drop that ignored the kind would
    // take away the array's only reference.
    Release(v);
  }
  EXPECT_EQ(HeapTable(heap, stale), nullptr);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_ARRAY, array.payload()), 1)
      << "a TABLE value holding the array's handle must not touch the array";
  Release(array);
}

TEST_F(ValueOpsTest, CopyFromInsideTheTargetsOwnRecord) {
  // The target holds the only reference to an array whose element is the
  // source: the copy must be taken before the array goes.
  ScriptValue target = MakeUndefined();
  NewArray(heap, &target, 1);
  ArraySetString(heap, &target, 0, "inner");
  // The string gains its reference first, going from 1 to 2. Dropping the array then destroys the
  // element and brings it back to 1, now held by `target`.
  CopyValue(heap, GetArrayElement(heap, &target, 0), &target);
  EXPECT_EQ(target.type, VARTYPE_DSTRING);
  EXPECT_EQ(Text(target), "inner");

  // The pointer leads into the text about to be replaced: "inner" from its third character on. It
  // stays readable because the new record is made before the old one is dropped.
  SetValueCString(heap, &target, GetValueString(heap, &target) + 2);
  EXPECT_EQ(Text(target), "ner") << "a text taken from the value itself";

  CopyValue(heap, &target, &target);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_DSTRING, target.payload()), 1)
      << "copying a value onto itself changes nothing";
  Release(target);
}

// Sends one value through a chain of setters, so each call has to clear away what the previous one
// left.
TEST_F(ValueOpsTest, SettersReleaseTheOldContent) {
  ScriptValue v = DString("old");
  const uint32_t old = v.payload();
  SetValueInt(heap, &v, 4);
  EXPECT_EQ(HeapDString(heap, old), nullptr) << "the old string's last reference went";
  SetValueString(heap, &v, Pool("p"));
  EXPECT_EQ(Text(v), "p");
  SetValueAddress(heap, &v, 300);
  EXPECT_EQ(v.type, VARTYPE_ADDRESS);
  SetValueStringN(heap, &v, "abcdef", 3);
  EXPECT_EQ(Text(v), "abc");
  // The literal has a NUL inside and n is well past its end; the scan stops at 2 and never reaches
  // the rest.
  SetValueStringN(heap, &v, "ab\0cd", 40);
  EXPECT_EQ(Text(v), "ab") << "a length beyond the text copies up to the NUL";
  ScriptDString* s = HeapDString(heap, v.payload());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length, 2u);
  // Three bytes in total also show that the texts "old" and "abc", which the value held earlier,
  // are gone from the count.
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_STRING], 3) << "text plus NUL";
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_STR2], 12) << "nominal 32-bit record size";
  ASSERT_NE(SetValueTable(heap, &v, 0), nullptr);
  EXPECT_EQ(TableSize(heap, &v), 0) << "no table given makes a new empty one";
  ScriptTable* t = ValueTable(heap, &v);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bucketCount, 4u);
  EXPECT_EQ(t->keyCounter, 1);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TABLE, t->handle), 1);
  ScriptValue second = MakeUndefined();
  // Passing an existing handle shares the table instead of making one, so the count rises from 1
  // to 2.
  SetValueTable(heap, &second, t->handle);
  EXPECT_EQ(HeapRefCount(heap, VARTYPE_TABLE, t->handle), 2);
  // Handle 0 means a null array here, whereas SetValueTable above turned it into a new table. The
  // reference to the shared table is dropped as well.
  SetValueArray(heap, &second, 0);
  EXPECT_EQ(second.type, VARTYPE_ARRAY);
  EXPECT_EQ(ArraySize(heap, &second), 0) << "a null array has no elements";
  SetValueType(heap, &second, VARTYPE_NULL);
  Release(v, second);
}

TEST_F(ValueOpsTest, FailedAllocationsLeaveTypedValuesWithoutRecord) {
  ScriptValue v = Int(3);
  // The counter steers failures: -1 makes allocations fail at once, a positive number lets that
  // many through first, and 0 switches failing off.
  heap.stats.failAfter = -1;
  SetValueCString(heap, &v, "lost");
  EXPECT_EQ(v.type, VARTYPE_DSTRING);
  EXPECT_EQ(v.payload(), 0u);
  EXPECT_EQ(GetValueString(heap, &v), nullptr);
  // The null return is the caller's signal; the value itself has changed all the same, from
  // DSTRING to TABLE.
  EXPECT_EQ(SetValueTable(heap, &v, 0), nullptr);
  EXPECT_EQ(v.type, VARTYPE_TABLE) << "the value keeps its new type";
  EXPECT_EQ(v.payload(), 0u);
  ScriptValue a = Int(8);
  // NewArray behaves differently from the table path: on failure the old type and content stay.
  NewArray(heap, &a, 4);
  EXPECT_EQ(a.type, VARTYPE_INTEGER) << "NewArray without memory leaves the value alone";
  // One allocation succeeds, so the string record exists when its text fails. The record has to be
  // given back, and the value ends with payload 0.
  heap.stats.failAfter = 1;
  SetValueCString(heap, &v, "half");
  EXPECT_EQ(v.payload(), 0u) << "record allocated, text not: nothing may leak";
  heap.stats.failAfter = 0;
  Release(v);
}

// Checks the counters that other tests use for finding leaks: current figures fall on release,
// peaks stay.
TEST_F(ValueOpsTest, StatisticsCountBlocksAndKeepPeaks) {
  ScriptValue a = DString("12345");
  ScriptValue b = DString("1");
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STR2], 2);
  // Each text counts its NUL: 5 + 1 for "12345" and 1 + 1 for "1" make 8.
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_STRING], 8);
  Release(a);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STR2], 1);
  EXPECT_EQ(heap.stats.peakBlocks[SEALLOCTYPE_STR2], 2) << "peaks are never lowered";
  EXPECT_EQ(heap.stats.peakBytes[SEALLOCTYPE_STRING], 8);
  Release(b);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_STR2], 0);

  void* block = VmAlloc(heap.stats, SEALLOCTYPE_SAVE, 100, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap.stats.currentBytes[SEALLOCTYPE_SAVE], 100);
  // The size is handed in again on freeing, so it must equal the allocated one for the byte count
  // to return to its former level.
  VmFree(heap.stats, SEALLOCTYPE_SAVE, 100, block);
  EXPECT_EQ(heap.stats.currentBlocks[SEALLOCTYPE_SAVE], 0);
  heap.stats.failAfter = -1;
  EXPECT_EQ(VmAlloc(heap.stats, SEALLOCTYPE_SAVE, 10, 0), nullptr);
  // The peak of 1 comes from the successful 100-byte block above.
  EXPECT_EQ(heap.stats.peakBlocks[SEALLOCTYPE_SAVE], 1) << "a failed allocation counts nothing";
  EXPECT_EQ(VmAlloc(heap.stats, 20, 10, 0), nullptr) << "categories end at 19";
  heap.stats.failAfter = 0;
}

// Runs each descriptor type through ConstToValue, including numbers it does not know.
TEST_F(ValueOpsTest, ConstantDescriptors) {
  float f = 1.25f;
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  struct Case {
    int32_t constType;
    uint32_t bits;
    uint8_t type;
    uint32_t payload;
  };
  // Type 1 takes the bits as a signed number, here -2. Types 3 and 4 carry bits that must be
  // ignored, and 0 and 7 fall to the default, UNDEFINED.
  const Case cases[] = {
      {1, 0xFFFFFFFEu, VARTYPE_INTEGER, 0xFFFFFFFEu},
      {2, 17, VARTYPE_STRING, 17},
      {3, 99, VARTYPE_ARRAY, 0},
      {4, 5, VARTYPE_INTEGER, 0},
      {0, 5, VARTYPE_UNDEFINED, 0},
      {7, 5, VARTYPE_UNDEFINED, 0},
  };
  // Starting with a string makes the first conversion drop a real record; the later rows overwrite
  // each other's results.
  ScriptValue v = DString("replaced");
  for (const Case& c : cases) {
    ConstToValue(heap, ScriptVarDesc{0, 0, c.bits, c.constType}, &v);
    EXPECT_EQ(v.type, c.type) << "constant type " << c.constType;
    EXPECT_EQ(v.payload(), c.payload) << "constant type " << c.constType;
  }
  // FLOAT is tested apart from the table because its payload is a box handle that cannot be known
  // beforehand.
  ConstToValue(heap, ScriptVarDesc{0, 0, bits, 10}, &v);
  EXPECT_EQ(v.type, VARTYPE_FLOAT);
  EXPECT_EQ(GetValueFloat(heap, &v), 1.25);
  Release(v);
}

// Goes through the conversions by target type, including pairs that have none and must leave the
// target alone.
TEST_F(ValueOpsTest, AssignConvertedKeepsTheTargetsType) {
  uint32_t object = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -9);
  ScriptValue obj = MakeUndefined();
  SetValueObject(heap, &obj, object);
  ScriptValue f = Float(-2.75);
  ScriptValue target = Int(1);
  AssignConverted(heap, &f, &target);
  // Rounding down would give -3, so -2.75 tells the two apart.
  EXPECT_EQ(target.asInt(), -2) << "a FLOAT truncates toward zero into an INTEGER";
  AssignConverted(heap, &obj, &target);
  EXPECT_EQ(target.asInt(), -9);
  ScriptValue text = PoolString("t");
  AssignConverted(heap, &text, &target);
  EXPECT_EQ(target.asInt(), -9) << "INTEGER from a text: unchanged";

  ScriptValue fl = Float(0.5);
  // The handle is remembered to show that the number is written into the existing box, not into a
  // new one.
  const uint32_t box = fl.payload();
  ScriptValue seven = Int(7);
  AssignConverted(heap, &seven, &fl);
  EXPECT_EQ(fl.payload(), box) << "a FLOAT target keeps its own box";
  EXPECT_EQ(GetValueFloat(heap, &fl), 7.0);

  ScriptValue arr = MakeUndefined();
  NewArray(heap, &arr, 2);
  ScriptValue zero = Int(0);
  // The array's only reference is dropped here, so `arr` has nothing left on the heap afterwards.
  AssignConverted(heap, &zero, &arr);
  EXPECT_EQ(arr.type, VARTYPE_ARRAY);
  EXPECT_EQ(arr.payload(), 0u) << "INTEGER 0 makes a null ARRAY";
  ScriptValue tab = MakeUndefined();
  NewTable(heap, &tab);
  const uint32_t oldTable = tab.payload();
  AssignConverted(heap, &zero, &tab);
  EXPECT_EQ(tab.type, VARTYPE_TABLE);
  EXPECT_NE(tab.payload(), oldTable) << "INTEGER 0 makes a new empty table";
  ScriptValue s = DString("x");
  // The 7 is neither turned into text nor does it clear the target.
  AssignConverted(heap, &seven, &s);
  EXPECT_EQ(Text(s), "x") << "a text target takes texts only";
  ScriptValue undef = MakeUndefined();
  AssignConverted(heap, &s, &undef);
  EXPECT_EQ(Text(undef), "x") << "an UNDEFINED target becomes a plain copy";
  // `zero`, `seven` and `text` are missing here because INTEGER and STRING values hold no heap
  // slot.
  Release(obj, f, target, fl, arr, tab, s, undef);
  HeapEndExternal(heap, VARTYPE_OBJECT, object, -1);
}

// Pins down the edges of pool lookup: offset 0, an offset inside a text, one just past the pool
// and a negative one.
TEST_F(ValueOpsTest, PoolTexts) {
  const int32_t abc = Pool("abc");
  EXPECT_STREQ(SB_String(heap.pool, 0), "SB_String(0)");
  EXPECT_STREQ(SB_String(heap.pool, abc), "abc");
  // An offset need not be the start of an entry; one further on reads the rest of the same text.
  EXPECT_STREQ(SB_String(heap.pool, abc + 1), "bc");
  EXPECT_STREQ(SB_String(heap.pool, static_cast<int32_t>(heap.pool.size)), " ");
  EXPECT_EQ(SB_String(heap.pool, -1), nullptr);
  ScriptValue negative = MakeString(-5);
  EXPECT_STREQ(GetValueString(heap, &negative), "")
      << "natives read a negative offset as an empty text, never as nullptr";
  ScriptValue i = Int(3);
  EXPECT_EQ(GetValueString(heap, &i), nullptr);
  EXPECT_EQ(GetValueInt(&i), 3);
  // A STRING's payload is an offset, so it must not leak out as a number: the result is 0, not -5.
  EXPECT_EQ(GetValueInt(&negative), 0);
}

// Needs no heap, hence a plain TEST instead of the fixture.
TEST(ValueTextTest, ParseScriptInt) {
  struct Case {
    const char* text;
    int radix;
    int32_t expected;
  };
  // Radix 0 goes by the prefix: "0x1F" is 16 + 15 and "017" is 8 + 7. Parsing stops at the first
  // character that is no digit in the radix, so "12ab" gives 12 and "19" in radix 8 gives 1. "zz"
  // is 35 * 36 + 35, and 4294967297 is 2^32 + 1, which wraps to 1.
  const Case cases[] = {
      {"123", 0, 123}, {"0x1F", 0, 31},   {"017", 0, 15},        {"-42", 0, -42},
      {"12ab", 0, 12}, {"zz", 36, 1295},  {"19", 8, 1},          {"", 0, 0},
      {"0", 0, 0},     {"-0x10", 0, -16}, {"4294967297", 10, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseScriptInt(c.text, c.radix), c.expected) << c.text << " radix " << c.radix;
  }
  EXPECT_EQ(ParseScriptInt(nullptr, 0), 0);
}

TEST_F(ValueOpsTest, NegateAndLogicalNot) {
  uint32_t object = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -5);
  // The one negative number without a positive counterpart: 0 - 0x80000000 is 0x80000000 again.
  ScriptValue i = Int(INT32_MIN);
  ValueNegate(heap, &i);
  EXPECT_EQ(i.asInt(), INT32_MIN) << "negating INT_MIN wraps";
  ScriptValue f = Float(1.5);
  const uint32_t box = f.payload();
  ValueNegate(heap, &f);
  EXPECT_EQ(f.payload(), box);
  EXPECT_EQ(GetValueFloat(heap, &f), -1.5);
  ScriptValue o = MakeUndefined();
  SetValueObject(heap, &o, object);
  // Turning the value into an INTEGER also gives up its reference, so `o` needs no release later.
  ValueNegate(heap, &o);
  EXPECT_EQ(o.type, VARTYPE_INTEGER);
  EXPECT_EQ(o.asInt(), -5) << "an OBJECT becomes its id";
  ScriptValue s = DString("s");
  ValueNegate(heap, &s);
  EXPECT_EQ(s.type, VARTYPE_DSTRING);

  // The string counts as not false, so the result is 0; its record is dropped when the INTEGER
  // replaces it.
  ValueLogicalNot(heap, &s);
  EXPECT_EQ(s.asInt(), 0);
  ScriptValue a = Typed(VARTYPE_ARRAY, 0);
  ValueLogicalNot(heap, &a);
  EXPECT_EQ(a.asInt(), 1) << "a null array is false";
  ScriptValue u = MakeUndefined();
  ValueLogicalNot(heap, &u);
  EXPECT_EQ(u.asInt(), 0) << "UNDEFINED is not false";
  // Only `f` still holds a heap slot, since the other values have all become INTEGER.
  Release(f);
  HeapEndExternal(heap, VARTYPE_OBJECT, object, -1);
}

}  // namespace
}  // namespace script
