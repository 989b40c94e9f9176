#pragma once
// The turret layout of a ship's type and the reach of lasers and bullets,
// as the weapon code, the natives and the cockpit ask for them. Every
// query takes any object (or null) and answers its neutral value for an
// object of the wrong kind, a subtype outside its table or an index out of
// range.

#include <cstdint>

#include "space/space_state.h"

namespace space {

// The turret of cockpit `i`; -1 for i outside the cockpits, 0 for no ship.
int32_t SA_GetTurretFromCockpit(const SAState& state, const SpaceObject* ship, int32_t i);
// The first laser position of turret `t`; 1 when out of range or no ship.
int32_t SA_GetTurretFirstLaserPos(const SAState& state, const SpaceObject* ship, int32_t t);
// The laser count of turret `t`; 0 when out of range or no ship.
int32_t SA_GetTurretNumLasers(const SAState& state, const SpaceObject* ship, int32_t t);
// 1 when `laser`'s position lies in turret `t` of the ship; else 0.
int32_t SA_IsLaserInTurret(const SAState& state, const SpaceObject* laser,
                           const SpaceObject* ship, int32_t t);
// The slowest turning rates (16-bit angle units per second) of the laser
// types installed in turret `t`, starting from 0x4000 each; 1 when the
// turret holds a laser. A non-ship gives 0, 0 and 0.
int32_t SA_GetTurretRotSteps(const SAState& state, const SpaceObject* ship, int32_t t, int32_t* x,
                             int32_t* y);
// Speed x lifetime / 1000 of the bullet type a laser fires, or of a
// bullet's own type; 0 for other objects.
int32_t SA_CalcLaserRange(const SAState& state, const SpaceObject* laser);
int32_t SA_CalcBulletRange(const SAState& state, const SpaceObject* bullet);

}  // namespace space
