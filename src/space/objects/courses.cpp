/*
 * Tells the script task waiting for a ship's or a turret's command how it ended: the waiter's
 * engine and cookie are copied, cleared in the record and only then passed with the code to the
 * waiters hook, so a waiter is answered at most once.
 */
#include "space/objects/courses.h"

#include "space/record/space_object.h"

namespace space {

int32_t SA_IsShipLanding(const SpaceObject* o) {
  const auto* ship = o != nullptr && o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr;
  return ship != nullptr && ship->courseType == kCoursePlayerLand ? 1 : 0;
}

int32_t SA_CompleteCommand(SAState& state, SpaceObject* o, int32_t code) {
  if (o == nullptr || o->waiterEngine == 0) return 0;
  const int32_t engine = o->waiterEngine, cookie = o->waiterCookie;
  // Cleared first: the answer may start script code that gives a new
  // command.
  o->waiterEngine = o->waiterCookie = 0;
  if (state.waiters.complete != nullptr)
    state.waiters.complete(state.waiters.context, engine, cookie, code);
  return 0;
}

int32_t SA_CompleteTurretCommand(SAState& state, SpaceObject* ship, int32_t turret, int32_t code) {
  auto* s = ship != nullptr && ship->mainType == kMainShip ? ExtAs<ShipExt>(ship) : nullptr;
  // The bound is the size of the array, not the number of turrets the ship's type has.
  if (s == nullptr || turret < 0 || turret >= kMaxTurrets) return 0;
  TurretState& t = s->turrets[static_cast<size_t>(turret)];
  if (t.waiterEngine == 0) return 0;
  const int32_t engine = t.waiterEngine, cookie = t.waiterCookie;
  t.waiterEngine = t.waiterCookie = 0;
  if (state.waiters.complete != nullptr)
    state.waiters.complete(state.waiters.context, engine, cookie, code);
  return 0;
}

}  // namespace space
