#pragma once
// Small type tables for fuzz targets and benchmarks: a ship type with
// ordinary flight values and one record of every other main type the
// space natives reach. Each caller changes only the records it measures.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "space/record/type_tables.h"

namespace space {

// A ship of `body` that turns a quarter, an eighth and a sixteenth of the
// way about y, x and z, flies at up to 20,000 and has a hull of 1,000.
inline TypeRecord SmallShipType(int32_t body = 10) {
  TypeRecord r{};
  r.body = body;
  r.gSubType = 1;
  r.stepY = 16384;
  r.stepX = 8192;
  r.stepZ = 4096;
  r.ship.maxSpeed = 20000;
  r.ship.acceleration = 5000;
  r.ship.maxHull = 1000;
  r.ship.period = 10;
  return r;
}

// The small ship with a hull of 100, a second turret on mount points 2
// and 3, and a cockpit: a ship the natives can damage, arm and sit in.
inline TypeRecord SmallArmedShipType() {
  TypeRecord r = SmallShipType();
  r.ship.maxHull = 100;
  r.ship.turretCount = 2;
  r.ship.turrets[1].firstPos = 2;
  r.ship.turrets[1].count = 2;
  r.ship.cockpitCount = 1;
  return r;
}

// `ships` ship subtypes of `ship`; a bullet of speed 50,000 that lives
// 2 s; a missile of speed 30,000; a dock whose entry and approach points
// lie 1.1 and 5.0 radii behind it; two sector subtypes; one empty record of
// the laser, shield, sun, planet, gate, asteroid, nebula and ware 11 types;
// and the built-in camera and station types.
inline SpaceTypeTables SmallTypeTables(const TypeRecord& ship = SmallShipType(), int ships = 1) {
  SpaceTypeTables t;
  t.records[kMainShip].assign(static_cast<size_t>(ships), ship);
  TypeRecord bullet{};
  bullet.bullet.speed = 50000;
  bullet.bullet.lifetime = 2000;
  t.records[kMainBullet].push_back(bullet);
  TypeRecord missile{};
  missile.missile.speed = 30000;
  t.records[kMainMissile].push_back(missile);
  TypeRecord dock{};
  dock.station.entryZ = -72089;      // -1.1
  dock.station.approachZ = -327680;  // -5.0
  t.records[kMainDock].push_back(dock);
  t.records[kMainSector].resize(2);
  for (int32_t main : std::initializer_list<int32_t>{kMainLaser, kMainShield, kMainSun, kMainPlanet,
                                                     kMainGate, kMainAsteroid, kMainNebula, 11})
    t.records[static_cast<size_t>(main)].resize(1);
  InstallBuiltInTypes(t);
  return t;
}

}  // namespace space
