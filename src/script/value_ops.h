#pragma once
// Release, copy, setters and truth of script values. Every routine takes
// the heap that owns the value's records. A value's old content is dropped
// only after the new one is in hand, so a source that lives inside the
// target's records (an element of the array the target holds, the target's
// own text) is always safe to pass.

#include <cstdint>

#include "script/heap.h"
#include "script/value.h"

namespace script {

// The types whose payload is a heap handle the value holds a reference
// to (or, for FLOAT and QUAD, a box it owns alone), as a bit mask.
inline constexpr uint32_t kHeapValueTypes =
    (1u << VARTYPE_ARRAY) | (1u << VARTYPE_TABLE) | (1u << VARTYPE_TASK) |
    (1u << VARTYPE_OBJECT) | (1u << VARTYPE_DSTRING) | (1u << VARTYPE_FLOAT) |
    (1u << VARTYPE_USER) | (1u << VARTYPE_QUAD);
constexpr bool HoldsHeapSlot(uint8_t type) {
  return type < 32 && ((kHeapValueTypes >> type) & 1u) != 0;
}

// Drops what the value holds and leaves it UNDEFINED.
inline void ReleaseValue(ScriptHeap& heap, ScriptValue* value) {
  const uint8_t type = value->type;
  const uint32_t payload = value->payload();
  value->setRaw(VARTYPE_UNDEFINED, 0);
  if (HoldsHeapSlot(type)) HeapDrop(heap, type, payload);
}

// Makes `target` a copy of `source`: shared records gain a reference,
// FLOAT and QUAD get a box of their own, an ended task or destroyed object
// copies as a null reference. A null source makes the target INTEGER 0.
// Copying a value onto itself changes nothing.
void CopyValue(ScriptHeap& heap, const ScriptValue* source, ScriptValue* target);

// Moves `source` into `target` (released first) and leaves the source
// UNDEFINED; no count changes.
void MoveValue(ScriptHeap& heap, ScriptValue* source, ScriptValue* target);

// Makes the value a `type` reference to a record just made with count 0,
// taking its first reference; handle 0 (no record could be made) gives a
// reference to nothing. The old content goes afterwards.
void AdoptNewRecord(ScriptHeap& heap, ScriptValue* value, uint8_t type, uint32_t handle);

// Setters: each releases the target's old content and returns the target.
ScriptValue* SetValueInt(ScriptHeap& heap, ScriptValue* value, int32_t n);
ScriptValue* SetValueString(ScriptHeap& heap, ScriptValue* value, int32_t poolOffset);
ScriptValue* SetValueAddress(ScriptHeap& heap, ScriptValue* value, int32_t address);
// ARRAY naming the array behind `handle` (0: a null array); gains a reference.
ScriptValue* SetValueArray(ScriptHeap& heap, ScriptValue* value, uint32_t handle);
// TABLE naming the table behind `handle`, or a new empty table when handle
// is 0. nullptr when the new table cannot be made; the value is then a
// TABLE without record.
ScriptValue* SetValueTable(ScriptHeap& heap, ScriptValue* value, uint32_t handle);
// OBJECT, TASK and USER naming a registered external record (0: none).
ScriptValue* SetValueObject(ScriptHeap& heap, ScriptValue* value, uint32_t handle);
ScriptValue* SetValueTask(ScriptHeap& heap, ScriptValue* value, uint32_t handle);
ScriptValue* SetValueUser(ScriptHeap& heap, ScriptValue* value, uint32_t handle);
ScriptValue* SetValueFloat(ScriptHeap& heap, ScriptValue* value, double x);
ScriptValue* SetValueQuad(ScriptHeap& heap, ScriptValue* value, int64_t x);
// A new DSTRING holding a copy of the text (nullptr counts as empty). Without
// memory the value is a DSTRING without record.
ScriptValue* SetValueCString(ScriptHeap& heap, ScriptValue* value, const char* text);
// The same with at most n bytes of text, stopping early at a NUL.
ScriptValue* SetValueStringN(ScriptHeap& heap, ScriptValue* value, const char* text, int32_t n);
// Sets a plain type with no payload (UNDEFINED, VOID, NULL, DWSTRING).
ScriptValue* SetValueType(ScriptHeap& heap, ScriptValue* value, uint8_t type);

// A 16-byte constant descriptor of a compiled script.
struct ScriptVarDesc {
  int32_t word0;
  int32_t nameOffset;
  uint32_t valueBits;
  int32_t constType;
};
// Type 1 INTEGER, 2 STRING, 3 null ARRAY, 4 INTEGER 0, 10 FLOAT of the bits
// read as an IEEE single; any other UNDEFINED.
void ConstToValue(ScriptHeap& heap, const ScriptVarDesc& desc, ScriptValue* target);

// Assignment keeping the target's type where a conversion exists (an
// UNDEFINED target becomes a plain copy); other combinations leave the
// target unchanged.
void AssignConverted(ScriptHeap& heap, const ScriptValue* source, ScriptValue* target);

// Truth tests of conditions. UNDEFINED, TASK, VOID, NULL, USER, DWSTRING,
// ADDRESS and unknown types are neither true nor false.
bool IsValueTrue(const ScriptHeap& heap, const ScriptValue* value);
bool IsValueFalse(const ScriptHeap& heap, const ScriptValue* value);

// The text of a STRING (pool text; "" for a negative offset) or a DSTRING;
// nullptr for every other value and for a DSTRING without record. Valid
// until the record is freed or the pool unloaded.
const char* GetValueString(const ScriptHeap& heap, const ScriptValue* value);
// The INTEGER payload, 0 for every other type.
int32_t GetValueInt(const ScriptValue* value);
// The double of a FLOAT, 0.0 for a missing box or another type.
double GetValueFloat(const ScriptHeap& heap, const ScriptValue* value);
// The id of the task or object a value names: the live id, the ended id
// (task 0, object -1) once ended, `noneId` for a null or unknown handle.
int32_t ValueRecordId(const ScriptHeap& heap, const ScriptValue* value, int32_t noneId);

// ValueLogicalNot: INTEGER 1 when the value is false, else INTEGER 0.
void ValueLogicalNot(ScriptHeap& heap, ScriptValue* value);
// ValueNegate: INTEGER negated (wrapping), FLOAT negated in place, OBJECT
// becomes INTEGER of its id (-1 for none); others unchanged.
void ValueNegate(ScriptHeap& heap, ScriptValue* value);

}  // namespace script
