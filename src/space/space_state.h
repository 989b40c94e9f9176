#pragma once
// The space simulation's state: its hooks to the engines around it, the
// objects by id and the free objects, the take ids, the per-frame passes'
// storage, and what every part of the simulation asks of the state. The
// engine's start-up and exit are in space_engine.h.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "foundation/scratch_list.h"
#include "script/heap.h"
#include "script/value.h"
#include "space/cockpit_hooks.h"
#include "space/record/space_object.h"
#include "space/record/type_tables.h"

namespace b3d {
struct B3DEngine;
struct B3DScene;
}  // namespace b3d
namespace foundation {
struct Clock;
}  // namespace foundation

namespace space {

class ContactGrid;

// Where an object's name comes from: text `id` of `page` (35 or 17); null
// or the database's "not found" text when there is none.
struct NameTexts {
  void* context = nullptr;
  const char* (*pageText)(void* context, int32_t page, int32_t id) = nullptr;
};

// How a finished command answers the script task waiting for it (`engine`
// and `cookie` of the object's waiter). Null: nobody is told.
struct WaiterHooks {
  void* context = nullptr;
  void (*complete)(void* context, int32_t engine, int32_t cookie, int32_t value) = nullptr;
};

// How the simulation starts a script function by name on class `target`
// (2100 is the game script) or on the script object an object's event
// word names, with integer arguments; the function runs at once and may
// free any object. Answers 1 when the function exists. Null: no script.
struct ScriptCallHooks {
  void* context = nullptr;
  int (*call)(void* context, int32_t target, int32_t cookie, const char* name,
              std::span<const int32_t> args) = nullptr;
};

// Sounds the simulation plays at an instance (volume and pan from the
// listening camera of the instance's scene). Null: silent.
struct ObjectSoundHooks {
  void* context = nullptr;
  void (*playAtInst)(void* context, b3d::B3DInst* inst, int32_t id) = nullptr;
  // A sound of the sound table at the centre (the missile alarm).
  void (*playCentre)(void* context, int32_t id) = nullptr;
  // Whether a channel plays sound `id` now. Null: never.
  bool (*isPlaying)(void* context, int32_t id) = nullptr;
};

// What hits and deaths show and sound like, and the jolt of the player's
// collisions on a force-feedback stick. Null hooks: nothing shows.
struct CombatHooks {
  void* context = nullptr;
  // The shield flare where `at` (an instance of target's tree) was struck.
  void (*shieldHit)(void* context, SpaceObject* target, b3d::B3DInst* at) = nullptr;
  void (*impact)(void* context, SpaceObject* target, SpaceObject* source) = nullptr;
  void (*impactSound)(void* context, SpaceObject* target, SpaceObject* source) = nullptr;
  void (*destruction)(void* context, SpaceObject* object, SpaceObject* killer) = nullptr;
  void (*explosionSound)(void* context, SpaceObject* object) = nullptr;
  // x along the player's side axis, y along its forward axis, 16.16 in
  // -1.0 .. 1.0.
  void (*jolt)(void* context, int32_t x, int32_t y) = nullptr;
  // The muzzle effect of a new shot of bullet type `bulletType` from the
  // gun at laser position `laserPos` (`local`: its offset in the ship's
  // frame), pointing along `rotation`.
  void (*flyEffect)(void* context, int32_t bulletType, const std::array<int32_t, 9>& rotation,
                    SpaceObject* ship, int32_t laserPos, const std::array<int32_t, 3>& local) =
      nullptr;
};

// The 3D engine's model queries, through which a contact of two spheres is
// confirmed only where the bodies' collision models meet. A radius of 0
// stands for the tree's total size. Null hooks (tests, an engine without
// models): the spheres decide.
struct ContactModelHooks {
  void* context = nullptr;
  // Do the two instance trees touch? 1 on the first contact found.
  int (*collideTrees)(void* context, b3d::B3DInst* a, b3d::B3DInst* b, foundation::Units radiusA,
                      foundation::Units radiusB) = nullptr;
  // The nearest part of `tree` that `probe` meets along its forward axis
  // within `range`: 1 with `*distance` from the probe's position, else 0.
  int (*probe)(void* context, b3d::B3DInst* probe, b3d::B3DInst* tree, foundation::Units range,
               foundation::Units treeRadius, foundation::Units* distance) = nullptr;
};

// What the danger test of a pair reads of each object but its radius
// (SA_DangerReach).
struct DangerReach {
  bool never = true;       // as the ship: neither moves nor may move
  bool attacking = false;
  bool avoiding = false;
  double turned = 0;       // its radius times its heading's bound
  double braking = 0;
  double ahead = 0;        // half its speed times its heading's bound
  double closing = 0;      // as the other: its speed times its heading's bound
};

// Travelled distance is counted in units of this many.
inline constexpr int32_t kDistanceUnit = 222000;

// The per-frame passes' borrowed lists (foundation/scratch_list.h).
using foundation::ScratchList;

struct SAState {
  int32_t effectsOn = 0;  // a new run sets it to 1
  int32_t running = 0;    // a new run sets it to 1; lets SA_StepAllSectors step
  foundation::ListHead freeObjects;  // objects in no container; sectors stay here
  foundation::HashTable* objectsById = nullptr;
  foundation::HashTable* takesById = nullptr;
  int32_t spare1 = 0, spare2 = 0;  // only saved and restored
  int16_t resultArrived = 0;
  script::ScriptValue result = script::MakeUndefined();  // answer for cookie 0
  int32_t spare3 = 0;
  SpaceObject* playerObject = nullptr;
  // The missile alarm while no cockpit engine keeps it in its HUD flags.
  int32_t missileAlarm = 0;
  int32_t spare4 = 0;
  int32_t laserFired = 0;
  int32_t missileFired = 0;
  int32_t laserHits = 0;
  int32_t missileHits = 0;
  int32_t distanceRest = 0;  // below kDistanceUnit
  int32_t totalDistance = 0;  // in kDistanceUnit
  int32_t takeReplaceBody = 0;  // kept from run to run
  int32_t engineIndex = 0;
  int32_t inDispatch = 0;
  // The task a native runs for, the cookie of a waiter it leaves.
  int32_t callerTask = 0;
  // Above 0 while the sectors are stepped: freeing an object then only
  // marks it dead, and the purge after the step frees the record.
  int32_t stepping = 0;
  // Counts the script functions started (SA_CallScript): a pass that
  // holds what it saw of the objects looks again when a script has run.
  uint32_t scriptRuns = 0;
  std::vector<SpaceObject*> stepOrder;  // the children as the object step found them
  // The children of the sector whose contact pass ran last, in its list's
  // order, with the places of the parts of each record that the walks of a
  // sector read: the walks ask for the records ahead of the one they are
  // at by these (a list gives its next record only once the current one
  // is read). Only ever fetched, never read: where the list has changed
  // since, other memory is fetched and nothing else happens.
  struct WalkHint {
    const void* record;
    const void* instPos;  // the instance's position, its rotation and velocity after it
    const void* ext;
  };
  std::vector<WalkHint> walkHints;
  const SpaceObject* walkHintsSector = nullptr;  // whose children they are
  // Whether every hint still names a live record with its extension: from
  // the walk that made them to the first record or extension freed.
  bool walkHintsLive = false;
  // Storage of the contact pass's and the dock traffic's lists of a
  // sector's children, and of a station's or gate's guide lights
  // (ScratchList).
  std::vector<SpaceObject*> contactOrder;
  std::vector<uint32_t> contactCandidates;
  // The danger reach of each object of the contact pass's list, and what
  // its pairs read of the record's flags and type, with the script runs and
  // the epoch (the pass, and the contacts it resolved) before they were
  // taken: only those change them. Epochs never repeat, so the list is kept
  // from pass to pass as it is, and a pass need not clear it.
  static constexpr uint32_t kNoReachEpoch = UINT32_MAX;
  struct StampedReach {
    uint32_t runs = 0, epoch = kNoReachEpoch;
    DangerReach reach;
    uint32_t flags = 0;
    int16_t mainType = 0;
  };
  std::vector<StampedReach> dangerReaches;
  uint32_t reachEpochs = 0;  // the last epoch given
  // The contact pass's broad phase, lent to it; made by its first pass.
  std::shared_ptr<ContactGrid> contactGrid;
  std::vector<SpaceObject*> trafficOrder;
  std::vector<b3d::B3DInst*> guideLights;
  std::vector<SpaceObject*> firingLasers;  // a turret's lasers as a salvo found them

  // What the engine reaches but does not own.
  script::ScriptHeap* exitHeap = nullptr;  // where the exit releases results
  b3d::B3DEngine* b3d = nullptr;           // null: objects get no instances
  foundation::Clock* clock = nullptr;  // null: game time 0
  const SpaceTypeTables* types = nullptr;    // null: every type is out of range
  TypeTableSources typeSources;              // bodies and cuts for the tables
  ObjectBodyHooks bodies;                    // bodies and cuts for objects
  CockpitHooks cockpit;
  NameTexts texts;
  WaiterHooks waiters;
  ScriptCallHooks scripts;
  // The input state's flag word, null without input (it comes and goes
  // with the input device).
  uint32_t* (*inputFlags)() = nullptr;
  ObjectSoundHooks sounds;
  CombatHooks combat;
  ContactModelHooks models;
  // Drops the object from the takes that list it; set when the state
  // first holds a take. Null: no take holds anything.
  void (*forgetTakeObject)(SAState& state, const SpaceObject* object) = nullptr;
};

// What the visual effects hold of objects and scenes, dropped when those
// go: the effects fill these as they start. Null: they hold nothing.
struct EffectHolds {
  // The effects and particle links an object owns.
  void (*ofOwner)(SpaceObject* owner) = nullptr;
  // The debris flying in a scene.
  void (*inScene)(const b3d::B3DScene* scene) = nullptr;
};
EffectHolds& HeldByEffects();

// The game time objects are stamped with.
int32_t SA_GameTime(const SAState& state);

// Stores the answer of a script function the simulation called: cookie 0
// into the state's slot, any other into the slot of the object with that
// id (nothing when there is none).
void SA_OnIntResult(SAState& state, script::ScriptHeap& heap, int32_t cookie, int32_t value);
// Starts script function `name` on class `target` through the state's
// script hook, the answer going to the slot `cookie` names (as above).
// That slot is cleared first: a function that waits answers nothing now,
// and the caller must not read an older answer as this one's. Answers
// what the hook answers (0 without a hook).
int SA_CallScript(SAState& state, int32_t target, int32_t cookie, const char* name,
                  std::span<const int32_t> args);

// A new run's start, after its "Init": both run words set, the player
// object, the two spare words and the statistics cleared.
void SA_PrepareRun(SAState& state);
// The object with `id`, or null (0 and freed ids included).
SpaceObject* SA_GetObjectByID(const SAState& state, int32_t id);
SpaceObject* SA_FindObjectByID(const SAState& state, int32_t id);
// Enters a new object under a fresh id (0 when every id is taken, and the
// object cannot be found then) or under `id` with flag 0x200; appends it to
// the free objects and stamps its creation time.
int32_t SA_RegisterObject(SAState& state, SpaceObject& object);
void SA_RegisterObjectWithID(SAState& state, SpaceObject& object, int32_t id);
// Removes the object with its children from every table and list, frees
// their instances and records. The full destroy with its script
// notices builds on this.
void SA_FreeObjectTree(SAState& state, SpaceObject* object);
// Frees an unlisted record of either size.
void FreeObjectRecord(SpaceObject* object);
// The sixteen type tables and the built-in ones into the program's table
// set, once at start-up; the state reads them from then on. Packed files
// are tried first when the 3D engine's run flags ask for packed resources.
TypeTableReport SA_LoadTypeTables(SAState& state);
const SpaceTypeTables& ProgramTypeTables();

}  // namespace space
