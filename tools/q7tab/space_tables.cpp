/*
 * Turns typed records into rows of text fields, one row per record, for a table of a given main
 * type and version. Fields carry no names, so the order of the calls on LineWriter is the format:
 * a call moved or dropped shifts what follows it. SpaceTable drives the work: it opens a line,
 * WriteRecord fills it, and the record's name closes it. WriteRecord puts shared fields around a
 * part chosen by the main type, and hands the long ship part to WriteShip.
 */
#include "space_tables.h"

#include <string>

namespace q7tab {
namespace {

// Appends to a line it does not own, so the line must outlive the writer. Each call adds fields at
// the end, and nothing goes back to change one.
class LineWriter {
 public:
  explicit LineWriter(Line& line) : line_(line) {}
  void Int(int32_t v) { line_.push_back(std::to_string(v)); }
  void Ints(std::initializer_list<int32_t> values) {
    for (int32_t v : values) Int(v);
  }
  void Fixed(int32_t v) { line_.push_back(FixedText(v)); }

 private:
  Line& line_;
};

void WriteShip(LineWriter& w, int32_t version, const space::ShipType& s) {
  w.Ints({s.maxSpeed, s.acceleration, s.bodySound, s.period, s.engineEffect, s.instanceVariant,
          s.powerGeneration, s.engineRest, s.engineFull, s.cut, s.cockpitBody,
          s.defaultLaserMask, s.maxLasers, s.maxShieldType, s.maxNumShields, s.maxRocketType,
          s.maxNumRockets, s.maxExtraSpeed, s.maxExtraRotSpeed, s.tradeContainerSize,
          s.maxTradeContainerSize});
  // Slots 1 to 6 take twelve fields whatever the ship has, which keeps the later fields in place.
  // With cockpitCount 3, entries 1 and 2 are written and slots 3 to 6 become zeros. Entry 0 is
  // left out of this part.
  for (int i = 1; i <= 6; ++i) {
    const bool present = i < s.cockpitCount;
    w.Int(present ? s.cockpits[static_cast<size_t>(i)].cockpitType : 0);
    w.Int(present ? s.cockpits[static_cast<size_t>(i)].textId : 0);
  }
  // The sign carries the extern flag: size 2 is written as -2 when the flag is set and as 2 when
  // it is not. A size of 0 looks the same either way.
  w.Int(s.dockBayExtern != 0 ? -s.dockBaySize : s.dockBaySize);
  w.Int(s.maxTkClass);
  if (version >= 3) w.Ints({s.defaultRace, s.maxHull});
  if (version >= 5) w.Ints({s.explosionEffect, s.debrisEffect, s.engineParticleType});
  // Odd versions have no cockpit and turret tables, so version 5 stops here while version 6 goes
  // on. Only the ship part ends: WriteRecord still adds its closing fields.
  if (version % 2 != 0) return;
  w.Int(s.cockpitCount);
  // The count written just before tells a reader how many groups follow. It is also the loop's
  // only bound, so it must not exceed the entries the record holds. The same goes for turrets and
  // their mounts.
  for (int32_t c = 0; c < s.cockpitCount; ++c) {
    const space::CockpitEntry& e = s.cockpits[static_cast<size_t>(c)];
    w.Ints({e.group, e.turret, e.body, e.cutPath});
  }
  w.Int(s.turretCount);
  for (int32_t t = 0; t < s.turretCount; ++t) {
    const space::TurretEntry& e = s.turrets[static_cast<size_t>(t)];
    w.Ints({e.firstPos, e.count, e.group, e.mountCount});
    for (int32_t m = 0; m < e.mountCount; ++m) {
      const space::MountEntry& n = e.mounts[static_cast<size_t>(m)];
      w.Ints({n.firstPos, n.count, n.body, n.cutPath, n.subBody, n.subIndex});
    }
  }
}

// The main type alone decides which part of the record is read, so it must be the type the record
// was filled for. Version tests add fields to a part without reordering the earlier ones.
void WriteRecord(LineWriter& w, int mainType, int32_t version, const space::TypeRecord& r) {
  w.Ints({r.body, r.compBody});
  w.Fixed(r.stepX);
  w.Fixed(r.stepY);
  w.Fixed(r.stepZ);
  w.Ints({r.gSubType, r.textId});
  switch (mainType) {
    case space::kMainBullet: {
      const space::BulletType& b = r.bullet;
      w.Ints({b.shieldDamage, b.energyCost, b.impactSound, b.lifetime, b.speed, b.flags, b.red,
              b.green, b.blue});
      w.Fixed(b.halfA);
      w.Fixed(b.halfB);
      w.Fixed(b.collisionFactor);
      w.Ints({b.engineEffect, b.impactEffect, b.flyEffect, b.hullDamage, b.engineParticleType,
              b.bodySound, b.field19, b.flyEffectStrength});
      break;
    }
    case space::kMainSun:
      w.Ints({r.sun.cut, r.sun.lensFlareId});
      break;
    case space::kMainPlanet:
      w.Ints({r.planet.fields[0], r.planet.fields[1], r.planet.fields[2], r.planet.cut});
      break;
    case space::kMainDock:
    case space::kMainFactory: {
      const space::StationType& s = r.station;
      w.Int(s.bodySound);
      w.Fixed(s.entryZ);
      w.Fixed(s.approachZ);
      w.Ints({s.engineStrength, s.cut, s.innerType});
      // The thresholds build on each other: version 1 has neither group, version 3 has the race
      // only, and version 5 has the race and both effects.
      if (version >= 2) w.Int(s.defaultRace);
      if (version >= 5) w.Ints({s.explosionEffect, s.debrisEffect});
      break;
    }
    case space::kMainShip:
      WriteShip(w, version, r.ship);
      break;
    case space::kMainLaser:
      w.Ints({r.laser.fireInterval, r.laser.fireSound, r.laser.bulletType, r.laser.energyMax});
      w.Fixed(r.laser.rechargeRate);
      break;
    case space::kMainShield:
      w.Ints({r.shield.field1, r.shield.energyMax, r.shield.field3});
      w.Fixed(r.shield.rechargeRate);
      break;
    case space::kMainMissile: {
      const space::MissileType& m = r.missile;
      w.Ints({m.speed, m.acceleration, m.launchSound, m.bodySound, m.field5, m.maxDamage,
              m.field7, m.lifetime, m.engineEffect, m.impactEffect, m.instanceVariant,
              m.explosionSound, m.field13, m.engineStrength});
      // The leading 0 fills a position that takes no value from the record; without it the two
      // effects would move one field forward.
      if (version >= 5) w.Ints({0, m.destructionEffect, m.engineParticleType});
      if (version >= 13) w.Int(m.cut);
      break;
    }
    case space::kMainAsteroid:
    case space::kMainSpecial:
      if (version >= 11) w.Int(r.cutOnly.cut);
      break;
    case space::kMainGate:
      w.Int(r.cutOnly.cut);
      break;
    case space::kMainNebula: {
      const space::NebulaType& n = r.nebula;
      w.Int(n.cut);
      // The first dust body belongs to the version 7 group, but its density comes with version 9,
      // so the pairs look split across the two calls. Version 8 gives 7 nebula fields and version
      // 9 gives 14.
      if (version >= 7)
        w.Ints({n.outerRange, n.innerRange, n.visibilityReduction, n.shieldReduction,
                n.hullReduction, n.dustBodies[0]});
      if (version >= 9)
        w.Ints({n.dustDensities[0], n.dustBodies[1], n.dustDensities[1], n.dustBodies[2],
                n.dustDensities[2], n.dustBodies[3], n.dustDensities[3]});
      break;
    }
    case space::kMainCockpit:
      w.Ints({r.cockpit.cockpitCut, r.cockpit.laserMask});
      break;
    // A type without a case gets just the shared fields before and after the switch.
    default:
      break;
  }
  w.Ints({r.volume, r.relValue, r.priMaxP, r.secMaxP, r.tk});
}

}  // namespace

Table SpaceTable(int mainType, int32_t version, const std::vector<space::TypeRecord>& records) {
  const char* name = space::TypeFileName(mainType);
  // The name may come back null, and a string must not be built from a null pointer, hence the
  // fallback.
  Table table{name != nullptr ? name : "TUnknown", std::nullopt, {}, std::to_string(version)};
  for (const space::TypeRecord& r : records) {
    // Line and writer are made anew for each record, because the writer refers to the line and the
    // line is moved into the table at the end.
    Line line;
    LineWriter w(line);
    WriteRecord(w, mainType, version, r);
    // The name field cannot be empty in the description's form; a blank
    // one reads back as no name.
    line.push_back(r.name.empty() ? " " : r.name);
    table.lines.push_back(std::move(line));
  }
  return table;
}

std::string SpaceTableText(int mainType, int32_t version,
                           const std::vector<space::TypeRecord>& records) {
  return TableText(SpaceTable(mainType, version, records));
}

}  // namespace q7tab
