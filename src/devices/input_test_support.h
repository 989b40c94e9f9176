#pragma once
// A fixture that opens the input device on the scripted fake system.

#include <gtest/gtest.h>

#include "devices/input.h"
#include "platform/fake_input.h"
#include "platform/key_ring.h"

namespace devices {

class FakeInputTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetKeyRingForTests(); }
  void TearDown() override {
    InputShutdown(state);
    platform::ResetKeyRingForTests();
  }

  // Opens the device with `flags`; the test fails when that does not work.
  InputState& open(uint32_t flags = kInputDefaultFlags) {
    settings.flags = flags;
    InputEnvironment env;
    env.system = &fake;
    state = InputInit(settings, env);
    EXPECT_NE(state, nullptr) << "the input device should open on the fake system";
    return *state;
  }

  // A force-feedback joystick with x, y, z, rz, a POV hat and ten buttons.
  platform::FakeDiSystem::Joystick& addFullJoystick(uint8_t id = 1) {
    using namespace platform;
    FakeDiSystem::Joystick& j = fake.addJoystick(id, 10);
    j.script.objects.push_back({DiObjectType::ZAxis, kDijofsZ});
    j.script.objects.push_back({DiObjectType::RzAxis, kDijofsRz});
    j.script.objects.push_back({DiObjectType::Pov, DijofsPov(0)});
    j.script.caps.flags |= kDidcPolledDataFormat | kDidcForceFeedback;
    j.script.hasConstantForce = true;
    j.script.hasPeriodic = true;
    return j;
  }

  void poll(int32_t gameClock = 0) { InputPoll(*state, gameClock); }

  platform::FakeDiSystem fake;
  InputSettings settings;
  InputState* state = nullptr;
};

}  // namespace devices
