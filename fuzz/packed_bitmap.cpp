// Packed ("PACK") and raw bitmap files over arbitrary bytes, with requests
// that match the seeds' records. The request is picked from the length.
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
  try {
    Ebm* e = DecodeIlbm(ctx, std::span<const uint8_t>(data, size),
                        kRequests[size % std::size(kRequests)], "fuzz");
    EbmFree(ctx, e);
  } catch (const foundation::ExitRequested&) {
    // A chain running past the end of its file.
  }
  return 0;
}
