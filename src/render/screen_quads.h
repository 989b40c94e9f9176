#pragma once
// Screen-space quads of the render back end and the box clip test.
//
// A screen quad is two pre-transformed triangles (20-byte vertices: pixel
// x, y, depth 0, reciprocal w 1.0, ARGB colour) covering a camera's
// viewport. The fade quad blends a single colour over the picture; the
// shadow darkening (shadow_volumes.h) uses the same quad with the stencil
// test on. The quad is placed at the viewport's own top left corner, so a
// camera whose viewport does not start at the screen's corner is covered
// exactly over its own picture.
//
// The clip test asks the device which clip planes the bounding cube of an
// instance crosses. Main thread only.

#include <cstdint>

#include "platform/display_3d.h"
#include "render/render_device.h"

namespace b3d {
struct B3DCamera;
struct B3DInst;
}  // namespace b3d

namespace render {

inline constexpr uint32_t kScreenVertexFormat = platform::fvf::kXyzRhw | platform::fvf::kDiffuse;
inline constexpr uint32_t kScreenVertexBytes = 20;

struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t colour;
};
static_assert(sizeof(ScreenVertex) == kScreenVertexBytes);

// The camera's viewport in back-buffer pixels (from its 16.16 screen
// fractions, rounded as the device viewport is).
struct PixelRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
PixelRect CameraPixelRect(const RenderContext& ctx, const b3d::B3DCamera& camera);

// The four strip vertices of a quad over `rect` in `colour`.
void MakeScreenQuad(const PixelRect& rect, uint32_t colour, ScreenVertex out[4]);

// The states of a quad blended over the picture by its alpha: no depth
// test or fog, colour and alpha straight from the vertices, later texture
// stages off. The shadow's quad also tests the stencil (its compare is the
// caller's) and takes its colour as stage 0's second argument, so that the
// first keeps the texture the shadow passes left for the bodies.
enum class ScreenQuadUse { kFade, kShadow };
void BeginScreenQuad(RenderContext& ctx, ScreenQuadUse use);
// The quad's strip of two triangles.
void DrawScreenQuad(platform::DisplayDevice& device, const ScreenVertex quad[4]);
// Blending and the stencil test off, depth back on (the w-buffer's value
// when the settings choose it).
void EndScreenQuad(RenderContext& ctx);

// Blends `colour` (0xAARRGGBB) over the camera's viewport; an alpha of 0
// draws nothing. 1.
int DrawFadeQuad(RenderContext& ctx, const b3d::B3DCamera& camera, uint32_t colour);

// The clip union and intersection of the instance's bounding cube (its
// size x sqrt 3 around its world position) and centre through the camera's
// current transforms. Written only when every device call succeeded; the
// return value is 0 either way.
int ClipTestInstanceBox(RenderContext& ctx, const b3d::B3DCamera& camera,
                        const b3d::B3DInst& inst, uint32_t* clipUnion,
                        uint32_t* clipIntersection);

}  // namespace render
