/*
 * Enters objects under ids, finds them, frees them with their children, and routes script answers
 * to the slot a cookie names. A registered object is in a list and, when it has an id, in the id
 * table, and SA_FreeObjectTree takes it out of both before its record is deleted. SA_CallScript
 * clears the slot that SA_OnIntResult fills, so an answer given during the call is the one left
 * there. The type tables and the effects' holds are shared by the whole program, not kept per
 * state.
 */
#include "space/space_state.h"

#include "b3d/b3d_engine.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "script/value_ops.h"

namespace space {

EffectHolds& HeldByEffects() {
  // Made on first use, so it exists whichever side asks first.
  static EffectHolds holds;
  return holds;
}

int32_t SA_GameTime(const SAState& state) {
  return state.clock != nullptr ? state.clock->gameClock : 0;
}

void SA_OnIntResult(SAState& state, script::ScriptHeap& heap, int32_t cookie, int32_t value) {
  if (cookie == 0) {
    state.resultArrived = 1;
    script::SetValueInt(heap, &state.result, value);
    return;
  }
  // The object may have been freed while its script waited; the answer is then dropped.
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
  // Counted before the call, so the count moves even when the hook finds no such function.
  ++state.scriptRuns;
  // The called code's own space natives note their task as the caller;
  // the native that called out still answers the task that called it.
  const int32_t caller = state.callerTask;
  // The script may free the object, so neither it nor the two references into it may be used after
  // this call.
  const int answer = state.scripts.call(state.scripts.context, target, cookie, name, args);
  state.callerTask = caller;
  return answer;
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
  // The type tells which record was allocated, so it must not change to or from a sector after
  // creation.
  if (object->mainType == kMainSector) {
    delete static_cast<SectorObject*>(object);
  } else {
    delete object;
  }
}

void SA_FreeObjectTree(SAState& state, SpaceObject* object) {
  if (object == nullptr) return;
  // The hints may name this record or its extension, so they are turned off before either goes.
  state.walkHintsLive = false;
  // Each call unlinks the child it frees, which ends the loop. The deepest records go first: a
  // ship's laser, then the ship, then its sector.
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
  // The calls below still receive the object and must not reach freed instances through it.
  object->inst = object->inst2 = nullptr;
  // A null link means the object is in no list.
  if (object->node.next != nullptr) foundation::ListRemove(&object->node);
  // The entry goes only if it still names this object; another may have been entered under the
  // same id since.
  if (state.objectsById != nullptr && object->id != 0 &&
      foundation::HashGet(state.objectsById, object->id) == object)
    foundation::HashRemove(state.objectsById, object->id);
  if (state.playerObject == object) state.playerObject = nullptr;
  ClearCockpitObjectRefs(state.cockpit, object);
  if (HeldByEffects().ofOwner != nullptr) HeldByEffects().ofOwner(object);
  if (state.exitHeap != nullptr) script::ReleaseValue(*state.exitHeap, &object->result);
  // Last, because the steps above still read the record.
  FreeObjectRecord(object);
}

void SA_PrepareRun(SAState& state) {
  state.effectsOn = 1;
  state.running = 1;
  state.spare3 = 0;
  // Only the pointer is cleared; the object itself stays registered.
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
  // The set is one for the program, so loading again changes what each state that points to it
  // reads.
  TypeTableReport report = LoadSpaceTypeTables(MutableTypeTables(), packed, state.typeSources);
  state.types = &MutableTypeTables();
  return report;
}

}  // namespace space
