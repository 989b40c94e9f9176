#pragma once
// Environmental sound: a library of 114 reverberation presets for the 3D
// listener in 14 groups, chosen by scripts by group and index, and the
// environmental device they are written to as 112-byte listener records.
// The stand-in device stores the last record (no reverb is rendered).

#include <array>
#include <cstdint>

namespace devices {

struct SoundState;

// One listener property set. Levels are hundredths of a decibel, times in
// seconds, references in Hz, air absorption in hundredths of a decibel per
// metre.
struct EaxListenerProperties {
  uint32_t environment;  // 0..25 the classic environments, 26 any other
  float environmentSize;
  float environmentDiffusion;
  int32_t room;
  int32_t roomHF;
  int32_t roomLF;
  float decayTime;
  float decayHFRatio;
  float decayLFRatio;
  int32_t reflections;
  float reflectionsDelay;
  float reflectionsPan[3];
  int32_t reverb;
  float reverbDelay;
  float reverbPan[3];
  float echoTime;
  float echoDepth;
  float modulationTime;
  float modulationDepth;
  float airAbsorptionHF;
  float hfReference;
  float lfReference;
  float roomRolloffFactor;
  uint32_t flags;
};

inline constexpr int kEaxGroups = 14;
inline constexpr int kEaxPresets = 114;
inline constexpr int kEaxOriginalGroup = 13;

// Group names and preset counts, by group number.
extern const char* const kEaxGroupNames[kEaxGroups];
extern const int kEaxGroupSizes[kEaxGroups];

// The preset of `group` and `index`: an index outside the group takes the
// group's first preset; a group outside 0..13 takes the first classic
// environment (generic).
void EaxGetPreset(int group, int index, EaxListenerProperties* out);

// The 112-byte record of the listener property set, little-endian.
std::array<uint8_t, 112> EncodeEaxListener(const EaxListenerProperties& p);

// Makes the environmental device from the sound record's host and probes
// it; 1 when it exists and takes listener records (the probe objects stay
// in the record for the whole run).
int SoundCreateEaxDevice(SoundState* sound);
int SoundProbeEax(SoundState* sound);

// Writes a preset to the listener; 1 when environmental sound is wanted and
// the group lies in 0..13 (also when the device could not be made), else 0.
int EaxSelectPreset(SoundState* sound, int group, int index);

// Blends two presets by `ratio` (0 the start, 1 the finish); with `check`
// both must lie in the listener's ranges first. 1, or 0 when a check
// fails.
int EaxInterpolate(const EaxListenerProperties& start, const EaxListenerProperties& finish,
                   float ratio, EaxListenerProperties* out, bool check);
bool EaxPresetInRange(const EaxListenerProperties& p);

}  // namespace devices
