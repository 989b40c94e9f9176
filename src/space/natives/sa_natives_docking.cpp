// SA_ natives of hangars, doors, docking slots and launches, the free
// places around a point, the interiors of stations, the marker lights of
// specials, the restart of an object's cut, takes and the separation of
// docked ships.

#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/fixed_math.h"
#include "space/docking/dock_traffic.h"
#include "space/docking/hangars.h"
#include "space/docking/takes.h"
#include "space/motion/flight.h"
#include "space/natives/sa_native_support.h"
#include "space/step/sector_step.h"

namespace space::natives {
namespace {

using shell::NativeCall;

// What SA_StartInHangar answers when the ship cannot go in.
constexpr int32_t kStartInHangarRefused = 10;

// Arguments are the ship, the container and an optional slot. Only a waiting launch leaves the
// call unanswered: the ship then keeps the calling engine and task until the launch answers them.
// Bad ids and ships of another main type get 0, a placement on a slot gets 1, and any other result
// gets the refusal value, so a script can tell a wrong id from a refusal.
void StartInHangar(SAState& s, NativeCall& c) {
  SpaceObject* ship = ObjOf(s, c, 0, kMainShip);
  SpaceObject* container = Obj(s, c, 1);
  if (ship == nullptr || container == nullptr) return c.returnInt(0);
  // Slot 0 can be asked for by number, so a missing third argument becomes -1 instead of 0.
  const int32_t slot = c.count() >= 3 ? c.integer(2) : -1;
  switch (SA_PlaceInHangar(s, ship, container, slot)) {
    case kHangarWaiting:
      // The launch answers the task.
      ship->waiterEngine = c.callerEngine();
      ship->waiterCookie = s.callerTask;
      return c.returnNothing();
    case kHangarOnSlot:
      return c.returnInt(1);
    default:
      return c.returnInt(kStartInHangarRefused);
  }
}

// Answers 0 whether or not the doors were operated, so a script learns nothing from the result. A
// mode outside the range from kDoorModeOpen to kDoorModeCloseNow never reaches
// SA_OperateHangarDoors.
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
  // Here docked is null only when the script passed 0, so the callee can read null as the empty
  // slot.
  c.returnInt(SA_SetShipExternDockSlot(s, carrier, c.integer(1), docked));
}

// Uses the object itself as the probe: it is really placed, its new position is read, and then it
// is put back. There must be no return between the placement and the restoring line, or a mere
// question would move the object.
void GetSafePos(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o == nullptr || o->inst == nullptr) return c.returnInt(0);
  // A copy by value, because the placement writes into this same instance.
  const foundation::Vector3 kept = o->inst->position;
  SA_PlaceSafely(c.integer(1), c.integer(2), c.integer(3), o);
  const int32_t found[3] = {o->inst->position.x, o->inst->position.y, o->inst->position.z};
  o->inst->position = kept;
  ReturnInts(c, found, 3);
}

// Success answers an array of three numbers and failure a plain 0, so scripts can tell a position
// at the origin from a missing platform.
void InnerPlatformPos(SAState& s, NativeCall& c) {
  Vec3 p{};
  if (!SA_GetInnerTypePlatformPos(s, c.integer(0), c.integer(1), &p)) return c.returnInt(0);
  ReturnInts(c, p.data(), 3);
}

void InnerContainerPosAndRot(SAState& s, NativeCall& c) {
  Vec3 p{}, a{};
  if (!SA_GetInnerTypeContainerPosAndRot(s, c.integer(0), c.integer(1), &p, &a))
    return c.returnInt(0);
  // Scripts index this array by place: the position is in elements 0 to 2, the rotation in 3 to 5.
  const int32_t out[6] = {p[0], p[1], p[2], a[0], a[1], a[2]};
  ReturnInts(c, out, 6);
}

// Scripts hold takes by id, so each call looks the take up again and a freed one comes back as
// null.
SATake* Take(const SAState& s, const NativeCall& c) { return SA_FindTake(s, c.integer(0)); }

void StartTake(SAState& s, NativeCall& c) {
  SATake* t = Take(s, c);
  if (t == nullptr || t->sector == nullptr || s.b3d == nullptr) return c.returnInt(0);
  // The take needs the 3D object its camera paths drive; none, 0
  // included, is refused like a missing take.
  b3d::B3DInst* arg = c.integer(3) != 0 ? b3d::B3D_FindObject(*s.b3d, c.integer(3)) : nullptr;
  if (arg == nullptr) return c.returnInt(0);
  // Stored before the take begins, because notes already fire during the start.
  t->sector->eventObject = c.integer(5);
  // The id is copied while t is still valid; after SA_BeginTake the take may be reached only by a
  // new lookup with it.
  const int32_t takeId = t->id;
  if (SA_BeginTake(s, t, c.integer(1), c.integer(2), arg, c.integer(4)) == 0) return c.returnInt(0);
  // The notes fired at the start may have freed the take.
  b3d::J3DTake* tk = SA_B3DTakeOf(s, SA_FindTake(s, takeId));
  if (tk == nullptr) return c.returnInt(0);
  // The take's end answers the task.
  tk->ownerEngine = c.callerEngine();
  tk->ownerHandle = s.callerTask;
  c.returnNothing();
}

// Works like StartTake: start first, then leave the call unanswered and store the caller, so that
// the end of the separation can answer the waiting task.
void DecoupleShips(SAState& s, NativeCall& c) {
  SpaceObject* ship = ObjOf(s, c, 0, kMainShip);
  const int32_t done = SA_SeparateDockedShips(s, ship, c.integer(1), c.integer(2), c.integer(3));
  // Script handlers run during the separation and may free the ship. The old pointer is therefore
  // only compared with null, and the object is found again by the id from the call.
  ship = ship != nullptr ? SA_GetObjectByID(s, c.integer(0)) : nullptr;
  // A separation that cannot start answers 0 rather than leave the task
  // waiting for nothing.
  if (ship == nullptr || done == 0) return c.returnInt(0);
  ship->waiterEngine = c.callerEngine();
  // Read after the separation has started, so callerTask must by then be the calling task again,
  // even if a handler's natives changed it meanwhile.
  ship->waiterCookie = s.callerTask;
  c.returnNothing();
}

const Binding kBindings[] = {
    {"SA_AllocTake",
     [](SAState& s, NativeCall& c) {
       SATake* t = SA_NewTake(s, ObjOf(s, c, 0, kMainSector));
       // Scripts get the id, never the pointer; 0 means that no take was made.
       c.returnInt(t != nullptr ? t->id : 0);
     }},
    {"SA_StartTake", StartTake},
    {"SA_StopTake",
     [](SAState& s, NativeCall& c) {
       SA_StopTakeJobs(s, Take(s, c));
       c.returnInt(0);
     }},
    {"SA_FinishTake",
     [](SAState& s, NativeCall& c) {
       SATake* t = Take(s, c);
       // The take only decides whether the call happens. The shift itself receives the whole 3D
       // state and nothing of the take.
       if (t != nullptr && t->sector != nullptr && s.b3d != nullptr)
         b3d::jobs::B3D_ShiftJobTimes(*s.b3d);
       c.returnInt(0);
     }},
    {"SA_GetTakeRemainingTime",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetTakeRemainingTime(s, Take(s, c))); }},
    {"SA_FreeTake",
     [](SAState& s, NativeCall& c) {
       SA_FreeTake(s, Take(s, c));
       c.returnInt(0);
     }},
    {"SA_DecoupleShips", DecoupleShips},
    {"SA_StartInHangar", StartInHangar},
    {"SA_StartAllShipsFromHangar",
     [](SAState& s, NativeCall& c) {
       SA_StartAllFromHangar(s, Obj(s, c, 0));
       c.returnInt(0);
     }},
    {"SA_OpenHangarDoors",
     [](SAState& s, NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       // This native also asks for the container flag, a test that SA_SetHangarDoors leaves out.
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
    {"SA_SetSafePosAndDirection",
     [](SAState& s, NativeCall& c) { SetPoseAndDirection(s, c, Placing::Safely); }},
    {"SA_SetSafePosAndRot", [](SAState& s, NativeCall& c) { SetPoseAndRot(s, c, Placing::Safely); }},
    {"SA_GetInnerTypeNumPlatforms",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetInnerTypeNumPlatforms(s, c.integer(0))); }},
    {"SA_GetInnerTypeNumContainer",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetInnerTypeNumContainer(s, c.integer(0))); }},
    {"SA_GetInnerTypePlatformPos", InnerPlatformPos},
    {"SA_SetSpecialParameter1",
     [](SAState& s, NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       SA_SetSpecialParameter1(s, o, c.integer(1));
       // Echoes the value just set; 0 therefore stands both for a missing object and for a
       // parameter set to 0.
       c.returnInt(o != nullptr ? c.integer(1) : 0);
     }},
    {"SA_RestartObjectCut",
     [](SAState& s, NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       // Taken before the stop, while o can still be read; a missing object gives id 0.
       const int32_t id = o != nullptr ? o->id : 0;
       SA_StopChildCutJobs(s, o);
       // Stopping tells the jobs' owners, whose scripts may free the object.
       SA_RestartObjectCut(s, SA_GetObjectByID(s, id));
       c.returnInt(0);
     }},
    {"SA_GetInnerTypeContainerPosAndRot", InnerContainerPosAndRot},
};

}  // namespace

// The span points into a constant array of static storage, so callers may keep it for the whole
// run.
std::span<const Binding> DockingBindings() { return kBindings; }

}  // namespace space::natives
