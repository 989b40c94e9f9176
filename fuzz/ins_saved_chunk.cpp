// The "INS " chunk of a saved game read into a fresh cockpit manager, as a
// game's load reads it: the 3D chunk first when the input starts with one
// (the sample's seeds hold both, so that the cockpits' ids resolve), else
// the chunk alone into an empty 3D engine. The manager is freed and the
// 3D engine reset after every input, so that whatever a half-read chunk
// left is freed and checked by the address checker.

#include <cstdint>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/saved/saved_chunk.h"
#include "cockpit/cockpit_engine.h"
#include "foundation/byte_reader.h"
#include "space/space_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  static space::SAState space;
  static space::SAState* spaceState = space::SA_InitEngine(space, nullptr);
  if (engine == nullptr || spaceState == nullptr) return 0;
  foundation::ByteReader in({data, size});
  size_t start = 0;
  if (in.peekTag("B3D ")) {
    if (b3d::B3D_LoadChunk(*engine, in) == 1) start = in.offset();
    if (start == 0) b3d::B3D_Reset(*engine);
  }
  foundation::ByteReader ins({data + start, size - start});
  cockpit::CockpitEnv env;
  env.b3d = engine;
  env.space = spaceState;
  cockpit::CockpitManager storage;
  if (cockpit::CockpitManager* manager = cockpit::CockpitManagerNew(storage, env)) {
    if (cockpit::INS_LoadChunk(*manager, ins) == 1) {
      b3d::B3D_FreeUnclaimedObjects(*engine);
      std::vector<uint8_t> again;
      foundation::ByteWriter out(again);
      cockpit::INS_SaveChunk(*manager, out);
    }
    cockpit::CockpitManagerFree(*manager, nullptr);
  }
  b3d::B3D_Reset(*engine);
  return 0;
}
