/*
 * Turns camera, instance and light records into device transforms, render states, viewports and
 * light slots. World positions and lengths stay in integer world units until they are multiplied
 * by the scene's system scale, and 16.16 values are divided by 65,536 on the way to float. For
 * each camera, SetupCamera must come first, because ClearCameraViewport clears whichever viewport
 * is current and SetObjectTransform only adjusts the fog and world matrix set there. For lights,
 * CreateDeviceLight makes the record, UpdateLight fills its colours and range,
 * UpdateLightPlacement its position or direction, and ApplyLightSlots sends it.
 */
#include "render/camera_transforms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "foundation/fixed_math.h"
#include "platform/device_3d.h"
#include "foundation/memory.h"
#include "render/render_resources.h"

namespace render {
namespace {

using namespace platform;

// VideoD3DFlags bits read here.
constexpr uint32_t kD3DMultisample = 0x1;
constexpr uint32_t kD3DFiltering = 0x2;
constexpr uint32_t kD3DGouraud = 0x8;
constexpr uint32_t kD3DStencil = 0x200;
constexpr uint32_t kD3DDepth = 0x400;
constexpr uint32_t kD3DSpecular = 0x800;
constexpr uint32_t kD3DWBuffer = 0x8000000;

constexpr double kFullTurn = 6.283185308;
constexpr float kDefaultScale = 0.01f;

// Without a configuration every option reads as off, which gives flat shading, point filtering and
// no depth test.
uint32_t VideoFlags(const RenderContext& ctx) {
  return ctx.host.config != nullptr ? ctx.host.config->videoD3DFlags : 0;
}

float ScaleOf(const b3d::B3DScene* scene) {
  return scene != nullptr ? scene->systemScale : kDefaultScale;
}

// Without a device nothing is sent, yet the callers still store the matrix through Keep.
void SendTransform(RenderContext& ctx, uint32_t kind, const Matrix& m) {
  if (DisplayDevice* d = D3D(ctx)) d->setTransform(kind, m);
}

// Keeps `m` in the back end's matrix when it has one.
void Keep(Matrix* kept, const Matrix& m) {
  if (kept != nullptr) *kept = m;
}

int64_t RoundedProduct(int64_t a, int64_t b) { return (a * b + 0x8000) >> 16; }

uint32_t Clamp32(int64_t v) {
  return v < 0 ? 0u : v > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

DeviceLight* LightRecord(b3d::B3DInst& light) { return static_cast<DeviceLight*>(light.deviceData); }

}  // namespace

int SetupCamera(RenderContext& ctx, b3d::B3DCamera& camera, const b3d::B3DScene& scene) {
  DisplayDevice* d = D3D(ctx);
  const float scale = scene.systemScale;
  // 1. Projection.
  int32_t ax = camera.aspect[0], ay = camera.aspect[1];
  // An unset aspect is asked of the host, and if that gives nothing usable it becomes 1.0 to 0.75,
  // which is 4:3. Both values must be positive.
  if (ax <= 0 || ay <= 0) {
    ax = ay = 0;
    if (ctx.host.screenAspect != nullptr) ctx.host.screenAspect(ctx.host.user, &ax, &ay);
    if (ax <= 0 || ay <= 0) {
      ax = 0x10000;
      ay = 0xC000;
    }
  }
  // The field of view is a 16.16 fraction of a full turn: 0x2000 is an eighth, so 0.785 radians or
  // 45 degrees.
  const Matrix projection =
      PerspectiveMatrix(static_cast<float>(camera.fieldOfView / 65536.0 * kFullTurn),
                        static_cast<float>(ax / 65536.0), static_cast<float>(ay / 65536.0));
  Keep(ctx.matrices.projection, projection);
  SendTransform(ctx, kTransformProjection, projection);
  ctx.lastFieldOfView = camera.fieldOfView;
  // 2. World.
  const Matrix world;
  Keep(ctx.matrices.world, world);
  SendTransform(ctx, kTransformWorld, world);
  // 3. View: the rotation transposed, the position moved to the origin.
  Matrix view;
  const foundation::Matrix3& r = camera.worldRotation;
  const foundation::Vector3& p = camera.worldPosition;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) view.m[k][i] = static_cast<float>(r[3 * i + k] / 65536.0);
    // Row i of the rotation dotted with the position. The sum is taken in double because a 16.16
    // entry times a world coordinate can exceed 32 bits. An unrotated camera at x = 1000 with
    // scale 0.01 gets -10 in m[3][0].
    const double along = (static_cast<double>(r[3 * i]) * p.x + static_cast<double>(r[3 * i + 1]) * p.y +
                          static_cast<double>(r[3 * i + 2]) * p.z) /
                         65536.0;
    view.m[3][i] = static_cast<float>(-along * scale);
  }
  Keep(ctx.matrices.view, view);
  SendTransform(ctx, kTransformView, view);
  // 4. Viewport.
  if (camera.deviceViewport == nullptr) return 0;
  // The device's refusal is the only failure here; with no device the function carries on and
  // returns 1.
  if (d != nullptr && d->setViewport(*static_cast<Viewport*>(camera.deviceViewport)) != kDisplayOk) {
    return 0;
  }
  // 5-11. States.
  const uint32_t f = VideoFlags(ctx);
  SetState(ctx, rs::kShadeMode, (f & kD3DGouraud) ? kShadeGouraud : kShadeFlat);
  SetState(ctx, rs::kColorVertex, 0);
  // Depth testing needs both the configuration's depth bit and the camera's own flag.
  // ClearCameraViewport applies the same pair before it clears depth.
  if ((f & kD3DDepth) && (camera.cameraFlags & kCameraDepthTest)) {
    SetState(ctx, rs::kZEnable, (f & kD3DWBuffer) ? 2 : 1);
    SetState(ctx, rs::kZWriteEnable, 1);
    SetState(ctx, rs::kZFunc, kCmpLessEqual);
  } else {
    SetState(ctx, rs::kZEnable, 0);
    SetState(ctx, rs::kZWriteEnable, 0);
  }
  if (f & kD3DFiltering) {
    SetStageState(ctx, 0, tss::kMagFilter, kFilterLinear);
    SetStageState(ctx, 0, tss::kMinFilter, kFilterLinear);
    SetStageState(ctx, 0, tss::kMipFilter,
                  (f & foundation::kVideoD3DMipmap) ? kFilterLinear : kFilterNone);
  } else {
    SetStageState(ctx, 0, tss::kMagFilter, kFilterPoint);
    SetStageState(ctx, 0, tss::kMinFilter, kFilterPoint);
    SetStageState(ctx, 0, tss::kMipFilter, kFilterNone);
  }
  SetState(ctx, rs::kFillMode, kFillSolid);
  SetState(ctx, rs::kSpecularEnable, (f & kD3DSpecular) ? 1 : 0);
  if (camera.cameraFlags & kCameraFog) {
    SetState(ctx, rs::kFogEnable, 1);
    SetState(ctx, rs::kFogColor, static_cast<uint32_t>(camera.fogColour));
    // Fog is worked out per vertex, so the table mode is off. Start and end are floats passed as
    // raw bits, because a render state holds a 32-bit integer.
    SetState(ctx, rs::kFogTableMode, kFogNone);
    SetState(ctx, rs::kFogVertexMode, kFogLinear);
    SetState(ctx, rs::kFogStart, FloatBits(static_cast<float>(camera.fogStart.value()) * scale));
    SetState(ctx, rs::kFogEnd, FloatBits(static_cast<float>(camera.fogEnd.value()) * scale));
    SetState(ctx, rs::kRangeFogEnable, 0);
  } else {
    SetState(ctx, rs::kFogEnable, 0);
    SetState(ctx, rs::kFogColor, 0);
  }
  SetState(ctx, rs::kMultisampleAntialias, (f & kD3DMultisample) ? 1 : 0);
  SetState(ctx, rs::kWrap0, 0);
  // Stage 0 multiplies the texture by the lit colour and takes alpha from the diffuse colour
  // alone; disabling stage 1 ends the chain there.
  SetStageState(ctx, 0, tss::kColorOp, kTopModulate);
  SetStageState(ctx, 0, tss::kColorArg1, kTaTexture);
  SetStageState(ctx, 0, tss::kColorArg2, kTaDiffuse);
  SetStageState(ctx, 0, tss::kAlphaOp, kTopSelectArg1);
  SetStageState(ctx, 0, tss::kAlphaArg1, kTaDiffuse);
  SetStageState(ctx, 1, tss::kColorOp, kTopDisable);
  SetStageState(ctx, 1, tss::kAlphaOp, kTopDisable);
  SetStageState(ctx, 1, tss::kTexCoordIndex, 0);
  SetState(ctx, rs::kAlphaBlendEnable, 0);
  SetState(ctx, rs::kSrcBlend, blend::kOne);
  SetState(ctx, rs::kDestBlend, blend::kZero);
  SetState(ctx, rs::kCullMode, kCullCcw);
  SetState(ctx, rs::kLighting, 1);
  SetState(ctx, rs::kAmbientMaterialSource, kSourceMaterial);
  const uint32_t ambient = static_cast<uint32_t>(scene.ambient[0] & 0xFF) << 16 |
                           static_cast<uint32_t>(scene.ambient[1] & 0xFF) << 8 |
                           static_cast<uint32_t>(scene.ambient[2] & 0xFF);
  SetState(ctx, rs::kAmbient, ambient);
  // World matrices from SetObjectTransform carry the instance's size and axis scales, so normals
  // must be brought back to unit length or scaled objects would be lit too brightly or too dimly.
  SetState(ctx, rs::kNormalizeNormals, 1);
  SetState(ctx, rs::kStencilEnable, 0);
  // 12.
  SendTransform(ctx, kTransformWorld, world);
  SendTransform(ctx, kTransformView, view);
  SendTransform(ctx, kTransformProjection, projection);
  return 1;
}

int SetObjectTransform(RenderContext& ctx, const b3d::B3DInst& inst, bool meshHasBuffers,
                       uint32_t meshFlags, const b3d::B3DCamera& camera, int32_t extraScale) {
  if (!meshHasBuffers) return 0;
  const float scale = ScaleOf(inst.scene);
  // The rotation alone, then scaled per axis and placed.
  // The size and the axes' lengths are world units, turned into device
  // units by the system scale; the rotation's 16.16 rows by 1 / 65,536.
  const foundation::Units s = inst.size * foundation::Fixed::Raw(extraScale);
  Matrix rotation, world;
  const foundation::Matrix3& r = inst.worldRotation;
  for (int row = 0; row < 3; ++row) {
    // Each axis has its own length, applied to a whole matrix row. With no rotation, an axis of
    // 200 units at scale 0.01 puts 2.0 on the diagonal, while the separate rotation matrix keeps
    // 1.0.
    const foundation::Units axis = s * inst.scale[row];
    for (int k = 0; k < 3; ++k) {
      rotation.m[row][k] = static_cast<float>(r[3 * row + k] / 65536.0);
      world.m[row][k] = static_cast<float>(r[3 * row + k] / 65536.0 * axis.value() * scale);
    }
  }
  world.m[3][0] = static_cast<float>(inst.worldPosition.x) * scale;
  world.m[3][1] = static_cast<float>(inst.worldPosition.y) * scale;
  world.m[3][2] = static_cast<float>(inst.worldPosition.z) * scale;
  Keep(ctx.matrices.objectRotation, rotation);
  Keep(ctx.matrices.world, world);
  SendTransform(ctx, kTransformWorld, world);
  // Far objects get a depth range of their own.
  const foundation::Vector3& c = inst.cameraPosition;
  constexpr int32_t kFar = 100000000;
  // One camera-space coordinate past the limit is enough. Both ranges have the same far-to-near
  // ratio of 20,000,000, so the far one moves the near plane out by the same factor of 100.
  if (c.x > kFar || c.y > kFar || c.z > kFar) {
    SetDepthRange(ctx, 500.0f, 1e10f);
  } else {
    SetDepthRange(ctx, 5.0f, 1e8f);
  }
  if ((camera.cameraFlags & kCameraFog) == 0) return 1;
  if ((inst.flags & b3d::kInstNoFog) || (meshFlags & kMeshNoFog)) {
    SetState(ctx, rs::kFogEnable, 0);
    return 1;
  }
  // Set again for each object, since an earlier one without fog may have switched it off. The fog
  // end below is resent for the same reason.
  SetState(ctx, rs::kFogEnable, 1);
  // Beyond 80 % of the fog end an object stands at 80 % of its own fog end.
  const int64_t distance = foundation::ChebyshevDistance(inst.worldPosition, camera.worldPosition);
  const int64_t end = camera.fogEnd.value();
  // 52428 / 65536 is just under 0.8. With a fog end of 10,000 the limit is 7,999, so an object at
  // 12,000 gets a fog end of 15,000, while one at 5,000 keeps 10,000. The products need 64 bits.
  const int64_t fogEnd = end * 52428 / 65536 < distance ? distance * 65536 / 52428 : end;
  SetState(ctx, rs::kFogEnd, FloatBits(static_cast<float>(fogEnd) * scale));
  return 1;
}

int CreateCameraViewport(RenderContext& ctx, b3d::B3DCamera& camera) {
  const devices::RenderDevice* r = Device(ctx);
  const int64_t w = r != nullptr ? r->params.backBufferWidth : 0;
  const int64_t h = r != nullptr ? r->params.backBufferHeight : 0;
  // The new record is allocated before the old one is freed, so running out of memory leaves the
  // camera with its previous viewport.
  auto* v = static_cast<Viewport*>(foundation::MemAlloc(sizeof(Viewport), foundation::kMemClear));
  if (v == nullptr) return 0;
  // Fractions outside the screen are taken back to its edges; a rectangle
  // that leaves nothing of the screen gets no width or height, which the
  // device refuses, and the frame then skips the camera.
  const auto fraction = [&](int k) { return std::clamp<int64_t>(camera.viewport[k], 0, 0x10000); };
  // The camera stores its fractions as top, bottom, left, right. Left 0.25 and right 0.75 on a
  // 640-pixel back buffer give x = 160 and width = 320.
  const int64_t top = fraction(0), left = fraction(2);
  // Raising bottom to top and right to left keeps both differences from going negative when the
  // edges are given in reverse.
  const int64_t bottom = std::max(fraction(1), top), right = std::max(fraction(3), left);
  v->x = Clamp32(RoundedProduct(left, w));
  v->width = Clamp32(RoundedProduct(right - left, w));
  v->y = Clamp32(RoundedProduct(top, h));
  v->height = Clamp32(RoundedProduct(bottom - top, h));
  v->minZ = 0.0f;
  v->maxZ = 1.0f;
  FreeCameraViewport(camera);
  camera.deviceViewport = v;
  if (DisplayDevice* d = D3D(ctx)) d->setViewport(*v);
  return 1;
}

void FreeCameraViewport(b3d::B3DCamera& camera) {
  foundation::MemFree(camera.deviceViewport);
  // A null record makes SetupCamera and ClearCameraViewport return 0 for this camera until a
  // viewport is created again.
  camera.deviceViewport = nullptr;
}

int ClearCameraViewport(RenderContext& ctx, const b3d::B3DCamera& camera) {
  if (camera.deviceViewport == nullptr) return 0;
  const uint32_t f = VideoFlags(ctx);
  uint32_t mask = 0;
  if (camera.cameraFlags & kCameraClearTarget) mask |= kClearTarget;
  if ((camera.cameraFlags & kCameraClearDepth) && (camera.cameraFlags & kCameraDepthTest) &&
      (f & kD3DDepth)) {
    mask |= kClearZBuffer;
  }
  // Stencil is cleared only when the configuration has it and the camera draws stencil shadows.
  if ((f & kD3DStencil) && (camera.cameraFlags & kCameraStencilShadows)) mask |= kClearStencil;
  // Tested before the device, so a camera that asks for no clearing succeeds even without one.
  if (mask == 0) return 1;
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return 0;
  const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(camera.background[0] & 0xFF) << 16 |
                          static_cast<uint32_t>(camera.background[1] & 0xFF) << 8 |
                          static_cast<uint32_t>(camera.background[2] & 0xFF);
  // No rectangles are given, so the clear covers the current viewport, with depth set to the
  // farthest value, 1.0, and stencil to 0.
  return d->clear(0, nullptr, mask, colour, 1.0f, 0) == kDisplayOk ? 1 : 0;
}

int CreateDeviceLight(RenderContext& ctx, b3d::B3DInst& light) {
  if (light.deviceData == nullptr) {
    auto* record = static_cast<DeviceLight*>(
        foundation::MemAlloc(sizeof(DeviceLight), foundation::kMemClear));
    if (record == nullptr) return 0;
    // The block is raw zeroed memory, so the member's initial value is not applied; a slot left at
    // 0 would count as the device's first slot. An existing record keeps its slot.
    record->slot = -1;
    light.deviceData = record;
  }
  UpdateLight(ctx, light);
  return 1;
}

void UpdateLight(RenderContext& ctx, b3d::B3DInst& light) {
  DeviceLight* record = LightRecord(light);
  if (record == nullptr) return;
  Light& l = record->light;
  // Spot is tested first and wins if both flags are set. A light with neither is directional and
  // gets that flag written to the instance itself.
  if (light.flags & b3d::kInstSpotLight) {
    l.type = kLightSpot;
  } else if (light.flags & b3d::kInstPointLight) {
    l.type = kLightPoint;
  } else {
    l.type = kLightDirectional;
    light.flags |= kInstDirectionalLight;
  }
  // Colours are divided by 256, so 256 is full intensity and 255 slightly less.
  l.diffuse = {light.lightColour[0] / 256.0f, light.lightColour[1] / 256.0f,
               light.lightColour[2] / 256.0f, 1.0f};
  l.specular = {1, 1, 1, 1};
  l.ambient = {0, 0, 0, 0};
  // Position and direction go back to defaults here; UpdateLightPlacement must run afterwards to
  // give the light its real ones.
  l.position = {0, 0, 0};
  l.direction = {0, 0, 1};
  if (light.scene != nullptr) {
    const float range = static_cast<float>(light.lightRange.value()) * light.scene->systemScale;
    l.range = range;
    l.attenuation0 = light.lightAttenuation[0] / 65536.0f;
    // A light without range reaches nothing; its attenuation stays finite.
    l.attenuation1 = range > 0 ? light.lightAttenuation[1] / 65536.0f / range : 0.0f;
    l.attenuation2 = range > 0 ? light.lightAttenuation[2] / 65536.0f / (range * range) : 0.0f;
  }
  l.falloff = 1.0f;
  if (l.type == kLightSpot) {
    // Full cone angles in radians, about 30 degrees for the inner cone and 45 for the outer; the
    // inner must not exceed the outer.
    l.theta = 0.5233333f;
    l.phi = 0.785f;
  }
  if (record->slot >= 0) {
    if (DisplayDevice* d = D3D(ctx)) d->setLight(static_cast<uint32_t>(record->slot), l);
  }
}

void UpdateLightPlacement(b3d::B3DInst& light) {
  DeviceLight* record = LightRecord(light);
  if (record == nullptr) return;
  Light& l = record->light;
  const float scale = ScaleOf(light.scene);
  if (light.flags & (b3d::kInstSpotLight | b3d::kInstPointLight)) {
    l.position = {light.worldPosition.x * scale, light.worldPosition.y * scale,
                  light.worldPosition.z * scale};
    if (light.flags & b3d::kInstSpotLight) {
      const foundation::Matrix3& r = light.worldRotation;
      // A spot shines along the third row of its world rotation.
      l.direction = {r[6] / 65536.0f, r[7] / 65536.0f, r[8] / 65536.0f};
    }
  } else {
    // From the light's position towards the origin; a light at the origin
    // keeps a zero direction.
    int32_t x = light.worldPosition.x, y = light.worldPosition.y, z = light.worldPosition.z;
    foundation::NormalizeFixUnit(x, y, z);
    // A directional light's position only gives its bearing: one placed at (0, 5000, 0) shines
    // along (0, -1, 0), whatever its distance.
    l.direction = {-x / 65536.0f, -y / 65536.0f, -z / 65536.0f};
  }
  // Forgets the previous assignment, so UpdateLight sends nothing until ApplyLightSlots gives the
  // light a slot again. This must therefore run before ApplyLightSlots, not after it.
  record->slot = -1;
}

void ApplyLightSlots(RenderContext& ctx, b3d::B3DEngine& engine) {
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return;
  const int32_t count = std::min<int32_t>(engine.lightSlotCount, b3d::kLightSlots);
  for (int32_t i = 0; i < count; ++i) {
    // A candidate index outside the table, such as a negative one, marks an empty slot.
    const int32_t candidate = engine.lightSlots[i].candidate;
    b3d::B3DInst* light = candidate >= 0 && candidate < b3d::kLightCandidates
                              ? engine.lightCandidates[candidate]
                              : nullptr;
    DeviceLight* record = light != nullptr ? LightRecord(*light) : nullptr;
    if (record != nullptr) {
      record->slot = i;
      d->setLight(static_cast<uint32_t>(i), record->light);
    }
    // Each slot below the count is switched on or off explicitly, so a light left from the
    // previous object does not shine on this one.
    d->lightEnable(static_cast<uint32_t>(i), record != nullptr);
  }
}

void FreeDeviceLight(b3d::B3DInst& light) {
  foundation::MemFree(light.deviceData);
  // The other light functions take a null record as a light the device does not have, and
  // CreateDeviceLight can then make a new one.
  light.deviceData = nullptr;
}

}  // namespace render
