/*
 * Applies the script's operators in place: the left operand is read, combined and overwritten with
 * the result, or left alone when the types do not fit. The functions at the end mostly pick an
 * operation and hand over to a shared helper: Arithmetic, IntegerOnly, Ordering or Equality.
 * Addition does its own dispatch because it also joins texts, through Concat and ConcatTexts.
 * Since the left operand may own the box or text being read, the helpers finish reading it before
 * they replace it.
 */
#include "script/operators.h"

#include <cstring>

#include "foundation/fixed_math.h"
#include "foundation/memory.h"
#include "script/format.h"
#include "script/value_ops.h"

namespace script {
namespace {

bool IsInt(const ScriptValue* v) { return v->type == VARTYPE_INTEGER; }
bool IsFloat(const ScriptValue* v) { return v->type == VARTYPE_FLOAT; }
bool IsNumber(const ScriptValue* v) { return IsInt(v) || IsFloat(v); }
// Goes by type alone, so a DSTRING without a record is still a text.
bool IsText(const ScriptValue* v) {
  return v->type == VARTYPE_STRING || v->type == VARTYPE_DSTRING;
}

// Anything not INTEGER is read as a FLOAT, so callers check IsNumber first. A double holds every
// int32_t exactly.
double NumberOf(const ScriptHeap& heap, const ScriptValue* v) {
  return IsInt(v) ? static_cast<double>(v->asInt()) : GetValueFloat(heap, v);
}

// Never returns null, so strlen, strcmp and memcpy can take the result directly.
const char* TextOf(const ScriptHeap& heap, const ScriptValue* v) {
  const char* text = GetValueString(heap, v);
  return text != nullptr ? text : "";
}

// The length of TextOf(v), `text`: a dynamic string's record knows it, so
// that a long one is not measured on every joining.
size_t TextLength(const ScriptHeap& heap, const ScriptValue* v, const char* text) {
  if (v->type == VARTYPE_DSTRING) {
    const ScriptDString* s = HeapDString(heap, v->payload());
    // The recorded length belongs to the record's own characters; if TextOf fell back to "", the
    // pointers differ and the text is measured instead.
    if (s != nullptr && s->text == text) return s->length;
  }
  return std::strlen(text);
}

// Stores x as the left operand's FLOAT: in its own box when it has one.
void StoreFloat(ScriptHeap& heap, ScriptValue* left, double x) {
  // Only a FLOAT's payload is a box handle. An INTEGER's payload is the number itself and must not
  // be looked up.
  if (IsFloat(left)) {
    if (double* own = HeapFloat(heap, left->payload())) {
      *own = x;
      return;
    }
  }
  SetValueFloat(heap, left, x);
}

// Keeps the low 32 bits: 2147483648 becomes -2147483648. Callers widen to 64 bits first, because
// signed 32-bit overflow is undefined.
int32_t Wrap(int64_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x)); }

// Makes `left` a DSTRING of first + second, where one of them is a number
// written by the script formatter ("%d" or "%g"). Without memory the left
// operand stays.
void Concat(ScriptHeap& heap, ScriptValue* left, const ScriptValue* number, bool numberFirst,
            const char* text, size_t textLength) {
  const char* format = IsInt(number) ? "%d" : "%g";
  // With no buffer the formatter only measures; the same format and number are written later, so
  // both lengths agree.
  const int32_t numberLength = ScriptFormat(heap, nullptr, format, number, 1);
  const size_t size = static_cast<size_t>(numberLength) + textLength + 1;
  // `size` counts the closing NUL, hence the + 1 on the limit: a text of exactly kMaxDStringLength
  // characters still passes.
  if (size > size_t{kMaxDStringLength} + 1) return;
  auto* buffer = static_cast<char*>(VmAlloc(heap.stats, SEALLOCTYPE_STRING, size, 0));
  if (buffer == nullptr) return;
  if (numberFirst) {
    ScriptFormat(heap, buffer, format, number, 1);
    // Copies the text's NUL too, which ends the joined string. In the other branch the number
    // follows the text, so the NUL is left out.
    std::memcpy(buffer + numberLength, text, textLength + 1);
  } else {
    std::memcpy(buffer, text, textLength);
    ScriptFormat(heap, buffer + textLength, format, number, 1);
  }
  // The text or the number may belong to the left operand. Both are already in the buffer, so the
  // old value can go now, and the buffer after it.
  SetValueCString(heap, left, buffer);
  VmFree(heap.stats, SEALLOCTYPE_STRING, static_cast<uint32_t>(size), buffer);
}

// Makes `left` a DSTRING of a + b, or a DSTRING without record when no
// string can be made; without memory for the joined text it stays.
void ConcatTexts(ScriptHeap& heap, ScriptValue* left, const char* a, size_t la, const char* b,
                 size_t lb) {
  // "ab" and "cd" need 2 + 2 + 1 = 5 bytes. The same figure is discharged at the end.
  const size_t size = la + lb + 1;
  if (size > size_t{kMaxDStringLength} + 1) return;
  // Made before the left operand goes: `a` may be its own text.
  ScriptDString* s = nullptr;
  if (HeapJoinDString(heap, a, static_cast<uint32_t>(la), b, static_cast<uint32_t>(lb), &s) ==
      JoinResult::kNoScratch) {
    return;
  }
  AdoptNewRecord(heap, left, VARTYPE_DSTRING, s != nullptr ? s->handle : 0);
  // Past the early return a scratch block of `size` bytes is still counted, whether or not a
  // record was made, so it is taken off here on both paths.
  VmDischarge(heap.stats, SEALLOCTYPE_STRING, static_cast<uint32_t>(size));
}

// Addition is absent because ValueAdd handles it together with texts.
enum class Arith { Sub, Mul, Div };

int32_t IntArith(Arith op, int32_t a, int32_t b) {
  switch (op) {
    case Arith::Sub:
      return Wrap(static_cast<int64_t>(a) - b);
    case Arith::Mul:
      // The 64-bit product cannot overflow: 65536 * 65536 is 4294967296, whose low 32 bits are 0.
      return Wrap(static_cast<int64_t>(a) * b);
    case Arith::Div:
      if (b == 0) return 0;
      if (b == -1) return Wrap(-static_cast<int64_t>(a));  // INT_MIN / -1 wraps
      // C++ division truncates toward zero, so -7 / 2 is -3.
      return a / b;
  }
  return 0;
}

// Zero divisors are not caught here, unlike in IntArith: 1.0 / 0.0 gives infinity.
double FloatArith(Arith op, double a, double b) {
  switch (op) {
    case Arith::Sub:
      return a - b;
    case Arith::Mul:
      return a * b;
    case Arith::Div:
      return a / b;
  }
  return 0.0;
}

// The right operand must be a number; after that the left type picks the branch. Two INTEGERs stay
// INTEGER, any other pair of numbers gives FLOAT, and left types without a branch fall through
// unchanged.
ScriptValue* Arithmetic(ScriptHeap& heap, Arith op, ScriptValue* left, const ScriptValue* right) {
  if (!IsNumber(right)) return left;
  if (IsInt(left)) {
    if (IsInt(right)) {
      left->setPayload(static_cast<uint32_t>(IntArith(op, left->asInt(), right->asInt())));
    } else if (op == Arith::Div && HeapFloat(heap, right->payload()) == nullptr) {
      SetValueFloat(heap, left, 0.0);
    } else {
      SetValueFloat(heap, left, FloatArith(op, left->asInt(), GetValueFloat(heap, right)));
    }
  } else if (IsFloat(left)) {
    StoreFloat(heap, left, FloatArith(op, GetValueFloat(heap, left), NumberOf(heap, right)));
  } else if (left->type == VARTYPE_OBJECT && op == Arith::Sub) {
    // The id is fetched first, since SetValueInt replaces the OBJECT it comes from.
    const int32_t id = ValueRecordId(heap, left, -1);
    if (IsInt(right)) {
      SetValueInt(heap, left, Wrap(static_cast<int64_t>(id) - right->asInt()));
    } else {
      // Subtracts as doubles and truncates last: id -3 minus 1.5 is -4.5, stored as -4.
      SetValueInt(heap, left,
                  foundation::TruncToInt32(static_cast<double>(id) - GetValueFloat(heap, right)));
    }
  }
  return left;
}

enum class Bits { Mod, And, Or, Xor, Shl, Shr };

ScriptValue* IntegerOnly(Bits op, ScriptValue* left, const ScriptValue* right) {
  if (!IsInt(left) || !IsInt(right)) return left;
  // Signed and unsigned views of the same bits: remainder and right shift need the sign, the
  // others work on plain bits.
  const int32_t a = left->asInt();
  const int32_t b = right->asInt();
  const uint32_t ua = left->payload();
  const uint32_t ub = right->payload();
  uint32_t r = 0;
  switch (op) {
    // Other remainders take the sign of the left operand: -7 % 2 is -1.
    case Bits::Mod:
      // x % -1 is 0 for every x; asking the processor traps on INT_MIN.
      r = (b == 0 || b == -1) ? 0u : static_cast<uint32_t>(a % b);
      break;
    case Bits::And:
      r = ua & ub;
      break;
    case Bits::Or:
      r = ua | ub;
      break;
    case Bits::Xor:
      r = ua ^ ub;
      break;
    case Bits::Shl:
      // Shifting a 32-bit value by 32 or more is undefined, so the count is masked: 1 << 33 shifts
      // by 1 and gives 2.
      r = ua << (ub & 31);
      break;
    case Bits::Shr:
      r = static_cast<uint32_t>(a >> (ub & 31));
      break;
  }
  // The left is known to be INTEGER, so replacing the payload is enough and no heap is needed.
  left->setPayload(r);
  return left;
}

enum class Order { Lt, Gt, Le, Ge };

// One template for both kinds of number, so two INTEGERs compare without conversion. With a NaN
// all four orders are false, so none may be derived by negating another.
template <typename T>
bool Compare(Order op, T a, T b) {
  switch (op) {
    case Order::Lt:
      return a < b;
    case Order::Gt:
      return a > b;
    case Order::Le:
      return a <= b;
    case Order::Ge:
      return a >= b;
  }
  return false;
}

ScriptValue* Ordering(ScriptHeap& heap, Order op, ScriptValue* left, const ScriptValue* right) {
  if (!IsNumber(left) || !IsNumber(right)) return left;
  const bool r = IsInt(left) && IsInt(right)
                     ? Compare(op, left->asInt(), right->asInt())
                     : Compare(op, NumberOf(heap, left), NumberOf(heap, right));
  // The comparison is finished before this call, which gives up a FLOAT left's box.
  SetValueInt(heap, left, r ? 1 : 0);
  return left;
}

// 1 equal, 0 unequal, -1 when the left operand stays.
int Equality(const ScriptHeap& heap, const ScriptValue* left, const ScriptValue* right) {
  // Only an INTEGER left can give -1. The rule is not symmetric: 5 against the text "5" stays,
  // while the text "x" against 0 is decided by the last line.
  if (IsInt(left)) {
    if (IsInt(right)) return left->payload() == right->payload();
    if (IsFloat(right)) return NumberOf(heap, left) == NumberOf(heap, right);
    return -1;
  }
  if (IsFloat(left) && IsNumber(right)) return NumberOf(heap, left) == NumberOf(heap, right);
  if (IsText(left) && IsText(right)) {
    return std::strcmp(TextOf(heap, left), TextOf(heap, right)) == 0;
  }
  if (!IsFloat(left) && !IsText(left) && left->type == right->type) {
    // Two values of one such type are unequal even when they refer to the same array.
    if (left->type != VARTYPE_OBJECT) return 0;
    // The same record: equal handles, or two references to nothing.
    auto record = [&](const ScriptValue* v) {
      // A handle without a live record counts as 0, so two dead references match even if their
      // handles differ.
      return HeapRefCount(heap, VARTYPE_OBJECT, v->payload()) >= 0 ? v->payload() : 0u;
    };
    return record(left) == record(right);
  }
  // Two true values of different types are still unequal.
  return IsValueFalse(heap, left) && IsValueFalse(heap, right);
}

}  // namespace

ScriptValue* ValueAdd(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  if (IsInt(left) && IsInt(right)) {
    // Unsigned addition wraps without undefined behaviour: INT32_MAX + 1 becomes INT32_MIN.
    left->setPayload(left->payload() + right->payload());
  } else if (IsInt(left) && IsFloat(right)) {
    SetValueFloat(heap, left, left->asInt() + GetValueFloat(heap, right));
  } else if (IsFloat(left) && IsNumber(right)) {
    StoreFloat(heap, left, GetValueFloat(heap, left) + NumberOf(heap, right));
  } else if (IsNumber(left) && IsText(right)) {
    const ScriptValue number = *left;  // a FLOAT's box stays alive until replaced
    const char* text = TextOf(heap, right);
    Concat(heap, left, &number, true, text, TextLength(heap, right, text));
  } else if (IsText(left) && IsNumber(right)) {
    const char* text = TextOf(heap, left);
    Concat(heap, left, right, false, text, TextLength(heap, left, text));
  } else if (IsText(left) && IsText(right)) {
    const char* a = TextOf(heap, left);
    const char* b = TextOf(heap, right);
    ConcatTexts(heap, left, a, TextLength(heap, left, a), b, TextLength(heap, right, b));
  }
  return left;
}

ScriptValue* OpSub(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Arithmetic(heap, Arith::Sub, left, right);
}
ScriptValue* OpMul(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Arithmetic(heap, Arith::Mul, left, right);
}
ScriptValue* OpDiv(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Arithmetic(heap, Arith::Div, left, right);
}

// The integer-only operators ignore the heap but keep the parameter, so that all binary operators
// share one signature.
ScriptValue* OpMod(ScriptHeap&, ScriptValue* left, const ScriptValue* right) {
  return IntegerOnly(Bits::Mod, left, right);
}
ScriptValue* OpAnd(ScriptHeap&, ScriptValue* left, const ScriptValue* right) {
  return IntegerOnly(Bits::And, left, right);
}
ScriptValue* OpOr(ScriptHeap&, ScriptValue* left, const ScriptValue* right) {
  return IntegerOnly(Bits::Or, left, right);
}
ScriptValue* OpXor(ScriptHeap&, ScriptValue* left, const ScriptValue* right) {
  return IntegerOnly(Bits::Xor, left, right);
}
ScriptValue* OpShl(ScriptHeap&, ScriptValue* left, const ScriptValue* right) {
  return IntegerOnly(Bits::Shl, left, right);
}
ScriptValue* OpShr(ScriptHeap&, ScriptValue* left, const ScriptValue* right) {
  return IntegerOnly(Bits::Shr, left, right);
}

ScriptValue* OpNot(ScriptHeap&, ScriptValue* value) {
  if (IsInt(value)) value->setPayload(~value->payload());
  return value;
}

ScriptValue* OpEq(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  const int r = Equality(heap, left, right);
  if (r >= 0) SetValueInt(heap, left, r);
  return left;
}

ScriptValue* OpNe(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  const int r = Equality(heap, left, right);
  // Skipped for -1, so == and != then both leave the same left value and are not opposites.
  if (r >= 0) SetValueInt(heap, left, 1 - r);
  return left;
}

ScriptValue* OpLt(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Ordering(heap, Order::Lt, left, right);
}
ScriptValue* OpGt(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Ordering(heap, Order::Gt, left, right);
}
ScriptValue* OpLe(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Ordering(heap, Order::Le, left, right);
}
ScriptValue* OpGe(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right) {
  return Ordering(heap, Order::Ge, left, right);
}

}  // namespace script
