#pragma once
// The per-frame step of the space simulation: which sectors step and in
// what order, and what each kind of object does on its own every frame,
// ships carrying out the commands scripts give them.

#include <cstdint>

#include "b3d/records.h"
#include "space/objects/courses.h"
#include "space/objects/walk_hints.h"
#include "space/space_state.h"
#include "space/step/motion_pass.h"

namespace space {

// The per-frame step of every sector in the free objects whose space flags
// lack bit 0: while `running`, contacts, the object step and dock traffic;
// always, the motion step and objects riding on carriers. Objects freed
// meanwhile are only marked dead; the run loop's purge frees them after.
void SA_StepAllSectors(SAState& state);
// What each child of the sector does on its own this frame, then speed
// regulation. Returns 1 when a guided missile homes on the player.
int32_t SA_StepSectorObjects(SAState& state, SpaceObject* sector);
// Plays the alarm sound when the missile alarm changes and keeps the new
// state (in the cockpit's HUD flags when a cockpit engine keeps them).
void SA_UpdateMissileAlarm(SAState& state, int32_t alarm);

// Stops every running job of the object's own cut in the instance tree of
// `inst`, and in the trees of each direct child of the object's instance.
void SA_StopCutJobs(SAState& state, const SpaceObject* o, b3d::B3DInst* inst);
void SA_StopChildCutJobs(SAState& state, const SpaceObject* o);

}  // namespace space
