/*
 * Drives the software mixer by hand and compares its output samples with values worked out on
 * paper, so no audio driver is needed. A typical test fills a buffer through lock and unlock, sets
 * its controls, starts it and pulls a few frames from the device on the test's own thread. The
 * shared fixture raises the cooperative level and makes the primary buffer before any secondary
 * one. Constant sample data makes the first output frame a direct reading of the gain, while the
 * cursor and resampling tests follow the play position instead.
 */
#include "platform/sound_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Serves as both the device output rate and the buffers' own rate, so one output frame consumes
// one buffer frame unless a test calls setFrequency.
constexpr uint32_t kRate = 8000;

WaveFormat Mono16(uint32_t rate = kRate) { return WaveFormat{1, 1, rate, rate * 2, 2, 16}; }

// The device owns every buffer, so the pointers kept here and those returned by Constant die with
// the Rig.
struct Rig {
  SoundDevice device{SoundDeviceConfig{kRate, false}};
  SoundBuffer* primary = nullptr;
  SoundListener* listener = nullptr;

  Rig() {
    // Checks here and in Constant use EXPECT because ASSERT expands to a plain return, which does
    // not compile in a constructor or in a function returning a value.
    EXPECT_TRUE(Succeeded(device.setCooperativeLevel(kCoopPriority)));
    BufferDesc p;
    p.flags = kBufferPrimary | kBufferCtrl3D | kBufferCtrlVolume | kBufferCtrlPan;
    EXPECT_TRUE(Succeeded(device.createBuffer(p, &primary)));
    // Non-null only because the primary was made with kBufferCtrl3D.
    listener = primary->queryListener();
  }

  // A buffer of `frames` 16-bit samples all equal to `value`.
  SoundBuffer* Constant(int16_t value, uint32_t frames, uint32_t flags) {
    BufferDesc d;
    d.flags = flags;
    d.bytes = frames * 2;
    d.format = Mono16();
    SoundBuffer* b = nullptr;
    EXPECT_TRUE(Succeeded(device.createBuffer(d, &b)));
    void* p1;
    uint32_t n1;
    // With kLockEntireBuffer the offset and size are passed as 0. A lock of the whole buffer has
    // no wrapped part, so the second pair of outputs may be null.
    EXPECT_TRUE(Succeeded(b->lock(0, 0, &p1, &n1, nullptr, nullptr, kLockEntireBuffer)));
    auto* s = static_cast<uint8_t*>(p1);
    for (uint32_t i = 0; i < frames; ++i) {
      // Samples are stored low byte first whatever the host's byte order: 10000 is 0x2710 and
      // becomes 0x10, 0x27.
      s[2 * i] = static_cast<uint8_t>(value);
      s[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    }
    // The bytes written so far are in a staging copy; the mixer hears them only after this unlock.
    EXPECT_TRUE(Succeeded(b->unlock(p1, n1, nullptr, 0)));
    return b;
  }

  // Left and right output of the first frame of a short pull.
  std::pair<int, int> Pull(size_t frames = 16) {
    std::vector<int16_t> out(frames * 2);
    device.mix(out.data(), frames);
    return {out[0], out[1]};
  }
};

constexpr uint32_t k2D = kBufferCtrlVolume | kBufferCtrlPan | kBufferCtrlFrequency | kBufferStatic;
// Pan and frequency control are left out on purpose, as the range test expects both to be refused.
// The mute bit goes with the silence expected past the maximum distance.
constexpr uint32_t k3D =
    kBufferCtrl3D | kBufferCtrlVolume | kBufferStatic | kBufferMute3DAtMaxDistance;

TEST(SoundDeviceTest, VolumeAndPanAreHundredthsOfADecibel) {
  // A gain is 10^(v / 2000): -600 gives 0.5012, so 10000 becomes 5012. Pan only lowers the
  // opposite side and never raises the near one.
  struct Case {
    int32_t volume, pan;
    double left, right;
  } cases[] = {
      {0, 0, 10000, 10000},    {-600, 0, 5012, 5012},  // -6 dB is about half
      {-2000, 0, 1000, 1000},                          // -20 dB is a tenth
      {0, -2000, 10000, 1000},                         // a pan to the left lowers the right side
      {0, 2000, 1000, 10000},  {-10000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new device for each case keeps the still looping buffer of the previous case out of the
    // sum.
    Rig rig;
    SoundBuffer* b = rig.Constant(10000, 64, k2D);
    ASSERT_TRUE(Succeeded(b->setVolume(c.volume)));
    ASSERT_TRUE(Succeeded(b->setPan(c.pan)));
    ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
    auto [l, r] = rig.Pull();
    EXPECT_NEAR(l, c.left, 2) << "volume " << c.volume << " pan " << c.pan;
    EXPECT_NEAR(r, c.right, 2) << "volume " << c.volume << " pan " << c.pan;
  }
}

TEST(SoundDeviceTest, RangesAndControlsAreChecked) {
  Rig rig;
  SoundBuffer* b = rig.Constant(0, 16, k2D);
  EXPECT_EQ(b->setVolume(1), SoundResult::InvalidParam);
  EXPECT_EQ(b->setVolume(-10001), SoundResult::InvalidParam);
  EXPECT_EQ(b->setPan(10001), SoundResult::InvalidParam);
  EXPECT_EQ(b->setFrequency(99), SoundResult::InvalidParam);
  EXPECT_EQ(b->setFrequency(200001), SoundResult::InvalidParam);
  SoundBuffer* b3 = rig.Constant(0, 16, k3D);
  // Zero is a valid pan, so the refusal can only come from the missing control.
  EXPECT_EQ(b3->setPan(0), SoundResult::ControlUnavailable) << "a 3D buffer has no pan control";
  EXPECT_EQ(b3->setFrequency(8000), SoundResult::ControlUnavailable);
  EXPECT_EQ(b->query3D(), nullptr);
  EXPECT_NE(b3->query3D(), nullptr);
  EXPECT_EQ(b3->queryPropertySet(), nullptr) << "a plain device has no environmental set";

  BufferDesc bad;
  bad.bytes = 16;
  bad.format = Mono16();
  SoundBuffer* out = nullptr;
  bad.format.bitsPerSample = 24;
  // A block of 3 bytes matches 24-bit mono, which leaves the sample depth as the only thing wrong.
  bad.format.blockAlign = 3;
  EXPECT_EQ(rig.device.createBuffer(bad, &out), SoundResult::InvalidParam) << "24-bit data";
  bad.format = Mono16(0);
  EXPECT_EQ(rig.device.createBuffer(bad, &out), SoundResult::InvalidParam) << "rate 0";
  bad.format = Mono16();
  bad.bytes = 0;
  EXPECT_EQ(rig.device.createBuffer(bad, &out), SoundResult::InvalidParam) << "empty buffer";
  EXPECT_EQ(out, nullptr);
}

TEST(SoundDeviceTest, LockWrapsIntoTwoPartsAndUnlockWritesBack) {
  Rig rig;
  SoundBuffer* b = rig.Constant(0, 8, k2D);  // 16 bytes
  void *p1, *p2;
  uint32_t n1, n2;
  // 12 + 8 runs 4 bytes past the 16-byte end, so part one covers bytes 12 to 15 and part two bytes
  // 0 to 3.
  ASSERT_TRUE(Succeeded(b->lock(12, 8, &p1, &n1, &p2, &n2, 0)));
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(n2, 4u) << "the rest wraps to the start of the buffer";
  std::memset(p1, 0x11, n1);
  std::memset(p2, 0x22, n2);
  // The unlock below reuses these variables, so a refused lock that changed them would hand it the
  // wrong values.
  EXPECT_EQ(b->lock(0, 4, &p1, &n1, &p2, &n2, 0), SoundResult::InvalidCall) << "one lock at a time";
  ASSERT_TRUE(Succeeded(b->unlock(p1, n1, p2, n2)));
  ASSERT_TRUE(Succeeded(b->lock(0, 0, &p1, &n1, &p2, &n2, kLockEntireBuffer)));
  auto* bytes = static_cast<uint8_t*>(p1);
  EXPECT_EQ(n1, 16u);
  EXPECT_EQ(bytes[0], 0x22);
  EXPECT_EQ(bytes[3], 0x22);
  EXPECT_EQ(bytes[4], 0x00);
  EXPECT_EQ(bytes[12], 0x11);
  EXPECT_EQ(bytes[15], 0x11);
  ASSERT_TRUE(Succeeded(b->unlock(p1, n1, p2, n2)));
  // Tried after the unlock, since an open lock would be refused for a different reason. Offset 16
  // is the first one past the end.
  EXPECT_EQ(b->lock(16, 1, &p1, &n1, &p2, &n2, 0), SoundResult::InvalidParam);
  EXPECT_EQ(b->lock(0, 17, &p1, &n1, &p2, &n2, 0), SoundResult::InvalidParam);
}

TEST(SoundDeviceTest, CursorsAdvanceWithTheMixAndOneShotBuffersStop) {
  Rig rig;
  SoundBuffer* b = rig.Constant(1000, 100, k2D);  // 200 bytes
  uint32_t play, write, status;
  ASSERT_TRUE(Succeeded(b->getCurrentPosition(&play, &write)));
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u) << "a stopped buffer's write cursor is its play cursor";
  ASSERT_TRUE(Succeeded(b->play(0)));
  rig.Pull(40);
  ASSERT_TRUE(Succeeded(b->getCurrentPosition(&play, &write)));
  EXPECT_EQ(play, 80u) << "40 frames at the buffer's own rate";
  // 20 ms at 8000 Hz is 160 frames or 320 bytes, longer than the buffer itself: 80 + 320 = 400,
  // which wraps to 0.
  EXPECT_EQ(write, (80u + 160u * 2) % 200u) << "20 ms ahead while playing";
  // 40 + 60 lands exactly on frame 100, so the stop must happen on reaching the end, not on the
  // next pull.
  rig.Pull(60);
  ASSERT_TRUE(Succeeded(b->getStatus(&status)));
  EXPECT_EQ(status, 0u) << "a one-shot buffer stops at its end";

  ASSERT_TRUE(Succeeded(b->setFrequency(kRate * 2)));
  ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
  rig.Pull(70);
  ASSERT_TRUE(Succeeded(b->getCurrentPosition(&play, nullptr)));
  // 70 output frames consume 140 buffer frames, which is 40 frames into the second pass, or byte
  // 80. This holds only if the replay starts from the beginning.
  EXPECT_EQ(play, (140u % 100u) * 2) << "double frequency plays twice as fast and loops";
  ASSERT_TRUE(Succeeded(b->getStatus(&status)));
  EXPECT_EQ(status, kStatusPlaying | kStatusLooping);
}

TEST(SoundDeviceTest, ResamplingInterpolatesAcrossTheLoopPoint) {
  Rig rig;
  SoundBuffer* b = rig.Constant(0, 2, k2D);
  void* p;
  uint32_t n;
  // Bytes 2 and 3 are the second of the two samples; the first stays 0.
  ASSERT_TRUE(Succeeded(b->lock(2, 2, &p, &n, nullptr, nullptr, 0)));
  static_cast<uint8_t*>(p)[0] = 0x10;  // 10000 = 0x2710
  static_cast<uint8_t*>(p)[1] = 0x27;
  ASSERT_TRUE(Succeeded(b->unlock(p, n, nullptr, 0)));
  ASSERT_TRUE(Succeeded(b->setFrequency(kRate / 2)));
  ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
  std::vector<int16_t> out(12);
  rig.device.mix(out.data(), 6);
  std::vector<int16_t> left;
  for (size_t i = 0; i < out.size(); i += 2) left.push_back(out[i]);
  // The position steps by half a frame: 0, 0.5, 1, 1.5, then 0 again. At 1.5 the neighbour of the
  // last sample is the first, giving (10000 + 0) / 2.
  EXPECT_EQ(left, (std::vector<int16_t>{0, 5000, 10000, 5000, 0, 5000}))
      << "half speed: every other output frame lies halfway, the last blends into the first";
}

TEST(SoundDeviceTest, LostBuffersRefusePlayUntilRestored) {
  Rig rig;
  SoundBuffer* b = rig.Constant(1000, 16, k2D);
  rig.device.loseAllBuffers();
  uint32_t status = 0;
  ASSERT_TRUE(Succeeded(b->getStatus(&status)));
  EXPECT_EQ(status, kStatusBufferLost);
  EXPECT_EQ(b->play(0), SoundResult::BufferLost);
  ASSERT_TRUE(Succeeded(b->restore()));
  EXPECT_TRUE(Succeeded(b->play(0)));
}

TEST(SoundDeviceTest, DistanceAttenuatesAndMutesBeyondTheMaximum) {
  struct Case {
    float z;
    // The gain is minimum distance over distance, held at 1 inside the minimum. Distance 8 equals
    // the maximum and is still heard at 1/8; only 9 is silent.
    double expected;
  } cases[] = {{0.5f, 10000}, {1, 10000}, {2, 5000}, {4, 2500}, {8, 1250}, {9, 0}};
  for (const Case& c : cases) {
    Rig rig;
    SoundBuffer* b = rig.Constant(10000, 64, k3D);
    Sound3DBuffer* b3 = b->query3D();
    ASSERT_TRUE(Succeeded(b3->setPosition({0, 0, c.z}, Apply::Immediate)));
    ASSERT_TRUE(Succeeded(b3->setMinDistance(1, Apply::Immediate)));
    ASSERT_TRUE(Succeeded(b3->setMaxDistance(8, Apply::Immediate)));
    ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
    auto [l, r] = rig.Pull();
    EXPECT_NEAR(l, c.expected, 3) << "source straight ahead at " << c.z;
    EXPECT_NEAR(r, c.expected, 3) << "source straight ahead at " << c.z;
  }
}

TEST(SoundDeviceTest, ASourceToTheRightIsLouderOnTheRight) {
  Rig rig;
  SoundBuffer* b = rig.Constant(10000, 64, k3D);
  // At 0.5 the source is inside the default minimum distance of 1, so distance takes nothing away
  // and only the direction matters. The default listener faces +z with +y up, which puts +x on its
  // right.
  ASSERT_TRUE(Succeeded(b->query3D()->setPosition({0.5f, 0, 0}, Apply::Immediate)));
  ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
  auto [l, r] = rig.Pull();
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 10000);
}

TEST(SoundDeviceTest, ConesLowerSourcesFacingAway) {
  struct Case {
    float coneZ;  // the source sits at z = 0.5 in front of the listener
    // Seen from the source the listener lies towards -z. A cone along -z therefore points at it,
    // and one along +z is 180 degrees off, past the 90 degree half-angle of the outside cone, and
    // gets the full -600. A zero vector has no direction and leaves the volume alone.
    double expected;
  } cases[] = {{-1, 10000}, {1, 5012}, {0, 10000}};
  for (const Case& c : cases) {
    Rig rig;
    SoundBuffer* b = rig.Constant(10000, 64, k3D);
    Buffer3DParams p;
    p.position = {0, 0, 0.5f};
    p.insideConeAngle = 90;
    p.outsideConeAngle = 180;
    p.coneOrientation = {0, 0, c.coneZ};
    p.coneOutsideVolume = -600;
    ASSERT_TRUE(Succeeded(b->query3D()->setAllParameters(p, Apply::Immediate)));
    ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
    EXPECT_NEAR(rig.Pull().first, c.expected, 3) << "cone pointing to z " << c.coneZ;
  }
}

TEST(SoundDeviceTest, DeferredSettingsWaitForTheCommit) {
  Rig rig;
  SoundBuffer* b = rig.Constant(10000, 64, k3D);
  Sound3DBuffer* b3 = b->query3D();
  ASSERT_TRUE(Succeeded(b3->setPosition({0, 0, 4}, Apply::Deferred)));
  ASSERT_TRUE(Succeeded(rig.listener->setRolloffFactor(2, Apply::Deferred)));
  EXPECT_EQ(b3->parameters().position.z, 0) << "deferred position is not in force yet";
  ASSERT_TRUE(Succeeded(b->play(kPlayLooping)));
  // The source still sits at the listener's own position, so it plays at full level.
  EXPECT_NEAR(rig.Pull().first, 10000, 2);
  // One commit on the listener applies the buffer's pending position together with the listener's
  // own roll-off.
  ASSERT_TRUE(Succeeded(rig.listener->commitDeferredSettings()));
  EXPECT_EQ(b3->parameters().position.z, 4);
  EXPECT_EQ(rig.listener->parameters().rolloffFactor, 2);
  EXPECT_NEAR(rig.Pull().first, 625, 2) << "distance 4 at roll-off 2 is (1/4)^2";
}

TEST(SoundDeviceTest, InvalidThreeDValuesAreRefused) {
  Rig rig;
  Sound3DBuffer* b3 = rig.Constant(0, 16, k3D)->query3D();
  EXPECT_EQ(b3->setMinDistance(0, Apply::Immediate), SoundResult::InvalidParam);
  EXPECT_EQ(b3->setConeAngles(0, 361, Apply::Immediate), SoundResult::InvalidParam);
  // NaN fails every ordered comparison, so a check written as "below minimum or above maximum"
  // would let it through.
  EXPECT_EQ(b3->setPosition({NAN, 0, 0}, Apply::Immediate), SoundResult::InvalidParam);
  // Parallel vectors have a zero cross product, which leaves no left-right axis. The lengths
  // differ, so comparing the two for equality would not catch this.
  EXPECT_EQ(rig.listener->setOrientation({0, 0, 1}, {0, 0, 2}, Apply::Immediate),
            SoundResult::InvalidParam)
      << "parallel front and top vectors";
}

TEST(SoundDeviceTest, EnvironmentalDeviceKeepsTheLastListenerRecord) {
  // Rig builds a plain device, so this test makes its own. It needs no primary buffer, because the
  // property set is reached through a secondary 3D buffer.
  SoundDevice device(SoundDeviceConfig{kRate, true});
  ASSERT_TRUE(Succeeded(device.setCooperativeLevel(kCoopPriority)));
  BufferDesc d;
  d.flags = kBufferCtrl3D | kBufferLocSoftware;
  d.bytes = 4;
  d.format = WaveFormat{1, 1, 8000, 8000, 1, 8};
  SoundBuffer* b = nullptr;
  ASSERT_TRUE(Succeeded(device.createBuffer(d, &b)));
  SoundPropertySet* set = b->queryPropertySet();
  ASSERT_NE(set, nullptr);
  uint32_t support = 0;
  ASSERT_TRUE(Succeeded(set->querySupport(kEnvironmentAllParameters, &support)));
  EXPECT_EQ(support, kPropertySupportGet | kPropertySupportSet);
  std::vector<uint8_t> record(kEnvironmentRecordBytes, 7);
  // One byte short of the 112-byte record.
  EXPECT_EQ(set->set(kEnvironmentAllParameters, record.data(), 111), SoundResult::InvalidParam);
  ASSERT_TRUE(Succeeded(set->set(kEnvironmentAllParameters, record.data(), record.size())));
  EXPECT_EQ(device.environmentRecord(), record);
}

}  // namespace
}  // namespace platform
