// Fuzzes the space type-table reader: the first byte picks the file's main
// type (every layout, the ships' with their cockpit and turret lists), the
// rest is the loaded file, terminated as the loader terminates it. Bodies
// and cuts answer with a few markers, so that odd-version ships scan a cut.
#include <cstdint>
#include <string>
#include <vector>

#include "space/record/type_tables.h"

namespace {

bool BodyMounts(void*, int32_t body, int32_t* lasers, int32_t* cockpits) {
  *lasers = body % 3;
  *cockpits = body % 2;
  return body >= 0 && body < 1000;
}

bool CutPaths(void*, int32_t cut, std::vector<space::CutPathInfo>* paths) {
  if (cut <= 0 || cut > 5000) return false;
  for (int32_t i = 0; i < cut % 9; ++i) {
    space::CutPathInfo p;
    p.body = i % 2 == 0 ? 535 : (cut + i) % 1000;
    p.group = i % 4;
    paths->push_back(p);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kFiles[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 25};
  if (size == 0) return 0;
  const int main = kFiles[data[0] % (sizeof kFiles / sizeof kFiles[0])];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  space::SpaceTypeTables tables;
  space::TypeRecord cockpit{};
  cockpit.cockpit.laserMask = 0x30;
  tables.records[space::kMainCockpit].push_back(cockpit);
  space::TypeTableSources sources;
  sources.bodyMounts = BodyMounts;
  sources.cutPaths = CutPaths;
  std::vector<space::TypeRecord> out;
  space::ParseTypeTable(main, text.c_str(), tables, sources, out);
  return 0;
}
