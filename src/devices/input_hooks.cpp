#include "devices/input_hooks.h"

#include "foundation/config.h"
#include "platform/key_ring.h"

namespace devices {

InputState* TheInputState() {
  return static_cast<InputState*>(foundation::Subsystems().slots[foundation::kSlotInput]);
}

foundation::MessageInput* InputMessageRecord() {
  InputState* s = TheInputState();
  if (!s) return nullptr;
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
