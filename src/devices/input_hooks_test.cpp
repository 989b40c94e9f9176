/*
 * Drives the window procedure through the installed hooks and checks what arrives in the input
 * record. One test uses the fake input system, where the device keyboard wins over messages;
 * another runs without a system, so keys and buttons come as messages. The last follows the
 * settings from the configuration through InputInit and back.
 */
#include "devices/input_hooks.h"

#include <gtest/gtest.h>

#include "devices/input_test_support.h"
#include "devices/key_codes.h"
#include "platform/virtual_keys.h"
#include "foundation/config.h"
#include "foundation/window_proc.h"
#include "foundation/window_state.h"
#include "platform/dik_codes.h"
#include "platform/window_messages.h"

namespace devices {
namespace {

using namespace platform;

// The window procedure with the input device's hooks, as the shell sets
// them up.
class InputHooksTest : public FakeInputTest {
 protected:
  // Slot 13 starts empty here, so each test creates its own record after the hooks are already in
  // place.
  void SetUp() override {
    FakeInputTest::SetUp();
    foundation::ResetSubsystemsForTests();
    foundation::ResetAppState();
    foundation::AppState().active = 1;
    foundation::WindowHooks hooks{};
    InstallInputWindowHooks(hooks);
    foundation::SetWindowHooks(hooks);
  }
  // The hooks are removed first, so nothing during the remaining teardown can reach the device
  // through them.
  void TearDown() override {
    foundation::SetWindowHooks(foundation::WindowHooks{});
    FakeInputTest::TearDown();
    foundation::ResetSubsystemsForTests();
  }
  // Calls the procedure directly with a null window and lParam 0, so a button message reports
  // position 0,0.
  static intptr_t send(uint32_t message, uintptr_t wParam = 0) {
    return foundation::MainWindowProc(0, message, wParam, 0);
  }
};

TEST_F(InputHooksTest, ActivationReachesTheDevicesInSlot13) {
  EXPECT_EQ(InputMessageRecord(), nullptr) << "no record yet";
  send(kWmActivate, kWaInactive);  // before the device exists: nothing happens
  InputState& s = open();
  EXPECT_EQ(TheInputState(), &s) << "the record lives in slot 13";
  send(kWmActivate, kWaInactive);
  EXPECT_FALSE(fake.keyboard.acquired);
  EXPECT_EQ(s.active, 0);
  send(kWmActivate, kWaActive);
  EXPECT_TRUE(fake.keyboard.acquired);
  EXPECT_EQ(s.active, 1);

  // 0x80 marks the key as down; the poll made by the pump picks it up.
  fake.keyboard.keys[kDikA] = 0x80;
  foundation::PumpMessages();
  EXPECT_EQ(s.keyHit, 1) << "the pump polls the input";
  send(kWmChar, 'z');
  EXPECT_EQ(InputGetChar(s), 'a') << "the device keyboard's key, not the message's";
  // An empty read shows that 'z' was dropped, not queued behind 'a'.
  EXPECT_EQ(InputGetChar(s), 0);

  InputShutdown(state);
  EXPECT_EQ(TheInputState(), nullptr) << "shutting down clears slot 13";
}

TEST_F(InputHooksTest, WithoutDevicesKeysAndMouseComeAsMessages) {
  // With a null system directInput stays null, which makes keyboardDevice false in the view.
  InputEnvironment env;  // no input system
  state = InputInit(settings, env);
  ASSERT_NE(state, nullptr);
  InputState& s = *state;
  const foundation::MessageInput* view = InputMessageRecord();
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->keyboardDevice);
  send(kWmChar, 'q');
  send(kWmKeyDown, kVkLeft);
  send(kWmLButtonDown);
  // The poll copies the key and button state from the message view into the record.
  InputPollCurrent();
  EXPECT_EQ(s.keyHit, 1);
  EXPECT_EQ(s.leftHeld, 1) << "the mouse button the procedure saw";
  EXPECT_EQ(InputGetChar(s), 'q');
  // Keys come out in the order sent, the arrow translated from its virtual key to the game's own
  // code.
  EXPECT_EQ(InputGetChar(s), kKeyLeft);
  EXPECT_EQ(s.keyHit, 0);
  EXPECT_EQ(s.messages.keyHit, 0) << "taking a key clears both views";
}

TEST_F(InputHooksTest, SettingsComeFromTheConfigurationAndTheJoystickGoesBack) {
  foundation::GeneralConfig config;
  // The defaults contain kInputJoystick (0x2), so a joystick is wanted; adding 0x1000 gives
  // 0x70201107. Like 35, 60 and 3 below, this differs from the InputSettings default, so a field
  // left uncopied would show.
  config.inputFlags = kInputDefaultFlags | kInputNewestKeyOnly;
  foundation::DeviceSettings device;
  device.joystickGuid = foundation::Guid{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  device.joystickDeadzone = 35;
  device.joystickSensitivity = 60;
  device.forceFeedbackGain = 3;
  settings = InputSettingsFrom(config, device);
  EXPECT_EQ(settings.flags, kInputDefaultFlags | kInputNewestKeyOnly);
  EXPECT_EQ(settings.joyDeadzone, 35);
  EXPECT_EQ(settings.joySensitivity, 60);
  EXPECT_EQ(settings.ffGain, 3);
  ASSERT_TRUE(settings.joyGuid.has_value());
  EXPECT_EQ(settings.joyGuid->bytes[0], 9);

  fake.addJoystick(4);  // the stored one is not attached: this one is taken
  InputEnvironment env;
  env.system = &fake;
  state = InputInit(settings, env);
  ASSERT_NE(state, nullptr);
  // InputInit changed only the record's copy of the settings; until this call the device settings
  // still hold the nines.
  StoreInputSettings(*state, device);
  ASSERT_TRUE(device.joystickGuid.has_value());
  EXPECT_EQ((*device.joystickGuid)[0], 4) << "the joystick taken becomes the setting";
  EXPECT_EQ(InputGetJoySensitivity(*state), 60);
}

}  // namespace
}  // namespace devices
