#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "b3d/records.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/random.h"
#include "foundation/scratch_list.h"
#include "script/value_ops.h"
#include "space/combat/combat.h"
#include "space/combat/contact_grid.h"
#include "space/combat/weapons.h"
#include "space/motion/avoidance.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/containers.h"
#include "space/objects/courses.h"
#include "space/objects/object_queries.h"
#include "space/objects/walk_hints.h"
#include "space/record/type_tables.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

constexpr int32_t kGameScript = 2100;
constexpr int32_t kNearFactor = 66191;  // 1.01 in 16.16
constexpr int32_t kShipPairReach = 222'000;
constexpr int32_t kPlanetWarnBand = 100'000;
constexpr int32_t kBeamAxisSlack = 1000;
constexpr uint32_t kGateHeldByPlayer = 0x2000000;
constexpr int32_t kSectorSubtypeNoDocking = 4;
constexpr uint32_t kSectorContactsByFlag = 4;
constexpr int16_t kGateSubtypeNoWarp = 4;
constexpr uint32_t kObjectNoObstacles = 0x800;   // a ship that lists none
constexpr uint32_t kObjectNeverObstacle = 0x1;  // listed by no ship

bool Dead(const SpaceObject* o) { return o == nullptr || (o->flags & kObjectDead) != 0; }

const BulletType* BulletTypeOf(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || o->mainType != kMainBullet) return nullptr;
  const TypeRecord* r = GetTypeRecord(state.types, o->mainType, o->subType);
  return r != nullptr ? &r->bullet : nullptr;
}

int32_t BulletFlags(const SAState& state, const SpaceObject* o) {
  const BulletType* t = BulletTypeOf(state, o);
  return t != nullptr ? t->flags : 0;
}

bool IsGuided(const SpaceObject* o) {
  return o->mainType == kMainMissile && (o->flags & kObjectGuidedMissile) != 0;
}

SpaceObject* ShooterOf(const SpaceObject* o) {
  if (const auto* b = o->mainType == kMainBullet ? ExtAs<BulletExt>(o) : nullptr) return b->shooter;
  if (const auto* m = o->mainType == kMainMissile ? ExtAs<MissileExt>(o) : nullptr)
    return m->shooter;
  return nullptr;
}

// A missile on its way to a target is a weapon, not loot.
bool IsCatchable(const SAState& state, const SpaceObject* o) {
  if (o->mainType == kMainMissile) {
    const auto* m = ExtAs<MissileExt>(o);
    return m == nullptr || m->target == nullptr;
  }
  return SA_IsMinorObject(state, o);
}

int32_t IdOf(const SpaceObject* o) { return o != nullptr ? o->id : 0; }

int Call(SAState& state, SpaceObject* receiver, int32_t cookie, const char* name,
         std::initializer_list<int32_t> args) {
  if (Dead(receiver) || receiver->eventObject == 0) return 0;
  return SA_CallScript(state, receiver->eventObject, cookie, name,
                       std::span<const int32_t>(args.begin(), args.size()));
}

bool SlotTrue(const SAState& state, const SpaceObject* o) {
  if (o->resultArrived == 0) return false;
  if (state.exitHeap != nullptr) return script::IsValueTrue(*state.exitHeap, &o->result);
  return o->result.type == script::MakeInt(0).type && o->result.asInt() != 0;
}

double Distance(const Vec3& a, const Vec3& b) {
  const double dx = static_cast<double>(a[0]) - b[0], dy = static_cast<double>(a[1]) - b[1], dz = static_cast<double>(a[2]) - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vec3 Axis(const SpaceObject* o, int row) {
  if (o->inst == nullptr) return row == 2 ? Vec3{0, 0, kFixOne} : Vec3{};
  const foundation::Matrix3& m = o->inst->rotation;
  return {m[row * 3], m[row * 3 + 1], m[row * 3 + 2]};
}

int64_t DotUnit(const Vec3& v, const Vec3& unit) {
  return (int64_t{v[0]} * unit[0] + int64_t{v[1]} * unit[1] + int64_t{v[2]} * unit[2]) >> 16;
}

Vec3 Velocity(const SpaceObject* o) {
  Vec3 v = o->pushVelocity;
  if (o->inst != nullptr) {
    v[0] = Sat32(int64_t{v[0]} + o->inst->velocity.x);
    v[1] = Sat32(int64_t{v[1]} + o->inst->velocity.y);
    v[2] = Sat32(int64_t{v[2]} + o->inst->velocity.z);
  }
  return v;
}

// a's push velocity gains (2 mB / (mA + mB)) x (vB - vA).
void Push(SpaceObject* a, const Vec3& va, const Vec3& vb, int64_t ma, int64_t mb) {
  if ((a->flags2 & kNotPushed) != 0 || ma + mb <= 0) return;
  const int64_t factor = (2 * mb << 16) / (ma + mb);
  for (size_t i = 0; i < 3; ++i)
    a->pushVelocity[i] =
        Sat32(a->pushVelocity[i] + ((int64_t{vb[i]} - va[i]) * factor >> 16));
}

int32_t JoltAxis(const Vec3& push, const Vec3& axis, int32_t maxSpeed) {
  if (maxSpeed <= 0) return 0;
  const int64_t v = (DotUnit(push, axis) << 16) / maxSpeed;
  return static_cast<int32_t>(std::clamp<int64_t>(v, -kFixOne, kFixOne));
}

// The shield damage of a collision: both strengths against each other,
// scaled by how fast they met against the object's own top speed.
int32_t CollisionDamage(int64_t s, int32_t rel, int32_t maxSpeed) {
  if (maxSpeed <= 0) return Sat32(s / 16);
  return Sat32(std::max<int64_t>(s * rel / maxSpeed, s / 16));
}

void Shot(SAState& state, SpaceObject* shot, SpaceObject* struck) {
  if (Dead(shot) || Dead(struck)) return;
  const bool bullet = shot->mainType == kMainBullet;
  if (!bullet && !IsGuided(shot)) return;
  int32_t shieldDamage = 0, hullDamage = -1;
  if (bullet) {
    const BulletType* t = BulletTypeOf(state, shot);
    if (t == nullptr) return;
    if ((t->flags & (kBulletBeam | kBulletRay)) != 0) {
      // A beam's damage is spread over its life by the frame's share of it.
      const int32_t delay = state.clock != nullptr ? state.clock->frameDelay : 0;
      const int32_t life = std::max(t->lifetime, 1);
      shieldDamage = SA_MapRangeClamped(delay, 0, 0, life, t->shieldDamage);
      hullDamage = SA_MapRangeClamped(delay, 0, 0, life, t->hullDamage);
    } else {
      shieldDamage = t->shieldDamage;
      hullDamage = t->hullDamage;
    }
  } else {
    shieldDamage = Sat32(int64_t{SA_CalcShield(state, shot)} * (95 + foundation::Random(6)) / 100);
  }
  SpaceObject* shooter = ShooterOf(shot);
  SA_ApplyDamage(state, struck, shot, shieldDamage, hullDamage);
  // The hit counts as it landed, whatever the struck object's script then
  // does with the shot or with itself.
  const bool counts = (shot->flags2 & kCountedShot) != 0 && (shot->flags2 & kShotCounted) == 0;
  const bool struckBullet = struck->mainType == kMainBullet;
  const int32_t shotId = shot->id, struckId = struck->id;
  Call(state, struck, 0, "AttackedBy", {IdOf(shooter), shotId});
  if (!counts) return;
  if (bullet) {
    ++state.laserHits;
  } else if (!struckBullet) {
    ++state.missileHits;
  }
  // Either may have been freed meanwhile: each is marked only when it is
  // still the record of its id.
  if (SA_GetObjectByID(state, struckId) == struck) struck->flags2 |= kHitByCountedShot;
  if (SA_GetObjectByID(state, shotId) == shot) shot->flags2 |= kShotCounted;
}

void Collide(SAState& state, SpaceObject* a, SpaceObject* b) {
  const Vec3 va = Velocity(a), vb = Velocity(b);
  Push(a, va, vb, a->mass.value(), b->mass.value());
  Push(b, vb, va, b->mass.value(), a->mass.value());
  SpaceObject* player = a == state.playerObject ? a : b == state.playerObject ? b : nullptr;
  if (player != nullptr && state.combat.jolt != nullptr) {
    const int32_t max = SA_CalcMaxSpeed(state, player);
    state.combat.jolt(state.combat.context, JoltAxis(player->pushVelocity, Axis(player, 0), max),
                      JoltAxis(player->pushVelocity, Axis(player, 2), max));
  }
  const int32_t aId = a->id, bId = b->id;
  if (a->mainType != kMainStation && b->mainType != kMainStation) {
    if ((SA_IsPlayerSteered(a) || SA_IsPlayerSteered(b)) && !SA_IsShipSubtype50(a) &&
        !SA_IsShipSubtype50(b)) {
      Call(state, a, 0, "AttackedBy", {bId, 0});
      Call(state, b, 0, "AttackedBy", {aId, 0});
    }
    const int64_t pa = int64_t{SA_CalcShield(state, a)} + SA_CalcMaxHull(state, a);
    const int64_t pb = int64_t{SA_CalcShield(state, b)} + SA_CalcMaxHull(state, b);
    const int64_t s = pa + pb > 0 ? pa * pb / (pa + pb) : 16;
    const int32_t rel = SA_MaxAxisDistance(va, vb);
    const int32_t da = CollisionDamage(s, rel, SA_CalcMaxSpeed(state, a));
    const int32_t db = CollisionDamage(s, rel, SA_CalcMaxSpeed(state, b));
    SA_ApplyDamage(state, a, b, da, -1);
    SA_ApplyDamage(state, b, a, db, -1);
  }
  Call(state, a, 0, "Collision", {bId, aId});
  Call(state, b, 0, "Collision", {aId, bId});
  for (SpaceObject* o : {a, b}) {
    if (Dead(o)) continue;
    if (o->inst != nullptr)
      o->inst->position = {o->lastPos[0], o->lastPos[1], o->lastPos[2]};
    o->angles = o->lastAngles;
  }
}

bool DiesInContact(const SAState& state, const SpaceObject* o) {
  if (Dead(o)) return false;
  if ((o->flags & kObjectDiesOnContact) != 0) return true;
  if (o->mainType == kMainBullet)
    return (BulletFlags(state, o) & (kBulletBeam | kBulletRay | kBulletGrowing)) == 0;
  return o->mainType == kMainMissile || o->hull == 0;
}

void Die(SAState& state, SpaceObject* o, SpaceObject* other) {
  if (!DiesInContact(state, o)) return;
  int32_t cause = kCauseCollision;
  SpaceObject* killer = other;
  if (other->mainType == kMainBullet) {
    cause = kCauseBullet;
    killer = ShooterOf(other);
  } else if (IsGuided(other)) {
    cause = kCauseMissile;
    killer = ShooterOf(other);
  }
  if (o->eventObject != 0) {
    // The script decides what dying means for its object.
    Call(state, o, 0, "KilledBy", {cause, IdOf(killer), other->id});
  } else {
    SA_KillObjectByCause(state, o, cause, killer);
  }
}

bool TakesPart(const SpaceObject* sector, const SpaceObject* o) {
  if (Dead(o) || o->container != sector) return false;
  if ((o->flags & (kObjectBeamTraced | kObjectWarping | kObjectCreated)) != 0) return false;
  const auto* s = static_cast<const SectorObject*>(sector);
  return (s->spaceFlags & kSectorContactsByFlag) == 0 ||
         (o->flags2 & kContactsInQuietSector) != 0;
}

bool HasHull(const SpaceObject* o) { return (o->flags & kObjectNoHull) == 0; }

// What a pair decides from the two objects' types, flags and distance;
// the contact pass asks it of the records and of what it keeps of them.
bool NeverMeet(int32_t m1, int32_t m2) {
  return m1 == m2 && (m1 == kMainPlanet || m1 == kMainSpecial || m1 == kMainNebula);
}
bool SpheresNear(double d, int64_t reach) {
  return d <= static_cast<double>((reach * kNearFactor) >> 16);
}
int32_t ClampedDistance(double d) { return static_cast<int32_t>(std::min(d, 2147483647.0)); }
// A container and a ship it may take in.
bool Docks(uint32_t containerFlags, int32_t shipMain) {
  return (containerFlags & kObjectContainer) != 0 && shipMain == kMainShip;
}
// Whether ship s lists o among its obstacles at all.
bool MayListObstacle(int32_t sMain, uint32_t sFlags, uint32_t oFlags) {
  return sMain == kMainShip && (sFlags & kObjectNoObstacles) == 0 &&
         (oFlags & kObjectNeverObstacle) == 0;
}

void Resolve(SAState& state, SpaceObject* a, SpaceObject* b);

// The reaches are lent to a pass as a ScratchList is, but kept as they are
// (see SAState::StampedReach): a pass started from inside another finds
// the list out and grows one of its own; the larger is kept.
struct LentReaches {
  explicit LentReaches(std::vector<SAState::StampedReach>& home)
      : home(home), list(std::move(home)) {}
  ~LentReaches() {
    if (list.capacity() >= home.capacity()) home = std::move(list);
  }
  LentReaches(const LentReaches&) = delete;
  LentReaches& operator=(const LentReaches&) = delete;
  // Keeps `entry` at place `at`, which is at most one past the last.
  void keep(size_t at, const SAState::StampedReach& entry) {
    foundation::StoreAt(list, at, entry);
  }
  // A new epoch, which no entry bears.
  uint32_t nextEpoch(SAState& state) {
    if (++state.reachEpochs == SAState::kNoReachEpoch) {
      for (SAState::StampedReach& r : list) r.epoch = SAState::kNoReachEpoch;
      state.reachEpochs = 0;
    }
    return state.reachEpochs;
  }
  std::vector<SAState::StampedReach>& home;
  std::vector<SAState::StampedReach> list;
};

struct Pass {
  SAState& state;
  SpaceObject* sector;
  const std::vector<SpaceObject*>* order = nullptr;
  LentReaches* lent = nullptr;  // the reaches, by place in the list
  uint32_t reachEpoch = 0;  // anew at the start and at resolutions that may change any object
  uint32_t resolutions = 0;

  bool live(const SpaceObject* o) const { return !Dead(sector) && TakesPart(sector, o); }

  // A resolution that ran no script and killed neither object changed no
  // other object's reach (a death reaches every record that names the
  // dead).
  void resolve(SpaceObject* a, SpaceObject* b) {
    const uint32_t runs = state.scriptRuns;
    ++resolutions;
    SA_ResolveContact(state, a, b);
    if (state.scriptRuns != runs || Dead(a) || Dead(b)) {
      reachEpoch = lent->nextEpoch(state);
    } else {
      forgetReach(a);
      forgetReach(b);
    }
  }
  // The object's place in the list (set before any pair), or kNoSlot.
  static constexpr size_t kNoSlot = SIZE_MAX;
  size_t slotOf(const SpaceObject* o) const {
    const size_t at = o->walkSlot;
    return at < order->size() && (*order)[at] == o ? at : kNoSlot;
  }
  void forgetReach(const SpaceObject* o) {
    if (const size_t at = slotOf(o); at != kNoSlot) lent->list[at].epoch = SAState::kNoReachEpoch;
  }

  // What the pairs read of the object at place `at` of the list: its
  // reach (SA_DangerReach), flags and type, taken anew after a script ran
  // or a contact was resolved.
  const SAState::StampedReach& keptAt(size_t at) {
    SAState::StampedReach& r = lent->list[at];
    if (r.runs != state.scriptRuns || r.epoch != reachEpoch) r = stampOf((*order)[at]);
    return r;
  }
  SAState::StampedReach stampOf(const SpaceObject* o) const {
    // The dead take part in no pair, and stay dead.
    return {state.scriptRuns, reachEpoch, Dead(o) ? DangerReach{} : SA_DangerReach(state, o),
            o->flags, o->mainType};
  }
  const DangerReach& reachOf(const SpaceObject* o, DangerReach& uncached) {
    const size_t at = slotOf(o);
    if (at == kNoSlot) [[unlikely]]
      return uncached = SA_DangerReach(state, o);
    return keptAt(at).reach;
  }
  // Whether `o` lies beyond all that ship `s` may steer around.
  bool beyondDanger(const SpaceObject* s, const SpaceObject* o, int32_t d) {
    return SA_BeyondDangerReach(reachOf(s, spare[0]), reachOf(o, spare[1]), s, o, d);
  }
  DangerReach spare[2] = {};  // the reaches of objects the list lacks

  // A bullet B and what it may have flown into.
  void bulletPair(SpaceObject* p1, SpaceObject* p2, SpaceObject* bullet, SpaceObject* o) {
    SpaceObject* shooter = ShooterOf(bullet);
    if (o == shooter || o->mainType == kMainPlanet || o->mainType == kMainNebula) return;
    if (IsGuided(o) && shooter != nullptr && ShooterOf(o) == shooter &&
        (o->flags2 & kCountedShot) == 0)
      return;
    const int64_t reach = int64_t{p1->radius.value()} + p2->radius.value();
    if (static_cast<int64_t>(Distance(SA_ObjectPos(bullet), SA_ObjectPos(o))) > reach) return;
    const int32_t flags = BulletFlags(state, bullet);
    const bool plain = (flags & (kBulletBeam | kBulletRay)) == 0 && bullet->inst != nullptr;
    // A plain shot is tested as it was fired (its pose may have turned
    // since); a miss gives it its rotation back.
    const foundation::Matrix3 before = bullet->inst != nullptr ? bullet->inst->rotation
                                                               : foundation::Matrix3{};
    if (plain) {
      if (const auto* ext = ExtAs<BulletExt>(bullet)) {
        foundation::Matrix3 fired;
        std::copy(ext->firedRotation.begin(), ext->firedRotation.end(), fired.m);
        bullet->inst->rotation = fired;
      }
    }
    if (!modelsMeet(bullet, o, flags)) {
      if (plain) bullet->inst->rotation = before;
      return;
    }
    SA_RecordHitDirection(bullet, o);
    resolve(p1, p2);
  }

  // The model test of a bullet against what its sphere reached: shots that
  // span a volume (rays, growing shots) as trees, the others as probes
  // along their flight within their radius. Each tree is met at its
  // object's radius.
  bool modelsMeet(SpaceObject* bullet, SpaceObject* o, int32_t flags) {
    const ContactModelHooks& m = state.models;
    if (bullet->inst == nullptr || o->inst == nullptr) return true;
    const foundation::Units other = o->radius;
    if ((flags & (kBulletRay | kBulletGrowing)) != 0) {
      if (m.collideTrees == nullptr) return true;
      return m.collideTrees(m.context, bullet->inst, o->inst, bullet->radius, other) > 0;
    }
    if (m.probe == nullptr) return true;
    foundation::Units distance{};
    if (m.probe(m.context, bullet->inst, o->inst, bullet->radius, other, &distance) == 0) return false;
    bullet->inst->contactResults[2] = distance.value();
    return true;
  }

  void proximity(SpaceObject* p1, SpaceObject* p2, int32_t d) {
    SpaceObject* k = nullptr;
    SpaceObject* s = nullptr;
    if (Docks(p1->flags, p2->mainType)) {
      k = p1;
      s = p2;
    } else if (Docks(p2->flags, p1->mainType)) {
      k = p2;
      s = p1;
    }
    if (k == nullptr) return;
    const int32_t a = SA_CheckApproach(state, s, k, d);
    const int32_t kId = k->id;
    if (k->mainType == kMainGate && k->subType != kGateSubtypeNoWarp) {
      if (a == kApproachWarp) {
        Call(state, s, 0, "CanWarp", {kId});
      } else if (a == kApproachLand) {
        k->flags |= kObjectNearEntrance;
        if (s == state.playerObject || SA_IsPlayerSteered(s)) k->flags |= kGateHeldByPlayer;
      } else if (a == kApproachNear) {
        k->flags |= kObjectNearEntrance;
      }
      return;
    }
    if (a <= 0) return;
    k->flags |= kObjectNearEntrance;
    const bool slow = s->speed <= SA_CalcDockingSpeed(state, s);
    switch (a) {
      case kApproachLand:
        if (slow && !SA_IsEnemyOf(k, s)) Call(state, s, 0, "CanLand", {kId});
        break;
      case kApproachStart:
        Call(state, s, 0, "CanStart", {kId});
        break;
      case kApproachDock:
        if (sector->subType == kSectorSubtypeNoDocking || slow)
          Call(state, s, 0, "CanDock", {kId});
        break;
      case kApproachNear:
        if (k->mainType == kMainStation && s == state.playerObject)
          Call(state, s, 0, "CanMoveInStation", {kId});
        break;
      default:
        break;
    }
  }

  void pair(SpaceObject* p1, SpaceObject* p2) {
    if (!HasHull(p1) && !HasHull(p2)) return;
    if (p1->mainType == kMainBullet || p2->mainType == kMainBullet) {
      SpaceObject* bullet = p1->mainType == kMainBullet ? p1 : p2;
      bulletPair(p1, p2, bullet, bullet == p1 ? p2 : p1);
      return;
    }
    const int32_t m1 = p1->mainType, m2 = p2->mainType;
    if (NeverMeet(m1, m2)) return;
    const bool ship = m1 == kMainShip || m2 == kMainShip;
    const int64_t reach = int64_t{p1->radius.value()} + p2->radius.value();
    const Vec3 a = SA_ObjectPos(p1), b = SA_ObjectPos(p2);
    if (ship) {
      for (size_t i = 0; i < 3; ++i)
        if (std::llabs(int64_t{a[i]} - b[i]) > 3 * reach + kShipPairReach) return;
    }
    const double d = Distance(a, b);
    const int32_t di = ClampedDistance(d);
    if (SpheresNear(d, reach) && !SA_IgnoreContact(state, p1, p2)) {
      bool resolved = false;
      if (m1 == kMainPlanet || m2 == kMainPlanet) {
        if (d > static_cast<double>(reach)) {
          const bool player = p1 == state.playerObject || p2 == state.playerObject;
          if (d < static_cast<double>(reach + kPlanetWarnBand) && player) {
            SA_CallScript(state, kGameScript, 0, "NotifyPlanetCollision", {});
            return;
          }
        } else {
          resolve(p1, p2);
          resolved = true;
        }
      } else if (m1 != kMainNebula && m2 != kMainNebula) {
        p1->flags2 |= kTouching;
        p2->flags2 |= kTouching;
        // The models confirm the touch of the spheres (without model
        // queries the overlap of the spheres does), each tree met at its
        // object's radius (see modelsMeet).
        const ContactModelHooks& m = state.models;
        const bool meet =
            m.collideTrees == nullptr || p1->inst == nullptr || p2->inst == nullptr ||
            m.collideTrees(m.context, p1->inst, p2->inst, p1->radius, p2->radius) > 0;
        if (meet) {
          p1->flags2 |= kTouchConfirmed;
          p2->flags2 |= kTouchConfirmed;
          resolve(p1, p2);
          resolved = true;
        }
      }
      if (resolved && (!live(p1) || !live(p2))) return;
    }
    if (!ship) return;
    proximity(p1, p2, di);
    if (sector->subType == kSectorSubtypeNoDocking || !live(p1) || !live(p2)) return;
    for (auto [s, o] : {std::pair{p1, p2}, std::pair{p2, p1}}) {
      if (MayListObstacle(s->mainType, s->flags, o->flags) && !beyondDanger(s, o, di))
        SA_RegisterObstacle(state, s, o, di);
    }
  }

  // Whether pair() can come to nothing for the children at places i and j
  // of the list, told from the grid's places and radii and the kept flags,
  // types and reaches, without reading the records: neither is a bullet,
  // their spheres are apart, neither docks with the other and each lies
  // beyond all the other may steer around. Most of a crowded sector's
  // pairs are such; the test's sums are pair()'s own.
  bool idle(const ContactGrid& grid, size_t i, size_t j) {
    const SAState::StampedReach& a = keptAt(i);
    const SAState::StampedReach& b = keptAt(j);
    const int32_t m1 = a.mainType, m2 = b.mainType;
    if (m1 == kMainBullet || m2 == kMainBullet) return false;
    if ((a.flags & kObjectNoHull) != 0 && (b.flags & kObjectNoHull) != 0) return true;
    if (NeverMeet(m1, m2)) return true;
    // (A ship pair beyond pair()'s box comes to nothing either way; the
    // grid gives none.)
    const bool ship = m1 == kMainShip || m2 == kMainShip;
    const int64_t r1 = grid.radiusOf(i), r2 = grid.radiusOf(j);
    const int64_t reach = r1 + r2;
    const double d = Distance(grid.placeOf(i), grid.placeOf(j));
    if (SpheresNear(d, reach)) return false;
    if (!ship) return true;
    if (Docks(a.flags, m2) || Docks(b.flags, m1)) return false;
    const int32_t di = ClampedDistance(d);
    auto steersAround = [di](const SAState::StampedReach& s, int64_t rs,
                             const SAState::StampedReach& o, int64_t ro) {
      return MayListObstacle(s.mainType, s.flags, o.flags) &&
             !SA_BeyondDangerReach(s.reach, o.reach, rs, ro, di);
    };
    return !steersAround(a, r1, b, r2) && !steersAround(b, r2, a, r1);
  }

  // The pairs of the list in the order of the loop above, each child with
  // every later one, skipping those the broad phase shows to lie beyond
  // any reach. A pair's resolution may move its two objects, and a script
  // may move anything: the grid is told, and the rest of the row is asked
  // again from where the objects are now.
  // `grid` holds the children as the list's walk filed them, or is to be
  // filed again (`refile`) after the beams moved them.
  void candidatePairs(const std::vector<SpaceObject*>& order, ContactGrid& grid, bool refile) {
    ScratchList<uint32_t> scratch(state.contactCandidates);
    std::vector<uint32_t>& row = *scratch;
    if (refile) {
      grid.build(order);
    } else {
      grid.finishFiling(order);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      // The records lie wherever they were allocated: the next ones, and
      // the candidates of the row two ahead, are asked for while this one
      // is looked at.
      FetchSlot(state, i + kAhead);
      for (uint32_t j : grid.filedRow(i + 2)) FetchSlot(state, j);
      if (!live(order[i])) continue;
      grid.candidates(i, i, row);
      for (size_t k = 0; k < row.size(); ++k) {
        const size_t j = row[k];
        if (!live(order[i])) break;
        if (idle(grid, i, j) || !live(order[j])) continue;
        const uint32_t runs = state.scriptRuns, met = resolutions;
        pair(order[i], order[j]);
        // Only a resolution or script code moves anything: a resolution
        // without script code only its own two objects.
        bool moved = false;
        if (state.scriptRuns != runs) {
          moved = grid.recheckAll();
        } else if (resolutions != met) {
          moved = grid.touched(i);
          moved = grid.touched(j) || moved;
        }
        if (moved) {
          grid.candidates(i, j, row);
          k = static_cast<size_t>(-1);
        }
      }
    }
  }

  void run(bool everyPair) {
    ListHead* children = ChildrenOf(sector);
    if (children == nullptr || children->first.next == nullptr) return;
    ScratchList<SpaceObject*> scratch(state.contactOrder);
    std::vector<SpaceObject*>& order = *scratch;
    // A beam's type says it is one, and nothing between here and the
    // beams' walk changes a type: without beams that walk is skipped.
    bool beams = false;
    // Nor does anything before the pairs move an object or change its
    // sphere, but the beams: the walk files each child in the grid, notes
    // the hints and keeps its reach while it holds the record. The pairs
    // meet the children in the grid's order, where each record would be
    // a read from memory.
    if (state.contactGrid == nullptr) state.contactGrid = std::make_shared<ContactGrid>();
    ContactGrid grid = std::move(*state.contactGrid);
    grid.beginFiling();
    LentReaches lentReaches(state.dangerReaches);
    lent = &lentReaches;
    reachEpoch = lentReaches.nextEpoch(state);
    for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
      SpaceObject* o = ObjectOfNode(n);
      FetchAhead(state, o);
      o->flags &= ~(kObjectDanger | kObjectHasObstacles | kObjectBeamTraced | kObjectNearEntrance);
      o->flags2 &= ~(kTouching | kTouchConfirmed | kHitByCountedShot);
      if (auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr)
        ship->obstacleCount = 0;
      beams = beams || (BulletFlags(state, o) & kBulletBeam) != 0;
      if (!everyPair) grid.fileNext(o);
      SA_HintWalkSlot(state, o, order.size());
      lentReaches.keep(order.size(), stampOf(o));
      order.push_back(o);
    }
    SA_EndWalkHints(state, sector, order.size());
    this->order = &order;
    // The records stay while the step runs (freeing only marks dead), so
    // the snapshot may be held across callbacks; each use re-checks it.
    if (beams) {
      // The beams' walk marks the beams traced: the reaches are taken anew.
      reachEpoch = lentReaches.nextEpoch(state);
      for (SpaceObject* o : order) {
        FetchAhead(state, o);
        if (!live(o) || (BulletFlags(state, o) & kBulletBeam) == 0) continue;
        o->flags |= kObjectBeamTraced;
        if (SpaceObject* hit = SA_CheckObjectCollision(state, o)) resolve(o, hit);
      }
    }
    if (everyPair) {
      for (size_t i = 0; i < order.size(); ++i) {
        for (size_t j = i + 1; j < order.size(); ++j) {
          if (!live(order[i])) break;
          if (live(order[j])) pair(order[i], order[j]);
        }
      }
    } else {
      candidatePairs(order, grid, beams);
    }
    *state.contactGrid = std::move(grid);
    for (SpaceObject* o : order) {
      if (Dead(sector)) return;
      FetchAhead<Fetch::kRecord>(state, o, kAheadOfLightWalk);
      if (Dead(o) || o->container != sector || o->mainType != kMainShip) continue;
      if ((o->flags & (kObjectDanger | kObjectHasObstacles)) !=
          (kObjectDanger | kObjectHasObstacles))
        continue;
      const auto* ship = ExtAs<ShipExt>(o);
      if (ship != nullptr && ship->courseType != kCourseAvoid)
        Call(state, o, 0, "CollisionWarn", {});
    }
    for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
      SpaceObject* o = ObjectOfNode(n);
      FetchAhead<Fetch::kContactWords>(state, o, kAheadOfLightWalk);
      if (o->inst != nullptr) {
        o->inst->contactResults[3] = 0;
        o->inst->contactPartner = nullptr;
      }
      o->flags &= ~kObjectCreated;
    }
  }
};

}  // namespace

namespace {
void DetectContacts(SAState& state, SpaceObject* sector, bool everyPair) {
  if (sector == nullptr || sector->mainType != kMainSector || Dead(sector)) return;
  ++state.stepping;
  Pass{state, sector}.run(everyPair);
  --state.stepping;
}
}  // namespace

void SA_DetectSectorContacts(SAState& state, SpaceObject* sector) {
  DetectContacts(state, sector, false);
}

void SA_DetectSectorContactsEveryPair(SAState& state, SpaceObject* sector) {
  DetectContacts(state, sector, true);
}

SpaceObject* SA_CheckObjectCollision(SAState& state, SpaceObject* beam) {
  const BulletType* type = BulletTypeOf(state, beam);
  auto* ext = ExtAs<BulletExt>(beam);
  if (type == nullptr || ext == nullptr || beam->inst == nullptr) return nullptr;
  ListHead* children = ChildrenOf(beam->container);
  if (children == nullptr || children->first.next == nullptr) return nullptr;
  const int64_t half = int64_t{type->speed} * type->lifetime / 1000 / 2;
  const Vec3 forward = Axis(beam, 2);
  const Vec3 from = SA_ObjectPos(beam);
  const int64_t shift = half - beam->radius.value();
  const Vec3 centre{Sat32(from[0] + (forward[0] * shift >> 16)),
                    Sat32(from[1] + (forward[1] * shift >> 16)),
                    Sat32(from[2] + (forward[2] * shift >> 16))};
  SpaceObject* shooter = ext->shooter;
  SpaceObject* winner = nullptr;
  int64_t best = 0;
  const ContactModelHooks& models = state.models;
  constexpr uint32_t kSkip = kObjectNoHull | kObjectDead | kObjectWarping | kObjectCreated;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    if (o == beam || o == shooter || (o->flags & kSkip) != 0) continue;
    if (shooter != nullptr && shooter->group != 10 && o->group == shooter->group) continue;
    const Vec3 p = SA_ObjectPos(o);
    const double dx = static_cast<double>(p[0]) - centre[0], dy = static_cast<double>(p[1]) - centre[1],
                 dz = static_cast<double>(p[2]) - centre[2];
    const double along = (dx * forward[0] + dy * forward[1] + dz * forward[2]) / kFixOne;
    const double dist2 = dx * dx + dy * dy + dz * dz;
    const double off = std::sqrt(std::max(dist2 - along * along, 0.0));
    if (std::sqrt(dist2) > static_cast<double>(o->radius.value()) + static_cast<double>(half)) continue;
    if (off > static_cast<double>(o->radius.value()) + kBeamAxisSlack) continue;
    // Where the beam meets the front of the object, from the beam's centre:
    // where its model meets the object's models, or without model queries
    // where it reaches the object's sphere.
    int64_t contact = std::max<int64_t>(static_cast<int64_t>(along) - o->radius.value(), -half);
    if (models.probe != nullptr && o->inst != nullptr) {
      foundation::Units distance{};
      const foundation::Vector3 at = beam->inst->position;
      beam->inst->position = foundation::Vector3{centre[0], centre[1], centre[2]};
      beam->inst->worldPosition = beam->inst->position;
      const int hit =
          models.probe(models.context, beam->inst, o->inst, foundation::Units::Saturated(half),
                       o->radius, &distance);
      beam->inst->position = beam->inst->worldPosition = at;
      if (hit == 0) continue;
      contact = distance.value();
    }
    if (winner == nullptr || contact < best) {
      winner = o;
      best = contact;
    }
  }
  if (winner == nullptr) return nullptr;
  ext->hitFlags |= 1;
  ext->hitObject = winner;
  int32_t* results = beam->inst->contactResults;
  results[0] = results[1] = 0;
  results[2] = Sat32(best - beam->radius.value() + half);
  results[3] = winner->id;
  SA_RecordHitDirection(beam, winner);
  return winner;
}

void SA_RecordHitDirection(SpaceObject* bullet, SpaceObject* struck) {
  if (bullet == nullptr || struck == nullptr || bullet->inst == nullptr || struck->inst == nullptr)
    return;
  const int64_t reach = bullet->inst->contactResults[2];
  const Vec3 f = Axis(bullet, 2);
  const Vec3 from = SA_ObjectPos(bullet), at = SA_ObjectPos(struck);
  const foundation::Vector3 world{Sat32(from[0] + (f[0] * reach >> 16) - int64_t{at[0]}),
                                  Sat32(from[1] + (f[1] * reach >> 16) - int64_t{at[1]}),
                                  Sat32(from[2] + (f[2] * reach >> 16) - int64_t{at[2]})};
  foundation::Vector3 local;
  foundation::MatrixMulVector(struck->inst->rotation, world, local);
  const foundation::Angles angles = foundation::VectorToAngles(local);
  struck->inst->contactResults[0] = angles.yaw;
  struck->inst->contactResults[1] = angles.pitch;
  struck->inst->contactResults[2] = angles.roll;
}

void SA_ResolveContact(SAState& state, SpaceObject* a, SpaceObject* b) {
  if (Dead(a) || Dead(b) || a == b) return;
  // The callbacks may free either object; while this count is up that only
  // marks it dead, so both records outlive the resolution.
  ++state.stepping;
  Resolve(state, a, b);
  --state.stepping;
}

namespace {
void Resolve(SAState& state, SpaceObject* a, SpaceObject* b) {
  // Catching: the container takes the ware when its script says so.
  SpaceObject* catcher = nullptr;
  SpaceObject* ware = nullptr;
  if (SA_IsContainer(a) && !IsCatchable(state, a) && IsCatchable(state, b)) {
    catcher = a;
    ware = b;
  } else if (SA_IsContainer(b) && IsCatchable(state, a)) {
    catcher = b;
    ware = a;
  }
  if (catcher != nullptr && catcher->eventObject != 0) {
    const int32_t catcherId = catcher->id;
    Call(state, catcher, catcherId, "CatchWare", {ware->id});
    // The answer came back into the catcher's slot, cleared before the call.
    SpaceObject* now = SA_GetObjectByID(state, catcherId);
    if (now != nullptr && !Dead(now) && SlotTrue(state, now)) return;
    if (Dead(catcher)) return;
  }
  if (Dead(a) || Dead(b)) return;
  if (ShooterOf(a) == b || ShooterOf(b) == a) return;
  const bool aShot = a->mainType == kMainBullet || a->mainType == kMainMissile;
  const bool bShot = b->mainType == kMainBullet || b->mainType == kMainMissile;
  if (aShot || bShot) {
    Shot(state, a, b);
    Shot(state, b, a);
  } else {
    Collide(state, a, b);
  }
  Die(state, a, b);
  Die(state, b, a);
}
}  // namespace

int32_t SA_CheckDockingBlocked(const SAState& state, const SpaceObject* container) {
  ListHead* children = ChildrenOf(container);
  if (container == nullptr || children == nullptr || !SA_IsContainer(container)) return 1;
  if (children->first.next == nullptr) return 0;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    const SpaceObject* c = ObjectOfNode(n);
    if (c->mainType != kMainShip || (c->flags & kObjectLaunchFromHangar) == 0) continue;
    const TypeRecord* r = GetTypeRecord(state.types, c->mainType, c->subType);
    if (r != nullptr && r->gSubType >= 5 && r->gSubType <= 7) return 1;
  }
  return 0;
}

}  // namespace space
