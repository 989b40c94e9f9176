#include "b3d/cuts/cut_interp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace b3d {
namespace {

using foundation::kFixOne;
using foundation::Quat;

J3DVectorKey V(int32_t time, int32_t x, uint32_t flags = 0) {
  J3DVectorKey k{};
  k.time = time;
  k.flags = flags;
  k.x = x;
  k.y = -x;
  k.z = 2 * x;
  return k;
}

J3DRotationKey R(int32_t time, const Quat& q, uint32_t flags = 0) {
  J3DRotationKey k{};
  k.time = time;
  k.flags = flags | kKeyAxisAngle | kKeyQuatReady;
  k.q = q;
  return k;
}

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
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, 0, 1000, 50), 500);
  EXPECT_EQ(B3D_InterpolateClamped(100, 100, 10, 30, 7), 20) << "start = end: the midpoint";
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, 0, 1000, -1), 0);
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, 0, 1000, 101), 1000);
  EXPECT_EQ(B3D_InterpolateClamped(200000, 0, 0, 2000, 100000), 1000) << "the long form";
  EXPECT_EQ(B3D_InterpolateClamped(100, 0, INT32_MIN, INT32_MAX, 50), -1 / 2)
      << "no overflow at the extremes";
}

TEST(KeySearch, EaseScalesOversizedSums) {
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
  J3D_InterpolateKeys(keys.data(), out, 0, 3, 25);
  EXPECT_EQ(out[0], 250);
  EXPECT_EQ(out[1], -250);
  EXPECT_EQ(out[2], 500);
  keys[0].flags = kKeyPositionTcb;
  J3D_InterpolateKeys(keys.data(), out, 0, 3, 25);
  EXPECT_NE(out[0], 250) << "the spline";
}

// The spline between its keys, against values worked out by hand from the
// tangent, ease and Hermite formulas in exact arithmetic (the script below,
// kept as tools/keytables/derive.py; its output is the table). The engine's 16.16 steps round each
// product, so a value may be a few units off; a wrong tangent factor, a
// swapped bias sign or a missing ease moves it by hundreds.
//
//   def ease(s, a, b):   # a: ease out of key k, b: ease in of key k+1
//       if a + b == 0: return s
//       if a + b > 1: a, b = a / (a + b), b / (a + b)
//       e = 1 / (2 - a - b)
//       if s < a: return e * s * s / a
//       if s < 1 - b: return e * (2 * s - a)
//       return 1 - e * (1 - s) ** 2 / b
//   out = (1-T)(1-C)(1-B)(P2-P1), with P0: (out + (1-T)(1+C)(1+B)(P1-P0)) / 2
//   inc = (1-T')(1-C')(1+B')(P2-P1), with P3: (inc + (1-T')(1+C')(1-B')(P3-P2)) / 2
//   s = ease((t - t_k) / (t_k+1 - t_k), easeOut_k, easeIn_k+1)
//   value = (s^3 - s^2) inc + (s^3 - 2s^2 + s) out + (3s^2 - 2s^3) P2 + (2s^3 - 3s^2 + 1) P1
TEST(KeyInterpolation, TcbSplineBetweenItsKeysFollowsTheFormulas) {
  std::vector<J3DVectorKey> keys = {V(0, 0, kKeyPositionTcb), V(100, 5000, kKeyPositionTcb),
                                    V(300, -2000, kKeyPositionTcb), V(450, 7000, kKeyPositionTcb)};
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
  const struct {
    int32_t k, t, x;
    const char* what;
  } cases[] = {
      {0, 25, 1617, "first interval: the outgoing tangent has no key before it"},
      {0, 50, 3479, ""},
      {0, 75, 4851, ""},
      {1, 150, 3192, "continuity of key 1, bias of key 2"},
      {1, 200, -364, ""},
      {1, 250, -2047, "key 2's ease in: past 1 - b"},
      {1, 280, -2035, ""},
      {2, 330, -990, "last interval: the incoming tangent has no key after it"},
      {2, 375, 1729, ""},
      {2, 420, 5003, ""},
  };
  for (const auto& c : cases) {
    int32_t out[3];
    J3D_InterpolateKeys(keys.data(), out, c.k, 4, c.t);
    EXPECT_NEAR(out[0], c.x, 3) << "t " << c.t << ": " << c.what;
    EXPECT_NEAR(out[1], -c.x, 3) << "t " << c.t;
    EXPECT_NEAR(out[2], 2 * c.x, 3) << "t " << c.t;
  }
}

TEST(KeyInterpolation, KeysAtTheSameTimeGiveKeyK) {
  const std::vector<J3DVectorKey> keys = {V(100, 7, kKeyPositionTcb), V(100, 9), V(50, 3)};
  int32_t out[3];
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
  J3D_InterpolateRotation(q, 200, keys.data(), 0, 2);
  Quat mid;
  foundation::QuatSlerp(keys[0].q, keys[1].q, mid, kFixOne / 2);
  EXPECT_EQ(q, mid);
}

// The rotation spline between its keys, against quaternions worked out in
// double precision from the formulas (tools/keytables/derive.py; its
// output is the table): the keys' own logarithms L1, L2, L3 (half angle, less a half turn
// from a quarter turn on, times the axis), the interval adjustments, the
// factors ka, kb, ks, kp, the inner quaternions a_k = q_k exp(u) and
// b_k+1 = q_k+1 exp(u'), and slerp(slerp(q_k, q_k+1, s'), slerp(a_k, b_k+1,
// s'), 2 s'(1 - s')) with s' eased. The keys turn about three different axes,
// so a product taken in the wrong order shows too. The engine's 16.16 steps
// may differ by a few units; a wrong factor or sign moves a component by
// hundreds.
//
//   adj  = (2 - A) + C - (2 - A) C,  A = 2 (t_k - t_k-1) / (t_k+1 - t_k-1); 1 for k = 0
//   adj' = A' + C' - A' C',  A' = 2 (t_k+1 - t_k) / (t_k+2 - t_k); 1 without key k+2
//   ka = (1-T)(1+C)(1+B)/2 adj   kb = (1-T)(1-C)(1-B)/2 adj - 1   u  = (ka L1 + kb L2) / 2
//   ks = 1 - (1-T')(1-C')(1+B')/2 adj'   kp = -(1-T')(1+C')(1-B')/2 adj'   u' = (ks L2 + kp L3) / 2
//   exp(0, v) = (cos |v|, v sin |v| / |v|)
TEST(RotationInterpolation, TcbSplineBetweenItsKeysFollowsTheFormulas) {
  struct Own {
    int32_t time, angle, axis[3], tcb[kTcbCount];
  };
  // tcb: tension, continuity, bias, ease in, ease out.
  const Own own[] = {
      {0, 6000, {0, 0, kFixOne}, {0, 0, 19661, 0, 19661}},
      {200, 8000, {kFixOne, 0, 0}, {13107, -19661, 0, 0, 0}},
      {400, 12000, {0, 39322, 52429}, {0, 16384, -16384, 32768, 0}},
      {700, 5000, {0, kFixOne, 0}, {0, 0, 0, 0, 0}},
  };
  // Each key's quaternion is its own rotation after the keys before it.
  std::vector<J3DRotationKey> keys;
  Quat running{kFixOne, 0, 0, 0};
  for (const Own& o : own) {
    Quat rel, q;
    foundation::QuatFromAxisAngle(o.angle, o.axis[0], o.axis[1], o.axis[2], rel);
    foundation::QuatMultiply(running, rel, q);
    running = q;
    J3DRotationKey k = R(o.time, q, kKeyRotationTcb);
    k.angle = o.angle;
    for (int i = 0; i < 3; ++i) k.axis[i] = o.axis[i];
    for (int i = 0; i < kTcbCount; ++i) k.tcb[i] = o.tcb[i];
    keys.push_back(k);
  }
  const Quat expectedKeys[] = {
      {62844, 0, 0, 18591}, {58279, 23514, 6956, 17240}, {39125, 17129, 14626, 47506},
      {34535, 5362, 23496, 50214}};
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NEAR(keys[i].q.w, expectedKeys[i].w, 3) << "key " << i;
    EXPECT_NEAR(keys[i].q.x, expectedKeys[i].x, 3) << "key " << i;
    EXPECT_NEAR(keys[i].q.y, expectedKeys[i].y, 3) << "key " << i;
    EXPECT_NEAR(keys[i].q.z, expectedKeys[i].z, 3) << "key " << i;
  }
  const struct {
    int32_t k, t;
    Quat q;
    const char* what;
  } cases[] = {
      {0, 50, {62807, 3114, 882, 18434}, "first interval: L1 = L2, adj = 1, key 0's ease out"},
      {0, 100, {62161, 11089, 2989, 17295}, ""},
      {0, 150, {60497, 18535, 5061, 16309}, ""},
      {1, 250, {53633, 23797, 9532, 27592}, "both adjustments, key 2's ease in"},
      {1, 300, {45574, 21071, 12172, 40322}, ""},
      {1, 350, {40143, 18026, 14004, 46502}, ""},
      {2, 475, {36309, 14234, 16744, 49936}, "last interval: L3 = L2, adj' = 1"},
      {2, 550, {35410, 11300, 19014, 50516}, ""},
      {2, 625, {35243, 8348, 21315, 50288}, ""},
  };
  constexpr int32_t kTolerance = 8;
  for (const auto& c : cases) {
    Quat q;
    J3D_InterpolateRotation(q, c.t, keys.data(), c.k, 4);
    EXPECT_NEAR(q.w, c.q.w, kTolerance) << "t " << c.t << ": " << c.what;
    EXPECT_NEAR(q.x, c.q.x, kTolerance) << "t " << c.t;
    EXPECT_NEAR(q.y, c.q.y, kTolerance) << "t " << c.t;
    EXPECT_NEAR(q.z, c.q.z, kTolerance) << "t " << c.t;
  }
  // Without the flag on either key of an interval: plain slerp, no easing.
  keys[1].flags &= ~kKeyRotationTcb;
  keys[2].flags &= ~kKeyRotationTcb;
  Quat plain, slerp;
  J3D_InterpolateRotation(plain, 300, keys.data(), 1, 4);
  foundation::QuatSlerp(keys[1].q, keys[2].q, slerp, kFixOne / 2);
  EXPECT_EQ(plain, slerp);
  keys[2].flags |= kKeyRotationTcb;
  J3D_InterpolateRotation(plain, 300, keys.data(), 1, 4);
  EXPECT_NEAR(plain.z, 40322, kTolerance) << "the later key's flag alone chooses the spline";
}

TEST(Normalisation, ScalesIntoRangeAndDivides) {
  int32_t x = 3 * kFixOne, y = 4 * kFixOne, z = 0;
  B3D_NormalizeVector(x, y, z);
  EXPECT_EQ(x, 39321);
  EXPECT_EQ(y, 52428);
  EXPECT_EQ(z, 0);
  int32_t big[3] = {INT32_MAX, INT32_MIN + 1, 5};
  B3D_NormalizeVector(big[0], big[1], big[2]);
  EXPECT_NEAR(big[0], 46341, 2);
  EXPECT_NEAR(big[1], -46341, 2);
  int32_t zero[3] = {0, 0, 0};
  B3D_NormalizeVector(zero[0], zero[1], zero[2]);
  EXPECT_EQ(zero[0] | zero[1] | zero[2], 0);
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
