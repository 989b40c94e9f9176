#pragma once

// Whole-unit vector sums that saturate instead of wrapping, and products with
// 16.16 directions, as the steering, command, docking and weapon code use
// them. Products divide (rounding towards zero) so that a direction and its
// mirror give mirrored results.

#include <cstddef>
#include <cstdint>

#include "b3d/records.h"
#include "foundation/fixed_math.h"
#include "space/objects/object_queries.h"
#include "space/record/space_object.h"

namespace space {

inline Vec3 Add(const Vec3& a, const Vec3& b) {
  return {Sat32(int64_t{a[0]} + b[0]), Sat32(int64_t{a[1]} + b[1]), Sat32(int64_t{a[2]} + b[2])};
}

inline Vec3 Sub(const Vec3& a, const Vec3& b) {
  return {Sat32(int64_t{a[0]} - b[0]), Sat32(int64_t{a[1]} - b[1]), Sat32(int64_t{a[2]} - b[2])};
}

// A 16.16 direction times a length.
inline Vec3 Along(const Vec3& unit, int64_t length) {
  Vec3 out;
  for (size_t i = 0; i < 3; ++i) out[i] = Sat32(unit[i] * length / foundation::kFixOne);
  return out;
}
inline Vec3 Along(const Vec3& unit, foundation::Units length) { return Along(unit, length.value()); }

// The dot product of two 16.16 vectors, in 16.16.
inline int32_t Dot(const Vec3& a, const Vec3& b) {
  return Sat32((int64_t{a[0]} * b[0] + int64_t{a[1]} * b[1] + int64_t{a[2]} * b[2]) >> 16);
}

// The object's nose direction; straight along z for an object without a body.
inline Vec3 Forward(const SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return {0, 0, foundation::kFixOne};
  const auto& m = o->inst->rotation;
  return {m[6], m[7], m[8]};
}

}  // namespace space
