#pragma once
// The 3D engine's one record and its lifecycle: made once at start-up
// (B3D_Create, which registers the engine's row in the script machine and
// reads its five type tables), reset at the end of every run, disabled and
// re-enabled around a display rebuild, swept after a saved game is loaded,
// and freed at exit. While it exists B3DEngineInstance() returns it; every
// operation takes the engine explicitly.
//
// Memory: every scene, object, draw node, flare entry and per-object array
// is a counted allocation of category 0x02 added to the engine's object
// memory; bodies, cuts and takes, and recordings have counters of their
// own. Each counter keeps its peak and is mirrored in the allocator's
// category counters B3D0..B3D3 (bodies, objects, cuts, recordings) that the
// memory line shows.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "b3d/job_scratch.h"
#include "b3d/page_source.h"
#include "b3d/records.h"
#include "b3d/render_backend.h"
#include "b3d/tables/type_tables.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"

namespace gfx2d {
struct Blitter;
struct Ebm;
struct FontContext;
}  // namespace gfx2d
namespace script {
struct ScriptVM;
}  // namespace script
namespace foundation {
struct GeneralConfig;
}  // namespace foundation

namespace b3d {

struct B3DRecording;
struct CutWorkers;
struct FrameWorkers;
struct InstSoundCalls;

// What the engine is built on: the machine whose engine table it joins
// and whose rows hear the owner notices, the render back end (null: the
// null back end) and the sound channels of looping instance sounds.
struct B3DHost {
  script::ScriptVM* vm = nullptr;
  const RenderBackend* backend = nullptr;
  void* backendState = nullptr;  // handed back to the back end only
  // Stops `channel` when it plays `soundId` (the sound engine's
  // SFX_StopChannel); null when there is no sound engine.
  void (*stopChannel)(void* user, int32_t channel, int32_t soundId) = nullptr;
  // The 3D channels of looping instance sounds (inst_sounds.h); null: none
  // start.
  const InstSoundCalls* sounds = nullptr;
  void* user = nullptr;
  // Read the packed forms of the type tables first (run flag 0x20).
  bool packedTables = false;
  // Runs after every body read from a file (the movie engine's MOV_Update,
  // so that playing movies keep up during long loads); may be null.
  void (*afterBodyLoad)(void* user) = nullptr;
  // Frees a body's collision model (made by the collision library); may be
  // null while no model is ever made.
  void (*freeCollisionModel)(void* user, void* model) = nullptr;
  // Makes the collision box of an instance from mesh `mesh` of its body
  // (meshes with flag 0x10); may be null.
  void (*makeCollisionBox)(void* user, B3DInst& inst, int32_t mesh) = nullptr;
  // Whether the collision models of two instances' trees touch (the
  // collision library's instance query); null: never.
  int (*collideInsts)(void* user, B3DInst& a, B3DInst& b) = nullptr;
  // The nearest part of `tree` that `probe`'s model meets along the probe's
  // forward axis within `range` (the collision library's probe query, the
  // tree's radius automatic): 1 with `*distance` from the probe to it, else
  // 0. Null: never.
  int (*collideInstWithTree)(void* user, B3DInst& probe, B3DInst& tree, foundation::Units range,
                             foundation::Units* distance) = nullptr;
  // The program's font slots and 2D drawing front end (texture pages);
  // null: no fonts, nothing drawn.
  gfx2d::FontContext* fonts = nullptr;
  gfx2d::Blitter* blitter = nullptr;
  // The settings the frame reads (3D sound, quality control, the clock);
  // null: all off, clock at 0.
  const foundation::GeneralConfig* config = nullptr;
  // The screen's x and y aspect and x and y border; false without a screen.
  bool (*screenValues)(void* user, int32_t values[4]) = nullptr;
};

struct MemoryCounter {
  int32_t now;
  int32_t peak;
};

struct LightSlot {
  int32_t candidate;  // -1 free
  int32_t score;
};

inline constexpr int kLightCandidates = 255;
inline constexpr int kLightSlots = 6;
inline constexpr int kParticlePoolSize = 10000;
inline constexpr int32_t kDefaultShadowAlpha = 200;

// Engine flags the engine sets when a recording or replay starts and
// clears when it ends; while one runs, its bit lets its frames run, and
// scripts, which may change the whole word, can pause it by clearing it.
inline constexpr uint32_t kEngineRecording = 0x1;
inline constexpr uint32_t kEngineReplaying = 0x2;

// An engine above this one that keeps pointers to scenes or 3D objects is
// told when one of them goes, whoever frees it (a script, a scene freed
// with everything in it, another engine), while the record is still
// whole: it drops its pointers then. The calls must free nothing.
struct RecordListener {
  void* context = nullptr;
  void (*objectFreed)(void* context, B3DInst& object) = nullptr;
  void (*sceneFreed)(void* context, B3DScene& scene) = nullptr;
};
inline constexpr int kRecordListeners = 4;

// The tables read at creation, in their reading order.
enum class EngineTable : int { Shadows, Collisions, MRUValues, LightTypes, Particles3, Count };
inline constexpr int kEngineTableCount = static_cast<int>(EngineTable::Count);
const char* EngineTableName(EngineTable table);

struct B3DEngine {
  foundation::ListHead bodies;       // every loaded B3DBody
  foundation::HashTable* objects;    // id -> instance, light or camera
  foundation::HashTable* scenes;     // id -> B3DScene
  foundation::HashTable* bodyTable;  // body id + 1 -> B3DBody
  foundation::ListHead sceneList;    // in creation order
  uint32_t flags;                    // kEngineRecording, kEngineReplaying, the scripts' bits
  foundation::ListHead freeObjects;  // objects in no scene and without a parent
  foundation::ListHead spareDrawNodes;
  foundation::ListHead drawList;
  // The projection: the frames' target, its half width in pixels (the
  // reference distance of level of detail and flare mapping) and that half
  // width x 1.25 in 16.16.
  gfx2d::Ebm* target;
  int32_t halfWidth;
  int32_t halfWidthScaled;
  B3DScene* flareScene;     // the engine's own lens-flare scene; null until needed
  B3DInst* reservedObject;  // cleared at the start of every frame
  B3DInst* rayInstance;     // the ray of the flare occlusion test
  MemoryCounter bodyMemory;
  MemoryCounter objectMemory;
  foundation::HashTable* cuts;   // id -> J3DCut
  foundation::HashTable* takes;  // id -> J3DTake
  MemoryCounter cutMemory;
  foundation::HashTable* loadedTextures;  // the back end's entries
  int32_t currentTexture[2];              // -1, -1 when none is set
  int32_t engineIndex;                    // row in the machine's engine table
  B3DRecording* recording;
  MemoryCounter recordingMemory;
  IdTable shadows;      // "Shadows"
  IdTable collisions;   // "Collisions"
  IdTable cacheValues;  // "MRUValues"
  LightTypeTable lightTypes;
  B3DInst* lightCandidates[kLightCandidates];
  int32_t lightSlotCount;
  LightSlot lightSlots[kLightSlots];
  foundation::ListHead particleFree;
  foundation::ListHead particleActive;  // oldest first
  int32_t fadeValue;
  foundation::HashTable* loadedFiles[3];  // counted strings, freed with the tables
  int32_t shadowAlpha;
  foundation::ListHead emitters;
  foundation::HashTable* emitterTable;
  ParticleTypeTable particleTypes;

  // Not part of the stored state.
  B3DHost host;
  const RenderBackend* backend;  // never null
  int32_t particlePoolSize;      // records the pool got
  std::array<TableSource, kEngineTableCount> tableSources;
  // Where group instances find their members, filled by the body reader
  // and the cut engine: the names a body's first mesh lists (their count,
  // *names set to them), and the name of the cut path that an object's
  // running job follows (null when none). Null finds nothing.
  int32_t (*bodyMemberNames)(B3DEngine& engine, int32_t bodyId,
                             const char* const** names) = nullptr;
  const char* (*jobPathName)(const B3DEngine& engine, const B3DInst& object) = nullptr;
  // Whether a body is one a loaded cut brought with it (the cut engine):
  // such a body cannot be read again from the body folder, so the cache's
  // ageing keeps it. Null: no body is a cut's.
  bool (*cutOwnsBody)(const B3DEngine& engine, int32_t bodyId) = nullptr;
  // The recorder of drawings on texture pages (recording.h), called while
  // the engine records with the arguments the page operations hand their
  // recorder hook and, for text, the font slot. Null: not recorded.
  void (*recordPageOp)(B3DEngine& engine, PageOp op, std::span<const int32_t> args,
                       const char* text, int32_t slot) = nullptr;
  // The texture pages (the stand-in texture table until the registry
  // replaces it).
  TexturePages pages;
  // The cut and job engine (cut_workers.h) and the frame's later steps
  // (frame_workers.h); null: not there.
  const CutWorkers* cutWorkers = nullptr;
  const FrameWorkers* frameWorkers = nullptr;
  // Set when a call to the 3D sound listener failed: no listener calls for
  // the rest of the run.
  bool listenerLost = false;
  JobScratch jobScratch;
  std::string recordBytes;  // the recorder's chunk storage, lent to each chunk
  std::vector<B3DScene*> frameScenes;    // the frame's lists (ScratchList)
  std::vector<B3DCamera*> frameCameras;
  // B3D_Reset calls so far: a scene or object id kept across one may name
  // a record of a new world (a loaded game brings back its saved ids).
  uint32_t resets = 0;
  std::array<RecordListener, kRecordListeners> recordListeners{};
};

// Makes the engine (ordinary allocation, not counted), runs B3D_Init on it,
// makes it the program's engine and reads the five tables in their order.
// Also registers its steps of the exit. Null when no memory is left or the
// machine's table has no row for it. A second call returns the existing
// engine.
B3DEngine* B3D_Create(const B3DHost& host);
// Builds the empty record: lists and tables empty, shadow alpha 200, every
// other field 0; registers the engine in the next free row of the host's
// machine (no row without a machine); makes the particle pool. False when a
// table or the row cannot be had.
bool B3D_Init(B3DEngine& engine, const B3DHost& host);
// The program's engine, or null.
B3DEngine* B3DEngineInstance();

// End of a run: shadow alpha back to 200; every take, draw node, scene (the
// lens-flare scene last), object of the free list, cut and body freed.
// Flags, fade value, particle pool, tables and counters are kept; the
// reset count goes up.
void B3D_Reset(B3DEngine& engine);
// Around a display rebuild: releases, then rebuilds, the device data of
// every enabled scene (objects, camera viewports, particle batches) and of
// every loaded body.
void B3D_DisableAllObjects3D(B3DEngine& engine);
void B3D_EnableAllObjects3D(B3DEngine& engine);
// Clears the viewport of every camera of every scene; nothing without an
// engine.
void B3D_ClearAllViewports(B3DEngine* engine);
// Frees every loaded texture, forgets the texture pair set on the device
// and the back end's matrices.
void B3D_FreeTextureCache(B3DEngine& engine);
// After a saved game is loaded: frees every object the load made and no
// chunk claimed (second flags with 0x100 and without 0x80) and clears both
// marks on all others.
void B3D_FreeUnclaimedObjects(B3DEngine& engine);
// At exit: resets, then frees every table, list and pool and the record;
// nothing without an engine. The program's engine pointer is cleared.
void B3D_FreeTables(B3DEngine* engine);

// Adds a listener (false when every place is taken), or takes away the
// one with this context.
bool B3D_AddRecordListener(B3DEngine& engine, const RecordListener& listener);
void B3D_RemoveRecordListener(B3DEngine& engine, void* context);
// Tells the listeners that `object` or `scene` goes.
void B3D_TellObjectFreed(B3DEngine& engine, B3DInst& object);
void B3D_TellSceneFreed(B3DEngine& engine, B3DScene& scene);

// The frames' target surface and the projection's half widths from `width`.
void B3D_SetTarget(B3DEngine& engine, gfx2d::Ebm* target, int32_t width);

// Engine memory accounting.
void AddObjectMemory(B3DEngine& engine, int32_t bytes);
void AddBodyMemory(B3DEngine& engine, int32_t bytes);
void AddCutMemory(B3DEngine& engine, int32_t bytes);
void AddRecordingMemory(B3DEngine& engine, int32_t bytes);

// A counted, zeroed block of the object category added to the object
// memory, and its release (taking the size back off).
void* AllocObjectMemory(B3DEngine& engine, uint32_t bytes);
void FreeObjectMemory(B3DEngine& engine, void* block, uint32_t bytes);
// The same for the instances and cameras, which lie in the record pool.
void* AllocRecordMemory(B3DEngine& engine, uint32_t bytes);
void FreeRecordMemory(B3DEngine& engine, void* record, uint32_t bytes);

// The particle pool's records that are free, and all of them.
int32_t FreeParticleCount(const B3DEngine& engine);

}  // namespace b3d
