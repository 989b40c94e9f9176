/*
 * Lets the space simulation's contact pass test real collision models. ConnectContactModels keeps
 * the state and the collision context in one static record and gives its address to the hooks.
 * They read the 3D engine from the state at each call, so it may be set after connecting. Both
 * hooks place the two instance trees first, then run the tree or the probe query.
 */
#include "game/contact_models.h"

#include "b3d/scene/transform.h"
#include "collision/collision_model.h"
#include "game/b3d_collision.h"
#include "space/space_engine.h"

namespace game {

namespace {

struct ModelQueries {
  space::SAState* state = nullptr;
  collision::CollisionContext* context = nullptr;
};

ModelQueries& Queries() {
  static ModelQueries queries;
  return queries;
}

}  // namespace

void ConnectContactModels(space::SAState& state, collision::CollisionContext& context) {
  // One record serves the whole program, so connecting a second state redirects the first state's
  // hooks too.
  Queries() = ModelQueries{&state, &context};
  space::ContactModelHooks& m = state.models;
  m.context = &Queries();
  // The objects moved since the last frame's transform pass: their trees
  // are placed anew before each query.
  m.collideTrees = [](void* c, b3d::B3DInst* a, b3d::B3DInst* b, foundation::Units radiusA,
                      foundation::Units radiusB) {
    const auto* q = static_cast<ModelQueries*>(c);
    // A missing engine or instance counts as no contact.
    if (q->state->b3d == nullptr || a == nullptr || b == nullptr) return 0;
    b3d::B3D_UpdateInstTreeWorld(a);
    b3d::B3D_UpdateInstTreeWorld(b);
    return CollideInstTrees(*q->state->b3d, *q->context, *a, *b, radiusA, radiusB);
  };
  m.probe = [](void* c, b3d::B3DInst* probe, b3d::B3DInst* tree, foundation::Units range,
               foundation::Units treeRadius, foundation::Units* distance) {
    const auto* q = static_cast<ModelQueries*>(c);
    if (q->state->b3d == nullptr || probe == nullptr || tree == nullptr) return 0;
    b3d::B3D_UpdateInstTreeWorld(probe);
    b3d::B3D_UpdateInstTreeWorld(tree);
    return CollideInstWithTree(*q->state->b3d, *q->context, *probe, *tree, range, distance,
                               treeRadius);
  };
}

}  // namespace game
