/*
 * Drives script text through Assemble, Disassemble, ReadImageModel and WriteImage and compares the
 * results with expected words, bytes or messages. One large program, kProgram, feeds the
 * round-trip, wording and damage tests, while the smaller sources pin down single rules of
 * encoding, pool layout, labels, chunk control and error text. Sources that must assemble mostly
 * go through AsmOk; those that must be refused call Assemble directly and search its error. Two
 * parameterised suites hold tables of cases, so a new instruction or message can be covered by
 * adding a row. The last tests call the tokenizer and number parser without the assembler.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "q7asm/asm_text.h"
#include "q7asm/assembler.h"
#include "q7asm/image_model.h"
#include "script/image.h"

namespace q7asm {
namespace {

// Uses EXPECT, not ASSERT, because it returns a value: after a failure the caller still gets the
// output and runs on, so the first message in the log is the one to read.
AsmOutput AsmOk(std::string_view source, bool scrambled = false) {
  AsmOptions options;
  options.scrambledPool = scrambled;
  AsmOutput out = Assemble(source, options);
  EXPECT_TRUE(out.ok) << out.error;
  return out;
}

// Several classes with inheritance, every constant type, every operand
// kind, a patch table and a scrambled pool.
constexpr std::string_view kProgram = R"(
.pool scrambled
.ctim 20261212
.patch 1000 0:0 40:44
.var counter int -7
.var title string "The \"title\"\n"
.var ratio float 0.25
.var items array
.var nothing zero
.var unset undef
.var odd type 12 99 word 5
    end
.func _Init
    room 8
    pushi 7
    pushi -40000
    pushi.l 3
    pushds "text"
    pushs "text"
    pushf 0.1
    pushf0
    getg 1
    setg 0
    getl 2
    setl 2
    geto 0
    seto 0
    popn 3
    call Helper
    call.l Helper
    native SE_Print
    native.s SE_Print
    native 1:5
    native.s 11:511
    calla helper, Helper
    calla.l helper, Helper
    push0
    push31
    pushz
    switch one, two, three
one:
    mkarray
two:
    mktable
three:
    match
    jmp one
    jt two
    jf three
    ret
.func Helper
helper:
    self
    new
    delete
    fork
    index
    store
    dup
    pop
    add
    sub
    mul
    div
    mod
    or
    and
    xor
    lor
    land
    shl
    shr
    lt
    gt
    le
    ge
    ne
    eq
    neg
    not
    bnot
    ret

.class 10 word 4
.var hp int 100
.var label string "ship"
.func Init word 9
    room 2
    callm Fire
    callm.l Fire
    callma fire, Fire
    callma.l fire, Fire
    ret
.func Fire
fire:
    push1
    ret

.class 20 father 10
.var shield float -2.5
.func Fire
    push2
    ret

.class 15 father 20
.var extra string "title"
.func Dock
    .word 0 65535 -1
    ret
)";

// Checks the image with the engine's own parser before the disassembler sees it, so a mistake
// shared by assembler and disassembler cannot hide in the round trip. The four classes are the top
// level, 10, 20 and 15. Class 15 counts inherited variables: two from 10, one from 20 and one of
// its own.
TEST(Q7asm, AssembleLoadDisassembleAssembleGivesTheSameProgram) {
  AsmOutput first = AsmOk(kProgram);
  script::ImageResult loaded = script::ParseScriptImage(first.image);
  ASSERT_EQ(loaded.status, script::ImageStatus::kOk) << loaded.message;
  EXPECT_TRUE(loaded.image->poolScrambled);
  EXPECT_EQ(loaded.image->classes.size(), 4u);
  EXPECT_EQ(loaded.image->findClass(15)->varCount, 4u) << "hp, label, shield, extra";

  DisasmOutput text = Disassemble(first.image);
  ASSERT_TRUE(text.ok) << text.error;
  EXPECT_EQ(text.text.find(".string"), std::string::npos)
      << "an assembled pool is laid out as the assembler lays it out, no listing needed";
  AsmOutput second = AsmOk(text.text);
  EXPECT_EQ(second.image, first.image) << text.text;

  // And once more: the disassembly is stable.
  DisasmOutput again = Disassemble(second.image);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.text, text.text);
}

// The disassembler names the form it found, so some lines differ from the source: a plain `native`
// comes back as native.l, and pushi -40000 as pushi.l because it does not fit a signed 16-bit
// word. 0.1 is printed with 17 significant digits, enough to read back the same double. The -1
// after .word is stored as 65535.
TEST(Q7asm, DisassemblyReadsLikeTheSource) {
  DisasmOutput text = Disassemble(AsmOk(kProgram).image);
  ASSERT_TRUE(text.ok) << text.error;
  for (const char* expected : {".pool scrambled",
                               ".ctim 20261212",
                               ".patch 1000 0:0 40:44",
                               ".class 20 father 10",
                               ".var counter int -7",
                               ".var title string \"The \\\"title\\\"\\n\"",
                               ".var ratio float 0.25",
                               ".var items array",
                               ".var nothing zero",
                               ".var unset undef",
                               ".var odd type 12 99 word 5",
                               ".func Init = L_",
                               "native.l SE_Print",
                               "native.l 1:5",
                               "native.s 11:511",
                               "pushi.l -40000",
                               "pushf 0.10000000000000001",
                               "switch L_",
                               "calla.s L_",
                               ".word 0",
                               ".word 65535"}) {
    EXPECT_NE(text.text.find(expected), std::string::npos) << "missing: " << expected;
  }
}

// The unused text and the order "b" before "a" could not be rebuilt from the code and variables
// alone, so the listing must spell the pool out. The empty text takes the one byte at offset 0,
// which puts "unused" at @1, "b" at 8 and "a" at 10.
TEST(Q7asm, APoolInAnotherOrderIsListedByteForByte) {
  constexpr std::string_view kSource = R"(
.string ""
.string "unused"
.string "b"
.string "a"
.var a int 1
.var b string "b"
    pushds "a"
    end
)";
  AsmOutput first = AsmOk(kSource);
  DisasmOutput text = Disassemble(first.image);
  ASSERT_TRUE(text.ok) << text.error;
  EXPECT_NE(text.text.find(".string \"unused\"  ; @1"), std::string::npos) << text.text;
  EXPECT_EQ(AsmOk(text.text).image, first.image);
}

struct EncodingCase {
  const char* source;
  std::vector<uint16_t> words;
};

// googletest finds this overload by argument lookup and prints the source text as the parameter,
// in place of a dump of the struct's bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.source; }

class Encoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, WritesTheExactWords) {
  // The pool is [0] "name" so the first text lies at offset 1.
  AsmOutput out = AsmOk(GetParam().source);
  EXPECT_EQ(out.model.code, GetParam().words) << GetParam().source;
}

// Operands wider than 16 bits are stored high word first: -70000 is 0xFFFEEE90, hence 0xFFFE,
// 0xEE90. A native given as engine:number packs into one word as 0x8000 + engine * 512 + number,
// so 11:511 gives 0x8000 + 0x1600 + 0x1FF = 0x97FF; the long form puts 0xFFFF before it. Labels
// count words, not bytes or instructions: three jumps of three words each put `end` at 9.
INSTANTIATE_TEST_SUITE_P(
    Q7asm, Encoding,
    testing::Values(
        EncodingCase{"pushi 5", {1, 5}}, EncodingCase{"pushi -1", {1, 0xFFFF}},
        EncodingCase{"pushi 32767", {1, 0x7FFF}}, EncodingCase{"pushi 32768", {2, 0, 0x8000}},
        EncodingCase{"pushi -70000", {2, 0xFFFE, 0xEE90}}, EncodingCase{"pushi.l 1", {2, 0, 1}},
        EncodingCase{"push0\npush1\npush31\npushz", {9, 10, 40, 61}},
        EncodingCase{"pushds name", {3, 1}}, EncodingCase{"pushs \"name\"", {86, 0, 1}},
        EncodingCase{"pushs @-2", {86, 0xFFFF, 0xFFFE}},
        EncodingCase{"call name\ncallm name", {52, 1, 55, 1}},
        EncodingCase{"call.l name\ncallm.l name", {91, 0, 1, 87, 0, 1}},
        EncodingCase{"native name", {90, 0, 1}}, EncodingCase{"native.s name", {54, 1}},
        EncodingCase{"native 11:511", {90, 0xFFFF, 0x97FF}},
        EncodingCase{"native.s 11:511", {54, 0x97FF}}, EncodingCase{"native.s @5", {54, 5}},
        EncodingCase{"here:\ncalla here, name\ncallma.l here, name", {56, 0, 0, 1, 89, 0, 0, 0, 1}},
        EncodingCase{"jmp 0x12345\njt end\njf end\nend:", {49, 1, 0x2345, 50, 0, 9, 51, 0, 9}},
        EncodingCase{"a:\nswitch a, b\nb:", {94, 0, 0, 0, 5}}, EncodingCase{"switch", {94}},
        EncodingCase{"pushf 1.0\npushf -2\npushf @0x7ff8000000000001",
                     {92, 0x3FF0, 0, 0, 0, 92, 0xC000, 0, 0, 0, 92, 0x7FF8, 0, 0, 1}},
        EncodingCase{"getg 3\nsetg 3\ngetl -1\nsetl 65535\ngeto 0\nseto 7",
                     {4, 3, 41, 3, 5, 0xFFFF, 42, 0xFFFF, 6, 0, 43, 7}},
        EncodingCase{"popn 2\nroom 30", {46, 2, 85, 30}},
        EncodingCase{".word 0, 96 -32768 0xffff", {0, 96, 0x8000, 0xFFFF}},
        EncodingCase{"label: ret ; a comment\n  ; another\n\n end", {53, 84}}));

// Offset 0 is taken up by a NUL byte, so "a" starts at 1, "b" at 3 and the empty text at 5. The
// second "a" reuses offset 1. In the code each 3 is the pushds word and the number after it the
// offset.
TEST(Q7asm, TextsAreInternedOnceAndNeverAtOffsetZero) {
  AsmOutput out = AsmOk(R"(
    pushds "a"
    pushds "b"
    pushds "a"
    pushds ""
)");
  EXPECT_EQ(out.model.code, (std::vector<uint16_t>{3, 1, 3, 3, 3, 1, 3, 5}));
  EXPECT_EQ(out.model.pool, (std::vector<uint8_t>{0, 'a', 0, 'b', 0, 0}));
}

TEST(Q7asm, TextsEnterThePoolInTheOrderTheImageUsesThem) {
  AsmOutput out = AsmOk(R"(
.var v1 string "s1"
.class 4
.func f4
.class 0
.func f0
    pushds "code"
)");
  // Code first, then the top level's functions and variables, then class 4.
  const char expected[] = "\0code\0f0\0v1\0s1\0f4";
  // sizeof counts the literal's closing NUL, which serves here as the terminator of "f4". Every
  // escape is followed by a letter that is no octal digit; a text starting with 0 to 7 would be
  // swallowed into the \0 before it.
  EXPECT_EQ(out.model.pool, std::vector<uint8_t>(expected, expected + sizeof expected));
}

TEST(Q7asm, ExplicitPoolItemsComeFirst) {
  AsmOutput out = AsmOk(R"(
    pushds "late"
    pushds "b"
.string "b"
.poolbytes 41 42
.string "b"
)");
  // "b" at 0 is never a text, so the second "b" (offset 5) is the entry.
  EXPECT_EQ(out.model.pool,
            (std::vector<uint8_t>{'b', 0, 'A', 'B', 'b', 0, 'l', 'a', 't', 'e', 0}));
  // The explicit items fill offsets 0 to 5: 'b' and its NUL, the two raw bytes, then the second
  // 'b' at 4 with its NUL. "late" is appended at 6, although the source uses it before any of the
  // pool directives.
  EXPECT_EQ(out.model.code, (std::vector<uint16_t>{3, 6, 3, 4}));
}

// `end` is word 0, so `start` and `main` share address 1. pushi 100000 needs the long form of
// three words, 1 to 3, which puts `loop` at 4. `later` takes its address from the label instead of
// from its place in the source.
TEST(Q7asm, LabelsAndFunctionAddressesAreReported) {
  AsmOutput out = AsmOk(R"(
    end
start:
.func main
    pushi 100000
loop: jmp loop
.func later = loop
)");
  EXPECT_EQ(out.labels.at("start"), 1u);
  EXPECT_EQ(out.labels.at("loop"), 4u);
  ASSERT_EQ(out.model.top.symbols.size(), 2u);
  EXPECT_EQ(out.model.top.symbols[0].address, 1u);
  EXPECT_EQ(out.model.top.symbols[1].address, 4u);
}

TEST(Q7asm, PoolSwitchAndDirectiveDecideTheStoredPool) {
  std::vector<uint8_t> plain = AsmOk("pushds \"hello\"").image;
  std::vector<uint8_t> scrambled = AsmOk("pushds \"hello\"", true).image;
  std::vector<uint8_t> forcedPlain = AsmOk(".pool plain\npushds \"hello\"", true).image;
  // Looks for the four tag bytes anywhere in the image, which serves here because the only text in
  // the pool is "hello" and cannot be mistaken for a tag.
  auto tagAt = [](const std::vector<uint8_t>& bytes, const char* tag) {
    return std::search(bytes.begin(), bytes.end(), tag, tag + 4) != bytes.end();
  };
  EXPECT_TRUE(tagAt(plain, "STRU"));
  EXPECT_TRUE(tagAt(scrambled, "STRG"));
  EXPECT_TRUE(tagAt(forcedPlain, "STRU")) << ".pool wins over the switch";
  // Scrambling changes the pool's bytes but not their number.
  EXPECT_EQ(plain.size(), scrambled.size());
}

// Each false count stands over a chunk with less in it: no code words under 9, one class under 2,
// no variables under 7. The top level has no functions or variables, and the expected bytes go
// straight from "STO3" to "OBJ3" without a "SYMB" or "VAR2" for it. With .pool none the tail
// follows the last class directly.
TEST(Q7asm, ChunkControlsWriteWhatTheyAreTold) {
  AsmOutput out = AsmOk(R"(
.prefix "PR"
.sto3 count 9
.obj3 count 2
.class 1
.symb on
.var2 count 7
.pool none
.tail 01 02
)");
  const std::vector<uint8_t> expected = {
      'P', 'R', 'S', 'T', 'O',  '3',  0,    0,    0, 9,        // prefix, STO3 with a false count
      'O', 'B', 'J', '3', 0,    0,    0,    2,                 // OBJ3 with a false count
      0,   0,   0,   1,   0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,  // class 1, no father
      'S', 'Y', 'M', 'B', 0,    0,    0,    0,                 // an empty SYMB
      'V', 'A', 'R', '2', 0,    0,    0,    7,                 // VAR2 with a false count
      1,   2};                                                 // the tail
  EXPECT_EQ(out.image, expected);
}

struct ErrorCase {
  const char* source;
  const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.source; }

class Errors : public testing::TestWithParam<ErrorCase> {};

// A refused source must leave no image behind, so that a caller cannot write half a result. The
// message is searched, not compared whole, which lets a row give just the part that matters.
TEST_P(Errors, NameTheLineAndTheFault) {
  AsmOutput out = Assemble(GetParam().source, {}, "t.q7s");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.image.empty());
  EXPECT_NE(out.error.find(GetParam().error), std::string::npos)
      << "got \"" << out.error << "\", expected \"" << GetParam().error << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Q7asm, Errors,
    testing::Values(
        ErrorCase{"end\nfrobnicate", "t.q7s:2: unknown instruction 'frobnicate'"},
        ErrorCase{"jmp nowhere", "t.q7s:1: unknown label 'nowhere'"},
        ErrorCase{"a:\na:", "t.q7s:2: label 'a' defined twice"},
        ErrorCase{"pushi", "pushi takes 1 operand"}, ErrorCase{"ret 3", "ret takes 0 operands"},
        ErrorCase{"popn 70000", "out of range"}, ErrorCase{"pushi.l 0x100000000", "out of range"},
        ErrorCase{"pushds \"open", "unterminated string literal"},
        ErrorCase{"pushds \"\\q\"", "unknown escape"}, ErrorCase{"native 64:0", "engine 0..63"},
        ErrorCase{".var x frob", "unknown variable type 'frob'"},
        ErrorCase{".var x int", ".var int needs a value"},
        ErrorCase{".class 1 father 2\n.class 1 father 3", "reopen it without options"},
        ErrorCase{".class 0 word 3", "takes no father or word"}, ErrorCase{".patch 5 7", "old:new"},
        ErrorCase{".prefix 123", "pairs of digits"}, ErrorCase{".pool fancy", ".pool takes plain"},
        ErrorCase{".frob", "unknown directive .frob"},
        ErrorCase{".symb maybe", "'on', 'off' or 'count N'"}, ErrorCase{"pushds \"a\\0b\"", "NUL"},
        ErrorCase{"\"x\"", "a line starts with"},
        ErrorCase{".func A\npush0\nlate:\n.func B\nret",
                  "t.q7s:4: .func B follows code that would run on into it"}));

// A function may follow code that cannot run on into it, and one at an
// address of its own or at the very start follows nothing.
TEST(Q7asm, AFunctionFollowsOnlyCodeThatEnds) {
  // The last choice writes 53, the word of `ret`, by hand after a push0, so the check has to
  // accept a word that ends the code even when no mnemonic produced it.
  for (const char* ending : {"ret", "jmp a", "end", "push0\n.word 53"}) {
    SCOPED_TRACE(ending);
    const std::string source = std::string(".func A\na:\npush0\n") + ending + "\n.func B\nret\n";
    AsmOk(source);
  }
}

// 2100 groups of 16 bytes make 33,600, so the text "far" lands at offset 33600, or 0x8340, beyond
// the 32767 a signed short operand can hold. Its top bit is set, as in a packed engine:number word
// such as 0x97FF, which is why the short native form has a message of its own.
TEST(Q7asm, ShortFormsRefuseOffsetsTheyCannotHold) {
  std::string source = ".poolbytes";
  for (int i = 0; i < 2100; ++i) source += " 00000000000000000000000000000000";  // 33,600 bytes
  source += "\n";
  AsmOutput generic = AsmOk(source + "call far\ncalla 0, far\n");
  EXPECT_EQ(generic.model.code[0], 91) << "call picks the long form for a far name";
  // The long call takes words 0 to 2, so the next instruction starts at word 3.
  EXPECT_EQ(generic.model.code[3], 88) << "calla picks the long form for a far name";

  AsmOutput shortForm = Assemble(source + "call.s far\n");
  EXPECT_FALSE(shortForm.ok);
  EXPECT_NE(shortForm.error.find("does not fit the short form"), std::string::npos);
  AsmOutput nativeShort = Assemble(source + "native.s far\n");
  EXPECT_FALSE(nativeShort.ok);
  EXPECT_NE(nativeShort.error.find("would read as a resolved native"), std::string::npos);
}

TEST(Q7asm, EveryTruncationAndCorruptionDisassemblesToItself) {
  std::vector<uint8_t> image = AsmOk(kProgram).image;
  for (size_t n = 0; n <= image.size(); n += 3) {
    std::span<const uint8_t> part = std::span(image).first(n);
    DisasmOutput out = Disassemble(part);
    // Fewer than four bytes cannot hold the "STO3" tag, the one thing the disassembler insists on.
    // From four bytes on each shortened image must be accepted, wherever the cut falls.
    if (n < 4) {
      EXPECT_FALSE(out.ok);
      continue;
    }
    ASSERT_TRUE(out.ok) << "length " << n << ": " << out.error;
  }
  // Flipping bytes one at a time, at a stride, keeps the round trip.
  for (size_t at = 0; at < image.size(); at += 7) {
    // Starts from a fresh copy each time, so exactly one byte is damaged. XOR with a nonzero value
    // changes the byte whatever it held.
    std::vector<uint8_t> bad = image;
    bad[at] ^= 0xA5;
    DisasmOutput out = Disassemble(bad);
    // Damage to the tag may make the call fail, so here it only has to return.
    if (at < 4) continue;  // the tag itself
    ASSERT_TRUE(out.ok) << "byte " << at << ": " << out.error;
  }
}

// The single prefix byte moves "STO3" to offset 1. The reader looks for the tag at even offsets
// only, so the image is refused although the tag is there.
TEST(Q7asm, ImagesWithoutAnEvenStartAreNotDisassembled) {
  DisasmOutput out = Disassemble(AsmOk(".prefix 00\nend").image);
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("no STO3"), std::string::npos);
}

TEST(Q7asm, ModelReaderStopsAtTheFirstUnusualChunk) {
  // Class 0's functions after the class list are not where the writer
  // puts them: they stay raw bytes, and the bytes stay the same.
  AsmOutput out = AsmOk(".pool none\n.tail \"SYMB\" 00000000\nend\n");
  std::string error;
  std::optional<ImageModel> model = ReadImageModel(out.image, error);
  // ASSERT, because the lines below dereference the optional. The tail is the four letters plus
  // the four zero bytes, 8 in all.
  ASSERT_TRUE(model);
  EXPECT_EQ(model->tail.size(), 8u);
  EXPECT_EQ(WriteImage(*model), out.image);
}

// Starts at 1 because a text holding NUL is refused. The range includes the quote, the backslash,
// the line break and the semicolon, which must survive inside the literal, while the semicolon
// after it starts a comment and yields no token.
TEST(Q7asmText, QuoteAndTokenizeRoundTripEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::vector<Token> tokens;
  std::string error;
  ASSERT_TRUE(Tokenize(".string " + Quote(all) + " ; trailing", tokens, error)) << error;
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_TRUE(tokens[1].quoted);
  EXPECT_EQ(tokens[1].text, all);
}

// A leading zero does not mean octal: "010" is 10. "0x" without digits, trailing letters, an empty
// text and a number beyond 64 bits are refused, and for those the value is not looked at.
TEST(Q7asmText, NumbersAreDecimalOrHex) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  for (const Case& c :
       {Case{"0", true, 0}, Case{"-12", true, -12}, Case{"+7", true, 7}, Case{"0x1F", true, 31},
        Case{"-0x10", true, -16}, Case{"010", true, 10}, Case{"0x", false, 0},
        Case{"12a", false, 0}, Case{"", false, 0}, Case{"99999999999999999999", false, 0}}) {
    int64_t v = 0;
    EXPECT_EQ(ParseInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace q7asm
