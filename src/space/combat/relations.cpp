/*
 * Answers relation questions about pairs of objects, weighs one ship against another and picks the
 * nearest enemy in a sector. Both searches run through the same walk over the sector's children
 * and differ only in the filter they pass to it. No search result is kept between calls, so a
 * repeated search walks the list again.
 */
#include "space/combat/relations.h"

#include "space/combat/weapons.h"
#include "space/objects/object_queries.h"

namespace space {
namespace {

int64_t HullAndShield(const SAState& state, const SpaceObject* o) {
  return int64_t{o->hull} + SA_CalcShield(state, o);
}

int32_t DistanceBetween(const SpaceObject* a, const SpaceObject* b) {
  const Vec3 p = SA_ObjectPos(a), q = SA_ObjectPos(b);
  // The differences are taken in 64 bits because two positions can lie further apart than int32_t
  // holds: 2000000000 minus -2000000000 is 4000000000.
  return SA_VecLength(Sat32(int64_t{q[0]} - p[0]), Sat32(int64_t{q[1]} - p[1]),
                      Sat32(int64_t{q[2]} - p[2]));
}

// The nearest candidate that `accept` lets through.
template <typename Accept>
SpaceObject* Nearest(const SpaceObject* o, int32_t maxDistance, Accept accept) {
  if (o == nullptr || o->container == nullptr || o->container->mainType != kMainSector)
    return nullptr;
  foundation::ListHead* children = ChildrenOf(o->container);
  if (children == nullptr) return nullptr;
  SpaceObject* best = nullptr;
  int32_t bestDistance = maxDistance;
  for (foundation::ListNode* n = children->head(); !foundation::ListHead::isEnd(n); n = n->next) {
    SpaceObject* c = ObjectOfNode(n);
    // Objects that died this frame wait in the list for the purge; they
    // are no target any more.
    if (c == o || (c->flags & (kObjectNoHull | kObjectDead)) != 0 || !SA_IsEnemyOf(o, c)) continue;
    // The filter comes after the enemy test, so strength is worked out only for live enemies.
    if (!accept(c)) continue;
    const int32_t d = DistanceBetween(o, c);
    // bestDistance starts at the limit, so this one strict test enforces the limit and also lets
    // the first of two equal distances win.
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

}  // namespace

bool SA_IsFriendOf(const SpaceObject* a, const SpaceObject* b) { return SA_GetRaceRelation(a, b) > 0; }

bool SA_IsNeutralTo(const SpaceObject* a, const SpaceObject* b) {
  return SA_GetRaceRelation(a, b) == 0;
}

void SA_SetRelationToGroupOf(SpaceObject* a, const SpaceObject* b, int32_t value) {
  if (a != nullptr && b != nullptr) SA_SetRelation(a, b->group, value);
}

int32_t SA_IsStrongerThan(const SAState& state, const SpaceObject* a, const SpaceObject* b) {
  if (b == nullptr || b->mainType != kMainShip) return 0;
  if (a == nullptr || a->mainType != kMainShip || !SA_IsEnemyOf(b, a)) return 1;
  // The division drops the remainder: 1009 for b still gives 100, so 101 for a is enough.
  return HullAndShield(state, b) / 10 < HullAndShield(state, a) ? 1 : 0;
}

SpaceObject* SA_NearestEnemy(const SAState&, const SpaceObject* o, int32_t maxDistance) {
  return Nearest(o, maxDistance, [](const SpaceObject*) { return true; });
}

SpaceObject* SA_NearestEnemyByStrength(const SAState& state, const SpaceObject* o, int32_t lo,
                                       int32_t hi, int32_t maxDistance) {
  return Nearest(o, maxDistance, [&](const SpaceObject* c) {
    const int32_t s = SA_CalcStrength(state, c);
    return s > lo && s < hi;
  });
}

}  // namespace space
