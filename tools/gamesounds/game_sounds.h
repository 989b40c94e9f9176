#pragma once
// The sample game's sound effects, made from tones and noise so that no
// recorded sound is needed: short interface blips, a looping engine hum,
// an explosion, a laser and an alarm, as 8-bit mono WAVE files at 22050 Hz
// named as the sound engine looks for them ("S/%03d.wav" by sound id).
// The same bytes every time: the noise comes from a private stream of the
// program's one random generator.

#include <cstdint>
#include <string>
#include <vector>

namespace gamesounds {

inline constexpr uint32_t kRate = 22050;

struct GameSound {
  int32_t id;                 // the sound id (table row or script id)
  std::string path;           // "S/000.wav", relative to the game folder
  std::vector<uint8_t> wave;  // the whole file
};

std::vector<GameSound> MakeGameSounds();

// Writes every sound under `dir` (creating "S"); false on failure.
bool WriteGameSounds(const std::string& dir);

}  // namespace gamesounds
