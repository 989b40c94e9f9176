/*
 * Answers what a D3DFORMAT code means, in two shapes. DescribePixelFormat copies a row of kRows
 * into a full description and looks up the code's position in kKnownFormats, while
 * DescribeFormatMasks fills the shorter facts of a display mode from a switch of its own. The two
 * share no data, so a format added or changed in one must be considered in the other as well.
 */
#include "b3d/pixel_format.h"

namespace b3d {

// The position is what listIndex reports, so the order is part of the result and entries must not
// be sorted or moved. It is not numeric: 80 stands at index 33, before 77 at 34 and 79 at 35.
const uint32_t kKnownFormats[kKnownFormatCount] = {
    20,       21,       22,       23, 24, 25, 26, 27, 28, 29,       30,       40,       41,
    50,       51,       52,       60, 61, 62, 63, 64, 65, kFmtUYVY, kFmtYUY2, kFmtDXT1, kFmtDXT2,
    kFmtDXT3, kFmtDXT4, kFmtDXT5, 70, 71, 73, 75, 80, 77, 79,       100,      101,      102,
};

namespace {

struct FormatRow {
  uint32_t code;
  uint32_t kind;
  uint32_t bitsPerPixel;
  ChannelDesc red, green, blue, alpha, depth, stencil;
  int answer;  // what DescribePixelFormat returns for the code
};

constexpr ChannelDesc kNone = {0, 0, 0};

// In each channel the mask is the bit count's worth of ones moved up by the shift: green of R5G6B5
// has 6 bits at shift 5, so 63 << 5 = 0x7E0. The kind adds up the kPixel bits, 0x44 being
// compressed colour and 24 depth with stencil.
constexpr FormatRow kRows[] = {
    {kFmtR8G8B8, 4, 24, {0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, kNone, kNone, kNone, 1},
    {kFmtA8R8G8B8,
     4,
     32,
     {0xFF0000, 8, 16},
     {0xFF00, 8, 8},
     {0xFF, 8, 0},
     {0xFF000000, 8, 24},
     kNone,
     kNone,
     1},
    {kFmtX8R8G8B8, 4, 32, {0xFF0000, 8, 16}, {0xFF00, 8, 8}, {0xFF, 8, 0}, kNone, kNone, kNone, 1},
    {kFmtR5G6B5, 4, 16, {0xF800, 5, 11}, {0x7E0, 6, 5}, {0x1F, 5, 0}, kNone, kNone, kNone, 1},
    {kFmtX1R5G5B5, 4, 16, {0x7C00, 5, 10}, {0x3E0, 5, 5}, {0x1F, 5, 0}, kNone, kNone, kNone, 1},
    {kFmtA1R5G5B5,
     4,
     16,
     {0x7C00, 5, 10},
     {0x3E0, 5, 5},
     {0x1F, 5, 0},
     {0x8000, 1, 15},
     kNone,
     kNone,
     1},
    {kFmtA4R4G4B4,
     4,
     16,
     {0xF00, 4, 8},
     {0xF0, 4, 4},
     {0xF, 4, 0},
     {0xF000, 4, 12},
     kNone,
     kNone,
     1},
    {kFmtR3G3B2, 4, 8, {0xE0, 3, 5}, {0x1C, 3, 2}, {0x3, 2, 0}, kNone, kNone, kNone, 1},
    {kFmtA8, 4, 8, kNone, kNone, kNone, {0xFF, 8, 0}, kNone, kNone, 1},
    {kFmtA8R3G3B2, 4, 16, {0xE0, 3, 5}, {0x1C, 3, 2}, {0x3, 2, 0}, {0xFF00, 8, 8}, kNone, kNone, 1},
    {kFmtX4R4G4B4, 4, 16, {0xF00, 4, 8}, {0xF0, 4, 4}, {0xF, 4, 0}, kNone, kNone, kNone, 1},
    // Block-compressed formats are described, but no surface is made of them.
    {kFmtDXT1, 0x44, 16, {0xF800, 5, 11}, {0x7E0, 6, 5}, {0x1F, 5, 0}, kNone, kNone, kNone, 0},
    {kFmtDXT2,
     0x44,
     16,
     {0xF000, 4, 12},
     {0xF00, 4, 8},
     {0xF0, 4, 4},
     {0xF, 4, 0},
     kNone,
     kNone,
     0},
    {kFmtD16Lockable, 8, 16, kNone, kNone, kNone, kNone, {0xFFFF, 16, 0}, kNone, 1},
    {kFmtD16, 8, 16, kNone, kNone, kNone, kNone, {0xFFFF, 16, 0}, kNone, 1},
    {kFmtD32, 8, 32, kNone, kNone, kNone, kNone, {0xFFFFFFFF, 32, 0}, kNone, 1},
    {kFmtD15S1, 24, 16, kNone, kNone, kNone, kNone, {0xFFFE, 15, 1}, {0x1, 1, 0}, 1},
    {kFmtD24S8, 24, 32, kNone, kNone, kNone, kNone, {0xFFFFFF00, 24, 8}, {0xFF, 8, 0}, 1},
    {kFmtD24X8, 8, 32, kNone, kNone, kNone, kNone, {0xFFFFFF00, 24, 8}, kNone, 1},
    {kFmtD24X4S4, 24, 32, kNone, kNone, kNone, kNone, {0xFFFFFF00, 24, 8}, {0xF, 4, 0}, 1},
};

}  // namespace

// The description is cleared first, so an unknown code leaves zeros and not the caller's old
// contents. Since listIndex 0 is also a real position and DXT1 answers 0 too, a caller tells an
// unknown code by its kind of 0.
int DescribePixelFormat(uint32_t format, PixelFormatDesc& desc) {
  desc = PixelFormatDesc{};
  for (const FormatRow& row : kRows) {
    if (row.code != format) continue;
    uint32_t index = 0;
    while (index < kKnownFormatCount && kKnownFormats[index] != format) ++index;
    desc.listIndex = index;
    desc.kind = row.kind;
    desc.bitsPerPixel = row.bitsPerPixel;
    desc.red = row.red;
    desc.green = row.green;
    desc.blue = row.blue;
    desc.alpha = row.alpha;
    desc.depth = row.depth;
    desc.stencil = row.stencil;
    return row.answer;
  }
  return 0;
}

void DescribeFormatMasks(ModeFormatFacts& facts) {
  auto colour = [&](int16_t bits, uint32_t r, uint32_t g, uint32_t b) {
    facts.bitsPerPixel = bits;
    facts.redMask = r;
    facts.greenMask = g;
    facts.blueMask = b;
  };
  // The colour masks are not written for depth formats and keep what the record held before.
  auto depth = [&](int16_t bits, int16_t stencil) {
    facts.bitsPerPixel = bits;
    facts.alphaBits = stencil;
  };
  // Preset for the switch; cases with another kind replace it afterwards.
  facts.kind = 0x1000000;
  switch (facts.format) {
    case kFmtR8G8B8:
      colour(24, 0xFF0000, 0xFF00, 0xFF);
      break;
    case kFmtA8R8G8B8:
      colour(32, 0xFF0000, 0xFF00, 0xFF);
      facts.alphaBits = 8;
      break;
    case kFmtX8R8G8B8:
      colour(32, 0xFF0000, 0xFF00, 0xFF);
      break;
    case kFmtR5G6B5:
      colour(16, 0xF800, 0x7E0, 0x1F);
      break;
    case kFmtX1R5G5B5:
      colour(16, 0x7C00, 0x3E0, 0x1F);
      break;
    case kFmtA1R5G5B5:
      colour(16, 0x7C00, 0x3E0, 0x1F);
      facts.alphaBits = 1;
      break;
    case kFmtA4R4G4B4:
      colour(16, 0xF00, 0xF0, 0xF);
      facts.alphaBits = 4;
      break;
    case kFmtD16Lockable:
    case kFmtD16:
      depth(16, 0);
      break;
    case kFmtD32:
      depth(32, 0);
      facts.kind = 0x400;
      break;
    case kFmtD15S1:
      // Counts the depth bits alone, where kRows gives 16 for the whole pixel. In the same way
      // D24S8 is 24 here and 32 there.
      depth(15, 1);
      facts.kind = 0x4400;
      break;
    case kFmtD24S8:
      depth(24, 8);
      break;
    case kFmtD24X8:
      depth(24, 0);
      facts.kind = 0x400;
      break;
    case kFmtD24X4S4:
      depth(24, 4);
      facts.kind = 0x4400;
      break;
    default:
      facts.kind = 0;
      facts.bitsPerPixel = 0;
      facts.alphaBits = 0;
      facts.redMask = facts.greenMask = facts.blueMask = 0;
      break;
  }
}

}  // namespace b3d
