#pragma once
// The player's ship controls: once per frame, after the game script has
// seen the frame's key, the input devices turn into flight (rotation from
// joystick, mouse and keys, throttle, boost, sideways thrust), into turret
// aiming in a turret cockpit, into force feedback, and bound buttons into
// the numeric input codes the game script's "Input" receives.

#include <array>
#include <cstdint>

namespace devices {
struct InputState;
}  // namespace devices
namespace foundation {
struct GeneralConfig;
}  // namespace foundation
namespace space {
struct SpaceObject;
struct SAState;
}  // namespace space

namespace cockpit {

struct CockpitManager;

// Input flags the controls read (the input device's flag word).
inline constexpr uint32_t kCtlJoystick = 0x2;
inline constexpr uint32_t kCtlExtraAxesA = 0x8;
inline constexpr uint32_t kCtlJoyXToRoll = 0x20;
inline constexpr uint32_t kCtlMouseXToRoll = 0x40;
inline constexpr uint32_t kCtlInvertJoyY = 0x80;
inline constexpr uint32_t kCtlAnalog = 0x100;
inline constexpr uint32_t kCtlDigital = 0x200;
inline constexpr uint32_t kCtlExtraAxesB = 0x400;
inline constexpr uint32_t kCtlHat = 0x10000;
inline constexpr uint32_t kCtlThrottleA = 0x20000;
inline constexpr uint32_t kCtlThrottleEngaged = 0x40000;
inline constexpr uint32_t kCtlRudderA = 0x80000;
inline constexpr uint32_t kCtlRudderB = 0x100000;
inline constexpr uint32_t kCtlForceFeedback = 0x200000;
inline constexpr uint32_t kCtlInvertRudder = 0x400000;
inline constexpr uint32_t kCtlInvertMouseY = 0x800000;

// Button bits of the steering and boost keys.
inline constexpr uint32_t kKeyPitchUp = 0x800000;
inline constexpr uint32_t kKeyPitchDown = 0x400000;
inline constexpr uint32_t kKeyYawLeft = 0x1000000;
inline constexpr uint32_t kKeyYawRight = 0x2000000;
inline constexpr uint32_t kKeyRollLeft = 0x4000000;
inline constexpr uint32_t kKeyRollRight = 0x8000000;
inline constexpr uint32_t kKeyBoost = 0x30000000;

inline constexpr int32_t kReverseSpeed = -2220;
inline constexpr int32_t kBoostMaxMs = 1300;
inline constexpr int32_t kViewScaleRest = 16384;
inline constexpr int32_t kViewScaleBoost = 26214;
// The constant force changes only by more than this (16.16).
inline constexpr int32_t kForceThreshold = 3276;

// One frame's input as the controls read it. Axes outside their ranges
// are clamped on reading: joystick x and y to -65535..65535, the throttle
// to 0..65535, the extra axes to -65535..65535.
struct ShipInput {
  uint32_t flags = 0;
  int32_t stickX = 0, stickY = 0;
  int32_t throttle = 0;
  // The first two belong to a second stick (flags 8 and 0x400), the third
  // is the rudder (flags 0x80000 and 0x100000).
  std::array<int32_t, 3> extraAxes{};
  int32_t hat = -1;  // hundredths of a degree; -1 centred
  int32_t mouseDx = 0, mouseDy = 0, wheel = 0;
  int32_t middleHeld = 0, shiftHeld = 0;
  uint32_t buttons = 0;
};
ShipInput ReadShipInput(const devices::InputState& input);

// What persists from frame to frame (and from run to run).
struct ShipControlState {
  int32_t steeringActive = 0;
  int32_t joystickU = 0, joystickX = 0;  // the last analog steering targets
  int32_t lastForceX = 0, lastForceY = 0;
  int32_t mouseHoldU = 0, mouseHoldV = 0;
  int32_t boostMs = 0;
  // Latches of bindings 1, 4, 5, 10 and 11 (indexed by binding), all set
  // at the start: a button held from before counts only once released.
  std::array<int32_t, 12> latch{0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1};
  std::array<int32_t, 12> pressTime{};
  std::array<int32_t, 12> pressSeen{};  // a press time was taken
  // An input code went to the game script this frame.
  int32_t inputSent = 0;
};
ShipControlState& TheShipControlState();

// Where the controls reach the rest of the program. Null hooks do nothing
// (and "CheckEquipment" answers 0).
struct ShipControlEnv {
  ShipControlState* state = nullptr;
  const foundation::GeneralConfig* config = nullptr;  // bindings, input mode, clock
  CockpitManager* manager = nullptr;                  // the active control cockpit
  space::SAState* space = nullptr;
  int32_t sensitivity = 20;  // joystick sensitivity, percent
  void* user = nullptr;
  // "Input" of the game script with an input code.
  void (*sendInput)(void* user, int32_t code) = nullptr;
  // "CheckEquipment"(n): 0 when the equipment is missing.
  int32_t (*checkEquipment)(void* user, int32_t n) = nullptr;
  // Starts a function of the game script with integer arguments.
  void (*callScript)(void* user, const char* name, const int32_t* args, int32_t count) = nullptr;
  // The constant steering force (16.16 per axis).
  void (*setForce)(void* user, int32_t x, int32_t y) = nullptr;
};

// y0 at or below x0, y1 at or above x1, linear between; the midpoint when
// x0 = x1.
int32_t ApplyAxisCurve(int32_t x1, int32_t x0, int32_t y0, int32_t y1, int32_t x);

// One frame of the player's controls for `ship` (null: no ship). `enabled`
// is 0 when the game script's "Input" answered 2 for this key. Returns 1.
// Clears kCtlThrottleEngaged in input.flags when the speed is set by other
// means.
int HandleShipControls(const ShipControlEnv& env, ShipInput& input, space::SpaceObject* ship,
                       int32_t key, int32_t enabled);

}  // namespace cockpit
