// The particle batch on a recording device.

#include "render/particle_batch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/scene/particles.h"
#include "b3d/textures/materials.h"
#include "render/recording_render_device.h"
#include "render/render_resources.h"

namespace render {
namespace {

using namespace platform;

// Each test gets an engine with a particle pool, a device that keeps its calls in recorder_, and
// one scene with a camera. Tests add particles with Particle(), build or draw, then count recorded
// calls or read the batch through Batch().
class ParticleBatchTest : public b3d::B3DFixture, protected RecordingRenderDevice {
 protected:
  void SetUp() override {
    b3d::B3DFixture::SetUp();
    b3d::ResetTextureRegistryForTests();
    OpenRecordingDevice(640, 480);
    video_.adapters[0].vertexShaderMode = kShadersHardware;
    render_.shaders[kShaderParticle3d] = 0;
    render_.shaders[kShaderParticle2d] = 0;
    scene_.systemScale = 0.5f;
    camera_ = std::make_unique<b3d::B3DCamera>();
    camera_->scene = &scene_;
  }
  void TearDown() override {
    // This also runs after tests that never built a batch, so the call has to cope with a null
    // scene pointer. It must come before the two counts are checked and before the device closes.
    FreeParticleBatch(ctx_, scene_);
    EXPECT_EQ(render_.deviceBufferBytes, 0) << "the batch's bytes given back";
    EXPECT_EQ(render_.vertexBufferCount, 0);
    b3d::ResetTextureRegistryForTests();
    CloseRecordingDevice();
    b3d::B3DFixture::TearDown();
  }
  b3d::B3DParticle* Particle(int32_t material, bool screenFacing, b3d::B3DScene* scene = nullptr) {
    b3d::B3DParticle* p = b3d::B3D_TakeParticle(*engine_);
    p->scene = scene != nullptr ? scene : &scene_;
    // The mask keeps the material in the low 24 bits, so a negative number cannot spill into the
    // bits above: -1 becomes 0xFFFFFF, which is still outside the registry.
    p->look[0] = (material & 0xFFFFFF) | (screenFacing ? b3d::kParticleScreenFacing : 0);
    // In 16.16 fixed point 0x10000 is 1.0, so the texture rectangle ends at (1, 1) and the size
    // below is one unit.
    p->look[3] = p->look[4] = 0x10000;
    p->size = 0x10000;
    p->alpha = 255;
    foundation::MatrixIdentity(p->rotation);
    return p;
  }
  b3d::MaterialRecord& Material(int32_t m) {
    return b3d::TextureRegistryInstance().records[static_cast<size_t>(m)];
  }
  const ParticleBatch& Batch() { return *static_cast<const ParticleBatch*>(scene_.particleBatch); }

  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
};

TEST_F(ParticleBatchTest, GroupsByMaterialThenKind) {
  Particle(5, true);
  Particle(5, false);
  Particle(2, false);
  Particle(5, true);
  b3d::B3DScene other{};
  Particle(7, true, &other);
  ParticleBatch batch{};
  EXPECT_EQ(GroupSceneParticles(*engine_, scene_, batch), 4);
  ASSERT_EQ(batch.groupCount, 3);
  // Rows are first, count, material, kind. Each first is the sum of the counts before it: 0, 0 + 1
  // = 1, 1 + 1 = 2. Material 2 leads although it was added third.
  const int32_t expected[3][4] = {{0, 1, 2, 0}, {1, 1, 5, 0}, {2, 2, 5, 1}};
  for (int g = 0; g < 3; ++g) {
    const ParticleGroup& group = batch.groups[g];
    EXPECT_EQ(group.first, expected[g][0]) << g;
    EXPECT_EQ(group.count, expected[g][1]) << g;
    EXPECT_EQ(group.material, expected[g][2]) << g;
    EXPECT_EQ(group.kind, expected[g][3]) << g;
  }
  EXPECT_EQ(batch.counts[5][1], 2) << "the counter holds the group index";
  EXPECT_EQ(batch.counts[7][1], -1) << "another scene's particle";
}

TEST_F(ParticleBatchTest, MaterialsOutsideTheRegistryAndPairsBeyondTheGroupTableAreDropped) {
  Particle(922, true);
  Particle(-1, false);
  // Two pairs for each of 51 materials make 102. Pair (m, kind) takes index 2m + kind, so (49, 1)
  // gets 99, the last one, and both pairs of material 50 find the table full.
  for (int32_t m = 0; m < 51; ++m) {
    Particle(m, false);
    Particle(m, true);
  }
  ParticleBatch batch{};
  EXPECT_EQ(GroupSceneParticles(*engine_, scene_, batch), 100) << "102 pairs, 100 groups";
  EXPECT_EQ(batch.groupCount, kParticleGroupMax);
  EXPECT_EQ(batch.counts[50][0], -1);
  EXPECT_EQ(batch.counts[50][1], -1);
  EXPECT_EQ(batch.counts[49][1], 99);
  // Building and drawing writes and draws only the grouped particles.
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  EXPECT_EQ(Batch().particleCount, 100);
  recorder_.clear();
  EXPECT_EQ(DrawParticleBatch(ctx_, scene_, *camera_), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive("), 100);
  // The last group starts at particle 99, hence at vertex 99 x 6 = 594, and draws its one particle
  // as two triangles.
  EXPECT_EQ(recorder_.count("DrawPrimitive(4, 594, 2)"), 1) << "the last group's six vertices";
}

TEST_F(ParticleBatchTest, ScreenFacingCornerOffsets) {
  b3d::B3DParticle* p = Particle(5, true);
  p->position = {100, -200, 300};
  p->look[1] = 0x4000;
  p->look[2] = 0x8000;
  p->look[3] = 0xC000;
  p->look[4] = 0x10000;
  ParticleVertex v[6];
  WriteParticleVertices(*p, 0x11223344, 0.5f, v);
  // Unturned, the quad is a diamond around the centre. Its two triangles share the edge from right
  // to left, so those corners occur twice. The offsets are scaled like the centre: size 1.0 x 0.5
  // = 0.5.
  const float corners[6][2] = {{0, 1}, {1, 0}, {-1, 0}, {1, 0}, {0, -1}, {-1, 0}};
  // The top corner takes look[1] and look[2], (0.25, 0.5), the bottom one look[3] and look[4],
  // (0.75, 1); the right and left corners mix the two.
  const float uv[6][2] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.25f, 1}, {0.75f, 0.5f}, {0.75f, 1},
                          {0.25f, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, 50.0f);
    EXPECT_FLOAT_EQ(v[i].y, -100.0f);
    EXPECT_FLOAT_EQ(v[i].z, 150.0f);
    EXPECT_FLOAT_EQ(v[i].cx, corners[i][0] * 0.5f) << i;
    EXPECT_FLOAT_EQ(v[i].cy, corners[i][1] * 0.5f) << i;
    EXPECT_FLOAT_EQ(v[i].u, uv[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].v, uv[i][1]) << i;
    EXPECT_EQ(v[i].colour, 0x11223344u);
  }
  // A quarter turn swaps the corners round.
  p->angle = 0x4000;
  // The angle counts 0x10000 to a full turn, so 0x4000 takes the first corner from (0, 1) to (1,
  // 0).
  WriteParticleVertices(*p, 0, 1.0f, v);
  EXPECT_FLOAT_EQ(v[0].cx, 1.0f);
  EXPECT_FLOAT_EQ(v[0].cy, 0.0f);
}

TEST_F(ParticleBatchTest, WorldSpaceQuadsSpanTheRotationRows) {
  b3d::B3DParticle* p = Particle(5, false);
  p->position = {10, 0, 0};
  p->size = 0x20000;
  ParticleVertex v[6];
  WriteParticleVertices(*p, 0, 1.0f, v);
  // With the identity rotation and size 2.0 the corners lie 2 to either side of (10, 0). They are
  // already world positions, which is why cx and cy stay 0.
  const float xy[6][2] = {{8, 2}, {12, 2}, {8, -2}, {12, 2}, {12, -2}, {8, -2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, xy[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, xy[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].cx, 0.0f);
  }
}

TEST_F(ParticleBatchTest, ColoursPerMaterialFlag) {
  b3d::MaterialRecord m{};
  m.emissive[0] = 200;
  m.emissive[1] = 100;
  m.emissive[2] = 0;
  struct Case {
    uint32_t flags;
    int32_t t;
    uint32_t colour;
  } cases[] = {
      {0x2, 0, 0x00C86400},        // additive: alpha from the intensity
      {0x2, 255, 0xFFC86400},
      {0x4, 102, 0x66C86400},      // alpha blended
      {0x80, 0, 0xFFC86400},       // multiply: the material colour ...
      {0x80, 255, 0xFFFFFFFF},     // ... to white
      {0x40, 51, 0xFFD38333},      // lighten: 200 + 55 x 51 / 255 = 211
      {0x400, 51, 0xFF281400},     // darken: 200 x 51 / 255 = 40
      {0x0, 128, 0x80C86400},      // none of the flags: as the blended kinds
  };
  for (const Case& c : cases) {
    m.flags = c.flags;
    // For lighten at t = 51, green is 100 + 155 x 51 / 255 = 131 (0x83) and blue is 0 + 255 x 51 /
    // 255 = 51 (0x33).
    EXPECT_EQ(ParticleColour(m, c.t), c.colour) << std::hex << c.flags << " " << c.t;
  }
}

TEST_F(ParticleBatchTest, OneBufferForThePoolLockedWithDiscardAndOneDrawPerGroup) {
  Material(5).flags = 0x2;
  Material(2).flags = 0x80;
  Particle(5, true);
  Particle(5, false);
  Particle(2, false);
  Particle(5, true);
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  // 10000 particles x 6 vertices x 32 bytes: the size follows the pool, not the four particles
  // present.
  EXPECT_EQ(recorder_.count("CreateVertexBuffer(1920000, 0x208, 0x0, 0)"), 1);
  EXPECT_EQ(render_.deviceBufferBytes, kParticleBatchBytes);
  EXPECT_EQ(recorder_.count("0x2000)"), 1) << "locked with discard";
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  EXPECT_EQ(recorder_.count("CreateVertexBuffer"), 1) << "made once";
  // Filling moves each first along as the write position; if it were not put back, group 1 would
  // read 2 here and be drawn from the wrong vertex.
  EXPECT_EQ(Batch().groups[1].first, 1) << "firsts restored after filling";
  recorder_.clear();
  ASSERT_EQ(DrawParticleBatch(ctx_, scene_, *camera_), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive(4, 0, 2)"), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive(4, 6, 2)"), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive(4, 12, 4)"), 1);
  EXPECT_EQ(recorder_.count("SetVertexShaderConstant(0, 4)"), 3);
  EXPECT_EQ(recorder_.count("SetVertexShaderConstant(4, 4)"), 1) << "particle2d's projection";
}

TEST_F(ParticleBatchTest, NothingDrawnWithoutParticlesShadersOrBatch) {
  EXPECT_EQ(DrawParticleBatch(ctx_, scene_, *camera_), 1);
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  EXPECT_EQ(Batch().groupCount, 0);
  recorder_.clear();
  EXPECT_EQ(DrawParticleBatch(ctx_, scene_, *camera_), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive"), 0);
  Particle(5, true);
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  // Shaders go away only after the build, so a group is waiting and their absence alone explains
  // why nothing is drawn.
  video_.adapters[0].vertexShaderMode = kShadersNone;
  recorder_.clear();
  EXPECT_EQ(DrawParticleBatch(ctx_, scene_, *camera_), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitive"), 0) << "no shaders";
}

TEST_F(ParticleBatchTest, FailedBufferOrLockBuildsNothing) {
  recorder_.refuse["CreateVertexBuffer"] = kErrOutOfVideoMemory;
  EXPECT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 0);
  EXPECT_EQ(scene_.particleBatch, nullptr);
  recorder_.refuse.clear();
  recorder_.refuse["Lock"] = kErrInvalidCall;
  EXPECT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 0);
  EXPECT_NE(scene_.particleBatch, nullptr) << "the batch stays for the next frame";
  recorder_.refuse.clear();
  EXPECT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
}

TEST_F(ParticleBatchTest, TenThousandParticlesBuildWithoutAllocation) {
  // The first build allocates the batch and its buffer, so it has to run before the allocation
  // count is taken.
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  // The index gives 14 material and kind pairs and uses up the pool, so the vertices fill the
  // buffer exactly.
  for (int i = 0; i < b3d::kParticlePoolSize; ++i) Particle(i % 7, (i & 1) != 0);
  const uint64_t allocations = foundation::MemAllocCount();
  ASSERT_EQ(BuildParticleBatch(ctx_, *engine_, scene_), 1);
  EXPECT_EQ(Batch().particleCount, b3d::kParticlePoolSize);
  EXPECT_EQ(foundation::MemAllocCount(), allocations);
}

}  // namespace
}  // namespace render
