/*
 * Turns string-pool offsets into text and text into 32-bit integers, with no state shared between
 * the functions.
 */
#include "script/value.h"

namespace script {

const char* SB_String(const StringPool& pool, int32_t offset) {
  if (offset == 0) return "SB_String(0)";
  // This test precedes the cast, which would turn -1 into 4294967295 and give " " instead of
  // nullptr.
  if (offset < 0) return nullptr;
  if (pool.bytes == nullptr || static_cast<uint32_t>(offset) >= pool.size) return " ";
  return pool.bytes + offset;
}

int32_t ParseScriptInt(const char* text, int radix) {
  if (text == nullptr) return 0;
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  // The prefix is skipped only for radix 0: "0x1F" then gives 31, while an explicit radix 16 stops
  // at the x and gives 0.
  if (radix == 0) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      radix = 16;
      text += 2;
    } else if (text[0] == '0') {
      radix = 8;
    } else {
      radix = 10;
    }
  }
  if (radix < 2 || radix > 36) return 0;
  uint32_t n = 0;
  for (;; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    if (digit >= radix) break;
    n = n * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
  }
  return static_cast<int32_t>(negative ? 0u - n : n);
}

const char* EmptyText() { return ""; }

}  // namespace script
