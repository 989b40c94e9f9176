#pragma once
// The space simulation's group of a saved game ("SECT" ... "/SEC") written
// from a plain description word by word, as the stored layout gives it,
// without the simulation: tests feed it, and its broken variants, to the
// reader. Tags, lengths and counts are written as given, so that any of
// them can be a lie; FillSpaceCounts sets the consistent ones. The dumper
// lists a group as text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace savemaker {

struct SpaceObjectEntry {
  std::string tag = "SOBJ";
  int32_t id = 0;
  uint32_t typeWord = 0;                // main << 16 | sub
  std::optional<int32_t> commonLength;  // instead of common.size() * 4
  std::vector<int32_t> common = std::vector<int32_t>(42);
  std::string nameBytes;              // written as they are (the NUL included when wanted)
  std::optional<int32_t> partLength;  // instead of part.size() * 4
  std::vector<int32_t> part;
  std::vector<std::array<int32_t, 22>> turrets;
};

struct SpaceTakeEntry {
  std::string tag = "STAK";
  std::optional<int32_t> length;                          // instead of record.size() * 4
  std::vector<int32_t> record = std::vector<int32_t>(5);  // id, 3D take, sector, spare, n
  std::vector<int32_t> objects;
};

struct SpaceChunkRecipe {
  std::string tag = "SECT";
  std::optional<int32_t> stateLength;  // instead of state.size() * 4
  std::vector<int32_t> state = std::vector<int32_t>(27);
  std::vector<SpaceObjectEntry> objects;
  std::vector<SpaceTakeEntry> takes;
  std::string endTag = "/SEC";
};

// Words of the common record and of a ship's part the helpers set.
namespace spacerec {
inline constexpr int kFlags = 12, kContainer = 14, kInstance = 18, kGroup = 23, kCarrier = 39,
                     kInst2 = 40, kNameLength = 41;
inline constexpr int kShipObstacleCount = 10, kShipCommandTarget = 23, kShipTurretCount = 43;
}  // namespace spacerec

// An object entry of main type `main`, subtype `sub`, with a part of the
// length the writer gives that main type (zeros) and the container id.
SpaceObjectEntry MakeSpaceObject(int32_t id, int32_t main, int32_t sub, int32_t container);
// Sets the name (the NUL appended) and its length word.
void SetSpaceObjectName(SpaceObjectEntry& entry, const std::string& name);
// The state record's object and take counts, every name length word, and
// each ship's turret count word from its turret records.
void FillSpaceCounts(SpaceChunkRecipe& recipe);

std::vector<uint8_t> BuildSpaceChunk(const SpaceChunkRecipe& recipe);

// A text listing of a group: the state record's words, one line per object
// (id, types, non-zero common words, name, part words, turret records)
// and per take; stops with a line "error: ..." at the first fault.
std::string DumpSpaceChunk(std::span<const uint8_t> bytes);

// The broken groups tests load: "wrong-tag", "duplicate-id",
// "container-cycle", "self-container", "not-a-container", "carrier-cycle",
// "name-without-nul", "long-name", "negative-turrets", "huge-turrets",
// "obstacles-6", "huge-object-count", "take-paths", "main-type-40", and
// "good", the sound group they start from (a sector holding a carrier
// that holds a fighter, and a take). nullopt for another name.
std::optional<SpaceChunkRecipe> SpaceChunkCase(const std::string& name);
// The names above, "good" first.
std::vector<std::string> SpaceChunkCaseNames();

}  // namespace savemaker
