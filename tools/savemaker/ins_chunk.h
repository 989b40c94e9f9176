#pragma once
// The cockpit's "INS " chunk of a saved game written from a plain
// description word by word, without the cockpit engine, its broken
// variants for the tests, and a text listing of any such chunk. Counts
// are written as given; FillInsCounts makes them agree with the lists.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace savemaker {

inline constexpr int kInsBlockWords = 298;  // the 1,192-byte cockpit block
inline constexpr int32_t kInsHeaderLength = 40;  // the header's ten words

struct InsCockpitEntry {
  std::string tag = "ICOC";
  int32_t length = kInsBlockWords * 4;
  std::array<int32_t, kInsBlockWords> block{};
  // Cockpit-body entries: {shown, instance id, body, word}, or none.
  std::vector<std::optional<std::array<int32_t, 4>>> bodies;
  std::vector<int32_t> lights = std::vector<int32_t>(16, 0);
  std::string endTag = "/ICO";
};

struct InsChunkRecipe {
  std::string tag = "INS ";
  int32_t headerLength = kInsHeaderLength;
  // cockpits, alert, pending alert, time warp, unit display, active
  // cockpit, HUD font, radar flag, HUD flags, crosshair
  std::array<int32_t, 10> header{};
  std::vector<InsCockpitEntry> cockpits;
  std::string endTag = "/INS";
};

// Block words by byte offset.
namespace insblock {
inline constexpr int kId = 0, kScene = 4, kCamera = 8, kRefObject = 12, kOwnShip = 16,
                     kLightCount = 20, kViewMode = 128, kTracked = 172, kMissile = 244,
                     kZoom = 268, kBodyCount = 308;
}  // namespace insblock
int32_t& BlockWord(InsCockpitEntry& entry, int byteOffset);

// A cockpit as a fresh one stores it, without 3D records (scene, camera
// and lights 0): id, monitor -1, radar mode 1 and ranges, missile -1,
// field of view, zoom 1.0, identity view matrix.
InsCockpitEntry MakeInsCockpit(int32_t id);
// The header's cockpit count, each block's body count and light count.
void FillInsCounts(InsChunkRecipe& recipe);

std::vector<uint8_t> BuildInsChunk(const InsChunkRecipe& recipe);

// The named corrupt variant of a chunk holding at least one cockpit, by
// changing its bytes: "ins-wrong-tag", "ins-header-41", "ins-record-1193",
// "ins-lights-17", "ins-bodies-negative", "ins-bodies-huge",
// "ins-cockpit-id-0", "ins-duplicate-ids" (the first record twice),
// "ins-wrong-end-tag" (of the first record), "ins-truncated" (in the
// first record). nullopt for another name or a chunk without a cockpit.
std::optional<std::vector<uint8_t>> CorruptInsChunk(const std::string& name,
                                                    std::span<const uint8_t> chunk);
extern const std::array<const char*, 10> kInsCorruptCases;
// Where the "INS " chunk of an uncompressed saved game starts: the first
// "INS " followed by the header length (FindChunk); nullopt when there is
// none.
std::optional<size_t> FindInsChunk(std::span<const uint8_t> game);

// A text listing: the header, per cockpit its non-zero block words by byte
// offset, its body entries and light ids; a last line "error: ..." at the
// first fault.
std::string DumpInsChunk(std::span<const uint8_t> bytes);

}  // namespace savemaker
