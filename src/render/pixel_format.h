#pragma once
// Descriptions of Direct3D 8 pixel formats as the 3D back end keeps them:
// the channel masks, bit counts and shifts of a format code, as the display
// code needs them when it enumerates adapters, modes and texture formats,
// and as the movie code reads them to pick 32-bit textures. The formats and
// their channels are the display device's (platform/display_format.h); this
// layer only keeps the back end's own record layout and its answers where
// they differ from the device's. Format codes keep their documented values
// because they reach the stored settings.

#include <cstdint>

#include "platform/display_format.h"

namespace render {

// D3DFORMAT codes.
using platform::kFmtA1R5G5B5;
using platform::kFmtA4R4G4B4;
using platform::kFmtA8;
using platform::kFmtA8R3G3B2;
using platform::kFmtA8R8G8B8;
using platform::kFmtD15S1;
using platform::kFmtD16;
using platform::kFmtD16Lockable;
using platform::kFmtD24S8;
using platform::kFmtD24X4S4;
using platform::kFmtD24X8;
using platform::kFmtD32;
using platform::kFmtDXT1;
using platform::kFmtDXT2;
using platform::kFmtDXT3;
using platform::kFmtDXT4;
using platform::kFmtDXT5;
using platform::kFmtR3G3B2;
using platform::kFmtR5G6B5;
using platform::kFmtR8G8B8;
using platform::kFmtUYVY;
using platform::kFmtX1R5G5B5;
using platform::kFmtX4R4G4B4;
using platform::kFmtX8R8G8B8;
using platform::kFmtYUY2;

// Kind bits of a description.
inline constexpr uint32_t kPixelColour = platform::kFormatColour;
inline constexpr uint32_t kPixelDepth = platform::kFormatDepth;
inline constexpr uint32_t kPixelStencil = platform::kFormatStencil;
inline constexpr uint32_t kPixelCompressed = platform::kFormatCompressed;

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

// The back end's list of known format codes (39 entries): the display
// device's texture candidates, in their order.
inline constexpr int kKnownFormatCount = platform::kTextureCandidateCount;
inline constexpr const auto& kKnownFormats = platform::kTextureCandidates;
static_assert(kKnownFormatCount == 39);

// Fills `desc` for `format`. Returns 1 for the colour formats 20..30 and
// the depth formats 70, 71, 73, 75, 77, 79, 80, described as the display
// device describes them. "DXT1" and "DXT2" are described (by the colours
// of their end points) but answer 0, so that no caller takes them as usable
// surface formats; every other code answers 0 with an all-zero description.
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

// Fills the facts from `facts.format` with platform::DescribeModeFormat's
// values, but the back end writes over the record rather than clearing it:
// the kind word starts at 0x1000000, so D16_LOCKABLE, D16 and D24S8 keep
// it; for R8G8B8, X8R8G8B8, R5G6B5 and X1R5G5B5 the alpha count keeps the
// value it had (mode records start zeroed), and depth formats keep the
// masks. Any unknown code clears kind, both counts and the masks.
void DescribeFormatMasks(ModeFormatFacts& facts);

}  // namespace render
