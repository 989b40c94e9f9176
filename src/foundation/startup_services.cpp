/*
 * Gathers the file, random, maths and catalog calls that startup makes. Mounting first frees the
 * configuration's earlier table, then fills a new one and hands it to the file layer.
 * config.description must be set before mounting.
 */
#include "foundation/startup_services.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "foundation/catalog.h"
#include "foundation/file.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"
#include "foundation/random.h"

namespace foundation {

bool LoadStartupFile(const char* name, std::string& text) {
  void* data = LoadFile(name, 0);
  if (data == nullptr) return false;
  text.assign(static_cast<const char*>(data), static_cast<size_t>(LoadFileSize()));
  MemFree(data);
  return true;
}

void SeedStartupRandom(uint32_t seed) { SeedRandom(seed); }
void BuildStartupTables() { InitMathTables(); }

CatalogMount MountStartupCatalogs(GeneralConfig& config) {
  FreeStartupCatalogs(config);
  auto* table = new (std::nothrow) CatalogTable;
  if (table == nullptr) return CatalogMount::NoMemory;
  // Stored before mounting, so that after a failed mount the configuration still owns the table
  // and FreeStartupCatalogs can release it.
  config.catalogs = table;
  std::string error;
  const bool mounted = MountNumberedCatalogs(*table, config.description->catalogPattern, &error);
  config.catalogSlotCount = static_cast<int16_t>(std::min<size_t>(table->slots.size(), INT16_MAX));
  if (!mounted) {
    std::fprintf(stderr, "q7: %s\n", error.c_str());
    return CatalogMount::Failed;
  }
  // From now on every name is looked up in the archives first.
  SetFileCatalogs(table);
  return CatalogMount::Mounted;
}

void FreeStartupCatalogs(GeneralConfig& config) {
  if (config.catalogs == nullptr) return;
  // Detached before the delete, or the file layer would keep a dangling pointer; a different table
  // stays in place.
  if (FileCatalogs() == config.catalogs) SetFileCatalogs(nullptr);
  UnmountCatalogs(*config.catalogs);
  delete config.catalogs;
  config.catalogs = nullptr;
  config.catalogSlotCount = 0;
}

}  // namespace foundation
