/*
 * Translates format codes into the back end's records by asking the platform layer and copying its
 * answer field by field. Two block formats are answered from constants built here instead.
 * DescribePixelFormat clears its output first, whereas DescribeFormatMasks writes over the
 * caller's record, so some earlier values survive. Neither keeps state between calls.
 */
#include "render/pixel_format.h"

namespace render {
namespace {

// A code that is not in the list gives kKnownFormatCount, one past the last valid index.
uint32_t ListIndex(uint32_t format) {
  uint32_t index = 0;
  while (index < kKnownFormatCount && kKnownFormats[index] != format) ++index;
  return index;
}

ChannelDesc Channel(const platform::ChannelDesc& c) {
  return {c.mask, static_cast<uint16_t>(c.bits), static_cast<uint16_t>(c.shift)};
}

// A block format as the back end describes it: 16 bits, the channels of
// its colour end points.
constexpr PixelFormatDesc BlockFormat(ChannelDesc red, ChannelDesc green, ChannelDesc blue,
                                      ChannelDesc alpha) {
  PixelFormatDesc d{};
  d.kind = kPixelColour | kPixelCompressed;
  d.bitsPerPixel = 16;
  d.red = red;
  d.green = green;
  d.blue = blue;
  d.alpha = alpha;
  return d;
}
constexpr PixelFormatDesc kDxt1 =
    BlockFormat({0xF800, 5, 11}, {0x7E0, 6, 5}, {0x1F, 5, 0}, {0, 0, 0});
constexpr PixelFormatDesc kDxt2 =
    BlockFormat({0xF000, 4, 12}, {0xF00, 4, 8}, {0xF0, 4, 4}, {0xF, 4, 0});

}  // namespace

int DescribePixelFormat(uint32_t format, PixelFormatDesc& desc) {
  desc = PixelFormatDesc{};
  if (format == kFmtDXT1 || format == kFmtDXT2) {
    desc = format == kFmtDXT1 ? kDxt1 : kDxt2;
    desc.listIndex = ListIndex(format);
    return 0;
  }
  platform::PixelFormatDesc d;
  // Block formats are turned away before the platform is asked, so DXT3 to DXT5 leave the zeroed
  // description.
  if (platform::IsBlockCompressed(format) || !platform::DescribePixelFormat(format, &d)) return 0;
  desc.listIndex = static_cast<uint32_t>(d.candidateIndex);
  desc.kind = d.kind;
  desc.bitsPerPixel = d.bitsPerPixel;
  desc.red = Channel(d.red);
  desc.green = Channel(d.green);
  desc.blue = Channel(d.blue);
  desc.alpha = Channel(d.alpha);
  desc.depth = Channel(d.depth);
  desc.stencil = Channel(d.stencil);
  return 1;
}

void DescribeFormatMasks(ModeFormatFacts& facts) {
  platform::ModeFormat mode;
  if (!platform::DescribeModeFormat(facts.format, &mode)) {
    facts.kind = 0;
    facts.bitsPerPixel = 0;
    facts.alphaBits = 0;
    facts.redMask = facts.greenMask = facts.blueMask = 0;
    return;
  }
  // Taken from the platform's kind, not from facts.kind: a known format of kind 0 gets the colour
  // word below but leaves the masks alone.
  const bool colour = mode.kind == platform::kModeKindColour;
  facts.kind = mode.kind != 0 ? mode.kind : platform::kModeKindColour;
  facts.bitsPerPixel = mode.bitsPerPixel;
  if (!colour || mode.alphaBits != 0) facts.alphaBits = mode.alphaBits;
  if (colour) {
    facts.redMask = mode.redMask;
    facts.greenMask = mode.greenMask;
    facts.blueMask = mode.blueMask;
  }
}

}  // namespace render
