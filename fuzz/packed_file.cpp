// Fuzzes the packed-file decoder: any bytes as a whole packed file.

#include "foundation/packed_file.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "foundation/archive_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  foundation::PackedError e = foundation::DecodePackedFile(std::span(data, size), out);
  // A decoded file is exactly its stored size, which ends the input.
  if (e == foundation::PackedError::None) {
    uint8_t key = data[0] ^ foundation::kPackedFileKey;
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= uint32_t{uint8_t(data[size - 4 + i] ^ key)} << (8 * i);
    if (out.size() != stored) std::abort();
  } else if (!out.empty()) {
    std::abort();
  }
  return 0;
}
