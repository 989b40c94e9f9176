/*
 * Connects two native engines to the script machine's engine table. Each registration fills one
 * row whose context pointer comes back on every call, where the callbacks cast it to the type that
 * was registered. Native calls go through DispatchNative to the engine's own dispatcher, and
 * script answers for the Q7 row go on to its Game.
 */
#include "shell/shell_engines.h"

#include "shell/engine_adapter.h"
#include "shell/game.h"

namespace shell {

namespace {

void Q7IntResult(void* context, int32_t cookie, int32_t n) {
  // The Game is looked up at each answer, so one that arrives while there is none is dropped.
  auto* row = static_cast<Q7Row*>(context);
  if (row->context->game != nullptr) Q7_OnIntResult(*row->context->game, row->vm->heap, cookie, n);
}

void Q7StringResult(void* context, int32_t cookie, const char* text) {
  auto* row = static_cast<Q7Row*>(context);
  if (row->context->game != nullptr)
    Q7_OnStringResult(*row->context->game, row->vm->heap, cookie, text);
}

}  // namespace

int Q7_DispatchEntry(void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                     int32_t argc, script::ScriptValue* args) {
  auto* row = static_cast<Q7Row*>(context);
  return DispatchNative(callerEngine, task, argc, args,
                        [&](NativeCall& call) { return Q7_Dispatch(*row->context, index, call); });
}

int32_t RegisterQ7Engine(script::ScriptVM* vm, Q7Row& row) {
  // Set before the row is registered, since both result callbacks read the heap through it.
  row.vm = vm;
  script::EngineEntry entry{};
  entry.dispatch = Q7_DispatchEntry;
  entry.intResult = Q7IntResult;
  entry.stringResult = Q7StringResult;
  entry.names = TerminatedNames<kQ7Names>();
  entry.context = &row;
  const int32_t index = script::RegisterEngine(vm, entry);
  // A failed registration leaves the Game's earlier index as it was.
  if (index >= 0 && row.context->game != nullptr) row.context->game->q7EngineIndex = index;
  return index;
}

int SP_DispatchEntry(void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                     int32_t argc, script::ScriptValue* args) {
  auto* state = static_cast<SpState*>(context);
  // The inner call has three arguments, so it picks another overload and does not recurse.
  return DispatchNative(callerEngine, task, argc, args,
                        [&](NativeCall& call) { return SP_DispatchEntry(state, index, call); });
}

int32_t RegisterSpEngine(script::ScriptVM* vm, SpState& state) {
  script::EngineEntry entry{};
  entry.dispatch = SP_DispatchEntry;
  entry.names = TerminatedNames<kSpNames>();
  entry.context = &state;
  const int32_t index = script::RegisterEngine(vm, entry);
  state.engineIndex = index;
  state.flags = 0;
  return index;
}

}  // namespace shell
