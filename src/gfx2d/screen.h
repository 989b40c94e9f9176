#pragma once
// The screen as the 2D side sees it: the bitmaps drawn on and the pixel
// format facts of the display device. The bitmap and colour code reads the
// layout fields and the square table; opening, flipping and the display
// list belong to the screen code proper. Every field starts at zero, as in
// the zero-filled record the screen code allocates.

#include <cstdint>

namespace gfx2d {

struct Ebm;

// Screen flag bits.
inline constexpr uint32_t kScreenDoubleBuffered = 0x20;
inline constexpr uint32_t kScreenRestrictedPalette = 0x40;  // also: clear viewports at the flip
inline constexpr uint32_t kScreenDepth15To23 = 0x800;
inline constexpr uint32_t kScreenDepth24Up = 0x1000;
inline constexpr uint32_t kScreenPlainWindow = 0x2000;  // a window without a device
inline constexpr uint32_t kScreenParity = 0x100000;     // toggled at every flip
inline constexpr uint32_t kScreenTwoBuffersPerPage = 0x2000000;
inline constexpr uint32_t kScreenWindowed = 0x8000000;

struct Screen {
  Ebm* videoEbm = nullptr;       // "VideoEBM", the bitmap drawn on
  Ebm* backBufferEbm = nullptr;  // "BackBufferEBM", with kScreenDoubleBuffered
  Ebm* buffer3 = nullptr;
  Ebm* buffer4 = nullptr;
  uint32_t flags = 0;
  // 256 entries i * i (counted allocation, made by InitSquareTable and owned
  // by the screen); colour distances are sums of three entries.
  uint32_t* squareTable = nullptr;
  // Shift applied to palette indexes written into 8-bit destinations.
  int8_t planeShift = 0;
  // The device pixel layout: bit position and width of each channel in a
  // pixel value. For 24- and 32-bit pixels a channel at position p lives in
  // byte p / 8 (byte 0 the lowest in memory).
  int16_t redShift = 0, redBits = 0;
  int16_t greenShift = 0, greenBits = 0;
  int16_t blueShift = 0, blueBits = 0;
  int16_t alphaShift = 0, alphaBits = 0;
  int32_t spanFactor = 0;  // 16.16: 4:3 screens side by side (1.0 to 3.0 once open)
  int32_t aspect = 0;      // 16.16: 0.75 once open
  int32_t reserved[2] = {};
  int16_t adapterCount = 0;
  int32_t adapterTable[64] = {};
};

// Sets the six layout fields of `screen` (alpha untouched).
inline void SetScreenLayout(Screen& screen, int redShift, int redBits, int greenShift,
                            int greenBits, int blueShift, int blueBits) {
  screen.redShift = static_cast<int16_t>(redShift);
  screen.redBits = static_cast<int16_t>(redBits);
  screen.greenShift = static_cast<int16_t>(greenShift);
  screen.greenBits = static_cast<int16_t>(greenBits);
  screen.blueShift = static_cast<int16_t>(blueShift);
  screen.blueBits = static_cast<int16_t>(blueBits);
}

}  // namespace gfx2d
