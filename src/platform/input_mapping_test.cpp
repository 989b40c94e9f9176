/*
 * Checks the input conversions with tables of inputs and expected results, plus a few effects
 * built by hand. The axis, hat and joystick tests call one pure function for each row. The haptic
 * tests fill a DiEffect, mostly through Constant() with some fields then changed, and compare what
 * MapHapticEffect returns. The last test covers the texts DiErrorName gives for result codes. No
 * state passes between the tests, so they can run alone or in any order.
 */
#include "platform/input_mapping.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

TEST(DiScaleAxisTest, MapsRawPositionsIntoRangeAndDeadZone) {
  const DiAxisRange stick{-65535, 65535, 0};
  // A dead zone of 2000 is 20% of the half travel: 32767 * 0.2, cut to 6553. One step further, at
  // 6554, the remaining 26214 steps span 65535, so the result is 1 * 65535 / 26214 = 2.5, cut to
  // 2.
  const DiAxisRange stickDz20{-65535, 65535, 2000};
  // The centre of this range is 32767.5, which the table expects cut to 32767.
  const DiAxisRange throttle{0, 65535, 0};
  struct {
    const char* what;
    DiAxisRange range;
    int32_t raw, expected;
  } cases[] = {
      {"centre", stick, 0, 0},
      {"full right", stick, 32767, 65535},
      {"full left", stick, -32767, -65535},
      {"-32768 counts as the left end", stick, -32768, -65535},
      {"half way", stick, 16384, 32768},
      {"inside a 20% dead zone", stickDz20, 6553, 0},
      {"just beyond the dead zone", stickDz20, 6554, 2},
      {"dead zone keeps the ends", stickDz20, 32767, 65535},
      {"dead zone keeps the left end", stickDz20, -32767, -65535},
      {"throttle bottom", throttle, -32767, 0},
      {"throttle top", throttle, 32767, 65535},
      {"throttle centre", throttle, 0, 32767},
      {"full dead zone holds the centre", {-100, 100, 10000}, 32767, 0},
      {"dead zone beyond 10000 is treated as full", {-100, 100, 20000}, 32767, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiScaleAxis(c.raw, c.range), c.expected) << c.what;
  }
}

// Rounding that always went downwards would make the left half differ from the right by one, which
// the table's few points could miss. With a dead zone of 1500 the samples up to 4850 are inside it
// and the later ones on the stretched part.
TEST(DiScaleAxisTest, IsSymmetricAroundTheCentre) {
  const DiAxisRange range{-65535, 65535, 1500};
  for (int32_t raw = 0; raw <= 32767; raw += 97) {
    EXPECT_EQ(DiScaleAxis(raw, range), -DiScaleAxis(-raw, range)) << "raw " << raw;
  }
}

// Neighbouring bits add up to a diagonal: up 1 and right 2 give 3, which is 4500. Opposite bits,
// such as 5 (up and down) or 10 (right and left), cancel to the centred value, as does 15.
TEST(PovFromHatTest, GivesHundredthsOfADegreeClockwise) {
  struct {
    uint8_t bits;
    uint32_t pov;
  } cases[] = {
      {0, kPovCentred}, {1, 0},           {3, 4500},         {2, 9000},
      {6, 13500},       {4, 18000},       {12, 22500},       {8, 27000},
      {9, 31500},       {5, kPovCentred}, {10, kPovCentred}, {15, kPovCentred},
  };
  // The braces turn the uint8_t into an int, which the stream would otherwise print as a
  // character.
  for (const auto& c : cases) EXPECT_EQ(PovFromHat(c.bits), c.pov) << "hat bits " << int{c.bits};
}

TEST(JoystickAxisOffsetsTest, PlacesAxesByTheirEventCodes) {
  // ABS_X, ABS_Y, ABS_RZ, ABS_THROTTLE: a twist stick with a throttle.
  const uint16_t twist[] = {0, 1, 5, 6};
  // The device has an Rz of its own (code 5), so the throttle is the only axis that needs a
  // slider.
  EXPECT_EQ(JoystickAxisOffsets(twist, 4),
            (std::vector<uint32_t>{kDijofsX, kDijofsY, kDijofsRz, DijofsSlider(0)}));
  // ABS_X, ABS_Y, ABS_THROTTLE, ABS_RUDDER: pedals become the rudder.
  const uint16_t pedals[] = {0, 1, 6, 7};
  // With no code 5 in the list, Rz is free and code 7 takes it; the result keeps the order of the
  // input codes, not that of the fields.
  EXPECT_EQ(JoystickAxisOffsets(pedals, 4),
            (std::vector<uint32_t>{kDijofsX, kDijofsY, DijofsSlider(0), kDijofsRz}));
  // Beyond two sliders there is no room.
  const uint16_t many[] = {0, 1, 6, 8, 9, 10};
  // Sliders are given out in list order: codes 6 and 8 get them, 9 and 10 come too late.
  EXPECT_EQ(JoystickAxisOffsets(many, 6),
            (std::vector<uint32_t>{kDijofsX, kDijofsY, DijofsSlider(0), DijofsSlider(1),
                                   kDiphDevice, kDiphDevice}));
  // Unknown codes: the usual order of a flight stick.
  EXPECT_EQ(JoystickAxisOffsets({}, 5),
            (std::vector<uint32_t>{kDijofsX, kDijofsY, kDijofsZ, kDijofsRz, DijofsSlider(0)}));
  // The way back from offset to type; the indices above zero show that the later sliders, POVs and
  // buttons are recognised as well as the first.
  EXPECT_EQ(ObjectTypeAtOffset(kDijofsRz), DiObjectType::RzAxis);
  EXPECT_EQ(ObjectTypeAtOffset(DijofsSlider(1)), DiObjectType::Slider);
  EXPECT_EQ(ObjectTypeAtOffset(DijofsPov(2)), DiObjectType::Pov);
  EXPECT_EQ(ObjectTypeAtOffset(DijofsButton(3)), DiObjectType::Button);
}

// An endless two-axis cartesian force in which only magnitude and gain vary; tests that need
// another shape overwrite single fields of the result.
DiEffect Constant(int32_t magnitude, uint32_t gain) {
  DiEffect e;
  e.flags = kDiEffObjectOffsets | kDiEffCartesian;
  e.duration = kDiInfinite;
  e.gain = gain;
  e.axisCount = 2;
  e.axes = {kDijofsX, kDijofsY};
  e.direction = {10000, 10000};
  e.constantMagnitude = magnitude;
  return e;
}

// Full force is 10000 at gain 10000. Unclamped, 14142 would scale to 46339, which wraps to -19197
// in an int16_t, a push the wrong way. Fractions are cut: gain 5000 gives 16383.5 and so 16383,
// gain 7500 gives 24575.25 and so 24575.
TEST(MapHapticEffectTest, ClampsMagnitudeAndGainBeforeScaling) {
  struct {
    const char* what;
    int32_t magnitude;
    uint32_t gain;
    int16_t level;
  } cases[] = {
      {"full force", 10000, 10000, 32767},
      {"diagonal full force is clamped, not wrapped", 14142, 10000, 32767},
      {"negative beyond full force", -20000, 10000, -32767},
      {"gain 0 is felt as nothing", 10000, 0, 0},
      {"gain 5000 halves", 10000, 5000, 16383},
      {"gain 7500", 10000, 7500, 24575},
      {"gain beyond 10000 is full", 10000, 50000, 32767},
      {"zero", 0, 10000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapHapticEffect(DiEffectType::ConstantForce, Constant(c.magnitude, c.gain)).level,
              c.level)
        << c.what;
  }
  const HapticEffectParams steering =
      MapHapticEffect(DiEffectType::ConstantForce, Constant(0, 10000));
  // The infinite marker must be recognised before durations are divided down to milliseconds, or
  // the force would end after a finite time.
  EXPECT_EQ(steering.lengthMs, kHapticInfinity) << "an infinite effect stays infinite";
  EXPECT_EQ(steering.directionType, kHapticCartesian);
}

TEST(MapHapticEffectTest, RumbleAndPushKeepTheirShape) {
  DiEffect rumble;
  rumble.flags = kDiEffObjectOffsets | kDiEffCartesian;
  // Effect times are in microseconds and the result is in milliseconds: 1'000'000 becomes 1000
  // here and for the fade, and the period of 100'000 becomes 100.
  rumble.duration = 1'000'000;
  rumble.gain = 10000;
  rumble.axisCount = 1;
  rumble.axes = {kDijofsX, 0};
  rumble.periodic = {10000, 0, 0, 100'000};
  rumble.hasEnvelope = true;
  rumble.envelope = {0, 0, 0, 1'000'000};
  // The comparison covers the whole struct, so fields not set here, such as level, direction and
  // the attack, must come back with their defaults.
  HapticEffectParams expected;
  expected.kind = HapticKind::Sine;
  expected.lengthMs = 1000;
  expected.magnitude = 32767;
  expected.periodMs = 100;
  expected.fadeLength = 1000;
  EXPECT_EQ(MapHapticEffect(DiEffectType::Periodic, rumble), expected);

  DiEffect push = Constant(10000, 10000);
  push.duration = 20'000;
  push.axisCount = 1;
  // The first direction value belongs to the first listed axis. That axis is Y, so the value has
  // to land in the second slot of the result, not the first.
  push.axes = {kDijofsY, 0};
  push.direction = {1, 0};
  const HapticEffectParams p = MapHapticEffect(DiEffectType::ConstantForce, push);
  EXPECT_EQ(p.direction, (std::array<int32_t, 3>{0, 1, 0})) << "a y-only push pushes along y";
  EXPECT_EQ(p.lengthMs, 20u);

  DiEffect jolt = Constant(10000, 7500);
  jolt.flags = kDiEffObjectOffsets | kDiEffPolar;
  // A polar direction is one angle, 270 degrees here, and passes through unscaled.
  jolt.direction = {27000, 0};
  const HapticEffectParams j = MapHapticEffect(DiEffectType::ConstantForce, jolt);
  EXPECT_EQ(j.directionType, kHapticPolar);
  EXPECT_EQ(j.direction[0], 27000);
}

// The list holds each value once; kDiNotAttached is left out because it equals kSFalse and would
// not add a name.
TEST(DiErrorNameTest, NamesTheThirtyThreeCodes) {
  const DiResult known[] = {
      kDiOk,
      kSFalse,
      kDiPolledDevice,
      kDiDownloadSkipped,
      kDiEffectRestarted,
      kDiTruncated,
      kDiTruncatedAndRestarted,
      kDiErrOldDirectInputVersion,
      kDiErrBetaDirectInputVersion,
      kDiErrBadDriverVer,
      kDiErrDeviceNotReg,
      kDiErrNotFound,
      kDiErrInvalidParam,
      kDiErrNoInterface,
      kDiErrGeneric,
      kDiErrOutOfMemory,
      kDiErrUnsupported,
      kDiErrNotInitialized,
      kDiErrAlreadyInitialized,
      kDiErrNoAggregation,
      kEAccessDenied,
      kDiErrInputLost,
      kDiErrAcquired,
      kDiErrNotAcquired,
      kEPending,
      kDiErrDeviceFull,
      kDiErrMoreData,
      kDiErrNotDownloaded,
      kDiErrHasEffects,
      kDiErrNotExclusiveAcquired,
      kDiErrIncompleteEffect,
      kDiErrNotBuffered,
      kDiErrEffectPlaying,
  };
  // A set keeps equal names once, so two codes sharing a text would leave it with fewer than 33.
  std::set<std::string> names;
  for (DiResult r : known) {
    const std::string name = DiErrorName(r);
    EXPECT_NE(name, "Unknown DI Error!") << std::hex << r;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 33u) << "every code has its own name";
  EXPECT_STREQ(DiErrorName(kDiOk), "DI_OK");
  EXPECT_STREQ(DiErrorName(kDiNotAttached), "S_FALSE") << "a shared value gives the listed name";
  EXPECT_STREQ(DiErrorName(kDiErrInputLost), "DIERR_INPUTLOST");
  EXPECT_STREQ(DiErrorName(kDiErrNotAcquired), "DIERR_NOTACQUIRED");
  EXPECT_STREQ(DiErrorName(kEAccessDenied), "E_ACCESSDENIED");
  EXPECT_STREQ(DiErrorName(kDiErrEffectPlaying), "DIERR_EFFECTPLAYING");
  // An unlisted error value and a small positive number both get the fallback text.
  EXPECT_STREQ(DiErrorName(DiError(0x80040209)), "Unknown DI Error!");
  EXPECT_STREQ(DiErrorName(5), "Unknown DI Error!");
}

}  // namespace
}  // namespace platform
