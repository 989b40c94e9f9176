#pragma once
// The 3D engine's script natives: one dispatcher for the 116 names of
// kB3DNames (stand_in.h). Every native answers at once, except the cut-job
// and take starts, which make the calling task wait for the owner notice
// of their job.
//
// Arguments are read as integers whatever their type; missing ones read as
// 0 and a text argument of another type as no text. An id that names
// nothing, or names an object of another kind than the native works on (a
// camera given to an instance native that would free or reshape it, a
// scene id that is the engine's own lens-flare scene), does nothing and
// answers 0.

#include <cstdint>

#include "b3d/cuts/cut_workers.h"
#include "shell/native_call.h"

namespace b3d {

struct B3DEngine;

// Runs native `index` for the task `taskId` of the calling engine; always 1.
int B3D_Dispatch(B3DEngine& engine, int index, shell::NativeCall& call, int32_t taskId);
// The same, telling in `served` whether a case of the dispatcher's own took
// the row (false for the default path, which answers 0): the record of
// bound rows the binding test reads.
int B3D_DispatchRow(B3DEngine& engine, int index, shell::NativeCall& call, int32_t taskId,
                    bool* served);

}  // namespace b3d
