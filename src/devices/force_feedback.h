#pragma once
// Force feedback on the open joystick: four fixed effects in fixed slots
// (0 steering force, 1 jolt, 2 rumble, 3 push). Everything is skipped while
// kInputForceFeedback is clear, which it is when the setting does not ask
// for force feedback or the joystick has none.

#include <cstdint>
#include <memory>

#include "devices/input.h"

namespace devices {

// The effect gain for an "InputFFGain" index, in 1/10000: 0, 5000, 7500,
// 10000. Indices outside 0..3 are clamped into it.
uint32_t InputFfGain(int32_t index);

// Releases every effect, then creates the four again (a slot whose effect
// cannot be created stays empty).
void InputCreateEffects(InputState& state);
// One effect of `kind` (kEffect*) on the joystick; null without a joystick,
// for an unknown kind, or when the device refuses it.
std::unique_ptr<platform::DiEffectObject> InputCreateEffect(InputState& state, int32_t kind);
// Empties every slot.
void InputReleaseEffects(InputState& state);

// New direction and strength of the steering force; x and y are 16.16
// (1.0 is full force on that axis). Returns 1, also when there is nothing
// to steer, and 0 when the device refuses the change.
int InputSetForce(InputState& state, int32_t slot, int32_t x, int32_t y);
// Plays the effect in `slot` once; `direction` is polar, in hundredths of
// a degree, and used by the jolt only. 1 on success or with force feedback
// off, 0 for an empty slot or a refusal.
int InputPlayEffect(InputState& state, int32_t slot, int32_t direction);
// 1 when the joystick's force feedback can act now.
int InputForceFeedbackReady(InputState& state);

}  // namespace devices
