/*
 * Empties a cockpit's body list and asks the engine's page callback whether a texture page exists;
 * both cope with a null engine.
 */
#include "cockpit/cockpit_hud.h"

#include <cstdlib>
#include <cstring>

#include "b3d/b3d_engine.h"
#include "b3d/scene/scene.h"

namespace cockpit {


void ClearCockpitBodies(CockpitManager& manager, Cockpit& cockpit) {
  BodyElement& e = cockpit.bodies;
  b3d::B3DEngine* engine = manager.env.b3d;
  if (e.slots != nullptr && engine != nullptr) {
    for (int32_t i = 0; i < e.count; ++i) {
      const HudSlot& s = e.slots[i];
      // Scripts may have freed the instance already, so it is freed only if its id still finds
      // this same pointer.
      if (s.inst != nullptr && b3d::B3D_FindObject(*engine, s.instId) == s.inst)
        b3d::B3D_InstFree(*engine, s.inst);
    }
  }
  delete[] e.slots;
  e.slots = nullptr;
  e.count = 0;
}



bool TexturePageExists(const CockpitManager& manager, int32_t page) {
  const b3d::B3DEngine* engine = manager.env.b3d;
  if (engine == nullptr || engine->pages.bitmap == nullptr || page < 0 || page > 921) return false;
  return engine->pages.bitmap(engine->pages.user, page) != nullptr;
}

}  // namespace cockpit
