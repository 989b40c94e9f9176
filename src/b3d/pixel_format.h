#pragma once
// Descriptions of Direct3D 8 pixel formats: the channel masks, bit counts
// and shifts of a format code, as the display code needs them when it
// enumerates adapters, modes and texture formats, and as the movie code
// reads them to pick 32-bit textures. Format codes keep their documented
// values because they reach the stored settings.

#include <cstdint>

namespace b3d {

// D3DFORMAT codes.
inline constexpr uint32_t kFmtR8G8B8 = 20;
inline constexpr uint32_t kFmtA8R8G8B8 = 21;
inline constexpr uint32_t kFmtX8R8G8B8 = 22;
inline constexpr uint32_t kFmtR5G6B5 = 23;
inline constexpr uint32_t kFmtX1R5G5B5 = 24;
inline constexpr uint32_t kFmtA1R5G5B5 = 25;
inline constexpr uint32_t kFmtA4R4G4B4 = 26;
inline constexpr uint32_t kFmtR3G3B2 = 27;
inline constexpr uint32_t kFmtA8 = 28;
inline constexpr uint32_t kFmtA8R3G3B2 = 29;
inline constexpr uint32_t kFmtX4R4G4B4 = 30;
inline constexpr uint32_t kFmtD16Lockable = 70;
inline constexpr uint32_t kFmtD32 = 71;
inline constexpr uint32_t kFmtD15S1 = 73;
inline constexpr uint32_t kFmtD24S8 = 75;
inline constexpr uint32_t kFmtD16 = 80;
inline constexpr uint32_t kFmtD24X8 = 77;
inline constexpr uint32_t kFmtD24X4S4 = 79;

// Four-character codes, first character in the low byte.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t{static_cast<uint8_t>(a)} | uint32_t{static_cast<uint8_t>(b)} << 8 |
         uint32_t{static_cast<uint8_t>(c)} << 16 | uint32_t{static_cast<uint8_t>(d)} << 24;
}
inline constexpr uint32_t kFmtDXT1 = FourCC('D', 'X', 'T', '1');
inline constexpr uint32_t kFmtDXT2 = FourCC('D', 'X', 'T', '2');
inline constexpr uint32_t kFmtDXT3 = FourCC('D', 'X', 'T', '3');
inline constexpr uint32_t kFmtDXT4 = FourCC('D', 'X', 'T', '4');
inline constexpr uint32_t kFmtDXT5 = FourCC('D', 'X', 'T', '5');
inline constexpr uint32_t kFmtUYVY = FourCC('U', 'Y', 'V', 'Y');
inline constexpr uint32_t kFmtYUY2 = FourCC('Y', 'U', 'Y', '2');

// Kind bits of a description.
inline constexpr uint32_t kPixelColour = 0x4;
inline constexpr uint32_t kPixelDepth = 0x8;
inline constexpr uint32_t kPixelStencil = 0x10;
inline constexpr uint32_t kPixelCompressed = 0x40;

struct ChannelDesc {
  uint32_t mask;
  uint16_t bits;
  uint16_t shift;
};

// 60 bytes in the order the device record keeps them.
struct PixelFormatDesc {
  uint32_t listIndex;  // position of the code in the known-format list
  uint32_t kind;       // kPixel... bits
  uint32_t bitsPerPixel;
  ChannelDesc red;
  ChannelDesc green;
  ChannelDesc blue;
  ChannelDesc alpha;
  ChannelDesc depth;
  ChannelDesc stencil;
};
static_assert(sizeof(PixelFormatDesc) == 60);

// The back end's list of known format codes (39 entries).
inline constexpr int kKnownFormatCount = 39;
extern const uint32_t kKnownFormats[kKnownFormatCount];

// Fills `desc` for `format`. Returns 1 for the colour formats 20..30 and
// the depth formats 70, 71, 73, 75, 77, 79, 80. "DXT1" and "DXT2" are
// described but answer 0, so that no caller takes them as usable surface
// formats; every other code answers 0 with an all-zero description.
int DescribePixelFormat(uint32_t format, PixelFormatDesc& desc);

// The format facts of a display-mode record that DescribeFormatMasks
// fills from the record's format code. The display code's mode entry
// carries these words behind its four display-mode words.
struct ModeFormatFacts {
  uint32_t format = 0;       // in: the D3DFORMAT code
  uint32_t kind = 0;         // 0x1000000 colour; 0x400 depth only; 0x4400 depth with stencil
  int16_t bitsPerPixel = 0;  // depth bits for depth formats
  int16_t alphaBits = 0;     // stencil bits for depth formats
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};

// Fills the facts from `facts.format`. For R8G8B8, X8R8G8B8, R5G6B5 and
// X1R5G5B5 the alpha count keeps the value it had (mode records start
// zeroed); any unknown code clears kind, both counts and the masks.
void DescribeFormatMasks(ModeFormatFacts& facts);

}  // namespace b3d
