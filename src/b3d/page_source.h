#pragma once
// What the texture-page operations (texture_page.h) draw on: the pages of
// the texture registry and the tile lists of composite pages, reached
// through a table that the registry fills.

#include <cstdint>
#include <span>

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d

namespace b3d {

inline constexpr int32_t kPageCount = 922;
inline constexpr int32_t kTexAnimRecords = 67;

// One tile of a composite page: the part [left, left + width) x [top,
// top + height) of the composite shows page `page` from (sourceLeft,
// sourceTop).
struct TexComposite {
  int16_t page, left, top, sourceLeft, sourceTop, width, height;
};

// The operations as the recorder sees them, with their arguments as given.
enum class PageOp : int32_t {
  RectFill,
  Line,
  Circle,
  CircleFill,
  SetPixel,
  BltBlock,
  BltScaled,
  DrawText,
};

// Where pages come from. Any entry may be null: then no page has a
// texture, no page is scaled, no record has tiles.
struct TexturePages {
  void* user = nullptr;
  // The bitmap of page 0..921, its texture loaded when the slot is empty;
  // null when it has none.
  gfx2d::Ebm* (*bitmap)(void* user, int32_t page) = nullptr;
  // Material flag 0x10000: the bitmap is the page size times the font scale.
  bool (*scaled)(void* user, int32_t page) = nullptr;
  // The tiles of texture-animation record 1..66 (their count, *tiles set),
  // 0 when it holds no tile list.
  int32_t (*tiles)(void* user, int32_t record, const TexComposite** tiles) = nullptr;
  // Told after each drawing into page p, so that a device texture is sent
  // once per frame when it changed.
  void (*drawn)(void* user, int32_t page) = nullptr;
  // The recorder, called while the engine records (engine flag bit 0).
  void (*record)(void* user, PageOp op, std::span<const int32_t> args, const char* text) = nullptr;
};

}  // namespace b3d
