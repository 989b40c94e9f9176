// SA_ natives that give ships their AI commands, aim turrets and stop
// commands: each fills the ship's command fields and leaves the calling
// task waiting until the sector step (or SA_StopObject) answers it. A
// first argument that is no ship, or a named object that does not exist,
// answers 0 at once and changes nothing.
//
// A command leaves the autopilot flag as it is: the script decides who
// flies the ship (SA_SetAutopilot). A ship turns towards its command's
// points only under autopilot, and a ship the player flies keeps its
// controls while a command runs.

#include <algorithm>

#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/random.h"
#include "space/docking/approach_points.h"
#include "space/motion/flight.h"
#include "space/natives/sa_native_support.h"
#include "space/objects/space_objects.h"
#include "space/objects/space_vec.h"
#include "space/step/sector_step.h"

namespace space::natives {
namespace {

using shell::NativeCall;

// Length of a warp in either direction, added to the game clock to give warpEnd.
constexpr int32_t kWarpMs = 900;
// Used when an attack is given no positive delay.
constexpr int32_t kAttackFirstStepMs = 50;
constexpr int32_t kDefensiveDefaultMs = 300000;
// Used when SA_TurnToObject is not called with exactly three arguments.
constexpr int32_t kTurnDefaultDistance = 400000;
constexpr int32_t kWarpInDistance = 1348650;  // 1,665,000 x 810,000 / 1,000,000
constexpr int32_t kOverrideWarp = 9;
// Added to twice the ship's radius to get the distance for avoiding.
constexpr int32_t kAvoidClearance = 111000;
constexpr uint32_t kGateWarpHeld = 0x2000000;
// Angle16 yields 0 to 65535, so this negative value cannot be mistaken for a roll angle.
constexpr int32_t kNoRoll = static_cast<int32_t>(0x80000000u);

// Needs a non-null object; Live tests that first.
bool Dead(const SpaceObject* o) { return (o->flags & kObjectDead) != 0; }

// A live object named by argument k, or null.
SpaceObject* Live(const SAState& s, const NativeCall& c, int k) {
  SpaceObject* o = Obj(s, c, k);
  return o != nullptr && !Dead(o) ? o : nullptr;
}

// Test the pair as a whole before using `o`: the conversion looks at `ship`, so it is also false
// when an object was found but has no ship extension.
struct Commanded {
  SpaceObject* o = nullptr;
  ShipExt* ship = nullptr;
  explicit operator bool() const { return ship != nullptr; }
};

// The commands take their ship from argument 0. The main type is checked before the extension is
// asked for.
Commanded ShipArg(const SAState& s, const NativeCall& c) {
  SpaceObject* o = Live(s, c, 0);
  if (o == nullptr || o->mainType != kMainShip) return {};
  return {o, ExtAs<ShipExt>(o)};
}

// The task waits for the command's end.
void Wait(SAState& s, NativeCall& c, SpaceObject* o) {
  // Called last, once the command fields are set. An object has one waiter, so a new command
  // replaces an older waiter without answering it. The call is left without an answer, and the
  // stored engine and task say whom to answer later.
  o->waiterEngine = c.callerEngine();
  o->waiterCookie = s.callerTask;
  c.returnNothing();
}

int32_t Now(const SAState& s) { return SA_GameTime(s); }
// TimeAdd wraps with the game clock: at 32,399,980, adding 900 gives 880. A later time can
// therefore be the smaller number, so do not compare such times with a plain less-than.
int32_t Later(const SAState& s, int32_t ms) { return foundation::TimeAdd(ms, Now(s)); }

// The timeout fields: a positive timeout ends the command with 13 then.
void SetTimeout(const SAState& s, ShipExt& ship, int32_t timeout) {
  // The flag is written in both cases, since the ship may still carry a timeout from its last
  // command. With the flag at 0, timeoutEnd keeps an old value that means nothing.
  ship.timeoutFlag = timeout > 0 ? 1 : 0;
  if (timeout > 0) ship.timeoutEnd = Later(s, timeout);
}

// A command of `course` towards `target`, deciding at once.
void Begin(const SAState& s, ShipExt& ship, int16_t course, SpaceObject* target) {
  // Only these three fields are set. Distances, points, timeouts and the waiter keep their values
  // from the command before, so each command must write the ones it relies on.
  ship.courseType = course;
  ship.commandTarget = target;
  ship.nextDecision = Now(s);
}

// Any live object other than the ship is accepted, not just containers. SA_DockingApproach fills
// both points: targetPoint to end at and approach to line up on first.
void FlyIntoContainer(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* k = Live(s, c, 1);
  if (!a || k == nullptr || k == a.o) return c.returnInt(0);
  Begin(s, *a.ship, kCourseIntoContainer, k);
  SA_DockingApproach(s, a.o, k, &a.ship->targetPoint, &a.ship->approach);
  Wait(s, c, a.o);
}

void FlyBeforeContainer(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* k = Live(s, c, 1);
  if (!a || k == nullptr || k == a.o) return c.returnInt(0);
  Begin(s, *a.ship, kCourseBeforeContainer, k);
  // The waiting point is picked once, when the command is given, and differs from call to call.
  a.ship->targetPoint = SA_WaitingApproach(k);
  Wait(s, c, a.o);
}

void FlyBigShipBeforeDockPos(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* k = Live(s, c, 1);
  if (!a || k == nullptr || k == a.o) return c.returnInt(0);
  // Shares its course with FlyBeforeContainer, but the point comes from the script. Begin is not
  // used, so nextDecision stays as it was.
  a.ship->courseType = kCourseBeforeContainer;
  a.ship->commandTarget = k;
  a.ship->targetPoint = {c.integer(2), c.integer(3), c.integer(4)};
  Wait(s, c, a.o);
}

template <int16_t Course>
void ClearAway(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* k = Live(s, c, 1);
  if (!a || k == nullptr || k == a.o) return c.returnInt(0);
  // The course decides what may be left: a ship for the carrier course; a dock, factory or gate
  // for the hangar course.
  const bool fits = Course == kCourseClearCarrier
                        ? k->mainType == kMainShip
                        : k->mainType == kMainDock || k->mainType == kMainFactory ||
                              k->mainType == kMainGate;
  if (!fits) return c.returnInt(0);
  Begin(s, *a.ship, Course, k);
  // Keeps the position at which the clearing began.
  a.ship->approach = SA_ObjectPos(a.o);
  Wait(s, c, a.o);
}

// The optional gate of the warps: 0 names none; an id of nothing fails.
bool GateArg(const SAState& s, const NativeCall& c, SpaceObject** gate) {
  *gate = nullptr;
  if (c.integer(1) == 0) return true;
  SpaceObject* g = Live(s, c, 1);
  if (g == nullptr) return false;
  // A live object that is not a gate passes as if no gate were named: the result is true and
  // `gate` stays null.
  if (g->mainType == kMainGate) *gate = g;
  return true;
}

// The ship argument is checked before the gate, and nothing is written until both have passed.
void WarpAway(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* gate = nullptr;
  if (!a || !GateArg(s, c, &gate)) return c.returnInt(0);
  ShipExt& ship = *a.ship;
  ship.courseType = kCourseWarpOut;
  // The sign tells the two warps apart: -1 on the way out, 1 on the way in.
  ship.warpDirection = -1;
  ship.warpEnd = Later(s, kWarpMs);
  ship.targetPoint = SA_ObjectPos(a.o);
  // The flags on gate and ship are set only when a gate takes part.
  if (gate != nullptr) {
    gate->flags |= kGateWarpHeld;
    a.o->flags |= kObjectWarping;
  }
  ship.commandTarget = gate;
  // The effect starts at 255 here and at 0 in WarpIn.
  b3d::B3D_InstSetOverrideEffectPar(a.o->inst, kOverrideWarp, 255);
  Wait(s, c, a.o);
}

void WarpIn(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* gate = nullptr;
  if (!a || !GateArg(s, c, &gate)) return c.returnInt(0);
  ShipExt& ship = *a.ship;
  // Asked again while it comes in through the same gate: the new task
  // waits for the same arrival.
  if (ship.courseType == kCourseWarpIn && ship.commandTarget == gate) return Wait(s, c, a.o);
  // Reached only for a new arrival. Repeating these steps for a running one would start the 900 ms
  // again and displace the ship a second time.
  ship.courseType = kCourseWarpIn;
  ship.warpDirection = 1;
  ship.warpEnd = Later(s, kWarpMs);
  // The arrival point has to be saved before the instance is moved out below; StopObject puts the
  // ship back on it.
  ship.targetPoint = SA_ObjectPos(a.o);
  if (gate != nullptr) {
    a.o->flags |= kObjectWarping;
    // The ship starts out along the gate's forward axis. With a gate facing +z and an arrival
    // point of 0, 0, 0, the instance goes to z = 1,348,650.
    Vec3 out = Forward(gate);
    SA_ScaleVec(out, kWarpInDistance);
    if (a.o->inst != nullptr)
      a.o->inst->position = {Sat32(int64_t{ship.targetPoint[0]} + out[0]),
                             Sat32(int64_t{ship.targetPoint[1]} + out[1]),
                             Sat32(int64_t{ship.targetPoint[2]} + out[2])};
  }
  ship.commandTarget = gate;
  b3d::B3D_InstSetOverrideEffectPar(a.o->inst, kOverrideWarp, 0);
  Wait(s, c, a.o);
}

// Picks a point straight ahead to fly to and names no target. The ship's present position is kept
// in `approach`.
void AvoidCollision(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  if (!a) return c.returnInt(0);
  ShipExt& ship = *a.ship;
  Begin(s, ship, kCourseAvoid, nullptr);
  // A non-zero argument 1 gives a random number from 1 to 10; without it the value is 0.
  ship.secondArg =
      c.count() >= 2 && c.integer(1) != 0 ? 1 + foundation::Rand() * 10 / 32768 : 0;
  const Vec3 p = SA_ObjectPos(a.o);
  ship.approach = p;
  // Worked in 64 bits so that a large radius cannot overflow. A radius of 1000 gives 2000 + 111000
  // = 113000.
  const int64_t clearance = 2 * int64_t{a.o->radius.value()} + kAvoidClearance;
  ship.distanceArg = Sat32(clearance);
  ship.rollBias = 0;
  const Vec3 f = Forward(a.o);
  // Forward components are fixed point with 0x10000 as one. A ship at z = 300 facing +z with a
  // clearance of 113000 gets z = 300 + 565000 = 565300.
  for (size_t i = 0; i < 3; ++i)
    ship.targetPoint[i] = Sat32(p[i] + f[i] * 5 * clearance / 0x10000);
  Wait(s, c, a.o);
}

// Commands on another ship or object: the target must exist and be
// another object.
SpaceObject* TargetArg(const SAState& s, const NativeCall& c, const Commanded& a) {
  // Call this only with a valid `a`; the commands below do so, and one null test then covers both
  // a bad ship and a bad target.
  SpaceObject* t = Live(s, c, 1);
  return t != nullptr && t != a.o ? t : nullptr;
}

void Capture(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  if (t == nullptr) return c.returnInt(0);
  Begin(s, *a.ship, kCourseCapture, t);
  SetTimeout(s, *a.ship, c.integer(2));
  Wait(s, c, a.o);
}

template <int16_t Course>
void Attack(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  if (t == nullptr) return c.returnInt(0);
  Begin(s, *a.ship, Course, t);
  const int32_t delay = c.integer(2);
  // A delay of 0 or less gives 50 ms from now; 700 gives 700 ms.
  a.ship->firstStepTime = Later(s, delay > 0 ? delay : kAttackFirstStepMs);
  SetTimeout(s, *a.ship, c.integer(3));
  Wait(s, c, a.o);
}

// Arguments 2, 3 and 4 are distance, timeout and attacker; argument 1 is not read.
void DefensiveMove(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  if (!a) return c.returnInt(0);
  SpaceObject* attacker = nullptr;
  // The attacker may be left out with 0, but an id that is given must name another live object, or
  // the command is refused.
  if (c.integer(4) != 0) {
    attacker = Live(s, c, 4);
    if (attacker == nullptr || attacker == a.o) return c.returnInt(0);
  }
  ShipExt& ship = *a.ship;
  Begin(s, ship, kCourseDefensive, attacker);
  ship.distanceArg = c.integer(2);
  ship.secondArg = 0;
  ship.firstStepTime = Now(s);
  // This command always has an end, so SetTimeout, which turns the timeout off for 0, is not used.
  ship.timeoutFlag = 1;
  const int32_t timeout = c.integer(3);
  ship.timeoutEnd = Later(s, timeout > 0 ? timeout : kDefensiveDefaultMs);
  Wait(s, c, a.o);
}

void Escort(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  if (t == nullptr) return c.returnInt(0);
  Begin(s, *a.ship, kCourseEscort, t);
  // Arguments 2 to 4 are stored as given, with no conversion into another frame.
  a.ship->targetPoint = {c.integer(2), c.integer(3), c.integer(4)};
  a.ship->distanceArg = c.integer(5);
  SetTimeout(s, *a.ship, c.integer(6));
  Wait(s, c, a.o);
}

void Follow(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  if (t == nullptr) return c.returnInt(0);
  Begin(s, *a.ship, kCourseFollow, t);
  a.ship->distanceArg = c.integer(2);
  SetTimeout(s, *a.ship, c.integer(3));
  Wait(s, c, a.o);
}

void FollowByCut(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  if (t == nullptr) return c.returnInt(0);
  Begin(s, *a.ship, kCourseFollowCut, t);
  a.ship->distanceArg = c.integer(2);
  a.ship->secondArg = c.integer(3);
  // Replaces the time Begin has just set, so it must follow it. The first decision falls 0 to 999
  // ms from now; a random value of 16384 gives 500.
  a.ship->nextDecision = Later(s, foundation::Rand() * 1000 / 32768);
  Wait(s, c, a.o);
}

void TurnToObject(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  if (t == nullptr) return c.returnInt(0);
  a.ship->courseType = kCourseTurnToObject;
  a.ship->commandTarget = t;
  // The count is tested and not the value, so a distance of 0 that the script passes is kept.
  a.ship->distanceArg = c.count() == 3 ? c.integer(2) : kTurnDefaultDistance;
  Wait(s, c, a.o);
}

void MovePos(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  if (!a) return c.returnInt(0);
  a.ship->courseType = kCourseMoveToPos;
  a.ship->targetPoint = {c.integer(1), c.integer(2), c.integer(3)};
  a.ship->distanceArg = c.integer(4);
  Wait(s, c, a.o);
}

void IdleFor(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  if (!a) return c.returnInt(0);
  // The present target is handed back to Begin, which would otherwise overwrite it.
  Begin(s, *a.ship, kCourseIdlePatrol, a.ship->commandTarget);
  a.ship->targetPoint = SA_ObjectPos(a.o);
  a.ship->timeoutEnd = Later(s, c.integer(1));
  Wait(s, c, a.o);
}

int32_t Angle16(int32_t a) {
  // In C++ the remainder takes the sign of the dividend, so negative angles need one full turn
  // added: -5 becomes 65531, while 70000 becomes 4464.
  int64_t v = int64_t{a} % 65536;
  return static_cast<int32_t>(v < 0 ? v + 65536 : v);
}

void RotateToAngles(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  if (!a) return c.returnInt(0);
  a.ship->courseType = kCourseRotateToAngles;
  // The roll is optional. A given -1 becomes 65535, a real angle, whereas a missing one is stored
  // as kNoRoll.
  a.ship->targetPoint = {Angle16(c.integer(1)), Angle16(c.integer(2)),
                         c.count() > 3 ? Angle16(c.integer(3)) : kNoRoll};
  Wait(s, c, a.o);
}

void GlidePos(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  if (!a) return c.returnInt(0);
  a.ship->courseType = kCourseGlide;
  a.ship->targetPoint = {c.integer(1), c.integer(2), c.integer(3)};
  a.o->glide = Vec3{};
  // Two values share distanceArg: speed in the upper 16 bits, arrival in the lower, both divided
  // by 222 and rounded towards zero. Arguments 2220 and 444 give 10 and 2, packed as 0x2000A. The
  // mask keeps arrival from spilling into the speed.
  const uint32_t speed = static_cast<uint32_t>(c.integer(5) / 222);
  const uint32_t arrival = static_cast<uint32_t>(c.integer(4) / 222) & 0xFFFF;
  a.ship->distanceArg = static_cast<int32_t>(speed << 16 | arrival);
  Wait(s, c, a.o);
}

// Turret numbers 1 .. count - 1 take commands.
TurretState* TurretArg(const SAState& s, const Commanded& a, int32_t turret) {
  // The ship is tested first, since the count needs its object. kMaxTurrets is checked as well
  // because the count comes from elsewhere and the index goes into a fixed array.
  if (!a || turret <= 0 || turret >= SA_GetNumTurrets(s, a.o) || turret >= kMaxTurrets)
    return nullptr;
  return &a.ship->turrets[static_cast<size_t>(turret)];
}

void TurretTurnToObject(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  SpaceObject* t = a ? TargetArg(s, c, a) : nullptr;
  TurretState* turret = TurretArg(s, a, c.integer(2));
  const int32_t t1 = c.integer(3), t2 = c.integer(4);
  // The first time must be positive and the second no earlier than the first: 100 and 100 pass,
  // 100 and 50 do not.
  if (t == nullptr || turret == nullptr || t1 <= 0 || t2 < t1) return c.returnInt(0);
  turret->time1 = Later(s, t1);
  turret->time2 = Later(s, t2);
  turret->target = t;
  // The waiter is kept in the turret and not in the ship, so a turret command can run beside the
  // ship's own and beside those of other turrets.
  turret->waiterEngine = c.callerEngine();
  turret->waiterCookie = s.callerTask;
  c.returnNothing();
}

void StopObjectTurret(SAState& s, NativeCall& c) {
  Commanded a = ShipArg(s, c);
  const int32_t n = c.integer(1);
  if (TurretState* turret = TurretArg(s, a, n)) {
    // Target and times are cleared before the waiting task is answered with the script's code from
    // argument 2. A bad turret number skips all of this, and the answer is 0 either way.
    turret->target = nullptr;
    turret->time2 = turret->time1 = 0;
    SA_CompleteTurretCommand(s, a.o, n, c.integer(2));
  }
  c.returnInt(0);
}

void StopObject(SAState& s, NativeCall& c) {
  // Looked up with Obj and not Live, so a dead object can still have its waiting task answered.
  // Objects other than ships skip the course reset.
  SpaceObject* o = Obj(s, c, 0);
  if (o == nullptr) return c.returnInt(0);
  if (auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr) {
    // A ship stopped while coming in is still displaced from its arrival point, so the arrival is
    // finished here: effect off, position set, warping flag cleared.
    if (ship->courseType == kCourseWarpIn) {
      b3d::B3D_InstSetOverrideEffect(o->inst, 0);
      if (o->inst != nullptr)
        o->inst->position = {ship->targetPoint[0], ship->targetPoint[1], ship->targetPoint[2]};
      o->flags &= ~kObjectWarping;
    }
    // The reset must precede SA_CompleteCommand: a command given from within that answer writes
    // the same fields and would be wiped by a later reset.
    ship->courseType = kCourseIdle;
    ship->nextDecision = Now(s);
    o->flags &= ~kObjectLaunchFromHangar;
  }
  // The answer may run script code that gives the next command; this
  // task's own answer is set first.
  c.returnInt(0);
  SA_CompleteCommand(s, o, c.integer(1));
}

const Binding kBindings[] = {
    {"SA_FlyObjectIntoContainer", FlyIntoContainer},
    {"SA_FlyObjectBeforeContainer", FlyBeforeContainer},
    {"SA_IsObjectBeforeContainer",
     [](SAState& s, NativeCall& c) {
       // A question and not a command: it answers at once and stores no waiter.
       c.returnInt(SA_IsObjectBeforeContainer(Live(s, c, 0), Live(s, c, 1)));
     }},
    {"SA_FlyBigShipBeforeDockPos", FlyBigShipBeforeDockPos},
    {"SA_ClearObjectFromCarrier", ClearAway<kCourseClearCarrier>},
    {"SA_ClearObjectFromHangar", ClearAway<kCourseClearHangar>},
    {"SA_WarpObjectAway", WarpAway},
    {"SA_WarpObjectIn", WarpIn},
    {"SA_AvoidObjectCollision", AvoidCollision},
    {"SA_CaptureObject", Capture},
    {"SA_AttackObject", Attack<kCourseAttack>},
    {"SA_AttackObjectBig", Attack<kCourseAttackBig>},
    {"SA_DefensiveMove", DefensiveMove},
    {"SA_EscortObject", Escort},
    {"SA_FollowObject", Follow},
    {"SA_FollowObjectByCut", FollowByCut},
    {"SA_TurnToObject", TurnToObject},
    {"SA_MovePos", MovePos},
    {"SA_Idle", IdleFor},
    {"SA_RotateToAngles", RotateToAngles},
    {"SA_GlidePos", GlidePos},
    {"SA_TurretTurnToObject", TurretTurnToObject},
    {"SA_StopObjectTurret", StopObjectTurret},
    {"SA_StopObject", StopObject},
};

}  // namespace

// The array has static storage, so the span stays valid for as long as the program runs.
std::span<const Binding> CommandBindings() { return kBindings; }

}  // namespace space::natives
