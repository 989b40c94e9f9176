#pragma once
// Operations of the parts of the 3D engine that are not built yet, in the
// shape their callers (the game main, the movies, the debug overlay) use:
// the render resources and texture-page drawing. Each keeps its
// callers running on the null back end; the part that builds it replaces
// its entry here.

#include <array>
#include <cstdint>

#include "b3d/textures/materials.h"
#include "foundation/byte_reader.h"
#include "shell/native_call.h"

namespace gfx2d {
struct Ebm;
}  // namespace gfx2d

namespace b3d {

struct B3DEngine;
struct B3DInst;

// The textures movies draw into (run-time pages of the registry).
inline constexpr int kMovieTextureA = 66;  // movies 1 and 3
inline constexpr int kMovieTextureB = 61;  // movie 2

// The engine row and the natives.
inline constexpr int kB3DEngineRow = 2;
inline constexpr int kB3DNativeCount = 116;
extern const std::array<const char*, kB3DNativeCount> kB3DNames;
const char* const* B3D_GetNameList();

// The program engine's forms (body_cache.h); nothing without an engine
// but the texture table's release.
void B3D_ReleaseBodyMaterials();
void B3D_RenderFrame();
// After a display reset: the texture table emptied and the render
// resources made again on the new device; 1 when they were.
int B3D_ResetRenderResources();
void B3D_StopSceneSounds();
// The render back end set up on the display's device (1 without an engine);
// 1 on success; the game main exits with code 7 on 0.
int InitRenderResources();
void J3D_UpdateJobs();

// Test hook: frees the program's engine and clears the texture table.
void ResetB3DForTests();

}  // namespace b3d
