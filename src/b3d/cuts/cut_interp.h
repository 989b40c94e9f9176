#pragma once
// The arithmetic that turns a cut path's keys into a position, a rotation
// or a value at a path time: the key at or before a time, the straight
// line clamped to a key interval, the tension/continuity/bias spline of
// positions and targets, and the spline and spherical interpolation of
// rotations with easing. Everything is 16.16; a product is the rounded
// FixMul and a division truncates. Key intervals of 0 or less (keys at the
// same time) give the value of key k, never a division.

#include <cstdint>

#include "b3d/cuts/cut.h"
#include "foundation/fixed_math.h"

namespace b3d {

// The index of the last key at or before t (0 before the first key, n - 1
// at or after the last, so the last of keys at the same time); 0 for an
// empty track. Keys ascend in time.
template <typename Key>
int32_t FindKeyIndex(int32_t n, const Key* keys, int32_t t) {
  if (n <= 1) return 0;
  if (t >= keys[n - 1].time) return n - 1;
  if (t <= keys[0].time) return 0;
  int32_t lo = 0, hi = n - 1;
  while (hi > lo + 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (t < keys[mid].time) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return lo;
}

// The line from (start, va) to (end, vb) at t, held at its ends.
int32_t B3D_InterpolateClamped(int32_t end, int32_t start, int32_t va, int32_t vb, int32_t t);
// s eased with the earlier key's ease out `a` and the later key's ease in `b`.
int32_t J3D_Ease(int32_t s, int32_t a, int32_t b);
// Position or target between key k and k + 1 (the first key's 0x4000
// choosing the spline for the whole track).
void J3D_InterpolateKeys(const J3DVectorKey* keys, int32_t out[3], int32_t k, int32_t count,
                         int32_t t);
// Rotation between key k and k + 1: slerp, or the eased spline when either
// key carries TCB values.
void J3D_InterpolateRotation(foundation::Quat& out, int32_t t, const J3DRotationKey* keys,
                             int32_t k, int32_t count);
// Scales a 16.16 vector to length 1.0; the zero vector is left alone.
void B3D_NormalizeVector(int32_t& x, int32_t& y, int32_t& z);
// Scales a 16.16 vector to `length` in floating point; zero stays zero.
void B3D_NormalizeToLength(int32_t v[3], int32_t length);

}  // namespace b3d
