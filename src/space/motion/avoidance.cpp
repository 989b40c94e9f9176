/*
 * Turns pairs of nearby objects into steering for ships. SA_RegisterObstacle takes one pair and
 * its distance, filters it through SA_NeedsAvoidance and SA_IsCollisionDanger, and appends what
 * remains to the ship's obstacle list. SA_StepAvoidance later reads that list, picks an escape
 * point on its decision ticks, and turns the ship and sets its desired speed on the calls between
 * as well. SA_DangerReach and SA_BeyondDangerReach give a cheap upper bound of the danger test, so
 * that a caller can drop distant pairs first. The code here only adds to the list, so its count
 * has to be reset elsewhere before a new round of contacts. Directions and cosines are 16.16 fixed
 * point; distances and radii are plain units.
 */
#include "space/motion/avoidance.h"

// Collision avoidance: which neighbours a ship steers around at all, which
// of them lie in its way, the obstacle list contact detection fills each
// frame, and the escape command (18) that searches a free direction around
// the listed obstacles, or leads a ship out of a station's docking tube.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/records.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/courses.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/objects/space_vec.h"

namespace space {
namespace {

using foundation::kFixOne;

constexpr uint32_t kFlags2IgnoresObstacles = 0x10;
// Also the size of the local array in SA_StepAvoidance, so the ship's own obstacle arrays must
// hold at least this many entries.
constexpr int32_t kMaxObstacles = 5;
constexpr int32_t kTickMs = 200;
// The escape point is put this far off, well beyond the distance the ship must actually cover, so
// the ship doesn't reach it before the command ends.
constexpr int32_t kEscapeLength = 4440000;
constexpr int32_t kTubeLeave = 222000;
constexpr int32_t kGateApproachReach = 88800;
constexpr int32_t kMarginLow = 11100, kMarginHigh = 222000;
constexpr int32_t kClosingCap = 133200;
constexpr int32_t kHeadOn = 52428;     // 0.8
constexpr int32_t kStraight = 3276;    // 0.05
constexpr int32_t kAwayInside = -52428;  // -0.8
constexpr int32_t kGradeStep = 22200;

// The product is formed in 64 bits and saturated only after the shift. The shift rounds down,
// unlike the divisions by kFixOne elsewhere, which truncate towards zero: Mul16(-1, 1) is -1, not
// 0.
int32_t Mul16(int64_t a, int64_t b) { return Sat32(a * b >> 16); }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {Mul16(a[1], b[2]) - Mul16(a[2], b[1]), Mul16(a[2], b[0]) - Mul16(a[0], b[2]),
          Mul16(a[0], b[1]) - Mul16(a[1], b[0])};
}
Vec3 Times(const Vec3& v, int32_t f) { return {Mul16(v[0], f), Mul16(v[1], f), Mul16(v[2], f)}; }
// Row 2 serves as the ship's forward axis, rows 0 and 1 as the two axes across it. An object
// without an instance gets the axes of an unrotated one, so callers need no null check.
Vec3 Row(const SpaceObject* o, int r) {
  if (o->inst == nullptr) return r == 2 ? Vec3{0, 0, kFixOne} : r == 0 ? Vec3{kFixOne, 0, 0}
                                                                   : Vec3{0, kFixOne, 0};
  const auto& m = o->inst->rotation;
  return {m[3 * r], m[3 * r + 1], m[3 * r + 2]};
}
Vec3 UnitTo(const Vec3& from, const Vec3& to) {
  Vec3 u = Sub(to, from);
  SA_NormalizeVec(u);
  return u;
}
int32_t Length(const Vec3& v) { return SA_VecLength(v[0], v[1], v[2]); }
// Widened before abs because the lowest 32-bit value has no positive counterpart. Reverse flight
// counts by its magnitude.
int32_t Speed(const SpaceObject* o) { return Sat32(std::abs(int64_t{o->speed})); }

// The -1 for other objects and unknown types matches none of the class numbers tested below.
int32_t ClassOf(const SAState& state, const SpaceObject* o) {
  const TypeRecord* r = o->mainType == kMainShip
                            ? GetTypeRecord(state.types, kMainShip, o->subType)
                            : nullptr;
  return r != nullptr ? r->gSubType : -1;
}
int16_t CourseOf(const SpaceObject* o) {
  const auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
  return ship != nullptr ? ship->courseType : 0;
}
SpaceObject* TargetOf(const SpaceObject* o) {
  const auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
  return ship != nullptr ? ship->commandTarget.get() : nullptr;
}

// Loot rather than an opponent: a missile flying free, wares and the like.
bool IsCatchable(const SAState& state, const SpaceObject* o) {
  if (o->mainType == kMainMissile) {
    const auto* m = ExtAs<MissileExt>(o);
    return m == nullptr || m->target == nullptr;
  }
  return SA_IsMinorObject(state, o);
}

bool Attacking(const SpaceObject* s) {
  const auto* ship = ExtAs<ShipExt>(s);
  if (ship == nullptr) return false;
  // An evading ship with a positive secondArg, the grade SA_StepAvoidance reads, still counts as
  // attacking and so gets the tighter margins of the danger test.
  return ship->courseType == kCourseAttack || ship->courseType == kCourseAttackBig ||
         (ship->courseType == kCourseAvoid && ship->secondArg > 0);
}

// The docking tube of a dock or factory (a type with a big hangar), in
// world terms.
bool TubeFrame(const SAState& state, const SpaceObject* k, Vec3* pos, foundation::Matrix3* rot) {
  if (!SA_IsStation(k) || k->inst == nullptr) return false;
  const TypeRecord* r = GetTypeRecord(state.types, k->mainType, k->subType);
  if (r == nullptr || r->station.bigHangar == 0) return false;
  const foundation::Matrix3& kr = k->inst->rotation;
  foundation::Vector3 turned;
  const Vec3& hp = r->station.bigHangarPos;
  foundation::VectorMulMatrix(kr, {hp[0], hp[1], hp[2]}, turned);
  *pos = Add(SA_ObjectPos(k), {turned.x, turned.y, turned.z});
  foundation::Matrix3 local;
  std::copy(r->station.bigHangarRot.begin(), r->station.bigHangarRot.end(), local.m);
  // The tube's own rotation comes first and the station's second, so the rows of the result are
  // the tube's axes in world terms.
  foundation::MatrixMultiply(local, kr, *rot);
  return true;
}

// Inside the tube's box: the way out (+ its forward axis for a dock, - its
// side axis for a factory); false outside it.
bool InTube(const SAState& state, const SpaceObject* s, const SpaceObject* k, Vec3* out) {
  Vec3 pos;
  foundation::Matrix3 rot;
  if (!TubeFrame(state, k, &pos, &rot)) return false;
  const Vec3 d = Sub(SA_ObjectPos(s), pos);
  foundation::Vector3 l;
  // The opposite product order to the one in TubeFrame: it takes the world offset back into the
  // tube's axes, where the box can be tested by plain limits.
  foundation::MatrixMulVector(rot, {d[0], d[1], d[2]}, l);
  const bool dock = k->mainType == kMainDock;
  const bool inside =
      dock ? std::abs(l.x) <= 33300 && std::abs(l.y) <= 22200 && std::abs(l.z) <= 155400
           : l.x >= -133200 && l.x <= -11100 && l.y >= -49950 && l.y <= 33300 &&
                 std::abs(l.z) <= 177600;
  if (!inside) return false;
  *out = dock ? Vec3{rot[6], rot[7], rot[8]} : Vec3{-rot[0], -rot[1], -rot[2]};
  return true;
}

// The directions' dot products are at most the sums of the rows'
// magnitudes (a unit vector's components are at most 1), so the bounds
// below hold for any rotation a script may have given.
double MostAlong(const Vec3& r) {
  // The extra 1 keeps the bound slightly high: a forward row of {0, 0, 65536} gives 65537/65536,
  // just over 1.
  return (std::abs(static_cast<double>(r[0])) + std::abs(static_cast<double>(r[1])) +
          std::abs(static_cast<double>(r[2])) + 1) /
         kFixOne;
}
double TurnedReach(const SpaceObject* s, double t) {
  return std::abs(static_cast<double>(s->radius.value())) * t;
}
double BrakingReach(double t, double f, int32_t acc) {
  return t * f * f / std::abs(static_cast<double>(acc)) / 3;
}
bool Beyond(int32_t d, double far, double braking, double closing) {
  // The small factor and the 4 units absorb double rounding and integer truncation, so an error
  // can only send a pair on to the full test, not drop a dangerous one.
  return d > (far + braking + closing) * (1 + 1e-9) + 4;
}

// Whether `d` lies beyond the farthest reach the danger test below can
// give the pair, whatever the direction between them: a bound taken before
// the unit vector, which most pairs of a crowded sector then never need.
bool BeyondAnyReach(const SpaceObject* s, const SpaceObject* o, int32_t d, int64_t reach,
                    int32_t acc) {
  const double t = MostAlong(Row(s, 2)), w = MostAlong(Row(o, 2));
  const double f = Speed(s), fo = Speed(o);
  const double far = static_cast<double>(reach) + TurnedReach(s, t);
  // The danger test halves the closing speed, hence t * f / 2. The other object's share is not
  // halved, because a carrier's is doubled there first and the two cancel.
  const double closing = std::min(fo * w + t * f / 2, double{kClosingCap});
  return Beyond(d, far, BrakingReach(t, f, acc), closing);
}

// Describes a cone of blocked directions for one decision: a direction c runs into it when c·u is
// not negative and its square exceeds w.
struct Obstacle {
  Vec3 u;           // unit vector from the ship to it
  int32_t w;        // how much of the sky it leaves free (16.16)
  bool inside;      // the ship is within its reach
  bool ignored;     // a small thing inside a big ship
};

}  // namespace

int32_t SA_NeedsAvoidance(const SAState& state, const SpaceObject* s, const SpaceObject* o) {
  if (s == nullptr || o == nullptr || s->mainType != kMainShip) return 0;
  const int32_t m = o->mainType;
  if (!((m >= kMainSun && m <= kMainShip) || m == kMainAsteroid || m == kMainGate ||
        m == kMainNebula))
    return 0;
  const int32_t cls = ClassOf(state, s);
  // Ships of these classes steer around other ships only when those are of the carrier class, and
  // they ignore catchable things altogether.
  if (cls == 0 || cls == 2 || cls == 3 || cls == 4) {
    if (m == kMainShip && !SA_IsCarrierClass(state, o)) return 0;
    if (IsCatchable(state, o)) return 0;
  }
  // A ship that escorts or follows s is expected to keep clear itself, so s doesn't dodge its own
  // company.
  if (m == kMainShip && (CourseOf(o) == kCourseEscort || CourseOf(o) == kCourseFollow) &&
      TargetOf(o) == s)
    return 0;
  if (CourseOf(s) == kCourseCapture && IsCatchable(state, o)) return 0;
  // The order decides the case of two such ships: each steers around the other, while ships of
  // other subtypes ignore them.
  if (s->subType == 70) return 1;
  if (m == kMainShip && o->subType == 70) return 0;
  return 1;
}

int32_t SA_IsCollisionDanger(const SAState& state, const SpaceObject* s, const SpaceObject* o,
                             int32_t d) {
  if (s == nullptr || o == nullptr) return 0;
  const int32_t acc = SA_CalcAcceleration(state, s);
  // A ship that neither moves nor wants to can't run into anything. The zero acceleration check
  // also protects the division in the braking term.
  if ((s->speed == 0 && s->desiredSpeed == 0) || acc == 0) return 0;
  const int64_t bigR = int64_t{s->radius.value()} + o->radius.value();
  const bool attacking = Attacking(s);
  const int16_t course = CourseOf(s);
  // Overlapping spheres count at once only if the other is clearly bigger (s at most 3/4 of its
  // radius), a station or an asteroid. An attacker may go closer to its own target: with radii
  // summing to 100000 the limit is 79998.
  if (4 * int64_t{s->radius.value()} <= 3 * int64_t{o->radius.value()} || SA_IsStation(o) ||
      o->mainType == kMainAsteroid) {
    if (attacking && TargetOf(s) == o) {
      if (bigR * kHeadOn / kFixOne >= d) return 1;
    } else if (bigR >= d) {
      return 1;
    }
  }
  // Radii 5000 and 20000 give 5000 + 2000 = 7000, raised to the lower limit 11100; for an evading
  // ship it is 12000.
  int64_t margin = attacking ? s->radius.value() : int64_t{s->radius.value()} + o->radius.value() / 10;
  if (course == kCourseAvoid) margin += s->radius.value();
  margin = std::clamp<int64_t>(margin, kMarginLow, kMarginHigh);
  int64_t reach = margin + bigR;
  // BeyondAnyReach and SA_BeyondDangerReach must stay upper bounds of the sums below. A term
  // enlarged here has to be enlarged there too, or real dangers are dropped early.
  if (BeyondAnyReach(s, o, d, reach, acc)) return 0;
  const Vec3 u = UnitTo(SA_ObjectPos(s), SA_ObjectPos(o));
  const int32_t t = Dot(u, Row(s, 2));
  int64_t closing = 0;
  // The other's motion matters only when s heads almost straight at it, or when a ship that does
  // avoid obstacles is almost straight behind a non-attacking s.
  if (o->speed != 0 &&
      (t > kHeadOn || (!attacking && o->mainType == kMainShip &&
                       (o->flags2 & kFlags2IgnoresObstacles) == 0 && t < -kHeadOn))) {
    const int32_t w = Dot(u, Row(o, 2));
    // u points from s to o, so an object coming towards s has a negative w. The minus makes that
    // positive, and one moving away adds nothing.
    closing = -int64_t{Speed(o)} * w / kFixOne;
    if (closing < 1) closing = 0;
    if (SA_IsCarrierClass(state, o)) closing *= 2;
  }
  int64_t braking = 0;
  if (t > 0) {
    reach += int64_t{s->radius.value()} * t / kFixOne;
    const int64_t f = Speed(s);
    if (f != 0) {
      // One division where two would truncate twice: truncating by acc,
      // then by 3, truncates f^2 / (3 acc) the same way.
      braking = int64_t{t} * (f * f / (3 * int64_t{acc})) / kFixOne;
      closing += t * f / kFixOne;
    }
  }
  braking += std::min<int64_t>(closing / 2, kClosingCap);
  // Members of one escort group, and the ship they escort, fly close together on purpose; half the
  // braking distance keeps them from scattering each other.
  if (course == kCourseEscort && o->mainType == kMainShip && TargetOf(s) != nullptr &&
      (o == TargetOf(s) || (CourseOf(o) == kCourseEscort && TargetOf(o) == TargetOf(s))))
    braking /= 2;
  if (d > reach + braking) return 0;
  // Within the braking distance the direction no longer matters. This also leaves d - braking
  // positive for the division below.
  if (d <= braking) return 1;
  if (t < 0) return 0;
  // k is the sine of the angle the obstacle fills, so the test asks whether the heading lies
  // inside that cone. With bigR 30000, d 100000 and braking 20000, k is 40000 / 80000 = 0.5, and a
  // heading cosine above about 0.866 is a danger. A k above 1 makes every forward heading one.
  const double k = static_cast<double>(bigR + 10000) / static_cast<double>(d - braking);
  const double ft = t / 65536.0;
  return 1.0 - k * k < ft * ft ? 1 : 0;
}

DangerReach SA_DangerReach(const SAState& state, const SpaceObject* o) {
  DangerReach r;
  if (o == nullptr) return r;
  const double t = MostAlong(Row(o, 2)), f = Speed(o);
  // Set before the returns below, since any object can be the other side of a pair. The remaining
  // fields are read only for the ship that steers.
  r.closing = f * t;
  if (o->mainType != kMainShip) return r;
  const int32_t acc = SA_CalcAcceleration(state, o);
  if ((o->speed == 0 && o->desiredSpeed == 0) || acc == 0) return r;
  r.never = false;
  r.attacking = Attacking(o);
  r.avoiding = CourseOf(o) == kCourseAvoid;
  r.turned = TurnedReach(o, t);
  r.braking = BrakingReach(t, f, acc);
  r.ahead = t * f / 2;
  return r;
}

// The test's own sums in its own order, so the rounding is the same. A
// pair it answers 1 before the reach (spheres that touch) lies within it,
// the margin being at least kMarginLow.
bool SA_BeyondDangerReach(const DangerReach& sr, const DangerReach& orr, const SpaceObject* s,
                          const SpaceObject* o, int32_t d) {
  return SA_BeyondDangerReach(sr, orr, s->radius.value(), o->radius.value(), d);
}

bool SA_BeyondDangerReach(const DangerReach& sr, const DangerReach& orr, int64_t sRadius,
                          int64_t oRadius, int32_t d) {
  if (sr.never) return true;
  const int64_t bigR = sRadius + oRadius;
  int64_t margin = sr.attacking ? sRadius : sRadius + oRadius / 10;
  if (sr.avoiding) margin += sRadius;
  margin = std::clamp<int64_t>(margin, kMarginLow, kMarginHigh);
  const double far = static_cast<double>(margin + bigR) + sr.turned;
  return Beyond(d, far, sr.braking, std::min(orr.closing + sr.ahead, double{kClosingCap}));
}

void SA_RegisterObstacle(SAState& state, SpaceObject* s, SpaceObject* o, int32_t d) {
  auto* ship = s != nullptr && s->mainType == kMainShip ? ExtAs<ShipExt>(s) : nullptr;
  if (ship == nullptr || (s->flags2 & kFlags2IgnoresObstacles) != 0 ||
      SA_NeedsAvoidance(state, s, o) == 0)
    return;
  const int16_t course = ship->courseType;
  bool warn = true;
  // A ship already evading still has its obstacles listed, but the danger flag is not raised
  // again.
  if (course == kCourseAvoid) {
    warn = false;
  } else if ((course == kCourseClearCarrier || course == kCourseClearHangar) &&
             ship->commandTarget != nullptr) {
    const SpaceObject* k = ship->commandTarget;
    const Vec3 here = SA_ObjectPos(s);
    if (k->mainType == kMainGate) {
      // While a ship clears a gate, nothing is listed until it is far enough from its approach
      // point. When it leaves a station or ship, that object is skipped throughout, and others
      // only within two radii of the approach point.
      if (SA_MaxAxisDistance(here, ship->approach) <= kGateApproachReach) return;
    } else if (SA_IsStation(k) || k->mainType == kMainShip) {
      if (o == k || int64_t{Length(Sub(here, ship->approach))} <= 2 * int64_t{s->radius.value()}) return;
    }
  }
  if (SA_IsCollisionDanger(state, s, o, d) == 0) return;
  // Raised before the check for a full list, so a danger that finds no room still warns.
  if (warn) s->flags |= kObjectDanger;
  // A full list drops the rest of this frame's obstacles.
  if (ship->obstacleCount < 0 || ship->obstacleCount >= kMaxObstacles) return;
  const auto i = static_cast<size_t>(ship->obstacleCount++);
  ship->obstacles[i] = o;
  ship->obstacleDistances[i] = d;
  s->flags |= kObjectHasObstacles;
}

void SA_StepAvoidance(SAState& state, SpaceObject* s, int32_t now) {
  auto* ship = ExtAs<ShipExt>(s);
  if (ship == nullptr || (s->flags & (kObjectDead | kObjectWarping | kObjectCreated)) != 0) return;
  const int32_t max = SA_CalcMaxSpeed(state, s);
  const bool big = SA_IsCarrierClass(state, s);
  const int32_t grade = ship->secondArg;
  const Vec3 here = SA_ObjectPos(s);
  bool blocked = false, tube = false;
  // Only the choice of a point waits for the tick; turning and speed at the end run on the calls
  // between too.
  if (foundation::TimeDiff(now, ship->nextDecision) >= 0) {
    ship->nextDecision = foundation::TimeAdd(kTickMs, now);
    Vec3 g = Sub(ship->targetPoint, here);
    const int32_t length = Length(g);
    // The target point is practically at the ship, so there is no usable direction; a fixed axis
    // avoids dividing by almost nothing.
    if (length < 10) {
      g = {kFixOne, 0, 0};
    } else {
      SA_DivVec(g, length);
    }
    const int32_t count = std::clamp(ship->obstacleCount, 0, kMaxObstacles);
    Obstacle obstacles[kMaxObstacles];
    int32_t n = 0, live = count;
    for (int32_t i = 0; i < count && !tube; ++i) {
      const SpaceObject* o = ship->obstacles[static_cast<size_t>(i)];
      if (o == nullptr) {
        // live counts the listed obstacles that still exist, including ignored ones, so that the
        // command can't end while one of them is listed.
        --live;
        continue;
      }
      Obstacle& ob = obstacles[n++];
      const int64_t reach = int64_t{o->radius.value()} + s->radius.value();
      const int64_t di = ship->obstacleDistances[static_cast<size_t>(i)];
      ob = {UnitTo(here, SA_ObjectPos(o)), 0, reach >= di, false};
      if (!ob.inside) {
        // q is the sine of the angle the obstacle fills, widened by its speed, and w the squared
        // cosine. With speed 1000, reach 29900 and distance 80000, q is 40000 / 80000 = 32768 and
        // w is 65536 - 16384 = 49152.
        const int64_t q = di == 0 ? kFixOne : (Speed(o) / 10 + 10000 + reach) * kFixOne / di;
        ob.w = Sat32(kFixOne - std::min<int64_t>(q * q / kFixOne, int64_t{1} << 40));
        const int64_t gu = Dot(g, ob.u);
        if (gu >= 0 && gu * gu / kFixOne > ob.w) blocked = true;
        continue;
      }
      if (4 * int64_t{s->radius.value()} > 3 * int64_t{o->radius.value()} && !SA_IsStation(o) &&
          o->mainType != kMainAsteroid) {
        ob.w = kFixOne;
        ob.ignored = true;
        continue;
      }
      ob.w = -kFixOne;
      blocked = true;
      Vec3 out;
      // Inside the tube the way out is known, so the search is skipped and the remaining obstacles
      // are not looked at.
      if ((!big || ClassOf(state, s) == 11) && InTube(state, s, o, &out)) {
        ship->targetPoint = Add(here, Along(out, kEscapeLength));
        ship->approach = here;
        ship->distanceArg = kTubeLeave;
        ship->rollBias = 0;
        tube = true;
      }
    }
    if (!tube && !blocked && live <= 0) {
      int64_t clear = ship->distanceArg;
      // Smaller ships with a grade fly on further before the command ends: distanceArg 66600,
      // grade 3 and maximum speed 10000 give 66600 + min(66600, 50000) = 116600.
      if (grade > 0 && !big) clear += std::min<int64_t>(int64_t{grade} * kGradeStep, 5 * int64_t{max});
      if (Length(Sub(here, ship->approach)) > clear) {
        ship->courseType = kCourseIdle;
        SA_CompleteCommand(state, s, kResultDone);
        return;
      }
    }
    if (!tube && blocked && live > 0) {
      Vec3 axis, p, q;
      int32_t a;
      if (grade > 0 && foundation::Random(100) >= 10) {
        axis = Row(s, 2);
        p = Row(s, 0);
        q = Row(s, 1);
        a = foundation::RandomInclusive(4096) + 2048;
      } else {
        axis = g;
        a = 0;
        // Needs a vector that is not parallel to g. {0, g[2], -g[1]} vanishes when g lies along x,
        // hence the other form: g = {65536, 0, 0} gives w = {0, 0, 65536}, q = {0, -65536, 0} and
        // p = {0, 0, -65536}.
        const Vec3 w = std::abs(g[1]) <= kStraight && std::abs(g[2]) <= kStraight
                           ? Vec3{g[2] != 0 ? -g[2] : -g[1], 0, g[0]}
                           : Vec3{0, g[2], -g[1]};
        q = Cross(g, w);
        SA_NormalizeVec(q);
        p = Cross(g, q);
      }
      Vec3 c{};
      // Each try takes a random direction at angle a from the axis and widens the angle by 2048
      // when it fails. The last try is taken even if it fails, so the loop ends and the ship gets
      // some direction.
      for (;;) {
        const int32_t spin = foundation::RandomInclusive(81920) - 40960;
        const Vec3 around = Add(Times(p, foundation::FixCos(spin)), Times(q, foundation::FixSin(spin)));
        c = Add(Times(axis, foundation::FixCos(a)), Times(around, foundation::FixSin(a)));
        bool fails = false;
        for (int32_t i = 0; i < n && !fails; ++i) {
          const Obstacle& ob = obstacles[i];
          if (ob.ignored) continue;
          const int64_t cu = Dot(c, ob.u);
          // From within an obstacle's reach only a course pointing well away from its centre will
          // do. Otherwise the limit is stricter than the blocked test by kStraight (49152 becomes
          // 45876), so that the chosen course isn't found blocked again by a slight change.
          fails = ob.inside ? cu > kAwayInside : cu >= 0 && cu * cu / kFixOne > int64_t{ob.w} - kStraight;
        }
        if (!fails || a + 2048 > 30720) break;
        a += 2048;
      }
      SA_SetVecLength(c, kEscapeLength);
      ship->targetPoint = Add(here, c);
      // The command's end is measured from here, so each new escape point starts the distance
      // afresh.
      ship->approach = here;
      ship->distanceArg = std::max(s->radius.value(), 66600);
    }
  }
  SA_TurnTowardsPoint(state, s, ship->targetPoint);
  const int32_t f = Dot(UnitTo(here, ship->targetPoint), Row(s, 2));
  int32_t v;
  if (tube) {
    // Creeps until the nose is near the way out: with a maximum of 10000, a heading cosine of 0.75
    // gives 6110, halfway between 2220 and full speed.
    v = SA_MapRangeClamped(f, 32768, 2220, kFixOne, max);
  } else if (grade > 0 && !big) {
    // These ships keep at least a quarter of their speed even when facing away; the others below
    // slow to 2220. In both, a blocked course demands a better heading before full speed.
    v = blocked ? SA_MapRangeClamped(f, -kFixOne, max / 4, -13107, max)
                : SA_MapRangeClamped(f, -kFixOne, max / 4, -45875, max);
  } else {
    v = blocked ? SA_MapRangeClamped(f, -13107, 2220, 26214, max)
                : SA_MapRangeClamped(f, -52429, 2220, 13107, max);
  }
  s->desiredSpeed = v;
}

}  // namespace space
