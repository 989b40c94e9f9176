#pragma once
// The sound-effect table: every numbered game sound with its priority,
// volume, flags and audible range, so that native code can play a sound by
// number without a script, optionally placed relative to the listener.
//
// Ids 0..1199 fall into 12 banks of 100 rows (bank id / 100, row id % 100);
// banks 2..7 are empty and banks 10 and 11 end early. Ids outside the
// table have no entry: lookups give nullptr or 0, plays give their stated
// failure value.
//
// The table is constant; the one thing that changes is whether a row's
// sample was loaded through the table, which lives in the SfxState.

#include <cstdint>

namespace shell {

struct SfxState;

inline constexpr int32_t kSoundTableIds = 1200;

// Row flags; the low 16 bits are also the sample's load flags.
inline constexpr uint32_t kSoundLoop = 0x1;
inline constexpr uint32_t kSoundTopPriority = 0x20;  // PlaySoundID plays at 255
inline constexpr uint32_t kSoundFreeWhenEnded = 0x40;

inline constexpr int32_t kSoundDefaultRange = 50'000;
inline constexpr int32_t kSoundCentrePan = 64;

struct SoundTableEntry {
  int16_t priority;  // 1..255
  int32_t volume;    // negative: 255; 0: the sample's own volume
  uint32_t flags;
  int32_t range;  // position units; 0 means kSoundDefaultRange
};

// The row of `id`, or nullptr when the id has none.
const SoundTableEntry* GetSoundEntry(int32_t id);
// The row's flags and volume; 0 without a row.
uint32_t GetSoundFlags(int32_t id);
int32_t GetSoundVolume(int32_t id);

// Plays `id` for nobody (engine 0, task 0) at the row's volume (negative:
// 255) and priority (255 with kSoundTopPriority), looping with kSoundLoop.
// `pan` is taken as 16 bits; 0 and -1 mean centre. 1 once the sample was
// available, whether or not a channel took it; 0 without a row or when the
// sample cannot be loaded.
int PlaySoundID(SfxState& state, int32_t id, int32_t pan);
// The same at the caller's volume.
int PlaySoundIDVolume(SfxState& state, int32_t id, int32_t pan, int32_t volume);

// Where a sound is heard from: the listener's position and the first row of
// its rotation matrix (16.16), and the sounding object's position, all in
// the 3D engine's position units. The 3D engine fills it from the scene's
// listening camera.
struct SoundPlacement {
  int32_t position[3];
  int32_t listener[3];
  int32_t listenerRow0[3];
};

struct PlacedSound {
  int32_t pan;     // 32..96
  int32_t volume;  // 1..255
};
// Pan and volume of a sound of row volume `volume` (negative: 255) and
// audible range `range` (0: 50,000) placed as `placement`: full volume up to
// the range, falling linearly to 0 at five times the range and held at 1
// from there; the pan follows the direction along the listener's first row.
PlacedSound PlaceSound(int32_t volume, int32_t range, const SoundPlacement& placement);

// Plays `id` at its row's priority (kSoundTopPriority is not applied),
// placed as `placement`, or centred at the row's volume when `placement` is
// null (no listener, or the sound is the listener itself). The channel, or
// -1 when no channel took it or the sample cannot be loaded; 0 without a
// row.
int32_t PlaySoundAt(SfxState& state, int32_t id, const SoundPlacement* placement);

// Stops the first channel playing `id`, if any.
void StopSoundID(SfxState& state, int32_t id);
// Plays sample 1 for nobody at volume 100, priority 180, centred.
void PlaySampleOne(SfxState& state);

// Stops and frees what the table loaded and forgets it; nothing without a
// sound device record. At the end of every run and before the device is
// rebuilt.
void ReleaseTableSounds(SfxState& state);
// Loads the sample of every row without kSoundFreeWhenEnded.
void PreloadTableSounds(SfxState& state);
// Whether the row's sample was loaded through the table and not released.
bool TableSoundLoaded(const SfxState& state, int32_t id);

// The text of `id` in the configuration's language from the text database
// of the state's machine: "=TextIDNotFound=" when it is missing, is not a
// text, or there is no machine. Valid until its page next changes.
const char* TextByID(const SfxState& state, int32_t id);

}  // namespace shell
