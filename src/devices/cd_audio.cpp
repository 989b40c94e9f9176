/*
 * Plays music from audio CDs and MIDI files through a table of media command callbacks held in the
 * sound state. FindCdDrive picks a drive and leaves it open, CdPlayTrack turns a track's length
 * into a play range, and CdPlayRange starts it. The open CD and MIDI device ids are kept in the
 * sound state and copied to AppState, with 0 meaning closed, so both places must change together.
 * A failed status query or play command closes its device, and later calls then do nothing until
 * it is opened again.
 */
#include "devices/cd_audio.h"

#include <cstdio>

#include "devices/sound.h"
#include "foundation/config.h"
#include "foundation/window_hooks.h"
#include "foundation/window_state.h"

namespace devices {

namespace {

constexpr uint32_t kExpectedTrackLimit = 99;  // tracks on an audio disc

// The open callback alone marks a backend as present. The other callbacks are called without a
// check, so a backend that sets open must supply them too.
const platform::MediaCommandBackend* Backend(const SoundState* sound) {
  if (!sound || !sound->media.backend.open) return nullptr;
  return &sound->media.backend;
}

// Subtracts the smaller from the larger, because an unsigned difference would otherwise wrap.
uint32_t Distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

void InstallMusicWindowHook(foundation::WindowHooks& hooks) {
  hooks.musicNotify = [](uint32_t) {
    // The sound state is looked up when the message arrives, not captured at installation, so the
    // hook follows whatever occupies the slot, including nothing.
    auto* s = static_cast<SoundState*>(foundation::Subsystems().slots[foundation::kSlotSound]);
    if (s && s->musicNotification) s->musicNotification();
  };
}

void CdClose(SoundState* sound) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || sound->media.cdDevice == 0) return;
  m->close(m->context, sound->media.cdDevice);
  sound->media.cdDevice = 0;
  foundation::AppState().cdDevice = 0;
}

// The id is published only after the drive accepts the track/minute/second/frame format, which
// CdPlayTrack's positions rely on. On failure no drive is left open, not even the previous one.
int CdOpen(SoundState* sound, const std::string& path) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m) return 0;
  CdClose(sound);
  uint32_t id = m->open(m->context, "cdaudio", path.c_str());
  if (id == 0) return 0;
  if (!m->setTimeFormat(m->context, id, platform::kTimeFormatTmsf)) {
    m->close(m->context, id);
    return 0;
  }
  sound->media.cdDevice = id;
  foundation::AppState().cdDevice = id;
  return 1;
}

namespace {

// One status item of the open drive; a drive that cannot answer is closed.
bool CdStatus(SoundState* sound, uint32_t item, uint32_t track, uint32_t* value) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || sound->media.cdDevice == 0) return false;
  if (!m->status(m->context, sound->media.cdDevice, item, track, value)) {
    CdClose(sound);
    return false;
  }
  return true;
}

}  // namespace

// The length arrives packed, with minutes in the low byte, then seconds, then frames. 3:20 with no
// frames gives (3 * 60 + 20) * 1000 = 200000; expectedTrackLength is compared with this number. 0
// means the drive did not answer.
int CdTrackLength(SoundState* sound, uint32_t track) {
  uint32_t msf = 0;
  if (!CdStatus(sound, platform::kStatusLength, track, &msf)) return 0;
  uint32_t minutes = msf & 0xFF, seconds = (msf >> 8) & 0xFF, frames = (msf >> 16) & 0xFF;
  return static_cast<int>((minutes * 60 + seconds) * 1000 + frames);
}

int CdTrackCount(SoundState* sound) {
  uint32_t count = 0;
  if (!CdStatus(sound, platform::kStatusNumberOfTracks, 0, &count)) return 0;
  return static_cast<int>(count);
}

void FindCdDrive(SoundState* sound, uint32_t flags) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || !(flags & kSoundCdMusic) || (flags & kSoundMusicOff)) return;
  uint32_t drives = m->logicalDrives(m->context);
  char chosen = 'd';
  uint32_t expected = sound->media.expectedTrackLength;
  // Starting at the expected length keeps failures out: an unreadable track has length 0, so its
  // distance equals the expected length and is not below best.
  uint32_t best = expected;
  // Bit 0 stands for drive a, so the search starts at d.
  for (int bit = 3; bit < 32; ++bit) {
    if (!(drives & (1u << bit))) continue;
    char letter = static_cast<char>('a' + bit);
    char root[8];
    std::snprintf(root, sizeof root, "%c:\\", letter);
    if (m->driveType(m->context, root) != platform::kDriveCdRom) continue;
    if (!CdOpen(sound, std::string{letter, ':'})) continue;
    int count = CdTrackCount(sound);
    // With no expected length there is nothing to compare, so the last CD drive that opens is
    // taken.
    if (expected == 0) {
      chosen = letter;
      continue;
    }
    for (int track = 2; track <= count && track <= static_cast<int>(kExpectedTrackLimit); ++track) {
      uint32_t d = Distance(expected, static_cast<uint32_t>(CdTrackLength(sound, track)));
      // Strictly smaller, so on equal distances the earlier drive stays. With 200000 expected, a
      // track of 198000 sets best to 2000.
      if (d < best) {
        best = d;
        chosen = letter;
      }
    }
  }
  sound->media.cdDriveLetter = chosen;
  // The loop may have left another drive open; CdOpen closes it first. If no drive qualified, this
  // tries d.
  CdOpen(sound, std::string{chosen, ':'});
}

int CdPlayRange(SoundState* sound) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || sound->media.cdDevice == 0) return 0;
  if (!m->play(m->context, sound->media.cdDevice, sound->media.request)) {
    CdClose(sound);
    return 0;
  }
  return 1;
}

int CdPlayTrack(SoundState* sound, uint32_t track) {
  uint32_t msf = 0;
  if (!CdStatus(sound, platform::kStatusLength, track, &msf)) return 0;
  platform::CdPlayRequest& r = sound->media.request;
  // Resets the whole request, so a notify flag or window from an earlier play is not carried over.
  r = platform::CdPlayRequest{};
  r.from = platform::Tmsf(track, 0, 0, 0);
  // The end is the track's own length counted from its start, so playback stops before the next
  // track.
  r.to = platform::Tmsf(track, msf & 0xFF, (msf >> 8) & 0xFF, (msf >> 16) & 0xFF);
  r.flags = platform::kPlayFrom | platform::kPlayTo;
  if (sound->media.gameWindow && sound->musicNotification) {
    r.flags |= platform::kPlayNotify;
    r.callbackWindow = sound->media.gameWindow;
  }
  return CdPlayRange(sound) ? 1 : 0;
}

void CdStop(SoundState* sound) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (m && sound->media.cdDevice != 0) m->stop(m->context, sound->media.cdDevice);
}

void MixerSetCdVolume(SoundState* sound, uint32_t volume) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m) return;
  // Multiplying by 257 spreads a byte over 16 bits: 0x80 becomes 0x8080 and 255 becomes 65535.
  uint32_t value = (volume & 0xFF) * 257;
  uint32_t count = m->cdMixerCount(m->context);
  for (uint32_t i = 0; i < count; ++i) m->setCdMixerVolume(m->context, i, value);
}

void MidiSetVolume(SoundState* sound, uint32_t volume) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || !(sound->flags & kSoundMidiMusic)) return;
  uint32_t count = m->fmSynthCount(m->context);
  if (count == 0) return;
  // Only the last synthesizer is set. The byte is repeated four times, 0x80 giving 0x80808080, so
  // both 16-bit halves are equal.
  m->setFmSynthVolume(m->context, count - 1, (volume & 0xFF) * 0x01010101u);
}

void MidiClose(SoundState* sound) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || sound->media.midiDevice == 0) return;
  m->close(m->context, sound->media.midiDevice);
  sound->media.midiDevice = 0;
  foundation::AppState().midiDevice = 0;
}

int MidiPlayFile(SoundState* sound, const std::string& directory, const char* pattern, int number) {
  const platform::MediaCommandBackend* m = Backend(sound);
  if (!m || !pattern) return 0;
  // The pattern is the program description's and holds one integer field;
  // the directory is plain text, never a pattern.
  char file[512];
  int n = std::snprintf(file, sizeof file, pattern, number);
  // snprintf returns the length it needed, so 512 or more means a cut name, which is refused
  // before the current music is closed.
  if (n < 0 || n >= static_cast<int>(sizeof file)) return 0;
  // No separator is added, so the directory must bring its own.
  std::string name = directory.substr(0, 499) + file;
  MidiClose(sound);
  uint32_t id = m->open(m->context, "sequencer", name.c_str());
  if (id == 0) return 0;
  // Stored before playing, so that MidiClose can close the device if play fails.
  sound->media.midiDevice = id;
  foundation::AppState().midiDevice = id;
  platform::CdPlayRequest r;
  if (sound->media.gameWindow && sound->musicNotification) {
    r.flags = platform::kPlayNotify;
    r.callbackWindow = sound->media.gameWindow;
  }
  if (!m->play(m->context, id, r)) {
    MidiClose(sound);
    return 0;
  }
  return 1;
}

}  // namespace devices
