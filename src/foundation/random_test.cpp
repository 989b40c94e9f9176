/*
 * Checks the raw sequence, the reseeding and the range scaling of the random generator. Each test
 * seeds the program-wide generator itself, so none depends on what another drew. Where the raw
 * value behind a result is needed, a local RandomGenerator with the same seed supplies it without
 * advancing the shared one.
 */
#include "foundation/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace foundation {
namespace {

TEST(Random, GeneratorSequenceForSeedOne) {
  const int32_t expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  RandomGenerator unseeded;
  SeedRandom(1);
  for (int32_t value : expected) {
    EXPECT_EQ(unseeded.next(), value) << "an unseeded generator starts as if seeded with 1";
    EXPECT_EQ(Rand(), value);
  }
}

TEST(Random, SeedingRestartsTheSequence) {
  SeedRandom(12345);
  const int32_t a = Rand(), b = Rand();
  SeedRandom(12345);
  EXPECT_EQ(Rand(), a);
  EXPECT_EQ(Rand(), b);
  SeedRandom(0);
  EXPECT_EQ(Rand(), 38) << "seed 0: state 2531011 gives 38";
}

TEST(Random, RangesFollowTheRawValue) {
  // Random(n) = r x n / 0x8000 and RandomInclusive(n) = r x n / 0x7FFF of
  // the same raw value r.
  const int32_t ns[] = {
      1, 2, 10, 100, 32767, 32768, 65536, 1000000, std::numeric_limits<int32_t>::max()};
  for (int32_t n : ns) {
    for (uint32_t seed = 1; seed < 200; ++seed) {
      RandomGenerator g{seed};
      // Held in 64 bits because r x n overflows 32 for the larger n, up to 32767 x 2147483647.
      const int64_t r = g.next();
      SeedRandom(seed);
      const int32_t v = Random(n);
      ASSERT_EQ(v, r * n / 0x8000) << "Random(" << n << ") with raw value " << r;
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
      // Random(n) has advanced the generator, so it is seeded again for RandomInclusive to scale
      // the same r.
      SeedRandom(seed);
      ASSERT_EQ(RandomInclusive(n), r * n / 0x7FFF) << "RandomInclusive(" << n << ")";
    }
  }
}

TEST(Random, EmptyAndNegativeRangesGiveZeroWithoutDrawing) {
  for (int32_t n : {0, -1, -100, std::numeric_limits<int32_t>::min()}) {
    SeedRandom(7);
    EXPECT_EQ(Random(n), 0) << "Random(" << n << ")";
    // The cast keeps the low 16 bits: the int32_t minimum arrives as 0, the other values
    // unchanged.
    EXPECT_EQ(Random16(static_cast<int16_t>(n)), 0);
    SeedRandom(7);
    const int32_t first = Rand();
    SeedRandom(7);
    Random(n);
    EXPECT_EQ(Rand(), first) << "Random(" << n << ") must not consume a value";
  }
}

TEST(Random, InclusiveRangeReachesItsTopAndNegativeRangesStayBelowZero) {
  SeedRandom(99);
  bool sawTop = false, sawTopExclusive = false;
  for (int i = 0; i < 200000; ++i) {
    const int32_t v = RandomInclusive(10);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 10);
    // Only a raw 32767 gives 10, since 32766 x 10 / 32767 truncates to 9; a value that rare needs
    // the many rounds.
    sawTop |= v == 10;
    sawTopExclusive |= Random(10) == 10;
    const int32_t neg = RandomInclusive(-10);
    ASSERT_GE(neg, -10);
    ASSERT_LE(neg, 0);
  }
  EXPECT_TRUE(sawTop) << "RandomInclusive(10) gives 10 when the raw value is 0x7FFF";
  EXPECT_FALSE(sawTopExclusive) << "Random(10) stays below 10";
}

TEST(Random, Random16) {
  SeedRandom(3);
  for (int i = 0; i < 1000; ++i) {
    const int16_t v = Random16(32767);
    // Even the top raw value stays in range: 32767 x 32767 / 32768 truncates to 32766.
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 32767);
  }
}

}  // namespace
}  // namespace foundation
