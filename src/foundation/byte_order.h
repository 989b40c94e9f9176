#pragma once
// Stored integers are big-endian; records are converted in place by
// SwapBytes, driven by a layout: a zero-terminated string of field codes
// applied from the start of the buffer and repeated until its end.
//   1  skip one byte          2  swap a 16-bit field
//   4  reverse a 32-bit field 0  (terminator) start the layout again
//   any other code: no bytes, next code
// The conversion is its own inverse.

#include <cstddef>
#include <cstdint>

namespace foundation {

inline constexpr uint8_t kLayoutInt32[] = {4, 0};
inline constexpr uint8_t kLayoutInt16[] = {2, 0};

// Converts `length` bytes of `buffer` in place. Refuses, returning false
// and leaving the buffer untouched, a layout that never moves forward (no
// code 1, 2 or 4) and a length that ends inside a field.
bool SwapBytes(const uint8_t* layout, void* buffer, size_t length);

constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace foundation
