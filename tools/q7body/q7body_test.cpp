// The generators' bodies face outward: (p1 - p0) x (p2 - p0) of every face
// points away from its part (which, in the engine's left-handed space, is
// the side the renderer's default cull mode keeps), and their radii are
// world units.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "q7body.h"
#include "q7body_sample.h"

namespace q7body {
namespace {

struct V {
  double x, y, z;
};
V At(const Point& p) { return {p.x / double(kOne), p.y / double(kOne), p.z / double(kOne)}; }
V Minus(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V Cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr uint32_t kMarkerParts = 0x200 | 0x1000 | 0x2000 | 0x4000 | 0x8000;

// Faces of closed parts point away from the part's centre; faces of flat
// parts (the normal across every offset from that centre) away from the
// body's origin, and flat bodies through the origin toward -z.
void ExpectOutward(const Body& body, const std::string& what) {
  for (size_t m = 0; m < body.meshes.size(); ++m) {
    const Mesh& mesh = body.meshes[m];
    for (size_t q = 0; q < mesh.parts.size(); ++q) {
      const Part& part = mesh.parts[q];
      if (part.flags & kMarkerParts) continue;
      V centre{0, 0, 0};
      int corners = 0;
      for (const Group& g : part.groups) {
        for (const Face& f : g.faces) {
          for (uint32_t i : f.p) {
            const V p = At(mesh.points[i]);
            centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
            ++corners;
          }
        }
      }
      centre = {centre.x / corners, centre.y / corners, centre.z / corners};
      for (const Group& g : part.groups) {
        for (const Face& f : g.faces) {
          const V a = At(mesh.points[f.p[0]]), b = At(mesh.points[f.p[1]]), c = At(mesh.points[f.p[2]]);
          const V n = Cross(Minus(b, a), Minus(c, a));
          const V mid{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
          double out = Dot(n, Minus(mid, centre));
          if (std::abs(out) < 1e-9) out = Dot(n, mid);
          if (std::abs(out) < 1e-9) out = -n.z;  // flat through the origin: facing -z
          EXPECT_GT(out, 0) << what << " mesh " << m << " part " << q << " face " << f.p[0] << ","
                            << f.p[1] << "," << f.p[2];
        }
      }
    }
  }
}

TEST(Q7Body, GeneratedFacesPointOutOfTheirBodies) {
  ExpectOutward(Tetrahedron(), "tetrahedron");
  ExpectOutward(Cube(), "cube");
  ExpectOutward(Sphere(6, 8), "sphere");
  ExpectOutward(MarkerBody(), "markers");
  for (const auto& [id, body] : SampleBodies()) {
    if (id != 6) ExpectOutward(body, "sample body " + std::to_string(id));
  }
}

TEST(Q7Body, TheStripFacesACameraLookingAlongZ) {
  for (const Body& body : {TwoBoneStrip(), SampleBodies()[5].second}) {
    const Mesh& mesh = body.meshes[0];
    for (const Face& f : mesh.parts[0].groups[0].faces) {
      const V a = At(mesh.points[f.p[0]]), b = At(mesh.points[f.p[1]]), c = At(mesh.points[f.p[2]]);
      EXPECT_LT(Cross(Minus(b, a), Minus(c, a)).z, 0) << body.name;
    }
  }
}

TEST(Q7Body, RadiiAreWorldUnits) {
  EXPECT_EQ(Tetrahedron().meshes[0].header, 100u);
  EXPECT_EQ(Cube().meshes[0].header, 200u);
  EXPECT_EQ(Sphere(4, 4).meshes[0].header, 1000u);
  EXPECT_EQ(TwoBoneStrip().meshes[0].header, 150u);
  // The sample's ship has the size the sample's location gives it.
  EXPECT_EQ(SampleBodies()[0].second.meshes[0].header, 1500u);
}

}  // namespace
}  // namespace q7body
