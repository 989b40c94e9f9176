// SA_ natives of motion values and object properties: types, sizes,
// speeds, the modifiers of ships, mass, counts, bodies, destinations and
// the ship-state words scripts read.

#include <algorithm>

#include "b3d/records.h"
#include "b3d/scene/transform.h"
#include "foundation/clock.h"
#include "space/natives/sa_native_support.h"
#include "space/objects/space_objects.h"

namespace space::natives {
namespace {

using shell::NativeCall;

// The input flag that a throttle of the player's sets; a script that sets
// the player's speed takes the speed back from the throttle.
constexpr uint32_t kInputThrottleEngaged = 0x40000;
// The highest value accepted, in tenths: 999 means 99.9 and is stored as 999 x 65536 / 10 =
// 6547046, the fraction being cut off. Larger values are ignored, not clamped.
constexpr int32_t kMaxExtraSpeed = 999;
// The same kind of limit for the rudder: 2457 means 245.7 and is stored as 16102195.
constexpr int32_t kMaxExtraRotSpeed = 2457;
// The course type that SetPlayerLand writes and IsPlayerLand looks for; the two must agree.
constexpr int16_t kCourseLanding = 27;
// Added to the game time, so it is a span in that clock's units and not a point in time.
constexpr int32_t kLandingDecisionDelay = 60000;

// Turns a reader into a native. The reader is a template argument, so each use becomes a plain
// function that fits the table. A missing object is answered with 0 here, which is why readers
// take a reference and need no null check.
template <int32_t (*Read)(const SAState&, const SpaceObject&)>
void Get(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  c.returnInt(o != nullptr ? Read(s, *o) : 0);
}

int32_t MainType(const SAState&, const SpaceObject& o) { return o.mainType; }
int32_t SubType(const SAState&, const SpaceObject& o) { return o.subType; }
// Main type 7 with subtype 3 gives 7 x 65536 + 3 = 458755. A negative subtype sets all the upper
// bits and so hides the main type. The shift is done unsigned to keep it well defined for a
// negative main type.
int32_t Type(const SAState&, const SpaceObject& o) {
  // Both halves sign-extended from 16 bits, the subtype ORed in.
  return static_cast<int32_t>(static_cast<uint32_t>(int32_t{o.mainType}) << 16) |
         int32_t{o.subType};
}
// Answers the raw fixed-point number; an object without a 3D instance has size 0.
int32_t Size(const SAState&, const SpaceObject& o) {
  return o.inst != nullptr ? o.inst->size.value() : 0;
}
int32_t TotalSize(const SAState&, const SpaceObject& o) {
  return o.inst != nullptr ? b3d::B3D_InstGetTotalSize(o.inst).value() : 0;
}
int32_t Speed(const SAState&, const SpaceObject& o) { return o.speed; }
int32_t DesiredSpeed(const SAState&, const SpaceObject& o) { return o.desiredSpeed; }
int32_t Mass(const SAState&, const SpaceObject& o) { return o.mass.value(); }
int32_t Hull(const SAState&, const SpaceObject& o) { return o.hull; }

// The first extension that fits supplies the count. Kinds without a counter stand for a single
// object and answer 1, while a missing object still gets 0 from Get.
int32_t Count(const SAState&, const SpaceObject& o) {
  if (auto* e = ExtAs<LaserExt>(&o)) return e->count;
  if (auto* e = ExtAs<ShieldExt>(&o)) return e->count;
  if (auto* e = ExtAs<MissileExt>(&o)) return e->count;
  if (auto* e = ExtAs<WareExt>(&o)) return e->count;
  if (auto* e = ExtAs<CameraExt>(&o)) return e->count;
  return 1;
}

// Ships, sectors and gates are containers without the flag.
int32_t CutID(const SAState&, const SpaceObject& o) { return SA_IsContainer(&o) ? o.cutId : 0; }

int32_t CourseType(const SAState&, const SpaceObject& o) {
  const auto* ship = ExtAs<ShipExt>(&o);
  return ship != nullptr ? ship->courseType : 0;
}

int32_t IdOf(const SpaceObject* o) { return o != nullptr ? o->id : 0; }

// Ships, missiles and cameras each keep their destination in a different field. SetDestination
// tests the kinds in the same order, so what it sets is what this reads; a change to one belongs
// in the other.
int32_t Destination(const SAState&, const SpaceObject& o) {
  if (const auto* ship = ExtAs<ShipExt>(&o)) return IdOf(ship->commandTarget);
  if (const auto* missile = ExtAs<MissileExt>(&o)) return IdOf(missile->target);
  if (const auto* camera = ExtAs<CameraExt>(&o)) return IdOf(camera->follow);
  return 0;
}

// Stricter than Destination: an object of another main type answers 0 here even if it carries a
// MissileExt.
int32_t MissileAim(const SAState&, const SpaceObject& o) {
  const auto* missile = o.mainType == kMainMissile ? ExtAs<MissileExt>(&o) : nullptr;
  return missile != nullptr ? IdOf(missile->target) : 0;
}

int32_t LaserPosition(const SAState&, const SpaceObject& o) {
  const auto* laser = ExtAs<LaserExt>(&o);
  return laser != nullptr ? laser->position : 0;
}

// Objects that are not ships have course type 0 and therefore answer 0 as well.
int32_t IsPlayerLand(const SAState& s, const SpaceObject& o) {
  return CourseType(s, o) == kCourseLanding ? 1 : 0;
}

// Not built on Get, because a missing object or instance has to answer -1 instead of 0.
void GetBody(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  c.returnInt(o != nullptr && o->inst != nullptr ? o->inst->bodyId : -1);
}

void GetCompBody(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o == nullptr) return c.returnInt(-1);
  // The type record comes first, so an object without an instance can still answer. A compBody of
  // 0 counts as not set and falls back to the body of the instance.
  const TypeRecord* r = GetTypeRecord(s.types, o->mainType, o->subType);
  if (r != nullptr && r->compBody != 0) return c.returnInt(r->compBody);
  c.returnInt(o->inst != nullptr ? o->inst->bodyId : -1);
}

void SetSpeed(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  // Writes the current speed directly and leaves the desired speed and the throttle flag alone.
  if (o != nullptr) o->speed = c.integer(1);
  c.returnInt(o != nullptr ? 1 : 0);
}

void SetDesiredSpeed(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o == nullptr) return c.returnInt(0);
  // Both the hook and the pointer it returns may be null; the speed is then set without touching
  // any input.
  uint32_t* input = s.inputFlags != nullptr ? s.inputFlags() : nullptr;
  // Clears this one bit and keeps the other input flags; other objects' speeds do not concern the
  // player's throttle.
  if (o == s.playerObject && input != nullptr) *input &= ~kInputThrottleEngaged;
  o->desiredSpeed = c.integer(1);
  c.returnInt(1);
}

// Modifiers in tenths: v x 65536 / 10.
void SetExtraSpeed(SAState& s, NativeCall& c) {
  auto* ship = ExtAs<ShipExt>(ObjOf(s, c, 0, kMainShip));
  const int32_t v = c.integer(1);
  // The product is formed in 64 bits before the division. For example, 25 becomes 25 x 65536 / 10
  // = 163840, which is 2.5 in 16.16 fixed point.
  if (ship != nullptr && v <= kMaxExtraSpeed)
    ship->engineModifier = static_cast<int32_t>(int64_t{v} * 65536 / 10);
  c.returnInt(0);
}

void SetExtraRotSpeed(SAState& s, NativeCall& c) {
  auto* ship = ExtAs<ShipExt>(ObjOf(s, c, 0, kMainShip));
  const int32_t v = c.integer(1);
  // Same conversion as for the engine, with the rudder's own limit: 10 becomes 65536, a factor of
  // one.
  if (ship != nullptr && v <= kMaxExtraRotSpeed)
    ship->rudderModifier = static_cast<int32_t>(int64_t{v} * 65536 / 10);
  c.returnInt(0);
}

void SetMaxAvoidShield(SAState& s, NativeCall& c) {
  auto* ship = ExtAs<ShipExt>(ObjOf(s, c, 0, kMainShip));
  if (ship != nullptr) ship->avoidShield = c.integer(1);
  // Answers the value just set, or 0 when the id is no ship.
  c.returnInt(ship != nullptr ? c.integer(1) : 0);
}

void SetMass(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  if (o != nullptr) o->mass = foundation::Units(c.integer(1));
  c.returnInt(o != nullptr ? c.integer(1) : 0);
}

void SetDestination(SAState& s, NativeCall& c) {
  SpaceObject* o = Obj(s, c, 0);
  // An id that names nothing gives null, which clears the destination instead of leaving the old
  // one.
  SpaceObject* target = Obj(s, c, 1);
  if (auto* ship = ExtAs<ShipExt>(o)) ship->commandTarget = target;
  else if (auto* missile = ExtAs<MissileExt>(o)) missile->target = target;
  else if (auto* camera = ExtAs<CameraExt>(o)) camera->follow = target;
  c.returnInt(0);
}

void GetCollisionObjects(SAState& s, NativeCall& c) {
  auto* ship = ExtAs<ShipExt>(ObjOf(s, c, 0, kMainShip));
  // No ship and no obstacles both answer a plain 0, so a script must not expect an empty array.
  if (ship == nullptr || ship->obstacleCount <= 0) return c.returnInt(0);
  // The counter is held to the size of the list, so the loop cannot read past its end.
  const int32_t n = std::min<int32_t>(ship->obstacleCount, static_cast<int32_t>(ship->obstacles.size()));
  script::ScriptValue array = script::MakeInt(0);
  script::NewArray(c.heap(), &array, n);
  for (int32_t i = 0; i < n; ++i) {
    // Empty entries are skipped without closing the gap: element i of the array still belongs to
    // obstacle i.
    if (const SpaceObject* o = ship->obstacles[static_cast<size_t>(i)])
      script::ArraySetInt(c.heap(), &array, i, o->id);
  }
  c.returnValue(array);
}

// With a station the ship goes on a landing course; a station id that finds nothing cancels it,
// setting course type 0 and no target.
void SetPlayerLand(SAState& s, NativeCall& c) {
  SpaceObject* o = ObjOf(s, c, 0, kMainShip);
  auto* ship = ExtAs<ShipExt>(o);
  if (ship == nullptr) return c.returnInt(0);
  SpaceObject* station = Obj(s, c, 1);
  const int32_t now = SA_GameTime(s);
  ship->courseType = station != nullptr ? kCourseLanding : 0;
  ship->commandTarget = station;
  // At game time 5000 a landing puts the next decision at 65000, so the course stands undisturbed
  // until then. A cancel makes the decision due at once.
  ship->nextDecision = station != nullptr ? foundation::TimeAdd(kLandingDecisionDelay, now) : now;
  c.returnInt(0);
}

// Pairs the names scripts call with their functions. Plain reads go through Get; natives that
// write, build an array or fail with -1 have a function of their own.
const Binding kBindings[] = {
    {"SA_GetMainType", Get<MainType>},
    {"SA_GetSubType", Get<SubType>},
    {"SA_GetType", Get<Type>},
    {"SA_GetSize", Get<Size>},
    {"SA_GetTotalSize", Get<TotalSize>},
    {"SA_GetSpeed", Get<Speed>},
    {"SA_GetDesiredSpeed", Get<DesiredSpeed>},
    {"SA_SetSpeed", SetSpeed},
    {"SA_SetDesiredSpeed", SetDesiredSpeed},
    {"SA_SetExtraSpeed", SetExtraSpeed},
    {"SA_SetExtraRotSpeed", SetExtraRotSpeed},
    {"SA_SetMaxAvoidShield", SetMaxAvoidShield},
    {"SA_GetMass", Get<Mass>},
    {"SA_SetMass", SetMass},
    {"SA_GetCount", Get<Count>},
    {"SA_GetBody", GetBody},
    {"SA_GetCompBody", GetCompBody},
    {"SA_GetCutID", Get<CutID>},
    {"SA_GetCourseType", Get<CourseType>},
    {"SA_GetDestination", Get<Destination>},
    {"SA_SetDestination", SetDestination},
    {"SA_GetMissileAim", Get<MissileAim>},
    {"SA_GetCollisionObjects", GetCollisionObjects},
    {"SA_GetHull", Get<Hull>},
    {"SA_SetHull",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_SetHullClamped(s, Obj(s, c, 0), c.integer(1))); }},
    {"SA_GetLaserPosition", Get<LaserPosition>},
    {"SA_SetPlayerLand", SetPlayerLand},
    {"SA_IsPlayerLand", Get<IsPlayerLand>},
};

}  // namespace

// A view of a constant array with static storage, valid for the whole run.
std::span<const Binding> MotionBindings() { return kBindings; }

}  // namespace space::natives
