/*
 * Creates script tasks, moves them between the run and wait lists, ends them, and drives the
 * scheduler pass. A live task is known by its id in the machine's hash and by its heap handle, and
 * vm->current marks the scheduler's place in the run list. Every removal goes through RemoveTask,
 * which unregisters the task at once but leaves its memory while runDepth is above zero. Engine
 * callbacks can end tasks, so they run under a hold, and ids are looked up again after them.
 */
#include "script/task.h"

#include <cstring>
#include <vector>

#include "foundation/memory.h"
#include "script/engine.h"
#include "script/value_ops.h"

namespace script {
namespace {

// The stack's size is worked out from capacity, so capacity must always match the block the task
// holds. The record is given back at its nominal size, the one NewTask charged.
void FreeTaskMemory(ScriptVM* vm, ScriptTask* task) {
  if (task->stack != nullptr) {
    VmFree(vm->heap.stats, SEALLOCTYPE_STACK, static_cast<uint32_t>(task->capacity) * kValueSize,
           task->stack);
  }
  VmFree(vm->heap.stats, SEALLOCTYPE_TASK, kTaskRecordSize, task);
}

void Unlink(ScriptVM* vm, ScriptTask* task) {
  // Steps back before the links are cleared, so that RunAllTasks can go on with current->next: if
  // B ends in the list A, B, C, current becomes A and C runs next.
  if (vm->current == &task->node) vm->current = task->node.prev;
  // A null next means the task is in no list, as with one fresh from NewTask.
  if (task->node.next != nullptr) foundation::ListRemove(&task->node);
  task->node.next = nullptr;
  task->node.prev = nullptr;
}

// Takes the task out of every registry and drops what it holds. The record
// and its stack memory stay while an interpreter still runs the task; the
// last one to return frees them (ReleaseRunHold).
void RemoveTask(ScriptVM* vm, ScriptTask* task) {
  if (task->removed) return;
  // Set before anything is released, so that a nested removal of the same task returns at the
  // check above.
  task->removed = true;
  Unlink(vm, task);
  foundation::HashRemove(vm->tasks, task->id);
  HeapEndExternal(vm->heap, VARTYPE_TASK, task->handle, 0);
  if (task->stack != nullptr) {
    ScriptValue* end = task->stack + task->capacity;
    // Only the last -top slots hold values: with capacity 32 and top -3 these are slots 29 to 31.
    for (ScriptValue* v = end + task->top; v < end; ++v) ReleaseValue(vm->heap, v);
  }
  task->top = 0;
  ReleaseValue(vm->heap, &task->result);
  if (task->runDepth == 0) FreeTaskMemory(vm, task);
}

// Engine callbacks may end the task they are told about; the hold keeps
// the record alive across them.
void Hold(ScriptTask* task) { ++task->runDepth; }
// Needs both conditions: whichever comes last, the removal or the end of the final hold, frees the
// record.
void Unhold(ScriptVM* vm, ScriptTask* task) {
  if (--task->runDepth == 0 && task->removed) FreeTaskMemory(vm, task);
}

}  // namespace

void ReleaseRunHold(ScriptVM* vm, ScriptTask* task) { Unhold(vm, task); }

ScriptTask* NewTask(ScriptVM* vm) {
  auto* task = static_cast<ScriptTask*>(VmAllocCounted(
      vm->heap.stats, SEALLOCTYPE_TASK, kTaskRecordSize, sizeof(ScriptTask), foundation::kMemClear));
  if (task == nullptr) return nullptr;
  task->stack = static_cast<ScriptValue*>(VmAlloc(vm->heap.stats, SEALLOCTYPE_STACK,
                                                  size_t{kTaskInitialSlots} * kValueSize,
                                                  foundation::kMemClear));
  task->capacity = kTaskInitialSlots;
  task->vm = vm;
  task->id = task->stack != nullptr ? foundation::HashAddUnique(vm->tasks, task) : 0;
  if (task->id != 0) task->handle = HeapAddExternal(vm->heap, VARTYPE_TASK, task, task->id);
  // One test covers all three failures, no stack, no id and no heap handle, because the record
  // starts zeroed and the handle is set last.
  if (task->handle == 0) {
    if (task->id != 0) foundation::HashRemove(vm->tasks, task->id);
    if (task->stack == nullptr) task->capacity = 0;
    FreeTaskMemory(vm, task);
    return nullptr;
  }
  return task;
}

bool GrowTaskStack(ScriptVM* vm, ScriptTask* task, int32_t needed) {
  const int32_t capacity = task->capacity;
  if (needed <= capacity) return true;
  if (capacity >= kTaskMaxSlots) return false;
  // Rounds the shortfall up to whole steps, which relies on the step being a power of two. From 32
  // slots, a need of 33 gives 0 + 32 more, hence 64, and a need of 65 gives 32 + 32 more, hence
  // 96.
  const int32_t newCapacity = capacity + ((needed - capacity - 1) & ~(kTaskGrowStep - 1)) +
                              kTaskGrowStep;
  auto* stack = static_cast<ScriptValue*>(VmAlloc(vm->heap.stats, SEALLOCTYPE_STACK,
                                                  size_t(newCapacity) * kValueSize,
                                                  foundation::kMemClear));
  if (stack == nullptr) return false;
  const int32_t shift = newCapacity - capacity;
  // The old slots go to the upper end of the new block, slot 31 of 32 becoming slot 63 of 64.
  // Since top counts from that end, it stays correct. The values are moved bytewise, so the old
  // block is freed without releasing them.
  std::memcpy(stack + shift, task->stack, size_t(capacity) * kValueSize);
  // The arguments of a native call may lie in the old block and must move with it; a pointer to
  // anywhere else is left alone.
  if (task->pendingArgs != nullptr && task->pendingArgs >= task->stack &&
      task->pendingArgs < task->stack + capacity) {
    task->pendingArgs = stack + shift + (task->pendingArgs - task->stack);
  }
  VmFree(vm->heap.stats, SEALLOCTYPE_STACK, static_cast<uint32_t>(capacity) * kValueSize,
         task->stack);
  task->stack = stack;
  task->capacity = newCapacity;
  return true;
}

ScriptTask* FindTask(const ScriptVM& vm, int32_t id) {
  if (id == 0 || vm.tasks == nullptr) return nullptr;
  return static_cast<ScriptTask*>(foundation::HashGet(vm.tasks, id));
}

void WakeTask(ScriptTask* task, ScriptVM* vm) {
  if (task == nullptr || task->removed || task->state != kTaskWaiting) return;
  ScriptValue* top = TaskTop(task);
  const int32_t depth = -task->top;
  if (depth < 1) {
    // No count slot to answer into: the frame was not a native call's.
    EndTask(vm, task);
    return;
  }
  int32_t n = top->type == VARTYPE_INTEGER ? static_cast<int32_t>(top->payload() & 0xFFFF) : 0;
  // Keeps a wrong count from reaching past the stack: a depth of 4 leaves room for the count and 3
  // arguments at most.
  if (n > depth - 1) n = depth - 1;
  // Releases the count and all but the deepest argument, whose slot takes the result. With top -4
  // and n 2, top[0] and top[1] go, top becomes -2 and the result lands there; with n 0 it takes
  // the count's own slot.
  for (int32_t i = 0; i < n; ++i) ReleaseValue(vm->heap, &top[i]);
  task->top += n;
  MoveValue(vm->heap, &task->result, TaskTop(task));
  task->pendingArgs = nullptr;
  task->state = kTaskRunnable;
  Unlink(vm, task);
  foundation::ListAddHead(&vm->runList, &task->node);
}

void EndTask(ScriptVM* vm, ScriptTask* task) {
  if (task == nullptr || task->removed) return;
  if (task->startingEngine != 0 && task->wantedKind == kResultInt) {
    Hold(task);
    CallEngineResultInt(vm, task->startingEngine, task->cookie, 0);
    // If the engine's callback has already removed the task, this returns at once and the Unhold
    // below frees the record.
    RemoveTask(vm, task);
    Unhold(vm, task);
    return;
  }
  RemoveTask(vm, task);
}

void SuspendTask(ScriptVM* vm, ScriptTask* task) {
  task->state = kTaskWaiting;
  Unlink(vm, task);
  foundation::ListAddTail(&vm->waitList, &task->node);
}

void EndTaskById(ScriptVM* vm, int32_t id) { EndTask(vm, FindTask(*vm, id)); }

void EndTasksOfObject(ScriptVM* vm, ScriptClass* object) {
  // Ending a task calls engines, which may change the lists: collect first.
  std::vector<int32_t> ids;
  for (foundation::ListHead* list : {&vm->runList, &vm->waitList}) {
    for (foundation::ListNode* n = list->head(); !foundation::ListHead::isEnd(n); n = n->next) {
      if (TaskOfNode(n)->object == object) ids.push_back(TaskOfNode(n)->id);
    }
  }
  for (int32_t id : ids) {
    ScriptTask* task = FindTask(*vm, id);
    // An earlier callback may have ended this task or changed its object, so both are checked
    // again.
    if (task != nullptr && task->object == object) EndTask(vm, task);
  }
}

void FinishTask(ScriptVM* vm, ScriptTask* task) {
  if (task == nullptr || task->removed) return;
  if (task->startingEngine != 0 && task->top < 0) {
    Hold(task);
    const ScriptValue* top = TaskTop(task);
    switch (task->wantedKind) {
      case kResultInt:
        CallEngineResultInt(vm, task->startingEngine, task->cookie, GetValueInt(top));
        break;
      case kResultString:
        CallEngineResultString(vm, task->startingEngine, task->cookie,
                               top->type == VARTYPE_STRING || top->type == VARTYPE_DSTRING
                                   ? GetValueString(vm->heap, top)
                                   : nullptr);
        break;
      case kResultValue:
        CallEngineResultValue(vm, task->startingEngine, task->cookie, top);
        break;
      default:
        break;
    }
    RemoveTask(vm, task);
    Unhold(vm, task);
    return;
  }
  RemoveTask(vm, task);
}

void StartTask(ScriptVM* vm, ScriptTask* task) {
  // Asks for the slots in use plus two: with top -31 that is 33, which grows a stack of 32.
  if (!GrowTaskStack(vm, task, 2 - task->top)) {
    EndTask(vm, task);
    return;
  }
  task->top -= 2;
  // Taken only after the growth, which may have moved the stack to another block.
  ScriptValue* top = TaskTop(task);
  top[1].setRaw(VARTYPE_ADDRESS, 0);
  top[0].setRaw(VARTYPE_OBJECT, 0);
  task->state = kTaskRunnable;
  foundation::ListAddTail(&vm->runList, &task->node);
  vm->current = &task->node;
  RunTask(vm, task);
}

void RunAllTasks(ScriptVM* vm) {
  foundation::ListNode* node = vm->runList.head();
  while (node != nullptr && !foundation::ListHead::isEnd(node)) {
    vm->current = node;
    if (RunTask(vm, TaskOfNode(node)) == 0) return;
    // Continues from vm->current and not from node, whose record may have been freed during the
    // run. If the task left the list, current is its predecessor.
    node = vm->current != nullptr ? vm->current->next : nullptr;
  }
}

void RemoveAllTasks(ScriptVM* vm) {
  if (vm->tasks != nullptr) {
    // Starts from key 0 each time because RemoveTask takes the id just found out of the hash,
    // which also makes the loop end.
    for (int32_t id = foundation::HashNextKey(vm->tasks, 0); id != 0;
         id = foundation::HashNextKey(vm->tasks, 0)) {
      RemoveTask(vm, static_cast<ScriptTask*>(foundation::HashGet(vm->tasks, id)));
    }
  }
  vm->current = nullptr;
  foundation::ListInit(&vm->runList);
  foundation::ListInit(&vm->waitList);
}

}  // namespace script
