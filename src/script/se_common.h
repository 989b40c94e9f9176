#pragma once
// Helpers shared by the families of the own engine's natives.
#include <cstdint>
#include <string_view>

#include "script/engine.h"
#include "script/se_natives.h"
#include "script/task.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script::se {

inline int32_t Argc(const SeCall& call) { return static_cast<int32_t>(call.args.size()); }

// Argument i as text when it is a STRING or DSTRING, else nullptr (also
// beyond the count).
inline const char* ArgText(const SeCall& call, int32_t i) {
  if (i < 0 || i >= Argc(call)) return nullptr;
  const ScriptValue& v = call.args[static_cast<size_t>(i)];
  if (v.type != VARTYPE_STRING && v.type != VARTYPE_DSTRING) return nullptr;
  const char* text = GetValueString(call.vm->heap, &v);
  return text != nullptr ? text : EmptyText();
}

// Argument i's payload as an integer (0 beyond the count).
inline int32_t ArgInt(const SeCall& call, int32_t i) {
  return i >= 0 && i < Argc(call) ? call.args[static_cast<size_t>(i)].asInt() : 0;
}

inline int Int(const SeCall& call, int32_t n) {
  ReturnIntToTask(call.task, call.vm, n);
  return 1;
}
inline int Text(const SeCall& call, const char* text) {
  ReturnStringToTask(call.task, call.vm, text);
  return 1;
}
inline int Text(const SeCall& call, std::string_view text) {
  ScriptValue v = MakeUndefined();
  SetValueStringN(call.vm->heap, &v, text.data(), static_cast<int32_t>(text.size()));
  ReturnValueToTask(call.task, call.vm, &v);
  ReleaseValue(call.vm->heap, &v);
  return 1;
}
// Hands a value the native built over to the task and lets go of it.
inline int Give(const SeCall& call, ScriptValue* value) {
  ReturnValueToTask(call.task, call.vm, value);
  ReleaseValue(call.vm->heap, value);
  return 1;
}

// The format (argument `first`) applied to the arguments after it by
// ScriptFormat, in a counted scratch buffer under SEALLOCTYPE_STRING; the
// caller passes the text on and frees it with FreeScratch. nullptr when the
// format is not a string, and `*noMemory` set when the buffer cannot be had.
char* FormatArgs(SeCall& call, int32_t first, int32_t* length, bool* noMemory);
char* FormatValues(ScriptHeap& heap, const char* format, const ScriptValue* values, int32_t count,
                   int32_t* length);
void FreeScratch(ScriptHeap& heap, char* scratch, int32_t length);

}  // namespace script::se
