/*
 * Drives the music devices through their function table, as a caller would, and checks the samples
 * and notices that come out. The fixture joins a MusicDevices to a SoundDevice, and each test
 * pulls blocks with mix, so playback advances by exactly the frames asked for. Discs and MIDI
 * files are written to a scratch directory, and CD output is compared with the samples the disc
 * writer computes. The MIDI test needs an installed soundfont and checks loudness only.
 */
#include "platform/music_devices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "foundation/scratch_dir.h"
#include "music_writer.h"
#include "platform/sound_device.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Collects the ids of finished plays. The callback is a plain function pointer, so the object
// travels as its context.
struct Notices {
  std::vector<uint32_t> ids;
  static void notify(void* self, uint32_t id) { static_cast<Notices*>(self)->ids.push_back(id); }
};

class MusicDevicesTest : public ::testing::Test {
 protected:
  // Detaches while the sound device still exists. The table is empty if a test never called start,
  // hence the check.
  void TearDown() override {
    if (backend_.attachMixer) backend_.attachMixer(backend_.context, nullptr);
    music_.reset();
  }
  MediaCommandBackend& start(MusicSettings settings, uint32_t rate) {
    settings.notify = Notices::notify;
    settings.notifyContext = &notices_;
    // On a second start the old devices go here, before the sound device they may still be
    // attached to is replaced below.
    music_ = std::make_unique<MusicDevices>(settings);
    sound_ = std::make_unique<SoundDevice>(SoundDeviceConfig{rate, false});
    backend_ = music_->backend();
    backend_.attachMixer(backend_.context, sound_.get());
    return backend_;
  }
  std::vector<int16_t> mix(size_t frames) {
    // Two samples to a frame, left and right interleaved.
    std::vector<int16_t> out(frames * 2);
    sound_->mix(out.data(), frames);
    return out;
  }
  static int Peak(const std::vector<int16_t>& v) {
    int peak = 0;
    // Widened to int first, so that -32768 has a positive counterpart.
    for (int16_t s : v) peak = std::max(peak, std::abs(int{s}));
    return peak;
  }

  foundation::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  Notices notices_;
  std::unique_ptr<SoundDevice> sound_;
  std::unique_ptr<MusicDevices> music_;
  MediaCommandBackend backend_{};
};

TEST_F(MusicDevicesTest, DiscImagePlaysTrackTwoFromAPositionThroughTheMixer) {
  const std::string cue = (dir_ / "disc.cue").string();
  ASSERT_TRUE(musicmaker::WriteDiscImage(cue, {150, 225}));  // 2 s and 3 s
  MediaCommandBackend& m = start(MusicSettings{cue, ""}, 44100);
  void* c = m.context;
  EXPECT_EQ(m.logicalDrives(c), 1u << 3) << "the image is drive d:";
  EXPECT_EQ(m.driveType(c, "d:\\"), kDriveCdRom);
  ASSERT_EQ(m.open(c, "cdaudio", "d:"), kCdDeviceId);
  ASSERT_TRUE(m.setTimeFormat(c, kCdDeviceId, kTimeFormatTmsf));
  uint32_t v = 0;
  ASSERT_TRUE(m.status(c, kCdDeviceId, kStatusNumberOfTracks, 0, &v));
  EXPECT_EQ(v, 2u);
  ASSERT_TRUE(m.status(c, kCdDeviceId, kStatusLength, 2, &v));
  // 225 sectors at 75 a second are 3 seconds, held in the second byte.
  EXPECT_EQ(v, 0u | 3u << 8 | 0u << 16) << "0:03:00";
  ASSERT_TRUE(m.status(c, kCdDeviceId, kStatusLength, 1, &v));
  EXPECT_EQ(v, 2u << 8);
  EXPECT_FALSE(m.status(c, kCdDeviceId, kStatusLength, 3, &v)) << "no third track";

  CdPlayRequest r;
  r.flags = kPlayFrom | kPlayTo | kPlayNotify;
  r.from = Tmsf(2, 0, 1, 30);  // 1 s and 30 sectors into track 2
  r.to = Tmsf(2, 0, 3, 0);
  ASSERT_TRUE(m.play(c, kCdDeviceId, r));
  // 105 sectors of 588 frames put the first sample at frame 61740 of the track.
  const int64_t first = (75 + 30) * 588;
  const std::vector<int16_t> out = mix(1000);
  for (int i = 0; i < 1000; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      // Exact equality holds because the mixer runs at the CD's own rate and the gain is still 1,
      // so nothing is blended or scaled.
      ASSERT_EQ(out[2 * i + ch], musicmaker::DiscSample(2, first + i, ch))
          << "frame " << i << " channel " << ch;
    }
  }
  ASSERT_TRUE(m.status(c, kCdDeviceId, kStatusPosition, 0, &v));
  // 1000 frames are one sector of 588 and 412 frames of the next, so only one whole sector has
  // passed.
  EXPECT_EQ(v, Tmsf(2, 0, 1, 31)) << "1000 frames on: one sector further";

  // The CD line at half level halves what is heard.
  ASSERT_EQ(m.cdMixerCount(c), 1u);
  // 128 * 257 is 32896, a gain of about 0.502, so the expected value uses the exact ratio and
  // allows for rounding.
  ASSERT_TRUE(m.setCdMixerVolume(c, 0, 128 * 257));
  const std::vector<int16_t> half = mix(100);
  for (int i = 0; i < 100; ++i) {
    const double want = musicmaker::DiscSample(2, first + 1000 + i, 0) * (128 * 257 / 65535.0);
    EXPECT_NEAR(half[2 * i], want, 1.0) << "frame " << i;
  }
  m.setCdMixerVolume(c, 0, 255 * 257);

  // The rest of the track (about 1.6 s) plays out, then one notice.
  EXPECT_TRUE(notices_.ids.empty());
  // The play spans 120 sectors, or 70560 frames. 1100 of them are already mixed, so two seconds
  // run well past the end.
  mix(44100 * 2);
  EXPECT_EQ(notices_.ids, std::vector<uint32_t>{kCdDeviceId});
  EXPECT_EQ(Peak(mix(1000)), 0) << "silence after the end";

  // A stopped play reports nothing.
  ASSERT_TRUE(m.play(c, kCdDeviceId, r));
  mix(10);
  ASSERT_TRUE(m.stop(c, kCdDeviceId));
  EXPECT_EQ(Peak(mix(1000)), 0);
  EXPECT_EQ(notices_.ids.size(), 1u);
  m.close(c, kCdDeviceId);
  EXPECT_FALSE(m.status(c, kCdDeviceId, kStatusNumberOfTracks, 0, &v)) << "closed";
}

TEST_F(MusicDevicesTest, WithoutADiscOrSoundFontEveryOpenFails) {
  MediaCommandBackend& m = start(MusicSettings{}, 22050);
  void* c = m.context;
  EXPECT_EQ(m.logicalDrives(c), 0u);
  EXPECT_EQ(m.open(c, "cdaudio", "d:"), 0u);
  const std::string mid = (dir_ / "a.mid").string();
  ASSERT_TRUE(musicmaker::WriteFile(mid, musicmaker::WriteMidi({{60, 0, 480}})));
  EXPECT_EQ(m.open(c, "sequencer", mid.c_str()), 0u);
  EXPECT_EQ(m.fmSynthCount(c), 0u);

  const std::string broken = (dir_ / "broken.cue").string();
  ASSERT_TRUE(musicmaker::WriteFile(broken, {'x'}));
  // Lets go of the first sound device before start builds a second pair.
  backend_.attachMixer(c, nullptr);
  start(MusicSettings{broken, ""}, 22050);
  EXPECT_EQ(backend_.open(backend_.context, "cdaudio", "d:"), 0u) << "a sheet that is no sheet";
}

TEST_F(MusicDevicesTest, MidiFileRendersThroughTheSoundFontAndEnds) {
  const MusicSettings defaults = DefaultMusicSettings();
  // Fails rather than skips when no soundfont is installed.
  ASSERT_FALSE(defaults.soundFont.empty())
      << "no General MIDI soundfont: scripts/setup installs one";
  const std::string mid = (dir_ / "three.mid").string();
  ASSERT_TRUE(musicmaker::WriteFile(
      mid, musicmaker::WriteMidi({{60, 0, 240}, {64, 240, 240}, {67, 480, 240}})));
  MediaCommandBackend& m = start(MusicSettings{"", defaults.soundFont}, 22050);
  void* c = m.context;
  // A missing file is refused and does not get in the way of the open that follows.
  EXPECT_EQ(m.open(c, "sequencer", (dir_ / "missing.mid").string().c_str()), 0u);
  ASSERT_EQ(m.open(c, "sequencer", mid.c_str()), kMidiDeviceId);
  CdPlayRequest r;
  r.flags = kPlayNotify;
  ASSERT_TRUE(m.play(c, kMidiDeviceId, r));
  EXPECT_GT(Peak(mix(22050 / 2)), 300) << "the notes are heard";
  // The MIDI volume at 0 silences it.
  ASSERT_EQ(m.fmSynthCount(c), 1u);
  m.setFmSynthVolume(c, 0, 0);
  // The gain of 0 only mutes: the piece goes on while these 2205 frames, a tenth of a second, are
  // mixed.
  EXPECT_EQ(Peak(mix(2205)), 0);
  // Only the low word is read, and 0xFFFF is full volume.
  m.setFmSynthVolume(c, 0, 0xFFFFFFFF);
  // Bounded at ten seconds of sound, so a notice that never comes fails the test instead of
  // hanging it.
  for (int i = 0; i < 10 && notices_.ids.empty(); ++i) mix(22050);
  EXPECT_EQ(notices_.ids, std::vector<uint32_t>{kMidiDeviceId}) << "the end of the piece is told";
  m.close(c, kMidiDeviceId);
}

TEST_F(MusicDevicesTest, PlayingNeedsAMixer) {
  const std::string cue = (dir_ / "disc.cue").string();
  ASSERT_TRUE(musicmaker::WriteDiscImage(cue, {75}));
  MediaCommandBackend& m = start(MusicSettings{cue, ""}, 22050);
  m.attachMixer(m.context, nullptr);
  // Opening needs no mixer; only playing does.
  ASSERT_EQ(m.open(m.context, "cdaudio", "d:"), kCdDeviceId);
  CdPlayRequest r;
  r.flags = kPlayFrom | kPlayTo;
  r.from = Tmsf(1, 0, 0, 0);
  // The range covers the track's 75 sectors and is valid, so the absent mixer is the only ground
  // for refusal.
  r.to = Tmsf(1, 0, 1, 0);
  EXPECT_FALSE(m.play(m.context, kCdDeviceId, r)) << "nothing to hear it through";
}

}  // namespace
}  // namespace platform
