#pragma once
// The 3D engine's type-table readers as the loader runs them: the file's
// bytes with its last byte made the terminator (and a hidden zero after
// it, as the file layer gives), handed to one table's parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "b3d/tables/type_tables.h"
#include "foundation/memory.h"

namespace b3d_fuzz {

inline std::vector<char> LoadedText(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  if (size > 0) text[size - 1] = '\0';
  return text;
}

template <class Table, void (*Parse)(const char*, Table&)>
int RunTable(const uint8_t* data, size_t size) {
  foundation::SetMemAllocLimit(size_t{1} << 24);
  const std::vector<char> text = LoadedText(data, size);
  auto table = std::make_unique<Table>();
  Parse(text.data(), *table);
  if constexpr (std::is_same_v<Table, b3d::ParticleTypeTable>) {
    // Every descriptor block a count asked for fits the text it came from.
    for (const b3d::ParticleType& t : *table) {
      if (t.descriptorCount < 0 || static_cast<size_t>(t.descriptorCount) > size) std::abort();
      if ((t.descriptorCount > 0) != (t.descriptors != nullptr)) std::abort();
    }
    b3d::FreeParticleTypes(*table);
  }
  return 0;
}

}  // namespace b3d_fuzz
