/*
 * Checks pattern compilation, searching and template expansion through the public calls, mostly
 * with tables of cases. Nearly every test keeps one order: compile into an owning pointer, run a
 * search, then read groups or expand a template, because both read the state that the last search
 * left in the program. A recursive matcher walks the same program bytes and serves as a model, so
 * random patterns can be compared group by group. The last tests use long or hostile subjects and
 * read `aborted` to tell a search that gave up from a plain mismatch.
 */
#include "foundation/regex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace foundation {
namespace {

// Releases through RegFree because the program also owns its subject copy, which deleting the
// pointer alone would leave behind.
struct ProgramDeleter {
  void operator()(RegexProgram* program) const { RegFree(program); }
};
using Program = std::unique_ptr<RegexProgram, ProgramDeleter>;

// The pattern passes as a C string, so a NUL inside it would cut it short. A refused pattern comes
// back as an empty pointer.
Program Compile(const std::string& pattern) { return Program(RegComp(pattern.c_str())); }

std::string Group(const RegexProgram* program, int n) {
  std::string_view group = RegGroup(program, n);
  return group.data() == nullptr ? "<none>" : std::string(group);
}

std::string Substitute(const RegexProgram* program, const char* tmpl) {
  // One byte beyond the bound leaves room for the terminator. The '?' filler makes a missing
  // terminator visible at out[written].
  std::string out(RegSubLength(tmpl, program) + 1, '?');
  size_t written = RegSub(program, tmpl, out.data(), out.size());
  EXPECT_LE(written, RegSubLength(tmpl, program)) << "the measure should bound the expansion";
  EXPECT_EQ(out[written], '\0') << "the expansion should be terminated";
  out.resize(written);
  return out;
}

TEST(RegExec, FindsTheLeftmostMatchAndItsGroups) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* match;   // nullptr: no match
    const char* group1;  // "<none>" when group 1 takes no part
    // Ignored when `match` is null, since the loop moves on before comparing it.
    int start;           // offset of the match
  } cases[] = {
      {"a(b|c)d", "xacdy", "acd", "c", 1},
      {"^ab", "cab", nullptr, nullptr, 0},
      {"^ab", "abc", "ab", "<none>", 0},
      {"b$", "ab", "b", "<none>", 1},
      {"b$", "ba", nullptr, nullptr, 0},
      {"[a-c]+", "abcabc", "abcabc", "<none>", 0},
      {"[^a]*", "abc", "", "<none>", 0},
      {"\\.", "a.b", ".", "<none>", 1},
      {"\\.", "ab", nullptr, nullptr, 0},
      {"x*", "ab", "", "<none>", 0},
      {"x*", "", "", "<none>", 0},
      {"ab*", "xabbbc", "abbb", "<none>", 1},
      {"ab*", "a", "a", "<none>", 0},
      {"ab+", "abx", "ab", "<none>", 0},
      {"ab+", "ax", nullptr, nullptr, 0},
      {"ab?c", "ac abc", "ac", "<none>", 0},
      {"colou?r", "the colour", "colour", "<none>", 4},
      {"(ab)*", "ababx", "abab", "ab", 0},
      {"(ab)+c", "xababc", "ababc", "ab", 1},
      // The last pass through a repeated group is the one kept.
      {"(a|b)*", "ab", "ab", "b", 0},
      {"(a|b)*c", "abac", "abac", "a", 0},
      {"(x)?y", "y", "y", "<none>", 0},
      // Alternatives are tried in order, not for the longest match.
      {"(a|ab)(c|bcd)", "abcd", "abcd", "a", 0},
      {"a|ab", "ab", "a", "<none>", 0},
      {".*x", "axbxc", "axbx", "<none>", 0},
      {"a.c", "abc", "abc", "<none>", 0},
      {"a.c", "ac", nullptr, nullptr, 0},
      {"[-a]+", "b-a-", "-a-", "<none>", 1},
      {"[]a]+", "x]a]", "]a]", "<none>", 1},
      {"[a-]+", "x-a", "-a", "<none>", 1},
      {"[^]a]+", "]]bc", "bc", "<none>", 2},
      {"[a-ce-g]+", "dabcdefg", "abc", "<none>", 1},
      {"\\(\\*\\)", "(*)", "(*)", "<none>", 0},
      {"a\\|b", "a|b", "a|b", "<none>", 0},
      {"(a)|b", "b", "b", "<none>", 0},
      {"()", "x", "", "", 0},
      {"a|", "b", "", "<none>", 0},
      {"$", "abc", "", "<none>", 3},
      {"^$", "", "", "<none>", 0},
      {"\xe9+", "caf\xe9\xe9", "\xe9\xe9", "<none>", 3},
      {"[\x80-\xff]", "a\xc3", "\xc3", "<none>", 1},
      {"(((((((((a)))))))))", "a", "a", "a", 0},
  };
  for (const Case& c : cases) {
    Program program = Compile(c.pattern);
    ASSERT_NE(program, nullptr) << "should compile: " << c.pattern;
    int matched = RegExec(program.get(), c.subject);
    EXPECT_EQ(matched, c.match != nullptr ? 1 : 0) << c.pattern << " on " << c.subject;
    // A result of 0 must mean a real mismatch here, not a search that ran into a limit.
    EXPECT_EQ(program->aborted, 0);
    if (c.match == nullptr) {
      EXPECT_EQ(Group(program.get(), 0), "<none>") << "a failed match should leave no groups";
      continue;
    }
    EXPECT_EQ(Group(program.get(), 0), c.match) << c.pattern << " on " << c.subject;
    EXPECT_EQ(program->groupStart[0], c.start) << c.pattern << " on " << c.subject;
    EXPECT_EQ(Group(program.get(), 1), c.group1) << c.pattern << " on " << c.subject;
  }
}

TEST(RegComp, RefusesInvalidPatterns) {
  // The last one holds ten groups.
  const char* invalid[] = {"\\",  "ab\\",  "(a*)*", "(a*)+", "a**",   "a*+",
                           "a?*", "a+?",   "(a|)*", "()+",   "(^)*",  "^*",
                           "$*",  "*a",    "+",     "?",     "a|*",   "(",
                           "(a",  ")",     "a)",    "(a))",  "[abc",  "[",
                           "[]",  "[z-a]", "[^",    "(*)",   "(|a)+", "((((((((((a))))))))))"};

  // The refused repetitions include those whose operand can match nothing, as in "(a|)*", where a
  // pass could consume no input and loop forever. "(a?)?" in the valid list is fine because "?"
  // does not loop.
  for (const char* pattern : invalid) {
    EXPECT_EQ(Compile(pattern), nullptr) << "should not compile: " << pattern;
  }
  EXPECT_EQ(RegComp(nullptr), nullptr);

  // In "[]-]" the first "]" is a member of the set and the second closes it, which is also why
  // "[]" alone counts as unclosed.
  const char* valid[] = {"", "|", "a|", "|a", "()", "(a|)", "[a-a]", "[]-]", "a?", "(a?)?"};
  for (const char* pattern : valid) {
    EXPECT_NE(Compile(pattern), nullptr) << "should compile: " << pattern;
  }
}

TEST(RegComp, RefusesProgramsOfTheSizeLimit) {
  // A literal takes the magic byte, a BRANCH node (3), an EXACTLY node (3)
  // with its text and NUL, and the END node (3): 11 bytes + its length.
  EXPECT_NE(Compile(std::string(kRegexMaxProgram - 12, 'a')), nullptr);
  // 32767 - 11 letters plus 11 bytes of overhead make exactly 32767, the first refused size; one
  // letter fewer gives 32766 and compiles.
  EXPECT_EQ(Compile(std::string(kRegexMaxProgram - 11, 'a')), nullptr);
  EXPECT_EQ(Compile(std::string(1'000'000, 'a')), nullptr);
  std::string sets;
  // Each set is 5 characters of pattern but expands to 255 operand bytes, so 200 of them need over
  // 51000 bytes from a pattern of only 1000 characters.
  for (int i = 0; i < 200; ++i) sets += "[\x01-\xff]";
  EXPECT_EQ(Compile(sets), nullptr) << "ranges count byte by byte";
}

TEST(RegComp, FindsTheSearchShortcuts) {
  Program literal = Compile("abc|abd");
  // Both branches begin with 'a', yet no common first character is worked out; 0 only means that
  // the search may not skip any start.
  EXPECT_EQ(literal->firstChar, 0) << "two top-level branches give no shortcut";
  Program first = Compile("abc");
  EXPECT_EQ(first->firstChar, 'a');
  Program anchored = Compile("^abc");
  EXPECT_EQ(anchored->anchored, 1);
  Program must = Compile("x*abc(d)ef");
  // An assertion that stops the test, because the next check reads three bytes at mustOffset.
  ASSERT_EQ(must->mustLength, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(must->program + must->mustOffset), 3), "abc")
      << "the last of the longest literals should be required";
  EXPECT_EQ(must->program[0], kRegexMagic);

  // The shortcuts never change the answer.
  EXPECT_EQ(RegExec(must.get(), "xxabcdef"), 1);
  EXPECT_EQ(RegExec(must.get(), "xxabdef"), 0);
  EXPECT_EQ(RegExec(anchored.get(), "xabc"), 0);
  // Offsets 0, 1 and 3 all hold an 'a', but "aab" and "aba" fail there, so the first-character
  // skip has to go on after a false start.
  EXPECT_EQ(RegExec(first.get(), "aababc"), 1);
  EXPECT_EQ(first->groupStart[0], 3);
}

TEST(RegExec, RefusesWhatIsNotAProgramOrString) {
  Program program = Compile("a");
  EXPECT_EQ(RegExec(nullptr, "a"), 0);
  EXPECT_EQ(RegExec(program.get(), nullptr), 0);
  // Spoils the magic byte in place; the pointer still frees the block when the test ends, and
  // later checks need a fresh program.
  program->program[0] = 0;
  EXPECT_EQ(RegExec(program.get(), "a"), 0) << "a block without the magic byte never matches";
  EXPECT_EQ(RegExecFrom(program.get(), 0), 0);
  Program fresh = Compile("a");
  EXPECT_EQ(RegExecFrom(fresh.get(), 0), 0) << "nothing to search before a first RegExec";
}

TEST(RegExec, MatchesAtEveryPositionThroughTheEnd) {
  // Searching again from each match's end, as a global substitution does,
  // finds the empty match after the last character too.
  Program program = Compile("x*");
  ASSERT_EQ(RegExec(program.get(), "ab"), 1);
  // Offset 2 is the terminator of "ab", still a valid start where "x*" matches nothing; 3 is the
  // first offset past the end.
  for (uint32_t at = 0; at <= 2; ++at) {
    ASSERT_EQ(RegExecFrom(program.get(), at), 1) << "at " << at;
    EXPECT_EQ(program->groupStart[0], static_cast<int32_t>(at));
    EXPECT_EQ(program->groupEnd[0], static_cast<int32_t>(at));
  }
  EXPECT_EQ(RegExecFrom(program.get(), 3), 0) << "past the end nothing is searched";

  // "^" holds where the search starts.
  Program anchored = Compile("^b");
  // The failed search still leaves its copy of "abcb" behind, so the next call can search from
  // offset 1, where the rest begins with 'b'.
  ASSERT_EQ(RegExec(anchored.get(), "abcb"), 0);
  EXPECT_EQ(RegExecFrom(anchored.get(), 1), 1);
}

TEST(RegSub, ExpandsTemplatesFromTheLastMatch) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* tmpl;
    const char* expansion;
  } cases[] = {
      {"b", "abc", "[&]", "[b]"},
      {"(x)", "x", "\\1\\1", "xx"},
      {"(x)", "x", "\\n", "\\n"},
      {"(x)", "x", "a\\\\b\\&c", "a\\b&c"},
      {"(x)", "x", "end\\", "end\\"},
      {"(x)", "x", "\\", "\\"},
      {"(x)|(y)", "x", "[\\2][\\1][\\9]", "[][x][]"},
      {"a(b)(c)", "zabcz", "\\0-\\2-\\1", "abc-c-b"},
      {"b", "abc", "", ""},
  };
  for (const Case& c : cases) {
    Program program = Compile(c.pattern);
    ASSERT_EQ(RegExec(program.get(), c.subject), 1) << c.pattern;
    // For "a(b)(c)" on "zabcz" the groups are "abc", "b" and "c", so "\0-\2-\1" becomes "abc-c-b".
    EXPECT_EQ(Substitute(program.get(), c.tmpl), c.expansion) << c.tmpl;
  }
}

TEST(RegSub, MeasuresAndBoundsTheDestination) {
  Program program = Compile("(x)|(y)");
  ASSERT_EQ(RegExec(program.get(), "x"), 1);
  EXPECT_EQ(RegSubLength("[&]", program.get()), 3u);
  // Each reference writes one byte but is measured as two, so the bound is 4 for an expansion of
  // 2.
  EXPECT_EQ(RegSubLength("\\1\\1", program.get()), 4u) << "a group counts at least 2";
  EXPECT_EQ(RegSubLength("\\2", program.get()), 2u);
  EXPECT_EQ(RegSubLength("\\n", program.get()), 2u);
  EXPECT_EQ(RegSubLength(nullptr, program.get()), 0u);

  char small[3] = {'?', '?', '?'};
  EXPECT_EQ(RegSub(program.get(), "abcdef", small, sizeof small), 2u);
  EXPECT_STREQ(small, "ab") << "a short destination gets a terminated prefix";
  char one = '?';
  EXPECT_EQ(RegSub(program.get(), "&", &one, 1), 0u);
  EXPECT_EQ(one, '\0');
  // With capacity 0 not even a terminator is written, so a null destination is never touched.
  EXPECT_EQ(RegSub(program.get(), "&", nullptr, 0), 0u);

  // Without a match, the groups give nothing.
  ASSERT_EQ(RegExec(program.get(), "z"), 0);
  // The failed search cleared the groups that the earlier match on "x" had set, leaving only the
  // ordinary characters.
  EXPECT_EQ(Substitute(program.get(), "<&\\1>"), "<>");
  char out[8];
  EXPECT_EQ(RegSub(nullptr, "abc", out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

TEST(RegSub, KeepsItsOwnCopyOfTheSubject) {
  Program program = Compile("b+");
  auto subject = std::make_unique<char[]>(8);
  std::strcpy(subject.get(), "abbc");
  ASSERT_EQ(RegExec(program.get(), subject.get()), 1);
  // Overwrites all four characters before freeing the buffer, so a program that still pointed at
  // it could not expand to "bb".
  std::memset(subject.get(), 'z', 4);
  subject.reset();
  EXPECT_EQ(Substitute(program.get(), "<&>"), "<bb>")
      << "the match should survive the caller's string";
}

TEST(RegSub, GlobalSubstitutionByRepeatedSearches) {
  // What the script natives build on: search from each match's end.
  auto global = [](const char* pattern, const char* subject, const char* tmpl) {
    Program program = Compile(pattern);
    std::string result;
    if (RegExec(program.get(), subject) == 0) return result;
    // Only the expansions are collected, not the text between matches, which is why "b" on "abcb"
    // with "x" gives "xx".
    for (;;) {
      result += Substitute(program.get(), tmpl);
      uint32_t end = static_cast<uint32_t>(program->groupEnd[0]);
      // Without this step an empty match would be found again at the same offset forever. For "x*"
      // on "ab" the starts are 0, 1 and 2, then 3 is past the end: three dashes.
      if (program->groupStart[0] == program->groupEnd[0]) ++end;  // an empty match
      if (RegExecFrom(program.get(), end) == 0) return result;
    }
  };
  EXPECT_EQ(global("b", "abcb", "x"), "xx");
  EXPECT_EQ(global("x*", "ab", "-"), "---");
  // The first match is "a" with group 2 unused, giving "a"; the second is "ab", giving "ba".
  EXPECT_EQ(global("(a)(b)?", "aab", "\\2\\1"), "aba");
}

// A direct recursive matcher over the same program, recording groups on
// the way back out of a successful match: the model the explicit-stack
// matcher must agree with. Only for the short subjects of the test.
class ReferenceMatcher {
 public:
  // Borrows the program bytes, so the program must outlive the matcher.
  explicit ReferenceMatcher(const RegexProgram* program) : code_(program->program) {}

  // Leftmost match over every start position; fills the groups.
  bool exec(const char* subject) {
    bol_ = subject;
    const char* at = subject;
    // The test follows the attempt, so the position of the terminator is tried too, as "$" and
    // empty matches need.
    do {
      // Group slots accept only their first write, so positions left from an earlier run would
      // block the new ones.
      for (int i = 0; i < kRegexGroups; ++i) start_[i] = end_[i] = nullptr;
      input_ = at;
      // Byte 0 is the magic byte, so the first node sits at index 1.
      if (match(1)) {
        start_[0] = at;
        end_[0] = input_;
        return true;
      }
    } while (*at++ != '\0');
    return false;
  }
  int32_t start(int n) const { return start_[n] == nullptr ? -1 : int32_t(start_[n] - bol_); }
  int32_t end(int n) const { return end_[n] == nullptr ? -1 : int32_t(end_[n] - bol_); }

 private:
  // Offset bytes 1 and 4 make 260. Returning 0 for "no next node" is unambiguous because index 0
  // is never a node.
  uint32_t nextOf(uint32_t node) const {
    uint32_t offset = (uint32_t{code_[node + 1]} << 8) | code_[node + 2];
    if (offset == 0) return 0;
    return code_[node] == kRegBack ? node - offset : node + offset;
  }
  const char* operand(uint32_t node) const {
    return reinterpret_cast<const char*>(code_ + node + 3);
  }

  // Counts the longest run from input_ without moving it. kRegAny meets none of the stop
  // conditions and so runs to the end of the subject; for kRegExactly only the first operand byte
  // matters, since a repeated literal is one character.
  size_t repeat(uint32_t node) const {
    const char* s = input_;
    size_t n = 0;
    for (; s[n] != '\0'; ++n) {
      bool in = std::strchr(operand(node), s[n]) != nullptr;
      if ((code_[node] == kRegExactly && s[n] != operand(node)[0]) ||
          (code_[node] == kRegAnyOf && !in) || (code_[node] == kRegAnyBut && in)) {
        break;
      }
    }
    return n;
  }

  // Returns true only when everything from `scan` through the end node matches, so a recursive
  // call tests a choice together with all that follows it. On success input_ is the end of the
  // match; on failure it may have moved, so callers that try again restore it.
  bool match(uint32_t scan) {
    while (scan != 0) {
      uint32_t next = nextOf(scan);
      uint8_t op = code_[scan];
      switch (op) {
        case kRegEnd:
          return true;
        case kRegBol:
          if (input_ != bol_) return false;
          break;
        case kRegEol:
          if (*input_ != '\0') return false;
          break;
        case kRegAny:
          if (*input_ == '\0') return false;
          ++input_;
          break;
        case kRegExactly: {
          size_t n = std::strlen(operand(scan));
          if (std::strncmp(operand(scan), input_, n) != 0) return false;
          input_ += n;
          break;
        }
        case kRegAnyOf:
        case kRegAnyBut:
          // The end of the subject is tested first because strchr also finds the operand's own
          // terminator, which would let a set match '\0'.
          if (*input_ == '\0' ||
              (std::strchr(operand(scan), *input_) != nullptr) != (op == kRegAnyOf)) {
            return false;
          }
          ++input_;
          break;
        // Neither consumes input. For kRegBack the next node lies earlier in the program, which is
        // what closes a loop.
        case kRegNothing:
        case kRegBack:
          break;
        case kRegBranch:
          // A lone branch offers no choice, so it is entered without recursion. If `next` is 0
          // this reads the magic byte, which is not kRegBranch.
          if (code_[next] != kRegBranch) {
            next = scan + 3;
            break;
          }
          do {
            const char* save = input_;
            if (match(scan + 3)) return true;
            // A failed alternative may have consumed input before failing; the next one must start
            // from the same place.
            input_ = save;
            scan = nextOf(scan);
          } while (scan != 0 && code_[scan] == kRegBranch);
          return false;
        case kRegStar:
        case kRegPlus: {
          // When a literal follows, only counts that leave its first byte next are worth trying.
          // For ".*x" on "axbxc" counts 5 and 4 are skipped and 3 succeeds, matching "axbx".
          char want = code_[next] == kRegExactly ? operand(next)[0] : '\0';
          const char* save = input_;
          // Signed, so that a star can count down past 0 to -1 and end the loop; an unsigned count
          // would wrap around.
          int64_t n = static_cast<int64_t>(repeat(scan + 3));
          for (; n >= (op == kRegPlus ? 1 : 0); --n) {
            input_ = save + n;
            if ((want == '\0' || *input_ == want) && match(next)) return true;
          }
          return false;
        }
        default: {
          bool open = op < kRegClose;
          // Opcode 21 opens group 1 and 31 closes it, so the two ranges differ only in their base.
          int group = op - (open ? kRegOpen : kRegClose);
          const char* save = input_;
          if (!match(next)) return false;
          const char** slot = open ? &start_[group] : &end_[group];
          // Slots are filled while the recursion unwinds, so the last pass through a repeated
          // group writes first and earlier passes leave it alone: "(a|b)*" on "ab" keeps "b".
          if (*slot == nullptr) *slot = save;
          return true;
        }
      }
      scan = next;
    }
    return false;
  }

  const uint8_t* code_;
  const char* bol_ = nullptr;
  const char* input_ = nullptr;
  const char* start_[kRegexGroups] = {};
  const char* end_[kRegexGroups] = {};
};

TEST(RegExec, AgreesWithARecursiveModel) {
  // A fixed seed makes each run produce the same patterns and subjects, so a failure can be
  // repeated.
  uint32_t seed = 12345;
  auto random = [&seed](uint32_t n) {
    seed = seed * 214013u + 2531011u;
    return ((seed >> 16) & 0x7FFF) % n;
  };
  // 'a' and 'b' appear twice to make literals more frequent among the operators.
  const std::string patternChars = "aabb.()*+?|[]^$-\\";
  int compared = 0;
  for (int round = 0; round < 50000; ++round) {
    std::string pattern;
    for (uint32_t i = 0, n = 1 + random(10); i < n; ++i)
      pattern += patternChars[random(patternChars.size())];
    Program program = Compile(pattern);
    if (program == nullptr) continue;
    for (int trial = 0; trial < 8; ++trial) {
      std::string subject;
      for (uint32_t i = 0, n = random(9); i < n; ++i) subject += "ab-]"[random(4)];
      ReferenceMatcher reference(program.get());
      bool expected = reference.exec(subject.c_str());
      ASSERT_EQ(RegExec(program.get(), subject.c_str()), expected ? 1 : 0)
          << pattern << " on " << subject;
      // Groups are compared only after a match; the model does not define them otherwise.
      for (int g = 0; g < kRegexGroups && expected; ++g) {
        ASSERT_EQ(program->groupStart[g], reference.start(g))
            << pattern << " on " << subject << " group " << g;
        ASSERT_EQ(program->groupEnd[g], reference.end(g))
            << pattern << " on " << subject << " group " << g;
      }
      ++compared;
    }
  }
  // Each compiled pattern adds 8 comparisons, so at least 6251 of the 50000 must compile. This
  // keeps the test from passing because nearly everything was refused.
  EXPECT_GT(compared, 50000) << "enough random patterns should compile";
}

TEST(RegExec, LongSubjectsNeedNoCallStack) {
  constexpr size_t kMegabyte = 1 << 20;
  std::string subject;
  subject.reserve(kMegabyte);
  while (subject.size() < kMegabyte) subject += "ab";

  struct Case {
    const char* pattern;
    // 0 stands for no match. The other cases must cover the whole subject, which is exactly a
    // megabyte because "ab" divides it evenly.
    size_t matchLength;
  } cases[] = {
      {"(ab)*", kMegabyte}, {"^(a|b)*$", kMegabyte}, {"(ab)+$", kMegabyte},
      {".*", kMegabyte},    {"(a|b)*c", 0},  // no "c": the required text rules it out at once
  };
  for (const Case& c : cases) {
    Program program = Compile(c.pattern);
    int matched = RegExec(program.get(), subject.c_str());
    EXPECT_EQ(program->aborted, 0) << c.pattern << " should finish within the limits";
    EXPECT_EQ(matched, c.matchLength != 0 ? 1 : 0) << c.pattern;
    if (matched) {
      EXPECT_EQ(RegGroup(program.get(), 0).size(), c.matchLength) << c.pattern;
    }
  }
}

TEST(RegExec, GivesUpWhenTooManyChoicesArePending) {
  // Each character of the loop leaves choices and group records pending;
  // past the stack limit the search stops instead of growing without end.
  std::string subject(3 << 20, 'a');
  Program program = Compile("(a|b)*");
  // The stack holds 8388608 entries, fewer than three for each of these 3145728 characters, while
  // the megabyte subject below has eight for each.
  EXPECT_EQ(RegExec(program.get(), subject.c_str()), 0);
  EXPECT_EQ(program->aborted, 1) << "the search should stop at the stack limit";
  subject.resize(1 << 20);
  EXPECT_EQ(RegExec(program.get(), subject.c_str()), 1) << "a megabyte should fit";
  EXPECT_EQ(program->aborted, 0);
}

TEST(RegExec, GivesUpOnRunawayBacktracking) {
  // Exponentially many ways to fail: the step limit ends the search.
  Program program = Compile("(a|a)*(b|c)");
  std::string subject(40, 'a');
  // With two equal branches for each 'a' there are about 2^40 ways through the subject, against a
  // limit of 1000000 + 64 * 40 = 1002560 steps.
  EXPECT_EQ(RegExec(program.get(), subject.c_str()), 0);
  EXPECT_EQ(program->aborted, 1) << "the search should stop at the step limit";
  EXPECT_EQ(Group(program.get(), 0), "<none>");
  // A later, easy search works again.
  EXPECT_EQ(RegExec(program.get(), "aab"), 1);
  // The flag describes only the latest search, so the earlier give-up must not linger.
  EXPECT_EQ(program->aborted, 0);
}

}  // namespace
}  // namespace foundation
