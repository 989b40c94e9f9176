#pragma once
// The space simulation as the game shell sees it: the engine's start-up
// and exit, its row of natives, and the calls made per frame and when
// saving. The state every part shares is in space_state.h; a sector's
// frame is in sector_step.h, the saved-game group in saved/saved_chunk.h,
// the visual effects in effects/effects.h.

#include "script/heap.h"
#include "space/effects/effects.h"
#include "space/natives/sa_natives.h"
#include "space/objects/cut_instances.h"
#include "space/saved/saved_chunk.h"
#include "space/space_state.h"

namespace space {

// Initialises the state in the caller's storage and registers its exit
// steps; returns the state, or null when its tables cannot be made. The
// exit releases the result into `heap`, the game machine's (may be null).
// The 3D engine and the clock are the program's when they exist.
SAState* SA_InitEngine(SAState& storage, script::ScriptHeap* heap);
// Has the 3D engine tell the state when a scene or 3D object goes, so that
// no object keeps it (SA_InitEngine does this with the program's engine).
void SA_ListenToRecords(SAState& state);
// What the exit does last: objects again, the two tables, the result (into
// `heap`; without one the machine frees it when it goes).
void SA_FreeState(SAState& state, script::ScriptHeap* heap);
// Every object (containers with their children), the player object and
// the take ids; the statistics stay.
void SA_FreeAllObjects(SAState& state);

}  // namespace space
