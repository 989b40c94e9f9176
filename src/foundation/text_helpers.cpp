/*
 * Formats 16-bit integers, reads leading decimals and compares text with its own ASCII folding, so
 * letter case does not depend on the locale. CompareNoCase runs through CompareNoCaseN with the
 * largest size_t as its limit, so both share the null and terminator rules. Nothing here keeps
 * state between calls.
 */
#include "foundation/text_helpers.h"

#include <cstdint>
#include <cstdio>

namespace foundation {
namespace {

int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

}  // namespace

bool FormatInt(int16_t value, int base, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const int promoted = value;
  switch (base) {
    case 8:
      std::snprintf(buffer, size, "%o", static_cast<unsigned>(promoted));
      return true;
    case 10:
      std::snprintf(buffer, size, "%d", promoted);
      return true;
    case 16:
      std::snprintf(buffer, size, "%x", static_cast<unsigned>(promoted));
      return true;
    default:
      return false;
  }
}

int CompareNoCaseN(const char* a, const char* b, size_t n) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  for (size_t i = 0; i < n; ++i) {
    const int ca = Lower(static_cast<unsigned char>(a[i]));
    const int cb = Lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    // Both bytes are equal here, so a zero means both strings ended; going on would read past the
    // terminators.
    if (ca == 0) return 0;
  }
  return 0;
}

int CompareNoCase(const char* a, const char* b) { return CompareNoCaseN(a, b, SIZE_MAX); }

int32_t ParseDecimal(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) n = n * 10 + static_cast<uint32_t>(*text - '0');
  // Negating as unsigned makes "-2147483648" work: n is 0x80000000, and 0u - n has the same bits,
  // INT32_MIN.
  return static_cast<int32_t>(negative ? 0u - n : n);
}

}  // namespace foundation
