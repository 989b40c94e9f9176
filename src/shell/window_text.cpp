/*
 * Paints lines of text into a bitmap with Dear ImGui's default font, reduced to 1-bit glyphs.
 * Sheet builds a single row of fixed cells on first use and keeps it; WindowTextAdvance and
 * PaintWindowLines both read it. The painter copies the cells of a line into a strip, fills the
 * background and draws the strip as one wide glyph. When no usable font comes out of the atlas,
 * the sheet has no bits and nothing is painted.
 */
#include "shell/window_text.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace shell {
namespace {

// One 1-bit sheet of the printable ASCII glyphs in fixed cells, made once
// from the library's font atlas (which needs no window or context).
struct GlyphSheet {
  int advance = 0;
  int height = 0;
  int pitch = 0;
  std::vector<uint8_t> bits;  // (96 cells x advance) x height, MSB first
};

constexpr int kFirst = 0x20;
constexpr int kCells = 0x7F - kFirst + 1;  // 0x7F stands for every other byte

const GlyphSheet& Sheet() {
  static const GlyphSheet sheet = [] {
    GlyphSheet s;
    // The atlas and its alpha pixels end with this lambda, so whatever is needed later is copied
    // into s.
    ImFontAtlas atlas;
    ImFont* font = atlas.AddFontDefault();
    unsigned char* alpha = nullptr;
    int width = 0, height = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
    if (font == nullptr || alpha == nullptr) return s;
    const ImFontGlyph* m = font->FindGlyph('M');
    s.advance = m != nullptr ? static_cast<int>(std::lround(m->AdvanceX)) : 7;
    s.height = static_cast<int>(std::lround(font->FontSize));
    if (s.advance <= 0 || s.height <= 0) return s;
    s.pitch = (kCells * s.advance + 7) / 8;
    s.bits.assign(static_cast<size_t>(s.pitch) * static_cast<size_t>(s.height), 0);
    for (int cell = 0; cell < kCells; ++cell) {
      const ImWchar c = static_cast<ImWchar>(cell + kFirst == 0x7F ? '?' : cell + kFirst);
      const ImFontGlyph* g = font->FindGlyph(c);
      if (g == nullptr || !g->Visible) continue;
      const int x0 = static_cast<int>(std::lround(g->X0));
      const int y0 = static_cast<int>(std::lround(g->Y0));
      // U and V are fractions of the atlas texture, so they are scaled to pixels; X0 and Y0 are
      // already pixel offsets within the cell.
      const int u0 = static_cast<int>(std::lround(g->U0 * width));
      const int v0 = static_cast<int>(std::lround(g->V0 * height));
      const int u1 = static_cast<int>(std::lround(g->U1 * width));
      const int v1 = static_cast<int>(std::lround(g->V1 * height));
      for (int v = v0; v < v1; ++v) {
        for (int u = u0; u < u1; ++u) {
          if (alpha[static_cast<size_t>(v) * width + u] < 128) continue;
          const int x = x0 + (u - u0), y = y0 + (v - v0);
          // Clips to the cell, since a pixel outside it would land in the neighbouring glyph.
          if (x < 0 || x >= s.advance || y < 0 || y >= s.height) continue;
          const int bit = cell * s.advance + x;
          // With an advance of 7, 'A' is cell 33, so its column 2 is bit 233: byte 29, mask 0x40.
          s.bits[static_cast<size_t>(y) * s.pitch + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
      }
    }
    return s;
  }();
  return sheet;
}

int CellOf(unsigned char c) { return c >= kFirst && c < 0x7F ? c - kFirst : kCells - 1; }

}  // namespace

int WindowTextAdvance() { return Sheet().advance; }

void PaintWindowLines(gfx2d::Blitter& blitter, gfx2d::Ebm* target, const char* const* lines,
                      int count, int lineHeight) {
  const GlyphSheet& s = Sheet();
  // Must precede the division by s.advance: bits is filled only once advance and height have
  // proved positive.
  if (target == nullptr || lines == nullptr || s.bits.empty()) return;
  // Each line is composed into a sheet of its own and drawn with one fill
  // and one glyph copy: a device bitmap is locked once a line, not once a
  // character.
  const int most = std::min(target->width / s.advance, 0x7FFF / s.advance);
  const int pitch = (most * s.advance + 7) / 8;
  std::vector<uint8_t> bits;
  for (int i = 0; i < count; ++i) {
    const char* text = lines[i] != nullptr ? lines[i] : "";
    int length = 0;
    while (length < most && text[length] != '\0') ++length;
    // A null or empty line leaves its band of the target untouched, without even the background
    // fill.
    if (length == 0) continue;
    bits.assign(static_cast<size_t>(pitch) * static_cast<size_t>(s.height), 0);
    for (int k = 0; k < length; ++k) {
      // The cast keeps bytes from 0x80 up from turning negative; they take the last cell, drawn as
      // '?'.
      const int from = CellOf(static_cast<unsigned char>(text[k])) * s.advance;
      const int to = k * s.advance;
      for (int y = 0; y < s.height; ++y) {
        const uint8_t* in = s.bits.data() + static_cast<size_t>(y) * s.pitch;
        uint8_t* out = bits.data() + static_cast<size_t>(y) * pitch;
        for (int x = 0; x < s.advance; ++x) {
          const int a = from + x, b = to + x;
          if ((in[a / 8] & (0x80 >> (a % 8))) != 0) out[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
        }
      }
    }
    gfx2d::Ebm sheet{};
    // `most` caps the length so that this product stays within 0x7FFF and fits int16_t.
    sheet.width = static_cast<int16_t>(length * s.advance);
    sheet.height = static_cast<int16_t>(s.height);
    sheet.pitch = static_cast<int16_t>(pitch);
    sheet.pixels = bits.data();
    const int y = i * lineHeight;
    gfx2d::FillRect(blitter, target, 0, y, length * s.advance, lineHeight, kWindowColour);
    gfx2d::BlitGlyph(blitter, target, &sheet, 0, 0, sheet.width, sheet.height, 0, y,
                     kWindowTextColour);
  }
}

}  // namespace shell
