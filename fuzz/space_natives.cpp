// Script calls into the space simulation: each input is a bounded run of
// SA_ native calls (a native index, an argument count and arguments that
// are ids of live and freed objects, type numbers, raw words, texts or
// arrays of any length) on a small universe made afresh per input, with a
// sector step after every few calls. Every run ends with all objects
// freed, so what a call left behind is checked by the address checker.

#include <cstdint>
#include <vector>

#include "native_call_fuzz.h"
#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "foundation/clock.h"
#include "script/array.h"
#include "script/heap.h"
#include "script/value_ops.h"
#include "shell/native_call.h"
#include "space/record/small_type_tables.h"
#include "space/space_engine.h"
#include "space/step/sector_step.h"
#include "space/objects/space_objects.h"

namespace {

constexpr size_t kMaxCalls = 64;
constexpr int kCallsPerFrame = 8;

using fuzzing::Reader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static b3d::B3DEngine* engine = b3d::B3D_Create(b3d::B3DHost{});
  // Two ship subtypes with turrets and a cockpit.
  static const space::SpaceTypeTables tables = space::SmallTypeTables(space::SmallArmedShipType(), 2);
  static foundation::Clock clock{};
  script::ScriptHeap& heap = fuzzing::ArgumentHeap();
  static space::SAState* state = [] {
    static space::SAState storage;
    return space::SA_InitEngine(storage, nullptr);
  }();
  if (engine == nullptr || state == nullptr) return 0;
  state->types = &tables;
  state->clock = &clock;
  space::SA_PrepareRun(*state);

  // The universe: a sector with a sun, a dock, three ships, a laser and a
  // camera object, and the id of one object already freed.
  std::vector<int32_t> ids;
  const int32_t sector = space::SA_AllocObject(*state, space::kMainSector, 1);
  ids.push_back(sector);
  const int32_t kinds[][2] = {{space::kMainSun, 0},  {space::kMainDock, 0},  {space::kMainShip, 0},
                              {space::kMainShip, 1}, {space::kMainShip, 0},  {space::kMainLaser, 0},
                              {space::kMainCamera, 0}, {space::kMainMissile, 0}};
  for (const auto& k : kinds) ids.push_back(space::SA_AllocObject(*state, k[0], k[1]));
  const int32_t gone = space::SA_AllocObject(*state, space::kMainShip, 1);
  space::SA_FreeObjectTree(*state, space::SA_GetObjectByID(*state, gone));
  ids.push_back(gone);

  Reader in{data, size};
  for (size_t n = 0; n < kMaxCalls && !in.done(); ++n) {
    const int high = in.byte();
    const int index = (high << 8 | in.byte()) % 280;  // a few indices past the list
    const int count = in.byte() % 10;
    std::vector<script::ScriptValue> args =
        fuzzing::ReadArguments(heap, in, ids, count, true);
    {
      shell::NativeCall call(heap, 1, args);
      space::SA_Dispatch(*state, index, call);
      // A new object's id may be handed to later calls.
      if (call.result().type == script::VARTYPE_INTEGER && call.result().asInt() != 0 &&
          space::SA_GetObjectByID(*state, call.result().asInt()) != nullptr && ids.size() < 32)
        ids.push_back(call.result().asInt());
    }
    for (script::ScriptValue& v : args) script::ReleaseValue(heap, &v);
    if (n % kCallsPerFrame == kCallsPerFrame - 1) {
      clock.gameClock = foundation::TimeAdd(40, clock.gameClock);
      clock.frameDelay = 40;
      space::SA_StepAllSectors(*state);
    }
  }
  space::SA_FreeAllObjects(*state);
  script::ReleaseValue(heap, &state->result);
  b3d::B3D_Reset(*engine);
  engine->flags = 0;
  return 0;
}
