#pragma once
// The only way the space simulation reaches the cockpit engine. The cockpit
// sits above the space simulation, so it fills this record when it
// registers; until then every hook is null and each call below does nothing
// and answers "none". The record never owns what it points at.

#include <cstdint>

namespace space {

struct SpaceObject;

// What the turret and alarm code need to know of the active control
// cockpit.
struct CockpitView {
  SpaceObject* ship = nullptr;  // the ship the cockpit sits in
  int32_t number = -1;          // cockpit number in the ship type, -1 none
  int32_t viewMode = 0;
  int32_t alpha = 0, beta = 0;  // current view angles (16-bit units)
  SpaceObject* tracked = nullptr;  // the object the cockpit follows, or null
};

struct CockpitHooks {
  void* context = nullptr;
  // Fills `view` with the active control cockpit; false when there is none.
  bool (*findCockpit)(void* context, CockpitView* view) = nullptr;
  // Drops every reference the cockpits hold to `object`, which is going.
  void (*clearObjectRefs)(void* context, SpaceObject* object) = nullptr;
  // Shakes the cockpit of `ship` after a hit of `strength`.
  void (*startHitShake)(void* context, SpaceObject* ship, int32_t strength) = nullptr;
  // A missile is on its way to the player's ship.
  void (*raiseMissileAlert)(void* context, SpaceObject* missile) = nullptr;
  // The HUD flag word; 0 without a cockpit engine.
  uint32_t (*hudFlags)(void* context) = nullptr;
  // Sets or clears the missile-alert bit (4) of the HUD flags; on, the
  // pending alert level rises to 2.
  void (*setMissileAlarm)(void* context, bool on) = nullptr;
};

bool FindCockpit(const CockpitHooks& hooks, CockpitView* view);
void ClearCockpitObjectRefs(const CockpitHooks& hooks, SpaceObject* object);
void StartCockpitHitShake(const CockpitHooks& hooks, SpaceObject* ship, int32_t strength);
void RaiseMissileAlert(const CockpitHooks& hooks, SpaceObject* missile);
uint32_t CockpitHudFlags(const CockpitHooks& hooks);

}  // namespace space
