#pragma once
// The script value: every stack slot, variable, array element, table key
// and entry, and native result is one 5-byte ScriptValue, an 8-bit type and
// a 32-bit payload. Values that own something (dynamic strings, arrays,
// tables, tasks, objects, user records, FLOAT and QUAD numbers) hold a
// 32-bit handle into the machine's ScriptHeap (heap.h), never a pointer, so
// a stale or forged payload is detected and read as "no record" instead of
// being followed.
//
// The operations on values need the heap that owns their records and take
// it explicitly; several machines may live side by side.

#include <cstdint>
#include <cstring>

namespace script {

// Type numbers as scripts see them. Types 15 and above occur as markers of
// saved references that could not be resolved; every operation treats a
// type it does not know as holding nothing: never true nor false, released
// without effect, copied as type and payload.
enum VarType : uint8_t {
  VARTYPE_UNDEFINED = 0,  // a zero-filled slot
  VARTYPE_INTEGER = 1,    // signed 32-bit integer
  VARTYPE_STRING = 2,     // byte offset into the loaded string pool
  VARTYPE_ARRAY = 3,      // heap handle of a ScriptArray, 0 for a null array
  VARTYPE_TABLE = 4,      // heap handle of a ScriptTable
  VARTYPE_TASK = 5,       // heap handle of a task, 0 for none
  VARTYPE_VOID = 6,
  VARTYPE_OBJECT = 7,  // heap handle of an instance or class, 0 for none
  VARTYPE_NULL = 8,
  VARTYPE_DSTRING = 9,    // heap handle of a ScriptDString
  VARTYPE_FLOAT = 10,     // heap handle of a double owned by this value alone
  VARTYPE_USER = 11,      // heap handle of a user record
  VARTYPE_DWSTRING = 12,  // no operation gives it meaning
  VARTYPE_ADDRESS = 13,   // code address (word index); 0 ends a task's outermost frame
  VARTYPE_QUAD = 14,      // heap handle of a 64-bit integer owned by this value alone
};
inline constexpr int kVarTypeCount = 15;

// Exported to scripts beside the type names; nothing here interprets them.
enum VarEnv : int32_t {
  VARENV_UNDEF = 0,
  VARENV_OBJVAR,
  VARENV_CALLOUTRES,
  VARENV_TASKSTACK,
  VARENV_ARRAY,
  VARENV_INIT,
  VARENV_ARRAYPRINT,
  VARENV_TECODE,
  VARENV_TEDATA,
  VARENV_OVARINIT,
  VARENV_GVARINIT,
  VARENV_STORYTEXT,
};

// Allocation categories of the machine's memory statistics (heap.h).
enum AllocType : int {
  SEALLOCTYPE_0 = 0,
  SEALLOCTYPE_1 = 1,
  SEALLOCTYPE_2 = 2,  // code-address patch records
  SEALLOCTYPE_3 = 3,
  SEALLOCTYPE_TABLE = 4,       // ScriptTable records
  SEALLOCTYPE_TABLEHASH = 5,   // table bucket arrays
  SEALLOCTYPE_TABLEENTRY = 6,  // table entries
  SEALLOCTYPE_ARRAY = 7,       // ScriptArray records
  SEALLOCTYPE_ARRAYELEM = 8,   // array element storage
  SEALLOCTYPE_9 = 9,           // the story name
  SEALLOCTYPE_SAVE = 10,
  SEALLOCTYPE_OBJECT = 11,  // classes, class variables, symbol tables
  SEALLOCTYPE_PROG = 12,    // loaded code and string pool
  SEALLOCTYPE_STRING = 13,  // texts of dynamic strings, scratch texts
  SEALLOCTYPE_INST = 14,    // instances and their variables
  SEALLOCTYPE_TASK = 15,    // task records
  SEALLOCTYPE_STACK = 16,   // task stacks
  SEALLOCTYPE_STR2 = 17,    // ScriptDString records
  SEALLOCTYPE_TEXT = 18,    // the text database
  SEALLOCTYPE_STORYNAME = 19,
};
inline constexpr int kAllocTypeCount = 20;

// Five bytes, alignment 1, no padding: a stack or array of n values is 5n
// bytes. The payload is stored little-endian-in-memory as the host writes
// it; read and write it only through payload()/setPayload().
struct ScriptValue {
  uint8_t type;
  uint8_t bytes[4];

  uint32_t payload() const {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
  }
  int32_t asInt() const { return static_cast<int32_t>(payload()); }
  void setPayload(uint32_t v) { std::memcpy(bytes, &v, 4); }
  // Overwrites type and payload without releasing anything: for slots that
  // hold nothing, or whose content has been moved elsewhere.
  void setRaw(uint8_t newType, uint32_t newPayload) {
    type = newType;
    setPayload(newPayload);
  }
};
static_assert(sizeof(ScriptValue) == 5, "script values are packed 5-byte slots");
static_assert(alignof(ScriptValue) == 1);

inline ScriptValue MakeInt(int32_t n) {
  ScriptValue v;
  v.setRaw(VARTYPE_INTEGER, static_cast<uint32_t>(n));
  return v;
}
inline ScriptValue MakeUndefined() {
  ScriptValue v;
  v.setRaw(VARTYPE_UNDEFINED, 0);
  return v;
}
inline ScriptValue MakeString(int32_t poolOffset) {
  ScriptValue v;
  v.setRaw(VARTYPE_STRING, static_cast<uint32_t>(poolOffset));
  return v;
}

// A view of the loaded string pool. `bytes[size]` must be a NUL byte (the
// loader allocates one beyond the pool), so every offset inside the pool
// names a terminated text. An empty view means that no script is loaded.
struct StringPool {
  const char* bytes = nullptr;
  uint32_t size = 0;
};

// The pool text at a STRING offset: offset 0 gives "SB_String(0)", a
// negative offset nullptr, an offset at or beyond the size " ".
const char* SB_String(const StringPool& pool, int32_t offset);

// Text to integer: radix 16 after "0x", 8 after a leading "0", else 10 when
// `radix` is 0; letters are digits 10..35; stops at the first character that
// is not a digit of the radix; a leading "-" negates. Wraps on overflow.
// nullptr gives 0.
int32_t ParseScriptInt(const char* text, int radix);

// An empty text, for natives that need a text where there is none.
const char* EmptyText();

}  // namespace script
