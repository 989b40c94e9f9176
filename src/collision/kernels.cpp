#include "collision/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/math_tables.h"

namespace collision {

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
  const Vec3 c = Cross(Sub(p2, p1), Sub(p3, p1));
  t.area = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) * 0.5f;
  for (int i = 0; i < 3; ++i) t.mean[i] = (p1[i] + p2[i] + p3[i]) * 0.33333334f;
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      const float sum =
          9.0f * t.mean[i] * t.mean[j] + p1[i] * p1[j] + p2[i] * p2[j] + p3[i] * p3[j];
      t.second[i][j] = t.area != 0.0f ? t.area * sum * 0.083333336f : sum;
    }
  }
  t.second[1][0] = t.second[0][1];
  t.second[2][0] = t.second[0][2];
  t.second[2][1] = t.second[1][2];
  return t;
}

bool ComputeTriangleMoments(TriangleMoment* moments, const CollisionTriangle* triangles,
                            int32_t count) {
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
    const float replacement = smallest > 0.0f ? smallest : 1.0f;
    for (int32_t i = 0; i < count; ++i)
      if (moments[i].area == 0.0f) moments[i].area = replacement;
    std::fputs("----\nWarning!  Some triangles have zero area!\n----\n", stdout);
  }
  return anyZero;
}

void AccumulateMoment(MomentSum& sum, const TriangleMoment& m) {
  sum.area += m.area;
  for (int i = 0; i < 3; ++i) sum.weighted[i] += m.area * m.mean[i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum.second[i][j] += m.second[i][j];
}

void MomentOfSubset(MomentSum& sum, const TriangleMoment* moments, const int32_t* indices,
                    int32_t count) {
  sum = MomentSum{};
  for (int32_t i = 0; i < count; ++i) AccumulateMoment(sum, moments[indices[i]]);
}

Vec3 MeanOf(const MomentSum& sum) {
  return {sum.weighted[0] / sum.area, sum.weighted[1] / sum.area, sum.weighted[2] / sum.area};
}

Mat3 CovarianceOf(const MomentSum& sum) {
  Mat3 c;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      c[i][j] = sum.second[i][j] - sum.weighted[i] * sum.weighted[j] / sum.area;
  return c;
}

// --- Eigen solver --------------------------------------------------------------

namespace {

// One plane rotation of the pair (a[i][j], a[k][l]).
inline void Rotate(Mat3& a, int i, int j, int k, int l, float s, float tau) {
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
  if (sweep > 3 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
      std::fabs(d[q]) + g == std::fabs(d[q])) {
    a[p][q] = 0.0f;
  } else if (std::fabs(a[p][q]) > threshold) {
    float h = d[q] - d[p];
    float t;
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
    d[p] -= h;
    d[q] += h;
    a[p][q] = 0.0f;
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
    if (offDiagonal == 0.0f) break;
    const float threshold =
        sweep < 3 ? static_cast<float>(offDiagonal * 0.022222222222222223) : 0.0f;
    JacobiStep<0, 1>(a, v, d, sweep, threshold);
    JacobiStep<0, 2>(a, v, d, sweep, threshold);
    JacobiStep<1, 2>(a, v, d, sweep, threshold);
  }
  vectors = v;
  values = d;
  if (sweep < kJacobiMaxSweeps) return sweep;
  std::printf("eigen: too many iterations in Jacobi transform (%d).\n", kJacobiMaxSweeps);
  return kJacobiMaxSweeps;
}

int EigenSort(const Mat3& covariance, Mat3& orientation) {
  Mat3 v;
  Vec3 d;
  const int sweeps = JacobiEigen(covariance, v, d);
  int swapWith = 0;
  if (d[2] > d[0] && d[2] > d[1]) {
    swapWith = 2;
  } else if (!(d[0] > d[1])) {
    swapWith = 1;
  }
  if (swapWith != 0)
    for (int r = 0; r < 3; ++r) std::swap(v[r][0], v[r][swapWith]);
  orientation = v;
  return sweeps;
}

// --- Separating axes -----------------------------------------------------------

int ProjectTriangleInterval(const Vec3& axis, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                            const Vec3& q1, const Vec3& q2, const Vec3& q3) {
  const float a = Dot(axis, p1), b = Dot(axis, p2), c = Dot(axis, p3);
  const float pMin = std::min(std::min(a, b), c), pMax = std::max(std::max(a, b), c);
  const float d = Dot(axis, q1), e = Dot(axis, q2), f = Dot(axis, q3);
  const float qMin = std::min(std::min(d, e), f), qMax = std::max(std::max(d, e), f);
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
  normal = n;

  const auto separates = [&](const Vec3& axis) {
    return ProjectTriangleInterval(axis, p1, p2, p3, q1, q2, q3) == 0;
  };
  if (separates(n)) return 0;
  if (separates(m)) return 0;
  const Vec3* const es[3] = {&e1, &e2, &e3};
  const Vec3* const fs[3] = {&f1, &f2, &f3};
  for (const Vec3* e : es)
    for (const Vec3* f : fs)
      if (separates(Cross(*e, *f))) return 0;
  for (const Vec3* e : es)
    if (separates(Cross(*e, n))) return 0;
  for (const Vec3* f : fs)
    if (separates(Cross(*f, m))) return 0;
  return 1;
}

}  // namespace collision
