// Fuzzes the preload-list parser: any bytes as the loaded list.
#include <cstddef>
#include <cstdint>
#include <span>

#include "b3d/bodies/body_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  b3d::ParsePreloadList(std::span<const uint8_t>(data, size));
  return 0;
}
