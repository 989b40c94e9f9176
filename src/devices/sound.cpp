/*
 * Creates and tears down the sound device and plays samples on a fixed set of channels. SoundInit
 * builds the state, a device from the host's factory and a looping primary buffer; SoundPlaySample
 * then copies sample data into a device buffer on a channel, and the channel functions adjust that
 * buffer. 3D calls also need the listener queried from the primary buffer and return 0 without it;
 * their deferred settings wait for ListenerCommit. Buffers belong to the device, so SoundShutdown
 * comes last, and it frees the state itself.
 */
#include "devices/sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "devices/cd_audio.h"
#include "devices/environment.h"
#include "foundation/memory.h"

namespace devices {

using platform::Apply;
using platform::Succeeded;

namespace {

std::unique_ptr<platform::SoundDevice> CreateHeadlessDevice(void*, bool environmental) {
  return std::make_unique<platform::SoundDevice>(platform::SoundDeviceConfig{44100, environmental});
}

// The common gate for channel numbers. It also covers a null state, so callers that get a channel
// back can use sound without another check.
SoundChannel* ChannelOf(SoundState* sound, uint32_t channel) {
  if (!sound || channel >= kSoundChannels) return nullptr;
  return &sound->channels[channel];
}

// Only the value 1 defers; any other number, including other non-zero ones, applies at once.
Apply ApplyOf(int deferred) { return deferred == 1 ? Apply::Deferred : Apply::Immediate; }

// The channel's 3D buffer when 3D operations may run.
platform::Sound3DBuffer* ThreeD(SoundState* sound, uint32_t channel) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch || !sound->listener) return nullptr;
  return ch->buffer3D;
}

// Reads 16.16 fixed point: 65536 is 1.0 and -32768 is -0.5. Directions come in this form, while
// positions and velocities go through Vec as whole units.
float Fixed(int32_t v) { return static_cast<float>(v) / 65536.0f; }

platform::Vector3 Vec(int32_t x, int32_t y, int32_t z) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

// Clears the effect flags and drops whatever device was made.
SoundState* NoDevice(SoundState* s) {
  s->flags &= ~(kSoundEffectsOn | kSoundEffectsOff);
  s->listener = nullptr;
  s->primary = nullptr;
  s->environment = EnvironmentState{};
  s->device.reset();
  return s;
}

}  // namespace

SoundHost HeadlessSoundHost() {
  return SoundHost{CreateHeadlessDevice, nullptr, platform::NoMediaCommandDevices()};
}

// Scale for starting a sample: 0 gives -5000, and volume 255 at master 255 gives 65025 / 320 =
// 203, then 3964 - 5000 = -1036. Products above 256 would turn positive and are capped at 0, as
// with volume 255 at master 400.
int32_t PlayVolume(uint32_t volume, uint32_t master) {
  int64_t v = int64_t{volume} * master / 320;
  v = v * 5000 / 256 - 5000;
  return static_cast<int32_t>(std::clamp<int64_t>(v, platform::kVolumeMin, 0));
}

// Divides by 256 where PlayVolume divides by 320, so equal arguments come out louder: 255 at
// master 255 gives 254, then 4960 - 5000 = -40. The clamp only keeps the cast within int32_t.
int32_t ChannelVolume(uint32_t volume, uint32_t master) {
  int64_t v = int64_t{volume} * master / 256;
  v = v * 5000 / 256 - 5000;
  // Beyond the device's range the set fails, as the caller expects.
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// 0 means no choice and is taken as 64, the middle: 64 * 156 - 10000 = -16. 1 gives -9844, nearly
// hard left, and 128 gives 9968.
int32_t PanValue(uint32_t pan) {
  int64_t p = pan == 0 ? 64 : pan;
  // Pans above 128 would leave the device's range; they mean hard right.
  return static_cast<int32_t>(std::min<int64_t>(p * 156 - 10000, platform::kPanRight));
}

// Has three outcomes. Null means that memory, the primary buffer or starting it failed, and
// nothing is left to free. A state without a device means that effects are off or no device could
// be set up. Otherwise the device is running. Both kinds of state must go to SoundShutdown.
SoundState* SoundInit(uint32_t flags, const SoundSettings& settings, const SoundHost& host) {
  void* mem = foundation::MemAlloc(sizeof(SoundState), foundation::kMemClear);
  if (!mem) return nullptr;
  // Built with placement new in memory from MemAlloc, so it has to end with an explicit destructor
  // call and MemFree, never with delete.
  auto* s = new (mem) SoundState{};
  s->workBlock = static_cast<uint32_t*>(foundation::MemAlloc(4, foundation::kMemClear));
  if (!s->workBlock) {
    s->~SoundState();
    foundation::MemFree(mem);
    return nullptr;
  }
  s->flags = flags;
  s->masterVolume = settings.effectsVolume;
  s->host = host;
  s->media.backend = host.media;
  s->media.expectedTrackLength = settings.expectedCdTrackLength;
  s->media.gameWindow = settings.gameWindow;

  // Comes before the effects check, so the CD drive is looked for even when sound effects are
  // switched off.
  FindCdDrive(s, flags);
  if (flags & kSoundEffectsOff) return s;

  if ((flags & kSoundEnvironmental) && SoundCreateEaxDevice(s)) {
    // The environmental device is in use.
  } else {
    // A failed environmental attempt may leave something behind, so both are cleared before the
    // plain device is made.
    s->environment = EnvironmentState{};
    s->device.reset();
    if (!SoundCreatePlainDevice(s)) return NoDevice(s);
  }
  if (!Succeeded(s->device->setCooperativeLevel(platform::kCoopPriority))) return NoDevice(s);

  // Tried from the most capable to the plainest. A primary buffer without 3D control still plays;
  // if no listener comes from it, samples marked 3D get ordinary buffers.
  static constexpr uint32_t kPrimaryTries[] = {
      platform::kBufferPrimary | platform::kBufferCtrl3D | platform::kBufferCtrlVolume |
          platform::kBufferCtrlPan,
      platform::kBufferPrimary | platform::kBufferCtrl3D,
      platform::kBufferPrimary,
  };
  for (uint32_t caps : kPrimaryTries) {
    platform::BufferDesc desc;
    desc.flags = caps;
    if (Succeeded(s->device->createBuffer(desc, &s->primary))) break;
    s->primary = nullptr;
  }
  if (!s->primary) {
    // Shutdown also frees s, so null must be returned here, not the state.
    SoundShutdown(s);
    return nullptr;
  }
  s->listener = s->primary->queryListener();
  if (!Succeeded(s->primary->play(platform::kPlayLooping))) {
    SoundShutdown(s);
    return nullptr;
  }
  s->primary->setFormat(settings.primaryFormat);
  int32_t volume = 0;
  // Read before the volume is changed below, because SoundShutdown puts this value back.
  if (Succeeded(s->primary->getVolume(&volume))) s->primaryVolumeAtStart = volume;
  SoundSetPrimaryVolume(s, 255);
  if (s->listener) {
    // These are deferred and committed together, so the listener changes once and not four times.
    s->listener->setDopplerFactor(1.0f, Apply::Deferred);
    s->listener->setDistanceFactor(0.001f, Apply::Deferred);
    s->listener->setRolloffFactor(1.5f, Apply::Deferred);
    s->listener->setPosition({0, 0, 0}, Apply::Deferred);
    s->listener->commitDeferredSettings();
  }
  const platform::MediaCommandBackend& m = s->media.backend;
  // Reached only with a running device; the hook is optional.
  if (m.attachMixer) m.attachMixer(m.context, s->device.get());
  return s;
}

// The false asks the host for a device without environmental effects. A host with no factory gives
// 0, which SoundInit turns into a state without a device.
int SoundCreatePlainDevice(SoundState* sound) {
  if (!sound || !sound->host.createDevice) return 0;
  sound->device = sound->host.createDevice(sound->host.context, false);
  if (!sound->device) return 0;
  sound->flags |= kSoundPlainDevice;
  return 1;
}

// Accepts null and states without a device. The pointer is dead afterwards, as are the channels
// and buffers reached through it.
void SoundShutdown(SoundState* sound) {
  if (!sound) return;
  if (sound->device && sound->primary) {
    // Must run while the primary buffer still exists, that is before the device is reset.
    sound->primary->setVolume(sound->primaryVolumeAtStart);
  }
  // Music stops before the mixer it plays through goes.
  CdStop(sound);
  CdClose(sound);
  MidiClose(sound);
  const platform::MediaCommandBackend& m = sound->media.backend;
  if (m.attachMixer) m.attachMixer(m.context, nullptr);
  // The device owns every buffer; the channels' and probe's pointers die
  // with it, and so does the record that holds them.
  sound->listener = nullptr;
  sound->primary = nullptr;
  sound->environment = EnvironmentState{};
  // Cleared without releasing each buffer, since the device takes them along when it is reset.
  sound->channels = {};
  sound->device.reset();
  foundation::MemFree(sound->workBlock);
  sound->workBlock = nullptr;
  sound->~SoundState();
  foundation::MemFree(sound);
}

// Makes a buffer for the bytes now in memory, which for a streamed sample is one block, and copies
// them in. The channel must be empty, because its buffer pointer is overwritten. On failure the
// partly made buffer is released and 0 returned; data without bytes fails too.
int SoundCreateChannelBuffer(SoundState* sound, uint32_t channel, SampleData* data) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch || !data || !sound->device) return 0;
  platform::BufferDesc desc;
  uint16_t bits = (data->flags & kSample16Bit) ? 16 : 8;
  desc.format.formatTag = 1;
  desc.format.channels = 1;
  desc.format.samplesPerSec = data->rate;
  desc.format.bitsPerSample = bits;
  // For 16 bits at 22050 Hz this gives 2 bytes per sample and 44100 bytes per second.
  desc.format.blockAlign = bits / 8;
  desc.format.avgBytesPerSec = desc.format.blockAlign * uint32_t{data->rate};
  desc.bytes = data->sizeInMemory;
  // The sample's flag alone is not enough: without a listener it gets an ordinary buffer with pan
  // and frequency control. A 3D buffer is made without those two.
  bool is3D = (data->flags & kSample3D) && sound->listener;
  desc.flags = is3D ? platform::kBufferCtrl3D | platform::kBufferCtrlVolume |
                          platform::kBufferStatic | platform::kBufferMute3DAtMaxDistance
                    : platform::kBufferCtrlVolume | platform::kBufferCtrlPan |
                          platform::kBufferCtrlFrequency | platform::kBufferLocSoftware |
                          platform::kBufferStatic;
  auto fail = [&] {
    if (ch->buffer) ch->buffer->release();
    ch->buffer = nullptr;
    ch->buffer3D = nullptr;
    return 0;
  };
  if (!data->data || !Succeeded(sound->device->createBuffer(desc, &ch->buffer))) return fail();
  void *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  // A lock may return the range in two pieces, so the copy continues at data + n1 whenever the
  // second is not empty.
  if (!Succeeded(ch->buffer->lock(0, desc.bytes, &p1, &n1, &p2, &n2, 0))) return fail();
  std::memcpy(p1, data->data, n1);
  if (n2) std::memcpy(p2, data->data + n1, n2);
  if (!Succeeded(ch->buffer->unlock(p1, n1, p2, n2))) return fail();
  if (!Succeeded(ch->buffer->setVolume(0))) return fail();
  if (is3D) {
    ch->buffer3D = ch->buffer->query3D();
    if (!ch->buffer3D) return fail();
  } else if (!Succeeded(ch->buffer->setPan(0))) {
    return fail();
  }
  return 1;
}

// Gives the buffer back and resets the whole record, including the sample pointer and the waiting
// flag. An empty channel is simply reset.
void SoundStopChannel(SoundState* sound, uint32_t channel) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch) return;
  if (ch->buffer) {
    ch->buffer->stop();
    ch->buffer->release();
  }
  *ch = SoundChannel{};
}

// Meant for the time before data is freed: SoundPlaySample recognises a loaded sample by its
// address, so a stale pointer could match new data placed at the same address.
void SoundReleaseChannelsOf(SoundState* sound, const SampleData* data) {
  if (!sound || !data) return;
  for (uint32_t c = 0; c < kSoundChannels; ++c) {
    if (sound->channels[c].sample == data) SoundStopChannel(sound, c);
  }
}

// Returns the channel, or kNoChannel when nothing was started. A volume or frequency of 0 takes
// the sample's own value, a pan of 0 the middle, and only a loop of -1 repeats.
uint32_t SoundPlaySample(SoundState* sound, uint32_t volume, const Sample* sample, uint32_t channel,
                         int32_t loop, uint32_t frequency, uint32_t pan) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch || !sample || !sample->sampleData || (sound->flags & kSoundEffectsOff) ||
      !sound->device) {
    return kNoChannel;
  }
  SampleData* data = sample->sampleData;
  if (ch->buffer) ch->buffer->stop();
  // The buffer is kept when the same sample plays again. A streamed sample has to be copied anew,
  // since its SampleData stays at one address while the block inside it changes.
  if (ch->sample != data || (sample->flags & kSampleIsStreamed)) SoundStopChannel(sound, channel);

  int32_t panValue = PanValue(pan);
  int32_t volumeValue = PlayVolume(volume ? volume : sample->volume, sound->masterVolume);
  uint32_t hz = frequency ? frequency : sample->frequency;

  if (ch->buffer) {
    uint32_t status = 0;
    if (Succeeded(ch->buffer->getStatus(&status)) && (status & platform::kStatusBufferLost) &&
        !Succeeded(ch->buffer->restore())) {
      SoundStopChannel(sound, channel);
      return kNoChannel;
    }
  } else if (!SoundCreateChannelBuffer(sound, channel, data)) {
    *ch = SoundChannel{};
    return kNoChannel;
  }

  ch->flags &= ~kChannelWaiting;
  ch->sample = data;
  ch->buffer->setVolume(volumeValue);
  if (data->flags & kSample3D) {
    // A 3D sample is loaded but not started, so that its position can be set first;
    // ChannelPlayLooping clears the flag and starts it.
    ch->flags |= kChannelWaiting;
    return channel;
  }
  ch->buffer->setPan(panValue);
  ch->buffer->setFrequency(hz);
  if (!Succeeded(ch->buffer->play(loop == -1 ? platform::kPlayLooping : 0))) {
    SoundStopChannel(sound, channel);
    return kNoChannel;
  }
  return channel;
}

// The buffer volume changes at once; deferred only affects the cone volume, which is set when the
// channel has a 3D buffer and there is a listener.
int ChannelSetVolume(SoundState* sound, uint32_t channel, uint32_t volume, int deferred) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch || !ch->buffer) return 0;
  if (!Succeeded(ch->buffer->setVolume(ChannelVolume(volume, sound->masterVolume)))) return 0;
  if (sound->listener && ch->buffer3D &&
      !Succeeded(ch->buffer3D->setConeOutsideVolume(-500, ApplyOf(deferred)))) {
    return 0;
  }
  return 1;
}

int ChannelPlayLooping(SoundState* sound, uint32_t channel) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch || !ch->buffer) return 0;
  ch->flags &= ~kChannelWaiting;
  ch->buffer->stop();
  return Succeeded(ch->buffer->play(platform::kPlayLooping)) ? 1 : 0;
}

// Keeps the buffer and the sample on the channel, so playing the same sample again needs no new
// copy. SoundStopChannel is the one that empties it.
void ChannelStop(SoundState* sound, uint32_t channel) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (ch && ch->buffer) ch->buffer->stop();
}

// 1 only for an ordinary buffer known to have stopped. An empty channel, a 3D buffer and a failed
// status query also give 0, so 0 does not prove that something is playing.
int ChannelFinished(SoundState* sound, uint32_t channel) {
  SoundChannel* ch = ChannelOf(sound, channel);
  if (!ch || !ch->buffer || ch->buffer3D) return 0;
  uint32_t status = 0;
  if (!Succeeded(ch->buffer->getStatus(&status))) return 0;
  return (status & platform::kStatusPlaying) ? 0 : 1;
}

// Like the other 3D setters, returns 0 when the channel is out of range or has no 3D buffer, or
// when there is no listener.
int Channel3DSetPosition(SoundState* sound, uint32_t channel, int32_t x, int32_t y, int32_t z,
                         int deferred) {
  platform::Sound3DBuffer* b = ThreeD(sound, channel);
  return b && Succeeded(b->setPosition(Vec(x, y, z), ApplyOf(deferred))) ? 1 : 0;
}

int Channel3DSetVelocity(SoundState* sound, uint32_t channel, int32_t x, int32_t y, int32_t z,
                         int deferred) {
  platform::Sound3DBuffer* b = ThreeD(sound, channel);
  return b && Succeeded(b->setVelocity(Vec(x, y, z), ApplyOf(deferred))) ? 1 : 0;
}

int Channel3DSetConeOrientation(SoundState* sound, uint32_t channel, int32_t x, int32_t y,
                                int32_t z, int deferred) {
  platform::Sound3DBuffer* b = ThreeD(sound, channel);
  return b && Succeeded(b->setConeOrientation({Fixed(x), Fixed(y), Fixed(z)}, ApplyOf(deferred)))
             ? 1
             : 0;
}

int Channel3DSetAll(SoundState* sound, uint32_t channel, uint32_t outsideConeAngle,
                    uint32_t insideConeAngle, int32_t coneX, int32_t coneY, int32_t coneZ,
                    int32_t minDistance, int32_t maxDistance, uint32_t volume, int deferred) {
  platform::Sound3DBuffer* b = ThreeD(sound, channel);
  if (!b) return 0;
  // Indexing is in range here, because ThreeD has already checked the channel number. The plain
  // buffer exists too, since the 3D one was queried from it.
  SoundChannel& ch = sound->channels[channel];
  // Takes effect at once even when the 3D parameters below are deferred.
  if (!Succeeded(ch.buffer->setVolume(ChannelVolume(volume, sound->masterVolume)))) return 0;
  Apply apply = ApplyOf(deferred);
  b->setMode(platform::Mode3D::Normal, apply);
  platform::Buffer3DParams p;
  p.insideConeAngle = insideConeAngle;
  p.outsideConeAngle = outsideConeAngle;
  p.coneOrientation = {Fixed(coneX), Fixed(coneY), Fixed(coneZ)};
  p.coneOutsideVolume = -500;
  // Distances of 0 or less mean not given: the minimum becomes 1 and the maximum 2147483648, one
  // more than the largest int32_t.
  p.minDistance = minDistance <= 0 ? 1.0f : static_cast<float>(minDistance);
  p.maxDistance = maxDistance <= 0 ? 2147483648.0f : static_cast<float>(maxDistance);
  p.mode = platform::Mode3D::Normal;
  return Succeeded(b->setAllParameters(p, apply)) ? 1 : 0;
}

int ListenerSetPosition(SoundState* sound, int32_t x, int32_t y, int32_t z, int deferred) {
  if (!sound || !sound->listener) return 0;
  return Succeeded(sound->listener->setPosition(Vec(x, y, z), ApplyOf(deferred))) ? 1 : 0;
}

int ListenerSetVelocity(SoundState* sound, int32_t x, int32_t y, int32_t z, int deferred) {
  if (!sound || !sound->listener) return 0;
  return Succeeded(sound->listener->setVelocity(Vec(x, y, z), ApplyOf(deferred))) ? 1 : 0;
}

int ListenerSetOrientation(SoundState* sound, int32_t frontX, int32_t frontY, int32_t frontZ,
                           int32_t topX, int32_t topY, int32_t topZ, int deferred) {
  if (!sound || !sound->listener) return 0;
  return Succeeded(sound->listener->setOrientation({Fixed(frontX), Fixed(frontY), Fixed(frontZ)},
                                                   {Fixed(topX), Fixed(topY), Fixed(topZ)},
                                                   ApplyOf(deferred)))
             ? 1
             : 0;
}

// Applies what the deferred calls have gathered, for channels and listener alike, so a whole frame
// of moves can take effect together.
int ListenerCommit(SoundState* sound) {
  if (!sound || !sound->listener) return 0;
  return Succeeded(sound->listener->commitDeferredSettings()) ? 1 : 0;
}

void SoundSetPrimaryVolumeUnchecked(SoundState* sound, uint32_t volume) {
  if (!sound || !sound->primary) return;
  // Taken as a signed 16-bit value, as the setting always was.
  auto v = static_cast<int16_t>(static_cast<uint16_t>(6 * volume - 1536));
  sound->primary->setVolume(v);
  sound->primary->setPan(0);
}

// Does nothing unless effects are on, which also covers the state NoDevice leaves, with its flags
// cleared.
void SoundSetPrimaryVolume(SoundState* sound, uint32_t volume) {
  if (!sound || !(sound->flags & kSoundEffectsOn)) return;
  SoundSetPrimaryVolumeUnchecked(sound, volume);
}

// Returns an empty string when there is no device or its capabilities cannot be read; otherwise
// the text ends with one line naming the flags that are set.
std::string LogSoundCaps(const SoundState* sound) {
  platform::SoundDeviceCaps c;
  if (!sound || !sound->device || !Succeeded(sound->device->getCaps(&c))) return {};
  char line[160];
  std::string out = "System specific audio settings:\n";
  // Each value is cast to int so that it matches the %d in the formats whatever its own type.
  // snprintf cuts a line that would not fit the buffer.
  auto add = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof line, format, static_cast<int>(values)...);
    out += line;
  };
  add("  SecondarySampleRate (Min/Max): %d/%d\n", c.minSecondarySampleRate,
      c.maxSecondarySampleRate);
  add("  PrimaryBuffers: %d\n", c.primaryBuffers);
  add("  MaxHwMixingBuffers (Static/Stream/All): %d/%d/%d\n", c.maxHwMixingStaticBuffers,
      c.maxHwMixingStreamingBuffers, c.maxHwMixingAllBuffers);
  add("  FreeHwMixingBuffers (Static/Stream/All): %d/%d/%d\n", c.freeHwMixingStaticBuffers,
      c.freeHwMixingStreamingBuffers, c.freeHwMixingAllBuffers);
  add("  MaxHw3DBuffers (Static/Stream/All): %d/%d/%d\n", c.maxHw3DStaticBuffers,
      c.maxHw3DStreamingBuffers, c.maxHw3DAllBuffers);
  add("  FreeHw3DBuffers (Static/Stream/All): %d/%d/%d\n", c.freeHw3DStaticBuffers,
      c.freeHw3DStreamingBuffers, c.freeHw3DAllBuffers);
  add("  HwMemBytes (Free/Total/MaxContigFree): %d/%d/%d\n", c.freeHwMemBytes, c.totalHwMemBytes,
      c.maxContigFreeHwMemBytes);
  add("  UnlockTransferRateHwBuffers: %d\n", c.unlockTransferRateHwBuffers);
  add("  PlayCpuOverheadSwBuffers: %d\n", c.playCpuOverheadSwBuffers);
  static constexpr struct {
    uint32_t flag;
    const char* name;
  } kFlags[] = {
      {platform::kCapsCertified, "CERTIFIED"},
      {platform::kCapsContinuousRate, "CONTINUOUSRATE"},
      {platform::kCapsEmulDriver, "EMULDRIVER"},
      {platform::kCapsPrimary16Bit, "PRIMARY16BIT"},
      {platform::kCapsPrimary8Bit, "PRIMARY8BIT"},
      {platform::kCapsPrimaryMono, "PRIMARYMOMO"},
      {platform::kCapsPrimaryStereo, "PRIMARYSTEREO"},
      {platform::kCapsSecondary16Bit, "SECONDARY16BIT"},
      {platform::kCapsSecondary8Bit, "SECONDARY8BIT"},
      {platform::kCapsSecondaryMono, "SECONDARYMONO"},
      {platform::kCapsSecondaryStereo, "SECONDARYSTEREO"},
  };
  out += "  Flags:";
  for (const auto& f : kFlags) {
    if (c.flags & f.flag) {
      out += ' ';
      out += f.name;
    }
  }
  out += '\n';
  return out;
}

}  // namespace devices
