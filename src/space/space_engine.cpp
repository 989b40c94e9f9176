#include "space/space_engine.h"

#include "b3d/b3d_engine.h"
#include "b3d/scene.h"
#include "foundation/config.h"
#include "script/value_ops.h"
#include "shell/exit_game.h"
#include "space/effects/effects.h"
#include "space/docking/takes.h"

namespace space {
namespace {

void ExitFreeObjects(void* state) { SA_FreeAllObjects(*static_cast<SAState*>(state)); }

// A 3D record the objects or the effects hold is going: whoever freed it,
// nothing here may use it again. The holds that name it are listed under
// it, so this costs what they are, not the universe.
void ObjectFreed(void* /*context*/, b3d::B3DInst& gone) { ForgetInstance(gone); }

void SceneFreed(void* context, b3d::B3DScene& gone) {
  auto& state = *static_cast<SAState*>(context);
  if (state.objectsById == nullptr) return;
  for (int32_t k = foundation::HashNextKey(state.objectsById, 0); k != 0;
       k = foundation::HashNextKey(state.objectsById, k)) {
    auto* o = static_cast<SpaceObject*>(foundation::HashGet(state.objectsById, k));
    if (o == nullptr || o->mainType != kMainSector) continue;
    auto* sector = static_cast<SectorObject*>(o);
    for (b3d::B3DScene** s : {&sector->spaceScene, &sector->galaxyScene, &sector->dustScene})
      if (*s == &gone) *s = nullptr;
  }
}
void ExitFreeState(void* record) {
  auto* state = static_cast<SAState*>(record);
  SA_FreeState(*state, state->exitHeap);
}

}  // namespace

int32_t SA_GameTime(const SAState& state) {
  return state.clock != nullptr ? state.clock->gameClock : 0;
}

const char* const* SA_GetNameList() { return kSANames.data(); }


void SA_OnIntResult(SAState& state, script::ScriptHeap& heap, int32_t cookie, int32_t value) {
  if (cookie == 0) {
    state.resultArrived = 1;
    script::SetValueInt(heap, &state.result, value);
    return;
  }
  if (SpaceObject* object = SA_GetObjectByID(state, cookie)) {
    object->resultArrived = 1;
    script::SetValueInt(heap, &object->result, value);
  }
}

int SA_CallScript(SAState& state, int32_t target, int32_t cookie, const char* name,
                  std::span<const int32_t> args) {
  SpaceObject* object = cookie != 0 ? SA_GetObjectByID(state, cookie) : nullptr;
  int16_t& arrived = object != nullptr ? object->resultArrived : state.resultArrived;
  script::ScriptValue& slot = object != nullptr ? object->result : state.result;
  arrived = 0;
  // Answers are integers, so the slot owns nothing without a heap to
  // release it through.
  if (state.exitHeap != nullptr) script::SetValueInt(*state.exitHeap, &slot, 0);
  else slot = script::MakeInt(0);
  if (state.scripts.call == nullptr) return 0;
  ++state.scriptRuns;
  // The called code's own space natives note their task as the caller;
  // the native that called out still answers the task that called it.
  const int32_t caller = state.callerTask;
  const int answer = state.scripts.call(state.scripts.context, target, cookie, name, args);
  state.callerTask = caller;
  return answer;
}

SAState* SA_InitEngine(SAState& storage, script::ScriptHeap* heap) {
  storage = SAState{};
  foundation::ListInit(&storage.freeObjects);
  storage.objectsById = foundation::HashCreate();
  storage.takesById = foundation::HashCreate();
  if (storage.objectsById == nullptr || storage.takesById == nullptr) {
    SA_FreeState(storage, heap);
    return nullptr;
  }
  SA_BindEffects(&storage);
  storage.engineIndex = kSAEngineRow;
  storage.b3d = b3d::B3DEngineInstance();
  SA_ListenToRecords(storage);
  if (foundation::GeneralConfig* config = foundation::Config()) storage.clock = &config->clock;
  shell::SetExitStep(
      shell::ExitStep::FreeAllEffects, [](void*) { FreeAllEffects(); }, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, ExitFreeObjects, &storage);
  storage.exitHeap = heap;
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, ExitFreeState, &storage);
  return &storage;
}

void SA_ListenToRecords(SAState& state) {
  if (state.b3d == nullptr) return;
  b3d::B3D_RemoveRecordListener(*state.b3d, &state);
  b3d::RecordListener listener;
  listener.context = &state;
  listener.objectFreed = ObjectFreed;
  listener.sceneFreed = SceneFreed;
  b3d::B3D_AddRecordListener(*state.b3d, listener);
}

void SA_FreeState(SAState& state, script::ScriptHeap* heap) {
  SA_FreeAllObjects(state);
  if (state.b3d != nullptr) b3d::B3D_RemoveRecordListener(*state.b3d, &state);
  if (Effects().state == &state) SA_BindEffects(nullptr);
  foundation::HashFree(state.objectsById);
  foundation::HashFree(state.takesById);
  state.objectsById = nullptr;
  state.takesById = nullptr;
  if (heap != nullptr) script::ReleaseValue(*heap, &state.result);
  state.result = script::MakeUndefined();
  shell::SetExitStep(shell::ExitStep::FreeSpaceObjects, nullptr, nullptr);
  shell::SetExitStep(shell::ExitStep::FreeSpaceState, nullptr, nullptr);
}

SpaceObject* SA_GetObjectByID(const SAState& state, int32_t id) {
  if (state.objectsById == nullptr || id == 0) return nullptr;
  return static_cast<SpaceObject*>(foundation::HashGet(state.objectsById, id));
}

SpaceObject* SA_FindObjectByID(const SAState& state, int32_t id) {
  return SA_GetObjectByID(state, id);
}

int32_t SA_RegisterObject(SAState& state, SpaceObject& object) {
  foundation::ListAddTail(&state.freeObjects, &object.node);
  object.created = SA_GameTime(state);
  object.id = state.objectsById != nullptr ? foundation::HashAddUnique(state.objectsById, &object)
                                           : 0;
  return object.id;
}

void SA_RegisterObjectWithID(SAState& state, SpaceObject& object, int32_t id) {
  foundation::ListAddTail(&state.freeObjects, &object.node);
  object.created = SA_GameTime(state);
  object.id = id;
  object.flags |= kObjectGivenId;
  if (state.objectsById != nullptr) foundation::HashSet(state.objectsById, id, &object);
}

void FreeObjectRecord(SpaceObject* object) {
  if (object == nullptr) return;
  if (object->mainType == kMainSector) {
    delete static_cast<SectorObject*>(object);
  } else {
    delete object;
  }
}

void SA_FreeObjectTree(SAState& state, SpaceObject* object) {
  if (object == nullptr) return;
  state.walkHintsLive = false;
  if (foundation::ListHead* children = ChildrenOf(object)) {
    while (!children->empty()) SA_FreeObjectTree(state, ObjectOfNode(children->head()));
  }
  // The instances go while the object is still listed, so that one freed
  // with the other's tree is dropped from it before the second free.
  if (state.b3d != nullptr) {
    b3d::B3D_InstFree(*state.b3d, object->inst);
    // A rider's second instance is its carrier's mount, which the carrier
    // owns.
    if (object->carrier == nullptr) b3d::B3D_InstFree(*state.b3d, object->inst2);
  }
  object->inst = object->inst2 = nullptr;
  if (object->node.next != nullptr) foundation::ListRemove(&object->node);
  if (state.objectsById != nullptr && object->id != 0 &&
      foundation::HashGet(state.objectsById, object->id) == object)
    foundation::HashRemove(state.objectsById, object->id);
  if (state.playerObject == object) state.playerObject = nullptr;
  ClearCockpitObjectRefs(state.cockpit, object);
  FreeEffectsOfOwner(object);
  if (state.exitHeap != nullptr) script::ReleaseValue(*state.exitHeap, &object->result);
  FreeObjectRecord(object);
}

void SA_FreeAllObjects(SAState& state) {
  if (state.freeObjects.first.next != nullptr) {
    while (!state.freeObjects.empty()) SA_FreeObjectTree(state, ObjectOfNode(state.freeObjects.head()));
  }
  state.playerObject = nullptr;
  SA_DropAllTakes(state);
}

void SA_PrepareRun(SAState& state) {
  state.effectsOn = 1;
  state.running = 1;
  state.spare3 = 0;
  state.playerObject = nullptr;
  state.spare4 = 0;
  state.laserFired = 0;
  state.missileFired = 0;
  state.laserHits = 0;
  state.missileHits = 0;
  state.distanceRest = 0;
  state.totalDistance = 0;
}

namespace {
SpaceTypeTables& MutableTypeTables() {
  static SpaceTypeTables tables;
  return tables;
}
}  // namespace

const SpaceTypeTables& ProgramTypeTables() { return MutableTypeTables(); }

TypeTableReport SA_LoadTypeTables(SAState& state) {
  const bool packed = state.b3d != nullptr && state.b3d->host.packedTables;
  TypeTableReport report = LoadSpaceTypeTables(MutableTypeTables(), packed, state.typeSources);
  state.types = &MutableTypeTables();
  return report;
}

}  // namespace space
