#include "b3d/tables/tokenizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace b3d {
namespace {

// Where a reader left its cursor: behind how many characters of the input,
// or -1 for a failed read.
long Consumed(const char* text, const char* cursor) {
  return cursor == nullptr ? -1 : static_cast<long>(cursor - text);
}

enum class Reader { Int, Fixed, Bits };

struct NumberCase {
  Reader reader;
  const char* text;
  long consumed;  // -1: the read fails
  int32_t value;  // checked when it succeeds
};

TEST(Tokenizer, NumbersReadAsTheFilesWriteThem) {
  const NumberCase cases[] = {
      {Reader::Int, "12;", 3, 12},
      {Reader::Int, "12", 2, 12},  // the NUL ends it, unconsumed
      {Reader::Int, "- 1 0;", 6, -10},
      {Reader::Int, "1-0;", -1, 0},
      {Reader::Int, "--5;", 4, -5},
      {Reader::Int, "0x1F;", 5, 31},
      {Reader::Int, "0x1f;", 5, 31},
      {Reader::Int, "0X1f;", 5, 31},
      {Reader::Int, "0x;", -1, 0},
      {Reader::Int, "10x5;", -1, 0},
      {Reader::Int, "%101;", 5, 5},
      {Reader::Int, "-%101;", 6, 5},  // the minus does not reach the binary tail
      {Reader::Int, "1%1;", 4, 3},    // the digits so far go on in binary
      {Reader::Int, ";", -1, 0},
      {Reader::Int, "", -1, 0},
      {Reader::Int, "12/ twelve\n;", 12, 12},
      {Reader::Int, "4294967297;", 11, 1},  // wraps in 32 bits
      {Reader::Int, "0xFFFFFFFF;", 11, -1},
      {Reader::Int, "-2147483648;", 12, INT32_MIN},
      {Reader::Int, "12a;", -1, 0},
      {Reader::Int, "0xg;", -1, 0},
      {Reader::Fixed, "1.25;", 5, 81920},
      {Reader::Fixed, ".5;", 3, 32768},
      {Reader::Fixed, "0.5;", 4, 32768},
      {Reader::Fixed, "-1.5;", 5, -98304},
      {Reader::Fixed, "-.-5;", 5, -32768},  // a minus after the point, before a digit
      {Reader::Fixed, "1..2;", -1, 0},
      {Reader::Fixed, "1e3;", -1, 0},
      {Reader::Fixed, "1-;", -1, 0},
      {Reader::Fixed, ";", -1, 0},
      {Reader::Fixed, "1 2;", 4, 12 * 65536},
      {Reader::Fixed, "32767.99999;", 12, 2147483647},
      {Reader::Fixed, "40000;", 6, INT32_MAX},  // saturates beyond the 16.16 range
      {Reader::Fixed, "-40000;", 7, INT32_MIN},
      {Reader::Fixed, "-32768;", 7, INT32_MIN},
      {Reader::Bits, "101;", 4, 5},
      {Reader::Bits, "1 0\t1/c\n1;", 10, 11},
      {Reader::Bits, "102;", -1, 0},
      {Reader::Bits, ";", -1, 0},
      {Reader::Bits, "11", 2, 3},
  };
  for (const NumberCase& c : cases) {
    int32_t value = 0;
    const char* end = nullptr;
    switch (c.reader) {
      case Reader::Int:
        end = TokReadInt(&value, c.text);
        break;
      case Reader::Fixed:
        end = TokReadFixed(c.text, &value);
        break;
      case Reader::Bits:
        end = TokReadBits(c.text, &value);
        break;
    }
    EXPECT_EQ(Consumed(c.text, end), c.consumed) << "\"" << c.text << "\"";
    if (c.consumed >= 0) { EXPECT_EQ(value, c.value) << "\"" << c.text << "\""; }
  }
}

TEST(Tokenizer, SmallReadersKeepTheirPromises) {
  int32_t bits = 1;
  EXPECT_NE(TokReadBits("0;", &bits), nullptr);
  EXPECT_EQ(bits, 2) << "binary digits are appended to the value held";
  int32_t fixed = 77;
  EXPECT_EQ(TokReadFixed("x;", &fixed), nullptr);
  EXPECT_EQ(fixed, 0) << "a failed fraction leaves 0";
  int16_t shortValue = 9;
  EXPECT_EQ(TokReadShort("x;", &shortValue), nullptr);
  EXPECT_EQ(shortValue, 9) << "a failed short read leaves its output alone";
  EXPECT_NE(TokReadShort("0x12345;", &shortValue), nullptr);
  EXPECT_EQ(shortValue, 0x2345);
  int32_t to = 0;
  EXPECT_NE(TokReadIntTo("-7;", &to), nullptr);
  EXPECT_EQ(to, -7);
  int32_t any = 5;
  EXPECT_EQ(TokReadInt(&any, nullptr), nullptr) << "a null cursor stays null";
  EXPECT_EQ(TokReadFixed(nullptr, &any), nullptr);
  EXPECT_EQ(TokSkipBlanks(nullptr), nullptr);
  EXPECT_STREQ(TokSkipBlanks(" \t/ note\r\n\n  x"), "x");
  EXPECT_STREQ(TokSkipBlanks("  / to the end"), "");
}

struct TextCase {
  bool word;  // else a field
  const char* text;
  size_t capacity;
  const char* read;
  long consumed;
};

TEST(Tokenizer, WordsAndFields) {
  const TextCase cases[] = {
      {true, "  MATERIAL5:", 32, "MATERIAL", 10},  // ends on the digit
      {true, "ab\tcd ef", 32, "abcd", 5},          // on the blank
      {true, "spreadx;0.5;", 32, "spreadx", 8},    // the semicolon is consumed
      {true, ";12;", 32, "", 1},                   // a lone semicolon: empty word
      {true, "12;", 32, "", 0},                    // a number: empty, unconsumed
      {true, "ab/cd\nef;", 32, "abef", 9},         // comments vanish inside a word
      {true, "abcdef;", 4, "abc", 7},              // letters past the room are dropped
      {true, "", 8, "", 0},
      {false, " a b\t;", 32, " a b", 6},
      {false, " a b\t;", 3, " a", 6},  // still consumed up to the semicolon
      {false, "x/y;z\nq;", 32, "xq", 8},
      {false, "tail", 32, "tail", 4},  // the NUL ends it unconsumed
      {false, ";", 32, "", 1},
  };
  for (const TextCase& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    const char* end =
        c.word ? TokReadWord(buffer, c.text, c.capacity) : TokReadField(c.text, buffer, c.capacity);
    EXPECT_STREQ(buffer, c.read) << "\"" << c.text << "\" with room " << c.capacity;
    EXPECT_EQ(Consumed(c.text, end), c.consumed) << "\"" << c.text << "\"";
  }
  char untouched[2] = {'#', '#'};
  TokReadWord(untouched, "abc;", 0);
  EXPECT_EQ(untouched[0], '#') << "no room, nothing written";
}

TEST(Tokenizer, ExpectChar) {
  int found = -1;
  const char* text = "  @12";
  EXPECT_EQ(TokExpectChar(text, '@', &found), text + 3);
  EXPECT_EQ(found, 1);
  const char* plain = "  12";
  EXPECT_EQ(TokExpectChar(plain, '@', &found), plain + 2);
  EXPECT_EQ(found, 0);
  const char* empty = "";
  EXPECT_EQ(TokExpectChar(empty, '\0', &found), empty);
  EXPECT_EQ(found, 0) << "the NUL is never expected";
}

TEST(Tokenizer, ReplaceHeapStringCopiesAnyLength) {
  // A count squeezed into 16 bits would copy 70,000 characters into a
  // block of 4,465 bytes.
  const std::string longName(70000, 'n');
  char* name = ReplaceHeapString(nullptr, "first");
  ASSERT_STREQ(name, "first");
  name = ReplaceHeapString(name, longName.c_str());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::strlen(name), longName.size());
  EXPECT_EQ(name, longName);
  EXPECT_EQ(ReplaceHeapString(name, nullptr), nullptr) << "frees the old name and gives null";
}

}  // namespace
}  // namespace b3d
