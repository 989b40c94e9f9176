#pragma once
// The engine table: how scripts reach native code and how answers come
// back. An engine is a state record of its own plus one row of its
// machine's table: a dispatch function, three result callbacks, the list
// of native names it offers and a context word handed back to every
// function of the row (the engine's state record; nothing here reads it).
//
// Row 0 stays empty; row 1 is the machine's own engine (the standard
// natives, "SE_"), whose result callbacks exist from creation and whose
// natives are installed later with SetOwnEngineNatives. Other engines
// append their rows in a fixed start-up order; saved games store the row
// numbers, so the order must never change.
//
// A native call reaches `dispatch` with the caller engine (the machine's
// own row), the task, the native's index in the row's name list, the
// argument count and the first argument; argument i is args[i] (the first
// argument is nearest the count). The engine answers at once with one of
// the Return*ToTask helpers (the task then continues in the same run), or
// keeps the task's id as a cookie and answers later through the own
// engine's callbacks (CallEngineResult* with kScriptEngineIndex), which
// find the task by id and wake it. Its result 0 ends the scheduler pass at
// once: an engine returns 0 only when the machine was reset or the calling
// task was killed during the call, else 1.

#include <cstdint>

#include "script/value.h"

namespace script {

struct ScriptVM;
struct ScriptTask;

using EngineDispatchFn = int (*)(void* context, int32_t callerEngine, ScriptTask* task,
                                 int32_t index, int32_t argc, ScriptValue* args);
using EngineIntResultFn = void (*)(void* context, int32_t cookie, int32_t n);
// `text` is nullptr when the answer is not a text; valid during the call.
using EngineStringResultFn = void (*)(void* context, int32_t cookie, const char* text);
// `value` is valid during the call only; copy what is kept.
using EngineValueResultFn = void (*)(void* context, int32_t cookie, const ScriptValue* value);

// Names a row may list: the resolved call word has 9 bits for the index.
inline constexpr int32_t kMaxEngineNatives = 512;

struct EngineEntry {
  EngineDispatchFn dispatch;  // nullptr: every native of the row answers INTEGER 0
  EngineIntResultFn intResult;
  EngineStringResultFn stringResult;
  EngineValueResultFn valueResult;
  const char* const* names;  // native names ending with nullptr; index = position
  void* context;             // handed to every function of the row
  int32_t nameCount;         // set on registration: names before the nullptr, at most 512
};

// Appends a row at the machine's engine count and returns its index; -1
// when all 32 rows are taken (the table is left as it was).
int32_t RegisterEngine(ScriptVM* vm, const EngineEntry& entry);
// Installs the dispatch function and the names of the machine's own row
// (kScriptEngineIndex), keeping its result callbacks. The row's context is
// the machine itself.
void SetOwnEngineNatives(ScriptVM* vm, EngineDispatchFn dispatch, const char* const* names);

// The row and native index listing `name` (exact bytes), rows 0 to 31 in
// order, each list from its start: the first listing wins. False when no
// row lists it.
bool FindNative(const ScriptVM& vm, const char* name, int32_t* engine, int32_t* index);

// Answers for a task's native call. Each releases the task's previous
// result, stores the new one, sets the ready flag and wakes the task when
// it waits (WakeTask does nothing to a task still inside its dispatch, whose
// interpreter then takes the result itself).
void ReturnIntToTask(ScriptTask* task, ScriptVM* vm, int32_t n);
// A new DSTRING copy of the text (nullptr counts as empty).
void ReturnStringToTask(ScriptTask* task, ScriptVM* vm, const char* text);
// A copy of the value (nullptr gives INTEGER 0).
void ReturnValueToTask(ScriptTask* task, ScriptVM* vm, const ScriptValue* value);
// The same on the task's own machine.
void EngineReturnInt(ScriptTask* task, int32_t n);
void EngineReturnString(ScriptTask* task, const char* text);
void EngineReturnValue(ScriptTask* task, const ScriptValue* value);

// The own engine's result callbacks: wake the task with id `taskId` with
// the result; an unknown id (the task ended meanwhile) is ignored.
void SE_OnIntResult(ScriptVM* vm, int32_t taskId, int32_t n);
void SE_OnStringResult(ScriptVM* vm, int32_t taskId, const char* text);
void SE_OnValueResult(ScriptVM* vm, int32_t taskId, const ScriptValue* value);

// Calls row `engine`'s callback with (cookie, result) when the machine has
// a story loaded and the row has that callback; otherwise nothing. Rows
// outside 0..31 have no callbacks.
void CallEngineResultInt(ScriptVM* vm, int32_t engine, int32_t cookie, int32_t n);
void CallEngineResultString(ScriptVM* vm, int32_t engine, int32_t cookie, const char* text);
void CallEngineResultValue(ScriptVM* vm, int32_t engine, int32_t cookie,
                           const ScriptValue* value);

}  // namespace script
