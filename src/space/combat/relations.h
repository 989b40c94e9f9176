#pragma once
// Who counts whom as an enemy beyond the race masks, how strong an object
// is, and the searches for the nearest enemy that the AI and the scripts
// use. The enemy test itself (SA_IsEnemyOf) sits with the race relation in
// object_queries.h.

#include <cstdint>

#include "space/space_state.h"

namespace space {

bool SA_IsFriendOf(const SpaceObject* a, const SpaceObject* b);
bool SA_IsNeutralTo(const SpaceObject* a, const SpaceObject* b);
// Sets a's relation towards b's group.
void SA_SetRelationToGroupOf(SpaceObject* a, const SpaceObject* b, int32_t value);
// Whether a may take on b: 0 when b is no ship; 1 when a is no ship or b
// does not count a as an enemy; otherwise whether a tenth of b's hull and
// shield is below a's.
int32_t SA_IsStrongerThan(const SAState& state, const SpaceObject* a, const SpaceObject* b);
// The nearest live object with a hull in o's sector that o counts as an
// enemy and that lies nearer than `maxDistance` (the earlier one on a
// tie); null outside a sector or when there is none.
SpaceObject* SA_NearestEnemy(const SAState& state, const SpaceObject* o, int32_t maxDistance);
// The same among the enemies whose strength lies strictly between `lo`
// and `hi`.
SpaceObject* SA_NearestEnemyByStrength(const SAState& state, const SpaceObject* o, int32_t lo,
                                       int32_t hi, int32_t maxDistance);

}  // namespace space
