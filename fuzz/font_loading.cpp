// Fonts loaded by name through the loader, from files written by the
// target, then measured, wrapped and drawn.
//
// Input: a selector byte, a 16-bit little-endian length n, n bytes of the
// first file, the rest the second file.
//   selector even: a grid font: "F\fuzz.img" (an ILBM sheet) and
//                  "F\fuzz.siz" (the widths)
//   selector odd:  an ABC font: "F\fuzz.bmp" (a 1-bit sheet) and
//                  "F\fuzz.abc" (the metrics)
// Bits 1..4 and 5..7 of the selector give the cell size asked for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "font_draw.h"
#include "foundation/memory.h"
#include "scratch_folder.h"
#include "gfx2d/font.h"

namespace {

void Write(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The files live in the run's own folder, where the file layer looks.
bool MakeFontFolder() {
  static const bool made = [] {
    std::error_code e;
    std::filesystem::create_directories(fuzzing::InScratch("F"), e);
    return !e;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes may declare a huge picture; such blocks fail as without memory.
  foundation::SetMemAllocLimit(size_t{1} << 20);
  if (size < 3 || !MakeFontFolder()) return 0;
  const size_t n = std::min<size_t>(data[1] | size_t{data[2]} << 8, size - 3);
  const std::span<const uint8_t> first(data + 3, n), second(data + 3 + n, size - 3 - n);
  const bool abc = data[0] & 1;
  for (const char* ext : {".img", ".siz", ".bmp", ".abc"})
    std::remove(fuzzing::InScratch(std::string("F/fuzz") + ext).c_str());
  Write(fuzzing::InScratch(abc ? "F/fuzz.bmp" : "F/fuzz.img"), first);
  Write(fuzzing::InScratch(abc ? "F/fuzz.abc" : "F/fuzz.siz"), second);

  gfx2d::EbmContext ebm;
  gfx2d::FontContext ctx;
  ctx.ebm = &ebm;
  ctx.blitter = &gfx2d::MemoryGlyphBlitter();
  const int cellWidth = 1 + (data[0] >> 1 & 15), cellHeight = 1 + (data[0] >> 5);
  gfx2d::Font* font = gfx2d::OpenFont(ctx, "fuzz", cellWidth, cellHeight, 0);
  if (font != nullptr) fuzzing::DrawWithFont(ctx, *font, second);
  gfx2d::FreeAllFonts(ctx);
  return 0;
}
