// The SA_ natives of weapons, shields and relations: energy sums and
// setters, strength, the turret range test and the nearest-enemy searches.
// Optional arguments are decided by the argument count.

#include "b3d/records.h"
#include "space/combat/combat.h"
#include "space/combat/relations.h"
#include "space/combat/weapons.h"
#include "space/natives/sa_native_support.h"

namespace space::natives {
namespace {

constexpr int32_t kAnyDistance = 2147483647;

template <int32_t (*Worker)(const SAState&, const SpaceObject*)>
void ObjectValue(SAState& state, shell::NativeCall& call) {
  SpaceObject* o = Obj(state, call, 0);
  call.returnInt(o != nullptr ? Worker(state, o) : 0);
}

// With a turret argument the sum over that turret of a ship, else over
// every installed laser.
template <int32_t (*All)(const SAState&, const SpaceObject*),
          int32_t (*OfTurret)(const SAState&, const SpaceObject*, int32_t)>
void LaserValue(SAState& state, shell::NativeCall& call) {
  SpaceObject* o = Obj(state, call, 0);
  if (o == nullptr) return call.returnInt(0);
  call.returnInt(call.count() > 1 ? OfTurret(state, o, call.integer(1)) : All(state, o));
}

int32_t IdOf(const SpaceObject* o) { return o != nullptr ? o->id : 0; }

void FireOnObject(SAState& s, shell::NativeCall& c) {
  SpaceObject* ship = Obj(s, c, 0);
  c.returnInt(ship != nullptr ? SA_FireLasers(s, ship, Obj(s, c, 1), c.integer(2), c.integer(3)) : 0);
}

// Without a missile type the call names none (-1) and launches nothing.
// A target of 0 names no object: the missile flies without one (and the
// object step ends it); a target id that no object has launches nothing.
void ShootMissileOnObject(SAState& s, shell::NativeCall& c) {
  SpaceObject* ship = Obj(s, c, 0);
  SpaceObject* target = Obj(s, c, 1);
  const int32_t type = c.count() >= 3 ? c.integer(2) : -1;
  const int32_t flags = c.count() == 4 ? c.integer(3) : 0;
  if (ship == nullptr || ship->inst == nullptr) return c.returnInt(0);
  if (target == nullptr && c.integer(1) != 0) return c.returnInt(0);
  bool rear = false;
  if ((ship->flags & 0x100) != 0 && target != nullptr && target->inst != nullptr) {
    // Half the offset against a quarter of the axis keeps the product in
    // range; only its sign matters.
    const Vec3 from = SA_ObjectPos(ship), to = SA_ObjectPos(target);
    const auto& m = ship->inst->rotation;
    int64_t dot = 0;
    for (int i = 0; i < 3; ++i)
      dot += ((int64_t{to[static_cast<size_t>(i)]} - from[static_cast<size_t>(i)]) / 2) *
             (m[6 + i] / 4);
    rear = dot < 0;
  }
  c.returnInt(IdOf(SA_LaunchMissile(s, ship, target, rear, type, flags)));
}

const Binding kBindings[] = {
    {"SA_GetShield", ObjectValue<SA_CalcShield>},
    {"SA_GetMaxShield", ObjectValue<SA_CalcMaxShield>},
    {"SA_SetShield",
     [](SAState& s, shell::NativeCall& c) {
       c.returnInt(SA_SetShieldEnergy(s, Obj(s, c, 0), c.integer(1)));
     }},
    {"SA_GetLaser", LaserValue<SA_CalcLaserEnergy, SA_CalcTurretLaserEnergy>},
    {"SA_GetMaxLaser", LaserValue<SA_CalcMaxLaserEnergy, SA_CalcTurretMaxLaserEnergy>},
    {"SA_SetLaser",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject* o = Obj(s, c, 0);
       c.returnInt(c.count() > 2 ? SA_SetTurretLaserEnergy(s, o, c.integer(1), c.integer(2))
                                 : SA_SetLaserEnergy(s, o, c.integer(1)));
     }},
    {"SA_GetStrength", ObjectValue<SA_CalcStrength>},
    {"SA_ReloadShipLasers",
     [](SAState& s, shell::NativeCall& c) {
       SA_ReloadLasers(ObjOf(s, c, 0, kMainShip));
       c.returnInt(0);
     }},
    {"SA_FindNearestEnemy",
     [](SAState& s, shell::NativeCall& c) {
       const int32_t range = c.count() == 2 ? c.integer(1) : kAnyDistance;
       c.returnInt(IdOf(SA_NearestEnemy(s, Obj(s, c, 0), range)));
     }},
    {"SA_FindNearestEnemyByStrength",
     [](SAState& s, shell::NativeCall& c) {
       const int32_t range = c.count() == 4 ? c.integer(3) : kAnyDistance;
       c.returnInt(IdOf(SA_NearestEnemyByStrength(s, Obj(s, c, 0), c.integer(1), c.integer(2), range)));
     }},
    {"SA_FireOnObject", FireOnObject},
    {"SA_ShootMissileOnObject", ShootMissileOnObject},
    {"SA_IsDockingBlocked",
     [](SAState& s, shell::NativeCall& c) {
       SpaceObject* station = Obj(s, c, 0);
       c.returnInt(station != nullptr && Obj(s, c, 1) != nullptr ? SA_CheckDockingBlocked(s, station) : 0);
     }},
    {"SA_IsTargetInFiringRangeOfTurret",
     [](SAState& s, shell::NativeCall& c) {
       const int32_t flags = c.count() > 3 ? c.integer(3) : 0;
       c.returnInt(SA_IsTargetInTurretRange(s, Obj(s, c, 0), Obj(s, c, 1), c.integer(2), flags, nullptr));
     }},
};

}  // namespace

std::span<const Binding> WeaponBindings() { return kBindings; }

}  // namespace space::natives
