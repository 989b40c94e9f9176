#pragma once
// How space objects move: the limits a ship's type and its fitted
// modifiers give, the one-axis accelerate-cruise-brake profile that turns
// by a pending angle, the per-frame integration of rotation and position,
// speed regulation, push decay, engine jets and glows, and objects riding
// on a carrier. The sector step decides where objects go; this turns those
// wishes into motion.
//
// Units: positions in world units, speeds in units per second, angles in
// 1/65536 of a turn, fractions and matrix elements 16.16. Integer
// intermediates are 64 bits wide and results saturate to 32 bits.

#include <cstdint>

#include "foundation/fixed_math.h"
#include "space/space_state.h"

namespace space {

// The longest frame the simulation steps at once (ms): a longer delay (a
// stall, a breakpoint) is stepped as this much.
inline constexpr int32_t kMaxStepMs = 1000;

// --- Limits ------------------------------------------------------------------

// Pitch (type step x), yaw (step y) and roll (step z) rates, scaled by a
// ship's rudder modifier.
int32_t SA_CalcStepX(const SAState& state, const SpaceObject* o);
int32_t SA_CalcStepY(const SAState& state, const SpaceObject* o);
int32_t SA_CalcStepZ(const SAState& state, const SpaceObject* o);
int32_t SA_CalcAcceleration(const SAState& state, const SpaceObject* o);
int32_t SA_CalcBaseMaxSpeed(const SAState& state, const SpaceObject* o);
// The base speed, lowered for damaged ships of group 10 and capped at
// 8,880 in sectors of subtype 4.
int32_t SA_CalcMaxSpeed(const SAState& state, const SpaceObject* o);
// A quarter of the maximum speed, at least 8,000.
int32_t SA_CalcDockingSpeed(const SAState& state, const SpaceObject* o);

// --- Motion ------------------------------------------------------------------

// One axis of the profile: `remaining` (at least 0) still to go at
// `speed`, with `limit` both the top speed and the acceleration per
// second, over `ms`. A limit of 0 (or below) stops at once.
void SA_MotionStep(int32_t remaining, int32_t speed, int32_t limit, int32_t* moved, int32_t ms,
                   int32_t* newSpeed);
// Turns the object to face the direction (x, y, z); a zero vector changes
// nothing.
void SA_ApplyDirection(int32_t x, int32_t y, int32_t z, SpaceObject* o);

// --- Vector operations --------------------------------------------------------

// y0 at or below x0, y1 at or above x1, linear between (64-bit); the
// midpoint when x0 = x1.
int32_t SA_MapRangeClamped(int32_t x, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Scale to 65536 (or `length`) in floating point, truncated; zero stays
// zero.
void SA_NormalizeVec(Vec3& v);
void SA_NormalizeVec3(int32_t& x, int32_t& y, int32_t& z);
void SA_NormalizeVec2(int32_t& x, int32_t& y);
void SA_SetVecLength(Vec3& v, int32_t length);
void SA_SetVecLength3(int32_t& x, int32_t& y, int32_t& z, int32_t length);
// Each component << 16 divided by a (a = 0 leaves the vector alone).
void SA_DivVec(Vec3& v, int32_t a);
// Each component times the 16.16 factor, rounded.
void SA_ScaleVec(Vec3& v, int32_t a);
// The sums x M[0][i] + y M[1][i] + z M[2][i].
Vec3 SA_RotateVec(const foundation::Matrix3& m, const Vec3& v);

}  // namespace space
