// The font file readers, and drawing with what they accept: no sheet, metrics
// table or text may make the loaders or the glyph drawing touch memory
// outside their buffers.
//
// Input: a selector byte, then the file bytes.
//   selector % 3 == 0: an ILBM grid sheet ("<base>.img"), measured and drawn
//                      as a grid font with cells from the next two bytes
//   selector % 3 == 1: a 1-bit BMP sheet ("<base>.bmp"), drawn as an ABC
//                      font of fixed metrics: glyphs of 6 x 8 across it
//   selector % 3 == 2: ".abc" metrics against a fixed 40 x 20 sheet, drawn
// Text drawn: every byte value once, then the file bytes as text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/memory.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"
#include "font_draw.h"

using namespace gfx2d;

namespace {

// ".abc" metrics of the characters 32 to 127 as 6 x 8 cells in rows of 16
// across the sheet: a 28-byte header (first and last code point at 20 and
// 22), then 24-byte records (left, top, right and bottom edges as floats;
// offset at 16, width at 18, advance at 20), all little-endian.
std::span<const uint8_t> FixedAbc() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(20, 0);
    b.insert(b.end(), {32, 0, 127, 0, 0, 0, 0, 0});
    auto f32 = [&b](float f) {
      uint8_t v[4];
      std::memcpy(v, &f, 4);
      b.insert(b.end(), v, v + 4);
    };
    for (int k = 0; k < 96; ++k) {
      f32(float(k % 16) / 16.0f);
      f32(float(k / 16) / 6.0f);
      f32(float(k % 16 + 1) / 16.0f);
      f32(float(k / 16 + 1) / 6.0f);
      b.insert(b.end(), {0, 0, 6, 0, 7, 0, 0, 0});
    }
    return b;
  }();
  return bytes;
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes may declare a huge picture; such blocks fail as without memory.
  foundation::SetMemAllocLimit(size_t{1} << 20);
  if (size < 1) return 0;
  EbmContext ebm;
  FontContext ctx;
  ctx.ebm = &ebm;
  ctx.blitter = &MemoryGlyphBlitter();
  std::span<const uint8_t> bytes(data + 1, size - 1);
  auto* font = static_cast<Font*>(foundation::MemAlloc(sizeof(Font), foundation::kMemClear));
  font->slot = -1;
  switch (data[0] % 3) {
    case 0:
      font->sheet = ReadIlbmSheet(ebm, bytes, 0x800000);
      if (font->sheet != nullptr && size >= 3) {
        font->cellWidth = int16_t(1 + data[1] % 20);
        font->cellHeight = int16_t(1 + data[2] % 20);
        font->columns = int16_t((font->sheet->width + font->cellWidth - 1) / font->cellWidth);
        font->first = 32;
        font->last = 255;
        font->spacing = 1;
        font->widths = static_cast<uint8_t*>(foundation::MemAlloc(3, 0));
        font->widths[0] = font->widths[1] = font->widths[2] = 200;
        font->widthsSize = 3;
        font->flags = kStyleProportional;
        fuzzing::DrawWithFont(ctx, *font, bytes);
      }
      break;
    case 1:
      font->sheet = ReadBmpMask(ebm, bytes);
      if (font->sheet != nullptr && ReadAbcMetrics(*font, FixedAbc(), font->sheet->width,
                                                   font->sheet->height)) {
        font->flags = kStyleAbcMetrics | kStyleProportional;
        font->cellHeight = 8;
        fuzzing::DrawWithFont(ctx, *font, bytes);
      }
      break;
    case 2:
      font->sheet = EbmNew(ebm, kEbmNoMask, 40, 20, 1);
      if (font->sheet != nullptr && ReadAbcMetrics(*font, bytes, 40, 20)) {
        font->flags = kStyleAbcMetrics | kStyleProportional;
        font->cellHeight = 12;
        fuzzing::DrawWithFont(ctx, *font, bytes);
      }
      break;
  }
  FreeFont(ctx, font);
  return 0;
}
