// The choice of shadow casters and their drawing order, on a back end that
// records the volume calls.

#include "b3d/frame/shadow_casters.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/frame/frame.h"
#include "b3d/tables/type_tables.h"
#include "b3d/bodies/body.h"
#include "foundation/config.h"
#include "q7body.h"

namespace b3d {
namespace {

struct VolumeCalls {
  std::vector<B3DInst*> updated, drawn;
  int darkenings = 0;
};
// The back end's lambdas capture nothing and reach the record through this static. It outlives
// each test, so SetUp has to reset it.
VolumeCalls& Calls() {
  static VolumeCalls calls;
  return calls;
}

const RenderBackend& VolumeBackend() {
  static const RenderBackend backend = [] {
    RenderBackend b = CountingBackend();
    b.updateShadowVolume = [](B3DEngine&, B3DInst& inst, B3DInst&) {
      Calls().updated.push_back(&inst);
      // An existing volume is kept, so marking the same object again does not allocate a second
      // one.
      if (inst.shadowData == nullptr) inst.shadowData = new int(0);
      return 1;
    };
    b.drawShadowVolumes = [](B3DEngine&, B3DInst& inst) {
      Calls().drawn.push_back(&inst);
      return 1;
    };
    b.drawShadowDarkening = [](B3DEngine&, B3DCamera&) { ++Calls().darkenings; };
    return b;
  }();
  return backend;
}

class ShadowCastersTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    Calls() = VolumeCalls{};
    engine_->backend = &VolumeBackend();
    config_.videoD3DFlags = kD3DStencilShadows;
    engine_->host.config = &config_;
    ResetIdTable(engine_->shadows);
    // 0 is the smallest value that lets a body cast, so body 1 casts while ids without a value do
    // not.
    engine_->shadows[static_cast<size_t>(IdTableIndex(1))] = 0;
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = B3D_CameraAlloc(*engine_);
    B3D_CameraAddToScene(*engine_, scene_, camera_);
    light_ = B3D_InstAlloc(*engine_);
  }
  void TearDown() override {
    B3D_SceneFree(*engine_, scene_);
    // The light was never added to the scene, so it needs its own release.
    B3D_InstFree(*engine_, light_);
    B3DFixture::TearDown();
  }
  // Objects use body 1 unless told otherwise and lie straight ahead, so z alone is their distance.
  // A negative z puts one behind the camera.
  B3DInst* Object(int32_t z, int32_t body = 1, B3DInst* parent = nullptr) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    if (parent != nullptr) {
      B3D_InstAddToInst(*engine_, o, parent);
    } else {
      B3D_InstAddToScene(*engine_, o, scene_);
    }
    o->bodyId = body;
    o->cameraPosition = {0, 0, z};
    return o;
  }
  void Mark() { B3D_MarkShadowCasters(*engine_, *scene_, *camera_, *light_); }
  static bool Caster(const B3DInst* o) { return (o->flags & kInstShadows) != 0; }

  foundation::GeneralConfig config_;
  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
  B3DInst* light_ = nullptr;
};

// The objects from 25000 down to 6000 fill the 20 places. Then 5000 replaces 25000, 4000 replaces
// 24000, and so on until 1000 replaces 21000, which leaves 1000 to 20000.
TEST_F(ShadowCastersTest, TheTwentyNearestOfTwentyFiveCast) {
  std::vector<B3DInst*> objects;
  // Far ones first, so that the near ones must replace them.
  for (int i = 25; i >= 1; --i) objects.push_back(Object(1000 * i));
  Mark();
  int casters = 0;
  for (int i = 0; i < 25; ++i) {
    const int distance = 25 - i;
    EXPECT_EQ(Caster(objects[static_cast<size_t>(i)]), distance <= 20) << distance;
    casters += Caster(objects[static_cast<size_t>(i)]) ? 1 : 0;
  }
  EXPECT_EQ(casters, 20);
  // Volumes are built for the final list only, not for the five objects that were replaced.
  EXPECT_EQ(Calls().updated.size(), 20u);
}

TEST_F(ShadowCastersTest, BehindTheCameraOnlyWhileTheListHasRoom) {
  B3DInst* behind = Object(-500);
  for (int i = 1; i <= 19; ++i) Object(1000 * i);
  Mark();
  EXPECT_TRUE(Caster(behind)) << "19 in front leave room";
  Object(20000);
  // With the list full, the object at 20000 takes the place of the one behind the camera. The one
  // at 21000 then scores below all the others and is turned down.
  Object(21000);
  Calls().updated.clear();
  Mark();
  EXPECT_FALSE(Caster(behind)) << "replaced by the 20th in front";
  // Being replaced also frees the volume built by the first marking.
  EXPECT_EQ(behind->shadowData, nullptr);
  EXPECT_EQ(Calls().updated.size(), 20u);
}

TEST_F(ShadowCastersTest, BodiesWithoutAShadowValueNeverCast) {
  B3DInst* noEntry = Object(1000, 5000);
  B3DInst* negative = Object(1000, 2);
  // A negative value in the table has the same effect as no entry at all.
  engine_->shadows[static_cast<size_t>(IdTableIndex(2))] = -1;
  B3DInst* light = Object(1000);
  // This one has a body that may cast, so only the light flag keeps it out.
  light->flags |= kInstLight;
  Mark();
  EXPECT_FALSE(Caster(noEntry)) << "body 5,000 has no entry";
  EXPECT_FALSE(Caster(negative));
  EXPECT_FALSE(Caster(light)) << "lights are passed over";
  EXPECT_TRUE(Calls().updated.empty());
}

TEST_F(ShadowCastersTest, SwitchedOffCastersLoseFlagAndVolume) {
  B3DInst* top = Object(1000);
  B3DInst* child = Object(1000, 1, top);
  Mark();
  ASSERT_TRUE(Caster(top));
  ASSERT_TRUE(Caster(child));
  ASSERT_NE(top->shadowData, nullptr);
  config_.videoD3DFlags = 0;
  // With shadows off, marking still has to run once: it is this pass over the objects and their
  // children that frees what the earlier one built.
  Mark();
  EXPECT_FALSE(Caster(top));
  EXPECT_FALSE(Caster(child));
  EXPECT_EQ(top->shadowData, nullptr);
  EXPECT_EQ(child->shadowData, nullptr);
  B3D_DrawShadows(*engine_, *scene_, *camera_);
  EXPECT_EQ(Calls().darkenings, 0) << "nothing drawn while off";
}

TEST_F(ShadowCastersTest, DrawingStartsAtTopLevelCasters) {
  // Drawing passes over objects whose body has no meshes, so both ids need a loaded body here.
  const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
  for (int32_t id : {1, 3})
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()), nullptr);
  B3DInst* top = Object(1000, 3);  // no table entry: not a caster itself
  B3DInst* child = Object(1000, 1, top);
  B3DInst* caster = Object(2000);
  B3DInst* middle = Object(2000, 3, caster);
  B3DInst* grandchild = Object(2000, 1, middle);
  Mark();
  EXPECT_TRUE(Caster(child));
  EXPECT_NE(child->shadowData, nullptr);
  EXPECT_FALSE(Caster(grandchild)) << "only direct children are candidates";
  // Marking never goes below direct children, so the grandchild gets its shadow data by hand.
  grandchild->shadowData = new int(0);
  B3D_DrawShadows(*engine_, *scene_, *camera_);
  // `top` has no flag, so the walk never starts there and its child is left out despite having a
  // volume. From `caster` the walk passes `middle`, which has no shadow data, and goes on to the
  // grandchild.
  EXPECT_EQ(Calls().drawn, (std::vector<B3DInst*>{caster, grandchild}))
      << "the child of a top-level object that casts nothing is not drawn";
  EXPECT_EQ(Calls().darkenings, 1);
  EXPECT_EQ(engine_->flags & kEngineDrawingShadows, 0u);
}

}  // namespace
}  // namespace b3d
