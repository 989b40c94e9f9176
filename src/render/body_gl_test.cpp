// Bodies drawn by the body renderer on OpenGL: a lit cube through the
// fixed main pass, a two-bone strip bent through the skinning shader, and
// one quad per blend mode over a checkerboard. (The leak suppressions of
// the Mesa driver come with render_gl_test.cpp, in the same program.)

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/body.h"
#include "b3d/materials.h"
#include "b3d/records.h"
#include "b3d/scene.h"
#include "devices/adapters.h"
#include "foundation/fixed_math.h"
#include "foundation/list.h"
#include "foundation/scratch_dir.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "q7body.h"
#include "render/body_buffers.h"
#include "render/body_renderer.h"
#include "render/camera_transforms.h"
#include "render/device_backend.h"
#include "render/render_device.h"
#include "render/render_resources.h"


namespace render {
namespace {

using namespace platform;

class BodyPictureTest : public testing::Test {
 protected:
  static constexpr int kSize = 64;
  void SetUp() override {
    if (const std::string why = gltest::StartOffscreenVideo(); !why.empty()) {
      gltest::NoContext(why);
      GTEST_SKIP() << why;
    }
    window_ = SDL_CreateWindow("bodies", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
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
    b3d::B3DHost host;
    host.backend = &DeviceRenderBackend();
    host.backendState = &ctx_;
    engine_ = b3d::B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    b3d::ResetTextureRegistryForTests();
    video_.adapters.emplace_back();
    video_.adapters[0].caps = GlDeviceCaps();
    record_.device = device;
    record_.adapterIndex = 0;
    record_.params = p;
    video_.renderDevice = &record_;
    ctx_.host.video = &video_;
    ctx_.host.config = &config_;
    config_.videoD3DFlags = 0x400 | 0x8 | 0x2;  // depth, Gouraud, filtering
    {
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
    scene_.ambient[0] = scene_.ambient[1] = scene_.ambient[2] = 0x30;
    ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
    ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
    // A directional light from up, left and behind the camera.
    light_.scene = &scene_;
    light_.flags = b3d::kInstLight;
    light_.lightColour[0] = light_.lightColour[1] = light_.lightColour[2] = 240;
    light_.worldPosition = {-300, 400, -500};
    ASSERT_EQ(CreateDeviceLight(ctx_, light_), 1);
    UpdateLightPlacement(light_);
    engine_->lightCandidates[0] = &light_;
    engine_->lightSlots[0] = {0, 768};
    for (int i = 1; i < b3d::kLightSlots; ++i) engine_->lightSlots[i] = {-1, 0};
  }
  void TearDown() override {
    FreeDeviceLight(light_);
    for (b3d::B3DBody* body : bodies_) ReleaseBodyBuffers(ctx_, *body);
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    b3d::ResetTextureRegistryForTests();
    if (camera_) FreeCameraViewport(*camera_);
    if (record_.device) record_.device->release();
    if (display_) display_->release();
    if (window_) SDL_DestroyWindow(window_);
  }
  static foundation::Matrix3 Identity() {
    foundation::Matrix3 m;
    m[0] = m[4] = m[8] = 0x10000;
    return m;
  }
  static foundation::Matrix3 TurnZ(double a) {
    foundation::Matrix3 m = Identity();
    const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
    const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
    m[0] = c;
    m[1] = s;
    m[3] = -s;
    m[4] = c;
    return m;
  }
  // A registry record of a plain colour.
  void Colour(int record, uint8_t r, uint8_t g, uint8_t b, uint32_t flags = 0,
              uint8_t opacity = 255) {
    b3d::MaterialRecord& m = b3d::TextureRegistryInstance().records[static_cast<size_t>(record)];
    m = b3d::MaterialRecord{};
    m.diffuse[0] = m.ambient[0] = r;
    m.diffuse[1] = m.ambient[1] = g;
    m.diffuse[2] = m.ambient[2] = b;
    m.opacity = opacity;
    m.flags = flags;
  }
  b3d::B3DBody* Load(const q7body::Body& description, int32_t id) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(description);
    b3d::B3DBody* body =
        b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size());
    EXPECT_NE(body, nullptr);
    if (body != nullptr) {
      bodies_.push_back(body);
      EXPECT_TRUE(BuildInstBuffers(ctx_, body));
    }
    return body;
  }
  b3d::B3DInst Instance(int32_t body, int32_t size, foundation::Vector3 at) {
    b3d::B3DInst inst{};
    inst.scene = &scene_;
    inst.bodyId = body;
    inst.size = size;
    inst.scale[0] = inst.scale[1] = inst.scale[2] = 0x10000;
    inst.worldRotation = Identity();
    inst.worldPosition = at;
    inst.cameraPosition = {at.x, at.y, at.z + 1200};
    return inst;
  }
  void Draw(b3d::B3DInst& inst, b3d::B3DBody& body) {
    ASSERT_EQ(SetObjectTransformUnit(ctx_, inst, true, 0, *camera_), 1);
    ApplyLightSlots(ctx_, *engine_);
    b3d::BodyMesh& mesh = *body.meshes[0];
    for (int p = 0; p < mesh.partCount; ++p)
      EXPECT_EQ(DrawBody(ctx_, *engine_, inst, *mesh.parts[p], *camera_), 1);
  }
  std::vector<uint32_t> Picture() {
    DisplaySurface* back = nullptr;
    EXPECT_EQ(record_.device->getBackBuffer(0, &back), kDisplayOk);
    LockedRect lr;
    EXPECT_EQ(back->lockRect(&lr, nullptr, kLockReadOnly), kDisplayOk);
    std::vector<uint32_t> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y) std::memcpy(&out[y * kSize], lr.bits + y * lr.pitch, kSize * 4);
    back->unlockRect();
    back->release();
    return out;
  }
  void Golden(const char* name) {
    EXPECT_TRUE(golden::MatchesGolden(std::string(Q7_GOLDEN_DIR) + "/" + name + ".png", Picture(),
                                      kSize, kSize));
  }

  SDL_Window* window_ = nullptr;
  Display* display_ = nullptr;
  devices::VideoDevice video_;
  devices::RenderDevice record_;
  foundation::GeneralConfig config_;
  RenderContext ctx_;
  b3d::B3DEngine* engine_ = nullptr;
  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
  b3d::B3DInst light_{};
  std::vector<b3d::B3DBody*> bodies_;
};

TEST_F(BodyPictureTest, ALitCubeThroughTheMainPass) {
  Colour(40, 230, 140, 60);
  // Smooth, with each corner's normal pointing out of the centre.
  q7body::Body description = q7body::Cube(40);
  for (q7body::Point& p : description.meshes[0].points) {
    p.mask |= q7body::kNormal;
    const int32_t n = static_cast<int32_t>(q7body::kOne / std::sqrt(3.0));
    p.nx = p.x > 0 ? n : -n;
    p.ny = p.y > 0 ? n : -n;
    p.nz = p.z > 0 ? n : -n;
  }
  description.meshes[0].parts[0].flags = kPartSmooth;
  b3d::B3DBody* body = Load(description, 3000);
  ASSERT_NE(body, nullptr);
  b3d::B3DInst cube = Instance(3000, 300 << 16, {0, 0, 0});
  const double a = 0.5235988;
  const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
  const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
  cube.worldRotation = foundation::Matrix3{{c, 0, -s, 0, 0x10000, 0, s, 0, c}};
  record_.device->beginScene();
  Draw(cube, *body);
  record_.device->endScene();
  EXPECT_EQ(ctx_.counters.prts, 1);
  Golden("body_lit_cube");
}

TEST_F(BodyPictureTest, ATwoBoneStripBentByItsTipBone) {
  Colour(41, 90, 200, 250);
  // Faces toward the camera turn clockwise on the screen; the generator
  // winds them the other way.
  q7body::Body strip = q7body::TwoBoneStrip(41);
  for (q7body::Face& f : strip.meshes[0].parts[0].groups[0].faces) std::swap(f.p[1], f.p[2]);
  b3d::B3DBody* body = Load(strip, 3001);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(PartRecord(*body->meshes[0]->parts[0], kSlotMain)->kind, kBuffersSkinned);
  body->meshes[0]->radius = 150 << 16;
  b3d::B3DInst inst = Instance(3001, 150 << 16, {0, 0, 0});
  inst.scale[0] = inst.scale[1] = inst.scale[2] = 0x1C000;
  // The bones are the children named as them; the tip turns 50 degrees.
  b3d::B3DInst root = Instance(-1, 0, {0, 0, 0});
  b3d::B3DInst tip = Instance(-1, 0, {0, 0, 0});
  char rootName[] = "root", tipName[] = "tip";
  root.name = rootName;
  tip.name = tipName;
  tip.worldRotation = TurnZ(0.87);
  foundation::ListInit(&inst.children);
  foundation::ListAddTail(&inst.children, &root.link);
  foundation::ListAddTail(&inst.children, &tip.link);
  record_.device->beginScene();
  Draw(inst, *body);
  record_.device->endScene();
  Golden("body_skinned_strip");
}

TEST_F(BodyPictureTest, OneQuadPerBlendModeOverACheckerboard) {
  Colour(50, 250, 250, 250);
  Colour(51, 20, 20, 20);
  // Modes 1, 2, 4, 5, 6, 7, 8 and the opaque 0, in two rows.
  const uint32_t flags[8] = {0, 0x2, 0x4, 0x200, 0x80, 0x400, 0x2000, 0x40};
  for (int i = 0; i < 8; ++i) Colour(60 + i, 240, 60, 40, flags[i], 128);
  q7body::Body board;
  board.meshes.emplace_back();
  q7body::Mesh& m = board.meshes[0];
  m.header = 100;
  auto quad = [&](double x0, double y0, double x1, double y1, double z, int32_t material,
                  q7body::Part& part) {
    const auto first = static_cast<uint32_t>(m.points.size());
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      q7body::Point p;
      p.mask = q7body::kPosition | q7body::kNormal;
      p.x = static_cast<int32_t>(x * 65536);
      p.y = static_cast<int32_t>(y * 65536);
      p.z = static_cast<int32_t>(z * 65536);
      p.nz = -q7body::kOne;
      m.points.push_back(p);
    }
    q7body::Group g{material, {q7body::Face{{first, first + 2, first + 1}},
                               q7body::Face{{first, first + 3, first + 2}}}};
    part.groups.push_back(g);
  };
  q7body::Part squares;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      quad(-1 + x * 0.25, -1 + y * 0.25, -0.75 + x * 0.25, -0.75 + y * 0.25, 0.1,
           (x + y) % 2 ? 50 : 51, squares);
  m.parts.push_back(squares);
  for (int i = 0; i < 8; ++i) {
    q7body::Part p;
    const double x = -0.9 + (i % 4) * 0.475, y = i < 4 ? 0.05 : -0.85;
    quad(x, y, x + 0.4, y + 0.8, 0, 60 + i, p);
    m.parts.push_back(p);
  }
  b3d::B3DBody* body = Load(board, 3002);
  ASSERT_NE(body, nullptr);
  b3d::B3DInst inst = Instance(3002, 480 << 16, {0, 0, 0});
  record_.device->beginScene();
  Draw(inst, *body);
  record_.device->endScene();
  Golden("body_blend_modes");
}

}  // namespace
}  // namespace render
