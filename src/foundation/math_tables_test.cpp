#include "foundation/math_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace foundation {
namespace {

// Whether a reference value lies so close to an integer that a double
// cannot be trusted to truncate it the same way as the long double tables.
bool NearInteger(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

TEST(MathTables, SineWaveEntries) {
  const MathTables& t = GetMathTables();
  EXPECT_EQ(t.sine[0], 0);
  EXPECT_EQ(t.sine[0x4000], 65536) << "the quarter wave must end at exactly 1.0";
  EXPECT_EQ(t.sine[0x2000], 46340) << "sin 45 degrees = 46340.95, truncated";

  // Every entry against an independent double computation with the same
  // rounded pi; entries whose true value is within 1e-6 of an integer are
  // left out because double cannot decide them.
  const double roundedPi = 3.141592654;
  for (int i = 0; i <= 0x4000; ++i) {
    const double v = std::sin(i * 2.0 * roundedPi / 65536.0) * 65536.0;
    if (!NearInteger(v)) {
      ASSERT_EQ(t.sine[i], static_cast<int32_t>(v)) << "entry " << i;
    }
  }
}

TEST(MathTables, ArcsineAndArctangentEntries) {
  const MathTables& t = GetMathTables();
  EXPECT_EQ(t.arcsine[0], 0);
  EXPECT_EQ(t.arcsine[0x10000], 0x4000) << "asin 1.0 is a quarter turn";
  EXPECT_EQ(t.arcsine[0x8000], 5461) << "asin 0.5 = 1/12 turn = 5461.33";
  EXPECT_EQ(t.arctangent[0], 0);
  EXPECT_EQ(t.arctangent[0x10000], 0x2000) << "atan 1.0 is an eighth of a turn";
  for (int i = 0; i <= 0x10000; ++i) {
    const double x = i / 65536.0;
    const double as = std::asin(x) / (2 * M_PI) * 65536.0;
    const double at = std::atan(x) / (2 * M_PI) * 65536.0;
    if (!NearInteger(as)) {
      ASSERT_EQ(t.arcsine[i], static_cast<int>(as)) << "arcsine entry " << i;
    }
    if (!NearInteger(at)) {
      ASSERT_EQ(t.arctangent[i], static_cast<int>(at)) << "arctangent entry " << i;
    }
  }
}

TEST(MathTables, CosineOfArcsineIsTheExactIntegerRoot) {
  // sqrt(1 - x^2) x 65536 = sqrt(2^32 - i^2): compare with an integer
  // square root, which needs no floating point at all.
  const MathTables& t = GetMathTables();
  EXPECT_EQ(t.cosineOfArcsine[0], 65535) << "65536 does not fit 16 bits and is stored as 65535";
  EXPECT_EQ(t.cosineOfArcsine[0x10000], 0);
  for (uint64_t i = 1; i <= 0x10000; ++i) {
    const uint64_t n = (uint64_t{1} << 32) - i * i;
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    ASSERT_EQ(t.cosineOfArcsine[i], r) << "entry " << i;
  }
}

TEST(MathTables, SineAndCosineQuadrants) {
  struct Case {
    int32_t angle, sin, cos;
  };
  const Case cases[] = {
      {0, 0, 65536},           {0x2000, 46340, 46340},  {0x4000, 65536, 0},
      {0x6000, 46340, -46340}, {0x8000, 0, -65536},     {0xA000, -46340, -46340},
      {0xC000, -65536, 0},     {0xE000, -46340, 46340}, {0x10000, 0, 65536},
      {-0x4000, -65536, 0},    {0x12000, 46340, 46340}, {-0x7FFFFFFF - 1, 0, 65536},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixSin(c.angle), c.sin) << "sin of " << c.angle;
    EXPECT_EQ(FixCos(c.angle), c.cos) << "cos of " << c.angle;
  }
}

TEST(MathTables, SineAndCosineAgreeWithTheLibraryEverywhere) {
  for (int32_t a = 0; a < 0x10000; ++a) {
    const double r = a * 2 * M_PI / 65536.0;
    ASSERT_NEAR(FixSin(a), std::sin(r) * 65536.0, 1.01) << "angle " << a;
    ASSERT_NEAR(FixCos(a), std::cos(r) * 65536.0, 1.01) << "angle " << a;
    ASSERT_EQ(FixSin(a), -FixSin(-a)) << "sine must be odd, angle " << a;
    ASSERT_EQ(FixCos(a), FixSin(a + 0x4000)) << "cos a = sin(a + quarter), angle " << a;
  }
}

TEST(MathTables, SimdFlagFollowsTheProcessorAndCanBeForcedOff) {
  InitMathTables();
  EXPECT_EQ(MathSimdEnabled(), MathSimdAvailable());
#if defined(__x86_64__)
  EXPECT_TRUE(MathSimdAvailable()) << "every x86-64 processor has SSE";
#endif
  SetMathSimd(false);
  EXPECT_FALSE(MathSimdEnabled());
  SetMathSimd(true);
  EXPECT_EQ(MathSimdEnabled(), MathSimdAvailable());
  InitMathTables();
}

}  // namespace
}  // namespace foundation
