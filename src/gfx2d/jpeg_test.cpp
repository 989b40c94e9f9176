/*
 * Checks JPEG decoding and encoding on pictures built in memory. Files come from the picture
 * helpers or EncodeJpeg, are decoded to 24-bit bitmaps, and are compared within tolerances because
 * JPEG is lossy. EdgePicture and Compare compute the slanted edge with the same formula, so a
 * change to one must be made in the other. Damaged or overly wide files must give a null bitmap.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx2d/picture.h"
#include "picture_writer.h"

namespace gfx2d {
namespace {

using pictures::Bytes;

// A smooth picture with one sharp vertical edge whose column depends on
// the row: a picture coded with the wrong row length comes back with the
// edge in the wrong place.
std::vector<uint32_t> EdgePicture(int width, int height) {
  std::vector<uint32_t> rgb;
  for (int y = 0; y < height; ++y) {
    // The edge drifts from a quarter of the width towards three quarters: at 16 x 16 it runs from
    // column 4 in row 0 to 4 + 240 / 32 = 11 in row 15.
    const int edge = width / 4 + (y * width) / (2 * height);
    for (int x = 0; x < width; ++x) {
      // Green follows x and blue follows y, while red stays 0, so red alone tells the two sides of
      // the edge apart.
      const uint32_t base = uint32_t(x * 200 / width) << 8 | uint32_t(y * 200 / height);
      rgb.push_back(x < edge ? base : base | 0xF00000);
    }
  }
  return rgb;
}

// Largest channel difference between a decoded 24-bit bitmap and the
// picture, and whether each row's edge lies where it should.
struct Comparison {
  int worst = 0;
  double mean = 0;
  int edgesMoved = 0;
};

Comparison Compare(const Ebm* e, const std::vector<uint32_t>& rgb) {
  Comparison c;
  uint64_t sum = 0;
  for (int y = 0; y < e->height; ++y) {
    const int edge = e->width / 4 + (y * e->width) / (2 * e->height);
    const uint8_t* row = e->pixels + size_t(y) * e->pitch;
    // Byte 2 of a pixel is red, about 0 left of the edge and 0xF0 right of it. The samples keep a
    // few columns away from the edge because coding blurs it.
    if (row[3 * (edge - 3) + 2] > 0x80 || row[3 * (edge + 2) + 2] < 0x80) ++c.edgesMoved;
    for (int x = 0; x < e->width; ++x) {
      const uint32_t want = rgb[size_t(y) * e->width + x];
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int(row[3 * x + k]) - int((want >> (8 * k)) & 255));
        c.worst = std::max(c.worst, d);
        sum += uint64_t(d);
      }
    }
  }
  c.mean = double(sum) / (3.0 * e->width * e->height);
  return c;
}

TEST(JpegTest, RoundTripsAtWidthsThatAreNoMultipleOf16) {
  EbmContext ctx;
  for (auto [width, height] : {std::pair{1366, 64}, {37, 29}, {16, 16}, {1, 1}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const std::vector<uint32_t> rgb = EdgePicture(width, height);
    const Bytes file = pictures::WriteJpeg(width, height, rgb);
    ASSERT_FALSE(file.empty());
    Ebm* e = DecodeJpeg(ctx, 0, file);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->width, width);
    EXPECT_EQ(e->height, height);
    EXPECT_EQ(e->flags, kEbmChunky | kEbmNoMask | kEbm24Bit);
    // Compare reads three columns left of the edge, which a 1-pixel row lacks. At width 16 the
    // first edge is 4, so the lowest column read is 1.
    if (width >= 16) {
      const Comparison c = Compare(e, rgb);
      EXPECT_EQ(c.edgesMoved, 0) << "rows must not be sheared";
      EXPECT_LT(c.mean, 8.0) << "quality 100, chroma at half resolution";
    }
    EbmFree(ctx, e);
  }
}

TEST(JpegTest, GreyAndCmykPicturesBecomeColour) {
  EbmContext ctx;
  Bytes grey;
  for (int i = 0; i < 24 * 8; ++i) grey.push_back(uint8_t(i % 24 * 10));
  Ebm* e = DecodeJpeg(ctx, 0, pictures::WriteJpegComponents(24, 8, 1, grey));
  ASSERT_NE(e, nullptr);
  for (int x = 0; x < 24; x += 5) {
    const uint8_t* px = e->pixels + size_t(e->pitch) * 3 + size_t(3 * x);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
    EXPECT_NEAR(px[0], x * 10, 3);
  }
  EbmFree(ctx, e);

  // Inverted CMYK with no black: cyan, magenta and yellow samples are the
  // red, green and blue values.
  Bytes cmyk;
  for (int i = 0; i < 16 * 8; ++i) cmyk.insert(cmyk.end(), {200, 100, 30, 255});
  e = DecodeJpeg(ctx, 0, pictures::WriteJpegComponents(16, 8, 4, cmyk));
  ASSERT_NE(e, nullptr);
  // Every pixel has the same colour, so any would do. Bitmap bytes run blue, green, red, the
  // reverse of the sample order above.
  const uint8_t* px = e->pixels + size_t(e->pitch) * 4 + 21;  // pixel 7
  EXPECT_NEAR(px[0], 30, 3);
  EXPECT_NEAR(px[1], 100, 3);
  EXPECT_NEAR(px[2], 200, 3);
  EbmFree(ctx, e);
}

TEST(JpegTest, DamagedFilesGiveNull) {
  const Bytes good = pictures::WriteJpeg(20, 10, EdgePicture(20, 10));
  EbmContext ctx;
  // Nothing at all, a start marker alone, a real file cut after 40 bytes, and bytes without a
  // start marker.
  const Bytes cases[] = {
      Bytes{},
      Bytes{0xFF, 0xD8},
      Bytes(good.begin(), good.begin() + 40),
      Bytes(100, 0x55),
  };
  for (const Bytes& file : cases) EXPECT_EQ(DecodeJpeg(ctx, 0, file), nullptr) << file.size();

  // 11,000 pixels of three bytes make a row longer than a bitmap's 16-bit
  // pitch can hold.
  const Bytes wide = pictures::WriteJpegComponents(11000, 1, 1, Bytes(11000, 90));
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(DecodeJpeg(ctx, 0, wide), nullptr) << "too wide for a bitmap";
  // 10,900 * 3 = 32,700 stays within the signed 16-bit limit of 32,767; 11,000 * 3 = 33,000 does
  // not.
  const Bytes fits = pictures::WriteJpegComponents(10900, 1, 1, Bytes(10900, 90));
  Ebm* e = DecodeJpeg(ctx, 0, fits);
  EXPECT_NE(e, nullptr) << "10,900 pixels still fit";
  EbmFree(ctx, e);
}

TEST(JpegTest, OtherDepthsAreConvertedBeforeWriting) {
  EbmContext ctx;
  Ebm* e = EbmNew(ctx, kEbmChunky | kEbm16Bit, 40, 8, 0);
  ASSERT_NE(e, nullptr);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 40; ++x) {
      const uint16_t red = 0xF800;  // 565
      std::memcpy(e->pixels + size_t(y) * e->pitch + size_t(2 * x), &red, 2);
    }
  }
  Bytes file;
  ASSERT_TRUE(EncodeJpeg(ctx, e, file));
  uint16_t unchanged;
  std::memcpy(&unchanged, e->pixels, 2);
  EXPECT_EQ(unchanged, 0xF800) << "the bitmap itself is left as it was";
  Ebm* back = DecodeJpeg(ctx, 0, file);
  ASSERT_NE(back, nullptr);
  // Five set bits widen to at least 31 << 3 = 248, which leaves some room for coding loss.
  EXPECT_GE(back->pixels[2], 240) << "red, widened from 5 bits";
  EXPECT_NEAR(back->pixels[1], 0, 3);
  EbmFree(ctx, back);
  EbmFree(ctx, e);
}

}  // namespace
}  // namespace gfx2d
