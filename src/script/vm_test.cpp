#include "script/vm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "script/array.h"
#include "script/table.h"
#include "script/task.h"
#include "script/value_ops.h"

namespace script {
namespace {

constexpr char kPool[] = "\0Init\0Run";  // "Init" at 1, "Run" at 6
constexpr uint32_t kPoolSize = sizeof kPool - 1;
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
  EXPECT_EQ(vm->heap.stats.currentBytes[SEALLOCTYPE_PROG], 6 + 10) << "code words and pool";
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_PROG], 2);
  EXPECT_EQ(vm->code[2], 53);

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
  config.reset();
  EXPECT_EQ(TableSize(game->heap, &table), 1) << "freeing one machine leaves the other intact";
  ReleaseValue(game->heap, &table);
}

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
  vm->heap.stats.failAfter = 1;
  EXPECT_FALSE(VmSetProgram(vm.get(), kCode, 2, "\0x", 2));
  EXPECT_FALSE(VmSetStory(vm.get(), "late"));
  vm->heap.stats.failAfter = 0;
  EXPECT_EQ(vm->codeLength, 3u);
  EXPECT_STREQ(SB_String(*vm, 1), "Init");
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_PROG], 2) << "the half-made copy was freed";
}

}  // namespace
}  // namespace script
