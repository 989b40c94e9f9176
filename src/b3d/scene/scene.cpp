#include "b3d/scene/scene.h"

#include "b3d/scene/particles.h"

#include <new>
#include <vector>

#include "b3d/scene/tree_walk.h"
#include "b3d/tables/tokenizer.h"
#include "script/vm.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;

constexpr int32_t kOne = foundation::kFixOne;
constexpr foundation::Fixed kNewLightShadowRange = foundation::Fixed::Raw(2 * kOne);
constexpr int32_t kDefaultFieldOfView = 0x4000;
constexpr float kDefaultSystemScale = 0.01f;
constexpr int32_t kDefaultAmbient[3] = {68, 68, 136};

B3DInst* InstOf(ListNode* node) { return reinterpret_cast<B3DInst*>(node); }

// Takes a node out of whatever list holds it and leaves it linked to
// itself, so that taking it out again changes nothing.
void Detach(ListNode* node) {
  foundation::ListRemove(node);
  node->next = node;
  node->prev = node;
}

// The nodes of a list, copied first: the list may change while each is
// handled.
template <class T>
std::vector<T*> Snapshot(const ListHead& list) {
  std::vector<T*> items;
  for (ListNode* n = list.head(); !ListHead::isEnd(n); n = n->next)
    items.push_back(reinterpret_cast<T*>(n));
  return items;
}

void SetTreeScene(B3DInst* object, B3DScene* scene) {
  ForEachInTree(object, [scene](B3DInst* o) { o->scene = scene; });
}

void InitObject(B3DInst& o) {
  foundation::ListInit(&o.children);
  o.bodyId = -1;
  o.soundId = -1;
  o.soundChannel = -1;
  o.totalSize = foundation::Units(-1);
  o.scale[0] = o.scale[1] = o.scale[2] = foundation::Fixed::One();
  foundation::MatrixIdentity(o.rotation);
}

// A new zeroed object of `bytes` in the free-object list with a fresh id;
// null (nothing left behind) without memory or id.
// With a stored id (not 0) the object takes that id, and none is made when
// the id is taken.
template <class T>
T* NewObject(B3DEngine& engine, int32_t storedId = 0) {
  if (storedId != 0 && foundation::HashContains(engine.objects, storedId)) return nullptr;
  void* block = AllocRecordMemory(engine, sizeof(T));
  if (block == nullptr) return nullptr;
  T* object = new (block) T{};
  InitObject(*object);
  if (storedId != 0) {
    object->id = foundation::HashSet(engine.objects, storedId, object) == 1 ? storedId : 0;
  } else {
    object->id = foundation::HashAddUnique(engine.objects, object);
  }
  if (object->id == 0) {
    FreeRecordMemory(engine, block, sizeof(T));
    return nullptr;
  }
  foundation::ListAddTail(&engine.freeObjects, &object->link);
  return object;
}

void FreeTexAnim(B3DEngine& engine, TexAnimState*& anim) {
  (void)engine;
  foundation::MemFree(anim);
  anim = nullptr;
}

void FreeShadowData(B3DEngine& engine, B3DInst& object) {
  if (object.shadowData != nullptr) engine.backend->freeShadowVolume(engine, object);
  object.shadowData = nullptr;
}

void FreeFlareEntry(B3DEngine& engine, LensFlare* flare) { B3D_FreeFlareEntry(engine, flare); }

// Removes from `camera` every flare entry of `object`, and `object` from
// the elements of the others: an element freed on its own must not be
// freed again with its entry.
void RemoveFlaresOf(B3DEngine& engine, B3DCamera& camera, const B3DInst* object) {
  for (LensFlare* flare : Snapshot<LensFlare>(camera.flares)) {
    if (flare->object == object) {
      FreeFlareEntry(engine, flare);
      continue;
    }
    for (B3DInst*& element : flare->elements) {
      if (element == object) element = nullptr;
    }
  }
}

void RemoveFlaresInScene(B3DEngine& engine, B3DScene& scene, const B3DInst* object) {
  for (B3DCamera* camera : Snapshot<B3DCamera>(scene.cameras))
    RemoveFlaresOf(engine, *camera, object);
}

void ActivateCamera(B3DEngine& engine, B3DCamera& camera) {
  if (camera.deviceViewport == nullptr) engine.backend->createCameraViewport(engine, camera);
  camera.cameraFlags |= kCameraActive;
}

void DeactivateCamera(B3DEngine& engine, B3DCamera& camera) {
  if (camera.deviceViewport != nullptr) engine.backend->freeCameraViewport(engine, camera);
  camera.deviceViewport = nullptr;
  camera.cameraFlags &= ~kCameraActive;
}

// Every tree a scene holds: its top-level objects and the children of its
// cameras.
template <class Fn>
void ForEachSceneTree(B3DScene& scene, Fn&& fn) {
  for (B3DInst* top : Snapshot<B3DInst>(scene.instances)) fn(top);
  for (B3DCamera* camera : Snapshot<B3DCamera>(scene.cameras)) {
    for (B3DInst* child : Snapshot<B3DInst>(camera->children)) fn(child);
  }
}

// Shadow data and device data of a tree leaving `scene`, and the scene
// pointer of each of its objects.
void LeaveScene(B3DEngine& engine, B3DInst* object, B3DScene* scene) {
  ForEachInTreeChildrenFirst(object, [&](B3DInst* o) {
    FreeShadowData(engine, *o);
    if ((scene->flags & kSceneEnabled) != 0) B3D_InstReleaseDeviceData(engine, o);
    o->scene = nullptr;
  });
}

// A camera of a scene's camera list leaves it for the free-object list; a
// camera in a tree leaves the scene with its tree.
void TakeCameraOutOfScene(B3DEngine& engine, B3DCamera& camera) {
  if (camera.scene == nullptr) return;
  if (camera.parent == nullptr) {
    B3D_CameraDeleteFromScene(engine, camera.scene, &camera);
  } else {
    LeaveScene(engine, &camera, camera.scene);
  }
}

// The children of an object being freed that are to live on: each leaves
// its scene with its tree and goes to the free-object list.
void OrphanChildren(B3DEngine& engine, B3DInst& object) {
  for (B3DInst* child : Snapshot<B3DInst>(object.children)) {
    if (child->scene != nullptr) LeaveScene(engine, child, child->scene);
    Detach(&child->link);
    child->parent = nullptr;
    foundation::ListAddTail(&engine.freeObjects, &child->link);
  }
}

void InvalidateTotalSize(B3DInst* object) {
  if (object != nullptr) object->totalSize = foundation::Units(-1);
}

void FreeRecord(B3DEngine& engine, B3DInst* object) {
  B3D_TellObjectFreed(engine, *object);
  Detach(&object->link);
  foundation::HashRemove(engine.objects, object->id);
  foundation::MemFree(object->name);
  const uint32_t bytes = (object->flags & kInstCamera) != 0 ? sizeof(B3DCamera) : sizeof(B3DInst);
  if (engine.reservedObject == object) engine.reservedObject = nullptr;
  if (engine.rayInstance == object) engine.rayInstance = nullptr;
  FreeRecordMemory(engine, object, bytes);
}

}  // namespace

B3DScene* B3D_SceneAlloc(B3DEngine& engine) { return B3D_SceneAllocWithId(engine, 0); }

B3DScene* B3D_SceneAllocWithId(B3DEngine& engine, int32_t id) {
  if (id != 0 && foundation::HashContains(engine.scenes, id)) return nullptr;
  void* block = AllocObjectMemory(engine, sizeof(B3DScene));
  if (block == nullptr) return nullptr;
  auto* scene = new (block) B3DScene{};
  foundation::ListInit(&scene->instances);
  foundation::ListInit(&scene->cameras);
  scene->systemScale = kDefaultSystemScale;
  for (int i = 0; i < 3; ++i) scene->ambient[i] = kDefaultAmbient[i];
  if (id != 0) {
    scene->id = foundation::HashSet(engine.scenes, id, scene) == 1 ? id : 0;
  } else {
    scene->id = foundation::HashAddUnique(engine.scenes, scene);
  }
  if (scene->id == 0) {
    scene->~B3DScene();
    FreeObjectMemory(engine, block, sizeof(B3DScene));
    return nullptr;
  }
  foundation::ListAddTail(&engine.sceneList, &scene->link);
  return scene;
}

B3DInst* B3D_InstAlloc(B3DEngine& engine) { return NewObject<B3DInst>(engine); }

B3DLight* B3D_LightAlloc(B3DEngine& engine) {
  B3DLight* light = NewObject<B3DInst>(engine);
  if (light == nullptr) return nullptr;
  light->flags = kInstLight;
  light->size = foundation::Units(-1);
  light->radius = foundation::Units(0);
  light->shadowRange = kNewLightShadowRange;
  return light;
}

B3DInst* B3D_ObjectAllocWithId(B3DEngine& engine, int32_t id, bool camera) {
  if (id == 0) return nullptr;
  if (!camera) return NewObject<B3DInst>(engine, id);
  B3DCamera* made = NewObject<B3DCamera>(engine, id);
  if (made != nullptr) foundation::ListInit(&made->flares);
  return made;
}

B3DCamera* B3D_CameraAlloc(B3DEngine& engine) {
  B3DCamera* camera = NewObject<B3DCamera>(engine);
  if (camera == nullptr) return nullptr;
  camera->flags = kInstCamera;
  foundation::ListInit(&camera->flares);
  camera->viewport[1] = kOne;
  camera->viewport[3] = kOne;
  camera->fieldOfView = kDefaultFieldOfView;
  for (int32_t& word : camera->scaleWords) word = kOne;
  foundation::MatrixIdentity(camera->secondRotation);
  foundation::MatrixIdentity(camera->motionRotation);
  return camera;
}

void B3D_SendNotice(B3DEngine& engine, int32_t row, int32_t handle, int32_t code) {
  script::ScriptVM* vm = engine.host.vm;
  if (vm == nullptr || row <= 0 || row >= vm->engineCount) return;
  const script::EngineEntry& entry = vm->engines[row];
  if (entry.intResult == nullptr) return;
  // The owner may change any tree or job (the job update's index).
  ++engine.jobScratch.events;
  entry.intResult(entry.context, handle, code);
  ++engine.jobScratch.events;
}

void B3D_NotifyOwner(B3DEngine& engine, B3DInst& object, int32_t code) {
  if ((object.job.flags & kJobOwnerNotices) == 0) return;
  // Cleared first: whatever the owner does, it hears the end once.
  object.job.flags &= ~kJobOwnerNotices;
  B3D_SendNotice(engine, object.ownerEngine, object.ownerHandle, code);
}

B3DInst* B3D_FindObject(const B3DEngine& engine, int32_t id) {
  return static_cast<B3DInst*>(foundation::HashGet(engine.objects, id));
}

B3DScene* B3D_FindScene(const B3DEngine& engine, int32_t id) {
  return static_cast<B3DScene*>(foundation::HashGet(engine.scenes, id));
}

B3DCamera* AsCamera(B3DInst* object) {
  return object != nullptr && (object->flags & kInstCamera) != 0 ? static_cast<B3DCamera*>(object)
                                                                 : nullptr;
}

void B3D_InstAddToScene(B3DEngine& engine, B3DInst* object, B3DScene* scene) {
  if (object == nullptr || scene == nullptr || object->freeing != 0) return;
  if (B3DCamera* camera = AsCamera(object)) return B3D_CameraAddToScene(engine, scene, camera);
  if (object->scene != nullptr) B3D_InstDeleteFromScene(engine, object, object->scene);
  InvalidateTotalSize(object->parent);
  object->parent = nullptr;
  Detach(&object->link);
  foundation::ListAddTail(&scene->instances, &object->link);
  SetTreeScene(object, scene);
  if ((scene->flags & kSceneEnabled) != 0) B3D_InstTreeRealise(engine, object);
}

int B3D_InstAddToInst(B3DEngine& engine, B3DInst* child, B3DInst* parent) {
  if (child == nullptr || parent == nullptr) return 0;
  if (child->freeing != 0 || parent->freeing != 0) return 0;
  // A parent inside the child's own tree would close a cycle that every
  // tree walk would follow for ever.
  if (B3D_InstTreeContains(child, parent) != 0) return 0;
  if (child->scene != nullptr) B3D_InstDeleteFromScene(engine, child, child->scene);
  InvalidateTotalSize(child->parent);
  Detach(&child->link);
  foundation::ListAddTail(&parent->children, &child->link);
  child->parent = parent;
  parent->totalSize = foundation::Units(-1);
  if (parent->scene != nullptr) {
    SetTreeScene(child, parent->scene);
    if ((parent->scene->flags & kSceneEnabled) != 0) B3D_InstTreeRealise(engine, child);
  }
  return 1;
}

void B3D_InstDeleteFromScene(B3DEngine& engine, B3DInst* object, B3DScene* scene) {
  if (object == nullptr || scene == nullptr || object->scene != scene) return;
  B3DCamera* camera = AsCamera(object);
  if (camera != nullptr && object->parent == nullptr)
    return B3D_CameraDeleteFromScene(engine, scene, camera);
  LeaveScene(engine, object, scene);
  if (object->parent == nullptr) {
    Detach(&object->link);
    foundation::ListAddTail(&engine.freeObjects, &object->link);
  }
}

void B3D_CameraAddToScene(B3DEngine& engine, B3DScene* scene, B3DCamera* camera) {
  if (camera == nullptr || scene == nullptr || camera->freeing != 0) return;
  TakeCameraOutOfScene(engine, *camera);
  InvalidateTotalSize(camera->parent);
  camera->parent = nullptr;
  Detach(&camera->link);
  foundation::ListAddTail(&scene->cameras, &camera->link);
  SetTreeScene(camera, scene);
  if ((scene->flags & kSceneEnabled) != 0) {
    ActivateCamera(engine, *camera);
    for (B3DInst* child : Snapshot<B3DInst>(camera->children)) B3D_InstTreeRealise(engine, child);
  }
}

void B3D_CameraDeleteFromScene(B3DEngine& engine, B3DScene* scene, B3DCamera* camera) {
  if (camera == nullptr || scene == nullptr || camera->scene != scene || camera->parent != nullptr)
    return;
  if ((scene->flags & kSceneEnabled) != 0) DeactivateCamera(engine, *camera);
  // Its flare entries name objects of this scene, whose freeing looks only
  // at the cameras of scenes: kept out here, they would outlive them.
  for (LensFlare* flare : Snapshot<LensFlare>(camera->flares)) FreeFlareEntry(engine, flare);
  for (B3DInst* child : Snapshot<B3DInst>(camera->children)) LeaveScene(engine, child, scene);
  Detach(&camera->link);
  foundation::ListAddTail(&engine.freeObjects, &camera->link);
  camera->scene = nullptr;
}

void B3D_SceneEnable(B3DEngine& engine, B3DScene* scene) {
  if (scene == nullptr || (scene->flags & kSceneEnabled) != 0) return;
  scene->flags |= kSceneEnabled;
  for (B3DCamera* camera : Snapshot<B3DCamera>(scene->cameras)) {
    if ((camera->cameraFlags & kCameraActive) == 0) ActivateCamera(engine, *camera);
  }
  ForEachSceneTree(*scene, [&](B3DInst* tree) { B3D_InstTreeRealise(engine, tree); });
}

void B3D_SceneDisable(B3DEngine& engine, B3DScene* scene) {
  if (scene == nullptr || (scene->flags & kSceneEnabled) == 0) return;
  ForEachSceneTree(*scene, [&](B3DInst* tree) { B3D_InstTreeReleaseDeviceData(engine, tree); });
  for (B3DCamera* camera : Snapshot<B3DCamera>(scene->cameras)) {
    // A script may have cleared the active flag; the viewport goes anyway.
    DeactivateCamera(engine, *camera);
  }
  scene->flags &= ~kSceneEnabled;
}

void B3D_SceneClear(B3DEngine& engine, B3DScene* scene) {
  if (scene == nullptr) return;
  for (B3DInst* top : Snapshot<B3DInst>(scene->instances))
    B3D_InstDeleteFromScene(engine, top, scene);
  for (B3DCamera* camera : Snapshot<B3DCamera>(scene->cameras))
    B3D_CameraDeleteFromScene(engine, scene, camera);
}

void B3D_SceneFree(B3DEngine& engine, B3DScene* scene) {
  if (scene == nullptr) return;
  // By id: freeing one object tells its owner, who may free others.
  const int32_t sceneId = scene->id;
  std::vector<int32_t> tops, cameras;
  for (ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next)
    tops.push_back(InstOf(n)->id);
  for (ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next)
    cameras.push_back(InstOf(n)->id);
  for (int32_t id : tops) {
    B3DInst* top = B3D_FindObject(engine, id);
    if (top != nullptr && top->scene == scene) B3D_InstFree(engine, top);
  }
  for (int32_t id : cameras) {
    B3DCamera* camera = AsCamera(B3D_FindObject(engine, id));
    if (camera == nullptr) continue;
    B3D_CameraDeleteFromScene(engine, scene, camera);
    B3D_CameraFree(engine, camera);
  }
  // A notice handler may even have freed the scene itself.
  if (B3D_FindScene(engine, sceneId) != scene) return;
  B3D_SceneDisable(engine, scene);
  // Particles and emitters must not keep pointing at a freed scene.
  B3D_ForgetSceneParticles(engine, *scene);
  if (scene->particleBatch != nullptr) engine.backend->releaseParticleBatch(engine, *scene);
  scene->particleBatch = nullptr;
  scene->flags &= ~kSceneParticleBatch;
  // Objects a notice handler added meanwhile are not freed with it.
  B3D_SceneClear(engine, scene);
  B3D_TellSceneFreed(engine, *scene);
  foundation::HashRemove(engine.scenes, scene->id);
  Detach(&scene->link);
  if (engine.flareScene == scene) engine.flareScene = nullptr;
  foundation::MemFree(scene->name);
  scene->~B3DScene();
  FreeObjectMemory(engine, scene, sizeof(B3DScene));
}

namespace {

void FreeAnims(B3DEngine& engine, B3DInst& object) {
  FreeTexAnim(engine, object.texAnim);
  for (int32_t i = 0; i < object.materialAnimCount; ++i)
    FreeTexAnim(engine, object.materialAnims[i]);
  FreeObjectMemory(engine, object.materialAnims,
                   static_cast<uint32_t>(object.materialAnimCount) * sizeof(TexAnimState*));
  object.materialAnims = nullptr;
  object.materialAnimCount = 0;
}

// What a camera holds beyond an instance's record: its flare entries with
// their element instances, and its caustic animation.
void FreeCameraParts(B3DEngine& engine, B3DCamera& camera) {
  for (LensFlare* flare : Snapshot<LensFlare>(camera.flares)) FreeFlareEntry(engine, flare);
  FreeTexAnim(engine, camera.causticAnim);
}

// The first half of freeing any object the instance way, before its
// children go: its animations and shadow data, and its owner's notice
// (which may run anything).
void BeginInstFree(B3DEngine& engine, B3DInst* object) {
  object->freeing = 1;
  FreeAnims(engine, *object);
  FreeShadowData(engine, *object);
  B3D_NotifyOwner(engine, *object, kNoticeObjectFreed);
}

// The second half, once its children are gone. A camera leaves its scene's
// camera list as a camera does, with its viewport.
void EndInstFree(B3DEngine& engine, B3DInst* object) {
  if (B3DCamera* camera = AsCamera(object)) {
    FreeCameraParts(engine, *camera);
    TakeCameraOutOfScene(engine, *camera);
  } else if (object->scene != nullptr) {
    LeaveScene(engine, object, object->scene);
  }
  InvalidateTotalSize(object->parent);
  FreeObjectMemory(engine, object->groupMembers,
                   static_cast<uint32_t>(object->groupMemberCount) * sizeof(B3DInst*));
  object->groupMembers = nullptr;
  object->groupMemberCount = 0;
  for (B3DScene* scene : Snapshot<B3DScene>(engine.sceneList))
    RemoveFlaresInScene(engine, *scene, object);
  // Children a notice handler added meanwhile lose their parent, not their
  // life: they go to the free-object list.
  OrphanChildren(engine, *object);
  FreeRecord(engine, object);
}

}  // namespace

void B3D_InstFree(B3DEngine& engine, B3DInst* object) {
  if (object == nullptr || object->freeing != 0) return;
  // One frame per level of the tree, kept on the heap: a deep tree is freed
  // level by level without recursion. Each frame holds the ids of the
  // children its object had once its notice was sent; only they are freed
  // with it, each looked up again, since a notice handler may have moved
  // or freed any of them meanwhile.
  struct Frame {
    B3DInst* object;
    std::vector<int32_t> children;
    size_t next = 0;
  };
  auto childIds = [](const B3DInst* o) {
    std::vector<int32_t> ids;
    for (ListNode* n = o->children.head(); !ListHead::isEnd(n); n = n->next)
      ids.push_back(InstOf(n)->id);
    return ids;
  };
  std::vector<Frame> frames;
  BeginInstFree(engine, object);
  frames.push_back({object, childIds(object)});
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next < top.children.size()) {
      B3DInst* child = B3D_FindObject(engine, top.children[top.next++]);
      if (child == nullptr || child->parent != top.object || child->freeing != 0) continue;
      BeginInstFree(engine, child);
      frames.push_back({child, childIds(child)});
      continue;
    }
    B3DInst* done = top.object;
    frames.pop_back();
    EndInstFree(engine, done);
  }
}

void B3D_CameraFree(B3DEngine& engine, B3DCamera* camera) {
  if (camera == nullptr || camera->freeing != 0) return;
  camera->freeing = 1;
  B3D_NotifyOwner(engine, *camera, kNoticeCameraFreed);
  FreeCameraParts(engine, *camera);
  // A camera may carry the animations of an instance as well (a saved
  // game can give it them): they go with it.
  FreeAnims(engine, *camera);
  TakeCameraOutOfScene(engine, *camera);
  InvalidateTotalSize(camera->parent);
  // Its children live on, in the free-object list: a freed parent would be
  // followed by every later use of theirs.
  OrphanChildren(engine, *camera);
  for (B3DScene* scene : Snapshot<B3DScene>(engine.sceneList))
    RemoveFlaresInScene(engine, *scene, camera);
  FreeRecord(engine, camera);
}

void B3D_InstRealise(B3DEngine& engine, B3DInst* object) {
  if (object == nullptr || (object->flags & kInstDeviceData) != 0) return;
  bool made = true;
  if ((object->flags & kInstLight) != 0) {
    made = engine.backend->createDeviceLight(engine, *object);
  } else if ((object->flags & kInstCamera) == 0 && object->bodyId >= 0) {
    made = engine.backend->buildInstBuffers(engine, *object);
  }
  if (made) object->flags |= kInstDeviceData;
}

void B3D_InstTreeRealise(B3DEngine& engine, B3DInst* object) {
  // A child taken out of the scene on its own stays scene-less with its
  // tree, and device data exist only in enabled scenes.
  if (object == nullptr) return;
  WalkTree(object, [&engine](B3DInst* o) {
    if (o->scene == nullptr) return false;
    B3D_InstRealise(engine, o);
    return true;
  });
}

void B3D_InstReleaseDeviceData(B3DEngine& engine, B3DInst* object) {
  if (object == nullptr) return;
  if (object->scene != nullptr) RemoveFlaresInScene(engine, *object->scene, object);
  if ((object->flags & kInstDeviceData) == 0) return;
  FreeShadowData(engine, *object);
  if ((object->flags & kInstLight) != 0) {
    if (object->deviceData != nullptr) engine.backend->freeDeviceLight(engine, *object);
  } else {
    if ((object->flags3 & kSoundLooping) != 0 && object->soundId >= 0 &&
        object->soundChannel >= 0 && engine.host.stopChannel != nullptr) {
      engine.host.stopChannel(engine.host.user, object->soundChannel, object->soundId);
    }
    object->soundChannel = -1;
    object->flags3 &= ~kSoundLooping;
    if (object->deviceData != nullptr) engine.backend->releaseInstBuffers(engine, *object);
  }
  object->deviceData = nullptr;
  object->flags &= ~kInstDeviceData;
}

void B3D_InstTreeReleaseDeviceData(B3DEngine& engine, B3DInst* object) {
  if (object == nullptr) return;
  ForEachInTree(object, [&engine](B3DInst* o) { B3D_InstReleaseDeviceData(engine, o); });
}

void B3D_InstTreeForEach(B3DInst* object, void (*fn)(B3DInst*, uint32_t), uint32_t value) {
  if (object == nullptr) return;
  ForEachInTree(object, [fn, value](B3DInst* o) { fn(o, value); });
}

void B3D_InstOrFlags(B3DInst* object, uint32_t bits) {
  if (object != nullptr) object->flags |= bits;
}
void B3D_InstOrFlags2(B3DInst* object, uint32_t bits) {
  if (object != nullptr) object->flags2 |= bits;
}
void B3D_InstClearFlags2(B3DInst* object, uint32_t bits) {
  if (object != nullptr) object->flags2 &= ~bits;
}

int B3D_InstTreeContains(const B3DInst* tree, const B3DInst* object) {
  if (tree == nullptr || object == nullptr) return 0;
  // Up from the object: trees hold no cycle, so the walk ends at a top.
  for (const B3DInst* o = object; o != nullptr; o = o->parent) {
    if (o == tree) return 1;
  }
  return 0;
}

void B3D_InstTreeSetFog(B3DInst* tree, int on) {
  if (on != 0) {
    B3D_InstTreeForEach(
        tree, [](B3DInst* o, uint32_t) { o->flags &= ~kInstNoFog; }, 0);
  } else {
    B3D_InstTreeForEach(tree, B3D_InstOrFlags, kInstNoFog);
  }
}

int B3D_InstSetOverrideEffect(B3DInst* tree, int32_t effect) {
  B3D_InstTreeForEach(
      tree, [](B3DInst* o, uint32_t e) { o->overrideEffect = static_cast<int32_t>(e); },
      static_cast<uint32_t>(effect));
  return 1;
}

int B3D_InstSetOverrideEffectPar(B3DInst* tree, int32_t effect, int32_t parameter) {
  if (tree == nullptr) return 1;
  ForEachInTree(tree, [effect, parameter](B3DInst* o) {
    o->overrideEffect = effect;
    o->overrideEffectPar = parameter;
  });
  return 1;
}

void B3D_InstSetInvis(B3DInst* object, int on) {
  if (object == nullptr) return;
  auto apply = [on](B3DInst* o) {
    o->flags = on != 0 ? (o->flags | kInstInvisible) : (o->flags & ~kInstInvisible);
  };
  apply(object);
  for (ListNode* n = object->children.head(); !ListHead::isEnd(n); n = n->next) apply(InstOf(n));
}

B3DInst* B3D_InstFindByBodyID(B3DScene* scene, int32_t body, B3DInst* after) {
  if (scene == nullptr) return nullptr;
  ListNode* n = scene->instances.head();
  if (after != nullptr && after->scene == scene && after->parent == nullptr &&
      (after->flags & kInstCamera) == 0) {
    n = after->link.next;
  }
  for (; !ListHead::isEnd(n); n = n->next) {
    if (InstOf(n)->bodyId == body) return InstOf(n);
  }
  return nullptr;
}

LensFlare* B3D_AddFlareEntry(B3DEngine& engine, B3DCamera* camera, B3DInst* object) {
  if (camera == nullptr || object == nullptr) return nullptr;
  void* block = AllocObjectMemory(engine, sizeof(LensFlare));
  if (block == nullptr) return nullptr;
  auto* flare = new (block) LensFlare{};
  flare->object = object;
  flare->camera = camera;
  flare->kind = object->flareKind;
  flare->depth = 0x8000;
  foundation::ListAddTail(&camera->flares, &flare->link);
  return flare;
}

void B3D_FreeFlareElements(B3DEngine& engine, LensFlare& entry) {
  for (B3DInst*& element : entry.elements) {
    B3DInst* e = element;
    element = nullptr;
    if (e != nullptr) B3D_InstFree(engine, e);
  }
}

void B3D_FreeFlareEntry(B3DEngine& engine, LensFlare* entry) {
  if (entry == nullptr) return;
  if (entry->link.next != nullptr) foundation::ListRemove(&entry->link);
  B3D_FreeFlareElements(engine, *entry);
  FreeObjectMemory(engine, entry, sizeof(LensFlare));
}

}  // namespace b3d

namespace b3d {

void B3D_DisableAllObjects3D(B3DEngine& engine) {
  for (B3DScene* scene : Snapshot<B3DScene>(engine.sceneList)) {
    if ((scene->flags & kSceneEnabled) == 0) continue;
    ForEachSceneTree(*scene, [&](B3DInst* tree) { B3D_InstTreeReleaseDeviceData(engine, tree); });
    // The cameras stay active; only their device viewports go.
    for (B3DCamera* camera : Snapshot<B3DCamera>(scene->cameras)) {
      if (camera->deviceViewport == nullptr) continue;
      engine.backend->freeCameraViewport(engine, *camera);
      camera->deviceViewport = nullptr;
    }
    B3D_ReleaseEmitterParticles(engine, *scene);
    if (scene->particleBatch != nullptr) engine.backend->releaseParticleBatch(engine, *scene);
    scene->particleBatch = nullptr;
    scene->flags &= ~kSceneParticleBatch;
  }
  for (ListNode* n = engine.bodies.head(); !ListHead::isEnd(n); n = n->next)
    engine.backend->releaseMeshBuffers(engine, *reinterpret_cast<B3DBody*>(n));
}

void B3D_EnableAllObjects3D(B3DEngine& engine) {
  for (B3DScene* scene : Snapshot<B3DScene>(engine.sceneList)) {
    if ((scene->flags & kSceneEnabled) == 0) continue;
    for (B3DCamera* camera : Snapshot<B3DCamera>(scene->cameras)) {
      if ((camera->cameraFlags & kCameraActive) != 0 && camera->deviceViewport == nullptr)
        engine.backend->createCameraViewport(engine, *camera);
    }
    ForEachSceneTree(*scene, [&](B3DInst* top) {
      if ((top->flags & kInstDeviceData) == 0) {
        if ((top->flags & kInstLight) != 0) {
          if (top->deviceData != nullptr) {
            engine.backend->updateLight(engine, *top);
          } else {
            engine.backend->createDeviceLight(engine, *top);
          }
        } else if ((top->flags & kInstCamera) == 0 && top->bodyId >= 0) {
          engine.backend->buildInstBuffers(engine, *top);
        }
        // Marked even when the body could not be built: it is not tried
        // again before the next rebuild.
        top->flags |= kInstDeviceData;
      }
      for (B3DInst* child : Snapshot<B3DInst>(top->children)) B3D_InstTreeRealise(engine, child);
    });
  }
}

}  // namespace b3d
