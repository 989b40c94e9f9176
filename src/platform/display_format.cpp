/*
 * Answers questions about pixel formats from one constant table and converts single pixels by the
 * descriptions it yields. DescribePixelFormat finds a code's row and turns its masks into shifts
 * and widths; the mode facts and the byte size are read from that result, and LayoutOf builds on
 * the byte size or on 4x4 blocks. The pixel converters take a description filled beforehand, so a
 * loop over many pixels needs one search only. No state is kept between calls.
 */
#include "platform/display_format.h"

#include <cstring>

namespace platform {
namespace {

struct FormatRow {
  DisplayFormat format;
  uint32_t kind;
  uint32_t bits;
  uint32_t red, green, blue, alpha;  // masks
  int depthBits, depthShift, stencilBits, stencilShift;
};

constexpr uint32_t kC = kFormatColour;
constexpr uint32_t kD = kFormatDepth;
constexpr uint32_t kDS = kFormatDepth | kFormatStencil;
constexpr uint32_t kBc = kFormatColour | kFormatCompressed;

// Depth formats keep depth in the high bits and stencil below it, as the
// device lays them out.
constexpr FormatRow kRows[] = {
    {kFmtR8G8B8, kC, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0, 0},
    {kFmtA8R8G8B8, kC, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0, 0},
    {kFmtX8R8G8B8, kC, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0, 0},
    {kFmtR5G6B5, kC, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0, 0},
    {kFmtX1R5G5B5, kC, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0, 0},
    {kFmtA1R5G5B5, kC, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0, 0},
    {kFmtA4R4G4B4, kC, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0, 0},
    {kFmtR3G3B2, kC, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0, 0},
    {kFmtA8, kC, 8, 0, 0, 0, 0xFF, 0, 0, 0, 0},
    {kFmtA8R3G3B2, kC, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0, 0},
    {kFmtX4R4G4B4, kC, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0, 0},
    {kFmtD16Lockable, kD, 16, 0, 0, 0, 0, 16, 0, 0, 0},
    {kFmtD32, kD, 32, 0, 0, 0, 0, 32, 0, 0, 0},
    {kFmtD15S1, kDS, 16, 0, 0, 0, 0, 15, 1, 1, 0},
    {kFmtD24S8, kDS, 32, 0, 0, 0, 0, 24, 8, 8, 0},
    {kFmtD16, kD, 16, 0, 0, 0, 0, 16, 0, 0, 0},
    {kFmtD24X8, kD, 32, 0, 0, 0, 0, 24, 8, 0, 0},
    {kFmtD24X4S4, kDS, 32, 0, 0, 0, 0, 24, 8, 4, 0},
    {kFmtDXT1, kBc, 4, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFmtDXT2, kBc, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFmtDXT3, kBc, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFmtDXT4, kBc, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    {kFmtDXT5, kBc, 8, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Derives shift and width by counting bits: 0x7E0 has five zeros below its lowest one, then six
// ones, so shift is 5 and bits 6. The ones must be adjacent, as counting stops at the first gap.
ChannelDesc Channel(uint32_t mask) {
  ChannelDesc c;
  c.mask = mask;
  // A channel the format lacks leaves here with zeros; without a set bit the search for the lowest
  // one would run past the word.
  if (mask == 0) return c;
  while (((mask >> c.shift) & 1) == 0) ++c.shift;
  while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1) != 0) ++c.bits;
  return c;
}

ChannelDesc Bits(int bits, int shift) {
  ChannelDesc c;
  c.bits = static_cast<int16_t>(bits);
  c.shift = static_cast<int16_t>(shift);
  // Shifting a 32-bit word by 32 is undefined, so D32's full mask is spelled out. D24S8 depth, 24
  // bits at shift 8, gives 0xFFFFFF00.
  c.mask = bits == 0 ? 0 : (bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1) << shift);
  return c;
}

// Widens an n-bit channel value to 8 bits by repeating its top bits.
uint32_t Widen(uint32_t v, int bits) {
  if (bits <= 0) return 0;
  if (bits >= 8) return v >> (bits - 8);
  // Five-bit 10000 is written twice as 1000010000, then the two surplus low bits are dropped:
  // 10000100, or 0x84. Zero stays 0 and the largest value becomes 0xFF.
  uint32_t out = 0;
  int have = 0;
  while (have < 8) {
    out = (out << bits) | v;
    have += bits;
  }
  return out >> (have - 8);
}

}  // namespace

int DescribePixelFormat(DisplayFormat format, PixelFormatDesc* desc) {
  *desc = PixelFormatDesc{};
  for (const FormatRow& row : kRows) {
    if (row.format != format) continue;
    // R8G8B8 has index 0, the same as the cleared default, so the return value, not the index,
    // tells whether a format was found.
    for (int i = 0; i < kTextureCandidateCount; ++i) {
      if (kTextureCandidates[i] == format) desc->candidateIndex = i;
    }
    desc->kind = row.kind;
    desc->bitsPerPixel = row.bits;
    desc->red = Channel(row.red);
    desc->green = Channel(row.green);
    desc->blue = Channel(row.blue);
    desc->alpha = Channel(row.alpha);
    // Compressed rows have no masks, so the alpha width is set by hand while the mask stays 0;
    // PixelToArgb therefore tests both.
    if (format == kFmtDXT1) desc->alpha.bits = 1;
    if (format == kFmtDXT2 || format == kFmtDXT3) desc->alpha.bits = 4;
    if (format == kFmtDXT4 || format == kFmtDXT5) desc->alpha.bits = 8;
    desc->depth = Bits(row.depthBits, row.depthShift);
    desc->stencil = Bits(row.stencilBits, row.stencilShift);
    return 1;
  }
  return 0;
}

bool DescribeModeFormat(DisplayFormat format, ModeFormat* facts) {
  *facts = ModeFormat{};
  PixelFormatDesc d;
  const bool colour = format >= kFmtR8G8B8 && format <= kFmtA4R4G4B4;
  // The search must stay first here, since it fills d before its kind is read. R3G3B2 is found yet
  // refused: code 27 is outside the colour range and has no depth bit.
  if (!DescribePixelFormat(format, &d) || (!colour && (d.kind & kFormatDepth) == 0)) return false;
  if (colour) {
    facts->kind = kModeKindColour;
    facts->bitsPerPixel = static_cast<int16_t>(d.bitsPerPixel);
    facts->alphaBits = d.alpha.bits;
    facts->redMask = d.red.mask;
    facts->greenMask = d.green.mask;
    facts->blueMask = d.blue.mask;
    return true;
  }
  // The mode record's kind word does not follow the depth and stencil bits:
  // D16_LOCKABLE, D16 and D24S8 carry none.
  if (format == kFmtD32 || format == kFmtD24X8) facts->kind = kModeKindDepthOnly;
  if (format == kFmtD15S1 || format == kFmtD24X4S4) facts->kind = kModeKindDepthStencil;
  facts->bitsPerPixel = d.depth.bits;
  facts->alphaBits = d.stencil.bits;
  return true;
}

int FormatBytesPerPixel(DisplayFormat format) {
  PixelFormatDesc d;
  // Compressed formats are refused although they have a row: DXT5's 8 bits per texel would pass
  // for one byte per pixel.
  if (!DescribePixelFormat(format, &d) || IsBlockCompressed(format)) return 0;
  return static_cast<int>(d.bitsPerPixel / 8);
}

bool IsBlockCompressed(DisplayFormat format) {
  return format == kFmtDXT1 || format == kFmtDXT2 || format == kFmtDXT3 || format == kFmtDXT4 ||
         format == kFmtDXT5;
}

LevelLayout LayoutOf(DisplayFormat format, uint32_t width, uint32_t height) {
  LevelLayout l;
  if (IsBlockCompressed(format)) {
    const uint32_t blockBytes = format == kFmtDXT1 ? 8 : 16;
    // Partial blocks count as whole ones: width 10 gives (10 + 3) / 4 = 3 blocks, 24 bytes for
    // DXT1 and 48 for the others.
    l.rowBytes = ((width + 3) / 4) * blockBytes;
    l.rows = (height + 3) / 4;
    return l;
  }
  const int bpp = FormatBytesPerPixel(format);
  if (bpp == 0) return l;
  l.rowBytes = width * static_cast<uint32_t>(bpp);
  l.rows = height;
  return l;
}

uint32_t PixelToArgb(const PixelFormatDesc& d, uint32_t v) {
  auto get = [v](const ChannelDesc& c) { return Widen((v & c.mask) >> c.shift, c.bits); };
  const uint32_t a = d.alpha.bits > 0 && d.alpha.mask != 0 ? get(d.alpha) : 0xFF;
  return a << 24 | get(d.red) << 16 | get(d.green) << 8 | get(d.blue);
}

uint32_t ArgbToPixel(const PixelFormatDesc& d, uint32_t argb) {
  auto put = [](const ChannelDesc& c, uint32_t byte) -> uint32_t {
    if (c.bits <= 0) return 0;
    const uint32_t v = c.bits >= 8 ? byte << (c.bits - 8) : byte >> (8 - c.bits);
    return (v << c.shift) & c.mask;
  };
  return put(d.alpha, argb >> 24) | put(d.red, (argb >> 16) & 0xFF) |
         put(d.green, (argb >> 8) & 0xFF) | put(d.blue, argb & 0xFF);
}

uint32_t LoadPixel(const uint8_t* at, int bytes) {
  uint32_t v = 0;
  // Built byte by byte, so the address needs no alignment and the host's byte order has no
  // influence.
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  return v;
}

void StorePixel(uint8_t* at, int bytes, uint32_t value) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace platform
