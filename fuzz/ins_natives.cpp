// Script calls into the cockpit engine: each input is a bounded run of
// native calls, each a native index, an argument count and arguments that
// are ids of the live cockpits, space objects, cameras and scenes, small
// numbers, raw words or texts, on a manager with two cockpits over a small
// universe made afresh per input, with a frame of every cockpit after each
// call. The run ends with the manager and the objects freed, so what a call
// left behind is checked by the address checker.

#include <cstdint>
#include <vector>

#include "native_call_fuzz.h"
#include "b3d/b3d_engine.h"
#include "b3d/scene/scene.h"
#include "b3d/natives/stand_in.h"
#include "cockpit/cockpit_engine.h"
#include "foundation/clock.h"
#include "script/heap.h"
#include "script/value_ops.h"
#include "shell/native_call.h"
#include "space/space_engine.h"
#include "space/objects/space_objects.h"

namespace {

constexpr size_t kMaxCalls = 64;

using fuzzing::Reader;

space::SpaceTypeTables SmallTables() {
  space::SpaceTypeTables t;
  space::TypeRecord ship{};
  ship.body = 10;
  ship.stepX = ship.stepY = ship.stepZ = 4096;
  ship.ship.maxSpeed = 20000;
  ship.ship.acceleration = 5000;
  ship.ship.cockpitCount = 1;
  ship.ship.cockpits[0].cockpitType = -1;
  t.records[space::kMainShip].push_back(ship);
  t.records[space::kMainShip].push_back(ship);
  t.records[space::kMainShip].back().ship.cockpitCount = 0;
  t.records[space::kMainSector].resize(1);
  space::InstallBuiltInTypes(t);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  script::ScriptHeap& heap = fuzzing::ArgumentHeap();
  static space::SpaceTypeTables tables = SmallTables();
  static foundation::Clock clock{};
  static space::SAState state;
  static space::SAState* space = [] {
    space::SAState* s = space::SA_InitEngine(state, nullptr);
    if (s != nullptr) {
      s->types = &tables;
      s->clock = &clock;
    }
    return s;
  }();
  if (engine == nullptr || space == nullptr) return 0;

  Reader in{data, size};
  clock.gameClock = static_cast<int32_t>(static_cast<uint32_t>(in.word()) % foundation::kClockCircle);
  clock.frameDelay = in.byte();

  cockpit::CockpitEnv env;
  env.b3d = engine;
  env.space = space;
  env.clock = &clock;
  cockpit::CockpitManager manager;
  if (cockpit::CockpitManagerNew(manager, env) == nullptr) return 0;

  std::vector<int32_t> ids;
  for (int i = 0; i < 2; ++i) {
    if (cockpit::Cockpit* c = cockpit::CockpitAlloc(manager)) ids.push_back(c->id);
  }
  const int32_t sectorId = space::SA_AllocObject(*space, space::kMainSector, 0);
  auto* sector = static_cast<space::SectorObject*>(space::SA_GetObjectByID(*space, sectorId));
  ids.push_back(sectorId);
  for (int sub : {0, 1, 0}) {
    const int32_t id = space::SA_AllocObject(*space, space::kMainShip, sub);
    space::SpaceObject* o = space::SA_GetObjectByID(*space, id);
    if (o == nullptr || sector == nullptr) continue;
    foundation::ListRemove(&o->node);
    foundation::ListAddTail(space::ChildrenOf(sector), &o->node);
    o->container = sector;
    o->radius = foundation::Units(in.word() & 0xFFFFF);
    o->speed = in.byte();
    ids.push_back(id);
  }
  b3d::B3DScene* scene = b3d::B3D_SceneAlloc(*engine);
  if (scene != nullptr) {
    ids.push_back(scene->id);
    for (int i = 0; i < 2; ++i) {
      if (b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine)) {
        b3d::B3D_CameraAddToScene(*engine, scene, camera);
        ids.push_back(camera->id);
      }
    }
    if (b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine)) {
      b3d::B3D_InstAddToScene(*engine, inst, scene);
      ids.push_back(inst->id);
    }
  }

  for (size_t n = 0; n < kMaxCalls && !in.done(); ++n) {
    const int index = in.byte() % 84;
    const int count = in.byte() % 9;
    std::vector<script::ScriptValue> args =
        fuzzing::ReadArguments(heap, in, ids, count, false);
    {
      shell::NativeCall call(heap, 1, args);
      cockpit::INS_Dispatch(&manager, index, call);
    }
    for (script::ScriptValue& v : args) script::ReleaseValue(heap, &v);
    clock.gameClock = foundation::TimeAdd(in.byte() * 16, clock.gameClock);
    cockpit::UpdateCockpits(manager);
  }
  cockpit::CockpitManagerFree(manager, &heap);
  space::SA_FreeAllObjects(*space);
  b3d::B3D_Reset(*engine);
  engine->flags = 0;
  return 0;
}
