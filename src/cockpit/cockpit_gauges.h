#pragma once
// The target page's distance text and the missile alert the space engine
// raises. The gauge and target pages and the alert level are HUD steps
// (cockpit_hud.h).

#include <cstdint>
#include <string>

#include "cockpit/cockpit_engine.h"

namespace cockpit {

// The distance `d` (world units) as the target page writes it: metres
// (d / 222) and kilometres, or with `raw` the units themselves with K and
// M.
std::string FormatTargetDistance(int32_t d, bool raw);

// A missile is launched: one aimed at the player's ship sets the HUD's
// missile-alert bit and tells the game script ("NotifyMissileAlert").
void RaiseMissileAlert(CockpitManager& manager, space::SpaceObject* missile);

}  // namespace cockpit
