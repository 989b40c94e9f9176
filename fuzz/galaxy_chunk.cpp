// The "GALA" chunk reader: any bytes either give a galaxy that writes back
// to exactly the bytes read and whose routes stay on the grid, or a
// refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "space/galaxy/galaxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto galaxy = std::make_unique<space::Galaxy>();
  space::GS_InitGalaxy(*galaxy);
  foundation::ByteReader in({data, size});
  if (space::GS_LoadChunk(*galaxy, in) == 1) {
    std::vector<uint8_t> again;
    foundation::ByteWriter out(again);
    space::GS_SaveChunk(*galaxy, out);
    if (again.size() != in.offset() || std::memcmp(again.data(), data, again.size()) != 0) std::abort();
  }
  // Whatever was kept, a few route questions stay inside the grid.
  for (int32_t to = 0; to < space::kSectorCount; to += 37) {
    const int32_t r = space::GalaxyRoute(*galaxy, 0, 0, to / 15, to % 15);
    if (r < -2 || r > 5) std::abort();
  }
  return 0;
}
