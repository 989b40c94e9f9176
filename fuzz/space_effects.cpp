// Fuzzes the "effects" reader: any bytes as the loaded file (its last byte
// the terminator). Every row keeps no more sub-effects than the text could
// hold.
#include <cstdlib>
#include <memory>

#include "b3d_table_fuzz.h"
#include "space/effects/effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> text = b3d_fuzz::LoadedText(data, size);
  auto tables = std::make_unique<space::EffectTables>();
  space::ParseEffectDefinitions(text.data(), *tables);
  for (const space::EffectDef& row : tables->rows)
    if (row.subs.size() > size / 2) std::abort();
  return 0;
}
