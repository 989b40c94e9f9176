/*
 * Renders one frame: it updates the transforms of each scene, gathers the active cameras in order
 * of priority and draws them one after the other, each followed by its lens flares. The optional
 * steps for sound, shadows, particles, flares and recording come from engine.frameWorkers and are
 * left out where a worker is missing. All views share the engine's draw list, so each pass must
 * sort and draw its nodes before the next empties it. The flare scene has one camera, lent to each
 * view in turn and given back before the final fade.
 */
#include "b3d/frame/frame.h"

#include <algorithm>
#include <vector>

#include "b3d/frame/draw_list.h"
#include "b3d/frame/lens_flares.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/scene/tree_walk.h"
#include "b3d/textures/tex_anim.h"
#include "foundation/config.h"
#include "foundation/scratch_list.h"

namespace b3d {
namespace {

using foundation::ListHead;
using foundation::ListNode;

// Null when no workers are installed; each use also tests the single function.
const FrameWorkers* Workers(const B3DEngine& e) { return e.frameWorkers; }

// Valid only for types whose first member is the list link.
template <class T>
T* Of(ListNode* n) {
  return reinterpret_cast<T*>(n);
}

// Once the listener is lost, both placing and committing stop, so a failed sound device is not
// tried again by each camera.
bool ListenerWanted(const B3DEngine& engine, const B3DCamera& camera) {
  return (EngineAudioFlags(engine) & kAudio3DSound) != 0 &&
         (camera.cameraFlags & kCameraListening) != 0 && !engine.listenerLost;
}

void CommitListener(B3DEngine& engine, const B3DCamera& camera) {
  if (!ListenerWanted(engine, camera)) return;
  const FrameWorkers* w = Workers(engine);
  if (w == nullptr || w->commitListener == nullptr || !w->commitListener(engine))
    engine.listenerLost = true;
}

// Draw-list pass of the nodes collected so far: sorted, lights freed, drawn.
void DrawCollected(B3DEngine& engine, B3DCamera& camera) {
  B3D_SortDrawList(engine, camera);
  B3D_ResetLightSlots(engine);
  B3D_DrawList(engine, camera);
}

// The second parameter is unused; the tree walk's callback signature asks for it.
void ClearMarks(B3DInst* object, uint32_t) { object->flags &= ~kInstMarked; }

// Draws one view without its flares. False means that the camera could not be set up, and then
// nothing of it was drawn and no flares should follow.
bool DrawCamera(B3DEngine& engine, B3DCamera& camera) {
  B3DScene& scene = *camera.scene;
  const FrameWorkers* w = Workers(engine);
  // Without a configuration there is no clock, and time and delay count as 0.
  const foundation::Clock* clock = engine.host.config != nullptr ? &engine.host.config->clock : nullptr;
  // Motion first, then placement, and both before B3D_BeginCamera, so that set-up sees the
  // position of this frame.
  B3D_UpdateCameraMotion(&camera, clock != nullptr ? clock->gameClock : 0);
  B3D_PlaceCameraRelative(engine, &scene, &camera, clock != nullptr ? clock->frameDelay : 0);
  if (!B3D_BeginCamera(engine, camera, scene)) return false;
  int selection = kSelectAll;
  // Far objects get a pass of their own: submitted, drawn, and the viewport cleared before the
  // rest. Their nodes must be drawn here, because B3D_SubmitScene starts by emptying the list.
  if ((camera.cameraFlags & kCameraBackgroundPass) != 0) {
    B3D_EmptyDrawList(engine);
    for (ListNode* n = scene.instances.head(); !ListHead::isEnd(n); n = n->next) {
      B3DInst* top = Of<B3DInst>(n);
      if ((top->flags2 & kInst2Far) == 0) continue;
      B3D_UpdateInstVisibility(engine, top, camera);
      B3D_SubmitInstTree(engine, top, scene, camera);
    }
    DrawCollected(engine, camera);
    engine.backend->clearCameraViewport(engine, camera);
    // Near only, or the far objects would be submitted a second time.
    selection = kSelectNear;
  }
  B3D_SubmitScene(engine, selection, scene, camera);
  if ((camera.cameraFlags & kCameraShadows) != 0 && w != nullptr) {
    // The candidates end at the first null. Only the first light that casts shadows marks casters;
    // the break stops a second one from adding its own.
    for (int i = 0; i < kLightCandidates && engine.lightCandidates[i] != nullptr; ++i) {
      B3DInst* light = engine.lightCandidates[i];
      if ((light->flags & kInstShadows) == 0) continue;
      if (w->markShadowCasters != nullptr) w->markShadowCasters(engine, scene, camera, *light);
      break;
    }
    // Runs even if no candidate casts shadows, and before the collected parts, which are drawn
    // over the shadows.
    if (w->drawShadows != nullptr) w->drawShadows(engine, scene, camera);
  }
  DrawCollected(engine, camera);
  if ((camera.cameraFlags & kCameraParticles) != 0 && w != nullptr && w->drawParticleBatch != nullptr)
    w->drawParticleBatch(engine, scene, camera);
  CommitListener(engine, camera);
  // Enabled after each view, which is why FlareCamera checks the scene's state at use and not when
  // it is built.
  B3D_SceneEnable(engine, engine.flareScene);
  camera.nearInstances[0] = nullptr;
  if ((camera.cameraFlags & kCameraNoFlareOcclusion) == 0 && w != nullptr &&
      w->occludeLensFlares != nullptr)
    w->occludeLensFlares(engine, camera);
  return true;
}

// The lens-flare scene's camera, which each drawn view lends its viewport,
// device viewport and aspect while its flares are drawn (the view's device
// viewport is the one its fractions make: borrowing it allocates nothing in
// the frame); its own are put back for the frame's last pass (and for a
// saved game).
struct FlareCamera {
  B3DScene* scene = nullptr;
  B3DCamera* camera = nullptr;
  int32_t viewport[4] = {};
  int32_t aspect[2] = {};
  void* deviceViewport = nullptr;
  // True while the camera holds values of a view; it marks whether the saved fields are
  // meaningful.
  bool lent = false;

  // Uses the first camera of the flare scene. Without a scene or camera the pointer stays null,
  // and ready() turns all later steps away.
  explicit FlareCamera(B3DEngine& engine) {
    scene = engine.flareScene;
    if (scene == nullptr || scene->cameras.empty()) return;
    camera = Of<B3DCamera>(scene->cameras.head());
  }
  bool ready() const { return camera != nullptr && (scene->flags & kSceneEnabled) != 0; }
  bool lend(const B3DCamera& view) {
    // Refused before anything is changed, so a failed lend needs no take-back.
    if (view.deviceViewport == nullptr) return false;
    // Its own are kept at the first lending: the frame enables the scene
    // after each view, which gives the camera its device viewport the
    // first time.
    if (!lent) {
      std::copy(camera->viewport, camera->viewport + 4, viewport);
      std::copy(camera->aspect, camera->aspect + 2, aspect);
      deviceViewport = camera->deviceViewport;
    }
    // Later views overwrite the borrowed values directly. With views A and B, B's replace A's, and
    // take-back still restores the camera's own, since only the first lend saved them.
    std::copy(view.viewport, view.viewport + 4, camera->viewport);
    std::copy(view.aspect, view.aspect + 2, camera->aspect);
    camera->deviceViewport = view.deviceViewport;
    lent = true;
    return true;
  }
  // Does nothing when no view was lent. There is no destructor to do this, so a frame that lends
  // must reach this call.
  void takeBack() {
    if (!lent) return;
    std::copy(viewport, viewport + 4, camera->viewport);
    std::copy(aspect, aspect + 2, camera->aspect);
    camera->deviceViewport = deviceViewport;
    lent = false;
  }
};

// Lets a view without flare elements skip the second camera set-up with its clear and light
// gathering.
bool HasElements(const B3DCamera& camera) {
  for (ListNode* n = camera.flares.head(); !ListHead::isEnd(n); n = n->next) {
    const LensFlare& entry = *Of<LensFlare>(n);
    for (const B3DInst* e : entry.elements)
      if (e != nullptr) return true;
  }
  return false;
}

// Right after `view` is drawn: its flares, in its viewport, so that the
// views drawn after it cover them.
void DrawViewFlares(B3DEngine& engine, B3DCamera& view, FlareCamera& flares) {
  const FrameWorkers* w = Workers(engine);
  if (w == nullptr || w->updateCameraFlares == nullptr) return;
  // Comes before HasElements, so that the check sees the entries as they are for this frame.
  w->updateCameraFlares(engine, view);
  // Lending is tested last, so the camera is changed only when there is something to draw.
  if (!flares.ready() || !HasElements(view) || !flares.lend(view)) return;
  B3DCamera& camera = *flares.camera;
  if (!B3D_BeginCamera(engine, camera, *flares.scene)) return;
  B3D_EmptyDrawList(engine);
  for (ListNode* n = view.flares.head(); !ListHead::isEnd(n); n = n->next) {
    // The elements are submitted straight from the view's flare entries, not by walking the flare
    // scene. That scene is also skipped by the frame's transform update, so each element is
    // transformed here first.
    for (B3DInst* e : Of<LensFlare>(n)->elements) {
      if (e == nullptr) continue;
      B3D_TransformInstTree(engine, e, &camera);
      B3D_UpdateInstVisibility(engine, e, camera);
      B3D_SubmitInstTree(engine, e, *flares.scene, camera);
    }
  }
  DrawCollected(engine, camera);
}

// The frame's last pass: the cameras not drawn let their flares fade, and
// the lens-flare camera lays the fade colour over the screen.
void DrawFlareScene(B3DEngine& engine, FlareCamera& flares) {
  const FrameWorkers* w = Workers(engine);
  // Runs even when the flare camera is not ready, so the fading does not depend on it.
  if (w != nullptr && w->updateLensFlares != nullptr) w->updateLensFlares(engine);
  // Must precede the set-up below, or the fade would cover only the viewport of the last view and
  // not the camera's own.
  flares.takeBack();
  if (!flares.ready()) return;
  B3DCamera& camera = *flares.camera;
  const foundation::Clock* clock = engine.host.config != nullptr ? &engine.host.config->clock : nullptr;
  B3D_PlaceCameraRelative(engine, flares.scene, &camera, clock != nullptr ? clock->frameDelay : 0);
  if (!B3D_BeginCamera(engine, camera, *flares.scene)) return;
  // The top byte decides whether there is a fade: 0x80000000 is drawn, 0x00FFFFFF is not.
  const auto fade = static_cast<uint32_t>(engine.fadeValue);
  if ((fade >> 24) != 0 && engine.backend->drawFadeQuad != nullptr)
    engine.backend->drawFadeQuad(engine, camera, fade);
  CommitListener(engine, camera);
}

}  // namespace

// Common start of each camera pass, for views and for the flare camera. On false nothing was
// cleared and no lights were gathered, so the caller must give up the pass.
bool B3D_BeginCamera(B3DEngine& engine, B3DCamera& camera, B3DScene& scene) {
  const RenderBackend& be = *engine.backend;
  if (be.setupCamera != nullptr && !be.setupCamera(engine, camera, scene)) return false;
  be.clearCameraViewport(engine, camera);
  const FrameWorkers* w = Workers(engine);
  // A missing worker counts as a failure here. The flag set then makes CommitListener skip this
  // camera too.
  if (ListenerWanted(engine, camera) &&
      (w == nullptr || w->placeListener == nullptr || !w->placeListener(engine)))
    engine.listenerLost = true;
  B3D_GatherSceneLights(engine, &scene, &camera);
  if (camera.causticAnim != nullptr) UpdateAnimatedTextures(1, &camera.causticAnim);
  return true;
}

void B3D_RenderFrame(B3DEngine& engine) {
  const FrameWorkers* w = Workers(engine);
  // Called first, because the loops below compare against engine.flareScene to leave that scene
  // out.
  B3D_GetLensflareScene(engine);
  engine.reservedObject = nullptr;
  // Lists kept from frame to frame (a nested frame, from a script, makes
  // its own).
  foundation::ScratchList<B3DScene*> sceneList(engine.frameScenes);
  // The linked list is copied once, and the later loops of the frame walk this copy.
  std::vector<B3DScene*>& scenes = *sceneList;
  for (ListNode* n = engine.sceneList.head(); !ListHead::isEnd(n); n = n->next)
    scenes.push_back(Of<B3DScene>(n));
  if (w != nullptr && w->clearFlareMarks != nullptr) {
    for (B3DScene* scene : scenes) {
      for (ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next)
        w->clearFlareMarks(engine, *Of<B3DCamera>(n));
    }
  }
  engine.backend->beginFrame(engine);

  foundation::ScratchList<B3DCamera*> cameraList(engine.frameCameras);
  std::vector<B3DCamera*>& cameras = *cameraList;
  for (B3DScene* scene : scenes) {
    if (scene == engine.flareScene) continue;
    // Comes before the enabled test, so disabled scenes keep their world transforms current as
    // well.
    B3D_RollAndUpdateWorldTransforms(engine, scene);
    bool particles = false;
    if ((scene->flags & kSceneEnabled) != 0) {
      for (ListNode* n = scene->cameras.head(); !ListHead::isEnd(n); n = n->next) {
        B3DCamera* camera = Of<B3DCamera>(n);
        if ((camera->cameraFlags & kCameraActive) == 0) continue;
        // Cameras beyond the limit are not drawn, and since the loop moves on here, they do not
        // ask for a particle batch either.
        if (cameras.size() >= kMaxFrameCameras) continue;
        cameras.push_back(camera);
        if ((camera->cameraFlags & kCameraParticles) != 0) particles = true;
      }
    }
    // The scene flag remembers that a batch was in use. In the first frame where no drawn camera
    // wants particles, the emitters' particles are released once and the flag is cleared, so later
    // frames do nothing.
    if (particles) {
      scene->flags |= kSceneParticleBatch;
      if (w != nullptr && w->buildParticleBatch != nullptr) w->buildParticleBatch(engine, *scene);
    } else if ((scene->flags & kSceneParticleBatch) != 0) {
      if (w != nullptr && w->releaseEmitterParticles != nullptr)
        w->releaseEmitterParticles(engine, *scene);
      scene->flags &= ~kSceneParticleBatch;
    }
  }
  // By priority, cameras of one priority in list order: an insertion sort
  // of the few cameras, which needs no buffer as a stable sort does.
  for (size_t i = 1; i < cameras.size(); ++i) {
    B3DCamera* camera = cameras[i];
    size_t j = i;
    // The strict comparison moves a camera only past larger priorities: 2, 1a, 1b becomes 1a, 1b,
    // 2. Higher priorities are thus drawn later, over the lower ones.
    for (; j > 0 && camera->priority < cameras[j - 1]->priority; --j) cameras[j] = cameras[j - 1];
    cameras[j] = camera;
  }
  FlareCamera flares(engine);
  for (B3DCamera* camera : cameras) {
    // Flares follow their own view at once and are skipped if the view was not drawn.
    if (DrawCamera(engine, *camera)) DrawViewFlares(engine, *camera, flares);
  }
  // With no camera drawn nothing was lent, and the fade is left out as well.
  if (!cameras.empty()) DrawFlareScene(engine, flares);

  engine.backend->endFrame(engine);
  // Recording runs before the marks are cleared below, so it still finds those of this frame.
  if ((engine.flags & kEngineRecording) != 0 && w != nullptr && w->recordFrame != nullptr)
    w->recordFrame(engine);
  // Marks last for one frame and are wiped from each whole tree, children included. They matter to
  // the visibility test, where a marked object around the camera can be hidden. During replay they
  // are left in place for the replay step that follows.
  if ((engine.flags & kEngineReplaying) == 0) {
    for (B3DScene* scene : scenes) {
      if (scene == engine.flareScene) continue;
      size_t at = 0;
      for (ListNode* n = scene->instances.head(); !ListHead::isEnd(n); n = n->next, ++at) {
        FetchInstHint<0>(*scene, at + kInstAhead);
        B3D_InstTreeForEach(Of<B3DInst>(n), ClearMarks, 0);
      }
    }
  }
  if ((engine.flags & kEngineReplaying) != 0 && w != nullptr && w->replayFrame != nullptr)
    w->replayFrame(engine);
}

}  // namespace b3d
