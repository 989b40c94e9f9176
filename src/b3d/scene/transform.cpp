#include "b3d/scene/transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "b3d/scene/inst_body.h"
#include "b3d/scene/tree_walk.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/scratch_list.h"
#include "foundation/text_helpers.h"

namespace b3d {
namespace {

using foundation::Fixed;
using foundation::FixMul;
using foundation::kFixOne;
using foundation::Units;
using foundation::ListHead;
using foundation::ListNode;
using foundation::Matrix3;
using foundation::Vector3;

constexpr uint32_t kStaysUnrotated = kInstFaceCamera | kInst2D | kInstCounterRoll;
// Configuration's second Direct3D flag word: group members stay visible.
constexpr uint32_t kD3D2ShowGroupMembers = 0x4;

constexpr int32_t kWrapWindow = 0x20000;  // 2.0
constexpr int32_t kForwardHigh = 45876;   // 0.7
constexpr int32_t kForwardLow = -45875;

constexpr int32_t kStreakScaleFull = 10000;
constexpr int64_t kJumpDistance = 1'000'000;
constexpr int32_t kLongPause = 10000;

B3DInst* InstOf(ListNode* node) { return reinterpret_cast<B3DInst*>(node); }

int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

int64_t Mul64(int64_t a, int32_t b) { return (a * b + 0x8000) >> 16; }

// v M: the vector as a row times the matrix.
Vector3 RowTimesMatrix(const Vector3& v, const Matrix3& m) {
  Vector3 out;
  out.x = Sat32(Mul64(v.x, m[0]) + Mul64(v.y, m[3]) + Mul64(v.z, m[6]));
  out.y = Sat32(Mul64(v.x, m[1]) + Mul64(v.y, m[4]) + Mul64(v.z, m[7]));
  out.z = Sat32(Mul64(v.x, m[2]) + Mul64(v.y, m[5]) + Mul64(v.z, m[8]));
  return out;
}

// The offset d dotted with each row of the rotation: d in that frame.
Vector3 IntoFrame(int64_t dx, int64_t dy, int64_t dz, const Matrix3& m) {
  Vector3 out;
  out.x = Sat32(Mul64(dx, m[0]) + Mul64(dy, m[1]) + Mul64(dz, m[2]));
  out.y = Sat32(Mul64(dx, m[3]) + Mul64(dy, m[4]) + Mul64(dz, m[5]));
  out.z = Sat32(Mul64(dx, m[6]) + Mul64(dy, m[7]) + Mul64(dz, m[8]));
  return out;
}

int32_t Component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
int32_t& Component(Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Parents come before their children, so each child starts from its
// parent's world transform of this pass.
void TransformChild(B3DInst* child) {
  {
    const B3DInst* parent = child->parent;
    Vector3 v = RowTimesMatrix(child->position, parent->worldRotation);
    for (int axis = 0; axis < 3; ++axis) {
      int32_t& c = Component(v, axis);
      if ((parent->flags & kInstNoChildScale) == 0) c = Sat32(Mul64(c, parent->scale[axis].raw()));
      // A size follower's offset is in parts of the parent's size.
      if ((child->flags & kInstFollowParentSize) != 0)
        c = (Fixed::Raw(c) * parent->size).value();
    }
    child->worldPosition.x = Sat32(int64_t{parent->worldPosition.x} + v.x);
    child->worldPosition.y = Sat32(int64_t{parent->worldPosition.y} + v.y);
    child->worldPosition.z = Sat32(int64_t{parent->worldPosition.z} + v.z);
    if ((child->flags & kStaysUnrotated) != 0) {
      child->worldRotation = child->rotation;
    } else {
      foundation::MatrixMultiply(child->rotation, parent->worldRotation, child->worldRotation);
    }
  }
}

// Turns an object with kInstRollToCentre that hangs below a parent in a
// scene so that its x axis points away from the view axis, by its camera
// position of the last frame. A top-level object keeps its rotation.
void RollToCentre(B3DInst* o) {
  if ((o->flags & kInstRollToCentre) == 0 || o->parent == nullptr || o->parent->scene == nullptr)
    return;
  const Vector3& c = o->cameraPosition;
  const int32_t angle = (c.x == 0 && c.y == 0) ? 0 : foundation::FixAtan2(c.x, c.y);
  foundation::MatrixFromAngles(o->rotation, 0, 0, angle);
}

// With `roll`, each object rolls to the centre first: a roll changes only
// the object's own rotation, so rolling it just before its transform and
// those of its children gives what rolling the whole tree first gives.
void TransformTree(B3DInst* top, bool roll = false) {
  if (roll) RollToCentre(top);
  top->worldPosition = top->position;
  top->worldRotation = top->rotation;
  ForEachInTree(top, [top, roll](B3DInst* o) {
    if (o == top) return;
    if (roll) RollToCentre(o);
    TransformChild(o);
  });
}

bool TreeFollowsPath(const B3DEngine& engine, B3DInst* object, const char* name) {
  bool found = false;
  WalkTree(object, [&](B3DInst* o) {
    if (found) return false;
    if ((o->job.flags & kJobRunning) != 0) {
      const char* path = engine.jobPathName(engine, *o);
      found = path != nullptr && foundation::CompareNoCase(path, name) == 0;
    }
    return !found;
  });
  return found;
}

// The members a group instance's body names, each the first sibling (or
// top-level object of the scene) whose tree runs a job on a cut path of
// that name. Names that find nothing leave no entry.
void BuildGroupMembers(B3DEngine& engine, B3DInst& group) {
  if (engine.bodyMemberNames == nullptr || engine.jobPathName == nullptr) return;
  const char* const* names = nullptr;
  const int32_t count = engine.bodyMemberNames(engine, group.bodyId, &names);
  if (count <= 0 || names == nullptr) return;
  const ListHead* candidates = group.parent != nullptr ? &group.parent->children
                                                       : group.scene != nullptr ? &group.scene->instances
                                                                                : nullptr;
  if (candidates == nullptr) return;
  std::vector<B3DInst*> found;
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) continue;
    for (ListNode* n = candidates->head(); !ListHead::isEnd(n); n = n->next) {
      B3DInst* candidate = InstOf(n);
      if (candidate == &group) continue;
      if (TreeFollowsPath(engine, candidate, names[i])) {
        found.push_back(candidate);
        break;
      }
    }
  }
  if (found.empty()) return;
  const uint32_t bytes = static_cast<uint32_t>(found.size() * sizeof(B3DInst*));
  auto** members = static_cast<B3DInst**>(AllocObjectMemory(engine, bytes));
  if (members == nullptr) return;
  const foundation::GeneralConfig* config = foundation::Config();
  const bool hide = config == nullptr || (config->videoD3DFlags2 & kD3D2ShowGroupMembers) == 0;
  for (size_t i = 0; i < found.size(); ++i) {
    members[i] = found[i];
    found[i]->flags2 |= kInst2GroupMember;
    if (hide) found[i]->flags |= kInstInvisible;
  }
  group.groupMembers = members;
  group.groupMemberCount = static_cast<int32_t>(found.size());
}

// A group with no members found keeps the position it has.
void PlaceGroup(B3DEngine& engine, B3DInst& group) {
  if (group.groupMemberCount == 0) BuildGroupMembers(engine, group);
  if (group.groupMemberCount <= 0) return;
  int64_t sum[3] = {};
  for (int32_t i = 0; i < group.groupMemberCount; ++i) {
    const Vector3& p = group.groupMembers[i]->worldPosition;
    sum[0] += p.x;
    sum[1] += p.y;
    sum[2] += p.z;
  }
  const int64_t n = group.groupMemberCount;
  group.worldPosition = {Sat32(sum[0] / n), Sat32(sum[1] / n), Sat32(sum[2] / n)};
}

void TransformOne(B3DEngine& engine, B3DInst* object, const B3DCamera& camera) {
  object->flags |= kInstVisible;
  object->cameraPosition = B3D_ToCameraSpace(&camera, object);
  if (object->soundId > 0) {
    object->cameraVelocity =
        IntoFrame(int64_t{object->velocity.x} - camera.velocity.x,
                  int64_t{object->velocity.y} - camera.velocity.y,
                  int64_t{object->velocity.z} - camera.velocity.z, camera.rotation);
  }
  if ((object->flags & kInstLight) != 0 && object->deviceData != nullptr)
    engine.backend->updateLightPlacement(engine, *object);
  const Vector3& c = object->cameraPosition;
  if (c.x > kFarDistance || c.y > kFarDistance || c.z > kFarDistance) {
    object->flags2 |= kInst2Far;
  } else {
    object->flags2 &= ~kInst2Far;
  }
}

// One coordinate wrapped into the window of 2.0 around the camera that the
// forward component f selects: ahead [c, c + 2), behind [c - 2, c), across
// [c - 1, c + 1).
int32_t WrapAxis(int32_t p, int32_t c, int32_t f) {
  const uint32_t d = static_cast<uint32_t>(p) - static_cast<uint32_t>(c);
  uint32_t offset;
  if (f >= kForwardHigh) {
    offset = d & 0x1FFFF;
  } else if (f < kForwardLow) {
    offset = (d & 0x1FFFF) - static_cast<uint32_t>(kWrapWindow);
  } else {
    offset = (d & 0x1FFFF) ^ 0x10000;  // signed 17-bit
    offset -= 0x10000;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(c) + offset);
}

int32_t LargestMagnitude(const Vector3& v) {
  const int64_t m = std::max({std::llabs(v.x), std::llabs(v.y), std::llabs(v.z)});
  return Sat32(m);
}

void PlaceStreak(B3DEngine& engine, B3DInst& object, const B3DCamera& camera,
                 const Vector3& wrapped, int32_t frameDelay) {
  const int32_t delay = std::max(frameDelay, 1);
  Vector3 offset;
  Vector3 d;
  for (int axis = 0; axis < 3; ++axis) {
    const int64_t o = int64_t{Component(wrapped, axis)} - Component(camera.position, axis);
    Component(offset, axis) = Sat32(o);
    Component(d, axis) = Sat32(o - Component(object.velocity, axis));
  }
  bool jumped = LargestMagnitude(d) > kFixOne;
  if (object.bodyId == kStreakBody) {
    for (int axis = 0; axis < 3; ++axis)
      Component(d, axis) = Sat32(int64_t{Component(d, axis)} * 1000 / delay);
  } else {
    B3D_InstSetBody(engine, &object, kStreakBody);
    object.flags |= kInst2D | kInstStreak;
    jumped = true;
  }
  object.velocity = offset;
  if ((object.flags & kInstStreak) == 0) return;
  const int32_t m = jumped ? 0 : LargestMagnitude(d);
  Matrix3 rotation;
  if (m >= 2) {
    const foundation::Angles a = foundation::VectorToAngles(d);
    foundation::MatrixFromAngles(rotation, a.yaw, a.pitch, 0);
  } else {
    foundation::MatrixFromAngles(rotation, 0, 0, 0);
  }
  object.worldRotation = rotation;
  const int64_t t = std::min(m, kStreakScaleFull);
  const Fixed across =
      Fixed::Raw(Sat32(2 * kFixOne - (int64_t{3 * kFixOne / 2} * t) / kStreakScaleFull));
  const Fixed along =
      Fixed::Raw(Sat32(2 * kFixOne + (int64_t{48 * kFixOne} * t) / kStreakScaleFull));
  B3D_InstSetScale(&object, across, across, along);
}

void PlaceRelative(B3DEngine& engine, B3DInst& object, const B3DCamera& camera,
                   int32_t frameDelay) {
  if ((object.flags & kInst2D) != 0)
    foundation::MatrixMultiply(object.rotation, camera.rotation, object.worldRotation);
  if ((object.flags & kInstLight) != 0) {
    object.worldPosition = camera.position;
    return;
  }
  Vector3 wrapped;
  for (int axis = 0; axis < 3; ++axis) {
    Component(wrapped, axis) = WrapAxis(Component(object.position, axis),
                                        Component(camera.position, axis), camera.rotation[6 + axis]);
  }
  if ((camera.cameraFlags & kCameraStreaks) != 0)
    PlaceStreak(engine, object, camera, wrapped, frameDelay);
  object.worldPosition = wrapped;
}

// An angle of -32768..32768 from one axis's (x, y) components, weighed by
// how little the axis leans out of the view plane.
int32_t RollPart(int32_t x, int32_t y, int32_t z, bool yAxis) {
  int32_t a = 0;
  if (!(std::abs(x) < 655 && std::abs(y) < 6553)) {
    a = yAxis ? foundation::FixAtan2(y, Sat32(-int64_t{x})) : foundation::FixAtan2(x, y);
    a &= 0xFFFF;
    if (a > 32768) a -= 65536;
  }
  const int32_t weight = Sat32(int64_t{kFixOne} - std::llabs(z));
  return FixMul(a, weight);
}

void SetTotalSizeDirty(B3DInst* object) {
  for (B3DInst* o = object; o != nullptr; o = o->parent) o->totalSize = Units(-1);
}

}  // namespace

namespace {
void UpdateWorldTransforms(B3DEngine& engine, B3DScene* scene, bool roll) {
  if (scene == nullptr) return;
  // Group instances are rare: only a scene that has one is walked again to
  // place them, once every member has its transform.
  bool groups = false;
  // The walk renews the scene's hints as it goes, and asks ahead by the
  // last frame's, which differ from this one's only by the objects made
  // and freed since.
  std::vector<InstWalkHint>& hints = scene->walkHints;
  size_t at = 0;
  for (ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next, ++at) {
    FetchInstHint<0, offsetof(B3DInst, position), offsetof(B3DInst, worldRotation),
                  offsetof(B3DInst, flags2)>(*scene, at + kInstAhead);
    B3DInst* top = InstOf(n);
    foundation::StoreAt(hints, at, InstWalkHint{top, TreeFirstChild(top)});
    TransformTree(top, roll);
    groups = groups || (top->flags2 & kInst2GroupInstance) != 0;
  }
  hints.resize(at);
  for (ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next)
    TransformTree(InstOf(n));
  if (!groups) return;
  for (ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next) {
    B3DInst* top = InstOf(n);
    if ((top->flags2 & kInst2GroupInstance) != 0) PlaceGroup(engine, *top);
  }
}
}  // namespace

void B3D_UpdateWorldTransforms(B3DEngine& engine, B3DScene* scene) {
  UpdateWorldTransforms(engine, scene, false);
}

void B3D_RollAndUpdateWorldTransforms(B3DEngine& engine, B3DScene* scene) {
  UpdateWorldTransforms(engine, scene, true);
}

foundation::Vector3 B3D_ToCameraSpace(const B3DCamera* camera, const B3DInst* object) {
  if (camera == nullptr || object == nullptr) return {};
  return IntoFrame(int64_t{object->worldPosition.x} - camera->position.x,
                   int64_t{object->worldPosition.y} - camera->position.y,
                   int64_t{object->worldPosition.z} - camera->position.z, camera->rotation);
}

void B3D_TransformInstTree(B3DEngine& engine, B3DInst* object, const B3DCamera* camera) {
  if (object == nullptr || camera == nullptr) return;
  ForEachInTree(object, [&engine, camera](B3DInst* o) { TransformOne(engine, o, *camera); });
}

void B3D_PlaceCameraRelative(B3DEngine& engine, B3DScene* scene, B3DCamera* camera,
                             int32_t frameDelay) {
  if (scene == nullptr || camera == nullptr) return;
  const bool relative = (camera->cameraFlags & kCameraRelative) != 0;
  size_t at = 0;
  for (ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next, ++at) {
    FetchInstHint<0, offsetof(B3DInst, worldPosition), offsetof(B3DInst, cameraPosition)>(
        *scene, at + kInstAhead);
    B3DInst* top = InstOf(n);
    if (relative) PlaceRelative(engine, *top, *camera, frameDelay);
    B3D_TransformInstTree(engine, top, camera);
  }
  // Trees hung on the scene's cameras are in the scene as well.
  for (ListNode* c = scene->cameras.head(); !ListHead::isEnd(c); c = c->next) {
    B3DInst* owner = InstOf(c);
    for (ListNode* n = owner->children.head(); !ListHead::isEnd(n); n = n->next)
      B3D_TransformInstTree(engine, InstOf(n), camera);
  }
}

void B3D_UpdateCameraMotion(B3DCamera* camera, int32_t now) {
  if (camera == nullptr) return;
  if (camera->motionTime != 0) {
    const int32_t dt = foundation::TimeDiffSigned(now, camera->motionTime);
    const double dx = static_cast<double>(camera->position.x) - camera->motionPosition.x;
    const double dy = static_cast<double>(camera->position.y) - camera->motionPosition.y;
    const double dz = static_cast<double>(camera->position.z) - camera->motionPosition.z;
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (dt > 0 && dt < kLongPause && distance < static_cast<double>(kJumpDistance)) {
      for (int axis = 0; axis < 3; ++axis) {
        const int64_t moved =
            int64_t{Component(camera->position, axis)} - Component(camera->motionPosition, axis);
        Component(camera->velocity, axis) = Sat32(moved * 1000 / dt);
        const int64_t turned = int64_t{camera->rotation[6 + axis]} - camera->motionRotation[6 + axis];
        Component(camera->forwardRate, axis) = Sat32(turned * 1000 / dt);
      }
    }
    Vector3 xAxis{camera->rotation[0], camera->rotation[1], camera->rotation[2]};
    Vector3 yAxis{camera->rotation[3], camera->rotation[4], camera->rotation[5]};
    foundation::MatrixMulVector(camera->motionRotation, xAxis, xAxis);
    foundation::MatrixMulVector(camera->motionRotation, yAxis, yAxis);
    const int32_t alpha = RollPart(xAxis.x, xAxis.y, xAxis.z, false);
    const int32_t beta = RollPart(yAxis.x, yAxis.y, yAxis.z, true);
    camera->roll = (camera->roll - (alpha + beta) / 2) & 0xFFFF;
  }
  camera->motionTime = now;
  camera->motionPosition = camera->position;
  camera->motionRotation = camera->rotation;
}

void B3D_InstSetRot(B3DInst* object, int32_t angle1, int32_t angle2, int32_t angle3) {
  if (object != nullptr) foundation::MatrixFromAngles(object->rotation, angle1, angle2, angle3);
}

namespace {

// Each object of a walk is marked on its own; the walk's top marks the
// objects above it once (marking up the parents from every object of a
// deep tree would take the square of its depth).
void SetScaleOfOne(B3DInst* o, Fixed x, Fixed y, Fixed z) {
  o->scale[0] = x;
  o->scale[1] = y;
  o->scale[2] = z;
  o->radius = o->size * std::max({x, y, z});
  o->totalSize = Units(-1);
}

// The total size of an object whose children's totals are known.
Units TotalSizeFromChildren(const B3DInst& object) {
  Units total = object.radius;
  for (const ListNode* n = object.children.head(); !ListHead::isEnd(n); n = n->next) {
    const auto& child = *reinterpret_cast<const B3DInst*>(n);
    for (int axis = 0; axis < 3; ++axis) {
      // A size follower's offset is a part of this object's size.
      const int32_t p = Component(child.position, axis);
      const Units reach =
          (child.flags & kInstFollowParentSize) != 0 ? Fixed::Raw(p) * object.size : Units(p);
      total = std::max(total, child.totalSize + foundation::Abs(reach));
    }
  }
  return std::max(total, Units(0));
}

}  // namespace

int B3D_InstSetScale(B3DInst* object, Fixed x, Fixed y, Fixed z) {
  if (object == nullptr) return 1;
  // The object and the size followers hanging from it, follower below
  // follower.
  WalkTree(object, [&](B3DInst* o) {
    if (o != object && (o->flags & kInstFollowParentSize) == 0) return false;
    SetScaleOfOne(o, x, y, z);
    return true;
  });
  SetTotalSizeDirty(object);
  return 1;
}

void B3D_InstTreeSetScale(B3DInst* object, Fixed x, Fixed y, Fixed z) {
  if (object == nullptr) return;
  // The tree call goes on through plain children only; a size follower is
  // reached by B3D_InstSetScale, which goes on through size followers only,
  // so the plain children of a follower keep their scale.
  WalkTree(object, [&](B3DInst* o) {
    if (o != object && (o->flags & kInstFollowParentSize) == 0 && o->parent != object &&
        (o->parent->flags & kInstFollowParentSize) != 0)
      return false;
    SetScaleOfOne(o, x, y, z);
    return true;
  });
  SetTotalSizeDirty(object);
}

int B3D_InstSetSize(B3DInst* object, Units size) {
  if (object == nullptr) return 0;
  if (object->size == Units(0) && !object->children.empty()) return 0;
  // Each child keeps its size in proportion to its parent's: it is scaled
  // by its parent's new size over the parent's old one. The objects on the
  // way down from `object` keep their old and new sizes here.
  struct Resized {
    const B3DInst* object;
    Units old, now;
  };
  // Effects resize their instances every frame: the path's memory is kept
  // from call to call.
  thread_local std::vector<Resized> pathHome;
  foundation::ScratchList<Resized> pathList(pathHome);
  std::vector<Resized>& path = *pathList;
  WalkTree(object, [&](B3DInst* o) {
    Units now = size;
    if (o != object) {
      while (!path.empty() && path.back().object != o->parent) path.pop_back();
      if (path.empty()) return false;
      now = foundation::MulDiv(o->size, path.back().now, path.back().old);
      // A sizeless parent of children cannot pass a proportion on.
      if (o->size == Units(0) && !o->children.empty()) return false;
    }
    path.push_back({o, o->size, now});
    o->size = now;
    o->radius = now;
    o->scale[0] = o->scale[1] = o->scale[2] = Fixed::One();
    o->totalSize = Units(-1);
    return true;
  });
  SetTotalSizeDirty(object);
  return 1;
}

Units B3D_InstGetTotalSize(B3DInst* object) {
  if (object == nullptr) return Units(0);
  if (object->totalSize >= Units(0)) return object->totalSize;
  // Children first, each only while its total is not known; every object
  // is worked out once, so a deep tree costs one pass.
  struct Pending {
    B3DInst* object;
    const ListNode* next;  // the child to look at next
  };
  thread_local std::vector<Pending> stackHome;
  foundation::ScratchList<Pending> stackList(stackHome);
  std::vector<Pending>& stack = *stackList;
  stack.push_back({object, object->children.head()});
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (!ListHead::isEnd(top.next)) {
      auto* child = reinterpret_cast<B3DInst*>(const_cast<ListNode*>(top.next));
      top.next = top.next->next;
      if (child->totalSize < Units(0)) stack.push_back({child, child->children.head()});
      continue;
    }
    top.object->totalSize = TotalSizeFromChildren(*top.object);
    stack.pop_back();
  }
  return object->totalSize;
}

void B3D_UpdateInstTreeWorld(B3DInst* top) {
  if (top != nullptr) TransformTree(top);
}

}  // namespace b3d
