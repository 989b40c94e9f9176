// fontmaker: renders a TrueType font through FreeType into the game's font
// files.
//
//   fontmaker grid <font.ttf> <pixel size> <out base> [--cell WxH] [--range first last]
//       writes <out base>.img and .siz; without --cell the cell fits the
//       widest glyph and the line; prints the cell size to open it with
//   fontmaker abc <font.ttf> <pixel size> <out base> [--range first last]
//       writes <out base>.bmp and .abc; prints the cell size to open it with
//   fontmaker preview <folder> <name> <cell width> <cell height> <style> <text>
//       opens "F\<name>" in <folder> through the game's font loader, draws
//       the text into a memory bitmap and prints it ('#' text, '+' shadow)
//
// Code points default to 32..255 (grid fonts always start at 32 and end by
// 254). Glyphs are rendered monochrome and stand on a common baseline; in a
// given cell they are cut to its inner (W - 1) x (H - 1) pixels.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "font_writer.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"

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

int Preview(char** argv) {
  if (chdir(argv[2]) != 0) {
    std::fprintf(stderr, "fontmaker: no folder %s\n", argv[2]);
    return 1;
  }
  gfx2d::EbmContext ebm;
  gfx2d::FontContext ctx;
  ctx.ebm = &ebm;
  ctx.blitter = &gfx2d::MemoryGlyphBlitter();
  const uint32_t style = uint32_t(std::strtoul(argv[6], nullptr, 0));
  gfx2d::Font* font = gfx2d::OpenFont(ctx, argv[3], std::atoi(argv[4]), std::atoi(argv[5]), style);
  if (font == nullptr || font->sheet == nullptr) {
    std::fprintf(stderr, "fontmaker: cannot open font %s\n", argv[3]);
    gfx2d::FreeAllFonts(ctx);
    return 1;
  }
  const std::string text = argv[7];
  const int width = std::clamp(gfx2d::TextWidth(ctx, font, text, style), 1, 400);
  const int height = std::max(1, gfx2d::TextHeight(ctx, font, style));
  gfx2d::Ebm* target = gfx2d::EbmNew(ebm, gfx2d::kEbmChunky, width, height, 8);
  if (target == nullptr) {
    gfx2d::FreeAllFonts(ctx);
    return 1;
  }
  gfx2d::DrawText(ctx, font, target, 0, 0, text, width, 0xFFFFFF, style);
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      uint8_t v = target->pixels[y * target->pitch + x];
      row += v == 0xFF ? '#' : v != 0 ? '+' : '.';
    }
    std::printf("%s\n", row.c_str());
  }
  gfx2d::EbmFree(ebm, target);
  gfx2d::FreeAllFonts(ctx);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: fontmaker grid|abc <font.ttf> <pixel size> <out base> [--cell WxH] "
               "[--range first last]\n"
               "       fontmaker preview <folder> <name> <cell width> <cell height> <style> "
               "<text>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "preview") return Preview(argv);
  if (argc < 5) return Usage();
  const std::string kind = argv[1];
  const int pixels = std::atoi(argv[3]);
  const std::string base = argv[4];
  uint32_t first = 32, last = 255;
  int cellWidth = 0, cellHeight = 0;
  for (int i = 5; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--cell" && i + 1 < argc &&
        std::sscanf(argv[i + 1], "%dx%d", &cellWidth, &cellHeight) == 2) {
      ++i;
    } else if (option == "--range" && i + 2 < argc) {
      first = uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
      last = uint32_t(std::strtoul(argv[i + 2], nullptr, 0));
      i += 2;
    } else {
      return Usage();
    }
  }
  if ((kind != "grid" && kind != "abc") || pixels < 4 || pixels > 200 || last < first ||
      last > 0xFFFF ||
      (cellWidth != 0 &&
       (cellWidth < 2 || cellHeight < 2 || cellWidth > 255 || cellHeight > 255))) {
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
    if (cellWidth == 0) {
      cellWidth = r.widest + 1;
      cellHeight = r.lineHeight + 1;
    }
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
