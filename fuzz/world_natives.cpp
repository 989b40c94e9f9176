// Random sequences of native calls over a small live world of the three
// engines that meet in a frame: the 3D engine, the space simulation and
// the cockpits. Each input makes the world afresh (a sector with its
// scene and camera, a sun, a dock, ships with instances, two cockpits
// sitting in a ship with their instruments on) and then, byte by byte,
// calls B3D_, SA_ and INS_ natives with ids of what lives and what was
// freed, and plays frames as the game does: the cut jobs, the sectors'
// step and purge, the effects, the cockpits and the 3D render.
//
// Every call the engines make into a script (the space simulation's
// "Collision", "AttackedBy", "CanDock" ..., the cockpit's "GetHUDInfo",
// "GetScannerRange" and its notices) runs more natives from the input
// right there, two levels deep at most: frees of objects, scenes, sectors,
// takes and cockpits from inside the engines' own frame work. Files the
// natives write (recordings) go into a scratch folder that is removed at
// exit. Everything is freed at the end of each input, so what a call left
// dangling is seen by the address checker.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/job.h"
#include "b3d/frame/frame.h"
#include "b3d/natives/natives.h"
#include "b3d/natives/stand_in.h"
#include "b3d/recording/recording.h"
#include "b3d/scene/scene.h"
#include "cockpit/cockpit_engine.h"
#include "foundation/clock.h"
#include "foundation/path.h"
#include "native_call_fuzz.h"
#include "script/value_ops.h"
#include "shell/native_call.h"
#include "space/objects/containers.h"
#include "space/effects/effects.h"
#include "space/motion/flight.h"
#include "space/objects/object_queries.h"
#include "space/step/sector_step.h"
#include "space/record/small_type_tables.h"
#include "space/space_engine.h"
#include "space/objects/space_objects.h"
#include "space/docking/takes.h"

namespace {

using fuzzing::Reader;

constexpr size_t kMaxSteps = 96;
constexpr int kMaxDepth = 2;
constexpr int kCallsPerCallback = 3;

// Two ship subtypes with turrets and a cockpit without a type of its own.
space::SpaceTypeTables SmallTables() {
  using namespace space;
  TypeRecord ship = SmallArmedShipType();
  ship.ship.cockpits[0].cockpitType = -1;
  return SmallTypeTables(ship, 2);
}

struct World {
  b3d::B3DEngine* engine = nullptr;
  space::SAState* space = nullptr;
  cockpit::CockpitManager cockpits;
  foundation::Clock clock{};
  script::ScriptHeap* heap = nullptr;
  Reader* in = nullptr;
  std::vector<int32_t> ids;
  int depth = 0;
};

World& TheWorld() {
  static World w;
  return w;
}

void Remember(int32_t id) {
  World& w = TheWorld();
  if (id != 0 && w.ids.size() < 48) w.ids.push_back(id);
}

// One native of one engine, chosen and fed by the input.
void OneCall() {
  World& w = TheWorld();
  Reader& in = *w.in;
  const uint8_t which = in.byte();
  const int index = (in.byte() << 8 | in.byte());
  const int count = in.byte() % 9;
  std::vector<script::ScriptValue> args = fuzzing::ReadArguments(*w.heap, in, w.ids, count, true);
  {
    shell::NativeCall call(*w.heap, 1, args);
    switch (which % 3) {
      case 0:
        b3d::B3D_Dispatch(*w.engine, index % b3d::kB3DNativeCount, call, 7);
        break;
      case 1:
        space::SA_Dispatch(*w.space, index % space::kSANativeCount, call);
        break;
      default:
        cockpit::INS_Dispatch(&w.cockpits, index % cockpit::kINSNativeCount, call, 7);
        break;
    }
    if (call.result().type == script::VARTYPE_INTEGER) Remember(call.result().asInt());
  }
  for (script::ScriptValue& v : args) script::ReleaseValue(*w.heap, &v);
}

// A script function the engines start: it runs a few natives of the input
// at once, as a script's function does before it returns.
void Script() {
  World& w = TheWorld();
  if (w.depth >= kMaxDepth || w.in == nullptr) return;
  ++w.depth;
  const int calls = w.in->byte() % (kCallsPerCallback + 1);
  for (int i = 0; i < calls && !w.in->done(); ++i) OneCall();
  --w.depth;
}

int SpaceCall(void*, int32_t, int32_t, const char*, std::span<const int32_t>) {
  Script();
  World& w = TheWorld();
  w.space->resultArrived = 1;
  w.space->result = script::MakeInt(w.in != nullptr ? static_cast<int8_t>(w.in->byte()) : 0);
  return 1;
}

int CockpitCall(void*, const char*, const int32_t*, int32_t) {
  Script();
  World& w = TheWorld();
  cockpit::INS_OnIntResult(w.cockpits, *w.heap, 0, w.in != nullptr ? w.in->word() : 0);
  return 1;
}

int CockpitCallOn(void* user, int32_t, const char* name, const int32_t* args, int32_t count) {
  return CockpitCall(user, name, args, count);
}

void Frame() {
  World& w = TheWorld();
  w.clock.gameClock = foundation::TimeAdd(40, w.clock.gameClock);
  w.clock.frameDelay = 40;
  b3d::jobs::J3D_UpdateJobs(*w.engine);
  space::SA_StepAllSectors(*w.space);
  for (foundation::ListNode* n = w.space->freeObjects.head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    auto* o = space::ObjectOfNode(n);
    if (o->mainType == space::kMainSector) space::SA_PurgeDeadObjects(*w.space, *o);
  }
  space::SA_PurgeDeadFreeObjects(*w.space);
  space::UpdateEffects();
  cockpit::UpdateCockpits(w.cockpits);
  b3d::B3D_RenderFrame(*w.engine);
}

bool Setup() {
  World& w = TheWorld();
  char pattern[] = "/tmp/q7-fuzz-natives-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  static std::string scratch = pattern;
  foundation::SetDiskRoot(scratch);
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(scratch, e);
  });
  w.engine = b3d::B3D_Create(b3d::B3DHost{});
  static const space::SpaceTypeTables tables = SmallTables();
  static space::SAState storage;
  w.space = space::SA_InitEngine(storage, nullptr);
  if (w.engine == nullptr || w.space == nullptr) return false;
  w.space->types = &tables;
  w.space->clock = &w.clock;
  w.space->scripts.call = SpaceCall;
  w.space->combat.destruction = [](void*, space::SpaceObject* o, space::SpaceObject* killer) {
    space::SpawnDestructionEffect(o, killer);
  };
  w.heap = &fuzzing::ArgumentHeap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) return 0;
  World& w = TheWorld();
  Reader in{data, size};
  w.in = &in;
  w.ids.clear();
  w.clock.gameClock = 1000;
  space::SA_PrepareRun(*w.space);

  cockpit::CockpitEnv env;
  env.b3d = w.engine;
  env.space = w.space;
  env.clock = &w.clock;
  env.callScript = CockpitCall;
  env.callScriptOn = CockpitCallOn;
  static cockpit::CockpitManager* current = nullptr;
  if (cockpit::CockpitManagerNew(w.cockpits, env) == nullptr) return 0;
  current = &w.cockpits;
  cockpit::ConnectSpaceHooks(*w.space, &current);

  // The universe.
  using namespace space;
  auto* sector = static_cast<SectorObject*>(SA_GetObjectByID(*w.space, SA_AllocObject(*w.space, kMainSector, 1)));
  b3d::B3DScene* scene = b3d::B3D_SceneAlloc(*w.engine);
  b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*w.engine);
  b3d::B3D_CameraAddToScene(*w.engine, scene, camera);
  b3d::B3D_SceneEnable(*w.engine, scene);
  SA_SetSpaceScene(sector, scene);
  Remember(sector->id);
  Remember(scene->id);
  Remember(camera->id);
  std::vector<SpaceObject*> ships;
  const int32_t kinds[][2] = {{kMainSun, 0},  {kMainDock, 0},  {kMainShip, 0}, {kMainShip, 1},
                              {kMainShip, 0}, {kMainMissile, 0}, {kMainCamera, 0}};
  for (const auto& k : kinds) {
    SpaceObject* o = SA_GetObjectByID(*w.space, SA_AllocObject(*w.space, k[0], k[1]));
    if (o == nullptr) continue;
    SA_PutIntoSector(*w.space, o, sector);
    if (o->inst != nullptr) o->inst->position = {in.word() & 0xFFFF, in.word() & 0xFFFF, 0};
    Remember(o->id);
    if (o->inst != nullptr) Remember(o->inst->id);
    if (k[0] == kMainShip) ships.push_back(o);
  }
  if (!ships.empty()) w.space->playerObject = ships[0];
  for (int i = 0; i < 2 && !ships.empty(); ++i) {
    cockpit::Cockpit* c = cockpit::CockpitAlloc(w.cockpits);
    if (c == nullptr) continue;
    c->ownShip = ships[0];
    c->referenceObject = ships[static_cast<size_t>(i) % ships.size()];
    c->sectorSpace = sector;
    c->sectorCamera = camera;
    c->sectorCameraId = camera->id;
    c->viewMode = cockpit::kViewInside;
    c->bodies.radarBody = 1;
    c->bodies.displayBody = 1;
    c->tracked = ships.back();
    c->trackingMode = 2;
    ships[0]->eventObject = 5;
    Remember(c->id);
  }

  for (size_t n = 0; n < kMaxSteps && !in.done(); ++n) {
    if (in.byte() % 4 == 0) {
      Frame();
    } else {
      OneCall();
    }
  }
  Frame();

  w.in = nullptr;
  cockpit::CockpitManagerFree(w.cockpits, w.heap);
  current = nullptr;
  space::FreeAllEffects();
  space::SA_FreeAllObjects(*w.space);
  script::ReleaseValue(*w.heap, &w.space->result);
  b3d::B3D_EndRecordingOrReplay(*w.engine);
  b3d::B3D_Reset(*w.engine);
  w.engine->flags = 0;
  return 0;
}
