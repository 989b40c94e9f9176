// SA_ natives that read the type tables. Every read goes through the
// checked record accessor: a main type without a table, a subtype outside
// it (negative ones included) or a turret or cockpit index outside the
// ship type's lists answers the row's failure value (0, or -1 where -1
// means "none") instead of reading past a table.

#include <algorithm>

#include "space/natives/sa_native_support.h"
#include "space/objects/space_objects.h"

namespace space::natives {
namespace {

using shell::NativeCall;

// (main type, subtype) arguments.
const TypeRecord* MainSub(const SAState& s, const NativeCall& c) {
  // The accessor answers null for a pair that names no record, so each caller has to test the
  // pointer before reading a field. Callers that also branch on the main type read argument 0
  // again themselves.
  return GetTypeRecord(s.types, c.integer(0), c.integer(1));
}

// A field of the record named by (main type, subtype).
template <int32_t (*Field)(const TypeRecord&)>
void TypeField(SAState& s, NativeCall& c) {
  // Field is a template argument, so each instantiation is a plain function with the signature the
  // binding table stores. It is called only once a record is found and needs no null check of its
  // own.
  const TypeRecord* r = MainSub(s, c);
  c.returnInt(r != nullptr ? Field(*r) : 0);
}

// A field of the record of one main type named by its subtype (argument 0).
template <int32_t Main, int32_t (*Field)(const TypeRecord&)>
void SubField(SAState& s, NativeCall& c) {
  // The main type is fixed at compile time, so the subtype moves to argument 0, where TypeField
  // expects the main type.
  const TypeRecord* r = GetTypeRecord(s.types, Main, c.integer(0));
  c.returnInt(r != nullptr ? Field(*r) : 0);
}

// These wrappers exist because the templates take a function, not a member name. The group down to
// Tk reads fields outside the per-type parts of the record, which is why it can be paired with
// TypeField and a main type chosen by the script.
int32_t GSubType(const TypeRecord& r) { return r.gSubType; }
int32_t TextID(const TypeRecord& r) { return r.textId; }
int32_t Body(const TypeRecord& r) { return r.body; }
int32_t CompBody(const TypeRecord& r) { return r.compBody; }
int32_t StepX(const TypeRecord& r) { return r.stepX; }
int32_t StepY(const TypeRecord& r) { return r.stepY; }
int32_t StepZ(const TypeRecord& r) { return r.stepZ; }
int32_t Volume(const TypeRecord& r) { return r.volume; }
int32_t RelValue(const TypeRecord& r) { return r.relValue; }
int32_t PriMaxP(const TypeRecord& r) { return r.priMaxP; }
int32_t SecMaxP(const TypeRecord& r) { return r.secMaxP; }
int32_t Tk(const TypeRecord& r) { return r.tk; }

// This group reads the ship part of the record, so it belongs with SubField<kMainShip, ...>. The
// signature is the same as for the common fields, so the compiler would not object to a pairing
// with another main type.
int32_t CockpitBody(const TypeRecord& r) { return r.ship.cockpitBody; }
int32_t MaxShieldType(const TypeRecord& r) { return r.ship.maxShieldType; }
int32_t MaxNumShields(const TypeRecord& r) { return r.ship.maxNumShields; }
int32_t MaxRocketType(const TypeRecord& r) { return r.ship.maxRocketType; }
int32_t MaxNumRockets(const TypeRecord& r) { return r.ship.maxNumRockets; }
int32_t MaxTkClass(const TypeRecord& r) { return r.ship.maxTkClass; }
int32_t MaxExtraSpeed(const TypeRecord& r) { return r.ship.maxExtraSpeed; }
int32_t MaxExtraRotSpeed(const TypeRecord& r) { return r.ship.maxExtraRotSpeed; }
int32_t TradeContainerSize(const TypeRecord& r) { return r.ship.tradeContainerSize; }
int32_t MaxTradeContainerSize(const TypeRecord& r) { return r.ship.maxTradeContainerSize; }
int32_t PowerGeneration(const TypeRecord& r) { return r.ship.powerGeneration; }
int32_t DockBaySize(const TypeRecord& r) { return r.ship.dockBaySize; }
int32_t DockBayExtern(const TypeRecord& r) { return r.ship.dockBayExtern; }
int32_t NumCockpits(const TypeRecord& r) { return r.ship.cockpitCount; }
int32_t NumTurrets(const TypeRecord& r) { return r.ship.turretCount; }
int32_t MaxLasers(const TypeRecord& r) { return r.ship.maxLasers; }

// From here on each accessor reads the part of one main type, and its binding must name that same
// type. The bullet accessors are used in two ways: directly by bullet subtype, and through
// LaserBulletField by laser subtype.
int32_t LaserEnergyMax(const TypeRecord& r) { return r.laser.energyMax; }
int32_t ShieldEnergyMax(const TypeRecord& r) { return r.shield.energyMax; }
int32_t BulletShieldDamage(const TypeRecord& r) { return r.bullet.shieldDamage; }
int32_t BulletHullDamage(const TypeRecord& r) { return r.bullet.hullDamage; }
// The fly-effect word scripts read is the bullet type's flag word (beam,
// ray, box model, ammunition), not its fly effect.
int32_t BulletFlyFX(const TypeRecord& r) { return r.bullet.flags; }
int32_t RocketRange(const TypeRecord& r) {
  // The product is formed in 64 bits because it can exceed 32 bits before the division: speed
  // 500000 and lifetime 10000 give 5000000000, then 5000000. The division comes last to keep
  // precision; speed 250 and lifetime 1500 give 375, where dividing the lifetime first would give
  // 250.
  return Sat32(int64_t{r.missile.speed} * r.missile.lifetime / 1000);
}
int32_t RocketMaxDamage(const TypeRecord& r) { return r.missile.maxDamage; }
int32_t NebulaInner(const TypeRecord& r) { return r.nebula.innerRange; }
int32_t NebulaOuter(const TypeRecord& r) { return r.nebula.outerRange; }
int32_t NebulaShield(const TypeRecord& r) { return r.nebula.shieldReduction; }
int32_t NebulaHull(const TypeRecord& r) { return r.nebula.hullReduction; }
int32_t NebulaVisibility(const TypeRecord& r) { return r.nebula.visibilityReduction; }

// A field of a laser type's bullet type.
template <int32_t (*Field)(const TypeRecord&)>
void LaserBulletField(SAState& s, NativeCall& c) {
  const TypeRecord* laser = GetTypeRecord(s.types, kMainLaser, c.integer(0));
  // Second step of the lookup: a laser whose bulletType is 5 reads bullet record 5. The stored
  // bulletType goes through the same checked accessor as a script argument, so a value outside the
  // bullet table ends in 0 as well.
  const TypeRecord* bullet =
      laser != nullptr ? GetTypeRecord(s.types, kMainBullet, laser->laser.bulletType) : nullptr;
  c.returnInt(bullet != nullptr ? Field(*bullet) : 0);
}

// True for the two main types whose station part is read below. kMainStation is not among them, so
// TypeCutField has to list it separately.
bool IsStation(int32_t main) { return main == kMainDock || main == kMainFactory; }

void SubTypeName(SAState& s, NativeCall& c) {
  const TypeRecord* r = MainSub(s, c);
  // Failure is the integer 0 rather than an empty text, so a script can tell it from a name.
  if (r == nullptr) return c.returnInt(0);
  c.returnText(r->name.c_str());
}

// Answers the cut of a type, limited to the main types listed here. A record of another main type
// gives -1 even though it exists.
void TypeCutField(SAState& s, NativeCall& c) {
  const int32_t main = c.integer(0);
  const TypeRecord* r = MainSub(s, c);
  const bool hasCut = main == kMainPlanet || IsStation(main) || main == kMainShip ||
                      main == kMainAsteroid || main == kMainGate || main == kMainSpecial ||
                      main == kMainNebula || main == kMainStation;
  // The condition groups as (r != nullptr && hasCut), so the record is dereferenced only when both
  // hold.
  const int32_t cut = r != nullptr && hasCut ? TypeCut(main, *r) : 0;
  // A cut of 0 counts as none, which lets a missing record, an unlisted main type and a record
  // without a cut share the answer -1.
  c.returnInt(cut != 0 ? cut : -1);
}

// The race is stored in different parts of the record, so the main type decides which is read:
// dock and factory use the station part, ships the ship part, and the rest answer 0.
void DefaultRace(SAState& s, NativeCall& c) {
  const int32_t main = c.integer(0);
  const TypeRecord* r = MainSub(s, c);
  if (r == nullptr) return c.returnInt(0);
  if (IsStation(main)) return c.returnInt(r->station.defaultRace);
  c.returnInt(main == kMainShip ? r->ship.defaultRace : 0);
}

void InnerType(SAState& s, NativeCall& c) {
  const TypeRecord* r = MainSub(s, c);
  // The station part is read only after the main type is known to be a dock or factory; other
  // types answer 0.
  c.returnInt(r != nullptr && IsStation(c.integer(0)) ? r->station.innerType : 0);
}

// Shared gate for the two big hangar natives: it returns the record only for a dock or factory
// whose bigHangar is nonzero, so position and rotation are refused under the same conditions.
const TypeRecord* BigHangar(const SAState& s, const NativeCall& c) {
  const TypeRecord* r = MainSub(s, c);
  return r != nullptr && IsStation(c.integer(0)) && r->station.bigHangar != 0 ? r : nullptr;
}

// The turret of (ship subtype, turret) arguments; null outside the list.
const TurretEntry* Turret(const SAState& s, const NativeCall& c) {
  const TypeRecord* r = GetTypeRecord(s.types, kMainShip, c.integer(0));
  const int32_t t = c.integer(1);
  // The null test must come first, since the count is read through r. With a turretCount of 3,
  // indexes 0 to 2 pass and 3 fails; the cap keeps the index below kMaxTurrets even if the stored
  // count is larger, and a negative count refuses every index.
  if (r == nullptr || t < 0 || t >= std::min<int32_t>(r->ship.turretCount, kMaxTurrets))
    return nullptr;
  return &r->ship.turrets[static_cast<size_t>(t)];
}

// Counterpart of Turret for (ship subtype, cockpit) arguments, with the same order of checks and
// kMaxCockpits as the cap.
const CockpitEntry* Cockpit(const SAState& s, const NativeCall& c) {
  const TypeRecord* r = GetTypeRecord(s.types, kMainShip, c.integer(0));
  const int32_t i = c.integer(1);
  if (r == nullptr || i < 0 || i >= std::min<int32_t>(r->ship.cockpitCount, kMaxCockpits))
    return nullptr;
  return &r->ship.cockpits[static_cast<size_t>(i)];
}

// Reverse lookup: finds the turret whose range of laser positions contains argument 1. The answer
// is a turret index, where 0 is valid, so failure has to be -1.
void TurretIDFromLaserPos(SAState& s, NativeCall& c) {
  const TypeRecord* r = GetTypeRecord(s.types, kMainShip, c.integer(0));
  const int64_t pos = c.integer(1);
  if (r == nullptr) return c.returnInt(-1);
  // Clamping at 0 turns a negative count into an empty loop, and the upper bound keeps the index
  // below kMaxTurrets.
  const int32_t n = std::clamp<int32_t>(r->ship.turretCount, 0, kMaxTurrets);
  for (int32_t t = 0; t < n; ++t) {
    const TurretEntry& e = r->ship.turrets[static_cast<size_t>(t)];
    // The range is half open: firstPos 4 with count 2 covers positions 4 and 5, not 6, and a count
    // of 0 matches nothing. The sum is widened so that a large firstPos cannot overflow. If ranges
    // overlap, the lowest turret index wins.
    if (e.firstPos <= pos && pos < int64_t{e.firstPos} + e.count) return c.returnInt(t);
  }
  c.returnInt(-1);
}

// Pairs each script-visible name with its handler. Template instantiations and captureless lambdas
// both fit, since they share the (SAState&, NativeCall&) signature. The main type in a SubField
// entry must match the record part its accessor reads.
const Binding kBindings[] = {
    {"SA_GetNumSubTypes", [](SAState& s, NativeCall& c) { c.returnInt(TypeCount(s.types, c.integer(0))); }},
    {"SA_GetTypeGSubType", TypeField<GSubType>},
    {"SA_GetTypeSubTypeName", SubTypeName},
    {"SA_GetTypeStepX", TypeField<StepX>},
    {"SA_GetTypeStepY", TypeField<StepY>},
    {"SA_GetTypeStepZ", TypeField<StepZ>},
    {"SA_GetTypeTextID", TypeField<TextID>},
    {"SA_GetTypeBody", TypeField<Body>},
    {"SA_GetTypeCompBody", TypeField<CompBody>},
    {"SA_GetTypeCut", TypeCutField},
    {"SA_GetTypeVolume", TypeField<Volume>},
    {"SA_GetTypeRelValue", TypeField<RelValue>},
    {"SA_GetTypePriMaxP", TypeField<PriMaxP>},
    {"SA_GetTypeSecMaxP", TypeField<SecMaxP>},
    {"SA_GetTypeTK", TypeField<Tk>},
    {"SA_GetTypeDefaultRace", DefaultRace},
    {"SA_GetTypeInnerType", InnerType},
    {"SA_GetTypeBigHangarRelPos",
     [](SAState& s, NativeCall& c) {
       const TypeRecord* r = BigHangar(s, c);
       // Without a big hangar the script gets the single integer 0 instead of the three position
       // values.
       if (r == nullptr) return c.returnInt(0);
       ReturnInts(c, r->station.bigHangarPos.data(), 3);
     }},
    {"SA_GetTypeBigHangarRelRotMatrix",
     [](SAState& s, NativeCall& c) {
       const TypeRecord* r = BigHangar(s, c);
       if (r == nullptr) return c.returnInt(0);
       ReturnMatrix(c, r->station.bigHangarRot.data());
     }},
    {"SA_GetShipTypeCockpitBody", SubField<kMainShip, CockpitBody>},
    {"SA_GetShipTypeMaxShieldType", SubField<kMainShip, MaxShieldType>},
    {"SA_GetShipTypeMaxNumShields", SubField<kMainShip, MaxNumShields>},
    {"SA_GetShipTypeMaxRocketType", SubField<kMainShip, MaxRocketType>},
    {"SA_GetShipTypeMaxNumRockets", SubField<kMainShip, MaxNumRockets>},
    {"SA_GetShipTypeMaxTKClass", SubField<kMainShip, MaxTkClass>},
    {"SA_GetShipTypeMaxExtraSpeed", SubField<kMainShip, MaxExtraSpeed>},
    {"SA_GetShipTypeMaxExtraRotSpeed", SubField<kMainShip, MaxExtraRotSpeed>},
    {"SA_GetShipTypeTradeContainerSize", SubField<kMainShip, TradeContainerSize>},
    {"SA_GetShipTypeMaxTradeContainerSize", SubField<kMainShip, MaxTradeContainerSize>},
    {"SA_GetShipTypePowerGeneration", SubField<kMainShip, PowerGeneration>},
    {"SA_GetShipTypeDockBaySize", SubField<kMainShip, DockBaySize>},
    {"SA_IsShipTypeDockBayExtern", SubField<kMainShip, DockBayExtern>},
    {"SA_GetShipTypeNumCockpits", SubField<kMainShip, NumCockpits>},
    {"SA_GetShipTypeNumTurrets", SubField<kMainShip, NumTurrets>},
    {"SA_GetMaxShipTypeLasers", SubField<kMainShip, MaxLasers>},
    {"SA_GetShipTypeNumLasersInTurret",
     [](SAState& s, NativeCall& c) {
       const TurretEntry* t = Turret(s, c);
       c.returnInt(t != nullptr ? t->count : 0);
     }},
    {"SA_GetShipTypeTurretLaserMask",
     [](SAState& s, NativeCall& c) {
       const TurretEntry* t = Turret(s, c);
       c.returnInt(t != nullptr ? t->laserMask : 0);
     }},
    {"SA_GetShipTypeTurretTextID",
     [](SAState& s, NativeCall& c) {
       const TurretEntry* t = Turret(s, c);
       c.returnInt(t != nullptr ? t->textId : 0);
     }},
    {"SA_GetShipTypeLaserPosFromTurretID",
     [](SAState& s, NativeCall& c) {
       const TurretEntry* t = Turret(s, c);
       // The first laser position of the turret, the inverse of TurretIDFromLaserPos: a turret
       // with firstPos 4 answers 4 here, and position 4 leads back to it unless an earlier turret
       // also covers it. A turret starting at position 0 gives the same answer as a failed lookup.
       c.returnInt(t != nullptr ? t->firstPos : 0);
     }},
    {"SA_GetShipTypeTurretIDFromCockpitID",
     [](SAState& s, NativeCall& c) {
       const CockpitEntry* e = Cockpit(s, c);
       // Turret index 0 is a real turret, so a failed cockpit lookup answers -1 instead of 0.
       c.returnInt(e != nullptr ? e->turret : -1);
     }},
    {"SA_GetShipTypeCockpitTextID",
     [](SAState& s, NativeCall& c) {
       const CockpitEntry* e = Cockpit(s, c);
       c.returnInt(e != nullptr ? e->textId : 0);
     }},
    {"SA_GetShipTypeTurretIDFromLaserPos", TurretIDFromLaserPos},
    {"SA_GetLaserTypeEnergyMax", SubField<kMainLaser, LaserEnergyMax>},
    {"SA_GetShieldTypeEnergyMax", SubField<kMainShield, ShieldEnergyMax>},
    {"SA_GetLaserTypeRange",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_CalcLaserTypeRange(s.types, c.integer(0))); }},
    {"SA_GetLaserTypeShieldDamage", LaserBulletField<BulletShieldDamage>},
    {"SA_GetLaserTypeHullDamage", LaserBulletField<BulletHullDamage>},
    {"SA_GetLaserTypeFlyFX", LaserBulletField<BulletFlyFX>},
    {"SA_GetLaserTypeAmmunition",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetLaserAmmoWare(s.types, c.integer(0))); }},
    {"SA_GetBulletTypeAmmunition",
     [](SAState& s, NativeCall& c) { c.returnInt(SA_GetBulletAmmoWare(s.types, c.integer(0))); }},
    {"SA_GetBulletTypeShieldDamage", SubField<kMainBullet, BulletShieldDamage>},
    {"SA_GetBulletTypeHullDamage", SubField<kMainBullet, BulletHullDamage>},
    {"SA_GetBulletTypeFlyFX", SubField<kMainBullet, BulletFlyFX>},
    {"SA_GetRocketTypeRange", SubField<kMainMissile, RocketRange>},
    {"SA_GetRocketTypeMaxDamage", SubField<kMainMissile, RocketMaxDamage>},
    {"SA_GetNebulaTypeInnerRange", SubField<kMainNebula, NebulaInner>},
    {"SA_GetNebulaTypeOuterRange", SubField<kMainNebula, NebulaOuter>},
    {"SA_GetNebulaTypeShieldReduction", SubField<kMainNebula, NebulaShield>},
    {"SA_GetNebulaTypeHullReduction", SubField<kMainNebula, NebulaHull>},
    {"SA_GetNebulaTypeVisibilityReduction", SubField<kMainNebula, NebulaVisibility>},
};

}  // namespace

// The span refers to kBindings itself, which has static storage, so it stays valid after the call.
std::span<const Binding> TypeBindings() { return kBindings; }

}  // namespace space::natives
