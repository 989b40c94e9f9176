#pragma once
// Release, copy, setters and truth of script values. Every routine takes
// the heap that owns the value's records. A value's old content is dropped
// only after the new one is in hand, so a source that lives inside the
// target's records (an element of the array the target holds, the target's
// own text) is always safe to pass.

#include <array>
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
// What a copy of a value of each type does with its payload: keeps it,
// shares the record it names (strings, arrays, tables and the external
// records: one more reference), makes a box of its own (FLOAT and QUAD),
// or drops it (types without payload). A table, so that every copy and
// release tests a type with one load.
enum ValueCopyKind : uint8_t { kCopyPlain, kCopyShared, kCopyBoxed, kCopyEmpty };
inline constexpr auto kValueCopyKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (uint8_t type : {VARTYPE_ARRAY, VARTYPE_TABLE, VARTYPE_DSTRING, VARTYPE_TASK,
                       VARTYPE_OBJECT, VARTYPE_USER}) {
    kinds[type] = kCopyShared;
  }
  kinds[VARTYPE_FLOAT] = kinds[VARTYPE_QUAD] = kCopyBoxed;
  for (uint8_t type : {VARTYPE_UNDEFINED, VARTYPE_VOID, VARTYPE_NULL, VARTYPE_DWSTRING}) {
    kinds[type] = kCopyEmpty;
  }
  return kinds;
}();
constexpr bool HoldsHeapSlot(uint8_t type) {
  return kValueCopyKinds[type] == kCopyShared || kValueCopyKinds[type] == kCopyBoxed;
}
static_assert([] {
  for (unsigned type = 0; type < 256; ++type) {
    const bool listed = type < 32 && ((kHeapValueTypes >> type) & 1u) != 0;
    if (HoldsHeapSlot(static_cast<uint8_t>(type)) != listed) return false;
  }
  return true;
}());

// Drops what the value holds and leaves it UNDEFINED.
inline void ReleaseValue(ScriptHeap& heap, ScriptValue* value) {
  const uint8_t type = value->type;
  const uint32_t payload = value->payload();
  value->setRaw(VARTYPE_UNDEFINED, 0);
  if (HoldsHeapSlot(type)) HeapDrop(heap, type, payload);
}

// The payload a copy of a FLOAT or QUAD holds: a new box of the same number
// (0 when the source has none or no box can be made).
uint32_t CopiedBox(ScriptHeap& heap, uint8_t type, uint32_t payload);

// Gives the target a content whose references are already owned, dropping
// the old content afterwards. Type and payload travel separately: a packed
// 5-byte value in registers costs store-forwarding stalls.
[[gnu::always_inline]] inline void StoreOwned(ScriptHeap& heap, ScriptValue* target, uint8_t type,
                                              uint32_t payload) {
  const uint8_t oldType = target->type;
  const uint32_t oldPayload = target->payload();
  target->type = type;
  target->setPayload(payload);
  if (HoldsHeapSlot(oldType)) HeapDrop(heap, oldType, oldPayload);
}

// Makes `target` a copy of `source`: shared records gain a reference,
// FLOAT and QUAD get a box of their own, an ended task or destroyed object
// copies as a null reference. A null source makes the target INTEGER 0.
// Copying a value onto itself changes nothing.
// Inline: copies of shared records are the common case, and the calls and
// the type switch of an out-of-line routine cost more than the counting.
inline void CopyValue(ScriptHeap& heap, const ScriptValue* source, ScriptValue* target) {
  if (source == target) return;
  if (source == nullptr) {
    StoreOwned(heap, target, VARTYPE_INTEGER, 0);
    return;
  }
  const uint8_t type = source->type;
  uint32_t payload = source->payload();
  const uint8_t kind = kValueCopyKinds[type];
  if (kind == kCopyShared) {
    // A stale handle, an ended task and a destroyed object copy as null.
    if (!HeapRetainIfLive(heap, type, payload)) payload = 0;
  } else if (kind == kCopyBoxed) {
    payload = CopiedBox(heap, type, payload);
  } else if (kind == kCopyEmpty) {
    payload = 0;
  }
  StoreOwned(heap, target, type, payload);
}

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
