#pragma once
// Writes saved-game streams for tests, including broken ones: every tag,
// length and count can be set to a lie, and the gzip file can be cut short.
// The engine chunks are raw bytes supplied by the caller.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace savemaker {

struct SavedGameRecipe {
  std::string tag = "QSA3";
  std::string name = "Saved";
  std::string description = "A saved game";
  std::string story = "L\\story";
  // Written instead of the true lengths when set.
  std::optional<int32_t> nameLength;
  std::optional<int32_t> descriptionLength;
  std::optional<int32_t> storyLength;
  uint32_t compileTime = 1;
  int32_t value = 0;
  int32_t runClass = 2100;
  int32_t runParameter = -1;

  std::string sysbTag = "SYSB";
  std::vector<int32_t> sysb = {17, 1000, 2000, 0x10000, 44, 3};
  std::optional<int32_t> sysbCount;  // instead of sysb.size()

  std::string timeTag = "TIME";
  // engine, flags, cookie, wake time, interrupt list
  std::vector<std::array<int32_t, 5>> waits;
  std::optional<uint32_t> waitCount;  // instead of waits.size()

  std::vector<uint8_t> chunks;  // the engines' chunks, as they are
  std::string endTag = "/QSA";
};

// The uncompressed stream.
std::vector<uint8_t> BuildSavedGame(const SavedGameRecipe& recipe);

// The bytes as a gzip stream.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes);

// Writes `bytes` gzip-compressed to `path`, keeping only the first
// `keepCompressed` bytes of the compressed stream when given. True when
// written.
bool WriteSavedGameFile(const std::string& path, const std::vector<uint8_t>& bytes,
                        std::optional<size_t> keepCompressed = std::nullopt);

// The named broken games the command writes: "wrong-tag", "long-name",
// "negative-engine", "truncated-gzip", "bad-count". nullopt for another
// name. `good` is the stream the cases start from.
std::optional<std::vector<uint8_t>> CorruptCase(const std::string& name, SavedGameRecipe good,
                                                std::optional<size_t>& keepCompressed);

}  // namespace savemaker
