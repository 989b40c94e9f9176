/*
 * Setters, conversions, truth tests and small arithmetic for script values, each a type plus a
 * payload that may be a handle into a ScriptHeap. A setter first builds the new content, then
 * StoreOwned overwrites the target and drops the old content last. Content that already owns its
 * box or needs no count goes through Replace, while a handle that still needs a reference goes
 * through CopyValue or AdoptNewRecord. AssignConverted, ValueNegate and ValueLogicalNot choose by
 * type and then reuse these setters and the readers.
 */
#include "script/value_ops.h"

#include <cstring>

#include "foundation/fixed_math.h"
#include "script/array.h"
#include "script/table.h"

namespace script {
namespace {

// Guards ValueRecordId, so that the payload of another type, such as a plain number, is not looked
// up as an external handle.
bool IsExternalType(uint8_t type) {
  return type == VARTYPE_TASK || type == VARTYPE_OBJECT || type == VARTYPE_USER;
}

// Takes over whatever `fresh` holds without adding a reference, so the caller must not release
// `fresh` afterwards.
void Replace(ScriptHeap& heap, ScriptValue* target, const ScriptValue& fresh) {
  StoreOwned(heap, target, fresh.type, fresh.payload());
}

}  // namespace

// Any type but FLOAT is read as a QUAD, so callers must pass one of these two; CopyValue does so
// by testing for kCopyBoxed.
uint32_t CopiedBox(ScriptHeap& heap, uint8_t type, uint32_t payload) {
  if (type == VARTYPE_FLOAT) {
    const double* x = HeapFloat(heap, payload);
    return x != nullptr ? HeapNewFloat(heap, *x) : 0;
  }
  const int64_t* x = HeapQuad(heap, payload);
  return x != nullptr ? HeapNewQuad(heap, *x) : 0;
}

void MoveValue(ScriptHeap& heap, ScriptValue* source, ScriptValue* target) {
  if (source == target) return;
  const uint8_t type = source->type;
  const uint32_t payload = source->payload();
  // The source is emptied before the store: dropping the target's old content may free the array
  // the source sits in, and an element still holding the handle would lose the reference being
  // moved.
  source->setRaw(VARTYPE_UNDEFINED, 0);
  StoreOwned(heap, target, type, payload);
}

void AdoptNewRecord(ScriptHeap& heap, ScriptValue* value, uint8_t type, uint32_t handle) {
  // StoreOwned adds no reference, so the count goes from 0 to 1 here; without it the value would
  // name a record nobody counts.
  if (handle != 0) HeapRetain(heap, type, handle);
  StoreOwned(heap, value, type, handle);
}

ScriptValue* SetValueInt(ScriptHeap& heap, ScriptValue* value, int32_t n) {
  // The cast keeps the bits, so -2 is stored as 0xFFFFFFFE and asInt() gives -2 again.
  StoreOwned(heap, value, VARTYPE_INTEGER, static_cast<uint32_t>(n));
  return value;
}

ScriptValue* SetValueString(ScriptHeap& heap, ScriptValue* value, int32_t poolOffset) {
  Replace(heap, value, MakeString(poolOffset));
  return value;
}

ScriptValue* SetValueAddress(ScriptHeap& heap, ScriptValue* value, int32_t address) {
  ScriptValue v;
  v.setRaw(VARTYPE_ADDRESS, static_cast<uint32_t>(address));
  Replace(heap, value, v);
  return value;
}

ScriptValue* SetValueArray(ScriptHeap& heap, ScriptValue* value, uint32_t handle) {
  ScriptValue v;
  v.setRaw(VARTYPE_ARRAY, handle);
  // The local `v` never owned the handle, so it is not released; CopyValue takes the target's
  // reference and turns a stale handle into 0.
  CopyValue(heap, &v, value);
  return value;
}

ScriptValue* SetValueTable(ScriptHeap& heap, ScriptValue* value, uint32_t handle) {
  if (handle == 0) {
    NewTable(heap, value);
    // NewTable's outcome is judged by looking the record up again through the value.
    return ValueTable(heap, value) != nullptr ? value : nullptr;
  }
  ScriptValue v;
  v.setRaw(VARTYPE_TABLE, handle);
  CopyValue(heap, &v, value);
  return value;
}

namespace {
// Shared by the three external setters. A handle whose record has already ended is stored as 0,
// with the type kept.
ScriptValue* SetExternal(ScriptHeap& heap, ScriptValue* value, uint8_t type, uint32_t handle) {
  ScriptValue v;
  v.setRaw(type, handle);
  CopyValue(heap, &v, value);
  return value;
}
}  // namespace

ScriptValue* SetValueObject(ScriptHeap& heap, ScriptValue* value, uint32_t handle) {
  return SetExternal(heap, value, VARTYPE_OBJECT, handle);
}
ScriptValue* SetValueTask(ScriptHeap& heap, ScriptValue* value, uint32_t handle) {
  return SetExternal(heap, value, VARTYPE_TASK, handle);
}
ScriptValue* SetValueUser(ScriptHeap& heap, ScriptValue* value, uint32_t handle) {
  return SetExternal(heap, value, VARTYPE_USER, handle);
}

ScriptValue* SetValueFloat(ScriptHeap& heap, ScriptValue* value, double x) {
  ScriptValue v;
  // If no box can be made the payload is 0, and the value is a FLOAT that reads as 0.0.
  v.setRaw(VARTYPE_FLOAT, HeapNewFloat(heap, x));
  Replace(heap, value, v);
  return value;
}

ScriptValue* SetValueQuad(ScriptHeap& heap, ScriptValue* value, int64_t x) {
  ScriptValue v;
  v.setRaw(VARTYPE_QUAD, HeapNewQuad(heap, x));
  Replace(heap, value, v);
  return value;
}

ScriptValue* SetValueStringN(ScriptHeap& heap, ScriptValue* value, const char* text, int32_t n) {
  uint32_t length = 0;
  if (text != nullptr && n > 0) {
    // The scan stops at n bytes, so `text` needs no NUL within them; a zero or negative n gives an
    // empty text.
    length = static_cast<uint32_t>(strnlen(text, static_cast<size_t>(n)));
  }
  // The new record is made before the old content goes: `text` may be the
  // value's own text.
  const ScriptDString* s = HeapNewDString(heap, 0, text, length);
  AdoptNewRecord(heap, value, VARTYPE_DSTRING, s != nullptr ? s->handle : 0);
  return value;
}

ScriptValue* SetValueCString(ScriptHeap& heap, ScriptValue* value, const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // The length is capped so that it fits int32_t; a wrapped negative length would be taken as an
  // empty text.
  return SetValueStringN(heap, value, text,
                         length > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int32_t>(length));
}

ScriptValue* SetValueType(ScriptHeap& heap, ScriptValue* value, uint8_t type) {
  ScriptValue v;
  v.setRaw(type, 0);
  Replace(heap, value, v);
  return value;
}

void ConstToValue(ScriptHeap& heap, const ScriptVarDesc& desc, ScriptValue* target) {
  switch (desc.constType) {
    case 1:
      SetValueInt(heap, target, static_cast<int32_t>(desc.valueBits));
      break;
    case 2:
      SetValueString(heap, target, static_cast<int32_t>(desc.valueBits));
      break;
    case 3:
      // The descriptor's bits are ignored here and for type 4.
      SetValueArray(heap, target, 0);
      break;
    case 4:
      SetValueInt(heap, target, 0);
      break;
    case 10: {
      float f;
      // Copies the bits instead of converting the number: 0x3FA00000 becomes 1.25, not 1067450368.
      std::memcpy(&f, &desc.valueBits, 4);
      SetValueFloat(heap, target, static_cast<double>(f));
      break;
    }
    default:
      ReleaseValue(heap, target);
      break;
  }
}

void AssignConverted(ScriptHeap& heap, const ScriptValue* source, ScriptValue* target) {
  const uint8_t s = source->type;
  switch (target->type) {
    case VARTYPE_UNDEFINED:
      CopyValue(heap, source, target);
      break;
    case VARTYPE_INTEGER:
      if (s == VARTYPE_INTEGER || s == VARTYPE_ADDRESS) {
        SetValueInt(heap, target, source->asInt());
      } else if (s == VARTYPE_TASK) {
        // The fallback ids match what an ended record reads as: 0 for a task, -1 for an object.
        SetValueInt(heap, target, ValueRecordId(heap, source, 0));
      } else if (s == VARTYPE_OBJECT) {
        SetValueInt(heap, target, ValueRecordId(heap, source, -1));
      } else if (s == VARTYPE_FLOAT) {
        SetValueInt(heap, target, foundation::TruncToInt32(GetValueFloat(heap, source)));
      }
      break;
    case VARTYPE_STRING:
    case VARTYPE_DSTRING:
      // The copy brings the source's type along, so a STRING target can become a DSTRING and the
      // reverse.
      if (s == VARTYPE_STRING || s == VARTYPE_DSTRING) CopyValue(heap, source, target);
      break;
    case VARTYPE_ARRAY:
      if (s == VARTYPE_ARRAY) {
        CopyValue(heap, source, target);
      } else if (s == VARTYPE_INTEGER && source->asInt() == 0) {
        SetValueArray(heap, target, 0);
      }
      break;
    case VARTYPE_TABLE:
      if (s == VARTYPE_TABLE) {
        CopyValue(heap, source, target);
      } else if (s == VARTYPE_INTEGER && source->asInt() == 0) {
        // Unlike an ARRAY, which becomes null, a TABLE gets a fresh empty table.
        NewTable(heap, target);
      }
      break;
    case VARTYPE_FLOAT: {
      double x;
      if (s == VARTYPE_FLOAT) {
        x = GetValueFloat(heap, source);
      } else if (s == VARTYPE_INTEGER) {
        x = source->asInt();
      } else {
        // Leaves the switch before `x` is used; a QUAD source also ends here, without conversion.
        break;
      }
      // Writing into the existing box is sound because no other value shares it; a FLOAT without a
      // box gets one from SetValueFloat.
      if (double* own = HeapFloat(heap, target->payload())) {
        *own = x;
      } else {
        SetValueFloat(heap, target, x);
      }
      break;
    }
    default:
      break;
  }
}

bool IsValueTrue(const ScriptHeap& heap, const ScriptValue* value) {
  switch (value->type) {
    case VARTYPE_INTEGER:
    case VARTYPE_STRING:
    case VARTYPE_ARRAY:
    case VARTYPE_TABLE:
    case VARTYPE_DSTRING:
      // Only the payload counts: an empty DSTRING is true, since its handle is not 0.
      return value->payload() != 0;
    case VARTYPE_OBJECT:
      return HeapExternalRecord(heap, VARTYPE_OBJECT, value->payload()) != nullptr;
    case VARTYPE_FLOAT:
      return GetValueFloat(heap, value) != 0.0;
    case VARTYPE_QUAD: {
      const int64_t* x = HeapQuad(heap, value->payload());
      return x != nullptr && *x != 0;
    }
    default:
      return false;
  }
}

// Not the negation of IsValueTrue, as some types are neither. The two switches must list the same
// types, or a value could become both or neither.
bool IsValueFalse(const ScriptHeap& heap, const ScriptValue* value) {
  switch (value->type) {
    case VARTYPE_INTEGER:
    case VARTYPE_STRING:
    case VARTYPE_ARRAY:
    case VARTYPE_TABLE:
    case VARTYPE_DSTRING:
      return value->payload() == 0;
    case VARTYPE_OBJECT:
      return HeapExternalRecord(heap, VARTYPE_OBJECT, value->payload()) == nullptr;
    case VARTYPE_FLOAT:
      return GetValueFloat(heap, value) == 0.0;
    case VARTYPE_QUAD: {
      const int64_t* x = HeapQuad(heap, value->payload());
      return x == nullptr || *x == 0;
    }
    default:
      return false;
  }
}

const char* GetValueString(const ScriptHeap& heap, const ScriptValue* value) {
  if (value->type == VARTYPE_STRING) {
    const char* text = SB_String(heap.pool, value->asInt());
    return text != nullptr ? text : EmptyText();
  }
  if (value->type == VARTYPE_DSTRING) {
    const ScriptDString* s = HeapDString(heap, value->payload());
    return s != nullptr ? s->text : nullptr;
  }
  return nullptr;
}

int32_t GetValueInt(const ScriptValue* value) {
  return value->type == VARTYPE_INTEGER ? value->asInt() : 0;
}

double GetValueFloat(const ScriptHeap& heap, const ScriptValue* value) {
  if (value->type != VARTYPE_FLOAT) return 0.0;
  const double* x = HeapFloat(heap, value->payload());
  return x != nullptr ? *x : 0.0;
}

int32_t ValueRecordId(const ScriptHeap& heap, const ScriptValue* value, int32_t noneId) {
  if (!IsExternalType(value->type)) return noneId;
  return HeapExternalId(heap, value->type, value->payload(), noneId);
}

void ValueLogicalNot(ScriptHeap& heap, ScriptValue* value) {
  // Tests IsValueFalse rather than negating IsValueTrue, so UNDEFINED gives 0.
  SetValueInt(heap, value, IsValueFalse(heap, value) ? 1 : 0);
}

void ValueNegate(ScriptHeap& heap, ScriptValue* value) {
  switch (value->type) {
    case VARTYPE_INTEGER:
      // Unsigned subtraction wraps without undefined behaviour: 5 becomes 0xFFFFFFFB, and
      // INT32_MIN stays itself.
      value->setPayload(0u - value->payload());
      break;
    case VARTYPE_FLOAT:
      if (double* x = HeapFloat(heap, value->payload())) *x = -*x;
      break;
    case VARTYPE_OBJECT:
      // The id is read before SetValueInt drops the reference to the object.
      SetValueInt(heap, value, ValueRecordId(heap, value, -1));
      break;
    default:
      break;
  }
}

}  // namespace script
