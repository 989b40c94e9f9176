// A ship warping through a gate fades: the space simulation gives its
// instance tree override effect 9 with the fade as parameter, which has the
// render back end rewrite material record 907 (no glow, full light, the
// fade as opacity) and draw the ship with it. Drawn on OpenGL by the
// engine's frame, with the render back end reading the registry through
// the game's own connection: three of the sample's ships before a
// chequered wall, opaque, half faded and nearly gone.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/frame.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/light_select.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/materials.h"
#include "game/engine_services.h"
#include "game/world.h"
#include "q7body.h"
#include "q7body_sample.h"
#include "render/device_backend.h"
#include "render/gl_render_device.h"

Q7_MESA_LEAK_SUPPRESSIONS()

namespace game {
namespace {

constexpr int32_t kShipBody = 1;  // the sample's ship
constexpr int32_t kWallBody = 900;
constexpr int32_t kWallRecord = 15;
constexpr int32_t kWarpEffect = 9;

class WarpFadePictureTest : public testing::Test, public render::GlRenderDevice {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;

  void SetUp() override {
    if (!OpenGlRenderDevice(kWidth, kHeight)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    b3d::ResetTextureRegistryForTests();
    // The game's connection of the render back end to the registry.
    world_ = std::make_unique<GameWorld>();
    ConnectRenderHost(ctx_.host, *world_);
    b3d::B3DHost host;
    host.backend = &render::DeviceRenderBackend();
    host.backendState = &ctx_;
    host.config = &config_;
    engine_ = b3d::B3D_Create(host);
    ASSERT_NE(engine_, nullptr);
    b3d::B3D_SetTarget(*engine_, nullptr, kWidth);
    InitWithSampleShaders(engine_);
    // The ship's materials: a light hull, bright plates, a blue canopy.
    Texture(300, [](int x, int y) { return ((x / 4 + y / 4) % 2) ? 0xFFD8D8E0u : 0xFF9098A8u; });
    Texture(700, [](int, int) { return 0xFFE0C070u; });
    Texture(701, [](int, int) { return 0xFF406080u; });
    Texture(401, [](int, int) { return 0xFF60A0FFu; });
    Texture(kWallRecord, [](int x, int y) {
      return ((x / 8 + y / 8) % 2) ? 0xFFC03020u : 0xFF20A040u;
    });
    for (const auto& [id, body] : q7body::SampleBodies()) {
      if (id == kShipBody) Register(id, body);
    }
    Register(kWallBody, q7body::Cube(kWallRecord));
  }
  void TearDown() override {
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    DropTextures();
    b3d::ResetTextureRegistryForTests();
    CloseGlRenderDevice();
  }

  void Register(int32_t id, const q7body::Body& description) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(description);
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr)
        << id;
  }
  b3d::B3DInst* Place(int32_t body, int32_t size, foundation::Vector3 at, int32_t yaw,
                      int32_t pitch) {
    b3d::B3DInst* o = b3d::B3D_InstAlloc(*engine_);
    EXPECT_EQ(b3d::B3D_InstSetBody(*engine_, o, body), 1);
    b3d::B3D_InstSetSize(o, foundation::Units(size));
    b3d::B3D_InstSetRot(o, yaw, pitch, 0);
    o->position = at;
    b3d::B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }

  std::unique_ptr<GameWorld> world_;
  b3d::B3DEngine* engine_ = nullptr;
  b3d::B3DScene* scene_ = nullptr;
};

TEST_F(WarpFadePictureTest, AWarpingShipFadesOutOverItsBackground) {
  scene_ = b3d::B3D_SceneAlloc(*engine_);
  ASSERT_NE(scene_, nullptr);
  for (int i = 0; i < 3; ++i) scene_->ambient[i] = 0x60;
  b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine_);
  ASSERT_NE(camera, nullptr);
  camera->cameraFlags =
      render::kCameraDepthTest | render::kCameraClearTarget | render::kCameraClearDepth;
  camera->background[2] = 30;
  b3d::B3D_CameraAddToScene(*engine_, scene_, camera);
  b3d::B3DInst* light = b3d::B3D_LightAlloc(*engine_);
  ASSERT_NE(light, nullptr);
  b3d::B3D_LightSetColor(*engine_, light, 255, 250, 240);
  light->position = {-3000, 4000, -2000};
  b3d::B3D_InstAddToScene(*engine_, light, scene_);
  Place(kWallBody, 16000, {0, 0, 20000}, 0, 0);
  // The fade as the space simulation gives it: 255 at the start of a
  // warp, falling toward 0.
  const int32_t fades[3] = {255, 128, 40};
  for (int i = 0; i < 3; ++i) {
    // Lying across the view, its top turned toward the camera.
    b3d::B3DInst* ship =
        Place(kShipBody, 1100, {-1400 + 1400 * i, 0, 2600}, 0x4000, 0x1C00);
    b3d::B3D_InstSetOverrideEffectPar(ship, kWarpEffect, fades[i]);
  }
  b3d::B3D_SceneEnable(*engine_, scene_);
  b3d::B3D_RenderFrame(*engine_);
  // The last ship drawn left record 907 as its fade made it.
  const b3d::MaterialRecord& warp = b3d::TextureRegistryInstance().records[907];
  EXPECT_EQ(warp.emissive[0] | warp.emissive[1] | warp.emissive[2], 0);
  EXPECT_EQ(warp.diffuse[0], 255);
  EXPECT_EQ(warp.ambient[1], 255);
  EXPECT_NE(warp.opacity, 192) << "the record's own opacity is rewritten by the fade";
  // Kept opaque, so that a viewer shows the golden picture as drawn.
  std::vector<uint32_t> picture = Picture();
  for (uint32_t& pixel : picture) pixel |= 0xFF000000u;
  Golden(picture, "warp_fade_three_ships");
}

}  // namespace
}  // namespace game
