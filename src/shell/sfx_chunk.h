#pragma once
// The sound engine's saved state: five chunks, written and read in this
// order, opened by their tags and closed by none. Integers are big-endian.
//
//   "SFXA"  33 channel records of 20 bytes: the 32 channels, then the spare
//           that holds a refused request:
//             engine i32 | task i32 | expiry i32 (real clock ms) |
//             sample id i32 | priority i16 | flags u16
//           flags is the 8-bit channel flag word (0x1 looping) behind a
//           zero pad byte.
//   "SFXB"  current module slot i16 | music volume u16 | channel count u16 |
//           effects volume u16 | master volume u16
//   "SFXC"  count u16, then per module slot that holds a name:
//             slot number u16 (1..10) | name length u16 | the name's bytes
//             (no terminator) | attribute word u16
//   "SFXM"  the CD wait: engine i32 | task i32 | track i32 (all 0: none)
//   "SFXD"  (the end; nothing follows the tag)
//
// Engine fields name rows of the script machine's engine table; 0 is native
// code, which nobody is told about.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/byte_reader.h"

namespace shell {

inline constexpr int kSfxChunkChannels = 32;  // channel records before the spare
inline constexpr int kSfxChunkModuleSlots = 10;

struct SfxChunkChannel {
  int32_t engine = 0;
  int32_t task = 0;
  int32_t expiry = 0;
  int32_t sampleId = 0;
  int16_t priority = 0;
  uint8_t flags = 0;

  bool operator==(const SfxChunkChannel&) const = default;
};

struct SfxChunkModule {
  int16_t slot = 0;
  std::string name;  // no zero byte inside
  uint16_t attributes = 0;

  bool operator==(const SfxChunkModule&) const = default;
};

struct SfxChunks {
  std::array<SfxChunkChannel, kSfxChunkChannels> channels{};
  SfxChunkChannel spare;
  int16_t currentModule = 0;
  uint16_t musicVolume = 0;
  uint16_t channelCount = kSfxChunkChannels;
  uint16_t effectsVolume = 0;
  uint16_t masterVolume = 0;
  std::vector<SfxChunkModule> modules;  // in slot order
  int32_t cdEngine = 0, cdTask = 0, cdTrack = 0;

  bool operator==(const SfxChunks&) const = default;
};

void WriteSfxChunks(foundation::ByteWriter& out, const SfxChunks& chunks);

// Reads the five chunks at the reader's position. Refuses (returns false,
// leaves `out` as a default SfxChunks and the reader failed, naming the
// field) a missing tag, truncation, a flag word above 0xFF, an engine row
// outside 0..engineCount - 1, a channel count other than 32, a current slot
// outside 0..10, more module records than slots, a slot number outside
// 1..10 or given twice, and a name holding a zero byte.
bool ReadSfxChunks(foundation::ByteReader& in, int32_t engineCount, SfxChunks& out);

}  // namespace shell
