/*
 * Checks the CD, mixer and MIDI calls against a scripted machine in memory. Apart from the
 * headless case, the tests fill a FakeMachine with drives and track lengths, start a sound record
 * whose media backend calls back into it, and then read the record's fields or what the machine
 * noted down. The drive search runs inside SoundInit, so the drives must be in place before Start.
 * The machine is declared before the record, because the backend holds its address and the record
 * has to be shut down first.
 */
#include "devices/cd_audio.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "devices/sound.h"

namespace devices {
namespace {

// The record is released through SoundShutdown even when a failed ASSERT leaves the test early.
struct SoundDeleter {
  void operator()(SoundState* s) const { SoundShutdown(s); }
};
using SoundPtr = std::unique_ptr<SoundState, SoundDeleter>;

// A machine with CD drives, for the drive search and the track maths.
struct FakeMachine {
  // Drive letter -> track lengths as (minutes, seconds, frames); an absent
  // disc is an empty list and fails to open.
  std::map<char, std::vector<uint32_t>> cds;
  // These letters appear in the drive mask, but Type answers 3 for them, so a search has to ask
  // for the type before it opens a drive.
  std::vector<char> otherDrives;
  // Ids start at 1 because Open answers 0 for a failure.
  uint32_t nextId = 1;
  // Device id to drive letter. Status, Play and Stop accept an id only while it is listed here.
  std::map<uint32_t, char> open;
  std::vector<std::string> log;
  bool failStatus = false;
  platform::CdPlayRequest lastPlay;
  std::vector<uint32_t> mixerValues;
  std::vector<std::pair<uint32_t, uint32_t>> synthValues;
  uint32_t synths = 0;

  static FakeMachine& Of(void* c) { return *static_cast<FakeMachine*>(c); }
  static uint32_t Drives(void* c) {
    // Bit 0 is a:, so CD drives e and g with other drives c and f give 0x10 + 0x40 + 0x04 + 0x20 =
    // 0x74.
    uint32_t mask = 0;
    for (auto& [letter, tracks] : Of(c).cds) mask |= 1u << (letter - 'a');
    for (char letter : Of(c).otherDrives) mask |= 1u << (letter - 'a');
    return mask;
  }
  static uint32_t Type(void* c, const char* root) {
    // The type depends on the letter alone, so a drive with an empty track list still counts as a
    // CD drive and fails only when it is opened.
    return Of(c).cds.count(root[0]) ? platform::kDriveCdRom : 3;
  }
  static uint32_t Open(void* c, const char* type, const char* element) {
    FakeMachine& m = Of(c);
    // Noted before the checks, so refused opens are in the log too and an empty log proves that no
    // drive was tried.
    m.log.push_back(std::string("open ") + type + " " + element);
    if (std::string(type) != "cdaudio") return 0;
    auto it = m.cds.find(element[0]);
    if (it == m.cds.end() || it->second.empty()) return 0;
    m.open[m.nextId] = element[0];
    return m.nextId++;
  }
  static bool SetTime(void*, uint32_t, uint32_t format) {
    return format == platform::kTimeFormatTmsf;
  }
  static bool Status(void* c, uint32_t id, uint32_t item, uint32_t track, uint32_t* out) {
    FakeMachine& m = Of(c);
    if (m.failStatus || !m.open.count(id)) return false;
    const auto& tracks = m.cds[m.open[id]];
    if (item == platform::kStatusNumberOfTracks) {
      *out = static_cast<uint32_t>(tracks.size());
      return true;
    }
    // Tracks count from 1. Track 0 or one past the end fails and leaves *out untouched.
    if (track < 1 || track > tracks.size()) return false;
    *out = tracks[track - 1];
    return true;
  }
  static bool Play(void* c, uint32_t id, const platform::CdPlayRequest& r) {
    // The request is kept even when the id is not open and the call fails.
    Of(c).lastPlay = r;
    return Of(c).open.count(id) != 0;
  }
  static bool Stop(void* c, uint32_t id) { return Of(c).open.count(id) != 0; }
  static void Close(void* c, uint32_t id) { Of(c).open.erase(id); }
  static uint32_t Mixers(void*) { return 2; }
  static bool SetMixer(void* c, uint32_t, uint32_t v) {
    Of(c).mixerValues.push_back(v);
    return true;
  }
  static uint32_t Synths(void* c) { return Of(c).synths; }
  static bool SetSynth(void* c, uint32_t i, uint32_t v) {
    Of(c).synthValues.push_back({i, v});
    return true;
  }

  SoundHost Host() {
    SoundHost h = HeadlessSoundHost();
    // The entries go by position and must follow the member order of the backend; the machine
    // itself comes last and returns to each function as its context.
    h.media = platform::MediaCommandBackend{Drives, Type,   Open,     SetTime, Status,   Play, Stop,
                                            Close,  Mixers, SetMixer, Synths,  SetSynth, this};
    return h;
  }
  SoundPtr Start(uint32_t flags, uint32_t expected, uintptr_t window = 0) {
    SoundSettings s;
    s.expectedCdTrackLength = expected;
    s.gameWindow = window;
    return SoundPtr(SoundInit(flags, s, Host()));
  }
};

// Minutes sit in the low byte, seconds in the next and frames from bit 16 up. Nothing is masked,
// so a part must fit its place.
constexpr uint32_t Msf(uint32_t m, uint32_t s, uint32_t f) { return m | s << 8 | f << 16; }
constexpr uint32_t kCd = kSoundEffectsOn | kSoundCdMusic;

TEST(CdAudioTest, LinuxHasNoDrive) {
  SoundPtr s(SoundInit(kCd, SoundSettings{}, HeadlessSoundHost()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->media.cdDevice, 0u);
  EXPECT_EQ(s->media.cdDriveLetter, 'd');
  EXPECT_EQ(CdTrackCount(s.get()), 0);
  EXPECT_EQ(CdTrackLength(s.get(), 2), 0);
  EXPECT_EQ(CdPlayTrack(s.get(), 2), 0);
  EXPECT_EQ(CdOpen(s.get(), "d:"), 0);
  EXPECT_EQ(MidiPlayFile(s.get(), "/tmp/", "%05d.mid", 3), 0);
  EXPECT_EQ(MidiPlayFile(s.get(), "/tmp/", nullptr, 3), 0) << "no pattern, no file";
  MixerSetCdVolume(s.get(), 100);
  MidiSetVolume(s.get(), 100);
}

TEST(CdAudioTest, DriveSearch) {
  {
    FakeMachine m;
    m.cds['e'] = {Msf(1, 0, 0), Msf(2, 0, 0)};
    m.cds['g'] = {Msf(3, 0, 0)};
    m.otherDrives = {'c', 'f'};
    SoundPtr s = m.Start(kCd, 0);
    EXPECT_EQ(s->media.cdDriveLetter, 'g') << "with no expected length the later drive wins";
    EXPECT_EQ(CdTrackCount(s.get()), 1) << "and the device is left open on it";
  }
  {
    FakeMachine m;
    m.cds['e'] = {Msf(8, 51, 513)};  // one track: never compared
    SoundPtr s = m.Start(kCd, 531513);
    EXPECT_EQ(s->media.cdDriveLetter, 'd');
    EXPECT_EQ(s->media.cdDevice, 0u) << "there is no disc in d:";
  }
  {
    // Track 2 measures 520,000 in e:, 531,013 in f: and 540,000 in h:, which is 11,513, 500 and
    // 8,487 away from the expected length. The best drive is in the middle, so neither the first
    // nor the last can win by its place.
    FakeMachine m;
    m.cds['e'] = {Msf(1, 0, 0), Msf(8, 40, 0)};
    m.cds['f'] = {Msf(1, 0, 0), Msf(8, 51, 13)};  // 531,013 ms: closest
    m.cds['h'] = {Msf(1, 0, 0), Msf(9, 0, 0)};
    SoundPtr s = m.Start(kCd, 531513);
    EXPECT_EQ(s->media.cdDriveLetter, 'f');
  }
  // Two ways to have no CD music: its flag is missing, or it is set together with the one that
  // switches music off.
  for (uint32_t flags : {uint32_t{kSoundEffectsOn}, kCd | kSoundMusicOff}) {
    FakeMachine m;
    m.cds['e'] = {Msf(1, 0, 0), Msf(2, 0, 0)};
    SoundPtr s = m.Start(flags, 0);
    EXPECT_TRUE(m.log.empty()) << "no drive is scanned with flags " << flags;
    EXPECT_EQ(s->media.cdDevice, 0u);
  }
}

TEST(CdAudioTest, TrackLengthAndPlay) {
  FakeMachine m;
  m.cds['d'] = {Msf(1, 0, 0), Msf(4, 3, 40)};
  SoundPtr s = m.Start(kCd, 0, 0x1234);
  // 4 x 60 + 3 = 243 seconds, so 243,000 + 40 frames.
  EXPECT_EQ(CdTrackLength(s.get(), 2), 243040) << "frames are added unscaled";
  ASSERT_EQ(CdPlayTrack(s.get(), 2), 1);
  EXPECT_EQ(m.lastPlay.flags, platform::kPlayFrom | platform::kPlayTo)
      << "no notice without a music notification";
  // The end is the track's own length within the same track, not the start of the next one, so the
  // last track on a disc can be played as well.
  EXPECT_EQ(m.lastPlay.from, platform::Tmsf(2, 0, 0, 0));
  EXPECT_EQ(m.lastPlay.to, platform::Tmsf(2, 4, 3, 40));
  // The empty function is enough, since only its presence decides whether a notice is asked for.
  s->musicNotification = [] {};
  ASSERT_EQ(CdPlayTrack(s.get(), 2), 1);
  EXPECT_EQ(m.lastPlay.flags, platform::kPlayFrom | platform::kPlayTo | platform::kPlayNotify);
  EXPECT_EQ(m.lastPlay.callbackWindow, 0x1234u);

  m.failStatus = true;
  EXPECT_EQ(CdTrackLength(s.get(), 2), 0);
  // Status works again before the count is asked, so the 0 that follows comes from the closed
  // device and not from a second failure.
  m.failStatus = false;
  EXPECT_EQ(CdTrackCount(s.get()), 0) << "a failed status closed the device";
  EXPECT_EQ(CdOpen(s.get(), "d:"), 1);
  EXPECT_EQ(CdTrackCount(s.get()), 2);
}

TEST(CdAudioTest, MixerAndSynthVolumes) {
  FakeMachine m;
  m.synths = 3;
  SoundPtr s = m.Start(kSoundEffectsOn, 0);
  // The volume byte is repeated to fill the wider value: 0x80 gives 0x8080 for each of the two
  // mixers and 0x80808080 for the synthesiser.
  MixerSetCdVolume(s.get(), 0x80);
  EXPECT_EQ(m.mixerValues, (std::vector<uint32_t>{0x8080, 0x8080}));
  MidiSetVolume(s.get(), 0x80);
  EXPECT_TRUE(m.synthValues.empty()) << "MIDI volume only with MIDI music";
  // Changed on the running record, so the same call goes from ignored to carried out.
  s->flags |= kSoundMidiMusic;
  MidiSetVolume(s.get(), 0x80);
  ASSERT_EQ(m.synthValues.size(), 1u);
  EXPECT_EQ(m.synthValues[0].first, 2u) << "the last synthesiser";
  EXPECT_EQ(m.synthValues[0].second, 0x80808080u);
}

}  // namespace
}  // namespace devices
