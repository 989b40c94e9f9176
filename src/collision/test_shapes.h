#pragma once
// Shapes for the collision tests and benchmark: cubes, random triangle
// soups and random placements from a private seeded generator.

#include <cmath>
#include <cstdint>
#include <vector>

#include "collision/collision_model.h"
#include "foundation/random.h"

namespace collision::test_shapes {

// Uniform in [0, 1), 30 bits from two draws.
inline float Uniform(foundation::RandomGenerator& g) {
  const int32_t hi = g.next(), lo = g.next();
  return static_cast<float>((hi << 15) | lo) / 1073741824.0f;
}
inline float Between(foundation::RandomGenerator& g, float lo, float hi) {
  return lo + (hi - lo) * Uniform(g);
}

// A rotation from a random unit quaternion.
inline Mat3 RandomRotation(foundation::RandomGenerator& g) {
  double q[4], n2 = 0;
  do {
    n2 = 0;
    for (double& c : q) {
      c = Between(g, -1.0f, 1.0f);
      n2 += c * c;
    }
  } while (n2 < 1e-4 || n2 > 1.0);
  const double n = std::sqrt(n2);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const auto f = [](double v) { return static_cast<float>(v); };
  return {{{f(1 - 2 * (y * y + z * z)), f(2 * (x * y - w * z)), f(2 * (x * z + w * y))},
           {f(2 * (x * y + w * z)), f(1 - 2 * (x * x + z * z)), f(2 * (y * z - w * x))},
           {f(2 * (x * z - w * y)), f(2 * (y * z + w * x)), f(1 - 2 * (x * x + y * y))}}};
}

// The twelve triangles of an axis-aligned cube.
inline std::vector<CollisionTriangle> Cube(float half, const Vec3& centre = {0, 0, 0}) {
  std::vector<CollisionTriangle> out;
  const auto corner = [&](int i) {
    return Vec3{centre[0] + ((i & 1) ? half : -half), centre[1] + ((i & 2) ? half : -half),
                centre[2] + ((i & 4) ? half : -half)};
  };
  // Each face as four corners in order around it.
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  int32_t id = 0;
  for (const auto& f : faces) {
    out.push_back({id++, corner(f[0]), corner(f[1]), corner(f[2])});
    out.push_back({id++, corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return out;
}

// n triangles with vertices within `extent` of centres spread through a
// ball of radius 1.
inline std::vector<CollisionTriangle> RandomSoup(foundation::RandomGenerator& g, int32_t n,
                                                 float extent) {
  std::vector<CollisionTriangle> out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Vec3 c;
    do {
      c = {Between(g, -1, 1), Between(g, -1, 1), Between(g, -1, 1)};
    } while (Dot(c, c) > 1.0f);
    CollisionTriangle t;
    t.id = i;
    for (Vec3* p : {&t.p1, &t.p2, &t.p3})
      *p = {c[0] + Between(g, -extent, extent), c[1] + Between(g, -extent, extent),
            c[2] + Between(g, -extent, extent)};
    out.push_back(t);
  }
  return out;
}

// A built model of the triangles, or null.
inline CollisionModelPtr Build(CollisionContext& context,
                               const std::vector<CollisionTriangle>& triangles) {
  CollisionModelPtr model = CreateCollisionModel(context);
  if (!model) return nullptr;
  for (const CollisionTriangle& t : triangles)
    if (AddCollisionTriangle(*model, t.p1, t.p2, t.p3, t.id) != kCollideOk) return nullptr;
  if (EndCollisionModel(*model) != kCollideOk) return nullptr;
  return model;
}

}  // namespace collision::test_shapes
