#include "devices/video_modes.h"

namespace devices {

using namespace platform;

void DescribeFormatMasks(VideoModeEntry& e) {
  e.kind = 0;
  e.bitsPerPixel = e.alphaBits = 0;
  e.redMask = e.greenMask = e.blueMask = 0;
  auto colour = [&](int bits, int alpha, uint32_t r, uint32_t g, uint32_t b) {
    e.kind = 0x1000000;
    e.bitsPerPixel = static_cast<int16_t>(bits);
    e.alphaBits = static_cast<int16_t>(alpha);
    e.redMask = r;
    e.greenMask = g;
    e.blueMask = b;
  };
  auto depth = [&](uint32_t kind, int bits, int stencil) {
    e.kind = kind;
    e.bitsPerPixel = static_cast<int16_t>(bits);
    e.alphaBits = static_cast<int16_t>(stencil);
  };
  switch (e.format) {
    case kFmtR8G8B8: colour(24, 0, 0xFF0000, 0xFF00, 0xFF); break;
    case kFmtA8R8G8B8: colour(32, 8, 0xFF0000, 0xFF00, 0xFF); break;
    case kFmtX8R8G8B8: colour(32, 0, 0xFF0000, 0xFF00, 0xFF); break;
    case kFmtR5G6B5: colour(16, 0, 0xF800, 0x7E0, 0x1F); break;
    case kFmtX1R5G5B5: colour(16, 0, 0x7C00, 0x3E0, 0x1F); break;
    case kFmtA1R5G5B5: colour(16, 1, 0x7C00, 0x3E0, 0x1F); break;
    case kFmtA4R4G4B4: colour(16, 4, 0xF00, 0xF0, 0xF); break;
    case kFmtD16Lockable:
    case kFmtD16: depth(0, 16, 0); break;
    case kFmtD32: depth(1024, 32, 0); break;
    case kFmtD15S1: depth(0x4400, 15, 1); break;
    case kFmtD24S8: depth(0, 24, 8); break;
    case kFmtD24X8: depth(1024, 24, 0); break;
    case kFmtD24X4S4: depth(0x4400, 24, 4); break;
    default: break;
  }
}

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
  for (const Name& n : kNames) {
    if (n.format == format) return n.name;
  }
  return "UNKNOWN";
}

DisplayFormat BitsToFormat(int bits) {
  if (bits == 15) return kFmtX1R5G5B5;
  if (bits == 16) return kFmtR5G6B5;
  return kFmtX8R8G8B8;
}

}  // namespace devices
