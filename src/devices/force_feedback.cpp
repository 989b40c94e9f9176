/*
 * Creates, steers and plays the four joystick effects kept in the input record. InputCreateEffects
 * fills the slots through InputCreateEffect; afterwards InputSetForce changes the steering effect,
 * which has been running since its creation, and InputPlayEffect starts the others on demand. Both
 * look at the force feedback flag and the slot before touching the device, and an empty slot is a
 * normal state.
 */
#include "devices/force_feedback.h"

#include <algorithm>

namespace devices {
namespace {

using platform::DiEffect;
using platform::DiFailed;

// The position in this array is the slot number callers pass, so reordering it would change which
// effect they play.
constexpr int32_t kSlotKinds[kEffectSlots] = {kEffectSteering, kEffectJolt, kEffectRumble,
                                              kEffectPush};

// floor(sqrt(n)) exactly, where a double would round for large n.
uint64_t IntegerSqrt(uint64_t n) {
  // Binary search with the answer always within lo..hi. The upper bound is small enough that mid *
  // mid fits in 64 bits.
  uint64_t lo = 0, hi = 3'037'000'500;  // hi * hi > 2^63
  while (lo < hi) {
    // Rounds up, so that lo = mid makes progress when only two candidates are left; rounding down
    // would loop forever. For 200000000 the search ends at 14142.
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (mid * mid <= n) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// 16.16 force to the device's 1/10000, truncated toward zero.
int32_t NominalFromFixed(int32_t v) { return static_cast<int32_t>(int64_t{v} * 10000 / 65536); }

// Null for a slot number outside the table, so callers can pass on unchecked values.
InputEffect* Slot(InputState& s, int32_t slot) {
  if (slot < 0 || slot >= kEffectSlots) return nullptr;
  return &s.effects[static_cast<size_t>(slot)];
}

}  // namespace

uint32_t InputFfGain(int32_t index) {
  static constexpr uint32_t kGains[4] = {0, 5000, 7500, 10000};
  return kGains[std::clamp(index, 0, 3)];
}

void InputReleaseEffects(InputState& s) {
  for (InputEffect& e : s.effects) e.effect.reset();
}

void InputCreateEffects(InputState& s) {
  // The old effects go first, so the device has their room free before it is asked for new ones.
  InputReleaseEffects(s);
  s.effectCount = kEffectSlots;
  for (int i = 0; i < kEffectSlots; ++i) {
    // The kind is recorded even when creation fails, so an empty slot still tells which effect
    // belongs there.
    s.effects[i].kind = kSlotKinds[i];
    s.effects[i].effect = InputCreateEffect(s, kSlotKinds[i]);
  }
}

std::unique_ptr<platform::DiEffectObject> InputCreateEffect(InputState& s, int32_t kind) {
  using namespace platform;
  if (!s.joystick) return nullptr;
  if (kind != kEffectSteering && kind != kEffectJolt && kind != kEffectRumble &&
      kind != kEffectPush) {
    return nullptr;
  }
  DiDevice& joy = *s.joystick;
  const DiEffectType type =
      kind == kEffectRumble ? DiEffectType::Periodic : DiEffectType::ConstantForce;
  bool offered = false;
  // The call can succeed and still report no such effect, so both the result and the flag count.
  if (DiFailed(joy.enumEffects(type, offered)) || !offered) return nullptr;

  // The property can be changed only while the device is unacquired, hence the release before it
  // and the acquire after it.
  if (kind == kEffectSteering) {
    // The steering force replaces the stick's own centring spring.
    joy.unacquire();
    if (DiFailed(joy.setProperty(DiProperty::AutoCenter, kDiphDevice, 0))) return nullptr;
    joy.acquire();
  }

  DiEffect e;
  e.flags = kDiEffObjectOffsets | (kind == kEffectJolt ? kDiEffPolar : kDiEffCartesian);
  // The gain is fixed at creation; later parameter changes do not include it.
  e.gain = InputFfGain(s.settings.ffGain);
  e.triggerButton = kDiebNoTrigger;
  switch (kind) {
    case kEffectSteering:
      e.duration = kDiInfinite;
      e.axisCount = 2;
      e.axes = {kDijofsX, kDijofsY};
      e.constantMagnitude = 0;
      break;
    case kEffectJolt:
      e.duration = 200'000;
      e.axisCount = 2;
      e.axes = {kDijofsX, kDijofsY};
      e.constantMagnitude = 10000;
      break;
    case kEffectRumble:
      e.duration = 1'000'000;
      e.axisCount = 1;
      e.axes = {kDijofsX, 0};
      // Durations are in microseconds: a period of 0.1 s gives ten cycles in the one-second
      // effect, and the envelope fades them to nothing over that whole second.
      e.periodic = {10000, 0, 0, 100'000};
      e.hasEnvelope = true;
      e.envelope = {0, 0, 0, 1'000'000};
      break;
    case kEffectPush:
      e.duration = 20'000;
      e.axisCount = 1;
      e.axes = {kDijofsY, 0};
      e.direction = {1, 0};
      e.constantMagnitude = 10000;
      break;
  }
  std::unique_ptr<DiEffectObject> effect;
  if (DiFailed(joy.createEffect(type, e, effect))) return nullptr;
  // The steering force runs from the start with magnitude 0, so InputSetForce only has to change
  // it. If it cannot start, the effect is released on return.
  if (kind == kEffectSteering && DiFailed(effect->start(1))) return nullptr;
  return effect;
}

int InputSetForce(InputState& s, int32_t slot, int32_t x, int32_t y) {
  using namespace platform;
  const int32_t nx = NominalFromFixed(x);
  const int32_t ny = NominalFromFixed(y);
  InputEffect* e = Slot(s, slot);
  if (!(s.flags & kInputForceFeedback) || !e || !e->effect || e->kind != kEffectSteering) return 1;
  // Squares are summed in 64 bits: full force on both axes gives 10000 in each, a sum of 200000000
  // and a magnitude of 14142.
  const uint64_t squares =
      static_cast<uint64_t>(int64_t{nx} * nx) + static_cast<uint64_t>(int64_t{ny} * ny);
  DiEffect params;
  params.flags = kDiEffObjectOffsets | kDiEffCartesian;
  params.axisCount = 2;
  params.axes = {kDijofsX, kDijofsY};
  params.direction = {nx, ny};
  // The device clamps what is beyond full force; the magnitude is handed
  // on as computed.
  params.constantMagnitude =
      static_cast<int32_t>(std::min<uint64_t>(IntegerSqrt(squares), INT32_MAX));
  const DiResult r =
      e->effect->setParameters(params, kDiepDirection | kDiepTypeSpecificParams | kDiepStart);
  return DiFailed(r) ? 0 : 1;
}

int InputPlayEffect(InputState& s, int32_t slot, int32_t direction) {
  using namespace platform;
  // Comes before the slot check, so with force feedback off even a bad slot number reports
  // success.
  if (!(s.flags & kInputForceFeedback)) return 1;
  InputEffect* e = Slot(s, slot);
  if (!e || !e->effect) return 0;
  switch (e->kind) {
    case kEffectJolt: {
      DiEffect params;
      params.flags = kDiEffObjectOffsets | kDiEffPolar;
      params.axisCount = 2;
      params.axes = {kDijofsX, kDijofsY};
      params.direction = {direction, 0};
      // Only the direction is sent; duration, gain and magnitude stay as they were at creation.
      if (DiFailed(e->effect->setParameters(params, kDiepDirection))) return 0;
      return DiFailed(e->effect->start(1)) ? 0 : 1;
    }
    case kEffectPush:
    case kEffectRumble:
      return DiFailed(e->effect->start(1)) ? 0 : 1;
    default:
      return 1;
  }
}

int InputForceFeedbackReady(InputState& s) {
  using namespace platform;
  if (!(s.flags & kInputForceFeedback) || !s.joystick) return 0;
  uint32_t state = 0;
  if (DiFailed(s.joystick->getForceFeedbackState(state))) return 0;
  // Any one of these bits rules force feedback out, even while the actuators are reported on.
  const uint32_t off = kDigffsPowerOff | kDigffsSafetySwitchOff | kDigffsUserFfSwitchOff;
  return (state & kDigffsActuatorsOn) && !(state & off) ? 1 : 0;
}

}  // namespace devices
