/*
 * Converts colours between RGB and HSV twice over, in doubles and in 16.16 integers, with the same
 * arithmetic. Going to HSV, the largest component gives the value, the spread divided by it the
 * saturation, and which component is largest decides the hue's third of the circle. Going back,
 * the hue is split into a 60-degree sector and a fraction that blends between v and p. The
 * functions share no state.
 */
#include "gfx2d/hsv.h"

#include <algorithm>
#include <cmath>

namespace gfx2d {
namespace {

constexpr int32_t kFixOne = 0x10000;
constexpr int32_t kFix360 = 0x1680000;

// 16.16 helpers with 64-bit intermediates; results wrap through unsigned
// like the 32-bit registers they model.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
int32_t FixMulRounded(int32_t a, int32_t b) {
  return Wrap((int64_t(a) * int64_t(b) + 0x8000) >> 16);
}
// Truncates toward zero, so -0x10000 over 0x30000 gives -21845, not -21846. The divisor must not
// be 0; the callers test max and d first.
int32_t FixDivTrunc(int32_t a, int32_t b) { return Wrap((int64_t(a) * 65536) / b); }

}  // namespace

int Max3(int a, int b, int c) { return std::max(a, std::max(b, c)); }
int Min3(int a, int b, int c) { return std::min(a, std::min(b, c)); }
double Max3(double a, double b, double c) { return std::max(a, std::max(b, c)); }
double Min3(double a, double b, double c) { return std::min(a, std::min(b, c)); }

Hsv RgbToHsv(double r, double g, double b) {
  const double max = Max3(r, g, b);
  const double min = Min3(r, g, b);
  Hsv out{1.0, max != 0.0 ? (max - min) / max : 0.0, max};
  if (out.saturation == 0.0) return out;
  const double d = max - min;
  double h;
  if (r == max) {
    h = (g - b) / d;
  } else if (g == max) {
    h = (b - r) / d + 2.0;
  } else {
    h = (r - g) / d + 4.0;
  }
  h *= 60.0;
  // Only the red case can go negative: for magenta (1, 0, 1) it gives -1, so -60, which becomes
  // 300.
  if (h < 0.0) h += 360.0;
  out.hue = h;
  return out;
}

Rgb HsvToRgb(double h, double s, double v) {
  if (s == 0.0) return Rgb{v, v, v};
  if (!std::isfinite(h)) h = 0.0;
  if (h >= 360.0 || h < 0.0) {
    h = std::fmod(h, 360.0);
    if (h < 0.0) h += 360.0;
    // A tiny negative remainder plus 360 rounds to exactly 360, which has to become 0 here.
    if (h >= 360.0) h -= 360.0;
  }
  h /= 60.0;
  const int sector = std::min(static_cast<int>(h), 5);
  const double f = h - sector;
  const double p = v * (1.0 - s);
  const double q = v * (1.0 - s * f);
  const double t = v * (1.0 - s * (1.0 - f));
  switch (sector) {
    case 0:
      return Rgb{v, t, p};
    case 1:
      return Rgb{q, v, p};
    case 2:
      return Rgb{p, v, t};
    case 3:
      return Rgb{p, q, v};
    case 4:
      return Rgb{t, p, v};
    default:
      return Rgb{v, p, q};
  }
}

FixHsv FixRgbToHsv(int32_t r, int32_t g, int32_t b) {
  const int32_t max = Max3(r, g, b);
  const int32_t min = Min3(r, g, b);
  const int32_t d = Wrap(int64_t(max) - min);
  FixHsv out{1, max != 0 ? FixDivTrunc(d, max) : 0, max};
  // The quotient truncates, so a spread below max / 65536 also counts as grey: with max 0x20000
  // and d 1 it is 0.
  if (out.saturation == 0 || d == 0) return out;
  int64_t h;
  if (r == max) {
    h = FixDivTrunc(Wrap(int64_t(g) - b), d);
  } else if (g == max) {
    h = int64_t(FixDivTrunc(Wrap(int64_t(b) - r), d)) + 0x20000;
  } else {
    h = int64_t(FixDivTrunc(Wrap(int64_t(r) - g), d)) + 0x40000;
  }
  h *= 60;
  if (h < 0) h += kFix360;
  out.hue = Wrap(h);
  return out;
}

FixRgb FixHsvToRgb(int32_t h, int32_t s, int32_t v) {
  if (s == 0) return FixRgb{v, v, v};
  if (h >= kFix360 || h < 0) {
    h %= kFix360;
    if (h < 0) h += kFix360;
  }
  // 60 degrees, 0x3C0000, becomes 0x10000 here: the upper half is sector 1 and the lower half a
  // fraction of 0.
  const int32_t hh = h / 60;
  const int sector = hh >> 16;  // 0..5 after the reduction above
  const int32_t f = hh & 0xFFFF;
  const int32_t p = FixMulRounded(v, Wrap(int64_t(kFixOne) - s));
  const int32_t q = FixMulRounded(v, Wrap(int64_t(kFixOne) - FixMulRounded(s, f)));
  const int32_t t = FixMulRounded(v, Wrap(int64_t(kFixOne) - FixMulRounded(s, kFixOne - f)));
  switch (sector) {
    case 0:
      return FixRgb{v, t, p};
    case 1:
      return FixRgb{q, v, p};
    case 2:
      return FixRgb{p, v, t};
    case 3:
      return FixRgb{p, q, v};
    case 4:
      return FixRgb{t, p, v};
    default:
      return FixRgb{v, p, q};
  }
}

}  // namespace gfx2d
