#pragma once
// The bridge between the machine's engine table and the shell's natives:
// a row's dispatch function wraps the task's arguments in a NativeCall,
// hands it to the engine's own dispatch, and then gives the task what the
// native left (see NativeCall::ResultKind).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "script/engine.h"
#include "script/task.h"
#include "script/vm.h"
#include "shell/native_call.h"

namespace shell {

// Runs `native` (int(NativeCall&)) on the call's arguments. When it returns
// non-zero the task receives the result by its kind; a return of 0 means
// the machine was reset or the task ended during the call, so nothing is
// stored. Returns what `native` returned.
template <class Native>
int DispatchNative(int32_t callerEngine, script::ScriptTask* task, int32_t argc,
                   script::ScriptValue* args, Native&& native) {
  if (task == nullptr || task->vm == nullptr) return 0;
  script::ScriptVM* vm = task->vm;
  const size_t count = (args != nullptr && argc > 0) ? static_cast<size_t>(argc) : 0;
  NativeCall call(vm->heap, callerEngine, std::span<const script::ScriptValue>(args, count));
  const int32_t taskId = task->id;
  const int go = native(call);
  if (go == 0) return 0;
  switch (call.resultKind()) {
    case NativeCall::kValue:
      script::ReturnValueToTask(task, vm, &call.result());
      break;
    case NativeCall::kNothing:
      break;
    case NativeCall::kCallerCallbackZero:
      script::CallEngineResultInt(vm, callerEngine, taskId, 0);
      break;
  }
  return go;
}

// The row of an engine whose natives all work on one record: the table's
// dispatch runs `Dispatch` (record, index, call, task id; it always answers
// 1) on the record given as the row's context, and gives the task what the
// native left. No result callbacks of its own.
template <class State, int (*Dispatch)(State&, int, NativeCall&, int32_t)>
script::EngineEntry StateEngineEntry(State* state, const char* const* names) {
  script::EngineEntry entry{};
  entry.dispatch = [](void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                      int32_t argc, script::ScriptValue* args) {
    auto* record = static_cast<State*>(context);
    if (record == nullptr || task == nullptr) return 1;
    const int32_t taskId = task->id;
    DispatchNative(callerEngine, task, argc, args, [&](NativeCall& call) {
      Dispatch(*record, index, call, taskId);
      return 1;
    });
    return 1;
  };
  entry.names = names;
  entry.context = state;
  return entry;
}

// The engine table reads a name list up to a null entry; the engines keep
// theirs as fixed arrays. One terminated copy per list, made once.
template <const auto& kNames>
const char* const* TerminatedNames() {
  static const auto list = [] {
    std::array<const char*, std::size(kNames) + 1> names{};
    for (size_t i = 0; i < std::size(kNames); ++i) names[i] = kNames[i];
    return names;
  }();
  return list.data();
}

}  // namespace shell
