// The JPEG reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/memory.h"
#include "gfx2d/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes may declare a huge picture; such blocks fail as without memory.
  foundation::SetMemAllocLimit(size_t{1} << 20);
  gfx2d::EbmContext ctx;
  gfx2d::Ebm* e = gfx2d::DecodeJpeg(ctx, 0, std::span<const uint8_t>(data, size));
  gfx2d::EbmFree(ctx, e);
  return 0;
}
