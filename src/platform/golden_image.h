#pragma once
// Test support: pictures compared with golden PNG files kept beside the
// tests. A channel may differ by 2 and at most 0.1 % of the pixels may
// differ by more, which absorbs the rounding differences between software
// renderers without letting a real change through.
//
// The golden files are written only on purpose: run the picture tests with
// Q7_UPDATE_GOLDEN=1 in the environment (see the README) and look at what
// changed before committing. So that any picture viewer shows them, the
// files are opaque: the colour is stored with alpha 255. Where the surface
// read back has an alpha channel of its own (Alpha::kCompared), an alpha
// that is not 255 everywhere is stored as a grey picture to the right of
// the colour (the file twice as wide, white = 255); a file of the picture's
// own width stands for alpha 255 everywhere.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::golden {

// What the alpha byte of the pixels read back means.
enum class Alpha {
  kUnused,    // an X8R8G8B8 back buffer: nothing is drawn into it, only colour counts
  kCompared,  // an A8R8G8B8 surface: the drawn alpha is compared as well
};

inline bool Updating() {
  const char* v = std::getenv("Q7_UPDATE_GOLDEN");
  return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// The file's pixels for `argb`: opaque colour, and with a compared alpha
// that is not 255 everywhere its grey picture to the right.
inline std::vector<uint32_t> GoldenPixels(const std::vector<uint32_t>& argb, int width,
                                          int height, Alpha alpha, int* fileWidth) {
  bool opaque = true;
  for (uint32_t p : argb) opaque = opaque && (p >> 24) == 0xFF;
  const bool grey = alpha == Alpha::kCompared && !opaque;
  *fileWidth = grey ? 2 * width : width;
  std::vector<uint32_t> out(static_cast<size_t>(*fileWidth) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = argb[static_cast<size_t>(y) * width + x];
      out[static_cast<size_t>(y) * *fileWidth + x] = 0xFF000000u | (p & 0xFFFFFF);
      if (grey) {
        const uint32_t a = p >> 24;
        out[static_cast<size_t>(y) * *fileWidth + width + x] = 0xFF000000u | a << 16 | a << 8 | a;
      }
    }
  }
  return out;
}

// `argb` holds width x height 0xAARRGGBB words, row 0 at the top.
inline testing::AssertionResult MatchesGolden(const std::string& path,
                                              const std::vector<uint32_t>& argb, int width,
                                              int height, Alpha alpha) {
  if (static_cast<int>(argb.size()) != width * height) {
    return testing::AssertionFailure() << "picture size " << argb.size();
  }
  if (Updating()) {
    int fileWidth = 0;
    std::vector<uint32_t> file = GoldenPixels(argb, width, height, alpha, &fileWidth);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(file.data(), fileWidth, height, 32,
                                                        fileWidth * 4, SDL_PIXELFORMAT_ARGB8888);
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
  const bool greyHalf = s != nullptr && alpha == Alpha::kCompared && s->w == 2 * width;
  if (s == nullptr || (s->w != width && !greyHalf) || s->h != height) {
    SDL_FreeSurface(s);
    return testing::AssertionFailure() << path << " has another size";
  }
  int differing = 0, firstX = -1, firstY = -1;
  uint32_t firstGot = 0, firstWant = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                        static_cast<size_t>(y) * s->pitch);
    for (int x = 0; x < width; ++x) {
      uint32_t got = argb[static_cast<size_t>(y) * width + x];
      uint32_t want = row[x] & 0xFFFFFF;
      if (alpha == Alpha::kCompared) {
        want |= (greyHalf ? row[width + x] & 0xFF : 0xFFu) << 24;
      } else {
        got &= 0xFFFFFF;
      }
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
