#pragma once
// Test support for decoded movie pictures. The movie maker draws every frame
// as four solid quadrants; a decoded BGRA picture is checked at the centre
// of each, within what the codecs lose.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "movie_writer.h"

namespace platform::mediatest {

// Success when the BGRA pixel is within `tolerance` per channel of
// 0xRRGGBB and opaque.
inline ::testing::AssertionResult PixelNear(const uint8_t* p, uint32_t rgb, int tolerance = 12) {
  const int want[3] = {static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>((rgb >> 16) & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(p[c] - want[c]) > tolerance || p[3] != 255) {
      return ::testing::AssertionFailure()
             << "pixel B,G,R,A = " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
             << int(p[3]) << " where the movie drew 0x" << std::hex << rgb << std::dec
             << " (alpha 255)";
    }
  }
  return ::testing::AssertionSuccess();
}

// Success when the centre of each quadrant of a width x height BGRA
// picture (rows `pitch` bytes apart) shows the movie maker's frame `frame`.
inline ::testing::AssertionResult ShowsFrame(const uint8_t* pixels, int pitch, int width,
                                             int height, int frame) {
  const int xs[2] = {width / 4, 3 * width / 4}, ys[2] = {height / 4, 3 * height / 4};
  for (int q = 0; q < 4; ++q) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(ys[q / 2]) * pitch + xs[q % 2] * 4;
    ::testing::AssertionResult near = PixelNear(p, moviemaker::QuadrantColour(frame, q));
    if (!near) return near << ", quadrant " << q << " of frame " << frame;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace platform::mediatest
