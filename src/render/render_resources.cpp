/*
 * InitRenderResources drives the rest in a fixed order. Cached state is forgotten before any state
 * is set, the vertex-processing mode is settled before the shaders are made, and the probe comes
 * last because it selects the bumpmap handle and reads the mode from the adapter. Tables indexed
 * by shader number supply the names, layouts and strides to that loop and to the accessors below.
 * Results are left in the context's matrices, the render device, the active adapter and, when one
 * is passed, the engine.
 */
#include "render/render_resources.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "b3d/b3d_engine.h"
#include "devices/adapters.h"
#include "foundation/file.h"
#include "foundation/memory.h"
#include "foundation/packed_file.h"
#include "platform/vertex_shader.h"

namespace render {
namespace {

using namespace platform;

// Indexed by ShaderIndex, like kDeclarations: entry i names the file whose handle ends up in
// shaders[i], so the enum and both tables must keep one order.
constexpr const char* kShaderNames[kShaderCount] = {
    "particle3d", "particle2d", "envmap", "bumpmap", "bumpmapp", "bumpmaps",
    "bumpmapps",  "skin4",      "skin8",  "skin4bm", "skin4bms", "caustic",
};

constexpr uint32_t R(uint32_t reg, uint32_t type) { return decl::Register(reg, type); }

// 12 + 8 + 8 + 4 bytes, the stride of 32 given in kDeclarations.
constexpr uint32_t kParticle[] = {decl::kStream0,          R(0, decl::kFloat3),
                                  R(1, decl::kFloat2),     R(2, decl::kFloat2),
                                  R(3, decl::kColour),     decl::kEnd};
// Four float3 and one float2, 4 * 12 + 8 = 56 bytes; ProbeMultiTexture binds its stream with the
// same stride.
constexpr uint32_t kBump[] = {decl::kStream0,      R(0, decl::kFloat3), R(1, decl::kFloat3),
                              R(2, decl::kFloat3), R(3, decl::kFloat3), R(4, decl::kFloat2),
                              decl::kEnd};
constexpr uint32_t kPositionNormal[] = {decl::kStream0, R(0, decl::kFloat3), R(1, decl::kFloat3),
                                        decl::kEnd};
// 12 + 12 + 8 + 16 + 8 = 56 bytes, a short4 taking 8.
constexpr uint32_t kSkin4[] = {decl::kStream0,      R(0, decl::kFloat3), R(1, decl::kFloat3),
                               R(2, decl::kFloat2), R(3, decl::kFloat4), R(4, decl::kShort4),
                               decl::kEnd};
// Two float4 and two short4 follow the first 32 bytes: 32 + 2 * 16 + 2 * 8 = 80.
constexpr uint32_t kSkin8[] = {decl::kStream0,      R(0, decl::kFloat3), R(1, decl::kFloat3),
                               R(2, decl::kFloat2), R(3, decl::kFloat4), R(4, decl::kFloat4),
                               R(5, decl::kShort4), R(6, decl::kShort4), decl::kEnd};
// The 56 bytes of kSkin4 with two more float3 at the end, 56 + 24 = 80, so registers 0 to 4 agree
// in both layouts.
constexpr uint32_t kSkinBump[] = {decl::kStream0,      R(0, decl::kFloat3), R(1, decl::kFloat3),
                                  R(2, decl::kFloat2), R(3, decl::kFloat4), R(4, decl::kShort4),
                                  R(5, decl::kFloat3), R(6, decl::kFloat3), decl::kEnd};

struct ShaderDeclarationRow {
  // Views a constant array of static lifetime, so the span that ShaderDeclaration hands out stays
  // valid.
  std::span<const uint32_t> words;
  // Bytes per vertex, summed by hand; a change to a layout's words must be carried over here.
  uint32_t stride;
};

const ShaderDeclarationRow kDeclarations[kShaderCount] = {
    {kParticle, 32}, {kParticle, 32}, {kPositionNormal, 24}, {kBump, 56},
    {kBump, 56},     {kBump, 56},     {kBump, 56},           {kSkin4, 56},
    {kSkin8, 80},    {kSkinBump, 80}, {kSkinBump, 80},       {kPositionNormal, 24},
};

// The categories of the matrices: projection and view under the back
// end's tag, world and object rotation as plain counted blocks.
constexpr uint32_t kMatrixTag = 0x6010000;

// Accepts a version word of 1.1 or higher whose upper half is 0xFFFE. 0xFFFE0101 passes,
// 0xFFFE0100 does not, and 0xFFFE0200 passes on its major number although its minor is 0. The 0
// that ShaderVersion gives for a failed query is refused by the upper half.
bool Usable(uint32_t version) {
  const uint32_t major = (version >> 8) & 0xFF, minor = version & 0xFF;
  return (version & 0xFFFF0000u) == 0xFFFE0000u && (major > 1 || (major == 1 && minor >= 1));
}

// Asks the device on each call instead of keeping the answer, since a mixed device may report
// another version once software processing is switched on.
uint32_t ShaderVersion(DisplayDevice* device) {
  DeviceCaps caps;
  return device->getDeviceCaps(&caps) == kDisplayOk ? caps.vertexShaderVersion : 0;
}

// A copy of a chosen texture format's description in the engine's
// loaded-texture table under its list index + 1; the list index, or -1
// when the block cannot be had.
int32_t AddSurfaceRecord(b3d::B3DEngine& engine, const devices::ChosenFormat& chosen) {
  auto* copy = static_cast<PixelFormatDesc*>(
      foundation::MemAlloc(sizeof(PixelFormatDesc), foundation::kMemClear));
  if (copy == nullptr) return -1;
  *copy = chosen.desc;
  // The key is this index + 1, so index 3 is filed under key 4; the callers keep the index, not
  // the key.
  const int32_t id = copy->candidateIndex;
  // A record left from an earlier set-up goes first.
  if (void* old = foundation::HashRemove(engine.loadedTextures, id + 1)) {
    // The old record is already out of the table here, so the table holds no pointer to a freed
    // block.
    engine.backend->freeLoadedTexture(engine, old);
  }
  // After a refused insert the copy still belongs to this function and must be freed; after a
  // successful one the table's record is released through the back end.
  if (foundation::HashSet(engine.loadedTextures, id + 1, copy) == 0) {
    foundation::MemFree(copy);
    return -1;
  }
  return id;
}

}  // namespace

const char* ShaderName(int shader) {
  return shader >= 0 && shader < kShaderCount ? kShaderNames[shader] : nullptr;
}

std::span<const uint32_t> ShaderDeclaration(int shader) {
  return shader >= 0 && shader < kShaderCount ? kDeclarations[shader].words
                                              : std::span<const uint32_t>();
}

uint32_t ShaderStride(int shader) {
  return shader >= 0 && shader < kShaderCount ? kDeclarations[shader].stride : 0;
}

// The order of the tests is the precedence: bump flags win over skinning, skinning over
// environment, environment over caustic. `directional` matters only for the bump shaders without
// skinning.
int ShaderForEffect(uint32_t flags, bool directional) {
  if (flags & (kEffectBump | kEffectBumpSpecular)) {
    // The specular flag is enough by itself, and it wins when both bump flags are set.
    const bool specular = (flags & kEffectBumpSpecular) != 0;
    if (flags & kEffectSkin4) return specular ? kShaderSkin4bms : kShaderSkin4bm;
    if (directional) return specular ? kShaderBumpmaps : kShaderBumpmap;
    return specular ? kShaderBumpmapps : kShaderBumpmapp;
  }
  if (flags & kEffectSkin4) return kShaderSkin4;
  if (flags & kEffectSkin8) return kShaderSkin8;
  if (flags & kEffectEnvironment) return kShaderEnvmap;
  if (flags & kEffectCaustic) return kShaderCaustic;
  return -1;
}

Matrix PerspectiveMatrix(float fieldOfView, float ax, float ay) {
  Matrix m;
  std::memset(m.m, 0, sizeof m.m);
  // The angle is in radians and must lie between 0 and pi, both excluded. A quarter turn gives c =
  // 1, so ay = 0.75 makes the vertical scale 1.333.
  const float c = 1.0f / std::tan(fieldOfView * 0.5f);
  m.m[0][0] = c / ax;
  m.m[1][1] = c / ay;
  m.m[2][2] = 1.0f;
  // Copies the view depth into w for row vectors, which makes the later division by w shrink
  // distant points.
  m.m[2][3] = 1.0f;
  m.m[3][2] = -5.0000005f;
  return m;
}

bool LoadVertexShader(const RenderContext& ctx, const char* name,
                      std::vector<uint32_t>* tokens) {
  // InitRenderResources reuses one vector for its whole loop, so a missing file must not leave the
  // previous shader's tokens in it.
  tokens->clear();
  const bool packed = ctx.host.config != nullptr &&
                      (ctx.host.config->runFlags & foundation::kRunPackedResources) != 0;
  const std::string base = std::string("shader\\") + name;
  void* text = packed ? foundation::LoadPackedFile(base + ".pck") : nullptr;
  if (text == nullptr) text = foundation::LoadFile(base + ".vsh", 0);
  if (text == nullptr) return false;
  // The size comes from a call without arguments, so it is read straight after the load, before
  // another load can take place.
  const int32_t size = foundation::LoadFileSize();
  bool ok = false;
  // An empty file would put the terminator at index -1; it is skipped, counts as a failure and its
  // block is still freed below.
  if (size > 0) {
    // The last byte makes way for the text's terminator, so a file that
    // ends without a line break loses its last character.
    auto* chars = static_cast<char*>(text);
    chars[size - 1] = 0;
    std::string errors;
    ok = vs::Assemble(chars, static_cast<size_t>(size - 1), tokens, &errors);
  }
  foundation::MemFree(text);
  return ok;
}

devices::VideoAdapter* ActiveAdapter(const RenderContext& ctx) {
  const devices::RenderDevice* r = Device(ctx);
  devices::VideoDevice* video = ctx.host.video;
  if (r == nullptr || r->adapterIndex < 0 ||
      static_cast<size_t>(r->adapterIndex) >= video->adapters.size()) {
    return nullptr;
  }
  // Points at the adapter's own entry in the list, so the mode and probe results written through
  // it are seen by other readers of that list.
  return &video->adapters[static_cast<size_t>(r->adapterIndex)];
}

void FreeRenderMatrices(RenderContext& ctx) {
  RenderMatrices& m = ctx.matrices;
  // Loops over the addresses of the fields so that each is cleared as well as freed.
  // InitRenderResources calls this before allocating and again after a partial allocation, when
  // some pointers may be null.
  for (Matrix** p : {&m.projection, &m.view, &m.world, &m.objectRotation}) {
    foundation::MemFree(*p);
    *p = nullptr;
  }
}

// Nothing is drawn: validateDevice judges the state currently set, so each combination is set up
// in full and then asked about. The shader handles and vertexShaderMode must be in place
// beforehand.
void ProbeMultiTexture(RenderContext& ctx) {
  DisplayDevice* d = D3D(ctx);
  devices::VideoAdapter* adapter = ActiveAdapter(ctx);
  devices::RenderDevice* r = Device(ctx);
  if (d == nullptr || adapter == nullptr) return;
  const bool software = adapter->vertexShaderMode == kShadersSoftware;
  // Cleared before the first step that can fail, so a refused vertex buffer reads as no support
  // instead of an earlier result.
  adapter->dot3Probe = 0;
  adapter->dot3TextureProbe = 0;
  DisplayVertexBuffer* vb = nullptr;
  // 168 bytes are three vertices of 56, one triangle in the bumpmap layout; its contents are never
  // written.
  if (d->createVertexBuffer(168, kUsageWriteOnly | (software ? kUsageSoftwareProcessing : 0), 0,
                            kPoolDefault, &vb) != kDisplayOk) {
    return;
  }
  d->setStreamSource(0, vb, 56);
  d->setVertexShader(r->shaders[kShaderBumpmap]);
  // InitRenderResources has just switched this off on a mixed device, so software shaders need it
  // on again for the probe.
  if (software) SetState(ctx, rs::kSoftwareVertexProcessing, 1);
  for (uint32_t n = 0; n < 4; ++n) SetStageState(ctx, n, tss::kTexCoordIndex, n);
  SetState(ctx, rs::kLighting, 0);
  SetState(ctx, rs::kColorVertex, 1);
  SetState(ctx, rs::kDiffuseMaterialSource, kSourceColor1);
  SetState(ctx, rs::kSpecularEnable, 0);
  SetState(ctx, rs::kAlphaBlendEnable, 1);
  SetState(ctx, rs::kSrcBlend, blend::kSrcAlpha);
  SetState(ctx, rs::kDestBlend, blend::kOne);
  SetState(ctx, rs::kZWriteEnable, 0);
  SetState(ctx, rs::kBlendOp, kBlendOpAdd);
  auto stage = [&](uint32_t s, uint32_t colourOp, uint32_t c1, uint32_t c2, uint32_t alphaOp,
                   uint32_t a1, uint32_t a2) {
    SetStageState(ctx, s, tss::kColorOp, colourOp);
    SetStageState(ctx, s, tss::kColorArg1, c1);
    SetStageState(ctx, s, tss::kColorArg2, c2);
    SetStageState(ctx, s, tss::kAlphaOp, alphaOp);
    SetStageState(ctx, s, tss::kAlphaArg1, a1);
    SetStageState(ctx, s, tss::kAlphaArg2, a2);
  };
  auto validates = [&] {
    uint32_t passes = 0;
    return d->validateDevice(&passes) == kDisplayOk;
  };
  auto dot3 = [&] {
    stage(0, kTopDotProduct3, kTaTexture, kTaDiffuse, kTopDotProduct3, kTaTexture, kTaDiffuse);
  };
  dot3();
  // Stages 1 and 2 each square the running value and stage 3 scales the colour by the texture
  // factor while squaring alpha once more. A dot product of 0.5 becomes 0.25, then 0.0625.
  stage(1, kTopModulate, kTaCurrent, kTaCurrent, kTopModulate, kTaCurrent, kTaCurrent);
  stage(2, kTopModulate, kTaCurrent, kTaCurrent, kTopModulate, kTaCurrent, kTaCurrent);
  stage(3, kTopModulate, kTaTFactor, kTaCurrent, kTopModulate, kTaCurrent, kTaCurrent);
  SetStageState(ctx, 4, tss::kColorOp, kTopDisable);
  if (validates()) {
    adapter->dot3Probe = 4;
  } else {
    // The fallback needs two stages: the dot product, then one multiplication by the texture
    // factor.
    stage(1, kTopModulate, kTaTFactor, kTaCurrent, kTopModulate, kTaTFactor, kTaCurrent);
    SetStageState(ctx, 2, tss::kColorOp, kTopDisable);
    adapter->dot3Probe = validates() ? 2 : 0;
  }
  dot3();
  // The colour is texture times factor and ignores the stage before; the dot product survives in
  // alpha, which the source-alpha blend set above uses as the weight.
  stage(1, kTopModulate, kTaTFactor, kTaTexture, kTopSelectArg1, kTaCurrent, kTaCurrent);
  SetStageState(ctx, 2, tss::kColorOp, kTopDisable);
  adapter->dot3TextureProbe = validates() ? 2 : 0;
  CreationParameters creation;
  // A device created for software processing alone keeps the state on; others go back to hardware.
  if (d->getCreationParameters(&creation) == kDisplayOk &&
      (creation.behaviourFlags & kCreateSoftwareVertexProcessing) == 0) {
    SetState(ctx, rs::kSoftwareVertexProcessing, 0);
  }
  // Unbound first, so the device no longer uses the buffer when it is released.
  d->setStreamSource(0, nullptr, 0);
  vb->release();
  SetStageState(ctx, 0, tss::kTexCoordIndex, 0);
  SetStageState(ctx, 1, tss::kTexCoordIndex, 0);
}

int InitRenderResources(RenderContext& ctx, b3d::B3DEngine* engine) {
  devices::RenderDevice* r = Device(ctx);
  DisplayDevice* d = D3D(ctx);
  devices::VideoAdapter* adapter = ActiveAdapter(ctx);
  // Without a display there is nothing to set up.
  if (d == nullptr || adapter == nullptr) return 1;
  // 1. Nothing the device holds is known.
  ResetStateCache(ctx);
  // 2. The display's texture formats.
  if (engine != nullptr) {
    engine->currentTexture[0] = AddSurfaceRecord(*engine, r->opaqueTexture);
    engine->currentTexture[1] = r->alphaTexture.format != r->opaqueTexture.format
                                    ? AddSurfaceRecord(*engine, r->alphaTexture)
                                    : -1;
  }
  // 3. The matrices.
  FreeRenderMatrices(ctx);
  RenderMatrices& m = ctx.matrices;
  m.projection = static_cast<Matrix*>(foundation::MemAlloc(sizeof(Matrix), kMatrixTag));
  m.view = static_cast<Matrix*>(foundation::MemAlloc(sizeof(Matrix), kMatrixTag));
  m.world = static_cast<Matrix*>(foundation::MemAlloc(sizeof(Matrix), 0));
  m.objectRotation = static_cast<Matrix*>(foundation::MemAlloc(sizeof(Matrix), 0));
  // Checked together, so that a partial allocation is undone as a whole before 0 is returned.
  if (!m.projection || !m.view || !m.world || !m.objectRotation) {
    FreeRenderMatrices(ctx);
    return 0;
  }
  // 4. Projection from the last field of view, the view 7 units back.
  int32_t aspectX = 0, aspectY = 0;
  if (ctx.host.screenAspect != nullptr) ctx.host.screenAspect(ctx.host.user, &aspectX, &aspectY);
  // Covers a missing callback as well as one that gives nothing useful. The values are 16.16 fixed
  // point, so the default is 1.0 by 0.75, a 4:3 screen.
  if (aspectX <= 0 || aspectY <= 0) {
    aspectX = 0x10000;
    aspectY = 0xC000;
  }
  // The field of view is kept in 65536ths of a turn: 0x4000 is a quarter turn, 1.5708 radians.
  constexpr double kFullTurn = 6.283185308;
  *m.projection = PerspectiveMatrix(
      static_cast<float>(ctx.lastFieldOfView / 65536.0 * kFullTurn),
      static_cast<float>(aspectX / 65536.0), static_cast<float>(aspectY / 65536.0));
  *m.view = Matrix{};
  m.view->m[3][2] = -7.0f;
  *m.world = Matrix{};
  *m.objectRotation = Matrix{};
  d->setTransform(kTransformWorld, *m.world);
  d->setTransform(kTransformView, *m.view);
  d->setTransform(kTransformProjection, *m.projection);
  // 5. Light slots: as many as the device lights at once, at most six.
  DeviceCaps caps;
  const uint32_t lights = d->getDeviceCaps(&caps) == kDisplayOk ? caps.maxActiveLights : 0;
  if (engine != nullptr) {
    engine->lightSlotCount = static_cast<int32_t>(std::min<uint32_t>(lights, b3d::kLightSlots));
  }
  for (uint32_t i = 0; i <= 6; ++i) d->lightEnable(i, false);
  // 6. Vertex processing.
  CreationParameters creation;
  const uint32_t behaviour =
      d->getCreationParameters(&creation) == kDisplayOk ? creation.behaviourFlags : 0;
  const bool mixed = (behaviour & kCreateMixedVertexProcessing) != 0;
  int32_t mode = kShadersNone;
  // Hardware is tried first. Only if its version is too low is software processing switched on and
  // the version asked again, so hardware 1.0 with software 1.1 ends in kShadersSoftware.
  if (mixed) {
    if (Usable(ShaderVersion(d))) {
      mode = kShadersHardware;
    } else {
      SetState(ctx, rs::kSoftwareVertexProcessing, 1);
      mode = Usable(ShaderVersion(d)) ? kShadersSoftware : kShadersNone;
    }
  } else if (behaviour & kCreateSoftwareVertexProcessing) {
    mode = Usable(ShaderVersion(d)) ? kShadersSoftware : kShadersNone;
  } else if (behaviour & kCreateHardwareVertexProcessing) {
    mode = Usable(ShaderVersion(d)) ? kShadersHardware : kShadersNone;
  }
  adapter->vertexShaderMode = mode;
  r->shadersAvailable = mode != kShadersNone ? 1 : 0;
  // Read before step 8 switches software processing off, so on a mixed device it is the version
  // that belongs to the chosen mode.
  r->vertexShaderVersion = ShaderVersion(d);
  // 7. The shaders; one that fails keeps a null handle.
  r->shaders.fill(0);
  if (mode != kShadersNone) {
    std::vector<uint32_t> tokens;
    for (int i = 0; i < kShaderCount; ++i) {
      // A missing or broken file costs only its own shader; the loop goes on and the function
      // still returns 1.
      if (!LoadVertexShader(ctx, kShaderNames[i], &tokens)) continue;
      uint32_t handle = 0;
      if (d->createVertexShader(kDeclarations[i].words, tokens, &handle,
                                mode == kShadersSoftware ? kUsageSoftwareProcessing : 0) ==
          kDisplayOk) {
        r->shaders[static_cast<size_t>(i)] = handle;
      }
    }
  }
  // 8.
  if (mixed) SetState(ctx, rs::kSoftwareVertexProcessing, 0);
  // 9.
  ProbeMultiTexture(ctx);
  return 1;
}

}  // namespace render
