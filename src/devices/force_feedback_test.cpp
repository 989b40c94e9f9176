/*
 * Runs the force feedback code against a scripted fake joystick that records each effect, its
 * parameters and its starts. Tests open the input record through the fixture, act on it through
 * the public functions, then look at the fake's records. Failures are injected with failNext,
 * which makes the next call of one kind fail, so the order of device calls decides which effect is
 * hit. Live effects are addressed by position, which equals the slot number only while all four
 * exist.
 */
#include "devices/force_feedback.h"

#include <gtest/gtest.h>

#include "devices/input_test_support.h"
#include "platform/input_mapping.h"

namespace devices {
namespace {

using namespace platform;

class ForceFeedbackTest : public FakeInputTest {
 protected:
  // The joystick has to be added before the open, because effects are created while the devices
  // are being opened.
  InputState& openWithEffects() {
    addFullJoystick();
    return open();
  }
  FakeDeviceScript& joy() { return fake.joysticks[0].script; }
  // Only effects not yet released, in order of creation; the script's own list keeps the released
  // ones too.
  std::vector<FakeEffectRecord*> live() { return joy().liveEffects(); }
};

TEST_F(ForceFeedbackTest, FourEffectsInFixedSlotsWithTheGain) {
  InputState& s = openWithEffects();
  EXPECT_TRUE(s.flags & kInputForceFeedback);
  EXPECT_EQ(s.effectCount, 4);
  const int32_t kinds[4] = {kEffectSteering, kEffectJolt, kEffectRumble, kEffectPush};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.effects[i].kind, kinds[i]);
    EXPECT_NE(s.effects[i].effect, nullptr) << "slot " << i;
  }
  const std::vector<FakeEffectRecord*> effects = live();
  ASSERT_EQ(effects.size(), 4u);
  // The gain is one setting shared by all four effects: index 2 stands for 7500 of 10000.
  for (const FakeEffectRecord* e : effects) EXPECT_EQ(e->effect.gain, 7500u) << "gain index 2";
  EXPECT_EQ(joy().autoCenter, 0) << "the steering force replaces auto-centring";

  const FakeEffectRecord& steering = *effects[0];
  EXPECT_EQ(steering.type, DiEffectType::ConstantForce);
  EXPECT_EQ(steering.effect.duration, kDiInfinite);
  // Started once during creation with a single iteration; the infinite duration keeps it running.
  EXPECT_EQ(steering.startCount, 1);
  EXPECT_EQ(steering.lastIterations, 1u);
  const FakeEffectRecord& jolt = *effects[1];
  EXPECT_TRUE(jolt.effect.flags & kDiEffPolar);
  EXPECT_EQ(jolt.effect.duration, 200'000u);
  EXPECT_EQ(jolt.effect.constantMagnitude, 10000);
  EXPECT_EQ(jolt.startCount, 0) << "only the steering force starts at once";
  const FakeEffectRecord& rumble = *effects[2];
  EXPECT_EQ(rumble.type, DiEffectType::Periodic);
  EXPECT_EQ(rumble.effect.periodic.period, 100'000u);
  // The fade lasts as long as the effect itself, one second, so the rumble dies away instead of
  // stopping short.
  EXPECT_EQ(rumble.effect.envelope.fadeTime, 1'000'000u);
  EXPECT_EQ(rumble.effect.axisCount, 1u);
  const FakeEffectRecord& push = *effects[3];
  EXPECT_EQ(push.effect.axes[0], kDijofsY);
  // A Cartesian direction on a single axis: the sign alone matters, so 1 means the positive way.
  EXPECT_EQ(push.effect.direction[0], 1);
  EXPECT_EQ(push.effect.duration, 20'000u);
}

TEST(InputFfGainTest, IndexIsClampedToTheTable) {
  struct {
    int32_t index;
    uint32_t gain;
  } cases[] = {{0, 0}, {1, 5000}, {2, 7500}, {3, 10000}, {7, 10000}, {-1, 0}, {INT32_MIN, 0}};
  // Covers both ends of the clamp, down to the smallest integer, since the index comes from a
  // setting and may hold anything.
  for (const auto& c : cases) EXPECT_EQ(InputFfGain(c.index), c.gain) << "index " << c.index;
}

TEST_F(ForceFeedbackTest, SetForceSteersWithMagnitudeClampedOnTheHapticDevice) {
  // Has to be set before the open, since effects take their gain when they are created.
  settings.ffGain = 7;  // out of range: full gain
  InputState& s = openWithEffects();
  struct {
    const char* what;
    int32_t x, y;
    int32_t dx, dy, magnitude;
    int16_t hapticLevel;
  } cases[] = {
      {"full on both axes", 0x10000, 0x10000, 10000, 10000, 14142, 32767},
      {"nothing, still running", 0, 0, 0, 0, 0, 0},
      {"half right", 0x8000, 0, 5000, 0, 5000, 16383},
      {"truncated toward zero", -0x7FFF, 1, -4999, 0, 4999, 16380},
      {"far beyond full force", 0x7FFFFFFF, 0x7FFFFFFF, 327679999, 327679999, 463409498, 32767},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(InputSetForce(s, 0, c.x, c.y), 1) << c.what;
    // Looked up again in each round, so the record read is the steering effect that is live now.
    const FakeEffectRecord& e = *live()[0];
    EXPECT_EQ(e.effect.direction[0], c.dx) << c.what;
    EXPECT_EQ(e.effect.direction[1], c.dy) << c.what;
    EXPECT_EQ(e.effect.constantMagnitude, c.magnitude) << c.what;
    EXPECT_EQ(e.lastWhich, kDiepDirection | kDiepTypeSpecificParams | kDiepStart) << c.what;
    EXPECT_EQ(MapHapticEffect(e.type, e.effect).level, c.hapticLevel)
        << c.what << ": on the haptic device";
  }
}

TEST_F(ForceFeedbackTest, SetForceIgnoresEverythingButTheSteeringForce) {
  InputState& s = openWithEffects();
  const int setsBefore = live()[1]->setCount;
  // Slots 1 to 3 hold effects of another kind, and the rest lie outside the table; callers cannot
  // tell either from a success.
  for (int32_t slot : {1, 2, 3, 4, -1, 1000}) {
    EXPECT_EQ(InputSetForce(s, slot, 0x10000, 0), 1) << "slot " << slot << " reports success";
  }
  EXPECT_EQ(live()[1]->setCount, setsBefore) << "and does nothing";
  // The same call that succeeds quietly for the other slots has to report a refusal for the
  // steering slot, the only one that reaches the device.
  joy().failNext(FakeOp::SetEffectParameters, kDiErrInputLost);
  EXPECT_EQ(InputSetForce(s, 0, 0x10000, 0), 0) << "a refused change fails";
  // Clearing the flag by hand stands for force feedback being off while the effects still exist.
  s.flags &= ~kInputForceFeedback;
  EXPECT_EQ(InputSetForce(s, 0, 0x10000, 0), 1);
}

TEST_F(ForceFeedbackTest, PlayEffectPlaysOnceInItsDirection) {
  InputState& s = openWithEffects();
  EXPECT_EQ(InputPlayEffect(s, 1, 9000), 1);
  const FakeEffectRecord& jolt = *live()[1];
  EXPECT_EQ(jolt.effect.direction[0], 9000);
  EXPECT_TRUE(jolt.effect.flags & kDiEffPolar);
  EXPECT_EQ(jolt.startCount, 1);
  EXPECT_EQ(jolt.lastIterations, 1u);
  EXPECT_EQ(InputPlayEffect(s, 2, 0), 1);
  EXPECT_EQ(live()[2]->startCount, 1);
  // The push gets a direction of 123, which must leave its own direction untouched.
  EXPECT_EQ(InputPlayEffect(s, 3, 123), 1);
  EXPECT_EQ(live()[3]->startCount, 1);
  EXPECT_EQ(live()[3]->effect.direction[0], 1) << "only the jolt takes a direction";
  // The count is not zero here, because the steering force was started at creation; only a change
  // would be wrong.
  const int steeringStarts = live()[0]->startCount;
  EXPECT_EQ(InputPlayEffect(s, 0, 0), 1);
  EXPECT_EQ(live()[0]->startCount, steeringStarts) << "the steering force is not played";
  EXPECT_EQ(InputPlayEffect(s, 4, 0), 0) << "no such slot";
  joy().failNext(FakeOp::StartEffect, kDiErrGeneric);
  EXPECT_EQ(InputPlayEffect(s, 3, 0), 0);
  s.flags &= ~kInputForceFeedback;
  EXPECT_EQ(InputPlayEffect(s, 4, 0), 1) << "with force feedback off everything succeeds";
}

TEST_F(ForceFeedbackTest, EffectThatCannotBeCreatedLeavesItsSlotEmpty) {
  FakeDiSystem::Joystick& j = addFullJoystick();
  // Without periodic effects the rumble is turned away at the enumeration and never reaches
  // createEffect.
  j.script.hasPeriodic = false;
  // The steering force is the first effect created, so it takes this failure. The failure is used
  // up by it, which lets the jolt, the push and the later second attempt succeed.
  j.script.failNext(FakeOp::CreateEffect, kDiErrDeviceFull);
  InputState& s = open();
  EXPECT_NE(s.joystick, nullptr) << "no effect failure disables the joystick";
  EXPECT_EQ(s.effects[2].effect, nullptr) << "no periodic effect offered";
  EXPECT_EQ(InputPlayEffect(s, 2, 0), 0);
  EXPECT_EQ(s.effects[0].effect, nullptr) << "the refused steering force";
  EXPECT_EQ(InputSetForce(s, 0, 0x10000, 0), 1) << "steering an empty slot does nothing";
  EXPECT_EQ(s.effects[2].kind, kEffectRumble);
  // Deactivating and activating again makes the acquire report a real change, and that is what
  // triggers a new set of effects.
  InputAcquire(&s, 1);
  InputAcquire(&s, 0);
  EXPECT_NE(s.effects[0].effect, nullptr) << "acquiring again after a loss tries again";
}

TEST_F(ForceFeedbackTest, NoForceFeedbackWithoutTheDeviceOrTheSetting) {
  FakeDiSystem::Joystick& j = addFullJoystick();
  // The flag in the settings still asks for force feedback; only the device's capability is
  // missing.
  j.script.caps.flags &= ~kDidcForceFeedback;
  InputState& s = open();
  EXPECT_EQ(s.flags & kInputForceFeedback, 0u) << "cleared when the joystick lacks it";
  EXPECT_TRUE(j.script.effects.empty());
  EXPECT_EQ(InputForceFeedbackReady(s), 0);
  // The second half swaps the two conditions: the device can do it again, but the settings no
  // longer ask for it.
  InputShutdown(state);
  j.script.caps.flags |= kDidcForceFeedback;
  open(kInputDefaultFlags & ~kInputForceFeedback);
  EXPECT_TRUE(j.script.effects.empty()) << "not wanted, not created";
}

TEST_F(ForceFeedbackTest, ReadyNeedsActuatorsOnAndNoSwitchOff) {
  InputState& s = openWithEffects();
  struct {
    uint32_t state;
    int ready;
  } cases[] = {
      {kDigffsActuatorsOn | kDigffsPowerOn, 1},
      {kDigffsActuatorsOff | kDigffsPowerOn, 0},
      {kDigffsActuatorsOn | kDigffsPowerOff, 0},
      {kDigffsActuatorsOn | kDigffsSafetySwitchOff, 0},
      {kDigffsActuatorsOn | kDigffsUserFfSwitchOff, 0},
  };
  for (const auto& c : cases) {
    joy().ffState = c.state;
    EXPECT_EQ(InputForceFeedbackReady(s), c.ready) << "state 0x" << std::hex << c.state;
  }
  // The state is set to a ready one first, so that only the failing call can cause the 0.
  joy().ffState = kDigffsActuatorsOn;
  joy().failNext(FakeOp::GetForceFeedbackState, kDiErrInputLost);
  EXPECT_EQ(InputForceFeedbackReady(s), 0);
}

TEST_F(ForceFeedbackTest, ReacquiringRecreatesTheEffects) {
  InputState& s = openWithEffects();
  // Counts released records as well, so a full new set shows up as four more while the live count
  // stays at four.
  const size_t created = joy().effects.size();
  InputAcquire(&s, 1);
  InputAcquire(&s, 0);
  EXPECT_EQ(joy().effects.size(), created + 4) << "four new effects";
  EXPECT_EQ(live().size(), 4u) << "the old ones are released";
  // The joystick is still acquired, so the acquire does not report a fresh success and the effects
  // stay.
  InputAcquire(&s, 0);
  EXPECT_EQ(joy().effects.size(), created + 4) << "an acquire that changes nothing keeps them";
  InputReleaseDevices(s);
  EXPECT_TRUE(live().empty());
  EXPECT_FALSE(joy().open);
}

}  // namespace
}  // namespace devices
