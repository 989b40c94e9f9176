// Instance sounds on a fake channel table: ordering, channel limit, the
// start sequence and the body's sound block.

#include "b3d/frame/inst_sounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "foundation/config.h"
#include "foundation/fixed_math.h"
#include "devices/sound.h"
#include "q7body.h"
#include "sample_writer.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;

// The calls the 3D engine made, as lines, and the channels handed out.
struct FakeChannels {
  std::vector<std::string> calls;
  // Counts up and does not reuse a stopped channel's number, so a number in a log line tells which
  // start it came from: the fifth start gets channel 4.
  int32_t nextChannel = 0;
  // While set, start answers -1, the value InstSoundCalls uses for a sample or channel that cannot
  // be had.
  bool refuse = false;

  // Counts the logged lines that begin with `prefix`. Trailing numbers may be left out, but the
  // match is purely textual: "start 1" would count "start 10 0 0 0" as well.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// The call table holds plain function pointers whose lambdas cannot capture, so the log lives in a
// static that they and the tests both reach. SetUp replaces it, or lines would carry over from the
// test before.
FakeChannels& Fake() {
  static FakeChannels fake;
  return fake;
}

// Pads missing values with 0, so a line has the call's name and four numbers: Line("start", 10)
// gives "start 10 0 0 0". Exact comparisons must include the zeros.
std::string Line(const char* name, int32_t ch, int32_t a = 0, int32_t b = 0, int32_t c = 0) {
  return std::string(name) + " " + std::to_string(ch) + " " + std::to_string(a) + " " +
         std::to_string(b) + " " + std::to_string(c);
}

const InstSoundCalls& FakeCalls() {
  // Static because the engine is given the table's address, which has to stay valid through the
  // test.
  static const InstSoundCalls calls = [] {
    InstSoundCalls c;
    c.start = [](void*, int32_t sound) {
      // Returns before logging, so a refused start leaves no "start" line and uses up no channel
      // number.
      if (Fake().refuse) return -1;
      Fake().calls.push_back(Line("start", sound));
      return Fake().nextChannel++;
    };
    c.setAll = [](void*, int32_t ch, int32_t inside, int32_t outside, const int32_t cone[3],
                  int32_t minimum, int32_t maximum, int32_t volume) {
      // Of the cone's direction just z is logged. The line reads channel, inside angle, outside
      // angle, cone z, minimum distance, maximum distance, volume.
      Fake().calls.push_back(Line("all", ch, inside, outside, cone[2]) + " " +
                             std::to_string(minimum) + " " + std::to_string(maximum) + " " +
                             std::to_string(volume));
      return true;
    };
    c.setPosition = [](void*, int32_t ch, const foundation::Vector3& p) {
      Fake().calls.push_back(Line("position", ch, p.x, p.y, p.z));
      return true;
    };
    c.setVelocity = [](void*, int32_t ch, const foundation::Vector3& v) {
      Fake().calls.push_back(Line("velocity", ch, v.x, v.y, v.z));
      return true;
    };
    c.setCone = [](void*, int32_t ch, const int32_t cone[3]) {
      Fake().calls.push_back(Line("cone", ch, cone[0], cone[1], cone[2]));
      return true;
    };
    c.setVolume = [](void*, int32_t ch, int32_t volume) {
      Fake().calls.push_back(Line("volume", ch, volume));
      return true;
    };
    c.playLooping = [](void*, int32_t ch) {
      Fake().calls.push_back(Line("loop", ch));
      return true;
    };
    return c;
  }();
  return calls;
}

class InstSoundsTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    Fake() = FakeChannels{};
    // The channel limit the tests count against. The engine gets a pointer to config_, so the
    // fixture has to keep it alive while frames run.
    config_.audioNum3DSounds = 4;
    engine_->host.config = &config_;
    engine_->host.sounds = &FakeCalls();
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene_, camera_);
  }
  void TearDown() override {
    // Goes before the base class's teardown, because freeing the scene still uses engine_.
    B3D_SceneFree(*engine_, scene_);
    B3DFixture::TearDown();
  }
  // A sounding object `distance` units ahead of the camera.
  B3DInst* Sounder(int32_t sound, int32_t distance, int32_t volume = 200) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    B3D_InstAddToScene(*engine_, o, scene_);
    o->soundId = sound;
    o->soundVolume = volume;
    // With a size of 500 the loudness step is 500 + 4,500 = 5,000 units and the hearing limit 6 x
    // 500 + 37,000 = 40,000. The distances in the tests are chosen around these two numbers.
    o->totalSize = foundation::Units(500);
    foundation::MatrixIdentity(o->worldRotation);
    Place(o, distance);
    return o;
  }
  // Keeps the soundId of a fresh object, -1, which the ordering takes as having no sound.
  B3DInst* Silent() {
    B3DInst* o = B3D_InstAlloc(*engine_);
    B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }
  static void Place(B3DInst* o, int32_t distance) {
    // The tests run no transform pass, so both positions are written by hand. They agree as they
    // would for an unturned camera at the origin.
    o->worldPosition = {0, 0, distance};
    o->cameraPosition = {0, 0, distance};
  }
  std::vector<B3DInst*> Order() {
    std::vector<B3DInst*> list;
    // The casts between node and object rely on the list node lying at the very start of B3DInst.
    for (ListNode* n = scene_->instances.head(); !ListHead::isEnd(n); n = n->next)
      list.push_back(reinterpret_cast<B3DInst*>(n));
    return list;
  }
  void Frame() { B3D_UpdateSceneSounds(*engine_, *scene_, *camera_); }

  foundation::GeneralConfig config_;
  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
};

// With q = distance / step rounded down, the volume is halved q - 1 times, and not at all for q of
// 0 or 1. At 4 x 5,000 units q is 4 and 200 >> 3 = 25; at 39,999 q is 7 and 200 >> 6 = 3.
TEST(SoundLoudnessTest, HalvesForEveryFurtherStep) {
  constexpr int32_t T = 500;
  constexpr int64_t step = T + 4500;
  struct Case {
    int64_t distance;
    int32_t totalSize;
    int32_t loudness;
  };
  const Case cases[] = {
      {1, T, 200},            {step - 1, T, 200},     {step, T, 200},
      {2 * step, T, 100},     {3 * step, T, 50},      {4 * step, T, 25},
      {0, T, 0},              // at the camera: not ordered
      {1000, 0, 0},           // no size
      {6 * T + 37000, T, 0},  // at the hearing limit
      {6 * T + 36999, T, 3},  // just inside: q = 7
  };
  for (const Case& c : cases)
    EXPECT_EQ(SoundLoudness(200, c.distance, c.totalSize), c.loudness) << c.distance;
  EXPECT_EQ(SoundLoudness(200, 3 * step, T), 200 / 4) << "volume / 4 at 3 x (T + 4,500)";
}

TEST_F(InstSoundsTest, SilentObjectsMoveToTheFrontAndTheLoudestLead) {
  B3DInst* first = Silent();
  B3DInst* far = Sounder(1, 20000);
  B3DInst* middle = Silent();
  B3DInst* near = Sounder(2, 1000);
  B3DInst* last = Silent();
  B3D_OrderSceneSounds(*engine_, *scene_);
  // The silent objects come out in the reverse of the order they were made in, so their order
  // among themselves is not kept. The far sounder is at q = 20,000 / 5,000 = 4, hence the three
  // halvings below.
  EXPECT_EQ(Order(), (std::vector<B3DInst*>{last, middle, first, near, far}));
  EXPECT_EQ(near->soundLoudness, 200);
  EXPECT_EQ(far->soundLoudness, 200 >> 3);
}

// The hearing limit is 6 x T + 37,000 units for a total size of T whole
// units, however the 16.16 size came about.
TEST_F(InstSoundsTest, TheHearingLimitTakesTheTotalSizeInWholeUnits) {
  // Three sounders stay under the limit of four channels, so distance alone decides which of them
  // plays.
  B3DInst* inside = Sounder(1, 6 * 500 + 36999);
  B3DInst* outside = Sounder(2, 6 * 500 + 37000);
  B3DInst* sized = Sounder(3, 6 * 500 + 37000);
  // A total size of -1 has it worked out afresh, here from the radius. The limit becomes 6 x 501 +
  // 37,000 = 40,006, which lets in the same 40,000 units that shut out the object before it.
  sized->totalSize = foundation::Units(-1);
  sized->radius = foundation::Units(501);  // its own radius is its total size
  Frame();
  EXPECT_NE(inside->flags3 & kSoundLooping, 0u) << "just inside";
  EXPECT_EQ(outside->flags3 & kSoundLooping, 0u) << "at the limit";
  EXPECT_NE(sized->flags3 & kSoundLooping, 0u) << "a radius of 501.0 hears 6 units further";
  B3D_OrderSceneSounds(*engine_, *scene_);
  EXPECT_EQ(inside->soundLoudness, 200 >> 6) << "q = 7: halved six times";
}

TEST_F(InstSoundsTest, TheFourLoudestPlayAndTheNextTakesAFreedChannel) {
  std::vector<B3DInst*> s;
  // The distances 1,000 to 26,000 give loudnesses of 200, 200, 100, 50, 25 and 12. The first two
  // tie and keep their order, which is why sound 10 starts first and 11 gets channel 1.
  for (int i = 0; i < 6; ++i) s.push_back(Sounder(10 + i, 1000 + 5000 * i));
  Frame();
  EXPECT_EQ(Fake().count("start"), 4) << "L = 4";
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ((s[i]->flags3 & kSoundLooping) != 0, i < 4) << "sounder " << i;
  EXPECT_EQ(Fake().calls[0], "start 10 0 0 0");
  EXPECT_EQ(Fake().calls[1], "all 0 180 60 -65536 4500 -1 200") << "the block's defaults";
  // The second loudest goes out of hearing: it stops, and the fifth takes
  // its place in the same pass.
  Place(s[1], 100000);
  // Drops the first frame's lines, so that the counts below cover the second pass alone.
  Fake().calls.clear();
  Frame();
  // The pair is the channel and the sound id. At 100,000 units the object is well past its limit
  // of 40,000.
  EXPECT_EQ(stopped_, (std::vector<std::pair<int32_t, int32_t>>{{1, 11}}));
  EXPECT_EQ(s[1]->soundChannel, -1);
  EXPECT_EQ(Fake().count("start"), 1);
  // Sound 14, with loudness 25, wins the freed channel over sound 15 with 12.
  EXPECT_EQ(Fake().count("start 14"), 1);
  EXPECT_EQ((s[5]->flags3 & kSoundLooping), 0u);
}

TEST_F(InstSoundsTest, LoopsFromTheThirdUpdateAfterItsStart) {
  B3DInst* o = Sounder(7, 2000);
  o->soundDistanceOffset = foundation::Units(1000);
  // This frame starts the sound and is not one of the numbered updates in the loop below.
  Frame();
  EXPECT_EQ(Fake().count("all 0 180 60 -65536 5500"), 1) << "minimum distance 4,500 + offset";
  for (int update = 1; update <= 4; ++update) {
    Fake().calls.clear();
    Frame();
    EXPECT_EQ(Fake().count("position 0 0 0 2000"), 1) << update;
    EXPECT_EQ(Fake().count("cone 0 0 0 -65536"), 1) << "backwards along the object";
    EXPECT_EQ(Fake().count("loop"), update == 3 ? 1 : 0) << update;
  }
  // The step bits add up as the start sequence advances and all stay set once the sound loops.
  EXPECT_EQ(o->flags3 & (kSoundStep1 | kSoundStep2 | kSoundStep3),
            kSoundStep1 | kSoundStep2 | kSoundStep3);
  o->soundVolume = 90;
  Fake().calls.clear();
  Frame();
  EXPECT_EQ(Fake().count("volume 0 90"), 1) << "a changed volume is sent once";
  Frame();
  // The log was not cleared after the frame before, so a total of 1 shows that the unchanged
  // volume was not sent again.
  EXPECT_EQ(Fake().count("volume"), 1);
  o->flags3 |= kSoundMuted;
  Frame();
  EXPECT_EQ(stopped_.size(), 1u) << "muted";
  EXPECT_EQ(o->flags3 & kSoundLooping, 0u);
}

TEST_F(InstSoundsTest, OnItsAxisTheSoundSitsNearestTheCamera) {
  B3DInst* o = Sounder(7, 0);
  o->flags3 |= kSoundOnAxis;
  o->worldPosition = {3000, 0, 0};
  o->cameraPosition = {3000, 0, 0};
  // A large size serves two ends: the sound may shift up to 10,000 units along the axis, and the
  // hearing limit grows to 97,000, so the object is still heard at z = 50,000.
  o->totalSize = foundation::Units(10000);
  foundation::MatrixIdentity(o->worldRotation);
  Frame();
  // The frame that starts the sound sends no position, so a second one is needed, and the count
  // after both is 1.
  Frame();
  EXPECT_EQ(Fake().count("position 0 3000 0 0"), 1);
  // Along its axis (z) only up to its total size.
  o->worldPosition = {3000, 0, 50000};
  // The axis comes nearest the camera at z = 0, but the shift stops at the total size: 50,000 -
  // 10,000 = 40,000.
  Frame();
  EXPECT_EQ(Fake().count("position 0 3000 0 40000"), 1);
}

TEST_F(InstSoundsTest, ASoundWithoutChannelIsGivenUp) {
  Fake().refuse = true;
  B3DInst* o = Sounder(7, 2000);
  Frame();
  // The failed start clears the id itself, so later frames see no sound to try.
  EXPECT_EQ(o->soundId, 0);
  Fake().refuse = false;
  Frame();
  // Starts are no longer refused here and would be logged, so 0 means that none was attempted.
  EXPECT_EQ(Fake().count("start"), 0) << "for good";
}

TEST_F(InstSoundsTest, TenThousandSoundersKeepToTheLimit) {
  // The farthest is at 1,000 + 9,999 x 3 = 30,997 units, so all are within hearing and compete for
  // the channels. Volumes run from 0 to 254, and object 254, at 1,762 units, keeps its full
  // volume, the 254 expected below.
  for (int i = 0; i < 10000; ++i) Sounder(1 + i % 50, 1000 + i * 3, i % 255);
  Silent();
  Frame();
  Frame();
  // Four starts over two frames: the second frame keeps the channels already given instead of
  // starting sounds anew.
  EXPECT_EQ(Fake().count("start"), 4);
  EXPECT_EQ(Order().front()->soundId, -1) << "the silent object in front";
  EXPECT_EQ(Order()[1]->soundLoudness, 254);
}

TEST_F(InstSoundsTest, ABodysSoundBlockTakesItsDefaults) {
  const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
  ASSERT_NE(B3D_LoadBodyBinary(*engine_, 42, bytes.data(), bytes.data() + bytes.size()), nullptr);
  B3DInst* o = B3D_InstAlloc(*engine_);
  EXPECT_EQ(B3D_InstSetBodySound(*engine_, o, 77), 0) << "no body";
  EXPECT_EQ(B3D_InstSetBodySound(*engine_, nullptr, 77), 0);
  ASSERT_EQ(B3D_InstSetBody(*engine_, o, 42), 1);
  EXPECT_EQ(B3D_InstSetBodySound(*engine_, o, 77), 1);
  const B3DBody* body = B3D_FindBody(*engine_, 42);
  EXPECT_EQ(body->soundId, 77);
  EXPECT_EQ(body->soundFlags, 1);
  EXPECT_EQ(body->soundValues[0], 180);
  EXPECT_EQ(body->soundValues[1], 60);
  // -1.0 in 16.16: the cone points backwards along z. With the 180, the 60 and the -1 for no
  // maximum distance, these are the values the fake logs in its "all" line.
  EXPECT_EQ(body->soundFixes[2], -0x10000);
  EXPECT_EQ(body->soundValues67[0], -1);
  EXPECT_EQ(body->soundValues89[1], 255);
  EXPECT_EQ(o->soundId, 77);
  EXPECT_EQ(o->soundVolume, 255);
  // This object was not added to a scene, so no scene frees it.
  B3D_InstFree(*engine_, o);
}

}  // namespace
}  // namespace b3d

namespace b3d {
namespace {

// The same sounds on the sound device, its mixer pulled by the test: the
// instance's channel goes through the device's own distance model and
// panning, every move waiting for the listener's commit.
class InstSoundsMixerTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    devices::SoundSettings settings;
    sound_ = devices::SoundInit(devices::kSoundEffectsOn, settings, devices::HeadlessSoundHost());
    ASSERT_NE(sound_, nullptr);
    ASSERT_NE(sound_->listener, nullptr);
    samplemaker::WavOptions o;
    o.bitsPerSample = 16;
    o.rate = 22050;
    for (int i = 0; i < 256; ++i) {
      o.data.push_back(0x10);  // 10000, a constant level
      o.data.push_back(0x27);
    }
    data_ = devices::ReadWAV(samplemaker::WriteWav(o), devices::kSample3D);
    ASSERT_NE(data_, nullptr);
    // sample_ borrows the memory of data_ and owns nothing, so data_ must outlive any channel that
    // plays it.
    sample_.data = data_->data;
    sample_.dataSize = data_->sizeInMemory;
    sample_.frequency = data_->rate;
    sample_.volume = 255;
    sample_.bytesPerSample = 2;
    sample_.flags = devices::kSampleHasData;
    sample_.sampleData = data_;
    // The lambdas in Calls cannot capture the fixture, so they find the running test through this
    // pointer. It has to be set before the first frame.
    Device() = this;
    config_.audioNum3DSounds = 4;
    engine_->host.config = &config_;
    engine_->host.sounds = &Calls();
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene_, camera_);
    object_ = B3D_InstAlloc(*engine_);
    B3D_InstAddToScene(*engine_, object_, scene_);
    object_->soundId = 100;
    object_->soundVolume = 255;
    object_->totalSize = foundation::Units(1000);
    foundation::MatrixIdentity(object_->worldRotation);
  }
  void TearDown() override {
    B3D_SceneFree(*engine_, scene_);
    // The device goes before the sample data, since a looping channel may still be reading it.
    devices::SoundShutdown(sound_);
    devices::FreeSampleData(data_);
    B3DFixture::TearDown();
  }
  static InstSoundsMixerTest*& Device() {
    static InstSoundsMixerTest* device = nullptr;
    return device;
  }
  static const InstSoundCalls& Calls() {
    // setVelocity and setCone stay null, so these frames also run the sound update with those two
    // calls absent.
    static const InstSoundCalls calls = [] {
      InstSoundCalls c;
      // Ignores the sound id and plays sample_, so the object's id of 100 need not exist anywhere.
      // The device's kNoChannel is turned into the -1 that the engine expects.
      c.start = [](void*, int32_t) -> int32_t {
        InstSoundsMixerTest& t = *Device();
        const uint32_t ch = devices::SoundPlaySample(t.sound_, 0, &t.sample_, 0, -1, 0, 0);
        return ch == devices::kNoChannel ? -1 : static_cast<int32_t>(ch);
      };
      c.setAll = [](void*, int32_t ch, int32_t inside, int32_t outside, const int32_t cone[3],
                    int32_t minimum, int32_t maximum, int32_t volume) {
        // The device takes the outside angle before the inside one, the reverse of setAll's own
        // order.
        return devices::Channel3DSetAll(Device()->sound_, static_cast<uint32_t>(ch),
                                        static_cast<uint32_t>(outside),
                                        static_cast<uint32_t>(inside), cone[0], cone[1], cone[2],
                                        minimum, maximum, static_cast<uint32_t>(volume), 0) != 0;
      };
      c.setPosition = [](void*, int32_t ch, const foundation::Vector3& p) {
        return devices::Channel3DSetPosition(Device()->sound_, static_cast<uint32_t>(ch), p.x,
                                             p.y, p.z, 1) != 0;
      };
      c.setVolume = [](void*, int32_t ch, int32_t volume) {
        return devices::ChannelSetVolume(Device()->sound_, static_cast<uint32_t>(ch),
                                         static_cast<uint32_t>(volume), 1) != 0;
      };
      c.playLooping = [](void*, int32_t ch) {
        return devices::ChannelPlayLooping(Device()->sound_, static_cast<uint32_t>(ch)) != 0;
      };
      return c;
    }();
    return calls;
  }
  // One listening frame with the object at (x, 0, z) before the camera,
  // then the commit and a pull of the mixer: the left and right levels.
  std::pair<int, int> Frame(int32_t x, int32_t z) {
    object_->worldPosition = {x, 0, z};
    object_->cameraPosition = {x, 0, z};
    B3D_UpdateSceneSounds(*engine_, *scene_, *camera_);
    // Has to come between the update and the mix: the new position is deferred, and without the
    // commit the mixer would still use the old one.
    devices::ListenerCommit(sound_);
    int16_t out[2 * 32];
    sound_->device->mix(out, 32);
    // The samples alternate left and right, so indices 30 and 31 are the two sides of the 16th of
    // the 32 frames pulled.
    return {out[30], out[31]};
  }

  devices::SoundState* sound_ = nullptr;
  devices::SampleData* data_ = nullptr;
  devices::Sample sample_{};
  foundation::GeneralConfig config_;
  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
  B3DInst* object_ = nullptr;
};

TEST_F(InstSoundsMixerTest, PassingTheCameraPansFromLeftToRight) {
  // The first frame starts the sound and the next two are its first two updates, all silent. The
  // fourth frame, below, is the third update, where looping begins.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Frame(-3000, 3000), std::make_pair(0, 0)) << "frame " << i;
  const auto [leftSide, leftSideRight] = Frame(-3000, 3000);
  // The max with 1 keeps the test meaningful when the other side is 0: the left must then still
  // exceed 2. At (-3000, 3000) the distance is about 4,243, inside the minimum of 4,500, so
  // roll-off plays no part.
  EXPECT_GT(leftSide, 2 * std::max(leftSideRight, 1)) << "heard on the left";
  const auto [ahead, aheadRight] = Frame(0, 3000);
  EXPECT_NEAR(ahead, aheadRight, 2) << "straight ahead: both sides alike";
  const auto [rightSideLeft, rightSide] = Frame(3000, 3000);
  EXPECT_GT(rightSide, 2 * std::max(rightSideLeft, 1)) << "heard on the right";
  // Beyond the minimum distance of 4,500 the level falls with the
  // device's roll-off of 1.5: at four times the distance, 1/8.
  const int near = Frame(0, 4500).first;
  // Both points lie straight ahead, so panning is the same and the left level alone can be
  // compared. 18,000 units is within the hearing limit of 6 x 1,000 + 37,000 = 43,000.
  const int far = Frame(0, 18000).first;
  EXPECT_NEAR(far, near / 8.0, 2) << near;
}

}  // namespace
}  // namespace b3d
