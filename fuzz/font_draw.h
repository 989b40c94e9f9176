#pragma once
// Drawing with a font a fuzz target read: every byte value once, then the
// input as text, measured, wrapped and drawn partly off a small bitmap.

#include <cstdint>
#include <span>
#include <string>

#include "gfx2d/ebm.h"
#include "gfx2d/font.h"
#include "gfx2d/text.h"

namespace fuzzing {

inline void DrawWithFont(gfx2d::FontContext& ctx, gfx2d::Font& font, std::span<const uint8_t> bytes) {
  using namespace gfx2d;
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

}  // namespace fuzzing
