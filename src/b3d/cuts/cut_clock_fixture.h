#pragma once
// Test support for jobs and takes: cuts made by the cut writer, objects in
// one scene, and a game clock the test moves by hand, running one frame's
// update of jobs and takes each time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "q7cut.h"

namespace b3d {

// A record of the writer: position (x, y, z) lasting `duration` ms, no
// rotation unless flags say so.
inline q7cut::Record CutRecordAt(int32_t x, int32_t y, int32_t z, int32_t duration,
                                 uint32_t flags = 0x20) {
  q7cut::Record r;
  r.flags = flags;
  r.pos[0] = x;
  r.pos[1] = y;
  r.pos[2] = z;
  r.duration = duration;
  return r;
}

// A path of `body` moving along +x from 0 to `length` x 10 units over
// `length` ms.
inline q7cut::Path LinePath(int32_t serial, int32_t body, int32_t length,
                            std::vector<q7cut::Note> notes = {}) {
  q7cut::Path p;
  p.serial = serial;
  p.body = body;
  p.name = "path" + std::to_string(serial);
  p.notes = std::move(notes);
  p.records = {CutRecordAt(0, 0, 0, length), CutRecordAt(10 * length, 0, 0, 0)};
  return p;
}

class CutClockFixture : public B3DFixture {
 protected:
  // The game clock starts at `start` ms.
  void SetUpClock(int32_t start) {
    config_.clock.gameClock = start;
    engine_->host.config = &config_;
    scene_ = B3D_SceneAlloc(*engine_);
  }

  J3DCut* Cut(int32_t id, std::vector<q7cut::Path> paths) {
    q7cut::Cut c;
    c.paths = std::move(paths);
    const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
    J3DCut* cut = J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size());
    EXPECT_NE(cut, nullptr);
    return cut;
  }
  // A top-level object of the scene.
  B3DInst* Top() {
    B3DInst* o = B3D_InstAlloc(*engine_);
    B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }
  // Moves the clock on and runs one frame's update.
  void Frame(int32_t ms) {
    config_.clock.gameClock = foundation::TimeAdd(config_.clock.gameClock, ms);
    jobs::J3D_UpdateJobs(*engine_);
  }

  foundation::GeneralConfig config_;
  B3DScene* scene_ = nullptr;
};

}  // namespace b3d
