/*
 * Adapts the input device to callers that hold no InputState, and converts its settings to and
 * from the stored form. The input, acquire and poll hooks look the record up in slot 13 on every
 * call, so they can be installed before InputInit and survive a shutdown.
 */
#include "devices/input_hooks.h"

#include "foundation/config.h"
#include "platform/key_ring.h"

namespace devices {

InputSettings InputSettingsFrom(const foundation::GeneralConfig& config,
                                const foundation::DeviceSettings& device) {
  InputSettings s;
  s.flags = config.inputFlags;
  if (device.joystickGuid) {
    // The optional must hold a value before its bytes can be written.
    s.joyGuid = platform::DiGuid{};
    s.joyGuid->bytes = *device.joystickGuid;
  }
  s.joyDeadzone = device.joystickDeadzone;
  s.joySensitivity = device.joystickSensitivity;
  s.ffGain = device.forceFeedbackGain;
  return s;
}

void StoreInputSettings(const InputState& state, foundation::DeviceSettings& device) {
  if (state.settings.joyGuid) {
    device.joystickGuid = state.settings.joyGuid->bytes;
  } else {
    device.joystickGuid.reset();
  }
}

InputState* TheInputState() {
  return static_cast<InputState*>(foundation::Subsystems().slots[foundation::kSlotInput]);
}

foundation::MessageInput* InputMessageRecord() {
  InputState* s = TheInputState();
  if (!s) return nullptr;
  // Only the five fields below are refreshed; the rest, keyHit among them, keep what the procedure
  // wrote until a poll takes it over. The pointer leads into the record and dies with it.
  foundation::MessageInput& m = s->messages;
  m.directInput = s->directInput != nullptr;
  m.keyboardDevice = m.directInput && s->keyboard;
  m.mouseDevice = m.directInput && s->mouse;
  m.active = s->active;
  m.flags = s->flags;
  return &m;
}

void InputAcquireCurrent(int deactivate) { InputAcquire(TheInputState(), deactivate); }

void InputPollCurrent() {
  InputState* s = TheInputState();
  if (!s) return;
  const foundation::GeneralConfig* config = foundation::Config();
  InputPoll(*s, config ? config->clock.gameClock : 0);
}

void InstallInputWindowHooks(foundation::WindowHooks& hooks) {
  hooks.input = InputMessageRecord;
  hooks.inputAcquire = InputAcquireCurrent;
  hooks.inputPoll = InputPollCurrent;
  hooks.keyRingWrite = platform::PutMessageKey;
}

}  // namespace devices
