/*
 * Owns the program's single engine record and the scenes, cameras and instances hung from it in
 * singly linked lists. B3D_Create has to come first, since the scene, camera and instance
 * allocators return null without an engine. A scene joins the engine's list as it is allocated,
 * while cameras and instances stay with their caller until added to a scene, which then deletes
 * them along with itself. B3D_FreeTables tears all of this down, and at exit it runs through a
 * step that B3D_Create registered. Several other entry points do nothing or return a fixed value.
 */
#include "b3d/b3d_engine.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "shell/exit_game.h"

namespace b3d {
namespace {

// The engine's program-wide state.
struct B3DGlobals {
  B3DEngine* engine = nullptr;
  std::array<TextureEntry, kTextureCount> textures{};
  int32_t materialRecordCount = 0;
  RenderStateCache cache;
};

// Built on the first call, so the state is ready even for code that runs during static
// initialisation.
B3DGlobals& Globals() {
  static B3DGlobals globals;
  return globals;
}

// Walks the links themselves rather than the nodes, so removing the head needs no case of its own.
// An instance that is not in the list is left as it is.
void Unlink(B3DInst*& head, B3DInst* inst) {
  for (B3DInst** p = &head; *p != nullptr; p = &(*p)->next) {
    if (*p == inst) {
      *p = inst->next;
      inst->next = nullptr;
      return;
    }
  }
}

// Cameras link through their first word, the instance layout's link.
B3DCamera* NextCamera(const B3DCamera* camera) {
  // The cast below turns a pointer to the embedded instance into one to its camera, which holds
  // only while that instance sits at offset 0.
  static_assert(offsetof(B3DCamera, inst) == 0);
  return reinterpret_cast<B3DCamera*>(camera->inst.next);
}

void DetachInst(B3DInst* inst) {
  if (inst->scene != nullptr) Unlink(inst->scene->instances, inst);
  inst->scene = nullptr;
}

// Tracks the previous camera because the head is a B3DCamera* and the links are B3DInst*, so one
// pointer to a link, as in Unlink, cannot walk both. A camera in no scene just has its links
// cleared.
void DetachCamera(B3DCamera* camera) {
  if (B3DScene* scene = camera->inst.scene) {
    B3DCamera* prev = nullptr;
    for (B3DCamera* c = scene->cameras; c != nullptr; prev = c, c = NextCamera(c)) {
      if (c != camera) continue;
      if (prev != nullptr) {
        prev->inst.next = camera->inst.next;
      } else {
        scene->cameras = NextCamera(camera);
      }
      break;
    }
  }
  camera->inst.next = nullptr;
  camera->inst.scene = nullptr;
}

void FreeSceneContents(B3DScene& scene) {
  while (B3DInst* inst = scene.instances) {
    // The head moves on before the delete, because the link lies inside the record being freed.
    scene.instances = inst->next;
    delete inst;
  }
  while (B3DCamera* camera = scene.cameras) {
    scene.cameras = NextCamera(camera);
    delete camera;
  }
}

void FreeAllScenes(B3DEngine& engine) {
  while (B3DScene* scene = engine.scenes) {
    engine.scenes = scene->nextScene;
    FreeSceneContents(*scene);
    delete scene;
  }
}

void ExitStopSounds(void*) { B3D_StopSceneSounds(); }

void ExitFreeEngine(void*) {
  B3D_ReleaseBodyMaterials();
  B3D_FreeTextureCache();
  B3D_FreeTables();
}

}  // namespace

std::array<TextureEntry, kTextureCount>& TextureTable() { return Globals().textures; }
int32_t& MaterialRecordCount() { return Globals().materialRecordCount; }
RenderStateCache& StateCache() { return Globals().cache; }

void ResetStateCache() {
  RenderStateCache& cache = Globals().cache;
  cache.renderStates.fill(kStateUnknown);
  for (auto& stage : cache.stageStates) stage.fill(kStateUnknown);
}

const char* const* B3D_GetNameList() { return kB3DNames.data(); }

// Answers every index alike, even one past the end of the name list: the script value is 0 and the
// C++ result 1.
int B3D_Dispatch(int, shell::NativeCall& call) {
  call.returnInt(0);
  return 1;
}

B3DEngine* B3DEngineInstance() { return Globals().engine; }

// A second call returns the existing engine and registers nothing again. When memory runs out, no
// exit step is set.
B3DEngine* B3D_Create() {
  B3DGlobals& g = Globals();
  if (g.engine != nullptr) return g.engine;
  g.engine = new (std::nothrow) B3DEngine{};
  if (g.engine == nullptr) return nullptr;
  g.engine->engineIndex = kB3DEngineRow;
  shell::SetExitStep(shell::ExitStep::StopSceneSounds, ExitStopSounds, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeB3D, ExitFreeEngine, nullptr);
  return g.engine;
}

void B3D_SetTarget(B3DEngine& engine, gfx2d::Ebm* target, int32_t width) {
  engine.target = target;
  engine.centreX = width / 2;
  // The centre times 1.25 in 16.16: width 640 gives 320, then 400.0, stored as 26214400. The
  // result fits int32_t up to a width of 52429.
  engine.centreScaled = static_cast<int32_t>(std::lround(engine.centreX * 1.25 * 65536.0));
}

void B3D_ClearAllViewports() {}
void B3D_DisableAllObjects3D() {}
void B3D_EnableAllObjects3D() {}
void B3D_ReleaseBodyMaterials() {}

void B3D_FreeTextureCache() {
  // Nothing loads textures yet; the bitmaps would be the texture cache's.
  for (TextureEntry& entry : Globals().textures) entry = TextureEntry{};
}

void B3D_FreeTables() {
  B3DGlobals& g = Globals();
  if (g.engine == nullptr) return;
  // Scenes go first, as the head of their list lies in the engine record.
  FreeAllScenes(*g.engine);
  delete g.engine;
  g.engine = nullptr;
  // With the engine gone its exit steps are withdrawn; the next B3D_Create sets them again.
  shell::SetExitStep(shell::ExitStep::StopSceneSounds, nullptr, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeB3D, nullptr, nullptr);
}

void B3D_FreeUnclaimedObjects(B3DEngine&) {}
void B3D_RenderFrame() {}

// Keeps the engine and its exit steps, but every scene, camera and instance pointer held by a
// caller is dead afterwards.
void B3D_Reset() {
  if (B3DEngine* engine = Globals().engine) FreeAllScenes(*engine);
}

int B3D_ResetRenderResources() {
  B3D_FreeTextureCache();
  // A reset leaves the count at kTextureCount, not at the 0 it has at start-up.
  Globals().materialRecordCount = kTextureCount;
  ResetStateCache();
  return 1;
}

void B3D_StopSceneSounds() {}

int InitRenderResources() {
  ResetStateCache();
  return 1;
}

int InitTextureTable(int) { return 1; }
void J3D_UpdateJobs() {}

int B3D_SaveChunk(foundation::ByteWriter&) { return 0; }
int B3D_LoadChunk(foundation::ByteReader&) { return 0; }

B3DScene* B3D_SceneAlloc() {
  B3DEngine* engine = Globals().engine;
  if (engine == nullptr) return nullptr;
  auto* scene = new (std::nothrow) B3DScene{};
  if (scene == nullptr) return nullptr;
  scene->nextScene = engine->scenes;
  engine->scenes = scene;
  return scene;
}

void B3D_SceneEnable(B3DScene* scene) {
  if (scene != nullptr) scene->enabled = 1;
}

// Deletes the scene only after finding it in the engine's list; its cameras and instances go with
// it.
void B3D_SceneFree(B3DScene* scene) {
  B3DEngine* engine = Globals().engine;
  if (scene == nullptr || engine == nullptr) return;
  for (B3DScene** p = &engine->scenes; *p != nullptr; p = &(*p)->nextScene) {
    if (*p == scene) {
      *p = scene->nextScene;
      FreeSceneContents(*scene);
      delete scene;
      return;
    }
  }
}

B3DCamera* B3D_CameraAlloc() {
  if (Globals().engine == nullptr) return nullptr;
  return new (std::nothrow) B3DCamera{};
}

void B3D_CameraFree(B3DCamera* camera) {
  if (camera == nullptr) return;
  // Must precede the delete, or the scene's list would keep a pointer to freed memory.
  DetachCamera(camera);
  delete camera;
}

void B3D_CameraAddToScene(B3DCamera* camera, B3DScene* scene) {
  if (camera == nullptr || scene == nullptr) return;
  // A camera has one link, so it must leave its old list before joining another. Adding it again
  // to the same scene moves it to the front.
  DetachCamera(camera);
  camera->inst.next = scene->cameras != nullptr ? &scene->cameras->inst : nullptr;
  scene->cameras = camera;
  camera->inst.scene = scene;
}

B3DInst* B3D_InstAlloc() {
  if (Globals().engine == nullptr) return nullptr;
  return new (std::nothrow) B3DInst{};
}

void B3D_InstAddToScene(B3DInst* inst, B3DScene* scene) {
  if (inst == nullptr || scene == nullptr) return;
  // Detaching comes before the head is read: if this instance is the head, reading first would
  // link it to itself.
  DetachInst(inst);
  inst->next = scene->instances;
  scene->instances = inst;
  inst->scene = scene;
}

void B3D_InstSetBody(B3DInst* inst, int32_t bodyId) {
  if (inst != nullptr) inst->bodyId = bodyId;
}

void B3D_InstSetOverrideEffectPar(B3DInst* inst, int32_t effect, int32_t parameter) {
  if (inst == nullptr) return;
  inst->overrideEffect = effect;
  inst->overrideEffectPar = parameter;
}

void B3D_InstSetSize(B3DInst* inst, int32_t size) {
  if (inst != nullptr) inst->size = size;
}

void B3D_TexDrawText(int32_t, const char*, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t) {}
void B3D_TexRectFill(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {}

// The globals outlive each test, so the fields that B3D_FreeTables leaves alone are put back here
// too.
void ResetB3DForTests() {
  B3D_FreeTables();
  B3DGlobals& g = Globals();
  g.textures.fill(TextureEntry{});
  g.materialRecordCount = 0;
  g.cache = RenderStateCache{};
}

}  // namespace b3d
