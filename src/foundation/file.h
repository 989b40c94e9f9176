#pragma once
// The file layer: every file the system reads or writes goes through these
// streams. A name opened for reading is looked up in the mounted catalog
// archives first (last-mounted first) and read from its slice of the
// archive's data file, descrambled on the fly; other names come from the
// disk through the path mapping of path.h. Opening for writing or
// appending always means the disk: an archive is never written.
//
// Not reentrant: the size words of LoadFile and the active catalog table
// are program-wide.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

struct gzFile_s;

namespace foundation {

struct CatalogTable;
struct CatalogDataMap;

// Flag bits of a FileHandle.
inline constexpr uint32_t kFileCatalogSlice = 0x1;  // read-only slice of a data file
inline constexpr uint32_t kFileGzip = 0x2;          // gzip stream of a disk file

struct FileHandle {
  FILE* stream = nullptr;  // disk file or catalog data file
  gzFile_s* gz = nullptr;  // with kFileGzip
  uint32_t flags = 0;
  int32_t sliceStart = 0;  // offset of the slice in the data file
  int32_t sliceSize = 0;   // bytes in the slice
  int32_t position = 0;    // 0..sliceSize, relative to the slice
  // A slice read from its archive's mapped data file (no stream then):
  // its `mappedSize` bytes.
  std::shared_ptr<const CatalogDataMap> map;
  const uint8_t* mapped = nullptr;
  int32_t mappedSize = 0;
  // Small reads of a mapped slice are served from a descrambled copy of a
  // stretch of it (`stagedSize` bytes from slice offset `stagedStart`),
  // made when the data file was last seen to hold them; null until the
  // first small read.
  uint8_t* staged = nullptr;
  int32_t stagedStart = 0;
  int32_t stagedSize = 0;
};

// The archives the file layer consults; nullptr (the default) means none.
// The table stays owned by the caller and must outlive its use here.
void SetFileCatalogs(CatalogTable* table);
CatalogTable* FileCatalogs();

// Opens `name` with a stdio mode ("rb", "wb", "r+b", ...). Read-only modes
// consult the archives first; an archived file is a slice whose reads stop
// at its end. nullptr when the name is in no archive and cannot be opened
// on the disk, is a directory, or is longer than kMaxPathLength.
FileHandle* FileOpen(std::string_view name, const char* mode);

// Opens a disk file as a gzip stream (zlib mode string, "rb", "wb9", ...).
// Archives are not consulted. nullptr on failure.
FileHandle* FileOpenCompressed(std::string_view name, const char* mode);

// Closes the stream and frees the handle; nullptr is fine.
void FileClose(FileHandle* file);

// Reads itemSize * itemCount bytes. The result counts bytes for slices and
// gzip streams but whole items for disk files, as callers have always
// relied on. A slice read stops at the slice's end.
size_t FileRead(FileHandle* file, void* buffer, size_t itemSize, size_t itemCount);

// Writes itemSize * itemCount bytes; result in the units of FileRead's.
// A slice writes nothing and returns 0.
size_t FileWrite(FileHandle* file, const void* buffer, size_t itemSize, size_t itemCount);

// The next byte (0..255), or -1 at the end. At the end of a slice the
// position stays at the slice's size however often this is called.
int FileGetc(FileHandle* file);

// Writes one byte; returns it, or -1 on failure and for a slice.
int FilePutc(FileHandle* file, int byte);

// The current position: in the slice, in the uncompressed gzip data, or in
// the disk file. -1 on failure.
int64_t FileTell(FileHandle* file);

// origin 0 from the start, 1 from the current position, 2 from the end
// (SEEK_SET/SEEK_CUR/SEEK_END). A slice clamps the new position to
// 0..sliceSize (any other origin keeps the position). 0 on success, -1 on
// failure.
int FileSeek(FileHandle* file, int64_t offset, int origin);

// FileRead of `length` bytes followed by SwapBytes with `layout`; returns
// the bytes read. Bytes read are converted only when `length` ends on a
// whole field of the layout.
size_t FileReadSwapped(FileHandle* file, void* buffer, size_t length, const uint8_t* layout);

// Converts the buffer to big-endian with `layout`, writes `length` bytes
// and converts it back; returns the write's result (0 for a slice, and 0
// without writing when `length` does not end on a whole field).
size_t FileWriteSwapped(FileHandle* file, void* buffer, size_t length, const uint8_t* layout);

// The whole file in a new counted buffer (MemAlloc with `allocFlags`),
// exactly the file's bytes followed by one hidden zero byte that is not
// part of the size. nullptr when the file is missing, empty, a directory,
// larger than 2 GB, cannot be read whole, or no memory is left (then the
// out-of-memory text is printed on stdout). Sets LoadFileSize() to the
// size found (0 for an empty file). The caller frees the buffer with MemFree.
void* LoadFile(std::string_view name, uint32_t allocFlags);

// Size of the last whole-file load (LoadFile or LoadPackedFile), and a
// copy that changes only when that size is non-zero.
int32_t LoadFileSize();
int32_t LoadFileLastSize();
// For whole-file loaders built on this layer (packed files).
void SetLoadFileSize(int32_t size);

// The archived size when an archive lists the name, else the disk file's
// size; -1 when it does not exist, -2 when it is a directory.
int64_t FileSize(std::string_view name);

// Modification time of the disk file (seconds since 1970); 0 when it does
// not exist. Archives are not consulted.
int64_t FileGetTime(std::string_view name);

// Remove or rename disk files; 1 on success, 0 on failure or when a name
// is longer than 200 characters.
int FileDelete(std::string_view name);
int FileRename(std::string_view oldName, std::string_view newName);

// Writes `size` bytes to a new disk file; 1 on success. 0 when it cannot
// be created or written ("File (maybe intentionally) not found" on stdout).
int SaveFile(std::string_view name, const void* buffer, size_t size);

// Reads the whole file into a caller-sized buffer of `capacity` bytes
// (sized with FileSize); the bytes read, or 0 (with the message above) when
// it cannot be opened. Never writes past `capacity`.
size_t LoadFileInto(std::string_view name, void* buffer, size_t capacity);

// Test hook: forgets the active catalog table and the size words.
void ResetFileLayerForTests();

}  // namespace foundation
