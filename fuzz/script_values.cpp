// Drives the script value heap with a byte stream: each operation picks its
// operands among eight value registers, so arrays and tables end up holding
// each other (cycles included), values are copied onto themselves and out
// of records that are being freed, and hostile formats meet every value
// type. AddressSanitizer watches the reference counting; at the end every
// value is released and the heap freed, and LeakSanitizer checks that
// nothing stayed behind.

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/array.h"
#include "script/format.h"
#include "script/heap.h"
#include "script/operators.h"
#include "script/table.h"
#include "script/value_ops.h"

namespace {

using namespace script;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t small() { return static_cast<int8_t>(byte()); }
};

constexpr int kRegisters = 8;

using BinaryOp = ScriptValue* (*)(ScriptHeap&, ScriptValue*, const ScriptValue*);
constexpr BinaryOp kOperators[] = {ValueAdd, OpSub, OpMul, OpDiv, OpMod, OpAnd, OpOr, OpXor,
                                   OpShl,    OpShr, OpEq,  OpNe,  OpLt,  OpGt,  OpLe, OpGe};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptHeap heap;
  if (!HeapInit(heap)) return 0;
  static const char kPool[] =
      "\0abc\0%d%s%a\0"
      "5\0";
  heap.pool.bytes = kPool;
  heap.pool.size = sizeof kPool - 1;

  ScriptValue r[kRegisters];
  for (ScriptValue& v : r) v = MakeUndefined();
  uint32_t object = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -2);
  Input in{data, size};
  int steps = 0;
  // Texts may reach the formatter's limit of 16 MB; a few per input suffice.
  constexpr int kHeavyOps = 4;
  int heavy = 0;
  while (!in.done() && ++steps < 2000) {
    const uint8_t op = in.byte();
    ScriptValue& a = r[in.byte() % kRegisters];
    ScriptValue& b = r[in.byte() % kRegisters];
    switch (op % 24) {
      case 0:
        SetValueInt(heap, &a, in.small());
        break;
      case 1:
        SetValueString(heap, &a, in.small());
        break;
      case 2:
        SetValueFloat(heap, &a, in.small() / 4.0);
        break;
      case 3:
        SetValueQuad(heap, &a, int64_t{in.small()} << 33);
        break;
      case 4:
        SetValueCString(heap, &a, "text");
        break;
      case 5:
        NewArray(heap, &a, in.small());
        break;
      case 6:
        NewTable(heap, &a);
        break;
      case 7:
        CopyValue(heap, &b, &a);
        break;
      case 8:
        ReleaseValue(heap, &a);
        break;
      case 9:
        ArrayInsert(heap, &a, in.small(), &b);
        break;
      case 10:
        ArrayRemoveAt(heap, &a, in.small());
        break;
      case 11:
        ArrayResize(heap, &a, in.small());
        break;
      case 12:
        ArraySetValue(heap, &a, in.small(), &b);
        break;
      case 13: {
        ScriptValue* e = GetArrayElement(heap, &a, in.small());
        if (e != nullptr) CopyValue(heap, e, &b);
        break;
      }
      case 14:
        TableAdd(heap, &a, &b, &r[in.byte() % kRegisters]);
        break;
      case 15:
        TableRemove(heap, &a, &b);
        break;
      case 16: {
        const ScriptValue* k = TableNext(heap, &a, &b);
        if (k != nullptr) CopyValue(heap, k, &b);
        break;
      }
      case 17:
        TableNewKey(heap, &a, &b);
        break;
      case 18:
        FreeTable(heap, &a);
        break;
      case 19:
        kOperators[in.byte() % 16](heap, &a, &b);
        break;
      case 20: {
        if (++heavy > kHeavyOps) break;
        std::string format;
        for (int n = in.byte() % 12; n > 0; --n) format += static_cast<char>(in.byte());
        const int32_t length = ScriptFormat(heap, nullptr, format.c_str(), r, kRegisters);
        std::string out(static_cast<size_t>(length) + 1, '\0');
        if (ScriptFormat(heap, out.data(), format.c_str(), r, kRegisters) != length)
          __builtin_trap();
        break;
      }
      case 21:
        if (++heavy <= kHeavyOps) ValueToText(heap, &a, &b);
        break;
      case 22:
        SetValueObject(heap, &a, object);
        break;
      case 23:
        QSortArrayByName(heap, 0, &a, &b, in.small(), in.byte() & 1);
        break;
    }
  }
  HeapEndExternal(heap, VARTYPE_OBJECT, object, -1);
  for (ScriptValue& v : r) ReleaseValue(heap, &v);
  HeapFree(heap);
  return 0;
}
