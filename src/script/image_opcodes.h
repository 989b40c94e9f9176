#pragma once
// The instruction set of compiled scripts, as far as the code layout goes:
// which words follow each opcode and what they mean. Shared by the
// interpreter, which executes the words, and the assembler tools, which
// write and read them.
//
// Code is an array of 16-bit words; an address is a word index. A 32-bit
// operand is two words, the high word first. Opcode 0, 96 and above (and
// every word read as negative) are not instructions: executing one ends the
// task.

#include <cstddef>
#include <cstdint>
#include <span>

namespace script {

enum class OperandKind : uint8_t {
  kNone,           // no operand words
  kInt16,          // one signed word: a number, index or depth
  kInt32,          // a signed 32-bit number
  kPool16,         // one word: a string-pool offset
  kPool32,         // two words: a string-pool offset
  kNative16,       // one word: a native's name offset, or 0x8000 | engine << 9 | index
  kNative32,       // two words: a name offset, or 0xFFFF then the resolved word
  kAddress32,      // two words: a code address
  kAddressName16,  // a code address, then one word: the callee's name offset
  kAddressName32,  // a code address, then two words: the callee's name offset
  kFloat64,        // four words: an IEEE double, most significant word first
  kSwitchTable,    // as many code addresses as the compiler wrote; no count
};

struct OpcodeInfo {
  uint8_t opcode;
  const char* mnemonic;  // the assembler's name, unique per opcode
  OperandKind operands;
};

inline constexpr int kOpcodeCount = 96;  // valid opcodes are 1..95

// Opcode numbers the tools and the interpreter refer to by name.
enum Opcode : uint16_t {
  kOpPushInt16 = 1,
  kOpPushInt32 = 2,
  kOpPushDString = 3,
  kOpGetGlobal = 4,
  kOpGetLocal = 5,
  kOpGetObjectVar = 6,
  kOpDup = 7,
  kOpIndex = 8,
  kOpPush0 = 9,
  kOpPush1 = 10,  // through kOpPush1 + 30, pushing 1..31
  kOpSetGlobal = 41,
  kOpSetLocal = 42,
  kOpSetObjectVar = 43,
  kOpPop = 44,
  kOpStore = 45,
  kOpPopN = 46,
  kOpMakeArray = 47,
  kOpMakeTable = 48,
  kOpJump = 49,
  kOpJumpIfTrue = 50,
  kOpJumpIfFalse = 51,
  kOpCallName16 = 52,
  kOpReturn = 53,
  kOpNative16 = 54,
  kOpCallMethodName16 = 55,
  kOpCallAddress16 = 56,
  kOpCallMethodAddress16 = 57,
  kOpNew = 58,
  kOpDelete = 59,
  kOpSelf = 60,
  kOpPushZero = 61,
  kOpAdd = 62,
  kOpSub = 63,
  kOpLess = 74,
  kOpGreater = 75,
  kOpLessEqual = 76,
  kOpGreaterEqual = 77,
  kOpNotEqual = 78,
  kOpEqual = 79,
  kOpNegate = 80,
  kOpNot = 81,
  kOpBitNot = 82,
  kOpFork = 83,
  kOpEnd = 84,
  kOpRoom = 85,
  kOpPushString = 86,
  kOpCallMethodName32 = 87,
  kOpCallAddress32 = 88,
  kOpCallMethodAddress32 = 89,
  kOpNative32 = 90,
  kOpCallName32 = 91,
  kOpPushFloat = 92,
  kOpPushFloat0 = 93,
  kOpSwitch = 94,
  kOpMatch = 95,
};

// Bit 15 of a native operand word marks the resolved form.
inline constexpr uint16_t kNativeResolved = 0x8000;
constexpr uint16_t ResolvedNativeWord(unsigned engine, unsigned index) {
  return static_cast<uint16_t>(kNativeResolved | ((engine & 0x3F) << 9) | (index & 0x1FF));
}
constexpr unsigned ResolvedNativeEngine(uint16_t word) { return (word >> 9) & 0x3F; }
constexpr unsigned ResolvedNativeIndex(uint16_t word) { return word & 0x1FF; }

// The opcode's description, or nullptr when the word is not an instruction.
const OpcodeInfo* FindOpcode(uint16_t word);
// The opcode whose mnemonic is `name`, or nullptr.
const OpcodeInfo* FindMnemonic(const char* name);

// Operand words of a kind; the switch table has none of its own (its
// length is not stored).
int OperandWords(OperandKind kind);

// Words taken by the instruction at `pc` when it is well formed: the opcode
// and its operands, all inside `code`. 0 when `pc` is outside the code,
// the word is not an opcode, or its operands run past the end. A switch
// counts as one word (its table's length is not stored).
size_t InstructionWords(std::span<const uint16_t> code, size_t pc);

}  // namespace script
