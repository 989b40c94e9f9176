/*
 * Converts 16.16 rotations, positions and body points into the collision library's float
 * coordinates and contacts back again, runs one query between two placed models, and builds small
 * shapes as models. The axis swap used on the way in is its own inverse, so contacts return
 * through the same swap. A model is created, filled with triangles, then ended before it is handed
 * out; a failure at any of these steps gives null. Query results stay in the caller's context.
 */
#include "collision/instance_collision.h"

#include <algorithm>
#include <cstdint>

namespace collision {
namespace {

constexpr float kUnit = 65536.0f;

// Collision axis i is instance axis kSwap[i].
constexpr int kSwap[3] = {1, 0, 2};

// Values needing more than 24 significant bits are rounded by the cast; dividing by a power of two
// adds no further error.
float Unit(int32_t fixed) { return static_cast<float>(fixed) / kUnit; }

// e = d when d is positive, else c.
float BackLength(int32_t c, int32_t d) { return d > 0 ? Unit(d) : Unit(c); }

CollisionModelPtr ModelOf(CollisionContext& context,
                          std::initializer_list<std::array<Vec3, 3>> triangles) {
  CollisionModelPtr model = CreateCollisionModel(context);
  if (!model) return nullptr;
  int32_t id = 0;
  for (const auto& t : triangles)
    if (AddCollisionTriangle(*model, t[0], t[1], t[2], id++) != kCollideOk) return nullptr;
  if (EndCollisionModel(*model) != kCollideOk) return nullptr;
  return model;
}

}  // namespace

Mat3 ToCollisionRotation(const foundation::Matrix3& rotation) {
  Mat3 r;
  // Swapping the roles of i and j transposes: r[0][1] reads rotation[1] (row 0, column 1), and
  // r[0][2] reads rotation[7].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = Unit(rotation[3 * kSwap[j] + kSwap[i]]);
  return r;
}

Vec3 ToCollisionPosition(const foundation::Vector3& position) {
  return {static_cast<float>(position.y), static_cast<float>(position.x),
          static_cast<float>(position.z)};
}

Vec3 BodyPointToModel(const foundation::Vector3& point) {
  return {Unit(point.y), Unit(point.x), Unit(point.z)};
}

// With size 100, model point (0.5, 0.25, -1) gives (25, 50, -100).
foundation::Vector3 ContactFromModel(const Vec3& point, foundation::Units size) {
  const float s = static_cast<float>(size.value());
  return {foundation::TruncToInt32(s * point[1]), foundation::TruncToInt32(s * point[0]),
          foundation::TruncToInt32(s * point[2])};
}

int CollideInstModels(CollisionContext& context, const CollisionModel* model1,
                      const InstPlacement& inst1, const CollisionModel* model2,
                      const InstPlacement& inst2, uint32_t mode, int32_t contactLimit,
                      float depthLimit, float* bestDepth) {
  if (model1 == nullptr || model2 == nullptr) return 0;
  const int result = CollideModelsEx(
      context, ToCollisionRotation(inst1.rotation), ToCollisionPosition(inst1.position),
      static_cast<float>(inst1.size.value()), *model1, ToCollisionRotation(inst2.rotation),
      ToCollisionPosition(inst2.position), static_cast<float>(inst2.size.value()), *model2, mode,
      contactLimit, depthLimit, bestDepth);
  // A failed query counts as no contact, whatever the counter holds. Callers then read
  // context.point1 for model1 and point2 for model2, so argument order matters.
  return result == kCollideOk && context.contacts > 0 ? 1 : 0;
}

CollisionModelPtr MakeCrossModel(CollisionContext& context, int32_t a, int32_t b, int32_t c,
                                 int32_t d) {
  const float fa = Unit(a), fb = Unit(b), fc = Unit(c), e = BackLength(c, d);
  return ModelOf(context, {{{{0, fa, -e}, {0, -fa, -e}, {0, 0, fc}}},
                           {{{fb, 0, fc}, {-fb, 0, fc}, {0, 0, -e}}}});
}

CollisionModelPtr MakeDiamondModel(CollisionContext& context, int32_t a, int32_t b, int32_t c,
                                   int32_t d) {
  const float fa = Unit(a), fb = Unit(b), fc = Unit(c), e = BackLength(c, d);
  const Vec3 aPlus{0, fa, 0}, aMinus{0, -fa, 0}, bPlus{fb, 0, 0}, bMinus{-fb, 0, 0};
  const Vec3 back{0, 0, -e}, front{0, 0, fc};
  // Vertex order makes all eight normals point outward for positive sizes; the first four
  // triangles close the back half.
  return ModelOf(context, {{{aPlus, bPlus, back}},
                           {{aMinus, back, bPlus}},
                           {{aMinus, bMinus, back}},
                           {{aPlus, back, bMinus}},
                           {{aPlus, bMinus, front}},
                           {{aMinus, front, bMinus}},
                           {{aMinus, bPlus, front}},
                           {{aPlus, front, bPlus}}});
}

CollisionModelPtr MakeSweptCrossModel(CollisionContext& context, int32_t a, int32_t b, int32_t c,
                                      int32_t d) {
  if (c <= 0) return nullptr;
  // 64-bit, since 3c can exceed int32; being longer than 2c, it yields a single segment.
  const int64_t length = d > 0 ? int64_t{d} : 3 * int64_t{c};
  // Rounded up: c = 65536 and d = 49152 give 3 segments, starting at -65536, -16384 and 32768, the
  // last cut short at c.
  const int64_t segments = (2 * int64_t{c} + length - 1) / length;
  if (segments > kMaxSweptSegments) return nullptr;
  CollisionModelPtr model = CreateCollisionModel(context);
  if (!model) return nullptr;
  const float fa = Unit(a), fb = Unit(b);
  int32_t id = 0;
  for (int64_t z = -int64_t{c}; z < c; z += length) {
    const float z0 = Unit(static_cast<int32_t>(z));
    const float z1 = Unit(static_cast<int32_t>(std::min<int64_t>(z + length, c)));
    const Vec3 quads[2][4] = {{{0, fa, z0}, {0, -fa, z0}, {0, -fa, z1}, {0, fa, z1}},
                              {{fb, 0, z0}, {-fb, 0, z0}, {-fb, 0, z1}, {fb, 0, z1}}};
    for (const auto& q : quads) {
      // Both triangles share the diagonal q[1]-q[3]; a segment takes four consecutive ids.
      if (AddCollisionTriangle(*model, q[0], q[1], q[3], id++) != kCollideOk ||
          AddCollisionTriangle(*model, q[1], q[2], q[3], id++) != kCollideOk)
        return nullptr;
    }
  }
  if (EndCollisionModel(*model) != kCollideOk) return nullptr;
  return model;
}

}  // namespace collision
