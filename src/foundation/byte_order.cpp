#include "foundation/byte_order.h"

#include <utility>

namespace foundation {
namespace {

// Walks the layout over `length` bytes, calling `field(offset, width)` for
// each 2- or 4-byte field. Returns false, before any call, when the layout
// cannot advance or a field would pass the end.
template <typename Field>
bool WalkLayout(const uint8_t* layout, size_t length, Field field) {
  bool advances = false;
  for (const uint8_t* c = layout; *c != 0; ++c) {
    if (*c == 1 || *c == 2 || *c == 4) advances = true;
  }
  if (!advances) return length == 0;

  size_t offset = 0;
  size_t index = 0;
  while (offset < length) {
    const uint8_t code = layout[index];
    if (code == 0) {
      index = 0;
      continue;
    }
    ++index;
    if (code != 1 && code != 2 && code != 4) continue;
    if (length - offset < code) return false;
    field(offset, code);
    offset += code;
  }
  return true;
}

}  // namespace

bool SwapBytes(const uint8_t* layout, void* buffer, size_t length) {
  if (!WalkLayout(layout, length, [](size_t, size_t) {})) return false;
  auto* bytes = static_cast<uint8_t*>(buffer);
  WalkLayout(layout, length, [bytes](size_t offset, size_t width) {
    uint8_t* p = bytes + offset;
    if (width == 2) {
      std::swap(p[0], p[1]);
    } else if (width == 4) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    }
  });
  return true;
}

}  // namespace foundation
