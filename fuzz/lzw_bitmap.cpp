// Arbitrary streams into a fixed bitmap: the decoder must stay inside both.
#include <cstdint>
#include <vector>

#include "gfx2d/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t width = 1 + data[0] % 64;
  const int initialSize = 2 + data[1] % 7;
  std::vector<uint8_t> pixels(width * 32);
  gfx2d::LzwRows rows{pixels.data(), width, width, 32};
  const size_t consumed = gfx2d::UnpackLzwBitmap(rows, initialSize, {data + 2, size - 2});
  if (consumed > size - 2) __builtin_trap();
  return 0;
}
