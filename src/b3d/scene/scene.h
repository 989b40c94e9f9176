#pragma once
// Scenes and their objects: making and freeing them, their ids, their
// trees, moving them in and out of scenes, enabling and disabling scenes
// (which makes and releases device data through the render back end), and
// the notices an object sends to the engine that owns it.
//
// Ids: instances, lights and cameras share the engine's object table and
// scenes have their own; an id names its record exactly while it lives.
// Every operation accepts null records and does nothing with them.
//
// Owner notices: an engine that makes an object for its own records sets
// ownerEngine, ownerHandle and job flag 0x40; it then hears, through its
// row's integer-result callback, (handle, 2) when the instance or light is
// freed and (handle, 3) when a camera is freed: once, as the flag is
// cleared before the call. The callback must not free objects of the tree
// being freed.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

// New records, or null when there is no memory or no id left (nothing is
// left behind then). Objects start in the engine's free-object list.
B3DScene* B3D_SceneAlloc(B3DEngine& engine);
B3DInst* B3D_InstAlloc(B3DEngine& engine);
B3DLight* B3D_LightAlloc(B3DEngine& engine);
B3DCamera* B3D_CameraAlloc(B3DEngine& engine);
// The same under an id a saved game names: null when the id is 0 or
// already in use, or without memory. The object is a bare record (a
// camera's with an empty flare list) in the free-object list.
B3DScene* B3D_SceneAllocWithId(B3DEngine& engine, int32_t id);
B3DInst* B3D_ObjectAllocWithId(B3DEngine& engine, int32_t id, bool camera);

B3DInst* B3D_FindObject(const B3DEngine& engine, int32_t id);

// Tells engine-table row `row` (handle, code) through its integer-result
// callback; nothing for a row that is not there. The callback may free
// anything: callers hold no record across it.
void B3D_SendNotice(B3DEngine& engine, int32_t row, int32_t handle, int32_t code);
// The notice to the object's owner when it wants one (job flag 0x40, which
// is cleared first, so it goes out once).
void B3D_NotifyOwner(B3DEngine& engine, B3DInst& object, int32_t code);
B3DScene* B3D_FindScene(const B3DEngine& engine, int32_t id);
// The camera a B3DInst is, or null.
B3DCamera* AsCamera(B3DInst* object);

// Puts a top-level object (instance or light) into `scene`, leaving its
// previous scene or parent; a camera goes to the scene's cameras instead.
void B3D_InstAddToScene(B3DEngine& engine, B3DInst* object, B3DScene* scene);
// Moves `child` with its tree under `parent`. Refuses (returns 0) a parent
// inside the child's own tree, which would make a cycle; 1 otherwise.
int B3D_InstAddToInst(B3DEngine& engine, B3DInst* child, B3DInst* parent);
// Takes the object out of `scene` when it is there: a child stays with its
// parent, a top-level object goes to the free-object list.
void B3D_InstDeleteFromScene(B3DEngine& engine, B3DInst* object, B3DScene* scene);
void B3D_CameraAddToScene(B3DEngine& engine, B3DScene* scene, B3DCamera* camera);
void B3D_CameraDeleteFromScene(B3DEngine& engine, B3DScene* scene, B3DCamera* camera);

void B3D_SceneEnable(B3DEngine& engine, B3DScene* scene);
void B3D_SceneDisable(B3DEngine& engine, B3DScene* scene);
// Takes every object and camera out; the scene stays.
void B3D_SceneClear(B3DEngine& engine, B3DScene* scene);
// Frees the scene with every object and camera in it.
void B3D_SceneFree(B3DEngine& engine, B3DScene* scene);

// Frees any object with its whole tree, each object telling its owner
// code 2; a camera freed this way also goes with its flares, caustic
// animation and viewport, as by B3D_CameraFree, but takes its children
// with it.
void B3D_InstFree(B3DEngine& engine, B3DInst* object);
// Frees a camera; its children move to the free-object list.
void B3D_CameraFree(B3DEngine& engine, B3DCamera* camera);

// Device data of one object: made (a light's device light, an instance's
// render data; on success flag 0x1000; the tree form skips the scene-less
// subtrees of children taken out of their scene), and released (flare entries,
// shadow data, device light or render data, a looping sound).
void B3D_InstRealise(B3DEngine& engine, B3DInst* object);
void B3D_InstTreeRealise(B3DEngine& engine, B3DInst* object);
void B3D_InstReleaseDeviceData(B3DEngine& engine, B3DInst* object);
void B3D_InstTreeReleaseDeviceData(B3DEngine& engine, B3DInst* object);

// Calls `fn` on the object and then on every descendant, depth first.
void B3D_InstTreeForEach(B3DInst* object, void (*fn)(B3DInst*, uint32_t), uint32_t value);
void B3D_InstOrFlags(B3DInst* object, uint32_t bits);
void B3D_InstOrFlags2(B3DInst* object, uint32_t bits);
void B3D_InstClearFlags2(B3DInst* object, uint32_t bits);
// 1 when `object` is the tree's top or one of its descendants.
int B3D_InstTreeContains(const B3DInst* tree, const B3DInst* object);
// On: clears the no-fog flag on the whole tree; off: sets it.
void B3D_InstTreeSetFog(B3DInst* tree, int on);
int B3D_InstSetOverrideEffect(B3DInst* tree, int32_t effect);
int B3D_InstSetOverrideEffectPar(B3DInst* tree, int32_t effect, int32_t parameter);
// Sets or clears the invisible flag on the object and its direct children
// only.
void B3D_InstSetInvis(B3DInst* object, int on);
// The first top-level object of `scene` (after `after` when that object is
// in the scene) whose body is `body`; null when none.
B3DInst* B3D_InstFindByBodyID(B3DScene* scene, int32_t body, B3DInst* after);

// The engine's lens-flare entries of `object` in `camera`: adds one (with
// no element instances), or null without memory.
LensFlare* B3D_AddFlareEntry(B3DEngine& engine, B3DCamera* camera, B3DInst* object);
// Frees the entry's element instances (each slot cleared first), and then
// the entry itself, taking it out of its camera's list.
void B3D_FreeFlareElements(B3DEngine& engine, LensFlare& entry);
void B3D_FreeFlareEntry(B3DEngine& engine, LensFlare* entry);

}  // namespace b3d
