/*
 * Parses the text form of a 3D body into a B3DBody and registers it with the engine. A cursor
 * walks the text strictly forwards while the reader takes the header and materials, then the
 * meshes, and finally sets the body-wide flags. Within a mesh, points come first, then bone
 * weights, then parts made of polygons; corners are welded into shared points in temporary vectors
 * before being copied into body memory. Malformed text ends the program through FatalExit, while a
 * mesh without extent merely drops the body. The file loader at the end finds the text by id and
 * passes it to the text loader.
 */
#include "b3d/bodies/text_body.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/tables/tokenizer.h"
#include "b3d/textures/materials.h"
#include "foundation/config.h"
#include "foundation/exit_hook.h"
#include "foundation/file.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "foundation/memory.h"
#include "foundation/packed_file.h"

namespace b3d {
namespace {

using foundation::FixMul;
using foundation::Wrap32;

constexpr int kExitBadData = 1;
constexpr int kExitNoMemory = 3;
// Three of these in a row end the point list. They are compared before the offset is added, so a
// point meant to land on -1 -1 -1 has to be written with a different offset.
constexpr int32_t kEndPoints = -1;
// Stands where a material number would: after a polygon it closes the part, and in place of a
// part's first material it closes the mesh's part list.
constexpr int32_t kEndPolygons = -99;
constexpr uint32_t kPartModuloUv = 0x2;
constexpr uint32_t kPartCentroidGiven = 0x4;
// These polygon bits come from the negated number that ends a corner list, and decide which
// further values follow it in the text.
constexpr uint32_t kPolygonValue = 0x10;
constexpr uint32_t kPolygonUv = 0x8;
constexpr uint32_t kPolygonUv2 = 0x80;
constexpr size_t kNameCapacity = 50;
constexpr size_t kBoneNameCapacity = 100;

[[noreturn]] void Bad() { foundation::FatalExit(kExitBadData); }

// The body being built; freed unless it was handed out, also when a limit
// ends the program through the exit hook's exception.
struct BodyGuard {
  B3DEngine& engine;
  B3DBody* body;
  ~BodyGuard() {
    if (body != nullptr) FreeBodyRecords(engine, body);
  }
};

struct Cursor {
  const char* p;
  const char* end;

  // Tests for null before skipping blanks, and treats a NUL as the end even when it lies before
  // end.
  bool more() const { return p != nullptr && *TokSkipBlanks(p) != '\0' && TokSkipBlanks(p) < end; }
  // A keyword at the cursor (after blanks): consumed when there.
  bool keyword(const char* word) {
    // This is a plain prefix match, so the keyword's colon matters: it is what keeps MATERIAL:
    // from matching MATERIAL2:.
    const char* at = TokSkipBlanks(p);
    const size_t n = std::strlen(word);
    if (std::strncmp(at, word, n) != 0) return false;
    p = at + n;
    return true;
  }
  bool peek(const char* word) const { return std::strncmp(TokSkipBlanks(p), word, std::strlen(word)) == 0; }
  // A failed read does not return: Bad ends the load, so callers can use the value unchecked.
  int32_t Int() {
    int32_t v = 0;
    p = TokReadInt(&v, p);
    if (p == nullptr) Bad();
    return v;
  }
  // An integer when one reads here; the cursor stays put otherwise.
  bool TryInt(int32_t& v) {
    const char* next = TokReadInt(&v, p);
    if (next == nullptr) return false;
    p = next;
    return true;
  }
  int32_t Fix() {
    int32_t v = 0;
    p = TokReadFixed(p, &v);
    if (p == nullptr) Bad();
    return v;
  }
  uint32_t Bits() {
    int32_t v = 0;
    p = TokReadBits(p, &v);
    if (p == nullptr) Bad();
    return static_cast<uint32_t>(v);
  }
  // The buffer is filled to at most capacity and then cut at its first NUL, so the string's length
  // is that of the field itself.
  std::string Field(size_t capacity) {
    std::string out(capacity, '\0');
    p = TokReadField(p, out.data(), capacity);
    out.resize(std::strlen(out.c_str()));
    return out;
  }
  bool Char(char c) {
    int found = 0;
    const char* next = TokExpectChar(p, c, &found);
    if (found) p = next;
    return found != 0;
  }
};

// Coordinates are 64-bit because a 32-bit value plus a 32-bit offset can exceed 32 bits, and
// scaling multiplies the sum by 65536 before dividing.
struct RawPoint {
  int64_t x, y, z;
  std::vector<BodyWeight> weights;
};

struct Corner {
  int32_t u = 0, v = 0, u2 = 0, v2 = 0;
};

// Polygon flags are part of the key, so corners at the same position in polygons with different
// flags are never merged.
struct WeldKey {
  int32_t x, y, z;
  uint32_t flags;
  bool operator==(const WeldKey&) const = default;
};
struct WeldHash {
  size_t operator()(const WeldKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t v : {static_cast<uint32_t>(k.x), static_cast<uint32_t>(k.y),
                       static_cast<uint32_t>(k.z), k.flags}) {
      h = (h ^ v) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

// The material is a registry index, or a position in the body's table when kBodyMaterialTable is
// set; -1 collects the untextured faces.
struct GroupWork {
  int32_t material;
  std::vector<BodyFace> faces;
};

// A polygon as read: it is added to its part once the part's flag word,
// which follows the polygons, is known.
struct PolygonWork {
  int32_t material = 0;
  int corners = 0;
  int32_t index[4] = {};
  uint32_t flags = 0;
  int32_t value = 0;
  Corner corner[4];
};

struct PartWork {
  uint32_t flags = kPartTranslucent;
  std::vector<GroupWork> groups;
  std::vector<PolygonWork> polygons;
};

struct MeshWork {
  std::vector<RawPoint> raw;
  std::vector<BodyPoint> points;
  // Runs parallel to points and holds addresses inside raw, so raw must not grow once welding has
  // begun. It lets welded points find the weights of the point they came from.
  std::vector<const RawPoint*> pointSource;
  std::unordered_map<WeldKey, std::vector<int32_t>, WeldHash> weld;
  std::vector<std::string> bones;
  bool weights = false;
  int32_t extents[3] = {0, 0, 0};
};

// Any index outside the registry gives null, including the -1 used for untextured faces and for
// materials without a record.
const MaterialRecord* Record(int32_t index) {
  if (index < 0 || index >= kMaterialCount) return nullptr;
  return &TextureRegistryInstance().records[static_cast<size_t>(index)];
}

bool Blended(int32_t registry) {
  const MaterialRecord* r = Record(registry);
  return r != nullptr && (r->flags & kMatBlended) != 0;
}

class TextBodyReader {
 public:
  TextBodyReader(B3DEngine& engine, B3DBody& body, Cursor cursor)
      : engine_(engine), body_(body), in_(cursor) {}

  // False when a mesh has no extent (all its points 0).
  bool read() {
    // The header has to come first because polygons look up their materials while the meshes are
    // being read.
    readHeader();
    bool first = true;
    while (in_.more()) {
      int32_t header = 0;
      // Text that does not read as an integer here ends the mesh list quietly instead of failing
      // the load.
      if (!in_.TryInt(header)) break;
      if (!readMesh(header, first)) return false;
      first = false;
    }
    finishBody();
    return true;
  }

  // The registry records the materials took, for a body that is dropped.
  void releaseMaterials() {
    for (const BodyMaterial& m : materials_) {
      // Materials of version 5 keep -1 here, since they never took a registry record and have none
      // to give back.
      if (m.v[kBmRegistry] >= 0) ReleaseMaterial(TextureRegistryInstance(), m.v[kBmRegistry]);
    }
  }

 private:
  void readHeader() {
    if (in_.keyword("NAME:")) {
      const std::string name = in_.Field(kNameCapacity);
      body_.name = Copy(name);
    }
    if (in_.keyword("SOUND:")) {
      body_.soundId = static_cast<int16_t>(in_.Int());
      body_.soundFlags = static_cast<int32_t>(in_.Bits());
      body_.soundValues[0] = in_.Int();
      body_.soundValues[1] = in_.Int();
      for (int32_t& v : body_.soundFixes) v = in_.Fix();
      body_.soundValues89[0] = static_cast<int16_t>(in_.Int());
      body_.soundValues89[1] = static_cast<int16_t>(in_.Int());
      body_.soundValues67[0] = in_.Int();
      body_.soundValues67[1] = in_.Int();
    }
    static const char* const kKeywords[] = {"MATERIAL:", "MATERIAL2:", "MATERIAL3:", "MATERIAL5:"};
    static const int kVersions[] = {1, 2, 3, 5};
    int version = 0;
    const char* keyword = nullptr;
    // Finds the one keyword present at the cursor, which fixes the version for the whole list. The
    // loop below stops at the first different keyword, so versions cannot be mixed.
    for (int i = 0; i < 4; ++i) {
      if (in_.peek(kKeywords[i])) {
        version = kVersions[i];
        keyword = kKeywords[i];
      }
    }
    if (keyword == nullptr) return;
    if (version == 5) body_.flags |= kBodyMaterialTable;
    while (in_.keyword(keyword)) {
      if (materials_.size() >= static_cast<size_t>(kTextBodyMaterials)) Bad();
      BodyMaterial m{};
      for (int i = 0; i < 11; ++i) m.v[i] = static_cast<int16_t>(in_.Int());
      // Later versions append fields to the earlier ones, so the reads must stay in this order.
      // Version 3 reads the version 2 fields first, and version 5 reads both sets before its own.
      if (version >= 2) {
        for (int i = kBmTransparency; i <= kBmParameter; ++i) m.v[i] = static_cast<int16_t>(in_.Int());
        if (in_.Int() != 0) m.v[kBmFlags] |= 2;
      }
      if (version >= 3) {
        if (in_.Int() != 0) m.v[kBmFlags] |= 0x10;
        if (in_.Int() != 0) m.v[kBmFlags] |= 8;
        for (int i = kBmFurther; i <= kBmSub2Parameter; ++i) m.v[i] = static_cast<int16_t>(in_.Int());
      }
      if (version == 5) {
        m.v[kBmSecondTexture] = static_cast<int16_t>(in_.Int());
        m.v[kBmVersion5] = static_cast<int16_t>(in_.Int());
        // Version 5 takes its registry index straight from the texture field, so no record is
        // looked up or added and this slot stays -1.
        m.v[kBmRegistry] = -1;
      } else {
        m.v[kBmRegistry] = -1;
        FindOrAddMaterial(TextureRegistryInstance(), m);
      }
      materials_.push_back(m);
    }
  }

  char* Copy(const std::string& text) {
    // The extra byte is for the terminator, which is not written here; the copy relies on
    // BodyAlloc handing out zeroed memory.
    auto* out = static_cast<char*>(BodyAlloc(engine_, body_, text.size() + 1));
    std::memcpy(out, text.data(), text.size());
    return out;
  }

  // Reads one whole mesh into temporary storage and adds it to the body once its flag word has
  // been read. The header number means a radius for the first mesh and a threshold for later ones.
  bool readMesh(int32_t header, bool first) {
    MeshWork mesh;
    if (in_.keyword("BONES:")) {
      const int32_t n = in_.Int();
      // The count is bounded by the characters left in the text, so a nonsensical number stops
      // here instead of driving a huge loop.
      if (n < 0 || n > in_.end - in_.p) Bad();
      for (int32_t b = 0; b < n; ++b) mesh.bones.push_back(in_.Field(kBoneNameCapacity));
    }
    if (!readPoints(mesh)) return false;
    if (in_.keyword("WEIGHTS:")) readWeights(mesh);
    std::vector<PartWork> parts;
    std::vector<int32_t> centroids;
    // An @ replaces this offset rather than adding to it, and it carries on into later parts of
    // the same mesh. After @ 100, corner index 5 means raw point 105.
    int32_t indexOffset = 0;
    for (;;) {
      if (in_.Char('@')) indexOffset = in_.Int();
      // The first material is read before the polygon loop, so a part always has at least one
      // polygon. A mesh with one part thus closes with -99, the part's flags, an optional centroid
      // index, -99 and the mesh's flags.
      int32_t material = in_.Int();
      if (material == kEndPolygons) break;
      if (parts.size() >= static_cast<size_t>(kTextBodyParts)) foundation::FatalExit(kExitNoMemory);
      parts.emplace_back();
      PartWork& part = parts.back();
      for (;;) {
        readPolygon(mesh, part, material, indexOffset);
        if (in_.Char('@')) indexOffset = in_.Int();
        material = in_.Int();
        if (material == kEndPolygons) break;
      }
      // The flag word comes after the polygons but decides how they are
      // welded (texture coordinates modulo 1.0); translucency is the
      // materials' alone, whatever the word says.
      part.flags = in_.Bits() | kPartTranslucent;
      for (const PolygonWork& polygon : part.polygons) addPolygon(mesh, part, polygon);
      part.polygons.clear();
      int32_t centroid = -1;
      if (part.flags & kPartCentroidGiven) {
        centroid = in_.Int();
        // The index is checked against the raw points and does not have the @ offset added, unlike
        // polygon corners.
        if (centroid < 0 || centroid >= static_cast<int32_t>(mesh.raw.size())) Bad();
      }
      centroids.push_back(centroid);
    }
    const uint32_t flags = in_.Bits();
    BodyMesh& out = addMesh();
    out.flags = flags;
    if (first) {
      out.radius = foundation::Units(header);  // world units
      out.threshold = kFirstMeshThreshold;
    } else {
      // Later meshes share the first one's radius, which is why the first mesh has to be in the
      // array already.
      out.radius = body_.meshes[0]->radius;
      out.threshold = header;
    }
    buildMesh(mesh, parts, centroids, out);
    return true;
  }

  // A new mesh, at once in the body's array so that a limit met while it
  // is filled frees it with the body.
  BodyMesh& addMesh() {
    const auto before = static_cast<size_t>(body_.meshCount);
    // The count is kept in an int16_t, so this stops before it could wrap.
    if (before >= static_cast<size_t>(INT16_MAX)) Bad();
    auto** meshes = static_cast<BodyMesh**>(BodyAlloc(engine_, body_, sizeof(BodyMesh*) * (before + 1)));
    for (size_t m = 0; m < before; ++m) meshes[m] = body_.meshes[m];
    if (body_.meshes != nullptr) {
      foundation::MemFree(body_.meshes);
      // The old array is freed directly, so its bytes must come off both the body's and the
      // engine's totals. Growing from two meshes to three gives back the size of two pointers.
      body_.bytes -= static_cast<uint32_t>(sizeof(BodyMesh*) * before);
      AddBodyMemory(engine_, -static_cast<int32_t>(sizeof(BodyMesh*) * before));
    }
    body_.meshes = meshes;
    auto* mesh = static_cast<BodyMesh*>(BodyAlloc(engine_, body_, sizeof(BodyMesh)));
    mesh->body = &body_;
    mesh->shareCount = 1;
    body_.meshes[before] = mesh;
    // Raised only after the pointer is stored, so a failure in the allocations above never leaves
    // a counted slot without a mesh.
    body_.meshCount = static_cast<int16_t>(before + 1);
    return *mesh;
  }

  bool readPoints(MeshWork& mesh) {
    int64_t offset[3] = {0, 0, 0};
    int64_t most[3] = {0, 0, 0};
    for (;;) {
      if (in_.Char('@')) {
        // The new offset replaces the previous one and applies to the points that follow, until
        // the next @.
        for (int64_t& o : offset) o = in_.Int();
      }
      const int32_t x = in_.Int(), y = in_.Int(), z = in_.Int();
      if (x == kEndPoints && y == kEndPoints && z == kEndPoints) break;
      if (mesh.raw.size() + 1 >= static_cast<size_t>(kTextBodyPoints) + 1)
        foundation::FatalExit(kExitNoMemory);
      RawPoint p{x + offset[0], y + offset[1], z + offset[2], {}};
      most[0] = std::max<int64_t>(most[0], std::llabs(p.x));
      most[1] = std::max<int64_t>(most[1], std::llabs(p.y));
      most[2] = std::max<int64_t>(most[2], std::llabs(p.z));
      mesh.raw.push_back(std::move(p));
    }
    const int64_t scale = std::max({most[0], most[1], most[2]});
    // An empty point list also ends up here. Returning now avoids dividing by zero below.
    if (scale == 0) return false;
    // Into the unit cube, by the largest extent of the three.
    for (RawPoint& p : mesh.raw) {
      // One common divisor keeps the proportions. With largest extents of 200, 100 and 50 the
      // scale is 200, so x = -50 becomes -16384, or -0.25 in 16.16, and the stored extents are
      // 65536, 32768 and 16384.
      p.x = p.x * 65536 / scale;
      p.y = p.y * 65536 / scale;
      p.z = p.z * 65536 / scale;
    }
    for (int a = 0; a < 3; ++a) mesh.extents[a] = static_cast<int32_t>(most[a] * 65536 / scale);
    return true;
  }

  // Reads a list of bone and weight pairs for each raw point, in point order, each list ended by
  // -1. The integer before the lists and the one after each list are read to keep the cursor in
  // step, and then dropped.
  void readWeights(MeshWork& mesh) {
    in_.Int();
    mesh.weights = true;
    for (RawPoint& p : mesh.raw) {
      for (;;) {
        const int32_t bone = in_.Int();
        if (bone == -1) break;
        if (p.weights.size() >= static_cast<size_t>(kTextBodyWeights)) Bad();
        if (bone < 0 || bone >= static_cast<int32_t>(mesh.bones.size())) Bad();
        p.weights.push_back({bone, in_.Fix()});
      }
      in_.Int();
    }
  }

  // The registry record (or table position) and translucency of a
  // polygon's material; negative: untextured.
  int32_t resolveMaterial(PartWork& part, int32_t number) {
    // Returns before the translucency test, so an untextured polygon leaves the part's translucent
    // bit as it was.
    if (number < 0) {
      part.flags |= kPartUntextured;
      return -1;
    }
    int32_t registry = -1, groupMaterial = -1;
    // With a material table the polygon's number is a position in the list; otherwise it is
    // matched against each material's own number, and the first match wins.
    if (body_.flags & kBodyMaterialTable) {
      if (number >= static_cast<int32_t>(materials_.size())) Bad();
      registry = materials_[static_cast<size_t>(number)].v[kBmTexture];
      groupMaterial = number;
    } else {
      const auto it = std::find_if(materials_.begin(), materials_.end(),
                                   [&](const BodyMaterial& m) { return m.v[kBmNumber] == number; });
      if (it == materials_.end()) Bad();
      registry = it->v[kBmRegistry];
      groupMaterial = registry;
    }
    // A single textured polygon whose material is not blended clears the bit for the whole part.
    // Nothing sets it again, so the polygon order does not matter.
    if (!Blended(registry)) part.flags &= ~kPartTranslucent;
    return groupMaterial;
  }

  // Returns the index of a point for this corner, sharing an existing one where allowed. Sharing
  // needs equal position and flags, and texture coordinates that differ by at most 1 in 16.16
  // units: u of 32768 and 32769 can share, 32768 and 32770 cannot.
  int32_t weldCorner(MeshWork& mesh, const RawPoint& raw, const Corner& c, uint32_t flags) {
    const WeldKey key{static_cast<int32_t>(raw.x), static_cast<int32_t>(raw.y),
                      static_cast<int32_t>(raw.z), flags};
    std::vector<int32_t>& same = mesh.weld[key];
    // With flags 0 every corner gets a point of its own, which lets shade store a flat normal
    // without touching neighbouring polygons.
    if (flags != 0) {
      for (int32_t i : same) {
        const BodyPoint& p = mesh.points[static_cast<size_t>(i)];
        if (std::llabs(int64_t{p.u} - c.u) <= 1 && std::llabs(int64_t{p.v} - c.v) <= 1 &&
            std::llabs(int64_t{p.u2} - c.u2) <= 1 && std::llabs(int64_t{p.v2} - c.v2) <= 1)
          return i;
      }
    }
    if (mesh.points.size() >= static_cast<size_t>(kTextBodyPoints)) Bad();
    BodyPoint p{};
    p.x = key.x;
    p.y = key.y;
    p.z = key.z;
    p.u = c.u;
    p.v = c.v;
    p.u2 = c.u2;
    p.v2 = c.v2;
    // The polygon's flags are kept in the shade field; all polygons sharing this point have the
    // same ones, because they are part of the key.
    p.shade = static_cast<int32_t>(flags);
    const auto index = static_cast<int32_t>(mesh.points.size());
    mesh.points.push_back(p);
    mesh.pointSource.push_back(&raw);
    same.push_back(index);
    return index;
  }

  // Reads one polygon without welding it. Corner indices run until a negative number, which both
  // ends the list and carries the flags.
  void readPolygon(MeshWork& mesh, PartWork& part, int32_t material, int32_t indexOffset) {
    if (part.polygons.size() + 1 >= static_cast<size_t>(kTextBodyPolygons) + 1) Bad();
    PolygonWork polygon;
    polygon.material = material;
    int& corners = polygon.corners;
    int32_t v = 0;
    for (;;) {
      v = in_.Int();
      if (v < 0) break;
      if (corners == 4) Bad();
      const int64_t i = int64_t{v} + indexOffset;
      if (i < 0 || i >= static_cast<int64_t>(mesh.raw.size())) Bad();
      polygon.index[corners++] = static_cast<int32_t>(i);
    }
    // Two corners are accepted, but such a polygon has no value or coordinates in the text. Its
    // points are still welded later, and it yields no face.
    if (corners < 2) Bad();
    // Negated in 64 bits so that INT32_MIN does not overflow, then bit 0 is dropped. An end mark
    // of -1 gives flags 0, and -25 gives 24, or 0x18: a value and texture coordinates follow.
    polygon.flags = static_cast<uint32_t>(-int64_t{v}) & ~1u;
    const uint32_t flags = polygon.flags;
    if (corners >= 3) {
      if (flags & kPolygonValue) polygon.value = in_.Int();
      if (flags & kPolygonUv) {
        for (int k = 0; k < corners; ++k) {
          corner_[k].u = in_.Fix();
          corner_[k].v = in_.Fix();
        }
      }
      for (int k = 0; k < corners; ++k) {
        if (flags & kPolygonUv2) {
          corner_[k].u2 = in_.Fix();
          corner_[k].v2 = in_.Fix();
        } else {
          // Without a second set of coordinates the first set is used for both, so the second
          // never lags behind.
          corner_[k].u2 = corner_[k].u;
          corner_[k].v2 = corner_[k].v;
        }
      }
    }
    // Corners without coordinates of their own keep what was read last.
    std::copy(corner_, corner_ + 4, polygon.corner);
    part.polygons.push_back(polygon);
  }

  // Welds a polygon's corners into the mesh's points and fans it into its
  // material's face group.
  void addPolygon(MeshWork& mesh, PartWork& part, const PolygonWork& polygon) {
    const int corners = polygon.corners;
    const uint32_t flags = polygon.flags;
    const int32_t groupMaterial = resolveMaterial(part, polygon.material);
    GroupWork* group = nullptr;
    // Groups are looked up by resolved material, so different material numbers that lead to the
    // same registry record share one group.
    for (GroupWork& g : part.groups) {
      if (g.material == groupMaterial) group = &g;
    }
    if (group == nullptr) {
      if (part.groups.size() >= static_cast<size_t>(kTextBodyGroups)) Bad();
      part.groups.push_back({groupMaterial, {}});
      group = &part.groups.back();
    }
    int32_t welded[4];
    for (int k = 0; k < corners; ++k) {
      Corner c = polygon.corner[k];
      if (part.flags & kPartModuloUv) {
        // Keeps the fraction only: 1.25 (81920) becomes 0.25 (16384), and -0.25 (-16384) becomes
        // 0.75 (49152). It has to happen before welding, so that corners a whole texture repeat
        // apart can share a point.
        c.u &= 0xFFFF;
        c.v &= 0xFFFF;
        c.u2 &= 0xFFFF;
        c.v2 &= 0xFFFF;
      }
      welded[k] = weldCorner(mesh, mesh.raw[static_cast<size_t>(polygon.index[k])], c, flags);
    }
    // The fan starts at the first corner: a quad 0 1 2 3 becomes 0 1 2 and 0 2 3, both carrying
    // the polygon's value.
    for (int k = 2; k < corners; ++k) {
      if (group->faces.size() >= static_cast<size_t>(kTextBodyGroupFaces)) Bad();
      BodyFace face{{welded[0], welded[k - 1], welded[k]}, static_cast<uint32_t>(polygon.value)};
      group->faces.push_back(face);
      shade(mesh, face, flags);
    }
  }

  // Works out the face normal as the cross product of two edges from the first corner. It must run
  // after the corners are welded, because it writes the normal into the shared points.
  static void shade(MeshWork& mesh, const BodyFace& face, uint32_t flags) {
    BodyPoint* p[3] = {&mesh.points[static_cast<size_t>(face.p[0])],
                       &mesh.points[static_cast<size_t>(face.p[1])],
                       &mesh.points[static_cast<size_t>(face.p[2])]};
    // Coordinates lie between -1.0 and 1.0 after scaling, so an edge component is at most 2.0, or
    // 131072.
    const int32_t ax = Wrap32(int64_t(p[1]->x) - p[0]->x), ay = Wrap32(int64_t(p[1]->y) - p[0]->y),
                  az = Wrap32(int64_t(p[1]->z) - p[0]->z);
    const int32_t bx = Wrap32(int64_t(p[2]->x) - p[0]->x), by = Wrap32(int64_t(p[2]->y) - p[0]->y),
                  bz = Wrap32(int64_t(p[2]->z) - p[0]->z);
    int32_t n[3] = {Wrap32(int64_t(FixMul(ay, bz)) - FixMul(az, by)),
                    Wrap32(int64_t(FixMul(az, bx)) - FixMul(ax, bz)),
                    Wrap32(int64_t(FixMul(ax, by)) - FixMul(ay, bx))};
    foundation::VectorNormalize3(n[0], n[1], n[2]);
    for (int i = 0; i < 3; ++i) {
      BodyPoint& q = *p[i];
      // Flat polygons overwrite the normal. In a quad the two corners used by both triangles
      // therefore keep the second triangle's normal.
      if (flags == 0) {
        q.nx = n[0];
        q.ny = n[1];
        q.nz = n[2];
        continue;
      }
      // Smooth polygons add their normal weighted by the angle at the corner, so a wide corner
      // counts for more than a narrow one. The sum stays unnormalised until buildMesh.
      const int32_t angle = CornerAngle(q, *p[(i + 1) % 3], *p[(i + 2) % 3]);
      q.nx = Wrap32(int64_t{q.nx} + FixMul(n[0], angle));
      q.ny = Wrap32(int64_t{q.ny} + FixMul(n[1], angle));
      q.nz = Wrap32(int64_t{q.nz} + FixMul(n[2], angle));
    }
  }

  // Copies the temporary mesh into body memory. Points and weights have to be in place before the
  // parts, because the bone palettes read them through the finished mesh.
  void buildMesh(MeshWork& mesh, std::vector<PartWork>& parts, const std::vector<int32_t>& centroids,
                 BodyMesh& out) {
    // Turns the angle-weighted sums into unit normals, which is only possible once all polygons
    // have been added.
    for (BodyPoint& p : mesh.points) foundation::VectorNormalize3(p.nx, p.ny, p.nz);
    out.pointCount = static_cast<int32_t>(mesh.points.size());
    out.points = static_cast<BodyPoint*>(BodyAlloc(engine_, body_, sizeof(BodyPoint) * mesh.points.size()));
    if (!mesh.points.empty())
      std::memcpy(out.points, mesh.points.data(), sizeof(BodyPoint) * mesh.points.size());
    for (int a = 0; a < 3; ++a) out.extents[a] = mesh.extents[a];
    out.boneCount = static_cast<int32_t>(mesh.bones.size());
    if (!mesh.bones.empty()) {
      out.boneNames = static_cast<char**>(BodyAlloc(engine_, body_, sizeof(char*) * mesh.bones.size()));
      for (size_t b = 0; b < mesh.bones.size(); ++b) out.boneNames[b] = Copy(mesh.bones[b]);
    }
    if (mesh.weights) {
      weightsRead_ = true;
      out.flags |= kMeshWeights;
      const size_t n = mesh.points.size();
      out.weightCounts = static_cast<int16_t*>(BodyAlloc(engine_, body_, sizeof(int16_t) * n));
      out.weights = static_cast<BodyWeight**>(BodyAlloc(engine_, body_, sizeof(BodyWeight*) * n));
      for (size_t i = 0; i < n; ++i) {
        // Corners welded from the same raw point each get their own copy of its weights.
        const std::vector<BodyWeight>& w = mesh.pointSource[i]->weights;
        out.weightCounts[i] = static_cast<int16_t>(w.size());
        out.mostWeights = std::max<int32_t>(out.mostWeights, static_cast<int32_t>(w.size()));
        out.weights[i] = static_cast<BodyWeight*>(BodyAlloc(engine_, body_, sizeof(BodyWeight) * w.size()));
        if (!w.empty()) std::memcpy(out.weights[i], w.data(), sizeof(BodyWeight) * w.size());
      }
    }
    out.parts = static_cast<BodyPart**>(BodyAlloc(engine_, body_, sizeof(BodyPart*) * parts.size()));
    out.partCount = static_cast<int16_t>(parts.size());
    for (size_t q = 0; q < parts.size(); ++q) {
      PartWork& work = parts[q];
      auto* part = static_cast<BodyPart*>(BodyAlloc(engine_, body_, sizeof(BodyPart)));
      out.parts[q] = part;
      part->mesh = &out;
      part->flags = work.flags;
      part->shareCount = 1;
      part->groups = static_cast<FaceGroup*>(BodyAlloc(engine_, body_, sizeof(FaceGroup) * work.groups.size()));
      part->groupCount = static_cast<int16_t>(work.groups.size());
      for (size_t g = 0; g < work.groups.size(); ++g) {
        FaceGroup& group = part->groups[g];
        const GroupWork& from = work.groups[g];
        group.material = from.material;
        // A table position has to be turned into the registry index of its texture before the
        // blended test, just as resolveMaterial does.
        const int32_t registry = (body_.flags & kBodyMaterialTable) && from.material >= 0
                                     ? materials_[static_cast<size_t>(from.material)].v[kBmTexture]
                                     : from.material;
        group.translucent = Blended(registry) ? 1 : 0;
        group.faceCount = static_cast<int32_t>(from.faces.size());
        group.faces = static_cast<BodyFace*>(BodyAlloc(engine_, body_, sizeof(BodyFace) * from.faces.size()));
        if (!from.faces.empty())
          std::memcpy(group.faces, from.faces.data(), sizeof(BodyFace) * from.faces.size());
        if (out.boneCount > 0) bonePalette(out, group);
      }
      // The centroid is taken from the scaled raw points, so it is in the same unit cube as the
      // mesh's points.
      partGeometry(*part, centroids[q] >= 0 ? &mesh.raw[static_cast<size_t>(centroids[q])] : nullptr);
    }
  }

  // Numbers the bones a face group really uses. The first pass marks them with 0, the second
  // replaces the marks by consecutive numbers, and -1 stays for the rest: with five bones of which
  // 1 and 4 are used, the map is -1 0 -1 -1 1 and bonesUsed is 2.
  void bonePalette(const BodyMesh& mesh, FaceGroup& group) {
    group.boneMap = static_cast<int32_t*>(
        BodyAlloc(engine_, body_, sizeof(int32_t) * static_cast<size_t>(mesh.boneCount)));
    for (int32_t b = 0; b < mesh.boneCount; ++b) group.boneMap[b] = -1;
    if (mesh.weightCounts != nullptr) {
      for (int32_t f = 0; f < group.faceCount; ++f) {
        for (int32_t corner : group.faces[f].p) {
          for (int32_t k = 0; k < mesh.weightCounts[corner]; ++k) {
            // A bone listed with weight 0 takes no place in the palette.
            if (mesh.weights[corner][k].weight != 0) group.boneMap[mesh.weights[corner][k].bone] = 0;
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

  static void partGeometry(BodyPart& part, const RawPoint* centroid) {
    if (centroid != nullptr) {
      part.centroid[0] = static_cast<int32_t>(centroid->x);
      part.centroid[1] = static_cast<int32_t>(centroid->y);
      part.centroid[2] = static_cast<int32_t>(centroid->z);
    } else {
      B3D_PartCentre(part, part.centroid);
    }
    B3D_PartBox(part);
  }

  void finishBody() {
    for (int16_t m = 0; m < body_.meshCount; ++m) {
      if (body_.meshes[m]->flags & kMeshUntextured) body_.flags |= kBodyUntextured;
    }
    body_.materialCount = static_cast<int32_t>(materials_.size());
    body_.materials =
        static_cast<BodyMaterial*>(BodyAlloc(engine_, body_, sizeof(BodyMaterial) * materials_.size()));
    for (size_t i = 0; i < materials_.size(); ++i) {
      const BodyMaterial& m = materials_[i];
      body_.materials[i] = m;
      const MaterialRecord* record = Record(m.v[kBmRegistry]);
      // The second sub-material wins over the first for one material, and may come from the
      // material itself or from its registry record. Different materials can still set both body
      // flags.
      if (m.v[kBmSub2] != 0 || (record != nullptr && record->subMaterial2[0] > 0)) {
        body_.flags |= kBodySubMaterial2;
      } else if (m.v[kBmSub1] != 0) {
        body_.flags |= kBodySubMaterial1;
      }
    }
    if (weightsRead_) body_.flags |= kBodyBones;
  }

  B3DEngine& engine_;
  B3DBody& body_;
  Cursor in_;
  std::vector<BodyMaterial> materials_;
  // The texture coordinates read last. They outlive the polygon, part and mesh, because a polygon
  // without coordinates takes these over.
  Corner corner_[4];
  bool weightsRead_ = false;
};

}  // namespace

B3DBody* B3D_LoadBodyText(B3DEngine& engine, int32_t id, const char* text, size_t size) {
  if (text == nullptr || id == INT32_MAX) return nullptr;
  // The copy stops at the first NUL or at size, and guarantees the terminator that the scanning
  // functions run up to.
  const std::string copy(text, strnlen(text, size));
  BodyGuard guard{engine, NewBody(engine, id)};
  TextBodyReader reader(engine, *guard.body, Cursor{copy.c_str(), copy.c_str() + copy.size()});
  if (!reader.read()) {
    // The guard frees the body's memory on return, but the registry records have to be given back
    // here, while the reader still has the material list.
    reader.releaseMaterials();
    return nullptr;
  }
  B3DBody* body = guard.body;
  // Ownership ends here, so the guard no longer frees the body that is about to be registered and
  // returned.
  guard.body = nullptr;
  RegisterBody(engine, body);
  return body;
}

B3DBody* B3D_LoadBodyText(B3DEngine& engine, int32_t id) {
  std::string path;
  void* file = nullptr;
  if (engine.host.packedTables) {
    path = BodyFileName(id, "pbd");
    file = foundation::LoadPackedFile(path);
  }
  // Also reached when a packed file was wanted but not found. The path then names the plain file,
  // and that is the name recorded below.
  if (file == nullptr) {
    path = BodyFileName(id, "bod");
    file = foundation::LoadFile(path, 0);
  }
  if (file == nullptr) return nullptr;
  const auto size = static_cast<size_t>(foundation::LoadFileSize());
  foundation::HashTable* table = engine.loadedFiles[1];
  if ((engine.flags & kEngineRecordFiles) != 0 && table != nullptr) {
    if (char* name = foundation::ReplaceString(nullptr, path.c_str())) {
      // The name stored earlier under this id is taken out and freed before the new one goes in,
      // so loading a body again does not leak it.
      foundation::MemFree(foundation::HashRemove(table, id));
      foundation::HashSet(table, id, name);
    }
  }
  // The last byte is the text's terminator; the writers end every file
  // with a spare line feed for it.
  auto* text = static_cast<char*>(file);
  // A file of 100 bytes has byte 99 overwritten and is passed on with a length of 99. An empty
  // file is left untouched and passed with length 0.
  if (size > 0) text[size - 1] = '\0';
  B3DBody* body = B3D_LoadBodyText(engine, id, text, size > 0 ? size - 1 : 0);
  // The text loader works on its own copy and the body holds copies of its strings, so nothing
  // points into the file any more.
  foundation::MemFree(file);
  return body;
}

}  // namespace b3d
