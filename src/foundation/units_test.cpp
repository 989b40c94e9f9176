#include "foundation/units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <type_traits>

namespace foundation {
namespace {

// A length and a factor never stand in for each other or for a plain
// number without a named conversion.
static_assert(!std::is_convertible_v<int32_t, Units>);
static_assert(!std::is_convertible_v<int32_t, Fixed>);
static_assert(!std::is_convertible_v<Units, int32_t>);
static_assert(!std::is_convertible_v<Fixed, int32_t>);
static_assert(!std::is_convertible_v<Units, Fixed>);
static_assert(!std::is_convertible_v<Fixed, Units>);
static_assert(!std::is_constructible_v<Units, Fixed>);
static_assert(!std::is_constructible_v<Fixed, Units>);
template <class A, class B>
concept Addable = requires(A a, B b) { a + b; };
static_assert(!Addable<Units, Fixed>);
static_assert(!Addable<Units, int32_t>);
static_assert(!Addable<Fixed, int32_t>);
template <class A, class B>
concept Multipliable = requires(A a, B b) { a * b; };
static_assert(!Multipliable<Units, Units>);
static_assert(!Multipliable<Units, int32_t>);

// The product of a length and a factor, and of two factors, is the rounded
// 16.16 product (a x b + 0x8000) >> 16 on 64 bits.
TEST(Units, ProductWithAFactorIsTheRoundedProduct) {
  struct Case {
    int32_t length, factor, product;
  };
  const Case cases[] = {
      {300, 0x10000, 300},          // scale 1.0
      {500, 0x8000, 250},           // half
      {3, 0x8000, 2},               // 1.5 rounds up
      {-3, 0x8000, -1},             // -1.5 + 0.5 floors to -1
      {1'000, 63'569, 970},         // a gate's 0.97 of its radius
      {450, 29'491, 202},           // 0.45 of a gate radius
      {2'000'000'000, 0x20000, INT32_MAX},  // saturates, never wraps
      {-2'000'000'000, 0x20000, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((Units(c.length) * Fixed::Raw(c.factor)).value(), c.product)
        << c.length << " x " << c.factor;
    EXPECT_EQ((Fixed::Raw(c.factor) * Units(c.length)).value(), c.product);
  }
  EXPECT_EQ((Fixed::Raw(0x18000) * Fixed::Raw(0x18000)).raw(), 0x24000);  // 1.5 x 1.5
}

TEST(Units, SumsSaturate) {
  struct Case {
    int32_t a, b, sum, difference;
  };
  const Case cases[] = {
      {5'000, 450, 5'450, 4'550},
      {INT32_MAX, 1, INT32_MAX, INT32_MAX - 1},
      {INT32_MIN, -1, INT32_MIN, INT32_MIN + 1},
      {-2'000'000'000, 2'000'000'000, 0, INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ((Units(c.a) + Units(c.b)).value(), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ((Units(c.a) - Units(c.b)).value(), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ((Fixed::Raw(c.a) + Fixed::Raw(c.b)).raw(), c.sum);
    EXPECT_EQ((Fixed::Raw(c.a) - Fixed::Raw(c.b)).raw(), c.difference);
  }
  EXPECT_EQ((-Units(INT32_MIN)).value(), INT32_MAX);
}

TEST(Units, NamedConversions) {
  EXPECT_EQ(Fixed::Whole(3).raw(), 0x30000);
  EXPECT_EQ(Fixed::Whole(40'000).raw(), INT32_MAX);
  EXPECT_EQ(Ratio(Units(500), Units(1'000)).raw(), 0x8000);
  EXPECT_EQ(Ratio(Units(1), Units(0)).raw(), 0);
  EXPECT_EQ(MulDiv(Units(4'000), 3, 4).value(), 3'000);
  EXPECT_EQ(MulDiv(Units(100), 1, 0).value(), 0);
  EXPECT_EQ(MulDiv(Units(INT32_MAX), 2, 1).value(), INT32_MAX);
  // A 16.16 number of world units, rounded to whole units.
  EXPECT_EQ(UnitsFromFixedLength(Fixed::Raw(0x18000)).value(), 2);
  EXPECT_EQ(UnitsFromFixedLength(Fixed::Raw(300 << 16)).value(), 300);
  EXPECT_EQ(Abs(Units(-7)).value(), 7);
  EXPECT_LT(Units(-1), Units(0));
  EXPECT_EQ(std::max(Units(3), Units(9)), Units(9));
}

}  // namespace
}  // namespace foundation
