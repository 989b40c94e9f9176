// Text of any bytes: 3D text (one line, rebuilt, blocks) with a glyph table
// taken from the input, and page text (drawn, wrapped into blocks, measured
// and split into line arrays) on a small page and on a composite of it.
// The first four bytes choose the alignment, the block width and the font
// scale; the rest is the text.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/text3d.h"
#include "b3d/textures/texture_page.h"
#include "font_writer.h"
#include "foundation/config.h"
#include "scratch_folder.h"
#include "gfx2d/blit.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"

namespace {

struct World {
  gfx2d::EbmContext ebm;
  gfx2d::Blitter blitter;
  gfx2d::FontContext fonts;
  foundation::GeneralConfig config;
  gfx2d::Ebm* page = nullptr;
  b3d::TexComposite tiles[2] = {{0, 0, 0, 0, 0, 10, 12}, {0, 10, 0, 2, 3, 20, 12}};
  b3d::B3DEngine* engine = nullptr;
  int32_t slot = -1;
};

World& Setup() {
  static World* world = [] {
    auto* w = new World;
    gfx2d::BlitterInit(w->blitter, w->ebm);
    w->fonts.ebm = &w->ebm;
    w->fonts.blitter = &gfx2d::MemoryGlyphBlitter();
    w->config.fontScale = 1;
    w->fonts.config = &w->config;
    {
      // The font's files in the run's own folder, where the file layer
      // looks.
      std::vector<fontmaker::Glyph> glyphs;
      for (uint32_t c = 32; c <= 255; ++c) {
        fontmaker::Glyph g;
        g.codePoint = c;
        g.image = c % 3 == 0 ? fontmaker::Bitmap1::fromRows({"##", "#.", "##"})
                             : fontmaker::Bitmap1(2, 3);
        g.advance = 1 + c % 4;
        glyphs.push_back(g);
      }
      fontmaker::GridFont font = fontmaker::MakeGridFont(glyphs, 4, 5, 16);
      std::filesystem::create_directories(fuzzing::InScratch("F"));
      auto write = [](const char* name, const auto& bytes) {
        std::ofstream(fuzzing::InScratch(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
      };
      write("F/Fz.img", font.img);
      write("F/Fz.siz", font.siz);
      gfx2d::Font* f = gfx2d::OpenFont(w->fonts, "Fz", 4, 5, 0x21);
      w->slot = f != nullptr ? f->slot : -1;
    }
    w->page = gfx2d::EbmNew(w->ebm, gfx2d::kEbmChunky, 24, 12, 8);
    b3d::B3DHost host;
    host.fonts = &w->fonts;
    host.blitter = &w->blitter;
    w->engine = b3d::B3D_Create(host);
    b3d::TexturePages pages;
    pages.user = w;
    pages.bitmap = [](void* user, int32_t page) {
      return page == 0 ? static_cast<World*>(user)->page : nullptr;
    };
    pages.scaled = [](void*, int32_t page) { return page == 0; };
    pages.tiles = [](void* user, int32_t record, const b3d::TexComposite** tiles) -> int32_t {
      if (record != 3) return 0;
      *tiles = static_cast<World*>(user)->tiles;
      return 2;
    };
    if (w->engine != nullptr) w->engine->pages = pages;
    return w;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = Setup();
  if (w.engine == nullptr || size < 4) return 0;
  const uint32_t flags = data[0];
  const int32_t width = static_cast<int8_t>(data[1]) * 0x4000;
  w.config.fontScale = 1 + data[2] % 3;
  const int32_t pageWidth = static_cast<int8_t>(data[3]);
  // The text in a buffer of exactly its bytes and a NUL.
  std::vector<char> text(data + 4, data + size);
  text.push_back(0);

  std::array<int32_t, b3d::kGlyphTableSize> table{};
  for (int i = 0; i < b3d::kGlyphTableSize; ++i) {
    table[i] = i < 256 ? i : static_cast<int32_t>(data[(i - 256) % size]) * 0x1000 - 0x40000;
  }
  b3d::B3DEngine& engine = *w.engine;
  b3d::B3DInst* one = b3d::B3D_CreateTextInst(engine, text.data(), table, flags);
  b3d::B3D_RebuildTextInst(engine, one, text.data() + text.size() / 2, table, flags);
  b3d::B3DInst* block = b3d::B3D_CreateTextBlock(engine, text.data(), table, flags, width);
  b3d::B3D_InstFree(engine, one);
  b3d::B3D_InstFree(engine, block);

  std::memset(w.page->pixels, 0, static_cast<size_t>(w.page->pitch) * w.page->height);
  for (int32_t page : {0, -3}) {
    b3d::B3D_TexDrawText(engine, page, text.data(), w.slot, -3, 2, pageWidth, 7, flags);
    b3d::B3D_TexTextBlock(engine, page, text.data(), w.slot, 1, -2, pageWidth, 9, flags);
    b3d::B3D_TexTextBlockHeight(engine, page, text.data(), w.slot, pageWidth, flags);
    std::vector<std::string> lines;
    b3d::TexTextLines(engine, page, text.data(), w.slot, pageWidth, flags, lines);
  }
  b3d::B3D_TexTextWidth(engine, text.data(), w.slot, flags);
  return 0;
}
