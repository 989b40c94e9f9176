/*
 * Measures, wraps and draws UTF-8 text with bitmap fonts. A cursor splits the text into glyph code
 * points and colour codes, and measuring, wrapping and drawing all step through it, so they agree
 * on where a text ends. The style selects a list of offset passes, cached in the FontContext,
 * which draws each glyph several times for shadows and outlines; its extents also enter widths and
 * heights. Wrapping comes in two forms: one records offsets into untouched text, the other cuts a
 * writable string in place.
 */
#include "gfx2d/text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace gfx2d {
namespace {

// Size of the stack arrays that receive line starts and lengths; text beyond 100 lines is neither
// counted nor drawn by the callers that use it.
constexpr int kWrapLineLimit = 100;

// One step through a text: a glyph code point, or a colour code.
enum class ItemKind { End, CodePoint, Escape };

// On End the position stays where it was, in front of the item that could not be read. WrapText
// depends on this to find where its last line stops.
struct TextCursor {
  const char* p;
  const char* end;

  // The next item; End at the text's end, at code point 0, at a failed
  // decode, and at an ESC whose code letter is missing (ESC + NUL ends the
  // text instead of skipping past its end).
  ItemKind next(uint32_t* value) {
    uint32_t c = 0;
    const char* after = Utf8Decode(p, end, &c);
    if (after == nullptr || c == 0) return ItemKind::End;
    if (c != kTextEscape) {
      p = after;
      *value = c;
      return ItemKind::CodePoint;
    }
    uint32_t code = 0;
    const char* afterCode = Utf8Decode(after, end, &code);
    if (afterCode == nullptr || code == 0) return ItemKind::End;
    p = afterCode;
    *value = code;
    return ItemKind::Escape;
  }
};

TextCursor Cursor(std::string_view text) { return {text.data(), text.data() + text.size()}; }

// The flag alone is not enough: without the sourceX table the font is treated as a grid.
bool IsAbc(const Font& font) {
  return (font.flags & kStyleAbcMetrics) != 0 && font.sourceX != nullptr;
}

// Whether the code point has a glyph slot in the font's tables.
bool HasGlyph(const Font& font, uint32_t c) {
  // This check comes first because the callers compute c - font.first unsigned, which would wrap
  // round below the first code point.
  if (c < font.first || c > font.last) return false;
  if (IsAbc(font)) return c - font.first < static_cast<uint32_t>(font.widthsSize);
  // DrawPhase divides by columns to find the cell, so a grid font without columns must have no
  // glyphs.
  return font.columns > 0 && font.cellWidth > 0;
}

// Grid glyph width: from the widths table when proportional and the table
// reaches this code point (a short ".siz" covers only the code points it
// holds), else the cell width.
int GridWidth(const Font& font, uint32_t c, uint32_t style) {
  uint32_t index = c - font.first;
  if ((style & kStyleProportional) && font.widths != nullptr &&
      index < static_cast<uint32_t>(font.widthsSize)) {
    return font.widths[index];
  }
  return font.cellWidth;
}

// Width one code point adds to a wrapped line.
int AdvanceForWrap(const Font& font, uint32_t c, uint32_t style) {
  if (!HasGlyph(font, c)) return 0;
  uint32_t i = c - font.first;
  if (IsAbc(font)) return font.offset[i] + font.advance[i];
  return GridWidth(font, c, style) + font.spacing;
}

int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Besides merging in the font's own flags, this rebuilds ctx.passes. Callers must call it before
// they read the pass extents.
uint32_t StyleFor(FontContext& ctx, const Font* font, uint32_t style) {
  uint32_t s = style | font->flags;
  SetTextStyle(ctx, s);
  return s;
}

uint32_t AutomaticShadowColour(uint32_t colour) {
  // One channel above 0x88 is enough to count as bright: 0xFF0000 gets the dark shadow, 0x888888
  // the light one.
  bool bright =
      ((colour >> 16) & 0xFF) > 0x88 || ((colour >> 8) & 0xFF) > 0x88 || (colour & 0xFF) > 0x88;
  return bright ? 0x444444 : 0xCCCCCC;
}

// Draws one glyph rectangle at (x, y), clipped to the target and to the
// sheet on every side; the source position moves by what is cut.
void BlitGlyphClipped(const FontContext& ctx, Ebm* target, const Ebm* sheet, int64_t sx, int64_t sy,
                      int64_t w, int64_t h, int64_t x, int64_t y, bool keyed, uint32_t colour) {
  if (ctx.blitter == nullptr || sheet == nullptr || sheet->pixels == nullptr) return;
  // Moves the start of one axis up to its limit and carries the cut over to the other bitmap's
  // position. With x = -3, sx = 1 and w = 8 the result is x = 0, sx = 4 and w = 5.
  auto cutLow = [](int64_t& pos, int64_t& other, int64_t& size, int64_t limitLow) {
    if (pos < limitLow) {
      int64_t cut = limitLow - pos;
      pos += cut;
      other += cut;
      size -= cut;
    }
  };
  cutLow(x, sx, w, 0);
  cutLow(y, sy, h, 0);
  // The same cut seen from the sheet: a source position before its edge shifts the target position
  // instead.
  cutLow(sx, x, w, 0);
  cutLow(sy, y, h, 0);
  // The upper edges are limited only after the lower ones have settled the positions. What remains
  // lies inside both bitmaps, so the 64-bit values fit an int again.
  w = std::min({w, int64_t{target->width} - x, int64_t{sheet->width} - sx});
  h = std::min({h, int64_t{target->height} - y, int64_t{sheet->height} - sy});
  if (w <= 0 || h <= 0) return;
  auto i = [](int64_t v) { return static_cast<int>(v); };
  if (keyed) {
    if (ctx.blitter->keyed) {
      ctx.blitter->keyed(ctx.blitter->user, target, sheet, i(sx), i(sy), i(w), i(h), i(x), i(y), 0);
    }
  } else if (ctx.blitter->glyph) {
    ctx.blitter->glyph(ctx.blitter->user, target, sheet, i(sx), i(sy), i(w), i(h), i(x), i(y),
                       colour);
  }
}

// One phase of DrawText: the passes [from, to) of every glyph, starting at
// x. Colour codes change the colour only in the text phase. Returns x
// after the last glyph drawn.
int64_t DrawPhase(const FontContext& ctx, const Font& font, Ebm* target, int64_t x, int64_t y,
                  std::string_view text, int64_t rightLimit, uint32_t style, int from, int to,
                  uint32_t colour, bool textPhase, uint32_t callColour) {
  const TextPassList& passes = ctx.passes;
  const bool abc = IsAbc(font);
  const bool colourGlyphs = (style & kStyleColourGlyphs) != 0;
  TextCursor cursor = Cursor(text);
  uint32_t c = 0;
  for (ItemKind kind; (kind = cursor.next(&c)) != ItemKind::End;) {
    if (kind == ItemKind::Escape) {
      if (textPhase) {
        // A negative result is an unknown code, which is swallowed without changing the colour;
        // 'X' goes back to the colour of the call.
        int64_t changed = EscapeColour(c, callColour);
        if (changed >= 0) colour = static_cast<uint32_t>(changed);
      }
      continue;
    }
    if (!HasGlyph(font, c)) continue;
    uint32_t i = c - font.first;
    int64_t sx, sy, width, drawnWidth, after;
    if (abc) {
      x += font.offset[i];
      sx = font.sourceX[i];
      sy = font.sourceY[i];
      width = drawnWidth = font.widths[i];
      // The offset was already added to x, so one glyph moves it by offset + advance in total.
      // With offset 1, width 6 and advance 8 that is 1 + 6 + 2 = 9.
      after = font.advance[i] - width;
    } else {
      // Cells are numbered row by row and the glyph starts one pixel inside its cell. With 32
      // columns of width 10, index 35 is column 3 of row 1, so sx is 31.
      sx = int64_t{static_cast<int64_t>(i % font.columns)} * font.cellWidth + 1;
      sy = int64_t{static_cast<int64_t>(i / font.columns)} * font.cellHeight + 1;
      width = GridWidth(font, c, style);
      // Affects only how much of the cell is copied; the position still advances by width.
      drawnWidth = (style & kStyleNarrowCells) ? font.cellWidth - 1 : width;
      after = font.spacing;
    }
    if (width == 0) continue;
    // Ends the whole phase, not just this glyph. A glyph that ends exactly at the limit is still
    // drawn.
    if (x + width > rightLimit) break;
    int64_t drawnHeight = font.cellHeight - 1;
    // Coloured sheets are copied once at the plain position, without pass offsets or text colour.
    if (colourGlyphs) {
      BlitGlyphClipped(ctx, target, font.sheet, sx, sy, drawnWidth, drawnHeight, x, y, true, 0);
    } else {
      for (int p = from; p < to; ++p) {
        BlitGlyphClipped(ctx, target, font.sheet, sx, sy, drawnWidth, drawnHeight, x + passes.dx[p],
                         y + passes.dy[p], false, colour);
      }
    }
    x += width + after;
  }
  return x;
}

}  // namespace

// Returns 64 bits so that -1 for an unknown code cannot be mistaken for a 32-bit colour.
int64_t EscapeColour(uint32_t code, uint32_t callColour) {
  switch (code) {
    case '0':
      return 0x000000;
    case 'A':
      return 0xCCCCCC;
    case 'B':
      return 0x5555FF;
    case 'C':
      return 0x00FFFF;
    case 'G':
      return 0x55FF55;
    case 'M':
      return 0xFF00FF;
    case 'R':
      return 0xFF5555;
    case 'W':
      return 0xFFFFFF;
    case 'X':
      return callColour;
    case 'Y':
      return 0xFFFF00;
    case 'Z':
      return 0xAAAAAA;
    default:
      return -1;
  }
}

// Reads one code point of one to three bytes and returns the position after it. Lead bytes from
// 0xF0 up, a sequence cut off by the end and a NUL inside one return null, which the cursor treats
// as the end of the text. The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
const char* Utf8Decode(const char* p, const char* end, uint32_t* codePoint) {
  if (p == nullptr || p >= end) return nullptr;
  auto byte = [](const char* q) { return static_cast<uint8_t>(*q); };
  uint8_t lead = byte(p);
  int more;
  uint32_t value;
  if (lead < 0x80) {
    *codePoint = lead;
    return p + 1;
  } else if (lead < 0xE0) {
    more = 1;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    more = 2;
    value = lead & 0x0F;
  } else {
    return nullptr;
  }
  // The lead byte and its followers need more + 1 bytes, so having only `more` left means the
  // sequence is cut off.
  if (end - p <= more) return nullptr;
  for (int k = 1; k <= more; ++k) {
    // A NUL is the end of a C string, never a continuation byte.
    if (byte(p + k) == 0) return nullptr;
    value = (value << 6) | (byte(p + k) & 0x3F);
  }
  *codePoint = value;
  return p + 1 + more;
}

// Writes up to three bytes and no terminator, and returns the position after the last one. 0x20AC
// becomes E2 82 AC; a code point above 0xFFFF writes nothing and returns `out` unchanged.
char* Utf8Encode(uint32_t codePoint, char* out) {
  auto put = [&out](uint32_t v) { *out++ = static_cast<char>(static_cast<uint8_t>(v)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint <= 0xFFFF) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
  return out;
}

void SetTextStyle(FontContext& ctx, uint32_t style) {
  style &= kStylePassMask;
  TextPassList& list = ctx.passes;
  // The cache is keyed by the style bits alone. After a change to ctx.styles the list stays as it
  // was until `valid` is cleared or another style is asked for.
  if (list.valid && list.builtFor == style) return;
  list = TextPassList{};
  list.valid = true;
  list.builtFor = style;
  for (const TextStyleEntry& entry : ctx.styles) {
    if ((entry.mask & style) == 0) continue;
    list.mask |= entry.mask;
    // Both limits are needed: this one keeps k inside the entry's arrays, and the loop condition
    // keeps the combined list inside its own.
    int count = std::clamp<int>(entry.count, 0, kMaxStylePasses);
    for (int k = 0; k < count && list.count < kMaxPasses; ++k) {
      list.dx[list.count] = entry.dx[k];
      list.dy[list.count] = entry.dy[k];
      list.layer[list.count] = entry.layer[k];
      ++list.count;
    }
  }
  for (int k = 0; k < list.count; ++k) {
    list.minDx = std::min<int>(list.minDx, list.dx[k]);
    list.minDy = std::min<int>(list.minDy, list.dy[k]);
    list.maxDx = std::max<int>(list.maxDx, list.dx[k]);
    list.maxDy = std::max<int>(list.maxDy, list.dy[k]);
  }
  list.split = -1;
  for (int k = 0; k + 1 < list.count; ++k) {
    // Passes before the split are drawn as shadow, the rest as text. Layers 0, 0, 1 give 2.
    // Without such a step the split is the full count when the list starts with layer 0, else 0.
    if (list.layer[k] == 0 && list.layer[k + 1] == 1) list.split = k + 1;
  }
  if (list.split < 0) list.split = (list.count > 0 && list.layer[0] == 0) ? list.count : 0;
}

int TextWidth(FontContext& ctx, const Font* font, std::string_view text, uint32_t style) {
  if (font == nullptr) return 0;
  uint32_t s = StyleFor(ctx, font, style);
  const bool abc = IsAbc(*font);
  int64_t sum = 0;
  int64_t remainder = 0;
  TextCursor cursor = Cursor(text);
  uint32_t c = 0;
  for (ItemKind kind; (kind = cursor.next(&c)) != ItemKind::End;) {
    if (kind != ItemKind::CodePoint || !HasGlyph(*font, c)) continue;
    uint32_t i = c - font->first;
    if (abc) {
      sum += font->offset[i] + font->advance[i];
      // Overwritten by each glyph so that only the last one's trailing gap is taken off the sum.
      // With advance 8 and width 6, 2 pixels are removed.
      remainder = font->advance[i] - font->widths[i];
    } else {
      sum += GridWidth(*font, c, s) + font->spacing;
    }
  }
  // The passes spread the text sideways: offsets from -1 to 1 make it 2 pixels wider.
  return ClampToInt(sum - remainder + ctx.passes.maxDx - ctx.passes.minDx);
}

int TextHeight(FontContext& ctx, const Font* font, uint32_t style) {
  if (font == nullptr) return 0;
  StyleFor(ctx, font, style);
  return font->cellHeight + ctx.passes.maxDy - ctx.passes.minDy;
}

// Breaks the text greedily into at most maxLines pieces, stored as byte offsets and lengths, so
// both arrays need room for maxLines entries. The text itself is not changed. `widest` and
// `height` may be null; a null font or no room for lines gives 0 lines.
int WrapText(FontContext& ctx, std::string_view text, int32_t* lineStarts, int32_t* lineLengths,
             int maxLines, int maxWidth, const Font* font, int* widest, int* height,
             uint32_t style) {
  int lines = 0;
  int64_t wide = 0;
  if (font != nullptr && maxLines > 0) {
    uint32_t s = style | font->flags;
    const char* base = text.data();
    const char* end = base + text.size();
    auto record = [&](const char* start, const char* stop, int64_t width) {
      lineStarts[lines] = static_cast<int32_t>(start - base);
      lineLengths[lines] = static_cast<int32_t>(stop - start);
      ++lines;
      wide = std::max(wide, width);
    };
    // Used only after a break forced by the width. Blanks and newlines there are swallowed, so a
    // newline right after such a break makes no empty line.
    auto skipBlanks = [&](const char* q) {
      while (q < end && (*q == ' ' || *q == '\n')) ++q;
      return q;
    };
    const char* lineStart = base;
    const char* breakAt = nullptr;  // the last space of the line
    int64_t widthAtBreak = 0;
    int64_t b = 0;
    TextCursor cursor{base, end};
    while (lines < maxLines) {
      // Kept because a space or newline ends the line in front of itself, and the cursor will
      // already have moved past it.
      const char* at = cursor.p;
      uint32_t c = 0;
      ItemKind kind = cursor.next(&c);
      if (kind == ItemKind::End) break;
      // Colour codes add no width, but their bytes stay inside the recorded line.
      if (kind == ItemKind::Escape) continue;
      if (c == '\n') {
        // Recorded even when empty: "a\n\nb" gives the pieces (0, 1), (2, 0) and (3, 1).
        record(lineStart, at, b);
        lineStart = cursor.p;
        breakAt = nullptr;
        b = 0;
        continue;
      }
      if (c == ' ') {
        breakAt = at;
        // Taken before the space's own width is added, so a line broken here is measured without
        // it.
        widthAtBreak = b;
      }
      int64_t w = AdvanceForWrap(*font, c, s);
      if (HasGlyph(*font, c) && b + w > maxWidth) {
        if (breakAt != nullptr) {
          // With 10 pixels for each character and a limit of 40, "ab cd" overflows at 'd'. The
          // line becomes "ab" with width 20, and reading starts again at 'c'.
          record(lineStart, breakAt, widthAtBreak);
          cursor.p = skipBlanks(breakAt + 1);
        } else {
          // A word wider than the line: this code point stays on it.
          record(lineStart, cursor.p, b + w);
          cursor.p = skipBlanks(cursor.p);
        }
        lineStart = cursor.p;
        breakAt = nullptr;
        b = 0;
        continue;
      }
      b += w;
    }
    if (lines < maxLines) {
      // The last line ends where the text does (its end, code point 0 or a
      // failed decode).
      const char* stop = cursor.p;
      // Nothing is recorded for an empty rest, so a newline at the very end adds no further line.
      if (stop > lineStart) record(lineStart, stop, b);
    }
  }
  if (widest != nullptr) *widest = ClampToInt(wide);
  if (height != nullptr) *height = lines * TextHeight(ctx, font, style) + 1;
  return lines;
}

namespace {

// TextWidth of the text from `start` up to points asked for in ascending
// order, each code point read once: the width TextWidth gives the piece
// [start, stop), whose decode ends where an item would run past `stop`.
class PrefixWidth {
 public:
  PrefixWidth(FontContext& ctx, const Font& font, uint32_t style, const char* start,
              const char* end)
      : font_(font),
        style_(StyleFor(ctx, &font, style)),
        abc_(IsAbc(font)),
        cursor_{start, end},
        extra_(int64_t{ctx.passes.maxDx} - ctx.passes.minDx) {}

  // The stops must not go backwards within one object, since the sum only grows. An item that
  // would cross `stop` is left unread for the next call, which is why the step is tried on a copy
  // of the cursor.
  int at(const char* stop) {
    while (!ended_) {
      TextCursor probe = cursor_;
      uint32_t c = 0;
      const ItemKind kind = probe.next(&c);
      if (kind == ItemKind::End) {
        ended_ = true;
        break;
      }
      if (probe.p > stop) break;
      cursor_ = probe;
      if (kind != ItemKind::CodePoint || !HasGlyph(font_, c)) continue;
      const uint32_t i = c - font_.first;
      if (abc_) {
        sum_ += font_.offset[i] + font_.advance[i];
        remainder_ = font_.advance[i] - font_.widths[i];
      } else {
        sum_ += GridWidth(font_, c, style_) + font_.spacing;
      }
    }
    return ClampToInt(sum_ - remainder_ + extra_);
  }

 private:
  const Font& font_;
  uint32_t style_;
  bool abc_;
  TextCursor cursor_;
  // Must stay declared after style_: members are initialised in this order, and StyleFor builds
  // the passes whose extents are read here.
  int64_t extra_;
  int64_t sum_ = 0, remainder_ = 0;
  bool ended_ = false;
};

}  // namespace

// Wraps a writable, NUL-terminated string word by word, storing a pointer to each line and writing
// a NUL at its end. A space, '\n' or '#' separates words, and the last two also force a new line.
// lineStarts needs room for maxLines pointers.
int WrapTextWords(FontContext& ctx, const Font* font, char* text, char** lineStarts, int maxLines,
                  int maxWidth, int* widest, int* height, uint32_t style) {
  int lines = 0;
  int wide = 0;
  auto isSeparator = [](char c) { return c == ' ' || c == '\n' || c == '#'; };
  char* p = text;
  const char* textEnd = text != nullptr ? text + std::strlen(text) : nullptr;
  while (font != nullptr && p != nullptr && *p != 0 && lines < maxLines) {
    char* lineStart = p;
    char* fitEnd = nullptr;
    int fitWidth = 0;
    char* next = nullptr;
    // Each word's end measured from the line's start, reading on from the
    // last end.
    PrefixWidth line(ctx, *font, style, lineStart, textEnd);
    for (char* q = lineStart;;) {
      char* e = q;
      while (*e != 0 && !isSeparator(*e)) ++e;
      int w = line.at(e);
      // The width runs from the line's start to the end of this word, including the spaces
      // between, so the comparison covers the whole line so far.
      if (w > maxWidth) {
        if (fitEnd == nullptr) {
          // The first word alone is too wide: cut it at the last character
          // start (not before its second byte) where it fits, keeping
          // characters whole; at its second byte when it fits nowhere.
          char* cut = e;
          if (e > lineStart + 1) {
            // A second measurer is needed because `line` has already read past the points to be
            // tried here.
            PrefixWidth part(ctx, *font, style, lineStart, textEnd);
            cut = lineStart + 1;
            w = part.at(cut);
            for (char* c = lineStart + 2; c < e; ++c) {
              // Bytes of the form 10xxxxxx continue a character, so cutting in front of one would
              // split it.
              if ((static_cast<uint8_t>(*c) & 0xC0) == 0x80) continue;
              const int wc = part.at(c);
              if (wc <= maxWidth) {
                cut = c;
                w = wc;
              }
            }
          }
          fitEnd = cut;
          fitWidth = w;
          next = *e != 0 ? e + 1 : e;
        } else {
          next = fitEnd + 1;  // fitEnd is the space after the last word that fits
        }
        break;
      }
      // The longest line that fits so far; a later word that is too wide falls back to it.
      fitEnd = e;
      fitWidth = w;
      if (*e == 0) {
        next = e;
        break;
      }
      if (*e == '\n' || *e == '#') {
        next = e + 1;
        break;
      }
      q = e + 1;
    }
    lineStarts[lines++] = lineStart;
    wide = std::max(wide, fitWidth);
    *fitEnd = 0;
    // `next` was chosen past the separator, because the NUL just written would otherwise end the
    // loop at once.
    p = next;
  }
  if (widest != nullptr) *widest = wide;
  if (height != nullptr) *height = lines * TextHeight(ctx, font, style) + 1;
  return lines;
}

int WrappedTextHeight(FontContext& ctx, const Font* font, std::string_view text, int width,
                      uint32_t style, int gap) {
  if (font == nullptr) return 0;
  int32_t starts[kWrapLineLimit];
  int32_t lengths[kWrapLineLimit];
  int lines =
      WrapText(ctx, text, starts, lengths, kWrapLineLimit, width, font, nullptr, nullptr, style);
  // The gap is added after each line, the last included: 3 lines of height 12 with a gap of 2 give
  // 42.
  return lines * (TextHeight(ctx, font, style) + gap);
}

// Draws one line and returns the x position after its last glyph. It returns x unchanged without a
// font or target, or when the lock gives 2. Colour codes act in the text phase only, so a shadow
// keeps one colour throughout.
int DrawText(FontContext& ctx, const Font* font, Ebm* target, int x, int y, std::string_view text,
             int rightLimit, uint32_t colour, uint32_t style) {
  if (font == nullptr || target == nullptr) return x;
  uint32_t s = style | font->flags;
  if (ctx.ebm != nullptr && EbmLock(*ctx.ebm, target, nullptr) == 2) return x;
  SetTextStyle(ctx, s);
  const TextPassList& passes = ctx.passes;
  // Shifts the origin so that the leftmost pass lands on x. With minDx = -1 and x = 10 the glyphs
  // start at 11 and the pass at -1 falls on 10.
  int64_t startX = int64_t{x} - passes.minDx;
  int64_t drawY = int64_t{y} - passes.minDy;
  // No dirty rectangles for glyphs: the caller marks what it drew.
  uint32_t dirtyFlag = target->flags & kEbmDirtyRects;
  // Only this one bit is cleared, and its earlier value is put back after drawing.
  target->flags &= ~kEbmDirtyRects;
  int64_t endX = startX;
  if (target->pixels != nullptr) {
    // Shadows go first so that the text covers them. A font shadow colour of 0 means one is
    // derived from the text colour.
    if (passes.split > 0 && !ShadowsOff(ctx)) {
      uint32_t shadow = font->shadowColour != 0 ? static_cast<uint32_t>(font->shadowColour)
                                                : AutomaticShadowColour(colour);
      endX = DrawPhase(ctx, *font, target, startX, drawY, text, rightLimit, s, 0, passes.split,
                       shadow, false, colour);
    }
    if (passes.split < passes.count) {
      // Starts again from startX, since both phases draw the same glyphs; its end position
      // replaces that of the shadow phase.
      endX = DrawPhase(ctx, *font, target, startX, drawY, text, rightLimit, s, passes.split,
                       passes.count, colour, true, colour);
    }
  }
  target->flags |= dirtyFlag;
  if (ctx.ebm != nullptr) EbmUnlock(*ctx.ebm, target, nullptr);
  return ClampToInt(endX);
}

void DrawTextCentred(FontContext& ctx, const Font* font, Ebm* target, std::string_view text,
                     int centreX, int y, int width, uint32_t colour, uint32_t style, int gap) {
  if (font == nullptr) return;
  int32_t starts[kWrapLineLimit];
  int32_t lengths[kWrapLineLimit];
  int lines =
      WrapText(ctx, text, starts, lengths, kWrapLineLimit, width, font, nullptr, nullptr, style);
  for (int k = 0; k < lines; ++k) {
    std::string_view line = text.substr(starts[k], lengths[k]);
    int lineX = centreX - TextWidth(ctx, font, line, style) / 2;
    DrawText(ctx, font, target, lineX, y, line, centreX + width / 2, colour, style);
    y += TextHeight(ctx, font, style) + gap;
  }
}

// Draws from `left` down to the bottom of the target and returns the number of wrapped lines,
// which can be more than were drawn.
int DrawTextWrapped(FontContext& ctx, const Font* font, Ebm* target, std::string_view text,
                    int left, int y, int right, uint32_t colour, uint32_t style) {
  if (font == nullptr || target == nullptr) return 0;
  int32_t starts[kWrapLineLimit];
  int32_t lengths[kWrapLineLimit];
  int lines = WrapText(ctx, text, starts, lengths, kWrapLineLimit, right - left, font, nullptr,
                       nullptr, style);
  int lineHeight = TextHeight(ctx, font, style);
  for (int k = 0; k < lines; ++k) {
    // A line that would cross the bottom edge is left out whole, together with those after it; one
    // that ends exactly on the edge is drawn.
    if (y + lineHeight > target->height) break;
    DrawText(ctx, font, target, left, y, text.substr(starts[k], lengths[k]), right, colour, style);
    y += lineHeight;
  }
  return lines;
}

}  // namespace gfx2d
