#pragma once
// The HUD workers the per-frame update and the natives call: cockpit
// bodies and sway, lights, grid, panels and camera message; target markers
// and guide arrows; scanner; gauges, target panel and alerts; the text
// ticker; the dust step; the galaxy map and object symbols. Each entry
// point is here in the update's order; those whose workers are not built
// yet do nothing, and the natives' rows keep what they were given.

#include <cstdint>

#include "cockpit/cockpit_engine.h"

namespace cockpit {

// The slot's instance while its id still names it (scripts can free any
// 3D object).
b3d::B3DInst* HudSlotInst(const CockpitManager& manager, const HudSlot& slot);
// Puts the slot's instance with its body into `scene` unless it is shown.
void ShowHudSlot(CockpitManager& manager, HudSlot& slot, b3d::B3DScene* scene);
// The same with `body`; shown with another body it leaves the scene first.
void ShowHudSlotBody(CockpitManager& manager, b3d::B3DScene* scene, HudSlot& slot, int32_t body);
void HideHudSlot(CockpitManager& manager, HudSlot& slot);

// Once per frame before the cockpits.
void UpdateAlertLevel(CockpitManager& manager);

// Step 2.
void UpdateCockpitBodies(CockpitManager& manager, Cockpit& cockpit);
// Empties the cockpit-body list (its instances freed).
void ClearCockpitBodies(CockpitManager& manager, Cockpit& cockpit);
// Step 7, in this order.
void UpdateCockpitLights(CockpitManager& manager, Cockpit& cockpit);
void UpdateHudTargetInfo(CockpitManager& manager, Cockpit& cockpit);
void UpdateCockpitGrid(CockpitManager& manager, Cockpit& cockpit);
void UpdateGuideArrows(CockpitManager& manager, Cockpit& cockpit);
void UpdateCockpitTextTicker(CockpitManager& manager, Cockpit& cockpit);
void UpdateMessagePanel(CockpitManager& manager, Cockpit& cockpit);
void UpdateNavMapPanel(CockpitManager& manager, Cockpit& cockpit);
void UpdateCameraMessage(CockpitManager& manager, Cockpit& cockpit);
// Step 11.
void DrawScanner(CockpitManager& manager, Cockpit& cockpit, int32_t page);
void DrawGauges(CockpitManager& manager, Cockpit& cockpit);
void DrawTargetPanel(CockpitManager& manager, Cockpit& cockpit, int32_t page);
// Step 14 and INS_UpdateDustScene.
void UpdateDustScene(CockpitManager& manager, b3d::B3DCamera* dustCamera,
                     space::SpaceObject* sector, b3d::B3DCamera* sectorCamera);

// Rows of the natives.
void SetCameraMessage(CockpitManager& manager, Cockpit& cockpit, const char* text);
void OpenNavMap(CockpitManager& manager, Cockpit& cockpit, int32_t open);
void DisplayMessage(CockpitManager& manager, Cockpit& cockpit, const char* text);
void SetStaticText(Cockpit& cockpit, const char* text);
void SetTargetBodies(CockpitManager& manager, Cockpit& cockpit, int32_t on);
void SetGrid(CockpitManager& manager, Cockpit& cockpit, int32_t on);
// Tracking mode 0 off, 1 search, 2 acquire (needs a target), 3 lock
// (needs a target; "NotifyTargetLock"), 4 enemy search.
void SetTracking(CockpitManager& manager, Cockpit& cockpit, int32_t mode,
                 space::SpaceObject* target);
// The nearest object in the view's cone (or under the crosshair) within
// 2,220,000, else the nearest big one farther off; null when none.
space::SpaceObject* PickTargetInView(const CockpitManager& manager, const Cockpit& cockpit);
// The nearest enemy of the own ship within 2,220,000; null when none.
space::SpaceObject* PickNearestEnemy(const CockpitManager& manager, const Cockpit& cockpit);
// Queues `text` on the ticker for the task `cookie` of engine `engine`;
// false when it cannot be shown (no page 65): the caller goes on at once.
bool QueueText(CockpitManager& manager, Cockpit& cockpit, const char* text, int32_t engine,
               int32_t cookie);
// Empties the ticker: every waiting task goes on with 0, the strip is
// cleared and the ticker stops.
void ReleaseTextQueue(CockpitManager& manager, Cockpit& cockpit);
// The navigation map's radar on `page`.
void DrawRadar(CockpitManager& manager, Cockpit& cockpit, int32_t page);
void InitDustScene(CockpitManager& manager, b3d::B3DScene* scene);
void BuildGalaxyMap(CockpitManager& manager, b3d::B3DScene* scene, int16_t fromX, int16_t fromY,
                    int16_t toX, int16_t toY, int32_t factor, int32_t a, int32_t b);
void ClearGalaxyMap(CockpitManager& manager, b3d::B3DScene* scene);
void DrawObjectSymbol(CockpitManager& manager, int32_t page, int32_t main, int32_t sub, int16_t x,
                      int16_t y, uint32_t flags);
void DrawObjectSymbol3D(CockpitManager& manager, space::SpaceObject* object, int16_t page,
                        int16_t x, int16_t y, int32_t mode);
// 1 when texture page `page` exists.
bool TexturePageExists(const CockpitManager& manager, int32_t page);

}  // namespace cockpit
