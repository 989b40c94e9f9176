#pragma once
// HSV conversions in floating point and in 16.16 fixed point. Hue is in
// degrees (0 up to 360; 16.16 for the fixed versions, 360 = 0x1680000),
// saturation and value are 0..1 (0..0x10000). A grey (saturation 0) has
// hue 1 (raw value 1 in 16.16), which no colour produces.

#include <cstdint>

namespace gfx2d {

struct Hsv {
  double hue, saturation, value;
};
struct Rgb {
  double red, green, blue;
};
struct FixHsv {
  int32_t hue, saturation, value;
};
struct FixRgb {
  int32_t red, green, blue;
};

Hsv RgbToHsv(double red, double green, double blue);
// Hues outside 0..360 are brought into that range first; a hue that is not
// a finite number counts as 0.
Rgb HsvToRgb(double hue, double saturation, double value);

FixHsv FixRgbToHsv(int32_t red, int32_t green, int32_t blue);
// Hues outside 0 .. 0x1680000 are brought into that range first.
FixRgb FixHsvToRgb(int32_t hue, int32_t saturation, int32_t value);

int Max3(int a, int b, int c);
int Min3(int a, int b, int c);
double Max3(double a, double b, double c);
double Min3(double a, double b, double c);

}  // namespace gfx2d
