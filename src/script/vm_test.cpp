/*
 * Checks a script machine from creation through loading to freeing, by its fields, its lookups and
 * its memory statistics. The ScriptVmTest cases work on a bare machine or install kCode and kPool
 * by hand; the ScriptLoadTest cases assemble source text into an image and serve it through an
 * in-memory reader, so they need no files on disk. VmPtr frees a machine at the end of its scope,
 * so a value a test releases itself must be released before that.
 */
#include "script/vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "q7asm/assembler.h"
#include "script/array.h"
#include "script/call.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"

namespace script {
namespace {

constexpr char kPool[] = "\0Init\0Run";  // "Init" at 1, "Run" at 6
// The literal's own NUL is left out, giving 9 bytes, so that the tests depend on the NUL
// VmSetProgram adds after "Run".
constexpr uint32_t kPoolSize = sizeof kPool - 1;
// The tests that install these words never run them; they only look at the stored words and at the
// size, 3 words or 6 bytes.
constexpr uint16_t kCode[] = {84, 9, 53};

struct VmDeleter {
  void operator()(ScriptVM* vm) const { FreeScriptVM(vm); }
};
using VmPtr = std::unique_ptr<ScriptVM, VmDeleter>;

TEST(ScriptVmTest, CreatedMachineIsEmpty) {
  VmPtr vm(CreateScriptVM());
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->storyName, nullptr);
  EXPECT_EQ(vm->code, nullptr);
  EXPECT_TRUE(vm->runList.empty());
  EXPECT_TRUE(vm->waitList.empty());
  EXPECT_EQ(vm->maxOpCount, 10000000);
  EXPECT_EQ(vm->engineCount, 2) << "row 0 stays empty, row 1 is the machine's own engine";
  EXPECT_EQ(vm->ownEngine, 1);
  // Peaks rather than current counts are read, so an allocation made and freed during creation
  // would show too. The registries are therefore not counted.
  for (int c = 0; c < kAllocTypeCount; ++c) EXPECT_EQ(vm->heap.stats.peakBlocks[c], 0);
  ScriptTask* task = NewTask(vm.get());
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->id, 2) << "registries start their ids at 1 and hand out 2 first";
  EXPECT_EQ(task->capacity, 32);
  EXPECT_EQ(vm->heap.stats.currentBytes[SEALLOCTYPE_STACK], 160) << "32 slots of 5 bytes";
}

TEST(ScriptVmTest, ProgramAndStoryAreCountedAndDroppedByReset) {
  VmPtr vm(CreateScriptVM());
  ASSERT_TRUE(VmSetStory(vm.get(), "intro"));
  ASSERT_TRUE(VmSetProgram(vm.get(), kCode, 3, kPool, kPoolSize));
  EXPECT_STREQ(vm->storyName, "intro");
  EXPECT_EQ(vm->heap.stats.currentBytes[SEALLOCTYPE_9], 6);
  // The 10 are the 9 pool bytes and the added NUL. Neither the code's padding words nor the
  // prepared steps appear in the sum, and the block count of 2 confirms it.
  EXPECT_EQ(vm->heap.stats.currentBytes[SEALLOCTYPE_PROG], 6 + 10) << "code words and pool";
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_PROG], 2);
  EXPECT_EQ(vm->code[2], 53);

  // A reset does not walk arrays, so this one lives on through the reference held here and has to
  // be released by the test.
  ScriptValue kept = MakeUndefined();
  NewArray(vm->heap, &kept, 2);
  ResetVm(vm.get());
  EXPECT_EQ(vm->storyName, nullptr) << "no story after a reset, so no result hand-back";
  EXPECT_EQ(vm->code, nullptr);
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_PROG], 0);
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_9], 0);
  EXPECT_EQ(ArraySize(vm->heap, &kept), 2) << "an array still referenced survives the reset";
  ReleaseValue(vm->heap, &kept);
}

TEST(ScriptVmTest, StringPoolLookups) {
  VmPtr vm(CreateScriptVM());
  ASSERT_TRUE(VmSetProgram(vm.get(), kCode, 3, kPool, kPoolSize));
  EXPECT_STREQ(SB_String(*vm, 0), "SB_String(0)");
  EXPECT_STREQ(SB_String(*vm, 1), "Init");
  EXPECT_STREQ(SB_String(*vm, 6), "Run") << "the last text ends at our own NUL";
  // The added NUL lies at offset 9, but the pool view ends before it, so the lookup answers " " as
  // for an offset outside the pool. A negative offset gives nullptr instead, and offset 0 a fixed
  // text.
  EXPECT_STREQ(SB_String(*vm, kPoolSize), " ");
  EXPECT_EQ(SB_String(*vm, -1), nullptr);
  ScriptValue run = MakeString(6);
  EXPECT_STREQ(GetValueString(vm->heap, &run), "Run") << "values read the installed pool";
  ResetVm(vm.get());
  EXPECT_STREQ(SB_String(*vm, 6), " ") << "no pool after a reset";
}

TEST(ScriptVmTest, SeveralMachinesAtOnce) {
  VmPtr config(CreateScriptVM());
  VmPtr game(CreateScriptVM());
  ASSERT_TRUE(VmSetProgram(config.get(), kCode, 3, kPool, kPoolSize));
  ScriptValue table = MakeUndefined();
  NewTable(game->heap, &table);
  ScriptValue key = MakeString(1);
  ScriptValue value = MakeInt(3);
  TableAdd(game->heap, &table, &key, &value);
  EXPECT_EQ(game->heap.stats.currentBlocks[SEALLOCTYPE_TABLE], 1);
  EXPECT_EQ(config->heap.stats.currentBlocks[SEALLOCTYPE_TABLE], 0)
      << "each machine counts its own memory";
  EXPECT_STREQ(SB_String(*game, 1), " ") << "the game machine has no program yet";
  // Destroys the whole config machine, heap included, while the table in the other heap is still
  // referenced.
  config.reset();
  EXPECT_EQ(TableSize(game->heap, &table), 1) << "freeing one machine leaves the other intact";
  ReleaseValue(game->heap, &table);
}

// Neither value is released on purpose: the array contains itself, so its count could not reach
// zero by releasing `a` alone. FreeScriptVM has to free both records from the heap, whatever their
// counts.
TEST(ScriptVmTest, FreeingTakesLiveValuesAlong) {
  VmPtr vm(CreateScriptVM());
  ASSERT_TRUE(VmSetStory(vm.get(), "s"));
  ScriptValue a = MakeUndefined();
  NewArray(vm->heap, &a, 0);
  ArrayAppend(vm->heap, &a, &a);  // a cycle no release can end
  ScriptValue text = MakeUndefined();
  SetValueCString(vm->heap, &text, "held by nobody who frees it");
  // LeakSanitizer reports anything FreeScriptVM leaves behind.
}

TEST(ScriptVmTest, ProgramWithoutMemoryKeepsTheOldOne) {
  VmPtr vm(CreateScriptVM());
  ASSERT_TRUE(VmSetProgram(vm.get(), kCode, 3, kPool, kPoolSize));
  // With this set, the allocations of both calls below fail; 0 switches the failures off again.
  // The rejected program has 2 words and "x" at offset 1, so length 3 and "Init" afterwards show
  // that the old one is still installed.
  vm->heap.stats.failAfter = 1;
  EXPECT_FALSE(VmSetProgram(vm.get(), kCode, 2, "\0x", 2));
  EXPECT_FALSE(VmSetStory(vm.get(), "late"));
  vm->heap.stats.failAfter = 0;
  EXPECT_EQ(vm->codeLength, 3u);
  EXPECT_STREQ(SB_String(*vm, 1), "Init");
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_PROG], 2) << "the half-made copy was freed";
}

// Class 30 comes before its father 10, and the ids are not ascending, so sorting and father links
// are both put to work. The globals cover an int, a string, a float and an array, which takes
// SetFromConst through its float branch and its raw one. Classes 20 and 30 add one variable each
// to the one they inherit.
constexpr const char* kStory = R"(
.ctim 77
.patch 0 10:12
.var count int -7
.var name string "hello"
.var ratio float 0.25
.var list array
    end
.func Init
    push1
    ret
.class 30 father 10
.var extra int 3
.class 10
.var hp int 100
.func Fire
    push2
    ret
.class 20 father 10
.var shield float -2.5
)";

std::vector<uint8_t> Assembled(const char* source) {
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  q7asm::AsmOutput out = q7asm::Assemble(source);
  EXPECT_TRUE(out.ok) << out.error;
  return out.image;
}

ReadFileFn Files(std::map<std::string, std::vector<uint8_t>> files) {
  // The map is captured by copy, since the reader outlives the parameter. A name not in the map
  // gives nullopt, which the loader takes as a missing file.
  return [files](const std::string& name) -> std::optional<std::vector<uint8_t>> {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ScriptLoadTest, LoadsClassesVariablesAndPatches) {
  VmPtr vm(CreateScriptVM());
  ASSERT_EQ(LoadScriptImage(vm.get(), "story", Files({{"L\\story.obj", Assembled(kStory)}})), 1)
      << "found under the script path pattern";
  EXPECT_STREQ(vm->storyName, "story") << "the story name is the name as asked";
  EXPECT_EQ(vm->compileTime, 77u);
  ASSERT_EQ(vm->classCount, 4);
  const int32_t sorted[] = {0, 10, 20, 30};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vm->classes[i].id, sorted[i]) << "classes sorted by id";

  const ScriptClass* globals = FindClass(*vm, 0);
  ASSERT_NE(globals, nullptr);
  ASSERT_EQ(globals->varCount, 4u);
  EXPECT_EQ(globals->vars[0].asInt(), -7);
  EXPECT_STREQ(GetValueString(vm->heap, &globals->vars[1]), "hello");
  EXPECT_EQ(GetValueFloat(vm->heap, &globals->vars[2]), 0.25);
  EXPECT_EQ(globals->vars[3].type, VARTYPE_ARRAY);

  const ScriptClass* sub = FindClass(*vm, 30);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->father, FindClass(*vm, 10)) << "a father listed after its son is still found";
  ASSERT_EQ(sub->varCount, 2u);
  EXPECT_EQ(sub->vars[0].asInt(), 100) << "the root's variables come first";
  EXPECT_EQ(sub->vars[1].asInt(), 3);
  EXPECT_EQ(GetValueFloat(vm->heap, &FindClass(*vm, 20)->vars[1]), -2.5);
  EXPECT_EQ(FindClass(*vm, 15), nullptr);
  EXPECT_EQ(FindClass(*vm, -1), nullptr) << "-1 never names an instance";

  auto* patch = static_cast<ScriptPatch*>(foundation::HashGet(vm->patches, 1));
  ASSERT_NE(patch, nullptr) << "a patch for compile time 0 is kept under 1";
  EXPECT_EQ(patch->pairCount, 1u);
  EXPECT_EQ(patch->pairs[1], 12u);
  EXPECT_EQ(ObjectHasFunction(*vm, 30, "Fire"), 0) << "class 30 declares no function itself";
  EXPECT_EQ(ObjectHasFunction(*vm, 20, "Fire"), 0);
  EXPECT_EQ(ObjectHasFunction(*vm, 10, "Fire"), 1);
}

TEST(ScriptLoadTest, MissingFileLeavesTheMachineAlone) {
  VmPtr vm(CreateScriptVM());
  // "junk" exists but holds no image, while "other" does not exist. Both loads return 0 and print
  // the same text, so only the state of the machine afterwards tells the two failures apart.
  const auto files = Files({{"story", Assembled(kStory)}, {"junk", {'n', 'o', 'n', 'e'}}});
  ASSERT_EQ(LoadScriptImage(vm.get(), "story", files), 1) << "found under the name as given";
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadScriptImage(vm.get(), "other", files), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found.\n");
  EXPECT_STREQ(vm->storyName, "story") << "a missing file leaves the loaded script";
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadScriptImage(vm.get(), "junk", files), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found.\n");
  EXPECT_EQ(vm->storyName, nullptr) << "a file without an image resets the machine";
  EXPECT_EQ(vm->classCount, 0);
}

TEST(ScriptLoadTest, ResetEndsTasksInstancesAndTheScript) {
  VmPtr vm(CreateScriptVM());
  ASSERT_EQ(LoadScriptImage(vm.get(), "story", Files({{"story", Assembled(kStory)}})), 1);
  ASSERT_NE(NewInstance(vm.get(), FindClass(*vm, 20)), nullptr);
  ScriptTask* task = NewTask(vm.get());
  ASSERT_NE(task, nullptr);
  ScriptValue kept = MakeUndefined();
  NewArray(vm->heap, &kept, 3);
  // This reference outlasts the task's record, so the test can ask what a value naming an ended
  // task reads as.
  ScriptValue taskRef = MakeUndefined();
  SetValueTask(vm->heap, &taskRef, task->handle);
  ResetVm(vm.get());
  for (int category : {SEALLOCTYPE_2, SEALLOCTYPE_9, SEALLOCTYPE_OBJECT, SEALLOCTYPE_PROG,
                       SEALLOCTYPE_INST, SEALLOCTYPE_TASK, SEALLOCTYPE_STACK}) {
    EXPECT_EQ(vm->heap.stats.currentBlocks[category], 0) << "category " << category;
  }
  EXPECT_EQ(ArraySize(vm->heap, &kept), 3) << "a value held elsewhere survives";
  // The last argument differs from the expected 0, so the answer cannot be that argument handed
  // back.
  EXPECT_EQ(ValueRecordId(vm->heap, &taskRef, -5), 0) << "the reset task reads as ended";
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u);
  EXPECT_EQ(foundation::HashCount(vm->instances), 0u);
  ReleaseValue(vm->heap, &kept);
  ReleaseValue(vm->heap, &taskRef);
  // Once both references are gone no slot is left, so the handles of the classes, the instance and
  // the task were given back as well.
  EXPECT_EQ(HeapLiveSlots(vm->heap), 0u);
}

TEST(ScriptLoadTest, TwoMachinesRunTheirOwnScripts) {
  VmPtr config(CreateScriptVM());
  VmPtr game(CreateScriptVM());
  ASSERT_EQ(LoadScriptImage(config.get(), "c", Files({{"c", Assembled("    end\n.func F\n    push3\n    ret\n")}})), 1);
  ASSERT_EQ(LoadScriptImage(game.get(), "g", Files({{"g", Assembled("    end\n.func F\n    push5\n    ret\n")}})), 1);
  // It is static so that the lambda can reach it without a capture and still convert to a plain
  // function pointer. Both machines write to it, so each result is checked before the next call.
  // The recorder gets row 2 because rows 0 and 1 are taken.
  static int32_t last = 0;
  EngineEntry recorder{};
  recorder.intResult = [](void*, int32_t, int32_t n) { last = n; };
  ASSERT_EQ(RegisterEngine(config.get(), recorder), 2);
  ASSERT_EQ(RegisterEngine(game.get(), recorder), 2);
  EXPECT_EQ(CallScriptFunction(config.get(), 2, 0, 0, "F", 1, {}), 1);
  EXPECT_EQ(last, 3);
  EXPECT_EQ(CallScriptFunction(game.get(), 2, 0, 0, "F", 1, {}), 1);
  EXPECT_EQ(last, 5);
}

TEST(ScriptLoadTest, DebugAddressNamesTheFunction) {
  VmPtr vm(CreateScriptVM());
  ASSERT_EQ(LoadScriptImage(vm.get(), "story", Files({{"story", Assembled(kStory)}})), 1);
  ScriptClass* inst = NewInstance(vm.get(), FindClass(*vm, 20));
  ASSERT_NE(inst, nullptr);
  char buffer[64];
  // Word 0 is "end", Init starts at 1 (3 words), Fire at 3.
  EXPECT_STREQ(SE_GetDebugAddress(*vm, nullptr, 2, buffer, sizeof buffer), "[000002]0.Init");
  // The instance is of class 20, but Fire belongs to its father, so the function is printed under
  // class 10. Address 4 lies past both starts, 1 and 3, and the nearer one wins.
  EXPECT_STREQ(SE_GetDebugAddress(*vm, inst, 4, buffer, sizeof buffer), "#-3(20)[000004]10.Fire");
  EXPECT_STREQ(SE_GetDebugAddress(*vm, FindClass(*vm, 10), 0, buffer, sizeof buffer),
               "#10[000000]") << "no function starts at or before word 0";
  // "#-3(20)" has 7 characters, which with the NUL fills the 8 bytes exactly.
  EXPECT_STREQ(SE_GetDebugAddress(*vm, inst, 4, buffer, 8), "#-3(20)") << "cut to the buffer";
}

}  // namespace
}  // namespace script
