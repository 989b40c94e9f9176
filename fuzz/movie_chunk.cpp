// The "MOVI" chunk reader: any bytes either give a whole chunk that writes
// back to exactly the bytes read, or a refusal with nothing kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/movie_engine_chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  foundation::ByteReader in({data, size});
  shell::MovieChunk chunk;
  if (shell::ReadMovieChunk(in, chunk)) {
    std::vector<uint8_t> again;
    foundation::ByteWriter out(again);
    shell::WriteMovieChunk(out, chunk);
    if (again.size() != in.offset() || std::memcmp(again.data(), data, again.size()) != 0) std::abort();
  } else if (!chunk.nodes.empty() || !chunk.voiceInfoNumbers.empty()) {
    std::abort();
  }
  return 0;
}
