// The sample fight's beam and ray drawn by the engine's frame on OpenGL
// with the sample's bodies, sized as the space simulation sizes them: a
// beam keeps its body's size and is stretched along its length (1,500
// units: scale (1.0, 1.0, half length / size)); a ray's link is given the
// size half length / collision factor on every axis and the scale (1.0,
// 1.0, factor), so its body's girth grows with the link's length. A link
// with nothing ahead is 20,000 units long; the sample ray's factor is 2.0.
// All three must show as thin streaks. From a ray body a tenth as thick as
// long the free link stood across the view as a wide wedge.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/bodies/body.h"
#include "b3d/frame/frame.h"
#include "b3d/records.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/materials.h"
#include "q7body.h"
#include "q7body_sample.h"
#include "render/gl_render_device.h"

Q7_MESA_LEAK_SUPPRESSIONS()

namespace game {
namespace {

constexpr int32_t kOne = 0x10000;
constexpr int32_t kBeamBody = 101;
constexpr int32_t kRayBody = 102;
constexpr int32_t kGlowRecord = 121;  // the material of both bodies
constexpr int32_t kRayFactor = 2 * kOne;

class ShotsPictureTest : public testing::Test, public render::GlRenderDevice {
 protected:
  static constexpr int kWidth = 160;
  static constexpr int kHeight = 120;

  void SetUp() override {
    if (!OpenGlRenderDevice(kWidth, kHeight)) GTEST_SKIP() << "no OpenGL 3.3 core context";
    b3d::ResetTextureRegistryForTests();
    engine_ = CreateEngineOnDevice();
    ASSERT_NE(engine_, nullptr);
    // The glow's texture: light blue, brightest along its middle.
    Texture(kGlowRecord, [](int x, int) {
      const double v = std::exp(-std::pow((x - 7.5) / 4.0, 2));
      const auto c = [v](int full) { return static_cast<uint32_t>(std::lround(v * full)); };
      return 0xFF000000u | c(140) << 16 | c(200) << 8 | c(255);
    });
    for (const auto& [id, body] : q7body::SampleBodies()) {
      if (id != kBeamBody && id != kRayBody) continue;
      const std::vector<uint8_t> bytes = q7body::WriteBob(body);
      ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
                nullptr)
          << id;
    }
    scene_ = b3d::B3D_SceneAlloc(*engine_);
    ASSERT_NE(scene_, nullptr);
    b3d::B3DCamera* camera = b3d::B3D_CameraAlloc(*engine_);
    ASSERT_NE(camera, nullptr);
    camera->cameraFlags =
        render::kCameraDepthTest | render::kCameraClearTarget | render::kCameraClearDepth;
    camera->background[0] = 4;
    camera->background[1] = 6;
    camera->background[2] = 20;
    b3d::B3D_CameraAddToScene(*engine_, scene_, camera);
  }
  void TearDown() override {
    if (engine_ != nullptr) b3d::B3D_FreeTables(engine_);
    DropTextures();
    b3d::ResetTextureRegistryForTests();
    CloseGlRenderDevice();
  }

  // A shot's instance of `body` centred at `at`, turned by `yaw`.
  b3d::B3DInst* Shot(int32_t body, foundation::Vector3 at, int32_t yaw) {
    b3d::B3DInst* o = b3d::B3D_InstAlloc(*engine_);
    EXPECT_EQ(b3d::B3D_InstSetBody(*engine_, o, body), 1);
    b3d::B3D_InstSetRot(o, yaw, 0, 0);
    o->position = at;
    b3d::B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }
  // A ray's link `half` units long on either side of its middle.
  b3d::B3DInst* Link(int32_t half, foundation::Vector3 at, int32_t yaw) {
    b3d::B3DInst* o = Shot(kRayBody, at, yaw);
    b3d::B3D_InstSetSize(o, foundation::Units(static_cast<int32_t>((int64_t{half} << 16) / kRayFactor)));
    b3d::B3D_InstSetScale(o, foundation::Fixed::One(), foundation::Fixed::One(), foundation::Fixed::Raw(kRayFactor));
    return o;
  }

  b3d::B3DEngine* engine_ = nullptr;
  b3d::B3DScene* scene_ = nullptr;
};

TEST_F(ShotsPictureTest, BeamAndRayLinksAreThinStreaks) {
  // A free link of 20,000 units from behind the camera on the right into
  // the distance on the left, as the fight's rays pass the location's
  // camera; a link of 1,000 units at the upper left; a beam of 1,500 units
  // across the middle.
  Link(10'000, {1500, -300, 6000}, 0x1800);
  Link(500, {-700, 500, 4000}, 0x4000);
  b3d::B3DInst* beam = Shot(kBeamBody, {300, 150, 3000}, 0x4000);
  b3d::B3D_InstSetScale(beam, foundation::Fixed::One(), foundation::Fixed::One(),
                        foundation::Ratio(foundation::Units(750), beam->size));
  b3d::B3D_SceneEnable(*engine_, scene_);
  b3d::B3D_RenderFrame(*engine_);
  const std::vector<uint32_t> picture = Picture();
  int glowing = 0;
  for (uint32_t c : picture) glowing += (c & 0xFF) > 60 ? 1 : 0;
  EXPECT_GT(glowing, 40) << "the three shots show";
  EXPECT_LT(glowing * 100, kWidth * kHeight * 3) << "as streaks, not walls across the view";
  Golden(picture, "shots_beam_and_ray_links");
}

}  // namespace
}  // namespace game
