// The golden pictures' own rules: what is written to a file, and that every
// file kept in the tree can be looked at in an ordinary viewer.

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/golden_image.h"

namespace platform::golden {
namespace {

TEST(GoldenPixels, TheFileIsOpaqueAndAComparedAlphaStandsBesideIt) {
  const struct {
    const char* what;
    std::vector<uint32_t> argb;  // 2 x 1 pixels read back
    Alpha alpha;
    int fileWidth;
    std::vector<uint32_t> file;
  } cases[] = {
      {"a back buffer with alpha 0 everywhere: the colour, opaque",
       {0x00123456, 0x00ABCDEF}, Alpha::kUnused, 2, {0xFF123456, 0xFFABCDEF}},
      {"an unused alpha of any value is dropped", {0x80123456, 0x01000000}, Alpha::kUnused, 2,
       {0xFF123456, 0xFF000000}},
      {"a compared alpha of 255 everywhere: no grey half", {0xFF123456, 0xFFABCDEF},
       Alpha::kCompared, 2, {0xFF123456, 0xFFABCDEF}},
      {"a compared alpha below 255: grey to the right, white = 255",
       {0x80123456, 0xFFABCDEF}, Alpha::kCompared, 4,
       {0xFF123456, 0xFFABCDEF, 0xFF808080, 0xFFFFFFFF}},
      {"alpha 0 is black in the grey half", {0x00FFFFFF, 0x40000000}, Alpha::kCompared, 4,
       {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF404040}},
  };
  for (const auto& c : cases) {
    int fileWidth = 0;
    EXPECT_EQ(GoldenPixels(c.argb, 2, 1, c.alpha, &fileWidth), c.file) << c.what;
    EXPECT_EQ(fileWidth, c.fileWidth) << c.what;
  }
}

// A golden stored with the device's alpha (0 on most back buffers) shows as
// an empty picture in a viewer, so a changed one would go unseen in review.
TEST(GoldenFiles, EveryStoredPictureIsOpaque) {
  int files = 0;
  for (const char* folder :
       {"src/game/golden", "src/platform/golden", "src/render/golden", "src/shell/golden"}) {
    const std::filesystem::path dir = std::filesystem::path(Q7_SOURCE_DIR) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".png") continue;
      ++files;
      SDL_Surface* loaded = IMG_Load(entry.path().c_str());
      ASSERT_NE(loaded, nullptr) << entry.path();
      SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(loaded);
      ASSERT_NE(s, nullptr) << entry.path();
      int transparent = 0;
      for (int y = 0; y < s->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                            static_cast<size_t>(y) * s->pitch);
        for (int x = 0; x < s->w; ++x) transparent += (row[x] >> 24) != 0xFF ? 1 : 0;
      }
      SDL_FreeSurface(s);
      EXPECT_EQ(transparent, 0) << entry.path().filename() << ": pixels not opaque";
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace platform::golden
