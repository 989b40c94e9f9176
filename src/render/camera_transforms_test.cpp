// Cameras, instances and lights as device state, on a recording device.

#include "render/camera_transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "devices/adapters.h"
#include "platform/device_3d.h"
#include "platform/display_recording.h"
#include "render/device_backend.h"
#include "render/recording_render_device.h"

namespace render {
namespace {

using namespace platform;

// Joins a recording device to a scene, a camera and an instance that the tests alter field by
// field. Results are read in two ways: recorder_.calls holds the device calls as text in the order
// they came, and State and getTransform show what the device holds afterwards.
class CameraTransformsTest : public testing::Test, protected RecordingRenderDevice {
 protected:
  // The 1024 x 768 screen is the base of the viewport sizes and of the 0.75 screen ratio expected
  // below. The log is emptied last, so calls made while opening the device do not count in a test.
  void SetUp() override {
    OpenRecordingDevice(1024, 768);
    scene_.systemScale = 1.0f;
    camera_ = std::make_unique<b3d::B3DCamera>();
    camera_->scene = &scene_;
    camera_->fieldOfView = 0x4000;
    camera_->viewport[1] = camera_->viewport[3] = 0x10000;  // the whole screen
    camera_->worldRotation = Identity();
    inst_.scene = &scene_;
    inst_.size = foundation::Units(1);
    inst_.scale[0] = inst_.scale[1] = inst_.scale[2] = foundation::Fixed::One();
    inst_.worldRotation = Identity();
    recorder_.clear();
  }
  // The camera's viewport goes before the device closes. This also runs after tests that made no
  // viewport, so freeing must accept a camera without one.
  void TearDown() override {
    FreeCameraViewport(*camera_);
    CloseRecordingDevice();
  }
  // Rotations are 16.16 fixed point, where 0x10000 is one. Only the diagonal is written, so the
  // other elements must already be zero.
  static foundation::Matrix3 Identity() {
    foundation::Matrix3 m;
    m[0] = m[4] = m[8] = 0x10000;
    return m;
  }
  RecordingDevice& device() { return *static_cast<RecordingDevice*>(render_.device); }
  // Reads the value the device ended up with, however many calls led to it, so a test does not
  // depend on the order or number of state calls.
  uint32_t State(uint32_t state) { return device().pipeline().renderStates[state]; }

  b3d::B3DScene scene_{};
  std::unique_ptr<b3d::B3DCamera> camera_;
  b3d::B3DInst inst_{};
};

TEST_F(CameraTransformsTest, ViewportsFromScreenFractions) {
  camera_->viewport[0] = 0;        // top
  camera_->viewport[1] = 0x10000;  // bottom
  camera_->viewport[2] = 0;        // left
  camera_->viewport[3] = 0x8000;   // right
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  EXPECT_EQ(recorder_.calls.back(), "SetViewport(0, 0, 512, 768, 0, 1)");
  const auto* v = static_cast<const Viewport*>(camera_->deviceViewport);
  EXPECT_EQ(v->width, 512u);
  EXPECT_EQ(v->height, 768u);
  // A third of the height from a quarter down: rounded products.
  camera_->viewport[0] = 0x4000;
  // 0x5555 is just under a third: 0x5555 / 0x10000 * 768 is 255.996, which must come out as 256.
  // Cutting off the fraction would lose a row. The top is exact: a quarter of 768 is 192.
  camera_->viewport[1] = 0x4000 + 0x5555;
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  EXPECT_EQ(recorder_.calls.back(), "SetViewport(0, 192, 512, 256, 0, 1)");
}

// Fractions beyond the screen's edges are taken back to them; a rectangle
// wholly outside leaves nothing, the device refuses it and the camera is
// not set up (the frame skips it).
TEST_F(CameraTransformsTest, ViewportsOutsideTheScreenAreClampedOrRefused) {
  // The first row pulls -0.5 and 1.5 back to 0 and 1, giving the full height. In the third, left
  // 1.5 and right 2.0 both become 1.0, so x is 1024 and the width 0. In the fourth, right lies
  // before left, and the width is 0 instead of -256.
  struct Case {
    int32_t top, bottom, left, right;
    const char* call;  // the viewport the device gets
    int setup;         // what SetupCamera answers
  } cases[] = {
      {-0x8000, 0x18000, -0x10000, 0x20000, "SetViewport(0, 0, 1024, 768, 0, 1)", 1},
      {0x8000, 0x18000, 0x8000, 0x10001, "SetViewport(512, 384, 512, 384, 0, 1)", 1},
      {0, 0x10000, 0x18000, 0x20000, "SetViewport(1024, 0, 0, 768, 0, 1)", 0},
      {0, 0x10000, 0x8000, 0x4000, "SetViewport(512, 0, 0, 768, 0, 1)", 0},
  };
  for (const Case& c : cases) {
    camera_->viewport[0] = c.top;
    camera_->viewport[1] = c.bottom;
    camera_->viewport[2] = c.left;
    camera_->viewport[3] = c.right;
    // Creating succeeds even for an empty rectangle; the refusal only shows in the answer of
    // SetupCamera.
    ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
    EXPECT_EQ(recorder_.calls.back(), c.call) << c.call;
    EXPECT_EQ(SetupCamera(ctx_, *camera_, scene_), c.setup) << c.call;
  }
}

TEST_F(CameraTransformsTest, ClearingFollowsTheCameraFlags) {
  camera_->background[0] = 0x11;
  camera_->background[1] = 0x22;
  camera_->background[2] = 0x33;
  // Without a viewport the answer is 0. With one it is 1 even when the flags ask for no clearing,
  // so 1 does not mean that something was cleared.
  EXPECT_EQ(ClearCameraViewport(ctx_, *camera_), 0) << "no viewport yet";
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  config_.videoD3DFlags = 0x400 | 0x200;
  // The third argument of Clear is the Direct3D mask: 1 for the target, 2 for depth, 4 for
  // stencil. Stencil shadows with a target clear therefore give 0x5. The background colour is
  // passed along even when only depth is cleared.
  struct Case {
    uint32_t flags;
    const char* clear;  // null: nothing cleared
  };
  const Case cases[] = {
      {0, nullptr},
      {kCameraClearDepth, nullptr},  // depth only with the depth test
      {kCameraClearTarget, "Clear(0, null, 0x1, 0xFF112233, 1, 0)"},
      {kCameraClearDepth | kCameraDepthTest, "Clear(0, null, 0x2, 0xFF112233, 1, 0)"},
      {kCameraStencilShadows | kCameraClearTarget, "Clear(0, null, 0x5, 0xFF112233, 1, 0)"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the size check below counts the calls of this case alone.
    recorder_.clear();
    camera_->cameraFlags = c.flags;
    EXPECT_EQ(ClearCameraViewport(ctx_, *camera_), 1) << c.flags;
    if (c.clear == nullptr) {
      EXPECT_TRUE(recorder_.calls.empty()) << c.flags;
    } else {
      ASSERT_EQ(recorder_.calls.size(), 1u) << c.flags;
      EXPECT_EQ(recorder_.calls[0], c.clear);
    }
  }
}

TEST_F(CameraTransformsTest, SetupCameraSendsTheTransformsAndStates) {
  EXPECT_EQ(SetupCamera(ctx_, *camera_, scene_), 0) << "no viewport";
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  // 0x400 enables depth and 0x8 Gouraud shading in the configuration. The depth test also needs
  // the camera's own flag, which is set on the next line.
  config_.videoD3DFlags = 0x400 | 0x8;
  camera_->cameraFlags = kCameraDepthTest | kCameraFog;
  camera_->fogColour = static_cast<int32_t>(0xFF808080);
  camera_->fogStart = foundation::Units(100);
  camera_->fogEnd = foundation::Units(900);
  camera_->worldPosition = {100, 0, 0};
  camera_->aspect[0] = 0;  // both must be positive to count
  camera_->aspect[1] = 0x20000;
  // With this scale 100 world units become 1.0 device unit: the camera at x 100 gives a view
  // offset of -1, and fog from 100 to 900 runs from 1 to 9.
  scene_.systemScale = 0.01f;
  scene_.ambient[0] = 0x40;
  scene_.ambient[2] = 0x10;
  ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
  Matrix m;
  ASSERT_EQ(device().getTransform(kTransformProjection, &m), kDisplayOk);
  // Half of a quarter turn has a tangent of 1, so the entries are 1 divided by the screen's
  // divisors: 1 / 1.0 across and 1 / 0.75 down, 0.75 being 768 / 1024. The aspect of 2.0 set above
  // is ignored because its partner is zero.
  EXPECT_NEAR(m.m[0][0], 1.0f, 1e-6f) << "a quarter turn on the screen's 1.0 and 0.75";
  EXPECT_NEAR(m.m[1][1], 1.0f / 0.75f, 1e-6f);
  ASSERT_EQ(device().getTransform(kTransformView, &m), kDisplayOk);
  EXPECT_FLOAT_EQ(m.m[3][0], -1.0f);
  EXPECT_EQ(State(rs::kZEnable), 1u);
  EXPECT_EQ(State(rs::kShadeMode), kShadeGouraud);
  EXPECT_EQ(State(rs::kFogEnable), 1u);
  EXPECT_EQ(State(rs::kFogColor), 0xFF808080u);
  EXPECT_EQ(State(rs::kFogVertexMode), kFogLinear);
  // Fog distances travel as the bit pattern of a float inside a 32-bit state, so they are turned
  // back before comparing.
  EXPECT_FLOAT_EQ(BitsFloat(State(rs::kFogStart)), 1.0f);
  EXPECT_FLOAT_EQ(BitsFloat(State(rs::kFogEnd)), 9.0f);
  EXPECT_EQ(State(rs::kAmbient), 0x400010u);
  EXPECT_EQ(State(rs::kCullMode), kCullCcw);
  EXPECT_EQ(ctx_.lastFieldOfView, 0x4000);

  // Now both divisors are positive, 1.0 and 2.0, and the vertical entry becomes 1 / 2. Clearing
  // the camera flags as well shows that a second setup switches off what the first switched on,
  // instead of leaving it.
  camera_->aspect[0] = 0x10000;
  camera_->cameraFlags = 0;
  ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
  ASSERT_EQ(device().getTransform(kTransformProjection, &m), kDisplayOk);
  EXPECT_NEAR(m.m[1][1], 0.5f, 1e-6f) << "the camera's own divisors";
  EXPECT_EQ(State(rs::kZEnable), 0u);
  EXPECT_EQ(State(rs::kFogEnable), 0u);
  EXPECT_EQ(State(rs::kFogColor), 0u);
}

TEST_F(CameraTransformsTest, ObjectTransformDepthRangeAndFogEnd) {
  ASSERT_EQ(CreateCameraViewport(ctx_, *camera_), 1);
  ASSERT_EQ(SetupCamera(ctx_, *camera_, scene_), 1);
  EXPECT_EQ(SetObjectTransformUnit(ctx_, inst_, false, 0, *camera_), 0) << "no device buffers";
  // Depth range by camera-space position.
  struct Depth {
    int32_t x;
    float near;
  };
  // The limit is exclusive: at exactly 100000000 the near plane stays at 5, one unit further it
  // moves to 500. With a far plane much more distant than the near one, this matrix entry is close
  // to minus the near distance, hence the relative tolerance.
  for (const Depth& c : {Depth{100000001, 500.0f}, Depth{100000000, 5.0f}}) {
    inst_.cameraPosition = {c.x, 0, 0};
    ASSERT_EQ(SetObjectTransformUnit(ctx_, inst_, true, 0, *camera_), 1);
    Matrix m;
    ASSERT_EQ(device().getTransform(kTransformProjection, &m), kDisplayOk);
    EXPECT_NEAR(m.m[3][2], -c.near, c.near * 1e-5f) << c.x;
  }
  // The world matrix: rotation rows times size and scale, placed, all in
  // device units: world units times the system scale. A size of 200 units
  // with an extra scale of 1.5 reaches 300 units, 150 on the axis scaled
  // by 0.5.
  inst_.size = foundation::Units(200);
  inst_.scale[1] = foundation::Fixed::Raw(0x8000);
  inst_.worldPosition = {3, 4, 5};
  ASSERT_EQ(SetObjectTransform(ctx_, inst_, true, 0, *camera_, 0x18000), 1);
  Matrix w;
  ASSERT_EQ(device().getTransform(kTransformWorld, &w), kDisplayOk);
  EXPECT_FLOAT_EQ(w.m[0][0], 300.0f);
  EXPECT_FLOAT_EQ(w.m[1][1], 150.0f);
  EXPECT_FLOAT_EQ(w.m[2][2], 300.0f);
  EXPECT_FLOAT_EQ(w.m[3][2], 5.0f);
  scene_.systemScale = 0.01f;
  ASSERT_EQ(SetObjectTransform(ctx_, inst_, true, 0, *camera_, 0x18000), 1);
  ASSERT_EQ(device().getTransform(kTransformWorld, &w), kDisplayOk);
  EXPECT_FLOAT_EQ(w.m[0][0], 3.0f);
  EXPECT_FLOAT_EQ(w.m[1][1], 1.5f);
  EXPECT_FLOAT_EQ(w.m[3][2], 0.05f);
  // Back to one, so that the fog distances below are plain world units.
  scene_.systemScale = 1.0f;
  // Fog end: beyond 80 % of the camera's an object stands at 80 % of its own.
  camera_->cameraFlags = kCameraFog;
  camera_->fogEnd = foundation::Units(10000);
  struct Fog {
    int32_t distance;
    float end;
  };
  // 80 % of 10000 is 8000. At 9000 the object is beyond it and gets 9000 / 0.8 = 11250; at 7000 it
  // keeps the camera's 10000. The negative x shows that the distance is taken without its sign.
  for (const Fog& c : {Fog{9000, 11250.0f}, Fog{7000, 10000.0f}}) {
    inst_.worldPosition = {-c.distance, 100, 5};
    ASSERT_EQ(SetObjectTransformUnit(ctx_, inst_, true, 0, *camera_), 1);
    EXPECT_EQ(State(rs::kFogEnable), 1u);
    EXPECT_EQ(BitsFloat(State(rs::kFogEnd)), c.end) << c.distance;
  }
  // Either flag alone turns fog off while the camera still asks for it: first the mesh's, then the
  // instance's with mesh flags of 0.
  ASSERT_EQ(SetObjectTransformUnit(ctx_, inst_, true, kMeshNoFog, *camera_), 1);
  EXPECT_EQ(State(rs::kFogEnable), 0u);
  inst_.flags = b3d::kInstNoFog;
  ASSERT_EQ(SetObjectTransformUnit(ctx_, inst_, true, 0, *camera_), 1);
  EXPECT_EQ(State(rs::kFogEnable), 0u);
}

TEST_F(CameraTransformsTest, DeviceLightsAndTheirSlots) {
  b3d::B3DInst sun{}, lamp{}, spot{};
  // A light with neither the point nor the spot flag becomes directional, which is the case of
  // sun. Colours count 256 as full, so 128 reads back as 0.5.
  for (b3d::B3DInst* l : {&sun, &lamp, &spot}) {
    l->scene = &scene_;
    l->flags = b3d::kInstLight;
    l->lightColour[0] = 256;
    l->lightColour[1] = 128;
    l->worldRotation = Identity();
  }
  lamp.flags |= b3d::kInstPointLight;
  spot.flags |= b3d::kInstSpotLight;
  spot.lightRange = foundation::Units(200);
  spot.lightAttenuation[1] = 0x10000;
  // Set before the lights are created because their range is scaled then: 200 * 0.5 = 100. The
  // spot's attenuation of one is divided by that range, giving 0.01.
  scene_.systemScale = 0.5f;
  for (b3d::B3DInst* l : {&sun, &lamp, &spot}) ASSERT_EQ(CreateDeviceLight(ctx_, *l), 1);
  // These record pointers are read until the lights are freed, so later placement and slot updates
  // must change the records in place.
  const auto* sunRecord = static_cast<const DeviceLight*>(sun.deviceData);
  EXPECT_EQ(sunRecord->light.type, kLightDirectional);
  EXPECT_NE(sun.flags & kInstDirectionalLight, 0u);
  EXPECT_EQ(sunRecord->slot, -1);
  EXPECT_FLOAT_EQ(sunRecord->light.diffuse.g, 0.5f);
  const auto* lampRecord = static_cast<const DeviceLight*>(lamp.deviceData);
  EXPECT_EQ(lampRecord->light.attenuation1, 0.0f) << "no range: no division by it";
  const auto* spotRecord = static_cast<const DeviceLight*>(spot.deviceData);
  EXPECT_FLOAT_EQ(spotRecord->light.range, 100.0f);
  EXPECT_FLOAT_EQ(spotRecord->light.attenuation1, 0.01f);
  EXPECT_FLOAT_EQ(spotRecord->light.theta, 0.5233333f);

  // Placement: a directional light at the origin keeps a zero direction.
  UpdateLightPlacement(sun);
  EXPECT_EQ(sunRecord->light.direction.x, 0.0f);
  EXPECT_EQ(sunRecord->light.direction.z, 0.0f);
  // The direction runs from the light's position towards the origin at unit length: from (0, 0,
  // 500) it is (0, 0, -1). A spot light takes its direction from its rotation instead, and only
  // its position is scaled, 30 * 0.5 = 15.
  sun.worldPosition = {0, 0, 500};
  UpdateLightPlacement(sun);
  EXPECT_FLOAT_EQ(sunRecord->light.direction.z, -1.0f);
  spot.worldPosition = {10, 20, 30};
  UpdateLightPlacement(spot);
  EXPECT_FLOAT_EQ(spotRecord->light.position.z, 15.0f);
  EXPECT_FLOAT_EQ(spotRecord->light.direction.z, 1.0f);

  // Slots: the engine's assignment sent and enabled.
  b3d::B3DEngine engine{};
  engine.lightSlotCount = 3;
  engine.lightCandidates[0] = &spot;
  engine.lightCandidates[1] = &sun;
  // The first number is an index into lightCandidates, -1 for an empty slot. Slot 0 thus gets the
  // sun (type 3, directional), slot 1 is disabled and slot 2 gets the spot (type 2).
  engine.lightSlots[0] = {1, 0};
  engine.lightSlots[1] = {-1, 0};
  engine.lightSlots[2] = {0, 0};
  recorder_.clear();
  ApplyLightSlots(ctx_, engine);
  EXPECT_EQ(recorder_.count("SetLight(0, type 3"), 1);
  EXPECT_EQ(recorder_.count("SetLight(2, type 2"), 1);
  EXPECT_EQ(recorder_.count("LightEnable(0, 1)"), 1);
  EXPECT_EQ(recorder_.count("LightEnable(1, 0)"), 1);
  EXPECT_EQ(recorder_.count("LightEnable(2, 1)"), 1);
  // The record remembers its slot, which is how UpdateLight below knows where to send the light
  // again.
  EXPECT_EQ(sunRecord->slot, 0);
  EXPECT_EQ(spotRecord->slot, 2);
  recorder_.clear();
  UpdateLight(ctx_, spot);
  EXPECT_EQ(recorder_.count("SetLight(2,"), 1) << "sent again to its slot";
  // The lamp was never given a slot, so freeing must work for a light in that state too.
  for (b3d::B3DInst* l : {&sun, &lamp, &spot}) {
    FreeDeviceLight(*l);
    EXPECT_EQ(l->deviceData, nullptr);
  }
}

}  // namespace
}  // namespace render
