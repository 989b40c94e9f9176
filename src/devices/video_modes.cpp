/*
 * Translates display formats into the facts, bit depths and names used for video modes, and a bit
 * depth back into a format. The functions keep no state and do not depend on each other.
 */
#include "devices/video_modes.h"

namespace devices {

using namespace platform;

// e.format must be set beforehand; the other fields written here are derived from it.
void DescribeFormatMasks(VideoModeEntry& e) {
  platform::ModeFormat facts;
  platform::DescribeModeFormat(e.format, &facts);
  e.kind = facts.kind;
  e.bitsPerPixel = facts.bitsPerPixel;
  e.alphaBits = facts.alphaBits;
  e.redMask = facts.redMask;
  e.greenMask = facts.greenMask;
  e.blueMask = facts.blueMask;
}

// Counts storage bits including unused ones, so X1R5G5B5 gives 16, not 15. 0 means a format
// outside this list, even one that FormatName knows.
int FormatBits(DisplayFormat format) {
  switch (format) {
    case kFmtR8G8B8: return 24;
    case kFmtA8R8G8B8:
    case kFmtX8R8G8B8: return 32;
    case kFmtR5G6B5:
    case kFmtX1R5G5B5:
    case kFmtA1R5G5B5:
    case kFmtA4R4G4B4:
    case kFmtX4R4G4B4: return 16;
    default: return 0;
  }
}

const char* FormatName(DisplayFormat format) {
  struct Name {
    DisplayFormat format;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {kFmtR8G8B8, "R8G8B8"},     {kFmtA8R8G8B8, "A8R8G8B8"},   {kFmtX8R8G8B8, "X8R8G8B8"},
      {kFmtR5G6B5, "R5G6B5"},     {kFmtX1R5G5B5, "X1R5G5B5"},   {kFmtA1R5G5B5, "A1R5G5B5"},
      {kFmtA4R4G4B4, "A4R4G4B4"}, {kFmtR3G3B2, "R3G3B2"},       {kFmtA8, "A8"},
      {kFmtA8R3G3B2, "A8R3G3B2"}, {kFmtX4R4G4B4, "X4R4G4B4"},   {kFmtA8P8, "A8P8"},
      {kFmtP8, "P8"},             {kFmtL8, "L8"},               {kFmtA8L8, "A8L8"},
      {kFmtA4L4, "A4L4"},         {kFmtV8U8, "V8U8"},           {kFmtL6V5U5, "L6V5U5"},
      {kFmtX8L8V8U8, "X8L8V8U8"}, {kFmtQ8W8V8U8, "Q8W8V8U8"},   {kFmtV16U16, "V16U16"},
      {kFmtW11V11U10, "W11V11U10"}, {kFmtUYVY, "UYVY"},         {kFmtYUY2, "YUY2"},
      {kFmtDXT1, "DXT1"},         {kFmtDXT2, "DXT2"},           {kFmtDXT3, "DXT3"},
      {kFmtDXT4, "DXT4"},         {kFmtDXT5, "DXT5"},           {kFmtD16Lockable, "D16_LOCKABLE"},
      {kFmtD32, "D32"},           {kFmtD15S1, "D15S1"},         {kFmtD24S8, "D24S8"},
      {kFmtD16, "D16"},           {kFmtD24X8, "D24X8"},         {kFmtD24X4S4, "D24X4S4"},
      {kFmtVertexData, "VERTEXDATA"}, {kFmtIndex16, "INDEX16"}, {kFmtIndex32, "INDEX32"},
  };
  // The names are literals, so the returned pointer stays valid and must not be freed; an unlisted
  // format gives text, not nullptr.
  for (const Name& n : kNames) {
    if (n.format == format) return n.name;
  }
  return "UNKNOWN";
}

// Not an exact inverse of FormatBits: 15 gives X1R5G5B5, which counts as 16 there. Any other
// depth, 24 and 0 included, becomes X8R8G8B8.
DisplayFormat BitsToFormat(int bits) {
  if (bits == 15) return kFmtX1R5G5B5;
  if (bits == 16) return kFmtR5G6B5;
  return kFmtX8R8G8B8;
}

}  // namespace devices
