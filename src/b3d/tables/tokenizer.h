#pragma once
// The cursor routines every text data file of the 3D engine and the space
// simulation is read with: text bodies, the engine's and the space
// simulation's type tables, text cuts and the effect definitions.
//
// A file is loaded whole and ended with a NUL; a parser walks it with a
// cursor (a pointer into the text): each routine reads one item and returns
// the advanced cursor. The NUL is never consumed, so a routine that stops at
// it returns a cursor still pointing at it, and no routine reads past it.
//
//   blanks     tab, line feed, carriage return, space
//   comment    '/' up to (not including) the next line feed or the NUL;
//              there is no other comment form and no escape, so a field
//              can never hold a slash
//   terminator ';' ends a field or a number and is consumed
//
// The numeric readers return a null cursor on a syntax error (and never
// move past the offending character); the word and field readers cannot
// fail and truncate to their capacity. Every routine given a null cursor
// returns null, so a parser may chain reads and test once.

#include <cstddef>
#include <cstdint>

#include "foundation/memory.h"

namespace b3d {

// The first character that is neither a blank nor inside a comment
// (possibly the NUL).
const char* TokSkipBlanks(const char* cursor);

// Skips as TokSkipBlanks; when the character there is `expected`, sets
// `*found` to 1 and returns the cursor behind it, else sets 0 and returns
// the cursor on the character found.
const char* TokExpectChar(const char* cursor, char expected, int* found);

// A word of the letters A-Z and a-z. Tab, line feed, carriage return and
// comments are skipped anywhere, also inside the word; a space is skipped
// before the first letter and ends the word after it (not consumed); ';'
// ends it and is consumed; any other character ends it unconsumed, even
// before a letter (the word is then empty). Letters beyond `capacity` - 1
// are consumed and dropped; `dest` is always terminated (capacity 0 leaves
// it untouched).
const char* TokReadWord(char* dest, const char* cursor, size_t capacity);

// A field up to the next ';' (consumed) or the NUL: tab, line feed and
// carriage return are dropped, '/' drops the rest of the line, every other
// character (spaces too) is copied while room is left and dropped after.
const char* TokReadField(const char* cursor, char* dest, size_t capacity);

// Binary digits appended to what `*value` already holds (each digit
// doubles it and adds the digit, wrapping in 32 bits). Blanks and comments
// may stand anywhere. Ends at ';' (consumed) or the NUL after at least one
// digit; anything else, or no digit, gives null.
const char* TokReadBits(const char* cursor, int32_t* value);

// A decimal number with an optional fraction as 16.16, truncated toward
// zero; values beyond the 16.16 range saturate at INT32_MAX / INT32_MIN.
// `*out` is set to 0 first and stays 0 on failure. '-' may stand (any
// number of times) before the first digit; a second '.', a '-' after a
// digit, any other character, or no digit at all fail.
const char* TokReadFixed(const char* cursor, int32_t* out);

// A decimal, "0x" hexadecimal or '%' binary integer, wrapping in 32 bits.
// `*out` is set to 0 first and accumulates (a failed read leaves the digits
// read so far). '-' before the first digit negates, but not a binary tail:
// '%' hands the value read so far to TokReadBits.
const char* TokReadInt(int32_t* out, const char* cursor);
// TokReadInt with the destination last.
const char* TokReadIntTo(const char* cursor, int32_t* out);
// TokReadInt storing the low 16 bits; `*out` is untouched on failure.
const char* TokReadShort(const char* cursor, int16_t* out);

// Frees `old` and returns a counted copy of `replacement` of any length
// (null for a null replacement or without memory). Names of bodies,
// instances, scenes and objects are kept this way.
inline char* ReplaceHeapString(char* old, const char* replacement) {
  return foundation::ReplaceString(old, replacement);
}

}  // namespace b3d
