/*
 * Checks the generated sounds through the engine's own WAVE reader and sound table rather than by
 * inspecting bytes directly. Both tests work in memory and write no files. Samples returned by the
 * reader are released by the test.
 */
#include "game_sounds.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "devices/samples.h"
#include "shell/sound_table.h"

namespace gamesounds {
namespace {

TEST(GameSounds, EverySoundReadsBackAsAPlayableSample) {
  std::vector<GameSound> sounds = MakeGameSounds();
  ASSERT_FALSE(sounds.empty());
  for (const GameSound& s : sounds) {
    SCOPED_TRACE(s.path);
    devices::SampleData* d = devices::ReadWAV(s.wave, 0);
    ASSERT_NE(d, nullptr) << "the sound reader takes it";
    EXPECT_EQ(d->rate, kRate);
    EXPECT_GT(d->sizeInMemory, 100u);
    EXPECT_LE(d->totalSize, devices::kStreamBlockBytes) << "small enough to play unstreamed";
    EXPECT_NE(shell::GetSoundEntry(s.id), nullptr) << "a row of the sound-effect table";
    devices::FreeSampleData(d);
  }
  // A second run must match the first byte for byte, which fails if a generator starts to depend
  // on state left over from an earlier call.
  std::vector<GameSound> again = MakeGameSounds();
  for (size_t i = 0; i < sounds.size(); ++i) {
    EXPECT_EQ(again[i].wave, sounds[i].wave) << sounds[i].path << " is the same every time";
  }
}

TEST(GameSounds, EngineHumLoopsWithoutAJump) {
  for (const GameSound& s : MakeGameSounds()) {
    if (s.id != 100) continue;
    devices::SampleData* d = devices::ReadWAV(s.wave, 0);
    ASSERT_NE(d, nullptr);
    int first = d->data[0], last = d->data[d->sizeInMemory - 1];
    // The generated hum starts at byte 128 and ends at 125, one frame short of the next period, so
    // a small step is normal.
    EXPECT_LE(std::abs(first - last), 8) << "the end leads back into the start";
    devices::FreeSampleData(d);
  }
}

}  // namespace
}  // namespace gamesounds
