#pragma once
// Points spaced evenly round a circle: where the sample's circling paths
// put their keys and where its bodies put their rings of lights.

#include <array>
#include <cmath>
#include <numbers>

namespace tools {

// The `i`th of `count` points round a circle of `radius` about the origin:
// (radius cos a, radius sin a) at a = 2 pi i / count, so point 0 lies on
// the first axis and the points turn toward the second. `i == count` is
// point 0 again (a path that ends where it began).
inline std::array<double, 2> OnCircle(int i, int count, double radius) {
  const double a = 2 * std::numbers::pi * i / count;
  return {radius * std::cos(a), radius * std::sin(a)};
}

}  // namespace tools
