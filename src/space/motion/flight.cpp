/*
 * Derives an object's turn, acceleration and speed limits from its type data, evaluates a one-axis
 * motion profile in closed form, and holds fixed-point vector helpers. The speed limits form a
 * chain: docking speed starts from the maximum speed, which starts from the base speed, so a
 * ship's engine modifier carries through all of them. Nothing here keeps state between calls;
 * results go back through return values and output parameters, except that SA_ApplyDirection
 * writes the object's angles and rotation.
 */
#include "space/motion/flight.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/records.h"
#include "b3d/scene/transform.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"

namespace space {
namespace {

using foundation::kFixOne;

constexpr int32_t kSubtype4SpeedCap = 8880;
constexpr int32_t kMinDockingSpeed = 8000;

// The saturating 16.16 quotient of the motion profile.
int32_t Div(int64_t a, int64_t b) {
  // A zero divisor saturates towards the sign of a, and 0 / 0 gives 0. Otherwise 4,000 / 16,384
  // gives 16000, about 0.24 in 16.16.
  if (b == 0) return a > 0 ? INT32_MAX : a < 0 ? INT32_MIN : 0;
  return Sat32(a * 65536 / b);
}
// A value times (1 + modifier) when the modifier is not 0.
int32_t WithModifier(int32_t value, int32_t modifier) {
  return modifier != 0 ? MulSat(value, int64_t{kFixOne} + modifier) : value;
}

int32_t Step(const SAState& state, const SpaceObject* o, int32_t TypeRecord::*field) {
  const TypeRecord* r = TypeRecordOf(state, o);
  // A rate of 0 makes SA_MotionStep stop at once, so an object without a type record does not
  // turn.
  if (r == nullptr) return 0;
  const auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
  return ship != nullptr ? WithModifier(r->*field, ship->rudderModifier) : r->*field;
}

int32_t EngineModifier(const SpaceObject* o) {
  const auto* ship = o != nullptr && o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
  return ship != nullptr ? ship->engineModifier : 0;
}

}  // namespace

// --- Limits ------------------------------------------------------------------

int32_t SA_CalcStepX(const SAState& state, const SpaceObject* o) {
  return Step(state, o, &TypeRecord::stepX);
}
int32_t SA_CalcStepY(const SAState& state, const SpaceObject* o) {
  return Step(state, o, &TypeRecord::stepY);
}
int32_t SA_CalcStepZ(const SAState& state, const SpaceObject* o) {
  return Step(state, o, &TypeRecord::stepZ);
}

int32_t SA_CalcAcceleration(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  if (o->mainType == kMainCamera) return 1000000;
  const int32_t a = SA_GetTypeAcceleration(state.types, o->mainType, o->subType);
  return o->mainType == kMainShip ? WithModifier(a, EngineModifier(o)) : a;
}

int32_t SA_CalcBaseMaxSpeed(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  const int32_t v = SA_GetTypeMaxSpeed(state.types, o->mainType, o->subType);
  return o->mainType == kMainShip ? WithModifier(v, EngineModifier(o)) : v;
}

int32_t SA_CalcMaxSpeed(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  int32_t v = SA_CalcBaseMaxSpeed(state, o);
  if (o->mainType == kMainShip && (o->flags & kObjectNoHull) == 0 && o->group == 10) {
    const int64_t h = SA_GetTypeMaxHullValue(state.types, o->mainType, o->subType);
    // With a maximum hull of 1,000 and a speed of 20,000, hull 500 gives 13,000, halfway between
    // 6,000 and 20,000. A maximum of 0 skips the rule, since both ends of the range would
    // coincide.
    if (h > 0) {
      v = SA_MapRangeClamped(o->hull, Sat32(h * 10 / 100), Sat32(int64_t{v} * 30 / 100),
                             Sat32(h * 90 / 100), v);
    }
  }
  const SpaceObject* c = o->container;
  // The cap comes after the damage rule and outside the ship test, so it bounds both results and
  // every kind of object.
  if (c != nullptr && c->mainType == kMainSector && c->subType == 4 && v > kSubtype4SpeedCap)
    v = kSubtype4SpeedCap;
  return v;
}

int32_t SA_CalcDockingSpeed(const SAState& state, const SpaceObject* o) {
  const int32_t v = SA_CalcMaxSpeed(state, o) / 4;
  return v <= kMinDockingSpeed ? kMinDockingSpeed : v;
}

// --- Motion ------------------------------------------------------------------

void SA_MotionStep(int32_t remaining, int32_t speed, int32_t limit, int32_t* moved, int32_t ms,
                   int32_t* newSpeed) {
  int64_t out = 0, next = 0;
  const int64_t a = limit, v = speed, d = std::max(remaining, 0);
  const int64_t t = Sat32(int64_t{ms} * 65536 / 1000);
  if (a <= 0) {
    // No limit: no motion.
  } else if (v < 0) {
    // Moving away: t0 is the time until the speed is back at 0. If that falls within the step,
    // next keeps its 0.
    const int64_t t0 = Div(-v, a);
    if (t0 < t) {
      out = MulSat(v, t0);
    } else {
      out = MulSat(v, t);
      next = AddSat(v, MulSat(a, t));
    }
  } else {
    // Braking from v takes t1. The distance is reckoned at the full starting speed over that time,
    // not at the mean speed, so v = a = 16,384 needs 16,384.
    const int64_t t1 = Div(v, a);
    const int64_t brake = MulSat(v, t1);
    if (brake > d) {
      if (t1 < t) {
        out = brake;
      } else {
        out = MulSat(v, t);
        next = AddSat(v, -int64_t{MulSat(a, t)});
      }
    } else {
      // tc is how long the object may still speed up before it has to brake.
      const int64_t tc = Div(d - brake, a);
      // A speed above the limit counts as the limit reached: the profile's
      // time to the top speed would be negative and move it backwards.
      if (tc >= t) {
        const int64_t tt = std::max<int64_t>(Div(a - v, a), 0);
        if (tt > t) {
          out = MulSat(v, t);
          next = AddSat(v, MulSat(a, t));
        } else {
          out = AddSat(MulSat(v, tt), MulSat(a, t - tt));
          next = a;
        }
      } else {
        // Accelerate for tx, cruise for tcr, brake for tb. With 5,000 to go, v = 8,192, a = 16,384
        // and 1,000 ms: brake is 4,096, tc 3616, top 9,096, d1 and cruise 452 each, tcr 3256 and
        // tb 58664, so out is 904 + 8,142 = 9,046.
        int64_t top = AddSat(v, MulSat(a, tc));
        int64_t tx = tc;
        if (top >= a) {
          // The top speed is reached before tc runs out, so acceleration ends early and the
          // distance left over goes to cruising.
          top = a;
          tx = std::max<int64_t>(Div(a - v, a), 0);
        }
        const int64_t d1 = MulSat(v, tx);
        const int64_t cruise = std::max<int64_t>(d - d1 - brake, 0);
        const int64_t tcr = top != 0 ? Div(cruise, top) : 0;
        if (tx + tcr >= t) {
          out = AddSat(d1, MulSat(top, t - tx));
          next = top;
        } else {
          const int64_t tb = t - tx - tcr;
          out = AddSat(d1 + cruise, MulSat(top, tb));
          // Braking that comes to rest within the step stays at rest.
          next = std::max<int64_t>(AddSat(top, -int64_t{MulSat(a, tb)}), 0);
        }
      }
    }
  }
  if (moved != nullptr) *moved = Sat32(out);
  if (newSpeed != nullptr) *newSpeed = Sat32(next);
}

void SA_ApplyDirection(int32_t x, int32_t y, int32_t z, SpaceObject* o) {
  if (o == nullptr || (x == 0 && y == 0 && z == 0)) return;
  Vec3 f{x, y, z};
  SA_NormalizeVec(f);
  // Beyond 0.95 of vertical the usual up vector is nearly parallel to f and their cross product
  // would shrink towards zero, so another axis stands in.
  Vec3 up = std::abs(f[1]) > 62259 ? Vec3{0, 0, -kFixOne} : Vec3{0, kFixOne, 0};
  auto cross = [](const Vec3& a, const Vec3& b) {
    return Vec3{Sat32(int64_t{MulSat(a[1], b[2])} - MulSat(a[2], b[1])),
                Sat32(int64_t{MulSat(a[2], b[0])} - MulSat(a[0], b[2])),
                Sat32(int64_t{MulSat(a[0], b[1])} - MulSat(a[1], b[0]))};
  };
  Vec3 right = cross(up, f);
  SA_NormalizeVec(right);
  // Rebuilt from f and right, so that the three rows are perpendicular whichever up vector was
  // chosen.
  up = cross(f, right);
  SA_NormalizeVec(up);
  foundation::Matrix3 m;
  for (size_t i = 0; i < 3; ++i) {
    m[static_cast<int>(i)] = right[i];
    m[static_cast<int>(3 + i)] = up[i];
    m[static_cast<int>(6 + i)] = f[i];
  }
  const foundation::Angles a = foundation::MatrixToAngles(m);
  o->angles = {a.yaw, a.pitch, a.roll};
  if (o->inst == nullptr) return;
  // The rotation is rebuilt from the angles instead of copied from m, so that both describe the
  // same pose.
  foundation::MatrixFromAngles(o->inst->rotation, a.yaw, a.pitch, a.roll);
  if (auto* sun = ExtAs<SunExt>(o); sun != nullptr && sun->light != nullptr)
    sun->light->rotation = o->inst->rotation;
}

// --- Vector operations --------------------------------------------------------

int32_t SA_MapRangeClamped(int32_t x, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Interpolation runs from the midpoints: 25 in 0..100 mapped to 0..100 is 50 + 100 * -25 / 100 =
  // 25.
  const int64_t mid = (int64_t{y0} + y1) / 2;
  if (x0 == x1) return Sat32(mid);
  if (x <= x0) return y0;
  if (x >= x1) return y1;
  const int64_t centre = (int64_t{x0} + x1) / 2;
  const int64_t span = int64_t{x1} - x0;
  // Both factors may reach 2^32, so the product takes 128 bits.
  const __int128 step = static_cast<__int128>(int64_t{y1} - y0) * (int64_t{x} - centre) / span;
  return Sat32(mid + static_cast<int64_t>(step));
}

void SA_NormalizeVec(Vec3& v) { SA_SetVecLength3(v[0], v[1], v[2], kFixOne); }
void SA_NormalizeVec3(int32_t& x, int32_t& y, int32_t& z) { SA_SetVecLength3(x, y, z, kFixOne); }

void SA_NormalizeVec2(int32_t& x, int32_t& y) {
  const double dx = x, dy = y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length == 0.0) return;
  x = foundation::TruncToInt32(dx * kFixOne / length);
  y = foundation::TruncToInt32(dy * kFixOne / length);
}

void SA_SetVecLength(Vec3& v, int32_t length) { SA_SetVecLength3(v[0], v[1], v[2], length); }

void SA_SetVecLength3(int32_t& x, int32_t& y, int32_t& z, int32_t length) {
  const double dx = x, dy = y, dz = z;
  const double current = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (current == 0.0) return;
  const double f = length / current;
  // Converting a double outside the int32 range is undefined in C++, so the ends are clamped
  // first.
  auto sat = [](double v) {
    return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(v);
  };
  x = sat(dx * f);
  y = sat(dy * f);
  z = sat(dz * f);
}

void SA_DivVec(Vec3& v, int32_t a) {
  if (a == 0) return;
  for (int32_t& c : v) c = Sat32((int64_t{c} << 16) / a);
}

void SA_ScaleVec(Vec3& v, int32_t a) {
  for (int32_t& c : v) c = MulSat(c, a);
}

// Adds the rows of m weighted by the components of v, so (0, 0, 1000) gives 1,000 times the third
// row.
Vec3 SA_RotateVec(const foundation::Matrix3& m, const Vec3& v) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) {
    out[static_cast<size_t>(i)] =
        Sat32(int64_t{MulSat(v[0], m[i])} + MulSat(v[1], m[3 + i]) + MulSat(v[2], m[6 + i]));
  }
  return out;
}

}  // namespace space
