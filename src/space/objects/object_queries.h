#pragma once
// Small questions about objects and types, the simple property setters,
// and the integer vector arithmetic the rest of the simulation shares.
// Every routine takes any object (or null) and answers its neutral value
// (0, false, nothing changed) for a null object, a wrong kind or a subtype
// outside its table.

#include <cstdint>

#include "b3d/records.h"
#include "space/space_state.h"

namespace b3d {
struct B3DInst;
struct B3DScene;
}  // namespace b3d

namespace space {

// Saturates a 64-bit intermediate to 32 bits.
constexpr int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
// The saturating, rounded 16.16 product and the saturating sum of the
// motion profile.
constexpr int32_t MulSat(int64_t a, int64_t b) { return Sat32((a * b + 0x8000) >> 16); }
constexpr int32_t AddSat(int64_t a, int64_t b) { return Sat32(a + b); }

// The type record of an object's main and subtype; null for no object or
// no such type.
const TypeRecord* TypeRecordOf(const SAState& state, const SpaceObject* o);

// --- Predicates ------------------------------------------------------------

bool SA_IsShipSubtype50(const SpaceObject* o);
// A dock or a factory.
bool SA_IsStation(const SpaceObject* o);
// A ship, a sector, a gate or anything with the container flag.
bool SA_IsContainer(const SpaceObject* o);
// Player control without autopilot.
bool SA_IsPlayerSteered(const SpaceObject* o);
// A ship whose class is 64, 65, 67, 70 or 100.
bool SA_IsSmallClass(const SAState& state, const SpaceObject* o);
// Wares, lasers, shields, missiles with a target, small specials, and the
// ships that count as catchable debris rather than as opponents.
bool SA_IsMinorObject(const SAState& state, const SpaceObject* o);
// Whether contact detection passes over the pair.
bool SA_IgnoreContact(const SAState& state, const SpaceObject* a, const SpaceObject* b);
// Whether `inst` (an instance of o's tree) or one below it still plays o's
// cut; the search only descends through instances playing that cut.
bool SA_IsCutRunning(const SpaceObject* o, const b3d::B3DInst* inst);
// 1 when the object's sounds can be heard: its container is a sector
// whose sounds play always, or the player is absent or in that sector.
int32_t SA_IsAudible(const SAState& state, const SpaceObject* o);

// --- Relations ---------------------------------------------------------------

// 1 friend, -1 enemy, 0 neutral: b's group (taken modulo 32) in a's masks.
// Only planets, docks, factories and ships have masks.
int32_t SA_GetRaceRelation(const SpaceObject* a, const SpaceObject* b);
// Relation above 0 (or a's own group): friend; 0: neutral; below 0: enemy.
void SA_SetRelation(SpaceObject* a, int32_t group, int32_t relation);
// The enemy-of word of docks, factories and ships.
void SA_SetEnemyOfFlag(SpaceObject* o, int32_t value);
// b is an enemy of a, or a has its enemy-of word set and b counts a as one.
bool SA_IsEnemyOf(const SpaceObject* a, const SpaceObject* b);
// -1 by the enemy-of rule, else the race relation.
int32_t SA_CalcRelation(const SpaceObject* a, const SpaceObject* b);

// --- Type values -------------------------------------------------------------

int32_t SA_CalcMaxHull(const SAState& state, const SpaceObject* o);
int32_t SA_GetTypeMaxSpeed(const SpaceTypeTables* tables, int32_t main, int32_t sub);
int32_t SA_GetTypeAcceleration(const SpaceTypeTables* tables, int32_t main, int32_t sub);
// Speed x lifetime / 1000 of the laser type's bullet type.
int32_t SA_CalcLaserTypeRange(const SpaceTypeTables* tables, int32_t laserSub);
// The ware type word (16 << 16 | volume) of a bullet type that uses
// ammunition, else 0; the laser form asks its bullet type.
int32_t SA_GetBulletAmmoWare(const SpaceTypeTables* tables, int32_t bulletSub);
int32_t SA_GetLaserAmmoWare(const SpaceTypeTables* tables, int32_t laserSub);
int32_t SA_GetNumTurrets(const SAState& state, const SpaceObject* o);
int32_t SA_GetNumCockpits(const SAState& state, const SpaceObject* o);
// The type's text id; 882 for sectors; 0 for main types without a table.
int32_t SA_GetObjectTextID(const SAState& state, const SpaceObject* o);

// --- Setters -----------------------------------------------------------------

void SA_SetPos(SpaceObject* o, int32_t x, int32_t y, int32_t z);
void SA_SetRot(SpaceObject* o, int32_t alpha, int32_t beta, int32_t gamma);
void SA_SetRotSpeed(SpaceObject* o, int32_t x, int32_t y, int32_t z);
void SA_SetCount(SpaceObject* o, int32_t n);
void SA_SetLight(SAState& state, SpaceObject* o, int32_t red, int32_t green, int32_t blue);
void SA_SetSpaceScene(SpaceObject* sector, b3d::B3DScene* scene);
void SA_SetWareID(SpaceObject* o, int32_t ware);
// Hull loss, not below 0, for the kinds that have hull; returns `amount`.
int32_t SA_ReduceHull(SpaceObject* o, int32_t amount);
// Hull = value held within 0 .. SA_CalcMaxHull; returns the stored hull
// (0 without an object).
int32_t SA_SetHullClamped(const SAState& state, SpaceObject* o, int32_t value);

// --- Vector arithmetic --------------------------------------------------------

// Length in floating point, truncated and saturated.
int32_t SA_VecLength(int32_t x, int32_t y, int32_t z);
// Largest absolute value (saturated: -2^31 gives 2^31 - 1).
int32_t SA_MaxAbs3(int32_t x, int32_t y, int32_t z);
int32_t SA_MaxAxisDistance(const Vec3& p, const Vec3& q);
// The 16-bit angle of a 16.16 cosine.
int32_t SA_AngleFromCos(int32_t c);
// (b cos - c sin, b sin + c cos) of a 16-bit angle, in floating point.
void SA_RotatePair(int32_t angle, int32_t b, int32_t c, int32_t* out1, int32_t* out2);

// The instance position of an object (zero without an instance). Inline:
// the step's passes ask it of every object and pair.
inline Vec3 SA_ObjectPos(const SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr) return Vec3{};
  const foundation::Vector3& p = o->inst->position;
  return {p.x, p.y, p.z};
}

}  // namespace space
