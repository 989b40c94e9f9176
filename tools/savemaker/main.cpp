// savemaker <file> <case>: writes one of the broken saved games of
// CorruptCase (wrong-tag, long-name, negative-engine, truncated-gzip,
// bad-count), or "good", around an empty set of engine chunks.
#include <cstdio>
#include <string>

#include "saved_game_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: savemaker <file> good|wrong-tag|long-name|negative-engine|"
                 "truncated-gzip|bad-count\n");
    return 2;
  }
  const std::string which = argv[2];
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
