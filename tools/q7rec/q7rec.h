#pragma once
// Recordings as text. Dump gives one line per chunk of a stream:
//
//   RECO 1 1700000000            header: version, creation time
//   RFRA 1234                    frame start: real clock
//   RINS 7 0x10000000 parent=0 scene=3 position=1,2,3 ... name="ship"
//   RPGE 4 0x100 descriptors=2:100,200
//   RTRF 5 1 2 3 4 31744         texture chunk: its 16-bit values
//   RTTX 5 0 1 2 90 31744 0 2 "hi"
//   REND
//
// object chunks: tag, id, mask in hex, then the fields of the set bits in
// stream order as name=values. A stream that ends inside a chunk ends the
// dump with "! short <tag>", an unknown tag with "! unknown <tag>".
//
// Write turns such text back into stream bytes, and accepts more, so that
// tests can make broken streams: on a line, after the tag, a bare number is
// an int32 (an int16 for the texture tags), "i32:N" and "i16:N" force the
// width, name=v,w,... writes int32 values, name="text" an int32 length and
// the bytes, name=N:v,w,... the count N then the values, "text" (alone) the
// bytes only, and "len:N" an int32 N alone. A tag is any four characters.

#include <cstdint>
#include <string>
#include <vector>

namespace q7rec {

// The uncompressed stream as text; false when it ends short or meets an
// unknown tag (the text says where).
bool Dump(const std::vector<uint8_t>& stream, std::string& text);
// The stream bytes from text; false with `error` set on a line it cannot
// read.
bool Write(const std::string& text, std::vector<uint8_t>& stream, std::string* error = nullptr);

// gzip files: read whole (uncompressed bytes) and written.
bool ReadGzip(const std::string& path, std::vector<uint8_t>& bytes);
bool WriteGzip(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace q7rec
