// The depth range on a real OpenGL context: after SetDepthRange the near
// and far distances are the planes at depth 0 and 1, so what lies just
// inside them is drawn and what lies just outside is clipped.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "devices/adapters.h"
#include "foundation/fixed_math.h"
#include "foundation/hash_table.h"
#include "foundation/memory.h"
#include "foundation/scratch_dir.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "render/camera_transforms.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"

Q7_MESA_LEAK_SUPPRESSIONS()

namespace render {
namespace {

using namespace platform;

struct ColourVertex {  // XYZ | DIFFUSE
  float x, y, z;
  uint32_t colour;
};

TEST(RenderGl, NearAndFarPlanesAfterSetDepthRange) {
  if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
    gltest::NoContext(why);
    GTEST_SKIP() << why;
  }
  SDL_Window* window = SDL_CreateWindow("depth", 0, 0, 64, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  Display* display = CreateGlDisplay();
  PresentParameters p;
  p.backBufferWidth = 64;
  p.backBufferHeight = 16;
  p.backBufferFormat = kFmtX8R8G8B8;
  p.windowed = true;
  p.enableAutoDepthStencil = true;
  p.autoDepthStencilFormat = kFmtD24S8;
  p.deviceWindow = window;
  DisplayDevice* device = nullptr;
  if (display->createDevice(0, kDeviceHal, window, 0x80, p, &device) != kDisplayOk) {
    display->release();
    SDL_DestroyWindow(window);
    gltest::NoContext("no OpenGL 3.3 core context");
    GTEST_SKIP() << "no OpenGL 3.3 core context";
  }
  devices::VideoDevice video;
  devices::RenderDevice record;
  record.device = device;
  devices::ResetStateCache(record);
  video.renderDevice = &record;
  RenderContext ctx;
  ctx.host.video = &video;

  // A projection whose w is the camera distance.
  Matrix projection;
  projection.m[2][3] = 1;
  projection.m[3][3] = 0;
  device->setTransform(kTransformProjection, projection);
  ASSERT_EQ(SetDepthRange(ctx, 1.0f, 100.0f), 1);
  device->clear(0, nullptr, kClearTarget | kClearZBuffer, 0xFF000000, 1.0f, 0);
  device->beginScene();
  SetState(ctx, rs::kLighting, 0);
  SetState(ctx, rs::kZFunc, kCmpLess);
  device->setVertexShader(fvf::kXyz | fvf::kDiffuse);
  const float distances[] = {0.999f, 1.001f, 99.9f, 100.1f};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(device->setViewport({static_cast<uint32_t>(i) * 16, 0, 16, 16, 0, 1}), kDisplayOk);
    const float z = distances[i];
    // Covers the viewport at distance z.
    const ColourVertex v[3] = {{-z, z, z, 0xFFFFFFFF}, {3 * z, z, z, 0xFFFFFFFF},
                               {-z, -3 * z, z, 0xFFFFFFFF}};
    ASSERT_EQ(device->drawPrimitiveUP(kTriangleList, 1, v, sizeof v[0]), kDisplayOk);
  }
  device->endScene();
  DisplaySurface* back = nullptr;
  ASSERT_EQ(device->getBackBuffer(0, &back), kDisplayOk);
  LockedRect lr;
  ASSERT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
  auto at = [&](int x) {
    uint32_t c;
    std::memcpy(&c, lr.bits + 8 * lr.pitch + x * 4, 4);
    return c & 0xFFFFFF;
  };
  EXPECT_EQ(at(8), 0u) << "just in front of the near plane: clipped";
  EXPECT_EQ(at(24), 0xFFFFFFu) << "just behind the near plane: drawn at depth near 0";
  EXPECT_EQ(at(40), 0xFFFFFFu) << "just in front of the far plane: drawn at depth below 1";
  EXPECT_EQ(at(56), 0u) << "beyond the far plane: clipped";
  back->unlockRect();
  back->release();
  device->release();
  display->release();
  SDL_DestroyWindow(window);
}

// The back end on OpenGL: set up by InitRenderResources with the sample's
// shaders, a camera through SetupCamera, objects through
// SetObjectTransform, a device light through its slot.
class RenderPictureTest : public testing::Test {
 protected:
  static constexpr int kSize = 64;
  void SetUp() override {
    if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
      gltest::NoContext(why);
      GTEST_SKIP() << why;
    }
    window_ = SDL_CreateWindow("pictures", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr);
    display_ = CreateGlDisplay();
    PresentParameters p;
    p.backBufferWidth = p.backBufferHeight = kSize;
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
    ctx_.host.video = &video_;
    ctx_.host.config = &config_;
    config_.videoD3DFlags = 0x400 | 0x8 | 0x2;  // depth, Gouraud, filtering
    engine_.loadedTextures = foundation::HashCreate();
    engine_.backend = &DeviceRenderBackend();
    engine_.host.backendState = &ctx_;
    {
      foundation::ScratchDir dir;
      for (const char* name : {"particle2d", "envmap"}) {
        std::ifstream in(std::string(Q7_SAMPLE_SHADER_DIR) + "/" + name + ".vsh");
        std::stringstream text;
        text << in.rdbuf();
        foundation::ScratchDir::write(std::string("shader/") + name + ".vsh", text.str());
      }
      ASSERT_EQ(InitRenderResources(ctx_, &engine_), 1);
    }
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
  void TearDown() override {
    if (camera_) FreeCameraViewport(*camera_);
    if (engine_.loadedTextures != nullptr) {
      b3d::B3D_FreeTextureCache(engine_);
      foundation::HashFree(engine_.loadedTextures);
    }
    if (record_.device) record_.device->release();
    if (display_) display_->release();
    if (window_) SDL_DestroyWindow(window_);
  }
  static foundation::Matrix3 Identity() {
    foundation::Matrix3 m;
    m[0] = m[4] = m[8] = 0x10000;
    return m;
  }
  DisplayDevice* device() { return record_.device; }
  std::vector<uint32_t> Picture() {
    DisplaySurface* back = nullptr;
    EXPECT_EQ(device()->getBackBuffer(0, &back), kDisplayOk);
    LockedRect lr;
    EXPECT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
    std::vector<uint32_t> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y) std::memcpy(&out[y * kSize], lr.bits + y * lr.pitch, kSize * 4);
    back->unlockRect();
    back->release();
    return out;
  }
  void Golden(const std::vector<uint32_t>& picture, const char* name) {
    EXPECT_TRUE(golden::MatchesGolden(std::string(Q7_GOLDEN_DIR) + "/" + name + ".png", picture,
                                      kSize, kSize));
  }

  SDL_Window* window_ = nullptr;
  Display* display_ = nullptr;
  devices::VideoDevice video_;
  devices::RenderDevice record_;
  foundation::GeneralConfig config_;
  RenderContext ctx_;
  b3d::B3DEngine engine_{};
  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
};

struct NormalVertex {  // XYZ | NORMAL
  float x, y, z, nx, ny, nz;
};

// The twelve triangles of a cube of half size 1, clockwise seen from outside.
std::vector<NormalVertex> Cube() {
  std::vector<NormalVertex> v;
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& f : n) {
    // Two axes in the face, u x w = -n so that the corners turn clockwise.
    float u[3] = {f[1], f[2], f[0]}, w[3];
    w[0] = -(f[1] * u[2] - f[2] * u[1]);
    w[1] = -(f[2] * u[0] - f[0] * u[2]);
    w[2] = -(f[0] * u[1] - f[1] * u[0]);
    auto corner = [&](float a, float b) {
      return NormalVertex{f[0] + a * u[0] + b * w[0], f[1] + a * u[1] + b * w[1],
                          f[2] + a * u[2] + b * w[2], f[0], f[1], f[2]};
    };
    for (auto [a, b] : {std::pair{-1.f, -1.f}, {-1.f, 1.f}, {1.f, 1.f}, {-1.f, -1.f}, {1.f, 1.f},
                        {1.f, -1.f}}) {
      v.push_back(corner(a, b));
    }
  }
  return v;
}

TEST_F(RenderPictureTest, AFoggedLitCubeThroughTheCamera) {
  camera_->cameraFlags |= kCameraFog;
  camera_->fog[0] = static_cast<int32_t>(0xFF808080);
  camera_->fog[1] = 1000;
  camera_->fog[2] = 2400;
  scene_.ambient[0] = scene_.ambient[1] = scene_.ambient[2] = 0x20;
  ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
  ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
  // A directional light from up, left and behind the camera.
  b3d::B3DInst light{};
  light.scene = &scene_;
  light.flags = b3d::kInstLight;
  light.lightColour[0] = light.lightColour[1] = 256;
  light.lightColour[2] = 192;
  light.worldPosition = {-300, 400, -500};
  ASSERT_EQ(CreateDeviceLight(ctx_, light), 1);
  UpdateLightPlacement(light);
  engine_.lightCandidates[0] = &light;
  engine_.lightSlots[0] = {0, 0};
  for (int i = 1; i < b3d::kLightSlots; ++i) engine_.lightSlots[i] = {-1, 0};
  Material m;
  m.diffuse = {1, 0.6f, 0.3f, 1};
  m.ambient = {1, 1, 1, 1};
  device()->setMaterial(m);
  device()->beginScene();
  device()->setVertexShader(fvf::kXyz | fvf::kNormal);
  const std::vector<NormalVertex> cube = Cube();
  // Two cubes turned 30 degrees about y and 20 about x: one near, one far in
  // the fog.
  const double a = 0.5235988, b = 0.3490659;
  const int32_t ca = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
  const int32_t sa = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
  const int32_t cb = static_cast<int32_t>(std::lround(std::cos(b) * 65536));
  const int32_t sb = static_cast<int32_t>(std::lround(std::sin(b) * 65536));
  const foundation::Matrix3 turn{{ca, 0, -sa, foundation::FixMul(sa, sb), cb,
                                  foundation::FixMul(ca, sb), foundation::FixMul(sa, cb), -sb,
                                  foundation::FixMul(ca, cb)}};
  for (auto [x, z] : {std::pair{-200, 0}, {300, 900}}) {
    b3d::B3DInst cubeInst{};
    cubeInst.scene = &scene_;
    cubeInst.size = 150 << 16;
    cubeInst.scale[0] = cubeInst.scale[1] = cubeInst.scale[2] = 0x10000;
    cubeInst.worldRotation = turn;
    cubeInst.worldPosition = {x, 0, z};
    cubeInst.cameraPosition = {x, 0, z + 1200};
    ASSERT_EQ(SetObjectTransformUnit(ctx_, cubeInst, true, 0, *camera_), 1);
    ApplyLightSlots(ctx_, engine_);
    ASSERT_EQ(device()->drawPrimitiveUP(kTriangleList, 12, cube.data(), sizeof(NormalVertex)),
              kDisplayOk);
  }
  device()->endScene();
  FreeDeviceLight(light);
  const std::vector<uint32_t> picture = Picture();
  EXPECT_EQ(picture[0] & 0xFFFFFF, 0x000040u) << "the background";
  Golden(picture, "fogged_lit_cube");
}

// Screen-facing particles through particle2d: each corner offset moves a
// vertex in camera space, so every particle is a square facing the camera.
TEST_F(RenderPictureTest, ParticlesWithTheirCornerOffsets) {
  ASSERT_NE(record_.shaders[kShaderParticle2d], 0u);
  ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
  ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
  struct ParticleVertex {
    float x, y, z, cx, cy, u, v;
    uint32_t colour;
  };
  std::vector<ParticleVertex> v;
  const uint32_t colours[3] = {0xFFFF4020, 0xFF20FF40, 0xC04080FF};
  for (int i = 0; i < 3; ++i) {
    const float x = -2.0f + 2.0f * i, y = i * 0.8f - 0.8f, z = i * 3.0f, s = 1.2f;
    const float corners[6][4] = {{0, s, 0, 0},  {s, 0, 1, 0},  {-s, 0, 0, 1},
                                 {s, 0, 1, 0},  {0, -s, 1, 1}, {-s, 0, 0, 1}};
    for (const auto& c : corners) v.push_back({x, y, z, c[0], c[1], c[2], c[3], colours[i]});
  }
  // c0-c3 View transposed, c4-c7 Projection transposed.
  Matrix view, projection;
  device()->getTransform(kTransformView, &view);
  device()->getTransform(kTransformProjection, &projection);
  SetDepthRange(ctx_, 0.1f, 100.0f);
  device()->getTransform(kTransformProjection, &projection);
  float constants[8][4];
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) {
      constants[r][k] = view.m[k][r];
      constants[4 + r][k] = projection.m[k][r];
    }
  }
  ASSERT_EQ(device()->setVertexShaderConstant(0, constants, 8), kDisplayOk);
  SetState(ctx_, rs::kLighting, 0);
  SetState(ctx_, rs::kCullMode, kCullNone);
  SetState(ctx_, rs::kAlphaBlendEnable, 1);
  SetState(ctx_, rs::kSrcBlend, blend::kSrcAlpha);
  SetState(ctx_, rs::kDestBlend, blend::kInvSrcAlpha);
  device()->beginScene();
  ASSERT_EQ(device()->setVertexShader(record_.shaders[kShaderParticle2d]), kDisplayOk);
  ASSERT_EQ(device()->drawPrimitiveUP(kTriangleList, 6, v.data(), sizeof(ParticleVertex)),
            kDisplayOk);
  device()->endScene();
  Golden(Picture(), "particles_corner_offsets");
}

}  // namespace
}  // namespace render
