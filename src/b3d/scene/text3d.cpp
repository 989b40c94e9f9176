/*
 * Turns a text into a tree of glyph instances under an invisible anchor, and finds or loads 2D
 * fonts by name and scaled size. Text is decoded to character codes, measured with half-widths
 * from the glyph table, and placed one child instance per character. The single-line and block
 * builders share the anchor preparation and AddLine but work out shift and height themselves. The
 * anchor is prepared before glyphs are hung on it, because hiding it also hides the children it
 * has at that moment. Widths are summed in 64 bits and clamped when a position is stored.
 */
#include "b3d/scene/text3d.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "b3d/scene/scene.h"
#include "b3d/scene/inst_body.h"
#include "foundation/memory.h"
#include "gfx2d/font.h"

namespace b3d {
namespace {

constexpr int32_t kOne = foundation::kFixOne;
constexpr uint32_t kUnknownChar = '?';
constexpr uint32_t kAnchorEntry = 33;
constexpr int kHalfWidths = 256;

// Clamps instead of wrapping, so the far glyphs of a huge line stop at the limit rather than
// jumping to the opposite side.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Keeps a lookup inside the 256 entries of either half of the table: 0x20AC, for example, reads
// entry 63, that of '?'.
uint32_t Entry(uint32_t code) { return code > 255 ? kUnknownChar : code; }
int32_t GlyphBody(GlyphTable table, uint32_t code) { return table[Entry(code)]; }
int32_t HalfWidth(GlyphTable table, uint32_t code) { return table[kHalfWidths + Entry(code)]; }

// A table value is half an advance, hence the doubling: two characters of half-width 1.0 measure
// 4.0. The product is 64-bit too, since twice a large half-width would not fit 32 bits.
int64_t LineWidth(GlyphTable table, const std::vector<uint32_t>& line) {
  int64_t w = 0;
  for (uint32_t c : line) w += 2 * int64_t{HalfWidth(table, c)};
  return w;
}

// Reads one character at p; false at the end of the text.
bool NextChar(const unsigned char*& p, uint32_t& code) {
  const unsigned char b = p[0];
  if (b == 0 || b >= 0xF0) return false;
  if (b < 0x80) {
    code = b;
    p += 1;
  } else if (b < 0xC0) {
    code = kUnknownChar;
    p += 1;
  } else if (b < 0xE0) {
    // Tested before p moves, so the scan cannot step over the terminating NUL.
    if (p[1] == 0) return false;
    code = ((uint32_t{b} & 0x1F) << 6) | (p[1] & 0x3Fu);
    p += 2;
  } else {
    // The order matters: p[2] may lie past the end of the string unless p[1] is known not to be
    // the NUL.
    if (p[1] == 0 || p[2] == 0) return false;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    code = ((uint32_t{b} & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    p += 3;
  }
  // The pair C0 80 also decodes to 0, so it ends the text here just as a NUL does.
  return code != 0;
}

// The anchor made ready for glyphs: no name, the anchor body, identity
// rotation, invisible with whatever children it still has.
void PrepareAnchor(B3DEngine& engine, B3DInst* anchor, GlyphTable table) {
  foundation::MemFree(anchor->name);
  anchor->name = nullptr;
  B3D_InstSetBody(engine, anchor, table[kAnchorEntry]);
  foundation::MatrixIdentity(anchor->rotation);
  B3D_InstSetInvis(anchor, 1);
}

void AddGlyph(B3DEngine& engine, B3DInst* anchor, uint32_t code, GlyphTable table, int32_t x,
              int32_t y) {
  B3DInst* glyph = B3D_InstAlloc(engine);
  if (glyph == nullptr) return;
  glyph->flags |= kInstFollowParentSize;
  glyph->position = {x, y, 0};
  B3D_InstSetBody(engine, glyph, GlyphBody(table, code));
  // Until it is linked the glyph has no parent to free it, so a refused link must free it here.
  if (B3D_InstAddToInst(engine, glyph, anchor) == 0) B3D_InstFree(engine, glyph);
}

// Glyphs of one line: each at its start a plus its half-width h, less
// `shift`.
void AddLine(B3DEngine& engine, B3DInst* anchor, const std::vector<uint32_t>& line,
             GlyphTable table, int64_t shift, int32_t y) {
  int64_t a = 0;
  for (uint32_t c : line) {
    const int32_t h = HalfWidth(table, c);
    // The start moves on even when the glyph could not be made, so a missing character leaves a
    // gap and the later ones keep their places.
    AddGlyph(engine, anchor, c, table, Sat32(a + h - shift), y);
    a += 2 * int64_t{h};
  }
}

void BuildLine(B3DEngine& engine, B3DInst* anchor, const char* text, GlyphTable table,
               uint32_t flags) {
  const std::vector<uint32_t> line = DecodeText(text != nullptr ? text : kNullText);
  const int64_t w = LineWidth(table, line);
  const int64_t shift = (flags & (kTextRight | kTextCentred)) != 0 ? w : 0;
  // kTextAbove is tested first and wins when kTextMiddle is set as well.
  const int32_t y = (flags & kTextAbove) != 0 ? kOne : (flags & kTextMiddle) != 0 ? 0 : -kOne;
  AddLine(engine, anchor, line, table, shift, y);
}

bool IsLineEnd(uint32_t c) { return c == '\n' || c == '#'; }

}  // namespace

GlyphTable BuiltinGlyphTable() {
  // Built once, on the first call; being static, it outlives every span handed out below.
  static const std::array<int32_t, kGlyphTableSize> table = [] {
    std::array<int32_t, kGlyphTableSize> t{};
    for (uint32_t c = 0; c < 256; ++c) {
      const uint32_t shown = c >= 32 && c <= 126 ? c : kUnknownChar;
      t[c] = kGlyphBodyBase + static_cast<int32_t>(shown);
      t[kHalfWidths + c] = kGlyphHalfWidth;
    }
    return t;
  }();
  return GlyphTable(table);
}

std::vector<uint32_t> DecodeText(const char* text) {
  std::vector<uint32_t> codes;
  if (text == nullptr) return codes;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t code = 0;
  while (NextChar(p, code)) codes.push_back(code);
  return codes;
}

B3DInst* B3D_CreateTextInst(B3DEngine& engine, const char* text, GlyphTable table, uint32_t flags) {
  B3DInst* anchor = B3D_InstAlloc(engine);
  if (anchor == nullptr) return nullptr;
  PrepareAnchor(engine, anchor, table);
  BuildLine(engine, anchor, text, table, flags);
  return anchor;
}

B3DInst* B3D_RebuildTextInst(B3DEngine& engine, B3DInst* anchor, const char* text,
                             GlyphTable table, uint32_t flags) {
  if (anchor == nullptr || anchor->freeing != 0) return nullptr;
  // Ends only because B3D_InstFree takes the freed child off this list; the head is read afresh
  // each time round. The cast needs the list node to be at the start of B3DInst.
  while (!anchor->children.empty())
    B3D_InstFree(engine, reinterpret_cast<B3DInst*>(anchor->children.head()));
  PrepareAnchor(engine, anchor, table);
  BuildLine(engine, anchor, text, table, flags);
  return anchor;
}

// Fills lines greedily, word by word. A word is never split, so one wider than maxWidth gets a
// line of its own and overruns it.
std::vector<std::vector<uint32_t>> BreakTextBlock(const char* text, GlyphTable table,
                                                  int32_t maxWidth) {
  const std::vector<uint32_t> codes = DecodeText(text != nullptr ? text : kNullText);
  std::vector<std::vector<uint32_t>> lines;
  std::vector<uint32_t> line;
  std::vector<uint32_t> blanks;  // between the line so far and the next word
  bool open = false;             // a line has been started
  size_t i = 0;
  while (i < codes.size() && lines.size() < kMaxTextLines) {
    const uint32_t c = codes[i];
    if (IsLineEnd(c)) {
      lines.push_back(std::move(line));
      // A moved-from vector has no guaranteed content, so it is emptied before reuse.
      line.clear();
      blanks.clear();
      open = false;
      ++i;
      continue;
    }
    if (c == ' ') {
      // Blanks are held back until a word follows, so those at a break or at the end of the text
      // vanish.
      blanks.push_back(c);
      ++i;
      continue;
    }
    std::vector<uint32_t> word;
    while (i < codes.size() && codes[i] != ' ' && !IsLineEnd(codes[i])) word.push_back(codes[i++]);
    const int64_t joined = LineWidth(table, line) + LineWidth(table, blanks) + LineWidth(table, word);
    // Reaching the width already breaks: "ab cd" measuring 9.0 is split at a maxWidth of 9.0. An
    // empty line takes any word, which guarantees progress.
    if (!line.empty() && joined >= maxWidth) {
      lines.push_back(std::move(line));
      line = std::move(word);
    } else {
      line.insert(line.end(), blanks.begin(), blanks.end());
      line.insert(line.end(), word.begin(), word.end());
    }
    blanks.clear();
    open = true;
  }
  // A text ending in a line end has no open line, so "a#" makes one line and not two.
  if (open && lines.size() < kMaxTextLines) lines.push_back(std::move(line));
  return lines;
}

B3DInst* B3D_CreateTextBlock(B3DEngine& engine, const char* text, GlyphTable table, uint32_t flags,
                             int32_t maxWidth) {
  B3DInst* anchor = B3D_InstAlloc(engine);
  if (anchor == nullptr) return nullptr;
  PrepareAnchor(engine, anchor, table);
  const auto lines = BreakTextBlock(text, table, maxWidth);
  const int64_t height = 2 * int64_t{kOne} * static_cast<int64_t>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const int64_t w = LineWidth(table, lines[i]);
    // Each line is shifted by its own width, so ragged lines still align; kTextRight wins over
    // kTextCentred.
    const int64_t shift = (flags & kTextRight) != 0 ? w : (flags & kTextCentred) != 0 ? w / 2 : 0;
    const int64_t row = 2 * int64_t{kOne} * static_cast<int64_t>(i);
    int64_t y;
    if ((flags & kTextAbove) != 0) {
      // With three lines the height is 6.0 and the rows stand at 5.0, 3.0 and 1.0; the last one
      // rests on the anchor.
      y = -(kOne - height + row);
    } else if ((flags & kTextMiddle) != 0) {
      // Three lines give 2.0, 0 and -2.0, evenly spread about the anchor.
      y = -(kOne + row - height / 2);
    } else {
      y = -(kOne + row);
    }
    AddLine(engine, anchor, lines[i], table, shift, Sat32(y));
  }
  return anchor;
}

int32_t B3D_OpenFont(B3DEngine& engine, const char* name, int32_t option1, int32_t size,
                     int32_t option2) {
  gfx2d::FontContext* fonts = engine.host.fonts;
  if (fonts == nullptr || name == nullptr) return -1;
  const int32_t scale = std::max(gfx2d::FontScale(*fonts), 1);
  const int32_t scaled = Sat32(int64_t{size} * scale);
  // Holds 255 characters of name, up to 11 of a signed 32-bit number and the NUL.
  char full[300];
  std::snprintf(full, sizeof full, "%.255s%d", name, scaled);
  // Only the composed name is compared; the two options play no part in finding a loaded font.
  for (const gfx2d::Font* font : fonts->slots) {
    if (font != nullptr && font->name != nullptr && std::strcmp(font->name, full) == 0)
      return font->slot;
  }
  gfx2d::Font* font =
      gfx2d::OpenFont(*fonts, full, option1, scaled, static_cast<uint32_t>(option2));
  if (font == nullptr) return -1;
  // A font without glyphs would hold a slot and draw nothing.
  if (font->sheet == nullptr) {
    gfx2d::FreeFont(*fonts, font);
    return -1;
  }
  return font->slot;
}

}  // namespace b3d
