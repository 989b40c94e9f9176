// Block-compressed (DXT1) textures made from decoded pictures.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx2d/ebm_device.h"
#include "gfx2d/picture.h"
#include "gfx2d/picture_detail.h"

// The encoder is a single header; its implementation lives in this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>
#pragma GCC diagnostic pop

namespace gfx2d::detail {

using namespace platform;

namespace {

// A level in memory as RGBA bytes, the encoder's order.
struct RgbaLevel {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;  // 4 per pixel
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return bytes.data() + (size_t(std::min(y, height - 1)) * width + std::min(x, width - 1)) * 4;
  }
};

// The next level by the same truncated 2x2 mean as uncompressed mip levels;
// alpha is averaged too, since a compressed level has no byte to leave.
RgbaLevel Halve(const RgbaLevel& above) {
  RgbaLevel below;
  below.width = std::max(1u, above.width / 2);
  below.height = std::max(1u, above.height / 2);
  below.bytes.resize(size_t(below.width) * below.height * 4);
  for (uint32_t y = 0; y < below.height; ++y) {
    for (uint32_t x = 0; x < below.width; ++x) {
      const uint8_t* p[4] = {above.at(2 * x, 2 * y), above.at(2 * x + 1, 2 * y),
                             above.at(2 * x, 2 * y + 1), above.at(2 * x + 1, 2 * y + 1)};
      uint8_t* o = below.bytes.data() + (size_t(y) * below.width + x) * 4;
      for (int c = 0; c < 4; ++c) o[c] = uint8_t((p[0][c] + p[1][c] + p[2][c] + p[3][c]) >> 2);
    }
  }
  return below;
}

// Codes one level into the locked blocks; edge blocks repeat the last row
// and column.
void CompressLevel(const RgbaLevel& level, const LockedRect& to) {
  uint8_t block[64];
  for (uint32_t by = 0; by < (level.height + 3) / 4; ++by) {
    for (uint32_t bx = 0; bx < (level.width + 3) / 4; ++bx) {
      for (uint32_t k = 0; k < 16; ++k) std::memcpy(block + 4 * k, level.at(4 * bx + k % 4, 4 * by + k / 4), 4);
      stb_compress_dxt_block(to.bits + size_t(by) * to.pitch + size_t(bx) * 8, block, 0,
                             STB_DXT_HIGHQUAL);
    }
  }
}

}  // namespace

Ebm* NewDxt1Texture(EbmContext& ctx, const Ebm& picture, uint32_t flags) {
  if ((picture.flags & kEbmChunky) == 0 || picture.bytesPerPixel < 3 || picture.pixels == nullptr) {
    return nullptr;
  }
  const uint32_t drop = kEbmStoredDepth | kEbmRemapToScreen | kEbmDepthFlags | kEbmSpareFormat |
                        kEbmAlphaTextureFormat | kEbmExternalPixels;
  Ebm* e = EbmNew(ctx, (flags & ~drop) | kEbmChunky | kEbmNoMask | kEbmDevice | kEbmTexture |
                           kEbmCompressed | kEbm32Bit,
                  picture.width, picture.height, 32);
  if (e == nullptr) return nullptr;
  DisplayTexture* texture = e->surface != nullptr ? e->surface->texture : nullptr;
  SurfaceDesc desc;
  if (texture == nullptr || !Succeeded(texture->getLevelDesc(0, &desc)) || desc.format != kFmtDXT1) {
    EbmFree(ctx, e);
    return nullptr;
  }
  RgbaLevel level;
  level.width = uint32_t(picture.width);
  level.height = uint32_t(picture.height);
  level.bytes.resize(size_t(level.width) * level.height * 4);
  const int bpp = picture.bytesPerPixel;
  for (uint32_t y = 0; y < level.height; ++y) {
    const uint8_t* in = picture.pixels + size_t(y) * size_t(picture.pitch);
    uint8_t* out = level.bytes.data() + size_t(y) * level.width * 4;
    for (uint32_t x = 0; x < level.width; ++x, in += bpp, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = bpp == 4 ? in[3] : 0xFF;
    }
  }
  for (uint32_t i = 0; i < texture->getLevelCount(); ++i) {
    if (i > 0) level = Halve(level);
    LockedRect to;
    if (!Succeeded(texture->lockRect(i, &to, nullptr, 0))) {
      EbmFree(ctx, e);
      return nullptr;
    }
    CompressLevel(level, to);
    texture->unlockRect(i);
  }
  return e;
}

}  // namespace gfx2d::detail
