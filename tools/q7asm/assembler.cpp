/*
 * Assembles the text of a script program into an image, in steps over one in-memory list of
 * instructions. run() feeds each line through Tokenize and parseLine, which collect code, classes
 * and pool items; then names get pool offsets, sizeInstructions() picks the opcodes and sets label
 * addresses, and emit() fills the model and hands it to WriteImage. The order matters: opcode
 * widths depend on pool offsets, and jumps and functions depend on label addresses. Methods report
 * failure through fail(), which pairs the message with line_, and a failure ends the run.
 */
#include "q7asm/assembler.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "q7asm/asm_text.h"
#include "script/image_opcodes.h"

namespace q7asm {
namespace {

using script::OpcodeInfo;
using script::OperandKind;

struct AsmError {
  int line;
  std::string message;
};

// A string-pool reference: a text to intern, or a raw operand value.
struct NameRef {
  // Written as @number in the source. A raw value skips the pool, so it can give an offset at
  // which no known text starts.
  bool raw = false;
  int64_t value = 0;  // the raw value, or the interned offset once known
  std::string text;
};

// A code address: a label, or a number.
struct AddressRef {
  bool isLabel = false;
  std::string label;
  int64_t value = 0;
};

// Mnemonics that leave the operand width open. sizeInstructions() turns one into the 16-bit or
// 32-bit opcode once the value or the pool offset is known; until then info is null.
enum class Generic { kNone, kPushI, kCall, kCallM, kCallA, kCallMA };

enum class InstrKind { kOp, kWords, kLabel };

// One entry of the program, in source order. Which operand fields count depends on the opcode's
// operand kind; the others keep their defaults.
struct Instr {
  InstrKind kind = InstrKind::kOp;
  int line = 0;
  const OpcodeInfo* info = nullptr;  // the exact opcode once sized
  Generic generic = Generic::kNone;
  int64_t number = 0;               // kInt16, kInt32
  uint64_t floatBits = 0;           // kFloat64
  NameRef name;                     // pool, native and callee names
  bool resolvedNative = false;      // name is an engine:index pair
  bool hasName = false;             // name is one of the operands
  AddressRef address;               // jumps and direct calls; a label's name
  std::vector<AddressRef> targets;  // switch
  std::vector<uint16_t> words;      // .word
  uint32_t at = 0;                  // code address
};

// Whether the last instruction assembled so far lets the machine go on to
// the next one: a function entered by falling into it would run with the
// caller's frame. Raw words may be anything, so they pass.
bool RunsOn(const std::vector<Instr>& code) {
  for (auto it = code.rbegin(); it != code.rend(); ++it) {
    if (it->kind == InstrKind::kLabel) continue;
    // An instruction with no info yet is a generic push or call, and those go on to the next one.
    if (it->kind == InstrKind::kWords || it->info == nullptr) return it->kind != InstrKind::kWords;
    const uint8_t op = it->info->opcode;
    return op != script::kOpReturn && op != script::kOpJump && op != script::kOpEnd &&
           op != script::kOpSwitch;
  }
  return false;
}

// A declared function. Without an explicit address it starts at the next real instruction after
// the declaration, found from codeIndex in emit(), because addresses are not known while parsing.
struct FuncDecl {
  int line;
  NameRef name;
  bool hasAddress = false;
  AddressRef address;
  uint32_t word = 0;
  size_t codeIndex = 0;  // instructions before it, for "here"
};

// The named types of .var are stored as 0 undef, 1 int, 2 string, 3 array, 4 zero and 10 float. A
// string's value is a pool offset, so it stays a name until emit().
struct VarDecl {
  NameRef name;
  uint32_t type = 0;
  uint32_t value = 0;
  NameRef stringValue;  // type 2 given as a text
  bool valueIsName = false;
  uint32_t word = 0;
};

struct ClassDecl {
  int32_t id = 0;
  int32_t father = -1;
  uint32_t word = 0;
  std::vector<FuncDecl> funcs;
  std::vector<VarDecl> vars;
  // This and var2 stay unset unless .symb or .var2 gives them, and emit() then picks a default; an
  // explicit off therefore differs from saying nothing.
  std::optional<ChunkControl> symb;
  std::optional<ChunkControl> var2;
};

// Made for a single run(): code_, pool_ and line_ would carry on from where they stopped. source_
// is a view, so the caller's text must outlive the object.
class Assembler {
 public:
  Assembler(std::string_view source, const AsmOptions& options)
      : source_(source), options_(options) {}

  bool run(AsmOutput& out);
  AsmError error() const { return error_; }

 private:
  // Returns false so that a parser can write return fail(...). It overwrites an earlier message,
  // which is why callers with a general message of their own first test whether parseInt has left
  // one.
  bool fail(std::string message) {
    error_ = {line_, std::move(message)};
    return false;
  }

  bool parseLine(const std::vector<Token>& tokens);
  bool parseDirective(const std::vector<Token>& t);
  bool parseInstruction(const std::vector<Token>& t);
  bool parseName(const Token& token, NameRef& out);
  bool parseAddress(const Token& token, AddressRef& out);
  bool parseInt(const Token& token, int64_t low, int64_t high, int64_t& out);
  bool parseBytes(const std::vector<Token>& t, size_t from, std::vector<uint8_t>& out);
  bool parseControl(const std::vector<Token>& t, ChunkControl& control);
  bool parseWordOption(const std::vector<Token>& t, size_t& i, uint32_t& word);

  void intern(const NameRef& ref);
  void collectLiterals();
  bool sizeInstructions();
  bool resolveAddress(const AddressRef& ref, int line, uint32_t& out);
  bool emit(AsmOutput& out);

  std::string_view source_;
  AsmOptions options_;
  AsmError error_{0, ""};
  int line_ = 0;

  std::vector<Instr> code_;
  std::vector<ClassDecl> classes_{1};  // [0] is the top level
  // An index rather than a reference or an id, so it stays good when classes_ grows.
  size_t current_ = 0;
  std::vector<ModelPatch> patches_;
  std::optional<uint32_t> compileTime_;
  std::optional<PoolKind> poolKind_;
  std::vector<uint8_t> prefix_, tail_;
  ChunkControl sto3_, obj3_;
  std::optional<ChunkControl> ptch_;

  // The pool: explicit items first, then interned texts.
  bool explicitPool_ = false;
  std::vector<uint8_t> pool_;
  std::unordered_map<std::string, uint32_t> entries_;  // text -> first offset
  std::vector<std::string> literals_;                  // texts to intern, in order
  // Filled by sizeInstructions(), so it is empty while parsing; labelLines_ is what catches a
  // label defined twice.
  std::unordered_map<std::string, uint32_t> labels_;
  std::unordered_map<std::string, int> labelLines_;
};

// Both bounds are inclusive. A leading @ is dropped, so @5 and 5 mean the same here. Callers pass
// INT32_MIN..UINT32_MAX to take a 32-bit word in signed or unsigned form: -1 and 4294967295 both
// become 0xFFFFFFFF after their cast.
bool Assembler::parseInt(const Token& token, int64_t low, int64_t high, int64_t& out) {
  std::string_view text = token.text;
  if (!token.quoted && !text.empty() && text[0] == '@') text.remove_prefix(1);
  if (token.quoted || !ParseInteger(text, out)) {
    return fail("expected a number, found '" + token.text + "'");
  }
  if (out < low || out > high) {
    return fail("number " + token.text + " out of range " + std::to_string(low) + ".." +
                std::to_string(high));
  }
  return true;
}

// Takes three spellings: a quoted string is used whole, even if it is empty or starts with @;
// @number is a raw value; a bare word must be an identifier, so a name with other characters needs
// quotes.
bool Assembler::parseName(const Token& token, NameRef& out) {
  out = NameRef{};
  if (token.quoted) {
    out.text = token.text;
    return true;
  }
  if (!token.text.empty() && token.text[0] == '@') {
    out.raw = true;
    if (!ParseInteger(std::string_view(token.text).substr(1), out.value) || out.value < INT32_MIN ||
        out.value > UINT32_MAX) {
      return fail("bad raw value '" + token.text + "'");
    }
    return true;
  }
  if (!IsIdentifier(token.text)) return fail("expected a name, found '" + token.text + "'");
  out.text = token.text;
  return true;
}

bool Assembler::parseAddress(const Token& token, AddressRef& out) {
  out = AddressRef{};
  if (token.quoted) return fail("expected a label or an address, found a string");
  std::string_view text = token.text;
  if (!text.empty() && text[0] == '@') text.remove_prefix(1);
  // Numbers are tried first. They cannot clash with labels, as an identifier starts with neither a
  // digit nor a sign. The identifier test below looks at the full token, so @name is refused.
  if (ParseInteger(text, out.value)) {
    if (out.value < INT32_MIN || out.value > UINT32_MAX) return fail("address out of range");
    return true;
  }
  if (!IsIdentifier(token.text)) return fail("expected a label, found '" + token.text + "'");
  out.isLabel = true;
  out.label = token.text;
  return true;
}

// Appends to out, so repeated directives add up. Quoted tokens give their bytes as they are, bare
// ones are pairs of hex digits without 0x: 41 "B" 430a gives 41 42 43 0a.
bool Assembler::parseBytes(const std::vector<Token>& t, size_t from, std::vector<uint8_t>& out) {
  for (size_t i = from; i < t.size(); ++i) {
    if (t[i].quoted) {
      out.insert(out.end(), t[i].text.begin(), t[i].text.end());
      continue;
    }
    std::string_view hex = t[i].text;
    if (hex.size() % 2 != 0) return fail("hex bytes come in pairs of digits: '" + t[i].text + "'");
    for (size_t k = 0; k < hex.size(); k += 2) {
      int hi = HexDigit(hex[k]);
      int lo = HexDigit(hex[k + 1]);
      if (hi < 0 || lo < 0) return fail("bad hex byte in '" + t[i].text + "'");
      out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
  }
  return true;
}

// on and off leave the count unset; count N also turns the chunk on and fixes its count at N, zero
// included.
bool Assembler::parseControl(const std::vector<Token>& t, ChunkControl& control) {
  if (t.size() == 2 && t[1].text == "on" && !t[1].quoted) {
    control = ChunkControl{true, {}};
    return true;
  }
  if (t.size() == 2 && t[1].text == "off" && !t[1].quoted) {
    control = ChunkControl{false, {}};
    return true;
  }
  if (t.size() == 3 && t[1].text == "count" && !t[1].quoted) {
    int64_t n;
    if (!parseInt(t[2], 0, UINT32_MAX, n)) return false;
    control = ChunkControl{true, static_cast<uint32_t>(n)};
    return true;
  }
  return fail(t[0].text + " takes 'on', 'off' or 'count N'");
}

// Reads one "word N" pair at t[i] and moves i past it. i must be below t.size(), because the
// failure message quotes t[i]; callers test that first. A repeated option replaces the earlier
// value.
bool Assembler::parseWordOption(const std::vector<Token>& t, size_t& i, uint32_t& word) {
  if (i + 1 < t.size() && t[i].text == "word" && !t[i].quoted) {
    int64_t n;
    if (!parseInt(t[i + 1], INT32_MIN, UINT32_MAX, n)) return false;
    word = static_cast<uint32_t>(n);
    i += 2;
    return true;
  }
  return fail("unexpected '" + t[i].text + "'");
}

bool Assembler::parseDirective(const std::vector<Token>& t) {
  const std::string& d = t[0].text;
  ClassDecl& cls = classes_[current_];
  if (d == ".ctim") {
    int64_t n;
    if (t.size() != 2 || !parseInt(t[1], INT32_MIN, UINT32_MAX, n)) {
      // When parseInt was the one that failed, its more exact message is kept.
      return error_.message.empty() ? fail(".ctim takes one number") : false;
    }
    compileTime_ = static_cast<uint32_t>(n);
  } else if (d == ".pool") {
    if (t.size() != 2) return fail(".pool takes plain, scrambled or none");
    if (t[1].text == "plain") {
      poolKind_ = PoolKind::kPlain;
    } else if (t[1].text == "scrambled") {
      poolKind_ = PoolKind::kScrambled;
    } else if (t[1].text == "none") {
      poolKind_ = PoolKind::kNone;
    } else {
      return fail(".pool takes plain, scrambled or none");
    }
  } else if (d == ".string") {
    if (t.size() != 2 || !t[1].quoted) return fail(".string takes one string literal");
    if (t[1].text.find('\0') != std::string::npos) return fail(".string text holds a NUL");
    explicitPool_ = true;
    uint32_t at = static_cast<uint32_t>(pool_.size());
    // A text at offset 0 goes into the pool but not into entries_, so a name with that text gets a
    // second copy. With .string "ab" and then .string "cd", cd is found at 3, while a use of ab is
    // added at 6. try_emplace keeps the first offset of a repeated text.
    if (at != 0) entries_.try_emplace(t[1].text, at);
    pool_.insert(pool_.end(), t[1].text.begin(), t[1].text.end());
    pool_.push_back(0);
  } else if (d == ".poolbytes") {
    // These bytes are not searched for texts; a name equal to one of them is still added to the
    // pool.
    explicitPool_ = true;
    return parseBytes(t, 1, pool_);
  } else if (d == ".prefix") {
    return parseBytes(t, 1, prefix_);
  } else if (d == ".tail") {
    return parseBytes(t, 1, tail_);
  } else if (d == ".sto3") {
    return parseControl(t, sto3_);
  } else if (d == ".obj3") {
    return parseControl(t, obj3_);
  } else if (d == ".ptch") {
    ChunkControl c;
    if (!parseControl(t, c)) return false;
    ptch_ = c;
  } else if (d == ".symb") {
    ChunkControl c;
    if (!parseControl(t, c)) return false;
    cls.symb = c;
  } else if (d == ".var2") {
    ChunkControl c;
    if (!parseControl(t, c)) return false;
    cls.var2 = c;
  } else if (d == ".class") {
    int64_t id;
    if (t.size() < 2 || !parseInt(t[1], INT32_MIN, INT32_MAX, id)) {
      return error_.message.empty() ? fail(".class takes an id") : false;
    }
    // Id 0 goes back to the top level, so no later entry has that id, and found == 0 below can
    // mean "not declared yet".
    if (id == 0) {
      if (t.size() != 2) return fail("the top level (.class 0) takes no father or word");
      current_ = 0;
      return true;
    }
    size_t found = 0;
    for (size_t k = 1; k < classes_.size(); ++k) {
      if (classes_[k].id == id) found = k;
    }
    bool reopen = found != 0;
    if (!reopen) {
      classes_.emplace_back();
      found = classes_.size() - 1;
      classes_[found].id = static_cast<int32_t>(id);
    } else if (t.size() > 2) {
      return fail("class " + std::to_string(id) +
                  " was declared before; reopen it without options");
    }
    // Taken after emplace_back, which may move the entries; in this branch cls from the top of the
    // method must not be used past that point.
    ClassDecl& c = classes_[found];
    for (size_t i = 2; i < t.size();) {
      if (t[i].text == "father" && !t[i].quoted && i + 1 < t.size()) {
        int64_t f;
        if (!parseInt(t[i + 1], INT32_MIN, INT32_MAX, f)) return false;
        c.father = static_cast<int32_t>(f);
        i += 2;
      } else if (!parseWordOption(t, i, c.word)) {
        return false;
      }
    }
    current_ = found;
  } else if (d == ".func") {
    if (t.size() < 2) return fail(".func takes a name");
    FuncDecl f{line_, {}, false, {}, 0, code_.size()};
    if (!parseName(t[1], f.name)) return false;
    size_t i = 2;
    // The = has to stand alone, as Tokenize does not split on it: main=start would be one token
    // and no identifier.
    if (i + 1 < t.size() && t[i].text == "=" && !t[i].quoted) {
      if (!parseAddress(t[i + 1], f.address)) return false;
      f.hasAddress = true;
      i += 2;
    }
    while (i < t.size()) {
      if (!parseWordOption(t, i, f.word)) return false;
    }
    // An explicit address may point elsewhere, so the code before the declaration matters just for
    // a function that starts here.
    if (!f.hasAddress && RunsOn(code_)) {
      return fail(".func " + t[1].text +
                  " follows code that would run on into it; end that code with ret, jmp or end");
    }
    cls.funcs.push_back(std::move(f));
  } else if (d == ".var") {
    if (t.size() < 3) return fail(".var takes a name and a type");
    VarDecl v;
    if (!parseName(t[1], v.name)) return false;
    const std::string& type = t[2].text;
    size_t i = 3;
    auto needValue = [&]() {
      if (i >= t.size()) return fail(".var " + type + " needs a value");
      return true;
    };
    if (type == "int") {
      int64_t n;
      if (!needValue() || !parseInt(t[i++], INT32_MIN, UINT32_MAX, n)) return false;
      v.type = 1;
      v.value = static_cast<uint32_t>(n);
    } else if (type == "string") {
      if (!needValue() || !parseName(t[i++], v.stringValue)) return false;
      v.type = 2;
      v.valueIsName = true;
    } else if (type == "array") {
      v.type = 3;
    } else if (type == "zero") {
      v.type = 4;
    } else if (type == "undef") {
      v.type = 0;
    } else if (type == "float") {
      if (!needValue()) return false;
      const Token& tok = t[i++];
      // @bits gives the exact 32-bit pattern, which covers the infinities and NaNs that ParseFloat
      // refuses.
      if (!tok.quoted && !tok.text.empty() && tok.text[0] == '@') {
        int64_t bits;
        if (!parseInt(tok, 0, UINT32_MAX, bits)) return false;
        v.value = static_cast<uint32_t>(bits);
      } else {
        float x;
        if (tok.quoted || !ParseFloat(tok.text, x)) return fail("bad float '" + tok.text + "'");
        std::memcpy(&v.value, &x, 4);
      }
      v.type = 10;
    } else if (type == "type") {
      // The general form stores both numbers as they are. Even with type 2 the value is then an
      // offset given by the source, and no text is added to the pool.
      int64_t ty, val;
      if (i + 1 >= t.size() || !parseInt(t[i], INT32_MIN, UINT32_MAX, ty) ||
          !parseInt(t[i + 1], INT32_MIN, UINT32_MAX, val)) {
        return error_.message.empty() ? fail(".var type takes a type number and a value") : false;
      }
      v.type = static_cast<uint32_t>(ty);
      v.value = static_cast<uint32_t>(val);
      i += 2;
    } else {
      return fail("unknown variable type '" + type + "'");
    }
    while (i < t.size()) {
      if (!parseWordOption(t, i, v.word)) return false;
    }
    cls.vars.push_back(std::move(v));
  } else if (d == ".patch") {
    ModelPatch p;
    int64_t time;
    if (t.size() < 2 || !parseInt(t[1], INT32_MIN, UINT32_MAX, time)) {
      return error_.message.empty() ? fail(".patch takes a compile time") : false;
    }
    p.compileTime = static_cast<uint32_t>(time);
    for (size_t i = 2; i < t.size(); ++i) {
      size_t colon = t[i].text.find(':');
      int64_t from, to;
      // The missing colon is tested before substr uses its position; an empty side, as in "5:",
      // fails in ParseInteger.
      if (t[i].quoted || colon == std::string::npos ||
          !ParseInteger(std::string_view(t[i].text).substr(0, colon), from) ||
          !ParseInteger(std::string_view(t[i].text).substr(colon + 1), to) || from < 0 || to < 0 ||
          from > UINT32_MAX || to > UINT32_MAX) {
        return fail("patch pairs are written old:new, found '" + t[i].text + "'");
      }
      p.pairs.emplace_back(static_cast<uint32_t>(from), static_cast<uint32_t>(to));
    }
    patches_.push_back(std::move(p));
  } else if (d == ".word") {
    Instr in;
    in.kind = InstrKind::kWords;
    in.line = line_;
    for (size_t i = 1; i < t.size(); ++i) {
      int64_t n;
      // Signed and unsigned spellings of a 16-bit word are both taken: -1 and 65535 give 0xFFFF.
      if (!parseInt(t[i], INT16_MIN, UINT16_MAX, n)) return false;
      in.words.push_back(static_cast<uint16_t>(n));
    }
    code_.push_back(std::move(in));
  } else {
    return fail("unknown directive " + d);
  }
  return true;
}

// Finds the operand kind from the mnemonic, parses the operands by that kind and appends one
// Instr. For a generic mnemonic the wide kind serves for parsing, as the opcode is chosen in
// sizeInstructions(). Names and labels stay unresolved here, which is what allows forward jumps.
bool Assembler::parseInstruction(const std::vector<Token>& t) {
  Instr in;
  in.line = line_;
  const std::string& m = t[0].text;
  size_t argc = t.size() - 1;
  OperandKind kind;
  if (m == "pushi") {
    in.generic = Generic::kPushI;
    kind = OperandKind::kInt32;
  } else if (m == "call" || m == "callm") {
    in.generic = m == "call" ? Generic::kCall : Generic::kCallM;
    kind = OperandKind::kPool32;
  } else if (m == "calla" || m == "callma") {
    in.generic = m == "calla" ? Generic::kCallA : Generic::kCallMA;
    kind = OperandKind::kAddressName32;
  } else if (m == "native") {
    // native takes the 32-bit form whatever the offset; unlike call it gets no choice of width
    // later.
    in.info = script::FindOpcode(script::kOpNative32);
    kind = OperandKind::kNative32;
  } else {
    in.info = script::FindMnemonic(m.c_str());
    if (in.info == nullptr) return fail("unknown instruction '" + m + "'");
    kind = in.info->operands;
  }

  auto expect = [&](size_t n) {
    if (argc != n) {
      return fail(m + " takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s"));
    }
    return true;
  };
  switch (kind) {
    case OperandKind::kNone:
      return expect(0) && (code_.push_back(std::move(in)), true);
    case OperandKind::kInt16:
      if (!expect(1) || !parseInt(t[1], INT16_MIN, UINT16_MAX, in.number)) return false;
      break;
    case OperandKind::kInt32:
      if (!expect(1) || !parseInt(t[1], INT32_MIN, UINT32_MAX, in.number)) return false;
      break;
    case OperandKind::kPool16:
    case OperandKind::kPool32:
      if (!expect(1) || !parseName(t[1], in.name)) return false;
      in.hasName = true;
      break;
    case OperandKind::kNative16:
    case OperandKind::kNative32: {
      if (!expect(1)) return false;
      int64_t engine, index;
      size_t colon = t[1].text.find(':');
      // An unquoted pair such as 2:5 is a resolved native; in quotes the same text is a name. The
      // pair is turned into its word here and marked raw, so no text enters the pool for it.
      if (!t[1].quoted && colon != std::string::npos &&
          ParseInteger(std::string_view(t[1].text).substr(0, colon), engine) &&
          ParseInteger(std::string_view(t[1].text).substr(colon + 1), index)) {
        if (engine < 0 || engine > 63 || index < 0 || index > 511) {
          return fail("a resolved native is engine:index with engine 0..63 and index 0..511");
        }
        in.resolvedNative = true;
        in.name.raw = true;
        in.name.value =
            script::ResolvedNativeWord(static_cast<unsigned>(engine), static_cast<unsigned>(index));
      } else {
        if (!parseName(t[1], in.name)) return false;
        in.hasName = true;
      }
      break;
    }
    case OperandKind::kAddress32:
      if (!expect(1) || !parseAddress(t[1], in.address)) return false;
      break;
    case OperandKind::kAddressName16:
    case OperandKind::kAddressName32:
      if (!expect(2) || !parseAddress(t[1], in.address) || !parseName(t[2], in.name)) return false;
      in.hasName = true;
      break;
    case OperandKind::kFloat64:
      if (!expect(1)) return false;
      // Raw bits go through ParseUnsigned64, since ParseInteger stops at 2^62 and a pattern such
      // as 0x7FF0000000000000 lies above that.
      if (!t[1].quoted && !t[1].text.empty() && t[1].text[0] == '@') {
        uint64_t bits;
        if (!ParseUnsigned64(std::string_view(t[1].text).substr(1), bits)) {
          return fail("bad float bits '" + t[1].text + "'");
        }
        in.floatBits = bits;
      } else {
        double x;
        if (t[1].quoted || !ParseDouble(t[1].text, x))
          return fail("bad number '" + t[1].text + "'");
        std::memcpy(&in.floatBits, &x, 8);
      }
      break;
    // One address per operand, with no fixed number; none at all is accepted.
    case OperandKind::kSwitchTable:
      for (size_t i = 1; i < t.size(); ++i) {
        AddressRef a;
        if (!parseAddress(t[i], a)) return false;
        in.targets.push_back(std::move(a));
      }
      break;
  }
  code_.push_back(std::move(in));
  return true;
}

// Takes an optional label, then at most one directive or instruction. The label test comes first
// because an identifier may begin with a dot: ".loop:" is a label, while ".loop" is treated as a
// directive. It works on a copy, since the label token is removed before the rest is parsed.
bool Assembler::parseLine(const std::vector<Token>& tokens) {
  std::vector<Token> t = tokens;
  if (t.empty()) return true;
  if (!t[0].quoted && t[0].text.size() > 1 && t[0].text.back() == ':') {
    std::string label = t[0].text.substr(0, t[0].text.size() - 1);
    if (!IsIdentifier(label)) return fail("bad label name '" + label + "'");
    Instr mark;
    mark.kind = InstrKind::kLabel;
    mark.line = line_;
    mark.address.isLabel = true;
    mark.address.label = label;
    if (labelLines_.count(label)) return fail("label '" + label + "' defined twice");
    labelLines_[label] = line_;
    code_.push_back(std::move(mark));
    t.erase(t.begin());
    if (t.empty()) return true;
  }
  if (t[0].quoted) return fail("a line starts with an instruction, a directive or a label");
  if (t[0].text[0] == '.') return parseDirective(t);
  return parseInstruction(t);
}

// Just queues the text; run() drops duplicates and gives out the offsets.
void Assembler::intern(const NameRef& ref) {
  if (!ref.raw) literals_.push_back(ref.text);
}

// Texts enter the pool in the order the image refers to them: the code
// first, then the top level's functions and variables, then each class's.
// The layout is then a function of the image alone, so the disassembler
// can leave the pool to the assembler.
void Assembler::collectLiterals() {
  for (const Instr& in : code_) {
    if (in.hasName) intern(in.name);
  }
  // The top level is entry 0, so this one loop reaches it before the classes.
  for (const ClassDecl& c : classes_) {
    for (const FuncDecl& f : c.funcs) intern(f.name);
    for (const VarDecl& v : c.vars) {
      intern(v.name);
      if (v.valueIsName) intern(v.stringValue);
    }
  }
}

// Finds labels once sizeInstructions() has filled labels_; a number passes through as a 32-bit
// value. On failure line_ is set to the line of the reference, because functions are resolved when
// line_ has already moved on to the end of the code.
bool Assembler::resolveAddress(const AddressRef& ref, int line, uint32_t& out) {
  if (!ref.isLabel) {
    out = static_cast<uint32_t>(ref.value);
    return true;
  }
  auto it = labels_.find(ref.label);
  if (it == labels_.end()) {
    line_ = line;
    return fail("unknown label '" + ref.label + "'");
  }
  out = it->second;
  return true;
}

// Chooses the exact opcode of every instruction and gives each its address.
bool Assembler::sizeInstructions() {
  auto value = [&](const NameRef& ref) -> int64_t {
    return ref.raw ? ref.value : entries_.at(ref.text);
  };
  // The signed range: pushi -1 and pushi 32767 take the short opcode, while pushi 65535 takes the
  // long one.
  auto fits16 = [](int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  uint64_t at = 0;
  for (Instr& in : code_) {
    line_ = in.line;
    if (in.kind == InstrKind::kLabel) {
      // A label gets the address of what follows it; at the end of the source that is the length
      // of the code.
      labels_[in.address.label] = static_cast<uint32_t>(at);
      continue;
    }
    in.at = static_cast<uint32_t>(at);
    if (in.kind == InstrKind::kWords) {
      at += in.words.size();
    } else {
      using script::FindOpcode;
      switch (in.generic) {
        case Generic::kNone:
          break;
        case Generic::kPushI:
          in.info = FindOpcode(fits16(in.number) ? script::kOpPushInt16 : script::kOpPushInt32);
          break;
        case Generic::kCall:
          in.info =
              FindOpcode(fits16(value(in.name)) ? script::kOpCallName16 : script::kOpCallName32);
          break;
        case Generic::kCallM:
          in.info = FindOpcode(fits16(value(in.name)) ? script::kOpCallMethodName16
                                                      : script::kOpCallMethodName32);
          break;
        case Generic::kCallA:
          in.info = FindOpcode(fits16(value(in.name)) ? script::kOpCallAddress16
                                                      : script::kOpCallAddress32);
          break;
        case Generic::kCallMA:
          in.info = FindOpcode(fits16(value(in.name)) ? script::kOpCallMethodAddress16
                                                      : script::kOpCallMethodAddress32);
          break;
      }
      OperandKind kind = in.info->operands;
      bool shortName = kind == OperandKind::kPool16 || kind == OperandKind::kAddressName16;
      // A short mnemonic written out in the source does not widen by itself, so an offset above
      // 32767 is an error. The generic calls have already moved to the long opcode by now.
      if (shortName && !in.name.raw && value(in.name) > INT16_MAX) {
        return fail(std::string(in.info->mnemonic) + ": pool offset " +
                    std::to_string(value(in.name)) + " does not fit the short form");
      }
      // A raw value is stored as a bit pattern, so 65535 fits one word as well as -1 does.
      if (shortName && in.name.raw && (in.name.value < INT16_MIN || in.name.value > UINT16_MAX)) {
        return fail(std::string(in.info->mnemonic) + ": raw value does not fit one word");
      }
      if (kind == OperandKind::kNative16 && !in.name.raw && value(in.name) > 0x7FFF) {
        return fail("native.s: pool offset " + std::to_string(value(in.name)) +
                    " would read as a resolved native; use native.l");
      }
      if (kind == OperandKind::kNative16 && in.name.raw &&
          (in.name.value < INT16_MIN || in.name.value > UINT16_MAX)) {
        return fail("native.s: raw value does not fit one word");
      }
      // Counts 16-bit words: the opcode, its fixed operands and two per switch target. This must
      // agree with what emit() writes, or labels would point to the wrong places. A direct call
      // with a 32-bit name, for example, is 1 + 2 + 2 = 5 words.
      at += 1 + static_cast<uint64_t>(script::OperandWords(kind)) + 2 * in.targets.size();
    }
    // at is 64 bits wide, so the sum can pass the 32-bit limit and be caught here instead of
    // wrapping.
    if (at > UINT32_MAX) return fail("the code is larger than 2^32 words");
  }
  return true;
}

// Walks code_ a second time, now with opcodes and addresses settled, and writes the words. The
// symbols come after that, because a function declared behind the last instruction takes the final
// code size as its address.
bool Assembler::emit(AsmOutput& out) {
  ImageModel& m = out.model;
  std::vector<uint16_t>& code = m.code;
  // High word first: 0x00012345 becomes 0x0001, 0x2345.
  auto put32 = [&](uint32_t v) {
    code.push_back(static_cast<uint16_t>(v >> 16));
    code.push_back(static_cast<uint16_t>(v));
  };
  auto nameValue = [&](const NameRef& ref) -> uint32_t {
    // at() relies on run() having put the text of this name into entries_.
    return ref.raw ? static_cast<uint32_t>(ref.value) : entries_.at(ref.text);
  };
  for (const Instr& in : code_) {
    line_ = in.line;
    if (in.kind == InstrKind::kLabel) continue;
    if (in.kind == InstrKind::kWords) {
      code.insert(code.end(), in.words.begin(), in.words.end());
      continue;
    }
    code.push_back(in.info->opcode);
    uint32_t address = 0;
    switch (in.info->operands) {
      case OperandKind::kNone:
        break;
      case OperandKind::kInt16:
        code.push_back(static_cast<uint16_t>(in.number));
        break;
      case OperandKind::kInt32:
        put32(static_cast<uint32_t>(in.number));
        break;
      case OperandKind::kPool16:
      case OperandKind::kNative16:
        code.push_back(static_cast<uint16_t>(nameValue(in.name)));
        break;
      case OperandKind::kPool32:
        put32(nameValue(in.name));
        break;
      case OperandKind::kNative32:
        // A resolved pair is marked by an upper word of 0xFFFF; a pool offset goes out unchanged.
        put32(in.resolvedNative ? 0xFFFF0000u | nameValue(in.name) : nameValue(in.name));
        break;
      case OperandKind::kAddress32:
        if (!resolveAddress(in.address, in.line, address)) return false;
        put32(address);
        break;
      case OperandKind::kAddressName16:
        if (!resolveAddress(in.address, in.line, address)) return false;
        put32(address);
        code.push_back(static_cast<uint16_t>(nameValue(in.name)));
        break;
      case OperandKind::kAddressName32:
        if (!resolveAddress(in.address, in.line, address)) return false;
        put32(address);
        put32(nameValue(in.name));
        break;
      case OperandKind::kFloat64:
        // Four words, highest first: 1.0 is 0x3FF0000000000000 and gives 0x3FF0, 0, 0, 0.
        for (int shift = 48; shift >= 0; shift -= 16) {
          code.push_back(static_cast<uint16_t>(in.floatBits >> shift));
        }
        break;
      case OperandKind::kSwitchTable:
        for (const AddressRef& target : in.targets) {
          if (!resolveAddress(target, in.line, address)) return false;
          put32(address);
        }
        break;
    }
  }

  // The address of the instruction that followed a declaration.
  auto here = [&](size_t index) -> uint32_t {
    for (size_t k = index; k < code_.size(); ++k) {
      // Labels are passed over because sizeInstructions() leaves their own at field at 0; the
      // instruction behind them has the address.
      if (code_[k].kind != InstrKind::kLabel) return code_[k].at;
    }
    return static_cast<uint32_t>(code.size());
  };
  auto buildClass = [&](const ClassDecl& decl, ModelClass& c, bool top) {
    c.id = decl.id;
    c.father = decl.father;
    c.word = decl.word;
    for (const FuncDecl& f : decl.funcs) {
      ModelSymbol s;
      if (f.hasAddress) {
        if (!resolveAddress(f.address, f.line, s.address)) return false;
      } else {
        s.address = here(f.codeIndex);
      }
      s.name = nameValue(f.name);
      s.word = f.word;
      c.symbols.push_back(s);
    }
    for (const VarDecl& v : decl.vars) {
      ModelVar mv;
      mv.word = v.word;
      mv.name = nameValue(v.name);
      mv.type = v.type;
      mv.value = v.valueIsName ? nameValue(v.stringValue) : v.value;
      c.vars.push_back(mv);
    }
    // A class always carries its VAR2, even an empty one, so that a loader
    // never has to guess its variable count.
    c.symb = decl.symb.value_or(ChunkControl{!c.symbols.empty(), {}});
    // The top level differs: by default it gets the chunk just when it has variables.
    c.var2 = decl.var2.value_or(ChunkControl{top ? !c.vars.empty() : true, {}});
    return true;
  };
  if (!buildClass(classes_[0], m.top, true)) return false;
  for (size_t k = 1; k < classes_.size(); ++k) {
    m.classes.emplace_back();
    if (!buildClass(classes_[k], m.classes.back(), false)) return false;
  }

  m.prefix = prefix_;
  m.tail = tail_;
  m.sto3 = sto3_;
  m.obj3 = obj3_;
  m.compileTime = compileTime_;
  m.patches = patches_;
  m.ptch = ptch_.value_or(ChunkControl{!patches_.empty(), {}});
  // A .pool directive takes precedence over the caller's option.
  m.poolKind = poolKind_.value_or(options_.scrambledPool ? PoolKind::kScrambled : PoolKind::kPlain);
  m.pool = pool_;

  out.image = WriteImage(m);
  for (const auto& [name, address] : labels_) out.labels[name] = address;
  return true;
}

bool Assembler::run(AsmOutput& out) {
  std::vector<Token> tokens;
  size_t start = 0;
  // For the last line end is source_.size(), so start passes it and the loop stops. A final
  // newline gives one more, empty line, which parses to nothing.
  while (start <= source_.size()) {
    size_t end = source_.find('\n', start);
    if (end == std::string_view::npos) end = source_.size();
    ++line_;
    std::string lexError;
    if (!Tokenize(source_.substr(start, end - start), tokens, lexError)) return fail(lexError);
    if (!parseLine(tokens)) return false;
    start = end + 1;
  }

  // The pool: the explicit items, or one dummy byte (offset 0 is never a
  // text), then every text not yet there.
  if (!explicitPool_) pool_.push_back(0);
  collectLiterals();
  for (const std::string& text : literals_) {
    // Already there from .string or an earlier use, so equal texts share one offset.
    if (entries_.count(text)) continue;
    if (text.find('\0') != std::string::npos) {
      line_ = 0;
      return fail("a pool text cannot hold a NUL byte: " + Quote(text));
    }
    if (pool_.size() > UINT32_MAX - text.size() - 1) return fail("the pool exceeds 4 GB");
    // The offset is where the text is about to start. Without explicit items, foo and then bar get
    // 1 and 5: the dummy byte, then three letters and a NUL.
    entries_[text] = static_cast<uint32_t>(pool_.size());
    pool_.insert(pool_.end(), text.begin(), text.end());
    pool_.push_back(0);
  }
  return sizeInstructions() && emit(out);
}

}  // namespace

// Runs one Assembler over the source and puts a failure in the form name:line: message. After a
// failure rely on ok and error alone: emit() may have stopped half way through filling the model.
AsmOutput Assemble(std::string_view source, const AsmOptions& options,
                   std::string_view sourceName) {
  AsmOutput out;
  Assembler assembler(source, options);
  out.ok = assembler.run(out);
  if (!out.ok) {
    AsmError e = assembler.error();
    out.error = std::string(sourceName) + ":" + std::to_string(e.line) + ": " + e.message;
    out.image.clear();
  }
  return out;
}

}  // namespace q7asm
