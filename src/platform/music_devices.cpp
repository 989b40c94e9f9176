/*
 * Plays CD audio and MIDI files into a mixer, driven through a table of plain functions that turn
 * their void* context back into the Impl. An open stores a disc handle or a file name, a play sets
 * up a position or a player and raises a playing flag, and mixInto adds samples while that flag
 * stands. A mixer must be attached and the device opened first, or the play is refused. One mutex
 * guards the state shared by control calls and rendering. The end callback runs with that mutex
 * held, so it must not call a function that locks it again.
 */
#include "platform/music_devices.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <fluidsynth.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sound_device.h"

namespace platform {
namespace {

constexpr uint32_t kCdRate = 44100;
constexpr uint32_t kSectorsPerSecond = 75;
constexpr uint32_t kSectorBytes = CDIO_CD_FRAMESIZE_RAW;  // 588 stereo frames
constexpr uint32_t kSectorFrames = kSectorBytes / 4;
constexpr uint32_t kReadSectors = 25;  // a third of a second per read

// Any kind of entry counts, so a device node such as a CD drive passes as well as a regular file.
// An empty path is never there.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Folds ASCII capitals by hand, so "DISC.CUE" matches whatever the locale.
bool EndsWithCue(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".cue";
}

// A TMSF value's parts, and one made from a sector offset into a track.
uint32_t TmsfTrack(uint32_t v) { return v & 0xFF; }
// The bytes above the track are minutes, seconds and sectors: 0, 1 and 30 give (0 * 60 + 1) * 75 +
// 30 = 105.
uint32_t TmsfSectors(uint32_t v) {
  return (((v >> 8) & 0xFF) * 60 + ((v >> 16) & 0xFF)) * kSectorsPerSecond + ((v >> 24) & 0xFF);
}
// Minutes, seconds and frames in the three low bytes, as a length reads.
uint32_t Msf(uint32_t sectors) {
  // 225 sectors are 3 whole seconds with none left over, which packs as 3 << 8.
  const uint32_t seconds = sectors / kSectorsPerSecond;
  return (seconds / 60 & 0xFF) | (seconds % 60) << 8 | (sectors % kSectorsPerSecond) << 16;
}

// FluidSynth's warnings and notes would fill the game's error output.
void QuietLog(int, const char*, void*) {}

// libcdio's own handler ends the process on an error (a sheet it cannot
// read, say); a failed open is an answer here, not a reason to stop.
void CdioLog(cdio_log_level_t, const char*) {}
// The handler is global to libcdio, so this has to run before the first call that may log an
// error.
void QuietCdio() { cdio_log_set_handler(CdioLog); }

}  // namespace

struct MusicDevices::Impl final : MixSource {
  MusicSettings settings;
  std::mutex mutex;
  SoundDevice* mixer = nullptr;

  // CD audio.
  CdIo_t* cd = nullptr;
  bool cdPlaying = false, cdNotify = false;
  // cdEnd is fixed when a play starts; cdPosition moves on as sectors are used up and keeps its
  // place after a stop.
  lsn_t cdPosition = 0, cdEnd = 0;  // the next sector to play; the end (exclusive)
  std::vector<uint8_t> sectors;     // read ahead from cdPosition
  lsn_t sectorsStart = 0;
  // Stays below 2^32 between output frames, because mixCd moves each whole frame over into
  // cdFrame.
  uint64_t cdPhase = 0;  // 32.32 fraction of a CD frame into the sector at cdPosition
  uint32_t cdFrame = 0;  // the frame within that sector
  float cdGain = 1.0f;

  // MIDI.
  fluid_settings_t* synthSettings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;
  uint32_t synthRate = 0;
  bool midiOpen = false, midiPlaying = false, midiNotify = false;
  std::string midiFile;
  float midiGain = 1.0f;
  std::vector<float> left, right;

  // Detaching comes first, so the mixer lets go of this source before its parts are freed. The
  // player goes before the synthesiser it plays on, and the settings go last because the
  // synthesiser was built from them.
  ~Impl() override {
    attach(nullptr);
    closeCd();
    closeMidi();
    if (synth) delete_fluid_synth(synth);
    if (synthSettings) delete_fluid_settings(synthSettings);
  }

  void attach(SoundDevice* device) {
    if (mixer) mixer->detachSource(this);
    std::lock_guard lock(mutex);
    mixer = device;
    // Losing the mixer ends both plays without a notice, but the disc and the MIDI file stay open.
    if (!device) {
      cdPlaying = midiPlaying = false;
    }
    if (mixer) mixer->attachSource(this);
  }

  // ---- CD

  void closeCd() {
    // The flag and the handle change under one lock, so mixInto cannot read from a destroyed
    // handle.
    std::lock_guard lock(mutex);
    cdPlaying = false;
    if (cd) cdio_destroy(cd);
    cd = nullptr;
  }

  // The earlier disc is closed even if the new one then fails to open. The slow opening happens
  // outside the mutex, and the handle is stored under it only once the disc has proved to have
  // tracks.
  bool openCd() {
    closeCd();
    if (settings.cdSource.empty()) return false;
    QuietCdio();
    CdIo_t* p = EndsWithCue(settings.cdSource) ? cdio_open_cue(settings.cdSource.c_str())
                                               : cdio_open(settings.cdSource.c_str(), DRIVER_DEVICE);
    if (!p) return false;
    if (cdio_get_num_tracks(p) == CDIO_INVALID_TRACK || cdio_get_num_tracks(p) == 0) {
      cdio_destroy(p);
      return false;
    }
    std::lock_guard lock(mutex);
    cd = p;
    return true;
  }

  // Tracks are numbered from 1 as the disc numbers them.
  bool trackRange(uint32_t track, lsn_t* start, lsn_t* end) const {
    // Callers hold the mutex and have checked cd. The end comes back exclusive: a track whose
    // sectors run from 150 to 374 gives 150 and 375, hence a length of 225.
    const track_t first = cdio_get_first_track_num(cd), count = cdio_get_num_tracks(cd);
    // Checked at full width before the cast to track_t, which would otherwise cut a large number
    // down to one that may exist.
    if (track < first || track >= uint32_t(first) + count) return false;
    const lsn_t a = cdio_get_track_lsn(cd, static_cast<track_t>(track));
    const lsn_t b = cdio_get_track_last_lsn(cd, static_cast<track_t>(track));
    if (a == CDIO_INVALID_LSN || b == CDIO_INVALID_LSN || b < a) return false;
    *start = a;
    *end = b + 1;
    return true;
  }

  bool cdStatus(uint32_t item, uint32_t track, uint32_t* result) {
    std::lock_guard lock(mutex);
    if (!cd) return false;
    switch (item) {
      case kStatusNumberOfTracks:
        *result = cdio_get_num_tracks(cd);
        return true;
      case kStatusLength: {
        lsn_t a, b;
        if (!trackRange(track, &a, &b)) return false;
        *result = Msf(static_cast<uint32_t>(b - a));
        return true;
      }
      case kStatusPosition: {
        // The track is looked up from the position itself. With track 2 starting at sector 150,
        // sector 255 lies 105 sectors in, so the result holds 2, 0, 1 and 30 from the low byte up.
        const track_t t = cdio_get_track(cd, cdPosition);
        lsn_t a, b;
        if (t == CDIO_INVALID_TRACK || !trackRange(t, &a, &b)) return false;
        const uint32_t msf = Msf(static_cast<uint32_t>(cdPosition - a));
        *result = t | (msf & 0xFFFFFF) << 8;
        return true;
      }
      default:
        return false;
    }
  }

  // Nothing is changed until the whole request has been checked, so a refused one leaves a running
  // play as it was. An accepted one replaces that play together with its wish for a notice.
  bool cdPlay(const CdPlayRequest& r) {
    std::lock_guard lock(mutex);
    if (!cd || !mixer) return false;
    // Without kPlayFrom the play goes on from the start of the sector where the last one left off.
    lsn_t from = cdPosition, to = 0, a, b;
    if (r.flags & kPlayFrom) {
      if (!trackRange(TmsfTrack(r.from), &a, &b)) return false;
      from = a + static_cast<lsn_t>(TmsfSectors(r.from));
    }
    // The end is exclusive: playing to second 3 stops before the sector at that offset. Without
    // kPlayTo it is the end of the last track.
    if (r.flags & kPlayTo) {
      if (!trackRange(TmsfTrack(r.to), &a, &b)) return false;
      to = a + static_cast<lsn_t>(TmsfSectors(r.to));
    } else if (!trackRange(cdio_get_first_track_num(cd) + cdio_get_num_tracks(cd) - 1u, &a, &to)) {
      return false;
    }
    if (from >= to || from < 0) return false;
    cdPosition = from;
    cdEnd = to;
    cdPhase = 0;
    cdFrame = 0;
    // The buffer is matched by sector number alone, so sectors left from a disc opened earlier
    // would pass for this one's.
    sectors.clear();
    cdPlaying = true;
    cdNotify = (r.flags & kPlayNotify) != 0;
    return true;
  }

  // The stereo frame `frame` of the sector at cdPosition + `sector`, read
  // ahead as needed; false past the end or when the disc cannot be read.
  bool cdSample(uint32_t sector, uint32_t frame, int16_t out[2]) {
    const lsn_t lsn = cdPosition + static_cast<lsn_t>(sector);
    if (lsn >= cdEnd) return false;
    const size_t held = sectors.size() / kSectorBytes;
    // The test against sectorsStart matters when the mixer runs faster than the CD: looking ahead
    // to the next sector may have moved the buffer past the one still being played, which is then
    // read again.
    if (sectors.empty() || lsn < sectorsStart || lsn >= sectorsStart + static_cast<lsn_t>(held)) {
      // The last read is cut short at cdEnd: with 120 sectors to play, four reads of 25 are
      // followed by one of 20.
      const uint32_t count = static_cast<uint32_t>(std::min<lsn_t>(kReadSectors, cdEnd - lsn));
      sectors.resize(size_t(count) * kSectorBytes);
      if (cdio_read_audio_sectors(cd, sectors.data(), lsn, count) != DRIVER_OP_SUCCESS) {
        // Otherwise the resized buffer would count as held data on the next call.
        sectors.clear();
        return false;
      }
      sectorsStart = lsn;
    }
    const uint8_t* p = sectors.data() + size_t(lsn - sectorsStart) * kSectorBytes + size_t(frame) * 4;
    // CD samples are little-endian; putting them together from bytes works on any host and needs
    // no alignment.
    out[0] = static_cast<int16_t>(p[0] | p[1] << 8);
    out[1] = static_cast<int16_t>(p[2] | p[3] << 8);
    return true;
  }

  // CD audio at 44.1 kHz into the mixer's rate, linearly interpolated.
  void mixCd(float* acc, size_t frames, uint32_t rate) {
    // CD frames per output frame in 32.32 fixed point. At 44100 it is exactly one, so the fraction
    // stays 0 and samples pass unblended; at 22050 it is two. The rate must not be 0.
    const uint64_t step = (uint64_t{kCdRate} << 32) / rate;
    for (size_t i = 0; i < frames; ++i) {
      int16_t a[2], b[2];
      const uint32_t next = cdFrame + 1;
      if (!cdSample(0, cdFrame, a)) {
        cdPlaying = false;
        break;
      }
      // The neighbour may lie in the next sector. Past the end there is none, so the last frame is
      // held instead of blended.
      if (!(next < kSectorFrames ? cdSample(0, next, b) : cdSample(1, 0, b))) {
        b[0] = a[0];
        b[1] = a[1];
      }
      const float t = static_cast<float>(cdPhase & 0xFFFFFFFFu) / 4294967296.0f;
      acc[2 * i] += cdGain * (a[0] + (b[0] - a[0]) * t);
      acc[2 * i + 1] += cdGain * (a[1] + (b[1] - a[1]) * t);
      cdPhase += step;
      // At 22050, frame 587 becomes 589, which is one sector on and frame 1 within it.
      cdFrame += static_cast<uint32_t>(cdPhase >> 32);
      cdPhase &= 0xFFFFFFFFu;
      cdPosition += static_cast<lsn_t>(cdFrame / kSectorFrames);
      cdFrame %= kSectorFrames;
    }
    // Catches an end that falls exactly on the block's last frame, so the notice goes out now and
    // not one block later. A failed disc read ends the play with the same notice.
    if (cdPosition >= cdEnd) cdPlaying = false;
    if (!cdPlaying && cdNotify) {
      cdNotify = false;
      if (settings.notify) settings.notify(settings.notifyContext, kCdDeviceId);
    }
  }

  // ---- MIDI

  bool makeSynth(uint32_t rate) {
    // A synthesiser is kept for later plays while the rate stays the same, which saves loading the
    // soundfont again. On failure synth is left null, so the next play tries afresh.
    if (synth && synthRate == rate) return true;
    if (synth) delete_fluid_synth(synth);
    synth = nullptr;
    if (!synthSettings) {
      for (int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG}) fluid_set_log_function(level, QuietLog, nullptr);
      synthSettings = new_fluid_settings();
      if (!synthSettings) return false;
      // The player follows the rendered samples, not the wall clock, so a
      // piece keeps time with what is heard.
      fluid_settings_setstr(synthSettings, "player.timing-source", "sample");
      // Turns off FluidSynth's own locking, so keeping the threads apart rests on this struct's
      // mutex and on midiPlaying.
      fluid_settings_setint(synthSettings, "synth.threadsafe-api", 0);
    }
    // The rate is taken up when a synthesiser is created, hence a new one for each change of rate.
    fluid_settings_setnum(synthSettings, "synth.sample-rate", rate);
    synth = new_fluid_synth(synthSettings);
    if (!synth) return false;
    if (fluid_synth_sfload(synth, settings.soundFont.c_str(), 1) == FLUID_FAILED) {
      delete_fluid_synth(synth);
      synth = nullptr;
      return false;
    }
    synthRate = rate;
    return true;
  }

  void closeMidi() {
    // The synthesiser outlives the file: it is only reset, and its soundfont stays loaded for the
    // next one.
    std::lock_guard lock(mutex);
    midiOpen = midiPlaying = false;
    if (player) {
      fluid_player_stop(player);
      delete_fluid_player(player);
    }
    player = nullptr;
    if (synth) fluid_synth_system_reset(synth);
  }

  // Only checks and remembers the file; the player and the soundfont wait for midiPlay. An earlier
  // file is closed even if this one is refused. The name must not be null, which Open sees to.
  bool openMidi(const char* file) {
    closeMidi();
    if (settings.soundFont.empty() || !FileExists(file) || !fluid_is_midifile(file)) return false;
    std::lock_guard lock(mutex);
    midiFile = file;
    midiOpen = true;
    return true;
  }

  // Starts the piece from its beginning; of the request only kPlayNotify is read. Unlike cdPlay, a
  // failure here has already silenced the piece that was playing.
  bool midiPlay(const CdPlayRequest& r) {
    uint32_t rate = 0;
    {
      std::lock_guard lock(mutex);
      if (!midiOpen || !mixer) return false;
      midiPlaying = false;
      rate = mixer->outputRate();
    }
    // Loading the soundfont takes a while: the mixer does not wait for it,
    // and leaves the synthesiser alone while nothing plays.
    if (!makeSynth(rate)) return false;
    std::lock_guard lock(mutex);
    if (player) {
      fluid_player_stop(player);
      delete_fluid_player(player);
    }
    player = new_fluid_player(synth);
    if (!player || fluid_player_add(player, midiFile.c_str()) != FLUID_OK ||
        fluid_player_play(player) != FLUID_OK) {
      if (player) delete_fluid_player(player);
      player = nullptr;
      return false;
    }
    midiPlaying = true;
    midiNotify = (r.flags & kPlayNotify) != 0;
    return true;
  }

  void mixMidi(float* acc, size_t frames, uint32_t rate) {
    // A synthesiser made for another rate would sound at the wrong pitch and speed, so it adds
    // nothing.
    if (!synth || synthRate != rate) return;
    left.resize(frames);
    right.resize(frames);
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    fluid_synth_write_float(synth, static_cast<int>(frames), left.data(), 0, 1, right.data(), 0, 1);
    for (size_t i = 0; i < frames; ++i) {
      // FluidSynth's full scale is 1.0, while the accumulator holds 16-bit sample units as the CD
      // path adds them.
      acc[2 * i] += midiGain * left[i] * 32767.0f;
      acc[2 * i + 1] += midiGain * right[i] * 32767.0f;
    }
    // Asked after rendering, since rendering is what moves the player on. Whatever still rings
    // when the piece is done is no longer rendered.
    if (player && fluid_player_get_status(player) == FLUID_PLAYER_DONE) {
      midiPlaying = false;
      if (midiNotify) {
        midiNotify = false;
        if (settings.notify) settings.notify(settings.notifyContext, kMidiDeviceId);
      }
    }
  }

  void mixInto(float* acc, size_t frames, uint32_t rate) override {
    std::lock_guard lock(mutex);
    if (cdPlaying && cd) mixCd(acc, frames, rate);
    if (midiPlaying) mixMidi(acc, frames, rate);
  }
};

namespace {

using Impl = MusicDevices::Impl;
// The context must have been stored as an Impl*, not as a MixSource*, or this cast would not give
// back the same object.
Impl* Of(void* c) { return static_cast<Impl*>(c); }

// Bit 0 stands for a:, so bit 3 is d:.
uint32_t LogicalDrives(void* c) { return Of(c)->settings.cdSource.empty() ? 0 : 1u << 3; }
uint32_t DriveType(void* c, const char* root) {
  return !Of(c)->settings.cdSource.empty() && root && (root[0] == 'd' || root[0] == 'D') ? kDriveCdRom : 0;
}
uint32_t Open(void* c, const char* type, const char* element) {
  if (!type || !element) return 0;
  if (std::strcmp(type, "cdaudio") == 0) {
    return (element[0] == 'd' || element[0] == 'D') && Of(c)->openCd() ? kCdDeviceId : 0;
  }
  if (std::strcmp(type, "sequencer") == 0) return Of(c)->openMidi(element) ? kMidiDeviceId : 0;
  return 0;
}
// Nothing is stored, because CD positions are read as TMSF in any case.
bool SetTimeFormat(void*, uint32_t id, uint32_t format) {
  return id == kCdDeviceId && format == kTimeFormatTmsf;
}
bool Status(void* c, uint32_t id, uint32_t item, uint32_t track, uint32_t* result) {
  return id == kCdDeviceId && result && Of(c)->cdStatus(item, track, result);
}
bool Play(void* c, uint32_t id, const CdPlayRequest& r) {
  if (id == kCdDeviceId) return Of(c)->cdPlay(r);
  return id == kMidiDeviceId && Of(c)->midiPlay(r);
}
// Clearing the notify flag with the playing flag keeps a stopped play from reporting. The result
// tells whether the device was open, not whether it was playing.
bool Stop(void* c, uint32_t id) {
  Impl* m = Of(c);
  std::lock_guard lock(m->mutex);
  if (id == kCdDeviceId) {
    m->cdPlaying = m->cdNotify = false;
    return m->cd != nullptr;
  }
  if (id == kMidiDeviceId) {
    m->midiPlaying = m->midiNotify = false;
    if (m->player) fluid_player_stop(m->player);
    // Silences all channels; the synthesiser is kept, so held notes would otherwise sound into the
    // next play.
    if (m->synth) fluid_synth_all_sounds_off(m->synth, -1);
    return m->midiOpen;
  }
  return false;
}
void Close(void* c, uint32_t id) {
  if (id == kCdDeviceId) Of(c)->closeCd();
  if (id == kMidiDeviceId) Of(c)->closeMidi();
}
uint32_t MixerCount(void* c) { return Of(c)->settings.cdSource.empty() ? 0 : 1; }
bool SetMixerVolume(void* c, uint32_t mixer, uint32_t value) {
  if (mixer != 0) return false;
  std::lock_guard lock(Of(c)->mutex);
  // Only the low 16 bits count: 0x8080 gives 32896 / 65535, about 0.502.
  Of(c)->cdGain = static_cast<float>(value & 0xFFFF) / 65535.0f;
  return true;
}
uint32_t SynthCount(void* c) { return Of(c)->settings.soundFont.empty() ? 0 : 1; }
bool SetSynthVolume(void* c, uint32_t synth, uint32_t value) {
  if (synth != 0) return false;
  std::lock_guard lock(Of(c)->mutex);
  Of(c)->midiGain = static_cast<float>(value & 0xFFFF) / 65535.0f;
  return true;
}
void AttachMixer(void* c, SoundDevice* mixer) { Of(c)->attach(mixer); }

}  // namespace

MusicDevices::MusicDevices(MusicSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
MusicDevices::~MusicDevices() = default;

// The entries are matched by position, so their order must follow the fields of
// MediaCommandBackend.
MediaCommandBackend MusicDevices::backend() {
  MediaCommandBackend b{LogicalDrives, DriveType, Open,       SetTimeFormat,  Status,
                        Play,          Stop,      Close,      MixerCount,     SetMixerVolume,
                        SynthCount,    SetSynthVolume, impl_.get()};
  b.attachMixer = AttachMixer;
  return b;
}

MusicSettings DefaultMusicSettings() {
  MusicSettings s;
  // A variable that is set but empty counts as unset. One naming a missing file leaves the CD
  // source empty and does not fall back to cd.cue.
  if (const char* named = std::getenv("Q7_CD"); named && *named) {
    s.cdSource = named;
  } else if (FileExists("cd.cue")) {
    s.cdSource = "cd.cue";
  } else {
    QuietCdio();
    if (char* drive = cdio_get_default_device(nullptr)) {
      s.cdSource = drive;
      // libcdio hands over an allocated string that the caller frees.
      std::free(drive);
    }
  }
  if (!FileExists(s.cdSource)) s.cdSource.clear();
  const char* font = std::getenv("Q7_SOUNDFONT");
  s.soundFont = font && *font ? font : "/usr/share/sounds/sf2/default-GM.sf2";
  if (!FileExists(s.soundFont)) s.soundFont.clear();
  return s;
}

MediaCommandBackend GameMusicBackend(void (*notify)(void*, uint32_t)) {
  // Kept to the very end of the process: the mixing thread may still name
  // it while statics are torn down after a fatal exit.
  static MusicDevices* devices = nullptr;
  // Only the first call's notify is kept, and it is called with a null context; later calls return
  // the same devices.
  if (!devices) {
    MusicSettings settings = DefaultMusicSettings();
    if (settings.cdSource.empty()) {
      std::fprintf(stderr, "q7: no CD drive or disc image (Q7_CD, cd.cue): CD music stays silent\n");
    }
    if (settings.soundFont.empty()) {
      std::fprintf(stderr, "q7: no General MIDI soundfont (Q7_SOUNDFONT): MIDI music stays silent\n");
    }
    settings.notify = notify;
    devices = new MusicDevices(std::move(settings));
  }
  return devices->backend();
}

}  // namespace platform
