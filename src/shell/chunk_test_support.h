#pragma once
// Test support for the writers and readers of saved-game chunks: a chunk's
// bytes as its writer makes them, and damaged in one place.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/byte_reader.h"

namespace shell {

// The bytes `write(writer, chunk)` puts into a fresh buffer.
template <typename Chunk, typename Write>
std::vector<uint8_t> WrittenBytes(Write write, const Chunk& chunk) {
  std::vector<uint8_t> bytes;
  foundation::ByteWriter w(bytes);
  write(w, chunk);
  return bytes;
}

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
