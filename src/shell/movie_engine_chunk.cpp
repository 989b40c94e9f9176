/*
 * Turns the movie engine's saved lists into a tagged byte record and back. The writer and the
 * reader walk the same nine node fields in the same order, so a change to one must be mirrored in
 * the other. The reader fills a local chunk and hands it over only once everything has been read.
 */
#include "shell/movie_engine_chunk.h"

namespace shell {

namespace {
// Size of one stored node, used to check a count against the bytes left before memory is reserved;
// it must follow the field lists below.
constexpr size_t kNodeBytes = 9 * 4;
}

void WriteMovieChunk(foundation::ByteWriter& out, const MovieChunk& chunk) {
  out.tag("MOVI");
  out.be32(static_cast<uint32_t>(chunk.nodes.size()));
  for (const MovieChunkNode& n : chunk.nodes) {
    for (int32_t v : {n.movieId, n.waitingTask, n.waitingEngine, n.stopTimeMs, n.flags,
                      n.textureIndex, n.voiceIndex, n.voiceKey, n.voiceEntry}) {
      out.be32(static_cast<uint32_t>(v));
    }
  }
  out.be32(static_cast<uint32_t>(chunk.voiceInfoNumbers.size()));
  for (int32_t v : chunk.voiceInfoNumbers) out.be32(static_cast<uint32_t>(v));
  out.tag("/MOV");
}

bool ReadMovieChunk(foundation::ByteReader& in, MovieChunk& out) {
  out = MovieChunk{};
  MovieChunk chunk;
  if (!in.tag("MOVI")) {
    in.fail("MOVI tag");
    return false;
  }
  int32_t nodeCount = in.beI32("movie node count");
  if (nodeCount < 0) in.fail("movie node count");
  if (!in.countFits(static_cast<uint64_t>(nodeCount < 0 ? 0 : nodeCount), kNodeBytes,
                    "movie node count")) {
    return false;
  }
  chunk.nodes.resize(static_cast<size_t>(nodeCount));
  for (MovieChunkNode& n : chunk.nodes) {
    for (int32_t* f : {&n.movieId, &n.waitingTask, &n.waitingEngine, &n.stopTimeMs, &n.flags,
                       &n.textureIndex, &n.voiceIndex, &n.voiceKey, &n.voiceEntry}) {
      *f = in.beI32("movie node");
    }
  }
  int32_t voiceCount = in.beI32("voice info count");
  if (voiceCount < 0) in.fail("voice info count");
  if (!in.countFits(static_cast<uint64_t>(voiceCount < 0 ? 0 : voiceCount), 4,
                    "voice info count")) {
    return false;
  }
  chunk.voiceInfoNumbers.resize(static_cast<size_t>(voiceCount));
  for (int32_t& v : chunk.voiceInfoNumbers) v = in.beI32("voice info number");
  if (!in.tag("/MOV")) in.fail("/MOV tag");
  // Field reads are not checked one by one; a failure in any of them is caught here, before the
  // caller's chunk is filled.
  if (in.failed()) return false;
  out = std::move(chunk);
  return true;
}

}  // namespace shell
