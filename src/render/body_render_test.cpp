// Body buffers and the body renderer on a recording device.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/textures/materials.h"
#include "b3d/textures/tex_anim.h"
#include "devices/adapters.h"
#include "foundation/memory.h"
#include "platform/device_3d.h"
#include "platform/display_recording.h"
#include "b3d/cuts/cut.h"
#include "foundation/list.h"
#include "q7body.h"
#include "q7cut.h"
#include "render/body_buffers.h"
#include "render/body_renderer.h"
#include "render/camera_transforms.h"
#include "render/recording_render_device.h"
#include "render/render_resources.h"

namespace render {
namespace {

using namespace platform;
using b3d::B3DBody;

class BodyRenderTest : public b3d::B3DFixture, protected RecordingRenderDevice {
 protected:
  void SetUp() override {
    b3d::B3DFixture::SetUp();
    b3d::ResetTextureRegistryForTests();
    OpenRecordingDevice(640, 480);
    video_.adapters[0].caps.srcBlendCaps = video_.adapters[0].caps.destBlendCaps = 0xFFFF;
    video_.adapters[0].caps.textureCaps = caps::kTextureAlpha;
    render_.maxSimultaneousTextures = 2;
    config_.qualityLevel = 90;
    config_.videoD3DFlags = 0x20000;  // bump mapping
    hooks_.onPass = [](void* user, uint32_t flags, const PartBuffers&) {
      static_cast<BodyRenderTest*>(user)->passes_.push_back(flags);
    };
    hooks_.user = this;
    ctx_.bodyHooks = &hooks_;
    scene_.systemScale = 1.0f;
    camera_ = std::make_unique<b3d::B3DCamera>();
    inst_.scene = &scene_;
    inst_.size = foundation::Units(50);
    inst_.scale[0] = inst_.scale[1] = inst_.scale[2] = foundation::Fixed::One();
    inst_.cameraPosition.z = 100;
  }
  void TearDown() override {
    for (B3DBody* body : bodies_) ReleaseBodyBuffers(ctx_, *body);
    EXPECT_EQ(render_.deviceBufferBytes, 0) << "every buffer's bytes given back";
    EXPECT_EQ(render_.vertexBufferCount, 0);
    EXPECT_EQ(render_.indexBufferCount, 0);
    b3d::ResetTextureRegistryForTests();
    CloseRecordingDevice();
    b3d::B3DFixture::TearDown();
  }

  B3DBody* Load(const q7body::Body& description, int32_t id) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(description);
    B3DBody* body = b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size());
    if (body != nullptr) bodies_.push_back(body);
    return body;
  }
  // The floats of vertex `v` of a record.
  std::vector<float> Vertex(const PartBuffers& r, int v) {
    uint8_t* data = nullptr;
    EXPECT_EQ(r.vertices->lock(0, 0, &data, 0), kDisplayOk);
    const uint32_t stride = BufferVertexBytes(r.kind);
    std::vector<float> out(stride / 4);
    std::memcpy(out.data(), data + v * stride, stride);
    r.vertices->unlock();
    return out;
  }
  // Cut `id` of one still path per start: path i with serial i, the
  // father given, its keys at the start.
  void LoadStillCut(int32_t id, const std::vector<std::array<int32_t, 3>>& starts,
                    const std::vector<int32_t>& fathers) {
    q7cut::Cut cut;
    for (size_t i = 0; i < starts.size(); ++i) {
      q7cut::Path path;
      path.serial = static_cast<int32_t>(i);
      path.father = fathers[i];
      q7cut::Record r;
      r.duration = 100;
      for (int k = 0; k < 3; ++k) r.pos[k] = starts[i][static_cast<size_t>(k)];
      path.records = {r, r};
      cut.paths.push_back(path);
    }
    const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(cut);
    ASSERT_NE(b3d::J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size()), nullptr);
  }
  // The two-bone strip's bones: the instance's children named as them,
  // following paths 0 and 1 of cut `cut`, unturned.
  void AttachBones(b3d::B3DInst (&bones)[2], int32_t cut) {
    foundation::ListInit(&inst_.children);
    for (int i = 0; i < 2; ++i) {
      bones[i].name = boneNames_[i];
      bones[i].job.cutId = cut;
      bones[i].job.pathIndex = i;
      foundation::MatrixIdentity(bones[i].worldRotation);
      foundation::ListAddTail(&inst_.children, &bones[i].link);
    }
  }
  uint32_t State(uint32_t s) {
    return static_cast<Device3D*>(render_.device)->pipeline().renderStates[s];
  }
  b3d::MaterialRecord& Rec(int i) { return b3d::TextureRegistryInstance().records[static_cast<size_t>(i)]; }

  BodyDrawHooks hooks_;
  std::vector<uint32_t> passes_;
  std::vector<B3DBody*> bodies_;
  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
  b3d::B3DInst inst_{};
  char boneNames_[2][5] = {"root", "tip"};
};

TEST_F(BodyRenderTest, CubeVerticesCarryBothCoordinatePairsAndMultipliers) {
  q7body::Body cube = q7body::Cube(2);
  for (q7body::Point& p : cube.meshes[0].points) {
    p.mask |= q7body::kUv | q7body::kUv2;
    p.u = p.x + 0x8000;
    p.v = 0x4000;
    p.u2 = 0x10000;
    p.v2 = 0x20000;
  }
  B3DBody* body = Load(cube, 10);
  ASSERT_NE(body, nullptr);
  b3d::BodyMesh& mesh = *body->meshes[0];
  mesh.points[0].spare[0] = 0x20000;  // u twice, v as it is
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  const PartBuffers* r = PartRecord(*mesh.parts[0], kSlotMain);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, kBuffersMain);
  EXPECT_EQ(r->vertexCount, 8);
  EXPECT_EQ(r->vertexBytes, 8 * 40);
  EXPECT_EQ(r->indexBytes, 12 * 6);
  EXPECT_EQ(render_.deviceBufferBytes, 8 * 40 + 12 * 6);
  // Vertex 0 is the first corner of the first face.
  const b3d::BodyPoint& p = mesh.points[mesh.parts[0]->groups[0].faces[0].p[0]];
  const std::vector<float> v = Vertex(*r, 0);
  EXPECT_FLOAT_EQ(v[0], p.x / 65536.0f);
  EXPECT_FLOAT_EQ(v[3], p.nx / 65536.0f);
  const float su = p.spare[0] == 0 ? 1.0f : p.spare[0] / 65536.0f;
  EXPECT_FLOAT_EQ(v[6], p.u / 65536.0f * su);
  EXPECT_FLOAT_EQ(v[7], 0.25f);
  EXPECT_FLOAT_EQ(v[8], su);
  EXPECT_FLOAT_EQ(v[9], 2.0f);
}

TEST_F(BodyRenderTest, TangentsOfAKnownTriangleAndZeroForCollinearCoordinates) {
  Rec(5).subMaterial2[0] = 6;  // record 5 has a bump sub-material
  q7body::Body b;
  b.meshes.emplace_back();
  q7body::Mesh& m = b.meshes[0];
  auto point = [](double x, double y, double u, double v) {
    q7body::Point p;
    p.mask = q7body::kPosition | q7body::kUv;
    p.x = static_cast<int32_t>(x * 65536);
    p.y = static_cast<int32_t>(y * 65536);
    p.u = static_cast<int32_t>(u * 65536);
    p.v = static_cast<int32_t>(v * 65536);
    return p;
  };
  // Three triangles on the corners (0, 0), (1, 0), (0, 1): u along x and v
  // along y; u mirrored (running along -x); v mirrored (along -y). The
  // fourth's coordinates lie on a line. Each face has points of its own.
  m.points = {point(0, 0, 0, 0), point(1, 0, 1, 0), point(0, 1, 0, 1),
              point(0, 0, 1, 0), point(1, 0, 0, 0), point(0, 1, 1, 1),
              point(0, 0, 0, 1), point(1, 0, 1, 1), point(0, 1, 0, 0),
              point(0, 0, 0, 0), point(0.5, 0.5, 0.5, 0.5), point(1, 1, 1, 1)};
  m.parts.push_back({0, {{5, {q7body::Face{{0, 1, 2}}, q7body::Face{{3, 4, 5}},
                              q7body::Face{{6, 7, 8}}, q7body::Face{{9, 10, 11}}}}}});
  B3DBody* body = Load(b, 11);
  ASSERT_NE(body, nullptr);
  body->flags |= b3d::kBodySubMaterial2;
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  const PartBuffers* bump = PartRecord(*body->meshes[0]->parts[0], kSlotBump);
  ASSERT_NE(bump, nullptr);
  EXPECT_EQ(bump->kind, kBuffersBump);
  // With corner 0 as origin, d = (a1 - a0)(b2 - b0) - (a2 - a0)(b1 - b0),
  // tangent = ((b1 - b0)(P2 - P0) - (b2 - b0)(P1 - P0)) / -d and binormal =
  // ((a1 - a0)(P2 - P0) - (a2 - a0)(P1 - P0)) / d; with P1 - P0 = (1, 0, 0)
  // and P2 - P0 = (0, 1, 0):
  //   u, v along x, y:  d = 1,  tangent (1, 0, 0),  binormal (0, 1, 0);
  //   u mirrored:       d = -1, tangent (-1, 0, 0), binormal (0, 1, 0);
  //   v mirrored:       d = -1, tangent (1, 0, 0),  binormal (0, -1, 0);
  // and the same from the other two corners taken as origin.
  struct Row {
    const char* what;
    float tangent[3], binormal[3];
  };
  const Row rows[] = {
      {"u, v along x, y", {1, 0, 0}, {0, 1, 0}},
      {"u mirrored", {-1, 0, 0}, {0, 1, 0}},
      {"v mirrored", {1, 0, 0}, {0, -1, 0}},
  };
  for (int face = 0; face < 3; ++face) {
    for (int corner = 0; corner < 3; ++corner) {
      // Layout: position, tangent, binormal, normal, uv.
      const std::vector<float> v = Vertex(*bump, 3 * face + corner);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(v[static_cast<size_t>(3 + k)], rows[face].tangent[k], 1e-5)
            << rows[face].what << ", corner " << corner << ", tangent " << k;
        EXPECT_NEAR(v[static_cast<size_t>(6 + k)], rows[face].binormal[k], 1e-5)
            << rows[face].what << ", corner " << corner << ", binormal " << k;
      }
    }
  }
  const std::vector<float> flat = Vertex(*bump, 10);
  for (int i = 3; i < 9; ++i) EXPECT_EQ(flat[static_cast<size_t>(i)], 0.0f) << i;
  // No part without a bump sub-material gets a bump record.
  Rec(5).subMaterial2[0] = 0;
  B3DBody* plain = Load(b, 12);
  plain->flags |= b3d::kBodySubMaterial2;
  ASSERT_TRUE(BuildInstBuffers(ctx_, plain));
  EXPECT_EQ(PartRecord(*plain->meshes[0]->parts[0], kSlotBump), nullptr);
}

TEST_F(BodyRenderTest, SkinWeightsNormaliseOverTheFirstFourAndBonesFallBackToSlotZero) {
  q7body::Body strip = q7body::TwoBoneStrip(2);
  q7body::Mesh& m = strip.meshes[0];
  m.points[0].weights = {{0, 3 * q7body::kOne}, {1, q7body::kOne}};
  m.points[1].weights.clear();
  m.points[2].weights = {{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 100}, {1, 100}};
  B3DBody* body = Load(strip, 13);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  b3d::BodyPart& part = *body->meshes[0]->parts[0];
  const PartBuffers* r = PartRecord(part, kSlotMain);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->kind, kBuffersSkinned);
  ASSERT_EQ(r->boneCount, 2);
  // Layout: position, normal, uv, four weights, four 16-bit offsets.
  auto weights = [&](int vertex) {
    std::vector<float> v = Vertex(*r, vertex);
    return std::vector<float>(v.begin() + 8, v.begin() + 12);
  };
  auto offsets = [&](int vertex) {
    std::vector<float> v = Vertex(*r, vertex);
    int16_t o[4];
    std::memcpy(o, &v[12], 8);
    return std::vector<int16_t>(o, o + 4);
  };
  // Face 0 is (0, 3, 2): vertex 0 is point 0, vertex 2 point 2.
  EXPECT_EQ(weights(0), (std::vector<float>{0.75f, 0.25f, 0, 0}));
  EXPECT_EQ(offsets(0), (std::vector<int16_t>{22, 25, 0, 0}));
  EXPECT_EQ(weights(2), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f}));
  // Point 1 (no weights) is the fourth vertex: its first bone takes all.
  EXPECT_EQ(weights(3), (std::vector<float>{1.0f, 0, 0, 0}));
  // A bone in slot 25 is given slot 0's registers.
  const_cast<int32_t*>(r->groups[0].boneMap)[1] = 25;
  ReleaseBodyBuffers(ctx_, *body);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  r = PartRecord(part, kSlotMain);
  EXPECT_EQ(offsets(0)[1], 22) << "slot 25 -> 22";
}

TEST_F(BodyRenderTest, RestMatricesFollowTheBonePathsAndTheirFathers) {
  LoadStillCut(900, {{100, 0, 0}, {0, 50, 0}}, {-1, 0});
  B3DBody* body = Load(q7body::TwoBoneStrip(2), 18);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  b3d::B3DInst bones[2]{};
  AttachBones(bones, 900);
  render_.shaders[kShaderSkin4] = 1;
  b3d::BodyPart& part = *body->meshes[0]->parts[0];
  ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, part, *camera_), 1);
  const PartBuffers* r = PartRecord(part, kSlotMain);
  ASSERT_NE(r->boneMatrices, nullptr);
  EXPECT_EQ(r->restInstance, &inst_);
  const float root[3] = {-100, 0, 0}, tip[3] = {-100, -50, 0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(r->boneMatrices[0].m[3][k], root[k]) << k;
    EXPECT_FLOAT_EQ(r->boneMatrices[1].m[3][k], tip[k]) << "the father's key too, " << k;
  }
  EXPECT_EQ(passes_, (std::vector<uint32_t>{kEffectSkin4}));
}

// The bone registers of a two-bone strip: for bone slot s, the first three
// rows of (S x rest matrix x W) transposed go to c(22 + 3s) .. c(24 + 3s).
// Here, with system scale 1.0 and the instance's scale 1.0:
// - S: the instance's own path (2) starts unturned at (10, 0, 0), the mesh's
//   size value is its radius 150: diagonal 150, translation (10, 0, 0);
// - rest matrices: the root's path starts at (100, 0, 0): T(-100, 0, 0); the
//   tip's at (0, 50, 0) below the root: T(-100, 0, 0) x T(0, -50, 0);
// - W: the root child stands unturned at (100, 0, 0); the tip child at
//   (100, 50, 0), turned a quarter about z (rows (0, 1, 0), (-1, 0, 0),
//   (0, 0, 1)).
// S x T(-100, 0, 0) x W(root) = S, so c22-c24 are S's columns; the tip's
// product has the rows (0, 150, 0, 0), (-150, 0, 0, 0), (0, 0, 150, 0),
// (150, -40, 0, 1), whose columns are c25-c27.
TEST_F(BodyRenderTest, BoneRegistersOfATwoBoneStrip) {
  LoadStillCut(901, {{100, 0, 0}, {0, 50, 0}, {10, 0, 0}}, {-1, 0, -1});
  B3DBody* body = Load(q7body::TwoBoneStrip(2), 20);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  ASSERT_EQ(body->meshes[0]->radius, foundation::Units(150));
  inst_.job.cutId = 901;
  inst_.job.pathIndex = 2;
  b3d::B3DInst bones[2]{};
  AttachBones(bones, 901);
  bones[0].worldPosition = {100, 0, 0};
  bones[1].worldPosition = {100, 50, 0};
  bones[1].worldRotation = foundation::Matrix3{{0, q7body::kOne, 0, -q7body::kOne, 0, 0, 0, 0, q7body::kOne}};
  render_.shaders[kShaderSkin4] = 1;
  b3d::BodyPart& part = *body->meshes[0]->parts[0];
  ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, part, *camera_), 1);
  render_.shaders[kShaderSkin4] = 0;
  const PartBuffers* r = PartRecord(part, kSlotMain);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->groupCount, 1);
  ASSERT_EQ(r->groups[0].boneMap[0], 0);
  ASSERT_EQ(r->groups[0].boneMap[1], 1);
  const float expected[6][4] = {
      {150, 0, 0, 10}, {0, 150, 0, 0}, {0, 0, 150, 0},   // the root: c22-c24
      {0, -150, 0, 150}, {150, 0, 0, -40}, {0, 0, 150, 0},  // the tip: c25-c27
  };
  const auto& constants = static_cast<Device3D*>(render_.device)->pipeline().shaderConstants;
  for (int row = 0; row < 6; ++row)
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(constants[22 + row][k], expected[row][k], 1e-3) << "c" << 22 + row << "." << k;
}

TEST_F(BodyRenderTest, TwoInstancesShareTheBuffersThroughUseCounts) {
  B3DBody* body = Load(q7body::Cube(2), 14);
  ASSERT_NE(body, nullptr);
  b3d::B3DInst a{}, b{};
  a.bodyId = b.bodyId = 14;
  ASSERT_TRUE(PrepareInstBuffers(ctx_, *engine_, a));
  const int32_t bytes = render_.deviceBufferBytes;
  ASSERT_TRUE(PrepareInstBuffers(ctx_, *engine_, b));
  EXPECT_EQ(render_.deviceBufferBytes, bytes) << "the second only counts up";
  EXPECT_EQ(static_cast<MeshBuffers*>(body->meshes[0]->deviceBuffers)->useCount, 2);
  EXPECT_TRUE(ReleaseInstBuffers(ctx_, *engine_, a));
  EXPECT_EQ(render_.deviceBufferBytes, bytes) << "kept for the second";
  EXPECT_TRUE(ReleaseInstBuffers(ctx_, *engine_, b));
  EXPECT_EQ(render_.deviceBufferBytes, 0);
  EXPECT_EQ(body->meshes[0]->deviceBuffers, nullptr);
  // Around a display reset every buffer goes and comes back.
  ASSERT_TRUE(PrepareInstBuffers(ctx_, *engine_, a));
  ReleaseBodyBuffers(ctx_, *body);
  EXPECT_EQ(render_.deviceBufferBytes, 0);
  ASSERT_TRUE(PrepareInstBuffers(ctx_, *engine_, a));
  EXPECT_EQ(render_.deviceBufferBytes, bytes);
}

TEST_F(BodyRenderTest, APartBeyondSixteenBitIndicesIsNotBuilt) {
  q7body::Body big;
  big.meshes.emplace_back();
  q7body::Mesh& m = big.meshes[0];
  const int points = 70000;
  for (int i = 0; i < points; ++i) {
    q7body::Point p;
    p.x = i;
    m.points.push_back(p);
  }
  q7body::Group g{2, {}};
  for (uint32_t i = 0; i + 2 < static_cast<uint32_t>(points); i += 3)
    g.faces.push_back(q7body::Face{{i, i + 1, i + 2}});
  m.parts.push_back({0, {g}});
  B3DBody* body = Load(big, 15);
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(BuildInstBuffers(ctx_, body));
  b3d::BodyPart& part = *body->meshes[0]->parts[0];
  EXPECT_EQ(PartRecord(part, kSlotMain), nullptr);
  inst_.bodyId = 15;
  // Refused once, the part is not built again at every draw or request.
  const uint64_t allocations = foundation::MemAllocCount();
  for (int draw = 0; draw < 3; ++draw)
    EXPECT_EQ(DrawBody(ctx_, *engine_, inst_, part, *camera_), 0) << "drawn as nothing";
  EXPECT_FALSE(BuildInstBuffers(ctx_, body));
  EXPECT_EQ(foundation::MemAllocCount(), allocations) << "no build tried";
  EXPECT_EQ(render_.deviceBufferBytes, 0);
}

TEST_F(BodyRenderTest, PassesOfAPart) {
  Rec(5).subMaterial1[0] = 7;  // environment on record 5
  Rec(8).subMaterial2[0] = 9;  // bump on record 8
  q7body::Body cube = q7body::Cube(5);
  cube.meshes[0].parts[0].groups.push_back({8, {q7body::Face{{0, 1, 2}}}});
  B3DBody* body = Load(cube, 16);
  ASSERT_NE(body, nullptr);
  body->flags |= b3d::kBodySubMaterial1 | b3d::kBodySubMaterial2;
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  b3d::BodyPart& part = *body->meshes[0]->parts[0];
  ASSERT_NE(PartRecord(part, kSlotEnvironment), nullptr);
  ASSERT_NE(PartRecord(part, kSlotBump), nullptr);
  b3d::B3DInst sun{};
  sun.flags = b3d::kInstLight;
  engine_->lightCandidates[0] = &sun;
  engine_->lightSlotCount = 1;
  engine_->lightSlots[0] = {0, 768};

  struct Case {
    const char* what;
    int32_t depth;
    uint32_t engineFlags;
    bool override_;
    uint32_t cameraFlags;
    std::vector<uint32_t> passes;
  };
  const Case cases[] = {
      {"bump", 100, 0, false, 0, {kEffectBumpMain, kEffectBump, kEffectBumpSpecular, kEffectEnvironment}},
      {"too small for bump", 10000, 0, false, 0, {0, kEffectEnvironment}},
      {"no bump diffuse", 100, 0x8, false, 0, {kEffectBumpMain, kEffectBumpSpecular, kEffectEnvironment}},
      {"no bump specular", 100, 0x10, false, 0, {kEffectBumpMain, kEffectBump, kEffectEnvironment}},
      {"override", 100, 0, true, 0, {0}},
      {"caustic", 0, 0, false, kCameraCaustics,
       {kEffectBumpMain, kEffectBump, kEffectBumpSpecular, kEffectEnvironment, kEffectCaustic}},
  };
  config_.qualityLevel = 90;
  for (const Case& c : cases) {
    passes_.clear();
    inst_.cameraPosition.z = c.depth;
    engine_->flags = c.engineFlags;
    render_.optionFlags = c.override_ ? kOptionMaterialOverride : 0;
    camera_->cameraFlags = c.cameraFlags;
    EXPECT_EQ(DrawBody(ctx_, *engine_, inst_, part, *camera_), 1) << c.what;
    EXPECT_EQ(passes_, c.passes) << c.what;
  }
  EXPECT_NE(PartRecord(part, kSlotCaustic), nullptr) << "built on first use";
  // The environment map's strength is the parameter the group's material
  // gives its first sub-material, not the sub-material's own.
  Rec(5).subMaterial1[1] = 40;
  Rec(7).subMaterial1[1] = 90;
  render_.shaders[kShaderEnvmap] = 2;  // a handle, so that the pass sets its constants
  inst_.cameraPosition.z = 10000;
  engine_->flags = 0;
  render_.optionFlags = 0;
  camera_->cameraFlags = 0;
  EXPECT_EQ(DrawBody(ctx_, *engine_, inst_, part, *camera_), 1);
  EXPECT_FLOAT_EQ(static_cast<Device3D*>(render_.device)->pipeline().shaderConstants[11][3], 0.4f);
  render_.shaders[kShaderEnvmap] = 0;
  engine_->lightSlotCount = 0;
}

TEST_F(BodyRenderTest, MainPassDrawsEachGroupOnce) {
  q7body::Body cube = q7body::Cube(2);
  cube.meshes[0].parts[0].groups.push_back({3, {q7body::Face{{0, 1, 2}}}});
  B3DBody* body = Load(cube, 17);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  recorder_.clear();
  const int32_t before = ctx_.counters.prts;
  ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, *body->meshes[0]->parts[0], *camera_), 1);
  EXPECT_EQ(recorder_.count("DrawIndexedPrimitive"), 2);
  EXPECT_EQ(recorder_.count("SetMaterial"), 2);
  EXPECT_EQ(ctx_.counters.prts, before + 1);
  EXPECT_EQ(State(rs::kCullMode), kCullCcw);
}

// Stage 1 of the passes other than bump and environment: the group
// material's second-texture record, colour ADD for its flag 0x2, MODULATE
// for 0x80, MODULATE2X for 0x40, else ADD, of TEXTURE and CURRENT, alpha
// SELECTARG2 of CURRENT; its flag 0x100000 turns lighting off for the
// group. A reference -n is the current texture of the instance's state of
// animation n; without one the group is not drawn.
TEST_F(BodyRenderTest, SecondTextureStage) {
  B3DBody* body = Load(q7body::Cube(30), 21);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  b3d::TexAnimState animation3{};
  animation3.animation = 3;
  animation3.texture = 32;
  b3d::TexAnimState* states[1] = {&animation3};
  struct Case {
    const char* what;
    int16_t second;
    uint32_t secondFlags;  // of records 31 and 32
    bool state;            // the instance holds a state of animation 3
    int drawn;
    uint32_t colourOp, lighting;
  };
  const Case cases[] = {
      {"add", 31, 0x2, false, 1, kTopAdd, 1},
      {"modulate", 31, 0x80, false, 1, kTopModulate, 1},
      {"modulate twice", 31, 0x40, false, 1, kTopModulate2x, 1},
      {"none of the three: add", 31, 0, false, 1, kTopAdd, 1},
      {"lighting off", 31, 0x100000 | 0x80, false, 1, kTopModulate, 0},
      {"through the state of animation 3", -3, 0x40 | 0x100000, true, 1, kTopModulate2x, 0},
      {"no state of animation 3: not drawn", -3, 0x40, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Rec(30).secondTexture = c.second;
    Rec(31).flags = Rec(32).flags = c.secondFlags;
    inst_.materialAnims = c.state ? states : nullptr;
    inst_.materialAnimCount = c.state ? 1 : 0;
    recorder_.clear();
    ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, *body->meshes[0]->parts[0], *camera_), 1) << c.what;
    EXPECT_EQ(recorder_.count("DrawIndexedPrimitive"), c.drawn) << c.what;
    if (c.drawn == 0) continue;
    const auto& stage = static_cast<Device3D*>(render_.device)->pipeline().stageStates[1];
    EXPECT_EQ(stage[tss::kColorOp], c.colourOp) << c.what;
    EXPECT_EQ(stage[tss::kColorArg1], kTaTexture) << c.what;
    EXPECT_EQ(stage[tss::kColorArg2], kTaCurrent) << c.what;
    EXPECT_EQ(stage[tss::kAlphaOp], kTopSelectArg2) << c.what;
    EXPECT_EQ(stage[tss::kAlphaArg2], kTaCurrent) << c.what;
    EXPECT_EQ(State(rs::kLighting), c.lighting) << c.what;
  }
  inst_.materialAnims = nullptr;
  inst_.materialAnimCount = 0;
  Rec(30).secondTexture = 0;
}

// The bump specular pass reads the specular colour of the group material
// (a body material for a body with its own table), not of the bump
// sub-material that it draws with: groups whose red and green are at most
// 75 and blue at most 60 are left out, and blend mode 7 (the sub-material's
// flag 0x2000) tints with that colour (a body material's times its
// specular percentage / 100) times the bump light's colour / 256, the light
// colour being 0xFFFF00FF when no bump light was computed.
TEST_F(BodyRenderTest, TheBumpSpecularPassTakesTheGroupMaterialsSpecularColour) {
  auto colours = [](uint8_t* rgb, uint8_t r, uint8_t g, uint8_t b) {
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
  };
  Rec(40).subMaterial2[0] = 41;
  Rec(41).flags = 0x2000;
  q7body::Body registryCube = q7body::Cube(40);
  B3DBody* registry = Load(registryCube, 22);
  registry->flags |= b3d::kBodySubMaterial2;
  q7body::Body tableCube = q7body::Cube(0);
  tableCube.materialTable = true;
  q7body::Material bm = q7body::TableMaterial(42);
  bm[20] = 41;
  tableCube.materials = {bm};
  B3DBody* table = Load(tableCube, 23);
  table->flags |= b3d::kBodySubMaterial2;
  ASSERT_TRUE(BuildInstBuffers(ctx_, registry));
  ASSERT_TRUE(BuildInstBuffers(ctx_, table));
  ASSERT_NE(PartRecord(*table->meshes[0]->parts[0], kSlotBump), nullptr);
  b3d::B3DInst sun{};
  sun.scene = &scene_;
  sun.flags = b3d::kInstLight;
  sun.lightColour[0] = sun.lightColour[1] = sun.lightColour[2] = 200;
  engine_->lightCandidates[0] = &sun;
  engine_->lightSlotCount = 1;
  engine_->lightSlots[0] = {0, 768};
  engine_->flags = 0x8;  // no bump diffuse pass: the main pass and the specular pass
  render_.shaders[kShaderBumpmaps] = render_.shaders[kShaderBumpmapps] = 1;

  struct Case {
    const char* what;
    B3DBody* body;
    uint8_t group[3], sub[3];  // specular of the group's material, of the sub-material
    int16_t percentage;        // of the body material
    bool deviceLight;
    int drawn;             // groups drawn by both passes
    uint32_t tint;
  };
  const Case cases[] = {
      {"a shining group material, no light computed", registry, {255, 200, 60}, {0, 0, 0}, 0, false,
       2, 0xFF000000u | (255 * 255 / 256) << 16 | 0 << 8 | (60 * 255 / 256)},
      {"a dull group material on a shining sub-material", registry, {75, 75, 60}, {255, 255, 255},
       0, false, 1, 0},
      {"blue above 60 shines", registry, {0, 0, 61}, {0, 0, 0}, 0, true, 2,
       0xFF000000u | (61 * 255 / 256)},
      {"a body material at 50 percent, under a device light (specular 1.0)", table,
       {255, 200, 60}, {0, 0, 0}, 50, true, 2,
       0xFF000000u | (127 * 255 / 256) << 16 | (100 * 255 / 256) << 8 | (30 * 255 / 256)},
      {"a dull body material", table, {70, 70, 60}, {255, 255, 255}, 100, true, 1, 0},
  };
  for (const Case& c : cases) {
    colours(Rec(40).specular, c.group[0], c.group[1], c.group[2]);
    colours(Rec(41).specular, c.sub[0], c.sub[1], c.sub[2]);
    b3d::BodyMaterial& own = table->materials[0];
    for (int i = 0; i < 3; ++i) own.v[b3d::kBmSpecular + i] = c.group[i];
    own.v[b3d::kBmParameter] = c.percentage;
    if (c.deviceLight) {
      ASSERT_EQ(CreateDeviceLight(ctx_, sun), 1);
    }
    inst_.bodyId = c.body == registry ? 22 : 23;
    recorder_.clear();
    passes_.clear();
    ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, *c.body->meshes[0]->parts[0], *camera_), 1) << c.what;
    if (c.deviceLight) FreeDeviceLight(sun);
    EXPECT_EQ(passes_, (std::vector<uint32_t>{kEffectBumpMain, kEffectBumpSpecular})) << c.what;
    EXPECT_EQ(recorder_.count("DrawIndexedPrimitive"), c.drawn) << c.what;
    if (c.drawn == 2) {
      EXPECT_EQ(State(rs::kTextureFactor), c.tint) << std::hex << c.what;
    }
  }
  render_.shaders[kShaderBumpmaps] = render_.shaders[kShaderBumpmapps] = 0;
  engine_->flags = 0;
  engine_->lightSlotCount = 0;
}

TEST_F(BodyRenderTest, SelfLitGroupsAreMarkedForTheShadows) {
  config_.videoD3DFlags |= 0x200;  // stencil shadows
  Rec(20).texture = 21;
  Rec(21).emissive[0] = 10;  // stage 0's record glows
  Rec(22).texture = 69;
  Rec(69).emissive[0] = 10;  // record 69 never counts
  for (int32_t material : {20, 22}) {
    B3DBody* body = Load(q7body::Cube(material), 30 + material);
    ASSERT_TRUE(BuildInstBuffers(ctx_, body));
    recorder_.clear();
    ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, *body->meshes[0]->parts[0], *camera_), 1);
    EXPECT_EQ(recorder_.count(material == 20 ? "SetRenderState(57, 32)" : "SetRenderState(57, 0)"), 1)
        << material;
    EXPECT_EQ(State(rs::kStencilEnable), 0u) << "off after the draw";
  }
}

TEST_F(BodyRenderTest, BlendModeOfEveryMaterialFlag) {
  const BlendCaps all;
  BlendCaps noAdd;
  noAdd.additive = false;
  BlendCaps bare{false, false, 0};
  struct Row {
    uint32_t flags;
    bool fade;
    int32_t mode;
  };
  const Row rows[] = {
      {0, false, 0},      {0, true, 2},       {0x2, false, 1},     {0x4, false, 2},
      {0x80, false, 5},   {0x40, false, 8},   {0x400, false, 6},   {0x200, false, 4},
      {0x2000, false, 7}, {0x80 | 0x2, false, 5}, {0x40 | 0x4, false, 8},
  };
  for (const Row& r : rows)
    EXPECT_EQ(BlendModeFor(r.flags, r.fade, false, all), r.mode) << std::hex << r.flags;
  EXPECT_EQ(BlendModeFor(0x2, false, false, noAdd), 2);
  EXPECT_EQ(BlendModeFor(0x80, false, true, all), 2) << "the pair override blends";
  EXPECT_EQ(BlendModeFor(0x4, false, false, bare), 4);
}

// The pulse: with T the period and e the time since the state started,
// phase = (e mod T) x 65536 / T, m = 0.4 + rand x 0.6 / 32767 (16.16), u =
// (cos(phase) x m + 6.0) / 7; after a marked frame u falls by
// max(0, T - time since the mark) / T. Animation 24 loops every 500 ms.
TEST_F(BodyRenderTest, PulseFactorFollowsItsPhaseAndDecaysAfterTheMark) {
  ASSERT_EQ(b3d::TexAnimRecord(24).period, 500);
  constexpr int32_t kNow = 1'000'000;
  constexpr int32_t kCircle = 32'400'000;
  struct Row {
    const char* what;
    int32_t random, elapsed, sinceMark;  // sinceMark -1: no mark reached
    int32_t expected;
  };
  const Row rows[] = {
      // m = 1.0: u runs from (1.0 + 6.0) / 7 down to (-1.0 + 6.0) / 7.
      {"m 1.0, phase 0", 32767, 0, -1, 65536},
      {"m 1.0, a quarter: cos 0", 32767, 125, -1, 393216 / 7},
      {"m 1.0, half: cos -1.0", 32767, 250, -1, 327680 / 7},
      {"m 1.0, a whole period on", 32767, 500, -1, 65536},
      {"m 1.0, a period and a half", 32767, 750, -1, 327680 / 7},
      // m = 0.4 (26214): (26214 + 393216) / 7 and (-26214 + 393216) / 7.
      {"m 0.4, phase 0", 0, 0, -1, 419430 / 7},
      {"m 0.4, half", 0, 250, -1, 367002 / 7},
      // After the mark: u x (500 - since) / 500, never below 0.
      {"marked just now", 32767, 0, 0, 65536},
      {"a quarter of the period after the mark", 32767, 0, 125, 49152},
      {"half a period after the mark, at half phase", 32767, 250, 250, 327680 / 7 / 2},
      {"a period after the mark", 32767, 0, 500, 0},
      {"long after the mark", 32767, 0, 600, 0},
  };
  for (const Row& r : rows) {
    b3d::TexAnimState state{};
    state.animation = 24;
    state.start = kNow - r.elapsed;
    if (r.sinceMark >= 0) {
      state.flags = b3d::kTexAnimMarkReached;
      state.markTime = kNow - r.sinceMark;
    }
    EXPECT_EQ(PulseFactor(state, kNow, r.random), r.expected) << r.what;
  }
  // Times are taken on the clock's circle: started 100 ms before it wrapped,
  // 250 ms on is half a period.
  b3d::TexAnimState wrapped{};
  wrapped.animation = 24;
  wrapped.start = kCircle - 100;
  EXPECT_EQ(PulseFactor(wrapped, 150, 32767), 327680 / 7);

  // Drawn, the pulse is the whole draw: one pass of the main record with
  // frame offset 3 and the device material left as it is, a material that
  // is all zero but its emissive (u, u, u, 1.0). The state started now and
  // its mark lies half a period back, so u is between 0.4's and 1.0's
  // phase-0 values, halved.
  B3DBody* body = Load(q7body::Cube(2), 19);
  ASSERT_TRUE(BuildInstBuffers(ctx_, body));
  b3d::TexAnimHost clock;
  clock.now = [](void*) { return kNow; };
  const b3d::TexAnimHost kept = b3d::GetTexAnimHost();
  b3d::SetTexAnimHost(clock);
  b3d::TexAnimState state{};
  state.animation = 24;
  state.start = kNow;
  state.flags = b3d::kTexAnimMarkReached;
  state.markTime = kNow - 250;
  inst_.texAnim = &state;
  passes_.clear();
  ASSERT_EQ(DrawBody(ctx_, *engine_, inst_, *body->meshes[0]->parts[0], *camera_), 1);
  inst_.texAnim = nullptr;
  b3d::SetTexAnimHost(kept);
  EXPECT_EQ(passes_, (std::vector<uint32_t>{0x30010}));
  const Material& m = static_cast<Device3D*>(render_.device)->pipeline().material;
  for (const ColourValue& c : {m.diffuse, m.ambient, m.specular}) {
    EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  }
  EXPECT_EQ(m.emissive.g, m.emissive.r);
  EXPECT_EQ(m.emissive.b, m.emissive.r);
  EXPECT_EQ(m.emissive.a, 1.0f);
  EXPECT_GE(m.emissive.r, (419430 / 7) / 2 / 65536.0f);
  EXPECT_LE(m.emissive.r, 0.5f);
}

TEST_F(BodyRenderTest, PulseBumpRatioAndEdgeCases) {
  b3d::TexAnimState state{};
  state.animation = 0;
  for (int n = 0; n < b3d::kTexAnimCount; ++n) {
    if (b3d::TexAnimRecord(n).period <= 0) {
      state.animation = static_cast<int16_t>(n);
      break;
    }
  }
  EXPECT_EQ(PulseFactor(state, 12345, 100), 0x10000) << "no period: steady";
  // The size and the depth are both world units; their ratio is met with
  // 0.01 after the quality's share.
  using foundation::Units;
  EXPECT_FALSE(BumpWorthDrawing(Units(50), 10000, 90)) << "0.005 is below 0.01";
  EXPECT_TRUE(BumpWorthDrawing(Units(50), 5000, 90)) << "0.01 exactly";
  EXPECT_TRUE(BumpWorthDrawing(Units(50), 0, 90)) << "depth 0 counts as full size";
  EXPECT_TRUE(BumpWorthDrawing(Units(50), 100, 0));
}

}  // namespace
}  // namespace render
