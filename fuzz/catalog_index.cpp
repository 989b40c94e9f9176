// Fuzzes the catalog index reader: any bytes as a scrambled index file.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "foundation/catalog.h"

// Aborts unless a refused index leaves no entries and a message, and an accepted one is bounded,
// sorted and searchable by name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  foundation::Catalog catalog;
  std::string error;
  if (!foundation::ParseCatalogIndex(std::span(data, size), catalog, error)) {
    if (!catalog.entries.empty() || error.empty()) std::abort();
    return 0;
  }
  for (size_t i = 0; i < catalog.entries.size(); ++i) {
    const foundation::CatalogEntry& e = catalog.entries[i];
    // Summed in 64 bits: offset 2147483647 with size 1 gives 2147483648 and aborts rather than
    // wrapping.
    if (e.offset < 0 || e.size < 0 || int64_t{e.offset} + e.size > INT32_MAX) std::abort();
    if (e.name.size() > foundation::kCatalogMaxName) std::abort();
    // Neighbours that compare equal pass, so duplicates are accepted.
    if (i > 0 && foundation::CompareCatalogEntries(catalog.entries[i - 1], e) > 0) std::abort();
    if (!foundation::FindInCatalog(catalog, e.name)) std::abort();
  }
  return 0;
}
