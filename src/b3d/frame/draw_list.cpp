/*
 * Decides what one camera sees of a scene and sends it to the back end. A first walk culls objects
 * and picks a level of detail; a second turns camera-following objects, selects lights and draws
 * opaque parts at once, while translucent or deferred parts become nodes of engine.drawList. The
 * caller then sorts that list and draws it, and must do so before the next B3D_SubmitScene, which
 * empties it. Nodes are recycled through engine.spareDrawNodes and point at live objects, meshes
 * and parts, so these must not be freed while nodes are waiting.
 */
#include "b3d/frame/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/frame/frame_workers.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/transform.h"
#include "b3d/scene/tree_walk.h"
#include "b3d/textures/tex_anim.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;
using foundation::Matrix3;
using foundation::Vector3;

constexpr uint32_t kD3DQualityControl = 0x800000;
constexpr uint32_t kD3DSecondPassFlag = 0x4;
// Objects nearer than this count as full detail; beyond it, their size is radius x 640 / distance.
constexpr int32_t kNearDistance = 640;
// 0.99 x 65536, rounded down. Compared with the last diagonal element of a rotation, it accepts a
// tilt of about 8 degrees: at 10 degrees the element is 64540 and fails.
constexpr int32_t kFacingScreen = 64880;  // 0.99
constexpr int32_t kGroupScreenSize = 200;

// The cast works only while the list link is the first member of the object.
B3DInst* InstOf(ListNode* n) { return reinterpret_cast<B3DInst*>(n); }

// Works in 64 bits, so that even INT32_MIN has a positive counterpart.
int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Largest axis distance in place of the true length, which saves a square root: (-300, 40, 120)
// gives 300.
int64_t Largest(const Vector3& v) {
  return std::max({Abs64(v.x), Abs64(v.y), Abs64(v.z)});
}

// Clamps instead of wrapping, so a huge distance or size keeps its sign.
int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}


// May be null, and so may single workers in it; callers test both before a call.
const FrameWorkers* Workers(const B3DEngine& e) { return e.frameWorkers; }

// The body of a visible object with one, loaded on demand.
B3DBody* BodyOf(B3DEngine& engine, const B3DInst& object) {
  // Body 0 is a valid id; only negative ids mean no body.
  return object.bodyId >= 0 ? B3D_GetBody(engine, object.bodyId) : nullptr;
}

// Searches from the coarsest mesh down and takes the first whose threshold is above the size. With
// thresholds 100 for mesh 1 and 40 for mesh 2, size 30 gives 2, size 60 gives 1 and size 150 gives
// 0. Missing meshes are skipped, and mesh 0 is the fallback whatever its threshold.
int32_t LevelOfDetail(const B3DBody& body, int32_t screenSize) {
  for (int32_t i = body.meshCount - 1; i >= 1; --i) {
    const BodyMesh* mesh = body.meshes[i];
    if (mesh != nullptr && screenSize < mesh->threshold) return i;
  }
  return 0;
}

// Only ever clears kInstVisible and never sets it, so the flag must have been set before this
// runs. It reads the parent's flag and level, which means a parent has to be handled before its
// children.
void VisibilityOfOne(B3DEngine& engine, B3DInst& o, const B3DCamera& k) {
  if ((o.flags & kInstInvisible) != 0) o.flags &= ~kInstVisible;
  if ((o.flags & kInstFollowVisibility) != 0 && o.parent != nullptr &&
      ((o.parent->flags & kInstVisible) == 0 || o.parent->lod > 0))
    o.flags &= ~kInstVisible;
  if ((o.flags & kInstVisible) == 0) return;
  const Vector3& c = o.cameraPosition;
  const int64_t r = o.radius.value();  // world units, like the camera position
  // The whole sphere lies behind the camera. At z = -50 a radius of 40 is culled, while a radius
  // of 60 still reaches in front and is kept.
  if (int64_t{c.z} + r < 0) {
    o.flags &= ~kInstVisible;
    return;
  }
  const int64_t largest = Largest(c);
  if ((k.cameraFlags & kCameraHideContaining) != 0 && o.bodyId >= 1 &&
      (o.flags & kInstMarked) != 0 && largest < r) {
    o.flags &= ~kInstVisible;
    return;
  }
  // Without a body there is nothing to measure: the object stays visible, for the sake of its
  // other effects, and keeps its old level and size.
  if (o.bodyId < 0) return;
  int64_t d = largest;
  // 0x4000 is the neutral field of view. With 0x2000 a distance of 1000 counts as 500, so the
  // object is treated as twice as large. Beyond the limit the distance is used unscaled.
  if (d < 0xFFFFFFF) d = d * k.fieldOfView / 0x4000;
  const int64_t w = engine.halfWidth;
  // Radius on screen in units of the half width: with w = 512 and r = 10, a distance of 2000 gives
  // 2, while 6000 gives 0 and the object is dropped below. The test d <= 0 keeps the division
  // valid even when w is 0.
  const int64_t projected =
      (d < w || (o.flags & kInstAlwaysSeen) != 0 || d <= 0) ? kFullDetail : r * w / d;
  // Independent of the screen width, so the level of detail does not change with resolution: r =
  // 10 at 2000 gives 3. It is at least 1, unlike projected, which may reach 0.
  int64_t size = d < kNearDistance ? kFullDetail : std::max<int64_t>(1, r * kNearDistance / d);
  if (projected < 1) {
    o.flags &= ~kInstVisible;
    return;
  }
  // Fetched only after the culling tests, so that objects out of sight do not cause a body to be
  // loaded.
  B3DBody* body = BodyOf(engine, o);
  if ((o.flags & kInstFixedLod) == 0) {
    // Small objects shrink with the quality level and so reach coarser meshes sooner: at level 100
    // the size is unchanged, at level 45 a size of 30 becomes 15. A fixed level of detail skips
    // this as well as the choice of mesh.
    if ((EngineD3DFlags(engine) & kD3DQualityControl) != 0 && size < 32)
      size = size * (EngineQualityLevel(engine) + 10) / 110;
    o.lod = body != nullptr ? LevelOfDetail(*body, Saturate(size)) : 0;
  }
  o.screenSize = Saturate(size);
  // The coarsest level means "too far to draw" for these objects: with three meshes, level 2 hides
  // them. The test lod > 0 keeps bodies with a single mesh visible.
  if (body != nullptr && o.lod > 0 && o.lod == body->meshCount - 1 &&
      (o.flags & kInstDropLastLod) != 0) {
    o.flags &= ~kInstVisible;
  } else {
    o.flags &= ~kInstBackPass;
  }
}

void Visibility(B3DEngine& engine, B3DInst* top, const B3DCamera& k) {
  WalkTree(top, [&engine, &k](B3DInst* o) {
    // A group instance is not measured: it gets full detail and a fixed size, and only its own
    // invisible flag can hide it.
    if ((o->flags2 & kInst2GroupInstance) != 0) {
      if ((o->flags & kInstInvisible) != 0) o->flags &= ~kInstVisible;
      o->lod = 0;
      o->screenSize = kGroupScreenSize;
      return false;
    }
    VisibilityOfOne(engine, *o, k);
    return true;
  });
}

// Row 0 along u x d, row 2 = row 0 x u: the object turns about its own up
// axis to face the camera.
void AlignToCamera(B3DInst& o, const B3DCamera& k) {
  // Only rows 0 and 2 are rewritten; row 1, the up axis, stays. With up (0,1,0) and the object
  // straight ahead at (0,0,1), row 0 becomes (1,0,0) and row 2 (0,0,1).
  Matrix3& m = o.worldRotation;
  const double u[3] = {m[3] / 65536.0, m[4] / 65536.0, m[5] / 65536.0};
  const double d[3] = {double(o.worldPosition.x) - k.position.x,
                       double(o.worldPosition.y) - k.position.y,
                       double(o.worldPosition.z) - k.position.z};
  double r0[3] = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
  const double len = std::sqrt(r0[0] * r0[0] + r0[1] * r0[1] + r0[2] * r0[2]);
  if (len <= 0) return;  // looking along the axis: nothing to turn by
  // Unit length, or the rotation would also scale the object.
  for (double& v : r0) v /= len;
  const double r2[3] = {r0[1] * u[2] - r0[2] * u[1], r0[2] * u[0] - r0[0] * u[2],
                        r0[0] * u[1] - r0[1] * u[0]};
  for (int i = 0; i < 3; ++i) {
    m[i] = static_cast<int32_t>(std::lround(r0[i] * 65536.0));
    m[6 + i] = static_cast<int32_t>(std::lround(r2[i] * 65536.0));
  }
}

// The modes exclude each other and the first flag that matches wins, in the order of the tests. An
// object with none of them keeps the world rotation it came with.
void WorldRotationModes(B3DInst& o, const B3DCamera& k) {
  if ((o.flags & kInstFaceCamera) != 0) {
    const Vector3 d{Saturate(int64_t{o.worldPosition.x} - k.position.x),
                    Saturate(int64_t{o.worldPosition.y} - k.position.y),
                    Saturate(int64_t{o.worldPosition.z} - k.position.z)};
    const foundation::Angles a = foundation::VectorToAngles(d);
    Matrix3 m;
    foundation::MatrixFromAngles(m, a.yaw, a.pitch, 0);
    foundation::MatrixMultiply(o.rotation, m, o.worldRotation);
  } else if ((o.flags & kInst2D) != 0) {
    // A streak keeps its world rotation as it is.
    if ((o.flags & kInstStreak) != 0) return;
    // An object almost parallel to the screen has little but roll in its own rotation, so that is
    // kept on top of the camera's. With more tilt its own rotation is dropped and the camera's is
    // used alone.
    if (o.rotation[8] >= kFacingScreen) {
      foundation::MatrixMultiply(o.rotation, k.rotation, o.worldRotation);
    } else {
      o.worldRotation = k.rotation;
    }
  } else if ((o.flags & kInstCounterRoll) != 0) {
    Matrix3 m;
    foundation::MatrixFromAngles(m, 0, 0, k.roll);
    if (o.rotation[8] >= kFacingScreen) {
      // The product needs its own matrix, so that m is not input and output of one multiply.
      Matrix3 turned;
      foundation::MatrixMultiply(o.rotation, m, turned);
      m = turned;
    }
    foundation::MatrixMultiply(m, k.rotation, o.worldRotation);
  } else if ((o.flags & kInstAlongDirection) != 0) {
    AlignToCamera(o, k);
  }
}

// Prefers a used node, so memory is allocated only when a frame needs more nodes than earlier ones
// did. A used node keeps its former contents, which the caller must overwrite. The result can be
// null.
B3DDrawNode* TakeNode(B3DEngine& engine) {
  if (!engine.spareDrawNodes.empty()) {
    ListNode* n = engine.spareDrawNodes.head();
    foundation::ListRemove(n);
    return reinterpret_cast<B3DDrawNode*>(n);
  }
  return static_cast<B3DDrawNode*>(AllocObjectMemory(engine, sizeof(B3DDrawNode)));
}

void Defer(B3DEngine& engine, B3DInst& o, BodyMesh& mesh, BodyPart& part, const B3DCamera& k) {
  // Depth is taken per part, not per object, so parts of one object sort correctly among others:
  // at camera distance 100 and size 1, centres 5 units before and behind give 95 and 105. Only z
  // of the turned centre is used.
  const Vector3 centre{part.centroid[0], part.centroid[1], part.centroid[2]};
  Vector3 world;
  Vector3 offset;
  foundation::VectorMulMatrix(o.worldRotation, centre, world);
  foundation::MatrixMulVector(k.rotation, world, offset);
  B3DDrawNode* node = TakeNode(engine);
  // Without a node the part is left out of this frame; nothing else depends on it.
  if (node == nullptr) return;
  node->part = &part;
  node->mesh = &mesh;
  node->inst = &o;
  // The centre's offset is a part of the object's size.
  node->depth = foundation::Fixed::Raw(offset.z) * o.size + foundation::Units(o.cameraPosition.z);
  node->pass = 0;
  foundation::ListAddTail(&engine.drawList, &node->link);
}

// Each call moves the animations on, so callers run it once per object change and not once per
// part.
void AdvanceMaterialAnims(B3DInst& o) {
  if (o.materialAnimCount > 0 && o.materialAnims != nullptr &&
      UpdateAnimatedTextures(o.materialAnimCount, o.materialAnims) != 0)
    o.flags |= kInstAnimEnded;
}

void DrawPart(B3DEngine& engine, B3DInst& o, BodyPart& part, B3DCamera& k) {
  if (engine.backend->drawBody != nullptr) engine.backend->drawBody(engine, o, part, k);
}

void SubmitOne(B3DEngine& engine, B3DInst& o, B3DCamera& k) {
  B3DBody* body = BodyOf(engine, o);
  if (body == nullptr || body->meshCount <= 0) return;
  // Must come before the parts are handled, since Defer turns their centres by the world rotation
  // set here.
  WorldRotationModes(o, k);
  // The level may be fixed from outside and exceed this body: level 5 with three meshes becomes 2.
  const int32_t lod = std::clamp<int32_t>(o.lod, 0, body->meshCount - 1);
  BodyMesh* mesh = body->meshes[lod];
  if (mesh == nullptr) return;
  const RenderBackend& be = *engine.backend;
  B3D_SelectLights(engine, &o);
  if (be.applyLightSlots != nullptr) be.applyLightSlots(engine);
  if (be.setObjectTransform != nullptr) be.setObjectTransform(engine, o, *mesh, k);
  AdvanceMaterialAnims(o);
  const bool deferAll = (o.flags & kInstDeferred) != 0;
  // Skipped when every part is deferred, because the draw list applies the effect around each part
  // itself.
  if (!deferAll) be.applyOverrideEffect(engine, o.overrideEffect, o.overrideEffectPar, false);
  // A nonzero result means the animation has ended; the pointer is cleared so that the part loop
  // does not use freed state.
  if (o.texAnim != nullptr && UpdateAnimatedTextures(1, &o.texAnim) != 0) {
    FreeTexAnimState(o.texAnim);
    o.texAnim = nullptr;
  }
  for (int32_t i = 0; i < mesh->partCount; ++i) {
    BodyPart* part = mesh->parts[i];
    if (part == nullptr) continue;
    if (deferAll || (part->flags & kPartTranslucent) != 0 || (o.flags2 & kInst2Deferred) != 0) {
      Defer(engine, o, *mesh, *part, k);
      continue;
    }
    // An animated object is drawn twice: first with the animation detached, for the plain part,
    // then with it attached, for the animated layer on top.
    TexAnimState* anim = o.texAnim;
    o.texAnim = nullptr;
    DrawPart(engine, o, *part, k);
    o.texAnim = anim;
    if (anim != nullptr) DrawPart(engine, o, *part, k);
  }
  if (!deferAll) be.applyOverrideEffect(engine, o.overrideEffect, o.overrideEffectPar, true);
}

bool Admitted(int selection, const B3DInst& o) {
  switch (selection) {
    case kSelectFar:
      return (o.flags2 & kInst2Far) != 0;
    case kSelectNear:
      return (o.flags2 & kInst2Far) == 0;
    default:
      return true;
  }
}

}  // namespace

// Returns nodes for reuse and frees no memory. It takes the head until none is left, as each
// removal changes the links.
void B3D_EmptyDrawList(B3DEngine& engine) {
  while (!engine.drawList.empty()) {
    ListNode* n = engine.drawList.head();
    foundation::ListRemove(n);
    foundation::ListAddTail(&engine.spareDrawNodes, n);
  }
}

void B3D_UpdateInstVisibility(B3DEngine& engine, B3DInst* object, const B3DCamera& camera) {
  if (object != nullptr) Visibility(engine, object, camera);
}

void B3D_SubmitInstTree(B3DEngine& engine, B3DInst* object, B3DScene& scene, B3DCamera& camera) {
  if (object == nullptr) return;
  (void)scene;
  ForEachInTree(object, [&engine, &camera](B3DInst* o) {
    if ((o->flags & kInstVisible) == 0) return;
    SubmitOne(engine, *o, camera);
    // Reached only by visible objects, since the test above has already returned for the others.
    if ((o->flags & kInstLensFlare) != 0 && Workers(engine) != nullptr &&
        Workers(engine)->flareStep != nullptr)
      Workers(engine)->flareStep(engine, *o, camera);
  });
}

void B3D_SubmitScene(B3DEngine& engine, int selection, B3DScene& scene, B3DCamera& camera) {
  B3D_EmptyDrawList(engine);
  // What the two walks read of an object lies on its first line and the
  // line of its camera position.
  constexpr size_t kSeen = offsetof(B3DInst, cameraPosition);
  // Counts positions alongside the list, only to hint which object to fetch ahead; it has no
  // effect on the result.
  size_t at = 0;
  for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next, ++at) {
    FetchInstHint<0, kSeen>(scene, at + kInstAhead);
    if (Admitted(selection, *InstOf(n))) B3D_UpdateInstVisibility(engine, InstOf(n), camera);
  }
  // Sits between the walks because visibility is then settled for the whole selection. The far
  // selection is left out, so a view split into far and near updates its sounds once.
  if ((EngineAudioFlags(engine) & kAudio3DSound) != 0 &&
      (camera.cameraFlags & kCameraListening) != 0 && selection != kSelectFar &&
      Workers(engine) != nullptr && Workers(engine)->updateSceneSounds != nullptr)
    Workers(engine)->updateSceneSounds(engine, scene, camera);
  at = 0;
  for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next, ++at) {
    FetchInstHint<0, kSeen>(scene, at + kInstAhead);
    if (Admitted(selection, *InstOf(n))) B3D_SubmitInstTree(engine, InstOf(n), scene, camera);
  }
}

// Sorts pointers and then relinks the nodes by moving each to the tail in turn, so the list ends
// in vector order: depths 30, 90, 90 become 90, 90, 30. Stability keeps the two equal ones from
// swapping between frames.
void B3D_SortDrawList(B3DEngine& engine, const B3DCamera& camera) {
  std::vector<B3DDrawNode*> nodes;
  for (ListNode* n = engine.drawList.head(); !ListHead::isEnd(n); n = n->next)
    nodes.push_back(reinterpret_cast<B3DDrawNode*>(n));
  if (nodes.size() < 2) return;
  if ((camera.cameraFlags & kCameraNearFirst) != 0) {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const B3DDrawNode* a, const B3DDrawNode* b) { return a->depth < b->depth; });
  } else {
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const B3DDrawNode* a, const B3DDrawNode* b) { return a->depth > b->depth; });
  }
  for (B3DDrawNode* node : nodes) {
    foundation::ListRemove(&node->link);
    foundation::ListAddTail(&engine.drawList, &node->link);
  }
}

void B3D_DrawList(B3DEngine& engine, B3DCamera& camera) {
  const RenderBackend& be = *engine.backend;
  const bool alwaysSecond = (EngineD3DFlags(engine) & kD3DSecondPassFlag) == 0;
  // Transform and material animations are renewed only when the object changes. Sorting can
  // separate the parts of one object, in which case they are renewed at each return to it.
  const B3DInst* previous = nullptr;
  for (ListNode* n = engine.drawList.head(); !ListHead::isEnd(n); n = n->next) {
    auto* node = reinterpret_cast<B3DDrawNode*>(n);
    B3DInst& inst = *node->inst;
    TexAnimState* anim = inst.texAnim;
    // Detached for pass 0, so the plain part comes first; pass 1 attaches it again for the
    // animated layer.
    inst.texAnim = nullptr;
    for (int pass = 0; pass < (anim != nullptr ? 2 : 1); ++pass) {
      if (pass == 0) {
        if (&inst != previous) {
          if (be.setObjectTransform != nullptr) be.setObjectTransform(engine, inst, *node->mesh, camera);
          AdvanceMaterialAnims(inst);
        }
      } else {
        // An ended animation is freed and the null is written back to the object after the loop,
        // so no pointer to it remains.
        if (UpdateAnimatedTextures(1, &anim) != 0) {
          FreeTexAnimState(anim);
          anim = nullptr;
          break;
        }
        inst.texAnim = anim;
      }
      if ((node->pass & 1) != 0 || alwaysSecond) {
        node->part->flags |= kPartSecondPass;
      } else {
        node->part->flags &= ~kPartSecondPass;
      }
      // Switched on and off around each part, because the next node may belong to an object
      // without the effect.
      if (inst.overrideEffect != 0)
        be.applyOverrideEffect(engine, inst.overrideEffect, inst.overrideEffectPar, false);
      DrawPart(engine, inst, *node->part, camera);
      if (inst.overrideEffect != 0)
        be.applyOverrideEffect(engine, inst.overrideEffect, inst.overrideEffectPar, true);
    }
    inst.texAnim = anim;
    previous = &inst;
  }
}

}  // namespace b3d
