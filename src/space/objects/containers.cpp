#include "space/objects/containers.h"

#include <algorithm>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "script/value_ops.h"
#include "space/objects/courses.h"
#include "space/objects/object_queries.h"
#include "space/objects/walk_hints.h"

namespace space {
namespace {

using foundation::ListHead;
using foundation::ListNode;

SectorObject* AsSector(SpaceObject* o) {
  return o != nullptr && o->mainType == kMainSector ? static_cast<SectorObject*>(o) : nullptr;
}

b3d::B3DInst* SunLight(const SpaceObject* o) {
  const auto* sun = o->mainType == kMainSun ? ExtAs<SunExt>(o) : nullptr;
  return sun != nullptr ? sun->light.get() : nullptr;
}

// Takes the object's instance (and a sun's light) out of the scene of the
// sector it is in, and drops every reference the sector's objects hold to
// it; shooters stay, so that a caught missile still counts for its owner.
void LeaveSectorSpace(SAState& state, SpaceObject* o) {
  SectorObject* sector = AsSector(o->container);
  if (sector == nullptr) return;
  if (state.b3d != nullptr) {
    b3d::B3D_InstDeleteFromScene(*state.b3d, o->inst, sector->spaceScene);
    b3d::B3D_InstDeleteFromScene(*state.b3d, SunLight(o), sector->spaceScene);
  }
  SA_ForgetObject(state, o, true);
}

void Unlink(SpaceObject* o) {
  if (o->node.next != nullptr) foundation::ListRemove(&o->node);
  o->node = foundation::ListNode{};
}

void AppendTo(SAState& state, SpaceObject* o, SpaceObject* c) {
  Unlink(o);
  ListHead* list = c != nullptr ? ChildrenOf(c) : &state.freeObjects;
  foundation::ListAddTail(list, &o->node);
  o->container = c;
}

// Lasers among the ship's children against the mounts its body has; false
// when every mount is taken.
bool LaserMountFree(const SAState& state, const SpaceObject* ship) {
  if (ship->inst == nullptr || state.typeSources.bodyMounts == nullptr) return true;
  int32_t lasers = 0, cockpits = 0;
  if (!state.typeSources.bodyMounts(state.typeSources.context, ship->inst->bodyId, &lasers,
                                    &cockpits) ||
      lasers <= 0)
    return true;
  int32_t fitted = 0;
  const ListHead* children = ChildrenOf(ship);
  for (const ListNode* n = children->first.next; !ListHead::isEnd(n); n = n->next)
    if (ObjectOfNode(const_cast<ListNode*>(n))->mainType == kMainLaser) ++fitted;
  return fitted < lasers;
}

// Frees a sector's scenes; another sector that was given the same scene
// loses it too, so that nothing frees it twice.
void FreeSectorScenes(SAState& state, SectorObject& sector) {
  b3d::B3DScene* scenes[3] = {sector.spaceScene, sector.galaxyScene, sector.dustScene};
  sector.spaceScene = sector.galaxyScene = sector.dustScene = nullptr;
  for (size_t i = 0; i < 3; ++i) {
    b3d::B3DScene* scene = scenes[i];
    if (scene == nullptr || std::find(scenes, scenes + i, scene) != scenes + i) continue;
    for (ListNode* n = state.freeObjects.head(); !ListHead::isEnd(n); n = n->next) {
      SectorObject* other = AsSector(ObjectOfNode(n));
      if (other == nullptr) continue;
      for (b3d::B3DScene** s : {&other->spaceScene, &other->galaxyScene, &other->dustScene})
        if (*s == scene) *s = nullptr;
    }
    // Debris flying in the scene goes first: its pieces are the scene's.
    if (HeldByEffects().inScene != nullptr) HeldByEffects().inScene(scene);
    if (state.b3d != nullptr) b3d::B3D_SceneFree(*state.b3d, scene);
  }
}

template <typename Match>
SpaceObject* FindChild(const SpaceObject* container, const SpaceObject* previous, Match match) {
  const ListHead* children = ChildrenOf(container);
  if (children == nullptr || children->first.next == nullptr) return nullptr;
  const ListNode* n = previous != nullptr && previous->container == container
                          ? previous->node.next
                          : children->first.next;
  for (; n != nullptr && !ListHead::isEnd(n); n = n->next) {
    SpaceObject* o = ObjectOfNode(const_cast<ListNode*>(n));
    if (match(o)) return o;
  }
  return nullptr;
}

// The instance's place in a cut, when it plays one.
const b3d::B3DInst* CutInst(const SpaceObject* o) {
  return o->inst != nullptr && o->inst->job.cutId != 0 ? o->inst.get() : nullptr;
}

// How many containers `o` sits in, one inside the other.
int ContainerLevel(const SpaceObject* o) {
  int level = 0;
  for (const SpaceObject* c = o->container; c != nullptr; c = c->container) ++level;
  return level;
}

// How many levels of objects lie inside `o` (0 when it holds nothing);
// the tree is at most kMaxContainerDepth deep, so one list per level does.
int LevelsInside(SpaceObject* o) {
  int levels = 0;
  std::vector<SpaceObject*> level{o}, next;
  for (;;) {
    next.clear();
    for (SpaceObject* x : level) {
      const ListHead* children = ChildrenOf(x);
      if (children == nullptr || children->first.next == nullptr) continue;
      for (const ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next)
        next.push_back(ObjectOfNode(const_cast<ListNode*>(n)));
    }
    if (next.empty()) return levels;
    ++levels;
    level.swap(next);
  }
}

// Whether `o` with everything inside it fits into `c`.
bool FitsInto(SpaceObject* o, const SpaceObject* c) {
  return ContainerLevel(c) + 1 + LevelsInside(o) <= kMaxContainerDepth;
}

}  // namespace

bool SA_IsInside(const SpaceObject* o, const SpaceObject* ancestor) {
  if (o == nullptr || ancestor == nullptr) return false;
  // The tree has no cycles (moves refuse them), so the walk ends.
  for (const SpaceObject* c = o->container; c != nullptr; c = c->container)
    if (c == ancestor) return true;
  return false;
}

int32_t SA_MoveIntoContainer(SAState& state, SpaceObject* o, SpaceObject* c) {
  if (o == nullptr || c == nullptr || o == c || !SA_IsContainer(c) || ChildrenOf(c) == nullptr)
    return 0;
  // A sector holds space; it never moves into anything, and nothing moves
  // into something that lies inside itself.
  if (o->mainType == kMainSector || SA_IsInside(c, o)) return 0;
  if (o->mainType == kMainLaser && c->mainType == kMainShip && !LaserMountFree(state, c)) return 0;
  if (!FitsInto(o, c)) return 0;
  LeaveSectorSpace(state, o);
  AppendTo(state, o, c);
  if (c->mainType == kMainShip) {
    auto* ship = ExtAs<ShipExt>(c);
    if (ship != nullptr && ship->courseType == kCourseCapture) {
      ship->courseType = kCourseIdle;
      SA_CompleteCommand(state, c, 1);
    }
  }
  return 1;
}

int32_t SA_PutIntoSector(SAState& state, SpaceObject* o, SpaceObject* s) {
  SectorObject* sector = AsSector(s);
  if (o == nullptr || sector == nullptr || o->mainType == kMainSector || SA_IsInside(s, o))
    return 0;
  if (o->container == s) return 1;
  if (!FitsInto(o, s)) return 0;
  LeaveSectorSpace(state, o);
  Unlink(o);
  o->glide = Vec3{};
  o->created = SA_GameTime(state);
  AppendTo(state, o, s);
  if (state.b3d != nullptr && o->inst != nullptr) {
    b3d::B3DEngine& engine = *state.b3d;
    b3d::B3D_InstAddToScene(engine, o->inst, sector->spaceScene);
    b3d::B3D_InstAddToScene(engine, SunLight(o), sector->spaceScene);
    b3d::B3DInst* child = nullptr;
    if (const auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr)
      child = ship->playerLight;
    else if (const auto* planet = o->mainType == kMainPlanet ? ExtAs<PlanetExt>(o) : nullptr)
      child = planet->light;
    else if (const auto* bullet = o->mainType == kMainBullet ? ExtAs<BulletExt>(o) : nullptr)
      child = bullet->light;
    if (child != nullptr && child->parent != o->inst)
      b3d::B3D_InstAddToInst(engine, child, o->inst);
  }
  // The next frame starts from where the object is now.
  o->lastPos = SA_ObjectPos(o);
  o->lastAngles = o->angles;
  return 1;
}

void SA_DestroyObject(SAState& state, SpaceObject* o) {
  if (o == nullptr) return;
  SA_CompleteCommand(state, o, kResultDestroyed);
  if (o->mainType == kMainShip) {
    const int32_t turrets = std::min(SA_GetNumTurrets(state, o), kMaxTurrets);
    for (int32_t t = 0; t < turrets; ++t) SA_CompleteTurretCommand(state, o, t, kResultDestroyed);
  }
  // Children first: their instances may lie in the sector's scenes, which
  // go next.
  if (ListHead* children = ChildrenOf(o); children != nullptr && children->first.next != nullptr) {
    while (!children->empty()) SA_DestroyAndFree(state, ObjectOfNode(children->head()));
  }
  if (SectorObject* sector = AsSector(o)) FreeSectorScenes(state, *sector);
  o->name.clear();
  if (state.b3d != nullptr) {
    b3d::B3D_InstFree(*state.b3d, SunLight(o));
    b3d::B3D_InstFree(*state.b3d, o->inst);
    // A rider's second instance is its carrier's mount, which the carrier
    // owns.
    if (o->carrier == nullptr) b3d::B3D_InstFree(*state.b3d, o->inst2);
  }
  o->inst = o->inst2 = nullptr;
  if (state.playerObject == o) state.playerObject = nullptr;
  SA_ForgetObject(state, o, false);
  state.walkHintsLive = false;
  o->ext.reset();
  if (state.objectsById != nullptr && o->id != 0 &&
      foundation::HashGet(state.objectsById, o->id) == o)
    foundation::HashRemove(state.objectsById, o->id);
  Unlink(o);
  o->container = o->carrier = nullptr;
  o->waiterEngine = o->waiterCookie = 0;
  o->flags = o->flags2 = 0;
}

void SA_DestroyAndFree(SAState& state, SpaceObject* o) {
  if (o == nullptr) return;
  if (state.playerObject == o) state.playerObject = nullptr;
  SA_DestroyObject(state, o);
  if (state.exitHeap != nullptr) script::ReleaseValue(*state.exitHeap, &o->result);
  FreeObjectRecord(o);
}

void SA_MarkDeadAndForget(SAState& state, SpaceObject* o) {
  if (o == nullptr) return;
  o->flags |= kObjectDead;
  SA_ForgetObject(state, o, false);
}

void SA_KillObjectByCause(SAState& state, SpaceObject* o, int32_t cause, SpaceObject* killer) {
  if (o == nullptr || (o->flags & kObjectDead) != 0) return;
  const bool quiet = cause == 14 || cause == 16 || cause == 17 || cause == 18;
  if (!quiet && (o->flags & kObjectNoHull) == 0) {
    o->rotSpeed = Vec3{};
    o->glide = o->angles;
    const CombatHooks& h = state.combat;
    // The destruction effect shows where the killer stands.
    if (h.destruction != nullptr) h.destruction(h.context, o, killer);
    if (h.explosionSound != nullptr && SA_IsAudible(state, o) != 0) h.explosionSound(h.context, o);
  }
  SA_MarkDeadAndForget(state, o);
}

void SA_FreeObject(SAState& state, SpaceObject* o) {
  if (o == nullptr) return;
  if (state.stepping > 0) {
    // A loop of the step may hold this object or its neighbours; the purge
    // after the step frees it.
    SA_MarkDeadAndForget(state, o);
    return;
  }
  SA_DestroyAndFree(state, o);
}

void SA_PurgeDeadObjects(SAState& state, SpaceObject& container) {
  ListHead* children = ChildrenOf(&container);
  if (children == nullptr || children->first.next == nullptr) return;
  // The next child is taken first: freeing one only unlinks itself.
  for (ListNode *n = children->head(), *next = nullptr; !ListHead::isEnd(n); n = next) {
    next = n->next;
    SpaceObject* o = ObjectOfNode(n);
    FetchAhead<Fetch::kRecordAndExt>(state, o, kAheadOfLightWalk);
    if ((o->flags & kObjectDead) != 0) {
      SA_DestroyAndFree(state, o);
    } else {
      SA_PurgeDeadObjects(state, *o);
    }
  }
}

void SA_ForgetObject(SAState& state, SpaceObject* v, bool keepShooters) {
  if (v == nullptr) return;
  // Every reference that names v is on its list, wherever its holder is.
  for (ObjectRef* r = v->referrers; r != nullptr;) {
    ObjectRef* next = r->nextReferrer();
    // Moves between sectors keep shooters, so that a caught missile still
    // counts for its owner.
    if (!keepShooters || r->kind() != ObjectRef::Kind::Shooter) r->forget();
    r = next;
  }
  ClearCockpitObjectRefs(state.cockpit, v);
  if (HeldByEffects().ofOwner != nullptr) HeldByEffects().ofOwner(v);
  // An object that leaves its sector for a hangar or another sector leaves
  // its take as well: the take would otherwise destroy it where it went.
  if (state.forgetTakeObject != nullptr) state.forgetTakeObject(state, v);
}

SpaceObject* SA_FindChildByMainType(const SpaceObject* container, const SpaceObject* previous,
                                    int32_t main) {
  return FindChild(container, previous, [&](const SpaceObject* o) { return o->mainType == main; });
}

SpaceObject* SA_FindChildByType(const SpaceObject* container, const SpaceObject* previous,
                                int32_t main, int32_t sub) {
  return FindChild(container, previous,
                   [&](const SpaceObject* o) { return o->mainType == main && o->subType == sub; });
}

SpaceObject* SA_FindChildByPathSerial(const SpaceObject* container, const SpaceObject* previous,
                                      int32_t pathIndex) {
  return FindChild(container, previous, [&](const SpaceObject* o) {
    const b3d::B3DInst* inst = CutInst(o);
    return inst != nullptr && inst->job.pathIndex == pathIndex;
  });
}

SpaceObject* SA_FindChildByPathBody(SAState& state, const SpaceObject* container,
                                    const SpaceObject* previous, int32_t body) {
  if (state.b3d == nullptr) return nullptr;
  return FindChild(container, previous, [&](const SpaceObject* o) {
    const b3d::B3DInst* inst = CutInst(o);
    if (inst == nullptr) return false;
    const b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, inst->job.cutId);
    const int32_t i = inst->job.pathIndex;
    return cut != nullptr && i >= 0 && i < cut->pathCount && cut->paths[i].bodyId == body;
  });
}

SpaceObject* SA_FindChildByPathClass(const SpaceObject* container, const SpaceObject* previous,
                                     int32_t group) {
  return FindChild(container, previous, [&](const SpaceObject* o) {
    const b3d::B3DInst* inst = CutInst(o);
    return inst != nullptr && inst->job.custom == group;
  });
}

}  // namespace space
