#pragma once
// Helpers shared by the raster worker files; not part of the interface.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "gfx2d/palette.h"
#include "gfx2d/raster.h"

namespace gfx2d::raster_detail {

// One 16-bit channel: position and width.
struct Channel {
  int shift = 0, bits = 0;
  uint32_t mask() const { return kChannelMasks[bits]; }
  uint32_t get(uint32_t word) const { return (word >> shift) & mask(); }
  uint32_t put(uint32_t value) const { return (value & mask()) << shift; }
};

struct Layout16 {
  Channel red, green, blue;
  uint32_t channels() const { return red.put(0xFF) | green.put(0xFF) | blue.put(0xFF); }
};

// The Screen's 16-bit layout, or 565 when no screen is open. Widths are cut
// to 0..8 and positions to 0..15 so the mask table and shifts stay defined.
inline Layout16 ScreenLayout16(const RasterState& rs) {
  const auto clampBits = [](int v) { return v < 0 ? 0 : (v > 8 ? 8 : v); };
  const auto clampShift = [](int v) { return v < 0 ? 0 : (v > 15 ? 15 : v); };
  const Screen* s = rs.ebm != nullptr ? rs.ebm->screen : nullptr;
  if (s == nullptr || (s->redBits | s->greenBits | s->blueBits) == 0) {
    return {{11, 5}, {5, 6}, {0, 5}};
  }
  return {{clampShift(s->redShift), clampBits(s->redBits)},
          {clampShift(s->greenShift), clampBits(s->greenBits)},
          {clampShift(s->blueShift), clampBits(s->blueBits)}};
}

// Byte positions (0..2) of red, green and blue in 24- and 32-bit pixels;
// bytes 2, 1, 0 without a screen.
struct Bytes24 {
  int red = 2, green = 1, blue = 0;
};
inline Bytes24 ScreenBytes24(const RasterState& rs) {
  const Screen* s = rs.ebm != nullptr ? rs.ebm->screen : nullptr;
  if (s == nullptr) return {};
  const auto byteOf = [](int shift, int fallback) {
    const int b = shift / 8;
    return (shift >= 0 && b <= 2) ? b : fallback;
  };
  return {byteOf(s->redShift, 2), byteOf(s->greenShift, 1), byteOf(s->blueShift, 0)};
}

inline const Screen* ScreenOf(const RasterState& rs) {
  return rs.ebm != nullptr ? rs.ebm->screen : nullptr;
}

// The colour table an 8-bit source converts through: its own, or the
// VideoEBM's for a light record (and, where `fallBack`, when it has none).
// Null when that table is shorter than `bytes`.
inline const uint8_t* ColourTable(const RasterState& rs, const Ebm& source, int32_t bytes,
                                  bool fallBack = false) {
  const Ebm* owner = &source;
  const bool light = (source.flags & kEbmLight) != 0;
  if (light || (fallBack && source.colourTable == nullptr)) {
    const Screen* s = ScreenOf(rs);
    owner = s != nullptr ? s->videoEbm : nullptr;
    if (owner == nullptr || (owner->flags & kEbmLight) != 0) return nullptr;
  }
  if (owner->colourTable == nullptr || owner->colourTableSize < bytes) return nullptr;
  return owner->colourTable;
}

inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint8_t Top8(uint32_t fraction) { return static_cast<uint8_t>(fraction >> 24); }

// Palette components as bytes, for the caches' snapshots.
inline int PaletteSnapshot(const EbmPalette* p, uint8_t (*out)[3]) {
  if (p == nullptr) return 0;
  const int n = p->count() < 256 ? p->count() : 256;
  const EbmPaletteEntry* e = p->entries();
  for (int i = 0; i < n; ++i) {
    out[i][0] = Top8(e[i].red);
    out[i][1] = Top8(e[i].green);
    out[i][2] = Top8(e[i].blue);
  }
  return n;
}

// A worker table with the given entries, null elsewhere.
template <class Fn>
WorkerTable<Fn> Table(std::initializer_list<std::pair<BlitType, Fn>> entries) {
  WorkerTable<Fn> t{};
  for (const auto& [type, fn] : entries) t[type] = fn;
  return t;
}

inline int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace gfx2d::raster_detail
