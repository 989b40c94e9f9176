#pragma once
// The sound device stand-in: buffers shaped like the ones the sound layer
// was written against (a primary buffer with a 3D listener, secondary
// buffers with two-part locks, play and write cursors, volume in hundredths
// of a decibel, pan, frequency, 3D buffers with deferred settings) mixed in
// software by our own mixer. A real back end (SDL audio, in the
// platform_sdl_audio library) pulls `SoundDevice::mix` from its audio
// thread; tests pull it by hand, so nothing here needs an audio driver.
//
// Thread safety: every public call takes the device's one mutex, so the
// audio thread and the game thread share nothing else. A lock hands out a
// staging copy of the locked bytes, copied back under the mutex by the
// unlock, so the mixer never reads memory the game is writing.
//
// Objects are owned by the device; a buffer lives until `release()` or the
// device's destruction, and every pointer to it is dead afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Results of every call; nothing stores them, so only Ok has a fixed value.
enum class SoundResult : int32_t {
  Ok = 0,
  InvalidParam,         // a value out of range or a bad pointer
  InvalidCall,          // not allowed in this state (a second lock, a primary-only call)
  ControlUnavailable,   // the buffer was made without that control
  BufferLost,           // the buffer must be restored first
  PriorityLevelNeeded,  // the cooperative level is too low
  OutOfMemory,
  Unsupported,  // an unknown property, or a fault injected by a test
};
inline bool Succeeded(SoundResult r) { return r == SoundResult::Ok; }

// Buffer capability bits (the values stored settings and callers use).
inline constexpr uint32_t kBufferPrimary = 0x1;
inline constexpr uint32_t kBufferStatic = 0x2;
inline constexpr uint32_t kBufferLocSoftware = 0x8;
inline constexpr uint32_t kBufferCtrl3D = 0x10;
inline constexpr uint32_t kBufferCtrlFrequency = 0x20;
inline constexpr uint32_t kBufferCtrlPan = 0x40;
inline constexpr uint32_t kBufferCtrlVolume = 0x80;
inline constexpr uint32_t kBufferGetCurrentPosition2 = 0x10000;
inline constexpr uint32_t kBufferMute3DAtMaxDistance = 0x20000;

// Status bits.
inline constexpr uint32_t kStatusPlaying = 0x1;
inline constexpr uint32_t kStatusBufferLost = 0x2;
inline constexpr uint32_t kStatusLooping = 0x4;

// Play and lock flags.
inline constexpr uint32_t kPlayLooping = 0x1;
inline constexpr uint32_t kLockFromWriteCursor = 0x1;
inline constexpr uint32_t kLockEntireBuffer = 0x2;

// Cooperative levels.
inline constexpr uint32_t kCoopNormal = 1;
inline constexpr uint32_t kCoopPriority = 2;

// Volume (hundredths of a decibel), pan and frequency limits.
inline constexpr int32_t kVolumeMax = 0;
inline constexpr int32_t kVolumeMin = -10000;
inline constexpr int32_t kPanLeft = -10000;
inline constexpr int32_t kPanRight = 10000;
inline constexpr uint32_t kFrequencyOriginal = 0;
inline constexpr uint32_t kFrequencyMin = 100;
inline constexpr uint32_t kFrequencyMax = 200000;

// 3D: apply now or at the listener's next commit; processing modes.
enum class Apply : uint32_t { Immediate = 0, Deferred = 1 };
enum class Mode3D : uint32_t { Normal = 0, HeadRelative = 1, Disable = 2 };

// Device capability flags, in the order the capability report lists them.
inline constexpr uint32_t kCapsPrimaryMono = 0x1;
inline constexpr uint32_t kCapsPrimaryStereo = 0x2;
inline constexpr uint32_t kCapsPrimary8Bit = 0x4;
inline constexpr uint32_t kCapsPrimary16Bit = 0x8;
inline constexpr uint32_t kCapsContinuousRate = 0x10;
inline constexpr uint32_t kCapsEmulDriver = 0x20;
inline constexpr uint32_t kCapsCertified = 0x40;
inline constexpr uint32_t kCapsSecondaryMono = 0x100;
inline constexpr uint32_t kCapsSecondaryStereo = 0x200;
inline constexpr uint32_t kCapsSecondary8Bit = 0x400;
inline constexpr uint32_t kCapsSecondary16Bit = 0x800;

struct WaveFormat {
  uint16_t formatTag = 1;  // 1 = PCM, the only one accepted
  uint16_t channels = 1;
  uint32_t samplesPerSec = 22050;
  uint32_t avgBytesPerSec = 22050;
  uint16_t blockAlign = 1;
  uint16_t bitsPerSample = 8;
};

struct BufferDesc {
  uint32_t flags = 0;
  uint32_t bytes = 0;  // 0 for the primary buffer
  WaveFormat format;   // ignored for the primary buffer
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
};

struct Buffer3DParams {
  Vector3 position;
  Vector3 velocity;
  uint32_t insideConeAngle = 360;   // degrees
  uint32_t outsideConeAngle = 360;  // degrees
  Vector3 coneOrientation{0, 0, 1};
  int32_t coneOutsideVolume = 0;  // hundredths of a decibel
  float minDistance = 1.0f;
  float maxDistance = 1e9f;
  Mode3D mode = Mode3D::Normal;
};

struct ListenerParams {
  Vector3 position;
  Vector3 velocity;
  Vector3 front{0, 0, 1};
  Vector3 top{0, 1, 0};
  float distanceFactor = 1.0f;
  float rolloffFactor = 1.0f;
  float dopplerFactor = 1.0f;
};

struct SoundDeviceCaps {
  uint32_t flags = 0;
  uint32_t minSecondarySampleRate = 0;
  uint32_t maxSecondarySampleRate = 0;
  uint32_t primaryBuffers = 0;
  uint32_t maxHwMixingAllBuffers = 0, maxHwMixingStaticBuffers = 0, maxHwMixingStreamingBuffers = 0;
  uint32_t freeHwMixingAllBuffers = 0, freeHwMixingStaticBuffers = 0,
           freeHwMixingStreamingBuffers = 0;
  uint32_t maxHw3DAllBuffers = 0, maxHw3DStaticBuffers = 0, maxHw3DStreamingBuffers = 0;
  uint32_t freeHw3DAllBuffers = 0, freeHw3DStaticBuffers = 0, freeHw3DStreamingBuffers = 0;
  uint32_t totalHwMemBytes = 0, freeHwMemBytes = 0, maxContigFreeHwMemBytes = 0;
  uint32_t unlockTransferRateHwBuffers = 0;
  uint32_t playCpuOverheadSwBuffers = 0;
};

// The environmental-reverb property set: one property (all listener
// parameters at once, a 112-byte record). The stand-in keeps the last
// record written so that callers can be checked; it adds no reverb.
inline constexpr uint32_t kEnvironmentAllParameters = 1;
inline constexpr size_t kEnvironmentRecordBytes = 112;
inline constexpr uint32_t kPropertySupportGet = 0x1;
inline constexpr uint32_t kPropertySupportSet = 0x2;

class SoundDevice;
class SoundBuffer;

class Sound3DBuffer {
 public:
  SoundResult setPosition(Vector3 v, Apply apply);
  SoundResult setVelocity(Vector3 v, Apply apply);
  SoundResult setConeAngles(uint32_t inside, uint32_t outside, Apply apply);
  SoundResult setConeOrientation(Vector3 v, Apply apply);
  SoundResult setConeOutsideVolume(int32_t volume, Apply apply);
  SoundResult setMinDistance(float d, Apply apply);
  SoundResult setMaxDistance(float d, Apply apply);
  SoundResult setMode(Mode3D mode, Apply apply);
  SoundResult setAllParameters(const Buffer3DParams& p, Apply apply);
  // The settings in force (not the deferred ones).
  Buffer3DParams parameters() const;

 private:
  friend class SoundBuffer;
  friend class SoundDevice;
  explicit Sound3DBuffer(SoundBuffer* owner) : owner_(owner) {}
  template <typename Fn>
  SoundResult change(Apply apply, Fn&& edit);
  SoundBuffer* owner_;
};

class SoundListener {
 public:
  SoundResult setPosition(Vector3 v, Apply apply);
  SoundResult setVelocity(Vector3 v, Apply apply);
  SoundResult setOrientation(Vector3 front, Vector3 top, Apply apply);
  SoundResult setDistanceFactor(float f, Apply apply);
  SoundResult setRolloffFactor(float f, Apply apply);
  SoundResult setDopplerFactor(float f, Apply apply);
  // Applies every deferred listener and 3D-buffer setting at once.
  SoundResult commitDeferredSettings();
  ListenerParams parameters() const;

 private:
  friend class SoundDevice;
  explicit SoundListener(SoundDevice* owner) : owner_(owner) {}
  template <typename Fn>
  SoundResult change(Apply apply, Fn&& edit);
  SoundDevice* owner_;
};

class SoundPropertySet {
 public:
  SoundResult querySupport(uint32_t property, uint32_t* support) const;
  SoundResult set(uint32_t property, const void* data, size_t bytes);
  SoundResult get(uint32_t property, void* data, size_t bytes) const;

 private:
  friend class SoundDevice;
  explicit SoundPropertySet(SoundDevice* owner) : owner_(owner) {}
  SoundDevice* owner_;
};

class SoundBuffer {
 public:
  SoundResult play(uint32_t flags);
  SoundResult stop();
  SoundResult getStatus(uint32_t* status) const;
  SoundResult restore();
  SoundResult setVolume(int32_t volume);  // kVolumeMin..kVolumeMax
  SoundResult getVolume(int32_t* volume) const;
  SoundResult setPan(int32_t pan);  // kPanLeft..kPanRight
  SoundResult getPan(int32_t* pan) const;
  SoundResult setFrequency(uint32_t hz);  // kFrequencyOriginal or Min..Max
  SoundResult getFrequency(uint32_t* hz) const;
  SoundResult setFormat(const WaveFormat& format);  // primary buffer only
  SoundResult getFormat(WaveFormat* format) const;
  // Byte offsets into the buffer: the play cursor and the write cursor
  // (where data may safely be written, about 20 ms ahead while playing).
  SoundResult getCurrentPosition(uint32_t* play, uint32_t* write) const;
  SoundResult setCurrentPosition(uint32_t play);
  // A lock of `bytes` from `offset` (wrapping at the end gives the second
  // part). The parts stay valid until the matching unlock.
  SoundResult lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                   uint32_t* bytes2, uint32_t flags);
  SoundResult unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
  // The 3D interface of a buffer made with kBufferCtrl3D, else nullptr.
  Sound3DBuffer* query3D();
  // The listener of a primary buffer made with kBufferCtrl3D, else nullptr.
  SoundListener* queryListener();
  // The environmental property set of a 3D buffer on an environmental
  // device, else nullptr.
  SoundPropertySet* queryPropertySet();
  void release();

 private:
  friend class SoundDevice;
  friend class Sound3DBuffer;
  friend class SoundListener;
  SoundBuffer(SoundDevice* owner, const BufferDesc& desc);

  SoundDevice* owner_;
  BufferDesc desc_;
  std::vector<uint8_t> data_;
  uint32_t status_ = 0;
  bool lost_ = false;
  int32_t volume_ = 0;
  int32_t pan_ = 0;
  uint32_t frequency_ = 0;
  uint64_t position_ = 0;  // play position in 32.32 fixed point frames
  Buffer3DParams now3D_;
  Buffer3DParams deferred3D_;
  bool hasDeferred3D_ = false;
  Sound3DBuffer buffer3D_;
  // The staging copy of an open lock.
  std::vector<uint8_t> staging_;
  uint32_t lockOffset_ = 0;
  uint32_t lockBytes1_ = 0, lockBytes2_ = 0;
  bool locked_ = false;
};

// What a device is made with.
struct SoundDeviceConfig {
  uint32_t outputRate = 44100;  // frames per second of `mix`
  bool environmental = false;   // offers the environmental property set
};

// What a real back end hands the device so that the device can stop it
// before it dies.
struct AudioOutput {
  void (*close)(void* handle) = nullptr;
  void* handle = nullptr;
};

// A stream the mixer pulls besides its buffers (CD audio, MIDI music). It
// adds `frames` stereo frames at `rate` frames a second into `acc` (left,
// right, on the 16-bit sample scale). Called on the mixing thread with the
// device's lock held: it must not call back into the device.
class MixSource {
 public:
  virtual ~MixSource() = default;
  virtual void mixInto(float* acc, size_t frames, uint32_t rate) = 0;
};

class SoundDevice {
 public:
  explicit SoundDevice(const SoundDeviceConfig& config);
  ~SoundDevice();
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  SoundResult setCooperativeLevel(uint32_t level);
  SoundResult getCaps(SoundDeviceCaps* caps) const;
  // Secondary buffers need the priority level only for the primary buffer;
  // a secondary of 0 bytes, a non-PCM or multi-channel-over-2 format, or a
  // rate outside Min..Max is InvalidParam.
  SoundResult createBuffer(const BufferDesc& desc, SoundBuffer** out);

  // Mixes `frames` stereo frames of signed 16-bit samples at the output
  // rate into `out` (2 x frames values), advancing every playing buffer.
  void mix(int16_t* out, size_t frames);
  uint32_t outputRate() const { return config_.outputRate; }

  void attachOutput(AudioOutput output);

  // Sources mixed after the buffers, until detached; detaching returns once
  // no mix is using the source.
  void attachSource(MixSource* source);
  void detachSource(MixSource* source);

  // The last record written to the environmental property set, empty when
  // none was written.
  std::vector<uint8_t> environmentRecord() const;
  size_t bufferCount() const;

  // Test hooks: make every secondary buffer report itself lost, or make the
  // next calls of a kind fail.
  void loseAllBuffers();
  struct Faults {
    uint32_t failCreateFlagsMask = 0;  // createBuffer fails when desc.flags covers it
    bool failCreateAll = false;
    bool failCooperativeLevel = false;
    bool failPrimaryPlay = false;
    bool failRestore = false;
  };
  void setFaults(const Faults& faults);

 private:
  friend class SoundBuffer;
  friend class Sound3DBuffer;
  friend class SoundListener;
  friend class SoundPropertySet;

  void releaseLocked(SoundBuffer* b);
  void mixBuffer(SoundBuffer& b, float* acc, size_t frames);
  void gainsFor(const SoundBuffer& b, float* left, float* right) const;

  mutable std::mutex mutex_;
  SoundDeviceConfig config_;
  uint32_t cooperativeLevel_ = 0;
  SoundBuffer* primary_ = nullptr;
  std::vector<std::unique_ptr<SoundBuffer>> buffers_;
  ListenerParams listener_;
  ListenerParams deferredListener_;
  bool hasDeferredListener_ = false;
  SoundListener listenerObject_;
  SoundPropertySet propertySet_;
  std::vector<uint8_t> environment_;
  Faults faults_;
  AudioOutput output_;
  std::vector<float> scratch_;
  std::vector<MixSource*> sources_;
};

// Amplitude factor of a volume in hundredths of a decibel (0 -> 1.0,
// -600 -> about 0.5, kVolumeMin and below -> 0).
float VolumeToGain(int32_t hundredthsOfDb);

}  // namespace platform
