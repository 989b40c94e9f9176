// Catalog mounting as a start-up does it: any bytes as a game folder's
// first archive (the first two bytes give the length of the index part,
// the rest is the data file), mounted through the numbered series into the
// file layer; then every listed file is opened and read to its end by its
// name. Mounting must succeed or fail with a message, and a read must never
// give more bytes than the index lists or reach outside the data file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/catalog.h"
#include "foundation/file.h"
#include "scratch_folder.h"

namespace {

// Into the run's own folder, where the file layer looks.
void Write(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(fuzzing::InScratch(name).c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t indexSize = size_t{data[0]} | size_t{data[1]} << 8;
  if (indexSize > size - 2) indexSize = size - 2;
  Write("01.cat", data + 2, indexSize);
  Write("01.dat", data + 2 + indexSize, size - 2 - indexSize);

  foundation::CatalogTable table;
  std::string error;
  if (!foundation::MountNumberedCatalogs(table, "%02d.cat", &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  foundation::SetFileCatalogs(&table);
  const foundation::Catalog* catalog = table.slots.empty() ? nullptr : table.slots[0].get();
  if (catalog != nullptr) {
    for (const foundation::CatalogEntry& listed : catalog->entries) {
      const std::string name(listed.name);
      // A name listed twice opens whichever entry the lookup finds.
      const foundation::CatalogEntry* found = foundation::FindInCatalogs(table, name);
      if (found == nullptr) std::abort();
      const foundation::CatalogEntry entry = *found;
      foundation::FileHandle* file = foundation::FileOpen(name, "rb");
      if (file == nullptr) continue;
      uint8_t buffer[256];
      size_t total = 0, got = 0;
      while ((got = foundation::FileRead(file, buffer, 1, sizeof buffer)) > 0) total += got;
      foundation::FileClose(file);
      if (total > static_cast<size_t>(entry.size)) std::abort();
    }
  }
  foundation::SetFileCatalogs(nullptr);
  foundation::UnmountCatalogs(table);
  return 0;
}
