#pragma once
// Test support for the render back end's pictures on OpenGL: a hidden
// window on SDL's offscreen driver with a device on it (depth and stencil
// buffer), and the video record, configuration and render context around
// that device. Fixtures inherit it next to their test base, open the device
// in SetUp and return when the test was skipped (no OpenGL 3.3 context).

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/textures/materials.h"
#include "devices/adapters.h"
#include "devices/render_device.h"
#include "foundation/config.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/ebm.h"
#include "gfx2d/ebm_device.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "render/camera_transforms.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"

namespace render {

// A hidden OpenGL window of `width` x `height` with a device on it; released
// with the record.
struct GlWindowDevice {
  SDL_Window* window = nullptr;
  platform::Display* display = nullptr;
  platform::DisplayDevice* device = nullptr;
  platform::PresentParameters params;

  GlWindowDevice() = default;
  GlWindowDevice(const GlWindowDevice&) = delete;
  GlWindowDevice& operator=(const GlWindowDevice&) = delete;
  ~GlWindowDevice() { Close(); }

  // Empty when the device is open; else why not (the caller skips).
  std::string Open(int width, int height, uint32_t behaviour) {
    if (std::string why = platform::gltest::StartOffscreenVideo(); !why.empty()) return why;
    window = SDL_CreateWindow("render", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) return std::string("no window: ") + SDL_GetError();
    display = platform::CreateGlDisplay();
    params.backBufferWidth = static_cast<uint32_t>(width);
    params.backBufferHeight = static_cast<uint32_t>(height);
    params.backBufferFormat = platform::kFmtX8R8G8B8;
    params.windowed = true;
    params.enableAutoDepthStencil = true;
    params.autoDepthStencilFormat = platform::kFmtD24S8;
    params.deviceWindow = window;
    if (display->createDevice(0, platform::kDeviceHal, window, behaviour, params, &device) !=
        platform::kDisplayOk) {
      device = nullptr;
      return "no OpenGL 3.3 core context";
    }
    return {};
  }
  void Close() {
    if (device != nullptr) device->release();
    if (display != nullptr) display->release();
    if (window != nullptr) SDL_DestroyWindow(window);
    device = nullptr;
    display = nullptr;
    window = nullptr;
  }

  // The back buffer's `width` x `height` pixels from the top left, as
  // 0xAARRGGBB.
  std::vector<uint32_t> Pixels(int width, int height) {
    std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
    platform::DisplaySurface* back = nullptr;
    EXPECT_EQ(device->getBackBuffer(0, &back), platform::kDisplayOk);
    if (back == nullptr) return out;
    platform::LockedRect lr;
    EXPECT_EQ(back->lockRect(&lr, nullptr, platform::kLockReadOnly), platform::kDisplayOk);
    for (int y = 0; y < height; ++y)
      std::memcpy(&out[static_cast<size_t>(y * width)], lr.bits + y * lr.pitch,
                  static_cast<size_t>(width) * 4);
    back->unlockRect();
    back->release();
    return out;
  }
};

// InitRenderResources with the sample's shaders, read from a scratch
// folder's "shader/" as the game reads them.
inline int InitRenderResourcesWithSampleShaders(RenderContext& ctx, b3d::B3DEngine* engine) {
  foundation::ScratchDir dir;
  for (int i = 0; i < kShaderCount; ++i) {
    const char* name = ShaderName(i);
    std::ifstream in(std::string(Q7_SAMPLE_SHADER_DIR) + "/" + name + ".vsh");
    std::stringstream text;
    text << in.rdbuf();
    foundation::ScratchDir::write(std::string("shader/") + name + ".vsh", text.str());
  }
  return InitRenderResources(ctx, engine);
}

// A picture device (64 x 64 unless opened otherwise) behind a render device
// record and a render context (depth, Gouraud shading and filtering on),
// with a camera at (0, 0, -1200) looking along z over a dark blue
// background.
class GlRenderDevice {
 protected:
  static constexpr int kSize = 64;

  // False when the test was skipped (no context).
  bool OpenGlRenderDevice(int width = kSize, int height = kSize) {
    width_ = width;
    height_ = height;
    if (const std::string why = gl_.Open(width, height, platform::kCreateMixedVertexProcessing);
        !why.empty()) {
      platform::gltest::NoContext(why);
      return false;
    }
    video_.adapters.emplace_back();
    video_.adapters[0].caps = platform::GlDeviceCaps();
    record_.device = gl_.device;
    // As the display gives the render device when it opens: the passes
    // that use a second texture stage and more draw as in the game.
    record_.maxSimultaneousTextures = video_.adapters[0].caps.maxSimultaneousTextures;
    record_.adapterIndex = 0;
    record_.params = gl_.params;
    video_.renderDevice = &record_;
    ctx_.host.video = &video_;
    ctx_.host.config = &config_;
    config_.videoD3DFlags = 0x400 | 0x8 | 0x2;  // depth, Gouraud, filtering
    return true;
  }
  void InitWithSampleShaders(b3d::B3DEngine* engine) {
    ASSERT_EQ(InitRenderResourcesWithSampleShaders(ctx_, engine), 1);
  }
  // A 3D engine whose frames this device draws at the picture's width,
  // with the sample's shaders (`host` may bring hooks of its own); null
  // when it cannot be made. The caller frees it with B3D_FreeTables.
  b3d::B3DEngine* CreateEngineOnDevice(b3d::B3DHost host = {}) {
    host.backend = &DeviceRenderBackend();
    host.backendState = &ctx_;
    host.config = &config_;
    b3d::B3DEngine* engine = b3d::B3D_Create(host);
    if (engine == nullptr) return nullptr;
    b3d::B3D_SetTarget(*engine, nullptr, width_);
    InitWithSampleShaders(engine);
    return engine;
  }
  void MakeCamera() {
    scene_.systemScale = 0.01f;
    camera_ = std::make_unique<b3d::B3DCamera>();
    camera_->scene = &scene_;
    camera_->fieldOfView = 0x2000;
    camera_->viewport[1] = camera_->viewport[3] = 0x10000;
    camera_->worldRotation = Identity();
    camera_->worldPosition = {0, 0, -1200};
    camera_->cameraFlags = kCameraDepthTest | kCameraClearTarget | kCameraClearDepth;
    camera_->background[2] = 0x40;
    ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  }
  // Call from TearDown, before the engine goes.
  void CloseGlRenderDevice() {
    if (camera_) FreeCameraViewport(*camera_);
    camera_.reset();
    gl_.Close();
    record_.device = nullptr;
  }
  static foundation::Matrix3 Identity() {
    foundation::Matrix3 m;
    m[0] = m[4] = m[8] = 0x10000;
    return m;
  }
  // Record `record` shows a 16 x 16 texture of colour(x, y) (0xAARRGGBB),
  // standing in its registry slot as a loaded picture would. Call
  // DropTextures before the device closes.
  template <class F>
  void Texture(int record, F colour) {
    platform::DisplayTexture* t = nullptr;
    ASSERT_EQ(device()->createTexture(16, 16, 1, 0, platform::kFmtA8R8G8B8, platform::kPoolManaged, &t),
              platform::kDisplayOk);
    platform::LockedRect lr;
    ASSERT_EQ(t->lockRect(0, &lr, nullptr, 0), platform::kDisplayOk);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint32_t c = colour(x, y);
        std::memcpy(lr.bits + y * lr.pitch + x * 4, &c, 4);
      }
    }
    t->unlockRect(0);
    auto loaded = std::make_unique<LoadedTexture>();
    loaded->surface.texture = t;
    loaded->ebm.surface = &loaded->surface;
    loaded->record = record;
    b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
    reg.records[static_cast<size_t>(record)].texture = static_cast<int16_t>(record);
    reg.slots[static_cast<size_t>(record)].ebm = &loaded->ebm;
    textures_.push_back(std::move(loaded));
  }
  void DropTextures() {
    b3d::TextureRegistry& reg = b3d::TextureRegistryInstance();
    for (auto& t : textures_) {
      reg.slots[static_cast<size_t>(t->record)].ebm = nullptr;
      t->surface.texture->release();
    }
    textures_.clear();
  }

  platform::DisplayDevice* device() { return record_.device; }
  std::vector<uint32_t> Picture() { return gl_.Pixels(width_, height_); }
  void Golden(const std::vector<uint32_t>& picture, const char* name) {
    // The back buffer is X8R8G8B8, as the game's: only colour is drawn.
    EXPECT_TRUE(platform::golden::MatchesGolden(std::string(Q7_GOLDEN_DIR) + "/" + name + ".png",
                                                picture, width_, height_,
                                                platform::golden::Alpha::kUnused));
  }
  void Golden(const char* name) { Golden(Picture(), name); }

  struct LoadedTexture {
    gfx2d::Ebm ebm{};
    gfx2d::EbmSurface surface;
    int record = 0;
  };
  std::vector<std::unique_ptr<LoadedTexture>> textures_;
  int width_ = kSize;
  int height_ = kSize;
  GlWindowDevice gl_;
  devices::VideoDevice video_;
  devices::RenderDevice record_;
  foundation::GeneralConfig config_;
  RenderContext ctx_;
  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
};

}  // namespace render
