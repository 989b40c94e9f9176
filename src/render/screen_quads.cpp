/*
 * Covers a camera's viewport with one blended quad, and asks the device how an instance's bounding
 * box lies against the view. A fade goes through CameraPixelRect, MakeScreenQuad, BeginScreenQuad,
 * DrawScreenQuad and EndScreenQuad in that order; the shadow darkening takes the same steps and
 * sets its stencil compare after BeginScreenQuad. The clip test stands apart: it sends nine points
 * through the camera's view and projection, which must already be set on the device, and reads
 * back the clip flags.
 */
#include "render/screen_quads.h"

#include <cstring>

#include "b3d/records.h"
#include "devices/adapters.h"
#include "foundation/fixed_math.h"
#include "platform/device_3d.h"
#include "render/render_resources.h"

namespace render {
namespace {

using namespace platform;

// sqrt 3 in 16.16: the half diagonal of a cube of half side 1.
constexpr int32_t kSqrt3 = 113514;

// Adds half before the shift, so 0x4000 (1/4) of 480 pixels gives 120 and 0x8000 of 641 gives 321.
// The 64-bit product leaves room for large sizes, and a negative result, as from a viewport whose
// right lies before its left, becomes 0.
int32_t Rounded(int64_t fraction, int64_t pixels) {
  const int64_t v = (fraction * pixels + 0x8000) >> 16;
  return v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
}

uint32_t DepthOnValue(const RenderContext& ctx) {
  const uint32_t f = ctx.host.config != nullptr ? ctx.host.config->videoD3DFlags : 0;
  return (f & devices::kD3DWBuffer) != 0 ? 2 : 1;
}

}  // namespace

// The viewport is stored as top, bottom, left, right. Width and height are rounded from the
// differences, not taken between two rounded edges. Without a render device the back buffer counts
// as 0 x 0 and the rectangle is empty.
PixelRect CameraPixelRect(const RenderContext& ctx, const b3d::B3DCamera& camera) {
  const devices::RenderDevice* r = Device(ctx);
  const int64_t w = r != nullptr ? r->params.backBufferWidth : 0;
  const int64_t h = r != nullptr ? r->params.backBufferHeight : 0;
  const int64_t top = camera.viewport[0], bottom = camera.viewport[1];
  const int64_t left = camera.viewport[2], right = camera.viewport[3];
  PixelRect rect;
  rect.x = Rounded(left, w);
  rect.y = Rounded(top, h);
  rect.width = Rounded(right - left, w);
  rect.height = Rounded(bottom - top, h);
  return rect;
}

// Bottom left, top left, bottom right, top right: as a strip this gives two triangles that run
// clockwise on the screen, so they survive counterclockwise culling. Another order would twist the
// quad or get it culled.
void MakeScreenQuad(const PixelRect& rect, uint32_t colour, ScreenVertex out[4]) {
  const auto x0 = static_cast<float>(rect.x), y0 = static_cast<float>(rect.y);
  const float x1 = x0 + static_cast<float>(rect.width), y1 = y0 + static_cast<float>(rect.height);
  out[0] = {x0, y1, 0.0f, 1.0f, colour};
  out[1] = {x0, y0, 0.0f, 1.0f, colour};
  out[2] = {x1, y1, 0.0f, 1.0f, colour};
  out[3] = {x1, y0, 0.0f, 1.0f, colour};
}

// EndScreenQuad brings back depth and switches blending and the stencil off; fog and the texture
// stages stay as set here.
void BeginScreenQuad(RenderContext& ctx, ScreenQuadUse use) {
  const bool shadow = use == ScreenQuadUse::kShadow;
  SetState(ctx, rs::kZEnable, 0);
  SetState(ctx, rs::kStencilEnable, shadow ? 1 : 0);
  SetState(ctx, rs::kFogEnable, 0);
  SetState(ctx, rs::kAlphaBlendEnable, 1);
  SetState(ctx, rs::kSrcBlend, blend::kSrcAlpha);
  SetState(ctx, rs::kDestBlend, blend::kInvSrcAlpha);
  SetStageState(ctx, 0, tss::kColorOp, shadow ? kTopSelectArg2 : kTopSelectArg1);
  SetStageState(ctx, 0, shadow ? tss::kColorArg2 : tss::kColorArg1, kTaDiffuse);
  SetStageState(ctx, 0, tss::kAlphaOp, kTopSelectArg1);
  SetStageState(ctx, 0, tss::kAlphaArg1, kTaDiffuse);
  SetStageState(ctx, 1, tss::kColorOp, kTopDisable);
  SetStageState(ctx, 1, tss::kAlphaOp, kTopDisable);
}

void DrawScreenQuad(DisplayDevice& device, const ScreenVertex quad[4]) {
  device.setVertexShader(kScreenVertexFormat);
  // The vertices are read from the caller's memory, so no vertex buffer is needed and the array
  // can live on the stack.
  device.drawPrimitiveUP(kTriangleStrip, 2, quad, kScreenVertexBytes);
}

void EndScreenQuad(RenderContext& ctx) {
  SetState(ctx, rs::kStencilEnable, 0);
  SetState(ctx, rs::kAlphaBlendEnable, 0);
  SetState(ctx, rs::kZEnable, DepthOnValue(ctx));
}

int DrawFadeQuad(RenderContext& ctx, const b3d::B3DCamera& camera, uint32_t colour) {
  if ((colour >> 24) == 0) return 1;
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return 1;
  ScreenVertex quad[4];
  MakeScreenQuad(CameraPixelRect(ctx, camera), colour, quad);
  BeginScreenQuad(ctx, ScreenQuadUse::kFade);
  DrawScreenQuad(*d, quad);
  EndScreenQuad(ctx);
  return 1;
}

int ClipTestInstanceBox(RenderContext& ctx, const b3d::B3DCamera& camera,
                        const b3d::B3DInst& inst, uint32_t* clipUnion,
                        uint32_t* clipIntersection) {
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr || camera.deviceViewport == nullptr) return 0;
  if (d->setViewport(*static_cast<const Viewport*>(camera.deviceViewport)) != kDisplayOk) return 0;
  const float scale = inst.scene != nullptr ? inst.scene->systemScale : 0.01f;
  // The half side reaches as far as the corner of a cube of half side inst.size, so the box holds
  // that cube however it is turned and the instance's rotation need not be read.
  const float r = static_cast<float>((inst.size * foundation::Fixed::Raw(kSqrt3)).value()) * scale;
  const float c[3] = {static_cast<float>(inst.worldPosition.x) * scale,
                      static_cast<float>(inst.worldPosition.y) * scale,
                      static_cast<float>(inst.worldPosition.z) * scale};
  // The corners in the order (-,-,-), (+,-,-), (+,+,-), (-,+,-), then the
  // same with +z; the centre last.
  static constexpr float kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                          {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  float points[9][3];
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) points[i][k] = c[k] + kCorner[i][k] * r;
  std::memcpy(points[8], c, sizeof c);

  // The buffers live for the one test: nothing in the frame asks for it.
  DisplayVertexBuffer* source = nullptr;
  DisplayVertexBuffer* dest = nullptr;
  // A step runs only if the ones before it succeeded, so after a failure either pointer may still
  // be null; the releases below check for that. Source vertices take 12 bytes (x, y, z), processed
  // ones 16 with the reciprocal w.
  bool ok = d->createVertexBuffer(sizeof points, kUsageWriteOnly | kUsageDynamic, fvf::kXyz,
                                  kPoolDefault, &source) == kDisplayOk &&
            d->createVertexBuffer(9 * 16, kUsageWriteOnly | kUsageDynamic, fvf::kXyzRhw,
                                  kPoolDefault, &dest) == kDisplayOk;
  uint8_t* bytes = nullptr;
  ok = ok && source->lock(0, 0, &bytes, kLockDiscard) == kDisplayOk && bytes != nullptr;
  if (ok) {
    std::memcpy(bytes, points, sizeof points);
    ok = source->unlock() == kDisplayOk;
  }
  const devices::VideoAdapter* a = ActiveAdapter(ctx);
  const bool software =
      a != nullptr && (a->behaviourFlags & kCreateMixedVertexProcessing) != 0;
  ClipStatus status;
  if (ok) {
    // On a mixed device Direct3D processes vertices into a buffer only in software mode, so the
    // mode is switched on just around the test.
    if (software) SetState(ctx, rs::kSoftwareVertexProcessing, 1);
    // The corners are world positions: no object transform applies.
    ok = d->setTransform(kTransformWorld, Matrix{}) == kDisplayOk &&
         d->setStreamSource(0, source, 12) == kDisplayOk &&
         d->setVertexShader(fvf::kXyz) == kDisplayOk && SetState(ctx, rs::kLighting, 0) &&
         d->processVertices(0, 0, 9, dest, 0) == kDisplayOk &&
         d->getClipStatus(&status) == kDisplayOk;
    // Runs even when a call above failed, so that the stream lets go of the buffer before its
    // release and lighting comes back on.
    d->setStreamSource(0, nullptr, 0);
    SetState(ctx, rs::kLighting, 1);
    if (software) SetState(ctx, rs::kSoftwareVertexProcessing, 0);
  }
  if (dest != nullptr) dest->release();
  if (source != nullptr) source->release();
  if (ok) {
    if (clipUnion != nullptr) *clipUnion = status.clipUnion;
    if (clipIntersection != nullptr) *clipIntersection = status.clipIntersection;
  }
  return 0;
}

}  // namespace render
