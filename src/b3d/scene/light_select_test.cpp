// Gathering the lights of a camera and ranking them for an instance.

#include "b3d/scene/light_select.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/scene/scene.h"

namespace b3d {
namespace {

class LightSelectTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene_, camera_);
    inst_ = B3D_InstAlloc(*engine_);
    inst_->size = foundation::Units(10);
    engine_->lightSlotCount = kLightSlots;
  }
  B3DInst* PointLight(int32_t x, int32_t range, int16_t colour = 100) {
    B3DInst* l = B3D_LightAlloc(*engine_);
    l->flags |= kInstPointLight;
    l->worldPosition = {x, 0, 0};
    l->lightRange = foundation::Units(range);
    l->lightColour[0] = l->lightColour[1] = l->lightColour[2] = colour;
    B3D_InstAddToScene(*engine_, l, scene_);
    return l;
  }
  int Candidates() const {
    int n = 0;
    while (engine_->lightCandidates[n] != nullptr) ++n;
    return n;
  }
  bool HasSlot(const B3DInst* light) const {
    for (const LightSlot& s : engine_->lightSlots)
      if (s.candidate >= 0 && engine_->lightCandidates[s.candidate] == light) return true;
    return false;
  }

  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
  B3DInst* inst_ = nullptr;
};

TEST_F(LightSelectTest, SixNearestOfSevenWinAndTheSeventhRaisesTheThreshold) {
  B3DInst* lights[7];
  for (int i = 0; i < 7; ++i) lights[i] = PointLight(100 * (i + 1), 10000);
  B3D_GatherSceneLights(*engine_, scene_, camera_);
  ASSERT_EQ(Candidates(), 7);
  B3D_SelectLights(*engine_, inst_);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(HasSlot(lights[i])) << "light " << i;
  EXPECT_FALSE(HasSlot(lights[6])) << "the farthest loses";
  // Score 300 - 300 x (h - size) / 20000 for the nearest.
  EXPECT_EQ(LightScore(*lights[0], *inst_), 300 - 300 * 90 / 20000);
}

TEST_F(LightSelectTest, CandidatesOfACamera) {
  B3DInst* sun = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, sun, scene_);
  PointLight(0, 100);                     // at the camera: in reach
  B3DInst* unlit = PointLight(50, 0);     // new lights have range 0: no light at all
  PointLight(1'000'000, 100);             // ten thousand ranges away
  PointLight(900, 100);                   // nine ranges away: kept
  B3DInst* holder = B3D_InstAlloc(*engine_);
  B3D_InstAddToScene(*engine_, holder, scene_);
  B3DInst* child = B3D_LightAlloc(*engine_);
  B3D_InstAddToInst(*engine_, child, holder);
  B3DInst* grandchild = B3D_LightAlloc(*engine_);
  B3D_InstAddToInst(*engine_, grandchild, child);
  B3D_GatherSceneLights(*engine_, scene_, camera_);
  ASSERT_EQ(Candidates(), 4);
  EXPECT_EQ(engine_->lightCandidates[0], sun) << "top level first";
  EXPECT_EQ(engine_->lightCandidates[3], child) << "then children; grandchildren never";
  for (int i = 0; i < 4; ++i) EXPECT_NE(engine_->lightCandidates[i], unlit);

  // A directional light scores only once it has top priority.
  EXPECT_EQ(LightScore(*sun, *inst_), -1);
  sun->flags |= kLightTopPriority;
  EXPECT_EQ(LightScore(*sun, *inst_), 768);
  // A point light sitting on the instance keeps its whole colour.
  EXPECT_EQ(LightScore(*engine_->lightCandidates[1], *inst_), 300);
}

// The scene's own lights come before every child light, wherever their
// holders stand in the scene, and the children fill what is left of the
// candidates in their order.
TEST_F(LightSelectTest, TopLightsComeFirstAndChildLightsFillTheRest) {
  std::vector<B3DInst*> children;
  for (int h = 0; h < 2; ++h) {
    B3DInst* holder = B3D_InstAlloc(*engine_);
    B3D_InstAddToScene(*engine_, holder, scene_);
    for (int i = 0; i < kMaxLightCandidates; ++i) {
      B3DInst* child = B3D_LightAlloc(*engine_);
      B3D_InstAddToInst(*engine_, child, holder);
      children.push_back(child);
    }
    PointLight(100 * (h + 1), 10000);
  }
  B3D_GatherSceneLights(*engine_, scene_, camera_);
  ASSERT_EQ(Candidates(), kMaxLightCandidates);
  EXPECT_EQ(engine_->lightCandidates[0]->worldPosition.x, 100);
  EXPECT_EQ(engine_->lightCandidates[1]->worldPosition.x, 200);
  for (int i = 2; i < kMaxLightCandidates; ++i)
    EXPECT_EQ(engine_->lightCandidates[i], children[static_cast<size_t>(i - 2)]) << i;
}

TEST_F(LightSelectTest, ASpotBehindTheInstanceGetsNoSlot) {
  B3DInst* spot = PointLight(-1000, 100000);
  spot->flags |= kInstSpotLight;
  spot->worldRotation[8] = 0x10000;  // shines along +z, the instance is along +x
  spot->worldRotation[6] = -0x10000;
  B3D_GatherSceneLights(*engine_, scene_, camera_);
  B3D_SelectLights(*engine_, inst_);
  EXPECT_LT(LightScore(*spot, *inst_), 0);
  EXPECT_FALSE(HasSlot(spot));
}

TEST_F(LightSelectTest, LightTypesOnlyAddFlags) {
  engine_->lightTypes[5].kind = 2;
  engine_->lightTypes[6].kind = 3;
  engine_->lightTypes[6].values[1] = 0x30000;
  engine_->lightTypes[6].values[0] = 1;
  B3DInst* l = B3D_LightAlloc(*engine_);
  B3D_LightSetParameters(*engine_, l, 5);
  B3D_LightSetParameters(*engine_, l, 6);
  B3D_LightSetParameters(*engine_, l, 1000);
  EXPECT_EQ(l->flags & (kInstPointLight | kInstSpotLight | kInstShadows | kLightTypeValue),
            kInstPointLight | kInstSpotLight | kInstShadows | kLightTypeValue);
  EXPECT_EQ(l->shadowRange, foundation::Fixed::Raw(0x30000));
  B3D_LightSetColor(*engine_, l, 1, 2, 3);
  B3D_LightSetRange(*engine_, l, foundation::Units(77));
  EXPECT_EQ(l->lightColour[2], 3);
  EXPECT_EQ(l->lightRange, foundation::Units(77));
}

}  // namespace
}  // namespace b3d
