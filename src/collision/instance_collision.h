#pragma once
// Collision models of bodies and the queries on placed 3D instances.
//
// A body's model is built on demand from one of its meshes (or as a small
// cross or diamond) and shared by every instance of the body; an instance
// takes part in queries once it is marked collidable. Three questions are
// answered: do two instance trees touch, and where; which part of a tree
// does a probe instance hit first along its forward (z) axis; and do two
// placed bodies touch.
//
// Collision coordinates list an instance's y axis first and its x axis
// second: a point (x, y, z) of an instance frame is (y, x, z) here. Model
// coordinates are a body's unit coordinates (16.16 values / 65536); an
// instance's size (world units) is its model's scale, and its world
// position (world units) its translation, so results come back in world
// units.
//
// The library does not know the 3D engine's records. The engine supplies
// them through a view, a class W that satisfies InstanceWorld below; the
// query templates are instantiated with it.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

#include "collision/collision_model.h"
#include "foundation/fixed_math.h"
#include "foundation/units.h"

namespace collision {

// Instance flag bits read and written here.
inline constexpr uint32_t kInstFollowsParentSize = 0x40;
inline constexpr uint32_t kInstCollidable = 0x1000000;
inline constexpr uint32_t kInstSkipModelTest = 0x8000000;

// "Collisions" table values: no model for the body; the mesh number (low
// 8 bits) with every face used; no entry (the caller's mesh applies).
inline constexpr int32_t kCollisionsNone = -1;
inline constexpr int32_t kCollisionsNoEntry = -2;
inline constexpr int32_t kCollisionsMeshMask = 0xFF;
inline constexpr int32_t kCollisionsEveryFace = 0x100;
// Parts with any of these flags are not solid (unless every face is used).
inline constexpr uint32_t kPartFlagsNotSolid = 0xA0;

// The probe query's depth modes and contact limit.
inline constexpr uint32_t kProbeMode = kModeNearest | kModeDepthLimit;
inline constexpr int32_t kProbeContactLimit = 8;

// What the engine must offer. Inst and Body are its own records; the
// accessors are cheap reads except body(), which may load the body.
template <class W>
concept InstanceWorld = requires(W& w, typename W::Inst& inst, const typename W::Inst& cinst,
                                 typename W::Body& body, int32_t n, uint32_t u) {
  // Instances. flags(): the first flag word. size(): the radius of the
  // body at scale 1. totalSize(): the radius including all children (the
  // engine may recompute it). World and local placements: positions in
  // world units (a size follower's local position in 16.16 parts of its
  // parent's size), rotations 16.16 acting on row vectors (local ones
  // relative to the parent). Children in list order: firstChild, then
  // nextSibling until null.
  { w.flags(cinst) } -> std::same_as<uint32_t>;
  w.setFlags(inst, u);
  { w.size(cinst) } -> std::same_as<foundation::Units>;
  { w.totalSize(inst) } -> std::same_as<foundation::Units>;
  { w.worldPosition(cinst) } -> std::convertible_to<foundation::Vector3>;
  { w.worldRotation(cinst) } -> std::convertible_to<foundation::Matrix3>;
  { w.localPosition(cinst) } -> std::convertible_to<foundation::Vector3>;
  { w.localRotation(cinst) } -> std::convertible_to<foundation::Matrix3>;
  { w.firstChild(inst) } -> std::same_as<typename W::Inst*>;
  { w.nextSibling(inst) } -> std::same_as<typename W::Inst*>;
  // The contact results an instance keeps: the contact point (world
  // units, in the instance's own frame) and the partner (the instance of the same
  // tree that touched); and the mesh its collision model was made from.
  { w.contactPoint(inst) } -> std::same_as<foundation::Vector3&>;
  { w.contactPartner(inst) } -> std::same_as<typename W::Inst*&>;
  w.setCollisionMesh(inst, n);
  // The body: its number (negative for none), the record through the body
  // cache (null when it cannot be had), and its shared model slot.
  { w.bodyNumber(cinst) } -> std::same_as<int32_t>;
  { w.body(inst) } -> std::same_as<typename W::Body*>;
  { w.collisionModel(body) } -> std::same_as<CollisionModelPtr&>;
  // The body's meshes: points (16.16 unit coordinates), parts with their
  // flags, face groups with their translucency, faces as three point
  // indices (which need not be valid: faces with bad indices are skipped).
  { w.meshCount(body) } -> std::same_as<int32_t>;
  { w.pointCount(body, n) } -> std::same_as<int32_t>;
  { w.point(body, n, n) } -> std::convertible_to<foundation::Vector3>;
  { w.partCount(body, n) } -> std::same_as<int32_t>;
  { w.partFlags(body, n, n) } -> std::same_as<uint32_t>;
  { w.groupCount(body, n, n) } -> std::same_as<int32_t>;
  { w.groupTranslucent(body, n, n, n) } -> std::same_as<bool>;
  { w.faceCount(body, n, n, n) } -> std::same_as<int32_t>;
  { w.face(body, n, n, n, n) } -> std::same_as<std::array<int32_t, 3>>;
  // The "Collisions" table: the builder's lookup of a body number, and the
  // store of a value (only numbers with an entry are ever stored).
  { w.collisionsEntry(n) } -> std::same_as<int32_t>;
  w.setCollisionsEntry(n, n);
};

// --- Coordinates -------------------------------------------------------------

// An instance's world rotation as a collision-library rotation: divided by
// 65536, transposed (the library's matrices act on column vectors) and
// permuted into collision coordinates.
Mat3 ToCollisionRotation(const foundation::Matrix3& rotation);
// A position (world units) in collision coordinates, not divided.
Vec3 ToCollisionPosition(const foundation::Vector3& position);
// A 16.16 body point in model coordinates: (y, x, z) / 65536.
Vec3 BodyPointToModel(const foundation::Vector3& point);
// A model point back in the instance's axes, times the size, truncated.
foundation::Vector3 ContactFromModel(const Vec3& point, foundation::Units size);

// Whether a body number has an entry in the engine's id tables.
constexpr bool InCollisionsTable(int32_t bodyNumber) {
  return (bodyNumber >= 0 && bodyNumber <= 999) || (bodyNumber >= 10000 && bodyNumber <= 10999);
}

// --- Placed bodies -------------------------------------------------------------

struct InstPlacement {
  foundation::Matrix3 rotation;  // world rotation, 16.16
  foundation::Vector3 position;  // world position, world units
  foundation::Units size{};      // the model's scale
};

// Places both models at their instances, stores the query modes (the depth
// limit truncated to an integer) and runs the query with the mode word
// less its depth bits as the contact flag. 1 when at least one contact was
// found; 0 when not, or when either model is missing or unbuilt.
int CollideInstModels(CollisionContext& context, const CollisionModel* model1,
                      const InstPlacement& inst1, const CollisionModel* model2,
                      const InstPlacement& inst2, uint32_t mode, int32_t contactLimit,
                      float depthLimit, float* bestDepth);

// --- Small models ----------------------------------------------------------------
// Half sizes a (along the instance's x axis, first in collision
// coordinates), b, c (forward) and the back length d, all 16.16; a d that
// is not positive means c. Null when no memory is left.

// Two crossed triangles: one in the instance's x-z plane with its base at
// the back and its tip forward, one in the y-z plane the other way round.
CollisionModelPtr MakeCrossModel(CollisionContext& context, int32_t a, int32_t b, int32_t c,
                                 int32_t d);
// A double pyramid of eight triangles around the equator (+-a, +-b), with
// its tips at the back and forward.
CollisionModelPtr MakeDiamondModel(CollisionContext& context, int32_t a, int32_t b, int32_t c,
                                   int32_t d);
// Crossed quads (four triangles a segment) swept along z from -c to +c in
// segments of length d (3c when d is not positive). Null as well when c is
// not positive or the sweep would need more than kMaxSweptSegments.
inline constexpr int32_t kMaxSweptSegments = 4096;
CollisionModelPtr MakeSweptCrossModel(CollisionContext& context, int32_t a, int32_t b, int32_t c,
                                      int32_t d);

// --- Models of bodies ------------------------------------------------------------

// Whether a part of the mesh that may be solid (no flag of
// kPartFlagsNotSolid) has an untranslucent face group with faces.
template <InstanceWorld W>
bool MeshHasSolidFaces(W& w, typename W::Body& body, int32_t mesh) {
  for (int32_t part = 0; part < w.partCount(body, mesh); ++part) {
    if ((w.partFlags(body, mesh, part) & kPartFlagsNotSolid) != 0) continue;
    for (int32_t g = 0; g < w.groupCount(body, mesh, part); ++g)
      if (!w.groupTranslucent(body, mesh, part, g) && w.faceCount(body, mesh, part, g) > 0)
        return true;
  }
  return false;
}

// The built model of a mesh's faces in face order (ids 0, 1, 2 ... over
// the faces added), skipping parts that are not solid and translucent
// groups unless every face is wanted. Null when nothing could be built
// (no valid face, or no memory).
template <InstanceWorld W>
CollisionModelPtr BuildMeshModel(CollisionContext& context, W& w, typename W::Body& body,
                                 int32_t mesh, bool everyFace) {
  CollisionModelPtr model = CreateCollisionModel(context);
  if (!model) return nullptr;
  const int32_t points = w.pointCount(body, mesh);
  int32_t id = 0;
  for (int32_t part = 0; part < w.partCount(body, mesh); ++part) {
    if (!everyFace && (w.partFlags(body, mesh, part) & kPartFlagsNotSolid) != 0) continue;
    for (int32_t g = 0; g < w.groupCount(body, mesh, part); ++g) {
      if (!everyFace && w.groupTranslucent(body, mesh, part, g)) continue;
      for (int32_t f = 0; f < w.faceCount(body, mesh, part, g); ++f) {
        const std::array<int32_t, 3> face = w.face(body, mesh, part, g, f);
        bool valid = true;
        for (const int32_t i : face) valid = valid && i >= 0 && i < points;
        if (!valid) continue;
        const Vec3 p1 = BodyPointToModel(w.point(body, mesh, face[0]));
        const Vec3 p2 = BodyPointToModel(w.point(body, mesh, face[1]));
        const Vec3 p3 = BodyPointToModel(w.point(body, mesh, face[2]));
        if (AddCollisionTriangle(*model, p1, p2, p3, id) != kCollideOk) return nullptr;
        ++id;
      }
    }
  }
  if (EndCollisionModel(*model) != kCollideOk) return nullptr;
  return model;
}

// Gives the instance's body a model made from a mesh, unless it has one:
// the mesh the "Collisions" entry names, else `meshIndex` (the last mesh
// when beyond the count). A body with nothing solid is remembered as such
// (its entry becomes -1, or above 10999 the instance is skipped from then
// on) and gets no model. Marks the instance collidable and records the
// mesh index once the body has a model.
template <InstanceWorld W>
void InstMakeRapidBox(CollisionContext& context, W& w, typename W::Inst& inst, int32_t meshIndex) {
  const int32_t number = w.bodyNumber(inst);
  if (number < 0 || (w.flags(inst) & kInstSkipModelTest) != 0) return;
  typename W::Body* body = w.body(inst);
  if (body == nullptr) return;
  const int32_t entry = w.collisionsEntry(number);
  if (entry == kCollisionsNone) return;
  int32_t k = meshIndex;
  if (entry >= 0) k = entry & kCollisionsMeshMask;
  const bool everyFace = entry >= 0 && (entry & kCollisionsEveryFace) != 0;

  CollisionModelPtr& slot = w.collisionModel(*body);
  if (!slot) {
    const int32_t meshes = w.meshCount(*body);
    if (meshes <= 0) return;
    const int32_t mesh = k < 0 ? 0 : (k >= meshes ? meshes - 1 : k);
    if (!everyFace && !MeshHasSolidFaces(w, *body, mesh)) {
      if (InCollisionsTable(number))
        w.setCollisionsEntry(number, kCollisionsNone);
      else if (number > 10999)
        w.setFlags(inst, w.flags(inst) | kInstSkipModelTest);
      return;
    }
    slot = BuildMeshModel(context, w, *body, mesh, everyFace);
    if (!slot) return;
  }
  w.setFlags(inst, w.flags(inst) | kInstCollidable);
  w.setCollisionMesh(inst, k);
}

// The cross or diamond model for the instance's body, when it has none;
// the instance is then collidable.
template <InstanceWorld W, class MakeModel>
void GiveBodySmallModel(W& w, typename W::Inst& inst, MakeModel make) {
  typename W::Body* body = w.body(inst);
  if (body == nullptr) return;
  CollisionModelPtr& slot = w.collisionModel(*body);
  if (!slot) slot = make();
  if (slot) w.setFlags(inst, w.flags(inst) | kInstCollidable);
}

template <InstanceWorld W>
void InstMakeRapidCross(CollisionContext& context, W& w, typename W::Inst& inst, int32_t a,
                        int32_t b, int32_t c, int32_t d) {
  GiveBodySmallModel(w, inst, [&] { return MakeCrossModel(context, a, b, c, d); });
}

template <InstanceWorld W>
void InstMakeRapidDiamond(CollisionContext& context, W& w, typename W::Inst& inst, int32_t a,
                          int32_t b, int32_t c, int32_t d) {
  GiveBodySmallModel(w, inst, [&] { return MakeDiamondModel(context, a, b, c, d); });
}

// --- Queries on instance trees -----------------------------------------------------

namespace detail {

template <InstanceWorld W>
InstPlacement PlacementOf(W& w, const typename W::Inst& inst) {
  return {w.worldRotation(inst), w.worldPosition(inst), w.size(inst)};
}

template <InstanceWorld W>
const CollisionModel* ModelOf(W& w, typename W::Body& body) {
  return w.collisionModel(body).get();
}

// A child's contact point carried into its parent's frame: turned by the
// child's local rotation (as a row vector), plus its local position (scaled
// by the parent's size when the child follows it).
template <InstanceWorld W>
foundation::Vector3 CarryToParent(W& w, const typename W::Inst& parent, typename W::Inst& child) {
  foundation::Vector3 turned;
  foundation::VectorMulMatrix(w.localRotation(child), w.contactPoint(child), turned);
  foundation::Vector3 offset = w.localPosition(child);
  if ((w.flags(child) & kInstFollowsParentSize) != 0) {
    using foundation::Fixed;
    const foundation::Units size = w.size(parent);
    offset = {(Fixed::Raw(offset.x) * size).value(), (Fixed::Raw(offset.y) * size).value(),
              (Fixed::Raw(offset.z) * size).value()};
  }
  using foundation::Wrap32;
  return {Wrap32(int64_t{turned.x} + offset.x), Wrap32(int64_t{turned.y} + offset.y),
          Wrap32(int64_t{turned.z} + offset.z)};
}

// Whether two instances are too far apart to touch: the largest axis
// distance of their world positions is not below the sum of their radii
// (a radius of 0 or less stands for the instance's total size).
template <InstanceWorld W>
bool OutOfReach(W& w, typename W::Inst& a, typename W::Inst& b, int64_t distanceLimitA,
                foundation::Units radiusB) {
  const int64_t rb = (radiusB > foundation::Units(0) ? radiusB : w.totalSize(b)).value();
  return foundation::ChebyshevDistance(w.worldPosition(a), w.worldPosition(b)) >=
         distanceLimitA + rb;
}

// The deepest pair of trees the tests go into: parts nested deeper than
// this are not tested, so that no tree a script makes runs the recursion
// off the stack.
inline constexpr int kMaxTreeTestLevels = 256;

template <InstanceWorld W>
int TreeTest(CollisionContext& context, W& w, typename W::Inst& a, typename W::Inst& b,
             foundation::Units radiusA, foundation::Units radiusB, typename W::Inst*& partnerA,
             typename W::Inst*& partnerB, int levels = 0) {
  const int64_t ra = (radiusA > foundation::Units(0) ? radiusA : w.totalSize(a)).value();
  if (OutOfReach(w, a, b, ra, radiusB)) return 0;
  const uint32_t fa = w.flags(a), fb = w.flags(b);
  if ((fa & kInstCollidable) != 0 && (fb & kInstCollidable) != 0 &&
      (fa & kInstSkipModelTest) == 0) {
    typename W::Body* bodyA = w.body(a);
    typename W::Body* bodyB = w.body(b);
    if (bodyA == nullptr || bodyB == nullptr) return 0;
    if (CollideInstModels(context, ModelOf(w, *bodyA), PlacementOf(w, a), ModelOf(w, *bodyB),
                          PlacementOf(w, b), kFirstContact, 1, 0.0f, nullptr) != 0) {
      w.contactPoint(a) = ContactFromModel(context.point1, w.size(a));
      w.contactPoint(b) = ContactFromModel(context.point2, w.size(b));
      partnerA = &a;
      partnerB = &b;
      return 1;
    }
  }
  if (levels >= kMaxTreeTestLevels) return 0;
  for (typename W::Inst* c = w.firstChild(b); c != nullptr; c = w.nextSibling(*c)) {
    if ((w.flags(*c) & kInstCollidable) == 0) continue;
    if (const int r = TreeTest(context, w, a, *c, radiusA, foundation::Units(0), partnerA, partnerB, levels + 1)) {
      w.contactPoint(b) = CarryToParent(w, b, *c);
      return r;
    }
  }
  for (typename W::Inst* c = w.firstChild(a); c != nullptr; c = w.nextSibling(*c)) {
    if ((w.flags(*c) & kInstCollidable) == 0) continue;
    if (const int r = TreeTest(context, w, *c, b, foundation::Units(0), radiusB, partnerA, partnerB, levels + 1)) {
      w.contactPoint(a) = CarryToParent(w, a, *c);
      return r;
    }
  }
  return 0;
}

// The nearest hit of the probe in the subtree of `node`: the instance that
// reported it (a child of `node`, or `node` itself), or null.
template <InstanceWorld W>
typename W::Inst* ProbeVisit(CollisionContext& context, W& w, typename W::Inst& probe,
                             typename W::Body& probeBody, typename W::Inst& node,
                             foundation::Units range, foundation::Units treeRadius, int levels = 0) {
  if (OutOfReach(w, probe, node, range.value(), treeRadius)) return nullptr;
  typename W::Inst* hit = nullptr;
  const uint32_t flags = w.flags(node);
  if ((flags & kInstCollidable) != 0 && (flags & kInstSkipModelTest) == 0) {
    if (typename W::Body* body = w.body(node)) {
      const float probeSize = static_cast<float>(w.size(probe).value());
      foundation::Vector3& probeContact = w.contactPoint(probe);
      float best = static_cast<float>(probeContact.z) / probeSize;
      // The depth limit is truncated to whole model units of the probe.
      if (CollideInstModels(context, ModelOf(w, *body), PlacementOf(w, node), ModelOf(w, probeBody),
                            PlacementOf(w, probe), kProbeMode, kProbeContactLimit,
                            static_cast<float>(range.value()) / probeSize, &best) != 0) {
        probeContact.z = foundation::TruncToInt32(probeSize * best);
        w.contactPoint(node) = ContactFromModel(context.point1, w.size(node));
        hit = &node;
      }
    }
  }
  if (levels >= kMaxTreeTestLevels) return hit;
  for (typename W::Inst* c = w.firstChild(node); c != nullptr; c = w.nextSibling(*c)) {
    if ((w.flags(*c) & kInstCollidable) == 0) continue;
    if (ProbeVisit(context, w, probe, probeBody, *c, range, treeRadius, levels + 1) != nullptr) {
      w.contactPoint(node) = CarryToParent(w, node, *c);
      hit = c;
    }
  }
  return hit;
}

template <InstanceWorld W>
void ClearContact(W& w, typename W::Inst& inst) {
  w.contactPoint(inst) = foundation::Vector3{};
  w.contactPartner(inst) = nullptr;
}

}  // namespace detail

// Do trees A and B touch? Radii of 0 or less stand for the roots' total
// sizes. Clears both roots' contact results first. 1 on the first contact
// found: each root's contact point is then in its own frame, and its
// partner is the instance of its tree that touched.
template <InstanceWorld W>
int CollideTrees(CollisionContext& context, W& w, typename W::Inst& a, typename W::Inst& b,
                 foundation::Units radiusA, foundation::Units radiusB) {
  detail::ClearContact(w, a);
  detail::ClearContact(w, b);
  return detail::TreeTest(context, w, a, b, radiusA, radiusB, w.contactPartner(a),
                          w.contactPartner(b));
}

template <InstanceWorld W>
int CollideInsts(CollisionContext& context, W& w, typename W::Inst& a, typename W::Inst& b) {
  return CollideTrees(context, w, a, b, foundation::Units(0), foundation::Units(0));
}

// The nearest part of the tree that the probe's model meets along the
// probe's forward axis within `range` (world units; it is taken in whole
// model units of the probe, so a range below the probe's size finds only
// contacts at depth 0). 1 with the probe's contact z set to the
// distance, the probe as its own partner, the tree root's partner the
// instance hit (the root or one of its children) and the root's contact
// point in its frame; 0 otherwise.
template <InstanceWorld W>
int CollideInstWithTree(CollisionContext& context, W& w, typename W::Inst& probe,
                        typename W::Inst& tree, foundation::Units range,
                        foundation::Units treeRadius) {
  detail::ClearContact(w, probe);
  detail::ClearContact(w, tree);
  if ((w.flags(probe) & kInstCollidable) == 0) return 0;
  typename W::Body* probeBody = w.body(probe);
  if (probeBody == nullptr) return 0;
  // A probe without size has no extent to meet anything with.
  if (w.size(probe) <= foundation::Units(0)) return 0;
  w.contactPoint(probe).z = std::numeric_limits<int32_t>::max();
  typename W::Inst* hit =
      detail::ProbeVisit(context, w, probe, *probeBody, tree, range, treeRadius);
  if (hit == nullptr) return 0;
  w.contactPartner(probe) = &probe;
  w.contactPartner(tree) = hit;
  return 1;
}

}  // namespace collision
