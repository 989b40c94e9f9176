/*
 * Runs the input device against scripted fake hardware and checks the state that a poll leaves
 * behind. A test sets raw device values in the fake, opens the device, polls once or more and
 * compares fields of InputState. The fixture keeps one state pointer that open() overwrites, so a
 * test that reopens calls InputShutdown first, and references from the earlier open() are dead
 * from then on. The key ring is shared by the whole process, so the fixture resets it around its
 * tests and the legacy tests reset it themselves. Those last tests bypass the fixture and call
 * InputInit with a legacy joystick source instead of an input system.
 */
#include "devices/input.h"

#include <gtest/gtest.h>

#include "devices/input_test_support.h"
#include "foundation/memory.h"
#include "platform/dik_codes.h"

namespace devices {
namespace {

using namespace platform;

// Presses one control at a time and compares the whole bit mask, so a control that sets a second
// bit fails as surely as one that sets the wrong bit. A and F9 stand for keys without a binding
// and must give 0.
TEST_F(FakeInputTest, KeysMouseAndJoystickButtonsGiveTheirBindingBits) {
  fake.addJoystick(1, 10);
  open();
  struct {
    uint8_t key;
    uint32_t bit;
  } keys[] = {
      {kDikSpace, 0x8000},
      {kDikReturn, 0x10000},
      {kDikLControl, 0x20000},
      {kDikRControl, 0x100000},
      {kDikLMenu, 0x40000},
      {kDikRMenu, 0x80000},
      {kDikF8, 0x200000},
      {kDikUp, 0x400000},
      {kDikDown, 0x800000},
      {kDikRight, 0x1000000},
      {kDikLeft, 0x2000000},
      {kDikQ, 0x4000000},
      {kDikW, 0x8000000},
      {kDikB, 0x10000000},
      {kDikTab, 0x20000000},
      {kDikA, 0},
      {kDikF9, 0},
  };
  for (const auto& k : keys) {
    // The fake keeps a key down until the test clears it; without this the bits of earlier keys
    // would add up.
    fake.keyboard.keys.fill(0);
    fake.keyboard.keys[k.key] = 0x80;
    poll();
    EXPECT_EQ(state->bindingBits, k.bit) << "scan code 0x" << std::hex << int{k.key};
  }
  fake.keyboard.keys.fill(0);

  // Indexed by button, and not in bit order: the second button gives 0x10, while the third and
  // fourth give 0x2 and 0x4.
  const uint32_t mouseBits[4] = {0x1, 0x10, 0x2, 0x4};
  for (int b = 0; b < 4; ++b) {
    fake.mouse.mouse.buttons = {};
    fake.mouse.mouse.buttons[b] = 0x80;
    poll();
    EXPECT_EQ(state->bindingBits, mouseBits[b]) << "mouse button " << b + 1;
  }
  fake.mouse.mouse.buttons = {};

  // The joystick bits are consecutive: button 1 gives 0x20 and button 10 gives 0x20 << 9 = 0x4000,
  // just below the 0x8000 of the space bar. Only the first button also sets fire.
  for (int b = 0; b < 10; ++b) {
    fake.joysticks[0].script.buttons = {};
    fake.joysticks[0].script.buttons[b] = 0x80;
    poll();
    EXPECT_EQ(state->bindingBits, 0x20u << b) << "joystick button " << b + 1;
    EXPECT_EQ(state->fire, b == 0 ? 1 : 0);
  }
  // Index 10 is the eleventh button. Index 9 is still down from the last round of the loop and has
  // to be released for the mask to be 0.
  fake.joysticks[0].script.buttons[10] = 0x80;
  fake.joysticks[0].script.buttons[9] = 0;
  poll();
  EXPECT_EQ(state->bindingBits, 0u) << "only ten joystick buttons bind";
}

// The ring receives the state of the keys rather than their changes, so a key held over two polls
// gives two entries. Shift shows up only in shiftHeld.
TEST_F(FakeInputTest, HeldKeysEnterTheRingEveryPollAndShiftNever) {
  InputState& s = open();
  fake.keyboard.keys[kDikLShift] = 0x80;
  poll();
  EXPECT_EQ(s.keyRing->unread, 0) << "Shift alone never enters the ring";
  EXPECT_EQ(s.shiftHeld, 1);
  EXPECT_EQ(s.keyHit, 0);
  fake.keyboard.keys[kDikLShift] = 0;
  fake.keyboard.keys[kDikA] = 0x80;
  poll();
  poll();
  EXPECT_EQ(s.keyRing->unread, 2) << "a held key is written in every poll";
  EXPECT_EQ(s.keyHit, 1);
  EXPECT_EQ(s.keyState[kDikA], 0x80);
  EXPECT_EQ(s.shiftHeld, 0);
}

// The keys are pressed in a mixed order to show that the ring follows the scan codes, not the
// order of pressing. Taking entries until null also empties the ring, so the second half starts
// without leftovers.
TEST_F(FakeInputTest, FourHeldKeysAreAllInTheRing) {
  InputState& s = open();
  for (uint8_t k : {kDikUp, kDikA, kDikSpace, kDikQ}) fake.keyboard.keys[k] = 0x80;
  poll();
  std::vector<int> codes;
  while (const KeyRingEntry* e = KeyRingTake(*s.keyRing, false)) codes.push_back(e->code);
  EXPECT_EQ(codes, (std::vector<int>{kDikQ, kDikA, kDikSpace, kDikUp}))
      << "in scan-code order, none lost";

  // F1 sorts between the space bar and Up. With Q, A, Space, F1 and Up all down, Q has the lowest
  // scan code and is the one that drops out.
  fake.keyboard.keys[kDikF1] = 0x80;  // five keys: the four highest stay
  poll();
  codes.clear();
  while (const KeyRingEntry* e = KeyRingTake(*s.keyRing, false)) codes.push_back(e->code);
  EXPECT_EQ(codes, (std::vector<int>{kDikA, kDikSpace, kDikF1, kDikUp}));
}

TEST_F(FakeInputTest, DoubleClickNeedsLessThanASecondOfGameTime) {
  // The limit is exclusive: a gap of 999 ms counts and one of 1000 ms does not. The click at 500
  // lies less than a second after 0, so it would fail if an unset previous click were taken as a
  // click at time 0. In the wrap case the clock reading falls from 32,399,800 to 100, and the two
  // clicks must still pair up.
  struct {
    const char* what;
    std::vector<int32_t> clicks;
    std::vector<int32_t> doubles;
  } cases[] = {
      {"999 ms apart", {10'000, 10'999}, {0, 1}},
      {"1000 ms apart", {10'000, 11'000}, {0, 0}},
      {"a third quick click is a double click again", {10'000, 10'400, 10'800}, {0, 1, 1}},
      {"the first click of the program is no double click", {500}, {0}},
      {"across the clock's wrap", {32'399'800, 100}, {0, 1}},
  };
  for (const auto& c : cases) {
    // A fresh device per case forgets the previous case's last click. In the first round state is
    // still null, so InputShutdown has to accept null, as it also must in TearDown.
    InputShutdown(state);
    InputState& s = open();
    for (size_t i = 0; i < c.clicks.size(); ++i) {
      fake.mouse.mouse.buttons[0] = 0x80;
      poll(c.clicks[i]);
      EXPECT_EQ(s.leftClick, 1) << c.what;
      EXPECT_EQ(s.doubleClick, c.doubles[i]) << c.what << ", click " << i + 1;
      // The release ends the click so that the next press is a new one. It is polled one
      // millisecond later, which leaves the gap between presses as listed in the case.
      fake.mouse.mouse.buttons[0] = 0;
      poll(c.clicks[i] + 1);
      EXPECT_EQ(s.leftClick, 0);
      EXPECT_EQ(s.doubleClick, 0) << "a release is no click";
    }
  }
}

TEST_F(FakeInputTest, CursorStaysWithinTheScreenBothEndsIncluded) {
  InputState& s = open();
  InputSetScreenSize(s, 640, 480);
  // The motions add up, so the order of the rows matters. From 0,0 the second row reaches 640,480
  // exactly, the third is held there, and the fourth goes to 640 - 641 = -1, held at 0, and 480 -
  // 1 = 479.
  struct {
    int32_t dx, dy;
    int16_t x, y;
  } moves[] = {
      {100, 50, 100, 50}, {540, 430, 640, 480},   {5, 5, 640, 480},      {-641, -1, 0, 479},
      {-3, -500, 0, 0},   {1'000'000, 7, 640, 7}, {-1'000'000, 0, 0, 7},
  };
  for (const auto& m : moves) {
    fake.mouse.mouse.x = m.dx;
    fake.mouse.mouse.y = m.dy;
    poll(1234);
    EXPECT_EQ(s.cursorX, m.x) << "after " << m.dx << "," << m.dy;
    EXPECT_EQ(s.cursorY, m.y) << "after " << m.dx << "," << m.dy;
  }
  // The last motion was -1,000,000. The 16-bit field has to stop at its lowest value; plain
  // truncation would give -16960, a much smaller movement.
  EXPECT_EQ(s.mouseDx, -32768) << "a huge motion saturates";
  EXPECT_EQ(s.mouseTime, 1234);
  // Only z is set here. The x motion of the loop was used up by its own poll, so mouseDx falls
  // back to 0 without the test clearing it.
  fake.mouse.mouse.z = -240;
  poll();
  EXPECT_EQ(s.wheel, -240);
  EXPECT_EQ(s.mouseDx, 0);
}

TEST_F(FakeInputTest, APendingScreenClearRunsInTheNextPollOnly) {
  InputState& s = open();
  int clears = 0;
  // The callback holds a reference to the local counter. It is replaced by null further down,
  // before the counter goes out of scope and the fixture shuts the device down.
  s.clearScreen = [&clears] { ++clears; };
  poll();
  EXPECT_EQ(clears, 0) << "nothing was asked for";
  s.screenClearRequested = true;
  poll();
  EXPECT_EQ(clears, 1);
  EXPECT_FALSE(s.screenClearRequested) << "the request is dropped";
  poll();
  EXPECT_EQ(clears, 1) << "one request, one clear";
  // An empty callback must not be called, yet the flag is still reset; otherwise the request would
  // stay pending and fire once a callback was set later.
  s.clearScreen = nullptr;
  s.screenClearRequested = true;
  poll();
  EXPECT_FALSE(s.screenClearRequested) << "without a screen to clear the request still goes";
}

TEST_F(FakeInputTest, StickAxesFollowRangeDeadZoneAndMode) {
  FakeDiSystem::Joystick& j = fake.addJoystick(1);
  settings.joyDeadzone = 20;
  // Raw axes run from -32768 to 32767 and the analog result from -65535 to 65535, rescaled so that
  // it starts at 0 on the edge of the dead zone. With 20 percent dead, 19660 is 60 percent of full
  // travel: 40 of the remaining 80 percent, or half of 65535. A raw 6000 is about 18 percent and
  // reads 0. Digital mode gives only the sign.
  struct {
    const char* what;
    uint32_t mode;
    int32_t rawX, rawY;
    int32_t x, y;
  } cases[] = {
      {"analog full", kInputAnalog, 32767, -32768, 65535, -65535},
      {"analog inside the dead zone", kInputAnalog, 6000, -6000, 0, 0},
      {"analog half beyond the dead zone", kInputAnalog, 19660, 0, 32767, 0},
      {"digital", kInputDigital, 20000, -20000, 1, -1},
      {"digital inside the dead zone", kInputDigital, 6000, 0, 0, 0},
      {"analog wins over digital", kInputAnalog | kInputDigital, 32767, 0, 65535, 0},
  };
  for (const auto& c : cases) {
    InputShutdown(state);
    // Both mode bits are removed from the defaults first, so that the case alone decides the mode.
    InputState& s = open((kInputDefaultFlags & ~(kInputAnalog | kInputDigital)) | c.mode);
    j.script.rawAxes[0] = c.rawX;
    j.script.rawAxes[1] = c.rawY;
    poll();
    EXPECT_EQ(s.stickX, c.x) << c.what;
    EXPECT_EQ(s.stickY, c.y) << c.what;
  }
  InputShutdown(state);
  InputState& s = open(kInputDefaultFlags & ~(kInputAnalog | kInputDigital));
  j.script.rawAxes[0] = 32767;
  // 77 is a marker that no axis value here would produce, so finding it again proves that the poll
  // did not write the field.
  s.stickX = 77;
  poll();
  EXPECT_EQ(s.stickX, 77) << "with neither mode the stick keeps its value";
  InputAcquire(&s, 0);
  EXPECT_EQ(s.stickX, 0) << "acquisition clears the stick";
}

// The setting is a percentage, while the device property counts in hundredths of a percent: 20
// becomes 2000. Values outside 0 to 100 are clamped before the call, so 150 gives 10000 and -5
// gives 0 instead of a value the device could refuse.
TEST_F(FakeInputTest, JoystickPropertiesUseTheDeadZoneSetting) {
  addFullJoystick();
  struct {
    int32_t percent, units;
  } cases[] = {{20, 2000}, {0, 0}, {100, 10000}, {150, 10000}, {-5, 0}};
  for (const auto& c : cases) {
    InputShutdown(state);
    settings.joyDeadzone = c.percent;
    // Drops the calls recorded by the previous open, which carried another dead zone and would
    // fail the comparison below.
    fake.joysticks[0].script.properties.clear();
    InputState& s = open();
    ASSERT_NE(s.joystick, nullptr)
        << "a dead zone of " << c.percent << "% must not lose the joystick";
    for (const FakePropertyCall& p : fake.joysticks[0].script.properties) {
      if (p.property == DiProperty::DeadZone) {
        EXPECT_EQ(p.a, c.units) << c.percent << "%";
      }
    }
  }
  // The fake indexes its axes by number, while the constants are byte offsets into the joystick
  // state with four bytes per axis, hence the division by 4. These two checks look at the last
  // open of the loop.
  EXPECT_EQ(fake.joysticks[0].script.ranges[kDijofsZ / 4].min, 0) << "the throttle runs 0..65535";
  EXPECT_EQ(fake.joysticks[0].script.ranges[kDijofsRz / 4].min, -65535);
}

TEST_F(FakeInputTest, AxisDetectionSetsThrottleRudderAndPovFlags) {
  FakeDiSystem::Joystick& j = fake.addJoystick(1);
  j.script.objects.push_back({DiObjectType::Slider, DijofsSlider(0)});
  InputState& slider = open();
  EXPECT_EQ(slider.flags & (kInputThrottleIsSlider | kInputThrottlePresent | kInputThrottleEngaged),
            kInputThrottleIsSlider | kInputThrottlePresent | kInputThrottleEngaged);
  EXPECT_EQ(slider.flags & (kInputRudderPresent | kInputPovPresent), 0u);

  // These objects are added while the device is open, but detection runs when the joystick is
  // opened, so they count only after the shutdown and the new open below.
  j.script.objects.push_back({DiObjectType::ZAxis, kDijofsZ});
  j.script.objects.push_back({DiObjectType::RzAxis, kDijofsRz});
  j.script.objects.push_back({DiObjectType::Pov, DijofsPov(0)});
  InputShutdown(state);
  InputState& full = open();
  EXPECT_EQ(full.flags & kInputThrottleIsSlider, 0u)
      << "a z axis wins over a slider listed before it";
  EXPECT_EQ(
      full.flags & (kInputRudderPresent | kInputRudderUsed | kInputPovPresent | kInputPovUsed),
      kInputRudderPresent | kInputRudderUsed | kInputPovPresent | kInputPovUsed);

  InputShutdown(state);
  InputState& none =
      open(kInputDefaultFlags & ~(kInputUsePov | kInputUseThrottle | kInputUseRudder));
  EXPECT_EQ(none.flags & (kInputThrottlePresent | kInputRudderPresent | kInputPovPresent), 0u)
      << "axes the settings do not use are ignored";
  // The unused controls are given clearly deflected values, so the neutral readings below come
  // from the flags and not from controls at rest.
  j.script.pov[0] = 18000;
  j.script.rawAxes[kDijofsZ / 4] = 32767;
  j.script.rawAxes[kDijofsRz / 4] = 32767;
  poll();
  EXPECT_EQ(none.pov, -1) << "a hat that is not used reads as centred";
  EXPECT_EQ(none.throttle, 0);
  EXPECT_EQ(none.rudder, 0);
}

TEST_F(FakeInputTest, ThrottleEngagesWhenMovedAndPovAndRudderRead) {
  FakeDiSystem::Joystick& j = addFullJoystick();
  InputState& s = open();
  j.script.rawAxes[kDijofsZ / 4] = 0;  // 32767 in 0..65535
  poll();
  EXPECT_EQ(s.throttle, 32767 & ~0xFF);
  EXPECT_EQ(s.throttleReference, 32767 & ~0xFF);

  // The lever itself stays where it is. Clearing the flag alone turns the reading from 32512,
  // which is 32767 without its low byte, into 0.
  s.flags &= ~kInputThrottleEngaged;  // the controls set the speed otherwise
  poll();
  EXPECT_EQ(s.throttle, 0) << "a disengaged throttle reads 0 until it moves";
  j.script.rawAxes[kDijofsZ / 4] = 100;  // still the same value once the low bits are cleared
  poll();
  EXPECT_EQ(s.throttle, 0);
  // Full travel sets the flag again and in the same poll already returns the position, 65535
  // without its low byte, which is 65280.
  j.script.rawAxes[kDijofsZ / 4] = 32767;
  poll();
  EXPECT_EQ(s.throttle, 65535 & ~0xFF) << "moving engages it with the new value";
  EXPECT_TRUE(s.flags & kInputThrottleEngaged);

  EXPECT_EQ(s.pov, -1) << "a centred hat";
  j.script.pov[0] = 9000;
  poll();
  EXPECT_EQ(s.pov, 9000);
  // Here the upper word is 0, so a test of the full 32 bits against -1 would miss this form of a
  // centred hat.
  j.script.pov[0] = 0x0000FFFF;
  poll();
  EXPECT_EQ(s.pov, -1) << "0xFFFF in the low word is centred";

  j.script.rawAxes[kDijofsRz / 4] = 32767;  // 65535, low 4 bits cleared: 65520
  // The rudder is smoothed as (new + 4 * previous) / 5. Starting from 0 makes the numbers exact:
  // the first poll gives 65520 / 5 = 13104, the second (65520 + 52416) / 5 = 23587. Without the
  // reset the earlier polls could still weigh in.
  s.rudderSmoothed = 0;
  poll();
  EXPECT_EQ(s.rudder, 13104);
  poll();
  EXPECT_EQ(s.rudder, (65520 + 4 * 13104) / 5);
  // Clearing the low bits of a negative number rounds it down, away from zero. The next value is
  // (-65536 + 94348) / 5 = 5762, so after a full reversal the smoothed rudder is still positive
  // for this poll.
  j.script.rawAxes[kDijofsRz / 4] = -32767;  // -65535 & ~0xF = -65536
  poll();
  EXPECT_EQ(s.rudder, (-65536 + 4 * 23587) / 5) << "division truncates toward zero";
}

// With both second-stick bits the joystick's rx and ry axes give the two
// extra axes the ship controls read, in the stick's range; without them
// they stay 0.
TEST_F(FakeInputTest, TheSecondStickReadsRxAndRy) {
  FakeDiSystem::Joystick& j = addFullJoystick();
  // The cases only add bits to the default flags, so the two rows with a single bit hold only as
  // long as the defaults contain neither. The legacy test below uses kInputJoystick2 for a second
  // joystick, which is why it is not enough by itself here.
  struct {
    const char* what;
    uint32_t flags;
    int32_t rx, ry;
    int32_t axis, y;
  } cases[] = {
      {"both bits", kInputJoystick2 | kInputSecondStick, 32767, -32768, 65535, -65535},
      {"inside the dead zone", kInputJoystick2 | kInputSecondStick, 6000, 0, 0, 0},
      {"only 0x400", kInputSecondStick, 32767, 32767, 0, 0},
      {"only 0x8", kInputJoystick2, 32767, 32767, 0, 0},
  };
  for (const auto& c : cases) {
    InputShutdown(state);
    InputState& s = open(kInputDefaultFlags | c.flags);
    ASSERT_NE(s.joystick, nullptr) << c.what;
    j.script.rawAxes[kDijofsRx / 4] = c.rx;
    j.script.rawAxes[kDijofsRy / 4] = c.ry;
    poll();
    EXPECT_EQ(s.secondStickAxis, c.axis) << c.what;
    EXPECT_EQ(s.secondStickY, c.y) << c.what;
  }
}

TEST_F(FakeInputTest, FailingJoystickIsDroppedAfter1002PollsAndFoundAgain) {
  FakeDiSystem::Joystick& j = addFullJoystick();
  j.script.caps.flags &= ~kDidcForceFeedback;
  InputState& s = open();
  ASSERT_NE(s.joystick, nullptr);
  j.script.buttons[0] = 0x80;
  poll();
  EXPECT_EQ(s.joyButtons, 1);
  // The fake fails exactly as many polls as the limit allows, so the joystick is still there after
  // the loop and one more failure tips the count over.
  j.script.failNext(FakeOp::Poll, kDiErrGeneric, kJoystickFailureLimit);
  for (int i = 0; i < kJoystickFailureLimit; ++i) poll();
  EXPECT_NE(s.joystick, nullptr) << "1001 failed polls in a row keep the joystick";
  // Detached before the deciding failure, so that the search for a joystick cannot find it again
  // at once.
  j.attached = false;
  j.script.failNext(FakeOp::Poll, kDiErrInputLost);
  poll();
  EXPECT_EQ(s.joystick, nullptr) << "the 1002nd drops it";
  EXPECT_EQ(s.joyButtons, 0);
  EXPECT_TRUE(s.flags & kInputJoystick) << "so that it is opened again";
  EXPECT_EQ(s.flags & (kInputThrottlePresent | kInputPovPresent), 0u);
  for (int i = 0; i < 200; ++i) poll();
  EXPECT_EQ(s.joystick, nullptr) << "an unplugged joystick stays dropped";
  j.attached = true;
  // The search does not run in every poll, so the loop allows up to 61 and stops as soon as the
  // joystick is back. The button is still scripted as down, and the poll after the loop reads it
  // from the reopened device.
  for (int i = 0; i < 61 && !s.joystick; ++i) poll();
  EXPECT_NE(s.joystick, nullptr) << "a joystick plugged in again is found within a second of polls";
  poll();
  EXPECT_EQ(s.joyButtons, 1);
}

TEST_F(FakeInputTest, SuccessfulPollResetsTheFailureCount) {
  FakeDiSystem::Joystick& j = addFullJoystick();
  InputState& s = open();
  j.script.failNext(FakeOp::Poll, kDiErrGeneric, 1000);
  for (int i = 0; i < 1000; ++i) poll();
  // No failure is scripted for this one poll. The 2000 failures around it are well over the limit
  // together, but neither run of 1000 reaches it.
  poll();
  j.script.failNext(FakeOp::Poll, kDiErrGeneric, 1000);
  for (int i = 0; i < 1000; ++i) poll();
  EXPECT_NE(s.joystick, nullptr) << "failures must be consecutive";
}

TEST_F(FakeInputTest, CreationFailsOnlyForKeyboardAndMouse) {
  // The member pointer selects which device of the fake fails, so one loop body serves both. In
  // each case creation must return null and leave both devices closed, including the one that did
  // not fail.
  struct {
    const char* what;
    FakeDeviceScript FakeDiSystem::*device;
    FakeOp op;
  } cases[] = {
      {"mouse cannot be created", &FakeDiSystem::mouse, FakeOp::Create},
      {"mouse format refused", &FakeDiSystem::mouse, FakeOp::SetDataFormat},
      {"mouse cooperative level refused", &FakeDiSystem::mouse, FakeOp::SetCooperativeLevel},
      {"keyboard cannot be created", &FakeDiSystem::keyboard, FakeOp::Create},
      {"keyboard format refused", &FakeDiSystem::keyboard, FakeOp::SetDataFormat},
      {"keyboard cooperative level refused", &FakeDiSystem::keyboard, FakeOp::SetCooperativeLevel},
  };
  for (const auto& c : cases) {
    // A system of its own per case keeps scripted failures from reaching the next one. The
    // fixture's state stays null throughout.
    FakeDiSystem system;
    (system.*c.device).failNext(c.op, kDiErrGeneric);
    InputEnvironment env;
    env.system = &system;
    InputState* s = InputInit(settings, env);
    EXPECT_EQ(s, nullptr) << c.what;
    EXPECT_FALSE(system.mouse.open) << c.what << ": everything is released";
    EXPECT_FALSE(system.keyboard.open) << c.what << ": everything is released";
    EXPECT_TRUE(TheKeyRing().acceptMessageKeys);
  }
  FakeDiSystem system;
  // The mouse capabilities and the joystick are optional: creation succeeds without them, and the
  // joystick flag is cleared to match.
  system.mouse.failNext(FakeOp::GetCapabilities, kDiErrGeneric);
  FakeDiSystem::Joystick& j = system.addJoystick(3);
  j.script.failNext(FakeOp::SetProperty, kDiErrInvalidParam, 2);
  InputEnvironment env;
  env.system = &system;
  InputState* s = InputInit(settings, env);
  ASSERT_NE(s, nullptr) << "neither capabilities nor a joystick fail creation";
  EXPECT_EQ(s->joystick, nullptr);
  EXPECT_EQ(s->flags & kInputJoystick, 0u);
  EXPECT_FALSE(TheKeyRing().acceptMessageKeys) << "the keyboard reports keys, not window messages";
  // The system is a local object that the state still uses, so the shutdown has to come before the
  // end of the test. It also sets the caller's pointer to null.
  InputShutdown(s);
  EXPECT_EQ(s, nullptr);
}

TEST_F(FakeInputTest, StoredJoystickIsOpenedElseTheFirstOneIsStored) {
  fake.addJoystick(1);
  fake.addJoystick(2);
  settings.joyGuid = fake.joysticks[1].guid;
  InputState& s = open();
  EXPECT_TRUE(fake.joysticks[1].script.open) << "the stored joystick is opened";
  EXPECT_FALSE(fake.joysticks[0].script.open);

  InputShutdown(state);
  // The stored joystick is still listed but no longer attached, so the other one is opened and its
  // GUID replaces the stored one in the device's settings.
  fake.joysticks[1].attached = false;
  open();
  EXPECT_TRUE(fake.joysticks[0].script.open) << "without the stored one the first listed is taken";
  ASSERT_TRUE(state->settings.joyGuid.has_value());
  EXPECT_EQ(*state->settings.joyGuid, fake.joysticks[0].guid) << "and becomes the stored setting";
  (void)s;

  InputShutdown(state);
  fake.joysticks.clear();
  open();
  EXPECT_FALSE(state->settings.joyGuid.has_value()) << "no joystick leaves the setting empty";
  EXPECT_EQ(state->flags & kInputJoystick, 0u);
}

TEST_F(FakeInputTest, AcquisitionFollowsWindowActivation) {
  fake.addJoystick(1);
  InputState& s = open();
  EXPECT_TRUE(fake.keyboard.acquired);
  EXPECT_TRUE(fake.mouse.acquired);
  EXPECT_TRUE(fake.joysticks[0].script.acquired);
  // Set by hand so that the release below has something to clear; a button or binding left set
  // would otherwise seem held while the window is inactive.
  s.leftHeld = s.rightClick = 1;
  s.bindingBits = 5;
  // The second argument is 1 when the window loses activation and 0 when it gains it, the reverse
  // of the active field.
  InputAcquire(&s, 1);
  EXPECT_FALSE(fake.keyboard.acquired);
  EXPECT_FALSE(fake.mouse.acquired);
  EXPECT_FALSE(fake.joysticks[0].script.acquired);
  EXPECT_EQ(s.leftHeld + s.rightClick, 0);
  EXPECT_EQ(s.bindingBits, 0u);
  EXPECT_EQ(s.active, 0);
  fake.keyboard.keys[kDikA] = 0x80;
  // A foreground device cannot be acquired while the window is inactive.
  fake.keyboard.failNext(FakeOp::Acquire, kEAccessDenied);
  poll();
  EXPECT_EQ(s.keyHit, 0) << "an inactive window gets no keys";
  InputAcquire(&s, 0);
  EXPECT_TRUE(fake.keyboard.acquired);
  EXPECT_TRUE(fake.joysticks[0].script.acquired);
  EXPECT_EQ(s.active, 1);
  InputAcquire(nullptr, 0);  // before the device exists: nothing

  // Any address will do as a window handle, since the fake only records it. DirectInput refuses to
  // change the cooperative level of an acquired device, so attaching has to end with the devices
  // acquired again.
  int window = 0;
  InputAttachWindow(s, &window);
  EXPECT_EQ(fake.keyboard.window, &window);
  EXPECT_EQ(fake.keyboard.cooperativeFlags, kDisclExclusive | kDisclForeground | kDisclNoWinKey);
  EXPECT_EQ(fake.joysticks[0].script.window, &window);
  EXPECT_TRUE(fake.mouse.acquired);
}

TEST_F(FakeInputTest, LostKeyboardAndMouseRecoverWithinThePoll) {
  InputState& s = open();
  fake.keyboard.keys[kDikA] = 0x80;
  fake.mouse.mouse.x = 3;
  // The keyboard loses acquisition and also reports the loss on its next read, while the mouse
  // only loses acquisition. Both must deliver their data in this same poll.
  fake.keyboard.acquired = false;
  fake.keyboard.failNext(FakeOp::GetState, kDiErrInputLost);
  fake.mouse.acquired = false;
  poll();
  EXPECT_EQ(s.keyState[kDikA], 0x80) << "re-acquired and read again";
  EXPECT_EQ(s.mouseDx, 3);
  // Two losses use up the first read and its single retry, so A reads as up although it is still
  // down in the fake. The mouse error is not a loss of input and leads to no motion for this poll.
  fake.keyboard.failNext(FakeOp::GetState, kDiErrInputLost, 2);
  fake.mouse.failNext(FakeOp::GetState, kDiErrGeneric);
  fake.mouse.mouse.x = 4;
  poll();
  EXPECT_EQ(s.keyState[kDikA], 0) << "only one retry a poll";
  EXPECT_EQ(s.mouseDx, 0) << "other failures skip the mouse";
}

// While the keyboard device is gone, the ring accepts keys from window messages; creating it again
// closes that path, so a key press does not arrive twice.
TEST_F(FakeInputTest, KeyboardCanBeReleasedAndCreatedAgain) {
  InputState& s = open();
  InputReleaseKeyboard(s);
  EXPECT_FALSE(fake.keyboard.open);
  EXPECT_TRUE(s.keyRing->acceptMessageKeys);
  EXPECT_EQ(InputCreateKeyboard(state), 0);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(fake.keyboard.acquired);
  EXPECT_FALSE(s.keyRing->acceptMessageKeys);
  InputReleaseKeyboard(*state);
  fake.keyboard.failNext(FakeOp::Create, kDiErrOutOfMemory);
  // The result is 0 on failure too, so a caller has to look at the pointer. After a failure the
  // state is gone and s must not be used.
  EXPECT_EQ(InputCreateKeyboard(state), 0);
  EXPECT_EQ(state, nullptr) << "a failure shuts the device down";
}

// Answers for up to two joysticks from plain fields. count must not exceed 2, because it is the
// only bound on the index into both arrays; a refused query leaves out untouched.
class FakeLegacy : public LegacyJoysticks {
 public:
  uint32_t count = 0;
  std::array<LegacyJoyPosition, 2> positions{};
  std::array<bool, 2> answers{true, true};
  uint32_t deviceCount() override { return count; }
  bool position(uint32_t index, LegacyJoyPosition& out) override {
    if (index >= count || !answers[index]) return false;
    out = positions[index];
    return true;
  }
};

TEST(LegacyInputTest, WithoutAnInputSystemJoysticksCalibrateThemselves) {
  ResetKeyRingForTests();
  FakeLegacy legacy;
  legacy.count = 2;
  // Legacy positions are taken relative to 32765, and the first reading becomes the centre: x
  // starts at centre 100 with a maximum 1000 above it. The second joystick reports four buttons
  // down, but only its lowest two are used and move up by two places, giving 0xC.
  legacy.positions[0] = {32765 + 100, 32765 - 50, 0, 0x1};
  legacy.positions[1] = {0, 0, 0, 0xF};
  InputSettings settings;
  InputEnvironment env;
  env.legacy = &legacy;
  InputState* s = InputInit(settings, env);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & (kInputJoystick | kInputJoystick2), kInputJoystick | kInputJoystick2);
  EXPECT_EQ(s->mousePresent, 1) << "the window's messages feed the mouse";
  EXPECT_TRUE(TheKeyRing().acceptMessageKeys);
  EXPECT_EQ(s->legacyX.centre, 100);
  EXPECT_EQ(s->legacyX.max, 1100);

  InputPoll(*s, 0);
  EXPECT_EQ(s->joyButtons, 0x1 | 0xC) << "buttons 1-2 of the first, 3-4 of the second";
  EXPECT_EQ(s->bindingBits, 0x20u | 0x80u | 0x100u);
  EXPECT_EQ(s->stickX, 0) << "at the centre";

  // The maximum is 1099 by now and the deflection 2100, so it grows by a sixteenth of the
  // difference: 1001 >> 4 = 62, to 1161.
  legacy.positions[0].x = 32765 + 100 + 2000;  // beyond the maximum
  InputPoll(*s, 0);
  // The centred poll before shrank the maximum by one.
  EXPECT_EQ(s->legacyX.max, 1099 + ((2100 - 1099) >> 4)) << "the range widens one step a poll";
  EXPECT_EQ(s->stickX, 65535) << "deflection beyond the range is clamped";

  legacy.positions[0].x = 32765 + 100;
  // Without a lower bound, 5000 steps of one would take the maximum from 1161 far below zero; it
  // has to stop above the dead zone.
  for (int i = 0; i < 5000; ++i) InputPoll(*s, 0);
  EXPECT_GT(s->legacyX.max, s->legacyX.deadZone) << "shrinking goes one step a poll";
  // A range that has collapsed onto the centre reads as centred, not as a
  // division by zero.
  s->legacyY = {0, 0, 0, 0};
  legacy.positions[0].y = 32765 + 5;
  InputPoll(*s, 0);
  EXPECT_EQ(s->stickY, 0);
  InputShutdown(s);
}

TEST(LegacyInputTest, NoJoysticksLeaveTheBindingBitsEmpty) {
  ResetKeyRingForTests();
  FakeLegacy legacy;
  InputEnvironment env;
  env.legacy = &legacy;
  InputState* s = InputInit(InputSettings{}, env);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & (kInputJoystick | kInputJoystick2), 0u);
  InputPoll(*s, 0);
  EXPECT_EQ(s->bindingBits, 0u);
  // The settings are left at their defaults, so the 20 below is the default sensitivity.
  EXPECT_EQ(InputReadDevices(*s, 0), 0);
  EXPECT_EQ(InputGetJoySensitivity(*s), 20);
  InputShutdown(s);
}

}  // namespace
}  // namespace devices
