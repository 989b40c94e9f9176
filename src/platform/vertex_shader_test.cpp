// The vertex-shader assembler, validator, disassembler and interpreter.

#include "platform/vertex_shader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace platform::vs {
namespace {

// A failed assembly is recorded with its text and errors, but the test goes on with whatever
// tokens came back, because gtest's fatal ASSERT macros need a function returning void.
std::vector<uint32_t> Tokens(const std::string& text) {
  std::vector<uint32_t> tokens;
  std::string errors;
  EXPECT_TRUE(Assemble(text.data(), text.size(), &tokens, &errors)) << text << errors;
  return tokens;
}

// Runs the text through the assembler and then the validator, so a failure here can come from
// either; the message printed last tells which. The Program is returned even after a failed
// expectation.
Program Validated(const std::string& text) {
  Program program;
  std::string error;
  const std::vector<uint32_t> tokens = Tokens(text);
  EXPECT_TRUE(Validate(tokens, &program, &error)) << text << error;
  return program;
}

// Copies the bit pattern, not the value: Bits(1) is 0x3F800000. The def words hold constants in
// this form.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Words written from the token layout alone: parameter bit 31, type in
// bits 28-30, mask or swizzle in bits 16-23, negation 1 in bits 24-27,
// relative addressing bit 13.
TEST(VertexShaderAssembler, WritesTheDocumentedWords) {
  // In 0xC00F0000 bit 31 marks a parameter, type 4 the output registers, F the full mask and 0 is
  // oPos. In 0x90E40000 type 1 is an input and E4 is the plain swizzle, two bits per component
  // from x upwards: 0, 1, 2, 3.
  EXPECT_EQ(Tokens("vs.1.1\nmov oPos, v0\n"),
            (std::vector<uint32_t>{0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF}));
  // 0xA1FF2016 packs a whole operand: type 2 for a constant, 1 for negation, FF for .w in all four
  // places, 0x2000 for the a0.x addressing and 0x16 for the offset 22. The swizzle .zyxw becomes
  // C6.
  EXPECT_EQ(Tokens("vs.1.1\nmov a0.x, v4.x\nmad r3.xy, -c[a0.x + 22].w, v1.zyxw, r11\n"
                   "m4x4 oPos, v0, c0\n"),
            (std::vector<uint32_t>{0xFFFE0101,
                                   0x00000001, 0xB0010000, 0x90000004,
                                   0x00000004, 0x80030003, 0xA1FF2016, 0x90C60001, 0x80E4000B,
                                   0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,
                                   0x0000FFFF}));
  // A def carries its four values as raw float words after the destination, where 0x5F is c95.
  // Partial masks show in bits 16-19: .x is 1, .w is 8 and .xz is 5. A source without a swizzle is
  // still written as E4, whatever the destination's mask.
  EXPECT_EQ(Tokens("vs.1.0\ndef c95, 1, -0.5, 0, 2\nmov oPos, c95\nmov oFog.x, v0.w\n"
                   "mov oD1.w, v0\nmov oT7.xz, v0\n"),
            (std::vector<uint32_t>{0xFFFE0100, 0x00000051, 0xA00F005F, Bits(1), Bits(-0.5f),
                                   Bits(0), Bits(2), 0x00000001, 0xC00F0000, 0xA0E4005F,
                                   0x00000001, 0xC0010001, 0x90FF0000, 0x00000001, 0xD0080001,
                                   0x90E40000, 0x00000001, 0xE0050007, 0x90E40000, 0x0000FFFF}));
}

TEST(VertexShaderAssembler, ReadsCommentsCaseAndSpellings) {
  // Mixes both comment signs, upper case, the underscore form of the version, spaces inside
  // brackets, a CRLF line end, a colour mask and the offset written before a0.x.
  const std::string text =
      "; a comment line\n"
      "  VS_1_1   // the version\n"
      "\n"
      "M4X4 OPOS, V0, C[ 4 ] ; trailing\r\n"
      "mov r0.rgba, c[5 + a0.x].xyz\n"
      "mov oD0, r0\n";
  // Both texts must give the same words, so a spelling leaves no trace in the tokens. The
  // three-letter swizzle .xyz repeats its last letter and equals .xyzz.
  EXPECT_EQ(Tokens(text), Tokens("vs.1.1\nm4x4 oPos, v0, c4\nmov r0, c[a0.x + 5].xyzz\n"
                                 "mov oD0, r0\n"));
}

TEST(VertexShaderAssembler, ReadsOnlyTheLengthItIsGiven) {
  // The last byte (here the 0 of "r0" without a line break) is not read.
  const std::string text = "vs.1.1\nmov oPos, v0\nmov r0, r0";
  std::vector<uint32_t> tokens;
  std::string errors;
  // One byte less leaves "mov r0, r", which has no register number. Reading past the given length
  // would find the 0 and wrongly accept the line.
  EXPECT_FALSE(Assemble(text.data(), text.size() - 1, &tokens, &errors));
  EXPECT_NE(errors.find("line 3"), std::string::npos) << errors;
  EXPECT_TRUE(tokens.empty());
  EXPECT_TRUE(Assemble(text.data(), text.size(), &tokens, &errors)) << errors;
  // A zero byte ends the text.
  const char withZero[] = "vs.1.1\nmov oPos, v0\n\0garbage";
  // The size passed here includes the word after the zero byte and the literal's own terminator,
  // so the assembler has to stop at the first zero itself. Otherwise "garbage" would be an unknown
  // instruction.
  EXPECT_TRUE(Assemble(withZero, sizeof withZero, &tokens, &errors)) << errors;
}

TEST(VertexShaderAssembler, RefusesFaultsNamingTheLine) {
  struct Case {
    const char* text;
    // Searched for as a substring of the errors, so a row passes even when further messages are
    // reported beside it.
    const char* expected;
  };
  // Many rows sit just past a limit: m4x4 from c93 would read c93 to c96, one beyond c95, and r12
  // and v16 are the first numbers outside their files. Rows about some other line also write oPos
  // properly, so that its absence is not a second fault. The last row leaves it out on purpose,
  // and the error names the last instruction's line, not the blank one after it.
  const Case cases[] = {
      {"", "no version line"},
      {"vs.2.0\nmov oPos, v0\n", "line 1: expected vs.1.0 or vs.1.1"},
      {"vs.1.1\nfoo r0, v0\nmov oPos, v0\n", "line 2: unknown instruction 'foo'"},
      {"vs.1.1\nmov oPos, v16\n", "line 2: register 'v16' is beyond"},
      {"vs.1.1\nmov r12, v0\nmov oPos, v0\n", "line 2: register 'r12' is beyond"},
      {"vs.1.1\nmov oPos, c96\n", "line 2: register 'c96' is beyond"},
      {"vs.1.1\nmov oPos, c[a0.x + 96]\n", "line 2: constant index 96 is beyond"},
      {"vs.1.1\nmov oT8, v0\nmov oPos, v0\n", "line 2: register 'oT8' is beyond"},
      {"vs.1.1\nmov oPos, v0.xyzwx\n", "line 2: bad swizzle"},
      {"vs.1.1\nmov oPos, v0.q\n", "line 2: bad swizzle"},
      {"vs.1.1\nmov oPos.yx, v0\n", "line 2: bad write mask"},
      {"vs.1.1\nmov oPos.xx, v0\n", "line 2: bad write mask"},
      {"vs.1.1\nmov oPos, v0.\n", "line 2: empty swizzle"},
      {"vs.1.1\nadd oPos, v0\n", "line 2: add takes 3 operands"},
      {"vs.1.1\nmov v0, r0\nmov oPos, v0\n", "line 2: this register cannot be written"},
      {"vs.1.1\nmov c0, r0\nmov oPos, v0\n", "line 2: this register cannot be written"},
      {"vs.1.1\nmov r0, oPos\nmov oPos, v0\n", "line 2: this register cannot be read"},
      {"vs.1.1\nadd a0.x, v0, v0\nmov oPos, v0\n", "line 2: a0 is written only by mov"},
      {"vs.1.1\nmov a0, v0\nmov oPos, v0\n", "line 2: a0 is written only by mov"},
      {"vs.1.0\nmov a0.x, v0\nmov oPos, v0\n", "line 2: the address register needs version 1.1"},
      {"vs.1.0\nmov oPos, c[a0.x]\n", "line 2: relative addressing needs version 1.1"},
      {"vs.1.1\nadd oPos, c0, c1\n", "line 2: more than one constant register"},
      {"vs.1.1\nm4x4 oPos, v0, c93\n", "line 2: source register number out of range"},
      {"vs.1.1\nm4x4 oPos, v0, c0.x\n", "line 2: a matrix is read without swizzle"},
      {"vs.1.1\nm3x2 r0, v0, c0\nmov oPos, v0\n", "line 2: write mask reaches beyond"},
      {"vs.1.1\nfrc r0, v0\nmov oPos, v0\n", "line 2: frc writes only x and y"},
      {"vs.1.1\ndef c0, 1, 2, 3\nmov oPos, v0\n", "line 2: def takes a constant and four values"},
      {"vs.1.1\ndef c0, 1, 2, 3, x\nmov oPos, v0\n", "line 2: bad value 'x'"},
      {"vs.1.1\ndef r0, 1, 2, 3, 4\nmov oPos, v0\n", "line 2: def needs a whole constant"},
      {"vs.1.1\nmov r0, c[a0.y]\nmov oPos, v0\n", "line 2: bad constant index"},
      {"vs.1.1\nmov r0, v0\n\n", "line 2: oPos is never written"},
  };
  for (const Case& c : cases) {
    // Starts with a word in it, so that the emptiness check below proves a failed Assemble clears
    // its output and does not merely leave it alone.
    std::vector<uint32_t> tokens{1};
    std::string errors;
    EXPECT_FALSE(Assemble(c.text, std::strlen(c.text), &tokens, &errors)) << c.text;
    EXPECT_NE(errors.find(c.expected), std::string::npos) << c.text << " gave " << errors;
    EXPECT_TRUE(tokens.empty()) << c.text;
  }
  // Every faulty line is named, not only the first.
  std::vector<uint32_t> tokens;
  std::string errors;
  // The good line between the two bad ones shows that reading goes on after an error.
  const std::string two = "vs.1.1\nbad\nmov oPos, v0\nworse\n";
  EXPECT_FALSE(Assemble(two.data(), two.size(), &tokens, &errors));
  EXPECT_NE(errors.find("line 2:"), std::string::npos) << errors;
  EXPECT_NE(errors.find("line 4:"), std::string::npos) << errors;
}

TEST(VertexShaderAssembler, RefusesProgramsOverTheSlotLimit) {
  std::string text = "vs.1.1\n";
  for (uint32_t i = 0; i < kMaxSlots / 4; ++i) text += "m4x4 oPos, v0, c0\n";
  // A program exactly at the limit must still assemble; the result is not needed.
  Tokens(text);
  text += "mov r0, v0\n";
  std::vector<uint32_t> tokens;
  std::string errors;
  EXPECT_FALSE(Assemble(text.data(), text.size(), &tokens, &errors));
  EXPECT_NE(errors.find("line 34: more than 128 instruction slots"), std::string::npos) << errors;
}

// Every instruction, every register kind, masks, swizzles, negation and
// relative addressing: assembled, validated, disassembled and assembled
// again give the same words.
const char kEverything[] =
    "vs.1.1\n"
    "def c90, 1.5, -0.25, 3.40282347e+38, 1e-20\n"
    "nop\n"
    "mov a0.x, v15.y\n"
    "mov r0, c[a0.x + 3]\n"
    "add r1.xw, -r0.yzwx, v1\n"
    "sub r2, v2.x, c[a0.x].wzyx\n"
    "mad r3.yz, r1, -v3.xxyy, c7\n"
    "mul r4, r3, v8\n"
    "rcp r5.x, r4.y\n"
    "rsq r5.y, -r4\n"
    "dp3 r6, r5, v6\n"
    "dp4 r7.w, r6, c95\n"
    "min r8, r7, v7\n"
    "max r9, r8, v9\n"
    "slt r10, r9, v10\n"
    "sge r11, r10, v11\n"
    "exp r0.z, v12.z\n"
    "log r1.y, v13\n"
    "lit r2, r1\n"
    "dst r3, r2, r1\n"
    "frc r4.xy, r3\n"
    "m4x4 oPos, r4, c[a0.x + 10]\n"
    "m4x3 oT0.xyz, v0, c20\n"
    "m3x4 oT1, v1, r8\n"
    "m3x3 oT7.xy, v2, v12\n"
    "m3x2 oD0.xy, v3, c30\n"
    "expp oD1, v4.w\n"
    "logp oFog.x, -v5.z\n"
    "mov oPts.x, v6\n";

TEST(VertexShaderDisassembler, RoundTripsEveryInstruction) {
  const std::vector<uint32_t> tokens = Tokens(kEverything);
  Program program;
  std::string error;
  // Fatal, unlike most checks here, because the disassembly and the summary fields below mean
  // nothing without a valid program.
  ASSERT_TRUE(Validate(tokens, &program, &error)) << error;
  const std::string text = Disassemble(program);
  // Compares words and not text, since the disassembler may spell an operand differently from the
  // source. The def values, among them the largest float and 1e-20, only survive if they are
  // printed with enough digits to read back bit for bit.
  EXPECT_EQ(Tokens(text), tokens) << text;
  // The terms above one are the costly instructions in program order: exp and log take 10 slots
  // each, lit and frc 3, and a matrix macro one per row, so m3x4 takes 4 and m3x2 takes 2.
  EXPECT_EQ(program.slots, 1u + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 10 + 10 +
                               3 + 1 + 3 + 4 + 3 + 4 + 3 + 2 + 1 + 1 + 1);
  // One bit per input register. v14 is named nowhere in the text: it counts as read only because
  // m3x3 with v12 takes the rows v12, v13 and v14.
  EXPECT_EQ(program.inputsRead, 0xFFFF);
  // Bits 0, 1 and 7, for oT0, oT1 and oT7.
  EXPECT_EQ(program.texCoordsWritten, 0x83u);
  EXPECT_TRUE(program.writesFog);
  EXPECT_TRUE(program.writesColour[0] && program.writesColour[1]);
}

TEST(VertexShaderValidator, RefusesBrokenTokenStreams) {
  // Eight words, which the rows below address by index: 0 version, 1 first mov, 2 its destination
  // r0, 3 its source c[a0.x + 2], 4 second mov, 5 its destination oPos, 6 its source r0, 7 the end
  // token. Changing this text shifts those indices.
  const std::vector<uint32_t> good = Tokens("vs.1.1\nmov r0, c[a0.x + 2]\nmov oPos, r0\n");
  struct Case {
    std::vector<uint32_t> tokens;
    const char* expected;
  };
  // Returns a copy of the good stream with one word replaced, so each row using it differs from a
  // valid program in a single word.
  auto with = [&](size_t at, uint32_t word) {
    std::vector<uint32_t> t = good;
    t[at] = word;
    return t;
  };
  std::vector<uint32_t> truncated(good.begin(), good.end() - 1);
  // Keeps the version, the first mov and its destination, so the source operand is missing.
  std::vector<uint32_t> cut(good.begin(), good.begin() + 3);
  std::vector<uint32_t> trailing = good;
  trailing.push_back(0);
  // Each changed word breaks one field. 0x20E42002 lacks the parameter bit, 0xA2E42002 has 2 in
  // the negation field, 0x801F0000 sets bit 20 above the mask, and 0xA0E4207F asks for constant
  // 127. Putting r0 at index 5 takes away the only oPos write. The comment token 0x0005FFFE
  // announces five words where one is left.
  const Case cases[] = {
      {{}, "no version token"},
      {with(0, 0xFFFE0200), "unknown version"},
      {truncated, "no end token"},
      {cut, "instruction runs past the end"},
      {trailing, "words after the end token"},
      {with(1, 0x00000012), "unknown opcode 18"},
      {with(1, 0x01000001), "bad instruction token"},
      {with(2, 0x000F0000), "bad destination token"},
      {with(2, 0x801F0000), "bad destination token"},
      {with(3, 0x20E42002), "bad source token"},
      {with(3, 0xA2E42002), "bad source token"},
      {with(3, 0xA0E4207F), "source register number out of range"},
      {with(3, 0x90E42000), "only constants are addressed"},
      {with(3, 0xB0E40000), "this register cannot be read"},
      {with(2, 0x800F000C), "destination register number out of range"},
      {with(2, 0xF00F0000), "this register cannot be written"},
      {with(2, 0x80000000), "empty write mask"},
      {with(5, 0x800F0000), "oPos is never written"},
      {{0xFFFE0101, 0x0005FFFE, 0x0000FFFF}, "comment runs past the end"},
  };
  for (const Case& c : cases) {
    Program program;
    std::string error;
    EXPECT_FALSE(Validate(c.tokens, &program, &error)) << c.expected;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.expected << " gave " << error;
  }
  // Comments are skipped.
  std::vector<uint32_t> commented = good;
  // The upper half of 0x0002FFFE is the comment's length in words, here the two that follow. Those
  // two are no valid instructions, so the stream only passes if they are stepped over unread.
  commented.insert(commented.begin() + 1, {0x0002FFFE, 0x12345678, 0xFFFFFFFF});
  Program program;
  std::string error;
  EXPECT_TRUE(Validate(commented, &program, &error)) << error;
  // Just the two movs; the comment leaves no entry in the code.
  EXPECT_EQ(program.code.size(), 2u);
}

// --- Interpreter -----------------------------------------------------------

struct Vertex {
  // Zeroed, so an attribute a test does not set reads as four zeros. Tests use v0 that way to get
  // a zero operand.
  float v[kInputRegisters][4] = {};
};

// Adds the version line and a closing write of oPos, which the validator demands, so a body holds
// only the instructions under test. It must end in a line break, or the added mov would join its
// last line. In the result, position is thus a copy of v0.
Outputs RunText(const std::string& body, const Vertex& vertex,
                const std::vector<std::array<float, 4>>& constants = {}) {
  const Program program = Validated("vs.1.1\n" + body + "mov oPos, v0\n");
  Outputs out;
  // The arrays lie one after another in the vector, so its data can be read as rows of four
  // floats. The count goes along because constants beyond it must read as zeros; with no constants
  // it is 0.
  Run(program, vertex.v, reinterpret_cast<const float(*)[4]>(constants.data()),
      static_cast<uint32_t>(constants.size()), &out);
  return out;
}

void ExpectVector(const float* got, std::array<float, 4> want, const std::string& what) {
  for (int i = 0; i < 4; ++i) {
    // Infinities are compared exactly, since their difference is NaN and would fail any tolerance.
    if (std::isinf(want[i])) {
      EXPECT_EQ(got[i], want[i]) << what << " component " << i;
    } else {
      // The tolerance is absolute up to 1 and relative above it: 1e-6 for 0.125, but about 0.0066
      // for 6561.
      EXPECT_NEAR(got[i], want[i], 1e-6f * std::max(1.0f, std::fabs(want[i])))
          << what << " component " << i;
    }
  }
}

TEST(VertexShaderInterpreter, ComputesEachInstruction) {
  Vertex in;
  // These become v1, v2 and v3, with values that mix signs, fractions and powers of two so that
  // most results are exact. v0 stays zero for the rows on rcp, rsq and logarithms of zero.
  const float a[4] = {0.5f, -2, 4, 0.25f}, b[4] = {3, 0.5f, -1, 8}, c[4] = {1, 1, 1, -1};
  std::memcpy(in.v[1], a, 16);
  std::memcpy(in.v[2], b, 16);
  std::memcpy(in.v[3], c, 16);
  const float inf = INFINITY;
  struct Case {
    const char* body;
    std::array<float, 4> want;
  };
  // Scalar instructions read w when no swizzle is given, so rcp of v1 is 1 / 0.25 = 4. rsq and log
  // take the absolute value: log of -8 is 3. expp of 0.5 gives 2^0, the fraction 0.5, 2^0.5 and 1.
  // lit of (3, 0.5, -1, 8) gives 3 and 0.5^8 = 0.00390625, and a negative x or y counts as zero.
  // frc of -0.25 is 0.75, as it subtracts the floor, -1.
  const Case cases[] = {
      {"mov oT0, v1.wzyx\n", {0.25f, 4, -2, 0.5f}},
      {"add oT0, v1, -v2\n", {-2.5f, -2.5f, 5, -7.75f}},
      {"sub oT0, v1, v2\n", {-2.5f, -2.5f, 5, -7.75f}},
      {"mul oT0, v1, v2\n", {1.5f, -1, -4, 2}},
      {"mad oT0, v1, v2, v3\n", {2.5f, 0, -3, 1}},
      {"dp3 oT0, v1, v2\n", {-3.5f, -3.5f, -3.5f, -3.5f}},
      {"dp4 oT0, v1, v2\n", {-1.5f, -1.5f, -1.5f, -1.5f}},
      {"min oT0, v1, v2\n", {0.5f, -2, -1, 0.25f}},
      {"max oT0, v1, v2\n", {3, 0.5f, 4, 8}},
      {"slt oT0, v1, v2\n", {1, 1, 0, 1}},
      {"sge oT0, v1, v2\n", {0, 0, 1, 0}},
      {"rcp oT0, v1\n", {4, 4, 4, 4}},
      {"rcp oT0, v1.x\n", {2, 2, 2, 2}},
      {"rcp oT0, v0.x\n", {inf, inf, inf, inf}},
      {"rsq oT0, -v1.z\n", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"rsq oT0, v0\n", {inf, inf, inf, inf}},
      {"exp oT0, v1.z\n", {16, 16, 16, 16}},
      {"log oT0, -v2.w\n", {3, 3, 3, 3}},
      {"log oT0, v0\n", {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}},
      {"expp oT0, -v2.x\n", {0.125f, 0, 0.125f, 1}},
      {"expp oT0, v1.x\n", {1, 0.5f, 1.41421356f, 1}},
      {"logp oT0, -v1.z\n", {2, 1, 2, 1}},
      {"logp oT0, v2.x\n", {1, 1.5f, 1.5849625f, 1}},
      {"logp oT0, v0.x\n", {-FLT_MAX, 1, -FLT_MAX, 1}},
      {"lit oT0, v2.xyzw\n", {1, 3, 0.00390625f, 1}},
      {"lit oT0, v1\n", {1, 0.5f, 0, 1}},
      {"lit oT0, v2.yxzw\n", {1, 0.5f, 6561, 1}},
      {"lit oT0, -v2.xxxy\n", {1, 0, 0, 1}},
      {"dst oT0, v1, v2\n", {1, -1, 4, 8}},
      {"frc oT0.xy, -v1.wyzx\n", {0.75f, 0, 0, 0}},
      {"mov oT0, v1\nmov oT0.yw, v2\n", {0.5f, 0.5f, 4, 8}},
  };
  for (const Case& k : cases) {
    const Outputs out = RunText(k.body, in);
    ExpectVector(out.texCoord[0], k.want, k.body);
  }
}

TEST(VertexShaderInterpreter, MatrixMacrosReadConsecutiveRegisters) {
  Vertex in;
  const float p[4] = {1, 2, 3, 4};
  std::memcpy(in.v[0], p, 16);
  std::vector<std::array<float, 4>> c(8);
  // Every row differs, so a macro that starts at the wrong register or repeats one gives a wrong
  // number.
  for (int r = 0; r < 8; ++r) c[r] = {float(r), float(r + 1), float(r * r), -1};
  struct Case {
    const char* body;
    std::array<float, 4> want;
  };
  // For example, m4x4 from c2 takes rows 2 to 5, and row 2 gives 12 + 6 - 2 = 16. Components
  // outside a mask stay at the zero that outputs start with.
  const Case cases[] = {
      // Row r is (r, r + 1, r * r, -1): dp4 with v0 is 3r^2 + 3r - 2, dp3 3r^2 + 3r + 2.
      {"m4x4 oT0, v0, c2\n", {16, 34, 58, 88}},
      {"m4x3 oT0.xyz, v0, c0\n", {-2, 4, 16, 0}},
      {"m3x4 oT0, v0, c0\n", {2, 8, 20, 38}},
      {"m3x3 oT0.xyz, v0, c1\n", {8, 20, 38, 0}},
      {"m3x2 oT0.xy, v0, c4\n", {62, 92, 0, 0}},
  };
  for (const Case& k : cases) ExpectVector(RunText(k.body, in, c).texCoord[0], k.want, k.body);
}

TEST(VertexShaderInterpreter, AddressesConstantsThroughA0) {
  Vertex in;
  // Chosen for the rounding of a0 and its limits: a fraction, a negative fraction, an index near
  // the end of the constants and one far beyond them.
  const float offsets[4] = {2.75f, -1.5f, 5, 100};
  std::memcpy(in.v[4], offsets, 16);
  std::vector<std::array<float, 4>> c(6);
  // The x component is the register's own number, so the result tells which constant was read.
  for (int r = 0; r < 6; ++r) c[r] = {float(r), 0, 0, 0};
  struct Case {
    const char* body;
    float want;
  };
  // A constant set by def replaces the device's value, also when reached through a0: floor(2.75) +
  // 2 = 4 reads 40. It exists even past the device's six: 5 + 5 = 10 reads 7 instead of zeros.
  const Case cases[] = {
      {"mov a0.x, v4.x\nmov oT0, c[a0.x + 1]\n", 3},  // floor(2.75) + 1
      {"mov a0.x, v4.y\nmov oT0, c[a0.x + 4]\n", 2},  // floor(-1.5) = -2
      {"mov a0.x, v4.y\nmov oT0, c[a0.x]\n", 0},      // -2: before the array, zeros
      {"mov a0.x, v4.z\nmov oT0, c[a0.x]\n", 5},
      {"mov a0.x, v4.z\nmov oT0, c[a0.x + 1]\n", 0},  // 6: past the device's six, zeros
      {"mov a0.x, v4.w\nmov oT0, c[a0.x + 95]\n", 0},
      {"mov oT0, c[a0.x + 3]\n", 3},                  // a0 starts at 0
      {"def c4, 40, 0, 0, 0\nmov a0.x, v4.x\nmov oT0, c[a0.x + 2]\n", 40},  // def wins
      {"def c4, 40, 0, 0, 0\nmov oT0, c4\n", 40},
      {"def c10, 7, 0, 0, 0\nmov a0.x, v4.z\nmov oT0, c[a0.x + 5]\n", 7},  // beyond the device
  };
  for (const Case& k : cases) {
    const Outputs out = RunText(k.body, in, c);
    // Exact, because every expected value is a small whole number copied without arithmetic.
    EXPECT_EQ(out.texCoord[0][0], k.want) << k.body;
  }
}

TEST(VertexShaderInterpreter, FillsTheOutputRegisters) {
  Vertex in;
  const float p[4] = {1, 2, 3, 4};
  std::memcpy(in.v[0], p, 16);
  // Writes single components, so the checks below show both the written values and the starting
  // values of the rest.
  Outputs out = RunText("mov oFog.x, v0.z\nmov oD0.x, v0.y\nmov oT3.w, v0\nmov oPts.x, v0.w\n", in);
  ExpectVector(out.position, {1, 2, 3, 4}, "oPos");
  EXPECT_EQ(out.fog, 3);
  EXPECT_EQ(out.pointSize, 4);
  ExpectVector(out.colour[0], {2, 1, 1, 1}, "oD0 keeps white where unwritten");
  // Unlike oD0, which starts white, oD1 starts at zero in all four components.
  ExpectVector(out.colour[1], {0, 0, 0, 0}, "oD1");
  ExpectVector(out.texCoord[3], {0, 0, 0, 4}, "oT3");
  // An empty body leaves only the oPos write that RunText adds, so the fog factor checked next is
  // its starting value.
  out = RunText("", in);
  EXPECT_EQ(out.fog, 1) << "an unwritten fog factor leaves the vertex clear";
  // Temporaries read before written are zero.
  ExpectVector(RunText("add oT1, r5, v0\n", in).texCoord[1], {1, 2, 3, 4}, "r5");
}

}  // namespace
}  // namespace platform::vs
