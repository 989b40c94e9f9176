#include "q7body_sample.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "circle.h"

namespace q7body {
namespace {

// Registry records of the sample's surfaces (textured 300-319, glows
// 120-149, translucent 400-419).
constexpr int32_t kHull = 300;
constexpr int32_t kStation = 301;
constexpr int32_t kPlanet = 302;
constexpr int32_t kRock = 303;
constexpr int32_t kGate = 304;
constexpr int32_t kGlow = 120;
constexpr int32_t kDust = 400;
constexpr int32_t kRayModel = 1;  // the occlusion ray: solid, never drawn
constexpr int32_t kSignPage = 67;  // a self-lit page of 160 x 120 at the font scale
constexpr int32_t kBanner = 305;
constexpr int32_t kEngineGlow = 122;  // additive
constexpr int32_t kRayGlow = 121;     // bright along its middle
constexpr int32_t kBoltGlow = 130;
constexpr int32_t kMissileGlow = 131;
constexpr int32_t kCanopy = 401;      // translucent
constexpr int32_t kPlates = 700;      // environment sub-material 701, bump map 702
// The lens flares' sprites (self-lit, additive): a core glow, a ring, a
// star of streaks, a wide halo, a hexagonal ghost, a thin ring and a dot.
// The galaxy map: self-lit blue and gold, and the name plates' page.
constexpr int32_t kMapLabel = 18;
constexpr int32_t kMapCurrent = 17;
constexpr int32_t kMapPlatePage = 340;
constexpr int32_t kFlareGlow = 123;
constexpr int32_t kFlareRing = 124;
constexpr int32_t kFlareStar = 125;
constexpr int32_t kFlareHalo = 126;
constexpr int32_t kFlareGhost = 127;
constexpr int32_t kFlareThinRing = 128;
constexpr int32_t kFlareDot = 129;
// Texture animations: a loop over textures 139 and 140 every 500 ms, and
// movie 2's first 1.64 s and the rest of it up to 4.8 s, drawn into page 90.
constexpr int32_t kBlinkAnimation = 24;
constexpr int32_t kMovieOpening = 16;
constexpr int32_t kMovieRest = 17;

int32_t Fix(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }

// A body material naming registry record `record` with its colours (0-255),
// transparency and self-illumination in percent and specular power.
Material Surface(int16_t record, int16_t ambient, int16_t diffuse, int16_t specular,
                 int16_t transparency = 0, int16_t selfLit = 0, int16_t power = 20) {
  Material m = TableMaterial(record);
  for (int i = 0; i < 3; ++i) {
    m[2 + i] = ambient;
    m[5 + i] = diffuse;
    m[8 + i] = specular;
  }
  m[12] = transparency;
  m[13] = selfLit;
  m[14] = power;
  m[15] = 100;  // the specular colour as given
  return m;
}

// A box from `lo` to `hi` with four points of its own per side, so that
// every side shows the whole texture and is lit flat. `sideMaterial(axis)`
// gives the group of the sides across an axis (0 x, 1 y, 2 z); the faces go
// to one part, a group per material.
Part Box(Mesh& mesh, const double lo[3], const double hi[3], int32_t (*sideMaterial)(int axis)) {
  Part part;
  for (int axis = 0; axis < 3; ++axis) {
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    for (int side = 0; side < 2; ++side) {
      const auto first = static_cast<uint32_t>(mesh.points.size());
      for (int corner = 0; corner < 4; ++corner) {
        const int ca = corner & 1, cb = corner >> 1;
        double xyz[3];
        xyz[axis] = side ? hi[axis] : lo[axis];
        xyz[a] = ca ? hi[a] : lo[a];
        xyz[b] = cb ? hi[b] : lo[b];
        Point p;
        p.mask = kPosition | kUv;
        p.x = Fix(xyz[0]);
        p.y = Fix(xyz[1]);
        p.z = Fix(xyz[2]);
        p.u = ca ? kOne : 0;
        p.v = cb ? kOne : 0;
        mesh.points.push_back(p);
      }
      // The side's normal points along +axis on the high side: the faces are
      // wound the way Outward winds them (see q7body.h).
      const int32_t material = sideMaterial(axis);
      Group* group = nullptr;
      for (Group& g : part.groups) {
        if (g.material == material) group = &g;
      }
      if (group == nullptr) {
        part.groups.push_back(Group{material, {}});
        group = &part.groups.back();
      }
      // Corners 0, 1, 3, 2 go round the side; a + b order gives +axis.
      uint32_t c[4] = {first, first + 1, first + 3, first + 2};
      if (side == 0) std::swap(c[1], c[3]);
      group->faces.push_back(Face{{c[0], c[1], c[2]}});
      group->faces.push_back(Face{{c[0], c[2], c[3]}});
    }
  }
  return part;
}

// A small triangle part at (x, y, z) facing +z or -z.
void Mark(Mesh& mesh, uint32_t partFlags, uint32_t faceFlags, double x, double y, double z,
          int32_t material, bool back = false) {
  const auto first = static_cast<uint32_t>(mesh.points.size());
  const double h = 0.03;
  for (const auto& [px, py] : {std::pair{x - h, y - h}, std::pair{x + h, y - h}, std::pair{x, y + h}}) {
    Point p;
    p.x = Fix(px);
    p.y = Fix(py);
    p.z = Fix(z);
    mesh.points.push_back(p);
  }
  Part part;
  part.flags = partFlags;
  Face f{{first, first + 1, first + 2}, faceFlags};
  if (back) std::swap(f.p[1], f.p[2]);
  part.groups.push_back(Group{material, {f}});
  mesh.parts.push_back(std::move(part));
}

void Scale(Body& b, double sx, double sy, double sz) {
  for (Mesh& m : b.meshes) {
    for (Point& p : m.points) {
      p.x = Fix(p.x / double(kOne) * sx);
      p.y = Fix(p.y / double(kOne) * sy);
      p.z = Fix(p.z / double(kOne) * sz);
    }
  }
}

// The ship's body materials.
enum ShipMaterial : int32_t { kShipHull, kShipPlates, kShipCanopy, kShipGlow };

Body Ship() {
  Body b;
  b.name = "sample ship";
  b.materialTable = true;
  b.materials = {
      Surface(kHull, 90, 255, 128),
      // Bump-mapped plates whose colour under the bump pass is the
      // environment sub-material's texture.
      [] {
        Material m = Surface(kPlates, 90, 255, 200, 0, 0, 30);
        m[18] = kPlates + 1;
        m[19] = 64;
        m[20] = kPlates + 2;
        m[21] = 32;
        return m;
      }(),
      Surface(kCanopy, 60, 220, 255, 45),
      Surface(kEngineGlow, 0, 255, 0, 0, 100),
  };
  Mesh m;
  m.header = 1500;
  m.flags = 0x10;
  // The hull: textured sides, nose and tail, bump-mapped plates above and
  // below.
  const double lo[3] = {-0.3, -0.15, -0.8}, hi[3] = {0.3, 0.15, 0.8};
  m.parts.push_back(Box(m, lo, hi, [](int axis) -> int32_t { return axis == 1 ? kShipPlates : kShipHull; }));
  // The canopy: a translucent box over the front of the hull.
  const double clo[3] = {-0.12, 0.15, 0.2}, chi[3] = {0.12, 0.27, 0.6};
  m.parts.push_back(Box(m, clo, chi, [](int) -> int32_t { return kShipCanopy; }));
  // The engines' glow: an additive square behind each engine, facing back.
  Part glow;
  glow.groups.push_back(Group{kShipGlow, {}});
  for (double x : {-0.15, 0.15}) {
    const auto first = static_cast<uint32_t>(m.points.size());
    for (const auto& [dx, dy, u, v] : {std::array<double, 4>{-0.12, -0.1, 0, 1}, std::array<double, 4>{0.12, -0.1, 1, 1},
                                       std::array<double, 4>{0.12, 0.1, 1, 0}, std::array<double, 4>{-0.12, 0.1, 0, 0}}) {
      Point p;
      p.mask = kPosition | kUv;
      p.x = Fix(x + dx);
      p.y = Fix(dy);
      p.z = Fix(-0.82);
      p.u = Fix(u);
      p.v = Fix(v);
      m.points.push_back(p);
    }
    // Seen from behind (-z): normal -z.
    glow.groups[0].faces.push_back(Face{{first, first + 2, first + 1}});
    glow.groups[0].faces.push_back(Face{{first, first + 3, first + 2}});
  }
  m.parts.push_back(std::move(glow));
  // The cockpit: a kind-2 direction marker at the nose looking ahead.
  Mark(m, 0x8000, 0x40, 0, 0.1, 0.75, kShipHull);
  // Two laser mounts: kind-1 direction markers on the wings.
  Mark(m, 0x200, 0x20, -0.3, 0, 0.5, kShipHull);
  Mark(m, 0x200, 0x20, 0.3, 0, 0.5, kShipHull);
  // Engine light dots and a position light.
  Mark(m, 0x4000 | 0x2000, 0, -0.15, 0, -0.8, kShipGlow, true);
  Mark(m, 0x4000 | 0x2000, 0, 0.15, 0, -0.8, kShipGlow, true);
  Mark(m, 0x4000, 0, 0, 0.16, 0, kShipGlow);
  b.meshes.push_back(std::move(m));
  // A less detailed mesh for distance: the hull alone.
  Mesh far;
  far.header = 20;
  far.parts.push_back(Box(far, lo, hi, [](int) -> int32_t { return kShipHull; }));
  b.meshes.push_back(std::move(far));
  return b;
}

// A two-bone banner: a textured strip whose far half follows the tip bone.
Body Banner() {
  Body b = TwoBoneStrip(kBanner);
  b.name = "sample banner";
  for (Point& p : b.meshes[0].points) {
    p.mask = kPosition | kUv;
    p.u = p.x + kOne / 2;
    p.v = p.y > 0 ? 0 : kOne;
  }
  return b;
}

Body Station() {
  Body b = Sphere(8, 12, kStation);
  Scale(b, 1.0, 0.4, 1.0);
  b.name = "sample station";
  b.meshes[0].header = 4000;
  b.meshes[0].flags = 0x10;
  Mesh& m = b.meshes[0];
  Mark(m, 0x1000, 0, 0, 0, 0.5, kStation);  // the dock
  for (int i = 0; i < 4; ++i) {
    const auto [x, z] = tools::OnCircle(i, 4, 0.5);
    Mark(m, 0x4000, 0, x, 0.25, z, kGlow);
  }
  return b;
}

// The harbour: a station at the game's scale (a radius of 45,000 world
// units, some 200 m), a flattened ball with a ring of rim lights (light
// dots) on its upper face, and a coarse ball for its second level of
// detail, drawn once it shows smaller than 200 screen units. The lights,
// a quarter of its size each, stand 0.7 of it out, so that none reaches
// past the body: its total size, and so its radius in space, stays 45,000.
constexpr uint32_t kHarbourRadius = 45000;
constexpr uint32_t kHarbourFarThreshold = 200;
Body Harbour() {
  Body b = Sphere(12, 16, kStation);
  Scale(b, 1.0, 0.35, 1.0);
  b.name = "sample harbour";
  b.meshes[0].header = kHarbourRadius;
  b.meshes[0].flags = 0x10;
  for (int i = 0; i < 8; ++i) {
    const auto [x, z] = tools::OnCircle(i, 8, 0.7);
    Mark(b.meshes[0], 0x4000, 0, x, 0.26, z, kGlow);
  }
  Body far = Sphere(4, 6, kStation);
  Scale(far, 1.0, 0.35, 1.0);
  far.meshes[0].header = kHarbourFarThreshold;
  b.meshes.push_back(far.meshes[0]);
  return b;
}

Body Planet() {
  Body b = Sphere(16, 24, kPlanet);
  b.name = "sample planet";
  b.meshes[0].header = 60000;
  Body low = Sphere(6, 8, kPlanet);
  low.meshes[0].header = 30;
  b.meshes.push_back(low.meshes[0]);
  return b;
}

Body Asteroid() {
  Body b = Sphere(6, 9, kRock);
  b.name = "sample asteroid";
  b.meshes[0].header = 4000;
  b.meshes[0].flags = 0x10;
  // Fixed bumps instead of a random generator: the file never changes.
  int i = 0;
  for (Point& p : b.meshes[0].points) {
    const double k = 0.8 + 0.2 * ((i * 7) % 5) / 4.0;
    p.x = Fix(p.x / double(kOne) * k);
    p.y = Fix(p.y / double(kOne) * k);
    p.z = Fix(p.z / double(kOne) * k);
    ++i;
  }
  return b;
}

Body Gate() {
  // Four beams round an opening, each a flattened cube. The side beams
  // run between the top and bottom ones: beams overlapping at the corners
  // would show the one or the other of two faces in one plane as the view
  // moves.
  Body b;
  b.name = "sample gate";
  Mesh mesh;
  mesh.header = 20000;
  mesh.flags = 0x10;
  struct Beam {
    double cx, cy, sx, sy;
  };
  for (const Beam& beam : {Beam{0, 0.45, 1.0, 0.1}, Beam{0, -0.45, 1.0, 0.1},
                           Beam{0.45, 0, 0.1, 0.8}, Beam{-0.45, 0, 0.1, 0.8}}) {
    Body c = Cube(kGate);
    Mesh& cm = c.meshes[0];
    const auto first = static_cast<uint32_t>(mesh.points.size());
    for (Point p : cm.points) {
      p.x = Fix(beam.cx + p.x / double(kOne) * beam.sx);
      p.y = Fix(beam.cy + p.y / double(kOne) * beam.sy);
      p.z = Fix(p.z / double(kOne) * 0.1);
      mesh.points.push_back(p);
    }
    Part part = cm.parts[0];
    for (Face& f : part.groups[0].faces) {
      for (uint32_t& index : f.p) index += first;
    }
    mesh.parts.push_back(part);
  }
  b.meshes.push_back(mesh);
  return b;
}

Body Quad(const char* name, int32_t material, double w, double h, int32_t radius) {
  Body b;
  b.name = name;
  Mesh mesh;
  mesh.header = static_cast<uint32_t>(radius);
  for (const auto& [x, y, u, v] : {std::array<double, 4>{-w, -h, 0, 1}, std::array<double, 4>{w, -h, 1, 1},
                                   std::array<double, 4>{w, h, 1, 0}, std::array<double, 4>{-w, h, 0, 0}}) {
    Point p;
    p.mask = kPosition | kUv;
    p.x = Fix(x);
    p.y = Fix(y);
    p.u = Fix(u);
    p.v = Fix(v);
    mesh.points.push_back(p);
  }
  Part part;
  // Facing -z, as flat generated bodies do (see q7body.h).
  part.groups.push_back(Group{material, {Face{{0, 2, 1}}, Face{{0, 3, 2}}}});
  mesh.parts.push_back(part);
  b.meshes.push_back(mesh);
  return b;
}

// An axis-aligned box from `lo` to `hi`, its faces appended to `mesh`'s
// one part.
void AddBox(Mesh& mesh, const double lo[3], const double hi[3]) {
  const Body cube = Cube(0);
  const auto first = static_cast<uint32_t>(mesh.points.size());
  for (Point p : cube.meshes[0].points) {
    p.mask = kPosition;
    p.x = Fix(p.x > 0 ? hi[0] : lo[0]);
    p.y = Fix(p.y > 0 ? hi[1] : lo[1]);
    p.z = Fix(p.z > 0 ? hi[2] : lo[2]);
    mesh.points.push_back(p);
  }
  for (Face f : cube.meshes[0].parts[0].groups[0].faces) {
    for (uint32_t& index : f.p) index += first;
    mesh.parts[0].groups[0].faces.push_back(f);
  }
}

// The galaxy map's sector label: a blue ball, and as its second level of
// detail (a sector in state 2) a gold one. The map fixes the level; the
// second mesh's threshold 0 keeps the engine from choosing it by size.
Body MapLabel() {
  Body b = Sphere(6, 10, kMapLabel);
  b.name = "map label";
  b.meshes[0].header = 12;
  Body gold = Sphere(6, 10, kMapCurrent);
  gold.meshes[0].header = 0;
  b.meshes.push_back(gold.meshes[0]);
  return b;
}

// A gate's connection on the map: a gold bar 40 units along x.
Body MapConnection() {
  Body b = Cube(kMapCurrent);
  Scale(b, 1.0, 0.08, 0.08);
  b.name = "map connection";
  b.meshes[0].header = 40;
  return b;
}

// A name plate of plate row `row`: a strip 70 units wide at the size the
// map gives it (20,000), facing -z, showing the middle half of that row
// of the plates' page (256 x 180 pixels, 15 rows each), where the map
// centres the sector's name, as wide against its height as that half.
// The whole row on a plate that fits between the labels would show the
// name's letters some 7 pixels high on a 1024 x 768 screen, too small to
// read; its middle half shows them twice as high, and the sample's names
// are far narrower than it.
Body MapPlate(int row) {
  constexpr double kPlateSize = 20000.0;
  constexpr double kHalfWidth = 35 / kPlateSize;
  constexpr double kShown = 0.5;  // of the row's 256 pixels
  Body b = Quad("map plate", kMapPlatePage, kHalfWidth, kHalfWidth * 15 / (256 * kShown), 0);
  b.meshes[0].header = 20000;
  for (Point& p : b.meshes[0].points) {
    p.u = Fix(p.u != 0 ? 0.5 + kShown / 2 : 0.5 - kShown / 2);
    p.v = Fix((15.0 * row + (p.v != 0 ? 15.0 : 0.0)) / 180.0);
  }
  return b;
}

// The ray of the flare occlusion test: a thin solid from its origin along
// +z to 1.0, so that an instance of size L reaches L units ahead.
Body Ray() {
  Body b;
  b.name = "ray";
  Mesh mesh;
  mesh.header = 1;
  mesh.flags = 0x10;
  mesh.parts.emplace_back();
  mesh.parts[0].groups.push_back(Group{kRayModel, {}});
  const double lo[3] = {-0.0005, -0.0005, 0}, hi[3] = {0.0005, 0.0005, 1};
  AddBox(mesh, lo, hi);
  b.meshes.push_back(std::move(mesh));
  return b;
}

// The fight's bodies are given in world units: a point `units` from the
// centre of a body drawn `size` units large lies at units / size of it.
double Far(double units, double size) { return units / size; }

// An axis-aligned box of `material` from `lo` to `hi` (world units, on a
// body drawn `size` units large) appended to `mesh` as a part of its own.
void FarBox(Mesh& mesh, const double lo[3], const double hi[3], double size, int32_t material) {
  double flo[3], fhi[3];
  for (int i = 0; i < 3; ++i) {
    flo[i] = Far(lo[i], size);
    fhi[i] = Far(hi[i], size);
  }
  Part part = Box(mesh, flo, fhi, [](int) -> int32_t { return 0; });
  for (Group& g : part.groups) g.material = material;
  mesh.parts.push_back(std::move(part));
}

// The gunship: radius 2,000, a hull 600 wide and 1,600 long, a canopy,
// two engine glows behind, and two guns (kind-1 direction markers) on the
// wings 300 units out and 400 ahead (marker x size).
constexpr int32_t kGunshipRadius = 2000;
Body Gunship() {
  Body b;
  b.name = "sample gunship";
  Mesh m;
  m.header = kGunshipRadius;
  m.flags = 0x10;
  const double lo[3] = {-300, -140, -800}, hi[3] = {300, 140, 800};
  FarBox(m, lo, hi, kGunshipRadius, kHull);
  const double clo[3] = {-120, 140, 200}, chi[3] = {120, 260, 550};
  FarBox(m, clo, chi, kGunshipRadius, kCanopy);
  for (double x : {-150.0, 150.0}) {
    const double glo[3] = {x - 90, -80, -840}, ghi[3] = {x + 90, 80, -800};
    FarBox(m, glo, ghi, kGunshipRadius, kEngineGlow);
  }
  const double gx = 300.0 / kGunshipRadius, gz = 400.0 / kGunshipRadius;
  Mark(m, 0x200, 0x20, -gx, 0, gz, kHull);
  Mark(m, 0x200, 0x20, gx, 0, gz, kHull);
  b.meshes.push_back(std::move(m));
  return b;
}

// A shot: a glowing box `halfWidth` across x and y and `halfLength` along
// +z (the way it flies), of radius `radius` world units (its header, as
// every body's). Beams and rays are stretched along z by the engine.
Body Shot(const char* name, int32_t material, double halfWidth, double halfLength, int32_t radius) {
  Body b;
  b.name = name;
  Mesh mesh;
  mesh.header = static_cast<uint32_t>(radius);
  const double lo[3] = {-halfWidth, -halfWidth, -halfLength}, hi[3] = {halfWidth, halfWidth, halfLength};
  FarBox(mesh, lo, hi, radius, material);
  b.meshes.push_back(std::move(mesh));
  return b;
}

// A missile: a hull box 100 long with a glowing tail, of radius 120 (the
// simulation makes its reach 20 times that).
Body Missile() {
  Body b = Shot("sample missile", kHull, 10, 50, 120);
  const double lo[3] = {-15, -15, -58}, hi[3] = {15, 15, -50};
  FarBox(b.meshes[0], lo, hi, 120, kMissileGlow);
  return b;
}

// A slow freighter: a long hull with a cargo pod on either side and a
// bridge on top.
Body Freighter() {
  Body b;
  b.name = "sample freighter";
  Mesh m;
  m.header = 2000;
  m.flags = 0x10;
  const double lo[3] = {-0.18, -0.14, -0.9}, hi[3] = {0.18, 0.14, 0.9};
  m.parts.push_back(Box(m, lo, hi, [](int) -> int32_t { return kHull; }));
  for (double side : {-1.0, 1.0}) {
    const double plo[3] = {side < 0 ? -0.5 : 0.18, -0.2, -0.6}, phi[3] = {side < 0 ? -0.18 : 0.5, 0.2, 0.5};
    m.parts.push_back(Box(m, plo, phi, [](int axis) -> int32_t { return axis == 1 ? kGate : kRock; }));
  }
  const double blo[3] = {-0.1, 0.14, -0.8}, bhi[3] = {0.1, 0.3, -0.55};
  m.parts.push_back(Box(m, blo, bhi, [](int) -> int32_t { return kStation; }));
  b.meshes.push_back(std::move(m));
  return b;
}

// The dock's doorway: a frame round an opening 1,600 units wide and 960
// high (x +-0.5, y +-0.3 of its size), its leaves sliding in it.
Body Doorway() {
  Body b;
  b.name = "sample doorway";
  Mesh m;
  m.header = 1600;
  m.flags = 0x10;
  const double beams[4][2][3] = {{{-0.62, 0.3, -0.08}, {0.62, 0.42, 0.08}},
                                 {{-0.62, -0.42, -0.08}, {0.62, -0.3, 0.08}},
                                 {{-0.62, -0.3, -0.08}, {-0.5, 0.3, 0.08}},
                                 {{0.5, -0.3, -0.08}, {0.62, 0.3, 0.08}}};
  for (const auto& beam : beams)
    m.parts.push_back(Box(m, beam[0], beam[1], [](int) -> int32_t { return kGate; }));
  b.meshes.push_back(std::move(m));
  return b;
}

// A door leaf: half the doorway's opening (800 by 960 units).
Body DoorLeaf() {
  Body b;
  b.name = "sample door leaf";
  Mesh m;
  m.header = 800;
  m.flags = 0x10;
  const double lo[3] = {-0.5, -0.6, -0.03}, hi[3] = {0.5, 0.6, 0.03};
  m.parts.push_back(Box(m, lo, hi, [](int axis) -> int32_t { return axis == 2 ? kHull : kGate; }));
  b.meshes.push_back(std::move(m));
  return b;
}

// --- The cockpit's interior and HUD ------------------------------------------------

// Run-time pages: the message page shown by the panel screen, and the gauge
// page whose strip (rows 159 to 191 of 256) carries the text ticker.
constexpr int32_t kMessagePage = 61;
constexpr int32_t kGaugePage = 65;
constexpr double kTickerTop = 159.0 / 256, kTickerBottom = 192.0 / 256;
constexpr int32_t kHudGold = 17;   // self-lit
constexpr int32_t kHudRed = 19;    // partly self-lit
constexpr int32_t kPanelGrey = 14;
constexpr int32_t kConsole = 916;

struct Rect {
  double x0, y0, x1, y1;
  int32_t material;
  double u0 = 0, v0 = 0, u1 = 1, v1 = 1;  // the texture's part shown
};

// A flat body facing -z (toward the cockpit's camera) of rectangles given
// in units of its size, one group per material; `radius` its size in
// world units.
Body Flat(const char* name, const std::vector<Rect>& rects, double radius) {
  Body b;
  b.name = name;
  Mesh mesh;
  mesh.header = static_cast<uint32_t>(std::lround(radius));
  Part part;
  for (const Rect& r : rects) {
    const auto first = static_cast<uint32_t>(mesh.points.size());
    for (const auto& [x, y, u, v] :
         {std::array<double, 4>{r.x0, r.y0, r.u0, r.v1}, std::array<double, 4>{r.x1, r.y0, r.u1, r.v1},
          std::array<double, 4>{r.x1, r.y1, r.u1, r.v0}, std::array<double, 4>{r.x0, r.y1, r.u0, r.v0}}) {
      Point p;
      p.mask = kPosition | kUv;
      p.x = Fix(x);
      p.y = Fix(y);
      p.u = Fix(u);
      p.v = Fix(v);
      mesh.points.push_back(p);
    }
    Group* group = nullptr;
    for (Group& g : part.groups) {
      if (g.material == r.material) group = &g;
    }
    if (group == nullptr) {
      part.groups.push_back(Group{r.material, {}});
      group = &part.groups.back();
    }
    group->faces.push_back(Face{{first, first + 2, first + 1}});
    group->faces.push_back(Face{{first, first + 3, first + 2}});
  }
  mesh.parts.push_back(std::move(part));
  b.meshes.push_back(std::move(mesh));
  return b;
}

// Four bars round the box (x0, y0)-(x1, y1), `t` thick, outside it.
std::vector<Rect> Bezel(double x0, double y0, double x1, double y1, double t, int32_t material) {
  return {Rect{x0 - t, y1, x1 + t, y1 + t, material}, Rect{x0 - t, y0 - t, x1 + t, y0, material},
          Rect{x0 - t, y0, x0, y1, material}, Rect{x1, y0, x1 + t, y1, material}};
}

// The ticker's screen: the gauge page's strip in a grey bezel, 600 units
// wide.
Body TickerScreen() {
  const double h = 0.5 * (kTickerBottom - kTickerTop);  // the strip's rows against the page's width
  std::vector<Rect> rects = Bezel(-0.5, -h, 0.5, h, 0.015, kPanelGrey);
  rects.push_back(Rect{-0.5, -h, 0.5, h, kGaugePage, 0, kTickerTop, 1, kTickerBottom});
  return Flat("ticker screen", rects, 600);
}

// The instruments' screens: the scanner's page (66) whole, 340 units
// wide; the gauge page's icons and bars (columns 0 to 127, rows 0 to 159
// of page 65), 240 wide; the target page's texts (columns 60 to 124, rows 0
// to 63 of page 56), 160 wide.
constexpr int32_t kTargetPage = 56, kScannerPage = 66;
Body ScannerScreen() {
  std::vector<Rect> rects = Bezel(-0.5, -0.5, 0.5, 0.5, 0.02, kPanelGrey);
  rects.push_back(Rect{-0.5, -0.5, 0.5, 0.5, kScannerPage});
  return Flat("scanner screen", rects, 340);
}
Body GaugeScreen() {
  std::vector<Rect> rects = Bezel(-0.5, -0.625, 0.5, 0.625, 0.02, kPanelGrey);
  rects.push_back(Rect{-0.5, -0.625, 0.5, 0.625, kGaugePage, 0, 0, 0.5, 0.625});
  return Flat("gauge screen", rects, 240);
}
Body TargetScreen() {
  std::vector<Rect> rects = Bezel(-0.5, -0.5, 0.5, 0.5, 0.03, kPanelGrey);
  rects.push_back(Rect{-0.5, -0.5, 0.5, 0.5, kTargetPage, 60.0 / 256, 0, 125.0 / 256, 0.25});
  return Flat("target screen", rects, 160);
}

// The console under the view, 1,200 units wide.
Body Console() { return Flat("console", {Rect{-0.5, -0.08, 0.5, 0.08, kConsole}}, 1200); }

// The panel's three bodies, 300 units wide, shared by the message panel
// and the navigation map: its bezel (258), its screen showing the whole
// message page (60), where a message stands in the top lines and the
// navigation map draws the sector's radar, and a gold tab above it (482).
Body PanelBezel() { return Flat("panel bezel", Bezel(-0.5, -0.5, 0.5, 0.5, 0.02, kPanelGrey), 300); }
Body PanelScreen() {
  return Flat("panel screen", {Rect{-0.5, -0.5, 0.5, 0.5, kMessagePage}}, 300);
}
Body PanelTab() { return Flat("panel tab", {Rect{-0.2, 0.53, 0.2, 0.57, kHudGold}}, 300); }

// Marker bodies: shapes within -0.5 .. 0.5, sized by the HUD.
Body Corners(int32_t material) {
  std::vector<Rect> rects;
  const double l = 0.22, t = 0.045;
  for (const double sx : {-1.0, 1.0}) {
    for (const double sy : {-1.0, 1.0}) {
      const double x = 0.5 * sx, y = 0.5 * sy;
      rects.push_back(Rect{std::min(x, x - sx * l), std::min(y, y - sy * t), std::max(x, x - sx * l),
                           std::max(y, y - sy * t), material});
      rects.push_back(Rect{std::min(x, x - sx * t), std::min(y, y - sy * l), std::max(x, x - sx * t),
                           std::max(y, y - sy * l), material});
    }
  }
  return Flat("target brackets", rects, 1);
}
Body Ticks(int32_t material) {
  const double l = 0.14, t = 0.03;
  return Flat("target ticks",
              {Rect{-t, 0.5 - l, t, 0.5, material}, Rect{-t, -0.5, t, -0.5 + l, material},
               Rect{-0.5, -t, -0.5 + l, t, material}, Rect{0.5 - l, -t, 0.5, t, material}},
              1);
}
Body Cross(int32_t material) {
  const double g = 0.12, t = 0.04;
  return Flat("crosshair",
              {Rect{-t, g, t, 0.5, material}, Rect{-t, -0.5, t, -g, material}, Rect{-0.5, -t, -g, t, material},
               Rect{g, -t, 0.5, t, material}},
              1);
}
Body Dot(int32_t material) { return Flat("lead dot", {Rect{-0.5, -0.5, 0.5, 0.5, material}}, 1); }
// The search's spinner: four arms off the centre, a pinwheel whose turn
// shows.
Body Spinner(int32_t material) {
  return Flat("spinner",
              {Rect{0.15, 0.05, 0.5, 0.12, material}, Rect{-0.5, -0.12, -0.15, -0.05, material},
               Rect{-0.12, 0.15, -0.05, 0.5, material}, Rect{0.05, -0.5, 0.12, -0.15, material}},
              1);
}

// The grid a cockpit shows in its sector (481): thin gold bars a tenth of
// its size apart in the sector's horizontal plane, each a box of its own
// part. The HUD gives it a size of 10,080,000 units: the bars are some
// 600 units across (near the finest the body's 16.16 points give at that
// size), a million apart.
Body Grid() {
  constexpr double kStep = 0.1, kHalf = 2.0 / 65536;
  Body b;
  b.name = "grid";
  Mesh mesh;
  mesh.header = 1000;
  for (int i = -10; i <= 10; ++i) {
    const double at = i * kStep;
    const double alongZ[2][3] = {{at - kHalf, -kHalf, -1.0}, {at + kHalf, kHalf, 1.0}};
    const double alongX[2][3] = {{-1.0, -kHalf, at - kHalf}, {1.0, kHalf, at + kHalf}};
    for (const auto& bar : {alongZ, alongX})
      mesh.parts.push_back(Box(mesh, bar[0], bar[1], [](int) { return kHudGold; }));
  }
  b.meshes.push_back(std::move(mesh));
  return b;
}

// The off-screen arrow, pointing up: red as its first detail level (an
// enemy), gold as its second; the HUD fixes the level.
Body OffScreenArrow() {
  Body b;
  b.name = "off-screen arrow";
  for (const int32_t material : {kHudRed, kHudGold}) {
    Mesh mesh;
    mesh.header = material == kHudRed ? 1 : 0;
    for (const auto& [x, y] : {std::pair{0.0, 0.5}, std::pair{0.35, -0.5}, std::pair{-0.35, -0.5}}) {
      Point p;
      p.x = Fix(x);
      p.y = Fix(y);
      mesh.points.push_back(p);
    }
    Part part;
    part.groups.push_back(Group{material, {Face{{0, 1, 2}}}});
    mesh.parts.push_back(std::move(part));
    b.meshes.push_back(std::move(mesh));
  }
  return b;
}

}  // namespace

Body GlyphBody(const std::vector<std::string>& rows, int32_t material, double depth) {
  Body b;
  b.name = "glyph";
  Mesh mesh;
  mesh.header = 1;
  mesh.parts.push_back(Part{0, {Group{material, {}}}});
  const int height = static_cast<int>(rows.size());
  const int width = height > 0 ? static_cast<int>(rows[0].size()) : 0;
  const double pixel = height > 0 ? 2.0 / height : 0;
  struct Run {
    int x0, x1, top;
  };
  std::vector<Run> open;  // runs still growing downwards
  auto close = [&](const Run& r, int bottom) {
    const double lo[3] = {(r.x0 - width / 2.0) * pixel, 1.0 - bottom * pixel, -depth};
    const double hi[3] = {(r.x1 - width / 2.0) * pixel, 1.0 - r.top * pixel, depth};
    AddBox(mesh, lo, hi);
  };
  for (int y = 0; y <= height; ++y) {
    std::vector<Run> runs;
    for (int x = 0; y < height && x < width;) {
      if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] != '#') {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#') ++x;
      runs.push_back(Run{x0, x, y});
    }
    std::vector<Run> next;
    for (Run& r : runs) {
      bool merged = false;
      for (Run& o : open) {
        if (o.x0 == r.x0 && o.x1 == r.x1) {
          next.push_back(o);
          o.x1 = -1;  // taken
          merged = true;
          break;
        }
      }
      if (!merged) next.push_back(r);
    }
    for (const Run& o : open) {
      if (o.x1 >= 0) close(o, y);
    }
    open = std::move(next);
  }
  if (mesh.points.empty()) {
    mesh.points.assign(3, Point{});
    mesh.parts[0].groups[0].faces.push_back(Face{{0, 1, 2}});
  }
  b.meshes.push_back(std::move(mesh));
  return b;
}

std::vector<std::pair<int32_t, Body>> SampleBodies() {
  std::vector<std::pair<int32_t, Body>> out;
  out.emplace_back(1, Ship());
  out.emplace_back(2, Station());
  out.emplace_back(3, Planet());
  out.emplace_back(4, Asteroid());
  out.emplace_back(5, Gate());
  out.emplace_back(6, Banner());
  // The sign is as wide against its height as its page.
  out.emplace_back(7, Quad("sign", kSignPage, 0.5, 0.375, 2000));
  // The sample's fight: the gunship, a missile and the shots.
  out.emplace_back(13, Gunship());
  out.emplace_back(27, Missile());
  Body dart = Missile();
  dart.name = "sample slow dart";
  out.emplace_back(28, dart);
  out.emplace_back(100, Shot("pulse bolt", kBoltGlow, 30, 200, 480));
  // Beams and rays are stretched from their body's reach to their length.
  // A beam keeps its body's girth; a ray's links are sized as a whole by
  // their length (a link's size is its half length over its collision
  // factor, and a link with nothing ahead is 20,000 units long), so the
  // ray's body is a streak 500 times as long as it is thick: stretched by
  // the sample ray's factor 2.0, a free link is 20 units across, a link of
  // 1,000 units one.
  out.emplace_back(101, Shot("beam", kRayGlow, 10, 100, 100));
  out.emplace_back(102, Shot("ray", kRayGlow, 0.2, 100, 100));
  out.emplace_back(12, Freighter());
  // The dock's doorway and its two leaves (cuts 600-603 move them).
  out.emplace_back(71, Doorway());
  out.emplace_back(72, DoorLeaf());
  out.emplace_back(73, DoorLeaf());
  out.emplace_back(89, Quad("light dot", kGlow, 0.5, 0.5, 100));
  // The beacon circling the dock (a part of its cut 1400).
  out.emplace_back(91, Quad("dock beacon", kBoltGlow, 0.5, 0.5, 100));
  // The guide lights before a dock's entrance: a ship near it (30), ships
  // coming in (214), a launch held (265).
  out.emplace_back(30, Quad("guide light near", kGlow, 0.5, 0.5, 100));
  out.emplace_back(214, Quad("guide light in", kEngineGlow, 0.5, 0.5, 100));
  out.emplace_back(265, Quad("guide light out", kBoltGlow, 0.5, 0.5, 100));
  // A carrier's external docking slot: a small clamp.
  Body clamp = Cube(kHull);
  clamp.name = "docking slot";
  clamp.meshes[0].header = 200;
  out.emplace_back(535, clamp);
  // A group body: an instance showing it stands where the objects that
  // run the cut paths its first mesh names are (cut 4's "orbit a" and
  // "orbit b", two light dots), and hides them.
  Body group = Cube(kGlow);
  group.name = "group";
  group.meshes[0].header = 400;
  group.meshes[0].bones = true;
  group.meshes[0].boneNames = {"orbit a", "orbit b"};
  out.emplace_back(9, group);
  Body dust = Tetrahedron(kDust);
  dust.name = "dust";
  dust.meshes[0].header = 2;
  out.emplace_back(135, dust);
  out.emplace_back(195, Ray());
  // The lens flares' sprites, each a square facing the flare camera.
  const std::pair<int32_t, int32_t> sprites[] = {{548, kFlareGhost}, {550, kFlareDot},
                                                 {720, kFlareGlow},  {740, kFlareThinRing},
                                                 {752, kFlareHalo},  {753, kFlareRing},
                                                 {766, kFlareStar}};
  for (const auto& [id, material] : sprites) out.emplace_back(id, Quad("flare sprite", material, 0.5, 0.5, 1));
  // The galaxy map's bodies.
  out.emplace_back(270, MapLabel());
  out.emplace_back(551, MapConnection());
  for (int row = 3; row <= 11; ++row) out.emplace_back(960 + row, MapPlate(row));
  // The cockpit's interior (played by cut 4001), its message panel and the
  // HUD's markers, each for a friend and an enemy.
  out.emplace_back(4002, TickerScreen());
  out.emplace_back(4003, Console());
  out.emplace_back(4004, ScannerScreen());
  out.emplace_back(4005, GaugeScreen());
  out.emplace_back(4006, TargetScreen());
  out.emplace_back(258, PanelBezel());
  out.emplace_back(60, PanelScreen());
  out.emplace_back(482, PanelTab());
  out.emplace_back(10331, Corners(kHudGold));
  out.emplace_back(10332, Corners(kHudRed));
  out.emplace_back(10333, Ticks(kHudGold));
  out.emplace_back(10334, Ticks(kHudRed));
  out.emplace_back(10337, Dot(kHudGold));
  out.emplace_back(10338, Dot(kHudRed));
  out.emplace_back(10341, Spinner(kHudGold));
  out.emplace_back(10342, Spinner(kHudRed));
  out.emplace_back(10343, Cross(kHudGold));
  out.emplace_back(10344, Cross(kHudRed));
  out.emplace_back(92, OffScreenArrow());
  out.emplace_back(481, Grid());
  out.emplace_back(15, Harbour());
  // The guide arrows toward the nearest obstacle have the same look. The
  // HUD sizes the off-screen arrows (156 at depth 5,000) but shows these
  // at depth 1,000 at their body's own size: a radius of 31 draws them as
  // large as those.
  Body guide = OffScreenArrow();
  guide.name = "guide arrow";
  guide.meshes[0].header = 31;
  out.emplace_back(10, guide);
  // A light whose face is texture animation 24 (a negative material names
  // the animation), and two movie screens showing the two stretches of
  // movie 2 that animations 16 and 17 draw into page 90.
  out.emplace_back(140, Quad("blinking light", -kBlinkAnimation, 0.5, 0.5, 1000));
  out.emplace_back(116, Quad("movie screen", -kMovieOpening, 0.5, 0.5, 1000));
  out.emplace_back(117, Quad("movie screen", -kMovieRest, 0.5, 0.5, 1000));
  return out;
}

}  // namespace q7body
