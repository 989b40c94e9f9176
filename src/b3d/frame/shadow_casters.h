#pragma once
// The choice of stencil shadow casters and the order of their drawing.
// With stencil shadows on (bit 0x200 of the Direct3D flag word), each
// camera with flag 0x800 marks up to 20 objects near it whose bodies have
// a "Shadows" value of 0 or more as casters (flag 0x20000) and has their
// volumes built for the first light candidate that casts shadows; the
// casters are drawn from the top-level ones down through every descendant
// with shadow data, and the back end then darkens the marked pixels. With
// shadows off every caster loses its flag and its shadow data. Main thread
// only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"

namespace b3d {

inline constexpr int kMaxShadowCasters = 20;
inline constexpr uint32_t kD3DStencilShadows = 0x200;
// Engine flag set while shadow volumes are drawn.
inline constexpr uint32_t kEngineDrawingShadows = 0x4;

void B3D_MarkShadowCasters(B3DEngine& engine, B3DScene& scene, B3DCamera& camera,
                           B3DInst& light);
void B3D_DrawShadows(B3DEngine& engine, B3DScene& scene, B3DCamera& camera);
void B3D_DrawInstShadow(B3DEngine& engine, B3DInst& object, B3DCamera& camera);

}  // namespace b3d
