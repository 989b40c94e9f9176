#pragma once
// The 3D engine as the game shell, the devices and the media engines see
// it: the records and fields they touch and the operations they call. This
// is the stand-in that keeps those callers building and running until the
// scene engine and its render back end arrive: scenes, instances and
// cameras are plain records that are linked and freed but never drawn, the
// device set-up answers success, and the saved-game chunk cannot be
// written or read yet. The native name list is complete, so that the
// engine's row and every native's index are already those of saved games.
//
// The engine is program-wide: B3D_Create makes the one engine record, the
// operations without arguments work on it, and all of them do nothing
// while it does not exist.

#include <array>
#include <cstdint>

#include "foundation/byte_reader.h"
#include "shell/native_call.h"

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d

namespace b3d {

struct B3DScene;

// An object of a scene. Cameras start with this layout.
struct B3DInst {
  B3DInst* next = nullptr;      // link of the list it is in; the first word
  B3DScene* scene = nullptr;    // null when in no scene
  int32_t x = 0, y = 0, z = 0;  // position, 16.16
  std::array<int32_t, 9> rotation{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};  // row-major 16.16
  int32_t size = 0;                                                              // radius
  int32_t bodyId = -1;
  int32_t overrideEffect = 0;
  int32_t overrideEffectPar = 0;
};

inline constexpr uint32_t kCameraListening = 0x8;

struct B3DCamera {
  B3DInst inst;
  uint32_t cameraFlags = 0;  // kCameraListening: the scene's ears
  int32_t priority = 0;      // sort key of the render order
};

struct B3DScene {
  B3DCamera* cameras = nullptr;  // linked through inst.next
  B3DInst* instances = nullptr;  // linked through next
  int32_t enabled = 0;
  B3DScene* nextScene = nullptr;  // the engine's list of scenes
};

struct B3DEngine {
  gfx2d::Ebm* target = nullptr;  // the start-up surface the frames go to
  int32_t centreX = 0;           // half the target's width
  int32_t centreScaled = 0;      // centreX x 1.25 in 16.16, rounded
  B3DScene* scenes = nullptr;
  int32_t engineIndex = 0;
};

// The texture table: one entry per texture number.
inline constexpr int kTextureCount = 922;
struct TextureEntry {
  gfx2d::Ebm* ebm = nullptr;  // the loaded bitmap of the texture; null when none
  uint32_t word1 = 0;
  uint32_t word2 = 0;
};
// The textures movies draw into.
inline constexpr int kMovieTextureA = 66;  // movies 1 and 3
inline constexpr int kMovieTextureB = 61;  // movie 2
// The table itself; all entries null while no texture is loaded.
std::array<TextureEntry, kTextureCount>& TextureTable();
// The number of material records in use (922 without a material table).
int32_t& MaterialRecordCount();

// The device states the back end last set; an entry holding the marker is
// unknown, so the next request for it always reaches the device.
inline constexpr uint32_t kStateUnknown = 0xF00BAA42;
inline constexpr int kRenderStateCount = 200;
inline constexpr int kTextureStageCount = 5;
inline constexpr int kStageStateCount = 50;
struct RenderStateCache {
  std::array<uint32_t, kRenderStateCount> renderStates{};
  std::array<std::array<uint32_t, kStageStateCount>, kTextureStageCount> stageStates{};
};
RenderStateCache& StateCache();
// Marks every entry unknown.
void ResetStateCache();

// The engine row and the natives.
inline constexpr int kB3DEngineRow = 2;
inline constexpr int kB3DNativeCount = 116;
extern const std::array<const char*, kB3DNativeCount> kB3DNames;
const char* const* B3D_GetNameList();
// Every native answers the integer 0 at once. Always returns 1.
int B3D_Dispatch(int index, shell::NativeCall& call);

// The one engine, or null.
B3DEngine* B3DEngineInstance();

// Creates the engine and registers its tear-down with the exit; null when
// no memory is left (the game main then exits with code 30). A second call
// returns the existing engine.
B3DEngine* B3D_Create();
// Sets the target surface and the two centre values from its width.
void B3D_SetTarget(B3DEngine& engine, gfx2d::Ebm* target, int32_t width);

void B3D_ClearAllViewports();
void B3D_DisableAllObjects3D();
void B3D_EnableAllObjects3D();
// The exit's three 3D steps, in this order; the last frees the engine.
void B3D_ReleaseBodyMaterials();
void B3D_FreeTextureCache();
void B3D_FreeTables();
void B3D_FreeUnclaimedObjects(B3DEngine& engine);
void B3D_RenderFrame();
// Frees the scenes and objects of the run.
void B3D_Reset();
// 1 when the render resources were made again.
int B3D_ResetRenderResources();
void B3D_StopSceneSounds();
// 1 on success; the game main exits with code 7 on 0.
int InitRenderResources();
int InitTextureTable(int flag);
void J3D_UpdateJobs();

// The saved-game chunk "B3D ". Neither direction is built yet: both answer
// 0, so a save fails quietly and a load ends with code 29, rather than
// writing a game that could not be read back.
int B3D_SaveChunk(foundation::ByteWriter& out);
int B3D_LoadChunk(foundation::ByteReader& in);

// Scenes and their objects. Allocations answer null when no engine exists.
B3DScene* B3D_SceneAlloc();
void B3D_SceneEnable(B3DScene* scene);
// Frees the scene with its instances and cameras.
void B3D_SceneFree(B3DScene* scene);
B3DCamera* B3D_CameraAlloc();
void B3D_CameraFree(B3DCamera* camera);
void B3D_CameraAddToScene(B3DCamera* camera, B3DScene* scene);
B3DInst* B3D_InstAlloc();
void B3D_InstAddToScene(B3DInst* inst, B3DScene* scene);
void B3D_InstSetBody(B3DInst* inst, int32_t bodyId);
void B3D_InstSetOverrideEffectPar(B3DInst* inst, int32_t effect, int32_t parameter);
void B3D_InstSetSize(B3DInst* inst, int32_t size);

// Texture-page drawing: nothing is drawn yet.
void B3D_TexDrawText(int32_t page, const char* text, int32_t fontSlot, int32_t x, int32_t y,
                     int32_t width, uint32_t colour, int32_t flag);
void B3D_TexRectFill(int32_t page, int32_t x, int32_t y, int32_t width, int32_t height,
                     uint32_t colour);

// Test hook: frees the engine and its scenes without the exit.
void ResetB3DForTests();

}  // namespace b3d
