// LoadILBM's reader over arbitrary bytes: IFF ILBM pictures and chains, and
// the packed and raw bitmap files it also takes. The request flags are
// picked from the input's length so that seeds are plain picture files.
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/exit_hook.h"
#include "foundation/memory.h"
#include "gfx2d/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes may declare a huge picture; such blocks fail as without memory.
  foundation::SetMemAllocLimit(size_t{1} << 20);
  static const uint32_t kRequests[] = {
      gfx2d::kEbmChunky,
      0,
      gfx2d::kEbmInterleaved | gfx2d::kEbmOwnsPalette,
      gfx2d::kEbmChunky | gfx2d::kEbm32Bit,
      gfx2d::kEbmChunky | gfx2d::kEbmLight | gfx2d::kEbmRemapToScreen,
      gfx2d::kEbmChunky | gfx2d::kEbm16Bit | gfx2d::kEbmStoredDepth | gfx2d::kEbmOwnsPalette,
  };
  foundation::InstallThrowingExitHandler();
  gfx2d::EbmContext ctx;
  try {
    gfx2d::Ebm* e = gfx2d::DecodeIlbm(ctx, std::span<const uint8_t>(data, size),
                                      kRequests[size % std::size(kRequests)], "fuzz");
    gfx2d::EbmFree(ctx, e);
  } catch (const foundation::ExitRequested&) {
    // A chain running past the end of its file.
  }
  return 0;
}
