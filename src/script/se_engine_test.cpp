/*
 * Tests the standard natives, mostly by running small assembled scripts against a real machine.
 * The fixture turns a native's name and operands into the body of a function f, runs it, and reads
 * the result back from global 0 as text such as I5 or D"x". Simple calls are listed as tables of
 * cases; tests with several steps load a script of their own and call its functions in order. A
 * few call SE_Dispatch directly with a task made by hand, where a script could not set up the
 * situation. File tests work in a scratch directory with the file layer reset around them.
 */
#include "script/se_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalog_tool.h"
#include "datasign/datasign.h"
#include "foundation/catalog.h"
#include "foundation/file.h"
#include "foundation/scratch_dir.h"
#include "script/script_run_test_support.h"
#include "script/textdb.h"

namespace script {
namespace {

// A value in full: arrays list their elements, "{D"a",I1}".
std::string Deep(const ScriptHeap& heap, const ScriptValue* v) {
  // Anything but an array is left to Describe. Arrays recurse without a depth limit, so a test
  // must not pass one that contains itself.
  if (v->type != VARTYPE_ARRAY) return Describe(heap, v);
  std::string out = "{";
  const int32_t n = ArraySize(heap, v);
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    // GetArrayElement wants a mutable heap although it is used only for reading here, hence the
    // cast.
    out += Deep(heap, GetArrayElement(const_cast<ScriptHeap&>(heap), v, i));
  }
  return out + "}";
}

// Scripts calling the standard natives by name. Each case is a function
// whose last value is stored in global 0 ("r") and returned.
class SeNativeTest : public ScriptRunTest {
 public:
  // The natives are installed on the fixture's vm, so the base set-up has to come first.
  void SetUp() override {
    ScriptRunTest::SetUp();
    InstallStandardNatives(vm);
  }

  // Calls `native` with operands given as push instructions, the first
  // argument first; the result in full, "none" when nothing was stored.
  std::string Native(const std::string& native, const std::vector<std::string>& args) {
    // The operands are pushed in reverse so that the first argument ends on top, and the count
    // goes above them. Native("SE_StringSub", {S("hello"), I(1)}) becomes pushi 1, pushs "hello",
    // pushi 2, native SE_StringSub.
    std::string body;
    for (auto it = args.rbegin(); it != args.rend(); ++it) body += "    " + *it + "\n";
    body += "    pushi " + std::to_string(args.size()) + "\n    native " + native + "\n";
    return Body(body);
  }

  // Runs instructions in function f of a fresh script; its top value is
  // the result.
  std::string Body(const std::string& body, const std::string& more = "") {
    // The variable r is global 0, the target of the setg 0 that ends f. `more` goes behind f's
    // ret, which leaves room for further functions. Each call loads a new script, so functions
    // loaded by the test earlier are no longer there to call.
    const std::string source = ".var r undef\n    end\n.func f\n    room 8\n" + body +
                               "    setg 0\n    ret\n" + more;
    // The text matches no expected value, so a script that does not assemble shows up as an
    // ordinary mismatch in the caller.
    if (!Load(source)) return "load failed";
    Call("f");
    return Global(0);
  }

  std::string Global(int i) const {
    // Class 0 is the script's top level, where .var lines outside any .class put their variables.
    return Deep(vm->heap, &vm->classes[0].vars[i]);
  }
};

// Assembler string literals.
std::string Quoted(const std::string& text) {
  // Only quotes and backslashes are escaped: a"b becomes "a\"b". Other bytes, such as 0x1b or
  // 0xe9, go into the source as they are.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
// S and D give the same text through different push instructions, so a case can cover both kinds
// of string. They print differently as results: S"abc" against D"abc".
std::string S(const std::string& text) { return "pushs " + Quoted(text); }
std::string D(const std::string& text) { return "pushds " + Quoted(text); }
std::string I(int32_t n) { return "pushi " + std::to_string(n); }

// An operand is a whole instruction rather than a value, so a case can also use "pushf 1.5" or
// "self". The expected text is in Deep's notation.
struct NativeCase {
  const char* native;
  std::vector<std::string> args;
  const char* expected;
  const char* why = "";
};

// The cases run in the listed order on one machine and in one directory, so a later one may build
// on an earlier one. EXPECT lets the rest run after a mismatch, and the message spells out the
// call that failed.
void RunCases(SeNativeTest& t, const std::vector<NativeCase>& cases) {
  for (const NativeCase& c : cases) {
    std::string call = std::string(c.native) + "(";
    for (size_t i = 0; i < c.args.size(); ++i) call += (i ? ", " : "") + c.args[i];
    EXPECT_EQ(t.Native(c.native, c.args), c.expected) << call << ") " << c.why;
  }
}

// The cases fix the byte-level rules. For SE_FilteredStringLen, "a", escape, "b", "c", escape
// counts 2: the first escape takes b with it and the last has nothing to take. 99999999999 less 23
// times 2^32 is 1215752191. In SE_StringSub, two bytes of "a\xc3\xa9z" would split the second
// character, so only "a" remains.
TEST_F(SeNativeTest, StringNatives) {
  // The comparisons answer -2 when the first argument is no string and 2 when only the second is
  // not; with two INTEGERs the first decides, giving -2. The literal "a\x1b" "bc\x1b" is written
  // in two pieces because b and c would otherwise be read as further hex digits of the escape.
  RunCases(*this, {
      {"SE_StringLen", {S("hello")}, "I5"},
      {"SE_StringLen", {D("h\xc3\xa9")}, "I3", "lengths count bytes"},
      {"SE_StringLen", {I(5)}, "I0", "not a string"},
      {"SE_StringLen", {S("a"), S("b")}, "I0", "exactly one argument"},
      {"SE_FilteredStringLen", {S("a\x1b" "bc\x1b")}, "I2", "escape and the byte after it"},
      {"SE_StringReadChar", {S("\xc3" "A")}, "I195", "bytes read unsigned"},
      {"SE_StringReadChar", {S("AB"), I(1)}, "I66"},
      {"SE_StringReadChar", {S("AB"), I(2)}, "I0"},
      {"SE_StringReadChar", {S("AB"), I(-1)}, "I0"},
      {"SE_StringReadChar", {I(7)}, "I0", "not a string"},
      {"SE_StringWriteChar", {S("abc"), I(0x158), I(1)}, "D\"aXc\"", "low 8 bits"},
      {"SE_StringWriteChar", {S("abc"), I(90)}, "D\"Zbc\""},
      {"SE_StringWriteChar", {S("abc"), I(90), I(3)}, "D\"abc\"", "outside: unchanged copy"},
      {"SE_StringWriteChar", {S(""), I(90)}, "D\"\"", "position 0 needs a byte"},
      {"SE_StringStr", {S("banana"), S("na")}, "I2"},
      {"SE_StringStr", {S("banana"), S("x")}, "I-1"},
      {"SE_StringSub", {S("hello"), I(5)}, "D\"\""},
      {"SE_StringSub", {S("hello"), I(-1)}, "D\"\"", "start taken as unsigned"},
      {"SE_StringSub", {S("hello"), I(1)}, "D\"ello\""},
      {"SE_StringSub", {S("hello"), I(5), I(2)}, "D\"\""},
      {"SE_StringSub", {S("hello"), I(2), I(-1)}, "D\"llo\"", "a negative length gives the rest"},
      {"SE_StringSub", {S("hello"), I(1), I(2)}, "D\"el\""},
      {"SE_StringSub", {S("hello"), I(1), I(0x7FFFFFFF)}, "D\"ello\""},
      {"SE_StringSub", {S("a\xc3\xa9z"), I(0), I(2)}, "D\"a\"", "never cut a UTF-8 character"},
      {"SE_StringSub", {S("\xe2\x82\xac!"), I(0), I(2)}, "D\"\"", "three-byte character"},
      {"SE_StringSub", {S("hello"), S("1")}, "I0", "start must be an INTEGER"},
      {"SE_StringToInt", {S("  -42x")}, "I-42"},
      {"SE_StringToInt", {S("99999999999")}, "I1215752191", "wraps instead of overflowing"},
      {"SE_StringSplit", {S("a,b"), S(",")}, "{D\"a\",D\"b\"}"},
      {"SE_StringSplit", {S("abc"), S(",")}, "{D\"abc\"}"},
      {"SE_StringSplit", {S(""), S(",")}, "{D\"\"}"},
      {"SE_StringSplit", {S(","), S(",")}, "{D\"\",D\"\"}"},
      {"SE_StringSplit", {S("a::b::"), S("::")}, "{D\"a\",D\"b\",D\"\"}"},
      {"SE_StringSplit", {S("abc"), S("")}, "{D\"abc\"}", "an empty separator splits nothing"},
      {"SE_StringSubst", {S("aXbXc"), S("X"), S("--")}, "D\"a--b--c\""},
      {"SE_StringSubst", {S("aaa"), S("aa"), S("a")}, "D\"aa\"", "non-overlapping, left to right"},
      {"SE_StringSubst", {S("abc"), S("x"), S("y")}, "S\"abc\"", "a pool string stays one"},
      {"SE_StringSubst", {S("abc"), S(""), S("y")}, "S\"abc\"", "an empty search replaces nothing"},
      {"SE_strcmp", {S("a"), S("b")}, "I-1"},
      {"SE_strcmp", {S("b"), D("b")}, "I0"},
      {"SE_strcmp", {S("\xe9"), S("a")}, "I1", "bytes compare unsigned"},
      {"SE_strcmp", {I(1), S("a")}, "I-2"},
      {"SE_strcmp", {S("a"), I(1)}, "I2"},
      {"SE_stricmp", {S("ABC"), S("abc")}, "I0"},
      {"SE_stricmp", {I(0), I(1)}, "I-2"},
  });
}

// In the encoder %u20AC becomes the three UTF-8 bytes of that code point, while the raw byte 0xe9
// becomes &#233;. SE_StringXMLEscape replaces only the markup characters and lets 0xe9 pass.
TEST_F(SeNativeTest, XmlTextNatives) {
  // Malformed escapes survive as text: %uZZ and %zz stay, and so does a lone % at the end. In
  // "a+b%41%%c%zz%" the plus becomes a space, %41 becomes A and %% a single percent sign. The
  // conversion to UTF-8 reads both %E9 and a raw 0xe9 as U+00E9.
  RunCases(*this, {
      {"SE_StringXMLEncode", {S("a<b>&\"%u20AC\x01\xe9")}, "D\"a&lt;b&gt;&amp;&quot;\xe2\x82\xac&#01;&#233;\""},
      {"SE_StringXMLEncode", {S("%u00e9%uZZ")}, "D\"\xc3\xa9%uZZ\""},
      {"SE_StringXMLEscape", {S("<&>\"\xe9")}, "D\"&lt;&amp;&gt;&quot;\xe9\""},
      {"SE_StringXMLQueryDecode", {S("a+b%41%%c%zz%")}, "D\"a bA%c%zz%\""},
      {"SE_StringXMLQueryToUTF8", {S("%E9%u20ac+\xe9")}, "D\"\xc3\xa9\xe2\x82\xac \xc3\xa9\""},
  });
}

// SE_TimeString is tested 366 days after the start of 1970, which is 2 January 1971 in UTC. The
// extra day keeps the year at 1971 in time zones west of it as well. The long format yields four
// characters per %Y and so passes the limit of 48.
TEST_F(SeNativeTest, FormattingAndTime) {
  RunCases(*this, {
      {"SE_SPrintf", {S("%d-%s"), I(7), S("x")}, "D\"7-x\""},
      {"SE_SPrintf", {I(3)}, "I0", "the format must be a string"},
      {"SE_VSPrintf", {S("%d,%d"), I(1)}, "I0", "the values must be an array"},
      {"SE_TimeString", {S("%Y"), I(86400 * 366)}, "D\"1971\""},
      {"SE_TimeString", {S("%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y"), I(0)}, "D\"\"", "longer than 48"},
  });
  // mkarray makes the top of the stack element 0: 7 is pushed before 8, so the array is {8, 7} and
  // the text "8+7". The first push2 is the element count, the second the argument count of
  // SE_VSPrintf.
  EXPECT_EQ(Body("    pushi 7\n    pushi 8\n    push2\n    mkarray\n    pushs \"%d+%d\"\n"
                 "    push2\n    native SE_VSPrintf\n"),
            "D\"8+7\"");
  // The clock gives no fixed value to compare with, so only the type and a lower bound are
  // checked.
  const std::string now = Native("SE_Time", {});
  ASSERT_EQ(now[0], 'I');
  EXPECT_GT(std::stoll(now.substr(1)), 1600000000) << "seconds since 1970";
  // The 3 stands for the D and the two quotes around the text. Only the length is checked, since
  // the text itself depends on the time zone.
  const std::string text = Native("SE_CTime", {I(0)});
  EXPECT_EQ(text.size(), 3 + 24u) << text << ": ctime's 24 characters without the line feed";
}

// Calls the dispatcher directly, because a script would itself need memory to start while
// allocation is made to fail.
TEST_F(SeNativeTest, FormattingWithoutMemoryNeitherCrashesNorLeaks) {
  ScriptTask* task = NewTask(vm);
  ASSERT_NE(task, nullptr);
  ScriptValue args[2] = {MakeUndefined(), MakeInt(12)};
  // The format string has to exist before allocation is switched off, and before the block count
  // is taken, so that the count compared at the end differs only by scratch buffers left behind.
  SetValueCString(vm->heap, &args[0], "%d%d%d");
  const int32_t blocks = vm->heap.stats.currentBlocks[SEALLOCTYPE_STRING];
  // From here until failAfter is 0 again, allocations fail. Nothing in between may depend on
  // getting memory.
  vm->heap.stats.failAfter = -1;
  const SeNativeTable& table = StandardSeNatives();
  EXPECT_EQ(SE_Dispatch(table, kSE_SPrintf, vm, kScriptEngineIndex, task, 2, args), 1);
  // INTEGER 0 is the answer to a format that is no string. FormatArgs returns null in both
  // situations and tells them apart by noMemory.
  EXPECT_NE(task->result.type, VARTYPE_INTEGER) << "SE_SPrintf without a buffer gives a string";
  EXPECT_EQ(SE_Dispatch(table, kSE_Dprintf, vm, kScriptEngineIndex, task, 2, args), 1);
  EXPECT_EQ(Describe(vm->heap, &task->result), "I0");
  vm->heap.stats.failAfter = 0;
  EXPECT_EQ(vm->heap.stats.currentBlocks[SEALLOCTYPE_STRING], blocks) << "no scratch left behind";
  // The argument was made by the test rather than by a script, so the test has to release it, as
  // it has to end the task.
  ReleaseValue(vm->heap, &args[0]);
  EndTask(vm, task);
}

// The first half runs on an empty database, where SE_ReadText answers a text naming its arguments
// and SE_ExistsText answers 0. The same functions then run again after the texts were merged.
TEST_F(SeNativeTest, TextNatives) {
  // The operand pushed last is the first argument: "two" pushes 7 and then 3 and so asks for text
  // 7 on page 3, giving ReadText3-7. "three" asks for page 1, language 49, text 5.
  ASSERT_TRUE(Load(".var r undef\n    end\n"
                   ".func one\n    pushi 7\n    push1\n    native SE_ReadText\n    ret\n"
                   ".func two\n    pushi 7\n    pushi 3\n    push2\n    native SE_ReadText\n    ret\n"
                   ".func three\n    pushi 5\n    pushi 49\n    pushi 1\n    push3\n"
                   "    native SE_ReadText\n    ret\n"
                   ".func exists\n    pushi 7\n    push1\n    native SE_ExistsText\n    ret\n"
                   ".func lang\n    push0\n    native SE_GetLanguage\n    ret\n"
                   ".func free\n    push0\n    native SE_FreeText\n    ret\n"
                   ".func huge\n    pushi 5\n    pushi 5000\n    pushi 1\n    push3\n"
                   "    native SE_ExistsText\n    ret\n"
                   ".func load\n    pushi 2147483647\n    push1\n    native SE_LoadText\n    ret\n"
                   ".func page\n    pushi 9999\n    pushi 1\n    push2\n    native SE_LoadTextPage\n"
                   "    ret\n"));
  // Calls one of the functions loaded above and gives its returned value. Unlike Native and Body
  // it loads nothing, so the script stays in place between calls.
  auto run = [this](const char* f) {
    Call(f);
    return Result();
  };
  EXPECT_EQ(run("one"), "D\"ReadText7\"");
  EXPECT_EQ(run("two"), "D\"ReadText3-7\"");
  EXPECT_EQ(run("three"), "D\"ReadText1-49-5\"");
  EXPECT_EQ(run("exists"), "I0");
  EXPECT_EQ(run("lang"), "I" + std::to_string(kDefaultLanguage));
  // The one-argument form of SE_ReadText finds a text merged into page 0 of the default language,
  // while the text of language 49 is found only by naming that language and page.
  ASSERT_TRUE(MergeTexts(vm->heap, vm->text, kDefaultLanguage, 0, {{7, "seven"}}));
  ASSERT_TRUE(MergeTexts(vm->heap, vm->text, 49, 1, {{5, "fuenf"}}));
  EXPECT_EQ(run("one"), "D\"seven\"");
  EXPECT_EQ(run("exists"), "D\"seven\"");
  EXPECT_EQ(run("three"), "D\"fuenf\"");
  EXPECT_EQ(run("huge"), "I0") << "a language beyond the table is no language";
  EXPECT_EQ(run("load"), "I0") << "language 2147483 has no table";
  EXPECT_EQ(run("page"), "I0") << "page 9999 is not a page";
  // This must come after every check that needs the merged texts, since it drops them all.
  EXPECT_EQ(run("free"), "I0");
  EXPECT_EQ(run("exists"), "I0") << "SE_FreeText empties the database";
}

// The file name joins the language and a three-digit page: page 2 is read from 44002.txt, with 44
// in front.
TEST_F(SeNativeTest, LoadTextPageReadsTheLanguagePage) {
  // The scratch directory has to exist before the page file is written by its relative name, and
  // has to stay until the scripts have run.
  foundation::ScratchDir dir;
  foundation::ScratchDir::write("T/44002.txt", "3 \"three\"\n");
  ASSERT_TRUE(Load(".var r undef\n    end\n"
                   ".func load\n    pushi 2\n    push1\n    native SE_LoadTextPage\n    ret\n"
                   ".func read\n    pushi 3\n    pushi 2\n    push2\n    native SE_ReadText\n"
                   "    ret\n"
                   ".func miss\n    pushi 3\n    push1\n    native SE_LoadTextPage\n    ret\n"));
  // SE_LoadTextPage must run before "read": without the page SE_ReadText would answer its
  // ReadText2-3 text instead of "three".
  Call("load");
  EXPECT_EQ(Result(), "I1");
  Call("read");
  EXPECT_EQ(Result(), "D\"three\"");
  Call("miss");
  EXPECT_EQ(Result(), "I0") << "a missing page file";
}

// The directory is a member, so it is there before SetUp begins and goes only after TearDown has
// ended.
class SeFileTest : public SeNativeTest {
 protected:
  // The file layer's state is global. Resetting it before the machine is set up keeps a test from
  // seeing catalogs or files of the one before.
  void SetUp() override {
    foundation::ResetFileLayerForTests();
    SeNativeTest::SetUp();
  }
  // The reverse order of SetUp: the machine goes first, while the file layer it may still have
  // files open in is in its old state.
  void TearDown() override {
    SeNativeTest::TearDown();
    foundation::ResetFileLayerForTests();
  }
  foundation::ScratchDir dir_;
};

// The cases form one sequence: a.txt is written, read under another spelling, moved to b.txt and
// deleted. Moving it a second time fails because a.txt is gone, and so does the second delete.
TEST_F(SeFileTest, WriteReadSizeMoveDelete) {
  // SE_FSize has to keep three outcomes apart: 0 for an empty file, -1 for a missing one and,
  // further down, -2 for a directory. SE_ReadFile answers INTEGER 0 for an empty file, not an
  // empty string.
  RunCases(*this, {
      {"SE_WriteFile", {S("a.txt"), S("hello")}, "I5"},
      {"SE_ReadFile", {S("A.TXT")}, "D\"hello\"", "names match without regard to case"},
      {"SE_FSize", {S("a.txt")}, "I5"},
      {"SE_FSize", {S("missing")}, "I-1"},
      {"SE_WriteFile", {S("empty.txt"), S("")}, "I0", "nothing written"},
      {"SE_FSize", {S("empty.txt")}, "I0", "yet the file was made"},
      {"SE_ReadFile", {S("empty.txt")}, "I0"},
      {"SE_MoveFile", {S("a.txt"), S("b.txt")}, "I1"},
      {"SE_MoveFile", {S("a.txt"), S("c.txt")}, "I0"},
      {"SE_DeleteFile", {S("b.txt")}, "I1"},
      {"SE_DeleteFile", {S("b.txt")}, "I0"},
      {"SE_WriteFile", {S("a.txt")}, "I0", "exactly two arguments"},
      {"SE_WriteFile", {I(1), S("x")}, "I0", "the name must be a string"},
  });
  // The relative name lands in the scratch directory, which is the current one. The change to ".."
  // further down returns there, so that empty.txt is found again for SE_FTime.
  std::filesystem::create_directory("sub");
  EXPECT_EQ(Native("SE_FSize", {S("sub")}), "I-2");
  EXPECT_EQ(Native("SE_ChangeDir", {S("sub")}), "I1");
  EXPECT_EQ(Native("SE_ChangeDir", {S("nowhere")}), "I0");
  EXPECT_EQ(Native("SE_ChangeDir", {S("..")}), "I1");
  const std::string t = Native("SE_FTime", {S("empty.txt")});
  EXPECT_NE(t, "I0") << "a file's time";
  EXPECT_EQ(Native("SE_FTime", {S("missing")}), "I0");
}

TEST_F(SeFileTest, ReadFileStopsAtNulUnlessReplaced) {
  // The explicit length 5 keeps the NUL and the "cd" behind it; a plain literal would end at "ab".
  foundation::ScratchDir::write("bin", std::string("ab\0cd", 5));
  EXPECT_EQ(Native("SE_ReadFile", {S("bin")}), "D\"ab\"");
  // The replacement is cut to 8 bits: 0x12E becomes 0x2E, a full stop. Replacing by 0 leaves the
  // NUL in place, so the text ends at "ab" again.
  EXPECT_EQ(Native("SE_ReadFile", {S("bin"), I(0x12E)}), "D\"ab.cd\"");
  EXPECT_EQ(Native("SE_ReadFile", {S("bin"), I(0)}), "D\"ab\"");
}

// The file id has to outlive the single call, so "open" keeps it in global 0 and "print" and
// "close" fetch it from there.
TEST_F(SeFileTest, OpenPrintCloseAndGetDir) {
  ASSERT_TRUE(Load(".var id int 0\n    end\n"
                   ".func open\n    pushs \"wb\"\n    pushs \"log.txt\"\n    push2\n"
                   "    native SE_FOpen\n    setg 0\n    ret\n"
                   ".func print\n    pushi 42\n    pushs \"n=%d;\"\n    getg 0\n    push3\n"
                   "    native SE_FPrintf\n    ret\n"
                   ".func close\n    getg 0\n    push1\n    native SE_FClose\n    ret\n"));
  Call("open");
  EXPECT_EQ(Result(), "I2") << "the first id the file table hands out";
  Call("print");
  EXPECT_EQ(Result(), "I1");
  Call("print");
  Call("close");
  EXPECT_EQ(Result(), "I0");
  Call("print");
  EXPECT_EQ(Result(), "I0") << "a closed id is unknown";
  // Three prints ran but only the two before the close may show. The content is read after the
  // close, when buffered output has reached the disk.
  EXPECT_EQ(foundation::ScratchDir::read("log.txt"), "n=42;n=42;");
  // Native loads a new script, so from here on "print" and "close" can no longer be called.
  EXPECT_EQ(Native("SE_FOpen", {S("missing.txt"), S("rb")}), "I0");

  std::filesystem::create_directory("d");
  // The same query runs before and after the files exist: no match gives INTEGER 0 rather than an
  // empty array, so a script has to check the type before it walks the result.
  EXPECT_EQ(Native("SE_GetDir", {S("d"), S("*.txt")}), "I0") << "nothing matches: 0, no array";
  foundation::ScratchDir::write("d/x.txt", "1");
  foundation::ScratchDir::write("d/y.bin", "2");
  EXPECT_EQ(Native("SE_GetDir", {S("d"), S("*.txt")}), "{D\"x.txt\"}");
}

// The opened ids are never closed by the script, which leaves ResetVm as the only thing that can
// empty the file table.
TEST_F(SeFileTest, ResetClosesOpenFiles) {
  ASSERT_TRUE(Load(".var id int 0\n    end\n"
                   ".func open\n    pushs \"wb\"\n    pushs \"a.txt\"\n    push2\n"
                   "    native SE_FOpen\n    ret\n"));
  Call("open");
  Call("open");
  // Opening the same name twice makes two entries, so the reset has to close more than one file.
  EXPECT_EQ(foundation::HashCount(vm->files), 2u);
  ResetVm(vm);
  EXPECT_EQ(foundation::HashCount(vm->files), 0u) << "the reset closes the script's files";
}

// The name packed.txt exists only inside the archive at first. Writing it must create a file on
// disk and leave the archive's data as it was.
TEST_F(SeFileTest, WritesNeverReachAnArchive) {
  q7cat::Archive archive;
  q7cat::AddFile(archive, "packed.txt", "archived");
  ASSERT_TRUE(q7cat::WriteArchive(archive, "01.cat"));
  // The data file is kept as it was before any native ran, to be compared byte for byte at the
  // end.
  const std::string before = foundation::ScratchDir::read("01.dat");
  foundation::CatalogTable table;
  ASSERT_TRUE(foundation::MountNumberedCatalogs(table, "%02d.cat"));
  // The file layer gets a pointer to the local table, so the layer has to be reset before this
  // function returns and the table goes.
  foundation::SetFileCatalogs(&table);
  EXPECT_EQ(Native("SE_ReadFile", {S("packed.txt")}), "D\"archived\"");
  EXPECT_EQ(Native("SE_FSize", {S("packed.txt")}), "I8");
  EXPECT_EQ(Native("SE_WriteFile", {S("packed.txt"), S("new")}), "I3");
  // Opening for update is a second route to writing, besides SE_WriteFile, that must not lead into
  // the archive's data.
  ASSERT_TRUE(Load(".var id int 0\n    end\n"
                   ".func f\n    pushs \"r+b\"\n    pushs \"packed.txt\"\n    push2\n"
                   "    native SE_FOpen\n    ret\n"));
  Call("f");
  EXPECT_EQ(foundation::ScratchDir::read("01.dat"), before) << "the archive's data is untouched";
  EXPECT_EQ(foundation::ScratchDir::read("packed.txt"), "new") << "writes go to the disk";
  // The script left its file open. ResetVm closes it first; only then is the file layer reset,
  // which also lets go of the catalog table.
  ResetVm(vm);
  foundation::ResetFileLayerForTests();
}

// Covers the case in which SE_Dispatch returns 0: the native has ended the very task it was called
// from, so the scheduler must not touch that task again.
TEST_F(SeNativeTest, KillTaskOfItselfEndsThePass) {
  // T_Later leaves each task waiting, which lets the test decide when and in what order they go
  // on. A then asks for its own id and kills it; the pushi 1 and setg 0 behind the kill must not
  // run.
  ASSERT_TRUE(Load(".var a int 0\n.var b int 0\n    end\n"
                   ".func A\n    push0\n    native T_Later\n    pop\n"
                   "    push0\n    native SE_GetTaskID\n    push1\n    native SE_KillTask\n"
                   "    pop\n    pushi 1\n    setg 0\n    ret\n"
                   ".func B\n    push0\n    native T_Later\n    pop\n    pushi 1\n    setg 1\n"
                   "    ret\n"));
  Call("A");
  // The cookie is taken before B is called, because that call replaces lastCookie.
  const int32_t cookieA = lastCookie;
  Call("B");
  ASSERT_EQ(waiting.size(), 2u);
  const int32_t idA = waiting[0], idB = waiting[1];
  // Woken tasks go to the head of the run list: A runs first.
  SE_OnIntResult(vm, idB, 0);
  SE_OnIntResult(vm, idA, 0);
  RunAllTasks(vm);
  EXPECT_EQ(FindTask(*vm, idA), nullptr) << "A killed itself";
  EXPECT_EQ(Global(0), "I0") << "nothing after the kill ran";
  EXPECT_EQ(ResultOf(cookieA), "none") << "a task that killed itself hands back nothing";
  EXPECT_EQ(Global(1), "I0") << "the pass ended with A, so B has not run yet";
  // The second pass shows that ending the first one early only delayed B and did not drop it from
  // the run list.
  RunAllTasks(vm);
  EXPECT_EQ(Global(1), "I1") << "B runs in the next pass";
}

// The counterpart to the test before: when the victim is some other task, the caller continues and
// gets its INTEGER 0.
TEST_F(SeNativeTest, KillTaskOfAnotherTaskGoesOn) {
  ASSERT_TRUE(Load(".var r int 0\n    end\n"
                   ".func sleeper\n    push0\n    native T_Later\n    ret\n"
                   ".func killer\n    getl 4\n    push1\n    native SE_KillTask\n    ret\n"));
  Call("sleeper");
  ASSERT_EQ(waiting.size(), 1u);
  // The id of the sleeping task goes in as an argument, which the killer fetches with getl 4.
  Call("killer", {waiting[0]});
  EXPECT_EQ(Result(), "I0");
  EXPECT_EQ(FindTask(*vm, waiting[0]), nullptr);
}

TEST_F(SeNativeTest, RunCallsAFunctionOfAClassInTheCallingTask) {
  // f: SE_Run(class 2, "g", 10, 20) + the caller's own variable 0.
  ASSERT_TRUE(Load(".var r int 500\n    end\n"
                   ".func f\n    room 4\n    pushi 20\n    pushi 10\n    pushs \"g\"\n"
                   "    pushi 2\n    pushi 4\n    native SE_Run\n    geto 0\n    add\n    ret\n"
                   ".func missing\n    pushs \"nothing\"\n    pushi 2\n    push2\n"
                   "    native SE_Run\n    ret\n"
                   ".func noclass\n    pushs \"g\"\n    pushi 99\n    push2\n    native SE_Run\n"
                   "    ret\n"
                   ".func short\n    pushs \"g\"\n    pushi 2\n    push2\n    native.s SE_Run\n"
                   "    ret\n"
                   ".func noname\n    pushi 3\n    pushi 2\n    push2\n    native SE_Run\n    ret\n"
                   ".class 2\n.var v int 7\n"
                   ".func g\n    geto 0\n    getl 5\n    getl 7\n    add\n    add\n    ret\n"));
  // The stack holds 20, 10, "g", 2 and the count 4, so g is called with 10 and 20. It returns 7 +
  // 10 + 20 = 37, and f adds its own variable 0: 37 + 500 = 537. If class 2 were still current
  // after the return, the sum would be 44.
  Call("f");
  EXPECT_EQ(Result(), "I537") << "g sees its own variable (7) and both arguments (10, 20); "
                                 "the caller's object is current again after the return (500)";
  // In turn: an unknown function, an unknown class, an INTEGER in place of the name, and a valid
  // target called through native.s. Each has to answer 0 and let the calling function finish.
  for (const char* f : {"missing", "noclass", "noname", "short"}) {
    Call(f);
    EXPECT_EQ(Result(), "I0") << f;
  }
}

// Mostly single calls with fixed answers. The code for SE_ExportPrivateInfo is cut to 16 bits: 402
// + 65536 is 65938, whose low half is 402 again, so both calls give 5000.
TEST_F(SeNativeTest, TaskAndMachineNatives) {
  // SE_ToInt cuts towards zero (-2.7 gives -2) and answers the smallest 32-bit number for 1e30. An
  // argument that is already an INTEGER gives 0, so scripts cannot use it as a harmless no-op.
  RunCases(*this, {
      {"SE_GetExprType", {S("x")}, "I2"},
      {"SE_GetExprType", {"pushf 1.5"}, "I10"},
      {"SE_ToInt", {"pushf -2.7"}, "I-2"},
      {"SE_ToInt", {I(5)}, "I0", "an INTEGER gives 0"},
      {"SE_ToInt", {S("12ab")}, "I12"},
      {"SE_ToInt", {"pushf 1e30"}, "I-2147483648", "out of range like the processor"},
      {"SE_ExportPrivateInfo", {I(402)}, "I5000"},
      {"SE_ExportPrivateInfo", {I(402 + 65536)}, "I5000", "the code is read as 16 bits"},
      {"SE_ExportPrivateInfo", {I(401)}, "I1", "the calling task"},
      {"SE_ExportPrivateInfo", {I(7)}, "I0"},
      {"SE_ThisObject", {}, "I0"},
      {"SE_ObjectExists", {I(0)}, "I1", "class 0"},
      {"SE_ObjectExists", {"self"}, "I1", "the current object as an OBJECT"},
      {"SE_ObjectExists", {S("x")}, "I0"},
      {"SE_ObjectExists", {I(5)}, "I0"},
      {"SE_ObjectExists", {I(-3)}, "I0"},
      {"SE_ObjectFunctionExists", {I(0), S("f")}, "I1"},
      {"SE_ObjectFunctionExists", {I(0), S("g")}, "I0"},
      {"SE_GetNum", {}, "I1"},
      {"SE_SetMaxOpCount", {I(5)}, "I0"},
      {"SE_CallerEngine", {}, "I2", "the test's caller engine started the task"},
      {"SE_GetTaskPC", {I(999)}, "I0"},
      {"SE_Assert", {I(0)}, "I0"},
      {"SE_Dprintf", {S("%d"), I(1)}, "I0"},
      {"SE_DMprintf", {I(1), S("%d"), I(1)}, "I0"},
      {"SE_DMprintf", {S("1"), S("%d")}, "I0"},
      {"SE_CalcGalaxyEscortOffset", {}, "I0", "not in this family: INTEGER 0"},
  });
  // SE_GetNum gave 1 in the cases above and must follow the flags when they change, so they are
  // set only after those cases have run.
  vm->flags = 2;
  EXPECT_EQ(Native("SE_GetNum", {}), "I0");
  // Body() makes a new call and so moves lastCookie: read it afterwards.
  const std::string callerNumber = Body("    push0\n    native SE_CallerNumber\n");
  EXPECT_EQ(callerNumber, "I" + std::to_string(lastCookie));
  // The id comes from SE_GetTaskID in the same function, so the task asks for its own address in
  // the middle of running.
  EXPECT_EQ(Body("    push0\n    native SE_GetTaskID\n    push1\n    native SE_GetTaskPC\n"),
            "I9") << "the pc at the call: the native's operand word";
}

// Native only shows that an array of arrays comes back. The script loaded next stores the result
// in global 0, so that single elements can be checked.
TEST_F(SeNativeTest, Statistics) {
  const std::string stats = Native("SE_MemStatistics", {});
  ASSERT_EQ(stats.substr(0, 2), "{{") << stats;
  ASSERT_TRUE(Load(".var r undef\n    end\n.func f\n    push0\n    native SE_MemStatistics\n"
                   "    setg 0\n    ret\n"));
  // The count is taken after loading and just before the call, so that the only stack added by the
  // time the native runs is that of the called task. This gives the + 1 below.
  const int32_t stackBlocks = vm->heap.stats.currentBlocks[SEALLOCTYPE_STACK];
  Call("f");
  ScriptHeap& heap = vm->heap;
  const ScriptValue* rows = &vm->classes[0].vars[0];
  // One row for each allocation type, so a new type changes the 20 here and in the loop as well.
  ASSERT_EQ(ArraySize(heap, rows), 20);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ArraySize(heap, GetArrayElement(heap, rows, i)), 5) << "row " << i;
  }
  const ScriptValue* stack = GetArrayElement(heap, rows, SEALLOCTYPE_STACK);
  EXPECT_EQ(Deep(heap, GetArrayElement(heap, stack, 0)), "D\"SEALLOCTYPE_STACK\"");
  EXPECT_EQ(Deep(heap, GetArrayElement(heap, stack, 3)), "I" + std::to_string(stackBlocks + 1))
      << "the running task's stack is counted";
  EXPECT_EQ(Deep(heap, GetArrayElement(heap, GetArrayElement(heap, rows, 19), 0)),
            "D\"SEALLOCTYPE_STORYNAME\"");

  // Object id 0, class id 0 and the name f are the three parallel arrays for the one task that
  // exists, the caller itself.
  EXPECT_EQ(Body("    push0\n    native SE_TaskList\n"),
            "{{I0},{I0},{D\"f\"}}") << "one task, running f of the top level";
}

// Uses a table with nothing in it, so the indexes inside the range test the null entry and the
// others, such as kSeNativeCount, test the bounds.
TEST_F(SeNativeTest, DispatcherAnswersUnknownEntriesWithZero) {
  ScriptTask* task = NewTask(vm);
  ASSERT_NE(task, nullptr);
  SeNativeTable empty{};
  for (int32_t index : {-1, 0, 5, kSeNativeCount, 1000}) {
    // The result is preset to 77 in each turn. Without that, a dispatcher that stored nothing
    // would pass on the 0 left by the turn before.
    SetValueInt(vm->heap, &task->result, 77);
    EXPECT_EQ(SE_Dispatch(empty, index, vm, kScriptEngineIndex, task, 0, nullptr), 1);
    EXPECT_EQ(Describe(vm->heap, &task->result), "I0") << "index " << index;
  }
  const SeNativeTable& table = StandardSeNatives();
  EXPECT_EQ(table[kSE_StringLen] != nullptr, true);
  // The name list and the installers are kept apart, so a name added without an implementation
  // would quietly answer 0; this loop finds it.
  for (int32_t i = 0; i < kSeNativeCount; ++i) {
    EXPECT_NE(table[i], nullptr) << kSeNativeNames[i] << " should be installed by its family";
  }
  EndTask(vm, task);
}

// Signs a text with a new key and has SE_VerifyData check it against the public half. The result
// must be the hash for the signed pair and INTEGER 0 once the text or the signature differs.
TEST_F(SeNativeTest, VerifyDataAcceptsOnlyTheSignedText) {
  const datasign::SigningKey key = datasign::GenerateSigningKey(1024);
  ASSERT_FALSE(key.publicBlob.empty());
  const std::string data = "credits=1000";
  const std::string signature = datasign::SignBase64(key, data);
  std::string tampered = signature;
  // Swapping A and B always changes the character and keeps both length and alphabet, so the
  // signature still decodes and has to fail in the check itself.
  tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
  std::string keyArray;
  // mkarray takes the top of the stack as element 0, so the key bytes are pushed from last to
  // first and their count comes after them.
  for (auto it = key.publicBlob.rbegin(); it != key.publicBlob.rend(); ++it) {
    keyArray += "    pushi " + std::to_string(*it) + "\n";
  }
  keyArray += "    pushi " + std::to_string(key.publicBlob.size()) + "\n    mkarray\n";
  // The key array is pushed first and the text last, which makes the text argument 0, the
  // signature 1 and the key 2. Base64 and the sample texts hold no quotes or backslashes, so they
  // need no escaping here.
  auto verify = [&](const std::string& text, const std::string& sig) {
    return Body(keyArray + "    pushs \"" + sig + "\"\n    pushs \"" + text +
                "\"\n    push3\n    native SE_VerifyData\n");
  };
  const std::string good = verify(data, signature);
  // The size is made up of D and the opening quote (2), 24 characters and the closing quote (1).
  // The text carries no fixed value, only this shape.
  ASSERT_EQ(good.size(), 2 + 24u + 1) << good << ": the 24-character Base64 MD5";
  EXPECT_EQ(good, "D\"" + std::string(good.substr(2, 24)) + "\"");
  EXPECT_EQ(verify("credits=9000", signature), "I0") << "other data";
  EXPECT_EQ(verify(data, tampered), "I0") << "a damaged signature";
  EXPECT_EQ(verify(data, "!!!!"), "I0");
  // The last operand is two instructions in one, a count of 0 and mkarray, which gives an empty
  // array.
  EXPECT_EQ(Native("SE_VerifyData", {S(""), S(signature), "push0\n    mkarray"}), "I0");
  EXPECT_EQ(Native("SE_VerifyData", {S(data), S(signature), I(4)}), "I0") << "no key array";
}

}  // namespace
}  // namespace script
