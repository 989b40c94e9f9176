#pragma once
// Ship commands that fly relative to other objects (attack, capture,
// escort, follow, follow a cut path, evade), collision avoidance with the
// obstacle lists that contact detection fills, and the geometry of the
// command natives (docking and waiting approach points, the test whether a
// ship waits before a doorway).

#include <cstdint>

#include "foundation/fixed_math.h"
#include "space/space_state.h"

namespace space {

// --- Approach points of the command natives ------------------------------------

// The doorway of a container with a cut in world terms: its place, its
// rotation (the doorway's times the container's; the third row points
// into the hangar) and its instance's size. False without one.
struct DoorwayFrame {
  Vec3 pos;
  foundation::Matrix3 m;
  foundation::Units size;
  Vec3 axis() const { return {m[6], m[7], m[8]}; }
};
bool SA_FindDoorwayFrame(const SpaceObject* k, DoorwayFrame* out);

// Where a ship flies to dock at `k` (target point) and the point it lines
// up on first (approach point).
void SA_DockingApproach(SAState& state, const SpaceObject* ship, const SpaceObject* k,
                        Vec3* target, Vec3* approach);
// The same two points before k's doorway; false when k has none.
bool SA_DoorwayApproach(const SpaceObject* ship, const SpaceObject* k, Vec3* target,
                        Vec3* approach);
// A random waiting point before `k`'s entrance.
Vec3 SA_WaitingApproach(const SpaceObject* k);
// 1 when the ship faces k's doorway from in front of it, within 1.4 radii
// of k; 0 otherwise (also without a doorway).
int32_t SA_IsObjectBeforeContainer(const SpaceObject* ship, const SpaceObject* k);

// --- Combat and formation -------------------------------------------------------

// The shortest and longest range of the lasers installed in the ship (both
// 0 without lasers).
void SA_GetLaserRanges(const SAState& state, const SpaceObject* ship, int32_t* shortest,
                       int32_t* longest);
// One frame of commands 16, 17, 20, 21, 24 and 34 (`tick` on decision
// ticks, which the caller draws), 22 and 18 (every frame; 18 draws its own
// ticks). Each ends its command with the waiter's code when it is done,
// failed or timed out.
void SA_StepCombatCommand(SAState& state, SpaceObject* ship, int32_t now, bool tick);
void SA_StepFollowCut(SAState& state, SpaceObject* ship);
void SA_StepAvoidance(SAState& state, SpaceObject* ship, int32_t now);

// --- Collision avoidance --------------------------------------------------------

// 1 when `other` is something ship `s` steers around at all.
int32_t SA_NeedsAvoidance(const SAState& state, const SpaceObject* s, const SpaceObject* other);
// 1 when `other`, d units from s (centres), lies in s's way.
int32_t SA_IsCollisionDanger(const SAState& state, const SpaceObject* s, const SpaceObject* other,
                             int32_t d);
// Lists `other` among s's obstacles of this frame when it matters and is a
// danger (at most five; more are dropped), raising the warning flags.
void SA_RegisterObstacle(SAState& state, SpaceObject* s, SpaceObject* other, int32_t d);

// What the danger test reads of object `o` as either side of a pair, but
// its radius. It changes only through script code or a resolved contact,
// so a pass over many pairs takes it once per object between those.
DangerReach SA_DangerReach(const SAState& state, const SpaceObject* o);
// True when SA_IsCollisionDanger gives ship `s` and `other`, d units
// apart, 0 by the reach alone (SA_RegisterObstacle then does nothing):
// the same decision from the two objects' reaches.
bool SA_BeyondDangerReach(const DangerReach& ship, const DangerReach& other, const SpaceObject* s,
                          const SpaceObject* o, int32_t d);
// The same, from the two objects' radii.
bool SA_BeyondDangerReach(const DangerReach& ship, const DangerReach& other, int64_t shipRadius,
                          int64_t otherRadius, int32_t d);

}  // namespace space
