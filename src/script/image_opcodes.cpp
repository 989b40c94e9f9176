/*
 * Describes the instruction set in one constant table and answers questions about it. The table is
 * indexed by the opcode itself, so looking up a code word is a range check and an index, while
 * looking up a mnemonic scans the rows. InstructionWords() combines the opcode lookup with the
 * operand sizes and checks the result against the end of the code. A caller can step through code
 * by adding that length, except across a switch, whose table is not counted.
 */
#include "script/image_opcodes.h"

#include <array>
#include <cstring>

namespace script {
namespace {

using K = OperandKind;

// Row 0 is a placeholder that keeps index and opcode equal; both lookups pass over it. A new
// opcode needs a row at its own index and a larger kOpcodeCount.
constexpr std::array<OpcodeInfo, kOpcodeCount> kTable = {{
    {0, nullptr, K::kNone},
    {1, "pushi.s", K::kInt16},
    {2, "pushi.l", K::kInt32},
    {3, "pushds", K::kPool16},
    {4, "getg", K::kInt16},
    {5, "getl", K::kInt16},
    {6, "geto", K::kInt16},
    {7, "dup", K::kNone},
    {8, "index", K::kNone},
    {9, "push0", K::kNone},
    {10, "push1", K::kNone},
    {11, "push2", K::kNone},
    {12, "push3", K::kNone},
    {13, "push4", K::kNone},
    {14, "push5", K::kNone},
    {15, "push6", K::kNone},
    {16, "push7", K::kNone},
    {17, "push8", K::kNone},
    {18, "push9", K::kNone},
    {19, "push10", K::kNone},
    {20, "push11", K::kNone},
    {21, "push12", K::kNone},
    {22, "push13", K::kNone},
    {23, "push14", K::kNone},
    {24, "push15", K::kNone},
    {25, "push16", K::kNone},
    {26, "push17", K::kNone},
    {27, "push18", K::kNone},
    {28, "push19", K::kNone},
    {29, "push20", K::kNone},
    {30, "push21", K::kNone},
    {31, "push22", K::kNone},
    {32, "push23", K::kNone},
    {33, "push24", K::kNone},
    {34, "push25", K::kNone},
    {35, "push26", K::kNone},
    {36, "push27", K::kNone},
    {37, "push28", K::kNone},
    {38, "push29", K::kNone},
    {39, "push30", K::kNone},
    {40, "push31", K::kNone},
    {41, "setg", K::kInt16},
    {42, "setl", K::kInt16},
    {43, "seto", K::kInt16},
    {44, "pop", K::kNone},
    {45, "store", K::kNone},
    {46, "popn", K::kInt16},
    {47, "mkarray", K::kNone},
    {48, "mktable", K::kNone},
    {49, "jmp", K::kAddress32},
    {50, "jt", K::kAddress32},
    {51, "jf", K::kAddress32},
    {52, "call.s", K::kPool16},
    {53, "ret", K::kNone},
    {54, "native.s", K::kNative16},
    {55, "callm.s", K::kPool16},
    {56, "calla.s", K::kAddressName16},
    {57, "callma.s", K::kAddressName16},
    {58, "new", K::kNone},
    {59, "delete", K::kNone},
    {60, "self", K::kNone},
    {61, "pushz", K::kNone},
    {62, "add", K::kNone},
    {63, "sub", K::kNone},
    {64, "mul", K::kNone},
    {65, "div", K::kNone},
    {66, "mod", K::kNone},
    {67, "or", K::kNone},
    {68, "and", K::kNone},
    {69, "xor", K::kNone},
    {70, "lor", K::kNone},
    {71, "land", K::kNone},
    {72, "shl", K::kNone},
    {73, "shr", K::kNone},
    {74, "lt", K::kNone},
    {75, "gt", K::kNone},
    {76, "le", K::kNone},
    {77, "ge", K::kNone},
    {78, "ne", K::kNone},
    {79, "eq", K::kNone},
    {80, "neg", K::kNone},
    {81, "not", K::kNone},
    {82, "bnot", K::kNone},
    {83, "fork", K::kNone},
    {84, "end", K::kNone},
    {85, "room", K::kInt16},
    {86, "pushs", K::kPool32},
    {87, "callm.l", K::kPool32},
    {88, "calla.l", K::kAddressName32},
    {89, "callma.l", K::kAddressName32},
    {90, "native.l", K::kNative32},
    {91, "call.l", K::kPool32},
    {92, "pushf", K::kFloat64},
    {93, "pushf0", K::kNone},
    {94, "switch", K::kSwitchTable},
    {95, "match", K::kNone},
}};

// Stops the build when a row is out of place. A forgotten row is caught too, because the array's
// unfilled tail has opcode 0.
static_assert([] {
  for (size_t i = 0; i < kTable.size(); ++i) {
    if (kTable[i].opcode != i) return false;
  }
  return true;
}());

}  // namespace

// Words from 0x8000 up, negative when read as signed, fall under the upper bound test. The pointer
// refers to the constant table, so it stays valid and is not to be freed.
const OpcodeInfo* FindOpcode(uint16_t word) {
  if (word == 0 || word >= kOpcodeCount) return nullptr;
  return &kTable[word];
}

const OpcodeInfo* FindMnemonic(const char* name) {
  // Starts at 1 because row 0 has a null mnemonic, which strcmp must not be given.
  for (size_t i = 1; i < kTable.size(); ++i) {
    if (std::strcmp(kTable[i].mnemonic, name) == 0) return &kTable[i];
  }
  return nullptr;
}

int OperandWords(OperandKind kind) {
  switch (kind) {
    case K::kNone:
    case K::kSwitchTable:
      return 0;
    case K::kInt16:
    case K::kPool16:
    case K::kNative16:
      return 1;
    case K::kInt32:
    case K::kPool32:
    case K::kNative32:
    case K::kAddress32:
      return 2;
    // Two words of address and one of name offset; the 32-bit form below has two of each.
    case K::kAddressName16:
      return 3;
    case K::kAddressName32:
    case K::kFloat64:
      return 4;
  }
  // Reached only by a value outside the enumerators, since the switch covers each of them.
  return 0;
}

size_t InstructionWords(std::span<const uint16_t> code, size_t pc) {
  if (pc >= code.size()) return 0;
  const OpcodeInfo* info = FindOpcode(code[pc]);
  if (info == nullptr) return 0;
  size_t words = 1 + static_cast<size_t>(OperandWords(info->operands));
  // Compares with the words left, which cannot wrap as pc is already known to be inside. "pushi.l"
  // takes 1 + 2 = 3 words, so at pc 2 of a 4-word code, with 2 left, the result is 0.
  return words <= code.size() - pc ? words : 0;
}

}  // namespace script
