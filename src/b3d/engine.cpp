/*
 * Builds and tears down the program's engine record and keeps the byte counts of its memory.
 * B3D_Create runs B3D_Init, sets the exit steps and reads the type tables; B3D_FreeTables ends any
 * recording, resets, frees the textures and deletes the record. B3D_Reset can also run alone,
 * emptying the record while its hash tables stay in use. Freeing one entry may free others, so
 * takes, scenes, objects and cuts are walked by copied ids and looked up again before each is
 * freed.
 */
#include "script/engine.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/scene/particles.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/natives/natives.h"
#include "b3d/recording/recording.h"
#include "b3d/textures/tex_anim.h"
#include "b3d/textures/texture_page.h"
#include "b3d/scene/scene.h"
#include "b3d/natives/stand_in.h"
#include "foundation/memory.h"
#include "script/vm.h"
#include "shell/engine_adapter.h"
#include "shell/exit_game.h"

namespace b3d {
namespace {

using foundation::HashTable;
using foundation::ListHead;
using foundation::ListNode;
using foundation::MemStat;

constexpr uint32_t kObjectAlloc = foundation::MemCategory(0x02) | foundation::kMemClear;

// Returns a reference to the pointer itself, so B3D_Create and B3D_FreeTables can set it through
// the call. It is null while no engine exists.
B3DEngine*& ProgramEngine() {
  static B3DEngine* engine = nullptr;
  return engine;
}

// A negative amount takes bytes off. The sum is made unsigned so that an overflow wraps instead of
// being undefined. The peak only rises: from 100, adding -40 gives 60 now and leaves a peak of
// 100.
void Count(MemoryCounter& counter, MemStat stat, int32_t bytes) {
  counter.now =
      static_cast<int32_t>(static_cast<uint32_t>(counter.now) + static_cast<uint32_t>(bytes));
  if (counter.now > counter.peak) counter.peak = counter.now;
  foundation::AddMemCategoryCounter(stat, bytes);
}

// The keys of a table, taken before any of them is freed: freeing changes
// the table and may free other entries with it.
std::vector<int32_t> Keys(const HashTable* table) {
  std::vector<int32_t> keys;
  for (int32_t k = foundation::HashNextKey(table, 0); k != 0; k = foundation::HashNextKey(table, k))
    keys.push_back(k);
  return keys;
}

void FreeObjectOrCamera(B3DEngine& engine, B3DInst* object) {
  if (B3DCamera* camera = AsCamera(object)) {
    B3D_CameraFree(engine, camera);
  } else {
    B3D_InstFree(engine, object);
  }
}

// Drops a take without stopping it or telling its owner, unlike J3D_TakeFree, and leaves its
// objects to the later steps of B3D_Reset. The take's bytes cover the record and its array
// together, so one subtraction settles both.
void FreeTake(B3DEngine& engine, J3DTake* take) {
  foundation::HashRemove(engine.takes, take->id);
  AddCutMemory(engine, -static_cast<int32_t>(take->bytes));
  foundation::MemFree(take->instances);
  foundation::MemFree(take);
}

// A node is unlinked first because its link lies inside the block about to be cleared and freed.
// The link must stay the first member of B3DDrawNode, since its address is released as the whole
// block.
void FreeDrawNodes(B3DEngine& engine, ListHead& list) {
  while (!list.empty()) {
    ListNode* node = list.head();
    foundation::ListRemove(node);
    FreeObjectMemory(engine, node, sizeof(B3DDrawNode));
  }
}

void BuildParticlePool(B3DEngine& engine) {
  for (int i = 0; i < kParticlePoolSize; ++i) {
    void* block = foundation::MemAlloc(sizeof(B3DParticle), kObjectAlloc);
    if (block == nullptr) continue;  // the pool is one record smaller
    // The constructor gives the members their default values, which need not be the zeros of the
    // cleared block.
    auto* particle = new (block) B3DParticle{};
    foundation::ListAddTail(&engine.particleFree, &particle->link);
    ++engine.particlePoolSize;
  }
}

// Everything the record holds besides its scenes and objects; safe on a
// record whose B3D_Init stopped half way.
void ReleaseRecord(B3DEngine& engine) {
  // These tables own their entries as plain memory blocks, so each entry is freed before its
  // table. The tables further down are released as tables only.
  for (HashTable* files : engine.loadedFiles) {
    if (files == nullptr) continue;
    for (int32_t key : Keys(files)) foundation::MemFree(foundation::HashRemove(files, key));
    foundation::HashFree(files);
  }
  for (HashTable* table : {engine.objects, engine.scenes, engine.bodyTable, engine.cuts,
                           engine.takes, engine.loadedTextures, engine.emitterTable}) {
    if (table != nullptr) foundation::HashFree(table);
  }
  B3D_FreeParticleLists(engine);
  FreeParticleTypes(engine.particleTypes);
}

void ExitStopSounds(void*) { B3D_StopSceneSounds(); }

// The context is the record B3D_Create gave to the exit step. B3D_FreeTables has to come last
// because it deletes that record.
void ExitFreeEngine(void* context) {
  auto* engine = static_cast<B3DEngine*>(context);
  B3D_ReleaseBodyMaterials();
  B3D_FreeTextureCache(*engine);
  B3D_FreeTables(engine);
}

using IdTableMember = IdTable B3DEngine::*;
// LoadTypeTable passes the table as a bare pointer, so each of these parsers must be paired with a
// table of exactly the type it casts to.
void ParseIdInto(const char* text, void* table) {
  ParseIdTable(text, *static_cast<IdTable*>(table));
}
void ParseLightsInto(const char* text, void* table) {
  ParseLightTypes(text, *static_cast<LightTypeTable*>(table));
}
void ParseParticlesInto(const char* text, void* table) {
  ParseParticleTypes(text, *static_cast<ParticleTypeTable*>(table));
}

// Each table is emptied before it is loaded, so entries from an earlier read do not linger. Where
// each one came from is noted in tableSources under its EngineTable value.
void ReadTables(B3DEngine& engine) {
  const bool packed = engine.host.packedTables;
  auto source = [&](EngineTable t) -> TableSource& {
    return engine.tableSources[static_cast<size_t>(t)];
  };
  // The order matters: the loop uses t both as the index here and as the EngineTable value, so
  // these three must follow the order of the enum's first three.
  const IdTableMember idTables[] = {&B3DEngine::shadows, &B3DEngine::collisions,
                                    &B3DEngine::cacheValues};
  for (int t = 0; t < 3; ++t) {
    IdTable& table = engine.*idTables[t];
    ResetIdTable(table);
    const auto which = static_cast<EngineTable>(t);
    source(which) = LoadTypeTable(EngineTableName(which), packed, ParseIdInto, &table);
  }
  ResetLightTypes(engine.lightTypes);
  source(EngineTable::LightTypes) =
      LoadTypeTable("LightTypes", packed, ParseLightsInto, &engine.lightTypes);
  FreeParticleTypes(engine.particleTypes);
  source(EngineTable::Particles3) =
      LoadTypeTable("Particles3", packed, ParseParticlesInto, &engine.particleTypes);
}

}  // namespace

// There is no default case, so a compiler that warns about unhandled enum values points here when
// a table is added.
const char* EngineTableName(EngineTable table) {
  switch (table) {
    case EngineTable::Shadows:
      return "Shadows";
    case EngineTable::Collisions:
      return "Collisions";
    case EngineTable::MRUValues:
      return "MRUValues";
    case EngineTable::LightTypes:
      return "LightTypes";
    case EngineTable::Particles3:
      return "Particles3";
    case EngineTable::Count:
      break;
  }
  return "";
}

// These four take a positive amount when memory is taken and a negative one when it is given back.
// Each keeps the engine's own counter and a memory category in step.
void AddObjectMemory(B3DEngine& e, int32_t bytes) { Count(e.objectMemory, MemStat::B3D1, bytes); }
void AddBodyMemory(B3DEngine& e, int32_t bytes) { Count(e.bodyMemory, MemStat::B3D0, bytes); }
void AddCutMemory(B3DEngine& e, int32_t bytes) { Count(e.cutMemory, MemStat::B3D2, bytes); }
void AddRecordingMemory(B3DEngine& e, int32_t bytes) {
  Count(e.recordingMemory, MemStat::B3D3, bytes);
}

namespace {

// The object memory's count follows every block of it, from the heap or
// from the record pool.
void* CountedAlloc(B3DEngine& engine, uint32_t bytes, void* (*allocate)(size_t, uint32_t)) {
  // The bytes are counted only once the block exists, so a failed allocation leaves the counter as
  // it was.
  void* block = allocate(bytes, kObjectAlloc);
  if (block != nullptr) AddObjectMemory(engine, static_cast<int32_t>(bytes));
  return block;
}

// The size must be the one the block was allocated with: it sets how much is cleared, where too
// large a value would write past the end, and how much comes off the counter. A null block changes
// nothing.
void CountedFree(B3DEngine& engine, void* block, uint32_t bytes, void (*release)(void*, size_t)) {
  if (block == nullptr) return;
  std::memset(block, 0, bytes);
  release(block, bytes);
  AddObjectMemory(engine, -static_cast<int32_t>(bytes));
}

}  // namespace

void* AllocObjectMemory(B3DEngine& engine, uint32_t bytes) {
  return CountedAlloc(engine, bytes, foundation::MemAlloc);
}

void FreeObjectMemory(B3DEngine& engine, void* block, uint32_t bytes) {
  // MemFree needs no size, so the lambda drops it to fit the signature that the record pool's
  // release uses.
  CountedFree(engine, block, bytes, [](void* b, size_t) { foundation::MemFree(b); });
}

// Blocks from here must go back through FreeRecordMemory with the same size, as FreeObjectMemory
// would hand them to the heap instead of the pool.
void* AllocRecordMemory(B3DEngine& engine, uint32_t bytes) {
  return CountedAlloc(engine, bytes, foundation::MemAllocRecord);
}

void FreeRecordMemory(B3DEngine& engine, void* record, uint32_t bytes) {
  CountedFree(engine, record, bytes, foundation::MemFreeRecord);
}

// Counts by walking the whole free list, so the cost grows with the number of free particles.
int32_t FreeParticleCount(const B3DEngine& engine) {
  int32_t n = 0;
  for (ListNode* p = engine.particleFree.head(); !ListHead::isEnd(p); p = p->next) ++n;
  return n;
}

B3DEngine* B3DEngineInstance() { return ProgramEngine(); }

// Returns false as soon as a step fails and cleans up nothing itself; B3D_Create then calls
// ReleaseRecord. The lists are set up before anything can fail, because that release also goes
// through the particle lists.
bool B3D_Init(B3DEngine& engine, const B3DHost& host) {
  for (ListHead* list :
       {&engine.bodies, &engine.sceneList, &engine.freeObjects, &engine.spareDrawNodes,
        &engine.drawList, &engine.particleFree, &engine.particleActive, &engine.emitters}) {
    foundation::ListInit(list);
  }
  engine.host = host;
  // The null backend stands in when the host gives none, so calls through engine.backend need no
  // check for a missing one.
  engine.backend = host.backend != nullptr ? host.backend : &NullRenderBackend();
  engine.shadowAlpha = kDefaultShadowAlpha;
  // Group instances find their members by the names their bodies list and
  // the paths their jobs follow.
  engine.bodyMemberNames = B3D_BodyMemberNames;
  engine.jobPathName = jobs::J3D_JobPathName;
  engine.cutOwnsBody = J3D_CutOwnsBody;
  engine.recordPageOp = B3D_RecordTexOp;
  engine.cutWorkers = &jobs::JobCutWorkers();
  for (HashTable** table : {&engine.objects, &engine.scenes, &engine.bodyTable, &engine.cuts,
                            &engine.takes, &engine.loadedTextures, &engine.loadedFiles[0],
                            &engine.loadedFiles[1], &engine.loadedFiles[2], &engine.emitterTable}) {
    *table = foundation::HashCreate();
    if (*table == nullptr) return false;
  }
  // A host without a script machine is allowed: the engine then works without being registered.
  // With one, a negative index means the registration failed.
  if (host.vm != nullptr) {
    const script::EngineEntry entry = shell::StateEngineEntry<B3DEngine, B3D_Dispatch>(
        &engine, shell::TerminatedNames<kB3DNames>());
    engine.engineIndex = script::RegisterEngine(host.vm, entry);
    if (engine.engineIndex < 0) return false;
  }
  BuildParticlePool(engine);
  engine.pages = StandInTexturePages();
  return true;
}

// A second call returns the existing engine and ignores the host it is given. The program's
// pointer is set only after B3D_Init succeeds, so B3DEngineInstance cannot return a half-built
// record.
B3DEngine* B3D_Create(const B3DHost& host) {
  B3DEngine*& program = ProgramEngine();
  if (program != nullptr) return program;
  auto* engine = new (std::nothrow) B3DEngine{};
  if (engine == nullptr) return nullptr;
  if (!B3D_Init(*engine, host)) {
    ReleaseRecord(*engine);
    delete engine;
    return nullptr;
  }
  program = engine;
  shell::SetExitStep(shell::ExitStep::StopSceneSounds, ExitStopSounds, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeB3D, ExitFreeEngine, engine);
  ReadTables(*engine);
  return engine;
}

void B3D_SetTarget(B3DEngine& engine, gfx2d::Ebm* target, int32_t width) {
  engine.target = target;
  engine.halfWidth = width / 2;
  // The scaled value is the half width times 1.25 in 16.16 fixed point. A width of 640 gives 320,
  // then 400, stored as 400 * 65536 = 26214400. An odd width such as 641 also halves to 320.
  engine.halfWidthScaled = static_cast<int32_t>(std::lround(engine.halfWidth * 1.25 * 65536.0));
}

// Leaves the record, its tables, host and backend in place for further use. Takes go first, so no
// take lists the objects freed after them; cuts and bodies go after the objects that follow or
// show them.
void B3D_Reset(B3DEngine& engine) {
  ++engine.resets;
  engine.shadowAlpha = kDefaultShadowAlpha;
  for (int32_t id : Keys(engine.takes)) {
    if (auto* take = static_cast<J3DTake*>(foundation::HashGet(engine.takes, id)))
      FreeTake(engine, take);
  }
  FreeDrawNodes(engine, engine.drawList);
  FreeDrawNodes(engine, engine.spareDrawNodes);
  std::vector<int32_t> scenes;
  // The casts from list node to scene, object or camera rely on the link being the first member of
  // each of those types.
  for (ListNode* n = engine.sceneList.head(); !ListHead::isEnd(n); n = n->next)
    scenes.push_back(reinterpret_cast<B3DScene*>(n)->id);
  for (int32_t id : scenes) {
    B3DScene* scene = B3D_FindScene(engine, id);
    // The flare scene is held back here and freed by itself after the others, and its pointer is
    // then cleared so that the freed address is not used again.
    if (scene != nullptr && scene != engine.flareScene) B3D_SceneFree(engine, scene);
  }
  B3D_SceneFree(engine, engine.flareScene);
  engine.flareScene = nullptr;
  // Freeing a camera moves its children here, so go on until none is left.
  while (!engine.freeObjects.empty()) {
    std::vector<int32_t> ids;
    for (ListNode* n = engine.freeObjects.head(); !ListHead::isEnd(n); n = n->next)
      ids.push_back(reinterpret_cast<B3DInst*>(n)->id);
    // If a whole pass leaves the number of objects unchanged, another would do no better, so the
    // loop ends instead of running forever.
    const size_t before = foundation::HashCount(engine.objects);
    for (int32_t id : ids) FreeObjectOrCamera(engine, B3D_FindObject(engine, id));
    if (foundation::HashCount(engine.objects) == before) break;
  }
  for (int32_t id : Keys(engine.cuts)) {
    J3D_FreeCut(engine, B3D_FindCut(engine, id));
  }
  B3D_FreeBodies(engine);
  ForgetMissingMovies();
  B3D_ReleaseBodyMaterials();
}

// Accepts a null engine. Cameras without a device viewport are passed over, as the backend has
// nothing to clear for them.
void B3D_ClearAllViewports(B3DEngine* engine) {
  if (engine == nullptr) return;
  for (ListNode* s = engine->sceneList.head(); !ListHead::isEnd(s); s = s->next) {
    auto* scene = reinterpret_cast<B3DScene*>(s);
    for (ListNode* c = scene->cameras.head(); !ListHead::isEnd(c); c = c->next) {
      auto* camera = reinterpret_cast<B3DCamera*>(c);
      if (camera->deviceViewport != nullptr) engine->backend->clearCameraViewport(*engine, *camera);
    }
  }
}

void B3D_FreeTextureCache(B3DEngine& engine) {
  for (int32_t key : Keys(engine.loadedTextures)) {
    // The entry is out of the table before the backend frees it, so no lookup can find a released
    // texture.
    void* entry = foundation::HashRemove(engine.loadedTextures, key);
    if (entry != nullptr) engine.backend->freeLoadedTexture(engine, entry);
  }
  // Both slots are reset so that they do not go on naming a texture that was just freed.
  engine.currentTexture[0] = -1;
  engine.currentTexture[1] = -1;
  engine.backend->freeRenderMatrices(engine);
}

// Frees the objects marked pending that nobody claimed. Those claimed, or never pending, stay and
// lose both marks, so the next round starts clean. For example, pending alone is freed, while
// pending with claimed is kept.
void B3D_FreeUnclaimedObjects(B3DEngine& engine) {
  for (int32_t id : Keys(engine.objects)) {
    B3DInst* object = B3D_FindObject(engine, id);
    if (object == nullptr) continue;  // went with an unclaimed parent
    const uint32_t marks = object->flags2 & (kInst2Pending | kInst2Claimed);
    if (marks == kInst2Pending) {
      FreeObjectOrCamera(engine, object);
    } else {
      object->flags2 &= ~(kInst2Pending | kInst2Claimed);
    }
  }
}

// A slot is free only when its context and both callbacks are null. The listener is copied into
// the first such slot; the result is false when none is left, and then nothing is stored.
bool B3D_AddRecordListener(B3DEngine& engine, const RecordListener& listener) {
  for (RecordListener& l : engine.recordListeners) {
    if (l.context == nullptr && l.objectFreed == nullptr && l.sceneFreed == nullptr) {
      l = listener;
      return true;
    }
  }
  return false;
}

// The context is the key, so each slot added with the same one is cleared in a single call.
void B3D_RemoveRecordListener(B3DEngine& engine, void* context) {
  for (RecordListener& l : engine.recordListeners) {
    if (l.context == context) l = RecordListener{};
  }
}

// Either callback may be null: a listener interested only in scenes is passed over here and still
// told by B3D_TellSceneFreed.
void B3D_TellObjectFreed(B3DEngine& engine, B3DInst& object) {
  for (const RecordListener& l : engine.recordListeners) {
    if (l.objectFreed != nullptr) l.objectFreed(l.context, object);
  }
}

void B3D_TellSceneFreed(B3DEngine& engine, B3DScene& scene) {
  for (const RecordListener& l : engine.recordListeners) {
    if (l.sceneFreed != nullptr) l.sceneFreed(l.context, scene);
  }
}

// The engine pointer is invalid afterwards, and the record must have come from new because it is
// deleted here. Reset and texture freeing come before ReleaseRecord since both still use the hash
// tables.
void B3D_FreeTables(B3DEngine* engine) {
  if (engine == nullptr) return;
  B3D_EndRecordingOrReplay(*engine);
  B3D_Reset(*engine);
  B3D_FreeTextureCache(*engine);
  ReleaseRecord(*engine);
  script::ScriptVM* vm = engine->host.vm;
  // Only the context is cleared, and only if it still points at this record. The entry stays in
  // its place, so the indexes of other engines do not shift.
  if (vm != nullptr && engine->engineIndex > 0 && engine->engineIndex < vm->engineCount &&
      vm->engines[engine->engineIndex].context == engine) {
    vm->engines[engine->engineIndex].context = nullptr;
  }
  // The exit steps belong to the engine made by B3D_Create. Clearing them keeps the program's exit
  // from freeing the same record a second time.
  if (ProgramEngine() == engine) {
    ProgramEngine() = nullptr;
    shell::SetExitStep(shell::ExitStep::StopSceneSounds, nullptr, nullptr);
    shell::SetExitStep(shell::ExitStep::FreeB3D, nullptr, nullptr);
  }
  delete engine;
}

}  // namespace b3d
