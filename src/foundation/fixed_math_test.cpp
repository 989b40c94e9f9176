/*
 * Checks the fixed-point scalars, angles, matrices, vectors, quaternions and curves in three ways:
 * exact expected values where a result must match bit for bit, floating-point references with a
 * tolerance, and properties such as round trips and inverses. Many tests also pass an output as
 * one of the inputs, or feed the extreme 32-bit values. Random inputs come from generators with
 * fixed seeds, so a failing iteration can be repeated. The choice between the vector and scalar
 * matrix paths is shared by the whole process, so tests that switch it call InitMathTables
 * afterwards.
 */
#include "foundation/fixed_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "foundation/math_tables.h"
#include "foundation/random.h"

namespace foundation {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// The negative of kMin does not fit in 32 bits, which makes it the harder extreme: code that
// negates or takes an absolute value must widen or saturate first.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Distance between two angles on the circle.
int AngleDistance(int32_t a, int32_t b) {
  // The mask takes the difference modulo one turn, so angles written differently still compare:
  // -0x4000 and 0xC000 are 0 apart. A result above half a turn is measured the other way round, so
  // 0xFFFF against 1 gives 0xFFFE and then 2.
  const int d = (a - b) & 0xFFFF;
  return d > 0x8000 ? 0x10000 - d : d;
}

// Returns the largest absolute difference over the nine elements, in units of 1/65536, so one
// limit bounds the whole matrix. The subtraction is in 32 bits, which suits elements near the size
// of a rotation's.
int MaxDifference(const Matrix3& a, const Matrix3& b) {
  int d = 0;
  for (int i = 0; i < 9; ++i) d = std::max<int>(d, std::abs(a[i] - b[i]));
  return d;
}

// Runs a test body once on each matrix path, restoring the processor's
// choice afterwards.
class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running, but TearDown still runs, so the path choice
    // is reset in that case too.
    if (GetParam() && !MathSimdAvailable()) GTEST_SKIP() << "no vector path on this machine";
    SetMathSimd(GetParam());
  }
  void TearDown() override { InitMathTables(); }
};

// A pseudo-random rotation from a private generator.
Matrix3 RandomRotation(RandomGenerator& g) {
  Matrix3 m;
  // The three draws are function arguments, and C++ leaves their evaluation order open. Which draw
  // becomes yaw, pitch or roll may differ between compilers, so tests should check properties of
  // the matrix and not fixed elements.
  MatrixFromAngles(m, g.next() * 2, g.next() * 2, g.next() * 2);
  return m;
}

// --- Scalars ---------------------------------------------------------------

TEST(FixedScalars, RoundedProduct) {
  struct Case {
    int32_t a, b, product;
  };
  // The half-way cases pin the direction of rounding. -1 x 0x8000 is -0.5 units and goes up to 0,
  // and -3 x 0x8000 is -1.5 units and goes up to -1. Rounding away from zero would give -1 and -2.
  const Case cases[] = {
      {0x18000, 0x18000, 0x24000},
      {0x10000, 0x10000, 0x10000},
      {1, 0x8000, 1},
      {-1, 0x8000, 0},
      {-3, 0x8000, -1},
      {0x7FFF, 1, 0},
      {-0x10000, 0x20000, -0x20000},
      {kMax, 0x10000, kMax},
      {kMin, 0x10000, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixMul(c.a, c.b), c.product) << c.a << " x " << c.b << " rounds half up";
    EXPECT_EQ(FixMulRound(c.a, c.b), c.product);
  }
  // The product is 2^62 - 2^32 + 1. After the rounding and the shift it is 2^46 - 2^16, whose low
  // 32 bits are 0xFFFF0000.
  EXPECT_EQ(FixMul(kMax, kMax), static_cast<int32_t>(0xFFFF0000u))
      << "an overflowing product wraps to 32 bits";
}

TEST(FixedScalars, DivisionTruncatesAndZeroDivisorsAreDefined) {
  struct Case {
    int32_t a, b, quotient;
  };
  // 1 / 3 is 65536 / 3 = 21845.33, so both signs must drop the fraction; a floor would give -21846
  // for -1 / 3. In the last case the quotient is 2^32, whose low 32 bits are 0.
  const Case cases[] = {
      {0x10000, 0x20000, 0x8000},
      {1, 3, 21845},
      {-1, 3, -21845},
      {-7, 2, -229376},
      {5, 0, kMax},
      {-5, 0, kMin},
      {0, 0, 0},
      {0x10000, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FixDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;

  EXPECT_EQ(MulDiv(1000000, 1000000, 1000), 1000000000) << "the product needs 64 bits";
  EXPECT_EQ(MulDiv(-7, 3, 2), -10) << "truncated toward zero";
  EXPECT_EQ(MulDiv(kMax, 2, 0), kMax);
  EXPECT_EQ(MulDiv(kMin, 2, 0), kMin);
  EXPECT_EQ(MulDiv(-3, -3, 0), kMax) << "the sign of the product decides";
  EXPECT_EQ(MulDiv(0, 5, 0), 0);
  // The intermediate product is +2^31, one more than a 32-bit integer holds. Dividing it by -1
  // brings it back to kMin, so the result is right only if the product stays in 64 bits.
  EXPECT_EQ(MulDiv(kMin, -1, -1), kMin) << "-2^31 x -1 / -1 needs no more than 64 bits";
}

TEST(FixedScalars, IntSqrtIsTheFloorOfTheRoot) {
  EXPECT_EQ(IntSqrt(0), 0u);
  EXPECT_EQ(IntSqrt(0x10000), 256u) << "1.0 in 16.16 gives 1.0 in 8.8";
  EXPECT_EQ(IntSqrt(0xFFFFFFFFu), 65535u);
  // Tests both edges of each step of the root. None of the three expressions wraps: at r = 65535
  // the last one, r * r + 2 * r, is exactly 0xFFFFFFFF. At r = 1 the middle one is 0, whose root
  // is 0.
  for (uint32_t r = 1; r <= 65535; ++r) {
    ASSERT_EQ(IntSqrt(r * r), r);
    ASSERT_EQ(IntSqrt(r * r - 1), r - 1);
    ASSERT_EQ(IntSqrt(r * r + 2 * r), r) << "just below (r + 1)^2";
  }
}

TEST(FixedScalars, FloatConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int32_t trunc, round;
  };
  // The range limit applies to the converted result, not to the input. 2147483647.9 truncates to
  // kMax, which fits, but rounds to 2^31, which does not and so gives kMin. The values 2.5 and 3.5
  // show ties going to the even neighbour, 2 and 4.
  const Case cases[] = {
      {0.0, 0, 0},
      {2.5, 2, 2},
      {3.5, 3, 4},
      {-2.5, -2, -2},
      {-0.9, 0, -1},
      {2147483647.9, kMax, kMin},
      {-2147483648.9, kMin, kMin},
      {2147483648.0, kMin, kMin},
      {-2147483649.0, kMin, kMin},
      {nan, kMin, kMin},
      {inf, kMin, kMin},
      {-inf, kMin, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TruncToInt32(c.v), c.trunc) << c.v;
    EXPECT_EQ(RoundToInt32(c.v), c.round) << c.v;
  }
}

// --- Angles ----------------------------------------------------------------

TEST(FixedAngles, Atan2QuadrantsAndCorners) {
  struct Case {
    int32_t x, y, angle;
  };
  // The point (kMax, -1) lies a hair below a whole turn, at about 65535.999995, and must truncate
  // to 0xFFFF; rounding would give 0x10000, outside the range. The kMin cases have coordinates
  // whose negative does not fit in 32 bits.
  const Case cases[] = {
      {0x10000, 0, 0},       {0, 0x10000, 0x4000}, {-0x10000, 0, 0x8000},
      {0, -0x10000, 0xC000}, {1, 1, 0x2000},       {-1, 1, 0x6000},
      {-1, -1, 0xA000},      {1, -1, 0xE000},      {0, 0, 0},
      {kMax, -1, 0xFFFF},    {kMin, 0, 0x8000},    {kMin, kMin, 0xA000},
      {kMax, kMax, 0x2000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FixAtan2(c.x, c.y), c.angle) << "(" << c.x << ", " << c.y << ")";
}

TEST(FixedAngles, Rotate2D) {
  int32_t x = 0x10000, y = 0;
  Rotate2D(0x4000, x, y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0x10000) << "a quarter turn takes +x to +y";
  RandomGenerator g{11};
  for (int i = 0; i < 1000; ++i) {
    int32_t px = g.next() * 8 - 0x20000, py = g.next() * 8 - 0x20000;
    const int32_t angle = g.next() * 2;
    // Rotate2D overwrites px and py, so the old angle has to be taken first.
    const int32_t before = FixAtan2(px, py);
    Rotate2D(angle, px, py);
    // Truncating the turned coordinates shifts the point by up to one unit on each axis. Close to
    // the origin that swings the angle widely: at a distance of 10, one unit is about 0.1 radian,
    // or some 1,000 angle units. Short vectors are therefore left out.
    if (std::abs(px) + std::abs(py) > 0x1000) {
      ASSERT_LE(AngleDistance(FixAtan2(px, py), before + angle), 2) << "the turn adds the angle";
    }
  }
}

// --- Matrices and angles -----------------------------------------------------

TEST(FixedMatrices, FromAnglesEdgeCases) {
  Matrix3 m, identity;
  MatrixIdentity(identity);
  EXPECT_EQ(identity, (Matrix3{{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000}}));
  MatrixFromAngles(m, 0, 0, 0);
  EXPECT_EQ(m, identity);
  MatrixFromAngles(m, 0x10000, -0x20000, 0x30000);
  EXPECT_EQ(m, identity) << "whole turns are nothing";

  Matrix3 wrapped;
  // The low 16 bits of kMax are 0xFFFF, those of kMin are 0 and those of -1 are 0xFFFF, which
  // gives the three angles of the second call.
  MatrixFromAngles(m, kMax, kMin, -1);
  MatrixFromAngles(wrapped, 0xFFFF, 0, 0xFFFF);
  EXPECT_EQ(m, wrapped) << "extreme angles count by their low 16 bits";

  // Quarter turns can be compared exactly. The sine is 1.0, and the tiny remainder that floating
  // point leaves in the cosine truncates to 0.
  MatrixFromAngles(m, 0x4000, 0, 0);
  EXPECT_EQ(m, (Matrix3{{0, 0, 0x10000, 0, 0x10000, 0, -0x10000, 0, 0}}))
      << "yaw 90: forward is -x";
  MatrixFromAngles(m, 0, 0x4000, 0);
  EXPECT_EQ(m, (Matrix3{{0x10000, 0, 0, 0, 0, -0x10000, 0, 0x10000, 0}}))
      << "pitch 90: forward is +y";
  MatrixFromAngles(m, 0, 0, 0x4000);
  EXPECT_EQ(m, (Matrix3{{0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x10000}})) << "roll 90: right is +y";
}

TEST(FixedMatrices, ToAnglesAtThePoles) {
  Matrix3 m;
  // With forward straight up, yaw and roll turn about the same line, so the matrix fixes only
  // their combination. The round trip can return the yaw because the roll given here is already 0.
  MatrixFromAngles(m, 0x1000, 0x4000, 0);
  Angles a = MatrixToAngles(m);
  EXPECT_EQ(a.pitch, 0x4000);
  EXPECT_EQ(a.roll, 0);
  EXPECT_LE(AngleDistance(a.yaw, 0x1000), 1);

  MatrixFromAngles(m, 0x1000, 0xC000, 0);
  // Confirms that the matrix sits exactly on the pole. Otherwise the checks below would exercise
  // the ordinary table path instead of the special case.
  ASSERT_EQ(m[7], -0x10000);
  a = MatrixToAngles(m);
  EXPECT_EQ(a.pitch, -16384) << "the lower pole's pitch is written as a negative number";
  EXPECT_EQ(a.roll, 0);
  EXPECT_LE(AngleDistance(a.yaw, 0x1000), 1);

  // Just off the pole the pitch comes from the arcsine table; downward
  // pitches are 0x10000 minus the table angle.
  MatrixFromAngles(m, 0, 0xC001, 0);
  // One angle unit off the pole the sine is about 65535.9997 units, which truncates to 65535.
  // Element 7 is then no longer -0x10000, and the table is read at 65535.
  EXPECT_EQ(MatrixToAngles(m).pitch, 0x10000 - GetMathTables().arcsine[-m[7]]);
}

TEST(FixedMatrices, ToAnglesClampsDriftedMatrices) {
  // A product of rotations can leave element 7 just past +-1.0; the tables
  // end at 1.0, so it must read as exactly 1.0.
  for (int32_t s : {0x10001, 0x10100, kMax}) {
    Matrix3 m;
    MatrixFromAngles(m, 0x2000, 0x4000, 0);
    m[7] = s;
    Angles a = MatrixToAngles(m);
    EXPECT_EQ(a.pitch, 0x4000) << "element 7 = " << s;
    EXPECT_EQ(a.roll, 0);
    m[7] = -s;
    a = MatrixToAngles(m);
    EXPECT_EQ(a.pitch, -0x4000) << "element 7 = " << -s;
  }
  Matrix3 m;
  // The loop above reaches only -kMax. kMin is one further, and its negative does not fit in 32
  // bits, so the clamp has to come before any change of sign.
  m[7] = kMin;
  EXPECT_EQ(MatrixToAngles(m).pitch, -0x4000);

  // Garbage of every extreme stays finite and in range.
  const int32_t extremes[] = {0, 1, -1, 0xFFFF, -0xFFFF, kMax, kMin};
  RandomGenerator g{5};
  for (int i = 0; i < 2000; ++i) {
    Matrix3 junk;
    for (int k = 0; k < 9; ++k) junk[k] = extremes[g.next() % 7];
    const Angles j = MatrixToAngles(junk);
    ASSERT_TRUE(j.yaw >= 0 && j.yaw < 0x10000 && j.roll >= 0 && j.roll < 0x10000);
    // The upper pitch bound is inclusive, unlike those of yaw and roll: a downward pitch is
    // 0x10000 minus a table angle, so a table angle of 0 gives 0x10000 itself.
    ASSERT_TRUE(j.pitch >= -0x4000 && j.pitch <= 0x10000);
  }
}

TEST(FixedMatrices, AnglesToMatrixToAnglesRoundTrip) {
  // Covers both poles and the pitches between them. A negative pitch comes back as a value near
  // 0x10000, so the angles are compared on the circle. The matrix comparison also holds at the
  // poles, where the separate angles cannot be checked.
  for (int32_t pitch = -0x4000; pitch <= 0x4000; pitch += 0x200) {
    // Off the poles every angle comes back within one unit, two or four
    // where the pitch's cosine gets small.
    const int limit = std::abs(pitch) <= 0x2800 ? 1 : std::abs(pitch) <= 0x3800 ? 2 : 4;
    for (int32_t yaw = 0; yaw < 0x10000; yaw += 0x500) {
      for (int32_t roll = 0; roll < 0x10000; roll += 0x500) {
        Matrix3 m, back;
        MatrixFromAngles(m, yaw, pitch, roll);
        const Angles a = MatrixToAngles(m);
        MatrixFromAngles(back, a.yaw, a.pitch, a.roll);
        ASSERT_LE(MaxDifference(m, back), 16)
            << "the angles must describe the same rotation: " << yaw << " " << pitch << " " << roll;
        if (std::abs(pitch) == 0x4000) continue;  // yaw and roll mix at the poles
        ASSERT_LE(AngleDistance(a.yaw, yaw), limit) << yaw << " " << pitch << " " << roll;
        ASSERT_LE(AngleDistance(a.pitch, pitch), limit) << yaw << " " << pitch << " " << roll;
        ASSERT_LE(AngleDistance(a.roll, roll), limit) << yaw << " " << pitch << " " << roll;
      }
    }
  }
}

TEST(FixedMatrices, VectorToAngles) {
  struct Case {
    Vector3 v;
    int32_t yaw, pitch;
  };
  // Yaw turns forward toward -x, since the first element of the forward row is -sin(yaw)
  // cos(pitch). That is why +x has yaw 0xC000 and -x has 0x4000. The vertical rows expect the
  // function's fixed answers, which lie 66 and 65 units from the true poles at 16384 and 49152.
  const Case cases[] = {
      {{0, 5, 0}, 0, 16318},         {{0, -5, 0}, 0, 49217},
      {{0, 0, 0}, 0, 49217},         {{0, 0, 0x10000}, 0, 0},
      {{0, 0, -7}, 0x8000, 0},       {{0x10000, 0, 0}, 0xC000, 0},
      {{-0x10000, 0, 0}, 0x4000, 0}, {{0, 0x10000, 0x10000}, 0, 0x2000},
  };
  for (const Case& c : cases) {
    const Angles a = VectorToAngles(c.v);
    EXPECT_EQ(a.yaw, c.yaw) << c.v.x << " " << c.v.y << " " << c.v.z;
    EXPECT_EQ(a.pitch, c.pitch) << c.v.x << " " << c.v.y << " " << c.v.z;
    EXPECT_EQ(a.roll, 0);
  }
  // The forward row of a rotation gives back its yaw and pitch.
  for (int32_t yaw = 0; yaw < 0x10000; yaw += 0x300) {
    // Stops 0x100 short of the poles. There the horizontal part of the forward row is about 1,608
    // units long, so one unit of truncation can move the yaw by about 6.5 angle units; hence the
    // limit of 8. The roll does not enter row 2, so its value does not matter.
    for (int32_t pitch = -0x3F00; pitch <= 0x3F00; pitch += 0x300) {
      Matrix3 m;
      MatrixFromAngles(m, yaw, pitch, 0x1234);
      const Angles a = VectorToAngles({m[6], m[7], m[8]});
      ASSERT_LE(AngleDistance(a.yaw, yaw), 8) << yaw << " " << pitch;
      ASSERT_LE(AngleDistance(a.pitch, pitch), 8) << yaw << " " << pitch;
    }
  }
  const Angles huge = VectorToAngles({kMax, kMin, kMax});
  // The horizontal length is sqrt(2) times the height, so the direction points down by atan(1 /
  // sqrt(2)), about 35.26 degrees or 6,420 angle units.
  EXPECT_LE(AngleDistance(huge.pitch, -6420), 2)
      << "extreme components still give a sane direction";
}

TEST_P(BothPaths, MultiplyIdentityAndAliasing) {
  Matrix3 identity, m, out;
  MatrixIdentity(identity);
  RandomGenerator g{3};
  m = RandomRotation(g);
  // Equality is required on both paths. A rounded product with 0x10000 returns the other factor,
  // and elements no larger than 0x10000 are exact in single precision.
  MatrixMultiply(identity, m, out);
  EXPECT_EQ(out, m);
  MatrixMultiply(m, identity, out);
  EXPECT_EQ(out, m);

  const Matrix3 a = RandomRotation(g), b = RandomRotation(g);
  Matrix3 expected, aliased = a;
  // The reference result goes to a matrix of its own. If an element were written before all the
  // inputs had been read, the calls that reuse an input as output would differ from it.
  MatrixMultiply(a, b, expected);
  MatrixMultiply(aliased, b, aliased);
  EXPECT_EQ(aliased, expected) << "out may be A";
  aliased = b;
  MatrixMultiply(a, aliased, aliased);
  EXPECT_EQ(aliased, expected) << "out may be B";

  MatrixMultiplyTransposed(a, b, expected);
  aliased = a;
  MatrixMultiplyTransposed(aliased, b, aliased);
  EXPECT_EQ(aliased, expected) << "out may be A (transposed)";
  aliased = b;
  MatrixMultiplyTransposed(a, aliased, aliased);
  EXPECT_EQ(aliased, expected) << "out may be B (transposed)";
}

TEST_P(BothPaths, TransposedProductIsTheProductWithTheTranspose) {
  RandomGenerator g{17};
  for (int i = 0; i < 500; ++i) {
    const Matrix3 a = RandomRotation(g), b = RandomRotation(g);
    Matrix3 bt, viaTranspose, direct, identity, rotationTimesInverse;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) bt[3 * r + c] = b[3 * c + r];
    MatrixMultiply(a, bt, viaTranspose);
    MatrixMultiplyTransposed(a, b, direct);
    // Exact equality is expected because element (r, c) comes from the same three pairs of factors
    // either way: row r of a with row c of b.
    ASSERT_EQ(direct, viaTranspose);
    MatrixIdentity(identity);
    MatrixMultiplyTransposed(a, a, rotationTimesInverse);
    ASSERT_LE(MaxDifference(rotationTimesInverse, identity), 4)
        << "a rotation's transpose is its inverse";
  }
}

// The parameter is the value given to SetMathSimd. The generator replaces the index in the test
// name, so a failure reads as .../Scalar or .../Vector.
INSTANTIATE_TEST_SUITE_P(Matrix, BothPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Vector" : "Scalar"; });

TEST(FixedMatrices, VectorAndScalarProductsAgree) {
  if (!MathSimdAvailable()) GTEST_SKIP() << "no vector path on this machine";
  // The scalar path sums three products rounded half up (within 1.5 of the
  // exact value); the vector path rounds once (within 0.5, plus single
  // precision noise). So they agree within 2.
  RandomGenerator g{23};
  int largest = 0;
  for (int i = 0; i < 20000; ++i) {
    const Matrix3 a = RandomRotation(g), b = RandomRotation(g);
    Matrix3 scalar, vector, scalarT, vectorT;
    // Both paths get the same pair of matrices, so the flag is switched twice in each iteration.
    SetMathSimd(false);
    MatrixMultiply(a, b, scalar);
    MatrixMultiplyTransposed(a, b, scalarT);
    SetMathSimd(true);
    MatrixMultiply(a, b, vector);
    MatrixMultiplyTransposed(a, b, vectorT);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        long double exact = 0;
        for (int k = 0; k < 3; ++k)
          exact += static_cast<long double>(a[3 * r + k]) * b[3 * k + c] / 65536.0L;
        const int e = 3 * r + c;
        ASSERT_LE(std::fabs(static_cast<double>(scalar[e] - exact)), 1.5) << "scalar element " << e;
        ASSERT_LE(std::fabs(static_cast<double>(vector[e] - exact)), 0.52)
            << "vector element " << e;
      }
    }
    // Only the plain products are held against the exact value above. The transposed ones are
    // covered here, through the difference between their two paths.
    largest = std::max({largest, MaxDifference(scalar, vector), MaxDifference(scalarT, vectorT)});
  }
  // Later tests in the process share the path choice, so it is put back before the final check.
  InitMathTables();
  EXPECT_LE(largest, 2);
}

TEST(FixedMatrices, ScalarProductIsTheSumOfRoundedProducts) {
  // The values make rounding each product differ from rounding the sum. In row 0 the exact terms
  // are 1.5, 0.5 and -0x4000 units: rounded one by one they give 2 + 1 - 0x4000, while rounding
  // their sum would give 2 - 0x4000.
  const Matrix3 a{{3, 0x8000, -0x8000, 1, 2, 3, 0x10000, 0x10000, 0x10000}};
  const Matrix3 b{{0x8000, 0, 0, 1, 0, 0, 0x8000, 0, 0}};
  Matrix3 out;
  MatrixMultiplyScalar(a, b, out);
  // Row 0: rp(3, 0x8000) = 2, rp(0x8000, 1) = 1, rp(-0x8000, 0x8000) = -0x4000.
  EXPECT_EQ(out[0], 2 + 1 - 0x4000);
  EXPECT_EQ(out[6], 0x8000 + 1 + 0x8000);
}

TEST(FixedMatrices, MatrixTimesVectorAndBack) {
  Matrix3 m;
  // A yaw of 90 degrees gives a matrix that differs from its transpose, so swapping rows and
  // columns in either function would change the sign of the answer. The second call returns the
  // forward row itself.
  MatrixFromAngles(m, 0x4000, 0, 0);
  Vector3 out;
  MatrixMulVector(m, {0, 0, 0x10000}, out);
  EXPECT_EQ(out, (Vector3{0x10000, 0, 0})) << "each row dotted with the vector";
  VectorMulMatrix(m, {0, 0, 0x10000}, out);
  EXPECT_EQ(out, (Vector3{-0x10000, 0, 0})) << "each column dotted with the vector";

  RandomGenerator g{29};
  for (int i = 0; i < 2000; ++i) {
    m = RandomRotation(g);
    const Vector3 v{g.next() * 4 - 0x10000, g.next() * 4 - 0x10000, g.next() * 4 - 0x10000};
    Vector3 w = v;
    // The vector is both input and output in the two calls, so this loop tests reuse of an input
    // together with the inverse.
    MatrixMulVector(m, w, w);
    VectorMulMatrix(m, w, w);
    ASSERT_LE(std::max({std::abs(w.x - v.x), std::abs(w.y - v.y), std::abs(w.z - v.z)}), 6)
        << "v M is the inverse of M v for a rotation";
  }
}

TEST(FixedMatrices, Matrix4Product) {
  Matrix4 identity, a, out;
  for (int i = 0; i < 4; ++i) identity.m[5 * i] = 0x10000;
  // Fills a with sixteen distinct values from -0x38000 to 0x40000, so a misplaced element or a
  // lost sign shows.
  for (int i = 0; i < 16; ++i) a.m[i] = (i + 1) * 0x8000 - 0x40000;
  Matrix4Multiply(identity, a, out);
  EXPECT_EQ(out, a);
  Matrix4Multiply(a, identity, out);
  EXPECT_EQ(out, a);
  Matrix4 twice = identity;
  for (int i = 0; i < 4; ++i) twice.m[5 * i] = 0x20000;
  Matrix4 aliased = a;
  Matrix4Multiply(aliased, twice, aliased);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(aliased.m[i], 2 * a.m[i]) << "out may be an input; element " << i;
}

TEST(FixedMatrices, OrthonormalizeRepairsDrift) {
  RandomGenerator g{31};
  for (int i = 0; i < 1000; ++i) {
    const Matrix3 clean = RandomRotation(g);
    Matrix3 drifted = clean;
    // Shifts each element by up to 400 units, about 0.6 percent of 1.0, so rows lose both their
    // unit length and their right angles.
    for (int k = 0; k < 9; ++k) drifted[k] += (g.next() % 801) - 400;
    Matrix3 rows = drifted, columns;
    MatrixOrthonormalize(rows);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) columns[3 * c + r] = drifted[3 * r + c];
    MatrixOrthonormalizeColumns(columns);
    Matrix3 product, identity;
    MatrixIdentity(identity);
    // The product of a matrix with its own transpose holds the dot products of its rows: squared
    // lengths on the diagonal, zeros elsewhere. The scalar version keeps the result independent of
    // the path flag.
    MatrixMultiplyTransposedScalar(rows, rows, product);
    ASSERT_LE(MaxDifference(product, identity), 6) << "rows orthonormal again";
    ASSERT_LE(MaxDifference(rows, clean), 1200) << "and still near the rotation it was";
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(columns[3 * c + r], rows[3 * r + c])
            << "the column version is the row version transposed";
  }
  Matrix3 zero;
  MatrixOrthonormalize(zero);
  EXPECT_EQ(zero, Matrix3{}) << "a zero matrix stays zero";
}

TEST(FixedMatrices, TurnAngles) {
  // With no pitch or roll the object's own up axis is the world's, so a yaw turn simply adds to
  // the yaw. The pitch case below works the same way about the right axis.
  Angles a{1000, 0, 0};
  TurnAnglesYaw(a, 500);
  EXPECT_LE(AngleDistance(a.yaw, 1500), 1);
  EXPECT_EQ(a.pitch, 0);
  EXPECT_EQ(a.roll, 0);
  a = {0, 1000, 0};
  TurnAnglesPitch(a, 500);
  EXPECT_LE(AngleDistance(a.pitch, 1500), 1);
  EXPECT_EQ(a.yaw, 0);

  // Rolled a quarter turn, a turn about the own up axis is a pitch in the
  // world: the own up axis then points along the world's -x.
  a = {0, 0, 0x4000};
  TurnAnglesYaw(a, 0x800);
  Matrix3 m;
  MatrixFromAngles(m, a.yaw, a.pitch, a.roll);
  // Row 1 is the up axis. A turn about an axis leaves that axis fixed, so only the other two rows
  // may change.
  EXPECT_NEAR(m[3], -0x10000, 8) << "the up axis stays where it was";
}

// --- Vectors -----------------------------------------------------------------

TEST(FixedVectors, Normalize) {
  Vector3 v{3, 4, 0};
  VectorNormalize(v);
  EXPECT_EQ(v, (Vector3{39321, 52428, 0})) << "3/5 and 4/5, truncated";
  Vector3 zero;
  VectorNormalize(zero);
  EXPECT_EQ(zero, Vector3{}) << "a zero vector stays zero";
  int32_t x = 0, y = 0, z = 0;
  EXPECT_EQ(NormalizeFixUnit(x, y, z), 0);
  EXPECT_EQ(x | y | z, 0) << "NormalizeFixUnit of (0, 0, 0) leaves it unchanged";
  // The sum of the three squares is about 3 x 2^62, more than a signed 64-bit integer can hold.
  // The expected size is 65536 / sqrt(3) = 37837.2, truncated toward zero for both signs.
  x = kMax, y = kMin, z = kMax;
  VectorNormalize3(x, y, z);
  EXPECT_EQ(x, 37837);
  EXPECT_EQ(y, -37837);
  x = -30, y = 40, z = 0;
  EXPECT_EQ(VectorScaleTo(x, y, z, 1000), 50) << "returns the length it had";
  EXPECT_EQ(x, -600);
  EXPECT_EQ(y, 800);
  // Continues from the vector (-600, 800, 0) that the previous call left, whose length is 1000.
  EXPECT_EQ(NormalizeFix3(x, y, z, 10), 1000);
  EXPECT_EQ(x, -6);
  int32_t a = 0, b = -5;
  VectorNormalize2(a, b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, -0x10000);
  float fx = 3, fy = 4, fz = 0;
  NormalizeFloat3(fx, fy, fz, 10);
  EXPECT_FLOAT_EQ(fx, 6);
  EXPECT_FLOAT_EQ(fy, 8);
  float zx = 0, zy = 0, zz = 0;
  NormalizeFloat3(zx, zy, zz, 10);
  // Dividing by a zero length would make the components NaN, and a NaN sum fails this comparison.
  EXPECT_EQ(zx + zy + zz, 0.0f);
}

TEST(FixedVectors, LengthAndChebyshevDistance) {
  EXPECT_EQ(FixLength3(3, 4, 12), 13);
  EXPECT_EQ(FixLength3(-3, 4, 0), 5);
  EXPECT_EQ(FixLength3(1, 1, 1), 1);
  EXPECT_EQ(FixLength3(kMax, 0, 0), kMax);
  EXPECT_EQ(FixLength3(kMin, 0, 0), kMax) << "2^31 saturates";
  EXPECT_EQ(FixLength3(kMin, kMin, kMin), kMax);
  EXPECT_EQ(FixLength3(46340, 46340, 0), 65534) << "floor of 65534.5";
  EXPECT_EQ(ChebyshevDistance({0, 0, 0}, {-3, 2, 1}), 3);
  // The true difference is 2^32 - 1, which would wrap to -1 in 32 bits.
  EXPECT_EQ(ChebyshevDistance({kMin, 0, 0}, {kMax, 0, 0}), kMax) << "saturates instead of wrapping";
}

// --- Quaternions -------------------------------------------------------------

TEST(FixedQuaternions, FromAxisAngle) {
  Quat q;
  QuatFromAxisAngle(0x8000, 0x10000, 0, 0, q);
  EXPECT_EQ(q, (Quat{0, 0x10000, 0, 0}));
  QuatFromAxisAngle(0x1234, 0, 0, 0, q);
  EXPECT_EQ(q, Quat{}) << "a zero axis gives the identity";
  QuatFromAxisAngle(-0x8000, 0, 0x10000, 0, q);
  EXPECT_EQ(q, (Quat{0, 0, -0x10000, 0})) << "half of -0x8000, masked, is 0xC000";
  QuatFromAxisAngle(0x4000, 0, 0, 0x20000, q);
  // Half of 0x4000 is 45 degrees, so sine and cosine are both 46340 after truncation. The axis has
  // length 2.0, which doubles the vector part and leaves w alone.
  EXPECT_EQ(q, (Quat{46340, 0, 0, 92680})) << "the axis is not normalised";
  QuatFromAxisAngle(-3, 0x10000, 0, 0, q);
  EXPECT_EQ(q, (Quat{65535, -6, 0, 0})) << "-3 / 2 rounds toward zero to -1, the angle 0xFFFF";
}

TEST(FixedQuaternions, MultiplyMatchesTheMatrixProduct) {
  RandomGenerator g{37};
  for (int i = 0; i < 3000; ++i) {
    Quat a, b, ab;
    QuatFromAxisAngle(g.next() * 2, g.next() - 0x4000, g.next() - 0x4000, g.next() - 0x4000, a);
    // The random axis is not of unit length and QuatFromAxisAngle takes it as given.
    // MatrixFromQuat needs a unit quaternion, so each factor is normalised first.
    QuatNormalize(a.w, a.x, a.y, a.z);
    QuatFromAxisAngle(g.next() * 2, g.next() - 0x4000, g.next() - 0x4000, g.next() - 0x4000, b);
    QuatNormalize(b.w, b.x, b.y, b.z);
    QuatMultiply(a, b, ab);
    Matrix3 ma, mb, mab, product;
    MatrixFromQuat(a, ma);
    MatrixFromQuat(b, mb);
    MatrixFromQuat(ab, mab);
    MatrixMultiplyScalar(ma, mb, product);
    ASSERT_LE(MaxDifference(mab, product), 12) << "R(a b) = R(a) R(b)";
    const double w = ab.w, x = ab.x, y = ab.y, z = ab.z;
    const double length = std::sqrt(w * w + x * x + y * y + z * z);
    // Dropping up to one unit from each of four components shortens the quaternion by at most 2,
    // which the limit of 2.5 covers.
    ASSERT_NEAR(length, 65536, 2.5) << "the product is renormalised";
  }
  Quat a{1, 2, 3, 4}, out;
  QuatMultiply(a, a, a);
  EXPECT_NE(a.w, 1) << "out may be an input";
  Quat zero{0, 0, 0, 0};
  QuatMultiply(zero, zero, out);
  EXPECT_EQ(out, zero) << "a zero product stays zero";
}

TEST(FixedQuaternions, MatrixRoundTrips) {
  Matrix3 m, identity;
  MatrixIdentity(identity);
  MatrixFromQuat(Quat{}, m);
  EXPECT_EQ(m, identity);
  Quat q;
  QuatFromMatrix(identity, q);
  EXPECT_EQ(q, Quat{});
  MatrixFromQuat({0, 0x10000, 0, 0}, m);
  EXPECT_EQ(m, (Matrix3{{0x10000, 0, 0, 0, -0x10000, 0, 0, 0, -0x10000}}));
  QuatFromMatrix(m, q);
  EXPECT_EQ(q, (Quat{0, 0x10000, 0, 0})) << "a half turn, where the skew part vanishes";

  // The integer square roots keep w to steps of 128 and the axis length to
  // steps of 256, so round trips hold within about half a percent.
  RandomGenerator g{41};
  for (int i = 0; i < 5000; ++i) {
    Quat a;
    QuatFromAxisAngle(g.next() * 2, g.next() * 4 - 0x10000, g.next() * 4 - 0x10000,
                      g.next() * 4 - 0x10000, a);
    QuatNormalize(a.w, a.x, a.y, a.z);
    // A quaternion and its negative describe the same rotation, and QuatFromMatrix returns the one
    // whose w is not negative. Without this flip half of the comparisons could fail on sign alone.
    if (a.w < 0) a = {-a.w, -a.x, -a.y, -a.z};
    MatrixFromQuat(a, m);
    Quat back;
    QuatFromMatrix(m, back);
    ASSERT_LE(std::max({std::abs(back.w - a.w), std::abs(back.x - a.x), std::abs(back.y - a.y),
                        std::abs(back.z - a.z)}),
              400)
        << "quaternion " << a.w << " " << a.x << " " << a.y << " " << a.z;
    Matrix3 again;
    MatrixFromQuat(back, again);
    ASSERT_LE(MaxDifference(m, again), 1100);
  }
}

TEST(FixedQuaternions, FromMatrixNeverTakesTheRootOfANegativeNumber) {
  // A half turn about x whose diagonal rounding drags the trace below -1.
  const Matrix3 drifted{{0x10000, 0, 0, 0, -0x10001, 0, 0, 0, -0x10001}};
  Quat q;
  // One plus the trace is 0x10000 + 0x10000 - 2 x 0x10001 = -2 units, just below zero, so the
  // square root for w has to treat it as 0.
  QuatFromMatrix(drifted, q);
  EXPECT_EQ(q, (Quat{0, 0x10000, 0, 0})) << "w = 0, the axis at full length";
  // A trace past +3 (scaled identity) gives w above 1 but no garbage.
  const Matrix3 grown{{0x10100, 0, 0, 0, 0x10100, 0, 0, 0, 0x10100}};
  QuatFromMatrix(grown, q);
  EXPECT_EQ(q, Quat{}) << "no skew part: the identity";
  const Matrix3 grownSkewed{{0x10100, -0x100, 0, 0x100, 0x10100, 0, 0, 0, 0x10100}};
  // One plus the trace is about 4.012, so w comes out near 1.0015 and 1 - w^2 is negative. The
  // elements 0x100 and -0x100 give this matrix a skew part, which the plain scaled identity above
  // lacks.
  QuatFromMatrix(grownSkewed, q);
  EXPECT_EQ(q.x, 0);
  EXPECT_EQ(q.y, 0);
  EXPECT_EQ(q.z, 0) << "sqrt(1 - w^2) of a w above 1 counts as 0";
  // Every extreme combination stays defined (the sanitizers watch).
  const int32_t extremes[] = {0, 0x10000, -0x10000, kMax, kMin};
  RandomGenerator g{43};
  for (int i = 0; i < 5000; ++i) {
    Matrix3 junk;
    for (int k = 0; k < 9; ++k) junk[k] = extremes[g.next() % 5];
    QuatFromMatrix(junk, q);
    ASSERT_GE(q.w, 0);
  }
}

TEST(FixedQuaternions, FromRotationVector) {
  Quat q;
  QuatFromRotationVector({0, 0, 0}, q);
  EXPECT_EQ(q, Quat{});
  QuatFromRotationVector({0x4000, 0, 0}, q);
  EXPECT_EQ(q, (Quat{0, 0x10000, 0, 0})) << "length 0.25: angle 0x4000, sine 1.0";
  QuatFromRotationVector({0, 0, -0x2000}, q);
  EXPECT_EQ(q, (Quat{46340, 0, 0, -46340})) << "length 0.125: angle 0x2000";
  QuatFromRotationVector({0x10000, 0, 0}, q);
  // The length is 1.0, so its fractional part, and with it the angle, is 0 and w is 1.0. The
  // result is not a unit quaternion.
  EXPECT_EQ(q, (Quat{0x10000, 0x10000, 0, 0})) << "a whole turn has sine 0: the vector is kept";
  QuatFromRotationVector({kMax, kMax, kMin}, q);
  EXPECT_TRUE(q.w >= -0x10000 && q.w <= 0x10000);
}

TEST(FixedQuaternions, Normalize) {
  int32_t w = 2, x = 0, y = 0, z = 0;
  QuatNormalize(w, x, y, z);
  EXPECT_EQ(w, 0x10000);
  w = 0;
  QuatNormalize(w, x, y, z);
  EXPECT_EQ(w | x | y | z, 0) << "zero stays zero";
}

TEST(FixedQuaternions, SlerpEndsAndMiddle) {
  Quat from, to, out;
  QuatFromAxisAngle(0x1000, 0, 0x10000, 0, from);
  QuatFromAxisAngle(0x5000, 0x10000, 0, 0, to);
  const int32_t outside[] = {-5, -0x10000, kMin};
  for (int32_t t : outside) {
    QuatSlerp(from, to, out, t);
    EXPECT_EQ(out, from) << "t = " << t;
  }
  for (int32_t t : {0x10001, 0x18000, kMax}) {
    QuatSlerp(from, to, out, t);
    EXPECT_EQ(out, to) << "t = " << t;
  }
  // Both ends lie inside the interpolated range, not in the part beyond it that copies an input,
  // so the arithmetic itself must reproduce them exactly.
  QuatSlerp(from, to, out, 0);
  EXPECT_EQ(out, from);
  QuatSlerp(from, to, out, 0x10000);
  EXPECT_EQ(out, to);

  Quat identity, quarterZ, halfway;
  QuatFromAxisAngle(0x4000, 0, 0, 0x10000, quarterZ);
  QuatSlerp(identity, quarterZ, halfway, 0x8000);
  EXPECT_NEAR(halfway.w, 60547, 2) << "halfway to a quarter turn is an eighth: cos 22.5 degrees";
  EXPECT_NEAR(halfway.z, 25079, 2);

  // The same rotation written as -q: the shorter arc is taken.
  const Quat negated{-quarterZ.w, -quarterZ.x, -quarterZ.y, -quarterZ.z};
  // Taking the longer arc would put the midpoint 67.5 degrees from the identity in quaternion
  // space, with w near 25079 and z near -60547. The expected values match those of the positive
  // form above.
  QuatSlerp(identity, negated, out, 0x8000);
  EXPECT_NEAR(out.w, 60547, 2);
  EXPECT_NEAR(out.z, 25079, 2);

  QuatSlerp(from, from, out, 0x4000);
  EXPECT_EQ(out, from) << "equal ends: sin theta is 0";
}

// --- Curves ------------------------------------------------------------------

TEST(FixedCurves, HermiteMatchesADoubleReference) {
  const Vector3 p0{0x10000, -0x20000, 0x5000}, p1{0x30000, 0x8000, -0x40000};
  const Vector3 m0{0x20000, 0x10000, -0x10000}, m1{-0x8000, 0x30000, 0};
  Vector3 out, slope;
  // At both ends each basis weight is exactly 0 or 1.0, so the rounded products add no error and
  // the point and tangent must match bit for bit.
  HermiteInterpolate(p0, p1, m0, m1, 0, out, slope);
  EXPECT_EQ(out, p0);
  EXPECT_EQ(slope, m0);
  HermiteInterpolate(p0, p1, m0, m1, 0x10000, out, slope);
  EXPECT_EQ(out, p1);
  EXPECT_EQ(slope, m1);

  // Returns the point and writes the derivative with respect to s through d. At s = 0.5 the point
  // is 0.5 a + 0.5 b + 0.125 ta - 0.125 tb, and the derivative is -1.5 a + 1.5 b - 0.25 ta - 0.25
  // tb.
  const auto reference = [](double a, double b, double ta, double tb, double s, double& d) {
    const double s2 = s * s, s3 = s2 * s;
    d = (6 * s2 - 6 * s) * a + (6 * s - 6 * s2) * b + (3 * s2 - 4 * s + 1) * ta +
        (3 * s2 - 2 * s) * tb;
    return (1 - 3 * s2 + 2 * s3) * a + (3 * s2 - 2 * s3) * b + (s3 - 2 * s2 + s) * ta +
           (s3 - s2) * tb;
  };
  for (int32_t s = 0; s <= 0x10000; s += 0x100) {
    HermiteInterpolate(p0, p1, m0, m1, s, out, slope);
    const int32_t* o = &out.x;
    const int32_t* d = &slope.x;
    const int32_t* a = &p0.x;
    const int32_t* b = &p1.x;
    const int32_t* ta = &m0.x;
    const int32_t* tb = &m1.x;
    for (int k = 0; k < 3; ++k) {
      double dr;
      // Only s is converted to a real number. Points and tangents stay in raw 16.16 units, so the
      // reference and both tolerances count steps of 1/65536.
      const double pr = reference(a[k], b[k], ta[k], tb[k], s / 65536.0, dr);
      ASSERT_NEAR(o[k], pr, 12) << "point, s = " << s << ", component " << k;
      ASSERT_NEAR(d[k], dr, 24) << "derivative, s = " << s << ", component " << k;
    }
  }
  Vector3 v = p0;
  HermiteInterpolate(v, p1, m0, m1, 0x10000, v, slope);
  EXPECT_EQ(v, p1) << "out may be an input";
}

TEST(FixedCurves, Bezier) {
  const Vector3 p0{0, 0, 0}, p1{0x10000, 0, 0}, p2{0x10000, 0x10000, 0}, p3{0, 0x10000, 0x40000};
  Vector3 out;
  BezierInterpolate(p0, p1, p2, p3, 0, out);
  EXPECT_EQ(out, p0);
  BezierInterpolate(p0, p1, p2, p3, 0x10000, out);
  EXPECT_EQ(out, p3);
  BezierInterpolate(p0, p1, p2, p3, 0x8000, out);
  // Two control points have x = 1.0, giving 3/8 + 3/8 = 0.75. For y the weights are 3/8 + 1/8 =
  // 0.5, and for z only the last point counts, with 4.0 / 8 = 0.5.
  EXPECT_NEAR(out.x, 0.75 * 0x10000, 2) << "weights 1/8, 3/8, 3/8, 1/8";
  EXPECT_NEAR(out.y, 0.5 * 0x10000, 2);
  EXPECT_NEAR(out.z, 0.125 * 0x40000, 2);
}

}  // namespace
}  // namespace foundation
