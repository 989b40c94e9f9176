#pragma once
// The standard natives over data: arrays, tables, integer and 16.16
// mathematics, rotation matrices, range arrays, regular expressions, the
// XML forms of values and objects, and the postfix expression evaluator.
// Every one answers at once through the task's result.
//
// Common rules (beyond those of the whole "SE_" engine):
// - The argument count is checked before anything is read: a native called
//   with fewer arguments than it reads, or with another count where it takes
//   an exact one, stores INTEGER 0.
// - Integer arguments are their values' 32-bit payloads; where a native
//   wants an INTEGER or a text and gets another type it stores INTEGER 0.
// - Array and table natives given another value do nothing and store 0
//   (SE_ArraySize: -1).
// - A native that cannot do its work (no memory, an undefined result such
//   as a division by zero) stores INTEGER 0.
//
// Results where the arithmetic has none: SE_DivFix and SE_MulDivFix by 0,
// SE_KGV of 0 and 0, SE_RandomLowNorm of a count <= 0, SE_Sqrt of a
// negative number, and SE_LogFunc or SE_CubicPoly when the double result is
// not finite all give 0. SE_GGT works on the magnitudes (gcd(a, 0) = |a|).
// Array ranges: SE_ArrayCopy and SE_ArraySubClone with a negative start do
// nothing; the sorts do nothing unless first..last lies inside both arrays.
// SE_RegSubGlobal steps one byte on after an empty match.
//
// Compiled regular expressions live in the machine's regex table under the
// ids SE_RegComp hands out; ResetVm frees them.
//
// Additions the expression evaluator cannot do itself (a text operand) go
// to the script function "__scriptOpAddString" of class 2124, started with
// (left kind, left value, right kind, right value) and the calling task's
// id as cookie; a text it returns at once is the sum.

#include "script/se_natives.h"

namespace script {

// The class and function that add text operands in expressions.
inline constexpr int32_t kStringAddClass = 2124;
inline constexpr const char* kStringAddFunction = "__scriptOpAddString";

// Texts built by the regex natives longer than this are not built (the
// native stores INTEGER 0).
inline constexpr uint64_t kMaxBuiltText = uint64_t{1} << 26;

// SE_RandomLowNorm averages at most this many draws, whatever count it is
// given.
inline constexpr int32_t kMaxLowNormDraws = 1 << 16;

// Fills the entries of the natives of this family; leaves the others.
void InstallSeDataNatives(SeNativeTable& table);

}  // namespace script
