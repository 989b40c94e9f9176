#pragma once
// Jobs and takes: an object (instance, light or camera) moved along one
// path of a cut from a start time, and a take that makes one object per
// path of a cut in a scene and plays them together. Every frame
// J3D_UpdateJobs moves each running job to its path time, fires the notes
// passed on the way (cut_notes), ends the jobs whose time ran out and
// restarts or stops the takes. The job's times live in the object's job
// block: startTime (path time 0), times[0] the last update, times[1] the
// end, all game times (the host clock's game clock) on the clock's circle.
//
// Owner notices go to engine-table rows through their integer-result
// callbacks: 4 a job ran to its end, 5 it was stopped (both to an object
// with job flag 0x40, cleared with the notice), 1 a take stopped (to the
// take's owner fields, cleared with it). Those callbacks and the scripts'
// "CutEvent" handlers may free the object, its take, the cut or the scene:
// the walks hold ids, not records, and look each one up again after every
// call out.
//
// Several of these workers share a native's name with another signature,
// hence their own namespace.

#include <cstdint>

#include "b3d/cuts/cut.h"
#include "b3d/records.h"

namespace b3d {
struct B3DEngine;
struct CutWorkers;
}

namespace b3d::jobs {

// Job flags beside kJobRunning and kJobOwnerNotices.
inline constexpr uint32_t kJobQuaternion = 0x10;
inline constexpr uint32_t kJobEnded = 0x200;
inline constexpr uint32_t kJobLoops = 0x800;
inline constexpr uint32_t kJobCutCamera = 0x1000;
inline constexpr uint32_t kJobEndTimeOnly = 0x2000;
inline constexpr uint32_t kJobRetimed = 0x4000;
// The cut's placement has been applied to the parts of the pose that no
// track of the path renews (cleared when the object starts on another
// cut).
inline constexpr uint32_t kJobPlacedPose = 0x8000;

struct PathMarkers {
  int32_t start = -1;
  int32_t end = -1;
  int32_t lForm = 0;  // 1 when the last matching note was "lstart"/"lend"
};

// Over every path and note of the cut in order: "start N"/"lstart N" set
// the start, "end N"/"lend N" (not "end speak") the end, for N = marker;
// case does not matter and the last match wins. 1 when both were found.
int J3D_FindPathMarkers(const J3DCut& cut, int32_t marker, PathMarkers& out);

// The object itself when its job follows the path with that serial (its
// cut loaded), else the first match in its children's trees, depth first
// in child order; null when none. Running or not does not matter.
B3DInst* B3D_FindInstByPathSerial(const B3DEngine& engine, B3DInst* object, int32_t serial);

// What a running job has left, counted from its last update: to its end,
// and (unless the end time alone limits it) to the path's end. 0 when no
// job runs or its cut is not loaded.
int32_t J3D_JobGetRemainingTime(const B3DEngine& engine, const B3DInst& object);

// Moves the times of every object's job so that it ends at its last
// update, and marks it re-timed: its next update reaches the end and fires
// every note left.
void B3D_ShiftJobTimes(B3DEngine& engine);

// Starts `object` on path `pathIndex` of `cut`: path time `offset` is now,
// and the job ends `duration` - `offset` from now, or at the path's end
// when `duration` is 0 or less. Places the object at once. 1; 0 for a path
// index outside the cut.
int J3D_JobStart(B3DEngine& engine, B3DInst& object, const J3DCut& cut, int32_t pathIndex,
                 int32_t offset, int32_t duration);
// Places the object where its path is at path time `t` (every track, the
// cut's placement, its cut camera); ends the job with notice 4 when t is
// negative or no time is left. The time left.
int32_t J3D_StepJob(B3DEngine& engine, B3DInst& object, const J3DCut& cut, int32_t t);
// Ends the job; notice 5 unless it had ended already.
void J3D_JobStop(B3DEngine& engine, B3DInst& object);
// Updates the jobs of the object's tree, its descendants first.
void J3D_UpdateJobTree(B3DEngine& engine, B3DInst& object);
// The frame's update of every job and take.
void J3D_UpdateJobs(B3DEngine& engine);
// Fires the notes of the object's path at exactly path time `t`.
void J3D_FireNotesAt(B3DEngine& engine, B3DInst& object, int32_t t);
// Starts the object on the last path with that body id for the path's
// length; 0 when no path has it.
int J3D_StartJobOnBodyPath(B3DEngine& engine, const J3DCut& cut, int32_t bodyId,
                           B3DInst& object);
// The job's path, or null (no cut id, cut not loaded, index outside it).
const J3DPath* J3D_JobPath(const B3DEngine& engine, const B3DInst& object);

// Takes. The take's objects are made in its scene, one per path by body
// id: -1 the supplied object (first such path only), -2 a point light,
// 1000-3999 a coloured light (from 2000 with a lens flare, from 3000 a
// spot), any other a body instance.
J3DTake* J3D_TakeAlloc(B3DEngine& engine);
// A take under a stored id: null when the id is in use or without memory.
J3DTake* J3D_TakeAllocWithId(B3DEngine& engine, int32_t id);
// Replaces the take's id array with `count` zeroed slots (count >= 0),
// counted in the cut memory; 0 without memory.
int J3D_TakeMakeInstanceArray(B3DEngine& engine, J3DTake& take, int32_t count);
J3DTake* J3D_FindTake(const B3DEngine& engine, int32_t id);
int J3D_TakeStart(B3DEngine& engine, J3DTake& take, const J3DCut& cut, B3DScene& scene,
                  B3DInst* supplied);
int B3D_BuildCutInstances(B3DEngine& engine, J3DTake& take, const J3DCut& cut, B3DScene& scene,
                          B3DInst* supplied);
int J3D_TakeStartJobs(B3DEngine& engine, J3DTake& take);
int J3D_TakeRestartJobs(B3DEngine& engine, J3DTake& take);
// Stops a running take: its running jobs get J3D_JobStop, its owner
// notice 1 (once: the owner fields are cleared with it).
void J3D_TakeStop(B3DEngine& engine, J3DTake& take);
void J3D_FreeTakeInstances(B3DEngine& engine, J3DTake& take);
// Frees the take's array of instance ids and gives its bytes back to the
// cut memory count.
void J3D_TakeDropInstanceArray(B3DEngine& engine, J3DTake& take);
void J3D_TakeFree(B3DEngine& engine, J3DTake& take);
int32_t J3D_TakeGetRemainingTime(const B3DEngine& engine, const J3DTake& take);

// The note of a path an object's job follows, interpreted (cut_notes.cpp):
// camera handover, "CutEvent" to the job's script object, speech timing.
void J3D_HandleNote(B3DEngine& engine, int32_t noteIndex, B3DInst& object, const J3DPath& path);

// The workers the natives reach (B3DEngine::cutWorkers).
const CutWorkers& JobCutWorkers();

// The name of the path an object's job follows, or null (no cut id, the
// cut not loaded, a path index outside it, or a path without a name).
const char* J3D_JobPathName(const B3DEngine& engine, const B3DInst& object);

}  // namespace b3d::jobs
