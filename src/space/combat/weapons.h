#pragma once
// The energy of installed lasers and shields (sums, setters, recharge and
// the drain for flying too fast), where each gun sits and points, the
// range test and aim point of a turret, and the per-frame turning of side
// turrets. Lasers (main type 8) and shields (9) are children of their
// container; their charge is a 16.16 fraction of the type's capacity.
// Every routine takes any object (or null) and answers its neutral value
// for the wrong kind or an index out of range.

#include <cstdint>

#include "foundation/fixed_math.h"
#include "space/space_state.h"

namespace space {

// --- Energy ----------------------------------------------------------------------

// Capacity x fraction, rounded.
int32_t SA_ChargeOf(int32_t capacity, int32_t fraction);

int32_t SA_CalcMaxLaserEnergy(const SAState& state, const SpaceObject* o);
int32_t SA_CalcLaserEnergy(const SAState& state, const SpaceObject* o);
int32_t SA_CalcTurretMaxLaserEnergy(const SAState& state, const SpaceObject* ship, int32_t t);
int32_t SA_CalcTurretLaserEnergy(const SAState& state, const SpaceObject* ship, int32_t t);
int32_t SA_CalcMaxShield(const SAState& state, const SpaceObject* o);
int32_t SA_CalcShield(const SAState& state, const SpaceObject* o);
// Laser energy + shield.
int32_t SA_CalcStrength(const SAState& state, const SpaceObject* o);
// Spreads `v` (clamped to 0 .. capacity) over the installed lasers (of
// turret `t` of a ship) or shields of a container; returns the clamped v,
// 0 when the capacity is 0 or the object is no container.
int32_t SA_SetLaserEnergy(const SAState& state, SpaceObject* o, int32_t v);
int32_t SA_SetTurretLaserEnergy(const SAState& state, SpaceObject* ship, int32_t v, int32_t t);
int32_t SA_SetShieldEnergy(const SAState& state, SpaceObject* o, int32_t v);
// Every installed laser of a ship full.
void SA_ReloadLasers(SpaceObject* ship);

// The per-frame recharge of lasers and shields, and the drain of overspeed.
void SA_UpdateEnergy(SAState& state, SpaceObject* o);

// --- Guns and turrets ---------------------------------------------------------------

// Where the gun at laser position `p` of turret `t` sits: its offset from
// the ship's position (world orientation), its unit direction (world) and
// the last local offset, which beams and rays keep.
struct GunFrame {
  Vec3 offset{};
  Vec3 direction{};
  Vec3 local{};
};
bool SA_GetGunFrame(const SAState& state, const SpaceObject* ship, int32_t t, int32_t p,
                    GunFrame* out);

// 0 none; 1 in range only (asked for with flag 0x10); 2 in range and in a
// gun's cone; 3 that and the turret already pointing along `direction`
// (asked for with flag 4).
inline constexpr int32_t kRangeAskInRangeOnly = 0x10;
inline constexpr int32_t kRangeAskFacing = 0x4;
inline constexpr int32_t kMaxTurretReach = 2'220'000;
int32_t SA_IsTargetInTurretRange(const SAState& state, const SpaceObject* ship,
                                 const SpaceObject* target, int32_t t, int32_t flags,
                                 const Vec3* direction);
// Where turret `t` must aim from `origin` to hit `target` with its slowest
// plain bullets; 1 with the unit direction (and the point when asked), 0
// when there is no lead or no ship.
int32_t SA_GetTurretAimPoint(const SAState& state, Vec3* direction, const SpaceObject* ship,
                             int32_t t, const SpaceObject* target, const Vec3& origin, Vec3* point);

// Side turrets hold their aim 10 s after the last command or player aim,
// then turn back to rest.
inline constexpr int32_t kTurretHoldMs = 10'000;
// The turret step of one ship for this frame: commands, the player's
// turret cockpit, the return to rest, and the turning parts.
void SA_TrackTurrets(SAState& state, SpaceObject* ship);
// The turn of a turret body's part towards the aim `w` (a unit vector in
// the turret base's frame) on its axes (kAim... bits): yaw and pitch each
// within a quarter turn; a roll gimbal rolls the part into the aim's plane
// and, with pitch, tilts it to the aim (straight ahead or behind: no turn).
foundation::Matrix3 SA_TurretPartAim(const Vec3& w, int32_t axes);

}  // namespace space
