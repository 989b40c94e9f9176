// Fuzzes the "bodyeffects" reader: any bytes as the loaded file.
#include <memory>

#include "b3d_table_fuzz.h"
#include "space/effects/effects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> text = b3d_fuzz::LoadedText(data, size);
  auto tables = std::make_unique<space::EffectTables>();
  space::ParseBodyEffects(text.data(), *tables);
  return 0;
}
