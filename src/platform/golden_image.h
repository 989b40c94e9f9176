#pragma once
// Test support: pictures compared with golden PNG files kept beside the
// tests. A channel may differ by 2 and at most 0.1 % of the pixels may
// differ by more, which absorbs the rounding differences between software
// renderers without letting a real change through.
//
// The golden files are written only on purpose: run the picture tests with
// Q7_UPDATE_GOLDEN=1 in the environment (see the README) and look at what
// changed before committing.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::golden {

inline bool Updating() {
  const char* v = std::getenv("Q7_UPDATE_GOLDEN");
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// `argb` holds width x height 0xAARRGGBB words, row 0 at the top.
inline testing::AssertionResult MatchesGolden(const std::string& path,
                                              const std::vector<uint32_t>& argb, int width,
                                              int height) {
  if (static_cast<int>(argb.size()) != width * height) {
    return testing::AssertionFailure() << "picture size " << argb.size();
  }
  if (Updating()) {
    std::vector<uint32_t> copy = argb;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(copy.data(), width, height, 32, width * 4,
                                                        SDL_PIXELFORMAT_ARGB8888);
    const bool ok = s != nullptr && IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    if (!ok) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess() << "wrote " << path;
  }
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) {
    return testing::AssertionFailure() << "no golden picture " << path
                                       << " (make it with Q7_UPDATE_GOLDEN=1)";
  }
  SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (s == nullptr || s->w != width || s->h != height) {
    SDL_FreeSurface(s);
    return testing::AssertionFailure() << path << " has another size";
  }
  int differing = 0, firstX = -1, firstY = -1;
  uint32_t firstGot = 0, firstWant = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        static_cast<size_t>(y) * s->pitch);
    for (int x = 0; x < width; ++x) {
      const uint32_t got = argb[static_cast<size_t>(y) * width + x], want = row[x];
      for (int shift = 0; shift < 32; shift += 8) {
        const int d = static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
        if (d > 2 || d < -2) {
          if (differing++ == 0) {
            firstX = x;
            firstY = y;
            firstGot = got;
            firstWant = want;
          }
          break;
        }
      }
    }
  }
  SDL_FreeSurface(s);
  if (differing * 1000 > width * height) {
    char first[96];
    std::snprintf(first, sizeof first, "first at (%d, %d): 0x%08X, golden 0x%08X", firstX, firstY,
                  firstGot, firstWant);
    return testing::AssertionFailure() << differing << " pixels differ from " << path << "; "
                                       << first;
  }
  return testing::AssertionSuccess();
}

}  // namespace platform::golden
