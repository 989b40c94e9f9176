#pragma once
// Catalog archives: an index file ("NN.cat") listing names and sizes and a
// data file ("NN.dat") holding the files' bytes one after another, both
// scrambled (see archive_keys.h). Archives are mounted into the slots of a
// CatalogTable; a lookup searches from the last slot (the mod archive)
// down to slot 0, so later archives override earlier ones.
//
// Index file after descrambling: text lines separated by CR, LF or any
// pair of them (CR LF, LF CR, CR CR and LF LF each count as one break).
//   line 1            header, ignored (conventionally the data file's name)
//   "#..." / " ..."   ignored, and so is an empty line
//   "<name> <size>"   one file: the size is the decimal number after the
//                     last blank or tab, the name everything before it
// Offsets are implicit: files lie in line order from offset 0.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// Lookup keys, and names in an index, longer than this are refused (the
// key buffer of the format holds 303 bytes with its terminator).
inline constexpr size_t kCatalogMaxName = 302;

struct CatalogEntry {
  int32_t offset = 0;     // first byte in the data file
  int32_t size = 0;       // bytes
  std::string_view name;  // key form, points into Catalog::names
};

// A catalog's data file mapped whole into memory for reading, made by the
// file layer at the first read from the archive. Slices are copied and
// descrambled straight from it into the reader's buffer, in one pass.
struct CatalogDataMap {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  int descriptor = -1;  // kept open to notice a data file cut short later
  CatalogDataMap() = default;
  CatalogDataMap(const CatalogDataMap&) = delete;
  CatalogDataMap& operator=(const CatalogDataMap&) = delete;
  ~CatalogDataMap();
};

struct Catalog {
  std::string dataPath;               // the index name with ".?at" -> ".?dt" ("01.cat" -> "01.dat")
  std::string dataDiskPath;           // dataPath resolved on the disk when mounted; empty when
                                      // it was missing then (looked up again at each open)
  int16_t series = 1;                 // 1: numbered series and mod archive
  std::vector<char> names;            // every entry name in key form, zero-terminated
  std::vector<CatalogEntry> entries;  // sorted by name, unsigned byte order
  // The mapped data file, shared with the open slices so that they outlive
  // an unmount; `dataMapTried` once mapping was attempted (it is not
  // retried when it failed: slices are then read through stdio).
  std::shared_ptr<const CatalogDataMap> dataMap;
  bool dataMapTried = false;
};

// The mounted archives. The configuration owns one and hands it to the file
// layer (SetFileCatalogs in file.h). The mod archive always takes the last
// slot, so a table for N numbered archives has N + 1 slots.
struct CatalogTable {
  std::vector<std::unique_ptr<Catalog>> slots;
  int lastHit = -1;  // slot that answered the last successful lookup
};

// The key form of a name: letters a-z upper-cased (other bytes unchanged),
// '/' turned into '\\'.
std::string NormalizePath(std::string_view name);

// Unsigned byte-order comparisons for sorting and the binary search.
int CompareCatalogEntries(const CatalogEntry& a, const CatalogEntry& b);
int CompareCatalogKey(std::string_view key, const CatalogEntry& entry);

// Builds a catalog from a whole index file as stored (still scrambled).
// Every size, offset and name length is checked (offsets stay below 2 GB);
// on failure the catalog is left empty and `error` says which line and
// why. A size that is not a number reads as its leading digits (0 when
// there are none), as the format always did. Nothing is checked against
// the data file: a file that runs past its end fails when it is read.
bool ParseCatalogIndex(std::span<const uint8_t> scrambledIndex, Catalog& out, std::string& error);

// The data file's name for an index name: the character after the '.'
// four from the end becomes 'd'. False when that character is not a '.'.
bool CatalogDataPath(std::string_view indexName, std::string& dataPath);

// Mounts the archive `indexName` (read from the disk, never from another
// archive) into `slot`, replacing what the slot held. seriesFlag 1 gives
// series 1, 0 series 2. On failure the slot is left empty, the other slots
// stay usable, and `error` (when given) holds a message naming the file.
bool LoadCatalog(CatalogTable& table, int slot, std::string_view indexName, int seriesFlag,
                 std::string* error = nullptr);

// Number of numbered archives present on the disk: `pattern` ("%02d.cat")
// formatted with 1, 2, 3, ... until a name is missing.
int CountNumberedCatalogs(const char* pattern);

// Counts the numbered archives, gives the table one slot per archive plus
// the mod slot, and mounts them in slots 0, 1, ... as series 1. False when
// one fails to mount (message in `error`); the table then holds the slots
// mounted before it.
bool MountNumberedCatalogs(CatalogTable& table, const char* pattern, std::string* error = nullptr);

// Mounts `pattern` ("mods\%s.cat") formatted with `modName` into the last
// slot. False with no mod name, no slot, or an archive that cannot be
// mounted (the mod slot is then empty).
bool LoadModCatalog(CatalogTable& table, const char* pattern, const char* modName,
                    std::string* error = nullptr);

// The entry for `name` in one archive, or nullptr.
const CatalogEntry* FindInCatalog(const Catalog& catalog, std::string_view name);

// The entry for `name` in the first archive that lists it, searching the
// slots from the last to the first; records that slot in table.lastHit.
// nullptr when no archive lists it or the name is too long for a key.
const CatalogEntry* FindInCatalogs(CatalogTable& table, std::string_view name);

// Frees every mounted archive; the table keeps its slot count.
void UnmountCatalogs(CatalogTable& table);

}  // namespace foundation
