// The two writes every chunk builder of the fixture maker makes: a word in
// the saved game's byte order, and a tag padded to four characters.

#pragma once

#include <cstdint>
#include <string>

#include "foundation/byte_reader.h"

namespace savemaker {

inline void Put(foundation::ByteWriter& out, int32_t v) { out.be32(static_cast<uint32_t>(v)); }

inline void Tag(foundation::ByteWriter& out, const std::string& tag) {
  std::string four = tag;
  four.resize(4, ' ');
  out.tag(four);
}

}  // namespace savemaker
