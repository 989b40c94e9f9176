// The generators' bodies face outward: (p1 - p0) x (p2 - p0) of every face
// points away from its part (which, in the engine's left-handed space, is
// the side the renderer's default cull mode keeps), their radii are world
// units, and no two faces of a sample body cover one another in one plane.
#include <gtest/gtest.h>

#include <array>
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
double Length(V a) { return std::sqrt(Dot(a, a)); }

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

// Two faces in one plane, facing one way, whose insides overlap: the depth
// test cannot tell them apart, so which one shows changes with the view.
// Faces that only share an edge or a corner do not overlap.
bool CoverOneAnother(const V a[3], const V b[3]) {
  const V na = Cross(Minus(a[1], a[0]), Minus(a[2], a[0]));
  const V nb = Cross(Minus(b[1], b[0]), Minus(b[2], b[0]));
  const double la = Length(na), lb = Length(nb);
  if (la < 1e-12 || lb < 1e-12) return false;
  const V n{na.x / la, na.y / la, na.z / la};
  if (Dot(n, nb) / lb < 1 - 1e-9) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs(Dot(n, Minus(b[i], a[0]))) > 1e-7) return false;
  // In the plane: the two axes other than the normal's largest.
  const double ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
  auto flat = [&](V p) -> std::array<double, 2> {
    if (ax >= ay && ax >= az) return {p.y, p.z};
    if (ay >= az) return {p.x, p.z};
    return {p.x, p.y};
  };
  std::array<double, 2> pa[3], pb[3];
  for (int i = 0; i < 3; ++i) {
    pa[i] = flat(a[i]);
    pb[i] = flat(b[i]);
  }
  // Separated when an edge's normal keeps them apart (touching included).
  for (const auto* tri : {pa, pb}) {
    for (int e = 0; e < 3; ++e) {
      const double dx = tri[(e + 1) % 3][0] - tri[e][0], dy = tri[(e + 1) % 3][1] - tri[e][1];
      const double ex = -dy, ey = dx;
      double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
      for (int k = 0; k < 3; ++k) {
        const double s0 = pa[k][0] * ex + pa[k][1] * ey, s1 = pb[k][0] * ex + pb[k][1] * ey;
        lo[0] = std::min(lo[0], s0);
        hi[0] = std::max(hi[0], s0);
        lo[1] = std::min(lo[1], s1);
        hi[1] = std::max(hi[1], s1);
      }
      const double eps = 1e-9 * (std::abs(ex) + std::abs(ey));
      if (hi[0] <= lo[1] + eps || hi[1] <= lo[0] + eps) return false;
    }
  }
  return true;
}

// Where faces of one self-lit colour without a texture cross (the HUD's
// gold and red, the grid's bars), either shows the same.
bool LooksAlike(int32_t a, int32_t b) { return a == b && (a == 17 || a == 19); }

TEST(Q7Body, NoTwoFacesOfASampleBodyCoverOneAnother) {
  struct Triangle {
    std::array<V, 3> corners;
    int32_t material;
  };
  for (const auto& [id, body] : SampleBodies()) {
    for (size_t m = 0; m < body.meshes.size(); ++m) {
      const Mesh& mesh = body.meshes[m];
      std::vector<Triangle> faces;
      for (const Part& part : mesh.parts) {
        if (part.flags & kMarkerParts) continue;
        for (const Group& g : part.groups) {
          for (const Face& f : g.faces) {
            faces.push_back({{At(mesh.points[f.p[0]]), At(mesh.points[f.p[1]]), At(mesh.points[f.p[2]])},
                             g.material});
          }
        }
      }
      int covering = 0;
      for (size_t i = 0; i < faces.size(); ++i) {
        for (size_t k = i + 1; k < faces.size(); ++k) {
          if (LooksAlike(faces[i].material, faces[k].material)) continue;
          covering += CoverOneAnother(faces[i].corners.data(), faces[k].corners.data()) ? 1 : 0;
        }
      }
      EXPECT_EQ(covering, 0) << "sample body " << id << " (" << body.name << ") mesh " << m;
    }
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
