/*
 * Answers small questions about space objects and their types, and applies simple changes to them.
 * Answers come from the object's own fields, from the extension of its kind, which ExtAs yields as
 * null for another kind, or from the type record found by main type and subtype. The relation
 * routines build on one another: the masks give the race relation, the enemy-of word can turn it
 * hostile, and the contact filter asks for the result. Setters that move, turn or recolour an
 * object also pass the value on to the light or scene attached to it, so that both stay in step.
 */
#include "space/objects/object_queries.h"

#include "b3d/scene/tree_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "b3d/records.h"
#include "b3d/scene/light_select.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "space/objects/space_objects.h"

namespace space {
namespace {

bool IsWare(int32_t main) { return main >= kMainWareFirst && main <= kMainWareLast; }

// The -1 for no ship or no record matches no class that SA_IsSmallClass lists, so that switch
// needs no null check of its own.
int32_t ShipClass(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || o->mainType != kMainShip) return -1;
  const TypeRecord* r = TypeRecordOf(state, o);
  return r != nullptr ? r->gSubType : -1;
}

// The friend and enemy masks of the kinds that have them.
bool MasksOf(const SpaceObject* o, uint32_t* friends, uint32_t* enemies) {
  if (const auto* p = ExtAs<PlanetExt>(o)) {
    *friends = p->friendMask;
    *enemies = p->enemyMask;
    return true;
  }
  if (const auto* s = ExtAs<StationExt>(o)) {
    *friends = s->friendMask;
    *enemies = s->enemyMask;
    return true;
  }
  if (const auto* s = ExtAs<ShipExt>(o)) {
    *friends = s->friendMask;
    *enemies = s->enemyMask;
    return true;
  }
  // The outputs stay unwritten here, so a caller must test the result before it reads them.
  return false;
}

// Returns a pointer into the object, so that SA_SetRelation can change the mask in place. The
// kinds listed here and in EnemyMask must match those in MasksOf, or a mask could be set that no
// relation reads.
uint32_t* FriendMask(SpaceObject* o) {
  if (auto* p = ExtAs<PlanetExt>(o)) return &p->friendMask;
  if (auto* s = ExtAs<StationExt>(o)) return &s->friendMask;
  if (auto* s = ExtAs<ShipExt>(o)) return &s->friendMask;
  return nullptr;
}

uint32_t* EnemyMask(SpaceObject* o) {
  if (auto* p = ExtAs<PlanetExt>(o)) return &p->enemyMask;
  if (auto* s = ExtAs<StationExt>(o)) return &s->enemyMask;
  if (auto* s = ExtAs<ShipExt>(o)) return &s->enemyMask;
  return nullptr;
}

// Masking keeps the shift below 32, beyond which it would be undefined. The cast to unsigned makes
// negative groups wrap: 33 gives bit 1 and -2 gives bit 30.
uint32_t GroupBit(int32_t group) { return 1u << (static_cast<uint32_t>(group) & 31u); }

// 0 means either an unset word or a kind without one; in both cases the enemy-of rule does not
// apply.
int32_t EnemyOfWord(const SpaceObject* o) {
  if (const auto* s = ExtAs<StationExt>(o)) return s->enemyOf;
  if (const auto* s = ExtAs<ShipExt>(o)) return s->enemyOf;
  return 0;
}

// b is a ship flying a course that ends at container a.
bool FliesInto(const SpaceObject* a, const SpaceObject* b) {
  // Both pointers are read unchecked, so SA_IgnoreContact rules out null first. The container flag
  // itself is required here: being a ship is not enough, although SA_IsContainer accepts any ship.
  if ((a->flags & kObjectContainer) == 0 || b->mainType != kMainShip) return false;
  const auto* ship = ExtAs<ShipExt>(b);
  if (ship == nullptr || ship->commandTarget != a) return false;
  return ship->courseType == 5 || ship->courseType == 28 || ship->courseType == 30;
}

}  // namespace

const TypeRecord* TypeRecordOf(const SAState& state, const SpaceObject* o) {
  return o != nullptr ? GetTypeRecord(state.types, o->mainType, o->subType) : nullptr;
}

// --- Predicates ------------------------------------------------------------

bool SA_IsShipSubtype50(const SpaceObject* o) {
  return o != nullptr && o->mainType == kMainShip && o->subType == 50;
}

// Covers the dock and factory main types. kMainStation, which SA_IgnoreContact tests for, is not
// asked about here.
bool SA_IsStation(const SpaceObject* o) {
  return o != nullptr && (o->mainType == kMainDock || o->mainType == kMainFactory);
}

bool SA_IsContainer(const SpaceObject* o) {
  if (o == nullptr) return false;
  return o->mainType == kMainShip || o->mainType == kMainSector || o->mainType == kMainGate ||
         (o->flags & kObjectContainer) != 0;
}

bool SA_IsPlayerSteered(const SpaceObject* o) {
  return o != nullptr && (o->flags & kObjectPlayerControl) != 0 &&
         (o->flags & kObjectAutopilot) == 0;
}

bool SA_IsSmallClass(const SAState& state, const SpaceObject* o) {
  switch (ShipClass(state, o)) {
    case 64: case 65: case 67: case 70: case 100:
      return true;
    default:
      return false;
  }
}

bool SA_IsMinorObject(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return false;
  const int32_t main = o->mainType, sub = o->subType;
  if (IsWare(main) || main == kMainLaser || main == kMainShield) return true;
  if (main == kMainMissile) {
    const auto* m = ExtAs<MissileExt>(o);
    // A missile is minor only while it has a target.
    return m != nullptr && m->target != nullptr;
  }
  if (main == kMainSpecial) return sub == 3 || sub == 4 || sub == 28 || sub == 37;
  if (main != kMainShip) return false;
  if (sub == 70) return true;
  // These are subtypes, not the classes SA_IsSmallClass compares. Subtype 70 is minor in any
  // group, but 64 to 67 and 100 only in group 10: subtype 65 in group 9 falls through to the last
  // test and gives false.
  if (((sub >= 64 && sub <= 67) || sub == 100) && o->group == 10) return true;
  return sub == 50 && state.playerObject != o;
}

bool SA_IgnoreContact(const SAState& state, const SpaceObject* a, const SpaceObject* b) {
  if (a == nullptr || b == nullptr) return false;
  // Asked before the player rule, so that a player's ship on such a course also passes into its
  // container. Both directions are tried because the caller may give the pair in either order.
  if (FliesInto(a, b) || FliesInto(b, a)) return true;
  // A pair with the player's object is never ignored past this point unless one of the two carries
  // bit 0x8.
  if ((state.playerObject == a || state.playerObject == b) && (a->flags2 & 0x8) == 0 &&
      (b->flags2 & 0x8) == 0)
    return false;
  // Relations need not be mutual, so both directions are asked; hostility on one side is enough to
  // keep the contact.
  if (a->mainType == kMainShip && b->mainType == kMainShip)
    return !SA_IsEnemyOf(a, b) && !SA_IsEnemyOf(b, a);
  // A player's pair gets here only with second-flag bit 0x8 on one of the
  // two; then a station passes through the player's ship like any other.
  return (a->mainType == kMainStation && b->mainType == kMainShip) ||
         (b->mainType == kMainStation && a->mainType == kMainShip);
}

bool SA_IsCutRunning(const SpaceObject* o, const b3d::B3DInst* inst) {
  if (o == nullptr || inst == nullptr) return false;
  bool running = false;
  // WalkTree takes a mutable instance, hence the cast; the callback only reads the parts.
  b3d::WalkTree(const_cast<b3d::B3DInst*>(inst), [&](b3d::B3DInst* part) {
    // Returning false keeps the walk from going below this part. A part playing another cut
    // therefore hides its whole subtree, and once a running part is found the remaining ones are
    // passed over.
    if (running || part->job.cutId != o->cutId) return false;
    // Bit 0x200 overrides the running bit: a job with both set does not count as running.
    running = (part->job.flags & b3d::kJobRunning) != 0 && (part->job.flags & 0x200) == 0;
    return !running;
  });
  return running;
}

int32_t SA_IsAudible(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || o->container == nullptr || o->container->mainType != kMainSector) return 0;
  const auto* sector = static_cast<const SectorObject*>(o->container);
  const SpaceObject* player = state.playerObject;
  // The conditional applies to the whole chain of ors. With bit 2 set in spaceFlags only the
  // player's direct container counts, so a player inside a ship in this sector does not make its
  // sounds audible.
  return (sector->spaceFlags & 2) == 0 || player == nullptr || player->container == sector ? 1 : 0;
}

// --- Relations ---------------------------------------------------------------

int32_t SA_GetRaceRelation(const SpaceObject* a, const SpaceObject* b) {
  if (a == nullptr || b == nullptr) return 0;
  uint32_t friends = 0, enemies = 0;
  // An object without masks is neutral to everything, even to a guided missile, because this
  // return comes before the missile rule.
  if (!MasksOf(a, &friends, &enemies)) return 0;
  // A guided missile of another group is an enemy whatever the masks say, unless a launched it.
  // Then, as for a missile of a's own group, the masks decide.
  if ((b->flags & kObjectGuidedMissile) != 0 && b->group != a->group) {
    const auto* missile = ExtAs<MissileExt>(b);
    if (missile == nullptr || missile->shooter != a) return -1;
  }
  const uint32_t bit = GroupBit(b->group);
  // Friend is tested first, so it wins if a group's bit is set in both masks.
  if ((friends & bit) != 0) return 1;
  if ((enemies & bit) != 0) return -1;
  return 0;
}

void SA_SetRelation(SpaceObject* a, int32_t group, int32_t relation) {
  uint32_t* friends = FriendMask(a);
  uint32_t* enemies = EnemyMask(a);
  // This check has to stay ahead of the read of a->group below.
  if (friends == nullptr || enemies == nullptr) return;
  const uint32_t bit = GroupBit(group);
  // a's own group becomes a friend even when the relation asked for is negative. Each branch
  // writes both masks, so a bit never ends up set in both.
  if (relation > 0 || group == a->group) {
    *friends |= bit;
    *enemies &= ~bit;
  } else if (relation == 0) {
    *friends &= ~bit;
    *enemies &= ~bit;
  } else {
    *friends &= ~bit;
    *enemies |= bit;
  }
}

void SA_SetEnemyOfFlag(SpaceObject* o, int32_t value) {
  if (auto* s = ExtAs<StationExt>(o)) s->enemyOf = value;
  if (auto* s = ExtAs<ShipExt>(o)) s->enemyOf = value;
}

bool SA_IsEnemyOf(const SpaceObject* a, const SpaceObject* b) {
  if (SA_GetRaceRelation(a, b) < 0) return true;
  // The second half is one-sided: it needs a's word, not b's. If b counts a as an enemy and a's
  // word is set, a counts b as one too, even when a's masks say friend.
  return EnemyOfWord(a) != 0 && SA_GetRaceRelation(b, a) < 0;
}

int32_t SA_CalcRelation(const SpaceObject* a, const SpaceObject* b) {
  // Tested before the masks, because otherwise a friend bit in a's masks would give 1 where
  // SA_IsEnemyOf says enemy.
  if (EnemyOfWord(a) != 0 && SA_GetRaceRelation(b, a) < 0) return -1;
  return SA_GetRaceRelation(a, b);
}

// --- Type values -------------------------------------------------------------

int32_t SA_CalcMaxHull(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || (o->flags & kObjectNoHull) != 0) return 0;
  return SA_GetTypeMaxHullValue(state.types, o->mainType, o->subType);
}

int32_t SA_GetTypeMaxSpeed(const SpaceTypeTables* tables, int32_t main, int32_t sub) {
  // Answered before the lookup, so a camera needs no type record, nor even tables.
  if (main == kMainCamera) return 1000000;
  const TypeRecord* r = GetTypeRecord(tables, main, sub);
  if (r == nullptr) return 0;
  // Each main type has its own part of the record, so only the part that belongs to `main` is
  // read.
  switch (main) {
    case kMainBullet:
      return r->bullet.speed;
    case kMainShip:
      return r->ship.maxSpeed;
    case kMainMissile:
      return r->missile.speed;
    default:
      return 0;
  }
}

int32_t SA_GetTypeAcceleration(const SpaceTypeTables* tables, int32_t main, int32_t sub) {
  const TypeRecord* r = GetTypeRecord(tables, main, sub);
  if (r == nullptr) return 0;
  if (main == kMainShip) return r->ship.acceleration;
  if (main == kMainMissile) return r->missile.acceleration;
  return 0;
}

int32_t SA_CalcLaserTypeRange(const SpaceTypeTables* tables, int32_t laserSub) {
  // Two lookups in a row: the laser type names its bullet type, and the bullet type holds speed
  // and lifetime. A failure in either gives 0.
  const TypeRecord* laser = GetTypeRecord(tables, kMainLaser, laserSub);
  if (laser == nullptr) return 0;
  const TypeRecord* bullet = GetTypeRecord(tables, kMainBullet, laser->laser.bulletType);
  if (bullet == nullptr) return 0;
  // Widening before the multiplication matters: 400,000 x 6,000 already exceeds 32 bits, though
  // the range of 2,400,000 fits easily. Dividing last keeps the fraction out of the product.
  return Sat32(static_cast<int64_t>(bullet->bullet.speed) * bullet->bullet.lifetime / 1000);
}

int32_t SA_GetBulletAmmoWare(const SpaceTypeTables* tables, int32_t bulletSub) {
  const TypeRecord* r = GetTypeRecord(tables, kMainBullet, bulletSub);
  if (r == nullptr || (r->bullet.flags & 0x40) == 0) return 0;
  // The volume field fills the low half, so 7 gives 0x100007. It must lie within 0 to 65535, or it
  // would disturb the 16 above it.
  return static_cast<int32_t>((16u << 16) | static_cast<uint32_t>(r->volume));
}

int32_t SA_GetLaserAmmoWare(const SpaceTypeTables* tables, int32_t laserSub) {
  const TypeRecord* laser = GetTypeRecord(tables, kMainLaser, laserSub);
  return laser != nullptr ? SA_GetBulletAmmoWare(tables, laser->laser.bulletType) : 0;
}

int32_t SA_GetNumTurrets(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || o->mainType != kMainShip) return 0;
  const TypeRecord* r = TypeRecordOf(state, o);
  return r != nullptr ? r->ship.turretCount : 0;
}

int32_t SA_GetNumCockpits(const SAState& state, const SpaceObject* o) {
  if (o == nullptr || o->mainType != kMainShip) return 0;
  const TypeRecord* r = TypeRecordOf(state, o);
  return r != nullptr ? r->ship.cockpitCount : 0;
}

int32_t SA_GetObjectTextID(const SAState& state, const SpaceObject* o) {
  if (o == nullptr) return 0;
  // Sectors get a fixed text, without a look at the type tables.
  if (o->mainType == kMainSector) return kSectorNameText;
  const TypeRecord* r = TypeRecordOf(state, o);
  return r != nullptr ? r->textId : 0;
}

// --- Setters -----------------------------------------------------------------

void SA_SetPos(SpaceObject* o, int32_t x, int32_t y, int32_t z) {
  // The position is kept only in the instance, so without one there is nothing to set. SA_SetRot
  // differs: it stores the angles on the object first and only then needs an instance.
  if (o == nullptr || o->inst == nullptr) return;
  o->inst->position = {x, y, z};
  if (auto* sun = ExtAs<SunExt>(o); sun != nullptr && sun->light != nullptr)
    sun->light->position = o->inst->position;
}

void SA_SetRot(SpaceObject* o, int32_t alpha, int32_t beta, int32_t gamma) {
  if (o == nullptr) return;
  o->angles = {alpha, beta, gamma};
  if (o->inst == nullptr) return;
  // The matrix is rebuilt from the three absolute angles, not turned further from its old value,
  // so repeated calls do not add up.
  foundation::MatrixFromAngles(o->inst->rotation, alpha, beta, gamma);
  if (auto* sun = ExtAs<SunExt>(o); sun != nullptr && sun->light != nullptr)
    sun->light->rotation = o->inst->rotation;
}

void SA_SetRotSpeed(SpaceObject* o, int32_t x, int32_t y, int32_t z) {
  if (o == nullptr) return;
  o->rotSpeed = {x, y, z};
  // Stopping all rotation also drops the glide; a single non-zero component keeps it.
  if (x == 0 && y == 0 && z == 0) o->glide = Vec3{};
}

// The count is stored as given, with no range check. Kinds without a count are left alone.
void SA_SetCount(SpaceObject* o, int32_t n) {
  if (auto* e = ExtAs<LaserExt>(o)) e->count = n;
  else if (auto* e = ExtAs<ShieldExt>(o)) e->count = n;
  else if (auto* e = ExtAs<MissileExt>(o)) e->count = n;
  else if (auto* e = ExtAs<WareExt>(o)) e->count = n;
  else if (auto* e = ExtAs<CameraExt>(o)) e->count = n;
}

void SA_SetLight(SAState& state, SpaceObject* o, int32_t red, int32_t green, int32_t blue) {
  if (o == nullptr) return;
  b3d::B3DInst* light = nullptr;
  if (auto* sun = ExtAs<SunExt>(o)) light = sun->light;
  else if (auto* planet = ExtAs<PlanetExt>(o)) light = planet->light;
  else if (auto* ship = ExtAs<ShipExt>(o)) light = ship->playerLight;
  if (light != nullptr) {
    // With an engine the colour goes through its own call; without one it is written straight into
    // the light, narrowed to 16 bits.
    if (state.b3d != nullptr) {
      b3d::B3D_LightSetColor(*state.b3d, light, red, green, blue);
    } else {
      light->lightColour[0] = static_cast<int16_t>(red);
      light->lightColour[1] = static_cast<int16_t>(green);
      light->lightColour[2] = static_cast<int16_t>(blue);
    }
    return;
  }
  // A sun, planet or ship that has no light gets this far and leaves unchanged.
  if (o->mainType != kMainSector) return;
  auto* sector = static_cast<SectorObject*>(o);
  // Only the low eight bits are kept, so values wrap instead of stopping at 255: 0x1FF becomes
  // 255, but 256 becomes 0.
  sector->ambient = {red & 255, green & 255, blue & 255};
  if (sector->spaceScene != nullptr) {
    for (int i = 0; i < 3; ++i) sector->spaceScene->ambient[i] = sector->ambient[static_cast<size_t>(i)];
  }
}

void SA_SetSpaceScene(SpaceObject* o, b3d::B3DScene* scene) {
  if (o == nullptr || o->mainType != kMainSector) return;
  auto* sector = static_cast<SectorObject*>(o);
  sector->spaceScene = scene;
  // The sector's ambient colour is copied when a scene is attached, so SA_SetLight may be called
  // before or after this. A null scene just detaches the old one.
  if (scene != nullptr) {
    for (int i = 0; i < 3; ++i) scene->ambient[i] = sector->ambient[static_cast<size_t>(i)];
  }
}

void SA_SetWareID(SpaceObject* o, int32_t ware) {
  if (auto* s = ExtAs<StationExt>(o)) s->wareId = ware;
}

int32_t SA_SetHullClamped(const SAState& state, SpaceObject* o, int32_t value) {
  if (o == nullptr) return 0;
  // std::clamp is undefined when its upper bound is below the lower, so a negative maximum is
  // raised to 0 first. An object flagged as having no hull has a maximum of 0 and always ends with
  // hull 0.
  o->hull = std::clamp(value, 0, std::max(SA_CalcMaxHull(state, o), 0));
  return o->hull;
}

int32_t SA_ReduceHull(SpaceObject* o, int32_t amount) {
  if (o == nullptr) return amount;
  const int32_t main = o->mainType, sub = o->subType;
  // The special subtypes here are 3, 4 and 28; subtype 37, which SA_IsMinorObject also lists,
  // loses no hull.
  const bool hulled = main == kMainDock || main == kMainFactory || main == kMainShip ||
                      main == kMainLaser || main == kMainShield || main == kMainMissile ||
                      IsWare(main) ||
                      (main == kMainSpecial && (sub == 3 || sub == 4 || sub == 28));
  // Subtracting in 64 bits lets both ends saturate: 300 - 1000 stops at 0, and 1,000,000,000 minus
  // -2^31 stops at 2^31 - 1. A negative amount thus adds hull, and the type's maximum is not
  // applied.
  if (hulled) o->hull = Sat32(std::max<int64_t>(int64_t{o->hull} - amount, 0));
  return amount;
}

// --- Vector arithmetic --------------------------------------------------------

int32_t SA_VecLength(int32_t x, int32_t y, int32_t z) {
  const double dx = x, dy = y, dz = z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The limit is tested before the cast, because converting a double that does not fit into
  // int32_t is undefined.
  return length >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(length);
}

int32_t SA_MaxAbs3(int32_t x, int32_t y, int32_t z) {
  // llabs works in 64 bits, so the absolute value of -2^31 exists and Sat32 can bring it back into
  // range.
  const int64_t m = std::max({std::llabs(x), std::llabs(y), std::llabs(z)});
  return Sat32(m);
}

int32_t SA_MaxAxisDistance(const Vec3& p, const Vec3& q) {
  return foundation::ChebyshevDistance({p[0], p[1], p[2]}, {q[0], q[1], q[2]});
}

int32_t SA_AngleFromCos(int32_t c) {
  // These two guards keep the table index within 0 to kFixOne and also keep -c from overflowing
  // for -2^31.
  if (c < -foundation::kFixOne) return 0x8000;
  if (c > foundation::kFixOne) return 0;
  const uint16_t* arcsine = foundation::GetMathTables().arcsine;
  if (c < 0) return arcsine[-c] + 0x4000;
  // The arc cosine is a quarter turn, 0x4000, minus the arc sine. For a cosine of one half the
  // table gives about 0x1555, so the angle is near 0x2AAA; for minus one half the branch above
  // adds it and gives about 0x5555.
  return 0x4000 - arcsine[c];
}

void SA_RotatePair(int32_t angle, int32_t b, int32_t c, int32_t* out1, int32_t* out2) {
  // Rotate2D changes b and c in place. They are copies, so the caller's values stay as they were,
  // and either output may be null.
  foundation::Rotate2D(angle, b, c);
  if (out1 != nullptr) *out1 = b;
  if (out2 != nullptr) *out2 = c;
}

}  // namespace space
