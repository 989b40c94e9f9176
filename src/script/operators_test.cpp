/*
 * Runs the script operators on a test heap and checks what becomes of the left operand. Tables of
 * cases cover the ordinary type combinations: small factories make the operands, and Apply runs
 * the operator, takes the left's text form and releases both. Separate tests look at what a text
 * form cannot show, such as handles, box reuse, the length limit and memory counters. Tests of
 * failing memory set failAfter just before the operator and put it back to 0 right after, so that
 * only the operator's own allocations fail.
 */
#include "script/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "script/array.h"
#include "script/format.h"
#include "script/heap_test_support.h"

namespace script {
namespace {

using BinaryOp = ScriptValue* (*)(ScriptHeap&, ScriptValue*, const ScriptValue*);

// Fixture for all tests here. It is also passed to the operand factories, which allocate on its
// heap.
class OperatorsTest : public HeapTest {
 public:
  // The text form of left `op` right; both operands are released.
  std::string Apply(BinaryOp op, ScriptValue left, ScriptValue right) {
    // The returned pointer is ignored because the result is in `left` itself.
    op(heap, &left, &right);
    // The first TextForm call, without a buffer, only measures; the second fills the string.
    std::string text(static_cast<size_t>(TextForm(heap, nullptr, &left)), '\0');
    TextForm(heap, text.data(), &left);
    // The left may have another type by now, so it is released as what it has become, not as what
    // was passed in.
    Release(left, right);
    return text;
  }
};

// One table row. The operands are factories rather than values, so each is made on the fixture's
// heap only when its row runs, and Apply can release it.
struct Case {
  const char* what;
  BinaryOp op;
  std::function<ScriptValue(OperatorsTest&)> left;
  std::function<ScriptValue(OperatorsTest&)> right;
  const char* expected;  // text form of the left operand afterwards
};

std::function<ScriptValue(OperatorsTest&)> I(int32_t n) {
  return [n](OperatorsTest&) { return MakeInt(n); };
}
std::function<ScriptValue(OperatorsTest&)> F(double x) {
  return [x](OperatorsTest& t) { return t.Float(x); };
}
// A STRING's text form has single quotes and a DSTRING's has double quotes, so the expected text
// also tells which of the two the left is. The pointer is captured, not the characters, so pass
// literals.
std::function<ScriptValue(OperatorsTest&)> S(const char* text) {
  return [text](OperatorsTest& t) { return t.PoolString(text); };
}
std::function<ScriptValue(OperatorsTest&)> D(const char* text) {
  return [text](OperatorsTest& t) { return t.DString(text); };
}
// A value with only its type chosen, for operands that the operators should refuse or compare by
// type.
std::function<ScriptValue(OperatorsTest&)> T(uint8_t type) {
  return [type](OperatorsTest& t) { return t.Typed(type); };
}
// An ARRAY with handle 0, which refers to no array and counts as false in equality.
std::function<ScriptValue(OperatorsTest&)> NullArray() {
  return [](OperatorsTest& t) { return t.Typed(VARTYPE_ARRAY, 0); };
}

TEST_F(OperatorsTest, ArithmeticAndConcatenation) {
  // Rows named "stays" expect the left's own text form. For numbers the text does not separate
  // FLOAT from INTEGER: 1.5 * -2 is a FLOAT but prints as -3.
  const std::vector<Case> cases = {
      {"int sum", ValueAdd, I(2), I(3), "5"},
      {"int sum wraps", ValueAdd, I(INT32_MAX), I(1), "-2147483648"},
      {"int + float", ValueAdd, I(1), F(0.5), "1.5"},
      {"float + int", ValueAdd, F(0.25), I(1), "1.25"},
      {"text + int", ValueAdd, S("a"), I(1), "\"a1\""},
      {"int + text", ValueAdd, I(1), S("a"), "\"1a\""},
      {"float + text", ValueAdd, F(1.5), D("x"), "\"1.5x\""},
      {"text + float", ValueAdd, D("x"), F(1e20), "\"x1e+20\""},
      {"text + text", ValueAdd, S("ab"), D("cd"), "\"abcd\""},
      {"int + array stays", ValueAdd, I(4), NullArray(), "4"},
      {"null + int stays", ValueAdd, T(VARTYPE_NULL), I(4), "<object 8>"},
      {"sub", OpSub, I(2), I(5), "-3"},
      {"sub wraps", OpSub, I(INT32_MIN), I(1), "2147483647"},
      {"int - float", OpSub, I(1), F(0.25), "0.75"},
      {"mul wraps", OpMul, I(65536), I(65536), "0"},
      {"float * int", OpMul, F(1.5), I(-2), "-3"},
      {"7 / 2", OpDiv, I(7), I(2), "3"},
      {"-7 / 2", OpDiv, I(-7), I(2), "-3"},
      {"5 / 0", OpDiv, I(5), I(0), "0"},
      {"INT_MIN / -1 wraps", OpDiv, I(INT32_MIN), I(-1), "-2147483648"},
      {"int / float", OpDiv, I(1), F(4.0), "0.25"},
      {"float / 0.0", OpDiv, F(1.0), F(0.0), "inf"},
      {"text - int stays", OpSub, S("q"), I(1), "'q'"},
      {"-7 % 2", OpMod, I(-7), I(2), "-1"},
      {"5 % 0", OpMod, I(5), I(0), "0"},
      {"INT_MIN % -1", OpMod, I(INT32_MIN), I(-1), "0"},
      {"float % int stays", OpMod, F(5.5), I(2), "5.5"},
      {"and", OpAnd, I(12), I(10), "8"},
      {"or", OpOr, I(12), I(10), "14"},
      {"xor", OpXor, I(12), I(10), "6"},
      {"1 << 33", OpShl, I(1), I(33), "2"},
      {"-8 >> 1", OpShr, I(-8), I(1), "-4"},
      {"shift of text stays", OpShl, D("z"), I(1), "\"z\""},
  };
  for (const Case& c : cases) {
    // All rows share this line, so the row's name is what identifies a failure.
    EXPECT_EQ(Apply(c.op, c.left(*this), c.right(*this)), c.expected) << c.what;
  }
}

TEST_F(OperatorsTest, Comparisons) {
  // Rows that leave the INTEGER use values that show it: 5 is neither 1 nor 0, and 0 against a
  // null array would be 1 if the pair were compared by falseness. With the operands swapped, the
  // null array does equal 0.
  const std::vector<Case> cases = {
      {"2 < 2.5", OpLt, I(2), F(2.5), "1"},
      {"2.5 < 2", OpLt, F(2.5), I(2), "0"},
      {"INT_MIN < INT_MAX", OpLt, I(INT32_MIN), I(INT32_MAX), "1"},
      {"3 > 3", OpGt, I(3), I(3), "0"},
      {"3 <= 3", OpLe, I(3), I(3), "1"},
      {"3 >= 4.0", OpGe, I(3), F(4.0), "0"},
      {"text < int stays", OpLt, S("a"), I(1), "'a'"},
      {"2.0 == 2", OpEq, F(2.0), I(2), "1"},
      {"2 == 2.0", OpEq, I(2), F(2.0), "1"},
      {"5 == 5", OpEq, I(5), I(5), "1"},
      {"5 != 5", OpNe, I(5), I(5), "0"},
      {"int == text leaves the int", OpEq, I(5), S("5"), "5"},
      {"int != text leaves the int", OpNe, I(5), S("5"), "5"},
      {"int == null array leaves the int", OpEq, I(0), NullArray(), "0"},
      {"texts equal", OpEq, S("abc"), D("abc"), "1"},
      {"texts differ in case", OpEq, D("abc"), D("ABC"), "0"},
      {"text != text", OpNe, D("a"), S("b"), "1"},
      {"null array == 0", OpEq, NullArray(), I(0), "1"},
      {"null array == 1", OpEq, NullArray(), I(1), "0"},
      {"text == int", OpEq, S("x"), I(0), "0"},
      {"0.0 == null array", OpEq, F(0.0), NullArray(), "1"},
      {"undefined == undefined", OpEq, T(VARTYPE_UNDEFINED), T(VARTYPE_UNDEFINED), "0"},
      {"undefined != undefined", OpNe, T(VARTYPE_UNDEFINED), T(VARTYPE_UNDEFINED), "1"},
      {"void == null", OpEq, T(VARTYPE_VOID), T(VARTYPE_NULL), "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(c.op, c.left(*this), c.right(*this)), c.expected) << c.what;
  }
}

TEST_F(OperatorsTest, TwoReferencesToOneArrayAreUnequal) {
  ScriptValue a = MakeUndefined();
  NewArray(heap, &a, 1);
  ScriptValue b = MakeUndefined();
  // Both values now refer to one array, so a comparison by handle would call them equal.
  CopyValue(heap, &a, &b);
  OpEq(heap, &a, &b);
  EXPECT_EQ(a.type, VARTYPE_INTEGER);
  EXPECT_EQ(a.asInt(), 0) << "arrays are never equal, not even to themselves";
  Release(a, b);
}

TEST_F(OperatorsTest, ObjectsCompareByIdentityAndSubtractToIds) {
  // Both records get the same pointer and differ in handle and id, so telling them apart cannot
  // rest on the pointer.
  uint32_t first = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -3);
  uint32_t second = HeapAddExternal(heap, VARTYPE_OBJECT, &heap, -4);
  ScriptValue a = MakeUndefined();
  ScriptValue a2 = MakeUndefined();
  ScriptValue b = MakeUndefined();
  SetValueObject(heap, &a, first);
  SetValueObject(heap, &a2, first);
  SetValueObject(heap, &b, second);
  ScriptValue left = MakeUndefined();
  // Each operator overwrites its left operand, so every check starts from a fresh copy of `a`.
  CopyValue(heap, &a, &left);
  OpEq(heap, &left, &a2);
  EXPECT_EQ(left.asInt(), 1) << "one instance through two values";
  CopyValue(heap, &a, &left);
  OpEq(heap, &left, &b);
  EXPECT_EQ(left.asInt(), 0);

  CopyValue(heap, &a, &left);
  ScriptValue zero = MakeInt(0);
  OpSub(heap, &left, &zero);
  EXPECT_EQ(left.type, VARTYPE_INTEGER);
  EXPECT_EQ(left.asInt(), -3) << "an OBJECT minus 0 is its id";
  CopyValue(heap, &a, &left);
  ScriptValue half = Float(1.5);
  // -3 - 1.5 is -4.5; rounding down would give -5 instead.
  OpSub(heap, &left, &half);
  EXPECT_EQ(left.asInt(), -4) << "id - 1.5 truncated toward zero";
  CopyValue(heap, &a, &left);
  OpMul(heap, &left, &zero);
  EXPECT_EQ(left.type, VARTYPE_OBJECT) << "only subtraction takes an OBJECT";
  // The values let go of their references before the two records are ended. `zero` is a plain
  // INTEGER and holds nothing.
  Release(a, a2, b, left, half);
  HeapEndExternal(heap, VARTYPE_OBJECT, first, -1);
  HeapEndExternal(heap, VARTYPE_OBJECT, second, -1);
}

TEST_F(OperatorsTest, FloatResultsReuseTheLeftBoxAndComparisonsReleaseIt) {
  ScriptValue f = Float(1.0);
  // Kept from before the sum: an unchanged handle proves that the result was stored in the same
  // box, which the value alone would not show.
  const uint32_t box = f.payload();
  ScriptValue two = MakeInt(2);
  ValueAdd(heap, &f, &two);
  EXPECT_EQ(f.payload(), box) << "the sum goes into the left's own double";
  EXPECT_EQ(GetValueFloat(heap, &f), 3.0);
  // Counted after the sum, so that the difference below comes from the comparison alone.
  const uint32_t slots = HeapLiveSlots(heap);
  // Leaves `f` an INTEGER without a box, so the test has nothing to release at the end.
  OpLt(heap, &f, &two);
  EXPECT_EQ(f.type, VARTYPE_INTEGER);
  EXPECT_EQ(HeapLiveSlots(heap), slots - 1) << "the FLOAT's box is released";
}

// A joining longer than a dynamic string may be leaves the left operand
// as it is, as a joining without memory does: a script doubling a string
// stops growing it there.
TEST_F(OperatorsTest, JoiningsStopAtTheLongestString) {
  // Twice this length always passes the limit: for an odd limit L it is 2 * ((L - 1) / 2 + 1) = L
  // + 1, for an even one L + 2.
  const std::string half(kMaxDStringLength / 2 + 1, 'x');
  ScriptValue s = DString(half.c_str());
  ScriptValue copy = MakeUndefined();
  CopyValue(heap, &s, &copy);
  const uint32_t handle = s.payload();
  ValueAdd(heap, &s, &copy);
  // The handle shows that the record was not replaced, even by an equal one.
  EXPECT_EQ(s.payload(), handle) << "twice the text is one byte too long";
  EXPECT_EQ(Text(s).size(), half.size());
  ScriptValue seven = MakeInt(7);
  // One character below the limit, so the single digit 7 fills it exactly and the next one must be
  // refused.
  ScriptValue longest = DString(std::string(kMaxDStringLength - 1, 'y').c_str());
  ValueAdd(heap, &longest, &seven);
  EXPECT_EQ(Text(longest).size(), kMaxDStringLength) << "the longest string is made";
  const uint32_t longestHandle = longest.payload();
  ValueAdd(heap, &longest, &seven);
  EXPECT_EQ(longest.payload(), longestHandle);
  ScriptValue tail = DString("z");
  // `seven` was only a right operand until now and is still INTEGER 7; here it becomes the left
  // and turns into a text.
  ValueAdd(heap, &seven, &tail);
  EXPECT_EQ(Text(seven), "7z");
  Release(s, copy, longest, tail, seven);

  ScriptValue cut = MakeUndefined();
  // Five bytes are passed, but the record must say 2: joining relies on the recorded length while
  // comparison stops at the first NUL, so the two have to agree.
  const ScriptDString* made = HeapNewDString(heap, 0, "ab\0cd", 5);
  // An assertion rather than an expectation, because `made` is dereferenced next.
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->length, 2u) << "a text ends at its first NUL";
  // Hands the new record to `cut`, so that releasing `cut` frees it.
  AdoptNewRecord(heap, &cut, VARTYPE_DSTRING, made->handle);
  Release(cut);
}

TEST_F(OperatorsTest, MissingFloatBoxes) {
  ScriptValue one = MakeInt(1);
  // A FLOAT with handle 0, which has no box behind it.
  ScriptValue missing = Typed(VARTYPE_FLOAT, 0);
  // Takes the special case in Arithmetic; plain division by the 0.0 that is read would give
  // infinity.
  OpDiv(heap, &one, &missing);
  EXPECT_EQ(one.type, VARTYPE_FLOAT);
  EXPECT_EQ(GetValueFloat(heap, &one), 0.0) << "an INTEGER divided by a missing box gives 0.0";
  ScriptValue left = Typed(VARTYPE_FLOAT, 0);
  ScriptValue two = MakeInt(2);
  // There is no box to reuse, so StoreFloat falls back to SetValueFloat, which supplies one for
  // 0.0 + 2.
  ValueAdd(heap, &left, &two);
  EXPECT_EQ(GetValueFloat(heap, &left), 2.0) << "a missing left box reads 0.0 and gets a box";
  Release(one, left);
}

TEST_F(OperatorsTest, BitwiseNot) {
  ScriptValue v = MakeInt(0);
  // Complementing 0 sets all 32 bits, which reads as -1.
  OpNot(heap, &v);
  EXPECT_EQ(v.asInt(), -1);
  ScriptValue f = Float(1.0);
  OpNot(heap, &f);
  EXPECT_EQ(f.type, VARTYPE_FLOAT);
  Release(f);
}

TEST_F(OperatorsTest, ConcatenationWithoutMemoryLeavesTheLeft) {
  ScriptValue left = MakeInt(7);
  ScriptValue right = DString("x");
  // -1 makes the very first allocation fail, here the buffer in Concat, before the left operand is
  // touched.
  heap.stats.failAfter = -1;
  ValueAdd(heap, &left, &right);
  heap.stats.failAfter = 0;
  EXPECT_EQ(left.type, VARTYPE_INTEGER);
  EXPECT_EQ(left.asInt(), 7);
  Release(right);
}

// Joining texts is counted as it always was: a scratch block of the joined
// length + 1, then the string's record and text, then the scratch block
// freed; scripts read these peaks, and failAfter fails them in this order.
TEST_F(OperatorsTest, TextConcatenationCountsAScratchBlock) {
  // One point of failure with the counter changes it should cause, all relative to the counts just
  // before the join.
  struct JoinCase {
    int32_t failAfter;
    const char* left;        // text form afterwards
    int32_t stringBytes;     // change of the current SEALLOCTYPE_STRING bytes
    int32_t stringBlocks;    // and blocks
    int32_t stringPeak;      // peak above the bytes before
    int32_t recordBytes;     // change of the current SEALLOCTYPE_STR2 bytes
    int32_t recordPeak;      // peak above the bytes before
  };
  // In the last row the old text holds 3 bytes; 5 of scratch and 5 for "abcd" raise the peak by
  // 10, then the scratch and the old 3 go, leaving +2. In the middle rows the old text and its
  // 12-byte record go without replacement, and only the scratch block's 5 bytes show in the string
  // peak.
  const JoinCase cases[] = {
      {-1, "\"ab\"", 0, 0, 0, 0, 0},     // no scratch block: the left operand stays
      {1, "\"\"", -3, -1, 5, -12, 0},    // no record: a string without record
      {2, "\"\"", -3, -1, 5, -12, 12},   // no text: the record made and freed again
      {3, "\"abcd\"", 2, 0, 10, 0, 12},  // "ab" (3 bytes) replaced by "abcd" (5)
  };
  for (const JoinCase& c : cases) {
    ScriptValue left = DString("ab");
    ScriptValue right = DString("cd");
    ScriptMemStats& st = heap.stats;
    // Peaks start at the current counts so that the changes show.
    st.peakBytes[SEALLOCTYPE_STRING] = st.currentBytes[SEALLOCTYPE_STRING];
    st.peakBytes[SEALLOCTYPE_STR2] = st.currentBytes[SEALLOCTYPE_STR2];
    const int32_t strings = st.currentBytes[SEALLOCTYPE_STRING];
    const int32_t records = st.currentBytes[SEALLOCTYPE_STR2];
    const int32_t blocks = st.currentBlocks[SEALLOCTYPE_STRING];
    // Set only after both operands exist, as making them allocates too. A positive value lets that
    // many allocations succeed, so 3 is enough for the scratch block, the record and the text.
    st.failAfter = c.failAfter;
    ValueAdd(heap, &left, &right);
    st.failAfter = 0;
    std::string text(static_cast<size_t>(TextForm(heap, nullptr, &left)), '\0');
    TextForm(heap, text.data(), &left);
    EXPECT_EQ(text, c.left) << "failAfter " << c.failAfter;
    // The type is DSTRING in every row, so a left that stayed and one that lost its record are
    // told apart by the text and the counters.
    EXPECT_EQ(left.type, VARTYPE_DSTRING) << "failAfter " << c.failAfter;
    EXPECT_EQ(st.currentBytes[SEALLOCTYPE_STRING] - strings, c.stringBytes)
        << "failAfter " << c.failAfter;
    EXPECT_EQ(st.peakBytes[SEALLOCTYPE_STRING] - strings, c.stringPeak)
        << "failAfter " << c.failAfter;
    EXPECT_EQ(st.currentBytes[SEALLOCTYPE_STR2] - records, c.recordBytes)
        << "failAfter " << c.failAfter;
    EXPECT_EQ(st.peakBytes[SEALLOCTYPE_STR2] - records, c.recordPeak)
        << "failAfter " << c.failAfter;
    // Must hold on the failing paths too: a scratch block left in the count would show here as one
    // block too many.
    EXPECT_EQ(st.currentBlocks[SEALLOCTYPE_STRING] - blocks, c.stringBlocks)
        << "the scratch block is counted out again; failAfter " << c.failAfter;
    Release(left, right);
  }
}

}  // namespace
}  // namespace script
