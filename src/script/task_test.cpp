/*
 * Runs script tasks through their life: stack growth, natives that answer at once or later, forks,
 * scheduling order, and tasks ended while still in use. Most tests assemble a script with Load,
 * start a function with Call and read the outcome with Result or ResultOf, as a type letter and
 * value such as I43, or none while no answer has come. T_Later leaves the task's id in waiting; a
 * test answers that id and then calls RunAllTasks, since waking a task only queues it.
 */
#include "script/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/image_opcodes.h"
#include "script/script_run_test_support.h"

namespace script {
namespace {

class TaskTest : public ScriptRunTest {};

// The wanted size is rounded up to whole blocks of 32 slots: 33 gives 64, while 64 stays 64 and 65
// gives 96.
TEST_F(TaskTest, StacksGrowByMultiplesOf32) {
  struct Case {
    int32_t needed;
    int32_t capacity;
  };
  for (const Case& c : {Case{32, 32}, Case{33, 64}, Case{64, 64}, Case{65, 96}, Case{100, 128}}) {
    ScriptTask* task = NewTask(vm);
    ASSERT_NE(task, nullptr);
    // top counts back from the end of the stack, so -2 makes the last two slots live. Growth has
    // to carry them to the end of the larger block, or the same negative top would find other
    // slots.
    task->top = -2;
    TaskTop(task)[0] = MakeInt(7);
    TaskTop(task)[1] = MakeInt(8);
    EXPECT_TRUE(GrowTaskStack(vm, task, c.needed));
    EXPECT_EQ(task->capacity, c.capacity) << "need " << c.needed;
    EXPECT_EQ(TaskTop(task)[0].asInt(), 7) << "values keep their distance from the end";
    EXPECT_EQ(TaskTop(task)[1].asInt(), 8);
    EndTask(vm, task);
  }
  ScriptTask* task = NewTask(vm);
  ASSERT_TRUE(GrowTaskStack(vm, task, kTaskMaxSlots));
  EXPECT_FALSE(GrowTaskStack(vm, task, kTaskMaxSlots + 1)) << "no growth past the limit";
  EndTask(vm, task);
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_STACK], 0);
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_TASK], 0);
}

// Each round leaves one value behind, as jt uses up its own copy. The loop ends with 200 down to 0
// on the stack; popn 200 takes off 0 to 199, and ret hands back the 200 at the bottom.
TEST_F(TaskTest, DeepStacksGrowWhilePushing) {
  ASSERT_TRUE(Load(R"(
    end
.func Deep
    room 2
    pushi 200
loop:
    dup
    push1
    sub
    dup
    jt loop
    popn 200
    ret
)"));
  Call("Deep");
  EXPECT_EQ(Result(), "I200") << "201 values on a 32-slot stack: it grows as the task pushes";
}

// The push1 before the native is the argument count, not an argument. T_Now answers with twice its
// argument, so 21 gives 42 and the add makes 43.
TEST_F(TaskTest, ImmediateNativeContinuesInTheSameRun) {
  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    pushi 21
    push1
    native T_Now
    push1
    add
    ret
.func Text
    room 4
    push0
    native T_Text
    ret
)"));
  EXPECT_EQ(Call("F"), 1);
  EXPECT_EQ(Result(), "I43") << "the answer was there before the call returned";
  Call("Text");
  EXPECT_EQ(Result(), "D\"answer\"");
}

TEST_F(TaskTest, DeferredNativeWakesTheTaskOnALaterPass) {
  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    pushi 5
    pushi 6
    push2
    native T_Later
    push1
    add
    ret
)"));
  EXPECT_EQ(Call("F"), 1);
  EXPECT_EQ(Result(), "none");
  ASSERT_EQ(waiting.size(), 1u);
  // The native recorded the task's id without answering, so the task must have moved from the run
  // list to the wait list, linked through the same node.
  ScriptTask* task = FindTask(*vm, waiting[0]);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->state, kTaskWaiting);
  EXPECT_EQ(vm->waitList.head(), &task->node);
  EXPECT_TRUE(vm->runList.empty());

  CallEngineResultInt(vm, kScriptEngineIndex, waiting[0], 10);
  EXPECT_EQ(task->state, kTaskRunnable);
  EXPECT_EQ(vm->runList.head(), &task->node) << "a woken task goes to the head of the run list";
  EXPECT_EQ(Result(), "none") << "it runs in the next pass, not at once";
  RunAllTasks(vm);
  EXPECT_EQ(Result(), "I11") << "the answer replaced the two arguments and the count";
  CallEngineResultInt(vm, kScriptEngineIndex, waiting[0], 99);  // late: dropped
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u);
}

TEST_F(TaskTest, EndedTasksTellOnlyIntegerCallers) {
  ASSERT_TRUE(Load(R"(
    end
.func Wait
    room 4
    push0
    native T_Later
    ret
)"));
  Call("Wait", {}, kResultInt);
  const int32_t intCookie = lastCookie;
  Call("Wait", {}, kResultString);
  const int32_t textCookie = lastCookie;
  ASSERT_EQ(waiting.size(), 2u);
  EndTaskById(vm, waiting[0]);
  EndTaskById(vm, waiting[1]);
  EndTaskById(vm, 12345);  // unknown: nothing
  // The two calls differ only in the result type they asked for, and that alone decides whether
  // ending the task sends a 0.
  EXPECT_EQ(ResultOf(intCookie), "I0");
  EXPECT_EQ(ResultOf(textCookie), "none");
}

TEST_F(TaskTest, AFreedTaskReadsAsNullThroughItsValues) {
  ScriptTask* task = NewTask(vm);
  ASSERT_NE(task, nullptr);
  ScriptValue value = MakeUndefined();
  SetValueTask(vm->heap, &value, task->handle);
  EXPECT_EQ(ValueRecordId(vm->heap, &value, -9), task->id);
  EndTask(vm, task);
  EXPECT_EQ(ValueRecordId(vm->heap, &value, -9), 0) << "an ended task reads id 0";
  ScriptValue copy = MakeUndefined();
  CopyValue(vm->heap, &value, &copy);
  EXPECT_EQ(copy.payload(), 0u) << "and copies as a null reference";
  ReleaseValue(vm->heap, &value);
  ReleaseValue(vm->heap, &copy);
  // Checked after both releases, since value went on holding the ended task's handle until then.
  EXPECT_EQ(HeapLiveSlots(vm->heap), 0u);
}

// fork leaves 0 in the child and the child's id in the parent, so jt sends only the parent to its
// label. The parent finds the 7 in g only if the child stored it first.
TEST_F(TaskTest, ForkRunsTheChildFirst) {
  ASSERT_TRUE(Load(R"(
.var g zero
    end
.func F
    room 4
    fork
    jt parent
    push7
    setg 0
    pop
    push0
    ret
parent:
    getg 0
    ret
.func Id
    room 4
    fork
    ret
)"));
  Call("F");
  EXPECT_EQ(Result(), "I7") << "the child ran to its end before the parent continued";
  Call("Id");
  const std::string parent = Result();
  EXPECT_NE(parent, "I0") << "the parent sees the child's id";
  EXPECT_EQ(parent[0], 'I');
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u) << "the child finished with its function";
}

TEST_F(TaskTest, DispatcherReturningZeroEndsThePass) {
  ASSERT_TRUE(Load(R"(
    end
.func Stops
    room 4
    push0
    native T_Later
    pop
    push0
    native T_Stop
    ret
.func Finishes
    room 4
    push0
    native T_Later
    ret
)"));
  Call("Finishes");
  const int32_t finishes = lastCookie;
  Call("Stops");
  ASSERT_EQ(waiting.size(), 2u);
  // Woken in this order, "Stops" is the head of the run list.
  SE_OnIntResult(vm, waiting[0], 5);
  SE_OnIntResult(vm, waiting[1], 6);
  // Stops calls T_Stop and is ended there; the 0 must also keep Finishes, which is runnable behind
  // it, from running in this pass.
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(finishes), "none") << "the pass ended with the dispatcher's 0";
  EXPECT_EQ(foundation::HashCount(vm->tasks), 1u) << "the stopping task was killed by its native";
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(finishes), "I5") << "the next pass runs the other task";
}

// The interpreter runs some opcode sequences as one step, recognised when
// the code is loaded; a native's rewritten name words must be seen again.
// Here the name "T_Now" lies at pool offset 10, so the native's second
// operand word reads as push1, and with the add after it as one step.
TEST_F(TaskTest, RewrittenNativeWordsAreNoLongerRunAsOpcodes) {
  ASSERT_TRUE(Load(R"(
    end
.func G
    room 4
    pushs "abcdefgh"
    pop
    push1
    push0
native_call:
    native T_Now
    add
    ret
.func H
    room 4
    push5
    jmp 11
)"));
  // The native takes words 9 to 11, an opcode and two operand words, and the add follows at word
  // 12. A jump to word 11 with 5 on the stack therefore gives 5 + 1 = 6.
  ASSERT_EQ(labels["native_call"], 9u) << "the jump in H goes to word 11";
  ASSERT_EQ(vm->code[11], kOpPush1);
  // H runs before and after G resolves the name: the first call shows the word running as push1,
  // the second that no joined step recognised at load time survives the rewrite.
  Call("H");
  EXPECT_EQ(Result(), "I6") << "push1; add from the name word";
  Call("G");
  EXPECT_NE(vm->code[11], kOpPush1) << "the name word now names the engine and index";
  Call("H");
  EXPECT_EQ(Result(), "none") << "the rewritten word is no opcode: the task ends";
}

constexpr const char* kNameList512Prefix = "N";

TEST_F(TaskTest, NativeResolutionRewritesTheCallWord) {
  // Rows 4 to 11; row 11 lists 512 names, the last "T_Last".
  static std::vector<std::string> storage;
  static std::vector<const char*> names;
  storage.clear();
  names.clear();
  for (int i = 0; i < 511; ++i) storage.push_back(kNameList512Prefix + std::to_string(i));
  storage.push_back("T_Last");
  // The pointers are taken only once storage is complete, because a growing vector moves its
  // strings and with them the characters of short ones.
  for (const std::string& s : storage) names.push_back(s.c_str());
  names.push_back(nullptr);
  static const char* const kShadow[] = {"T_Now", nullptr};
  for (int row = 4; row < 11; ++row) {
    EngineEntry filler{};
    if (row == 4) filler.names = kShadow;  // also lists T_Now, but a higher row
    ASSERT_EQ(RegisterEngine(vm, filler), row);
  }
  EngineEntry last{};
  last.names = names.data();
  last.context = this;
  // Answers with its own index, so T_Last gives 511, and logs 1000 more than that to keep its
  // calls apart from the 0 logged for T_Now.
  last.dispatch = [](void* context, int32_t, ScriptTask* task, int32_t index, int32_t,
                     ScriptValue*) -> int {
    static_cast<ScriptRunTest*>(context)->nativeCalls.push_back(1000 + index);
    ReturnIntToTask(task, task->vm, index);
    return 1;
  };
  ASSERT_EQ(RegisterEngine(vm, last), 11);

  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    push0
long:
    native T_Last
    push0
short:
    native.s T_Last
    add
    pushi 5
    push1
    native T_Now
    add
    ret
.func Unknown
    room 4
    push0
unknown:
    native Nobody
    ret
.func Unregistered
    room 4
    push0
    native 40:1
    push0
    native 12:0
    add
    push0
    native 5:0
    add
    ret
)"));
  Call("F");
  EXPECT_EQ(Result(), "I1032") << "511 + 511 + 2 * 5";
  // The long form marks its first operand word with 0xFFFF and packs the target into the second;
  // the short form has only the packed word. 0x97FF is 0x8000 + 11 * 512 + 511: the top bit, the
  // engine, and nine index bits, all set.
  EXPECT_EQ(vm->code[labels["long"] + 1], 0xFFFF);
  EXPECT_EQ(vm->code[labels["long"] + 2], 0x97FF) << "engine 11, index 511";
  EXPECT_EQ(vm->code[labels["short"] + 1], 0x97FF);
  Call("F");
  EXPECT_EQ(Result(), "I1032") << "the rewritten words call the same natives";
  EXPECT_EQ(nativeCalls, (std::vector<int32_t>{1511, 1511, 0, 1511, 1511, 0}))
      << "the lower row wins for T_Now";

  const uint16_t before = vm->code[labels["unknown"] + 2];
  for (int i = 0; i < 2; ++i) {
    Call("Unknown");
    EXPECT_EQ(Result(), "I0") << "a name no engine lists answers INTEGER 0 each time";
  }
  EXPECT_EQ(vm->code[labels["unknown"] + 2], before) << "and is not rewritten";
  // 40 lies past the 32 rows, 12 is one past the last row registered here, and 5 is a filler row.
  // The adds carry a nonzero answer from one of them into the result.
  Call("Unregistered");
  EXPECT_EQ(Result(), "I0") << "engine 40, an empty row and a row without dispatch give 0";
}

TEST_F(TaskTest, EngineTableHas32Rows) {
  EngineEntry empty{};
  // Rows 0 to 3 are taken before the test starts, so 28 registrations, rows 4 to 31, fill the
  // table.
  for (int row = 4; row < kEngineSlots; ++row) EXPECT_EQ(RegisterEngine(vm, empty), row);
  EXPECT_EQ(RegisterEngine(vm, empty), -1) << "a 33rd row is refused";
  EXPECT_EQ(vm->engineCount, kEngineSlots);
}

TEST_F(TaskTest, NestedForksStopAtTheNestingLimit) {
  ASSERT_TRUE(Load(R"(
    end
.func Bomb
    room 4
loop:
    fork
    pop
    jmp loop
)"));
  // Bomb has no exit in parent or child, so the branch budget is what brings Call back.
  vm->branchBudget = 3000;
  Call("Bomb");
  // Every nested task forks again; past the nesting limit the new tasks
  // wait in the run list instead of deepening the C stack.
  EXPECT_GT(foundation::HashCount(vm->tasks), 0u);
  RemoveAllTasks(vm);
}

// Natives that reach back into the machine: T_Nested starts "Killer" by
// name with the calling task's id, T_Kill ends the task with the given id,
// T_Wake answers the task with the given id; all three return 1, as a
// careless engine would.
class ReentrantTest : public ScriptRunTest {
 public:
  void SetUp() override {
    ScriptRunTest::SetUp();
    static const char* const kNames[] = {"T_Nested", "T_Kill", "T_Wake", "T_Reset", nullptr};
    EngineEntry row{};
    row.names = kNames;
    row.context = this;
    row.dispatch = [](void* context, int32_t, ScriptTask* task, int32_t index, int32_t argc,
                      ScriptValue* args) -> int {
      auto* self = static_cast<ReentrantTest*>(context);
      ScriptVM* vm = task->vm;
      const int32_t arg = argc > 0 ? GetValueInt(&args[0]) : 0;
      switch (index) {
        case 0: {
          const int32_t id[] = {task->id};
          // Cookie 7 keeps the nested result apart from the caller's own. The calling task may be
          // gone when this returns, so task is not used afterwards.
          CallScriptFunction(vm, self->caller, 0, 7, "Killer", kResultInt, id);
          return 1;
        }
        case 1:
          EndTaskById(vm, arg);
          ReturnIntToTask(task, vm, 1);
          return 1;
        case 2:
          SE_OnIntResult(vm, arg, 40);
          ReturnIntToTask(task, vm, 0);
          return 1;
        // T_Reset, the last name in the list, lands here. The reset ends the calling task as well,
        // so no answer is given and 0 ends the pass.
        default:
          ResetVm(vm);
          return 0;
      }
    };
    ASSERT_EQ(RegisterEngine(vm, row), 4);
  }
};

// Outer's id is passed as Killer's argument and read as local 4, just past the slots of room 4.
// Killer ends Outer while Outer is still inside its native, and that native's return of 1 must not
// make the interpreter carry on with it.
TEST_F(ReentrantTest, ATaskKilledByTheTaskItStartedIsNotResumed) {
  ASSERT_TRUE(Load(R"(
    end
.func Outer
    room 4
    push0
    native T_Nested
    ret
.func Killer
    room 4
    getl 4
    push1
    native T_Kill
    ret
)"));
  EXPECT_EQ(Call("Outer", {}, kResultInt), 1);
  EXPECT_EQ(Result(), "I0") << "the killed caller told its engine (cookie, 0)";
  EXPECT_EQ(ResultOf(7), "I1") << "the nested task finished";
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u);
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_TASK], 0) << "both records were freed";
}

// Waker first waits in T_Later so that T_Wake runs inside RunAllTasks and not inside Call. The
// sleeper's id stays on the stack below the answer; pop drops the answer, and push1 then makes the
// id the one argument of T_Wake.
TEST_F(ReentrantTest, ATaskWokenDuringAPassRunsInTheNextPass) {
  ASSERT_TRUE(Load(R"(
    end
.func Sleeper
    room 4
    push0
    native T_Later
    ret
.func Waker
    room 4
    getl 4
    push0
    native T_Later
    pop
    push1
    native T_Wake
    ret
)"));
  Call("Sleeper");
  const int32_t sleeper = lastCookie;
  ASSERT_EQ(waiting.size(), 1u);
  const int32_t sleeperId = waiting[0];
  Call("Waker", {sleeperId});
  ASSERT_EQ(waiting.size(), 2u);
  SE_OnIntResult(vm, waiting[1], 0);
  RunAllTasks(vm);
  EXPECT_EQ(Result(), "I0") << "the waker ran";
  EXPECT_EQ(ResultOf(sleeper), "none") << "the woken task waits for the next pass";
  EXPECT_EQ(FindTask(*vm, sleeperId)->state, kTaskRunnable);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(sleeper), "I40");
}

// Only Resets is answered, so one task is waiting and one is running when T_Reset clears the
// machine.
TEST_F(ReentrantTest, ANativeMayResetTheMachine) {
  ASSERT_TRUE(Load(R"(
    end
.func Waits
    room 4
    push0
    native T_Later
    ret
.func Resets
    room 4
    push0
    native T_Later
    pop
    push0
    native T_Reset
    push1
    ret
)"));
  Call("Waits");
  Call("Resets");
  ASSERT_EQ(waiting.size(), 2u);
  SE_OnIntResult(vm, waiting[1], 0);
  RunAllTasks(vm);
  EXPECT_EQ(vm->storyName, nullptr);
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u) << "the reset ended the waiting task too";
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_TASK], 0)
      << "the running task's record went when its interpreter returned";
  EXPECT_TRUE(vm->runList.empty());
  RunAllTasks(vm);  // nothing left to run
}

// A native whose waits are not kept in a saved game hands every task
// waiting in it an answer after a load; tasks in other natives wait on.
TEST_F(TaskTest, TasksWaitingInOneNativeAreReleased) {
  ASSERT_TRUE(Load(R"(
    end
.func F
    room 4
    push0
    native T_Later
    push1
    add
    ret
)"));
  Call("F");
  const int32_t first = lastCookie;
  Call("F");
  const int32_t second = lastCookie;
  ASSERT_EQ(waiting.size(), 2u);
  int32_t engine = -1, index = -1;
  ASSERT_TRUE(WaitingNative(*vm, *FindTask(*vm, waiting[0]), &engine, &index));
  EXPECT_EQ(engine, testEngine);
  EXPECT_EQ(index, 1);
  // These two calls each miss on one key, first the index and then the engine. They carry a 5, so
  // a task released by mistake would end with 6 and not with 0 + 1.
  EXPECT_EQ(ReleaseTasksWaitingIn(vm, testEngine, 0, 5), 0) << "no task waits in T_Now";
  EXPECT_EQ(ReleaseTasksWaitingIn(vm, caller, 1, 5), 0) << "nor in another engine's row 1";
  EXPECT_EQ(ReleaseTasksWaitingIn(vm, testEngine, 1, 0), 2);
  RunAllTasks(vm);
  EXPECT_EQ(ResultOf(first), "I1");
  EXPECT_EQ(ResultOf(second), "I1");
  EXPECT_EQ(ReleaseTasksWaitingIn(vm, testEngine, 1, 0), 0) << "none waits any more";
}

}  // namespace
}  // namespace script
