/*
 * Turns a ship's current course into an aim and a wanted speed. SA_StepCombatCommand packs ship,
 * clock and tick into a Step, checks the target on each frame and, on ticks, runs the routine of
 * the course. A routine finishes through Step::end, which idles the course before it reports.
 * Distances are the largest axis difference, except in Escort, and fractions are 16.16 fixed
 * point. SA_StepFollowCut works differently: it moves a cut to the leader and lets the cut's job
 * place the ship.
 */
#include "space/combat/combat_commands.h"

// The commands that fly relative to another object: attack, attack a
// large target, capture, escort in formation, follow, follow along a cut
// path and evasive legs. They only steer and set the wanted speed; the
// scripts fire. A target that died, or left the ship's sector, fails the
// command with 3 on the next frame.

#include <algorithm>
#include <cstdlib>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/courses.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_vec.h"

namespace space {
namespace {

using foundation::kFixOne;

// 65536 stands for 1. The facing and heading bounds are compared with dot products of unit
// vectors: 1 is dead ahead, 0 abeam, -1 straight behind.
constexpr int32_t kInRangeShare = 62259;  // 0.95
constexpr int32_t kFacingRange = 52428;   // 0.8
constexpr int32_t kFacingFire = 57016;    // 0.87
constexpr int32_t kBehind = -26214;       // -0.4
constexpr int32_t kBehindFull = -39322;   // -0.6
constexpr int32_t kSameHeading = 32768;   // 0.5
constexpr int32_t kFormationHeading = 58982;  // 0.9
constexpr int32_t kSlowSpeed = 2220;
constexpr int32_t kCloseIn = 30000;
constexpr int32_t kFarOut = 100000;
constexpr int32_t kEscortSideSpeed = 6660;
constexpr int32_t kTinyComponent = 100;

int32_t Mul16(int64_t a, int64_t b) { return Sat32(a * b / kFixOne); }
Vec3 UnitTo(const Vec3& from, const Vec3& to) {
  Vec3 u = Sub(to, from);
  SA_NormalizeVec(u);
  return u;
}
// a x a / b / 2, saturated (0 without b): the way to brake from a.
int32_t HalfBrake(int64_t a, int32_t b) { return b != 0 ? Sat32(a * a / b / 2) : 0; }
// Widened first because the magnitude of the lowest int32 does not fit in 32 bits; flying
// backwards counts like flying forwards.
int32_t Speed(const SpaceObject* o) { return Sat32(std::abs(int64_t{o->speed})); }

bool Dead(const SpaceObject* o) { return (o->flags & kObjectDead) != 0; }

struct Step {
  SAState& state;
  SpaceObject* o;
  ShipExt& ship;
  int32_t now;
  bool tick;

  int32_t max() const { return SA_CalcMaxSpeed(state, o); }
  int32_t acc() const { return SA_CalcAcceleration(state, o); }
  Vec3 pos() const { return SA_ObjectPos(o); }
  void end(int32_t code) {
    ship.courseType = kCourseIdle;
    SA_CompleteCommand(state, o, code);
  }
  bool passed(int32_t time) const { return foundation::TimeDiff(now, time) >= 0; }
};

// The target as a command may use it: alive and in the ship's own sector.
SpaceObject* ValidTarget(const Step& s) {
  SpaceObject* t = s.ship.commandTarget;
  // Comparing containers is not enough: a ship and a target docked in the same station share one
  // too, hence the test for a sector.
  if (t == nullptr || t == s.o || Dead(t) || t->container == nullptr ||
      t->container->mainType != kMainSector || t->container != s.o->container)
    return nullptr;
  return t;
}

// What every tick of these commands measures between ship and target.
struct Measure {
  // bigR is the sum of both radii, facing the cosine between the ship's nose and the line to the
  // target, heading the cosine between the two noses. dist is the largest axis difference: 300, 0,
  // 400 gives 400, not 500.
  int32_t bigR, facing, heading, dist, shortest, longest;
};
Measure MeasureTo(const Step& s, const SpaceObject* t) {
  Measure m{};
  const Vec3 p = s.pos(), q = SA_ObjectPos(t);
  m.bigR = Sat32(int64_t{s.o->radius.value()} + t->radius.value());
  const Vec3 f = Forward(s.o);
  m.facing = Dot(UnitTo(p, q), f);
  m.heading = Dot(f, Forward(t));
  const Vec3 d = Sub(p, q);
  m.dist = SA_MaxAbs3(d[0], d[1], d[2]);
  SA_GetLaserRanges(s.state, s.o, &m.shortest, &m.longest);
  return m;
}
int32_t Plus(int64_t a, int64_t b) { return Sat32(a + b); }

void Attack(Step& s, SpaceObject* t) {
  const int32_t max = s.max();
  s.o->desiredSpeed = max;
  SA_TurnTowardsPoint(s.state, s.o, SA_ObjectPos(t));
  const Measure m = MeasureTo(s, t);
  // The mean laser range cut to 0.95, plus both radii: ranges 100000 and 300000 give 189999 +
  // bigR. Without lasers only bigR is left and the ship must close to touching.
  const int64_t reach =
      (int64_t{m.shortest} + m.longest) / 2 * kInRangeShare / kFixOne + m.bigR;
  if (m.facing >= kFacingRange && m.dist < reach) {
    // The speed to hold when close: that of a target ship heading within 60 degrees of the same
    // way, if this ship can keep up, else half the maximum; targets that are not ships get the
    // slow speed.
    int32_t spd = kSlowSpeed;
    if (t->mainType == kMainShip)
      spd = m.heading > kSameHeading && max >= Speed(t) ? Speed(t) : max / 2;
    s.o->desiredSpeed = SA_MapRangeClamped(m.dist, Plus(m.bigR, kCloseIn), spd,
                                           Plus(m.bigR, kFarOut), max);
    if (m.facing >= kFacingFire && s.passed(s.ship.firstStepTime)) return s.end(kResultDone);
  }
  if (m.facing < kBehind) {
    const int32_t v = s.o->desiredSpeed;
    // Straight behind halves the speed, -0.8 leaves three quarters, and from -0.6 upwards the
    // clamp leaves all of it.
    s.o->desiredSpeed = SA_MapRangeClamped(m.facing, -kFixOne, v / 2, kBehindFull, v);
  }
}

// Unlike Attack, the reach leans towards the longest laser (100000 and 300000 give 250000 before
// the 0.95 share), the facing does not count, and once in range the ship is not steered any more.
void AttackBig(Step& s, SpaceObject* t) {
  const int32_t max = s.max();
  s.o->desiredSpeed = max;
  const Measure m = MeasureTo(s, t);
  const int64_t reach =
      (int64_t{m.shortest} + 3 * int64_t{m.longest}) / 4 * kInRangeShare / kFixOne + m.bigR;
  if (m.dist < reach) {
    const int32_t spd = std::max(max / 2, kSlowSpeed);
    s.o->desiredSpeed = SA_MapRangeClamped(m.dist, Plus(m.bigR, kCloseIn), spd,
                                           Plus(m.bigR, m.shortest / 2), max);
    if (s.passed(s.ship.firstStepTime)) s.end(kResultDone);
    return;
  }
  SA_TurnTowardsPoint(s.state, s.o, SA_ObjectPos(t));
  if (m.facing < 0)
    s.o->desiredSpeed = SA_MapRangeClamped(m.facing, -kFixOne, kSlowSpeed, 0, s.o->desiredSpeed);
}

void Capture(Step& s, SpaceObject* t) {
  const int32_t max = s.max();
  s.o->desiredSpeed = max;
  const Measure m = MeasureTo(s, t);
  if (int64_t{m.dist} < 2 * int64_t{m.bigR}) {
    s.o->desiredSpeed = 0;
    return s.end(kResultDone);
  }
  SA_TurnTowardsPoint(s.state, s.o, SA_ObjectPos(t));
  // The lower bound keeps the ship closing on a target that stands still.
  const int32_t spd = std::max(std::min(max, Speed(t)), kSlowSpeed);
  s.o->desiredSpeed =
      SA_MapRangeClamped(m.dist, Plus(m.bigR, kCloseIn), spd, Plus(m.bigR, kFarOut), max);
}

// Three cases: near the slot and parallel to the leader, the ship trims its speed around the
// leader's; near but not parallel, it flies to the slot with room to brake; farther out it turns
// to the slot at full speed.
void Escort(Step& s, SpaceObject* leader) {
  const int32_t max = s.max();
  const int32_t r = s.o->radius.value();
  const Vec3 here = s.pos(), lpos = SA_ObjectPos(leader);
  foundation::Matrix3 heading;
  // Roll is left out, so a rolling leader does not swing its escorts around it.
  foundation::MatrixFromAngles(heading, leader->angles[0], leader->angles[1], 0);
  const Vec3& offset = s.ship.targetPoint;
  foundation::Vector3 turned;
  foundation::VectorMulMatrix(heading, {offset[0], offset[1], offset[2]}, turned);
  const Vec3 slot = Add(lpos, {turned.x, turned.y, turned.z});
  const Vec3 toSlot = Sub(slot, here);
  const int32_t d = SA_VecLength(toSlot[0], toSlot[1], toSlot[2]);
  const Vec3 lf = Forward(leader), sf = Forward(s.o);
  const int32_t c = Dot(sf, lf);
  // e is positive when the ship is behind its slot as the leader flies, g when the slot lies ahead
  // of the ship's own nose; both are 0 at the slot, where there is no distance to divide by.
  const int32_t e = d != 0 ? Sat32(int64_t{Dot(lf, toSlot)} * kFixOne / d) : 0;
  const int32_t g = d != 0 ? Sat32(int64_t{Dot(sf, toSlot)} * kFixOne / d) : 0;
  const int32_t dd = s.ship.distanceArg;
  const int32_t lspeed = leader->speed;
  int32_t v = max;
  if (int64_t{d} <= 5 * int64_t{dd} && c >= kFormationHeading) {
    // Aiming 20 radii past the slot keeps the ship nearly parallel while it drifts in; aiming at
    // the slot itself would turn it hard at short range.
    SA_AimYawPitch(Add(slot, Along(lf, 20 * int64_t{r})), s.o);
    const int64_t k = e >= 0 ? 78643 : 45875;  // 1.2 ahead, 0.7 behind
    // Leader speed 10000 and distanceArg 20000 give 10000 up to 20000 from the slot, about 11000
    // at 50000 behind it and 11999 from 80000 on.
    v = SA_MapRangeClamped(d, dd, lspeed, Sat32(4 * int64_t{dd}), Mul16(lspeed, k));
  } else if (int64_t{d} < 2 * (int64_t{leader->radius.value()} + 5 * int64_t{r})) {
    // The ramp reaches full speed only beyond the braking distance plus two radii: speed 10000 and
    // acceleration 500 need 100000 to stop.
    const int32_t brake = HalfBrake(s.o->speed, s.acc());
    const int32_t gap = Sat32(int64_t{d} - dd);
    const int32_t far = Sat32(int64_t{brake} + 2 * int64_t{r});
    if (g > 0) {
      SA_AimYawPitch(slot, s.o);
      v = SA_MapRangeClamped(gap, 0, Mul16(lspeed, 72090), far, max);  // 1.1
    } else {
      SA_TurnTowardsPoint(s.state, s.o, slot);
      v = SA_MapRangeClamped(gap, 0, Mul16(lspeed, 58982), far, max);  // 0.9
      // The squarer the slot lies behind, the nearer to kEscortSideSpeed: v = 10000 and g = -0.5
      // give 8330.
      if (v > kEscortSideSpeed) v = SA_MapRangeClamped(-g, 0, v, kFixOne, kEscortSideSpeed);
    }
  } else {
    SA_TurnTowardsPoint(s.state, s.o, slot);
  }
  s.o->desiredSpeed = std::min(v, max);
}

void Follow(Step& s, SpaceObject* leader) {
  const int32_t max = s.max();
  s.o->desiredSpeed = max;
  const int32_t s0 = (leader->radius + s.o->radius).value();
  const int64_t stop = int64_t{s0} + s.ship.distanceArg;
  const Vec3 lpos = SA_ObjectPos(leader);
  SA_TurnTowardsPoint(s.state, s.o, lpos);
  const Vec3 d = Sub(lpos, s.pos());
  const int32_t dist = SA_MaxAbs3(d[0], d[1], d[2]);
  int32_t a = 0;
  if (dist != 0) {
    Vec3 u;
    for (size_t i = 0; i < 3; ++i) u[i] = Sat32(int64_t{d[i]} * kFixOne / dist);
    a = Dot(u, Forward(s.o));
  }
  const int32_t spd = a < 0 ? 0 : Mul16(std::min(max, Speed(leader)), a);
  s.o->desiredSpeed =
      SA_MapRangeClamped(dist, s0, spd, Plus(s0, HalfBrake(max, s.acc())), max);
  if (dist < stop) s.end(kResultDone);
}

// A random unit direction, drawn up to 11 times to lead away from the
// attacker (the eleventh is taken anyway).
Vec3 EvasiveDirection(const Vec3* away) {
  Vec3 v{};
  for (int draw = 0; draw < 11; ++draw) {
    for (int32_t& c : v) c = foundation::RandomInclusive(131072) - kFixOne;
    // Three components this small would leave too little to normalise, so a unit step along x
    // replaces them.
    if (std::abs(v[0]) < kTinyComponent && std::abs(v[1]) < kTinyComponent &&
        std::abs(v[2]) < kTinyComponent)
      v[0] = foundation::Random(2) == 0 ? kFixOne : -kFixOne;
    SA_NormalizeVec(v);
    // away points from the attacker to the ship, so only directions within 60 degrees of straight
    // at the attacker are drawn again.
    if (away == nullptr || Dot(v, *away) >= -kSameHeading) break;
  }
  return v;
}

// A lost attacker does not fail this command; it only frees the choice of direction. The routine
// never ends the command, which is left to the timeout.
void Evade(Step& s) {
  SpaceObject* attacker = s.ship.commandTarget;
  if (attacker != nullptr && (Dead(attacker) || attacker->container != s.o->container))
    attacker = nullptr;
  const int32_t max = s.max();
  s.o->desiredSpeed = max;
  if (s.passed(s.ship.firstStepTime)) {
    // Argument 100 gives legs of 1000 ms, 50 gives 5500 and 0 gives 10000, before a random stretch
    // of up to 0.3.
    int32_t period = SA_MapRangeClamped(Sat32(100 - int64_t{s.ship.distanceArg}), 0, 1000, 100,
                                        10000);
    period = Sat32(period + int64_t{period} * foundation::RandomInclusive(19660) / kFixOne);
    s.ship.firstStepTime = foundation::TimeAdd(period, s.now);
    const int64_t leg = std::max(int64_t{max} * period / 1000, 5 * int64_t{s.o->radius.value()});
    Vec3 away{};
    if (attacker != nullptr) away = UnitTo(SA_ObjectPos(attacker), s.pos());
    const Vec3 dir = EvasiveDirection(attacker != nullptr ? &away : nullptr);
    s.ship.targetPoint = Add(s.pos(), Along(dir, leg));
    const int32_t mode = foundation::Random(100);
    // For this course secondArg holds how the leg is steered: 0 in 70 % of the draws, 1 and 2 in
    // 15 % each.
    s.ship.secondArg = mode < 70 ? 0 : mode < 85 ? 1 : 2;
    s.ship.rollBias =
        foundation::Random(100) < 70 ? foundation::RandomInclusive(32768) - 16384 : 0;
  }
  switch (s.ship.secondArg) {
    case 1:
      SA_AimRollPitch(s.ship.targetPoint, s.o);
      break;
    case 2:
      SA_AimRollYaw(s.ship.targetPoint, s.o);
      break;
    default:
      SA_TurnTowardsPoint(s.state, s.o, s.ship.targetPoint);
      break;
  }
  // The remainder keeps the sign of the sum, so a negative one is lifted back into 0..65535: 100 -
  // 16384 becomes 49252.
  const int64_t roll = (int64_t{s.o->glide[2]} + s.ship.rollBias) % 65536;
  s.o->glide[2] = static_cast<int32_t>(roll < 0 ? roll + 65536 : roll);
}

}  // namespace

void SA_GetLaserRanges(const SAState& state, const SpaceObject* ship, int32_t* shortest,
                       int32_t* longest) {
  int32_t lo = 0, hi = 0;
  // Tells the first laser from the starting zeros, which would otherwise stay the shortest range.
  bool any = false;
  if (const foundation::ListHead* children = ship != nullptr ? ChildrenOf(ship) : nullptr;
      children != nullptr && children->first.next != nullptr) {
    for (const foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n);
         n = n->next) {
      const SpaceObject* laser = ObjectOfNode(const_cast<foundation::ListNode*>(n));
      if (laser->mainType != kMainLaser) continue;
      const int32_t range = SA_CalcLaserRange(state, laser);
      lo = any ? std::min(lo, range) : range;
      hi = any ? std::max(hi, range) : range;
      any = true;
    }
  }
  *shortest = lo;
  *longest = hi;
}

void SA_StepCombatCommand(SAState& state, SpaceObject* o, int32_t now, bool tick) {
  auto* ship = ExtAs<ShipExt>(o);
  if (ship == nullptr) return;
  Step s{state, o, *ship, now, tick};
  // Kept because end() changes courseType: a command answered in this call no longer matches below
  // and is not timed out as well.
  const int16_t course = ship->courseType;
  if (course != kCourseDefensive) {
    SpaceObject* t = ValidTarget(s);
    if (t == nullptr) return s.end(kResultFailed);
    if (tick) {
      switch (course) {
        case kCourseAttack:
          Attack(s, t);
          break;
        case kCourseAttackBig:
          AttackBig(s, t);
          break;
        case kCourseCapture:
          Capture(s, t);
          break;
        case kCourseEscort:
          Escort(s, t);
          break;
        case kCourseFollow:
          Follow(s, t);
          break;
        default:
          return;
      }
    }
  } else if (tick) {
    Evade(s);
  }
  if (ship->courseType == course && ship->timeoutFlag != 0 && s.passed(ship->timeoutEnd)) {
    ship->timeoutFlag = 0;
    s.end(kResultTimeout);
  }
}

void SA_StepFollowCut(SAState& state, SpaceObject* o) {
  auto* ship = ExtAs<ShipExt>(o);
  if (ship == nullptr || state.b3d == nullptr || o->inst == nullptr) return;
  Step s{state, o, *ship, 0, false};
  // For this course distanceArg is the cut's identifier and secondArg the path's serial. A missing
  // cut leaves the command open, a missing leader fails it.
  b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, ship->distanceArg);
  if (cut == nullptr) return;
  SpaceObject* leader = ValidTarget(s);
  if (leader == nullptr) return s.end(kResultFailed);
  const Vec3 lpos = SA_ObjectPos(leader);
  b3d::B3D_CutSetPos(*cut, {lpos[0], lpos[1], lpos[2]});
  if (leader->inst != nullptr) b3d::B3D_CutSetRot(*cut, leader->inst->rotation);
  // From the last path down, so of two with the same serial the later one plays.
  for (int32_t i = cut->pathCount - 1; i >= 0; --i) {
    if (cut->paths[i].serial != ship->secondArg) continue;
    const b3d::B3DJob& job = o->inst->job;
    // A job already on this path goes on; starting it again every frame
    // would hold the ship at the path's start.
    const bool playing = job.cutId == cut->id && job.pathIndex == i &&
                         (job.flags & b3d::kJobRunning) != 0 &&
                         (job.flags & b3d::jobs::kJobEnded) == 0;
    if (!playing) b3d::jobs::J3D_JobStart(*state.b3d, *o->inst, *cut, i, 0, 0);
    // The job turns the instance, so the object's angles are read back from it to agree.
    const foundation::Angles a = foundation::MatrixToAngles(o->inst->rotation);
    o->angles = {a.yaw, a.pitch, a.roll};
    break;
  }
}

}  // namespace space
