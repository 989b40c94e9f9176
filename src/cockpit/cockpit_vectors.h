#pragma once
// Vector steps of the cockpit's camera placement, in the space engine's
// 32-bit world units, wrapping as its own positions do.

#include <cstdint>

#include "foundation/fixed_math.h"

namespace cockpit {

inline foundation::Vector3 Add(const foundation::Vector3& a, const foundation::Vector3& b) {
  return {foundation::Wrap32(int64_t{a.x} + b.x), foundation::Wrap32(int64_t{a.y} + b.y),
          foundation::Wrap32(int64_t{a.z} + b.z)};
}

inline foundation::Vector3 Sub(const foundation::Vector3& a, const foundation::Vector3& b) {
  return {foundation::Wrap32(int64_t{a.x} - b.x), foundation::Wrap32(int64_t{a.y} - b.y),
          foundation::Wrap32(int64_t{a.z} - b.z)};
}

// A local vector in the world frame of `rotation`.
inline foundation::Vector3 Turn(const foundation::Matrix3& rotation, const foundation::Vector3& v) {
  foundation::Vector3 out;
  foundation::VectorMulMatrix(rotation, v, out);
  return out;
}

// A world vector in the frame of `rotation`.
inline foundation::Vector3 Into(const foundation::Matrix3& rotation, const foundation::Vector3& v) {
  foundation::Vector3 out;
  foundation::MatrixMulVector(rotation, v, out);
  return out;
}

}  // namespace cockpit
