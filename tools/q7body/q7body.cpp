/*
 * Builds simple bodies in memory and writes any body as the bytes of a ".bob" file. The shape
 * functions place points with At, collect faces and hand both to OneMesh, then set the mesh's
 * header and, where needed, flags, bones and weights. WriteBob puts out the body's blocks in a set
 * order and calls WriteMesh for each mesh, both appending to one Out. Out also notes where each
 * count was written if the caller asks for it. Coordinates are fixed-point numbers scaled by kOne,
 * and faces refer to points by their index within the mesh.
 */
#include "q7body.h"

#include <cmath>
#include <numbers>

namespace q7body {
namespace {

// Collects the file in memory, high byte first: u16(0x1234) appends 0x12, then 0x34. The list of
// counts belongs to the caller and may be null, in which case nothing is noted.
class Out {
 public:
  explicit Out(std::vector<CountField>* counts) : counts_(counts) {}
  std::vector<uint8_t> bytes;
  // Copies exactly four characters and no NUL, so `t` must have at least four.
  void tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
  void u16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  void u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
  }
  void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
  void cstr(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  void count16(const std::string& what, size_t n) {
    // Noted before the number is written, so bytes.size() is the offset of the count field itself;
    // 2 is its width in bytes.
    if (counts_ != nullptr) counts_->push_back({what, bytes.size(), 2});
    // Only the low 16 bits are stored, so n has to stay at or below 65535.
    u16(static_cast<uint16_t>(n));
  }
  void count32(const std::string& what, size_t n) {
    if (counts_ != nullptr) counts_->push_back({what, bytes.size(), 4});
    u32(static_cast<uint32_t>(n));
  }

 private:
  std::vector<CountField>* counts_;
};

void WriteMesh(Out& o, const Mesh& m, size_t index) {
  const std::string at = "mesh " + std::to_string(index) + " ";
  o.u32(m.header);
  o.u32(m.flags);
  if (m.bones) {
    o.tag("BONE");
    o.count32(at + "bones", m.boneNames.size());
    for (const std::string& b : m.boneNames) o.cstr(b);
    o.tag("/BON");
  }
  o.tag("POIN");
  o.count32(at + "points", m.points.size());
  for (const Point& p : m.points) {
    // The mask goes first because it tells a reader which fields follow; points of one mesh may
    // differ in size. The order of the tests below is the order in the file, and the second pair
    // of texture coordinates is written only after a first one.
    o.u16(p.mask);
    if (p.mask & kPosition) {
      o.i32(p.x);
      o.i32(p.y);
      o.i32(p.z);
    }
    if (p.mask & kUv) {
      o.i32(p.u);
      o.i32(p.v);
      if (p.mask & kUv2) {
        o.i32(p.u2);
        o.i32(p.v2);
      }
    }
    if (p.mask & kNormal) {
      o.i32(p.nx);
      o.i32(p.ny);
      o.i32(p.nz);
    }
    if (p.mask & kShade) o.i32(p.shade);
  }
  o.tag("/POI");
  if (m.weights) {
    o.tag("WEIG");
    // Counts points, not weights: every point gets a list, even an empty one, because lists and
    // points are matched by position alone.
    o.count32(at + "weight points", m.points.size());
    for (size_t i = 0; i < m.points.size(); ++i) {
      const Point& p = m.points[i];
      o.count16(at + "weights of point " + std::to_string(i), p.weights.size());
      for (const auto& [bone, weight] : p.weights) {
        o.u16(bone);
        o.i32(weight);
      }
    }
    o.tag("/WEI");
  }
  o.tag("PART");
  o.count32(at + "parts", m.parts.size());
  for (size_t q = 0; q < m.parts.size(); ++q) {
    const Part& part = m.parts[q];
    o.u32(part.flags);
    o.count16(at + "groups of part " + std::to_string(q), part.groups.size());
    for (size_t g = 0; g < part.groups.size(); ++g) {
      const Group& group = part.groups[g];
      o.i32(group.material);
      o.count32(at + "faces of part " + std::to_string(q) + " group " + std::to_string(g),
                group.faces.size());
      for (const Face& f : group.faces) {
        o.u32(f.p[0]);
        o.u32(f.p[1]);
        o.u32(f.p[2]);
        o.u32(f.flags);
      }
    }
  }
  o.tag("/PAR");
}

// Rounds to the nearest step, so values such as 0.1 and -0.1 come out as exact opposites.
int32_t Fix(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

Point At(double x, double y, double z) {
  Point p;
  p.x = Fix(x);
  p.y = Fix(y);
  p.z = Fix(z);
  return p;
}

// Adds the triangle wound so that its normal points away from `centre`.
void Outward(std::vector<Face>& faces, const std::vector<Point>& pts, uint32_t a, uint32_t b,
             uint32_t c, const double centre[3], uint32_t flags = 0) {
  // Goes back from fixed point to plain units; products of the raw 32-bit coordinates could
  // overflow.
  auto d = [&](uint32_t i, int axis) {
    const Point& p = pts[i];
    return double(axis == 0 ? p.x : axis == 1 ? p.y : p.z) / kOne;
  };
  const double e1[3] = {d(b, 0) - d(a, 0), d(b, 1) - d(a, 1), d(b, 2) - d(a, 2)};
  const double e2[3] = {d(c, 0) - d(a, 0), d(c, 1) - d(a, 1), d(c, 2) - d(a, 2)};
  const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                       e1[0] * e2[1] - e1[1] * e2[0]};
  const double m[3] = {(d(a, 0) + d(b, 0) + d(c, 0)) / 3 - centre[0],
                       (d(a, 1) + d(b, 1) + d(c, 1)) / 3 - centre[1],
                       (d(a, 2) + d(b, 2) + d(c, 2)) / 3 - centre[2]};
  // n is the normal of a, b, c and m points from the centre to the middle of the triangle. A
  // negative product means the normal faces inwards, and swapping two corners turns it round.
  // Corners 0, 2, 6 of the cube's left side give n = (1, 0, 0) and m.x = -0.5, so they are stored
  // as 0, 6, 2.
  if (n[0] * m[0] + n[1] * m[1] + n[2] * m[2] < 0) std::swap(b, c);
  faces.push_back(Face{{a, b, c}, flags});
}

// Wraps the points and faces in the smallest full body: one mesh with one part with one group.
// Callers reach it afterwards as meshes[0] to set what differs.
Body OneMesh(const std::string& name, std::vector<Point> points, std::vector<Face> faces,
             int32_t material) {
  Body body;
  body.name = name;
  Mesh mesh;
  mesh.points = std::move(points);
  Part part;
  part.groups.push_back(Group{material, std::move(faces)});
  mesh.parts.push_back(std::move(part));
  body.meshes.push_back(std::move(mesh));
  return body;
}

// A small triangle around (x, y, z), facing +z, appended to `mesh` as a
// part of its own.
void MarkerPart(Mesh& mesh, uint32_t partFlags, uint32_t faceFlags, double x, double y,
                double z, int32_t material) {
  // Taken before the points are added, since faces index all points of the mesh: after the four of
  // a tetrahedron the first marker uses 4, 5 and 6.
  const auto first = static_cast<uint32_t>(mesh.points.size());
  const double h = 0.05;
  mesh.points.push_back(At(x - h, y - h, z));
  mesh.points.push_back(At(x + h, y - h, z));
  mesh.points.push_back(At(x, y + h, z));
  Part part;
  part.flags = partFlags;
  part.groups.push_back(Group{material, {Face{{first, first + 1, first + 2}, faceFlags}}});
  mesh.parts.push_back(std::move(part));
}

}  // namespace

// Blocks whose text is empty or whose switch is off are left out whole, tags included. If `counts`
// is given, each count field is appended to it with its name, offset and width, in file order; the
// list is not cleared first.
std::vector<uint8_t> WriteBob(const Body& body, std::vector<CountField>* counts) {
  Out o(counts);
  o.tag("BOB1");
  if (!body.info.empty()) {
    o.tag("INFO");
    o.cstr(body.info);
    o.tag("/INF");
  }
  if (!body.name.empty()) {
    o.tag("NAME");
    o.cstr(body.name);
    o.tag("/NAM");
  }
  if (body.version) {
    o.tag("VERS");
    o.u32(body.versionValue);
    o.tag("/VER");
  }
  if (body.sound) {
    o.tag("SND1");
    o.u32(body.soundValue);
    o.tag("/SND");
  }
  if (body.materialTable) {
    o.tag("MAT5");
    o.count32("materials", body.materials.size());
    for (const Material& m : body.materials) {
      for (int16_t v : m) o.u16(static_cast<uint16_t>(v));
    }
    o.tag("/MAT");
  }
  o.tag("BODY");
  o.count16("meshes", body.meshes.size());
  for (size_t i = 0; i < body.meshes.size(); ++i) WriteMesh(o, body.meshes[i], i);
  o.tag("/BOD");
  o.tag("/BOB");
  // Without the move the bytes would be copied, because a member of a local object is not moved on
  // return by itself.
  return std::move(o.bytes);
}

Material TableMaterial(int16_t record) {
  Material m{};
  m[1] = record;
  m[11] = -1;
  return m;
}

Body Tetrahedron(int32_t material) {
  std::vector<Point> p = {At(0, 0, 0), At(0.5, 0, 0), At(0, 0.5, 0), At(0, 0, 0.5)};
  // Wound by hand so that each normal points away from the opposite corner: 0, 2, 1 lies in the z
  // = 0 plane and faces -z, away from point 3.
  std::vector<Face> f = {Face{{0, 2, 1}}, Face{{0, 1, 3}}, Face{{0, 3, 2}}, Face{{1, 2, 3}}};
  Body b = OneMesh("tetrahedron", std::move(p), std::move(f), material);
  b.meshes[0].header = 100;
  return b;
}

Body Cube(int32_t material) {
  std::vector<Point> p;
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the corner: bit 0 is x, bit 1 y, bit 2 z, so 5 is (0.5, -0.5, 0.5).
    // Texture u follows x and v follows y, and the three sides that meet in a corner share its
    // point.
    p.push_back(At((i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5));
    p.back().mask = kPosition | kUv;
    p.back().u = (i & 1) ? kOne : 0;
    p.back().v = (i & 2) ? kOne : 0;
  }
  const double centre[3] = {0, 0, 0};
  std::vector<Face> f;
  // Each side: the four corners with one coordinate fixed.
  for (int axis = 0; axis < 3; ++axis) {
    for (int side = 0; side < 2; ++side) {
      std::vector<uint32_t> c;
      for (uint32_t i = 0; i < 8; ++i) {
        if (((i >> axis) & 1) == uint32_t(side)) c.push_back(i);
      }
      // c holds the corners in bit order; 0, 1, 3, 2 goes round the side.
      Outward(f, p, c[0], c[1], c[3], centre);
      Outward(f, p, c[0], c[3], c[2], centre);
    }
  }
  Body b = OneMesh("cube", std::move(p), std::move(f), material);
  b.meshes[0].header = 200;
  return b;
}

Body Sphere(int rings, int segments, int32_t material) {
  // Two rings leave one circle of points between the poles, and three segments are the fewest that
  // enclose a volume.
  if (rings < 2) rings = 2;
  if (segments < 3) segments = 3;
  std::vector<Point> p;
  p.push_back(At(0, 0.5, 0));
  for (int r = 1; r < rings; ++r) {
    const double lat = std::numbers::pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double lon = 2 * std::numbers::pi * s / segments;
      Point q = At(0.5 * std::sin(lat) * std::cos(lon), 0.5 * std::cos(lat),
                   0.5 * std::sin(lat) * std::sin(lon));
      q.mask = kPosition | kUv;
      q.u = Fix(double(s) / segments);
      q.v = Fix(double(r) / rings);
      p.push_back(q);
    }
  }
  p.push_back(At(0, -0.5, 0));
  const auto bottom = static_cast<uint32_t>(p.size() - 1);
  const double centre[3] = {0, 0, 0};
  std::vector<Face> f;
  // Point 0 is the top pole, hence the 1. The remainder closes the circle: with 12 segments
  // ring(2, 11) is 24 and ring(2, 12) is 13 again, the first point of that circle.
  auto ring = [&](int r, int s) {
    return static_cast<uint32_t>(1 + (r - 1) * segments + (s % segments));
  };
  for (int s = 0; s < segments; ++s) {
    Outward(f, p, 0, ring(1, s), ring(1, s + 1), centre);
    Outward(f, p, bottom, ring(rings - 1, s), ring(rings - 1, s + 1), centre);
  }
  // Joins each circle to the next one down with two triangles per segment. The poles already have
  // their caps, and with two rings there is nothing left to join.
  for (int r = 1; r + 1 < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      Outward(f, p, ring(r, s), ring(r + 1, s), ring(r + 1, s + 1), centre);
      Outward(f, p, ring(r, s), ring(r + 1, s + 1), ring(r, s + 1), centre);
    }
  }
  Body b = OneMesh("sphere", std::move(p), std::move(f), material);
  b.meshes[0].header = 1000;
  return b;
}

Body TwoBoneStrip(int32_t material) {
  std::vector<Point> p;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 2; ++row) {
      Point q = At(-0.5 + 0.5 * column, row == 0 ? -0.1 : 0.1, 0);
      // Bone 0 holds the left end, bone 1 the right, and the middle column follows both by half.
      // The weights of each point add up to kOne.
      if (column == 0) q.weights = {{0, kOne}};
      if (column == 1) q.weights = {{0, kOne / 2}, {1, kOne / 2}};
      if (column == 2) q.weights = {{1, kOne}};
      p.push_back(q);
    }
  }
  // Facing -z (see the header).
  std::vector<Face> f;
  for (uint32_t c = 0; c < 2; ++c) {
    // Points lie in columns of two, so column c starts at 2c: the first square uses 0 to 3, the
    // second 2 to 5, sharing the middle column.
    const uint32_t a = 2 * c;
    f.push_back(Face{{a, a + 3, a + 2}});
    f.push_back(Face{{a, a + 1, a + 3}});
  }
  Body b = OneMesh("strip", std::move(p), std::move(f), material);
  Mesh& m = b.meshes[0];
  m.header = 150;
  m.flags = 0x4;
  m.bones = true;
  // The order matters: the weights above name bones by their place in this list.
  m.boneNames = {"root", "tip"};
  m.weights = true;
  return b;
}

// Adds five marker triangles to the tetrahedron, each in a part of its own so that it can carry
// its own part flags; the last two set face flags as well. The result has 6 parts and 4 + 5 * 3 =
// 19 points, and keeps the tetrahedron's header.
Body MarkerBody(int32_t material) {
  Body b = Tetrahedron(material);
  b.name = "markers";
  Mesh& m = b.meshes[0];
  MarkerPart(m, 0x4000, 0, 0.25, 0.25, 0.5, material);
  MarkerPart(m, 0x4000 | 0x2000, 0, -0.25, 0.25, 0.5, material);
  MarkerPart(m, 0x1000, 0, 0, -0.25, 0.25, material);
  MarkerPart(m, 0x200, 0x20, 0, 0, 0.75, material);
  MarkerPart(m, 0x8000, 0x40, 0, 0, -0.75, material);
  return b;
}

}  // namespace q7body
