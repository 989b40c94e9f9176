#pragma once
// Collision models: soups of triangles turned once into binary trees of
// oriented boxes, and the query that says whether two placed models touch
// and where.
//
// A model is created open, receives triangles, is built once and then only
// queried. A query places each model by a rotation R, a translation T and a
// uniform scale s (a model point v lands at s R v + T), descends both trees
// at once, drops box pairs that a separating axis keeps apart, and tests
// triangle pairs at the leaves. Everything is single precision with a fixed
// order of every sum (see kernels.h), so answers do not depend on the
// machine or the build.
//
// The library's state (the results of the last query, the query modes, the
// memory counter) lives in a CollisionContext. The 3D engine owns one; a
// model remembers the context that counts its memory, and must be freed
// before it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "collision/kernels.h"

namespace collision {

// Result codes.
inline constexpr int kCollideOk = 0;
inline constexpr int kCollideOutOfMemory = 1;
inline constexpr int kCollideContactListFull = 2;
inline constexpr int kCollideNotBuilt = 3;
inline constexpr int kCollideAlreadyBuilt = 4;
inline constexpr int kCollideNoTriangles = 5;

// The contact flag of CollideModels: stop at the first contact. Any other
// value finds every contact.
inline constexpr int kFirstContact = 2;
// Query mode bits (CollideModelsEx, or set by the 3D engine):
// stop at the contact limit and keep only contacts nearer than the best
// depth so far;
inline constexpr uint32_t kModeNearest = 4;
// ignore contacts whose depth exceeds the depth limit in magnitude.
inline constexpr uint32_t kModeDepthLimit = 8;

// A node of a model's tree. Its orientation and centre are relative to the
// parent box (the root's to the model); half sizes lie along R's columns.
struct CollisionBox {
  Mat3 R{};
  Vec3 T{};
  Vec3 d{};
  int32_t firstChild = -1;  // index of the first child, the second follows it; -1 for a leaf
  int32_t triangle = -1;    // a leaf's triangle index, -1 for inner boxes
  bool isLeaf() const { return firstChild < 0; }
};

struct CollisionContext;

enum class BuildState : int32_t { Fresh = 0, Open = 1, Built = 3 };

struct CollisionModel {
  CollisionModel() = default;
  explicit CollisionModel(CollisionContext& owner) : context(&owner) {}
  // Releases the boxes and triangles.
  ~CollisionModel();
  CollisionModel(const CollisionModel&) = delete;
  CollisionModel& operator=(const CollisionModel&) = delete;

  CollisionContext* context = nullptr;  // counts the blocks below
  CollisionBox* boxes = nullptr;        // 2n once built; the root first
  int32_t boxCapacity = 0;
  CollisionTriangle* triangles = nullptr;
  int32_t triangleCount = 0;
  int32_t triangleCapacity = 0;
  BuildState buildState = BuildState::Fresh;
};

using CollisionModelPtr = std::unique_ptr<CollisionModel>;

struct ContactPair {
  int32_t id1 = 0, id2 = 0;
};

// The library's state: what the original kept module-wide.
struct CollisionContext {
  CollisionContext() = default;
  ~CollisionContext();
  CollisionContext(const CollisionContext&) = delete;
  CollisionContext& operator=(const CollisionContext&) = delete;

  // Counters of the last query.
  int32_t boxTests = 0;
  int32_t triangleTests = 0;
  int32_t contacts = 0;

  // Query modes, kept from one query to the next until set again.
  uint32_t mode = 0;
  int32_t contactLimit = 0;
  int32_t depthLimit = 0;
  float* bestDepth = nullptr;

  // The contact points of the last accepted contact: point 1 is the
  // centroid of model 1's triangle in model 1's coordinates; point 2 the
  // centroid of model 2's triangle in model 2's coordinates, or in the
  // depth modes (0, 0, depth).
  Vec3 point1{};
  Vec3 point2{};

  // Bytes of every block the library holds for models and the contact list.
  int64_t bytesHeld = 0;

  // The pairs stored by AddContactPair.
  ContactPair* pairs = nullptr;
  int32_t pairCount = 0;
  int32_t pairCapacity = 0;

  bool initialised = false;

  // State of the running query.
  bool firstContact = false;
  Mat3 mR{};  // carries model 1 into model 2's frame: ms mR v + mT
  Vec3 mT{};
  float ms = 1.0f;

  // Scratch space of the build and the descent (never shrinks; not counted
  // in bytesHeld, being the equivalent of the call stack).
  // A box pair of the descent with box 2's rotation (by rows) and centre
  // in box 1's frame, each padded to four floats for vector loads; the
  // padding is zero.
  struct alignas(16) PairItem {
    float R[3][4];
    float T[4];
    int32_t b1, b2;
  };
  std::vector<PairItem> pairStack;
};

// --- Building ------------------------------------------------------------------

// A new empty model, open for triangles; null when no memory is left.
CollisionModelPtr CreateCollisionModel(CollisionContext& context);

// Appends a triangle. 0; 4 when the model is built; 1 when the triangle
// array cannot grow (the model is then unchanged).
int AddCollisionTriangle(CollisionModel& model, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                         int32_t id);
// The same with the id first.
int AddCollisionTriangleWithId(CollisionModel& model, int32_t id, const Vec3& p1, const Vec3& p2,
                               const Vec3& p3);

// Builds the tree. 0 (the model is then built); 5 without triangles; 4
// when already built; 1 when memory ran out (the model then keeps its
// triangles and no tree).
int EndCollisionModel(CollisionModel& model);
// The leaf box of one triangle, in the triangle's coordinates: its first
// axis along the longest edge (ties go to p3 - p1), its third along the
// normal, fitted to the corners; its triangle index 0.
CollisionBox LeafBoxOf(const CollisionTriangle& triangle);
// EndCollisionModel on up to `threads` threads (1: on the calling thread
// alone); the tree is the same to the bit whatever the number.
// EndCollisionModel itself takes kBuildThreads (or the processor's count,
// if fewer) for models of kThreadedBuildTriangles or more.
int EndCollisionModelOnThreads(CollisionModel& model, int threads);
inline constexpr int32_t kThreadedBuildTriangles = 16384;
inline constexpr unsigned kBuildThreads = 8;
// Another name for EndCollisionModel.
int BuildCollisionModel(CollisionModel& model);

// Releases the boxes and triangles; the model is then fresh and empty.
void FreeCollisionModel(CollisionModel& model);
// Resets a model record in place to a fresh, empty model counted by
// `context`, releasing what it held.
void InitCollisionModel(CollisionModel& model, CollisionContext& context);
// Frees the model and deletes the record.
void DeleteCollisionModel(CollisionModel* model);

// The next capacity of a growing array: doubled, 1 from 0; -1 when the
// double would pass `limit`.
int32_t GrowCapacity(int32_t capacity, int32_t limit);
// The most triangles a model takes: its tree of 2n boxes must stay
// countable in 32 bits.
inline constexpr int32_t kMaxCollisionTriangles = 0x3FFFFFFF;

// --- Queries -------------------------------------------------------------------

// Do models 1 and 2, placed by (R1, T1, s1) and (R2, T2, s2), touch? 0
// after the query, with its answer in the context's counters and contact
// points; 3 when a model is not built (the context is then untouched). The
// context's mode word applies: the depth modes and contact limit stay set
// from whoever set them last. A scale that is not a positive finite number
// places the model nowhere: the query finds no contact.
int CollideModels(CollisionContext& context, const Mat3& R1, const Vec3& T1, float s1,
                  const CollisionModel& model1, const Mat3& R2, const Vec3& T2, float s2,
                  const CollisionModel& model2, int contactFlag);
// CollideModels with both scales 1.
int CollideModelsUnit(CollisionContext& context, const Mat3& R1, const Vec3& T1,
                      const CollisionModel& model1, const Mat3& R2, const Vec3& T2,
                      const CollisionModel& model2, int contactFlag);
// Stores the mode word, the contact limit, the depth limit (truncated to an
// integer) and the best-depth address, then runs CollideModels with the
// mode word less its two depth bits as the contact flag.
int CollideModelsEx(CollisionContext& context, const Mat3& R1, const Vec3& T1, float s1,
                    const CollisionModel& model1, const Mat3& R2, const Vec3& T2, float s2,
                    const CollisionModel& model2, uint32_t mode, int32_t contactLimit,
                    float depthLimit, float* bestDepth);

// The contact count of the last query.
int32_t CollisionContactCount(CollisionContext& context);
// Clears the three counters and the contact list.
void ResetCollisionCounters(CollisionContext& context);
// Appends a pair of triangle ids to the contact list (capacity 10, doubled
// when full). 0, or 2 when the list cannot grow.
int AddContactPair(CollisionContext& context, int32_t id1, int32_t id2);
// Does nothing beyond the first-use step every entry point takes.
void CollisionIdle(CollisionContext& context);

// Bytes the library holds, and the kilobytes the statistics line shows.
inline int32_t CollisionKilobytes(const CollisionContext& context) {
  return static_cast<int32_t>(context.bytesHeld / 1024);
}

}  // namespace collision
