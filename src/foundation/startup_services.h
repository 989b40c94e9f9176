#pragma once
// What InitGeneral needs from the file layer, the catalogs and the
// mathematics, in one place.

#include <cstdint>
#include <string>

#include "foundation/config.h"

namespace foundation {

// The whole of a file from the disk; false when it cannot be read.
bool LoadStartupFile(const char* name, std::string& text);

void SeedStartupRandom(uint32_t seed);
void BuildStartupTables();

enum class CatalogMount { Mounted, NoMemory, Failed };

// Counts the numbered catalogs of the description's pattern on the disk
// (01, 02, ... up to the first one missing), gives the configuration a
// table of one slot per catalog plus the mod slot, mounts them as series 1
// and hands the table to the file layer.
CatalogMount MountStartupCatalogs(GeneralConfig& config);
// Unmounts and frees the configuration's catalog table.
void FreeStartupCatalogs(GeneralConfig& config);

}  // namespace foundation
