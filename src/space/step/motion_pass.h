#pragma once
// The motion pass of a sector's frame: every live child moved by its
// speeds and turns (bullets along their course or on their gun, turrets
// turned to their aim, engine jets and glows updated), riders carried
// along, speeds regulated; and the purge of the dead after the frame.

#include <cstdint>

#include "space/motion/flight.h"
#include "space/space_state.h"

namespace space {

// The motion step of every live child of the sector. Returns whether a
// child rides a carrier or waits for its jobs to end: only then has
// SA_FollowCarriers anything to do after it, since the motion step runs
// no script that could make one.
bool SA_IntegrateMotion(SAState& state, SpaceObject* sector);
// Attached objects follow their carriers; objects waiting for their
// instance's jobs to end leave the sector (into the free objects, dead)
// once they have.
void SA_FollowCarriers(SAState& state, SpaceObject* sector);
// The last pass of the object step: desired speeds capped, and speeds
// moved towards them by the acceleration over `frameDelay` ms.
void SA_RegulateSpeeds(SAState& state, SpaceObject* sector, int32_t frameDelay);

// Frees the dead objects that have left every container, and the dead
// objects inside the live ones that are not sectors (the run loop purges
// sectors one by one).
void SA_PurgeDeadFreeObjects(SAState& state);
// Every dead object freed: those of each sector, then those among the free
// objects. The run loop calls it after the step; a save calls it before
// the game is written, so that the game holds no object that its load
// would drop at once. Nothing is freed while a step is under way (its loops
// hold objects).
void SA_PurgeAllDead(SAState& state);

}  // namespace space
