#include "foundation/catalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/archive_keys.h"
#include "foundation/path.h"

namespace foundation {
namespace {

bool IsBreak(uint8_t c) { return c == '\r' || c == '\n'; }

// Reads a whole disk file; archives are never consulted for an index.
bool ReadDiskFile(std::string_view name, std::vector<uint8_t>& out, std::string& error) {
  std::string path;
  if (!ResolveDiskPath(name, path)) {
    error = "bad file name";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open";
    return false;
  }
  struct stat st;
  if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    error = "not a regular file";
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = out.empty() ? 0 : std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  if (got != out.size()) {
    error = "short read";
    return false;
  }
  return true;
}

// A line of the index that lists a file, before its name is put in key form.
struct IndexLine {
  std::string_view name;
  int32_t size;
};

}  // namespace

std::string NormalizePath(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 32);
    else if (c == '/')
      c = '\\';
  }
  return key;
}

int CompareCatalogKey(std::string_view key, const CatalogEntry& entry) {
  // string_view compares through char_traits<char>, which compares as
  // unsigned char, so names with bytes >= 0x80 sort the same everywhere.
  int c = key.compare(entry.name);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CompareCatalogEntries(const CatalogEntry& a, const CatalogEntry& b) {
  return CompareCatalogKey(a.name, b);
}

bool CatalogDataPath(std::string_view indexName, std::string& dataPath) {
  if (indexName.size() < 4 || indexName[indexName.size() - 4] != '.') return false;
  dataPath.assign(indexName);
  dataPath[dataPath.size() - 3] = 'd';
  return true;
}

bool ParseCatalogIndex(std::span<const uint8_t> scrambledIndex, Catalog& out,
                       std::string& error) {
  out.names.clear();
  out.entries.clear();
  std::vector<uint8_t> text(scrambledIndex.begin(), scrambledIndex.end());
  ScrambleCatalogIndex(text.data(), text.size());

  std::vector<IndexLine> lines;
  size_t namesSize = 0;
  int64_t offset = 0;
  size_t lineNumber = 1;
  size_t pos = 0;
  // Skip the header line.
  while (pos < text.size() && !IsBreak(text[pos])) ++pos;
  while (pos < text.size()) {
    // One break is one break character, or two when two follow each other.
    ++pos;
    if (pos < text.size() && IsBreak(text[pos])) ++pos;
    ++lineNumber;
    size_t start = pos;
    while (pos < text.size() && !IsBreak(text[pos])) ++pos;
    std::string_view line(reinterpret_cast<const char*>(text.data()) + start, pos - start);
    // The line ends at a zero byte, as the index's text has always been read.
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;

    size_t blank = line.find_last_of(" \t");
    std::string_view name =
        blank == std::string_view::npos ? std::string_view{} : line.substr(0, blank);
    std::string_view sizeText = blank == std::string_view::npos ? line : line.substr(blank + 1);
    // A size that is not a number reads as its leading digits.
    int64_t size = 0;
    for (char c : sizeText) {
      if (c < '0' || c > '9') break;
      size = size * 10 + (c - '0');
      if (size > std::numeric_limits<int32_t>::max()) {
        error = "line " + std::to_string(lineNumber) + ": size " +
                std::string(sizeText.substr(0, 20)) + " is too large";
        return false;
      }
    }
    if (name.size() > kCatalogMaxName) {
      error = "line " + std::to_string(lineNumber) + ": name of " + std::to_string(name.size()) +
              " characters is longer than " + std::to_string(kCatalogMaxName);
      return false;
    }
    if (offset + size > std::numeric_limits<int32_t>::max()) {
      error = "line " + std::to_string(lineNumber) + ": offsets pass 2 GB";
      return false;
    }
    lines.push_back({name, static_cast<int32_t>(size)});
    namesSize += name.size() + 1;
    offset += size;
  }

  // Names are copied once into a buffer sized up front, so the entries'
  // views into it stay valid.
  out.names.reserve(namesSize);
  out.entries.reserve(lines.size());
  offset = 0;
  for (const IndexLine& l : lines) {
    const char* stored = out.names.data() + out.names.size();
    std::string key = NormalizePath(l.name);
    out.names.insert(out.names.end(), key.begin(), key.end());
    out.names.push_back('\0');
    out.entries.push_back(
        {static_cast<int32_t>(offset), l.size, std::string_view(stored, key.size())});
    offset += l.size;
  }
  // Stable, so that of two equal names the one listed first is found.
  std::stable_sort(
      out.entries.begin(), out.entries.end(),
      [](const CatalogEntry& a, const CatalogEntry& b) { return CompareCatalogEntries(a, b) < 0; });
  return true;
}

bool LoadCatalog(CatalogTable& table, int slot, std::string_view indexName, int seriesFlag,
                 std::string* error) {
  std::string why;
  auto fail = [&](const std::string& message) {
    if (slot >= 0 && static_cast<size_t>(slot) < table.slots.size()) table.slots[slot].reset();
    if (error) *error = "catalog " + std::string(indexName) + ": " + message;
    return false;
  };
  if (slot < 0 || static_cast<size_t>(slot) >= table.slots.size()) {
    return fail("no slot " + std::to_string(slot));
  }
  // Out of memory drops only this archive; the caller decides whether the
  // program can go on without it.
  try {
    auto catalog = std::make_unique<Catalog>();
    catalog->series = seriesFlag == 1 ? 1 : 2;
    if (!CatalogDataPath(indexName, catalog->dataPath)) {
      return fail("the name does not end in a 3-letter extension");
    }
    std::vector<uint8_t> index;
    if (!ReadDiskFile(indexName, index, why)) return fail(why);
    if (index.empty()) return fail("empty index");

    // The data file is not looked at: a file it does not hold whole fails
    // when it is read, and the archive's other files stay readable.
    if (!ResolveDiskPath(catalog->dataPath, catalog->dataDiskPath)) catalog->dataDiskPath.clear();
    if (!ParseCatalogIndex(index, *catalog, why)) return fail(why);
    table.slots[slot] = std::move(catalog);
    return true;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

int CountNumberedCatalogs(const char* pattern) {
  int count = 0;
  for (int n = 1; n < std::numeric_limits<int>::max(); ++n) {
    char name[kMaxPathLength + 1];
    int length = std::snprintf(name, sizeof name, pattern, n);
    if (length < 0 || static_cast<size_t>(length) >= sizeof name) break;
    std::string path;
    struct stat st;
    if (!ResolveDiskPath(name, path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      break;
    ++count;
  }
  return count;
}

bool MountNumberedCatalogs(CatalogTable& table, const char* pattern, std::string* error) {
  int count = CountNumberedCatalogs(pattern);
  table.slots.clear();
  table.slots.resize(static_cast<size_t>(count) + 1);
  table.lastHit = -1;
  for (int n = 1; n <= count; ++n) {
    char name[kMaxPathLength + 1];
    std::snprintf(name, sizeof name, pattern, n);
    if (!LoadCatalog(table, n - 1, name, 1, error)) return false;
  }
  return true;
}

bool LoadModCatalog(CatalogTable& table, const char* pattern, const char* modName,
                    std::string* error) {
  if (!modName || table.slots.empty()) return false;
  char name[kMaxPathLength + 1];
  int length = std::snprintf(name, sizeof name, pattern, modName);
  int slot = static_cast<int>(table.slots.size()) - 1;
  if (length < 0 || static_cast<size_t>(length) >= sizeof name) {
    table.slots[slot].reset();
    if (error) *error = "mod catalog name is too long";
    return false;
  }
  return LoadCatalog(table, slot, name, 1, error);
}

namespace {

const CatalogEntry* FindKey(const Catalog& catalog, std::string_view key) {
  auto it = std::lower_bound(
      catalog.entries.begin(), catalog.entries.end(), key,
      [](const CatalogEntry& e, std::string_view k) { return CompareCatalogKey(k, e) > 0; });
  if (it == catalog.entries.end() || CompareCatalogKey(key, *it) != 0) return nullptr;
  return &*it;
}

}  // namespace

const CatalogEntry* FindInCatalog(const Catalog& catalog, std::string_view name) {
  if (name.size() > kCatalogMaxName) return nullptr;
  return FindKey(catalog, NormalizePath(name));
}

const CatalogEntry* FindInCatalogs(CatalogTable& table, std::string_view name) {
  // A name too long for the key buffer cannot be listed in any archive.
  if (name.size() > kCatalogMaxName) return nullptr;
  std::string key = NormalizePath(name);
  for (size_t i = table.slots.size(); i-- > 0;) {
    const Catalog* catalog = table.slots[i].get();
    if (!catalog || catalog->entries.empty()) continue;
    if (const CatalogEntry* entry = FindKey(*catalog, key)) {
      table.lastHit = static_cast<int>(i);
      return entry;
    }
  }
  return nullptr;
}

void UnmountCatalogs(CatalogTable& table) {
  for (auto& slot : table.slots) slot.reset();
  table.lastHit = -1;
}

}  // namespace foundation
