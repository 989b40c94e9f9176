/*
 * Forwards the simulation's calls to the cockpit hooks, testing each pointer on its own, so a
 * partly filled record works too.
 */
#include "space/cockpit_hooks.h"

namespace space {

// The view is reset before the hook is tried, so without one the caller reads number -1 and null
// pointers instead of stale values.
bool FindCockpit(const CockpitHooks& hooks, CockpitView* view) {
  *view = CockpitView{};
  return hooks.findCockpit != nullptr && hooks.findCockpit(hooks.context, view);
}

void ClearCockpitObjectRefs(const CockpitHooks& hooks, SpaceObject* object) {
  if (hooks.clearObjectRefs != nullptr) hooks.clearObjectRefs(hooks.context, object);
}

void StartCockpitHitShake(const CockpitHooks& hooks, SpaceObject* ship, int32_t strength) {
  if (hooks.startHitShake != nullptr) hooks.startHitShake(hooks.context, ship, strength);
}

void RaiseMissileAlert(const CockpitHooks& hooks, SpaceObject* missile) {
  if (hooks.raiseMissileAlert != nullptr) hooks.raiseMissileAlert(hooks.context, missile);
}

uint32_t CockpitHudFlags(const CockpitHooks& hooks) {
  return hooks.hudFlags != nullptr ? hooks.hudFlags(hooks.context) : 0;
}

}  // namespace space
