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
#include "b3d/bodies/body.h"
#include "b3d/textures/materials.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/textures/tex_anim.h"
#include "devices/adapters.h"
#include "foundation/fixed_math.h"
#include "foundation/list.h"
#include "foundation/scratch_dir.h"
#include "gfx2d/ebm.h"
#include "gfx2d/ebm_device.h"
#include "platform/display_gl.h"
#include "platform/gl_test_support.h"
#include "platform/golden_image.h"
#include "q7body.h"
#include "render/body_buffers.h"
#include "render/body_renderer.h"
#include "render/camera_transforms.h"
#include "render/device_backend.h"
#include "render/gl_render_device.h"
#include "render/render_device.h"
#include "render/render_resources.h"
#include "render/shadow_volumes.h"
#include "b3d/tables/type_tables.h"
#include "foundation/window_state.h"


namespace render {
namespace {

using namespace platform;

class BodyPictureTest : public testing::Test, public GlRenderDevice {
 protected:
  void SetUp() override {
    if (!OpenGlRenderDevice()) GTEST_SKIP() << "no OpenGL 3.3 core context";
    b3d::B3DHost host;
    host.backend = &DeviceRenderBackend();
    host.backendState = &ctx_;
    engine_ = b3d::B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    b3d::ResetTextureRegistryForTests();
    InitWithSampleShaders(engine_);
    MakeCamera();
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
    DropTextures();
    FreeDeviceLight(light_);
    for (b3d::B3DBody* body : bodies_) ReleaseBodyBuffers(ctx_, *body);
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    b3d::ResetTextureRegistryForTests();
    CloseGlRenderDevice();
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
    inst.size = foundation::Units(size);
    inst.scale[0] = inst.scale[1] = inst.scale[2] = foundation::Fixed::One();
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
  // The whole of a scene that shows one instance.
  void DrawAlone(b3d::B3DInst& inst, b3d::B3DBody& body) {
    record_.device->beginScene();
    Draw(inst, body);
    record_.device->endScene();
  }
  b3d::B3DEngine* engine_ = nullptr;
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
  b3d::B3DInst cube = Instance(3000, 300, {0, 0, 0});
  const double a = 0.5235988;
  const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
  const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
  cube.worldRotation = foundation::Matrix3{{c, 0, -s, 0, 0x10000, 0, s, 0, c}};
  DrawAlone(cube, *body);
  EXPECT_EQ(ctx_.counters.prts, 1);
  Golden("body_lit_cube");
}

TEST_F(BodyPictureTest, ATwoBoneStripBentByItsTipBone) {
  Colour(41, 90, 200, 250);
  // As generated: facing the camera, radius 150.
  b3d::B3DBody* body = Load(q7body::TwoBoneStrip(41), 3001);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(PartRecord(*body->meshes[0]->parts[0], kSlotMain)->kind, kBuffersSkinned);
  ASSERT_EQ(body->meshes[0]->radius, foundation::Units(150));
  b3d::B3DInst inst = Instance(3001, 150, {0, 0, 0});
  inst.scale[0] = inst.scale[1] = inst.scale[2] = foundation::Fixed::Raw(0x1C000);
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
  DrawAlone(inst, *body);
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
  b3d::B3DInst inst = Instance(3002, 480, {0, 0, 0});
  DrawAlone(inst, *body);
  Golden("body_blend_modes");
}

// A body material naming registry record `record`, white and fully lit,
// with sub-materials for the environment and bump passes.
q7body::Material Surface(int16_t record, int16_t environment = 0, int16_t bump = 0) {
  q7body::Material m = q7body::TableMaterial(record);
  for (int i = 0; i < 3; ++i) {
    m[2 + i] = 255;  // ambient
    m[5 + i] = 255;  // diffuse
  }
  m[15] = 100;
  m[18] = environment;
  m[20] = bump;
  return m;
}

// A sphere with a body material table of one material.
q7body::Body TableSphere(const q7body::Material& material) {
  q7body::Body b = q7body::Sphere(10, 16, 0);
  b.materialTable = true;
  b.materials = {material};
  b.meshes[0].parts[0].flags = kPartSmooth;
  return b;
}

// Ridges across the u direction: normals tilted along +x and -x in turn
// (the bump map's colours are the normal's x, y, z as 0 .. 255).
uint32_t Ridges(int x, int) {
  const double nx = std::sin(x * 3.14159265358979 / 4) * 0.7;
  const double nz = std::sqrt(1 - nx * nx);
  return 0xFF000000u | static_cast<uint32_t>(128 + 127 * nx) << 16 | 128u << 8 |
         static_cast<uint32_t>(128 + 127 * nz);
}

// The bump passes of a sphere: on the left under the directional light,
// on the right under a red point light to its upper right. The main pass
// leaves the bump light out; the bump pass gives it back: its second stage
// is the light's colour times the colour texture, and its alpha the ridged
// map's dot product, by which the translucent bump record blends it in.
TEST_F(BodyPictureTest, ABumpLitSphereUnderADirectionalAndAPointLight) {
  config_.videoD3DFlags |= 0x20000;  // bump mapping
  Colour(70, 255, 255, 255);
  Texture(70, [](int x, int y) { return ((x / 4 + y / 4) % 2) ? 0xFFE0C080u : 0xFF80A0E0u; });
  Colour(71, 255, 255, 255, 0x4);  // translucent: blended by the dot product
  Texture(71, Ridges);
  b3d::B3DBody* body = Load(TableSphere(Surface(70, 0, 71)), 3003);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(PartRecord(*body->meshes[0]->parts[0], kSlotBump), nullptr);
  b3d::B3DInst point{};
  point.scene = &scene_;
  point.flags = b3d::kInstLight | b3d::kInstPointLight;
  point.lightColour[0] = 255;
  point.lightColour[1] = 60;
  point.lightColour[2] = 40;
  point.lightRange = foundation::Units(2000);
  point.worldPosition = {700, 300, -300};
  ASSERT_EQ(CreateDeviceLight(ctx_, point), 1);
  UpdateLightPlacement(point);
  engine_->lightCandidates[1] = &point;
  record_.device->beginScene();
  b3d::B3DInst left = Instance(3003, 400, {-240, 0, 0});
  Draw(left, *body);
  engine_->lightSlots[0] = {1, 768};
  b3d::B3DInst right = Instance(3003, 400, {240, 0, 0});
  Draw(right, *body);
  record_.device->endScene();
  FreeDeviceLight(point);
  Golden("body_bump_sphere");
}

// The bump specular pass under the directional light, its bump map's
// record additive with a tint (blend mode 7): the ridged map's highlights
// come out in the group material's specular colour times the light's, gold
// on the left sphere; the right sphere's specular colour is too dull for
// the pass (red and green at most 75, blue at most 60), so it shows the
// main pass alone. Without the bump diffuse pass (engine flag 0x8) the main
// pass leaves the bump light out: the spheres are lit by the ambient alone
// under the highlights.
TEST_F(BodyPictureTest, TheBumpSpecularPassTintedByBlendModeSeven) {
  config_.videoD3DFlags |= 0x20000;  // bump mapping
  engine_->flags |= 0x8;
  Colour(76, 255, 255, 255);
  Texture(76, [](int x, int y) { return ((x / 4 + y / 4) % 2) ? 0xFF6080C0u : 0xFF405890u; });
  Colour(77, 255, 255, 255, 0x2000);  // the bump map's record: tinted additive
  Texture(77, Ridges);
  auto shining = [](int16_t r, int16_t g, int16_t b) {
    q7body::Material m = Surface(76, 0, 77);
    m[8] = r;
    m[9] = g;
    m[10] = b;
    return m;
  };
  b3d::B3DBody* gold = Load(TableSphere(shining(255, 190, 40)), 3006);
  b3d::B3DBody* dull = Load(TableSphere(shining(75, 75, 60)), 3007);
  ASSERT_TRUE(gold != nullptr && dull != nullptr);
  ASSERT_NE(PartRecord(*gold->meshes[0]->parts[0], kSlotBump), nullptr);
  record_.device->beginScene();
  b3d::B3DInst left = Instance(3006, 400, {-240, 0, 0});
  Draw(left, *gold);
  b3d::B3DInst right = Instance(3007, 400, {240, 0, 0});
  Draw(right, *dull);
  record_.device->endScene();
  engine_->flags &= ~0x8u;
  Golden("body_bump_specular_tint");
}

// The environment pass over a textured sphere: the map's coordinates come
// from the camera-space normal, added at the 60 percent that the body
// material gives its first sub-material (its value 19).
TEST_F(BodyPictureTest, AnEnvironmentMappedSphere) {
  Colour(72, 160, 160, 160);
  Texture(72, [](int x, int) { return x < 8 ? 0xFF604020u : 0xFF402060u; });
  Colour(73, 255, 255, 255, 0x2);
  // The map: a bright sky above a dark ground, with a sun.
  Texture(73, [](int x, int y) {
    if (std::abs(x - 5) + std::abs(y - 4) < 3) return 0xFFFFFFC0u;
    return y < 8 ? 0xFF60A0FFu : 0xFF203010u;
  });
  q7body::Material surface = Surface(72, 73, 0);
  surface[19] = 60;
  b3d::B3DBody* body = Load(TableSphere(surface), 3004);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(PartRecord(*body->meshes[0]->parts[0], kSlotEnvironment), nullptr);
  b3d::B3DInst inst = Instance(3004, 380, {0, 0, 0});
  DrawAlone(inst, *body);
  Golden("body_envmap_sphere");
}

// A camera with caustics adds its animation's texture over a cube, placed
// by the world position.
TEST_F(BodyPictureTest, ACausticPassOverACube) {
  Colour(74, 60, 120, 160);
  Colour(75, 255, 255, 255, 0x2);
  Texture(75, [](int x, int y) {
    const double v = 0.5 + 0.5 * std::sin(x * 0.9) * std::sin(y * 0.7 + x * 0.3);
    const auto c = static_cast<uint32_t>(v * 255);
    return 0xFF000000u | c << 16 | c << 8 | c;
  });
  b3d::TexAnimState caustic{};
  caustic.animation = -1;
  caustic.texture = 75;
  camera_->causticAnim = &caustic;
  camera_->cameraFlags |= kCameraCaustics;
  b3d::B3DBody* body = Load(q7body::Cube(74), 3005);
  ASSERT_NE(body, nullptr);
  b3d::B3DInst cube = Instance(3005, 300, {0, 0, 0});
  const double a = 0.5235988;
  // Turned 30 degrees about y, then tipped 35 degrees about x toward the
  // camera: the caustics fall on the top, which faces up.
  const double b = 0.6108652;
  const double turn[9] = {std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a)};
  const double tip[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += turn[3 * i + k] * tip[3 * k + j];
      cube.worldRotation[3 * i + j] = static_cast<int32_t>(std::lround(v * 65536));
    }
  }
  DrawAlone(cube, *body);
  camera_->causticAnim = nullptr;
  EXPECT_NE(PartRecord(*body->meshes[0]->parts[0], kSlotCaustic), nullptr);
  Golden("body_caustic_cube");
}

// With stencil shadows the body renderer marks the self-lit groups (an
// emissive record) in stencil bit 32 and clears it for the others; a
// shadow drawn afterwards where the bit is clear darkens the lit cube and
// the background but leaves the self-lit one.
TEST_F(BodyPictureTest, ASelfLitPartIsLeftOutOfTheShadow) {
  config_.videoD3DFlags |= 0x200;  // stencil
  ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
  record_.device->clear(0, nullptr, kClearStencil, 0, 1.0f, 0);
  Colour(76, 230, 140, 60);
  Colour(77, 255, 230, 120);
  // Self-lit groups are told by their texture's record.
  Texture(77, [](int, int) { return 0xFFFFFFFFu; });
  b3d::TextureRegistryInstance().records[77].emissive[0] = 255;
  b3d::TextureRegistryInstance().records[77].emissive[1] = 230;
  b3d::TextureRegistryInstance().records[77].emissive[2] = 120;
  q7body::Body two = q7body::Cube(76);
  q7body::Mesh& m = two.meshes[0];
  q7body::Part lit = m.parts[0];
  lit.groups[0].material = 77;
  const auto n = static_cast<uint32_t>(m.points.size());
  for (size_t i = 0; i < n; ++i) {
    q7body::Point p = m.points[i];
    p.x += q7body::kOne;  // the self-lit cube to the right
    m.points.push_back(p);
  }
  for (q7body::Face& f : lit.groups[0].faces) {
    for (uint32_t& i : f.p) i += n;
  }
  for (q7body::Point& p : m.points) p.x -= q7body::kOne / 2;
  m.parts.push_back(lit);
  b3d::B3DBody* body = Load(two, 3006);
  ASSERT_NE(body, nullptr);
  b3d::B3DInst inst = Instance(3006, 400, {0, 0, 0});
  const double a = 0.5235988;
  const int32_t c = static_cast<int32_t>(std::lround(std::cos(a) * 65536));
  const int32_t s = static_cast<int32_t>(std::lround(std::sin(a) * 65536));
  inst.worldRotation = foundation::Matrix3{{c, 0, -s, 0, 0x10000, 0, s, 0, c}};
  record_.device->beginScene();
  Draw(inst, *body);
  // The shadow: a half-dark square over the whole picture where bit 32 is 0.
  SetState(ctx_, rs::kStencilEnable, 1);
  SetState(ctx_, rs::kStencilFunc, kCmpEqual);
  SetState(ctx_, rs::kStencilRef, 0);
  SetState(ctx_, rs::kStencilMask, 32);
  SetState(ctx_, rs::kStencilPass, kStencilKeep);
  SetState(ctx_, rs::kZFunc, kCmpAlways);
  SetState(ctx_, rs::kAlphaBlendEnable, 1);
  SetState(ctx_, rs::kSrcBlend, blend::kSrcAlpha);
  SetState(ctx_, rs::kDestBlend, blend::kInvSrcAlpha);
  SetState(ctx_, rs::kLighting, 0);
  SetState(ctx_, rs::kCullMode, kCullNone);
  SetStageState(ctx_, 0, tss::kColorOp, kTopSelectArg2);
  SetStageState(ctx_, 0, tss::kColorArg2, kTaDiffuse);
  SetStageState(ctx_, 0, tss::kAlphaOp, kTopSelectArg2);
  SetStageState(ctx_, 0, tss::kAlphaArg2, kTaDiffuse);
  SetStageState(ctx_, 1, tss::kColorOp, kTopDisable);
  struct Tl {
    float x, y, z, rhw;
    uint32_t colour;
  };
  const float e = kSize;
  const Tl shade[4] = {{0, 0, 0, 1, 0xA0000000u}, {e, 0, 0, 1, 0xA0000000u},
                       {0, e, 0, 1, 0xA0000000u}, {e, e, 0, 1, 0xA0000000u}};
  record_.device->setVertexShader(fvf::kXyzRhw | fvf::kDiffuse);
  record_.device->drawPrimitiveUP(kTriangleStrip, 2, shade, sizeof(Tl));
  record_.device->endScene();
  SetState(ctx_, rs::kStencilEnable, 0);
  const std::vector<uint32_t> picture = Picture();
  auto brightness = [&](int x, int y) {
    const uint32_t p = picture[static_cast<size_t>(y * kSize + x)];
    return ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
  };
  EXPECT_GT(brightness(45, 32), 2 * brightness(19, 32)) << "the self-lit cube stays bright";
  Golden(picture, "body_self_lit_stencil");
}

// A cube over a floor casts a stencil shadow in a light from above: the
// volume is drawn with the depth-fail passes after the bodies, and the
// darkening quad dims what the volume covers at the shadow alpha, except a
// self-lit block standing in the shadow.
class ShadowPictureTest : public BodyPictureTest {
 protected:
  void SetUp() override {
    BodyPictureTest::SetUp();
    if (IsSkipped()) return;
    config_.videoD3DFlags |= 0x200;  // stencil shadows
    camera_->cameraFlags |= kCameraStencilShadows;
    foundation::AppState().active = 1;
    video_.deviceReady = 1;
    b3d::ResetIdTable(engine_->shadows);
    engine_->shadows[static_cast<size_t>(b3d::IdTableIndex(10000))] = 0;
    // Straight above, a little to the left and behind the camera.
    light_.worldPosition = {-200, 1000, -300};
    light_.shadowRange = foundation::Fixed::Whole(6);
    UpdateLightPlacement(light_);
    Colour(76, 200, 200, 200);
    Colour(80, 230, 140, 60);
    Colour(77, 255, 230, 120);
    Texture(77, [](int, int) { return 0xFFFFFFFFu; });
    b3d::MaterialRecord& glow = b3d::TextureRegistryInstance().records[77];
    glow.emissive[0] = 255;
    glow.emissive[1] = 230;
    glow.emissive[2] = 120;
    floor_ = Load(q7body::Cube(76), 10001);
    cube_ = Load(q7body::Cube(80), 10000);
    block_ = Load(q7body::Cube(77), 10002);
  }
  void TearDown() override {
    if (engine_ != nullptr) FreeShadowVolume(ctx_, caster_);
    foundation::AppState().active = 0;
    BodyPictureTest::TearDown();
  }
  // The scene through the current camera, shadow included.
  void DrawShadowScene() {
    ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
    ASSERT_EQ(ClearCameraViewport(ctx_, *camera_), 1);
    b3d::B3DInst floor = Instance(10001, 600, {0, -260, 200});
    floor.scale[1] = foundation::Fixed::Raw(0x0800);
    caster_ = Instance(10000, 160, {-60, -40, 200});
    caster_.flags |= b3d::kInstVisible;
    foundation::ListInit(&caster_.children);
    b3d::B3DInst block = Instance(10002, 60, {40, -210, 120});
    record_.device->beginScene();
    Draw(floor, *floor_);
    Draw(caster_, *cube_);
    Draw(block, *block_);
    ASSERT_EQ(UpdateShadowVolume(ctx_, *engine_, caster_, light_), 1);
    ASSERT_EQ(SetObjectTransformUnit(ctx_, caster_, true, 0, *camera_), 1);
    EXPECT_EQ(DrawShadowVolumes(ctx_, caster_), 1);
    EXPECT_EQ(DrawShadowDarkening(ctx_, *engine_, *camera_), 1);
    record_.device->endScene();
  }
  int Brightness(const std::vector<uint32_t>& picture, int x, int y) {
    const uint32_t p = picture[static_cast<size_t>(y * width_ + x)];
    return static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255));
  }

  b3d::B3DBody* floor_ = nullptr;
  b3d::B3DBody* cube_ = nullptr;
  b3d::B3DBody* block_ = nullptr;
  b3d::B3DInst caster_{};
};

TEST_F(ShadowPictureTest, ACubesShadowOnTheFloor) {
  DrawShadowScene();
  const std::vector<uint32_t> picture = Picture();
  EXPECT_LT(2 * Brightness(picture, 29, 50), Brightness(picture, 45, 52))
      << "the floor in the shadow";
  EXPECT_GT(Brightness(picture, 35, 48), 500) << "the self-lit block in the shadow stays bright";
  Golden(picture, "shadow_cube_on_floor");
}

TEST_F(ShadowPictureTest, TheShadowOfACameraAwayFromTheCorner) {
  FreeCameraViewport(*camera_);
  camera_->viewport[0] = 0x4000;   // top at 1/4
  camera_->viewport[2] = 0x8000;   // left at 1/2
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  // The whole picture first, so that what lies outside the viewport shows.
  const Viewport full{0, 0, static_cast<uint32_t>(kSize), static_cast<uint32_t>(kSize), 0, 1};
  record_.device->setViewport(full);
  record_.device->clear(0, nullptr, kClearTarget, 0xFF204020u, 1.0f, 0);
  DrawShadowScene();
  const std::vector<uint32_t> picture = Picture();
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (x >= kSize / 2 && y >= kSize / 4) continue;
      ASSERT_EQ(picture[static_cast<size_t>(y * kSize + x)] & 0xFFFFFF, 0x204020u)
          << "nothing drawn or darkened outside the viewport at " << x << ", " << y;
    }
  }
  Golden(picture, "shadow_in_a_side_viewport");
}

}  // namespace
}  // namespace render
