#pragma once
// Pixel formats of the display device. The codes are the device's own
// numbering and reach the settings file (the chosen mode's format), so they
// never change. DescribePixelFormat is the device's table of what each
// colour, depth and compressed format holds.

#include <cstdint>

namespace platform {

using DisplayFormat = uint32_t;

inline constexpr DisplayFormat FourCc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr DisplayFormat kFmtUnknown = 0;
inline constexpr DisplayFormat kFmtR8G8B8 = 20;
inline constexpr DisplayFormat kFmtA8R8G8B8 = 21;
inline constexpr DisplayFormat kFmtX8R8G8B8 = 22;
inline constexpr DisplayFormat kFmtR5G6B5 = 23;
inline constexpr DisplayFormat kFmtX1R5G5B5 = 24;
inline constexpr DisplayFormat kFmtA1R5G5B5 = 25;
inline constexpr DisplayFormat kFmtA4R4G4B4 = 26;
inline constexpr DisplayFormat kFmtR3G3B2 = 27;
inline constexpr DisplayFormat kFmtA8 = 28;
inline constexpr DisplayFormat kFmtA8R3G3B2 = 29;
inline constexpr DisplayFormat kFmtX4R4G4B4 = 30;
inline constexpr DisplayFormat kFmtA8P8 = 40;
inline constexpr DisplayFormat kFmtP8 = 41;
inline constexpr DisplayFormat kFmtL8 = 50;
inline constexpr DisplayFormat kFmtA8L8 = 51;
inline constexpr DisplayFormat kFmtA4L4 = 52;
inline constexpr DisplayFormat kFmtV8U8 = 60;
inline constexpr DisplayFormat kFmtL6V5U5 = 61;
inline constexpr DisplayFormat kFmtX8L8V8U8 = 62;
inline constexpr DisplayFormat kFmtQ8W8V8U8 = 63;
inline constexpr DisplayFormat kFmtV16U16 = 64;
inline constexpr DisplayFormat kFmtW11V11U10 = 65;
inline constexpr DisplayFormat kFmtUYVY = FourCc('U', 'Y', 'V', 'Y');
inline constexpr DisplayFormat kFmtYUY2 = FourCc('Y', 'U', 'Y', '2');
inline constexpr DisplayFormat kFmtDXT1 = FourCc('D', 'X', 'T', '1');
inline constexpr DisplayFormat kFmtDXT2 = FourCc('D', 'X', 'T', '2');
inline constexpr DisplayFormat kFmtDXT3 = FourCc('D', 'X', 'T', '3');
inline constexpr DisplayFormat kFmtDXT4 = FourCc('D', 'X', 'T', '4');
inline constexpr DisplayFormat kFmtDXT5 = FourCc('D', 'X', 'T', '5');
inline constexpr DisplayFormat kFmtD16Lockable = 70;
inline constexpr DisplayFormat kFmtD32 = 71;
inline constexpr DisplayFormat kFmtD15S1 = 73;
inline constexpr DisplayFormat kFmtD24S8 = 75;
inline constexpr DisplayFormat kFmtD16 = 80;
inline constexpr DisplayFormat kFmtD24X8 = 77;
inline constexpr DisplayFormat kFmtD24X4S4 = 79;
inline constexpr DisplayFormat kFmtVertexData = 100;
inline constexpr DisplayFormat kFmtIndex16 = 101;
inline constexpr DisplayFormat kFmtIndex32 = 102;

// The texture formats the display probes for every mode, in probing order;
// the index of a format here is its first descriptor field.
inline constexpr DisplayFormat kTextureCandidates[] = {
    kFmtR8G8B8,   kFmtA8R8G8B8,  kFmtX8R8G8B8,    kFmtR5G6B5,    kFmtX1R5G5B5,   kFmtA1R5G5B5,
    kFmtA4R4G4B4, kFmtR3G3B2,    kFmtA8,          kFmtA8R3G3B2,  kFmtX4R4G4B4,   kFmtA8P8,
    kFmtP8,       kFmtL8,        kFmtA8L8,        kFmtA4L4,      kFmtV8U8,       kFmtL6V5U5,
    kFmtX8L8V8U8, kFmtQ8W8V8U8,  kFmtV16U16,      kFmtW11V11U10, kFmtUYVY,       kFmtYUY2,
    kFmtDXT1,     kFmtDXT2,      kFmtDXT3,        kFmtDXT4,      kFmtDXT5,       kFmtD16Lockable,
    kFmtD32,      kFmtD15S1,     kFmtD24S8,       kFmtD16,       kFmtD24X8,      kFmtD24X4S4,
    kFmtVertexData, kFmtIndex16, kFmtIndex32};
inline constexpr int kTextureCandidateCount =
    static_cast<int>(sizeof(kTextureCandidates) / sizeof(kTextureCandidates[0]));

// Kind bits of a description.
inline constexpr uint32_t kFormatColour = 0x4;
inline constexpr uint32_t kFormatDepth = 0x8;
inline constexpr uint32_t kFormatStencil = 0x10;
inline constexpr uint32_t kFormatCompressed = 0x40;

struct ChannelDesc {
  uint32_t mask = 0;
  int16_t bits = 0;
  int16_t shift = 0;
};

struct PixelFormatDesc {
  int32_t candidateIndex = 0;  // index in kTextureCandidates
  uint32_t kind = 0;
  uint32_t bitsPerPixel = 0;  // compressed formats: bits per texel (DXT1 4, others 8)
  ChannelDesc red, green, blue, alpha;
  ChannelDesc depth, stencil;
};

// 1 with the description of a known colour, depth or compressed format
// (R8G8B8 ... X4R4G4B4, D16_LOCKABLE ... D24X4S4, DXT1 ... DXT5); 0 with an
// all-zero description for any other code.
int DescribePixelFormat(DisplayFormat format, PixelFormatDesc* desc);

// The format facts a display-mode record carries behind its mode words.
inline constexpr uint32_t kModeKindColour = 0x1000000;
inline constexpr uint32_t kModeKindDepthOnly = 0x400;      // D32 and D24X8
inline constexpr uint32_t kModeKindDepthStencil = 0x4400;  // D15S1 and D24X4S4
struct ModeFormat {
  uint32_t kind = 0;         // kModeKind...; 0 for D16_LOCKABLE, D16 and D24S8
  int16_t bitsPerPixel = 0;  // depth bits for depth formats
  int16_t alphaBits = 0;     // stencil bits for depth formats
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

// True with the facts of the colour formats R8G8B8 to A4R4G4B4 (codes 20
// to 26) and the depth formats D16_LOCKABLE ... D24X4S4; false with
// all-zero facts for any other code.
bool DescribeModeFormat(DisplayFormat format, ModeFormat* facts);

// Bytes from one pixel to the next for the uncompressed colour and depth
// formats the surfaces store (8, 16, 24 or 32 bits); 0 for any other.
int FormatBytesPerPixel(DisplayFormat format);

// True for DXT1 to DXT5 (4x4 blocks of 8 or 16 bytes).
bool IsBlockCompressed(DisplayFormat format);

// Bytes of one row of blocks (compressed) or pixels (others) and the number
// of such rows, for a level of the given size; 0 rows for an unknown format.
struct LevelLayout {
  uint32_t rowBytes = 0;
  uint32_t rows = 0;
};
LevelLayout LayoutOf(DisplayFormat format, uint32_t width, uint32_t height);

// One pixel value of an uncompressed colour format to 0xAARRGGBB and back.
// Formats without alpha read as opaque; channels are widened by repeating
// their top bits, and narrowed by dropping low bits.
uint32_t PixelToArgb(const PixelFormatDesc& desc, uint32_t value);
uint32_t ArgbToPixel(const PixelFormatDesc& desc, uint32_t argb);

// Reads and writes one pixel of `bytes` (1..4) bytes, little-endian.
uint32_t LoadPixel(const uint8_t* at, int bytes);
void StorePixel(uint8_t* at, int bytes, uint32_t value);

}  // namespace platform
