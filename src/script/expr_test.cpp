/*
 * Checks the evaluator from outside by running short token lists through ComputeExpression and
 * comparing the result pair as text. The fixture's eval builds a new script array for each
 * expression, runs it with the fixture's hooks and prints elements 0 and 1, so "4:5" means kind 4
 * and value 5. Since false and a refused expression both read "0:0", some cases differ only in the
 * path that leads there. The last test also calls ComputeExpression directly, for arrays that eval
 * cannot build.
 */
#include "script/expr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/array.h"
#include "script/format.h"
#include "script/heap_test_support.h"

namespace script {
namespace {

constexpr int32_t kNum = kExprNumber;
constexpr int32_t kStr = kExprString;
constexpr int32_t kOp = kExprOperator;
// The low bits are set on purpose: the evaluator must find an object by the bit, not by comparing
// the whole kind.
constexpr int32_t kObj = kExprObjectBit | 3;

struct Token {
  int32_t kind;
  ScriptValue value;
};

class ExprTest : public HeapTest {
 public:
  // Evaluates the tokens and returns the result pair as "kind:value".
  std::string eval(std::vector<Token> tokens, int32_t count = -1) {
    // Appends each token as two elements and releases its value afterwards, so a token that owns a
    // text is used up by one call. A list evaluated twice may hold only plain numbers.
    ScriptValue a = MakeUndefined();
    NewArray(heap, &a, 0);
    for (Token& t : tokens) {
      ScriptValue kind = Int(t.kind);
      ArrayAppend(heap, &kind, &a);
      ArrayAppend(heap, &t.value, &a);
      Release(t.value);
    }
    if (tokens.empty()) ArrayResize(heap, &a, 2);  // room for the result
    // A count of -1 stands for all tokens; other counts let a test claim more or fewer than the
    // array holds.
    ScriptValue n = Int(count >= 0 ? count : static_cast<int32_t>(tokens.size()));
    ComputeExpression(heap, hooks, &a, &n);
    std::string out =
        form(*GetArrayElement(heap, &a, 0)) + ":" + form(*GetArrayElement(heap, &a, 1));
    Release(a);
    return out;
  }
  Token num(int32_t n) { return {kNum, Int(n)}; }
  Token str(const char* s) { return {kStr, DString(s)}; }
  Token oper(int32_t code) { return {kOp, Int(code)}; }

  // gtest builds a new fixture for each test, so hooks set in one test do not reach the next.
  ExprHooks hooks;
};

TEST_F(ExprTest, PostfixCases) {
  EXPECT_EQ(eval({num(2), num(3), oper(11)}), "4:5");
  EXPECT_EQ(eval({num(1), num(0), oper(14)}), "0:0") << "division by zero is false";
  EXPECT_EQ(eval({num(1), num(0), oper(15)}), "0:0");
  EXPECT_EQ(eval({num(2), str("a"), oper(0)}), "0:0") << "different kinds are unequal";
  EXPECT_EQ(eval({num(2), str("a"), oper(1)}), "4:1");
  EXPECT_EQ(eval({num(1), num(2)}), "0:0") << "two operands left give INTEGER 0 twice";
  EXPECT_EQ(eval({num(7), oper(12)}), "4:7") << "a binary operator with one operand is skipped";
  EXPECT_EQ(eval({}), "0:0");
  EXPECT_EQ(eval({oper(0x10014)}), "0:0") << "a unary operator without operand is skipped";
}

TEST_F(ExprTest, ArithmeticAndBitwise) {
  struct Case {
    int32_t left, right, code;
    const char* result;
  };
  // In binary, 12 is 1100 and 10 is 1010, which gives 1000, 1110 and 0110 for codes 6, 7 and 8.
  // The expression -2147483647 - 1 spells the smallest int32, whose quotient by -1 does not fit
  // and is expected to wrap to itself. Code 16 reaches the default of the binary operators, but -5
  // has bit 0x10000 set and runs as a unary one: it changes only the right operand, two are left,
  // and the result is 0:0 as well.
  const Case cases[] = {
      {7, 3, 12, "4:4"},
      {7, 3, 13, "4:21"},
      {7, 2, 14, "4:3"},
      {7, 3, 15, "4:1"},
      {12, 10, 6, "4:8"},
      {12, 10, 7, "4:14"},
      {12, 10, 8, "4:6"},
      {-2147483647 - 1, -1, 14, "4:-2147483648"},
      {-2147483647 - 1, -1, 15, "4:0"},
      {2147483647, 1, 11, "4:-2147483648"},
      {3, 3, 16, "0:0"},
      {3, 3, -5, "0:0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eval({num(c.left), num(c.right), oper(c.code)}), c.result)
        << c.left << " op " << c.code << " " << c.right;
  }
  // The product is a FLOAT, but %g prints 3.0 as 3, so the text does not show which number type
  // came out.
  EXPECT_EQ(eval({{kNum, Float(1.5)}, num(2), oper(13)}), "4:3");
  EXPECT_EQ(eval({{kNum, Float(1.5)}, {kNum, Float(0.0)}, oper(14)}), "0:0");
  EXPECT_EQ(eval({str("a"), num(1), oper(12)}), "0:0") << "subtraction needs two numbers";
}

TEST_F(ExprTest, Comparisons) {
  struct Case {
    int32_t code;
    const char* result;
  };
  // 3 against 5: ==, !=, >, <, >=, <=.
  const Case numbers[] = {{0, "0:0"}, {1, "4:1"}, {2, "0:0"}, {3, "4:1"}, {4, "0:0"}, {5, "4:1"}};
  for (const Case& c : numbers) EXPECT_EQ(eval({num(3), num(5), oper(c.code)}), c.result) << c.code;
  // A subtraction would wrap here: the smallest int32 minus 1 becomes 2147483647 and would put the
  // left side above the right.
  EXPECT_EQ(eval({num(-2147483647 - 1), num(1), oper(3)}), "4:1")
      << "order is by value, not by a wrapping difference";
  EXPECT_EQ(eval({{kNum, Float(2.0)}, num(2), oper(0)}), "4:1") << "numbers compare by value";
  EXPECT_EQ(eval({str("abc"), str("abd"), oper(3)}), "4:1");
  EXPECT_EQ(eval({str("abc"), str("abc"), oper(0)}), "4:1");
  EXPECT_EQ(eval({{kStr, Int(1)}, str("z"), oper(2)}), "4:1") << "a non-text compares as greater";
  EXPECT_EQ(eval({{7, Int(1)}, {7, Int(1)}, oper(0)}), "4:1") << "other equal kinds by INTEGER";
  EXPECT_EQ(eval({{7, Int(1)}, {7, Int(1)}, oper(4)}), "0:0") << "but have no order";
  EXPECT_EQ(eval({{7, DString("x")}, {7, DString("x")}, oper(0)}), "0:0")
      << "non-INTEGER values of other kinds are unequal";
}

TEST_F(ExprTest, UnaryAndLogical) {
  EXPECT_EQ(eval({num(5), oper(0x10012)}), "4:-6");
  EXPECT_EQ(eval({{kNum, Float(2.5)}, oper(0x10012)}), "4:2.5") << "a FLOAT stays";
  EXPECT_EQ(eval({str("x"), oper(0x10012)}), "0:0");
  EXPECT_EQ(eval({num(5), oper(0x10013)}), "4:-5");
  EXPECT_EQ(eval({str("x"), oper(0x10013)}), "0:0");
  EXPECT_EQ(eval({num(0), oper(0x10014)}), "4:1");
  EXPECT_EQ(eval({num(3), oper(0x10014)}), "0:0");
  // Kind 0 is false whatever its value, here 9.
  EXPECT_EQ(eval({{0, Int(9)}, oper(0x10014)}), "4:1");
  EXPECT_EQ(eval({str(""), oper(0x10014)}), "0:0") << "other kinds are true";
  EXPECT_EQ(eval({num(1), oper(0x10015)}), "0:0");

  EXPECT_EQ(eval({{kObj, Int(-3)}, oper(0x10014)}), "4:1") << "without the hook no object exists";
  // A lambda without captures converts to the plain function pointer that the hook field takes;
  // state would have to go through hooks.context.
  hooks.objectExists = [](void*, const ScriptValue* v) { return v->asInt() == -3; };
  EXPECT_EQ(eval({{kObj, Int(-3)}, oper(0x10014)}), "0:0");
  EXPECT_EQ(eval({{kObj, Int(-4)}, oper(0x10014)}), "4:1");
  EXPECT_EQ(eval({{kObj, Int(-3)}, num(1), oper(9)}), "4:1");
  EXPECT_EQ(eval({{kObj, Int(-4)}, num(1), oper(9)}), "0:0");
  EXPECT_EQ(eval({num(0), str("x"), oper(10)}), "4:1");
  // The second operand has the value 1 but kind 0, so both sides are false.
  EXPECT_EQ(eval({num(0), {0, Int(1)}, oper(10)}), "0:0");
}

TEST_F(ExprTest, AdditionsOfOtherKindsGoToTheHook) {
  EXPECT_EQ(eval({str("a"), str("b"), oper(11)}), "0:0") << "without the hook: false";
  struct Seen {
    std::string args;
  } seen;
  // The hook writes through this pointer, so seen has to live until the last eval of the test.
  hooks.context = &seen;
  hooks.addOther = [](void* context, const ScriptValue args[4], ScriptValue* result) {
    auto* s = static_cast<Seen*>(context);
    s->args = std::to_string(args[0].asInt()) + "," + std::to_string(args[2].asInt());
    // Payload 1 has to name the text that Pool adds below. For any other left kind the result
    // stays UNDEFINED, which the evaluator turns into false.
    if (args[0].asInt() == kExprString) result->setRaw(VARTYPE_STRING, 1);
  };
  Pool("joined");
  // Single quotes in the printed form mark a STRING; a DSTRING would stand in double quotes.
  EXPECT_EQ(eval({str("a"), num(1), oper(11)}), "5:'joined'");
  EXPECT_EQ(seen.args, "5,4") << "the hook receives left kind and right kind";
  EXPECT_EQ(eval({num(1), str("a"), oper(11)}), "0:0") << "a result that is no text is false";
}

TEST_F(ExprTest, BoundsOfTheWorkspaceAndTheArray) {
  std::vector<Token> many;
  for (int i = 0; i < kExprStackDepth; ++i) many.push_back(num(1));
  // Fifty ones need 49 additions to come down to one operand, which is then 50.
  for (int i = 1; i < kExprStackDepth; ++i) many.push_back(oper(11));
  EXPECT_EQ(eval(many), "4:50") << "fifty operands fit";
  many.clear();
  for (int i = 0; i <= kExprStackDepth; ++i) many.push_back(num(1));
  // These additions would give 51 if the extra operand were accepted; the refused push ends the
  // run before the first of them.
  for (int i = 0; i < kExprStackDepth; ++i) many.push_back(oper(11));
  EXPECT_EQ(eval(many), "0:0") << "the fifty-first operand stops the evaluation";

  EXPECT_EQ(eval({num(2), num(3), oper(11)}, 1000), "4:5") << "the count is held to the array";
  // The addition is never reached, so 2 and 3 both stay on the stack.
  EXPECT_EQ(eval({num(2), num(3), oper(11)}, 2), "0:0") << "only the first two tokens";

  ScriptValue lazy = MakeUndefined();
  NewArray(heap, &lazy, 4);
  ScriptValue n = Int(2);
  ComputeExpression(heap, hooks, &lazy, &n);
  // An array that is still lazy would print as "{   4*0}", so the expected text also shows that
  // storing the result gave it real elements.
  EXPECT_EQ(form(lazy), "{0,0,0,0}") << "lazy tokens are (0, 0) operands: two left";
  Release(lazy);
  ScriptValue notArray = Int(5);
  ComputeExpression(heap, hooks, &notArray, &n);
  // A value that is no array yields no tokens, and storing the result leaves it as it was.
  EXPECT_EQ(notArray.asInt(), 5);
}

}  // namespace
}  // namespace script
