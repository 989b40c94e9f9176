#pragma once
// The movie engine's record in saved games: its open streams and the voice
// info files it has loaded. Integers are big-endian; the record is framed by
// the tags "MOVI" and "/MOV". Only the lists are stored; the streams
// themselves are reopened by id when a game is loaded.

#include <cstdint>
#include <vector>

#include "foundation/byte_reader.h"

namespace shell {

// One open stream as stored: nine 32-bit fields in this order.
struct MovieChunkNode {
  int32_t movieId = 0;
  int32_t waitingTask = 0;    // 0 when nobody waits
  int32_t waitingEngine = 0;  // engine index of the waiting task
  int32_t stopTimeMs = 0;     // negative when the stream plays to its end
  int32_t flags = 0;
  int32_t textureIndex = 0;
  int32_t voiceIndex = 0;
  int32_t voiceKey = 0;
  int32_t voiceEntry = 0;

  bool operator==(const MovieChunkNode&) const = default;
};

struct MovieChunk {
  std::vector<MovieChunkNode> nodes;       // in list (opening) order
  std::vector<int32_t> voiceInfoNumbers;   // in the voice table's iteration order

  bool operator==(const MovieChunk&) const = default;
};

void WriteMovieChunk(foundation::ByteWriter& out, const MovieChunk& chunk);

// Reads one chunk at the reader's position. Refuses (returns false, leaves
// `out` empty and the reader failed) a missing tag, a negative count, a
// count larger than the bytes left could hold, and truncation.
bool ReadMovieChunk(foundation::ByteReader& in, MovieChunk& out);

}  // namespace shell
