// The font file readers, and drawing with what they accept: no sheet, metrics
// table or text may make the loaders or the glyph drawing touch memory
// outside their buffers.
//
// Input: a selector byte, then the file bytes.
//   selector % 3 == 0: an ILBM grid sheet ("<base>.img"), measured and drawn
//                      as a grid font with cells from the next two bytes
//   selector % 3 == 1: a 1-bit BMP sheet ("<base>.bmp")
//   selector % 3 == 2: ".abc" metrics against a fixed 40 x 20 sheet, drawn
// Text drawn: every byte value once, then the file bytes as text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/memory.h"
#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"

using namespace gfx2d;

namespace {

void Draw(FontContext& ctx, Font& font, std::span<const uint8_t> bytes) {
  Ebm* target = EbmNew(*ctx.ebm, kEbmChunky, 64, 24, 8);
  if (target == nullptr) return;
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(char(c));
  std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const std::string& s : {all, text}) {
    for (uint32_t style : {0x1u, 0x8003u, 0x10427u}) {
      DrawText(ctx, &font, target, -5, -3, s, 70, 0xFFFFFF, style);
      TextWidth(ctx, &font, s, style);
      int32_t starts[8], lengths[8];
      WrapText(ctx, s, starts, lengths, 8, 30, &font, nullptr, nullptr, style);
    }
  }
  EbmFree(*ctx.ebm, target);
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
        Draw(ctx, *font, bytes);
      }
      break;
    case 1:
      font->sheet = ReadBmpMask(ebm, bytes);
      break;
    case 2:
      font->sheet = EbmNew(ebm, kEbmNoMask, 40, 20, 1);
      if (font->sheet != nullptr && ReadAbcMetrics(*font, bytes, 40, 20)) {
        font->flags = kStyleAbcMetrics | kStyleProportional;
        font->cellHeight = 12;
        Draw(ctx, *font, bytes);
      }
      break;
  }
  FreeFont(ctx, font);
  return 0;
}
