#pragma once
// Small text helpers of the foundation: integer formatting in a chosen base,
// reading a leading decimal number and ASCII case-insensitive comparison.

#include <cstddef>
#include <cstdint>

namespace foundation {

// Writes `value` as octal ("%o"), decimal ("%d") or hexadecimal ("%x",
// lower case) for base 8, 10 or 16 into `buffer` of `size` bytes, always
// NUL-terminated and cut to fit. Octal and hexadecimal show the value as
// the C promotion of a 16-bit number does (-1 is "37777777777" and
// "ffffffff"). Any other base, or a zero size, leaves the buffer as it is.
// Returns whether it wrote.
bool FormatInt(int16_t value, int base, char* buffer, size_t size);

// The leading decimal integer of a text as atoi reads it (blanks, a sign,
// digits), without atoi's undefined overflow: the digits wrap like a 32-bit
// register. 0 when there is none; null reads as 0.
int32_t ParseDecimal(const char* text);

// strcmp and strncmp with 'A'..'Z' compared as 'a'..'z' (other bytes as
// unsigned values): negative, 0 or positive. Null pointers sort before
// every string and equal each other.
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, size_t n);

}  // namespace foundation
