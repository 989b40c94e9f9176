/*
 * Turns a tagged big-endian byte stream into a heap-built 3D body, enters it in the engine, and
 * takes it down again. Both load functions go through Parse, which runs the Read functions over
 * one shared cursor; a stream that breaks the format gives null and leaves the engine's list and
 * table untouched. A finished body passes to RegisterBody, which frees an older body of the same
 * number and derives markers from the first mesh. Memory is charged to body and engine together,
 * so a release must take the same bytes off both.
 */
#include "b3d/bodies/body.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <string_view>

#include "b3d/b3d_engine.h"
#include "foundation/byte_reader.h"
#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/file.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "foundation/memory.h"

namespace b3d {
namespace {

using foundation::ByteReader;
using foundation::FixMul;
using foundation::Wrap32;

// The clear flag is load-bearing: fields a file leaves out must read as zero, strings get their
// terminator from it, and FreeBodyRecords relies on unfilled mesh and part slots being null.
constexpr uint32_t kBodyAllocFlags = foundation::kMemClear | foundation::MemCategory(0x03);
constexpr int kExitBadData = 1;
constexpr int kExitNoMemory = 3;

// Smallest encodings, used to bound counts by the bytes left before
// anything sized by them is allocated.
constexpr size_t kMinMeshBytes = 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4;  // header, POIN 0, PART 0
// A point with an empty mask is just its u16 mask, hence 2. A weight is a u16 bone and an i32
// value, hence 6; a face is three u32 indices and a u32 of flags, hence 16.
constexpr size_t kMinPointBytes = 2;
constexpr size_t kMinWeightBytes = 6;
constexpr size_t kMinPartBytes = 4 + 2;
constexpr size_t kMinGroupBytes = 4 + 4;
constexpr size_t kFaceBytes = 16;
constexpr size_t kMaterialBytes = 2 * kBodyMaterialValues;
constexpr uint32_t kMaxShortCount = 32767;  // counts kept in 16 bits

// Carries the cursor together with the engine and body that BodyAlloc charges, so the Read
// functions can allocate as they go.
struct Reader {
  B3DEngine& engine;
  B3DBody& body;
  std::span<const uint8_t> all;
  ByteReader in;
};

bool Close(ByteReader& in, const char* closer) { return in.tag(closer); }

// Copies the text without a terminator; the extra byte is already zero because BodyAlloc clears
// its blocks.
char* CopyString(Reader& r, std::string_view text) {
  auto* copy = static_cast<char*>(BodyAlloc(r.engine, r.body, text.size() + 1));
  std::memcpy(copy, text.data(), text.size());
  return copy;
}

bool NonZero(const BodyPoint& p) { return p.nx != 0 || p.ny != 0 || p.nz != 0; }

// Gives the face's corners their normals where the points have none yet:
// the first face in file order that reaches a point decides.
void CornerNormals(BodyPoint* points, const BodyFace& face) {
  // The indices are used unchecked, so the caller must have tested them against the point count.
  const BodyPoint& p0 = points[face.p[0]];
  const BodyPoint& p1 = points[face.p[1]];
  const BodyPoint& p2 = points[face.p[2]];
  // The original arithmetic is 32-bit; differences wrap the same way here.
  const int32_t ax = Wrap32(int64_t(p1.x) - p0.x), ay = Wrap32(int64_t(p1.y) - p0.y),
                az = Wrap32(int64_t(p1.z) - p0.z);
  const int32_t bx = Wrap32(int64_t(p2.x) - p0.x), by = Wrap32(int64_t(p2.y) - p0.y),
                bz = Wrap32(int64_t(p2.z) - p0.z);
  // This is the cross product of the two edges leaving corner 0, so the order of the corners
  // decides which way the normal faces.
  int32_t n[3] = {Wrap32(int64_t(FixMul(ay, bz)) - FixMul(az, by)),
                  Wrap32(int64_t(FixMul(az, bx)) - FixMul(ax, bz)),
                  Wrap32(int64_t(FixMul(ax, by)) - FixMul(ay, bx))};
  foundation::VectorNormalize3(n[0], n[1], n[2]);
  for (int i = 0; i < 3; ++i) {
    BodyPoint& p = points[face.p[i]];
    // Normals that came from the file are non-zero and are kept as well, not just those set by an
    // earlier face.
    if (NonZero(p)) continue;
    if (p.shade == 0) {
      p.nx = n[0];
      p.ny = n[1];
      p.nz = n[2];
    } else {
      // With a shade value the normal is scaled by the corner's share of a full turn: a right
      // angle gives 16384, a quarter of the 16.16 one. A zero angle leaves the normal zero, so a
      // later face may still fill it. ReadParts brings the lengths back to unit size at the end.
      const int32_t angle =
          CornerAngle(p, points[face.p[(i + 1) % 3]], points[face.p[(i + 2) % 3]]);
      p.nx = FixMul(n[0], angle);
      p.ny = FixMul(n[1], angle);
      p.nz = FixMul(n[2], angle);
    }
  }
}

// With a material table the number picks a row, whose texture value is the registry index; without
// one the number is the registry index itself. The flag is looked at during parsing, so a table
// read after the mesh has no influence on that mesh. The caller must rule out negative material
// numbers, since the row lookup tests just the upper end.
const MaterialRecord* RegistryRecord(const B3DBody& body, int32_t material) {
  int32_t index = material;
  if ((body.flags & kBodyMaterialTable) != 0) {
    if (material >= body.materialCount) return nullptr;
    index = body.materials[material].v[kBmTexture];
  }
  if (index < 0 || index >= kMaterialCount) return nullptr;
  return &TextureRegistryInstance().records[static_cast<size_t>(index)];
}

// ReadParts sets kPartTranslucent in advance and one opaque group clears it for good, so the part
// keeps the flag if no group with a material is opaque. A group with a negative material has no
// say and leaves both marks alone.
void GroupTranslucency(const B3DBody& body, BodyPart& part, FaceGroup& group) {
  if (group.material < 0) return;
  // An index outside the registry or the body's table, or an animated
  // texture, counts as opaque.
  const MaterialRecord* record = RegistryRecord(body, group.material);
  if (record != nullptr && (record->flags & kMatBlended) != 0) {
    group.translucent = 1;
  } else {
    part.flags &= ~kPartTranslucent;
  }
}

// Gives the bones a group really uses small consecutive numbers. It first marks with 0 the bones
// that have a non-zero weight on a corner of the group, then replaces the marks by a running
// count. With four bones of which 1 and 3 are used, the map becomes -1, 0, -1, 1 and bonesUsed is
// 2. A mesh without weights gets a map of -1 throughout and bonesUsed 0.
void BonePalette(Reader& r, const BodyMesh& mesh, FaceGroup& group) {
  group.boneMap = static_cast<int32_t*>(
      BodyAlloc(r.engine, r.body, sizeof(int32_t) * static_cast<size_t>(mesh.boneCount)));
  for (int32_t b = 0; b < mesh.boneCount; ++b) group.boneMap[b] = -1;
  if (mesh.weightCounts != nullptr) {
    for (int32_t f = 0; f < group.faceCount; ++f) {
      for (int32_t corner : group.faces[f].p) {
        const BodyWeight* w = mesh.weights[corner];
        for (int32_t k = 0; k < mesh.weightCounts[corner]; ++k) {
          if (w[k].weight != 0) group.boneMap[w[k].bone] = 0;
        }
      }
    }
  }
  int32_t used = 0;
  for (int32_t b = 0; b < mesh.boneCount; ++b) {
    if (group.boneMap[b] == 0) group.boneMap[b] = used++;
  }
  group.bonesUsed = used;
}

// The centre must come first, because B3D_PartBox ends by measuring the radius from part.centroid.
// The share count starts at one, for the mesh that is reading the part.
void PartGeometry(BodyPart& part) {
  B3D_PartCentre(part, part.centroid);
  B3D_PartBox(part);
  part.shareCount = 1;
}

bool ReadPoints(Reader& r, BodyMesh& mesh) {
  ByteReader& in = r.in;
  if (!in.tag("POIN")) return false;
  const uint32_t count = in.be32("point count");
  // The count is bounded by the bytes left before it sizes the allocation, so a short file cannot
  // ask for a huge block.
  if (count > INT32_MAX || !in.countFits(count, kMinPointBytes, "point count")) return false;
  mesh.points =
      static_cast<BodyPoint*>(BodyAlloc(r.engine, r.body, sizeof(BodyPoint) * size_t{count}));
  mesh.pointCount = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    BodyPoint& p = mesh.points[i];
    // The mask tells which values follow. Mask 0x09 means position and normal, 26 bytes with the
    // mask itself. Values left out stay zero.
    const uint16_t mask = in.be16("point mask");
    if (mask & 0x01) {
      p.x = in.beI32("x");
      p.y = in.beI32("y");
      p.z = in.beI32("z");
    }
    if (mask & 0x02) {
      p.u = in.beI32("u");
      p.v = in.beI32("v");
      // The second texture pair is looked for only inside the first, so 0x04 without 0x02 reads
      // nothing; a point with one pair uses it for both.
      if (mask & 0x04) {
        p.u2 = in.beI32("u2");
        p.v2 = in.beI32("v2");
      } else {
        p.u2 = p.u;
        p.v2 = p.v;
      }
    }
    if (mask & 0x08) {
      p.nx = in.beI32("nx");
      p.ny = in.beI32("ny");
      p.nz = in.beI32("nz");
    }
    if (mask & 0x10) p.shade = in.beI32("shade");
  }
  return Close(in, "/POI");
}

bool ReadWeights(Reader& r, BodyMesh& mesh) {
  ByteReader& in = r.in;
  if (!in.tag("WEIG")) return false;
  const uint32_t count = in.be32("weight count");
  // Weights are stored per point and looked up by point index, so the two counts must agree
  // exactly.
  if (count != static_cast<uint32_t>(mesh.pointCount)) {
    in.fail("weight count");
    return false;
  }
  mesh.weightCounts = static_cast<int16_t*>(
      BodyAlloc(r.engine, r.body, sizeof(int16_t) * static_cast<size_t>(mesh.pointCount)));
  mesh.weights = static_cast<BodyWeight**>(
      BodyAlloc(r.engine, r.body, sizeof(BodyWeight*) * static_cast<size_t>(mesh.pointCount)));
  for (int32_t i = 0; i < mesh.pointCount; ++i) {
    const uint16_t k = in.be16("weights of a point");
    if (k > kMaxShortCount) in.fail("weights of a point");
    if (!in.countFits(k, kMinWeightBytes, "weights of a point")) return false;
    mesh.weights[i] =
        static_cast<BodyWeight*>(BodyAlloc(r.engine, r.body, sizeof(BodyWeight) * size_t{k}));
    mesh.weightCounts[i] = static_cast<int16_t>(k);
    mesh.mostWeights = std::max<int32_t>(mesh.mostWeights, k);
    for (uint16_t j = 0; j < k; ++j) {
      const uint16_t bone = in.be16("bone");
      mesh.weights[i][j].bone = bone;
      mesh.weights[i][j].weight = in.beI32("weight");
      // Bone numbers index the map in BonePalette unchecked, so a bad one has to stop the read
      // here. The entry is already stored, but failure discards the whole body. A mesh without
      // bones can therefore have no weight entries.
      if (bone >= mesh.boneCount) {
        in.fail("bone");
        return false;
      }
    }
  }
  return Close(in, "/WEI");
}

bool ReadParts(Reader& r, BodyMesh& mesh) {
  ByteReader& in = r.in;
  if (!in.tag("PART")) return false;
  const uint32_t count = in.be32("part count");
  // Kept in 16 bits: a larger count would disagree with the parts read.
  if (count > kMaxShortCount) {
    in.fail("part count");
    return false;
  }
  if (!in.countFits(count, kMinPartBytes, "part count")) return false;
  mesh.parts =
      static_cast<BodyPart**>(BodyAlloc(r.engine, r.body, sizeof(BodyPart*) * size_t{count}));
  // The count is set while the slots are still null; if a later part fails to read,
  // FreeBodyRecords walks all the slots and skips the null ones.
  mesh.partCount = static_cast<int16_t>(count);
  for (uint32_t q = 0; q < count; ++q) {
    const uint32_t flags = in.be32("part flags");
    const uint16_t groups = in.be16("group count");
    if (groups > kMaxShortCount) in.fail("group count");
    if (!in.countFits(groups, kMinGroupBytes, "group count")) return false;
    auto* part = static_cast<BodyPart*>(BodyAlloc(r.engine, r.body, sizeof(BodyPart)));
    // The part is hooked into the mesh before its contents are read, so a failure further on still
    // finds it and frees it.
    mesh.parts[q] = part;
    part->mesh = &mesh;
    part->flags = flags | kPartTranslucent;
    part->groups =
        static_cast<FaceGroup*>(BodyAlloc(r.engine, r.body, sizeof(FaceGroup) * size_t{groups}));
    part->groupCount = static_cast<int16_t>(groups);
    for (uint16_t g = 0; g < groups; ++g) {
      FaceGroup& group = part->groups[g];
      group.material = in.beI32("material");
      const uint32_t faces = in.be32("face count");
      if (faces > INT32_MAX || !in.countFits(faces, kFaceBytes, "face count")) return false;
      group.faces =
          static_cast<BodyFace*>(BodyAlloc(r.engine, r.body, sizeof(BodyFace) * size_t{faces}));
      group.faceCount = static_cast<int32_t>(faces);
      for (uint32_t f = 0; f < faces; ++f) {
        BodyFace& face = group.faces[f];
        for (int32_t& index : face.p) {
          const uint32_t i = in.be32("point index");
          // The points are complete by now, and everything after this uses the index without
          // another test: CornerNormals, BonePalette and the part geometry.
          if (i >= static_cast<uint32_t>(mesh.pointCount)) {
            in.fail("point index");
            return false;
          }
          index = static_cast<int32_t>(i);
        }
        face.flags = in.be32("face flags");
        CornerNormals(mesh.points, face);
      }
      GroupTranslucency(r.body, *part, group);
      // This needs the weights, which ReadMesh has read before the parts.
      if (mesh.boneCount > 0) BonePalette(r, mesh, group);
    }
    if (!in.ok()) return false;
    PartGeometry(*part);
  }
  if (!Close(in, "/PAR")) return false;
  // This waits until the last face has been seen, because points may be shared between parts. It
  // covers normals from the file as well as the angle-scaled ones from CornerNormals.
  for (int32_t i = 0; i < mesh.pointCount; ++i) {
    BodyPoint& p = mesh.points[i];
    foundation::VectorNormalize3(p.nx, p.ny, p.nz);
  }
  return true;
}

// Reads one mesh in fixed order. The leading number changes meaning: for the body's first mesh it
// is the radius, converted by Units, and the threshold is a constant; for later meshes it is the
// threshold, and the radius is copied from mesh 0, which must therefore be in place.
bool ReadMesh(Reader& r, BodyMesh& mesh, bool first) {
  ByteReader& in = r.in;
  const int32_t header = in.beI32("mesh header");
  mesh.flags = in.be32("mesh flags");
  if (first) {
    mesh.radius = foundation::Units(header);  // world units
    mesh.threshold = kFirstMeshThreshold;
  } else {
    mesh.radius = r.body.meshes[0]->radius;
    mesh.threshold = header;
  }
  // Bones must come before weights, as ReadWeights tests bone numbers against boneCount. A name
  // takes at least its terminator, hence the minimum of one byte in the count check.
  if (in.peekTag("BONE")) {
    in.tag("BONE");
    const uint32_t count = in.be32("bone count");
    if (count > INT32_MAX || !in.countFits(count, 1, "bone count")) return false;
    mesh.boneNames =
        static_cast<char**>(BodyAlloc(r.engine, r.body, sizeof(char*) * size_t{count}));
    mesh.boneCount = static_cast<int32_t>(count);
    for (uint32_t b = 0; b < count; ++b) {
      std::string_view name;
      if (!in.cstring(name, "bone name")) return false;
      mesh.boneNames[b] = CopyString(r, name);
    }
    if (!Close(in, "/BON")) return false;
    r.body.flags |= kBodyBones;
  }
  if (!ReadPoints(r, mesh)) return false;
  if (in.peekTag("WEIG") && !ReadWeights(r, mesh)) return false;
  return ReadParts(r, mesh);
}

bool ReadBodyChunk(Reader& r) {
  ByteReader& in = r.in;
  const uint16_t count = in.be16("mesh count");
  if (!in.countFits(count, kMinMeshBytes, "mesh count")) return false;
  // The limit covers meshes from earlier BODY chunks too, because the walks over meshCount use a
  // 16-bit index.
  if (uint32_t{count} + uint32_t(r.body.meshCount) > kMaxShortCount) {
    in.fail("mesh count");
    return false;
  }
  const int32_t before = r.body.meshCount;
  const size_t total = size_t(before) + count;
  // A further BODY chunk adds to the meshes already read: with 2 present and 3 coming, a new array
  // of 5 pointers takes over the old 2. Just the pointers move, so existing meshes keep their
  // address and the parts' mesh pointers stay valid.
  auto* meshes = static_cast<BodyMesh**>(BodyAlloc(r.engine, r.body, sizeof(BodyMesh*) * total));
  for (int32_t i = 0; i < before; ++i) meshes[i] = r.body.meshes[i];
  // The old array stays counted in the body until it is freed with it.
  if (r.body.meshes != nullptr) {
    foundation::MemFree(r.body.meshes);
    // The new array was charged in full above, so the old one's bytes come off both totals;
    // otherwise the sum returned in FreeBodyRecords would be too large.
    r.body.bytes -= static_cast<uint32_t>(sizeof(BodyMesh*) * size_t(before));
    AddBodyMemory(r.engine, -static_cast<int32_t>(sizeof(BodyMesh*) * size_t(before)));
  }
  r.body.meshes = meshes;
  for (uint16_t m = 0; m < count; ++m) {
    auto* mesh = static_cast<BodyMesh*>(BodyAlloc(r.engine, r.body, sizeof(BodyMesh)));
    mesh->body = &r.body;
    // Storing and counting the mesh before reading it lets a failed read be cleaned up. It also
    // makes a count of 1 mean the body's very first mesh, not the first of this chunk.
    r.body.meshes[r.body.meshCount++] = mesh;
    if (!ReadMesh(r, *mesh, r.body.meshCount == 1)) return false;
  }
  return Close(in, "/BOD");
}

bool ReadMaterials(Reader& r) {
  ByteReader& in = r.in;
  const uint32_t count = in.be32("material count");
  if (count > kMaxShortCount || !in.countFits(count, kMaterialBytes, "material count")) {
    in.fail("material count");
    return false;
  }
  // An empty table leaves an earlier table and its flag as they are.
  if (count == 0) return Close(in, "/MAT");
  auto* materials = static_cast<BodyMaterial*>(
      BodyAlloc(r.engine, r.body, sizeof(BodyMaterial) * size_t{count}));
  for (uint32_t i = 0; i < count; ++i) {
    for (int16_t& v : materials[i].v) v = in.beI16("material value");
    // One row sets at most one of the two flags, the second sub-material taking precedence, but
    // different rows can set both.
    if (materials[i].v[kBmSub2] != 0) {
      r.body.flags |= kBodySubMaterial2;
    } else if (materials[i].v[kBmSub1] != 0) {
      r.body.flags |= kBodySubMaterial1;
    }
  }
  // A later table replaces an earlier one.
  if (r.body.materials != nullptr) {
    const uint32_t bytes = static_cast<uint32_t>(sizeof(BodyMaterial)) * uint32_t(r.body.materialCount);
    foundation::MemFree(r.body.materials);
    r.body.bytes -= bytes;
    AddBodyMemory(r.engine, -static_cast<int32_t>(bytes));
  }
  r.body.materials = materials;
  r.body.materialCount = static_cast<int32_t>(count);
  // From here on RegistryRecord treats group materials as rows of this table.
  r.body.flags |= kBodyMaterialTable;
  return Close(in, "/MAT");
}

// The file:
//   "BOB1" chunk* "/BOB"
//   chunk := "INFO" cstr "/INF" | "NAME" cstr "/NAM" | "VERS" u32 "/VER"
//          | "SND1" u32 "/SND" | "MAT5" u32 n, n x 24 i16 "/MAT"
//          | "BODY" u16 m, mesh x m "/BOD"
//   mesh  := u32 radius (first) or threshold, u32 flags,
//            ["BONE" u32 b, cstr x b "/BON"], "POIN" u32 p, point x p "/POI",
//            ["WEIG" u32 p, (u16 k, (u16 bone, i32 weight) x k) x p "/WEI"],
//            "PART" u32 q, part x q "/PAR"
//   point := u16 mask [0x01 3 x i32][0x02 2 x i32 [0x04 2 x i32]][0x08 3 x i32][0x10 i32]
//   part  := u32 flags, u16 g, (i32 material, u32 f, (3 x u32 index, u32 flags) x f) x g
// All big-endian.
bool ReadBody(Reader& r) {
  // Chunks may come in varying order and may repeat, until /BOB ends the body. They carry no
  // length, so an unknown tag cannot be skipped and fails the read, which also ends the loop. The
  // contents of INFO, VERS and SND1 are read to move the cursor on and then dropped.
  ByteReader& in = r.in;
  if (!in.tag("BOB1")) return false;
  while (in.ok()) {
    if (in.peekTag("/BOB")) {
      in.tag("/BOB");
      return true;
    }
    std::string_view text;
    if (in.peekTag("INFO")) {
      in.tag("INFO");
      if (!in.cstring(text, "info") || !Close(in, "/INF")) return false;
    } else if (in.peekTag("NAME")) {
      in.tag("NAME");
      if (!in.cstring(text, "name")) return false;
      char* name = CopyString(r, text);
      if (r.body.name != nullptr) {
        // The size must match what CopyString charged for the old name: its text plus the
        // terminator.
        const uint32_t bytes = static_cast<uint32_t>(std::strlen(r.body.name) + 1);
        foundation::MemFree(r.body.name);
        r.body.bytes -= bytes;
        AddBodyMemory(r.engine, -static_cast<int32_t>(bytes));
      }
      r.body.name = name;
      if (!Close(in, "/NAM")) return false;
    } else if (in.peekTag("VERS")) {
      in.tag("VERS");
      in.be32("version");
      if (!Close(in, "/VER")) return false;
    } else if (in.peekTag("SND1")) {
      in.tag("SND1");
      in.be32("sound");
      if (!Close(in, "/SND")) return false;
    } else if (in.peekTag("MAT5")) {
      in.tag("MAT5");
      if (!ReadMaterials(r)) return false;
    } else if (in.peekTag("BODY")) {
      in.tag("BODY");
      if (!ReadBodyChunk(r)) return false;
    } else {
      in.fail("chunk tag");
    }
  }
  return false;
}

// Returns a body that is not yet known to the engine; the caller has to register it. On success
// used receives the length consumed, on failure error receives the offset and field that failed,
// and the other one is left untouched.
B3DBody* Parse(B3DEngine& engine, int32_t id, std::span<const uint8_t> bytes, size_t* used,
               BodyReadError* error) {
  B3DBody* body = NewBody(engine, id);
  Reader r{engine, *body, bytes, ByteReader(bytes)};
  if (!ReadBody(r) || !r.in.ok()) {
    if (error != nullptr) *error = BodyReadError{r.in.failOffset(), r.in.failField()};
    // The records alone are freed, as the body is not yet in the list or the table that
    // B3D_FreeBody would take it out of.
    FreeBodyRecords(engine, body);
    return nullptr;
  }
  if (used != nullptr) *used = r.in.offset();
  return body;
}


// Remembers which file a body number came from, if the engine is set to record files. The table
// holds a heap copy of the path, so the copy stored earlier under the same number is taken out and
// freed before the new one goes in.
void RecordPath(B3DEngine& engine, foundation::HashTable* table, int32_t id,
                const std::string& path) {
  if ((engine.flags & kEngineRecordFiles) == 0 || table == nullptr) return;
  char* copy = foundation::ReplaceString(nullptr, path.c_str());
  if (copy == nullptr) return;
  foundation::MemFree(foundation::HashRemove(table, id));
  foundation::HashSet(table, id, copy);
}

// One mesh with buffers is enough, because the back end's release call takes the whole body.
bool HasDeviceBuffers(const B3DBody& body) {
  for (int16_t m = 0; m < body.meshCount; ++m) {
    if (body.meshes[m] != nullptr && body.meshes[m]->deviceBuffers != nullptr) return true;
  }
  return false;
}

}  // namespace

// Gives the angle at corner a between the edges to b and c, with 65536 for a full turn. Edges
// (1,0,0) and (0,1,0) have cosine 0, so a quarter turn, 16384. A corner that coincides with a
// neighbour has no angle and gives 0.
int32_t CornerAngle(const BodyPoint& a, const BodyPoint& b, const BodyPoint& c) {
  const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
  const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  const double l2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
  if (l1 == 0.0 || l2 == 0.0) return 0;
  double cosine = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / (l1 * l2);
  // Rounding can push the quotient slightly past 1 for nearly parallel edges, and acos would then
  // return NaN.
  cosine = std::fmax(-1.0, std::fmin(1.0, cosine));
  return foundation::TruncToInt32(std::acos(cosine) * 65536.0 / (2.0 * std::numbers::pi));
}

// Makes an empty body already charged with its own record size, which FreeBodyRecords later
// returns along with the rest. Just the fields that must not start at zero are set here.
B3DBody* NewBody(B3DEngine& engine, int32_t id) {
  auto* body = static_cast<B3DBody*>(foundation::MemAlloc(sizeof(B3DBody), kBodyAllocFlags));
  if (body == nullptr) foundation::FatalExit(kExitNoMemory);
  body->id = id;
  body->bytes = sizeof(B3DBody);
  AddBodyMemory(engine, static_cast<int32_t>(sizeof(B3DBody)));
  body->soundFlags = 1;
  body->soundValues[0] = 180;
  body->soundValues[1] = 60;
  body->soundFixes[2] = -0x10000;
  body->soundValues67[0] = body->soundValues67[1] = -1;
  body->soundValues89[0] = body->soundValues89[1] = 255;
  return body;
}

// The former holder of the number is freed first, while the table still leads to it. The body
// passed in must not be registered already, or it would be freed itself. Table keys are the number
// plus one, and B3D_FindBody and B3D_FreeBody have to use the same shift.
void RegisterBody(B3DEngine& engine, B3DBody* body) {
  B3D_FreeBody(engine, B3D_FindBody(engine, body->id));
  foundation::ListAddTail(&engine.bodies, &body->link);
  foundation::HashSet(engine.bodyTable, body->id + 1, body);
  B3D_CollectBodyMarkers(engine, *body);
}

// Takes down a registered body. Device buffers, material references and the collision model go
// first, since reaching them needs the records that FreeBodyRecords frees at the end.
void B3D_FreeBody(B3DEngine& engine, B3DBody* body) {
  if (body == nullptr) return;
  if (HasDeviceBuffers(*body)) engine.backend->releaseMeshBuffers(engine, *body);
  TextureRegistry& reg = TextureRegistryInstance();
  for (int32_t i = 0; i < body->materialCount; ++i) {
    if (body->materials[i].v[kBmRegistry] >= 0) ReleaseMaterial(reg, body->materials[i].v[kBmRegistry]);
  }
  if (body->collisionModel != nullptr && engine.host.freeCollisionModel != nullptr)
    engine.host.freeCollisionModel(engine.host.user, body->collisionModel);
  body->collisionModel = nullptr;
  foundation::ListRemove(&body->link);
  // The table entry is removed only if it still leads to this body, so another body entered under
  // the same number stays findable.
  if (B3D_FindBody(engine, body->id) == body)
    foundation::HashRemove(engine.bodyTable, body->id + 1);
  FreeBodyRecords(engine, body);
}

// Does not hand back null: a failed allocation goes to FatalExit. A block from here that is freed
// ahead of its body must have its size taken off body.bytes and the engine's total by hand.
void* BodyAlloc(B3DEngine& engine, B3DBody& body, size_t bytes) {
  void* block = foundation::MemAlloc(bytes, kBodyAllocFlags);
  if (block == nullptr) foundation::FatalExit(kExitNoMemory);
  body.bytes += static_cast<uint32_t>(bytes);
  AddBodyMemory(engine, static_cast<int32_t>(bytes));
  return block;
}

void FreeBodyRecords(B3DEngine& engine, B3DBody* body) {
  if (body == nullptr) return;
  using foundation::MemFree;
  for (int16_t m = 0; m < body->meshCount; ++m) {
    BodyMesh* mesh = body->meshes[m];
    if (mesh == nullptr) continue;
    // A mesh or part with other users just loses one from its count and stays. Both 0 and 1 mean a
    // sole user, which matters because the meshes read here keep the cleared value 0.
    if (mesh->shareCount >= 2) {
      --mesh->shareCount;
      continue;
    }
    for (int16_t q = 0; q < mesh->partCount; ++q) {
      BodyPart* part = mesh->parts[q];
      if (part == nullptr) continue;
      if (part->shareCount >= 2) {
        --part->shareCount;
        continue;
      }
      for (int16_t g = 0; g < part->groupCount; ++g) {
        MemFree(part->groups[g].faces);
        MemFree(part->groups[g].boneMap);
      }
      MemFree(part->groups);
      MemFree(part);
    }
    MemFree(mesh->parts);
    MemFree(mesh->points);
    if (mesh->weights != nullptr) {
      for (int32_t i = 0; i < mesh->pointCount; ++i) MemFree(mesh->weights[i]);
    }
    MemFree(mesh->weights);
    MemFree(mesh->weightCounts);
    if (mesh->boneNames != nullptr) {
      for (int32_t b = 0; b < mesh->boneCount; ++b) MemFree(mesh->boneNames[b]);
    }
    MemFree(mesh->boneNames);
    MemFree(mesh);
  }
  MemFree(body->meshes);
  const BodyMarkers& k = body->markers;
  MemFree(k.direction1);
  MemFree(k.direction2);
  MemFree(k.points);
  MemFree(k.sizedDots);
  MemFree(k.dots);
  MemFree(body->materials);
  MemFree(body->name);
  // The body's sum is returned in one step, so no block is subtracted singly above. It has to be
  // read before the body itself is freed.
  AddBodyMemory(engine, -static_cast<int32_t>(body->bytes));
  MemFree(body);
}

B3DBody* B3D_LoadBodyBinary(B3DEngine& engine, int32_t id, const uint8_t* data,
                            const uint8_t* end, const uint8_t** bodyEnd, BodyReadError* error) {
  if (data == nullptr || end == nullptr || end < data) return nullptr;
  size_t used = 0;
  B3DBody* body =
      Parse(engine, id, std::span<const uint8_t>(data, static_cast<size_t>(end - data)), &used,
            error);
  if (body == nullptr) return nullptr;
  // Points just past /BOB, so a caller can go on reading from there. It is not written on failure.
  if (bodyEnd != nullptr) *bodyEnd = data + used;
  // Registration waits for a complete parse, so a broken stream does not cost the engine the body
  // it already has under this number.
  RegisterBody(engine, body);
  return body;
}

B3DBody* B3D_LoadBodyBinary(B3DEngine& engine, int32_t id) {
  const std::string path = BodyFileName(id, "bob");
  void* file = foundation::LoadFile(path, 0);
  if (file == nullptr) return nullptr;
  const int32_t size = foundation::LoadFileSize();
  // The path is recorded once the file has loaded, even if parsing then fails.
  RecordPath(engine, engine.loadedFiles[0], id, path);
  B3DBody* body = Parse(engine, id,
                        std::span<const uint8_t>(static_cast<const uint8_t*>(file),
                                                 static_cast<size_t>(size)),
                        nullptr, nullptr);
  // The buffer can go already, as the body holds copies and no pointers into the file.
  foundation::MemFree(file);
  if (body != nullptr) RegisterBody(engine, body);
  return body;
}

B3DBody* B3D_FindBody(const B3DEngine& engine, int32_t id) {
  if (engine.bodyTable == nullptr) return nullptr;
  // Body numbers run far below the key's limit; the key of the largest
  // number would wrap.
  if (id == INT32_MAX) return nullptr;
  return static_cast<B3DBody*>(foundation::HashGet(engine.bodyTable, id + 1));
}

// Averages the corners of the faces, not the points, so a point used by four corners counts four
// times. A part without faces gets the origin.
void B3D_PartCentre(const BodyPart& part, int32_t out[3]) {
  const BodyPoint* points = part.mesh->points;
  int64_t count = 0;
  for (int16_t g = 0; g < part.groupCount; ++g) count += 3 * int64_t{part.groups[g].faceCount};
  // Halving keeps the sums in range for parts with very many corners.
  int32_t weight = 0x10000;
  // With 6000 faces there are 18000 corners; one halving gives 9000 and a weight of 0x8000, so
  // half of each coordinate is summed and divided by half the count.
  while (count > 16384) {
    weight /= 2;
    count /= 2;
  }
  int64_t sum[3] = {0, 0, 0};
  for (int16_t g = 0; g < part.groupCount; ++g) {
    const FaceGroup& group = part.groups[g];
    for (int32_t f = 0; f < group.faceCount; ++f) {
      for (int32_t corner : group.faces[f].p) {
        sum[0] += FixMul(points[corner].x, weight);
        sum[1] += FixMul(points[corner].y, weight);
        sum[2] += FixMul(points[corner].z, weight);
      }
    }
  }
  for (int a = 0; a < 3; ++a) out[a] = count != 0 ? Wrap32(sum[a] / count) : 0;
}

// The reach is taken along single axes, not as a straight-line distance: a corner offset by (3, 4,
// 0) from the centre counts as 4. Differences are formed in 64 bits and the result is capped to
// fit 32.
int32_t B3D_PartRadius(const BodyPart& part, const int32_t centre[3]) {
  const BodyPoint* points = part.mesh->points;
  int64_t radius = 0;
  for (int16_t g = 0; g < part.groupCount; ++g) {
    const FaceGroup& group = part.groups[g];
    for (int32_t f = 0; f < group.faceCount; ++f) {
      for (int32_t corner : group.faces[f].p) {
        const BodyPoint& p = points[corner];
        radius = std::max<int64_t>(radius, std::llabs(int64_t(p.x) - centre[0]));
        radius = std::max<int64_t>(radius, std::llabs(int64_t(p.y) - centre[1]));
        radius = std::max<int64_t>(radius, std::llabs(int64_t(p.z) - centre[2]));
      }
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(radius, INT32_MAX));
}

void B3D_PartBox(BodyPart& part) {
  int64_t lo[3] = {0x10000, 0x10000, 0x10000};
  int64_t hi[3] = {-0x10000, -0x10000, -0x10000};
  const BodyPoint* points = part.mesh->points;
  for (int16_t g = 0; g < part.groupCount; ++g) {
    const FaceGroup& group = part.groups[g];
    for (int32_t f = 0; f < group.faceCount; ++f) {
      for (int32_t corner : group.faces[f].p) {
        const int32_t c[3] = {points[corner].x, points[corner].y, points[corner].z};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min<int64_t>(lo[a], c[a]);
          hi[a] = std::max<int64_t>(hi[a], c[a]);
        }
      }
    }
  }
  for (int a = 0; a < 3; ++a) {
    // Sum and difference are formed in 64 bits, because they can exceed 32 bits before the halving
    // brings them back.
    part.boxCentre[a] = static_cast<int32_t>((hi[a] + lo[a]) / 2);
    part.boxHalf[a] = static_cast<int32_t>((hi[a] - lo[a]) / 2);
  }
  part.radius = B3D_PartRadius(part, part.centroid);
}

// Puts the five-digit number and extension in place of each %s: number 42 with "bob" in V\%s gives
// V\00042.bob. The pattern is not used as a printf format, so other percent signs are copied as
// they are.
std::string NumberedFileName(const char* pattern, int32_t id, const char* extension) {
  char file[40];
  std::snprintf(file, sizeof file, "%05d.%s", id, extension);
  std::string out;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += file;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string BodyFileName(int32_t id, const char* extension) {
  const foundation::GeneralConfig* config = foundation::Config();
  // This default serves if the configuration, its description or the pattern in it is null.
  const char* pattern = "V\\%s";
  if (config != nullptr && config->description != nullptr &&
      config->description->bodyPattern != nullptr)
    pattern = config->description->bodyPattern;
  return NumberedFileName(pattern, id, extension);
}

namespace {

// Copies a scratch list into a block of exactly the needed size, charged to the body and freed in
// FreeBodyRecords. An empty list takes no memory and gives null, so readers must go by the count.
// The bytes are copied raw, so T must be a plain record.
template <typename T>
T* KeepList(B3DEngine& engine, B3DBody& body, const T* entries, int32_t count) {
  if (count == 0) return nullptr;
  auto* list = static_cast<T*>(BodyAlloc(engine, body, sizeof(T) * static_cast<size_t>(count)));
  std::memcpy(list, entries, sizeof(T) * static_cast<size_t>(count));
  return list;
}

// The first face with the wanted flag decides, through the normal of its first corner. Without
// such a face the direction stays zero and m.flags stays 0, which tells the two cases apart.
void Direction(const BodyPart& part, uint32_t faceFlag, DirectionMarker& m) {
  for (int16_t g = 0; g < part.groupCount; ++g) {
    const FaceGroup& group = part.groups[g];
    for (int32_t f = 0; f < group.faceCount; ++f) {
      if ((group.faces[f].flags & faceFlag) == 0) continue;
      const BodyPoint& p = part.mesh->points[group.faces[f].p[0]];
      m.direction[0] = p.nx;
      m.direction[1] = p.ny;
      m.direction[2] = p.nz;
      m.flags = 1;
      return;
    }
  }
}

}  // namespace

// Looks at the first mesh and sorts its flagged parts into five lists, gathered in fixed arrays on
// the stack and then kept at their exact length. It should run once per body, since it overwrites
// the list pointers in body.markers without freeing what they held.
void B3D_CollectBodyMarkers(B3DEngine& engine, B3DBody& body) {
  if (body.meshCount == 0 || body.meshes[0] == nullptr) return;
  const BodyMesh& mesh = *body.meshes[0];
  DirectionMarker kind1[kMaxDirectionMarkers]{}, kind2[kMaxDirectionMarkers]{};
  PointMarker points[kMaxOtherMarkers]{}, dots[kMaxOtherMarkers]{};
  SizedDot sized[kMaxOtherMarkers]{};
  int32_t n1 = 0, n2 = 0, np = 0, nd = 0, ns = 0;
  auto full = [](int32_t n, int32_t limit) {
    // One more than the list holds ends the program as any malformed data
    // file does, before anything is written past the list.
    if (n >= limit) foundation::FatalExit(kExitBadData);
  };
  for (int16_t q = 0; q < mesh.partCount; ++q) {
    const BodyPart& part = *mesh.parts[q];
    // A marker sits at the part's centre; its box gives a dot's size (the
    // half widths across) and how far it stands out (half the depth).
    const int32_t x = part.centroid[0], y = part.centroid[1];
    // Centre depth 100 with a half depth of 30 puts the marker at 70, on the low-z side of the
    // box. Half widths of 20 and 30 give a dot size of 50.
    const int32_t z = Wrap32(int64_t(part.centroid[2]) - part.boxHalf[2]);
    const int32_t size = Wrap32(int64_t(part.boxHalf[0]) + part.boxHalf[1]);
    // The flags are tested one after another, so a single part can yield a marker of both
    // direction kinds, a dot and a point.
    if (part.flags & kPartDirection1) {
      full(n1, kMaxDirectionMarkers);
      DirectionMarker& m = kind1[n1++];
      m.position[0] = x;
      m.position[1] = y;
      // Direction markers keep the true centre depth; the shifted z is for dots and points.
      m.position[2] = part.centroid[2];
      Direction(part, kFaceDirection1, m);
    }
    if (part.flags & kPartDirection2) {
      full(n2, kMaxDirectionMarkers);
      DirectionMarker& m = kind2[n2++];
      m.position[0] = x;
      m.position[1] = y;
      m.position[2] = part.centroid[2];
      Direction(part, kFaceDirection2, m);
    }
    if (part.flags & kPartLightDot) {
      // The size flag chooses between the two dot lists and has no effect unless the light dot
      // flag is set too.
      if (part.flags & kPartSizedDot) {
        full(ns, kMaxOtherMarkers);
        sized[ns++] = SizedDot{{x, y, z}, size};
      } else {
        full(nd, kMaxOtherMarkers);
        dots[nd++] = PointMarker{{x, y, z}};
      }
    }
    if (part.flags & kPartPointMarker) {
      full(np, kMaxOtherMarkers);
      points[np++] = PointMarker{{x, y, z}};
    }
  }
  BodyMarkers& k = body.markers;
  k.direction1 = KeepList(engine, body, kind1, n1);
  k.direction1Count = n1;
  k.direction2 = KeepList(engine, body, kind2, n2);
  k.direction2Count = n2;
  k.points = KeepList(engine, body, points, np);
  k.pointCount = np;
  k.sizedDots = KeepList(engine, body, sized, ns);
  k.sizedDotCount = ns;
  k.dots = KeepList(engine, body, dots, nd);
  k.dotCount = nd;
}

}  // namespace b3d
