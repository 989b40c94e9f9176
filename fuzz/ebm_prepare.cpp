// Bitmap records as a picture reader fills them from a file: geometry
// fields straight from the bytes, pixels of the size the geometry names,
// then preparation, palette remapping and the pixel conversions. None of
// them may touch memory outside the record's buffers.
//
// Input: flags (be32), width, height, depth, bytesPerPixel, rowBytes,
// pitch (be16 each), planeSize, planeStep (be32 each), layout byte, then
// pixel bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/byte_reader.h"
#include "foundation/memory.h"
#include "gfx2d/ebm.h"
#include "gfx2d/palette.h"
#include "gfx2d/pixel_convert.h"

using namespace gfx2d;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  foundation::ByteReader in({data, size});
  auto* e = static_cast<Ebm*>(foundation::MemAlloc(sizeof(Ebm), foundation::kMemClear));
  // Device, block and foreign-device bits need records this harness does not make.
  e->flags = in.be32() & ~(kEbmDevice | kEbmSingleBlock | kEbmBlockMember | kEbmForeignDevice |
                           kEbmExternalPixels | kEbmLight);
  e->width = in.beI16();
  e->height = in.beI16();
  e->depth = in.beI16();
  e->bytesPerPixel = in.beI16();
  e->rowBytes = in.beI16();
  e->pitch = in.beI16();
  e->planeSize = in.beI32();
  e->planeStep = in.beI32();
  const uint8_t layout = in.u8();
  const uint64_t bytes = EbmPixelBytes(*e);
  if (!in.ok() || bytes > (1u << 20)) {
    foundation::MemFree(e);
    return 0;
  }
  e->pixels = static_cast<uint8_t*>(foundation::MemAlloc(size_t(bytes), foundation::kMemClear));
  auto rest = in.take(std::min<size_t>(in.remaining(), size_t(bytes)));
  if (!rest.empty()) std::memcpy(e->pixels, rest.data(), rest.size());
  if ((e->flags & kEbmOwnsPalette) != 0) {
    e->palette =
        static_cast<EbmPalette*>(foundation::MemAlloc(EbmPaletteBytes(256), foundation::kMemClear));
    e->palette->header = 256u << 16;
    for (int i = 0; i < 256; ++i) {
      e->palette->entries()[i] = {uint32_t(i) << 24, uint32_t(i * 7) << 24, uint32_t(i * 13) << 24};
    }
    e->paletteSize = int32_t(EbmPaletteBytes(256));
  }

  Screen screen;
  EbmContext ctx;
  ctx.screen = &screen;
  InitSquareTable(screen);
  if (layout & 1) {
    SetScreenLayout(screen, 10, 5, 5, 5, 0, 5);
  } else {
    SetScreenLayout(screen, 0, 8, 8, 8, 16, 8);
  }
  Ebm* video = EbmNew(ctx, kEbmChunky | kEbmNoMask, 16, 1, (layout & 1) ? 16 : 32);
  screen.videoEbm = video;

  if (EbmPrepare(ctx, e) == 1) {
    if (e->palette != nullptr) RemapToPalette(ctx, e->palette, e);
    ConvertEbmPixels(ctx, e, ConvertDirection::ToDevice);
    ConvertEbmPixels(ctx, e, ConvertDirection::FromDevice);
    if (e->width > 0 && e->height > 0 && e->width <= 512 && e->height <= 512) {
      for (int depth : {8, 16, 24, 32}) {
        Ebm* other = EbmNew(ctx, kEbmChunky | kEbmNoMask, e->width, e->height, depth);
        if (other != nullptr) {
          ConvertEbmDepth(ctx, other, e);
          ConvertEbmDepth(ctx, e, other);
          EbmFree(ctx, other);
        }
      }
    }
  }
  EbmFree(ctx, e);
  EbmFree(ctx, video);
  foundation::MemFree(screen.squareTable);
  return 0;
}
