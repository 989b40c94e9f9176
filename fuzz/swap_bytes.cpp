// Layouts and lengths from the input: SwapBytes must refuse what does not
// fit and never write outside the buffer or loop.
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t layoutLength = data[0] % 16;
  if (size < 1 + layoutLength) return 0;
  std::vector<uint8_t> layout(data + 1, data + 1 + layoutLength);
  layout.push_back(0);
  std::vector<uint8_t> buffer(data + 1 + layoutLength, data + size);
  const std::vector<uint8_t> original = buffer;
  if (!foundation::SwapBytes(layout.data(), buffer.data(), buffer.size())) {
    if (buffer != original) __builtin_trap();
    return 0;
  }
  foundation::SwapBytes(layout.data(), buffer.data(), buffer.size());
  if (buffer != original) __builtin_trap();  // the conversion is its own inverse
  return 0;
}
