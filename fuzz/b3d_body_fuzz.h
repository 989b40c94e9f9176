// Shared by the body-reader fuzz targets: one engine for the whole run,
// with the throwing exit handler (too many markers end the program through
// the fatal exit), and a check that a refused body gives back every byte.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "foundation/exit_hook.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"

namespace b3d_fuzz {

inline b3d::B3DEngine& Engine() {
  static b3d::B3DEngine* engine = [] {
    foundation::InstallThrowingExitHandler();
    auto* e = new b3d::B3DEngine{};
    b3d::B3DHost host;
    if (!b3d::B3D_Init(*e, host)) std::abort();
    return e;
  }();
  return *engine;
}

template <typename Load>
int RunBody(Load load) {
  b3d::B3DEngine& engine = Engine();
  const int32_t before = engine.bodyMemory.now;
  b3d::B3DBody* body = nullptr;
  try {
    body = load(engine);
  } catch (const foundation::ExitRequested&) {
    // A limit ended the program. Too many markers are found after the body
    // is registered: drop whatever stays, so the next run starts clean.
    while (!engine.bodies.empty()) {
      auto* left = reinterpret_cast<b3d::B3DBody*>(engine.bodies.head());
      foundation::ListRemove(&left->link);
      foundation::HashRemove(engine.bodyTable, left->id + 1);
      b3d::FreeBodyRecords(engine, left);
    }
    return 0;
  }
  if (body != nullptr) {
    foundation::ListRemove(&body->link);
    foundation::HashRemove(engine.bodyTable, body->id + 1);
    b3d::FreeBodyRecords(engine, body);
  }
  if (engine.bodyMemory.now != before) std::abort();
  return 0;
}

}  // namespace b3d_fuzz
