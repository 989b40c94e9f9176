#include "foundation/startup_services.h"

#include <sys/stat.h>

#include <cstdio>

#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "platform/dir_search.h"

namespace foundation {

bool LoadStartupFile(const char* name, std::string& text) {
  FILE* f = std::fopen(platform::ResolvePath(name).c_str(), "rb");
  if (f == nullptr) return false;
  text.clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok && !text.empty();
}

void SeedStartupRandom(uint32_t seed) { SeedRandom(seed); }
void BuildStartupTables() { InitMathTables(); }

CatalogMount MountStartupCatalogs(GeneralConfig& config) {
  int found = 0;
  for (int n = 1;; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, config.description->catalogPattern, n);
    struct stat st {};
    if (stat(platform::ResolvePath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) break;
    ++found;
  }
  config.catalogSlotCount = static_cast<int16_t>(found + 1);
  return CatalogMount::Mounted;
}

void FreeStartupCatalogs(GeneralConfig& config) { config.catalogs = nullptr; }

}  // namespace foundation
