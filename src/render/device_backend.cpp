/*
 * Connects the 3D engine to the device renderer through a table of functions. The entries look up
 * the render context in the engine's host data and forward to the functions that do the work.
 * Without a context they fall back to the null back end, do nothing or return a neutral result, so
 * an engine can run with no device. The table holds no state of its own, which lets several
 * engines share it, each with its own context.
 */
#include "render/device_backend.h"

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "foundation/memory.h"
#include "render/body_buffers.h"
#include "render/body_renderer.h"
#include "render/camera_transforms.h"
#include "render/particle_batch.h"
#include "render/render_resources.h"
#include "render/screen_quads.h"
#include "render/shadow_volumes.h"

namespace render {
namespace {

// The host field is untyped, so whoever sets this table as the back end must store a RenderContext
// there or null. It is looked up on each call, not kept.
RenderContext* Context(b3d::B3DEngine& engine) {
  return static_cast<RenderContext*>(engine.host.backendState);
}

b3d::RenderBackend MakeDeviceBackend() {
  // A copy of the null table, so entries not replaced below keep its behaviour and the shared null
  // table is not altered.
  b3d::RenderBackend table = b3d::NullRenderBackend();
  // Without a context the engine runs as on the null back end.
  table.beginFrame = [](b3d::B3DEngine& e) { return Context(e) ? BeginFrame(*Context(e)) : 1; };
  table.endFrame = [](b3d::B3DEngine& e) { return Context(e) ? EndFrame(*Context(e)) : 1; };
  table.setRenderOption = [](b3d::B3DEngine& e, int32_t option, int32_t a, uint32_t value) {
    return Context(e) ? SetRenderOption(*Context(e), option, a, value) : 0;
  };
  table.applyOverrideEffect = [](b3d::B3DEngine& e, int32_t effect, uint32_t parameter,
                                 bool after) {
    if (Context(e)) ApplyOverrideEffect(*Context(e), effect, parameter, after);
  };
  // Viewports and device lights; without a context they stay the null back
  // end's placeholders.
  static const b3d::RenderBackend& null = b3d::NullRenderBackend();
  // Creating and freeing choose between device and null back end by the same test. The context
  // must therefore not appear or vanish while a viewport or light exists, or one side would free
  // what the other made.
  table.createCameraViewport = [](b3d::B3DEngine& e, b3d::B3DCamera& camera) {
    return Context(e) ? CreateCameraViewport(*Context(e), camera) != 0
                      : null.createCameraViewport(e, camera);
  };
  table.freeCameraViewport = [](b3d::B3DEngine& e, b3d::B3DCamera& camera) {
    Context(e) ? FreeCameraViewport(camera) : null.freeCameraViewport(e, camera);
  };
  table.clearCameraViewport = [](b3d::B3DEngine& e, b3d::B3DCamera& camera) {
    if (Context(e)) ClearCameraViewport(*Context(e), camera);
  };
  table.createDeviceLight = [](b3d::B3DEngine& e, b3d::B3DInst& light) {
    return Context(e) ? CreateDeviceLight(*Context(e), light) != 0
                      : null.createDeviceLight(e, light);
  };
  table.updateLight = [](b3d::B3DEngine& e, b3d::B3DInst& light) {
    if (Context(e)) UpdateLight(*Context(e), light);
  };
  table.freeDeviceLight = [](b3d::B3DEngine& e, b3d::B3DInst& light) {
    Context(e) ? FreeDeviceLight(light) : null.freeDeviceLight(e, light);
  };
  // An instance's render data is its use of its body's buffers; the field
  // only marks that it holds one.
  table.buildInstBuffers = [](b3d::B3DEngine& e, b3d::B3DInst& inst) {
    if (Context(e) == nullptr) return null.buildInstBuffers(e, inst);
    if (!PrepareInstBuffers(*Context(e), e, inst)) return false;
    // For an instance deviceData is the address of its body, not memory of its own; for a light it
    // is a DeviceLight record. A body that cannot be found leaves null and reports failure.
    inst.deviceData = b3d::B3D_FindBody(e, inst.bodyId);
    return inst.deviceData != nullptr;
  };
  table.releaseInstBuffers = [](b3d::B3DEngine& e, b3d::B3DInst& inst) {
    if (Context(e) == nullptr) return null.releaseInstBuffers(e, inst);
    // The release sees the instance with its mark still in place; the mark is cleared afterwards,
    // and nothing is freed through it.
    ReleaseInstBuffers(*Context(e), e, inst);
    inst.deviceData = nullptr;
  };
  table.releaseMeshBuffers = [](b3d::B3DEngine& e, b3d::B3DBody& body) {
    if (Context(e) != nullptr) ReleaseBodyBuffers(*Context(e), body);
  };
  table.releaseParticleBatch = [](b3d::B3DEngine& e, b3d::B3DScene& scene) {
    Context(e) ? FreeParticleBatch(*Context(e), scene) : null.releaseParticleBatch(e, scene);
  };
  // Needs no context: the entry is plain memory and must come from the foundation allocator.
  table.freeLoadedTexture = [](b3d::B3DEngine&, void* entry) { foundation::MemFree(entry); };
  table.freeRenderMatrices = [](b3d::B3DEngine& e) {
    if (Context(e)) FreeRenderMatrices(*Context(e));
  };
  // Only the light's record is changed, without a device call. It is still skipped without a
  // context, because deviceData is then a placeholder and not a DeviceLight.
  table.updateLightPlacement = [](b3d::B3DEngine& e, b3d::B3DInst& light) {
    if (Context(e)) UpdateLightPlacement(light);
  };
  table.initRenderResources = [](b3d::B3DEngine& e) {
    return Context(e) ? InitRenderResources(*Context(e), &e) : 1;
  };
  // The frame's camera and object transforms and lights.
  table.setupCamera = [](b3d::B3DEngine& e, b3d::B3DCamera& camera, b3d::B3DScene& scene) {
    // Without a render context there is no device to refuse a viewport.
    return Context(e) == nullptr || SetupCamera(*Context(e), camera, scene) != 0;
  };
  // Tells the transform code whether the mesh has device buffers; without them it sets nothing up
  // and answers 0, which is dropped here.
  table.setObjectTransform = [](b3d::B3DEngine& e, b3d::B3DInst& inst, b3d::BodyMesh& mesh,
                                b3d::B3DCamera& camera) {
    if (Context(e))
      SetObjectTransformUnit(*Context(e), inst, mesh.deviceBuffers != nullptr, mesh.flags, camera);
  };
  table.applyLightSlots = [](b3d::B3DEngine& e) {
    if (Context(e)) ApplyLightSlots(*Context(e), e);
  };
  table.drawBody = [](b3d::B3DEngine& e, b3d::B3DInst& inst, b3d::BodyPart& part,
                      b3d::B3DCamera& camera) {
    if (Context(e)) DrawBody(*Context(e), e, inst, part, camera);
  };
  table.drawFadeQuad = [](b3d::B3DEngine& e, b3d::B3DCamera& camera, uint32_t colour) {
    if (Context(e)) DrawFadeQuad(*Context(e), camera, colour);
  };
  // Stencil shadows; without a context no volume is ever made.
  table.freeShadowVolume = [](b3d::B3DEngine& e, b3d::B3DInst& inst) {
    Context(e) ? FreeShadowVolume(*Context(e), inst) : null.freeShadowVolume(e, inst);
  };
  // Without a context the answer is 0, as no volume exists to be updated.
  table.updateShadowVolume = [](b3d::B3DEngine& e, b3d::B3DInst& inst, b3d::B3DInst& light) {
    return Context(e) ? UpdateShadowVolume(*Context(e), e, inst, light) : 0;
  };
  table.drawShadowVolumes = [](b3d::B3DEngine& e, b3d::B3DInst& inst) {
    return Context(e) ? DrawShadowVolumes(*Context(e), inst) : 0;
  };
  table.drawShadowDarkening = [](b3d::B3DEngine& e, b3d::B3DCamera& camera) {
    if (Context(e)) DrawShadowDarkening(*Context(e), e, camera);
  };
  return table;
}

}  // namespace

const b3d::RenderBackend& DeviceRenderBackend() {
  // Built on the first call and kept for the life of the program, so hosts may hold its address.
  static const b3d::RenderBackend table = MakeDeviceBackend();
  return table;
}

}  // namespace render
