/*
 * Checks DecodeTga against files built in memory by the picture writer. One test decodes each
 * accepted mix of image type, depth and origin and compares every pixel with the source colours;
 * the other expects null for files that each break one rule. Both draw their pixels from Colours,
 * so the expected values are known without stored pictures.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gfx2d/picture.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

using pictures::Bytes;
using pictures::TgaPicture;

// Colours with runs (for run-length packets) and changes; alpha varies.
std::vector<uint32_t> Colours(int width, int height) {
  std::vector<uint32_t> argb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Dividing x by 4 gives stretches of four equal colours in a row.
      const uint32_t v = uint32_t((x / 4) * 0x1F3D5B + y * 0x0A1428);
      // Alpha changes with every pixel, so at 32 bits no two neighbours are equal.
      argb.push_back((v & 0xFFFFFF) | uint32_t((x + y) % 2 ? 0xFF : 0x40) << 24);
    }
  }
  return argb;
}

TEST(TgaTest, EveryAcceptedFormDecodes) {
  struct Case {
    int type, depth;
    bool topLeft;
  } cases[] = {
      {2, 24, true},   {2, 24, false}, {2, 32, true}, {2, 16, false}, {10, 24, true},
      {10, 32, false}, {10, 16, true}, {3, 8, true},  {11, 8, false},
  };
  EbmContext ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.depth << " bits, "
                                    << (c.topLeft ? "top" : "bottom") << " origin");
    TgaPicture p;
    p.width = 23;
    p.height = 7;
    p.imageType = c.type;
    p.depth = c.depth;
    p.topLeft = c.topLeft;
    p.pixels = Colours(23, 7);
    // The flags are 1 because the grey cases would be refused with 0.
    Ebm* e = DecodeTga(ctx, pictures::WriteTga(p), 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, 23);
    EXPECT_EQ(e->height, 7);
    EXPECT_EQ(e->depth, c.depth == 32 ? 32 : 24);
    // Cutting a channel to its top five bits can lose up to 7: a value of 7 comes back as 0, while
    // 91 becomes 11 and comes back as 90.
    const int tolerance = c.depth == 16 ? 7 : 0;  // 5-bit channels
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 23; ++x) {
        const uint32_t want = p.pixels[size_t(y) * 23 + x];
        const uint8_t* px = e->pixels + size_t(y) * e->pitch + size_t(x * e->bytesPerPixel);
        // A grey picture is expected to hold the source's green channel in all three colours.
        const int grey = int((want >> 8) & 255);
        const int wantBlue = c.depth == 8 ? grey : int(want & 255);
        const int wantGreen = c.depth == 8 ? grey : int((want >> 8) & 255);
        const int wantRed = c.depth == 8 ? grey : int((want >> 16) & 255);
        ASSERT_LE(std::abs(px[0] - wantBlue), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(px[1] - wantGreen), tolerance) << x << "," << y;
        ASSERT_LE(std::abs(px[2] - wantRed), tolerance) << x << "," << y;
        if (c.depth == 32) { ASSERT_EQ(px[3], want >> 24) << "alpha is kept"; }
      }
    }
    EbmFree(ctx, e);
  }
}

TEST(TgaTest, RefusedPictures) {
  TgaPicture p;
  p.width = 8;
  p.height = 4;
  p.pixels = Colours(8, 4);
  struct Case {
    const char* what;
    Bytes file;
    uint32_t flags;
  };
  std::vector<Case> cases;
  TgaPicture mapped = p;
  mapped.colourMapType = 1;
  cases.push_back({"a colour map", pictures::WriteTga(mapped), 1});
  TgaPicture alpha4 = p;
  alpha4.depth = 32;
  alpha4.alphaBits = 4;
  cases.push_back({"4 alpha bits", pictures::WriteTga(alpha4), 1});
  TgaPicture grey = p;
  grey.imageType = 3;
  grey.depth = 8;
  cases.push_back({"grey without request flags", pictures::WriteTga(grey), 0});
  TgaPicture type1 = p;
  type1.imageType = 1;
  cases.push_back({"image type 1", pictures::WriteTga(type1), 1});
  TgaPicture depth15 = p;
  depth15.depth = 15;
  cases.push_back({"15 bits", pictures::WriteTga(depth15), 1});
  const Bytes good = pictures::WriteTga(p);
  // One byte short is already too little for the length check made before the picture is
  // allocated.
  cases.push_back({"cut short", Bytes(good.begin(), good.end() - 1), 1});
  cases.push_back({"only a header", Bytes(good.begin(), good.begin() + 18), 1});
  TgaPicture rle = p;
  rle.imageType = 10;
  const Bytes packets = pictures::WriteTga(rle);
  // Its 32 pixels pass the length check, which allows 128 per byte, so the refusal has to come
  // from the packet loop.
  cases.push_back({"run-length cut short", Bytes(packets.begin(), packets.end() - 2), 1});
  Bytes huge = good;
  // Bytes 12 to 15 of the header are width and height, low byte first.
  huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;  // 65535 x 65535
  cases.push_back({"65535 x 65535", huge, 1});
  Bytes zero = good;
  // Zero pixels need no data, so the length check lets this one through and the refusal must come
  // later.
  zero[12] = zero[13] = 0;
  cases.push_back({"width 0", zero, 1});
  EbmContext ctx;
  // EXPECT rather than ASSERT, so one wrongly accepted file does not hide the cases after it.
  for (const Case& c : cases) EXPECT_EQ(DecodeTga(ctx, c.file, c.flags), nullptr) << c.what;
}

}  // namespace
}  // namespace gfx2d
