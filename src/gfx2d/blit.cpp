/*
 * Front end for drawing on bitmaps: each operation checks its arguments, locks the bitmaps it
 * touches, derives a blit type from their pixel formats and hands the work to the raster worker
 * registered for that type. Rectangle copies, stretches and fills first offer the job to the
 * device when the bitmaps have surfaces, and fall back to software when it answers 0. BlitterInit
 * must run first, since the locks and workers reach the bitmap context through the Blitter. The
 * Blitter also carries the cache of colour remap tables, whose current entry is shared through its
 * raster state.
 */
#include "gfx2d/blit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "gfx2d/palette.h"
#include "gfx2d/pixel_convert.h"

namespace gfx2d {

namespace {

// Locks one or two bitmaps for the length of an operation. `ok` is false
// after a failed lock or when a bitmap has no pixels to draw on.
class Lock {
 public:
  // EbmLock answers 2 on failure; locked_ then stays false and the destructor leaves the bitmaps
  // alone. A lock that succeeds but yields no pixels is still released, though ok() is false.
  Lock(Blitter& b, Ebm* destination, Ebm* source = nullptr)
      : ctx_(*b.ebm), destination_(destination), source_(source) {
    if (destination == nullptr && source == nullptr) return;
    if (EbmLock(ctx_, destination, source) == 2) return;
    locked_ = true;
    ok_ = (destination == nullptr || destination->pixels != nullptr) &&
          (source == nullptr || source->pixels != nullptr);
  }
  ~Lock() {
    if (locked_) EbmUnlock(ctx_, destination_, source_);
  }
  // A copy would release the same lock twice.
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool ok() const { return ok_; }

 private:
  EbmContext& ctx_;
  Ebm* destination_;
  Ebm* source_;
  bool locked_ = false;
  bool ok_ = false;
};

// A rectangle origin inside a bitmap of limitW x limitH, for clipping one
// width x height window against several bitmaps at once.
struct Area {
  // Pointers to the caller's own variables, so that clipping moves the origins in place.
  int* x;
  int* y;
  int limitW, limitH;
};

// Clips the window so that it lies inside every area; every origin moves
// by the same amount. False when nothing is left.
bool ClipAreas(int& width, int& height, std::initializer_list<Area> areas) {
  // First finds the largest overhang past a left or top edge, then cuts the size to the smallest
  // room left. With width 20, origins -5 (limit 16) and 3 (limit 20), dx is 5, the origins become
  // 0 and 8, and the width is min(15, 16, 12) = 12. The sums are 64-bit so that extreme origins
  // cannot overflow.
  int64_t w = width, h = height;
  int64_t dx = 0, dy = 0;
  for (const Area& a : areas) {
    dx = std::max<int64_t>(dx, -static_cast<int64_t>(*a.x));
    dy = std::max<int64_t>(dy, -static_cast<int64_t>(*a.y));
  }
  w -= dx;
  h -= dy;
  for (const Area& a : areas) {
    w = std::min<int64_t>(w, static_cast<int64_t>(a.limitW) - (*a.x + dx));
    h = std::min<int64_t>(h, static_cast<int64_t>(a.limitH) - (*a.y + dy));
  }
  // Nothing has been written back yet, so a window clipped away leaves the caller's values as they
  // were.
  if (w <= 0 || h <= 0) return false;
  for (const Area& a : areas) {
    *a.x = static_cast<int>(*a.x + dx);
    *a.y = static_cast<int>(*a.y + dy);
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool Inside(const Ebm& e, int x, int y) { return x >= 0 && y >= 0 && x < e.width && y < e.height; }

bool IsDeep(BlitType type) { return type == kBlit16 || type == kBlit24 || type == kBlit32; }

// Maps a bitmap to its row or column in kTypeTable. A bitmap that is not chunky counts as planar
// whatever its depth flags say, and a chunky one without a depth flag counts as 8-bit.
int FormatIndex(const Ebm& e) {
  if ((e.flags & kEbmChunky) == 0) return 4;
  if (e.flags & kEbm32Bit) return 3;
  if (e.flags & kEbm24Bit) return 2;
  if (e.flags & kEbm16Bit) return 1;
  return 0;
}

// Rows are the source format and columns the destination, both in FormatIndex order: 8, 16, 24, 32
// bits, planar. The numbers do not rise along a row: 8-bit to 32-bit is 4, 8-bit to planar is 3.
constexpr BlitType kTypeTable[5][5] = {
    {0, 1, 2, 4, 3},       // 8-bit source
    {7, 5, 6, 9, 8},       // 16-bit
    {12, 11, 10, 14, 13},  // 24-bit
    {22, 21, 20, 24, 23},  // 32-bit
    {16, 17, 18, 19, 15},  // planar
};

// Keeps the top bits of an 8-bit channel and moves them into place: 200 in 5 bits at shift 11 is
// 25 << 11 = 51200. The clamps keep both shift counts valid for a 32-bit value.
uint32_t PackChannel(uint32_t value8, int shift, int bits) {
  bits = std::clamp(bits, 0, 8);
  shift = std::clamp(shift, 0, 31 - bits);
  return bits == 0 ? 0 : (value8 >> (8 - bits)) << shift;
}

// Palette channels are fractions over the full 32-bit range, so the top byte is the 8-bit level.
uint8_t Top8(uint32_t fraction) { return static_cast<uint8_t>(fraction >> 24); }

}  // namespace

// Keeps pointers to the context and the device table, so both must outlive the blitter. A null
// device means software drawing throughout.
void BlitterInit(Blitter& b, EbmContext& ctx, const BlitDeviceOps* device) {
  b.ebm = &ctx;
  b.device = device;
  b.raster.ebm = &ctx;
  b.raster.currentRemap = nullptr;
}

// --- Supporting operations ------------------------------------------------

BlitType GetBlitType(const Ebm* source, const Ebm* destination) {
  // A missing side takes the other's format, which lets single-bitmap operations ask for their own
  // type by passing null.
  if (source == nullptr) source = destination;
  if (destination == nullptr) destination = source;
  if (source == nullptr) return kBlitNone;
  return kTypeTable[FormatIndex(*source)][FormatIndex(*destination)];
}

// Cuts a line to the bitmap by moving one outside end at a time onto the edge it crosses. Returns
// 1 with the new ends, or 0 with the arguments unchanged when nothing is visible or the line spans
// more than 32767 on an axis.
int ClipLine(int& x0, int& y0, int& x1, int& y1, const Ebm& e) {
  if (std::llabs(int64_t{x1} - x0) > 0x7FFF || std::llabs(int64_t{y1} - y0) > 0x7FFF) return 0;
  const int64_t w = e.width, h = e.height;
  int64_t ax = x0, ay = y0, bx = x1, by = y1;
  const auto code = [&](int64_t x, int64_t y) {
    // One bit per side: 1 above, 2 below, 4 right, 8 left; 0 means inside.
    int c = 0;
    if (y < 0) c |= 1;
    if (y >= h) c |= 2;
    if (x >= w) c |= 4;
    if (x < 0) c |= 8;
    return c;
  };
  for (int round = 0; round < 10; ++round) {
    int ca = code(ax, ay);
    const int cb = code(bx, by);
    // A shared bit puts both ends beyond the same edge, so no part of the line can be visible.
    if (ca & cb) return 0;
    if ((ca | cb) == 0) {
      x0 = static_cast<int>(ax);
      y0 = static_cast<int>(ay);
      x1 = static_cast<int>(bx);
      y1 = static_cast<int>(by);
      return 1;
    }
    // The steps below move only the first end, so the outside end is swapped into its place. A
    // clipped line can therefore come back with its ends exchanged.
    if (ca == 0) {
      std::swap(ax, bx);
      std::swap(ay, by);
      ca = cb;
    }
    if (ca & 1) {
      // Slides the end along the line to row 0: from (0, -10) towards (20, 10) x becomes 0 + (-20
      // * -10) / 20 = 10. The other three cases do the same for their edges.
      if (by != ay) ax += (ax - bx) * ay / (by - ay);
      ay = 0;
    } else if (ca & 2) {
      if (ay != by) ax += (bx - ax) * (ay - h + 1) / (ay - by);
      ay = h - 1;
    } else if (ca & 4) {
      if (ax != bx) ay += (by - ay) * (ax - w + 1) / (ax - bx);
      ax = w - 1;
    } else {
      if (bx != ax) ay += (ay - by) * ax / (bx - ax);
      ax = 0;
    }
  }
  // A line not settled within ten rounds counts as invisible.
  return 0;
}

// Both corners are inclusive, so the last column is width - 1. The values are clamped even when
// the answer is 0: in a width of 10, x from 12 to 15 becomes 12 to 9, which is empty.
int ClampRect(int& x0, int& y0, int& x1, int& y1, const Ebm& e) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 >= e.width) x1 = e.width - 1;
  if (y1 >= e.height) y1 = e.height - 1;
  return x0 <= x1 && y0 <= y1 ? 1 : 0;
}

// Returns a table that maps each palette index to the index of the closest colour after shifting
// the channels by r, g and bl. The table lives in a cache slot and is overwritten when the slot is
// reused, so callers should not keep the pointer. It is also left in b.raster.currentRemap for the
// workers. Light bitmaps and those without a palette give null and leave currentRemap unchanged.
const uint8_t* GetRemapTable(Blitter& b, const Ebm& e, int r, int g, int bl) {
  if ((e.flags & kEbmLight) != 0 || e.palette == nullptr) return nullptr;
  RemapCache& cache = b.remap;
  // The stamp orders slots by last use. Before it can wrap, all slots go back to 0, which forgets
  // their order but keeps their tables usable.
  if (++cache.stamp > 0x7FFFFFF0u) {
    for (RemapSlot& s : cache.slots) s.stamp = 0;
    cache.stamp = 1;
  }
  const int key[3] = {r, g, bl};
  const EbmPalette& palette = *e.palette;
  const int count = std::clamp(palette.count(), 0, 256);
  uint8_t colours[256][3];
  for (int i = 0; i < count; ++i) {
    const EbmPaletteEntry& p = palette.entries()[i];
    colours[i][0] = Top8(p.red);
    colours[i][1] = Top8(p.green);
    colours[i][2] = Top8(p.blue);
  }
  for (RemapSlot& s : cache.slots) {
    // The colours are compared as well as the palette pointer, because a palette can be edited in
    // place and would otherwise get a stale table.
    if (std::equal(key, key + 3, s.key) && s.palette == e.palette && s.paletteCount == count &&
        std::memcmp(s.colours, colours, 3 * static_cast<size_t>(count)) == 0) {
      s.stamp = cache.stamp;
      b.raster.currentRemap = s.table;
      return s.table;
    }
  }
  // No match: the slot unused for longest is rebuilt.
  RemapSlot* slot = &cache.slots[0];
  for (RemapSlot& s : cache.slots) {
    if (s.stamp < slot->stamp) slot = &s;
  }
  std::copy(key, key + 3, slot->key);
  slot->palette = e.palette;
  slot->paletteCount = count;
  std::memcpy(slot->colours, colours, 3 * static_cast<size_t>(count));
  slot->stamp = cache.stamp;
  const Screen* screen = b.ebm != nullptr ? b.ebm->screen : nullptr;
  const uint32_t* squares = screen != nullptr ? screen->squareTable : nullptr;
  // Both operands of each difference lie in 0 to 255, so the screen's table of squares is indexed
  // by 0 to 255 at most; without a table the square is computed.
  const auto square = [squares](int d) {
    d = std::abs(d);
    return squares != nullptr ? squares[d] : static_cast<uint32_t>(d * d);
  };
  const int offsets[3] = {r, g, bl};
  for (int i = 0; i < count; ++i) {
    int target[3];
    // An offset of 1 is neutral: level 100 stays 100 with offset 1, becomes 130 with 31, and stops
    // at 255 with 200.
    for (int c = 0; c < 3; ++c) target[c] = std::clamp(colours[i][c] + offsets[c] - 1, 0, 255);
    int best = 0;
    uint32_t bestDistance = UINT32_MAX;
    // The search starts at 1, so index 0 is the result only when the palette has fewer than two
    // colours. On equal distances the lower index wins.
    for (int j = 1; j < count; ++j) {
      const uint32_t d = square(colours[j][0] - target[0]) + square(colours[j][1] - target[1]) +
                         square(colours[j][2] - target[2]);
      if (d < bestDistance) {
        bestDistance = d;
        best = j;
        if (d == 0) break;
      }
    }
    slot->table[i] = static_cast<uint8_t>(best);
  }
  b.raster.currentRemap = slot->table;
  return slot->table;
}

// All four borders are exclusive: with x = 10 and width 5, columns 11 to 14 are inside. The sums
// are widened so that x + width cannot overflow.
int PointerInRect(int px, int py, int x, int y, int width, int height) {
  return px > x && py > y && int64_t{px} < int64_t{x} + width && int64_t{py} < int64_t{y} + height
             ? 1
             : 0;
}

// Turns 0xRRGGBB into the pixel value the bitmap stores. For 8-bit and planar bitmaps the value
// passes through unchanged, so callers give those a palette index. A bitmap with a surface asks
// the device first, as its layout may differ from the screen's.
uint32_t RgbToDeviceColour(const Blitter& b, const Ebm& e, uint32_t rgb) {
  const BlitType type = GetBlitType(nullptr, &e);
  if (!IsDeep(type)) return rgb;
  if (b.device != nullptr && b.device->rgbToDevice != nullptr && EbmHasSurface(*b.ebm, &e) != 0) {
    return b.device->rgbToDevice(&e, rgb);
  }
  const uint32_t red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
  const Screen* s = b.ebm != nullptr ? b.ebm->screen : nullptr;
  const bool hasLayout = s != nullptr && (s->redBits | s->greenBits | s->blueBits) != 0;
  if (type == kBlit16) {
    // Without a known screen layout 16-bit pixels are packed 5-6-5: 0xFF8000 gives 0xF800 | 0x0400
    // = 0xFC00.
    if (!hasLayout)
      return PackChannel(red, 11, 5) | PackChannel(green, 5, 6) | PackChannel(blue, 0, 5);
    return PackChannel(red, s->redShift, s->redBits) |
           PackChannel(green, s->greenShift, s->greenBits) |
           PackChannel(blue, s->blueShift, s->blueBits);
  }
  if (!hasLayout) return rgb & 0xFFFFFF;
  // In 24 and 32 bits each channel fills a whole byte, so only the byte the shift falls in
  // matters: 16 gives byte 2. A negative shift or one of 24 and more uses the usual byte for that
  // channel.
  const auto place = [](uint32_t v, int shift, int fallbackByte) {
    const int byte = shift >= 0 && shift / 8 <= 2 ? shift / 8 : fallbackByte;
    return v << (8 * byte);
  };
  return place(red, s->redShift, 2) | place(green, s->greenShift, 1) | place(blue, s->blueShift, 0);
}

// --- Copies -----------------------------------------------------------------

int CopyRects(Blitter& b, Ebm* source, Ebm* destination, int sourceX, int sourceY, int x, int y,
              int width, int height) {
  if (source == nullptr || destination == nullptr) return 0;
  // The device gets the rectangle before clipping; only the software path below trims it.
  if (b.device != nullptr && b.device->copyRects != nullptr && EbmHasSurface(*b.ebm, source) != 0 &&
      EbmHasSurface(*b.ebm, destination) != 0 &&
      b.device->copyRects(*b.ebm, source, destination, sourceX, sourceY, x, y, width, height) !=
          0) {
    return 1;
  }
  if (!ClipAreas(width, height,
                 {Area{&sourceX, &sourceY, source->width, source->height},
                  Area{&x, &y, destination->width, destination->height}})) {
    return 0;
  }
  // Locked after clipping, so an empty copy never touches the bitmaps. The lock is held until the
  // function returns, past the worker's last access.
  Lock lock(b, destination, source);
  if (!lock.ok()) return 0;
  const BlockCopyFn fn = WorkerFor(kBlockCopyWorkers, GetBlitType(source, destination));
  // Format pairs without a copy worker report 0 and draw nothing.
  if (fn == nullptr) return 0;
  fn(b.raster, *destination, *source, sourceX, sourceY, width, height, x, y);
  return 1;
}

int BlitStretch(Blitter& b, Ebm* source, Ebm* destination, int sx0, int sy0, int sx1, int sy1,
                int dx0, int dy0, int dx1, int dy1) {
  if (source == nullptr || destination == nullptr) return 0;
  // The corners are inclusive, so 0 to 9 is 10 pixels; 64 bits keep far corners from overflowing.
  const int64_t sw = int64_t{sx1} - sx0 + 1, sh = int64_t{sy1} - sy0 + 1;
  const int64_t dw = int64_t{dx1} - dx0 + 1, dh = int64_t{dy1} - dy0 + 1;
  // Equal sizes need no scaling and go to CopyRects, which can also convert formats and clips an
  // overhanging source instead of refusing it.
  if (sw == dw && sh == dh) {
    return CopyRects(b, source, destination, sx0, sy0, dx0, dy0, static_cast<int>(dw),
                     static_cast<int>(dh));
  }
  if (b.device != nullptr && b.device->stretchRect != nullptr &&
      EbmHasSurface(*b.ebm, source) != 0 && EbmHasSurface(*b.ebm, destination) != 0 &&
      b.device->stretchRect(*b.ebm, destination, source, sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1) !=
          0) {
    return 1;
  }
  // Software: one chunky format on both sides, the source rectangle inside
  // the source; destination pixels outside the destination are skipped.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return 0;
  if (sx0 < 0 || sy0 < 0 || sx1 >= source->width || sy1 >= source->height) return 0;
  const BlitType type = GetBlitType(source, destination);
  // Pixels are moved as raw bytes, so both sides must share one format; bpp below then holds for
  // either bitmap.
  if (type != kBlit8 && type != kBlit16 && type != kBlit24 && type != kBlit32) return 0;
  Lock lock(b, destination, source);
  if (!lock.ok()) return 0;
  const int bpp = destination->bytesPerPixel;
  // Only the visible part of the destination is walked. An empty range draws nothing, yet the call
  // still returns 1.
  const int64_t yFirst = std::max<int64_t>(0, dy0),
                yLast = std::min<int64_t>(destination->height - 1, dy1);
  const int64_t xFirst = std::max<int64_t>(0, dx0),
                xLast = std::min<int64_t>(destination->width - 1, dx1);
  // Source column sx0 + (x - dx0) * sw / dw, stepped without a division
  // per pixel: its quotient and remainder grow by those of sw / dw.
  const int64_t firstProduct = (xFirst - dx0) * sw;
  // For sw = 3 and dw = 5 the whole step is 0 and the part is 3; carrying whenever the part
  // reaches 5 gives source columns 0, 0, 1, 1, 2.
  const int64_t stepWhole = sw / dw, stepPart = sw % dw;
  auto copyRow = [&](const uint8_t* from, uint8_t* to, auto pixelBytes) {
    // The pixel size arrives as a type, so memcpy has a constant length and the depth is chosen
    // once per row rather than per pixel.
    constexpr size_t n = decltype(pixelBytes)::value;
    int64_t whole = firstProduct / dw, part = firstProduct % dw;
    for (int64_t x = xFirst; x <= xLast; ++x) {
      std::memcpy(to + x * int64_t{n}, from + (sx0 + whole) * int64_t{n}, n);
      whole += stepWhole;
      part += stepPart;
      if (part >= dw) {
        part -= dw;
        ++whole;
      }
    }
  };
  for (int64_t y = yFirst; y <= yLast; ++y) {
    // Rows are few enough to divide for each one; sy stays within the source because y never
    // passes dy1.
    const int64_t sy = sy0 + (y - dy0) * sh / dh;
    const uint8_t* from = RowAddress(*source, static_cast<int>(sy));
    uint8_t* to = RowAddress(*destination, static_cast<int>(y));
    switch (bpp) {
      case 1: copyRow(from, to, std::integral_constant<size_t, 1>{}); break;
      case 2: copyRow(from, to, std::integral_constant<size_t, 2>{}); break;
      case 3: copyRow(from, to, std::integral_constant<size_t, 3>{}); break;
      default: copyRow(from, to, std::integral_constant<size_t, 4>{}); break;
    }
  }
  return 1;
}

// The list ends at the first entry with a null source, so it must have such an entry. Results are
// ignored: an entry that is clipped away does not stop the rest.
void BlitBatch(Blitter& b, Ebm* destination, const BlitBatchEntry* entries) {
  if (entries == nullptr) return;
  for (const BlitBatchEntry* e = entries; e->source != nullptr; ++e) {
    CopyRects(b, e->source, destination, e->sourceX, e->sourceY, e->x, e->y, e->width, e->height);
  }
}

void HalveEbm(Blitter& b, Ebm* source, Ebm* destination) {
  if (source == nullptr || destination == nullptr) return;
  Lock lock(b, destination, source);
  if (!lock.ok()) return;
  if (const HalveFn fn = WorkerFor(kHalveWorkers, GetBlitType(source, destination))) {
    // This worker takes the source before the destination, unlike the copy workers.
    fn(b.raster, *source, *destination);
  }
}

void BlitKeyed(Blitter& b, Ebm* destination, Ebm* source, int sourceX, int sourceY, int width,
               int height, int x, int y, uint8_t key) {
  if (source == nullptr || destination == nullptr) return;
  if (!ClipAreas(width, height,
                 {Area{&sourceX, &sourceY, source->width, source->height},
                  Area{&x, &y, destination->width, destination->height}})) {
    return;
  }
  Lock lock(b, destination, source);
  if (!lock.ok()) return;
  if (const KeyedCopyFn fn = WorkerFor(kKeyedCopyWorkers, GetBlitType(source, destination))) {
    fn(b.raster, *destination, *source, sourceX, sourceY, width, height, x, y, key);
  }
}

void BlitMasked(Blitter& b, Ebm* destination, Ebm* source, Ebm* mask, int sourceX, int sourceY,
                int maskX, int maskY, int width, int height, int x, int y) {
  if (source == nullptr || destination == nullptr || mask == nullptr) return;
  // Source, mask and destination are clipped as one window, so each mask pixel stays matched to
  // its source and destination pixel after an edge cuts in.
  if (!ClipAreas(width, height,
                 {Area{&sourceX, &sourceY, source->width, source->height},
                  Area{&maskX, &maskY, mask->width, mask->height},
                  Area{&x, &y, destination->width, destination->height}})) {
    return;
  }
  Lock lock(b, destination, source);
  if (!lock.ok()) return;
  // Lock holds two bitmaps at most, so the mask needs its own. If it fails, the first lock is
  // released on return.
  Lock maskLock(b, mask);
  if (!maskLock.ok()) return;
  if (const MaskedCopyFn fn = WorkerFor(kMaskedCopyWorkers, GetBlitType(source, destination))) {
    fn(b.raster, *destination, *source, *mask, sourceX, sourceY, maskX, maskY, width, height, x, y);
  }
}

void BlitGlyph(Blitter& b, Ebm* destination, const Ebm* sheet, int sourceX, int sourceY, int width,
               int height, int x, int y, uint32_t rgb) {
  // The sheet is read as it stands and never locked here, so its pixels must already be in memory.
  if (destination == nullptr || sheet == nullptr || sheet->pixels == nullptr) return;
  if (!ClipAreas(width, height,
                 {Area{&sourceX, &sourceY, sheet->width, sheet->height},
                  Area{&x, &y, destination->width, destination->height}})) {
    return;
  }
  // A destination that already has pixels is taken as accessible, so a caller can lock it once
  // around a whole line of text. Only a lock taken here is released at the end.
  const bool lockHere = destination->pixels == nullptr;
  if (lockHere && EbmLock(*b.ebm, destination, nullptr) == 2) return;
  if (destination->pixels != nullptr) {
    const BlitType type = GetBlitType(nullptr, destination);
    if (const GlyphFn fn = WorkerFor(kGlyphWorkers, type)) {
      fn(b.raster, *destination, *sheet, sourceX, sourceY, width, height, x, y,
         RgbToDeviceColour(b, *destination, rgb));
    }
  }
  if (lockHere) EbmUnlock(*b.ebm, destination, nullptr);
}

// Does no clipping: the scale parameters reach the worker as given. The same holds for the bright
// and blended variants below.
void BlitScaled(Blitter& b, Ebm* destination, Ebm* source, const ScaleParams& p) {
  if (source == nullptr || destination == nullptr) return;
  Lock lock(b, destination, source);
  if (!lock.ok()) return;
  if (const ScaledCopyFn fn = WorkerFor(kScaledCopyWorkers, GetBlitType(source, destination))) {
    fn(b.raster, *destination, *source, p);
  }
}

void BlitScaledBright(Blitter& b, Ebm* destination, Ebm* source, const ScaleParams& p) {
  if (source == nullptr || destination == nullptr) return;
  Lock lock(b, destination, source);
  if (!lock.ok()) return;
  if (const ScaledCopyFn fn = WorkerFor(kScaledBrightWorkers, GetBlitType(source, destination))) {
    fn(b.raster, *destination, *source, p);
  }
}

void BlitScaledBlend(Blitter& b, Ebm* destination, Ebm* source, Ebm* background,
                     const ScaleParams& p, int level) {
  if (source == nullptr || destination == nullptr || background == nullptr) return;
  // Three separate locks, each checked before the next; an early return releases those already
  // held, in reverse order.
  Lock destinationLock(b, destination);
  if (!destinationLock.ok()) return;
  Lock sourceLock(b, source);
  if (!sourceLock.ok()) return;
  Lock backgroundLock(b, background);
  if (!backgroundLock.ok()) return;
  if (const ScaledBlendFn fn = WorkerFor(kScaledBlendWorkers, GetBlitType(source, destination))) {
    fn(b.raster, *destination, *source, *background, p, level);
  }
}

void CrossFade24(Blitter& b, Ebm* destination, Ebm* first, int firstX, int firstY, Ebm* second,
                 int secondX, int secondY, int x, int y, int width, int height, int level) {
  if (destination == nullptr || first == nullptr || second == nullptr) return;
  // Blends only when all three bitmaps are 24-bit; other formats return before anything is clipped
  // or locked.
  if (GetBlitType(first, destination) != kBlit24 || GetBlitType(second, destination) != kBlit24) {
    return;
  }
  if (!ClipAreas(width, height,
                 {Area{&firstX, &firstY, first->width, first->height},
                  Area{&secondX, &secondY, second->width, second->height},
                  Area{&x, &y, destination->width, destination->height}})) {
    return;
  }
  Lock destinationLock(b, destination);
  if (!destinationLock.ok()) return;
  Lock firstLock(b, first);
  if (!firstLock.ok()) return;
  Lock secondLock(b, second);
  if (!secondLock.ok()) return;
  // Passing b.raster and references picks the raster worker's overload, not this function again.
  gfx2d::CrossFade24(b.raster, *destination, *first, firstX, firstY, *second, secondX, secondY, x,
                     y, width, height, level);
}

void Mosaic(Blitter& b, Ebm* destination, Ebm* source, int x, int y, int width, int height,
            int cellWidth, int cellHeight) {
  if (source == nullptr || destination == nullptr) return;
  Lock lock(b, destination, source);
  // Works on 8-bit bitmaps only; others are left unchanged. The rectangle and cell size go to the
  // worker as given.
  if (!lock.ok() || GetBlitType(source, destination) != kBlit8) return;
  Mosaic8(b.raster, *destination, *source, x, y, width, height, cellWidth, cellHeight);
}

// --- Pixels, lines, shapes ----------------------------------------------------

namespace {

// Shared body of the two pixel readers, which differ only in their worker table. Null bitmaps,
// points outside and failed locks all read as 0, which a caller cannot tell from a pixel of value
// 0.
uint32_t ReadPixel(Blitter& b, Ebm* e, int x, int y, const WorkerTable<GetPixelFn>& table) {
  if (e == nullptr || !Inside(*e, x, y)) return 0;
  Lock lock(b, e);
  if (!lock.ok()) return 0;
  const GetPixelFn fn = WorkerFor(table, GetBlitType(nullptr, e));
  return fn != nullptr ? fn(*e, x, y) : 0;
}

// Span fill on a locked bitmap, x range clamped; nothing off the bitmap.
void Span(Blitter& b, Ebm& e, SpanFillFn fn, int64_t x0, int64_t x1, int64_t y, uint32_t colour) {
  // Accepts the ends in either order. In a bitmap 16 wide, 20 to -5 is drawn as 0 to 15.
  if (x0 > x1) std::swap(x0, x1);
  if (y < 0 || y >= e.height || x1 < 0 || x0 >= e.width) return;
  fn(b.raster, e, static_cast<int>(std::max<int64_t>(x0, 0)),
     static_cast<int>(std::min<int64_t>(x1, e.width - 1)), static_cast<int>(y), colour);
}

}  // namespace

uint32_t GetPixel(Blitter& b, Ebm* e, int x, int y) {
  return ReadPixel(b, e, x, y, kGetPixelWorkers);
}

uint32_t GetPixelByte(Blitter& b, Ebm* e, int x, int y) {
  return ReadPixel(b, e, x, y, kGetPixelByteWorkers);
}

void PutPixel(Blitter& b, Ebm* e, int x, int y, uint32_t rgb) {
  if (e == nullptr || !Inside(*e, x, y)) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  if (const PutPixelFn fn = WorkerFor(kPutPixelWorkers, GetBlitType(nullptr, e))) {
    fn(b.raster, *e, x, y, RgbToDeviceColour(b, *e, rgb));
  }
}

// Same as PutPixel, which already tests the bounds.
void PutPixelChecked(Blitter& b, Ebm* e, int x, int y, uint32_t rgb) { PutPixel(b, e, x, y, rgb); }

// Each point is three 16-bit values: x, y and colour. One lock covers the whole list, points
// outside are skipped, and 32-bit bitmaps are left untouched.
void PutPixels(Blitter& b, Ebm* e, const int16_t* triples, int count) {
  if (e == nullptr || triples == nullptr || count <= 0) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  const BlitType type = GetBlitType(nullptr, e);
  if (type == kBlit32) return;
  const PutPixelFn fn = WorkerFor(kPutPixelWorkers, type);
  if (fn == nullptr) return;
  const bool light = (e->flags & kEbmLight) != 0;
  // True when changes to this bitmap are recorded as dirty rectangles and the list still has
  // space; such a bitmap does not use the colour table below.
  const bool trackedWithRoom =
      !light && (e->flags & kEbmDirtyRects) != 0 && e->dirtyCount < b.ebm->dirtyLimit;
  // 512 bytes are 256 two-byte entries, enough for each index that c & 0xFF can form.
  const bool indexed = type == kBlit16 && !light && e->colourTable != nullptr &&
                       e->colourTableSize >= 512 && !trackedWithRoom;
  for (int i = 0; i < count; ++i) {
    const int16_t* t = triples + 3 * static_cast<ptrdiff_t>(i);
    const int x = t[0], y = t[1];
    // Read as unsigned, since a colour of 0x8000 or more would otherwise be sign-extended into the
    // upper bits.
    const uint32_t c = static_cast<uint16_t>(t[2]);
    if (!Inside(*e, x, y)) continue;
    uint32_t colour = c;
    if (indexed) {
      uint16_t word;
      // Copied bytewise because the table is a byte array with no promised alignment for 16-bit
      // reads.
      std::memcpy(&word, e->colourTable + 2 * static_cast<size_t>(c & 0xFF), 2);
      colour = word;
    } else if (IsDeep(type)) {
      colour = RgbToDeviceColour(b, *e, c);
    }
    fn(b.raster, *e, x, y, colour);
  }
}

// The colour goes to the worker unconverted, so it must already be a device pixel value or index;
// DrawLine, by contrast, converts its rgb.
void DrawHLine(Blitter& b, Ebm* e, int x0, int x1, int y, uint32_t colour) {
  if (e == nullptr) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  if (const SpanFillFn fn = WorkerFor(kSpanFillWorkers, GetBlitType(nullptr, e))) {
    Span(b, *e, fn, x0, x1, y, colour);
  }
}

// Hands the ends to the worker without clipping; DrawLineClipped cuts them to the bitmap first.
void DrawLine(Blitter& b, Ebm* e, int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (e == nullptr) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  if (const LineFn fn = WorkerFor(kLineWorkers, GetBlitType(nullptr, e))) {
    fn(b.raster, *e, x0, y0, x1, y1, RgbToDeviceColour(b, *e, rgb));
  }
}

void DrawLineClipped(Blitter& b, Ebm* e, int x0, int y0, int x1, int y1, uint32_t rgb) {
  if (e == nullptr || ClipLine(x0, y0, x1, y1, *e) == 0) return;
  DrawLine(b, e, x0, y0, x1, y1, rgb);
}

void DrawRect(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t colour) {
  DrawFrame(b, e, x, y, width, height, colour, 1);
}

void DrawFrame(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t colour,
               int thickness) {
  if (e == nullptr || thickness <= 0) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  const BlitType type = GetBlitType(nullptr, e);
  const SpanFillFn span = WorkerFor(kSpanFillWorkers, type);
  const LineFn line = WorkerFor(kLineWorkers, type);
  int64_t left = x, top = y, w = width, h = height;
  // Draws nested rings, each one pixel further in and two smaller, until the thickness or the
  // rectangle runs out: 5 x 5 with thickness 4 gives rings of 5, 3 and 1. The colour is used
  // unconverted.
  for (int i = 0; i < thickness && w > 0 && h > 0; ++i, ++left, ++top, w -= 2, h -= 2) {
    const int64_t right = left + w - 1, bottom = top + h - 1;
    // The line worker gets coordinates already cut to the bitmap, as Span does for the rows.
    const auto column = [&](int64_t cx) {
      if (line == nullptr || cx < 0 || cx >= e->width) return;
      const int64_t from = std::max<int64_t>(top, 0), to = std::min<int64_t>(bottom, e->height - 1);
      if (from <= to) {
        line(b.raster, *e, static_cast<int>(cx), static_cast<int>(from), static_cast<int>(cx),
             static_cast<int>(to), colour);
      }
    };
    if (span != nullptr) Span(b, *e, span, left, right, top, colour);
    column(right);
    if (span != nullptr) Span(b, *e, span, left, right, bottom, colour);
    column(left);
  }
}

// Points are x, y pairs, and the last is joined to the first. Fills by the even-odd rule, one row
// at a time, with overlapping parts left open where crossings pair up that way.
void FillPolygon(Blitter& b, Ebm* e, const int16_t* points, int count, uint32_t colour) {
  if (e == nullptr || points == nullptr || count < 2) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  const SpanFillFn fn = WorkerFor(kSpanFillWorkers, GetBlitType(nullptr, e));
  if (fn == nullptr || GetBlitType(nullptr, e) == kBlit32) return;
  // The colour is a palette index, so only its low byte counts.
  colour &= 0xFF;
  int top = points[1], bottom = points[1];
  for (int i = 1; i < count; ++i) {
    top = std::min<int>(top, points[2 * i + 1]);
    bottom = std::max<int>(bottom, points[2 * i + 1]);
  }
  // Only rows on the bitmap are scanned, however far the points reach.
  top = std::max(top, 0);
  bottom = std::min(bottom, e->height - 1);
  std::vector<int64_t> crossings;
  for (int y = top; y <= bottom; ++y) {
    crossings.clear();
    for (int i = 0; i < count; ++i) {
      const int j = (i + 1) % count;
      const int16_t* a = points + 2 * static_cast<ptrdiff_t>(i);
      const int16_t* b2 = points + 2 * static_cast<ptrdiff_t>(j);
      const int64_t xa = a[0], ya = a[1];
      const int64_t xb = b2[0], yb = b2[1];
      if (ya == yb) {
        if (y == ya) {  // a flat edge is drawn as it stands
          Span(b, *e, fn, xa, xb, y, colour);
        }
        continue;
      }
      // An edge includes its upper end but not its lower one, so a corner where two edges meet on
      // the way down counts once and the crossings stay paired.
      if ((y >= ya && y < yb) || (y >= yb && y < ya)) {
        // Where the edge meets this row: from (0, 0) to (10, 5) at y = 2 it is 0 + 2 * 10 / 5 = 4.
        crossings.push_back(xa + (y - ya) * (xb - xa) / (yb - ya));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    // Sorted crossings alternate between entering and leaving the shape, so each pair bounds one
    // filled span.
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      Span(b, *e, fn, crossings[k], crossings[k + 1], y, colour);
    }
  }
}

int FillRect(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t rgb) {
  if (e == nullptr) return 0;
  // A dummy origin whose only effect is to cap the width and height at 32767.
  int sx = 0, sy = 0;
  if (!ClipAreas(width, height,
                 {Area{&x, &y, e->width, e->height}, Area{&sx, &sy, INT16_MAX, INT16_MAX}})) {
    return 0;
  }
  // Unlike a copy, the device here gets the clipped rectangle, and the rgb value before
  // conversion.
  if (b.device != nullptr && b.device->fillRect != nullptr && EbmHasSurface(*b.ebm, e) != 0 &&
      b.device->fillRect(*b.ebm, e, x, y, width, height, rgb) != 0) {
    return 1;
  }
  Lock lock(b, e);
  if (!lock.ok()) return 0;
  const BlitType type = GetBlitType(nullptr, e);
  const RectFillFn fn = WorkerFor(kRectFillWorkers, type);
  if (fn == nullptr) return 0;
  fn(b.raster, *e, x, y, width, height, RgbToDeviceColour(b, *e, rgb));
  return 1;
}

int FillRectChecked(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t rgb) {
  // Refuses a rectangle that is empty or reaches outside, where FillRect would clip it.
  if (e == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0 ||
      int64_t{x} + width > e->width || int64_t{y} + height > e->height) {
    return 0;
  }
  return FillRect(b, e, x, y, width, height, rgb);
}

namespace {
constexpr const char* kUnknownBlitType = "FilledCircle: Unknown Blittype\n";
}

void FilledCircle(Blitter& b, Ebm* e, int cx, int cy, int radius, uint32_t rgb, int32_t aspect) {
  if (e == nullptr) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  const BlitType type = GetBlitType(nullptr, e);
  // A false result means the ellipse code does not handle this blit type, which is reported on
  // stdout.
  if (!FillEllipse(b.raster, *e, type, cx, cy, radius, aspect, RgbToDeviceColour(b, *e, rgb))) {
    std::fputs(kUnknownBlitType, stdout);
  }
}

void TintCircle(Blitter& b, Ebm* e, int cx, int cy, int radius, int red, int green, int blue,
                int32_t aspect) {
  if (e == nullptr) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  const BlitType type = GetBlitType(nullptr, e);
  // On 8-bit bitmaps tinting goes through a remap table, which GetRemapTable leaves in b.raster
  // for the worker; without one nothing is drawn.
  if (type == kBlit8 && GetRemapTable(b, *e, red, green, blue) == nullptr) return;
  if (!TintEllipse(b.raster, *e, type, cx, cy, radius, aspect, red, green, blue)) {
    std::fputs(kUnknownBlitType, stdout);
  }
}

// The aspect comes before the colour here, the reverse of FilledCircle.
void DrawCircle(Blitter& b, Ebm* e, int cx, int cy, int radius, int32_t aspect, uint32_t rgb) {
  if (e == nullptr) return;
  Lock lock(b, e);
  if (!lock.ok()) return;
  OutlineEllipse(b.raster, *e, GetBlitType(nullptr, e), cx, cy, radius, aspect,
                 RgbToDeviceColour(b, *e, rgb));
}

void ImportRgb(Blitter& b, Ebm* e, const uint8_t* rgb, size_t bytes) {
  if (e == nullptr || rgb == nullptr) return;
  {
    // The inner block ends the lock before the conversion to the device's layout, which runs on
    // the unlocked bitmap.
    Lock lock(b, e);
    if (!lock.ok()) return;
    const ImportRgbFn fn = WorkerFor(kImportRgbWorkers, GetBlitType(nullptr, e));
    if (fn == nullptr) return;
    fn(b.raster, *e, rgb, bytes);
  }
  ConvertEbmPixels(*b.ebm, e, ConvertDirection::ToDevice);
}

// Makes the bitmap describe memory owned by the caller. Nothing is copied, so the buffer must last
// as long as the bitmap uses it. Returns 0 for an unsupported depth or a bad geometry.
int EbmWrapPixels(Blitter& b, Ebm* e, int width, int height, int pitch, uint8_t* pixels,
                  int depth) {
  if (e == nullptr || pixels == nullptr) return 0;
  uint32_t depthFlag = 0;
  switch (depth) {
    case 8:
      break;
    case 16:
      depthFlag = kEbm16Bit;
      break;
    case 24:
      depthFlag = kEbm24Bit;
      break;
    case 32:
      depthFlag = kEbm32Bit;
      break;
    default:
      return 0;
  }
  const int bytesPerPixel = depth / 8;
  // The sizes are stored in 16-bit fields, hence the upper limits. The pitch must hold a whole
  // row: 100 pixels at 24 bits need at least 300 bytes.
  if (width < 1 || height < 1 || width > INT16_MAX || height > INT16_MAX || pitch > INT16_MAX ||
      int64_t{pitch} < int64_t{width} * bytesPerPixel) {
    return 0;
  }
  // Done before any field changes, so a failed device record leaves the old geometry in place.
  if (e->surface == nullptr && b.ebm->device != nullptr &&
      b.ebm->device->allocDeviceRecord != nullptr &&
      b.ebm->device->allocDeviceRecord(*b.ebm, e) == 0) {
    return 0;
  }
  // Lookup tables of the old geometry would misplace every row.
  if ((e->flags & kEbmLight) == 0) EbmFreeTables(e);
  // Replaces all flags, kEbmLight included, so the test above has to read the old ones first.
  e->flags = kEbmChunky | depthFlag;
  e->width = static_cast<int16_t>(width);
  e->height = static_cast<int16_t>(height);
  e->depth = static_cast<int16_t>(depth);
  e->bytesPerPixel = static_cast<int16_t>(bytesPerPixel);
  e->rowBytes = static_cast<int16_t>(pitch);
  e->pitch = static_cast<int16_t>(pitch);
  e->pixels = pixels;
  return 1;
}

// Packs the two glyph operations as callbacks for text drawing. The result keeps a pointer to b,
// which must outlive it.
GlyphBlitter FrontEndGlyphBlitter(Blitter& b) {
  GlyphBlitter g{};
  g.user = &b;
  g.glyph = [](void* user, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
               int height, int x, int y, uint32_t colour) {
    BlitGlyph(*static_cast<Blitter*>(user), target, sheet, sourceX, sourceY, width, height, x, y,
              colour);
  };
  g.keyed = [](void* user, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
               int height, int x, int y, uint8_t key) {
    // BlitKeyed takes a non-const source because it locks it, so the sheet's const is cast away
    // here.
    BlitKeyed(*static_cast<Blitter*>(user), target, const_cast<Ebm*>(sheet), sourceX, sourceY,
              width, height, x, y, key);
  };
  return g;
}

}  // namespace gfx2d
