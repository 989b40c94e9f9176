/*
 * Turns a live world into one flat list of claims and judges ownership from that list alone.
 * Collect walks the space objects and then the cockpits, noting the records each owns, the records
 * it only refers to and the scenes it owns. CheckOwnership runs its passes over the owned records
 * and scenes and returns the first conflict as text, while ClaimTreesOfOwnedRecords follows owned
 * and referred records up to their tops and marks those. The claims hold bare pointers into the
 * engines' records, so they are gathered anew in each call and must not outlive a change to the
 * world.
 */
#include "game/ownership.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "cockpit/cockpit_hud.h"
#include "foundation/hash_table.h"
#include "space/space_engine.h"
#include "space/record/space_object.h"

namespace game {
namespace {

struct Owner {
  bool cockpit = false;  // else a space object
  int32_t id = 0;
  bool sector = false;  // a space object that is a sector
  // Cockpits and space objects are numbered apart, so cockpit 3 and space object 3 are different
  // owners. The sector flag takes no part, as it only describes the object the id already names.
  bool operator==(const Owner& o) const { return cockpit == o.cockpit && id == o.id; }
};

// The record is never null: the collectors drop null pointers, so the passes below follow it
// without a test.
struct Owned {
  const b3d::B3DInst* record;
  Owner owner;
  // Placed by its owner in a sector's scene: a cockpit's grid.
  bool inSectorScene = false;
};

struct OwnedScene {
  const b3d::B3DScene* scene;
  Owner owner;
};

struct Claims {
  std::vector<Owned> owned;
  // Kept without an owner, because the check passes over these and only the claiming of trees
  // reads them.
  std::vector<const b3d::B3DInst*> referred;
  std::vector<OwnedScene> scenes;
};

std::string OwnerText(const Owner& o) {
  return (o.cockpit ? "cockpit " : "space object ") + std::to_string(o.id);
}

std::string RecordText(const b3d::B3DInst& r) {
  const char* kind = (r.flags & b3d::kInstCamera) != 0  ? "camera "
                     : (r.flags & b3d::kInstLight) != 0 ? "light "
                                                         : "instance ";
  return kind + std::to_string(r.id);
}

// Sorting makes the order of claims, and so which of two owners is named first, independent of the
// table's layout. Key 0 both starts and ends the walk, so it can't stand for an entry. A null
// table gives no keys.
std::vector<int32_t> SortedKeys(const foundation::HashTable* table) {
  std::vector<int32_t> keys;
  if (table == nullptr) return keys;
  for (int32_t k = foundation::HashNextKey(table, 0); k != 0; k = foundation::HashNextKey(table, k))
    keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  return keys;
}

void CollectSpace(const space::SAState& state, Claims& claims) {
  using namespace space;
  for (int32_t id : SortedKeys(state.objectsById)) {
    const SpaceObject* o = SA_GetObjectByID(state, id);
    if (o == nullptr) continue;
    Owner owner{false, o->id, o->mainType == kMainSector};
    auto own = [&](const b3d::B3DInst* r) {
      if (r != nullptr) claims.owned.push_back({r, owner});
    };
    auto refer = [&](const b3d::B3DInst* r) {
      if (r != nullptr) claims.referred.push_back(r);
    };
    own(o->inst);
    // A rider's second instance is its carrier's mount.
    if (o->carrier == nullptr) own(o->inst2);
    else refer(o->inst2);
    if (o->ext != nullptr) {
      if (const auto* sun = o->mainType == kMainSun ? ExtAs<SunExt>(o) : nullptr) own(sun->light);
      if (const auto* p = o->mainType == kMainPlanet ? ExtAs<PlanetExt>(o) : nullptr) own(p->light);
      if (const auto* s = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr) own(s->playerLight);
      if (const auto* b = o->mainType == kMainBullet ? ExtAs<BulletExt>(o) : nullptr) own(b->light);
      if (const auto* c = o->mainType == kMainCamera ? ExtAs<CameraExt>(o) : nullptr) refer(c->camera);
    }
    if (owner.sector) {
      const auto* sector = static_cast<const SectorObject*>(o);
      for (const b3d::B3DScene* s : {sector->spaceScene, sector->galaxyScene, sector->dustScene})
        if (s != nullptr) claims.scenes.push_back({s, owner});
    }
  }
}

void CollectCockpits(cockpit::CockpitManager& manager, Claims& claims) {
  using namespace cockpit;
  for (int32_t id : SortedKeys(manager.cockpits)) {
    auto* c = static_cast<Cockpit*>(foundation::HashGet(manager.cockpits, id));
    if (c == nullptr) continue;
    // Must come before the reads below, which take the cockpit's record pointers as this call
    // leaves them.
    RefreshCockpitRecords(manager, *c);
    const Owner owner{true, c->id, false};
    auto own = [&](const b3d::B3DInst* r, bool inSectorScene = false) {
      if (r != nullptr) claims.owned.push_back({r, owner, inSectorScene});
    };
    if (c->scene != nullptr) claims.scenes.push_back({c->scene, owner});
    // The grid is shown in the sector's scene, not the cockpit's; the
    // cockpit uses it only while its id still names it, so the sector may
    // free it with its scene.
    own(HudSlotInst(manager, c->grid.slot), true);
    own(c->camera);
    for (const b3d::B3DInst* light : c->lights) own(light);
    // The grid is told apart by its address and skipped, since it was claimed above; a second
    // claim would be reported as a conflict even though the owner is the same.
    for (const HudSlot* s : FixedHudSlots(*c))
      if (s != &c->grid.slot) own(HudSlotInst(manager, *s));
    for (int32_t i = 0; c->bodies.slots != nullptr && i < c->bodies.count; ++i)
      own(HudSlotInst(manager, c->bodies.slots[i]));
    for (const b3d::B3DInst* r : {c->sectorCamera, c->galaxyCamera, c->dustCamera})
      if (r != nullptr) claims.referred.push_back(r);
  }
}

Claims Collect(const OwnedWorld& world) {
  Claims claims;
  if (world.space != nullptr) CollectSpace(*world.space, claims);
  if (world.cockpits != nullptr && world.cockpits->cockpits != nullptr)
    CollectCockpits(*world.cockpits, claims);
  return claims;
}

}  // namespace

std::string CheckOwnership(const OwnedWorld& world) {
  const Claims claims = Collect(world);
  std::unordered_map<const b3d::B3DInst*, Owner> owners;
  for (const Owned& c : claims.owned) {
    auto [at, fresh] = owners.emplace(c.record, c.owner);
    // Any second claim is a fault, even by the same owner: a ship without a carrier whose two
    // instance pointers are equal is reported as belonging to itself twice.
    if (!fresh) {
      return RecordText(*c.record) + " belongs to " + OwnerText(at->second) + " and to " +
             OwnerText(c.owner);
    }
  }
  std::unordered_map<const b3d::B3DScene*, std::vector<Owner>> sceneOwners;
  for (const OwnedScene& s : claims.scenes) sceneOwners[s.scene].push_back(s.owner);
  for (const auto& [scene, list] : sceneOwners) {
    // One cockpit is enough to compare with, since any other owner in the list, sector or second
    // cockpit, differs from it. With space object 1 and cockpit 2 on one scene, the message names
    // cockpit 2 first.
    const auto cockpit = std::find_if(list.begin(), list.end(), [](const Owner& o) { return o.cockpit; });
    if (cockpit == list.end()) continue;  // sectors may share a scene
    for (const Owner& o : list) {
      if (!(o == *cockpit)) {
        return "scene " + std::to_string(scene->id) + " belongs to " + OwnerText(*cockpit) +
               " and to " + OwnerText(o);
      }
    }
  }
  // Needs the owners map complete, because the record above may be claimed later in the list than
  // the one below it.
  for (const Owned& c : claims.owned) {
    // Up the tree to the first camera: whoever frees a record above frees
    // this one with it.
    for (const b3d::B3DInst* up = c.record->parent; up != nullptr; up = up->parent) {
      // Tested before the lookup, so a camera above is itself not held against the record, whoever
      // owns it.
      if ((up->flags & b3d::kInstCamera) != 0) break;
      const auto it = owners.find(up);
      // An ancestor of the same owner doesn't end the walk: a light below its own ship's instance
      // is still caught if that instance hangs below another ship's.
      if (it != owners.end() && !(it->second == c.owner)) {
        return RecordText(*c.record) + " of " + OwnerText(c.owner) + " lies inside " +
               RecordText(*up) + " of " + OwnerText(it->second);
      }
    }
    const b3d::B3DScene* scene = c.record->scene;
    const auto in = scene != nullptr ? sceneOwners.find(scene) : sceneOwners.end();
    // A record in no scene, or in one that nobody claimed, has nothing to conflict with.
    if (in == sceneOwners.end()) continue;
    for (const Owner& o : in->second) {
      // Each owner of the scene has to accept the record. In a scene of sector 1, the instance of
      // ship 4 passes as a space object's and a cockpit's grid passes by its flag, but a cockpit's
      // camera does not.
      if (o == c.owner || (o.sector && (!c.owner.cockpit || c.inSectorScene))) continue;
      return RecordText(*c.record) + " of " + OwnerText(c.owner) + " lies in scene " +
             std::to_string(scene->id) + " of " + OwnerText(o);
    }
  }
  return {};
}

void ClaimTreesOfOwnedRecords(const OwnedWorld& world) {
  const Claims claims = Collect(world);
  auto keep = [](const b3d::B3DInst* r) {
    // Goes to the very top, through cameras too, unlike the walk in the check.
    const b3d::B3DInst* top = r;
    while (top->parent != nullptr) top = top->parent;
    auto* t = const_cast<b3d::B3DInst*>(top);
    // Only a top that is pending and not yet claimed gets the mark; others keep their flags, so
    // meeting the same tree again through another record changes nothing.
    if ((t->flags2 & (b3d::kInst2Pending | b3d::kInst2Claimed)) == b3d::kInst2Pending)
      t->flags2 |= b3d::kInst2Claimed;
  };
  for (const Owned& c : claims.owned) keep(c.record);
  for (const b3d::B3DInst* r : claims.referred) keep(r);
}

}  // namespace game
