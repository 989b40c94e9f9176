/*
 * Pins down how a track of keys is evaluated at a given time: finding the key at or before it,
 * interpolating along a line or a TCB spline, and turning between rotation keys. It also covers
 * the easing and the vector normalisation. The helpers V, R and AboutZ build the keys, and the
 * tests pass the interpolators a key index, a key count and a time. Values are 16.16 fixed point
 * and are compared exactly, except where a small tolerance allows for rounding.
 */
#include "b3d/cut_interp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace b3d {
namespace {

using foundation::kFixOne;
using foundation::Quat;

// Gives the three components different multiples of x, so that a swapped or dropped one shows: x =
// 1000 becomes 1000, -1000 and 2000.
J3DVectorKey V(int32_t time, int32_t x, uint32_t flags = 0) {
  J3DVectorKey k{};
  k.time = time;
  k.flags = flags;
  k.x = x;
  k.y = -x;
  k.z = 2 * x;
  return k;
}

// The quaternion is given directly and marked ready; the angle and axis stay 0 unless a test fills
// them in.
J3DRotationKey R(int32_t time, const Quat& q, uint32_t flags = 0) {
  J3DRotationKey k{};
  k.time = time;
  k.flags = flags | kKeyAxisAngle | kKeyQuatReady;
  k.q = q;
  return k;
}

// Angles count 65536 to a full turn, so 16384 is a quarter turn about z.
Quat AboutZ(int32_t angle) {
  Quat q;
  foundation::QuatFromAxisAngle(angle, 0, 0, kFixOne, q);
  return q;
}

TEST(KeySearch, FindsTheKeyAtOrBefore) {
  const std::vector<J3DVectorKey> keys = {V(0, 0), V(100, 0), V(350, 0)};
  const struct {
    int32_t t, index;
  } cases[] = {{-5, 0}, {0, 0}, {99, 0}, {100, 1}, {349, 1}, {350, 2}, {1000, 2}};
  for (const auto& c : cases) EXPECT_EQ(FindKeyIndex(3, keys.data(), c.t), c.index) << c.t;
  EXPECT_EQ(FindKeyIndex(1, keys.data(), 500), 0);
  // An empty track also gives 0, so the index alone does not prove that a key exists.
  EXPECT_EQ(FindKeyIndex(0, keys.data(), 500), 0);
  // Keys that share a time: at that time the last of them, before it the
  // first.
  const std::vector<J3DVectorKey> same = {V(200, 1), V(200, 2), V(200, 3)};
  const struct {
    int32_t t, index;
  } together[] = {{199, 0}, {200, 2}, {201, 2}};
  for (const auto& c : together) EXPECT_EQ(FindKeyIndex(3, same.data(), c.t), c.index) << c.t;
}

TEST(KeySearch, ClampedLine) {
  // The arguments are end time, start time, value at the start, value at the end and the time
  // asked for: 50 of 100 gives half of 1000.
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, 0, 1000, 50), 500);
  EXPECT_EQ(B3D_InterpolateClamped(100, 100, 10, 30, 7), 20) << "start = end: the midpoint";
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, 0, 1000, -1), 0);
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, 0, 1000, 101), 1000);
  EXPECT_EQ(B3D_InterpolateClamped(200000, 0, 0, 2000, 100000), 1000) << "the long form";
  // The true midpoint is -0.5, which truncates to 0. The distance between the two values, 2^32 -
  // 1, does not fit a signed 32-bit integer.
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, INT32_MIN, INT32_MAX, 50), -1 / 2)
      << "no overflow at the extremes";
}

TEST(KeySearch, EaseScalesOversizedSums) {
  // Two eases of 0.75 add up to 1.5, more than the whole span, so they are scaled down to 0.5
  // each.
  for (int32_t s : {0, 10000, 32768, 50000, kFixOne}) {
    EXPECT_EQ(J3D_Ease(s, 49152, 49152), J3D_Ease(s, 32768, 32768)) << s;
  }
  EXPECT_EQ(J3D_Ease(12345, 0, 0), 12345);
  EXPECT_EQ(J3D_Ease(0, 32768, 32768), 0);
  EXPECT_EQ(J3D_Ease(kFixOne, 32768, 32768), kFixOne);
  EXPECT_EQ(J3D_Ease(kFixOne, 32768, 0), kFixOne) << "no ease in at the end";
}

TEST(KeyInterpolation, LinearUnlessTheFirstKeyCarriesTcb) {
  std::vector<J3DVectorKey> keys = {V(0, 0), V(100, 1000, kKeyPositionTcb), V(200, 0)};
  keys[1].tcb[kTension] = kFixOne / 2;
  int32_t out[3];
  // Time 25 is a quarter of the way to key 1, so x is 250. The flag and tension on key 1 do not
  // bend this span while key 0 lacks the flag.
  J3D_InterpolateKeys(keys.data(), out, 0, 3, 25);
  EXPECT_EQ(out[0], 250);
  EXPECT_EQ(out[1], -250);
  EXPECT_EQ(out[2], 500);
  keys[0].flags = kKeyPositionTcb;
  J3D_InterpolateKeys(keys.data(), out, 0, 3, 25);
  EXPECT_NE(out[0], 250) << "the spline";
}

TEST(KeyInterpolation, TcbSplinePassesThroughItsKeys) {
  std::vector<J3DVectorKey> keys = {V(0, 0, kKeyPositionTcb), V(100, 5000, kKeyPositionTcb),
                                    V(300, -2000, kKeyPositionTcb), V(450, 7000, kKeyPositionTcb)};
  // Uneven times and shape values on the inner keys bend the curve between the keys but must not
  // move it off them.
  keys[1].tcb[kContinuity] = 20000;
  keys[2].tcb[kBias] = -15000;
  keys[2].tcb[kEaseIn] = 30000;
  for (int32_t k = 0; k + 1 < 4; ++k) {
    int32_t out[3];
    J3D_InterpolateKeys(keys.data(), out, k, 4, keys[k].time);
    EXPECT_EQ(out[0], keys[k].x) << k;
    J3D_InterpolateKeys(keys.data(), out, k, 4, keys[k + 1].time);
    EXPECT_EQ(out[0], keys[k + 1].x) << k;
    EXPECT_EQ(out[2], keys[k + 1].z) << k;
  }
}

TEST(KeyInterpolation, KeysAtTheSameTimeGiveKeyK) {
  const std::vector<J3DVectorKey> keys = {V(100, 7, kKeyPositionTcb), V(100, 9), V(50, 3)};
  int32_t out[3];
  // Key 0 is followed by a key at its own time and key 1 by an earlier one, so neither leaves a
  // span to divide by.
  for (int32_t k : {0, 1}) {
    J3D_InterpolateKeys(keys.data(), out, k, 3, 100);
    EXPECT_EQ(out[0], keys[k].x);
  }
  J3D_InterpolateKeys(keys.data(), out, 2, 3, 1000);
  EXPECT_EQ(out[0], 3) << "the last key holds";
  std::vector<J3DRotationKey> rot = {R(5, AboutZ(100), kKeyRotationTcb), R(5, AboutZ(900))};
  Quat q;
  J3D_InterpolateRotation(q, 5, rot.data(), 0, 2);
  EXPECT_EQ(q, rot[0].q);
}

TEST(RotationInterpolation, SlerpAtAndBeyondItsEnds) {
  const std::vector<J3DRotationKey> keys = {R(100, AboutZ(0)), R(300, AboutZ(16384))};
  Quat q;
  J3D_InterpolateRotation(q, 100, keys.data(), 0, 2);
  EXPECT_EQ(q, keys[0].q);
  J3D_InterpolateRotation(q, 300, keys.data(), 0, 2);
  EXPECT_EQ(q, keys[1].q);
  J3D_InterpolateRotation(q, 50, keys.data(), 0, 2);
  EXPECT_EQ(q, keys[0].q) << "before the first key";
  J3D_InterpolateRotation(q, 900, keys.data(), 0, 2);
  EXPECT_EQ(q, keys[1].q) << "held at the later key";
  // Time 200 is halfway from 100 to 300, so the result must equal a slerp at 0.5.
  J3D_InterpolateRotation(q, 200, keys.data(), 0, 2);
  Quat mid;
  foundation::QuatSlerp(keys[0].q, keys[1].q, mid, kFixOne / 2);
  EXPECT_EQ(q, mid);
}

TEST(RotationInterpolation, TcbOnEitherKeyUsesTheEasedSpline) {
  std::vector<J3DRotationKey> keys = {R(0, AboutZ(0)), R(200, AboutZ(8000)), R(400, AboutZ(20000))};
  for (J3DRotationKey& k : keys) {
    k.angle = 8000;
    k.axis[2] = kFixOne;
  }
  Quat plain, spline;
  J3D_InterpolateRotation(plain, 60, keys.data(), 0, 3);
  // The flag on the later key alone is enough to switch a rotation span to the spline, unlike the
  // vector tracks, where the first key decides.
  keys[1].flags |= kKeyRotationTcb;
  keys[0].tcb[kEaseOut] = kFixOne / 2;
  J3D_InterpolateRotation(spline, 60, keys.data(), 0, 3);
  EXPECT_NE(plain, spline);
  // The spline still meets both keys.
  J3D_InterpolateRotation(spline, 0, keys.data(), 0, 3);
  EXPECT_LE(std::abs(spline.w - keys[0].q.w) + std::abs(spline.z - keys[0].q.z), 2);
  J3D_InterpolateRotation(spline, 200, keys.data(), 0, 3);
  EXPECT_LE(std::abs(spline.w - keys[1].q.w) + std::abs(spline.z - keys[1].q.z), 2);
}

TEST(Normalisation, ScalesIntoRangeAndDivides) {
  int32_t x = 3 * kFixOne, y = 4 * kFixOne, z = 0;
  B3D_NormalizeVector(x, y, z);
  // The length is 5.0, so the results are 39321.6 and 52428.8 in 16.16, both cut down to whole
  // units.
  EXPECT_EQ(x, 39321);
  EXPECT_EQ(y, 52428);
  EXPECT_EQ(z, 0);
  // Each large square is close to 2^62, so their sum nearly fills a signed 64-bit integer. 46341
  // is 65536 / sqrt(2).
  int32_t big[3] = {INT32_MAX, INT32_MIN + 1, 5};
  B3D_NormalizeVector(big[0], big[1], big[2]);
  EXPECT_NEAR(big[0], 46341, 2);
  EXPECT_NEAR(big[1], -46341, 2);
  int32_t zero[3] = {0, 0, 0};
  // A zero vector has no direction and stays zero instead of being divided by its length.
  B3D_NormalizeVector(zero[0], zero[1], zero[2]);
  EXPECT_EQ(zero[0] | zero[1] | zero[2], 0);
  // The input is only 5 raw units long, yet it scales exactly to 10.0: 3 / 5 of that is 6.0.
  int32_t v[3] = {0, 3, 4};
  B3D_NormalizeToLength(v, 10 * kFixOne);
  EXPECT_EQ(v[1], 6 * kFixOne);
  EXPECT_EQ(v[2], 8 * kFixOne);
  int32_t none[3] = {0, 0, 0};
  B3D_NormalizeToLength(none, kFixOne);
  EXPECT_EQ(none[0], 0);
}

}  // namespace
}  // namespace b3d
