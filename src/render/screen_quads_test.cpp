// The fade quad and the box clip test on a recording device.

#include "render/screen_quads.h"

#include <gtest/gtest.h>

#include <memory>

#include "b3d/records.h"
#include "render/camera_transforms.h"
#include "render/recording_render_device.h"

namespace render {
namespace {

using namespace platform;

class ScreenQuadsTest : public ::testing::Test, protected RecordingRenderDevice {
 protected:
  // The camera has 1.0 (0x10000) on the diagonal of its rotation and a viewport over the whole 640
  // x 480 back buffer. Its device viewport is left to the tests, because one of them needs a
  // camera without it.
  void SetUp() override {
    OpenRecordingDevice(640, 480);
    scene_.systemScale = 0.01f;
    camera_ = std::make_unique<b3d::B3DCamera>();
    camera_->scene = &scene_;
    camera_->fieldOfView = 0x2000;
    camera_->viewport[1] = camera_->viewport[3] = 0x10000;
    camera_->worldRotation[0] = camera_->worldRotation[4] = camera_->worldRotation[8] = 0x10000;
  }
  void TearDown() override {
    // The viewport goes while the recording device is still open.
    FreeCameraViewport(*camera_);
    CloseRecordingDevice();
  }

  // Declared before the camera, which points to it, so the scene is destroyed after the camera.
  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
};

TEST_F(ScreenQuadsTest, FadeQuadDrawsOnlyWithAlpha) {
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  // Drops the calls made while creating the viewport, so the counts below are the fade's alone.
  recorder_.clear();
  EXPECT_EQ(DrawFadeQuad(ctx_, *camera_, 0x00FFFFFF), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitiveUP"), 0) << "alpha 0 draws nothing";
  EXPECT_EQ(recorder_.count("SetRenderState"), 0) << "and changes no state";
  // An alpha of 1 out of 255 is the smallest that draws.
  EXPECT_EQ(DrawFadeQuad(ctx_, *camera_, 0x01000000), 1);
  EXPECT_EQ(recorder_.count("DrawPrimitiveUP(5, 2, 20)"), 1) << "a strip of two triangles";
  EXPECT_EQ(recorder_.count("SetVertexShader(0x44)"), 1) << "pre-transformed with colour";
  EXPECT_EQ(recorder_.count("SetRenderState(19, 5)"), 1) << "source alpha";
  EXPECT_EQ(recorder_.count("SetRenderState(20, 6)"), 1) << "inverse source alpha";
  EXPECT_EQ(render_.renderStateCache[rs::kAlphaBlendEnable], 0u) << "blending off afterwards";
  EXPECT_EQ(render_.renderStateCache[rs::kZEnable], 1u) << "depth back on";
  config_.videoD3DFlags = 0x8000000;
  DrawFadeQuad(ctx_, *camera_, 0x80000000);
  EXPECT_EQ(render_.renderStateCache[rs::kZEnable], 2u) << "the w-buffer's value";
}

TEST_F(ScreenQuadsTest, QuadCoversTheViewportWhereverItStarts) {
  camera_->viewport[0] = 0x4000;   // top 1/4
  camera_->viewport[1] = 0xC000;   // bottom 3/4
  camera_->viewport[2] = 0x8000;   // left 1/2
  camera_->viewport[3] = 0x10000;  // right
  // x is 0x8000 x 640 / 65536 = 320 and y is 0x4000 x 480 / 65536 = 120; the height comes from
  // 0xC000 - 0x4000 = 0x8000, which is 240.
  const PixelRect rect = CameraPixelRect(ctx_, *camera_);
  EXPECT_EQ(rect.x, 320);
  EXPECT_EQ(rect.y, 120);
  EXPECT_EQ(rect.width, 320);
  EXPECT_EQ(rect.height, 240);
  ScreenVertex quad[4];
  MakeScreenQuad(rect, 0x80FF0000, quad);
  const float expected[4][2] = {{320, 360}, {320, 120}, {640, 360}, {640, 120}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(quad[i].x, expected[i][0]) << i;
    EXPECT_EQ(quad[i].y, expected[i][1]) << i;
    EXPECT_EQ(quad[i].z, 0.0f);
    EXPECT_EQ(quad[i].rhw, 1.0f);
    EXPECT_EQ(quad[i].colour, 0x80FF0000u);
  }
}

// A union of 0 means that no point lies beyond any clip plane; a non-zero intersection means that
// all nine lie beyond the same one. The last case has neither: some points are outside, but no
// single plane shuts them all out.
TEST_F(ScreenQuadsTest, ClipTestTellsInsideFromOutside) {
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
  b3d::B3DInst inst{};
  inst.scene = &scene_;
  struct Case {
    foundation::Vector3 at;
    int32_t size;
    bool inside;
    bool outside;
  };
  // Positions are scaled by 0.01, so 5000 ahead becomes 50 and 900000 to the side becomes 9000.
  const Case cases[] = {
      {{0, 0, 5000}, 100, true, false},       // straight ahead
      {{0, 0, -5000}, 100, false, true},      // behind the camera
      {{900000, 0, 5000}, 100, false, true},  // far to the right
      {{0, 0, 50}, 100, false, true},         // wholly nearer than the near plane
      {{0, 0, 50}, 5000, false, false},       // the camera inside the cube
  };
  for (const Case& c : cases) {
    inst.worldPosition = c.at;
    inst.size = foundation::Units(c.size);
    // The non-zero start values expose a call that writes nothing: the first case would then fail
    // on the union and the last one on the intersection.
    uint32_t all = 0xDEAD, both = 0xDEAD;
    EXPECT_EQ(ClipTestInstanceBox(ctx_, *camera_, inst, &all, &both), 0);
    EXPECT_EQ(all == 0, c.inside) << c.at.x << " " << c.at.z << " union " << all;
    EXPECT_EQ(both != 0, c.outside) << c.at.x << " " << c.at.z << " intersection " << both;
  }
  EXPECT_EQ(render_.vertexBufferCount, 0) << "no buffer kept";
}

TEST_F(ScreenQuadsTest, ClipTestWritesNothingWhenTheDeviceRefuses) {
  b3d::B3DInst inst{};
  inst.scene = &scene_;
  uint32_t all = 7, both = 7;
  EXPECT_EQ(ClipTestInstanceBox(ctx_, *camera_, inst, &all, &both), 0) << "no viewport";
  EXPECT_EQ(all, 7u);
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  // The names stand in the order in which the clip test makes the calls, so each refusal stops it
  // at a later stage. Clearing the map first leaves one refusal at a time.
  for (const char* call : {"CreateVertexBuffer", "Lock", "ProcessVertices", "GetClipStatus"}) {
    recorder_.refuse.clear();
    recorder_.refuse[call] = kErrInvalidCall;
    EXPECT_EQ(ClipTestInstanceBox(ctx_, *camera_, inst, &all, &both), 0) << call;
    EXPECT_EQ(all, 7u) << call;
    EXPECT_EQ(both, 7u) << call;
  }
}

}  // namespace
}  // namespace render
