/*
 * Answers each native with 0 and offers a galaxy that can be initialised and reset; the chunk
 * functions return 0 without touching the stream or the galaxy.
 */
#include "space/galaxy.h"

namespace space {

const char* const* GS_GetNameList() { return kGSNames.data(); }

int GS_Dispatch(Galaxy&, int, shell::NativeCall& call) {
  call.returnInt(0);
  return 1;
}

Galaxy* GS_InitGalaxy(Galaxy& storage) {
  storage.engineIndex = kGSEngineRow;
  GS_ResetGalaxy(storage);
  return &storage;
}

void GS_ResetGalaxy(Galaxy& galaxy) {
  for (GalaxySector& sector : galaxy.sectors) sector.gates.fill(GalaxyGate{});
  galaxy.routeCache.fill(kRouteNotComputed);
}

int GS_SaveChunk(Galaxy&, foundation::ByteWriter&) { return 0; }
int GS_LoadChunk(Galaxy&, foundation::ByteReader&) { return 0; }

}  // namespace space
