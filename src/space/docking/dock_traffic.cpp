/*
 * Steps the doors, launches, guide lights and cut animations of a sector's objects.
 * SA_StepDockTraffic lists the sector's children, steps the containers and gates among them, then
 * restarts finished cuts near a camera. Hangars, station lights and gate lights share the
 * extension's `timeWord`, a time before which a hold is in force, and the lights keep their own
 * step time in `guideNextTime` and their bright row in `guideRow`. The number of lit rows is not
 * stored: it is counted from the light instances under the parent on each step, so rows must be
 * added and removed in order.
 */
#include "space/docking/dock_traffic.h"

#include "b3d/scene/tree_walk.h"

#include <algorithm>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "space/docking/hangars.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/objects/walk_hints.h"
#include "space/record/type_tables.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;
using foundation::TimeAdd;
using foundation::TimeDiff;

// A ship flying in keeps `timeWord` this far ahead, so the doors stay open and other launches wait
// for up to two seconds after the last sign of it.
constexpr int32_t kApproachHoldMs = 2000;
// A gate whose `timeWord` lies less than this ahead shows its lights running outwards.
constexpr int32_t kJustLeftMs = 40000;
constexpr uint32_t kInst2DBody = 0x4000;
constexpr uint32_t kInstLightsShown = 0x200000;
constexpr uint32_t kFlags2AlwaysSeen = 0x200;
constexpr int32_t kSeenRadii = 64;
// Bodies of the guide lights: coming in, held launch, near the entrance,
// a gate's resting row; 214 is also the chaser of a gate.
constexpr int32_t kBodyIncoming = 214;
constexpr int32_t kBodyLeaving = 265;
constexpr int32_t kBodyNear = 30;
constexpr int32_t kBodyGateRest = 200;
constexpr foundation::Units kStationLightSmall{1000};
constexpr foundation::Units kStationLightLarge{4000};
constexpr foundation::Units kGateLightSmall{15000};
constexpr foundation::Units kGateLightLarge{45000};
constexpr int32_t kMarkerOffset = 73728;
constexpr uint32_t kMarkerFlags = 0x4040;
constexpr int32_t kMarkerVariant = -1;

b3d::B3DInst* InstOf(ListNode* n) { return reinterpret_cast<b3d::B3DInst*>(n); }

bool IsLight(const b3d::B3DInst* inst) {
  return (static_cast<uint16_t>(inst->markerSpare) & kRoleGuideLight) != 0;
}

// Lights and markers change bodies every frame; one that has its body
// already keeps it.
void GiveBody(const SAState& state, b3d::B3DInst* inst, int32_t body, int32_t variant = 0) {
  // Compares the body alone: a call that differs just in `variant` changes nothing.
  if (inst->bodyId != body) SA_GiveInstBody(state, inst, body, variant);
}

b3d::B3DInst* LightsParent(const SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return nullptr;
  // Lights hang below the instance whose axes their positions use: the gate itself, a doorway
  // where there is one, else the object's own body. Counting, stepping and adding must agree on
  // this parent or rows would be added without end.
  if (o->mainType == kMainGate) return o->inst;
  b3d::B3DInst* door = SA_FindDoorwayInst(o);
  return door != nullptr ? door : o->inst.get();
}

// The guide lights under `parent`, in child order, into `out`.
void CollectLights(b3d::B3DInst* parent, std::vector<b3d::B3DInst*>& out) {
  out.clear();
  if (parent == nullptr) return;
  for (ListNode* n = parent->children.head(); !ListHead::isEnd(n); n = n->next)
    if (IsLight(InstOf(n))) out.push_back(InstOf(n));
}

// `ownerWord` holds the row plus one, so a light with a zero there gives -1 and matches no row.
int32_t RowOf(const b3d::B3DInst* light) { return light->ownerWord - 1; }

b3d::B3DInst* NewLight(SAState& state, b3d::B3DInst* parent, int32_t row, int32_t body,
                       foundation::Units size, const foundation::Vector3& pos) {
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(*state.b3d);
  // With no instance to be had the row stays short of a light, and the next count of rows comes
  // out lower.
  if (inst == nullptr) return nullptr;
  foundation::MatrixIdentity(inst->rotation);
  GiveBody(state, inst, body);
  inst->flags |= kInst2DBody;
  b3d::B3D_InstSetSize(inst, size);
  inst->markerSpare = static_cast<int16_t>(kRoleGuideLight);
  inst->ownerWord = row + 1;
  inst->position = pos;
  b3d::B3D_InstAddToInst(*state.b3d, inst, parent);
  return inst;
}

void FreeRow(SAState& state, const std::vector<b3d::B3DInst*>& lights, int32_t row) {
  // Walks the collected list, not the parent's children, so that freeing an instance does not
  // break the walk. The freed pointers stay in `lights`, which must not be used afterwards.
  for (b3d::B3DInst* light : lights)
    if (RowOf(light) == row) b3d::B3D_InstFree(*state.b3d, light);
}

bool Reached(int32_t now, int32_t time) { return TimeDiff(now, time) >= 0; }

// Adds the next row of lights: the first at once, the others one per step.
void BuildRows(SAState& state, SpaceObject* o, DockingExt* d, b3d::B3DInst* parent, int32_t rows,
               int32_t body, bool gate, int32_t now) {
  // `rows` is the count of rows present and so also the number of the next one: with 3 rows, 0 to
  // 2, row 3 is added.
  if (rows >= kGuideRows) return;
  if (rows == 0) {
    // The first step is timed from now, as the old step time may lie far back and would let the
    // next rows follow without a pause.
    d->guideNextTime = TimeAdd(kGuideStepMs, now);
    parent->flags |= kInstLightsShown;
  } else if (Reached(now, d->guideNextTime)) {
    // Timed from the last step, not from now, so that frame times do not add up to a drift. After
    // a long frame the following calls catch up, one row each.
    d->guideNextTime = TimeAdd(kGuideStepMs, d->guideNextTime);
  } else {
    return;
  }
  if (gate) SA_AddGateLightRow(state, o, rows, body);
  else SA_AddStationLightRow(state, o, rows, body);
}

// Steps the chaser row while the step time has been reached: down (7
// after 0) or up (0 after 7).
void StepChaser(DockingExt* d, int32_t now, bool down) {
  // Makes up for the steps a long frame missed, and leaves the next step time after `now`, which
  // the size formulas of the callers build on.
  while (Reached(now, d->guideNextTime)) {
    d->guideNextTime = TimeAdd(kGuideStepMs, d->guideNextTime);
    // Adding 7 of 8 rows steps back by one without a negative remainder: 0 becomes 7, 3 becomes 2.
    d->guideRow = ((d->guideRow % kGuideRows) + (down ? kGuideRows - 1 : 1)) % kGuideRows;
  }
}

// Advances the step time past now without moving the chaser.
void KeepStepTime(DockingExt* d, int32_t now) {
  while (Reached(now, d->guideNextTime)) d->guideNextTime = TimeAdd(kGuideStepMs, d->guideNextTime);
}

// Once the step time is reached, the highest row of `lights` goes.
void DropRow(SAState& state, DockingExt* d, const std::vector<b3d::B3DInst*>& lights,
             int32_t rows, int32_t now) {
  // One row per call at most. Taking the highest keeps the rest numbered from 0 without a gap, as
  // BuildRows needs when the lights come on again half way.
  if (rows <= 0 || !Reached(now, d->guideNextTime)) return;
  d->guideNextTime = TimeAdd(kGuideStepMs, d->guideNextTime);
  FreeRow(state, lights, rows - 1);
}

foundation::Units Ratio(int64_t value, foundation::Units unit) {
  // `unit` times `value` over the step length: a value of kGuideStepMs gives `unit` itself, twice
  // that gives double.
  return foundation::MulDiv(unit, value, kGuideStepMs);
}

bool IsStation(const SpaceObject* o) { return o->mainType == kMainDock || o->mainType == kMainFactory; }

// Carriers whose bay lies inside (not on external slots).
bool IsInternalBayCarrier(const SAState& state, const SpaceObject* o) {
  if (o->mainType != kMainShip) return false;
  const TypeRecord* r = GetTypeRecord(state.types, kMainShip, o->subType);
  // Without a type record the ship counts as having no inner bay, and its doors are not stepped.
  return r != nullptr && r->ship.dockBayExtern == 0;
}

void StepGate(SAState& state, SpaceObject* g, int32_t now) {
  SA_StepGateLights(state, g);
  SA_StartAllFromHangar(state, g);
  if (auto* gate = ExtAs<GateExt>(g)) {
    for (int i = 0; i < kGateSlots; ++i) {
      if (!Reached(now, gate->slotHold[static_cast<size_t>(i)])) continue;
      // A slot that has run out is set to `now` again on each step, so its hold never falls behind
      // the clock; its object is forgotten with it.
      gate->slotHold[static_cast<size_t>(i)] = now;
      gate->slotObject[static_cast<size_t>(i)] = nullptr;
    }
  }
}

void StepHangar(SAState& state, SpaceObject* c, DockingExt* d, int32_t now) {
  const bool flyingIn = (c->flags & kObjectShipFlyingIn) != 0;
  // Also shortens a longer hold: a `timeWord` 10 seconds ahead is set to 2 seconds ahead. One that
  // lies 2 seconds or more back is left alone here and brought to `now` at the end, to be renewed
  // on the next step if a ship is still flying in.
  if (flyingIn && TimeDiff(now, d->timeWord) < kApproachHoldMs)
    d->timeWord = TimeAdd(kApproachHoldMs, now);
  SpaceObject* first = nullptr;
  SpaceObject* player = nullptr;
  if (ListHead* children = ChildrenOf(c); children != nullptr && children->first.next != nullptr) {
    for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
      SpaceObject* o = ObjectOfNode(n);
      // Docked objects that have not asked to launch, and dead ones, are passed over.
      if ((o->flags & kObjectLaunchFromHangar) == 0 || (o->flags & kObjectDead) != 0) continue;
      if (first == nullptr) first = o;
      if (o == state.playerObject) player = o;
    }
  }
  if (first != nullptr) {
    // Asked for again on each step while something waits to launch; nothing leaves before the
    // doors report open.
    SA_OperateHangarDoors(state, c, player != nullptr ? kDoorModeOpenNow : kDoorModeOpen);
    if (d->doorState != kDoorOpen) return;
    // The player goes first, whatever the order of the children, and waits neither for the hold
    // nor for ships flying in. Otherwise one object leaves per step, the first in child order,
    // once the hold is over and the way is free.
    if (player != nullptr) {
      SA_LaunchFromContainer(state, player, c);
    } else if (!flyingIn && Reached(now, d->timeWord)) {
      SA_LaunchFromContainer(state, first, c);
    }
    return;
  }
  if (Reached(now, d->timeWord)) {
    // Keeps an expired `timeWord` at the present, so that the test above sees a new arrival as
    // recent and sets the hold.
    d->timeWord = now;
    // The hold can have run out with a ship still flying in when `timeWord` was too old to be
    // renewed above; the doors must open then, not close.
    SA_OperateHangarDoors(state, c, flyingIn ? kDoorModeOpen : kDoorModeClose);
  } else {
    SA_OperateHangarDoors(state, c, kDoorModeOpen);
  }
}

// Every instance below `inst` that plays o's cut and has finished starts
// its path again; the walk goes through the whole tree, as parts of the
// cut may hang below parts that play other cuts (doors, turrets).
void RestartBelow(SAState& state, const SpaceObject* o, const b3d::J3DCut& cut,
                  b3d::B3DInst* inst) {
  b3d::ForEachInTree(inst, [&](b3d::B3DInst* part) {
    // The index test keeps a part without a path, or with one this cut does not have, from being
    // started.
    if (part != inst && part->job.cutId == o->cutId &&
        (part->job.flags & b3d::jobs::kJobEnded) != 0 && part->job.pathIndex >= 0 &&
        part->job.pathIndex < cut.pathCount)
      b3d::jobs::J3D_JobStart(*state.b3d, *part, cut, part->job.pathIndex, 0, 0);
  });
}

// Whether a cut part of o (a child of its instance, or one below it that
// plays the cut) still runs. The object's own instance does not count: its
// path only placed the cut.
bool CutPartRunning(const SpaceObject* o) {
  // Needs an instance: callers check `o->inst` before.
  for (const ListNode* n = o->inst->children.first.next; !ListHead::isEnd(n); n = n->next)
    if (SA_IsCutRunning(o, reinterpret_cast<const b3d::B3DInst*>(n))) return true;
  return false;
}

}  // namespace

// Looks under the same parent as the light steps, so it gives two per station row and four per
// gate row, and 0 for an object without an instance.
int32_t SA_CountGuideLights(const SpaceObject* o) {
  const b3d::B3DInst* parent = LightsParent(o);
  if (parent == nullptr) return 0;
  int32_t count = 0;
  for (const ListNode* n = parent->children.first.next; !ListHead::isEnd(n); n = n->next)
    if (IsLight(reinterpret_cast<const b3d::B3DInst*>(n))) ++count;
  return count;
}

void SA_StepDockTraffic(SAState& state, SpaceObject* sector) {
  ListHead* children = ChildrenOf(sector);
  if (children == nullptr || children->first.next == nullptr) return;
  const int32_t now = SA_GameTime(state);
  // Launches add to the sector's list and answers run script code; the
  // containers are taken as they are now and checked to be there still.
  ScratchList<SpaceObject*> scratch(state.trafficOrder);
  std::vector<SpaceObject*>& order = *scratch;
  SA_ListChildren(state, *children, order);
  for (SpaceObject* c : order) {
    FetchAhead<Fetch::kRecord>(state, c, kAheadOfLightWalk);
    if ((c->flags & kObjectContainer) == 0 && c->mainType != kMainGate) continue;
    // An earlier container's step may have moved this one elsewhere or killed it since the list
    // was made.
    if (c->container != sector || (c->flags & kObjectDead) != 0) continue;
    DockingExt* d = ExtAs<DockingExt>(c);
    if (d == nullptr) continue;
    // Runs before StepHangar, so the lights see the `timeWord` of the last step, not yet renewed
    // for a ship flying in. Gates step their lights within StepGate.
    if (IsStation(c)) SA_StepStationLights(state, c);
    if (c->mainType == kMainGate) {
      StepGate(state, c, now);
    } else if (IsStation(c) || IsInternalBayCarrier(state, c)) {
      StepHangar(state, c, d, now);
    } else {
      // Containers without an inner hangar have no doors to hold, so their `timeWord` just follows
      // the clock.
      d->timeWord = now;
    }
    // These flags last for one step: whoever flies in must set them again before the next. They
    // are cleared last because both the lights and the hangar read them.
    c->flags &= ~(kObjectShipFlyingIn | kObjectShipWarpingIn);
  }
  if (state.b3d == nullptr) return;
  for (SpaceObject* o : order) {
    FetchAhead<Fetch::kRecord>(state, o, kAheadOfLightWalk);
    // A second pass over the whole list, not just the containers. The instance is tested here
    // because CutPartRunning reads its children.
    if (o->container != sector || (o->flags & kObjectDead) != 0 || o->cutId == 0 ||
        o->inst == nullptr)
      continue;
    // Cuts out of view are left standing at their end and start again once a camera comes near.
    if (CutPartRunning(o) || !SA_IsSeenByCamera(state, o)) continue;
    SA_RestartObjectCut(state, o);
  }
}

void SA_StepStationLights(SAState& state, SpaceObject* s) {
  DockingExt* d = ExtAs<DockingExt>(s);
  b3d::B3DInst* parent = LightsParent(s);
  if (d == nullptr || parent == nullptr || state.b3d == nullptr) return;
  const int32_t now = SA_GameTime(state);
  ScratchList<b3d::B3DInst*> scratch(state.guideLights);
  std::vector<b3d::B3DInst*>& lights = *scratch;
  CollectLights(parent, lights);
  // Two lights make a row, one on either side.
  const int32_t rows = static_cast<int32_t>(lights.size()) / 2;
  const bool incoming = (s->flags & kObjectShipFlyingIn) != 0;
  const bool holding = TimeDiff(d->timeWord, now) > 0;
  // Three states follow: running lights while a ship comes in or a hold lasts, standing rows while
  // one is near, and otherwise rows going out one by one. A ship coming in takes precedence over a
  // hold in both body and direction.
  if (incoming || holding) {
    const int32_t body = incoming ? kBodyIncoming : kBodyLeaving;
    if (rows < kGuideRows) return BuildRows(state, s, d, parent, rows, body, false, now);
    StepChaser(d, now, incoming);
    // Brings a stored row of any value into 0 to 7; -1 becomes 7.
    const int32_t row = ((d->guideRow % kGuideRows) + kGuideRows) % kGuideRows;
    // The falling row is the one the bright light has just left, the rising one the next it will
    // reach. Coming in at row 3, 4 falls and 2 rises, so the light runs towards the entrance at
    // row 0; going out it is the other way round.
    const int32_t falling = (row + (incoming ? 1 : kGuideRows - 1)) % kGuideRows;
    const int32_t rising = (row + (incoming ? kGuideRows - 1 : 1)) % kGuideRows;
    const int64_t left = TimeDiff(d->guideNextTime, now);
    for (b3d::B3DInst* light : lights) {
      GiveBody(state, light, body);
      const int32_t r = RowOf(light);
      // The falling row starts a step at (3 + 1) times the small size, 4000, equal to the large
      // one, and shrinks to 1000 as `left` goes to 0, so there is no jump when the bright row
      // moves on.
      if (r == row) b3d::B3D_InstSetSize(light, kStationLightLarge);
      else if (r == falling) b3d::B3D_InstSetSize(light, Ratio(3 * left + kGuideStepMs, kStationLightSmall));
      else if (r == rising) b3d::B3D_InstSetSize(light, Ratio(3 * (200 - left), kStationLightSmall));
      else b3d::B3D_InstSetSize(light, kStationLightSmall);
    }
    return;
  }
  if ((s->flags & kObjectShipNearEntrance) != 0) {
    if (rows < kGuideRows) return BuildRows(state, s, d, parent, rows, kBodyNear, false, now);
    // The rows stand still: only the step time goes on.
    KeepStepTime(d, now);
    for (b3d::B3DInst* light : lights) GiveBody(state, light, kBodyNear);
    return;
  }
  DropRow(state, d, lights, rows, now);
}

void SA_StepGateLights(SAState& state, SpaceObject* g) {
  DockingExt* d = ExtAs<DockingExt>(g);
  b3d::B3DInst* parent = LightsParent(g);
  if (d == nullptr || parent == nullptr || state.b3d == nullptr) return;
  const int32_t now = SA_GameTime(state);
  ScratchList<b3d::B3DInst*> scratch(state.guideLights);
  std::vector<b3d::B3DInst*>& lights = *scratch;
  CollectLights(parent, lights);
  // Four lights make a row at a gate.
  const int32_t rows = std::min<int32_t>(static_cast<int32_t>(lights.size()) / 4, kGuideRows);
  const int32_t ahead = TimeDiff(d->timeWord, now);
  // A hold still ahead hides a ship warping in, so the two cases cannot both be true; with
  // `timeWord` equal to `now` neither is.
  const bool warping = (g->flags & kObjectShipWarpingIn) != 0 && ahead < 0;
  const bool justLeft = ahead >= 1 && ahead < kJustLeftMs;
  if (warping || justLeft) {
    const int32_t rest = warping ? kBodyGateRest : kBodyNear;
    if (rows < kGuideRows) return BuildRows(state, g, d, parent, rows, rest, true, now);
    // A negative row means that the chaser has not started. It begins at 6 and runs down for
    // arrivals, or at 1 and runs up for departures, with a full step ahead of it.
    if (d->guideRow < 0) {
      d->guideRow = warping ? 6 : 1;
      d->guideNextTime = TimeAdd(kGuideStepMs, now);
    } else {
      StepChaser(d, now, warping);
    }
    const int32_t chaser = warping ? kBodyIncoming : kBodyNear;
    const int32_t row = d->guideRow % kGuideRows;
    const int32_t falling = (row + (warping ? 1 : kGuideRows - 1)) % kGuideRows;
    const int32_t rising = (row + (warping ? kGuideRows - 1 : 1)) % kGuideRows;
    const int64_t left = TimeDiff(d->guideNextTime, now);
    for (b3d::B3DInst* light : lights) {
      const int32_t r = RowOf(light);
      if (r == row) {
        GiveBody(state, light, chaser);
        b3d::B3D_InstSetSize(light, kGateLightLarge);
      } else if (r == falling) {
        GiveBody(state, light, chaser);
        // From (2 + 1) times 15,000, the large size of 45,000, down to 15,000 at the end of the
        // step.
        b3d::B3D_InstSetSize(light, Ratio(2 * left + kGuideStepMs, kGateLightSmall));
      } else if (r == rising) {
        GiveBody(state, light, chaser);
        b3d::B3D_InstSetSize(light, Ratio(450 - 2 * left, kGateLightSmall));
      } else {
        GiveBody(state, light, kBodyGateRest);
        b3d::B3D_InstSetSize(light, kGateLightSmall);
      }
    }
    return;
  }
  // Forgets the chaser, so that the next arrival or departure starts it afresh.
  d->guideRow = -1;
  if ((g->flags & kObjectShipNearEntrance) != 0) {
    if (rows < kGuideRows) return BuildRows(state, g, d, parent, rows, kBodyGateRest, true, now);
    // Keeps the step time current while the rows stand, so that the first row to go later does so
    // at the usual pace.
    KeepStepTime(d, now);
    for (b3d::B3DInst* light : lights) {
      GiveBody(state, light, kBodyGateRest);
      b3d::B3D_InstSetSize(light, kGateLightSmall);
    }
    return;
  }
  DropRow(state, d, lights, rows, now);
}

void SA_AddStationLightRow(SAState& state, SpaceObject* s, int32_t row, int32_t body) {
  b3d::B3DInst* parent = LightsParent(s);
  const DockingExt* d = ExtAs<DockingExt>(s);
  if (parent == nullptr || d == nullptr || state.b3d == nullptr) return;
  // The rows spread like a funnel: row 0 lies 20,000 to either side, row 7 lies 55,000.
  const int32_t x = Sat32((int64_t{row} + 4) * 5000);
  foundation::Vector3 base{};
  if (b3d::B3DInst* door = SA_FindDoorwayInst(s)) {
    // In the doorway's own axes, where negative z leads out of the hangar: row 0 lies 5,000 beyond
    // the door's radius, row 7 lies 75,000 beyond it.
    base.z = Sat32(-(int64_t{row} * 10000) - door->radius.value() - 5000);
  } else {
    // The entry point is in parts of the radius.
    const Vec3& e = d->entryPoint;
    // Without a doorway the lights hang on the station's own instance, so the entry point is
    // scaled by the radius but not turned.
    base = {Sat32(int64_t{e[0]} * s->radius.value() / kFixOne),
            Sat32(int64_t{e[1]} * s->radius.value() / kFixOne),
            Sat32(int64_t{e[2]} * s->radius.value() / kFixOne)};
    // Rows run from the entrance out towards the approach point.
    const int64_t shift = int64_t{row} * 10000 + 5000;
    base.z = Sat32(base.z + (d->approachPoint[2] > e[2] ? shift : -shift));
  }
  for (int32_t side : {1, -1}) {
    foundation::Vector3 p = base;
    p.x = Sat32(int64_t{base.x} + int64_t{side} * x);
    NewLight(state, parent, row, body, kStationLightSmall, p);
  }
}

void SA_AddGateLightRow(SAState& state, SpaceObject* g, int32_t row, int32_t body) {
  if (g == nullptr || g->inst == nullptr || state.b3d == nullptr) return;
  const int64_t r = g->radius.value();
  const int32_t x = Sat32(r * 29491 / kFixOne);  // 0.45
  const int32_t y = Sat32(r * 6554 / kFixOne);   // 0.1
  // Rows are spaced evenly through the gate: row 0 at 0.97 radii, row 7 at about -0.97.
  const int32_t z = Sat32((63569 - int64_t{row} * 18162) * r / kFixOne);
  for (int32_t sx : {1, -1})
    for (int32_t sy : {1, -1})
      NewLight(state, g->inst, row, body, kGateLightSmall, {sx * x, sy * y, z});
}

void SA_SetSpecialParameter1(SAState& state, SpaceObject* o, int32_t value) {
  auto* word = o != nullptr && o->mainType == kMainSpecial ? ExtAs<WordExt>(o) : nullptr;
  if (word == nullptr || (o->subType != 0 && o->subType != 1) || o->inst == nullptr ||
      state.b3d == nullptr)
    return;
  const int32_t body = value == 1 ? kBodyNear : value == 2 ? kBodyLeaving : kBodyIncoming;
  b3d::B3DInst* inst = o->inst;
  std::vector<b3d::B3DInst*> markers;
  // Collected first, because freeing a marker while walking the child list would lose the way to
  // the next.
  for (ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next)
    if ((static_cast<uint16_t>(InstOf(n)->markerSpare) & kRoleSpecialMarker) != 0)
      markers.push_back(InstOf(n));
  if (value == 0) {
    for (b3d::B3DInst* m : markers) b3d::B3D_InstFree(*state.b3d, m);
  } else if (markers.empty()) {
    for (int32_t side : {1, -1}) {
      b3d::B3DInst* m = b3d::B3D_InstAlloc(*state.b3d);
      if (m == nullptr) continue;
      foundation::MatrixIdentity(m->rotation);
      GiveBody(state, m, body, kMarkerVariant);
      // An eighth of the object's radius.
      b3d::B3D_InstSetSize(m, foundation::MulDiv(o->radius, 1, 8));
      m->flags |= kMarkerFlags;
      m->markerSpare = static_cast<int16_t>(kRoleSpecialMarker);
      m->position = {side * kMarkerOffset, 0, 0};
      b3d::B3D_InstAddToInst(*state.b3d, m, inst);
    }
  } else if (value != word->word) {
    for (b3d::B3DInst* m : markers) GiveBody(state, m, body, kMarkerVariant);
  }
  // Stored last, since the comparison above needs the old value.
  word->word = value;
}

void SA_RestartObjectCut(SAState& state, SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr || o->cutId == 0 || state.b3d == nullptr) return;
  const b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, o->cutId);
  if (cut != nullptr) RestartBelow(state, o, *cut, o->inst);
}

bool SA_IsSeenByCamera(const SAState& state, const SpaceObject* o) {
  const SpaceObject* c = o != nullptr ? o->container : nullptr;
  if (c == nullptr || c->mainType != kMainSector || o->inst == nullptr) return false;
  const auto* sector = static_cast<const SectorObject*>(c);
  if (sector->spaceScene == nullptr) return false;
  // Skips the distance but not the tests above: the object must still have an instance and lie
  // directly in a sector with a scene.
  if ((o->flags2 & kFlags2AlwaysSeen) != 0) return true;
  (void)state;
  const foundation::Vector3& p = o->inst->position;
  // A distance test alone, without regard to where a camera looks: an object of radius 5,000
  // counts as seen within 320,000. The product is kept in 64 bits as it can pass the 32-bit range.
  const int64_t reach = int64_t{kSeenRadii} * o->radius.value();
  const ListHead& cameras = sector->spaceScene->cameras;
  if (cameras.first.next == nullptr) return false;
  for (const ListNode* n = cameras.first.next; !ListHead::isEnd(n); n = n->next) {
    const auto* cam = reinterpret_cast<const b3d::B3DInst*>(n);
    // A camera hung on another instance has a position relative to that one, so its world position
    // is taken instead.
    const foundation::Vector3& q = cam->parent != nullptr ? cam->worldPosition : cam->position;
    const int32_t dist = SA_VecLength(Sat32(int64_t{q.x} - p.x), Sat32(int64_t{q.y} - p.y),
                                      Sat32(int64_t{q.z} - p.z));
    if (dist < reach) return true;
  }
  return false;
}

}  // namespace space
