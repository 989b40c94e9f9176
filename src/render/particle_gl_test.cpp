// Particle batches on a real OpenGL context: an engine trail of
// screen-facing particles and world-space sparks, each over the dark
// background of the picture camera.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/scene/particles.h"
#include "b3d/textures/materials.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/list.h"
#include "platform/gl_test_support.h"
#include "render/camera_transforms.h"
#include "render/device_backend.h"
#include "render/gl_render_device.h"
#include "render/particle_batch.h"

namespace render {
namespace {

constexpr int32_t kTrailMaterial = 600;
constexpr int32_t kSparkMaterial = 601;

// The fixture owns its particles in particles_ instead of taking them from the engine's pool, and
// links them into the active list that the batch reads. Each test adds particles, calls Draw() and
// hands the picture to Golden().
class ParticlePictureTest : public testing::Test, public GlRenderDevice {
 protected:
  void SetUp() override {
    if (!OpenGlRenderDevice(96, 64)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    b3d::ResetTextureRegistryForTests();
    engine_.loadedTextures = foundation::HashCreate();
    engine_.backend = &DeviceRenderBackend();
    engine_.host.backendState = &ctx_;
    // Add() links particles into this list, so it has to be initialised before the first one.
    foundation::ListInit(&engine_.particleActive);
    InitWithSampleShaders(&engine_);
    MakeCamera();
    camera_->background[2] = 0x18;
    b3d::MaterialRecord& trail = Record(kTrailMaterial);
    trail = b3d::MaterialRecord{};
    trail.emissive[0] = 255;
    trail.emissive[1] = 150;
    trail.emissive[2] = 40;
    trail.flags = 0x2;  // additive
    b3d::MaterialRecord& spark = Record(kSparkMaterial);
    spark = b3d::MaterialRecord{};
    spark.emissive[0] = 200;
    spark.emissive[1] = 230;
    spark.emissive[2] = 255;
    spark.flags = 0x4;  // alpha blended
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, which leaves loadedTextures null because the skip
    // returns before the table is made.
    if (engine_.loadedTextures == nullptr) return;
    // The batch and the textures are released while the device is still open, and the cache is
    // emptied before the table it uses is freed.
    FreeParticleBatch(ctx_, scene_);
    b3d::B3D_FreeTextureCache(engine_);
    foundation::HashFree(engine_.loadedTextures);
    b3d::ResetTextureRegistryForTests();
    CloseGlRenderDevice();
  }
  static b3d::MaterialRecord& Record(int32_t m) {
    return b3d::TextureRegistryInstance().records[static_cast<size_t>(m)];
  }
  b3d::B3DParticle& Add(int32_t material, bool screenFacing) {
    // The active list points into the particles, so each has its own allocation: when the vector
    // grows, only the owning pointers move.
    particles_.push_back(std::make_unique<b3d::B3DParticle>());
    b3d::B3DParticle& p = *particles_.back();
    p.scene = &scene_;
    p.look[0] = material | (screenFacing ? b3d::kParticleScreenFacing : 0);
    p.look[3] = p.look[4] = 0x10000;
    foundation::MatrixIdentity(p.rotation);
    foundation::ListAddTail(&engine_.particleActive, &p.link);
    return p;
  }
  void Draw() {
    // Building comes first because drawing only reads the groups and vertices that it left.
    ASSERT_EQ(BuildParticleBatch(ctx_, engine_, scene_), 1);
    ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
    ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
    device()->beginScene();
    ASSERT_EQ(DrawParticleBatch(ctx_, scene_, *camera_), 1);
    device()->endScene();
  }

  b3d::B3DEngine engine_{};
  std::vector<std::unique_ptr<b3d::B3DParticle>> particles_;
};

// Twelve particles behind an engine, oldest (largest, faintest) last.
TEST_F(ParticlePictureTest, EngineTrailOfScreenFacingParticles) {
  for (int i = 0; i < 12; ++i) {
    b3d::B3DParticle& p = Add(kTrailMaterial, true);
    p.position = {-360 + 60 * i, -120 + 20 * i, 300 - 50 * i};
    // Sizes run from 30 to 96 units in 16.16, while alpha falls from 255 to 255 - 18 x 11 = 57, so
    // even the last particle stays visible.
    p.size = (30 + 6 * i) << 16;
    p.angle = i * 0x0A00;
    p.alpha = 255 - 18 * i;
  }
  Draw();
  const std::vector<uint32_t> picture = Picture();
  // No particle may cover the first pixel, or this check fails; the mask leaves out its alpha.
  EXPECT_EQ(picture[0] & 0xFFFFFF, 0x000018u) << "the background";
  Golden(picture, "particles_engine_trail");
}

// Sparks as world-space quads turned each its own way.
TEST_F(ParticlePictureTest, WorldSpaceSparks) {
  for (int i = 0; i < 8; ++i) {
    b3d::B3DParticle& p = Add(kSparkMaterial, false);
    p.position = {-280 + 80 * i, (i % 3 - 1) * 110, 100 * (i % 4)};
    p.size = (24 + 4 * (i % 3)) << 16;
    foundation::MatrixFromAngles(p.rotation, i * 0x1800, i * 0x0900, i * 0x1100);
    // The last spark reaches 140 + 15 x 7 = 245, within the 0..255 range of an intensity.
    p.alpha = 140 + 15 * i;
  }
  Draw();
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(picture[0] & 0xFFFFFF, 0x000018u) << "the background";
  Golden(picture, "particles_world_sparks");
}

}  // namespace
}  // namespace render
