/*
 * Runs one table of colours through both conversion directions, first in doubles and then scaled
 * to 16.16, and adds separate checks for hues outside the circle, exact raw values and the
 * three-way maximum and minimum. The table pairs RGB colours with their HSV form, so one row
 * serves both directions.
 */
#include "gfx2d/hsv.h"

#include <gtest/gtest.h>

#include <cmath>

namespace gfx2d {
namespace {

struct HsvCase {
  const char* what;
  double r, g, b;
  double h, s, v;
};

// The saturated colours step the hue by 60 degrees so that each sector border is met; rose takes
// the negative path: (0.5 - 0.75) / 0.5 is -0.5, or -30 degrees, which wraps to 330.
const HsvCase kCases[] = {
    {"grey", 0.5, 0.5, 0.5, 1.0, 0.0, 0.5},    {"black", 0.0, 0.0, 0.0, 1.0, 0.0, 0.0},
    {"red", 1.0, 0.0, 0.0, 0.0, 1.0, 1.0},     {"yellow", 1.0, 1.0, 0.0, 60.0, 1.0, 1.0},
    {"green", 0.0, 1.0, 0.0, 120.0, 1.0, 1.0}, {"cyan", 0.0, 0.5, 0.5, 180.0, 1.0, 0.5},
    {"blue", 0.0, 0.0, 1.0, 240.0, 1.0, 1.0},  {"magenta", 1.0, 0.0, 1.0, 300.0, 1.0, 1.0},
    {"rose", 1.0, 0.5, 0.75, 330.0, 0.5, 1.0},
};

TEST(HsvTest, RgbToHsv) {
  for (const HsvCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Hsv out = RgbToHsv(c.r, c.g, c.b);
    EXPECT_DOUBLE_EQ(out.hue, c.h);
    EXPECT_DOUBLE_EQ(out.saturation, c.s);
    EXPECT_DOUBLE_EQ(out.value, c.v);
  }
}

TEST(HsvTest, HsvToRgbInvertsEverySector) {
  for (const HsvCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Rgb out = HsvToRgb(c.h, c.s, c.v);
    EXPECT_NEAR(out.red, c.r, 1e-12);
    EXPECT_NEAR(out.green, c.g, 1e-12);
    EXPECT_NEAR(out.blue, c.b, 1e-12);
  }
}

TEST(HsvTest, HuesOutsideTheCircleAreDefined) {
  struct Case {
    double hue;
    double equivalent;
  } cases[] = {{360.0, 0.0}, {420.0, 60.0}, {780.0, 60.0}, {-60.0, 300.0}, {NAN, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hue);
    Rgb a = HsvToRgb(c.hue, 1.0, 1.0);
    Rgb b = HsvToRgb(c.equivalent, 1.0, 1.0);
    EXPECT_DOUBLE_EQ(a.red, b.red);
    EXPECT_DOUBLE_EQ(a.green, b.green);
    EXPECT_DOUBLE_EQ(a.blue, b.blue);
  }
}

int32_t Fix(double v) { return int32_t(std::lround(v * 65536.0)); }

TEST(HsvTest, FixedPointMatchesTheFloatingCases) {
  for (const HsvCase& c : kCases) {
    SCOPED_TRACE(c.what);
    FixHsv out = FixRgbToHsv(Fix(c.r), Fix(c.g), Fix(c.b));
    if (c.s == 0.0) {
      EXPECT_EQ(out.hue, 1) << "a grey's hue is the raw value 1";
    } else {
      // The quotient is truncated before it is multiplied by 60, so one lost raw unit grows to 60.
      EXPECT_NEAR(out.hue, Fix(c.h), 60);
    }
    EXPECT_NEAR(out.saturation, Fix(c.s), 1);
    EXPECT_EQ(out.value, Fix(c.v));

    // For greys this passes hue 0x10000 rather than the raw 1, which makes no difference because
    // saturation 0 returns before the hue is read.
    FixRgb back = FixHsvToRgb(Fix(c.h), Fix(c.s), Fix(c.v));
    EXPECT_NEAR(back.red, Fix(c.r), 2);
    EXPECT_NEAR(back.green, Fix(c.g), 2);
    EXPECT_NEAR(back.blue, Fix(c.b), 2);
  }
}

TEST(HsvTest, FixedPointExactValues) {
  FixHsv red = FixRgbToHsv(0x10000, 0, 0);
  EXPECT_EQ(red.hue, 0);
  EXPECT_EQ(red.saturation, 0x10000);
  FixHsv blue = FixRgbToHsv(0, 0, 0x10000);
  EXPECT_EQ(blue.hue, 0xF00000) << "240 degrees";
  FixHsv magenta = FixRgbToHsv(0x10000, 0, 0x10000);
  EXPECT_EQ(magenta.hue, 0x12C0000) << "-60 wraps to 300 degrees";
  // 420 degrees reduces to 60, the start of sector 1 with fraction 0, where q is still the full
  // value: yellow.
  FixRgb wrapped = FixHsvToRgb(0x1680000 + 0x3C0000, 0x10000, 0x10000);
  EXPECT_EQ(wrapped.red, 0x10000);
  EXPECT_EQ(wrapped.green, 0x10000);
  EXPECT_EQ(wrapped.blue, 0);
  FixRgb far = FixHsvToRgb(-0x3C0000, 0x10000, 0x10000);
  EXPECT_EQ(far.red, 0x10000) << "-60 degrees is 300";
  EXPECT_EQ(far.green, 0);
  EXPECT_EQ(far.blue, 0x10000);
}

TEST(HsvTest, Max3Min3) {
  EXPECT_EQ(Max3(3, -7, 5), 5);
  EXPECT_EQ(Min3(3, -7, 5), -7);
  EXPECT_DOUBLE_EQ(Max3(0.25, 0.5, 0.125), 0.5);
  EXPECT_DOUBLE_EQ(Min3(0.25, 0.5, 0.125), 0.125);
}

}  // namespace
}  // namespace gfx2d
