/*
 * Swaps the body of an instance and rebuilds what depends on it, and starts or stops the single
 * texture animation of an instance or camera. B3D_InstSetBody first makes sure the new body is
 * usable, then clears what the old one gave, copies the new values and builds new animation
 * states, collision boxes and dots. Device data is released while the old body id still stands and
 * realised again after the new states are in place, in both cases only for an instance in an
 * enabled scene.
 */
#include "b3d/scene/inst_body.h"

#include <algorithm>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/scene/scene.h"
#include "b3d/textures/materials.h"
#include "b3d/textures/tex_anim.h"
#include "foundation/fixed_math.h"
#include "foundation/list.h"
#include "foundation/memory.h"

namespace b3d {
namespace {

constexpr int32_t kDotLift = 3276;  // 0.05 toward the viewer

bool InEnabledScene(const B3DInst& inst) {
  return inst.scene != nullptr && (inst.scene->flags & kSceneEnabled) != 0;
}

// The byte sizes handed back are worked out from the counts, so each count must still match its
// array here. Pointers and counts are cleared together, so a later pass finds no entries to free.
void FreeAnims(B3DEngine& engine, B3DInst& inst) {
  for (int32_t i = 0; i < inst.materialAnimCount; ++i) FreeTexAnimState(inst.materialAnims[i]);
  FreeObjectMemory(engine, inst.materialAnims,
                   static_cast<uint32_t>(inst.materialAnimCount) * sizeof(TexAnimState*));
  inst.materialAnims = nullptr;
  inst.materialAnimCount = 0;
  FreeObjectMemory(engine, inst.groupMembers,
                   static_cast<uint32_t>(inst.groupMemberCount) * sizeof(B3DInst*));
  inst.groupMembers = nullptr;
  inst.groupMemberCount = 0;
}

// Negative numbers name animations and are stored positive, so -5 becomes 5; zero and above are
// ignored. A number already found is not added again, which gives one state to an animation shared
// by several groups. Beyond kMaxMaterialAnims further numbers are dropped.
void Note(std::vector<int32_t>& found, int32_t value) {
  if (value >= 0) return;
  const int32_t n = -value;
  for (int32_t f : found) {
    if (f == n) return;
  }
  if (static_cast<int>(found.size()) < kMaxMaterialAnims) found.push_back(n);
}

// The texture animations the body's faces refer to, in order of first use.
std::vector<int32_t> MaterialAnimations(const B3DBody& body) {
  std::vector<int32_t> found;
  const TextureRegistry& reg = TextureRegistryInstance();
  for (int16_t m = 0; m < body.meshCount; ++m) {
    const BodyMesh& mesh = *body.meshes[m];
    for (int16_t q = 0; q < mesh.partCount; ++q) {
      const BodyPart& part = *mesh.parts[q];
      for (int16_t g = 0; g < part.groupCount; ++g) {
        const FaceGroup& group = part.groups[g];
        if (group.faceCount == 0) continue;
        const int32_t material = group.material;
        // A negative group material is itself an animation. Otherwise it is an index, into the
        // body's own table if the body has one and into the registry if not, and either of that
        // material's two textures may be an animation. Indexes past the end of the table in use
        // are skipped.
        if (material < 0) {
          Note(found, material);
        } else if ((body.flags & kBodyMaterialTable) != 0) {
          if (material < body.materialCount) {
            Note(found, body.materials[material].v[kBmTexture]);
            Note(found, body.materials[material].v[kBmSecondTexture]);
          }
        } else if (material < kMaterialCount) {
          Note(found, reg.records[static_cast<size_t>(material)].texture);
          Note(found, reg.records[static_cast<size_t>(material)].secondTexture);
        }
      }
    }
  }
  return found;
}

void AddDot(B3DEngine& engine, B3DInst& inst, const int32_t position[3]) {
  B3DInst* dot = B3D_InstAlloc(engine);
  if (dot == nullptr) return;
  dot->bodyId = inst.markerBody != 0 ? inst.markerBody : kDefaultMarkerBody;
  dot->size = foundation::MulDiv(inst.size, 1, 4);
  dot->radius = dot->size;
  // The lift is subtracted in 64 bits and wrapped, so a z near the lowest value does not overflow.
  dot->position = foundation::Vector3{position[0], position[1],
                                      foundation::Wrap32(int64_t(position[2]) - kDotLift)};
  dot->flags |= kMarkerChildFlags;
  // A dot that cannot be attached has no owner yet and is freed here.
  if (B3D_InstAddToInst(engine, dot, &inst) == 0) B3D_InstFree(engine, dot);
}

}  // namespace

int B3D_InstSetBody(B3DEngine& engine, B3DInst* inst, int32_t id) {
  if (inst == nullptr) return 0;
  // Setting the same body again keeps the scale and other values changed since. Id 0 is exempt and
  // goes through the whole routine.
  if (inst->bodyId == id && id != 0) return 1;
  B3DBody* body = B3D_GetBody(engine, id);
  // This is the last refusal, and nothing has been changed yet. A body without meshes is turned
  // away because its size is read from mesh 0 below.
  if (body == nullptr || body->meshCount == 0) return 0;
  // 3. What the old body gave the instance goes.
  std::vector<B3DInst*> markers;
  using foundation::ListHead;
  // Matching children are collected first, because freeing one during the walk would destroy the
  // node whose next link is read afterwards.
  for (foundation::ListNode* n = inst->children.head(); !ListHead::isEnd(n); n = n->next) {
    auto* child = reinterpret_cast<B3DInst*>(n);
    if ((child->flags & kInstFollowParentSize) != 0) markers.push_back(child);
  }
  for (B3DInst* child : markers) B3D_InstFree(engine, child);
  if (InEnabledScene(*inst)) B3D_InstReleaseDeviceData(engine, inst);
  FreeAnims(engine, *inst);
  // 4.
  inst->bodyId = id;
  inst->scale[0] = inst->scale[1] = inst->scale[2] = foundation::Fixed::One();
  inst->size = body->meshes[0]->radius;
  inst->radius = inst->size;
  inst->totalSize = foundation::Units(-1);
  inst->soundId = body->soundId;
  char* name = body->name != nullptr ? foundation::ReplaceString(inst->name, body->name) : nullptr;
  // An unnamed body leaves the instance unnamed: the old string is freed and the pointer becomes
  // null.
  if (body->name == nullptr) foundation::MemFree(inst->name);
  inst->name = name;
  if ((body->flags & kBodyBones) != 0) inst->flags2 |= kInst2GroupInstance;
  // 5. One state per animated material.
  // An animation beyond the table, or a state that cannot be allocated,
  // takes no slot: an empty slot would be saved as a record, and loaded as
  // a running animation.
  std::vector<TexAnimState*> made;
  for (int32_t a : MaterialAnimations(*body)) {
    if (TexAnimState* s = NewTexAnimState(a)) made.push_back(s);
  }
  if (!made.empty()) {
    auto** states = static_cast<TexAnimState**>(
        AllocObjectMemory(engine, static_cast<uint32_t>(made.size() * sizeof(TexAnimState*))));
    if (states != nullptr) {
      std::copy(made.begin(), made.end(), states);
      inst->materialAnims = states;
      inst->materialAnimCount = static_cast<int32_t>(made.size());
    } else {
      // Without an array nothing would own the states, so they are freed. The instance still gets
      // its body, only without material animations, and the call returns 1.
      for (TexAnimState* s : made) FreeTexAnimState(s);
    }
  }
  // 6. Collision boxes, where the collision models are connected.
  if (engine.host.makeCollisionBox != nullptr) {
    for (int16_t m = 0; m < body->meshCount; ++m) {
      if ((body->meshes[m]->flags & kMeshCollisionBox) != 0)
        engine.host.makeCollisionBox(engine.host.user, *inst, m);
    }
  }
  // 7.
  if (InEnabledScene(*inst)) B3D_InstRealise(engine, inst);
  // 8. Light dots, sized ones first, each list from its end.
  const BodyMarkers& k = body->markers;
  // Dots come after the size is set, since AddDot derives theirs from it: a size of 40 gives dots
  // of 10.
  for (int32_t i = k.sizedDotCount - 1; i >= 0; --i) AddDot(engine, *inst, k.sizedDots[i].position);
  for (int32_t i = k.dotCount - 1; i >= 0; --i) AddDot(engine, *inst, k.dots[i].position);
  return 1;
}

// If the same animation is already set and TexAnimRestartAtMark returns nonzero, the state is kept
// and just the value changes. Otherwise the old state is freed before a new one is made. A null
// instance also returns 1.
int B3D_InstSetTexAnim(B3DEngine&, B3DInst* inst, int32_t animation, int32_t value) {
  if (inst == nullptr) return 1;
  if (inst->texAnim != nullptr && inst->texAnim->animation == animation &&
      TexAnimRestartAtMark(*inst->texAnim) != 0) {
    inst->texAnimValue = value;
    return 1;
  }
  FreeTexAnimState(inst->texAnim);
  inst->texAnim = nullptr;
  if (animation > 0 && inst->bodyId >= 0) {
    inst->texAnim = NewTexAnimState(animation);
    inst->texAnimValue = value;
  }
  return 1;
}

// causticValue repeats the animation number only when a state was made, so after this call a
// nonzero value means causticAnim is set.
void B3D_CameraSetCausticAnim(B3DEngine&, int32_t animation, B3DCamera* camera) {
  if (camera == nullptr) return;
  FreeTexAnimState(camera->causticAnim);
  camera->causticAnim = nullptr;
  camera->causticValue = 0;
  if (animation == 0) return;
  camera->causticAnim = NewTexAnimState(animation);
  if (camera->causticAnim != nullptr) camera->causticValue = animation;
}

}  // namespace b3d
