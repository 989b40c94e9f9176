/*
 * Reads fields from NUL-terminated text in which ';' ends a field and '/' starts a comment that
 * runs to the end of the line. Each reader takes a cursor and returns the place to go on from, or
 * null on failure. A null cursor gives null again, so calls can be chained and checked once at the
 * end. A NUL ends a field too but is never consumed, which keeps later reads inside the text.
 */
#include "b3d/tables/tokenizer.h"

#include <cmath>
#include <limits>

namespace b3d {
namespace {

// The space is left out because the text readers treat it differently: it ends a word and is kept
// in a field.
bool IsLineBlank(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool IsBlank(char c) { return IsLineBlank(c) || c == ' '; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// From a '/' to the line feed that ends the comment (or the NUL).
const char* SkipComment(const char* p) {
  while (*p != '\0' && *p != '\n') ++p;
  // Stops on the line feed itself, which the callers then pass over as a blank.
  return p;
}

// Blanks and comments, wherever a numeric reader meets them.
const char* SkipIgnorable(const char* p) {
  // The numeric readers call this before every character, so blanks and comments may even split a
  // number: "1 2;" reads as 12.
  for (;;) {
    if (IsBlank(*p)) {
      ++p;
    } else if (*p == '/') {
      p = SkipComment(p);
    } else {
      return p;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of a number: ';' is consumed, the NUL is not.
const char* EndOfNumber(const char* p) { return *p == ';' ? p + 1 : p; }

}  // namespace

const char* TokSkipBlanks(const char* cursor) {
  return cursor == nullptr ? nullptr : SkipIgnorable(cursor);
}

const char* TokExpectChar(const char* cursor, char expected, int* found) {
  *found = 0;
  if (cursor == nullptr) return nullptr;
  const char* p = SkipIgnorable(cursor);
  if (*p != '\0' && *p == expected) {
    *found = 1;
    return p + 1;
  }
  // On a mismatch the character stays unread, so the caller can try another one from here.
  return p;
}

// Line blanks and comments are dropped even inside a word, so "ab", a line feed and "cd;" give
// "abcd". A space after the first letter ends the word and is left unread.
const char* TokReadWord(char* dest, const char* cursor, size_t capacity) {
  if (cursor == nullptr) return nullptr;
  const char* p = cursor;
  size_t length = 0;
  for (;;) {
    const char c = *p;
    if (c == '/') {
      p = SkipComment(p);
    } else if (IsLineBlank(c)) {
      ++p;
    } else if (c == ' ') {
      if (length != 0) break;
      ++p;
    } else if (c == ';') {
      ++p;
      break;
    } else if (IsLetter(c)) {
      if (length + 1 < capacity) dest[length] = c;
      // Counts letters that did not fit as well. With a capacity of 4, "Frame" reaches length 5,
      // is stored as "Fra" and is consumed whole.
      ++length;
      ++p;
    } else {
      break;  // NUL, digits and punctuation end the word unconsumed
    }
  }
  if (capacity != 0) dest[length < capacity ? length : capacity - 1] = '\0';
  return p;
}

const char* TokReadField(const char* cursor, char* dest, size_t capacity) {
  if (cursor == nullptr) return nullptr;
  const char* p = cursor;
  size_t length = 0;
  for (;;) {
    const char c = *p;
    if (c == '\0') break;
    if (c == ';') {
      ++p;
      break;
    }
    if (c == '/') {
      p = SkipComment(p);
      continue;
    }
    // Here length counts stored characters only, so it stays below a nonzero capacity and the
    // closing NUL fits.
    if (!IsLineBlank(c) && length + 1 < capacity) dest[length++] = c;
    ++p;
  }
  if (capacity != 0) dest[length] = '\0';
  return p;
}

const char* TokReadBits(const char* cursor, int32_t* value) {
  if (cursor == nullptr) return nullptr;
  // Bits are appended to the value passed in, so the caller has to set it first: "101;" gives 5
  // from 0 and 13 from 1.
  auto v = static_cast<uint32_t>(*value);
  bool digit = false;
  const char* p = cursor;
  for (;;) {
    p = SkipIgnorable(p);
    if (*p == '0' || *p == '1') {
      v = v * 2u + static_cast<uint32_t>(*p - '0');
      digit = true;
      ++p;
      continue;
    }
    *value = static_cast<int32_t>(v);
    if ((*p == ';' || *p == '\0') && digit) return EndOfNumber(p);
    return nullptr;
  }
}

// Works in double and converts at the end, cutting towards zero: "-1.5;" gives -98,304. On failure
// the result stays 0.
const char* TokReadFixed(const char* cursor, int32_t* out) {
  *out = 0;
  if (cursor == nullptr) return nullptr;
  bool negative = false, point = false, digit = false;
  double value = 0.0, scale = 1.0;
  const char* p = cursor;
  for (;;) {
    p = SkipIgnorable(p);
    const char c = *p;
    if (c == '-') {
      if (digit) return nullptr;
      negative = true;
    } else if (c == '.') {
      if (point) return nullptr;
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      if (!point) {
        value = value * 10.0 + (c - '0');
      } else {
        scale *= 0.1;
        value += (c - '0') * scale;
      }
    } else if (c == ';' || c == '\0') {
      break;
    } else {
      return nullptr;
    }
    ++p;
  }
  if (!digit) return nullptr;
  const double fixed = (negative ? -value : value) * 65536.0;
  // Saturate where the 16.16 range ends; a conversion beyond it would be
  // undefined. Many digits give infinity, which saturates as well.
  if (fixed >= 2147483647.0) {
    *out = std::numeric_limits<int32_t>::max();
  } else if (fixed <= -2147483648.0) {
    *out = std::numeric_limits<int32_t>::min();
  } else {
    *out = static_cast<int32_t>(std::trunc(fixed));
  }
  return EndOfNumber(p);
}

const char* TokReadInt(int32_t* out, const char* cursor) {
  *out = 0;
  if (cursor == nullptr) return nullptr;
  uint32_t v = 0;  // wraps, as the stored files may rely on
  bool negative = false, digit = false, hex = false;
  const char* p = cursor;
  for (;;) {
    p = SkipIgnorable(p);
    const char c = *p;
    if (c == '-') {
      if (digit) return nullptr;
      negative = true;
      ++p;
    } else if (c == '%') {
      *out = static_cast<int32_t>(v);
      return TokReadBits(p + 1, out);
    } else if (!digit && !hex && c == '0' && (p[1] == 'x' || p[1] == 'X')) {
      hex = true;
      p += 2;
    } else if (hex && HexDigit(c) >= 0) {
      v = v * 16u + static_cast<uint32_t>(HexDigit(c));
      digit = true;
      ++p;
    } else if (!hex && c >= '0' && c <= '9') {
      v = v * 10u + static_cast<uint32_t>(c - '0');
      digit = true;
      ++p;
    } else if (c == ';' || c == '\0') {
      if (!digit) return nullptr;
      *out = static_cast<int32_t>(negative ? 0u - v : v);
      return EndOfNumber(p);
    } else {
      *out = static_cast<int32_t>(v);
      return nullptr;
    }
    *out = static_cast<int32_t>(v);
  }
}

const char* TokReadIntTo(const char* cursor, int32_t* out) { return TokReadInt(out, cursor); }

// Keeps the low 16 bits, so 70,000 becomes 4,464. Unlike TokReadInt, it leaves the destination
// untouched on failure.
const char* TokReadShort(const char* cursor, int16_t* out) {
  int32_t value = 0;
  const char* p = TokReadInt(&value, cursor);
  if (p != nullptr) *out = static_cast<int16_t>(value);
  return p;
}

}  // namespace b3d
