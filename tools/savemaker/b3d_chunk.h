#pragma once
// The 3D engine's "B3D " chunk of a saved game written from a plain
// description word by word, as the stored layout gives it, without the
// engine: tests compare the engine's writer against it and feed its
// broken variants to the reader. Every count and length is written as
// given (nothing is filled in), so that any of them can be a lie; the
// helpers below give consistent values. The dumper lists a chunk as text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace savemaker {

// One object entry: the 108-word record, then what follows it.
struct B3DObjectEntry {
  std::array<int32_t, 108> record{};
  std::optional<std::array<int32_t, 8>> texAnim;  // record word 52 says whether it follows
  std::vector<std::array<int32_t, 8>> materialAnims;
  std::optional<std::array<int32_t, 45>> camera;
  std::optional<std::array<int32_t, 8>> caustic;
  std::string nameBytes;  // written as they are (the NUL included when wanted)
  std::vector<B3DObjectEntry> children;
};

struct B3DSceneEntry {
  std::array<int32_t, 8> record{};
  std::string instTag = "INST";
  std::vector<B3DObjectEntry> objects;  // top-level instances, then cameras
};

struct B3DTakeEntry {
  std::array<int32_t, 26> record{};
  std::vector<int32_t> slots;
};

struct B3DChunkRecipe {
  std::string tag = "B3D ";
  std::array<int32_t, 19> header{};
  std::string instTag = "INST";
  std::vector<B3DObjectEntry> freeObjects;
  std::string sceneTag = "SCEN";
  std::vector<B3DSceneEntry> scenes;
  std::string cutTag = "CUT ";
  std::optional<int32_t> cutCount;  // instead of cuts.size()
  std::vector<std::array<int32_t, 13>> cuts;
  std::string takeTag = "TAKE";
  std::vector<B3DTakeEntry> takes;
  std::string endTag = "/B3D";
};

// Byte offsets of the record words the helpers set.
namespace b3drec {
inline constexpr int kId = 0, kChildren = 8, kParent = 12, kScene = 16, kPosition = 20,
                     kRotation = 32, kSize = 68, kScale = 72, kRadius = 84, kTotalSize = 88, kFlags = 188, kFlags2 = 192,
                     kFlags3 = 196, kSoundDistance = 200, kTexAnimFollows = 208, kBody = 216,
                     kSound = 220, kChannel = 224, kUnused280 = 280, kFlareKind = 284,
                     kMaterialAnims = 296, kNameLength = 308, kCutCamera = 332, kCutId = 416;
}  // namespace b3drec

// Word access by byte offset.
int32_t& RecordWord(B3DObjectEntry& entry, int byteOffset);

// A record as a fresh object of the engine would store it: the id, the
// flags, identity rotation, unit scale, body and sound -1, channel -1,
// total size -1, parent and scene ids.
B3DObjectEntry MakeObjectEntry(int32_t id, uint32_t flags, int32_t parent, int32_t scene);
// Sets the entry's name (the NUL appended) and its length word.
void SetEntryName(B3DObjectEntry& entry, const std::string& name);
// Sets every child count, material animation count, texture-animation word
// and name length word from what the entries hold, and the header's and
// scene records' counts from the lists.
void FillCounts(B3DChunkRecipe& recipe);

std::vector<uint8_t> BuildB3DChunk(const B3DChunkRecipe& recipe);

// A text listing of a chunk (tags, header, every record's non-zero words,
// cuts and takes); stops with a line "error: ..." at the first fault.
std::string DumpB3DChunk(std::span<const uint8_t> bytes);

}  // namespace savemaker
