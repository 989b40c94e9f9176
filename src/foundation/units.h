#pragma once
// The two kinds of 32-bit number that the 3D engine, the space simulation
// and the cockpit pass around as lengths and factors, as types of their own:
//
// - Units: a length in whole world units: a coordinate, a size, a radius, a
//   distance, a range, an offset. Lengths shown to the player are world
//   units / 222 (metres).
// - Fixed: a 16.16 value (0x10000 = 1.0): a scale, a fraction, a matrix or
//   direction element, a body's unit coordinate.
//
// Neither converts to the other or to int32_t on its own: a raw number
// enters through the explicit constructor Units(n) or Fixed::Raw(n) and
// leaves through value() or raw(), so each place where a record, a file or
// a script hands over a number says which it is, and a length used as a
// factor (or the reverse) needs a named conversion that shows up in review.
//
// Arithmetic: sums and differences saturate at the 32-bit range instead of
// wrapping, so objects far apart never come out near; the product of a
// length and a factor, and of two factors, is the rounded 16.16 product,
// (a x b + 0x8000) >> 16 on 64 bits, saturated.
//
// Both are as cheap as the int32_t they hold: trivially copyable, four
// bytes, zero when the record around them is zero-filled, and every
// operation constexpr.

#include <compare>
#include <cstdint>
#include <type_traits>

namespace foundation {

namespace units_detail {
constexpr int32_t Saturate(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
constexpr int32_t RoundedProduct(int64_t a, int64_t b) { return Saturate((a * b + 0x8000) >> 16); }
}  // namespace units_detail

class Fixed {
 public:
  Fixed() = default;  // like int32_t: set before use, or zero in a zero-filled record
  static constexpr Fixed Raw(int32_t raw) { return Fixed(raw); }
  // A whole number as 16.16 (n << 16), saturated.
  static constexpr Fixed Whole(int64_t n) { return Fixed(units_detail::Saturate(n * 0x10000)); }
  static constexpr Fixed One() { return Fixed(0x10000); }
  constexpr int32_t raw() const { return raw_; }

  friend constexpr Fixed operator+(Fixed a, Fixed b) {
    return Fixed(units_detail::Saturate(int64_t{a.raw_} + b.raw_));
  }
  friend constexpr Fixed operator-(Fixed a, Fixed b) {
    return Fixed(units_detail::Saturate(int64_t{a.raw_} - b.raw_));
  }
  constexpr Fixed operator-() const { return Fixed(units_detail::Saturate(-int64_t{raw_})); }
  friend constexpr Fixed operator*(Fixed a, Fixed b) {
    return Fixed(units_detail::RoundedProduct(a.raw_, b.raw_));
  }
  constexpr Fixed& operator+=(Fixed b) { return *this = *this + b; }
  constexpr Fixed& operator-=(Fixed b) { return *this = *this - b; }
  friend constexpr bool operator==(Fixed, Fixed) = default;
  friend constexpr auto operator<=>(Fixed, Fixed) = default;

 private:
  constexpr explicit Fixed(int32_t raw) : raw_(raw) {}
  int32_t raw_;
};

class Units {
 public:
  Units() = default;  // like int32_t: set before use, or zero in a zero-filled record
  constexpr explicit Units(int32_t units) : value_(units) {}
  // A 64-bit intermediate, saturated into the 32-bit range.
  static constexpr Units Saturated(int64_t units) { return Units(units_detail::Saturate(units)); }
  constexpr int32_t value() const { return value_; }

  friend constexpr Units operator+(Units a, Units b) { return Saturated(int64_t{a.value_} + b.value_); }
  friend constexpr Units operator-(Units a, Units b) { return Saturated(int64_t{a.value_} - b.value_); }
  constexpr Units operator-() const { return Saturated(-int64_t{value_}); }
  // A length times a factor: a length.
  friend constexpr Units operator*(Units a, Fixed f) {
    return Units(units_detail::RoundedProduct(a.value_, f.raw()));
  }
  friend constexpr Units operator*(Fixed f, Units a) { return a * f; }
  constexpr Units& operator+=(Units b) { return *this = *this + b; }
  constexpr Units& operator-=(Units b) { return *this = *this - b; }
  friend constexpr bool operator==(Units, Units) = default;
  friend constexpr auto operator<=>(Units, Units) = default;

 private:
  int32_t value_;
};

static_assert(std::is_trivially_copyable_v<Units> && sizeof(Units) == 4);
static_assert(std::is_trivially_copyable_v<Fixed> && sizeof(Fixed) == 4);
static_assert(std::is_trivially_default_constructible_v<Units>);
static_assert(std::is_trivially_default_constructible_v<Fixed>);

// a x num / den on 64 bits, truncated toward zero and saturated: a length
// taken a whole number of times, or in proportion to two counts or two
// lengths. A zero divisor gives 0.
constexpr Units MulDiv(Units a, int64_t num, int64_t den) {
  return den == 0 ? Units(0) : Units::Saturated(int64_t{a.value()} * num / den);
}
constexpr Units MulDiv(Units a, Units num, Units den) { return MulDiv(a, num.value(), den.value()); }

constexpr Units Abs(Units a) { return a.value() < 0 ? -a : a; }
constexpr Fixed Abs(Fixed a) { return a.raw() < 0 ? -a : a; }

// part / whole as 16.16 (part x 0x10000 / whole, truncated toward zero,
// saturated); 0 for a zero whole.
constexpr Fixed Ratio(Units part, Units whole) {
  return whole.value() == 0
             ? Fixed::Raw(0)
             : Fixed::Raw(units_detail::Saturate(int64_t{part.value()} * 0x10000 / whole.value()));
}

// A length written with 16 fractional bits (a 16.16 number of world
// units), rounded to whole units.
constexpr Units UnitsFromFixedLength(Fixed length) {
  return Units(static_cast<int32_t>((int64_t{length.raw()} + 0x8000) >> 16));
}

}  // namespace foundation
