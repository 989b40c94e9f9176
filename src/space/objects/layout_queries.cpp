/*
 * Answers questions about turrets and weapon reach straight from the type tables, keeping no state
 * of its own. Two helpers turn an object into its ship type and then a turret entry, giving null
 * for a bad object or index, and the public queries turn that null into their neutral value.
 */
#include "space/objects/layout_queries.h"

#include <algorithm>

namespace space {
namespace {

const ShipType* ShipTypeOf(const SAState& state, const SpaceObject* ship) {
  if (ship == nullptr || ship->mainType != kMainShip) return nullptr;
  const TypeRecord* r = GetTypeRecord(state.types, kMainShip, ship->subType);
  return r != nullptr ? &r->ship : nullptr;
}

// The bound is the type's turretCount, so a turret number equal to the count is already out of
// range.
const TurretEntry* TurretOf(const SAState& state, const SpaceObject* ship, int32_t t) {
  const ShipType* s = ShipTypeOf(state, ship);
  if (s == nullptr || t < 0 || t >= s->turretCount) return nullptr;
  return &s->turrets[static_cast<size_t>(t)];
}

// The product is taken in 64 bits: speed 3000000 and lifetime 2000 give 6000000000, too large for
// 32 bits, yet the range of 6000000 fits. Division drops the fraction, and the clamp catches
// results that still do not fit.
int32_t Range(const BulletType& b) {
  const int64_t range = static_cast<int64_t>(b.speed) * b.lifetime / 1000;
  return static_cast<int32_t>(std::clamp<int64_t>(range, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t SA_GetTurretFromCockpit(const SAState& state, const SpaceObject* ship, int32_t i) {
  const ShipType* s = ShipTypeOf(state, ship);
  if (s == nullptr) return 0;
  if (i < 0 || i >= s->cockpitCount) return -1;
  return s->cockpits[static_cast<size_t>(i)].turret;
}

int32_t SA_GetTurretFirstLaserPos(const SAState& state, const SpaceObject* ship, int32_t t) {
  const TurretEntry* turret = TurretOf(state, ship, t);
  return turret != nullptr ? turret->firstPos : 1;
}

int32_t SA_GetTurretNumLasers(const SAState& state, const SpaceObject* ship, int32_t t) {
  const TurretEntry* turret = TurretOf(state, ship, t);
  return turret != nullptr ? turret->count : 0;
}

int32_t SA_IsLaserInTurret(const SAState& state, const SpaceObject* laser,
                           const SpaceObject* ship, int32_t t) {
  const TurretEntry* turret = TurretOf(state, ship, t);
  const auto* ext = ExtAs<LaserExt>(laser);
  if (turret == nullptr || ext == nullptr) return 0;
  const int64_t p = ext->position;
  // The end is exclusive: firstPos 3 with count 2 covers positions 3 and 4. The sum is widened so
  // it cannot overflow. Whether the laser is installed in this ship is not checked here.
  return p >= turret->firstPos && p < static_cast<int64_t>(turret->firstPos) + turret->count ? 1 : 0;
}

// Both outputs must be valid pointers. Each axis takes its own minimum, so x and y may come from
// different lasers; steps above 0x4000 never raise the result.
int32_t SA_GetTurretRotSteps(const SAState& state, const SpaceObject* ship, int32_t t, int32_t* x,
                             int32_t* y) {
  if (ShipTypeOf(state, ship) == nullptr) {
    *x = *y = 0;
    return 0;
  }
  *x = *y = 0x4000;
  int32_t found = 0;
  foundation::ListHead* children = ChildrenOf(ship);
  if (children == nullptr) return 0;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    const SpaceObject* child = ObjectOfNode(n);
    if (child->mainType != kMainLaser || SA_IsLaserInTurret(state, child, ship, t) == 0) continue;
    // Set before the type lookup, so a laser without a type record still counts as found.
    found = 1;
    if (const TypeRecord* r = GetTypeRecord(state.types, kMainLaser, child->subType)) {
      *x = std::min(*x, r->stepX);
      *y = std::min(*y, r->stepY);
    }
  }
  return found;
}

int32_t SA_CalcLaserRange(const SAState& state, const SpaceObject* laser) {
  if (laser == nullptr || laser->mainType != kMainLaser) return 0;
  const TypeRecord* type = GetTypeRecord(state.types, kMainLaser, laser->subType);
  if (type == nullptr) return 0;
  const TypeRecord* bullet = GetTypeRecord(state.types, kMainBullet, type->laser.bulletType);
  return bullet != nullptr ? Range(bullet->bullet) : 0;
}

int32_t SA_CalcBulletRange(const SAState& state, const SpaceObject* bullet) {
  if (bullet == nullptr || bullet->mainType != kMainBullet) return 0;
  const TypeRecord* type = GetTypeRecord(state.types, kMainBullet, bullet->subType);
  return type != nullptr ? Range(type->bullet) : 0;
}

}  // namespace space
