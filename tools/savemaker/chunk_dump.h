// What the chunk listings share: finding their chunk in a saved game, and
// the reading and line writing: each listing reads its chunk word by word
// and writes a line per record, stopping at the first fault with an
// "error:" line that names the byte it was found at.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/byte_reader.h"

namespace savemaker {

// Where the first chunk opened by the four-character `tag` starts in an
// uncompressed saved game. With `length`, the tag counts only when the
// big-endian word after it is that length, so a chunk with a fixed header
// is not taken for the same four bytes inside an earlier chunk's data.
// nullopt when there is none.
inline std::optional<size_t> FindChunk(std::span<const uint8_t> game, std::string_view tag,
                                       std::optional<uint32_t> length = std::nullopt) {
  uint8_t start[8] = {};
  const size_t size = length ? 8 : 4;
  if (tag.size() != 4) return std::nullopt;
  std::copy(tag.begin(), tag.end(), start);
  if (length) {
    for (int i = 0; i < 4; ++i) start[4 + i] = static_cast<uint8_t>(*length >> (24 - 8 * i));
  }
  const auto at = std::search(game.begin(), game.end(), start, start + size);
  if (at == game.end()) return std::nullopt;
  return static_cast<size_t>(at - game.begin());
}

struct ChunkDump {
  explicit ChunkDump(std::span<const uint8_t> bytes) : in(bytes) {}

  foundation::ByteReader in;
  std::string text;
  bool ok = true;

  void line(const std::string& s, int indent = 0) {
    text.append(static_cast<size_t>(indent) * 2, ' ');
    text += s;
    text += '\n';
  }
  bool error(const std::string& what) {
    if (ok) line("error: " + what + " at byte " + std::to_string(in.offset()));
    ok = false;
    return false;
  }
  bool tag(const char* t) {
    if (!in.tag(t)) return error(std::string("expected \"") + t + "\"");
    line(std::string("\"") + t + "\"");
    return true;
  }
  bool words(int32_t* w, int n, const char* what) {
    for (int i = 0; i < n; ++i) w[i] = in.beI32(what);
    return in.ok() || error(std::string("truncated ") + what);
  }
};

}  // namespace savemaker
