/*
 * Starts script functions by name on behalf of an engine. Both entry points go through Start,
 * which finds the record and the function, lays out the arguments on a new task's stack and runs
 * it; they differ only in how an argument is written into its slot. Any failure before the run is
 * answered with 0 through the caller's integer callback.
 */
#include "script/call.h"

#include "script/engine.h"
#include "script/task.h"
#include "script/value_ops.h"

namespace script {
namespace {

// A function of the record or one of its fathers, by name text; the
// merged tables are not used.
const ImageSymbol* FindInChain(const ScriptVM& vm, const ScriptClass* record, const char* name) {
  if (vm.image == nullptr || name == nullptr) return nullptr;
  int guard = 0;
  // Nearer records come first, so a function of the record hides its father's. The guard ends the
  // walk after 65536 records, even if the fathers form a loop.
  for (const ScriptClass* c = record; c != nullptr && guard < 1 << 16; c = c->father, ++guard) {
    if (c->image == nullptr) break;
    if (const ImageSymbol* s = FindOwnSymbol(*vm.image, *c->image, name)) return s;
  }
  return nullptr;
}

// Prepares and runs the task; `push` writes the arguments below the count.
template <typename PushArgs>
int Start(ScriptVM* vm, int32_t callerEngine, int32_t id, int32_t cookie, const char* name,
          int32_t kind, size_t argc, PushArgs push) {
  ScriptClass* record = FindClass(*vm, id);
  const ImageSymbol* symbol = record != nullptr ? FindInChain(*vm, record, name) : nullptr;
  ScriptTask* task = nullptr;
  // The limit is checked before argc is narrowed to int32_t below.
  if (symbol != nullptr && argc < static_cast<size_t>(kTaskMaxSlots)) task = NewTask(vm);
  if (task != nullptr && !GrowTaskStack(vm, task, static_cast<int32_t>(argc) + 3)) {
    // The task already exists when its stack cannot grow, so it must be ended here.
    EndTask(vm, task);
    task = nullptr;
  }
  if (task == nullptr) {
    CallEngineResultInt(vm, callerEngine, cookie, 0);
    return 0;
  }
  task->wantedKind = static_cast<uint16_t>(kind);
  task->startingEngine = callerEngine;
  task->cookie = cookie;
  task->object = record;
  // The first argument nearest the count: the last one deepest.
  ScriptValue* end = task->stack + task->capacity;
  // With two arguments, the first goes to end - 2, the second to end - 1 and the count to end - 3,
  // which is top = -3.
  for (size_t i = 0; i < argc; ++i) push(i, end - argc + i);
  task->top = -static_cast<int32_t>(argc) - 1;
  TaskTop(task)->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(argc));
  task->pc = symbol->address;
  // The function runs inside this call and may finish, so everything is set before it and the task
  // is not used afterwards.
  StartTask(vm, task);
  return 1;
}

}  // namespace

int CallScriptFunction(ScriptVM* vm, int32_t callerEngine, int32_t id, int32_t cookie,
                       const char* name, int32_t kind, std::span<const int32_t> args) {
  return Start(vm, callerEngine, id, cookie, name, kind, args.size(),
               [&](size_t i, ScriptValue* slot) {
                 slot->setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(args[i]));
               });
}

int CallScriptFunctionV(ScriptVM* vm, int32_t callerEngine, int32_t id, int32_t cookie,
                        const char* name, int32_t kind, std::span<const ScriptValue> args) {
  return Start(vm, callerEngine, id, cookie, name, kind, args.size(),
               [&](size_t i, ScriptValue* slot) { CopyValue(vm->heap, &args[i], slot); });
}

int ObjectHasFunction(const ScriptVM& vm, int32_t id, const char* name) {
  const ScriptClass* record = FindClass(vm, id);
  // This test looks at the record alone, before any father is searched.
  if (record == nullptr || record->image == nullptr || record->image->ownSymbols.empty()) return 0;
  return FindInChain(vm, record, name) != nullptr ? 1 : 0;
}

}  // namespace script
