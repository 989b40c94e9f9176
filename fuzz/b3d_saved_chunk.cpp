// The "B3D " chunk of a saved game read into the 3D engine. Every input is
// read into an emptied engine, the objects nobody claimed are swept as
// after a game load, and the engine is reset again, so that whatever a
// half-read chunk left in the tables is freed and checked by the address
// checker.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/saved/saved_chunk.h"
#include "foundation/byte_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  if (engine == nullptr) return 0;
  foundation::ByteReader in({data, size});
  if (b3d::B3D_LoadChunk(*engine, in) == 1) b3d::B3D_FreeUnclaimedObjects(*engine);
  b3d::B3D_Reset(*engine);
  return 0;
}
