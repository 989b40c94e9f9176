/*
 * Gives the program argument-free entry points that fetch the engine from B3DEngineInstance and
 * pass it on; the ones that need a reference test it for null first.
 */
#include "b3d/natives/stand_in.h"

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/job.h"
#include "b3d/frame/frame.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/scene.h"

namespace b3d {
const char* const* B3D_GetNameList() { return kB3DNames.data(); }


void B3D_ReleaseBodyMaterials() { B3D_ReleaseBodyMaterials(B3DEngineInstance()); }

// The table is emptied before the resources are made, so the new set starts without old textures.
// The answer is InitRenderResources' own, 1 also without an engine.
int B3D_ResetRenderResources() {
  ClearTextureTable(TextureRegistryInstance());
  return InitRenderResources();
}

void B3D_RenderFrame() {
  if (B3DEngine* engine = B3DEngineInstance()) B3D_RenderFrame(*engine);
}

void B3D_StopSceneSounds() {
  if (B3DEngine* engine = B3DEngineInstance()) B3D_StopSceneSounds(*engine);
}

int InitRenderResources() {
  B3DEngine* engine = B3DEngineInstance();
  return engine != nullptr ? engine->backend->initRenderResources(*engine) : 1;
}

void J3D_UpdateJobs() {
  if (B3DEngine* engine = B3DEngineInstance()) jobs::J3D_UpdateJobs(*engine);
}


void ResetB3DForTests() {
  B3D_FreeTables(B3DEngineInstance());
  ResetTextureRegistryForTests();
}

}  // namespace b3d
