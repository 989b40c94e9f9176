#pragma once
// The space simulation's type tables: one record per subtype of every main
// type, read once at start-up from "types\<file>.txt" (or the packed
// ".pck" twin when the run flags ask for packed resources) and kept
// unchanged until the program ends. Main types 19 and 22 are built in.
//
// A file, read with the data-file tokenizer (tokenizer.h; every value ends
// with ';', blanks and '/' comments anywhere):
//
//   version; count;
//   count x { head; layout of the main type (by version); tail; name; }
//
//   head    body; comp body; step x; step y; step z (16.16); g-subtype;
//           text id
//   tail    volume; relative value; pri max p; sec max p; tk
//   name    up to ';', at most 100 characters kept
//
// The layouts, in file order, are listed beside the parsers in
// type_tables.cpp. The loader puts a NUL on the file's last byte, so every
// file ends with a spare line feed.
//
// Reading stops at the first value that cannot be read: that record keeps
// what was read and the records after it stay zero; the count stays. A
// count below 0, above 65,535 or above the bytes of the file gives an empty
// table. Cockpit, turret, mount and slot lists are cut to 7, 10, 4 and 5
// entries; the surplus values of a file are read and dropped.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "space/record/space_object.h"

namespace space {

inline constexpr int kMaxCockpits = 7;
inline constexpr int kMaxMounts = 4;
inline constexpr int kMaxDockSlots = 5;
inline constexpr int kTypeNameCapacity = 100;
inline constexpr int kStationTypeCount = 131;
// Effects of records written before file version 5.
inline constexpr int32_t kDefaultExplosionEffect = 35;
inline constexpr int32_t kDefaultDebrisEffect = 36;

struct BulletType {
  int32_t shieldDamage, energyCost, impactSound, lifetime, speed;
  int32_t flags;  // 2 beam, 4 ray, 8 box model, 0x40 uses ammunition
  int32_t red, green, blue;
  int32_t halfA, halfB, collisionFactor;  // 16.16
  int32_t engineEffect, impactEffect, flyEffect, hullDamage, engineParticleType, bodySound;
  int32_t field19, flyEffectStrength;
};

struct SunType {
  int32_t cut, lensFlareId;
};

struct PlanetType {
  std::array<int32_t, 3> fields;
  int32_t cut;
};

// Docks and factories.
struct StationType {
  int32_t bodySound;
  int32_t entryZ, approachZ;  // 16.16
  int32_t engineStrength, cut, innerType;
  int32_t defaultRace;  // from version 2
  int32_t bigHangar;    // computed from the cut, never read
  int32_t explosionEffect, debrisEffect;  // from version 5
  Vec3 bigHangarPos;
  Mat3 bigHangarRot;
};

struct CockpitEntry {
  int32_t group, turret, body, cutPath;
  int32_t cockpitType;  // a TCockpits subtype; -1 the main cockpit
  int32_t textId;
};

struct MountEntry {
  int32_t firstPos, count, body, cutPath;
  int32_t subBody, subIndex;  // -1, -1 for a mount that is not on a sub-cut
};

struct TurretEntry {
  int32_t firstPos, count, group, textId, laserMask, mountCount;
  std::array<MountEntry, kMaxMounts> mounts;
};

struct ShipType {
  int32_t maxSpeed, acceleration, bodySound, period, engineEffect, instanceVariant;
  int32_t powerGeneration, engineRest, engineFull, cut, cockpitBody, defaultLaserMask;
  int32_t maxLasers, maxShieldType, maxNumShields, maxRocketType, maxNumRockets;
  int32_t maxExtraSpeed, maxExtraRotSpeed, tradeContainerSize, maxTradeContainerSize;
  int32_t dockBaySize;  // of internal bays, or of external slots with the flag
  int32_t dockBayExtern;
  std::array<int32_t, kMaxDockSlots> slots;  // cut path indexes of the slots
  int32_t defaultRace, maxHull;  // from version 3
  int32_t maxTkClass;
  int32_t explosionEffect, debrisEffect, engineParticleType;  // from version 5
  int32_t cockpitCount;
  std::array<CockpitEntry, kMaxCockpits> cockpits;
  int32_t turretCount;
  std::array<TurretEntry, kMaxTurrets> turrets;
};

struct LaserType {
  int32_t fireInterval, fireSound, bulletType, energyMax;
  int32_t rechargeRate;  // 16.16 of a full charge per second
};

struct ShieldType {
  int32_t field1, energyMax, field3;
  int32_t rechargeRate;  // 16.16
};

struct MissileType {
  int32_t speed, acceleration, launchSound, bodySound, field5, maxDamage, field7, lifetime;
  int32_t engineEffect, impactEffect, instanceVariant, explosionSound, field13, engineStrength;
  int32_t destructionEffect, engineParticleType;  // from version 5
  int32_t cut;                                    // from version 13
};

// Asteroids and specials (cut from version 11), gates, and the built-in
// stations of main type 22.
struct CutType {
  int32_t cut;
};

struct NebulaType {
  int32_t cut;
  int32_t outerRange, innerRange;  // from version 7; 1,000,000 and 500,000 before
  int32_t visibilityReduction, shieldReduction, hullReduction;
  std::array<int32_t, 4> dustBodies;
  std::array<int32_t, 4> dustDensities;  // percent; the first 100 from version 7
};

struct CockpitType {
  int32_t cockpitCut, laserMask;
};

// One subtype. Every field a layout does not read is 0; only the member of
// the record's main type is used.
struct TypeRecord {
  int32_t body, compBody;
  // Turning rates, 16.16 turns used as angle units per second: step y
  // turns about the up axis (yaw), step x about the side axis (pitch),
  // step z about the forward axis (roll).
  int32_t stepX, stepY, stepZ;
  int32_t gSubType;             // ships: the class
  int32_t textId;
  BulletType bullet;
  SunType sun;
  PlanetType planet;
  StationType station;
  ShipType ship;
  LaserType laser;
  ShieldType shield;
  MissileType missile;
  CutType cutOnly;
  NebulaType nebula;
  CockpitType cockpit;
  int32_t volume, relValue, priMaxP, secMaxP, tk;
  std::string name;
};

struct SpaceTypeTables {
  std::array<std::vector<TypeRecord>, kMainTypeCount> records;
};

// The type's steps as a rotation speed (yaw, pitch, roll): every object
// that spins by its type turns the same way as a ship steering by it.
inline Vec3 TypeTurnRates(const TypeRecord& r) { return {r.stepY, r.stepX, r.stepZ}; }

// The file name of a main type's table ("TShips"), or null for main types
// without a file (1, 2, 19, 22, 23, 24, 26, 27 and out of range).
const char* TypeFileName(int mainType);

// The one checked way to a record: null for a main type without a table or
// a subtype outside it (negative ones included).
// Inline: every pair of the contact pass asks it several times.
inline const TypeRecord* GetTypeRecord(const SpaceTypeTables* tables, int mainType, int subType) {
  if (tables == nullptr || mainType < 0 || mainType >= kMainTypeCount || subType < 0) return nullptr;
  const std::vector<TypeRecord>& records = tables->records[static_cast<size_t>(mainType)];
  return static_cast<size_t>(subType) < records.size() ? &records[static_cast<size_t>(subType)]
                                                       : nullptr;
}
int32_t TypeCount(const SpaceTypeTables* tables, int mainType);
// The record's cut for the main types whose layout has one, else 0.
int32_t TypeCut(int mainType, const TypeRecord& record);

// What a cut path tells the tables: its body, its group (the path's custom
// value) and its first position and rotation keys.
struct CutPathInfo {
  int32_t body = -1;
  int32_t group = 0;
  bool hasPosition = false;
  Vec3 position{};
  bool hasRotation = false;
  Mat3 rotation{};  // from the key's quaternion or its three angles
};

// How the tables reach bodies and cuts: the markers that make laser and
// cockpit mounts, and the paths of a cut. A null hook, or one answering
// false, means the body or cut cannot be loaded.
struct TypeTableSources {
  void* context = nullptr;
  bool (*bodyMounts)(void* context, int32_t body, int32_t* laserMounts,
                     int32_t* cockpitMounts) = nullptr;
  bool (*cutPaths)(void* context, int32_t cut, std::vector<CutPathInfo>* paths) = nullptr;
};

// Parses one NUL-terminated file of `mainType` into `out` (replaced).
// Ships look up their side cockpits in `tables`, whose TCockpits must be
// loaded first.
void ParseTypeTable(int mainType, const char* text, const SpaceTypeTables& tables,
                    const TypeTableSources& sources, std::vector<TypeRecord>& out);

// Main types 19 (one record) and 22 (131 records).
void InstallBuiltInTypes(SpaceTypeTables& tables);

// Where one table came from: 0 missing, 1 text, 2 packed.
struct TypeTableReport {
  std::array<int, kMainTypeCount> source{};
};
// Loads every file (main types in order, TCockpits before TShips), then
// the built-in tables. A missing file leaves its main type empty.
TypeTableReport LoadSpaceTypeTables(SpaceTypeTables& tables, bool packedFirst,
                                    const TypeTableSources& sources);

// Searches main types 7, 6, 5, 18, 21, 4, 17, 20 for the first record with
// this cut; false with -1, -1 when none (cut 0 included).
bool SA_FindTypeByCut(const SpaceTypeTables* tables, int32_t cut, int32_t* mainType,
                      int32_t* subType);
// The first record over main types 0 to 27 whose body is `body` or whose
// comp body above 0 is; false when none.
bool SA_FindTypeByBody(const SpaceTypeTables* tables, int32_t body, int32_t* mainType,
                       int32_t* subType);
// The text id of that record, or 3751 when none.
int32_t SA_GetTypeTextIDByBody(const SpaceTypeTables* tables, int32_t body);

}  // namespace space
