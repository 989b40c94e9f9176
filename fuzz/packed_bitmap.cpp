// Packed ("PACK") and raw bitmap files over arbitrary bytes, read with every
// request the seeds' records match (picturemaker seeds writes them), so
// that each input reaches the deep steps under some request.
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/exit_hook.h"
#include "foundation/memory.h"
#include "gfx2d/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes may declare a huge picture; such blocks fail as without memory.
  foundation::SetMemAllocLimit(size_t{1} << 20);
  using namespace gfx2d;
  static const uint32_t kRequests[] = {
      kEbmChunky | kEbmOwnsPalette,
      kEbmChunky | kEbmOwnsPalette | kEbmStoredDepth,
      kEbmInterleaved | kEbmOwnsPalette,
      kEbmChunky | kEbmLight | kEbmStoredDepth,
  };
  foundation::InstallThrowingExitHandler();
  EbmContext ctx;
  for (uint32_t request : kRequests) {
    try {
      Ebm* e = DecodeIlbm(ctx, std::span<const uint8_t>(data, size), request, "fuzz");
      EbmFree(ctx, e);
    } catch (const foundation::ExitRequested&) {
      // A chain running past the end of its file.
    }
  }
  return 0;
}
