/*
 * Converts controller readings into the joystick format's units, and force-feedback effects into
 * the haptic parameters a back end plays. Axis positions, hat bits and axis event codes become
 * scaled values, POV angles and field offsets. Effects go the other way, from microseconds and
 * 1/10000 levels to milliseconds and a 32767 full scale. The functions keep no state, so they can
 * be called in any order.
 */
#include "platform/input_mapping.h"

#include <algorithm>

namespace platform {
namespace {

// The raw scale is symmetric: both directions of an axis or a force end at this magnitude.
constexpr int32_t kRawMax = 32767;

// Linux absolute-axis event codes the joystick format has fields for.
constexpr uint16_t kAbsX = 0, kAbsY = 1, kAbsZ = 2, kAbsRx = 3, kAbsRy = 4, kAbsRz = 5,
                   kAbsRudder = 7;

// Rounds down and saturates: 1500 us gives 1 ms, anything under 1000 us gives 0, and long times
// stop at 65535 instead of wrapping.
uint16_t MsFromUs16(uint32_t us) {
  return static_cast<uint16_t>(std::min<uint32_t>(us / 1000, 0xFFFF));
}

uint16_t LevelFromNominal(uint32_t level) {
  return static_cast<uint16_t>(int64_t{std::min(level, kDiNominalMax)} * kRawMax / kDiNominalMax);
}

// A signed 1/10000 value with the effect's gain folded in, as -32767..32767.
int16_t ScaledLevel(int64_t value, uint32_t gain) {
  // Both factors are clamped first, so the result fits 16 bits. The product can reach about 3.3e12
  // and needs 64 bits. Value 5000 at gain 5000 gives 8191, a quarter of full scale.
  value = std::clamp<int64_t>(value, -int64_t{kDiNominalMax}, kDiNominalMax);
  const int64_t g = std::min(gain, kDiNominalMax);
  return static_cast<int16_t>(value * g * kRawMax / (int64_t{kDiNominalMax} * kDiNominalMax));
}

}  // namespace

// Each half of the range is scaled on its own from the edge of the dead zone, so the output leaves
// the centre without a jump and still reaches min and max. For -1000..1000 with dead zone 1000, dz
// is 3276 and raw 16384 gives 1000 * 13108 / 29491 = 444.
int32_t DiScaleAxis(int32_t raw, const DiAxisRange& range) {
  const int32_t r = std::clamp(raw, -kRawMax, kRawMax);
  // An inverted range collapses to its minimum.
  const int64_t lo = range.min, hi = std::max(range.max, range.min);
  const int64_t centre = lo + (hi - lo) / 2;
  const int64_t dz = int64_t{std::clamp(range.deadZone, 0, 10000)} * kRawMax / 10000;
  const int64_t travel = kRawMax - dz;
  const int64_t magnitude = r < 0 ? -int64_t{r} : r;
  // A dead zone of 10000 leaves no travel; returning here also avoids dividing by zero.
  if (magnitude <= dz || travel <= 0) return static_cast<int32_t>(centre);
  const int64_t beyond = magnitude - dz;
  if (r > 0) return static_cast<int32_t>(centre + (hi - centre) * beyond / travel);
  return static_cast<int32_t>(centre - (centre - lo) * beyond / travel);
}

uint32_t PovFromHat(uint8_t hatBits) {
  // Indexed by the four bits; opposite directions held together are not a
  // direction.
  static constexpr uint32_t kAngles[16] = {
      kPovCentred, 0,     9000,        4500,        18000, kPovCentred, 13500,       kPovCentred,
      27000,       31500, kPovCentred, kPovCentred, 22500, kPovCentred, kPovCentred, kPovCentred,
  };
  // Bits 1, 2, 4 and 8 are forward, right, back and left, so 3 gives 4500. The mask keeps higher
  // bits from indexing past the table.
  return kAngles[hatBits & 0xF];
}

// The result has one entry per axis, in input order; kDiphDevice marks an axis that fills no
// field. The axis count matters only when no codes are given.
std::vector<uint32_t> JoystickAxisOffsets(std::span<const uint16_t> absCodes, uint32_t axisCount) {
  std::vector<uint32_t> offsets;
  if (absCodes.empty()) {
    static constexpr uint32_t kGuess[] = {kDijofsX,  kDijofsY,        kDijofsZ,
                                          kDijofsRz, DijofsSlider(0), DijofsSlider(1)};
    for (uint32_t i = 0; i < axisCount; ++i) offsets.push_back(i < 6 ? kGuess[i] : kDiphDevice);
    return offsets;
  }
  const bool hasRz = std::find(absCodes.begin(), absCodes.end(), kAbsRz) != absCodes.end();
  bool used[6] = {};
  uint32_t sliders = 0;
  for (uint16_t code : absCodes) {
    uint32_t field = kDiphDevice;
    if (code <= kAbsRz) {
      // Codes 0 to 5 double as field indices, which also keeps the index into `used` in bounds.
      field = code;
    } else if (code == kAbsRudder && !hasRz) {
      field = kAbsRz;
    }
    // A repeated code or one without a field takes the next free slider. Codes 0, 1, 7 give
    // offsets 0, 4, 20, but 0, 1, 5, 7 give 0, 4, 20, 24, since the real Rz keeps its field.
    if (field != kDiphDevice && !used[field]) {
      used[field] = true;
      offsets.push_back(field * 4);
    } else if (sliders < 2) {
      offsets.push_back(DijofsSlider(sliders++));
    } else {
      offsets.push_back(kDiphDevice);
    }
  }
  static_assert(kAbsX == 0 && kAbsY == 1 && kAbsZ == 2 && kAbsRx == 3 && kAbsRy == 4,
                "the first six codes are the first six fields in order");
  return offsets;
}

DiObjectType ObjectTypeAtOffset(uint32_t offset) {
  switch (offset) {
    case kDijofsX:
      return DiObjectType::XAxis;
    case kDijofsY:
      return DiObjectType::YAxis;
    case kDijofsZ:
      return DiObjectType::ZAxis;
    case kDijofsRx:
      return DiObjectType::RxAxis;
    case kDijofsRy:
      return DiObjectType::RyAxis;
    case kDijofsRz:
      return DiObjectType::RzAxis;
    default:
      break;
  }
  // Sliders cover offsets 24 to 31 and POVs 32 to 47; whatever is left counts as a button.
  if (offset >= DijofsSlider(0) && offset < DijofsPov(0)) return DiObjectType::Slider;
  if (offset >= DijofsPov(0) && offset < DijofsButton(0)) return DiObjectType::Pov;
  return DiObjectType::Button;
}

HapticEffectParams MapHapticEffect(DiEffectType type, const DiEffect& effect) {
  HapticEffectParams p;
  p.kind = type == DiEffectType::Periodic ? HapticKind::Sine : HapticKind::Constant;
  if (effect.flags & kDiEffPolar) {
    p.directionType = kHapticPolar;
    p.direction[0] = effect.direction[0];
  } else {
    p.directionType = kHapticCartesian;
    // A single-axis effect pushes along that axis only.
    for (uint32_t i = 0; i < std::min<uint32_t>(effect.axisCount, 2); ++i) {
      // Slots are fixed as X then Y, whatever order the effect lists its axes in.
      const size_t slot = effect.axes[i] == kDijofsY ? 1 : 0;
      p.direction[slot] = effect.direction[i];
    }
  }
  // Infinity is tested before the division, which would otherwise turn it into a finite 4294967
  // ms.
  p.lengthMs = effect.duration == kDiInfinite ? kHapticInfinity : effect.duration / 1000;
  p.delayMs = MsFromUs16(effect.startDelay);
  if (p.kind == HapticKind::Constant) {
    p.level = ScaledLevel(effect.constantMagnitude, effect.gain);
  } else {
    p.magnitude = ScaledLevel(effect.periodic.magnitude, effect.gain);
    p.offset = ScaledLevel(effect.periodic.offset, effect.gain);
    // Wrapping at a full turn keeps the phase below 36000, so it fits 16 bits.
    p.phase = static_cast<uint16_t>(effect.periodic.phase % 36000);
    p.periodMs = MsFromUs16(effect.periodic.period);
  }
  if (effect.hasEnvelope) {
    p.attackLength = MsFromUs16(effect.envelope.attackTime);
    p.attackLevel = LevelFromNominal(effect.envelope.attackLevel);
    p.fadeLength = MsFromUs16(effect.envelope.fadeTime);
    p.fadeLevel = LevelFromNominal(effect.envelope.fadeLevel);
  }
  return p;
}

}  // namespace platform
