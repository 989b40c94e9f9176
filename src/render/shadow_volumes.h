#pragma once
// Stencil shadow volumes. A caster's volume is the silhouette of the lit
// opaque faces of the mesh it shows, as seen from one light, extruded away
// from the light by the light's shadow length, closed by the lit faces
// (front cap) and their extruded copies (back cap). Everything is in body
// space (the unit box of the body's points); the instance's world matrix
// places it. Volumes are drawn into the stencil buffer with the depth-fail
// method, and one quad then darkens every pixel with a non-zero count,
// except those the body renderer marked self-lit (stencil bit 32).
//
// A volume is rebuilt from scratch when the light turned far relative to
// the body, at most three times a frame; other changes only re-extrude the
// old silhouette. Main thread only.

#include <cstdint>

#include "render/render_device.h"

namespace b3d {
struct B3DEngine;
struct B3DCamera;
struct B3DInst;
struct BodyMesh;
}  // namespace b3d

namespace render {

inline constexpr uint32_t kShadowVertexBytes = 28;
inline constexpr uint32_t kShadowVerticesPerEdge = 6;
inline constexpr int32_t kShadowRebuildsPerFrame = 3;

struct ShadowVolume {
  DeviceBuffer buffer;
  int32_t edgeCapacity = 0, edgeCount = 0;
  int32_t* edges = nullptr;  // pairs of point numbers
  int32_t capCapacity = 0, capCount = 0;
  int32_t* caps = nullptr;  // triples of point numbers
  int32_t extrusion = 0;    // 16.16, the light's shadow length
  int32_t light[3] = {};    // body-space direction to the light, length 1.0
  const b3d::BodyMesh* mesh = nullptr;  // the mesh the silhouette was found on
};

// Adds edge (a, b) to the list, or removes the first edge running the other
// way between the same points (or points at the same places), the last
// edge taking its slot; returns the new count. `edges` holds room for one
// more pair. Searches the list: volumes are built through SilhouetteEdges,
// which gives the same list in linear time.
int32_t AddOrCancelEdge(int32_t* edges, int32_t count, int32_t a, int32_t b,
                        const b3d::BodyMesh& mesh);

// The instance's volume for `light`: 1 when up to date or rebuilt, 0 when
// it casts none (no "Shadows" value of 0 or more, not visible for the
// current camera, no opaque faces, no memory or buffer).
int UpdateShadowVolume(RenderContext& ctx, b3d::B3DEngine& engine, b3d::B3DInst& inst,
                       const b3d::B3DInst& light);
// Draws the instance's volume into the stencil buffer (the instance's world
// transform must be set); 0 without a volume.
int DrawShadowVolumes(RenderContext& ctx, b3d::B3DInst& inst);
// Darkens the camera's viewport where the stencil count is not zero with
// the scene's ambient colour x 21 / 256 at the engine's shadow alpha, and
// starts a new count of rebuilds. 1.
int DrawShadowDarkening(RenderContext& ctx, const b3d::B3DEngine& engine,
                        const b3d::B3DCamera& camera);
void FreeShadowVolume(RenderContext& ctx, b3d::B3DInst& inst);
// The instance's children first, then the instance.
void FreeShadowsOfTree(RenderContext& ctx, b3d::B3DInst& inst);

}  // namespace render
