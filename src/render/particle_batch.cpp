/*
 * Draws a scene's particles from one vertex buffer, six vertices to a particle, sorted so that
 * particles of the same material and kind share a draw call. BuildParticleBatch counts the groups,
 * then writes the vertices into the ranges reserved for them; DrawParticleBatch sets the states
 * and draws those ranges. The batch hangs on the scene, is made by the first build and lives until
 * FreeParticleBatch. Drawing uses whatever the last build left, so a build has to come first in
 * the frame.
 */
#include "render/particle_batch.h"

#include <cstring>
#include <new>

#include "b3d/scene/particles.h"
#include "devices/adapters.h"
#include "foundation/config.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"
#include "platform/device_3d.h"
#include "render/render_resources.h"

namespace render {
namespace {

using b3d::B3DParticle;
using foundation::ListHead;
using foundation::ListNode;
using namespace platform;

constexpr uint32_t kBatchAlloc = foundation::MemCategory(0x02) | foundation::kMemClear;
// Depth testing of particles needs this configuration flag and the camera flag below together.
constexpr uint32_t kD3DDepth = 0x400;
constexpr uint32_t kCameraDepthTest = 0x4;

// Material flags of the particle colours and blending.
constexpr uint32_t kMatAdditive = 0x2;
constexpr uint32_t kMatAlpha = 0x4;
constexpr uint32_t kMatLighten = 0x40;
constexpr uint32_t kMatMultiply = 0x80;
constexpr uint32_t kMatDarken = 0x400;
// Counts only together with kMatAlpha: the blend alpha then comes from the texture instead of the
// vertex colour.
constexpr uint32_t kMatTextureAlpha = 0x200000;

// Guards the indexing of the registry and of the batch's counts. It serves texture record numbers
// too, since they index the same records.
bool ValidMaterial(int32_t m) { return m >= 0 && m < b3d::kMaterialCount; }

// Does not check its index: a negative number would turn into a huge one. Callers pass numbers
// that went through ValidMaterial.
const b3d::MaterialRecord& Record(int32_t r) {
  return b3d::TextureRegistryInstance().records[static_cast<size_t>(r)];
}

uint32_t Byte(uint32_t v) { return v & 0xFF; }

// Four constant registers from `reg`: the columns of `m`.
void SetTransposed(DisplayDevice* d, uint32_t reg, const Matrix& m) {
  // Matrices here multiply row vectors, with the translation in the last row. A shader computes
  // each output component as a dot product with one register, so a register has to hold a column.
  float c[4][4];
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) c[r][k] = m.m[k][r];
  d->setVertexShaderConstant(reg, c, 4);
}

uint32_t ShaderMode(const RenderContext& ctx) {
  const devices::VideoAdapter* a = ActiveAdapter(ctx);
  return a != nullptr ? static_cast<uint32_t>(a->vertexShaderMode) : 0;
}

// Decides both how the buffer is created and how it is locked, and the two must agree: discarding
// on lock is meant for dynamic buffers, and a managed buffer cannot be dynamic.
bool Managed(const RenderContext& ctx) {
  return ctx.host.config != nullptr &&
         (ctx.host.config->videoD3DFlags2 & foundation::kVideoD3D2Managed) != 0;
}

// SRCALPHA as the source of additive and alpha blending when the device
// offers it next to ONE as destination; else ONE.
uint32_t AlphaSource(const RenderContext& ctx) {
  const devices::VideoAdapter* a = ActiveAdapter(ctx);
  const bool srcAlpha = a != nullptr && (a->caps.srcBlendCaps & caps::kBlendSrcAlpha) != 0 &&
                        (a->caps.destBlendCaps & caps::kBlendOne) != 0;
  return srcAlpha ? blend::kSrcAlpha : blend::kOne;
}

// The first matching flag wins, in the order multiply, lighten, darken, additive, alpha. Lighten
// adds source times destination twice, so a source of 0.5 on 0.4 gives 0.2 + 0.2 = 0.4, no change;
// brighter sources lighten. For darken, a black source leaves the picture as it is.
void SetBlending(RenderContext& ctx, uint32_t flags) {
  uint32_t src = 0, dest = 0;
  bool add = false;
  if (flags & kMatMultiply) {
    src = blend::kDestColor, dest = blend::kZero;
  } else if (flags & kMatLighten) {
    src = blend::kDestColor, dest = blend::kSrcColor;
  } else if (flags & kMatDarken) {
    src = blend::kSrcColor, dest = blend::kInvSrcColor;
  } else if (flags & kMatAdditive) {
    src = AlphaSource(ctx), dest = blend::kOne, add = true;
  } else if (flags & kMatAlpha) {
    src = AlphaSource(ctx), dest = blend::kInvSrcAlpha, add = true;
  } else {
    return;  // the blend states stay as they are
  }
  SetState(ctx, rs::kAlphaBlendEnable, 1);
  if (add) SetState(ctx, rs::kBlendOp, kBlendOpAdd);
  SetState(ctx, rs::kSrcBlend, src);
  SetState(ctx, rs::kDestBlend, dest);
}

// Stage 0 shows the slot of the record the material's texture number
// names, loaded on first use. A material without a picture draws without a
// texture rather than with whatever the previous draw left bound.
void BindParticleTexture(RenderContext& ctx, int32_t material) {
  DisplayDevice* d = D3D(ctx);
  const int32_t record = Record(material).texture;
  DisplayTexture* texture = nullptr;
  // Record 0 counts as no picture. The upper bound matters because the number comes from material
  // data and indexes the registry's slots.
  if (record > 0 && ValidMaterial(record)) {
    b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
    if (reg.slots[static_cast<size_t>(record)].ebm == nullptr)
      b3d::LoadTexture(reg, record, Record(record).texture);
    texture = EbmTexture(reg.slots[static_cast<size_t>(record)].ebm);
  }
  d->setTexture(0, texture);
}

// The scene is touched only after the buffer exists, so a failure leaves it without a batch and
// the next build tries again.
bool MakeBatch(RenderContext& ctx, b3d::B3DScene& scene) {
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return false;
  void* block = foundation::MemAlloc(sizeof(ParticleBatch), kBatchAlloc);
  if (block == nullptr) return false;
  // Constructed inside memory from MemAlloc and given back with MemFree, without a destructor
  // call. Members of ParticleBatch must therefore not rely on one.
  auto* batch = new (block) ParticleBatch{};
  const bool managed = Managed(ctx);
  uint32_t usage = kUsageWriteOnly | (managed ? 0 : kUsageDynamic);
  // Direct3D wants buffers used with software vertex processing to be created for it.
  if (ShaderMode(ctx) == kShadersSoftware) usage |= kUsageSoftwareProcessing;
  DisplayVertexBuffer* vb = nullptr;
  if (d->createVertexBuffer(kParticleBatchBytes, usage, 0, managed ? kPoolManaged : kPoolDefault,
                            &vb) != kDisplayOk ||
      vb == nullptr) {
    foundation::MemFree(block);
    return false;
  }
  batch->buffer.buffer = vb;
  batch->buffer.bytes = kParticleBatchBytes;
  if (devices::RenderDevice* r = Device(ctx)) {
    r->deviceBufferBytes += kParticleBatchBytes;
    ++r->vertexBufferCount;
  }
  scene.particleBatch = batch;
  scene.particleBatchBytes = kParticleBatchBytes;
  return true;
}

}  // namespace

// Counts the scene's particles by material and kind, then turns the counts into groups. The counts
// table changes its meaning on the way: first a number of particles, at the end a group index or
// -1. With five particles of kind 0 and two of kind 1 in material 3, the groups are {0, 5, 3, 0}
// and {5, 2, 3, 1}, and counts[3] becomes {0, 1}.
int32_t GroupSceneParticles(const b3d::B3DEngine& engine, const b3d::B3DScene& scene,
                            ParticleBatch& batch) {
  std::memset(batch.counts, 0, sizeof batch.counts);
  for (ListNode* n = engine.particleActive.head(); !ListHead::isEnd(n); n = n->next) {
    // The cast relies on the list node standing at the start of B3DParticle. The list mixes
    // particles of different scenes, hence the test that follows.
    const auto* p = reinterpret_cast<const B3DParticle*>(n);
    if (p->scene != &scene) continue;
    const int32_t m = b3d::ParticleMaterial(*p);
    if (!ValidMaterial(m)) continue;
    ++batch.counts[m][b3d::ParticleKind(*p)];
  }
  batch.groupCount = 0;
  int32_t first = 0;
  for (int32_t m = 0; m < b3d::kMaterialCount; ++m) {
    for (int32_t kind = 0; kind < 2; ++kind) {
      int32_t& c = batch.counts[m][kind];
      // Pairs beyond the group table are not drawn this frame.
      if (c == 0 || batch.groupCount == kParticleGroupMax) {
        c = -1;
        continue;
      }
      // The start is counted in particles, not vertices; the users multiply by six.
      batch.groups[batch.groupCount] = {first, c, m, kind};
      first += c;
      c = batch.groupCount++;
    }
  }
  batch.particleCount = first;
  return first;
}

// The intensity is held to 0 to 255. Lighten and multiply go from the emissive colour at 0 to
// white at 255: a channel of 55 at 51 gives 55 + 200 * 51 / 255 = 95. Darken goes from black to
// the emissive colour: 100 at 51 gives 20. Alpha stays full in these cases, as their blending does
// not use it.
uint32_t ParticleColour(const b3d::MaterialRecord& m, int32_t t) {
  const int64_t r = m.emissive[0], g = m.emissive[1], b = m.emissive[2];
  const int64_t k = t < 0 ? 0 : t > 255 ? 255 : t;
  if (m.flags & (kMatLighten | kMatMultiply)) {
    return 0xFF000000u | Byte(static_cast<uint32_t>(r + (255 - r) * k / 255)) << 16 |
           Byte(static_cast<uint32_t>(g + (255 - g) * k / 255)) << 8 |
           Byte(static_cast<uint32_t>(b + (255 - b) * k / 255));
  }
  if (m.flags & kMatDarken) {
    return 0xFF000000u | Byte(static_cast<uint32_t>(r * k / 255)) << 16 |
           Byte(static_cast<uint32_t>(g * k / 255)) << 8 | Byte(static_cast<uint32_t>(b * k / 255));
  }
  // Otherwise the colour stays fixed and the intensity goes into alpha. The emissive channels must
  // lie within 0 to 255 to fit their bytes.
  return static_cast<uint32_t>(k) << 24 | static_cast<uint32_t>(r) << 16 |
         static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

void WriteParticleVertices(const B3DParticle& p, uint32_t colour, float scale,
                           ParticleVertex out[6]) {
  const float z[3] = {p.position.x * scale, p.position.y * scale, p.position.z * scale};
  const float l = p.look[1] / 65536.0f, t = p.look[2] / 65536.0f;
  const float r = p.look[3] / 65536.0f, b = p.look[4] / 65536.0f;
  // Two triangles: left top, right top, left bottom, then right top, right bottom, left bottom.
  // The corner and sign tables below follow the same order and must change with it.
  const float uv[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {r, b}, {l, b}};
  // Takes a 16.16 length in world units to a float in device units in one step.
  const float unit = scale / 65536.0f;
  if (b3d::ParticleKind(p) == kParticleScreenFacing) {
    // All six vertices carry the centre, and the turned offset goes along separately for the
    // shader. At angle 0 the offsets are (0, s), (s, 0), (0, -s) and (-s, 0): the square stands on
    // a corner, and the size s is half its diagonal.
    const float c = static_cast<float>(foundation::FixMul(p.size, foundation::FixCos(p.angle))) * unit;
    const float n = static_cast<float>(foundation::FixMul(p.size, foundation::FixSin(p.angle))) * unit;
    const float corner[6][2] = {{n, c}, {c, -n}, {-c, n}, {c, -n}, {-n, -c}, {-c, n}};
    for (int i = 0; i < 6; ++i)
      out[i] = {z[0], z[1], z[2], corner[i][0], corner[i][1], uv[i][0], uv[i][1], colour};
    return;
  }
  // The first two rows of the rotation, at the particle's size, span the quad. Corners are the
  // centre plus or minus both, so here the size is half an edge, and the corner fields stay zero.
  float a1[3], a2[3];
  for (int k = 0; k < 3; ++k) {
    a1[k] = static_cast<float>(foundation::FixMul(p.rotation[k], p.size)) * unit;
    a2[k] = static_cast<float>(foundation::FixMul(p.rotation[3 + k], p.size)) * unit;
  }
  const float sign[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 6; ++i) {
    out[i] = {z[0] + sign[i][0] * a1[0] + sign[i][1] * a2[0],
              z[1] + sign[i][0] * a1[1] + sign[i][1] * a2[1],
              z[2] + sign[i][0] * a1[2] + sign[i][1] * a2[2],
              0.0f,
              0.0f,
              uv[i][0],
              uv[i][1],
              colour};
  }
}

// Returns 0 when there is no batch or the buffer cannot be locked; the batch then stays on the
// scene for a later attempt.
int BuildParticleBatch(RenderContext& ctx, const b3d::B3DEngine& engine, b3d::B3DScene& scene) {
  if (scene.particleBatch == nullptr && !MakeBatch(ctx, scene)) return 0;
  auto& batch = *static_cast<ParticleBatch*>(scene.particleBatch);
  GroupSceneParticles(engine, scene, batch);
  uint8_t* bytes = nullptr;
  if (batch.buffer.buffer == nullptr ||
      static_cast<DisplayVertexBuffer*>(batch.buffer.buffer)
              ->lock(0, 0, &bytes, Managed(ctx) ? 0 : kLockDiscard) != kDisplayOk ||
      bytes == nullptr)
    return 0;
  auto* vertices = reinterpret_cast<ParticleVertex*>(bytes);
  const float scale = scene.systemScale;
  // This walk must skip exactly the particles that GroupSceneParticles skipped. One more would be
  // written into the range of the next group.
  for (ListNode* n = engine.particleActive.head(); !ListHead::isEnd(n); n = n->next) {
    const auto* p = reinterpret_cast<const B3DParticle*>(n);
    if (p->scene != &scene) continue;
    const int32_t m = b3d::ParticleMaterial(*p);
    if (!ValidMaterial(m)) continue;
    const int32_t g = batch.counts[m][b3d::ParticleKind(*p)];
    if (g < 0) continue;
    // The group's start doubles as its write position. A group {5, 2} fills places 5 and 6,
    // vertices 30 to 41, and ends with a start of 7.
    const int32_t w = batch.groups[g].first++;
    WriteParticleVertices(*p, ParticleColour(Record(m), b3d::ParticleIntensity(*p)), scale,
                          vertices + 6 * w);
  }
  // Puts the starts back by summing the counts again, since drawing needs the beginning of the
  // ranges.
  int32_t first = 0;
  for (int32_t g = 0; g < batch.groupCount; ++g) {
    batch.groups[g].first = first;
    first += batch.groups[g].count;
  }
  static_cast<DisplayVertexBuffer*>(batch.buffer.buffer)->unlock();
  return 1;
}

// Returns 1 even when there is nothing to draw with, so the result does not tell whether particles
// appeared.
int DrawParticleBatch(RenderContext& ctx, b3d::B3DScene& scene, b3d::B3DCamera& camera) {
  DisplayDevice* d = D3D(ctx);
  const devices::RenderDevice* rd = Device(ctx);
  const uint32_t mode = ShaderMode(ctx);
  if (d == nullptr || rd == nullptr || mode == kShadersNone || scene.particleBatch == nullptr)
    return 1;
  const auto& batch = *static_cast<const ParticleBatch*>(scene.particleBatch);
  // Comes before the projection is read back for the shader constants further down.
  SetDepthRange(ctx, 5.0f, 1e8f);
  if (mode == kShadersSoftware) SetState(ctx, rs::kSoftwareVertexProcessing, 1);
  SetState(ctx, rs::kCullMode, kCullNone);
  SetState(ctx, rs::kFogEnable, 0);
  const uint32_t video = ctx.host.config != nullptr ? ctx.host.config->videoD3DFlags : 0;
  // 2 selects a w-buffer and 1 a z-buffer, as in Direct3D. Particles are tested against the depth
  // already drawn but do not write it, so they cannot hide one another.
  if ((video & kD3DDepth) && (camera.cameraFlags & kCameraDepthTest))
    SetState(ctx, rs::kZEnable, (video & devices::kD3DWBuffer) ? 2 : 1);
  SetState(ctx, rs::kZWriteEnable, 0);
  SetState(ctx, rs::kStencilEnable, 0);
  SetStageState(ctx, 0, tss::kColorOp, kTopModulate);
  SetStageState(ctx, 0, tss::kColorArg1, kTaTexture);
  SetStageState(ctx, 0, tss::kColorArg2, kTaDiffuse);
  SetStageState(ctx, 0, tss::kTexCoordIndex, 0);
  SetStageState(ctx, 1, tss::kTexCoordIndex, 1);
  SetStageState(ctx, 1, tss::kColorOp, kTopDisable);
  // Vertex shaders bypass the device's fixed transforms, so the matrices are fetched once here and
  // handed over as constants.
  Matrix view, projection;
  d->getTransform(kTransformView, &view);
  d->getTransform(kTransformProjection, &projection);
  for (int32_t g = 0; g < batch.groupCount; ++g) {
    const ParticleGroup& group = batch.groups[g];
    const b3d::MaterialRecord& m = Record(group.material);
    // With texture alpha the vertex alpha, and with it the intensity, takes no part. Otherwise the
    // vertex alpha alone is used.
    if ((m.flags & kMatAlpha) && (m.flags & kMatTextureAlpha)) {
      SetStageState(ctx, 0, tss::kAlphaOp, kTopSelectArg1);
      SetStageState(ctx, 0, tss::kAlphaArg1, kTaTexture);
    } else {
      SetStageState(ctx, 0, tss::kAlphaOp, kTopSelectArg2);
      SetStageState(ctx, 0, tss::kAlphaArg2, kTaDiffuse);
    }
    // Screen-facing particles get view and projection apart, in registers 0 to 3 and 4 to 7, so
    // the corner offset can be added in camera space between them. The others already hold their
    // corners in the world and need only the product.
    if (group.kind == kParticleScreenFacing) {
      d->setVertexShader(rd->shaders[kShaderParticle2d]);
      SetTransposed(d, 0, view);
      SetTransposed(d, 4, projection);
    } else {
      d->setVertexShader(rd->shaders[kShaderParticle3d]);
      SetTransposed(d, 0, Multiply(view, projection));
    }
    SetBlending(ctx, m.flags);
    BindParticleTexture(ctx, group.material);
    d->setStreamSource(0, static_cast<DisplayVertexBuffer*>(batch.buffer.buffer),
                       kParticleVertexBytes);
    // Six vertices and two triangles to a particle: a group starting at 5 with 2 particles begins
    // at vertex 30 and draws 4 triangles.
    d->drawPrimitive(kTriangleList, static_cast<uint32_t>(6 * group.first),
                     static_cast<uint32_t>(2 * group.count));
  }
  const devices::VideoAdapter* a = ActiveAdapter(ctx);
  // Only a device created for hardware or mixed processing is switched back; one created for
  // software alone stays there. Culling and the second stage's coordinates are reset below, while
  // fog, stencil and depth writing stay as set above.
  if (a != nullptr && (a->behaviourFlags & (kCreateHardwareVertexProcessing | kCreateMixedVertexProcessing)) != 0)
    SetState(ctx, rs::kSoftwareVertexProcessing, 0);
  SetStageState(ctx, 1, tss::kTexCoordIndex, 0);
  SetState(ctx, rs::kCullMode, kCullCcw);
  return 1;
}

// The device buffer goes first because the record that names it is freed next. Clearing the
// scene's pointer makes a second call harmless and lets the next build create a new batch.
void FreeParticleBatch(RenderContext& ctx, b3d::B3DScene& scene) {
  auto* batch = static_cast<ParticleBatch*>(scene.particleBatch);
  if (batch != nullptr) {
    ReleaseDeviceBuffer(ctx, batch->buffer);
    foundation::MemFree(batch);
  }
  scene.particleBatch = nullptr;
  scene.particleBatchBytes = 0;
}

}  // namespace render
