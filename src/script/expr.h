#pragma once
// The expression evaluator: evaluates an expression that a script has
// already turned into postfix form. The script passes an array of tokens,
// pairs of (kind, value): element 2i the token's kind (INTEGER), element
// 2i + 1 its value. Kind kExprOperator marks an operator whose value is its
// code; every other kind is an operand carried with its kind tag, which
// the evaluator interprets as:
//   kExprFalse (0)        false, the result of a failed test
//   kExprNumber (4)       the value is an INTEGER or FLOAT
//   kExprString (5)       the value is a text
//   kind & kExprObjectBit an object reference; true while the object exists
// Other kinds are carried through.
//
// Operators (codes), results as (kind, value) pairs, true being
// (4, INTEGER 1) and false (0, INTEGER 0); an operator that finds fewer
// operands than it takes is skipped:
//   0x10012  ~x of a number (a FLOAT stays), else false
//   0x10013  -x of a number, else false
//   0x10014  !x: true for kind 0, the number 0, or an object that is gone
//   other codes with bit 0x10000 set: false
//   0, 1          == and != : numbers by value, texts byte by byte (a
//                 value that is not a text compares as greater), other
//                 equal kinds by their INTEGER values (unequal unless both
//                 are INTEGER); different kinds are unequal
//   2, 3, 4, 5    >, <, >=, <= of two numbers or two texts, else false
//   6, 7, 8       &, |, ^ of two numbers (INTEGER only; else the left stays)
//   9, 10         && and || of the operands' truth
//   11            + of two numbers; any other pair goes to the string-add
//                 hook, whose text result gives (5, text), anything else false
//   12, 13        -, * of two numbers
//   14, 15        /, % of two numbers when the right is not 0, else false
//   above 15      false
// Numbers follow the value operators (script/operators.h): 32-bit integer
// arithmetic wraps, INTEGER and FLOAT promote to FLOAT.

#include <cstdint>

#include "script/heap.h"
#include "script/value.h"

namespace script {

inline constexpr int32_t kExprFalse = 0;
inline constexpr int32_t kExprNumber = 4;
inline constexpr int32_t kExprString = 5;
inline constexpr int32_t kExprOperator = 15;
inline constexpr int32_t kExprObjectBit = 0x10000;
inline constexpr int32_t kExprUnaryBit = 0x10000;

// At most this many operands stand on the stack at once; an expression
// that needs more is not evaluated.
inline constexpr int kExprStackDepth = 50;

// The services the evaluator needs from the machine around it.
struct ExprHooks {
  // Whether the object an object-reference operand names still exists.
  // Without the hook no object exists.
  bool (*objectExists)(void* context, const ScriptValue* value) = nullptr;
  // Adds two operands that are not both numbers; args holds left kind,
  // left value, right kind, right value. Sets `result` (UNDEFINED when
  // called) to what the script function returned. Without the hook such an
  // addition is false.
  void (*addOther)(void* context, const ScriptValue args[4], ScriptValue* result) = nullptr;
  void* context = nullptr;
};

// Evaluates the first `tokenCount` tokens of the array (its INTEGER
// payload; at most the pairs the array holds) and stores the result in
// elements 0 and 1: the kind and value of the one operand left, or
// INTEGER 0 in both when not exactly one is left or the expression needs
// more than kExprStackDepth operands. Each call has its own stack, so a
// hook may evaluate expressions itself; nothing is kept between calls.
void ComputeExpression(ScriptHeap& heap, const ExprHooks& hooks, const ScriptValue* tokenArray,
                       const ScriptValue* tokenCount);

}  // namespace script
