/*
 * Builds and maintains the tree of engine instances that shows a space object. A cut is turned
 * into instances path by path, and each of them keeps the cut id and path index in its job; the
 * cockpit and laser mount lookups later find parts by comparing job and body with the ship type's
 * entries. Bodies listed as doorways or turrets get further children from a sub-cut. The remaining
 * functions change an existing tree: group and race looks, the player's light, body sounds and
 * collision models, the last two also for objects inside the object. Bodies, jobs, sounds and
 * models go through hooks of the state that may be unset.
 */
#include "space/objects/cut_instances.h"

#include "b3d/scene/tree_walk.h"

#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/frame/draw_list.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "space/objects/object_queries.h"
#include "space/record/body_tables.h"

namespace space {
namespace {

using foundation::kFixOne;
using foundation::ListHead;
using foundation::ListNode;

using b3d::kInst2EngineJet;
using b3d::kInst2NotGroup10;
using b3d::kInstDropLastLod;
using b3d::kInstNoModelCollision;
constexpr uint32_t kFlags2JetParts = 0x20;
constexpr int32_t kNoCollisionBody = 940;
constexpr foundation::Fixed kJetFlatScale = foundation::Fixed::Raw(327);  // 0.005
constexpr foundation::Units kCutLightRange{300000};
constexpr int32_t kRaceTextureAnimation = 36;
constexpr uint32_t kSoundMuted = 0x8;

// The cast holds only as long as the list node is the first thing in an instance.
b3d::B3DInst* InstOf(ListNode* n) { return reinterpret_cast<b3d::B3DInst*>(n); }

// The role bits live in a signed 16-bit field. Going through uint16_t keeps a set top bit from
// spreading: 0x8000 reads back as 0x8000, not as 0xFFFF8000.
uint32_t Role(const b3d::B3DInst* inst) { return static_cast<uint16_t>(inst->markerSpare); }
void SetRole(b3d::B3DInst* inst, uint32_t role) {
  inst->markerSpare = static_cast<int16_t>(static_cast<uint16_t>(role));
}

// Overwrites the whole role, so it has to run before the doorway and turret functions add their
// bits to it.
void SetJob(b3d::B3DInst* inst, int32_t cut, int32_t path, uint32_t role) {
  inst->job.cutId = cut;
  inst->job.pathIndex = path;
  SetRole(inst, role);
}

// The instance's job must be filled in before this call, since the hook is given nothing but the
// instance.
void StartJob(const SAState& state, b3d::B3DInst* inst) {
  if (state.bodies.startJob != nullptr) state.bodies.startJob(state.bodies.context, inst);
}

// A new instance with `body` under `parent` (left alone when null).
b3d::B3DInst* NewPart(SAState& state, int32_t body, b3d::B3DInst* parent) {
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(*state.b3d);
  if (inst == nullptr) return nullptr;
  foundation::MatrixIdentity(inst->rotation);
  SA_GiveInstBody(state, inst, body);
  if (parent != nullptr) b3d::B3D_InstAddToInst(*state.b3d, inst, parent);
  return inst;
}

// Places a cut (or sub-cut) so that `path` lies at its parent's origin,
// unless it is placed already.
void PlaceAtPath(b3d::J3DCut& cut, const b3d::J3DPath& path) {
  if ((cut.flags & b3d::kCutPlaced) != 0) return;
  foundation::Vector3 offset{};
  // A first position of (100, 0, -50) gives the offset (-100, 0, 50); a path without positions
  // leaves it zero. The sign is changed in 64 bits because the negated lowest int32_t does not fit
  // in 32.
  if (path.positionCount > 0 && path.positions != nullptr)
    offset = {Sat32(-int64_t{path.positions[0].x}), Sat32(-int64_t{path.positions[0].y}),
              Sat32(-int64_t{path.positions[0].z})};
  foundation::Matrix3 identity;
  foundation::MatrixIdentity(identity);
  b3d::B3D_CutSetPos(cut, offset);
  b3d::B3D_CutSetRot(cut, identity);
}

// A light is an instance as well: it goes into the parent's child list like any other part.
// Without a parent it stays loose and the caller holds the only pointer.
b3d::B3DInst* NewCutLight(SAState& state, b3d::B3DInst* parent) {
  b3d::B3DLight* light = b3d::B3D_LightAlloc(*state.b3d);
  if (light == nullptr) return nullptr;
  b3d::B3D_LightSetAttenuation(*state.b3d, light, kFixOne, 0, 8 * kFixOne);
  if (parent != nullptr) b3d::B3D_InstAddToInst(*state.b3d, light, parent);
  return light;
}

// Reads the jet flag that SA_SetBodyRoleFlags sets, so it has to run after that function.
void MarkJetParts(SpaceObject* o, const b3d::B3DInst* inst) {
  if (o != nullptr && (inst->flags2 & kInst2EngineJet) != 0) o->flags2 |= kFlags2JetParts;
}

// Docks and factories share the station record. An object without a type record, or of another
// main type, counts as race 0.
int32_t DefaultRace(const SAState& state, const SpaceObject* o) {
  const TypeRecord* r = o != nullptr ? GetTypeRecord(state.types, o->mainType, o->subType) : nullptr;
  if (r == nullptr) return 0;
  if (o->mainType == kMainDock || o->mainType == kMainFactory) return r->station.defaultRace;
  if (o->mainType == kMainShip) return r->ship.defaultRace;
  return 0;
}

// The path index an instance's job follows in `cut`, or -1.
bool Follows(const b3d::B3DInst* inst, int32_t cut, int32_t path, int32_t body) {
  // All three have to match, so an instance whose body was swapped after it was built no longer
  // counts as following its path.
  return inst->job.cutId == cut && inst->job.pathIndex == path && inst->bodyId == body;
}

// Looks at direct children only; a part that was hung under a father path is not found from the
// top instance.
b3d::B3DInst* ChildFollowing(b3d::B3DInst* parent, int32_t cut, int32_t path, int32_t body) {
  for (ListNode* n = parent->children.head(); !ListHead::isEnd(n); n = n->next) {
    if (Follows(InstOf(n), cut, path, body)) return InstOf(n);
  }
  return nullptr;
}

const ShipType* ShipTypeOf(const SAState& state, const SpaceObject* ship) {
  if (ship == nullptr || ship->mainType != kMainShip) return nullptr;
  const TypeRecord* r = GetTypeRecord(state.types, kMainShip, ship->subType);
  return r != nullptr ? &r->ship : nullptr;
}

// The sums are formed in 64 bits, so that they cannot overflow before Sat32 sees them.
Vec3 Add(const Vec3& a, const foundation::Vector3& b) {
  return {Sat32(int64_t{a[0]} + b.x), Sat32(int64_t{a[1]} + b.y), Sat32(int64_t{a[2]} + b.z)};
}

}  // namespace

// Walks the cut's paths in index order and adds what they call for below `parent`. Returns null
// only when the engine, the cut, its path table or a new parent is missing; a single part that
// cannot be made is skipped and the rest is still built.
b3d::B3DInst* SA_BuildCutInstances(SAState& state, int32_t cutId, b3d::B3DInst* parent,
                                   SpaceObject* o) {
  if (state.b3d == nullptr) return nullptr;
  b3d::B3DEngine& engine = *state.b3d;
  b3d::J3DCut* cut = b3d::J3D_GetCut(engine, cutId);
  if (cut == nullptr || cut->paths == nullptr) return nullptr;
  // Without a parent the cut gets a root of its own, attached to nothing, which the caller
  // receives as the result.
  if (parent == nullptr) {
    parent = b3d::B3D_InstAlloc(engine);
    if (parent == nullptr) return nullptr;
    foundation::MatrixIdentity(parent->rotation);
    parent->parent = nullptr;
  }
  for (int32_t i = 0; i < cut->pathCount; ++i) {
    const b3d::J3DPath& path = cut->paths[i];
    const int32_t body = path.bodyId;
    // Has to come before the comparison with the parent's body: a parent whose body id equals the
    // free slot mark would otherwise be placed by an empty path.
    if (body == b3d::kPathFreeSlot) continue;
    if (body == parent->bodyId) {
      // The path places the parent itself.
      PlaceAtPath(*cut, path);
      SA_SetBodyRoleFlags(parent);
      MarkJetParts(o, parent);
      SA_AddDoorwayParts(state, parent);
      SA_AddTurretParts(state, parent);
      // The job is written field by field here. SetJob would wipe the role bits that the doorway
      // and turret calls just above may have set on the parent.
      parent->job.cutId = cutId;
      parent->job.pathIndex = i;
      if (body == kNoCollisionBody) parent->flags |= kInstNoModelCollision;
      continue;
    }
    if (body == b3d::kPathPlainLight || (body >= 1000 && body <= 1999)) {
      uint32_t kind = b3d::kInstPointLight;
      foundation::Units range = kCutLightRange;
      const b3d::LightType* type = nullptr;
      if (body != b3d::kPathPlainLight) {
        // Bodies 1000 to 1999 select the light types 0 to 999: body 1005 is type 5. An entry of
        // kind 0 makes no light.
        type = &engine.lightTypes[static_cast<size_t>(body - 1000)];
        if (type->kind == 0) continue;
        // Kinds 1, 2 and 3 choose one flag each and replace the point light default; other kinds
        // add none. A nonzero values[3] replaces the default range.
        kind = type->kind == 1 ? 0x800000u : type->kind == 2 ? 0x400000u : type->kind == 3 ? 0x10u : 0u;
        if (type->values[3] != 0) range = foundation::Units(type->values[3]);
      }
      b3d::B3DInst* light = NewCutLight(state, parent);
      if (light == nullptr) continue;
      b3d::B3D_LightSetRange(engine, light, range);
      light->flags |= kind;
      // A positive values[1] serves twice: it switches the shadows on and is their range as a raw
      // fixed-point number.
      if (type != nullptr && type->values[1] > 0) {
        light->flags |= b3d::kInstShadows;
        light->shadowRange = foundation::Fixed::Raw(type->values[1]);
      }
      if (type != nullptr && type->values[0] > 0) light->flags |= b3d::kLightTypeValue;
      SetJob(light, cutId, i, kRoleCutPart);
      StartJob(state, light);
      continue;
    }
    if (body == kNoInstanceBody) continue;
    // A father that is not built (yet) leaves the part at the top of the
    // cut's tree, where it is freed with the object, rather than loose.
    b3d::B3DInst* under = parent;
    // Paths are built in index order, so a father is found only if its index is lower. With path 5
    // naming father 7, part 5 hangs directly under `parent`, and stays there when 7 is built.
    if (path.father >= 0) {
      if (b3d::B3DInst* father = b3d::jobs::B3D_FindInstByPathSerial(engine, parent, path.father))
        under = father;
    }
    b3d::B3DInst* part = NewPart(state, body, under);
    if (part == nullptr) continue;
    // Comes before the doorway and turret calls below, which add their bits to the role set here.
    SetJob(part, cutId, i, kRoleCutPart);
    SA_SetBodyRoleFlags(part);
    MarkJetParts(o, part);
    // Bodies of these two kinds get no collision box; the dock slot gets its box but is left out
    // of model collision.
    if (!SA_Is2DBody(body) && !SA_Is2D2Body(body)) {
      SA_MakeBoxModel(state, part);
      if (body == kDockSlotBody) part->flags |= kInstNoModelCollision;
    }
    StartJob(state, part);
    SA_AddDoorwayParts(state, part);
    SA_AddTurretParts(state, part);
    // The flag was set by SA_SetBodyRoleFlags above. The jet starts almost flat: its first two
    // scale factors are one, the third is 0.005.
    if ((part->flags2 & kInst2EngineJet) != 0) {
      part->ownerWord = path.custom;  // the jet mask
      b3d::B3D_InstSetScale(part, foundation::Fixed::One(), foundation::Fixed::One(), kJetFlatScale);
    }
  }
  return parent;
}

// Frees the parts below the object's instance but not the instance itself, so another cut can be
// built under it.
void SA_FreeCutInstances(SAState& state, SpaceObject* o) {
  if (o == nullptr || o->inst == nullptr || state.b3d == nullptr) return;
  // The object's extension still points at this light. Freeing it with the other children would
  // leave that pointer dangling.
  const b3d::B3DInst* kept = nullptr;
  if (const auto* e = ExtAs<SunExt>(o)) kept = e->light;
  else if (const auto* e = ExtAs<PlanetExt>(o)) kept = e->light;
  else if (const auto* e = ExtAs<ShipExt>(o)) kept = e->playerLight;
  else if (const auto* e = ExtAs<BulletExt>(o)) kept = e->light;
  for (ListNode* n = o->inst->children.head(), *next = nullptr; !ListHead::isEnd(n); n = next) {
    // Read before the free, which may destroy the node that holds the link.
    next = n->next;
    if (InstOf(n) != kept) b3d::B3D_InstFree(*state.b3d, InstOf(n));
  }
}

// Hangs the parts of the doorway's sub-cut under `n`. Nothing happens for a body without a row,
// for a row whose fourth cut is 0 or for a missing cut.
void SA_AddDoorwayParts(SAState& state, b3d::B3DInst* n) {
  if (n == nullptr || state.b3d == nullptr) return;
  const DoorwayRow* row = SA_FindDoorwayRow(n->bodyId);
  if (row == nullptr || row->cuts[3] == 0) return;
  b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, row->cuts[3]);
  if (cut == nullptr || cut->paths == nullptr) return;
  // Adds a bit to the role instead of setting it, so that what SetJob stored before is kept.
  SetRole(n, Role(n) | 4);
  n->flags &= ~kInstDropLastLod;
  for (int32_t i = 0; i < cut->pathCount; ++i) {
    const int32_t body = cut->paths[i].bodyId;
    // The path with n's own body is skipped because `n` already stands for it.
    if (body == b3d::kPathFreeSlot || body == n->bodyId) continue;
    b3d::B3DInst* part = NewPart(state, body, n);
    if (part == nullptr) continue;
    SetJob(part, cut->id, i, kRoleDoorPart);
    part->flags |= kInstDropLastLod;
    SA_MakeBoxModel(state, part);
    StartJob(state, part);
  }
}

// Works like the doorway parts but takes the sub-cut from the turret table and places it so that
// the path with n's own body lies at the origin.
void SA_AddTurretParts(SAState& state, b3d::B3DInst* n) {
  if (n == nullptr || state.b3d == nullptr) return;
  const TurretBodyRow* row = SA_FindTurretBodyRow(n->bodyId);
  if (row == nullptr) return;
  b3d::J3DCut* cut = b3d::J3D_GetCut(*state.b3d, row->subCut);
  if (cut == nullptr || cut->paths == nullptr) return;
  SetRole(n, Role(n) | 8);
  n->flags &= ~kInstDropLastLod;
  for (int32_t i = 0; i < cut->pathCount; ++i) {
    const b3d::J3DPath& path = cut->paths[i];
    if (path.bodyId == n->bodyId) {
      PlaceAtPath(*cut, path);
      continue;
    }
    if (path.bodyId < 0) continue;
    b3d::B3DInst* part = NewPart(state, path.bodyId, n);
    if (part == nullptr) continue;
    // The job names the sub-cut and not the cut `n` belongs to; SA_GetLaserMountInst searches the
    // turret's children by these values.
    SetJob(part, cut->id, i, kRoleTurretPart);
    SA_MakeBoxModel(state, part);
    StartJob(state, part);
  }
}

void SA_SetBodyRoleFlags(b3d::B3DInst* n) {
  if (n == nullptr) return;
  const int32_t body = n->bodyId;
  // The first kind that matches decides. The first branch leaves kInstDropLastLod as it is, the
  // other three clear it; the jet test below is independent of the chain.
  if (SA_Is2DBody(body)) {
    n->flags |= 0x4000;
  } else if (SA_Is2D2Body(body)) {
    n->flags = (n->flags & ~kInstDropLastLod) | 0x10000000;
  } else if (SA_Is2DYBody(body)) {
    n->flags = (n->flags & ~kInstDropLastLod) | 0x200;
  } else if (SA_IsFCBody(body)) {
    n->flags = (n->flags & ~kInstDropLastLod) | 0x20;
  }
  if (SA_IsEngineJetBody(body)) n->flags2 |= kInst2EngineJet;
}

void SA_SetRaceTextures(SAState& state, const SpaceObject* o, b3d::B3DInst* n) {
  if (n == nullptr || state.b3d == nullptr) return;
  // The mask 0x10004020 joins 0x10000000, 0x4000 and 0x20, three of the four flags
  // SA_SetBodyRoleFlags gives. Bodies flagged 0x200 are not in it and do get the race texture.
  if ((n->flags & b3d::kInstCollisionModel) != 0 && n->bodyId >= 0 &&
      (n->flags & 0x10004020u) == 0 && (n->flags2 & kInst2EngineJet) == 0)
    b3d::B3D_InstSetTexAnim(*state.b3d, n, kRaceTextureAnimation,
                            SA_RaceTexture(DefaultRace(state, o)));
  // The children are visited even when `n` itself was passed over, since parts below it may still
  // qualify.
  for (ListNode* c = n->children.head(); !ListHead::isEnd(c); c = c->next)
    SA_SetRaceTextures(state, o, InstOf(c));
}

void SA_SetGroup(SAState& state, SpaceObject* o, int32_t group) {
  if (o == nullptr) return;
  o->group = static_cast<int16_t>(group);
  if (o->inst == nullptr) return;
  // Only direct children are examined. The swap goes one way: a later change to another group
  // alters the flags below but not the bodies.
  if (o->mainType == kMainFactory && group == 10) {
    for (ListNode* n = o->inst->children.head(); !ListHead::isEnd(n); n = n->next) {
      b3d::B3DInst* child = InstOf(n);
      if (!SA_IsGroup10FactoryPart(child->bodyId)) continue;
      SA_GiveInstBody(state, child, kGroup10PartBody);
      // Made after the swap, because the box has to belong to the new body.
      SA_MakeBoxModel(state, child);
    }
  }
  // The flag says "not group 10", so it is cleared for group 10 and set for the others, throughout
  // the tree. The bits travel as an argument because the lambda captures nothing.
  if (group == 10) {
    b3d::B3D_InstTreeForEach(o->inst, [](b3d::B3DInst* i, uint32_t bits) { i->flags2 &= ~bits; },
                             kInst2NotGroup10);
  } else {
    b3d::B3D_InstTreeForEach(o->inst, [](b3d::B3DInst* i, uint32_t bits) { i->flags2 |= bits; },
                             kInst2NotGroup10);
  }
}

// --- Cockpits and mounts --------------------------------------------------------

b3d::B3DInst* SA_GetCockpitInst(const SAState& state, const SpaceObject* ship, int32_t i) {
  const ShipType* type = ShipTypeOf(state, ship);
  if (type == nullptr || ship->inst == nullptr) return nullptr;
  // A ship built without a cut is a single instance, which then stands for any cockpit index; the
  // index is only checked for ships with a cut.
  if (ship->cutId == 0) return ship->inst;
  if (i < 0 || i >= type->cockpitCount) return nullptr;
  const CockpitEntry& entry = type->cockpits[static_cast<size_t>(i)];
  if (Follows(ship->inst, ship->cutId, entry.cutPath, entry.body)) return ship->inst;
  return ChildFollowing(ship->inst, ship->cutId, entry.cutPath, entry.body);
}

// Gives the cockpit's mount point in the ship's own axes. On failure the result is 0 and `out`
// holds zeros.
int32_t SA_GetCockpitLocalPos(const SAState& state, const SpaceObject* ship, int32_t i, Vec3* out) {
  if (out != nullptr) *out = Vec3{};
  b3d::B3DInst* inst = SA_GetCockpitInst(state, ship, i);
  if (inst == nullptr || state.b3d == nullptr) return 0;
  const b3d::B3DBody* body = b3d::B3D_GetBody(*state.b3d, inst->bodyId);
  if (body == nullptr || body->markers.direction2Count <= 0 || body->markers.direction2 == nullptr)
    return 0;
  // The mount is a point of the unit body: a part of the size.
  const int32_t* p = body->markers.direction2[0].position;
  // A marker coordinate is a fixed-point fraction of the body's size: raw 32768 is one half, so
  // with a size of 1000 it becomes 500.
  auto scaled = [&](int32_t v) { return (foundation::Fixed::Raw(v) * inst->size).value(); };
  Vec3 pos = {scaled(p[0]), scaled(p[1]), scaled(p[2])};
  // A cockpit on a part is turned and shifted by that part into the ship's frame. One step is
  // enough, because SA_GetCockpitInst returns either the ship's instance or a direct child of it.
  if (inst != ship->inst) {
    foundation::Vector3 turned;
    foundation::VectorMulMatrix(inst->rotation, {pos[0], pos[1], pos[2]}, turned);
    pos = Add({turned.x, turned.y, turned.z}, inst->position);
  }
  if (out != nullptr) *out = pos;
  return 1;
}

int32_t SA_GetCockpitLocalRot(const SAState& state, const SpaceObject* ship, int32_t i,
                              foundation::Matrix3* out) {
  b3d::B3DInst* inst = SA_GetCockpitInst(state, ship, i);
  if (out != nullptr) foundation::MatrixIdentity(*out);
  if (inst == nullptr) return 0;
  // A cockpit on the ship's own instance keeps the identity: its rotation relative to the ship is
  // none.
  if (inst != ship->inst && out != nullptr) *out = inst->rotation;
  return 1;
}

int32_t SA_GetCockpitPos(const SAState& state, const SpaceObject* ship, int32_t i, Vec3* out) {
  const Vec3 shipPos = SA_ObjectPos(ship);
  Vec3 local;
  // Without a mount point the ship's own position is handed out together with 0, so a caller that
  // ignores the result still gets a place at the ship.
  if (SA_GetCockpitLocalPos(state, ship, i, &local) == 0) {
    if (out != nullptr) *out = shipPos;
    return 0;
  }
  foundation::Vector3 turned;
  // The ship and its instance cannot be null here, since SA_GetCockpitLocalPos would have failed
  // without them.
  foundation::VectorMulMatrix(ship->inst->rotation, {local[0], local[1], local[2]}, turned);
  if (out != nullptr) *out = Add(shipPos, turned);
  return 1;
}

int32_t SA_GetCockpitRotation(const SAState& state, const SpaceObject* ship, int32_t i,
                              foundation::Matrix3* out) {
  foundation::Matrix3 local;
  const int32_t found = SA_GetCockpitLocalRot(state, ship, i, &local);
  if (out == nullptr) return found;
  if (ship == nullptr || ship->inst == nullptr) {
    foundation::MatrixIdentity(*out);
    return 0;
  }
  // Falls back to the ship's own rotation and still answers 0.
  if (found == 0) {
    *out = ship->inst->rotation;
    return 0;
  }
  // The part's rotation comes first and the ship's second, the same order in which
  // SA_GetCockpitPos turns the mount point.
  foundation::MatrixMultiply(local, ship->inst->rotation, *out);
  return 1;
}

// Finds the instance that carries mount `j` of turret `t` in up to two steps: the part in the
// ship's cut, then the part of its turret sub-cut. Unlike the cockpit lookup it gives null for a
// ship without a cut.
b3d::B3DInst* SA_GetLaserMountInst(const SAState& state, const SpaceObject* ship, int32_t t,
                                   int32_t j) {
  const ShipType* type = ShipTypeOf(state, ship);
  if (type == nullptr || ship->inst == nullptr || ship->cutId == 0) return nullptr;
  if (t < 0 || t >= type->turretCount) return nullptr;
  const TurretEntry& turret = type->turrets[static_cast<size_t>(t)];
  // The count comes from the type's data, so the index is also held within the size of the mount
  // array.
  if (j < 0 || j >= turret.mountCount || j >= kMaxMounts) return nullptr;
  const MountEntry& mount = turret.mounts[static_cast<size_t>(j)];
  b3d::B3DInst* inst = Follows(ship->inst, ship->cutId, mount.cutPath, mount.body)
                           ? ship->inst
                           : ChildFollowing(ship->inst, ship->cutId, mount.cutPath, mount.body);
  // A negative sub-body means the mount sits on the part itself, and the second step is left out.
  if (inst == nullptr || mount.subBody < 0) return inst;
  const TurretBodyRow* row = SA_FindTurretBodyRow(inst->bodyId);
  if (row == nullptr) return nullptr;
  return ChildFollowing(inst, row->subCut, mount.subIndex, mount.subBody);
}

// --- Player object and sounds ------------------------------------------------------

void SA_MakePlayerObject(SAState& state, SpaceObject* o, bool on) {
  if (o == nullptr) return;
  auto* ship = ExtAs<ShipExt>(o);
  if (on) {
    o->flags |= 0x40002;
    // The light is made only when the ship has none, so switching on twice does not allocate a
    // second one.
    if (ship != nullptr && ship->playerLight == nullptr && state.b3d != nullptr) {
      b3d::B3DLight* light = b3d::B3D_LightAlloc(*state.b3d);
      if (light != nullptr) {
        b3d::B3D_LightSetColor(*state.b3d, light, 255, 255, 255);
        light->flags |= 0x50;
        light->position = {0, 0, kFixOne};
        b3d::B3D_LightSetAttenuation(*state.b3d, light, kFixOne, 10 * kFixOne, 0);
        b3d::B3D_LightSetRange(*state.b3d, light, foundation::Units(1000000));
        ship->playerLight = light;
      }
    }
    o->viewScale = 0x4000;
    // With the effects off the object gets its flags and its light but is not entered as
    // `playerObject`.
    if (state.effectsOn != 0) {
      if (o->inst != nullptr) o->inst->flags3 |= kSoundMuted;
      state.playerObject = o;
    }
    return;
  }
  o->flags &= ~kObjectPlayer;
  if (ship != nullptr && ship->playerLight != nullptr && state.b3d != nullptr) {
    b3d::B3D_InstFree(*state.b3d, ship->playerLight);
    // Forgotten after the free, so that switching on again makes a new light and
    // SA_FreeCutInstances has no stale pointer to compare with.
    ship->playerLight = nullptr;
  }
  if (o->inst != nullptr) {
    o->inst->flags &= ~b3d::kInstInvisible;
    o->inst->flags3 &= ~kSoundMuted;
  }
  // Another object may have become the player in the meantime; its entry must not be wiped.
  if (state.playerObject == o) state.playerObject = nullptr;
}

void SA_PlayObjectSound(SAState& state, const SpaceObject* o, int32_t id) {
  if (o == nullptr || o->inst == nullptr || state.sounds.playAtInst == nullptr) return;
  if (SA_IsAudible(state, o) != 0) state.sounds.playAtInst(state.sounds.context, o->inst, id);
}

void SA_GiveInstBody(const SAState& state, b3d::B3DInst* inst, int32_t body, int32_t variant) {
  // The hook comes first, then the engine. When there is no engine or it answers 0, the body id is
  // still recorded, so lookups that compare bodies keep working. The variant reaches only the
  // hook.
  if (state.bodies.setBody != nullptr) {
    state.bodies.setBody(state.bodies.context, inst, body, variant);
  } else if (state.b3d == nullptr || b3d::B3D_InstSetBody(*state.b3d, inst, body) == 0) {
    inst->bodyId = body;
  }
}

void SA_MakeBoxModel(const SAState& state, b3d::B3DInst* inst) {
  // Does nothing while the hook is unset, so callers need no test of their own.
  if (state.bodies.makeCollisionModel != nullptr)
    state.bodies.makeCollisionModel(state.bodies.context, inst, CollisionShape::Box, 0, 0, 0);
}

void SA_GiveMissileTypeBody(SAState& state, SpaceObject* missile) {
  if (missile == nullptr || missile->inst == nullptr || missile->mainType != kMainMissile) return;
  const TypeRecord* r = GetTypeRecord(state.types, kMainMissile, missile->subType);
  if (r == nullptr) return;
  SA_GiveInstBody(state, missile->inst, r->body, r->missile.instanceVariant);
  // A new body brings its own sound; the type's goes on in its place.
  if (r->missile.bodySound != 0 && state.bodies.setBodySound != nullptr)
    state.bodies.setBodySound(state.bodies.context, missile->inst, r->missile.bodySound, 0);
}

// --- After a display reset --------------------------------------------------------

void SA_SetObjectBodySounds(SAState& state, SpaceObject& o) {
  const ObjectBodyHooks& hooks = state.bodies;
  const TypeRecord* r = GetTypeRecord(state.types, o.mainType, o.subType);
  if (o.inst != nullptr && r != nullptr && hooks.setBodySound != nullptr) {
    int32_t sound = 0, range = 0;
    switch (o.mainType) {
      case kMainBullet:
        sound = r->bullet.bodySound;
        range = 10000;
        break;
      case kMainDock:
      case kMainFactory:
        sound = r->station.bodySound;
        break;
      case kMainShip:
        sound = r->ship.bodySound;
        break;
      case kMainMissile:
        sound = r->missile.bodySound;
        break;
      default:
        break;
    }
    // A type without a sound of its own makes no call, so the instance's present sound is left
    // alone. Only bullets pass a range; the others pass 0.
    if (sound != 0) hooks.setBodySound(hooks.context, o.inst, sound, range);
  }
  // Runs even if the object itself has no instance or no type record, so that the objects inside
  // it are still reached.
  if (ListHead* children = ChildrenOf(&o)) {
    for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next)
      SA_SetObjectBodySounds(state, *ObjectOfNode(n));
  }
}

namespace {
// The parts below `inst` that have a collision model, part below part.
void BoxTree(const SAState& state, b3d::B3DInst* inst) {
  b3d::WalkTree(inst, [&](b3d::B3DInst* o) {
    // The top instance is passed over because the callers have already given it its box.
    if (o == inst) return true;
    if ((o->flags & b3d::kInstCollisionModel) == 0) return false;
    SA_MakeBoxModel(state, o);
    return true;
  });
}
}  // namespace

void SA_SetupCollisionModels(SAState& state, SpaceObject& o) {
  const ObjectBodyHooks& hooks = state.bodies;
  b3d::B3DInst* inst = o.inst;
  if (inst != nullptr && hooks.makeCollisionModel != nullptr) {
    const TypeRecord* r = GetTypeRecord(state.types, o.mainType, o.subType);
    switch (o.mainType) {
      case kMainSector:
      case kMainSun:
        break;
      case kMainBullet:
        if (r != nullptr) {
          const BulletType& b = r->bullet;
          const auto* ext = ExtAs<BulletExt>(&o);
          const int32_t factor = ext != nullptr ? ext->lengthFactor : 0;
          // Flag 4 wins when both are set; with neither the shape is a cross. Without a bullet
          // extension the length factor is 0.
          const CollisionShape shape = (b.flags & 4) != 0   ? CollisionShape::Diamond
                                       : (b.flags & 8) != 0 ? CollisionShape::Box
                                                            : CollisionShape::Cross;
          hooks.makeCollisionModel(hooks.context, inst, shape, factor, b.halfA, b.halfB);
        }
        break;
      case kMainMissile:
        // A guided missile gets one fixed diamond of 20 by 10 by 10 and nothing for its parts;
        // other missiles get a box for themselves and for their parts.
        if ((o.flags & kObjectGuidedMissile) != 0) {
          hooks.makeCollisionModel(hooks.context, inst, CollisionShape::Diamond, 20 * kFixOne,
                                   10 * kFixOne, 10 * kFixOne);
        } else {
          SA_MakeBoxModel(state, inst);
          BoxTree(state, inst);
        }
        break;
      case kMainSpecial:
        // Only the instance itself gets a box here, its parts do not.
        SA_MakeBoxModel(state, inst);
        break;
      default:
        SA_MakeBoxModel(state, inst);
        BoxTree(state, inst);
        break;
    }
  }
  // Outside the switch on purpose: a sector gets no model of its own, but the objects in it still
  // need theirs.
  if (ListHead* children = ChildrenOf(&o)) {
    for (ListNode* n = children->head(); !ListHead::isEnd(n); n = n->next)
      SA_SetupCollisionModels(state, *ObjectOfNode(n));
  }
}

}  // namespace space
