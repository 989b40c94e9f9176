/*
 * Computes ship combat values from an object's child list and the type records, and turns a ship's
 * turrets frame by frame. Setters write one shared fraction into each laser or shield they cover,
 * the sums turn those fractions back into amounts, and SA_UpdateEnergy moves them over time. Gun
 * placement goes through MountGunFrame, which climbs from the gun's body to the ship's orientation
 * and serves both the single-gun query and the range test. SA_TrackTurrets works on the turret
 * state in the ship's extension, where state[0] and state[1] are the current angles and state[2]
 * and state[3] the wanted ones. In each frame a pending command sets the wanted angles first, then
 * the current ones step towards them, and last the visible parts are turned to match.
 */
#include "space/combat/weapons.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/records.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "space/cockpit_hooks.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/courses.h"
#include "space/objects/cut_instances.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/record/body_tables.h"

namespace space {
namespace {

using foundation::ListHead;
using foundation::ListNode;

// 1.0 in 16.16 fixed point: a full charge, and the length of a unit vector.
constexpr int32_t kOne = 0x10000;
// Upper limit on the frame time used for turning, so one long frame moves a turret by at most a
// quarter second's worth of its rate.
constexpr int32_t kMaxTurretStepMs = 250;
// A rotation key holding a quaternion.
constexpr uint32_t kQuaternionKey = 0x2;

// Null, a wrong main type and a missing type record all give null, so callers need only one test
// before they use ship data.
const ShipType* ShipTypeOf(const SAState& state, const SpaceObject* ship) {
  if (ship == nullptr || ship->mainType != kMainShip) return nullptr;
  const TypeRecord* r = TypeRecordOf(state, ship);
  return r != nullptr ? &r->ship : nullptr;
}

// The index is checked against the type's own turret count and against kMaxTurrets, since the
// count comes from data and the array has a fixed size. A non-null answer also proves that `ship`
// is a ship.
const TurretEntry* TurretOf(const SAState& state, const SpaceObject* ship, int32_t t) {
  const ShipType* s = ShipTypeOf(state, ship);
  if (s == nullptr || t < 0 || t >= s->turretCount || t >= kMaxTurrets) return nullptr;
  return &s->turrets[static_cast<size_t>(t)];
}

// Calls `f` for every child of main type `main` in list order.
template <typename F>
void ForEachChild(const SpaceObject* container, int16_t main, F f) {
  ListHead* children = ChildrenOf(container);
  if (children == nullptr) return;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* c = ObjectOfNode(n);
    if (c->mainType == main) f(c);
  }
}

int32_t LaserCapacity(const SAState& state, const SpaceObject* laser) {
  const TypeRecord* r = TypeRecordOf(state, laser);
  return r != nullptr ? r->laser.energyMax : 0;
}

int32_t ShieldCapacity(const SAState& state, const SpaceObject* shield) {
  const TypeRecord* r = TypeRecordOf(state, shield);
  return r != nullptr ? r->shield.energyMax : 0;
}

// `turret` < 0: every installed laser.
int32_t LaserSum(const SAState& state, const SpaceObject* o, int32_t turret, bool charged) {
  // Summed in 64 bits and saturated at the end, so many large capacities cannot wrap.
  int64_t sum = 0;
  ForEachChild(o, kMainLaser, [&](const SpaceObject* laser) {
    if (turret >= 0 && SA_IsLaserInTurret(state, laser, o, turret) == 0) return;
    const int32_t capacity = LaserCapacity(state, laser);
    const auto* ext = ExtAs<LaserExt>(laser);
    // Each laser's charge is rounded before it is added, so the sum can differ by a few units from
    // the value a setter spread.
    sum += charged ? (ext != nullptr ? SA_ChargeOf(capacity, ext->energy) : 0) : capacity;
  });
  return Sat32(sum);
}

int32_t ShieldSum(const SAState& state, const SpaceObject* o, bool charged) {
  int64_t sum = 0;
  ForEachChild(o, kMainShield, [&](const SpaceObject* shield) {
    const int32_t capacity = ShieldCapacity(state, shield);
    const auto* ext = ExtAs<ShieldExt>(shield);
    sum += charged ? (ext != nullptr ? SA_ChargeOf(capacity, ext->charge) : 0) : capacity;
  });
  return Sat32(sum);
}

// The fraction that spreads v over capacity c (c > 0, 0 <= v <= c).
int32_t FractionOf(int32_t v, int32_t c) { return Sat32(int64_t{v} * kOne / c); }

// The value both shield sums share for objects that are no container.
bool FixedShield(const SAState& state, const SpaceObject* o, int32_t* value) {
  const TypeRecord* r = TypeRecordOf(state, o);
  switch (o->mainType) {
    // Shots have no shield of their own; the damage from their type record stands in for it.
    case kMainBullet:
      *value = r != nullptr ? r->bullet.shieldDamage : 0;
      return true;
    case kMainSun:
    case kMainPlanet:
      *value = 10'000'000;
      return true;
    case kMainMissile:
      *value = r != nullptr ? r->missile.maxDamage : 0;
      return true;
    case kMainSpecial:
      *value = o->subType == 3 || o->subType == 4 || o->subType == 28 ? 0 : 100;
      return true;
    case kMainAsteroid:
      *value = 0;
      return true;
    case kMainStation:
      *value = 100'000;
      return true;
    // False tells the callers to go on with their own cases for shields and containers.
    default:
      return false;
  }
}

// Each 16.16 product rounded to nearest.
int32_t Dot(const Vec3& a, const Vec3& b) {
  int64_t sum = 0;
  for (size_t i = 0; i < 3; ++i) sum += (int64_t{a[i]} * b[i] + 0x8000) >> 16;
  return Sat32(sum);
}

Vec3 ToVec(const foundation::Vector3& v) { return {v.x, v.y, v.z}; }
foundation::Vector3 ToVector(const Vec3& v) { return {v[0], v[1], v[2]}; }

// Takes a vector from a local frame to its parent's. The way back is MatrixMulVector with the same
// matrix, as in TurretCommandStep and TurnTurretParts.
Vec3 Turned(const foundation::Matrix3& m, const Vec3& v) {
  foundation::Vector3 out;
  foundation::VectorMulMatrix(m, ToVector(v), out);
  return ToVec(out);
}

Vec3 Plus(const Vec3& a, const Vec3& b) {
  return {Sat32(int64_t{a[0]} + b[0]), Sat32(int64_t{a[1]} + b[1]), Sat32(int64_t{a[2]} + b[2])};
}
Vec3 Minus(const Vec3& a, const Vec3& b) {
  return {Sat32(int64_t{a[0]} - b[0]), Sat32(int64_t{a[1]} - b[1]), Sat32(int64_t{a[2]} - b[2])};
}

// Laser mount `j` of a body: its place and direction (along +z when the
// body gives none). False when the body cannot be had or has fewer mounts.
bool BodyLaserMount(const SAState& state, int32_t body, int32_t j, Vec3* position,
                    Vec3* direction) {
  if (j < 0) return false;
  // When the hook is set it answers alone, and the body cache is not consulted.
  if (state.bodies.laserMount != nullptr)
    return state.bodies.laserMount(state.bodies.context, body, j, position, direction);
  if (state.b3d == nullptr) return false;
  const b3d::B3DBody* b = b3d::B3D_GetBody(*state.b3d, body);
  if (b == nullptr || b->markers.direction1 == nullptr || j >= b->markers.direction1Count)
    return false;
  const b3d::DirectionMarker& m = b->markers.direction1[j];
  *position = {m.position[0], m.position[1], m.position[2]};
  *direction = (m.flags & 1) != 0 ? Vec3{m.direction[0], m.direction[1], m.direction[2]}
                                  : Vec3{0, 0, kOne};
  return true;
}

// The gun frame of laser mount `j` on mount `i` of turret `t`.
bool MountGunFrame(const SAState& state, const SpaceObject* ship, int32_t t, int32_t i,
                   const MountEntry& mount, int32_t j, GunFrame* out) {
  // Gives the offset in world orientation but relative to the ship's position, which callers add
  // themselves. A false answer also marks the end of a body's laser mounts for the loop in
  // SA_IsTargetInTurretRange.
  b3d::B3DInst* n = SA_GetLaserMountInst(state, ship, t, i);
  if (n == nullptr) return false;
  const int32_t body = mount.subBody > 0 ? mount.subBody : mount.body;
  Vec3 m, d;
  if (!BodyLaserMount(state, body, j, &m, &d)) return false;
  // Markers are parts of the body's size.
  Vec3 local = m;
  SA_ScaleVec(local, n->size.value());
  Vec3 p = Turned(n->rotation, local);
  const b3d::B3DInst* frame = n;
  // A gun on a sub-body hangs below a turret base, so its place is first carried into the base's
  // frame. The direction restarts from the base's +z, so the part's own turning moves the muzzle
  // but not the axis against which the firing cone is measured.
  if (mount.subBody > 0 && n->parent != nullptr && n->parent->parent != nullptr) {
    local = Plus(p, ToVec(n->position));
    p = Turned(n->parent->rotation, local);
    d = {0, 0, kOne};
    frame = n->parent;
  }
  Vec3 dir = Turned(frame->rotation, d);
  // One more level up, unless the frame is already the ship's own instance, whose rotation has
  // just been applied. `local` is overwritten at each level and ends as the offset before the last
  // rotation.
  if (frame != ship->inst && frame->parent != nullptr) {
    local = Plus(p, ToVec(frame->position));
    p = Turned(frame->parent->rotation, local);
    dir = Turned(frame->parent->rotation, dir);
  }
  out->offset = p;
  out->direction = dir;
  out->local = local;
  return true;
}

// The installed laser of the ship at laser position `p`.
const SpaceObject* LaserAt(const SpaceObject* ship, int32_t p) {
  // The walk cannot stop early, so the test on `found` keeps the first laser in list order if two
  // share a position.
  const SpaceObject* found = nullptr;
  ForEachChild(ship, kMainLaser, [&](const SpaceObject* laser) {
    const auto* ext = ExtAs<LaserExt>(laser);
    if (found == nullptr && ext != nullptr && ext->position == p) found = laser;
  });
  return found;
}

// A 16-bit angle as a signed one.
int32_t Signed(int32_t a) {
  // 0xC000 becomes -0x4000, while exactly half a turn, 0x8000, stays positive.
  a &= 0xFFFF;
  return a > 0x8000 ? a - 0x10000 : a;
}

// The third row of the rotation is where it sends +z, so this is the unit vector for yaw `a` and
// pitch `b` without roll.
Vec3 Forward(int32_t a, int32_t b) {
  foundation::Matrix3 m;
  foundation::MatrixFromAngles(m, a, b, 0);
  return {m[6], m[7], m[8]};
}

// Lands exactly on the target once it is within one step, so the aim does not swing around it:
// from 100 to 1000 with a step of 250 gives 350, and from 900 gives 1000. The difference is linear
// and does not wrap at a full turn. `maxStep` must not be negative.
int32_t StepTowards(int32_t current, int32_t target, int64_t maxStep) {
  const int64_t diff = int64_t{target} - current;
  if (std::llabs(diff) <= maxStep) return target;
  return Sat32(current + (diff > 0 ? maxStep : -maxStep));
}

// Sets the wanted angles for a turret under command and ends the command when its target is gone,
// its time is up or the aim is good. It does not turn the turret; SA_TrackTurrets does that right
// afterwards, so the aim checked here is the one reached in the previous frame.
void TurretCommandStep(SAState& state, SpaceObject* ship, int32_t t, TurretState& ts, int32_t now) {
  if (ts.target == nullptr || (ts.target->flags & kObjectDead) != 0) {
    SA_CompleteTurretCommand(state, ship, t, 3);
    return;
  }
  if (foundation::TimeDiff(now, ts.time2) >= 0) {
    SA_CompleteTurretCommand(state, ship, t, 13);
    return;
  }
  // The cockpit position is stored in the ship's frame and must be turned with the ship before it
  // is added.
  const Vec3 base = Plus(SA_ObjectPos(ship), Turned(ship->inst->rotation, ts.cockpitPos));
  foundation::Matrix3 cockpitRot, baseRot;
  for (size_t k = 0; k < 9; ++k) cockpitRot[static_cast<int>(k)] = ts.cockpitRot[k];
  foundation::MatrixMultiply(cockpitRot, ship->inst->rotation, baseRot);
  foundation::Vector3 u;
  // Brings the line to the target into the turret's frame, where +z is its rest direction and the
  // angles can be compared with the turret state.
  foundation::MatrixMulVector(baseRot, ToVector(Minus(SA_ObjectPos(ts.target), base)), u);
  // A target behind the base: the command can only end by its time.
  if (u.z < 0) return;
  const foundation::Angles angles = foundation::VectorToAngles(u);
  int32_t a = Signed(angles.yaw), b = Signed(angles.pitch);
  // An angle beyond a quarter turn leaves that axis wanting what it already has, so it stands
  // still.
  if (a < -0x4000 || a > 0x4000) a = ts.state[0];
  if (b < -0x4000 || b > 0x4000) b = ts.state[1];
  ts.state[2] = a;
  ts.state[3] = b;
  // Renewed while the target is in front, otherwise the return to rest would overwrite the wanted
  // angles set here.
  ts.holdTime = foundation::TimeAdd(kTurretHoldMs, now);
  // Before time1 the command cannot succeed, however good the aim is.
  if (foundation::TimeDiff(now, ts.time1) >= 0) {
    Vec3 unit = ToVec(u);
    SA_NormalizeVec(unit);
    // 0xFEF9 is about 0.996 as a cosine, so the aim must lie within about 5 degrees of the target.
    // The vector has to be normalised first for the product to be a cosine.
    if (Dot(Forward(ts.state[0], ts.state[1]), unit) >= 0xFEF9)
      SA_CompleteTurretCommand(state, ship, t, 1);
  }
}

}  // namespace

int32_t SA_ChargeOf(int32_t capacity, int32_t fraction) {
  // Adding 0x8000, half a unit in 16.16, before the shift rounds to nearest; the 64-bit product
  // cannot overflow.
  return Sat32((int64_t{capacity} * fraction + 0x8000) >> 16);
}

// --- Energy -------------------------------------------------------------------------

int32_t SA_CalcMaxLaserEnergy(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  const TypeRecord* r = TypeRecordOf(state, o);
  if (o->mainType == kMainBullet) return r != nullptr ? r->bullet.shieldDamage : 0;
  if (o->mainType == kMainMissile) return r != nullptr ? r->missile.maxDamage : 0;
  return SA_IsContainer(o) ? LaserSum(state, o, -1, false) : 0;
}

int32_t SA_CalcLaserEnergy(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  // A shot carries no changing charge, so its present and greatest energy are the same.
  if (o->mainType == kMainBullet || o->mainType == kMainMissile)
    return SA_CalcMaxLaserEnergy(state, o);
  return SA_IsContainer(o) ? LaserSum(state, o, -1, true) : 0;
}

int32_t SA_CalcTurretMaxLaserEnergy(const SAState& state, const SpaceObject* ship, int32_t t) {
  // The turret test must come first: LaserSum takes a negative index to mean all lasers, so
  // without it a bad index would return the whole ship's sum.
  return TurretOf(state, ship, t) != nullptr ? LaserSum(state, ship, t, false) : 0;
}

int32_t SA_CalcTurretLaserEnergy(const SAState& state, const SpaceObject* ship, int32_t t) {
  return TurretOf(state, ship, t) != nullptr ? LaserSum(state, ship, t, true) : 0;
}

int32_t SA_CalcMaxShield(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  int32_t fixed = 0;
  if (FixedShield(state, o, &fixed)) return fixed;
  if (o->mainType == kMainShield) return ShieldCapacity(state, o);
  if (SA_IsContainer(o)) return ShieldSum(state, o, false);
  if (o->mainType == kMainLaser || (o->mainType >= kMainWareFirst && o->mainType <= kMainWareLast)) {
    // Loose lasers and wares are rated by their count times a factor for their kind: three units
    // of the first ware type give 3 * 500 = 1500. SA_CalcShield answers 0 for these same objects.
    int64_t word = 0;
    if (const auto* laser = ExtAs<LaserExt>(o)) word = laser->count;
    if (const auto* ware = ExtAs<WareExt>(o)) word = ware->count;
    const int64_t factor = o->mainType == kMainWareLast && o->subType == 0 ? 5000
                           : o->mainType == kMainWareFirst                ? 500
                                                                           : 100;
    return Sat32(word * factor);
  }
  return 0;
}

int32_t SA_CalcShield(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  int32_t fixed = 0;
  if (FixedShield(state, o, &fixed)) return fixed;
  if (o->mainType == kMainShield) {
    const auto* ext = ExtAs<ShieldExt>(o);
    return ext != nullptr ? SA_ChargeOf(ShieldCapacity(state, o), ext->charge) : 0;
  }
  // The flag makes a container's shield read as 0 without touching the stored charges, and
  // SA_CalcMaxShield does not look at it.
  if (SA_IsContainer(o)) return (o->flags & kObjectShieldZero) != 0 ? 0 : ShieldSum(state, o, true);
  return 0;
}

int32_t SA_CalcStrength(const SAState& state, const SpaceObject* o) {
  return Sat32(int64_t{SA_CalcLaserEnergy(state, o)} + SA_CalcShield(state, o));
}

int32_t SA_SetLaserEnergy(const SAState& state, SpaceObject* o, int32_t v) {
  // Also keeps bullets and missiles out, for which the capacity below would be their damage.
  if (!SA_IsContainer(o)) return 0;
  const int32_t c = SA_CalcMaxLaserEnergy(state, o);
  // FractionOf divides by the capacity, so it must be positive here.
  if (c <= 0) return 0;
  // A negative charge is no state a laser can be in.
  v = std::clamp(v, 0, c);
  // One fraction for all lasers shares the energy by capacity: 200 over lasers of 100 and 300
  // gives 0x8000, so they hold 50 and 150. Small values may read back differently: 3 over two
  // lasers of 3 also gives 0x8000, each then rounds 1.5 up to 2, and the sum reads 4.
  const int32_t fraction = FractionOf(v, c);
  ForEachChild(o, kMainLaser, [&](SpaceObject* laser) {
    if (auto* ext = ExtAs<LaserExt>(laser)) ext->energy = fraction;
  });
  return v;
}

int32_t SA_SetTurretLaserEnergy(const SAState& state, SpaceObject* ship, int32_t v, int32_t t) {
  if (TurretOf(state, ship, t) == nullptr) return 0;
  const int32_t c = SA_CalcTurretMaxLaserEnergy(state, ship, t);
  if (c <= 0) return 0;
  v = std::clamp(v, 0, c);
  const int32_t fraction = FractionOf(v, c);
  // Lasers of other turrets keep their charge, and the capacity above counts only this turret's,
  // so the fraction fits exactly the lasers it is written to.
  ForEachChild(ship, kMainLaser, [&](SpaceObject* laser) {
    auto* ext = ExtAs<LaserExt>(laser);
    if (ext != nullptr && SA_IsLaserInTurret(state, laser, ship, t) != 0) ext->energy = fraction;
  });
  return v;
}

int32_t SA_SetShieldEnergy(const SAState& state, SpaceObject* o, int32_t v) {
  if (!SA_IsContainer(o)) return 0;
  const int32_t c = SA_CalcMaxShield(state, o);
  if (c <= 0) return 0;
  v = std::clamp(v, 0, c);
  const int32_t fraction = FractionOf(v, c);
  ForEachChild(o, kMainShield, [&](SpaceObject* shield) {
    // Only the charge changes; a shield with a running holdTime still waits before it recharges.
    if (auto* ext = ExtAs<ShieldExt>(shield)) ext->charge = fraction;
  });
  return v;
}

void SA_ReloadLasers(SpaceObject* ship) {
  ForEachChild(ship, kMainLaser, [](SpaceObject* laser) {
    // Writes the fraction directly, so no capacity is needed and lasers without a type record are
    // filled as well.
    if (auto* ext = ExtAs<LaserExt>(laser)) ext->energy = kOne;
  });
}

void SA_UpdateEnergy(SAState& state, SpaceObject* o) {
  if (o == nullptr) return;
  const int64_t dt = state.clock != nullptr ? state.clock->frameDelay : 0;
  const int32_t now = SA_GameTime(state);
  auto recharge = [dt](int32_t& charge, int32_t rate) {
    // A full charge is left alone, which also keeps the remaining room below from being zero or
    // negative.
    if (charge > 0xFFFF) return;
    // Rates are 16.16 fractions per second and dt is in milliseconds. The minimum of 1 keeps short
    // frames from losing all progress: 16 ms at a rate of 50 is 800 / 1000, which would round down
    // to 0 every time.
    const int64_t gain = std::max<int64_t>(1, dt * rate / 1000);
    charge = Sat32(charge + std::min<int64_t>(int64_t{kOne} - charge, gain));
  };
  ListHead* children = ChildrenOf(o);
  if (children == nullptr) return;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* c = ObjectOfNode(n);
    const TypeRecord* r = TypeRecordOf(state, c);
    if (c->mainType == kMainLaser) {
      if (auto* ext = ExtAs<LaserExt>(c)) recharge(ext->energy, r != nullptr ? r->laser.rechargeRate : 0);
    } else if (c->mainType == kMainShield) {
      auto* ext = ExtAs<ShieldExt>(c);
      if (ext == nullptr) continue;
      // A non-zero holdTime delays recharging until that moment. Resetting it to 0 marks the hold
      // as over, so later frames skip the time test.
      if (ext->holdTime != 0) {
        if (foundation::TimeDiff(now, ext->holdTime) < 0) continue;
        ext->holdTime = 0;
      }
      recharge(ext->charge, r != nullptr ? r->shield.rechargeRate : 0);
    }
  }
  if (o->mainType != kMainShip) return;
  const int64_t m = SA_CalcMaxSpeed(state, o);
  // A ship that may not move at all has no overspeed to pay for.
  if (m <= 0 || o->speed <= m) return;
  // The drain grows with the share of speed above the limit; at twice the limit it is about a
  // tenth of a full charge per second. With dt 100, speed 150 and limit 100 it is 50 * 6553 / 100
  // = 3276, then 100 * 3276 / 1000 = 327.
  int64_t drain = dt * ((int64_t{o->speed} - m) * 6553 / m) / 1000;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    auto* ext = ObjectOfNode(n)->mainType == kMainShield ? ExtAs<ShieldExt>(ObjectOfNode(n)) : nullptr;
    if (ext == nullptr || ext->charge <= 0) continue;
    // Overspeed alone cannot empty a shield: at least 1 is left of its charge.
    drain = std::min<int64_t>(drain, int64_t{ext->charge} - 1);
    ext->charge = Sat32(ext->charge - drain);
  }
}

// --- Guns and turrets ---------------------------------------------------------------------

bool SA_GetGunFrame(const SAState& state, const SpaceObject* ship, int32_t t, int32_t p,
                    GunFrame* out) {
  const TurretEntry* turret = TurretOf(state, ship, t);
  if (turret == nullptr || out == nullptr) return false;
  const int32_t mounts = std::clamp(turret->mountCount, 0, kMaxMounts);
  for (int32_t i = 0; i < mounts; ++i) {
    const MountEntry& mount = turret->mounts[static_cast<size_t>(i)];
    // Laser positions run on across the mounts of a turret, and each mount covers `count` of them
    // from firstPos. With firstPos 2 and count 2, position 3 is the mount's laser 1.
    const int64_t j = int64_t{p} - mount.firstPos;
    if (j < 0 || j >= mount.count) continue;
    return MountGunFrame(state, ship, t, i, mount, static_cast<int32_t>(j), out);
  }
  return false;
}

int32_t SA_IsTargetInTurretRange(const SAState& state, const SpaceObject* ship,
                                 const SpaceObject* target, int32_t t, int32_t flags,
                                 const Vec3* direction) {
  const TurretEntry* turret = TurretOf(state, ship, t);
  // A non-null turret already proves that the ship exists, so `ship->inst` can be read here.
  if (turret == nullptr || target == nullptr || ship->inst == nullptr) return 0;
  if (ship->container == nullptr || ship->container->mainType != kMainSector ||
      target->container != ship->container || turret->count < 1)
    return 0;
  const Vec3 shipPos = SA_ObjectPos(ship), targetPos = SA_ObjectPos(target);
  const Vec3 apart = Minus(targetPos, shipPos);
  // A cheap test on the centre distance before any gun frames are worked out.
  if (SA_VecLength(apart[0], apart[1], apart[2]) > kMaxTurretReach) return 0;
  // Limits on the cosine between gun and target: 0xCCCC is 0.8, about 37 degrees to each side, for
  // turret 0; for the others 0 allows the whole half-space in front of the gun.
  const int32_t cone = t == 0 ? 0xCCCC : 0;
  int32_t facing = 0;
  const auto* ext = ExtAs<ShipExt>(ship);
  if ((flags & kRangeAskFacing) != 0 && direction != nullptr && ext != nullptr) {
    const TurretState& ts = ext->turrets[static_cast<size_t>(t)];
    foundation::Matrix3 cockpitRot;
    for (size_t k = 0; k < 9; ++k) cockpitRot[static_cast<int>(k)] = ts.cockpitRot[k];
    // The aim goes from the turret's frame through the cockpit's to the ship's and then to the
    // world, because `direction` is a world vector.
    const Vec3 w = Turned(ship->inst->rotation, Turned(cockpitRot, Forward(ts.state[0], ts.state[1])));
    // 0xFC5C is about 0.986 as a cosine, so the turret may be off by nearly 10 degrees.
    if (Dot(*direction, w) >= 0xFC5C) facing = 1;
  }
  int32_t result = 0;
  const int32_t mounts = std::clamp(turret->mountCount, 0, kMaxMounts);
  for (int32_t i = 0; i < mounts; ++i) {
    const MountEntry& mount = turret->mounts[static_cast<size_t>(i)];
    // Bodies have few mounts; the bound only guards against a broken hook.
    for (int32_t j = 0; j < 256; ++j) {
      GunFrame gun;
      // The body decides how many guns are tried; the first index without a laser mount ends the
      // loop for this mount.
      if (!MountGunFrame(state, ship, t, i, mount, j, &gun)) break;
      const Vec3 u = Minus(targetPos, Plus(shipPos, gun.offset));
      const int64_t l = SA_VecLength(u[0], u[1], u[2]);
      Vec3 n = u;
      SA_NormalizeVec(n);
      const SpaceObject* laser = LaserAt(ship, Sat32(int64_t{mount.firstPos} + j));
      // A gun position with no laser installed cannot fire, but later positions may still be
      // filled.
      if (laser == nullptr) continue;
      // Only about 99 percent of the laser's range counts, and half the target's radius is
      // credited below. A range of 100000 gives a reach of 98999, so a target of radius 2000
      // passes up to a distance of 99999.
      const int64_t reach = (int64_t{SA_CalcLaserRange(state, laser)} * 0xFD70) >> 16;
      if (l - target->radius.value() / 2 > reach) continue;
      if (Dot(n, gun.direction) >= cone) return 2 + facing;
      // Remembered but not returned yet, since a later gun may still have the target in its cone.
      if ((flags & kRangeAskInRangeOnly) != 0) result = 1;
    }
  }
  return result;
}

int32_t SA_GetTurretAimPoint(const SAState& state, Vec3* direction, const SpaceObject* ship,
                             int32_t t, const SpaceObject* target, const Vec3& origin,
                             Vec3* point) {
  if (ShipTypeOf(state, ship) == nullptr || target == nullptr) return 0;
  // 0 means that no usable bullet has been found yet.
  int32_t slowest = 0;
  ForEachChild(ship, kMainLaser, [&](const SpaceObject* laser) {
    if (SA_IsLaserInTurret(state, laser, ship, t) == 0) return;
    const TypeRecord* lr = TypeRecordOf(state, laser);
    const TypeRecord* br = lr != nullptr ? GetTypeRecord(state.types, kMainBullet, lr->laser.bulletType) : nullptr;
    // Lasers whose bullets carry flag 2 or 4 have no say in the lead; if no others are left, the
    // turret aims straight at the target's present position.
    if (br == nullptr || (br->bullet.flags & (2 | 4)) != 0) return;
    if (br->bullet.speed > 0 && (slowest == 0 || br->bullet.speed < slowest)) slowest = br->bullet.speed;
  });
  if (slowest > 0) return SA_CalcIntercept(point, ship, origin, target, slowest, direction);
  const Vec3 at = SA_ObjectPos(target);
  if (point != nullptr) *point = at;
  if (direction != nullptr) {
    *direction = Minus(at, origin);
    SA_NormalizeVec(*direction);
  }
  return 1;
}

namespace {

// Step 4 of the turret tracking: the turning parts of the turret bodies on
// turret `t`'s mounts follow the turret's aim.
void TurnTurretParts(SAState& state, const SpaceObject* ship, const TurretEntry& turret,
                     int32_t t, const TurretState& ts) {
  if (state.b3d == nullptr) return;
  foundation::Matrix3 angles;
  foundation::MatrixFromAngles(angles, ts.state[0], ts.state[1], 0);
  foundation::Matrix3 cockpitRot;
  for (size_t k = 0; k < 9; ++k) cockpitRot[static_cast<int>(k)] = ts.cockpitRot[k];
  // The aim in the ship's frame.
  const Vec3 v = Turned(cockpitRot, {angles[6], angles[7], angles[8]});
  const int32_t mounts = std::min(turret.mountCount, kMaxMounts);
  for (int32_t i = 0; i < mounts; ++i) {
    const MountEntry& mount = turret.mounts[static_cast<size_t>(i)];
    b3d::B3DInst* n = SA_GetLaserMountInst(state, ship, t, i);
    // Only a sub-body that hangs below a base, itself attached to a parent, has parts to turn;
    // fixed guns are passed over.
    if (n == nullptr || mount.subBody <= 0 || n->parent == nullptr || n->parent->parent == nullptr ||
        b3d::B3D_GetBody(*state.b3d, n->bodyId) == nullptr)
      continue;
    const TurretBodyRow* row = SA_FindTurretBodyRow(mount.body);
    if (row == nullptr || (row->kind & kTurretTurns) == 0) continue;
    b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, row->subCut);
    if (cut == nullptr || cut->paths == nullptr) continue;
    b3d::B3DInst* base = n->parent;
    foundation::Vector3 w;
    // The base has its own orientation on the ship, so the aim is brought into its frame, which
    // SA_TurretPartAim expects.
    foundation::MatrixMulVector(base->rotation, ToVector(v), w);
    for (int32_t k = cut->pathCount - 1; k >= 0; --k) {
      const b3d::J3DPath& path = cut->paths[k];
      // The cut is shifted by the negated first position of the turret body's own path, which puts
      // that body at the origin: a key at (10, 0, 5) gives (-10, 0, -5). Without a position key
      // the shift is zero.
      if (path.bodyId == mount.body) {
        foundation::Vector3 offset{};
        if (path.positionCount > 0 && path.positions != nullptr)
          offset = {Sat32(-int64_t{path.positions[0].x}), Sat32(-int64_t{path.positions[0].y}),
                    Sat32(-int64_t{path.positions[0].z})};
        b3d::B3D_CutSetPos(*cut, offset);
      }
      for (const TurretPart& part : row->parts) {
        if (part.axes == 0 || part.body != path.bodyId) continue;
        b3d::B3DInst* moved = nullptr;
        for (ListNode* c = base->children.head(); !ListHead::isEnd(c) && moved == nullptr;
             c = c->next) {
          // The cast holds only while the list node is the first thing in a B3DInst.
          b3d::B3DInst* child = reinterpret_cast<b3d::B3DInst*>(c);
          if (child->bodyId == part.body) moved = child;
        }
        if (moved == nullptr) continue;
        const int32_t* r = moved->job.rotation;
        foundation::Matrix3 rest;
        // The flag on the path's first key tells how the job's rotation words are to be read: as
        // four quaternion components or as three angles.
        const bool quaternion = path.rotationCount > 0 && path.rotations != nullptr &&
                                (path.rotations[0].flags & kQuaternionKey) != 0;
        if (quaternion) {
          foundation::MatrixFromQuat(foundation::Quat{r[0], r[1], r[2], r[3]}, rest);
        } else {
          foundation::MatrixFromAngles(rest, r[0], r[1], r[2]);
        }
        const foundation::Matrix3 aim = SA_TurretPartAim(ToVec(w), part.axes);
        // The rest pose is applied first and the aim after it. Starting from the rest pose each
        // time, instead of from the last rotation, keeps errors from adding up.
        foundation::MatrixMultiply(rest, aim, moved->rotation);
      }
    }
  }
}

}  // namespace

foundation::Matrix3 SA_TurretPartAim(const Vec3& w, int32_t axes) {
  foundation::Matrix3 aim;
  if ((axes & kAimRollGimbal) == 0) {
    const foundation::Angles a = foundation::VectorToAngles(ToVector(w));
    // Limits an angle to a quarter turn on either side after making it signed: 0xE000 becomes
    // -0x2000 and 0x9000 becomes -0x4000. Exactly behind, 0x8000, goes to the positive limit.
    auto clamp = [](int32_t angle) {
      const int32_t u = angle & 0xFFFF;
      if (u >= 0xC000) return u - 0x10000;
      if (u > 0x8000) return -0x4000;
      if (u > 0x4000) return 0x4000;
      return u;
    };
    foundation::MatrixFromAngles(aim, (axes & kAimYaw) != 0 ? clamp(a.yaw) : 0,
                                 (axes & kAimPitch) != 0 ? clamp(a.pitch) : 0, 0);
    return aim;
  }
  int32_t p = 0, r = 0;
  // Within about 2.6 degrees of the z axis, x and y are too small to give a steady roll, so both
  // angles stay 0.
  if (std::abs(w[2]) <= 0xFFBE) {
    const double z = std::clamp(w[2] / 65536.0, -1.0, 1.0);
    // The tilt away from +z in angle units, where half a turn is 0x8000; a vector with z = 0 gives
    // 0x4000.
    p = static_cast<int32_t>(std::lround(std::acos(z) / 3.141592653589793 * 0x8000));
    int32_t x = w[0], y = w[1];
    SA_NormalizeVec2(x, y);
    r = foundation::FixAtan2(y, Sat32(-int64_t{x}));
    // Reversing the tilt and rolling half a turn back points the part in the same direction.
    if (y < 0) {
      p = -p;
      r -= 0x8000;
    }
    p = std::clamp(p, -0x4000, 0x4000);
  }
  foundation::MatrixFromAngles(aim, 0, 0, r);
  if ((axes & kAimPitch) != 0 && p != 0) {
    // The roll is copied first because `aim` is about to be overwritten with the product, which
    // tilts and then rolls.
    foundation::Matrix3 pitch, rolled = aim;
    foundation::MatrixFromAngles(pitch, 0, p, 0);
    foundation::MatrixMultiply(pitch, rolled, aim);
  }
  return aim;
}

void SA_TrackTurrets(SAState& state, SpaceObject* ship) {
  const ShipType* type = ShipTypeOf(state, ship);
  auto* ext = ExtAs<ShipExt>(ship);
  // Turret 0 is not tracked here, so a ship needs at least two turrets for there to be any work.
  if (type == nullptr || ext == nullptr || ship->inst == nullptr || type->turretCount < 2) return;
  const int64_t dt =
      std::clamp(state.clock != nullptr ? state.clock->frameDelay : 0, 0, kMaxTurretStepMs);
  const int32_t now = SA_GameTime(state);
  CockpitView view;
  const bool aimed = FindCockpit(state.cockpit, &view) && view.ship == ship && view.number >= 0;
  const int32_t playerTurret = aimed ? SA_GetTurretFromCockpit(state, ship, view.number) : -1;
  const int32_t count = std::min(type->turretCount, kMaxTurrets);
  for (int32_t t = 1; t < count; ++t) {
    TurretState& ts = ext->turrets[static_cast<size_t>(t)];
    // Runs before the player's aim and the stepping: its wanted angles take effect in this same
    // frame, and the player's aim can still replace them.
    if (ts.waiterEngine != 0) TurretCommandStep(state, ship, t, ts, now);
    if (t == playerTurret) {
      ts.holdTime = foundation::TimeAdd(kTurretHoldMs, now);
      // Current and wanted angles are set together, so the turret follows the view without
      // stepping and stays there when the player leaves, until the hold runs out. In other view
      // modes the aim is kept as it was.
      if (view.viewMode == 1) {
        ts.state = {view.alpha, view.beta, view.alpha, view.beta};
      }
      TurnTurretParts(state, ship, type->turrets[static_cast<size_t>(t)], t, ts);
      continue;
    }
    // Once the hold is over the wanted angles become zero, the rest position, and the turret turns
    // back at its normal rate.
    if (foundation::TimeDiff(now, ts.holdTime) > 0) {
      ts.holdTime = foundation::TimeAdd(kTurretHoldMs, now);
      ts.state[2] = ts.state[3] = 0;
    }
    if (ts.state[0] != ts.state[2] || ts.state[1] != ts.state[3]) {
      // Angle a is the turret's yaw, so step y turns it, as it turns a
      // ship; the player's aim uses the same two rates.
      int32_t x = 0, y = 0;
      SA_GetTurretRotSteps(state, ship, t, &x, &y);
      // Rates are per second and dt is in milliseconds: a rate of 4000 over 50 ms allows a step of
      // 200. The lower bound of 0 meets StepTowards' need for a step that is not negative.
      ts.state[0] = StepTowards(ts.state[0], ts.state[2], std::max<int64_t>(0, y * dt / 1000));
      ts.state[1] = StepTowards(ts.state[1], ts.state[3], std::max<int64_t>(0, x * dt / 1000));
    }
    // Done even when the aim has not changed, because the parts' rotations are rebuilt from their
    // rest pose in each frame.
    TurnTurretParts(state, ship, type->turrets[static_cast<size_t>(t)], t, ts);
  }
}

}  // namespace space
