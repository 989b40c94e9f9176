#pragma once
// The numeric kernels of the collision library: 3 x 3 products, triangle
// area moments, the eigen solver that orients boxes, and the two
// separating-axis tests.
//
// Everything is single precision on row-major matrices (m[row][col]), and
// every sum is evaluated left to right in the order written in the comments:
// trees and query answers are then the same on every machine and in every
// build type (the build forbids fused multiply-add contraction). The
// products exist twice, as plain code and with SSE vector instructions; the
// vector path performs the same roundings in the same order, so both give
// identical bits. The free functions pick the path by the processor flag of
// foundation::MathSimdEnabled; the tree code reads the flag once per build
// or query and uses PlainProducts or VectorProducts directly.

#include <array>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace collision {

using Vec3 = std::array<float, 3>;
using Mat3 = std::array<Vec3, 3>;  // m[row][col]

inline constexpr Mat3 kIdentity3{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};

// --- Products ----------------------------------------------------------------
// Element i of a product of rows and columns is a0 b0 + a1 b1 + a2 b2,
// summed left to right.

struct PlainProducts {
  // A^T B.
  static Mat3 MulMatrix3(const Mat3& a, const Mat3& b);
  // A B.
  static Mat3 MulMatrix(const Mat3& a, const Mat3& b);
  // M v.
  static Vec3 MulVector(const Mat3& m, const Vec3& v);
  // M^T v.
  static Vec3 MulTransposedVector(const Mat3& m, const Vec3& v);
  // s (M v) + t.
  static Vec3 ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t);
  // s (M^T v).
  static Vec3 ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v);
};

// The same products on SSE registers; only in builds for processors that
// have SSE2 (always on x86-64). Elsewhere it is the plain code.
struct VectorProducts {
  static Mat3 MulMatrix3(const Mat3& a, const Mat3& b);
  static Mat3 MulMatrix(const Mat3& a, const Mat3& b);
  static Vec3 MulVector(const Mat3& m, const Vec3& v);
  static Vec3 MulTransposedVector(const Mat3& m, const Vec3& v);
  static Vec3 ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t);
  static Vec3 ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v);
};

// Defined here so that the tree descent, which runs them for every box
// pair, has them inline.

inline Mat3 PlainProducts::MulMatrix3(const Mat3& a, const Mat3& b) {
  Mat3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = a[0][i] * b[0][j] + a[1][i] * b[1][j] + a[2][i] * b[2][j];
  return out;
}

inline Mat3 PlainProducts::MulMatrix(const Mat3& a, const Mat3& b) {
  Mat3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return out;
}

inline Vec3 PlainProducts::MulVector(const Mat3& m, const Vec3& v) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return out;
}

inline Vec3 PlainProducts::MulTransposedVector(const Mat3& m, const Vec3& v) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2];
  return out;
}

inline Vec3 PlainProducts::ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t) {
  Vec3 out;
  for (int i = 0; i < 3; ++i)
    out[i] = s * (m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2]) + t[i];
  return out;
}

inline Vec3 PlainProducts::ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v) {
  Vec3 out;
  for (int i = 0; i < 3; ++i) out[i] = s * (m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2]);
  return out;
}

#if defined(__SSE2__)
namespace sse {

// A row or column in the low three lanes; the fourth is zero and ignored.
inline __m128 Load(float x, float y, float z) { return _mm_setr_ps(x, y, z, 0.0f); }
inline __m128 Row(const Mat3& m, int r) { return Load(m[r][0], m[r][1], m[r][2]); }
inline __m128 Col(const Mat3& m, int c) { return Load(m[0][c], m[1][c], m[2][c]); }

inline Vec3 Store(__m128 r) {
  alignas(16) float f[4];
  _mm_store_ps(f, r);
  return {f[0], f[1], f[2]};
}

// x0 r0 + x1 r1 + x2 r2 in each lane, left to right: lane j performs the
// same three products and two sums as the plain code's element j.
inline __m128 Combine(float x0, __m128 r0, float x1, __m128 r1, float x2, __m128 r2) {
  __m128 sum = _mm_mul_ps(_mm_set1_ps(x0), r0);
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(x1), r1));
  return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(x2), r2));
}

}  // namespace sse

inline Mat3 VectorProducts::MulMatrix3(const Mat3& a, const Mat3& b) {
  const __m128 b0 = sse::Row(b, 0), b1 = sse::Row(b, 1), b2 = sse::Row(b, 2);
  return {sse::Store(sse::Combine(a[0][0], b0, a[1][0], b1, a[2][0], b2)),
          sse::Store(sse::Combine(a[0][1], b0, a[1][1], b1, a[2][1], b2)),
          sse::Store(sse::Combine(a[0][2], b0, a[1][2], b1, a[2][2], b2))};
}

inline Mat3 VectorProducts::MulMatrix(const Mat3& a, const Mat3& b) {
  const __m128 b0 = sse::Row(b, 0), b1 = sse::Row(b, 1), b2 = sse::Row(b, 2);
  return {sse::Store(sse::Combine(a[0][0], b0, a[0][1], b1, a[0][2], b2)),
          sse::Store(sse::Combine(a[1][0], b0, a[1][1], b1, a[1][2], b2)),
          sse::Store(sse::Combine(a[2][0], b0, a[2][1], b1, a[2][2], b2))};
}

inline Vec3 VectorProducts::MulVector(const Mat3& m, const Vec3& v) {
  return sse::Store(sse::Combine(v[0], sse::Col(m, 0), v[1], sse::Col(m, 1), v[2], sse::Col(m, 2)));
}

inline Vec3 VectorProducts::MulTransposedVector(const Mat3& m, const Vec3& v) {
  return sse::Store(sse::Combine(v[0], sse::Row(m, 0), v[1], sse::Row(m, 1), v[2], sse::Row(m, 2)));
}

inline Vec3 VectorProducts::ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t) {
  const __m128 mv = sse::Combine(v[0], sse::Col(m, 0), v[1], sse::Col(m, 1), v[2], sse::Col(m, 2));
  return sse::Store(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(s), mv), sse::Load(t[0], t[1], t[2])));
}

inline Vec3 VectorProducts::ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v) {
  const __m128 mv = sse::Combine(v[0], sse::Row(m, 0), v[1], sse::Row(m, 1), v[2], sse::Row(m, 2));
  return sse::Store(_mm_mul_ps(_mm_set1_ps(s), mv));
}
#else
inline Mat3 VectorProducts::MulMatrix3(const Mat3& a, const Mat3& b) {
  return PlainProducts::MulMatrix3(a, b);
}
inline Mat3 VectorProducts::MulMatrix(const Mat3& a, const Mat3& b) {
  return PlainProducts::MulMatrix(a, b);
}
inline Vec3 VectorProducts::MulVector(const Mat3& m, const Vec3& v) {
  return PlainProducts::MulVector(m, v);
}
inline Vec3 VectorProducts::MulTransposedVector(const Mat3& m, const Vec3& v) {
  return PlainProducts::MulTransposedVector(m, v);
}
inline Vec3 VectorProducts::ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t) {
  return PlainProducts::ScaledMulVectorAdd(s, m, v, t);
}
inline Vec3 VectorProducts::ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v) {
  return PlainProducts::ScaledMulTransposedVector(s, m, v);
}
#endif

// The products on the path the processor flag selects.
Mat3 MulMatrix3(const Mat3& a, const Mat3& b);
Mat3 MulMatrix(const Mat3& a, const Mat3& b);
Vec3 MulTransposedVector(const Mat3& m, const Vec3& v);
Vec3 ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t);
Vec3 ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v);

inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 Sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 Column(const Mat3& m, int c) { return {m[0][c], m[1][c], m[2][c]}; }
inline Mat3 Transposed(const Mat3& m) {
  return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}

// --- Triangle moments --------------------------------------------------------

// Area, centroid and second moment of one triangle.
struct TriangleMoment {
  float area = 0;
  Vec3 mean{};
  Mat3 second{};
};

// The sum of moments of a group of triangles: the area, the area-weighted
// centroid sum and the second moments.
struct MomentSum {
  float area = 0;
  Vec3 weighted{};
  Mat3 second{};
};

// A = |(p2 - p1) x (p3 - p1)| / 2, m = ((p1 + p2) + p3) x 0.33333334, and
// for i <= j, s[i][j] = A (9 m_i m_j + p1_i p1_j + p2_i p2_j + p3_i p3_j)
// x 0.083333336 (without the factor A when A = 0), mirrored below the
// diagonal.
TriangleMoment TriangleMomentOf(const Vec3& p1, const Vec3& p2, const Vec3& p3);

// A triangle of a model: the caller's id and its vertices in model
// coordinates.
struct CollisionTriangle {
  int32_t id = 0;
  Vec3 p1{}, p2{}, p3{};
};

// One moment per triangle. A zero area becomes the smallest non-zero area of
// the set, or 1.0 when every area is zero, and the zero-area warning goes to
// the standard output. Returns whether any area was zero.
bool ComputeTriangleMoments(TriangleMoment* moments, const CollisionTriangle* triangles,
                            int32_t count);
// The zero-area warning, on the standard output.
void PrintZeroAreaWarning();

void AccumulateMoment(MomentSum& sum, const TriangleMoment& m);
// Clears `sum` and adds the moments of the listed triangles, in list order.
void MomentOfSubset(MomentSum& sum, const TriangleMoment* moments, const int32_t* indices,
                    int32_t count);
// weighted / area, per component.
Vec3 MeanOf(const MomentSum& sum);
// s[i][j] - weighted_i weighted_j / area.
Mat3 CovarianceOf(const MomentSum& sum);

// --- Eigen solver --------------------------------------------------------------

inline constexpr int kJacobiMaxSweeps = 50;
// A box whose covariance needs more sweeps than this takes the identity
// orientation instead.
inline constexpr int kEigenSweepLimit = 30;

// Cyclic Jacobi rotations of a symmetric matrix: the eigenvectors as the
// columns of `vectors`, the eigenvalues in `values`. Returns the number of
// sweeps done; after kJacobiMaxSweeps it prints a message and returns that
// limit with the vectors as they stand. NaN entries never converge and so
// end there, with the identity.
int JacobiEigen(const Mat3& symmetric, Mat3& vectors, Vec3& values);

// The eigenvectors of a covariance as the columns of `orientation`, the one
// of the largest eigenvalue in column 0 (the other two in no guaranteed
// order). Returns the solver's sweep count.
int EigenSort(const Mat3& covariance, Mat3& orientation);

// EigenSort of `count` (1 to 4) covariances at once, one in each lane of
// SSE registers. A lane performs its matrix's operations in the scalar
// solver's order and stops at the sweep that one stops at, so each
// orientation, sweep count and limit message is EigenSort's; the solver is
// bound by the latency of its divisions and roots, which four lanes share.
// Without SSE2 the matrices are solved one by one.
void EigenSortLanes(const Mat3* covariances, int count, Mat3* orientations, int* sweeps);

// --- Separating axes -----------------------------------------------------------

// Box 1 is axis-aligned with half sizes a; box 2 has rotation b and centre
// t in box 1's frame and half sizes bHalf. 0 when no axis separates them
// (touching counts as overlap), else the number 1..15 of the first axis
// that does: A0, B0, A1, A2, B1, B2, then the nine A_i x B_j.
inline int ObbDisjoint(const Mat3& b, const Vec3& t, const Vec3& a, const Vec3& bHalf) {
  // The absolute rotation, widened so that near-parallel edges whose cross
  // product rounds to almost nothing never separate touching boxes.
  Mat3 bf;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) bf[i][j] = std::fabs(b[i][j]) + 0.000001f;

  const auto aAxis = [&](int i) {
    return std::fabs(t[i]) > a[i] + bHalf[0] * bf[i][0] + bHalf[1] * bf[i][1] + bHalf[2] * bf[i][2];
  };
  const auto bAxis = [&](int j) {
    const float s = t[0] * b[0][j] + t[1] * b[1][j] + t[2] * b[2][j];
    return std::fabs(s) > bHalf[j] + a[0] * bf[0][j] + a[1] * bf[1][j] + a[2] * bf[2][j];
  };
  if (aAxis(0)) return 1;
  if (bAxis(0)) return 2;
  if (aAxis(1)) return 3;
  if (aAxis(2)) return 4;
  if (bAxis(1)) return 5;
  if (bAxis(2)) return 6;

  // A_i x B_j, written out with constant indices: every pair of boxes
  // that overlaps runs all nine.
  const auto edgeAxis = [&](int i, int j) {
    const int k = (i + 1) % 3, l = (i + 2) % 3;
    const int m = (j + 1) % 3, n = (j + 2) % 3;
    const float distance = std::fabs(t[l] * b[k][j] - t[k] * b[l][j]);
    const float radius =
        a[k] * bf[l][j] + a[l] * bf[k][j] + bHalf[m] * bf[i][n] + bHalf[n] * bf[i][m];
    return distance > radius;
  };
  if (edgeAxis(0, 0)) return 7;
  if (edgeAxis(0, 1)) return 8;
  if (edgeAxis(0, 2)) return 9;
  if (edgeAxis(1, 0)) return 10;
  if (edgeAxis(1, 1)) return 11;
  if (edgeAxis(1, 2)) return 12;
  if (edgeAxis(2, 0)) return 13;
  if (edgeAxis(2, 1)) return 14;
  if (edgeAxis(2, 2)) return 15;
  return 0;
}

#if defined(__SSE2__)
namespace sse {
// Lanes (x, y, z, w) of v rearranged.
template <int i0, int i1, int i2>
inline __m128 Shuffle(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, i2, i1, i0));
}
inline __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
}  // namespace sse

// ObbDisjoint's fifteen comparisons three at a time: each lane performs the
// scalar form's products and sums in its order, so every comparison, and
// the number of the first that separates, is the same.
inline int ObbDisjointVector(const Mat3& b, const Vec3& t, const Vec3& a, const Vec3& bHalf) {
  const __m128 eps = _mm_set1_ps(0.000001f);
  const __m128 b0 = sse::Row(b, 0), b1 = sse::Row(b, 1), b2 = sse::Row(b, 2);
  const __m128 f0 = _mm_add_ps(sse::Abs(b0), eps), f1 = _mm_add_ps(sse::Abs(b1), eps),
               f2 = _mm_add_ps(sse::Abs(b2), eps);
  const __m128 tv = sse::Load(t[0], t[1], t[2]);
  const __m128 av = sse::Load(a[0], a[1], a[2]);
  const __m128 hv = sse::Load(bHalf[0], bHalf[1], bHalf[2]);
  // Columns of bf: lane i of fc_j is bf[i][j].
  __m128 c0 = f0, c1 = f1, c2 = f2, c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  // A's axes: |t_i| > a_i + h0 bf_i0 + h1 bf_i1 + h2 bf_i2.
  __m128 radius = _mm_add_ps(av, _mm_mul_ps(_mm_set1_ps(bHalf[0]), c0));
  radius = _mm_add_ps(radius, _mm_mul_ps(_mm_set1_ps(bHalf[1]), c1));
  radius = _mm_add_ps(radius, _mm_mul_ps(_mm_set1_ps(bHalf[2]), c2));
  const int aMask = _mm_movemask_ps(_mm_cmpgt_ps(sse::Abs(tv), radius)) & 7;
  // B's axes: |t0 b_0j + t1 b_1j + t2 b_2j| > h_j + a0 bf_0j + a1 bf_1j + a2 bf_2j.
  __m128 s = _mm_mul_ps(_mm_set1_ps(t[0]), b0);
  s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(t[1]), b1));
  s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(t[2]), b2));
  radius = _mm_add_ps(hv, _mm_mul_ps(_mm_set1_ps(a[0]), f0));
  radius = _mm_add_ps(radius, _mm_mul_ps(_mm_set1_ps(a[1]), f1));
  radius = _mm_add_ps(radius, _mm_mul_ps(_mm_set1_ps(a[2]), f2));
  const int bMask = _mm_movemask_ps(_mm_cmpgt_ps(sse::Abs(s), radius)) & 7;
  if ((aMask | bMask) != 0) {
    if (aMask & 1) return 1;
    if (bMask & 1) return 2;
    if (aMask & 2) return 3;
    if (aMask & 4) return 4;
    return (bMask & 2) ? 5 : 6;
  }
  // A_i x B_j for j = 0, 1, 2 in the lanes, (i, k, l) and (j, m, n) cyclic:
  // |t_l b_kj - t_k b_lj| > a_k bf_lj + a_l bf_kj + h_m bf_in + h_n bf_im.
  const __m128 hm = sse::Shuffle<1, 2, 0>(hv), hn = sse::Shuffle<2, 0, 1>(hv);
  const __m128 rows[3] = {b0, b1, b2};
  const __m128 absRows[3] = {f0, f1, f2};
  for (int i = 0; i < 3; ++i) {
    const int k = (i + 1) % 3, l = (i + 2) % 3;
    const __m128 distance = sse::Abs(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(t[l]), rows[k]),
                                                _mm_mul_ps(_mm_set1_ps(t[k]), rows[l])));
    __m128 r = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a[k]), absRows[l]),
                          _mm_mul_ps(_mm_set1_ps(a[l]), absRows[k]));
    r = _mm_add_ps(r, _mm_mul_ps(hm, sse::Shuffle<2, 0, 1>(absRows[i])));
    r = _mm_add_ps(r, _mm_mul_ps(hn, sse::Shuffle<1, 2, 0>(absRows[i])));
    const int mask = _mm_movemask_ps(_mm_cmpgt_ps(distance, r)) & 7;
    if (mask != 0) return 7 + 3 * i + ((mask & 1) ? 0 : (mask & 2) ? 1 : 2);
  }
  return 0;
}
#endif

// 1 when the projections of the two triangles (vertices relative to the
// first triangle's first vertex) on `axis` overlap or touch.
int ProjectTriangleInterval(const Vec3& axis, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                            const Vec3& q1, const Vec3& q2, const Vec3& q3);

// 1 when the triangles p and q overlap or touch, by seventeen candidate
// axes; `normal` receives (p2 - p1) x (p3 - p2), not normalised.
int TriangleContact(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& q1, const Vec3& q2,
                    const Vec3& q3, Vec3& normal);

}  // namespace collision
