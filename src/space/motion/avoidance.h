#pragma once
// Collision avoidance: the evade command, and the obstacle lists that
// contact detection fills.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// One frame of command 18, evading; it draws its own decision ticks.
void SA_StepAvoidance(SAState& state, SpaceObject* ship, int32_t now);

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
