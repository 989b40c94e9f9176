/*
 * Drives the ship controls frame by frame over a small simulated world and checks the ship's
 * speed, rotation and view scale, the turret angles, and the calls made through the environment's
 * hooks. SetUp points those hooks at lambdas that record input codes, script calls and forces in
 * vectors, so a test feeds input through Frame or FrameAt and then reads the ship or the vectors.
 * Control state, clock and ship last for a whole test: latches, boost time, the last force and the
 * rotation carry over, so the order of frames matters. One test swaps the force hook for the input
 * device code over a fake joystick.
 */
#include "cockpit/ship_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cockpit/cockpit_engine.h"
#include "devices/force_feedback.h"
#include "devices/input.h"
#include "platform/fake_input.h"
#include "platform/key_ring.h"
#include "foundation/config.h"
#include "foundation/settings.h"
#include "platform/input_mapping.h"
#include "shell/exit_game.h"
#include "space/space_test_world.h"

namespace cockpit {
namespace {

constexpr int32_t kOne = 0x10000;

// The controls over a fighter (subtype 0: speed 20,000, steps 8,192 pitch,
// 16,384 yaw, 4,096 roll) in a sector, seen from cockpit 0.
class ShipControls : public space::SpaceWorldTest {
 protected:
  // The base world must exist first, since the cockpit manager, sector and ship are built on it.
  // The ship is put into the sector because outside one the controls do no more than stop its
  // turning.
  void SetUp() override {
    space::SpaceWorldTest::SetUp();
    shell::ResetExitState();
    CockpitEnv cenv;
    cenv.b3d = b3d::B3DEngineInstance();
    cenv.space = &state_;
    cenv.clock = &clock_;
    ASSERT_EQ(CockpitManagerNew(manager_, cenv), &manager_);
    std::copy(foundation::kDefaultKeyBindings.begin(), foundation::kDefaultKeyBindings.end(),
              config_.inputKeymapping.begin());
    // Stays at 100 ms for every frame, whatever real time a test passes to FrameAt. Boost and
    // speed changes therefore advance by equal steps, while real time matters for measuring how
    // long a button was held.
    config_.clock.frameDelay = 100;
    config_.clock.timeWarp = kOne;
    sector_ = MakeSector();
    ship_ = Make(space::kMainShip, 0);
    PutInto(ship_, sector_);
    cockpit_ = NewCockpit();
    ASSERT_NE(cockpit_, nullptr);
    cockpit_->ownShip = ship_;
    cockpit_->referenceObject = ship_;
    cockpit_->viewMode = kViewInside | kCockpitOwnShip;
    manager_.activeCockpitId = cockpit_->id;
    env_.state = &controls_;
    env_.config = &config_;
    env_.manager = &manager_;
    env_.space = &state_;
    env_.user = this;
    env_.sendInput = [](void* u, int32_t code) { Self(u)->codes_.push_back(code); };
    // Reads equipped_ when called, not when installed, so a test can take the equipment away after
    // SetUp. The query is logged in the same list as the script calls, which lets a test check
    // their order.
    env_.checkEquipment = [](void* u, int32_t n) {
      Self(u)->calls_.push_back("CheckEquipment " + std::to_string(n));
      return Self(u)->equipped_;
    };
    env_.callScript = [](void* u, const char* name, const int32_t* args, int32_t count) {
      std::string call = name;
      for (int32_t i = 0; i < count; ++i) call += " " + std::to_string(args[i]);
      Self(u)->calls_.push_back(call);
    };
    env_.setForce = [](void* u, int32_t x, int32_t y) {
      Self(u)->forces_.push_back({x, y});
    };
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the manager may have no
    // cockpits to free. It goes before the base world it was given pointers to.
    if (manager_.cockpits != nullptr) CockpitManagerFree(manager_, nullptr);
    space::SpaceWorldTest::TearDown();
  }
  static ShipControls* Self(void* u) { return static_cast<ShipControls*>(u); }

  Cockpit* NewCockpit() {
    Cockpit* c = CockpitAlloc(manager_);
    return c;
  }
  // One frame with `in` at real time `now`.
  void Frame(ShipInput& in, int32_t key = 0, int32_t enabled = 1) {
    HandleShipControls(env_, in, ship_, key, enabled);
  }
  // Builds a fresh input with nothing but buttons, so whatever carries over between calls lives in
  // controls_, the ship or the cockpit. A button counts as held across frames only if each call
  // passes it again.
  void FrameAt(int32_t now, uint32_t buttons) {
    config_.clock.realClock = now;
    ShipInput in;
    in.buttons = buttons;
    Frame(in);
  }

  CockpitManager manager_;
  foundation::GeneralConfig config_;
  ShipControlState controls_;
  ShipControlEnv env_;
  space::SectorObject* sector_ = nullptr;
  space::SpaceObject* ship_ = nullptr;
  Cockpit* cockpit_ = nullptr;
  int32_t equipped_ = 1;

 public:
  // Has to be public: the haptic test's lambda belongs to a class derived from this fixture and
  // reaches the member through a ShipControls pointer, which protected access does not allow.
  devices::InputState* input_ = nullptr;
  std::vector<int32_t> codes_;
  std::vector<std::string> calls_;
  std::vector<std::array<int32_t, 2>> forces_;
};

// The axis runs backwards: 0 is full speed and 65535 full reverse, with a dead zone from 48059 to
// 61166. Forward, 30000 gives 20000 x (48059 - 30000) / 48059 = 7515. In reverse, 65000 gives
// -2220 x (65000 - 61166) / 4369 = -1948. The last two cases lie outside the range and are
// clamped.
TEST_F(ShipControls, ThrottleAxis) {
  struct {
    int32_t axis, desired;
  } cases[] = {{65535, -2220}, {65000, -1948}, {61166, 0}, {61165, 0}, {55000, 0},
               {48060, 0},     {48059, 0},     {30000, 7515}, {0, 20000}, {70000, -2220},
               {-5, 20000}};
  for (const auto& c : cases) {
    ShipInput in;
    in.flags = kCtlThrottleA | kCtlThrottleEngaged;
    in.throttle = c.axis;
    Frame(in);
    EXPECT_EQ(ship_->desiredSpeed, c.desired) << "axis " << c.axis;
    EXPECT_NE(in.flags & kCtlThrottleEngaged, 0u);
  }
  ShipInput in;
  in.flags = kCtlThrottleA | kCtlThrottleEngaged;
  in.throttle = 65535;
  // The loop's last case left the wanted speed at 20000, so it is cleared to make the raise of
  // 1333 count from zero.
  ship_->desiredSpeed = 0;
  Frame(in, 97);
  EXPECT_EQ(in.flags & kCtlThrottleEngaged, 0u) << "a speed key takes the throttle back";
  EXPECT_EQ(ship_->desiredSpeed, 1333) << "and raises the speed by max x 100 / 1500";
}

// The input device's second stick reaches the two extra axes: the first
// steers (yaw), the second changes the wanted speed by axis / 65535 x the
// maximum speed / 8 a frame beyond a quarter of its range.
TEST_F(ShipControls, TheSecondStickSteersAndSetsTheSpeed) {
  devices::InputState device;
  device.flags = devices::kInputJoystick2 | devices::kInputSecondStick;
  device.secondStickAxis = 65535;
  device.secondStickY = 65535;
  ShipInput in = ReadShipInput(device);
  EXPECT_EQ(in.extraAxes[0], 65535);
  EXPECT_EQ(in.extraAxes[1], 65535);
  ship_->desiredSpeed = 1000;
  Frame(in);
  EXPECT_EQ(ship_->desiredSpeed, 1000 + 20000 / 8);
  EXPECT_LT(ship_->rotSpeed[0], 0) << "turned toward the full yaw step the axis asks for";
  device.secondStickY = 16383;  // within a quarter: no change
  in = ReadShipInput(device);
  Frame(in);
  EXPECT_EQ(ship_->desiredSpeed, 1000 + 20000 / 8);
}

TEST_F(ShipControls, BoostAccumulatorAndViewScale) {
  tables_.records[space::kMainShip][0].ship.acceleration = 1000;  // 666 a frame: 3 s to the top
  std::vector<int32_t> scales;
  // Twenty frames of 100 ms offer 2000 ms of boost, so the sum runs into the cap of 1300.
  for (int i = 0; i < 20; ++i) FrameAt(i * 100, kKeyBoost & 0x10000000);
  EXPECT_EQ(controls_.boostMs, 1300) << "capped";
  EXPECT_EQ(ship_->viewScale, 26214);
  EXPECT_EQ(ship_->desiredSpeed, 20000);
  EXPECT_EQ(ship_->speed, 20 * 666);
  for (int i = 0; i < 13; ++i) {
    FrameAt(2000 + i * 100, 0);
    scales.push_back(ship_->viewScale);
  }
  EXPECT_GT(scales[11], 16384) << "still above rest after 1.2 s";
  EXPECT_EQ(scales[12], 16384) << "back to rest 1.3 s after release";
  // Index 5 is the sixth frame after release: 1300 - 600 leaves 700 ms, and the scale is 16384 +
  // 9830 x 700 / 1300, about 21677.
  EXPECT_EQ(scales[5], ApplyAxisCurve(1300, 0, 16384, 26214, 700));
}

TEST_F(ShipControls, TimedBindingFourTapAndHold) {
  const uint32_t next = 0x8000;  // Space, in binding 4's default mask
  FrameAt(900, next);
  FrameAt(1000, next);
  EXPECT_TRUE(codes_.empty()) << "held from before: not a press";
  // This release clears the latch that was set at the start, and so makes the press at 1200 the
  // first one that counts.
  FrameAt(1100, 0);
  EXPECT_TRUE(codes_.empty()) << "its release sends nothing either";
  FrameAt(1200, next);
  FrameAt(1300, next);
  FrameAt(1400, next);
  EXPECT_TRUE(codes_.empty()) << "nothing while held";
  FrameAt(1500, 0);
  EXPECT_EQ(codes_, (std::vector<int32_t>{338})) << "300 ms: a tap";
  // Real time jumps by 500 ms here without harm, since the length is taken from this press to its
  // release: 2351 - 2000 = 351.
  FrameAt(2000, next);
  FrameAt(2351, 0);
  EXPECT_EQ(codes_, (std::vector<int32_t>{338, 101})) << "351 ms: a hold";
  EXPECT_EQ(controls_.inputSent, 1);
}

TEST_F(ShipControls, BindingTenHeldFromBeforeWaitsForItsRelease) {
  const uint32_t enter = 0x10;  // mouse button 2, in binding 10's mask
  for (int i = 0; i < 3; ++i) FrameAt(i * 100, enter);
  EXPECT_TRUE(codes_.empty());
  FrameAt(300, 0);
  FrameAt(400, enter);
  FrameAt(500, enter);
  EXPECT_EQ(codes_, (std::vector<int32_t>{13})) << "one code per press";
}

TEST_F(ShipControls, TurretViewStaysWithinItsLimits) {
  space::ShipType& type = tables_.records[space::kMainShip][0].ship;
  // The table entry is shared by reference, so these edits reach the ship already made. Two
  // cockpits are needed for number 1 to exist, and that one is marked as a turret.
  type.cockpitCount = 2;
  type.cockpits[1].turret = 1;
  type.turretCount = 2;
  cockpit_->cockpitNumber = 1;
  cockpit_->viewMode = kViewInside;
  for (int i = 0; i < 80; ++i) {
    FrameAt(i * 100, kKeyYawRight | kKeyPitchUp);
    ASSERT_LE(cockpit_->angles[0], 16384);
    ASSERT_LE(cockpit_->angles[1], 13107);
  }
  EXPECT_EQ(cockpit_->angles[0], 16384);
  EXPECT_EQ(cockpit_->angles[1], 13107);
  EXPECT_EQ(cockpit_->viewLock, 1);
  // Starts from the upper limits left by the first loop, so these 80 frames must cross the whole
  // range before they stop at the lower ones.
  for (int i = 0; i < 80; ++i) FrameAt(8000 + i * 100, kKeyYawLeft | kKeyPitchDown);
  EXPECT_EQ(cockpit_->angles[0], -16384);
  EXPECT_EQ(cockpit_->angles[1], -13107);
  EXPECT_EQ(ship_->rotSpeed, (space::Vec3{0, 0, 0})) << "the ship itself does not turn";
}

TEST_F(ShipControls, SteeringKeysTurnTheShipUpToItsSteps) {
  for (int i = 0; i < 30; ++i) FrameAt(i * 100, kKeyYawRight | kKeyPitchUp | kKeyRollRight);
  // The order is yaw, pitch, roll, and a roll to the right counts as negative. Thirty frames are
  // enough for each axis to reach its full step and stay there.
  EXPECT_EQ(ship_->rotSpeed, (space::Vec3{16384, 8192, -4096}));
  for (int i = 0; i < 30; ++i) FrameAt(3000 + i * 100, 0);
  EXPECT_EQ(ship_->rotSpeed, (space::Vec3{0, 0, 0})) << "released: back to still";
}

TEST_F(ShipControls, MissingEquipmentIsReported) {
  equipped_ = 0;
  // Both buttons go down in one frame, so the expected list also fixes the order: equipment 41 is
  // asked for and reported before 40.
  FrameAt(0, 0x100000 | 0x10000000);  // right Ctrl (binding 3) and a boost key
  EXPECT_EQ(calls_, (std::vector<std::string>{"CheckEquipment 41", "NotifyNoEquipment 41",
                                              "CheckEquipment 40", "NotifyNoEquipment 40"}));
  EXPECT_EQ(ship_->speed, 0);
  EXPECT_EQ(ship_->pushVelocity, (space::Vec3{0, 0, 0}));
}

TEST_F(ShipControls, ShipOutsideASectorOnlyStopsTurning) {
  space::SpaceObject* carrier = Make(space::kMainShip, 1);
  PutInto(ship_, carrier);
  ship_->rotSpeed = {5, 6, 7};
  ship_->desiredSpeed = 300;
  ShipInput in;
  in.buttons = 0x4000 | 0x10000000;  // binding 7 and boost
  // The throttle axis is left at 0, which in a sector would ask for 20000, so an unchanged 300
  // shows that the engaged throttle was ignored.
  in.flags = kCtlThrottleA | kCtlThrottleEngaged;
  Frame(in, 8);
  EXPECT_EQ(ship_->rotSpeed, (space::Vec3{0, 0, 0}));
  EXPECT_EQ(ship_->desiredSpeed, 300);
  EXPECT_TRUE(codes_.empty());
  EXPECT_TRUE(calls_.empty());
}

// A force-feedback joystick held at (x, y).
ShipInput ForceFeedbackStick(int32_t x, int32_t y) {
  ShipInput in;
  in.flags = kCtlJoystick | kCtlAnalog | kCtlForceFeedback;
  in.stickX = x;
  in.stickY = y;
  return in;
}

TEST_F(ShipControls, ForceSentOnlyOnAChangeAboveTheThreshold) {
  // The rows form one sequence, each compared with the last force sent. Stick 30000 gives 21845 x
  // 30000 / 65535, about 10000, and 29000 about 9666: 334 apart, below the threshold of 3276. The
  // last row shows that the force grows no further with speed above 6000.
  struct {
    int32_t stickX, stickY, speed;
    bool sent;
  } cases[] = {
      {65535, 0, 0, true}, {65535, 0, 0, false}, {30000, 0, 0, true},      {29000, 0, 0, false},
      {0, 0, 0, true},     {0, 0, 6000, false},  {0, 65535, 6000, true}, {0, 65535, 12000, false},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    ShipInput in = ForceFeedbackStick(c.stickX, c.stickY);
    ship_->speed = c.speed;
    Frame(in);
    if (c.sent) ++sent;
    EXPECT_EQ(forces_.size(), sent) << "stick " << c.stickX << ", " << c.stickY;
  }
  // Sensitivity 20 %: a full stick asks for 13,107 of the 16,384 yaw, 0.2
  // inside the 0.3 curve: -2/3, and half of it at rest; the force pushes
  // against the turn.
  EXPECT_EQ(forces_[0], (std::array<int32_t, 2>{21845, 0}));
  // 8,192 pitch of 0.2 curve: 0.625, all of it at 6,000.
  EXPECT_EQ(forces_[3], (std::array<int32_t, 2>{0, 40960}));
}

TEST_F(ShipControls, StopFastForwardWhileSteeringUnderTimeWarp) {
  config_.clock.timeWarp = 4 * kOne;
  FrameAt(0, 0);
  EXPECT_TRUE(calls_.empty());
  // Time warp alone sends nothing, as the frame before shows; it takes a steering input as well.
  FrameAt(100, kKeyYawLeft);
  EXPECT_EQ(calls_, (std::vector<std::string>{"StopFastForward"}));
}

TEST_F(ShipControls, ModeCodes) {
  struct Case {
    const char* what;
    uint32_t mode, buttons;
    int32_t hat, shift, wheel, middle, dx;
    int32_t code;  // 0: none
  } cases[] = {
      {"menu: binding 0", 1, 0x1, -1, 0, 0, 0, 0, 13},
      {"menu: binding 0 shifted", 1, 0x1, -1, 1, 0, 0, 0, 423},
      {"menu: hat left", 1, 0, 27000, 0, 0, 0, 0, 260},
      {"menu: hat diagonal unshifted", 1, 0, 4500, 0, 0, 0, 0, 0},
      {"menu: hat diagonal shifted", 1, 0, 4500, 1, 0, 0, 0, 420},
      {"menu: shifted mouse right", 1, 0, -1, 1, 0, 0, 60, 261},
      {"menu: wheel up with middle", 1, 0, -1, 0, 120, 1, 0, 260},
      {"menu: key down", 2, kKeyPitchUp, -1, 0, 0, 0, 0, 258},
      {"flight: binding 6", 0, 0x80, -1, 0, 0, 0, 0, 513},
      {"flight: wheel down", 0, 0, -1, 0, -120, 0, 0, 338},
      {"flight: wheel down with middle", 0, 0, -1, 0, -120, 1, 0, 360},
      {"flight: binding 0", 0, 0x1, -1, 0, 0, 0, 0, 512},
      {"flight: hat up-right", 0, 0, 4500, 0, 0, 0, 0, 420},
      {"flight: shifted hat right", 0, 0, 9000, 1, 0, 0, 0, 423},
      {"flight: hat out of its table", 0, 0, 4501, 0, 0, 0, 0, 0},
      {"binding 7", 0, 0x4000, -1, 0, 0, 0, 0, 106},
  };
  // Control state is not reset between rows, only the recorded codes are. Options 1 and 2 select
  // the menu codes and 0 the flight codes. Hat angles must match a table entry exactly, so 4500
  // sends a code in flight and 4501 none.
  for (const Case& c : cases) {
    codes_.clear();
    config_.controlOptions = c.mode;
    ShipInput in;
    in.flags = kCtlHat;
    in.buttons = c.buttons;
    in.hat = c.hat;
    in.shiftHeld = c.shift;
    in.wheel = c.wheel;
    in.middleHeld = c.middle;
    in.mouseDx = c.dx;
    Frame(in);
    if (c.code == 0) {
      EXPECT_TRUE(codes_.empty()) << c.what;
    } else {
      EXPECT_EQ(codes_, (std::vector<int32_t>{c.code})) << c.what;
    }
  }
}

TEST_F(ShipControls, InputModeOneHoldsTheShipStill) {
  config_.controlOptions = 2;
  // The ship is already moving, so the zeros below are the work of this single frame, even with a
  // steering key held.
  ship_->speed = ship_->desiredSpeed = 5000;
  ship_->glide = {1, 2, 3};
  FrameAt(0, kKeyPitchUp);
  EXPECT_EQ(ship_->speed, 0);
  EXPECT_EQ(ship_->desiredSpeed, 0);
  EXPECT_EQ(ship_->glide, (space::Vec3{0, 0, 0}));
}

// The steering force reaches the joystick's haptic device through the
// input device: the magnitude of its two components, 1.0 being 10,000.
TEST_F(ShipControls, ForceReachesTheHapticDevice) {
  using namespace platform;
  ResetKeyRingForTests();
  FakeDiSystem fake;
  FakeDiSystem::Joystick& j = fake.addJoystick(1, 10);
  j.script.caps.flags |= kDidcPolledDataFormat | kDidcForceFeedback;
  j.script.hasConstantForce = true;
  devices::InputEnvironment ienv;
  ienv.system = &fake;
  devices::InputState* input = devices::InputInit(devices::InputSettings{}, ienv);
  ASSERT_NE(input, nullptr);
  ASSERT_NE(input->flags & devices::kInputForceFeedback, 0u);
  input_ = input;
  // Replaces the recording hook, so forces_ stays empty in this test and the result is read from
  // the fake joystick's effect.
  env_.setForce = [](void* u, int32_t x, int32_t y) {
    devices::InputSetForce(*Self(u)->input_, 0, x, y);
  };
  // The magnitude drops the sign, so a full left stick gives 6666 like a right one. At rest the
  // yaw force is halved to 3333. Both axes combine as the root of 6666 squared plus 6250 squared,
  // cut to 9137. A centred stick gives 0 at any speed tried here.
  struct {
    int32_t stickX, stickY, speed, magnitude;
  } cases[] = {{65535, 0, 0, 3333}, {-65535, 0, 6000, 6666}, {0, 65535, 6000, 6250},
               {65535, -65535, 6000, 9137}, {0, 0, -20000, 0}};
  for (const auto& c : cases) {
    ShipInput in = ForceFeedbackStick(c.stickX, c.stickY);
    ship_->speed = c.speed;
    Frame(in);
    const auto live = j.script.liveEffects();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live[0]->effect.constantMagnitude, c.magnitude)
        << "stick " << c.stickX << ", " << c.stickY << " at " << c.speed;
  }
  // The device uses the fake system, a local of this test, so it is shut down before that goes out
  // of scope.
  devices::InputShutdown(input);
  ResetKeyRingForTests();
}

}  // namespace
}  // namespace cockpit
