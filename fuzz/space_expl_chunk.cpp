// The "EXPL" chunk reader without a 3D engine: any bytes give nodes
// without instances or a refusal, and a chunk it accepts writes back as
// long as it read (instance ids come back 0: no instance is found).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "space/effects/effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  space::FreeDebrisList();
  foundation::ByteReader in({data, size});
  if (space::LoadExplChunk(in) == 1) {
    std::vector<uint8_t> again;
    foundation::ByteWriter out(again);
    space::SaveExplChunk(out);
    if (again.size() != in.offset() || std::memcmp(again.data(), data, 8) != 0) std::abort();
  }
  space::FreeDebrisList();
  return 0;
}
