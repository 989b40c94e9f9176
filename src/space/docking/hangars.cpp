/*
 * Takes ships into containers and out again, moves hangar doors and finds places inside station
 * interiors. A ship put into a hangar or gate becomes a child of the container and gets a launch
 * flag; a launch works out its place and speed at the exit, puts it into the container's own
 * container and clears the flag. A ship set on a carrier's external slot goes straight back to the
 * sector instead, at the slot's position. Launch holds and door state live in the container's
 * docking extension, slot holds in the gate's. Launches, doors and hangar positions share one
 * doorway search.
 */
#include "space/docking/hangars.h"

#include <algorithm>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/containers.h"
#include "space/objects/courses.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/objects/space_vec.h"
#include "space/record/body_tables.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;
using foundation::Matrix3;
using foundation::Vector3;

constexpr uint32_t kObjectFlag4 = 0x4;
constexpr int32_t kGateLaunchHoldMs = 10000;
constexpr int32_t kHangarHoldMs = 10000;
constexpr int32_t kHoldSpeedTop = 17760;
constexpr int32_t kWarpInMs = 900;
constexpr int32_t kWarpInDistance = 1348650;  // 1,665,000 x 810,000 / 1,000,000
constexpr int32_t kOverrideWarp = 9;
constexpr int32_t kSlotPushBack = -2220;
constexpr int32_t kGateCarrierExitY = 11100;
// Compared with the dot product of two unit axes: above 0.8 the angle between them is less than
// about 37 degrees.
constexpr int32_t kAlongCarrier = 0xcccc;  // 0.8
constexpr int32_t kLeaveSpeed = 2666;
constexpr int32_t kLeaveDesiredSpeed = 8000;
constexpr int32_t kCarrierExtraSpeed = 8000;
constexpr int kPlaceTries = 20;

// The cast from a list node to its instance holds as long as the link is the first member of the
// instance.
b3d::B3DInst* InstOf(ListNode* n) { return reinterpret_cast<b3d::B3DInst*>(n); }
const b3d::B3DInst* InstOf(const ListNode* n) { return reinterpret_cast<const b3d::B3DInst*>(n); }

Vector3 V(const Vec3& v) { return {v[0], v[1], v[2]}; }
Vec3 W(const Vector3& v) { return {v.x, v.y, v.z}; }

// `v` turned by `m` (the frame of a parent).
Vec3 Turn(const Matrix3& m, const Vec3& v) {
  Vector3 out;
  foundation::VectorMulMatrix(m, V(v), out);
  return W(out);
}
// A row is one axis of a rotation. Row 2 is the axis along which ships are pushed out of doorways
// below.
Vec3 Row(const Matrix3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }
// Product of two 16.16 numbers, or of a plain length and a 16.16 factor. Adding 0x8000 rounds to
// nearest: 3 times 0x8000 (one half) is 98304, plus 32768 gives 131072, and the shift leaves 2.
// Results beyond 32 bits stop at the limits.
int32_t Mul16(int64_t a, int64_t b) { return Sat32((a * b + 0x8000) >> 16); }

// Sets rotation and angles of `o` from a matrix.
void SetRotation(SpaceObject* o, const Matrix3& m) {
  // Angles and matrix describe the same rotation and have to change together. The matrix is stored
  // as given and not rebuilt from the angles, so it keeps its precision.
  const foundation::Angles a = foundation::MatrixToAngles(m);
  o->angles = {a.yaw, a.pitch, a.roll};
  o->inst->rotation = m;
}

Matrix3 HalfTurn() {
  Matrix3 m;
  // A full circle has 0x10000 steps, so 0x8000 in yaw is 180 degrees.
  foundation::MatrixFromAngles(m, 0x8000, 0, 0);
  return m;
}

Matrix3 Times(const Matrix3& a, const Matrix3& b) {
  Matrix3 out;
  // Callers put an object's own rotation first and that of its parent last; the other order would
  // turn the object about the wrong axes.
  foundation::MatrixMultiply(a, b, out);
  return out;
}

DockingExt* Docking(SpaceObject* c) { return ExtAs<DockingExt>(c); }

const ShipType* ShipTypeOf(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || o->mainType != kMainShip) return nullptr;
  const TypeRecord* r = GetTypeRecord(state.types, kMainShip, o->subType);
  return r != nullptr ? &r->ship : nullptr;
}

// The slot instance of external slot `k` of carrier `c`, or null when c
// has no such slot.
b3d::B3DInst* ExternSlotInst(const SAState& state, const SpaceObject* c, int32_t k) {
  // The type record lists a cut path for each slot number, and the slot is the carrier's child
  // that plays this path with the slot body. Both have to match.
  const ShipType* type = ShipTypeOf(state, c);
  if (type == nullptr || type->dockBayExtern == 0 || c->inst == nullptr) return nullptr;
  // The bay size comes from the type record and may exceed the slot table, so it is capped before
  // k is used as an index.
  const int32_t slots = std::min<int32_t>(type->dockBaySize, kMaxDockSlots);
  if (k < 0 || k >= slots) return nullptr;
  const int32_t path = type->slots[static_cast<size_t>(k)];
  for (ListNode* n = c->inst->children.head(); !ListHead::isEnd(n); n = n->next) {
    b3d::B3DInst* child = InstOf(n);
    if (child->job.pathIndex == path && child->bodyId == kDockSlotBody) return child;
  }
  return nullptr;
}

bool HasExternSlots(const SAState& state, const SpaceObject* c) {
  const ShipType* type = ShipTypeOf(state, c);
  return type != nullptr && type->dockBayExtern != 0;
}

// Takes `s` out of where it is and appends it to c's children (or puts
// it at their head); its instance leaves its sector's scene.
bool MoveInto(SAState& state, SpaceObject* s, SpaceObject* c, bool atHead) {
  // A refused move returns before the relinking, so the child list of c is not touched here in
  // that case.
  if (SA_MoveIntoContainer(state, s, c) == 0) return false;
  if (atHead) {
    foundation::ListRemove(&s->node);
    foundation::ListAddHead(ChildrenOf(c), &s->node);
  }
  return true;
}

int32_t GateSlotOf(const GateExt* g, const SpaceObject* s) {
  // Gives the first match, so a null `s` would find the first empty slot and not -1. Callers pass
  // a ship.
  for (int i = 0; i < kGateSlots; ++i)
    if (g->slotObject[static_cast<size_t>(i)] == s) return i;
  return -1;
}

bool SlotFree(const GateExt* g, int i, int32_t now) {
  // A slot whose hold has run out counts as free even with its object still entered, so it can be
  // given away before the traffic clears it. The difference is taken on the clock's circle and
  // stays right across the wrap.
  return g->slotObject[static_cast<size_t>(i)] == nullptr ||
         foundation::TimeDiff(g->slotHold[static_cast<size_t>(i)], now) <= 0;
}

// Moves the other ships near a launching player object out of its way.
void ClearAroundPlayer(SAState& state, SpaceObject* s, SpaceObject* c) {
  // Reads the sector from the ship itself, so the launch must have put the ship there already;
  // before that, s->container would be the hangar.
  SpaceObject* sector = s->container;
  ListHead* children = ChildrenOf(sector);
  if (children == nullptr || children->first.next == nullptr) return;
  std::vector<SpaceObject*> near;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    if (o == s || o->mainType != kMainShip || (o->flags & kObjectDead) != 0) continue;
    // Carriers and small ships stay where they are, and so do ships on their way into a container,
    // whose course a sudden move would spoil.
    if (SA_IsCarrierClass(state, o) || SA_IsSmallClass(state, o)) continue;
    const auto* ship = ExtAs<ShipExt>(o);
    if (ship != nullptr && ship->courseType == kCourseIntoContainer) continue;
    // Twice the sum of both radii: 50 and 200 give 500. The distance is the largest of the three
    // axis differences, so the cleared space is a cube and not a ball. The sum is made in 64 bits
    // to keep large radii from overflowing.
    const int64_t reach = 2 * (int64_t{s->radius.value()} + o->radius.value());
    if (SA_MaxAxisDistance(SA_ObjectPos(o), SA_ObjectPos(s)) < reach) near.push_back(o);
  }
  for (SpaceObject* o : near) SA_PlaceSafelyNear(o, c);
}

// The cut of an interior, or null.
const b3d::J3DCut* InteriorCut(SAState& state, int32_t inner) {
  // A missing engine, type, cut or path table all end in null, which NthPath and CountPaths
  // accept, so the interior queries need no checks of their own.
  if (state.b3d == nullptr) return nullptr;
  const TypeRecord* r = GetTypeRecord(state.types, kMainStation, inner);
  if (r == nullptr || r->cutOnly.cut == 0) return nullptr;
  const b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, r->cutOnly.cut);
  return cut != nullptr && cut->paths != nullptr ? cut : nullptr;
}

bool IsPlatformBody(int32_t body) {
  const DoorwayRow* row = SA_FindDoorwayRow(body);
  return row != nullptr && (row->kind & 4) != 0;
}

// Path index of the i-th path of `cut` that `match` accepts, or -1.
template <typename Match>
int32_t NthPath(const b3d::J3DCut* cut, int32_t i, Match match) {
  // `i` counts the accepted paths from 0, while the result is an index into the whole cut. If
  // paths 2, 5 and 7 match and i is 1, path 2 takes i down to 0 and path 5 is returned.
  if (cut == nullptr || i < 0) return -1;
  for (int32_t p = 0; p < cut->pathCount; ++p) {
    if (!match(cut->paths[p].bodyId)) continue;
    if (i-- == 0) return p;
  }
  return -1;
}

template <typename Match>
int32_t CountPaths(const b3d::J3DCut* cut, Match match) {
  int32_t n = 0;
  if (cut != nullptr)
    for (int32_t p = 0; p < cut->pathCount; ++p) n += match(cut->paths[p].bodyId) ? 1 : 0;
  return n;
}

Vec3 FirstPosition(const b3d::J3DPath& path) {
  // A path without position keys stands at the origin.
  if (path.positionCount <= 0 || path.positions == nullptr) return Vec3{};
  return {path.positions[0].x, path.positions[0].y, path.positions[0].z};
}

Matrix3 FirstRotation(const b3d::J3DPath& path) {
  Matrix3 m;
  foundation::MatrixIdentity(m);
  if (path.rotationCount <= 0 || path.rotations == nullptr) return m;
  const b3d::J3DRotationKey& key = path.rotations[0];
  // Keys come in two forms. Without the axis-angle flag, the angle and the first two axis words
  // are yaw, pitch and roll; with it they are a turn about an axis, for which a quaternion may be
  // ready or is made here. The key itself is not changed.
  if ((key.flags & b3d::kKeyAxisAngle) == 0) {
    foundation::MatrixFromAngles(m, key.angle, key.axis[0], key.axis[1]);
  } else if ((key.flags & b3d::kKeyQuatReady) != 0) {
    foundation::MatrixFromQuat(key.q, m);
  } else {
    foundation::Quat q;
    foundation::QuatFromAxisAngle(key.angle, key.axis[0], key.axis[1], key.axis[2], q);
    foundation::MatrixFromQuat(q, m);
  }
  return m;
}

bool JobRunning(const b3d::B3DInst* inst) {
  // Both bits are tested, as an ended job may still carry its running bit.
  return (inst->job.flags & (b3d::kJobRunning | b3d::jobs::kJobEnded)) == b3d::kJobRunning;
}

bool IsDoorPart(const b3d::B3DInst* inst) {
  return (static_cast<uint16_t>(inst->markerSpare) & 0x10) != 0;
}

// Starts the paths of door cut `cutId` on the door parts of `doorway`,
// each path on the first idle part with its body. False when the cut does
// not load; `started` tells whether any part got a job.
bool StartDoorCut(SAState& state, b3d::B3DInst* doorway, int32_t cutId, bool* started) {
  b3d::B3DEngine& engine = *state.b3d;
  // Clearing the running bit makes the door parts idle, so the check in the loop below passes over
  // just those that were given a path in this call. That is how two paths with the same body reach
  // two different parts. The bits are cleared even if the cut then fails to load.
  for (ListNode* n = doorway->children.head(); !ListHead::isEnd(n); n = n->next)
    if (IsDoorPart(InstOf(n))) InstOf(n)->job.flags &= ~b3d::kJobRunning;
  const b3d::J3DCut* cut = b3d::J3D_GetCut(engine, cutId);
  // Returns before `started` is written, so the caller has to set it beforehand.
  if (cut == nullptr || cut->paths == nullptr) return false;
  *started = false;
  for (int32_t i = 0; i < cut->pathCount; ++i) {
    const int32_t body = cut->paths[i].bodyId;
    if (body < 0) continue;
    for (ListNode* n = doorway->children.head(); !ListHead::isEnd(n); n = n->next) {
      b3d::B3DInst* part = InstOf(n);
      if (!IsDoorPart(part) || part->bodyId != body || JobRunning(part)) continue;
      b3d::jobs::J3D_JobStart(engine, *part, *cut, i, 0, 0);
      *started = true;
      break;
    }
  }
  return true;
}

}  // namespace

// --- Doorways ----------------------------------------------------------------

b3d::B3DInst* SA_FindDoorwayInst(const SpaceObject* c) {
  if (c == nullptr || (c->flags & kObjectContainer) == 0 || c->cutId == 0 || c->inst == nullptr)
    return nullptr;
  // The container's own instance may be the doorway; its children are searched only if it is not.
  if (SA_IsDoorwayBody(c->inst->bodyId)) return c->inst;
  return SA_FindNextDoorwayInst(c, nullptr);
}

// Goes on behind `previous` in the child list. With null, or an instance that hangs below
// something else, it starts at the first child, so a caller can walk through the doorways by
// passing back the last result.
b3d::B3DInst* SA_FindNextDoorwayInst(const SpaceObject* c, const b3d::B3DInst* previous) {
  if (c == nullptr || c->inst == nullptr) return nullptr;
  const ListNode* n = c->inst->children.first.next;
  if (n == nullptr) return nullptr;
  if (previous != nullptr && previous->parent == c->inst) n = previous->link.next;
  for (; n != nullptr && !ListHead::isEnd(n); n = n->next)
    if (SA_IsDoorwayBody(InstOf(n)->bodyId)) return const_cast<b3d::B3DInst*>(InstOf(n));
  return nullptr;
}

// --- Into hangars and slots ----------------------------------------------------

int32_t SA_PlaceInHangar(SAState& state, SpaceObject* s, SpaceObject* c, int32_t k) {
  // Besides null and unfit objects this refuses a container that already lies inside `s`, as the
  // move would close a ring in the tree of containers.
  if (s == nullptr || c == nullptr || s == c || s->mainType == kMainSector ||
      !SA_IsContainer(c) || SA_IsInside(c, s))
    return kHangarRefused;
  const int32_t now = SA_GameTime(state);
  // Ships of the carrier class take no gate slot. They fall through to the plain hangar case at
  // the end and wait in the gate like in a dock.
  if (c->mainType == kMainGate && !SA_IsCarrierClass(state, s)) {
    auto* g = ExtAs<GateExt>(c);
    if (g == nullptr) return kHangarRefused;
    const int usable = s == state.playerObject ? kGateSlotsPlayer : kGateSlotsOthers;
    int free[kGateSlots];
    int count = 0;
    for (int i = 0; i < usable; ++i)
      if (SlotFree(g, i, now)) free[count++] = i;
    if (count == 0) return kHangarRefused;
    if (!MoveInto(state, s, c, true)) return kHangarRefused;
    // Picks one of the free slots at random. With three free and a draw of 20000, 60000 / 32768
    // gives entry 1; draws below 32768 keep the index under the count.
    const int chosen = free[static_cast<int64_t>(count) * foundation::Rand() / 32768];
    g->slotObject[static_cast<size_t>(chosen)] = s;
    g->slotHold[static_cast<size_t>(chosen)] = foundation::TimeAdd(kGateSlotHoldMs, now);
    // The gate is its container now, so that the traffic launches it.
    s->flags |= kObjectLaunchFromHangar;
    return kHangarWaiting;
  }
  if (c->mainType == kMainShip && HasExternSlots(state, c)) {
    // The slot is checked before the ship leaves where it is.
    b3d::B3DInst* slot = ExternSlotInst(state, c, k);
    if (slot == nullptr || s->inst == nullptr || c->inst == nullptr) return kHangarRefused;
    if (!MoveInto(state, s, c, false)) return kHangarRefused;
    s->flags &= ~kObjectLaunchFromHangar;
    const Matrix3& cr = c->inst->rotation;
    // The slot's position is in the carrier's frame, so it is turned by the carrier's rotation and
    // added to the carrier's position.
    s->inst->position = V(Add(SA_ObjectPos(c), Turn(cr, W(slot->position))));
    SetRotation(s, Times(slot->rotation, cr));
    s->speed = s->desiredSpeed = 0;
    const Matrix3& sr = s->inst->rotation;
    // The ship's own speed is zero here, so its motion comes from this push alone: the carrier's
    // push, the carrier's speed along the ship's axis 2 and a shove of -2220 along its axis 1.
    // Without the carrier's share the ship would fall behind at once.
    s->pushVelocity = Add(Add(c->pushVelocity, Along(Row(sr, 1), kSlotPushBack)),
                          Along(Row(sr, 2), c->speed));
    // The ship ends up beside the carrier in the sector and not as its child. That is why the
    // launch flag was cleared: nothing has to launch it later.
    SA_PutIntoSector(state, s, c->container);
    if (auto* ship = ExtAs<ShipExt>(s)) ship->nextDecision = now;
    s->flags &= ~kObjectFlag4;
    return kHangarOnSlot;
  }
  // Ships without a gate or external slot join the end of the child list and wait for a launch.
  if (!MoveInto(state, s, c, false)) return kHangarRefused;
  s->flags |= kObjectLaunchFromHangar;
  return kHangarWaiting;
}

// --- Out of them -----------------------------------------------------------------

void SA_LaunchFromContainer(SAState& state, SpaceObject* s, SpaceObject* c) {
  if (s == nullptr || c == nullptr || s == c) return;
  const int32_t now = SA_GameTime(state);
  const bool gate = c->mainType == kMainGate;
  const bool carrierClass = SA_IsCarrierClass(state, s);
  if (DockingExt* d = Docking(c)) {
    // Gates hold the next launch for a flat 10000 ms. Other containers add a part that depends on
    // the ship's base top speed; it is 0 for a fighter, which makes 100000 + 10000 = 110000.
    int32_t hold = kGateLaunchHoldMs;
    if (!gate)
      hold = kHangarHoldMs +
             SA_MapRangeClamped(SA_CalcBaseMaxSpeed(state, s), 0, kHangarHoldMs, kHoldSpeedTop, 0);
    d->timeWord = foundation::TimeAdd(hold, now);
  }
  auto* ship = ExtAs<ShipExt>(s);
  if (ship != nullptr) ship->courseType = kCourseIdle;
  if (s->inst == nullptr || c->inst == nullptr) return;
  const Matrix3 cr = c->inst->rotation;
  const Vec3 cpos = SA_ObjectPos(c);
  const DockingExt* cd = Docking(c);
  // Entry and approach points are 16.16 fractions of the container's radius and become lengths
  // only when multiplied by it.
  const Vec3 entry = cd != nullptr ? cd->entryPoint : Vec3{};
  if (gate) {
    Vec3 offset;
    if (!carrierClass) {
      const auto* g = ExtAs<GateExt>(c);
      const int32_t i = g != nullptr ? GateSlotOf(g, s) : -1;
      // A ship that holds no slot stays where it is, and its task waits.
      if (i < 0) return;
      // Slots lie 15 degrees apart on a circle around the gate's axis 2, with slot 3 at angle 0.
      // Slot 0 gets -3 x 65536 / 24 = -8192, which is -45 degrees, and slot 5 gets 5461, about 30
      // degrees.
      const int32_t a = (i - 3) * 65536 / 24;
      offset = {Mul16(foundation::FixSin(a), entry[1]), -Mul16(foundation::FixCos(a), entry[1]),
                entry[2]};
      for (int32_t& v : offset) v = Mul16(v, c->radius.value());
      // The ship's radius is already a length, so it is taken off after the scaling.
      offset[2] = Sat32(int64_t{offset[2]} - s->radius.value());
    } else {
      // Carriers leave at a fixed height that does not grow with the gate; only the offset along
      // axis 2 is scaled by the radius.
      offset = {0, kGateCarrierExitY, Sat32(int64_t{Mul16(entry[2], c->radius.value())} - s->radius.value())};
    }
    s->inst->position = V(Add(cpos, Turn(cr, offset)));
    SetRotation(s, Times(HalfTurn(), cr));
    if (ship != nullptr) {
      ship->courseType = kCourseWarpIn;
      ship->warpDirection = 1;
      ship->warpEnd = foundation::TimeAdd(kWarpInMs, now);
      // The target is the exit place just worked out. It has to be stored before the ship is moved
      // 1348650 units out along the gate's axis 2, the point from which it warps in for 900 ms.
      ship->targetPoint = SA_ObjectPos(s);
      ship->commandTarget = c;
    }
    s->flags |= kObjectWarping;
    s->inst->position =
        V(Add(SA_ObjectPos(s), Along(Row(cr, 2), kWarpInDistance)));
    b3d::B3D_InstSetOverrideEffectPar(s->inst, kOverrideWarp, 0);
  } else {
    int32_t push = 0;
    if (b3d::B3DInst* door = SA_FindDoorwayInst(c)) {
      s->inst->position = V(Add(cpos, Turn(cr, W(door->position))));
      // The rotation is set before the push below, which runs along the ship's new axis 2. The
      // half turn points the ship against the doorway's own axis.
      SetRotation(s, Times(Times(HalfTurn(), door->rotation), cr));
      push = s->radius.value() / 8;
    } else {
      Vec3 out = Turn(cr, entry);
      for (int32_t& v : out) v = Mul16(v, c->radius.value());
      s->inst->position = V(Add(cpos, out));
      const Vec3 approach = cd != nullptr ? cd->approachPoint : Vec3{};
      Vec3 angles = c->angles;
      // If the approach point does not lie farther along axis 2 than the entry point, the ship
      // faces about: a yaw of 0xC000 plus 0x8000, cut to 16 bits, is 0x4000, and the pitch changes
      // sign.
      if (approach[2] <= entry[2]) angles = {(c->angles[0] + 0x8000) & 0xFFFF, -c->angles[1], c->angles[2]};
      SA_SetRot(s, angles[0], angles[1], angles[2]);
      // Without a doorway the ship is pushed two of its radii away from the entry point, much more
      // than the eighth of a radius used at a doorway.
      push = Sat32(2 * int64_t{s->radius.value()});
    }
    s->inst->position = V(Add(SA_ObjectPos(s), Along(Row(s->inst->rotation, 2), push)));
  }
  // A ship that leaves a carrier roughly along its heading starts at the carrier's speed, or the
  // carrier would run into it. Other launches start at a fixed slow speed.
  if (c->mainType == kMainShip && Dot(Row(cr, 2), Row(s->inst->rotation, 2)) > kAlongCarrier) {
    s->speed = c->speed;
    s->desiredSpeed = Sat32(int64_t{c->speed} + kCarrierExtraSpeed);
  } else {
    s->speed = kLeaveSpeed;
    s->desiredSpeed = kLeaveDesiredSpeed;
  }
  // The ship's own top speed has the last word, so a slow ship leaving a fast carrier does not aim
  // for a speed it cannot reach.
  s->desiredSpeed = std::min(s->desiredSpeed, SA_CalcMaxSpeed(state, s));
  SA_PutIntoSector(state, s, c->container);
  if (ship != nullptr) ship->nextDecision = now;
  s->flags &= ~kObjectLaunchFromHangar;
  // Runs after the ship has entered the sector, because it searches the ship's container. A player
  // ship that warps in through a gate slot is left out.
  if (s == state.playerObject && !(gate && !carrierClass)) ClearAroundPlayer(state, s, c);
  SA_CompleteCommand(state, s, kResultDone);
  s->flags &= ~kObjectFlag4;
}

void SA_StartAllFromHangar(SAState& state, SpaceObject* c) {
  // Looks at neither doors nor holds: the flagged ships leave in one call. Each launch writes a
  // new hold, so the hold of the last one is what remains.
  ListHead* children = ChildrenOf(c);
  if (children == nullptr || children->first.next == nullptr) return;
  // A launch moves the child out of the list, so the waiting ones are
  // taken first and each is checked to be inside still.
  std::vector<SpaceObject*> waiting;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next)
    if ((ObjectOfNode(n)->flags & kObjectLaunchFromHangar) != 0) waiting.push_back(ObjectOfNode(n));
  for (SpaceObject* s : waiting) {
    if (s->container != c || (s->flags & kObjectLaunchFromHangar) == 0) continue;
    SA_LaunchFromContainer(state, s, c);
  }
}

// --- Doors ---------------------------------------------------------------------

void SA_OperateHangarDoors(SAState& state, SpaceObject* c, int32_t mode) {
  DockingExt* d = Docking(c);
  if (d == nullptr || mode < kDoorModeOpen || mode > kDoorModeCloseNow) return;
  const bool open = mode == kDoorModeOpen || mode == kDoorModeOpenNow;
  if (c->cutId == 0) {
    d->doorState = open ? kDoorOpen : kDoorClosed;
    return;
  }
  b3d::B3DInst* doorway = SA_FindDoorwayInst(c);
  const DoorwayRow* row = doorway != nullptr ? SA_FindDoorwayRow(doorway->bodyId) : nullptr;
  if (row == nullptr || state.b3d == nullptr) {
    // A cut without a doorway has no doors to move: they count as open or
    // closed at once, or the hangar could never launch a ship again.
    d->doorState = open ? kDoorOpen : kDoorClosed;
    return;
  }
  // A part counts as busy while it plays a door cut. A job of the container's own cut does not
  // count, since that may run all the time.
  bool busy = false;
  for (ListNode* n = doorway->children.head(); !ListHead::isEnd(n); n = n->next) {
    const b3d::B3DInst* part = InstOf(n);
    if (IsDoorPart(part) && part->job.cutId != c->cutId && JobRunning(part)) busy = true;
  }
  if (!open) {
    // A plain close does nothing while a door cut plays or the doors are shut already; the
    // immediate mode passes this check.
    if (mode == kDoorModeClose && (d->doorState == kDoorClosed || busy)) return;
    const bool hidden = (doorway->flags & b3d::kInstVisible) == 0 || doorway->lod > 0;
    // Closing takes two calls: the first starts the closing cut, and a later one, once the parts
    // are idle, finds the closing state and sets closed. A doorway that is invisible or drawn at a
    // lower detail level skips the middle state.
    d->doorState =
        d->doorState == kDoorClosing || mode == kDoorModeCloseNow || hidden ? kDoorClosed : kDoorClosing;
  } else {
    if (mode == kDoorModeOpen && (d->doorState == kDoorOpen || busy)) return;
    // Opening works in the same two calls, but a hidden doorway does not shorten it.
    d->doorState = d->doorState == kDoorOpening || mode == kDoorModeOpenNow ? kDoorOpen : kDoorOpening;
  }
  // The state just chosen is also the index of its cut. An entry of 0 means nothing to play, and
  // the state stands as set.
  const int32_t cut = row->cuts[static_cast<size_t>(d->doorState)];
  if (cut == 0) return;
  const int32_t final = open ? kDoorOpen : kDoorClosed;
  bool started = false;
  // If the cut does not load, nothing could ever finish it, so the doors go to their end state at
  // once.
  if (!StartDoorCut(state, doorway, cut, &started)) {
    d->doorState = final;
    return;
  }
  if (!started && !busy) d->doorState = final;
}

// --- External slots ---------------------------------------------------------------

int32_t SA_SetShipExternDockSlot(SAState& state, SpaceObject* carrier, int32_t k,
                                 SpaceObject* ship) {
  // Changes just what is shown on the slot; the ship object is neither moved nor docked. The
  // result is 0 if the slot cannot be used and 1 once it has been emptied, even when no new ship
  // could be shown.
  if (carrier == nullptr || carrier->mainType != kMainShip) return 0;
  if (ship != nullptr && ship->mainType != kMainShip) return 0;
  b3d::B3DInst* slot = ExternSlotInst(state, carrier, k);
  if (slot == nullptr || state.b3d == nullptr) return 0;
  b3d::B3DEngine& engine = *state.b3d;
  for (ListNode* n = slot->children.head(), *next = nullptr; !ListHead::isEnd(n); n = next) {
    // The next node is read first, because freeing the instance takes its link with it.
    next = n->next;
    b3d::B3D_InstFree(engine, InstOf(n));
  }
  if (ship == nullptr) return 1;
  const TypeRecord* r = GetTypeRecord(state.types, kMainShip, ship->subType);
  if (r == nullptr) return 1;
  b3d::B3DInst* look = b3d::B3D_InstAlloc(engine);
  if (look == nullptr) return 1;
  foundation::MatrixIdentity(look->rotation);
  if (state.bodies.setBody != nullptr) {
    state.bodies.setBody(state.bodies.context, look, r->body, 0);
  } else if (b3d::B3D_InstSetBody(engine, look, r->body) == 0) {
    look->bodyId = r->body;
  }
  if (state.bodies.makeCollisionModel != nullptr)
    state.bodies.makeCollisionModel(state.bodies.context, look, CollisionShape::Box, 0, 0, 0);
  // Body and cut parts are finished before the model is hung on the slot, so an incomplete model
  // does not show there.
  if (r->ship.cut != 0) SA_BuildCutInstances(state, r->ship.cut, look, nullptr);
  b3d::B3D_InstAddToInst(engine, look, slot);
  return 1;
}

// --- Landing ---------------------------------------------------------------------

void SA_LandAllObjectsInHangar(SAState& state, SpaceObject* c) {
  // Searches the container's surroundings, not its children: ships still flying towards it count
  // as landed when they are near their target point. It ends their course and reports the command
  // done, but does not move them inside itself.
  if (c == nullptr || c->container == nullptr) return;
  ListHead* children = ChildrenOf(c->container);
  if (children == nullptr || children->first.next == nullptr) return;
  std::vector<SpaceObject*> landed;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
    if (ship == nullptr || ship->courseType != kCourseIntoContainer || ship->commandTarget != c)
      continue;
    const Vec3 p = SA_ObjectPos(o);
    const Vec3& t = ship->targetPoint;
    const int32_t distance = SA_VecLength(Sat32(int64_t{t[0]} - p[0]), Sat32(int64_t{t[1]} - p[1]),
                                          Sat32(int64_t{t[2]} - p[2]));
    // For a radius of 20000 a ship lands below a distance of 10000; at exactly 10000 it does not.
    if (distance < c->radius.value() / 2) landed.push_back(o);
  }
  // Answers run script code, which may free any of them: ids are looked
  // up again.
  std::vector<int32_t> ids;
  for (SpaceObject* o : landed) ids.push_back(o->id);
  for (int32_t id : ids) {
    SpaceObject* o = SA_GetObjectByID(state, id);
    auto* ship = ExtAs<ShipExt>(o);
    if (ship == nullptr) continue;
    // The course is ended before the command is answered, since the ship may be gone after the
    // answer.
    ship->courseType = kCourseIdle;
    SA_CompleteCommand(state, o, kResultDone);
  }
}

int32_t SA_LandObjectOnPlatform(SAState& state, SpaceObject* ship, SpaceObject* station,
                                int32_t i) {
  if (ship == nullptr || station == nullptr || ship->inst == nullptr || station->inst == nullptr ||
      station->cutId == 0 || state.b3d == nullptr)
    return 0;
  const b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, station->cutId);
  if (cut == nullptr || cut->paths == nullptr) return 0;
  // `i` counts platforms and not paths. If the station has fewer, the result is 0 and the ship has
  // not been touched.
  const int32_t p = NthPath(cut, i, IsPlatformBody);
  if (p < 0) return 0;
  const b3d::J3DPath& path = cut->paths[p];
  const Matrix3& sr = station->inst->rotation;
  // The platform's place is the first key of its path in the station's frame, turned and shifted
  // with the station.
  ship->inst->position = V(Add(SA_ObjectPos(station), Turn(sr, FirstPosition(path))));
  const foundation::Angles a = foundation::MatrixToAngles(Times(FirstRotation(path), sr));
  SA_SetRot(ship, a.yaw, a.pitch, a.roll);
  return 1;
}

void SA_SetToHangarPos(SpaceObject* ship, const SpaceObject* c) {
  if (ship == nullptr || ship->inst == nullptr || c == nullptr) return;
  b3d::B3DInst* door = SA_FindDoorwayInst(c);
  if (door == nullptr) return;
  const Matrix3& cr = c->inst->rotation;
  const Vec3 doorPos = Add(SA_ObjectPos(c), Turn(cr, W(door->position)));
  const foundation::Angles a = foundation::MatrixToAngles(Times(door->rotation, cr));
  // Half a turn off the doorway's yaw, kept in 16 bits: 0x2000 becomes 0xA000. The offset in the
  // next line uses this new rotation, so the order matters.
  SA_SetRot(ship, static_cast<int16_t>(a.yaw - 32768) & 0xFFFF, -a.pitch, -a.roll);
  ship->inst->position = V(Add(doorPos, Along(Row(ship->inst->rotation, 2), ship->radius.value() / 8)));
}

// --- Free places -------------------------------------------------------------------

int32_t SA_PlaceSafely(int32_t x, int32_t y, int32_t z, SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return 0;
  // The overlap test works on the object where it stands, so it is moved first and tested
  // afterwards. If no try succeeds, it stays at the last place tried.
  o->inst->position = {x, y, z};
  if (!SA_OverlapsAny(o)) return 1;
  const int64_t centre[3] = {x, y, z};
  // Doubling twenty times would leave 32 bits; it stops at their top.
  int64_t r = o->radius.value();
  for (int attempt = 0; attempt < kPlaceTries; ++attempt) {
    const Vec3 d = SA_RandomPlaceDirection();
    // Dividing by the largest component scales the direction to a cube; the lower limit of 1
    // prevents a division by zero.
    const int64_t m = std::max<int64_t>(SA_MaxAbs3(d[0], d[1], d[2]), 1);
    const int64_t reach = r + 2 * int64_t{o->radius.value()};
    int32_t p[3];
    for (size_t i = 0; i < 3; ++i) {
      const int64_t k = int64_t{foundation::Rand()} * 16 / 32768;
      // Each axis gets its own factor from 1/16 to 16/16. With radius 100 the first reach is 100 +
      // 200 = 300, so the longest axis moves by 18 to 300 units; the next try has a reach of 400.
      p[i] = Sat32(centre[i] + d[i] * reach * (1 + k) / (16 * m));
    }
    o->inst->position = {p[0], p[1], p[2]};
    if (!SA_OverlapsAny(o)) return 1;
    r = std::min<int64_t>(2 * r, INT32_MAX);
  }
  return 0;
}

int32_t SA_IsWarpOutSlotAvailable(const SAState& state, const SpaceObject* gate) {
  const auto* g = gate != nullptr && gate->mainType == kMainGate ? ExtAs<GateExt>(gate) : nullptr;
  if (g == nullptr) return 0;
  const int32_t now = SA_GameTime(state);
  // Checks the slots that ships other than the player may take, so the answer holds for those.
  for (int i = 0; i < kGateSlotsOthers; ++i)
    if (SlotFree(g, i, now)) return 1;
  return 0;
}

// --- Interiors -----------------------------------------------------------------------

int32_t SA_GetInnerTypeNumPlatforms(SAState& state, int32_t inner) {
  // An interior that has no cut counts as having 0 platforms.
  return CountPaths(InteriorCut(state, inner), IsPlatformBody);
}

bool SA_GetInnerTypePlatformPos(SAState& state, int32_t inner, int32_t i, Vec3* out) {
  const b3d::J3DCut* cut = InteriorCut(state, inner);
  const int32_t p = NthPath(cut, i, IsPlatformBody);
  // On failure `out` keeps its old value, so the caller must look at the result first.
  if (p < 0) return false;
  *out = FirstPosition(cut->paths[p]);
  return true;
}

int32_t SA_GetInnerTypeNumContainer(SAState& state, int32_t inner) {
  // Places for containers are the paths marked with the no-instance body, so the cut holds their
  // position without showing anything there.
  return CountPaths(InteriorCut(state, inner), [](int32_t b) { return b == kNoInstanceBody; });
}

bool SA_GetInnerTypeContainerPosAndRot(SAState& state, int32_t inner, int32_t i, Vec3* pos,
                                       Vec3* angles) {
  const b3d::J3DCut* cut = InteriorCut(state, inner);
  const int32_t p = NthPath(cut, i, [](int32_t b) { return b == kNoInstanceBody; });
  if (p < 0) return false;
  *pos = FirstPosition(cut->paths[p]);
  // The position and angles come from the first keys and are in the interior's own frame; no
  // station's rotation is applied.
  const foundation::Angles a = foundation::MatrixToAngles(FirstRotation(cut->paths[p]));
  *angles = {a.yaw, a.pitch, a.roll};
  return true;
}

}  // namespace space
