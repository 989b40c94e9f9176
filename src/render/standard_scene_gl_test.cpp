// The standard scene (render/standard_scene.h) drawn by the engine's frame
// on OpenGL through the device back end: the main camera's fogged grid
// with translucent panes over it, and the inset whose background pass
// draws the far planet behind its own view of the panes and the grid.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/frame.h"
#include "b3d/materials.h"
#include "b3d/records.h"
#include "b3d/scene.h"
#include "b3d/transform.h"
#include "devices/adapters.h"
#include "foundation/scratch_dir.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "q7body.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"
#include "render/standard_scene.h"

namespace render {
namespace {

using namespace platform;

class StandardScenePictureTest : public testing::Test {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;
  void SetUp() override {
    if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
      gltest::NoContext(why);
      GTEST_SKIP() << why;
    }
    window_ = SDL_CreateWindow("standard scene", 0, 0, kWidth, kHeight,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr);
    display_ = CreateGlDisplay();
    PresentParameters p;
    p.backBufferWidth = kWidth;
    p.backBufferHeight = kHeight;
    p.backBufferFormat = kFmtX8R8G8B8;
    p.windowed = true;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = kFmtD24S8;
    p.deviceWindow = window_;
    DisplayDevice* device = nullptr;
    if (display_->createDevice(0, kDeviceHal, window_, kCreateMixedVertexProcessing, p, &device) !=
        kDisplayOk) {
      gltest::NoContext("no OpenGL 3.3 core context");
      GTEST_SKIP() << "no OpenGL 3.3 core context";
    }
    video_.adapters.emplace_back();
    video_.adapters[0].caps = GlDeviceCaps();
    record_.device = device;
    record_.adapterIndex = 0;
    record_.params = p;
    video_.renderDevice = &record_;
    config_.videoD3DFlags = 0x400 | 0x8 | 0x2;  // depth, Gouraud, filtering
    ctx_.host.video = &video_;
    ctx_.host.config = &config_;
    b3d::ResetTextureRegistryForTests();
    b3d::B3DHost host;
    host.backend = &DeviceRenderBackend();
    host.backendState = &ctx_;
    host.config = &config_;
    engine_ = b3d::B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    b3d::B3D_SetTarget(*engine_, nullptr, kWidth);
    foundation::ScratchDir dir;
    for (int i = 0; i < kShaderCount; ++i) {
      const char* name = ShaderName(i);
      std::ifstream in(std::string(Q7_SAMPLE_SHADER_DIR) + "/" + name + ".vsh");
      std::stringstream text;
      text << in.rdbuf();
      foundation::ScratchDir::write(std::string("shader/") + name + ".vsh", text.str());
    }
    ASSERT_EQ(InitRenderResources(ctx_, engine_), 1);
  }
  void TearDown() override {
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    b3d::ResetTextureRegistryForTests();
    if (record_.device) record_.device->release();
    if (display_) display_->release();
    if (window_) SDL_DestroyWindow(window_);
  }
  std::vector<uint32_t> Picture() {
    DisplaySurface* back = nullptr;
    EXPECT_EQ(record_.device->getBackBuffer(0, &back), kDisplayOk);
    LockedRect lr;
    EXPECT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
    std::vector<uint32_t> out(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&out[y * kWidth], lr.bits + y * lr.pitch, kWidth * 4);
    back->unlockRect();
    back->release();
    return out;
  }

  SDL_Window* window_ = nullptr;
  Display* display_ = nullptr;
  devices::VideoDevice video_;
  devices::RenderDevice record_;
  foundation::GeneralConfig config_;
  RenderContext ctx_;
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
  EXPECT_TRUE(golden::MatchesGolden(std::string(Q7_GOLDEN_DIR) + "/standard_scene.png", picture,
                                    kWidth, kHeight));
}

}  // namespace
}  // namespace render
