// Arbitrary streams into a fixed bitmap: the decoder must stay inside both.
// The same bytes, taken as the rows of a bitmap, must come back unchanged
// from the encoder through the decoder.
#include <cstdint>
#include <cstring>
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

  // The round trip: pixel values must fit the code size (8 bits for 8).
  const size_t height = (size - 2) / width;
  if (height == 0) return 0;
  const uint8_t mask = uint8_t((1u << initialSize) - 1);
  std::vector<uint8_t> original(width * height);
  for (size_t i = 0; i < original.size(); ++i) original[i] = data[2 + i] & mask;
  std::vector<uint8_t> stream;
  const gfx2d::LzwRows source{original.data(), width, width, height};
  if (!gfx2d::PackLzwBitmap(source, initialSize, stream)) __builtin_trap();
  std::vector<uint8_t> back(original.size(), 0xAA);
  const gfx2d::LzwRows target{back.data(), width, width, height};
  if (gfx2d::UnpackLzwBitmap(target, initialSize, stream) != stream.size()) __builtin_trap();
  if (back != original) __builtin_trap();
  return 0;
}
