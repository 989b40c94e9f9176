/*
 * Turns a body description held in memory into the text of a body file, or into the packed bytes
 * of that same text, and builds two ready descriptions, a pyramid and a cube. The builders fill a
 * TextBody; WriteBod walks it once, from name to meshes, appending to one string, and WritePbd
 * packs what WriteBod returns. Nothing is checked on the way: list lengths, indices and flags go
 * out as given.
 */
#include "q7body_text.h"

#include <algorithm>

#include <span>

#include "catalog_tool.h"
#include "q7tab.h"

namespace q7body {
namespace {

std::string Int(int64_t v) { return std::to_string(v) + ";"; }
std::string Fix(int32_t v) { return q7tab::FixedText(v) + ";"; }
// Binary digits from the highest set bit down: 10 gives "1010;". Leading zeros are skipped while
// `out` is empty, so 0 leaves it empty and needs its own "0".
std::string Bits(uint32_t v) {
  std::string out;
  for (int b = 31; b >= 0; --b) {
    if (!out.empty() || (v >> b) & 1) out += ((v >> b) & 1) ? '1' : '0';
  }
  return (out.empty() ? "0" : out) + ";";
}

}  // namespace

std::string WriteBod(const TextBody& body) {
  std::string t;
  if (!body.name.empty()) t += "NAME:" + body.name + ";\n";
  if (body.sound) {
    const auto& s = body.soundValues;
    // The place in the array decides the notation: value 1 goes out as binary digits, values 4 to
    // 6 as fixed-point numbers, the rest as whole numbers.
    t += "SOUND:" + Int(s[0]) + Bits(static_cast<uint32_t>(s[1])) + Int(s[2]) + Int(s[3]) +
         Fix(s[4]) + Fix(s[5]) + Fix(s[6]) + Int(s[7]) + Int(s[8]) + Int(s[9]) + Int(s[10]) + "\n";
  }
  const std::string keyword = body.materialVersion == 1
                                  ? "MATERIAL:"
                                  : "MATERIAL" + std::to_string(body.materialVersion) + ":";
  for (const std::vector<int32_t>& m : body.materials) {
    t += keyword;
    for (int32_t v : m) t += Int(v);
    t += "\n";
  }
  for (const TextMesh& mesh : body.meshes) {
    t += Int(mesh.header) + "\n";
    if (!mesh.bones.empty()) {
      t += "BONES:" + Int(static_cast<int64_t>(mesh.bones.size()));
      for (const std::string& b : mesh.bones) t += b + ";";
      t += "\n";
    }
    for (const auto& p : mesh.points) t += Int(p[0]) + Int(p[1]) + Int(p[2]) + "\n";
    t += "-1;-1;-1;\n";
    if (mesh.weights) {
      t += "WEIGHTS:0;\n";
      // An empty list still writes its closing "-1;0;", so the lists stay in step with the points.
      for (const auto& list : mesh.pointWeights) {
        for (const auto& [bone, w] : list) t += Int(bone) + Fix(w);
        t += "-1;0;\n";
      }
    }
    for (const TextPart& part : mesh.parts) {
      if (part.hasOffset) t += "@" + Int(part.indexOffset);
      for (const TextPolygon& poly : part.polygons) {
        t += Int(poly.material);
        for (int32_t c : poly.corners) t += Int(c);
        // The | 1 keeps the word from being 0, so it is always negative and differs from a corner
        // index: flags 0 give -1, flags 8 give -9. It is widened before the negation because an
        // unsigned 32-bit 9 would turn into 4294967287.
        t += Int(-static_cast<int64_t>(poly.flags | 1));
        // A polygon of two corners ends at its flag word, even when its flags ask for a value or
        // coordinates.
        if (poly.corners.size() >= 3) {
          if (poly.flags & 0x10) t += Int(poly.value);
          if (poly.flags & 8)
            for (const auto& [u, v] : poly.uv) t += Fix(u) + Fix(v);
          if (poly.flags & 0x80)
            for (const auto& [u, v] : poly.uv2) t += Fix(u) + Fix(v);
        }
        t += "\n";
      }
      t += "-99;" + Bits(part.flags);
      if (part.flags & 4) t += Int(part.centroid);
      t += "\n";
    }
    // The same "-99;" that closes a part closes the mesh, so two such lines in a row follow the
    // last part.
    t += "-99;" + Bits(mesh.flags) + "\n";
  }
  t += "\n";
  return t;
}

std::vector<uint8_t> WritePbd(const TextBody& body) {
  const std::string text = WriteBod(body);
  return q7cat::PackBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TextBody TextBeacon(int32_t record) {
  TextBody body;
  body.name = "beacon";
  body.materialVersion = 5;
  // Number, the registry record, white ambient and diffuse, then the
  // values of the fifth version, all 0.
  std::vector<int32_t> material = {0, record, 255, 255, 255, 255, 255, 255, 0, 0, 0};
  material.resize(25, 0);
  body.materials = {material};
  TextMesh mesh;
  mesh.header = 120;
  mesh.points = {{-100, -100, -100}, {100, -100, -100}, {100, -100, 100}, {-100, -100, 100},
                 {0, 100, 0}};
  const int32_t centre[3] = {0, -20, 0};
  // Takes the normal from the first three corners and compares it with the way from `centre`, a
  // point inside the pyramid, to the first corner. Face {0, 1, 4} has the normal (0, -20000,
  // 40000) and gives -2,400,000, so it becomes {0, 4, 1}; the first corner keeps its place.
  const auto outward = [&](std::vector<int32_t> c) {
    const auto& a = mesh.points[static_cast<size_t>(c[0])];
    const auto& b = mesh.points[static_cast<size_t>(c[1])];
    const auto& d = mesh.points[static_cast<size_t>(c[2])];
    const int64_t e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const int64_t e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    const int64_t n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
    const int64_t away = n[0] * (a[0] - centre[0]) + n[1] * (a[1] - centre[1]) +
                         n[2] * (a[2] - centre[2]);
    if (away < 0) std::reverse(c.begin() + 1, c.end());
    return c;
  };
  TextPart part;
  part.flags = 2;  // texture coordinates modulo 1.0
  const auto add = [&](std::vector<int32_t> corners) {
    TextPolygon poly;
    poly.material = 0;
    // Turned before the coordinates are given, since those go by place in the final order, not by
    // point.
    poly.corners = outward(std::move(corners));
    poly.flags = 8;
    // u 1.0, 1.5, 2.0, 2.5 round the face: 0 and 0.5 once taken modulo 1.0.
    for (size_t k = 0; k < poly.corners.size(); ++k)
      poly.uv.push_back({static_cast<int32_t>((2 + k) * 32768), static_cast<int32_t>(k < 2 ? 0 : 65536)});
    part.polygons.push_back(poly);
  };
  add({0, 1, 2, 3});
  add({0, 1, 4});
  add({1, 2, 4});
  add({2, 3, 4});
  add({3, 0, 4});
  mesh.parts.push_back(part);
  body.meshes.push_back(mesh);
  return body;
}

TextBody TextCube(bool textured) {
  TextBody body;
  body.name = "cube";
  if (textured) body.materials = {{1, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0}};
  TextMesh mesh;
  mesh.header = 100;
  // The bits of i choose the signs of x, y and z: point 5 is (100, -100, 100). The face table
  // below relies on this numbering.
  for (int i = 0; i < 8; ++i)
    mesh.points.push_back({(i & 1) ? 100 : -100, (i & 2) ? 100 : -100, (i & 4) ? 100 : -100});
  // Each face counter-clockwise seen from outside.
  const int32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                               {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  TextPart part;
  for (const auto& f : faces) {
    TextPolygon poly;
    poly.material = textured ? 1 : -1;
    poly.corners.assign(f, f + 4);
    part.polygons.push_back(poly);
  }
  mesh.parts.push_back(part);
  body.meshes.push_back(mesh);
  return body;
}

}  // namespace q7body
