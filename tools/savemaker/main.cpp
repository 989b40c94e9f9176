// savemaker <file> <case>: writes one of the broken saved games of
// CorruptCase (wrong-tag, long-name, negative-engine, truncated-gzip,
// bad-count), or "good", around an empty set of engine chunks.
// savemaker <file> dump-b3d: lists the "B3D " chunk of a saved game.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "b3d_chunk.h"
#include "saved_game_writer.h"

namespace {

int DumpB3D(const char* path) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "savemaker: cannot read %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  int n = 0;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  gzclose(f);
  const char tag[] = "B3D ";
  auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
  if (at == bytes.end()) {
    std::fprintf(stderr, "savemaker: no \"B3D \" chunk in %s\n", path);
    return 1;
  }
  const std::string text = savemaker::DumpB3DChunk(
      {bytes.data() + (at - bytes.begin()), static_cast<size_t>(bytes.end() - at)});
  std::fputs(text.c_str(), stdout);
  return text.find("error:") == std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: savemaker <file> good|wrong-tag|long-name|negative-engine|"
                 "truncated-gzip|bad-count|dump-b3d\n");
    return 2;
  }
  const std::string which = argv[2];
  if (which == "dump-b3d") return DumpB3D(argv[1]);
  std::optional<size_t> keep;
  std::optional<std::vector<uint8_t>> bytes;
  if (which == "good") {
    bytes = savemaker::BuildSavedGame({});
  } else {
    bytes = savemaker::CorruptCase(which, {}, keep);
  }
  if (!bytes) {
    std::fprintf(stderr, "savemaker: unknown case %s\n", which.c_str());
    return 2;
  }
  if (!savemaker::WriteSavedGameFile(argv[1], *bytes, keep)) {
    std::fprintf(stderr, "savemaker: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
