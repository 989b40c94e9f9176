// Shared by the cut-reader fuzz targets: the body targets' engine, and a
// check that a cut and its bodies give back every byte when freed.
#pragma once
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d_body_fuzz.h"

namespace b3d_fuzz {

template <typename Load>
int RunCut(Load load) {
  b3d::B3DEngine& engine = Engine();
  const int32_t cuts = engine.cutMemory.now;
  const int32_t bodies = engine.bodyMemory.now;
  bool exited = false;
  try {
    b3d::J3D_FreeCut(engine, load(engine));
  } catch (const foundation::ExitRequested&) {
    // A limit of an embedded text body ends the program; a body already
    // registered may stay behind, as it would until the exit.
    exited = true;
  }
  b3d::B3D_FreeBodies(engine);
  if (exited) return 0;
  if (engine.cutMemory.now != cuts || engine.bodyMemory.now != bodies) std::abort();
  return 0;
}

}  // namespace b3d_fuzz
