#pragma once
// The one way the 3D engine reaches the render back end: a table of
// functions that the back end fills and hands to the engine when it is made
// (B3DHost::backend). The engine never includes a device header; the back
// end keeps what it makes in the objects' device fields (a camera's
// deviceViewport, an object's deviceData and shadowData, a scene's
// particleBatch) and in the engine's loaded-texture table.
//
// The back end's own record (the device back end's render context) travels
// in B3DHost::backendState; the engine only hands it back.
//
// Contract for every entry: called on the main thread only; a create call
// that fails leaves the field null and returns false, and the engine then
// treats the object as having no device data; a release or free call is
// only made for what exists and must leave its field null.
//
// The null back end draws nothing. Its device data are small placeholder
// blocks, so that making and releasing them stays balanced and visible to
// tests and to the address checker; headless runs and tests use it.

#include <cstdint>

namespace b3d {

struct B3DEngine;
struct B3DScene;
struct B3DInst;
struct B3DCamera;
struct B3DBody;
struct BodyMesh;
struct BodyPart;

struct RenderBackend {
  // The device viewport of a camera that becomes active in an enabled
  // scene; its release when the camera stops being active or the device
  // goes; clearing it when the screen's frame buffers change.
  bool (*createCameraViewport)(B3DEngine& engine, B3DCamera& camera);
  void (*freeCameraViewport)(B3DEngine& engine, B3DCamera& camera);
  void (*clearCameraViewport)(B3DEngine& engine, B3DCamera& camera);
  // The device light of a light (made and sent), sent again, and freed.
  bool (*createDeviceLight)(B3DEngine& engine, B3DInst& light);
  void (*updateLight)(B3DEngine& engine, B3DInst& light);
  void (*freeDeviceLight)(B3DEngine& engine, B3DInst& light);
  // The render data of an instance showing a body (the body's device
  // buffers are built when missing), and its release.
  bool (*buildInstBuffers)(B3DEngine& engine, B3DInst& inst);
  void (*releaseInstBuffers)(B3DEngine& engine, B3DInst& inst);
  // A loaded body's device buffers, released around a display reset.
  void (*releaseMeshBuffers)(B3DEngine& engine, B3DBody& body);
  // An object's stencil shadow data.
  void (*freeShadowVolume)(B3DEngine& engine, B3DInst& inst);
  // A scene's particle vertex batch.
  void (*releaseParticleBatch)(B3DEngine& engine, B3DScene& scene);
  // One entry of the engine's loaded-texture table (the back end made it).
  void (*freeLoadedTexture)(B3DEngine& engine, void* entry);
  // The transform matrices the back end keeps between frames.
  void (*freeRenderMatrices)(B3DEngine& engine);
  // The device scene of a frame: begun, and ended with the frame's
  // statistics (0 when the device could not end it).
  int (*beginFrame)(B3DEngine& engine);
  int (*endFrame)(B3DEngine& engine);
  // A numbered render option (1 when handled), and the option rows of an
  // instance's override effect before (after false) and after it is drawn.
  int (*setRenderOption)(B3DEngine& engine, int32_t option, int32_t a, uint32_t value);
  void (*applyOverrideEffect)(B3DEngine& engine, int32_t effect, uint32_t parameter, bool after);
  // A light's device position or direction from its world placement, sent
  // for every light each time its tree is taken into camera space.
  void (*updateLightPlacement)(B3DEngine& engine, B3DInst& light);
  // Sets the back end up on the display's current device (at start-up and
  // after every display reset): 1, or 0 when it cannot have its memory.
  int (*initRenderResources)(B3DEngine& engine);

  // Drawing a frame; a null entry draws nothing.
  // The camera's projection, view, viewport and render states; false when
  // it has no viewport or the device refuses it (the frame skips it then).
  bool (*setupCamera)(B3DEngine& engine, B3DCamera& camera, B3DScene& scene);
  // The instance's world transform for one mesh of its body.
  void (*setObjectTransform)(B3DEngine& engine, B3DInst& inst, BodyMesh& mesh, B3DCamera& camera);
  // The lights the engine's light slots name, on for the next draws.
  void (*applyLightSlots)(B3DEngine& engine);
  // One part of a mesh of the instance's body through the camera.
  void (*drawBody)(B3DEngine& engine, B3DInst& inst, BodyPart& part, B3DCamera& camera);
  // A quad of ARGB `colour` over the camera's viewport.
  void (*drawFadeQuad)(B3DEngine& engine, B3DCamera& camera, uint32_t colour);
  // The instance's stencil shadow volume for `light` brought up to date (1,
  // or 0 when it casts none), drawn into the stencil buffer, and the
  // darkening of the camera's stencil-marked pixels.
  int (*updateShadowVolume)(B3DEngine& engine, B3DInst& inst, B3DInst& light);
  int (*drawShadowVolumes)(B3DEngine& engine, B3DInst& inst);
  void (*drawShadowDarkening)(B3DEngine& engine, B3DCamera& camera);
};

const RenderBackend& NullRenderBackend();

}  // namespace b3d
