#pragma once
// Music from the audio tracks of a CD and from MIDI files, through the
// media command devices of the sound record's host (platform/cd_audio.h):
// the game's host reads a drive or a disc image and renders MIDI with a
// soundfont (platform/music_devices.h); without them every CD and MIDI
// call answers 0, as on a machine without a CD drive. The ids of the open
// devices are mirrored in the window state, whose window procedure matches
// end-of-play notices against them.
//
// Track lengths are (minutes x 60 + seconds) x 1000 + frames: the frame
// count is added unscaled, and the expected music-track length (531,513)
// is given in that measure.

#include <cstdint>
#include <string>

namespace foundation {
struct WindowHooks;
}

namespace devices {

struct SoundState;

// Routes the window's end-of-play notices to the sound record in its
// subsystem slot (its music notification).
void InstallMusicWindowHook(foundation::WindowHooks& hooks);

// Chooses the CD drive (only with CD music on and music not switched off)
// and leaves the CD device open on it: with an expected length of 0 the
// last CD drive with a disc, otherwise the drive with the track (from track
// 2 on) closest to that length; 'd' when none is better.
void FindCdDrive(SoundState* sound, uint32_t flags);
// Opens "cdaudio" on `path` ("d:") in the TMSF time format; 1 or 0.
int CdOpen(SoundState* sound, const std::string& path);
int CdTrackCount(SoundState* sound);
int CdTrackLength(SoundState* sound, uint32_t track);
// Plays one track from its start to its end, asking for a completion
// notice when the record has a music notification; 1 or 0.
int CdPlayTrack(SoundState* sound, uint32_t track);
int CdPlayRange(SoundState* sound);
void CdStop(SoundState* sound);
void CdClose(SoundState* sound);
// Volume 0..255 onto every mixer's CD line.
void MixerSetCdVolume(SoundState* sound, uint32_t volume);
// Volume 0..255 onto the last FM synthesiser, with MIDI music on.
void MidiSetVolume(SoundState* sound, uint32_t volume);
// Plays the MIDI file formed from `directory` and `number` by `pattern`
// (a printf pattern with one integer; nullptr when the program has none,
// which answers 0); 1 or 0.
int MidiPlayFile(SoundState* sound, const std::string& directory, const char* pattern, int number);
void MidiClose(SoundState* sound);

}  // namespace devices
