#pragma once
// Text in space: a tree of instances, one glyph body per character, hung
// under an invisible anchor (name plates and labels); and the natives'
// door to the 2D fonts.
//
// A glyph font table is 512 values: entries 0..255 the glyph body of each
// character code, 256..511 each character's half-width (16.16). Codes above
// 255 take the entry of '?'; entry 33 is also the anchor's body. Glyphs
// follow the anchor's size (flag 0x40), so positions are in anchor sizes.
//
// Text is UTF-8: one byte below 0x80, 0xC0..0xDF leads two bytes,
// 0xE0..0xEF three; a lead byte of 0xF0 or above, a character code 0 and
// the terminating NUL end the text, also inside a sequence, and a stray
// continuation byte (0x80..0xBF) reads as '?'.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

inline constexpr int kGlyphTableSize = 512;
using GlyphTable = std::span<const int32_t, kGlyphTableSize>;

// Alignment flags.
inline constexpr uint32_t kTextCentred = 0x2;
inline constexpr uint32_t kTextRight = 0x4;
// Vertically: the text hangs below the anchor unless one of these is set.
inline constexpr uint32_t kTextMiddle = 0x20;  // centred on the anchor
inline constexpr uint32_t kTextAbove = 0x40;   // standing on the anchor

inline constexpr int kMaxTextLines = 100;

// The engine's own glyph font table, the one labels in space are made with:
// printable ASCII (32..126) has glyph body kGlyphBodyBase + code, every
// other code the body of '?'; each glyph is kGlyphHalfWidth * 2 wide. A
// glyph body is drawn in anchor sizes: its character fills the line from
// y = -1.0 to 1.0 and its advance from x = -kGlyphHalfWidth to
// kGlyphHalfWidth (`q7body glyphs` makes such bodies from a game font).
inline constexpr int32_t kGlyphBodyBase = 10000;
inline constexpr int32_t kGlyphHalfWidth = 0x8000;  // 0.5
GlyphTable BuiltinGlyphTable();
inline constexpr const char* kNullText = "B3DTextNullPtr";

// The character codes of a text (decoded as above, codes kept as read).
std::vector<uint32_t> DecodeText(const char* text);

// One line of glyphs: x = a + h - W with kTextRight or kTextCentred (the
// text ends at 0), else a + h; y = 1.0 with kTextAbove, 0 with kTextMiddle,
// else -1.0. A null text builds "B3DTextNullPtr". Null without memory for
// the anchor; a glyph that cannot be made is left out.
B3DInst* B3D_CreateTextInst(B3DEngine& engine, const char* text, GlyphTable table, uint32_t flags);
// Frees the anchor's children and builds the glyphs of `text` anew; the
// anchor, or null for a null anchor. A null text builds "B3DTextNullPtr".
B3DInst* B3D_RebuildTextInst(B3DEngine& engine, B3DInst* anchor, const char* text,
                             GlyphTable table, uint32_t flags);
// Several lines, broken at blanks, line ends and '#' so that no line with
// more than one word reaches `maxWidth` (16.16), at most 100 lines.
B3DInst* B3D_CreateTextBlock(B3DEngine& engine, const char* text, GlyphTable table, uint32_t flags,
                             int32_t maxWidth);

// The lines a text block makes of a text, as character codes.
std::vector<std::vector<uint32_t>> BreakTextBlock(const char* text, GlyphTable table,
                                                  int32_t maxWidth);

// The font "<name><size x font scale>" of the host's font slots, found or
// loaded with option 1, size x font scale and option 2; its slot, or -1
// when there are no fonts, no slot is free or its files cannot be read.
int32_t B3D_OpenFont(B3DEngine& engine, const char* name, int32_t option1, int32_t size,
                     int32_t option2);

}  // namespace b3d
