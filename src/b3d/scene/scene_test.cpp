/*
 * Runs the scene operations on the fixture's engine and checks them from outside: which list an
 * object's link sits in, what the device counters hold, which notices reached the owner row, and
 * whether object memory returns to its baseline. The early tests build small trees by hand and pin
 * one rule each, such as scene inheritance, single notices or flare clean-up. The random walk then
 * mixes the operations and compares the engine with a model kept purely in ids, so that a freed
 * record is never touched. The last test repeats the tree walks on a very deep chain. Records are
 * freed through the API, and an id that must be looked up after a free is saved before it.
 */
#include "b3d/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "b3d/b3d_test_support.h"
#include "b3d/frame/draw_list.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/scene/transform.h"
#include "foundation/hash_table.h"
#include "foundation/random.h"

namespace b3d {
namespace {

using SceneTest = B3DFixture;


// Where an object is: which list holds it.
enum class Place { Free, SceneTop, SceneCamera, Child, Nowhere };

// Compares addresses of the link embedded in the object, not ids or contents. The object has this
// one link for whichever list holds it, so the free list, a scene's lists and a parent's children
// can all be searched the same way.
bool InList(const foundation::ListHead& list, const B3DInst* object) {
  for (foundation::ListNode* n = list.head(); !foundation::ListHead::isEnd(n); n = n->next) {
    if (n == &object->link) return true;
  }
  return false;
}

// Counts by walking up to the end marker, so an empty list gives 0. The random walk adds these
// counts over all lists and compares the sum with the number of live objects.
int ListCount(const foundation::ListHead& list) {
  int n = 0;
  for (foundation::ListNode* p = list.head(); !foundation::ListHead::isEnd(p); p = p->next) ++n;
  return n;
}

TEST_F(SceneTest, NewRecordsStartAsDocumented) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* inst = B3D_InstAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  ASSERT_TRUE(scene && inst && light && camera);
  EXPECT_EQ(scene->flags, 0u) << "scenes start disabled";
  EXPECT_FLOAT_EQ(scene->systemScale, 0.01f);
  EXPECT_EQ(scene->ambient[2], 136);
  EXPECT_EQ(B3D_FindScene(*engine_, scene->id), scene);
  EXPECT_EQ(inst->bodyId, -1);
  EXPECT_EQ(inst->soundChannel, -1);
  EXPECT_EQ(inst->totalSize.value(), -1);
  EXPECT_EQ(inst->scale[1].raw(), 0x10000);
  EXPECT_EQ(inst->rotation[4], 0x10000);
  // Compares the whole flag word, so a new light must carry its kind bit and no other; the
  // camera's check below works the same way.
  EXPECT_EQ(light->flags, kInstLight);
  EXPECT_EQ(light->size.value(), -1);
  EXPECT_EQ(light->shadowRange.raw(), 0x20000);
  EXPECT_EQ(camera->flags, kInstCamera);
  EXPECT_EQ(camera->fieldOfView, 0x4000);
  EXPECT_EQ(camera->viewport[1], 0x10000);
  EXPECT_EQ(camera->scaleWords[2], 0x10000);
  EXPECT_EQ(camera->aspect[0], 0);
  // One id space for instances, lights and cameras.
  std::set<int32_t> ids = {inst->id, light->id, camera->id};
  // A set drops duplicates, so a size of three proves that the three ids differ.
  EXPECT_EQ(ids.size(), 3u);
  // A braced list needs one element type. The camera is a type of its own and has to be cast,
  // while a light is the same type as an instance and goes in as it is.
  for (B3DInst* o : {inst, light, static_cast<B3DInst*>(camera)}) {
    EXPECT_EQ(B3D_FindObject(*engine_, o->id), o);
    EXPECT_TRUE(InList(engine_->freeObjects, o)) << "new objects start in the free list";
  }
  // The counter must rise by exactly the record sizes: one scene, two instance-sized records (the
  // instance and the light) and one camera. Anything else charged to it would break the equality.
  EXPECT_EQ(engine_->objectMemory.now - objectBaseline_,
            static_cast<int32_t>(sizeof(B3DScene) + 2 * sizeof(B3DInst) + sizeof(B3DCamera)));
  EXPECT_EQ(B3D_FindObject(*engine_, 987654), nullptr) << "unknown ids find nothing";
}

TEST_F(SceneTest, FailedAllocationsLeaveNoTrace) {
  const int32_t before = engine_->objectMemory.now;
  const uint32_t objects = foundation::HashCount(engine_->objects);
  // Sixteen bytes is too little for any of the three records, so each call has to take its failure
  // path. The checks under the limit are EXPECTs because an ASSERT would return from the test
  // before the limit is lifted.
  foundation::SetMemAllocLimit(16);
  EXPECT_EQ(B3D_InstAlloc(*engine_), nullptr);
  EXPECT_EQ(B3D_CameraAlloc(*engine_), nullptr);
  EXPECT_EQ(B3D_SceneAlloc(*engine_), nullptr);
  foundation::SetMemAllocLimit(SIZE_MAX);
  EXPECT_EQ(engine_->objectMemory.now, before);
  EXPECT_EQ(foundation::HashCount(engine_->objects), objects);
  // The test made nothing that succeeded, so an entry here could only be a half-made object that
  // was listed before its allocation failed.
  EXPECT_TRUE(engine_->freeObjects.empty());
}

TEST_F(SceneTest, TreesMoveBetweenScenesParentsAndTheFreeList) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* parent = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DInst* grandchild = B3D_InstAlloc(*engine_);
  // The top joins the scene before it has children, so the scene has to be handed down by each
  // later attachment: first to the child, then through the child to the grandchild.
  B3D_InstAddToScene(*engine_, parent, scene);
  ASSERT_EQ(B3D_InstAddToInst(*engine_, child, parent), 1);
  ASSERT_EQ(B3D_InstAddToInst(*engine_, grandchild, child), 1);
  EXPECT_EQ(grandchild->scene, scene) << "every object of a tree carries its top's scene";
  // The starting value -1 still stands: attaching children does not compute the parent's total
  // size.
  EXPECT_EQ(parent->totalSize.value(), -1);

  // Deleting a child from its scene leaves it with its parent, scene-less.
  B3D_InstDeleteFromScene(*engine_, child, scene);
  EXPECT_EQ(child->parent, parent);
  EXPECT_TRUE(InList(parent->children, child));
  EXPECT_EQ(child->scene, nullptr);
  EXPECT_EQ(grandchild->scene, nullptr);

  // Adding a child to a scene detaches it: it becomes top-level.
  B3D_InstAddToScene(*engine_, child, scene);
  EXPECT_EQ(child->parent, nullptr);
  EXPECT_FALSE(InList(parent->children, child));
  EXPECT_TRUE(InList(scene->instances, child));
  EXPECT_EQ(grandchild->scene, scene);

  // Deleting a top-level object puts it into the free list.
  B3D_InstDeleteFromScene(*engine_, parent, scene);
  EXPECT_TRUE(InList(engine_->freeObjects, parent));
  EXPECT_EQ(parent->scene, nullptr);
  B3D_InstDeleteFromScene(*engine_, parent, scene);  // not there: nothing happens
  EXPECT_TRUE(InList(engine_->freeObjects, parent));

  // A parent inside the child's own tree is refused: no cycle forms.
  EXPECT_EQ(B3D_InstAddToInst(*engine_, child, grandchild), 0);
  // An object counts as part of its own tree, so making it its own parent is refused like any
  // longer cycle.
  EXPECT_EQ(B3D_InstAddToInst(*engine_, child, child), 0);
  // A refused move must leave the child where it was, so the test for a cycle has to come before
  // the child is unlinked from its list.
  EXPECT_TRUE(InList(scene->instances, child));
  EXPECT_EQ(B3D_InstTreeContains(child, grandchild), 1);
  EXPECT_EQ(B3D_InstTreeContains(grandchild, child), 0);
  // A null child gives 0 as well, so a result of 0 says that nothing was moved, not that a cycle
  // was the reason.
  EXPECT_EQ(B3D_InstAddToInst(*engine_, nullptr, child), 0);
}

TEST_F(SceneTest, InvisibilityReachesChildrenButNotGrandchildren) {
  B3DInst* top = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DInst* grandchild = B3D_InstAlloc(*engine_);
  B3D_InstAddToInst(*engine_, child, top);
  B3D_InstAddToInst(*engine_, grandchild, child);
  B3D_InstSetInvis(top, 1);
  EXPECT_NE(top->flags & kInstInvisible, 0u);
  EXPECT_NE(child->flags & kInstInvisible, 0u);
  EXPECT_EQ(grandchild->flags & kInstInvisible, 0u);
  B3D_InstSetInvis(top, 0);
  EXPECT_EQ(child->flags & kInstInvisible, 0u);

  // The argument and the flag are opposites: 0 turns fog off and so sets the no-fog bit, 1 clears
  // it again.
  B3D_InstTreeSetFog(top, 0);
  EXPECT_NE(grandchild->flags & kInstNoFog, 0u) << "fog is a whole-tree switch";
  B3D_InstTreeSetFog(top, 1);
  EXPECT_EQ(grandchild->flags & kInstNoFog, 0u);
  EXPECT_EQ(B3D_InstSetOverrideEffectPar(top, 7, 3), 1);
  EXPECT_EQ(grandchild->overrideEffect, 7);
  EXPECT_EQ(grandchild->overrideEffectPar, 3);
  // The walk passes the same value to the function for each object. The exact comparisons below
  // work because flags2 starts at zero, so 0x100 is the only bit that can be there.
  B3D_InstTreeForEach(top, B3D_InstOrFlags2, 0x100);
  EXPECT_EQ(grandchild->flags2, 0x100u);
  B3D_InstTreeForEach(top, B3D_InstClearFlags2, 0x100);
  EXPECT_EQ(child->flags2, 0u);
}

TEST_F(SceneTest, FindByBodyWalksTopLevelObjects) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* a = B3D_InstAlloc(*engine_);
  B3DInst* b = B3D_InstAlloc(*engine_);
  B3DInst* c = B3D_InstAlloc(*engine_);
  B3DInst* hidden = B3D_InstAlloc(*engine_);
  a->bodyId = b->bodyId = 42;
  c->bodyId = 7;
  hidden->bodyId = 42;
  // The order of adding matters: new objects go to the end of the scene's list, which becomes a,
  // c, b. A search for 42 therefore gives a first, and continuing after a skips c, whose body is
  // 7, and gives b.
  for (B3DInst* o : {a, c, b}) B3D_InstAddToScene(*engine_, o, scene);
  B3D_InstAddToInst(*engine_, hidden, c);
  EXPECT_EQ(B3D_InstFindByBodyID(scene, 42, nullptr), a);
  EXPECT_EQ(B3D_InstFindByBodyID(scene, 42, a), b);
  EXPECT_EQ(B3D_InstFindByBodyID(scene, 42, b), nullptr) << "children are not searched";
  EXPECT_EQ(B3D_InstFindByBodyID(scene, 42, hidden), a) << "an object not in the scene restarts";
  EXPECT_EQ(B3D_InstFindByBodyID(scene, 5, nullptr), nullptr);
}

TEST_F(SceneTest, EnablingMakesDeviceDataAndCamerasActive) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DInst* body = B3D_InstAlloc(*engine_);
  B3DInst* bare = B3D_InstAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  body->bodyId = 12;
  B3D_CameraAddToScene(*engine_, scene, camera);
  EXPECT_EQ(camera->cameraFlags & kCameraActive, 0u) << "a disabled scene's camera is not active";
  EXPECT_EQ(camera->deviceViewport, nullptr);
  B3D_InstAddToScene(*engine_, body, scene);
  // The light hangs below the body instead of standing in the scene itself, so it is realised only
  // if enabling walks whole trees.
  B3D_InstAddToInst(*engine_, light, body);
  B3D_InstAddToScene(*engine_, bare, scene);
  EXPECT_EQ(body->flags & kInstDeviceData, 0u);

  B3D_SceneEnable(*engine_, scene);
  EXPECT_NE(camera->cameraFlags & kCameraActive, 0u);
  EXPECT_NE(camera->deviceViewport, nullptr);
  // The bare instance has body -1 and gets no buffers, yet it carries the flag too. The flag says
  // that realising succeeded, not that there is something to draw.
  for (B3DInst* o : {body, bare, light}) EXPECT_NE(o->flags & kInstDeviceData, 0u);
  EXPECT_EQ(Counts().instBuffers, 1) << "only the instance with a body has buffers";
  EXPECT_EQ(Counts().lights, 1);

  // Device data follows the objects in and out of the enabled scene.
  B3DInst* late = B3D_InstAlloc(*engine_);
  late->bodyId = 3;
  // The new parent is already in an enabled scene, so attaching alone must build the buffers; no
  // second enable is needed. The count goes from 1 to 2.
  B3D_InstAddToInst(*engine_, late, bare);
  EXPECT_EQ(Counts().instBuffers, 2);
  // Sets up a playing loop by hand, as sound 55 on channel 4. Removing the parent from the scene
  // must reach this child, stop that pair and put the channel back to -1, the value a new instance
  // starts with.
  late->flags3 |= kSoundLooping;
  late->soundId = 55;
  late->soundChannel = 4;
  B3D_InstDeleteFromScene(*engine_, bare, scene);
  EXPECT_EQ(Counts().instBuffers, 1);
  EXPECT_EQ(late->soundChannel, -1);
  EXPECT_EQ(stopped_, (std::vector<std::pair<int32_t, int32_t>>{{4, 55}}))
      << "the looping sound of a released instance stops";

  B3D_SceneDisable(*engine_, scene);
  EXPECT_EQ(camera->cameraFlags & kCameraActive, 0u);
  EXPECT_EQ(Counts().viewports, 0);
  EXPECT_EQ(Counts().instBuffers + Counts().lights, 0);
  B3D_SceneDisable(*engine_, scene);  // already disabled: nothing
  B3D_SceneEnable(*engine_, scene);
  EXPECT_EQ(Counts().viewports, 1);
  // The two are the body's buffers and its light. The bare instance and its child left the scene
  // above, so enabling it again does not bring their device data back.
  EXPECT_EQ(Counts().instBuffers + Counts().lights, 2);

  // A body that cannot be built leaves the instance without device data.
  Counts().failBuilds = true;
  B3DInst* broken = B3D_InstAlloc(*engine_);
  broken->bodyId = 9;
  B3D_InstAddToScene(*engine_, broken, scene);
  // Adding to a scene returns nothing, so a build that failed has to be read from the missing
  // flag.
  EXPECT_EQ(broken->flags & kInstDeviceData, 0u);
  Counts().failBuilds = false;

  // The scene is still enabled here, so clearing it must release the device data and the viewport
  // as well as empty the lists. The light is not in the scene's own list and has to be reached
  // through the body above it.
  B3D_SceneClear(*engine_, scene);
  EXPECT_TRUE(scene->instances.empty());
  EXPECT_TRUE(scene->cameras.empty());
  EXPECT_TRUE(InList(engine_->freeObjects, camera));
  EXPECT_EQ(Counts().viewports + Counts().instBuffers + Counts().lights, 0);
}

TEST_F(SceneTest, OwnersHearOfTheEndOnce) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* inst = B3D_InstAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DInst* unowned = B3D_InstAlloc(*engine_);
  Own(inst, 11);
  Own(child, 12);
  Own(light, 13);
  Own(camera, 14);
  B3D_InstAddToScene(*engine_, inst, scene);
  B3D_InstAddToInst(*engine_, child, inst);
  B3D_InstAddToScene(*engine_, light, scene);
  B3D_CameraAddToScene(*engine_, scene, camera);
  // Frees the child too. The expected order, 11 before 12, fixes that a parent's owner is told
  // before the owners of its children.
  B3D_InstFree(*engine_, inst);
  B3D_InstFree(*engine_, light);
  // The camera is freed through its own call, and this is what gives its owner the camera code.
  // Freed as part of a tree, it would send the object code instead.
  B3D_CameraFree(*engine_, camera);
  B3D_InstFree(*engine_, unowned);
  const std::vector<Notice> expected = {
      {kOwnerRow, 11, kNoticeObjectFreed},
      {kOwnerRow, 12, kNoticeObjectFreed},
      {kOwnerRow, 13, kNoticeObjectFreed},
      {kOwnerRow, 14, kNoticeCameraFreed},
  };
  EXPECT_EQ(Notices(), expected);
  // An owner row outside the table, or the empty row 0, hears nothing.
  B3DInst* stray = B3D_InstAlloc(*engine_);
  Own(stray, 15);
  // Replaces the row that Own filled in, so the object still wants a notice but names a row that
  // is not in the table. Freeing must work all the same and the notice is dropped.
  stray->ownerEngine = 40;
  B3D_InstFree(*engine_, stray);
  EXPECT_EQ(Notices().size(), expected.size());
  EXPECT_EQ(foundation::HashCount(engine_->objects), 0u) << "freeing is total";
  B3D_SceneFree(*engine_, scene);
}

TEST_F(SceneTest, AFreedCameraLeavesItsChildrenValid) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  B3DInst* grandchild = B3D_InstAlloc(*engine_);
  child->bodyId = 4;
  B3D_CameraAddToScene(*engine_, scene, camera);
  // The child joins the scene through a camera, so enabling must also walk the trees below the
  // scene's cameras for its buffers to be made.
  B3D_InstAddToInst(*engine_, child, camera);
  B3D_InstAddToInst(*engine_, grandchild, child);
  B3D_SceneEnable(*engine_, scene);
  EXPECT_EQ(Counts().instBuffers, 1);
  // The id is saved because the pointer alone cannot show whether the child survived; only a
  // lookup by id can.
  const int32_t childId = child->id;
  B3D_CameraFree(*engine_, camera);
  ASSERT_EQ(B3D_FindObject(*engine_, childId), child);
  EXPECT_EQ(child->parent, nullptr);
  EXPECT_EQ(child->scene, nullptr);
  EXPECT_TRUE(InList(engine_->freeObjects, child));
  EXPECT_EQ(grandchild->parent, child) << "the child keeps its own tree";
  EXPECT_EQ(Counts().instBuffers, 0) << "out of the enabled scene, its device data is released";
  B3D_InstAddToScene(*engine_, child, scene);  // and it can be used again
  EXPECT_EQ(Counts().instBuffers, 1);
  B3D_SceneFree(*engine_, scene);
  EXPECT_EQ(foundation::HashCount(engine_->objects), 0u);
}

// Freeing a tree frees every object of it the same way, a camera in it
// too: code 2 to each owner, the camera's children with it.
TEST_F(SceneTest, ACameraInAFreedTreeGoesWithItsChildren) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  // Enabled while still empty, so each later attachment has to realise its object at once,
  // including the child two levels down below the camera.
  B3D_SceneEnable(*engine_, scene);
  B3DInst* top = B3D_InstAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3DInst* child = B3D_InstAlloc(*engine_);
  child->bodyId = 4;
  B3D_InstAddToScene(*engine_, top, scene);
  ASSERT_EQ(B3D_InstAddToInst(*engine_, camera, top), 1);
  ASSERT_EQ(B3D_InstAddToInst(*engine_, child, camera), 1);
  ASSERT_EQ(Counts().instBuffers, 1);
  Own(top, 1);
  Own(camera, 2);
  Own(child, 3);
  B3D_InstFree(*engine_, top);
  // The camera gets the object code here, not the camera code, because it goes as a member of the
  // tree. The order is from the top down: 1, 2, 3.
  EXPECT_EQ(Notices(), (std::vector<Notice>{{kOwnerRow, 1, kNoticeObjectFreed},
                                            {kOwnerRow, 2, kNoticeObjectFreed},
                                            {kOwnerRow, 3, kNoticeObjectFreed}}));
  EXPECT_EQ(foundation::HashCount(engine_->objects), 0u);
  EXPECT_EQ(Counts().instBuffers, 0);
  B3D_SceneFree(*engine_, scene);
}

TEST_F(SceneTest, FreeingALightRemovesItsFlaresEverywhere) {
  B3DScene* a = B3D_SceneAlloc(*engine_);
  B3DScene* b = B3D_SceneAlloc(*engine_);
  B3DCamera* ca = B3D_CameraAlloc(*engine_);
  B3DCamera* cb = B3D_CameraAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3DLight* other = B3D_LightAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, a, ca);
  B3D_CameraAddToScene(*engine_, b, cb);
  B3D_InstAddToScene(*engine_, light, a);
  LensFlare* fa = B3D_AddFlareEntry(*engine_, ca, light);
  // This camera is in scene b while the light is in scene a, so freeing the light must look
  // through the cameras of every scene, not just those of the light's own.
  LensFlare* fb = B3D_AddFlareEntry(*engine_, cb, light);
  B3D_AddFlareEntry(*engine_, cb, other);
  ASSERT_TRUE(fa && fb);
  int32_t elementIds[3];
  // Only the first entry gets element instances; the second stays without any, so both kinds of
  // entry are taken down by the same free. The ids are kept because the pointers are dead
  // afterwards.
  for (int i = 0; i < 3; ++i) {
    fa->elements[i] = B3D_InstAlloc(*engine_);
    elementIds[i] = fa->elements[i]->id;
  }
  B3D_InstFree(*engine_, light);
  EXPECT_TRUE(ca->flares.empty());
  EXPECT_EQ(ListCount(cb->flares), 1) << "the other light's entry stays";
  for (int32_t id : elementIds) EXPECT_EQ(B3D_FindObject(*engine_, id), nullptr);
  B3D_CameraFree(*engine_, cb);  // with its remaining entry
  B3D_SceneFree(*engine_, a);
  B3D_SceneFree(*engine_, b);
  B3D_InstFree(*engine_, other);
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_) << "flare entries are object memory";
}

// A flare element freed on its own (a script can name any object, or hang
// it on the camera whose flare it belongs to and free that) leaves its
// entry; the entry's end later frees only what is left.
TEST_F(SceneTest, AFlareElementFreedOnItsOwnLeavesItsEntry) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, light, scene);
  // The first pass frees an element directly, the second frees it as a child of the camera that
  // also holds its entry. In both, the element must leave its slot before the entry is freed, or
  // it would be freed twice.
  for (bool asChild : {false, true}) {
    B3DCamera* camera = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene, camera);
    LensFlare* flare = B3D_AddFlareEntry(*engine_, camera, light);
    ASSERT_NE(flare, nullptr);
    // The loop variable is a reference to the slot; a plain pointer would take the new instances
    // and leave the entry empty.
    for (B3DInst*& element : flare->elements) element = B3D_InstAlloc(*engine_);
    B3DInst* first = flare->elements[0];
    if (asChild) {
      ASSERT_EQ(B3D_InstAddToInst(*engine_, first, camera), 1);
      B3D_InstFree(*engine_, camera);
    } else {
      B3D_InstFree(*engine_, first);
      // The entry may still be read here because losing an element does not free it. In the other
      // branch it goes with the camera and must not be touched.
      EXPECT_EQ(flare->elements[0], nullptr);
      B3D_CameraFree(*engine_, camera);
    }
  }
  B3D_SceneFree(*engine_, scene);
  EXPECT_EQ(foundation::HashCount(engine_->objects), 0u);
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
}

// A camera's flare entries are of its scene's objects: out of the scene,
// where the freeing of those objects does not look, it keeps none.
TEST_F(SceneTest, ACameraTakenOutOfItsSceneKeepsNoFlareEntries) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_InstAddToScene(*engine_, light, scene);
  B3D_CameraAddToScene(*engine_, scene, camera);
  LensFlare* flare = B3D_AddFlareEntry(*engine_, camera, light);
  ASSERT_NE(flare, nullptr);
  flare->elements[0] = B3D_InstAlloc(*engine_);
  const int32_t element = flare->elements[0]->id;
  B3D_CameraDeleteFromScene(*engine_, scene, camera);
  EXPECT_TRUE(camera->flares.empty());
  EXPECT_EQ(B3D_FindObject(*engine_, element), nullptr);
  // Freed while the camera is outside every scene. An entry kept by the camera would now point at
  // a dead light, and the camera would carry it back when it is added again.
  B3D_InstFree(*engine_, light);
  B3D_CameraAddToScene(*engine_, scene, camera);
  EXPECT_TRUE(camera->flares.empty()) << "no entry of the freed light";
  B3D_SceneFree(*engine_, scene);
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_);
}

TEST_F(SceneTest, NullAndForeignArgumentsDoNothing) {
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DInst* inst = B3D_InstAlloc(*engine_);
  B3D_InstAddToScene(*engine_, nullptr, scene);
  B3D_InstAddToScene(*engine_, inst, nullptr);
  // The instance is in the free list, not in this scene, so the call must leave it alone; the list
  // check further down confirms it.
  B3D_InstDeleteFromScene(*engine_, inst, scene);
  B3D_CameraAddToScene(*engine_, nullptr, nullptr);
  B3D_CameraDeleteFromScene(*engine_, scene, nullptr);
  B3D_SceneEnable(*engine_, nullptr);
  B3D_SceneFree(*engine_, nullptr);
  B3D_InstFree(*engine_, nullptr);
  B3D_CameraFree(*engine_, nullptr);
  B3D_InstSetInvis(nullptr, 1);
  EXPECT_EQ(B3D_InstFindByBodyID(nullptr, 1, nullptr), nullptr);
  EXPECT_TRUE(InList(engine_->freeObjects, inst));
  // A camera handed to the instance operations goes to the camera list.
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_InstAddToScene(*engine_, camera, scene);
  EXPECT_TRUE(InList(scene->cameras, camera));
  B3D_InstDeleteFromScene(*engine_, camera, scene);
  EXPECT_TRUE(InList(engine_->freeObjects, camera));
  const int32_t cameraId = camera->id;
  B3D_InstFree(*engine_, camera);
  EXPECT_EQ(B3D_FindObject(*engine_, cameraId), nullptr);
  B3D_SceneFree(*engine_, scene);
  B3D_InstFree(*engine_, inst);
}

// A seeded random walk over every operation, checked after each step
// against a model of where each object is.
TEST_F(SceneTest, RandomOperationsKeepTheInvariants) {
  foundation::RandomGenerator rng;
  // A fixed seed repeats the same sequence of operations, so a failing step can be reproduced.
  rng.state = 35;
  std::vector<int32_t> objectIds;  // live or not
  std::vector<int32_t> sceneIds;
  std::map<int32_t, int32_t> modelParent;  // object id -> parent id (0 none)
  std::set<int32_t> liveObjects, liveScenes;
  // Gives 0 when there is nothing to pick, which the operations then skip because it finds no
  // record. The cast makes the remainder unsigned and so keeps the index in range. Dead ids are
  // picked too, and are filtered by the lookups.
  auto pick = [&](const std::vector<int32_t>& ids) -> int32_t {
    if (ids.empty()) return 0;
    return ids[static_cast<size_t>(rng.next()) % ids.size()];
  };
  auto object = [&](int32_t id) { return B3D_FindObject(*engine_, id); };
  auto scene = [&](int32_t id) { return B3D_FindScene(*engine_, id); };

  int lastOp = -1;
  // A failed ASSERT leaves only this lambda, not the test; the main loop therefore asks for fatal
  // failures after each step.
  auto check = [&](int step) {
    // Every live object sits in exactly one list, its scene is its top's.
    int listed = ListCount(engine_->freeObjects);
    for (int32_t sid : liveScenes) {
      B3DScene* s = scene(sid);
      ASSERT_NE(s, nullptr) << step;
      listed += ListCount(s->instances) + ListCount(s->cameras);
    }
    for (int32_t id : liveObjects) {
      B3DInst* o = object(id);
      ASSERT_NE(o, nullptr) << "a live object's id finds it, step " << step;
      listed += ListCount(o->children);
      const B3DInst* top = o;
      int depth = 0;
      while (top->parent != nullptr) {
        top = top->parent;
        // At most 300 objects are alive at once, so a sound chain is far shorter than this bound;
        // reaching it means that the walk is going round.
        ASSERT_LT(++depth, 10000) << "a cycle formed, step " << step;
      }
      // A tree carries its top's scene, except below a child that was taken
      // out of the scene on its own (it stays with its parent, scene-less).
      if (o->scene != nullptr) {
        ASSERT_EQ(o->scene, top->scene) << step;
        if (o->parent != nullptr) { ASSERT_EQ(o->parent->scene, o->scene) << step; }
      }
      ASSERT_EQ(o->parent == nullptr ? 0 : o->parent->id, modelParent[id]) << step;
      const bool deviceData = (o->flags & kInstDeviceData) != 0;
      const bool enabled = o->scene != nullptr && (o->scene->flags & kSceneEnabled) != 0;
      // Tested in one direction only: the flag requires an enabled scene, but an object in an
      // enabled scene without the flag is not reported.
      if (deviceData) {
        ASSERT_TRUE(enabled) << "device data only in enabled scenes, step " << step
                             << " after operation " << lastOp;
      }
      if (B3DCamera* c = AsCamera(o)) {
        if (c->deviceViewport != nullptr) { ASSERT_TRUE(enabled) << step; }
        // The exact match between active camera and enabled scene is required only of cameras
        // standing in the scene itself; one that hangs below another object is left out.
        if (c->parent == nullptr && c->scene != nullptr) {
          ASSERT_EQ((c->cameraFlags & kCameraActive) != 0, enabled)
              << "a scene's camera is active exactly while the scene is enabled, step " << step;
        }
      }
    }
    ASSERT_EQ(listed, static_cast<int>(liveObjects.size())) << "one list each, step " << step;
    for (int32_t id : objectIds) {
      if (liveObjects.count(id) == 0) { ASSERT_EQ(object(id), nullptr) << "a dead id finds nothing"; }
    }
  };
  // Frees in the model: the object and its whole tree, a camera's too
  // (B3D_InstFree; the cameras of a freed scene go as by B3D_CameraFree,
  // below).
  std::function<void(int32_t)> modelFree = [&](int32_t id) {
    // The children are collected before any is freed, because the recursive calls erase entries
    // from the map and would pull them from under the loop. It is a std::function so that it can
    // call itself.
    std::vector<int32_t> children;
    for (auto& [child, parent] : modelParent) {
      if (parent == id) children.push_back(child);
    }
    for (int32_t child : children) modelFree(child);
    liveObjects.erase(id);
    modelParent.erase(id);
  };

  const int kSteps = 100000;
  for (int step = 0; step < kSteps; ++step) {
    // Operations with two case labels come up twice as often: making, adding to a scene, attaching
    // and freeing each take 2 of the 14 values.
    const int op = rng.next() % 14;
    lastOp = op;
    const int32_t a = pick(objectIds);
    const int32_t b = pick(objectIds);
    const int32_t s = pick(sceneIds);
    switch (op) {
      case 0:
      case 1: {
        // The cap keeps the full check affordable and the trees small enough for the model's
        // recursion.
        if (liveObjects.size() >= 300) break;
        B3DInst* made = nullptr;
        const int kind = rng.next() % 4;
        if (kind == 0)
          made = B3D_LightAlloc(*engine_);
        else if (kind == 1)
          made = B3D_CameraAlloc(*engine_);
        else
          made = B3D_InstAlloc(*engine_);
        ASSERT_NE(made, nullptr);
        // Kinds 2 and 3 are both instances, but only kind 2 gets a body, so instances with and
        // without buffers both occur.
        if (kind == 2) made->bodyId = rng.next() % 50;
        if (rng.next() % 3 == 0) Own(made, made->id);
        objectIds.push_back(made->id);
        liveObjects.insert(made->id);
        modelParent[made->id] = 0;
        break;
      }
      case 2:
        if (liveScenes.size() < 6) {
          B3DScene* made = B3D_SceneAlloc(*engine_);
          sceneIds.push_back(made->id);
          liveScenes.insert(made->id);
        }
        break;
      case 3:
      case 4:
        if (object(a) && scene(s)) {
          B3D_InstAddToScene(*engine_, object(a), scene(s));
          // Being added to a scene makes an object top-level even if it was a child, so the model
          // drops its parent.
          modelParent[a] = 0;
        }
        break;
      case 5:
      case 6:
        if (object(a) && object(b)) {
          // Asked before the attachment, since a successful one changes the tree that the answer
          // is about.
          const bool cycle = B3D_InstTreeContains(object(a), object(b)) != 0;
          const int added = B3D_InstAddToInst(*engine_, object(a), object(b));
          ASSERT_EQ(added, cycle ? 0 : 1) << "exactly the cycles are refused";
          if (added) modelParent[a] = b;
        }
        break;
      case 7:
        if (object(a) && object(a)->scene) {
          // The model stays as it is: a child keeps its parent, and a top-level object has parent
          // 0 before and after.
          B3D_InstDeleteFromScene(*engine_, object(a), object(a)->scene);
        }
        break;
      case 8:
        if (scene(s)) B3D_SceneEnable(*engine_, scene(s));
        break;
      case 9:
        if (scene(s)) B3D_SceneDisable(*engine_, scene(s));
        break;
      case 10:
      case 11:
        if (object(a)) {
          modelFree(a);
          B3D_InstFree(*engine_, object(a));
        }
        break;
      case 12:
        if (scene(s) && rng.next() % 8 == 0) {
          B3DScene* gone = scene(s);
          // Updates the model from the engine's own lists, so it must run before the scene is
          // freed. It changes only the model, which keeps the list and its next pointers valid
          // during the walk.
          auto freeTree = [&](foundation::ListHead& list, bool cameras) {
            for (foundation::ListNode* n = list.head(); !foundation::ListHead::isEnd(n);
                 n = n->next) {
              // The node is the object's embedded link, so this cast holds only while the link is
              // the first thing in the record.
              const int32_t id = reinterpret_cast<B3DInst*>(n)->id;
              if (cameras) {
                // The direct children of a camera in the scene outlive it: they become top-level
                // with their own trees intact, so their parent is set to 0 and nothing below them
                // changes.
                for (auto& [child, parent] : modelParent) {
                  if (parent == id) parent = 0;
                }
                liveObjects.erase(id);
                modelParent.erase(id);
              } else {
                modelFree(id);
              }
            }
          };
          freeTree(gone->instances, false);
          freeTree(gone->cameras, true);
          B3D_SceneFree(*engine_, gone);
          liveScenes.erase(s);
        }
        break;
      case 13:
        if (scene(s) && rng.next() % 4 == 0) {
          // Needs no change in the model, as the objects taken out of the scene's lists are
          // top-level and already have parent 0.
          B3D_SceneClear(*engine_, scene(s));
          // Children of the scene's cameras stay with them.
        }
        break;
    }
    // The full check runs on every 97th step and on the last, so the step and operation it reports
    // may come up to 96 steps after the one that broke the rule.
    if (step % 97 == 0 || step == kSteps - 1) check(step);
    if (HasFatalFailure()) return;
    // Dead ids are kept for a while so that the check can prove they find nothing. Dropping them
    // past 2000 bounds that work and leaves at most the 300 live ones.
    if (objectIds.size() > 2000) {
      objectIds.erase(std::remove_if(objectIds.begin(), objectIds.end(),
                                     [&](int32_t id) { return liveObjects.count(id) == 0; }),
                      objectIds.end());
    }
  }
  const int32_t noticesBefore = static_cast<int32_t>(Notices().size());
  B3D_Reset(*engine_);
  EXPECT_EQ(foundation::HashCount(engine_->objects), 0u);
  EXPECT_EQ(foundation::HashCount(engine_->scenes), 0u);
  EXPECT_EQ(engine_->objectMemory.now, objectBaseline_) << "every object's bytes came back";
  EXPECT_EQ(foundation::MemCategoryCounter(foundation::MemStat::B3D1), statBaseline_);
  EXPECT_EQ(Counts().viewports + Counts().instBuffers + Counts().lights, 0);
  // Only a lower bound, because the walk does not track how many of the objects still alive have
  // an owner to tell.
  EXPECT_GE(static_cast<int32_t>(Notices().size()), noticesBefore);
  std::set<int32_t> heard;
  for (const Notice& n : Notices()) {
    // The handles are the objects' own ids, so inserting one a second time fails if an owner is
    // told twice. This also relies on no id being used again during the walk.
    EXPECT_TRUE(heard.insert(n.handle).second) << "object " << n.handle << " told twice";
  }
}

// A chain of a hundred thousand children, each below the last: a script
// can make one, and every walk over a tree takes it without running off
// the stack (the scene's enabling and disabling, flags, scales and sizes,
// world transforms, the camera's pass, the reach and total size, the
// free). Each value is checked at the far end of the chain.
TEST_F(SceneTest, AHundredThousandNestedChildrenAreWalkedAndFreed) {
  constexpr int kDepth = 100000;
  B3DScene* scene = B3D_SceneAlloc(*engine_);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, scene, camera);
  // Built from the deepest up, each new object taking the chain so far.
  B3DInst* deepest = B3D_InstAlloc(*engine_);
  B3DInst* top = deepest;
  for (int i = 0; i < kDepth; ++i) {
    B3DInst* parent = B3D_InstAlloc(*engine_);
    ASSERT_EQ(B3D_InstAddToInst(*engine_, top, parent), 1);
    parent->size = foundation::Units(1);
    top = parent;
  }
  deepest->size = foundation::Units(1);
  deepest->bodyId = 3;
  // The scene is still disabled, so this only hands the scene down the chain; the device data is
  // left to the enabling below, which has to make the long walk itself.
  B3D_InstAddToScene(*engine_, top, scene);
  EXPECT_EQ(deepest->scene, scene);
  B3D_SceneEnable(*engine_, scene);
  EXPECT_NE(deepest->flags & kInstDeviceData, 0u) << "realised at the far end";
  B3D_InstTreeSetFog(top, 0);
  EXPECT_NE(deepest->flags & kInstNoFog, 0u);
  B3D_InstSetOverrideEffectPar(top, 4, 9);
  EXPECT_EQ(deepest->overrideEffectPar, 9);
  const foundation::Fixed two = foundation::Fixed::Whole(2);
  B3D_InstTreeSetScale(top, two, two, two);
  EXPECT_EQ(deepest->scale[2], two);
  // Each object has size 1 and the top goes to 3, a factor of 3. Applied at each level it gives 1
  // times 3, so 3 at the far end as well.
  ASSERT_EQ(B3D_InstSetSize(top, foundation::Units(3)), 1);
  EXPECT_EQ(deepest->size, foundation::Units(3)) << "each size in proportion to its parent's";
  // Every object of size 3 at its parent's place.
  EXPECT_EQ(B3D_InstGetTotalSize(top), foundation::Units(3));
  top->position = {5, 0, 0};
  B3D_UpdateInstTreeWorld(top);
  // Only the top was moved, so the 5 has to be carried through every level to arrive here.
  EXPECT_EQ(deepest->worldPosition.x, 5);
  B3D_UpdateWorldTransforms(*engine_, scene);
  // This walk and the next only have to come back from a chain this deep; their results are not
  // compared.
  B3D_UpdateInstVisibility(*engine_, top, *camera);
  int32_t near = 0;
  B3D_CollectInstsInRange(*top, *camera, near);
  // Disabled before the free, so that the releasing walk is tested by itself and not as part of
  // freeing the tree.
  B3D_SceneDisable(*engine_, scene);
  EXPECT_EQ(deepest->flags & kInstDeviceData, 0u) << "released at the far end";
  const int32_t deepestId = deepest->id;
  B3D_InstFree(*engine_, top);
  EXPECT_EQ(B3D_FindObject(*engine_, deepestId), nullptr);
  EXPECT_EQ(foundation::HashCount(engine_->objects), 1u) << "only the camera is left";
}

}  // namespace
}  // namespace b3d
