/*
 * A software sound device: buffers of PCM data, their 3D placement and a listener are kept as
 * plain state, and mix() turns that state into 16-bit stereo. A caller creates a buffer, fills it
 * through lock() and unlock() and starts it with play(); each mix() call then advances the playing
 * buffers, scales them by gainsFor() and adds the attached sources. The primary buffer holds no
 * samples: it supplies an overall volume and pan and gives access to the listener. The device owns
 * the buffers, and its mutex guards the state that callers share with mix().
 */
#include "platform/sound_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Vector3 v) { return std::sqrt(Dot(v, v)); }
Vector3 Sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Cross(Vector3 a, Vector3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool ValidAngle(uint32_t a) { return a <= 360; }
bool ValidDistance(float d) { return std::isfinite(d) && d > 0.0f; }
bool ValidOutsideVolume(int32_t v) { return v >= kVolumeMin && v <= kVolumeMax; }

// Checks a whole parameter set, since an edit is tried on a full copy before it is kept. The
// finite checks matter because a NaN position would spread through the gains into the mix. A
// minimum distance above the maximum is accepted here; gainsFor() sorts that out.
bool ValidParams(const Buffer3DParams& p) {
  return Finite(p.position) && Finite(p.velocity) && Finite(p.coneOrientation) &&
         ValidAngle(p.insideConeAngle) && ValidAngle(p.outsideConeAngle) &&
         ValidOutsideVolume(p.coneOutsideVolume) && ValidDistance(p.minDistance) &&
         ValidDistance(p.maxDistance) && static_cast<uint32_t>(p.mode) <= 2;
}

// Accepts PCM (tag 1) only. The block size must agree with the other fields, for example 2
// channels * 16 bits / 8 = 4, because the mixer and the cursor arithmetic step through the data by
// it.
bool ValidFormat(const WaveFormat& f) {
  return f.formatTag == 1 && (f.channels == 1 || f.channels == 2) &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.samplesPerSec >= kFrequencyMin &&
         f.samplesPerSec <= kFrequencyMax && f.blockAlign == f.channels * f.bitsPerSample / 8;
}

// One sample of a PCM buffer as a float in -32768..32767.
template <int Bits>
float SampleAt(const uint8_t* p) {
  // Unsigned 8-bit samples are centred on 128: 128 gives 0, 0 gives -32768 and 255 gives 32512.
  // 16-bit samples are put together from little-endian bytes, so the data needs no alignment.
  if constexpr (Bits == 8) {
    return (static_cast<int>(*p) - 128) * 256.0f;
  } else {
    return static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)));
  }
}

// Mixes one buffer's frames with linear interpolation, advancing its 32.32
// position. Returns false when a one-shot buffer ran out.
template <int Bits, int Channels>
bool MixFrames(const uint8_t* data, uint32_t count, bool looping, uint64_t& position, uint64_t step,
               float gl, float gr, float* acc, size_t frames) {
  // `count` must be at least 1, or `count - 1` below would wrap around; mixBuffer() returns early
  // for an empty buffer.
  constexpr size_t kFrameBytes = size_t{Bits / 8} * Channels;
  const uint64_t end = uint64_t{count} << 32;
  // Positions before `inner` have a following frame in the buffer, so the
  // common stretch runs without wrap checks.
  const uint64_t inner = uint64_t{count - 1} << 32;
  // Adds one output frame read between source frames `at` and `next`. The low 32 bits of the
  // position are the fraction: 0x80000000 is 0.5, halfway between the two. Mono data feeds both
  // sides, each with its own gain.
  auto mixOne = [&](size_t i, uint32_t at, uint32_t next) {
    float frac = static_cast<float>(static_cast<uint32_t>(position)) * (1.0f / 4294967296.0f);
    const uint8_t* p0 = data + at * kFrameBytes;
    const uint8_t* p1 = data + next * kFrameBytes;
    float l0 = SampleAt<Bits>(p0), l1 = SampleAt<Bits>(p1);
    float l = l0 + (l1 - l0) * frac;
    float r = l;
    if constexpr (Channels == 2) {
      float r0 = SampleAt<Bits>(p0 + Bits / 8), r1 = SampleAt<Bits>(p1 + Bits / 8);
      r = r0 + (r1 - r0) * frac;
    }
    acc[2 * i] += l * gl;
    acc[2 * i + 1] += r * gr;
    position += step;
  };
  size_t i = 0;
  while (i < frames) {
    if (position >= end) {
      if (!looping) return false;
      // The remainder keeps both the overshoot and the fraction, so a loop does not drift or click
      // from a position snapped to 0.
      position %= end;
    }
    if (position < inner) {
      // The number of steps until the position reaches `inner`, rounded up: with 2.5 frames to go
      // and a step of 1 frame that is 3. The run is also cut at the end of the output block.
      uint64_t run = (inner - position + step - 1) / step;
      size_t stop = i + static_cast<size_t>(std::min<uint64_t>(run, frames - i));
      for (; i < stop; ++i) {
        uint32_t at = static_cast<uint32_t>(position >> 32);
        mixOne(i, at, at + 1);
      }
      continue;
    }
    uint32_t at = static_cast<uint32_t>(position >> 32);
    // The last frame has no follower: a looping buffer blends towards frame 0, a one-shot holds
    // its last value. A looping buffer of a single frame takes this path each time.
    mixOne(i, at, looping ? 0 : at);
    ++i;
  }
  // A one-shot that ends exactly with this block is reported as finished now, not at the next
  // call.
  return looping || position < end;
}

}  // namespace

// Turns hundredths of a decibel into a linear factor: -600 gives about 0.5 and -2000 gives 0.1.
// The lowest volume is full silence rather than a tiny gain, and values above 0 do not amplify.
float VolumeToGain(int32_t hundredthsOfDb) {
  if (hundredthsOfDb <= kVolumeMin) return 0.0f;
  if (hundredthsOfDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredthsOfDb / 2000.0));
}

// ---------------------------------------------------------------------------
// SoundBuffer

SoundBuffer::SoundBuffer(SoundDevice* owner, const BufferDesc& desc)
    : owner_(owner), desc_(desc), buffer3D_(this) {
  // The primary buffer keeps no sample data, so the calls that deal in positions or data treat it
  // separately.
  if (!(desc.flags & kBufferPrimary)) data_.assign(desc.bytes, 0);
  // Silence of unsigned 8-bit data is 0x80, as a fresh buffer of the real
  // device would hold.
  if (!(desc.flags & kBufferPrimary) && desc.format.bitsPerSample == 8) {
    std::fill(data_.begin(), data_.end(), uint8_t{0x80});
  }
}

// Starts at the current position, so play() after stop() resumes. On a buffer that is already
// playing it only replaces the looping flag. The primary buffer can only be played looping.
SoundResult SoundBuffer::play(uint32_t flags) {
  std::lock_guard lock(owner_->mutex_);
  if (lost_) return SoundResult::BufferLost;
  if (desc_.flags & kBufferPrimary) {
    if (!(flags & kPlayLooping) || owner_->faults_.failPrimaryPlay)
      return SoundResult::InvalidParam;
  }
  status_ = kStatusPlaying | ((flags & kPlayLooping) ? kStatusLooping : 0);
  return SoundResult::Ok;
}

// Leaves the position where it is; only a one-shot that runs out is rewound, by mixBuffer().
SoundResult SoundBuffer::stop() {
  std::lock_guard lock(owner_->mutex_);
  status_ = 0;
  return SoundResult::Ok;
}

// A lost buffer reports just the lost flag.
SoundResult SoundBuffer::getStatus(uint32_t* status) const {
  std::lock_guard lock(owner_->mutex_);
  if (!status) return SoundResult::InvalidParam;
  *status = lost_ ? kStatusBufferLost : status_;
  return SoundResult::Ok;
}

// Clears the lost mark only. The samples and the position stay as they were, and since losing the
// buffer also stopped it, it must be started again with play().
SoundResult SoundBuffer::restore() {
  std::lock_guard lock(owner_->mutex_);
  if (owner_->faults_.failRestore) return SoundResult::BufferLost;
  lost_ = false;
  return SoundResult::Ok;
}

// The control flag is tested before the value, so a buffer made without volume control answers
// ControlUnavailable even for a volume out of range. The pan and frequency setters keep the same
// order.
SoundResult SoundBuffer::setVolume(int32_t volume) {
  std::lock_guard lock(owner_->mutex_);
  if (!(desc_.flags & kBufferCtrlVolume)) return SoundResult::ControlUnavailable;
  if (volume < kVolumeMin || volume > kVolumeMax) return SoundResult::InvalidParam;
  volume_ = volume;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::getVolume(int32_t* volume) const {
  std::lock_guard lock(owner_->mutex_);
  if (!(desc_.flags & kBufferCtrlVolume)) return SoundResult::ControlUnavailable;
  if (!volume) return SoundResult::InvalidParam;
  *volume = volume_;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::setPan(int32_t pan) {
  std::lock_guard lock(owner_->mutex_);
  if (!(desc_.flags & kBufferCtrlPan)) return SoundResult::ControlUnavailable;
  if (pan < kPanLeft || pan > kPanRight) return SoundResult::InvalidParam;
  pan_ = pan;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::getPan(int32_t* pan) const {
  std::lock_guard lock(owner_->mutex_);
  if (!(desc_.flags & kBufferCtrlPan)) return SoundResult::ControlUnavailable;
  if (!pan) return SoundResult::InvalidParam;
  *pan = pan_;
  return SoundResult::Ok;
}

// kFrequencyOriginal passes the range check and is stored as a marker; getFrequency() translates
// it back into the rate of the buffer's format.
SoundResult SoundBuffer::setFrequency(uint32_t hz) {
  std::lock_guard lock(owner_->mutex_);
  if (!(desc_.flags & kBufferCtrlFrequency) || (desc_.flags & kBufferPrimary)) {
    return SoundResult::ControlUnavailable;
  }
  if (hz != kFrequencyOriginal && (hz < kFrequencyMin || hz > kFrequencyMax)) {
    return SoundResult::InvalidParam;
  }
  frequency_ = hz;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::getFrequency(uint32_t* hz) const {
  std::lock_guard lock(owner_->mutex_);
  if (!hz) return SoundResult::InvalidParam;
  *hz = frequency_ == kFrequencyOriginal ? desc_.format.samplesPerSec : frequency_;
  return SoundResult::Ok;
}

// Only recorded, for getFormat() to return: mix() writes 16-bit stereo at the configured output
// rate whatever the primary format says.
SoundResult SoundBuffer::setFormat(const WaveFormat& format) {
  std::lock_guard lock(owner_->mutex_);
  if (!(desc_.flags & kBufferPrimary)) return SoundResult::InvalidCall;
  if (owner_->cooperativeLevel_ < kCoopPriority) return SoundResult::PriorityLevelNeeded;
  if (!ValidFormat(format)) return SoundResult::InvalidParam;
  desc_.format = format;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::getFormat(WaveFormat* format) const {
  std::lock_guard lock(owner_->mutex_);
  if (!format) return SoundResult::InvalidParam;
  *format = desc_.format;
  return SoundResult::Ok;
}

// Reports byte offsets, while the position is kept in frames. Either pointer may be null. The
// primary buffer has no data to move through and stays at 0.
SoundResult SoundBuffer::getCurrentPosition(uint32_t* play, uint32_t* write) const {
  std::lock_guard lock(owner_->mutex_);
  if (desc_.flags & kBufferPrimary) {
    if (play) *play = 0;
    if (write) *write = 0;
    return SoundResult::Ok;
  }
  uint32_t size = static_cast<uint32_t>(data_.size());
  uint32_t align = desc_.format.blockAlign;
  uint32_t p = static_cast<uint32_t>((position_ >> 32) * align);
  // A looping position may rest at or past the end until the next mix wraps it, and must not be
  // reported as an offset outside the buffer.
  if (p >= size) p = 0;
  uint32_t w = p;
  if (status_ & kStatusPlaying) {
    // The mixer has already taken about 20 ms beyond the play cursor.
    uint64_t rate = frequency_ ? frequency_ : desc_.format.samplesPerSec;
    // 20 ms rounded up to whole frames: at 11025 Hz, (220500 + 999) / 1000 = 221 frames, which is
    // 442 bytes for 16-bit mono.
    uint64_t ahead = (rate * 20 + 999) / 1000 * align;
    w = static_cast<uint32_t>((p + ahead) % size);
  }
  if (play) *play = p;
  if (write) *write = w;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::setCurrentPosition(uint32_t play) {
  std::lock_guard lock(owner_->mutex_);
  if (desc_.flags & kBufferPrimary) return SoundResult::InvalidCall;
  if (play >= data_.size()) return SoundResult::InvalidParam;
  // Rounds down to a whole frame: byte 7 with 4-byte frames becomes frame 1, byte 4. The fraction
  // is cleared as well.
  position_ = uint64_t{play / desc_.format.blockAlign} << 32;
  return SoundResult::Ok;
}

SoundResult SoundBuffer::lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1,
                              void** part2, uint32_t* bytes2, uint32_t flags) {
  std::unique_lock guard(owner_->mutex_);
  if (desc_.flags & kBufferPrimary) return SoundResult::InvalidCall;
  if (!part1 || !bytes1) return SoundResult::InvalidParam;
  if (lost_) return SoundResult::BufferLost;
  if (locked_) return SoundResult::InvalidCall;
  uint32_t size = static_cast<uint32_t>(data_.size());
  if (flags & kLockEntireBuffer) {
    offset = 0;
    bytes = size;
  } else if (flags & kLockFromWriteCursor) {
    guard.unlock();
    uint32_t write = 0;
    getCurrentPosition(nullptr, &write);
    guard.lock();
    offset = write;
  }
  if (bytes == 0 || bytes > size || offset >= size) return SoundResult::InvalidParam;
  // A range that passes the end continues at the start. With 1000 bytes of data, offset 900 and
  // 300 bytes asked for, the first part is 100 bytes and the second 200.
  uint32_t first = std::min(bytes, size - offset);
  uint32_t second = bytes - first;
  if (second != 0 && (!part2 || !bytes2)) return SoundResult::InvalidParam;
  // The caller gets a copy, not the data itself, so the mixer goes on playing the old samples
  // until unlock(). The copy starts out with the current contents, so bytes the caller leaves
  // alone are written back as they were at lock time. The two parts lie one after the other in it.
  staging_.assign(bytes, 0);
  std::memcpy(staging_.data(), data_.data() + offset, first);
  if (second) std::memcpy(staging_.data() + first, data_.data(), second);
  locked_ = true;
  lockOffset_ = offset;
  lockBytes1_ = first;
  lockBytes2_ = second;
  *part1 = staging_.data();
  *bytes1 = first;
  if (part2) *part2 = second ? staging_.data() + first : nullptr;
  if (bytes2) *bytes2 = second;
  return SoundResult::Ok;
}

// Takes the pointers that lock() handed out and refuses others, leaving the buffer locked. Only
// the byte counts given here are copied back, capped at what was locked; with a null second part,
// nothing is written to the start of the buffer. Afterwards the staging memory is given up and the
// caller's pointers must not be used.
SoundResult SoundBuffer::unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2) {
  std::lock_guard lock(owner_->mutex_);
  if (!locked_ || part1 != staging_.data()) return SoundResult::InvalidParam;
  if (part2 && part2 != staging_.data() + lockBytes1_) return SoundResult::InvalidParam;
  uint32_t first = std::min(bytes1, lockBytes1_);
  uint32_t second = part2 ? std::min(bytes2, lockBytes2_) : 0;
  std::memcpy(data_.data() + lockOffset_, staging_.data(), first);
  if (second) std::memcpy(data_.data(), staging_.data() + lockBytes1_, second);
  locked_ = false;
  staging_.clear();
  return SoundResult::Ok;
}

// The returned object is a member of this buffer and goes away with it. The primary buffer has no
// placement of its own; with the 3D flag it leads to the listener instead.
Sound3DBuffer* SoundBuffer::query3D() {
  if ((desc_.flags & kBufferCtrl3D) && !(desc_.flags & kBufferPrimary)) return &buffer3D_;
  return nullptr;
}

SoundListener* SoundBuffer::queryListener() {
  if ((desc_.flags & kBufferCtrl3D) && (desc_.flags & kBufferPrimary)) {
    return &owner_->listenerObject_;
  }
  return nullptr;
}

// Offered only on buffers that have a 3D interface, and only when the device is configured as
// environmental. All of them return the device's one property set, so a record set through one
// buffer is read back through the others.
SoundPropertySet* SoundBuffer::queryPropertySet() {
  if (owner_->config_.environmental && query3D()) return &owner_->propertySet_;
  return nullptr;
}

// Destroys this buffer, so the caller's pointer and the objects queried from it are dead
// afterwards. The guard refers to the mutex in the device, not to this object, and can still
// unlock it at the end.
void SoundBuffer::release() {
  std::lock_guard lock(owner_->mutex_);
  owner_->releaseLocked(this);
}

// ---------------------------------------------------------------------------
// Sound3DBuffer

template <typename Fn>
SoundResult Sound3DBuffer::change(Apply apply, Fn&& edit) {
  // All setters of this class come through here. The edit is first tried on a copy of the deferred
  // set, so a refused value changes nothing.
  SoundBuffer& b = *owner_;
  std::lock_guard lock(b.owner_->mutex_);
  Buffer3DParams candidate = b.deferred3D_;
  edit(candidate);
  if (!ValidParams(candidate)) return SoundResult::InvalidParam;
  if (apply == Apply::Deferred) {
    b.deferred3D_ = candidate;
    b.hasDeferred3D_ = true;
  } else {
    // An immediate edit goes to both sets: without the second, a later commit would bring back the
    // old value. Running the edit again, instead of copying the candidate, keeps other fields that
    // are still deferred from taking effect early.
    edit(b.now3D_);
    edit(b.deferred3D_);
  }
  return SoundResult::Ok;
}

SoundResult Sound3DBuffer::setPosition(Vector3 v, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.position = v; });
}
SoundResult Sound3DBuffer::setVelocity(Vector3 v, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.velocity = v; });
}
SoundResult Sound3DBuffer::setConeAngles(uint32_t inside, uint32_t outside, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) {
    p.insideConeAngle = inside;
    p.outsideConeAngle = outside;
  });
}
SoundResult Sound3DBuffer::setConeOrientation(Vector3 v, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.coneOrientation = v; });
}
SoundResult Sound3DBuffer::setConeOutsideVolume(int32_t volume, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.coneOutsideVolume = volume; });
}
SoundResult Sound3DBuffer::setMinDistance(float d, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.minDistance = d; });
}
SoundResult Sound3DBuffer::setMaxDistance(float d, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.maxDistance = d; });
}
SoundResult Sound3DBuffer::setMode(Mode3D mode, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p.mode = mode; });
}
SoundResult Sound3DBuffer::setAllParameters(const Buffer3DParams& all, Apply apply) {
  return change(apply, [&](Buffer3DParams& p) { p = all; });
}

// Returns the values in effect; deferred ones show up only after a commit.
Buffer3DParams Sound3DBuffer::parameters() const {
  std::lock_guard lock(owner_->owner_->mutex_);
  return owner_->now3D_;
}

// ---------------------------------------------------------------------------
// SoundListener

namespace {

bool ValidListener(const ListenerParams& p) {
  if (!Finite(p.position) || !Finite(p.velocity) || !Finite(p.front) || !Finite(p.top)) {
    return false;
  }
  // Orientation vectors must be usable: non-zero and not parallel.
  if (Length(Cross(p.front, p.top)) <= 0.0f) return false;
  return std::isfinite(p.distanceFactor) && p.distanceFactor > 0.0f &&
         std::isfinite(p.rolloffFactor) && p.rolloffFactor >= 0.0f && p.rolloffFactor <= 10.0f &&
         std::isfinite(p.dopplerFactor) && p.dopplerFactor >= 0.0f && p.dopplerFactor <= 10.0f;
}

}  // namespace

template <typename Fn>
SoundResult SoundListener::change(Apply apply, Fn&& edit) {
  // Works as for the 3D buffers: test on a copy, then defer, or apply the edit to both the current
  // and the deferred settings.
  SoundDevice& d = *owner_;
  std::lock_guard lock(d.mutex_);
  ListenerParams candidate = d.deferredListener_;
  edit(candidate);
  if (!ValidListener(candidate)) return SoundResult::InvalidParam;
  if (apply == Apply::Deferred) {
    d.deferredListener_ = candidate;
    d.hasDeferredListener_ = true;
  } else {
    edit(d.listener_);
    edit(d.deferredListener_);
  }
  return SoundResult::Ok;
}

SoundResult SoundListener::setPosition(Vector3 v, Apply apply) {
  return change(apply, [&](ListenerParams& p) { p.position = v; });
}
SoundResult SoundListener::setVelocity(Vector3 v, Apply apply) {
  return change(apply, [&](ListenerParams& p) { p.velocity = v; });
}
// Both vectors change in one edit. Set one after the other, a turn could pass through a parallel
// pair and be refused.
SoundResult SoundListener::setOrientation(Vector3 front, Vector3 top, Apply apply) {
  return change(apply, [&](ListenerParams& p) {
    p.front = front;
    p.top = top;
  });
}
SoundResult SoundListener::setDistanceFactor(float f, Apply apply) {
  return change(apply, [&](ListenerParams& p) { p.distanceFactor = f; });
}
SoundResult SoundListener::setRolloffFactor(float f, Apply apply) {
  return change(apply, [&](ListenerParams& p) { p.rolloffFactor = f; });
}
SoundResult SoundListener::setDopplerFactor(float f, Apply apply) {
  return change(apply, [&](ListenerParams& p) { p.dopplerFactor = f; });
}

// Brings the listener and all buffers up to date under one lock, so a mix sees either none or all
// of the deferred changes. Sets without pending changes are left alone.
SoundResult SoundListener::commitDeferredSettings() {
  std::lock_guard lock(owner_->mutex_);
  if (owner_->hasDeferredListener_) owner_->listener_ = owner_->deferredListener_;
  owner_->hasDeferredListener_ = false;
  for (auto& b : owner_->buffers_) {
    if (b->hasDeferred3D_) b->now3D_ = b->deferred3D_;
    b->hasDeferred3D_ = false;
  }
  return SoundResult::Ok;
}

ListenerParams SoundListener::parameters() const {
  std::lock_guard lock(owner_->mutex_);
  return owner_->listener_;
}

// ---------------------------------------------------------------------------
// SoundPropertySet

SoundResult SoundPropertySet::querySupport(uint32_t property, uint32_t* support) const {
  if (!support) return SoundResult::InvalidParam;
  if (property != kEnvironmentAllParameters) return SoundResult::Unsupported;
  *support = kPropertySupportGet | kPropertySupportSet;
  return SoundResult::Ok;
}

// Wants exactly one full record. It is kept as raw bytes, unchecked, and neither mix() nor
// gainsFor() reads it.
SoundResult SoundPropertySet::set(uint32_t property, const void* data, size_t bytes) {
  if (property != kEnvironmentAllParameters) return SoundResult::Unsupported;
  if (!data || bytes != kEnvironmentRecordBytes) return SoundResult::InvalidParam;
  std::lock_guard lock(owner_->mutex_);
  auto* p = static_cast<const uint8_t*>(data);
  owner_->environment_.assign(p, p + bytes);
  return SoundResult::Ok;
}

SoundResult SoundPropertySet::get(uint32_t property, void* data, size_t bytes) const {
  if (property != kEnvironmentAllParameters) return SoundResult::Unsupported;
  if (!data || bytes < kEnvironmentRecordBytes) return SoundResult::InvalidParam;
  std::lock_guard lock(owner_->mutex_);
  // Until a record has been set the caller gets zeros. A larger destination is allowed, but only
  // the record's own size is written.
  std::memset(data, 0, kEnvironmentRecordBytes);
  if (!owner_->environment_.empty()) {
    std::memcpy(data, owner_->environment_.data(), kEnvironmentRecordBytes);
  }
  return SoundResult::Ok;
}

// ---------------------------------------------------------------------------
// SoundDevice

SoundDevice::SoundDevice(const SoundDeviceConfig& config)
    : config_(config), listenerObject_(this), propertySet_(this) {
  if (config_.outputRate < kFrequencyMin || config_.outputRate > kFrequencyMax) {
    config_.outputRate = 44100;
  }
  // Edits start from the deferred copy, so it must begin equal to the settings in effect.
  deferredListener_ = listener_;
}

SoundDevice::~SoundDevice() {
  // Stop the audio thread before anything it reads goes away.
  if (output_.close) output_.close(output_.handle);
}

void SoundDevice::attachOutput(AudioOutput output) {
  std::lock_guard lock(mutex_);
  output_ = output;
}

// Null and repeated sources are ignored, so a source is mixed once per block. The device does not
// own sources: one must be detached before it is destroyed.
void SoundDevice::attachSource(MixSource* source) {
  std::lock_guard lock(mutex_);
  if (source && std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
    sources_.push_back(source);
  }
}

// Waits for a running mix() through the mutex, so once this returns the source is no longer
// called. Unknown sources do no harm.
void SoundDevice::detachSource(MixSource* source) {
  std::lock_guard lock(mutex_);
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

SoundResult SoundDevice::setCooperativeLevel(uint32_t level) {
  std::lock_guard lock(mutex_);
  if (faults_.failCooperativeLevel) return SoundResult::InvalidCall;
  if (level < kCoopNormal || level > 3) return SoundResult::InvalidParam;
  cooperativeLevel_ = level;
  return SoundResult::Ok;
}

SoundResult SoundDevice::getCaps(SoundDeviceCaps* caps) const {
  if (!caps) return SoundResult::InvalidParam;
  *caps = SoundDeviceCaps{};
  caps->flags = kCapsPrimaryMono | kCapsPrimaryStereo | kCapsPrimary8Bit | kCapsPrimary16Bit |
                kCapsContinuousRate | kCapsSecondaryMono | kCapsSecondaryStereo |
                kCapsSecondary8Bit | kCapsSecondary16Bit;
  caps->minSecondarySampleRate = kFrequencyMin;
  caps->maxSecondarySampleRate = kFrequencyMax;
  caps->primaryBuffers = 1;
  return SoundResult::Ok;
}

SoundResult SoundDevice::createBuffer(const BufferDesc& desc, SoundBuffer** out) {
  if (!out) return SoundResult::InvalidParam;
  *out = nullptr;
  std::lock_guard lock(mutex_);
  // Level 0 means that no cooperative level has been set yet; secondary buffers can be made
  // without one.
  if (cooperativeLevel_ == 0 && (desc.flags & kBufferPrimary)) {
    return SoundResult::PriorityLevelNeeded;
  }
  if (faults_.failCreateAll) return SoundResult::OutOfMemory;
  uint32_t mask = faults_.failCreateFlagsMask;
  // Fails only requests that contain all the flags in the mask; an empty mask fails none.
  if (mask != 0 && (desc.flags & mask) == mask) return SoundResult::Unsupported;

  if (desc.flags & kBufferPrimary) {
    if (desc.bytes != 0 || (desc.flags & (kBufferCtrlFrequency | kBufferStatic))) {
      return SoundResult::InvalidParam;
    }
    // There is one primary buffer at a time. A further request gets the existing one, with the
    // flags it was first created with.
    if (primary_) {
      *out = primary_;
      return SoundResult::Ok;
    }
    BufferDesc primaryDesc = desc;
    // Starts as 8-bit stereo PCM at 22050 Hz, with 2-byte frames; the caller's format is ignored,
    // and setFormat() changes it later.
    primaryDesc.format = WaveFormat{1, 2, 22050, 22050 * 2, 2, 8};
    buffers_.push_back(std::unique_ptr<SoundBuffer>(new SoundBuffer(this, primaryDesc)));
    primary_ = buffers_.back().get();
    *out = primary_;
    return SoundResult::Ok;
  }

  if (!ValidFormat(desc.format)) return SoundResult::InvalidParam;
  // Four bytes hold one frame of the largest accepted format, 16-bit stereo, so a secondary buffer
  // is never without a frame. The upper limit keeps the frame count below 2^28, which leaves the
  // 32.32 position ample headroom.
  if (desc.bytes < 4 || desc.bytes > 0x0FFFFFFF) return SoundResult::InvalidParam;
  // A 3D buffer must be mono and without pan control, because its left and right levels come from
  // its position.
  if ((desc.flags & kBufferCtrl3D) &&
      (desc.format.channels != 1 || (desc.flags & kBufferCtrlPan))) {
    return SoundResult::InvalidParam;
  }
  buffers_.push_back(std::unique_ptr<SoundBuffer>(new SoundBuffer(this, desc)));
  *out = buffers_.back().get();
  return SoundResult::Ok;
}

// The caller must hold the mutex. primary_ points into buffers_ without owning, so it is cleared
// before the erase would leave it dangling.
void SoundDevice::releaseLocked(SoundBuffer* b) {
  if (b == primary_) primary_ = nullptr;
  auto it = std::find_if(buffers_.begin(), buffers_.end(),
                         [b](const std::unique_ptr<SoundBuffer>& p) { return p.get() == b; });
  if (it != buffers_.end()) buffers_.erase(it);
}

std::vector<uint8_t> SoundDevice::environmentRecord() const {
  std::lock_guard lock(mutex_);
  return environment_;
}

size_t SoundDevice::bufferCount() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

// Stops and marks all buffers except the primary one. Until restore() clears the mark, play() and
// lock() refuse them and mix() passes them over.
void SoundDevice::loseAllBuffers() {
  std::lock_guard lock(mutex_);
  for (auto& b : buffers_) {
    if (b.get() != primary_) {
      b->lost_ = true;
      b->status_ = 0;
    }
  }
}

void SoundDevice::setFaults(const Faults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

// Stereo gains of one buffer: its volume and pan, the primary buffer's
// volume and pan, and for 3D buffers the distance, cone and direction
// relative to the listener.
void SoundDevice::gainsFor(const SoundBuffer& b, float* left, float* right) const {
  // The caller holds the mutex. Gains multiply, so decibels add up: a buffer at -600 under a
  // primary at -600 ends at about a quarter. Pan only turns down the far side; a negative pan
  // lowers the right one.
  float g = VolumeToGain(b.volume_);
  float l = 1.0f, r = 1.0f;
  if (primary_) {
    if (primary_->desc_.flags & kBufferCtrlVolume) g *= VolumeToGain(primary_->volume_);
    if (primary_->desc_.flags & kBufferCtrlPan) {
      if (primary_->pan_ < 0) r *= VolumeToGain(primary_->pan_);
      if (primary_->pan_ > 0) l *= VolumeToGain(-primary_->pan_);
    }
  }
  if (b.desc_.flags & kBufferCtrlPan) {
    if (b.pan_ < 0) r *= VolumeToGain(b.pan_);
    if (b.pan_ > 0) l *= VolumeToGain(-b.pan_);
  }
  // Without a primary buffer that has 3D control there is no listener, and 3D buffers play with
  // volume and pan alone.
  bool listener = primary_ && (primary_->desc_.flags & kBufferCtrl3D);
  if ((b.desc_.flags & kBufferCtrl3D) && listener && b.now3D_.mode != Mode3D::Disable) {
    const Buffer3DParams& p = b.now3D_;
    const ListenerParams& L = listener_;
    // The vector from the listener to the source. In head-relative mode the position already is
    // that vector.
    Vector3 rel = p.mode == Mode3D::HeadRelative ? p.position : Sub(p.position, L.position);
    float d = Length(rel);
    float minD = p.minDistance;
    // Lifts a maximum that lies below the minimum, so the capped distance never falls under the
    // minimum. Past the maximum the level stops falling, or the buffer goes silent if its flag
    // asks for that.
    float maxD = std::max(p.maxDistance, minD);
    if (d > maxD) {
      if (b.desc_.flags & kBufferMute3DAtMaxDistance) g = 0.0f;
      d = maxD;
    }
    // The usual inverse-distance law: 6 dB per doubling of the distance
    // beyond the minimum at a roll-off factor of 1.
    if (d > minD) g *= std::pow(minD / d, L.rolloffFactor);
    // Cone: full volume inside half the inner angle, the outside volume
    // beyond half the outer angle, a blend in decibels between.
    float coneLen = Length(p.coneOrientation);
    if (coneLen > 0.0f && d > 0.0f && (p.insideConeAngle < 360 || p.outsideConeAngle < 360)) {
      // The cosine of the angle between the cone's axis and the direction from the source to the
      // listener, hence the minus sign. The angle is doubled below because the cone angles are
      // full widths. For a cone of 60 and 120 degrees with an outside volume of -2000, a listener
      // 45 degrees off the axis gives 90, halfway, so -1000 or a gain of about 0.32.
      float c = -Dot(rel, p.coneOrientation) / (Length(rel) * coneLen);
      float angle = std::acos(std::clamp(c, -1.0f, 1.0f)) * 2.0f * 57.29578f;
      float in = static_cast<float>(p.insideConeAngle);
      float outA = std::max(in, static_cast<float>(p.outsideConeAngle));
      float mb = 0.0f;
      if (angle >= outA) {
        mb = static_cast<float>(p.coneOutsideVolume);
      } else if (angle > in) {
        mb = p.coneOutsideVolume * (angle - in) / (outA - in);
      }
      g *= VolumeToGain(static_cast<int32_t>(mb));
    }
    // Direction: the share of the listener's right axis, a linear law that
    // keeps a source straight ahead at full level on both sides.
    if (Length(rel) > 0.0f) {
      // With top +y and front +z this gives +x, so the axes are left-handed. Head-relative
      // positions use x directly as the right axis.
      Vector3 rightAxis = Cross(L.top, L.front);
      float rl = Length(rightAxis);
      float side = p.mode == Mode3D::HeadRelative ? rel.x / Length(rel)
                                                  : Dot(rel, rightAxis) / (rl * Length(rel));
      side = std::clamp(side, -1.0f, 1.0f);
      // At side 0 both factors are 1; at 0.5 the left drops to 0.5 while the right stays at 1; at
      // 1 the left is silent.
      l *= std::min(1.0f, 1.0f - side);
      r *= std::min(1.0f, 1.0f + side);
    }
  }
  *left = g * l;
  *right = g * r;
}

void SoundDevice::mixBuffer(SoundBuffer& b, float* acc, size_t frames) {
  const WaveFormat& f = b.desc_.format;
  // Bytes after the last whole frame are not played.
  uint32_t count = static_cast<uint32_t>(b.data_.size() / f.blockAlign);
  if (count == 0) return;
  float gl, gr;
  gainsFor(b, &gl, &gr);
  uint64_t rate = b.frequency_ ? b.frequency_ : f.samplesPerSec;
  // Source frames per output frame in 32.32 form: 22050 Hz data at a 44100 Hz output gives
  // 0x80000000, half a frame.
  uint64_t step = (rate << 32) / config_.outputRate;
  bool looping = b.status_ & kStatusLooping;
  auto run = [&](auto mixer) {
    return mixer(b.data_.data(), count, looping, b.position_, step, gl, gr, acc, frames);
  };
  bool playing;
  if (f.bitsPerSample == 8) {
    // The sample format is chosen once per block through the template, not per sample.
    playing = f.channels == 2 ? run(MixFrames<8, 2>) : run(MixFrames<8, 1>);
  } else {
    playing = f.channels == 2 ? run(MixFrames<16, 2>) : run(MixFrames<16, 1>);
  }
  // A one-shot that ran out stops and rewinds, so the next play() starts from the beginning.
  if (!playing) {
    b.status_ = 0;
    b.position_ = 0;
  }
}

// Fills `frames` interleaved stereo frames. The mutex is held for the whole block, so calls that
// change buffers wait for it, and so does anything a slow source delays.
void SoundDevice::mix(int16_t* out, size_t frames) {
  std::lock_guard lock(mutex_);
  scratch_.assign(frames * 2, 0.0f);
  for (auto& b : buffers_) {
    // The primary buffer has no samples and acts only through gainsFor().
    if (b.get() == primary_ || b->lost_ || !(b->status_ & kStatusPlaying)) continue;
    mixBuffer(*b, scratch_.data(), frames);
  }
  // Sources add to the same sums as the buffers, in the same 16-bit scale, and so are not affected
  // by the primary volume.
  for (MixSource* source : sources_) source->mixInto(scratch_.data(), frames, config_.outputRate);
  for (size_t i = 0; i < frames * 2; ++i) {
    // Limiting comes after everything is added: 30000 + 10000 - 15000 comes out as 25000 unharmed,
    // while a final sum of 40000 is held at 32767.
    float v = std::round(scratch_[i]);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
  }
}

}  // namespace platform
