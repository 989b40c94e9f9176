/*
 * Moves the objects of one sector through a frame and removes the dead. SA_RegulateSpeeds brings
 * each eligible object's speed nearer its desired speed. SA_IntegrateMotion then turns that speed
 * and the pending turns into rotation, velocity and position, and updates bullets, turrets and
 * engine output on the way. SA_FollowCarriers places carried objects from their carriers'
 * positions, so it needs those to have moved already. It also marks finished objects dead and
 * hands them to the free list, which SA_PurgeAllDead empties of its dead once no step is running.
 */
#include "space/step/motion_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/cuts/job.h"
#include "b3d/frame/draw_list.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/clock.h"
#include "space/combat/combat.h"
#include "space/combat/weapons.h"
#include "space/effects/effects.h"
#include "space/objects/containers.h"
#include "space/objects/courses.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/objects/walk_hints.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

// A step leaves (5000 - dt) / 5000 of a push, so 100 ms turn 1,000 into 980. The division
// truncates toward zero, so a push ends at exactly 0.
constexpr int32_t kPushDecayMs = 5000;
constexpr int32_t kHeldSpeed = 4000;
constexpr uint32_t kObjectHeldInBay = 0x10000000;
constexpr uint32_t kFlags2RemoveWhenJobsEnd = 0x4;
// An engine glow is drawn through the draw list, after the hull.
constexpr uint32_t kInstEngineGlow = b3d::kInstDeferred;
using b3d::kInst2EngineJet;
using b3d::jobs::kJobEnded;
// Jet scales (16.16).
constexpr int32_t kJetIdle = 655;           // 0.01
// Reached only by a jet with bit 2 while the ship loses speed.
constexpr int32_t kJetBraking = 262799;     // 4.01
// One above kJetIdle, so a manoeuvre jet that has shrunk to its idle scale is hidden.
constexpr int32_t kJetVisible = 656;
// About 4.0 per second: growing from idle to the braking scale takes roughly one second.
constexpr int32_t kJetScalePerMs = 262;
constexpr int32_t kRateDeadZone = 3276;

// v x dt / 1000 over 64 bits.
int32_t PerMs(int64_t v, int64_t ms) { return Sat32(v * ms / 1000); }

// The cast holds only while the list node is the first member of B3DInst.
b3d::B3DInst* InstOf(ListNode* n) { return reinterpret_cast<b3d::B3DInst*>(n); }

// One axis of the autopilot's turn: the amount turned this step; the
// rotation speed and the pending turn are updated.
int32_t GlideAxis(int32_t& glide, int32_t& rotSpeed, int32_t step, int32_t dt) {
  // With no turn pending the speed is cleared too, so the next turn starts from rest.
  if (glide == 0) {
    rotSpeed = 0;
    return 0;
  }
  const bool negative = glide < 0;
  // Both values are mirrored for a negative turn, so SA_MotionStep is handed a positive distance:
  // a turn of -500 at speed -200 goes in as 500 and 200. Sat32 covers the one value whose negation
  // does not fit 32 bits.
  const int32_t g = negative ? Sat32(-int64_t{glide}) : glide;
  const int32_t v = negative ? Sat32(-int64_t{rotSpeed}) : rotSpeed;
  int32_t moved = 0, speed = 0;
  SA_MotionStep(g, v, step, &moved, dt, &speed);
  int32_t amount;
  // A step that would reach or pass the goal is cut to what is left: with 100 pending and 130
  // moved, the turn is 100 and the speed drops to 0.
  if (int64_t{g} - moved <= 0) {
    amount = g;
    speed = 0;
  } else {
    amount = moved;
  }
  if (negative) {
    amount = Sat32(-int64_t{amount});
    speed = Sat32(-int64_t{speed});
  }
  rotSpeed = speed;
  // The signed amount is taken off the signed rest: -500 less -120 leaves -380.
  glide = Sat32(int64_t{glide} - amount);
  return amount;
}

// Per-ship rate changes that steer the manoeuvre jets.
struct JetRates {
  int32_t speed = 0, yaw = 0, pitch = 0, roll = 0;
};

// Compares the present speeds with those StepObject stored in flightSpare at the end of the last
// step, and scales the difference to one second. A step of no length gives all zeros, which also
// avoids dividing by zero.
JetRates RatesOf(const SpaceObject& o, int32_t dt) {
  JetRates r;
  if (dt <= 0) return r;
  auto rate = [dt](int32_t now, int32_t before) {
    // A rotation speed going from 1,000 to 1,200 in 20 ms gives 10,000. One going up by 50 gives
    // 2,500, which is under the dead zone and counts as 0, so small corrections fire no jets.
    const int32_t v = Sat32((int64_t{now} - before) * 1000 / dt);
    return std::abs(int64_t{v}) < kRateDeadZone ? 0 : v;
  };
  r.yaw = rate(o.rotSpeed[0], o.flightSpare[0]);
  r.pitch = rate(o.rotSpeed[1], o.flightSpare[1]);
  r.roll = rate(o.rotSpeed[2], o.flightSpare[2]);
  const int64_t limit = int64_t{0x7fff0000} / 1000 * dt;
  r.speed = Sat32(std::clamp<int64_t>((int64_t{o.speed} - o.flightSpare[3]) * 1000 / dt, -limit,
                                      limit));
  return r;
}

// Sizes the ship's glows, eases its jets toward their target scales and sets its engine strength,
// all from the instance's direct children and the speeds of this step. Without an instance or a
// type record the old engine strength stays.
void UpdateEngineJets(const SAState& state, SpaceObject& o, int32_t dt) {
  b3d::B3DInst* inst = o.inst;
  const TypeRecord* r = TypeRecordOf(state, &o);
  if (inst == nullptr || r == nullptr) return;
  const int32_t base = SA_CalcBaseMaxSpeed(state, &o);
  const JetRates rates = RatesOf(o, dt);
  // A quarter of the hull's size at rest, half of it at base speed: a size of 8,000 gives 2,000 to
  // 4,000.
  const foundation::Units glow(
      SA_MapRangeClamped(o.speed, 0, inst->size.value() / 4, base, inst->size.value() / 2));
  for (ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next) {
    b3d::B3DInst* child = InstOf(n);
    if ((child->flags & kInstEngineGlow) != 0) b3d::B3D_InstSetSize(child, glow);
    if ((child->flags2 & kInst2EngineJet) == 0) continue;
    // The jet word rides in the instance's owner word.
    const uint32_t m = static_cast<uint32_t>(child->ownerWord);
    // A jet word of 0 counts as a main jet, like one with bit 1 set.
    const bool main = (m & 1) != 0 || m == 0;
    int64_t target;
    if (main) {
      // Main jets follow speed alone, from scale 0.25 at rest to 2.0 at base speed.
      target = SA_MapRangeClamped(o.speed, 0, 0x4000, base, 0x20000);
      if ((m & 0x1000) == 0) child->flags |= b3d::kInstInvisible;
    } else {
      target = (m & 2) != 0 && rates.speed < 0 ? kJetBraking : kJetIdle;
      // Each pair of bits answers to one axis, one bit for each sign of the change. Hits add up:
      // word 0x14 with yaw and pitch both rising targets 655 + 2 x 65,536 = 131,727.
      const bool on[6] = {(m & 4) && rates.yaw > 0,   (m & 8) && rates.yaw < 0,
                          (m & 0x10) && rates.pitch > 0, (m & 0x20) && rates.pitch < 0,
                          (m & 0x40) && rates.roll > 0,  (m & 0x80) && rates.roll < 0};
      for (bool b : on) target += b ? kFixOne : 0;
    }
    const int64_t current = child->scale[2].raw();
    const int64_t reach = int64_t{kJetScalePerMs} * std::max(dt, 0);
    // The scale moves at most 262 per millisecond, so 20 ms allow 5,240, and the clamp lands
    // exactly on a target within reach.
    const int32_t next = Sat32(std::clamp<int64_t>(target, current - reach, current + reach));
    // A jet already at its target keeps the visibility it was last given.
    if (next == current) continue;
    if (!main) b3d::B3D_InstSetInvis(child, next < kJetVisible ? 1 : 0);
    b3d::B3D_InstSetScale(child, foundation::Fixed::One(), foundation::Fixed::One(),
                          foundation::Fixed::Raw(next));
  }
  // Takes the largest axis of the velocity, not o.speed, so the velocity must already be set for
  // this step.
  const foundation::Vector3& v = inst->velocity;
  o.engineStrength = SA_MapRangeClamped(SA_MaxAbs3(v.x, v.y, v.z), 0, r->ship.engineRest, base,
                                        r->ship.engineFull);
}

// Types without a case get strength 0. Ships return early because UpdateEngineJets sets their
// strength itself.
void UpdateEngineOutput(const SAState& state, SpaceObject& o, int32_t dt) {
  const TypeRecord* r = TypeRecordOf(state, &o);
  int32_t strength = 0;
  switch (o.mainType) {
    case kMainBullet:
      if (r != nullptr) {
        strength = r->bullet.flyEffectStrength;
        // Bullets with flag 2 fade along with their alpha: strength 40 at alpha 128 gives 20.
        if ((r->bullet.flags & 2) != 0 && o.inst != nullptr && o.inst->alphaOverride < 255)
          strength = Sat32(int64_t{strength} * o.inst->alphaOverride / 255);
      }
      break;
    case kMainDock:
    case kMainFactory:
      if (r != nullptr) strength = r->station.engineStrength;
      break;
    case kMainMissile:
      if (r != nullptr && (o.flags & kObjectGuidedMissile) != 0) strength = r->missile.engineStrength;
      break;
    case kMainShip:
      UpdateEngineJets(state, o, dt);
      return;
    default:
      break;
  }
  o.engineStrength = strength;
}

// A beam that moved this far since its last step jumped.
constexpr int64_t kBeamJump = 536870;

// Bullets that grow over their life, and the reach of the others.
void StepBullet(const SAState& state, SpaceObject& o, int32_t now, int32_t dt) {
  const TypeRecord* r = TypeRecordOf(state, &o);
  auto* ext = ExtAs<BulletExt>(&o);
  if (r == nullptr || ext == nullptr || o.inst == nullptr) return;
  const BulletType& b = r->bullet;
  // Beams and rays hang on their gun. A beam's velocity is how its gun
  // moved it since the last step (four times over, and none across a jump
  // too large to be motion), for its sound and its particles.
  if ((b.flags & kBulletBeam) != 0) {
    // The beam is updated first, because the lines below measure how far that moved it.
    SA_UpdateBeamBullet(state, &o);
    if (dt > 0) {
      const foundation::Vector3& p = o.inst->position;
      const int32_t now[3] = {p.x, p.y, p.z};
      int32_t v[3];
      for (size_t i = 0; i < 3; ++i) {
        // A move of 1,000 in 20 ms gives 1,000 x 1000 / 20 x 4 = 200,000. The stored place is
        // renewed after a jump as well, so the next step measures from the new spot.
        const int64_t moved = int64_t{now[i]} - ext->further[i];
        v[i] = std::llabs(moved) < kBeamJump ? Sat32(moved * 1000 / dt * 4) : 0;
        ext->further[i] = now[i];
      }
      o.inst->velocity = {v[0], v[1], v[2]};
    }
    return;
  }
  if ((b.flags & kBulletRay) != 0) return SA_UpdateRayBullet(state, &o);
  if ((b.flags & 8) != 0) {
    const int64_t lifetime = b.lifetime;
    // k is the share of life already spent, in 16.16, and size grows with its square. With
    // lifetime 1,000, speed 4,000 and 500 ms left, k is 0.5, the range 4,000 and the size 0.25 x
    // 4,000 + 100 = 1,100.
    const int64_t left = foundation::TimeDiff(ext->expiry, now);
    // A bullet without lifetime has lived all of it.
    const int32_t k = lifetime > 0 ? Sat32(((lifetime - left) << 16) / lifetime) : kFixOne;
    const int32_t range = Sat32(lifetime * b.speed / 1000);
    const int32_t size = AddSat(MulSat(k, MulSat(k, range)), 100);
    b3d::B3D_InstSetSize(o.inst, foundation::Units(size));
    // Fades from 255 with the whole life left to 1 at its end.
    o.inst->alphaOverride = SA_MapRangeClamped(static_cast<int32_t>(left), 0, 1,
                                               static_cast<int32_t>(lifetime), 255);
    o.radius = foundation::Units(MulSat(size, ext->lengthFactor));
    return;
  }
  // At least its own reach.
  o.radius = std::max(foundation::Units::Saturated(int64_t{o.speed} * dt / 1700), o.inst->size);
}

void StepObject(SAState& state, SpaceObject& o, int32_t now) {
  // The created field serves as the time of the last step, since each step ends by writing it. A
  // gap that is too long, or negative because the clock went back, counts as one longest step.
  int32_t dt = foundation::TimeDiff(now, o.created);
  if (dt > kMaxStepMs || dt < 0) dt = kMaxStepMs;
  b3d::B3DInst* inst = o.inst;
  // Carried objects are not moved here, as SA_FollowCarriers places them. Their speed is read back
  // from the velocity they were given, capped at ten times their base speed.
  if ((o.flags & kObjectOnCarrier) != 0) {
    if (inst != nullptr) {
      const foundation::Vector3& v = inst->velocity;
      const int64_t limit = int64_t{10} * SA_CalcBaseMaxSpeed(state, &o);
      o.speed = Sat32(std::min<int64_t>(SA_VecLength(v.x, v.y, v.z), limit));
    }
  } else {
    // Rotation.
    int32_t amount[3] = {0, 0, 0};  // yaw, pitch, roll
    // Without the autopilot, or with kObjectGivenId, the rotation speeds apply directly. Otherwise
    // GlideAxis works off the pending turn and sets the speeds itself.
    if ((o.flags & kObjectGivenId) != 0 || (o.flags & kObjectAutopilot) == 0) {
      for (int i = 0; i < 3; ++i) amount[i] = PerMs(o.rotSpeed[static_cast<size_t>(i)], dt);
    } else {
      // Mind the pairing: index 0 is yaw and uses step Y, 1 is pitch and uses step X, 2 is roll
      // and uses step Z.
      amount[2] = GlideAxis(o.glide[2], o.rotSpeed[2], SA_CalcStepZ(state, &o), dt);
      amount[1] = GlideAxis(o.glide[1], o.rotSpeed[1], SA_CalcStepX(state, &o), dt);
      amount[0] = GlideAxis(o.glide[0], o.rotSpeed[0], SA_CalcStepY(state, &o), dt);
    }
    if (inst != nullptr && (amount[0] != 0 || amount[1] != 0 || amount[2] != 0)) {
      foundation::Matrix3 turn, turned;
      foundation::MatrixFromAngles(turn, amount[0], amount[1], amount[2]);
      // The turn stands on the left, so it acts about the object's own axes. Orthonormalizing
      // keeps rounding errors from slowly skewing the matrix, and the angles are derived from the
      // result so the two agree.
      foundation::MatrixMultiply(turn, inst->rotation, turned);
      foundation::MatrixOrthonormalize(turned);
      inst->rotation = turned;
      const foundation::Angles a = foundation::MatrixToAngles(turned);
      o.angles = {a.yaw, a.pitch, a.roll};
    }
    // The third row of the rotation is the forward axis. Bullets keep the velocity they have,
    // whichever way they point.
    if (inst != nullptr && o.mainType != kMainBullet) {
      inst->velocity = {MulSat(inst->rotation[6], o.speed), MulSat(inst->rotation[7], o.speed),
                        MulSat(inst->rotation[8], o.speed)};
    }
    // The player's distance counters.
    if (o.mainType == kMainShip && (o.flags & kObjectPlayer) != 0) {
      // The remainder is carried over, so steps shorter than one distance unit still add up.
      // Flying backwards counts too.
      const int64_t rest = int64_t{state.distanceRest} + std::abs(int64_t{o.speed}) * dt / 1000;
      if (rest >= kDistanceUnit) {
        state.totalDistance = AddSat(state.totalDistance, rest / kDistanceUnit);
        state.distanceRest = static_cast<int32_t>(rest % kDistanceUnit);
      } else {
        state.distanceRest = static_cast<int32_t>(rest);
      }
    }
    // Position, then the push's decay.
    if (inst != nullptr) {
      const foundation::Vector3& v = inst->velocity;
      const int32_t vel[3] = {v.x, v.y, v.z};
      int32_t* pos[3] = {&inst->position.x, &inst->position.y, &inst->position.z};
      for (size_t i = 0; i < 3; ++i) {
        // The push is added only here and never stored in the velocity: velocity 20,000 with push
        // 1,000 moves 420 in 20 ms.
        const int64_t speed = int64_t{o.pushVelocity[i]} + vel[i];
        *pos[i] = Sat32(*pos[i] + speed * dt / 1000);
      }
    }
    for (int32_t& p : o.pushVelocity) {
      if (p != 0) p = Sat32(int64_t{p} * (kPushDecayMs - dt) / kPushDecayMs);
    }
  }
  if (o.mainType == kMainBullet) StepBullet(state, o, now, dt);
  if (o.mainType == kMainShip) SA_TrackTurrets(state, &o);
  if (state.effectsOn != 0) {
    UpdateEngineOutput(state, o, dt);
    UpdateEngineEffects(&o);
  }
  o.created = now;
  // Must stay behind UpdateEngineOutput: stored any earlier, these values would equal the present
  // ones and RatesOf would find no change.
  o.flightSpare = {o.rotSpeed[0], o.rotSpeed[1], o.rotSpeed[2], o.speed};
}

// Camera objects sit at their destination, moved by their distance along
// one axis.
void PlaceCameraObjects(const SAState& state, SpaceObject* sector) {
  ListHead* children = ChildrenOf(sector);
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    FetchAhead<Fetch::kRecord>(state, o, kAheadOfLightWalk);
    auto* cam = o->mainType == kMainCamera ? ExtAs<CameraExt>(o) : nullptr;
    // A camera with mode 0, or with nothing placed to follow, stays where StepObject left it.
    if (cam == nullptr || (o->flags & kObjectDead) != 0 || cam->follow == nullptr ||
        cam->connectMode == 0 || cam->follow->inst == nullptr || o->inst == nullptr)
      continue;
    foundation::Vector3 p = cam->follow->inst->position;
    // Mode 2 offsets along y, mode 3 along z and other modes along x, in world axes whatever the
    // target's rotation.
    int32_t* axis = cam->connectMode == 2 ? &p.y : cam->connectMode == 3 ? &p.z : &p.x;
    *axis = AddSat(*axis, cam->distance);
    o->inst->position = p;
    if (cam->camera != nullptr) cam->camera->position = p;
  }
}

// Looks at direct children only. The ended flag has to be tested as well, because a job can carry
// both flags. An instance without children has no running job.
bool AnyJobRunning(const b3d::B3DInst* inst) {
  for (const ListNode* n = inst->children.first.next; !ListHead::isEnd(n); n = n->next) {
    const auto* child = reinterpret_cast<const b3d::B3DInst*>(n);
    if ((child->job.flags & b3d::kJobRunning) != 0 && (child->job.flags & kJobEnded) == 0)
      return true;
  }
  return false;
}

}  // namespace

// The result tells whether the sector holds objects that SA_FollowCarriers would act on. The time
// is read once, so all objects are stepped to the same moment.
bool SA_IntegrateMotion(SAState& state, SpaceObject* sector) {
  ListHead* children = ChildrenOf(sector);
  if (children == nullptr) return false;
  const int32_t now = SA_GameTime(state);
  bool cameras = false, followers = false;
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    FetchAhead<Fetch::kMotion>(state, o);
    cameras |= o->mainType == kMainCamera;
    followers |= (o->flags & kObjectOnCarrier) != 0 || (o->flags2 & kFlags2RemoveWhenJobsEnd) != 0;
    if ((o->flags & kObjectDead) == 0) StepObject(state, *o, now);
  }
  // Cameras follow where the others moved to: a walk of their own, when
  // there are any.
  if (cameras) PlaceCameraObjects(state, sector);
  return followers;
}

void SA_FollowCarriers(SAState& state, SpaceObject* sector) {
  ListHead* children = ChildrenOf(sector);
  if (children == nullptr) return;
  // The next node is taken first: an object may leave the list.
  for (ListNode* n = children->head(), *next = nullptr; !ListHead::isEnd(n); n = next) {
    next = n->next;
    SpaceObject* o = ObjectOfNode(n);
    FetchAhead<Fetch::kRecord>(state, o, kAheadOfLightWalk);
    if ((o->flags & kObjectDead) != 0) continue;
    b3d::B3DInst* inst = o->inst;
    if ((o->flags & kObjectOnCarrier) != 0 && o->carrier != nullptr && o->inst2 != nullptr &&
        o->carrier->inst != nullptr && inst != nullptr) {
      const b3d::B3DInst* carrier = o->carrier->inst;
      const b3d::B3DInst* mount = o->inst2;
      foundation::Vector3 offset, turned;
      // The mount's place and velocity are in the carrier's frame, whose
      // rows are its axes: they are carried out as row vectors.
      foundation::VectorMulMatrix(carrier->rotation, mount->position, offset);
      inst->position = {AddSat(carrier->position.x, offset.x), AddSat(carrier->position.y, offset.y),
                        AddSat(carrier->position.z, offset.z)};
      // The mount's rotation comes first, then the carrier's. Swapping them would turn the mount
      // about the wrong axes.
      foundation::MatrixMultiply(mount->rotation, carrier->rotation, inst->rotation);
      foundation::VectorMulMatrix(carrier->rotation, mount->velocity, turned);
      inst->velocity = {AddSat(turned.x, carrier->velocity.x), AddSat(turned.y, carrier->velocity.y),
                        AddSat(turned.z, carrier->velocity.z)};
      const foundation::Angles a = foundation::MatrixToAngles(inst->rotation);
      o->angles = {a.yaw, a.pitch, a.roll};
      o->glide = o->angles;
      // Clearing this keeps an old spin from resuming once the object leaves its mount.
      o->rotSpeed = Vec3{};
    }
    // An object without an instance counts as finished. Its command is completed while it is still
    // in the sector's list.
    if ((o->flags2 & kFlags2RemoveWhenJobsEnd) != 0 && (inst == nullptr || !AnyJobRunning(inst))) {
      SA_CompleteCommand(state, o, kResultDone);
      o->flags |= kObjectDead;
      // Leaving the sector means joining the free objects, where the purge
      // finds it.
      foundation::ListRemove(&o->node);
      foundation::ListAddTail(&state.freeObjects, &o->node);
      o->container = nullptr;
    }
  }
}

// Lowers the desired speed to the limits that apply, then moves the speed toward it by at most one
// step of acceleration. The limits overwrite desiredSpeed, so it does not rise again by itself
// when a limit is lifted.
void SA_RegulateSpeeds(SAState& state, SpaceObject* sector, int32_t frameDelay) {
  ListHead* children = ChildrenOf(sector);
  if (children == nullptr) return;
  const int32_t dt = std::clamp(frameDelay, 0, kMaxStepMs);
  const int32_t now = SA_GameTime(state);
  for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    FetchAhead<Fetch::kRecordAndExt>(state, o, kAheadOfLightWalk);
    const int32_t main = o->mainType;
    if (main != kMainShip && main != kMainCamera && main != kMainMissile) continue;
    if ((o->flags & (kObjectOnCarrier | kObjectGivenId)) != 0) continue;
    if (main != kMainMissile) o->desiredSpeed = std::min(o->desiredSpeed, SA_CalcMaxSpeed(state, o));
    if (main == kMainShip) {
      const auto* ship = ExtAs<ShipExt>(o);
      // A negative limit means none, while 0 brings the ship to a halt.
      if (ship != nullptr && ship->speedLimit >= 0)
        o->desiredSpeed = std::min(o->desiredSpeed, ship->speedLimit);
      const TypeRecord* r = TypeRecordOf(state, o);
      const uint32_t docking = kObjectContainer | kObjectAutopilot;
      // Needs both docking flags and a type whose dockBayExtern is 0, and then holds while the bay
      // flag is set or timeWord lies ahead.
      if (ship != nullptr && r != nullptr && (o->flags & docking) == docking &&
          r->ship.dockBayExtern == 0 &&
          ((o->flags & kObjectHeldInBay) != 0 || foundation::TimeDiff(ship->timeWord, now) > 0))
        o->desiredSpeed = std::min(o->desiredSpeed, kHeldSpeed);
    }
    if (o->speed != o->desiredSpeed) {
      // Acceleration 5,000 over 20 ms gives a step of 100. The floor of 1 keeps a weak
      // acceleration from rounding to 0 and never reaching the goal.
      const int64_t step = std::max<int64_t>(int64_t{SA_CalcAcceleration(state, o)} * dt / 1000, 1);
      const int64_t diff = int64_t{o->desiredSpeed} - o->speed;
      o->speed = Sat32(o->speed + std::clamp(diff, -step, step));
    }
  }
}

// A null first link means the list was never set up. The next node is read before the object is
// freed, and children of living sectors are left to SA_PurgeAllDead.
void SA_PurgeDeadFreeObjects(SAState& state) {
  if (state.freeObjects.first.next == nullptr) return;
  for (ListNode* n = state.freeObjects.head(), *next = nullptr; !ListHead::isEnd(n); n = next) {
    next = n->next;
    SpaceObject* o = ObjectOfNode(n);
    if ((o->flags & kObjectDead) != 0) {
      SA_DestroyAndFree(state, o);
    } else if (o->mainType != kMainSector) {
      SA_PurgeDeadObjects(state, *o);
    }
  }
}

void SA_PurgeAllDead(SAState& state) {
  // Nothing is freed during a step, as the walks above still hold pointers to objects and list
  // nodes.
  if (state.stepping > 0 || state.freeObjects.first.next == nullptr) return;
  for (ListNode* n = state.freeObjects.head(); !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(n);
    if (o->mainType == kMainSector) SA_PurgeDeadObjects(state, *o);
  }
  // Objects that died on their way out of a sector wait among the free ones.
  SA_PurgeDeadFreeObjects(state);
}

}  // namespace space
