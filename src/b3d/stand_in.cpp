/*
 * Supplies engine entry points that mostly do nothing or return a fixed value, around one shared
 * texture table and material record count. Resetting render resources refills that state and then
 * asks the engine's backend to initialise, while the test reset returns it to its starting values.
 */
#include "b3d/stand_in.h"

#include "b3d/b3d_engine.h"
#include "b3d/scene.h"

namespace b3d {
namespace {

struct StandInGlobals {
  std::array<TextureEntry, kTextureCount> textures{};
  int32_t materialRecordCount = 0;
};

// Built on first use, so other static initialisers can reach the tables in any order.
StandInGlobals& Globals() {
  static StandInGlobals globals;
  return globals;
}

}  // namespace

std::array<TextureEntry, kTextureCount>& TextureTable() { return Globals().textures; }
int32_t& MaterialRecordCount() { return Globals().materialRecordCount; }

const char* const* B3D_GetNameList() { return kB3DNames.data(); }

int B3D_Dispatch(int, shell::NativeCall& call) {
  call.returnInt(0);
  return 1;
}

void B3D_ReleaseBodyMaterials() {}
void B3D_RenderFrame() {}

int B3D_ResetRenderResources() {
  Globals().textures.fill(TextureEntry{});
  Globals().materialRecordCount = kTextureCount;
  return InitRenderResources();
}

void B3D_StopSceneSounds() {}

int InitRenderResources() {
  B3DEngine* engine = B3DEngineInstance();
  return engine != nullptr ? engine->backend->initRenderResources(*engine) : 1;
}

int InitTextureTable(int) { return 1; }
void J3D_UpdateJobs() {}

int B3D_SaveChunk(foundation::ByteWriter&) { return 0; }
int B3D_LoadChunk(foundation::ByteReader&) { return 0; }


// Device data is released while the object still has its old body id. It is built again only in an
// enabled scene, so elsewhere the object ends up without any.
void B3D_InstSetBody(B3DEngine& engine, B3DInst* object, int32_t body) {
  if (object == nullptr) return;
  const bool realised = (object->flags & kInstDeviceData) != 0;
  if (realised) B3D_InstReleaseDeviceData(engine, object);
  object->bodyId = body;
  if (object->scene != nullptr && (object->scene->flags & kSceneEnabled) != 0)
    B3D_InstRealise(engine, object);
}

void ResetB3DForTests() {
  B3D_FreeTables(B3DEngineInstance());
  StandInGlobals& g = Globals();
  g.textures.fill(TextureEntry{});
  g.materialRecordCount = 0;
}

}  // namespace b3d
