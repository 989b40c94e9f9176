/*
 * Fires a ship's turret lasers, keeps beam and ray bullets attached to the gun that made them, and
 * launches missiles. SA_FireLasers checks the ship and settles the target, then a Firing object
 * carries the call: run collects the turret's lasers, tryLaser tests time, energy and ammunition,
 * aimOf looks for a direction within the gun's cone, and newBullet or keepAlive does the rest.
 * SA_UpdateBeamBullet and SA_UpdateRayBullet pose their bullets afresh from the shooter, using the
 * offset and rotation stored in the ship's frame. Scripts called on the way can kill objects in
 * use, so state.stepping is raised around them and the objects are tested again afterwards.
 */
#include <algorithm>
#include <cmath>
#include <vector>
#include <initializer_list>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/frame/frame.h"
#include "b3d/records.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/clock.h"
#include "foundation/fixed_math.h"
#include "foundation/list.h"
#include "foundation/random.h"
#include "script/value_ops.h"
#include "space/cockpit_hooks.h"
#include "space/combat/combat.h"
#include "space/combat/weapons.h"
#include "space/motion/flight.h"
#include "space/motion/steering.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/objects/space_vec.h"
#include "space/record/body_tables.h"

namespace space {
namespace {

using foundation::Fixed;
using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

constexpr int32_t kConeOfTurretZero = 0xCCCC;  // 0.8
// Compared with the dot product of two 16.16 unit vectors, so it is a cosine: 63242 / 65536 is
// about 0.965, or some 15 degrees off the turret's axis.
constexpr int32_t kNearAimCos = 0xF70A;
// Also a 16.16 cosine, about 0.985: the computed aim point must lie within some 10 degrees of the
// turret's axis.
constexpr int32_t kLeadCos = 0xFC1B;
// Distance along the turret's axis of the fallback aim point. It is so far out that guns mounted
// apart from each other still fire almost parallel.
constexpr int32_t kFarAim = 1'000'000;
constexpr int32_t kNotReadyWindow = 10'000;
// Full width of the random change to each component of a new shot's unit direction: half of it
// either way is 524 / 65536, about 0.8 percent.
constexpr int32_t kJitter = 1048;
constexpr uint32_t kPointLight = 0x400000;
constexpr int32_t kBulletFlareKind = 8;
constexpr foundation::Units kLightRange{1'000'000};
constexpr int32_t kLightNear = 100'000;
constexpr int32_t kAmmunitionMain = 16;

constexpr uint32_t kInstFastened = 0x10000;
constexpr size_t kRaySegments = 20;
constexpr int32_t kRayFreeHalf = 10'000;

// The wander of a ray's links: yaw and pitch within 1/64 of a turn, any
// roll.
int32_t RayJitter() { return foundation::Rand() * 0x800 / 0x8000 - 0x400; }
// Rolls come in 4096 steps of 16 angle units, which together cover a full turn of 65536.
int32_t RayRoll() { return (foundation::Rand() * 0x1000 / 0x8000) << 4; }

bool Dead(const SpaceObject* o) { return o == nullptr || (o->flags & kObjectDead) != 0; }

const TypeRecord* RecordOf(const SAState& state, int32_t main, int32_t sub) {
  return GetTypeRecord(state.types, main, sub);
}

// v (a unit vector, 16.16) x length.
Vec3 Scaled(const Vec3& v, int64_t length) {
  return {Sat32(v[0] * length >> 16), Sat32(v[1] * length >> 16), Sat32(v[2] * length >> 16)};
}
Vec3 Unit(Vec3 v) {
  SA_NormalizeVec(v);
  return v;
}
foundation::Vector3 ToVector(const Vec3& v) { return {v[0], v[1], v[2]}; }
Vec3 ToVec(const foundation::Vector3& v) { return {v.x, v.y, v.z}; }

// World direction into the object's own frame.
Vec3 IntoFrame(const foundation::Matrix3& m, const Vec3& v) {
  foundation::Vector3 out;
  foundation::MatrixMulVector(m, ToVector(v), out);
  return ToVec(out);
}

Mat3 ToMat3(const foundation::Matrix3& m) {
  Mat3 out;
  std::copy(m.m, m.m + 9, out.begin());
  return out;
}
foundation::Matrix3 ToMatrix(const Mat3& m) {
  foundation::Matrix3 out;
  std::copy(m.begin(), m.end(), out.m);
  return out;
}

// A rotation whose forward row points along v, with no roll. The length of v does not matter to
// the angles, so callers may pass sums that are not quite unit length.
Mat3 RotationAlong(const Vec3& v) {
  const foundation::Angles a = foundation::VectorToAngles(ToVector(v));
  foundation::Matrix3 m;
  foundation::MatrixFromAngles(m, a.yaw, a.pitch, 0);
  return ToMat3(m);
}

// The third row of an instance's rotation is its forward axis, as a 16.16 unit vector in the
// parent's frame; for an object in a sector that is the world's.
Vec3 Forward(const b3d::B3DInst* inst) {
  const foundation::Matrix3& m = inst->rotation;
  return {m[6], m[7], m[8]};
}

// Sends a script event to the receiver. A null or dead receiver, or one without an event object,
// gives 0 and no script runs, so callers need not test for that first.
int Call(SAState& state, SpaceObject* receiver, int32_t cookie, const char* name,
         std::initializer_list<int32_t> args) {
  if (Dead(receiver) || receiver->eventObject == 0) return 0;
  return SA_CallScript(state, receiver->eventObject, cookie, name,
                       std::span<const int32_t>(args.begin(), args.size()));
}

// Reads the answer a script left on the object. An answer that has not arrived counts as false;
// without a script heap to judge the value, integer 0 is the one value taken as false.
bool SlotFalse(const SAState& state, const SpaceObject* o) {
  if (o->resultArrived == 0) return true;
  if (state.exitHeap != nullptr) return script::IsValueFalse(*state.exitHeap, &o->result);
  return o->result.type == script::MakeInt(0).type && o->result.asInt() == 0;
}

// Energy drawn from a laser for `amount`, as a fraction of its capacity; a
// laser type without capacity has nothing to draw from.
int32_t DrawFraction(int64_t amount, int32_t capacity) {
  // An amount of 50 from a capacity of 200 gives 16384, a quarter in 16.16. The result can be
  // subtracted from a laser's stored energy directly, since that is a fraction too.
  return capacity > 0 ? Sat32((amount << 16) / capacity) : 0;
}

// Turret t's aim, worked out once per call.
struct TurretAim {
  Vec3 axis{};
  Vec3 origin{};
  // A point kFarAim along the axis, used when neither the target nor the near point gives a usable
  // aim.
  Vec3 far{};
  bool hasNear = false;
  // The point on the axis at the target's distance, so that the turret's guns converge there;
  // valid while hasNear is set.
  Vec3 near{};
  // True when the turret already points close enough to the computed aim point for its shots to be
  // turned towards the target.
  bool leadGood = false;
};

// Turns the turret's yaw and pitch first by its cockpit rotation and then by the ship's, which
// gives the axis in world space. Without ship data the axis is the ship's own forward and the
// origin its centre. The near point and the lead test are worked out for counted fire at a target;
// otherwise both stay unset.
TurretAim AimOfTurret(const SAState& state, const SpaceObject* ship, const SpaceObject* target,
                      int32_t t, int32_t flags) {
  TurretAim aim;
  const auto* ext = ExtAs<ShipExt>(ship);
  const TurretState* ts = ext != nullptr ? &ext->turrets[static_cast<size_t>(t)] : nullptr;
  foundation::Matrix3 local;
  foundation::MatrixFromAngles(local, ts != nullptr ? ts->state[0] : 0,
                               ts != nullptr ? ts->state[1] : 0, 0);
  Vec3 a{local[6], local[7], local[8]};
  if (ts != nullptr) {
    a = SA_RotateVec(ToMatrix(ts->cockpitRot), a);
    aim.origin = SA_RotateVec(ship->inst->rotation, ts->cockpitPos);
  }
  aim.axis = SA_RotateVec(ship->inst->rotation, a);
  aim.origin = Add(SA_ObjectPos(ship), aim.origin);
  aim.far = Add(aim.origin, Scaled(aim.axis, kFarAim));
  if (target != nullptr && (flags & kFireCounted) != 0) {
    const Vec3 toTarget = Sub(SA_ObjectPos(target), aim.origin);
    if (Dot(Unit(toTarget), aim.axis) >= kNearAimCos) {
      aim.hasNear = true;
      // With the target 5000 away and 10 degrees off the axis, this point lies 5000 straight ahead
      // of the turret, not on the target itself.
      aim.near = Add(aim.origin, Scaled(aim.axis, SA_VecLength(toTarget[0], toTarget[1], toTarget[2])));
    }
    Vec3 u{};
    if ((flags & kFireAim) != 0 &&
        SA_GetTurretAimPoint(state, &u, ship, t, target, aim.origin, nullptr) != 0)
      aim.leadGood = Dot(u, aim.axis) >= kLeadCos;
  }
  return aim;
}

void AddBulletLight(SAState& state, SpaceObject* bullet, const BulletType& type) {
  auto* ext = ExtAs<BulletExt>(bullet);
  if (state.b3d == nullptr || ext == nullptr || bullet->inst == nullptr || ext->light != nullptr)
    return;
  // A bullet type with no colour at all gets no light, so nothing is allocated for it.
  if (type.red == 0 && type.green == 0 && type.blue == 0) return;
  b3d::B3DEngine& engine = *state.b3d;
  b3d::B3DLight* light = b3d::B3D_LightAlloc(engine);
  if (light == nullptr) return;
  b3d::B3D_LightSetColor(engine, light, type.red, type.green, type.blue);
  light->flags |= kPointLight | b3d::kInstLensFlare;
  light->flareKind = kBulletFlareKind;
  b3d::B3D_LightSetAttenuation(engine, light, kFixOne, 10 * kFixOne, 0);
  b3d::B3D_LightSetRange(engine, light, kLightRange);
  // Hung below the bullet, the light follows it and goes with its tree.
  b3d::B3D_InstAddToInst(engine, light, bullet->inst);
  ext->light = light;
}

// Quality from 0 to 100; without an engine to ask it counts as full.
int32_t QualityLevel(const SAState& state) {
  return state.b3d != nullptr ? std::clamp(b3d::EngineQualityLevel(*state.b3d), 0, 100) : 100;
}

// The program's one count of shots near the player, which thins out their
// lights as the frame-rate governor lowers the quality.
int32_t& LightCounter() {
  static int32_t counter = 0;
  return counter;
}

// The kick of a turret gun that has just fired: the mount's part plays the
// turret body's recoil cut from where it sits.
void PlayRecoil(SAState& state, const SpaceObject* ship, int32_t t, int32_t laserPos) {
  const TypeRecord* r = RecordOf(state, kMainShip, ship->subType);
  if (state.b3d == nullptr || r == nullptr || ship->mainType != kMainShip || t < 0 ||
      t >= std::min(r->ship.turretCount, kMaxTurrets))
    return;
  const TurretEntry& turret = r->ship.turrets[static_cast<size_t>(t)];
  const int32_t mounts = std::clamp(turret.mountCount, 0, kMaxMounts);
  for (int32_t i = 0; i < mounts; ++i) {
    const MountEntry& mount = turret.mounts[static_cast<size_t>(i)];
    // A mount serves the laser positions from firstPos up to firstPos + count - 1. With firstPos 4
    // and count 2, position 5 gives j = 1 and belongs here, while position 6 gives 2 and goes on
    // to the next mount.
    const int64_t j = int64_t{laserPos} - mount.firstPos;
    if (j < 0 || j >= mount.count) continue;
    if (mount.subBody <= 0) return;
    const TurretBodyRow* row = SA_FindTurretBodyRow(mount.body);
    b3d::B3DInst* n = SA_GetLaserMountInst(state, ship, t, i);
    if (row == nullptr || (row->kind & kTurretRecoils) == 0 || n == nullptr) return;
    b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, row->recoilCut);
    if (cut == nullptr || cut->paths == nullptr) return;
    for (int32_t k = 0; k < cut->pathCount; ++k) {
      const b3d::J3DPath& path = cut->paths[k];
      if (path.bodyId != mount.body || path.positionCount < 1 || path.positions == nullptr)
        continue;
      // The cut is shifted back by the first position of the body's own path, so the part starts
      // its recoil where it sits instead of jumping. A first position of (10, 0, -5) sets (-10, 0,
      // 5).
      b3d::B3D_CutSetPos(*cut, {Sat32(-int64_t{path.positions[0].x}),
                                Sat32(-int64_t{path.positions[0].y}),
                                Sat32(-int64_t{path.positions[0].z})});
    }
    b3d::jobs::J3D_JobStart(*state.b3d, *n, *cut, mount.subIndex, 0, 0);
    return;
  }
}

// Puts the pose the object now has as the one it had before this frame.
void KeepPose(SpaceObject* o) {
  o->lastPos = SA_ObjectPos(o);
  o->lastAngles = o->angles;
}

// The state of one SA_FireLasers call, shared by the lasers it tries.
struct Firing {
  SAState& state;
  SpaceObject* ship;
  SpaceObject* target;
  int32_t turret;
  int32_t flags;
  int32_t now;
  // Smallest cosine allowed between a gun's direction and its aim: 0 lets a shot leave up to 90
  // degrees off, 0.8 up to about 37 degrees.
  int32_t cone;
  bool fired = false;
  // Set by newBullet but not by keepAlive, so keeping a beam going does not change the order of
  // the lasers.
  SpaceObject* lastFired = nullptr;
  bool aimKnown = false;
  TurretAim turretAim;

  // Step 9 and 10: the aim of the gun at g pointing along d, or false.
  bool aimOf(const SpaceObject* laser, const BulletType& type, const Vec3& g, const Vec3& d,
             Vec3* aim) {
    // The turret's aim is the same for each of its guns, so it is computed when the first laser
    // gets this far and then reused.
    if (!aimKnown) {
      turretAim = AimOfTurret(state, ship, target, turret, flags);
      aimKnown = true;
    }
    const bool shaped = (type.flags & (kBulletBeam | kBulletRay)) != 0;
    // The target itself is tried first. Counted fire is helped towards it just when the turret
    // already points near the right spot.
    if (target != nullptr && (flags & kFireAim) != 0 &&
        ((flags & kFireCounted) == 0 || turretAim.leadGood)) {
      const Vec3 u = Sub(SA_ObjectPos(target), g);
      if (!shaped) {
        Vec3 w{};
        const int64_t length = SA_VecLength(u[0], u[1], u[2]);
        // Beyond three times the laser's range no intercept is tried. The intercept gives the
        // direction in which a bullet of this speed meets the moving target, and it must still lie
        // within the gun's cone.
        if (length < 3 * int64_t{SA_CalcLaserRange(state, laser)} &&
            SA_CalcIntercept(nullptr, ship, g, target, type.speed, &w) != 0 && Dot(w, d) >= cone) {
          *aim = w;
          return true;
        }
      }
      // Beams and rays have no flight to lead, so they point straight at the target's present
      // position. Uncounted bullets come here too when no intercept was usable.
      if (shaped || (flags & kFireCounted) == 0) {
        const Vec3 n = Unit(u);
        if (Dot(n, d) >= cone) {
          *aim = n;
          return true;
        }
      }
    }
    // Uncounted fire from a turret other than 0 stops here: without a usable aim at its target it
    // does not shoot along its axis.
    if ((flags & kFireCounted) == 0 && turret != 0) return false;
    if (turretAim.hasNear) {
      const Vec3 n = Unit(Sub(turretAim.near, g));
      if (Dot(n, d) >= cone) {
        *aim = n;
        return true;
      }
    }
    const Vec3 n = Unit(Sub(turretAim.far, g));
    if (Dot(n, d) >= cone) {
      *aim = n;
      return true;
    }
    return false;
  }

  // Re-aims a beam or ray that is still alive instead of making a new one. The random spread drawn
  // at its first shot is added again, so the beam keeps its small error and does not tremble while
  // the aim is steady.
  void keepAlive(SpaceObject* bullet, const BulletType& type, const GunFrame& gun,
                 const Vec3& v) {
    auto* ext = ExtAs<BulletExt>(bullet);
    if (ext == nullptr) return;
    if (ext->gunOffset != gun.local || ext->aim != v) {
      ext->gunOffset = gun.local;
      ext->aim = v;
      ext->firedRotation = RotationAlong(Add(v, ext->spread));
    }
    if ((type.flags & kBulletBeam) != 0) {
      SA_UpdateBeamBullet(state, bullet);
      KeepPose(bullet);
      // The collision test works on the beam as just posed. After a hit the beam is updated again,
      // and that update shortens it to the contact if the hit flag is set.
      if ((flags & kFireTraceNow) != 0 && SA_CheckObjectCollision(state, bullet) != nullptr)
        SA_UpdateBeamBullet(state, bullet);
    } else {
      SA_UpdateRayBullet(state, bullet);
      KeepPose(bullet);
    }
    bullet->flags |= kObjectFired;
  }

  // Step 13: a new bullet from `laser`; false when none could be made.
  bool newBullet(SpaceObject* laser, LaserExt& lext, const LaserType& ltype,
                 const BulletType& type, const GunFrame& gun, const Vec3& g, const Vec3& aim,
                 const Vec3& v) {
    if (const CombatHooks& h = state.combat; h.flyEffect != nullptr) {
      h.flyEffect(h.context, ltype.bulletType, RotationAlong(v), ship, lext.position, gun.local);
      // The ship is tested again after the hook, because everything below reads it.
      if (Dead(ship)) return false;
    }
    PlayRecoil(state, ship, turret, lext.position);
    const int32_t id = SA_AllocObject(state, kMainBullet, ltype.bulletType);
    SpaceObject* bullet = SA_GetObjectByID(state, id);
    auto* ext = ExtAs<BulletExt>(bullet);
    if (ext == nullptr || bullet->inst == nullptr) {
      // An object without bullet data or an instance cannot be fired, so it is freed here before
      // anything is counted or drawn.
      if (bullet != nullptr) SA_FreeObject(state, bullet);
      return false;
    }
    fired = true;
    if ((flags & kFireCounted) != 0) {
      ++state.laserFired;
      bullet->flags2 |= kCountedShot;
    }
    bullet->flags2 |= ship->flags2 & kContactsInQuietSector;
    if ((type.flags & kBulletAmmunition) != 0) {
      const int32_t ware = SA_GetBulletAmmoWare(state.types, ltype.bulletType) & 0xFFFF;
      Call(state, ship, 0, "UseAmmunition", {kAmmunitionMain, ware, -1});
      // The script may have killed the ship. The bullet is not in a sector yet, so it has to be
      // freed here.
      if (Dead(ship)) {
        SA_FreeObject(state, bullet);
        return false;
      }
    }
    lext.energy = std::max(lext.energy - DrawFraction(type.energyCost, ltype.energyMax), 0);
    Vec3 w = aim;
    for (int32_t& c : w) c = Sat32(int64_t{c} + foundation::RandomInclusive(kJitter) - kJitter / 2);
    // Changing the components one by one alters the length, so it is set back to 1.0; otherwise
    // the shot's speed would vary with the jitter.
    SA_SetVecLength(w, kFixOne);
    const Vec3 shooterVelocity = Add(ToVec(ship->inst->velocity), ship->pushVelocity);
    // A shot inherits the ship's motion: its own velocity is added to the ship's flight and push
    // velocity, so it keeps its aim relative to the moving ship.
    const Vec3 velocity = Add(shooterVelocity, Scaled(w, type.speed));
    bullet->inst->velocity = ToVector(velocity);
    bullet->speed = bullet->desiredSpeed = SA_VecLength(velocity[0], velocity[1], velocity[2]);
    ext->expiry = foundation::TimeAdd(type.lifetime, now);
    ext->createdAt = now;
    ext->shooter = ship;
    bullet->group = ship->group;
    ext->laser = laser;
    lext.lastBullet = bullet;
    bullet->inst->position = ToVector(g);
    const bool shaped = (type.flags & (kBulletBeam | kBulletRay)) != 0;
    if (shaped) {
      ext->gunOffset = gun.local;
      ext->aim = v;
      const Vec3 wl = IntoFrame(ship->inst->rotation, w);
      // Aim and spread are kept in the ship's frame, so that the shot turns with the ship. The
      // spread is what the jitter added to the wanted direction, and keepAlive adds it to later
      // aims.
      ext->spread = Sub(wl, v);
      ext->firedRotation = RotationAlong(wl);
      bullet->inst->flags |= kInstFastened;
    }
    // The bullet faces along its full velocity, which differs from the aim when the ship drifts
    // sideways. Beams and rays are turned again by their update below.
    const foundation::Angles angles = foundation::VectorToAngles(ToVector(velocity));
    SA_SetRot(bullet, angles.yaw, angles.pitch, 0);
    // The bullet leaves through the sector that holds the ship. If it cannot be entered there, it
    // is freed, as nothing else would hold it.
    if (SA_PutIntoSector(state, bullet, ship->container) == 0) {
      SA_FreeObject(state, bullet);
      return false;
    }
    bullet->flags &= ~kObjectCreated;
    if ((type.flags & kBulletBeam) != 0) {
      SA_UpdateBeamBullet(state, bullet);
      KeepPose(bullet);
    } else if ((type.flags & kBulletRay) != 0) {
      SA_UpdateRayBullet(state, bullet);
      KeepPose(bullet);
    } else {
      const int32_t size = bullet->inst->size.value();
      // The centre moves forward by the bullet's size, so its tail and not its middle starts at
      // the gun.
      Vec3 p = Add(SA_ObjectPos(bullet), Scaled(Forward(bullet->inst), size));
      if ((flags & kFireTraceNow) == 0) {
        // The shooter has moved on since its frame began.
        const int64_t ms = std::clamp(foundation::TimeDiff(now, ship->created), 0, 1000);
        // At 300 units per second and 40 ms, the start moves on by 12 units. The time is held to
        // 0..1000 ms, so an old stamp cannot throw the shot far ahead.
        for (size_t i = 0; i < 3; ++i) p[i] = Sat32(p[i] + shooterVelocity[i] * ms / 1000);
      }
      bullet->inst->position = ToVector(p);
      KeepPose(bullet);
      ext->firedRotation = ToMat3(bullet->inst->rotation);
      if ((type.flags & kBulletGrowing) == 0) bullet->radius = foundation::Units(size);
    }
    lext.readyTime = foundation::TimeAdd(ltype.fireInterval, now);
    if (const SpaceObject* player = state.playerObject;
        player != nullptr && SA_MaxAxisDistance(SA_ObjectPos(player), SA_ObjectPos(bullet)) < kLightNear) {
      int32_t& k = LightCounter();
      // At quality 100 the divisor is 1 and each such shot is lit; at 50 it is 6, so one in six
      // is; at 0 it is 11. The counter goes back to 0 before it can overflow.
      if (k % ((100 - QualityLevel(state)) / 10 + 1) == 0) AddBulletLight(state, bullet, type);
      k = k == INT32_MAX ? 0 : k + 1;
    }
    if (state.effectsOn != 0 && ltype.fireSound > 0) SA_PlayObjectSound(state, bullet, ltype.fireSound);
    bullet->flags |= kObjectFired;
    lastFired = laser;
    return true;
  }

  // Takes one laser through its tests in rising order of cost. A live beam or ray under counted
  // fire is continued through kept; anything else needs a new bullet, with the full wait, energy
  // and ammunition.
  void tryLaser(SpaceObject* laser) {
    auto* lext = ExtAs<LaserExt>(laser);
    const TypeRecord* lr = RecordOf(state, kMainLaser, laser->subType);
    if (lext == nullptr || lr == nullptr) return;
    const LaserType& ltype = lr->laser;
    const TypeRecord* br = RecordOf(state, kMainBullet, ltype.bulletType);
    if (br == nullptr) return;
    const BulletType& type = br->bullet;
    // Time since the laser became ready; negative while it is still waiting.
    const int32_t e = foundation::TimeDiff(now, lext->readyTime);
    const int32_t capacity = ltype.energyMax;
    const int32_t energy = SA_ChargeOf(capacity, lext->energy);
    SpaceObject* kept = nullptr;
    if ((type.flags & (kBulletBeam | kBulletRay)) != 0 && (flags & kFireCounted) != 0) {
      SpaceObject* last = Dead(lext->lastBullet) ? nullptr : lext->lastBullet.get();
      const int32_t interval = ltype.fireInterval;
      // A continued beam pays for the time since its last payment, up to one full shot. interval +
      // e is that time: with an interval of 500, a cost of 100 and 50 ms gone by, q is 10.
      const int32_t q = interval > 0 ? SA_MapRangeClamped(Sat32(int64_t{interval} + e), 0, 0,
                                                          interval, type.energyCost)
                                     : type.energyCost;
      if (energy < q) {
        if (last == nullptr) return;
        kept = last;  // follows the aim, but its life is not renewed
      } else if (last != nullptr) {
        // The payment renews the beam: a new ready time, from which the next share is measured,
        // and a new expiry a full lifetime from now.
        lext->energy = std::max(lext->energy - DrawFraction(q, capacity), 0);
        lext->readyTime = foundation::TimeAdd(interval, now);
        if (auto* bext = ExtAs<BulletExt>(last)) bext->expiry = foundation::TimeAdd(type.lifetime, now);
        fired = true;
        kept = last;
      }
    }
    if (kept == nullptr) {
      // A laser waits for its ready time, but one lying 10000 ms or more ahead is not honoured and
      // does not hold the shot back.
      if (e > -kNotReadyWindow && e < 0) return;
      if (energy < type.energyCost) return;
      if ((type.flags & kBulletAmmunition) != 0) {
        if (ship->eventObject == 0) return;
        const int32_t shipId = ship->id;
        const int32_t ware = SA_GetBulletAmmoWare(state.types, ltype.bulletType) & 0xFFFF;
        // A return of 0 means that no usable answer came, so nothing is fired. Otherwise the
        // script's answer is read from the ship's result slot, after checking that ship and laser
        // outlived the call.
        if (Call(state, ship, shipId, "GetAmmunitionCountReload", {kAmmunitionMain, ware}) == 0)
          return;
        if (Dead(ship) || Dead(laser) || SlotFalse(state, ship)) return;
      }
    }
    GunFrame gun;
    if (!SA_GetGunFrame(state, ship, turret, lext->position, &gun)) return;
    const Vec3 g = Add(SA_ObjectPos(ship), gun.offset);
    Vec3 aim{};
    if (!aimOf(laser, type, g, gun.direction, &aim)) return;
    // The aim is stored in the ship's frame, in which keepAlive compares it with the earlier one
    // and the updates turn it back into the world.
    const Vec3 v = IntoFrame(ship->inst->rotation, aim);
    if (kept != nullptr) {
      keepAlive(kept, type, gun, v);
      return;
    }
    newBullet(laser, *lext, ltype, type, gun, g, aim, v);
  }

  void run() {
    ListHead* children = ChildrenOf(ship);
    if (children == nullptr || children->first.next == nullptr) return;
    // Every ship that may fire asks each frame: the list is borrowed.
    ScratchList<SpaceObject*> scratch(state.firingLasers);
    std::vector<SpaceObject*>& lasers = *scratch;
    // The lasers are copied out first because firing runs scripts, which may change the ship's
    // child list while it would still be walked.
    for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
      SpaceObject* c = ObjectOfNode(n);
      if (c->mainType == kMainLaser && SA_IsLaserInTurret(state, c, ship, turret) != 0)
        lasers.push_back(c);
    }
    for (SpaceObject* laser : lasers) {
      // A dead ship or a laser that is dead or no longer aboard ends the round.
      if (Dead(ship) || Dead(laser) || laser->container != ship) break;
      tryLaser(laser);
    }
    // The laser that fired last goes to the end, so the next call tries
    // the others first.
    if (lastFired != nullptr && !Dead(ship) && lastFired->container == ship) {
      foundation::ListRemove(&lastFired->node);
      foundation::ListAddTail(children, &lastFired->node);
    }
  }
};

// Beams and rays start each frame at their gun: the bullet's instance is
// put back on the shooter's gun with the rotation it was fired with. The
// type record, or null when the bullet is not of `kind` or its shooter has
// no instance (nothing is moved then).
const TypeRecord* PoseAtGun(const SAState& state, SpaceObject* b, int32_t kind) {
  const TypeRecord* r = b != nullptr && b->mainType == kMainBullet
                            ? RecordOf(state, kMainBullet, b->subType)
                            : nullptr;
  auto* ext = ExtAs<BulletExt>(b);
  if (r == nullptr || ext == nullptr || (r->bullet.flags & kind) == 0 || b->inst == nullptr)
    return nullptr;
  const SpaceObject* shooter = ext->shooter;
  if (shooter == nullptr || shooter->inst == nullptr) return nullptr;
  b3d::B3DInst* inst = b->inst;
  inst->position =
      ToVector(Add(SA_ObjectPos(shooter), SA_RotateVec(shooter->inst->rotation, ext->gunOffset)));
  // The stored rotation is relative to the ship, so multiplying it by the ship's present rotation
  // makes the beam follow each turn of the ship.
  foundation::MatrixMultiply(ToMatrix(ext->firedRotation), shooter->inst->rotation, inst->rotation);
  return r;
}

}  // namespace

// Returns kFireFired if a laser made a new shot or paid to keep a beam going, and kFireNothing
// otherwise, also when the ship is dead, outside a sector or has no such turret. A dead target
// counts as none.
int32_t SA_FireLasers(SAState& state, SpaceObject* ship, SpaceObject* target, int32_t t,
                      int32_t flags) {
  if (Dead(ship) || ship->inst == nullptr || t < 0 || t >= SA_GetNumTurrets(state, ship) ||
      t >= kMaxTurrets || ship->container == nullptr)
    return kFireNothing;
  if (Dead(target)) target = nullptr;
  if (target == nullptr) {
    CockpitView view;
    // Without a target, the object tracked by the ship's cockpit is used, provided that this
    // cockpit belongs to the very turret that is firing.
    if (FindCockpit(state.cockpit, &view) && view.ship == ship && view.number >= 0 &&
        view.number < SA_GetNumCockpits(state, ship) &&
        SA_GetTurretFromCockpit(state, ship, view.number) == t && !Dead(view.tracked))
      target = view.tracked;
  }
  const int32_t cone = (flags & kFireNoCone) != 0 ? 0 : t == 0 ? kConeOfTurretZero : 0;
  // Scripts answering the ammunition questions may free the ship or its
  // lasers; while this count is up that only marks them dead.
  ++state.stepping;
  Firing firing{state, ship, target, t, flags, SA_GameTime(state), cone, false, nullptr, false, {}};
  firing.run();
  --state.stepping;
  return firing.fired ? kFireFired : kFireNothing;
}

// Poses a beam from its gun to its range or its last contact. It starts from the gun on each call,
// so calling it twice in a frame does not push the beam further out.
void SA_UpdateBeamBullet(const SAState& state, SpaceObject* b) {
  const TypeRecord* r = PoseAtGun(state, b, kBulletBeam);
  if (r == nullptr) return;
  auto* ext = ExtAs<BulletExt>(b);
  b3d::B3DInst* inst = b->inst;
  // Half the beam's length, since the instance sits at the beam's middle.
  int64_t half = SA_CalcBulletRange(state, b) / 2;
  if ((ext->hitFlags & 1) != 0) {
    // The hit is used up by one update, so a beam that is no longer blocked returns to its full
    // length at the next.
    ext->hitFlags &= ~1;
    const int32_t* c = inst->contactResults;
    int64_t length = SA_VecLength(c[0], c[1], c[2]);
    if (c[2] <= 0) length = -length;
    // The contact is measured from the beam's middle, while radius still holds the old half
    // length. With radius 500 and a contact 200 ahead, the gun-to-hit length is 700 and half
    // becomes 350; with the contact 200 behind, it is 150. At least 1 keeps the beam from
    // vanishing.
    half = std::max<int64_t>((b->radius.value() + length) / 2, 1);
  }
  const int32_t now = SA_GameTime(state);
  const int32_t lifetime = r->bullet.lifetime;
  const int32_t age = foundation::TimeDiff(now, ext->createdAt);
  const int32_t left = foundation::TimeDiff(ext->expiry, now);
  const int32_t quarter = lifetime / 4;
  int32_t alpha = 255;
  if (age < quarter) {
    // Fades in over the first quarter of the lifetime and out over the last. With a lifetime of
    // 400 and an age of 50, alpha is about halfway between 16 and 255.
    alpha = SA_MapRangeClamped(age, 0, 16, quarter, 255);
  } else if (left < quarter) {
    alpha = SA_MapRangeClamped(left, 0, 1, quarter, 255);
  }
  // Up to a fifth darker, different every frame.
  const int64_t flicker = kFixOne - int64_t{foundation::Rand()} * 13'107 / 32'768;
  inst->alphaOverride = static_cast<int32_t>(alpha * flicker >> 16);
  b->radius = foundation::Units::Saturated(half);
  // The stretch takes the body's reach (its size) to the half length.
  const int64_t size = inst->size.value();
  // A half length of 350 on a body of size 100 gives 3.5 in 16.16. The cap keeps the factor within
  // 32 bits and also serves a body without size.
  const int64_t stretch = size > 0 ? (half << 16) / size : 0x40000000;
  b3d::B3D_InstSetScale(inst, Fixed::One(), Fixed::One(),
                        Fixed::Raw(static_cast<int32_t>(std::min<int64_t>(stretch, 0x40000000))));
  // Moving the middle forward by half the length leaves the rear end at the gun.
  inst->position = ToVector(Add(ToVec(inst->position), Scaled(Forward(inst), half)));
  KeepPose(b);
  b->speed = b->desiredSpeed = 0;
}

// Rebuilds a ray as a chain of up to kRaySegments child instances, each reaching from the end of
// the one before. The links made by earlier calls are used again, and their angles and rolls are
// drawn afresh, which makes the ray flicker.
void SA_UpdateRayBullet(const SAState& state, SpaceObject* b) {
  const TypeRecord* r = PoseAtGun(state, b, kBulletRay);
  if (r == nullptr) return;
  auto* ext = ExtAs<BulletExt>(b);
  b3d::B3DInst* inst = b->inst;
  // A collision factor of 0 would make the links endless, so it counts as
  // 1.0.
  const int32_t factor = ext->lengthFactor > 0 ? ext->lengthFactor : kFixOne;
  const int32_t reach = SA_CalcBulletRange(state, b);
  {
    // The whole ray is turned slightly off its aim before the links are laid, and the search for
    // hulls below uses this changed direction.
    const foundation::Angles a = foundation::VectorToAngles(ToVector(Forward(inst)));
    foundation::MatrixFromAngles(inst->rotation, a.yaw + RayJitter(), a.pitch + RayJitter(),
                                 RayRoll());
  }
  // Lengths over the 16.16 factor: scaled by the factor along z they reach
  // those lengths.
  b3d::B3D_InstSetSize(inst, foundation::Units::Saturated((int64_t{1000} << 16) / factor));
  b3d::B3D_InstSetScale(inst, Fixed::One(), Fixed::One(), Fixed::Raw(factor));

  // The links, in the ray's own frame: from the gun to the nearest hull
  // ahead, from there to the next, and wandering on once nothing is left.
  std::vector<b3d::B3DInst*> segments;
  for (ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next) {
    // The cast relies on the list node lying at the start of an instance. The bullet's light hangs
    // in the same list and is left out, as are children with another body.
    auto* child = reinterpret_cast<b3d::B3DInst*>(n);
    if ((child->flags & b3d::kInstLight) == 0 && child->bodyId == inst->bodyId &&
        segments.size() < kRaySegments)
      segments.push_back(child);
  }
  const Vec3 origin = SA_ObjectPos(b), forward = Forward(inst);
  const ListHead* neighbours = b->container != nullptr ? ChildrenOf(b->container) : nullptr;
  // End of the chain so far, in the ray's own frame; it starts at the gun.
  Vec3 p{};
  int32_t yaw = 0, pitch = 0;
  bool wandering = false;
  for (size_t k = 0; k < kRaySegments; ++k) {
    // A link is made when the chain has none left to reuse. If that fails, the ray simply ends
    // with fewer links.
    if (k == segments.size()) {
      b3d::B3DInst* s = state.b3d != nullptr ? b3d::B3D_InstAlloc(*state.b3d) : nullptr;
      if (s == nullptr) break;
      if (state.bodies.setBody != nullptr) {
        state.bodies.setBody(state.bodies.context, s, inst->bodyId, 0);
      } else {
        s->bodyId = inst->bodyId;
      }
      if (b3d::B3D_InstAddToInst(*state.b3d, s, inst) == 0) {
        // The link did not join the ray's tree, which would otherwise free it, so it is freed
        // here.
        b3d::B3D_InstFree(*state.b3d, s);
        break;
      }
      if (state.bodies.makeCollisionModel != nullptr)
        state.bodies.makeCollisionModel(state.bodies.context, s, CollisionShape::Diamond, factor,
                                        r->bullet.halfA, r->bullet.halfB);
      segments.push_back(s);
    }
    const Vec3 w = Add(origin, SA_RotateVec(inst->rotation, p));
    const SpaceObject* link = nullptr;
    int32_t nearest = INT32_MAX;
    for (ListNode* n = !wandering && neighbours != nullptr ? neighbours->head() : nullptr;
         n != nullptr && !ListHead::isEnd(n); n = n->next) {
      const SpaceObject* o = ObjectOfNode(n);
      // Only objects flagged hull-less are passed over; a hull value of 0
      // (a type whose maximum hull is 0) still takes a link.
      if (o == b || (o->flags & kObjectNoHull) != 0 || Dead(o) || o->inst == nullptr) continue;
      const int32_t distance = SA_MaxAxisDistance(SA_ObjectPos(o), w);
      if (distance > reach || distance >= nearest) continue;
      // The next hull must lie within about 37 degrees of the ray's direction as seen from the
      // chain's end, so the chain runs forward and does not turn back.
      if (Dot(Unit(Sub(SA_ObjectPos(o), w)), forward) <= kConeOfTurretZero) continue;
      link = o;
      nearest = distance;
    }
    int32_t half = kRayFreeHalf;
    foundation::Matrix3& rot = segments[k]->rotation;
    if (link != nullptr) {
      const Vec3 apart = Sub(SA_ObjectPos(link), w);
      // The squares are summed as doubles because they would overflow 32 bits. A length below 1
      // becomes 1, which keeps the division below defined.
      const double d = std::sqrt(static_cast<double>(apart[0]) * apart[0] +
                                 static_cast<double>(apart[1]) * apart[1] +
                                 static_cast<double>(apart[2]) * apart[2]);
      const int32_t length = d >= 1.0 ? static_cast<int32_t>(std::min(d, 2.0e9)) : 1;
      Vec3 local = IntoFrame(inst->rotation, apart);
      for (int32_t& c : local) c = Sat32((int64_t{c} << 16) / length);
      const foundation::Angles a = foundation::VectorToAngles(ToVector(local));
      yaw = a.yaw;
      pitch = a.pitch;
      foundation::MatrixFromAngles(rot, yaw, pitch, RayRoll());
      half = length / 2;
    } else {
      // Once no hull is found the search is not repeated for the remaining links. Each of them
      // bends a little from the one before, since yaw and pitch carry over.
      wandering = true;
      yaw += RayJitter();
      pitch += RayJitter();
      foundation::MatrixFromAngles(rot, yaw, pitch, RayRoll());
    }
    b3d::B3D_InstSetSize(segments[k], foundation::Units::Saturated((int64_t{half} << 16) / factor));
    b3d::B3D_InstSetScale(segments[k], Fixed::One(), Fixed::One(), Fixed::Raw(factor));
    const Vec3 axis{rot[6], rot[7], rot[8]};
    // A link is placed by its middle, half its length beyond the chain's end; the end then moves
    // on by the full length. A free link covers 20000 units.
    segments[k]->position = ToVector(Add(p, Scaled(axis, half)));
    p = Add(p, Scaled(axis, int64_t{half} * 2));
  }
  // Measured after the links are laid, so the radius covers the whole chain.
  b->radius = b3d::B3D_InstGetTotalSize(inst);
  inst->velocity = {};
  KeepPose(b);
  b->speed = b->desiredSpeed = 0;
}

// Makes a missile, sets its pose, speed and body, places it ahead of or behind the shooter and
// tells both sides' scripts. Returns null if it cannot be made or entered, or if the scripts
// removed it.
SpaceObject* SA_LaunchMissile(SAState& state, SpaceObject* shooter, SpaceObject* target, bool rear,
                              int32_t sub, int32_t flags) {
  if (Dead(shooter) || shooter->inst == nullptr || shooter->container == nullptr) return nullptr;
  const TypeRecord* r = RecordOf(state, kMainMissile, sub);
  if (r == nullptr) return nullptr;
  SpaceObject* m = SA_GetObjectByID(state, SA_AllocObject(state, kMainMissile, sub));
  auto* ext = ExtAs<MissileExt>(m);
  if (ext == nullptr || m->inst == nullptr) {
    if (m != nullptr) SA_FreeObject(state, m);
    return nullptr;
  }
  const int32_t now = SA_GameTime(state);
  ext->count = 1;
  ext->shooter = shooter;
  ext->target = Dead(target) ? nullptr : target;
  ext->launchTime = now;
  m->group = shooter->group;
  m->flags2 |= shooter->flags2 & kContactsInQuietSector;
  const Vec3& a = shooter->angles;
  if (rear) {
    // A rear launch turns the yaw by half a circle and reverses the pitch: yaw 0x2000 and pitch
    // 0x0100 become 0xA000 and 0xFF00. The mask keeps the angles within 16 bits.
    SA_SetRot(m, (a[0] - 0x8000) & 0xFFFF, (-a[1]) & 0xFFFF, a[2]);
  } else {
    SA_SetRot(m, a[0], a[1], a[2]);
  }
  const int32_t top = SA_CalcMaxSpeed(state, m);
  // A forward launch starts a tenth of the missile's top speed faster than the shooter: 200 with a
  // top speed of 500 gives 250.
  m->speed = Sat32(int64_t{shooter->speed} + (rear ? -1 : 1) * int64_t{top / 10});
  m->rotSpeed = Vec3{};
  m->pushVelocity = shooter->pushVelocity;
  m->flags |= kObjectGuidedMissile | kObjectAutopilot;
  // Every missile is made with one plain body; a launched one shows its
  // type's, with the parts of its type's cut (its engine jets).
  SA_GiveMissileTypeBody(state, m);
  const ObjectBodyHooks& hooks = state.bodies;
  if (r->missile.cut != 0) {
    m->cutId = r->missile.cut;
    if (hooks.buildCutInstances != nullptr && !hooks.buildCutInstances(hooks.context, m)) m->cutId = 0;
  }
  // Measured after the type's body and cut are in place, since these set the instance's size. The
  // start distance below depends on this radius.
  m->radius = foundation::MulDiv(b3d::B3D_InstGetTotalSize(m->inst), 20, 1);
  if (hooks.makeCollisionModel != nullptr)
    hooks.makeCollisionModel(hooks.context, m->inst, CollisionShape::Diamond, 20 * kFixOne,
                             10 * kFixOne, 10 * kFixOne);
  // A missile launched above its own top speed is not asked to slow down.
  m->desiredSpeed = std::max(m->speed, top);
  // Both radii plus 200 units keep the missile clear of the shooter's hull along its axis; it is
  // also lowered by half the shooter's radius.
  const int64_t reach = int64_t{m->radius.value()} + shooter->radius.value() + 200;
  const foundation::Matrix3& sr = shooter->inst->rotation;
  const Vec3 forward{sr[6], sr[7], sr[8]}, up{sr[3], sr[4], sr[5]};
  Vec3 p = Add(SA_ObjectPos(shooter), Scaled(forward, rear ? -reach : reach));
  p = Sub(p, Scaled(up, shooter->radius.value() / 2));
  m->inst->position = ToVector(p);
  if (SA_PutIntoSector(state, m, shooter->container) == 0) {
    SA_FreeObject(state, m);
    return nullptr;
  }
  if (shooter->inst->scene != nullptr && r->missile.launchSound > 0)
    SA_PlayObjectSound(state, m, r->missile.launchSound);
  const int32_t id = m->id;
  const int32_t shooterId = shooter->id;
  // What the scripts free meanwhile is only marked dead, so the records
  // held here stay readable; a callback goes only to a living receiver.
  ++state.stepping;
  Call(state, shooter, 0, "MissileLaunched", {sub});
  // Call tests the target at this moment, so no alert goes to one that is missing or was killed by
  // the shooter's script just before.
  Call(state, target, 0, "MissileAlert", {id, shooterId});
  --state.stepping;
  // The launch happened, whatever the scripts made of the missile since.
  if ((flags & kFireCounted) != 0) ++state.missileFired;
  // The id is looked up again because the scripts may have removed the missile; m is written to
  // and returned just when the id still leads to it.
  if (SA_GetObjectByID(state, id) != m) return nullptr;
  if ((flags & kFireCounted) != 0) m->flags2 |= kCountedShot;
  RaiseMissileAlert(state.cockpit, m);
  return m;
}

}  // namespace space
