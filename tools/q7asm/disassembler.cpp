/*
 * Turns an image into assembler text and accepts the text only if it assembles back to the same
 * bytes. Disassemble reads the image into a model, lets a Printer render it, and compares the
 * result of Assemble with the input. It tries first without a pool listing, then with one. Inside
 * the Printer, the pool is split and the code decoded before anything is printed, because names
 * and labels are looked up in the tables those two passes fill.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "q7asm/asm_text.h"
#include "q7asm/assembler.h"
#include "script/image_opcodes.h"

namespace q7asm {
namespace {

using script::OpcodeInfo;
using script::OperandKind;

// Raw bytes as lines of a directive that appends, 32 bytes a line.
std::string HexLines(const char* directive, std::span<const uint8_t> bytes) {
  // Empty input gives an empty string, not a bare directive, so run() checks for emptiness before
  // it prints a line. 40 bytes give two lines, of 32 and 8 bytes; the last has no newline because
  // line() adds it.
  std::string out;
  char buffer[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) {
      if (i > 0) out.push_back('\n');
      out += directive;
    }
    std::snprintf(buffer, sizeof buffer, " %02x", bytes[i]);
    out += buffer;
  }
  return out;
}

// One entry of the linear decode. words counts the opcode and its operands, so pc + words is the
// pc of the next entry.
struct Decoded {
  uint32_t pc;
  uint32_t words;
  const OpcodeInfo* info;  // nullptr: a raw word
};

// Renders one model, held by reference, so the model must outlive the printer. The output and the
// tables only grow, so each Printer serves a single run().
class Printer {
 public:
  Printer(const ImageModel& m, bool explicitPool) : m_(m), explicitPool_(explicitPool) {}
  std::string run();

 private:
  void line(const std::string& text) { out_ += text + "\n"; }
  void splitPool();
  void decode();
  std::string name(int64_t offset) const;
  std::string address(uint32_t a) const;
  std::string control(const char* directive, const ChunkControl& c, bool defaultWrite) const;
  void printClass(const ModelClass& c, bool top);
  std::string instruction(const Decoded& d) const;
  uint32_t read32(uint32_t at) const { return uint32_t{m_.code[at]} << 16 | m_.code[at + 1]; }

  const ImageModel& m_;
  bool explicitPool_;
  std::string out_;
  std::unordered_map<std::string, uint32_t> firstOffset_;  // text -> first entry
  // Offsets of the entries that end in a 0 byte, ascending, with the one at offset 0 included.
  std::vector<uint32_t> entryStarts_;
  std::vector<Decoded> decoded_;
  // Every pc at which a decoded entry begins, plus the code size, so that a label can also stand
  // after the last instruction.
  std::set<uint32_t> boundaries_;
  // The targets that are also boundaries. address() prints a label for these alone, so each label
  // used in the text is also defined in it.
  std::set<uint32_t> labelled_;
};

// Bytes after the last 0 byte form no entry and are left for run() to print as raw bytes. The pool
// 00 61 62 00 gives entries at 0 and 1, and only "ab" -> 1 enters firstOffset_.
void Printer::splitPool() {
  const std::vector<uint8_t>& pool = m_.pool;
  size_t at = 0;
  while (at < pool.size()) {
    const void* nul = std::memchr(pool.data() + at, 0, pool.size() - at);
    if (nul == nullptr) break;
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - pool.data());
    entryStarts_.push_back(static_cast<uint32_t>(at));
    std::string text(reinterpret_cast<const char*>(pool.data() + at), end - at);
    // try_emplace keeps the lowest offset of a repeated text. Later copies have to be printed as
    // @N, since a text enters the pool once and could not say which copy is meant.
    if (at != 0) firstOffset_.try_emplace(text, static_cast<uint32_t>(at));
    at = end + 1;
  }
}

// Prints the text only when the offset is the first entry holding it; everything else becomes @N.
// That covers offset 0, negative offsets, offsets past the pool, later duplicates and most offsets
// inside an entry. The parameter is 64 bits wide so that sign-extended operands and unsigned
// 32-bit fields both keep their value.
std::string Printer::name(int64_t offset) const {
  if (offset > 0 && static_cast<uint64_t>(offset) < m_.pool.size()) {
    const char* text = reinterpret_cast<const char*>(m_.pool.data()) + offset;
    size_t length = strnlen(text, m_.pool.size() - static_cast<size_t>(offset));
    if (length < m_.pool.size() - static_cast<size_t>(offset)) {
      std::string s(text, length);
      auto it = firstOffset_.find(s);
      if (it != firstOffset_.end() && it->second == offset) {
        return IsIdentifier(s) ? s : Quote(s);
      }
    }
  }
  return "@" + std::to_string(offset);
}

std::string Printer::address(uint32_t a) const {
  if (labelled_.count(a)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "L_%04" PRIx32, a);
    return buffer;
  }
  return std::to_string(a);
}

// Sweeps the code once from word 0, so every word belongs to exactly one entry. Targets are only
// collected on the way; which of them can carry a label is known after the sweep, when all
// boundaries are.
void Printer::decode() {
  const std::vector<uint16_t>& code = m_.code;
  const uint32_t n = static_cast<uint32_t>(code.size());
  std::set<uint32_t> targets;
  uint32_t pc = 0;
  while (pc < n) {
    const OpcodeInfo* info = script::FindOpcode(code[pc]);
    uint32_t words = 0;
    if (info != nullptr && info->operands == OperandKind::kSwitchTable) {
      // The table's length is not stored. A target's high word is 0 in any
      // code shorter than 65536 words, while an opcode never is, so the
      // table is taken to run while that holds.
      words = 1;
      // Both words of a pair must lie inside the code. With n = 40 and the words 0, 20, 0, 30, 53
      // after the opcode, words grows 1, 3, 5 and the scan stops at 53, giving the targets 20 and
      // 30.
      while (pc + words + 1 < n && code[pc + words] == 0 && code[pc + words + 1] < n) {
        targets.insert(code[pc + words + 1]);
        words += 2;
      }
    } else if (info != nullptr) {
      words = static_cast<uint32_t>(script::InstructionWords(code, pc));
      if (words != 0) {
        OperandKind k = info->operands;
        if (k == OperandKind::kAddress32 || k == OperandKind::kAddressName16 ||
            k == OperandKind::kAddressName32) {
          targets.insert(read32(pc + 1));
        }
      }
    }
    // An unknown opcode or a length of 0 becomes a one-word raw entry, so the loop moves on by at
    // least one word each time.
    if (words == 0) {
      info = nullptr;
      words = 1;
    }
    decoded_.push_back({pc, words, info});
    boundaries_.insert(pc);
    pc += words;
  }
  boundaries_.insert(n);
  auto addSymbols = [&](const ModelClass& c) {
    for (const ModelSymbol& s : c.symbols) targets.insert(s.address);
  };
  addSymbols(m_.top);
  for (const ModelClass& c : m_.classes) addSymbols(c);
  for (uint32_t t : targets) {
    // A target inside an instruction or beyond the code gets no label, and address() prints it as
    // a plain number.
    if (boundaries_.count(t)) labelled_.insert(t);
  }
}

std::string Printer::control(const char* directive, const ChunkControl& c,
                             bool defaultWrite) const {
  // An empty result means the chunk follows the assembler's default and needs no line. A stored
  // count takes precedence over on or off.
  if (c.count) return std::string(directive) + " count " + std::to_string(*c.count);
  if (c.write != defaultWrite) return std::string(directive) + (c.write ? " on" : " off");
  return "";
}

void Printer::printClass(const ModelClass& c, bool top) {
  if (top) {
    line("; top level: global functions and variables");
  } else {
    std::string head = ".class " + std::to_string(c.id);
    if (c.father != -1) head += " father " + std::to_string(c.father);
    if (c.word != 0) head += " word " + std::to_string(c.word);
    line("");
    line(head);
  }
  // The defaults passed here have to match the assembler's: functions imply "SYMB", a class has
  // "VAR2" always, the top level only with variables. A class without "VAR2" therefore prints
  // ".var2 off".
  std::string symb = control(".symb", c.symb, !c.symbols.empty());
  std::string var2 = control(".var2", c.var2, top ? !c.vars.empty() : true);
  if (!symb.empty()) line(symb);
  if (!var2.empty()) line(var2);
  for (const ModelSymbol& s : c.symbols) {
    std::string text = ".func " + name(s.name) + " = " + address(s.address);
    if (s.word != 0) text += " word " + std::to_string(s.word);
    line(text);
  }
  for (const ModelVar& v : c.vars) {
    std::string text = ".var " + name(v.name) + " ";
    // A short spelling is used only where it restores both type and value. Type 3 with value 5 is
    // no plain array and falls through to "type 3 5".
    if (v.type == 1) {
      text += "int " + std::to_string(static_cast<int32_t>(v.value));
    } else if (v.type == 2) {
      text += "string " + name(v.value);
    } else if (v.type == 3 && v.value == 0) {
      text += "array";
    } else if (v.type == 4 && v.value == 0) {
      text += "zero";
    } else if (v.type == 0 && v.value == 0) {
      text += "undef";
    } else if (v.type == 10) {
      float x;
      std::memcpy(&x, &v.value, 4);
      char buffer[48];
      std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(x));
      float back;
      uint32_t bits = 0;
      // Nine significant digits identify any finite float. Comparing bits instead of values keeps
      // -0 apart from 0, and infinities and NaNs go out as raw bits: 0x7FC00000 prints as "float
      // @2143289344".
      bool exact = std::isfinite(x) && ParseFloat(buffer, back) &&
                   (std::memcpy(&bits, &back, 4), bits == v.value);
      text += "float ";
      text += exact ? std::string(buffer) : "@" + std::to_string(v.value);
    } else {
      text += "type " + std::to_string(v.type) + " " + std::to_string(v.value);
    }
    if (v.word != 0) text += " word " + std::to_string(v.word);
    line(text);
  }
}

std::string Printer::instruction(const Decoded& d) const {
  const std::vector<uint16_t>& code = m_.code;
  if (d.info == nullptr) return ".word " + std::to_string(code[d.pc]);
  std::string text = d.info->mnemonic;
  const uint32_t at = d.pc + 1;
  switch (d.info->operands) {
    case OperandKind::kNone:
      break;
    case OperandKind::kInt16:
      text += " " + std::to_string(static_cast<int16_t>(code[at]));
      break;
    case OperandKind::kInt32:
      text += " " + std::to_string(static_cast<int32_t>(read32(at)));
      break;
    case OperandKind::kPool16:
      // The 16-bit offset is signed, so the word 0x8000 prints as @-32768.
      text += " " + name(static_cast<int16_t>(code[at]));
      break;
    case OperandKind::kPool32:
      text += " " + name(static_cast<int32_t>(read32(at)));
      break;
    case OperandKind::kNative16: {
      uint16_t w = code[at];
      if (w & script::kNativeResolved) {
        text += " " + std::to_string(script::ResolvedNativeEngine(w)) + ":" +
                std::to_string(script::ResolvedNativeIndex(w));
      } else {
        // Without the resolved flag the word is a pool offset, passed on unsigned.
        text += " " + name(w);
      }
      break;
    }
    case OperandKind::kNative32: {
      uint32_t v = read32(at);
      // The long form counts as resolved only with a high half of 0xFFFF and the flag set in the
      // low half; any other value is treated as a pool offset.
      if ((v >> 16) == 0xFFFF && (v & script::kNativeResolved)) {
        auto w = static_cast<uint16_t>(v);
        text += " " + std::to_string(script::ResolvedNativeEngine(w)) + ":" +
                std::to_string(script::ResolvedNativeIndex(w));
      } else {
        text += " " + name(static_cast<int32_t>(v));
      }
      break;
    }
    case OperandKind::kAddress32:
      text += " " + address(read32(at));
      break;
    case OperandKind::kAddressName16:
      // The address takes two words, so the name starts at at + 2.
      text += " " + address(read32(at)) + ", " + name(static_cast<int16_t>(code[at + 2]));
      break;
    case OperandKind::kAddressName32:
      text += " " + address(read32(at)) + ", " + name(static_cast<int32_t>(read32(at + 2)));
      break;
    case OperandKind::kFloat64: {
      uint64_t bits = 0;
      // The highest word comes first: 0x3FF8, 0, 0, 0 is 1.5. Seventeen digits identify any finite
      // double, and whatever does not read back bit for bit is printed as hex bits.
      for (int k = 0; k < 4; ++k) bits = bits << 16 | code[at + static_cast<uint32_t>(k)];
      double x;
      std::memcpy(&x, &bits, 8);
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.17g", x);
      double back;
      uint64_t backBits = 0;
      bool exact = std::isfinite(x) && ParseDouble(buffer, back) &&
                   (std::memcpy(&backBits, &back, 8), backBits == bits);
      if (!exact) std::snprintf(buffer, sizeof buffer, "@0x%016" PRIx64, bits);
      text += " ";
      text += buffer;
      break;
    }
    case OperandKind::kSwitchTable:
      // Each target takes two words after the opcode, so words = 5 gives k = 1 and 3, two targets.
      for (uint32_t k = 1; k < d.words; k += 2) {
        text += k == 1 ? " " : ", ";
        text += address(read32(d.pc + k));
      }
      break;
  }
  return text;
}

std::string Printer::run() {
  // Both passes must precede the first name() or address() call; with empty tables every name and
  // label would come out as a number.
  splitPool();
  decode();

  line("; compiled script, disassembled by q7asm");
  // Printed in every case, so the text does not depend on AsmOptions::scrambledPool.
  line(m_.poolKind == PoolKind::kScrambled ? ".pool scrambled"
       : m_.poolKind == PoolKind::kPlain   ? ".pool plain"
                                           : ".pool none");
  if (!m_.prefix.empty()) line(HexLines(".prefix", m_.prefix));
  std::string sto3 = control(".sto3", m_.sto3, true);
  if (!sto3.empty()) line(sto3);
  if (m_.compileTime) line(".ctim " + std::to_string(*m_.compileTime));
  std::string obj3 = control(".obj3", m_.obj3, true);
  if (!obj3.empty()) line(obj3);
  std::string ptch = control(".ptch", m_.ptch, !m_.patches.empty());
  if (!ptch.empty()) line(ptch);
  for (const ModelPatch& p : m_.patches) {
    std::string text = ".patch " + std::to_string(p.compileTime);
    for (auto [from, to] : p.pairs) text += " " + std::to_string(from) + ":" + std::to_string(to);
    line(text);
  }
  if (explicitPool_) {
    line("");
    line("; the string pool, byte for byte");
    size_t end = 0;
    for (uint32_t start : entryStarts_) {
      // strlen stays inside the pool because splitPool() recorded only starts that have a 0 byte
      // after them.
      const char* text = reinterpret_cast<const char*>(m_.pool.data()) + start;
      line(".string " + Quote(std::string_view(text, strlen(text))) + "  ; @" +
           std::to_string(start));
      end = start + strlen(text) + 1;
    }
    if (m_.pool.empty()) {
      // A bare directive is needed here, since a source without any pool item gets a pool of one 0
      // byte.
      line(".poolbytes  ; an empty pool");
    } else if (end < m_.pool.size()) {
      line(HexLines(".poolbytes", std::span(m_.pool).subspan(end)));
    }
  }
  line("");
  // The top level prints no .class line, so it has to come before the first class.
  printClass(m_.top, true);
  for (const ModelClass& c : m_.classes) printClass(c, false);

  // Which functions start where, for the reader.
  std::unordered_map<uint32_t, std::string> entryNotes;
  auto note = [&](const ModelClass& c, const char* prefix) {
    for (const ModelSymbol& s : c.symbols) {
      // Functions sharing an address are joined in one note, such as "; 3.run, 3.stop" for class
      // 3.
      std::string& n = entryNotes[s.address];
      n += n.empty() ? "; " : ", ";
      n += prefix + name(s.name);
    }
  };
  note(m_.top, "");
  for (const ModelClass& c : m_.classes) note(c, (std::to_string(c.id) + ".").c_str());

  line("");
  line("; code");
  for (const Decoded& d : decoded_) {
    auto it = entryNotes.find(d.pc);
    if (it != entryNotes.end()) line(it->second);
    if (labelled_.count(d.pc)) line(address(d.pc) + ":");
    line("    " + instruction(d));
  }
  uint32_t end = static_cast<uint32_t>(m_.code.size());
  // A jump or function may point just past the last word, where no decoded entry exists to print
  // the label.
  if (labelled_.count(end)) line(address(end) + ":");
  if (!m_.tail.empty()) line(HexLines(".tail", m_.tail));
  return out_;
}

}  // namespace

DisasmOutput Disassemble(std::span<const uint8_t> image) {
  DisasmOutput out;
  std::optional<ImageModel> model = ReadImageModel(image, out.error);
  if (!model) return out;
  // A pool laid out as the assembler lays it out needs no listing; any
  // other is listed byte for byte.
  for (bool explicitPool : {false, true}) {
    out.text = Printer(*model, explicitPool).run();
    // Default options suffice, as the text names its own pool kind.
    AsmOutput back = Assemble(out.text);
    if (back.ok && back.image.size() == image.size() &&
        std::equal(back.image.begin(), back.image.end(), image.begin())) {
      out.ok = true;
      out.error.clear();
      return out;
    }
    // The second attempt overwrites this, so a final failure reports the error of the explicit
    // listing, with ok left false.
    out.error = back.ok ? "the disassembly does not reassemble to the same bytes" : back.error;
  }
  return out;
}

}  // namespace q7asm
