#pragma once
// Version 1.0 and 1.1 vertex shaders: the assembler that turns their text
// into the device's token words (the shader-assembler stand-in), the
// validator that every token stream passes before a device takes it, a
// disassembler, and a CPU interpreter that is the reference the OpenGL
// translation is tested against.
//
// Token stream: the version word (0xFFFE0100 or 0xFFFE0101), then
// instructions, then the end word 0x0000FFFF. An instruction is an opcode
// word (the opcode in the low 16 bits, the rest zero) followed by its
// destination and source parameter words; `def` is followed by its
// destination and four float words; a comment word (0xFFFE with its length
// in words in bits 16-30) is followed by that many words, skipped.
//
// Parameter words: bit 31 set; register number in bits 0-10; register type
// in bits 28-30. A destination has its write mask in bits 16-19 (x, y, z,
// w). A source has its swizzle in bits 16-23 (two bits a component, x
// first), negation as 1 in bits 24-27 and relative addressing through a0.x
// in bit 13.
//
// What the text reads (one instruction a line; ";" and "//" start
// comments; names are case-insensitive):
//   vs.1.1                      (or vs.1.0, vs_1_1, vs_1_0) on the first line
//   def c5, 1.0, 0.5, 0, -2
//   mad r0.xy, -v1.zwzw, c[a0.x + 22], r1.x
//   m4x4 oPos, v0, c0
// Registers: v0-v15, r0-r11, c0-c95 (c[n], c[a0.x], c[a0.x + n]), a0 (1.1
// only, written by mov with the mask .x, which takes the floor), oPos,
// oFog, oPts, oD0-oD1, oT0-oT7. A swizzle of fewer than four letters
// repeats its last; masks list x, y, z, w in order.
//
// Semantics kept from the original device: scalar operations (rcp, rsq,
// exp, log, expp, logp) read the w of the swizzled source; rcp and rsq of 0
// give +infinity, rsq reads |w|; log and logp of 0 give -3.4e38; expp gives
// (2^floor(w), w - floor(w), 2^w, 1) and logp (exponent, mantissa, log2|w|,
// 1), each at full precision; lit clamps its power to +-127.9961. Constants
// set by def take the place of the device's for that shader. Registers a
// shader reads before writing read zero. A relative constant read outside
// the device's constants reads zeros.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::vs {

inline constexpr uint32_t kVersion10 = 0xFFFE0100;
inline constexpr uint32_t kVersion11 = 0xFFFE0101;
inline constexpr uint32_t kEndToken = 0x0000FFFF;

namespace op {
inline constexpr uint16_t kNop = 0, kMov = 1, kAdd = 2, kSub = 3, kMad = 4, kMul = 5, kRcp = 6,
                          kRsq = 7, kDp3 = 8, kDp4 = 9, kMin = 10, kMax = 11, kSlt = 12,
                          kSge = 13, kExp = 14, kLog = 15, kLit = 16, kDst = 17, kFrc = 19,
                          kM4x4 = 20, kM4x3 = 21, kM3x4 = 22, kM3x3 = 23, kM3x2 = 24,
                          kExpp = 78, kLogp = 79, kDef = 81, kComment = 0xFFFE, kEnd = 0xFFFF;
}  // namespace op

// Register types.
namespace reg {
inline constexpr uint8_t kTemp = 0, kInput = 1, kConst = 2, kAddress = 3, kRastOut = 4,
                         kAttrOut = 5, kTexCoordOut = 6;
}  // namespace reg
// Numbers of the kRastOut registers.
inline constexpr uint16_t kOutPosition = 0, kOutFog = 1, kOutPointSize = 2;

// The version's register counts.
inline constexpr uint32_t kInputRegisters = 16;
inline constexpr uint32_t kTempRegisters = 12;
inline constexpr uint32_t kConstRegisters = 96;
inline constexpr uint32_t kColourOutputs = 2;
inline constexpr uint32_t kTexCoordOutputs = 8;
// Instruction slots a shader may fill (matrix macros, exp, log, frc and lit
// fill more than one).
inline constexpr uint32_t kMaxSlots = 128;

struct Destination {
  uint8_t type = reg::kTemp;
  uint16_t index = 0;
  uint8_t mask = 0xF;  // bit 0 x ... bit 3 w
};

struct Source {
  uint8_t type = reg::kTemp;
  uint16_t index = 0;
  bool relative = false;  // c[a0.x + index]
  bool negate = false;
  uint8_t swizzle = 0xE4;  // two bits a component, x in the low bits
};

struct Instruction {
  uint16_t opcode = op::kNop;
  Destination dst;
  Source src[3];
  uint8_t sourceCount = 0;
  float value[4] = {};  // def
};

// A validated shader.
struct Program {
  uint32_t version = kVersion11;
  std::vector<Instruction> code;  // def included, in order
  uint32_t slots = 0;
  uint16_t inputsRead = 0;        // bit n: v<n>
  uint32_t texCoordsWritten = 0;  // bit n: oT<n>
  bool writesFog = false;
  bool writesColour[kColourOutputs] = {};
};

// Number of sources an opcode takes, or -1 for an opcode the version lacks.
int SourceCount(uint16_t opcode);
// Instruction slots it fills.
uint32_t SlotCount(uint16_t opcode);
// Its mnemonic; null for an unknown opcode.
const char* Mnemonic(uint16_t opcode);

// Assembles `length` bytes of text (a zero byte ends it earlier). True with
// the tokens; false with a message naming the line of each fault.
bool Assemble(const char* text, size_t length, std::vector<uint32_t>* tokens,
              std::string* errors);

// Checks a token stream from any source: structure, register ranges,
// write masks, operand rules, the slot limit and that oPos is written.
// True with the decoded program; false with why.
bool Validate(std::span<const uint32_t> tokens, Program* program, std::string* error);

// Text of a validated program that assembles to the same tokens (comments
// dropped).
std::string Disassemble(const Program& program);

// Registers of one run of the interpreter.
struct Outputs {
  float position[4] = {};
  float colour[kColourOutputs][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}};
  float texCoord[kTexCoordOutputs][4] = {};
  float fog = 1;  // what oFog.x holds; 1 (no fog) when never written
  float pointSize = 1;
};

// Runs a program on one vertex. `constants` holds `constantCount` registers
// of four floats.
void Run(const Program& program, const float (*inputs)[4], const float (*constants)[4],
         uint32_t constantCount, Outputs* out);

}  // namespace platform::vs
