#pragma once
// Ship commands that fly relative to other objects: attack, capture,
// escort, follow, follow a cut path.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// The shortest and longest range of the lasers installed in the ship (both
// 0 without lasers).
void SA_GetLaserRanges(const SAState& state, const SpaceObject* ship, int32_t* shortest,
                       int32_t* longest);
// One frame of commands 16, 17, 20, 21, 24 and 34 (`tick` on decision
// ticks, which the caller draws) and 22 (every frame). Each ends its
// command with the waiter's code when it is done, failed or timed out.
void SA_StepCombatCommand(SAState& state, SpaceObject* ship, int32_t now, bool tick);
void SA_StepFollowCut(SAState& state, SpaceObject* ship);

}  // namespace space
