#pragma once
// Where the input device meets the foundation: its settings in the
// configuration, and the window procedure, which reaches the device through
// its hooks. The hooks work on the record in slot 13 (none there: they do
// nothing, and the procedure works on a scratch record).

#include "devices/input.h"
#include "foundation/config.h"
#include "foundation/settings.h"
#include "foundation/window_hooks.h"

namespace devices {

// The input settings: "InputFlags" from the configuration, the joystick,
// dead zone, sensitivity and force-feedback gain from the device settings.
InputSettings InputSettingsFrom(const foundation::GeneralConfig& config,
                                const foundation::DeviceSettings& device);
// The joystick the device settled on becomes the stored "InputJoyGUID"
// (none when no joystick was found).
void StoreInputSettings(const InputState& state, foundation::DeviceSettings& device);

// The record in slot 13 of the subsystem table, or null.
InputState* TheInputState();

// The procedure's view of the record, refreshed from it: whether devices
// read keyboard and mouse, the flags and the active field. Null without a
// record.
foundation::MessageInput* InputMessageRecord();
// InputAcquire on the record in slot 13.
void InputAcquireCurrent(int deactivate);
// InputPoll on the record in slot 13 with the configuration's game clock
// (0 without a configuration).
void InputPollCurrent();

// Sets the input, inputAcquire, inputPoll and keyRingWrite members of
// `hooks`; the others stay as they are.
void InstallInputWindowHooks(foundation::WindowHooks& hooks);

}  // namespace devices
