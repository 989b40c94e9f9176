// Shadow volumes on a recording device: silhouettes, rebuild limits, the
// stencil passes and the darkening quad.

#include "render/shadow_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/tables/type_tables.h"
#include "b3d/textures/materials.h"
#include "foundation/window_state.h"
#include "q7body.h"
#include "render/recording_render_device.h"

namespace render {
namespace {

using namespace platform;

class ShadowVolumesTest : public b3d::B3DFixture, protected RecordingRenderDevice {
 protected:
  void SetUp() override {
    b3d::B3DFixture::SetUp();
    b3d::ResetTextureRegistryForTests();
    b3d::MaterialRecord& m = b3d::TextureRegistryInstance().records[2];
    m.flags = 0;
    m.opacity = 255;
    OpenRecordingDevice(640, 480);
    b3d::ResetIdTable(engine_->shadows);
    for (int32_t id : {1, 2, 3}) engine_->shadows[static_cast<size_t>(b3d::IdTableIndex(id))] = 0;
    Load(q7body::Cube(), 1);
    light_.flags = b3d::kInstLight;
    light_.shadowRange = foundation::Fixed::Whole(4);
    SetLight(0x10000, 0, 0);
  }
  void TearDown() override {
    for (b3d::B3DInst& i : insts_) FreeShadowVolume(ctx_, i);
    EXPECT_EQ(render_.deviceBufferBytes, 0) << "every volume's bytes given back";
    EXPECT_EQ(render_.vertexBufferCount, 0);
    b3d::ResetTextureRegistryForTests();
    CloseRecordingDevice();
    b3d::B3DFixture::TearDown();
  }
  void Load(const q7body::Body& description, int32_t id) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(description);
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  // A directional light along (x, y, z).
  void SetLight(int32_t x, int32_t y, int32_t z) { light_.worldPosition = {x, y, z}; }
  b3d::B3DInst& Caster(int32_t body) {
    b3d::B3DInst& i = insts_.emplace_back();
    foundation::ListInit(&i.children);
    i.bodyId = body;
    i.flags = b3d::kInstVisible;
    foundation::MatrixIdentity(i.worldRotation);
    return i;
  }
  static const ShadowVolume* Volume(const b3d::B3DInst& i) {
    return static_cast<const ShadowVolume*>(i.shadowData);
  }
  const b3d::BodyMesh& Mesh(int32_t body) { return *b3d::B3D_FindBody(*engine_, body)->meshes[0]; }

  b3d::B3DInst light_{};
  std::deque<b3d::B3DInst> insts_;
};

// The edge index gives the list that searching the list gives, edge for
// edge and in the same order, whatever the faces: a closed sphere in ring
// order and shuffled, seams of points at the same place, faces given twice
// or both ways round, and a soup over a few places.
TEST(SilhouetteEdgesTest, TheIndexGivesTheListOfSearchingIt) {
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  struct Mesh {
    const char* what;
    std::vector<b3d::BodyPoint> points;
    std::vector<std::array<int32_t, 3>> faces;
  };
  auto point = [](int32_t x, int32_t y, int32_t z) {
    b3d::BodyPoint p{};
    p.x = x;
    p.y = y;
    p.z = z;
    return p;
  };
  // A sphere of rings with a seam: the first point of every ring repeated
  // at its end (same place, another number).
  auto sphere = [&](int rings, int segments) {
    Mesh m{"sphere", {}, {}};
    for (int r = 0; r <= rings; ++r)
      for (int s = 0; s <= segments; ++s) {
        const double a = 3.14159265 * r / rings, b = 2 * 3.14159265 * (s % segments) / segments;
        m.points.push_back(point(static_cast<int32_t>(65536 * std::sin(a) * std::cos(b)),
                                 static_cast<int32_t>(65536 * std::cos(a)),
                                 static_cast<int32_t>(65536 * std::sin(a) * std::sin(b))));
      }
    auto at = [&](int r, int s) { return r * (segments + 1) + s; };
    // The faces down to just past the equator: the lit part, whose rim
    // stays.
    for (int r = 0; r < rings / 2 + 1; ++r)
      for (int s = 0; s < segments; ++s) {
        m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
        m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
      }
    return m;
  };
  std::vector<Mesh> meshes;
  meshes.push_back(sphere(12, 16));
  Mesh shuffled = sphere(12, 16);
  shuffled.what = "shuffled sphere";
  for (size_t i = shuffled.faces.size(); i > 1; --i) std::swap(shuffled.faces[i - 1], shuffled.faces[next() % i]);
  meshes.push_back(shuffled);
  Mesh twice = sphere(6, 8);
  twice.what = "faces twice and reversed";
  const size_t n = twice.faces.size();
  for (size_t i = 0; i < n; i += 3) {
    twice.faces.push_back(twice.faces[i]);
    twice.faces.push_back({twice.faces[i][0], twice.faces[i][2], twice.faces[i][1]});
  }
  meshes.push_back(twice);
  Mesh soup{"soup over few places", {}, {}};
  for (int i = 0; i < 40; ++i)
    soup.points.push_back(point(static_cast<int32_t>(next() % 3), static_cast<int32_t>(next() % 2), 0));
  for (int i = 0; i < 400; ++i)
    soup.faces.push_back({static_cast<int32_t>(next() % 40), static_cast<int32_t>(next() % 40),
                          static_cast<int32_t>(next() % 40)});
  meshes.push_back(soup);
  for (Mesh& m : meshes) {
    b3d::BodyMesh mesh{};
    mesh.pointCount = static_cast<int32_t>(m.points.size());
    mesh.points = m.points.data();
    const int32_t capacity = static_cast<int32_t>(3 * m.faces.size());
    std::vector<int32_t> searched(2 * capacity + 2), indexed(2 * capacity + 2);
    int32_t searchedCount = 0, indexedCount = 0;
    SilhouetteEdges edges;
    edges.reset(mesh, capacity);
    for (const auto& f : m.faces) {
      for (int k = 0; k < 3; ++k) {
        const int32_t a = f[static_cast<size_t>(k)], b = f[static_cast<size_t>((k + 1) % 3)];
        searchedCount = AddOrCancelEdge(searched.data(), searchedCount, a, b, mesh);
        indexedCount = edges.add(indexed.data(), indexedCount, a, b);
        ASSERT_EQ(indexedCount, searchedCount) << m.what;
      }
    }
    searched.resize(static_cast<size_t>(2 * searchedCount));
    indexed.resize(static_cast<size_t>(2 * indexedCount));
    EXPECT_EQ(indexed, searched) << m.what;
  }
}

TEST_F(ShadowVolumesTest, ABoxLeavesItsSilhouetteLoop) {
  struct Case {
    int32_t light[3];
    int32_t edges, caps;
  };
  // Faces edge-on to the light count as lit, so a light along an axis
  // lights all but the far side.
  const Case cases[] = {
      {{0x10000, 0, 0}, 4, 10},             // all but the side at -x
      {{0x10000, 0x10000, 0}, 6, 8},        // all but two sides
      {{0x10000, 0x10000, 0x10000}, 6, 6},  // three sides, from a corner
  };
  for (const Case& c : cases) {
    SetLight(c.light[0], c.light[1], c.light[2]);
    b3d::B3DInst& box = Caster(1);
    ASSERT_EQ(UpdateShadowVolume(ctx_, *engine_, box, light_), 1);
    const ShadowVolume* v = Volume(box);
    EXPECT_EQ(v->edgeCount, c.edges) << c.light[1] << c.light[2];
    EXPECT_EQ(v->capCount, c.caps);
    EXPECT_EQ(v->buffer.bytes, (c.edges + c.caps) * 168);
    // No cap lies wholly on the far side from the light.
    for (int32_t cap = 0; cap < v->capCount; ++cap) {
      int64_t nearest = INT64_MIN;
      for (int32_t k = 0; k < 3; ++k) {
        const b3d::BodyPoint& p = Mesh(1).points[v->caps[3 * cap + k]];
        nearest = std::max(nearest, int64_t{p.x} * c.light[0] + int64_t{p.y} * c.light[1] +
                                        int64_t{p.z} * c.light[2]);
      }
      EXPECT_GT(nearest, 0) << "cap " << cap;
    }
    // The loop: every point starts one edge and ends another.
    std::vector<int> starts(8), ends(8);
    for (int32_t e = 0; e < v->edgeCount; ++e) {
      ++starts[static_cast<size_t>(v->edges[2 * e])];
      ++ends[static_cast<size_t>(v->edges[2 * e + 1])];
    }
    EXPECT_EQ(starts, ends);
    FreeShadowVolume(ctx_, box);
  }
}

TEST_F(ShadowVolumesTest, SeamPointsAtTheSamePlaceCancel) {
  // The two triangles of a side, each with its own copy of the shared
  // corners (as a texture seam gives).
  q7body::Body b = q7body::Cube();
  auto& mesh = b.meshes[0];
  const size_t first = mesh.points.size();
  mesh.points.push_back(mesh.points[0]);
  mesh.points.push_back(mesh.points[6]);
  // Faces 0 and 1 of the cube (the side at x = -0.5) share the edge from
  // point 0 to point 6; face 1 takes the copies.
  auto& faces = mesh.parts[0].groups[0].faces;
  for (uint32_t& p : faces[1].p) {
    if (p == 0) p = static_cast<uint32_t>(first);
    if (p == 6) p = static_cast<uint32_t>(first + 1);
  }
  Load(b, 2);
  SetLight(-0x10000, 0, 0);
  b3d::B3DInst& box = Caster(2);
  ASSERT_EQ(UpdateShadowVolume(ctx_, *engine_, box, light_), 1);
  EXPECT_EQ(Volume(box)->edgeCount, 4) << "the seam's copies cancel like the shared edge";
}

TEST_F(ShadowVolumesTest, OpenMeshesAndFacelessBodies) {
  q7body::Body open = q7body::Cube();
  auto& faces = open.meshes[0].parts[0].groups[0].faces;
  faces.erase(faces.begin() + 1, faces.end());  // one triangle left
  Load(open, 2);
  SetLight(0x10000, 0x10000, 0x10000);
  b3d::B3DInst& triangle = Caster(2);
  const int lit = UpdateShadowVolume(ctx_, *engine_, triangle, light_);
  if (lit == 1) {
    EXPECT_EQ(Volume(triangle)->edgeCount, 3) << "an open triangle keeps all three";
  }
  SetLight(-0x10000, -0x10000, -0x10000);
  FreeShadowVolume(ctx_, triangle);
  const int other = UpdateShadowVolume(ctx_, *engine_, triangle, light_);
  if (other == 1) {
    EXPECT_EQ(Volume(triangle)->edgeCount, 3) << "an open triangle keeps all three";
  }
  EXPECT_EQ(lit + other, 1) << "lit from exactly one of the two sides";
  q7body::Body empty = q7body::Cube();
  empty.meshes[0].parts[0].groups[0].faces.clear();
  Load(empty, 3);
  b3d::B3DInst& none = Caster(3);
  EXPECT_EQ(UpdateShadowVolume(ctx_, *engine_, none, light_), 0) << "no faces";
  EXPECT_EQ(none.shadowData, nullptr);
  b3d::B3DInst& unlisted = Caster(1);
  unlisted.bodyId = 5000;
  EXPECT_EQ(UpdateShadowVolume(ctx_, *engine_, unlisted, light_), 0) << "body 5,000";
}

TEST_F(ShadowVolumesTest, AFourthRebuildOnlyReextrudes) {
  std::vector<b3d::B3DInst*> casters;
  for (int i = 0; i < 4; ++i) {
    casters.push_back(&Caster(1));
    ASSERT_EQ(UpdateShadowVolume(ctx_, *engine_, *casters.back(), light_), 1);
  }
  ctx_.shadowRebuilds = 0;  // a new frame
  SetLight(0x10000, 0x10000, 0x10000);
  for (b3d::B3DInst* c : casters) ASSERT_EQ(UpdateShadowVolume(ctx_, *engine_, *c, light_), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Volume(*casters[i])->edgeCount, 6) << "rebuilt " << i;
  const ShadowVolume* fourth = Volume(*casters[3]);
  EXPECT_EQ(fourth->edgeCount, 4) << "the old silhouette kept";
  EXPECT_EQ(fourth->light[0], fourth->light[1]) << "but the new light direction";
  // A light that did not move costs nothing.
  recorder_.clear();
  EXPECT_EQ(UpdateShadowVolume(ctx_, *engine_, *casters[0], light_), 1);
  EXPECT_EQ(recorder_.count("Lock"), 0);
  // Not visible for this camera: the volume goes.
  casters[0]->flags = 0;
  EXPECT_EQ(UpdateShadowVolume(ctx_, *engine_, *casters[0], light_), 0);
  EXPECT_EQ(casters[0]->shadowData, nullptr);
}

TEST_F(ShadowVolumesTest, DepthFailPassesThenTheDarkening) {
  b3d::B3DInst& box = Caster(1);
  ASSERT_EQ(UpdateShadowVolume(ctx_, *engine_, box, light_), 1);
  recorder_.clear();
  EXPECT_EQ(DrawShadowVolumes(ctx_, box), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive(4, 0, 28)"), 2) << "(4 edges + 10 caps) x 2, twice";
  EXPECT_EQ(recorder_.count("SetRenderState(54, 7)"), 1) << "increment on depth fail";
  EXPECT_EQ(recorder_.count("SetRenderState(54, 8)"), 1) << "then decrement";
  EXPECT_EQ(render_.renderStateCache[rs::kStencilEnable], 0u);
  EXPECT_EQ(render_.renderStateCache[rs::kCullMode], kCullCcw);
  b3d::B3DInst bare{};
  EXPECT_EQ(DrawShadowVolumes(ctx_, bare), 0);

  b3d::B3DScene scene{};
  scene.ambient[0] = 255;
  scene.ambient[1] = 128;
  b3d::B3DCamera camera{};
  camera.scene = &scene;
  camera.viewport[1] = camera.viewport[3] = 0x10000;
  ctx_.shadowRebuilds = 2;
  foundation::AppState().active = 1;
  video_.deviceReady = 1;
  recorder_.clear();
  EXPECT_EQ(DrawShadowDarkening(ctx_, *engine_, camera), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitiveUP(5, 2, 20)"), 1);
  EXPECT_EQ(recorder_.count("SetRenderState(56, 4)"), 1) << "counts of at least 1";
  EXPECT_EQ(ctx_.shadowRebuilds, 0);
  foundation::AppState().active = 0;
  recorder_.clear();
  DrawShadowDarkening(ctx_, *engine_, camera);
  EXPECT_EQ(recorder_.count("DrawPrimitiveUP"), 0) << "not while the window is inactive";
}

}  // namespace
}  // namespace render
