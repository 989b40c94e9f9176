#pragma once
// The music back end of the media command devices: the audio tracks of a
// CD read with libcdio from a drive or a disc image (a CUE sheet and its
// BIN), and MIDI files rendered by FluidSynth with a General MIDI
// soundfont. Both are heard through the sound device's own mixer, so the
// CD mixer line and the MIDI volume act there; without a mixer (no sound
// device) nothing plays and a play request fails.
//
// The drive shows as "d:", the only CD-ROM drive. The CD device's id is 1,
// the sequencer's 2. A play with kPlayNotify reports its natural end
// through `notify` on the mixing thread; a stopped or replaced play
// reports nothing.
//
// Thread safety: the game thread drives the devices while the mixing
// thread renders them; one mutex inside keeps them apart.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cd_audio.h"

namespace platform {

inline constexpr uint32_t kCdDeviceId = 1;
inline constexpr uint32_t kMidiDeviceId = 2;

struct MusicSettings {
  std::string cdSource;   // a drive ("/dev/cdrom") or a ".cue" image; empty: no CD
  std::string soundFont;  // an ".sf2" file; empty: no MIDI
  // A play asked to notify ran to its end (called on the mixing thread).
  void (*notify)(void* context, uint32_t deviceId) = nullptr;
  void* notifyContext = nullptr;
};

class MusicDevices {
 public:
  explicit MusicDevices(MusicSettings settings);
  ~MusicDevices();
  MusicDevices(const MusicDevices&) = delete;
  MusicDevices& operator=(const MusicDevices&) = delete;

  // The command-device table; valid while this object lives.
  MediaCommandBackend backend();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The settings of a game run: the CD source named by Q7_CD, else "cd.cue"
// in the working directory when it exists, else the system's default CD
// drive; the soundfont named by Q7_SOUNDFONT, else the General MIDI
// soundfont Debian's packages install. Sources that do not exist are left
// empty.
MusicSettings DefaultMusicSettings();

// The game's music devices, made once for the run from the default
// settings with `notify` for their notices; the first call says on stderr
// which of the CD and the soundfont is missing.
MediaCommandBackend GameMusicBackend(void (*notify)(void* context, uint32_t deviceId));

}  // namespace platform
