#pragma once
// The input device: keyboard, mouse and joystick read once per frame into
// one record, InputState, for the run loop, the script natives, the player
// ship's controls and the launcher's key capture.
//
// The devices come from a platform input system (the SDL back end in the
// game, the scripted fake in tests). Without one, keyboard and mouse arrive
// as window messages (platform/key_ring.h) and joysticks through the
// legacy joystick interface with its own calibration. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/window_hooks.h"
#include "platform/input_device.h"
#include "platform/key_ring.h"

namespace devices {

// Bits of InputState::flags: the "InputFlags" setting and what the device
// finds at run time.
inline constexpr uint32_t kInputMouse = 0x1;
inline constexpr uint32_t kInputJoystick = 0x2;   // setting: use one; run time: one is open
inline constexpr uint32_t kInputJoystick2 = 0x8;  // second legacy joystick
inline constexpr uint32_t kInputSwapRudderJoystick = 0x20;
inline constexpr uint32_t kInputSwapRudderMouse = 0x40;
inline constexpr uint32_t kInputInvertTiltJoystick = 0x80;
inline constexpr uint32_t kInputAnalog = 0x100;
inline constexpr uint32_t kInputDigital = 0x200;
inline constexpr uint32_t kInputSecondStick = 0x400;
inline constexpr uint32_t kInputNewestKeyOnly = 0x1000;
inline constexpr uint32_t kInputKeepRunningInactive = 0x4000;
inline constexpr uint32_t kInputPovPresent = 0x8000;
inline constexpr uint32_t kInputPovUsed = 0x10000;
inline constexpr uint32_t kInputThrottlePresent = 0x20000;
inline constexpr uint32_t kInputThrottleEngaged = 0x40000;
inline constexpr uint32_t kInputRudderPresent = 0x80000;
inline constexpr uint32_t kInputRudderUsed = 0x100000;
inline constexpr uint32_t kInputForceFeedback = 0x200000;
inline constexpr uint32_t kInputInvertRudder = 0x400000;
inline constexpr uint32_t kInputInvertTiltMouse = 0x800000;
inline constexpr uint32_t kInputThrottleIsSlider = 0x8000000;
inline constexpr uint32_t kInputUsePov = 0x10000000;
inline constexpr uint32_t kInputUseThrottle = 0x20000000;
inline constexpr uint32_t kInputUseRudder = 0x40000000;
inline constexpr uint32_t kInputJoystickPolled = 0x80000000;
inline constexpr uint32_t kInputDefaultFlags = 0x70200107;

// The binding bits the launcher's key capture waits for.
inline constexpr uint32_t kInputCaptureBindingBits = 0x3effff;

// Consecutive failed joystick polls that are only skipped; one more drops
// the joystick.
inline constexpr int32_t kJoystickFailureLimit = 1001;

// The settings the input device takes from the configuration record.
struct InputSettings {
  uint32_t flags = kInputDefaultFlags;      // "InputFlags"
  std::optional<platform::DiGuid> joyGuid;  // "InputJoyGUID"; see InputState::settings
  int32_t joyDeadzone = 20;                 // "InputJoyDeadzone", percent (clamped to 0..100)
  int32_t joySensitivity = 20;              // "InputJoySensitivity", handed back unchanged
  int32_t ffGain = 2;                       // "InputFFGain", gain index (clamped to 0..3)
};

// What InputInit works with; nothing here is owned by the input device and
// everything must outlive it.
struct InputEnvironment {
  platform::DiSystem* system = nullptr;         // null: the legacy path
  platform::LegacyJoysticks* legacy = nullptr;  // may be null
  void* window = nullptr;                       // the game window (SDL_Window*)
  platform::KeyRing* keyRing = nullptr;         // null: the program-wide ring
};

// Force-feedback effect kinds, in their fixed slot order 8, 1, 2, 4.
inline constexpr int32_t kEffectSteering = 8;
inline constexpr int32_t kEffectJolt = 1;
inline constexpr int32_t kEffectRumble = 2;
inline constexpr int32_t kEffectPush = 4;
inline constexpr int kEffectSlots = 4;

struct InputEffect {
  int32_t kind = 0;
  std::unique_ptr<platform::DiEffectObject> effect;  // null: could not be created
};

// Calibration of one legacy joystick axis, in centred position units.
struct LegacyAxisCalibration {
  int32_t centre = 0, min = 0, max = 0, deadZone = 0;
};

struct InputState {
  uint32_t flags = 0;
  int32_t stickX = 0, stickY = 0;               // -65535..65535 analog, -1/0/1 digital
  int16_t cursorX = 0, cursorY = 0;             // 0..screen width / height, both ends included
  int16_t mouseDx = 0, mouseDy = 0, wheel = 0;  // this poll's motion (wheel: 120 a notch)
  int32_t mouseTime = 0;                        // game clock of the last mouse read
  int32_t fire = 0;                             // joystick button 1 down
  int32_t leftClick = 0, rightClick = 0, middleClick = 0;  // went down in this poll
  int32_t mousePresent = 0;
  int32_t keyHit = 0;       // a key went down; cleared by InputGetChar
  int32_t doubleClick = 0;  // this poll's left click < 1000 game ms after the previous
  int32_t leftHeld = 0, rightHeld = 0, middleHeld = 0;
  int32_t shiftHeld = 0;        // a Shift key was down in the last keyboard read
  // The second stick (flags 0x8 and 0x400): the joystick's rx and ry axes,
  // -65535..65535; the ship controls steer with the first and set the
  // speed with the second. 0 without it.
  int32_t secondStickAxis = 0;
  int32_t secondStickY = 0;
  uint16_t joyButtons = 0;      // bit i: joystick button i+1
  uint16_t mouseButtons = 0;    // bit i: mouse button i+1
  uint32_t bindingBits = 0;     // rebuilt every poll, see InputBindingBitForKey
  int32_t pov = -1;             // hundredths of a degree; -1 centred or unused
  int32_t throttle = 0;         // low 8 bits clear; 0 while not engaged
  int32_t throttleReference = 0;
  int32_t rudder = 0;  // smoothed
  int32_t active = 1;  // the game window is active
  int32_t effectCount = 0;
  std::array<InputEffect, kEffectSlots> effects;

  platform::DiSystem* system = nullptr;  // the input system InputInit was given
  platform::DiSystem* directInput =
      nullptr;  // while its devices are in use; null on the legacy path
  std::unique_ptr<platform::DiDevice> mouse, keyboard, joystick;
  int32_t keyboardPolled = 0, mousePolled = 0;
  // 0x80 for each key down in the last keyboard read, indexed by scan code.
  std::array<uint8_t, 256> keyState{};

  // The settings taken at InputInit. joyGuid is written back when no stored
  // joystick is usable and the first one attached is taken instead; the
  // configuration keeps it from here.
  InputSettings settings;
  void* window = nullptr;
  platform::KeyRing* keyRing = nullptr;
  platform::LegacyJoysticks* legacy = nullptr;
  // Screen size for the cursor limits; negative while there is no screen.
  int32_t screenWidth = -1, screenHeight = -1;
  // A device rebuild asks for one more screen clear once the rebuilt screen
  // is up; the next poll carries it out through `clearScreen` (the game
  // main's) and drops the request.
  bool screenClearRequested = false;
  std::function<void()> clearScreen;
  // The window procedure's view of this record (devices/input_hooks.h):
  // what it writes when keys or the mouse come as messages is taken over
  // at the next poll.
  foundation::MessageInput messages;

  // Reading state kept between polls.
  int32_t rudderSmoothed = 0;
  int32_t joystickFailures = 0;
  int32_t pollsUntilJoystickSearch = 0;
  bool hasLastClick = false;
  int32_t lastClickTime = 0;
  LegacyAxisCalibration legacyX, legacyY;
};

// Creates the record and its devices and puts the record into slot 13 of
// the subsystem table. Null when the record cannot be allocated or when a
// keyboard or mouse cannot be created or configured (the caller ends the
// program with exit code 6). Joystick trouble never fails creation.
InputState* InputInit(const InputSettings& settings, const InputEnvironment& env);
// Releases the devices, frees the record, clears slot 13 when it held this
// record and nulls the pointer (null is fine).
void InputShutdown(InputState*& state);
// Unacquires and releases every device and effect; the record stays.
void InputReleaseDevices(InputState& state);

// One read of every device, once per frame, and of what window messages
// brought for the devices the input system does not read. `gameClock` is
// the game clock in ms (mouse time and double clicks).
void InputPoll(InputState& state, int32_t gameClock);
// The input-system part of a poll: 0 when there is no input system.
int InputReadDevices(InputState& state, int32_t gameClock);

// On activation changes of the game window (deactivate nonzero: it lost
// activation). Clears the per-poll fields and the active field follows;
// devices are unacquired or acquired again, a lost joystick is opened again.
// Null does nothing, so the window's hook can call it before InputInit.
void InputAcquire(InputState* state, int deactivate);
// Binds every device to `window` (a dialog, or the game window again) and
// acquires them.
void InputAttachWindow(InputState& state, void* window);

// The steps of creation, for the launcher. Both return 1 or 0; on 0 from
// InputCreateDevices with an input system, and on every failure of
// InputCreateKeyboard, the record has been shut down and `state` is null.
int InputCreateDevices(InputState*& state);
int InputOpenJoystick(InputState& state, const platform::DiGuid& guid);
int JoySetProperties(InputState& state);
void InputReleaseKeyboard(InputState& state);
// Always returns 0, as callers expect; check `state` for failure.
int InputCreateKeyboard(InputState*& state);

int32_t InputGetJoySensitivity(const InputState& state);
// The size of the screen's video bitmap; negative sizes: no screen.
void InputSetScreenSize(InputState& state, int32_t width, int32_t height);

// The binding bit of a scan code, 0 when the key has none.
uint32_t InputBindingBitForKey(uint8_t scanCode);

}  // namespace devices
