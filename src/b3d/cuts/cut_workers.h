#pragma once
// The job and take engine as the natives reach it (B3DEngine::cutWorkers):
// the cut engine fills the table (take.cpp), the natives call it, and
// neither includes the other.

#include <cstdint>

namespace b3d {

struct B3DEngine;
struct B3DInst;
struct B3DScene;

// One path of a cut as the natives show it.
struct CutPathInfo {
  int32_t body = 0;
  int32_t serial = 0;
  int32_t father = 0;
  int32_t flags = 0;
  const char* name = nullptr;  // null when the path has none
};

// What starting a job gives.
inline constexpr int32_t kJobNotStarted = 0;
inline constexpr int32_t kJobRunningNow = 1;
inline constexpr int32_t kJobEndedAtOnce = 2;

// The code a job start answers at once when its job stopped as it began.
inline constexpr int32_t kJobStoppedCode = 11;

// The job and take engine as the natives reach it (B3DEngine::cutWorkers),
// and a stand-in for the cut engine's own cuts (used when its first two
// entries are set). Without it, or with an entry null, a job or take cannot
// start and its queries answer 0.
struct CutWorkers {
  // The number of paths of the cut, loading it first when `load` is true;
  // -1 when the cut is not there.
  int32_t (*pathCount)(B3DEngine& engine, int32_t cut, bool load);
  // Path `index` of a loaded cut; false when there is none.
  bool (*path)(B3DEngine& engine, int32_t cut, int32_t index, CutPathInfo* out);
  // A loaded cut freed, or moved; nothing for a cut not loaded.
  void (*freeCut)(B3DEngine& engine, int32_t cut);
  void (*setCutPos)(B3DEngine& engine, int32_t cut, int32_t x, int32_t y, int32_t z);
  // Starts `object` on path `path` of a loaded cut at time 0 for the
  // path's length; kJobNotStarted, kJobRunningNow or kJobEndedAtOnce. The
  // object's owner fields name who hears the job's end.
  int32_t (*jobStart)(B3DEngine& engine, B3DInst& object, int32_t cut, int32_t path);
  void (*jobStop)(B3DEngine& engine, B3DInst& object);
  int32_t (*jobRemaining)(B3DEngine& engine, B3DInst& object);
  // A new take's id, 0 on failure.
  int32_t (*takeAlloc)(B3DEngine& engine);
  // Starts a take of `cut` in `scene` (on `object` when not null), telling
  // (ownerEngine, ownerHandle) of its end; false when it cannot start.
  bool (*takeStart)(B3DEngine& engine, int32_t take, int32_t cut, B3DScene* scene,
                    B3DInst* object, int32_t ownerEngine, int32_t ownerHandle);
  void (*takeStop)(B3DEngine& engine, int32_t take);
  void (*takeFree)(B3DEngine& engine, int32_t take);
};

}  // namespace b3d
