// SA_ natives of hangars, doors, docking slots and launches, the free
// places around a point, the interiors of stations, the marker lights of
// specials and the restart of an object's cut.

#include "b3d/records.h"
#include "foundation/fixed_math.h"
#include "space/dock_traffic.h"
#include "space/flight.h"
#include "space/hangars.h"
#include "space/sa_native_support.h"

namespace space::natives {
namespace {

using shell::NativeCall;

// What SA_StartInHangar answers when the ship cannot go in.
constexpr int32_t kStartInHangarRefused = 10;

// Puts ship argument 0 into container argument 1 and answers by what SA_PlaceInHangar reports: 1
// once the ship is on a slot, the refusal code when it cannot go in, or no answer yet while it
// waits. A missing ship or container answers 0, which a script can tell apart from the refusal's
// 10.
void StartInHangar(SAState& s, NativeCall& c) {
  SpaceObject* ship = ObjOf(s, c, 0, kMainShip);
  SpaceObject* container = Obj(s, c, 1);
  if (ship == nullptr || container == nullptr) return c.returnInt(0);
  // The slot is optional: a call with two arguments passes -1, one with three passes the script's
  // number on unchecked.
  const int32_t slot = c.count() >= 3 ? c.integer(2) : -1;
  switch (SA_PlaceInHangar(s, ship, container, slot)) {
    case kHangarWaiting:
      // The launch answers the task.
      ship->waiterEngine = c.callerEngine();
      // Engine and task cookie belong together: both are needed to find the waiting task again,
      // and both are saved with the object's common record, so a pending launch outlasts a saved
      // game.
      ship->waiterCookie = s.callerTask;
      return c.returnNothing();
    case kHangarOnSlot:
      return c.returnInt(1);
    default:
      return c.returnInt(kStartInHangarRefused);
  }
}

// A mode outside kDoorModeOpen to kDoorModeCloseNow is dropped here, before it reaches the doors,
// and the answer is 0 either way.
void SetHangarDoors(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  const int32_t mode = c.integer(1);
  if (o != nullptr && mode >= kDoorModeOpen && mode <= kDoorModeCloseNow)
    SA_OperateHangarDoors(s, o, mode);
  c.returnInt(0);
}

void SetShipExternDockSlot(SAState& s, NativeCall& c) {
  SpaceObject* carrier = Obj(s, c, 0);
  SpaceObject* docked = Obj(s, c, 2);
  // An id that names nothing is no ship, not an empty slot.
  if (carrier == nullptr || (c.integer(2) != 0 && docked == nullptr)) return c.returnInt(0);
  // Here docked is null only if the script passed id 0. For example (carrier, 2, 0) gets this far
  // with a null ship, while (carrier, 2, id of nothing) has already answered 0.
  c.returnInt(SA_SetShipExternDockSlot(s, carrier, c.integer(1), docked));
}

// Finds a free place near the point by really moving the object there, reading its position and
// moving it back. The position lives in the instance, so an object without one answers 0 instead
// of an array.
void GetSafePos(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o == nullptr || o->inst == nullptr) return c.returnInt(0);
  const foundation::Vector3 kept = o->inst->position;
  SA_PlaceSafely(c.integer(1), c.integer(2), c.integer(3), o);
  const int32_t found[3] = {o->inst->position.x, o->inst->position.y, o->inst->position.z};
  // Must come after the found position is copied out; without it, a mere query would leave the
  // object at the new place.
  o->inst->position = kept;
  ReturnInts(c, found, 3);
}

// Pose arrays: position (0-2), angles (3-5), forward axis (6-8); the
// position is placed safely.
void SetSafePosAndDirection(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  int32_t a[9];
  if (o != nullptr && ReadIntArray(c, 1, a, 9)) {
    SA_PlaceSafely(a[0], a[1], a[2], o);
    // The orientation comes from the forward axis alone; the angles a[3] to a[5] are read with the
    // array but not used.
    SA_ApplyDirection(a[6], a[7], a[8], o);
  }
  c.returnInt(0);
}

// Takes six values, position then angles, and turns the object by the angles, where
// SetSafePosAndDirection needs nine and uses the axis. If the array cannot be read, the object
// stays as it is.
void SetSafePosAndRot(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  int32_t a[6];
  if (o != nullptr && ReadIntArray(c, 1, a, 6)) {
    SA_PlaceSafely(a[0], a[1], a[2], o);
    SA_SetRot(o, a[3], a[4], a[5]);
  }
  c.returnInt(0);
}

// Success answers an array of three values, failure the plain integer 0, so a script must check
// the kind of answer before indexing it.
void InnerPlatformPos(SAState& s, NativeCall& c) {
  Vec3 p{};
  if (!SA_GetInnerTypePlatformPos(s, c.integer(0), c.integer(1), &p)) return c.returnInt(0);
  ReturnInts(c, p.data(), 3);
}

void InnerContainerPosAndRot(SAState& s, NativeCall& c) {
  Vec3 p{}, a{};
  if (!SA_GetInnerTypeContainerPosAndRot(s, c.integer(0), c.integer(1), &p, &a))
    return c.returnInt(0);
  // One flat array, position in 0 to 2 and angles in 3 to 5, the same order SA_SetSafePosAndRot
  // reads.
  const int32_t out[6] = {p[0], p[1], p[2], a[0], a[1], a[2]};
  ReturnInts(c, out, 6);
}

// Each name must match a row of the native table exactly, or the entry binds nothing; the test of
// the bound count catches that. A new native needs its entry here and a higher count there.
const Binding kBindings[] = {
    {"SA_StartInHangar", StartInHangar},
    {"SA_StartAllShipsFromHangar",
     [](SAState& s, NativeCall& c) {
       SA_StartAllFromHangar(s, Obj(s, c, 0));
       c.returnInt(0);
     }},
    {"SA_OpenHangarDoors",
     [](SAState& s, NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       // Unlike SA_SetHangarDoors, this one passes over objects that are not flagged as
       // containers.
       if (o != nullptr && (o->flags & kObjectContainer) != 0)
         SA_OperateHangarDoors(s, o, kDoorModeOpen);
       c.returnInt(0);
     }},
    {"SA_SetHangarDoors", SetHangarDoors},
    {"SA_SetShipExternDockSlot", SetShipExternDockSlot},
    {"SA_LandAllObjectsInHangar",
     [](SAState& s, NativeCall& c) {
       SA_LandAllObjectsInHangar(s, Obj(s, c, 0));
       c.returnInt(0);
     }},
    {"SA_LandObjectOnPlatform",
     [](SAState& s, NativeCall& c) {
       c.returnInt(SA_LandObjectOnPlatform(s, Obj(s, c, 0), Obj(s, c, 1), c.integer(2)));
     }},
    {"SA_SetToHangarPos",
     [](SAState& s, NativeCall& c) {
       SA_SetToHangarPos(Obj(s, c, 0), Obj(s, c, 1));
       c.returnInt(0);
     }},
    {"SA_IsWarpOutSlotAvailable",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_IsWarpOutSlotAvailable(s, Obj(s, c, 0))); }},
    {"SA_GetSafePos", GetSafePos},
    {"SA_SetSafePosAndDirection", SetSafePosAndDirection},
    {"SA_SetSafePosAndRot", SetSafePosAndRot},
    {"SA_GetInnerTypeNumPlatforms",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetInnerTypeNumPlatforms(s, c.integer(0))); }},
    {"SA_GetInnerTypeNumContainer",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetInnerTypeNumContainer(s, c.integer(0))); }},
    {"SA_GetInnerTypePlatformPos", InnerPlatformPos},
    {"SA_SetSpecialParameter1",
     [](SAState& s, NativeCall& c) {
       SA_SetSpecialParameter1(s, Obj(s, c, 0), c.integer(1));
       // Answers the value it was given, not one read back from the object.
       c.returnInt(c.integer(1));
     }},
    {"SA_RestartObjectCut",
     [](SAState& s, NativeCall& c) {
       SA_RestartObjectCut(s, Obj(s, c, 0));
       c.returnInt(0);
     }},
    {"SA_GetInnerTypeContainerPosAndRot", InnerContainerPosAndRot},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run.
std::span<const Binding> DockingBindings() { return kBindings; }

}  // namespace space::natives
