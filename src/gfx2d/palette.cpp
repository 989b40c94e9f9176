/*
 * Derives screen-format colour tables from palettes, remaps 8-bit pixels onto another palette, and
 * shares or copies palettes between bitmaps. The channel layout and the square table come from
 * ctx.screen, so InitSquareTable must have run before RemapToPalette can do anything.
 * RemapToPalette keeps its last index table in ctx.remap and reuses it while the colours on both
 * sides stay the same. ShareEbmPalette remaps first when the donor is deeper, then swaps pointers;
 * CopyEbmPalette may reallocate the block and then refreshes the tables and the device. A
 * paletteSize of 0 beside a palette marks one that belongs to another bitmap.
 */
#include "gfx2d/palette.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/memory.h"

namespace gfx2d {
namespace {

using foundation::kMemClear;
using foundation::MemAlloc;
using foundation::MemFree;

bool IsLight(const Ebm& e) { return (e.flags & kEbmLight) != 0; }

// The top `bits` bits of a palette fraction.
uint32_t TopBits(uint32_t fraction, int bits) {
  // Both ends are handled apart because shifting a 32-bit value by 32 is undefined. Otherwise
  // 0x84848484 with 6 bits gives 0x21.
  if (bits <= 0) return 0;
  if (bits >= 32) return fraction;
  return fraction >> (32 - bits);
}

// `value` placed at `shift` within a 16-bit word; layouts from the device
// are trusted for nothing beyond that.
uint32_t Place16(uint32_t value, int shift) {
  if (shift < 0 || shift >= 16) return 0;
  return (value << shift) & 0xFFFF;
}

// The bits a channel occupies: 5 bits at shift 11 give 31 << 11 = 0xF800. Widths of 16 and more
// use a constant, which keeps the shift below 32.
uint32_t ChannelMask16(int shift, int bits) {
  if (bits <= 0) return 0;
  uint32_t ones = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
  return Place16(ones, shift);
}

uint8_t Top8(uint32_t fraction) { return uint8_t(fraction >> 24); }

void RebuildColourTables(const EbmContext& ctx, Ebm* e) {
  if ((e->flags & kEbmColourTable24) != 0) PaletteTo24Bit(ctx, e);
  if ((e->flags & kEbmColourTable16) != 0) PaletteTo16Bit(ctx, e);
}

// True when the remembered table was built for this source and target.
bool RemapTableFits(const RemapState& s, const EbmPalette& source, int sourceCount,
                    const uint8_t (*target)[3], int targetCount) {
  // Compares colours, not addresses, so a palette edited in place is noticed. Equal counts are
  // required first, which makes the comparisons below cover the same entries on both sides.
  if (!s.valid || s.sourceCount != sourceCount || s.targetCount != targetCount) return false;
  if (std::memcmp(s.target, target, size_t(targetCount) * 3) != 0) return false;
  const EbmPaletteEntry* entries = source.entries();
  // Starts at 1 because source index 0 maps to 0 whatever its colour is.
  for (int k = 1; k < sourceCount; ++k) {
    if (s.source[k][0] != Top8(entries[k].red) || s.source[k][1] != Top8(entries[k].green) ||
        s.source[k][2] != Top8(entries[k].blue)) {
      return false;
    }
  }
  return true;
}

// Both counts must be at most 256, which RemapToPalette ensures. The component differences lie in
// 0 to 255 and so stay within the 256 squares.
void BuildRemapTable(RemapState& s, const EbmPalette& source, int sourceCount,
                     const uint8_t (*target)[3], int targetCount, const uint32_t* square,
                     int planeShift) {
  const EbmPaletteEntry* entries = source.entries();
  // Index 0 and indexes at or past sourceCount keep this 0, so a pixel without a palette entry
  // becomes 0.
  std::memset(s.table, 0, sizeof s.table);
  std::memcpy(s.target, target, size_t(targetCount) * 3);
  for (int k = 1; k < sourceCount; ++k) {
    const uint8_t r = Top8(entries[k].red), g = Top8(entries[k].green), b = Top8(entries[k].blue);
    s.source[k][0] = r;
    s.source[k][1] = g;
    s.source[k][2] = b;
    // Stays 0 when the target has one entry or none, as the search then has no candidates.
    int best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (int j = 1; j < targetCount; ++j) {
      uint64_t d = uint64_t(square[std::abs(r - target[j][0])]) +
                   square[std::abs(g - target[j][1])] + square[std::abs(b - target[j][2])];
      // Strictly less, so the first of equally near colours wins.
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
        // An exact match cannot be beaten, and later equals would lose anyway.
        if (d == 0) break;
      }
    }
    s.table[k] = uint8_t(best << planeShift);
  }
  s.sourceCount = sourceCount;
  s.targetCount = targetCount;
  s.valid = true;
}

}  // namespace

uint32_t PaletteEntryToRgb(uint32_t red, uint32_t green, uint32_t blue) {
  // The right shift comes first to drop the 24 low bits, which would otherwise spill into the
  // neighbouring channels.
  return (red >> 24) << 16 | (green >> 24) << 8 | blue >> 24;
}

void PaletteTo16Bit(const EbmContext& ctx, Ebm* e) {
  if (e == nullptr || IsLight(*e) || e->palette == nullptr || e->colourTable == nullptr ||
      e->colourTableSize < 512 || ctx.screen == nullptr) {
    return;
  }
  const Screen& s = *ctx.screen;
  // For a 555 layout the masks join to 0x7FFF, which leaves 0x8000 to be set in every word; for
  // 565 nothing is left.
  const uint32_t unused =
      0xFFFF & ~(ChannelMask16(s.redShift, s.redBits) | ChannelMask16(s.greenShift, s.greenBits) |
                 ChannelMask16(s.blueShift, s.blueBits));
  // A palette can count more than 256 entries after CopyEbmPalette has grown it, but the table is
  // only required to hold 256 words.
  const int n = std::min(e->palette->count(), 256);
  const EbmPaletteEntry* entries = e->palette->entries();
  for (int i = 0; i < n; ++i) {
    uint32_t word = Place16(TopBits(entries[i].red, s.redBits), s.redShift) |
                    Place16(TopBits(entries[i].green, s.greenBits), s.greenShift) |
                    Place16(TopBits(entries[i].blue, s.blueBits), s.blueShift) | unused;
    uint16_t w = uint16_t(word);
    // Copied as bytes because colourTable is a byte buffer; the word keeps the host's byte order.
    std::memcpy(e->colourTable + size_t(2) * i, &w, 2);
  }
}

void PaletteTo24Bit(const EbmContext& ctx, Ebm* e) {
  if (e == nullptr || IsLight(*e) || e->palette == nullptr || e->colourTable == nullptr ||
      e->colourTableSize < 768 || ctx.screen == nullptr) {
    return;
  }
  const Screen& s = *ctx.screen;
  const int rb = s.redShift / 8, gb = s.greenShift / 8, bb = s.blueShift / 8;
  // The shifts themselves are tested for a negative sign, since -1 / 8 is 0 and would pass as byte
  // 0.
  if (s.redShift < 0 || s.greenShift < 0 || s.blueShift < 0 || rb > 2 || gb > 2 || bb > 2) return;
  const int n = std::min(e->palette->count(), 256);
  const EbmPaletteEntry* entries = e->palette->entries();
  for (int i = 0; i < n; ++i) {
    uint8_t* out = e->colourTable + size_t(3) * i;
    out[rb] = uint8_t(TopBits(entries[i].red, s.redBits));
    out[gb] = uint8_t(TopBits(entries[i].green, s.greenBits));
    out[bb] = uint8_t(TopBits(entries[i].blue, s.blueBits));
  }
}

void RemapToPalette(EbmContext& ctx, const EbmPalette* target, Ebm* chain) {
  if (target == nullptr || chain == nullptr) return;
  if ((target->flags() & (kPalette16Bit | kPalette24Bit)) != 0) {
    RebuildColourTables(ctx, chain);
    return;
  }
  // A light head ends the call for the whole chain, whereas a light bitmap further on is just
  // passed over.
  if (IsLight(*chain)) return;
  if (ctx.screen == nullptr || ctx.screen->squareTable == nullptr) return;
  const int planeShift = std::clamp<int>(ctx.screen->planeShift, 0, 7);

  const int targetCount = std::min(target->count(), 256);
  // The target reduced to bytes once, in the form that the remembered table is compared with.
  uint8_t colours[256][3];
  for (int j = 0; j < targetCount; ++j) {
    colours[j][0] = Top8(target->entries()[j].red);
    colours[j][1] = Top8(target->entries()[j].green);
    colours[j][2] = Top8(target->entries()[j].blue);
  }

  for (Ebm* e = chain; e != nullptr; e = e->next) {
    // Only chunky 8-bit pixels are palette indexes; planar bytes would be
    // scrambled by a byte-wise remap.
    const bool remappable = !IsLight(*e) && (e->flags & kEbmChunky) != 0 && e->bytesPerPixel == 1 &&
                            e->palette != nullptr && e->pixels != nullptr;
    if (remappable) {
      const uint64_t bytes = uint64_t(e->pitch > 0 ? e->pitch : 0) * uint64_t(e->height);
      // The loop below covers whole rows, padding included, so pitch times height must fit in the
      // pixel memory; otherwise the bitmap is left alone.
      if (bytes <= EbmPixelBytes(*e)) {
        const int n = std::min(e->palette->count(), 256);
        RemapState& s = ctx.remap;
        // Bitmaps in a row with the same colours share one table; a different palette replaces it.
        if (!RemapTableFits(s, *e->palette, n, colours, targetCount)) {
          BuildRemapTable(s, *e->palette, n, colours, targetCount, ctx.screen->squareTable,
                          planeShift);
        }
        for (uint64_t i = 0; i < bytes; ++i) e->pixels[i] = s.table[e->pixels[i]];
        RebuildColourTables(ctx, e);
      }
    }
    // Ends a circular chain once it leads back to its start.
    if (e->next == chain) break;
  }
}

void ShareEbmPalette(EbmContext& ctx, Ebm* bitmap, Ebm* donor) {
  if (bitmap == nullptr || donor == nullptr || bitmap == donor || IsLight(*bitmap) ||
      IsLight(*donor)) {
    return;
  }
  if (bitmap->depth <= 8 && donor->depth > 8 && donor->palette != nullptr) {
    const uint32_t saved = donor->palette->header;
    // With the depth bits set, RemapToPalette would stop after rebuilding colour tables, so they
    // are hidden during the call and put back after it. The remap must precede the pointer swap,
    // as it reads the bitmap's old palette.
    donor->palette->header &= ~(kPalette16Bit | kPalette24Bit);
    RemapToPalette(ctx, donor->palette, bitmap);
    donor->palette->header = saved;
  }
  // A palette inside the bitmap's own block goes with that block and must not be freed by itself.
  const bool inOwnBlock = (bitmap->flags & kEbmSingleBlock) != 0 && bitmap->depth <= 8;
  if (bitmap->paletteSize != 0 && !inOwnBlock) MemFree(bitmap->palette);
  bitmap->palette = donor->palette;
  // Shared: freed with the donor only.
  bitmap->paletteSize = 0;

  if (!bitmap->colourTableShared) MemFree(bitmap->colourTable);
  bitmap->colourTable = donor->colourTable;
  bitmap->colourTableSize = donor->colourTableSize;
  // With no donor table nothing is shared, and a table allocated for this bitmap later is its own.
  bitmap->colourTableShared = donor->colourTable != nullptr;
}

int CopyEbmPalette(EbmContext& ctx, Ebm* dest, Ebm* source, int first, int destFirst, int count) {
  if (dest == nullptr || source == nullptr) return 0;
  if (dest == source) return 1;
  if (IsLight(*dest)) return 0;
  if (first < 0 || destFirst < 0 || count < -1) return 0;
  const EbmPalette* from = IsLight(*source) ? nullptr : source->palette;
  if (from == nullptr) return 0;
  if ((dest->flags & kEbmOwnsPalette) == 0) return 0;
  // A palette with size 0 is borrowed; writing to it would change the donor.
  if (dest->palette != nullptr && dest->paletteSize == 0) return 0;

  const int64_t sourceCount = from->count();
  // 64 bits wide, so that sums and differences of int arguments cannot overflow.
  int64_t c = count;
  if (c == -1) {
    const int64_t room = dest->palette == nullptr                          ? 0
                         : (dest->palette->flags() & kPaletteRoom256) != 0 ? 256
                                                                           : dest->palette->count();
    c = std::min(sourceCount - first, room - destFirst);
  }
  // Never read past the entries the source holds, whatever its flags say.
  c = std::min(c, sourceCount - first);
  // Negative when `first` lies past the source, as 256 - 300 = -44. Zero is let through and counts
  // as success.
  if (c < 0) return 0;
  const int64_t end = int64_t(destFirst) + c;
  // The header has 16 bits for the count: 65530 + 10 = 65540 does not fit.
  if (end > 0xFFFF) return 0;

  const uint64_t needed = EbmPaletteBytes(int(end));
  if ((dest->flags & kEbmSingleBlock) != 0 && uint64_t(dest->paletteSize) < needed) return 0;
  EbmPalette* to = dest->palette;
  EbmPalette* old = nullptr;
  if (to == nullptr || uint64_t(dest->paletteSize) < needed) {
    // Cleared memory makes entries between the old end and destFirst black. The old block is
    // copied in with its header, so flags and count carry over.
    to = static_cast<EbmPalette*>(MemAlloc(size_t(needed), kMemClear));
    if (to == nullptr) return 0;
    if (dest->palette != nullptr) std::memcpy(to, dest->palette, size_t(dest->paletteSize));
    old = dest->palette;
  }
  // The source may share the old block: copy before freeing it.
  std::memmove(to->entries() + destFirst, from->entries() + first,
               size_t(c) * sizeof(EbmPaletteEntry));
  if (to != dest->palette) {
    MemFree(old);
    dest->palette = to;
    dest->paletteSize = int32_t(needed);
  }
  // The count is raised but never lowered, so a copy into the middle keeps the entries behind it.
  if (to->count() < end) to->setCount(int(end));

  const EbmDeviceOps* ops = ctx.device;
  const bool isVideo = ctx.screen != nullptr && ctx.screen->videoEbm == dest;
  if (isVideo && dest->depth == 8 && ops != nullptr && ops->setDevicePalette != nullptr) {
    ops->setDevicePalette(ctx, dest);
  }
  // An 8-bit or shallower bitmap needs the matching flag; a deep one gets its table refreshed only
  // while it is the screen's video bitmap.
  if (((dest->flags & kEbmColourTable24) != 0 && dest->depth <= 8) ||
      (isVideo && (dest->depth == 24 || dest->depth == 32))) {
    PaletteTo24Bit(ctx, dest);
  }
  if (((dest->flags & kEbmColourTable16) != 0 && dest->depth <= 8) ||
      (isVideo && dest->depth == 16)) {
    PaletteTo16Bit(ctx, dest);
  }
  if (dest->surface != nullptr && ops != nullptr && ops->uploadPalette != nullptr) {
    ops->uploadPalette(ctx, dest);
  }
  return 1;
}

int InitSquareTable(Screen& screen) {
  // A repeated call keeps the existing table, so pointers to it stay good.
  if (screen.squareTable != nullptr) return 1;
  auto* table = static_cast<uint32_t*>(MemAlloc(256 * sizeof(uint32_t), kMemClear));
  if (table == nullptr) return 0;
  for (uint32_t i = 0; i < 256; ++i) table[i] = i * i;
  screen.squareTable = table;
  return 1;
}

}  // namespace gfx2d
