/*
 * Chooses which objects of a scene cast stencil shadows and draws their volumes. Marking scores
 * the top-level objects and their direct children by nearness, keeps the best in a fixed list, and
 * only then flags them and has their volumes built. Drawing relies on those flags and on the
 * shadow data, so marking must come first.
 */
#include "b3d/frame/shadow_casters.h"
#include "b3d/scene/tree_walk.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "b3d/bodies/body.h"
#include "b3d/frame/frame_workers.h"
#include "b3d/tables/type_tables.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;

B3DInst* InstOf(ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

bool ShadowsOn(const B3DEngine& engine) {
  return (EngineD3DFlags(engine) & kD3DStencilShadows) != 0;
}

void Forget(B3DEngine& engine, B3DInst& o) {
  if (o.shadowData != nullptr) engine.backend->freeShadowVolume(engine, o);
  o.flags &= ~kInstShadows;
}

// Nearer objects score higher: a distance of 1000 gives 2147483, and 2000 gives 1073741. Objects
// behind the camera get the lowest value, so they can fill free places but never push another
// object out.
int32_t Score(const B3DInst& o) {
  if (o.cameraPosition.z < 1) return INT32_MIN;
  const double x = o.cameraPosition.x, y = o.cameraPosition.y, z = o.cameraPosition.z;
  const double d = std::sqrt(x * x + y * y + z * z);
  return static_cast<int32_t>(0x7FFFFFFF / std::max(d, 1.0));
}

struct Caster {
  B3DInst* object;
  int32_t score;
};

// While there are entries, `lowest` is the smallest score among them, which lets a full list turn
// down a candidate with one comparison.
struct CasterList {
  Caster entries[kMaxShadowCasters];
  int count = 0;
  int32_t lowest = INT32_MAX;

  void consider(B3DEngine& engine, B3DInst& o) {
    if (IdTableLookup(engine.shadows, o.bodyId, -1) < 0) return;
    const int32_t score = Score(o);
    if (count < kMaxShadowCasters) {
      entries[count++] = {&o, score};
      lowest = std::min(lowest, score);
      return;
    }
    // A tie keeps the object that came first.
    if (score <= lowest) return;
    for (Caster& c : entries) {
      if (c.score != lowest) continue;
      // The loser may hold a flag and a volume from an earlier marking, so both go here.
      Forget(engine, *c.object);
      c = {&o, score};
      break;
    }
    lowest = INT32_MAX;
    for (const Caster& c : entries) lowest = std::min(lowest, c.score);
  }
};

}  // namespace

void B3D_MarkShadowCasters(B3DEngine& engine, B3DScene& scene, B3DCamera& camera,
                           B3DInst& light) {
  (void)camera;
  const bool on = ShadowsOn(engine);
  CasterList list;
  const auto visit = [&](B3DInst& o) {
    if ((o.flags & kInstLight) != 0) return;
    if (!on) {
      Forget(engine, o);
      return;
    }
    list.consider(engine, o);
  };
  for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next) {
    B3DInst* top = InstOf(n);
    for (ListNode* c = top->children.head(); !ListHead::isEnd(c); c = c->next) visit(*InstOf(c));
    visit(*top);
  }
  if (!on) return;
  // Flags and volumes wait until the choice is final, so no volume is built for an object replaced
  // later.
  for (int i = 0; i < list.count; ++i) {
    B3DInst& o = *list.entries[i].object;
    o.flags |= kInstShadows;
    if (engine.backend->updateShadowVolume != nullptr)
      engine.backend->updateShadowVolume(engine, o, light);
  }
}

void B3D_DrawInstShadow(B3DEngine& engine, B3DInst& object, B3DCamera& camera) {
  const RenderBackend& be = *engine.backend;
  ForEachInTree(&object, [&](B3DInst* o) {
    // This skips only the one object; the walk still reaches its descendants.
    if (o->shadowData == nullptr) return;
    const B3DBody* body = B3D_FindBody(engine, o->bodyId);
    if (body == nullptr || body->meshCount <= 0 || body->meshes == nullptr) return;
    BodyMesh* mesh = body->meshes[std::clamp<int32_t>(o->lod, 0, body->meshCount - 1)];
    if (mesh == nullptr) return;
    if (be.setObjectTransform != nullptr) be.setObjectTransform(engine, *o, *mesh, camera);
    if (be.drawShadowVolumes != nullptr) be.drawShadowVolumes(engine, *o);
  });
}

void B3D_DrawShadows(B3DEngine& engine, B3DScene& scene, B3DCamera& camera) {
  if (!ShadowsOn(engine)) return;
  engine.flags |= kEngineDrawingShadows;
  for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next) {
    // A flagged child under an unflagged top-level object is not reached.
    B3DInst* top = InstOf(n);
    if ((top->flags & kInstShadows) != 0) B3D_DrawInstShadow(engine, *top, camera);
  }
  engine.flags &= ~kEngineDrawingShadows;
  if (engine.backend->drawShadowDarkening != nullptr)
    engine.backend->drawShadowDarkening(engine, camera);
}

}  // namespace b3d
