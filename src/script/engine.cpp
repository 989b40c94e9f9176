/*
 * Keeps the table that links scripts with native code and carries answers in both directions.
 * Names are looked up across the rows to find an engine and an index; an answer to a task is
 * stored in its result before the task is marked ready and woken. Late answers arrive with a task
 * id and are resolved to a task first, then take the same path. Results for an engine go out
 * through the callbacks of its row.
 */
#include "script/engine.h"

#include <cstring>

#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {
namespace {

// Stops at 512 names even without a nullptr, so each index stays within 0 to 511.
int32_t CountNames(const char* const* names) {
  int32_t n = 0;
  if (names == nullptr) return 0;
  while (n < kMaxEngineNatives && names[n] != nullptr) ++n;
  return n;
}

// Gives nullptr while no story is loaded, which makes the result calls below do nothing.
const EngineEntry* Row(const ScriptVM* vm, int32_t engine) {
  if (vm == nullptr || vm->storyName == nullptr || engine < 0 || engine >= kEngineSlots) {
    return nullptr;
  }
  return &vm->engines[engine];
}

void Deliver(ScriptTask* task) {
  // The flag is set before waking, and the result must already be stored: a task still inside its
  // dispatch is not woken, and its interpreter takes the result itself.
  task->ready = 1;
  WakeTask(task, task->vm);
}

}  // namespace

int32_t RegisterEngine(ScriptVM* vm, const EngineEntry& entry) {
  if (vm->engineCount < 0 || vm->engineCount >= kEngineSlots) return -1;
  const int32_t index = vm->engineCount++;
  vm->engines[index] = entry;
  // The count is taken from the list, so whatever the caller put into nameCount has no effect.
  vm->engines[index].nameCount = CountNames(entry.names);
  return index;
}

void SetOwnEngineNatives(ScriptVM* vm, EngineDispatchFn dispatch, const char* const* names) {
  // Only these three fields change; the callbacks and the context set earlier stay in place.
  EngineEntry& own = vm->engines[kScriptEngineIndex];
  own.dispatch = dispatch;
  own.names = names;
  own.nameCount = CountNames(names);
}

bool FindNative(const ScriptVM& vm, const char* name, int32_t* engine, int32_t* index) {
  if (name == nullptr) return false;
  // Goes through all slots, not just up to engineCount; a row with a nameCount of 0 adds nothing.
  for (int32_t e = 0; e < kEngineSlots; ++e) {
    const EngineEntry& row = vm.engines[e];
    for (int32_t i = 0; i < row.nameCount; ++i) {
      if (std::strcmp(row.names[i], name) == 0) {
        *engine = e;
        *index = i;
        return true;
      }
    }
  }
  return false;
}

void ReturnIntToTask(ScriptTask* task, ScriptVM* vm, int32_t n) {
  if (task == nullptr) return;
  SetValueInt(vm->heap, &task->result, n);
  Deliver(task);
}

void ReturnStringToTask(ScriptTask* task, ScriptVM* vm, const char* text) {
  if (task == nullptr) return;
  SetValueCString(vm->heap, &task->result, text);
  Deliver(task);
}

void ReturnValueToTask(ScriptTask* task, ScriptVM* vm, const ScriptValue* value) {
  if (task == nullptr) return;
  CopyValue(vm->heap, value, &task->result);
  Deliver(task);
}

void EngineReturnInt(ScriptTask* task, int32_t n) {
  // The check has to come here as well, because task->vm is read before the called helper can test
  // the task.
  if (task != nullptr) ReturnIntToTask(task, task->vm, n);
}
void EngineReturnString(ScriptTask* task, const char* text) {
  if (task != nullptr) ReturnStringToTask(task, task->vm, text);
}
void EngineReturnValue(ScriptTask* task, const ScriptValue* value) {
  if (task != nullptr) ReturnValueToTask(task, task->vm, value);
}

void SE_OnIntResult(ScriptVM* vm, int32_t taskId, int32_t n) {
  // The id is looked up only when the answer arrives, so no pointer to a task that has ended is
  // kept; a nullptr from the lookup is dropped by the helper.
  ReturnIntToTask(FindTask(*vm, taskId), vm, n);
}
void SE_OnStringResult(ScriptVM* vm, int32_t taskId, const char* text) {
  ReturnStringToTask(FindTask(*vm, taskId), vm, text);
}
void SE_OnValueResult(ScriptVM* vm, int32_t taskId, const ScriptValue* value) {
  ReturnValueToTask(FindTask(*vm, taskId), vm, value);
}

void CallEngineResultInt(ScriptVM* vm, int32_t engine, int32_t cookie, int32_t n) {
  const EngineEntry* row = Row(vm, engine);
  // The row's own context goes first, then the cookie unchanged, by which the engine recognises
  // its request.
  if (row != nullptr && row->intResult != nullptr) row->intResult(row->context, cookie, n);
}

void CallEngineResultString(ScriptVM* vm, int32_t engine, int32_t cookie, const char* text) {
  const EngineEntry* row = Row(vm, engine);
  if (row != nullptr && row->stringResult != nullptr) row->stringResult(row->context, cookie, text);
}

void CallEngineResultValue(ScriptVM* vm, int32_t engine, int32_t cookie,
                           const ScriptValue* value) {
  const EngineEntry* row = Row(vm, engine);
  if (row != nullptr && row->valueResult != nullptr) row->valueResult(row->context, cookie, value);
}

}  // namespace script
