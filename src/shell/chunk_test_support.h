#pragma once
// Test support for the readers of saved-game chunks: a chunk's bytes
// damaged in one place.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shell {

// As an offset: cut the last byte off rather than overwrite one.
inline constexpr size_t kCutLastByte = SIZE_MAX;

// `bytes` with the byte at `offset` set to `value`, or without its last
// byte for kCutLastByte.
inline std::vector<uint8_t> Damaged(std::vector<uint8_t> bytes, size_t offset, uint8_t value) {
  if (offset == kCutLastByte) {
    if (!bytes.empty()) bytes.pop_back();
  } else {
    bytes.at(offset) = value;
  }
  return bytes;
}

}  // namespace shell
