#pragma once
// Lookups over the jobs that move objects along cut paths: the loop
// markers of a cut's notes, the object that follows a path of a given
// serial, the time a job has left, and the re-timing that lets every job
// finish at its next update. The job's times live in the object's job
// block: startTime (path time 0), times[0] the last update, times[1] the
// end, all game times on the clock's circle.
//
// Several of these workers share a native's name with another signature,
// hence their own namespace.

#include <cstdint>

#include "b3d/cut.h"
#include "b3d/records.h"

namespace b3d {
struct B3DEngine;
}

namespace b3d::jobs {

// Job flags beside kJobRunning and kJobOwnerNotices.
inline constexpr uint32_t kJobQuaternion = 0x10;
inline constexpr uint32_t kJobEnded = 0x200;
inline constexpr uint32_t kJobLoops = 0x800;
inline constexpr uint32_t kJobCutCamera = 0x1000;
inline constexpr uint32_t kJobEndTimeOnly = 0x2000;
inline constexpr uint32_t kJobRetimed = 0x4000;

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

// The name of the path an object's job follows, or null (no cut id, the
// cut not loaded, a path index outside it, or a path without a name).
const char* J3D_JobPathName(const B3DEngine& engine, const B3DInst& object);

}  // namespace b3d::jobs
