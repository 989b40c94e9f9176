// Takes: one object per path of a cut, made in a scene and played
// together, restarted when they loop and stopped, with notice 1 to the
// take's owner, when none runs any more. Also the workers the natives
// reach for jobs and takes.

#include <algorithm>
#include <limits>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut_workers.h"
#include "b3d/cuts/job.h"
#include "b3d/cuts/job_internal.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "foundation/scratch_list.h"

namespace b3d::jobs {
namespace {

// The cleared memory is relied on: a new take has cutId 0, state 0, no owner and a null instance
// array, which the functions below read as nothing built yet.
constexpr uint32_t kTakeAllocFlags = foundation::kMemClear | foundation::MemCategory(0x04);

// Lights a path's body id asks for.
constexpr foundation::Units kPlainLightRange{300000};
constexpr foundation::Units kSpotLightRange{1000000};
// Ids from 1000 up to but not including 4000 describe a light by themselves: the thousands choose
// its kind and the last three digits its red, green and blue, each from 0 to 9.
constexpr int32_t kColourLightFirst = 1000;
constexpr int32_t kFlareLightFirst = 2000;
constexpr int32_t kSpotLightFirst = 3000;
constexpr int32_t kColourLightEnd = 4000;

// An ended job may still carry kJobRunning, so both flags are tested and only running without
// ended counts.
bool Running(const B3DInst& object) {
  return (object.job.flags & (kJobRunning | kJobEnded)) == kJobRunning;
}

// The sum is made in 64 bits and then clamped, so a coordinate pushed past the range stays at its
// edge instead of wrapping to the far side of the world.
int32_t SaturatingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}


// Makes a light from a body id and adds it to the scene, or returns null when none can be
// allocated. Each colour digit is scaled to 0 to 255: id 3905 is a spot light with n = 905, so red
// is 9 * 255 / 9 = 255, green 0 and blue 5 * 255 / 9 = 141.
B3DInst* MakeLight(B3DEngine& engine, int32_t bodyId, B3DScene& scene) {
  B3DInst* light = B3D_LightAlloc(engine);
  if (light == nullptr) return nullptr;
  if (bodyId == kPathPlainLight) {
    light->lightRange = kPlainLightRange;
    light->flags |= kInstPointLight;
    light->lightAttenuation[0] = foundation::kFixOne;
    light->lightAttenuation[1] = 0;
    light->lightAttenuation[2] = 8 * foundation::kFixOne;
    // The fields above were written straight into the record, so a light that already has device
    // data must be handed to the backend again.
    if (light->deviceData != nullptr) engine.backend->updateLight(engine, *light);
  } else {
    int32_t n = bodyId - kColourLightFirst;
    // The ranges are tested from the top down, because a spot light's id also lies above the start
    // of the flare lights.
    if (bodyId >= kSpotLightFirst) {
      light->flags |= kInstSpotLight;
      light->lightAttenuation[0] = 0;
      light->lightAttenuation[1] = 10 * foundation::kFixOne;
      light->lightAttenuation[2] = 0;
      light->lightRange = kSpotLightRange;
      foundation::MatrixIdentity(light->rotation);
      n = bodyId - kSpotLightFirst;
    } else if (bodyId >= kFlareLightFirst) {
      n = bodyId - kFlareLightFirst;
      light->flags |= kInstLensFlare;
      light->flareKind = 0;
    }
    B3D_LightSetColor(engine, light, (n / 100) * 255 / 9, ((n % 100) / 10) * 255 / 9,
                      (n % 10) * 255 / 9);
  }
  B3D_InstAddToScene(engine, light, &scene);
  return light;
}

}  // namespace

// Takes off the same number of bytes that J3D_TakeMakeInstanceArray added, counting one slot for
// an empty take, so the take's own count and the cut memory stay in step. A second call finds no
// array and does nothing.
void J3D_TakeDropInstanceArray(B3DEngine& engine, J3DTake& take) {
  if (take.instances == nullptr) return;
  const auto bytes = static_cast<uint32_t>(sizeof(int32_t)) *
                     static_cast<uint32_t>(std::max(take.instanceCount, 1));
  foundation::MemFree(take.instances);
  take.instances = nullptr;
  take.instanceCount = 0;
  take.bytes -= bytes;
  AddCutMemory(engine, -static_cast<int32_t>(bytes));
}

J3DTake* J3D_TakeAlloc(B3DEngine& engine) { return J3D_TakeAllocWithId(engine, 0); }

// An id already in use gives null and leaves the take that has it alone; id 0 lets the table
// choose one. If the table accepts no entry the id ends up 0, and the block is freed before it was
// ever counted.
J3DTake* J3D_TakeAllocWithId(B3DEngine& engine, int32_t id) {
  if (id != 0 && foundation::HashContains(engine.takes, id)) return nullptr;
  auto* take = static_cast<J3DTake*>(foundation::MemAlloc(sizeof(J3DTake), kTakeAllocFlags));
  if (take == nullptr) return nullptr;
  if (id != 0) {
    take->id = foundation::HashSet(engine.takes, id, take) == 1 ? id : 0;
  } else {
    take->id = foundation::HashAddUnique(engine.takes, take);
  }
  if (take->id == 0) {
    foundation::MemFree(take);
    return nullptr;
  }
  take->bytes = sizeof(J3DTake);
  AddCutMemory(engine, static_cast<int32_t>(sizeof(J3DTake)));
  // UpdateTakes multiplies by this matrix in every case, so a take nobody has placed needs the
  // identity. The zeros of cleared memory would collapse its objects onto one point.
  foundation::MatrixIdentity(take->placementRotation);
  return take;
}

// Id 0 means no take. The functions below keep the id and come back here after calls that may free
// the take, since a pointer held across such a call could be stale.
J3DTake* J3D_FindTake(const B3DEngine& engine, int32_t id) {
  return id != 0 ? static_cast<J3DTake*>(foundation::HashGet(engine.takes, id)) : nullptr;
}

// Replaces the old array. At least one slot is allocated, so a cut without paths still gets an
// array: 5 paths take 20 bytes and 0 paths take 4. On failure the take is left with no array and a
// count of 0.
int J3D_TakeMakeInstanceArray(B3DEngine& engine, J3DTake& take, int32_t count) {
  J3D_TakeDropInstanceArray(engine, take);
  const auto bytes =
      static_cast<uint32_t>(sizeof(int32_t)) * static_cast<uint32_t>(std::max(count, 1));
  take.instances = static_cast<int32_t*>(foundation::MemAlloc(bytes, kTakeAllocFlags));
  if (take.instances == nullptr) return 0;
  take.instanceCount = count;
  take.bytes += bytes;
  AddCutMemory(engine, static_cast<int32_t>(bytes));
  return 1;
}

// Slot i holds the id of the object for path i, or 0 where none was made, so a job's path index
// and its slot are the same number. Ids are kept rather than pointers because objects can be freed
// while the take still lists them.
int B3D_BuildCutInstances(B3DEngine& engine, J3DTake& take, const J3DCut& cut, B3DScene& scene,
                          B3DInst* supplied) {
  take.cutId = cut.id;
  take.sceneId = scene.id;
  const int32_t count = cut.pathCount;
  if (J3D_TakeMakeInstanceArray(engine, take, count) == 0) return 0;
  take.suppliedId = 0;
  bool suppliedGiven = false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t bodyId = cut.paths[i].bodyId;
    B3DInst* object = nullptr;
    // The supplied object fills the first free slot only, and further free slots get 0. It is not
    // added to the scene here, but it is listed like the others, so J3D_FreeTakeInstances frees it
    // too.
    if (bodyId == kPathFreeSlot) {
      if (supplied != nullptr && !suppliedGiven) {
        object = supplied;
        suppliedGiven = true;
        take.suppliedId = supplied->id;
      }
    } else if (bodyId == kPathPlainLight ||
               (bodyId >= kColourLightFirst && bodyId < kColourLightEnd)) {
      object = MakeLight(engine, bodyId, scene);
    } else {
      object = B3D_InstAlloc(engine);
      if (object != nullptr) {
        B3D_InstSetBody(engine, object, bodyId);
        B3D_InstAddToScene(engine, object, &scene);
      }
    }
    take.instances[i] = object != nullptr ? object->id : 0;
  }
  // State 0 means nothing built, 1 objects made but not playing, and 2 playing.
  take.state = 1;
  return 1;
}

// Stops a playing take, builds its objects if needed and starts their jobs. Objects already built
// for the same cut are used again. The ids are copied first because the references passed in may
// be stale once the stop has been heard.
int J3D_TakeStart(B3DEngine& engine, J3DTake& take, const J3DCut& cut, B3DScene& scene,
                  B3DInst* supplied) {
  const int32_t takeId = take.id, cutId = cut.id, sceneId = scene.id;
  const int32_t suppliedId = supplied != nullptr ? supplied->id : 0;
  if (take.state == 2) J3D_TakeStop(engine, take);
  // Whoever heard the stop may have freed any of them.
  J3DTake* t = J3D_FindTake(engine, takeId);
  const J3DCut* c = B3D_FindCut(engine, cutId);
  if (t == nullptr || c == nullptr) return 0;
  // The id alone is not enough: a cut now under the same id may have another number of paths, and
  // then the slots would no longer match them.
  if (t->cutId != 0 && (t->cutId != cutId || t->instanceCount != c->pathCount)) {
    J3D_FreeTakeInstances(engine, *t);
    t = J3D_FindTake(engine, takeId);
    c = B3D_FindCut(engine, cutId);
    if (t == nullptr || c == nullptr) return 0;
  }
  if (t->cutId == 0) {
    B3DScene* s = B3D_FindScene(engine, sceneId);
    if (s == nullptr) return 0;
    B3DInst* given = suppliedId != 0 ? LiveObject(engine, suppliedId) : nullptr;
    if (!B3D_BuildCutInstances(engine, *t, *c, *s, given)) return 0;
  }
  return J3D_TakeStartJobs(engine, *t);
}

// Starting a job may leave the take, its cut or an object gone, so each round finds them again by
// id. Returns 1 only if a job is still running once all have been started; otherwise the state is
// not raised to 2.
int J3D_TakeStartJobs(B3DEngine& engine, J3DTake& take) {
  const int32_t takeId = take.id;
  for (int32_t i = 0;; ++i) {
    J3DTake* t = J3D_FindTake(engine, takeId);
    if (t == nullptr) return 0;
    if (i >= t->instanceCount) break;
    const J3DCut* cut = B3D_FindCut(engine, t->cutId);
    if (cut == nullptr) return 0;
    if (B3DInst* object = LiveObject(engine, t->instances[i]))
      J3D_JobStart(engine, *object, *cut, i, 0, 0);
  }
  J3DTake* t = J3D_FindTake(engine, takeId);
  if (t == nullptr) return 0;
  bool running = false;
  // This needs its own pass, since a job started early in the loop above may have ended by the
  // time the last one starts.
  for (int32_t i = 0; i < t->instanceCount && !running; ++i) {
    const B3DInst* object = LiveObject(engine, t->instances[i]);
    running = object != nullptr && Running(*object);
  }
  if (!running) return 0;
  t->state = 2;
  return 1;
}

// Returns how many jobs go on: those still running plus the looping ones started again. With one
// running, one ended that loops and one ended for good, the result is 1 + 1 = 2 and the take plays
// on. At 0 the take is stopped.
int J3D_TakeRestartJobs(B3DEngine& engine, J3DTake& take) {
  const int32_t takeId = take.id;
  int count = 0;
  for (int32_t i = 0; i < take.instanceCount; ++i) {
    const B3DInst* object = LiveObject(engine, take.instances[i]);
    if (object != nullptr && Running(*object)) ++count;
  }
  for (int32_t i = 0;; ++i) {
    J3DTake* t = J3D_FindTake(engine, takeId);
    if (t == nullptr) return count;
    if (i >= t->instanceCount) break;
    const J3DCut* cut = B3D_FindCut(engine, t->cutId);
    if (cut == nullptr) break;
    B3DInst* object = LiveObject(engine, t->instances[i]);
    if (object == nullptr || (object->job.flags & (kJobEnded | kJobLoops)) != (kJobEnded | kJobLoops))
      continue;
    PathMarkers markers;
    // A job with a loop marker repeats only the stretch between its notes, for example from 1000
    // to 3000. Without a marker, or when no note matches, it gets the same 0 and 0 as its first
    // start.
    if (object->job.loopMarker != 0 && J3D_FindPathMarkers(*cut, object->job.loopMarker, markers)) {
      J3D_JobStart(engine, *object, *cut, i, markers.start, markers.end);
    } else {
      J3D_JobStart(engine, *object, *cut, i, 0, 0);
    }
    ++count;
  }
  if (count > 0) return count;
  if (J3DTake* t = J3D_FindTake(engine, takeId)) J3D_TakeStop(engine, *t);
  return 0;
}

// Does nothing unless the take is playing, so callers need not check. The objects are kept for
// another start. The id and owner are copied out because stopping a job may free the take, and the
// notice sent last must not read from it.
void J3D_TakeStop(B3DEngine& engine, J3DTake& take) {
  if (take.state != 2) return;
  // Stopped and its owner forgotten before anyone hears of it: a stop
  // from inside a notice finds nothing left to stop or tell.
  take.state = 1;
  const int32_t takeId = take.id;
  const int32_t row = take.ownerEngine, handle = take.ownerHandle;
  take.ownerEngine = 0;
  take.ownerHandle = 0;
  for (int32_t i = 0;; ++i) {
    J3DTake* t = J3D_FindTake(engine, takeId);
    if (t == nullptr || i >= t->instanceCount) break;
    B3DInst* object = LiveObject(engine, t->instances[i]);
    if (object != nullptr && Running(*object)) J3D_JobStop(engine, *object);
  }
  if (row != 0) B3D_SendNotice(engine, row, handle, kNoticeTakeStopped);
}

// The ids are copied and the take is emptied before the first object is freed, so code that runs
// during the freeing sees a take with no objects. Callers must find the take again afterwards.
// Without an array the copied range is empty.
void J3D_FreeTakeInstances(B3DEngine& engine, J3DTake& take) {
  const std::vector<int32_t> ids(take.instances, take.instances + take.instanceCount);
  const int32_t sceneId = take.sceneId;
  J3D_TakeDropInstanceArray(engine, take);
  take.cutId = 0;
  take.state = 0;
  take.suppliedId = 0;
  for (int32_t id : ids) {
    B3DInst* object = LiveObject(engine, id);
    if (object == nullptr) continue;
    // The scene is looked up for each object, as it may have gone while the one before was freed.
    B3D_InstDeleteFromScene(engine, object, B3D_FindScene(engine, sceneId));
    // Freeing tells the object's owner, who may free others of the take.
    B3D_InstFree(engine, object);
  }
}

// Stopping and freeing the objects can both run code that frees this same take, so it is looked up
// after each step and the rest is skipped once it is gone.
void J3D_TakeFree(B3DEngine& engine, J3DTake& take) {
  const int32_t takeId = take.id;
  // A task waiting for the take hears that it ended.
  J3D_TakeStop(engine, take);
  J3DTake* t = J3D_FindTake(engine, takeId);
  if (t == nullptr) return;
  J3D_FreeTakeInstances(engine, *t);
  t = J3D_FindTake(engine, takeId);
  if (t == nullptr) return;
  // The entry leaves the table before the memory is released, so no lookup can return the freed
  // block.
  foundation::HashRemove(engine.takes, takeId);
  J3D_TakeDropInstanceArray(engine, *t);
  // The array's bytes are already off, so this is the record's own size, as J3D_TakeAllocWithId
  // added it.
  AddCutMemory(engine, -static_cast<int32_t>(t->bytes));
  foundation::MemFree(t);
}

// A take lasts as long as its longest job: with 300, 1200 and 0 left on its objects the answer is
// 1200.
int32_t J3D_TakeGetRemainingTime(const B3DEngine& engine, const J3DTake& take) {
  int32_t most = 0;
  for (int32_t i = 0; i < take.instanceCount; ++i) {
    if (const B3DInst* object = LiveObject(engine, take.instances[i]))
      most = std::max(most, J3D_JobGetRemainingTime(engine, *object));
  }
  return most;
}

// Must run after the jobs of this update, since it places the objects they have just moved, then
// starts loops again or stops the take. The ids are collected first because a stop may free takes
// while the table is being walked; one that is gone by its turn is skipped.
void UpdateTakes(B3DEngine& engine) {
  foundation::ScratchList<int32_t> scratch(engine.jobScratch.takes);
  std::vector<int32_t>& ids = *scratch;
  for (int32_t k = foundation::HashNextKey(engine.takes, 0); k != 0;
       k = foundation::HashNextKey(engine.takes, k))
    ids.push_back(k);
  const int32_t now = GameNow(engine);
  for (int32_t id : ids) {
    J3DTake* take = J3D_FindTake(engine, id);
    if (take == nullptr) continue;
    if (take->cutId != 0) {
      // Only the objects their jobs placed in this update: placing one
      // again every frame would turn it on and on.
      for (int32_t i = 0; i < take->instanceCount; ++i) {
        B3DInst* object = LiveObject(engine, take->instances[i]);
        // The first of the job's times is that of its last update. An object whose job was not
        // updated now, or follows another cut by now, keeps its position.
        if (object == nullptr || object->job.cutId != take->cutId || object->job.times[0] != now ||
            (object->job.flags & kJobRunning) == 0)
          continue;
        foundation::Vector3 p;
        // The path's position is turned first and shifted after, so an object at the path's origin
        // lands exactly on the placement position whatever the rotation. The velocity below gets
        // the same treatment with the placement's velocity.
        foundation::VectorMulMatrix(take->placementRotation, object->position, p);
        object->position = {SaturatingAdd(p.x, take->placementPosition.x),
                            SaturatingAdd(p.y, take->placementPosition.y),
                            SaturatingAdd(p.z, take->placementPosition.z)};
        foundation::Matrix3 r;
        foundation::MatrixMultiply(object->rotation, take->placementRotation, r);
        object->rotation = r;
        foundation::VectorMulMatrix(take->placementRotation, object->velocity, p);
        object->velocity = {SaturatingAdd(p.x, take->placementVelocity.x),
                            SaturatingAdd(p.y, take->placementVelocity.y),
                            SaturatingAdd(p.z, take->placementVelocity.z)};
      }
    }
    if (take->state != 2) continue;
    if (B3D_FindCut(engine, take->cutId) == nullptr) {
      // Its cut was freed under it: nothing can run any more.
      J3D_TakeStop(engine, *take);
    } else {
      J3D_TakeRestartJobs(engine, *take);
    }
  }
}

// --- What the natives reach ---------------------------------------------------

namespace {

// The id is saved because the object may be freed during the start. An object that is gone
// afterwards is reported as ended at once, like one whose job has already finished.
int32_t WorkerJobStart(B3DEngine& engine, B3DInst& object, int32_t cutId, int32_t path) {
  const J3DCut* cut = J3D_GetCut(engine, cutId);
  if (cut == nullptr) return kJobNotStarted;
  const int32_t id = object.id;
  if (!J3D_JobStart(engine, object, *cut, path, 0, 0)) return kJobNotStarted;
  const B3DInst* after = LiveObject(engine, id);
  return after == nullptr || (after->job.flags & kJobEnded) != 0 ? kJobEndedAtOnce
                                                                 : kJobRunningNow;
}

// Every argument is checked before the stop, so a call with a missing cut or scene leaves a
// playing take undisturbed.
bool WorkerTakeStart(B3DEngine& engine, int32_t takeId, int32_t cutId, B3DScene* scene,
                     B3DInst* object, int32_t ownerEngine, int32_t ownerHandle) {
  J3DTake* take = J3D_FindTake(engine, takeId);
  if (take == nullptr || scene == nullptr || J3D_GetCut(engine, cutId) == nullptr) return false;
  const int32_t sceneId = scene->id, objectId = object != nullptr ? object->id : 0;
  // The running take's owner hears its end before the new owner is set.
  J3D_TakeStop(engine, *take);
  take = J3D_FindTake(engine, takeId);
  const J3DCut* cut = B3D_FindCut(engine, cutId);
  scene = B3D_FindScene(engine, sceneId);
  if (take == nullptr || cut == nullptr || scene == nullptr) return false;
  take->ownerEngine = ownerEngine;
  take->ownerHandle = ownerHandle;
  const int started = J3D_TakeStart(engine, *take, *cut, *scene,
                                    objectId != 0 ? LiveObject(engine, objectId) : nullptr);
  take = J3D_FindTake(engine, takeId);
  // While this start was under way another one may have set its own owner, so the owner is cleared
  // only if it is still the one set here.
  if (started == 0 && take != nullptr && take->ownerEngine == ownerEngine &&
      take->ownerHandle == ownerHandle) {
    take->ownerEngine = 0;
    take->ownerHandle = 0;
  }
  return started != 0;
}

}  // namespace

// The table is built once, on the first call, and lives as long as the program, so its address can
// be kept. The take workers go by id: stopping or freeing an unknown take does nothing, and a
// failed allocation gives id 0.
const CutWorkers& JobCutWorkers() {
  static const CutWorkers workers = [] {
    CutWorkers w{};
    w.jobStart = WorkerJobStart;
    w.jobStop = [](B3DEngine& e, B3DInst& o) { J3D_JobStop(e, o); };
    w.jobRemaining = [](B3DEngine& e, B3DInst& o) { return J3D_JobGetRemainingTime(e, o); };
    w.takeAlloc = [](B3DEngine& e) {
      J3DTake* take = J3D_TakeAlloc(e);
      return take != nullptr ? take->id : 0;
    };
    w.takeStart = WorkerTakeStart;
    w.takeStop = [](B3DEngine& e, int32_t id) {
      if (J3DTake* take = J3D_FindTake(e, id)) J3D_TakeStop(e, *take);
    };
    w.takeFree = [](B3DEngine& e, int32_t id) {
      if (J3DTake* take = J3D_FindTake(e, id)) J3D_TakeFree(e, *take);
    };
    return w;
  }();
  return workers;
}

}  // namespace b3d::jobs
