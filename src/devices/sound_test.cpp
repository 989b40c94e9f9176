/*
 * Drives the sound device through its public calls and reads back what arrives in the record, the
 * buffers and the mixer. Tests start a record on a headless host, play generated samples of one
 * constant value and pull a few frames, so a loudness becomes a plain number to compare with the
 * decibel formula. Failure tests use a host whose device is told what to refuse, before the start
 * or while it runs. Sound time advances when a test calls the mixer, not with the clock, which
 * keeps the results repeatable.
 */
#include "devices/sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "devices/sample_files_test_support.h"
#include "sample_writer.h"

namespace devices {
namespace {

// Ties the record to a scope: leaving a test, also through a failed ASSERT, runs SoundShutdown.
// unique_ptr skips the deleter for nullptr, so a refused start needs no extra care.
struct SoundDeleter {
  void operator()(SoundState* s) const { SoundShutdown(s); }
};
using SoundPtr = std::unique_ptr<SoundState, SoundDeleter>;

// A host whose device can be told to fail in chosen ways.
struct FaultyHost {
  bool noDevice = false;
  // Read by Create when a device is made. A change after that does not reach a running device; a
  // test then calls setFaults on the device itself.
  platform::SoundDevice::Faults faults;
  // Counts requests, also those answered with nullptr, so 0 proves that the start did not even ask
  // for a device.
  int created = 0;

  // Static, so that it fits the plain function pointer in SoundHost; the object comes back through
  // `context`.
  static std::unique_ptr<platform::SoundDevice> Create(void* context, bool environmental) {
    auto* self = static_cast<FaultyHost*>(context);
    ++self->created;
    if (self->noDevice) return nullptr;
    auto d =
        std::make_unique<platform::SoundDevice>(platform::SoundDeviceConfig{22050, environmental});
    d->setFaults(self->faults);
    return d;
  }
  // Puts `this` into the host as context, so the FaultyHost must outlive every use of the result.
  // Tests that keep a record declare the host before the SoundPtr; reverse destruction then shuts
  // the sound down first.
  SoundHost Host() { return SoundHost{Create, this, platform::NoMediaCommandDevices()}; }
};

SoundPtr Start(uint32_t flags = kSoundEffectsOn, uint32_t effectsVolume = 255) {
  SoundSettings settings;
  settings.effectsVolume = effectsVolume;
  return SoundPtr(SoundInit(flags, settings, HeadlessSoundHost()));
}

// A handle around a WAVE of `frames` 16-bit samples of one value.
struct OwnedSample {
  Sample sample{};
  explicit OwnedSample(int16_t value, uint32_t frames = 256, uint16_t readerFlags = 0,
                       uint32_t rate = 22050) {
    samplemaker::WavOptions o;
    o.bitsPerSample = 16;
    o.rate = rate;
    // Writes the low byte first, as WAVE data needs: 10000 is 0x2710 and becomes 0x10, 0x27. The
    // cast to uint16_t before the shift makes the high byte of a negative value come from its bit
    // pattern.
    for (uint32_t i = 0; i < frames; ++i) {
      o.data.push_back(static_cast<uint8_t>(value));
      o.data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8));
    }
    // Builds the handle by hand from the reader's result instead of calling LoadSample. A flag
    // such as kSample3D goes to the reader and is not copied into sample.flags, which tells just
    // that there is data and whether it is streamed.
    SampleData* d = ReadWAV(samplemaker::WriteWav(o), readerFlags);
    EXPECT_NE(d, nullptr);
    sample.data = d->data;
    sample.dataSize = d->sizeInMemory;
    sample.frequency = d->rate;
    sample.volume = 255;
    sample.bytesPerSample = 2;
    sample.flags = kSampleHasData | ((d->flags & kSampleStreamed) ? kSampleIsStreamed : 0);
    sample.sampleData = d;
  }
  ~OwnedSample() { FreeSampleData(sample.sampleData); }
  const Sample* operator->() const { return &sample; }
  const Sample* get() const { return &sample; }
};

int32_t VolumeOf(SoundState* s, uint32_t channel) {
  // Starts at 1, above the loudest device volume of 0, so a read that leaves it untouched cannot
  // pass for a real volume. The channel must hold a buffer.
  int32_t v = 1;
  EXPECT_TRUE(platform::Succeeded(s->channels[channel].buffer->getVolume(&v)));
  return v;
}

// The left output of a short pull of the mixer.
int Pull(SoundState* s) {
  // 32 frames of interleaved left and right. The first value is enough because the samples are
  // constant, but every pull also moves the play position on, so a one-shot runs out after enough
  // pulls.
  int16_t out[2 * 32];
  s->device->mix(out, 32);
  return out[0];
}

TEST(SoundFormulaTest, VolumesAndPansInHundredthsOfADecibel) {
  struct Case {
    uint32_t volume, master;
    int32_t play, channel;
  } cases[] = {
      {255, 255, -1036, -40},  // full volume still plays at -1036 through a play
      {255, 0, -5000, -5000},   {0, 255, -5000, -5000}, {128, 128, -4004, -3750},
      {65535, 255, 0, 1269980},  // a play never goes above 0; a channel set then fails
  };
  // At 128 and 128 the channel formula keeps a quarter of the 5000 range: 1250 - 5000 = -3750.
  // Dividing by 320 instead of 256 takes a fifth off that, to about 1000, and truncation leaves
  // 996, so a play gets -4004.
  for (const Case& c : cases) {
    EXPECT_EQ(PlayVolume(c.volume, c.master), c.play) << c.volume << " at master " << c.master;
    EXPECT_EQ(ChannelVolume(c.volume, c.master), c.channel)
        << c.volume << " at master " << c.master;
  }
  // The values from 0 to 128 lie on a line of 156 per step from -10000, with 0 read as 64: 64
  // gives 9984 - 10000 = -16, slightly left of the middle, and 128 gives 9968.
  EXPECT_EQ(PanValue(0), -16) << "pan 0 means centre, 64";
  EXPECT_EQ(PanValue(64), -16);
  EXPECT_EQ(PanValue(1), -9844);
  EXPECT_EQ(PanValue(128), 9968);
  EXPECT_EQ(PanValue(255), 10000) << "beyond the right edge is the right edge";
}

TEST(SoundDeviceChannelsTest, PlayedVolumeReachesTheMixer) {
  SoundPtr s = Start();
  ASSERT_NE(s, nullptr);
  OwnedSample sample(10000);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, sample.get(), 3, -1, 0, 0), 3u);
  EXPECT_EQ(VolumeOf(s.get(), 3), -1036) << "volume 0 takes the sample's 255";
  int32_t pan = 0;
  ASSERT_TRUE(platform::Succeeded(s->channels[3].buffer->getPan(&pan)));
  EXPECT_EQ(pan, -16);
  // Primary volume 255 is -6 hundredths of a decibel.
  double primary = std::pow(10.0, -6 / 2000.0);
  // About 3013: -1036 scales 10000 to 3034 and the primary's -6 takes off another 0.7 percent.
  // There is no factor for the pan, since -16 leans to the left and lowers the right side.
  double expected = 10000 * std::pow(10.0, -1036 / 2000.0) * primary;
  int left = Pull(s.get());
  EXPECT_NEAR(left, expected, 3);

  ASSERT_EQ(ChannelSetVolume(s.get(), 3, 255, 0), 1);
  EXPECT_EQ(VolumeOf(s.get(), 3), -40) << "the channel formula divides by 256, not 320";
  // -40 and the primary's -6 together leave about 9484 of the 10000.
  EXPECT_NEAR(Pull(s.get()), 10000 * std::pow(10.0, -40 / 2000.0) * primary, 3);
}

TEST(SoundDeviceChannelsTest, BuffersAreReusedForTheSameDataOnly) {
  SoundPtr s = Start();
  OwnedSample a(100), b(200);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, a.get(), 0, 0, 0, 0), 0u);
  platform::SoundBuffer* first = s->channels[0].buffer;
  // Taken after the first play, so it includes channel 0's buffer; the checks below compare
  // against this count.
  size_t buffers = s->device->bufferCount();
  ASSERT_EQ(SoundPlaySample(s.get(), 0, a.get(), 0, 0, 0, 0), 0u);
  EXPECT_EQ(s->channels[0].buffer, first) << "the same sample on the same channel reuses";
  EXPECT_EQ(s->device->bufferCount(), buffers);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, b.get(), 0, 0, 0, 0), 0u);
  EXPECT_EQ(s->channels[0].sample, b->sampleData);
  EXPECT_EQ(s->device->bufferCount(), buffers) << "the old buffer was released";

  // 16-bit samples take two bytes each, so this is kStreamBlockBytes + 2 bytes, just over one
  // block, and the reader marks the data as streamed.
  OwnedSample streamed(300, kStreamBlockBytes / 2 + 1);
  ASSERT_TRUE(streamed->flags & kSampleIsStreamed);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, streamed.get(), 1, 0, 0, 0), 1u);
  platform::SoundBuffer* before = s->channels[1].buffer;
  EXPECT_EQ(SoundPlaySample(s.get(), 0, streamed.get(), 1, 0, 0, 0), 1u);
  uint32_t status = 0;
  // The first buffer is gone; the new one plays.
  ASSERT_TRUE(platform::Succeeded(s->channels[1].buffer->getStatus(&status)));
  EXPECT_TRUE(status & platform::kStatusPlaying);
  (void)before;
  // Two streamed plays add one buffer to the count, so the second play did not leave the first
  // one's buffer behind.
  EXPECT_EQ(s->device->bufferCount(), buffers + 1) << "a streamed sample always gets a new buffer";
}

TEST(SoundDeviceChannelsTest, LostBuffersAreRestoredOnReplay) {
  FaultyHost host;
  SoundPtr s(SoundInit(kSoundEffectsOn, SoundSettings{}, host.Host()));
  OwnedSample a(100);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, a.get(), 2, 0, 0, 0), 2u);
  s->device->loseAllBuffers();
  EXPECT_EQ(SoundPlaySample(s.get(), 0, a.get(), 2, 0, 0, 0), 2u) << "restored and played";
  s->device->loseAllBuffers();
  platform::SoundDevice::Faults f;
  f.failRestore = true;
  // Set on the device directly, because host.faults was already used when the device was made. The
  // same replay that worked above now cannot restore its buffer.
  s->device->setFaults(f);
  EXPECT_EQ(SoundPlaySample(s.get(), 0, a.get(), 2, 0, 0, 0), kNoChannel);
  EXPECT_EQ(s->channels[2].buffer, nullptr) << "a failed play leaves the channel free";
}

TEST(SoundDeviceChannelsTest, ThreeDSampleIsSilentUntilStartedLooping) {
  SoundPtr s = Start();
  ASSERT_NE(s->listener, nullptr);
  OwnedSample a(10000, 64, kSample3D);
  ASSERT_EQ(SoundPlaySample(s.get(), 255, a.get(), 5, 0, 0, 0), 5u);
  EXPECT_EQ(s->channels[5].flags, kChannelWaiting);
  ASSERT_NE(s->channels[5].buffer3D, nullptr);
  EXPECT_EQ(Pull(s.get()), 0) << "loaded but not started";
  // Two full-circle cone angles leave no direction outside the cone. The orientation is 16.16, so
  // 65536 on z arrives as 1.0, and the two zero distances ask for the defaults checked below.
  ASSERT_EQ(Channel3DSetAll(s.get(), 5, 360, 360, 0, 0, 65536, 0, 0, 255, 0), 1);
  ASSERT_EQ(ChannelPlayLooping(s.get(), 5), 1);
  EXPECT_EQ(s->channels[5].flags, 0u);
  EXPECT_GT(Pull(s.get()), 0);
  platform::Buffer3DParams p = s->channels[5].buffer3D->parameters();
  EXPECT_EQ(p.minDistance, 1.0f) << "a minimum distance of 0 means 1.0";
  EXPECT_EQ(p.maxDistance, 2147483648.0f) << "a maximum distance of 0 means 2^31";
  EXPECT_EQ(p.coneOutsideVolume, -500);
  EXPECT_EQ(p.coneOrientation.z, 1.0f);
  EXPECT_EQ(Channel3DSetPosition(s.get(), 4, 1, 2, 3, 0), 0) << "no 3D buffer on channel 4";
}

TEST(SoundDeviceChannelsTest, DistanceAttenuatesAfterTheCommit) {
  SoundPtr s = Start();
  OwnedSample a(10000, 64, kSample3D);
  ASSERT_EQ(SoundPlaySample(s.get(), 255, a.get(), 0, 0, 0, 0), 0u);
  ASSERT_EQ(Channel3DSetAll(s.get(), 0, 360, 360, 0, 0, 65536, 10, 1000, 255, 0), 1);
  ASSERT_EQ(ChannelPlayLooping(s.get(), 0), 1);
  // The reference loudness: source and listener share one place, inside the minimum distance of
  // 10, so distance takes nothing off.
  int near = Pull(s.get());
  ASSERT_EQ(Channel3DSetPosition(s.get(), 0, 0, 0, 40, 1), 1);
  EXPECT_EQ(Pull(s.get()), near) << "a deferred position waits for the commit";
  ASSERT_EQ(ListenerCommit(s.get()), 1);
  // Four times the minimum distance at the start-up roll-off of 1.5.
  EXPECT_NEAR(Pull(s.get()), near * std::pow(0.25, 1.5), 2);
  ASSERT_EQ(ListenerSetPosition(s.get(), 0, 0, 40, 0), 1);
  EXPECT_NEAR(Pull(s.get()), near, 1) << "the listener moved onto the source";
  // The listener still stands at z 40, so the distance is 1960, beyond the maximum of 1000.
  ASSERT_EQ(Channel3DSetPosition(s.get(), 0, 0, 0, 2000, 0), 1);
  EXPECT_EQ(Pull(s.get()), 0) << "muted beyond the maximum distance";
}

TEST(SoundDeviceChannelsTest, StartUpListenerSettings) {
  SoundPtr s = Start();
  platform::ListenerParams p = s->listener->parameters();
  EXPECT_FLOAT_EQ(p.dopplerFactor, 1.0f);
  EXPECT_FLOAT_EQ(p.distanceFactor, 0.001f);
  EXPECT_FLOAT_EQ(p.rolloffFactor, 1.5f);
  // The start adds kSoundPlainDevice, as no environmental audio was asked for.
  EXPECT_EQ(s->flags, kSoundEffectsOn | kSoundPlainDevice);
  int32_t v = 0;
  ASSERT_TRUE(platform::Succeeded(s->primary->getVolume(&v)));
  // 6 x 255 - 1536 = -6. Volume 0 gives -1536 below, which is quiet but far from the silent
  // -10000.
  EXPECT_EQ(v, -6);
  SoundSetPrimaryVolume(s.get(), 0);
  ASSERT_TRUE(platform::Succeeded(s->primary->getVolume(&v)));
  EXPECT_EQ(v, -1536);
}

TEST(SoundInitTest, FallbacksWhenTheDeviceFails) {
  OwnedSample a(100);
  {
    FaultyHost host;
    host.noDevice = true;
    SoundPtr s(SoundInit(kSoundEffectsOn | kSoundCdMusic, SoundSettings{}, host.Host()));
    ASSERT_NE(s, nullptr) << "no device still gives a record";
    EXPECT_EQ(s->flags, kSoundCdMusic) << "effects on and off both cleared";
    EXPECT_EQ(SoundPlaySample(s.get(), 0, a.get(), 0, 0, 0, 0), kNoChannel)
        << "without a device nothing plays, whatever the flags";
  }
  {
    FaultyHost host;
    // Here a device is made but refuses its cooperative level; the record must end up as if there
    // had been none.
    host.faults.failCooperativeLevel = true;
    SoundPtr s(SoundInit(kSoundEffectsOn, SoundSettings{}, host.Host()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->device, nullptr);
    EXPECT_EQ(SoundPlaySample(s.get(), 0, a.get(), 0, 0, 0, 0), kNoChannel);
  }
  {
    FaultyHost host;
    // Hits every try for a primary buffer, with or without 3D. A start that fails this way returns
    // nullptr, so the test has no record to shut down.
    host.faults.failCreateFlagsMask = platform::kBufferPrimary;
    EXPECT_EQ(SoundInit(kSoundEffectsOn, SoundSettings{}, host.Host()), nullptr)
        << "no primary buffer at all ends the start";
  }
  {
    FaultyHost host;
    host.faults.failPrimaryPlay = true;
    EXPECT_EQ(SoundInit(kSoundEffectsOn, SoundSettings{}, host.Host()), nullptr);
  }
  {
    FaultyHost host;
    // Both bits must be present for a creation to fail, so the 3D primary is refused while the
    // plain one, lacking kBufferCtrl3D, goes through.
    host.faults.failCreateFlagsMask = platform::kBufferPrimary | platform::kBufferCtrl3D;
    SoundPtr s(SoundInit(kSoundEffectsOn, SoundSettings{}, host.Host()));
    ASSERT_NE(s, nullptr) << "the plain primary buffer is the last try";
    EXPECT_EQ(s->listener, nullptr);
    OwnedSample threeD(100, 64, kSample3D);
    ASSERT_EQ(SoundPlaySample(s.get(), 0, threeD.get(), 0, 0, 0, 0), 0u);
    EXPECT_EQ(s->channels[0].buffer3D, nullptr)
        << "without a listener a 3D sample gets a 2D buffer";
    EXPECT_EQ(Channel3DSetAll(s.get(), 0, 360, 360, 0, 0, 0, 0, 0, 255, 0), 0);
    EXPECT_EQ(ListenerCommit(s.get()), 0);
  }
  {
    FaultyHost host;
    SoundPtr s(SoundInit(kSoundEffectsOn | kSoundEffectsOff, SoundSettings{}, host.Host()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(host.created, 0) << "effects switched off make no device at all";
  }
}

TEST(SoundDeviceChannelsTest, BadArgumentsAreRefused) {
  SoundPtr s = Start();
  OwnedSample a(100);
  // 32 is the first number past the valid channels 0..31.
  EXPECT_EQ(SoundPlaySample(s.get(), 0, a.get(), 32, 0, 0, 0), kNoChannel);
  EXPECT_EQ(SoundPlaySample(s.get(), 0, nullptr, 0, 0, 0, 0), kNoChannel);
  EXPECT_EQ(SoundPlaySample(nullptr, 0, a.get(), 0, 0, 0, 0), kNoChannel);
  EXPECT_EQ(ChannelSetVolume(s.get(), 99, 255, 0), 0);
  EXPECT_EQ(ChannelPlayLooping(s.get(), 7), 0) << "a free channel has nothing to play";
  SoundStopChannel(s.get(), 40);
  SoundStopChannel(nullptr, 0);

  Sample empty = *a.get();
  SampleData none{};
  none.rate = 22050;
  // Only sampleData is replaced; the handle keeps the size and flags of `a`, so the refusal has to
  // come from looking at the SampleData itself.
  empty.sampleData = &none;
  EXPECT_EQ(SoundPlaySample(s.get(), 0, &empty, 0, 0, 0, 0), kNoChannel) << "no bytes to play";
  EXPECT_EQ(s->channels[0].sample, nullptr);
}

TEST(SoundDeviceChannelsTest, FreeingASampleReleasesItsChannels) {
  SoundPtr s = Start();
  samplemaker::WavOptions o;
  o.data.assign(64, 0x90);
  MemorySampleFiles files;
  files.files["x.wav"] = samplemaker::WriteWav(o);
  Sample* sample = LoadSample(s.get(), files.access(), "x.wav", 0);
  ASSERT_NE(sample, nullptr);
  // Looping on two channels at once, so neither ends by itself and the silence after FreeSample
  // can come only from the release.
  ASSERT_EQ(SoundPlaySample(s.get(), 0, sample, 9, -1, 0, 0), 9u);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, sample, 10, -1, 0, 0), 10u);
  FreeSample(s.get(), sample);
  EXPECT_EQ(s->channels[9].sample, nullptr) << "no channel keeps naming freed data";
  EXPECT_EQ(s->channels[10].buffer, nullptr);
  EXPECT_EQ(Pull(s.get()), 0);
}

TEST(SoundDeviceChannelsTest, FinishedAndStopped) {
  SoundPtr s = Start();
  OwnedSample a(1000, 16);
  ASSERT_EQ(SoundPlaySample(s.get(), 0, a.get(), 0, 0, 22050, 0), 0u);
  EXPECT_EQ(ChannelFinished(s.get(), 0), 0);
  int16_t out[2 * 64];
  s->device->mix(out, 64);
  EXPECT_EQ(ChannelFinished(s.get(), 0), 1) << "a one-shot of 16 frames is over after 64";
  // A looping play does not run out, so the finished state below is the work of ChannelStop.
  ASSERT_EQ(SoundPlaySample(s.get(), 0, a.get(), 0, -1, 0, 0), 0u);
  ChannelStop(s.get(), 0);
  EXPECT_EQ(ChannelFinished(s.get(), 0), 1);
  EXPECT_NE(s->channels[0].buffer, nullptr) << "a stop keeps the buffer for reuse";
}

TEST(SoundDeviceChannelsTest, GuardedPlayAndStop) {
  OwnedSample a(1000);
  SoundPtr s = Start();
  ASSERT_EQ(SamplePlay(s.get(), a.get(), 4, 0, -1, 0, 0), 4u);
  // The last argument decides what happens to the buffer: false stops it and leaves it on the
  // channel, true releases it as well.
  SampleStop(s.get(), 4, false);
  EXPECT_EQ(ChannelFinished(s.get(), 4), 1);
  SampleStop(s.get(), 4, true);
  EXPECT_EQ(s->channels[4].buffer, nullptr);

  ASSERT_EQ(SamplePlay(s.get(), a.get(), 4, 0, -1, 0, 0), 4u);
  s->flags |= kSoundEffectsOff;
  EXPECT_EQ(SamplePlay(s.get(), a.get(), 5, 0, -1, 0, 0), kNoChannel);
  SampleStop(s.get(), 4, true);
  EXPECT_NE(s->channels[4].buffer, nullptr) << "switched off: the stop is not carried out";
  // With both bits cleared the play is still refused: SamplePlay needs kSoundEffectsOn set, not
  // just kSoundEffectsOff absent.
  s->flags &= ~(kSoundEffectsOff | kSoundEffectsOn);
  EXPECT_EQ(SamplePlay(s.get(), a.get(), 5, 0, -1, 0, 0), kNoChannel) << "effects are off";
}

TEST(SoundCapsTest, ReportText) {
  SoundPtr s = Start();
  std::string text = LogSoundCaps(s.get());
  // The adjacent literals join into one string that is compared exactly, so a change to the order,
  // spacing or line ends of the report must be made here too.
  EXPECT_EQ(text,
            "System specific audio settings:\n"
            "  SecondarySampleRate (Min/Max): 100/200000\n"
            "  PrimaryBuffers: 1\n"
            "  MaxHwMixingBuffers (Static/Stream/All): 0/0/0\n"
            "  FreeHwMixingBuffers (Static/Stream/All): 0/0/0\n"
            "  MaxHw3DBuffers (Static/Stream/All): 0/0/0\n"
            "  FreeHw3DBuffers (Static/Stream/All): 0/0/0\n"
            "  HwMemBytes (Free/Total/MaxContigFree): 0/0/0\n"
            "  UnlockTransferRateHwBuffers: 0\n"
            "  PlayCpuOverheadSwBuffers: 0\n"
            "  Flags: CONTINUOUSRATE PRIMARY16BIT PRIMARY8BIT PRIMARYMOMO PRIMARYSTEREO "
            "SECONDARY16BIT SECONDARY8BIT SECONDARYMONO SECONDARYSTEREO\n");
  EXPECT_EQ(LogSoundCaps(nullptr), "");
}

}  // namespace
}  // namespace devices
