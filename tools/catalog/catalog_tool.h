#pragma once
// Makers and inspectors of catalog archives and packed files, for tests and
// for the q7cat command. The writers can produce the malformed variants
// that the readers must refuse: sizes that disagree with the data, raw
// index lines, every kind of line break, forced gzip fields and sizes.
// Keys are those of foundation/archive_keys.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace q7cat {

// One line of an index after the header, with the bytes it puts into the
// data file (none for comments and other raw lines).
struct IndexLine {
  std::string text;
  std::vector<uint8_t> data;
};

struct Archive {
  std::string header = "data";     // first line, ignored by readers
  std::string lineBreak = "\r\n";  // written after every line
  std::vector<IndexLine> lines;
};

// Adds a file: the line "<name><separator><size>", where size is the data's
// length unless `sizeText` replaces it.
void AddFile(Archive& archive, std::string_view name, std::span<const uint8_t> data,
             std::optional<std::string> sizeText = std::nullopt, char separator = ' ');
void AddFile(Archive& archive, std::string_view name, std::string_view text);
// Adds a line written as is, with no data.
void AddRawLine(Archive& archive, std::string_view text);

// The index as text, as scrambled index bytes, and the scrambled data file.
std::string IndexText(const Archive& archive);
std::vector<uint8_t> IndexBytes(const Archive& archive);
std::vector<uint8_t> DataBytes(const Archive& archive);

// Writes "<stem>.cat" given as `indexPath` and the data file beside it
// ("01.cat" -> "01.dat"). False with a message on failure.
bool WriteArchive(const Archive& archive, const std::string& indexPath,
                  std::string* error = nullptr);

// Adds every regular file below `folder`, in sorted order, named by its
// path relative to the folder with backslashes.
bool AddFolder(Archive& archive, const std::string& folder, std::string* error = nullptr);

// Reads a manifest: one file a line, "<disk path>" or
// "<disk path>\t<archive name>" (disk paths relative to the manifest's
// folder), plus the directives
//   !header <text>        the index's first line
//   !break lf|cr|crlf|lfcr|lflf|crcr   line break used from here on
//   !raw <text>           an index line written as is
//   !size <text>          the size written for the next file
//   # ...                 a comment of the manifest itself
// Line breaks apply to the whole index (the last one given wins).
bool ReadManifest(Archive& archive, const std::string& manifestPath, std::string* error = nullptr);

// One file of an existing archive, in data-file order.
struct ListedFile {
  std::string name;  // key form
  int32_t offset;
  int32_t size;
};
// Reads an archive's index through the engine's own parser.
bool ListArchive(const std::string& indexPath, std::vector<ListedFile>& files,
                 std::string* error = nullptr);
// Writes every file of an archive below `folder`; names that would leave
// the folder are refused.
bool UnpackArchive(const std::string& indexPath, const std::string& folder,
                   std::string* error = nullptr);

// How to write a packed file; the defaults give a well-formed one.
struct PackOptions {
  uint8_t seed = 0x3C;
  uint8_t magic2 = 0x8B;  // 0x9E is accepted as well
  uint8_t method = 8;
  uint8_t addFlags = 0;                // ORed into the header's flags (0x02 writes a header CRC)
  std::string name;                    // FNAME field when not empty
  std::string comment;                 // FCOMMENT field when not empty
  std::vector<uint8_t> extra;          // FEXTRA field when not empty
  std::optional<uint32_t> storedSize;  // ISIZE written instead of the true size
  bool corruptCrc = false;             // writes a CRC-32 that does not match
  int level = 9;                       // zlib compression level
};
std::vector<uint8_t> PackBytes(std::span<const uint8_t> data, const PackOptions& options = {});

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace q7cat
