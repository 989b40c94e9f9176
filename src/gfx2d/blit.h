#pragma once
// The 2D drawing front end: every drawing operation on bitmaps. Each one
// locks the bitmaps involved (EbmLock), classifies their pixel formats into
// a BlitType, clips where the worker does not, calls the raster worker the
// family's table holds for that type and unlocks again. A type the
// operation does not serve draws nothing; so does a failed lock.
//
// Coordinates and sizes are pixels (16-bit values in the callers' records);
// 16.16 marks fixed-point values. Colours are in the destination's own
// format (palette index for 8-bit and planar bitmaps, device colour value
// otherwise) unless a function says "RGB": then 0xRRGGBB is converted for
// 16-, 24- and 32-bit bitmaps and taken as an index for the others.
//
// Rectangle copies, stretches and fills between device bitmaps go to the
// device through BlitDeviceOps; memory bitmaps (and any pair the device
// does not take) are handled in software here.
//
// Every write is clipped to its bitmap: operations that the callers
// documented as unchecked (PutPixel, BlitKeyed) check all the same.
//
// Main thread only: the Blitter is the front end's one state record.

#include <cstddef>
#include <cstdint>

#include "foundation/fixed_math.h"
#include "gfx2d/ebm.h"
#include "gfx2d/raster.h"
#include "gfx2d/text.h"

namespace gfx2d {

// What the front end asks of the display for device-backed bitmaps. Any
// entry may be null. Copies and stretches are offered only when both
// bitmaps have a surface, fills when the bitmap has one; each returns 1
// when done and 0 to fall back to software.
struct BlitDeviceOps {
  int (*copyRects)(EbmContext& ctx, Ebm* source, Ebm* destination, int sourceX, int sourceY, int x,
                   int y, int width, int height);
  // Corners inclusive.
  int (*stretchRect)(EbmContext& ctx, Ebm* destination, Ebm* source, int sx0, int sy0, int sx1,
                     int sy1, int dx0, int dy0, int dx1, int dy1);
  // Colour 0xRRGGBB (an index for 8 bits).
  int (*fillRect)(EbmContext& ctx, Ebm* ebm, int x, int y, int width, int height, uint32_t colour);
  // 0xRRGGBB in the bitmap's device format.
  uint32_t (*rgbToDevice)(const Ebm* ebm, uint32_t rgb);
};

// The palette remap cache: 32 tables of closest palette entries for a
// colour offset, reused by least recent use.
inline constexpr int kRemapSlots = 32;
struct RemapSlot {
  // The colour offset the table was built for, whole: offsets are signed,
  // and packing them into one word would let a negative one hide another.
  int key[3] = {};
  const EbmPalette* palette = nullptr;  // identity of the palette it was built for
  // What the palette held, so a palette changed in place (or freed and
  // another allocated at its address) never meets a stale table.
  int paletteCount = -1;
  uint8_t colours[256][3] = {};
  uint32_t stamp = 0;
  uint8_t table[256] = {};
};
struct RemapCache {
  uint32_t stamp = 0;
  RemapSlot slots[kRemapSlots];
};

struct Blitter {
  EbmContext* ebm = nullptr;
  const BlitDeviceOps* device = nullptr;  // null: software only
  RasterState raster;                     // raster.ebm is kept equal to ebm
  RemapCache remap;
};

// Points the blitter (and its raster state) at the bitmap context.
void BlitterInit(Blitter& b, EbmContext& ctx, const BlitDeviceOps* device = nullptr);

// --- Supporting operations ----------------------------------------------

// The code of a source and destination format pair (a null one stands for
// the other); kBlitNone only when both are null.
BlitType GetBlitType(const Ebm* source, const Ebm* destination);

// Clips the line to the bitmap: 1 with the end points moved onto the part
// inside it, 0 when nothing is visible or an extent exceeds 0x7FFF. End
// points anywhere in the int16 range are exact (64-bit arithmetic).
int ClipLine(int& x0, int& y0, int& x1, int& y1, const Ebm& e);

// Clamps the corners (inclusive) into the bitmap; 1 when not empty.
int ClampRect(int& x0, int& y0, int& x1, int& y1, const Ebm& e);

// The table mapping each palette index of `e` to the closest entry (1 ..
// count - 1) of its colour offset by (r, g, b). Also becomes the raster
// state's current remap. Null for a bitmap without a palette.
const uint8_t* GetRemapTable(Blitter& b, const Ebm& e, int r, int g, int b2);

// The front end's 16.16 product and quotient are the foundation's.
using foundation::FixDiv;
using foundation::FixMul;

// 1 when (px, py) lies strictly inside the rectangle.
int PointerInRect(int px, int py, int x, int y, int width, int height);

// 0xRRGGBB in the bitmap's format: the device's conversion when it has a
// surface, else the Screen's channel layout (565 / red at bit 16 without a
// screen); an index for 8-bit and planar bitmaps.
uint32_t RgbToDeviceColour(const Blitter& b, const Ebm& e, uint32_t rgb);

// --- Copies ----------------------------------------------------------------

// width x height from (sourceX, sourceY) to (x, y), clipped to both
// bitmaps; 1 when anything was copied (types 0, 1, 2, 4, 5, 10, 24 in
// software).
int CopyRects(Blitter& b, Ebm* source, Ebm* destination, int sourceX, int sourceY, int x, int y,
              int width, int height);
// Corners inclusive. Same sizes: CopyRects; otherwise the device's stretch
// or, in software, a nearest-pixel stretch between bitmaps of one chunky
// format, clipped to the destination. 1 when drawn.
int BlitStretch(Blitter& b, Ebm* source, Ebm* destination, int sx0, int sy0, int sx1, int sy1,
                int dx0, int dy0, int dx1, int dy1);
// One CopyRects per entry; a null source ends the array.
struct BlitBatchEntry {
  int16_t sourceX, sourceY, x, y, width, height;
  Ebm* source;
};
void BlitBatch(Blitter& b, Ebm* destination, const BlitBatchEntry* entries);

// The half-size image of the source (next mip level): types 0, 5, 10, 24.
void HalveEbm(Blitter& b, Ebm* source, Ebm* destination);

// Pixels of the source above the key byte: types 0, 1, 2, 5, 10, 24.
void BlitKeyed(Blitter& b, Ebm* destination, Ebm* source, int sourceX, int sourceY, int width,
               int height, int x, int y, uint8_t key);
// Source pixels whose mask bit is 1: types 0, 5, 10. For 24 bits a mask
// that is the source itself means the source's mask plane.
void BlitMasked(Blitter& b, Ebm* destination, Ebm* source, Ebm* mask, int sourceX, int sourceY,
                int maskX, int maskY, int width, int height, int x, int y);
// Sets the destination pixel to colour (RGB) wherever the 1-bit sheet has a
// 1: types 0, 5, 10, 15, 24. Locks the destination only when its pixels are
// null and unlocks only what it locked.
void BlitGlyph(Blitter& b, Ebm* destination, const Ebm* sheet, int sourceX, int sourceY, int width,
               int height, int x, int y, uint32_t rgb);

// Scaled transparent copies (types 0, 1, 2, 5, 10; see ScaleParams).
void BlitScaled(Blitter& b, Ebm* destination, Ebm* source, const ScaleParams& p);
// The same with p.brightness applied to 8-bit sources.
void BlitScaledBright(Blitter& b, Ebm* destination, Ebm* source, const ScaleParams& p);
// 8-bit source mixed with the background at level 0..255: types 1, 2.
void BlitScaledBlend(Blitter& b, Ebm* destination, Ebm* source, Ebm* background,
                     const ScaleParams& p, int level);
// Two 24-bit images mixed at level into a 24-bit destination, the
// rectangle clipped to all three.
void CrossFade24(Blitter& b, Ebm* destination, Ebm* first, int firstX, int firstY, Ebm* second,
                 int secondX, int secondY, int x, int y, int width, int height, int level);
// 8-bit: each cell filled with its darkest source pixel.
void Mosaic(Blitter& b, Ebm* destination, Ebm* source, int x, int y, int width, int height,
            int cellWidth, int cellHeight);

// --- Pixels, lines, shapes -------------------------------------------------

// 0 outside the bitmap or for an unserved type.
uint32_t GetPixel(Blitter& b, Ebm* e, int x, int y);
uint32_t GetPixelByte(Blitter& b, Ebm* e, int x, int y);
// Colour RGB; nothing outside the bitmap.
void PutPixel(Blitter& b, Ebm* e, int x, int y, uint32_t rgb);
void PutPixelChecked(Blitter& b, Ebm* e, int x, int y, uint32_t rgb);
// (x, y, colour) int16 triples; points outside the bitmap are skipped. On a
// 16-bit bitmap with a colour table that is not dirty-tracked with room
// left, the colour indexes the table; otherwise it is RGB.
void PutPixels(Blitter& b, Ebm* e, const int16_t* triples, int count);

// Row y from x0 to x1 (either order), clamped: types 0, 5, 10, 15, 24.
void DrawHLine(Blitter& b, Ebm* e, int x0, int x1, int y, uint32_t colour);
// Colour RGB; each pixel checked: types 0, 5, 10, 24.
void DrawLine(Blitter& b, Ebm* e, int x0, int y0, int x1, int y1, uint32_t rgb);
void DrawLineClipped(Blitter& b, Ebm* e, int x0, int y0, int x1, int y1, uint32_t rgb);
// Outline of width x height at (x, y) (nothing when either is below 1) and
// `thickness` nested outlines; colour in the bitmap's format.
void DrawRect(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t colour);
void DrawFrame(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t colour,
               int thickness);
// Even-odd fill of `count` (x, y) int16 pairs (at least 2) with the low 8
// bits of the colour: types 0, 5, 10, 15.
void FillPolygon(Blitter& b, Ebm* e, const int16_t* points, int count, uint32_t colour);

// Fills only a rectangle that lies wholly inside the bitmap and is not
// empty; colour RGB (an index for 8 bits). 1 when filled.
int FillRectChecked(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t rgb);
// The same, clipped instead of refused.
int FillRect(Blitter& b, Ebm* e, int x, int y, int width, int height, uint32_t rgb);

// Ellipses with horizontal radius r and vertical r / aspect (16.16).
// FilledCircle (colour RGB) and TintCircle (signed offsets) print
// "FilledCircle: Unknown Blittype\n" for an unserved type; TintCircle
// serves 0 (through GetRemapTable), 5, 10; the others 0, 5, 10, 15, 24.
void FilledCircle(Blitter& b, Ebm* e, int cx, int cy, int radius, uint32_t rgb, int32_t aspect);
void TintCircle(Blitter& b, Ebm* e, int cx, int cy, int radius, int red, int green, int blue,
                int32_t aspect);
void DrawCircle(Blitter& b, Ebm* e, int cx, int cy, int radius, int32_t aspect, uint32_t rgb);

// Fills a 16-, 24- or 32-bit bitmap from packed 3-byte pixels (`bytes`
// long) and converts it to the device layout.
void ImportRgb(Blitter& b, Ebm* e, const uint8_t* rgb, size_t bytes);

// Makes `e` a chunky bitmap of the depth (8, 16, 24, 32) over the given
// memory (not owned); 1, or 0 with the record untouched for a bad size,
// depth or a pitch shorter than a row.
int EbmWrapPixels(Blitter& b, Ebm* e, int width, int height, int pitch, uint8_t* pixels, int depth);

// The text code's drawing seam served by this front end (user = &b).
GlyphBlitter FrontEndGlyphBlitter(Blitter& b);

}  // namespace gfx2d
