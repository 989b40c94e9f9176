#pragma once
// Conversions the input back ends share: raw axis positions into a
// device's range and dead zone, hat switches into POV angles, joystick axes
// into the fields of the joystick format, and effect parameters into the
// numbers a haptic device takes. Pure functions, tested without a device.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/input_device.h"

namespace platform {

// What the range and dead-zone properties have set for one axis; the
// defaults are the system's own (0..65535, no dead zone).
struct DiAxisRange {
  int32_t min = 0;
  int32_t max = 65535;
  int32_t deadZone = 0;  // 1/10000 of the distance from centre to either end
};

// A raw position (-32768..32767, -32768 counting as -32767 so both ends
// are reached) in `range`: inside the dead zone the centre, beyond it the
// remaining travel stretched so that the ends still give min and max.
// A dead zone of 10000 or more holds the axis at the centre.
int32_t DiScaleAxis(int32_t raw, const DiAxisRange& range);

// Hat bits (up 1, right 2, down 4, left 8) as a POV angle in hundredths of
// a degree clockwise from forward; kPovCentred when no direction (or an
// impossible one) is held.
uint32_t PovFromHat(uint8_t hatBits);

// Joystick axes in the order the device lists them, described by their
// Linux event codes (ABS_X 0 ... ABS_RUDDER 7, hats excluded): the offset
// of the joystick-format field each one fills, kDiphDevice for axes the
// format has no room for. X, Y, Z, Rx, Ry and Rz go to their fields,
// throttle and other controls to the two sliders, a rudder to Rz when the
// device has no Rz of its own. An empty `absCodes` with `axisCount` axes
// stands for a device whose codes are unknown: X, Y, Z, Rz, then sliders.
std::vector<uint32_t> JoystickAxisOffsets(std::span<const uint16_t> absCodes, uint32_t axisCount);
DiObjectType ObjectTypeAtOffset(uint32_t offset);

// A haptic effect in the units SDL takes: levels -32767..32767, times in
// milliseconds, directions as SDL's polar (hundredths of a degree) or
// cartesian parts.
enum class HapticKind : uint8_t { Constant, Sine };
inline constexpr uint8_t kHapticPolar = 0;
inline constexpr uint8_t kHapticCartesian = 1;
inline constexpr uint32_t kHapticInfinity = 0xFFFFFFFF;
struct HapticEffectParams {
  HapticKind kind = HapticKind::Constant;
  uint8_t directionType = kHapticCartesian;
  std::array<int32_t, 3> direction{};
  uint32_t lengthMs = 0;  // kHapticInfinity for an endless effect
  uint16_t delayMs = 0;
  int16_t level = 0;      // constant force
  int16_t magnitude = 0;  // sine
  int16_t offset = 0;
  uint16_t phase = 0;
  uint16_t periodMs = 0;
  uint16_t attackLength = 0, attackLevel = 0;
  uint16_t fadeLength = 0, fadeLevel = 0;
  friend bool operator==(const HapticEffectParams&, const HapticEffectParams&) = default;
};

// The effect's gain and magnitude are clamped to 0..10000 and
// -10000..10000 before the gain is folded into the level, so that a
// diagonal force of full strength on both axes (magnitude 14142) gives
// full force rather than wrapping round.
HapticEffectParams MapHapticEffect(DiEffectType type, const DiEffect& effect);

}  // namespace platform
