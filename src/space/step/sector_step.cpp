/*
 * Runs one frame of the simulation for the sectors in the free objects. SA_StepAllSectors first
 * takes each steppable sector through contacts, SA_StepSectorObjects and dock traffic, then moves
 * the objects in a second walk. SA_StepSectorObjects goes through a snapshot of the children and
 * picks the work by main type; a ship goes through StepShip to the handler of its course, which
 * writes wanted speed, turn and target point and answers the waiting script when the command ends.
 * Answers and script calls can kill objects or the sector in mid-step, so state.stepping is held
 * up meanwhile and dead flags are tested again after them.
 */
#include "space/step/sector_step.h"

#include "b3d/scene/tree_walk.h"

#include <algorithm>
#include <cstdlib>

#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "foundation/scratch_list.h"
#include "space/combat/combat.h"
#include "space/combat/combat_commands.h"
#include "space/combat/weapons.h"
#include "space/docking/approach_points.h"
#include "space/docking/dock_traffic.h"
#include "space/motion/avoidance.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/objects/space_vec.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

constexpr uint32_t kObjectApproached = 0x10000000;
constexpr uint32_t kObjectGateApproached = 0x2000000;
constexpr uint32_t kFlags2KeepSpeed = 0x4;  // a ship separating from its carrier
constexpr uint32_t kSectorFrozen = 0x1;
constexpr uint32_t kHudMissileAlert = 0x4;
constexpr int32_t kGameScriptClass = 2100;
constexpr int32_t kAlarmSound = 1;
constexpr int32_t kOverrideWarp = 9;
constexpr int32_t kCauseExpired = 4;
// These facings are 16.16 cosines, compared with what Facing returns: 0.8 is about 37 degrees off
// the nose, 0.99 about 8 degrees and 0.3 about 72 degrees.
constexpr int32_t kFacingSlow = 52428;    // 0.8
constexpr int32_t kFacingDone = 64880;    // 0.99
constexpr int32_t kFacingFifth = 13107;   // 0.2
constexpr int32_t kWobbleFacing = 19660;  // 0.3
constexpr int32_t kLevelForward = 64225;  // 0.98
constexpr int32_t kAimedEnough = 1820;    // 10 degrees
constexpr int32_t kPatrolRange = 10080000;
constexpr int64_t kWarpDistancePerMs2 = 1665000;  // units per ms squared, times 1,000,000

// Game-wide time of the frame and the frame delay, capped.
struct Frame {
  int32_t now;
  int32_t dt;
};

int32_t Length(const Vec3& v) { return SA_VecLength(v[0], v[1], v[2]); }

void SetPos(SpaceObject* o, const Vec3& p) {
  if (o->inst != nullptr) o->inst->position = {p[0], p[1], p[2]};
}

// How well the object faces `point` (16.16 cosine).
int32_t Facing(const SpaceObject* o, const Vec3& point) {
  Vec3 u = Sub(point, SA_ObjectPos(o));
  // With both vectors at 16.16 unit length the dot product is the cosine itself: 65536 dead ahead,
  // 0 abeam, -65536 straight behind.
  SA_NormalizeVec(u);
  return Dot(u, Forward(o));
}

// max x max / acc (0 without acceleration), saturated.
int32_t BrakeRange(int32_t max, int32_t acc) {
  // This is twice the stopping distance, which is max x max / (2 acc): a top speed of 20,000 and
  // an acceleration of 5,000 give 80,000, where the ship needs 40,000. The product is taken in 64
  // bits because a speed of 50,000 squared already overflows 32.
  return acc != 0 ? Sat32(int64_t{max} * max / acc) : 0;
}

Vec3 TypeSteps(const TypeRecord* r) { return r != nullptr ? TypeTurnRates(*r) : Vec3{}; }

// The span points into the caller's temporary argument list, which lives until the call expression
// ends, so the arguments are good for the length of the call and no longer.
int CallScript(SAState& state, int32_t target, const char* name,
               std::initializer_list<int32_t> args) {
  return SA_CallScript(state, target, 0, name,
                       std::span<const int32_t>(args.begin(), args.size()));
}

bool Dead(const SpaceObject* o) { return (o->flags & kObjectDead) != 0; }
bool InSector(const SpaceObject* o) {
  return o != nullptr && o->container != nullptr && o->container->mainType == kMainSector;
}

// --- Commands -------------------------------------------------------------------

struct Command {
  // What a handler needs for one ship and one frame. tick is true on the frames where a ticking
  // command may decide; handlers that ignore it act on every frame.
  SAState& state;
  SpaceObject* o;
  ShipExt& ship;
  Frame frame;
  bool tick;

  int32_t max() const { return SA_CalcMaxSpeed(state, o); }
  int32_t acc() const { return SA_CalcAcceleration(state, o); }
  Vec3 pos() const { return SA_ObjectPos(o); }
  // The course is set before the answer goes out. The answer can run a script that gives the ship
  // its next command, and setting the course afterwards would overwrite it. Handlers return right
  // after this for the same reason.
  void end(int16_t course, int32_t code) {
    ship.courseType = course;
    SA_CompleteCommand(state, o, code);
  }
  void done() { end(kCourseIdle, kResultDone); }
  void failed() { end(kCourseIdle, kResultFailed); }
};

void Idle(Command& c) {
  SpaceObject* o = c.o;
  if ((o->flags & kObjectAutopilot) != 0) {
    if ((o->flags2 & kFlags2KeepSpeed) == 0) o->desiredSpeed = 0;
    c.ship.commandTarget = nullptr;
  }
  // A warp direction still set here means a warp was broken off before its handler finished, so
  // the effect and the warping flag it left behind are cleared now.
  if (c.ship.warpDirection != 0) {
    b3d::B3D_InstSetOverrideEffect(o->inst, 0);
    o->flags &= ~kObjectWarping;
  }
  c.ship.warpDirection = 0;
  c.ship.timeoutFlag = 0;
  // With the next decision due now, a ticking command given later decides on its first frame
  // instead of waiting out an old period.
  c.ship.nextDecision = c.frame.now;
}

void BeforeContainer(Command& c) {
  SpaceObject* k = c.ship.commandTarget;
  if (k == nullptr) return c.failed();
  if (!c.tick) return;
  const int32_t d = Length(Sub(c.ship.targetPoint, c.pos()));
  const int32_t r = c.o->radius.value();
  int32_t arrival;
  // The distance that counts as arrived: three quarters of a gate's radius, otherwise one radius
  // of a carrier or three of another ship, held between 22,200 and 111,000. A fighter of radius
  // 1,000 gets 3,000, raised to 22,200.
  if (k->mainType == kMainGate) {
    arrival = Sat32(int64_t{k->radius.value()} * 3 / 4);
  } else {
    const int64_t near = SA_IsCarrierClass(c.state, c.o) ? r : int64_t{r} * 3;
    arrival = static_cast<int32_t>(std::clamp<int64_t>(near, 22200, 111000));
  }
  if (d <= arrival) {
    c.o->desiredSpeed = c.o->speed = 0;
    return c.done();
  }
  SA_TurnTowardsPoint(c.state, c.o, c.ship.targetPoint);
  const int32_t max = c.max();
  // Halving BrakeRange gives the true stopping distance. A ship with top speed 20,000 and
  // acceleration 5,000 starts to slow 40,000 out, where its wanted speed drops to 10,000 and then
  // falls towards 1,110 at the point.
  const int32_t brake = BrakeRange(max, c.acc()) / 2;
  int32_t v = max;
  if (d <= brake) v = SA_MapRangeClamped(d, 0, 1110, brake, max / 2);
  // Near the container the speed also depends on facing: 222 at a cosine of 0.2 or less, rising to
  // v when the point is dead ahead, so a ship that still has to turn does not sweep past. For a
  // dock of radius 40,000 and the same fighter this begins 161,000 out.
  if (int64_t{d} <= int64_t{k->radius.value()} * 3 + r + brake)
    v = SA_MapRangeClamped(Facing(c.o, c.ship.targetPoint), kFacingFifth, 222, kFixOne, v);
  c.o->desiredSpeed = v;
}

void IntoContainer(Command& c) {
  SpaceObject* k = c.ship.commandTarget;
  if (k == nullptr) return c.failed();
  const bool gate = k->mainType == kMainGate;
  // A carrier flies on while the ship comes in: the points before its
  // doorway move with it.
  if (k->mainType == kMainShip) SA_DoorwayApproach(c.o, k, &c.ship.targetPoint, &c.ship.approach);
  const Vec3 here = c.pos();
  const int32_t r = c.o->radius.value();
  const int32_t d = Length(Sub(c.ship.targetPoint, here));
  const int64_t entryLength = Length(Sub(c.ship.targetPoint, c.ship.approach));
  // The ship heads for the approach point first and for the doorway once it is within the entry
  // length plus its own radius. With the approach 1,500 before the doorway and a radius of 1,000
  // it switches at 2,500. Gates have no such detour.
  const Vec3& point = !gate && d > entryLength + r ? c.ship.approach : c.ship.targetPoint;
  // Steering waits for decision ticks, but arrival and speed are worked out on every frame, since
  // a fast ship could pass the entry between two ticks.
  if (c.tick) SA_AimYawPitch(point, c.o);
  // A tenth of the speed is the way flown in 100 ms, so a ship at 20,000 with radius 1,000 is in
  // at 3,000.
  int64_t threshold = std::abs(int64_t{c.o->speed}) / 10 + r;
  // For gates the threshold grows by a quarter of itself for each whole step of time warp above
  // normal: at double time 3,000 becomes 3,750.
  if (gate && c.state.clock != nullptr)
    threshold += threshold * (int64_t{c.state.clock->timeWarp} - kFixOne) / kFixOne / 4;
  if (d <= threshold) return c.done();
  const int32_t max = c.max();
  if (Facing(c.o, point) < kFacingSlow) {
    c.o->desiredSpeed = 222;
    k->flags |= kObjectApproached;
  } else if (gate) {
    k->flags |= kObjectGateApproached;
    c.o->desiredSpeed = SA_MapRangeClamped(d, k->radius.value() / 5, max / 2, k->radius.value(), max);
  } else {
    c.o->desiredSpeed =
        SA_MapRangeClamped(d, k->radius.value() / 4, std::min(8000, max), k->radius.value(), std::min(max, 22200));
    k->flags |= kObjectApproached;
  }
}

void TurnToObject(Command& c) {
  SpaceObject* t = c.ship.commandTarget;
  if (t == nullptr || t == c.o || Dead(t) || !InSector(t)) {
    // Yaw and pitch still to be turned are dropped, or the ship would go on turning after a target
    // it no longer has.
    c.o->glide[0] = c.o->glide[1] = 0;
    return c.end(kCourseTurned, kResultFailed);
  }
  if (!c.tick) return;
  // distanceArg is the farthest the target may be on any axis: one 500,000 away with a limit of
  // 400,000 fails the command.
  if (SA_MaxAxisDistance(SA_ObjectPos(t), c.pos()) > c.ship.distanceArg) {
    c.ship.commandTarget = nullptr;
    return c.end(kCourseTurned, kResultFailed);
  }
  c.ship.targetPoint = SA_ObjectPos(t);
  SA_AimYawPitch(c.ship.targetPoint, c.o);
  if (Facing(c.o, c.ship.targetPoint) > kFacingDone) c.end(kCourseTurned, kResultDone);
}

// The warps place the ship along the gate's axis by the time left (t
// below 0): (t + 900)^2 out for a warp out, t^2 for a warp in.
void WarpOut(Command& c) {
  // Negative until the warp ends. The formulas below take warpEnd to have been set 900 ms ahead;
  // the way then runs from 0 to 900 x 900 x 1.665 = 1,348,650 units, with 337,162 covered at half
  // time.
  const int32_t t = foundation::TimeDiff(c.frame.now, c.ship.warpEnd);
  if (t >= 0) {
    // The ship stays where the last warping frame put it, short of the full distance, whereas
    // WarpIn ends by setting the exact target point. The override effect is left at its last
    // parameter too.
    c.o->flags &= ~kObjectWarping;
    c.ship.warpDirection = 0;
    return c.done();
  }
  if (SpaceObject* g = c.ship.commandTarget) {
    g->flags |= kObjectGateApproached;
    c.o->flags |= kObjectWarping;
    const int64_t s = int64_t{t} + 900;
    SetPos(c.o, Add(c.ship.targetPoint, Along(Forward(g), s * s * kWarpDistancePerMs2 / 1000000)));
    // The place is set directly each frame, so both speeds are zeroed to keep the motion step from
    // adding flight of its own.
    c.o->speed = c.o->desiredSpeed = 0;
  }
  // Runs from 255 at 900 ms before the end down to 0, passing 127 at half time; WarpIn runs the
  // other way.
  b3d::B3D_InstSetOverrideEffectPar(c.o->inst, kOverrideWarp, Sat32(int64_t{-255} * t / 900));
}

void WarpIn(Command& c) {
  const int32_t t = foundation::TimeDiff(c.frame.now, c.ship.warpEnd);
  if (t >= 0) {
    b3d::B3D_InstSetOverrideEffect(c.o->inst, 0);
    c.o->flags &= ~kObjectWarping;
    SetPos(c.o, c.ship.targetPoint);
    c.ship.warpDirection = 0;
    return c.done();
  }
  if (SpaceObject* g = c.ship.commandTarget) {
    c.o->flags |= kObjectWarping;
    const int64_t s = t;
    SetPos(c.o, Add(c.ship.targetPoint, Along(Forward(g), s * s * kWarpDistancePerMs2 / 1000000)));
    c.o->speed = c.o->desiredSpeed = 0;
  }
  b3d::B3D_InstSetOverrideEffectPar(c.o->inst, kOverrideWarp, Sat32(int64_t{255} * t / 900 + 255));
}

// This command has no end of its own: the turn was answered on entering it, and the ship rolls at
// its type's roll step until another command or a timeout replaces it.
void Turned(Command& c) {
  c.o->rotSpeed[0] = c.o->rotSpeed[1] = 0;
  c.o->rotSpeed[2] = SA_CalcStepZ(c.state, c.o);
}

void MoveToPos(Command& c) {
  if (!c.tick) return;
  // A ship without a yaw step is steered by SA_TurnTowardsPoint instead of yaw and pitch.
  if (SA_CalcStepY(c.state, c.o) != 0) {
    SA_AimYawPitch(c.ship.targetPoint, c.o);
  } else {
    SA_TurnTowardsPoint(c.state, c.o, c.ship.targetPoint);
  }
  const Vec3 d = Sub(c.pos(), c.ship.targetPoint);
  const int32_t dist = SA_MaxAbs3(d[0], d[1], d[2]);
  const int32_t max = c.max();
  // The whole BrakeRange is used here, twice the stopping distance: with top speed 20,000 and
  // acceleration 5,000 slowing starts 80,000 out, and at 40,000 the wanted speed is 11,110.
  c.o->desiredSpeed = SA_MapRangeClamped(dist, 0, 2220, BrakeRange(max, c.acc()), max);
  // The test is strict, so a distanceArg of 0 can never be met and leaves only a timeout or a new
  // command to end the flight.
  if (dist < c.ship.distanceArg) {
    c.o->desiredSpeed = 0;
    c.done();
  }
}

void PlayerLand(Command& c) {
  SpaceObject* t = c.ship.commandTarget;
  // This command draws no decision ticks, so nextDecision serves as its timer. Before that time
  // distance is not tested; from then on the ship must stay within two radii of the target, and
  // 240,000 ms later the landing is given up.
  const int32_t since = foundation::TimeDiff(c.frame.now, c.ship.nextDecision);
  if (t == nullptr || Dead(t) || SA_IsEnemyOf(t, c.o) || since > 240000 ||
      (since >= 0 && SA_MaxAxisDistance(SA_ObjectPos(t), c.pos()) > int64_t{t->radius.value()} * 2)) {
    // An abort goes to the game script and not through SA_CompleteCommand. The course is idle
    // before the call, so a command the script gives is kept.
    c.ship.courseType = kCourseIdle;
    CallScript(c.state, kGameScriptClass, "NotifyDockingAbort", {c.o->id});
    return;
  }
  t->flags |= kObjectApproached;
}

// Out of a doorway: towards a point two radii (the container's and the
// ship's) before it, slowly at first out of a dock's or factory's, until
// the ship is farther from the doorway than the container's radius.
void ClearDoorway(Command& c, const SpaceObject* k) {
  DoorwayFrame door{};
  if (!SA_FindDoorwayFrame(k, &door)) return c.done();
  // The doorway's axis points into the container, hence the subtraction. A dock of radius 20,000
  // with its doorway at z -20,000 and a ship of radius 1,000 give a point at z -62,000.
  c.ship.targetPoint =
      Sub(door.pos, Along(door.axis(), 2 * (int64_t{k->radius.value()} + c.o->radius.value())));
  const int32_t dist = SA_MaxAxisDistance(door.pos, c.pos());
  const int32_t max = c.max();
  const int32_t radius = k->radius.value();
  int32_t v = max;
  // From 8,000 in the doorway the limit rises to 22,200 at half the radius, neither above the
  // ship's own top speed: with a radius of 20,000 and a top speed of 20,000 it is 14,000 at 5,000
  // out.
  if ((k->mainType == kMainDock || k->mainType == kMainFactory) && dist < radius / 2)
    v = SA_MapRangeClamped(dist, 0, std::min(max, 8000), radius / 2, std::min(max, 22200));
  c.o->desiredSpeed = v;
  if (dist > radius) return c.done();
  SA_AimYawPitch(c.ship.targetPoint, c.o);
}

void ClearAway(Command& c) {
  SpaceObject* k = c.ship.commandTarget;
  if (k == nullptr) return c.failed();
  if ((c.o->flags & (kObjectDead | kObjectWarping | kObjectCreated)) != 0 || !c.tick) return;
  if (k->mainType != kMainGate) return ClearDoorway(c, k);
  const Vec3 axis = Forward(k);
  // Signed distance from the gate's middle along its axis. Only this counts for being clear; how
  // far the ship is to the side does not matter.
  const int32_t s = Dot(Sub(c.pos(), SA_ObjectPos(k)), axis);
  const int64_t clear = SA_IsCarrierClass(c.state, c.o) ? k->radius.value() : k->radius.value() / 4;
  if (std::abs(int64_t{s}) > clear) return c.done();
  // The ship leaves on the side it is already on and does not cross the gate: with a radius of
  // 40,000, s = 3,000 gives 43,000 and s = -3,000 gives -43,000.
  const int64_t out = s >= 0 ? int64_t{k->radius.value()} + s : int64_t{s} - k->radius.value();
  c.ship.targetPoint = Add(c.pos(), Along(axis, out));
  SA_AimYawPitch(c.ship.targetPoint, c.o);
  const int32_t max = c.max();
  c.o->desiredSpeed =
      SA_MapRangeClamped(Sat32(std::abs(int64_t{s})), 0, std::min(max, 8000), k->radius.value() / 4, max);
}

// A waypoint ahead of the ship in the horizontal plane, at a random height.
Vec3 PatrolWaypoint(const SpaceObject* o) {
  const Vec3 f = Forward(o);
  Vec3 h{0, 0, kFixOne};
  // A ship pointing almost straight up or down has hardly any horizontal heading to scale up, so
  // it keeps the +z default. Otherwise the flat part is normalized, so that pitch does not shorten
  // the leg.
  if (std::abs(f[1]) < kLevelForward) {
    h = {f[0], 0, f[2]};
    SA_NormalizeVec(h);
  }
  h = Along(h, 1110000 + foundation::Random(10080000));
  const Vec3 p = SA_ObjectPos(o);
  Vec3 w{Sat32(int64_t{p[0]} + h[0]), 0, Sat32(int64_t{p[2]} + h[2])};
  w[1] = foundation::Random(2220000) - 1110000;
  // A coordinate beyond the range is drawn anew over the whole range instead of being cut to it,
  // so waypoints do not pile up on the border: x = 12,000,000 becomes a random value within
  // 10,080,000 either way.
  for (size_t i : {size_t{0}, size_t{2}}) {
    if (std::abs(int64_t{w[i]}) > kPatrolRange)
      w[i] = foundation::Random(2 * kPatrolRange) - kPatrolRange;
    w[i] = std::clamp(w[i], -kPatrolRange, kPatrolRange);
  }
  return w;
}

void IdlePatrol(Command& c) {
  // Reaching timeoutEnd is the normal end of a patrol and answers done, whether or not timeoutFlag
  // is set. With the flag set StepShip gets there first and answers with the timeout code.
  if (foundation::TimeDiff(c.frame.now, c.ship.timeoutEnd) >= 0) return c.done();
  if (!c.tick) return;
  // A patrol whose target point starts at the ship's own place draws its first waypoint here on
  // the first tick.
  if (Length(Sub(c.ship.targetPoint, c.pos())) <= c.o->radius.value())
    c.ship.targetPoint = PatrolWaypoint(c.o);
  SA_AimYawPitch(c.ship.targetPoint, c.o);
  c.o->desiredSpeed = c.max() / 2;
}

void RotateToAngles(Command& c) {
  const int32_t third = c.ship.targetPoint[2];
  // INT32_MIN in the third angle means that any roll will do, and the command ends as soon as the
  // nose is on the axis.
  const bool noRoll = third == INT32_MIN;
  foundation::Matrix3 m;
  foundation::MatrixFromAngles(m, c.ship.targetPoint[0], c.ship.targetPoint[1], noRoll ? 0 : third);
  const Vec3 axis{m[6], m[7], m[8]};
  if (Dot(axis, Forward(c.o)) > kFacingDone) {
    if (noRoll) {
      c.o->glide[2] = 0;
      return c.done();
    }
    // Brings the roll still to turn into half a turn either way, so the ship rolls the short way
    // round: from 60,000 to 12,000 is -48,000, which becomes 17,536.
    int64_t dz = (int64_t{third} - c.o->angles[2]) % 65536;
    if (dz > 32768) dz -= 65536;
    if (dz < -32768) dz += 65536;
    c.o->glide = {0, 0, static_cast<int32_t>(dz)};
    // 91 of 65,536 is half a degree.
    if (std::abs(dz) <= 91) {
      c.o->glide[2] = 0;
      c.done();
    }
    return;
  }
  // The axis has 16.16 unit length, so adding it gives a point 65,536 units away in the wanted
  // direction; roll waits until the nose is there.
  SA_AimYawPitch(Add(c.pos(), axis), c.o);
}

void Glide(Command& c) {
  // distanceArg holds two 16-bit numbers in steps of 222, speed above and arrival distance below:
  // 100 and 10 mean 22,200 and 2,220. It is made unsigned first so that a large speed does not
  // shift down as a negative number.
  const uint32_t packed = static_cast<uint32_t>(c.ship.distanceArg);
  const int64_t speed = int64_t{packed >> 16} * 222;
  const int64_t arrival = int64_t{packed & 0xFFFF} * 222;
  if (SA_MaxAxisDistance(c.ship.targetPoint, c.pos()) <= arrival) {
    // The push is set anew on every frame of the glide and has to be cleared at its end.
    c.o->pushVelocity = Vec3{};
    return c.done();
  }
  Vec3 u = Sub(c.ship.targetPoint, c.pos());
  SA_NormalizeVec(u);
  c.o->pushVelocity = Along(u, speed);
}

void Combat(Command& c) { SA_StepCombatCommand(c.state, c.o, c.frame.now, c.tick); }
void FollowCut(Command& c) { SA_StepFollowCut(c.state, c.o); }
void Avoid(Command& c) { SA_StepAvoidance(c.state, c.o, c.frame.now); }

using Handler = void (*)(Command&);
struct HandlerRow {
  Handler run;
  bool ticks;  // decides on decision ticks, which it draws the next of
  bool ownTimeout = false;  // tests its timeout itself, after the tick
};

// The handler of each command code; codes without one keep the ship's
// wanted speed and turn.
HandlerRow HandlerOf(int32_t course) {
  switch (course) {
    case kCourseAttack:
    case kCourseAttackBig:
    case kCourseEscort:
    case kCourseFollow:
    case kCourseCapture:
    case kCourseDefensive:
      return {Combat, true, true};
    case kCourseFollowCut:
      return {FollowCut, false};
    case kCourseAvoid:
      return {Avoid, false};
    case kCourseIdle:
      return {Idle, false};
    case kCourseBeforeContainer:
      return {BeforeContainer, true};
    case kCourseIntoContainer:
      return {IntoContainer, true};
    case kCourseTurnToObject:
      return {TurnToObject, true};
    case kCourseWarpOut:
      return {WarpOut, false};
    case kCourseTurned:
      return {Turned, false};
    case kCourseMoveToPos:
      return {MoveToPos, true};
    case kCoursePlayerLand:
      return {PlayerLand, false};
    case kCourseClearCarrier:
    case kCourseClearHangar:
      return {ClearAway, true};
    case kCourseIdlePatrol:
      return {IdlePatrol, true};
    case kCourseRotateToAngles:
      return {RotateToAngles, false};
    case kCourseGlide:
      return {Glide, false};
    case kCourseWarpIn:
      return {WarpIn, false};
    default:
      return {nullptr, false};
  }
}

void StepShip(SAState& state, SpaceObject* o, const Frame& frame) {
  auto* ship = ExtAs<ShipExt>(o);
  if (ship == nullptr) return;
  HandlerRow row = HandlerOf(ship->courseType);
  // Commands that test their own timeout are left out, and so is idling, which has no command to
  // end.
  if (!row.ownTimeout && ship->timeoutFlag != 0 && ship->courseType != kCourseIdle &&
      foundation::TimeDiff(frame.now, ship->timeoutEnd) >= 0) {
    ship->timeoutFlag = 0;
    ship->courseType = kCourseIdle;
    SA_CompleteCommand(state, o, kResultTimeout);
    // The answer may already have given the ship a new command, so the handler is looked up again
    // and the new course runs in this same frame.
    row = HandlerOf(ship->courseType);
  }
  if (row.run == nullptr) return;
  Command c{state, o, *ship, frame, false};
  if (row.ticks && foundation::TimeDiff(frame.now, ship->nextDecision) >= 0) {
    c.tick = true;
    // The random wait spreads the decisions of many ships over different frames. It is drawn
    // before the handler runs, so a decision time set while the command is being answered is kept.
    ship->nextDecision = foundation::TimeAdd(foundation::Random(ship->decisionPeriod), frame.now);
  }
  row.run(c);
}

// --- Missiles and cameras ----------------------------------------------------------

void StepGuidedMissile(SAState& state, SpaceObject* o, const Frame& frame, int32_t& alarm) {
  auto* m = ExtAs<MissileExt>(o);
  const TypeRecord* r = TypeRecordOf(state, o);
  if (m == nullptr) return;
  const int32_t age = foundation::TimeDiff(frame.now, m->launchTime);
  SpaceObject* target = m->target;
  // Losing the target ends a missile like old age does. Without a type record there is no lifetime
  // to test, and only the lost target ends it.
  if (target == nullptr || (r != nullptr && age >= r->missile.lifetime)) {
    auto player = [](const SpaceObject* x) {
      return x != nullptr && (x->flags & kObjectPlayer) != 0;
    };
    if (player(target) || player(m->shooter))
      CallScript(state, kGameScriptClass, "NotifySelfDestruct", {o->subType});
    // The scripts may have killed it meanwhile.
    if (!Dead(o) && o->eventObject != 0)
      CallScript(state, o->eventObject, "KilledBy", {kCauseExpired, 0, 0});
    if (!Dead(o)) SA_KillObjectByCause(state, o, kCauseExpired, nullptr);
    return;
  }
  // Set before the instance is tested, so a missile on the player counts for the alarm even while
  // the target has no instance to steer at.
  if ((target->flags & kObjectPlayer) != 0) alarm = 1;
  if (target->inst == nullptr) return;
  // For its first two seconds the missile keeps the wanted speed it was launched with.
  if (age > 2000) o->desiredSpeed = SA_CalcMaxSpeed(state, o);
  int32_t& wobbleEnd = m->further[0];
  int32_t& wobbling = m->further[1];
  // While wobbling it does not steer, and the random turn set below stays in force. Homing starts
  // again on the frame after the one that ends the wobble.
  if (wobbling != 0) {
    if (foundation::TimeDiff(frame.now, wobbleEnd) >= 0) wobbling = 0;
    return;
  }
  const Vec3 aim = SA_ObjectPos(target);
  // The absolute value picks targets roughly abeam, about 72 to 108 degrees off the nose. Each
  // such frame has a chance of about 5 in 100 to throw the missile off for one to three seconds.
  if (std::abs(Facing(o, aim)) < kWobbleFacing && foundation::Random(100) < 5) {
    wobbleEnd = foundation::TimeAdd(1000 + foundation::Random(2000), frame.now);
    wobbling = 1;
    o->glide[0] = foundation::RandomInclusive(117964) - 58982;
    o->glide[1] = foundation::RandomInclusive(117964) - 58982;
    return;
  }
  SA_AimYawPitch(aim, o);
}

void StepCameraObject(SAState& state, SpaceObject* o) {
  auto* cam = ExtAs<CameraExt>(o);
  if (cam == nullptr) return;
  if (cam->follow == nullptr) {
    // Only the choice is made on this frame; following starts with the next.
    if (cam->defaultObject != nullptr) cam->follow = cam->defaultObject;
  } else if (cam->connectMode != 0) {
    o->desiredSpeed = 0;
  } else {
    const SpaceObject* dest = cam->follow;
    const Vec3 there = SA_ObjectPos(dest);
    const int32_t d = SA_MaxAxisDistance(there, SA_ObjectPos(o));
    SA_AimYawPitch(there, o);
    const int32_t k = Sat32(int64_t{cam->distance} + dest->radius.value());
    const int32_t far = Sat32(int64_t{k} + 100000);
    const int32_t max = SA_CalcMaxSpeed(state, o);
    if (std::abs(o->glide[0]) < kAimedEnough && std::abs(o->glide[1]) < kAimedEnough) {
      // The camera settles at distance k, moving as fast as its target: nearer it slows and then
      // backs off, farther out it speeds up. With k 6,000, a target at 10,000 and a top speed of
      // 20,000 it wants 15,000 when 56,000 away.
      o->desiredSpeed =
          d < k ? SA_MapRangeClamped(d, dest->radius.value(), Sat32(-int64_t{max}), k, dest->speed)
                : SA_MapRangeClamped(d, k, dest->speed, far, max);
    } else {
      // Until the target is within 10 degrees in yaw and pitch the camera hardly moves, so it does
      // not fly off in the wrong direction.
      o->desiredSpeed = SA_MapRangeClamped(d, k, 0, far, 2220);
    }
  }
  // Copied whether or not anything is followed. The motion step comes later in the frame, so this
  // is the pose from before it.
  if (cam->camera != nullptr && o->inst != nullptr) {
    cam->camera->position = o->inst->position;
    cam->camera->rotation = o->inst->rotation;
  }
}

bool Steppable(const SpaceObject* o) {
  if (o->mainType != kMainSector || Dead(o)) return false;
  // The cast is valid only because the main type was tested first.
  return (static_cast<const SectorObject*>(o)->spaceFlags & kSectorFrozen) == 0;
}

// The ids of the instances under `inst` that play o's cut; stopping one
// tells its owner engine, which may free instances, so they are looked up
// again one by one.
void CollectCutJobs(const SpaceObject* o, const b3d::B3DInst* inst, std::vector<int32_t>& ids) {
  b3d::ForEachInTree(const_cast<b3d::B3DInst*>(inst), [&](b3d::B3DInst* part) {
    const uint32_t flags = part->job.flags;
    // A job can carry both the running and the ended flag; one that has ended is passed over so
    // that it is not stopped twice.
    if (part->job.cutId == o->cutId && (flags & b3d::kJobRunning) != 0 &&
        (flags & b3d::jobs::kJobEnded) == 0)
      ids.push_back(part->id);
  });
}

void StopJobs(SAState& state, const std::vector<int32_t>& ids) {
  for (int32_t id : ids)
    if (b3d::B3DInst* inst = b3d::B3D_FindObject(*state.b3d, id))
      b3d::jobs::J3D_JobStop(*state.b3d, *inst);
}

}  // namespace

void SA_StopCutJobs(SAState& state, const SpaceObject* o, b3d::B3DInst* inst) {
  if (o == nullptr || inst == nullptr || state.b3d == nullptr) return;
  std::vector<int32_t> ids;
  CollectCutJobs(o, inst, ids);
  StopJobs(state, ids);
}

void SA_StopChildCutJobs(SAState& state, const SpaceObject* o) {
  // An object without a cut would otherwise match parts whose job has cut id 0.
  if (o == nullptr || o->cutId == 0 || o->inst == nullptr || state.b3d == nullptr) return;
  std::vector<int32_t> ids;
  const b3d::B3DInst* inst = o->inst;
  // The ids of all children are gathered before the first stop, because stopping may free the very
  // instance this walk stands on. The cast relies on the list node being at the start of an
  // instance.
  for (const ListNode* n = inst->children.first.next; n != nullptr && !ListHead::isEnd(n);
       n = n->next)
    CollectCutJobs(o, reinterpret_cast<const b3d::B3DInst*>(n), ids);
  StopJobs(state, ids);
}

int32_t SA_StepSectorObjects(SAState& state, SpaceObject* sector) {
  ListHead* children = ChildrenOf(sector);
  if (children == nullptr || children->first.next == nullptr) return 0;
  const int32_t frameDelay = state.clock != nullptr ? state.clock->frameDelay : 0;
  const Frame frame{SA_GameTime(state), std::clamp(frameDelay, 0, kMaxStepMs)};
  int32_t alarm = 0;
  // Script callbacks may move objects to other lists, so the children are
  // taken as they are now; nothing is freed before the purge.
  ++state.stepping;
  // The list is one buffer shared through the state, so a callback must not enter this function
  // again: the inner call would clear the order the outer loop is walking.
  std::vector<SpaceObject*>& order = state.stepOrder;
  order.clear();
  SA_ListChildren(state, *children, order);
  for (size_t i = 0; i < order.size(); ++i) {
    // The records lie wherever they were allocated: the next ones are
    // asked for while this one is stepped.
    SpaceObject* o = order[i];
    FetchAhead(state, o);
    FetchFirstChildAhead(state, o);
    // The snapshot can be out of date by now: an earlier child's scripts may have killed this one
    // or moved it elsewhere.
    if (Dead(o) || o->container != sector) continue;
    if (o->inst != nullptr) o->lastPos = SA_ObjectPos(o);
    o->lastAngles = o->angles;
    if ((o->flags & kObjectGivenId) != 0) continue;
    const int32_t main = o->mainType;
    const bool charges =
        main == kMainDock || main == kMainFactory || main == kMainShip || main == kMainGate;
    // Done before the carrier test, so that a ship riding another is still charged although the
    // rest of its step is skipped.
    if (charges) SA_UpdateEnergy(state, o);
    if ((o->flags & kObjectOnCarrier) != 0) continue;
    const TypeRecord* r = TypeRecordOf(state, o);
    switch (main) {
      case kMainBullet:
        if (r != nullptr) o->rotSpeed = TypeTurnRates(*r);
        if (const auto* b = ExtAs<BulletExt>(o);
            b != nullptr && foundation::TimeDiff(frame.now, b->expiry) >= 0) {
          SA_KillObjectByCause(state, o, kCauseExpired, nullptr);
        } else {
          // Bullets take their wanted speed at once, with no acceleration.
          o->speed = o->desiredSpeed;
        }
        break;
      case kMainSun:
        if (r != nullptr && r->body > 0) o->rotSpeed = TypeSteps(r);
        break;
      case kMainDock:
      case kMainFactory:
      case kMainGate:
        SA_UpdateEnergy(state, o);
        o->rotSpeed = TypeSteps(r);
        break;
      case kMainShip:
        SA_UpdateEnergy(state, o);
        StepShip(state, o, frame);
        break;
      case kMainMissile:
        if ((o->flags & kObjectGuidedMissile) != 0) StepGuidedMissile(state, o, frame, alarm);
        break;
      case kMainCamera:
        StepCameraObject(state, o);
        break;
      default:
        break;
    }
    // The callbacks may have freed the sector itself; the rest of it waits
    // for the purge.
    if (Dead(sector)) break;
  }
  order.clear();
  if (!Dead(sector)) SA_RegulateSpeeds(state, sector, frameDelay);
  --state.stepping;
  return alarm;
}

void SA_UpdateMissileAlarm(SAState& state, int32_t alarm) {
  const CockpitHooks& cockpit = state.cockpit;
  const bool kept = cockpit.hudFlags != nullptr && cockpit.setMissileAlarm != nullptr;
  // alarm has to be 0 or 1: it is compared with the state kept, and another value would differ
  // from the cockpit's flag on every frame and sound each time.
  const int32_t shown =
      kept ? ((CockpitHudFlags(cockpit) & kHudMissileAlert) != 0 ? 1 : 0) : state.missileAlarm;
  if (alarm == shown) return;
  if (state.sounds.playCentre != nullptr)
    state.sounds.playCentre(state.sounds.context, kAlarmSound);
  if (kept) {
    cockpit.setMissileAlarm(cockpit.context, alarm != 0);
  } else {
    state.missileAlarm = alarm;
  }
}

void SA_StepAllSectors(SAState& state) {
  if (state.freeObjects.first.next == nullptr) return;
  ++state.stepping;
  // Sectors never leave the free objects, and nothing is freed during the
  // step, so the walk holds; objects that join the list are not sectors
  // or were made this frame.
  if (state.running != 0) {
    int32_t alarm = 0;
    for (ListNode* n = state.freeObjects.head(); !ListHead::isEnd(n); n = n->next) {
      SpaceObject* sector = ObjectOfNode(n);
      if (!Steppable(sector)) continue;
      SA_DetectSectorContacts(state, sector);
      // Each stage can run scripts that kill or freeze the sector, so it is tested again before
      // the next one.
      if (!Steppable(sector)) continue;
      alarm |= SA_StepSectorObjects(state, sector);
      if (!Steppable(sector)) continue;
      SA_StepDockTraffic(state, sector);
    }
    // Missiles of every sector count for one alarm, so that two sectors do
    // not switch it back and forth.
    SA_UpdateMissileAlarm(state, alarm);
  }
  // A separate walk, run even when the game is not running. All sectors have decided by now, so
  // apart from warping ships, decisions rest on places from before this frame's motion.
  for (ListNode* n = state.freeObjects.head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* sector = ObjectOfNode(n);
    if (!Steppable(sector)) continue;
    if (SA_IntegrateMotion(state, sector)) SA_FollowCarriers(state, sector);
  }
  // A count and not a flag, because SA_StepSectorObjects raises and lowers it again inside this
  // step, and its end must not release the outer hold.
  --state.stepping;
}

}  // namespace space
