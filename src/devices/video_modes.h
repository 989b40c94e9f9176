#pragma once
// Display modes as the display keeps them: the mode with the formats an
// adapter accepts for it, and the names and sizes of device formats.

#include <cstdint>
#include <vector>

#include "platform/display_format.h"

namespace devices {

using platform::DisplayFormat;

struct VideoModeEntry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refreshRate = 0;
  DisplayFormat format = platform::kFmtUnknown;
  // From DescribeFormatMasks.
  uint32_t kind = 0;
  int16_t bitsPerPixel = 0;
  int16_t alphaBits = 0;  // stencil bits for depth formats
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
  // The formats the adapter accepts with this mode. A window size carries
  // a copy of the desktop mode's lists.
  std::vector<DisplayFormat> backBufferFormats;
  std::vector<DisplayFormat> textureFormats;
  std::vector<DisplayFormat> depthFormats;
};

// The candidates probed for every mode, in probing order.
inline constexpr DisplayFormat kBackBufferCandidates[] = {
    platform::kFmtX1R5G5B5, platform::kFmtR5G6B5, platform::kFmtX8R8G8B8, platform::kFmtA8R8G8B8};
inline constexpr DisplayFormat kDepthStencilCandidates[] = {
    platform::kFmtD16Lockable, platform::kFmtD32,  platform::kFmtD15S1,   platform::kFmtD24S8,
    platform::kFmtD16,         platform::kFmtD24X8, platform::kFmtD24X4S4};

// Fills the format facts of an entry whose format is set, as
// platform::DescribeModeFormat gives them: kind word (0x1000000 colour,
// 1024 D32 and D24X8, 0x4400 D15S1 and D24X4S4), bits per pixel, alpha (or
// stencil) bits and the colour masks; all zero for any other format.
void DescribeFormatMasks(VideoModeEntry& entry);

// Bits of a display format: 24 (R8G8B8), 32 (A8R8G8B8, X8R8G8B8), 16 (the
// 16-bit RGB formats), else 0.
int FormatBits(DisplayFormat format);

// The format's constant name ("R8G8B8" ... "INDEX32", "UYVY", "DXT1"),
// "UNKNOWN" for any other code.
const char* FormatName(DisplayFormat format);

// X1R5G5B5 for 15, R5G6B5 for 16, X8R8G8B8 for any other.
DisplayFormat BitsToFormat(int bits);

}  // namespace devices
