#pragma once
// Binary operators of the interpreter and the expression evaluator. Each
// combines `left` and `right` into `left` and returns it; the right operand
// stays the caller's to release. INTEGER and FLOAT promote to FLOAT; texts
// (STRING or DSTRING) take part in addition and equality only; every
// combination an operator does not handle leaves the left operand exactly
// as it was, and that value then stands for the result.
//
// Integer arithmetic wraps at 32 bits. Division and remainder by zero give
// 0; INT_MIN / -1 gives INT_MIN and INT_MIN % -1 gives 0. A FLOAT whose box
// is missing reads as 0.0.

#include "script/heap.h"
#include "script/value.h"

namespace script {

// I+I, I+F, F+I, F+F numbers; with a text on either side the number
// ("%d" or "%g") and the text are concatenated into a new DSTRING.
ScriptValue* ValueAdd(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
// An OBJECT minus a number gives INTEGER (object id - number).
ScriptValue* OpSub(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpMul(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpDiv(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);

// Integer-only: both operands INTEGER, else the left stays. Shifts use the
// low five bits of the right; OpShr repeats the sign bit.
ScriptValue* OpMod(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpAnd(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpOr(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpXor(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpShl(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpShr(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
// Bitwise complement of an INTEGER; other types stay.
ScriptValue* OpNot(ScriptHeap& heap, ScriptValue* value);

// INTEGER 1 or 0. Equality: numbers by value (as doubles when mixed),
// texts byte for byte, OBJECTs by identity, other same-type pairs unequal,
// mixed types equal when both are false; INTEGER against a text or a
// non-number leaves the left. Order: numbers only.
ScriptValue* OpEq(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpNe(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpLt(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpGt(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpLe(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);
ScriptValue* OpGe(ScriptHeap& heap, ScriptValue* left, const ScriptValue* right);

}  // namespace script
