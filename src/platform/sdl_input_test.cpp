/*
 * Checks the SDL input back end from the outside: SDL is fed made-up input and the result is read
 * through the device interface. The scancode tables are tested alone; the other tests create an
 * input system, make a device from it, set its data format, acquire it and only then read it.
 * Input comes from a virtual joystick or from events put on SDL's queue. That queue belongs to the
 * process, not to a test, so the tests that push events flush it before they end.
 */
#include "platform/sdl_input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/dik_codes.h"

namespace platform {
namespace {

// Each pair is checked in both directions, so two scancodes sharing a code by mistake would fail
// on the way back. The list mixes plain keys with ones such as the right Ctrl, the arrows, the
// keypad Enter and Pause.
TEST(SdlScancodeTest, KeysMapBothWays) {
  struct {
    SDL_Scancode sdl;
    uint8_t dik;
  } cases[] = {
      {SDL_SCANCODE_ESCAPE, kDikEscape},
      {SDL_SCANCODE_A, kDikA},
      {SDL_SCANCODE_Z, kDikZ},
      {SDL_SCANCODE_SPACE, kDikSpace},
      {SDL_SCANCODE_RCTRL, kDikRControl},
      {SDL_SCANCODE_UP, kDikUp},
      {SDL_SCANCODE_F12, kDikF12},
      {SDL_SCANCODE_KP_ENTER, kDikNumpadEnter},
      {SDL_SCANCODE_PAUSE, kDikPause},
      {SDL_SCANCODE_LSHIFT, kDikLShift},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DikFromSdlScancode(c.sdl), c.dik) << SDL_GetScancodeName(c.sdl);
    EXPECT_EQ(SdlScancodeFromDik(c.dik), c.sdl) << SDL_GetScancodeName(c.sdl);
  }
  EXPECT_EQ(DikFromSdlScancode(SDL_SCANCODE_AC_BACK), 0) << "keys without a code give 0";
  EXPECT_EQ(SdlScancodeFromDik(0xFF), SDL_SCANCODE_UNKNOWN);
}

// A virtual joystick stands for a real one: axes, hat and buttons pass
// through the ranges and dead zone set as properties.
TEST(SdlInputTest, VirtualJoystickReadsThroughRangeAndDeadZone) {
  // Set before the system is created, because SDL looks at its joystick driver hints when the
  // joystick subsystem starts.
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  std::unique_ptr<DiSystem> system = CreateSdlInputSystem();
  ASSERT_NE(system, nullptr);
  // The system must exist by now, since creating it starts the joystick subsystem. The counts are
  // 4 axes, 3 buttons and 1 hat, in that order; a negative index means SDL cannot make virtual
  // joysticks, and the test is skipped.
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 4, 3, 1);
  if (index < 0) GTEST_SKIP() << "no virtual joysticks: " << SDL_GetError();
  std::vector<DiGuid> guids;
  ASSERT_EQ(system->enumGameControllers(guids), kDiOk);
  ASSERT_FALSE(guids.empty());
  // Real joysticks may be plugged in too; the virtual one was attached last and is expected at the
  // end of the list.
  const DiGuid guid = guids.back();
  EXPECT_EQ(system->getDeviceStatus(guid), kDiOk);

  std::unique_ptr<DiDevice> joy;
  ASSERT_EQ(system->createDevice(DiDeviceKind::Joystick, &guid, joy), kDiOk);
  std::vector<DiObject> objects;
  joy->enumObjects(objects);
  // Four axes, one hat and three buttons.
  ASSERT_GE(objects.size(), 4u + 1 + 3);
  EXPECT_EQ(objects[2].type, DiObjectType::ZAxis)
      << "unknown axis codes follow the flight-stick order";
  EXPECT_EQ(objects[3].type, DiObjectType::RzAxis);
  ASSERT_EQ(joy->setDataFormat(DiDataFormat::Joystick), kDiOk);
  // Properties are set per axis, by the axis's offset in the joystick format, and before
  // acquire(). X gets a signed range and Z an unsigned one, so both kinds of scaling are covered.
  ASSERT_EQ(joy->setProperty(DiProperty::Range, kDijofsX, -65535, 65535), kDiOk);
  ASSERT_EQ(joy->setProperty(DiProperty::DeadZone, kDijofsX, 2000), kDiOk);
  ASSERT_EQ(joy->setProperty(DiProperty::Range, kDijofsZ, 0, 65535), kDiOk);
  ASSERT_EQ(joy->acquire(), kDiOk);

  // The device under test has already opened the joystick, so SDL can find it by instance id; the
  // test borrows that handle and must not close it.
  SDL_Joystick* raw = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  ASSERT_NE(raw, nullptr);
  // Both axes go to an end of SDL's range: 32767 on X must read as 65535, and -32768 on Z as 0.
  // The hat held right reads as 9000, a quarter turn in hundredths of a degree.
  SDL_JoystickSetVirtualAxis(raw, 0, 32767);
  SDL_JoystickSetVirtualAxis(raw, 2, -32768);
  SDL_JoystickSetVirtualHat(raw, 0, SDL_HAT_RIGHT);
  SDL_JoystickSetVirtualButton(raw, 1, 1);
  // Virtual values reach SDL's readable state only at an update.
  SDL_JoystickUpdate();
  DiJoyState state;
  ASSERT_EQ(joy->poll(), kDiOk);
  ASSERT_EQ(joy->getJoyState(state), kDiOk);
  EXPECT_EQ(state.x, 65535);
  EXPECT_EQ(state.z, 0);
  EXPECT_EQ(state.pov[0], 9000u);
  EXPECT_EQ(state.buttons[1], 0x80);

  // 3000 of 32767 is about 9% of the travel, so X must read as the centre of its range, 0.
  SDL_JoystickSetVirtualAxis(raw, 0, 3000);  // inside the 20% dead zone
  SDL_JoystickUpdate();
  ASSERT_EQ(joy->getJoyState(state), kDiOk);
  EXPECT_EQ(state.x, 0);

  // The device goes first, so that it does not outlive the joystick it has open.
  joy.reset();
  SDL_JoystickDetachVirtual(index);
  EXPECT_EQ(system->getDeviceStatus(guid), kDiNotAttached) << "an unplugged joystick is not ready";
}

// Keys, buttons and motion arrive from SDL's events as they are queued, so
// that an event a test pushes reaches the devices as the player's would.
TEST(SdlInputTest, QueuedEventsReachKeyboardAndMouse) {
  std::unique_ptr<DiSystem> system = CreateSdlInputSystem();
  ASSERT_NE(system, nullptr);
  std::unique_ptr<DiDevice> keyboard, mouse;
  ASSERT_EQ(system->createDevice(DiDeviceKind::Keyboard, nullptr, keyboard), kDiOk);
  ASSERT_EQ(system->createDevice(DiDeviceKind::Mouse, nullptr, mouse), kDiOk);
  ASSERT_EQ(keyboard->setDataFormat(DiDataFormat::Keyboard), kDiOk);
  ASSERT_EQ(mouse->setDataFormat(DiDataFormat::Mouse), kDiOk);
  ASSERT_EQ(keyboard->acquire(), kDiOk);
  ASSERT_EQ(mouse->acquire(), kDiOk);

  // SDL copies the event into its queue. A result of 0 means an event filter dropped it and a
  // negative one an error, so only 1 counts as pushed.
  auto push = [](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_S;
  push(key);
  SDL_Event button{};
  button.type = SDL_MOUSEBUTTONDOWN;
  button.button.button = SDL_BUTTON_RIGHT;
  push(button);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.xrel = 60;
  motion.motion.yrel = -7;
  push(motion);
  push(motion);

  DiKeyboardState keys;
  ASSERT_EQ(keyboard->getKeyboardState(keys), kDiOk);
  EXPECT_EQ(keys[kDikS], 0x80) << "the pushed key is down";
  DiMouseState m;
  ASSERT_EQ(mouse->getMouseState(m), kDiOk);
  // Relative motion adds up between reads: 60 + 60 = 120 across and -7 - 7 = -14 down.
  EXPECT_EQ(m.x, 120) << "both motions since the last read";
  EXPECT_EQ(m.y, -14);
  // SDL numbers the right button 3, while the device state keeps it at index 1.
  EXPECT_EQ(m.buttons[1], 0x80) << "the right button is held";
  ASSERT_EQ(mouse->getMouseState(m), kDiOk);
  EXPECT_EQ(m.x, 0) << "motion is counted once";

  key.type = SDL_KEYUP;
  push(key);
  button.type = SDL_MOUSEBUTTONUP;
  push(button);
  ASSERT_EQ(keyboard->getKeyboardState(keys), kDiOk);
  EXPECT_EQ(keys[kDikS], 0) << "and up again";
  ASSERT_EQ(mouse->getMouseState(m), kDiOk);
  EXPECT_EQ(m.buttons[1], 0);
  // Nothing here takes the events off the queue, so they are dropped before another test can meet
  // them.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// A key that goes down and up again between two reads of the keyboard (a
// short press on a slow frame) is read as down once, in the next read.
TEST(SdlInputTest, AKeyPressedAndReleasedBetweenReadsIsReadOnce) {
  std::unique_ptr<DiSystem> system = CreateSdlInputSystem();
  ASSERT_NE(system, nullptr);
  std::unique_ptr<DiDevice> keyboard;
  ASSERT_EQ(system->createDevice(DiDeviceKind::Keyboard, nullptr, keyboard), kDiOk);
  ASSERT_EQ(keyboard->setDataFormat(DiDataFormat::Keyboard), kDiOk);
  // Queues the press and the release together, so that by the next read the key is already up
  // again.
  auto tap = [](SDL_Scancode code) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = code;
    ASSERT_EQ(SDL_PushEvent(&key), 1) << SDL_GetError();
    key.type = SDL_KEYUP;
    ASSERT_EQ(SDL_PushEvent(&key), 1) << SDL_GetError();
  };
  tap(SDL_SCANCODE_Q);
  ASSERT_EQ(keyboard->acquire(), kDiOk);
  DiKeyboardState keys;
  ASSERT_EQ(keyboard->getKeyboardState(keys), kDiOk);
  EXPECT_EQ(keys[kDikQ], 0) << "a press from before the keyboard was acquired belongs to nobody";

  tap(SDL_SCANCODE_ESCAPE);
  tap(SDL_SCANCODE_W);
  ASSERT_EQ(keyboard->getKeyboardState(keys), kDiOk);
  EXPECT_EQ(keys[kDikEscape], 0x80) << "the short press is read";
  EXPECT_EQ(keys[kDikW], 0x80) << "and so is every other one since the last read";
  ASSERT_EQ(keyboard->getKeyboardState(keys), kDiOk);
  EXPECT_EQ(keys[kDikEscape], 0) << "once";
  EXPECT_EQ(keys[kDikW], 0);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

}  // namespace
}  // namespace platform
