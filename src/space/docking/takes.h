#pragma once
// Takes in space: a cut played in a sector with real objects. Every path
// of the cut becomes, by its body, an empty camera-driving instance, a
// light, a space object of the type with that cut or body, or a plain
// instance; the 3D engine's jobs then move them along their paths. A take
// keeps one object (or null) per path; objects freed meanwhile leave every
// take, so tearing a take down frees only what is left of it.
//
// The separation of docked ships uses the same cut conventions.

#include <cstdint>
#include <vector>

#include "space/record/space_object.h"
#include "space/space_state.h"

namespace b3d {
struct B3DInst;
struct J3DTake;
}  // namespace b3d

namespace space {

struct SATake {
  int32_t id = 0;       // key in takesById
  int32_t b3dTake = 0;  // the 3D engine's take: cut, waiter, instances, state
  // One per cut path, null where a path has no object; as long as the 3D
  // take's instance array.
  std::vector<SpaceObject*> objects;
  // Cleared when the sector goes: a take never outlives its sector's
  // record, and one without a sector builds and starts nothing.
  ObjectRef sector;
  int32_t spare = 0;  // saved and restored only
};

// Path bodies with a meaning of their own when a take is built.
inline constexpr int32_t kTakePathCamera = -1;
inline constexpr int32_t kTakePathPlayerShip = 124;
inline constexpr int32_t kTakePathAskScript = 9999;
inline constexpr int32_t kTakePathReplaced = 99999;
inline constexpr int32_t kTakeShrunkCut = 2109;

SATake* SA_NewTake(SAState& state, SpaceObject* sector);
SATake* SA_FindTake(const SAState& state, int32_t id);
b3d::J3DTake* SA_B3DTakeOf(const SAState& state, const SATake* t);
// Builds the objects of cut `cut` for the take; `arg` (may be null) is
// the object the camera paths drive. 1 built; 0 when the cut does not
// load or the take's sector is gone (nothing built).
int32_t SA_BuildTakeObjects(SAState& state, SATake* t, int32_t cut, b3d::B3DInst* arg);
void SA_FreeTakeObjects(SAState& state, SATake* t);
void SA_FreeTake(SAState& state, SATake* t);
// Starts a built take from marker `marker` (0: from the start); 1 while
// any job runs (the take is running), 0 when all ended at once.
int32_t SA_StartTakeJobs(SAState& state, SATake* t, int32_t marker, int32_t loop);
// Frees another cut's objects first, builds when nothing is built, then
// starts. 0 when the take's sector is gone, the cut does not load, the
// take disagrees with its cut, or nothing runs.
int32_t SA_BeginTake(SAState& state, SATake* t, int32_t cut, int32_t marker, b3d::B3DInst* arg,
                     int32_t loop);
// Stops a running take; its waiting task hears 0.
void SA_StopTakeJobs(SAState& state, SATake* t);
void SA_CompleteTakeWaiter(SAState& state, SATake* t, int32_t code);
int32_t SA_GetTakeRemainingTime(const SAState& state, const SATake* t);
// Drops `o` from every take (its path keeps no object and no instance).
void SA_ForgetTakeObject(SAState& state, const SpaceObject* o);
// Every take goes (at the end of a run; objects are freed already).
void SA_DropAllTakes(SAState& state);
// Splits docked ships by cut `cut`: the new ships of its paths (bodies
// 4000 to 9999) are made around `ship` and "CreateDecoupleShip" hears of
// each. 1 done; 0 when the ship lacks an instance or event object, or the
// cut does not load.
int32_t SA_SeparateDockedShips(SAState& state, SpaceObject* ship, int32_t cut, int32_t first,
                               int32_t second);

}  // namespace space
