#pragma once
// The engine's cameras, instances and lights as device state: each
// camera's projection, view, viewport and default render states, its
// viewport record and its clearing; an instance's world matrix with its
// depth range and fog distance; the device light record every light keeps
// while its scene is enabled, and the assignment of lights to the device's
// light slots. The frame calls, per camera, SetupCamera and
// ClearCameraViewport, then per light UpdateLightPlacement and per drawn
// object SetObjectTransform and ApplyLightSlots. Main thread only.

#include <cstdint>

#include "platform/display_3d.h"
#include "render/render_device.h"

namespace b3d {
struct B3DEngine;
struct B3DInst;
struct B3DCamera;
struct B3DScene;
}  // namespace b3d

namespace render {

// Camera flags read here.
inline constexpr uint32_t kCameraDepthTest = 0x4;
inline constexpr uint32_t kCameraClearTarget = 0x10;
inline constexpr uint32_t kCameraClearDepth = 0x20;
inline constexpr uint32_t kCameraStencilShadows = 0x800;
inline constexpr uint32_t kCameraFog = 0x10000;
// Light flag set on a light first seen as directional.
inline constexpr uint32_t kInstDirectionalLight = 0x800000;
// Mesh flag: drawn without fog.
inline constexpr uint32_t kMeshNoFog = 0x8;

// The device light a light carries (108 bytes): the record sent to the
// device and the slot it occupies, -1 for none.
struct DeviceLight {
  platform::Light light;
  int32_t slot = -1;
};
static_assert(sizeof(DeviceLight) == 108);

// Projection, world, view, viewport and the camera's render states. 1, or
// 0 when the camera has no viewport or the device refuses it (the states
// after it are then left as they were).
int SetupCamera(RenderContext& ctx, b3d::B3DCamera& camera, const b3d::B3DScene& scene);

// The instance's world matrix (and the object rotation matrix), depth
// range and fog end for `camera`, the instance shown `extraScale` (16.16)
// times its size. 0, changing nothing, when its mesh has no device
// buffers.
int SetObjectTransform(RenderContext& ctx, const b3d::B3DInst& inst, bool meshHasBuffers,
                       uint32_t meshFlags, const b3d::B3DCamera& camera, int32_t extraScale);
inline int SetObjectTransformUnit(RenderContext& ctx, const b3d::B3DInst& inst,
                                  bool meshHasBuffers, uint32_t meshFlags,
                                  const b3d::B3DCamera& camera) {
  return SetObjectTransform(ctx, inst, meshHasBuffers, meshFlags, camera, 0x10000);
}

// The camera's viewport record (a platform::Viewport in a counted block)
// from its screen fractions and the back buffer's size, set on the device
// when there is one. 1, or 0 without memory.
int CreateCameraViewport(RenderContext& ctx, b3d::B3DCamera& camera);
void FreeCameraViewport(b3d::B3DCamera& camera);
// Clears what the camera's flags ask for in the current viewport with its
// background colour. 1 when cleared or nothing to clear; 0 when the camera
// has no viewport or the clear fails.
int ClearCameraViewport(RenderContext& ctx, const b3d::B3DCamera& camera);

// The light's device record: made zeroed (slot -1) when missing, then
// filled by UpdateLight. 1, or 0 without memory (the light then has none).
int CreateDeviceLight(RenderContext& ctx, b3d::B3DInst& light);
// Type, colours, range and attenuation again; sent to its slot if it has
// one.
void UpdateLight(RenderContext& ctx, b3d::B3DInst& light);
// Position or direction from the light's world placement; the slot
// becomes -1.
void UpdateLightPlacement(b3d::B3DInst& light);
// The engine's light-slot assignment to the device: each slot's light sent
// and enabled, empty slots disabled.
void ApplyLightSlots(RenderContext& ctx, b3d::B3DEngine& engine);
void FreeDeviceLight(b3d::B3DInst& light);

}  // namespace render
