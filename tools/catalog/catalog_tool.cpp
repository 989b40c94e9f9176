/*
 * Builds catalog archives in memory, writes them out as an index and data file pair, lists and
 * unpacks existing pairs, and wraps single buffers as scrambled gzip members. AddFolder,
 * ReadManifest and direct callers all append to Archive::lines, whose order fixes both the index
 * text and the layout of the data file. Scrambling happens only when IndexBytes or DataBytes
 * serialises the archive, so an Archive holds plain content. UnpackArchive gets its entries from
 * ListArchive, then cuts and unscrambles each one. The bool functions report failure through an
 * optional message string.
 */
#include "catalog_tool.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "foundation/archive_keys.h"
#include "foundation/catalog.h"

namespace q7cat {
namespace fs = std::filesystem;

namespace {

// A null `error` means the caller wants only the bool result.
void SetError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

// Low byte first on any host: 0x11223344 is appended as 44 33 22 11.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Negative window bits make zlib emit a bare deflate stream with no header or trailer, because
// PackBytes writes the gzip ones by hand. The buffer is sized from deflateBound so that a single
// Z_FINISH call can complete the stream; total_out then trims it.
std::vector<uint8_t> RawDeflate(std::span<const uint8_t> data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void AddFile(Archive& archive, std::string_view name, std::span<const uint8_t> data,
             std::optional<std::string> sizeText, char separator) {
  IndexLine line;
  // Only the text changes with `sizeText`. Five bytes named a.txt give "a.txt 5"; with sizeText
  // "9" the line reads "a.txt 9" while five bytes still go into the data file.
  line.text = std::string(name) + separator + (sizeText ? *sizeText : std::to_string(data.size()));
  line.data.assign(data.begin(), data.end());
  archive.lines.push_back(std::move(line));
}

void AddFile(Archive& archive, std::string_view name, std::string_view text) {
  AddFile(archive, name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void AddRawLine(Archive& archive, std::string_view text) {
  archive.lines.push_back({std::string(text), {}});
}

std::string IndexText(const Archive& archive) {
  // The header gets a line break too, so an archive without lines still yields one complete line.
  std::string text = archive.header + archive.lineBreak;
  for (const IndexLine& line : archive.lines) text += line.text + archive.lineBreak;
  return text;
}

std::vector<uint8_t> IndexBytes(const Archive& archive) {
  std::string text = IndexText(archive);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  foundation::ScrambleCatalogIndex(bytes.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> DataBytes(const Archive& archive) {
  std::vector<uint8_t> bytes;
  for (const IndexLine& line : archive.lines)
    bytes.insert(bytes.end(), line.data.begin(), line.data.end());
  // One pass covers the joined data, while UnpackArchive undoes it file by file. The round trip
  // therefore relies on a transform that is its own inverse and does not depend on a byte's
  // position.
  foundation::ScrambleCatalogData(bytes.data(), bytes.size());
  return bytes;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushing before the stream state is tested lets errors from buffered output count as failure.
  return static_cast<bool>(out.flush());
}

bool WriteArchive(const Archive& archive, const std::string& indexPath, std::string* error) {
  std::string dataPath;
  // The data path is derived first, so an unsuitable index name fails before anything is written.
  // The index is written before the data, and stays on disk if the data write fails.
  if (!foundation::CatalogDataPath(indexPath, dataPath)) {
    SetError(error, indexPath + ": an index name ends in a 3-letter extension such as .cat");
    return false;
  }
  if (!WriteWholeFile(indexPath, IndexBytes(archive)) ||
      !WriteWholeFile(dataPath, DataBytes(archive))) {
    SetError(error, indexPath + ": cannot write the archive");
    return false;
  }
  return true;
}

bool AddFolder(Archive& archive, const std::string& folder, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> files;
  // An error while opening or advancing ends the loop with `ec` set, which the check below turns
  // into a failure.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    SetError(error, folder + ": " + ec.message());
    return false;
  }
  // Directory iteration order is unspecified; sorting makes the same tree give the same archive.
  std::sort(files.begin(), files.end());
  for (const fs::path& p : files) {
    std::string name = p.lexically_relative(folder).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    std::vector<uint8_t> data;
    if (!ReadWholeFile(p.string(), data)) {
      SetError(error, p.string() + ": cannot read");
      return false;
    }
    AddFile(archive, name, data);
  }
  return true;
}

bool ReadManifest(Archive& archive, const std::string& manifestPath, std::string* error) {
  std::ifstream in(manifestPath);
  if (!in) {
    SetError(error, manifestPath + ": cannot read");
    return false;
  }
  fs::path base = fs::path(manifestPath).parent_path();
  std::optional<std::string> nextSize;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Drops the CR that remains when a CRLF manifest is read where text mode does not translate
    // it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // The word must be followed by a space or the line's end, so "!sizes 4" does not match "!size"
    // and ends up as an unknown directive.
    auto directive = [&](std::string_view word) {
      return line.rfind(word, 0) == 0 && (line.size() == word.size() || line[word.size()] == ' ');
    };
    // Skips the word and exactly one space; further spaces belong to the argument. A bare
    // directive gives an empty string.
    auto argument = [&](std::string_view word) {
      return line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    };
    if (directive("!header")) {
      archive.header = argument("!header");
    } else if (directive("!raw")) {
      AddRawLine(archive, argument("!raw"));
    } else if (directive("!size")) {
      // Held until the next file line, across any directives or comments in between. A bare
      // "!size" still counts as set and writes an empty size.
      nextSize = argument("!size");
    } else if (directive("!break")) {
      static const std::pair<const char*, const char*> kBreaks[] = {
          {"lf", "\n"},     {"cr", "\r"},     {"crlf", "\r\n"},
          {"lfcr", "\n\r"}, {"lflf", "\n\n"}, {"crcr", "\r\r"}};
      std::string which = argument("!break");
      auto it = std::find_if(std::begin(kBreaks), std::end(kBreaks),
                             [&](const auto& b) { return which == b.first; });
      if (it == std::end(kBreaks)) {
        SetError(error,
                 manifestPath + ":" + std::to_string(number) + ": unknown line break " + which);
        return false;
      }
      archive.lineBreak = it->second;
    } else if (line[0] == '!') {
      SetError(error, manifestPath + ":" + std::to_string(number) + ": unknown directive");
      return false;
    } else {
      size_t tab = line.find('\t');
      std::string diskPath = line.substr(0, tab);
      std::string name = tab == std::string::npos ? diskPath : line.substr(tab + 1);
      // Only a name taken from the disk path is converted; one given after the tab is stored
      // exactly as typed.
      if (tab == std::string::npos) std::replace(name.begin(), name.end(), '/', '\\');
      std::vector<uint8_t> data;
      if (!ReadWholeFile((base / diskPath).string(), data)) {
        SetError(error, manifestPath + ":" + std::to_string(number) + ": cannot read " + diskPath);
        return false;
      }
      AddFile(archive, name, data, nextSize);
      nextSize.reset();
    }
  }
  return true;
}

bool ListArchive(const std::string& indexPath, std::vector<ListedFile>& files, std::string* error) {
  files.clear();
  std::string dataPath;
  std::vector<uint8_t> index;
  struct stat st;
  // The data file only has to exist here; its contents are not read.
  if (!foundation::CatalogDataPath(indexPath, dataPath) || !ReadWholeFile(indexPath, index) ||
      ::stat(dataPath.c_str(), &st) != 0) {
    SetError(error, indexPath + ": cannot read the index or its data file");
    return false;
  }
  foundation::Catalog catalog;
  std::string why;
  if (!foundation::ParseCatalogIndex(index, catalog, why)) {
    SetError(error, indexPath + ": " + why);
    return false;
  }
  for (const auto& e : catalog.entries) files.push_back({std::string(e.name), e.offset, e.size});
  // Entries with equal offsets keep the order the parser gave them.
  std::stable_sort(files.begin(), files.end(),
                   [](const ListedFile& a, const ListedFile& b) { return a.offset < b.offset; });
  return true;
}

bool UnpackArchive(const std::string& indexPath, const std::string& folder, std::string* error) {
  std::vector<ListedFile> files;
  if (!ListArchive(indexPath, files, error)) return false;
  std::string dataPath;
  // The result needs no check, as ListArchive has already derived this path from the same name.
  foundation::CatalogDataPath(indexPath, dataPath);
  std::vector<uint8_t> data;
  if (!ReadWholeFile(dataPath, data)) {
    SetError(error, dataPath + ": cannot read");
    return false;
  }
  for (const ListedFile& f : files) {
    std::string relative = f.name;
    // Conversion comes before normalising so that ".." parts between backslashes are recognised on
    // hosts where a backslash is an ordinary character.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    fs::path target = fs::path(relative).lexically_normal();
    // After normalising, any climb above the folder shows up as a leading "..": "a\..\b" becomes
    // "b" and passes, "a\..\..\b" becomes "../b" and is refused. Files written before the refusal
    // stay on disk.
    if (relative.empty() || target.is_absolute() || target.empty() || *target.begin() == "..") {
      SetError(error, indexPath + ": refusing to write \"" + f.name + "\" outside " + folder);
      return false;
    }
    fs::path out = fs::path(folder) / target;
    std::error_code ec;
    // `ec` is not examined; a missing directory makes the write below fail and report it.
    fs::create_directories(out.parent_path(), ec);
    std::vector<uint8_t> bytes(data.begin() + f.offset, data.begin() + f.offset + f.size);
    foundation::ScrambleCatalogData(bytes.data(), bytes.size());
    if (!WriteWholeFile(out.string(), bytes)) {
      SetError(error, out.string() + ": cannot write");
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> PackBytes(std::span<const uint8_t> data, const PackOptions& options) {
  uint8_t flags = options.addFlags;
  if (!options.extra.empty()) flags |= 0x04;
  if (!options.name.empty()) flags |= 0x08;
  if (!options.comment.empty()) flags |= 0x10;
  // magic, method, flags, no time, no extra flags, Unix
  const uint8_t fixed[10] = {0x1F, options.magic2, options.method, flags, 0, 0, 0, 0, 0, 3};
  std::vector<uint8_t> member(fixed, fixed + sizeof fixed);
  // The fields follow the final flags, not the options, so a bit forced through addFlags still
  // gets its field: an empty extra becomes a zero length, an empty name a lone zero byte.
  if (flags & 0x04) {
    member.push_back(static_cast<uint8_t>(options.extra.size()));
    member.push_back(static_cast<uint8_t>(options.extra.size() >> 8));
    member.insert(member.end(), options.extra.begin(), options.extra.end());
  }
  if (flags & 0x08)
    member.insert(member.end(), options.name.c_str(),
                  options.name.c_str() + options.name.size() + 1);
  if (flags & 0x10)
    member.insert(member.end(), options.comment.c_str(),
                  options.comment.c_str() + options.comment.size() + 1);
  // Holds the low 16 bits of the CRC-32 over all header bytes so far, so it must come after the
  // optional fields and before the body.
  if (flags & 0x02) {
    uint32_t crc = crc32(0L, member.data(), static_cast<uInt>(member.size()));
    member.push_back(static_cast<uint8_t>(crc));
    member.push_back(static_cast<uint8_t>(crc >> 8));
  }
  std::vector<uint8_t> body = RawDeflate(data, options.level);
  member.insert(member.end(), body.begin(), body.end());
  // The trailer's CRC covers the uncompressed data. Inverting it guarantees a mismatch.
  uint32_t crc = crc32(0L, data.data(), static_cast<uInt>(data.size()));
  PutLe32(member, options.corruptCrc ? ~crc : crc);
  PutLe32(member, options.storedSize ? *options.storedSize : static_cast<uint32_t>(data.size()));

  // The seed goes first, unscrambled, since a reader needs it to derive the key; every later byte
  // is XORed with that one key. The result is one byte longer than the member.
  std::vector<uint8_t> file = {options.seed};
  uint8_t key = options.seed ^ foundation::kPackedFileKey;
  for (uint8_t b : member) file.push_back(b ^ key);
  return file;
}

}  // namespace q7cat
