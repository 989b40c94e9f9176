#pragma once
// Regular expressions for the script natives: a pattern is compiled into a
// byte program and matched by a backtracking interpreter against
// NUL-terminated byte strings; a substitution template expands from the
// last match. Matching is byte-wise and case-sensitive; a pattern that does
// not compile simply gives no program.
//
// Syntax: branches separated by "|"; pieces are an atom optionally followed
// by "*", "+" or "?"; atoms are "^", "$", ".", "(" expression ")" (groups 1
// to 9, numbered by their "("), a set "[...]" or "[^...]" with ranges, "\"
// and any character taken literally, and runs of other characters (a run
// followed by a repetition gives it only its last character).
//
// The matcher keeps its backtracking state on an explicit stack, so deep
// subjects cost no call stack, and it gives up (reporting no match) after
// a number of steps proportional to the subject's length (see RegexStepLimit)
// or kRegexStackLimit pending choices, so no pattern runs unbounded. A match keeps its own copy of
// the subject: the caller's string may be freed before substituting.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace foundation {

inline constexpr int kRegexGroups = 10;  // group 0 is the whole match
inline constexpr uint8_t kRegexMagic = 156;
// Programs of this many bytes or more are refused.
inline constexpr uint32_t kRegexMaxProgram = 0x7FFF;
// Work allowed for one RegExec or RegExecFrom over `length` bytes, counting
// program nodes run, characters scanned by repetitions and start positions
// tried. Patterns that need a few passes over the subject stay far below;
// runaway backtracking ends after a moment.
inline constexpr uint64_t kRegexStepBase = 1'000'000;
inline constexpr uint64_t kRegexStepsPerByte = 64;
constexpr uint64_t RegexStepLimit(uint64_t length) {
  return kRegexStepBase + kRegexStepsPerByte * length;
}
// Backtracking entries one match may hold pending (12 bytes each).
inline constexpr size_t kRegexStackLimit = size_t{1} << 23;

// Opcodes of the program. Each node is the opcode byte, a big-endian 16-bit
// offset to the next node (0: none; counted backwards for BACK) and an
// operand: a NUL-terminated text for EXACTLY, ANYOF and ANYBUT, the node
// that follows for BRANCH, STAR and PLUS.
enum RegexOp : uint8_t {
  kRegEnd = 0,
  kRegBol = 1,
  kRegEol = 2,
  kRegAny = 3,
  kRegAnyOf = 4,
  kRegAnyBut = 5,
  kRegBranch = 6,
  kRegBack = 7,
  kRegExactly = 8,
  kRegNothing = 9,
  kRegStar = 10,
  kRegPlus = 11,
  kRegOpen = 20,   // kRegOpen + n (n = 1..9) starts group n
  kRegClose = 30,  // kRegClose + n ends group n
};

// One counted block: this header, then `size` program bytes (the magic byte
// first). Group positions are byte offsets into `subject`, the block's own
// copy of the string last matched; -1 for a group that took no part.
struct RegexProgram {
  int32_t groupStart[kRegexGroups];
  int32_t groupEnd[kRegexGroups];
  uint8_t firstChar;    // every match starts with it; 0 when unknown
  uint8_t anchored;     // the pattern starts with "^"
  uint8_t aborted;      // the last match gave up at a limit
  uint16_t mustOffset;  // offset in `program` of a text every match holds
  uint16_t mustLength;  // its length; 0 when none is known
  uint32_t size;        // program bytes
  char* subject;        // counted copy, NUL-terminated, owned
  uint32_t subjectLength;
  uint32_t subjectCapacity;
  uint8_t* program;  // points just past this header in the same block
};

// Compiles `pattern`; nullptr when it is invalid, when its program would be
// kRegexMaxProgram bytes or longer, or without memory. Free with RegFree.
RegexProgram* RegComp(const char* pattern);
// Frees the program and its subject copy; nullptr is fine.
void RegFree(RegexProgram* program);

// 1 when the program matches somewhere in `string` (the leftmost match
// wins), else 0: also for a null program or string, a block without the
// magic byte, a string of 2 GB or more, no memory, or a match that reached
// a limit (then `aborted` is set). Copies the string first; on a match the
// groups hold the match, otherwise every group is cleared.
int RegExec(RegexProgram* program, const char* string);
// Matches again over the copy kept by the last RegExec, starting at byte
// `offset` and treating it as the start of the string for "^", as a search
// in the rest of the string would. Group offsets still count from the start
// of the copy. 0 when `offset` is past the end. Callers that repeat this
// after each match must step one byte on after an empty match.
int RegExecFrom(RegexProgram* program, uint32_t offset);

// The text of group `n` in the kept subject; an empty view with a null
// data pointer when the group took no part or `n` is out of range.
std::string_view RegGroup(const RegexProgram* program, int n);

// Expands `tmpl` from the last match into `destination` of `capacity`
// bytes: "&" is group 0, "\0" to "\9" that group (nothing when it took no
// part), "\\" a backslash and "\&" an ampersand; a backslash before any
// other character (or at the end) is copied as it is. Writes at most
// capacity - 1 bytes and always a terminator (nothing when capacity is 0).
// Returns the bytes written without the terminator.
size_t RegSub(const RegexProgram* program, const char* tmpl, char* destination, size_t capacity);
// An upper bound of what RegSub writes for `tmpl` (without the
// terminator): 1 per ordinary character, the length of group 0 but at least
// 1 for "&", the group's length but at least 2 for a backslash and a digit.
size_t RegSubLength(const char* tmpl, const RegexProgram* program);

}  // namespace foundation
