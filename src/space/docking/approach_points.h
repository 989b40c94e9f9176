#pragma once
// The geometry of the docking and waiting commands: docking and waiting
// approach points, and the test whether a ship waits before a doorway.

#include <cstdint>

#include "foundation/fixed_math.h"
#include "space/space_state.h"

namespace space {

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

}  // namespace space
