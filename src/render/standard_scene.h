#pragma once
// The standard scene of the 3D engine's picture test and benchmark, made
// through the engine's own operations, so that B3D_RenderFrame draws it on
// whatever back end the engine has:
//   - the main camera over the whole screen (priority 0, clearing picture
//     and depth) and an inset camera in the bottom right quarter
//     (priority 1, clearing depth only, with the background pass), both
//     fogged;
//   - a grey ambient light, a sun from behind the cameras and a blue point
//     light;
//   - a planet 1,000,000,000 units ahead, beyond the 100,000,000 units
//     from which the inset camera draws it in its background pass (the
//     main camera, without that pass, draws it with the rest);
//   - `instances` opaque instances of one body in a grid facing the
//     cameras, turned each its own way;
//   - three translucent panes between the grid and the cameras, partly
//     over each other, which the draw list sorts and draws over the grid.
// The bodies are registered under fixed numbers from their descriptions;
// the opaque one is the caller's.

#include <cstdint>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "q7body.h"

namespace render {

inline constexpr int32_t kStandardOpaqueBody = 990;
inline constexpr int32_t kStandardPlanetBody = 991;
inline constexpr int32_t kStandardPaneBody = 992;

struct StandardScene {
  b3d::B3DScene* scene = nullptr;
  b3d::B3DCamera* main = nullptr;
  b3d::B3DCamera* inset = nullptr;
  b3d::B3DInst* planet = nullptr;
  std::vector<b3d::B3DInst*> opaque;
  std::vector<b3d::B3DInst*> panes;
};

// A sphere of `rings` x `segments` (2 x rings x (segments - 1) triangles
// and some) in one colour, a body for the grid.
q7body::Body StandardSphere(int rings, int segments);

// Registers the three bodies; false when one does not read.
bool LoadStandardBodies(b3d::B3DEngine& engine, const q7body::Body& opaque);

// Builds and enables the scene; its records are null when memory ran out.
// The scene is the engine's to free (B3D_SceneFree frees all of it).
StandardScene BuildStandardScene(b3d::B3DEngine& engine, int instances);

}  // namespace render
