#include "cockpit/cockpit_hud.h"

#include <cstdlib>
#include <cstring>

#include "b3d/b3d_engine.h"
#include "b3d/scene.h"

namespace cockpit {

void UpdateAlertLevel(CockpitManager&) {}

void UpdateCockpitBodies(CockpitManager&, Cockpit&) {}

void ClearCockpitBodies(CockpitManager& manager, Cockpit& cockpit) {
  BodyElement& e = cockpit.bodies;
  b3d::B3DEngine* engine = manager.env.b3d;
  if (e.slots != nullptr && engine != nullptr) {
    for (int32_t i = 0; i < e.count; ++i) {
      const HudSlot& s = e.slots[i];
      if (s.inst != nullptr && b3d::B3D_FindObject(*engine, s.instId) == s.inst)
        b3d::B3D_InstFree(*engine, s.inst);
    }
  }
  delete[] e.slots;
  e.slots = nullptr;
  e.count = 0;
}

void UpdateCockpitLights(CockpitManager&, Cockpit&) {}
void UpdateHudTargetInfo(CockpitManager&, Cockpit&) {}
void UpdateCockpitGrid(CockpitManager&, Cockpit&) {}
void UpdateGuideArrows(CockpitManager&, Cockpit&) {}
void UpdateCockpitTextTicker(CockpitManager&, Cockpit&) {}
void UpdateMessagePanel(CockpitManager&, Cockpit&) {}
void UpdateNavMapPanel(CockpitManager&, Cockpit&) {}
void UpdateCameraMessage(CockpitManager&, Cockpit&) {}
void DrawScanner(CockpitManager&, Cockpit&, int32_t) {}
void DrawGauges(CockpitManager&, Cockpit&) {}
void DrawTargetPanel(CockpitManager&, Cockpit&, int32_t) {}

// The element remembers that it shows a text; drawing it is the panel
// worker's.
void SetCameraMessage(CockpitManager&, Cockpit& cockpit, const char* text) {
  CameraMessageElement& e = cockpit.cameraMessage;
  e.shown = text != nullptr ? 1 : 0;
  if (text == nullptr) {
    e.slot.shown = 0;
    e.word = 0;
  }
}

void OpenNavMap(CockpitManager&, Cockpit& cockpit, int32_t open) {
  cockpit.navMapPanel.state = open != 0 ? 1 : 0;
}

void DisplayMessage(CockpitManager&, Cockpit& cockpit, const char* text) {
  cockpit.messagePanel.state = text != nullptr ? 1 : 0;
}

void SetStaticText(Cockpit& cockpit, const char* text) {
  std::free(cockpit.staticText);
  cockpit.staticText = nullptr;
  if (text != nullptr) {
    const size_t n = std::strlen(text) + 1;
    cockpit.staticText = static_cast<char*>(std::malloc(n));
    if (cockpit.staticText != nullptr) std::memcpy(cockpit.staticText, text, n);
  }
  cockpit.staticTextChanged = 1;
}

void SetTargetBodies(CockpitManager&, Cockpit& cockpit, int32_t on) {
  cockpit.markers.bodiesOn = on;
}

void SetGrid(CockpitManager&, Cockpit& cockpit, int32_t on) { cockpit.grid.flag = on; }

void SetTracking(CockpitManager& manager, Cockpit& cockpit, int32_t mode,
                 space::SpaceObject* target) {
  cockpit.trackingMode = static_cast<int16_t>(mode);
  cockpit.tracked = target;
  cockpit.trackingStart = GameTime(manager);
}

void DrawObjectSymbol(CockpitManager&, int32_t, int32_t, int32_t, int16_t, int16_t, uint32_t) {}
void DrawObjectSymbol3D(CockpitManager&, space::SpaceObject*, int16_t, int16_t, int16_t, int32_t) {}

bool TexturePageExists(const CockpitManager& manager, int32_t page) {
  const b3d::B3DEngine* engine = manager.env.b3d;
  if (engine == nullptr || engine->pages.bitmap == nullptr || page < 0 || page > 921) return false;
  return engine->pages.bitmap(engine->pages.user, page) != nullptr;
}

}  // namespace cockpit
