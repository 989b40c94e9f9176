#pragma once
// The space simulation's contact pass confirms the touch of two objects'
// spheres where their bodies' collision models meet: these hooks answer it
// with the collision library's tree and probe queries on the objects'
// instances, placed where the simulation has them at that moment.
//
// Main thread only.

namespace collision {
struct CollisionContext;
}  // namespace collision
namespace space {
struct SAState;
}  // namespace space

namespace game {

// Fills `state.models`; the queries use the 3D engine of `state.b3d` and
// `context`, which must outlive the state's use.
void ConnectContactModels(space::SAState& state, collision::CollisionContext& context);

}  // namespace game
