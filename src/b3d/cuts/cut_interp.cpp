/*
 * Works out the value of a cut track at a time t, in 16.16 fixed point. The caller first finds the
 * index k of the key that t follows; the functions here then blend key k with the next one and
 * hold key k when there is none. Plain keys are blended linearly or by slerp, while TCB keys
 * (tension, continuity, bias) also draw on the neighbours at k - 1 and k + 2 and pass the time
 * share through J3D_Ease. Rotations rely on the q of each key being prepared beforehand. Nothing
 * is kept between calls. Two vector normalizers complete the set.
 */
#include "b3d/cuts/cut_interp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace b3d {
namespace {

using foundation::FixDiv;
using foundation::FixMul;
using foundation::kFixOne;
using foundation::Quat;
using foundation::TruncToInt32;
using foundation::Wrap32;

// A 32-bit difference times a doubled time offset can need more than 64 bits.
__extension__ using Wide = __int128;

// (t - from) x 1.0 / d on 64 bits.
int32_t Fraction(int64_t t, int64_t from, int64_t d) {
  // The caller makes sure d is above zero. With t 150, from 100 and d 200 this gives 16,384, a
  // quarter.
  return Wrap32((t - from) * kFixOne / d);
}

int32_t Clamp01(int32_t s) { return s < 0 ? 0 : (s > kFixOne ? kFixOne : s); }

// The three factors of a tangent, one minus or plus each of T, C, B.
int32_t Factor(int32_t a, int32_t b, int32_t c) { return FixMul(FixMul(a, b), c); }

struct Log {
  int32_t v[3];
};

// The logarithm of a key's own rotation: its half angle (a half turn less
// from a quarter turn on) times its axis.
Log KeyLog(const J3DRotationKey& key) {
  double h = static_cast<double>(key.angle & 0xFFFF) * std::numbers::pi / 65536.0;
  // Keeps the half angle within a quarter turn either way: angle 49,152 gives 3/4 pi, which
  // becomes -1/4 pi, the short way round.
  if (h >= std::numbers::pi / 2) h -= std::numbers::pi;
  const int32_t g = TruncToInt32(h * 65536.0);
  return {{FixMul(g, key.axis[0]), FixMul(g, key.axis[1]), FixMul(g, key.axis[2])}};
}

Quat Exp(const int32_t u[3]) {
  const double sum = double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2];
  const int32_t theta = TruncToInt32(std::sqrt(sum));
  const double r = theta / 65536.0;
  Quat q;
  q.w = TruncToInt32(std::cos(r) * 65536.0);
  q.x = u[0];
  q.y = u[1];
  q.z = u[2];
  // For a tiny angle the sine equals the angle, so u already is the vector part; skipping the
  // scaling also avoids dividing by a zero rr.
  if (std::fabs(std::sin(r)) >= 0.001) {
    const int64_t sine = TruncToInt32(std::sin(r) * 65536.0);
    const int64_t rr = TruncToInt32(r * 65536.0);
    q.x = Wrap32(u[0] * sine / rr);
    q.y = Wrap32(u[1] * sine / rr);
    q.z = Wrap32(u[2] * sine / rr);
  }
  return q;
}

}  // namespace

int32_t B3D_InterpolateClamped(int32_t end, int32_t start, int32_t va, int32_t vb, int32_t t) {
  const int64_t mid = (int64_t{va} + vb) / 2;
  if (start == end) return Wrap32(mid);
  if (t <= start) return va;
  if (t >= end) return vb;
  // Here start < t < end, so span is positive. The step is measured from the middle: 0 to 100 over
  // 0 to 5 at t = 1 gives 50 + 100 x (2 - 5) / 10 = 20.
  const Wide span = Wide{end} - start;
  const Wide diff = Wide{vb} - va;
  Wide step;
  if (t <= kFixOne) {
    step = diff * (2 * Wide{t} - start - end) / (2 * span);
  } else {
    step = diff * (Wide{t} - (int64_t{start} + end) / 2) / span;
  }
  return Wrap32(mid + static_cast<int64_t>(step));
}

int32_t J3D_Ease(int32_t s, int32_t a, int32_t b) {
  int64_t sum = int64_t{a} + b;
  if (sum == 0) return s;
  if (sum > kFixOne) {
    a = static_cast<int32_t>(int64_t{a} * kFixOne / sum);
    b = static_cast<int32_t>(int64_t{b} * kFixOne / sum);
  }
  // e is half the steady speed between a rise over a and a fall over b, chosen so the curve ends
  // at 1.0. With a = b = 0.25, e is 2/3; at s = 0.25 the first two pieces both give 1/6, so they
  // join without a jump.
  const int32_t e = FixDiv(kFixOne, Wrap32(2 * int64_t{kFixOne} - a - b));
  if (s < a) return FixDiv(FixMul(e, FixMul(s, s)), a);
  if (s < kFixOne - b) return FixMul(e, Wrap32(2 * int64_t{s} - a));
  const int32_t rest = Wrap32(int64_t{kFixOne} - s);
  return kFixOne - FixDiv(FixMul(e, FixMul(rest, rest)), b);
}

void J3D_InterpolateKeys(const J3DVectorKey* keys, int32_t out[3], int32_t k, int32_t count,
                         int32_t t) {
  const J3DVectorKey& a = keys[k];
  const int64_t d = k + 1 < count ? int64_t{keys[k + 1].time} - a.time : 0;
  if (d <= 0) {
    out[0] = a.x;
    out[1] = a.y;
    out[2] = a.z;
    return;
  }
  const J3DVectorKey& b = keys[k + 1];
  const int32_t p1[3] = {a.x, a.y, a.z};
  const int32_t p2[3] = {b.x, b.y, b.z};
  // Key 0 decides for the whole track, unlike rotations, where either key of the pair can ask for
  // TCB.
  if ((keys[0].flags & kKeyPositionTcb) == 0) {
    const int32_t span = static_cast<int32_t>(std::min<int64_t>(d, INT32_MAX));
    const int32_t local = Wrap32(int64_t{t} - a.time);
    for (int i = 0; i < 3; ++i) out[i] = B3D_InterpolateClamped(span, 0, p1[i], p2[i], local);
    return;
  }
  const int32_t T = a.tcb[kTension], C = a.tcb[kContinuity], B = a.tcb[kBias];
  const int32_t T2 = b.tcb[kTension], C2 = b.tcb[kContinuity], B2 = b.tcb[kBias];
  const int32_t s =
      J3D_Ease(Clamp01(Fraction(t, a.time, d)), a.tcb[kEaseOut], b.tcb[kEaseIn]);
  const int32_t s2 = FixMul(s, s), s3 = FixMul(s2, s);
  const int32_t h00 = 2 * s3 - 3 * s2 + kFixOne, h01 = 3 * s2 - 2 * s3;
  const int32_t h10 = s3 - 2 * s2 + s, h11 = s3 - s2;
  for (int i = 0; i < 3; ++i) {
    const int32_t span = Wrap32(int64_t{p2[i]} - p1[i]);
    int32_t outgoing = FixMul(Factor(kFixOne - T, kFixOne - C, kFixOne - B), span);
    // A key with both neighbours averages the two differences: values 0, 10, 30 with neutral TCB
    // give a tangent of (20 + 10) / 2 = 15. The first key has one side only, so its term stays
    // undivided.
    if (k > 0) {
      const int32_t p0[3] = {keys[k - 1].x, keys[k - 1].y, keys[k - 1].z};
      const int32_t before = Wrap32(int64_t{p1[i]} - p0[i]);
      outgoing = Wrap32((int64_t{outgoing} +
                         FixMul(Factor(kFixOne - T, kFixOne + C, kFixOne + B), before)) /
                        2);
    }
    int32_t incoming = FixMul(Factor(kFixOne - T2, kFixOne - C2, kFixOne + B2), span);
    if (k + 2 < count) {
      const int32_t p3[3] = {keys[k + 2].x, keys[k + 2].y, keys[k + 2].z};
      const int32_t after = Wrap32(int64_t{p3[i]} - p2[i]);
      incoming = Wrap32((int64_t{incoming} +
                         FixMul(Factor(kFixOne - T2, kFixOne + C2, kFixOne - B2), after)) /
                        2);
    }
    out[i] = Wrap32(int64_t{FixMul(h11, incoming)} + FixMul(h10, outgoing) + FixMul(h01, p2[i]) +
                    FixMul(h00, p1[i]));
  }
}

void J3D_InterpolateRotation(Quat& out, int32_t t, const J3DRotationKey* keys, int32_t k,
                             int32_t count) {
  const J3DRotationKey& a = keys[k];
  const int64_t d = k + 1 < count ? int64_t{keys[k + 1].time} - a.time : 0;
  if (d <= 0) {
    out = a.q;
    return;
  }
  const J3DRotationKey& b = keys[k + 1];
  const int64_t clamped = std::clamp<int64_t>(t, 0, b.time);
  const int32_t s = Clamp01(Fraction(clamped, a.time, d));
  if (((a.flags | b.flags) & kKeyRotationTcb) == 0) {
    foundation::QuatSlerp(a.q, b.q, out, s);
    return;
  }
  const bool hasNext = k + 2 < count;
  const Log l2 = KeyLog(b);
  // Where a neighbour is missing, l2 takes its place.
  const Log l1 = k > 0 ? KeyLog(a) : l2;
  const Log l3 = hasNext ? KeyLog(keys[k + 2]) : l2;
  const int32_t T = a.tcb[kTension], C = a.tcb[kContinuity], B = a.tcb[kBias];
  const int32_t T2 = b.tcb[kTension], C2 = b.tcb[kContinuity], B2 = b.tcb[kBias];
  int32_t adj = kFixOne;
  if (k > 0) {
    const int64_t whole = int64_t{b.time} - keys[k - 1].time;
    const int32_t A = whole > 0 ? Fraction(2 * (int64_t{a.time} - keys[k - 1].time), 0, whole) : 0;
    // Corrects for uneven key spacing. Keys at 0, 100 and 400 give A = 0.5 and, with C zero, adj =
    // 1.5; even spacing gives A = 1 and adj = 1 whatever C is.
    adj = Wrap32(int64_t{2 * kFixOne} - A + C - FixMul(2 * kFixOne - A, C));
  }
  int32_t adj2 = kFixOne;
  if (hasNext) {
    const int64_t whole = int64_t{keys[k + 2].time} - a.time;
    const int32_t A2 = whole > 0 ? Fraction(2 * d, 0, whole) : 0;
    adj2 = Wrap32(int64_t{A2} + C2 - FixMul(A2, C2));
  }
  // With neutral TCB and even spacing the weights are 0.5 and -0.5, so u is (l1 - l2) / 4 and u2
  // is (l2 - l3) / 4. A steady turn makes both zero, and the inner curve falls on the outer one.
  const int32_t ka = FixMul(Factor(kFixOne - T, kFixOne + C, kFixOne + B) / 2, adj);
  const int32_t kb = FixMul(Factor(kFixOne - T, kFixOne - C, kFixOne - B) / 2, adj) - kFixOne;
  const int32_t ks = kFixOne - FixMul(Factor(kFixOne - T2, kFixOne - C2, kFixOne + B2) / 2, adj2);
  const int32_t kp = -FixMul(Factor(kFixOne - T2, kFixOne + C2, kFixOne - B2) / 2, adj2);
  int32_t u[3], u2[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = Wrap32((int64_t{FixMul(ka, l1.v[i])} + FixMul(kb, l2.v[i])) / 2);
    u2[i] = Wrap32((int64_t{FixMul(ks, l2.v[i])} + FixMul(kp, l3.v[i])) / 2);
  }
  Quat inner1, inner2;
  foundation::QuatMultiply(a.q, Exp(u), inner1);
  foundation::QuatMultiply(b.q, Exp(u2), inner2);
  const int32_t se = J3D_Ease(s, a.tcb[kEaseOut], b.tcb[kEaseIn]);
  Quat outer, inner;
  foundation::QuatSlerp(a.q, b.q, outer, se);
  foundation::QuatSlerp(inner1, inner2, inner, se);
  // The weight 2s(1 - s) is zero at both ends, so the curve passes exactly through the keys, and
  // 0.5 halfway.
  foundation::QuatSlerp(outer, inner, out, 2 * FixMul(se, kFixOne - se));
}

void B3D_NormalizeVector(int32_t& x, int32_t& y, int32_t& z) {
  if (x == 0 && y == 0 && z == 0) return;
  auto mag = [](int32_t v) { return std::llabs(int64_t{v}); };
  // Brings the largest component between 24.0 and 96.0 so that squaring keeps precision. The zero
  // vector had to leave earlier, as the second loop would not end for it. (3.0, 4.0, 0) grows to
  // (48.0, 64.0, 0), length 80.0, and comes out as (0.6, 0.8, 0).
  while (mag(x) >= 0x600000 || mag(y) >= 0x600000 || mag(z) >= 0x600000) {
    x /= 4;
    y /= 4;
    z /= 4;
  }
  while (mag(x) < 0x180000 && mag(y) < 0x180000 && mag(z) < 0x180000) {
    x *= 4;
    y *= 4;
    z *= 4;
  }
  // The sum fits 32 bits once every component lies below 96.0; its root in
  // 16.16 is taken exactly, in 64 bits.
  const uint64_t s = static_cast<uint32_t>(FixMul(x, x)) + uint64_t{static_cast<uint32_t>(FixMul(y, y))} +
                     static_cast<uint32_t>(FixMul(z, z));
  uint64_t root = static_cast<uint64_t>(std::sqrt(static_cast<double>(s << 16)));
  while (root * root > (s << 16)) --root;
  while ((root + 1) * (root + 1) <= (s << 16)) ++root;
  if (root == 0) return;
  const auto length = static_cast<int64_t>(root);
  x = Wrap32(int64_t{x} * kFixOne / length);
  y = Wrap32(int64_t{y} * kFixOne / length);
  z = Wrap32(int64_t{z} * kFixOne / length);
}

// The result is in the unit of length: (3, 4, 0) with length 10 becomes (6, 8, 0). A zero vector
// has no direction and stays zero.
void B3D_NormalizeToLength(int32_t v[3], int32_t length) {
  if (v[0] == 0 && v[1] == 0 && v[2] == 0) return;
  const double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  const double k = length / len;
  for (int i = 0; i < 3; ++i) v[i] = TruncToInt32(v[i] * k);
}

}  // namespace b3d
