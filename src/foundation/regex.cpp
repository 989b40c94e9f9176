#include "foundation/regex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/memory.h"

namespace foundation {
namespace {

// Node layout: opcode, next offset (2 bytes, big-endian), operand.
constexpr uint32_t kNodeHeader = 3;
constexpr char kMeta[] = "^$.[()|?*+\\";

// Properties of a compiled piece, as the parser passes them up.
constexpr int kWorst = 0;     // can match the empty string
constexpr int kHasWidth = 1;  // never matches the empty string
constexpr int kSimple = 2;    // a single character: STAR and PLUS apply
constexpr int kSpStart = 4;   // starts with * or ?

bool IsRepeat(char c) { return c == '*' || c == '+' || c == '?'; }

// The parser runs twice over the pattern: the first pass only measures the
// program (code_ is null), the second writes it. Node positions are byte
// offsets in the program; 0 stands for "no node" since the magic byte
// occupies offset 0.
class Compiler {
 public:
  Compiler(const char* pattern, uint8_t* code) : parse_(pattern), code_(code) {}

  // False when the pattern is invalid or the program grows too large.
  bool run(int* flags) {
    emit(kRegexMagic);
    return parseExpression(false, flags) != 0 && !tooBig_;
  }
  uint32_t size() const { return size_; }

 private:
  uint32_t addNode(uint8_t op) {
    uint32_t at = size_;
    if (grow(kNodeHeader)) {
      code_[at] = op;
      code_[at + 1] = 0;
      code_[at + 2] = 0;
    }
    return at;
  }

  void emit(uint8_t byte) {
    uint32_t at = size_;
    if (grow(1)) code_[at] = byte;
  }

  // True when the bytes are to be written (second pass and still in range).
  bool grow(uint32_t n) {
    size_ += n;
    if (size_ >= kRegexMaxProgram) {
      tooBig_ = true;
      size_ = kRegexMaxProgram;  // keeps the count from running away
      return false;
    }
    return code_ != nullptr;
  }

  uint32_t nextOf(uint32_t node) const {
    uint32_t offset = (uint32_t{code_[node + 1]} << 8) | code_[node + 2];
    if (offset == 0) return 0;
    return code_[node] == kRegBack ? node - offset : node + offset;
  }

  // Inserts a node before the operand at `at`, moving the operand on.
  void insertNode(uint8_t op, uint32_t at) {
    uint32_t end = size_;
    if (!grow(kNodeHeader)) return;
    std::memmove(code_ + at + kNodeHeader, code_ + at, end - at);
    code_[at] = op;
    code_[at + 1] = 0;
    code_[at + 2] = 0;
  }

  // Points the last node of the chain starting at `node` to `target`.
  void linkTail(uint32_t node, uint32_t target) {
    if (code_ == nullptr || tooBig_) return;
    uint32_t scan = node;
    for (uint32_t next = nextOf(scan); next != 0; next = nextOf(scan)) scan = next;
    uint32_t offset = code_[scan] == kRegBack ? scan - target : target - scan;
    code_[scan + 1] = static_cast<uint8_t>(offset >> 8);
    code_[scan + 2] = static_cast<uint8_t>(offset);
  }

  // Tail on the operand of a BRANCH node; nothing for other nodes.
  void linkOperand(uint32_t node, uint32_t target) {
    if (code_ == nullptr || tooBig_ || node == 0 || code_[node] != kRegBranch) return;
    linkTail(node + kNodeHeader, target);
  }

  // expression: branch ("|" branch)*, inside parentheses when `paren`.
  uint32_t parseExpression(bool paren, int* flags) {
    *flags = kHasWidth;
    uint32_t start = 0;
    int group = 0;
    if (paren) {
      if (groups_ >= kRegexGroups) return 0;
      group = groups_++;
      start = addNode(static_cast<uint8_t>(kRegOpen + group));
    }
    int branchFlags;
    uint32_t branch = parseBranch(&branchFlags);
    if (branch == 0) return 0;
    if (start != 0) {
      linkTail(start, branch);
    } else {
      start = branch;
    }
    if (!(branchFlags & kHasWidth)) *flags &= ~kHasWidth;
    *flags |= branchFlags & kSpStart;
    while (*parse_ == '|') {
      ++parse_;
      branch = parseBranch(&branchFlags);
      if (branch == 0) return 0;
      linkTail(start, branch);
      if (!(branchFlags & kHasWidth)) *flags &= ~kHasWidth;
      *flags |= branchFlags & kSpStart;
    }
    uint32_t ender =
        addNode(paren ? static_cast<uint8_t>(kRegClose + group) : static_cast<uint8_t>(kRegEnd));
    linkTail(start, ender);
    if (code_ != nullptr && !tooBig_) {
      for (uint32_t b = start; b != 0; b = nextOf(b)) linkOperand(b, ender);
    }
    if (paren) {
      if (*parse_++ != ')') return 0;
    } else if (*parse_ != '\0') {
      return 0;  // a ")" without its "(" (nothing else stops a branch)
    }
    return start;
  }

  // branch: piece*; never 0 on success since the BRANCH node comes first.
  uint32_t parseBranch(int* flags) {
    *flags = kWorst;
    uint32_t start = addNode(kRegBranch);
    uint32_t chain = 0;
    while (*parse_ != '\0' && *parse_ != '|' && *parse_ != ')') {
      int pieceFlags;
      uint32_t latest = parsePiece(&pieceFlags);
      if (latest == 0) return 0;
      *flags |= pieceFlags & kHasWidth;
      if (chain == 0) {
        *flags |= pieceFlags & kSpStart;
      } else {
        linkTail(chain, latest);
      }
      chain = latest;
    }
    if (chain == 0) addNode(kRegNothing);
    return start;
  }

  // piece: atom, optionally repeated. Loops over atoms that can match the
  // empty string are refused: they could spin without consuming input.
  uint32_t parsePiece(int* flags) {
    int atomFlags;
    uint32_t atom = parseAtom(&atomFlags);
    if (atom == 0) return 0;
    char op = *parse_;
    if (!IsRepeat(op)) {
      *flags = atomFlags;
      return atom;
    }
    if (!(atomFlags & kHasWidth) && op != '?') return 0;
    *flags = op != '+' ? (kWorst | kSpStart) : (kWorst | kHasWidth);

    if (op == '*' && (atomFlags & kSimple)) {
      insertNode(kRegStar, atom);
    } else if (op == '*') {
      // x* becomes (x&|): a loop back to the branch, or nothing.
      insertNode(kRegBranch, atom);
      linkOperand(atom, addNode(kRegBack));
      linkOperand(atom, atom);
      linkTail(atom, addNode(kRegBranch));
      linkTail(atom, addNode(kRegNothing));
    } else if (op == '+' && (atomFlags & kSimple)) {
      insertNode(kRegPlus, atom);
    } else if (op == '+') {
      // x+ becomes x(&|): the atom, then a loop back or nothing.
      uint32_t next = addNode(kRegBranch);
      linkTail(atom, next);
      linkTail(addNode(kRegBack), atom);
      linkTail(next, addNode(kRegBranch));
      linkTail(atom, addNode(kRegNothing));
    } else {
      // x? becomes (x|).
      insertNode(kRegBranch, atom);
      linkTail(atom, addNode(kRegBranch));
      uint32_t next = addNode(kRegNothing);
      linkTail(atom, next);
      linkOperand(atom, next);
    }
    ++parse_;
    if (IsRepeat(*parse_)) return 0;
    return atom;
  }

  uint32_t parseAtom(int* flags) {
    *flags = kWorst;
    uint32_t node = 0;
    char c = *parse_++;
    switch (c) {
      case '^':
        return addNode(kRegBol);
      case '$':
        return addNode(kRegEol);
      case '.':
        *flags |= kHasWidth | kSimple;
        return addNode(kRegAny);
      case '[': {
        if (*parse_ == '^') {
          node = addNode(kRegAnyBut);
          ++parse_;
        } else {
          node = addNode(kRegAnyOf);
        }
        if (*parse_ == ']' || *parse_ == '-') emit(static_cast<uint8_t>(*parse_++));
        while (*parse_ != '\0' && *parse_ != ']') {
          if (*parse_ != '-') {
            emit(static_cast<uint8_t>(*parse_++));
            continue;
          }
          ++parse_;
          if (*parse_ == ']' || *parse_ == '\0') {
            emit('-');
            continue;
          }
          int from = static_cast<uint8_t>(parse_[-2]) + 1;
          int to = static_cast<uint8_t>(*parse_);
          if (from > to + 1) return 0;
          for (; from <= to && !tooBig_; ++from) emit(static_cast<uint8_t>(from));
          ++parse_;
        }
        emit(0);
        if (*parse_ != ']') return 0;
        ++parse_;
        *flags |= kHasWidth | kSimple;
        return node;
      }
      case '(': {
        int inner;
        node = parseExpression(true, &inner);
        if (node == 0) return 0;
        *flags |= inner & (kHasWidth | kSpStart);
        return node;
      }
      case '\0':
      case '|':
      case ')':
      case '?':
      case '+':
      case '*':
        return 0;
      case '\\':
        if (*parse_ == '\0') return 0;
        node = addNode(kRegExactly);
        emit(static_cast<uint8_t>(*parse_++));
        emit(0);
        *flags |= kHasWidth | kSimple;
        return node;
      default: {
        --parse_;
        size_t length = std::strcspn(parse_, kMeta);
        // A repetition after a run applies to its last character only.
        if (length > 1 && IsRepeat(parse_[length])) --length;
        *flags |= kHasWidth;
        if (length == 1) *flags |= kSimple;
        node = addNode(kRegExactly);
        while (length-- > 0 && !tooBig_) emit(static_cast<uint8_t>(*parse_++));
        parse_ += length + 1;  // the rest of the run when the size ran out
        emit(0);
        return node;
      }
    }
  }

  const char* parse_;
  uint8_t* code_;
  uint32_t size_ = 0;
  int groups_ = 1;
  bool tooBig_ = false;
};

uint32_t NextNode(const uint8_t* code, uint32_t node) {
  uint32_t offset = (uint32_t{code[node + 1]} << 8) | code[node + 2];
  if (offset == 0) return 0;
  return code[node] == kRegBack ? node - offset : node + offset;
}

const char* Operand(const uint8_t* code, uint32_t node) {
  return reinterpret_cast<const char*>(code + node + kNodeHeader);
}

// Whether byte `c` (not NUL) is in a NUL-terminated set.
bool InSet(const char* set, char c) { return std::strchr(set, c) != nullptr; }

// The backtracking interpreter. Choice points and the undo records of group
// positions share one explicit stack; failure pops to the latest choice.
class Matcher {
 public:
  Matcher(RegexProgram* program, uint64_t limit)
      : p_(program), code_(program->program), limit_(limit) {}

  // Tries a match starting at `start`; on success the end is in `end`.
  // Returns 1 on a match, 0 on none, -1 when a limit was reached.
  int tryAt(uint32_t start, uint32_t* end) {
    stack_.clear();
    choices_ = 0;
    for (int i = 0; i < kRegexGroups; ++i) p_->groupStart[i] = p_->groupEnd[i] = -1;
    uint32_t scan = 1;
    uint32_t pos = start;
    const char* s = p_->subject;
    for (;;) {
      if (++steps_ > limit_) return -1;
      bool ok = true;
      uint8_t op = code_[scan];
      uint32_t next = NextNode(code_, scan);
      switch (op) {
        case kRegEnd:
          *end = pos;
          return 1;
        case kRegBol:
          ok = pos == bol_;
          break;
        case kRegEol:
          ok = s[pos] == '\0';
          break;
        case kRegAny:
          ok = s[pos] != '\0';
          ++pos;
          break;
        case kRegExactly: {
          const char* text = Operand(code_, scan);
          size_t length = std::strlen(text);
          ok = s[pos] == text[0] && std::strncmp(s + pos, text, length) == 0;
          pos += static_cast<uint32_t>(length);
          steps_ += length;
          break;
        }
        case kRegAnyOf:
          ok = s[pos] != '\0' && InSet(Operand(code_, scan), s[pos]);
          ++pos;
          break;
        case kRegAnyBut:
          ok = s[pos] != '\0' && !InSet(Operand(code_, scan), s[pos]);
          ++pos;
          break;
        case kRegNothing:
        case kRegBack:
          break;
        case kRegBranch:
          // A lone BRANCH is no choice; in a chain the next alternative
          // waits on the stack.
          if (next != 0 && code_[next] == kRegBranch) {
            if (!push({kAlternative, 0, static_cast<uint16_t>(next), pos, 0})) return -1;
            ++choices_;
          }
          next = scan + kNodeHeader;
          break;
        case kRegStar:
        case kRegPlus: {
          uint32_t count = repeat(scan + kNodeHeader, pos);
          ok = resume(next, pos, count, op == kRegPlus ? 1 : 0, &pos);
          break;
        }
        default:
          if (op > kRegOpen && op < kRegOpen + kRegexGroups) {
            setGroup(p_->groupStart, op - kRegOpen, pos);
          } else if (op > kRegClose && op < kRegClose + kRegexGroups) {
            setGroup(p_->groupEnd, op - kRegClose, pos);
          } else {
            ok = false;  // not an opcode: a damaged program never matches
          }
          if (stackFull_) return -1;
          break;
      }
      if (ok && next != 0) {
        scan = next;
        continue;
      }
      if (ok) return 0;  // a chain without END: damaged program
      if (!backtrack(&scan, &pos)) return stackFull_ ? -1 : 0;
    }
  }

  void setBol(uint32_t bol) { bol_ = bol; }
  uint64_t steps() const { return steps_; }
  uint64_t limit() const { return limit_; }
  void addSteps(uint64_t n) { steps_ += n; }

 private:
  enum Kind : uint8_t { kAlternative, kRepetition, kUndoStart, kUndoEnd };
  struct Entry {
    Kind kind;
    uint8_t aux;     // repetition: minimum count; undo: group
    uint16_t node;   // alternative: next BRANCH; repetition: node after it
    uint32_t pos;    // position to resume at, or the group's old value
    uint32_t count;  // repetition: the next count to try
  };

  bool push(const Entry& entry) {
    if (stack_.size() >= kRegexStackLimit) {
      stackFull_ = true;
      return false;
    }
    stack_.push_back(entry);
    return true;
  }

  // The group takes the latest position on the path, so the last pass
  // through a repeated group wins, as with recording on the way back.
  void setGroup(int32_t* positions, int group, uint32_t pos) {
    if (choices_ > 0) {
      Kind kind = positions == p_->groupStart ? kUndoStart : kUndoEnd;
      if (!push(
              {kind, static_cast<uint8_t>(group), 0, static_cast<uint32_t>(positions[group]), 0})) {
        return;
      }
    }
    positions[group] = static_cast<int32_t>(pos);
  }

  // How many characters in a row from `pos` the single-character node
  // matches.
  uint32_t repeat(uint32_t node, uint32_t pos) {
    const char* s = p_->subject + pos;
    const char* operand = Operand(code_, node);
    uint32_t count = 0;
    switch (code_[node]) {
      case kRegAny:
        count = p_->subjectLength - pos;
        break;
      case kRegExactly:
        while (s[count] != '\0' && s[count] == operand[0]) ++count;
        break;
      case kRegAnyOf:
        while (s[count] != '\0' && InSet(operand, s[count])) ++count;
        break;
      case kRegAnyBut:
        while (s[count] != '\0' && !InSet(operand, s[count])) ++count;
        break;
      default:
        break;
    }
    steps_ += count;
    return count;
  }

  // Picks the largest count from `count` down to `minimum` after which the
  // rest can start (the next node's first character when it is EXACTLY),
  // leaving the smaller counts on the stack.
  bool resume(uint32_t next, uint32_t save, uint32_t count, uint8_t minimum, uint32_t* pos) {
    char want = (next != 0 && code_[next] == kRegExactly) ? Operand(code_, next)[0] : '\0';
    const char* s = p_->subject + save;
    for (int64_t c = count; c >= minimum; --c) {
      ++steps_;
      if (want != '\0' && s[c] != want) continue;
      if (c > minimum) {
        if (!push({kRepetition, minimum, static_cast<uint16_t>(next), save,
                   static_cast<uint32_t>(c - 1)})) {
          return false;
        }
        ++choices_;
      }
      *pos = save + static_cast<uint32_t>(c);
      return true;
    }
    return false;
  }

  bool backtrack(uint32_t* scan, uint32_t* pos) {
    while (!stack_.empty() && !stackFull_) {
      if (steps_ > limit_) return false;
      Entry entry = stack_.back();
      stack_.pop_back();
      switch (entry.kind) {
        case kUndoStart:
          p_->groupStart[entry.aux] = static_cast<int32_t>(entry.pos);
          break;
        case kUndoEnd:
          p_->groupEnd[entry.aux] = static_cast<int32_t>(entry.pos);
          break;
        case kAlternative: {
          --choices_;
          uint32_t next = NextNode(code_, entry.node);
          if (next != 0 && code_[next] == kRegBranch) {
            if (!push({kAlternative, 0, static_cast<uint16_t>(next), entry.pos, 0})) return false;
            ++choices_;
          }
          *scan = entry.node + kNodeHeader;
          *pos = entry.pos;
          return true;
        }
        case kRepetition:
          --choices_;
          if (resume(entry.node, entry.pos, entry.count, entry.aux, pos)) {
            *scan = entry.node;
            return true;
          }
          break;
      }
    }
    return false;
  }

  RegexProgram* p_;
  const uint8_t* code_;
  std::vector<Entry> stack_;
  uint32_t choices_ = 0;
  uint32_t bol_ = 0;
  uint64_t limit_;
  uint64_t steps_ = 0;
  bool stackFull_ = false;
};

void ClearGroups(RegexProgram* program) {
  for (int i = 0; i < kRegexGroups; ++i) program->groupStart[i] = program->groupEnd[i] = -1;
}

// The search over the kept subject from `from`, which also serves as the
// start of the string for "^".
int Search(RegexProgram* program, uint32_t from) {
  program->aborted = 0;
  ClearGroups(program);
  const char* s = program->subject;
  uint32_t length = program->subjectLength;
  if (program->mustLength != 0) {
    const void* found = memmem(s + from, length - from, program->program + program->mustOffset,
                               program->mustLength);
    if (found == nullptr) return 0;
  }
  Matcher matcher(program, RegexStepLimit(length - from));
  matcher.setBol(from);
  auto attempt = [&](uint32_t start) {
    uint32_t end = 0;
    int result = matcher.tryAt(start, &end);
    if (result == 1) {
      program->groupStart[0] = static_cast<int32_t>(start);
      program->groupEnd[0] = static_cast<int32_t>(end);
    } else {
      ClearGroups(program);
      if (result < 0) program->aborted = 1;
    }
    return result;
  };
  if (program->anchored) return attempt(from) == 1 ? 1 : 0;
  for (uint32_t start = from; start <= length; ++start) {
    if (program->firstChar != 0) {
      const void* at = std::memchr(s + start, program->firstChar, length - start);
      if (at == nullptr) return 0;
      matcher.addSteps(static_cast<uint64_t>(static_cast<const char*>(at) - (s + start)));
      start = static_cast<uint32_t>(static_cast<const char*>(at) - s);
    }
    int result = attempt(start);
    if (result != 0) return result == 1 ? 1 : 0;
    matcher.addSteps(1);
    if (matcher.steps() > matcher.limit()) {
      program->aborted = 1;
      return 0;
    }
  }
  return 0;
}

bool Valid(const RegexProgram* program) {
  return program != nullptr && program->size > 0 && program->program[0] == kRegexMagic;
}

}  // namespace

RegexProgram* RegComp(const char* pattern) {
  if (pattern == nullptr) return nullptr;
  int flags = 0;
  Compiler measure(pattern, nullptr);
  if (!measure.run(&flags)) return nullptr;
  uint32_t size = measure.size();

  auto* program = static_cast<RegexProgram*>(MemAlloc(sizeof(RegexProgram) + size, kMemClear));
  if (program == nullptr) return nullptr;
  program->program = reinterpret_cast<uint8_t*>(program + 1);
  program->size = size;
  ClearGroups(program);
  Compiler write(pattern, program->program);
  if (!write.run(&flags) || write.size() != size) {
    MemFree(program);
    return nullptr;
  }

  // Shortcuts for the search, known when there is one top-level branch:
  // its first node gives a required first character or the anchor, and
  // when the branch starts with something optional, the longest literal
  // along it must occur somewhere in every matching string.
  const uint8_t* code = program->program;
  uint32_t scan = 1;
  if (code[NextNode(code, scan)] == kRegEnd) {
    scan += kNodeHeader;
    if (code[scan] == kRegExactly) {
      program->firstChar = static_cast<uint8_t>(Operand(code, scan)[0]);
    } else if (code[scan] == kRegBol) {
      program->anchored = 1;
    }
    if (flags & kSpStart) {
      size_t longest = 0;
      for (; scan != 0; scan = NextNode(code, scan)) {
        if (code[scan] != kRegExactly) continue;
        size_t length = std::strlen(Operand(code, scan));
        if (length >= longest) {
          longest = length;
          program->mustOffset = static_cast<uint16_t>(scan + kNodeHeader);
          program->mustLength = static_cast<uint16_t>(length);
        }
      }
    }
  }
  return program;
}

void RegFree(RegexProgram* program) {
  if (program == nullptr) return;
  MemFree(program->subject);
  MemFree(program);
}

int RegExec(RegexProgram* program, const char* string) {
  if (!Valid(program) || string == nullptr) return 0;
  ClearGroups(program);
  program->aborted = 0;
  size_t length = std::strlen(string);
  if (length >= 0x80000000u) return 0;
  if (program->subject == nullptr || length + 1 > program->subjectCapacity) {
    auto* copy = static_cast<char*>(MemAlloc(length + 1, 0));
    if (copy == nullptr) return 0;
    MemFree(program->subject);
    program->subject = copy;
    program->subjectCapacity = static_cast<uint32_t>(length + 1);
  }
  std::memcpy(program->subject, string, length + 1);
  program->subjectLength = static_cast<uint32_t>(length);
  return Search(program, 0);
}

int RegExecFrom(RegexProgram* program, uint32_t offset) {
  if (!Valid(program) || program->subject == nullptr) return 0;
  if (offset > program->subjectLength) {
    ClearGroups(program);
    return 0;
  }
  return Search(program, offset);
}

std::string_view RegGroup(const RegexProgram* program, int n) {
  if (program == nullptr || program->subject == nullptr || n < 0 || n >= kRegexGroups) return {};
  int32_t start = program->groupStart[n];
  int32_t end = program->groupEnd[n];
  if (start < 0 || end < start || static_cast<uint32_t>(end) > program->subjectLength) return {};
  return std::string_view(program->subject + start, static_cast<size_t>(end - start));
}

size_t RegSub(const RegexProgram* program, const char* tmpl, char* destination, size_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  size_t out = 0;
  auto put = [&](std::string_view text) {
    size_t n = std::min(text.size(), capacity - 1 - out);
    if (n > 0) std::memcpy(destination + out, text.data(), n);
    out += n;
  };
  if (tmpl != nullptr && Valid(program)) {
    for (const char* t = tmpl; *t != '\0' && out < capacity - 1;) {
      char c = *t++;
      if (c == '&') {
        put(RegGroup(program, 0));
      } else if (c == '\\' && *t >= '0' && *t <= '9') {
        put(RegGroup(program, *t++ - '0'));
      } else if (c == '\\' && (*t == '\\' || *t == '&')) {
        put(std::string_view(t++, 1));
      } else {
        // Anything else, a backslash before another character or at the
        // end included, is copied as it stands.
        put(std::string_view(&c, 1));
      }
    }
  }
  destination[out] = '\0';
  return out;
}

size_t RegSubLength(const char* tmpl, const RegexProgram* program) {
  if (tmpl == nullptr) return 0;
  size_t total = 0;
  for (const char* t = tmpl; *t != '\0';) {
    char c = *t++;
    if (c == '&') {
      total += std::max<size_t>(RegGroup(program, 0).size(), 1);
    } else if (c == '\\' && *t >= '0' && *t <= '9') {
      total += std::max<size_t>(RegGroup(program, *t++ - '0').size(), 2);
    } else {
      total += 1;
    }
  }
  return total;
}

}  // namespace foundation
