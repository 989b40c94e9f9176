/*
 * Reads keyboard, mouse and joystick once a frame into one input record, through DirectInput
 * devices, window messages or the legacy joystick interface. InputInit makes the record and its
 * devices; InputPoll then takes the message input first, lets the device reads overwrite it, and
 * gathers keys and buttons into one set of binding bits. InputAcquire and InputAttachWindow follow
 * the window's activation. A device that fails during a poll is acquired again or, for the
 * joystick, dropped and looked for later. Functions that take the record pointer by reference may
 * free it and leave it null.
 */
#include "devices/input.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "devices/force_feedback.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/memory.h"
#include "platform/dik_codes.h"

namespace devices {
namespace {

using platform::DiFailed;
using platform::DiResult;
using platform::DiSucceeded;

// Flags that describe the open joystick's axes; cleared when it is opened
// again or dropped.
constexpr uint32_t kJoystickAxisFlags = kInputPovPresent | kInputPovUsed | kInputThrottlePresent |
                                        kInputThrottleEngaged | kInputRudderPresent |
                                        kInputRudderUsed | kInputThrottleIsSlider;
// Either bit shows that a joystick is wanted or in use; the legacy path treats them as two
// separate devices.
constexpr uint32_t kAnyJoystick = kInputJoystick | kInputJoystick2;
// Both bits ask for the second stick (the ship controls' two extra axes).
constexpr uint32_t kSecondStick = kInputJoystick2 | kInputSecondStick;
// Full deflection of an axis in each direction; the device is told this range, and legacy
// positions are scaled to it.
constexpr int32_t kAxisRange = 65535;
// Polls between looks for a lost joystick coming back.
constexpr int32_t kJoystickSearchInterval = 60;
// Legacy joystick positions run 0..65535; this is their centre.
constexpr int32_t kLegacyCentre = 32765;
// In game-clock milliseconds, exclusive: clicks 999 apart are a double click, clicks 1000 apart
// are not.
constexpr int32_t kDoubleClickMs = 1000;

// Limits the value instead of letting it wrap, so a huge mouse movement cannot change its sign.
int16_t Saturate16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// Runs when activation or the window changes, not in each poll. Clearing the held state of the
// left and right buttons means a button still down afterwards counts as a new click.
void ResetPerPollFields(InputState& s) {
  s.joyButtons = 0;
  s.stickX = s.stickY = 0;
  s.bindingBits = 0;
  s.leftClick = s.leftHeld = 0;
  s.rightClick = s.rightHeld = 0;
  s.mouseButtons = 0;
  s.doubleClick = 0;
  foundation::MessageInput& m = s.messages;
  m.leftClick = m.leftHeld = m.rightClick = m.rightHeld = m.doubleClick = 0;
}

// Keys and mouse that came as window messages because no device of ours
// reads them.
void TakeMessageInput(InputState& s) {
  foundation::MessageInput& m = s.messages;
  // The key hit is handed over once and then cleared at its source, so one message does not count
  // in several polls.
  if (!(s.directInput && s.keyboard) && m.keyHit) {
    s.keyHit = 1;
    m.keyHit = 0;
  }
  // Our own mouse device fills these fields later in the same poll, so the message values must not
  // disturb the cursor position it adds to.
  if (s.directInput && s.mouse) return;
  s.cursorX = Saturate16(m.cursorX);
  s.cursorY = Saturate16(m.cursorY);
  s.mouseDx = Saturate16(m.dx);
  s.mouseDy = Saturate16(m.dy);
  s.mouseTime = m.mouseTime;
  s.leftClick = m.leftClick;
  s.leftHeld = m.leftHeld;
  s.rightClick = m.rightClick;
  s.rightHeld = m.rightHeld;
  s.doubleClick = m.doubleClick;
}

// Window messages carry keys only while no keyboard of our own does.
void SyncMessageKeys(InputState& s) {
  s.keyRing->acceptMessageKeys = !(s.directInput && s.keyboard);
}

// Accepts an empty pointer, so callers need not know which devices were opened.
void Unacquire(std::unique_ptr<platform::DiDevice>& device) {
  if (device) device->unacquire();
}

// Needs an open joystick. Effects are released before the device they were made on. The joystick
// flag itself stays set, and that keeps SearchLostJoystick looking for it.
void DropJoystick(InputState& s) {
  InputReleaseEffects(s);
  s.joystick->unacquire();
  s.joystick.reset();
  s.flags &= ~kJoystickAxisFlags;
  s.joyButtons = 0;
  s.stickX = s.stickY = 0;
  s.joystickFailures = 0;
}

void ActivateDevices(InputState& s) {
  if (s.mouse) s.mouse->acquire();
  if (s.keyboard) s.keyboard->acquire();
  if (s.joystick) {
    // Acquiring again after a loss gets fresh effects; an acquire that finds
    // the device still acquired does not.
    if (s.joystick->acquire() == platform::kDiOk && (s.flags & kInputForceFeedback)) {
      InputCreateEffects(s);
    }
  } else if ((s.flags & kAnyJoystick) && s.settings.joyGuid && s.directInput) {
    // Opening ends with InputAcquire, which comes back to this function; the recursion stops there
    // because the joystick is then set.
    InputOpenJoystick(s, *s.settings.joyGuid);
  }
}

// A joystick that was dropped, or unplugged while the program ran, is opened
// again as soon as it is back, without waiting for the window to be
// activated again.
void SearchLostJoystick(InputState& s) {
  if (s.joystick || !s.directInput || !s.active || !(s.flags & kAnyJoystick) ||
      !s.settings.joyGuid) {
    return;
  }
  // The countdown runs only while a joystick is missing and the window is active, so asking the
  // system for the device's status costs little.
  if (--s.pollsUntilJoystickSearch > 0) return;
  s.pollsUntilJoystickSearch = kJoystickSearchInterval;
  // Compared with the plain success code on purpose: DirectInput reports an unattached device with
  // another code that also counts as success.
  if (s.directInput->getDeviceStatus(*s.settings.joyGuid) == platform::kDiOk) {
    InputOpenJoystick(s, *s.settings.joyGuid);
  }
}

// Polls a device that needs it; a device that lost acquisition is acquired
// and polled once more.
void PollDevice(platform::DiDevice& device) {
  if (device.poll() == platform::kDiErrNotAcquired) {
    device.acquire();
    device.poll();
  }
}

// Errors that acquiring the device again can cure; anything else ends the read for this poll.
bool Recoverable(DiResult r) {
  return r == platform::kDiErrInputLost || r == platform::kDiErrNotAcquired;
}

void ReadKeyboard(InputState& s) {
  platform::DiDevice& kb = *s.keyboard;
  // Cleared before the read, so a keyboard that cannot be read shows no keys down rather than the
  // last ones.
  s.keyState.fill(0);
  platform::DiKeyboardState keys;
  DiResult r = platform::kDiOk;
  // At most two attempts: after a recoverable loss the format is set and the device acquired
  // again, and a second failure gives up until the next poll.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (s.keyboardPolled) PollDevice(kb);
    r = kb.getKeyboardState(keys);
    if (DiSucceeded(r)) break;
    if (attempt > 0 || !Recoverable(r)) return;
    if (DiFailed(kb.setDataFormat(platform::DiDataFormat::Keyboard)) || DiFailed(kb.acquire())) {
      return;
    }
  }
  if (DiFailed(r)) return;
  s.shiftHeld = 0;
  for (int code = 0; code < 256; ++code) {
    if (!(keys[code] & 0x80)) continue;
    s.keyState[code] = 0x80;
    if (code == platform::kDikLShift || code == platform::kDikRShift) {
      s.shiftHeld = 1;
      // Shift only sets its state; it does not enter the key ring, count as a key hit or have a
      // binding bit.
      continue;
    }
    // Every key down goes into the ring in every poll, in scan-code order,
    // so a held key repeats once a frame.
    s.keyHit = 1;
    platform::KeyRingPutScanCode(*s.keyRing, static_cast<uint8_t>(code));
    s.bindingBits |= InputBindingBitForKey(static_cast<uint8_t>(code));
  }
}

// Turns relative movement into a cursor position and compares the buttons with the previous poll
// to find clicks. If the mouse cannot be read, the fields keep their earlier values, so a held
// button stays held.
void ReadMouse(InputState& s, int32_t gameClock) {
  platform::DiDevice& mouse = *s.mouse;
  platform::DiMouseState m;
  DiResult r = platform::kDiOk;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (s.mousePolled) PollDevice(mouse);
    r = mouse.getMouseState(m);
    if (DiSucceeded(r)) break;
    if (attempt > 0 || !Recoverable(r) || DiFailed(mouse.acquire())) return;
  }
  if (DiFailed(r)) return;

  s.mouseTime = gameClock;
  // Summed in 64 bits and limited to the screen before narrowing. With the cursor at 10, a
  // movement of -25 leaves it at 0, while mouseDx still reports -25.
  int64_t x = int64_t{s.cursorX} + m.x;
  int64_t y = int64_t{s.cursorY} + m.y;
  x = std::max<int64_t>(x, 0);
  y = std::max<int64_t>(y, 0);
  // A negative size means no limit on that side. The limit is inclusive, so the cursor can reach
  // the width itself.
  if (s.screenWidth >= 0) x = std::min<int64_t>(x, s.screenWidth);
  if (s.screenHeight >= 0) y = std::min<int64_t>(y, s.screenHeight);
  s.cursorX = Saturate16(x);
  s.cursorY = Saturate16(y);
  s.mouseDx = Saturate16(m.x);
  s.mouseDy = Saturate16(m.y);
  s.wheel = Saturate16(m.z);

  const int32_t left = (m.buttons[0] & 0x80) ? 1 : 0;
  const int32_t right = (m.buttons[1] & 0x80) ? 1 : 0;
  const int32_t middle = (m.buttons[2] & 0x80) ? 1 : 0;
  // A click lasts one poll: the button is down now and was not before. The held values must
  // therefore be updated after these three lines.
  s.leftClick = left && !s.leftHeld;
  s.rightClick = right && !s.rightHeld;
  s.middleClick = middle && !s.middleHeld;
  s.leftHeld = left;
  s.rightHeld = right;
  s.middleHeld = middle;
  s.mouseButtons = 0;
  for (int i = 0; i < 4; ++i) {
    if (m.buttons[i] & 0x80) s.mouseButtons |= static_cast<uint16_t>(1u << i);
  }

  s.doubleClick = 0;
  if (s.leftClick) {
    // The first click of the program has no predecessor: it is never a
    // double click, whatever the game clock says.
    if (s.hasLastClick) {
      const int32_t since = foundation::TimeDiff(gameClock, s.lastClickTime);
      // A negative difference, as after the game clock was set back, does not count.
      s.doubleClick = since >= 0 && since < kDoubleClickMs;
    }
    // Stored after every click, so a third quick click is again a double click, measured from the
    // second.
    s.lastClickTime = gameClock;
    s.hasLastClick = true;
  }
}

// Reads the joystick into the record, each control only if its flags are set; a control that is
// missing or unused reads as 0, the hat as -1. A failed read leaves the last values standing.
void ReadJoystick(InputState& s) {
  platform::DiDevice& joy = *s.joystick;
  if (s.flags & kInputJoystickPolled) {
    const DiResult r = joy.poll();
    if (DiFailed(r)) {
      if (r == platform::kDiErrNotAcquired) joy.acquire();
      // Only failures in an unbroken run add up, since a poll that works resets the count. Return
      // at once: after the drop the device reference is no longer valid.
      if (++s.joystickFailures > kJoystickFailureLimit) DropJoystick(s);
      return;
    }
  }
  s.joystickFailures = 0;
  platform::DiJoyState js;
  const DiResult r = joy.getJoyState(js);
  if (r == platform::kDiErrInputLost) {
    // Activating again clears the stick and buttons, so this poll reports a centred joystick
    // instead of stale values.
    InputAcquire(&s, 0);
    return;
  }
  if (DiFailed(r)) return;

  s.joyButtons = 0;
  for (int i = 0; i < 10; ++i) {
    if (js.buttons[i] & 0x80) s.joyButtons |= static_cast<uint16_t>(1u << i);
  }
  s.fire = s.joyButtons & 1;

  if (s.flags & kInputAnalog) {
    s.stickX = js.x;
    s.stickY = js.y;
  } else if (s.flags & kInputDigital) {
    // Gives -1, 0 or 1. The device's own dead zone already brings small deflections to 0, so no
    // threshold is needed here.
    s.stickX = (js.x > 0) - (js.x < 0);
    s.stickY = (js.y > 0) - (js.y < 0);
  }

  const bool povUsed =
      (s.flags & (kInputPovPresent | kInputPovUsed)) == (kInputPovPresent | kInputPovUsed);
  // The hat reports its angle, and a low word of 0xFFFF means centred; that is turned into -1, the
  // same value as for no hat.
  s.pov = povUsed && (js.pov[0] & 0xFFFF) != 0xFFFF ? static_cast<int32_t>(js.pov[0]) : -1;

  if (s.flags & kInputThrottlePresent) {
    // The low eight bits are dropped, so jitter within a step of 256 does not look like movement:
    // 0x1234 and 0x12F0 both read as 0x1200.
    const int32_t v = ((s.flags & kInputThrottleIsSlider) ? js.slider[0] : js.z) & ~0xFF;
    if (s.flags & kInputThrottleEngaged) {
      // The reference follows the throttle while it is engaged, so after a disengagement it holds
      // the last position, and only a change from there wakes the throttle.
      s.throttle = s.throttleReference = v;
    } else {
      // A throttle the controls disengaged stays silent until it is moved.
      s.throttle = 0;
      if (v != s.throttleReference) {
        s.flags |= kInputThrottleEngaged;
        s.throttle = v;
      }
    }
  } else {
    s.throttle = 0;
  }

  if ((s.flags & kSecondStick) == kSecondStick) {
    s.secondStickAxis = js.rx;
    s.secondStickY = js.ry;
  } else {
    s.secondStickAxis = s.secondStickY = 0;
  }

  if ((s.flags & (kInputRudderPresent | kInputRudderUsed)) ==
      (kInputRudderPresent | kInputRudderUsed)) {
    // Smooths the rudder: one fifth of the new value plus four fifths of the old. From rest, a
    // steady 1000 is first cut to 992, then gives 198, 356 and so on. Whole-number division cuts
    // toward zero at each step.
    const int64_t r5 = (int64_t{js.rz & ~0xF} + 4 * int64_t{s.rudderSmoothed}) / 5;
    s.rudderSmoothed = static_cast<int32_t>(r5);
    s.rudder = s.rudderSmoothed;
  } else {
    s.rudder = 0;
  }
}

// Legacy joystick calibration, one step per poll: the range widens quickly
// towards positions beyond it and shrinks back slowly.
void CalibrateLegacyMax(LegacyAxisCalibration& c, int32_t v) {
  if (v > c.max) {
    // Takes one sixteenth of the excess: with a range of -1000..1000, a position of 2600 moves the
    // maximum to 1100 and sets the dead zone to 210. An excess below 16 changes nothing.
    c.max += (v - c.max) >> 4;
    c.deadZone = (c.max - c.min) / 10;
  } else if (c.max > c.deadZone + 1000) {
    --c.max;
  }
}

void CalibrateLegacyMin(LegacyAxisCalibration& c, int32_t v) {
  if (v < c.min) {
    c.min -= (c.min - v) >> 4;
    c.deadZone = (c.max - c.min) / 20;
  } else if (c.min < c.deadZone - 1000) {
    ++c.min;
  }
}

// Deflection past the dead zone, scaled by the distance from the centre to the end of the range.
// With centre 0, dead zone 200 and maximum 1000, a position of 600 has moved 400 and gives 400 *
// 65535 / 1000 = 26214.
int32_t LegacyAnalog(const LegacyAxisCalibration& c, int32_t v) {
  int64_t span = 0, moved = 0;
  if (v > c.centre) {
    moved = v < c.centre + c.deadZone ? 0 : int64_t{v} - c.deadZone - c.centre;
    span = int64_t{c.max} - c.centre;
  } else if (v < c.centre) {
    moved = v > c.centre - c.deadZone ? 0 : int64_t{v} + c.deadZone - c.centre;
    span = int64_t{c.centre} - c.min;
  }
  // A range that has shrunk onto the centre gives no deflection rather than
  // a division by zero.
  if (span <= 0) return 0;
  // The product can exceed 32 bits, hence the 64-bit values; the clamp catches positions beyond
  // the range learned so far.
  return static_cast<int32_t>(
      std::clamp<int64_t>(moved * kAxisRange / span, -kAxisRange, kAxisRange));
}

// The edge of the dead zone still counts as centred; a direction needs a position strictly beyond
// it.
int32_t LegacyDigital(const LegacyAxisCalibration& c, int32_t v) {
  if (v > c.centre + c.deadZone) return 1;
  if (v < c.centre - c.deadZone) return -1;
  return 0;
}

void ReadLegacyJoysticks(InputState& s) {
  platform::LegacyJoyPosition p1, p2;
  if (s.legacy) {
    if ((s.flags & kInputJoystick) && !s.legacy->position(0, p1)) p1 = {};
    if ((s.flags & kInputJoystick2) && !s.legacy->position(1, p2)) p2 = {};
  }
  // The two sticks share one button set: bits 0 and 1 come from the first, bits 2 and 3 from the
  // second.
  s.joyButtons = static_cast<uint16_t>((p1.buttons & 0x3) | (p2.buttons & 0xC));
  s.fire = s.joyButtons & 1;
  if (!(s.flags & kInputJoystick)) return;

  const int32_t x = static_cast<int32_t>(p1.x & 0xFFFF) - kLegacyCentre;
  const int32_t y = static_cast<int32_t>(p1.y & 0xFFFF) - kLegacyCentre;
  // Both ends are adjusted before the position is scaled, so a new extreme already counts in this
  // poll.
  CalibrateLegacyMax(s.legacyX, x);
  CalibrateLegacyMax(s.legacyY, y);
  CalibrateLegacyMin(s.legacyX, x);
  CalibrateLegacyMin(s.legacyY, y);
  if (s.flags & kInputAnalog) {
    s.stickX = LegacyAnalog(s.legacyX, x);
    s.stickY = LegacyAnalog(s.legacyY, y);
  } else if (s.flags & kInputDigital) {
    s.stickX = LegacyDigital(s.legacyX, x);
    s.stickY = LegacyDigital(s.legacyY, y);
  }
}

// Takes the stick's position now as its rest position, so it should be untouched at this moment.
// The range starts at 1000 either side and then adapts through the calibration steps.
void CalibrateLegacyAxis(LegacyAxisCalibration& c, uint32_t position) {
  c.centre = static_cast<int32_t>(position & 0xFFFF) - kLegacyCentre;
  c.min = c.centre - 1000;
  c.max = c.centre + 1000;
  c.deadZone = 0;
}

void InitLegacy(InputState& s) {
  if (s.flags & kInputMouse) s.mousePresent = 1;
  if (!(s.flags & kAnyJoystick)) return;
  // The wish for a joystick is withdrawn first, and each bit comes back only if that device
  // answers; later code can then take the bits to mean a working stick.
  s.flags &= ~kAnyJoystick;
  const uint32_t count = s.legacy ? s.legacy->deviceCount() : 0;
  platform::LegacyJoyPosition p;
  if (count >= 1 && s.legacy->position(0, p)) {
    s.flags |= kInputJoystick;
    CalibrateLegacyAxis(s.legacyX, p.x);
    CalibrateLegacyAxis(s.legacyY, p.y);
  }
  if (count >= 2 && s.legacy->position(1, p)) s.flags |= kInputJoystick2;
}

void FreeRecord(InputState*& state) {
  void*& slot = foundation::Subsystems().slots[foundation::kSlotInput];
  // The global slot is cleared only if it points to this record, so another record that has taken
  // the slot stays registered.
  if (slot == state) slot = nullptr;
  // The record was built with placement new in a block of the memory module, so it is destroyed by
  // hand and the block returned there; delete would be wrong.
  state->~InputState();
  foundation::MemFree(state);
  state = nullptr;
}

// On failure it may leave a half-prepared device behind; both callers then shut the whole record
// down, which releases it.
bool CreateKeyboardDevice(InputState& s) {
  if (DiFailed(
          s.directInput->createDevice(platform::DiDeviceKind::Keyboard, nullptr, s.keyboard))) {
    return false;
  }
  if (DiFailed(s.keyboard->setDataFormat(platform::DiDataFormat::Keyboard))) return false;
  platform::DiDeviceCaps caps;
  s.keyboardPolled = DiSucceeded(s.keyboard->getCapabilities(caps)) &&
                     (caps.flags & platform::kDidcPolledDataFormat);
  return DiSucceeded(s.keyboard->setCooperativeLevel(
      s.window, platform::kDisclExclusive | platform::kDisclForeground | platform::kDisclNoWinKey));
}

}  // namespace

// Key bits start at 0x8000, right above the mouse and joystick button bits that InputPoll sets, so
// the three sources never collide. Keys without a binding give 0.
uint32_t InputBindingBitForKey(uint8_t scanCode) {
  using namespace platform;
  switch (scanCode) {
    case kDikSpace:
      return 0x8000;
    case kDikReturn:
      return 0x10000;
    case kDikLControl:
      return 0x20000;
    case kDikRControl:
      return 0x100000;
    case kDikLMenu:
      return 0x40000;
    case kDikRMenu:
      return 0x80000;
    case kDikF8:
      return 0x200000;
    case kDikUp:
      return 0x400000;
    case kDikDown:
      return 0x800000;
    case kDikRight:
      return 0x1000000;
    case kDikLeft:
      return 0x2000000;
    case kDikQ:
      return 0x4000000;
    case kDikW:
      return 0x8000000;
    case kDikB:
      return 0x10000000;
    case kDikTab:
      return 0x20000000;
    default:
      return 0;
  }
}

InputState* InputInit(const InputSettings& settings, const InputEnvironment& env) {
  void* block = foundation::MemAlloc(sizeof(InputState), foundation::kMemClear);
  if (!block) return nullptr;
  InputState* state = new (block) InputState{};
  state->settings = settings;
  state->flags = settings.flags;
  state->active = 1;
  state->window = env.window;
  state->legacy = env.legacy;
  // Must be set before devices are created, because releasing them after a failure writes to the
  // key ring.
  state->keyRing = env.keyRing ? env.keyRing : &platform::TheKeyRing();
  state->system = env.system;
  foundation::Subsystems().slots[foundation::kSlotInput] = state;
  if (env.system) {
    // A failure has already freed the record and cleared its global slot.
    if (!InputCreateDevices(state)) return nullptr;
  } else {
    InitLegacy(*state);
  }
  SyncMessageKeys(*state);
  return state;
}

int InputCreateDevices(InputState*& state) {
  InputState& s = *state;
  if (!s.system) return 0;
  s.directInput = s.system;
  // Frees the record itself, so after a failure neither the reference above nor any field may be
  // used; callers see their pointer turned null.
  auto fail = [&state] {
    InputShutdown(state);
    return 0;
  };
  using namespace platform;
  if (s.flags & kInputMouse) {
    if (DiFailed(s.directInput->createDevice(DiDeviceKind::Mouse, nullptr, s.mouse))) return fail();
    if (DiFailed(s.mouse->setDataFormat(DiDataFormat::Mouse))) return fail();
    DiDeviceCaps caps;
    s.mousePolled =
        DiSucceeded(s.mouse->getCapabilities(caps)) && (caps.flags & kDidcPolledDataFormat);
    if (DiFailed(s.mouse->setCooperativeLevel(s.window, kDisclExclusive | kDisclForeground)))
      return fail();
    s.mousePresent = 1;
  }
  if (!CreateKeyboardDevice(s)) return fail();

  if (s.flags & kAnyJoystick) {
    s.flags &= ~kInputJoystick;
    if (s.settings.joyGuid && s.directInput->getDeviceStatus(*s.settings.joyGuid) == kDiOk) {
      InputOpenJoystick(s, *s.settings.joyGuid);
    } else {
      // The preferred joystick is not there, so the first one found takes its place in the
      // settings, where later searches read it. If none is found the setting stays empty and no
      // search takes place. A missing joystick does not make the whole setup fail.
      s.settings.joyGuid.reset();
      std::vector<DiGuid> found;
      if (DiSucceeded(s.directInput->enumGameControllers(found)) && !found.empty()) {
        s.settings.joyGuid = found.front();
        InputOpenJoystick(s, found.front());
      }
    }
  }
  if (s.mouse) s.mouse->acquire();
  s.keyboard->acquire();
  if (s.joystick) s.joystick->acquire();
  SyncMessageKeys(s);
  return 1;
}

// Opens the joystick in a fixed order: the axes are listed first, because the resulting flags
// decide which ranges and dead zones JoySetProperties sets. Any refusal there lets the device go
// and returns 0. Effects come last, once the device is fully set up.
int InputOpenJoystick(InputState& s, const platform::DiGuid& guid) {
  using namespace platform;
  if (s.joystick) DropJoystick(s);
  if (!s.directInput) return 0;
  std::unique_ptr<DiDevice> device;
  if (DiFailed(s.directInput->createDevice(DiDeviceKind::Joystick, &guid, device))) return 0;
  s.flags &= ~kJoystickAxisFlags;
  s.joystick = std::move(device);
  s.joystickFailures = 0;

  std::vector<DiObject> objects;
  s.joystick->enumObjects(objects);
  for (const DiObject& o : objects) {
    switch (o.type) {
      case DiObjectType::RzAxis:
        if (s.flags & kInputUseRudder) s.flags |= kInputRudderPresent | kInputRudderUsed;
        break;
      case DiObjectType::Pov:
        if (s.flags & kInputUsePov) s.flags |= kInputPovPresent | kInputPovUsed;
        break;
      case DiObjectType::ZAxis:
        // A z axis is the better throttle: it wins over a slider listed
        // before or after it.
        if (s.flags & kInputUseThrottle) {
          s.flags &= ~kInputThrottleIsSlider;
          s.flags |= kInputThrottlePresent | kInputThrottleEngaged;
        }
        break;
      case DiObjectType::Slider:
        // Only the first slider can become the throttle, since the second finds one already
        // present.
        if ((s.flags & kInputUseThrottle) && !(s.flags & kInputThrottlePresent)) {
          s.flags |= kInputThrottleIsSlider | kInputThrottlePresent | kInputThrottleEngaged;
        }
        break;
      default:
        break;
    }
  }

  DiDeviceCaps caps;
  if (DiFailed(s.joystick->setDataFormat(DiDataFormat::Joystick)) ||
      DiFailed(s.joystick->setCooperativeLevel(s.window, kDisclExclusive | kDisclForeground)) ||
      !JoySetProperties(s) || DiFailed(s.joystick->getCapabilities(caps))) {
    s.joystick.reset();
    return 0;
  }
  s.flags |= kInputJoystick;
  if (caps.flags & kDidcPolledDataFormat) {
    s.flags |= kInputJoystickPolled;
  } else {
    s.flags &= ~kInputJoystickPolled;
  }
  if ((caps.flags & kDidcForceFeedback) && (s.flags & kInputForceFeedback)) {
    InputCreateEffects(s);
  } else {
    // Clearing the flag here turns every later force feedback call into a harmless no-op.
    s.flags &= ~kInputForceFeedback;
  }
  InputAcquire(&s, 0);
  return 1;
}

int JoySetProperties(InputState& s) {
  using namespace platform;
  DiDevice& joy = *s.joystick;
  // DirectInput refuses changes to ranges and dead zones on an acquired device. It stays
  // unacquired on return; InputOpenJoystick acquires it at the end.
  joy.unacquire();
  joy.setProperty(DiProperty::BufferSize, kDiphDevice, 0);

  // The same choice between slider and z axis as in ReadJoystick; both must agree, or the range is
  // set on an axis that is not read.
  const uint32_t throttleAxis = (s.flags & kInputThrottleIsSlider) ? DijofsSlider(0) : kDijofsZ;
  const bool rudder = s.flags & kInputRudderUsed;
  const bool throttle = s.flags & kInputThrottleEngaged;
  auto range = [&joy](uint32_t axis, int32_t lo, int32_t hi) {
    return DiSucceeded(joy.setProperty(DiProperty::Range, axis, lo, hi));
  };
  if (!range(kDijofsX, -kAxisRange, kAxisRange) || !range(kDijofsY, -kAxisRange, kAxisRange))
    return 0;
  if (rudder && !range(kDijofsRz, -kAxisRange, kAxisRange)) return 0;
  // The throttle runs one way, from 0 to full, unlike the sticks and the rudder, which are centred
  // on 0.
  if (throttle && !range(throttleAxis, 0, kAxisRange)) return 0;

  // The setting is a percentage; the device counts in 1/10000. A value out
  // of 0..100 would make the device refuse it and lose the joystick.
  const int32_t deadZone = std::clamp(s.settings.joyDeadzone, 0, 100) * 100;
  auto dead = [&joy, deadZone](uint32_t axis) {
    return DiSucceeded(joy.setProperty(DiProperty::DeadZone, axis, deadZone));
  };
  if (!dead(kDijofsX) || !dead(kDijofsY)) return 0;
  if (rudder && !dead(kDijofsRz)) return 0;
  if (throttle && !dead(throttleAxis)) return 0;
  // A joystick that refuses the second stick's axes keeps its others: the
  // second stick then stays centred.
  if ((s.flags & kSecondStick) == kSecondStick) {
    for (uint32_t axis : {kDijofsRx, kDijofsRy}) {
      if (range(axis, -kAxisRange, kAxisRange)) dead(axis);
    }
  }
  return 1;
}

// Accepts null, so it may be called again after a failed setup; the caller's pointer is null
// afterwards.
void InputShutdown(InputState*& state) {
  if (!state) return;
  InputReleaseDevices(*state);
  FreeRecord(state);
}

void InputReleaseDevices(InputState& s) {
  Unacquire(s.mouse);
  s.mouse.reset();
  Unacquire(s.keyboard);
  s.keyboard.reset();
  // The effects must go while the joystick they belong to still exists.
  InputReleaseEffects(s);
  Unacquire(s.joystick);
  s.joystick.reset();
  s.directInput = nullptr;
  // Without devices the window's messages carry the keys again.
  s.keyRing->acceptMessageKeys = true;
}

void InputReleaseKeyboard(InputState& s) {
  Unacquire(s.keyboard);
  s.keyboard.reset();
  // With the keyboard gone, window messages start to carry the keys.
  SyncMessageKeys(s);
}

int InputCreateKeyboard(InputState*& state) {
  InputState& s = *state;
  if (!s.directInput || !CreateKeyboardDevice(s)) {
    // A keyboard that cannot be made ends the whole record, not just the keyboard: the caller's
    // pointer becomes null and the local reference is dead.
    InputShutdown(state);
    return 0;
  }
  s.keyboard->acquire();
  SyncMessageKeys(s);
  return 0;
}

// Deactivation gives the devices back to the system but keeps the objects and their effects, and
// clearing the active mark stops the search for a lost joystick. Activation takes them again and
// may open a missing joystick.
void InputAcquire(InputState* state, int deactivate) {
  if (!state) return;
  InputState& s = *state;
  ResetPerPollFields(s);
  s.active = deactivate ? 0 : 1;
  if (deactivate) {
    Unacquire(s.mouse);
    Unacquire(s.keyboard);
    Unacquire(s.joystick);
    return;
  }
  ActivateDevices(s);
}

void InputAttachWindow(InputState& s, void* window) {
  using namespace platform;
  ResetPerPollFields(s);
  s.window = window;
  // A cooperative level can be changed only while the device is unacquired, so all three are
  // released before the new window is set.
  Unacquire(s.mouse);
  Unacquire(s.keyboard);
  Unacquire(s.joystick);
  if (s.mouse) s.mouse->setCooperativeLevel(window, kDisclExclusive | kDisclForeground);
  if (s.keyboard) {
    s.keyboard->setCooperativeLevel(window, kDisclExclusive | kDisclForeground | kDisclNoWinKey);
  }
  if (s.joystick) s.joystick->setCooperativeLevel(window, kDisclExclusive | kDisclForeground);
  ActivateDevices(s);
}

int InputReadDevices(InputState& s, int32_t gameClock) {
  // The 0 tells InputPoll to fall back on the legacy joysticks.
  if (!s.directInput) return 0;
  // Before the reads: opening a joystick clears the fields they fill.
  SearchLostJoystick(s);
  if (s.keyboard) ReadKeyboard(s);
  if (s.mousePresent && s.mouse) ReadMouse(s, gameClock);
  if ((s.flags & kInputJoystick) && s.joystick) ReadJoystick(s);
  return 1;
}

// The order matters: message input comes first so that devices can overwrite it, and the button
// bits are added last because they depend on what the reads stored.
void InputPoll(InputState& s, int32_t gameClock) {
  s.bindingBits = 0;
  s.mouseDx = s.mouseDy = 0;
  TakeMessageInput(s);
  if (!InputReadDevices(s, gameClock) && (s.flags & kAnyJoystick)) ReadLegacyJoysticks(s);
  if (s.screenClearRequested) {
    // The request is cleared before the call, so one made during the call is kept for the next
    // poll.
    s.screenClearRequested = false;
    if (s.clearScreen) s.clearScreen();
  }
  // Mouse buttons 1..5 have bits 0x1, 0x10, 0x2, 0x4 and 0x8.
  static constexpr uint32_t kMouseBits[5] = {0x1, 0x10, 0x2, 0x4, 0x8};
  for (int i = 0; i < 5; ++i) {
    if (s.mouseButtons & (1u << i)) s.bindingBits |= kMouseBits[i];
  }
  if (s.flags & kInputJoystick) {
    for (int i = 0; i < 10; ++i) {
      // Buttons 1 to 10 take the bits 0x20 to 0x4000, between those of the mouse and those of the
      // keys.
      if (s.joyButtons & (1u << i)) s.bindingBits |= 0x20u << i;
    }
  }
}

int32_t InputGetJoySensitivity(const InputState& s) { return s.settings.joySensitivity; }

// Sets the limits ReadMouse applies at the next movement; the cursor is not moved here, and a
// negative value lifts the limit on that side.
void InputSetScreenSize(InputState& s, int32_t width, int32_t height) {
  s.screenWidth = width;
  s.screenHeight = height;
}

}  // namespace devices
