/*
 * Works out which way objects should turn, how a ship stands to a container it approaches, where a
 * shot must be aimed and where an object fits into a sector. The aims express the target point in
 * the object's own axes and store the turns still to be made in glide as yaw, pitch and roll,
 * which the motion step works off later. The approach, intercept and distance queries leave the
 * objects unchanged, while SA_PlaceSafelyNear moves its object as it searches. Position
 * differences use wider types or saturate, because two 32-bit positions can lie almost 2^32 apart.
 */
#include "space/motion/steering.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/records.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "space/motion/flight.h"
#include "space/objects/object_queries.h"
#include "space/record/body_tables.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

constexpr int32_t kNear = 100;               // closer than this on every axis: no aim
constexpr int32_t kAligned = 65338;          // cos of about 2.5 degrees
// One past 8192, so that the >= tests below let a roll of exactly an eighth turn go together with
// a pitch or yaw.
constexpr int32_t kEighthTurn = 8193;
constexpr int32_t kMinApproachLimit = 1332000;
constexpr int32_t kCos30 = 56755;            // 0.866
constexpr int32_t kWarpCore = 29491;         // 0.45
constexpr int32_t kWarpWidth = 58982;        // 0.9
constexpr int32_t kOverlapFactor = 72089;    // 1.1
constexpr int kPlaceTries = 20;

// Rounds to the nearest unit: 3 times 0x8000 gives 2. The product itself must fit in 64 bits,
// since saturation comes after it.
int32_t Mul(int64_t a, int64_t b) { return Sat32((a * b + 0x8000) >> 16); }

// An angle as -32768..32768.
int32_t Signed(int32_t angle) { return angle > 32768 ? angle - 65536 : angle; }

double Radians(int32_t angle) { return static_cast<double>(angle) * (6.283185307179586 / 65536.0); }

// d = point - object, in 64 bits.
struct Offset {
  int64_t x, y, z;
  // A box test on each axis, not a distance: an offset of 99 on all three axes still counts as
  // near.
  bool near() const { return std::llabs(x) < kNear && std::llabs(y) < kNear && std::llabs(z) < kNear; }
};

Offset OffsetTo(const Vec3& point, const SpaceObject* o) {
  const Vec3 p = SA_ObjectPos(o);
  return {int64_t{point[0]} - p[0], int64_t{point[1]} - p[1], int64_t{point[2]} - p[2]};
}

// The local coordinates (dot products with the rotation rows) of d,
// scaled to 65536 in floating point and truncated.
Vec3 LocalUnit(const Offset& d, const SpaceObject* o) {
  const foundation::Matrix3& m = o->inst->rotation;
  double local[3];
  for (int r = 0; r < 3; ++r) {
    local[r] = (static_cast<double>(d.x) * m[3 * r] + static_cast<double>(d.y) * m[3 * r + 1] +
                static_cast<double>(d.z) * m[3 * r + 2]) /
               65536.0;
  }
  const double length = std::sqrt(local[0] * local[0] + local[1] * local[1] + local[2] * local[2]);
  // A zero offset has no direction, and the division below would have no result.
  if (length == 0.0) return Vec3{};
  Vec3 out;
  for (size_t i = 0; i < 3; ++i) out[i] = foundation::TruncToInt32(local[i] * kFixOne / length);
  return out;
}

// (x, y) of a 2-D pair turned by `angle`: the first is cos x + sin y.
int32_t TurnedFirst(int32_t angle, int32_t first, int32_t second) {
  // One coordinate of the turned pair is enough, so callers choose the order: (z, x) when undoing
  // a yaw and (y, x) when undoing a roll.
  const double r = Radians(angle);
  return foundation::TruncToInt32(std::cos(r) * first + std::sin(r) * second);
}

// A roll of more than a quarter turn either way goes the shorter way round
// and pitches (or yaws) the other way instead.
int32_t ShorterRoll(int32_t k) {
  // 30000 becomes -2768 and 40000 becomes 7232, each a half turn less; 60000 lies outside the
  // window and becomes -5536. For angles of 0 to 65535 the result stays within a quarter turn
  // either way.
  if (k > 16384 && k < 49152) k -= 32768;
  return Signed(k & 0xFFFF);
}

// The unit vector towards the point, dotted with the forward axis.
int32_t Facing(const Offset& d, const SpaceObject* o) {
  int32_t x = Sat32(d.x), y = Sat32(d.y), z = Sat32(d.z);
  // Positions differ by up to 2^32; keep the direction when saturating.
  if (std::llabs(d.x) > INT32_MAX || std::llabs(d.y) > INT32_MAX || std::llabs(d.z) > INT32_MAX) {
    // Halving all three keeps their ratios, and even the largest offset then fits in 32 bits.
    x = static_cast<int32_t>(d.x / 2);
    y = static_cast<int32_t>(d.y / 2);
    z = static_cast<int32_t>(d.z / 2);
  }
  SA_NormalizeVec3(x, y, z);
  const foundation::Matrix3& m = o->inst->rotation;
  // The third row is the forward axis, so the result is a cosine in 16.16: near 65536 dead ahead,
  // 0 abeam, negative behind.
  return Sat32(int64_t{Mul(x, m[6])} + Mul(y, m[7]) + Mul(z, m[8]));
}

int32_t Dot(const Vec3& a, const int32_t* row) {
  return Sat32(int64_t{Mul(a[0], row[0])} + Mul(a[1], row[1]) + Mul(a[2], row[2]));
}

Vec3 Diff(const Vec3& a, const Vec3& b) {
  return {Sat32(int64_t{a[0]} - b[0]), Sat32(int64_t{a[1]} - b[1]), Sat32(int64_t{a[2]} - b[2])};
}

// Row 0 points right, row 1 up and row 2 forward. The object must have an instance, and the
// pointer leads into its matrix.
const int32_t* Row(const SpaceObject* o, int r) { return &o->inst->rotation.m[3 * r]; }

int32_t CourseOf(const SpaceObject* s) {
  const auto* ship = ExtAs<ShipExt>(s);
  return ship != nullptr ? ship->courseType : 0;
}

// The docking point instances of a container: its own instance when its
// body is a doorway body, then its children with doorway bodies.
int32_t DockingPointClass(const SpaceObject* s, const SpaceObject* k) {
  const b3d::B3DInst* kinst = k->inst;
  const Vec3 kpos = SA_ObjectPos(k), spos = SA_ObjectPos(s);
  auto reached = [&](const b3d::B3DInst* point, bool own) -> bool {
    // A child's position is relative to the container and turns with it. The container's own
    // instance adds no offset, since kpos already is its position.
    foundation::Vector3 turned{};
    if (!own) foundation::VectorMulMatrix(kinst->rotation, point->position, turned);
    const int64_t vx = int64_t{turned.x} + kpos[0] - spos[0];
    const int64_t vy = int64_t{turned.y} + kpos[1] - spos[1];
    const int64_t vz = int64_t{turned.z} + kpos[2] - spos[2];
    const double length = std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy +
                                    static_cast<double>(vz) * vz);
    const int64_t l = length >= 9e18 ? INT64_MAX / 4 : static_cast<int64_t>(length);
    const int64_t size = point->size.value();
    // A point smaller than the ship is reached when l < radius - size / 2, otherwise when l < size
    // / 2. For a ship radius of 300, a point of size 100 is reached below 250 and one of size 400
    // below 200.
    if (size < s->radius.value()) return l + size - s->radius.value() < size / 2;
    return l < size / 2;
  };
  auto classOf = [](int32_t body) -> int32_t {
    if (body == kLandingPointBody) return kApproachDock;
    const DoorwayRow* row = SA_FindDoorwayRow(body);
    if (row == nullptr) return kApproachNear;
    // Bit 4 is tested before bit 2, so a row with both counts as a dock.
    if ((row->kind & 4) != 0) return kApproachDock;
    if ((row->kind & 2) != 0) return kApproachStart;
    return kApproachLand;
  };
  // The first point reached decides the class, and the container's own body is tried before its
  // children.
  if (SA_IsDoorwayBody(kinst->bodyId) && reached(kinst, true)) return classOf(kinst->bodyId);
  for (const ListNode* n = kinst->children.first.next; !ListHead::isEnd(n); n = n->next) {
    // The cast relies on the list node lying at the very start of B3DInst.
    const auto* child = reinterpret_cast<const b3d::B3DInst*>(n);
    if (SA_IsDoorwayBody(child->bodyId) && reached(child, false)) return classOf(child->bodyId);
  }
  return kApproachNear;
}

}  // namespace

// --- Aims ----------------------------------------------------------------------

void SA_AimYawPitch(const Vec3& point, SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return;
  const Offset d = OffsetTo(point, o);
  if (d.near()) {
    // A near point cancels the pending turn here, while the two rolling aims leave glide as it
    // was.
    o->glide = Vec3{};
    return;
  }
  Vec3 l = LocalUnit(d, o);
  int32_t yaw = 0, pitch;
  // If both are 0 the point lies straight above or below, where yaw has no meaning and a quarter
  // turn of pitch does the work.
  if (l[0] != 0 || l[2] != 0) {
    int32_t x = l[0], z = l[2];
    SA_NormalizeVec2(x, z);
    yaw = Signed(foundation::FixAtan2(z, Sat32(-int64_t{x})));
    // Turned back by the yaw, the point lies straight ahead at its height.
    int32_t y = l[1];
    z = TurnedFirst(-yaw, l[2], l[0]);
    SA_NormalizeVec2(y, z);
    pitch = Signed(foundation::FixAtan2(z, y));
    // With the point behind, the yaw is made alone; pitch waits for a later call that finds the
    // yaw within a quarter turn.
    if (std::abs(yaw) > 16384) pitch = 0;
  } else {
    pitch = l[1] >= 1 ? 16384 : -16384;
  }
  o->glide = {yaw, pitch, 0};
}

// Rolls the point into the plane of the up and forward axes and closes the rest by pitch.
void SA_AimRollPitch(const Vec3& point, SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return;
  const Offset d = OffsetTo(point, o);
  if (d.near()) return;
  Vec3 l = LocalUnit(d, o);
  int32_t roll = 0, pitch;
  if (l[0] != 0 || l[1] != 0) {
    int32_t y = l[1], x = l[0];
    SA_NormalizeVec2(y, x);
    roll = ShorterRoll(foundation::FixAtan2(y, Sat32(-int64_t{x})));
    // ShorterRoll may have changed the roll by a half turn, so the height is measured after that
    // roll and the pitch takes whichever sign it then needs.
    int32_t y2 = TurnedFirst(-roll, l[1], l[0]);
    int32_t z = l[2];
    SA_NormalizeVec2(y2, z);
    pitch = Signed(foundation::FixAtan2(z, y2));
    // A large roll is made alone, because the pitch axis is still far from where the roll will
    // bring it.
    if (std::abs(roll) >= kEighthTurn) pitch = 0;
  } else {
    // On the forward axis a roll changes nothing: the point is dead ahead, or half a turn away
    // behind.
    pitch = l[2] > 0 ? 0 : 32768;
  }
  o->glide = {0, pitch, roll};
}

// Works like SA_AimRollPitch, but rolls the point into the plane of the right and forward axes and
// closes the rest by yaw.
void SA_AimRollYaw(const Vec3& point, SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return;
  const Offset d = OffsetTo(point, o);
  if (d.near()) return;
  Vec3 l = LocalUnit(d, o);
  int32_t roll = 0, yaw;
  if (l[0] != 0 || l[1] != 0) {
    int32_t x = l[0], y = l[1];
    SA_NormalizeVec2(x, y);
    roll = ShorterRoll(foundation::FixAtan2(x, y));
    const double r = Radians(-roll);
    // Written out because the sine term is subtracted here, while TurnedFirst adds it.
    const int32_t x2 = foundation::TruncToInt32(std::cos(r) * l[0] - std::sin(r) * l[1]);
    yaw = Signed(foundation::FixAtan2(l[2], Sat32(-int64_t{x2})));
    if (std::abs(roll) >= kEighthTurn) yaw = 0;
  } else {
    yaw = l[2] > 0 ? 0 : 32768;
  }
  o->glide = {yaw, 0, roll};
}

void SA_TurnTowardsPoint(const SAState& state, SpaceObject* o, const Vec3& point) {
  if (o == nullptr || o->inst == nullptr) return;
  const Offset d = OffsetTo(point, o);
  // Once the point is almost dead ahead, yaw and pitch close the small rest without a roll,
  // whatever the turn rates are.
  if (!d.near() && Facing(d, o) > kAligned) {
    SA_AimYawPitch(point, o);
    return;
  }
  const int32_t yaw = SA_CalcStepY(state, o), pitch = SA_CalcStepX(state, o),
                roll = SA_CalcStepZ(state, o);
  // Leaves out the slowest of the three rates and aims with the other two; a tie with roll goes to
  // a rolling pair. Yaw 16384, pitch 8000 and roll 12000 give roll and yaw.
  if (yaw > pitch) {
    if (pitch > roll) SA_AimYawPitch(point, o);
    else SA_AimRollYaw(point, o);
  } else {
    if (yaw > roll) SA_AimYawPitch(point, o);
    else SA_AimRollPitch(point, o);
  }
}

// --- Approach classes ---------------------------------------------------------

int32_t SA_CheckApproach(const SAState& state, const SpaceObject* s, const SpaceObject* k,
                         int32_t d) {
  // The first test that applies decides. Only containers can be approached, small classes approach
  // nothing, and a station answers to the player's object alone.
  if (s == nullptr || k == nullptr || (k->flags & kObjectContainer) == 0) return kApproachNone;
  if (SA_IsSmallClass(state, s)) return kApproachNone;
  if (k->mainType == kMainStation && state.playerObject != s) return kApproachNone;
  if (s->inst == nullptr || k->inst == nullptr) return kApproachNone;
  const bool steered = (s->flags & kObjectPlayer) != 0 || SA_IsPlayerSteered(s);
  const int64_t radius = k->radius.value();
  const Vec3 spos = SA_ObjectPos(s), kpos = SA_ObjectPos(k);
  const auto* dock = ExtAs<DockingExt>(k);
  if (k->mainType == kMainGate) {
    // Only a steered ship inside the radius and not on course 33 can get warp or land from a gate.
    // The others are near within two radii and nothing beyond.
    if (steered && CourseOf(s) != 33 && d < radius) {
      const Vec3 toGate = Diff(kpos, spos);
      // The warp zone is a slab through the gate's core: within 0.45 of the radius, and close to
      // the gate's plane along its forward axis.
      if (d < Mul(radius, kWarpCore) && dock != nullptr) {
        // A tenth of the speed deepens the slab, since a faster ship covers more ground between
        // two checks.
        int64_t w = Mul(Mul(dock->entryPoint[2], radius), kWarpWidth) + std::abs(int64_t{s->speed}) / 10;
        const int32_t warp = state.clock != nullptr ? state.clock->timeWarp : kFixOne;
        // A time warp of 3.0 deepens w by half, its excess of 2.0 divided by 4. Normal time adds
        // nothing.
        w += Mul(w, int64_t{warp} - kFixOne) / 4;
        const int64_t side = Dot(toGate, Row(k, 2));
        if (std::llabs(side) <= int64_t{s->radius.value()} * 3 / 4 + std::llabs(w)) return kApproachWarp;
      }
      // Outside the slab a ship counts as landing while the gate lies ahead of it.
      if (Dot(toGate, Row(s, 2)) > 0) return kApproachLand;
    }
    return d < 2 * radius ? kApproachNear : kApproachNone;
  }
  // A radius of 400,000 reaches 2,000,000 for a steered ship; for others its 800,000 is raised to
  // the minimum of 1,332,000.
  const int64_t limit = std::max<int64_t>((steered ? 5 : 2) * radius, kMinApproachLimit);
  if (d > limit) return kApproachNone;
  if (k->mainType == kMainShip) {
    const TypeRecord* r = GetTypeRecord(state.types, kMainShip, k->subType);
    if (r != nullptr && r->ship.dockBayExtern != 0) {
      const Vec3 gap = Diff(kpos, spos);
      // On course 27 landing begins once the two bounding spheres touch.
      const int64_t reach = int64_t{s->radius.value()} + k->radius.value();
      if (steered && CourseOf(s) == 27 && SA_VecLength(gap[0], gap[1], gap[2]) <= reach)
        return kApproachLand;
      return kApproachNear;
    }
  }
  // A container with an interior cut is entered only at its docking
  // points; away from them it is merely near.
  if (k->cutId != 0) return DockingPointClass(s, k);
  if (dock == nullptr) return kApproachNear;
  // The entry point is taken unturned, in units of the radius.
  Vec3 n;
  for (size_t i = 0; i < 3; ++i)
    n[i] = Sat32(int64_t{kpos[i]} + Mul(dock->entryPoint[i], radius) - spos[i]);
  SA_NormalizeVec(n);
  const int32_t facing = Dot(n, Row(k, 2));
  // The side of the approach point sets the sign. If the entry z is the smaller, the ship must
  // come in against the container's forward axis, at -0.866 or less, otherwise along it, at 0.866
  // or more. Either way it has to be within about 30 degrees of the axis.
  if (dock->entryPoint[2] < dock->approachPoint[2] ? facing > -kCos30 : facing < kCos30)
    return kApproachNear;
  // A container radius of 10,000, an entry z of 0.5 and a ship radius of 500 let landing start at
  // 5,000 + 2,000 = 7,000.
  const int64_t land = std::llabs(int64_t{Mul(radius, dock->entryPoint[2])}) + 4 * int64_t{s->radius.value()};
  return d <= land ? kApproachLand : kApproachNear;
}

// --- Intercept -------------------------------------------------------------------

int32_t SA_CalcIntercept(Vec3* point, const SpaceObject* shooter, const Vec3& origin,
                         const SpaceObject* target, int32_t speed, Vec3* direction) {
  // Each return of 0 leaves both outputs as they were, so a caller has to test the result before
  // using them.
  if (shooter == nullptr || target == nullptr || shooter->inst == nullptr ||
      target->inst == nullptr)
    return 0;
  const foundation::Vector3& tv = target->inst->velocity;
  const foundation::Vector3& sv = shooter->inst->velocity;
  const Vec3 tpos = SA_ObjectPos(target);
  // The target's motion as seen from the shooter, whose push counts as well as its velocity.
  const float v[3] = {static_cast<float>(tv.x) - static_cast<float>(sv.x) -
                          static_cast<float>(shooter->pushVelocity[0]),
                      static_cast<float>(tv.y) - static_cast<float>(sv.y) -
                          static_cast<float>(shooter->pushVelocity[1]),
                      static_cast<float>(tv.z) - static_cast<float>(sv.z) -
                          static_cast<float>(shooter->pushVelocity[2])};
  const float p[3] = {static_cast<float>(tpos[0]) - static_cast<float>(origin[0]),
                      static_cast<float>(tpos[1]) - static_cast<float>(origin[1]),
                      static_cast<float>(tpos[2]) - static_cast<float>(origin[2])};
  const float s = static_cast<float>(speed);
  // The hit time t solves |p + v * t| = s * t, that is h * t * t - 2 * m * t - o = 0. A target
  // 1,000 away without relative motion and a shot speed of 500 give h = 250,000, m = 0, o =
  // 1,000,000 and t = 2.
  const float h = s * s - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const float m = v[0] * p[0] + v[1] * p[1] + v[2] * p[2];
  const float o = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  float t;
  // At equal speeds the squared term vanishes and a linear equation is left.
  if (std::fabs(h) < 0.0001f) {
    if (std::fabs(m) < 0.0001f) return 0;
    t = -o / (2.0f * m);
  } else {
    const float disc = m * m + o * h;
    if (!(disc >= 0.0f)) return 0;  // negative, or not a number
    const float root = std::sqrt(disc);
    t = (m + root) / h;
    // If both roots are positive, the first is the earlier hit; a negative one lies in the past.
    if (t < 0.0f) t = (m - root) / h;
  }
  // Written as a negated comparison so that a NaN is refused too. A speed of 0 must not get past,
  // since it is divided by below.
  if (!(t > 0.0f) || !std::isfinite(t) || s == 0.0f) return 0;
  if (point != nullptr) {
    const float tvel[3] = {static_cast<float>(tv.x), static_cast<float>(tv.y),
                           static_cast<float>(tv.z)};
    // The point is in world coordinates, so the target's own velocity moves it, not the relative
    // one.
    for (size_t i = 0; i < 3; ++i)
      (*point)[i] = foundation::TruncToInt32(static_cast<float>(tpos[i]) + tvel[i] * t);
  }
  if (direction != nullptr) {
    int32_t c[3];
    // By the equation above this vector already has a length of about 1; normalising it removes
    // the rounding errors.
    for (int i = 0; i < 3; ++i) c[i] = foundation::TruncToInt32((v[i] + p[i] / t) / s * 65536.0f);
    SA_NormalizeVec3(c[0], c[1], c[2]);
    *direction = {c[0], c[1], c[2]};
  }
  return 1;
}

// --- Free places ---------------------------------------------------------------

Vec3 SA_RandomPlaceDirection() {
  Vec3 d;
  // A Rand() of 0 gives -5000 and one of 16384 gives 0.
  for (int32_t& c : d) c = static_cast<int32_t>(int64_t{foundation::Rand()} * 10000 / 32768) - 5000;
  // SA_SetVecLength leaves a zero vector at zero, which would put the object right on the centre.
  if (d[0] == 0 && d[1] == 0 && d[2] == 0) d = {0, 1000, 0};
  return d;
}

bool SA_OverlapsAny(const SpaceObject* o) {
  // Outside a sector nothing counts as overlapping, so SA_PlaceSafelyNear accepts its first try
  // there.
  if (o == nullptr || o->container == nullptr || o->container->mainType != kMainSector ||
      o->inst == nullptr)
    return false;
  const Vec3 pos = SA_ObjectPos(o);
  const ListHead* children = ChildrenOf(o->container);
  for (const ListNode* n = children->first.next; !ListHead::isEnd(n); n = n->next) {
    const SpaceObject* other = ObjectOfNode(const_cast<ListNode*>(n));
    if (other == o || other->inst == nullptr) continue;
    const int32_t main = other->mainType;
    if (main == kMainPlanet || main == kMainNebula || main == kMainCamera ||
        (other->flags & 0x400) != 0)
      continue;
    const Vec3 gap = Diff(SA_ObjectPos(other), pos);
    // Radii of 500 and 300 need more than 880 between the centres, a tenth above their sum.
    const int64_t reach = Mul(int64_t{o->radius.value()} + other->radius.value(), kOverlapFactor);
    if (SA_VecLength(gap[0], gap[1], gap[2]) <= reach) return true;
  }
  return false;
}

int32_t SA_PlaceSafelyNear(SpaceObject* o, const SpaceObject* anchor) {
  if (o == nullptr || o->inst == nullptr) return 0;
  const Vec3 centre = anchor != nullptr ? SA_ObjectPos(anchor) : Vec3{};
  const int64_t base = anchor != nullptr ? int64_t{o->radius.value()} + anchor->radius.value() : 0;
  int64_t spread = (anchor != nullptr ? base : o->radius.value()) + 100000;
  for (int attempt = 0; attempt < kPlaceTries; ++attempt) {
    Vec3 d = SA_RandomPlaceDirection();
    const int64_t k = int64_t{foundation::Rand()} * 64 / 32768;
    // With an anchor the distance starts at three times the summed radii, and spread adds a random
    // share in steps of 1/64. A sum of 1,000 gives 3,000 plus a share of 101,000 on the first try.
    const int64_t length = (anchor != nullptr ? 3 * base : 0) + spread * k / 64;
    SA_SetVecLength(d, Sat32(length));
    // The place is written before the test, because SA_OverlapsAny judges the object where it
    // stands. If every try fails, the object stays at the last one and the result is 0.
    o->inst->position = {Sat32(int64_t{centre[0]} + d[0]), Sat32(int64_t{centre[1]} + d[1]),
                         Sat32(int64_t{centre[2]} + d[2])};
    if (!SA_OverlapsAny(o)) return 1;
    // Grown by half each time, kept within 32 bits.
    spread = std::min<int64_t>(spread + spread / 2, INT32_MAX);
  }
  return 0;
}

int32_t SA_IsSafePosAhead(const SpaceObject* o, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (o == nullptr || o->inst == nullptr || o->container == nullptr ||
      o->container->mainType != kMainSector)
    return 0;
  const Vec3 pos = SA_ObjectPos(o);
  double p[3];
  for (int i = 0; i < 3; ++i) {
    // a, b and c are distances in world units along the object's right, up and forward axes.
    p[i] = static_cast<double>(pos[static_cast<size_t>(i)]) + Mul(a, Row(o, 0)[i]) +
           Mul(b, Row(o, 1)[i]) + Mul(c, Row(o, 2)[i]);
  }
  // Measured between centres: d plus twice the object's own radius.
  const double clearance = static_cast<double>(d) + 2.0 * o->radius.value();
  const ListHead* children = ChildrenOf(o->container);
  for (const ListNode* n = children->first.next; !ListHead::isEnd(n); n = n->next) {
    const Vec3 q = SA_ObjectPos(ObjectOfNode(const_cast<ListNode*>(n)));
    const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < clearance) return 0;
  }
  return 1;
}

int32_t SA_RingSide(const SpaceObject* ring, const SpaceObject* o) {
  if (ring == nullptr || o == nullptr || ring->inst == nullptr) return 0;
  const Vec3 gap = Diff(SA_ObjectPos(o), SA_ObjectPos(ring));
  if (SA_VecLength(gap[0], gap[1], gap[2]) > ring->radius.value()) return 0;
  // A position exactly in the ring's plane counts as -1, since 0 is kept for lying outside the
  // radius.
  return Dot(gap, Row(ring, 2)) > 0 ? 1 : -1;
}

}  // namespace space
