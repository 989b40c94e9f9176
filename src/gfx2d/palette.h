#pragma once
// Palettes and 8-bit colour tables. A palette block is a 32-bit header
// (flag bits low, entry count in the high 16 bits) followed by entries of
// three unsigned 32-bit fractions whose top byte is the 8-bit component. A
// block of n entries has room for n + 1: 12 * n + 16 bytes. Whoever builds a
// palette keeps the invariant that the block holds every entry its header
// counts (and 256 with kPaletteRoom256).
//
// Main thread only.

#include <cstddef>
#include <cstdint>

#include "gfx2d/ebm.h"

namespace gfx2d {

// Header flag bits.
inline constexpr uint32_t kPaletteRoom256 = 0x1;  // room for 256 entries (3088 bytes)
inline constexpr uint32_t kPalette16Bit = 0x2;    // palette block of a 16-bit bitmap
inline constexpr uint32_t kPalette24Bit = 0x4;    // of a 24- or 32-bit bitmap

// Bytes of the palette block of a 16-, 24- or 32-bit bitmap.
inline constexpr int32_t kDeepPaletteBytes = 3088;

struct EbmPaletteEntry {
  uint32_t red, green, blue;
};

struct EbmPalette {
  uint32_t header;

  int count() const { return static_cast<int>(header >> 16); }
  uint32_t flags() const { return header & 0xFFFF; }
  void setCount(int n) { header = (header & 0xFFFF) | (static_cast<uint32_t>(n) << 16); }
  // Entries follow the header directly.
  EbmPaletteEntry* entries() { return reinterpret_cast<EbmPaletteEntry*>(this + 1); }
  const EbmPaletteEntry* entries() const {
    return reinterpret_cast<const EbmPaletteEntry*>(this + 1);
  }
};
static_assert(sizeof(EbmPalette) == 4 && sizeof(EbmPaletteEntry) == 12);

// Bytes of a palette block with room for `entries` (+ 1).
constexpr size_t EbmPaletteBytes(int entries) { return 12 * static_cast<size_t>(entries) + 16; }

// An 8-bit component as a palette fraction (byte * 0x01010101).
constexpr uint32_t ComponentFraction(uint8_t c) { return c * 0x01010101u; }

// The 0xRRGGBB colour of a palette entry: the top byte of each fraction.
uint32_t PaletteEntryToRgb(uint32_t red, uint32_t green, uint32_t blue);

// Fills the 512-byte colour table of an 8-bit bitmap with its first
// min(count, 256) palette entries in the screen's 16-bit layout; every bit
// of a word that belongs to no channel is set (so a 555 layout gets bit 15).
// Nothing without a screen, a palette or a table of at least 512 bytes.
void PaletteTo16Bit(const EbmContext& ctx, Ebm* ebm);

// Fills the 768-byte colour table: the three bytes of each entry at the
// screen's red, green and blue byte positions. Nothing without a screen, a
// palette or a table of at least 768 bytes, or when a channel lies outside
// the three bytes.
void PaletteTo24Bit(const EbmContext& ctx, Ebm* ebm);

// Closest-colour remap of every chunky 8-bit bitmap of the chain starting at
// `chain` onto `target` (index 0 stays 0; the search covers target entries
// 1 .. count - 1), each pixel shifted by the screen's planeShift, then the
// colour tables rebuilt. A target marked kPalette16Bit or kPalette24Bit only
// rebuilds the first bitmap's colour tables. Nothing without the screen's
// square table. Light bitmaps, which carry no palette, are skipped.
void RemapToPalette(EbmContext& ctx, const EbmPalette* target, Ebm* chain);

// Makes `bitmap` use the palette and colour table of `donor` (an 8-bit
// bitmap is first remapped onto a deeper donor's palette). Its own palette
// and colour table are freed; the shared ones stay the donor's.
void ShareEbmPalette(EbmContext& ctx, Ebm* bitmap, Ebm* donor);

// Copies source entries first .. first + count - 1 to destination entries
// destFirst onwards, growing the destination's own palette as needed and
// raising its count; count -1 copies as many as fit (256 entries with
// kPaletteRoom256, else the destination's count). The count is always cut
// to the entries the source holds. 1 on success (also when destination is
// source); 0 when nothing could be copied: a light destination, a source
// without palette, a destination that does not own its palette, a
// single-block destination whose palette is too small, negative positions,
// a count below -1, a count beyond 65535 entries or no memory.
int CopyEbmPalette(EbmContext& ctx, Ebm* destination, Ebm* source, int first, int destFirst,
                   int count);

// Builds the screen's square table once; 0 when memory runs out.
int InitSquareTable(Screen& screen);

}  // namespace gfx2d
