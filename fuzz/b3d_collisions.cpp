// Fuzzes the "Collisions" reader: any bytes as the loaded table file.
#include "b3d_table_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return b3d_fuzz::RunTable<b3d::IdTable, b3d::ParseIdTable>(data, size);
}
