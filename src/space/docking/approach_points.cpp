/*
 * Turns a container's doorway or its stored entry and approach points into world positions for
 * ships to fly to. A doorway's frame is the door instance's place and rotation carried through the
 * container's own; its third row, the axis, points into the hangar, so points in front of the door
 * lie at negative distances along it. The docking and waiting functions try that frame first,
 * except at gates for docking, and fall back to the extension's points or the object's centre. The
 * waiting points and the gate entries are random, so two calls for the same container can differ.
 */
#include "space/docking/approach_points.h"

// The points the docking and waiting commands fly to: in front of a
// container's doorway when its cut has one, else at the entry and approach
// points its extension keeps in units of its radius.

#include <cstdlib>

#include "b3d/records.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "space/docking/hangars.h"
#include "space/motion/flight.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/objects/space_vec.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::Matrix3;

constexpr int32_t kFacingDoor = 60948;   // 0.93
constexpr int32_t kBeforeReach = 91750;  // 1.4 radii
constexpr int32_t kWaitShipRing = 19660; // 0.3 radii around a carrier's doorway
constexpr int32_t kWaitDockRing = 32768; // 0.5 radii around a station's
constexpr int32_t kWaitNearest = 72090;  // 1.1 radii out

Vec3 Turn(const Matrix3& m, const Vec3& v) {
  foundation::Vector3 out;
  foundation::VectorMulMatrix(m, {v[0], v[1], v[2]}, out);
  return {out.x, out.y, out.z};
}
Vec3 Row(const Matrix3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }
// The product is taken in 64 bits and saturated after the division, which cuts towards zero.
int32_t Mul16(int64_t a, int64_t b) { return Sat32(a * b / kFixOne); }

const Matrix3& Rotation(const SpaceObject* o) {
  static const Matrix3 identity{kFixOne, 0, 0, 0, kFixOne, 0, 0, 0, kFixOne};
  // An object without an instance counts as unrotated, so its extension points still get a world
  // place.
  return o->inst != nullptr ? o->inst->rotation : identity;
}

// A point of the container's extension (units of its radius) in the world.
Vec3 ContainerPoint(const SpaceObject* k, const Vec3& local) {
  return Add(SA_ObjectPos(k), Along(Turn(Rotation(k), local), k->radius));
}

const DockingExt* Docking(const SpaceObject* k) {
  return k->mainType == kMainSector ? nullptr : ExtAs<DockingExt>(k);
}

}  // namespace

bool SA_FindDoorwayFrame(const SpaceObject* k, DoorwayFrame* out) {
  const b3d::B3DInst* door = SA_FindDoorwayInst(k);
  if (door == nullptr) return false;
  const Matrix3& kr = Rotation(k);
  out->pos = SA_ObjectPos(k);
  out->m = kr;
  // A container whose own body is the doorway is its own frame.
  if (door != k->inst) {
    // The door's position is relative to the container, so it is turned by the container's
    // rotation before it is added to its place.
    out->pos = Add(out->pos, Turn(kr, {door->position.x, door->position.y, door->position.z}));
    foundation::MatrixMultiply(door->rotation, kr, out->m);
  }
  out->size = door->size;
  return true;
}

bool SA_DoorwayApproach(const SpaceObject* ship, const SpaceObject* k, Vec3* target,
                        Vec3* approach) {
  DoorwayFrame door{};
  // On false neither point is written; SA_DockingApproach relies on this call to fill both or
  // leave the choice to its fallback.
  if ((k->flags & kObjectContainer) == 0 || !SA_FindDoorwayFrame(k, &door)) return false;
  *target = door.pos;
  *approach = Sub(door.pos, Along(door.axis(), ship->radius + door.size));
  return true;
}

void SA_DockingApproach(SAState& state, const SpaceObject* ship, const SpaceObject* k,
                        Vec3* target, Vec3* approach) {
  const DockingExt* ext = Docking(k);
  if ((k->flags & kObjectContainer) == 0 || ext == nullptr) {
    *target = SA_ObjectPos(k);
  } else if (k->mainType == kMainGate) {
    // Carriers aim at the gate's centre instead of a spot around its entry.
    if (SA_IsCarrierClass(state, ship)) {
      *target = SA_ObjectPos(k);
    } else {
      // A random spot around the gate's entry, up to an eighth of a turn
      // either way.
      const int32_t a = foundation::RandomInclusive(16384) - 8192;
      const int32_t y = ext->entryPoint[1];
      // Turns the point (0, y) about the gate's z axis: a = 0 gives (0, y), a = 8192, an eighth of
      // a turn, gives about (-0.71 y, 0.71 y). The entry point's own x is not used.
      const Vec3 entry{Mul16(-int64_t{foundation::FixSin(a)}, y),
                       Mul16(foundation::FixCos(a), y), ext->entryPoint[2]};
      *target = ContainerPoint(k, entry);
    }
  } else if (SA_DoorwayApproach(ship, k, target, approach)) {
    // Both points are set already; going on would overwrite the approach point with the target.
    return;
  } else {
    *target = ContainerPoint(k, ext->entryPoint);
  }
  *approach = *target;
}

Vec3 SA_WaitingApproach(const SpaceObject* k) {
  const DockingExt* ext = Docking(k);
  DoorwayFrame door{};
  if ((k->flags & kObjectContainer) == 0 || ext == nullptr) return SA_ObjectPos(k);
  if (!SA_FindDoorwayFrame(k, &door)) return ContainerPoint(k, ext->approachPoint);
  const int32_t t = foundation::RandomInclusive(65536);
  const int32_t ring = k->mainType == kMainShip ? kWaitShipRing : kWaitDockRing;
  // Picks from the outer half of the ring: 9830 to 19660 at a carrier, 0.15 to 0.3 radii from the
  // axis.
  const int32_t r = ring / 2 + foundation::RandomInclusive(ring - ring / 2);
  // Negative, so outside the door: 1.1 to 1.6 radii of the container back along the axis.
  const int32_t out = -(kWaitNearest + foundation::RandomInclusive(32768));
  const Vec3 side = Along(Row(door.m, 0), Mul16(r, foundation::FixCos(t)));
  const Vec3 up = Along(Row(door.m, 1), Mul16(r, foundation::FixSin(t)));
  const Vec3 local = Add(Add(Along(door.axis(), out), side), up);
  return Add(door.pos, Along(local, k->radius));
}

int32_t SA_IsObjectBeforeContainer(const SpaceObject* ship, const SpaceObject* k) {
  if (ship == nullptr || k == nullptr || ship->mainType != kMainShip || ship->inst == nullptr)
    return 0;
  DoorwayFrame door{};
  if ((k->flags & kObjectContainer) == 0 || !SA_FindDoorwayFrame(k, &door)) return 0;
  const Vec3 axis = door.axis();
  if (Dot(Row(ship->inst->rotation, 2), axis) < kFacingDoor) return 0;
  Vec3 d = Sub(door.pos, SA_ObjectPos(ship));
  // Measured before SA_NormalizeVec changes `d` in place. The length runs to the doorway, not to
  // the container's centre, and with a radius of 10,000 may be at most 13,999.
  const int32_t length = SA_VecLength(d[0], d[1], d[2]);
  SA_NormalizeVec(d);
  // The first test was on the ship's heading, this one is on its place: the line from ship to door
  // must also lie within about 21 degrees of the axis, which rules out a ship beside or behind the
  // door.
  if (Dot(d, axis) < kFacingDoor) return 0;
  return int64_t{length} <= int64_t{k->radius.value()} * kBeforeReach / kFixOne ? 1 : 0;
}

}  // namespace space
