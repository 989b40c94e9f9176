// Single-bitmap workers: pixels, spans, lines, glyphs, tints, rectangle
// fills, halving, RGB import and the ellipses built on spans and pixels.

#include <algorithm>
#include <cstring>

#include "foundation/fixed_math.h"
#include "gfx2d/raster.h"
#include "gfx2d/raster_internal.h"

namespace gfx2d {

using namespace raster_detail;

// Saturating lookup: entry 256 + v holds v limited to 0..255, for v from -256 to 511. The tint
// workers index it at 255 + offset + value, so an offset adds one less than its own number: offset
// 9 on value 128 reads entry 392, which holds 136.
const std::array<uint8_t, 768> kSaturation = [] {
  std::array<uint8_t, 768> t{};
  for (int i = 0; i < 768; ++i) t[i] = static_cast<uint8_t>(ClampInt(i - 256, 0, 255));
  return t;
}();

namespace {

// --- Planar helpers --------------------------------------------------------

inline uint8_t* PlaneRow(const Ebm& e, int plane, int y) {
  // Planes lie planeStep bytes apart, so the same row of another plane is a constant distance from
  // plane 0's row. The cast makes the product pointer-sized before it is added.
  return RowAddress(e, y) + static_cast<ptrdiff_t>(plane) * e.planeStep;
}

// Lowest byte first: 0x112233 is stored as 33 22 11. Exactly three bytes are touched, which is why
// the 32-bit writers built on this keep a pixel's fourth byte.
inline void Store24(uint8_t* p, uint32_t colour) {
  p[0] = static_cast<uint8_t>(colour);
  p[1] = static_cast<uint8_t>(colour >> 8);
  p[2] = static_cast<uint8_t>(colour >> 16);
}

// --- Put pixel -------------------------------------------------------------

void PutPixel16(RasterState&, Ebm& e, int x, int y, uint32_t colour) {
  // No bounds test here or in the other put-pixel workers; x and y must already lie inside the
  // bitmap, as OutlineEllipse and ClippedLine check before they store. Widening x first keeps the
  // byte offset out of int arithmetic.
  Store16(RowAddress(e, y) + 2 * ptrdiff_t{x}, colour);
}
void PutPixel24(RasterState&, Ebm& e, int x, int y, uint32_t colour) {
  Store24(RowAddress(e, y) + 3 * ptrdiff_t{x}, colour);
}
void PutPixel32(RasterState&, Ebm& e, int x, int y, uint32_t colour) {
  // Four-byte stride but a three-byte store, so the fourth byte survives. SpanFill32 differs here:
  // it clears that byte.
  Store24(RowAddress(e, y) + 4 * ptrdiff_t{x}, colour);
}
void PutPixelPlanar(RasterState&, Ebm& e, int x, int y, uint32_t colour) {
  // The low three bits of x pick the bit within a byte and x >> 3 picks the byte: x = 9 is bit
  // position 1 of byte 1. Every plane holds the pixel at that same place.
  const uint8_t bit = kBitTable[x & 7];
  for (int plane = 0; plane < e.depth; ++plane) {
    uint8_t& b = PlaneRow(e, plane, y)[x >> 3];
    // Shifting a 32-bit colour by 32 or more is undefined, so planes from 32 up skip the shift and
    // take the clearing branch.
    if (plane < 32 && ((colour >> plane) & 1) != 0) {
      b |= bit;
    } else {
      // Clearing matters as much as setting: without it a new colour would be merged with the bits
      // of the old one.
      b &= static_cast<uint8_t>(~bit);
    }
  }
}

// --- Get pixel -------------------------------------------------------------

uint32_t GetPixel8(const Ebm& e, int x, int y) { return RowAddress(e, y)[x]; }
uint32_t GetPixel16(const Ebm& e, int x, int y) {
  return Load16(RowAddress(e, y) + 2 * ptrdiff_t{x});
}
uint32_t GetPixel24(const Ebm& e, int x, int y) {
  const uint8_t* p = RowAddress(e, y) + 3 * ptrdiff_t{x};
  // Byte 0 goes to the top, the reverse of Store24's order. A pixel stored from colour 0x112233
  // therefore reads back as 0x332211, and a caller must not compare the result directly with the
  // colour it wrote.
  return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}
// The result is the pixel's third byte alone, not a 24-bit value: stored 0x112233 gives 0x11.
uint32_t GetPixel32(const Ebm& e, int x, int y) { return RowAddress(e, y)[4 * x + 2]; }
uint32_t GetPixelPlanar(const Ebm& e, int x, int y) {
  uint32_t value = 0;
  const uint8_t bit = kBitTable[x & 7];
  // Runs from the highest plane down, so each shift makes room for the next lower plane and plane
  // 0 ends up as bit 0. Set bits in planes 0, 1 and 3 give 0xB. Planes past 32 are ignored because
  // the result has no room for them.
  for (int plane = std::min<int>(e.depth, 32) - 1; plane >= 0; --plane) {
    value = value << 1 | ((PlaneRow(e, plane, y)[x >> 3] & bit) != 0 ? 1u : 0u);
  }
  return value;
}
uint32_t GetPixelByte16(const Ebm& e, int x, int y) {
  // Looks at the pixel's first byte only and keeps bits 0, 1, 2 and 4 of it; the second byte has
  // no influence.
  return RowAddress(e, y)[2 * ptrdiff_t{x}] & 0x17;
}
uint32_t GetPixelByte24(const Ebm& e, int x, int y) { return RowAddress(e, y)[3 * x + 2]; }

// --- Span fill -------------------------------------------------------------

void SpanFill8(RasterState&, Ebm& e, int x0, int x1, int y, uint32_t colour) {
  // x1 is inclusive in all span workers, hence the + 1. The arguments must satisfy x0 <= x1,
  // because a more strongly reversed span would turn into a huge unsigned length.
  std::memset(RowAddress(e, y) + x0, static_cast<uint8_t>(colour), size_t(x1 - x0) + 1);
}
void SpanFill16(RasterState&, Ebm& e, int x0, int x1, int y, uint32_t colour) {
  uint8_t* p = RowAddress(e, y) + 2 * ptrdiff_t{x0};
  const uint16_t w = static_cast<uint16_t>(colour);
  // memcpy stores the two bytes without asking for an aligned address. A reversed span simply
  // skips the loop.
  for (int x = x0; x <= x1; ++x, p += 2) std::memcpy(p, &w, 2);
}
void SpanFill24(RasterState&, Ebm& e, int x0, int x1, int y, uint32_t colour) {
  uint8_t* p = RowAddress(e, y) + 3 * ptrdiff_t{x0};
  for (int x = x0; x <= x1; ++x, p += 3) Store24(p, colour);
}
void SpanFill32(RasterState&, Ebm& e, int x0, int x1, int y, uint32_t colour) {
  uint8_t* p = RowAddress(e, y) + 4 * ptrdiff_t{x0};
  // The mask makes the top byte 0 and the store covers all four bytes, so this fill resets the
  // fourth byte, which PutPixel32 and RectFill32 leave alone.
  const uint32_t v = colour & 0xFFFFFF;
  for (int x = x0; x <= x1; ++x, p += 4) Store32(p, v);
}
// Whole bytes between masked end bytes; nothing is stored outside the span's
// bytes, so the last row of the last plane is never overrun.
void SpanFillPlanar(RasterState&, Ebm& e, int x0, int x1, int y, uint32_t colour) {
  const int first = x0 >> 3, last = x1 >> 3;
  // The leftmost pixel is the top bit of a byte. For x0 = 3 and x1 = 12 the start mask is 0x1F
  // (pixels 3 to 7) and the end mask is 0xF8 (pixels 8 to 12).
  const uint8_t startMask = static_cast<uint8_t>(0xFF >> (x0 & 7));
  const uint8_t endMask = static_cast<uint8_t>(0xFF << (7 - (x1 & 7)));
  for (int plane = 0; plane < e.depth; ++plane) {
    uint8_t* row = PlaneRow(e, plane, y);
    // One colour bit decides the whole span in this plane; planes from 32 up have no colour bit
    // and are cleared.
    const bool set = plane < 32 && ((colour >> plane) & 1) != 0;
    const auto apply = [&](uint8_t& b, uint8_t mask) {
      b = set ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
    };
    // When both ends share a byte the masks must be combined: x 1 to 6 gives 0x7F & 0xFE = 0x7E.
    // Applying them one after the other would also fill pixels 0 and 7.
    if (first == last) {
      apply(row[first], startMask & endMask);
      continue;
    }
    apply(row[first], startMask);
    // Only bytes strictly between the two ends are filled whole. The test skips the call for
    // neighbouring end bytes, where there is nothing in between.
    if (last - first > 1) std::memset(row + first + 1, set ? 0xFF : 0, size_t(last - first - 1));
    apply(row[last], endMask);
  }
}

// --- Lines -----------------------------------------------------------------

// Bresenham with the slope brought into the first octant: a negative slope
// mirrors y, a steep line swaps the axes, and the end points are ordered so
// the major coordinate increases. `plot` gets the pixels in bitmap space.
template <class Plot>
void Bresenham(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Plot plot) {
  // A horizontal or vertical line gives 0 and is not mirrored; the swaps below handle it alone.
  const bool mirrored = (x1 - x0) * (y1 - y0) < 0;
  if (mirrored) {
    y0 = -y0;
    y1 = -y1;
  }
  // Compares the extents after mirroring; from here on x0 and x1 may hold what were y values, and
  // the loop swaps them back before plotting.
  const bool steep = std::llabs(y1 - y0) > std::llabs(x1 - x0);
  if (steep) {
    std::swap(x0, y0);
    std::swap(x1, y1);
  }
  // The slope is no longer negative here, so ordering the major coordinate orders the minor one
  // too and dy cannot be below 0. It also makes a line drawn from either end cover the same
  // pixels.
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const int64_t dx = x1 - x0, dy = y1 - y0;
  // err is the midpoint decision scaled by 2 to stay in integers. For (0,0) to (5,2) it starts at
  // 4 - 5 = -1 and the rows come out as 0, 0, 1, 1, 2, 2.
  int64_t err = 2 * dy - dx;
  int64_t y = y0;
  // Both end points are included, so a line whose ends coincide still plots one pixel.
  for (int64_t x = x0; x <= x1; ++x) {
    int64_t px = x, py = y;
    if (steep) std::swap(px, py);
    if (mirrored) py = -py;
    plot(px, py);
    // The pixel is plotted before the step, so the step applies to the next column. An err of
    // exactly 0 stays on the current row.
    if (err > 0) {
      ++y;
      err -= 2 * dx;
    }
    err += 2 * dy;
  }
}

// Clips by testing each pixel instead of cutting the end points, so the visible part has exactly
// the pixels of the whole line. The price is a walk over the full length, even when the line lies
// entirely outside.
template <class Store>
void ClippedLine(Ebm& e, int x0, int y0, int x1, int y1, Store store) {
  const int64_t w = e.width, h = e.height;
  Bresenham(x0, y0, x1, y1, [&](int64_t x, int64_t y) {
    if (x >= 0 && x < w && y >= 0 && y < h) store(RowAddress(e, int(y)), int(x));
  });
}

void DrawLine16(RasterState&, Ebm& e, int x0, int y0, int x1, int y1, uint32_t colour) {
  ClippedLine(e, x0, y0, x1, y1,
              [colour](uint8_t* row, int x) { Store16(row + 2 * ptrdiff_t{x}, colour); });
}
// 24- and 32-bit bitmaps: three bytes at bytesPerPixel strides.
void DrawLine24(RasterState&, Ebm& e, int x0, int y0, int x1, int y1, uint32_t colour) {
  // Taking the stride from the bitmap lets kLineWorkers use this one function for both depths; at
  // a stride of 4 the fourth byte is stepped over.
  const int bpp = e.bytesPerPixel;
  ClippedLine(e, x0, y0, x1, y1,
              [=](uint8_t* row, int x) { Store24(row + bpp * ptrdiff_t{x}, colour); });
}

// --- Glyphs ----------------------------------------------------------------

template <class Store>
void GlyphLoop(Ebm& d, const Ebm& sheet, int sourceX, int sourceY, int width, int height, int x,
               int y, Store store) {
  // A negative source position draws nothing. Other limits are not tested here: the glyph must fit
  // the sheet on the right and below, and the target rectangle must lie inside the destination.
  if (sourceX < 0 || sourceY < 0) return;
  for (int j = 0; j < height; ++j) {
    const uint8_t* bits = sheet.pixels + static_cast<ptrdiff_t>(sourceY + j) * sheet.pitch;
    uint8_t* row = RowAddress(d, y + j);
    // Source x 6 starts at byte 0, bit 6; two pixels later the bit counter wraps and reading goes
    // on at byte 1, bit 0.
    int byte = sourceX >> 3, bit = sourceX & 7;
    for (int i = 0; i < width; ++i) {
      // Clear sheet bits store nothing, so the background shows through the glyph.
      if ((bits[byte] & kBitTable[bit]) != 0) store(row, x + i, y + j);
      if (++bit == 8) {
        bit = 0;
        ++byte;
      }
    }
  }
}

void Glyph8(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
            uint32_t colour) {
  GlyphLoop(d, s, sx, sy, w, h, x, y,
            [=](uint8_t* row, int px, int) { row[px] = static_cast<uint8_t>(colour); });
}
void Glyph16(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
             uint32_t colour) {
  GlyphLoop(d, s, sx, sy, w, h, x, y,
            [=](uint8_t* row, int px, int) { Store16(row + 2 * ptrdiff_t{px}, colour); });
}
void Glyph24(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
             uint32_t colour) {
  GlyphLoop(d, s, sx, sy, w, h, x, y,
            [=](uint8_t* row, int px, int) { Store24(row + 3 * ptrdiff_t{px}, colour); });
}
void Glyph32(RasterState&, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
             uint32_t colour) {
  GlyphLoop(d, s, sx, sy, w, h, x, y,
            [=](uint8_t* row, int px, int) { Store24(row + 4 * ptrdiff_t{px}, colour); });
}
void GlyphPlanar(RasterState& rs, Ebm& d, const Ebm& s, int sx, int sy, int w, int h, int x, int y,
                 uint32_t colour) {
  // The row pointer is no use for a planar pixel, whose bits are spread over all planes, so this
  // store goes through PutPixelPlanar with the coordinates.
  GlyphLoop(d, s, sx, sy, w, h, x, y,
            [&](uint8_t*, int px, int py) { PutPixelPlanar(rs, d, px, py, colour); });
}

// --- Tint spans ------------------------------------------------------------

inline int TintOffset(int offset) { return ClampInt(offset, -255, 256); }

void TintSpan8(RasterState& rs, Ebm& e, int x0, int x1, int y, int, int, int) {
  const uint8_t* remap = rs.currentRemap;
  // The three offsets are ignored for indexed pixels; the change comes entirely from the current
  // remap table. With none set the span stays as it is.
  if (remap == nullptr) return;
  uint8_t* row = RowAddress(e, y);
  for (int x = x0; x <= x1; ++x) row[x] = remap[row[x]];
}

void TintSpan16(RasterState& rs, Ebm& e, int x0, int x1, int y, int red, int green, int blue) {
  const Layout16 l = ScreenLayout16(rs);
  const Channel channels[3] = {l.red, l.green, l.blue};
  const int offsets[3] = {TintOffset(red), TintOffset(green), TintOffset(blue)};
  // Per channel: its value widened to 8 bits, plus the offset, narrowed back.
  uint8_t tables[3][256];
  for (int c = 0; c < 3; ++c) {
    // Shift between a channel's own width and 8 bits: 3 for a 5-bit channel, 2 for a 6-bit one.
    const int widen = 8 - channels[c].bits;
    for (uint32_t v = 0; v <= channels[c].mask(); ++v) {
      // For a 5-bit value 16 and offset 9, 16 << 3 is 128, the lookup gives 136, and 136 >> 3 is
      // 17. Building the tables once per span leaves only lookups in the pixel loop.
      tables[c][v] = static_cast<uint8_t>(kSaturation[255 + offsets[c] + (v << widen)] >> widen);
    }
  }
  // Bits that belong to no channel are carried over unchanged.
  const uint32_t keep = 0xFFFF & ~l.channels();
  uint8_t* p = RowAddress(e, y) + 2 * ptrdiff_t{x0};
  for (int x = x0; x <= x1; ++x, p += 2) {
    const uint32_t w = Load16(p);
    Store16(p, (w & keep) | l.red.put(tables[0][l.red.get(w)]) |
                   l.green.put(tables[1][l.green.get(w)]) | l.blue.put(tables[2][l.blue.get(w)]));
  }
}

void TintSpan24(RasterState& rs, Ebm& e, int x0, int x1, int y, int red, int green, int blue) {
  const Bytes24 b = ScreenBytes24(rs);
  // Each pointer is moved ahead by its offset, so tr[v] is directly the saturated v + offset - 1.
  // Offset 1 therefore leaves a channel as it is.
  const uint8_t* tr = kSaturation.data() + 255 + TintOffset(red);
  const uint8_t* tg = kSaturation.data() + 255 + TintOffset(green);
  const uint8_t* tb = kSaturation.data() + 255 + TintOffset(blue);
  uint8_t* p = RowAddress(e, y) + 3 * ptrdiff_t{x0};
  for (int x = x0; x <= x1; ++x, p += 3) {
    // The byte positions come from the screen's layout, not from a fixed order within the pixel.
    p[b.red] = tr[p[b.red]];
    p[b.green] = tg[p[b.green]];
    p[b.blue] = tb[p[b.blue]];
  }
}

// --- Rectangle fill --------------------------------------------------------

void RectFill8(RasterState&, Ebm& e, int x, int y, int w, int h, uint32_t colour) {
  // The width is converted to an unsigned length, so it must not be negative; a height of 0 or
  // less draws nothing.
  for (int j = 0; j < h; ++j) std::memset(RowAddress(e, y + j) + x, uint8_t(colour), size_t(w));
}
void RectFill16(RasterState& rs, Ebm& e, int x, int y, int w, int h, uint32_t colour) {
  // Turns a width into the inclusive right end that the span worker expects; width 0 gives an
  // empty span.
  for (int j = 0; j < h; ++j) SpanFill16(rs, e, x, x + w - 1, y + j, colour);
}
void RectFill24(RasterState& rs, Ebm& e, int x, int y, int w, int h, uint32_t colour) {
  for (int j = 0; j < h; ++j) SpanFill24(rs, e, x, x + w - 1, y + j, colour);
}
void RectFill32(RasterState&, Ebm& e, int x, int y, int w, int h, uint32_t colour) {
  for (int j = 0; j < h; ++j) {
    uint8_t* p = RowAddress(e, y + j) + 4 * ptrdiff_t{x};
    // Stores three bytes per pixel instead of calling SpanFill32, which would clear the fourth
    // byte.
    for (int i = 0; i < w; ++i, p += 4) Store24(p, colour);
  }
}

// --- RGB import --------------------------------------------------------------

template <class Store>
void ImportLoop(Ebm& e, const uint8_t* rgb, size_t bytes, int bpp, Store store) {
  // Whole triples only: a 10-byte buffer holds three pixels and its last byte is ignored.
  size_t pixelsLeft = bytes / 3;
  for (int y = 0; y < e.height && pixelsLeft > 0; ++y) {
    uint8_t* p = RowAddress(e, y);
    // The source is packed with no padding between rows, while each bitmap row starts at its own
    // address. When the data runs out, the last row is filled in part and the rest of the bitmap
    // is left untouched.
    const int n = static_cast<int>(std::min<size_t>(size_t(e.width), pixelsLeft));
    for (int x = 0; x < n; ++x, p += bpp, rgb += 3) store(p, rgb);
    pixelsLeft -= size_t(n);
  }
}

void ImportRgb16(RasterState&, Ebm& e, const uint8_t* rgb, size_t bytes) {
  ImportLoop(e, rgb, bytes, 2, [](uint8_t* p, const uint8_t* s) {
    // Fixed 5-6-5 packing with the first source byte on top; the screen layout is not consulted
    // here. Bytes 12 34 56 (hex) become 2 << 11 | 13 << 5 | 10 = 0x11AA.
    Store16(p, uint32_t(s[0] >> 3) << 11 | uint32_t(s[1] >> 2) << 5 | uint32_t(s[2] >> 3));
  });
}
void ImportRgb24(RasterState&, Ebm& e, const uint8_t* rgb, size_t bytes) {
  ImportLoop(e, rgb, bytes, 3, [](uint8_t* p, const uint8_t* s) { std::memcpy(p, s, 3); });
}
void ImportRgb32(RasterState&, Ebm& e, const uint8_t* rgb, size_t bytes) {
  ImportLoop(e, rgb, bytes, 4, [](uint8_t* p, const uint8_t* s) {
    std::memcpy(p, s, 3);
    // Unlike the 32-bit drawing workers that keep it, an import sets the fourth byte to 0.
    p[3] = 0;
  });
}

}  // namespace

// --- Named members -----------------------------------------------------------

void PutPixel8(RasterState&, Ebm& e, int x, int y, uint32_t colour) {
  RowAddress(e, y)[x] = static_cast<uint8_t>(colour);
}

void DrawLine8(RasterState&, Ebm& e, int x0, int y0, int x1, int y1, uint32_t colour) {
  ClippedLine(e, x0, y0, x1, y1,
              [colour](uint8_t* row, int x) { row[x] = static_cast<uint8_t>(colour); });
}

// The destination's size bounds the work, cut to half the source's.
static bool HalfSize(const Ebm& s, const Ebm& d, int& w, int& h) {
  // The division rounds down, so a 3-pixel side yields 1. That keeps source rows and columns 2n +
  // 1 inside the source for every destination pixel n.
  w = std::min<int>(d.width, s.width / 2);
  h = std::min<int>(d.height, s.height / 2);
  return w > 0 && h > 0;
}

// Each 2x2 block of indexes becomes the mean of the third byte of their
// 24-bit colour-table entries.
void HalvePixels8(RasterState& rs, const Ebm& s, Ebm& d) {
  int w, h;
  if (!HalfSize(s, d, w, h)) return;
  // The highest byte read below is 3 * 255 + 2 = 767, so 768 bytes cover all indexes. Without a
  // table the destination is left unchanged.
  const uint8_t* t = ColourTable(rs, s, 768, true);
  if (t == nullptr) return;
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = RowAddress(s, 2 * y);
    const uint8_t* b = RowAddress(s, 2 * y + 1);
    uint8_t* o = RowAddress(d, y);
    for (int x = 0; x < w; ++x) {
      // The result is an averaged table byte, not an index into the source's table. Entries of
      // 0xFF, 0, 0 and 0 give 63.
      const int sum = t[3 * a[2 * ptrdiff_t{x}] + 2] + t[3 * a[2 * ptrdiff_t{x} + 1] + 2] +
                      t[3 * b[2 * ptrdiff_t{x}] + 2] + t[3 * b[2 * x + 1] + 2];
      o[x] = static_cast<uint8_t>(sum >> 2);
    }
  }
}

void HalvePixels16(RasterState& rs, const Ebm& s, Ebm& d) {
  int w, h;
  if (!HalfSize(s, d, w, h)) return;
  const Layout16 l = ScreenLayout16(rs);
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = RowAddress(s, 2 * y);
    const uint8_t* b = RowAddress(s, 2 * y + 1);
    uint8_t* o = RowAddress(d, y);
    for (int x = 0; x < w; ++x) {
      const uint32_t p[4] = {Load16(a + 4 * ptrdiff_t{x}), Load16(a + 4 * ptrdiff_t{x} + 2),
                             Load16(b + 4 * ptrdiff_t{x}), Load16(b + 4 * ptrdiff_t{x} + 2)};
      uint32_t out = 0;
      for (const Channel& c : {l.red, l.green, l.blue}) {
        // Channels are summed separately so that a carry cannot spill into a neighbouring one: 31,
        // 0, 1 and 2 give 34 / 4 = 8. Source and destination are both taken to use the screen's
        // layout.
        out |= c.put((c.get(p[0]) + c.get(p[1]) + c.get(p[2]) + c.get(p[3])) / 4);
      }
      Store16(o + 2 * ptrdiff_t{x}, out);
    }
  }
}

template <int kBytes>
static void HalveBytes(const Ebm& s, Ebm& d) {
  int w, h;
  if (!HalfSize(s, d, w, h)) return;
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = RowAddress(s, 2 * y);
    const uint8_t* b = RowAddress(s, 2 * y + 1);
    uint8_t* o = RowAddress(d, y);
    for (int x = 0; x < w; ++x) {
      // One destination pixel advances the source by two pixels; a0 and a0 + kBytes are the upper
      // pair of the block, b0 and b0 + kBytes the lower one.
      const uint8_t* a0 = a + 2 * ptrdiff_t{kBytes} * x;
      const uint8_t* b0 = b + 2 * ptrdiff_t{kBytes} * x;
      // Three bytes at either pixel size, so halving a 32-bit bitmap does not write the
      // destination's fourth byte.
      for (int c = 0; c < 3; ++c) {
        o[kBytes * x + c] =
            static_cast<uint8_t>((a0[c] + a0[kBytes + c] + b0[c] + b0[kBytes + c]) >> 2);
      }
    }
  }
}

void HalvePixels24(RasterState&, const Ebm& s, Ebm& d) { HalveBytes<3>(s, d); }
void HalvePixels32(RasterState&, const Ebm& s, Ebm& d) { HalveBytes<4>(s, d); }

// --- Ellipses ----------------------------------------------------------------

bool EllipseSetup(int radius, int32_t aspect, EllipseDivide divide, EllipseTerms& out) {
  // Fills the terms for the ellipse walks: a is the squared radius, b the squared horizontal
  // half-width, radius^2 / aspect^2, with aspect in 16.16 fixed point. Radius 100 and aspect
  // 0x8000 (one half) give a = 10000 and b = 40000. On refusal out is not written.
  if (radius < 0 || radius > 0x7FFF) return false;
  const int64_t aspectSquared = foundation::FixMul(aspect, aspect);
  // A tiny aspect can square to 0 in fixed point, as 0x80 does, and both divisions below need a
  // divisor above 0.
  if (aspectSquared <= 0) return false;
  const int64_t a = int64_t{radius} * radius;
  int64_t b;
  if (divide == EllipseDivide::Float) {
    const double q = static_cast<double>(a) / (static_cast<double>(aspectSquared) / 65536.0);
    // Checked before the cast, because converting a double that does not fit the integer type is
    // undefined. The negated form refuses NaN as well.
    if (!(q < 2147483648.0)) return false;
    b = static_cast<int64_t>(q);
  } else {
    // With the radius at most 0x7FFF, a stays below 2^30 and the shifted value below 2^46, so this
    // cannot overflow.
    b = (a << 16) / aspectSquared;
  }
  // Beyond this the shape leaves the 16-bit coordinate space, and the
  // walk's terms could leave 64 bits.
  if (b > (int64_t{1} << 30)) return false;
  out = {a, b, radius};
  return true;
}

namespace {

// Clamps the span of half-width x around cx on row y (if inside) and draws it.
template <class Draw>
void ClippedEllipseSpans(const EllipseTerms& t, const Ebm& e, int cx, int cy, Draw draw) {
  const int64_t w = e.width, h = e.height;
  const auto row = [&](int64_t y, int64_t x) {
    if (y < 0 || y >= h) return;
    // Both ends are inclusive. Half-width 40 around column 24 on a 48-pixel row becomes 0 to 47; a
    // span wholly beside the bitmap ends up with x0 > x1 and is skipped.
    const int64_t x0 = std::max<int64_t>(cx - x, 0), x1 = std::min<int64_t>(cx + x, w - 1);
    if (x0 <= x1) draw(int(x0), int(x1), int(y));
  };
  WalkEllipseSpans(t, [&](int x, int y) {
    row(int64_t{cy} - y, x);
    // The centre row is drawn once: a second tint would add the offsets twice.
    if (y != 0) row(int64_t{cy} + y, x);
  });
}

}  // namespace

bool FillEllipse(RasterState& rs, Ebm& e, BlitType type, int cx, int cy, int radius, int32_t aspect,
                 uint32_t colour) {
  const SpanFillFn fill = WorkerFor(kSpanFillWorkers, type);
  // False means that this bitmap type has no worker. Terms that EllipseSetup refuses count as
  // nothing to draw and return true.
  if (fill == nullptr) return false;
  EllipseTerms t;
  if (!EllipseSetup(radius, aspect, EllipseDivide::Float, t)) return true;
  ClippedEllipseSpans(t, e, cx, cy, [&](int x0, int x1, int y) { fill(rs, e, x0, x1, y, colour); });
  return true;
}

bool TintEllipse(RasterState& rs, Ebm& e, BlitType type, int cx, int cy, int radius, int32_t aspect,
                 int red, int green, int blue) {
  const TintSpanFn tint = WorkerFor(kTintSpanWorkers, type);
  if (tint == nullptr) return false;
  EllipseTerms t;
  // Uses the integer division, whereas the fill and the outline use the floating-point one.
  if (!EllipseSetup(radius, aspect, EllipseDivide::Fixed, t)) return true;
  ClippedEllipseSpans(t, e, cx, cy,
                      [&](int x0, int x1, int y) { tint(rs, e, x0, x1, y, red, green, blue); });
  return true;
}

bool OutlineEllipse(RasterState& rs, Ebm& e, BlitType type, int cx, int cy, int radius,
                    int32_t aspect, uint32_t colour) {
  const PutPixelFn put = WorkerFor(kPutPixelWorkers, type);
  if (put == nullptr) return false;
  EllipseTerms t;
  if (!EllipseSetup(radius, aspect, EllipseDivide::Float, t)) return true;
  const int64_t w = e.width, h = e.height;
  const auto plot = [&](int64_t x, int64_t y) {
    // The walk delivers one quadrant, so each mirrored point needs its own bounds test; an ellipse
    // may be partly or wholly off the bitmap.
    if (x >= 0 && x < w && y >= 0 && y < h) put(rs, e, int(x), int(y), colour);
  };
  WalkEllipseOutline(t, [&](int x, int y) {
    // Points on an axis coincide with their mirror images and are written more than once. That
    // does no harm here because the same colour is stored again.
    plot(int64_t{cx} + x, int64_t{cy} + y);
    plot(int64_t{cx} - x, int64_t{cy} + y);
    plot(int64_t{cx} + x, int64_t{cy} - y);
    plot(int64_t{cx} - x, int64_t{cy} - y);
  });
  return true;
}

// --- Tables --------------------------------------------------------------------

const WorkerTable<HalveFn> kHalveWorkers = Table<HalveFn>({{kBlit8, HalvePixels8},
                                                           {kBlit16, HalvePixels16},
                                                           {kBlit24, HalvePixels24},
                                                           {kBlit32, HalvePixels32}});
// Types not listed in a table have no worker, and WorkerFor gives null for them; the ellipse
// functions rely on that to refuse a type.
const WorkerTable<SpanFillFn> kSpanFillWorkers = Table<SpanFillFn>({{kBlit8, SpanFill8},
                                                                    {kBlit16, SpanFill16},
                                                                    {kBlit24, SpanFill24},
                                                                    {kBlitPlanar, SpanFillPlanar},
                                                                    {kBlit32, SpanFill32}});
const WorkerTable<PutPixelFn> kPutPixelWorkers = Table<PutPixelFn>({{kBlit8, PutPixel8},
                                                                    {kBlit16, PutPixel16},
                                                                    {kBlit24, PutPixel24},
                                                                    {kBlitPlanar, PutPixelPlanar},
                                                                    {kBlit32, PutPixel32}});
const WorkerTable<GetPixelFn> kGetPixelWorkers = Table<GetPixelFn>({{kBlit8, GetPixel8},
                                                                    {kBlit16, GetPixel16},
                                                                    {kBlit24, GetPixel24},
                                                                    {kBlitPlanar, GetPixelPlanar},
                                                                    {kBlit32, GetPixel32}});
// Differs from kGetPixelWorkers in the 16- and 24-bit entries only; the other readers are shared.
const WorkerTable<GetPixelFn> kGetPixelByteWorkers =
    Table<GetPixelFn>({{kBlit8, GetPixel8},
                       {kBlit16, GetPixelByte16},
                       {kBlit24, GetPixelByte24},
                       {kBlitPlanar, GetPixelPlanar},
                       {kBlit32, GetPixel32}});
// The 32-bit entry reuses DrawLine24, which reads its stride from the bitmap. Planar bitmaps have
// no line worker.
const WorkerTable<LineFn> kLineWorkers = Table<LineFn>(
    {{kBlit8, DrawLine8}, {kBlit16, DrawLine16}, {kBlit24, DrawLine24}, {kBlit32, DrawLine24}});
const WorkerTable<GlyphFn> kGlyphWorkers = Table<GlyphFn>({{kBlit8, Glyph8},
                                                           {kBlit16, Glyph16},
                                                           {kBlit24, Glyph24},
                                                           {kBlitPlanar, GlyphPlanar},
                                                           {kBlit32, Glyph32}});
// Neither planar nor 32-bit bitmaps are served, so TintEllipse returns false for them.
const WorkerTable<TintSpanFn> kTintSpanWorkers =
    Table<TintSpanFn>({{kBlit8, TintSpan8}, {kBlit16, TintSpan16}, {kBlit24, TintSpan24}});
const WorkerTable<ImportRgbFn> kImportRgbWorkers =
    Table<ImportRgbFn>({{kBlit16, ImportRgb16}, {kBlit24, ImportRgb24}, {kBlit32, ImportRgb32}});
const WorkerTable<RectFillFn> kRectFillWorkers = Table<RectFillFn>(
    {{kBlit8, RectFill8}, {kBlit16, RectFill16}, {kBlit24, RectFill24}, {kBlit32, RectFill32}});

}  // namespace gfx2d
