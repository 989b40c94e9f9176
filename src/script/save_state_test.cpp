/*
 * Checks the saved byte format itself, without compiling or running a script. One group of tests
 * saves values from a source machine and loads them into a target machine, with FakeObjects
 * writing and reading a single root variable in place of real classes. The other group builds
 * sections by hand, spoils one part and expects the load to fail and leave no records behind. A
 * section lists its strings, arrays and tables by id before it gives the contents of arrays and
 * tables, so contents can refer to any listed record, even in a cycle; classes, instances and
 * tasks follow.
 */
#include "script/save_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "script/array.h"
#include "script/table.h"
#include "script/value_ops.h"

namespace script {
namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

// Frees the machine through FreeScriptVM at the end of the scope, also when an ASSERT leaves a
// test early.
struct VmDeleter {
  void operator()(ScriptVM* vm) const { FreeScriptVM(vm); }
};
using VmPtr = std::unique_ptr<ScriptVM, VmDeleter>;

// Sections without a compiled script: the story is taken as loaded.
ScriptStateObjects NoStory() {
  // writeObjects and readObjects stay unset, so sections loaded with these hooks must state a
  // class count of 0.
  ScriptStateObjects hooks;
  hooks.loadStory = [](void*, ScriptVM&, const char*) { return 1; };
  return hooks;
}

// Stands in for the interpreter's classes: one class whose single variable
// is the root that keeps the saved values alive.
struct FakeObjects {
  ScriptVM* vm = nullptr;
  // Refers to records in the heap of one machine, so it has to be released before that machine is
  // freed; the fixture's TearDown does this.
  ScriptValue root = MakeUndefined();
  ScriptStateObjects hooks;

  FakeObjects() {
    // The hooks point back at this object, so it must stay where it was built: a copy would still
    // read and write the root of the first one.
    hooks.context = this;
    hooks.loadStory = [](void*, ScriptVM&, const char*) { return 1; };
    hooks.writeObjects = [](void* c, ScriptVM& vm, ByteWriter& out) {
      auto* self = static_cast<FakeObjects*>(c);
      // One class with id 0 and one variable, then no instances and no tasks. The reader below
      // checks the same words in the same order, so the two must change together.
      out.tag("OBJE");
      out.be32(1);
      out.be32(0);  // class 0
      out.be32(1);
      WriteSavedValue(vm, self->root, out);
      out.tag("INST");
      out.be32(0);
      out.tag("TASK");
      out.be32(0);
      return 1;
    };
    hooks.readObjects = [](void* c, ScriptVM& vm, ByteReader& in, const ScriptStateHeader&) {
      auto* self = static_cast<FakeObjects*>(c);
      ScriptValue value = MakeUndefined();
      // The chain stops at the first part that does not match. The closing in.ok() is needed
      // because a read past the end must not pass merely because its result compared equal to 0.
      bool ok = in.tag("OBJE") && in.be32() == 1 && in.be32() == 0 && in.be32() == 1 &&
                ReadSavedValue(vm, in, &value, &self->hooks) && in.tag("INST") &&
                in.be32() == 0 && in.tag("TASK") && in.be32() == 0 && in.ok();
      if (ok) {
        MoveValue(vm.heap, &value, &self->root);
      } else {
        // A value may have been read before a later part failed; keeping it would leave its record
        // alive after a refused load.
        ReleaseValue(vm.heap, &value);
      }
      return ok ? 1 : 0;
    };
  }
};

// The source machine exists from SetUp on, while the target is made by the first Load and kept for
// later ones, so traces of a refused load would show in the next.
class SaveStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.reset(CreateScriptVM());
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(VmSetStory(source.get(), "L\\story"));
    // Different from the compile time of the newly created target, so that a load has to set the
    // flag for another compile time.
    source->compileTime = 1234;
    saver.vm = source.get();
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so both heaps still exist when their roots
    // are released.
    ReleaseValue(source->heap, &saver.root);
    if (target) ReleaseValue(target->heap, &loader.root);
  }

  // A root array of n elements in the source machine.
  ScriptValue* MakeRoot(int32_t n) {
    NewArray(source->heap, &saver.root, n);
    return &saver.root;
  }

  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    ByteWriter out(bytes);
    EXPECT_EQ(SaveScriptState(*source, out, 0, &saver.hooks), 1);
    return bytes;
  }

  // `length` may be shorter than the data, which lets a test cut the section at any byte. The
  // reader sees only that many bytes.
  int Load(const std::vector<uint8_t>& bytes, size_t length) {
    if (!target) {
      target.reset(CreateScriptVM());
      loader.vm = target.get();
    }
    ByteReader in(std::span<const uint8_t>(bytes.data(), length));
    return LoadScriptState(*target, in, &loader.hooks);
  }

  // Reads from the loaded root, so it is of use only after a Load that returned 1.
  ScriptValue* Element(int32_t i) { return GetArrayElement(target->heap, &loader.root, i); }

  VmPtr source;
  VmPtr target;
  FakeObjects saver;
  FakeObjects loader;
};

TEST_F(SaveStateTest, EveryKindOfValueSurvivesARoundTrip) {
  ScriptHeap& h = source->heap;
  // Elements 0 to 10 each get a kind of value below and element 11 stays unset.
  ScriptValue* root = MakeRoot(12);
  ArraySetInt(h, root, 0, -7);
  // A pool string is only a number into the script's text, so the number 12 itself must return,
  // with no record in the string table.
  const ScriptValue poolText = MakeString(12);
  ArraySetValue(h, root, 1, &poolText);
  ArraySetString(h, root, 2, "hello");
  ArraySetFloat(h, root, 3, 1.75);
  ArraySetFloat(h, root, 4, 0.1);
  ArraySetQuad(h, root, 5, 0x1, 0x89ABCDEF);
  ScriptValue table = MakeUndefined();
  NewTable(h, &table);
  // The integer 5 and the text "5" are used as separate keys of one table; the load must not merge
  // them.
  ScriptValue key = MakeInt(5), text = MakeUndefined(), five = MakeUndefined();
  SetValueCString(h, &text, "five");
  SetValueCString(h, &five, "5");
  TableAdd(h, &table, &key, &text);
  TableAdd(h, &table, &five, root);  // the table refers back to the root
  for (int32_t k = 100; k < 120; ++k) {  // enough to rehash twice
    ScriptValue kk = MakeInt(k);
    TableAdd(h, &table, &kk, &kk);
  }
  ArraySetValue(h, root, 6, &table);
  ScriptValue lazy = MakeUndefined();
  // No element is ever set, so just the length of 40 is there to be saved.
  NewArray(h, &lazy, 40);
  ArraySetValue(h, root, 7, &lazy);
  ScriptValue address = MakeUndefined();
  SetValueAddress(h, &address, 40);
  ArraySetValue(h, root, 8, &address);
  ScriptValue nullValue = MakeUndefined();
  SetValueType(h, &nullValue, VARTYPE_NULL);
  ArraySetValue(h, root, 9, &nullValue);
  ScriptValue noObject = MakeUndefined();
  SetValueObject(h, &noObject, 0);
  ArraySetValue(h, root, 10, &noObject);
  // The ids are noted now because the source's local references are released below, and the loaded
  // records are expected under the same ids.
  const int32_t rootId = ValueArray(h, root)->id;
  const int32_t tableId = ValueTable(h, &table)->id;
  // From here on the root alone keeps these records alive, as in a game where only script
  // variables hold them.
  ReleaseValue(h, &table);
  ReleaseValue(h, &text);
  ReleaseValue(h, &five);
  ReleaseValue(h, &lazy);
  // A string that only native code holds is not saved as referenced.
  ScriptValue orphan = MakeUndefined();
  SetValueCString(h, &orphan, "orphan");

  const std::vector<uint8_t> bytes = Save();
  ReleaseValue(h, &orphan);
  ASSERT_EQ(Load(bytes, bytes.size()), 1);
  ScriptHeap& t = target->heap;
  // The three are "hello", "five" and "5".
  EXPECT_EQ(foundation::HashCount(t.strings), 3u) << "the orphan string is dropped on load";
  // The counters carry over too, so records made after the load do not take an id that the saved
  // state has used, even one whose string was dropped.
  EXPECT_EQ(foundation::HashNextId(t.arrays), foundation::HashNextId(h.arrays));
  EXPECT_EQ(foundation::HashNextId(t.strings), foundation::HashNextId(h.strings));

  EXPECT_EQ(ValueArray(t, &loader.root)->id, rootId) << "records keep their ids";
  EXPECT_EQ(GetValueInt(Element(0)), -7);
  EXPECT_EQ(Element(1)->type, VARTYPE_STRING);
  EXPECT_EQ(Element(1)->asInt(), 12);
  EXPECT_STREQ(GetValueString(t, Element(2)), "hello");
  EXPECT_EQ(*HeapFloat(t, Element(3)->payload()), 1.75) << "1.75 is exact in 16.16";
  // 0.1 * 65536 is 6553.6, and the fraction is cut off, which leaves 6553.
  EXPECT_EQ(*HeapFloat(t, Element(4)->payload()), 6553.0 / 65536.0)
      << "0.1 becomes the largest multiple of 1/65536 not above it";
  EXPECT_EQ(*HeapQuad(t, Element(5)->payload()), static_cast<int32_t>(0x89ABCDEF))
      << "a quad keeps its low half, sign-extended";
  ScriptTable* loadedTable = ValueTable(t, Element(6));
  ASSERT_NE(loadedTable, nullptr);
  EXPECT_EQ(loadedTable->id, tableId);
  // The two keys 5 and "5" and the twenty integers from 100 to 119.
  EXPECT_EQ(loadedTable->entryCount, 22);
  ScriptValue probe = MakeInt(5);
  EXPECT_STREQ(GetValueString(t, TableFind(t, Element(6), &probe)), "five");
  ScriptValue probeText = MakeUndefined();
  SetValueCString(t, &probeText, "5");
  ScriptValue* back = TableFind(t, Element(6), &probeText);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->payload(), loader.root.payload()) << "the cycle back to the root is kept";
  ReleaseValue(t, &probeText);
  EXPECT_EQ(ArraySize(t, Element(7)), 40) << "a lazy array stays 40 long";
  EXPECT_EQ(Element(8)->type, VARTYPE_ADDRESS);
  EXPECT_EQ(Element(8)->asInt(), 40);
  EXPECT_EQ(Element(9)->type, VARTYPE_NULL);
  EXPECT_EQ(Element(10)->type, VARTYPE_OBJECT);
  EXPECT_EQ(Element(10)->payload(), 0u) << "a null object stays null";
  EXPECT_EQ(target->flags & kVmFlagOtherCompileTime, kVmFlagOtherCompileTime)
      << "the target machine has another compile time than the saved one";
}

TEST_F(SaveStateTest, ReferencesToUnlistedRecordsBecomeMarkers) {
  // A root array of five references to records the section does not list.
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  out.tag("STOR");
  // Word 0 of the header is the version; the remaining words, including the name length, are 0, so
  // a lone NUL ends the empty name.
  for (int i = 0; i < kScriptStateHeaderWords; ++i) out.be32(i == 0 ? 2 : 0);
  out.u8(0);
  out.tag("STRG"); out.be32(0);
  // The listing gives one array with id 9, size 5 and capacity 5. Its elements follow in the
  // second "ARRA" part, under the same id.
  out.tag("ARRA"); out.be32(1); out.be32(9); out.be32(5); out.be32(5);
  out.tag("TABL"); out.be32(0);
  out.tag("INST"); out.be32(0);
  out.tag("ARRA"); out.be32(1); out.be32(9);
  // The order matters: the check below expects the marker types to follow one another from
  // kMarkerDString in exactly this order.
  const uint8_t types[] = {VARTYPE_DSTRING, VARTYPE_ARRAY, VARTYPE_TABLE, VARTYPE_TASK,
                           VARTYPE_OBJECT};
  for (uint8_t type : types) {
    out.u8(type);
    out.be32(77);
  }
  out.tag("TABL"); out.be32(0);
  // The root is array 9, written in the form that FakeObjects reads back; without it nothing would
  // hold the array after the load.
  out.tag("OBJE"); out.be32(1); out.be32(0); out.be32(1); out.u8(VARTYPE_ARRAY); out.be32(9);
  out.tag("INST"); out.be32(0);
  out.tag("TASK"); out.be32(0);
  ASSERT_EQ(Load(bytes, bytes.size()), 1);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Element(i)->type, kMarkerDString + i) << "element " << i;
    EXPECT_EQ(Element(i)->asInt(), 77) << "a marker holds the saved id";
  }
}

TEST_F(SaveStateTest, EveryTruncationIsRefusedAndLeavesTheHeapAsItWas) {
  ScriptHeap& h = source->heap;
  ScriptValue* root = MakeRoot(3);
  ArraySetString(h, root, 0, "text");
  ScriptValue table = MakeUndefined();
  NewTable(h, &table);
  ScriptValue key = MakeInt(1);
  // Makes a cycle of root and table. Dropping outside references does not free a cycle, so a load
  // that fails after both are filled has to clear them itself.
  TableAdd(h, &table, &key, root);
  ArraySetValue(h, root, 1, &table);
  ReleaseValue(h, &table);
  ArraySetFloat(h, root, 2, -2.5);
  const std::vector<uint8_t> bytes = Save();

  // Every prefix is tried on the same target machine, from no bytes to all but the last, so a
  // leftover from one cut would be seen right there.
  for (size_t length = 0; length < bytes.size(); ++length) {
    ASSERT_EQ(Load(bytes, length), 0) << "a section cut at " << length << " must be refused";
    ASSERT_EQ(HeapLiveSlots(target->heap), 0u) << "cut at " << length << " left records behind";
    ASSERT_EQ(foundation::HashNextId(target->heap.arrays), 1) << "counters restored to a fresh heap's";
  }
  // The full section still loads into the machine that has just refused all the shorter ones.
  EXPECT_EQ(Load(bytes, bytes.size()), 1);
}

// A valid section with one listed array (id 9) and the given records in
// place of "STRG" / the array record, for the table of bad inputs.
std::vector<uint8_t> Section(uint32_t version, uint32_t nameLength, int32_t arraySize,
                             int32_t arrayCapacity, uint32_t stringLength, uint32_t objeCount) {
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  out.tag("STOR");
  // Word 0 takes the version and word 2 the name length; the others stay 0.
  for (int i = 0; i < kScriptStateHeaderWords; ++i) out.be32(i == 0 ? version : i == 2 ? nameLength : 0);
  // At most 5000 letters are written, so a huge length is only claimed and the section really is
  // shorter than it says.
  for (uint32_t i = 0; i < nameLength && i < 5000; ++i) out.u8('a');
  out.u8(0);
  out.tag("STRG");
  out.be32(1);
  out.be32(4);
  out.be32(1);
  // The bytes are "abc" and a NUL whatever length is given. With 3 the NUL is where it should be;
  // with 2 the reader meets the 'c' there.
  out.be32(stringLength);
  out.bytes("abc", 3);
  out.u8(0);
  out.tag("ARRA"); out.be32(1); out.be32(9); out.be32(static_cast<uint32_t>(arraySize));
  out.be32(static_cast<uint32_t>(arrayCapacity));
  out.tag("TABL"); out.be32(0);
  out.tag("INST"); out.be32(0);
  out.tag("ARRA"); out.be32(1); out.be32(9);
  // Writes no elements for a negative size and at most four for a large one, so the base case of
  // size 2 gets exactly its two integers.
  for (int32_t i = 0; i < arraySize && i < 4; ++i) { out.u8(VARTYPE_INTEGER); out.be32(1); }
  out.tag("TABL"); out.be32(0);
  // Only the count changes; no class data follows it, so a count of 1 tests a section whose
  // classes no hook can read.
  out.tag("OBJE"); out.be32(objeCount);
  out.tag("INST"); out.be32(0);
  out.tag("TASK"); out.be32(0);
  return bytes;
}

TEST(SaveStateReaderTest, HostileSectionsAreRefusedWithoutTouchingTheHeap) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The base case is (2, 0, 2, 2, 3, 0), and each row departs from it in one argument, except for
  // the lazy size, which goes with a capacity of 0. A capacity of 2^24 is refused because just two
  // elements use it, 2^24 + 1 already for its size.
  const Case cases[] = {
      {"version 0", Section(0, 0, 2, 2, 3, 0)},
      {"version -1", Section(0xFFFFFFFF, 0, 2, 2, 3, 0)},
      {"story name longer than the section", Section(2, 0x7FFFFFF0, 2, 2, 3, 0)},
      {"string longer than the file", Section(2, 0, 2, 2, 0x7FFFFFF0, 0)},
      {"string without its NUL where the length says", Section(2, 0, 2, 2, 2, 0)},
      {"size above capacity", Section(2, 0, 4, 2, 3, 0)},
      {"capacity of 2^24 + 1", Section(2, 0, 2, (1 << 24) + 1, 3, 0)},
      {"spare capacity beyond the budget", Section(2, 0, 2, (1 << 24), 3, 0)},
      {"lazy size of INT_MIN", Section(2, 0, INT32_MIN, 0, 3, 0)},
      {"classes with nobody to restore them", Section(2, 0, 2, 2, 3, 1)},
  };
  for (const Case& c : cases) {
    // A new machine for each case, so the expected count of live records is simply 0.
    VmPtr vm(CreateScriptVM());
    const ScriptStateObjects noStory = NoStory();
    ByteReader in(c.bytes);
    EXPECT_EQ(LoadScriptState(*vm, in, &noStory), 0) << c.what << " must be refused";
    EXPECT_FALSE(in.ok()) << c.what << ": the reader names the failure";
    EXPECT_EQ(HeapLiveSlots(vm->heap), 0u) << c.what << " left records behind";
  }
  VmPtr vm(CreateScriptVM());
  const ScriptStateObjects noStory = NoStory();
  // Shows that the refusals above come from the changed arguments and not from the helper's
  // layout; it also gives a name of five letters.
  const std::vector<uint8_t> good = Section(2, 5, 2, 2, 3, 0);
  ByteReader in(good);
  EXPECT_EQ(LoadScriptState(*vm, in, &noStory), 1) << "the table's base case is valid";
}

TEST(SaveStateReaderTest, AnyVersionFromOneAndAnyStoryNameLoad) {
  struct Case {
    uint32_t version;
    uint32_t nameLength;
    int32_t stringCounter;  // the counter the load leaves
  } cases[] = {
      {1, 0, 1}, {2, 0, 0x77}, {3, 0, 0x77}, {2, 256, 0x77}, {2, 4000, 0x77},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Section(c.version, c.nameLength, 2, 2, 3, 0);
    // The tag takes 4 bytes and ten header words precede this one, so it starts at byte 44. A
    // version 1 section is expected to ignore it and leave the counter at 1.
    foundation::StoreBe32(&bytes[4 + 4 * 10], 0x77);  // header word 10: the string counter
    VmPtr vm(CreateScriptVM());
    std::string asked;
    ScriptStateObjects hooks;
    hooks.context = &asked;
    hooks.loadStory = [](void* context, ScriptVM&, const char* name) {
      *static_cast<std::string*>(context) = name;
      return 1;
    };
    ByteReader in(bytes);
    ASSERT_EQ(LoadScriptState(*vm, in, &hooks), 1)
        << "version " << c.version << ", name of " << c.nameLength << ": " << in.failField();
    // Lengths of 256 and 4000 show that a long name is not cut short on its way to the hook.
    EXPECT_EQ(asked, std::string(c.nameLength, 'a')) << "the story is loaded by its whole name";
    EXPECT_EQ(foundation::HashNextId(vm->heap.strings), c.stringCounter)
        << "version " << c.version << " counters";
  }
}

// A section whose second "ARRA" and "TABL" are given raw.
std::vector<uint8_t> ContentsSection(const std::vector<uint8_t>& arrays,
                                     const std::vector<uint8_t>& tables) {
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  out.tag("STOR");
  for (int i = 0; i < kScriptStateHeaderWords; ++i) out.be32(i == 0 ? 2 : 0);
  out.u8(0);
  out.tag("STRG"); out.be32(0);
  // Lists array 9 with room for one element, and table 8 below. The raw parts must start with
  // their own record count, as nothing is added in front of them.
  out.tag("ARRA"); out.be32(1); out.be32(9); out.be32(1); out.be32(1);
  out.tag("TABL"); out.be32(1); out.be32(8);
  out.tag("INST"); out.be32(0);
  out.tag("ARRA");
  out.bytes(arrays);
  out.tag("TABL");
  out.bytes(tables);
  out.tag("OBJE"); out.be32(0);
  out.tag("INST"); out.be32(0);
  out.tag("TASK"); out.be32(0);
  return bytes;
}

// Writes the words in big-endian order and then the tail unchanged: Words({1, 9}, value) is a
// count of 1, the id 9 and the bytes of one value.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  for (uint32_t w : words) out.be32(w);
  out.bytes(tail);
  return bytes;
}

TEST(SaveStateReaderTest, RepeatedListingsLoadAsTheStoreWouldHaveThem) {
  // A saved value is a type byte and a big-endian word, so this one refers to array 9, the array
  // it is put into.
  const std::vector<uint8_t> arrayHoldsItself = {VARTYPE_ARRAY, 0, 0, 0, 9};
  const std::vector<uint8_t> integer = {VARTYPE_INTEGER, 0, 0, 0, 1};
  // Key 1 first maps to table 8 itself and then, repeated, to the integer 2. Only if the second
  // value replaces the first is the table's reference to itself gone.
  std::vector<uint8_t> tableEntries = {VARTYPE_INTEGER, 0, 0, 0, 1, VARTYPE_TABLE, 0, 0, 0, 8};
  tableEntries.insert(tableEntries.end(), {VARTYPE_INTEGER, 0, 0, 0, 1, VARTYPE_INTEGER, 0, 0, 0, 2});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int loaded;
    uint32_t liveAfter;  // what nothing outside holds is freed; a cycle stays
  };
  std::vector<uint8_t> twice = Words({2, 9}, arrayHoldsItself);
  // The second listing of array 9 puts the integer 1 where the array held itself. That breaks the
  // cycle, so nothing is left alive, while the array listed once stays as 1 live record.
  twice.insert(twice.end(), {0, 0, 0, 9});
  twice.insert(twice.end(), integer.begin(), integer.end());
  const Case cases[] = {
      {"an array listed twice", ContentsSection(twice, Words({0})), 1, 0},
      {"a table key repeated", ContentsSection(Words({0}), Words({1, 8, 1, 2}, tableEntries)), 1,
       0},
      {"a table listed twice", ContentsSection(Words({0}), Words({2, 8, 1, 0, 8, 1, 0})), 1, 0},
      {"an array holding itself", ContentsSection(Words({1, 9}, arrayHoldsItself), Words({0})),
       1, 1},
      {"contents of an array never listed", ContentsSection(Words({1, 10}), Words({0})), 0, 0},
  };
  for (const Case& c : cases) {
    VmPtr vm(CreateScriptVM());
    const ScriptStateObjects noStory = NoStory();
    ByteReader in(c.bytes);
    EXPECT_EQ(LoadScriptState(*vm, in, &noStory), c.loaded) << c.what;
    EXPECT_EQ(HeapLiveSlots(vm->heap), c.liveAfter) << c.what;
  }
}

TEST(SaveStateReaderTest, WrongTagsAnywhereAreRefused) {
  const std::vector<uint8_t> good = Section(2, 0, 2, 2, 3, 0);
  for (size_t at = 0; at + 4 <= good.size(); ++at) {
    // memcmp gives 0 on a match, so the condition holds only where none of the seven tags starts,
    // and such offsets are skipped.
    if (std::memcmp(&good[at], "STOR", 4) && std::memcmp(&good[at], "STRG", 4) &&
        std::memcmp(&good[at], "ARRA", 4) && std::memcmp(&good[at], "TABL", 4) &&
        std::memcmp(&good[at], "INST", 4) && std::memcmp(&good[at], "OBJE", 4) &&
        std::memcmp(&good[at], "TASK", 4)) {
      continue;
    }
    std::vector<uint8_t> bad = good;
    // Flips one bit in the tag's last letter, which turns "STOR" into "STOr"; a comparison that
    // ignored case would let it through.
    bad[at + 3] ^= 0x20;
    VmPtr vm(CreateScriptVM());
    const ScriptStateObjects noStory = NoStory();
    ByteReader in(bad);
    EXPECT_EQ(LoadScriptState(*vm, in, &noStory), 0) << "tag at " << at;
    EXPECT_EQ(HeapLiveSlots(vm->heap), 0u) << "tag at " << at;
  }
}

TEST(SaveStateReaderTest, CompileTimeFlagFollowsTheLoadedScript) {
  VmPtr vm(CreateScriptVM());
  const ScriptStateObjects noStory = NoStory();
  // Set beforehand, so the test shows that a load clears the flag and does not merely leave it
  // unset.
  vm->flags = kVmFlagOtherCompileTime;
  const std::vector<uint8_t> good = Section(2, 0, 2, 2, 3, 0);  // compile time 0
  ByteReader in(good);
  ASSERT_EQ(LoadScriptState(*vm, in, &noStory), 1);
  EXPECT_EQ(vm->flags & kVmFlagOtherCompileTime, 0u) << "equal compile times clear bit 8";
}

}  // namespace
}  // namespace script
