#pragma once
// What the job, take and note code share inside the job engine.
#include <cstdint>

#include "b3d/records.h"

namespace b3d {
struct B3DEngine;
}

namespace b3d::jobs {

// The host clock's game time; 0 without a configuration.
int32_t GameNow(const B3DEngine& engine);
// The object of that id unless it is gone or being freed.
B3DInst* LiveObject(const B3DEngine& engine, int32_t id);
// The camera an object drives while it carries kJobCutCamera, or null.
B3DCamera* CutCamera(const B3DEngine& engine, const B3DInst& object);

// The takes' part of the frame's update (take.cpp): each take's placement,
// then the restart or stop of the running ones.
void UpdateTakes(B3DEngine& engine);

}  // namespace b3d::jobs
