#pragma once
// The engine-table rows of the shell's own engines (Q7_ and SP_): their
// dispatch entries and result callbacks in the machine's shapes, and their
// registration in the fixed start-up order.

#include <cstdint>

#include "script/engine.h"
#include "script/vm.h"
#include "shell/q7_engine.h"
#include "shell/speech.h"

namespace shell {

// The row's context is the Q7Context (its Game and configuration).
int Q7_DispatchEntry(void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                     int32_t argc, script::ScriptValue* args);
// Deliver script answers into the context's Game on its machine's heap.
struct Q7Row {
  Q7Context* context = nullptr;
  script::ScriptVM* vm = nullptr;
};
// Writes the Q7_ row (context `row`, which must outlive the machine's use
// of it); stores the index in the Game. -1 when the table is full.
int32_t RegisterQ7Engine(script::ScriptVM* vm, Q7Row& row);

// The row's context is the SpState (null: every native ends the pass).
int SP_DispatchEntry(void* context, int32_t callerEngine, script::ScriptTask* task, int32_t index,
                     int32_t argc, script::ScriptValue* args);
// Writes the SP_ row with no callbacks; stores the index and flags 0.
int32_t RegisterSpEngine(script::ScriptVM* vm, SpState& state);

}  // namespace shell
