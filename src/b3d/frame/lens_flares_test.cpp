/*
 * Drives the flare functions by hand, frame by frame, with no renderer. The fixture sets up one
 * scene, one camera and one light, plus a simple ray collision in place of the host's. A test
 * moves the light, then makes the calls in the order of a frame: clear the marks, step the light,
 * where wanted hide flares, and update. It then reads the camera's first entry and counts the
 * instances in the engine's lens-flare scene, which is where the elements appear.
 */
#include "b3d/frame/lens_flares.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/frame/frame.h"
#include "b3d/scene/scene.h"
#include "foundation/config.h"

namespace b3d {
namespace {

using foundation::Vector3;

class LensFlareTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    engine_->host.config = &config_;
    // Only depth is compared, so a box beside the ray would count as hit just like one in its way.
    // The cases with such a box therefore rely on it being ruled out before this is called.
    engine_->host.collideInsts = [](void*, B3DInst& ray, B3DInst& box) {
      // The ray reaches the box when its length passes the box's near face.
      return ray.size.value() >= box.worldPosition.z - box.totalSize.value() ? 1 : 0;
    };
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = Camera(1);
    B3D_SceneEnable(*engine_, scene_);
    light_ = B3D_InstAlloc(*engine_);
    light_->flags |= kInstLensFlare | kInstLight;
    light_->size = foundation::Units(-1);
    light_->lightColour[0] = 255;
    light_->worldPosition = {0, 0, 10000};
    // No submission runs here to work out positions relative to a camera. The step reads this
    // field, so the tests that move the light write it directly.
    light_->cameraPosition = {0, 0, 10000};
    B3D_InstAddToScene(*engine_, light_, scene_);
  }
  B3DCamera* Camera(int32_t priority) {
    B3DCamera* camera = B3D_CameraAlloc(*engine_);
    camera->priority = priority;
    // 0x10000 is 1.0 in 16.16. With the identity rotation the camera looks along +z and its axes
    // match the world's.
    camera->aspect[0] = camera->aspect[1] = 0x10000;
    foundation::MatrixIdentity(camera->worldRotation);
    B3D_CameraAddToScene(*engine_, scene_, camera);
    // The update at the end of a frame covers only active cameras of enabled scenes, so without
    // this flag visibility would never move.
    camera->cameraFlags |= kCameraActive;
    return camera;
  }
  // Each test uses a single light, so the head is the camera's only entry. Null means that the
  // step has made none yet.
  LensFlare* Entry(B3DCamera* camera) {
    return camera->flares.empty() ? nullptr : reinterpret_cast<LensFlare*>(camera->flares.head());
  }
  int FlareSceneInstances() {
    int n = 0;
    // The scene is made on first use, so null here simply means no elements so far.
    B3DScene* s = engine_->flareScene;
    if (s == nullptr) return 0;
    for (foundation::ListNode* p = s->instances.head(); !foundation::ListHead::isEnd(p); p = p->next)
      ++n;
    return n;
  }
  B3DInst* Box(int32_t x, int32_t z) {
    B3DInst* box = B3D_InstAlloc(*engine_);
    box->size = box->radius = foundation::Units(1000);
    box->totalSize = foundation::Units(-1);
    box->worldPosition = {x, 0, z};
    B3D_InstAddToScene(*engine_, box, scene_);
    // The ray test considers only visible collidable instances, so a box without these flags would
    // hide nothing.
    box->flags |= kInstVisible | kInstCollisionModel;
    return box;
  }

  foundation::GeneralConfig config_;
  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
  B3DInst* light_ = nullptr;
};

TEST(FlareDefinitions, TheSunsRowAndTheElementCounts) {
  const FlareDefinition* d = FlareDefinitionOf(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->count, 13);
  const int16_t bodies[13] = {720, 753, 766, 752, 720, 548, 548, 720, 740, 548, 548, 550, 548};
  const int32_t low[13] = {40, 43, 45, 50, 20, 10, 4, 1, 2, 4, 10, 1, 4};
  const int32_t full[13] = {60, 65, 85, 80, 30, 15, 10, 4, 13, 16, 13, 5, 8};
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(d->bodies[i], bodies[i]) << i;
    EXPECT_EQ(d->lowSizes[i], low[i]) << i;
    EXPECT_EQ(d->fullSizes[i], full[i]) << i;
  }
  // In 16.16, 0x8000 is 32768 / 65536 = 0.5, halfway from the centre to the point.
  EXPECT_EQ(d->factors[6], 0x8000);
  EXPECT_EQ(d->factors[10], -0x2666) << "-0.15 lies beyond the centre";
  EXPECT_EQ(d->rotationFactors[1], 1);
  EXPECT_EQ(d->rotationFactors[2], 2);
  const int32_t counts[28] = {13, 13, 13, 11, 11, 9, 11, 11, 10, 12, 4, 5, 5, 4,
                              4,  4,  4,  5,  1,  1, 1,  1,  1,  2,  2, 2, 2, 13};
  for (int k = 0; k < 28; ++k) {
    ASSERT_NE(FlareDefinitionOf(k), nullptr) << k;
    EXPECT_EQ(FlareDefinitionOf(k)->count, counts[k]) << k;
  }
  // The neighbours of the valid range 0..27 on both sides.
  EXPECT_EQ(FlareDefinitionOf(28), nullptr);
  EXPECT_EQ(FlareDefinitionOf(-1), nullptr);
}

TEST_F(LensFlareTest, ScreenPointOfAnObjectInView) {
  // A 90-degree view: x / z = 0.5 is a quarter of the screen right of the
  // centre, y / z = 0.25 an eighth above it. A far light beside the path
  // (more than 32,767 units off the axis) takes the same proportions.
  const struct {
    Vector3 at;
    // Offsets from the centre in 16.16 parts of the screen, where half a screen is 0x8000. For the
    // second case x is -0.4 * 0x8000 = -0x3333 and y is 0.3 * 0x8000 = 0x2666.
    int32_t x, y;
  } cases[] = {
      {{5000, 2500, 10000}, 0x4000, 0x2000},
      {{-40000, 30000, 100000}, -0x3333, 0x2666},
  };
  for (const auto& c : cases) {
    light_->cameraPosition = c.at;
    B3D_ClearFlareMarks(*camera_);
    B3D_LensFlareStep(*engine_, *light_, *camera_);
    LensFlare* e = Entry(camera_);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->camera, camera_);
    EXPECT_EQ(e->visible, 1);
    EXPECT_EQ(e->visibility, 0);
    EXPECT_NEAR(e->screenX, c.x, 2) << c.at.x;
    EXPECT_NEAR(e->screenY, c.y, 2) << c.at.x;
    EXPECT_EQ(e->depth, 0x8000);
    // No update has run, so the visibility is still 0 and the size follows it.
    EXPECT_EQ(e->size, 0) << "sized by the visibility it had";
  }
}

// The limits themselves count as out of view: a depth of 100 is not beyond 100, 1000 is not beyond
// 2 * 500, and x / z = 1 lies right on the edge of a 90-degree view. The entry is still made in
// each case; only its mark stays clear.
TEST_F(LensFlareTest, ObjectsOutOfViewMakeTheirEntryButAreNotVisible) {
  struct Case {
    Vector3 at;
    int32_t radius;
    const char* what;
  } cases[] = {
      {{0, 0, -5000}, 0, "behind the camera"},
      {{0, 0, 100}, 0, "within 100 units"},
      {{0, 0, 1000}, 500, "twice its radius beyond its distance"},
      {{10000, 0, 10000}, 0, "outside the view pyramid"},
  };
  for (const Case& c : cases) {
    light_->cameraPosition = c.at;
    light_->radius = foundation::Units(c.radius);
    B3D_ClearFlareMarks(*camera_);
    B3D_LensFlareStep(*engine_, *light_, *camera_);
    ASSERT_NE(Entry(camera_), nullptr) << c.what;
    EXPECT_EQ(Entry(camera_)->visible, 0) << c.what;
  }
}

// Unlike an object out of view, a bad kind leaves the list empty, so nothing later has to look up
// a missing definition.
TEST_F(LensFlareTest, KindOutsideTheTableMakesNoFlare) {
  for (int32_t kind : {28, -1, 1000}) {
    light_->flareKind = kind;
    B3D_LensFlareStep(*engine_, *light_, *camera_);
    EXPECT_EQ(Entry(camera_), nullptr) << kind;
  }
}

TEST_F(LensFlareTest, VisibilityRisesAndFallsByHundredAndElementsGoInTheFourthFrame) {
  const bool seen[4] = {true, true, false, false};
  const int32_t visibility[4] = {100, 200, 100, 0};
  const int elements[4] = {13, 13, 13, 0};
  for (int frame = 0; frame < 4; ++frame) {
    // The marks go first, or the mark left by the second frame would make the light count as seen
    // in the third.
    B3D_ClearFlareMarks(*camera_);
    if (seen[frame]) B3D_LensFlareStep(*engine_, *light_, *camera_);
    B3D_UpdateLensFlares(*engine_);
    LensFlare* e = Entry(camera_);
    // The entry outlives its elements: at visibility 0 the 13 instances are gone, but the entry
    // stays in the list.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->visibility, visibility[frame]) << frame;
    EXPECT_EQ(FlareSceneInstances(), elements[frame]) << frame;
  }
}

// The row runs from the centre of the camera's viewport through the
// point, in the viewport's own proportions: a light a quarter of the view
// right of its centre puts the first element there whether the view takes
// the whole screen or its right half (where the point lies 0.375 of the
// screen right of the screen's centre).
TEST_F(LensFlareTest, ElementsLieAlongTheLineThroughTheViewsCentre) {
  // In the second case the view spans 0.5 to 1.0 of the screen, with its centre at 0.75. A quarter
  // of its width is 0.125, so the point lies at 0.875, which is 0.375 or 0x6000 right of the
  // screen's centre. The element positions use the view's own scale and stay the same in both
  // cases.
  struct Case {
    int32_t left;
    int32_t screenX;
  } cases[] = {{0, 0x4000}, {0x8000, 0x6000}};
  light_->cameraPosition = {5000, 0, 10000};
  for (const Case& c : cases) {
    camera_->viewport[2] = c.left;
    // The step sizes an entry by the visibility it had before, which is 0 in the first frame. The
    // second frame starts from 100.
    for (int frame = 0; frame < 2; ++frame) {
      B3D_ClearFlareMarks(*camera_);
      B3D_LensFlareStep(*engine_, *light_, *camera_);
      B3D_UpdateLensFlares(*engine_);
    }
    LensFlare* e = Entry(camera_);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->elements[0], nullptr);
    EXPECT_NEAR(e->screenX, c.screenX, 2) << c.left;
    EXPECT_NEAR(e->elements[0]->worldPosition.x, 0x4000, 2) << "factor 1.0: the point; " << c.left;
    EXPECT_NEAR(e->elements[6]->worldPosition.x, 0x2000, 2) << "factor 0.5; " << c.left;
    EXPECT_LT(e->elements[10]->worldPosition.x, 0) << "beyond the centre; " << c.left;
    EXPECT_EQ(e->elements[0]->worldPosition.z, 0x8000);
    EXPECT_NE(e->elements[0]->flags & kInstVisible, 0u);
    // Full red light: the full sizes.
    EXPECT_GT(e->elements[0]->size, foundation::Units(0));
    // Element 2 has a full size of 85 hundredths and element 4 one of 30.
    EXPECT_GT(e->elements[2]->size.value(), e->elements[4]->size.value());
  }
}

// There is no box in the scene: with the bit clear, and the camera without flag 0x1000, the
// camera's own drawing is enough to hide the flare. The test function gives the answer, and
// B3D_OccludeLensFlares acts on it by clearing the mark.
TEST_F(LensFlareTest, WithoutTheRayBitEveryDrawnCameraHidesItsFlares) {
  B3D_LensFlareStep(*engine_, *light_, *camera_);
  ASSERT_EQ(Entry(camera_)->visible, 1);
  EXPECT_EQ(B3D_TestFlareOcclusion(*engine_, *camera_, *Entry(camera_)), 1);
  B3D_OccludeLensFlares(*engine_, *camera_);
  EXPECT_EQ(Entry(camera_)->visible, 0);
}

TEST_F(LensFlareTest, RayTestHidesAFlareBehindACollidableBox) {
  config_.videoD3DFlags |= kD3DFlareRayTest;
  struct Case {
    int32_t x, z;
    int hidden;
    const char* what;
  } cases[] = {
      {0, 5000, 1, "between the camera and the light"},
      {5000, 5000, 0, "beside the ray"},
      {0, 13000, 0, "beyond the light"},
  };
  for (const Case& c : cases) {
    B3DInst* box = Box(c.x, c.z);
    // The list ends at its first null, so this empties it and the next ray test gathers the
    // instances again. Otherwise it could still name the box freed at the end of the previous
    // case.
    camera_->nearInstances[0] = nullptr;
    B3D_ClearFlareMarks(*camera_);
    B3D_LensFlareStep(*engine_, *light_, *camera_);
    B3D_OccludeLensFlares(*engine_, *camera_);
    EXPECT_EQ(Entry(camera_)->visible, 1 - c.hidden) << c.what;
    B3D_InstFree(*engine_, box);
  }
}

TEST_F(LensFlareTest, RayTestSkipsPointsOutsideTheViewportAndLaterCameras) {
  config_.videoD3DFlags |= kD3DFlareRayTest;
  Box(0, 5000);
  B3D_LensFlareStep(*engine_, *light_, *camera_);
  LensFlare& e = *Entry(camera_);
  // A camera covering the left half only does not see the centre's right.
  B3DCamera* left = Camera(2);
  // The viewport holds top, bottom, left and right. This one ends at 0x4000 across, while the
  // light straight ahead shows at 0x8000, so the box on the ray is never consulted.
  left->viewport[0] = 0;
  left->viewport[1] = 0x10000;
  left->viewport[2] = 0;
  left->viewport[3] = 0x4000;
  EXPECT_EQ(B3D_TestFlareOcclusion(*engine_, *left, e), 0);
  // A camera drawn before ours leaves our flare alone.
  B3DCamera* early = Camera(0);
  // A full viewport, so that only the lower priority, 0 against 1, keeps this camera from hiding
  // the flare.
  early->viewport[1] = early->viewport[3] = 0x10000;
  B3D_OccludeLensFlares(*engine_, *early);
  EXPECT_EQ(e.visible, 1);
}

// A camera drawn after the flare's own, whose box lies on the ray from
// the third frame on: the elements were placed by then, so the flare
// fades from the next frame, and once faded its elements go.
TEST_F(LensFlareTest, AFlareHiddenByALaterCameraGoesFromTheNextFrame) {
  config_.videoD3DFlags |= kD3DFlareRayTest;
  B3DCamera* later = Camera(2);
  later->viewport[1] = later->viewport[3] = 0x10000;
  const int32_t visibility[5] = {100, 200, 200, 100, 0};
  const int elements[5] = {13, 13, 13, 13, 0};
  for (int frame = 0; frame < 5; ++frame) {
    // In the third frame the elements are placed at visibility 200 before the later camera finds
    // the box, so that frame still shows 200. The fall to 100 and then 0 follows in the next two.
    if (frame == 2) Box(0, 5000);
    for (B3DCamera* c : {camera_, later}) B3D_ClearFlareMarks(*c);
    B3D_LensFlareStep(*engine_, *light_, *camera_);
    B3D_UpdateCameraFlares(*engine_, *camera_);
    later->nearInstances[0] = nullptr;
    B3D_OccludeLensFlares(*engine_, *later);
    // The entry was already placed by B3D_UpdateCameraFlares in this frame, so this call must
    // leave it alone. A second move would take it from 0 to 200 in the first frame.
    B3D_UpdateLensFlares(*engine_);
    EXPECT_EQ(Entry(camera_)->visibility, visibility[frame]) << frame;
    EXPECT_EQ(FlareSceneInstances(), elements[frame]) << frame;
  }
}

TEST_F(LensFlareTest, FreeingEntriesFreesTheirElements) {
  B3DCamera* second = Camera(3);
  for (B3DCamera* c : {camera_, second}) B3D_LensFlareStep(*engine_, *light_, *c);
  B3D_UpdateLensFlares(*engine_);
  // One light seen by two cameras has two entries with 13 elements each.
  EXPECT_EQ(FlareSceneInstances(), 26);
  B3D_FreeAllFlareEntries(*engine_);
  EXPECT_EQ(FlareSceneInstances(), 0);
  EXPECT_EQ(Entry(camera_), nullptr);
  EXPECT_EQ(Entry(second), nullptr);
}

}  // namespace
}  // namespace b3d
