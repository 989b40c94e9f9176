#pragma once
// Stand-ins for the multimedia command devices the music code drives: the
// "cdaudio" device (track count, track length, play a range with a
// completion notice, stop), the "sequencer" device for MIDI files, the
// audio mixers' CD line and the MIDI output devices' volume.
//
// The music back end (music_devices.h) reads CD audio with libcdio and
// renders MIDI with FluidSynth into the sound device's mixer. The back end
// below has no drive and no device: every open fails and callers see the
// failure values they already handle. Tests supply their own back end as
// a table of functions to exercise the drive search and the track maths.

#include <cstdint>

namespace platform {

// Drive types as the drive-type query reports them.
inline constexpr uint32_t kDriveCdRom = 5;

// The time format the CD code works in: track, minutes, seconds, frames,
// one byte each from the low end.
inline constexpr uint32_t kTimeFormatTmsf = 10;

// Status items. The position is a TMSF value.
inline constexpr uint32_t kStatusLength = 1;
inline constexpr uint32_t kStatusPosition = 2;
inline constexpr uint32_t kStatusNumberOfTracks = 3;

// Play flags.
inline constexpr uint32_t kPlayNotify = 0x1;
inline constexpr uint32_t kPlayFrom = 0x4;
inline constexpr uint32_t kPlayTo = 0x8;

constexpr uint32_t Tmsf(uint32_t track, uint32_t minutes, uint32_t seconds, uint32_t frames) {
  return (track & 0xFF) | ((minutes & 0xFF) << 8) | ((seconds & 0xFF) << 16) |
         ((frames & 0xFF) << 24);
}

class SoundDevice;

struct CdPlayRequest {
  uint32_t flags = 0;
  uintptr_t callbackWindow = 0;  // who is told when the play ends
  uint32_t from = 0;             // TMSF
  uint32_t to = 0;               // TMSF
};

// One back end for the command devices. Device ids are never 0; every
// function reports failure as false (or 0 for an id). `context` is handed
// back to each call.
struct MediaCommandBackend {
  // Bit n set: drive letter 'a' + n exists.
  uint32_t (*logicalDrives)(void* context);
  // The type of the drive whose root is `root` ("d:\\").
  uint32_t (*driveType)(void* context, const char* root);
  // Opens `deviceType` ("cdaudio", "sequencer") on `element` (a drive
  // "d:" or a file); the new device id, or 0.
  uint32_t (*open)(void* context, const char* deviceType, const char* element);
  bool (*setTimeFormat)(void* context, uint32_t id, uint32_t format);
  // MCI-style status: `item` one of kStatus*, `track` for the length.
  bool (*status)(void* context, uint32_t id, uint32_t item, uint32_t track, uint32_t* result);
  bool (*play)(void* context, uint32_t id, const CdPlayRequest& request);
  bool (*stop)(void* context, uint32_t id);
  void (*close)(void* context, uint32_t id);
  // Mixer devices with a CD line volume control, and MIDI outputs that
  // are FM synthesisers: how many, and how to set one's volume.
  uint32_t (*cdMixerCount)(void* context);
  bool (*setCdMixerVolume)(void* context, uint32_t mixer, uint32_t value);
  uint32_t (*fmSynthCount)(void* context);
  bool (*setFmSynthVolume)(void* context, uint32_t synth, uint32_t value);
  void* context;
  // Where music is heard: the sound device's mixer once it exists, null
  // before it goes. May be null for back ends that play nothing.
  void (*attachMixer)(void* context, SoundDevice* mixer) = nullptr;
};

// The Linux back end: no drives, no devices, every open fails.
MediaCommandBackend NoMediaCommandDevices();

}  // namespace platform
