// Evaluates token arrays built from arbitrary bytes: each token takes two
// bytes, a kind (operators, the interpreted kinds, object references, any
// other) and a value (integers, floats, texts, arrays, operator codes).
// The hooks answer objects and additions of texts; the last byte pair gives
// the token count. All values are released and the heap freed at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "script/array.h"
#include "script/expr.h"
#include "script/heap.h"
#include "script/value_ops.h"

namespace {

using namespace script;

const int32_t kKinds[] = {kExprFalse,    kExprNumber,   kExprNumber,        kExprString,
                          kExprOperator, kExprOperator, kExprObjectBit | 2, 7};
const int32_t kCodes[] = {0,  1,  2,  3,  4,  5,  6,       7,       8,       9,       10,
                          11, 12, 13, 14, 15, 16, 0x10012, 0x10013, 0x10014, 0x10015, -1};

void MakeValue(ScriptHeap& heap, ScriptValue* v, int32_t kind, uint8_t b) {
  if (kind == kExprOperator) {
    SetValueInt(heap, v, kCodes[b % (sizeof kCodes / sizeof kCodes[0])]);
    return;
  }
  switch (b & 7) {
    case 0:
      SetValueFloat(heap, v, (b >> 3) - 8.5);
      break;
    case 1:
      SetValueCString(heap, v, (b & 8) != 0 ? "ab" : "");
      break;
    case 2:
      SetValueString(heap, v, b >> 3);
      break;
    case 3:
      NewArray(heap, v, b >> 4);
      break;
    case 4:
      SetValueInt(heap, v, b & 0x80 ? -2147483647 - 1 : -1);
      break;
    default:
      SetValueInt(heap, v, (b >> 3) - 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptHeap heap;
  if (!HeapInit(heap)) return 0;
  static const char kPool[] = "\0abc\0ab\0";
  heap.pool.bytes = kPool;
  heap.pool.size = sizeof kPool - 1;

  ScriptValue tokens = MakeUndefined();
  NewArray(heap, &tokens, 0);
  size_t pairs = size / 2;
  if (pairs > 0) --pairs;  // the last pair is the count
  for (size_t i = 0; i < pairs; ++i) {
    const int32_t kind = kKinds[data[2 * i] % (sizeof kKinds / sizeof kKinds[0])];
    ScriptValue k = MakeInt(kind);
    ScriptValue v = MakeUndefined();
    MakeValue(heap, &v, kind, data[2 * i + 1]);
    ArrayAppend(heap, &k, &tokens);
    ArrayAppend(heap, &v, &tokens);
    ReleaseValue(heap, &v);
  }
  ScriptValue count = MakeInt(static_cast<int32_t>(pairs));
  if (size >= 2)
    SetValueInt(heap, &count,
                static_cast<int8_t>(data[size - 1]) + static_cast<int32_t>(pairs) / 2);

  ExprHooks hooks;
  hooks.context = &heap;
  hooks.objectExists = [](void*, const ScriptValue* v) { return (v->payload() & 1) != 0; };
  hooks.addOther = [](void* context, const ScriptValue args[4], ScriptValue* result) {
    auto& h = *static_cast<ScriptHeap*>(context);
    if (args[0].asInt() == kExprString) SetValueCString(h, result, "joined");
  };
  ComputeExpression(heap, hooks, &tokens, &count);
  ComputeExpression(heap, hooks, &tokens, &count);
  ReleaseValue(heap, &tokens);
  if (HeapLiveSlots(heap) != 0) std::abort();  // a reference was lost
  HeapFree(heap);
  return 0;
}
