// The standard scene (render/standard_scene.h) drawn by the engine's frame
// on OpenGL through the device back end: the main camera's fogged grid
// with translucent panes over it, and the inset whose background pass
// draws the far planet behind its own view of the panes and the grid.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/frame/frame.h"
#include "b3d/records.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/materials.h"
#include "q7body.h"
#include "render/device_backend.h"
#include "render/gl_render_device.h"
#include "render/standard_scene.h"

namespace render {
namespace {

class StandardScenePictureTest : public testing::Test, public GlRenderDevice {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
  void SetUp() override {
    if (!OpenGlRenderDevice(kWidth, kHeight)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    b3d::ResetTextureRegistryForTests();
    b3d::B3DHost host;
    host.backend = &DeviceRenderBackend();
    host.backendState = &ctx_;
    host.config = &config_;
    engine_ = b3d::B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    b3d::B3D_SetTarget(*engine_, nullptr, kWidth);
    InitWithSampleShaders(engine_);
  }
  void TearDown() override {
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    b3d::ResetTextureRegistryForTests();
    CloseGlRenderDevice();
  }

  b3d::B3DEngine* engine_ = nullptr;
};

TEST_F(StandardScenePictureTest, TwoCamerasFogABackgroundPlanetAndSortedPanes) {
  ASSERT_TRUE(LoadStandardBodies(*engine_, q7body::Cube(18)));
  const StandardScene s = BuildStandardScene(*engine_, 9);
  ASSERT_NE(s.inset, nullptr);
  ASSERT_EQ(s.opaque.size(), 9u);
  ASSERT_EQ(s.panes.size(), 3u);
  b3d::B3D_RenderFrame(*engine_);
  EXPECT_NE(s.planet->flags2 & b3d::kInst2Far, 0u) << "the planet is beyond the far mark";
  EXPECT_EQ(s.opaque[0]->flags2 & b3d::kInst2Far, 0u);
  const std::vector<uint32_t> picture = Picture();
  // The inset's corner shows the planet under the inset's warm fog, not
  // the main camera's blue background: the inset clears depth only, and
  // its background pass drew the planet before its own view.
  const uint32_t corner = picture[(kHeight - 3) * kWidth + kWidth - 3];
  EXPECT_GT((corner >> 16) & 0xFF, corner & 0xFF) << std::hex << corner;
  Golden(picture, "standard_scene");
}

}  // namespace
}  // namespace render
