// The memory implementation of the glyph seam, for memory bitmaps and tests.
#include <cstring>

#include "gfx2d/text.h"

namespace gfx2d {
namespace {

bool IsChunky(const Ebm& ebm) { return (ebm.flags & kEbmChunky) != 0; }

bool SheetBit(const Ebm& sheet, int x, int y) {
  const uint8_t* row = sheet.pixels + static_cast<int64_t>(y) * sheet.pitch;
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Writes one pixel of a planar bitmap: bit p of the index into plane p.
void PutPlanar(Ebm& target, int x, int y, uint32_t index) {
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  for (int plane = 0; plane < target.depth; ++plane) {
    uint8_t* byte = target.pixels + static_cast<int64_t>(plane) * target.planeStep +
                    static_cast<int64_t>(y) * target.pitch + (x >> 3);
    if ((index >> plane) & 1) {
      *byte |= bit;
    } else {
      *byte &= static_cast<uint8_t>(~bit);
    }
  }
}

void PutChunky(Ebm& target, int x, int y, uint32_t colour) {
  uint8_t* p = target.pixels + static_cast<int64_t>(y) * target.pitch +
               static_cast<int64_t>(x) * target.bytesPerPixel;
  switch (target.bytesPerPixel) {
    case 1:
      p[0] = static_cast<uint8_t>(colour);
      break;
    case 2:
      p[0] = static_cast<uint8_t>(colour);
      p[1] = static_cast<uint8_t>(colour >> 8);
      break;
    default:  // 24 and 32 bits: three colour bytes, blue first; a fourth stays
      p[0] = static_cast<uint8_t>(colour);
      p[1] = static_cast<uint8_t>(colour >> 8);
      p[2] = static_cast<uint8_t>(colour >> 16);
      break;
  }
}

void MemoryGlyph(void*, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
                 int height, int x, int y, uint32_t colour) {
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      if (!SheetBit(*sheet, sourceX + col, sourceY + row)) continue;
      if (IsChunky(*target)) {
        PutChunky(*target, x + col, y + row, colour);
      } else {
        PutPlanar(*target, x + col, y + row, colour);
      }
    }
  }
}

void MemoryKeyed(void*, Ebm* target, const Ebm* sheet, int sourceX, int sourceY, int width,
                 int height, int x, int y, uint8_t key) {
  if (!IsChunky(*target) || !IsChunky(*sheet) || target->bytesPerPixel != sheet->bytesPerPixel) {
    return;
  }
  const int bpp = target->bytesPerPixel;
  for (int row = 0; row < height; ++row) {
    const uint8_t* src = sheet->pixels + static_cast<int64_t>(sourceY + row) * sheet->pitch +
                         static_cast<int64_t>(sourceX) * bpp;
    uint8_t* dst = target->pixels + static_cast<int64_t>(y + row) * target->pitch +
                   static_cast<int64_t>(x) * bpp;
    for (int col = 0; col < width; ++col, src += bpp, dst += bpp) {
      if (bpp == 2) {
        uint16_t v = static_cast<uint16_t>(src[0] | (src[1] << 8));
        if (v > key) std::memcpy(dst, src, 2);
      } else if (bpp == 1) {
        if (src[0] > key) dst[0] = src[0];
      } else if (src[0] > key || src[1] > key || src[2] > key) {
        std::memcpy(dst, src, 3);
      }
    }
  }
}

const GlyphBlitter kMemoryBlitter = {MemoryGlyph, MemoryKeyed, nullptr};

}  // namespace

const GlyphBlitter& MemoryGlyphBlitter() { return kMemoryBlitter; }

}  // namespace gfx2d
