/*
 * Turns the face groups of a body part into device vertex and index buffers, and keeps count of
 * who still uses them. A request for an instance walks its body's meshes; for each part it decides
 * which buffer kinds are wanted, and one routine then numbers the points, packs the vertices and
 * writes the indices. Use counts sit on two levels: a mesh counts the requests that hold it, and a
 * part's main record counts the meshes that share the part. Building also takes texture uses and
 * adds to the device's buffer totals, and releasing a record gives both back. A failed build
 * leaves finished records in place, so a later request adds just what is absent.
 */
#include "render/body_buffers.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/textures/materials.h"
#include "devices/adapters.h"
#include "foundation/fixed_math.h"
#include "foundation/memory.h"
#include "platform/display_device.h"
#include "render/render_resources.h"

namespace render {
namespace {

using namespace platform;

using b3d::B3DBody;
using b3d::BodyMesh;
using b3d::BodyPart;
using b3d::BodyPoint;
using b3d::FaceGroup;

// Position 12 bytes, normal 12 and two coordinate pairs of 8 make the 40 bytes BufferVertexBytes
// gives for the main kind. The other kinds pass format 0 when their buffer is created.
constexpr uint32_t kMainFormat = fvf::kXyz | fvf::kNormal | fvf::kTex2;

// The sub-materials of a group's material reference; both 0 for a
// reference that names nothing.
struct SubMaterials {
  int32_t environment = 0;
  int32_t bump = 0;
};

// With kBodyMaterialTable set, the reference indexes the body's own table; otherwise it indexes
// the global registry. A reference outside the table in question leaves both values 0, which
// KindTakes reads as no sub-material.
SubMaterials SubMaterialsOf(const B3DBody& body, int32_t ref) {
  SubMaterials out;
  if (ref < 0) return out;
  if ((body.flags & b3d::kBodyMaterialTable) != 0) {
    if (ref >= body.materialCount || body.materials == nullptr) return out;
    const b3d::BodyMaterial& m = body.materials[ref];
    out.environment = m.v[b3d::kBmSub1];
    out.bump = m.v[b3d::kBmSub2];
    return out;
  }
  if (ref >= b3d::kMaterialCount) return out;
  const b3d::MaterialRecord& r = b3d::TextureRegistryInstance().records[static_cast<size_t>(ref)];
  out.environment = r.subMaterial1[0];
  out.bump = r.subMaterial2[0];
  return out;
}

// Decides whether a group goes into a buffer of this kind. A group with both sub-materials goes to
// the bump kinds and not to the environment kind. The numbering, tangent and index passes of
// BuildBodyBuffers all ask this, and must get the same answer for a group, or faces and vertices
// would no longer match.
bool KindTakes(int32_t kind, const SubMaterials& s) {
  switch (kind) {
    case kBuffersEnvironment:
      return s.environment != 0 && s.bump == 0;
    case kBuffersBump:
    case kBuffersSkinnedBump:
      return s.bump != 0;
    default:
      return true;
  }
}

// The registry record whose texture slot a group counts on; -1 none.
int32_t TextureRecordOf(const B3DBody& body, int32_t ref) {
  if (ref < 0) return -1;
  if ((body.flags & b3d::kBodyMaterialTable) != 0) {
    if (ref >= body.materialCount || body.materials == nullptr) return -1;
    return body.materials[ref].v[b3d::kBmTexture];
  }
  // Without a body table the reference is itself the registry record.
  return ref;
}

uint32_t VertexShaderMode(const RenderContext& ctx) {
  const devices::VideoAdapter* a = ActiveAdapter(ctx);
  return a != nullptr ? static_cast<uint32_t>(a->vertexShaderMode) : 0;
}

// Without a configuration the default pool is used.
uint32_t Pool(const RenderContext& ctx) {
  const bool managed = ctx.host.config != nullptr &&
                       (ctx.host.config->videoD3DFlags2 & foundation::kVideoD3D2Managed) != 0;
  return managed ? kPoolManaged : kPoolDefault;
}

// A point's coordinates as the device takes them. The two further words of
// a point are 16.16 multipliers of its coordinates; the readers leave them
// 0, which counts as 1.0.
float Multiplier(int32_t word) { return word == 0 ? 1.0f : word / 65536.0f; }
void TexCoords(const BodyPoint& p, float uv[2], float uv2[2]) {
  // The same two multipliers scale both coordinate pairs. A u of 32768 (0.5) with a word of 131072
  // (2.0) gives 1.0.
  const float su = Multiplier(p.spare[0]), sv = Multiplier(p.spare[1]);
  uv[0] = p.u / 65536.0f * su;
  uv[1] = p.v / 65536.0f * sv;
  if (uv2 != nullptr) {
    uv2[0] = p.u2 / 65536.0f * su;
    uv2[1] = p.v2 / 65536.0f * sv;
  }
}

struct Float3 {
  float x = 0, y = 0, z = 0;
};
Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Position(const BodyPoint& p) { return {p.x / 65536.0f, p.y / 65536.0f, p.z / 65536.0f}; }

// Advances the caller's pointer past what it wrote, so the order of the Put calls is the vertex
// layout. The copy goes through memcpy, which asks no alignment of the target.
void Put(uint8_t*& at, float v) {
  std::memcpy(at, &v, 4);
  at += 4;
}
void Put3(uint8_t*& at, const Float3& v) {
  Put(at, v.x);
  Put(at, v.y);
  Put(at, v.z);
}
void Put16(uint8_t*& at, int16_t v) {
  std::memcpy(at, &v, 2);
  at += 2;
}

bool IsSkinned(int32_t kind) { return kind == kBuffersSkinned || kind == kBuffersSkinnedBump; }
bool IsBump(int32_t kind) { return kind == kBuffersBump || kind == kBuffersSkinnedBump; }

// The register offset of a bone in a group's palette. A bone the palette
// lacks, or one beyond the registers, takes slot 0's: the registers below
// slot 0 hold lights.
int16_t BoneRegister(const int32_t* boneMap, int32_t boneCount, int32_t bone) {
  // Each bone takes three registers, so slot 2 begins at kFirstBoneRegister + 6.
  int32_t slot = boneMap != nullptr && bone >= 0 && bone < boneCount ? boneMap[bone] : -1;
  if (slot < 0 || slot >= kMaxBoneSlots) slot = 0;
  return static_cast<int16_t>(kFirstBoneRegister + 3 * slot);
}

// Up to four weights and register offsets of a point, the weights
// normalised over those four. A point without weights, or whose weights
// sum to 0, hangs on its first bone alone instead of dividing by zero.
void SkinWeights(const BodyMesh& mesh, int32_t point, const int32_t* boneMap, float w[4],
                 int16_t reg[4]) {
  // Entries the point does not fill stay at weight 0.
  for (int k = 0; k < 4; ++k) {
    w[k] = 0.0f;
    reg[k] = 0;
  }
  const int32_t count =
      mesh.weightCounts != nullptr && mesh.weights != nullptr ? mesh.weightCounts[point] : 0;
  const int32_t used = count < 4 ? count : 4;
  // Summed in 64 bits because four 32-bit weights can exceed an int32_t; a sum that does not fit
  // takes the single-bone path below, since the division further down casts it to 32 bits.
  int64_t sum = 0;
  for (int32_t k = 0; k < used; ++k) sum += mesh.weights[point][k].weight;
  if (used == 0 || sum == 0 || sum > INT32_MAX || sum < INT32_MIN) {
    w[0] = 1.0f;
    reg[0] = BoneRegister(boneMap, mesh.boneCount, used > 0 ? mesh.weights[point][0].bone : 0);
    return;
  }
  for (int32_t k = 0; k < used; ++k) {
    const b3d::BodyWeight& bw = mesh.weights[point][k];
    // Weights beyond the fourth are in neither the sum nor the output, so the ones kept still add
    // up to about 1. Weights 3 and 1 give 0.75 and 0.25.
    w[k] = foundation::FixDiv(bw.weight, static_cast<int32_t>(sum)) / 65536.0f;
    reg[k] = BoneRegister(boneMap, mesh.boneCount, bw.bone);
  }
}

// Tangent and binormal of a corner with its two neighbours; zero when the
// texture coordinates are collinear.
void CornerTangent(const Float3& p0, const Float3& p1, const Float3& p2, const float a[3],
                   const float b[3], Float3& tangent, Float3& binormal) {
  // Twice the signed area of the triangle in texture space. The limit also catches very small
  // triangles: legs of 0.005 give 0.000025 and so zero vectors.
  const float d = (a[1] - a[0]) * (b[2] - b[0]) - (a[2] - a[0]) * (b[1] - b[0]);
  if (std::fabs(d) < 0.0001f) {
    tangent = binormal = Float3{};
    return;
  }
  const Float3 e1 = Sub(p1, p0), e2 = Sub(p2, p0);
  const float tb1 = b[1] - b[0], tb2 = b[2] - b[0];
  const float ta1 = a[1] - a[0], ta2 = a[2] - a[0];
  // Solves for the directions in which the first and second texture coordinate grow. With corners
  // (0,0), (1,0) and (0,1), d is 1, the tangent comes out as e1 and the binormal as e2, before
  // both are brought to length 1.
  tangent = {(tb1 * e2.x - tb2 * e1.x) / -d, (tb1 * e2.y - tb2 * e1.y) / -d,
             (tb1 * e2.z - tb2 * e1.z) / -d};
  binormal = {(ta1 * e2.x - ta2 * e1.x) / d, (ta1 * e2.y - ta2 * e1.y) / d,
              (ta1 * e2.z - ta2 * e1.z) / d};
  foundation::NormalizeFloat3(tangent.x, tangent.y, tangent.z, 1.0f);
  foundation::NormalizeFloat3(binormal.x, binormal.y, binormal.z, 1.0f);
}

// Keeps the device's byte total and buffer counts: sign is 1 after a creation and -1 after a
// release. The release must pass the same byte count as the creation, which is why the record
// stores it.
void AddBytes(RenderContext& ctx, int32_t bytes, bool vertex, int sign) {
  devices::RenderDevice* r = Device(ctx);
  if (r == nullptr) return;
  r->deviceBufferBytes += sign * bytes;
  (vertex ? r->vertexBufferCount : r->indexBufferCount) += sign;
}

// The cleared memory matters: BuildBodyBuffers counts groups up from 0, and ReleasePartBuffers
// tells by null pointers what a half-built record never received.
PartBuffers* NewRecord(BodyPart& part) {
  auto* record =
      static_cast<PartBuffers*>(foundation::MemAlloc(sizeof(PartBuffers), foundation::kMemClear));
  if (record != nullptr) record->part = &part;
  return record;
}

// Clears the slot after freeing, so that BuildPartRecords sees it as empty and can build it anew.
void FreeRecord(RenderContext& ctx, BodyPart& part, int slot) {
  auto* record = static_cast<PartBuffers*>(part.deviceBuffers[slot]);
  if (record == nullptr) return;
  ReleasePartBuffers(ctx, *record);
  foundation::MemFree(record);
  part.deviceBuffers[slot] = nullptr;
}

// Bodies whose groups use more bones than the registers hold, reported
// once each.
void ReportBones(const BodyMesh& mesh, const FaceGroup& group) {
  if (group.bonesUsed <= kMaxBoneSlots || mesh.body == nullptr) return;
  static std::vector<int32_t> reported;
  for (int32_t id : reported)
    if (id == mesh.body->id) return;
  reported.push_back(mesh.body->id);
  std::fprintf(stderr, "body %d: a face group uses %d bones, only %d are drawn apart\n",
               mesh.body->id, group.bonesUsed, kMaxBoneSlots);
}

}  // namespace

// These sizes must equal what the fill loop of BuildBodyBuffers writes. Position and normal take
// 24 bytes; one coordinate pair adds 8, tangent and binormal 24, and four weights with four 16-bit
// registers 24. Skinned bump is thus 24 + 8 + 24 + 24 = 80. An unknown kind gives 0, which makes
// the build refuse.
uint32_t BufferVertexBytes(int32_t kind) {
  switch (kind) {
    case kBuffersMain:
      return 40;
    case kBuffersEnvironment:
    case kBuffersCaustic:
      return 24;
    case kBuffersBump:
    case kBuffersSkinned:
      return 56;
    case kBuffersSkinnedBump:
      return 80;
    default:
      return 0;
  }
}

PartBuffers* PartRecord(const BodyPart& part, int slot) {
  if (slot < 0 || slot >= kPartSlots) return nullptr;
  return static_cast<PartBuffers*>(part.deviceBuffers[slot]);
}

// Fills one cleared record: numbers the points, creates and fills the vertex buffer, then the
// index buffer. On false the record may hold texture uses, groups and buffers already, so the
// caller must pass it to ReleasePartBuffers before freeing it.
bool BuildBodyBuffers(RenderContext& ctx, BodyMesh& mesh, BodyPart& part, PartBuffers& record,
                      int32_t kind) {
  DisplayDevice* d = D3D(ctx);
  const uint32_t stride = BufferVertexBytes(kind);
  if (d == nullptr || stride == 0 || mesh.body == nullptr) return false;
  const B3DBody& body = *mesh.body;
  record.part = &part;
  record.kind = kind;
  // Sized for all groups of the part, though groupCount will count just those the kind takes.
  record.groups = static_cast<PartGroup*>(foundation::MemAlloc(
      sizeof(PartGroup) * static_cast<size_t>(part.groupCount > 0 ? part.groupCount : 0),
      foundation::kMemClear));
  if (record.groups == nullptr) return false;

  // Number the points the taken groups use, in face order; remember the
  // group that numbered each, for its bone palette.
  std::vector<int32_t> number(static_cast<size_t>(mesh.pointCount), -1);
  // order[v] is the mesh point behind vertex v, and number is its inverse. Faces (5,2,7) and
  // (7,2,9) give order 5,2,7,9 and the indices 0,1,2 and 2,1,3. vertexBones runs parallel to
  // order.
  std::vector<int32_t> order;
  std::vector<const int32_t*> vertexBones;
  int32_t faces = 0;
  b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
  for (int g = 0; g < part.groupCount; ++g) {
    const FaceGroup& group = part.groups[g];
    if (!KindTakes(kind, SubMaterialsOf(body, group.material))) continue;
    const int32_t texture = TextureRecordOf(body, group.material);
    // Taken before anything below can fail; the group is entered in the record right after, so
    // ReleasePartBuffers finds it and gives the use back even when the build is abandoned.
    if (texture >= 0) b3d::AddTextureUse(reg, texture);
    PartGroup& out = record.groups[record.groupCount++];
    out.material = group.material;
    out.faceCount = group.faceCount;
    // Counted in faces over the taken groups; the group's indices start at three times this value
    // in the index buffer.
    out.firstFace = faces;
    out.boneMap = group.boneMap;
    faces += group.faceCount;
    if (IsSkinned(kind)) ReportBones(mesh, group);
    for (int32_t f = 0; f < group.faceCount; ++f) {
      for (int32_t p : group.faces[f].p) {
        if (number[static_cast<size_t>(p)] >= 0) continue;
        number[static_cast<size_t>(p)] = static_cast<int32_t>(order.size());
        order.push_back(p);
        vertexBones.push_back(group.boneMap);
      }
    }
  }
  // 16-bit indices cannot reach beyond this; such a part is never drawn,
  // and remembered as such so that no draw builds it again.
  if (order.size() > static_cast<size_t>(kMaxPartVertices)) {
    part.deviceRefused = true;
    return false;
  }
  record.vertexCount = static_cast<int32_t>(order.size());

  const uint32_t mode = VertexShaderMode(ctx);
  // The main kind never asks for software processing. The index buffer below gets the same flag as
  // the vertex buffer it belongs to.
  const uint32_t software = mode == kShadersSoftware && kind != kBuffersMain
                                ? kUsageSoftwareProcessing
                                : 0;
  const uint32_t pool = Pool(ctx);
  const uint32_t vertexLength = stride * static_cast<uint32_t>(record.vertexCount);
  DisplayVertexBuffer* vb = nullptr;
  if (!Succeeded(d->createVertexBuffer(vertexLength, kUsageWriteOnly | software,
                                       kind == kBuffersMain ? kMainFormat : 0, pool, &vb)) ||
      vb == nullptr) {
    return false;
  }
  // Stored and counted at once, so that a later failure releases the buffer and takes its bytes
  // off the total again.
  record.vertices = vb;
  record.vertexBytes = static_cast<int32_t>(vertexLength);
  AddBytes(ctx, record.vertexBytes, true, 1);

  // Tangents of the bump kinds: each face's corners in turn; a vertex
  // shared by several faces keeps the last face's.
  std::vector<Float3> tangents, binormals;
  if (IsBump(kind)) {
    tangents.resize(order.size());
    binormals.resize(order.size());
    for (int32_t gi = 0; gi < record.groupCount; ++gi) {
      const PartGroup& pg = record.groups[gi];
      const FaceGroup* group = nullptr;
      // The record lists just the taken groups, so its entry gi is found by counting the taken
      // groups of the part. If the kind refuses group 1 of three, entry 1 is the part's group 2.
      for (int g = 0, seen = 0; g < part.groupCount; ++g) {
        if (!KindTakes(kind, SubMaterialsOf(body, part.groups[g].material))) continue;
        if (seen++ == gi) group = &part.groups[g];
      }
      if (group == nullptr) continue;
      for (int32_t f = 0; f < pg.faceCount; ++f) {
        const int32_t* p = group->faces[f].p;
        for (int c = 0; c < 3; ++c) {
          // The corners are rotated, not swapped: corner 1 sees p[1], p[2], p[0]. This keeps the
          // winding and with it the sign of d in CornerTangent.
          const BodyPoint* q[3] = {&mesh.points[p[c]], &mesh.points[p[(c + 1) % 3]],
                                   &mesh.points[p[(c + 2) % 3]]};
          float a[3], b[3];
          for (int i = 0; i < 3; ++i) {
            float uv[2];
            TexCoords(*q[i], uv, nullptr);
            a[i] = uv[0];
            b[i] = uv[1];
          }
          const size_t v = static_cast<size_t>(number[static_cast<size_t>(p[c])]);
          CornerTangent(Position(*q[0]), Position(*q[1]), Position(*q[2]), a, b, tangents[v],
                        binormals[v]);
        }
      }
    }
  }

  uint8_t* data = nullptr;
  if (!Succeeded(vb->lock(0, 0, &data, 0)) || data == nullptr) return false;
  for (size_t v = 0; v < order.size(); ++v) {
    const BodyPoint& p = mesh.points[order[v]];
    // Each vertex starts at its own multiple of the stride, and the writes below must fill exactly
    // that many bytes.
    uint8_t* at = data + v * stride;
    Float3 normal{p.nx / 65536.0f, p.ny / 65536.0f, p.nz / 65536.0f};
    // The bump kinds get unit normals; the others keep the length stored in the point.
    if (IsBump(kind)) foundation::NormalizeFloat3(normal.x, normal.y, normal.z, 1.0f);
    float uv[2], uv2[2];
    TexCoords(p, uv, uv2);
    Put3(at, Position(p));
    // Plain bump has tangent and binormal between position and normal, while skinned bump has them
    // at the very end.
    if (kind == kBuffersBump) {
      Put3(at, tangents[v]);
      Put3(at, binormals[v]);
    }
    Put3(at, normal);
    // Environment and caustic vertices end here, at 24 bytes.
    if (kind == kBuffersEnvironment || kind == kBuffersCaustic) continue;
    Put(at, uv[0]);
    Put(at, uv[1]);
    if (kind == kBuffersMain) {
      Put(at, uv2[0]);
      Put(at, uv2[1]);
    }
    if (IsSkinned(kind)) {
      float w[4];
      int16_t regs[4];
      // Uses the palette of the group that first numbered the point.
      SkinWeights(mesh, order[v], vertexBones[v], w, regs);
      for (float x : w) Put(at, x);
      for (int16_t r : regs) Put16(at, r);
      if (kind == kBuffersSkinnedBump) {
        Put3(at, tangents[v]);
        Put3(at, binormals[v]);
      }
    }
  }
  vb->unlock();

  // Three indices of two bytes for each face: 100 faces take 600 bytes.
  const uint32_t indexLength = static_cast<uint32_t>(faces) * 6;
  DisplayIndexBuffer* ib = nullptr;
  if (!Succeeded(d->createIndexBuffer(indexLength, kUsageWriteOnly | software, kFmtIndex16, pool,
                                      &ib)) ||
      ib == nullptr) {
    return false;
  }
  record.indices = ib;
  record.indexBytes = static_cast<int32_t>(indexLength);
  AddBytes(ctx, record.indexBytes, false, 1);
  if (!Succeeded(ib->lock(0, 0, &data, 0)) || data == nullptr) return false;
  // Walks groups and faces in the same order as the numbering pass, so that firstFace points at
  // the right indices.
  for (int g = 0; g < part.groupCount; ++g) {
    const FaceGroup& group = part.groups[g];
    if (!KindTakes(kind, SubMaterialsOf(body, group.material))) continue;
    for (int32_t f = 0; f < group.faceCount; ++f) {
      for (int32_t p : group.faces[f].p) {
        // The cast loses nothing, because parts above kMaxPartVertices were turned away before.
        const auto index = static_cast<uint16_t>(number[static_cast<size_t>(p)]);
        std::memcpy(data, &index, 2);
        data += 2;
      }
    }
  }
  ib->unlock();
  return true;
}

// Undoes whatever BuildBodyBuffers got done, also on a half-built record. The texture uses are
// found again through the part's mesh and body, so these and the body's materials must still
// exist. The record itself stays allocated and its useCount untouched; a second call finds nothing
// left to give back.
void ReleasePartBuffers(RenderContext& ctx, PartBuffers& record) {
  b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
  const BodyPart* part = record.part;
  const B3DBody* body = part != nullptr && part->mesh != nullptr ? part->mesh->body : nullptr;
  if (record.groups != nullptr && body != nullptr) {
    for (int32_t g = 0; g < record.groupCount; ++g) {
      const int32_t texture = TextureRecordOf(*body, record.groups[g].material);
      if (texture >= 0) b3d::ReleaseTextureUse(reg, texture);
    }
  }
  if (record.vertices != nullptr) {
    record.vertices->release();
    record.vertices = nullptr;
    // Must come before the byte counts are set to 0 below.
    AddBytes(ctx, record.vertexBytes, true, -1);
  }
  if (record.indices != nullptr) {
    record.indices->release();
    record.indices = nullptr;
    AddBytes(ctx, record.indexBytes, false, -1);
  }
  record.vertexBytes = record.indexBytes = 0;
  foundation::MemFree(record.groups);
  record.groups = nullptr;
  record.groupCount = 0;
  // A bump record holds the main record's matrices without owning them; freeing them here too
  // would free the block twice.
  if (record.ownsBones) foundation::MemFree(record.boneMatrices);
  record.boneMatrices = nullptr;
  record.ownsBones = false;
  record.restInstance = nullptr;
  record.vertexCount = 0;
}

// Builds the records a part lacks and leaves existing ones alone, so it may be called again after
// a partial failure. A part marked deviceRefused fails at once.
bool BuildPartRecords(RenderContext& ctx, BodyMesh& mesh, int32_t meshIndex, BodyPart& part) {
  if (mesh.body == nullptr || part.deviceRefused) return false;
  const B3DBody& body = *mesh.body;
  const bool skinned = (body.flags & b3d::kBodyBones) != 0;
  auto build = [&](int slot, int32_t kind) -> PartBuffers* {
    if (part.deviceBuffers[slot] != nullptr) return PartRecord(part, slot);
    PartBuffers* record = NewRecord(part);
    if (record == nullptr) return nullptr;
    // A failed record is taken apart and freed here, and the slot stays null for a later attempt.
    if (!BuildBodyBuffers(ctx, mesh, part, *record, kind)) {
      ReleasePartBuffers(ctx, *record);
      foundation::MemFree(record);
      return nullptr;
    }
    part.deviceBuffers[slot] = record;
    return record;
  };
  PartBuffers* main = build(kSlotMain, skinned ? kBuffersSkinned : kBuffersMain);
  if (main == nullptr) return false;
  // The first hold on a new part; further meshes that share it are added in BuildInstBuffers.
  if (main->useCount == 0) main->useCount = 1;
  // One matrix for each bone of the mesh, not of a group's palette. If the allocation fails the
  // main record stays in its slot, and the next call tries just the matrices again.
  if (skinned && main->boneMatrices == nullptr && mesh.boneCount > 0) {
    main->boneMatrices = static_cast<Matrix*>(foundation::MemAlloc(
        sizeof(Matrix) * static_cast<size_t>(mesh.boneCount), foundation::kMemClear));
    if (main->boneMatrices == nullptr) return false;
    main->boneCount = mesh.boneCount;
    main->ownsBones = true;
  }
  // The environment and bump records are built for the body's first mesh alone.
  if (meshIndex != 0) return true;
  // Looks for at least one taking group first, so that no record is built that would have no
  // vertices.
  bool wantEnvironment = false, wantBump = false;
  for (int g = 0; g < part.groupCount; ++g) {
    const SubMaterials s = SubMaterialsOf(body, part.groups[g].material);
    wantEnvironment |= KindTakes(kBuffersEnvironment, s);
    wantBump |= KindTakes(kBuffersBump, s);
  }
  // Skinned bodies get no environment record.
  if ((body.flags & b3d::kBodySubMaterial1) != 0 && !skinned && wantEnvironment &&
      build(kSlotEnvironment, kBuffersEnvironment) == nullptr) {
    return false;
  }
  if ((body.flags & b3d::kBodySubMaterial2) != 0 && wantBump) {
    PartBuffers* bump = build(kSlotBump, skinned ? kBuffersSkinnedBump : kBuffersBump);
    if (bump == nullptr) return false;
    // Borrowed, with ownsBones left false. The main record must therefore outlive this one.
    bump->boneMatrices = main->boneMatrices;
    bump->boneCount = main->boneCount;
  }
  return true;
}

// On success the request holds one use of each mesh present, to be returned through
// ReleaseInstBuffers. On failure it holds none. Null meshes and null parts are skipped.
bool BuildInstBuffers(RenderContext& ctx, B3DBody* body) {
  if (body == nullptr || body->meshes == nullptr) return false;
  for (int i = 0; i < body->meshCount; ++i) {
    BodyMesh* mesh = body->meshes[i];
    if (mesh == nullptr) continue;
    auto* mb = static_cast<MeshBuffers*>(mesh->deviceBuffers);
    bool fresh = false;
    if (mb == nullptr) {
      mb = static_cast<MeshBuffers*>(
          foundation::MemAlloc(sizeof(MeshBuffers), foundation::kMemClear));
      if (mb == nullptr) return false;
      mb->meshIndex = static_cast<int16_t>(i);
      mb->partCount = mesh->partCount;
      mesh->deviceBuffers = mb;
      fresh = true;
    }
    bool ok = true;
    for (int p = 0; p < mesh->partCount && ok; ++p) {
      BodyPart* part = mesh->parts[p];
      if (part == nullptr) continue;
      PartBuffers* main = PartRecord(*part, kSlotMain);
      // A part another mesh shares already has its records.
      if (fresh && main != nullptr && main->part == part && part->mesh != mesh) {
        // Counted once for each sharing mesh, when that mesh's own record is new. If mesh 1 uses a
        // part of mesh 0, the build for mesh 0 sets the count to 1 and this raises it to 2;
        // ReleaseMeshBuffers then lowers it for the first mesh released and frees the records with
        // the second.
        ++main->useCount;
        continue;
      }
      ok = BuildPartRecords(ctx, *mesh, i, *part);
    }
    if (!ok) {
      // This request holds none of the meshes; the records built stay and
      // the missing ones are built on the next request or draw.
      for (int k = 0; k < i; ++k) {
        auto* done = body->meshes[k] != nullptr
                         ? static_cast<MeshBuffers*>(body->meshes[k]->deviceBuffers)
                         : nullptr;
        if (done != nullptr && done->useCount > 0) --done->useCount;
      }
      return false;
    }
    // Raised only once all parts are built, which is why the failure path above gives back the
    // meshes before i and not mesh i itself.
    ++mb->useCount;
  }
  return true;
}

// A null body makes BuildInstBuffers return false, so an instance without one is refused here.
bool PrepareInstBuffers(RenderContext& ctx, b3d::B3DEngine& engine, b3d::B3DInst& inst) {
  return BuildInstBuffers(ctx, b3d::B3D_GetBody(engine, inst.bodyId));
}

// Returns one use of each mesh. The last use frees the mesh's buffers unless the body has
// kBodyKeepBuffers; then they stay at count 0 and the next request finds them ready.
bool ReleaseInstBuffers(RenderContext& ctx, b3d::B3DEngine& engine, const b3d::B3DInst& inst) {
  B3DBody* body = b3d::B3D_FindBody(engine, inst.bodyId);
  if (body == nullptr || body->meshes == nullptr) return false;
  for (int i = 0; i < body->meshCount; ++i) {
    BodyMesh* mesh = body->meshes[i];
    auto* mb = mesh != nullptr ? static_cast<MeshBuffers*>(mesh->deviceBuffers) : nullptr;
    if (mb == nullptr) continue;
    if (mb->useCount > 1) {
      --mb->useCount;
      continue;
    }
    mb->useCount = 0;
    if ((body->flags & b3d::kBodyKeepBuffers) == 0) ReleaseMeshBuffers(ctx, *mesh);
  }
  return true;
}

// Does not look at the mesh's own use count; the caller decides that the mesh is done. Parts still
// held by another mesh just lose one use and keep all their records.
void ReleaseMeshBuffers(RenderContext& ctx, BodyMesh& mesh) {
  for (int p = 0; p < mesh.partCount; ++p) {
    BodyPart* part = mesh.parts != nullptr ? mesh.parts[p] : nullptr;
    if (part == nullptr) continue;
    PartBuffers* main = PartRecord(*part, kSlotMain);
    if (main != nullptr && main->useCount > 1) {
      --main->useCount;
      continue;
    }
    // The bump record borrows the main record's bones: release it first.
    for (int slot : {kSlotBump, kSlotEnvironment, kSlotCaustic, kSlotMain})
      FreeRecord(ctx, *part, slot);
  }
  // With this pointer null, the next request treats the mesh as fresh and counts its shared parts
  // again.
  foundation::MemFree(mesh.deviceBuffers);
  mesh.deviceBuffers = nullptr;
}

// Releases the meshes whatever requests still hold them. Skipping meshes without a record keeps a
// repeated call from lowering the counts of shared parts twice.
void ReleaseBodyBuffers(RenderContext& ctx, B3DBody& body) {
  if (body.meshes == nullptr) return;
  for (int i = 0; i < body.meshCount; ++i) {
    BodyMesh* mesh = body.meshes[i];
    if (mesh != nullptr && mesh->deviceBuffers != nullptr) ReleaseMeshBuffers(ctx, *mesh);
  }
}

// The placement new puts the type's default values over the cleared block. The memory comes from
// MemAlloc, so it has to go back through MemFree and not delete. Null when the allocation fails.
Material* NewDeviceMaterial() {
  void* block = foundation::MemAlloc(sizeof(Material), foundation::kMemClear);
  return block != nullptr ? new (block) Material{} : nullptr;
}

}  // namespace render
