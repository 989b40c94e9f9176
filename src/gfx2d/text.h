#pragma once
// Measuring, wrapping and drawing text in a Font.
//
// Text is UTF-8 of 1 to 3 bytes per character; a failed decode or code
// point 0 ends it, and no operation reads past the given text, however
// malformed. ESC (27) followed by one character is a colour code: it
// changes the text colour for the rest of the string and takes no space.
//
// Every call ORs the font's flags into its style; the style's pass bits
// (kStylePassMask) select the passes of the context's style table. Shadow
// passes (layer 0) draw first in the shadow colour, then the text passes
// (layer 1) in the text colour. Widths and positions are in pixels.
//
// Main thread only: the pass list in the context is rebuilt whenever a
// call's style differs from the one it was built for.

#include <cstdint>
#include <string_view>

#include "gfx2d/ebm.h"
#include "gfx2d/font.h"

namespace gfx2d {

inline constexpr uint32_t kTextEscape = 27;

// The drawing seam: how glyph rectangles reach a bitmap. The text code
// hands over rectangles already clipped to both the target and the sheet
// (never empty), with the target locked.
struct GlyphBlitter {
  // Every set bit of the sheet's first plane in the rectangle (rows `pitch`
  // bytes apart, bit 7 of a byte leftmost) sets the target pixel to
  // `colour`: 0xRRGGBB for 16-, 24- and 32-bit targets, a palette index
  // for 8-bit and planar ones.
  void (*glyph)(void* user, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
                int height, int x, int y, uint32_t colour);
  // Copies the sheet's pixels that are greater than `key` (colour glyphs).
  void (*keyed)(void* user, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
                int height, int x, int y, uint8_t key);
  void* user;
};

// The colour of an ESC code letter, or -1 for a letter that changes
// nothing. 'X' gives `callColour`.
int64_t EscapeColour(uint32_t code, uint32_t callColour);

// Decodes one character of [p, end): below 0x80 one byte; a lead byte below
// 0xE0 takes one continuation byte, below 0xF0 two (continuation bits are
// not checked, but a continuation byte must be present and not 0). Returns
// the position after it, or null for a lead byte of 0xF0 or above, a
// missing continuation byte, or p == end.
const char* Utf8Decode(const char* p, const char* end, uint32_t* codePoint);

// Writes 1, 2 or 3 bytes for code points below 0x80, below 0x800 and up to
// 0xFFFF into `out` (room for 3 bytes); returns the position after them.
// A code point above 0xFFFF writes nothing.
char* Utf8Encode(uint32_t codePoint, char* out);

// Builds the pass list for `style` (its pass bits) from the context's style
// table, unless it is already built for it.
void SetTextStyle(FontContext& ctx, uint32_t style);

// Sum of the glyph widths of the text (ESC codes and code points without a
// glyph skipped) plus the horizontal extent of the passes; an empty text
// gives maxDx - minDx.
int TextWidth(FontContext& ctx, const Font* font, std::string_view text, uint32_t style);

// Cell height plus the vertical extent of the passes.
int TextHeight(FontContext& ctx, const Font* font, uint32_t style);

// Wraps text into at most `maxLines` lines no wider than `maxWidth`,
// breaking after the last space that fits, at newlines, and inside a word
// that alone is too wide (after the first character that passes the width).
// Writes the byte offset and length of each line into the two arrays
// (maxLines entries each); spaces and newlines at a break are skipped.
// *widest gets the widest line (glyph advances, a line broken inside a word
// counted with the character that passed), *height lines * TextHeight + 1
// (both may be null). Returns the lines.
int WrapText(FontContext& ctx, std::string_view text, int32_t* lineStarts, int32_t* lineLengths,
             int maxLines, int maxWidth, const Font* font, int* widest, int* height,
             uint32_t style);

// Wraps a NUL-terminated text in place at spaces, newlines and '#': each
// line takes the longest run of words whose TextWidth fits `maxWidth`; "\n"
// and '#' force a new line. A word too wide alone is shortened a character
// at a time until it fits (its rest is dropped). The separator ending each
// line is overwritten with a NUL and the lines' starts are written to
// `lineStarts`. *widest gets the widest line, *height lines * TextHeight + 1
// (both may be null). Returns the lines (at most maxLines).
int WrapTextWords(FontContext& ctx, const Font* font, char* text, char** lineStarts, int maxLines,
                  int maxWidth, int* widest, int* height, uint32_t style);

// Height of the text wrapped to `width` (at most 100 lines):
// lines * (TextHeight + gap).
int WrappedTextHeight(FontContext& ctx, const Font* font, std::string_view text, int width,
                      uint32_t style, int gap = 0);

// Draws the text at (x, y) into `target`, stopping at the first glyph
// whose right edge would pass `rightLimit`. `colour` is 0xRRGGBB (a palette
// index for 8-bit and planar targets), also for ESC colour codes. Shadows
// are drawn unless bit 0 of VideoD3DFlags2 is set (ShadowsOff), in the
// font's shadow colour or, when that is 0, 0x444444 for text with a
// component above 0x88 and 0xCCCCCC otherwise. Glyphs are clipped at every
// edge of the target. The pen starts at x - minDx and y - minDy of the
// passes, so that outlines and shadows reaching left or up stay right of
// and below (x, y). Returns the pen's x after the last glyph's advance (its
// start when nothing is drawn; x when the target cannot be locked).
int DrawText(FontContext& ctx, const Font* font, Ebm* target, int x, int y, std::string_view text,
             int rightLimit, uint32_t colour, uint32_t style);

// Wraps to `width` (at most 100 lines) and draws each line centred on
// centreX, right limit centreX + width / 2, lines TextHeight + gap apart.
void DrawTextCentred(FontContext& ctx, const Font* font, Ebm* target, std::string_view text,
                     int centreX, int y, int width, uint32_t colour, uint32_t style, int gap = 0);

// Wraps to right - left (at most 100 lines) and draws the lines from
// (left, y) down, stopping at the first line that would pass the target's
// bottom. Returns the number of lines the text wrapped into.
int DrawTextWrapped(FontContext& ctx, const Font* font, Ebm* target, std::string_view text,
                    int left, int y, int right, uint32_t colour, uint32_t style);

// A blitter that draws straight into memory bitmaps: chunky 8-, 16-, 24-
// and 32-bit targets (colours stored as given: 0xRRGGBB in the low bytes
// of a 32-bit pixel, blue first in memory) and planar ones. The keyed copy
// serves a chunky sheet of the target's depth; other pairs draw nothing.
const GlyphBlitter& MemoryGlyphBlitter();

}  // namespace gfx2d
