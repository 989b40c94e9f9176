/*
 * Assembles small script programs to bytes, parses those bytes back and checks the resulting
 * image: its class order, symbol tables, variable layout, string pool and patches. Most cases go
 * through two helpers, one turning source text into bytes and one parsing them, and several share
 * a single sample program. Byte patterns the assembler would not write are spliced in by hand or
 * given as raw tail data. The later tests cover refusals, truncated input and loading by file
 * name, where an in-memory file store takes the place of the disk.
 */
#include "script/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "q7asm/assembler.h"
#include "script/value_xml.h"

namespace script {
namespace {

// A failed assembly is recorded without stopping the test, and whatever bytes came out are still
// returned. The parser's own complaints may then follow, so the first failure in the log is the
// one to read.
std::vector<uint8_t> Asm(std::string_view source, bool scrambled = false) {
  q7asm::AsmOptions options;
  options.scrambledPool = scrambled;
  q7asm::AsmOutput out = q7asm::Assemble(source, options);
  EXPECT_TRUE(out.ok) << out.error;
  return out.image;
}

// The status check does not abort, so this can return null; callers assert the pointer before
// using it. The explicit move is needed because the image is a member of a local, which a return
// statement does not move by itself.
std::unique_ptr<ScriptImage> Load(std::string_view source, bool scrambled = false) {
  ImageResult r = ParseScriptImage(Asm(source, scrambled));
  EXPECT_EQ(r.status, ImageStatus::kOk) << r.message;
  return std::move(r.image);
}

// The placeholder keeps a null pointer out of the std::string constructor and shows up readably
// when a comparison fails.
std::string Text(const ScriptImage& image, uint32_t offset) {
  const char* t = image.text(offset);
  return t ? t : "<no text>";
}

// Keeps the table's order, so comparing the result with a literal list checks the sorting as well
// as the contents.
std::vector<std::string> Names(const ScriptImage& image, const std::vector<ImageSymbol>& symbols) {
  std::vector<std::string> out;
  for (const ImageSymbol& s : symbols) out.push_back(Text(image, s.name));
  return out;
}

// Three classes declared out of id order, a subclass overriding one
// function, variables on every level and every constant type.
constexpr std::string_view kProgram = R"(
.ctim 777
.var g1 int -5
.var g2 string "global text"
    end
.func main
    push0
    ret
.class 9 father 4 word 3
.var c1 float 0.5
.var c2 int 9
.func Init
    push1
    ret
.func Extra
    push2
    ret
.class 4
.var a1 int 41
.var a2 string "base text"
.var a3 array
.var a4 zero
.var a5 undef
.var a6 type 7 1234
.func Run
base_run:
    push3
    ret
.func Init
base_init:
    push4
    ret
.func Alpha
    push5
    ret
.class 2
.func Init
    push6
    ret
)";

// The source declares the classes as 9, 4, 2, so the expected order can only come from sorting.
// Class zero is never declared in the source and still comes first.
TEST(ScriptImage, ClassesAreSortedByIdWithClassZeroFirst) {
  auto image = Load(kProgram);
  ASSERT_TRUE(image);
  std::vector<int32_t> ids;
  for (const ImageClass& c : image->classes) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 4, 9}));
  EXPECT_EQ(image->findClass(9)->word, 3u);
  // The father is stored as an index into the sorted class list, not as an id: ids 0, 2, 4, 9 put
  // class 4 at index 2.
  EXPECT_EQ(image->findClass(9)->father, 2) << "class 9's father is class 4, entry 2";
  EXPECT_EQ(image->findClass(3), nullptr);
  EXPECT_EQ(image->compileTime, 777u);
}

// The indexes used further down rely on the text order checked first: Init is entry 1 in both
// classes, and Run is entry 2 of the father.
TEST(ScriptImage, OwnSymbolsSortByTextMergedByOffsetSubclassWins) {
  auto image = Load(kProgram);
  ASSERT_TRUE(image);
  const ImageClass& base = *image->findClass(4);
  const ImageClass& sub = *image->findClass(9);
  EXPECT_EQ(Names(*image, base.ownSymbols), (std::vector<std::string>{"Alpha", "Init", "Run"}));
  EXPECT_EQ(Names(*image, sub.ownSymbols), (std::vector<std::string>{"Extra", "Init"}));

  // The subclass sees Extra and its own Init, and inherits Run and Alpha.
  ASSERT_EQ(sub.mergedSymbols.size(), 4u);
  // The comparison is strict, so it also rules out a name listed twice. Two own functions and
  // three inherited ones, less the shared Init, make the four entries.
  for (size_t i = 1; i < sub.mergedSymbols.size(); ++i) {
    EXPECT_LT(sub.mergedSymbols[i - 1].name, sub.mergedSymbols[i].name) << "sorted by offset";
  }
  for (const ImageSymbol& s : sub.mergedSymbols) {
    std::string name = Text(*image, s.name);
    if (name == "Init") {
      EXPECT_EQ(s.address, sub.ownSymbols[1].address) << "the override, not the father's Init";
      EXPECT_NE(s.address, base.ownSymbols[1].address);
    }
    if (name == "Run") {
      EXPECT_EQ(s.address, base.ownSymbols[2].address);
    }
  }
  EXPECT_EQ(base.mergedSymbols.size(), 3u);
  // Equal names share one pool offset, which is what the merge relies on.
  EXPECT_EQ(image->findClass(2)->ownSymbols[0].name, sub.ownSymbols[1].name);
}

// Covers both kinds of lookup: by text in a class's own table, and by pool offset in the merged
// table, which includes inherited functions.
TEST(ScriptImage, SymbolsAreFoundByTextAndByOffset) {
  auto image = Load(kProgram);
  ASSERT_TRUE(image);
  const ImageClass& base = *image->findClass(4);
  const ImageClass& sub = *image->findClass(9);
  const ImageSymbol* run = FindOwnSymbol(*image, base, "Run");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(Text(*image, run->name), "Run");
  EXPECT_EQ(FindOwnSymbol(*image, sub, "Run"), nullptr) << "own symbols only";
  EXPECT_EQ(FindOwnSymbol(*image, base, "run"), nullptr) << "names compare exactly";
  // A prefix and an extension of an existing name must both miss, which catches a comparison that
  // stops at the shorter length.
  EXPECT_EQ(FindOwnSymbol(*image, base, "Ru"), nullptr);
  EXPECT_EQ(FindOwnSymbol(*image, base, "Runs"), nullptr);

  // The offset comes from the father's table and is used as a key in the subclass's table. This
  // works because both classes refer to one pool entry for the name.
  const ImageSymbol* inherited = FindMergedSymbol(sub, run->name);
  ASSERT_NE(inherited, nullptr);
  EXPECT_EQ(inherited->address, run->address);
  const ImageSymbol* init = FindMergedSymbol(sub, FindOwnSymbol(*image, sub, "Init")->name);
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->address, FindOwnSymbol(*image, sub, "Init")->address);
  EXPECT_EQ(FindMergedSymbol(sub, 0), nullptr);
  // The top level has no father and declares only main, so a method of another class must not be
  // visible there.
  EXPECT_EQ(FindMergedSymbol(image->classes[0], run->name), nullptr);
}

// A father's variables come first, so an index valid for the father names the same variable in its
// subclasses. Here slots 0 to 5 belong to class 4, and slots 6 and 7 to class 9.
TEST(ScriptImage, VariablesAreLaidOutRootFirstWithTheirConstants) {
  auto image = Load(kProgram);
  ASSERT_TRUE(image);
  const ImageClass& base = *image->findClass(4);
  const ImageClass& sub = *image->findClass(9);
  EXPECT_EQ(base.firstOwnVar, 0u);
  EXPECT_EQ(base.varCount, 6u);
  EXPECT_EQ(sub.firstOwnVar, 6u);
  EXPECT_EQ(sub.varCount, 8u);
  ASSERT_EQ(sub.initialValues.size(), 8u);

  float half = 0.5f;
  uint32_t halfBits;
  // Copying the bytes gives the bit pattern of the float without reading it through a pointer of
  // another type; 0.5 becomes 0x3F000000.
  std::memcpy(&halfBits, &half, 4);
  struct Expect {
    uint8_t type;
    uint32_t payload;
    const char* what;
  };
  // The position in this table is the slot number: six entries from the father, then the two of
  // the subclass.
  const Expect expected[] = {
      {1, 41, "int 41"},
      {2, 0, "string: pool offset, checked below"},
      {3, 0, "array: a null array"},
      {1, 0, "zero: the integer 0, not a table"},
      {0, 0, "undef"},
      {0, 0, "an unknown constant type reads as undefined"},
      {10, halfBits, "float: the 32-bit bits"},
      {1, 9, "int 9"},
  };
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(sub.initialValues[i].type, expected[i].type) << i << ": " << expected[i].what;
    // Slot 1 holds a pool offset, which depends on how the assembler arranged the pool, so its
    // text is compared after the loop instead.
    if (i != 1) {
      EXPECT_EQ(sub.initialValues[i].payload, expected[i].payload) << expected[i].what;
    }
  }
  EXPECT_EQ(Text(*image, sub.initialValues[1].payload), "base text");
  EXPECT_EQ(Text(*image, image->classes[0].initialValues[1].payload), "global text");
  // Payloads are unsigned 32-bit words: -5 is held as 4294967291 and must be cast back before it
  // is compared.
  EXPECT_EQ(static_cast<int32_t>(image->classes[0].initialValues[0].payload), -5);
  // The descriptors themselves are kept as stored.
  EXPECT_EQ(base.ownVars[5].constType, 7u);
  EXPECT_EQ(base.ownVars[5].value, 1234u);
}

// Neither the order in the source nor the order by id puts the father first here, since 3 sorts
// before 8. The layout therefore has to follow the father links, giving 81, 82, 3 in slots 0 to 2.
TEST(ScriptImage, FatherListedAfterItsSonStillLaysOutRootFirst) {
  auto image = Load(R"(
    end
.class 3 father 8
.var own int 3
.class 8
.var inherited1 int 81
.var inherited2 int 82
.func F
    ret
)");
  ASSERT_TRUE(image);
  const ImageClass& son = *image->findClass(3);
  EXPECT_EQ(son.firstOwnVar, 2u);
  ASSERT_EQ(son.initialValues.size(), 3u);
  EXPECT_EQ(son.initialValues[0].payload, 81u);
  EXPECT_EQ(son.initialValues[2].payload, 3u);
  EXPECT_EQ(son.mergedSymbols.size(), 1u) << "inherits F";
}

// The son adds no variables of its own, so both its count and its initial values must come from
// the father.
TEST(ScriptImage, ClassWithoutVariablesChunkTakesItsFathersVariables) {
  auto image = Load(R"(
    end
.class 1
.var a int 1
.var b int 2
.class 2 father 1
.var2 off
)");
  ASSERT_TRUE(image);
  const ImageClass& son = *image->findClass(2);
  EXPECT_EQ(son.varCount, 2u) << "room for the father's variables, never fewer";
  ASSERT_EQ(son.initialValues.size(), 2u);
  EXPECT_EQ(son.initialValues[1].payload, 2u);
}

// Class zero must exist even when no class list was stored, since global variables and functions
// are kept there.
TEST(ScriptImage, ImageWithoutClassListHasTheTopLevelOnly) {
  auto image = Load(R"(
.obj3 off
.var g int 1
    end
.func main
    ret
)");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->classes.size(), 1u);
  EXPECT_EQ(image->classes[0].id, 0);
  EXPECT_EQ(image->classes[0].varCount, 1u);
  EXPECT_EQ(image->classes[0].mergedSymbols.size(), 1u);
}

TEST(ScriptImage, ChunksAfterTheClassListBelongToTheLastClass) {
  q7asm::AsmOutput out = q7asm::Assemble(R"(
    pushds "late"
    end
.func main
    end
.class 1
.func a
    ret
.var x int 1
)");
  ASSERT_TRUE(out.ok) << out.error;
  // A further "SYMB" and "VAR2" just before the pool, naming "late" (offset 1).
  std::vector<uint8_t> extra = {'S', 'Y', 'M', 'B', 0, 0,   0,   1,   0,   0, 0, 2, 0, 0, 0,
                                1,   0,   0,   0,   0, 'V', 'A', 'R', '2', 0, 0, 0, 1, 0, 0,
                                0,   0,   0,   0,   0, 1,   0,   0,   0,   7, 0, 0, 0, 1};
  std::vector<uint8_t> bytes = out.image;
  const char tag[] = "STRU";
  // Inserting at the pool's tag places the new chunks after the class list but still ahead of the
  // pool. The search range stops at four bytes, so the literal's closing NUL is not part of the
  // pattern.
  auto pool = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  bytes.insert(pool, extra.begin(), extra.end());
  ImageResult r = ParseScriptImage(bytes);
  ASSERT_EQ(r.status, ImageStatus::kOk) << r.message;
  const ImageClass& c = *r.image->findClass(1);
  EXPECT_EQ(Names(*r.image, c.ownSymbols), (std::vector<std::string>{"a", "late"}));
  EXPECT_EQ(c.varCount, 2u) << "the second VAR2 adds to the first";
  // Slot 0 is x from the first chunk; the spliced variable is appended as slot 1 and does not
  // replace it.
  EXPECT_EQ(c.initialValues[1].payload, 7u);
  EXPECT_EQ(r.image->classes[0].ownSymbols.size(), 1u) << "the top level keeps main only";
}

// The first prefix is four letters and two bytes, six in all, and the second is three bytes. Only
// the even one leaves the tag where the parser looks for it.
TEST(ScriptImage, PrefixIsSkippedWhenEvenAndHidesTheImageWhenOdd) {
  auto even = ParseScriptImage(Asm(".prefix \"ABCD\" 00 01\n    end\n"));
  ASSERT_EQ(even.status, ImageStatus::kOk) << even.message;
  EXPECT_EQ(even.image->prefixBytes, 6u);
  // 84 is the opcode that ends a task in the interpreter. Comparing the whole vector also shows
  // that no prefix bytes slipped into the code.
  EXPECT_EQ(even.image->code, std::vector<uint16_t>{84});

  auto odd = ParseScriptImage(Asm(".prefix 00 01 02\n    end\n"));
  EXPECT_EQ(odd.status, ImageStatus::kNoImage) << "STO3 at an odd offset is not found";
}

// The in-memory pools must be identical, so code that reads texts need not know how the pool was
// stored; only the flag tells the two apart.
TEST(ScriptImage, ScrambledPoolReadsAsThePlainOne) {
  auto plain = Load(kProgram, false);
  auto scrambled = Load(kProgram, true);
  ASSERT_TRUE(plain && scrambled);
  EXPECT_FALSE(plain->poolScrambled);
  EXPECT_TRUE(scrambled->poolScrambled);
  EXPECT_EQ(plain->pool, scrambled->pool);
  EXPECT_EQ(plain->poolSize + 1, plain->pool.size()) << "one guard NUL of our own";

  std::vector<uint8_t> bytes = Asm(kProgram, true);
  std::vector<uint8_t> plainBytes = Asm(kProgram, false);
  // Guards the test itself: if the assembler ignored the option, the equal pools above would prove
  // nothing.
  EXPECT_NE(bytes, plainBytes) << "the stored pool differs";
}

TEST(ScriptImage, PoolScramblingFollowsTheFormat) {
  // Scrambled byte i is the complement of (scrambled byte i-1 + plain byte
  // i), byte 0 the complement of plain byte 0.
  struct Case {
    // Worked for "AB": the complement of 0x41 is 0xBE. Then 0xBE + 0x42 = 0x100, which is 0x00 in
    // a byte, and its complement is 0xFF. The sum wraps at eight bits.
    std::vector<uint8_t> plain, scrambled;
  } cases[] = {
      {{'A', 'B'}, {0xBE, 0xFF}},
      {{'A', 'B', 0}, {0xBE, 0xFF, 0x00}},
      {{0x00}, {0xFF}},
      {{0x00, 0x00, 0x00}, {0xFF, 0x00, 0xFF}},
      {{0xFF, 0x01, 0x80}, {0x00, 0xFE, 0x81}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.plain;
    ScrambleStringPool(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, c.scrambled);
    // Runs on the buffer just scrambled, so each pair checks both directions, and both work in
    // place.
    UnscrambleStringPool(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, c.plain);
  }
}

TEST(ScriptImage, APoolScrambledByAnotherProducerDisassemblesAsThePlainOne) {
  const std::vector<uint8_t> plain = Asm(kProgram, false);
  // Scramble the pool here, byte by byte from the format's rule, so that
  // the assembler's own scrambler plays no part.
  std::vector<uint8_t> other = plain;
  const std::string_view stru = "STRU";
  auto tag = std::search(other.begin(), other.end(), stru.begin(), stru.end());
  ASSERT_NE(tag, other.end());
  // The tag tells the reader which kind of pool follows, so it must change together with the
  // bytes: STRU for a plain pool, STRG for a scrambled one.
  std::copy_n("STRG", 4, tag);
  uint8_t previous = 0;
  // Everything after the four tag bytes is pool data, up to the end of the image; there is no
  // length word to step over.
  for (auto it = tag + 4; it != other.end(); ++it) {
    *it = static_cast<uint8_t>(~(it == tag + 4 ? *it : previous + *it));
    // The chain runs over the scrambled bytes, so the value just written is carried forward, not
    // the plain one it replaced.
    previous = *it;
  }
  EXPECT_EQ(other, Asm(kProgram, true)) << "the assembler scrambles as the format does";

  // Removes the one line that may tell the two pools apart, with its newline. If no newline
  // follows, npos + 1 is 0 and the subtraction wraps to a huge count, so erase cuts to the end of
  // the text.
  auto dropPoolLine = [](std::string text) {
    const size_t at = text.find(".pool ");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
    return text;
  };
  const q7asm::DisasmOutput a = q7asm::Disassemble(plain);
  const q7asm::DisasmOutput b = q7asm::Disassemble(other);
  ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
  EXPECT_EQ(dropPoolLine(a.text), dropPoolLine(b.text));
  // Two listings could agree and both be wrong; finding a known text shows that the pool was
  // really decoded.
  EXPECT_NE(b.text.find("\"global text\""), std::string::npos) << b.text;
}

TEST(ScriptImage, UnscramblingFollowsTheStoredNeighbour) {
  // Byte 0 is complemented; byte i becomes ~b[i] - b[i-1] over the stored
  // bytes.
  uint8_t one[] = {0x5A};
  UnscrambleStringPool(one, 1);
  EXPECT_EQ(one[0], 0xA5) << "a one-byte pool is only complemented";

  // The third byte needs the stored 0x30, not the decoded 0xBF that replaces it. An in-place loop
  // must therefore keep the stored neighbour before overwriting it, or work from the end
  // backwards.
  uint8_t bytes[] = {0x10, 0x30, 0x25};
  UnscrambleStringPool(bytes, 3);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBF);  // 0xCF - 0x10
  EXPECT_EQ(bytes[2], 0xAA);  // 0xDA - 0x30

  std::vector<uint8_t> all(512);
  // Since 7 is odd, the first 256 entries take every byte value once; the shift term makes the
  // second half differ from the first by one.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::vector<uint8_t> copy = all;
  ScrambleStringPool(copy.data(), copy.size());
  EXPECT_NE(copy, all);
  UnscrambleStringPool(copy.data(), copy.size());
  EXPECT_EQ(copy, all) << "scrambling is undone exactly";
}

// Zero is mapped to 1 both when the record is stored and when it is looked up, so asking for
// either finds the same record.
TEST(ScriptImage, PatchOfCompileTimeZeroIsFiledUnderOne) {
  auto image = Load(R"(
.patch 0 100:104
.patch 55 7:9 20:30
.patch 55 1:2
    end
)");
  ASSERT_TRUE(image);
  ASSERT_EQ(image->patches.size(), 2u);
  EXPECT_EQ(image->patches[0].compileTime, 1u);
  ASSERT_NE(image->findPatch(0), nullptr);
  EXPECT_EQ(image->findPatch(1), image->findPatch(0));
  EXPECT_EQ(image->findPatch(0)->pairs[0], std::make_pair(100u, 104u));
  ASSERT_NE(image->findPatch(55), nullptr);
  // The earlier record had two pairs and the later one has one, so a count of 1 rules out both
  // keeping the old record and merging them into three pairs.
  EXPECT_EQ(image->findPatch(55)->pairs.size(), 1u) << "a later record replaces an earlier one";
  EXPECT_EQ(image->findPatch(56), nullptr);
}

// The pool is four bytes without a closing NUL. The text at offset 1 ends only because of the
// extra guard byte at index 4, which is itself not a valid offset.
TEST(ScriptImage, UnterminatedPoolStillEndsItsLastText) {
  auto image = Load(R"(
.poolbytes 00 41 42 43
.var @1 string @1
    end
)");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->poolSize, 4u);
  EXPECT_EQ(Text(*image, 1), "ABC");
  EXPECT_EQ(image->text(0), nullptr) << "offset 0 is never a text";
  EXPECT_EQ(image->text(4), nullptr) << "the guard byte is not part of the pool";
}

// Parsing stops at a tag it does not know and keeps what was read before it, so the single code
// word survives and the load still succeeds.
TEST(ScriptImage, AnUnknownTagEndsTheImage) {
  auto r = ParseScriptImage(Asm(".pool none\n.tail \"JUNK\" 01 02 03\n    end\n"));
  ASSERT_EQ(r.status, ImageStatus::kOk) << r.message;
  EXPECT_EQ(r.image->poolSize, 0u);
  EXPECT_EQ(r.image->code.size(), 1u);
}

// One refused program. The name becomes part of the test's name, so it must be unique and made
// only of characters that are valid in an identifier.
struct MalformedCase {
  const char* name;
  const char* source;
  ImageStatus status;
  const char* message;  // a part of the refusal
};

// GoogleTest finds this by argument lookup and prints the case name; otherwise it would dump the
// struct's raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class Malformed : public testing::TestWithParam<MalformedCase> {};

// A refusal must hand back no image at all, so a caller cannot go on with a half-built one.
TEST_P(Malformed, IsRefusedWithAReason) {
  const MalformedCase& c = GetParam();
  ImageResult r = ParseScriptImage(Asm(c.source));
  EXPECT_EQ(r.status, c.status) << r.message;
  EXPECT_EQ(r.image, nullptr);
  EXPECT_NE(r.message.find(c.message), std::string::npos)
      << "message \"" << r.message << "\" should mention \"" << c.message << "\"";
}

// Offsets and counts are read as unsigned, so -8 appears as 4294967288. The count 0xFFFFFFFF is
// there because multiplying it by a record size would wrap in 32 bits. The father cycles have
// lengths one, two and three.
INSTANTIATE_TEST_SUITE_P(
    ScriptImage, Malformed,
    testing::Values(
        MalformedCase{"NoSto3", ".sto3 off\n.pool none\n", ImageStatus::kNoImage, "no STO3"},
        MalformedCase{"CodeCountTooLarge", ".sto3 count 1000\n    end\n", ImageStatus::kMalformed,
                      "STO3 count 1000"},
        MalformedCase{"SymbolCountTooLarge", ".symb count 99\n    end\n.func f\n",
                      ImageStatus::kMalformed, "SYMB count 99"},
        MalformedCase{"SymbolCountHuge", ".symb count 0xFFFFFFFF\n    end\n.func f\n",
                      ImageStatus::kMalformed, "SYMB count 4294967295"},
        MalformedCase{"VariableCountTooLarge", ".class 1\n.var2 count 50\n.var x int 1\n",
                      ImageStatus::kMalformed, "VAR2 count 50"},
        MalformedCase{"ClassCountTooLarge", ".obj3 count 40\n.class 1\n", ImageStatus::kMalformed,
                      "OBJ3 count 40"},
        MalformedCase{"PatchCountTooLarge", ".ptch count 7\n.patch 1 2:3\n",
                      ImageStatus::kMalformed, "PTCH count 7"},
        MalformedCase{"SymbolNameOutsidePool", ".func @400\n    end\n", ImageStatus::kMalformed,
                      "name offset 400"},
        MalformedCase{"SymbolNameZero", ".func @0\n    end\n", ImageStatus::kMalformed,
                      "name offset 0"},
        MalformedCase{"SymbolNameNegative", ".func @-8\n    end\n", ImageStatus::kMalformed,
                      "name offset 4294967288"},
        MalformedCase{"VariableNameOutsidePool", ".var @77 int 1\n", ImageStatus::kMalformed,
                      "variable name offset 77"},
        MalformedCase{"StringConstantOutsidePool", ".var s string @300\n", ImageStatus::kMalformed,
                      "string constant offset 300"},
        MalformedCase{"NegativeClassId", ".class -4\n", ImageStatus::kMalformed, "class id -4"},
        MalformedCase{"FatherCycle", ".class 1 father 2\n.class 2 father 1\n",
                      ImageStatus::kMalformed, "its own ancestor"},
        MalformedCase{"OwnFather", ".class 3 father 3\n", ImageStatus::kMalformed,
                      "its own ancestor"},
        MalformedCase{"LongerCycle", ".class 1 father 3\n.class 2 father 1\n.class 3 father 2\n",
                      ImageStatus::kMalformed, "its own ancestor"},
        MalformedCase{"TruncatedCompileTime", ".pool none\n.tail \"CTIM\" 0000\n",
                      ImageStatus::kMalformed, "truncated"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(ScriptImage, LoosenessTheFormatAllowsStillLoads) {
  // A father that names no class is none; the stored id stays.
  auto lost = Load(".class 1 father 12\n.var a int 1\n    end\n");
  // The father field is an index with -1 for none, while the stored id is kept separately and
  // unchanged.
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->findClass(1)->fatherId, 12);
  EXPECT_EQ(lost->findClass(1)->father, -1);
  EXPECT_EQ(lost->findClass(1)->varCount, 1u);

  // The top level as father lends its functions, not its variables.
  auto top = Load(R"(
.var g1 int 5
.var g2 int 6
    end
.func Shared
    push0
    ret
.class 1 father 0
.var own int 7
.func Own
    push1
    ret
)");
  ASSERT_TRUE(top);
  const ImageClass& c = *top->findClass(1);
  EXPECT_EQ(c.father, 0);
  // The two globals take no slots in the object: they stay in class zero, where the interpreter
  // reaches them with opcodes of their own. Counting them here would shift the object's variable
  // indexes by two.
  EXPECT_EQ(c.firstOwnVar, 0u);
  ASSERT_EQ(c.varCount, 1u);
  EXPECT_EQ(c.initialValues[0].payload, 7u) << "the object's own variable keeps its value";
  ASSERT_EQ(c.mergedSymbols.size(), 2u);
  // The merged table is ordered by pool offset, not by text, so Shared comes before Own here.
  EXPECT_EQ(Text(*top, c.mergedSymbols[0].name) + Text(*top, c.mergedSymbols[1].name),
            "SharedOwn");
  EXPECT_STREQ(ImageVariableName(*top, c, 0), "own");

  // Function addresses at and beyond the end of the code are kept.
  auto ends = Load("    end\n.func AtEnd = 1\n.func Beyond = 5000\n");
  ASSERT_TRUE(ends);
  ASSERT_EQ(ends->classes[0].ownSymbols.size(), 2u);
  // The code is one word long, so address 1 is already past its end. Loading accepts it; the
  // interpreter compares the address with the code length when a call is made and ends the task
  // there.
  EXPECT_EQ(FindOwnSymbol(*ends, ends->classes[0], "AtEnd")->address, 1u);
  EXPECT_EQ(FindOwnSymbol(*ends, ends->classes[0], "Beyond")->address, 5000u);

  // A later code chunk and a later class list replace the earlier ones.
  auto again = Load(
      ".pool none\n    end\n    end\n.class 3\n"
      ".tail \"STO3\" 00000001 0009 \"OBJ3\" 00000001 00000007 ffffffff 00000000\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->code, std::vector<uint16_t>{9});
  // The top level and class 7 remain; class 3 from the earlier list is gone, not merged in.
  ASSERT_EQ(again->classes.size(), 2u);
  EXPECT_EQ(again->classes[1].id, 7);
  EXPECT_EQ(again->findClass(3), nullptr);
  // An empty later list leaves the top level, which takes what follows.
  auto emptied = Load(
      ".pool none\n    end\n.class 3\n.var a int 1\n"
      ".tail \"OBJ3\" 00000000 \"VAR2\" 00000000\n");
  ASSERT_TRUE(emptied);
  EXPECT_EQ(emptied->classes.size(), 1u);
}

TEST(ScriptImage, DuplicateAndZeroClassIdsAreRefused) {
  // Built from raw class headers: the assembler keeps ids apart.
  auto classList = [](std::initializer_list<int32_t> ids) {
    std::string tail = ".pool none\n.obj3 off\n.tail \"OBJ3\" ";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(ids.size()));
    tail += hex;
    for (int32_t id : ids) {
      std::snprintf(hex, sizeof hex, " %08x", static_cast<uint32_t>(id));
      tail += hex;
      tail += " ffffffff 00000000";
    }
    return ParseScriptImage(Asm(tail + "\n    end\n"));
  };
  ImageResult twice = classList({5, 5});
  EXPECT_EQ(twice.status, ImageStatus::kMalformed);
  EXPECT_NE(twice.message.find("class id 5 is used twice"), std::string::npos) << twice.message;
  ImageResult zero = classList({0});
  EXPECT_EQ(zero.status, ImageStatus::kMalformed);
  EXPECT_NE(zero.message.find("class id 0"), std::string::npos) << zero.message;
  // The control case: distinct ids in descending order load, so the refusals above come from the
  // ids and not from how the list was built.
  EXPECT_EQ(classList({7, 1}).status, ImageStatus::kOk);
}

// Cuts the image at every length from nothing to complete. Either outcome is allowed, but an
// accepted image must have its top level and a refusal must give a reason.
TEST(ScriptImage, EveryTruncationIsLoadedOrRefusedSafely) {
  std::vector<uint8_t> bytes = Asm(kProgram, true);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    ImageResult r = ParseScriptImage(std::span(bytes).first(n));
    if (r.status == ImageStatus::kOk) {
      ASSERT_FALSE(r.image->classes.empty());
    } else {
      EXPECT_FALSE(r.message.empty()) << "a refusal at length " << n << " says why";
    }
  }
  EXPECT_EQ(ParseScriptImage(bytes).status, ImageStatus::kOk);
  // Three bytes cannot hold a four-byte tag, so this is a missing image, not a malformed one.
  EXPECT_EQ(ParseScriptImage(std::span(bytes).first(3)).status, ImageStatus::kNoImage);
}

TEST(ScriptImage, DeepHierarchiesAreBoundedInWhatTheyAllocate) {
  // 2000 classes in one chain, each holding the root's 2100 variables.
  std::string source = ".class 1\n";
  for (int i = 0; i < 2100; ++i) source += ".var v int 1\n";
  for (int i = 2; i <= 2000; ++i) {
    source += ".class " + std::to_string(i) + " father " + std::to_string(i - 1) + "\n";
  }
  // About 4,100 source lines would expand to 2000 x 2100 = 4,200,000 variable slots, because each
  // class repeats its father's. The parser has to limit the total, as no single class here is
  // unusual.
  ImageResult r = ParseScriptImage(Asm(source));
  EXPECT_EQ(r.status, ImageStatus::kMalformed);
  EXPECT_NE(r.message.find("variable slots"), std::string::npos) << r.message;
}

// Keeps files in a map and logs every name requested, misses included, so a test can check which
// names were tried and in what order.
class FakeFiles {
 public:
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<std::string> asked;
  // The returned function refers to this object, which must outlive it. A missing name gives an
  // empty optional, which differs from a file that exists with no bytes.
  ReadFileFn reader() {
    return [this](const std::string& name) -> std::optional<std::vector<uint8_t>> {
      asked.push_back(name);
      auto it = files.find(name);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(ScriptImageFile, IsLookedUpAsAskedThenUnderTheScriptPath) {
  FakeFiles fs;
  fs.files["L\\intro.obj"] = Asm("    end\n");
  ImageResult r = LoadScriptImageFile("intro", fs.reader());
  EXPECT_EQ(r.status, ImageStatus::kOk) << r.message;
  EXPECT_EQ(fs.asked, (std::vector<std::string>{"intro", "L\\intro.obj"}));

  // Without clearing the log, the next check would still see the two requests of the first load.
  fs.asked.clear();
  fs.files["intro"] = Asm("    push0\n    end\n");
  r = LoadScriptImageFile("intro", fs.reader());
  ASSERT_EQ(r.status, ImageStatus::kOk);
  EXPECT_EQ(r.image->code.size(), 2u) << "the name as asked comes first";
  EXPECT_EQ(fs.asked, std::vector<std::string>{"intro"});

  EXPECT_EQ(ScriptPathName("scripts/%s.q7", "a\\b"), "scripts/a\\b.q7");
  // A pattern with no placeholder is returned as it stands and the name is ignored.
  EXPECT_EQ(ScriptPathName("fixed", "x"), "fixed");
}

TEST(ScriptImageFile, MissingFilePrintsFileNotFound) {
  FakeFiles fs;
  fs.files["empty"] = {};
  // An empty file is reported in the same way as one that does not exist. Output is captured
  // afresh in each round, so the message must appear exactly once per load.
  for (const char* name : {"nothing", "empty"}) {
    testing::internal::CaptureStdout();
    ImageResult r = LoadScriptImageFile(name, fs.reader());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found.\n");
    EXPECT_EQ(r.status, ImageStatus::kFileNotFound) << name;
    EXPECT_EQ(r.image, nullptr);
  }
}

// The printed line is the same as for a missing file, so only the status tells a caller that the
// file was there but held no image.
TEST(ScriptImageFile, FileWithoutImagePrintsFileNotFoundAndAsksForAReset) {
  FakeFiles fs;
  fs.files["notes.txt"] = {'h', 'e', 'l', 'l', 'o'};
  testing::internal::CaptureStdout();
  ImageResult r = LoadScriptImageFile("notes.txt", fs.reader());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "File not found.\n");
  EXPECT_EQ(r.status, ImageStatus::kNoImage);
}

// A class that is its own father is found to be an image and then refused. The reason goes to
// stderr with the file's name, and stdout must stay empty, unlike the two not-found cases.
TEST(ScriptImageFile, MalformedImageIsRefusedOnTheErrorStream) {
  FakeFiles fs;
  fs.files["bad"] = Asm(".class 1 father 1\n");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  ImageResult r = LoadScriptImageFile("bad", fs.reader());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, ImageStatus::kMalformed);
  EXPECT_NE(err.find("\"bad\" refused"), std::string::npos) << err;
}

}  // namespace
}  // namespace script
