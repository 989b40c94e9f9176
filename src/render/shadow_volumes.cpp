/*
 * Finds the silhouette of a body against a light, keeps it as a vertex buffer on the instance and
 * turns it into darkened pixels through the stencil. UpdateShadowVolume chooses between keeping,
 * refilling and rebuilding: BuildVolume collects edges and caps, and CreateShadowBuffer and
 * FillShadowBuffer make triangles of them. DrawShadowVolumes then counts in the low five stencil
 * bits, and DrawShadowDarkening reads that count, so it must come after the view's volumes. It
 * also resets ctx.shadowRebuilds, the budget the updates share. The instance holds its record in
 * shadowData until FreeShadowVolume.
 */
#include "render/shadow_volumes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/scene/tree_walk.h"
#include "b3d/tables/type_tables.h"
#include "b3d/textures/materials.h"
#include "devices/adapters.h"
#include "foundation/config.h"
#include "foundation/memory.h"
#include "foundation/window_state.h"
#include "platform/device_3d.h"
#include "render/screen_quads.h"

namespace render {
namespace {

using namespace platform;
using b3d::BodyMesh;
using b3d::BodyPart;
using b3d::FaceGroup;

constexpr uint32_t kVolumeAlloc = foundation::MemCategory(0x08) | foundation::kMemClear;
constexpr uint32_t kVolumeFormat = fvf::kXyz | fvf::kDiffuse | fvf::kSpecular | fvf::kTex1;
constexpr uint32_t kBytesPerEdge = kShadowVerticesPerEdge * kShadowVertexBytes;
// Materials whose blending lets light through cast nothing.
constexpr uint32_t kBlendGroup = 0x2686;
// Stencil bit of pixels the body renderer drew self-lit.
constexpr uint32_t kSelfLitBit = 32;
constexpr uint32_t kCountBits = 31;
// Light vectors this close (sum of squared 16.16 differences) are the same;
// below kRefillOnly the old silhouette is only extruded anew.
constexpr int64_t kUnchanged = 3;
constexpr int64_t kRefillOnly = 655;

// The fields stand in the order Direct3D fixes for kVolumeFormat: position, diffuse, specular,
// texture coordinates, 12 + 4 + 4 + 8 = 28 bytes. The assert below checks the size, not the order.
struct VolumeVertex {
  float x, y, z;
  uint32_t diffuse, specular;
  float u, v;
};
static_assert(sizeof(VolumeVertex) == kShadowVertexBytes);

ShadowVolume* VolumeOf(const b3d::B3DInst& inst) {
  return static_cast<ShadowVolume*>(inst.shadowData);
}

const BodyMesh* ShownMesh(const b3d::B3DEngine& engine, const b3d::B3DInst& inst) {
  const b3d::B3DBody* body = b3d::B3D_FindBody(engine, inst.bodyId);
  if (body == nullptr || body->meshCount <= 0 || body->meshes == nullptr) return nullptr;
  return body->meshes[std::clamp<int32_t>(inst.lod, 0, body->meshCount - 1)];
}

// The registry record a face group is drawn with, or -1.
int32_t GroupRecord(const b3d::B3DBody& body, const FaceGroup& g) {
  int32_t r = g.material;
  // With a material table, the group's number is an index into the body's table and the entry
  // names the registry record; without one it is the record itself. The final range check matters
  // because Opaque indexes the registry with the result.
  if ((body.flags & b3d::kBodyMaterialTable) != 0) {
    if (body.materials == nullptr || r < 0 || r >= body.materialCount) return -1;
    r = body.materials[r].v[b3d::kBmTexture];
  }
  return r >= 0 && r < b3d::kMaterialCount ? r : -1;
}

bool Opaque(const b3d::B3DBody& body, const FaceGroup& g) {
  const int32_t r = GroupRecord(body, g);
  if (r < 0 || g.translucent != 0) return false;
  const b3d::MaterialRecord& m = b3d::TextureRegistryInstance().records[static_cast<size_t>(r)];
  return (m.flags & kBlendGroup) == 0 && m.opacity == 255;
}

bool ValidPoint(const BodyMesh& mesh, int32_t p) { return p >= 0 && p < mesh.pointCount; }

bool SamePlace(const BodyMesh& mesh, int32_t a, int32_t b) {
  const b3d::BodyPoint& p = mesh.points[a];
  const b3d::BodyPoint& q = mesh.points[b];
  return p.x == q.x && p.y == q.y && p.z == q.z;
}

// The direction to the light in the body's space, length 1.0 in 16.16;
// false when it has no direction.
bool BodyLightVector(const b3d::B3DInst& inst, const b3d::B3DInst& light, int32_t out[3]) {
  double v[3] = {static_cast<double>(light.worldPosition.x),
                 static_cast<double>(light.worldPosition.y),
                 static_cast<double>(light.worldPosition.z)};
  // A point light's direction depends on where the body stands; for other lights the world
  // position itself serves as the direction.
  if ((light.flags & b3d::kInstPointLight) != 0) {
    v[0] -= inst.worldPosition.x;
    v[1] -= inst.worldPosition.y;
    v[2] -= inst.worldPosition.z;
  }
  const foundation::Matrix3& r = inst.worldRotation;
  double b[3];
  for (int i = 0; i < 3; ++i)
    b[i] = (r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2]) / 65536.0;
  const double length = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  // The negated test refuses NaN as well as zero.
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  // With an unturned body, a vector of (0, 3, 4) has length 5 and becomes (0, 39322, 52429), which
  // is 0.6 and 0.8 in 16.16.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int32_t>(std::lround(b[i] / length * 65536.0));
  return true;
}

// Between unit vectors this is the squared distance in 16.16. One component off by 256 gives 1,
// below kUnchanged; one off by 6554 (about 0.1) gives 655, which reaches kRefillOnly and means a
// turn of about 5.7 degrees. The squares need 64 bits, since a component can differ by 131072.
int64_t Difference(const int32_t a[3], const int32_t b[3]) {
  int64_t d = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t e = int64_t{a[i]} - b[i];
    d += (e * e + 0x8000) >> 16;
  }
  return d;
}

void FreeRecord(RenderContext& ctx, ShadowVolume* v) {
  if (v == nullptr) return;
  ReleaseDeviceBuffer(ctx, v->buffer);
  foundation::MemFree(v->edges);
  foundation::MemFree(v->caps);
  v->~ShadowVolume();
  foundation::MemFree(v);
}

bool Managed(const RenderContext& ctx) {
  return ctx.host.config != nullptr &&
         (ctx.host.config->videoD3DFlags2 & foundation::kVideoD3D2Managed) != 0;
}

bool FillShadowBuffer(RenderContext& ctx, ShadowVolume& v) {
  auto* vb = static_cast<DisplayVertexBuffer*>(v.buffer.buffer);
  uint8_t* bytes = nullptr;
  if (vb == nullptr || vb->lock(0, 0, &bytes, kLockDiscard) != kDisplayOk || bytes == nullptr)
    return false;
  (void)ctx;
  const BodyMesh& mesh = *v.mesh;
  int64_t e[3];
  // The shift from near to far points, subtracted below because the vector points toward the
  // light. A component of 0x10000 with an extrusion of 0x20000 gives 0x20000, or 2.0.
  for (int i = 0; i < 3; ++i) e[i] = (int64_t{v.light[i]} * v.extrusion + 0x8000) >> 16;
  auto* out = reinterpret_cast<VolumeVertex*>(bytes);
  const auto at = [&](int32_t p, bool far) {
    const b3d::BodyPoint& q = mesh.points[p];
    const int64_t c[3] = {q.x - (far ? e[0] : 0), q.y - (far ? e[1] : 0), q.z - (far ? e[2] : 0)};
    return VolumeVertex{static_cast<float>(c[0] / 65536.0), static_cast<float>(c[1] / 65536.0),
                        static_cast<float>(c[2] / 65536.0), 0, 0, 0.0f, 0.0f};
  };
  // Near and far ends differ in colour, alpha and u, while cap vertices keep zeros. None of it
  // reaches the picture in DrawShadowVolumes, whose blend factors drop the source.
  const auto side = [&](int32_t p, bool far) {
    VolumeVertex w = at(p, far);
    w.diffuse = far ? 0x00444444u : 0xFF444444u;
    w.specular = far ? 0x00FFFFFFu : 0xFFFFFFFFu;
    w.u = far ? 0.0f : 1.0f;
    return w;
  };
  // An edge becomes two triangles between its near and far copies. Sides and caps share one
  // winding, counterclockwise seen from outside the volume, and the caps reverse the near face to
  // get it. The two passes of DrawShadowVolumes tell front from back by this winding, so a changed
  // vertex order would spoil the count.
  for (int32_t i = 0; i < v.edgeCount; ++i) {
    const int32_t p = v.edges[2 * i], q = v.edges[2 * i + 1];
    *out++ = side(p, false);
    *out++ = side(q, false);
    *out++ = side(p, true);
    *out++ = side(q, false);
    *out++ = side(q, true);
    *out++ = side(p, true);
  }
  for (int32_t i = 0; i < v.capCount; ++i) {
    const int32_t* k = &v.caps[3 * i];
    *out++ = at(k[2], false);
    *out++ = at(k[1], false);
    *out++ = at(k[0], false);
    *out++ = at(k[0], true);
    *out++ = at(k[1], true);
    *out++ = at(k[2], true);
  }
  vb->unlock();
  return true;
}

bool CreateShadowBuffer(RenderContext& ctx, ShadowVolume& v) {
  DisplayDevice* d = D3D(ctx);
  // An edge takes six vertices and so does a cap (three near, three far), so one size serves both:
  // 4 edges and 2 caps need 6 x 168 = 1008 bytes. No edges and no caps give 0, which is how a mesh
  // without lit opaque faces ends up with no volume.
  const int64_t bytes = (int64_t{v.edgeCount} + v.capCount) * kBytesPerEdge;
  if (d == nullptr || bytes <= 0 || bytes > INT32_MAX) return false;
  const bool managed = Managed(ctx);
  DisplayVertexBuffer* vb = nullptr;
  if (d->createVertexBuffer(static_cast<uint32_t>(bytes),
                            kUsageWriteOnly | (managed ? 0 : kUsageDynamic), kVolumeFormat,
                            managed ? kPoolManaged : kPoolDefault, &vb) != kDisplayOk ||
      vb == nullptr)
    return false;
  // Stored before the fill, so that when the fill fails, FreeRecord in BuildVolume still hands the
  // buffer back.
  v.buffer.buffer = vb;
  v.buffer.bytes = static_cast<int32_t>(bytes);
  if (devices::RenderDevice* r = Device(ctx)) {
    r->deviceBufferBytes += v.buffer.bytes;
    ++r->vertexBufferCount;
  }
  return FillShadowBuffer(ctx, v);
}

// A new volume for the mesh, or null when it casts nothing.
ShadowVolume* BuildVolume(RenderContext& ctx, const b3d::B3DBody& body, const BodyMesh& mesh,
                          const int32_t light[3], int32_t extrusion) {
  // Counts faces before the opacity and light tests, so the number is an upper bound. With three
  // edges and one cap per face, the arrays cannot run over in the loop below, provided that loop
  // skips at least the same parts.
  int64_t faces = 0;
  for (int16_t p = 0; p < mesh.partCount; ++p) {
    const BodyPart* part = mesh.parts != nullptr ? mesh.parts[p] : nullptr;
    if (part == nullptr || (part->flags & b3d::kPartTranslucent) != 0) continue;
    for (int16_t g = 0; g < part->groupCount; ++g) faces += std::max(part->groups[g].faceCount, 0);
  }
  if (faces <= 0 || faces > INT32_MAX / 8 || mesh.points == nullptr) return nullptr;
  void* block = foundation::MemAlloc(sizeof(ShadowVolume), kVolumeAlloc);
  if (block == nullptr) return nullptr;
  auto* v = new (block) ShadowVolume{};
  v->mesh = &mesh;
  v->extrusion = extrusion;
  std::memcpy(v->light, light, sizeof v->light);
  v->edgeCapacity = static_cast<int32_t>(3 * faces);
  v->capCapacity = static_cast<int32_t>(faces);
  v->edges = static_cast<int32_t*>(
      foundation::MemAlloc(static_cast<uint32_t>(faces * 6 * 4), kVolumeAlloc));
  v->caps = static_cast<int32_t*>(
      foundation::MemAlloc(static_cast<uint32_t>(faces * 3 * 4), kVolumeAlloc));
  if (v->edges == nullptr || v->caps == nullptr) {
    FreeRecord(ctx, v);
    return nullptr;
  }
  // The edge finder belongs to the context and is reset for each build, so two builds cannot
  // overlap.
  SilhouetteEdges& silhouette = ctx.shadowEdges;
  silhouette.reset(mesh, v->edgeCapacity);
  for (int16_t p = 0; p < mesh.partCount; ++p) {
    const BodyPart* part = mesh.parts[p];
    if (part == nullptr || (part->flags & b3d::kPartTranslucent) != 0) continue;
    for (int16_t gi = 0; gi < part->groupCount; ++gi) {
      const FaceGroup& g = part->groups[gi];
      if (g.faces == nullptr || !Opaque(body, g)) continue;
      for (int32_t f = 0; f < g.faceCount; ++f) {
        const int32_t* k = g.faces[f].p;
        if (!ValidPoint(mesh, k[0]) || !ValidPoint(mesh, k[1]) || !ValidPoint(mesh, k[2])) continue;
        const b3d::BodyPoint& a = mesh.points[k[0]];
        const b3d::BodyPoint& b = mesh.points[k[1]];
        const b3d::BodyPoint& c = mesh.points[k[2]];
        // The face's outward normal as the device sees its front (corners
        // clockwise from outside); faces toward the light are lit.
        const auto d = [](int32_t p, int32_t q) { return static_cast<double>(p) - q; };
        const double u[3] = {d(b.x, a.x), d(b.y, a.y), d(b.z, a.z)};
        const double w[3] = {d(c.x, a.x), d(c.y, a.y), d(c.z, a.z)};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                             u[0] * w[1] - u[1] * w[0]};
        // A face edge-on to the light, or one without area, gives 0 and counts as lit.
        if (n[0] * light[0] + n[1] * light[1] + n[2] * light[2] < 0.0) continue;
        // Neighbouring lit faces run along their shared edge in opposite directions, so the second
        // cancels the first and the outline remains. Two triangles with a common edge bring six
        // edges and leave four.
        v->edgeCount = silhouette.add(v->edges, v->edgeCount, k[0], k[1]);
        v->edgeCount = silhouette.add(v->edges, v->edgeCount, k[1], k[2]);
        v->edgeCount = silhouette.add(v->edges, v->edgeCount, k[2], k[0]);
        std::memcpy(&v->caps[3 * v->capCount], k, 3 * sizeof(int32_t));
        ++v->capCount;
      }
    }
  }
  ctx.shadowMostEdges = std::max(ctx.shadowMostEdges, v->edgeCount);
  if (!CreateShadowBuffer(ctx, *v)) {
    FreeRecord(ctx, v);
    return nullptr;
  }
  return v;
}

}  // namespace

// With (1,2), (2,3), (3,4) in the list, adding (2,1) moves (3,4) into the first slot and returns
// 2, so the order of the list is not kept. An edge running the same way as a stored one is added
// again.
int32_t AddOrCancelEdge(int32_t* edges, int32_t count, int32_t a, int32_t b,
                        const BodyMesh& mesh) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t p = edges[2 * i], q = edges[2 * i + 1];
    if ((p == b && q == a) || (SamePlace(mesh, p, b) && SamePlace(mesh, q, a))) {
      edges[2 * i] = edges[2 * (count - 1)];
      edges[2 * i + 1] = edges[2 * (count - 1) + 1];
      return count - 1;
    }
  }
  edges[2 * count] = a;
  edges[2 * count + 1] = b;
  return count + 1;
}

int UpdateShadowVolume(RenderContext& ctx, b3d::B3DEngine& engine, b3d::B3DInst& inst,
                       const b3d::B3DInst& light) {
  if (b3d::IdTableLookup(engine.shadows, inst.bodyId, -1) < 0) return 0;
  if ((inst.flags & b3d::kInstVisible) == 0) {
    FreeShadowVolume(ctx, inst);
    return 0;
  }
  int32_t vector[3];
  const BodyMesh* mesh = ShownMesh(engine, inst);
  const b3d::B3DBody* body = b3d::B3D_FindBody(engine, inst.bodyId);
  if (mesh == nullptr || body == nullptr || !BodyLightVector(inst, light, vector)) return 0;
  if (ShadowVolume* v = VolumeOf(inst)) {
    const int64_t d = v->mesh == mesh ? Difference(vector, v->light) : INT64_MAX;
    if (d < kUnchanged) return 1;
    // Once the frame's rebuilds are used up, a large turn or a change of mesh also gets just a
    // refill of the old silhouette.
    if (d < kRefillOnly || ctx.shadowRebuilds >= kShadowRebuildsPerFrame) {
      std::memcpy(v->light, vector, sizeof v->light);
      v->extrusion = light.shadowRange.raw();
      return FillShadowBuffer(ctx, *v) ? 1 : 0;
    }
    FreeShadowVolume(ctx, inst);
  }
  // An instance without a volume is built whatever the count, but the build still uses up one of
  // the frame's rebuilds.
  ++ctx.shadowRebuilds;
  ShadowVolume* v = BuildVolume(ctx, *body, *mesh, vector, light.shadowRange.raw());
  inst.shadowData = v;
  return v != nullptr ? 1 : 0;
}

int DrawShadowVolumes(RenderContext& ctx, b3d::B3DInst& inst) {
  ShadowVolume* v = VolumeOf(inst);
  DisplayDevice* d = D3D(ctx);
  if (v == nullptr || d == nullptr) return 0;
  const uint32_t triangles = static_cast<uint32_t>(v->edgeCount + v->capCount) * 2;
  d->setStreamSource(0, static_cast<DisplayVertexBuffer*>(v->buffer.buffer), kShadowVertexBytes);
  d->setVertexShader(kVolumeFormat);
  SetState(ctx, rs::kZWriteEnable, 0);
  SetState(ctx, rs::kStencilEnable, 1);
  SetState(ctx, rs::kZFunc, kCmpLess);
  SetState(ctx, rs::kShadeMode, kShadeFlat);
  SetState(ctx, rs::kLighting, 0);
  SetState(ctx, rs::kAlphaBlendEnable, 1);
  // Zero of the source and one of the destination leave the picture as it is, so the draw changes
  // just the stencil.
  SetState(ctx, rs::kSrcBlend, blend::kZero);
  SetState(ctx, rs::kDestBlend, blend::kOne);
  // The test looks at the self-lit bit alone and passes where it is clear; writes touch the count
  // bits alone, so the marks survive.
  SetState(ctx, rs::kStencilMask, kSelfLitBit);
  SetState(ctx, rs::kStencilWriteMask, kCountBits);
  SetState(ctx, rs::kStencilRef, kSelfLitBit);
  SetState(ctx, rs::kStencilFunc, kCmpNotEqual);
  SetState(ctx, rs::kStencilZFail, kStencilIncr);
  // Given the volume's winding, this pass draws the surfaces facing away from the camera and
  // counts up where the scene hides them; the next draws those facing it and counts down. A scene
  // point inside the volume hides just the far surface and keeps 1, one in front of it gets 1 - 1
  // = 0, and one behind it gets 0. Counting up first keeps a closed volume from going below zero.
  SetState(ctx, rs::kCullMode, kCullCcw);
  d->drawPrimitive(kTriangleList, 0, triangles);
  SetState(ctx, rs::kStencilZFail, kStencilDecr);
  SetState(ctx, rs::kCullMode, kCullCw);
  d->drawPrimitive(kTriangleList, 0, triangles);
  SetState(ctx, rs::kStencilZFail, kStencilKeep);
  SetState(ctx, rs::kShadeMode, kShadeGouraud);
  SetState(ctx, rs::kCullMode, kCullCcw);
  SetState(ctx, rs::kStencilEnable, 0);
  SetState(ctx, rs::kZFunc, kCmpLessEqual);
  SetState(ctx, rs::kLighting, 1);
  SetState(ctx, rs::kColorVertex, 0);
  SetState(ctx, rs::kDiffuseMaterialSource, kSourceMaterial);
  SetState(ctx, rs::kSpecularMaterialSource, kSourceMaterial);
  SetState(ctx, rs::kSpecularEnable, 1);
  SetStageState(ctx, 0, tss::kColorOp, kTopModulate);
  SetStageState(ctx, 0, tss::kColorArg1, kTaTexture);
  SetStageState(ctx, 0, tss::kColorArg2, kTaDiffuse);
  SetStageState(ctx, 0, tss::kAlphaOp, kTopSelectArg1);
  SetStageState(ctx, 0, tss::kAlphaArg1, kTaDiffuse);
  return 1;
}

int DrawShadowDarkening(RenderContext& ctx, const b3d::B3DEngine& engine,
                        const b3d::B3DCamera& camera) {
  ctx.shadowRebuilds = 0;
  DisplayDevice* d = D3D(ctx);
  if (d == nullptr) return 1;
  const b3d::B3DScene* scene = camera.scene;
  const auto share = [&](int i) {
    const uint32_t a = scene != nullptr ? static_cast<uint32_t>(scene->ambient[i] & 0xFF) : 0;
    // 255 gives 20 and 128 gives 10, so an ambient of (255, 128, 0) at a shadow alpha of 0x80
    // makes the colour 0x80140A00.
    return a * 21 / 256;
  };
  const uint32_t colour = static_cast<uint32_t>(engine.shadowAlpha & 0xFF) << 24 |
                          share(0) << 16 | share(1) << 8 | share(2);
  ScreenVertex quad[4];
  MakeScreenQuad(CameraPixelRect(ctx, camera), colour, quad);
  BeginScreenQuad(ctx, ScreenQuadUse::kShadow);
  // Direct3D compares the reference with the stored value, so 1 <= count passes for counts of 1 to
  // 31, and the mask keeps the self-lit bit out of the comparison.
  SetState(ctx, rs::kStencilMask, kCountBits);
  SetState(ctx, rs::kStencilRef, 1);
  SetState(ctx, rs::kStencilFunc, kCmpLessEqual);
  const devices::RenderDevice* r = Device(ctx);
  const bool ready = ctx.host.video == nullptr || ctx.host.video->deviceReady != 0;
  // Just the draw depends on the device being ready; the states are set and put back either way.
  if (foundation::AppState().active != 0 && ready && r != nullptr) DrawScreenQuad(*d, quad);
  EndScreenQuad(ctx);
  return 1;
}

// Clearing the pointer makes a second call do nothing and lets UpdateShadowVolume build anew.
void FreeShadowVolume(RenderContext& ctx, b3d::B3DInst& inst) {
  FreeRecord(ctx, VolumeOf(inst));
  inst.shadowData = nullptr;
}

void FreeShadowsOfTree(RenderContext& ctx, b3d::B3DInst& inst) {
  b3d::ForEachInTreeChildrenFirst(&inst, [&ctx](b3d::B3DInst* o) { FreeShadowVolume(ctx, *o); });
}

}  // namespace render
