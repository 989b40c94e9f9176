#pragma once
// Test fonts built with the font writers, shared by the font and text tests.
//
// "Tiny" is a grid font of 4 x 5 cells (glyphs 3 x 4) for code points 32
// to 126: '#' a full 3 x 4 block, 'i' the middle column, '.' the bottom
// middle pixel, every other glyph blank. Its ".siz" gives 2 for the space
// and 3 for the rest; with the spacing of 1 a glyph advances 4 pixels.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "font_writer.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"

namespace gfx2d::fonttest {

inline fontmaker::Bitmap1 TinyGlyph(uint32_t c) {
  switch (c) {
    case '#':
      return fontmaker::Bitmap1::fromRows({"###", "###", "###", "###"});
    case 'i':
      return fontmaker::Bitmap1::fromRows({".#.", ".#.", ".#.", ".#."});
    case '.':
      return fontmaker::Bitmap1::fromRows({"...", "...", "...", ".#."});
    default:
      return fontmaker::Bitmap1(3, 4);
  }
}

inline std::vector<fontmaker::Glyph> TinyGlyphs(uint32_t last = 126) {
  std::vector<fontmaker::Glyph> glyphs;
  for (uint32_t c = 32; c <= last; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    g.image = TinyGlyph(c);
    g.advance = c == ' ' ? 2 : 3;
    glyphs.push_back(g);
  }
  return glyphs;
}

// Writes F<name>.img (and .siz unless withSiz is false) into the current
// directory.
inline void WriteTinyFont(const std::string& name, bool withSiz = true,
                          size_t sizBytes = size_t(-1)) {
  fontmaker::GridFont font = fontmaker::MakeGridFont(TinyGlyphs(), 4, 5, 16);
  foundation::ScratchDir::write("F/" + name + ".img", font.img);
  if (withSiz) {
    font.siz.resize(std::min(font.siz.size(), sizBytes));
    foundation::ScratchDir::write("F/" + name + ".siz", font.siz);
  }
}

// A bitmap freed with the test.
struct EbmDeleter {
  EbmContext* ctx;
  void operator()(Ebm* e) const { EbmFree(*ctx, e); }
};
using EbmPtr = std::unique_ptr<Ebm, EbmDeleter>;

// Every test in its own scratch directory with a fresh context.
class FontTestBase : public ::testing::Test {
 protected:
  FontTestBase() {
    ctx_.ebm = &ebm_;
    ctx_.blitter = &MemoryGlyphBlitter();
  }
  ~FontTestBase() override { FreeAllFonts(ctx_); }

  EbmPtr make(uint32_t flags, int w, int h, int depth) {
    return EbmPtr(EbmNew(ebm_, flags, w, h, depth), EbmDeleter{&ebm_});
  }
  EbmPtr adopt(Ebm* e) { return EbmPtr(e, EbmDeleter{&ebm_}); }

  // An 8-bit target as rows of characters: '.' for 0, '#' for 0xFF, 's'
  // for 0x44, 'c' for 0xCC, '1' for 1, '?' for anything else.
  static std::vector<std::string> picture(const Ebm& e) {
    std::vector<std::string> rows;
    for (int y = 0; y < e.height; ++y) {
      std::string row;
      for (int x = 0; x < e.width; ++x) {
        uint8_t v = e.pixels[y * e.pitch + x];
        row += v == 0      ? '.'
               : v == 0xFF ? '#'
               : v == 0x44 ? 's'
               : v == 0xCC ? 'c'
               : v == 1    ? '1'
                           : '?';
      }
      rows.push_back(row);
    }
    return rows;
  }

  foundation::ScratchDir dir_;
  EbmContext ebm_;
  FontContext ctx_;
};

}  // namespace gfx2d::fonttest
