/*
 * Checks the text helpers mostly through tables of inputs and expected results, looped over so
 * that a mismatch prints its inputs. Separate tests cover buffers left untouched or cut short, and
 * comparisons limited by a length. The tests share no state and can run in any order.
 */
#include "foundation/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace foundation {
namespace {

TEST(FormatInt, Bases) {
  struct Case {
    int16_t value;
    int base;
    const char* text;
  };
  const Case cases[] = {
      {0, 10, "0"},        {255, 16, "ff"},        {8, 8, "10"},
      {-1, 10, "-1"},      {-1, 16, "ffffffff"},   {-1, 8, "37777777777"},
      {32767, 16, "7fff"}, {-32768, 10, "-32768"}, {100, 10, "100"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a call that wrote nothing would compare as empty and not as the
    // previous row's text.
    char buffer[32] = {};
    EXPECT_TRUE(FormatInt(c.value, c.base, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, c.text) << c.value << " in base " << c.base;
  }
}

TEST(FormatInt, OtherBasesLeaveTheBufferAndSmallBuffersAreCut) {
  char buffer[8] = "keep";
  EXPECT_FALSE(FormatInt(12, 2, buffer, sizeof buffer));
  EXPECT_FALSE(FormatInt(12, 0, buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "keep") << "an unknown base must not touch the buffer";
  char small[4];
  EXPECT_TRUE(FormatInt(-32768, 10, small, sizeof small));
  EXPECT_STREQ(small, "-32") << "the text is cut to fit and stays terminated";
  // Base 10 is valid, so only the zero size can cause this refusal.
  EXPECT_FALSE(FormatInt(1, 10, small, 0));
}

TEST(ParseDecimal, ReadsLikeAtoiAndWrapsInsteadOfOverflowing) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // 4294967297 is 2^32 + 1, which leaves 1 after wrapping. "- 1" gives 0 because the blank after
  // the sign ends the number before any digit.
  const Case cases[] = {
      {"1500", 1500},    {" \t1500ms", 1500}, {"+3", 3},         {"-42", -42},
      {"", 0},           {"x1", 0},           {"- 1", 0},        {nullptr, 0},
      {"2147483647", 2147483647},             {"-2147483648", INT32_MIN},
      {"4294967297", 1},  // wraps like the 32-bit register atoi used
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.value) << (c.text ? c.text : "null");
  }
}

TEST(CompareNoCase, Table) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "ABC", 0},  {"L\\Foo.OBJ", "l\\foo.obj", 0},
      {"abc", "abd", -1}, {"abd", "ABC", 1},
      {"ab", "abc", -1},  {"", "", 0},
      {"[", "a", -1},     {"\xC4", "\xE4", -1},
      {nullptr, "a", -1}, {nullptr, nullptr, 0},
      {"a", nullptr, 1},
  };
  // Only the sign is promised; the function returns byte differences, such as -6 for "[" against
  // "a" (0x5B - 0x61).
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(CompareNoCase(c.a, c.b)), c.sign)
        << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  // '[' sorts before 'a' because only A..Z fold; bytes above 127 do not.
}

TEST(CompareNoCase, WithALength) {
  EXPECT_EQ(CompareNoCaseN("HELLO world", "hello WORLD!", 11), 0);
  // The twelfth position sets the first text's terminator against '!', so the texts differ there.
  EXPECT_NE(CompareNoCaseN("HELLO world", "hello WORLD!", 12), 0);
  EXPECT_EQ(CompareNoCaseN("abc", "xyz", 0), 0);
  EXPECT_EQ(CompareNoCaseN("ab", "AB", 100), 0) << "the comparison stops at the terminator";
}

}  // namespace
}  // namespace foundation
