#pragma once
// Texture pages: textures that scripts and the cockpit draw into at run
// time. A page p >= 0 is a material record of the texture registry, whose
// texture bitmap is the drawing surface (loaded on demand); a page -k is a
// composite of tiles on other pages, listed by record k (1..66) of the
// texture-animation table. Pages of 922 and above, composites of other
// records or of records without tiles, and pages without a texture draw
// nothing and answer 0.
//
// Coordinates and sizes are page units: on a scaled page (material flag
// 0x10000) they are multiplied by the font scale before drawing, and the
// size queries divide by it. Page text is always placed at the font scale.
// Products and sums are taken on 64 bits.
//
// The pages are reached through TexturePages (the registry fills it); each
// operation is offered to the recorder hook while the engine records.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/page_source.h"

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d
namespace script {
struct ScriptHeap;
struct ScriptValue;
}  // namespace script

namespace b3d {

// The pages of the texture registry: its textures (loaded when first drawn
// on), scaled by the high-resolution material flag, and the composites of
// the kind-8 rows of the texture-animation table.
TexturePages StandInTexturePages();

// The font scale pages are drawn at (at least 1).
int32_t PageFontScale(const B3DEngine& engine);

void B3D_TexRectFill(B3DEngine& engine, int32_t page, int32_t x, int32_t y, int32_t width,
                     int32_t height, uint32_t colour);
void B3D_TexLine(B3DEngine& engine, int32_t page, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                 uint32_t colour);
// The spare value is only recorded.
void B3D_TexCircle(B3DEngine& engine, int32_t page, int32_t x, int32_t y, int32_t radius,
                   uint32_t colour, int32_t spare);
// An ellipse of horizontal radius `radius` and vertical radius / aspect
// (16.16).
void B3D_TexCircleFill(B3DEngine& engine, int32_t page, int32_t x, int32_t y, int32_t radius,
                       int32_t aspect, uint32_t colour);
void B3D_TexSetPixel(B3DEngine& engine, int32_t page, int32_t x, int32_t y, uint32_t colour);
// Copies a block between pages: a mask of 0 or more skips source pixels
// equal to it, a negative one copies every pixel. With clip on the block is
// first cut to the destination page; in any case it is clipped to both
// bitmaps. A composite destination takes the block tile by tile.
void B3D_TexBltBlockEx(B3DEngine& engine, int32_t sourcePage, int32_t destinationPage,
                       int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t mask, int32_t clip);
void B3D_TexBltBlock(B3DEngine& engine, int32_t sourcePage, int32_t destinationPage,
                     int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                     int32_t height);
// The mask colour's low byte is the key.
void B3D_TexBltBlockMask(B3DEngine& engine, int32_t sourcePage, int32_t destinationPage,
                         int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t mask);
// Corners inclusive; stretched when the sizes differ. Plain pages only.
void B3D_TexBltScaled(B3DEngine& engine, int32_t destinationPage, int32_t sourcePage,
                      int32_t sourceLeft, int32_t sourceTop, int32_t sourceRight,
                      int32_t sourceBottom, int32_t left, int32_t top, int32_t right,
                      int32_t bottom);
// The bitmap's size in page units; 0 without a texture.
int32_t B3D_TexGetWidth(B3DEngine& engine, int32_t page);
int32_t B3D_TexGetHeight(B3DEngine& engine, int32_t page);
int32_t B3D_TexNearestPen(B3DEngine& engine, int32_t page, int32_t colour);

// Page text, in the font of a slot of the host's fonts.
// Draws at (x, y) up to `right`; the pen's x after the text (the largest
// over the tiles of a composite page), 0 when nothing was drawn.
int32_t B3D_TexDrawText(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                        int32_t x, int32_t y, int32_t right, uint32_t colour, uint32_t style);
// Wraps the text (blanks, line ends and '#') to right - x (right below 1
// counts from the page's right edge), at most 100 lines, and draws the
// lines down from (x, y); the number of lines.
int32_t B3D_TexTextBlock(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                         int32_t x, int32_t y, int32_t right, uint32_t colour, uint32_t style);
// The height in page units of the text wrapped to `width` (below 1: the
// page's width plus width). Plain pages only.
int32_t B3D_TexTextBlockHeight(B3DEngine& engine, int32_t page, const char* text, int32_t slot,
                               int32_t width, uint32_t style);
// The lines of the text wrapped as for B3D_TexTextBlock to `width` (below
// 1: from the page's right edge); false when the page has no texture.
bool TexTextLines(B3DEngine& engine, int32_t page, const char* text, int32_t slot, int32_t width,
                  uint32_t style, std::vector<std::string>& lines);
// The lines as an ARRAY of strings in `result`, or the INTEGER 0 when there
// are none; 0 only when the page has no texture, else 1.
int32_t B3D_TexGetTextArray(B3DEngine& engine, script::ScriptHeap& heap,
                            script::ScriptValue* result, int32_t page, const char* text,
                            int32_t slot, int32_t width, uint32_t style);
// The text's width in page units.
int32_t B3D_TexTextWidth(B3DEngine& engine, const char* text, int32_t slot, uint32_t style);

}  // namespace b3d
