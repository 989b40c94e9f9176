// q7cat: builds, lists and unpacks catalog archives, and packs and unpacks
// packed files.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_tool.h"
#include "foundation/archive_keys.h"
#include "foundation/catalog.h"
#include "foundation/packed_file.h"

namespace {

void PrintHelp() {
  std::printf(
      "usage:\n"
      "  q7cat pack <folder|manifest> <NN.cat>   build NN.cat and NN.dat\n"
      "  q7cat list <NN.cat>                     list offset, size and name of every file\n"
      "  q7cat unpack <NN.cat> <folder>          write every file below folder\n"
      "  q7cat packfile [options] <in> <out>     write a packed file\n"
      "  q7cat unpackfile <in> <out>             decode a packed file\n"
      "\n"
      "pack: a folder is packed whole, in sorted order, with names relative to it\n"
      "and backslashes. A manifest (any regular file) lists one file a line,\n"
      "\"<disk path>\" or \"<disk path><TAB><archive name>\", and the directives\n"
      "  !header <text>   the index's first line\n"
      "  !break lf|cr|crlf|lfcr|lflf|crcr   the line break of the index\n"
      "  !raw <text>      an index line written as is (comments, malformed lines)\n"
      "  !size <text>     the size written for the next file instead of its length\n"
      "\n"
      "packfile options:\n"
      "  --seed N  --magic2 N  --method N  --flags N (ORed into the header flags)\n"
      "  --name S  --comment S  --extra S  --isize N (stored size)  --bad-crc  --level N\n"
      "\n"
      "keys: data-file bytes are XORed with 0x%02X; index byte i with\n"
      "((i & 0xFF) + 0x%02X) & 0xFF; a packed file's gzip member with its first\n"
      "byte (the seed) XOR 0x%02X.\n",
      foundation::kCatalogDataKey, foundation::kCatalogIndexKey, foundation::kPackedFileKey);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "q7cat: %s\n", message.c_str());
  return 1;
}

// Base 0 lets a value be decimal, 0x hex or octal with a leading 0, so 010 means 8. `out` is
// overwritten even when the result is false, so use it only after a true return.
bool ParseNumber(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  out = std::strtoul(text, &end, 0);
  // The first test refuses text without digits, the second refuses leftovers as in "12x", and the
  // last keeps the value within the range of the field the caller casts it to.
  return end != text && *end == 0 && out <= max;
}

int Pack(const std::string& source, const std::string& indexPath) {
  q7cat::Archive archive;
  std::string error;
  // The header conventionally names the data file; a manifest may say otherwise.
  std::string dataPath;
  // The data path is worked out first because the default header is cut from it, and a bad index
  // name then ends the run before the source is looked at.
  if (!foundation::CatalogDataPath(indexPath, dataPath)) {
    return Fail(indexPath + ": an index name ends in a 3-letter extension such as .cat");
  }
  // For a data path of out/01.dat the last slash is at 3, so the header becomes 01.dat. Without a
  // slash, npos + 1 wraps to 0 and the whole string is kept. This must come before ReadManifest so
  // that a !header line can replace it.
  archive.header = dataPath.substr(dataPath.find_last_of('/') + 1);
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return Fail(source + ": not found");
  // A folder is packed whole; anything else that exists is read as a manifest.
  bool ok = S_ISDIR(st.st_mode) ? q7cat::AddFolder(archive, source, &error)
                                : q7cat::ReadManifest(archive, source, &error);
  // The short circuit means WriteArchive runs only on an archive that loaded fully, and `error`
  // belongs to whichever step failed.
  if (!ok || !q7cat::WriteArchive(archive, indexPath, &error)) return Fail(error);
  return 0;
}

int List(const std::string& indexPath) {
  std::vector<q7cat::ListedFile> files;
  std::string error;
  if (!q7cat::ListArchive(indexPath, files, &error)) return Fail(error);
  for (const auto& f : files) std::printf("%10d %10d %s\n", f.offset, f.size, f.name.c_str());
  return 0;
}

// The arguments here start after the command word. Options come first, and what remains must be
// exactly the input and output paths.
int PackFile(int argc, char** argv) {
  q7cat::PackOptions options;
  int i = 0;
  // The last argument is never taken as an option, and the first one without a leading "--" ends
  // the options.
  for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    unsigned long n = 0;
    // This is the one option without a value, so it is handled before the check for a following
    // argument.
    if (opt == "--bad-crc") {
      options.corruptCrc = true;
      continue;
    }
    // Needs a value and at least one argument after it; the exact number of paths is checked after
    // the loop.
    if (i + 2 >= argc) return Fail("missing value or files after " + opt);
    // Steps onto the value, and the loop's own increment then moves past it. A value may itself
    // begin with "--".
    const char* value = argv[++i];
    // A number that does not parse or is out of range fails its branch and falls through to the
    // final else, so one message covers both unknown options and bad values. The casts lose
    // nothing because the limits were checked first.
    if (opt == "--name")
      options.name = value;
    else if (opt == "--comment")
      options.comment = value;
    else if (opt == "--extra")
      options.extra.assign(value, value + std::strlen(value));
    else if (opt == "--seed" && ParseNumber(value, 255, n))
      options.seed = static_cast<uint8_t>(n);
    else if (opt == "--magic2" && ParseNumber(value, 255, n))
      options.magic2 = static_cast<uint8_t>(n);
    else if (opt == "--method" && ParseNumber(value, 255, n))
      options.method = static_cast<uint8_t>(n);
    else if (opt == "--flags" && ParseNumber(value, 255, n))
      options.addFlags = static_cast<uint8_t>(n);
    else if (opt == "--isize" && ParseNumber(value, 0xFFFFFFFFul, n))
      options.storedSize = static_cast<uint32_t>(n);
    else if (opt == "--level" && ParseNumber(value, 9, n))
      options.level = static_cast<int>(n);
    else
      return Fail("bad option " + opt + " " + value);
  }
  // With "--seed 5 a b", argc is 4 and i stops at 2, which leaves the two paths.
  if (argc - i != 2) return Fail("packfile needs <in> <out>");
  std::vector<uint8_t> data;
  if (!q7cat::ReadWholeFile(argv[i], data)) return Fail(std::string(argv[i]) + ": cannot read");
  if (!q7cat::WriteWholeFile(argv[i + 1], q7cat::PackBytes(data, options))) {
    return Fail(std::string(argv[i + 1]) + ": cannot write");
  }
  return 0;
}

int UnpackFile(const std::string& in, const std::string& out) {
  std::vector<uint8_t> file, data;
  if (!q7cat::ReadWholeFile(in, file)) return Fail(in + ": cannot read");
  // The output is opened only after decoding succeeds, so a bad input leaves an existing output
  // file as it was.
  foundation::PackedError e = foundation::DecodePackedFile(file, data);
  if (e != foundation::PackedError::None) return Fail(in + ": " + foundation::PackedErrorText(e));
  if (!q7cat::WriteWholeFile(out, data)) return Fail(out + ": cannot write");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argc counts the program and the command too, so a command with two operands needs 4.
  std::string command = argc > 1 ? argv[1] : "help";
  if (command == "pack" && argc == 4) return Pack(argv[2], argv[3]);
  if (command == "list" && argc == 3) return List(argv[2]);
  if (command == "unpack" && argc == 4) {
    std::string error;
    return q7cat::UnpackArchive(argv[2], argv[3], &error) ? 0 : Fail(error);
  }
  // The number of options varies, so PackFile checks the count itself.
  if (command == "packfile") return PackFile(argc - 2, argv + 2);
  if (command == "unpackfile" && argc == 4) return UnpackFile(argv[2], argv[3]);
  PrintHelp();
  // Asking for help succeeds, while an unknown command or a wrong number of operands prints the
  // same text and returns 1.
  return command == "help" || command == "--help" || command == "-h" ? 0 : 1;
}
