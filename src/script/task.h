#pragma once
// Script tasks and the scheduler. A task is one chain of script calls with
// its own value stack and program counter; it runs until it ends or waits
// for a native's answer. One scheduler pass (RunAllTasks) per frame runs
// every runnable task in list order.
//
// The stack grows downward from stack + capacity: the top value is
// stack[capacity + top] and the stack holds -top values. A call frame,
// deepest first: the arguments (the first nearest the count), an INTEGER
// argument count, an ADDRESS (the return pc; 0 in a task's outermost frame)
// and an OBJECT holding the caller's current object (null in the outermost
// frame); the function's temporaries lie above.
//
// Ordering: a task started by name or forked runs at once and is appended
// to the run list; a task that starts waiting goes to the tail of the wait
// list; a woken task goes to the head of the run list, so a pass under way
// reaches it only in the next pass.
//
// Records and TASK values: a task is registered in the heap; values that
// still name it after it ends read as task id 0. A task ended while an
// interpreter is still running it (from a native, or by a task it started)
// keeps its record until that interpreter has returned.

#include <cstdint>

#include "foundation/list.h"
#include "script/value.h"
#include "script/vm.h"

namespace script {

inline constexpr int32_t kTaskInitialSlots = 32;
inline constexpr int32_t kTaskGrowStep = 32;
// Stacks are not grown past this; a task that needs more ends.
inline constexpr int32_t kTaskMaxSlots = 16384;
// Nominal record size for the statistics.
inline constexpr uint32_t kTaskRecordSize = 64;

enum TaskState : uint16_t {
  kTaskNew = 0,
  kTaskRunnable = 1,  // in the run list
  kTaskWaiting = 2,   // in the wait list, for a native's answer
};

// What a task started by name hands back to its engine.
enum ResultKind : uint16_t {
  kResultInt = 1,
  kResultString = 2,
  kResultValue = 3,
};

struct ScriptTask {
  foundation::ListNode node;  // link of the run or wait list; first member
  ScriptVM* vm;
  int32_t id;          // key in the machine's task hash
  uint32_t handle;     // TASK handle in the heap
  uint16_t savedWord;  // kept with saved games, otherwise unused
  uint16_t state;      // TaskState
  int32_t capacity;    // stack slots
  ScriptValue* stack;  // capacity slots, SEALLOCTYPE_STACK
  int32_t top;         // <= 0
  uint32_t pc;         // next code word
  // The native call in progress.
  uint16_t ready;         // set by whoever delivers the answer
  uint16_t pendingCount;  // its argument count
  ScriptValue* pendingArgs;
  ScriptValue result;  // the answer until it is pushed
  // Set for a task started by an engine.
  int32_t startingEngine;  // 0 for none
  int32_t cookie;
  uint16_t wantedKind;  // ResultKind
  ScriptClass* object;  // the current object: its variables are ops 6 and 43's
  int32_t runDepth;     // interpreters running this task
  bool removed;         // ended while running: freed when the last interpreter returns
};

inline ScriptTask* TaskOfNode(foundation::ListNode* node) {
  return reinterpret_cast<ScriptTask*>(node);
}
inline ScriptValue* TaskTop(const ScriptTask* task) {
  return task->stack + task->capacity + task->top;
}

// A task with an empty 32-slot stack registered under a fresh id; in no
// list. nullptr without memory.
ScriptTask* NewTask(ScriptVM* vm);
// Makes room for `needed` slots in all: the capacity grows by multiples of
// 32 to cover the need; nothing happens at 16,384 slots or more. Values
// keep their distance from the stack's end. False when the stack still
// lacks the room afterwards (limit reached or no memory).
bool GrowTaskStack(ScriptVM* vm, ScriptTask* task, int32_t needed);
ScriptTask* FindTask(const ScriptVM& vm, int32_t id);

// Completes the native call of a waiting task: the count and arguments
// give way to the task's result, and the task moves to the head of the run
// list. Nothing for a task that is not waiting.
void WakeTask(ScriptTask* task, ScriptVM* vm);
// The task waits for a native's answer: tail of the wait list; the
// machine's current task moves to its predecessor.
void SuspendTask(ScriptVM* vm, ScriptTask* task);
// Kills a task. A task started by an engine that wanted an integer
// delivers (cookie, 0) to that engine first; text and value kinds get no
// call.
void EndTask(ScriptVM* vm, ScriptTask* task);
// EndTask of the task with that id; nothing for an unknown id.
void EndTaskById(ScriptVM* vm, int32_t id);
// EndTask of every task of the run list, then of the wait list, whose
// current object is `object`.
void EndTasksOfObject(ScriptVM* vm, ScriptClass* object);
// The outermost function has returned with its value on top: the starting
// engine receives it (integer: 0 unless INTEGER; text: nullptr unless a
// STRING or DSTRING; value: the value itself), then the task is removed.
void FinishTask(ScriptVM* vm, ScriptTask* task);
// Pushes an ADDRESS 0 and a null OBJECT onto a prepared task (arguments
// and count already pushed, pc and object set), appends it to the run list
// and runs it at once.
void StartTask(ScriptVM* vm, ScriptTask* task);

// One scheduler pass: each task from the head of the run list runs until it
// waits or ends; the walk continues after whatever task is current when
// the run returns. Ends at once when a run returns 0.
void RunAllTasks(ScriptVM* vm);

// Keeps a task's record alive while code that holds it may end it; the
// release frees a task that ended meanwhile.
inline void HoldTask(ScriptTask* task) { ++task->runDepth; }
void ReleaseRunHold(ScriptVM* vm, ScriptTask* task);

// Removes every task without callbacks (the first step of ResetVm).
void RemoveAllTasks(ScriptVM* vm);

// Interpreters nested deeper than this (forks and calls by name inside
// natives) leave the new task in the run list for the next pass instead of
// running it at once, so hostile code cannot exhaust the C stack.
inline constexpr int32_t kMaxNestedRuns = 64;

// Runs a task from its saved pc and top (interpreter.cpp): 1 when it ended,
// finished or began waiting, 0 when a dispatcher returned 0 (the pass then
// stops). A task that is already running, removed or not runnable returns 1
// at once.
int RunTask(ScriptVM* vm, ScriptTask* task);

// Derives vm->steps[from, to) from the code (interpreter.cpp); `to` at most
// the code length plus its padding.
void PrepareSteps(ScriptVM* vm, uint32_t from, uint32_t to);

// The native a waiting task is in, from the call right before its pc (a
// name not resolved yet is looked up without rewriting the code); false
// when the task waits elsewhere or no engine lists the name.
bool WaitingNative(const ScriptVM& vm, const ScriptTask& task, int32_t* engine, int32_t* index);
// Hands `value` to every task waiting in native `index` of engine
// `engine` (an engine whose waits are not kept in a saved game releases
// them after a load); the number of tasks woken.
int32_t ReleaseTasksWaitingIn(ScriptVM* vm, int32_t engine, int32_t index, int32_t value);

}  // namespace script
