/*
 * Assembles vertex shader text of versions 1.0 and 1.1 into a token stream, decodes such a stream
 * into a Program, prints a Program as text, and executes it for one vertex on the CPU. The table
 * kOps drives all of this, giving operand counts, slot costs and names. Assemble parses line by
 * line and encodes each instruction at once; Validate reads tokens from the same layout and
 * gathers what the shader reads and writes. Both pass instructions through CheckInstruction, and
 * Run and Disassemble rely on that checking, since they index arrays and look up names without
 * testing again.
 */
#include "platform/vertex_shader.h"

#include <cfloat>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace platform::vs {
namespace {

// Bit 31 marks destination and source tokens, and Validate refuses a parameter without it. The
// four raw floats of def are stored without the mark, because every bit belongs to the value.
constexpr uint32_t kParamBit = 0x80000000u;
constexpr uint32_t kRelativeBit = 1u << 13;
// The value 1 in the four-bit modifier field at bits 24 to 27. Validate accepts only 0 (plain) and
// 1 (negated) there.
constexpr uint32_t kNegateModifier = 1u << 24;
// Two bits per component, lowest pair first: x=0, y=1, z=2, w=3 gives 0 | 1<<2 | 2<<4 | 3<<6 =
// 0xE4.
constexpr uint8_t kIdentitySwizzle = 0xE4;

// One row per opcode. `sources` leaves out the destination, and `slots` is the cost counted
// against kMaxSlots, so exp uses up ten slots while def uses none.
struct OpInfo {
  uint16_t opcode;
  const char* name;
  int8_t sources;
  uint8_t slots;
};

// def is listed with 0 sources because its four floats are not register operands; the parser,
// encoder and decoder each handle it as a special case. An opcode added here also needs a case in
// Run, or it falls into the matrix branch, where MatrixRows gives 0 and the result stays zero.
constexpr OpInfo kOps[] = {
    {op::kNop, "nop", 0, 1},    {op::kMov, "mov", 1, 1},    {op::kAdd, "add", 2, 1},
    {op::kSub, "sub", 2, 1},    {op::kMad, "mad", 3, 1},    {op::kMul, "mul", 2, 1},
    {op::kRcp, "rcp", 1, 1},    {op::kRsq, "rsq", 1, 1},    {op::kDp3, "dp3", 2, 1},
    {op::kDp4, "dp4", 2, 1},    {op::kMin, "min", 2, 1},    {op::kMax, "max", 2, 1},
    {op::kSlt, "slt", 2, 1},    {op::kSge, "sge", 2, 1},    {op::kExp, "exp", 1, 10},
    {op::kLog, "log", 1, 10},   {op::kLit, "lit", 1, 3},    {op::kDst, "dst", 2, 1},
    {op::kFrc, "frc", 1, 3},    {op::kM4x4, "m4x4", 2, 4},  {op::kM4x3, "m4x3", 2, 3},
    {op::kM3x4, "m3x4", 2, 4},  {op::kM3x3, "m3x3", 2, 3},  {op::kM3x2, "m3x2", 2, 2},
    {op::kExpp, "expp", 1, 1},  {op::kLogp, "logp", 1, 1},  {op::kDef, "def", 0, 0},
};

// Linear search by opcode. The pointer refers to the static table, so it stays valid for the life
// of the program; null means the opcode is not supported.
const OpInfo* FindOp(uint16_t opcode) {
  for (const OpInfo& o : kOps) {
    if (o.opcode == opcode) return &o;
  }
  return nullptr;
}

// Rows a matrix macro reads (0 for other opcodes) and the components it
// writes.
int MatrixRows(uint16_t opcode) {
  // The digit after the x is the row count. The digit before it, the width of each row, is chosen
  // separately in Run, so m4x3 is three rows of four components.
  switch (opcode) {
    case op::kM4x4: case op::kM3x4: return 4;
    case op::kM4x3: case op::kM3x3: return 3;
    case op::kM3x2: return 2;
    default: return 0;
  }
}

// Number of registers of a type, so valid numbers run from 0 to the limit less one. An unknown
// type yields 0, which makes every number out of range.
uint32_t RegisterLimit(uint8_t type) {
  switch (type) {
    case reg::kTemp: return kTempRegisters;
    case reg::kInput: return kInputRegisters;
    case reg::kConst: return kConstRegisters;
    case reg::kAddress: return 1;
    case reg::kRastOut: return 3;
    case reg::kAttrOut: return kColourOutputs;
    case reg::kTexCoordOut: return kTexCoordOutputs;
    default: return 0;
  }
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf itself.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // vsnprintf cuts longer text to 255 characters and still terminates it, so messages built here
  // have to stay short.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The rules an instruction keeps whatever its source; empty when it does.
std::string CheckInstruction(const Instruction& in, uint32_t version) {
  // ParseInstruction and Validate both end up here, so text and token streams are held to the same
  // rules. Later code depends on the result: once this returns empty, register numbers lie inside
  // the arrays Run indexes.
  const OpInfo* info = FindOp(in.opcode);
  if (info == nullptr) return Printf("unknown opcode %u", in.opcode);
  const Destination& d = in.dst;
  // def is settled before the general destination check, because that check refuses constants as a
  // destination. This is the one instruction that may name one.
  if (in.opcode == op::kDef) {
    if (d.type != reg::kConst || d.index >= kConstRegisters || d.mask != 0xF) {
      return "def needs a whole constant register c0-c95";
    }
    return {};
  }
  if (in.opcode == op::kNop) return {};
  switch (d.type) {
    case reg::kTemp: case reg::kRastOut: case reg::kAttrOut: case reg::kTexCoordOut: break;
    case reg::kAddress:
      if (version < kVersion11) return "the address register needs version 1.1";
      if (in.opcode != op::kMov || d.mask != 0x1) return "a0 is written only by mov to a0.x";
      break;
    default: return "this register cannot be written";
  }
  if (d.index >= RegisterLimit(d.type)) return "destination register number out of range";
  if (d.mask == 0) return "empty write mask";
  // 0xC covers the z and w bits of the mask.
  if (in.opcode == op::kFrc && (d.mask & 0xC) != 0) return "frc writes only x and y";
  const int rows = MatrixRows(in.opcode);
  // Each row produces one component, so a mask bit past the last row has no value behind it. With
  // three rows the allowed bits are (1<<3)-1 = 7, so w is refused; with four rows all of them
  // pass.
  if (rows != 0 && (d.mask & ~((1u << rows) - 1)) != 0) {
    return "write mask reaches beyond the matrix's rows";
  }
  // Key of the constant register already read by this instruction, or -1 while there is none.
  int constants = -1;
  for (int i = 0; i < in.sourceCount; ++i) {
    const Source& s = in.src[i];
    if (s.type != reg::kTemp && s.type != reg::kInput && s.type != reg::kConst) {
      return "this register cannot be read";
    }
    if (s.relative) {
      if (version < kVersion11) return "relative addressing needs version 1.1";
      if (s.type != reg::kConst) return "only constants are addressed through a0";
    }
    // A matrix macro reads `rows` registers from its second source on.
    const uint32_t span = (i == 1 && rows != 0) ? static_cast<uint32_t>(rows) : 1;
    // The last row has to fit too. For m4x4 with c92 the sum is 92 + 4 = 96, which still fits the
    // 96 constants, while c93 gives 97 and fails. With relative addressing only the written number
    // is checked here; the sum with a0 is known only in Run, which handles it there.
    if (uint32_t{s.index} + span > RegisterLimit(s.type)) {
      return "source register number out of range";
    }
    if (i == 1 && rows != 0 && (s.swizzle != kIdentitySwizzle || s.negate)) {
      return "a matrix is read without swizzle or negation";
    }
    // The device reads one constant register an instruction.
    if (s.type == reg::kConst) {
      // The offset 0x10000 lies above every number that passed the limit check, so c5 (key 5) and
      // c[a0.x + 5] (key 0x10005) count as different registers. Reading the same one twice, as in
      // mad r0, c1, c1, r2, is allowed. A matrix counts by its first row only.
      const int key = s.relative ? 0x10000 + s.index : s.index;
      if (constants >= 0 && constants != key) return "more than one constant register read";
      constants = key;
    }
  }
  return {};
}

// Bits 0 to 10 hold the number, 16 to 19 the write mask and 28 to 30 the type. Register 1 with
// mask .xy gives 0x00030001 before the type and bit 31 are added. Validate takes the same fields
// apart, so the two have to change together.
uint32_t DestinationToken(const Destination& d) {
  return kParamBit | uint32_t{d.type} << 28 | uint32_t{d.mask} << 16 | d.index;
}

// Same places for number and type as in a destination, with the swizzle in bits 16 to 23, the
// modifier from bit 24 and the relative flag at bit 13. Register 4 with swizzle .xy (0x54) gives
// 0x00540004 before type and bit 31.
uint32_t SourceToken(const Source& s) {
  return kParamBit | uint32_t{s.type} << 28 | (s.negate ? kNegateModifier : 0) |
         uint32_t{s.swizzle} << 16 | (s.relative ? kRelativeBit : 0) | s.index;
}

// Appends the bare opcode, then the destination, then the sources or the four def values. The
// instruction should have passed CheckInstruction, as nothing is range checked or masked to its
// field here.
void Encode(const Instruction& in, std::vector<uint32_t>* out) {
  out->push_back(in.opcode);
  if (in.opcode == op::kNop) return;
  out->push_back(DestinationToken(in.dst));
  if (in.opcode == op::kDef) {
    for (float f : in.value) {
      uint32_t bits;
      // Copies the bit pattern, so the value survives exactly, including negative zero.
      std::memcpy(&bits, &f, 4);
      out->push_back(bits);
    }
    return;
  }
  for (int i = 0; i < in.sourceCount; ++i) out->push_back(SourceToken(in.src[i]));
}

// --- Text --------------------------------------------------------------------

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal register number without sign; false when absent or too big.
bool ParseNumber(std::string_view s, uint32_t* out) {
  // Five digits at most keep the value at 99999 or below, so the multiplication cannot overflow.
  // Callers compare the result with the register limit.
  if (s.empty() || s.size() > 5) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *out = v;
  return true;
}

// Accepts the colour names r, g, b, a as well as x, y, z, w, and either case; -1 means neither.
int ComponentOf(char c) {
  switch (Lower(c)) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

// "r3", "v0", "c12", "c[...]", "a0", "oPos", "oD1", "oT0": type and number.
// `index` comes back as the bracket's text for c[...].
bool ParseRegisterName(std::string_view name, uint8_t* type, uint32_t* number,
                       std::string_view* bracket, std::string* error) {
  *bracket = {};
  if (name.empty()) {
    *error = "missing register";
    return false;
  }
  // Reads the digits after the prefix and checks them against the type's limit. A bare "r" leaves
  // an empty number, which ParseNumber refuses.
  auto numbered = [&](size_t prefix, uint8_t t) {
    *type = t;
    if (!ParseNumber(name.substr(prefix), number)) {
      *error = "bad register '" + std::string(name) + "'";
      return false;
    }
    if (*number >= RegisterLimit(t)) {
      *error = "register '" + std::string(name) + "' is beyond the version's registers";
      return false;
    }
    return true;
  };
  const char first = Lower(name[0]);
  // Tested before the plain "c" case, which would take the bracket for a bad number. `number`
  // stays unset here; the callers get it from ParseConstantIndex.
  if (first == 'c' && name.size() > 1 && name[1] == '[') {
    // This also stops "c[" by itself, so the name has at least three characters when 3 is
    // subtracted below. "c[a0.x+4]" has nine characters and yields the six between the brackets.
    if (name.back() != ']') {
      *error = "unclosed '['";
      return false;
    }
    *type = reg::kConst;
    *bracket = name.substr(2, name.size() - 3);
    return true;
  }
  if (first == 'r') return numbered(1, reg::kTemp);
  if (first == 'v') return numbered(1, reg::kInput);
  if (first == 'c') return numbered(1, reg::kConst);
  if (first == 'a') return numbered(1, reg::kAddress);
  if (first == 'o' && name.size() >= 2) {
    // The comma expression stores type and number and then returns true. These three names carry
    // no digits, so they are matched whole before the oD and oT prefixes.
    if (EqualsNoCase(name, "opos")) return *type = reg::kRastOut, *number = kOutPosition, true;
    if (EqualsNoCase(name, "ofog")) return *type = reg::kRastOut, *number = kOutFog, true;
    if (EqualsNoCase(name, "opts")) return *type = reg::kRastOut, *number = kOutPointSize, true;
    if (Lower(name[1]) == 'd') return numbered(2, reg::kAttrOut);
    if (Lower(name[1]) == 't') return numbered(2, reg::kTexCoordOut);
  }
  *error = "unknown register '" + std::string(name) + "'";
  return false;
}

// The inside of c[...]: "n", "a0.x", "a0.x + n" or "n + a0.x".
bool ParseConstantIndex(std::string_view text, Source* s, std::string* error) {
  // Spaces are dropped and letters lowered first, so "A0.X + 12" becomes "a0.x+12" and each form
  // needs just one comparison. Error messages still quote the original text.
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t') compact += Lower(c);
  }
  std::string_view t = compact;
  uint32_t n = 0;
  bool relative = false;
  if (t.starts_with("a0.x")) {
    relative = true;
    // What is left is either empty, meaning offset 0, or has to be a plus sign and a number. A
    // minus is refused, so the written offset cannot be negative.
    t.remove_prefix(4);
    if (!t.empty()) {
      if (t.front() != '+' || !ParseNumber(t.substr(1), &n)) {
        *error = "bad constant index '" + std::string(text) + "'";
        return false;
      }
    }
  } else if (t.ends_with("+a0.x")) {
    relative = true;
    // Five characters are the length of "+a0.x"; what stands before them has to be the number.
    if (!ParseNumber(t.substr(0, t.size() - 5), &n)) {
      *error = "bad constant index '" + std::string(text) + "'";
      return false;
    }
  } else if (!ParseNumber(t, &n)) {
    *error = "bad constant index '" + std::string(text) + "'";
    return false;
  }
  if (n >= kConstRegisters) {
    *error = "constant index " + std::to_string(n) + " is beyond the version's registers";
    return false;
  }
  s->index = static_cast<uint16_t>(n);
  s->relative = relative;
  return true;
}

// Splits "name.suffix" at the last '.' outside brackets.
void SplitSuffix(std::string_view operand, std::string_view* name, std::string_view* suffix) {
  // A dot before the closing bracket belongs to a0.x, not to a suffix. "c[a0.x + 4].xyz" splits
  // into "c[a0.x + 4]" and "xyz", while "c[a0.x]" has no suffix. A trailing dot yields an empty
  // suffix just like no dot at all, so callers test for it themselves.
  const size_t close = operand.rfind(']');
  const size_t dot = operand.rfind('.');
  if (dot == std::string_view::npos || (close != std::string_view::npos && dot < close)) {
    *name = operand;
    *suffix = {};
    return;
  }
  *name = operand.substr(0, dot);
  *suffix = operand.substr(dot + 1);
}

// Fills type, number and mask; a missing suffix means all four components. Whether the register
// may be written is left to CheckInstruction.
bool ParseDestination(std::string_view operand, Destination* d, std::string* error) {
  std::string_view name, suffix;
  SplitSuffix(operand, &name, &suffix);
  uint8_t type = 0;
  uint32_t number = 0;
  std::string_view bracket;
  if (!ParseRegisterName(Trim(name), &type, &number, &bracket, error)) return false;
  // "c[]" returns an empty bracket text, so the name is searched for '[' as well. That sends the
  // empty index to ParseConstantIndex, which refuses it.
  if (!bracket.empty() || Trim(name).find('[') != std::string_view::npos) {
    Source s;
    if (!ParseConstantIndex(bracket, &s, error)) return false;
    if (s.relative) {
      *error = "a destination cannot be addressed through a0";
      return false;
    }
    number = s.index;
  }
  d->type = type;
  d->index = static_cast<uint16_t>(number);
  d->mask = 0xF;
  if (operand.find('.') != std::string_view::npos && suffix.empty() &&
      operand.back() == '.') {
    *error = "empty write mask";
    return false;
  }
  if (!suffix.empty()) {
    uint8_t mask = 0;
    int last = -1;
    for (char c : suffix) {
      const int k = ComponentOf(c);
      // Letters have to come in the order x, y, z, w without repeats, so `last` rises strictly.
      // ".xz" gives 1 | 4 = 5, while ".zx" and ".xx" are errors.
      if (k < 0 || k <= last) {
        *error = "bad write mask '." + std::string(suffix) + "'";
        return false;
      }
      mask |= static_cast<uint8_t>(1u << k);
      last = k;
    }
    d->mask = mask;
  }
  return true;
}

// Reads an optional minus, a register and a swizzle into a fresh Source. Without a suffix the
// swizzle keeps the default that Source starts with.
bool ParseSource(std::string_view operand, Source* s, std::string* error) {
  *s = Source{};
  if (!operand.empty() && operand.front() == '-') {
    s->negate = true;
    operand = Trim(operand.substr(1));
  }
  std::string_view name, suffix;
  SplitSuffix(operand, &name, &suffix);
  name = Trim(name);
  uint8_t type = 0;
  uint32_t number = 0;
  std::string_view bracket;
  if (!ParseRegisterName(name, &type, &number, &bracket, error)) return false;
  s->type = type;
  if (name.find('[') != std::string_view::npos) {
    if (!ParseConstantIndex(bracket, s, error)) return false;
  } else {
    s->index = static_cast<uint16_t>(number);
  }
  // The operand cannot be empty here, since ParseRegisterName has already refused an empty name,
  // for example after a lone "-".
  if (operand.back() == '.') {
    *error = "empty swizzle";
    return false;
  }
  if (!suffix.empty()) {
    if (suffix.size() > 4) {
      *error = "bad swizzle '." + std::string(suffix) + "'";
      return false;
    }
    int comps[4];
    for (size_t i = 0; i < 4; ++i) {
      // A short swizzle repeats its last letter. ".xy" is read as x, y, y, y and packs to 0 | 1<<2
      // | 1<<4 | 1<<6 = 0x54; ".w" packs to 0xFF.
      const char c = suffix[i < suffix.size() ? i : suffix.size() - 1];
      comps[i] = ComponentOf(c);
      if (comps[i] < 0) {
        *error = "bad swizzle '." + std::string(suffix) + "'";
        return false;
      }
    }
    s->swizzle = static_cast<uint8_t>(comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6);
  }
  return true;
}

// Cuts at commas and trims each piece; the pieces point into `text`, which has to outlive them.
// Empty pieces are kept so that "r0,,c1" still counts as three operands. Empty text would give one
// empty piece, which is why ParseInstruction does not call this for it.
std::vector<std::string_view> SplitOperands(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Running one step past the last character flushes the final operand, which has no comma after
  // it.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',') {
      out.push_back(Trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return out;
}

bool ParseFloat(std::string_view text, float* out) {
  if (text.empty() || text.size() > 63) return false;
  char buffer[64];
  // strtof needs a terminated string and a string_view is not one, hence the copy; 63 characters
  // leave room for the zero.
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  char* end = nullptr;
  *out = std::strtof(buffer, &end);
  // The number has to use up the whole text, so "1.0x" is refused instead of being read as 1.
  return end == buffer + text.size();
}

// One instruction line after the version line.
bool ParseInstruction(std::string_view line, uint32_t version, Instruction* in,
                      std::string* error) {
  size_t split = 0;
  while (split < line.size() && line[split] != ' ' && line[split] != '\t') ++split;
  const std::string_view mnemonic = line.substr(0, split);
  const std::string_view rest = Trim(line.substr(split));
  const OpInfo* info = nullptr;
  for (const OpInfo& o : kOps) {
    if (EqualsNoCase(mnemonic, o.name)) info = &o;
  }
  if (info == nullptr) {
    *error = "unknown instruction '" + std::string(mnemonic) + "'";
    return false;
  }
  *in = Instruction{};
  in->opcode = info->opcode;
  const std::vector<std::string_view> operands =
      rest.empty() ? std::vector<std::string_view>{} : SplitOperands(rest);
  if (info->opcode == op::kNop) {
    if (!operands.empty()) {
      *error = "nop takes no operands";
      return false;
    }
    return true;
  }
  if (info->opcode == op::kDef) {
    if (operands.size() != 5) {
      *error = "def takes a constant and four values";
      return false;
    }
    if (!ParseDestination(operands[0], &in->dst, error)) return false;
    for (int i = 0; i < 4; ++i) {
      if (!ParseFloat(operands[i + 1], &in->value[i])) {
        *error = "bad value '" + std::string(operands[i + 1]) + "'";
        return false;
      }
    }
  } else {
    // The destination comes on top of the sources, so mad with three sources needs four operands.
    if (operands.size() != static_cast<size_t>(info->sources) + 1) {
      *error = std::string(info->name) + " takes " + std::to_string(info->sources + 1) +
               " operands";
      return false;
    }
    if (!ParseDestination(operands[0], &in->dst, error)) return false;
    in->sourceCount = static_cast<uint8_t>(info->sources);
    for (int i = 0; i < info->sources; ++i) {
      if (operands[i + 1].empty()) {
        *error = "missing operand";
        return false;
      }
      if (!ParseSource(operands[i + 1], &in->src[i], error)) return false;
    }
  }
  *error = CheckInstruction(*in, version);
  return error->empty();
}

bool ParseVersion(std::string_view line, uint32_t* version) {
  if (EqualsNoCase(line, "vs.1.0") || EqualsNoCase(line, "vs_1_0")) {
    *version = kVersion10;
    return true;
  }
  if (EqualsNoCase(line, "vs.1.1") || EqualsNoCase(line, "vs_1_1")) {
    *version = kVersion11;
    return true;
  }
  return false;
}

// Any write mask counts, so writing oPos.x alone is enough. def and nop are left out because they
// write no output register.
bool WritesPosition(const Instruction& in) {
  return in.opcode != op::kDef && in.opcode != op::kNop && in.dst.type == reg::kRastOut &&
         in.dst.index == kOutPosition;
}

// --- Interpreter -------------------------------------------------------------

struct Vec {
  float v[4] = {};
};

// Output component i takes the source component named by bits 2i and 2i+1. With 0x54 the result is
// x, y, y, y. Negation applies to the component after it is picked.
Vec Swizzled(const float* r, const Source& s) {
  Vec out;
  for (int i = 0; i < 4; ++i) {
    const float f = r[(s.swizzle >> (2 * i)) & 3];
    out.v[i] = s.negate ? -f : f;
  }
  return out;
}

// Uses the first n components; Run passes 3 or 4.
float Dot(const Vec& a, const Vec& b, int n) {
  float sum = a.v[0] * b.v[0];
  for (int i = 1; i < n; ++i) sum += a.v[i] * b.v[i];
  return sum;
}

constexpr float kInfinity = __builtin_huge_valf();

// a0 from a float: the floor, kept within a range where every read it
// names is outside the constants anyway.
int32_t AddressOf(float f) {
  // NaN passes neither comparison below, and converting it to an integer is undefined, so it is
  // caught first. The two limits do the same for infinities and huge values. Flooring takes -1.5
  // to -2, not -1.
  if (std::isnan(f)) return 0;
  const float floored = std::floor(f);
  if (floored < -65536.0f) return -65536;
  if (floored > 65536.0f) return 65536;
  return static_cast<int32_t>(floored);
}

}  // namespace

// -1 marks an unknown opcode, since 0 is a real answer for nop and def.
int SourceCount(uint16_t opcode) {
  const OpInfo* info = FindOp(opcode);
  return info == nullptr ? -1 : info->sources;
}

// 0 is the answer for an unknown opcode and for def alike, so it cannot be used to test whether an
// opcode exists.
uint32_t SlotCount(uint16_t opcode) {
  const OpInfo* info = FindOp(opcode);
  return info == nullptr ? 0 : info->slots;
}

const char* Mnemonic(uint16_t opcode) {
  const OpInfo* info = FindOp(opcode);
  return info == nullptr ? nullptr : info->name;
}

// Returns true with a complete stream, or false with an empty one and one message per line at
// fault. A bad instruction does not stop the loop, so several errors are reported together; a
// wrong version line or too many slots does stop it.
bool Assemble(const char* text, size_t length, std::vector<uint32_t>* tokens,
              std::string* errors) {
  tokens->clear();
  errors->clear();
  if (text == nullptr) length = 0;
  size_t end = 0;
  if (length != 0) {
    // Text ends at the first zero byte or at `length`, whichever comes first, so a buffer that
    // counts its terminator works too.
    const void* nul = std::memchr(text, 0, length);
    end = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
  }
  const std::string_view all(text == nullptr ? "" : text, end);
  // Zero means the version line has not been found yet; the first line with content has to supply
  // it.
  uint32_t version = 0;
  uint32_t slots = 0;
  bool position = false;
  int lineNumber = 0;
  int lastLine = 0;
  auto fail = [&](int line, const std::string& why) {
    *errors += "line " + std::to_string(line) + ": " + why + "\n";
  };
  size_t at = 0;
  while (at <= all.size()) {
    size_t next = all.find('\n', at);
    if (next == std::string_view::npos) next = all.size();
    std::string_view line = all.substr(at, next - at);
    at = next + 1;
    ++lineNumber;
    // Both comment styles are cut before trimming, so a line holding only a comment is skipped
    // like a blank one but still counted.
    const size_t semicolon = line.find(';');
    if (semicolon != std::string_view::npos) line = line.substr(0, semicolon);
    const size_t slashes = line.find("//");
    if (slashes != std::string_view::npos) line = line.substr(0, slashes);
    line = Trim(line);
    if (line.empty()) continue;
    lastLine = lineNumber;
    if (version == 0) {
      if (!ParseVersion(line, &version)) {
        fail(lineNumber, "expected vs.1.0 or vs.1.1, found '" + std::string(line) + "'");
        break;
      }
      tokens->push_back(version);
      continue;
    }
    Instruction in;
    std::string why;
    if (!ParseInstruction(line, version, &in, &why)) {
      fail(lineNumber, why);
      continue;
    }
    slots += SlotCount(in.opcode);
    if (slots > kMaxSlots) {
      fail(lineNumber, "more than " + std::to_string(kMaxSlots) + " instruction slots");
      break;
    }
    position = position || WritesPosition(in);
    Encode(in, tokens);
  }
  // These checks wait for otherwise clean input, because a line refused above may have been the
  // very one that wrote oPos.
  if (errors->empty()) {
    if (version == 0) {
      fail(lineNumber, "no version line");
    } else if (!position) {
      fail(lastLine, "oPos is never written");
    }
  }
  if (!errors->empty()) {
    tokens->clear();
    return false;
  }
  tokens->push_back(kEndToken);
  return true;
}

bool Validate(std::span<const uint32_t> tokens, Program* program, std::string* error) {
  *program = Program{};
  error->clear();
  // Records the token position and returns false, so each check can fail in a single statement.
  // After a failure `program` holds only what was decoded before it.
  auto fail = [&](size_t at, const std::string& why) {
    *error = "token " + std::to_string(at) + ": " + why;
    return false;
  };
  if (tokens.empty()) return fail(0, "no version token");
  if (tokens[0] != kVersion10 && tokens[0] != kVersion11) {
    return fail(0, Printf("unknown version 0x%08X", tokens[0]));
  }
  program->version = tokens[0];
  bool position = false;
  size_t at = 1;
  while (true) {
    if (at >= tokens.size()) return fail(at, "no end token");
    const uint32_t word = tokens[at];
    if (word == kEndToken) {
      if (at + 1 != tokens.size()) return fail(at + 1, "words after the end token");
      break;
    }
    if ((word & 0xFFFF) == op::kComment) {
      if (word & kParamBit) return fail(at, "bad comment token");
      const size_t words = (word >> 16) & 0x7FFF;
      // `tokens.size() - at` counts the comment token itself, so the payload has to be smaller.
      // With 10 tokens and `at` at 6, three words fit and four do not. A comment that reaches
      // exactly to the end is then caught as a missing end token.
      if (words >= tokens.size() - at) return fail(at, "comment runs past the end");
      at += 1 + words;
      continue;
    }
    // Encode writes the bare opcode, so the upper half has to be zero.
    if ((word >> 16) != 0) return fail(at, Printf("bad instruction token 0x%08X", word));
    const uint16_t opcode = static_cast<uint16_t>(word);
    const OpInfo* info = FindOp(opcode);
    if (info == nullptr) return fail(at, Printf("unknown opcode %u", opcode));
    Instruction in;
    in.opcode = opcode;
    // `start` keeps the opcode's place for messages about the whole instruction, while `at` moves
    // on to its parameters.
    const size_t start = at++;
    const size_t params = opcode == op::kNop ? 0 : opcode == op::kDef ? 5 : 1 + info->sources;
    // The parameter count is checked before any of them is read, so the fixed offsets below stay
    // inside the span.
    if (params > tokens.size() - at) return fail(start, "instruction runs past the end");
    if (params != 0) {
      const uint32_t d = tokens[at];
      // The mask covers the bits outside type, write mask and number. A token with any of them set
      // is refused instead of having them silently dropped.
      if ((d & kParamBit) == 0 || (d & 0x0FF0F800u) != 0) {
        return fail(at, Printf("bad destination token 0x%08X", d));
      }
      in.dst.type = static_cast<uint8_t>((d >> 28) & 7);
      in.dst.index = static_cast<uint16_t>(d & 0x7FF);
      in.dst.mask = static_cast<uint8_t>((d >> 16) & 0xF);
      if (opcode == op::kDef) {
        for (int i = 0; i < 4; ++i) std::memcpy(&in.value[i], &tokens[at + 1 + i], 4);
      } else {
        in.sourceCount = static_cast<uint8_t>(info->sources);
        for (int i = 0; i < info->sources; ++i) {
          const uint32_t s = tokens[at + 1 + i];
          const uint32_t modifier = (s >> 24) & 0xF;
          // 0xD800 is bits 11 to 15 without bit 13, the relative flag, which is allowed in a
          // source.
          if ((s & kParamBit) == 0 || (s & 0x0000D800u) != 0 || modifier > 1) {
            return fail(at + 1 + i, Printf("bad source token 0x%08X", s));
          }
          Source& src = in.src[i];
          src.type = static_cast<uint8_t>((s >> 28) & 7);
          src.index = static_cast<uint16_t>(s & 0x7FF);
          src.relative = (s & kRelativeBit) != 0;
          src.negate = modifier == 1;
          src.swizzle = static_cast<uint8_t>((s >> 16) & 0xFF);
        }
      }
    }
    // Has to come before the bookkeeping below, which shifts and indexes by register number.
    if (const std::string why = CheckInstruction(in, program->version); !why.empty()) {
      return fail(start, why);
    }
    program->slots += info->slots;
    if (program->slots > kMaxSlots) {
      return fail(start, "more than " + std::to_string(kMaxSlots) + " instruction slots");
    }
    position = position || WritesPosition(in);
    if (opcode != op::kDef && opcode != op::kNop) {
      const int rows = MatrixRows(opcode);
      for (int i = 0; i < in.sourceCount; ++i) {
        if (in.src[i].type == reg::kInput) {
          const int span = (i == 1 && rows != 0) ? rows : 1;
          // One bit per input register, counting every row of a matrix. m4x4 oPos, v0, v1 sets bit
          // 0 for the vector and bits 1 to 4 for the rows, 0x1F in all.
          for (int k = 0; k < span; ++k) program->inputsRead |= static_cast<uint16_t>(1u << (in.src[i].index + k));
        }
      }
      if (in.dst.type == reg::kTexCoordOut) program->texCoordsWritten |= 1u << in.dst.index;
      if (in.dst.type == reg::kAttrOut) program->writesColour[in.dst.index] = true;
      if (in.dst.type == reg::kRastOut && in.dst.index == kOutFog) program->writesFog = true;
    }
    program->code.push_back(in);
    at += params;
  }
  if (!position) return fail(at, "oPos is never written");
  return true;
}

namespace {

// Writes the names ParseRegisterName reads, so a listing can be assembled again.
std::string RegisterText(uint8_t type, uint16_t index) {
  switch (type) {
    case reg::kTemp: return "r" + std::to_string(index);
    case reg::kInput: return "v" + std::to_string(index);
    case reg::kConst: return "c" + std::to_string(index);
    case reg::kAddress: return "a" + std::to_string(index);
    case reg::kRastOut: return index == kOutPosition ? "oPos" : index == kOutFog ? "oFog" : "oPts";
    case reg::kAttrOut: return "oD" + std::to_string(index);
    default: return "oT" + std::to_string(index);
  }
}

std::string FloatText(float f) {
  char text[48];
  // Nine significant digits are enough for any finite float to come back unchanged when parsed.
  // 0.1f prints as 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
  return text;
}

}  // namespace

std::string Disassemble(const Program& program) {
  static const char kLetters[] = "xyzw";
  std::string out = program.version == kVersion10 ? "vs.1.0\n" : "vs.1.1\n";
  for (const Instruction& in : program.code) {
    // Mnemonic returns null for an opcode outside kOps, so the program may hold only opcodes from
    // the table, as one built by Validate does.
    out += Mnemonic(in.opcode);
    if (in.opcode == op::kNop) {
      out += "\n";
      continue;
    }
    out += " " + RegisterText(in.dst.type, in.dst.index);
    if (in.dst.mask != 0xF) {
      out += ".";
      for (int k = 0; k < 4; ++k) {
        if (in.dst.mask & (1u << k)) out += kLetters[k];
      }
    }
    if (in.opcode == op::kDef) {
      for (float f : in.value) out += ", " + FloatText(f);
      out += "\n";
      continue;
    }
    for (int i = 0; i < in.sourceCount; ++i) {
      const Source& s = in.src[i];
      out += ", ";
      if (s.negate) out += "-";
      // CheckInstruction allows relative addressing on constants only, so the letter c is fixed
      // here.
      if (s.relative) {
        out += "c[a0.x + " + std::to_string(s.index) + "]";
      } else {
        out += RegisterText(s.type, s.index);
      }
      if (s.swizzle != kIdentitySwizzle) {
        out += ".";
        for (int k = 0; k < 4; ++k) out += kLetters[(s.swizzle >> (2 * k)) & 3];
      }
    }
    out += "\n";
  }
  return out;
}

// Needs a program that Validate accepted, because register numbers index the arrays directly.
// `inputs` has to hold a row for every bit set in inputsRead, and `constants` has to hold
// constantCount rows; with a count of 0 it is not touched.
void Run(const Program& program, const float (*inputs)[4], const float (*constants)[4],
         uint32_t constantCount, Outputs* out) {
  *out = Outputs{};
  float temps[kTempRegisters][4] = {};
  int32_t a0 = 0;
  // Constants defined by the shader take the place of the device's.
  float defined[kConstRegisters][4];
  // Guards `defined`, which starts uninitialised; an entry is read only once its flag is set.
  bool isDefined[kConstRegisters] = {};
  const float zero[4] = {};
  // Looks up a constant by its final number. Shader definitions come first, and a number below
  // zero or not below constantCount reads as four zeros, which covers whatever a0 leads to.
  auto constant = [&](int64_t index) -> const float* {
    if (index < 0) return zero;
    if (index < kConstRegisters && isDefined[index]) return defined[index];
    if (index >= constantCount) return zero;
    return constants[index];
  };
  // All definitions are collected before anything executes, so a def applies to instructions ahead
  // of it as well. When a register is defined twice, the last one holds.
  for (const Instruction& in : program.code) {
    if (in.opcode == op::kDef) {
      std::memcpy(defined[in.dst.index], in.value, sizeof in.value);
      isDefined[in.dst.index] = true;
    }
  }
  // Returns a copy of the register with swizzle and sign applied. `offset` is nonzero only for the
  // later rows of a matrix.
  auto read = [&](const Source& s, int offset) -> Vec {
    const float* r = zero;
    switch (s.type) {
      case reg::kTemp: r = temps[s.index + offset]; break;
      case reg::kInput: r = inputs[s.index + offset]; break;
      case reg::kConst:
        r = constant(int64_t{s.index} + offset + (s.relative ? a0 : 0));
        break;
      default: break;
    }
    return Swizzled(r, s);
  };
  for (const Instruction& in : program.code) {
    if (in.opcode == op::kDef || in.opcode == op::kNop) continue;
    // Sources are copied and the result is built in `r` before anything is stored, so an
    // instruction may write a register it also reads.
    Vec a, b, c, r;
    if (in.sourceCount > 0) a = read(in.src[0], 0);
    // A matrix's second source is several registers, so the default case below reads it row by
    // row.
    if (in.sourceCount > 1 && MatrixRows(in.opcode) == 0) b = read(in.src[1], 0);
    if (in.sourceCount > 2) c = read(in.src[2], 0);
    // The scalar operations take the fourth component after the swizzle, so a source of r0.x puts
    // x here.
    const float w = a.v[3];
    switch (in.opcode) {
      case op::kMov: r = a; break;
      case op::kAdd: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] + b.v[i]; break;
      case op::kSub: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] - b.v[i]; break;
      case op::kMul: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] * b.v[i]; break;
      case op::kMad: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] * b.v[i] + c.v[i]; break;
      // When either value is NaN the comparison is false and the second operand is taken; the same
      // holds for max.
      case op::kMin: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i]; break;
      case op::kMax: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] >= b.v[i] ? a.v[i] : b.v[i]; break;
      case op::kSlt: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] < b.v[i] ? 1.0f : 0.0f; break;
      case op::kSge: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] >= b.v[i] ? 1.0f : 0.0f; break;
      case op::kDp3: r.v[0] = r.v[1] = r.v[2] = r.v[3] = Dot(a, b, 3); break;
      case op::kDp4: r.v[0] = r.v[1] = r.v[2] = r.v[3] = Dot(a, b, 4); break;
      case op::kRcp: {
        // Zero of either sign gives positive infinity; plain division would turn -0 into negative
        // infinity.
        const float v = w == 1.0f ? 1.0f : w == 0.0f ? kInfinity : 1.0f / w;
        r.v[0] = r.v[1] = r.v[2] = r.v[3] = v;
        break;
      }
      case op::kRsq: {
        const float m = std::fabs(w);
        const float v = m == 1.0f ? 1.0f : m == 0.0f ? kInfinity : 1.0f / std::sqrt(m);
        r.v[0] = r.v[1] = r.v[2] = r.v[3] = v;
        break;
      }
      case op::kExp: r.v[0] = r.v[1] = r.v[2] = r.v[3] = std::exp2(w); break;
      case op::kLog: {
        const float m = std::fabs(w);
        r.v[0] = r.v[1] = r.v[2] = r.v[3] = m == 0.0f ? -FLT_MAX : std::log2(m);
        break;
      }
      // Splits the power into whole and fractional parts. For w = 2.5 the result is x = 4, y =
      // 0.5, z = 2^2.5 (about 5.657) and w = 1.
      case op::kExpp: {
        const float f = std::floor(w);
        r.v[0] = std::exp2(f);
        r.v[1] = w - f;
        r.v[2] = std::exp2(w);
        r.v[3] = 1;
        break;
      }
      case op::kLogp: {
        const float m = std::fabs(w);
        // Zero, infinity and NaN have no usable exponent and mantissa fields, so they get fixed
        // results: -FLT_MAX for zero and FLT_MAX for the others.
        if (m == 0.0f || !std::isfinite(m)) {
          r.v[0] = m == 0.0f ? -FLT_MAX : FLT_MAX;
          r.v[1] = 1;
          r.v[2] = r.v[0];
        } else {
          // The exponent and the mantissa as the float's own fields.
          uint32_t bits;
          std::memcpy(&bits, &m, 4);
          // fabs cleared the sign, so the shift leaves the exponent field alone. For 10 the field
          // is 130 and x becomes 3; the mantissa given the exponent of 1.0 makes y = 1.25, and
          // 1.25 * 2^3 = 10.
          r.v[0] = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
          const uint32_t mantissaBits = (bits & 0x7FFFFFu) | 0x3F800000u;
          std::memcpy(&r.v[1], &mantissaBits, 4);
          r.v[2] = std::log2(m);
        }
        r.v[3] = 1;
        break;
      }
      // Takes the diffuse term from x, the specular base from y and the power from w. (0.5, 0.5,
      // 0, 2) gives (1, 0.5, 0.25, 1). With x at or below zero both terms stay 0, whatever y is.
      case op::kLit: {
        r.v[0] = 1;
        r.v[1] = 0;
        r.v[2] = 0;
        r.v[3] = 1;
        float power = a.v[3];
        if (power < -127.9961f) power = -127.9961f;
        if (power > 127.9961f) power = 127.9961f;
        if (a.v[0] > 0) {
          r.v[1] = a.v[0];
          if (a.v[1] > 0) r.v[2] = std::pow(a.v[1], power);
        }
        break;
      }
      case op::kDst:
        r.v[0] = 1;
        r.v[1] = a.v[1] * b.v[1];
        r.v[2] = a.v[2];
        r.v[3] = b.v[3];
        break;
      // Subtracting the floor keeps the result from going negative: -0.25 gives 0.75.
      // CheckInstruction limits the mask to x and y, so the other two components are not stored.
      case op::kFrc: for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] - std::floor(a.v[i]); break;
      // Only the matrix macros get here. `a` was copied earlier, so every row uses the same
      // vector, and components past the last row stay zero; the mask check keeps those from being
      // stored.
      default: {
        const int rows = MatrixRows(in.opcode);
        const int n = (in.opcode == op::kM4x4 || in.opcode == op::kM4x3) ? 4 : 3;
        for (int k = 0; k < rows; ++k) r.v[k] = Dot(a, read(in.src[1], k), n);
        break;
      }
    }
    float* target = nullptr;
    switch (in.dst.type) {
      case reg::kTemp: target = temps[in.dst.index]; break;
      case reg::kAddress:
        a0 = AddressOf(r.v[0]);
        // Moves on to the next instruction, as a0 is an integer and has no float target for the
        // masked store below.
        continue;
      case reg::kRastOut:
        if (in.dst.index == kOutPosition) {
          target = out->position;
        } else {
          // Fog and point size are single floats fed from x; a mask without x leaves them as they
          // were.
          if (in.dst.mask & 1) (in.dst.index == kOutFog ? out->fog : out->pointSize) = r.v[0];
          continue;
        }
        break;
      case reg::kAttrOut: target = out->colour[in.dst.index]; break;
      default: target = out->texCoord[in.dst.index]; break;
    }
    // Components outside the mask keep their earlier value, so a register can be filled by several
    // instructions.
    for (int k = 0; k < 4; ++k) {
      if (in.dst.mask & (1u << k)) target[k] = r.v[k];
    }
  }
}

}  // namespace platform::vs
