// Fuzzes the packed-file decoder: any bytes as a whole packed file, and as
// a PKZIP local entry.

#include "foundation/packed_file.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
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
  std::string name;
  e = foundation::DecodeZipLocalEntry(std::span(data, size), out, &name);
  if (e != foundation::PackedError::None && !out.empty()) std::abort();
  if (e == foundation::PackedError::None && name.size() > size) std::abort();
  return 0;
}
