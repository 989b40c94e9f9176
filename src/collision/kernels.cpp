/*
 * Provides the arithmetic behind the collision models: matrix products, triangle moments, an
 * eigenvector solver and a triangle overlap test. Triangles become moments, moments are added into
 * a sum, the sum gives a mean and a covariance, and the solver turns the covariance into an
 * orientation whose first column belongs to the largest eigenvalue. The solver exists for one
 * matrix and for up to four side by side; both go through the same steps, so a change to one must
 * be repeated in the other. The functions keep no state between calls, but zero areas and failed
 * convergence are reported on stdout.
 */
#include "collision/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/math_tables.h"

namespace collision {

// The switch is read on each call, so VectorProducts and PlainProducts must offer the same
// functions with the same meaning.
Mat3 MulMatrix3(const Mat3& a, const Mat3& b) {
  return foundation::MathSimdEnabled() ? VectorProducts::MulMatrix3(a, b)
                                       : PlainProducts::MulMatrix3(a, b);
}
Mat3 MulMatrix(const Mat3& a, const Mat3& b) {
  return foundation::MathSimdEnabled() ? VectorProducts::MulMatrix(a, b)
                                       : PlainProducts::MulMatrix(a, b);
}
Vec3 MulTransposedVector(const Mat3& m, const Vec3& v) {
  return foundation::MathSimdEnabled() ? VectorProducts::MulTransposedVector(m, v)
                                       : PlainProducts::MulTransposedVector(m, v);
}
Vec3 ScaledMulVectorAdd(float s, const Mat3& m, const Vec3& v, const Vec3& t) {
  return foundation::MathSimdEnabled() ? VectorProducts::ScaledMulVectorAdd(s, m, v, t)
                                       : PlainProducts::ScaledMulVectorAdd(s, m, v, t);
}
Vec3 ScaledMulTransposedVector(float s, const Mat3& m, const Vec3& v) {
  return foundation::MathSimdEnabled() ? VectorProducts::ScaledMulTransposedVector(s, m, v)
                                       : PlainProducts::ScaledMulTransposedVector(s, m, v);
}

// --- Triangle moments --------------------------------------------------------

TriangleMoment TriangleMomentOf(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
  TriangleMoment t;
  // The cross product of two edges is twice as long as the triangle's area, hence the half below.
  const Vec3 c = Cross(Sub(p2, p1), Sub(p3, p1));
  t.area = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * 0.5f;
  for (int i = 0; i < 3; ++i) t.mean[i] = (p1[i] + p2[i] + p3[i]) * 0.33333334f;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      // The integral of x[i] * x[j] over a triangle is area / 12 * (9 * mean[i] * mean[j] + the
      // sum over the corners). Corners (0,0,0), (3,0,0), (0,3,0) have area 4.5 and mean (1,1,0),
      // so second[0][0] = 4.5 * (9 + 9) / 12 = 6.75.
      const float sum =
          9.0f * t.mean[i] * t.mean[j] + p1[i] * p1[j] + p2[i] * p2[j] + p3[i] * p3[j];
      // A triangle without area would contribute nothing; the unscaled sum keeps its corners in
      // the total.
      t.second[i][j] = t.area != 0.0f ? t.area * sum * 0.083333336f : sum;
    }
  }
  // Only the upper half was worked out; the matrix is symmetric.
  t.second[1][0] = t.second[0][1];
  t.second[2][0] = t.second[0][2];
  t.second[2][1] = t.second[1][2];
  return t;
}

bool ComputeTriangleMoments(TriangleMoment* moments, const CollisionTriangle* triangles,
                            int32_t count) {
  // Two passes are needed, because the smallest positive area is known only after every triangle
  // has been seen.
  bool anyZero = false;
  float smallest = 0.0f;  // 0 until a positive area is seen
  for (int32_t i = 0; i < count; ++i) {
    moments[i] = TriangleMomentOf(triangles[i].p1, triangles[i].p2, triangles[i].p3);
    const float area = moments[i].area;
    if (area == 0.0f) {
      anyZero = true;
    } else if (area > 0.0f && (smallest == 0.0f || area < smallest)) {
      // NaN areas (from NaN vertices) are never taken as the smallest.
      smallest = area;
    }
  }
  if (anyZero) {
    // Zero areas take the smallest positive one, or 1 if there is none: 0, 2, 0.5 become 0.5, 2,
    // 0.5. This gives such triangles a weight, and keeps a subset made up of them from dividing by
    // zero in MeanOf and CovarianceOf. Their second moments stay as they were computed.
    const float replacement = smallest > 0.0f ? smallest : 1.0f;
    for (int32_t i = 0; i < count; ++i)
      if (moments[i].area == 0.0f) moments[i].area = replacement;
    // Printed once per call, however many triangles were affected.
    PrintZeroAreaWarning();
  }
  return anyZero;
}

void PrintZeroAreaWarning() {
  std::fputs("----\nWarning!  Some triangles have zero area!\n----\n", stdout);
}

void AccumulateMoment(MomentSum& sum, const TriangleMoment& m) {
  // The mean is weighted by area here, while the second moment is added as it is because it
  // already contains the area.
  sum.area += m.area;
  for (int i = 0; i < 3; ++i) sum.weighted[i] += m.area * m.mean[i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum.second[i][j] += m.second[i][j];
}

void MomentOfSubset(MomentSum& sum, const TriangleMoment* moments, const int32_t* indices,
                    int32_t count) {
  // The sum is started afresh, so whatever the caller left in it does not matter. The indices are
  // not checked against the length of the moments.
  sum = MomentSum{};
  for (int32_t i = 0; i < count; ++i) AccumulateMoment(sum, moments[indices[i]]);
}

Vec3 MeanOf(const MomentSum& sum) {
  // The total area must not be zero; an empty subset has no mean.
  return {sum.weighted[0] / sum.area, sum.weighted[1] / sum.area, sum.weighted[2] / sum.area};
}

Mat3 CovarianceOf(const MomentSum& sum) {
  Mat3 c;
  // This is the covariance times the total area. The common factor changes the eigenvalues but not
  // the eigenvectors, which are all that EigenSort keeps.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      c[i][j] = sum.second[i][j] - sum.weighted[i] * sum.weighted[j] / sum.area;
  return c;
}

// --- Eigen solver --------------------------------------------------------------

namespace {

// One plane rotation of the pair (a[i][j], a[k][l]).
inline void Rotate(Mat3& a, int i, int j, int k, int l, float s, float tau) {
  // Both old values are read before either is written. With tau = s / (1 + c), these forms equal c
  // * g - s * h and s * g + c * h, written as small corrections to the old values to lose less to
  // rounding.
  const float g = a[i][j];
  const float h = a[k][l];
  a[i][j] = g - s * (h + g * tau);
  a[k][l] = h + s * (g - h * tau);
}

// The step of a sweep at the off-diagonal entry (p, q); p and q are
// constants so that every index is one and the loops unroll.
template <int p, int q>
inline void JacobiStep(Mat3& a, Mat3& v, Vec3& d, int sweep, float threshold) {
  const float g = 100.0f * std::fabs(a[p][q]);
  // After four sweeps, an entry so small that even a hundred times its size vanishes when added to
  // both diagonal values is set to zero without a rotation.
  if (sweep > 3 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
      std::fabs(d[q]) + g == std::fabs(d[q])) {
    a[p][q] = 0.0f;
  } else if (std::fabs(a[p][q]) > threshold) {
    // Finds t, the tangent of the angle that makes a[p][q] zero, taking the smaller root. For d =
    // (2, 2) and a[p][q] = 1, h and theta are 0 and t is 1, so d becomes (1, 3), the eigenvalues.
    // The strict comparison above keeps a zero entry from reaching the division.
    float h = d[q] - d[p];
    float t;
    // When h dwarfs the entry, theta * theta could overflow, and t is a[p][q] / h to float
    // precision anyway.
    if (std::fabs(h) + g == std::fabs(h)) {
      t = a[p][q] / h;
    } else {
      const float theta = 0.5f * h / a[p][q];
      t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
      if (theta < 0.0f) t = -t;
    }
    const float c = 1.0f / std::sqrt(1.0f + t * t);
    const float s = t * c;
    const float tau = s / (1.0f + c);
    h = t * a[p][q];
    // The diagonal is kept up to date in d alone; the diagonal of a goes stale and is not read
    // again.
    d[p] -= h;
    d[q] += h;
    a[p][q] = 0.0f;
    // The index ranges are split around p and q so that only entries above the diagonal are
    // touched. With three rows, exactly one of these three loops runs, and it runs once. The last
    // loop applies the same rotation to the columns of v.
    for (int j = 0; j < p; ++j) Rotate(a, j, p, j, q, s, tau);
    for (int j = p + 1; j < q; ++j) Rotate(a, p, j, j, q, s, tau);
    for (int j = q + 1; j < 3; ++j) Rotate(a, p, j, q, j, s, tau);
    for (int j = 0; j < 3; ++j) Rotate(v, j, p, j, q, s, tau);
  }
}

}  // namespace

int JacobiEigen(const Mat3& symmetric, Mat3& vectors, Vec3& values) {
  Mat3 a = symmetric;
  Mat3 v = kIdentity3;
  Vec3 d = {a[0][0], a[1][1], a[2][2]};
  int sweep = 0;
  for (; sweep < kJacobiMaxSweeps; ++sweep) {
    const float offDiagonal = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
    // Checked at the start of a sweep, so a diagonal matrix returns 0 sweeps. A matrix that
    // becomes diagonal only in the last allowed sweep still counts as not converged, and so does
    // one with NaN entries off the diagonal.
    if (offDiagonal == 0.0f) break;
    // The first three sweeps leave small entries for later; from then on any nonzero entry is
    // rotated.
    const float threshold =
        sweep < 3 ? static_cast<float>(offDiagonal * 0.022222222222222223) : 0.0f;
    JacobiStep<0, 1>(a, v, d, sweep, threshold);
    JacobiStep<0, 2>(a, v, d, sweep, threshold);
    JacobiStep<1, 2>(a, v, d, sweep, threshold);
  }
  // Written on failure too, so the caller gets the last approximation. Column i of vectors belongs
  // to values[i].
  vectors = v;
  values = d;
  if (sweep < kJacobiMaxSweeps) return sweep;
  std::printf("eigen: too many iterations in Jacobi transform (%d).\n", kJacobiMaxSweeps);
  return kJacobiMaxSweeps;
}

namespace {

// The column of the largest eigenvalue to the front.
void SortEigenvectors(Mat3& v, const Vec3& d) {
  // Values (1, 2, 3) swap columns 0 and 2. The remaining two columns are in no particular order,
  // and a tie between the first two for the largest takes column 1. A swap reverses the handedness
  // of the matrix.
  int swapWith = 0;
  if (d[2] > d[0] && d[2] > d[1]) {
    swapWith = 2;
  } else if (!(d[0] > d[1])) {
    swapWith = 1;
  }
  if (swapWith != 0)
    for (int r = 0; r < 3; ++r) std::swap(v[r][0], v[r][swapWith]);
}

}  // namespace

int EigenSort(const Mat3& covariance, Mat3& orientation) {
  Mat3 v;
  Vec3 d;
  // A result of kJacobiMaxSweeps means that the solver did not converge; the orientation is set
  // even then.
  const int sweeps = JacobiEigen(covariance, v, d);
  SortEigenvectors(v, d);
  orientation = v;
  return sweeps;
}

#if defined(__SSE2__)
namespace {

// Four solver states side by side: lane k holds matrix k. Only the upper
// off-diagonal entries are kept, the only ones the rotations read.
struct JacobiLanes {
  // The diagonals live in d, as in the scalar solver, and v[r][c] holds that entry of all four
  // eigenvector matrices.
  __m128 a01, a02, a12;
  __m128 d[3];
  __m128 v[3][3];
};

// -0.0f has only the sign bit set, so the and-not clears the sign and nothing else.
inline __m128 Abs(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
// Lanes of `a` where `mask` is set, of `b` elsewhere.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) {
  // Each mask lane must be all ones or all zeros, as the compare instructions produce them.
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// Rotate in the lanes of `on`.
inline void RotateLanes(__m128& x, __m128& y, __m128 s, __m128 tau, __m128 on) {
  // Lanes outside the mask get their old bits back, so a finished matrix is not disturbed while
  // its neighbours go on.
  const __m128 g = x, h = y;
  x = Select(on, _mm_sub_ps(g, _mm_mul_ps(s, _mm_add_ps(h, _mm_mul_ps(g, tau)))), g);
  y = Select(on, _mm_add_ps(h, _mm_mul_ps(s, _mm_sub_ps(g, _mm_mul_ps(h, tau)))), h);
}

// JacobiStep<p, q> in the lanes of `live`; `x` and `y` are the other two
// off-diagonal entries in the order JacobiStep rotates them.
template <int p, int q>
inline void JacobiStepLanes(JacobiLanes& j, __m128& apq, __m128& x, __m128& y, int sweep,
                            __m128 threshold, __m128 live) {
  const __m128 g = _mm_mul_ps(_mm_set1_ps(100.0f), Abs(apq));
  const __m128 dp = Abs(j.d[p]), dq = Abs(j.d[q]);
  __m128 negligible = _mm_setzero_ps();
  if (sweep > 3)
    negligible = _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(_mm_add_ps(dp, g), dp),
                                       _mm_cmpeq_ps(_mm_add_ps(dq, g), dq)),
                            live);
  // The scalar else-if as a mask: a lane rotates if it is live, was not negligible and exceeds its
  // own threshold.
  const __m128 rotate = _mm_and_ps(_mm_andnot_ps(negligible, live), _mm_cmpgt_ps(Abs(apq), threshold));
  // Must come before the early return, since negligible lanes need their entry cleared even when
  // no lane rotates.
  apq = _mm_andnot_ps(negligible, apq);
  if (_mm_movemask_ps(rotate) == 0) return;
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 h = _mm_sub_ps(j.d[q], j.d[p]);
  const __m128 absH = Abs(h);
  // The two ways to t; a way no rotating lane takes is not worked out.
  const __m128 near = _mm_cmpeq_ps(_mm_add_ps(absH, g), absH);
  const int nearLanes = _mm_movemask_ps(_mm_and_ps(near, rotate));
  const int farLanes = _mm_movemask_ps(_mm_andnot_ps(near, rotate));
  __m128 t = _mm_setzero_ps();
  // Lanes that do not rotate may divide by zero here; their results are dropped by the later
  // selects on the rotate mask.
  if (farLanes != 0) {
    const __m128 theta = _mm_div_ps(_mm_mul_ps(_mm_set1_ps(0.5f), h), apq);
    t = _mm_div_ps(one, _mm_add_ps(Abs(theta), _mm_sqrt_ps(_mm_add_ps(one, _mm_mul_ps(theta, theta)))));
    t = Select(_mm_cmplt_ps(theta, _mm_setzero_ps()), _mm_xor_ps(t, _mm_set1_ps(-0.0f)), t);
  }
  if (nearLanes != 0) t = Select(near, _mm_div_ps(apq, h), t);
  const __m128 c = _mm_div_ps(one, _mm_sqrt_ps(_mm_add_ps(one, _mm_mul_ps(t, t))));
  const __m128 s = _mm_mul_ps(t, c);
  const __m128 tau = _mm_div_ps(s, _mm_add_ps(one, c));
  // Needs the old off-diagonal entry, so it has to precede the clearing of apq below.
  h = _mm_mul_ps(t, apq);
  j.d[p] = Select(rotate, _mm_sub_ps(j.d[p], h), j.d[p]);
  j.d[q] = Select(rotate, _mm_add_ps(j.d[q], h), j.d[q]);
  apq = _mm_andnot_ps(rotate, apq);
  RotateLanes(x, y, s, tau, rotate);
  for (int r = 0; r < 3; ++r) RotateLanes(j.v[r][p], j.v[r][q], s, tau, rotate);
}

// The threshold of the first three sweeps, worked in double as the scalar
// solver does.
inline __m128 FirstSweepThreshold(__m128 offDiagonal) {
  const __m128d k = _mm_set1_pd(0.022222222222222223);
  // A double register holds two lanes, so the lower and upper pairs are converted separately and
  // joined again.
  const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(offDiagonal), k));
  const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(offDiagonal, offDiagonal)), k));
  return _mm_movelh_ps(low, high);
}

}  // namespace

void EigenSortLanes(const Mat3* covariances, int count, Mat3* orientations, int* sweeps) {
  // Room for four matrices, so count must not exceed 4. Unused lanes stay zero and are never live.
  alignas(16) float lane[4][12] = {};
  for (int k = 0; k < count; ++k) {
    const Mat3& m = covariances[k];
    const float entries[6] = {m[0][1], m[0][2], m[1][2], m[0][0], m[1][1], m[2][2]};
    for (int e = 0; e < 6; ++e) lane[k][e] = entries[e];
  }
  // Turns the layout round, from one matrix per row to one entry of all matrices per register: 0
  // to 2 are off the diagonal, 3 to 5 on it.
  const auto gather = [&](int e) { return _mm_setr_ps(lane[0][e], lane[1][e], lane[2][e], lane[3][e]); };
  JacobiLanes j;
  j.a01 = gather(0);
  j.a02 = gather(1);
  j.a12 = gather(2);
  for (int i = 0; i < 3; ++i) j.d[i] = gather(3 + i);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) j.v[r][c] = _mm_set1_ps(r == c ? 1.0f : 0.0f);

  // One bit per matrix: a count of 3 gives binary 111.
  const int allLanes = (1 << count) - 1;
  int live = allLanes;
  // A lane that never ends keeps this value, which marks it as not converged.
  int done[4] = {kJacobiMaxSweeps, kJacobiMaxSweeps, kJacobiMaxSweeps, kJacobiMaxSweeps};
  for (int sweep = 0; sweep < kJacobiMaxSweeps; ++sweep) {
    const __m128 offDiagonal = _mm_add_ps(_mm_add_ps(Abs(j.a01), Abs(j.a02)), Abs(j.a12));
    // Masking with live records each lane's end only once; its entries stay zero in later sweeps
    // and would match again. The number stored is the one JacobiEigen returns, as both check
    // before a sweep.
    const int ended = _mm_movemask_ps(_mm_cmpeq_ps(offDiagonal, _mm_setzero_ps())) & live;
    for (int k = 0; k < count; ++k)
      if (ended & (1 << k)) done[k] = sweep;
    live &= ~ended;
    if (live == 0) break;
    // Spreads the live bits into full lane masks, bit 0 to lane 0.
    const __m128 liveMask = _mm_castsi128_ps(_mm_setr_epi32(live & 1 ? -1 : 0, live & 2 ? -1 : 0,
                                                            live & 4 ? -1 : 0, live & 8 ? -1 : 0));
    const __m128 threshold = sweep < 3 ? FirstSweepThreshold(offDiagonal) : _mm_setzero_ps();
    JacobiStepLanes<0, 1>(j, j.a01, j.a02, j.a12, sweep, threshold, liveMask);
    JacobiStepLanes<0, 2>(j, j.a02, j.a01, j.a12, sweep, threshold, liveMask);
    JacobiStepLanes<1, 2>(j, j.a12, j.a01, j.a02, sweep, threshold, liveMask);
  }

  // Rows are entries and columns are lanes: rows 0 to 2 hold the diagonals, rows 3 to 11 the
  // vectors row by row.
  alignas(16) float out[12][4];
  for (int i = 0; i < 3; ++i) _mm_store_ps(out[i], j.d[i]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) _mm_store_ps(out[3 + 3 * r + c], j.v[r][c]);
  for (int k = 0; k < count; ++k) {
    if (done[k] == kJacobiMaxSweeps)
      std::printf("eigen: too many iterations in Jacobi transform (%d).\n", kJacobiMaxSweeps);
    Mat3 v;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) v[r][c] = out[3 + 3 * r + c][k];
    const Vec3 d{out[0][k], out[1][k], out[2][k]};
    SortEigenvectors(v, d);
    orientations[k] = v;
    sweeps[k] = done[k];
  }
}
#else
void EigenSortLanes(const Mat3* covariances, int count, Mat3* orientations, int* sweeps) {
  // Without SSE2 the matrices are solved one after another, with the same results expected of each
  // slot.
  for (int k = 0; k < count; ++k) sweeps[k] = EigenSort(covariances[k], orientations[k]);
}
#endif

// --- Separating axes -----------------------------------------------------------

int ProjectTriangleInterval(const Vec3& axis, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                            const Vec3& q1, const Vec3& q2, const Vec3& q3) {
  const float a = Dot(axis, p1), b = Dot(axis, p2), c = Dot(axis, p3);
  const float pMin = std::min(std::min(a, b), c), pMax = std::max(std::max(a, b), c);
  const float d = Dot(axis, q1), e = Dot(axis, q2), f = Dot(axis, q3);
  const float qMin = std::min(std::min(d, e), f), qMax = std::max(std::max(d, e), f);
  // Intervals that just touch count as overlapping: [0, 1] and [1, 2] return 1. The axis need not
  // have unit length, and a zero axis projects everything to 0 and so never separates.
  if (pMin > qMax) return 0;
  if (qMin > pMax) return 0;
  return 1;
}

int TriangleContact(const Vec3& p1In, const Vec3& p2In, const Vec3& p3In, const Vec3& q1In,
                    const Vec3& q2In, const Vec3& q3In, Vec3& normal) {
  // Relative to p1, so that the projections of nearby triangles far from
  // the origin keep their precision.
  const Vec3 p1{0.0f, 0.0f, 0.0f};
  const Vec3 p2 = Sub(p2In, p1In), p3 = Sub(p3In, p1In);
  const Vec3 q1 = Sub(q1In, p1In), q2 = Sub(q2In, p1In), q3 = Sub(q3In, p1In);

  const Vec3 e1 = Sub(p2, p1), e2 = Sub(p3, p2), e3 = Sub(p1, p3);
  const Vec3 f1 = Sub(q2, q1), f2 = Sub(q3, q2), f3 = Sub(q1, q3);
  const Vec3 n = Cross(e1, e2);
  const Vec3 m = Cross(f1, f2);
  // Set before any test, so the caller gets it even when the result is 0. It is not normalized:
  // its length is twice the area of the first triangle.
  normal = n;

  const auto separates = [&](const Vec3& axis) {
    return ProjectTriangleInterval(axis, p1, p2, p3, q1, q2, q3) == 0;
  };
  // Two triangles are apart exactly if one of these axes separates them, so the first that does
  // ends the test. Parallel edges give a zero axis, which is harmless because it cannot separate.
  if (separates(n)) return 0;
  if (separates(m)) return 0;
  const Vec3* const es[3] = {&e1, &e2, &e3};
  const Vec3* const fs[3] = {&f1, &f2, &f3};
  for (const Vec3* e : es)
    for (const Vec3* f : fs)
      if (separates(Cross(*e, *f))) return 0;
  // For triangles in one plane the edge products above all point along the normal and cannot tell
  // them apart; these axes, lying in the plane and perpendicular to the edges, decide that case.
  for (const Vec3* e : es)
    if (separates(Cross(*e, n))) return 0;
  for (const Vec3* f : fs)
    if (separates(Cross(*f, m))) return 0;
  return 1;
}

}  // namespace collision
