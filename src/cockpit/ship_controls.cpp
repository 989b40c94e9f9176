/*
 * Turns one frame of pilot input into ship rotation, speed, sideways push, turret angles, stick
 * force and numeric input codes. HandleShipControls wraps its arguments in a Frame and passes that
 * to each step, so steps talk through the shared ShipControlState, the ship record and the
 * caller's ShipInput, which is modified in place. ComputeSteering is the common core: hull
 * rotation, side thrust and turret aiming each give it their own axes. Order matters: speed keys
 * come before the throttle axis, steering before force feedback, and the codes go out last because
 * their handlers can free the ship.
 */
#include "cockpit/ship_controls.h"

#include <algorithm>
#include <cstdlib>

#include "cockpit/cockpit_engine.h"
#include "b3d/records.h"
#include "devices/input.h"
#include "foundation/config.h"
#include "space/motion/flight.h"
#include "space/objects/layout_queries.h"
#include "space/objects/object_queries.h"
#include "space/space_engine.h"
#include "space/record/space_object.h"

namespace cockpit {
namespace {

using space::Sat32;

// One in 16.16 fixed point, the format of the axes, limits and time warp here.
constexpr int32_t kOne = 0x10000;
constexpr int32_t kDeadZone = 6553;         // 0.1
constexpr int32_t kSteeringRamp = 373555;   // 5.7
// Stands in for both turret speed limits (0.5) when the turret's own steps cannot be read.
constexpr int32_t kTurretSpeedLimit = 0x8000;
constexpr int32_t kTurretAlphaLimit = 16384;
constexpr int32_t kTurretBetaLimit = 13107;
// Hold times in milliseconds; a hold must be longer than this to count as long, so exactly 350
// still gives the short code.
constexpr int32_t kTimedLongMs = 350;
constexpr int32_t kEscapeLongMs = 1000;

// 16.16 product, rounded to nearest and saturated: 0x8000 times 0x8000 (0.5 by 0.5) gives 0x4000
// (0.25).
int32_t Mul(int64_t a, int64_t b) { return Sat32((a * b + 0x8000) >> 16); }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

// Bindings of the configuration record.
enum Binding {
  // The values index the configuration's key mapping as well as the latch, pressTime and pressSeen
  // arrays of the state, so renumbering one changes which mapping entry it reads.
  kBindSelect = 0,
  kBindEscape = 1,
  kBindThrottleStick = 2,
  kBindSideThrust = 3,
  kBindNext = 4,
  kBindPrevious = 5,
  kBindSix = 6,
  kBindSeven = 7,
  kBindEight = 8,
  kBindNine = 9,
  kBindEnter = 10,
  kBindEleven = 11,
};

// The context of one call. The state and input are references, so clearing a flag in `in` is seen
// by later steps and by the caller.
struct Frame {
  const ShipControlEnv& env;
  ShipControlState& st;
  ShipInput& in;
  uint32_t mode = 0;  // the scripts' input-mode mask
  int32_t ms = 0;     // the last frame's duration
  int32_t now = 0;    // the real clock
  int32_t warp = kOne;

  // A binding whose mapping mask is 0 can't be held, and without a configuration none is.
  bool Held(int b) const {
    if (env.config == nullptr) return false;
    return (in.buttons & env.config->inputKeymapping[static_cast<size_t>(b)]) != 0;
  }
  // True only when every given bit is set, so a pair such as joystick and analog must both be
  // present.
  bool Flags(uint32_t bits) const { return (in.flags & bits) == bits; }
  // Marks the code as sent even when no receiver is installed.
  void Send(int32_t code) {
    if (env.sendInput != nullptr) env.sendInput(env.user, code);
    st.inputSent = 1;
    sent = true;
  }
  // Tells HandleShipControls that a code handler may have run, so the ship pointer must be looked
  // up again before use.
  bool sent = false;
  void Call(const char* name, const int32_t* args, int32_t count) {
    if (env.callScript != nullptr) env.callScript(env.user, name, args, count);
  }
  // Has a side effect: a missing item, or no way to check, calls the script's notice. Callers
  // therefore test it last in their conditions, so the notice appears only when the pilot really
  // asks for the function.
  bool HasEquipment(int32_t n) {
    const int32_t answer = env.checkEquipment != nullptr ? env.checkEquipment(env.user, n) : 0;
    if (answer != 0) return true;
    Call("NotifyNoEquipment", &n, 1);
    return false;
  }
};

// One rotation-like value with its target and limit.
struct Axis {
  int32_t* speed = nullptr;  // null: no such axis
  int32_t limit = 0;
  int32_t target = 0;
};

// The input's pull on the axes (U first, then V, W), the speeds moved
// towards it by one acceleration step.
void ComputeSteering(Frame& f, Axis& u, Axis& v, Axis& w, bool active, int32_t acc1,
                     int32_t acc2, bool smooth) {
  // The ramp multiplies the caller's step by 5.7. For example, a 20 ms frame with a rate of 9102
  // gives 182 from the caller and a step of 1037 here.
  acc1 = Mul(acc1, kSteeringRamp);
  acc2 = Mul(acc2, kSteeringRamp);
  int64_t dead = kDeadZone;
  // The threshold for reporting active steering shrinks as time runs faster: at double warp it is
  // 3276 instead of 6553, so a smaller target is enough to stop fast forward.
  if (f.warp != kOne && f.warp > 0) dead = int64_t{kDeadZone} * kOne / f.warp;
  const uint32_t flags = f.in.flags;
  // Sideways stick motion, and the extra axis below, act on roll or yaw depending on this flag.
  Axis& side = (flags & kCtlJoyXToRoll) != 0 ? w : v;
  bool anySet = false;
  bool analogOnly = false;
  if (active) {
    // A digital stick reports exactly -1, 0 or 1, hence the equality tests; ReadShipInput clamps
    // it to that range. Mode bit 1 silences it, as it does the keys, but not the analog stick or
    // the mouse.
    if (f.Flags(kCtlJoystick | kCtlDigital) && (f.mode & 1) == 0) {
      int32_t y = f.in.stickY;
      if ((flags & kCtlInvertJoyY) != 0) y = -y;
      if (y == -1) u.target = u.limit;
      if (y == 1) u.target = -u.limit;
      if (f.in.stickX == 1) side.target = -side.limit;
      if (f.in.stickX == -1) side.target = side.limit;
    }
    if (f.Flags(kCtlJoystick | kCtlAnalog)) {
      // Sensitivity is a percentage turned into 16.16: 50 gives 32768, so full deflection asks for
      // at most 0.5, or the axis limit if that is lower.
      const int64_t scale = int64_t{f.env.sensitivity} * kOne / 100;
      u.target = Mul(f.in.stickY, std::min<int64_t>(u.limit, scale));
      if ((flags & kCtlInvertJoyY) != 0) u.target = -u.target;
      side.target = -Mul(f.in.stickX, std::min<int64_t>(side.limit, scale));
      // Kept for ForceFeedback. A later steering pass in the same frame, for side thrust or a
      // turret, overwrites these with its own targets.
      f.st.joystickU = u.target;
      f.st.joystickX = side.target;
      analogOnly = true;
    }
    if ((f.mode & 1) == 0) {
      const uint32_t b = f.in.buttons;
      bool keyed = false;
      auto key = [&](uint32_t bit, Axis& a, int32_t sign) {
        // A pass without this axis ignores the key, and such a key doesn't count as keyed.
        if ((b & bit) == 0 || a.speed == nullptr) return;
        a.target = sign * a.limit;
        keyed = true;
      };
      // When opposite keys are down together the later line wins, so pitch down beats pitch up.
      key(kKeyPitchUp, u, 1);
      key(kKeyPitchDown, u, -1);
      key(kKeyYawLeft, v, -1);
      key(kKeyYawRight, v, 1);
      key(kKeyRollLeft, w, 1);
      key(kKeyRollRight, w, -1);
      if (keyed) analogOnly = false;
    }
    anySet = u.target != 0 || v.target != 0 || w.target != 0;
    // A stick or key target cancels a held mouse turn, so the older mouse movement can't take over
    // once that input is released.
    if (anySet || (f.mode & 1) != 0 || !smooth) f.st.mouseHoldU = f.st.mouseHoldV = 0;
    // The mouse: a quick flick sets a turn, a large one holds it until the
    // mouse moves on quickly.
    auto mouse = [&](int32_t m, Axis& a, int32_t& hold) {
      if (a.speed == nullptr || (m == 0 && hold == 0)) return;
      // The frame time in 16.16 seconds, kept at 1 or more so that a zero-length frame doesn't
      // divide by zero.
      const int64_t t = std::max<int64_t>(1, int64_t{f.ms} * kOne / 1000);
      const int64_t rate = int64_t{m} * 2 * kOne / t;
      // Small movements leave a held turn alone. In a 20 ms frame t is 1310, so a movement of 1
      // gives a rate of 100 and keeps the hold, while 2 gives 200 and recomputes the target.
      if (hold != 0 && rate > -200 && rate < 200) {
        a.target = hold;
      } else {
        const int64_t target = int64_t{*a.speed} + int64_t{m} * 60 * a.limit / kOne;
        a.target = static_cast<int32_t>(std::clamp<int64_t>(target, -a.limit, a.limit));
        // The turn is held from three quarters of the limit upwards: with a limit of 1000, 750 is
        // held and 749 is not. The zero test keeps an axis with no range from counting as held.
        hold = std::llabs(a.target) * 4 >= int64_t{a.limit} * 3 && a.target != 0 ? a.target : 0;
      }
      analogOnly = false;
    };
    int32_t my = f.in.mouseDy;
    if ((flags & kCtlInvertMouseY) != 0) my = -my;
    mouse(my, u, f.st.mouseHoldU);
    mouse(-f.in.mouseDx, (flags & kCtlMouseXToRoll) != 0 ? w : v, f.st.mouseHoldV);
    // An extra steering axis.
    bool extra = true;
    // The first source that matches is used: the second stick, then the main stick while the
    // throttle binding is held, then the rudder.
    int32_t value = 0;
    if (f.Flags(kCtlExtraAxesA | kCtlExtraAxesB)) {
      value = f.in.extraAxes[0];
    } else if (f.Held(kBindThrottleStick) && f.Flags(kCtlJoystick | kCtlAnalog)) {
      value = f.in.stickX;
    } else if (f.Flags(kCtlRudderA | kCtlRudderB)) {
      value = f.in.extraAxes[2];
    } else {
      extra = false;
    }
    if (extra) {
      if ((flags & kCtlInvertRudder) != 0) value = 1 - value;
      // Inside the dead zone the target set by stick, keys or mouse stays; outside it this axis
      // replaces that target.
      if (std::abs(value) > kDeadZone && side.speed != nullptr) {
        side.target = Mul(-int64_t{value}, side.limit);
        analogOnly = false;
      }
    }
  }
  // This runs even when the input is inactive. The targets are then still zero, so the speeds run
  // down step by step instead of freezing.
  for (Axis* a : {&u, &v, &w}) {
    if (a->speed == nullptr) continue;
    const int32_t s = *a->speed;
    const bool braking = (s > 0 && a->target < s) || (s < 0 && a->target > s);
    const int64_t step = analogOnly && braking ? acc2 : acc1;
    // Limiting the difference to one step lands exactly on the target without overshoot: from 100
    // towards 1000 with a step of 300 the speed goes 400, 700, 1000.
    const int64_t diff = int64_t{a->target} - s;
    *a->speed = Sat32(s + std::clamp<int64_t>(diff, -step, step));
    if (std::llabs(a->target) > dead) f.st.steeringActive = 1;
  }
}

void SpeedKeys(Frame& f, space::SpaceObject* ship, int32_t key, int32_t maxSpeed) {
  // Full speed takes about 1.5 seconds: a maximum of 3000 gives 40 per 20 ms frame. Long frames
  // count as 100 ms, and the minimum of 1 keeps very short frames from rounding to no change.
  const int32_t step =
      std::max<int32_t>(1, Sat32(int64_t{maxSpeed} * std::min(f.ms, 100) / 1500));
  switch (key) {
    case 8:
      ship->desiredSpeed = 0;
      break;
    case 97:
      ship->desiredSpeed = Sat32(std::min<int64_t>(int64_t{ship->desiredSpeed} + step, maxSpeed));
      break;
    case 121:
    case 122:
      ship->desiredSpeed =
          Sat32(std::max<int64_t>(int64_t{ship->desiredSpeed} - step, kReverseSpeed));
      break;
    default:
      return;
  }
  // Disengages the throttle axis; otherwise Throttle, later in the same call, would overwrite the
  // speed just set. Other keys return above and leave it engaged.
  f.in.flags &= ~kCtlThrottleEngaged;
}

void AddDesired(space::SpaceObject* ship, int64_t delta, int32_t maxSpeed) {
  // The upper bound is raised to kReverseSpeed if needed, because std::clamp requires its bounds
  // in order.
  const int64_t v = std::clamp<int64_t>(int64_t{ship->desiredSpeed} + delta, kReverseSpeed,
                                        std::max(maxSpeed, kReverseSpeed));
  ship->desiredSpeed = Sat32(v);
}

// Throttle from the throttle axis, the joystick and the second extra
// axis; true when the axis asks for boost.
bool Throttle(Frame& f, space::SpaceObject* ship, int32_t maxSpeed) {
  bool boost = false;
  if (f.Flags(kCtlThrottleA | kCtlThrottleEngaged)) {
    // The axis is inverted and split in three: up to 4369 reverse, fading to zero; up to 17475 a
    // stop zone; above that linear to full speed. With a maximum of 4000, a raw 24030 becomes
    // 41505 and sets 2000.
    const int32_t v = 65535 - Clamp(f.in.throttle, 0, 65535);
    if (v <= 4369) {
      ship->desiredSpeed = kReverseSpeed * (4369 - v) / 4369;
    } else if (v <= 17475) {
      ship->desiredSpeed = 0;
    } else {
      ship->desiredSpeed = Sat32(int64_t{maxSpeed} * (v - 17475) / 48060);
    }
  }
  const bool second = f.Flags(kCtlExtraAxesA | kCtlExtraAxesB);
  const int32_t axis = f.in.extraAxes[1];
  // While the binding is held, a second stick past a quarter of its travel asks for boost or stops
  // the ship. Without one, the main stick's Y changes the speed by up to a quarter of the maximum
  // per call.
  if (f.Held(kBindThrottleStick)) {
    if (second) {
      if (axis > 16383) {
        boost = true;
      } else if (axis < -16383) {
        ship->desiredSpeed = 0;
        f.in.flags &= ~kCtlThrottleEngaged;
      }
    } else if (f.Flags(kCtlJoystick | kCtlAnalog)) {
      AddDesired(ship, -int64_t{f.in.stickY} * maxSpeed / 65535 / 4, maxSpeed);
    }
  } else if (second && (axis > 16383 || axis < -16383)) {
    AddDesired(ship, int64_t{axis} * maxSpeed / 65535 / 8, maxSpeed);
  }
  return boost;
}

void Boost(Frame& f, space::SpaceObject* ship, bool requested, bool manual) {
  bool boosting = false;
  // Loss of manual control or a missing item ends the boost at once, and the timer then runs down
  // below.
  if (requested && manual && f.HasEquipment(40)) {
    boosting = true;
    f.in.flags &= ~kCtlThrottleEngaged;
    const int32_t maxSpeed = space::SA_CalcMaxSpeed(*f.env.space, ship);
    if (ship->speed < maxSpeed) {
      const int64_t acc = space::SA_CalcAcceleration(*f.env.space, ship);
      // The gain is limited to what is left to the maximum: an acceleration of 300 over 30 ms adds
      // 60, or less near the top.
      const int64_t gain = std::min<int64_t>(int64_t{maxSpeed} - ship->speed, acc * f.ms / 150);
      ship->speed = Sat32(std::min<int64_t>(ship->speed + std::max<int64_t>(gain, 0), maxSpeed));
      // The timer grows only while the ship is still gaining speed. At maximum speed it holds its
      // value, and so does the view scale.
      f.st.boostMs = std::min(kBoostMaxMs, f.st.boostMs + std::max(f.ms, 0));
    }
    ship->desiredSpeed = maxSpeed;
    f.st.steeringActive = 1;
  }
  if (!boosting) f.st.boostMs = std::max(0, f.st.boostMs - std::max(f.ms, 0));
  ship->viewScale = f.st.boostMs == 0
                        ? kViewScaleRest
                        : ApplyAxisCurve(kBoostMaxMs, 0, kViewScaleRest, kViewScaleBoost,
                                         f.st.boostMs);
}

// Splits the push velocity along the first two rows of the ship's rotation, steers the two parts
// like rotation axes and builds the vector again. Any part along the third row is not carried
// over.
void SideThrust(Frame& f, space::SpaceObject* ship) {
  if (ship->inst == nullptr) return;
  const foundation::Matrix3& m = ship->inst->rotation;
  const space::Vec3 row0{m[0], m[1], m[2]}, row1{m[3], m[4], m[5]};
  auto along = [&](const space::Vec3& r) {
    int64_t sum = 0;
    for (size_t i = 0; i < 3; ++i) sum += int64_t{ship->pushVelocity[i]} * r[i];
    return Sat32(sum >> 16);
  };
  int32_t a = along(row0), b = along(row1);
  const space::SAState& s = *f.env.space;
  const int64_t steps = std::llabs(space::SA_CalcStepX(s, ship)) +
                        std::llabs(space::SA_CalcStepY(s, ship)) +
                        std::llabs(space::SA_CalcStepZ(s, ship));
  // The limit follows the ship's turning ability, a hundred times the summed steps, and is capped
  // at 300.0.
  const int32_t limit = Sat32(std::min<int64_t>(steps * 100, int64_t{300} * kOne));
  Axis u{&a, limit}, v{&b, limit}, none;
  const int32_t acc = Sat32(int64_t{f.ms} * 9102 / 1000);
  ComputeSteering(f, u, v, none, true, acc, acc, true);
  const int32_t maxSpeed = std::max(0, space::SA_CalcMaxSpeed(s, ship));
  a = Clamp(a, -maxSpeed, maxSpeed);
  b = Clamp(b, -maxSpeed, maxSpeed);
  for (size_t i = 0; i < 3; ++i) ship->pushVelocity[i] = Sat32(int64_t{Mul(row0[i], a)} + Mul(row1[i], b));
}

void AimTurret(Frame& f, Cockpit& c, space::SpaceObject* ship, int32_t enabled) {
  const space::SpaceObject* own = c.ownShip != nullptr ? c.ownShip : ship;
  const int32_t turret = space::SA_GetTurretFromCockpit(*f.env.space, own, c.cockpitNumber);
  int32_t x = 0, y = 0;
  const bool ok = space::SA_GetTurretRotSteps(*f.env.space, own, turret, &x, &y) != 0;
  if (!ok) x = y = kTurretSpeedLimit;
  // Only a slow turret, below 0.1 on either axis, keeps held mouse turns; for faster ones
  // ComputeSteering drops the hold each frame.
  const bool smooth = ok && (x < kDeadZone || y < kDeadZone);
  // The indices cross over: the pitch input drives angle 1 with the x step, the yaw input angle 0
  // with the y step.
  Axis u{&c.angleSpeeds[1], x}, v{&c.angleSpeeds[0], y}, none;
  ComputeSteering(f, u, v, none, enabled != 0, 100 * kOne, 100 * kOne, smooth);
  auto turn = [&](int32_t angle, int32_t& speed, int32_t limit) {
    const int64_t next = angle + int64_t{speed} * f.ms / 1000;
    // Reaching a stop clears the speed, so the turret can leave it again without first braking. At
    // speed 0x8000 a 20 ms frame adds 655, so alpha 16000 ends at 16384 with speed 0.
    if (next <= -limit || next >= limit) speed = 0;
    return static_cast<int32_t>(std::clamp<int64_t>(next, -limit, limit));
  };
  const int32_t alpha = turn(c.angles[0], c.angleSpeeds[0], kTurretAlphaLimit);
  const int32_t beta = turn(c.angles[1], c.angleSpeeds[1], kTurretBetaLimit);
  ChangeCockpitView(c, alpha, beta, 0);
  c.angles = c.targetAngles;
  c.viewLock = 1;
}

void ForceFeedback(Frame& f, space::SpaceObject* ship) {
  if ((f.in.flags & kCtlForceFeedback) == 0) return;
  const int32_t speed = ship != nullptr ? ship->speed : 0;
  // Force grows with speed: none at -6000, half at rest and full from 6000 upwards.
  const int64_t s = std::max<int64_t>(0, int64_t{std::min(speed, 6000)} + 6000);
  const int32_t fx =
      ApplyAxisCurve(19660, -19660, -kOne, kOne, std::min(f.st.joystickX, 98304));
  const int32_t fy =
      ApplyAxisCurve(13107, -13107, -kOne, kOne, std::min(f.st.joystickU, 98304));
  const int32_t x = Sat32(-(fx * s / 12000));
  const int32_t y = Sat32(fy * s / 12000);
  if (std::llabs(int64_t{x} - f.st.lastForceX) <= kForceThreshold &&
      std::llabs(int64_t{y} - f.st.lastForceY) <= kForceThreshold)
    return;
  // Stores the last force sent, not the last one computed, so slow drift adds up until it passes
  // the threshold.
  f.st.lastForceX = x;
  f.st.lastForceY = y;
  if (f.env.setForce != nullptr) f.env.setForce(f.env.user, x, y);
}

// A new press of a latched binding.
bool NewPress(Frame& f, int b) {
  // Sets the latch but doesn't clear it; BoundFunctions does that on release, before any early
  // return.
  if (!f.Held(b)) return false;
  if (f.st.latch[static_cast<size_t>(b)] != 0) return false;
  f.st.latch[static_cast<size_t>(b)] = 1;
  return true;
}

// A binding that sends one code when released after a long hold and
// another after a short one. 1: the press was taken (the call ends); 2: a
// code was sent; 0: nothing.
int Timed(Frame& f, int b, int32_t longMs, int32_t longCode, int32_t shortCode) {
  // The press frame returns 1 and sends nothing, further held frames return 0 so that lower
  // bindings still run, and the release frame sends the code chosen by the hold time.
  const size_t i = static_cast<size_t>(b);
  if (f.Held(b)) {
    if (f.st.latch[i] != 0) return 0;
    f.st.latch[i] = 1;
    f.st.pressTime[i] = f.now;
    f.st.pressSeen[i] = 1;
    return 1;
  }
  if (f.st.latch[i] == 0) return 0;
  f.st.latch[i] = 0;
  // A button held from before the first frame was never seen pressed.
  if (f.st.pressSeen[i] == 0) return 0;
  f.st.pressSeen[i] = 0;
  const int32_t held = foundation::TimeDiff(f.now, f.st.pressTime[i]);
  f.Send(held > longMs ? longCode : shortCode);
  return 2;
}

int32_t HatCode(int32_t hat, const int32_t (&codes)[8], bool eight) {
  // Positions are multiples of 4500: 9000 is index 2, which kHatFour maps to 261. Negative or
  // uneven values give 0, meaning no code, and diagonals do too unless `eight` is set.
  if (hat < 0 || hat % 4500 != 0 || hat > 31500) return 0;
  const int32_t i = hat / 4500;
  if (!eight && i % 2 != 0) return 0;
  return codes[i];
}

constexpr int32_t kHatEight[8] = {419, 420, 424, 428, 427, 426, 422, 418};
constexpr int32_t kHatFour[8] = {259, 0, 261, 0, 258, 0, 260, 0};
constexpr int32_t kHatShiftFlight[8] = {425, 0, 423, 0, 421, 0, 429, 0};

// The bound functions; true when a code ended the call.
bool BoundFunctions(Frame& f, space::SpaceObject* ship, int32_t enabled) {
  // Releases clear the edge latches.
  for (int b : {kBindEnter, kBindEleven})
    if (!f.Held(b)) f.st.latch[static_cast<size_t>(b)] = 0;
  auto send = [&](int32_t code) {
    f.Send(code);
    return true;
  };
  const bool shift = f.in.shiftHeld != 0;
  const bool hat = (f.in.flags & kCtlHat) != 0;
  if (enabled != 0) {
    // Tested before the menu branch, so these work in both menu and flight while controls are
    // enabled.
    if (f.Held(kBindSeven)) return send(106);
    if (f.Held(kBindEight)) return send(268);
    if (f.Held(kBindNine)) return send(265);
  }
  // Mode bit 2 selects the menu codes even with controls disabled; bit 1 needs them enabled.
  const bool menu = (enabled != 0 && (f.mode & 1) != 0) || (f.mode & 2) != 0;
  if (menu) {
    if (f.Held(kBindSelect)) return send(shift ? 423 : 13);
    if (f.Held(kBindEscape)) return send(27);
    // The flight branch latches this binding when it sends 79. A press carried over into a menu is
    // therefore ignored until it is released, instead of sending 27 at once.
    if (f.Held(kBindEleven) && f.st.latch[kBindEleven] == 0) return send(27);
    if (NewPress(f, kBindEnter)) return send(shift ? 27 : 330);
    if (f.Held(kBindNext)) return send(338);
    if (f.Held(kBindPrevious)) return send(339);
    if (hat) {
      const int32_t code = HatCode(f.in.hat, shift ? kHatEight : kHatFour, shift);
      if (code != 0) return send(code);
    }
    if (shift) {
      if (f.in.mouseDx > 50) return send(261);
      if (f.in.mouseDx < -50) return send(260);
      if (f.in.mouseDy < -50) return send(259);
      if (f.in.mouseDy > 50) return send(258);
    }
    if (f.in.wheel > 0) return send(f.in.middleHeld != 0 ? 260 : 259);
    if (f.in.wheel < 0) return send(f.in.middleHeld != 0 ? 261 : 258);
    const uint32_t b = f.in.buttons;
    if ((b & kKeyPitchUp) != 0) return send(258);
    if ((b & kKeyPitchDown) != 0) return send(259);
    if ((b & kKeyYawLeft) != 0) return send(261);
    if ((b & kKeyYawRight) != 0) return send(260);
  } else if (enabled != 0) {
    if (f.Held(kBindSix)) return send(513);
    if (f.Held(kBindEnter)) {
      if (NewPress(f, kBindEnter)) f.Send(13);
      // Ends the call for as long as the binding is held, although the code goes out just once per
      // press.
      return true;
    }
    if (f.Held(kBindEleven)) {
      f.st.latch[kBindEleven] = 1;
      return send(79);
    }
    if (f.in.wheel > 0) return send(f.in.middleHeld != 0 ? 262 : 339);
    if (f.in.wheel < 0) return send(f.in.middleHeld != 0 ? 360 : 338);
    if (ship != nullptr) {
      if (Timed(f, kBindNext, kTimedLongMs, 101, 338) != 0) return true;
      if (Timed(f, kBindPrevious, kTimedLongMs, 116, 339) != 0) return true;
      if (f.Held(kBindSelect)) return send(512);
      if (hat) {
        const int32_t code = HatCode(f.in.hat, shift ? kHatShiftFlight : kHatEight, !shift);
        if (code != 0) return send(code);
      }
    }
  }
  // In these sectors Escape waits for its release and sends 108 after a long hold or 109 after a
  // short one; elsewhere it sends 27 on every frame it is held.
  const bool lowSector = ship != nullptr && ship->container != nullptr && ship->container->subType <= 0;
  if (lowSector) {
    if (Timed(f, kBindEscape, kEscapeLongMs, 108, 109) != 0) return true;
  } else if (f.Held(kBindEscape)) {
    f.Send(27);
  }
  return false;
}

}  // namespace

ShipControlState& TheShipControlState() {
  static ShipControlState state;
  return state;
}

ShipInput ReadShipInput(const devices::InputState& s) {
  ShipInput in;
  in.flags = s.flags;
  // Analog wins when both flags are set.
  const bool digital = (s.flags & kCtlAnalog) == 0 && (s.flags & kCtlDigital) != 0;
  const int32_t stick = digital ? 1 : 65535;
  in.stickX = Clamp(s.stickX, -stick, stick);
  in.stickY = Clamp(s.stickY, -stick, stick);
  in.throttle = Clamp(s.throttle, 0, 65535);
  in.extraAxes = {Clamp(s.secondStickAxis, -65535, 65535), Clamp(s.secondStickY, -65535, 65535),
                  Clamp(s.rudder, -65535, 65535)};
  in.hat = s.pov;
  in.mouseDx = s.mouseDx;
  in.mouseDy = s.mouseDy;
  in.wheel = s.wheel;
  in.middleHeld = s.middleHeld;
  in.shiftHeld = s.shiftHeld;
  in.buttons = s.bindingBits;
  return in;
}

// Note the argument order: x1 comes before x0, but x0 still pairs with y0 and x1 with y1.
int32_t ApplyAxisCurve(int32_t x1, int32_t x0, int32_t y0, int32_t y1, int32_t x) {
  return space::SA_MapRangeClamped(x, x0, y0, x1, y1);
}

int HandleShipControls(const ShipControlEnv& env, ShipInput& input, space::SpaceObject* ship,
                       int32_t key, int32_t enabled) {
  ShipControlState& st = env.state != nullptr ? *env.state : TheShipControlState();
  Frame f{env, st, input};
  // Without a configuration the frame lasts 0 ms, no mode bit is set and time runs at normal
  // speed.
  if (env.config != nullptr) {
    f.mode = env.config->controlOptions;
    f.ms = std::max(0, env.config->clock.frameDelay);
    f.now = env.config->clock.realClock;
    f.warp = env.config->clock.timeWarp;
  }
  input.extraAxes[0] = Clamp(input.extraAxes[0], -65535, 65535);
  input.extraAxes[1] = Clamp(input.extraAxes[1], -65535, 65535);
  input.extraAxes[2] = Clamp(input.extraAxes[2], -65535, 65535);
  input.stickX = Clamp(input.stickX, -65535, 65535);
  input.stickY = Clamp(input.stickY, -65535, 65535);
  st.steeringActive = 0;
  st.joystickU = st.joystickX = 0;
  // 1. Only ships in a sector fly.
  if (ship != nullptr &&
      (ship->container == nullptr || ship->container->mainType != space::kMainSector)) {
    // Returning here also skips the boost, force feedback and input codes for this frame.
    ship->rotSpeed = {0, 0, 0};
    return 1;
  }
  // Without the space state the ship is treated as absent, so its flight is skipped while input
  // codes still work.
  if (env.space == nullptr) ship = nullptr;
  // 2. Modes.
  Cockpit* c = env.manager != nullptr ? FindCockpit(env.manager, env.manager->activeCockpitId)
                                      : nullptr;
  const bool turret = c != nullptr && c->cockpitNumber > 0;
  const bool autopilot = ship != nullptr && (ship->flags & space::kObjectAutopilot) != 0;
  // In mode 1 the shift key lends the stick and mouse to the menu, so the ship must not follow
  // them.
  const bool manual = !autopilot && !turret && (f.mode & 2) == 0 &&
                      !((f.mode & 1) != 0 && input.shiftHeld != 0);
  // On autopilot this block still runs for a turret cockpit, so the gunner can aim while the hull
  // is left alone.
  if (ship != nullptr && c != nullptr && (!autopilot || turret)) {
    const space::SAState& s = *env.space;
    // 3. Sideways thrust asks for its equipment.
    bool thrust = manual && f.Held(kBindSideThrust) && f.HasEquipment(41);
    const int32_t maxSpeed = space::SA_CalcMaxSpeed(s, ship);
    // 4.
    if (manual && enabled != 0) SpeedKeys(f, ship, key, maxSpeed);
    // 5. Rotation.
    if (!autopilot) {
      const int32_t sx = space::SA_CalcStepX(s, ship), sy = space::SA_CalcStepY(s, ship),
                    sz = space::SA_CalcStepZ(s, ship);
      // A ship accelerates by a quarter of its mean step per second, other objects at a fixed
      // rate: three steps of 24000 over 20 ms give 120, before the ramp.
      int32_t acc = Sat32(int64_t{f.ms} * 9102 / 1000);
      if (ship->mainType == space::kMainShip)
        acc = Sat32((int64_t{sx} + sy + sz) / 3 / 4 * f.ms / 1000);
      Axis u{&ship->rotSpeed[1], sx}, v{&ship->rotSpeed[0], sy}, w{&ship->rotSpeed[2], sz};
      // During side thrust this pass is inactive: the input goes to SideThrust, and the rotation
      // runs down to zero.
      ComputeSteering(f, u, v, w, manual && enabled != 0 && !thrust, acc, acc, true);
    }
    // 6. Turret aiming.
    if (turret && c->viewMode == kViewInside) AimTurret(f, *c, ship, enabled);
    // 7.
    if (thrust && enabled != 0) SideThrust(f, ship);
    // 8. Throttle.
    bool boost = false;
    if (manual && enabled != 0) {
      boost = (input.buttons & kKeyBoost) != 0;
      // Throttle stands on the left so that it still sets the speed when the boost key is already
      // down.
      boost = Throttle(f, ship, maxSpeed) || boost;
    }
    // 9.
    Boost(f, ship, boost, manual);
  }
  // 10.
  ForceFeedback(f, ship);
  // 11.
  if (st.steeringActive != 0 && f.warp != kOne) f.Call("StopFastForward", nullptr, 0);
  // 12.
  const int32_t shipId = ship != nullptr ? ship->id : 0;
  BoundFunctions(f, ship, enabled);
  // The game script may have freed the ship while it heard a code.
  if (f.sent && ship != nullptr && space::SA_GetObjectByID(*env.space, shipId) != ship) ship = nullptr;
  // 13. Scripts that hold the ship hold it every frame.
  if ((f.mode & 2) != 0 && ship != nullptr) {
    ship->desiredSpeed = ship->speed = 0;
    ship->glide = {0, 0, 0};
    input.flags &= ~kCtlThrottleEngaged;
  }
  return 1;
}

}  // namespace cockpit
