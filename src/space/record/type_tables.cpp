#include "space/record/type_tables.h"

#include <algorithm>
#include <cstring>

#include "b3d/tables/tokenizer.h"
#include "b3d/tables/type_tables.h"

namespace space {
namespace {

constexpr const char* kFileNames[kMainTypeCount] = {
    "TBullets", nullptr,   nullptr,   "TSuns",  // 0 to 3
    "TPlanets", "TDocks",  "TFactories", "TShips", "TLaser", "TShields", "TRockets",
    "TWareE",   "TWareN",  "TWareB",     "TWareF", "TWareM", "TWareT",   "TAsteroids",
    "TGates",   nullptr,   "TSpecial",   "TNebula", nullptr, nullptr,    nullptr,
    "TCockpits", nullptr,  nullptr,
};

constexpr int32_t kSlotBody = 535;
constexpr int32_t kBigHangarBodies[] = {53, 856, 10376};
constexpr int32_t kNoTextFound = 3751;

// The four turret bodies whose sub-cut carries further laser mounts, in the
// order the scan looks for them.
struct TurretSubCut {
  int32_t body;
  int32_t subCut;
};
constexpr TurretSubCut kTurretSubCuts[] = {{106, 4291}, {107, 4293}, {91, 4290}, {708, 4295}};

// One pass over the values of a file. After the first value that cannot
// be read every further read answers 0 and changes nothing, so a layout can
// be written as a plain sequence of reads; `ok` tells whether to go on.
class FieldReader {
 public:
  explicit FieldReader(const char* text) : cursor_(text) {}
  bool ok() const { return cursor_ != nullptr; }

  // Stores the next integer into `*field` when it can be read.
  void Int(int32_t* field) {
    int32_t value = 0;
    if (Read(b3d::TokReadInt(&value, Skip()))) *field = value;
  }
  void Fixed(int32_t* field) {
    int32_t value = 0;
    if (Read(b3d::TokReadFixed(Skip(), &value))) *field = value;
  }
  int32_t Take() {
    int32_t value = 0;
    Int(&value);
    return value;
  }
  void Name(std::string* name) {
    if (!ok()) return;
    char buffer[kTypeNameCapacity + 1] = {};
    cursor_ = b3d::TokReadField(Skip(), buffer, sizeof buffer);
    if (buffer[0] != '\0') *name = buffer;
  }
  void SkipBlanks() {
    if (ok()) cursor_ = b3d::TokSkipBlanks(cursor_);
  }

 private:
  const char* Skip() { return ok() ? b3d::TokSkipBlanks(cursor_) : nullptr; }
  bool Read(const char* next) {
    cursor_ = next;
    return next != nullptr;
  }
  const char* cursor_;
};

// A record of version-dependent values: `value` when the field exists in
// this version of the file, `fallback` (set only while reading goes on)
// when it does not.
void IntFrom(FieldReader& r, int version, int since, int32_t* field, int32_t fallback) {
  if (version >= since) {
    r.Int(field);
  } else if (r.ok()) {
    *field = fallback;
  }
}

//   bullets   shield damage; energy cost; impact sound; lifetime; speed;
//             flags; red; green; blue; half a*; half b*; collision factor*;
//             engine effect; impact effect; fly effect; hull damage;
//             engine particle type; body sound; a field; fly strength
//             (* 16.16)
void ReadBullet(FieldReader& r, BulletType& b) {
  for (int32_t* f : {&b.shieldDamage, &b.energyCost, &b.impactSound, &b.lifetime, &b.speed,
                     &b.flags, &b.red, &b.green, &b.blue})
    r.Int(f);
  for (int32_t* f : {&b.halfA, &b.halfB, &b.collisionFactor}) r.Fixed(f);
  for (int32_t* f : {&b.engineEffect, &b.impactEffect, &b.flyEffect, &b.hullDamage,
                     &b.engineParticleType, &b.bodySound, &b.field19, &b.flyEffectStrength})
    r.Int(f);
}

//   stations  body sound; entry z*; approach z*; engine strength; cut;
//             inner type; [v2] default race; [v5] explosion; debris
void ReadStation(FieldReader& r, int version, StationType& s) {
  r.Int(&s.bodySound);
  r.Fixed(&s.entryZ);
  r.Fixed(&s.approachZ);
  for (int32_t* f : {&s.engineStrength, &s.cut, &s.innerType}) r.Int(f);
  IntFrom(r, version, 2, &s.defaultRace, 0);
  IntFrom(r, version, 5, &s.explosionEffect, kDefaultExplosionEffect);
  IntFrom(r, version, 5, &s.debrisEffect, kDefaultDebrisEffect);
}

//   missiles  speed; acceleration; launch sound; body sound; a field; max
//             damage; a field; lifetime; engine effect; impact effect;
//             instance variant; explosion sound; a field; engine strength;
//             [v5] a dropped value; destruction effect; particle type;
//             [v13] cut
void ReadMissile(FieldReader& r, int version, MissileType& m) {
  for (int32_t* f : {&m.speed, &m.acceleration, &m.launchSound, &m.bodySound, &m.field5,
                     &m.maxDamage, &m.field7, &m.lifetime, &m.engineEffect, &m.impactEffect,
                     &m.instanceVariant, &m.explosionSound, &m.field13, &m.engineStrength})
    r.Int(f);
  if (version >= 5) {
    r.Take();
    r.Int(&m.destructionEffect);
    r.Int(&m.engineParticleType);
  } else if (r.ok()) {
    m.destructionEffect = kDefaultExplosionEffect;
  }
  IntFrom(r, version, 13, &m.cut, 0);
}

//   nebulae   cut; [v7] outer range; inner range; visibility, shield and
//             hull reduction; first dust body; [v9] first density; then
//             body and density of the second to fourth dust
void ReadNebula(FieldReader& r, int version, NebulaType& n) {
  r.Int(&n.cut);
  if (version >= 7) {
    for (int32_t* f : {&n.outerRange, &n.innerRange, &n.visibilityReduction,
                       &n.shieldReduction, &n.hullReduction, &n.dustBodies[0]})
      r.Int(f);
    if (r.ok()) n.dustDensities[0] = 100;
  } else if (r.ok()) {
    n.outerRange = 1000000;
    n.innerRange = 500000;
  }
  if (version >= 9) {
    r.Int(&n.dustDensities[0]);
    for (int i = 1; i < 4; ++i) {
      r.Int(&n.dustBodies[i]);
      r.Int(&n.dustDensities[i]);
    }
  }
}

struct SidePair {
  int32_t type = 0, textId = 0;
};

// Even versions: cockpit count; count x {group; turret; body; cut path};
// turret count; count x {first position; laser count; group; mount count;
// mount count x {first position; count; body; cut path; sub body; sub
// index}}. Entries beyond the record's room are read and dropped.
void ReadShipTables(FieldReader& r, ShipType& s) {
  const int32_t cockpits = r.Take();
  for (int32_t i = 0; i < cockpits && r.ok(); ++i) {
    CockpitEntry scratch{};
    CockpitEntry& c = i < kMaxCockpits ? s.cockpits[static_cast<size_t>(i)] : scratch;
    for (int32_t* f : {&c.group, &c.turret, &c.body, &c.cutPath}) r.Int(f);
    if (i < kMaxCockpits && r.ok()) s.cockpitCount = i + 1;
  }
  const int32_t turrets = r.Take();
  for (int32_t t = 0; t < turrets && r.ok(); ++t) {
    TurretEntry scratch{};
    TurretEntry& turret = t < kMaxTurrets ? s.turrets[static_cast<size_t>(t)] : scratch;
    for (int32_t* f : {&turret.firstPos, &turret.count, &turret.group}) r.Int(f);
    const int32_t mounts = r.Take();
    for (int32_t m = 0; m < mounts && r.ok(); ++m) {
      MountEntry spare{};
      MountEntry& mount = m < kMaxMounts ? turret.mounts[static_cast<size_t>(m)] : spare;
      for (int32_t* f : {&mount.firstPos, &mount.count, &mount.body, &mount.cutPath,
                         &mount.subBody, &mount.subIndex})
        r.Int(f);
      if (m < kMaxMounts && r.ok()) turret.mountCount = m + 1;
    }
    if (t < kMaxTurrets && r.ok()) s.turretCount = t + 1;
  }
}

//   ships     max speed; acceleration; body sound; period; engine effect;
//             instance variant; power generation; engine at rest; engine at
//             full speed; cut; cockpit body; default laser mask; max
//             lasers; max shield type; max num shields; max rocket type;
//             max num rockets; max extra speed; max extra rot speed; trade
//             container size; max trade container size; 6 x {side-cockpit
//             type; text id}; dock bay size; max tk class; [v3] default
//             race; max hull; [v5] explosion; debris; particle type; [even
//             versions] the cockpit and turret tables
void ReadShip(FieldReader& r, int version, ShipType& s, std::array<SidePair, 6>& sides) {
  for (int32_t* f :
       {&s.maxSpeed, &s.acceleration, &s.bodySound, &s.period, &s.engineEffect,
        &s.instanceVariant, &s.powerGeneration, &s.engineRest, &s.engineFull, &s.cut,
        &s.cockpitBody, &s.defaultLaserMask, &s.maxLasers, &s.maxShieldType, &s.maxNumShields,
        &s.maxRocketType, &s.maxNumRockets, &s.maxExtraSpeed, &s.maxExtraRotSpeed,
        &s.tradeContainerSize, &s.maxTradeContainerSize})
    r.Int(f);
  for (SidePair& side : sides) {
    r.Int(&side.type);
    r.Int(&side.textId);
  }
  r.Int(&s.dockBaySize);
  r.Int(&s.maxTkClass);
  IntFrom(r, version, 3, &s.defaultRace, 0);
  IntFrom(r, version, 3, &s.maxHull, 0);
  IntFrom(r, version, 5, &s.explosionEffect, kDefaultExplosionEffect);
  IntFrom(r, version, 5, &s.debrisEffect, kDefaultDebrisEffect);
  IntFrom(r, version, 5, &s.engineParticleType, 0);
  if (version % 2 == 0) ReadShipTables(r, s);
}

bool BodyMounts(const TypeTableSources& sources, int32_t body, int32_t* lasers,
                int32_t* cockpits) {
  *lasers = *cockpits = 0;
  if (sources.bodyMounts == nullptr || !sources.bodyMounts(sources.context, body, lasers, cockpits))
    return false;
  *lasers = std::max(*lasers, 0);
  *cockpits = std::max(*cockpits, 0);
  return true;
}

bool CutPaths(const TypeTableSources& sources, int32_t cut, std::vector<CutPathInfo>* paths) {
  paths->clear();
  return cut > 0 && sources.cutPaths != nullptr && sources.cutPaths(sources.context, cut, paths);
}

// Opens a turret of `group` at laser position `first`; -1 when the ship
// has room for no more.
int32_t OpenTurret(ShipType& s, int32_t group, int32_t first) {
  if (s.turretCount >= kMaxTurrets) return -1;
  TurretEntry& t = s.turrets[static_cast<size_t>(s.turretCount)];
  t = TurretEntry{};
  t.group = group;
  t.firstPos = first;
  return s.turretCount++;
}

// Adds a mount to turret `t`; a mount beyond the turret's room is dropped
// with its lasers, so that every laser position has a mount.
bool AddMount(ShipType& s, int32_t t, const MountEntry& mount) {
  if (t < 0) return false;
  TurretEntry& turret = s.turrets[static_cast<size_t>(t)];
  if (turret.mountCount >= kMaxMounts) return false;
  turret.mounts[static_cast<size_t>(turret.mountCount++)] = mount;
  turret.count += mount.count;
  s.maxLasers += mount.count;
  return true;
}

void AddCockpit(ShipType& s, int32_t group, int32_t turret, int32_t body, int32_t path) {
  if (s.cockpitCount >= kMaxCockpits) return;
  CockpitEntry& c = s.cockpits[static_cast<size_t>(s.cockpitCount++)];
  c = CockpitEntry{};
  c.group = group;
  c.turret = turret;
  c.body = body;
  c.cutPath = path;
}

// Odd versions: the tables come from the markers of the ship's body, or of
// the bodies on its cut's paths, group by group.
void BuildShipTables(const TypeRecord& record, ShipType& s, const TypeTableSources& sources) {
  s.maxLasers = 0;
  s.cockpitCount = 0;
  s.turretCount = 0;
  if (record.body < 0) return;
  int32_t lasers = 0, cockpits = 0;
  if (s.cut <= 0) {
    if (!BodyMounts(sources, record.body, &lasers, &cockpits)) return;
    if (lasers <= 0 && cockpits <= 0) return;
    const int32_t t = OpenTurret(s, 1, 1);
    s.turrets[0].laserMask = s.defaultLaserMask;
    AddMount(s, t, MountEntry{1, lasers, lasers > 0 ? record.body : 0, 0, -1, -1});
    if (cockpits > 0) AddCockpit(s, 1, lasers > 0 ? 0 : -1, record.body, 0);
    return;
  }
  std::vector<CutPathInfo> paths;
  if (!CutPaths(sources, s.cut, &paths)) return;
  std::vector<CutPathInfo> subPaths;
  int32_t running = 1;
  for (int32_t group = 1;; ++group) {
    bool added = false;
    int32_t turret = -1;
    auto mount = [&](int32_t count, int32_t body, int32_t path, int32_t subBody,
                     int32_t subIndex) {
      if (turret < 0) turret = OpenTurret(s, group, running);
      if (AddMount(s, turret, MountEntry{running, count, body, path, subBody, subIndex}))
        running += count;
      added = true;
    };
    for (size_t p = 0; p < paths.size(); ++p) {
      const CutPathInfo& path = paths[p];
      if (path.body < 0 || std::max(path.group, 1) != group) continue;
      const auto index = static_cast<int32_t>(p);
      if (BodyMounts(sources, path.body, &lasers, &cockpits)) {
        if (cockpits > 0) {
          AddCockpit(s, group, -1, path.body, index);
          added = true;
        }
        if (lasers > 0) mount(lasers, path.body, index, -1, -1);
      }
      for (const TurretSubCut& sub : kTurretSubCuts) {
        if (sub.body != path.body || !CutPaths(sources, sub.subCut, &subPaths)) continue;
        for (size_t q = 0; q < subPaths.size(); ++q) {
          if (subPaths[q].body < 0 || !BodyMounts(sources, subPaths[q].body, &lasers, &cockpits) ||
              lasers <= 0)
            continue;
          mount(lasers, path.body, index, subPaths[q].body, static_cast<int32_t>(q));
        }
      }
    }
    if (group == 1 && turret < 0 && s.cockpitCount > 0) {
      turret = OpenTurret(s, 1, running);
      AddMount(s, turret, MountEntry{running, 0, 0, 0, -1, -1});
    }
    if (!added) break;
  }
  for (int32_t c = 0; c < s.cockpitCount; ++c) {
    CockpitEntry& cockpit = s.cockpits[static_cast<size_t>(c)];
    cockpit.turret = -1;
    for (int32_t t = 0; t < s.turretCount; ++t) {
      if (s.turrets[static_cast<size_t>(t)].group == cockpit.group) {
        cockpit.turret = t;
        break;
      }
    }
  }
}

TurretEntry* TurretOf(ShipType& s, int32_t t) {
  return t >= 0 && t < s.turretCount ? &s.turrets[static_cast<size_t>(t)] : nullptr;
}

void FinishShip(int version, TypeRecord& record, const std::array<SidePair, 6>& sides,
                const SpaceTypeTables& tables, const TypeTableSources& sources) {
  ShipType& s = record.ship;
  if (version % 2 != 0) BuildShipTables(record, s, sources);
  for (int32_t c = 0; c < s.cockpitCount; ++c) {
    CockpitEntry& cockpit = s.cockpits[static_cast<size_t>(c)];
    TurretEntry* turret = TurretOf(s, cockpit.turret);
    if (c == 0) {
      cockpit.cockpitType = -1;
      cockpit.textId = 0;
      if (turret != nullptr) {
        turret->textId = 0;
        turret->laserMask = s.defaultLaserMask;
      }
      continue;
    }
    const SidePair& side = sides[static_cast<size_t>(c - 1)];
    const TypeRecord* type = GetTypeRecord(&tables, kMainCockpit, side.type);
    cockpit.cockpitType = type != nullptr ? side.type : -1;
    cockpit.textId = side.textId;
    if (turret != nullptr) {
      turret->textId = side.textId;
      turret->laserMask = type != nullptr ? type->cockpit.laserMask : 0;
    }
  }
  for (int32_t t = 0; t < s.turretCount; ++t) {
    TurretEntry& turret = s.turrets[static_cast<size_t>(t)];
    if (turret.laserMask == 0) turret.laserMask = s.defaultLaserMask;
  }

  std::vector<CutPathInfo> paths;
  const bool haveCut = record.body >= 0 && CutPaths(sources, s.cut, &paths);
  auto slotPaths = [&] {
    return static_cast<int32_t>(std::count_if(paths.begin(), paths.end(), [](const CutPathInfo& p) {
      return p.body == kSlotBody;
    }));
  };
  if (version % 2 != 0 && haveCut) s.dockBaySize = -slotPaths();
  if (s.dockBaySize < 0) {
    s.dockBaySize = static_cast<int32_t>(
        std::min<int64_t>(-static_cast<int64_t>(s.dockBaySize), kMaxDockSlots));
    s.dockBayExtern = 1;
    int32_t n = 0;
    for (size_t p = 0; p < paths.size() && n < kMaxDockSlots; ++p) {
      if (paths[p].body == kSlotBody) s.slots[static_cast<size_t>(n++)] = static_cast<int32_t>(p);
    }
  }
}

void FinishStation(int mainType, int32_t subType, StationType& s,
                   const TypeTableSources& sources) {
  const bool bigHangarType = (mainType == kMainDock && subType >= 6 && subType <= 10) ||
                             (mainType == kMainFactory && subType >= 179 && subType <= 183);
  std::vector<CutPathInfo> paths;
  if (!bigHangarType || !CutPaths(sources, s.cut, &paths)) return;
  for (const CutPathInfo& path : paths) {
    if (std::find(std::begin(kBigHangarBodies), std::end(kBigHangarBodies), path.body) ==
        std::end(kBigHangarBodies))
      continue;
    s.bigHangar = 1;
    if (path.hasPosition) s.bigHangarPos = path.position;
    s.bigHangarRot = path.hasRotation ? path.rotation : Mat3{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
    return;
  }
}

// Reads one record; false when the file ended inside it.
bool ReadRecord(FieldReader& r, int mainType, int version, int32_t subType, TypeRecord& rec,
                const SpaceTypeTables& tables, const TypeTableSources& sources) {
  r.SkipBlanks();
  r.Int(&rec.body);
  r.Int(&rec.compBody);
  r.Fixed(&rec.stepX);
  r.Fixed(&rec.stepY);
  r.Fixed(&rec.stepZ);
  r.Int(&rec.gSubType);
  r.Int(&rec.textId);
  std::array<SidePair, 6> sides{};
  switch (mainType) {
    case kMainBullet:
      ReadBullet(r, rec.bullet);
      break;
    case kMainSun:
      r.Int(&rec.sun.cut);
      r.Int(&rec.sun.lensFlareId);
      break;
    case kMainPlanet:
      for (int32_t& f : rec.planet.fields) r.Int(&f);
      r.Int(&rec.planet.cut);
      break;
    case kMainDock:
    case kMainFactory:
      ReadStation(r, version, rec.station);
      break;
    case kMainShip:
      ReadShip(r, version, rec.ship, sides);
      break;
    case kMainLaser:
      for (int32_t* f : {&rec.laser.fireInterval, &rec.laser.fireSound, &rec.laser.bulletType,
                         &rec.laser.energyMax})
        r.Int(f);
      r.Fixed(&rec.laser.rechargeRate);
      break;
    case kMainShield:
      for (int32_t* f : {&rec.shield.field1, &rec.shield.energyMax, &rec.shield.field3}) r.Int(f);
      r.Fixed(&rec.shield.rechargeRate);
      break;
    case kMainMissile:
      ReadMissile(r, version, rec.missile);
      break;
    case kMainAsteroid:
    case kMainSpecial:
      IntFrom(r, version, 11, &rec.cutOnly.cut, 0);
      break;
    case kMainGate:
      r.Int(&rec.cutOnly.cut);
      break;
    case kMainNebula:
      ReadNebula(r, version, rec.nebula);
      break;
    case kMainCockpit:
      r.Int(&rec.cockpit.cockpitCut);
      r.Int(&rec.cockpit.laserMask);
      break;
    default:  // wares: head and tail only
      break;
  }
  for (int32_t* f : {&rec.volume, &rec.relValue, &rec.priMaxP, &rec.secMaxP, &rec.tk}) r.Int(f);
  r.Name(&rec.name);
  if (!r.ok()) return false;
  if (mainType == kMainShip) FinishShip(version, rec, sides, tables, sources);
  if (mainType == kMainDock || mainType == kMainFactory)
    FinishStation(mainType, subType, rec.station, sources);
  return true;
}

struct LoadTarget {
  int mainType;
  SpaceTypeTables* tables;
  const TypeTableSources* sources;
};

void ParseInto(const char* text, void* target) {
  auto* t = static_cast<LoadTarget*>(target);
  ParseTypeTable(t->mainType, text, *t->tables, *t->sources,
                 t->tables->records[static_cast<size_t>(t->mainType)]);
}

}  // namespace

const char* TypeFileName(int mainType) {
  return mainType >= 0 && mainType < kMainTypeCount ? kFileNames[mainType] : nullptr;
}

int32_t TypeCount(const SpaceTypeTables* tables, int mainType) {
  if (tables == nullptr || mainType < 0 || mainType >= kMainTypeCount) return 0;
  return static_cast<int32_t>(tables->records[static_cast<size_t>(mainType)].size());
}

int32_t TypeCut(int mainType, const TypeRecord& record) {
  switch (mainType) {
    case kMainSun:
      return record.sun.cut;
    case kMainPlanet:
      return record.planet.cut;
    case kMainDock:
    case kMainFactory:
      return record.station.cut;
    case kMainShip:
      return record.ship.cut;
    case kMainMissile:
      return record.missile.cut;
    case kMainAsteroid:
    case kMainGate:
    case kMainSpecial:
    case kMainStation:
      return record.cutOnly.cut;
    case kMainNebula:
      return record.nebula.cut;
    default:
      return 0;
  }
}

void ParseTypeTable(int mainType, const char* text, const SpaceTypeTables& tables,
                    const TypeTableSources& sources, std::vector<TypeRecord>& out) {
  out.clear();
  FieldReader r(text);
  const int32_t version = r.Take();
  const int32_t count = r.Take();
  if (!r.ok()) return;
  // The count is kept in 16 bits, and every record takes at least one byte
  // of the file: anything else is a damaged file, not a short one.
  const size_t bytes = std::strlen(text);
  if (count < 0 || count > 0xFFFF || static_cast<size_t>(count) > bytes) return;
  out.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (!ReadRecord(r, mainType, version, i, out[static_cast<size_t>(i)], tables, sources)) break;
  }
}

void InstallBuiltInTypes(SpaceTypeTables& tables) {
  std::vector<TypeRecord>& camera = tables.records[kMainCamera];
  camera.assign(1, TypeRecord{});
  camera[0].body = 174;
  camera[0].stepX = 29491;
  camera[0].stepY = 29491;
  camera[0].stepZ = 22937;
  camera[0].gSubType = -1;
  camera[0].textId = 16;
  std::vector<TypeRecord>& stations = tables.records[kMainStation];
  stations.assign(kStationTypeCount, TypeRecord{});
  for (int32_t i = 0; i < kStationTypeCount; ++i) {
    TypeRecord& s = stations[static_cast<size_t>(i)];
    s.body = 875;
    s.compBody = -1;
    s.gSubType = i;
    s.textId = -1;
    s.priMaxP = s.secMaxP = s.tk = 1;
    s.name = "STATION SUBTYPE";
    s.cutOnly.cut = 4300 + i;
  }
}

TypeTableReport LoadSpaceTypeTables(SpaceTypeTables& tables, bool packedFirst,
                                    const TypeTableSources& sources) {
  TypeTableReport report;
  for (int order = 0; order < kMainTypeCount; ++order) {
    // TCockpits before TShips: ships copy their side cockpits' masks.
    const int main = order == kMainShip ? kMainCockpit : order == kMainCockpit ? kMainShip : order;
    tables.records[static_cast<size_t>(main)].clear();
    const char* name = TypeFileName(main);
    if (name == nullptr) continue;
    LoadTarget target{main, &tables, &sources};
    report.source[static_cast<size_t>(main)] =
        static_cast<int>(b3d::LoadTypeTable(name, packedFirst, ParseInto, &target));
  }
  InstallBuiltInTypes(tables);
  return report;
}

bool SA_FindTypeByCut(const SpaceTypeTables* tables, int32_t cut, int32_t* mainType,
                      int32_t* subType) {
  *mainType = *subType = -1;
  if (cut == 0) return false;
  for (int main : {kMainShip, kMainFactory, kMainDock, kMainGate, kMainNebula, kMainPlanet,
                   kMainAsteroid, kMainSpecial}) {
    const int32_t count = TypeCount(tables, main);
    for (int32_t sub = 0; sub < count; ++sub) {
      if (TypeCut(main, *GetTypeRecord(tables, main, sub)) == cut) {
        *mainType = main;
        *subType = sub;
        return true;
      }
    }
  }
  return false;
}

bool SA_FindTypeByBody(const SpaceTypeTables* tables, int32_t body, int32_t* mainType,
                       int32_t* subType) {
  for (int main = 0; main < kMainTypeCount; ++main) {
    const int32_t count = TypeCount(tables, main);
    for (int32_t sub = 0; sub < count; ++sub) {
      const TypeRecord& r = *GetTypeRecord(tables, main, sub);
      if (r.body == body || (r.compBody > 0 && r.compBody == body)) {
        *mainType = main;
        *subType = sub;
        return true;
      }
    }
  }
  return false;
}

int32_t SA_GetTypeTextIDByBody(const SpaceTypeTables* tables, int32_t body) {
  int32_t main = 0, sub = 0;
  if (!SA_FindTypeByBody(tables, body, &main, &sub)) return kNoTextFound;
  return GetTypeRecord(tables, main, sub)->textId;
}

}  // namespace space
