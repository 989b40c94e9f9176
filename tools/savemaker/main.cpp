// savemaker <file> <case>: writes one of the broken saved games of
// CorruptCase (wrong-tag, long-name, negative-engine, truncated-gzip,
// bad-count), or "good", around an empty set of engine chunks.
// savemaker <file> dump-b3d: lists the "B3D " chunk of a saved game.
// savemaker <file> dump-space: lists its space group ("SECT" ... "/SEC").
// savemaker <file> space:<case>: writes one of the space groups of
// SpaceChunkCase as bare bytes (not a saved game), "space:good" included.
// savemaker <file> dump-ins: lists its "INS " chunk.
// savemaker <file> ins-<case>: breaks the "INS " chunk of the saved game
// in place (the cases of CorruptInsChunk; the game must hold a cockpit).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "b3d_chunk.h"
#include "chunk_dump.h"
#include "ins_chunk.h"
#include "saved_game_writer.h"
#include "space_chunk.h"

namespace {

bool ReadGame(const char* path, std::vector<uint8_t>& bytes) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "savemaker: cannot read %s\n", path);
    return false;
  }
  uint8_t buffer[65536];
  int n = 0;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  gzclose(f);
  return true;
}

int BreakIns(const char* path, const std::string& which) {
  std::vector<uint8_t> bytes;
  if (!ReadGame(path, bytes)) return 1;
  const std::optional<size_t> at = savemaker::FindInsChunk(bytes);
  if (!at || bytes.size() < *at + 4) {
    std::fprintf(stderr, "savemaker: no \"INS \" chunk in %s\n", path);
    return 1;
  }
  // The chunk runs to the game's closing tag.
  const std::span<const uint8_t> chunk(bytes.data() + *at, bytes.size() - 4 - *at);
  const std::optional<std::vector<uint8_t>> broken = savemaker::CorruptInsChunk(which, chunk);
  if (!broken) {
    std::fprintf(stderr, "savemaker: unknown case %s, or no cockpit in %s\n", which.c_str(), path);
    return 2;
  }
  std::vector<uint8_t> game(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(*at));
  game.insert(game.end(), broken->begin(), broken->end());
  if (which != "ins-truncated") game.insert(game.end(), bytes.end() - 4, bytes.end());
  if (!savemaker::WriteSavedGameFile(path, game)) {
    std::fprintf(stderr, "savemaker: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

// Lists the chunk of a saved game found by FindChunk(tag, length).
int DumpChunk(const char* path, const char* tag, std::optional<uint32_t> length,
              std::string (*dump)(std::span<const uint8_t> bytes)) {
  std::vector<uint8_t> bytes;
  if (!ReadGame(path, bytes)) return 1;
  const std::optional<size_t> at = savemaker::FindChunk(bytes, tag, length);
  if (!at) {
    std::fprintf(stderr, "savemaker: no \"%s\" chunk in %s\n", tag, path);
    return 1;
  }
  const std::string text = dump({bytes.data() + *at, bytes.size() - *at});
  std::fputs(text.c_str(), stdout);
  return text.find("error:") == std::string::npos ? 0 : 1;
}

int WriteSpaceCase(const char* path, const std::string& name) {
  const std::optional<savemaker::SpaceChunkRecipe> recipe = savemaker::SpaceChunkCase(name);
  if (!recipe) {
    std::fprintf(stderr, "savemaker: unknown space case %s\n", name.c_str());
    return 2;
  }
  const std::vector<uint8_t> bytes = savemaker::BuildSpaceChunk(*recipe);
  FILE* f = std::fopen(path, "wb");
  const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) return 1;
  if (!written) {
    std::fprintf(stderr, "savemaker: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: savemaker <file> good|wrong-tag|long-name|negative-engine|"
                 "truncated-gzip|bad-count|dump-b3d|dump-space|space:<case>|dump-ins|"
                 "ins-<case>\n");
    return 2;
  }
  const std::string which = argv[2];
  if (which == "dump-b3d") return DumpChunk(argv[1], "B3D ", std::nullopt, savemaker::DumpB3DChunk);
  if (which == "dump-space")
    return DumpChunk(argv[1], "SECT", std::nullopt, savemaker::DumpSpaceChunk);
  if (which.rfind("space:", 0) == 0) return WriteSpaceCase(argv[1], which.substr(6));
  if (which == "dump-ins")
    return DumpChunk(argv[1], "INS ", savemaker::kInsHeaderLength, savemaker::DumpInsChunk);
  if (which.rfind("ins-", 0) == 0) return BreakIns(argv[1], which);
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
