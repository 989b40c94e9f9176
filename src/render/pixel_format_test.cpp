/*
 * Checks the pixel-format lookup against hand-written tables: what DescribePixelFormat returns and
 * fills in for colour, depth, compressed and other codes, and what DescribeFormatMasks writes into
 * a mode record. The return value and the filled description are tested apart, since a code can be
 * described and still answer 0. One loop walks the whole of kKnownFormats and ties each
 * description's list index to its position there.
 */
#include "render/pixel_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace render {
namespace {

// Compares raw bytes, so padding, if the struct has any, must be zero too; the static object is
// zeroed in full before its first use.
bool AllZero(const PixelFormatDesc& desc) {
  static const PixelFormatDesc zero{};
  return std::memcmp(&desc, &zero, sizeof desc) == 0;
}

TEST(PixelFormat, ColourFormats) {
  struct Case {
    uint32_t code;
    uint32_t index, bpp;
    ChannelDesc red, green, blue, alpha;
  };
  // Each channel is mask, bit count and shift, with mask = ((1 << bits) - 1) << shift: green in
  // kFmtR5G6B5 has 6 bits at 5, so 0x3F << 5 = 0x7E0. Unused X bits count towards bpp but leave
  // alpha all zero.
  const Case cases[] = {
      {kFmtR8G8B8, 0, 24, {0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, {0, 0, 0}},
      {kFmtA8R8G8B8, 1, 32, {0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, {0xFF000000, 8, 24}},
      {kFmtX8R8G8B8, 2, 32, {0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, {0, 0, 0}},
      {kFmtR5G6B5, 3, 16, {0xF800, 5, 11}, {0x7E0, 6, 5}, {0x1F, 5, 0}, {0, 0, 0}},
      {kFmtX1R5G5B5, 4, 16, {0x7C00, 5, 10}, {0x3E0, 5, 5}, {0x1F, 5, 0}, {0, 0, 0}},
      {kFmtA1R5G5B5, 5, 16, {0x7C00, 5, 10}, {0x3E0, 5, 5}, {0x1F, 5, 0}, {0x8000, 1, 15}},
      {kFmtA4R4G4B4, 6, 16, {0xF00, 4, 8}, {0xF0, 4, 4}, {0xF, 4, 0}, {0xF000, 4, 12}},
      {kFmtR3G3B2, 7, 8, {0xE0, 3, 5}, {0x1C, 3, 2}, {0x3, 2, 0}, {0, 0, 0}},
      {kFmtA8, 8, 8, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0xFF, 8, 0}},
      {kFmtA8R3G3B2, 9, 16, {0xE0, 3, 5}, {0x1C, 3, 2}, {0x3, 2, 0}, {0xFF00, 8, 8}},
      {kFmtX4R4G4B4, 10, 16, {0xF00, 4, 8}, {0xF0, 4, 4}, {0xF, 4, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    PixelFormatDesc d;
    EXPECT_EQ(DescribePixelFormat(c.code, d), 1) << "format " << c.code;
    EXPECT_EQ(d.listIndex, c.index) << "format " << c.code;
    EXPECT_EQ(d.kind, kPixelColour) << "format " << c.code;
    EXPECT_EQ(d.bitsPerPixel, c.bpp) << "format " << c.code;
    // Both arrays keep the order red, green, blue, alpha, so channel 3 in a failure message is
    // alpha.
    const ChannelDesc* got[] = {&d.red, &d.green, &d.blue, &d.alpha};
    const ChannelDesc* want[] = {&c.red, &c.green, &c.blue, &c.alpha};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i]->mask, want[i]->mask) << "format " << c.code << " channel " << i;
      EXPECT_EQ(got[i]->bits, want[i]->bits) << "format " << c.code << " channel " << i;
      EXPECT_EQ(got[i]->shift, want[i]->shift) << "format " << c.code << " channel " << i;
    }
    EXPECT_EQ(d.depth.mask, 0u);
    EXPECT_EQ(d.stencil.mask, 0u);
  }
}

TEST(PixelFormat, DepthFormats) {
  struct Case {
    uint32_t code, index, kind, bpp;
    ChannelDesc depth, stencil;
  };
  // Rows with stencil bits expect kind 24, those without expect 8. bpp is the storage size, not
  // the sum of the used bits: kFmtD24X4S4 uses 24 + 4 = 28 of its 32.
  const Case cases[] = {
      {kFmtD16Lockable, 29, 8, 16, {0xFFFF, 16, 0}, {0, 0, 0}},
      {kFmtD32, 30, 8, 32, {0xFFFFFFFF, 32, 0}, {0, 0, 0}},
      {kFmtD15S1, 31, 24, 16, {0xFFFE, 15, 1}, {0x1, 1, 0}},
      {kFmtD24S8, 32, 24, 32, {0xFFFFFF00, 24, 8}, {0xFF, 8, 0}},
      {kFmtD16, 33, 8, 16, {0xFFFF, 16, 0}, {0, 0, 0}},
      {kFmtD24X8, 34, 8, 32, {0xFFFFFF00, 24, 8}, {0, 0, 0}},
      {kFmtD24X4S4, 35, 24, 32, {0xFFFFFF00, 24, 8}, {0xF, 4, 0}},
  };
  for (const Case& c : cases) {
    PixelFormatDesc d;
    EXPECT_EQ(DescribePixelFormat(c.code, d), 1) << "format " << c.code;
    EXPECT_EQ(d.listIndex, c.index) << "format " << c.code;
    EXPECT_EQ(d.kind, c.kind) << "format " << c.code;
    EXPECT_EQ(d.bitsPerPixel, c.bpp) << "format " << c.code;
    EXPECT_EQ(d.depth.mask, c.depth.mask) << "format " << c.code;
    EXPECT_EQ(d.depth.bits, c.depth.bits) << "format " << c.code;
    EXPECT_EQ(d.depth.shift, c.depth.shift) << "format " << c.code;
    EXPECT_EQ(d.stencil.mask, c.stencil.mask) << "format " << c.code;
    EXPECT_EQ(d.stencil.bits, c.stencil.bits) << "format " << c.code;
    EXPECT_EQ(d.red.mask, 0u);
  }
}

TEST(PixelFormat, CompressedFormatsAreDescribedButRefused) {
  PixelFormatDesc d;
  EXPECT_EQ(DescribePixelFormat(kFmtDXT1, d), 0);
  EXPECT_EQ(d.kind, 0x44u);
  EXPECT_EQ(d.bitsPerPixel, 16u);
  EXPECT_EQ(d.listIndex, 24u);
  EXPECT_EQ(d.red.mask, 0xF800u);
  // Reuses d, so the second call must replace what the first left there: index 24 gives way to 25.
  EXPECT_EQ(DescribePixelFormat(kFmtDXT2, d), 0);
  EXPECT_EQ(d.listIndex, 25u);
  EXPECT_EQ(d.alpha.mask, 0xFu);
  EXPECT_EQ(d.alpha.bits, 4);
}

TEST(PixelFormat, OtherCodesGiveAnAllZeroDescription) {
  for (uint32_t code : {kFmtDXT3, kFmtDXT4, kFmtDXT5, kFmtUYVY, uint32_t{50}, uint32_t{41},
                        uint32_t{0}, uint32_t{19}, uint32_t{102}, 0xFFFFFFFFu}) {
    PixelFormatDesc d;
    // Stale 0xAB bytes make any field the call leaves alone show up in the comparison.
    std::memset(&d, 0xAB, sizeof d);
    EXPECT_EQ(DescribePixelFormat(code, d), 0) << "format " << code;
    EXPECT_TRUE(AllZero(d)) << "format " << code << ": 60 zero bytes, list index included";
  }
}

// Every code of the list: what it answers and where the description says
// it stands.
TEST(PixelFormat, EveryKnownCode) {
  for (int i = 0; i < kKnownFormatCount; ++i) {
    const uint32_t code = kKnownFormats[i];
    const bool colour = code >= 20 && code <= 30;
    const bool depth = code == 70 || code == 71 || code == 73 || code == 75 || code == 77 ||
                       code == 79 || code == 80;
    const bool described = colour || depth || code == kFmtDXT1 || code == kFmtDXT2;
    PixelFormatDesc d;
    EXPECT_EQ(DescribePixelFormat(code, d), colour || depth ? 1 : 0) << "code " << code;
    // Index 0 is ambiguous: kFmtR8G8B8 stands there, and undescribed codes report 0 too. The
    // AllZero check that follows tells the two apart.
    EXPECT_EQ(d.listIndex, described ? static_cast<uint32_t>(i) : 0u) << "code " << code;
    EXPECT_EQ(AllZero(d), !described) << "code " << code;
  }
}

TEST(PixelFormat, KnownFormatListOrder) {
  // The loop above expects index 0 for kFmtUYVY, kFmtDXT5 and 102, so it would not notice these
  // moving; their places are fixed here.
  EXPECT_EQ(kKnownFormats[22], kFmtUYVY);
  EXPECT_EQ(kKnownFormats[28], kFmtDXT5);
  EXPECT_EQ(kKnownFormats[33], kFmtD16);
  EXPECT_EQ(kKnownFormats[38], 102u);
}

TEST(FormatMasks, ModeFacts) {
  struct Case {
    uint32_t code, kind;
    int16_t bits, second;
    uint32_t r, g, b;
  };
  // `second` is compared with alphaBits, which carries the stencil width for depth formats: 8 for
  // kFmtD24S8. There `bits` is the depth width alone, so kFmtD15S1 expects 15 here but 16 in
  // DepthFormats. kFmtR3G3B2 expects zeros although DescribePixelFormat handles it.
  const Case cases[] = {
      {kFmtR8G8B8, 0x1000000, 24, 0, 0xFF0000, 0xFF00, 0xFF},
      {kFmtA8R8G8B8, 0x1000000, 32, 8, 0xFF0000, 0xFF00, 0xFF},
      {kFmtX8R8G8B8, 0x1000000, 32, 0, 0xFF0000, 0xFF00, 0xFF},
      {kFmtR5G6B5, 0x1000000, 16, 0, 0xF800, 0x7E0, 0x1F},
      {kFmtX1R5G5B5, 0x1000000, 16, 0, 0x7C00, 0x3E0, 0x1F},
      {kFmtA1R5G5B5, 0x1000000, 16, 1, 0x7C00, 0x3E0, 0x1F},
      {kFmtA4R4G4B4, 0x1000000, 16, 4, 0xF00, 0xF0, 0xF},
      {kFmtD16Lockable, 0x1000000, 16, 0, 0, 0, 0},
      {kFmtD16, 0x1000000, 16, 0, 0, 0, 0},
      {kFmtD32, 0x400, 32, 0, 0, 0, 0},
      {kFmtD15S1, 0x4400, 15, 1, 0, 0, 0},
      {kFmtD24S8, 0x1000000, 24, 8, 0, 0, 0},
      {kFmtD24X8, 0x400, 24, 0, 0, 0, 0},
      {kFmtD24X4S4, 0x4400, 24, 4, 0, 0, 0},
      {kFmtR3G3B2, 0, 0, 0, 0, 0, 0},
      {kFmtDXT1, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ModeFormatFacts f;  // a fresh, zeroed mode record
    f.format = c.code;
    DescribeFormatMasks(f);
    EXPECT_EQ(f.kind, c.kind) << "format " << c.code;
    EXPECT_EQ(f.bitsPerPixel, c.bits) << "format " << c.code;
    EXPECT_EQ(f.alphaBits, c.second) << "format " << c.code;
    EXPECT_EQ(f.redMask, c.r) << "format " << c.code;
    EXPECT_EQ(f.greenMask, c.g) << "format " << c.code;
    EXPECT_EQ(f.blueMask, c.b) << "format " << c.code;
  }
}

TEST(FormatMasks, UnknownCodeClearsEverything) {
  // The outputs start non-zero, so a field the call skipped would keep its old value and fail.
  ModeFormatFacts f{12345, 7, 8, 9, 1, 2, 3};
  DescribeFormatMasks(f);
  EXPECT_EQ(f.kind, 0u);
  EXPECT_EQ(f.bitsPerPixel, 0);
  EXPECT_EQ(f.alphaBits, 0);
  // The OR is zero only when all three masks are.
  EXPECT_EQ(f.redMask | f.greenMask | f.blueMask, 0u);
}

}  // namespace
}  // namespace render
