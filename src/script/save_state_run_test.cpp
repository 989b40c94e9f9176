// Saved state of a running script: a machine with classes, an instance and
// a task waiting for a native's answer is saved, reset and loaded again,
// and the task resumes when the answer comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "script/format.h"
#include "script/save_state.h"
#include "script/script_run_test_support.h"

namespace script {
namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

// Version A of the script, and version B compiled later with four words
// more before "Wait"; `patch` is B's translation line for A's addresses.
std::string Source(bool recompiled, const std::string& patch) {
  // The padding sits inside Pad and leaves its stack balanced, so Wait has the same code in both
  // versions and only its address moves. Wait adds 1 to whatever T_Later answers, which is how a
  // test sees that the task really went on: an answer of 10 ends as I11.
  return std::string(R"(
    .ctim )") + (recompiled ? "2000" : "1000") + R"(
    .var list zero
    .var waiter zero
    .var hero zero
    )" + patch + R"(
    end
.func Pad
    room 4
)" + (recompiled ? "    push0\n    pop\n    push0\n    pop\n" : "") + R"(
    push0
    ret
wait:
.func Wait
    room 4
    pushi 5
    pushi 6
    push2
    native T_Later
    push1
    add
    ret
.class 1
    .var health int 3
    .var name string "ship"
)";
}

// A test runs BuildState, then Save, then Restore, and finally answers the waiting native. To load
// the state into a different script, it calls Use between Save and Restore, since Restore takes
// whatever image was stored last.
class SaveStateRunTest : public ScriptRunTest {
 protected:
  // Installs the image of `source` as the story, now and whenever a load
  // asks for it.
  bool Use(const std::string& source) {
    // Only the assembled bytes and the label addresses are kept here. The machine gets the image
    // when LoadStory parses it, so Use alone does not change a running script.
    q7asm::AsmOutput out = q7asm::Assemble(source);
    EXPECT_TRUE(out.ok) << out.error;
    image = out.image;
    labels = out.labels;
    return out.ok;
  }
  // Static because the hook is a plain function that gets the fixture through `context`. The image
  // is parsed anew on each call, as the parsed form is moved into the machine and cannot be used
  // twice.
  static int LoadStory(void* context, ScriptVM& vm, const char* name) {
    auto* self = static_cast<SaveStateRunTest*>(context);
    EXPECT_STREQ(name, "test");
    ImageResult parsed = ParseScriptImage(self->image);
    return parsed.status == ImageStatus::kOk &&
           InstallScriptImage(&vm, std::move(parsed.image), "test");
  }

  // The program state of version A: a list of every kind of value in
  // global 0, a TASK value in global 1, an instance in global 2, and a
  // task waiting for T_Later.
  void BuildState() {
    ASSERT_TRUE(Use(Source(false, "")));
    ASSERT_TRUE(Load(Source(false, "")));
    ScriptHeap& h = vm->heap;
    ScriptValue* globals = vm->classes[0].vars;
    ASSERT_EQ(vm->classes[0].varCount, 3u);
    ASSERT_EQ(Call("Wait"), 1);
    ASSERT_EQ(waiting.size(), 1u);
    // The id and the cookie are kept because the task is looked up by id after the load, and its
    // result by the cookie of the call that started it.
    taskId = waiting[0];
    waitCookie = lastCookie;

    ScriptClass* hero = NewInstance(vm, FindClass(*vm, 1));
    ASSERT_NE(hero, nullptr);
    heroId = hero->id;
    // 77 differs from the declared default of 3, so a load that merely created a new instance of
    // class 1 would fail the later check. The second variable keeps its default "ship".
    SetValueInt(h, &hero->vars[0], 77);
    SetValueObject(h, &globals[2], hero->handle);

    ScriptValue* list = &globals[0];
    // Seven elements, of which 0 to 5 are filled below; the last stays unset and has to pass
    // through the save as well.
    NewArray(h, list, 7);
    ArraySetString(h, list, 0, "text");
    ArraySetFloat(h, list, 1, 1.75);
    // The high half 0x12 must be lost and the low half has its top bit set, so the value read back
    // also shows that the low half is taken as a signed number.
    ArraySetQuad(h, list, 2, 0x12, 0x80000001);
    ScriptValue table = MakeUndefined();
    NewTable(h, &table);
    ScriptValue key = MakeUndefined();
    SetValueCString(h, &key, "self");
    // The table holds the list and, two steps further down, the list holds the table. After the
    // local references are released, this cycle keeps both records alive.
    TableAdd(h, &table, &key, list);
    ReleaseValue(h, &key);
    ArraySetValue(h, list, 3, &table);
    ReleaseValue(h, &table);
    ArraySetValue(h, list, 4, &globals[2]);  // the instance
    ScriptValue task = MakeUndefined();
    SetValueTask(h, &task, FindTask(*vm, taskId)->handle);
    ArraySetValue(h, list, 5, &task);
    // MoveValue and CopyValue take the source first and the destination second, while
    // ArraySetValue names its destination first. The move hands the reference to global 1, so the
    // local needs no release.
    MoveValue(h, &task, &globals[1]);
  }

  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    ByteWriter out(bytes);
    EXPECT_EQ(SaveScriptState(*vm, out, 0, &hooks), 1);
    return bytes;
  }

  // The result is returned unchecked because several tests expect a refusal. `failure` is written
  // only when the load returns 0, and then holds the field at which the reader stopped.
  int Restore(const std::vector<uint8_t>& bytes) {
    ResetVm(vm);  // the end of the previous location
    // The list and its table hold each other, so they outlive the reset
    // with their ids, which the load must take over.
    liveAfterReset = HeapLiveSlots(vm->heap);
    ByteReader in(bytes);
    const int ok = LoadScriptState(*vm, in, &hooks);
    if (!ok) failure = in.failField();
    return ok;
  }

  void SetUp() override {
    ScriptRunTest::SetUp();
    // Just the story hook is set, so classes, instances and tasks go through the machine's own
    // code rather than through the writeObjects and readObjects hooks.
    hooks.context = this;
    hooks.loadStory = LoadStory;
  }

  // The bytes LoadStory parses on each load; replacing them between a save and a load plays the
  // part of a recompiled script.
  std::vector<uint8_t> image;
  ScriptStateObjects hooks;
  int32_t taskId = 0;
  int32_t waitCookie = 0;
  int32_t heroId = 0;
  std::string failure;
  // Live heap slots after the reset and before the load. It need not be 0, because cycles survive
  // the reset, so a refused load is measured against this count.
  uint32_t liveAfterReset = 0;
};

// Tables held every way a running game holds them: directly by a global,
// a class variable and an instance variable, on a waiting task's stack,
// inside another table and inside an array, and each of a second set by
// a global and an instance at once. Tables of 0, 1, 2 and 40 entries mix
// integer, pool-string and dynamic-string keys with integer, text, float,
// array and table values.
constexpr const char* kHolders = R"(
.var d0 zero
.var d1 zero
.var d2 zero
.var d3 zero
.var outer zero
.var list zero
.var s0 zero
.var s1 zero
.var s2 zero
.var s3 zero
.var t0 zero
.var t1 zero
.var t2 zero
.var t3 zero
.var k0 string "alpha"
.var k1 string "beta"
    end
.func Hold
    room 8
    getg 10
    getg 11
    getg 12
    getg 13
    push0
    native T_Later
    pop
    popn 3
    ret
.class 1
.var c0 zero
.var c1 zero
.var c2 zero
.var c3 zero
)";

// Index i picks the size for the i-th variable of every holder, so each way of holding a table is
// tried with each size.
constexpr int32_t kTableSizes[] = {0, 1, 2, 40};

// A text form in which a table's entries are sorted: a loaded table holds
// the same entries, but its chains may come out in another order.
std::string Canonical(ScriptHeap& heap, const ScriptValue* v, int depth = 0) {
  // Bounds the walk for values that contain themselves: levels 0 to 8 are written out and anything
  // deeper becomes "...".
  if (depth > 8) return "...";
  if (v->type == VARTYPE_ARRAY) {
    std::string out = "{";
    for (int32_t i = 0; i < ArraySize(heap, v); ++i) {
      out += (i ? "," : "") + Canonical(heap, GetArrayElement(heap, v, i), depth + 1);
    }
    return out + "}";
  }
  if (v->type == VARTYPE_TABLE) {
    std::vector<std::string> entries;
    // TableNext walks the keys, starting from nullptr, and returns nullptr at the end. The value
    // is then fetched by key, so each entry also proves that a loaded key can still be found by
    // lookup.
    for (const ScriptValue* k = TableNext(heap, v, nullptr); k != nullptr;
         k = TableNext(heap, v, k)) {
      entries.push_back(Canonical(heap, k, depth + 1) + ":" +
                        Canonical(heap, TableFind(heap, v, k), depth + 1));
    }
    std::sort(entries.begin(), entries.end());
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out + "]";
  }
  ScriptValue text = MakeUndefined();
  std::string out = ValueToText(heap, &text, v);
  // `out` already has its own copy of the characters, so the script value that may hold the text
  // can be released.
  ReleaseValue(heap, &text);
  return out;
}

// Works on the variables of kHolders, so Use and Load must have run with that source before
// MakeTable or Snapshot is called.
class TableKeepingTest : public SaveStateRunTest {
 protected:
  // A new table of n entries; `seed` tells the tables apart.
  ScriptValue MakeTable(int32_t n, int32_t seed) {
    // The caller owns the returned reference and has to move it into a holder or release it;
    // otherwise the record would stay alive on behalf of a local variable.
    ScriptHeap& h = vm->heap;
    ScriptValue table = MakeUndefined();
    NewTable(h, &table);
    const ScriptValue* globals = vm->classes[0].vars;
    // The key kind repeats every 3 entries and the value kind every 5, so 40 entries cover all 15
    // pairs. With seed 2, entry 2 is "k2.2" with 2.5, and entry 3 is 2003 with an array.
    for (int32_t i = 0; i < n; ++i) {
      ScriptValue key = MakeUndefined(), value = MakeUndefined();
      char text[32];
      switch (i % 3) {
        case 0:
          SetValueInt(h, &key, seed * 1000 + i);
          break;
        case 1:
          if (i < 4) {
            CopyValue(h, &globals[14 + i / 3], &key);  // "alpha", "beta" from the pool
          } else {
            std::snprintf(text, sizeof text, "key%d", i);
            SetValueCString(h, &key, text);
          }
          break;
        default:
          std::snprintf(text, sizeof text, "k%d.%d", seed, i);
          SetValueCString(h, &key, text);
      }
      switch (i % 5) {
        case 0:
          SetValueInt(h, &value, -i);
          break;
        case 1:
          std::snprintf(text, sizeof text, "v%d", i);
          SetValueCString(h, &value, text);
          break;
        case 2:
          SetValueFloat(h, &value, i + 0.5);
          break;
        case 3:
          // Element 0 is left unset on purpose of the comparison: an array with a gap has to come
          // back with the same gap.
          NewArray(h, &value, 2);
          ArraySetInt(h, &value, 1, i);
          break;
        default:
          NewTable(h, &value);
          // The inner table uses the outer key as both its key and its value; entry 4 becomes
          // "key4" holding a table that maps "key4" to "key4".
          TableAdd(h, &value, &key, &key);
      }
      TableAdd(h, &table, &key, &value);
      // The table has its own references after the add, so the two made in this round are given
      // up. Without this the records would outlive the table.
      ReleaseValue(h, &key);
      ReleaseValue(h, &value);
    }
    return table;
  }

  // Every table where it is held, in a fixed order.
  std::vector<std::string> Snapshot() {
    ScriptHeap& h = vm->heap;
    std::vector<std::string> out;
    const ScriptValue* g = vm->classes[0].vars;
    for (int i = 0; i < 4; ++i) out.push_back("global " + Canonical(h, &g[i]));
    for (int i = 0; i < 4; ++i) {
      out.push_back("class " + Canonical(h, &FindClass(*vm, 1)->vars[i]));
      out.push_back("instance " + Canonical(h, &FindClass(*vm, plainId)->vars[i]));
      ScriptValue key = MakeInt(i);
      const ScriptValue* inner = TableFind(h, &g[4], &key);
      out.push_back("in table " + (inner != nullptr ? Canonical(h, inner) : "missing"));
      out.push_back("in array " + Canonical(h, GetArrayElement(h, &g[5], i)));
      out.push_back("shared " + Canonical(h, &g[6 + i]));
      // Equal text is not enough for a shared table, since two equal copies would print alike.
      // Comparing payloads shows whether the global and the instance still refer to the same
      // record.
      out.push_back(g[6 + i].type == VARTYPE_TABLE &&
                            g[6 + i].payload() == FindClass(*vm, sharedId)->vars[i].payload()
                        ? "one record"
                        : "two records");
    }
    const ScriptTask* task = FindTask(*vm, taskId);
    // Without the task the stack lines are missing, so the comparison with the earlier snapshot
    // fails instead of reading through a null pointer.
    if (task == nullptr) return out;
    // `top` is zero or negative and counts from the end of the stack. With a capacity of 64 and a
    // top of -5, the walk covers slots 59 to 63. Slots that hold no table are skipped.
    for (const ScriptValue* v = task->stack + task->capacity + task->top;
         v < task->stack + task->capacity; ++v) {
      if (v->type == VARTYPE_TABLE) out.push_back("on the stack " + Canonical(h, v));
    }
    return out;
  }

  // The instance whose variables hold tables of their own; the one in sharedId holds the same
  // records as globals 6 to 9.
  int32_t plainId = 0;
  int32_t sharedId = 0;
};

TEST_F(TableKeepingTest, TablesComeBackWholeWhereverTheyAreHeld) {
  ASSERT_TRUE(Use(kHolders));
  ASSERT_TRUE(Load(kHolders));
  ScriptHeap& h = vm->heap;
  // Globals are numbered in the order of the .var lines in kHolders: 0 to 3 direct, 4 the outer
  // table, 5 the list, 6 to 9 shared, 10 to 13 for the stack, 14 and 15 the pool strings.
  ScriptValue* g = vm->classes[0].vars;
  ScriptClass* plain = NewInstance(vm, FindClass(*vm, 1));
  ScriptClass* shared = NewInstance(vm, FindClass(*vm, 1));
  ASSERT_TRUE(plain != nullptr && shared != nullptr);
  plainId = plain->id;
  sharedId = shared->id;
  NewTable(h, &g[4]);
  NewArray(h, &g[5], 4);
  for (int i = 0; i < 4; ++i) {
    const int32_t n = kTableSizes[i];
    // Every holder gets its own seed, so a non-empty table that came back in the wrong place would
    // show different keys.
    ScriptValue t = MakeTable(n, 1);
    MoveValue(h, &t, &g[i]);
    t = MakeTable(n, 2);
    MoveValue(h, &t, &FindClass(*vm, 1)->vars[i]);
    t = MakeTable(n, 3);
    MoveValue(h, &t, &plain->vars[i]);
    t = MakeTable(n, 4);
    ScriptValue key = MakeInt(i);
    TableAdd(h, &g[4], &key, &t);
    ReleaseValue(h, &t);
    t = MakeTable(n, 5);
    ArraySetValue(h, &g[5], i, &t);
    ReleaseValue(h, &t);
    t = MakeTable(n, 6);
    // The copy followed by the move leaves two references to one record, one in the instance and
    // one in the global.
    CopyValue(h, &t, &shared->vars[i]);
    MoveValue(h, &t, &g[6 + i]);
    t = MakeTable(n, 7);
    MoveValue(h, &t, &g[10 + i]);
  }
  ASSERT_EQ(Call("Hold"), 1);
  ASSERT_EQ(waiting.size(), 1u);
  taskId = waiting[0];
  waitCookie = lastCookie;
  for (int i = 10; i < 14; ++i) SetValueInt(h, &g[i], 0);  // the stack alone holds these

  const std::vector<std::string> before = Snapshot();
  // 4 + 24 + 4 = 32 lines; the last four are there only if all four tables were found on the
  // waiting task's stack.
  ASSERT_EQ(before.size(), 4u + 4 * 6 + 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(before[4 + 6 * i + 5], "one record");
  }
  const std::vector<uint8_t> bytes = Save();
  ASSERT_EQ(Restore(bytes), 1) << failure;
  EXPECT_EQ(Snapshot(), before);

  // Hold pops the answer 5 and then three more values, which are the tables of 40, 2 and 1
  // entries. What is left to return is the empty one, hence "T0".
  CallEngineResultInt(vm, kScriptEngineIndex, taskId, 5);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(waitCookie), "T0") << "the task resumed and returned its first table";
}

TEST_F(SaveStateRunTest, AWaitingTaskResumesAfterSaveResetAndLoad) {
  BuildState();
  const std::vector<uint8_t> bytes = Save();
  ASSERT_EQ(Restore(bytes), 1) << failure;
  ScriptHeap& h = vm->heap;
  ScriptValue* globals = vm->classes[0].vars;

  ScriptValue* list = &globals[0];
  EXPECT_STREQ(GetValueString(h, GetArrayElement(h, list, 0)), "text");
  EXPECT_EQ(GetValueFloat(h, GetArrayElement(h, list, 1)), 1.75);
  EXPECT_EQ(*HeapQuad(h, GetArrayElement(h, list, 2)->payload()), int32_t(0x80000001))
      << "a quad keeps only its low half";
  ScriptValue key = MakeUndefined();
  SetValueCString(h, &key, "self");
  ScriptValue* self = TableFind(h, GetArrayElement(h, list, 3), &key);
  ReleaseValue(h, &key);
  ASSERT_NE(self, nullptr);
  // Equal payloads mean the same record, so the cycle was rebuilt and not unrolled into a copy.
  EXPECT_EQ(self->payload(), list->payload()) << "the table still holds the list";
  EXPECT_EQ(ValueRecordId(h, GetArrayElement(h, list, 4), 0), heroId)
      << "an instance is known when arrays are read";
  EXPECT_EQ(GetArrayElement(h, list, 5)->type, kMarkerTask)
      << "tasks are rebuilt last, so an array's TASK value is a marker";
  EXPECT_EQ(globals[1].type, kMarkerTask) << "as is a class variable's";
  EXPECT_EQ(globals[1].asInt(), taskId);

  ScriptClass* hero = FindClass(*vm, heroId);
  ASSERT_NE(hero, nullptr);
  EXPECT_EQ(hero->classId, 1);
  ASSERT_EQ(hero->varCount, 2u);
  EXPECT_EQ(GetValueInt(&hero->vars[0]), 77);
  EXPECT_STREQ(GetValueString(h, &hero->vars[1]), "ship");
  EXPECT_EQ(ValueRecordId(h, &globals[2], 0), heroId);

  ScriptTask* task = FindTask(*vm, taskId);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->state, kTaskWaiting);
  // The load must also link the task into the wait list, not just into the task table.
  EXPECT_EQ(vm->waitList.head(), &task->node);
  EXPECT_EQ(task->startingEngine, caller);
  // Both sides were compiled as 1000, so the loaded script does not count as a different one.
  EXPECT_EQ(vm->flags & kVmFlagOtherCompileTime, 0u);

  CallEngineResultInt(vm, kScriptEngineIndex, taskId, 10);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(waitCookie), "I11") << "the restored task finished with the late answer";
}

TEST_F(SaveStateRunTest, ARecompiledScriptMovesTheTaskThroughItsPatchTable) {
  BuildState();
  // Read before Use runs again, because Use replaces `labels` with those of version B.
  const uint32_t waitA = labels.at("wait");
  const uint32_t pcA = FindTask(*vm, taskId)->pc;
  const std::vector<uint8_t> bytes = Save();

  // The pair says that addresses from `wait` on move up by four. If `wait` were 20, the pair would
  // be 20:24 and a saved pc of 27 would become 31.
  const std::string patch =
      ".patch 1000 " + std::to_string(waitA) + ":" + std::to_string(waitA + 4);
  ASSERT_TRUE(Use(Source(true, patch)));
  ASSERT_EQ(Restore(bytes), 1) << failure;
  EXPECT_EQ(vm->flags & kVmFlagOtherCompileTime, kVmFlagOtherCompileTime);
  ScriptTask* task = FindTask(*vm, taskId);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->pc, pcA + 4);
  EXPECT_EQ(TranslateAddress(*vm, 1000, waitA - 1), waitA - 1) << "below the first pair: kept";

  CallEngineResultInt(vm, kScriptEngineIndex, taskId, 20);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(waitCookie), "I21");
}

TEST_F(SaveStateRunTest, ATaskTheTranslationCannotPlaceRefusesTheLoad) {
  BuildState();
  const uint32_t waitA = labels.at("wait");
  const std::vector<uint8_t> bytes = Save();
  // The second patch is off by one: it moves the addresses by five words where the code moved by
  // four, so the pc does not land where the task can go on.
  for (const std::string& patch :
       {std::string(""),  // no record: the addresses stay, now inside the padding
        ".patch 1000 " + std::to_string(waitA) + ":" + std::to_string(waitA + 5)}) {
    ASSERT_TRUE(Use(Source(true, patch)));
    EXPECT_EQ(Restore(bytes), 0) << "patch '" << patch << "' must not place the task";
    EXPECT_EQ(foundation::HashCount(vm->tasks), 0u) << "the refused load was reset";
    EXPECT_EQ(vm->classCount, 0);
    EXPECT_EQ(HeapLiveSlots(vm->heap), liveAfterReset) << "nothing of the refused load stays";
  }
}

TEST_F(SaveStateRunTest, HostileTaskRecordsAreRefused) {
  BuildState();
  const std::vector<uint8_t> good = Save();
  // The task record follows the last "task" tag.
  size_t at = 0;
  for (size_t i = 0; i + 4 <= good.size(); ++i) {
    if (std::memcmp(&good[i], "task", 4) == 0) at = i + 4;
  }
  ASSERT_NE(at, 0u);
  // `word` counts 32-bit words from the start of the task record: 0 is the task id, 2 the engine
  // row, 6 the stack top and 7 the capacity. Word 6 thus starts 24 bytes after the tag.
  struct Case {
    const char* what;
    int word;
    uint32_t value;
  };
  const Case cases[] = {
      {"engine row past the table", 2, 32},
      {"negative engine row", 2, 0xFFFFFFFF},
      {"stack deeper than its capacity", 6, static_cast<uint32_t>(-100)},
      {"positive top", 6, 1},
      {"capacity beyond the limit", 7, 16385},
      {"capacity 0", 7, 0},
      {"task id 0", 0, 0},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that exactly one word differs from a section that loads.
    std::vector<uint8_t> bad = good;
    foundation::StoreBe32(&bad[at + 4 * static_cast<size_t>(c.word)], c.value);
    EXPECT_EQ(Restore(bad), 0) << c.what;
    EXPECT_EQ(HeapLiveSlots(vm->heap), liveAfterReset) << c.what;
  }
  // The unchanged bytes still load after all the refusals, so it was the altered word that was
  // refused and the machine remains usable.
  EXPECT_EQ(Restore(good), 1) << failure;

  std::vector<uint8_t> roomy = good;
  // The saved values are placed by their distance from the stack's end, so the larger stack
  // changes their slot numbers but not what the task finds relative to its top.
  foundation::StoreBe32(&roomy[at + 4 * 7], 40);
  ASSERT_EQ(Restore(roomy), 1) << failure;
  EXPECT_EQ(FindTask(*vm, taskId)->capacity, 64) << "a saved capacity of 40 gets 64 slots";
  CallEngineResultInt(vm, kScriptEngineIndex, taskId, 1);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(waitCookie), "I2") << "the values kept their distance from the stack's end";
}

}  // namespace
}  // namespace script
