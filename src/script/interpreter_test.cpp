/*
 * Runs small script programs through the interpreter and compares the text form of what each one
 * hands back. Load takes the source into the vm, Call starts a named function as a task, and
 * Result then reads what the caller's callback received, so a result is only meaningful after its
 * own Call. One group feeds single-value snippets from a table into a function F; the others load
 * whole programs to check calls, step limits and object lifetime. The vm's own figures, such as
 * live tasks, remaining branch budget and heap blocks, back up the results. Calls within one test
 * share the vm, so globals and instances left by one call are visible to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/image_opcodes.h"
#include "script/script_run_test_support.h"

namespace script {
namespace {

// Globals of the snippets: g0 int 5, g1 undefined, g2 table/array slot.
constexpr const char* kHeader = R"(
.var g0 int 5
.var g1 undef
.var g2 zero
    end
.func F
    room 16
)";

// One row of the opcode table. The body is placed between kHeader and a closing ret, so it runs
// inside F after its room 16 and can use the three globals. A body with branches puts its own ret
// on the path that falls through and lets the last path reach the appended one. Rows that expect
// "none" are exempt from the one-value rule, because their task ends before it returns anything.
struct OpCase {
  // Depths count from 1 at the top, so getl 0 is invalid. With 3 and 4 pushed, getl 2 copies the
  // 3; the two adds then give 4+3=7 and 3+7=10. Every push moves the locals one deeper, which is
  // why comparing two neighbouring locals reads getl 2 twice. setl counts its own operand as depth
  // 1 and leaves it on the stack: with 1, 2, 9 pushed, setl 3 overwrites the 1, and two pops
  // uncover the 9. A missing pop after setl or setg would therefore change what ret returns.
  const char* body;      // leaves exactly one value above the frame
  const char* expected;  // Describe() of the returned value; "none": the task ended
};

class OpcodeTest : public ScriptRunTest, public ::testing::WithParamInterface<OpCase> {};

// Each row gets a freshly loaded program, so a row that overwrites g0 or g2 cannot disturb the
// next one.
TEST_P(OpcodeTest, LeavesItsValue) {
  const OpCase& c = GetParam();
  // Class 10 is declared after F only so that "pushi 10, new" has something to instantiate; class
  // 99 stays undeclared and yields I0. The ret ahead of it closes the body, and the leading
  // newline keeps it off the body's last line.
  ASSERT_TRUE(Load(std::string(kHeader) + c.body + "\n    ret\n.class 10\n.var cv int 1\n"));
  Call("F");
  // Parameterised tests are named by their position in the table, which says nothing about the
  // row, so the snippet itself is printed. Inserting a row renumbers those after it.
  EXPECT_EQ(Result(), c.expected) << "snippet:\n" << c.body;
  // Checked for failing rows too: bad code has to remove its task, not merely withhold a result.
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u) << "the task should be gone, finished or ended";
}

// Operand order matters in these rows. index takes key then container, store takes value, key,
// container and leaves the value, and mkarray puts the last pushed element at index 0: after 7, 8,
// key 1 finds 7 and key 0 finds 8. mktable takes value before key and counts slots, so an odd
// count ends the task. A missing element reads as integer 0, and an undefined value counts as true
// in jumps. switch sends negative selectors to the first label but ends the task past the last.
// match answers with a position from 1, or 0 when nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, OpcodeTest,
    ::testing::Values(
        // Pushes.
        OpCase{"pushi 7", "I7"}, OpCase{"pushi -40000", "I-40000"},
        OpCase{"pushi.l 3", "I3"}, OpCase{"push0", "I0"}, OpCase{"push31", "I31"},
        OpCase{"pushz", "I0"}, OpCase{"pushds \"ab\"", "D\"ab\""},
        OpCase{"pushs \"ab\"", "S\"ab\""}, OpCase{"pushf 1.5", "F1.5"}, OpCase{"pushf0", "F0"},
        OpCase{"self", "I0"},
        // Variables and depths.
        OpCase{"getg 0", "I5"}, OpCase{"pushi 9\n setg 0\n pop\n getg 0", "I9"},
        OpCase{"pushi 3\n pushi 4\n getl 2\n add\n add", "I10"},
        OpCase{"pushi 1\n pushi 2\n pushi 9\n setl 3\n pop\n pop", "I9"},
        OpCase{"pushi 4\n dup\n mul", "I16"}, OpCase{"push1\n push2\n push3\n popn 2", "I1"},
        // Containers.
        OpCase{"push1\n pushi 7\n pushi 8\n push2\n mkarray\n index", "I7"},
        OpCase{"push0\n pushi 7\n pushi 8\n push2\n mkarray\n index", "I8"},
        OpCase{"push5\n pushi 7\n push1\n mkarray\n index", "I0"},
        OpCase{"pushi -1\n pushi 7\n push1\n mkarray\n index", "I0"},
        OpCase{"push0\n mkarray", "A0"}, OpCase{"push1\n push2\n push3\n push3\n mkarray", "A3"},
        OpCase{"push1\n pushs \"AB\"\n index", "I66"}, OpCase{"push2\n pushs \"AB\"\n index", "I0"},
        OpCase{"push0\n pushds \"AB\"\n index", "I65"}, OpCase{"push1\n push5\n index", "I0"},
        OpCase{"push1\n push1\n mkarray\n setg 2\n pop\n pushi 9\n push0\n getg 2\n store\n pop\n"
               " push0\n getg 2\n index",
               "I9"},
        OpCase{"pushi 5\n pushs \"k\"\n push2\n mktable\n setg 2\n pop\n pushds \"k\"\n getg 2\n"
               " index",
               "I5"},
        OpCase{"pushi 5\n pushs \"k\"\n pushi 6\n push3\n push4\n mktable", "T2"},
        OpCase{"push0\n mktable\n setg 2\n pop\n pushi 6\n pushi 3\n getg 2\n store\n pop\n"
               " pushi 3\n getg 2\n index",
               "I6"},
        OpCase{"pushi 9\n push0\n push5\n store", "I9"},
        // Jumps.
        OpCase{"push1\n jt yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"push0\n jt yes\n push2\n ret\nyes:\n push3", "I2"},
        OpCase{"getg 1\n jt yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"getg 1\n jf yes\n push2\n ret\nyes:\n push3", "I2"},
        OpCase{"push0\n jf yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"jmp over\n push2\n ret\nover:\n push4", "I4"},
        OpCase{"push1\n switch a, b\na:\n push5\n ret\nb:\n push6", "I6"},
        OpCase{"pushi -4\n switch a, b\na:\n push5\n ret\nb:\n push6", "I5"},
        // Operators.
        OpCase{"pushi 7\n push2\n add", "I9"}, OpCase{"pushi 7\n push2\n sub", "I5"},
        OpCase{"pushi 7\n push2\n mul", "I14"}, OpCase{"pushi 7\n push2\n div", "I3"},
        OpCase{"pushi 7\n push0\n div", "I0"}, OpCase{"pushi 7\n push2\n mod", "I1"},
        OpCase{"pushi 6\n push3\n or", "I7"}, OpCase{"pushi 6\n push3\n and", "I2"},
        OpCase{"pushi 6\n push3\n xor", "I5"}, OpCase{"push0\n push3\n lor", "I1"},
        OpCase{"push0\n push3\n land", "I0"}, OpCase{"push3\n push2\n shl", "I12"},
        OpCase{"pushi -8\n push1\n shr", "I-4"}, OpCase{"push1\n push2\n lt", "I1"},
        OpCase{"push1\n push2\n gt", "I0"}, OpCase{"push2\n push2\n le", "I1"},
        OpCase{"push1\n push2\n ge", "I0"}, OpCase{"push1\n push2\n ne", "I1"},
        OpCase{"push2\n push2\n eq", "I1"}, OpCase{"pushi 2147483647\n push1\n add",
                                                   "I-2147483648"},
        OpCase{"pushi 1\n pushf 0.5\n add", "F1.5"},
        OpCase{"pushds \"a\"\n push1\n add", "D\"a1\""}, OpCase{"push5\n neg", "I-5"},
        OpCase{"push0\n not", "I1"}, OpCase{"push5\n bnot", "I-6"},
        // Pairs that run as one: a constant added or subtracted, a comparison
        // and the jump on it, an assignment and its pop. Other operands take
        // the general way.
        OpCase{"push0\n push1\n sub", "I-1"},
        OpCase{"pushi -2147483648\n push1\n sub", "I2147483647"},
        OpCase{"pushf 1.5\n push1\n add", "F2.5"}, OpCase{"pushf 1.5\n push1\n sub", "F0.5"},
        OpCase{"pushds \"a\"\n push1\n sub", "D\"a\""},
        OpCase{"push1\n push2\n lt\n jt yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"push2\n push1\n lt\n jt yes\n push2\n ret\nyes:\n push3", "I2"},
        OpCase{"push2\n push1\n lt\n jf yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"push2\n push2\n eq\n jf yes\n push2\n ret\nyes:\n push3", "I2"},
        OpCase{"pushf 0.5\n push1\n lt\n jt yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"pushs \"a\"\n pushds \"a\"\n ne\n jf yes\n push2\n ret\nyes:\n push3", "I3"},
        OpCase{"push1\n push2\n lt\n jt 60000", "none"},
        OpCase{"push4\n push5\n setl 1\n pop", "I4"},
        OpCase{"push0\n push0\n mktable\n setl 2\n pop\n pushi 6\n pushi 3\n getl 3\n store\n"
               " pop\n pushi 3\n getl 2\n index\n setl 2\n pop",
               "I6"},
        OpCase{"push0\n mktable\n setg 2\n pop\n getg 2", "T0"},
        // A comparison of two locals, or of the top and a local, and the jump
        // on it.
        OpCase{"push1\n push2\n getl 2\n getl 2\n lt\n jt yes\n popn 2\n push2\n ret\nyes:\n"
               " popn 2\n push3",
               "I3"},
        OpCase{"push1\n push2\n getl 2\n getl 2\n lt\n jf yes\n popn 2\n push2\n ret\nyes:\n"
               " popn 2\n push3",
               "I2"},
        OpCase{"push1\n push2\n getl 2\n getl 1\n le\n jt yes\n popn 2\n push2\n ret\nyes:\n"
               " popn 2\n push3",
               "I3"},
        OpCase{"pushf 0.5\n push1\n getl 2\n getl 2\n lt\n jt yes\n popn 2\n push2\n ret\n"
               "yes:\n popn 2\n push3",
               "I3"},
        OpCase{"push1\n push2\n dup\n getl 3\n gt\n jt yes\n popn 2\n push2\n ret\nyes:\n"
               " popn 2\n push3",
               "I3"},
        OpCase{"push2\n dup\n getl 1\n eq\n jf yes\n pop\n push2\n ret\nyes:\n pop\n push3",
               "I2"},
        OpCase{"pushds \"a\"\n dup\n getl 1\n ne\n jt yes\n pop\n push2\n ret\nyes:\n pop\n"
               " push3",
               "I2"},
        OpCase{"push1\n getl 1\n getl 60\n lt\n jt yes\nyes:\n push3", "none"},
        OpCase{"push1\n dup\n getl 60\n lt\n jt yes\nyes:\n push3", "none"},
        // A local plus or minus a small constant, pushed; other locals take
        // the general way.
        OpCase{"pushi 7\n getl 1\n push2\n sub\n setl 2\n pop", "I5"},
        OpCase{"pushi 4\n getl 1\n push0\n add\n setl 2\n pop", "I4"},
        OpCase{"pushi 2147483647\n getl 1\n push1\n add\n setl 2\n pop", "I-2147483648"},
        OpCase{"pushf 2.5\n getl 1\n push1\n sub\n setl 2\n pop", "F1.5"},
        OpCase{"pushds \"a\"\n getl 1\n push3\n add\n setl 2\n pop", "D\"a3\""},
        OpCase{"push1\n getl 60\n push1\n add", "none"},
        // A local against a small constant.
        OpCase{"push1\n getl 1\n push2\n lt\n jt yes\n pop\n push2\n ret\nyes:\n pop\n push3",
               "I3"},
        OpCase{"push1\n getl 1\n push2\n lt\n jf yes\n pop\n push2\n ret\nyes:\n pop\n push3",
               "I2"},
        OpCase{"pushi -7\n getl 1\n push0\n ge\n jt yes\n pop\n push2\n ret\nyes:\n pop\n"
               " push3",
               "I2"},
        OpCase{"pushf 0.5\n getl 1\n push1\n lt\n jt yes\n pop\n push2\n ret\nyes:\n pop\n"
               " push3",
               "I3"},
        OpCase{"getl 60\n push2\n lt\n jt yes\nyes:\n push3", "none"},
        OpCase{"push5\n getl 1\n push5\n eq\n jt 60000\n pop\n push3", "none"},
        // ... and a taken jump outside the code ends the task, not taken it
        // goes on.
        OpCase{"push1\n push2\n getl 2\n getl 2\n lt\n jt 60000\n popn 2\n push3", "none"},
        OpCase{"push1\n push2\n getl 2\n getl 2\n gt\n jt 60000\n popn 2\n push3", "I3"},
        OpCase{"push2\n dup\n getl 1\n eq\n jt 60000\n pop\n push3", "none"},
        OpCase{"push2\n dup\n getl 1\n ne\n jt 60000\n pop\n push3", "I3"},
        // A counter on the top stepped and tested against a local: integers
        // in one step, anything else opcode by opcode.
        OpCase{"pushi 7\n push0\nnext:\n push2\n add\n dup\n getl 3\n lt\n jt next\n setl 2\n"
               " pop",
               "I8"},
        OpCase{"pushi -5\n push0\nnext:\n push3\n sub\n dup\n getl 3\n gt\n jt next\n setl 2\n"
               " pop",
               "I-6"},
        OpCase{"pushi 7\n push0\nnext:\n push2\n add\n dup\n getl 3\n ge\n jf next\n setl 2\n"
               " pop",
               "I8"},
        OpCase{"pushi -2147483648\n pushi 2147483647\n push1\n add\n dup\n getl 3\n eq\n jt yes\n"
               " popn 2\n push2\n ret\nyes:\n popn 2\n push3",
               "I3"},
        OpCase{"push0\n push1\n add\n dup\n getl 1\n eq\n jt yes\n pop\n push2\n ret\nyes:\n pop\n"
               " push3",
               "I3"},
        OpCase{"pushf 2.5\n push0\nnext:\n push1\n add\n dup\n getl 3\n lt\n jt next\n setl 2\n"
               " pop",
               "I3"},
        OpCase{"push5\n pushf 0.5\nnext:\n push1\n add\n dup\n getl 3\n lt\n jt next\n setl 2\n"
               " pop",
               "F5.5"},
        OpCase{"pushi 7\n push0\n push1\n add\n dup\n getl 3\n lt\n jt 60000", "none"},
        OpCase{"push0\n push1\n add\n dup\n getl 60\n lt\n jt yes\nyes:\n push3", "none"},
        // x = y + z (or -) on locals: integers in one step, anything else
        // opcode by opcode.
        OpCase{"push3\n push4\n getl 2\n getl 2\n add\n setl 3\n pop\n pop", "I7"},
        OpCase{"pushi -2147483648\n push1\n getl 2\n getl 2\n sub\n setl 3\n pop\n pop",
               "I2147483647"},
        OpCase{"push5\n getl 1\n getl 1\n add\n setl 2\n pop", "I10"},
        OpCase{"pushf 1.5\n push2\n getl 2\n getl 2\n add\n setl 3\n pop\n pop", "F3.5"},
        OpCase{"push0\n mktable\n push1\n push2\n getl 2\n getl 2\n add\n setl 4\n pop\n"
               " pop\n pop",
               "I3"},
        OpCase{"push3\n push4\n getl 2\n getl 2\n add\n setl 1\n pop\n add", "I7"},
        OpCase{"push1\n getl 1\n getl 60\n add\n setl 2\n pop", "none"},
        // x = (pushed) + or - (pushed): integers straight into the local.
        OpCase{"push1\n pushi 9\n push4\n sub\n setl 2\n pop", "I5"},
        OpCase{"pushi 9\n push4\n add\n setl 1\n pop\n push2", "I2"},
        OpCase{"push1\n pushf 0.5\n push4\n add\n setl 2\n pop", "F4.5"},
        OpCase{"pushds \"a\"\n push1\n push4\n add\n setl 2\n pop", "I5"},
        OpCase{"push1\n push4\n add\n setl 60\n pop", "none"},
        OpCase{"push1\n getl 1\n getl 1\n add\n setl 60\n pop", "none"},
        // A local container indexed or stored into at once, itself as key or
        // value included.
        OpCase{"pushi 7\n pushi 8\n push2\n mkarray\n push1\n getl 2\n index\n setl 2\n pop",
               "I7"},
        OpCase{"pushi 5\n push1\n mkarray\n pushi 9\n push0\n getl 3\n store\n pop\n push0\n"
               " getl 2\n index\n setl 2\n pop",
               "I9"},
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushi 3\n getl 2\n"
               " index\n setl 2\n pop",
               "I6"},
        OpCase{"push0\n mktable\n getl 1\n index", "I0"},
        // The same with the key, or the key and the value, also from locals.
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n push3\n getl 1\n"
               " getl 3\n index\n setl 3\n pop\n pop",
               "I6"},
        OpCase{"pushi 7\n pushi 8\n push2\n mkarray\n push1\n getl 1\n getl 3\n index\n setl 3\n"
               " pop\n pop",
               "I7"},
        OpCase{"push0\n mktable\n pushi 9\n push2\n getl 2\n getl 2\n getl 5\n store\n pop\n"
               " popn 2\n push2\n getl 2\n index\n setl 2\n pop",
               "I9"},
        OpCase{"push0\n mktable\n push4\n getl 1\n getl 1\n getl 4\n store\n pop\n pop\n push4\n"
               " getl 2\n index\n setl 2\n pop",
               "I4"},
        OpCase{"push5\n push1\n getl 1\n getl 3\n index\n setl 3\n pop\n pop", "I0"},
        OpCase{"push0\n mktable\n push1\n getl 1\n getl 60\n index", "none"},
        OpCase{"push0\n mktable\n push1\n getl 1\n getl 1\n getl 60\n store\n pop", "none"},
        OpCase{"push0\n mktable\n push1\n getl 2\n store", "T1"},
        OpCase{"pushds \"ab\"\n push0\n getl 2\n index\n setl 2\n pop", "I97"},
        // x = y + c[k] (or -) on locals: t[3] = 6, then x = 10 + t[3] and the
        // like; integer elements in one step, anything else opcode by opcode.
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushi 10\n push3\n"
               " push0\n getl 3\n getl 3\n getl 6\n index\n add\n setl 2\n pop\n setl 4\n popn 3",
               "I16"},
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushi 10\n push3\n"
               " push0\n getl 3\n getl 3\n getl 6\n index\n sub\n setl 2\n pop\n setl 4\n popn 3",
               "I4"},
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushi 10\n push4\n"
               " push0\n getl 3\n getl 3\n getl 6\n index\n add\n setl 2\n pop\n setl 4\n popn 3",
               "I10"},
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushi 10\n push3\n"
               " push0\n getl 2\n getl 1\n getl 6\n index\n add\n setl 2\n pop\n setl 4\n popn 3",
               "I9"},
        OpCase{"pushi 7\n pushi 8\n push2\n mkarray\n pushi 10\n push1\n push0\n getl 3\n getl 3\n"
               " getl 6\n index\n add\n setl 2\n pop\n setl 4\n popn 3",
               "I17"},
        OpCase{"pushds \"ab\"\n pushi 10\n push1\n push0\n getl 3\n getl 3\n getl 6\n index\n"
               " add\n setl 2\n pop\n setl 4\n popn 3",
               "I108"},
        OpCase{"push0\n mktable\n pushf 1.5\n pushi 3\n getl 3\n store\n pop\n pushi 10\n push3\n"
               " push0\n getl 3\n getl 3\n getl 6\n index\n add\n setl 2\n pop\n setl 4\n popn 3",
               "F11.5"},
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushf 0.5\n push3\n"
               " push0\n getl 3\n getl 3\n getl 6\n index\n add\n setl 2\n pop\n setl 4\n popn 3",
               "F6.5"},
        OpCase{"push0\n mktable\n pushi 6\n pushi 3\n getl 3\n store\n pop\n pushi 10\n push3\n"
               " push0\n getl 3\n getl 3\n getl 6\n index\n add\n setl 5\n pop\n popn 3",
               "I16"},
        OpCase{"push0\n mktable\n pushi 10\n push3\n push0\n getl 3\n getl 3\n getl 60\n index\n"
               " add\n setl 2\n pop",
               "none"},
        // Instances.
        OpCase{"pushi 10\n new", "I-3"}, OpCase{"pushi 99\n new", "I0"},
        OpCase{"pushi 10\n new\n delete", "U"},
        OpCase{"pushi 10\n new\n dup\n delete\n pop\n delete", "U"},
        // Match: value, candidates, count.
        OpCase{"push5\n push4\n push5\n push2\n match", "I2"},
        OpCase{"push5\n push4\n push3\n push2\n match", "I0"},
        OpCase{"push5\n push0\n match", "I0"},
        // Bad code ends the task instead of reading outside the stack or code.
        OpCase{"jmp 60000", "none"}, OpCase{"getl 0", "none"}, OpCase{"getl 60", "none"},
        OpCase{"setl 0", "none"}, OpCase{"getg 7", "none"}, OpCase{"setg -1", "none"},
        OpCase{"geto 0", "I5"}, OpCase{"geto 3", "none"}, OpCase{"popn 40", "none"}, OpCase{"push5\n mkarray", "none"},
        OpCase{"push1\n push1\n mktable", "none"}, OpCase{"push3\n match", "none"},
        OpCase{"pushi 100\n switch a\na:\n push1", "none"}, OpCase{"pop\n pop\n pop\n push1",
                                                                   "none"},
        OpCase{"pushds \"x\"\n call Nowhere", "none"}, OpCase{"pushi -1\n call Nowhere", "none"},
        OpCase{"push0\n calla 60000, F", "none"}, OpCase{"end", "none"},
        OpCase{".word 96", "none"}, OpCase{".word 65535", "none"},
        OpCase{"loop:\n push1\n jmp loop", "none"}));

// Functions whose stored address is at or beyond the end of the code load;
// calling one ends only the task that makes the call.
TEST_F(ScriptRunTest, FunctionsOutsideTheCodeFailOnlyWhenCalled) {
  // Both bad addresses load without error, so the check has to happen at the call. Far lies at
  // 5000, well past this short program, while AtEnd has no code after it and so sits exactly on
  // the limit, the case an off-by-one comparison would let through. Caller reaches Far from inside
  // a script, where the 0 it pushes is the argument count.
  ASSERT_TRUE(Load(R"(
    end
.func Caller
    room 4
    push0
    call Far
    ret
.func Fine
    push1
    ret
.func Far = 5000
.func AtEnd
)"));
  // The result is "none" and not the I0 that an unknown name yields: the function exists, so its
  // task starts and is then ended.
  for (const char* name : {"Far", "AtEnd", "Caller"}) {
    Call(name);
    EXPECT_EQ(Result(), "none") << name;
    EXPECT_EQ(foundation::HashCount(vm->tasks), 0u) << name << ": its task ended";
  }
  // Runs last, on the same vm, to show that the three ended tasks left it usable.
  Call("Fine");
  EXPECT_EQ(Result(), "I1");
}

// A comparison runs straight on into the jump that follows it; the jump
// still counts against the step limit.
TEST_F(ScriptRunTest, ComparedJumpsCountAsSteps) {
  // Each loop leaves the stack as deep as it found it, so only the step limit can stop it, not a
  // stack overflow. Spin compares two constants. SpinLocals holds 1 and 2: the first test, 1 > 2,
  // fails and falls through, and the second, 2 > 1, jumps back, so both outcomes occur on every
  // round. SpinCounter counts down from 0 and stays below 1 until the integer wraps, far beyond
  // 1000 steps. Together they cover a plain compare and jump, one on locals and one on a stepped
  // counter.
  ASSERT_TRUE(Load(R"(
    end
.func Spin
    room 4
loop:
    push1
    push2
    lt
    jt loop
    push0
    ret
.func SpinLocals
    room 4
    push1
    push2
again:
    getl 2
    getl 2
    gt
    jt again
    dup
    getl 3
    gt
    jt again
    ret
.func SpinCounter
    room 4
    push1
    push0
again2:
    push1
    sub
    dup
    getl 3
    lt
    jt again2
    ret
)"));
  for (const char* name : {"Spin", "SpinLocals", "SpinCounter"}) {
    // Refilled for every name, since the previous loop leaves the budget at -1. If a jump joined
    // to its comparison were not charged, the loop would keep running and the test would hang
    // instead of failing.
    vm->branchBudget = 1000;
    Call(name);
    EXPECT_EQ(vm->branchBudget, -1) << name << ": the endless loop should have run out of steps";
    EXPECT_EQ(foundation::HashCount(vm->tasks), 0u) << name << ": the spinning task should have ended";
  }
}

// A class hierarchy for the call tests: class 10 with variable v (1) and
// functions Get, Bump; class 20 derives from it with w (2) and Run, which
// calls Get by name on class 10, a father of the running instance.
constexpr const char* kClasses = R"(
.var obj zero
    end
.func MakeAndRun
    room 8
    pushi 20
    new
    setg 0
    pop
    push0
    getg 0
    callm Bump
    pop
    push0
    getg 0
    callm Run
    ret
.func GetOfClass
    room 4
    push0
    pushi 10
    callm Get
    ret
.func Double
double:
    room 4
    getl 4
    push2
    mul
    ret
.func CallDouble
    room 4
    pushi 21
    push1
    call Double
    ret
.func CallDoubleDirect
    room 4
    pushi 4
    push1
    calla double, Double
    ret
.func Missing
    room 4
    pushi 1
    pushds "dropped"
    push2
    call Nowhere
    push0
    pushi 10
    callm Nowhere
    add
    push0
    pushi 12345
    callm Get
    add
    push0
    calla 0, Nowhere
    add
    ret
.class 10
.var v int 1
.func Get
    geto 0
    ret
.func Bump
    room 4
    geto 0
    push1
    add
    seto 0
    ret
.func Die
    self
    delete
    push1
    ret
.class 20 father 10
.var w int 2
.func Run
    room 4
    push0
    pushi 10
    callm Get
    ret
.class 0
.func Kill
    room 4
    getl 4
    delete
    push0
    ret
.class 10
.func KillMeInside
    room 4
    self
    push1
    call Kill
    ret
)";

// Adds nothing to the base fixture; it groups the call tests under one name. Most of them load
// kClasses, and some append source to it. A repeated .class line reopens that class, so appended
// functions go under .class 0 to become global or under .class 10 to join the existing one.
class CallTest : public ScriptRunTest {};

// callma takes a label for the code and an object for the variables. The label get is in Get2,
// whose body is the same as Get's. Bump raises the new instance's v from 1 to 2, while class 10
// keeps its 1, so running on the class by mistake would give 1 + 1 = 2 instead of 4. In every
// method call the argument count is pushed before the object.
TEST_F(CallTest, LongFormsAndDirectMethodCalls) {
  ASSERT_TRUE(Load(std::string(kClasses) + R"(
.class 0
.func Long
    room 8
    pushi 5
    push1
    call.l Double
    push0
    pushi 10
    callm.l Get
    add
    pushi 3
    push1
    calla.l double, Double
    add
    ret
.func DirectOnInstance
    room 8
    pushi 10
    new
    setg 0
    pop
    push0
    getg 0
    callm Bump
    pop
    push0
    getg 0
    callma get, Get
    push0
    getg 0
    callma.l get, Get
    add
    ret
.class 10
.func Get2
get:
    geto 0
    ret
)"));
  Call("Long");
  EXPECT_EQ(Result(), "I17") << "10 + 1 + 6";
  Call("DirectOnInstance");
  EXPECT_EQ(Result(), "I4") << "a direct method call runs on the instance it names: 2 + 2";
}

// The argument count pushed for a call, a called function's room, a local
// returned: each runs without a dispatch of its own, for every kind of
// value and for the forms that take the general way.
TEST_F(CallTest, PreparedCallSequences) {
  // After room 4 a function has two frame slots at depths 1 and 2, its argument count at 3 and its
  // first argument at 4; Fib's room 6 leaves that numbering unchanged. In Fib the second recursion
  // reads getl 5, because the first result now lies on top and pushes the argument one deeper.
  // Using getl 4 there would pick up the count instead. Fib exercises the integer path under deep
  // recursion, and Id returns a local of whatever type it is given.
  ASSERT_TRUE(Load(R"(
    end
.func Fib
fib:
    room 6
    getl 4
    push2
    lt
    jf fib_rec
    getl 4
    ret
fib_rec:
    getl 4
    push1
    sub
    push1
    calla fib, Fib
    getl 5
    push2
    sub
    push1
    calla fib, Fib
    add
    ret
.func Id
id:
    room 4
    getl 4
    ret
.func CallFib
    room 4
    pushi 15
    push1
    calla fib, Fib
    ret
.func CallFibByName
    room 4
    pushi 10
    push1
    call Fib
    ret
.func IdFloat
    room 4
    pushf 1.5
    push1
    calla id, Id
    ret
.func IdText
    room 4
    pushds "ab"
    push1
    calla id, Id
    ret
.func IdArray
    room 4
    push1
    push2
    push2
    mkarray
    push1
    calla.l id, Id
    ret
.func NoArgument
    room 4
    push0
    calla id, Id
    ret
)"));
  // CallFib reaches Fib by address and CallFibByName by name: fib(15) is 610 and fib(10) is 55.
  // The float, text and array rows send non-integer values through the same getl and ret pair, and
  // the array row also uses calla.l.
  struct Case {
    const char* function;
    const char* expected;
  } cases[] = {
      {"CallFib", "I610"},     {"CallFibByName", "I55"}, {"IdFloat", "F1.5"},
      {"IdText", "D\"ab\""}, {"IdArray", "A2"},
  };
  for (const Case& c : cases) {
    Call(c.function);
    EXPECT_EQ(Result(), c.expected) << c.function;
  }
  // Without an argument, the value below the callee's count is the top
  // slot of its caller's frame: the object NoArgument was called from.
  Call("NoArgument");
  EXPECT_EQ(Result(), "O0") << "the caller's own caller reference";
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_ARRAY], 0)
      << "the returned array and the argument's copy should both be released";
}

// Run, defined in class 20, calls Get on class 10 while an instance of 20 is running. Since 10 is
// a father of that instance, Get must read the instance's v and not the class's.
TEST_F(CallTest, InheritedMethodKeepsTheInstance) {
  ASSERT_TRUE(Load(kClasses));
  Call("MakeAndRun");
  EXPECT_EQ(Result(), "I2") << "Get on the father class by name keeps the instance's variables";
  // Needs MakeAndRun to have run first: only after Bump has raised the instance's v to 2 does a 1
  // here prove that the class has storage of its own. With no instance running, naming class 10
  // means the class itself.
  Call("GetOfClass");
  EXPECT_EQ(Result(), "I1") << "the class's own variable was not touched";
  // Get reads variable 0, which in class 20 is the inherited v with 1, not its own w with 2.
  Call("Get", {}, kResultInt, 20);
  EXPECT_EQ(Result(), "I1") << "an engine call on a subclass finds the father's function";
}

// Double is reached once by name (21 doubled) and once through its label (4 doubled); both forms
// pass the argument and count alike.
TEST_F(CallTest, GlobalCallsByNameAndAddress) {
  ASSERT_TRUE(Load(kClasses));
  Call("CallDouble");
  EXPECT_EQ(Result(), "I42");
  Call("CallDoubleDirect");
  EXPECT_EQ(Result(), "I8");
}

// Missing adds up four failures: an unknown global, an unknown method on class 10, a known method
// on unknown class 12345, and a direct call to address 0 with an unknown name. The sum also proves
// stack balance, because a callee that left its arguments or count behind would feed the wrong
// operands to add. The first call passes two arguments, one of them text, so there is something to
// release.
TEST_F(CallTest, UnknownCalleesGiveZeroAndReleaseTheirFrame) {
  ASSERT_TRUE(Load(kClasses));
  Call("Missing");
  EXPECT_EQ(Result(), "I0") << "every missing callee collapses its frame to INTEGER 0";
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_STR2], 0)
      << "the dropped text argument was released";
}

// Two ways to lose the running object. Die deletes its own instance and must not reach the push1
// that follows, or the result would be I1. KillMeInside hands its instance to the global Kill,
// which runs on after the delete, so the task ends only when control comes back to the destroyed
// object.
TEST_F(CallTest, DestroyingTheRunningObjectEndsTheTask) {
  ASSERT_TRUE(Load(kClasses));
  ScriptClass* cls = FindClass(*vm, 10);
  ASSERT_NE(cls, nullptr);
  ScriptClass* inst = NewInstance(vm, cls);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->id, -3) << "the first instance key is 2";
  EXPECT_EQ(FindClass(*vm, -3), inst);
  // The 1 says that a task was started, not that it finished well; a function that cannot be found
  // gives 0 instead.
  EXPECT_EQ(Call("Die", {}, kResultInt, -3), 1);
  EXPECT_EQ(Result(), "I0") << "an ended task delivers (cookie, 0) to an integer caller";
  EXPECT_EQ(FindClass(*vm, -3), nullptr);

  inst = NewInstance(vm, cls);
  ASSERT_NE(inst, nullptr);
  // Copied out before the call because Kill destroys the instance, after which inst must not be
  // read.
  const int32_t id = inst->id;
  EXPECT_EQ(Call("KillMeInside", {}, kResultValue, id), 1);
  EXPECT_EQ(Result(), "none") << "returning into a destroyed object ends the task";
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u);
}

// No task is started for an unknown function or class, yet the caller still gets an answer, so
// code waiting for a reply is not left hanging. ObjectHasFunction follows the same lookup through
// the father and answers 0 for an unknown class too.
TEST_F(CallTest, MissingFunctionsDeliverZeroAtOnce) {
  ASSERT_TRUE(Load(kClasses));
  EXPECT_EQ(Call("Nowhere", {}, kResultValue), 0);
  EXPECT_EQ(Result(), "I0") << "even a value caller hears (cookie, 0) through its integer callback";
  EXPECT_EQ(Call("Get", {}, kResultInt, 777), 0) << "unknown class";
  EXPECT_EQ(Result(), "I0");
  EXPECT_EQ(ObjectHasFunction(*vm, 20, "Get"), 1) << "inherited";
  EXPECT_EQ(ObjectHasFunction(*vm, 20, "Nowhere"), 0);
  EXPECT_EQ(ObjectHasFunction(*vm, 99, "Get"), 0);
}

// Load comes first so that ResetVm has a story to remove. The same call on a loaded vm would
// deliver I0, so "none" shows that the callback stayed silent.
TEST_F(CallTest, NothingIsDeliveredWithoutAStory) {
  ASSERT_TRUE(Load(kClasses));
  ResetVm(vm);
  EXPECT_EQ(Call("Nowhere", {}, kResultInt), 0);
  EXPECT_EQ(Result(), "none") << "no story loaded: no hand-back";
}

// A string caller receives bare text, hence Shi without the quotes that a value caller's S"hi"
// would carry. A number is not converted to text for it.
TEST_F(CallTest, TextResults) {
  ASSERT_TRUE(Load(std::string(kClasses) + R"(
.class 0
.func Text
    pushs "hi"
    ret
.func Number
    push1
    ret
)"));
  Call("Text", {}, kResultString);
  EXPECT_EQ(Result(), "Shi");
  Call("Number", {}, kResultString);
  EXPECT_EQ(Result(), "null") << "a text caller gets null for an INTEGER";
}

TEST_F(CallTest, FortyArgumentsFit) {
  ASSERT_TRUE(Load(R"(
    end
.func Last
    room 4
    getl 43
    getl 5
    sub
    ret
)"));
  // args[0] is argument 1, at depth 4 just below the count, and argument 40 is at depth 43. getl
  // 43 fetches 40; that push shifts argument 1 to depth 5, so getl 5 fetches 1 and sub gives 39. A
  // dropped or reversed argument would change the difference.
  std::vector<int32_t> args;
  for (int i = 1; i <= 40; ++i) args.push_back(i);
  EXPECT_EQ(Call("Last", args), 1);
  EXPECT_EQ(Result(), "I39") << "argument 40 lies deepest, argument 1 nearest the count";
}

}  // namespace
}  // namespace script
