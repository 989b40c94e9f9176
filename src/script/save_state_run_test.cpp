// Saved state of a running script: a machine with classes, an instance and
// a task waiting for a native's answer is saved, reset and loaded again,
// and the task resumes when the answer comes.

#include <gtest/gtest.h>

#include "script/save_state.h"
#include "script/script_run_test_support.h"

namespace script {
namespace {

using foundation::ByteReader;
using foundation::ByteWriter;

// Version A of the script, and version B compiled later with four words
// more before "Wait"; `patch` is B's translation line for A's addresses.
std::string Source(bool recompiled, const std::string& patch) {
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

class SaveStateRunTest : public ScriptRunTest {
 protected:
  // Installs the image of `source` as the story, now and whenever a load
  // asks for it.
  bool Use(const std::string& source) {
    q7asm::AsmOutput out = q7asm::Assemble(source);
    EXPECT_TRUE(out.ok) << out.error;
    image = out.image;
    labels = out.labels;
    return out.ok;
  }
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
    taskId = waiting[0];
    waitCookie = lastCookie;

    ScriptClass* hero = NewInstance(vm, FindClass(*vm, 1));
    ASSERT_NE(hero, nullptr);
    heroId = hero->id;
    SetValueInt(h, &hero->vars[0], 77);
    SetValueObject(h, &globals[2], hero->handle);

    ScriptValue* list = &globals[0];
    NewArray(h, list, 7);
    ArraySetString(h, list, 0, "text");
    ArraySetFloat(h, list, 1, 1.75);
    ArraySetQuad(h, list, 2, 0x12, 0x80000001);
    ScriptValue table = MakeUndefined();
    NewTable(h, &table);
    ScriptValue key = MakeUndefined();
    SetValueCString(h, &key, "self");
    TableAdd(h, &table, &key, list);
    ReleaseValue(h, &key);
    ArraySetValue(h, list, 3, &table);
    ReleaseValue(h, &table);
    ArraySetValue(h, list, 4, &globals[2]);  // the instance
    ScriptValue task = MakeUndefined();
    SetValueTask(h, &task, FindTask(*vm, taskId)->handle);
    ArraySetValue(h, list, 5, &task);
    MoveValue(h, &task, &globals[1]);
  }

  std::vector<uint8_t> Save() {
    std::vector<uint8_t> bytes;
    ByteWriter out(bytes);
    EXPECT_EQ(SaveScriptState(*vm, out, 0, &hooks), 1);
    return bytes;
  }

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
    hooks.context = this;
    hooks.loadStory = LoadStory;
  }

  std::vector<uint8_t> image;
  ScriptStateObjects hooks;
  int32_t taskId = 0;
  int32_t waitCookie = 0;
  int32_t heroId = 0;
  std::string failure;
  uint32_t liveAfterReset = 0;
};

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
  EXPECT_EQ(vm->waitList.head(), &task->node);
  EXPECT_EQ(task->startingEngine, caller);
  EXPECT_EQ(vm->flags & kVmFlagOtherCompileTime, 0u);

  CallEngineResultInt(vm, kScriptEngineIndex, taskId, 10);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(waitCookie), "I11") << "the restored task finished with the late answer";
}

TEST_F(SaveStateRunTest, ARecompiledScriptMovesTheTaskThroughItsPatchTable) {
  BuildState();
  const uint32_t waitA = labels.at("wait");
  const uint32_t pcA = FindTask(*vm, taskId)->pc;
  const std::vector<uint8_t> bytes = Save();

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
    std::vector<uint8_t> bad = good;
    foundation::StoreBe32(&bad[at + 4 * static_cast<size_t>(c.word)], c.value);
    EXPECT_EQ(Restore(bad), 0) << c.what;
    EXPECT_EQ(HeapLiveSlots(vm->heap), liveAfterReset) << c.what;
  }
  EXPECT_EQ(Restore(good), 1) << failure;

  std::vector<uint8_t> roomy = good;
  foundation::StoreBe32(&roomy[at + 4 * 7], 40);
  ASSERT_EQ(Restore(roomy), 1) << failure;
  EXPECT_EQ(FindTask(*vm, taskId)->capacity, 64) << "a saved capacity of 40 gets 64 slots";
  CallEngineResultInt(vm, kScriptEngineIndex, taskId, 1);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(waitCookie), "I2") << "the values kept their distance from the stack's end";
}

}  // namespace
}  // namespace script
