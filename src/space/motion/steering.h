#pragma once
// The geometry that commands, natives and contact detection share:
// turning an object towards a point by the two rotation axes that suit it
// (as a pending turn the motion step consumes), where a ship stands
// relative to a container's entrance, leading a moving target, and free
// places to put objects. Nothing here moves an object except the
// free-place search.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// Pending turn to face `point` by yaw then pitch; a point within 99 units
// on every axis clears the pending turn.
void SA_AimYawPitch(const Vec3& point, SpaceObject* o);
// By roll then pitch, and by roll then yaw; a point within 99 units on
// every axis leaves the pending turn as it is.
void SA_AimRollPitch(const Vec3& point, SpaceObject* o);
void SA_AimRollYaw(const Vec3& point, SpaceObject* o);
// Yaw and pitch when nearly aligned, else the two fastest axes of the
// type.
void SA_TurnTowardsPoint(const SAState& state, SpaceObject* o, const Vec3& point);

// Approach classes.
enum ApproachClass : int32_t {
  kApproachNone = 0,
  kApproachNear = 1,
  kApproachLand = 2,
  kApproachWarp = 3,
  kApproachDock = 4,
  kApproachStart = 5,
};
// Where ship `s` stands relative to container `k`'s entrance, `d` being
// their distance.
int32_t SA_CheckApproach(const SAState& state, const SpaceObject* s, const SpaceObject* k,
                         int32_t d);

// The lead of a projectile of `speed` from `origin` at `target`, in
// single precision. 1 with the meeting point and unit direction (each
// optional), 0 when there is none.
int32_t SA_CalcIntercept(Vec3* point, const SpaceObject* shooter, const Vec3& origin,
                         const SpaceObject* target, int32_t speed, Vec3* direction);

// Whether `o` (a child of a sector) overlaps another child by 1.1 x the
// sum of the radii.
bool SA_OverlapsAny(const SpaceObject* o);
// A random direction of the free-place searches: each axis -5,000 to
// 4,999, (0, 1,000, 0) when all three came out 0.
Vec3 SA_RandomPlaceDirection();
// Up to 20 random places around `anchor` (or the sector's origin); 1 when
// one was free, 0 with the object left at the last try.
int32_t SA_PlaceSafelyNear(SpaceObject* o, const SpaceObject* anchor);
// 1 when no object of o's sector lies closer than d + 2 x o's radius to
// the point a, b, c of o's frame; 0 otherwise and outside sectors.
int32_t SA_IsSafePosAhead(const SpaceObject* o, int32_t a, int32_t b, int32_t c, int32_t d);
// 0 beyond the ring's radius, else +1 in front of it and -1 behind.
int32_t SA_RingSide(const SpaceObject* ring, const SpaceObject* o);

}  // namespace space
