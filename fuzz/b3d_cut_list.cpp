// Fuzzes the reading of a cut preload list.
#include <cstddef>
#include <cstdint>

#include "b3d/cuts/cut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int32_t id : b3d::ParseCutList(data, size)) {
    if (id <= 0 || id >= 6600) __builtin_trap();
  }
  return 0;
}
