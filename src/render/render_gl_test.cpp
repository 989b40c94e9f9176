// The depth range on a real OpenGL context: after SetDepthRange the near
// and far distances are the planes at depth 0 and 1, so what lies just
// inside them is drawn and what lies just outside is clipped.

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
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
#include "platform/device_3d.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "render/camera_transforms.h"
#include "render/device_backend.h"
#include "render/gl_render_device.h"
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
  GlWindowDevice gl;
  if (const std::string why = gl.Open(64, 16, 0x80); !why.empty()) {
    gltest::NoContext(why);
    GTEST_SKIP() << why;
  }
  DisplayDevice* device = gl.device;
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
}

// The back end on OpenGL: set up by InitRenderResources with the sample's
// shaders, a camera through SetupCamera, objects through
// SetObjectTransform, a device light through its slot.
class RenderPictureTest : public testing::Test, public GlRenderDevice {
 protected:
  void SetUp() override {
    if (!OpenGlRenderDevice()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    engine_.loadedTextures = foundation::HashCreate();
    engine_.backend = &DeviceRenderBackend();
    engine_.host.backendState = &ctx_;
    InitWithSampleShaders(&engine_);
    MakeCamera();
  }
  void TearDown() override {
    if (engine_.loadedTextures != nullptr) {
      b3d::B3D_FreeTextureCache(engine_);
      foundation::HashFree(engine_.loadedTextures);
    }
    CloseGlRenderDevice();
  }

  b3d::B3DEngine engine_{};
};

// On OpenGL every shader is made in hardware mode and both multi-texture
// combinations validate.
TEST_F(RenderPictureTest, TheSetUpOnOpenGl) {
  EXPECT_EQ(video_.adapters[0].vertexShaderMode, kShadersHardware);
  EXPECT_EQ(record_.shadersAvailable, 1);
  for (int i = 0; i < kShaderCount; ++i) {
    EXPECT_NE(record_.shaders[static_cast<size_t>(i)], 0u) << ShaderName(i);
  }
  EXPECT_EQ(video_.adapters[0].dot3Probe, 4);
  EXPECT_EQ(video_.adapters[0].dot3TextureProbe, 2);
  EXPECT_EQ(engine_.lightSlotCount, 6);
}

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
  camera_->fogColour = static_cast<int32_t>(0xFF808080);
  camera_->fogStart = foundation::Units(1000);
  camera_->fogEnd = foundation::Units(2400);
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
    cubeInst.size = foundation::Units(150);
    cubeInst.scale[0] = cubeInst.scale[1] = cubeInst.scale[2] = foundation::Fixed::One();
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

// --- The shader passes ------------------------------------------------------

// Four registers from `reg` on: `m` transposed (its columns), as the
// renderers load matrices.
void SetMatrix(DisplayDevice* d, uint32_t reg, const Matrix& m, uint32_t rows = 4) {
  float c[4][4];
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 4; ++k) c[r][k] = m.m[k][r];
  }
  d->setVertexShaderConstant(reg, c, rows);
}
void SetVector(DisplayDevice* d, uint32_t reg, float x, float y, float z, float w) {
  const float c[4] = {x, y, z, w};
  d->setVertexShaderConstant(reg, c, 1);
}

// A texture of `size` x `size` from a function of (x, y) giving 0xAARRGGBB.
template <class F>
DisplayTexture* MakeTexture(DisplayDevice* d, int size, F colour) {
  DisplayTexture* t = nullptr;
  EXPECT_EQ(d->createTexture(size, size, 1, 0, kFmtA8R8G8B8, kPoolManaged, &t), kDisplayOk);
  LockedRect lr;
  EXPECT_EQ(t->lockRect(0, &lr, nullptr, 0), kDisplayOk);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const uint32_t c = colour(x, y);
      std::memcpy(lr.bits + y * lr.pitch + x * 4, &c, 4);
    }
  }
  t->unlockRect(0);
  return t;
}

struct BumpVertex {  // the bump declaration, 56 bytes
  float x, y, z, tx, ty, tz, bx, by, bz, nx, ny, nz, u, v;
};

// A sphere of radius 1: rings x segments of quads as triangles, each vertex
// with its tangent (along the segments), binormal, normal and coordinates.
std::vector<BumpVertex> Sphere(int rings, int segments) {
  auto at = [&](int ring, int seg) {
    const double t = 3.14159265358979 * ring / rings, p = 6.28318530717959 * seg / segments;
    const float n[3] = {static_cast<float>(std::sin(t) * std::cos(p)),
                        static_cast<float>(std::cos(t)),
                        static_cast<float>(std::sin(t) * std::sin(p))};
    const float tg[3] = {static_cast<float>(-std::sin(p)), 0, static_cast<float>(std::cos(p))};
    const float b[3] = {n[1] * tg[2] - n[2] * tg[1], n[2] * tg[0] - n[0] * tg[2],
                        n[0] * tg[1] - n[1] * tg[0]};
    return BumpVertex{n[0], n[1], n[2], tg[0], tg[1], tg[2], b[0], b[1], b[2], n[0], n[1], n[2],
                      static_cast<float>(seg) / segments * 2, static_cast<float>(ring) / rings * 2};
  };
  std::vector<BumpVertex> v;
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      for (auto [dr, ds] : {std::pair{0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}}) {
        v.push_back(at(r + dr, s + ds));
      }
    }
  }
  return v;
}

struct PositionNormal {  // the position-normal declaration, 24 bytes
  float x, y, z, nx, ny, nz;
};
std::vector<PositionNormal> PositionsAndNormals(const std::vector<BumpVertex>& v) {
  std::vector<PositionNormal> out;
  for (const BumpVertex& b : v) out.push_back({b.x, b.y, b.z, b.nx, b.ny, b.nz});
  return out;
}

class ShaderPassTest : public RenderPictureTest {
 protected:
  // Camera at (0, 0, -1200) looking along z; the projection with a depth
  // range that keeps the sphere; world = identity scaled by `size` at
  // `position` (device units).
  void Place(float size, float x, float y, float z) {
    ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
    ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
    SetDepthRange(ctx_, 1.0f, 100.0f);
    device()->getTransform(kTransformView, &view_);
    device()->getTransform(kTransformProjection, &projection_);
    world_ = Matrix{};
    world_.m[0][0] = world_.m[1][1] = world_.m[2][2] = size;
    world_.m[3][0] = x;
    world_.m[3][1] = y;
    world_.m[3][2] = z;
    worldView_ = Multiply(world_, view_);
    SetMatrix(device(), 0, Multiply(worldView_, projection_));
    SetState(ctx_, rs::kCullMode, kCullNone);
  }
  void Draw(int shader, const void* vertices, uint32_t count, uint32_t stride) {
    ASSERT_NE(record_.shaders[static_cast<size_t>(shader)], 0u) << ShaderName(shader);
    device()->beginScene();
    ASSERT_EQ(device()->setVertexShader(record_.shaders[static_cast<size_t>(shader)]), kDisplayOk);
    ASSERT_EQ(device()->drawPrimitiveUP(kTriangleList, count / 3, vertices, stride), kDisplayOk);
    device()->endScene();
  }
  Matrix view_, projection_, world_, worldView_;
};

// The environment pass: map coordinates from the camera-space normal.
TEST_F(ShaderPassTest, AnEnvironmentMappedSphere) {
  Place(4.0f, 0, 0, 0);
  SetMatrix(device(), 4, view_);  // the object rotation is the identity
  SetVector(device(), 8, 0.5f, -0.5f, 0, 0);
  SetVector(device(), 9, 0.5f, 0.5f, 0, 0);
  SetVector(device(), 10, 0, 0, -0.002f, 0);
  SetVector(device(), 11, 0, 1, 0, 1);
  DisplayTexture* map = MakeTexture(device(), 16, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 16) << 8 |
           (((x / 4 + y / 4) & 1) ? 0xFFu : 0x20u);
  });
  device()->setTexture(0, map);
  SetState(ctx_, rs::kLighting, 0);
  SetStageState(ctx_, 0, tss::kColorOp, kTopSelectArg1);
  SetStageState(ctx_, 0, tss::kColorArg1, kTaTexture);
  const std::vector<PositionNormal> sphere = PositionsAndNormals(Sphere(12, 16));
  Draw(kShaderEnvmap, sphere.data(), static_cast<uint32_t>(sphere.size()), sizeof(PositionNormal));
  device()->setTexture(0, nullptr);
  map->release();
  Golden(Picture(), "envmap_sphere");
}

// Bump passes: the light in tangent space as a colour, DOT3 with a normal
// map, times the light colour; a directional light on the left sphere, a
// point light on the right one.
TEST_F(ShaderPassTest, BumpPassesWithADirectionalAndAPointLight) {
  DisplayTexture* normals = MakeTexture(device(), 16, [](int x, int y) {
    // Ridges along u: the normal leans in x and back.
    const double lean = std::sin(x * 3.14159265358979 / 4) * 0.6;
    const double nz = std::sqrt(1 - lean * lean);
    auto q = [](double v) { return static_cast<uint32_t>(std::lround((v * 0.5 + 0.5) * 255)); };
    (void)y;
    return 0xFF000000u | q(lean) << 16 | q(0) << 8 | q(nz);
  });
  const std::vector<BumpVertex> sphere = Sphere(12, 16);
  for (int i = 0; i < 2; ++i) {
    if (i == 0) {
      // SetupCamera sets the stages it knows; the bump stages come after.
      Place(3.0f, -3.5f, 0, 0);
      SetState(ctx_, rs::kLighting, 0);
      SetStageState(ctx_, 0, tss::kColorOp, kTopDotProduct3);
      SetStageState(ctx_, 0, tss::kColorArg1, kTaTexture);
      SetStageState(ctx_, 0, tss::kColorArg2, kTaDiffuse);
      SetStageState(ctx_, 1, tss::kColorOp, kTopModulate);
      SetStageState(ctx_, 1, tss::kColorArg1, kTaTFactor);
      SetStageState(ctx_, 1, tss::kColorArg2, kTaCurrent);
      SetStageState(ctx_, 1, tss::kAlphaOp, kTopSelectArg1);
      SetStageState(ctx_, 1, tss::kAlphaArg1, kTaCurrent);
      SetState(ctx_, rs::kTextureFactor, 0xFFFFD080);
    } else {
      // Place() clears; the second sphere keeps the first.
      const Matrix keep = view_;
      world_ = Matrix{};
      world_.m[0][0] = world_.m[1][1] = world_.m[2][2] = 3.0f;
      world_.m[3][0] = 3.5f;
      worldView_ = Multiply(world_, keep);
      SetMatrix(device(), 0, Multiply(worldView_, projection_));
    }
    device()->setTexture(0, normals);
    SetMatrix(device(), 11, worldView_, 3);
    SetVector(device(), 5, -0.5f, -0.5f, -0.5f, 0);
    SetVector(device(), 6, 0.5f, 0.5f, 0.5f, 0);
    SetVector(device(), 7, 0, 0, -0.002f, 0);
    SetVector(device(), 10, 0, 1, 1000, 0);  // no fog
    if (i == 0) {
      // From up, left and in front: minus the unit way to the light.
      const float l[3] = {-0.5f, 0.6f, -0.62f};
      const float n = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
      SetVector(device(), 4, -l[0] / n, -l[1] / n, -l[2] / n, 0);
      Draw(kShaderBumpmap, sphere.data(), static_cast<uint32_t>(sphere.size()), sizeof(BumpVertex));
    } else {
      // A point light just right of and in front of the sphere (object
      // space, the sphere's radius 1 = size 3 device units).
      SetVector(device(), 4, -0.6f, -0.3f, 2.0f, 0);
      SetVector(device(), 8, 1, 1, 1, 0);
      Draw(kShaderBumpmapp, sphere.data(), static_cast<uint32_t>(sphere.size()), sizeof(BumpVertex));
    }
  }
  device()->setTexture(0, nullptr);
  normals->release();
  Golden(Picture(), "bump_passes");
}

struct SkinVertex {  // the skin-4 declaration, 56 bytes
  float x, y, z, nx, ny, nz, u, v, w[4];
  int16_t offsets[4];
};

// A strip of two bones along x (the joint at x = 1) drawn with skin4 at a
// bend of 0 degrees (left viewport) and 90 degrees (right viewport).
TEST_F(ShaderPassTest, ATwoBoneSkinnedStripAt0And90Degrees) {
  std::vector<SkinVertex> strip;
  for (int i = 0; i < 8; ++i) {
    auto vertex = [](float x, float y) {
      // Bone 1 takes over from x = 0.75 to 1.25.
      const float w1 = std::clamp((x - 0.75f) * 2.0f, 0.0f, 1.0f);
      return SkinVertex{x, y, 0, 0, 0, -1, x, y, {1 - w1, w1, 0, 0}, {22, 25, 22, 22}};
    };
    const float x0 = i * 0.25f, x1 = x0 + 0.25f;
    for (auto [x, y] : {std::pair{x0, -0.2f}, {x0, 0.2f}, {x1, 0.2f}, {x0, -0.2f}, {x1, 0.2f},
                        {x1, -0.2f}}) {
      strip.push_back(vertex(x, y));
    }
  }
  SetState(ctx_, rs::kLighting, 0);
  for (int bend = 0; bend < 2; ++bend) {
    camera_->viewport[2] = bend * 0x8000;
    camera_->viewport[3] = bend * 0x8000 + 0x8000;
    ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
    camera_->cameraFlags = kCameraDepthTest | kCameraClearTarget | kCameraClearDepth;
    ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
    ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
    SetDepthRange(ctx_, 1.0f, 100.0f);
    device()->getTransform(kTransformView, &view_);
    device()->getTransform(kTransformProjection, &projection_);
    SetMatrix(device(), 0, Multiply(view_, projection_));
    SetVector(device(), 4, 0, 0, -12, 1);
    SetVector(device(), 5, 6, 10, 14, 18);
    // Block 1: a light from the viewer's side; the others dark.
    SetVector(device(), 6, 0, 0, -1, 8);
    SetVector(device(), 7, 0.15f, 0.15f, 0.2f, 1);
    SetVector(device(), 8, 0.8f, 0.6f, 0.3f, 1);
    SetVector(device(), 9, 0.3f, 0.3f, 0.3f, 1);
    for (uint32_t block : {10u, 14u, 18u}) {
      SetVector(device(), block, 0, 0, 1, 1);
      for (uint32_t k = 1; k < 4; ++k) SetVector(device(), block + k, 0, 0, 0, 0);
    }
    // Bone slot 0: scaled by 4, shifted left; slot 1: the same turned by
    // the bend about the joint.
    const float angle = bend * 1.5707963f;
    const float c = std::cos(angle), s = std::sin(angle);
    Matrix bone0;
    bone0.m[0][0] = bone0.m[1][1] = bone0.m[2][2] = 4;
    bone0.m[3][0] = -4;
    Matrix turn;  // about z around the joint (1, 0, 0)
    turn.m[0][0] = c;
    turn.m[0][1] = s;
    turn.m[1][0] = -s;
    turn.m[1][1] = c;
    turn.m[3][0] = 1 - c;
    turn.m[3][1] = -s;
    SetMatrix(device(), 22, bone0, 3);
    SetMatrix(device(), 25, Multiply(turn, bone0), 3);
    device()->beginScene();
    ASSERT_EQ(device()->setVertexShader(record_.shaders[kShaderSkin4]), kDisplayOk);
    ASSERT_EQ(device()->drawPrimitiveUP(kTriangleList, static_cast<uint32_t>(strip.size() / 3),
                                        strip.data(), sizeof(SkinVertex)),
              kDisplayOk);
    device()->endScene();
  }
  Golden(Picture(), "skinned_strip");
}

// The caustic pass: the caustic texture laid from above in world
// coordinates, brightest where the normal faces up.
TEST_F(ShaderPassTest, ACausticPass) {
  Place(4.0f, 0, 0, 0);
  SetMatrix(device(), 4, world_);
  SetVector(device(), 8, 0, 0, 0, 0.25f);
  SetVector(device(), 10, 0, 0, -0.1f, 0);
  SetVector(device(), 12, 0, 1, 0, 0);
  SetVector(device(), 13, 1, 1, 1, 0);
  SetVector(device(), 14, 0, 1, 1000, 0);  // no fog
  SetMatrix(device(), 15, worldView_, 3);
  SetVector(device(), 18, 1, 0, 0, 0);
  DisplayTexture* caustics = MakeTexture(device(), 16, [](int x, int y) {
    const bool line = ((x + 2 * y) % 6) < 2 || ((3 * x + y) % 7) < 1;
    return line ? 0xFFC0F0FFu : 0xFF203040u;
  });
  device()->setTexture(0, caustics);
  SetState(ctx_, rs::kLighting, 0);
  const std::vector<PositionNormal> sphere = PositionsAndNormals(Sphere(12, 16));
  Draw(kShaderCaustic, sphere.data(), static_cast<uint32_t>(sphere.size()), sizeof(PositionNormal));
  device()->setTexture(0, nullptr);
  caustics->release();
  Golden(Picture(), "caustic_pass");
}

}  // namespace
}  // namespace render
