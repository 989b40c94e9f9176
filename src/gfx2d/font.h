#pragma once
// Bitmap fonts: the Font record, the ten font slots, the style pass table
// shared with the text code, and the font files.
//
// A font is a glyph sheet (an EBM) with metrics, in one of two kinds:
//   grid: "<base>.img", an IFF ILBM sheet of fixed cells (each with a
//         one-pixel border at its left and top) for code points 32 on, and
//         optionally "<base>.siz", one width byte per code point from 32;
//   ABC:  "<base>.bmp", a 1-bit BMP sheet, and "<base>.abc", per-code-point
//         source rectangles and A/B/C spacing.
// <base> is the font pattern ("F\%s") with the font's name filled in.
//
// Fonts live in their slots until FreeFont; every buffer of a font is a
// counted allocation owned by the font. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/config.h"
#include "gfx2d/ebm.h"

namespace gfx2d {

inline constexpr int kFontSlots = 10;

// Style word bits (see text.h for how they draw). The bits in
// kStylePassMask select passes from the style table; the rest are switches.
inline constexpr uint32_t kStyleMain = 0x1;
inline constexpr uint32_t kStyleOutline = 0x2;
inline constexpr uint32_t kStyleBold = 0x4;
inline constexpr uint32_t kStyleShadowSheet = 0x10;     // LoadFont: render a shadow sheet
inline constexpr uint32_t kStyleProportional = 0x20;    // widths from the widths table
inline constexpr uint32_t kStyleShadowUp = 0x40;        // 0x40..0x2000: one shadow pass each,
inline constexpr uint32_t kStyleShadowDown = 0x400;     // clockwise from up
inline constexpr uint32_t kStyleColourGlyphs = 0x8000;  // sheet's own pixels, keyed copy
inline constexpr uint32_t kStyleNarrowCells = 0x10000;  // grid glyphs one pixel narrower
inline constexpr uint32_t kStyleAbcMetrics = 0x20000;
inline constexpr uint32_t kStylePassMask = 0x3FCF;

// One entry of the style pass table: the passes one style bit adds. Layer 0
// passes are shadows, drawn first in the shadow colour; layer 1 passes are
// the text itself.
inline constexpr int kStyleTableEntries = 11;
inline constexpr int kMaxStylePasses = 10;
struct TextStyleEntry {
  uint32_t mask;
  int16_t count;
  int16_t dx[kMaxStylePasses];
  int16_t dy[kMaxStylePasses];
  int16_t layer[kMaxStylePasses];
};

// The built-in table, in the order passes are merged.
extern const TextStyleEntry kTextStyles[kStyleTableEntries];

// A copy of kTextStyles.
std::array<TextStyleEntry, kStyleTableEntries> DefaultTextStyles();

// The current pass list: the merge of the entries a style selects.
inline constexpr int kMaxPasses = 100;
struct TextPassList {
  bool valid = false;     // false until built, and after the style table changes
  uint32_t builtFor = 0;  // the (masked) style it was built for
  uint32_t mask = 0;      // OR of the masks of the merged entries
  int count = 0;
  int16_t dx[kMaxPasses] = {};
  int16_t dy[kMaxPasses] = {};
  int16_t layer[kMaxPasses] = {};
  int minDx = 0, minDy = 0, maxDx = 0, maxDy = 0;  // always include 0
  int split = 0;                                   // passes before it are shadows
};

struct Font {
  int32_t slot;
  char* name;          // counted copy of the name it was opened with
  Ebm* sheet;          // null when no glyph file could be read
  int16_t cellWidth;   // grid: cell width; ABC: widest glyph
  int16_t cellHeight;  // glyphs are drawn cellHeight - 1 rows high
  int16_t columns;     // grid: cells per sheet row
  uint32_t flags;      // switch bits, OR-ed into the style of every call
  Ebm* shadowSheet;    // kStyleShadowSheet: styled glyphs, else null
  int16_t spacing;     // grid: pixels after each glyph (1)
  uint32_t first;      // first code point with a glyph
  uint32_t last;       // last code point taken as having a glyph
  uint8_t* widths;     // indexed by code point - first; widthsSize bytes
  int32_t widthsSize;
  int32_t shadowColour;  // 0xRRGGBB; 0: chosen from the text colour
  int16_t shadowStyle;
  int16_t shadowCellWidth;   // multiple of 16
  int16_t shadowCellHeight;  // cellHeight + 2
  int32_t style;             // the style it was opened with
  // ABC fonts, widthsSize entries each.
  uint16_t* sourceX;
  uint16_t* sourceY;
  int8_t* advance;  // from the glyph's left edge to the next glyph's offset point
  int8_t* offset;   // added before the glyph
};

struct GlyphBlitter;

// Everything fonts and text share: one per program, passed explicitly. It
// holds the ten font slots (the subsystem table's slots 0 to 9 stay empty).
struct FontContext {
  EbmContext* ebm = nullptr;  // bitmaps of sheets and targets
  // Drawing seam (text.h); null draws nothing.
  const GlyphBlitter* blitter = nullptr;
  // The settings read at each call: the description's font pattern, the
  // font scale, VideoD3DFlags2 and the default bitmap flag word of planar
  // sheets. Null: "F\%s", scale 1, flags 0, sheets planar owning their
  // palette.
  const foundation::GeneralConfig* config = nullptr;
  std::array<Font*, kFontSlots> slots{};
  // The run-time copy of kTextStyles that OpenFont refreshes.
  std::array<TextStyleEntry, kStyleTableEntries> styles = DefaultTextStyles();
  TextPassList passes;
};

// The settings as FontContext::config gives them.
std::string_view FontPattern(const FontContext& ctx);  // "%s" stands for the name
int32_t FontScale(const FontContext& ctx);             // above 1 doubles shadow offsets
bool ShadowsOff(const FontContext& ctx);               // VideoD3DFlags2 bit 0
uint32_t FontSheetFlags(const FontContext& ctx);       // flags of grid sheets

// Opens a font by name: a slot holding a font of exactly this name
// (case-sensitive) is returned whatever sizes or style are asked; otherwise
// the font is loaded into the first empty slot. Refreshes the style table
// first (offsets doubled once when FontScale > 1). Null when every slot is
// taken or no memory is left. A font whose files are missing still takes a
// slot and draws nothing.
Font* OpenFont(FontContext& ctx, const char* name, int cellWidth, int cellHeight, uint32_t style);

// Loads a font record from its files (grid pair first, then the ABC pair).
// Returns the record even when the files are missing or refused; null only
// when no memory is left. The record's slot is -1 and its name null.
Font* LoadFont(FontContext& ctx, const char* name, int cellWidth, int cellHeight, uint32_t style);

// Frees the font and all it owns and clears its slot (null is fine).
void FreeFont(FontContext& ctx, Font* font);

// Frees every font in the slots.
void FreeAllFonts(FontContext& ctx);

// Loads a 1-bit BMP through the file layer as a 1-bit planar bitmap (flags
// kEbmNoMask), top row first. Null for a missing file or one refused by
// ReadBmpMask.
Ebm* LoadBmpMask(EbmContext& ctx, const char* fileName);

// The readers behind the font files, over bytes in memory.

// A 1-bit BMP: "BM", pixel offset at 10, width at 18, height at 22 (both
// positive), 1 bit per pixel at 28; rows of ((width + 31) / 32) * 4 bytes,
// bottom row first, which must all lie in the file. Null when refused or
// out of memory.
Ebm* ReadBmpMask(EbmContext& ctx, std::span<const uint8_t> bytes);

// A glyph sheet: an IFF ILBM picture read by the picture reader as a
// planar bitmap made with `flags` (the chunky, depth, light and device bits
// are cleared). Null when refused or out of memory.
Ebm* ReadIlbmSheet(EbmContext& ctx, std::span<const uint8_t> bytes, uint32_t flags);

// The metrics of an ABC font read from its ".abc" bytes against a sheet of
// the given size: first, last, widthsSize, the five tables (allocated) and
// the cell width grown to the widest glyph. Edge fractions are clamped to
// 0..1 (NaN counts as 0), so every source position lies on the sheet.
// False, with the font untouched, when the bytes are short (fewer than
// 28 + 24 * count), last < first, or memory runs out.
bool ReadAbcMetrics(Font& font, std::span<const uint8_t> bytes, int sheetWidth, int sheetHeight);

}  // namespace gfx2d
