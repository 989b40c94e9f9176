/*
 * Exercises two functions of the launcher view that can be called without opening its window: the
 * reader that scales a picture file to the preview block, and the mapping from SDL mouse buttons
 * to binding bits. The pictures are written at run time with a red left and a blue right half. Two
 * pixels of the first row are therefore enough to show that columns and colour channels arrive in
 * the right order.
 */
#include "shell/launcher_view.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "foundation/scratch_dir.h"

namespace shell {
namespace {

// Writes a w x h picture: left half red, right half blue.
void WritePicture(const char* path, int w, int h, bool tga, bool jpeg = false) {
  // RGB24 lays the bytes out as red, green, blue in memory, which the TGA branch below relies on
  // when it picks p[0] to p[2].
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
  ASSERT_NE(s, nullptr);
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 255, 0, 0));
  // The right half takes the spare column of an odd width, so the two halves always cover the
  // whole picture.
  SDL_Rect right{w / 2, 0, w - w / 2, h};
  SDL_FillRect(s, &right, SDL_MapRGB(s->format, 0, 0, 255));
  if (tga) {
    // A minimal uncompressed 24-bit TGA, bottom-up rows of BGR.
    FILE* f = std::fopen(path, "wb");
    // Width and height go in low byte first, so 16 is stored as 16, 0.
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 24, 0};
    std::fwrite(header, 1, sizeof header, f);
    // The file's first row is the bottom one, so the surface is walked from its last row up. Rows
    // are found through the pitch because SDL may pad them beyond w * 3 bytes.
    for (int y = h - 1; y >= 0; --y) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 3;
        const uint8_t bgr[3] = {p[2], p[1], p[0]};
        std::fwrite(bgr, 1, 3, f);
      }
    }
    std::fclose(f);
  } else if (jpeg) {
    ASSERT_EQ(IMG_SaveJPG(s, path, 95), 0);
  } else {
    ASSERT_EQ(SDL_SaveBMP(s, path), 0);
  }
  SDL_FreeSurface(s);
}

TEST(ReadPicturePreview, ScalesAnyReadablePictureToThePreviewSize) {
  foundation::ScratchDir dir;
  struct Case {
    const char* file;
    const char* type;
    int w, h;
    bool tga, jpeg;
  };
  // BMP through SDL2_image; TGA and JPEG through our own readers.
  for (const Case& c : {Case{"wide.bmp", "BMP", 300, 40, false, false},
                        Case{"small.tga", "TGA", 16, 16, true, false},
                        Case{"tall.jpg", "JPG", 64, 200, false, true}}) {
    WritePicture(c.file, c.w, c.h, c.tga, c.jpeg);
    LogoPicture out;
    ASSERT_TRUE(ReadPicturePreview(c.file, c.type, out)) << c.file << ": " << SDL_GetError();
    ASSERT_EQ(out.rgb.size(), kLogoBlockBytes);
    // JPEG is lossy: near enough.
    EXPECT_GE(out.rgb[0], 240) << c.file << ": the left half stays red";
    EXPECT_LE(out.rgb[2], 16) << c.file;
    EXPECT_GE(out.rgb[(kLogoPreviewSize - 1) * 3 + 2], 240) << c.file << ": the right half blue";
    EXPECT_LE(out.rgb[(kLogoPreviewSize - 1) * 3], 16) << c.file;
  }
  LogoPicture out;
  EXPECT_FALSE(ReadPicturePreview("missing.png", "PNG", out));
  dir.write("junk.jpg", "not a picture");
  EXPECT_FALSE(ReadPicturePreview("junk.jpg", "JPG", out));
}

// The bits do not follow SDL's numbering: middle is button 2 with bit 0x2, but right is button 3
// with bit 0x10.
TEST(MouseButtonBindingBit, FollowsTheButtonOrderOfTheBindings) {
  EXPECT_EQ(MouseButtonBindingBit(SDL_BUTTON_LEFT), 0x1u);
  EXPECT_EQ(MouseButtonBindingBit(SDL_BUTTON_RIGHT), 0x10u);
  EXPECT_EQ(MouseButtonBindingBit(SDL_BUTTON_MIDDLE), 0x2u);
  EXPECT_EQ(MouseButtonBindingBit(SDL_BUTTON_X1), 0x4u);
  EXPECT_EQ(MouseButtonBindingBit(SDL_BUTTON_X2), 0x8u);
  EXPECT_EQ(MouseButtonBindingBit(9), 0u);
}

}  // namespace
}  // namespace shell
