/*
 * Draws shapes, blocks and text on texture pages and wraps text to fit them. A page number from 0
 * up is a plain page with a bitmap; a negative one names a composite, and drawing on it is split
 * into calls on the plain pages of its tiles. On a plain page the usual path fetches the bitmap
 * through engine.pages, scales page units to pixels, records the call in page units, draws, and
 * reports the page through Drawn. Recording therefore sees the plain pages, not the composite.
 * Shapes and copies need the host's blitter, text its fonts; without them nothing is drawn.
 */
#include "b3d/textures/texture_page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>

#include "b3d/b3d_engine.h"
#include "b3d/textures/materials.h"
#include "b3d/textures/tex_anim.h"
#include "foundation/config.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "script/array.h"
#include "script/value_ops.h"

namespace b3d {
namespace {

using gfx2d::Ebm;

constexpr uint32_t kStyleMask = gfx2d::kStylePassMask;
constexpr int kMaxLines = 100;

// Limits a 64-bit result to 32 bits, so extreme coordinates end at the far edge of the range
// instead of wrapping to the other side.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A plain page ready to draw on: its bitmap and the factor of its units.
struct Page {
  Ebm* ebm = nullptr;
  // Pixels per page unit, at least 1, because sizes are divided by it.
  int32_t scale = 1;
};

// Leaves ebm null for a composite, a number out of range, a missing callback or a bitmap that
// cannot be had; callers test ebm and give up. The scale differs from 1 only for pages the scaled
// callback reports, and is then the font scale.
Page PlainPage(B3DEngine& engine, int32_t page) {
  Page p;
  if (page < 0 || page >= kPageCount || engine.pages.bitmap == nullptr) return p;
  p.ebm = engine.pages.bitmap(engine.pages.user, page);
  if (p.ebm != nullptr && engine.pages.scaled != nullptr &&
      engine.pages.scaled(engine.pages.user, page)) {
    p.scale = PageFontScale(engine);
  }
  return p;
}

// The tiles of composite page `page` (< 0); empty for rows outside 1..66
// and rows without a tile list.
std::span<const TexComposite> Tiles(B3DEngine& engine, int32_t page) {
  // The range is tested before the negation, so -page lies in 1 .. kTexAnimRecords - 1. Record 0
  // has no negative number and cannot be reached as a composite.
  if (page >= 0 || page <= -kTexAnimRecords || engine.pages.tiles == nullptr) return {};
  const TexComposite* tiles = nullptr;
  const int32_t count = engine.pages.tiles(engine.pages.user, -page, &tiles);
  if (count <= 0 || tiles == nullptr) return {};
  // The span only borrows the callback's array, which has to outlive the drawing call that walks
  // it.
  return {tiles, static_cast<size_t>(count)};
}

void Record(B3DEngine& engine, PageOp op, std::initializer_list<int32_t> args,
            const char* text = nullptr, int32_t slot = 0) {
  if ((engine.flags & kEngineRecording) == 0) return;
  // The span points at the caller's braced list, which is gone once the call is over, so a
  // receiver must copy what it keeps. The same goes for text, which can be a line of a local
  // vector.
  const std::span<const int32_t> values(args.begin(), args.size());
  // Both receivers get the call when both are set; only this one is given the font slot.
  if (engine.recordPageOp != nullptr) engine.recordPageOp(engine, op, values, text, slot);
  if (engine.pages.record != nullptr) engine.pages.record(engine.pages.user, op, values, text);
}

void Drawn(B3DEngine& engine, int32_t page) {
  if (engine.pages.drawn != nullptr) engine.pages.drawn(engine.pages.user, page);
}

// The product is formed in 64 bits and then limited, so a coordinate far off the page stays far
// off instead of wrapping onto it.
int Px(int64_t v, int32_t scale) { return Sat32(v * scale); }

// Right and bottom edges are exclusive: the second tile of record 59 has left 256 and width 256,
// so 511 is its last column.
int64_t TileRight(const TexComposite& t) { return int64_t{t.left} + t.width; }
int64_t TileBottom(const TexComposite& t) { return int64_t{t.top} + t.height; }
// A position of the composite in the tile's own page.
int32_t TileX(const TexComposite& t, int64_t x) { return Sat32(x - t.left + t.sourceLeft); }
// In record 60 the second tile starts at row 128 with source top 0, so row 200 of the composite is
// row 72 of page 340.
int32_t TileY(const TexComposite& t, int64_t y) { return Sat32(y - t.top + t.sourceTop); }

// x1 and y1 count as part of the shape, so a box without width or height, such as that of a
// vertical line, still matches a tile.
bool Overlaps(const TexComposite& t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  return x1 >= t.left && x0 < TileRight(t) && y1 >= t.top && y0 < TileBottom(t);
}

// The block cut to both bitmaps in pixels; false when nothing is left.
bool ClipBlock(const Ebm& source, const Ebm& destination, int64_t& sx, int64_t& sy, int64_t& x,
               int64_t& y, int64_t& w, int64_t& h) {
  // Works on one axis. A negative start moves both positions on and shortens the size by as much,
  // so the remaining pixels keep their places: from = -10, to = 5, size = 40 become 0, 15 and 30.
  // The size is limited last, when both starts are final.
  auto cut = [](int64_t& from, int64_t& to, int64_t& size, int64_t fromLimit, int64_t toLimit) {
    if (from < 0) {
      to -= from;
      size += from;
      from = 0;
    }
    if (to < 0) {
      from -= to;
      size += to;
      to = 0;
    }
    size = std::min({size, fromLimit - from, toLimit - to});
  };
  cut(sx, x, w, source.width, destination.width);
  cut(sy, y, h, source.height, destination.height);
  // A start beyond its bitmap has made the size negative, which also ends here. The caller's
  // values have been changed even when the answer is false.
  return w > 0 && h > 0;
}

// The pixel at (x, y) of a chunky row as one value.
uint32_t ReadPixel(const uint8_t* p, int bytes) {
  // Begins at zero so that, on a little-endian machine, a pixel of 1 to 3 bytes has clear high
  // bits and can equal the masked key.
  uint32_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(bytes));
  return v;
}

// Copies the block skipping source pixels equal to the key; both bitmaps
// chunky of one depth (what pages are), already clipped.
void KeyedCopy(gfx2d::Blitter& b, Ebm* source, Ebm* destination, int sx, int sy, int x, int y,
               int w, int h, uint32_t key) {
  // Pixels are compared and copied as whole bytes with one size for both sides, so any other
  // layout or a difference in depth leaves the destination as it is.
  if ((source->flags & gfx2d::kEbmChunky) == 0 || (destination->flags & gfx2d::kEbmChunky) == 0 ||
      source->bytesPerPixel != destination->bytesPerPixel || source->bytesPerPixel < 1 ||
      source->bytesPerPixel > 4)
    return;
  // Only the result 2 leaves without an unlock; any other goes on to EbmUnlock, even when a bitmap
  // turns out to have no pixels.
  if (gfx2d::EbmLock(*b.ebm, destination, source) == 2) return;
  if (source->pixels != nullptr && destination->pixels != nullptr) {
    const int bpp = source->bytesPerPixel;
    // The key is cut to the width of a pixel, for 2 bytes to its low 16 bits. Four bytes are set
    // apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t keyBits = bpp == 4 ? key : key & ((1u << (8 * bpp)) - 1);
    // A page copied onto itself goes through a row buffer; another page is
    // read in place.
    const bool self = source == destination;
    std::unique_ptr<uint8_t[]> row(self ? new uint8_t[static_cast<size_t>(w) * bpp] : nullptr);
    // When the block moves down on its own page, rows go from the bottom up so that each is read
    // before it is overwritten: 5 rows from row 10 to row 12 begin with 14 to 16. Overlap within
    // one row is left to the row buffer.
    const bool upward = self && y > sy;
    for (int i = 0; i < h; ++i) {
      const int r = upward ? h - 1 - i : i;
      const uint8_t* line = gfx2d::RowAddress(*source, sy + r) + static_cast<size_t>(sx) * bpp;
      if (self) {
        std::memcpy(row.get(), line, static_cast<size_t>(w) * bpp);
        line = row.get();
      }
      uint8_t* to = gfx2d::RowAddress(*destination, y + r) + static_cast<size_t>(x) * bpp;
      for (int c = 0; c < w; ++c) {
        const uint8_t* from = line + static_cast<size_t>(c) * bpp;
        if (ReadPixel(from, bpp) != keyBits) std::memcpy(to + c * bpp, from, static_cast<size_t>(bpp));
      }
    }
  }
  gfx2d::EbmUnlock(*b.ebm, destination, source);
}

// Expects a font from SlotFont: a font that is not null also proves that engine.host.fonts is set,
// which is used here without a test.
int DrawTextOnPlain(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                    const gfx2d::Font* font, int32_t x, int32_t y, int32_t right, uint32_t colour,
                    uint32_t style) {
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr) return 0;
  Record(engine, PageOp::DrawText,
         {page, x, y, right, static_cast<int32_t>(colour), static_cast<int32_t>(style)}, text,
         slot);
  // Text positions go by the font scale, the factor that wrapping and line heights use too.
  const int32_t s = PageFontScale(engine);
  const int pen = gfx2d::DrawText(*engine.host.fonts, font, p.ebm, Px(x, s), Px(y, s), text,
                                  Px(right, s), colour, style);
  Drawn(engine, page);
  return pen;
}

// A missing font context, a slot out of range and an empty slot all give null, so this one test is
// enough before the fonts are used.
const gfx2d::Font* SlotFont(const B3DEngine& engine, int32_t slot) {
  if (engine.host.fonts == nullptr || slot < 0 || slot >= gfx2d::kFontSlots) return nullptr;
  return engine.host.fonts->slots[static_cast<size_t>(slot)];
}

// The page's right edge in page units: the widest tile of a composite, the
// bitmap's width of a plain page; false without either.
bool PageRight(B3DEngine& engine, int32_t page, int64_t& right) {
  if (page < 0) {
    const auto tiles = Tiles(engine, page);
    if (tiles.empty()) return false;
    // For record 59 this becomes max(256, 512) = 512.
    right = 0;
    for (const TexComposite& t : tiles) right = std::max(right, TileRight(t));
    return true;
  }
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr) return false;
  right = p.ebm->width / p.scale;
  return true;
}

// Wraps a copy of `text` into at most 100 lines no wider than `pixels`.
std::vector<std::string> WrapLines(B3DEngine& engine, const gfx2d::Font* font, const char* text,
                                   int32_t pixels, uint32_t style) {
  std::vector<std::string> lines;
  if (engine.host.fonts == nullptr || font == nullptr || text == nullptr) return lines;
  // The wrapper gets a writable copy, so the caller's text stays as it is. The starts it hands
  // back become strings of their own before the copy goes away.
  std::string copy(text);
  char* starts[kMaxLines] = {};
  const int n = gfx2d::WrapTextWords(*engine.host.fonts, font, copy.data(), starts, kMaxLines,
                                     pixels, nullptr, nullptr, style);
  for (int i = 0; i < n && i < kMaxLines; ++i) lines.emplace_back(starts[i]);
  return lines;
}

// The tile lists of the kind-8 rows of the animation table, as records;
// made once (the table is constant).
int32_t CompositeTiles(int32_t record, const TexComposite** tiles) {
  // Not changed once it is built, so the pointers handed out stay good for later calls that walk
  // them as spans.
  static const auto lists = [] {
    std::array<std::vector<TexComposite>, kTexAnimRecords> all;
    for (int32_t r = 0; r < kTexAnimRecords; ++r) {
      const TextureAnimation& a = TexAnimRecord(r);
      if (a.kind != kAnimComposite || a.list == nullptr) continue;
      for (int32_t i = 0; i < a.count; ++i) {
        const int16_t* v = a.list + static_cast<ptrdiff_t>(i) * kTileValues;
        all[static_cast<size_t>(r)].push_back(TexComposite{v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
      }
    }
    return all;
  }();
  if (record < 0 || record >= kTexAnimRecords) return 0;
  const std::vector<TexComposite>& list = lists[static_cast<size_t>(record)];
  // *tiles is written only when there are tiles, so a caller has to look at the count first.
  if (list.empty()) return 0;
  *tiles = list.data();
  return static_cast<int32_t>(list.size());
}

}  // namespace

// Page access straight from the texture registry and the animation table. The callbacks capture
// nothing and ignore the user pointer, so no object has to be kept alive for them.
TexturePages StandInTexturePages() {
  TexturePages pages;
  // The registry loads a page's texture the first time it is drawn on.
  pages.bitmap = [](void*, int32_t page) -> gfx2d::Ebm* {
    return page >= 0 && page < kTextureCount ? GetTexture(page) : nullptr;
  };
  pages.scaled = [](void*, int32_t page) -> bool {
    const TextureRegistry& reg = TextureRegistryInstance();
    return page >= 0 && page < reg.count &&
           (reg.records[static_cast<size_t>(page)].flags & kMatHighResolution) != 0;
  };
  pages.tiles = [](void*, int32_t record, const TexComposite** tiles) -> int32_t {
    return CompositeTiles(record, tiles);
  };
  return pages;
}

// The font context decides, and the general configuration is asked only when there is none. The
// lower limit of 1 matters because page sizes, line heights and text widths are divided by this
// value.
int32_t PageFontScale(const B3DEngine& engine) {
  int32_t scale = 1;
  if (engine.host.fonts != nullptr) {
    scale = gfx2d::FontScale(*engine.host.fonts);
  } else if (const foundation::GeneralConfig* config = foundation::Config()) {
    scale = config->fontScale;
  }
  return std::max(scale, 1);
}

// On a composite the rectangle is cut to each tile and the parts are filled one by one. With
// record 59, x = 200 and width = 100 become columns 200 .. 255 of page 56 and columns 0 .. 43 of
// page 65.
void B3D_TexRectFill(B3DEngine& engine, int32_t page, int32_t x, int32_t y, int32_t width,
                     int32_t height, uint32_t colour) {
  if (page < 0) {
    for (const TexComposite& t : Tiles(engine, page)) {
      // A tile has to name a plain page; skipping negative ones keeps the recursion one level
      // deep.
      if (t.page < 0) continue;
      const int64_t x0 = std::max<int64_t>(x, t.left), y0 = std::max<int64_t>(y, t.top);
      const int64_t x1 = std::min(int64_t{x} + width, TileRight(t));
      const int64_t y1 = std::min(int64_t{y} + height, TileBottom(t));
      if (x1 <= x0 || y1 <= y0) continue;
      B3D_TexRectFill(engine, t.page, TileX(t, x0), TileY(t, y0), Sat32(x1 - x0), Sat32(y1 - y0),
                      colour);
    }
    return;
  }
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr || engine.host.blitter == nullptr) return;
  // Recorded before the fill and whatever it returns, while the page is reported as drawn only
  // when the fill returns non-zero.
  Record(engine, PageOp::RectFill, {page, x, y, width, height, static_cast<int32_t>(colour)});
  if (gfx2d::FillRectChecked(*engine.host.blitter, p.ebm, Px(x, p.scale), Px(y, p.scale),
                             Px(width, p.scale), Px(height, p.scale), colour) != 0)
    Drawn(engine, page);
}

void B3D_TexLine(B3DEngine& engine, int32_t page, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 uint32_t colour) {
  if (page < 0) {
    for (const TexComposite& t : Tiles(engine, page)) {
      // The line goes whole to each tile that Overlaps accepts, with both ends moved by the same
      // amount, so its slope is kept. ClipLine then cuts it at the bitmap of that page.
      if (t.page < 0 || !Overlaps(t, x0, y0, x1, y1)) continue;
      B3D_TexLine(engine, t.page, TileX(t, x0), TileY(t, y0), TileX(t, x1), TileY(t, y1), colour);
    }
    return;
  }
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr || engine.host.blitter == nullptr) return;
  int ax = Px(x0, p.scale), ay = Px(y0, p.scale), bx = Px(x1, p.scale), by = Px(y1, p.scale);
  // The clipper takes 16-bit end points.
  auto fits = [](int v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // A line with an end outside 16 bits after scaling is dropped whole, neither recorded nor drawn.
  if (!fits(ax) || !fits(ay) || !fits(bx) || !fits(by)) return;
  // A line that misses the page is not recorded either.
  if (gfx2d::ClipLine(ax, ay, bx, by, *p.ebm) == 0) return;
  Record(engine, PageOp::Line, {page, x0, y0, x1, y1, static_cast<int32_t>(colour)});
  gfx2d::DrawLine(*engine.host.blitter, p.ebm, ax, ay, bx, by, colour);
  Drawn(engine, page);
}

namespace {

// Both circle operations: the bounding square decides which tiles, or
// whether a plain page, get the shape.
void Circle(B3DEngine& engine, PageOp op, int32_t page, int32_t x, int32_t y, int32_t radius,
            int32_t aspect, uint32_t colour, int32_t spare) {
  // Formed in 64 bits, since centre plus radius can pass the 32-bit range.
  const int64_t x0 = int64_t{x} - radius, x1 = int64_t{x} + radius;
  const int64_t y0 = int64_t{y} - radius, y1 = int64_t{y} + radius;
  if (page < 0) {
    for (const TexComposite& t : Tiles(engine, page)) {
      if (t.page < 0 || !Overlaps(t, x0, y0, x1, y1)) continue;
      // Each touched tile gets the full shape around a moved centre, which may lie outside the
      // tile's page, so the parts meet at the tile edge.
      Circle(engine, op, t.page, TileX(t, x), TileY(t, y), radius, aspect, colour, spare);
    }
    return;
  }
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr || engine.host.blitter == nullptr) return;
  // A shape whose bounding square misses the page is not recorded either.
  const int64_t s = p.scale;
  // On a page 256 wide at scale 1, centre -20 with radius 10 reaches only to -10, so the call ends
  // here.
  if (x1 * s < 0 || x0 * s >= p.ebm->width || y1 * s < 0 || y0 * s >= p.ebm->height) return;
  if (op == PageOp::Circle) {
    // The two operations are recorded with different arguments: the outline adds spare, which has
    // no other use here, and the filled circle puts aspect before the colour. A reader of the
    // records has to go by op.
    Record(engine, op, {page, x, y, radius, static_cast<int32_t>(colour), spare});
  } else {
    Record(engine, op, {page, x, y, radius, aspect, static_cast<int32_t>(colour)});
  }
  // Comes after the recording, so a radius below 0 or above 32767 pixels is recorded but not
  // drawn.
  if (radius < 0 || int64_t{radius} * s > INT16_MAX) return;
  const int cx = Px(x, p.scale), cy = Px(y, p.scale), r = Px(radius, p.scale);
  if (op == PageOp::Circle) {
    gfx2d::DrawCircle(*engine.host.blitter, p.ebm, cx, cy, r, foundation::kFixOne, colour);
  } else {
    gfx2d::FilledCircle(*engine.host.blitter, p.ebm, cx, cy, r, colour, aspect);
  }
  Drawn(engine, page);
}

}  // namespace

void B3D_TexCircle(B3DEngine& engine, int32_t page, int32_t x, int32_t y, int32_t radius,
                   uint32_t colour, int32_t spare) {
  Circle(engine, PageOp::Circle, page, x, y, radius, foundation::kFixOne, colour, spare);
}

void B3D_TexCircleFill(B3DEngine& engine, int32_t page, int32_t x, int32_t y, int32_t radius,
                       int32_t aspect, uint32_t colour) {
  Circle(engine, PageOp::CircleFill, page, x, y, radius, aspect, colour, 0);
}

void B3D_TexSetPixel(B3DEngine& engine, int32_t page, int32_t x, int32_t y, uint32_t colour) {
  if (page < 0) {
    for (const TexComposite& t : Tiles(engine, page)) {
      if (t.page < 0 || x < t.left || x >= TileRight(t) || y < t.top || y >= TileBottom(t))
        continue;
      B3D_TexSetPixel(engine, t.page, TileX(t, x), TileY(t, y), colour);
      // The first tile that holds the point takes it, so where tiles overlap the earlier one in
      // the list wins.
      return;
    }
    return;
  }
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr || engine.host.blitter == nullptr) return;
  // Multiplied in 64 bits and tested against the bitmap first, so the casts to int in the drawing
  // call lose nothing.
  const int64_t px = int64_t{x} * p.scale, py = int64_t{y} * p.scale;
  if (px < 0 || py < 0 || px >= p.ebm->width || py >= p.ebm->height) return;
  Record(engine, PageOp::SetPixel, {page, x, y, static_cast<int32_t>(colour)});
  gfx2d::PutPixel(*engine.host.blitter, p.ebm, static_cast<int>(px), static_cast<int>(py), colour);
  Drawn(engine, page);
}

// The common path of the block copies. mask is the pixel value to skip, or negative to copy every
// pixel; clip asks for a cut to the destination page. Only the destination can be a composite: a
// negative source page has no bitmap here and the call does nothing.
void B3D_TexBltBlockEx(B3DEngine& engine, int32_t sourcePage, int32_t destinationPage,
                       int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t mask, int32_t clip) {
  if (destinationPage < 0) {
    for (const TexComposite& t : Tiles(engine, destinationPage)) {
      if (t.page < 0) continue;
      const int64_t x0 = std::max<int64_t>(x, t.left), y0 = std::max<int64_t>(y, t.top);
      const int64_t x1 = std::min(int64_t{x} + width, TileRight(t));
      const int64_t y1 = std::min(int64_t{y} + height, TileBottom(t));
      if (x1 <= x0 || y1 <= y0) continue;
      // The source moves on by as much as was cut off. A block 100 wide at x = 200 on record 59
      // gives page 65 the columns from sourceX + 56 on, 44 of them. clip is 0 because the part
      // already lies within its tile.
      B3D_TexBltBlockEx(engine, sourcePage, t.page, Sat32(sourceX + (x0 - x)),
                        Sat32(sourceY + (y0 - y)), TileX(t, x0), TileY(t, y0), Sat32(x1 - x0),
                        Sat32(y1 - y0), mask, 0);
    }
    return;
  }
  Page source = PlainPage(engine, sourcePage);
  Page destination = PlainPage(engine, destinationPage);
  if (source.ebm == nullptr || destination.ebm == nullptr || engine.host.blitter == nullptr)
    return;
  int64_t sx = sourceX, sy = sourceY, dx = x, dy = y, w = width, h = height;
  // Done in page units and before the recording, so the recorded block is the cut one. A cut on
  // the left or top moves the source as well: x = -10 with width 40 leaves 30 columns, read from
  // 10 further right.
  if (clip != 0) {
    const int64_t pageWidth = destination.ebm->width / destination.scale;
    const int64_t pageHeight = destination.ebm->height / destination.scale;
    if (dx < 0) {
      sx -= dx;
      w += dx;
      dx = 0;
    }
    if (dy < 0) {
      sy -= dy;
      h += dy;
      dy = 0;
    }
    w = std::min(w, pageWidth - dx);
    h = std::min(h, pageHeight - dy);
    if (w <= 0 || h <= 0) return;
  }
  Record(engine, PageOp::BltBlock,
         {sourcePage, destinationPage, Sat32(sx), Sat32(sy), Sat32(dx), Sat32(dy), Sat32(w),
          Sat32(h), mask});
  // The copy does not stretch, so the size in pixels follows the source. On a destination of scale
  // 2 a block 64 wide becomes 128 pixels from a source of scale 2 and stays 64 from one of scale
  // 1; its position is doubled in both cases.
  if (destination.scale > 1) {
    dx *= destination.scale;
    dy *= destination.scale;
    if (source.scale > 1) {
      sx *= source.scale;
      sy *= source.scale;
      w *= source.scale;
      h *= source.scale;
    }
  }
  // Needed even after the cut above, which did not look at the size of the source. From here on
  // the values lie inside both bitmaps and fit an int.
  if (!ClipBlock(*source.ebm, *destination.ebm, sx, sy, dx, dy, w, h)) return;
  const int isx = static_cast<int>(sx), isy = static_cast<int>(sy);
  const int idx = static_cast<int>(dx), idy = static_cast<int>(dy);
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  if (mask >= 0) {
    KeyedCopy(*engine.host.blitter, source.ebm, destination.ebm, isx, isy, idx, idy, iw, ih,
              static_cast<uint32_t>(mask));
  } else {
    gfx2d::CopyRects(*engine.host.blitter, source.ebm, destination.ebm, isx, isy, idx, idy, iw,
                     ih);
  }
  Drawn(engine, destinationPage);
}

void B3D_TexBltBlock(B3DEngine& engine, int32_t sourcePage, int32_t destinationPage,
                     int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                     int32_t height) {
  B3D_TexBltBlockEx(engine, sourcePage, destinationPage, sourceX, sourceY, x, y, width, height, -1,
                    1);
}

void B3D_TexBltBlockMask(B3DEngine& engine, int32_t sourcePage, int32_t destinationPage,
                         int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t mask) {
  // Keeping the low byte holds the key within 0 .. 255, so a negative mask cannot turn into the
  // plain copy: -1 becomes 255.
  B3D_TexBltBlockEx(engine, sourcePage, destinationPage, sourceX, sourceY, x, y, width, height,
                    mask & 0xFF, 1);
}

// Takes the destination page before the source, the other way round from the block copies, and
// works between plain pages only.
void B3D_TexBltScaled(B3DEngine& engine, int32_t destinationPage, int32_t sourcePage,
                      int32_t sourceLeft, int32_t sourceTop, int32_t sourceRight,
                      int32_t sourceBottom, int32_t left, int32_t top, int32_t right,
                      int32_t bottom) {
  if (destinationPage < 0 || sourcePage < 0) return;
  Page source = PlainPage(engine, sourcePage);
  Page destination = PlainPage(engine, destinationPage);
  if (source.ebm == nullptr || destination.ebm == nullptr || engine.host.blitter == nullptr)
    return;
  // Corners inclusive: a scaled page's unit covers `scale` pixels.
  auto first = [](int32_t v, int32_t s) { return Px(v, s); };
  // The last pixel of an inclusive unit: 63 at scale 2 gives 64 * 2 - 1 = 127, so units 0 .. 63
  // cover pixels 0 .. 127.
  auto last = [](int32_t v, int32_t s) { return Sat32((int64_t{v} + 1) * s - 1); };
  const int32_t ss = source.scale, ds = destination.scale;
  if (gfx2d::BlitStretch(*engine.host.blitter, source.ebm, destination.ebm, first(sourceLeft, ss),
                         first(sourceTop, ss), last(sourceRight, ss), last(sourceBottom, ss),
                         first(left, ds), first(top, ds), last(right, ds), last(bottom, ds)) != 0)
    Drawn(engine, destinationPage);
  // Recorded even when the stretch returned 0 and the page was not reported as drawn.
  Record(engine, PageOp::BltScaled,
         {destinationPage, sourcePage, sourceLeft, sourceTop, sourceRight, sourceBottom, left, top,
          right, bottom});
}

// In page units: 512 pixels at scale 2 are 256. A composite has no bitmap of its own and gives 0,
// as it does for the height.
int32_t B3D_TexGetWidth(B3DEngine& engine, int32_t page) {
  Page p = PlainPage(engine, page);
  return p.ebm != nullptr ? p.ebm->width / p.scale : 0;
}

int32_t B3D_TexGetHeight(B3DEngine& engine, int32_t page) {
  Page p = PlainPage(engine, page);
  return p.ebm != nullptr ? p.ebm->height / p.scale : 0;
}

// Colours are used as they are, so the answer is the same for any page.
int32_t B3D_TexNearestPen(B3DEngine&, int32_t, int32_t colour) { return colour; }

int32_t B3D_TexDrawText(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                        int32_t x, int32_t y, int32_t right, uint32_t colour, uint32_t style) {
  const gfx2d::Font* font = SlotFont(engine, slot);
  if (font == nullptr || text == nullptr) return 0;
  if (page >= 0) return DrawTextOnPlain(engine, page, text, slot, font, x, y, right, colour, style);
  const int32_t s = PageFontScale(engine);
  // One line's height in page units, used only to find the tiles the text touches.
  const int64_t bottom = int64_t{y} + font->cellHeight / s;
  int32_t result = 0;
  for (const TexComposite& t : Tiles(engine, page)) {
    if (t.page < 0 || !Overlaps(t, x, y, right, bottom)) continue;
    // Each touched tile gets the whole string at moved positions, so a letter across a tile edge
    // gets its other part from the next tile's page. The largest of the returned values is passed
    // on.
    result = std::max(result, DrawTextOnPlain(engine, t.page, text, slot, font, TileX(t, x),
                                              TileY(t, y), TileX(t, right), colour, style));
  }
  return result;
}

// False means there is no such page; a missing font or text gives true with no lines. A width
// below 1 counts back from the page's right edge: -20 on a page 256 wide wraps at 236 units. The
// old content of lines is dropped in either case.
bool TexTextLines(B3DEngine& engine, int32_t page, const char* text, int32_t slot, int32_t width,
                  uint32_t style, std::vector<std::string>& lines) {
  lines.clear();
  int64_t pixels = width;
  if (width < 1) {
    int64_t pageRight = 0;
    if (!PageRight(engine, page, pageRight)) return false;
    pixels += pageRight;
  } else if (page >= 0 && PlainPage(engine, page).ebm == nullptr) {
    return false;
  } else if (page < 0 && Tiles(engine, page).empty()) {
    return false;
  }
  pixels *= PageFontScale(engine);
  lines = WrapLines(engine, SlotFont(engine, slot), text, Sat32(pixels), style);
  return true;
}

// Wraps the text between x and the right edge and draws it line by line through B3D_TexDrawText,
// so on a composite each line finds its own tiles. The result is the number of lines after
// wrapping, whether or not they all fit the page's height.
int32_t B3D_TexTextBlock(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                         int32_t x, int32_t y, int32_t right, uint32_t colour, uint32_t style) {
  const gfx2d::Font* font = SlotFont(engine, slot);
  if (font == nullptr || text == nullptr) return 0;
  // A page without texture has no lines, whatever right edge is given.
  int64_t pageRight = 0;
  if (!PageRight(engine, page, pageRight)) return 0;
  int64_t edge = right;
  // 0 stands for the page's right edge and -8 for a place 8 units before it.
  if (right < 1) edge += pageRight;
  const int32_t s = PageFontScale(engine);
  gfx2d::FontContext& fonts = *engine.host.fonts;
  const std::vector<std::string> lines =
      WrapLines(engine, font, text, Sat32((edge - x) * s), style);
  // Comes before TextHeight, which works on the same font context, and adds the font's own style
  // flags to those asked for.
  gfx2d::SetTextStyle(fonts, (style | font->flags) & kStyleMask);
  // Rounded down to whole units for each line: 25 pixels at scale 2 give 12, so the fourth line
  // begins 36 below y.
  const int32_t lineHeight = gfx2d::TextHeight(fonts, font, style) / s;
  for (size_t i = 0; i < lines.size(); ++i) {
    B3D_TexDrawText(engine, page, lines[i].c_str(), slot, x,
                    Sat32(y + static_cast<int64_t>(i) * lineHeight), Sat32(edge), colour, style);
  }
  return static_cast<int32_t>(lines.size());
}

// Measures for plain pages only; a composite gives 0.
int32_t B3D_TexTextBlockHeight(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                               int32_t width, uint32_t style) {
  const gfx2d::Font* font = SlotFont(engine, slot);
  Page p = PlainPage(engine, page);
  if (p.ebm == nullptr || font == nullptr || text == nullptr) return 0;
  const int32_t s = PageFontScale(engine);
  // The bitmap's width is in pixels already, so only the width argument is multiplied.
  const int64_t pixels = width < 1 ? p.ebm->width + int64_t{width} * s : int64_t{width} * s;
  // Wrapped as the block is drawn, '#' included.
  const auto lines = WrapLines(engine, font, text, Sat32(pixels), style);
  // Lines are multiplied before the division, so only the total is rounded: 3 lines of 25 pixels
  // at scale 2 give 75 / 2 = 37.
  const int64_t height =
      static_cast<int64_t>(lines.size()) * gfx2d::TextHeight(*engine.host.fonts, font, style);
  return Sat32(height / s);
}

// The return value says whether the page exists; the lines themselves go to result.
int32_t B3D_TexGetTextArray(B3DEngine& engine, script::ScriptHeap& heap,
                            script::ScriptValue* result, int32_t page, const char* text,
                            int32_t slot, int32_t width, uint32_t style) {
  std::vector<std::string> lines;
  if (!TexTextLines(engine, page, text, slot, width, style, lines)) return 0;
  // A caller that passes no result still learns that the page is there.
  if (result == nullptr) return 1;
  if (lines.empty()) {
    // Text without lines gives the number 0 and not an array, so a script has to tell the two
    // apart before it indexes.
    script::SetValueInt(heap, result, 0);
    return 1;
  }
  script::NewArray(heap, result, static_cast<int32_t>(lines.size()));
  for (size_t i = 0; i < lines.size(); ++i) {
    script::ArraySetStringN(heap, result, static_cast<int32_t>(i), lines[i].data(),
                            static_cast<int32_t>(lines[i].size()));
  }
  return 1;
}

// In page units, rounded down, so 25 pixels at scale 2 count as 12. No page is needed, and a
// missing font or text gives 0.
int32_t B3D_TexTextWidth(B3DEngine& engine, const char* text, int32_t slot, uint32_t style) {
  const gfx2d::Font* font = SlotFont(engine, slot);
  if (font == nullptr || text == nullptr) return 0;
  return gfx2d::TextWidth(*engine.host.fonts, font, text, style) / PageFontScale(engine);
}

}  // namespace b3d
