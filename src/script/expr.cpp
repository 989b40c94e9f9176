/*
 * Computes a postfix expression held in a script array and writes the result over the array's
 * first two elements. ComputeExpression walks the token pairs, pushes operands onto an Evaluator
 * and lets each operator leave one result in its lowest operand slot. The stack owns the values
 * below its depth, and the destructor gives back what is left there. Hooks may run in the middle
 * of an operator and change the array, so tokens are looked up anew at each step and the result is
 * copied out before the stack goes.
 */
#include "script/expr.h"

#include <cstring>

#include "script/array.h"
#include "script/operators.h"
#include "script/value_ops.h"

namespace script {
namespace {

// An operand on the stack: its kind (INTEGER) and its value.
struct Operand {
  ScriptValue kind;
  ScriptValue value;
};

class Evaluator {
 public:
  Evaluator(ScriptHeap& heap, const ExprHooks& hooks) : heap_(heap), hooks_(hooks) {}
  ~Evaluator() {
    // Operands popped by apply are already released, so only the slots below depth_ still own a
    // reference.
    for (int i = 0; i < depth_; ++i) release(stack_[i]);
  }

  // False when the stack is full.
  bool push(const ScriptValue* kind, const ScriptValue* value) {
    if (depth_ >= kExprStackDepth) return false;
    Operand& top = stack_[depth_++];
    // Stored as a fresh INTEGER whatever type the token's kind has, because kindOf reads the
    // payload directly.
    top.kind = MakeInt(GetValueInt(kind));
    // The slot may hold the remains of an operand popped earlier, so it is reset by plain
    // assignment to give CopyValue an empty destination.
    top.value = MakeUndefined();
    CopyValue(heap_, value, &top.value);
    return true;
  }

  // A unary operator rewrites the top slot in place; a binary one leaves its result in the left
  // slot. With 2 and 3 on the stack, code 12 leaves the single operand -1.
  void apply(int32_t code) {
    if ((code & kExprUnaryBit) != 0) {
      if (depth_ >= 1) unary(code, stack_[depth_ - 1]);
      return;
    }
    if (depth_ < 2) return;
    Operand& left = stack_[depth_ - 2];
    Operand& right = stack_[depth_ - 1];
    binary(code, left, right);
    // Must follow binary, which still reads the right operand and may show it to a hook.
    release(right);
    --depth_;
  }

  int depth() const { return depth_; }
  // Needs a depth of at least 1, or the index would be -1.
  const Operand& top() const { return stack_[depth_ - 1]; }

 private:
  static int32_t kindOf(const Operand& o) { return o.kind.asInt(); }

  void release(Operand& o) {
    ReleaseValue(heap_, &o.kind);
    ReleaseValue(heap_, &o.value);
  }
  // Overwrites kind and value together, so a caller has to work out the truth from the operand
  // before the call.
  void setBool(Operand& o, bool truth) {
    SetValueInt(heap_, &o.kind, truth ? kExprNumber : kExprFalse);
    SetValueInt(heap_, &o.value, truth ? 1 : 0);
  }

  bool objectExists(const ScriptValue* value) const {
    return hooks_.objectExists != nullptr && hooks_.objectExists(hooks_.context, value);
  }

  bool isZeroNumber(const ScriptValue* v) const {
    if (v->type == VARTYPE_FLOAT) return GetValueFloat(heap_, v) == 0.0;
    return v->payload() == 0;
  }

  // The kind alone decides for a text, so an empty one is true. The object bit is tested as a
  // mask: 0x10003 asks the hook just as 0x10000 does.
  bool truth(const Operand& o) const {
    const int32_t kind = kindOf(o);
    if (kind == kExprFalse) return false;
    if (kind == kExprNumber) return !isZeroNumber(&o.value);
    if ((kind & kExprObjectBit) != 0) return objectExists(&o.value);
    return true;
  }

  // The sign of left - right for two numbers: by value (a FLOAT on either
  // side compares as doubles); values that are not numbers by their
  // payloads, which tells identical records apart from others.
  int compareNumbers(const ScriptValue* l, const ScriptValue* r) const {
    const bool lf = l->type == VARTYPE_FLOAT;
    const bool rf = r->type == VARTYPE_FLOAT;
    // Two INTEGERs skip this branch and are compared as int32 below, where no subtraction can
    // overflow.
    if ((lf || l->type == VARTYPE_INTEGER) && (rf || r->type == VARTYPE_INTEGER) && (lf || rf)) {
      const double a = lf ? GetValueFloat(heap_, l) : l->asInt();
      const double b = rf ? GetValueFloat(heap_, r) : r->asInt();
      return a < b ? -1 : a > b ? 1 : 0;
    }
    const int32_t a = l->asInt();
    const int32_t b = r->asInt();
    return a < b ? -1 : a > b ? 1 : 0;
  }

  int compareTexts(const ScriptValue* l, const ScriptValue* r) const {
    const char* a = GetValueString(heap_, l);
    const char* b = GetValueString(heap_, r);
    // The left side is tested first, so two values without text give 1 and do not count as equal.
    if (a == nullptr) return 1;
    if (b == nullptr) return -1;
    const int c = std::strcmp(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }

  void unary(int32_t code, Operand& o) {
    const bool number = kindOf(o) == kExprNumber;
    switch (code) {
      case 0x10012:
        if (number) {
          OpNot(heap_, &o.value);
        } else {
          setBool(o, false);
        }
        return;
      case 0x10013:
        if (number) {
          ValueNegate(heap_, &o.value);
        } else {
          setBool(o, false);
        }
        return;
      case 0x10014:
        setBool(o, !truth(o));
        return;
      default:
        setBool(o, false);
    }
  }

  void binary(int32_t code, Operand& left, Operand& right) {
    const int32_t lk = kindOf(left);
    const int32_t rk = kindOf(right);
    const bool numbers = lk == kExprNumber && rk == kExprNumber;
    const bool texts = lk == kExprString && rk == kExprString;
    switch (code) {
      case 0:
      case 1: {
        // Stays false when the kinds differ, so such a pair gives false for code 0 and true for
        // code 1.
        bool equal = false;
        if (numbers) {
          equal = compareNumbers(&left.value, &right.value) == 0;
        } else if (texts) {
          equal = compareTexts(&left.value, &right.value) == 0;
        } else if (lk == rk) {
          equal = left.value.type == VARTYPE_INTEGER && right.value.type == VARTYPE_INTEGER &&
                  left.value.asInt() == right.value.asInt();
        }
        setBool(left, code == 0 ? equal : !equal);
        return;
      }
      case 2:
      case 3:
      case 4:
      case 5: {
        if (!numbers && !texts) {
          setBool(left, false);
          return;
        }
        const int c = numbers ? compareNumbers(&left.value, &right.value)
                              : compareTexts(&left.value, &right.value);
        // For 3 against 5, c is -1; code 3 picks results[1], which is c < 0 and so true.
        const bool results[] = {c > 0, c < 0, c >= 0, c <= 0};
        setBool(left, results[code - 2]);
        return;
      }
      case 6:
      case 7:
      case 8:
        if (!numbers) {
          setBool(left, false);
        } else if (code == 6) {
          // Both kinds are kExprNumber here, as in the arithmetic cases below, so only the left
          // value has to change.
          OpAnd(heap_, &left.value, &right.value);
        } else if (code == 7) {
          OpOr(heap_, &left.value, &right.value);
        } else {
          OpXor(heap_, &left.value, &right.value);
        }
        return;
      case 9:
        // Both operands were computed before this operator ran; the short circuit only saves
        // asking the hook about the right one.
        setBool(left, truth(left) && truth(right));
        return;
      case 10:
        setBool(left, truth(left) || truth(right));
        return;
      case 11:
        if (numbers) {
          ValueAdd(heap_, &left.value, &right.value);
        } else {
          addOther(left, right);
        }
        return;
      case 12:
      case 13:
        if (!numbers) {
          setBool(left, false);
        } else if (code == 12) {
          OpSub(heap_, &left.value, &right.value);
        } else {
          OpMul(heap_, &left.value, &right.value);
        }
        return;
      case 14:
      case 15:
        // The divisor is tested before OpDiv or OpMod is called, and FLOAT 0.0 counts as zero too.
        if (!numbers || isZeroNumber(&right.value)) {
          setBool(left, false);
        } else if (code == 14) {
          OpDiv(heap_, &left.value, &right.value);
        } else {
          OpMod(heap_, &left.value, &right.value);
        }
        return;
      default:
        setBool(left, false);
    }
  }

  void addOther(Operand& left, const Operand& right) {
    // Stays UNDEFINED without a hook, which leads to the false result below.
    ScriptValue result = MakeUndefined();
    if (hooks_.addOther != nullptr) {
      // Views of the stack's values: the hook reads them and releases nothing.
      const ScriptValue args[4] = {left.kind, left.value, right.kind, right.value};
      hooks_.addOther(hooks_.context, args, &result);
    }
    if (result.type == VARTYPE_STRING || result.type == VARTYPE_DSTRING) {
      SetValueInt(heap_, &left.kind, kExprString);
      // The left value takes over the text, so only the other branch has to release the result.
      MoveValue(heap_, &result, &left.value);
    } else {
      ReleaseValue(heap_, &result);
      setBool(left, false);
    }
  }

  ScriptHeap& heap_;
  const ExprHooks& hooks_;
  Operand stack_[kExprStackDepth];
  int depth_ = 0;
};

// Token element `index`, INTEGER 0 while the storage is lazy; nullptr
// outside the array. Looked up afresh each time: a hook may change the
// array.
const ScriptValue* Token(const ScriptHeap& heap, const ScriptValue* tokens, int32_t index) {
  // Static, so the returned pointer stays valid after the call.
  static const ScriptValue kZero = MakeInt(0);
  const ScriptArray* a = ValueArray(heap, tokens);
  if (a == nullptr || index < 0) return nullptr;
  // A lazy array holds its length negated: size -4 gives kZero for index 0 to 3 and nullptr from 4
  // on.
  if (a->size < 0) return index < -a->size ? &kZero : nullptr;
  return index < a->size ? &a->elements[index] : nullptr;
}

}  // namespace

void ComputeExpression(ScriptHeap& heap, const ExprHooks& hooks, const ScriptValue* tokenArray,
                       const ScriptValue* tokenCount) {
  // Our own reference keeps the array alive whatever the hooks do.
  ScriptValue tokens = MakeUndefined();
  CopyValue(heap, tokenArray, &tokens);
  const int32_t count = GetValueInt(tokenCount);

  ScriptValue resultKind = MakeInt(0);
  ScriptValue resultValue = MakeInt(0);
  {
    Evaluator ev(heap, hooks);
    bool overflow = false;
    for (int32_t i = 0; i < count && !overflow; ++i) {
      const ScriptValue* kind = Token(heap, &tokens, 2 * i);
      const ScriptValue* value = Token(heap, &tokens, 2 * i + 1);
      // The end of the array stops the walk without an error, and the operands gathered so far
      // still count. An odd last element has no partner and is not used.
      if (kind == nullptr || value == nullptr) break;
      if (GetValueInt(kind) == kExprOperator) {
        // The code is handed over as a plain number, so apply holds no pointer into an array that
        // a hook may change.
        ev.apply(GetValueInt(value));
      } else {
        overflow = !ev.push(kind, value);
      }
    }
    if (!overflow && ev.depth() == 1) {
      CopyValue(heap, &ev.top().kind, &resultKind);
      CopyValue(heap, &ev.top().value, &resultValue);
    }
  }
  // tokens refers to the caller's array, so the caller sees the result there. The first token pair
  // is lost by this, and the same array cannot simply be evaluated again.
  ArraySetValue(heap, &tokens, 0, &resultKind);
  ArraySetValue(heap, &tokens, 1, &resultValue);
  ReleaseValue(heap, &resultKind);
  ReleaseValue(heap, &resultValue);
  ReleaseValue(heap, &tokens);
}

}  // namespace script
