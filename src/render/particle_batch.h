#pragma once
// The particle batch of a scene: every frame that a camera with the
// particle flag draws the scene, the scene's live particles are written
// into one dynamic vertex buffer sized for the whole particle pool, sorted
// by counting into groups of one (material, kind) pair, and each group is
// drawn with one call through the particle2d (screen-facing) or particle3d
// (world-space quad) shader.
//
// The batch hangs on the scene (B3DScene::particleBatch) from its first
// build until FreeParticleBatch (the scene is freed, loses its particle
// cameras, or the display is reset). Main thread only.

#include <cstdint>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/textures/materials.h"
#include "render/render_device.h"

namespace render {

inline constexpr int kParticleGroupMax = 100;
inline constexpr int32_t kParticleVertexBytes = 32;
inline constexpr int32_t kParticleBatchBytes = b3d::kParticlePoolSize * 6 * kParticleVertexBytes;

// Particle kinds.
inline constexpr int32_t kParticleWorldQuad = 0;
inline constexpr int32_t kParticleScreenFacing = 1;

// The particle shaders' vertex: centre or corner (world, scaled), corner
// offset in camera space (screen-facing only), texture coordinates, colour.
struct ParticleVertex {
  float x, y, z;
  float cx, cy;
  float u, v;
  uint32_t colour;
};
static_assert(sizeof(ParticleVertex) == kParticleVertexBytes);

struct ParticleGroup {
  int32_t first;  // first particle; the write position while filling
  int32_t count;
  int32_t material;
  int32_t kind;
};

struct ParticleBatch {
  DeviceBuffer buffer;  // kParticleBatchBytes once made
  ParticleGroup groups[kParticleGroupMax];
  int32_t groupCount;
  int32_t particleCount;  // the particles that have a group
  // Per material record and kind: the particle count, then the group
  // index (-1: no group).
  int32_t counts[b3d::kMaterialCount][2];
};

// Counts the scene's particles of the engine's active list into the count
// table and makes the groups, materials in order and world-space before
// screen-facing. A particle whose material is outside the registry has no
// group, nor has one of a pair beyond the hundredth: neither is drawn.
// Returns the number of particles that have a group.
int32_t GroupSceneParticles(const b3d::B3DEngine& engine, const b3d::B3DScene& scene,
                            ParticleBatch& batch);

// The vertex colour of a particle of intensity `t` (0..255) in material
// `m`: lightened towards white (flags 0x40, 0x80), darkened (0x400), or
// the emissive colour with alpha t (every other material).
uint32_t ParticleColour(const b3d::MaterialRecord& m, int32_t t);

// The six vertices of one particle (two triangles) at system scale `scale`.
void WriteParticleVertices(const b3d::B3DParticle& p, uint32_t colour, float scale,
                           ParticleVertex out[6]);

// Makes the batch when missing and fills it with the scene's particles. 1,
// or 0 when the batch or its buffer cannot be made or locked.
int BuildParticleBatch(RenderContext& ctx, const b3d::B3DEngine& engine, b3d::B3DScene& scene);
// Draws the groups through `camera`; nothing without shaders or a batch.
// 1.
int DrawParticleBatch(RenderContext& ctx, b3d::B3DScene& scene, b3d::B3DCamera& camera);
// Releases the buffer (its bytes taken off the device's count) and frees
// the batch; the scene's pointer is cleared.
void FreeParticleBatch(RenderContext& ctx, b3d::B3DScene& scene);

}  // namespace render
