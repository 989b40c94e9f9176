/*
 * Checks the format table, the pixel conversion and the level layout against values written out by
 * hand. The tests share no state; those that need a description fill their own first. Kinds stand
 * as raw numbers, so a changed kind constant fails here as well.
 */
#include "platform/display_format.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DisplayFormatTest, DescriptionsOfKnownFormats) {
  struct Row {
    DisplayFormat format;
    uint32_t kind, bits, red, green, blue, alpha;
    int depthBits, stencilBits;
  };
  // Kinds are sums of the kind bits: 0x18 is depth 0x8 with stencil 0x10, 0x44 is colour 0x4 with
  // compressed 0x40.
  const Row rows[] = {
      {kFmtR8G8B8, 0x4, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0},
      {kFmtA8R8G8B8, 0x4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0},
      {kFmtR5G6B5, 0x4, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0},
      {kFmtA1R5G5B5, 0x4, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0},
      {kFmtA4R4G4B4, 0x4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0},
      {kFmtD24S8, 0x18, 32, 0, 0, 0, 0, 24, 8},
      {kFmtD16, 0x8, 16, 0, 0, 0, 0, 16, 0},
      {kFmtD15S1, 0x18, 16, 0, 0, 0, 0, 15, 1},
      {kFmtDXT1, 0x44, 4, 0, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    PixelFormatDesc d;
    ASSERT_EQ(DescribePixelFormat(r.format, &d), 1) << r.format;
    EXPECT_EQ(d.kind, r.kind) << r.format;
    EXPECT_EQ(d.bitsPerPixel, r.bits) << r.format;
    EXPECT_EQ(d.red.mask, r.red) << r.format;
    EXPECT_EQ(d.green.mask, r.green) << r.format;
    EXPECT_EQ(d.blue.mask, r.blue) << r.format;
    EXPECT_EQ(d.alpha.mask, r.alpha) << r.format;
    EXPECT_EQ(d.depth.bits, r.depthBits) << r.format;
    EXPECT_EQ(d.stencil.bits, r.stencilBits) << r.format;
    EXPECT_EQ(kTextureCandidates[d.candidateIndex], r.format)
        << "the first field indexes the texture candidate list";
  }
  PixelFormatDesc d;
  // A value left from before shows that the failing call itself clears the description.
  d.kind = 7;
  EXPECT_EQ(DescribePixelFormat(kFmtP8, &d), 0) << "palettized formats are not described";
  EXPECT_EQ(d.kind, 0u) << "an unknown format leaves an all-zero description";
  EXPECT_EQ(kTextureCandidateCount, 39);
}

TEST(DisplayFormatTest, ShiftsAndBitCounts) {
  PixelFormatDesc d;
  DescribePixelFormat(kFmtR5G6B5, &d);
  // Red's mask 0xF800 has eleven zero bits below five ones.
  EXPECT_EQ(d.red.shift, 11);
  EXPECT_EQ(d.red.bits, 5);
  EXPECT_EQ(d.green.shift, 5);
  EXPECT_EQ(d.green.bits, 6);
  EXPECT_EQ(d.blue.shift, 0);
  EXPECT_EQ(d.blue.bits, 5);
}

TEST(DisplayFormatTest, PixelConversionRoundTrips) {
  PixelFormatDesc r565, x555, argb;
  DescribePixelFormat(kFmtR5G6B5, &r565);
  DescribePixelFormat(kFmtX1R5G5B5, &x555);
  DescribePixelFormat(kFmtA8R8G8B8, &argb);
  // 0xFF >> 3 is 31, and 31 << 11 is 0xF800.
  EXPECT_EQ(ArgbToPixel(r565, 0xFFFF0000), 0xF800u);
  // The unused top bit belongs to no channel and stays 0, hence 0x7FFF and not 0xFFFF.
  EXPECT_EQ(ArgbToPixel(x555, 0xFFFFFFFF), 0x7FFFu);
  EXPECT_EQ(PixelToArgb(r565, 0xF800), 0xFFFF0000u) << "5 bits widen to a full byte";
  EXPECT_EQ(PixelToArgb(r565, 0xFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(PixelToArgb(argb, 0x80102030), 0x80102030u);
  EXPECT_EQ(ArgbToPixel(argb, 0x80102030), 0x80102030u);
}

TEST(DisplayFormatTest, LevelLayouts) {
  EXPECT_EQ(LayoutOf(kFmtR5G6B5, 10, 3).rowBytes, 20u);
  EXPECT_EQ(LayoutOf(kFmtDXT1, 10, 3).rowBytes, 24u) << "three 8-byte blocks";
  // Three pixel rows round up to one row of blocks: (3 + 3) / 4.
  EXPECT_EQ(LayoutOf(kFmtDXT5, 10, 3).rows, 1u);
  EXPECT_EQ(LayoutOf(kFmtP8, 10, 3).rows, 0u);
}

}  // namespace
}  // namespace platform
