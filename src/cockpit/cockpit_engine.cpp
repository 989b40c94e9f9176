/*
 * Creates, finds and frees cockpits and the manager that holds them in a hash table by id. A new
 * cockpit is constructed, given its scene, camera and lights, and listed last, so a failure on the
 * way is undone by the same release that ends a finished one. 3D records are kept as pointer and
 * id together, and the pointers are looked up again by id after a script has run. During an update
 * manager.updating marks the cockpit in use, which makes its deletion wait. Hooks let the space
 * engine read the active cockpit and report hits, missiles and vanishing objects.
 */
#include "cockpit/cockpit_engine.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/text3d.h"
#include "cockpit/cockpit_gauges.h"
#include "cockpit/cockpit_hud.h"
#include "foundation/clock.h"
#include "foundation/memory.h"
#include "script/value_ops.h"
#include "shell/exit_game.h"
#include "space/space_engine.h"

namespace cockpit {
namespace {

constexpr uint32_t kCockpitCameraFlags = 0x24;
constexpr uint32_t kCockpitLightFlags = 0x800000;
constexpr int32_t kHitShakeMs = 1000;
constexpr int32_t kGridBody = 481;
constexpr int32_t kCameraMessageBody = 260;
// Read by index together with the path words below; body 49 stands twice, with words 5 and 6, so a
// body number alone does not name a slot.
constexpr std::array<int32_t, kSixBodies> kSixBodyIds = {481, 705, 49, 49, 456, 113};
constexpr std::array<int32_t, kSixBodies> kSixBodyPaths = {2, 3, 5, 6, 7, 8};

// One for the process, outside the manager; CockpitManagerNew resets it so that a new run starts
// with an empty one.
BayDoor gBayDoor;

// At exit the machine is freed after the manager and takes the answer with
// it.
void ExitFreeManager(void* manager) {
  CockpitManagerFree(*static_cast<CockpitManager*>(manager), nullptr);
}

b3d::B3DInst* NewSlotInst(CockpitManager& manager) {
  return manager.env.b3d != nullptr ? b3d::B3D_InstAlloc(*manager.env.b3d) : nullptr;
}

void InitSlot(CockpitManager& manager, HudSlot& slot, int32_t body, bool withInstance) {
  slot = HudSlot{};
  slot.inst = withInstance ? NewSlotInst(manager) : nullptr;
  slot.instId = slot.inst != nullptr ? slot.inst->id : 0;
  slot.body = body;
}

// The slot's instance while its id still names it.
b3d::B3DInst* SlotInst(const CockpitManager& manager, const HudSlot& slot) {
  if (manager.env.b3d == nullptr || slot.inst == nullptr) return nullptr;
  // The pointer is compared with what the id finds and not read through, because a freed instance
  // may leave it dangling.
  return b3d::B3D_FindObject(*manager.env.b3d, slot.instId) == slot.inst ? slot.inst : nullptr;
}

// The record with its HUD slots; no scene yet. A cockpit read from a saved
// game gets its slots' instances from the game instead.
void ConstructCockpit(CockpitManager& manager, Cockpit& c, bool withInstances) {
  const int32_t now = GameTime(manager);
  const bool n = withInstances;
  InitSlot(manager, c.grid.slot, kGridBody, n);
  for (int i = 0; i < kSixBodies; ++i) {
    InitSlot(manager, c.six.slots[static_cast<size_t>(i)], kSixBodyIds[static_cast<size_t>(i)], n);
    c.six.slots[static_cast<size_t>(i)].word = kSixBodyPaths[static_cast<size_t>(i)];
    // The order list and the back pointers below lead into this very record or to it, so a
    // constructed cockpit must not be copied or moved to another address.
    c.six.order[static_cast<size_t>(i)] = &c.six.slots[static_cast<size_t>(i)];
  }
  InitSlot(manager, c.cameraMessage.slot, kCameraMessageBody, n);
  for (HudSlot& s : c.markers.slots) InitSlot(manager, s, -1, n);
  for (HudSlot& s : c.guideArrows.slots) InitSlot(manager, s, -1, n);
  for (HudSlot& s : c.messagePanel.slots) InitSlot(manager, s, -1, n);
  for (HudSlot& s : c.navMapPanel.slots) InitSlot(manager, s, -1, n);
  // Timers start at the present game time; with 0, elapsed times would count from the start of the
  // game clock.
  c.messagePanel.startTime = c.navMapPanel.startTime = now;
  c.markers.warningStart = c.markers.landingStart = now;
  // No native switches the guide arrows; they are on from the start.
  c.guideArrows.flag = 1;
  foundation::MatrixIdentity(c.viewMatrix);
  c.hitShakeEnd = now;
  c.secondShakeEnd = now;
  c.overSpeedStart = now;
  c.grid.cockpit = &c;
  c.bodies.cockpit = &c;
  c.six.cockpit = &c;
  c.cameraMessage.cockpit = &c;
  c.markers.cockpit = &c;
  c.guideArrows.cockpit = &c;
}

// The cockpit's own scene with its camera and 16 lights; false when any of
// them cannot be made (what was made is freed by the cockpit's release).
bool CreateCockpitScene(CockpitManager& manager, Cockpit& c) {
  b3d::B3DEngine* e = manager.env.b3d;
  if (e == nullptr) return false;
  c.scene = b3d::B3D_SceneAlloc(*e);
  if (c.scene == nullptr) return false;
  // Each id is stored right after its allocation. CockpitFree looks the pointers up by id first,
  // so a record whose id was not stored would be lost when a later step fails.
  c.sceneId = c.scene->id;
  c.scene->name = foundation::ReplaceString(c.scene->name, "Cockpit Scene");
  c.scene->systemScale = 0.01f;
  c.camera = b3d::B3D_CameraAlloc(*e);
  if (c.camera == nullptr) return false;
  c.cameraId = c.camera->id;
  c.camera->cameraFlags = kCockpitCameraFlags;
  c.camera->priority = 0;
  b3d::B3D_CameraAddToScene(*e, c.scene, c.camera);
  c.camera->position = {};
  foundation::MatrixIdentity(c.camera->rotation);
  for (size_t i = 0; i < c.lights.size(); ++i) {
    b3d::B3DInst*& light = c.lights[i];
    light = b3d::B3D_LightAlloc(*e);
    if (light == nullptr) return false;
    c.lightIds[i] = light->id;
    light->position = {0, 0, 0x10000};
    light->lightColour[0] = light->lightColour[1] = light->lightColour[2] = 128;
    light->flags |= kCockpitLightFlags;
    foundation::MatrixIdentity(light->rotation);
  }
  return true;
}

void FreeSlot(const CockpitManager& manager, HudSlot& slot) {
  if (b3d::B3DInst* inst = SlotInst(manager, slot)) b3d::B3D_InstFree(*manager.env.b3d, inst);
  slot.inst = nullptr;
  slot.instId = 0;
  slot.shown = 0;
}

// Everything the cockpit owns: the HUD shown no more, the scene with its
// camera and the instances in it, the lights, the slots' instances. What a
// script has freed already is left alone.
void CockpitFree(CockpitManager& manager, Cockpit& c) {
  b3d::B3DEngine* e = manager.env.b3d;
  // Has to come first: a script may have freed the scene, the camera or a light, and the pointers
  // below would otherwise be stale.
  RefreshCockpitRecords(manager, c);
  c.grid.flag = 0;
  c.bodies.cockpitBodies = c.bodies.radarBody = c.bodies.displayBody = 0;
  c.markers.bodiesOn = 0;
  c.guideArrows.flag = 0;
  c.messagePanel.state = 0;
  c.navMapPanel.state = 0;
  ClearCockpitBodies(manager, c);
  // Tasks waiting for their text to pass go on with 0.
  ReleaseTextQueue(manager, c);
  std::vector<HudSlot*> slots = FixedHudSlots(c);
  if (e != nullptr) {
    // Slots and lights leave the scene first, so that freeing the scene
    // frees nothing twice.
    auto unhook = [&](b3d::B3DInst* inst) {
      // An instance hanging below another object stays there; just those placed directly in a
      // scene are taken out.
      if (inst != nullptr && inst->scene != nullptr && inst->parent == nullptr)
        b3d::B3D_InstDeleteFromScene(*e, inst, inst->scene);
    };
    for (HudSlot* s : slots) unhook(SlotInst(manager, *s));
    for (b3d::B3DInst* light : c.lights) unhook(light);
    // Has to be read before the scene is freed, since the camera goes with it and may not be
    // touched afterwards.
    const bool cameraInScene = c.camera != nullptr && c.scene != nullptr &&
                               c.camera->scene == c.scene;
    if (c.scene != nullptr) b3d::B3D_SceneFree(*e, c.scene);  // with what is in it
    // What went with the scene is looked up again by id, so that a camera
    // or light hung below another object, or named twice by a saved game,
    // is freed once.
    if (c.camera != nullptr && !cameraInScene && FindCamera(manager, c.cameraId) == c.camera)
      b3d::B3D_CameraFree(*e, c.camera);
    for (size_t i = 0; i < c.lights.size(); ++i) {
      if (c.lights[i] != nullptr && b3d::B3D_FindObject(*e, c.lightIds[i]) == c.lights[i])
        b3d::B3D_InstFree(*e, c.lights[i]);
    }
  }
  c.scene = nullptr;
  c.camera = nullptr;
  c.lights = {};
  c.sceneId = c.cameraId = 0;
  c.lightIds = {};
  // An instance that was freed along with another object is no longer found by its id, so its slot
  // is merely cleared.
  for (HudSlot* s : slots) FreeSlot(manager, *s);
  std::free(c.staticText);
  c.staticText = nullptr;
}

bool ViewIs(const Cockpit& c, int32_t mode) { return c.viewMode == mode; }

// The space engine's hooks reach the manager of the current run.
CockpitManager* HookManager(void* context) { return *static_cast<CockpitManager**>(context); }

}  // namespace

BayDoor& TheBayDoor() { return gBayDoor; }

// The pointers lead into the cockpit and last as long as it does. The list has 2 + 3 + 3 + 6 + 30
// + 4 = 48 entries, including slots without an instance.
std::vector<HudSlot*> FixedHudSlots(Cockpit& c) {
  std::vector<HudSlot*> slots = {&c.grid.slot, &c.cameraMessage.slot};
  for (HudSlot& s : c.messagePanel.slots) slots.push_back(&s);
  for (HudSlot& s : c.navMapPanel.slots) slots.push_back(&s);
  for (HudSlot& s : c.six.slots) slots.push_back(&s);
  for (HudSlot& s : c.markers.slots) slots.push_back(&s);
  for (HudSlot& s : c.guideArrows.slots) slots.push_back(&s);
  return slots;
}

int32_t GameTime(const CockpitManager& manager) {
  return manager.env.clock != nullptr ? manager.env.clock->gameClock : 0;
}

CockpitManager* CockpitManagerNew(CockpitManager& storage, const CockpitEnv& env) {
  // Overwrites the storage without freeing anything, so it must not hold a live manager. Its
  // address goes to the exit step below and has to stay valid until CockpitManagerFree.
  storage = CockpitManager{};
  storage.env = env;
  storage.cockpits = foundation::HashCreate();
  if (storage.cockpits == nullptr) return nullptr;
  // "Main16" at font scale 1: cells 13 wide and 16 (times the scale) high.
  if (env.b3d != nullptr) storage.hudFont = b3d::B3D_OpenFont(*env.b3d, "Main", 13, 16, 0x21);
  gBayDoor = BayDoor{};
  storage.radarFlag = 1;
  shell::SetExitStep(shell::ExitStep::FreeCockpitManager, ExitFreeManager, &storage);
  return &storage;
}

void CockpitManagerFree(CockpitManager& manager, script::ScriptHeap* heap) {
  if (manager.cockpits != nullptr) {
    for (int32_t key = foundation::HashNextKey(manager.cockpits, 0); key != 0;) {
      // Fetched while the current key is still in the table, so that the walk does not have to
      // step on from a removed key.
      const int32_t next = foundation::HashNextKey(manager.cockpits, key);
      // Removed before it is freed, so that a lookup by id made meanwhile cannot find a half-freed
      // cockpit.
      auto* c = static_cast<Cockpit*>(foundation::HashRemove(manager.cockpits, key));
      if (c != nullptr) {
        CockpitFree(manager, *c);
        delete c;
      }
      key = next;
    }
  }
  foundation::HashFree(manager.cockpits);
  manager.cockpits = nullptr;
  manager.activeCockpitId = 0;
  if (heap != nullptr) script::ReleaseValue(*heap, &manager.result);
  manager.result = script::MakeUndefined();
  // Unregisters the exit step, or the exit would free the manager a second time.
  shell::SetExitStep(shell::ExitStep::FreeCockpitManager, nullptr, nullptr);
}

Cockpit* CockpitAlloc(CockpitManager& manager) {
  if (manager.cockpits == nullptr) return nullptr;
  auto* c = new (std::nothrow) Cockpit;
  if (c == nullptr) return nullptr;
  ConstructCockpit(manager, *c, true);
  // A partly built scene goes through the full release, which copes with null parts; the cockpit
  // is not in the table yet, so no entry has to be undone.
  if (!CreateCockpitScene(manager, *c)) {
    CockpitFree(manager, *c);
    delete c;
    return nullptr;
  }
  c->id = foundation::HashAddUnique(manager.cockpits, c);
  // Id 0 is the table's failure answer, and FindCockpit likewise takes 0 to mean no cockpit.
  if (c->id == 0) {
    CockpitFree(manager, *c);
    delete c;
    return nullptr;
  }
  return c;
}

void CockpitDelete(CockpitManager& manager, Cockpit* cockpit) {
  // A cockpit already waiting for its update to end has left the table; a second deletion must not
  // free it under the running update.
  if (cockpit == nullptr || cockpit->freeAfterUpdate) return;
  // The entry goes only if it is this very record, so another cockpit listed under the same id
  // stays.
  if (foundation::HashGet(manager.cockpits, cockpit->id) == cockpit)
    foundation::HashRemove(manager.cockpits, cockpit->id);
  if (manager.activeCockpitId == cockpit->id) manager.activeCockpitId = 0;
  if (cockpit == manager.updating) {
    // The update that called the script still holds it.
    cockpit->freeAfterUpdate = true;
    return;
  }
  CockpitFree(manager, *cockpit);
  delete cockpit;
}

Cockpit* FindCockpit(const CockpitManager* manager, int32_t id) {
  if (manager == nullptr || manager->cockpits == nullptr || id == 0) return nullptr;
  return static_cast<Cockpit*>(foundation::HashGet(manager->cockpits, id));
}

Cockpit* FindCockpitByObject(const CockpitManager* manager, int32_t monitor,
                             const space::SpaceObject* object, bool ownShip) {
  if (manager == nullptr || manager->cockpits == nullptr) return nullptr;
  for (int32_t key = foundation::HashNextKey(manager->cockpits, 0); key != 0;
       key = foundation::HashNextKey(manager->cockpits, key)) {
    auto* c = static_cast<Cockpit*>(foundation::HashGet(manager->cockpits, key));
    if (c == nullptr || (monitor >= 0 && c->monitorNumber != monitor)) continue;
    if ((ownShip ? c->ownShip : c->referenceObject) == object) return c;
  }
  return nullptr;
}

void ClearCockpitObjectRefs(CockpitManager* manager, const space::SpaceObject* object) {
  if (manager == nullptr || manager->cockpits == nullptr || object == nullptr) return;
  std::vector<Cockpit*> cockpits;
  for (int32_t key = foundation::HashNextKey(manager->cockpits, 0); key != 0;
       key = foundation::HashNextKey(manager->cockpits, key)) {
    if (auto* c = static_cast<Cockpit*>(foundation::HashGet(manager->cockpits, key)))
      cockpits.push_back(c);
  }
  // A cockpit freed during its update is out of the table, but its update
  // still reads it.
  if (manager->updating != nullptr && manager->updating->freeAfterUpdate)
    cockpits.push_back(manager->updating);
  for (Cockpit* c : cockpits) {
    if (c->referenceObject == object) c->referenceObject = nullptr;
    if (c->ownShip == object) c->ownShip = nullptr;
    if (c->scannerLastSeen == object) c->scannerLastSeen = nullptr;
    if (c->tracked == object) c->tracked = nullptr;
    // A sector freed during the run would otherwise be walked every frame.
    if (c->sectorSpace == object) c->sectorSpace = nullptr;
  }
}

// A new hit replaces a running shake, even a stronger one: a hit at game time 5000 sets the end to
// 6000 and its own level, with 150 cut to 100. The result is always 0.
int32_t StartCockpitHitRappel(CockpitManager& manager, int32_t level,
                              const space::SpaceObject* ship) {
  if (level < 0) level = 0;
  if (level > 100) level = 100;
  if (manager.cockpits == nullptr) return 0;
  const int32_t end = foundation::TimeAdd(kHitShakeMs, GameTime(manager));
  for (int32_t key = foundation::HashNextKey(manager.cockpits, 0); key != 0;
       key = foundation::HashNextKey(manager.cockpits, key)) {
    auto* c = static_cast<Cockpit*>(foundation::HashGet(manager.cockpits, key));
    if (c == nullptr || c->ownShip != ship || !ViewIs(*c, kViewInside)) continue;
    c->hitShakeEnd = end;
    c->hitShakeLevel = level;
  }
  return 0;
}

// An unlocked view turns towards the angles over the next updates; a connect mode that works out
// its own target overwrites them there.
void ChangeCockpitView(Cockpit& cockpit, int32_t alpha, int32_t beta, int32_t gamma) {
  cockpit.targetAngles = {alpha, beta, gamma};
  if (cockpit.viewLock != 0) cockpit.angles = cockpit.targetAngles;
}

b3d::B3DCamera* FindCamera(const CockpitManager& manager, int32_t id) {
  if (manager.env.b3d == nullptr || id == 0) return nullptr;
  return b3d::AsCamera(b3d::B3D_FindObject(*manager.env.b3d, id));
}

void RefreshCockpitRecords(const CockpitManager& manager, Cockpit& c) {
  b3d::B3DEngine* e = manager.env.b3d;
  // A lookup that fails nulls the pointer but keeps the id, so code has to test the pointer and
  // not the id.
  c.scene = e != nullptr && c.sceneId != 0 ? b3d::B3D_FindScene(*e, c.sceneId) : nullptr;
  c.camera = FindCamera(manager, c.cameraId);
  for (size_t i = 0; i < c.lights.size(); ++i) {
    c.lights[i] = e != nullptr && c.lightIds[i] != 0 ? b3d::B3D_FindObject(*e, c.lightIds[i])
                                                     : nullptr;
  }
  // These three cameras are looked up by the same rule, but CockpitFree does not free them.
  c.sectorCamera = FindCamera(manager, c.sectorCameraId);
  c.galaxyCamera = FindCamera(manager, c.galaxyCameraId);
  c.dustCamera = FindCamera(manager, c.dustCameraId);
}

int32_t AskScript(CockpitManager& manager, const char* name, const int32_t* args, int32_t count) {
  // Cleared before the call so that an older answer is not taken for this one; a function that has
  // not answered by the time the call returns counts as 0.
  manager.resultReady = 0;
  if (manager.env.callScript == nullptr) return 0;
  manager.env.callScript(manager.env.user, name, args, count);
  const int32_t answer = manager.resultReady != 0 ? script::GetValueInt(&manager.result) : 0;
  // The result is dropped here, so an update that goes on with the cockpit after AskScript has to
  // call CockpitStillThere itself.
  CockpitStillThere(manager);
  return answer;
}

bool CockpitStillThere(CockpitManager& manager) {
  Cockpit* c = manager.updating;
  if (c == nullptr) return true;
  if (c->freeAfterUpdate) return false;
  RefreshCockpitRecords(manager, *c);
  return true;
}

void ConnectSpaceHooks(space::SAState& state, CockpitManager** manager) {
  space::CockpitHooks& h = state.cockpit;
  // The hooks keep the address of the caller's manager pointer and read it at every call, so a new
  // or null manager takes effect without connecting again; that pointer variable has to outlive
  // the hooks.
  h.context = manager;
  h.findCockpit = [](void* context, space::CockpitView* view) {
    CockpitManager* m = HookManager(context);
    const Cockpit* c = m != nullptr ? FindCockpit(m, m->activeCockpitId) : nullptr;
    // Without an active cockpit the view record is left as the caller passed it.
    if (c == nullptr) return false;
    view->ship = c->ownShip;
    view->number = c->cockpitNumber;
    view->viewMode = c->viewMode;
    view->alpha = c->angles[0];
    view->beta = c->angles[1];
    view->tracked = c->tracked;
    return true;
  };
  h.clearObjectRefs = [](void* context, space::SpaceObject* object) {
    ClearCockpitObjectRefs(HookManager(context), object);
  };
  h.startHitShake = [](void* context, space::SpaceObject* ship, int32_t strength) {
    if (CockpitManager* m = HookManager(context)) StartCockpitHitRappel(*m, strength, ship);
  };
  h.raiseMissileAlert = [](void* context, space::SpaceObject* missile) {
    if (CockpitManager* m = HookManager(context)) RaiseMissileAlert(*m, missile);
  };
  h.hudFlags = [](void* context) {
    const CockpitManager* m = HookManager(context);
    return m != nullptr ? m->hudFlags : 0u;
  };
  h.setMissileAlarm = [](void* context, bool on) {
    CockpitManager* m = HookManager(context);
    if (m == nullptr) return;
    // Turning the alarm on also asks for alert level 2; turning it off clears the flag alone and
    // leaves the pending level as it is.
    if (on) {
      m->hudFlags |= kHudMissileAlert;
      m->pendingAlertLevel = 2;
    } else {
      m->hudFlags &= ~kHudMissileAlert;
    }
  };
}


Cockpit* NewUnlistedCockpit(CockpitManager& manager) {
  auto* c = new (std::nothrow) Cockpit;
  if (c != nullptr) ConstructCockpit(manager, *c, false);
  return c;
}

void FreeUnlistedCockpit(Cockpit* cockpit) {
  if (cockpit == nullptr) return;
  // Body slots are freed as an array made with new and the text with free, a pairing that code
  // filling these two fields has to keep.
  delete[] cockpit->bodies.slots;
  std::free(cockpit->staticText);
  delete cockpit;
}

}  // namespace cockpit
