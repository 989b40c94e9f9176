#pragma once
// The raster workers: the inner loops of 2D drawing, one per operation and
// pixel format. The drawing front end locks the bitmaps, classifies the
// pair of pixel formats into a BlitType, clips where it clips, and calls the
// worker it finds in the family's table at that BlitType (null: the
// operation does not serve that type and draws nothing). Workers carry no
// format tests inside their loops.
//
// Conventions shared by every worker:
// - Bitmaps are chunky (8, 16, 24, 32 bits) or planar, with `pixels` set
//   (locked). Row y starts at rowOffsets[y] when the bitmap is not light and
//   has the table, else at y * pitch.
// - Colours arrive in the destination's own format: a palette index for
//   8-bit and planar bitmaps, a device colour value for deeper ones (the
//   front end converts 0xRRGGBB with RgbToDeviceColor once per call). 24-
//   and 32-bit colours are stored as their bytes 0, 1, 2 in that order; a
//   32-bit writer leaves the fourth byte alone unless its contract says so.
// - 8-bit sources reach 16 and 24 bits through their colour table (512
//   bytes of words or 768 bytes of triples); a light source uses the
//   VideoEBM's table. A source whose table is missing or too small draws
//   nothing.
// - 16-bit pixels are unpacked with the Screen's channel layout (565 when
//   no screen is open).
// - Clipping: the line, ellipse, scaled, line-mapped and floor workers
//   clip to their bitmaps themselves; put pixel, span fill, glyph and the
//   rectangle copies write where they are told, so the front end clips for
//   them.
//
// Main thread only; the caches live in the RasterState the caller owns.

#include <array>
#include <cstddef>
#include <cstdint>

#include "gfx2d/ebm.h"

namespace gfx2d {

// --- Blit types ----------------------------------------------------------

// The code of a (source, destination) pixel-format pair, 0..24.
using BlitType = uint16_t;
inline constexpr int kBlitTypeCount = 25;
inline constexpr BlitType kBlitNone = 0xFFFF;  // never produced by the classification

// Named codes, source then destination; the same-format codes are the ones
// a single-bitmap operation gets.
inline constexpr BlitType kBlit8 = 0;
inline constexpr BlitType kBlit8To16 = 1;
inline constexpr BlitType kBlit8To24 = 2;
inline constexpr BlitType kBlit8ToPlanar = 3;
inline constexpr BlitType kBlit8To32 = 4;
inline constexpr BlitType kBlit16 = 5;
inline constexpr BlitType kBlit16To24 = 6;
inline constexpr BlitType kBlit16To8 = 7;
inline constexpr BlitType kBlit16ToPlanar = 8;
inline constexpr BlitType kBlit16To32 = 9;
inline constexpr BlitType kBlit24 = 10;
inline constexpr BlitType kBlit24To16 = 11;
inline constexpr BlitType kBlit24To8 = 12;
inline constexpr BlitType kBlit24ToPlanar = 13;
inline constexpr BlitType kBlit24To32 = 14;
inline constexpr BlitType kBlitPlanar = 15;
inline constexpr BlitType kBlitPlanarTo8 = 16;
inline constexpr BlitType kBlitPlanarTo16 = 17;
inline constexpr BlitType kBlitPlanarTo24 = 18;
inline constexpr BlitType kBlitPlanarTo32 = 19;
inline constexpr BlitType kBlit32To24 = 20;
inline constexpr BlitType kBlit32To16 = 21;
inline constexpr BlitType kBlit32To8 = 22;
inline constexpr BlitType kBlit32ToPlanar = 23;
inline constexpr BlitType kBlit32 = 24;

// --- Shared state --------------------------------------------------------

// The tables that workers rebuild only when their parameter changes. Each
// cache remembers what it was built from (palette contents, not addresses,
// so a palette changed in place or freed and reallocated never leaves a
// stale table behind).
struct RasterCaches {
  struct Bright16 {
    bool valid = false;
    int brightness = 0;
    int count = 0;
    uint8_t source[256][3] = {};
    uint16_t table[256] = {};
  } bright16;
  struct Bright24 {
    bool valid = false;
    int brightness = 0;
    int count = 0;
    uint8_t source[256][3] = {};
    uint8_t table[768] = {};
  } bright24;
  // Scaled blends: (L x i) >> 8 and ((255 - L) x i) >> 8.
  struct Blend {
    int level = -1;
    uint8_t front[256] = {}, back[256] = {};
  } blend;
  // Cross-fade: the same products >> 7.
  struct Fade {
    int level = -1;
    uint16_t front[256] = {}, back[256] = {};
  } fade;
  // Brightened closest-colour remap of the 8-bit scaled copy.
  struct ScaledRemap {
    bool valid = false;
    int brightness = 0;
    int planeShift = 0;
    int sourceCount = 0, targetCount = 0;
    uint8_t source[256][3] = {};
    uint8_t target[256][3] = {};
    uint8_t table[256] = {};
  } scaledRemap;
};

struct RasterState {
  EbmContext* ebm = nullptr;  // the screen (layout, square table, VideoEBM)
  // The remap table the front end's last GetRemapTable returned; the 8-bit
  // tint span maps through it (nothing is drawn while it is null).
  const uint8_t* currentRemap = nullptr;
  RasterCaches caches;
};

// entry i = clamp(i - 256, 0, 255). Brightness lookups read entry
// 256 + b + c (clamp(c + b)); tints read entry 255 + offset + c.
extern const std::array<uint8_t, 768> kSaturation;
// Bit i of a 1-bit row byte: 0x80 >> i (bit 7 is the leftmost pixel).
inline constexpr uint8_t kBitTable[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
// (1 << width) - 1 for widths 0..8.
inline constexpr uint8_t kChannelMasks[9] = {0, 1, 3, 7, 15, 31, 63, 127, 255};

// Start of row y of a chunky bitmap (of plane 0 of a planar one).
inline uint8_t* RowAddress(const Ebm& e, int y) {
  if ((e.flags & kEbmLight) == 0 && e.rowOffsets != nullptr) return e.pixels + e.rowOffsets[y];
  return e.pixels + static_cast<ptrdiff_t>(y) * e.pitch;
}

// --- Worker signatures ---------------------------------------------------
// Coordinates and sizes are pixels; 16.16 marks fixed-point values.

// Writes the half-size image of `source` into `destination`, whose size
// bounds the work (at most source / 2 in each direction).
using HalveFn = void (*)(RasterState& rs, const Ebm& source, Ebm& destination);
// Row y from x0 to x1 inclusive (x0 <= x1).
using SpanFillFn = void (*)(RasterState& rs, Ebm& e, int x0, int x1, int y, uint32_t colour);
using PutPixelFn = void (*)(RasterState& rs, Ebm& e, int x, int y, uint32_t colour);
using GetPixelFn = uint32_t (*)(const Ebm& e, int x, int y);
// Every pixel is tested against the bitmap; any end points are safe.
using LineFn = void (*)(RasterState& rs, Ebm& e, int x0, int y0, int x1, int y1, uint32_t colour);
// `sheet` is a 1-bit bitmap whose rows lie `pitch` bytes apart.
using GlyphFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& sheet, int sourceX,
                         int sourceY, int width, int height, int x, int y, uint32_t colour);
// Rectangle copies: width x height from (sourceX, sourceY) to (x, y).
using KeyedCopyFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& source, int sourceX,
                             int sourceY, int width, int height, int x, int y, uint8_t key);
using BlockCopyFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& source, int sourceX,
                             int sourceY, int width, int height, int x, int y);
// The mask's bit at (maskX + i, maskY + j) chooses source pixel
// (sourceX + i, sourceY + j). When `mask` is `source` of the 24-bit member,
// the source's mask plane is read instead (nothing without one).
using MaskedCopyFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& source, const Ebm& mask,
                              int sourceX, int sourceY, int maskX, int maskY, int width, int height,
                              int x, int y);

// Scaled transparent copy flags.
inline constexpr uint32_t kScaleMirrorX = 0x1;  // walk the source right to left
inline constexpr uint32_t kScaleMirrorY = 0x2;  // and bottom to top

// width x height destination pixels at (x, y), sampling the source from
// (sourceX, sourceY) (16.16) every `step` (16.16) in both directions.
// Source pixels 0 (all three bytes 0 for 24 bits) are transparent. The
// destination rectangle is clipped to the destination; samples outside the
// source are transparent. `brightness` (-255..255) applies to 8-bit sources
// of the brightened members only.
struct ScaleParams {
  int x = 0, y = 0;
  int32_t sourceX = 0, sourceY = 0;
  int width = 0, height = 0;
  int32_t step = 0x10000;
  int brightness = 0;
  uint32_t flags = 0;
};
using ScaledCopyFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& source,
                              const ScaleParams& p);
// As the scaled copy; each visible pixel is mixed with `background` at the
// same destination position: (level x source) >> 8 + ((255 - level) x
// background) >> 8 per channel, level clamped to 0..255. The destination
// rectangle is also clipped to the background's size.
using ScaledBlendFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& source,
                               const Ebm& background, const ScaleParams& p, int level);

// Offsets are clamped to -255..256 so the lookups stay inside the table.
using TintSpanFn = void (*)(RasterState& rs, Ebm& e, int x0, int x1, int y, int red, int green,
                            int blue);
// Packed 3-byte pixels (byte0 byte1 byte2), row after row, `bytes` long:
// fills as many whole pixels of the bitmap as the buffer holds. The caller
// converts the result into the device layout (ConvertEbmPixels).
using ImportRgbFn = void (*)(RasterState& rs, Ebm& e, const uint8_t* rgb, size_t bytes);
// width x height pixels at (x, y).
using RectFillFn = void (*)(RasterState& rs, Ebm& e, int x, int y, int width, int height,
                            uint32_t colour);
// Copies the pixels along the source line onto the destination line,
// stepping over the longer of the two; pixels outside either bitmap are
// skipped.
using LineMapFn = void (*)(RasterState& rs, Ebm& destination, const Ebm& source, int sourceX0,
                           int sourceY0, int sourceX1, int sourceY1, int x0, int y0, int x1,
                           int y1);

// --- Worker tables, indexed by BlitType ----------------------------------

template <class Fn>
using WorkerTable = std::array<Fn, kBlitTypeCount>;

extern const WorkerTable<HalveFn> kHalveWorkers;              // 0, 5, 10, 24
extern const WorkerTable<SpanFillFn> kSpanFillWorkers;        // 0, 5, 10, 15, 24
extern const WorkerTable<PutPixelFn> kPutPixelWorkers;        // 0, 5, 10, 15, 24
extern const WorkerTable<GetPixelFn> kGetPixelWorkers;        // 0, 5, 10, 15, 24
extern const WorkerTable<GetPixelFn> kGetPixelByteWorkers;    // 0, 5, 10, 15, 24
extern const WorkerTable<LineFn> kLineWorkers;                // 0, 5, 10, 24
extern const WorkerTable<GlyphFn> kGlyphWorkers;              // 0, 5, 10, 15, 24
extern const WorkerTable<KeyedCopyFn> kKeyedCopyWorkers;      // 0, 1, 2, 5, 10, 24
extern const WorkerTable<MaskedCopyFn> kMaskedCopyWorkers;    // 0, 5, 10
extern const WorkerTable<ScaledCopyFn> kScaledCopyWorkers;    // 0, 1, 2, 5, 10
extern const WorkerTable<ScaledCopyFn> kScaledBrightWorkers;  // 0, 1, 2, 5, 10
extern const WorkerTable<ScaledBlendFn> kScaledBlendWorkers;  // 1, 2
extern const WorkerTable<TintSpanFn> kTintSpanWorkers;        // 0, 5, 10
extern const WorkerTable<ImportRgbFn> kImportRgbWorkers;      // 5, 10, 24
extern const WorkerTable<BlockCopyFn> kBlockCopyWorkers;      // 0, 1, 2, 4, 5, 10, 24
extern const WorkerTable<RectFillFn> kRectFillWorkers;        // 0, 5, 10, 24
extern const WorkerTable<LineMapFn> kLineMapWorkers;          // 0, 1, 2, 5, 10

// Worker `table[type]`, or null for kBlitNone and unserved types.
template <class Fn>
Fn WorkerFor(const WorkerTable<Fn>& table, BlitType type) {
  return type < kBlitTypeCount ? table[type] : nullptr;
}

// Named members the other parts of the system call directly.
void HalvePixels8(RasterState& rs, const Ebm& source, Ebm& destination);
void HalvePixels16(RasterState& rs, const Ebm& source, Ebm& destination);
void HalvePixels24(RasterState& rs, const Ebm& source, Ebm& destination);
void HalvePixels32(RasterState& rs, const Ebm& source, Ebm& destination);
void PutPixel8(RasterState& rs, Ebm& e, int x, int y, uint32_t colour);
void DrawLine8(RasterState& rs, Ebm& e, int x0, int y0, int x1, int y1, uint32_t colour);

// --- Cross-fade and mosaic (single members) ------------------------------

// 24-bit: destination byte = ((L x a) >> 7 + ((255 - L) x b) >> 7) >> 1 of
// the bytes of `first` at (firstX, firstY) and `second` at (secondX,
// secondY); level 0..255 (clamped). The caller clips all three rectangles.
void CrossFade24(RasterState& rs, Ebm& destination, const Ebm& first, int firstX, int firstY,
                 const Ebm& second, int secondX, int secondY, int x, int y, int width, int height,
                 int level);

// 8-bit: every cellWidth x cellHeight cell of the rectangle (cut at the
// rectangle and at both bitmaps' edges) is filled in the destination with
// the source's darkest index of that cell, brightness being R + G + B of the
// palette's top 7 bits (first of equals in row order). Nothing without a
// source palette or with cells smaller than 1 x 1.
void Mosaic8(RasterState& rs, Ebm& destination, const Ebm& source, int x, int y, int width,
             int height, int cellWidth, int cellHeight);

// --- Ellipses ------------------------------------------------------------

// How the vertical term B = r^2 / aspect^2 is divided: in floating point
// (filled ellipses and outlines) or in 16.16 fixed point (tints).
enum class EllipseDivide { Float, Fixed };

// The terms of an ellipse from a radius and an aspect (16.16): A = r^2 and
// B = r^2 / aspect^2, aspect^2 being FixMul(aspect, aspect). The walk runs
// from (0, r) to row 0 at about r / aspect: the radius is the vertical
// one and the aspect narrows (above 1.0) or widens (below) the shape, so
// an aspect below 1.0 reaches past the 2r square around the centre. False
// (nothing to draw) for a radius outside 0..32767, an aspect whose square
// is 0, or a shape too large for the 16-bit coordinate space (B beyond
// 2^30).
struct EllipseTerms {
  int64_t a = 0, b = 0;
  int radius = 0;
};
bool EllipseSetup(int radius, int32_t aspect, EllipseDivide divide, EllipseTerms& out);

// Walks the ellipse with 64-bit terms. Outline: point(x, y) for every step
// of both regions (the caller plots the four mirror points). Spans:
// span(x, y) at the steps that close a row (the caller fills
// cx - x .. cx + x on rows cy - y and cy + y).
template <class Point>
void WalkEllipseOutline(const EllipseTerms& t, Point point);
template <class Span>
void WalkEllipseSpans(const EllipseTerms& t, Span span);

// Ellipse workers over a bitmap of the given BlitType (0, 5, 10, 15, 24
// for fills and outlines; 0, 5, 10 for tints). Spans are clamped to the
// bitmap and points outside it are skipped, whatever the radius and
// aspect. They return false for an unserved type (the front end then
// prints its message) and true otherwise.
bool FillEllipse(RasterState& rs, Ebm& e, BlitType type, int cx, int cy, int radius, int32_t aspect,
                 uint32_t colour);
bool TintEllipse(RasterState& rs, Ebm& e, BlitType type, int cx, int cy, int radius, int32_t aspect,
                 int red, int green, int blue);
bool OutlineEllipse(RasterState& rs, Ebm& e, BlitType type, int cx, int cy, int radius,
                    int32_t aspect, uint32_t colour);

// --- Line-mapped drivers -------------------------------------------------

struct RasterPoint {
  int x = 0, y = 0;
};

// Maps the source rectangle (sourceX, sourceY, width, height) onto the
// destination quadrilateral corners[0..3] (top left, top right, bottom
// right, bottom left): one line-mapped copy per step along the left and
// right edges, stepping over the longest of the two edges and the source
// height. The 8 -> 8 member copies every source row twice when the
// quadrilateral is an upright rectangle of the source's width and twice its
// height. Types 0, 1, 2, 5, 10; false for others.
bool MapQuad(RasterState& rs, BlitType type, Ebm& destination, const Ebm& source, int sourceX,
             int sourceY, int width, int height, const RasterPoint corners[4]);

// 8 -> 8: fills the disc of radius r around (cx, cy), two rows at a time
// (above and below the centre), from the source around (sourceX, sourceY):
// destination (cx + i, cy +- j) takes source (sourceX + i, sourceY +- j),
// x wrapped at the source's width and rows at its height.
void MapCircle8(RasterState& rs, Ebm& destination, const Ebm& source, int cx, int cy, int radius,
                int sourceX, int sourceY);

// --- Plane gathering (IFF ILBM bodies) -----------------------------------

// Gathers `rowBytes` bytes of each of `planes` (1..8; other counts do
// nothing) plane rows, plane k at source + k * planeStride, into
// 8 * rowBytes indexes: bit k of a pixel is its bit in plane k (bit 7 of a
// byte is the leftmost pixel); the upper bits are 0.
void PlanarToChunky8(uint8_t* destination, const uint8_t* source, int rowBytes, int planes,
                     ptrdiff_t planeStride);
// 16 planes into 8 * rowBytes 2-byte pixels: planes 0..7 give each pixel's
// first byte in memory, planes 8..15 its second.
void PlanarToChunky16(uint8_t* destination, const uint8_t* source, int rowBytes,
                      ptrdiff_t planeStride);

// --- Trigonometry in whole degrees, texture columns, floor ---------------

// a x sin or cos of a whole number of degrees, from a table of
// round(65535 x sin k) for k = 0..90. ScaledCos: (|a| x entry + 0xFFFE)
// >> 16 with the signs of a and the quadrant. ScaledSin: (a x entry) >> 16,
// one step away from zero when the low 16 bits exceed 0x8000, negated in
// the lower half turn. Negative degrees: ScaledCos takes their size,
// ScaledSin adds whole turns.
int32_t ScaledCos(int32_t a, int32_t degrees);
int32_t ScaledSin(int32_t a, int32_t degrees);
extern const std::array<uint16_t, 91> kDegreeSines;

// 8-bit texture columns: `length` pixels down column x from row y of the
// destination, texel (sourceColumn, position >> 16) of the source, the
// position (16.16) advancing by `step`, each texel through `remap`.
// Rows outside the destination and texels outside the source are skipped.
// The keyed member leaves texels 0 unwritten.
void DrawTextureColumn(Ebm& destination, int x, int y, int length, const Ebm& source,
                       int sourceColumn, int32_t position, int32_t step, const uint8_t* remap);
void DrawTextureColumnKeyed(Ebm& destination, int x, int y, int length, const Ebm& source,
                            int sourceColumn, int32_t position, int32_t step, const uint8_t* remap);

// A perspective floor over a map of square 8-bit tiles of `tileSize`
// pixels. Destination row r (firstRow + r) shows the world points at depth
// depths[r] (16.16 tile pixels) ahead of the eye along the view direction
// (cosine, sine: 16.16), spread sideways by spreads[r] (16.16 tile pixels
// per destination pixel); the row is drawn from its centre outwards.
// Each texel passes through the shading table the `shade` callback gives
// for the row's depth; `tileAt` gives the tile of a map cell (cells wrap at
// the map's width and height), or null to leave its pixels alone.
struct FloorView {
  int32_t eyeX = 0, eyeY = 0;  // 16.16 tile pixels
  int32_t cosine = 0x10000, sine = 0;
  int firstRow = 0, rowCount = 0;
  const int32_t* depths = nullptr;
  const int32_t* spreads = nullptr;
  int tileSize = 0;
  int mapWidth = 0, mapHeight = 0;
  const uint8_t* (*shade)(void* user, int32_t depth) = nullptr;
  const Ebm* (*tileAt)(void* user, int mapX, int mapY) = nullptr;
  void* user = nullptr;
};
// Nothing for a tile size below 1, an empty map or missing callbacks.
void DrawFloor(Ebm& destination, const FloorView& view);

// --- Template definitions ------------------------------------------------

namespace raster_walk {

// The midpoint walk behind both: in the first region a step visits when
// every step does (outline) or only when it closes a row (spans); every
// step of the second region closes a row.
template <bool kEveryStep, class Visit>
void WalkEllipse(const EllipseTerms& t, Visit visit) {
  const int64_t a = t.a, b = t.b;
  int64_t x = 0, y = t.radius;
  int64_t d = 2 * b * y * (y - 1) + b + 2 * a * (1 - b);
  while (b * y > a * x) {
    if constexpr (kEveryStep) visit(static_cast<int>(x), static_cast<int>(y));
    if (d >= 0) {
      if constexpr (!kEveryStep) visit(static_cast<int>(x), static_cast<int>(y));
      --y;
      d -= 4 * b * y;
    }
    d += 2 * a * (2 * x + 3);
    ++x;
  }
  d = 2 * b * (y - 1) * (y - 1) + 2 * a * x * (x + 1) + a * (1 - 2 * b);
  while (y >= 0) {
    visit(static_cast<int>(x), static_cast<int>(y));
    if (d <= 0) {
      ++x;
      d += 4 * a * x;
    }
    --y;
    d += 2 * b * (3 - 2 * y);
  }
}

}  // namespace raster_walk

template <class Point>
void WalkEllipseOutline(const EllipseTerms& t, Point point) {
  raster_walk::WalkEllipse<true>(t, point);
}

template <class Span>
void WalkEllipseSpans(const EllipseTerms& t, Span span) {
  raster_walk::WalkEllipse<false>(t, span);
}

}  // namespace gfx2d
