// The cockpit's view angles by its view connect mode: looking at the
// tracked target, following the turret, facing the reference object, an
// external camera that passes or circles the reference object, and a
// fly-by point; an unlocked view drifts back to straight ahead.

#include <cmath>
#include <cstdlib>

#include "b3d/records.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_vectors.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "space/objects/cut_instances.h"
#include "space/motion/flight.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"

namespace cockpit {
namespace {

using foundation::Matrix3;
using foundation::Vector3;

// Angles count 65536 units to a full turn, so 0x4000 is 90 degrees, the furthest that modes 1 and
// 2 turn the view to either side.
constexpr int32_t kQuarterTurn = 0x4000;
constexpr int32_t kPassMs = 15000;
constexpr int32_t kDriftBackMs = 3000;  // a full turn's worth of drift takes this long
constexpr double kTwoPi = 6.283185307179586;

// Keeps the low 16 bits and reads them as signed, which turns the difference of two angles into
// the shorter way round: 0xC000 (49152) becomes -16384.
int32_t Wrap16(int32_t angle) { return static_cast<int16_t>(static_cast<uint16_t>(angle)); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

Vector3 Pos(const space::SpaceObject* o) {
  return o != nullptr && o->inst != nullptr ? o->inst->position : Vector3{};
}

Matrix3 Rot(const space::SpaceObject* o) {
  Matrix3 m;
  if (o != nullptr && o->inst != nullptr) {
    m = o->inst->rotation;
  } else {
    foundation::MatrixIdentity(m);
  }
  return m;
}

bool IsShip(const space::SpaceObject* o) { return o != nullptr && o->mainType == space::kMainShip; }

// The current angles a and b of the turret that cockpit `number` sits in.
bool TurretAngles(const CockpitManager& manager, const Cockpit& c, int32_t* a, int32_t* b) {
  // False leaves *a and *b untouched; a ship whose cockpit has no turret still answers true, with
  // both angles 0.
  if (manager.env.space == nullptr || !IsShip(c.ownShip)) return false;
  const int32_t t = space::SA_GetTurretFromCockpit(*manager.env.space, c.ownShip, c.cockpitNumber);
  const auto* ship = space::ExtAs<space::ShipExt>(c.ownShip);
  if (t < 0 || t >= space::kMaxTurrets || ship == nullptr) {
    *a = *b = 0;
    return true;
  }
  *a = ship->turrets[static_cast<size_t>(t)].state[0];
  *b = ship->turrets[static_cast<size_t>(t)].state[1];
  return true;
}

// Yaw and pitch that look along `direction` (16-bit, wrapped).
void LookAngles(const Vector3& direction, int32_t* alpha, int32_t* beta) {
  const foundation::Angles a = foundation::VectorToAngles(direction);
  *alpha = Wrap16(a.yaw);
  *beta = Wrap16(a.pitch);
}

}  // namespace

b3d::B3DInst* CockpitInstance(const CockpitManager& manager, const Cockpit& c) {
  if (manager.env.space == nullptr || c.ownShip == nullptr) return nullptr;
  // The ship type's table knows only its own cockpits.
  if (c.cockpitNumber < 0 ||
      c.cockpitNumber >= space::SA_GetNumCockpits(*manager.env.space, c.ownShip))
    return nullptr;
  return space::SA_GetCockpitInst(*manager.env.space, c.ownShip, c.cockpitNumber);
}

Matrix3 CockpitRotation(const CockpitManager& manager, const Cockpit& c) {
  const b3d::B3DInst* inst = CockpitInstance(manager, c);
  if (inst == nullptr) return Rot(c.ownShip);
  if (inst->parent == nullptr) return inst->rotation;
  Matrix3 out;
  foundation::MatrixMultiply(inst->rotation, inst->parent->rotation, out);
  return out;
}

Vector3 GetCockpitViewPos(const CockpitManager& manager, const Cockpit& c) {
  if (manager.env.space == nullptr || c.ownShip == nullptr || c.cockpitNumber < 0 ||
      c.cockpitNumber >= space::SA_GetNumCockpits(*manager.env.space, c.ownShip))
    return {};
  space::Vec3 p{};
  space::SA_GetCockpitPos(*manager.env.space, c.ownShip, c.cockpitNumber, &p);
  return {p[0], p[1], p[2]};
}

// Stores the mode unchecked, since UpdateCockpitCamera puts unknown ones back to 0. Modes 4 and 5
// need a start time and random values from here, and the update calls this again to begin their
// next round.
void SetCockpitViewConnectMode(CockpitManager& manager, Cockpit& c, int32_t mode) {
  c.connectMode = mode;
  const int32_t now = GameTime(manager);
  switch (mode) {
    case 0: {
      int32_t a = 0, b = 0;
      if (c.viewMode == kViewInside && TurretAngles(manager, c, &a, &b)) {
        c.targetAngles = {a, b, 0};
        c.angles = {a, b, 0};
      }
      break;
    }
    case 4:
      c.connectStart = now;
      // Whether to circle or fly past is settled here, once per round: an object standing still is
      // circled, and one that sets off midway keeps being circled until the round ends.
      c.viewFlags = (c.viewFlags & ~1u) |
                    (c.referenceObject != nullptr && c.referenceObject->speed == 0 ? 1u : 0u);
      c.randomAngle = foundation::RandomInclusive(65536);
      break;
    case 5:
      c.connectStart = now;
      if (c.referenceObject != nullptr) {
        Matrix3 roll;
        foundation::MatrixFromAngles(roll, 0, 0, foundation::RandomInclusive(65536));
        // The point lies one radius to the side and the camera offset's depth ahead. The roll
        // about the z axis comes first and the object's rotation second; swapped, the point would
        // no longer lie ahead of the object.
        const Vector3 local{c.referenceObject->radius.value(), 0, std::abs(c.viewCameraOffset.z)};
        c.viewPos = Add(Turn(Rot(c.referenceObject), Turn(roll, local)), Pos(c.referenceObject));
      }
      break;
    default:
      break;
  }
}

void LockCockpitView(Cockpit& c, int32_t flag) {
  c.viewLock = flag;
  if (flag != 0) c.angles = c.targetAngles;
}

// First the mode sets targetAngles, then the current angles follow them, at once when locked and
// eased otherwise, and the view matrix is built from the result. Mode 3 makes its own matrix and
// leaves early.
void UpdateCockpitCamera(CockpitManager& manager, Cockpit& c) {
  const int32_t now = GameTime(manager);
  space::SpaceObject* ref = c.referenceObject;
  switch (c.connectMode) {
    case 0:
      break;
    case 1: {
      // Set before the checks, so a missing target or one not in front leaves the view heading
      // straight ahead.
      c.targetAngles = {0, 0, 0};
      if (c.tracked == nullptr || c.ownShip == nullptr) break;
      const Vector3 d = Into(CockpitRotation(manager, c),
                             Sub(Pos(c.tracked), GetCockpitViewPos(manager, c)));
      if (d.z <= 0) break;
      int32_t a = 0, b = 0;
      LookAngles(d, &a, &b);
      c.targetAngles = {Clamp(a, -kQuarterTurn, kQuarterTurn), Clamp(b, -kQuarterTurn, kQuarterTurn),
                        0};
      break;
    }
    case 2: {
      int32_t a = 0, b = 0;
      if (TurretAngles(manager, c, &a, &b)) {
        // Wrapping has to come before clamping: 0xF000 (61440) means -4096, a small turn to the
        // other side, but clamped unwrapped it would end at 16384.
        c.targetAngles = {Clamp(Wrap16(a), -kQuarterTurn, kQuarterTurn),
                          Clamp(Wrap16(b), -kQuarterTurn, kQuarterTurn), 0};
      }
      break;
    }
    case 3: {
      if (c.ownShip != nullptr && ref != nullptr && c.ownShip != ref) {
        const Matrix3 cockpitRot = CockpitRotation(manager, c);
        const Vector3 d = Into(cockpitRot, Sub(Pos(ref), GetCockpitViewPos(manager, c)));
        int32_t a = 0, b = 0;
        LookAngles(d, &a, &b);
        Matrix3 look;
        foundation::MatrixFromAngles(look, a, b, 0);
        // The look angles are relative to the cockpit, so its rotation is multiplied in and the
        // angles are read back from the product; this is how roll gets into the target.
        foundation::MatrixMultiply(look, cockpitRot, c.viewMatrix);
        const foundation::Angles back = foundation::MatrixToAngles(c.viewMatrix);
        c.targetAngles = {Wrap16(back.yaw), Wrap16(back.pitch), Wrap16(back.roll)};
      } else {
        foundation::MatrixFromAngles(c.viewMatrix, c.targetAngles[0], c.targetAngles[1],
                                     c.targetAngles[2]);
      }
      // Returning here skips easing and drift, which would pull the view off the object.
      c.angles = c.targetAngles;
      return;
    }
    case 4: {
      if (ref == nullptr) break;
      const int32_t t = foundation::TimeDiff(now, c.connectStart);
      const double d = std::abs(static_cast<double>(c.viewCameraOffset.z));
      Vector3 p;
      if ((c.viewFlags & 1u) != 0) {
        // One turn takes 15000 ms: at t = 3750 the angle is 16384, a quarter turn, and the camera
        // is at x = d, z = 0.
        const double angle = static_cast<double>((int64_t{t} * 65536 / kPassMs) & 0xFFFF);
        const double rad = angle / 65536.0 * kTwoPi;
        p = {foundation::TruncToInt32(d * std::sin(rad)), 0,
             foundation::TruncToInt32(d * std::cos(rad))};
      } else {
        // s runs from 0.3535 at the start through 0 at 7500 ms to -0.3535 at 15000 ms. Depth thus
        // goes from about d / 2 to -d / 2, while the sideways distance grows from about 0.56 r to
        // r midway and shrinks again.
        const double s = (7500.0 - t) * 0.707 / kPassMs;
        const double s2 = s * s;
        const double r = ref->radius.value();
        p = {foundation::TruncToInt32(4.0 * r * ((s2 - 1.0) * s2 + 0.25)), 0,
             foundation::TruncToInt32(1.4144271612 * s * d)};
      }
      Matrix3 roll;
      foundation::MatrixFromAngles(roll, 0, 0, c.randomAngle);
      // Here viewPos is an offset from the reference object, so looking back at it means looking
      // along the negated offset; mode 5 keeps a world position in the same field.
      c.viewPos = Turn(roll, p);
      int32_t a = 0, b = 0;
      LookAngles({-c.viewPos.x, -c.viewPos.y, -c.viewPos.z}, &a, &b);
      c.targetAngles = {a, b, 0};
      if (t >= kPassMs) SetCockpitViewConnectMode(manager, c, 4);
      break;
    }
    case 5: {
      if (ref == nullptr) break;
      int32_t a = 0, b = 0;
      LookAngles(Sub(Pos(ref), c.viewPos), &a, &b);
      c.targetAngles = {a, b, 0};
      if (foundation::TimeDiff(now, c.connectStart) > kPassMs)
        SetCockpitViewConnectMode(manager, c, 5);
      break;
    }
    default:
      c.connectMode = 0;
      break;
  }

  if (c.viewLock != 0) {
    c.angles = c.targetAngles;
  } else {
    const int32_t ms = manager.env.clock != nullptr ? manager.env.clock->frameDelay : 0;
    // A 20 ms frame gives 20 * 65536 / 3000 = 436 units.
    const int32_t drift = static_cast<int32_t>(int64_t{ms} * 65536 / kDriftBackMs);
    for (size_t axis = 0; axis < 3; ++axis) {
      // A target of -32000 and a current angle of 32000 differ by -64000, which wraps to 1536, so
      // the view turns the short way across the half-turn seam.
      const int32_t diff = Wrap16(c.targetAngles[axis] - c.angles[axis]);
      const int32_t remaining = std::abs(diff);
      int32_t moved = 0, speed = 0;
      space::SA_MotionStep(remaining, c.angleSpeeds[axis], 0x10000, &moved, ms, &speed);
      if (moved >= remaining) {
        c.angles[axis] = c.targetAngles[axis];
        c.angleSpeeds[axis] = 0;
      } else {
        c.angles[axis] = Wrap16(c.angles[axis] + (diff < 0 ? -moved : moved));
        c.angleSpeeds[axis] = speed;
      }
      // The view returns to straight ahead unless something holds it.
      int32_t& target = c.targetAngles[axis];
      // The target drifts and the current angle follows it in later frames. With a drift of 436 a
      // target of 1000 goes to 564, 128 and then 0, without crossing it. A mode that works out its
      // own target replaces the drifted one at the next update.
      if (target > 0) {
        target = target > drift ? target - drift : 0;
      } else if (target < 0) {
        target = -target > drift ? target + drift : 0;
      }
    }
  }
  foundation::MatrixFromAngles(c.viewMatrix, c.angles[0], c.angles[1], c.angles[2]);
}

}  // namespace cockpit
