// The JPEG reader over arbitrary bytes; a picture it reads is written again
// and read back, which must keep its size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/memory.h"
#include "gfx2d/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes may declare a huge picture; such blocks fail as without memory.
  foundation::SetMemAllocLimit(size_t{1} << 20);
  gfx2d::EbmContext ctx;
  gfx2d::Ebm* e = gfx2d::DecodeJpeg(ctx, 0, std::span<const uint8_t>(data, size));
  if (e == nullptr) return 0;
  std::vector<uint8_t> again;
  if (gfx2d::EncodeJpeg(ctx, e, again)) {
    gfx2d::Ebm* back = gfx2d::DecodeJpeg(ctx, 0, again);
    if (back == nullptr || back->width != e->width || back->height != e->height) __builtin_trap();
    gfx2d::EbmFree(ctx, back);
  }
  gfx2d::EbmFree(ctx, e);
  return 0;
}
