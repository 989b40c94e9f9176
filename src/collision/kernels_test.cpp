#include "collision/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "collision/test_shapes.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"

namespace collision {
namespace {

using test_shapes::Between;
using test_shapes::RandomRotation;

template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// --- Products ----------------------------------------------------------------

TEST(CollisionProducts, PlainProductsFollowTheirDefinitions) {
  const Mat3 a{{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
  const Mat3 b{{{2, 0, 1}, {0, 3, 0}, {1, 0, 4}}};
  const Vec3 v{1, -2, 3}, t{10, 20, 30};
  EXPECT_EQ(PlainProducts::MulMatrix3(a, b), MulMatrix(Transposed(a), b));
  EXPECT_EQ(PlainProducts::MulMatrix(a, b), (Mat3{{{5, 6, 13}, {14, 15, 28}, {24, 24, 47}}}));
  EXPECT_EQ(PlainProducts::MulVector(a, v), (Vec3{6, 12, 21}));
  EXPECT_EQ(PlainProducts::MulTransposedVector(a, v), (Vec3{14, 16, 21}));
  EXPECT_EQ(PlainProducts::ScaledMulVectorAdd(2, a, v, t), (Vec3{22, 44, 72}));
  EXPECT_EQ(PlainProducts::ScaledMulTransposedVector(-1, a, v), (Vec3{-14, -16, -21}));
  EXPECT_EQ(Cross(Vec3{1, 0, 0}, Vec3{0, 1, 0}), (Vec3{0, 0, 1}));
}

// The vector path must round exactly as the plain one: trees and answers
// may not depend on the processor.
TEST(CollisionProducts, VectorPathGivesTheSameBits) {
  foundation::RandomGenerator g{7};
  for (int i = 0; i < 2000; ++i) {
    Mat3 a = RandomRotation(g), b = RandomRotation(g);
    // Unrotated magnitudes too, so that every rounding position is reached.
    a[i % 3][(i / 3) % 3] *= Between(g, -1e6f, 1e6f);
    const Vec3 v{Between(g, -1e4f, 1e4f), Between(g, -1, 1), Between(g, -1e-3f, 1e-3f)};
    const Vec3 t{Between(g, -1e5f, 1e5f), Between(g, -1, 1), Between(g, -7, 7)};
    const float s = Between(g, 1e-3f, 1e3f);
    ASSERT_TRUE(SameBits(PlainProducts::MulMatrix3(a, b), VectorProducts::MulMatrix3(a, b)));
    ASSERT_TRUE(SameBits(PlainProducts::MulMatrix(a, b), VectorProducts::MulMatrix(a, b)));
    ASSERT_TRUE(SameBits(PlainProducts::MulVector(a, v), VectorProducts::MulVector(a, v)));
    ASSERT_TRUE(SameBits(PlainProducts::MulTransposedVector(a, v),
                         VectorProducts::MulTransposedVector(a, v)));
    ASSERT_TRUE(SameBits(PlainProducts::ScaledMulVectorAdd(s, a, v, t),
                         VectorProducts::ScaledMulVectorAdd(s, a, v, t)));
    ASSERT_TRUE(SameBits(PlainProducts::ScaledMulTransposedVector(s, a, v),
                         VectorProducts::ScaledMulTransposedVector(s, a, v)));
  }
}

// --- Triangle moments --------------------------------------------------------

TEST(CollisionMoments, RightTriangleByHand) {
  const TriangleMoment m = TriangleMomentOf({0, 0, 0}, {3, 0, 0}, {0, 3, 0});
  EXPECT_EQ(m.area, 4.5f);
  EXPECT_EQ(m.mean, (Vec3{3 * 0.33333334f, 3 * 0.33333334f, 0}));
  // s[0][0] = A (9 m0 m0 + 9) / 12 and s[0][1] = A (9 m0 m1) / 12: the
  // second moments of area about the origin, the integrals of x x and x y
  // over the triangle, 81 / 12 and 81 / 24.
  EXPECT_NEAR(m.second[0][0], 6.75f, 1e-5f);
  EXPECT_NEAR(m.second[0][1], 3.375f, 1e-5f);
  EXPECT_EQ(m.second[1][0], m.second[0][1]);
  EXPECT_EQ(m.second[2][2], 0.0f);
}

TEST(CollisionMoments, ZeroAreasTakeTheSmallestNonZeroArea) {
  struct Case {
    const char* what;
    std::vector<CollisionTriangle> triangles;
    std::vector<float> areas;
  };
  const Case cases[] = {
      {"a point and two triangles",
       {{0, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
        {1, {0, 0, 0}, {2, 0, 0}, {0, 2, 0}},
        {2, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
       {0.5f, 2.0f, 0.5f}},
      {"a line", {{0, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, {1.0f}},
      {"nothing degenerate", {{0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {0.5f}},
  };
  for (const Case& c : cases) {
    std::vector<TriangleMoment> moments(c.triangles.size());
    ::testing::internal::CaptureStdout();
    const bool zero =
        ComputeTriangleMoments(moments.data(), c.triangles.data(), int32_t(c.triangles.size()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < c.areas.size(); ++i) EXPECT_EQ(moments[i].area, c.areas[i]) << c.what;
    const bool expectWarning = std::string(c.what) != "nothing degenerate";
    EXPECT_EQ(zero, expectWarning) << c.what;
    EXPECT_EQ(out, expectWarning ? "----\nWarning!  Some triangles have zero area!\n----\n" : "")
        << c.what;
  }
  // A degenerate triangle's moment is the unweighted sum of its points'
  // products.
  const TriangleMoment point = TriangleMomentOf({1, 2, 3}, {1, 2, 3}, {1, 2, 3});
  EXPECT_EQ(point.second[0][1], 9.0f * point.mean[0] * point.mean[1] + 2 + 2 + 2);
}

TEST(CollisionMoments, CovarianceOfASetIsCentred) {
  // Two copies of a triangle shifted along x: the covariance of the set
  // equals the single triangle's plus the spread of the shift.
  const std::vector<CollisionTriangle> tris = {{0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                               {1, {4, 0, 0}, {5, 0, 0}, {4, 1, 0}}};
  TriangleMoment moments[2];
  ComputeTriangleMoments(moments, tris.data(), 2);
  MomentSum sum;
  const int32_t list[2] = {0, 1};
  MomentOfSubset(sum, moments, list, 2);
  EXPECT_EQ(sum.area, 1.0f);
  const Vec3 mean = MeanOf(sum);
  EXPECT_NEAR(mean[0], 2 + 1.0f / 3, 1e-6f);
  const Mat3 c = CovarianceOf(sum);
  // Per unit area: 4 from the shift, 1/18 from the triangle itself.
  EXPECT_NEAR(c[0][0], 4.0f + 1.0f / 18, 1e-5f);
  EXPECT_NEAR(c[2][2], 0.0f, 1e-6f);
  EXPECT_EQ(c[0][1], c[1][0]);
}

// --- Eigen solver --------------------------------------------------------------

TEST(CollisionEigen, DiagonalNeedsNoSweep) {
  Mat3 v;
  Vec3 d;
  EXPECT_EQ(JacobiEigen({{{3, 0, 0}, {0, 1, 0}, {0, 0, 2}}}, v, d), 0);
  EXPECT_EQ(v, kIdentity3);
  EXPECT_EQ(d, (Vec3{3, 1, 2}));
}

TEST(CollisionEigen, RandomSymmetricMatricesDecompose) {
  foundation::RandomGenerator g{3};
  for (int i = 0; i < 500; ++i) {
    Mat3 a;
    for (int r = 0; r < 3; ++r)
      for (int c = r; c < 3; ++c) a[r][c] = a[c][r] = Between(g, -10, 10);
    Mat3 v;
    Vec3 d;
    const int sweeps = JacobiEigen(a, v, d);
    ASSERT_LE(sweeps, kEigenSweepLimit);
    // A v_k = d_k v_k, and the columns are orthonormal.
    for (int k = 0; k < 3; ++k) {
      const Vec3 col = Column(v, k);
      const Vec3 av = PlainProducts::MulVector(a, col);
      for (int r = 0; r < 3; ++r) ASSERT_NEAR(av[r], d[k] * col[r], 1e-3f) << i;
      for (int l = 0; l < 3; ++l) ASSERT_NEAR(Dot(col, Column(v, l)), k == l ? 1 : 0, 1e-5f);
    }
    Mat3 sorted;
    EXPECT_EQ(EigenSort(a, sorted), sweeps);
    // The first column belongs to the largest eigenvalue.
    const float largest = std::max(std::max(d[0], d[1]), d[2]);
    const Vec3 first = Column(sorted, 0);
    const Vec3 af = PlainProducts::MulVector(a, first);
    for (int r = 0; r < 3; ++r) ASSERT_NEAR(af[r], largest * first[r], 1e-3f) << i;
  }
}

TEST(CollisionEigen, EigenSortColumnRules) {
  struct Case {
    Vec3 diagonal;
    Vec3 firstColumn;
  };
  const Case cases[] = {
      {{1, 2, 3}, {0, 0, 1}},  // eigenvalue 2 largest: columns 0 and 2 swap
      {{3, 2, 1}, {1, 0, 0}},  // eigenvalue 0 largest: unchanged
      {{1, 3, 2}, {0, 1, 0}},  // otherwise columns 0 and 1 swap
      {{2, 2, 1}, {0, 1, 0}},  // a tie between 0 and 1 swaps too
  };
  for (const Case& c : cases) {
    Mat3 a{};
    for (int i = 0; i < 3; ++i) a[i][i] = c.diagonal[i];
    Mat3 r;
    EigenSort(a, r);
    EXPECT_EQ(Column(r, 0), c.firstColumn);
  }
}

TEST(CollisionEigen, NaNStopsAfterTheSweepLimitWithTheIdentity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mat3 v;
  Vec3 d;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(JacobiEigen({{{1, nan, 0}, {nan, 1, 0}, {0, 0, 1}}}, v, d), kJacobiMaxSweeps);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "eigen: too many iterations in Jacobi transform (50).\n");
  EXPECT_EQ(v, kIdentity3);
}

// Up to four covariances solved side by side give each one's scalar bits,
// sweep count and message, whatever lane it falls in and whatever its
// neighbours need.
TEST(CollisionEigen, LanesGiveTheScalarSolversBits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  foundation::RandomGenerator g{5};
  const auto symmetric = [](float d0, float d1, float d2, float a01, float a02, float a12) {
    return Mat3{{{d0, a01, a02}, {a01, d1, a12}, {a02, a12, d2}}};
  };
  std::vector<Mat3> matrices = {
      symmetric(3, 1, 2, 0, 0, 0),                  // diagonal: no sweep
      symmetric(0, 0, 0, 0, 0, 0),                  // nothing at all
      symmetric(1, 1, 0, 0, 0, 0),                  // a flat sheet: two equal eigenvalues
      symmetric(1, 1, 1, nan, 0, 0),                // never converges: the limit and its message
      symmetric(inf, 1, 1, 1, 0, 0),                // an infinite spread
      symmetric(1e20f, 1e-20f, 1, 1e-3f, 1e5f, 0),  // negligible entries of far scales
      symmetric(2, 2, 2, 1, 1, 1),                  // equal diagonal: theta 0
      symmetric(1, 1, 1e-30f, 1e-30f, 0, 1e-30f),   // subnormal products
      symmetric(0, 0, 0, -1, 1, -1),                // negative theta throughout
  };
  for (int i = 0; i < 40; ++i)
    matrices.push_back(symmetric(Between(g, -10, 10), Between(g, -10, 10), Between(g, -10, 10),
                                 Between(g, -10, 10), Between(g, -10, 10), Between(g, -1e-4, 1e-4)));
  for (size_t first = 0; first < matrices.size(); ++first) {
    for (int count = 1; count <= 4; ++count) {
      // Lane 0 takes `first`; the others take matrices spread over the set.
      std::vector<Mat3> batch;
      for (int k = 0; k < count; ++k) batch.push_back(matrices[(first + 7 * static_cast<size_t>(k)) % matrices.size()]);
      ::testing::internal::CaptureStdout();
      std::vector<Mat3> want(batch.size());
      std::vector<int> wantSweeps(batch.size());
      for (size_t k = 0; k < batch.size(); ++k) wantSweeps[k] = EigenSort(batch[k], want[k]);
      const std::string wantOut = ::testing::internal::GetCapturedStdout();
      ::testing::internal::CaptureStdout();
      Mat3 got[4];
      int gotSweeps[4];
      EigenSortLanes(batch.data(), count, got, gotSweeps);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), wantOut) << first << " in " << count;
      for (int k = 0; k < count; ++k) {
        EXPECT_EQ(gotSweeps[k], wantSweeps[static_cast<size_t>(k)]) << first << ", lane " << k << " of " << count;
        EXPECT_TRUE(SameBits(got[k], want[static_cast<size_t>(k)]))
            << first << ", lane " << k << " of " << count;
      }
    }
  }
}

// --- Box test ------------------------------------------------------------------

TEST(CollisionObb, TouchingBoxesOverlap) {
  const Vec3 half{0.5f, 0.5f, 0.5f};
  EXPECT_EQ(ObbDisjoint(kIdentity3, {1.0f, 0, 0}, half, half), 0);
  EXPECT_EQ(ObbDisjoint(kIdentity3, {1.01f, 0, 0}, half, half), 1);
}

TEST(CollisionObb, FirstSeparatingAxisNumbers) {
  const float c = std::sqrt(0.5f);
  // Box 2 turned 45 degrees about z, then about x: its edges are skew to
  // every face of box 1.
  const Mat3 aboutZ{{{c, -c, 0}, {c, c, 0}, {0, 0, 1}}};
  const Mat3 aboutX{{{1, 0, 0}, {0, c, -c}, {0, c, c}}};
  const Mat3 skew = PlainProducts::MulMatrix(aboutZ, aboutX);
  struct Case {
    Mat3 b;
    Vec3 t, a, bHalf;
    int axis;
  };
  const Case cases[] = {
      {kIdentity3, {3, 0, 0}, {1, 1, 1}, {1, 1, 1}, 1},
      {kIdentity3, {0, 3, 0}, {1, 1, 1}, {1, 1, 1}, 3},
      {kIdentity3, {0, 0, 3}, {1, 1, 1}, {1, 1, 1}, 4},
      // A long flat box 1 along x; box 2 turned about z beside its end: box
      // 2's own axis 0 separates first.
      {aboutZ, {4.5f, 2.2f, 0}, {4, 0.1f, 1}, {1, 0.1f, 1}, 2},
      {skew, {0.0f, 0.0f, 0.0f}, {1, 1, 1}, {1, 1, 1}, 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ObbDisjoint(k.b, k.t, k.a, k.bHalf), k.axis);
#if defined(__SSE2__)
    EXPECT_EQ(ObbDisjointVector(k.b, k.t, k.a, k.bHalf), k.axis);
#endif
  }
}

// Against an independent separating-axis test in double precision: every
// answer of "apart" must be backed by a real gap, and boxes that overlap
// by a clear margin must never be called apart.
TEST(CollisionObb, AgreesWithAnIndependentTest) {
  foundation::RandomGenerator g{11};
  int apart = 0, together = 0, byEdges = 0;
  for (int i = 0; i < 5000; ++i) {
    const Mat3 b = RandomRotation(g);
    const Vec3 a{Between(g, 0.1f, 2), Between(g, 0.1f, 2), Between(g, 0.1f, 2)};
    const Vec3 h{Between(g, 0.1f, 2), Between(g, 0.1f, 2), Between(g, 0.1f, 2)};
    const Vec3 t{Between(g, -5, 5), Between(g, -5, 5), Between(g, -5, 5)};
    // Gap along every candidate axis in double: positive means apart.
    double bestGap = -1e30;
    const auto consider = [&](double ax, double ay, double az) {
      const double len = std::sqrt(ax * ax + ay * ay + az * az);
      if (len < 1e-9) return;
      ax /= len, ay /= len, az /= len;
      double ra = 0, rb = 0;
      for (int k = 0; k < 3; ++k) {
        ra += a[k] * std::fabs(k == 0 ? ax : k == 1 ? ay : az);
        rb += h[k] * std::fabs(ax * b[0][k] + ay * b[1][k] + az * b[2][k]);
      }
      bestGap = std::max(bestGap, std::fabs(ax * t[0] + ay * t[1] + az * t[2]) - ra - rb);
    };
    for (int k = 0; k < 3; ++k) {
      consider(k == 0, k == 1, k == 2);
      consider(b[0][k], b[1][k], b[2][k]);
      for (int j = 0; j < 3; ++j) {
        const double e[3] = {double(k == 0), double(k == 1), double(k == 2)};
        const double f[3] = {b[0][j], b[1][j], b[2][j]};
        consider(e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]);
      }
    }
    const int result = ObbDisjoint(b, t, a, h);
#if defined(__SSE2__)
    // The vector form names the same axis; on the border of touching too,
    // where one rounding apart would flip the answer.
    EXPECT_EQ(ObbDisjointVector(b, t, a, h), result) << i;
    for (int k = 0; k < 3; ++k) {
      Vec3 border = t;
      border[k] = a[k] + h[0] * (std::fabs(b[k][0]) + 0.000001f) +
                  h[1] * (std::fabs(b[k][1]) + 0.000001f) + h[2] * (std::fabs(b[k][2]) + 0.000001f);
      EXPECT_EQ(ObbDisjointVector(b, border, a, h), ObbDisjoint(b, border, a, h)) << i;
      border[k] = std::nextafter(border[k], 100.0f);
      EXPECT_EQ(ObbDisjointVector(b, border, a, h), ObbDisjoint(b, border, a, h)) << i;
    }
#endif
    if (bestGap > 1e-3) {
      EXPECT_NE(result, 0) << i;
    }
    if (bestGap < -1e-3) {
      EXPECT_EQ(result, 0) << i;
    }
    (result != 0 ? apart : together) += 1;
    byEdges += result >= 7;
  }
  EXPECT_GT(byEdges, 0);
  EXPECT_GT(apart, 500);
  EXPECT_GT(together, 300);
}

// --- Triangle test ---------------------------------------------------------------

TEST(CollisionTriangles, ContactCases) {
  struct Case {
    const char* what;
    Vec3 p1, p2, p3, q1, q2, q3;
    int contact;
  };
  const Case cases[] = {
      {"coplanar, sharing an edge",
       {0, 0, 0},
       {1, 0, 0},
       {0, 1, 0},
       {1, 0, 0},
       {0, 1, 0},
       {1, 1, 0},
       1},
      {"coplanar, apart", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {3, 2, 0}, {2, 3, 0}, 0},
      {"coplanar, one inside the other",
       {0, 0, 0},
       {4, 0, 0},
       {0, 4, 0},
       {1, 1, 0},
       {2, 1, 0},
       {1, 2, 0},
       1},
      {"parallel planes", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, 0},
      {"piercing",
       {0, 0, 0},
       {2, 0, 0},
       {0, 2, 0},
       {0.5f, 0.5f, -1},
       {0.5f, 0.5f, 1},
       {1, 1, 1},
       1},
      {"vertex touching the face",
       {0, 0, 0},
       {2, 0, 0},
       {0, 2, 0},
       {0.5f, 0.5f, 0},
       {0.5f, 0.5f, 1},
       {1, 1, 1},
       1},
      {"vertex just above the face",
       {0, 0, 0},
       {2, 0, 0},
       {0, 2, 0},
       {0.5f, 0.5f, 0.01f},
       {0.5f, 0.5f, 1},
       {1, 1, 1},
       0},
      {"edges crossing",
       {-1, 0, 0},
       {1, 0, 0},
       {0, 0, 1},
       {0, -1, 0.5f},
       {0, 1, 0.5f},
       {0, 0, -1},
       1},
      {"edges passing",
       {-1, 0, 0},
       {1, 0, 0},
       {0, 0, 1},
       {0, -1, 1.5f},
       {0, 1, 1.5f},
       {0.1f, 0, 1.1f},
       0},
      {"a point inside a triangle",
       {0.5f, 0.5f, 0},
       {0.5f, 0.5f, 0},
       {0.5f, 0.5f, 0},
       {0, 0, 0},
       {2, 0, 0},
       {0, 2, 0},
       1},
      {"a point beside a triangle",
       {3, 3, 0},
       {3, 3, 0},
       {3, 3, 0},
       {0, 0, 0},
       {2, 0, 0},
       {0, 2, 0},
       0},
  };
  for (const Case& c : cases) {
    Vec3 n;
    EXPECT_EQ(TriangleContact(c.p1, c.p2, c.p3, c.q1, c.q2, c.q3, n), c.contact) << c.what;
    EXPECT_EQ(n, Cross(Sub(c.p2, c.p1), Sub(c.p3, c.p2))) << c.what;
    // The test is symmetric in its answer.
    EXPECT_EQ(TriangleContact(c.q1, c.q2, c.q3, c.p1, c.p2, c.p3, n), c.contact) << c.what;
  }
}

TEST(CollisionTriangles, IntervalsTouchingCountAsOverlap) {
  const Vec3 x{1, 0, 0}, o{0, 0, 0}, one{1, 0, 0}, two{2, 0, 0};
  EXPECT_EQ(ProjectTriangleInterval(x, o, one, o, one, two, two), 1);
  EXPECT_EQ(ProjectTriangleInterval(x, o, one, o, two, two, two), 0);
  EXPECT_EQ(ProjectTriangleInterval(x, two, two, two, o, one, o), 0);
}

}  // namespace
}  // namespace collision
