#pragma once
// Engines calling script functions by name: the shell's "Init" and "Run",
// the space simulation's events, cut animation events. Each call starts
// the function as a new task that runs at once; its result goes to the
// caller engine's result callback with the engine's cookie, before the
// call returns unless the function waits.

#include <cstdint>
#include <span>

#include "script/value.h"
#include "script/vm.h"

namespace script {

// Starts function `name` of class `id` (>= 0) or object `id` (< 0),
// searched in the record's own functions and then each father's (exact
// bytes). The new task's current object is the record itself, so an
// inherited function sees the object's variables. `kind` is ResultKind.
// The arguments are pushed as INTEGERs, the first nearest the count; any
// number of them fits.
// Returns 1 when started. When the record or the function is missing, the
// caller engine's integer callback receives (cookie, 0) at once, whatever
// the kind (only while a story is loaded), and the result is 0.
int CallScriptFunction(ScriptVM* vm, int32_t callerEngine, int32_t id, int32_t cookie,
                       const char* name, int32_t kind, std::span<const int32_t> args);
// The same with values as arguments; each is copied.
int CallScriptFunctionV(ScriptVM* vm, int32_t callerEngine, int32_t id, int32_t cookie,
                        const char* name, int32_t kind, std::span<const ScriptValue> args);

// 1 when the class or object, or one of its fathers, has a function of
// that name; 0 also when the record itself declares no function at all.
int ObjectHasFunction(const ScriptVM& vm, int32_t id, const char* name);

}  // namespace script
