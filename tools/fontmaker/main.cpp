// fontmaker: renders a TrueType font through FreeType into the game's font
// files.
//
//   fontmaker grid <font.ttf> <pixel size> <out base> [first last]
//       writes <out base>.img and .siz; prints the cell size to open it with
//   fontmaker abc <font.ttf> <pixel size> <out base> [first last]
//       writes <out base>.bmp and .abc; prints the cell size to open it with
//
// Code points default to 32..255 (grid fonts always start at 32). Glyphs
// are rendered monochrome and stand on a common baseline.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "font_writer.h"

namespace {

struct Rendered {
  std::vector<fontmaker::Glyph> glyphs;
  int lineHeight = 0;  // ascender to descender
  int widest = 0;      // widest advance
};

bool Render(const char* path, int pixels, uint32_t first, uint32_t last, Rendered& out) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face;
  if (FT_New_Face(library, path, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
  const int ascender = int(face->size->metrics.ascender >> 6);
  const int descender = int(-(face->size->metrics.descender >> 6));
  out.lineHeight = ascender + descender;
  for (uint32_t c = first; c <= last; ++c) {
    fontmaker::Glyph g;
    g.codePoint = c;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bm = slot->bitmap;
      const int top = ascender - slot->bitmap_top;
      // The image spans the whole line so every glyph shares the baseline.
      g.image = fontmaker::Bitmap1(int(bm.width), out.lineHeight);
      for (int y = 0; y < int(bm.rows); ++y) {
        const unsigned char* row = bm.buffer + long(y) * bm.pitch;
        for (int x = 0; x < int(bm.width); ++x) {
          int ty = top + y;
          if (ty < 0 || ty >= out.lineHeight) continue;
          if (row[x >> 3] & (0x80 >> (x & 7))) g.image.set(x, ty);
        }
      }
      g.offset = slot->bitmap_left;
      int advance = int(slot->advance.x >> 6);
      g.advance = advance - slot->bitmap_left;
      out.widest = std::max(out.widest, std::max(advance, g.offset + int(bm.width)));
    }
    out.glyphs.push_back(std::move(g));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: fontmaker grid|abc <font.ttf> <pixel size> <out base> [first last]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) return Usage();
  const std::string kind = argv[1];
  const int pixels = std::atoi(argv[3]);
  const std::string base = argv[4];
  uint32_t first = 32, last = 255;
  if (argc == 7) {
    first = uint32_t(std::strtoul(argv[5], nullptr, 0));
    last = uint32_t(std::strtoul(argv[6], nullptr, 0));
  }
  if ((kind != "grid" && kind != "abc") || pixels < 4 || pixels > 200 || last < first ||
      last > 0xFFFF) {
    return Usage();
  }
  if (kind == "grid") {
    first = 32;
    last = std::min<uint32_t>(last, 254);
  }
  Rendered r;
  if (!Render(argv[2], pixels, first, last, r)) {
    std::fprintf(stderr, "fontmaker: cannot read %s\n", argv[2]);
    return 1;
  }
  if (kind == "grid") {
    // A cell holds its glyph plus the one-pixel border at its left and top.
    std::vector<fontmaker::Glyph> glyphs = r.glyphs;
    for (fontmaker::Glyph& g : glyphs) {
      // Grid glyphs start at the cell's left: fold the offset into the image.
      fontmaker::Bitmap1 shifted(std::max(1, std::max(0, g.offset) + g.image.width),
                                 g.image.height);
      shifted.paste(g.image, std::max(0, g.offset), 0);
      g.image = std::move(shifted);
      g.advance = std::max(0, g.offset + g.advance);
    }
    const int cellWidth = r.widest + 1;
    const int cellHeight = r.lineHeight + 1;
    const int columns = 16;
    fontmaker::GridFont font = fontmaker::MakeGridFont(glyphs, cellWidth, cellHeight, columns);
    if (!fontmaker::WriteFile(base + ".img", font.img) ||
        !fontmaker::WriteFile(base + ".siz", font.siz)) {
      std::fprintf(stderr, "fontmaker: cannot write %s\n", base.c_str());
      return 1;
    }
    std::printf("%s: grid font, cell %d x %d, code points 32..%u\n", base.c_str(), cellWidth,
                cellHeight, last);
  } else {
    fontmaker::AbcFont font = fontmaker::MakeAbcFont(r.glyphs, first, 512, r.lineHeight);
    if (!fontmaker::WriteFile(base + ".bmp", font.bmp) ||
        !fontmaker::WriteFile(base + ".abc", font.abc)) {
      std::fprintf(stderr, "fontmaker: cannot write %s\n", base.c_str());
      return 1;
    }
    std::printf("%s: ABC font, cell %d x %d, code points %u..%u\n", base.c_str(), r.widest,
                r.lineHeight + 1, first, last);
  }
  return 0;
}
