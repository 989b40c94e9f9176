// The reading and line writing the chunk listings share: each listing
// reads its chunk word by word and writes a line per record, stopping at
// the first fault with an "error:" line that names the byte it was found at.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "foundation/byte_reader.h"

namespace savemaker {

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
