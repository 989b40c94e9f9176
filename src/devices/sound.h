#pragma once
// The sound device: one device, a primary buffer with a 3D listener, and 32
// channels each holding at most one secondary buffer with the bytes of one
// sample. The sound engine picks channels and plays samples; the 3D engine
// moves the listener and the 3D channels every frame and commits.
//
// Volumes of scripts and settings are 0..255 and become hundredths of a
// decibel on the device (0 loudest, -10000 silent) by linear maps onto
// -5000..0; divisions truncate toward zero. Every function accepts a null
// state and an out-of-range channel and then reports failure.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/samples.h"
#include "platform/cd_audio.h"
#include "platform/sound_device.h"

namespace devices {

// Flags of the sound record (the AudioFlags setting, changed at run time).
inline constexpr uint32_t kSoundEffectsOn = 0x1;
inline constexpr uint32_t kSoundEffectsOff = 0x4;  // switched off: nothing plays
inline constexpr uint32_t kSoundMusicOff = 0x8;
inline constexpr uint32_t kSoundMidiMusic = 0x40;
inline constexpr uint32_t kSoundCdMusic = 0x80;
inline constexpr uint32_t kSoundEnvironmental = 0x200;
inline constexpr uint32_t kSoundPlainDevice = 0x400;

inline constexpr int kSoundChannels = 32;
inline constexpr uint32_t kNoChannel = 0xFFFF;
inline constexpr uint32_t kChannelWaiting = 0x1;  // a 3D sample waits for its start

// What the sound device is built on: a way to make the device (nullptr when
// there is none) and the media command devices for CD audio and MIDI.
struct SoundHost {
  std::unique_ptr<platform::SoundDevice> (*createDevice)(void* context, bool environmental);
  void* context;
  platform::MediaCommandBackend media;
};

// A host whose devices are mixed only when pulled (tests, headless runs),
// with no CD drive.
SoundHost HeadlessSoundHost();

// The settings the sound device starts from.
struct SoundSettings {
  uint32_t effectsVolume = 255;        // 0..255, the first master volume
  uint32_t expectedCdTrackLength = 0;  // ms; 0 takes any CD drive with a disc
  platform::WaveFormat primaryFormat{1, 2, 22050, 88200, 4, 16};
  uintptr_t gameWindow = 0;  // receives play-completion notices
};

struct SoundChannel {
  SampleData* sample;                 // the data the buffer holds; nullptr when free
  platform::SoundBuffer* buffer;      // nullptr when none
  platform::Sound3DBuffer* buffer3D;  // nullptr for 2D channels
  uint32_t flags;                     // kChannelWaiting
};

// The media command devices: CD audio and the MIDI sequencer.
struct MediaState {
  platform::MediaCommandBackend backend;
  uint32_t cdDevice = 0;    // open "cdaudio" id, 0 when closed
  uint32_t midiDevice = 0;  // open "sequencer" id, 0 when closed
  char cdDriveLetter = 'd';
  uint32_t expectedTrackLength = 0;
  uintptr_t gameWindow = 0;
  platform::CdPlayRequest request;  // the prepared play request
};

// The environmental-audio probe objects, alive for the whole run.
struct EnvironmentState {
  platform::SoundBuffer* testBuffer = nullptr;
  platform::Sound3DBuffer* test3D = nullptr;
  platform::SoundPropertySet* propertySet = nullptr;
};

struct SoundState {
  uint32_t flags = 0;
  uint32_t masterVolume = 0;              // 0..255
  void (*musicNotification)() = nullptr;  // a CD or MIDI play completed
  uint32_t* workBlock = nullptr;          // 4 zeroed bytes kept with the record

  std::unique_ptr<platform::SoundDevice> device;
  platform::SoundBuffer* primary = nullptr;
  platform::SoundListener* listener = nullptr;
  int32_t primaryVolumeAtStart = 0;  // restored at shutdown
  std::array<SoundChannel, kSoundChannels> channels{};
  MediaState media;
  EnvironmentState environment;
  SoundHost host{};
};

// Starts the sound device. Returns the record, or nullptr when out of
// memory or when the primary buffer cannot be made or played (everything
// released then). Without any device the record exists with
// kSoundEffectsOn and kSoundEffectsOff cleared. With kSoundEffectsOff no
// device is made at all; CD music is looked for in every case.
SoundState* SoundInit(uint32_t flags, const SoundSettings& settings, const SoundHost& host);
// Makes a plain device from the host (sets kSoundPlainDevice); 1 or 0.
int SoundCreatePlainDevice(SoundState* sound);
// Restores the primary volume, stops CD and MIDI and frees the record with
// every buffer. nullptr is fine.
void SoundShutdown(SoundState* sound);

// Plays `sample` on `channel` (0..31): volume 0 takes the sample's own,
// loop -1 loops, frequency 0 takes the sample's, pan 0 means centre (64).
// A 3D sample is loaded and waits for ChannelPlayLooping. Returns the
// channel, or kNoChannel with the channel left free.
uint32_t SoundPlaySample(SoundState* sound, uint32_t volume, const Sample* sample, uint32_t channel,
                         int32_t loop, uint32_t frequency, uint32_t pan);
int SoundCreateChannelBuffer(SoundState* sound, uint32_t channel, SampleData* data);
// Stops and releases the channel's buffers and frees the entry.
void SoundStopChannel(SoundState* sound, uint32_t channel);
// Releases every channel holding `data`.
void SoundReleaseChannelsOf(SoundState* sound, const SampleData* data);
int ChannelSetVolume(SoundState* sound, uint32_t channel, uint32_t volume, int deferred);
int ChannelPlayLooping(SoundState* sound, uint32_t channel);
// Stops the channel's buffer only; the channel keeps it for reuse.
void ChannelStop(SoundState* sound, uint32_t channel);
// 1 when a 2D channel's buffer exists and has stopped playing.
int ChannelFinished(SoundState* sound, uint32_t channel);

// 3D: positions and velocities are integers in the 3D engine's units,
// orientations 16.16 values. `deferred` 1 waits for ListenerCommit. All
// return 0 without a listener or without the channel's 3D buffer.
int Channel3DSetPosition(SoundState* sound, uint32_t channel, int32_t x, int32_t y, int32_t z,
                         int deferred);
int Channel3DSetVelocity(SoundState* sound, uint32_t channel, int32_t x, int32_t y, int32_t z,
                         int deferred);
int Channel3DSetConeOrientation(SoundState* sound, uint32_t channel, int32_t x, int32_t y,
                                int32_t z, int deferred);
// Distances of 0 or less mean 1.0 (minimum) and 2^31 (maximum).
int Channel3DSetAll(SoundState* sound, uint32_t channel, uint32_t outsideConeAngle,
                    uint32_t insideConeAngle, int32_t coneX, int32_t coneY, int32_t coneZ,
                    int32_t minDistance, int32_t maxDistance, uint32_t volume, int deferred);
int ListenerSetPosition(SoundState* sound, int32_t x, int32_t y, int32_t z, int deferred);
int ListenerSetVelocity(SoundState* sound, int32_t x, int32_t y, int32_t z, int deferred);
int ListenerSetOrientation(SoundState* sound, int32_t frontX, int32_t frontY, int32_t frontZ,
                           int32_t topX, int32_t topY, int32_t topZ, int deferred);
int ListenerCommit(SoundState* sound);

// Primary volume 0..255 as 6 x v - 1536 hundredths of a decibel, pan
// centred; only with a record whose effects are on. The unchecked form
// needs only the primary buffer.
void SoundSetPrimaryVolume(SoundState* sound, uint32_t volume);
void SoundSetPrimaryVolumeUnchecked(SoundState* sound, uint32_t volume);

// The device's capabilities as the text of the fatal-exit report; empty
// without a device.
std::string LogSoundCaps(const SoundState* sound);

// The device volume of the formulas above, exposed for the sound engine.
int32_t PlayVolume(uint32_t volume, uint32_t master);     // / 320, at most 0
int32_t ChannelVolume(uint32_t volume, uint32_t master);  // / 256
int32_t PanValue(uint32_t pan);

}  // namespace devices
