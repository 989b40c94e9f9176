/*
 * Runs the data natives as scripts run them: assembler snippets are joined into the body of a
 * function F, which is assembled, installed in a machine and called, and what F returns is turned
 * into text and compared with an expected string. The fixture registers an engine whose callbacks
 * file each result under the cookie of its call, where Run looks it up. Snippets keep arrays,
 * tables and ids in globals, since many natives change their argument in place and the change must
 * be read back. Some tests also look into the machine's classes, texts, regex table and tasks.
 */
#include "script/se_data_natives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "q7asm/assembler.h"
#include "script/array.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/image.h"
#include "script/se_engine.h"
#include "script/table.h"
#include "script/task.h"
#include "script/textdb.h"
#include "script/value_ops.h"
#include "script/vm.h"

namespace script {
namespace {

// A value as text: I7, "ab" (either kind of string), F1.5, [a,b] for
// arrays, {k:v,...} for tables in iteration order, U undefined, O-3 object.
std::string Show(const ScriptHeap& heap, const ScriptValue* v, int depth = 0) {
  // The limit ends the recursion for an array or table that holds itself. The outermost value has
  // depth 0, so values down to depth 8 are written out and anything deeper becomes "...".
  if (depth > 8) return "...";
  switch (v->type) {
    case VARTYPE_INTEGER:
      return "I" + std::to_string(v->asInt());
    case VARTYPE_STRING:
    case VARTYPE_DSTRING: {
      const char* text = GetValueString(heap, v);
      return text != nullptr ? "\"" + std::string(text) + "\"" : "<none>";
    }
    case VARTYPE_FLOAT: {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "F%g", GetValueFloat(heap, v));
      return buffer;
    }
    case VARTYPE_ARRAY: {
      // A value of array type without an array behind it shows as [null], so it cannot pass for
      // the empty array [].
      const ScriptArray* a = ValueArray(heap, v);
      if (a == nullptr) return "[null]";
      std::string s = "[";
      const int32_t n = ArraySize(heap, v);
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) s += ",";
        // A negative a->size marks a lazy array whose elements are not allocated yet, so they must
        // not be read. ArraySize still gives the logical count: for SE_ArrayAlloc(3) the loop runs
        // three times and writes [I0,I0,I0]. Showing the array this way leaves it lazy.
        s += a->size < 0 ? "I0" : Show(heap, &a->elements[i], depth + 1);
      }
      return s + "]";
    }
    case VARTYPE_TABLE: {
      std::string s = "{";
      bool first = true;
      // A null key asks for the first key and each key found is passed back to get the one after
      // it. The order is the table's own, not the order of insertion, so expected strings with
      // several keys depend on it.
      for (const ScriptValue* k = TableNext(heap, v, nullptr); k != nullptr;
           k = TableNext(heap, v, k)) {
        if (!first) s += ",";
        first = false;
        // TableNext yields keys only, so the value is looked up again by its key.
        s += Show(heap, k, depth + 1) + ":" + Show(heap, TableFind(heap, v, k), depth + 1);
      }
      return s + "}";
    }
    case VARTYPE_UNDEFINED:
      return "U";
    case VARTYPE_OBJECT:
      return "O" + std::to_string(ValueRecordId(heap, v, 0));
    default:
      // An unforeseen type still gives a text with its number, so a mismatch shows up in the
      // failure message.
      return "X" + std::to_string(v->type);
  }
}

// Assembler snippets. Each argument is code that pushes one value.
using Code = std::string;
// Takes 64 bits so that callers can write limits such as -0x7FFFFFFF - 1 without caring about the
// literal's type; the number reaches the assembler as decimal text.
Code Int(int64_t n) { return "pushi " + std::to_string(n) + "\n"; }
// The text is put between the quotes as it stands. A double quote inside it would end the operand
// early, which is why the XML samples use single quotes, and a backslash meant for the native has
// to be escaped once for C++ and once more for the assembler.
Code Str(const std::string& text) { return "pushds \"" + text + "\"\n"; }
// Pushes a pool string where Str pushes a dynamic one. The table test uses it to show that a key
// stored as one kind of string is found by the other.
Code Pool(const std::string& text) { return "pushs \"" + text + "\"\n"; }
// Load declares g0 to g3 and no more, so i must be 0 to 3.
Code G(int i) { return "getg " + std::to_string(i) + "\n"; }
// Stores the top into global i and drops it.
Code SetG(int i) { return "setg " + std::to_string(i) + "\npop\n"; }
// A native call; the result stays on the stack.
Code Call(const std::string& native, const std::vector<Code>& args) {
  // Arguments are pushed from last to first and then their count, so the first argument lies right
  // under the count. Call("SE_ArrayRead", {G(0), Int(1)}) becomes pushi 1, getg 0, pushi 2, native
  // SE_ArrayRead. Argument code with side effects therefore runs in reverse of the written order.
  Code code;
  for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
  return code + Int(static_cast<int64_t>(args.size())) + "native " + native + "\n";
}
// A native call whose result is dropped.
Code Do(const std::string& native, const std::vector<Code>& args) {
  // The pop keeps the stack level, so such calls can be chained before the snippet that pushes the
  // value to check.
  return Call(native, args) + "pop\n";
}
Code Arr(const std::vector<Code>& elements) {
  // Elements are pushed in reverse like arguments, so the last element's code runs first. Cases
  // that both change g0 and show it in one array rely on g0 being a reference: in
  // Arr({Call("SE_CompressRangeData", {G(0)}), G(0)}) g0 is pushed before the native runs, yet it
  // shows the changed contents.
  Code code;
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) code += *it;
  return code + Int(static_cast<int64_t>(elements.size())) + "mkarray\n";
}
Code Ints(const std::vector<int64_t>& numbers) {
  std::vector<Code> elements;
  for (int64_t n : numbers) elements.push_back(Int(n));
  return Arr(elements);
}

// Holds one machine per test. Eval may be called many times on it, each call installing a new
// program, so the results map and the cookie counter live here and not in Run. The callbacks get
// the fixture back through the engine entry's context pointer.
class SeDataTest : public ::testing::Test {
 public:
  void SetUp() override {
    vm = CreateScriptVM();
    // A fatal failure leaves SetUp at once, before vm is used, and gtest then skips the test body.
    ASSERT_NE(vm, nullptr);
    // The natives are reached through the machine's own engine, as scripts
    // reach them.
    InstallStandardNatives(vm);
    // Only the result callbacks and the context are set, so this engine offers no natives of its
    // own; it is there to be named as the caller and to receive what F returns.
    EngineEntry recorder{};
    // A result may come as a plain integer or as a value. Writing the integer with the same "I"
    // prefix as Show means a test need not know which callback was used.
    recorder.intResult = [](void* context, int32_t cookie, int32_t n) {
      static_cast<SeDataTest*>(context)->results[cookie] = "I" + std::to_string(n);
    };
    // The value is turned into text inside the callback, so no test depends on how long the value
    // or its heap record lives afterwards.
    recorder.valueResult = [](void* context, int32_t cookie, const ScriptValue* value) {
      auto* self = static_cast<SeDataTest*>(context);
      self->results[cookie] = Show(self->vm->heap, value);
    };
    recorder.context = this;
    // The id is what ties a call to these callbacks: Run passes it with each call, and the result
    // comes back to this engine.
    caller = RegisterEngine(vm, recorder);
    // T_KillOthers(): ends every task but its own (a hostile string adder).
    EngineEntry killer{};
    // Goes through ids 1 to 99 and spares the task that called it, which must still be alive to
    // receive the 0 returned below. A task with an id of 100 or more would survive, which is
    // enough for a test that runs only F and its adder. The function number is ignored because the
    // name list holds a single native.
    killer.dispatch = [](void*, int32_t, ScriptTask* task, int32_t, int32_t,
                         ScriptValue*) -> int {
      for (int32_t id = 1; id < 100; ++id) {
        if (id != task->id) EndTaskById(task->vm, id);
      }
      ReturnIntToTask(task, task->vm, 0);
      return 1;
    };
    killer.names = kKillerNames;
    RegisterEngine(vm, killer);
  }
  void TearDown() override { FreeScriptVM(vm); }

  // The list ends at nullptr. The name has to match the one used in the adder source of
  // ExpressionAdderThatKillsTheCaller, since the assembler text refers to the native by name.
  static constexpr const char* kKillerNames[] = {"T_KillOthers", nullptr};

  // Loads globals g0..g3, function F (`body` then a return of the top) and
  // `extra` source after it.
  bool Load(const Code& body, const std::string& extra = "") {
    // The body must leave its result on top, because the ret added here returns it. The `extra`
    // source follows F, so it can open classes with functions of their own without F ending up
    // inside one.
    const std::string source = ".var g0 zero\n.var g1 zero\n.var g2 zero\n.var g3 zero\n"
                               "    end\n.func F\n    room 40\n" +
                               body + "    ret\n" + extra;
    // The checks here are EXPECT with an explicit return, as gtest's ASSERT macros need a function
    // returning void. The whole source is printed on an assembler error because the body is built
    // from nested snippets and is hard to picture from the test alone.
    q7asm::AsmOutput out = q7asm::Assemble(source);
    EXPECT_TRUE(out.ok) << out.error << "\n" << source;
    if (!out.ok) return false;
    ImageResult parsed = ParseScriptImage(out.image);
    EXPECT_EQ(parsed.status, ImageStatus::kOk) << parsed.message;
    if (parsed.status != ImageStatus::kOk) return false;
    // The parsed image is moved into the machine and must not be used after this; only a return of
    // 1 counts as installed.
    return InstallScriptImage(vm, std::move(parsed.image), "test") == 1;
  }

  // Runs F and returns Show() of its result, "none" when none came.
  std::string Run() {
    // Each run has its own cookie, so a result left from an earlier run can never be taken for
    // this one.
    const int32_t cookie = nextCookie++;
    // The result is looked up straight after the call, so F has to finish within it. A task that
    // is ended or still waiting leaves no entry and gives "none".
    CallScriptFunction(vm, caller, 0, cookie, "F", kResultValue, {});
    auto it = results.find(cookie);
    return it != results.end() ? it->second : "none";
  }
  // A failed load is reported by Load itself; the text returned here matches no expected result,
  // so the comparing check fails as well.
  std::string Eval(const Code& body, const std::string& extra = "") {
    if (!Load(body, extra)) return "load failed";
    return Run();
  }

  ScriptVM* vm = nullptr;
  // Engine id of the recorder, valid once SetUp has run.
  int32_t caller = 0;
  // Results as text, keyed by cookie; written by the callbacks while CallScriptFunction is
  // running.
  std::map<int32_t, std::string> results;
  int32_t nextCookie = 100;
};

// One row of a table of checks; `what` appears in the message when the row fails.
struct Case {
  const char* what;
  Code body;  // leaves the value to check on top
  std::string expected;
};

// All rows run in order on the fixture's one machine, each with a freshly loaded program. EXPECT
// lets the remaining rows run after a failure, so one run shows every row that differs.
void RunCases(SeDataTest& t, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(t.Eval(c.body), c.expected) << c.what;
  }
}

// --- Arrays ------------------------------------------------------------------

TEST_F(SeDataTest, ArrayNatives) {
  // The sorts reorder the first array by the keys in the second. With a, b, c under the keys 3, 1,
  // 2 the ascending key order 1, 2, 3 gives b, c, a, and the key array itself must still read 3,
  // 1, 2 afterwards. Both bounds are inclusive, so 0 and 2 cover three elements while a last of 3
  // is already outside.
  const Code abc = Arr({Str("a"), Str("b"), Str("c")});
  // Source ends are exclusive: SE_ArraySubClone from 1 to 3 of 1, 2, 3, 4 gives 2, 3. SE_ArrayCopy
  // within one array goes upwards an element at a time, so copying 0..3 to index 1 spreads the
  // first element: index 1 becomes 1, index 2 then takes that 1, and so on to 1, 1, 1, 1. The lazy
  // cases use %a because Show prints lazy and allocated zeros alike.
  RunCases(*this, {
      {"alloc: all INTEGER 0", Call("SE_ArrayAlloc", {Int(3)}), "[I0,I0,I0]"},
      {"alloc: a negative size is empty", Call("SE_ArrayAlloc", {Int(-2)}), "[]"},
      {"alloc: no argument", Call("SE_ArrayAlloc", {}), "I0"},
      {"size", Call("SE_ArraySize", {Ints({1, 2, 3})}), "I3"},
      {"size of a lazy array", Call("SE_ArraySize", {Call("SE_ArrayAlloc", {Int(5)})}), "I5"},
      {"size of a non-array", Call("SE_ArraySize", {Int(4)}), "I-1"},
      {"read", Call("SE_ArrayRead", {Ints({7, 8}), Int(1)}), "I8"},
      {"read past the end", Call("SE_ArrayRead", {Ints({7, 8}), Int(2)}), "I0"},
      {"read a negative index", Call("SE_ArrayRead", {Ints({7, 8}), Int(-1)}), "I0"},
      {"read a lazy element", Call("SE_ArrayRead", {Call("SE_ArrayAlloc", {Int(2)}), Int(1)}),
       "I0"},
      {"read with one argument", Call("SE_ArrayRead", {Ints({7, 8})}), "I0"},
      // Reading an element allocates a new array's storage whichever way
      // it is read: the text form, the XML export and a saved game show it.
      {"a native read allocates as the opcode does",
       Call("SE_ArrayAlloc", {Int(3)}) + SetG(0) + Do("SE_ArrayRead", {G(0), Int(1)}) +
           Call("SE_ArrayAlloc", {Int(3)}) + SetG(1) + Int(1) + G(1) + "index\npop\n" +
           Arr({Call("SE_SPrintf", {Str("%a %a"), G(0), G(1)}),
                Call("SE_XMLExportValue", {G(0)})}),
       "[\"{0,0,0} {0,0,0}\",\"<sval type=\"array\" size=\"3\"><sval type=\"int\" val=\"0\" />"
       "<sval type=\"int\" val=\"0\" /><sval type=\"int\" val=\"0\" /></sval>\"]"},
      {"an array nobody read stays lazy",
       Call("SE_ArrayAlloc", {Int(3)}) + SetG(0) + Call("SE_SPrintf", {Str("%a"), G(0)}),
       "\"{   3*0}\""},
      {"write", Ints({1, 2}) + SetG(0) + Do("SE_ArrayWrite", {G(0), Int(1), Str("x")}) + G(0),
       "[I1,\"x\"]"},
      {"write past the end changes nothing",
       Ints({1, 2}) + SetG(0) + Do("SE_ArrayWrite", {G(0), Int(2), Int(9)}) + G(0), "[I1,I2]"},
      {"insert before 0", Ints({1, 2}) + SetG(0) + Do("SE_ArrayInsert", {G(0), Int(0), Int(9)}) +
                              G(0),
       "[I9,I1,I2]"},
      {"insert at the size appends",
       Ints({1, 2}) + SetG(0) + Do("SE_ArrayInsert", {G(0), Int(2), Int(9)}) + G(0),
       "[I1,I2,I9]"},
      {"insert at a negative index appends",
       Ints({1, 2}) + SetG(0) + Do("SE_ArrayInsert", {G(0), Int(-5), Int(9)}) + G(0),
       "[I1,I2,I9]"},
      {"insert above the size does nothing",
       Ints({1, 2}) + SetG(0) + Do("SE_ArrayInsert", {G(0), Int(3), Int(9)}) + G(0), "[I1,I2]"},
      {"append", Ints({1}) + SetG(0) + Do("SE_ArrayAppend", {G(0), Int(4)}) + G(0), "[I1,I4]"},
      {"remove", Ints({1, 2, 3}) + SetG(0) + Do("SE_ArrayRemove", {G(0), Int(1)}) + G(0),
       "[I1,I3]"},
      {"resize", Ints({1, 2, 3}) + SetG(0) + Do("SE_ArrayResize", {G(0), Int(4)}) + G(0),
       "[I1,I2,I3,I0]"},
      {"resize to a negative size does nothing",
       Ints({1, 2}) + SetG(0) + Do("SE_ArrayResize", {G(0), Int(-1)}) + G(0), "[I1,I2]"},
      {"copy: source end -1 stops at the destination's end",
       Ints({0, 0, 0}) + SetG(0) +
           Do("SE_ArrayCopy", {G(0), Int(1), Ints({1, 2, 3, 4}), Int(1), Int(-1)}) + G(0),
       "[I0,I2,I3]"},
      {"copy: source end beyond the size means the size",
       Ints({0, 0, 0, 0}) + SetG(0) +
           Do("SE_ArrayCopy", {G(0), Int(0), Ints({1, 2}), Int(0), Int(99)}) + G(0),
       "[I1,I2,I0,I0]"},
      {"copy: a negative start copies nothing",
       Ints({0, 0}) + SetG(0) + Do("SE_ArrayCopy", {G(0), Int(0), Ints({1, 2}), Int(-1), Int(2)}) +
           G(0),
       "[I0,I0]"},
      {"copy: a negative destination start copies nothing",
       Ints({0, 0}) + SetG(0) + Do("SE_ArrayCopy", {G(0), Int(-1), Ints({1, 2}), Int(0), Int(2)}) +
           G(0),
       "[I0,I0]"},
      {"copy within one array, one element after the other",
       Ints({1, 2, 3, 4}) + SetG(0) + Do("SE_ArrayCopy", {G(0), Int(1), G(0), Int(0), Int(3)}) +
           G(0),
       "[I1,I1,I1,I1]"},
      {"clone is shallow",
       Arr({Ints({1}), Int(2)}) + SetG(0) + Call("SE_ArrayClone", {G(0)}) + SetG(1) +
           Do("SE_ArrayWrite", {G(1), Int(1), Int(5)}) +
           Do("SE_ArrayWrite", {Call("SE_ArrayRead", {G(1), Int(0)}), Int(0), Int(7)}) +
           Arr({G(0), G(1)}),
       "[[[I7],I2],[[I7],I5]]"},
      {"clone of a lazy array", Call("SE_ArrayClone", {Call("SE_ArrayAlloc", {Int(2)})}),
       "[I0,I0]"},
      {"clone of a non-array", Call("SE_ArrayClone", {Int(2)}), "I0"},
      {"sub-clone", Call("SE_ArraySubClone", {Ints({1, 2, 3, 4}), Int(1), Int(3)}), "[I2,I3]"},
      {"sub-clone with end 0 gives 0", Call("SE_ArraySubClone", {Ints({1, 2}), Int(0), Int(0)}),
       "I0"},
      {"sub-clone with a negative end runs to the end",
       Call("SE_ArraySubClone", {Ints({1, 2, 3}), Int(1), Int(-1)}), "[I2,I3]"},
      {"sub-clone with a negative start gives 0",
       Call("SE_ArraySubClone", {Ints({1, 2, 3}), Int(-1), Int(2)}), "I0"},
      {"sort by int", abc + SetG(0) + Ints({3, 1, 2}) + SetG(1) +
                          Do("SE_QSortByInt", {G(0), G(1), Int(0), Int(2)}) + Arr({G(0), G(1)}),
       "[[\"b\",\"c\",\"a\"],[I3,I1,I2]]"},
      {"sort by int, descending",
       abc + SetG(0) + Do("SE_QSortByInt", {G(0), Ints({3, 1, 2}), Int(0), Int(2), Int(1)}) + G(0),
       "[\"a\",\"c\",\"b\"]"},
      {"sort by int, last beyond the arrays does nothing",
       abc + SetG(0) + Do("SE_QSortByInt", {G(0), Ints({3, 1, 2}), Int(0), Int(3)}) + G(0),
       "[\"a\",\"b\",\"c\"]"},
      {"sort by int, key array shorter than the range does nothing",
       abc + SetG(0) + Do("SE_QSortByInt", {G(0), Ints({3, 1}), Int(0), Int(2)}) + G(0),
       "[\"a\",\"b\",\"c\"]"},
      {"sort by int, first not an INTEGER",
       abc + SetG(0) + Do("SE_QSortByInt", {G(0), Ints({3, 1, 2}), Str("0"), Int(2)}) + G(0),
       "[\"a\",\"b\",\"c\"]"},
      {"sort by name ignores case",
       Ints({1, 2, 3}) + SetG(0) +
           Do("SE_QSortByName", {G(0), Arr({Str("b"), Str("C"), Str("a")}), Int(0), Int(2)}) + G(0),
       "[I3,I1,I2]"},
  });
}

// --- Tables ------------------------------------------------------------------

TEST_F(SeDataTest, TableNatives) {
  // Puts a new table into g0 and leaves nothing on the stack, so it can be put before any case.
  // `abc` adds text keys and an integer key on purpose: looking up the text "5" must miss although
  // the integer 5 is there, as the two are different keys.
  const Code t = Call("SE_TableAlloc", {}) + SetG(0);
  const Code abc = t + Do("SE_TableAdd", {G(0), Str("a"), Int(1)}) +
                   Do("SE_TableAdd", {G(0), Int(5), Int(2)}) +
                   Do("SE_TableAdd", {G(0), Str("c"), Int(3)});
  // A stored 0 and an absent key both read as I0, so SE_TableExists is what tells them apart. Keys
  // 1, 2, 5 come out as 1, 5, 2, and SE_TableKeys and SE_TableData must agree on that order so
  // that their results can be paired by index. The first key SE_TableNew hands out is 2, also on a
  // table that was filled by SE_TableAdd and then freed.
  RunCases(*this, {
      {"alloc", Call("SE_TableAlloc", {}), "{}"},
      {"add with two arguments stores the key as its value",
       t + Do("SE_TableAdd", {G(0), Int(5)}) + Call("SE_TableFind", {G(0), Int(5)}), "I5"},
      {"add answers 1", t + Call("SE_TableAdd", {G(0), Int(5), Int(6)}), "I1"},
      {"add to a non-table answers 0", Call("SE_TableAdd", {Int(3), Int(5), Int(6)}), "I0"},
      {"add replaces", t + Do("SE_TableAdd", {G(0), Int(5), Int(6)}) +
                           Do("SE_TableAdd", {G(0), Int(5), Int(7)}) + G(0),
       "{I5:I7}"},
      {"new key after the counter", t + Call("SE_TableNew", {G(0), Str("v")}), "I2"},
      {"new on a non-table", Call("SE_TableNew", {Int(0), Str("v")}), "I0"},
      {"size", abc + Call("SE_TableSize", {G(0)}), "I3"},
      {"size takes exactly one argument", abc + Call("SE_TableSize", {G(0), Int(1)}), "I0"},
      {"size of a non-table", Call("SE_TableSize", {Int(1)}), "I0"},
      {"find a text key given as a pool string", abc + Call("SE_TableFind", {G(0), Pool("c")}),
       "I3"},
      {"find an absent key", abc + Call("SE_TableFind", {G(0), Str("5")}), "I0"},
      {"exists", abc + Call("SE_TableExists", {G(0), Int(5)}), "I1"},
      {"exists of an absent key", abc + Call("SE_TableExists", {G(0), Int(6)}), "I0"},
      {"next without a key gives the first",
       t + Do("SE_TableAdd", {G(0), Int(2)}) + Call("SE_TableNext", {G(0)}), "I2"},
      {"next of a false key gives the first",
       t + Do("SE_TableAdd", {G(0), Int(2)}) + Call("SE_TableNext", {G(0), Int(0)}), "I2"},
      {"next after the last gives 0",
       t + Do("SE_TableAdd", {G(0), Int(2)}) + Call("SE_TableNext", {G(0), Int(2)}), "I0"},
      {"next of a key not in the table starts again",
       t + Do("SE_TableAdd", {G(0), Int(2)}) + Call("SE_TableNext", {G(0), Int(9)}), "I2"},
      {"remove answers the value", abc + Call("SE_TableRemove", {G(0), Str("a")}), "I1"},
      {"remove takes the entry", abc + Do("SE_TableRemove", {G(0), Str("a")}) +
                                     Call("SE_TableSize", {G(0)}),
       "I2"},
      {"remove an absent key", abc + Call("SE_TableRemove", {G(0), Str("x")}), "I0"},
      {"keys in iteration order",
       t + Do("SE_TableAdd", {G(0), Int(1), Int(10)}) + Do("SE_TableAdd", {G(0), Int(2), Int(20)}) +
           Do("SE_TableAdd", {G(0), Int(5), Int(50)}) + Call("SE_TableKeys", {G(0)}),
       "[I1,I5,I2]"},
      {"data in iteration order",
       t + Do("SE_TableAdd", {G(0), Int(1), Int(10)}) + Do("SE_TableAdd", {G(0), Int(2), Int(20)}) +
           Do("SE_TableAdd", {G(0), Int(5), Int(50)}) + Call("SE_TableData", {G(0)}),
       "[I10,I50,I20]"},
      {"keys of a non-table", Call("SE_TableKeys", {Int(1)}), "I0"},
      {"free empties the table, which stays",
       abc + Do("SE_TableFree", {G(0)}) + Arr({G(0), Call("SE_TableNew", {G(0), Int(1)})}),
       "[{I2:I1},I2]"},
      {"free of a non-table", Call("SE_TableFree", {Int(1)}), "I0"},
  });
}

// --- Mathematics -------------------------------------------------------------

TEST_F(SeDataTest, Mathematics) {
  // Takes the two x ends, the two y ends and then x. From 0..10 to 0..100 an x of 3 gives 30, and
  // an x outside the ends gives the nearer y. Equal ends leave no slope, so the mean is taken: 0
  // and 11 give 11 / 2 = 5 in whole numbers.
  auto lin = [](int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t x) {
    return Call("SE_LinFunc", {Int(x0), Int(x1), Int(y0), Int(y1), Int(x)});
  };
  // Fixed-point rows can be checked by hand: 0x18000 is 1.5, so the product is 2.25 * 65536 =
  // 147456, and -3 / 2 is -1.5 * 65536 = -98304. SE_MulDivFix truncates 42 / 4 to 10. The linear
  // sum includes both ends, 0 + 1 + ... + 10 = 55. The square root rounds down: 46341 squared is
  // already above 0x7FFFFFFF. SE_DistanceA3 takes the array's point minus the three numbers, here
  // (3, 4, 0), which gives 5.
  RunCases(*this, {
      {"linear: equal ends give the mean", lin(5, 5, 0, 11, 7), "I5"},
      {"linear: below the start", lin(0, 10, 3, 100, -4), "I3"},
      {"linear: beyond the end", lin(0, 10, 3, 100, 40), "I100"},
      {"linear: inside", lin(0, 10, 0, 100, 3), "I30"},
      {"linear: inside, large x", lin(0x10000, 0x30000, 0, 100, 0x20000), "I50"},
      {"linear: the widest span wraps no divisor to 0",
       lin(-0x7FFFFFFF - 1, 0x7FFFFFFF, 0, 100, 0), "I50"},
      {"linear: five arguments only", Call("SE_LinFunc", {Int(0), Int(1), Int(2), Int(3)}), "I0"},
      {"linear sum", Call("SE_LinFuncSum", {Int(0), Int(10), Int(0), Int(10), Int(0), Int(10)}),
       "I55"},
      {"linear sum over the widest range wraps its 65-bit product",
       Call("SE_LinFuncSum", {Int(0), Int(0), Int(0x7FFFFFFD), Int(0x7FFFFFFD), Int(0x7FFFFFFF),
                              Int(-0x7FFFFFFF - 1)}),
       "I-6"},
      {"log", Call("SE_LogFunc", {Int(100), Int(1), Int(100), Int(0), Int(200)}), "I200"},
      {"log clamps below", Call("SE_LogFunc", {Int(-5), Int(1), Int(100), Int(7), Int(200)}),
       "I7"},
      {"log over 0 is undefined", Call("SE_LogFunc", {Int(5), Int(0), Int(100), Int(7), Int(9)}),
       "I0"},
      {"cubic through y0 + dy at r",
       Call("SE_CubicPoly", {Int(10), Int(0), Int(5), Int(10), Int(1), Int(1), Int(15)}), "I10"},
      {"cubic clamps h to c",
       Call("SE_CubicPoly", {Int(10), Int(0), Int(5), Int(10), Int(1), Int(1), Int(100)}), "I50"},
      {"cubic with a zero denominator",
       Call("SE_CubicPoly", {Int(10), Int(0), Int(5), Int(10), Int(0), Int(1), Int(12)}), "I0"},
      {"gcd", Call("SE_GGT", {Int(12), Int(18)}), "I6"},
      {"gcd of equal numbers", Call("SE_GGT", {Int(7), Int(7)}), "I7"},
      {"gcd with 0 ends", Call("SE_GGT", {Int(0), Int(5)}), "I5"},
      {"gcd of 0 and 0", Call("SE_GGT", {Int(0), Int(0)}), "I0"},
      {"gcd of a negative", Call("SE_GGT", {Int(-12), Int(18)}), "I6"},
      {"lcm", Call("SE_KGV", {Int(4), Int(6)}), "I12"},
      {"lcm of 0 and 0", Call("SE_KGV", {Int(0), Int(0)}), "I0"},
      {"lcm with 0", Call("SE_KGV", {Int(0), Int(6)}), "I0"},
      {"distance", Call("SE_Distance3", {Int(3), Int(4), Int(12)}), "I13"},
      {"distance from an array", Call("SE_DistanceA3", {Ints({4, 6, 1}), Int(1), Int(2), Int(1)}),
       "I5"},
      {"distance from a short array", Call("SE_DistanceA3", {Ints({4, 6}), Int(1), Int(2), Int(1)}),
       "I0"},
      {"distance between arrays", Call("SE_DistanceAA", {Ints({1, 1, 1}), Ints({4, 5, 1})}), "I5"},
      {"a distance beyond 32 bits gives the processor's out-of-range value",
       Call("SE_DistanceAA", {Ints({-2000000000, 0, 0}), Ints({2000000000, 0, 0})}),
       "I-2147483648"},
      {"fixed product", Call("SE_MulFix", {Int(0x18000), Int(0x18000)}), "I147456"},
      {"fixed quotient", Call("SE_DivFix", {Int(-3), Int(2)}), "I-98304"},
      {"fixed quotient by 0", Call("SE_DivFix", {Int(1), Int(0)}), "I0"},
      {"mul-div", Call("SE_MulDivFix", {Int(6), Int(7), Int(4)}), "I10"},
      {"mul-div keeps 64 bits",
       Call("SE_MulDivFix", {Int(0x7FFFFFFF), Int(0x7FFFFFFF), Int(0x7FFFFFFF)}), "I2147483647"},
      {"mul-div by 0", Call("SE_MulDivFix", {Int(6), Int(7), Int(0)}), "I0"},
      {"square root", Call("SE_Sqrt", {Int(17)}), "I4"},
      {"square root of the largest", Call("SE_Sqrt", {Int(0x7FFFFFFF)}), "I46340"},
      {"square root of a negative", Call("SE_Sqrt", {Int(-4)}), "I0"},
      {"random of 0", Call("SE_Random", {Int(0)}), "I0"},
      {"random low-norm over no values", Call("SE_RandomLowNorm", {Int(100), Int(0)}), "I0"},
      {"random low-norm over a negative count", Call("SE_RandomLowNorm", {Int(100), Int(-3)}),
       "I0"},
  });
}

TEST_F(SeDataTest, RandomNativesDrawFromTheOneGenerator) {
  // Loaded once and run after the seeding, so that nothing done while loading can shift the
  // sequence of draws.
  ASSERT_TRUE(Load(Arr({Call("SE_Random", {Int(1000)}), Call("SE_RandomLowNorm", {Int(100), Int(3)})})));
  foundation::SeedRandom(7);
  const std::string first = Run();
  // The array's last element is evaluated first.
  foundation::SeedRandom(7);
  // Repeats the draws in the order the script makes them: SE_RandomLowNorm is the last element, so
  // its three draws come before the single one of SE_Random. Swapping these lines would compare
  // different numbers.
  const int32_t a = foundation::Random(100);
  const int32_t b = foundation::Random(100);
  const int32_t c = foundation::Random(100);
  const int32_t r = foundation::Random(1000);
  // The mean uses whole-number division. A mean below the middle is mirrored to the upper half,
  // and the distance from the middle is doubled: 30 becomes 70 and then (70 - 50) * 2 = 40, the
  // same as for a mean of 70. Small results are therefore the likely ones.
  int32_t m = (a + b + c) / 3;
  if (m < 50) m = 100 - m;
  EXPECT_EQ(first, "[I" + std::to_string(r) + ",I" + std::to_string((m - 50) * 2) + "]");
}

TEST_F(SeDataTest, EscortOffset) {
  // The first three numbers are the direction of flight and the last three the offset in the
  // leader's own axes.
  auto escort = [](int64_t dx, int64_t dy, int64_t dz, int64_t ox, int64_t oy, int64_t oz) {
    return Call("SE_CalcGalaxyEscortOffset", {Int(dx), Int(dy), Int(dz), Int(ox), Int(oy), Int(oz)});
  };
  // A direction along z leaves the offset as it is. Along x the leader is turned by a quarter, so
  // an offset to its side ends up on negative z. Directions of length 5 and 3 still return the
  // full 65536, so only the direction counts and not its length. A zero direction defines no axes
  // and gives 0.
  RunCases(*this, {
      {"along z", escort(0, 0, 1, 0, 0, 0x10000), "[I0,I0,I65536]"},
      {"sideways of x", escort(5, 0, 0, 0x10000, 0, 0), "[I0,I0,I-65536]"},
      {"vertical direction takes another up", escort(0, 3, 0, 0, 0x10000, 0), "[I0,I0,I-65536]"},
      {"zero direction", escort(0, 0, 0, 1, 2, 3), "I0"},
      {"arguments must be INTEGERs",
       Call("SE_CalcGalaxyEscortOffset", {Int(0), Int(0), Str("1"), Int(0), Int(0), Int(1)}), "I0"},
  });
}

// Writes the nine numbers, stored row by row, in the form Show gives an array of three row arrays,
// so that a matrix computed in C++ can be compared with one returned by a script.
std::string MatrixText(const foundation::Matrix3& m) {
  std::string s = "[";
  for (int r = 0; r < 3; ++r) {
    s += r > 0 ? ",[" : "[";
    for (int c = 0; c < 3; ++c) s += (c > 0 ? ",I" : "I") + std::to_string(m[3 * r + c]);
    s += "]";
  }
  return s + "]";
}

TEST_F(SeDataTest, Matrices) {
  // The expected matrices come from the same foundation functions called directly. The rows thus
  // check how the natives read, order and store their arrays, while the identity row is the one
  // with fixed numbers.
  foundation::Matrix3 a, b, ab, ba;
  foundation::MatrixFromAngles(a, 0x1000, 0x800, 0x300);
  foundation::MatrixFromAngles(b, 0x4000, 0x2000, 0);
  // Both orders are computed because matrix products do not commute. The "left" native must store
  // g0 * mb, which is ab, and the "right" one mb * g0, which is ba; mixing them up would show.
  foundation::MatrixMultiply(a, b, ab);
  foundation::MatrixMultiply(b, a, ba);
  const foundation::Angles angles = foundation::MatrixToAngles(a);
  const Code ma = Call("SE_GetRotMatrixFromAngles", {Int(0x1000), Int(0x800), Int(0x300)});
  const Code mb = Call("SE_GetRotMatrixFromAngles", {Int(0x4000), Int(0x2000), Int(0)});
  RunCases(*this, {
      {"identity", Call("SE_GetRotMatrixFromAngles", {Int(0), Int(0), Int(0)}),
       "[[I65536,I0,I0],[I0,I65536,I0],[I0,I0,I65536]]"},
      {"from angles", ma, MatrixText(a)},
      {"angles must be INTEGERs",
       Call("SE_GetRotMatrixFromAngles", {Int(0), Str("0"), Int(0)}), "I0"},
      {"angles back", Call("SE_GetAnglesFromRotMatrix", {ma}),
       "[I" + std::to_string(angles.yaw) + ",I" + std::to_string(angles.pitch) + ",I" +
           std::to_string(angles.roll) + "]"},
      {"angles of a short matrix",
       Call("SE_GetAnglesFromRotMatrix", {Arr({Ints({1, 0, 0}), Ints({0, 1, 0}), Ints({0, 0})})}),
       "I0"},
      {"product", Call("SE_MatrixMultiply", {ma, mb}), MatrixText(ab)},
      {"product in place, on the left",
       ma + SetG(0) + Do("SE_MatrixMultiplySelfLeft", {G(0), mb}) + G(0), MatrixText(ab)},
      {"product in place, on the right",
       ma + SetG(0) + Do("SE_MatrixMultiplySelfRight", {G(0), mb}) + G(0), MatrixText(ba)},
      {"product with a missing element", Call("SE_MatrixMultiply", {ma, Ints({1, 2, 3})}), "I0"},
  });
  // The product goes into a separate matrix here, so it cannot be affected by the aliasing that
  // the next check provokes.
  foundation::Matrix3 aa;
  foundation::MatrixMultiply(a, a, aa);
  // Both arguments are the same array, which is also the destination. All elements have to be read
  // before the first is written, or later sums would use new values.
  EXPECT_EQ(Eval(ma + SetG(0) + Do("SE_MatrixMultiplySelfLeft", {G(0), G(0)}) + G(0)),
            MatrixText(aa))
      << "a matrix multiplied by itself in place uses its old elements throughout";
}

// --- Ranges ------------------------------------------------------------------

TEST_F(SeDataTest, Ranges) {
  // Spheres: (10,0,0) r 10; (100,0,0) r 5.
  const Code ranges = Arr({Ints({10, 0, 0}), Int(10), Ints({100, 0, 0}), Int(5)});
  // A range array is flat, a centre array followed by its radius, and the limits and counts are in
  // such pairs, not in elements. The border belongs to the sphere: distance 10 with radius 10
  // answers 1. A sphere goes when centre distance plus radius fits into another, as 3 + 2 <= 5.
  // Compressing moves the kept pairs to the front and answers their count but does not shorten the
  // array, so the old last pair still shows twice.
  RunCases(*this, {
      {"a point exactly at the range", Call("SE_IsPosInRangeA", {Ints({0, 0, 0}), ranges}), "I1"},
      {"a point outside", Call("SE_IsPosInRangeA", {Ints({50, 0, 0}), ranges}), "I0"},
      {"the second sphere", Call("SE_IsPosInRange3", {Int(103), Int(0), Int(0), ranges}), "I1"},
      {"a limit of 1 leaves out the second sphere",
       Call("SE_IsPosInRange3", {Int(103), Int(0), Int(0), ranges, Int(1)}), "I0"},
      {"a negative limit means all",
       Call("SE_IsPosInRange3", {Int(103), Int(0), Int(0), ranges, Int(-1)}), "I1"},
      {"the position must be an array", Call("SE_IsPosInRangeA", {Int(0), ranges}), "I0"},
      {"the position needs three elements", Call("SE_IsPosInRangeA", {Ints({10, 0}), ranges}),
       "I0"},
      {"two identical spheres keep the second",
       Arr({Ints({1, 2, 3}), Int(7), Ints({1, 2, 3}), Int(7)}) + SetG(0) +
           Arr({Call("SE_CompressRangeData", {G(0)}), G(0)}),
       "[I1,[[I1,I2,I3],I7,[I1,I2,I3],I7]]"},
      {"a sphere touching the inside of a bigger one goes",
       Arr({Ints({0, 0, 3}), Int(2), Ints({0, 0, 0}), Int(5), Ints({50, 0, 0}), Int(1)}) + SetG(0) +
           Arr({Call("SE_CompressRangeData", {G(0)}), G(0)}),
       "[I2,[[I0,I0,I0],I5,[I50,I0,I0],I1,[I50,I0,I0],I1]]"},
      {"a count of 2 on 5 entries compresses only the first two",
       Arr({Ints({0, 0, 0}), Int(9), Ints({0, 0, 1}), Int(1), Ints({0, 0, 0}), Int(1),
            Ints({0, 0, 0}), Int(1), Ints({0, 0, 0}), Int(1)}) +
           SetG(0) + Call("SE_CompressRangeData", {G(0), Int(2)}),
       "I1"},
      {"an incomplete entry stops the compression",
       Arr({Ints({0, 0, 0}), Int(9), Ints({0, 0}), Int(1)}) + SetG(0) +
           Call("SE_CompressRangeData", {G(0)}),
       "I0"},
  });
}

TEST_F(SeDataTest, CompressedRangesRoundTrip) {
  // Nested and separate spheres; compressing keeps the outermost ones, and
  // compressing the result again keeps them all.
  const Code ranges = Arr({Ints({0, 0, 0}), Int(3), Ints({0, 0, 0}), Int(20), Ints({5, 0, 0}),
                           Int(4), Ints({100, 0, 0}), Int(10), Ints({104, 0, 0}), Int(2),
                           Ints({-60, 0, 0}), Int(1)});
  // Of the six spheres the ones of radius 3 and 4 lie in the one of radius 20, and the one at 104
  // in the one at 100 (4 + 2 <= 10), which leaves three. The sub-clone of 6 elements covers those
  // three pairs and, as the last array element, is evaluated before the second compression. That
  // one gets the count in g1, so the leftover pairs behind it are not looked at.
  const Code body = ranges + SetG(0) + Call("SE_CompressRangeData", {G(0)}) + SetG(1) +
                    Arr({G(1), Call("SE_CompressRangeData", {G(0), G(1)}),
                         Call("SE_ArraySubClone", {G(0), Int(0), Int(6)})});
  EXPECT_EQ(Eval(body),
            "[I3,I3,[[I0,I0,I0],I20,[I100,I0,I0],I10,[I-60,I0,I0],I1]]");
  // Points well inside or outside every sphere answer alike before and
  // after.
  for (int32_t x : {-61, -60, -30, 0, 15, 19, 30, 95, 104, 111, 200}) {
    // Each point loads the program again, so g0 is rebuilt and the uncompressed answer is not
    // affected by an earlier compression.
    const std::string before =
        Eval(ranges + SetG(0) + Call("SE_IsPosInRange3", {Int(x), Int(0), Int(0), G(0)}));
    // The count from the compression is passed on as the limit, since the array keeps its old
    // length and stale pairs follow the valid ones.
    const std::string after =
        Eval(ranges + SetG(0) + Call("SE_CompressRangeData", {G(0)}) + SetG(1) +
             Call("SE_IsPosInRange3", {Int(x), Int(0), Int(0), G(0), G(1)}));
    EXPECT_EQ(before, after) << "point x = " << x;
  }
}

// --- Regular expressions -----------------------------------------------------

TEST_F(SeDataTest, RegularExpressions) {
  // Compiles the pattern "b" and keeps its id in g0 for the rows that follow.
  const Code comp = Call("SE_RegComp", {Str("b")}) + SetG(0);
  // SE_RegSub fills its template from the last SE_RegExec on the same id. For (a+)(b) on "xaab"
  // group 2 is "b", group 1 "aa" and & the whole match "aab", which gives <baaaab>.
  // SE_RegSubGlobal returns only the substituted matches joined together, without the text between
  // them: "abcb" gives "xx". The pattern x* matches empty before a, before b and at the end of
  // "ab", hence three dashes.
  RunCases(*this, {
      {"ids start at 2", Call("SE_RegComp", {Str("b")}), "I2"},
      {"a pattern that does not compile", Call("SE_RegComp", {Str("a(b")}), "I0"},
      {"the pattern must be a string", Call("SE_RegComp", {Int(5)}), "I0"},
      {"match", comp + Call("SE_RegExec", {G(0), Str("abcb")}), "I1"},
      {"no match", comp + Call("SE_RegExec", {G(0), Str("xyz")}), "I0"},
      {"unknown id", Call("SE_RegExec", {Int(99), Str("abcb")}), "I0"},
      {"sub after a match", Call("SE_RegComp", {Str("(a+)(b)")}) + SetG(0) +
                                Do("SE_RegExec", {G(0), Str("xaab")}) +
                                Call("SE_RegSub", {G(0), Str("<\\\\2\\\\1&>")}),
       "\"<baaaab>\""},
      {"sub of an unknown id is empty", Call("SE_RegSub", {Int(99), Str("&")}), "\"\""},
      {"global sub", comp + Call("SE_RegSubGlobal", {G(0), Str("abcb"), Str("x"), Str("")}),
       "\"xx\""},
      {"global sub continues after each match",
       Call("SE_RegComp", {Str("a.")}) + SetG(0) +
           Call("SE_RegSubGlobal", {G(0), Str("aaaxab"), Str("[&]"), Str("")}),
       "\"[aa][ax][ab]\""},
      {"global sub of a pattern that matches nothing steps on",
       Call("SE_RegComp", {Str("x*")}) + SetG(0) +
           Call("SE_RegSubGlobal", {G(0), Str("ab"), Str("-"), Str("")}),
       "\"---\""},
      {"global sub without a match", comp +
                                         Call("SE_RegSubGlobal",
                                              {G(0), Str("xyz"), Str("x"), Str("")}),
       "\"\""},
      {"global sub: the fourth argument must be a string",
       comp + Call("SE_RegSubGlobal", {G(0), Str("abcb"), Str("x"), Int(0)}), "I0"},
      {"free", comp + Do("SE_RegFree", {G(0)}) + Call("SE_RegExec", {G(0), Str("b")}), "I0"},
  });
}

TEST_F(SeDataTest, ResetFreesCompiledExpressions) {
  ASSERT_TRUE(Load(Call("SE_RegComp", {Str("a|b")})));
  EXPECT_EQ(Run(), "I2");
  // Counted in the machine's table directly, since a script could not tell a freed program from an
  // id that never existed.
  EXPECT_EQ(foundation::HashCount(vm->regexes), 1u);
  ResetVm(vm);
  EXPECT_EQ(foundation::HashCount(vm->regexes), 0u) << "a reset frees the programs scripts made";
}

// --- XML ---------------------------------------------------------------------

TEST_F(SeDataTest, XmlValues) {
  // SE_XMLImport makes each element an array of its name, its attributes as a table or 0 when it
  // has none, and then its children in order, all under an added "ROOT" element. Attribute texts
  // that are numbers become INTEGERs, so x='1' gives I1 while y='z' stays text. In the row for a
  // value holding itself SE_ArraySize answers -1 for anything but an array, so that row checks
  // that the export ends, not what it contains.
  RunCases(*this, {
      {"export", Call("SE_XMLExportValue", {Int(7)}), "\"<sval type=\"int\" val=\"7\" />\""},
      {"round trip",
       Call("SE_XMLImportValue",
            {Call("SE_XMLExportValue", {Arr({Int(1), Str("ab"), Ints({2, 3})})})}),
       "[I1,\"ab\",[I2,I3]]"},
      {"import of text without markup", Call("SE_XMLImportValue", {Str("plain")}), "I0"},
      {"import of a non-string", Call("SE_XMLImportValue", {Int(3)}), "I0"},
      {"generic import", Call("SE_XMLImport", {Str("<a x='1' y='z'><b/>t</a>")}),
       "[\"ROOT\",I0,[\"a\",{\"x\":I1,\"y\":\"z\"},[\"b\",I0],\"t\"]]"},
      {"generic import of an unterminated tag", Call("SE_XMLImport", {Str("<a x='1")}),
       "[\"ROOT\",I0,[\"a\",{\"x\":I1}]]"},
      {"generic import without markup", Call("SE_XMLImport", {Str("plain")}), "I0"},
      {"a value holding itself exports", Ints({1}) + SetG(0) +
                                             Do("SE_ArrayWrite", {G(0), Int(0), G(0)}) +
                                             Call("SE_ArraySize", {Call("SE_XMLExportValue", {G(0)})}),
       "I-1"},
  });
}

TEST_F(SeDataTest, XmlImportText) {
  // The native's 1 only says that the import was accepted; the text itself is then looked up from
  // C++ by language 44 and text id 5.
  EXPECT_EQ(Eval(Call("SE_XMLImportText",
                      {Str("<ROOT><lang id='44'><page id='0'><t id='5'>hello</t></page></lang>"
                           "</ROOT>")})),
            "I1");
  const char* text = GetText(vm->heap, vm->text, 44, 5);
  // Stops here on a missing text, because the comparison below needs a valid pointer.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(Eval(Call("SE_XMLImportText", {Str("no markup")})), "I0");
}

TEST_F(SeDataTest, XmlObjects) {
  // Class 11 inherits x and s from class 10 and declares y and a second x. Its variables thus lie
  // as the father's x, s, y and its own x, which is the order the indices 0 to 3 below rely on.
  const std::string classes =
      ".class 10\n.var x int 5\n.var s string \"q\"\n"
      ".class 11 father 10\n.var y int 6\n.var x int 8\n";
  EXPECT_EQ(Eval(Call("SE_XMLExportObject", {Int(10)}), classes),
            "\"<obj id=\"10\"><var name=\"x\"><sval type=\"int\" val=\"5\" /></var>"
            "<var name=\"s\"><sval type=\"string\" val=\"q\" /></var></obj>\"");
  EXPECT_EQ(Eval(Call("SE_XMLExportObject", {Int(12)}), classes), "I0") << "unknown class";

  // Indentation between the elements, a variable without a value, an
  // unknown name and an element without attributes are all passed over;
  // the subclass's own "x" wins over its father's.
  const char* doc =
      "<obj id='11'>\\n  <var name='x'><sval type='int' val='40'/></var>\\n"
      "  <var name='nosuch'><sval type='int' val='1'/></var>\\n  <var/>\\n"
      "  <var name='y'/>\\n  <var name='s'>\\n    <sval type='string' val='new'/></var>\\n</obj>";
  // SE_XMLImportObject answers 0 here although it stores values, and the same 0 for an unknown
  // class or a document that is not text. The result therefore proves nothing, and the class's
  // variables have to be inspected.
  EXPECT_EQ(Eval(Call("SE_XMLImportObject", {Int(11), Str(doc)}), classes), "I0");
  const ScriptClass* cls = FindClass(*vm, 11);
  ASSERT_NE(cls, nullptr);
  // Must hold before the indexed reads below, which go up to 3.
  ASSERT_EQ(cls->varCount, 4u);
  EXPECT_EQ(Show(vm->heap, &cls->vars[0]), "I5") << "the father's x is not the one named";
  EXPECT_EQ(Show(vm->heap, &cls->vars[1]), "\"new\"");
  EXPECT_EQ(Show(vm->heap, &cls->vars[2]), "I6") << "y without a value keeps its value";
  // The name "x" is in the class twice; the document's 40 must land in the subclass's own
  // variable, which started as 8.
  EXPECT_EQ(Show(vm->heap, &cls->vars[3]), "I40");

  EXPECT_EQ(Eval(Call("SE_XMLImportObject", {Int(99), Str(doc)}), classes), "I0");
  EXPECT_EQ(Eval(Call("SE_XMLImportObject", {Int(11), Int(3)}), classes), "I0");
}

TEST_F(SeDataTest, XmlObjectOfAnInstance) {
  const std::string classes = ".class 10\n.var x int 5\n";
  // Creates an instance of class 10, keeps it in g0, imports into it and exports it again, so the
  // changed value is read from the instance and not from the class.
  const Code body = Int(10) + "new\n" + SetG(0) +
                    Do("SE_XMLImportObject",
                       {G(0), Str("<obj><var name='x'><sval type='int' val='3'/></var></obj>")}) +
                    Call("SE_XMLExportObject", {G(0)});
  // For an instance the exported id is the object's own, here -3, where exporting a class writes
  // the class id.
  EXPECT_EQ(Eval(body, classes),
            "\"<obj id=\"-3\"><var name=\"x\"><sval type=\"int\" val=\"3\" /></var></obj>\"");
  EXPECT_EQ(FindClass(*vm, 10)->vars[0].asInt(), 5) << "the class keeps its own value";
}

// --- Expressions -------------------------------------------------------------

// Evaluates the tokens (kind, value code pairs) and returns the token
// array's first two elements.
Code Expr(const std::vector<std::pair<Code, Code>>& tokens, int64_t count = -1) {
  // Flattens the tokens to kind, value, kind, value in postfix order. The count given to the
  // native is in tokens, not elements, and defaults to all of them. The native answers 0 and
  // leaves the outcome in the first two elements of the token array, which is why these are cut
  // out as the result. For 2 3 + the array is 4,2,4,3,15,11 with count 3, and its start becomes
  // 4,5.
  std::vector<Code> elements;
  for (const auto& [kind, value] : tokens) {
    elements.push_back(kind);
    elements.push_back(value);
  }
  if (count < 0) count = static_cast<int64_t>(tokens.size());
  return Arr(elements) + SetG(0) + Do("SE_ScriptComputeExpression", {G(0), Int(count)}) +
         Call("SE_ArraySubClone", {G(0), Int(0), Int(2)});
}

// Kind 4 marks an integer operand, in the tokens as well as in the result.
std::pair<Code, Code> Num(int64_t n) { return {Int(4), Int(n)}; }
// Kind 15 marks an operator, and the value tells which one: the rows below use 11 for addition, 13
// for multiplication, 14 for division, 0 for equal and 1 for not equal.
std::pair<Code, Code> Op(int64_t code) { return {Int(15), Int(code)}; }
// Kind 5 marks a text operand; a sum made by the script adder comes back with the same kind.
std::pair<Code, Code> Text(const std::string& s) { return {Int(5), Str(s)}; }

// The string adder: left value + right value (arguments 2 and 4).
constexpr const char* kAdder =
    ".class 2124\n.func __scriptOpAddString\n    room 4\n    getl 5\n    getl 8\n    add\n"
    "    ret\n";

TEST_F(SeDataTest, Expressions) {
  // Kind 0 with value 0 is the evaluator's "false", and it also stands for an expression without a
  // proper result, such as operands left over without an operator. A true comparison is the
  // integer 1, so it shows as [I4,I1]. The row with count 40 has only three tokens; evaluation
  // ends with the array and still gives 2 * 3 = 6.
  RunCases(*this, {
      {"addition", Expr({Num(2), Num(3), Op(11)}), "[I4,I5]"},
      {"division by zero is false", Expr({Num(1), Num(0), Op(14)}), "[I0,I0]"},
      {"equal of different kinds", Expr({Num(2), Text("a"), Op(0)}), "[I0,I0]"},
      {"not equal of different kinds", Expr({Num(2), Text("a"), Op(1)}), "[I4,I1]"},
      {"two operands without an operator", Expr({Num(2), Num(3)}), "[I0,I0]"},
      {"a binary operator on one operand is skipped", Expr({Num(7), Op(12)}), "[I4,I7]"},
      {"a count beyond the array stops at its end", Expr({Num(2), Num(3), Op(13)}, 40),
       "[I4,I6]"},
      {"the token array must be there", Call("SE_ScriptComputeExpression", {Int(0)}), "I0"},
      {"the native answers 0", Ints({4, 1}) + SetG(0) +
                                   Call("SE_ScriptComputeExpression", {G(0), Int(1)}),
       "I0"},
      {"text addition without the adder class is false", Expr({Text("ab"), Text("cd"), Op(11)}),
       "[I0,I0]"},
  });
  // The expression is well formed, as 51 operands need 50 additions, and would sum 0 to 50 to
  // 1275. It gives false only because all operands are stacked before the first operator takes any
  // off.
  std::vector<std::pair<Code, Code>> many;
  for (int i = 0; i < 51; ++i) many.push_back(Num(i));
  for (int i = 0; i < 50; ++i) many.push_back(Op(11));
  EXPECT_EQ(Eval(Expr(many)), "[I0,I0]") << "51 operands at once are beyond the stack";
}

TEST_F(SeDataTest, ExpressionTextAdditionCallsTheScript) {
  // The class 2124 comes in as extra source. The operands reach the script with their kinds, so a
  // text and a number can be joined too: "ab" and 4 give "ab4".
  EXPECT_EQ(Eval(Expr({Text("ab"), Text("cd"), Op(11)}), kAdder), "[I5,\"abcd\"]");
  EXPECT_EQ(Eval(Expr({Text("ab"), Num(4), Op(11)}), kAdder), "[I5,\"ab4\"]");
  // An adder that answers a number gives false.
  EXPECT_EQ(Eval(Expr({Text("ab"), Text("cd"), Op(11)}),
                 ".class 2124\n.func __scriptOpAddString\n    room 2\n    push3\n    ret\n"),
            "[I0,I0]");
  // Neither F nor the adder tasks may remain once the runs are over.
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u);
}

TEST_F(SeDataTest, ExpressionAdderThatKillsTheCaller) {
  // The adder ends the task that is evaluating the expression and then returns a text that would
  // otherwise count as the sum.
  const char* adder =
      ".class 2124\n.func __scriptOpAddString\n    room 4\n    push0\n    native T_KillOthers\n"
      "    pop\n    pushds \"x\"\n    ret\n";
  // A second addition follows the first on purpose: after the adder returns, the evaluator must
  // notice that its task is gone and neither go on with the tokens nor store a result. Run finds
  // no entry under the cookie and says "none".
  EXPECT_EQ(Eval(Expr({Text("ab"), Text("cd"), Op(11), Text("e"), Op(11)}), adder), "none")
      << "the calling task is gone; nothing answers";
  EXPECT_EQ(foundation::HashCount(vm->tasks), 0u);
}

TEST_F(SeDataTest, WrongArgumentCountsAnswerZero) {
  // Every native of the family called with no arguments at all reads none.
  SeNativeTable table{};
  InstallSeDataNatives(table);
  for (int32_t i = 0; i < kSeNativeCount; ++i) {
    // SE_TableAlloc takes no arguments and rightly returns a table, so it is left out.
    if (table[i] == nullptr || i == kSE_TableAlloc) continue;
    // The table index and the name list use the same numbering, so the name at i is called through
    // a script like any other native.
    EXPECT_EQ(Eval(Call(kSeNativeNames[i], {})), "I0") << kSeNativeNames[i];
  }
}

}  // namespace
}  // namespace script
