#include "foundation/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "foundation/archive_keys.h"
#include "foundation/byte_order.h"
#include "foundation/catalog.h"
#include "foundation/memory.h"
#include "foundation/path.h"

namespace foundation {
namespace {

// Names longer than this are refused by delete and rename.
constexpr size_t kMaxDeleteRenameName = 200;
// Slices are read and descrambled this many bytes at a time.
constexpr size_t kSliceReadBlock = size_t{256} * 1024;
// Reads of a mapped slice below this size that do not finish the slice are
// served from a staged copy of up to kSliceStageBytes.
constexpr size_t kSliceStagedRead = size_t{16} * 1024;
constexpr int32_t kSliceStageBytes = 64 * 1024;

// The program-wide state of the layer: the archives it consults and the
// size words that loaders read after a whole-file load.
struct FileLayerState {
  CatalogTable* catalogs = nullptr;
  int32_t loadFileSize = 0;
  int32_t loadFileLastSize = 0;
};
FileLayerState gFiles;

// Only modes that cannot change a file may be served from an archive.
bool IsReadOnlyMode(const char* mode) {
  return std::strchr(mode, 'r') && !std::strpbrk(mode, "wa+");
}

FileHandle* NewHandle() {
  void* block = MemAlloc(sizeof(FileHandle), kMemClear);
  return block ? new (block) FileHandle{} : nullptr;
}

void FreeHandle(FileHandle* file) {
  if (file->staged != nullptr) MemFree(file->staged);
  file->~FileHandle();
  MemFree(file);
}

bool IsDirectory(FILE* stream) {
  struct stat st;
  return ::fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

// A data file mapped read-only, nullptr when it cannot be. A large one is
// placed on a large-page boundary with large pages asked for: where the
// page cache holds the file in large pages, each is then mapped as one and
// a pass over the data no longer misses the address cache every 4 KB.
// Where the system offers none, the mapping is an ordinary one.
const uint8_t* MapDataFile(int descriptor, size_t size) {
#if defined(__linux__)
  constexpr size_t kLargePage = size_t{2} << 20;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size >= 2 * kLargePage && page > 0 && kLargePage % page == 0) {
    // An area reserved with room to spare, the file mapped over its first
    // boundary, the spare ends given back.
    const size_t reserved = size + kLargePage;
    void* area = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area != MAP_FAILED) {
      const auto start = reinterpret_cast<uintptr_t>(area);
      const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
      void* bytes = ::mmap(reinterpret_cast<void*>(aligned), size, PROT_READ,
                           MAP_SHARED | MAP_FIXED, descriptor, 0);
      if (bytes == MAP_FAILED) {
        ::munmap(area, reserved);
      } else {
        const uintptr_t tail = aligned + (size + page - 1) / page * page;
        const uintptr_t end = start + (reserved + page - 1) / page * page;
        if (aligned > start) ::munmap(area, aligned - start);
        if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
        ::madvise(bytes, size, MADV_HUGEPAGE);
        return static_cast<const uint8_t*>(bytes);
      }
    }
  }
#endif
  void* bytes = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
  return bytes != MAP_FAILED ? static_cast<const uint8_t*>(bytes) : nullptr;
}

// The catalog's data file mapped whole, made at the first slice opened
// from it; null when it cannot be mapped (missing, empty, no address
// space), and also when it has been cut short since it was mapped, which
// a read from the mapping would not survive.
const CatalogDataMap* DataMap(Catalog& catalog) {
  if (!catalog.dataMapTried) {
    catalog.dataMapTried = true;
    if (catalog.dataDiskPath.empty()) return nullptr;
    auto map = std::make_shared<CatalogDataMap>();
    map->descriptor = ::open(catalog.dataDiskPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (map->descriptor < 0 || ::fstat(map->descriptor, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= 0) {
      return nullptr;
    }
    const uint8_t* bytes = MapDataFile(map->descriptor, static_cast<size_t>(st.st_size));
    if (bytes == nullptr) return nullptr;
    map->bytes = bytes;
    map->size = static_cast<size_t>(st.st_size);
    catalog.dataMap = std::move(map);
  }
  const CatalogDataMap* map = catalog.dataMap.get();
  struct stat st;
  if (map == nullptr || ::fstat(map->descriptor, &st) != 0 ||
      st.st_size < static_cast<off_t>(map->size)) {
    return nullptr;
  }
  return map;
}

// How many of a mapped slice's bytes the data file holds now. Checked
// before every touch of the mapping: touching a mapped page that a cut
// took away would end the program, where a read through stdio just comes
// up short.
int32_t MappedSliceBytes(const FileHandle* file) {
  struct stat st;
  if (::fstat(file->map->descriptor, &st) != 0) return 0;
  const int64_t there = int64_t{st.st_size} - file->sliceStart;
  return static_cast<int32_t>(std::clamp<int64_t>(there, 0, file->mappedSize));
}

// Up to `n` bytes of a mapped slice at its position, straight from the
// mapping; only bytes the data file still holds. A staged stretch loses
// what a cut took since, so that no later read goes past the end seen.
size_t ReadMapped(FileHandle* file, uint8_t* out, size_t n) {
  const int32_t end = MappedSliceBytes(file);
  file->stagedSize = std::clamp(end - file->stagedStart, 0, file->stagedSize);
  const size_t there = file->position < end ? static_cast<size_t>(end - file->position) : 0;
  n = std::min(n, there);
  DescrambleCatalogDataInto(out, file->mapped + file->position, n);
  file->position += static_cast<int32_t>(n);
  return n;
}

// Stages the stretch of a mapped slice from its position: false when the
// data file holds no byte there any more, or no copy can be made.
bool StageMapped(FileHandle* file) {
  file->stagedSize = 0;
  if (file->staged == nullptr) {
    file->staged = static_cast<uint8_t*>(
        MemAlloc(static_cast<size_t>(std::min(kSliceStageBytes, file->mappedSize)), 0));
    if (file->staged == nullptr) return false;
  }
  const int32_t end = MappedSliceBytes(file);
  if (file->position >= end) return false;
  const int32_t capacity = std::min(kSliceStageBytes, file->mappedSize);
  file->stagedStart = file->position;
  file->stagedSize = std::min(capacity, end - file->position);
  DescrambleCatalogDataInto(file->staged, file->mapped + file->position,
                            static_cast<size_t>(file->stagedSize));
  return true;
}

bool PositionIsStaged(const FileHandle* file) {
  return file->position >= file->stagedStart &&
         file->position - file->stagedStart < file->stagedSize;
}

// Small reads (a loader taking a few bytes at a time) cost a copy from
// the staged stretch instead of a look at the data file's size each.
// Bytes staged before the data file was cut are still delivered, as a
// stdio buffer would; every new stretch is checked again.
size_t ReadStaged(FileHandle* file, uint8_t* out, size_t n) {
  size_t total = 0;
  while (total < n) {
    if (!PositionIsStaged(file) && !StageMapped(file)) {
      if (file->staged == nullptr) total += ReadMapped(file, out + total, n - total);
      break;
    }
    const size_t offset = static_cast<size_t>(file->position - file->stagedStart);
    const size_t k = std::min(n - total, static_cast<size_t>(file->stagedSize) - offset);
    std::memcpy(out + total, file->staged + offset, k);
    total += k;
    file->position += static_cast<int32_t>(k);
  }
  return total;
}

FileHandle* OpenSlice(Catalog& catalog, const CatalogEntry& entry) {
  FileHandle* file = NewHandle();
  if (!file) return nullptr;
  // A slice that runs past the mapped data (an index that promises more
  // than the data file held) is read through stdio, which gives whatever
  // the file holds when it is read.
  const CatalogDataMap* map = DataMap(catalog);
  if (map != nullptr && entry.offset >= 0 && entry.size >= 0 &&
      int64_t{entry.offset} + entry.size <= static_cast<int64_t>(map->size)) {
    file->flags = kFileCatalogSlice;
    file->sliceStart = entry.offset;
    file->sliceSize = entry.size;
    file->map = catalog.dataMap;
    file->mapped = map->bytes + entry.offset;
    file->mappedSize = entry.size;
    return file;
  }
  // Each slice opens the data file anew so that several can be read at
  // once; the data file is always opened read-only.
  std::string path = catalog.dataDiskPath;
  if (path.empty() && !ResolveDiskPath(catalog.dataPath, path)) {
    FreeHandle(file);
    return nullptr;
  }
  file->stream = std::fopen(path.c_str(), "rb");
  if (!file->stream || std::fseek(file->stream, entry.offset, SEEK_SET) != 0) {
    if (file->stream) std::fclose(file->stream);
    FreeHandle(file);
    return nullptr;
  }
  file->flags = kFileCatalogSlice;
  file->sliceStart = entry.offset;
  file->sliceSize = entry.size;
  return file;
}

// itemSize * itemCount, saturated instead of wrapping.
size_t ByteCount(size_t itemSize, size_t itemCount) {
  if (itemCount != 0 && itemSize > std::numeric_limits<size_t>::max() / itemCount) {
    return std::numeric_limits<size_t>::max();
  }
  return itemSize * itemCount;
}

size_t GzRead(gzFile_s* gz, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  while (total < n) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(n - total, INT_MAX));
    int got = gzread(gz, p + total, chunk);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

size_t GzWrite(gzFile_s* gz, const void* buffer, size_t n) {
  auto* p = static_cast<const uint8_t*>(buffer);
  size_t total = 0;
  while (total < n) {
    unsigned chunk = static_cast<unsigned>(std::min<size_t>(n - total, INT_MAX));
    int put = gzwrite(gz, p + total, chunk);
    if (put <= 0) break;
    total += static_cast<size_t>(put);
  }
  return total;
}

}  // namespace

CatalogDataMap::~CatalogDataMap() {
  if (bytes != nullptr) ::munmap(const_cast<uint8_t*>(bytes), size);
  if (descriptor >= 0) ::close(descriptor);
}

void SetFileCatalogs(CatalogTable* table) { gFiles.catalogs = table; }
CatalogTable* FileCatalogs() { return gFiles.catalogs; }

int32_t LoadFileSize() { return gFiles.loadFileSize; }
int32_t LoadFileLastSize() { return gFiles.loadFileLastSize; }
void SetLoadFileSize(int32_t size) {
  gFiles.loadFileSize = size;
  if (size != 0) gFiles.loadFileLastSize = size;
}

void ResetFileLayerForTests() { gFiles = FileLayerState{}; }

FileHandle* FileOpen(std::string_view name, const char* mode) {
  if (name.empty() || name.size() > kMaxPathLength || !mode) return nullptr;
  if (gFiles.catalogs && IsReadOnlyMode(mode)) {
    if (const CatalogEntry* entry = FindInCatalogs(*gFiles.catalogs, name)) {
      return OpenSlice(*gFiles.catalogs->slots[gFiles.catalogs->lastHit], *entry);
    }
  }
  std::string path;
  if (!ResolveDiskPath(name, path)) return nullptr;
  FILE* stream = std::fopen(path.c_str(), mode);
  if (!stream) return nullptr;
  // Linux opens a directory for reading; it is never a file here.
  if (IsDirectory(stream)) {
    std::fclose(stream);
    return nullptr;
  }
  FileHandle* file = NewHandle();
  if (!file) {
    std::fclose(stream);
    return nullptr;
  }
  file->stream = stream;
  return file;
}

FileHandle* FileOpenCompressed(std::string_view name, const char* mode) {
  if (!mode) return nullptr;
  std::string path;
  if (!ResolveDiskPath(name, path)) return nullptr;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  gzFile gz = gzopen(path.c_str(), mode);
  if (!gz) return nullptr;
  FileHandle* file = NewHandle();
  if (!file) {
    gzclose(gz);
    return nullptr;
  }
  file->gz = gz;
  file->flags = kFileGzip;
  return file;
}

void FileClose(FileHandle* file) {
  if (!file) return;
  if (file->flags & kFileGzip) {
    gzclose(file->gz);
  } else if (file->stream) {
    std::fclose(file->stream);
  }
  FreeHandle(file);
}

size_t FileRead(FileHandle* file, void* buffer, size_t itemSize, size_t itemCount) {
  if (!file) return 0;
  if (file->flags & kFileCatalogSlice) {
    size_t n = std::min(ByteCount(itemSize, itemCount),
                        static_cast<size_t>(file->sliceSize - file->position));
    if (n == 0) return 0;
    // Read and descramble in blocks that stay in the cache between the two
    // steps. Only the bytes the data file delivered are descrambled and
    // counted, so a data file cut short never yields invented bytes.
    auto* out = static_cast<uint8_t*>(buffer);
    if (file->mapped != nullptr) {
      const bool finishes = n == static_cast<size_t>(file->sliceSize - file->position);
      return n < kSliceStagedRead && !finishes ? ReadStaged(file, out, n)
                                               : ReadMapped(file, out, n);
    }
    size_t total = 0;
    while (total < n) {
      size_t chunk = std::min(n - total, kSliceReadBlock);
      size_t got = std::fread(out + total, 1, chunk, file->stream);
      ScrambleCatalogData(out + total, got);
      total += got;
      if (got < chunk) break;
    }
    file->position += static_cast<int32_t>(total);
    return total;
  }
  if (file->flags & kFileGzip) return GzRead(file->gz, buffer, ByteCount(itemSize, itemCount));
  if (itemSize == 0 || itemCount == 0) return 0;
  return std::fread(buffer, itemSize, itemCount, file->stream);
}

size_t FileWrite(FileHandle* file, const void* buffer, size_t itemSize, size_t itemCount) {
  if (!file || (file->flags & kFileCatalogSlice)) return 0;
  if (file->flags & kFileGzip) return GzWrite(file->gz, buffer, ByteCount(itemSize, itemCount));
  if (itemSize == 0 || itemCount == 0) return 0;
  return std::fwrite(buffer, itemSize, itemCount, file->stream);
}

int FileGetc(FileHandle* file) {
  if (!file) return -1;
  if (file->flags & kFileCatalogSlice) {
    if (file->position >= file->sliceSize) return -1;
    if (file->mapped != nullptr) {
      if (!PositionIsStaged(file) && !StageMapped(file)) {
        if (file->staged != nullptr || file->position >= MappedSliceBytes(file)) return -1;
        return (file->mapped[file->position++] ^ kCatalogDataKey) & 0xFF;
      }
      return file->staged[file->position++ - file->stagedStart];
    }
    int c = std::fgetc(file->stream);
    if (c == EOF) return -1;
    ++file->position;
    return (c ^ kCatalogDataKey) & 0xFF;
  }
  if (file->flags & kFileGzip) return gzgetc(file->gz);
  int c = std::fgetc(file->stream);
  return c == EOF ? -1 : c;
}

int FilePutc(FileHandle* file, int byte) {
  if (!file || (file->flags & kFileCatalogSlice)) return -1;
  if (file->flags & kFileGzip) return gzputc(file->gz, byte);
  int c = std::fputc(byte, file->stream);
  return c == EOF ? -1 : c;
}

int64_t FileTell(FileHandle* file) {
  if (!file) return -1;
  if (file->flags & kFileCatalogSlice) return file->position;
  if (file->flags & kFileGzip) return gztell(file->gz);
  return ::ftello(file->stream);
}

int FileSeek(FileHandle* file, int64_t offset, int origin) {
  if (!file) return -1;
  if (file->flags & kFileCatalogSlice) {
    int64_t pos = file->position;
    if (origin == SEEK_SET)
      pos = offset;
    else if (origin == SEEK_CUR)
      pos = file->position + offset;
    else if (origin == SEEK_END)
      pos = int64_t{file->sliceSize} + offset;
    file->position = static_cast<int32_t>(std::clamp<int64_t>(pos, 0, file->sliceSize));
    if (file->mapped != nullptr) return 0;
    return std::fseek(file->stream, int64_t{file->sliceStart} + file->position, SEEK_SET) == 0 ? 0
                                                                                               : -1;
  }
  if (file->flags & kFileGzip) return gzseek(file->gz, offset, origin) < 0 ? -1 : 0;
  return ::fseeko(file->stream, offset, origin) == 0 ? 0 : -1;
}

size_t FileReadSwapped(FileHandle* file, void* buffer, size_t length, const uint8_t* layout) {
  size_t got = FileRead(file, buffer, 1, length);
  SwapBytes(layout, buffer, length);
  return got;
}

size_t FileWriteSwapped(FileHandle* file, void* buffer, size_t length, const uint8_t* layout) {
  if (!file || (file->flags & kFileCatalogSlice)) return 0;
  if (!SwapBytes(layout, buffer, length)) return 0;
  size_t put = FileWrite(file, buffer, 1, length);
  SwapBytes(layout, buffer, length);
  return put;
}

void* LoadFile(std::string_view name, uint32_t allocFlags) {
  FileHandle* file = FileOpen(name, "rb");
  if (!file) return nullptr;
  int64_t size = file->sliceSize;
  if (!(file->flags & kFileCatalogSlice)) {
    struct stat st;
    size = ::fstat(fileno(file->stream), &st) == 0 ? st.st_size : -1;
  }
  // The size words hold 32 bits; a larger file cannot be described to the
  // loaders and is refused.
  if (size <= 0 || size >= std::numeric_limits<int32_t>::max()) {
    SetLoadFileSize(size == 0 ? 0 : -1);
    FileClose(file);
    return nullptr;
  }
  SetLoadFileSize(static_cast<int32_t>(size));
  auto* buffer = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size) + 1, allocFlags));
  if (!buffer) {
    std::fputs("Out of memory.\nFurther information can be found in the manual!\n", stdout);
    FileClose(file);
    return nullptr;
  }
  size_t got = FileRead(file, buffer, 1, static_cast<size_t>(size));
  FileClose(file);
  if (got != static_cast<size_t>(size)) {
    MemFree(buffer);
    return nullptr;
  }
  // Text loaders end their text with this byte instead of overwriting the
  // file's last character.
  buffer[size] = 0;
  return buffer;
}

int64_t FileSize(std::string_view name) {
  if (name.empty() || name.size() > kMaxPathLength) return -1;
  if (gFiles.catalogs) {
    if (const CatalogEntry* entry = FindInCatalogs(*gFiles.catalogs, name)) return entry->size;
  }
  std::string path;
  struct stat st;
  if (!ResolveDiskPath(name, path) || ::stat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  return st.st_size;
}

int64_t FileGetTime(std::string_view name) {
  std::string path;
  struct stat st;
  if (!ResolveDiskPath(name, path) || ::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

int FileDelete(std::string_view name) {
  if (name.size() > kMaxDeleteRenameName) return 0;
  std::string path;
  if (!ResolveDiskPath(name, path)) return 0;
  // unlink, not remove: a directory is not a file to delete.
  return ::unlink(path.c_str()) == 0 ? 1 : 0;
}

int FileRename(std::string_view oldName, std::string_view newName) {
  if (oldName.size() > kMaxDeleteRenameName || newName.size() > kMaxDeleteRenameName) return 0;
  std::string from, to;
  if (!ResolveDiskPath(oldName, from) || !ResolveDiskPath(newName, to)) return 0;
  return std::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

int SaveFile(std::string_view name, const void* buffer, size_t size) {
  FileHandle* file = FileOpen(name, "wb");
  if (!file) {
    std::fputs("File (maybe intentionally) not found\n", stdout);
    return 0;
  }
  size_t put = size == 0 ? 0 : FileWrite(file, buffer, 1, size);
  FileClose(file);
  return put == size ? 1 : 0;
}

size_t LoadFileInto(std::string_view name, void* buffer, size_t capacity) {
  FileHandle* file = FileOpen(name, "rb");
  if (!file) {
    std::fputs("File (maybe intentionally) not found\n", stdout);
    return 0;
  }
  size_t got = FileRead(file, buffer, 1, capacity);
  FileClose(file);
  return got;
}

}  // namespace foundation
