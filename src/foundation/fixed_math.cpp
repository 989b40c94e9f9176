/*
 * Does 16.16 fixed-point geometry: scalars, angles of 65536 units a turn, vectors, row-major 3x3
 * matrices, quaternions and cubic curves. Integer paths round products one by one, add them in 64
 * bits and narrow the sum with Wrap32; paths that need roots or trigonometry work in double and
 * come back through TruncToInt32. Matrix products choose between SSE2 and integer code at run
 * time. Angles, matrices and quaternions convert into one another, so the element layout and signs
 * in MatrixFromAngles, MatrixToAngles, QuatFromMatrix and MatrixFromQuat must change together.
 */
#include "foundation/fixed_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/math_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace foundation {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// The rounded product without the final wrap, for sums that must not lose
// their high bits (squared lengths).
constexpr int64_t RoundedProduct64(int32_t a, int32_t b) { return (int64_t{a} * b + 0x8000) >> 16; }

// Keeps a 64-bit sum usable as an argument of IntSqrt: a plain cast would turn -1 into a huge
// value, and a sum past 32 bits would lose its high bits.
uint32_t ClampToU32(int64_t v) {
  if (v < 0) return 0;
  if (v > int64_t{0xFFFFFFFF}) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// The negated comparison also catches NaN, which becomes 0. There is no lower bound, so the
// argument must not lie below the int32_t range; the callers pass a length, which is never
// negative.
int32_t SaturateToInt32(double v) {
  if (!(v < 2147483647.0)) return std::isnan(v) ? 0 : std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The mask drops whole turns and brings negative angles into range: -0x4000 becomes 0xC000, three
// quarters of a turn.
double Radians(int32_t angle) { return (angle & 0xFFFF) / 65536.0 * kTwoPi; }

// An angle in radians (-pi..pi) as 0..65535: one turn added to negative
// angles, scaled, truncated; a full turn is 0.
int32_t AngleFromRadians(double radians) {
  if (radians < 0) radians += kTwoPi;
  const int32_t angle = TruncToInt32(radians * 65536.0 / kTwoPi);
  // A tiny negative angle can round to exactly 2 pi when the turn is added, which scales to
  // 0x10000. This brings it back to 0 and keeps the result within 16 bits.
  return angle >= 0x10000 ? angle - 0x10000 : angle;
}

// FixAtan2 on arguments that may exceed 32 bits (quotients of matrix
// elements); only their ratio matters.
int32_t AngleOf(double x, double y) { return AngleFromRadians(std::atan2(y, x)); }

// The products are rounded to 16.16 first and subtracted in 64 bits. The order of the arguments
// sets the sign: x cross y gives +z, and swapping them negates it.
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {Wrap32(int64_t{FixMul(a.y, b.z)} - FixMul(a.z, b.y)),
          Wrap32(int64_t{FixMul(a.z, b.x)} - FixMul(a.x, b.z)),
          Wrap32(int64_t{FixMul(a.x, b.y)} - FixMul(a.y, b.x))};
}

Vector3 Row(const Matrix3& m, int r) { return {m[3 * r], m[3 * r + 1], m[3 * r + 2]}; }
void SetRow(Matrix3& m, int r, const Vector3& v) {
  m[3 * r] = v.x;
  m[3 * r + 1] = v.y;
  m[3 * r + 2] = v.z;
}
Vector3 Column(const Matrix3& m, int c) { return {m[c], m[3 + c], m[6 + c]}; }
void SetColumn(Matrix3& m, int c, const Vector3& v) {
  m[c] = v.x;
  m[3 + c] = v.y;
  m[6 + c] = v.z;
}

// The sum of the rounded products of row r of A with pick(0), pick(1), pick(2).
template <typename Pick>
int32_t DotRounded(const Matrix3& a, int r, Pick pick) {
  // The first product is widened so that the whole sum is formed in 64 bits. Three int32_t values
  // can exceed 32 bits on the way even when the final sum fits.
  return Wrap32(int64_t{FixMul(a[3 * r], pick(0))} + FixMul(a[3 * r + 1], pick(1)) +
                FixMul(a[3 * r + 2], pick(2)));
}

#if defined(__SSE2__)
// The three rows of a matrix as floats (the fourth lane is unused). Rows 0
// and 1 load four elements, which stay inside the matrix.
struct FloatRows {
  __m128 r0, r1, r2;
};

// The last row is set element by element because a four-element load from element 6 would read
// past the ninth.
FloatRows LoadRows(const Matrix3& m) {
  return {_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.m[0]))),
          _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&m.m[3]))),
          _mm_cvtepi32_ps(_mm_setr_epi32(m[6], m[7], m[8], 0))};
}

// out = A x B where b holds the rows of B already scaled by 1/65536; each
// result is rounded to nearest (the default control word). Everything is
// read before out is written.
void MultiplySimd(const Matrix3& a, const FloatRows& b, Matrix3& out) {
  const FloatRows rows = LoadRows(a);
  const auto product = [&](__m128 r) {
    // Builds one row of the result as a sum of whole rows of B: B's row 0 times the first element
    // of r, plus row 1 times the second, plus row 2 times the third. No horizontal adds are
    // needed.
    __m128 sum = _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0)), b.r0);
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)), b.r1));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 2, 2)), b.r2));
    // Out of range gives 0x80000000, as TruncToInt32 does.
    return _mm_cvtps_epi32(sum);
  };
  const __m128i p0 = product(rows.r0), p1 = product(rows.r1), p2 = product(rows.r2);
  // The third row goes through a buffer because a four-lane store at element 6 would write past
  // the end of the matrix.
  alignas(16) int32_t last[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), p2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.m[0]), p0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.m[3]), p1);  // also replaces p0's fourth lane
  // The store of p1 has put its unused fourth lane into element 6, so the third row has to be
  // written last.
  out[6] = last[0];
  out[7] = last[1];
  out[8] = last[2];
}

FloatRows ScaledRows(const Matrix3& m) {
  // Two 16.16 factors give a product with 32 fraction bits; scaling B beforehand brings the result
  // back to 16.16. The scale is a power of two, so it costs no precision.
  const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
  FloatRows r = LoadRows(m);
  return {_mm_mul_ps(r.r0, scale), _mm_mul_ps(r.r1, scale), _mm_mul_ps(r.r2, scale)};
}

// After the transpose r0 holds elements 0, 3 and 6 of m. Fed to MultiplySimd as rows, these
// columns make the product A times the transpose of B.
FloatRows ScaledColumns(const Matrix3& m) {
  FloatRows r = ScaledRows(m);
  __m128 r3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(r.r0, r.r1, r.r2, r3);
  return r;
}
#endif

}  // namespace

// --- Scalars ---------------------------------------------------------------

int32_t FixDiv(int32_t a, int32_t b) {
  // Division by zero saturates by the sign of a, and 0 / 0 is 0. Otherwise the quotient is
  // truncated toward zero: 1.0 / 3.0 is 0x10000 * 0x10000 / 0x30000 = 21845.
  if (b == 0)
    return a > 0   ? std::numeric_limits<int32_t>::max()
           : a < 0 ? std::numeric_limits<int32_t>::min()
                   : 0;
  return Wrap32(int64_t{a} * 0x10000 / b);
}

// The 64-bit product cannot overflow, so only the quotient has to fit: MulDiv(7, 3, 2) is 21 / 2 =
// 10. A zero divisor saturates by the sign of the product.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  const int64_t product = int64_t{a} * b;
  if (c == 0) {
    return product > 0   ? std::numeric_limits<int32_t>::max()
           : product < 0 ? std::numeric_limits<int32_t>::min()
                         : 0;
  }
  return Wrap32(product / c);
}

// Finds the root one binary digit at a time, with bit running down the powers of four, and returns
// it rounded down. For 10, bit starts at 4: 10 - 4 leaves 6 and root 4; then bit 1 takes 5,
// leaving 1 and root 3. For 0 the first loop ends with bit at 0 and the result is 0.
uint32_t IntSqrt(uint32_t value) {
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  while (bit > value) bit >>= 2;
  while (bit != 0) {
    if (value >= root + bit) {
      value -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

// Converting an out-of-range double to an integer is undefined in C++, so the range is tested
// first. The lower bound leaves room for a fraction: -2147483648.5 passes because truncation gives
// the minimum.
int32_t TruncToInt32(double value) {
  // The bounds are exact doubles; NaN fails both comparisons.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

int32_t RoundToInt32(double value) {
  // nearbyint follows the current rounding mode; in the default one ties go to the even neighbour,
  // so 2.5 gives 2 and 3.5 gives 4. The range is tested after rounding because 2147483647.5 would
  // round up out of range.
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

// --- Angles ----------------------------------------------------------------

int32_t FixAtan2(int32_t x, int32_t y) { return AngleOf(x, y); }

void Rotate2D(int32_t angle, int32_t& x, int32_t& y) {
  const double r = Radians(angle);
  const double c = std::cos(r), s = std::sin(r);
  // Both old coordinates are kept because x is overwritten before y is computed. A quarter turn,
  // 0x4000, takes (0x10000, 0) to (0, 0x10000).
  const double px = x, py = y;
  x = TruncToInt32(px * c - py * s);
  y = TruncToInt32(px * s + py * c);
}

// --- Vectors ---------------------------------------------------------------

int32_t VectorScaleTo(int32_t& x, int32_t& y, int32_t& z, int32_t length) {
  const double dx = x, dy = y, dz = z;
  const double current = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A zero vector has no direction: it stays as it is, and the 0 returned lets a caller notice.
  if (current == 0) return 0;
  // For (3, 4, 0) and length 0x10000 the old length is 5 and the factor 13107.2, giving (39321,
  // 52428, 0) after truncation. The function returns the old length, 5, not the new one.
  const double factor = length / current;
  x = TruncToInt32(dx * factor);
  y = TruncToInt32(dy * factor);
  z = TruncToInt32(dz * factor);
  // Three large components can have a length of up to about 1.73 * 2^31, hence the saturation.
  return SaturateToInt32(current);
}

int32_t VectorNormalize3(int32_t& x, int32_t& y, int32_t& z) {
  return VectorScaleTo(x, y, z, kFixOne);
}

int32_t VectorNormalize2(int32_t& x, int32_t& y) {
  const double dx = x, dy = y;
  const double current = std::sqrt(dx * dx + dy * dy);
  if (current == 0) return 0;
  const double factor = kFixOne / current;
  x = TruncToInt32(dx * factor);
  y = TruncToInt32(dy * factor);
  return SaturateToInt32(current);
}

void VectorNormalize(Vector3& v) { VectorNormalize3(v.x, v.y, v.z); }

int32_t FixLength3(int32_t x, int32_t y, int32_t z) {
  // Each square is below 2^62 + 1, so three of them fit 64 unsigned bits.
  const auto square = [](int32_t v) {
    // Widening comes before the absolute value because the smallest int32_t has no positive
    // counterpart in 32 bits.
    const uint64_t a = static_cast<uint64_t>(std::llabs(int64_t{v}));
    return a * a;
  };
  const uint64_t n = square(x) + square(y) + square(z);
  using U128 = unsigned __int128;
  // The floating root is only a first guess; the two loops move it to the exact rounded-down root,
  // comparing in 128 bits so the squares cannot overflow.
  uint64_t r = static_cast<uint64_t>(sqrtl(static_cast<long double>(n)));
  while (U128{r} * r > n) --r;
  while (U128{r + 1} * (r + 1) <= n) ++r;
  return r > 0x7FFFFFFF ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(r);
}

// The result is the largest difference along one axis: (0, 0, 0) and (3, -7, 2) are 7 apart.
// Differences are taken in 64 bits, since two int32_t values can lie almost 2^32 apart.
int32_t ChebyshevDistance(const Vector3& a, const Vector3& b) {
  const int64_t d = std::max({std::llabs(int64_t{a.x} - b.x), std::llabs(int64_t{a.y} - b.y),
                              std::llabs(int64_t{a.z} - b.z)});
  return d > 0x7FFFFFFF ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(d);
}

void NormalizeFloat3(float& x, float& y, float& z, float length) {
  const double dx = x, dy = y, dz = z;
  const double current = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A zero, infinite or NaN length leaves the vector unchanged instead of filling it with NaN.
  if (current == 0 || !std::isfinite(current)) return;
  const double factor = length / current;
  x = static_cast<float>(dx * factor);
  y = static_cast<float>(dy * factor);
  z = static_cast<float>(dz * factor);
}

// --- Matrices --------------------------------------------------------------

void MatrixIdentity(Matrix3& m) { m = Matrix3{{kFixOne, 0, 0, 0, kFixOne, 0, 0, 0, kFixOne}}; }

namespace {
// The sine and cosine of an angle. Most turns leave an axis alone, and a
// zero angle's values are exact without a call.
void SinCos(int32_t angle, double& s, double& c) {
  if ((angle & 0xFFFF) == 0) {
    s = 0.0;
    c = 1.0;
    return;
  }
  const double r = Radians(angle);
  s = std::sin(r);
  c = std::cos(r);
}
}  // namespace

void MatrixFromAngles(Matrix3& m, int32_t yaw, int32_t pitch, int32_t roll) {
  double sa, ca, sb, cb, sc, cc;
  SinCos(yaw, sa, ca);
  SinCos(pitch, sb, cb);
  SinCos(roll, sc, cc);
  // MatrixToAngles depends on this layout: element 7 is the sine of the pitch alone, elements 1
  // and 4 are the sine and cosine of the roll times cb, and elements 6 and 8 are minus the sine
  // and the cosine of the yaw times cb. Three zero angles give the identity.
  const double e[9] = {
      sa * sb * sc + ca * cc,
      sc * cb,
      sa * cc - sc * sb * ca,  //
      sa * sb * cc - ca * sc,
      cc * cb,
      -sa * sc - ca * sb * cc,  //
      -sa * cb,
      sb,
      ca * cb,
  };
  for (int i = 0; i < 9; ++i) m[i] = TruncToInt32(e[i] * 65536.0);
}

Angles MatrixToAngles(const Matrix3& m) {
  const MathTables& t = GetMathTables();
  Angles out;
  // Element 7 is the sine of the pitch. Rounding can push it just past
  // +-1.0; reading it as +-1.0 keeps the table indexes in range.
  const int32_t s = std::clamp(m[7], -kFixOne, kFixOne);
  if (s == kFixOne || s == -kFixOne) {
    // At the poles only yaw - roll (or yaw + roll) is defined; it all goes
    // to the yaw. The lower pole's pitch is written as a negative number.
    out.pitch = s > 0 ? 0x4000 : -0x4000;
    out.roll = 0;
    // With sb = 1, elements 0 and 2 reduce to the cosine and sine of yaw - roll; with sb = -1, to
    // those of yaw + roll.
    out.yaw = FixAtan2(m[0], m[2]);
    return out;
  }
  const int32_t magnitude = std::abs(s);
  // A negative sine mirrors into the upper half of the circle: a table value of 0x1000 gives a
  // pitch of 0xF000.
  out.pitch = s >= 0 ? t.arcsine[s] : 0x10000 - t.arcsine[magnitude];
  // At least 362 off the poles, so the divisions below are safe.
  const int64_t c = s == 0 ? kFixOne : t.cosineOfArcsine[magnitude];
  // Dividing by the cosine of the pitch removes the factor cb that MatrixFromAngles put into these
  // elements. The quotients stay in 64 bits because a matrix that is not an exact rotation can
  // push them beyond 32.
  const auto overCosine = [c](int64_t v) -> int64_t { return v * 0x10000 / c; };
  out.roll = AngleOf(static_cast<double>(overCosine(m[4])), static_cast<double>(overCosine(m[1])));
  if (magnitude < 58983) {
    out.yaw = AngleOf(static_cast<double>(overCosine(m[8])),
                      static_cast<double>(overCosine(-int64_t{m[6]})));
  } else {
    // Near the poles the cosine of the pitch is too coarse; the first two
    // rows turned back by the roll give cos yaw and sin yaw x sin pitch.
    const int32_t cr = FixCos(out.roll), sr = FixSin(out.roll);
    const int32_t x = Wrap32(int64_t{FixMul(m[0], cr)} - FixMul(m[3], sr));
    // This sum is sin yaw times sin pitch, so it is divided by the signed s: using the magnitude
    // would mirror the yaw when the pitch is negative.
    const int64_t y = (int64_t{FixMul(m[3], cr)} + FixMul(m[0], sr)) * 0x10000 / s;
    out.yaw = AngleOf(x, static_cast<double>(y));
  }
  return out;
}

Angles VectorToAngles(const Vector3& v) {
  Vector3 n = v;
  VectorNormalize(n);
  // A vertical vector has no heading, so the yaw is 0 and the pitch is a fixed value near a
  // quarter turn (16384) or three quarters (49152). A zero vector also comes through here, with
  // n.y at 0, and gets 49217.
  if (v.x == 0 && v.z == 0) return {0, n.y > 0 ? 16318 : 49217, 0};
  int32_t hx = n.x, hz = n.z;
  VectorNormalize2(hx, hz);
  // Row 2 of MatrixFromAngles is (-sin yaw * cos pitch, sin pitch, cos yaw * cos pitch), so the
  // yaw comes from -x and z. The result agrees with a matrix whose row 2 points along v.
  const double yawRadians = std::atan2(static_cast<double>(-int64_t{hx}), static_cast<double>(hz));
  Angles out;
  out.yaw = AngleFromRadians(yawRadians);
  // The horizontal length of the unit vector, along the yaw direction.
  const int32_t h = TruncToInt32(std::sin(-yawRadians) * n.x + std::cos(-yawRadians) * n.z);
  out.pitch = AngleFromRadians(std::atan2(static_cast<double>(n.y), static_cast<double>(h)));
  return out;
}

// The product is built in r so that out may be a or b.
void MatrixMultiplyScalar(const Matrix3& a, const Matrix3& b, Matrix3& out) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c)
      r[3 * i + c] = DotRounded(a, i, [&](int k) { return b[3 * k + c]; });
  out = r;
}

// Pick reads along row c of b instead of down a column, which multiplies by the transpose. For a
// rotation matrix this undoes b without computing an inverse.
void MatrixMultiplyTransposedScalar(const Matrix3& a, const Matrix3& b, Matrix3& out) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c)
      r[3 * i + c] = DotRounded(a, i, [&](int k) { return b[3 * c + k]; });
  out = r;
}

void MatrixMultiply(const Matrix3& a, const Matrix3& b, Matrix3& out) {
#if defined(__SSE2__)
  // This path works in float and rounds the finished sum, while the scalar one rounds the three
  // products separately, so low bits can differ between them. Here too out may be an input,
  // because b is copied into registers first.
  if (MathSimdEnabled()) {
    MultiplySimd(a, ScaledRows(b), out);
    return;
  }
#endif
  MatrixMultiplyScalar(a, b, out);
}

void MatrixMultiplyTransposed(const Matrix3& a, const Matrix3& b, Matrix3& out) {
#if defined(__SSE2__)
  if (MathSimdEnabled()) {
    MultiplySimd(a, ScaledColumns(b), out);
    return;
  }
#endif
  MatrixMultiplyTransposedScalar(a, b, out);
}

// Treats v as a column, so the rows of m weigh its components. The copy in c lets out be v itself.
void MatrixMulVector(const Matrix3& m, const Vector3& v, Vector3& out) {
  const int32_t c[3] = {v.x, v.y, v.z};
  const auto pick = [&](int k) { return c[k]; };
  out = {DotRounded(m, 0, pick), DotRounded(m, 1, pick), DotRounded(m, 2, pick)};
}

// Treats v as a row, which is the same as multiplying by the transpose. For a rotation matrix this
// undoes MatrixMulVector up to rounding.
void VectorMulMatrix(const Matrix3& m, const Vector3& v, Vector3& out) {
  int32_t r[3];
  for (int c = 0; c < 3; ++c)
    r[c] = Wrap32(int64_t{FixMul(m[c], v.x)} + FixMul(m[3 + c], v.y) + FixMul(m[6 + c], v.z));
  out = {r[0], r[1], r[2]};
}

void Matrix4Multiply(const Matrix4& a, const Matrix4& b, Matrix4& out) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 4; ++c) {
      int64_t sum = 0;
      for (int k = 0; k < 4; ++k) sum += FixMul(a.m[4 * i + k], b.m[4 * k + c]);
      r.m[4 * i + c] = Wrap32(sum);
    }
  }
  out = r;
}

void MatrixOrthonormalize(Matrix3& m) {
  // Row 2 keeps its direction, row 0 gives only the plane, and the old row 1 is ignored. Rows 0
  // and 2 must not be parallel: their cross product would be zero, and so would the rebuilt rows 0
  // and 1.
  Vector3 right = Row(m, 0), up, forward = Row(m, 2);
  VectorNormalize(forward);
  up = Cross(forward, right);
  VectorNormalize(up);
  right = Cross(up, forward);
  VectorNormalize(right);
  SetRow(m, 0, right);
  SetRow(m, 1, up);
  SetRow(m, 2, forward);
}

void MatrixOrthonormalizeColumns(Matrix3& m) {
  // The same steps as for the rows, in the same order: column 2 keeps its direction and column 1
  // is rebuilt from the other two.
  Vector3 c0 = Column(m, 0), c1, c2 = Column(m, 2);
  VectorNormalize(c2);
  c1 = Cross(c2, c0);
  VectorNormalize(c1);
  c0 = Cross(c1, c2);
  VectorNormalize(c0);
  SetColumn(m, 0, c0);
  SetColumn(m, 1, c1);
  SetColumn(m, 2, c2);
}

static void TurnAngles(Angles& angles, int32_t yawDelta, int32_t pitchDelta) {
  Matrix3 m, delta;
  MatrixFromAngles(m, angles.yaw, angles.pitch, angles.roll);
  MatrixFromAngles(delta, yawDelta, pitchDelta, 0);
  // With delta on the left, the new rows are mixes of the old ones, so the turn is about the
  // object's own axes. This needs MatrixMultiply to accept m as input and output. Even a pure yaw
  // step can change all three angles.
  MatrixMultiply(delta, m, m);
  angles = MatrixToAngles(m);
}

void TurnAnglesYaw(Angles& angles, int32_t delta) { TurnAngles(angles, delta, 0); }
void TurnAnglesPitch(Angles& angles, int32_t delta) { TurnAngles(angles, 0, delta); }

// --- Quaternions -----------------------------------------------------------

void QuatFromAxisAngle(int32_t angle, int32_t x, int32_t y, int32_t z, Quat& out) {
  if (x == 0 && y == 0 && z == 0) {
    out = Quat{};
    return;
  }
  // A quaternion stores half the turn. The halving keeps the sign and the mask then wraps it:
  // -0x4000 becomes -0x2000, then 0xE000. The axis must have length 1.0, as the result is not
  // normalized here.
  const int32_t half = (angle / 2) & 0xFFFF;
  const int32_t s = FixSin(half);
  out = {FixCos(half), FixMul(x, s), FixMul(y, s), FixMul(z, s)};
}

void QuatNormalize(int32_t& w, int32_t& x, int32_t& y, int32_t& z) {
  const double dw = w, dx = x, dy = y, dz = z;
  const double length = std::sqrt(dw * dw + dx * dx + dy * dy + dz * dz);
  if (length == 0) return;
  const double factor = kFixOne / length;
  w = TruncToInt32(dw * factor);
  x = TruncToInt32(dx * factor);
  y = TruncToInt32(dy * factor);
  z = TruncToInt32(dz * factor);
}

void QuatMultiply(const Quat& a, const Quat& b, Quat& out) {
  const auto p = [](int32_t u, int32_t v) { return int64_t{FixMul(u, v)}; };
  Quat r{Wrap32(p(a.w, b.w) - p(a.x, b.x) - p(a.y, b.y) - p(a.z, b.z)),
         Wrap32(p(a.w, b.x) + p(b.w, a.x) + p(a.y, b.z) - p(a.z, b.y)),
         Wrap32(p(a.w, b.y) + p(b.w, a.y) + p(a.z, b.x) - p(a.x, b.z)),
         Wrap32(p(a.w, b.z) + p(b.w, a.z) + p(a.x, b.y) - p(a.y, b.x))};
  // Rounded products drift away from unit length, so the result is rescaled before it is stored.
  // Working in r lets out be a or b.
  QuatNormalize(r.w, r.x, r.y, r.z);
  out = r;
}

void QuatFromMatrix(const Matrix3& mat, Quat& out) {
  int64_t m[9];
  for (int i = 0; i < 9; ++i) m[i] = mat[i];
  // 4 w^2 in 16.16; rounding makes it slightly negative for turns near a
  // half turn, which must read as 0 rather than as a huge unsigned value.
  const int64_t fourWSquared = m[0] + m[4] + m[8] + kFixOne;
  // The root of a 16.16 number has 8 fraction bits, and this one is 2w, so times 128 gives w in
  // 16.16. For the identity the sum is 262144, the root 512 and w 65536.
  const int32_t w = static_cast<int32_t>(IntSqrt(ClampToU32(fourWSquared)) * 128);

  // The axis from the skew part, strengthened by the column of the largest
  // diagonal element, which stays accurate where the skew part vanishes.
  int64_t ax = m[7] - m[5], ay = m[2] - m[6], az = m[3] - m[1];
  if (m[0] >= m[4] && m[0] >= m[8]) {
    // The skew part is 4w(x, y, z) and the added column is 4x(x, y, z). The sign makes both point
    // the same way, so they cannot cancel; the other two branches do this with z and y.
    const int64_t sign = m[7] - m[5] < 0 ? -1 : 1;
    ax += sign * (m[0] - m[4] - m[8] + kFixOne);
    ay += sign * (m[1] + m[3]);
    az += sign * (m[6] + m[2]);
  } else if (m[8] > m[4]) {
    const int64_t sign = m[3] - m[1] < 0 ? -1 : 1;
    ax += sign * (m[6] + m[2]);
    ay += sign * (m[7] + m[5]);
    az += sign * (m[8] - m[0] - m[4] + kFixOne);
  } else {
    const int64_t sign = m[2] - m[6] < 0 ? -1 : 1;
    ax += sign * (m[1] + m[3]);
    ay += sign * (m[4] - m[0] - m[8] + kFixOne);
    az += sign * (m[7] + m[5]);
  }
  // The identity ends here: it has no axis, and the division below would be by zero.
  if (ax == 0 && ay == 0 && az == 0) {
    out = Quat{};
    return;
  }
  // sqrt(1 - w^2), again never of a negative number.
  const double length = IntSqrt(ClampToU32(kFixOne - fourWSquared / 4)) * 256.0;
  const double dx = static_cast<double>(ax), dy = static_cast<double>(ay),
               dz = static_cast<double>(az);
  const double factor = length / std::sqrt(dx * dx + dy * dy + dz * dz);
  out = {w, TruncToInt32(dx * factor), TruncToInt32(dy * factor), TruncToInt32(dz * factor)};
}

void MatrixFromQuat(const Quat& q, Matrix3& m) {
  const auto p = [](int32_t u, int32_t v) { return int64_t{FixMul(u, v)}; };
  const int64_t xx = p(q.x, q.x), yy = p(q.y, q.y), zz = p(q.z, q.z);
  const int64_t xy = p(q.x, q.y), xz = p(q.x, q.z), yz = p(q.y, q.z);
  const int64_t wx = p(q.w, q.x), wy = p(q.w, q.y), wz = p(q.w, q.z);
  const int64_t half = kFixOne / 2;
  // Assumes a unit quaternion, since the diagonal uses 1 - 2(yy + zz) and does not read w. A
  // quarter turn about z has w = z = 46341, so zz and wz are 32768: element 0 is 0, element 1 is
  // -65536 and element 3 is 65536.
  m = Matrix3{{Wrap32(2 * (half - (yy + zz))), Wrap32(2 * (xy - wz)), Wrap32(2 * (xz + wy)),
               Wrap32(2 * (xy + wz)), Wrap32(2 * (half - (xx + zz))), Wrap32(2 * (yz - wx)),
               Wrap32(2 * (xz - wy)), Wrap32(2 * (yz + wx)), Wrap32(2 * (half - (xx + yy)))}};
}

void QuatFromRotationVector(const Vector3& v, Quat& out) {
  const int64_t squared =
      RoundedProduct64(v.x, v.x) + RoundedProduct64(v.y, v.y) + RoundedProduct64(v.z, v.z);
  const uint32_t root = IntSqrt(ClampToU32(squared));  // the length in 8.8
  // The length counts in turns of the half angle, and the mask drops whole turns. A length of
  // 0.125 has root 32 and angle 0x2000, which makes a rotation of a quarter turn.
  const int32_t angle = static_cast<int32_t>((root & 0xFF) * 256);
  const int32_t s = FixSin(angle);
  const int32_t w = FixCos(angle);
  // A sine this small also covers a zero length.
  if (std::abs(s) < 65) {
    out = {w, v.x, v.y, v.z};
    return;
  }
  // root * 256 is the length in 16.16, so this factor gives the vector part the length s, matching
  // w.
  const double factor = static_cast<double>(s) / (static_cast<double>(root) * 256.0);
  out = {w, TruncToInt32(v.x * factor), TruncToInt32(v.y * factor), TruncToInt32(v.z * factor)};
}

void QuatSlerp(const Quat& from, const Quat& to, Quat& out, int32_t t) {
  if (t < 0) {
    out = from;
    return;
  }
  if (t > kFixOne) {
    out = to;
    return;
  }
  const double f[4] = {from.w / 65536.0, from.x / 65536.0, from.y / 65536.0, from.z / 65536.0};
  const double g[4] = {to.w / 65536.0, to.x / 65536.0, to.y / 65536.0, to.z / 65536.0};
  double d = f[0] * g[0] + f[1] * g[1] + f[2] * g[2] + f[3] * g[3];
  // Rounding can carry the dot product of two unit quaternions just past 1, where acos would
  // return NaN.
  d = std::clamp(d, -1.0, 1.0);
  // The shorter way round: a negative dot product turns toward -to.
  const bool opposite = d < 0;
  if (opposite) d = -d;
  const double theta = std::acos(d);
  const double sinTheta = std::sin(theta);
  if (sinTheta == 0) {
    out = from;
    return;
  }
  const double tf = t / 65536.0;
  // The weights move along the arc at constant speed. Halfway through a theta of 90 degrees both
  // are about 0.707.
  const double k0 = std::sin((1.0 - tf) * theta) / sinTheta;
  double k1 = std::sin(tf * theta) / sinTheta;
  if (opposite) k1 = -k1;
  int32_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = TruncToInt32((f[i] * k0 + g[i] * k1) * 65536.0);
  out = {r[0], r[1], r[2], r[3]};
}

// --- Curves ----------------------------------------------------------------

void HermiteInterpolate(const Vector3& p0, const Vector3& p1, const Vector3& m0, const Vector3& m1,
                        int32_t s, Vector3& out, Vector3& derivative) {
  const int64_t s1 = s;
  const int64_t s2 = FixMul(s, s);
  const int64_t s3 = FixMul(static_cast<int32_t>(s2), s);
  // Weights of p0, p1, m0 and m1. At s = 0 only p0 counts and at 1.0 only p1; at 0x8000 they are
  // 32768, 32768, 8192 and -8192.
  const int32_t h[4] = {Wrap32(kFixOne - 3 * s2 + 2 * s3), Wrap32(3 * s2 - 2 * s3),
                        Wrap32(s3 - 2 * s2 + s1), Wrap32(s3 - s2)};
  // The derivatives of the weights above: at s = 0 the slope is exactly m0, at 1.0 exactly m1.
  const int32_t d[4] = {Wrap32(6 * s2 - 6 * s1), Wrap32(6 * s1 - 6 * s2),
                        Wrap32(3 * s2 - 4 * s1 + kFixOne), Wrap32(3 * s2 - 2 * s1)};
  const auto blend = [](const int32_t* w, int32_t a, int32_t b, int32_t c, int32_t e) {
    return Wrap32(int64_t{FixMul(w[0], a)} + FixMul(w[1], b) + FixMul(w[2], c) + FixMul(w[3], e));
  };
  // Both results are complete before either is stored, so an output may share storage with an
  // input.
  const Vector3 point{blend(h, p0.x, p1.x, m0.x, m1.x), blend(h, p0.y, p1.y, m0.y, m1.y),
                      blend(h, p0.z, p1.z, m0.z, m1.z)};
  const Vector3 slope{blend(d, p0.x, p1.x, m0.x, m1.x), blend(d, p0.y, p1.y, m0.y, m1.y),
                      blend(d, p0.z, p1.z, m0.z, m1.z)};
  out = point;
  derivative = slope;
}

void BezierInterpolate(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& p3,
                       int32_t s, Vector3& out) {
  const int32_t u = Wrap32(int64_t{kFixOne} - s);
  const int32_t uu = FixMul(u, u), ss = FixMul(s, s);
  // The curve starts at p0 and ends at p3, while p1 and p2 only pull on it. At s = 0x8000 the
  // weights are 0x2000, 0x6000, 0x6000 and 0x2000, which add up to 1.0.
  const int32_t b[4] = {FixMul(uu, u), Wrap32(3 * int64_t{FixMul(FixMul(s, u), u)}),
                        Wrap32(3 * int64_t{FixMul(ss, u)}), FixMul(ss, s)};
  const auto blend = [&](int32_t a, int32_t c, int32_t e, int32_t f) {
    return Wrap32(int64_t{FixMul(b[0], a)} + FixMul(b[1], c) + FixMul(b[2], e) + FixMul(b[3], f));
  };
  out = {blend(p0.x, p1.x, p2.x, p3.x), blend(p0.y, p1.y, p2.y, p3.y),
         blend(p0.z, p1.z, p2.z, p3.z)};
}

}  // namespace foundation
