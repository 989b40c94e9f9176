#include "devices/environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>

#include "devices/sound.h"

namespace devices {
namespace {

// Lets a failed assertion leave a test early and still shut the sound record down; unique_ptr does
// not call the deleter for a null pointer.
struct SoundDeleter {
  void operator()(SoundState* s) const { SoundShutdown(s); }
};
using SoundPtr = std::unique_ptr<SoundState, SoundDeleter>;

// The encoded form of a preset, as a vector so that it compares directly with the device's stored
// record. The property set needs no initial value because the lookup falls back to some preset for
// every group and index.
std::vector<uint8_t> Record(int group, int index) {
  EaxListenerProperties p;
  EaxGetPreset(group, index, &p);
  auto r = EncodeEaxListener(p);
  return {r.begin(), r.end()};
}

// A byte comparison works here because all 28 values are four bytes wide and leave no padding. It
// is stricter than comparing floats: 0.0 and -0.0 would count as different.
void ExpectRow(const EaxListenerProperties& p, const EaxListenerProperties& want,
               const char* what) {
  EXPECT_EQ(std::memcmp(&p, &want, sizeof p), 0) << what << " differs from the table";
}

TEST(EnvironmentPresetTest, GroupsAndTellingRows) {
  EXPECT_EQ(std::accumulate(kEaxGroupSizes, kEaxGroupSizes + kEaxGroups, 0), kEaxPresets);
  EXPECT_STREQ(kEaxGroupNames[7], "Domes and Pipes");
  EXPECT_STREQ(kEaxGroupNames[13], "Original");

  // The two rows come from opposite ends of the table and differ in nearly every level and time,
  // so a shifted row or a swapped column shows up.
  EaxListenerProperties p;
  EaxGetPreset(13, 0, &p);
  ExpectRow(p, {0,    7.5f,  1.0f,   -1000,     -100,    0,      1.49f,     0.83f,
                1.0f, -2602, 0.007f, {0, 0, 0}, 200,     0.011f, {0, 0, 0}, 0.25f,
                0.0f, 0.25f, 0.0f,   -5.0f,     5000.0f, 250.0f, 0.0f,      0x3f},
            "generic");
  EaxGetPreset(0, 0, &p);
  ExpectRow(p, {26,    8.3f,  0.81f,  -1000,     -1100,   -1500,  3.14f,     0.79f,
                0.62f, -1300, 0.056f, {0, 0, 0}, -500,    0.024f, {0, 0, 0}, 0.25f,
                0.0f,  0.25f, 0.0f,   -5.0f,     5168.6f, 139.5f, 0.0f,      0x20},
            "castle hall");
}

TEST(EnvironmentPresetTest, EveryPresetIsAValidListenerRecord) {
  for (int g = 0; g < kEaxGroups; ++g) {
    for (int i = 0; i < kEaxGroupSizes[g]; ++i) {
      EaxListenerProperties p;
      EaxGetPreset(g, i, &p);
      EXPECT_TRUE(EaxPresetInRange(p)) << "group " << g << " preset " << i;
      // In the classic group the environment number equals the index in the group, so the order of
      // those rows matters; every other group carries 26.
      EXPECT_EQ(p.environment, g == kEaxOriginalGroup ? static_cast<uint32_t>(i) : 26u)
          << "group " << g << " preset " << i;
    }
  }
}

// Each case compares whole records, so a fallback has to give exactly the preset it names. Group 5
// has seven presets: index 6 is its last, and 7 falls back to index 0 of the same group, whereas a
// bad group goes to 13, 0 whatever the index.
TEST(EnvironmentPresetTest, OutOfRangeChoicesFallBack) {
  struct Case {
    int group, index, wantGroup, wantIndex;
  } cases[] = {
      {5, 7, 5, 0},                  // one past the Sports group
      {5, 6, 5, 6},   {3, 8, 3, 0},  // the space station repeats its hall
      {2, -1, 2, 0},                 // a negative index from a script
      {14, 3, 13, 0}, {-1, 0, 13, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Record(c.group, c.index), Record(c.wantGroup, c.wantIndex))
        << "group " << c.group << " index " << c.index;
  }
}

TEST(EnvironmentPresetTest, RecordLayout) {
  EaxListenerProperties p;
  EaxGetPreset(0, 0, &p);
  auto r = EncodeEaxListener(p);
  // Puts the value together byte by byte, so the check does not depend on the byte order of the
  // machine running it.
  auto le32 = [&](size_t at) {
    return uint32_t{r[at]} | uint32_t{r[at + 1]} << 8 | uint32_t{r[at + 2]} << 16 |
           uint32_t{r[at + 3]} << 24;
  };
  // An offset is four times the number of values before the field: room has three before it (12),
  // reflections nine (36), reverb fourteen (56) and flags twenty-seven (108).
  EXPECT_EQ(le32(0), 26u);
  EXPECT_EQ(static_cast<int32_t>(le32(12)), -1000) << "room";
  EXPECT_EQ(static_cast<int32_t>(le32(36)), -1300) << "reflections";
  EXPECT_EQ(static_cast<int32_t>(le32(56)), -500) << "reverb";
  EXPECT_EQ(le32(108), 0x20u) << "flags end the 112 bytes";
}

TEST(EnvironmentDeviceTest, SelectionWritesTheListenerRecord) {
  SoundPtr s(
      SoundInit(kSoundEffectsOn | kSoundEnvironmental, SoundSettings{}, HeadlessSoundHost()));
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->flags & kSoundPlainDevice) << "the environmental device is in use";
  ASSERT_NE(s->environment.propertySet, nullptr);
  EXPECT_EQ(s->device->environmentRecord(), Record(13, 23)) << "the probe writes drugged";

  EXPECT_EQ(EaxSelectPreset(s.get(), 13, 0), 1);
  EXPECT_EQ(s->device->environmentRecord(), Record(13, 0));
  EXPECT_EQ(EaxSelectPreset(s.get(), 5, 7), 1);
  EXPECT_EQ(s->device->environmentRecord(), Record(5, 0));
  // The record from the previous selection must survive a refused group; unlike the plain lookup,
  // selection does not fall back to the generic preset.
  EXPECT_EQ(EaxSelectPreset(s.get(), 14, 0), 0);
  EXPECT_EQ(s->device->environmentRecord(), Record(5, 0)) << "group 14 changes nothing";
  EXPECT_EQ(EaxSelectPreset(s.get(), -1, 0), 0);
}

TEST(EnvironmentDeviceTest, WithoutEnvironmentalSound) {
  SoundPtr off(SoundInit(kSoundEffectsOn, SoundSettings{}, HeadlessSoundHost()));
  EXPECT_EQ(EaxSelectPreset(off.get(), 13, 0), 0) << "environmental sound off in the settings";
  EXPECT_EQ(off->device->environmentRecord().size(), 0u);

  // Asked for, but the device cannot be made: selection succeeds and does
  // nothing, and the plain device plays.
  struct NoEnvironment {
    static std::unique_ptr<platform::SoundDevice> Create(void*, bool environmental) {
      // Refuses the environmental device only, so the sound code can still get a plain one on a
      // further call.
      if (environmental) return nullptr;
      return std::make_unique<platform::SoundDevice>(platform::SoundDeviceConfig{});
    }
  };
  SoundHost host{NoEnvironment::Create, nullptr, platform::NoMediaCommandDevices()};
  SoundPtr s(SoundInit(kSoundEffectsOn | kSoundEnvironmental, SoundSettings{}, host));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->flags & kSoundPlainDevice);
  EXPECT_TRUE(s->flags & kSoundEnvironmental) << "the wish stays recorded";
  EXPECT_EQ(EaxSelectPreset(s.get(), 0, 0), 1);
}

TEST(EnvironmentInterpolationTest, BlendsAndChecks) {
  EaxListenerProperties hall, generic, out;
  EaxGetPreset(0, 0, &hall);
  EaxGetPreset(13, 0, &generic);
  ASSERT_EQ(EaxInterpolate(hall, generic, 1.5f, &out, true), 1);
  ExpectRow(out, generic, "a ratio of 1 or more gives the finish");
  ASSERT_EQ(EaxInterpolate(hall, generic, -1.0f, &out, true), 1);
  ExpectRow(out, hall, "a ratio of 0 or less gives the start");

  ASSERT_EQ(EaxInterpolate(hall, generic, 0.5f, &out, true), 1);
  EXPECT_EQ(out.environment, 26u);
  // Halfway between -1100 and -100 is -600.
  EXPECT_EQ(out.roomHF, -600) << "levels blend linearly";
  // The root of 3.14 * 1.49 is about 2.163, while a linear blend would give 2.315, far outside the
  // tolerance.
  EXPECT_NEAR(out.decayTime, std::sqrt(3.14f * 1.49f), 1e-4) << "times blend geometrically";
  // The delays are 0.056 and 0.007, each raised by 0.0001 before they are multiplied. The result,
  // about 0.01996, keeps that shift; the tolerance is tight enough to tell it from the plain root,
  // about 0.01980.
  EXPECT_NEAR(out.reflectionsDelay, std::sqrt(0.0561f * 0.0071f), 1e-5);
  EXPECT_EQ(out.flags, 0x20u & 0x3fu);

  EaxListenerProperties bad = generic;
  // One value out of range in either preset is enough for a checked blend to fail; the same pair
  // passes when the check is off.
  bad.decayTime = 30.0f;
  EXPECT_EQ(EaxInterpolate(hall, bad, 0.5f, &out, true), 0);
  EXPECT_EQ(EaxInterpolate(hall, bad, 0.5f, &out, false), 1) << "unchecked";
}

}  // namespace
}  // namespace devices
