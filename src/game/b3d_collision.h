#pragma once
// The collision models of the 3D engine's bodies: the collision library's
// model making over the engine's instance and body records, for the box
// that an instance's body asks for as it is given (meshes with flag 0x10)
// and for the engine's own requests. The queries between instances come
// with the natives that ask them.
//
// Main thread only.
#include <cstdint>

#include "b3d/b3d_engine.h"
#include "collision/collision_model.h"

namespace game {

// Makes the model of `inst`'s body from mesh `mesh` when the body has none
// (the body's "Collisions" entry may name another mesh or none), marks the
// instance collidable and records the mesh in it. A body that cannot be
// had leaves the instance as it was.
void MakeCollisionBox(b3d::B3DEngine& engine, collision::CollisionContext& context,
                      b3d::B3DInst& inst, int32_t mesh);

// The small models of bullets: crossed triangles or a double pyramid of
// half sizes a, b and forward length c (16.16 of the body's radius), given
// to the instance's body when it has no model yet.
void MakeCollisionCross(b3d::B3DEngine& engine, collision::CollisionContext& context,
                        b3d::B3DInst& inst, int32_t a, int32_t b, int32_t c);
void MakeCollisionDiamond(b3d::B3DEngine& engine, collision::CollisionContext& context,
                          b3d::B3DInst& inst, int32_t a, int32_t b, int32_t c);

// Whether the collision models of the trees of `a` and `b` touch (1) or
// not (0). Radii of 0 or less stand for the trees' total sizes.
int CollideInstTrees(b3d::B3DEngine& engine, collision::CollisionContext& context,
                     b3d::B3DInst& a, b3d::B3DInst& b, foundation::Units radiusA = {},
                     foundation::Units radiusB = {});

// The nearest part of `tree` that `probe`'s model meets along the probe's
// forward axis within `range`: 1 with `*distance` set, else 0 (a probe
// without a model or size finds nothing). A tree radius of 0 or less
// stands for the tree's total size.
int CollideInstWithTree(b3d::B3DEngine& engine, collision::CollisionContext& context,
                        b3d::B3DInst& probe, b3d::B3DInst& tree, foundation::Units range,
                        foundation::Units* distance, foundation::Units treeRadius = {});

// Body `id` through the body cache (loaded when needed); null when it
// cannot be had.
b3d::B3DBody* BodyThroughCache(b3d::B3DEngine& engine, int32_t id);

// Frees a model a body holds (the body cache's hook).
void FreeBodyCollisionModel(void* model);

}  // namespace game
