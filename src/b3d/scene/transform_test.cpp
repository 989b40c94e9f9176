/*
 * Checks how object placement, camera space, camera motion, rolling, sizes, tree scaling and group
 * placement behave, by calling the scene functions on small hand-built trees and comparing the
 * record fields they leave behind. Most tests follow one pattern: build objects under the
 * fixture's scene, set fields directly, run an update, then read the results. World transforms
 * have to be updated before camera space is taken from them, and setting a field by hand changes
 * nothing derived until the next call. Expected values are mostly exact integers, since positions
 * are whole units and scales and matrix elements are 16.16 fixed point.
 */
#include "b3d/scene/transform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body_cache.h"
#include "q7body.h"
#include "foundation/clock.h"

namespace b3d {
namespace {

using foundation::Fixed;
using foundation::Units;
using foundation::Vector3;

// 1.0 as a raw 16.16 value. Tests use it both for matrix elements and for positions, where it is
// either 65,536 world units or, for a size follower, one parent size.
constexpr int32_t kOne = 0x10000;
constexpr Fixed kFixOne = Fixed::One();
Fixed F(int32_t whole) { return Fixed::Whole(whole); }

// Gives each test one scene with one camera already in it, plus helpers that build the trees. The
// objects are engine records held by plain pointers, and the class adds no teardown of its own.
class TransformTest : public B3DFixture {
 protected:
  void SetUp() override {
    // The base has to run first, because the allocations below dereference engine_.
    B3DFixture::SetUp();
    scene_ = B3D_SceneAlloc(*engine_);
    camera_ = B3D_CameraAlloc(*engine_);
    ASSERT_TRUE(scene_ && camera_);
    B3D_CameraAddToScene(*engine_, scene_, camera_);
  }

  // Adds a top-level object. Only the local position is set here; worldPosition gets its value
  // from a later update.
  B3DInst* Top(Vector3 position = {}) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    o->position = position;
    B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }
  // Adds an object below another one. The flags are or-ed in, so those the allocation set stay,
  // and they are in place before the object is linked to its parent.
  B3DInst* Child(B3DInst* parent, Vector3 position, uint32_t flags = 0) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    o->position = position;
    o->flags |= flags;
    B3D_InstAddToInst(*engine_, o, parent);
    return o;
  }

  B3DScene* scene_ = nullptr;
  B3DCamera* camera_ = nullptr;
};

// The sized child's offset is 1.0 x 50 x 3 = 150 units and the plain child's is 1 x 3 = 3. The
// grandchild's offset of 7 stays 7, because its direct parent has scale 1: the top object's factor
// of 3 is not handed down a second level.
TEST_F(TransformTest, ChildrenFollowParentPositionRotationScaleAndSize) {
  B3DInst* parent = Top({1000, 2000, 3000});
  parent->size = Units(50);
  B3D_InstSetScale(parent, F(3), kFixOne, kFixOne);
  // The size follower's offset is 1.0 of the parent's size; the plain
  // child's is one world unit.
  B3DInst* sized = Child(parent, {kOne, 0, 0}, kInstFollowParentSize);
  B3DInst* plain = Child(parent, {1, 0, 0});
  B3DInst* grandchild = Child(plain, {0, 0, 7});
  B3D_UpdateWorldTransforms(*engine_, scene_);
  // Both children are scaled by the parent's x scale; the sized one also by
  // its size.
  EXPECT_EQ(sized->worldPosition, (Vector3{1000 + 150, 2000, 3000}));
  EXPECT_EQ(plain->worldPosition, (Vector3{1000 + 3, 2000, 3000}));
  EXPECT_EQ(grandchild->worldPosition, (Vector3{1000 + 3, 2000, 3007}));

  // With this flag the factor of 3 drops out while the size factor stays, so the offsets become 50
  // and 1. The flag remains set for the rotation checks below, which therefore need no scale in
  // their expected values.
  parent->flags |= kInstNoChildScale;
  B3D_UpdateWorldTransforms(*engine_, scene_);
  EXPECT_EQ(sized->worldPosition, (Vector3{1000 + 50, 2000, 3000}))
      << "a size follower under a parent of size 50 sits 50 units away";
  EXPECT_EQ(plain->worldPosition, (Vector3{1000 + 1, 2000, 3000})) << "one unit away";

  // A parent turned a quarter about its up axis carries the child's x
  // offset onto its own axes; the child's world rotation is the product.
  plain->position = {kOne, 0, 0};
  // The offset of 65,536 units makes the check exact: multiplying it by a 16.16 matrix element and
  // shifting back gives the element itself, so the child's displacement can be compared directly
  // with r[0] and r[2].
  B3D_InstSetRot(parent, 0x4000, 0, 0);
  B3D_UpdateWorldTransforms(*engine_, scene_);
  const auto& r = parent->worldRotation;
  EXPECT_EQ(plain->worldPosition.x, 1000 + r[0]);
  EXPECT_EQ(plain->worldPosition.z, 3000 + r[2]);
  EXPECT_EQ(plain->worldRotation, parent->worldRotation) << "identity times the parent";
  // The parent is still turned by 0x4000 here, so a product with its rotation would differ from
  // the child's own 0x1000 turn.
  plain->flags |= kInst2D;
  B3D_InstSetRot(plain, 0x1000, 0, 0);
  B3D_UpdateWorldTransforms(*engine_, scene_);
  EXPECT_EQ(plain->worldRotation, plain->rotation) << "2D objects keep their own rotation";
}

// The mark depends on camera axes, not world axes, which is why the camera is turned before the
// cases run. The limit is exclusive: 100,000,000 along y is not far, one unit more is. The third
// case lies 200,000,000 behind the camera and stays unmarked, as a negative distance does not
// count.
TEST_F(TransformTest, CameraSpaceSetsPositionVelocityAndTheFarMark) {
  camera_->position = {100, 200, 300};
  B3D_InstSetRot(camera_, 0x4000, 0, 0);  // looking along -x
  struct Case {
    Vector3 at;
    bool far;
  };
  const Case cases[] = {
      {{100, 200, 300 + 100'000'001}, true},  // on the camera's x axis
      {{100 - 100'000'001, 200, 300}, true},
      {{100 + 200'000'000, 200, 300}, false},
      {{100, 200 + 100'000'000, 300}, false},
      {{100, 200 + 100'000'001, 300}, true},
  };
  for (const Case& c : cases) {
    B3DInst* o = Top(c.at);
    // Set beforehand so that the false cases prove the transform clears a stale mark instead of
    // merely not setting it.
    o->flags2 |= kInst2Far;
    // The camera transform reads worldPosition, so the world update has to come first.
    B3D_UpdateWorldTransforms(*engine_, scene_);
    B3D_TransformInstTree(*engine_, o, camera_);
    EXPECT_EQ((o->flags2 & kInst2Far) != 0, c.far) << c.at.x << "," << c.at.y << "," << c.at.z;
    EXPECT_NE(o->flags & kInstVisible, 0u);
    EXPECT_EQ(o->cameraPosition, B3D_ToCameraSpace(camera_, o));
    B3D_InstFree(*engine_, o);
  }
  // Unrotated: camera z of an object straight ahead, and the far mark only
  // for positive excess.
  B3D_InstSetRot(camera_, 0, 0, 0);
  B3DInst* ahead = Top({100, 200, 300 + 100'000'001});
  B3DInst* behind = Top({100, 200, 300 - 200'000'000});
  // The sound id decides whether a camera velocity is worked out: this object gets 40 - 10 = 30
  // along z. The other object has none, and its result stays zero although the camera's own motion
  // would have given it -10.
  ahead->soundId = 5;
  ahead->velocity = {0, 0, 40};
  camera_->velocity = {0, 0, 10};
  B3D_UpdateWorldTransforms(*engine_, scene_);
  // This camera lacks kCameraRelative, so the call does no wrapping and gives the ordinary camera
  // positions, even for objects far outside any wrap window.
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 16);
  EXPECT_EQ(ahead->cameraPosition, (Vector3{0, 0, 100'000'001}));
  EXPECT_NE(ahead->flags2 & kInst2Far, 0u);
  EXPECT_EQ(behind->flags2 & kInst2Far, 0u) << "-200,000,000 is not beyond";
  EXPECT_EQ(ahead->cameraVelocity, (Vector3{0, 0, 30}));
  EXPECT_EQ(behind->cameraVelocity, (Vector3{})) << "no sound, no camera velocity";
}

// The same transform call is made twice, before and after the scene is enabled. The final count of
// exactly 1 also shows that enabling the scene does not send a placement by itself.
TEST_F(TransformTest, LightsSendTheirPlacementWhenTheyHaveADeviceLight) {
  B3DLight* light = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, light, scene_);
  B3D_TransformInstTree(*engine_, light, camera_);
  EXPECT_EQ(Counts().lightPlacements, 0) << "no device light in a disabled scene";
  B3D_SceneEnable(*engine_, scene_);
  B3D_TransformInstTree(*engine_, light, camera_);
  EXPECT_EQ(Counts().lightPlacements, 1);
}

// The window each axis is wrapped into, by the camera's forward component
// on that axis.
TEST_F(TransformTest, CameraRelativeWrapWindowFollowsTheForwardAxis) {
  // The flag turns wrapping on. The camera is kept away from the origin on x and y so that a
  // window measured from the world origin would fail the checks.
  camera_->cameraFlags |= kCameraRelative;
  camera_->position = {10 * kOne, -3 * kOne, 0};
  struct Case {
    int32_t forward;
    int32_t low, high;  // window relative to the camera, high exclusive
  };
  // The switch lies at 0.7 of 1.0, which is 45,875.2 raw: 45,875 still gives the window centred on
  // the camera, while 45,876 moves it wholly ahead and -45,876 wholly behind. Each window is 2.0
  // wide.
  const Case cases[] = {
      {kOne, 0, 2 * kOne},      {45876, 0, 2 * kOne},         {45875, -kOne, kOne},
      {0, -kOne, kOne},         {-45875, -kOne, kOne},        {-45876, -2 * kOne, 0},
      {-kOne, -2 * kOne, 0},
  };
  B3DInst* o = Top();
  for (const Case& c : cases) {
    camera_->rotation = {};
    // Element 6 is the x component of the forward row. The other elements stay zero, so the matrix
    // is no real rotation, but the window choice needs only this row.
    camera_->rotation[6] = c.forward;  // forward component along x
    // The offsets include both edges of a window and points one unit inside them. An offset of
    // 9.0, for example, ends at 1.0 in the window from 0 to 2.0 and at -1.0 in the centred one,
    // whose upper edge is excluded.
    for (int32_t offset : {-7 * kOne + 5, -kOne, -1, 0, 1, kOne - 1, kOne, 2 * kOne - 1, 9 * kOne}) {
      o->position = {camera_->position.x + offset, 0, 0};
      B3D_PlaceCameraRelative(*engine_, scene_, camera_, 16);
      const int32_t rel = o->worldPosition.x - camera_->position.x;
      EXPECT_GE(rel, c.low) << "f " << c.forward << " offset " << offset;
      EXPECT_LT(rel, c.high) << "f " << c.forward << " offset " << offset;
      // The object may only move by multiples of 2.0, or the field would visibly shift instead of
      // repeating.
      EXPECT_EQ((rel - offset) % (2 * kOne), 0) << "moved by whole windows only";
      EXPECT_EQ(o->position.x, camera_->position.x + offset) << "the position itself is kept";
    }
  }
  // Looking along +x: x ahead, the other axes around the camera.
  camera_->rotation = {};
  camera_->rotation[6] = kOne;
  // Three axes with different windows in one call: x is 0.5 behind and moves ahead to 1.5, y is
  // 1.5 above and moves to -0.5, and z at 5.0 lands on the included lower edge.
  o->position = {camera_->position.x - kOne / 2, camera_->position.y + 3 * kOne / 2, 5 * kOne};
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 16);
  EXPECT_EQ(o->worldPosition.x - camera_->position.x, 3 * kOne / 2);
  EXPECT_EQ(o->worldPosition.y - camera_->position.y, -kOne / 2);
  EXPECT_EQ(o->worldPosition.z, -kOne) << "5.0 is -1.0 in the window";
}

// The light's own position of 9.0 is ignored altogether: it is neither wrapped nor kept as an
// offset, so its camera position is exactly zero.
TEST_F(TransformTest, CameraRelativeLightsSitAtTheCamera) {
  camera_->cameraFlags |= kCameraRelative;
  camera_->position = {123, 456, 789};
  B3DLight* light = B3D_LightAlloc(*engine_);
  light->position = {9 * kOne, 0, 0};
  B3D_InstAddToScene(*engine_, light, scene_);
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 16);
  EXPECT_EQ(light->worldPosition, camera_->position);
  EXPECT_EQ(light->cameraPosition, (Vector3{}));
}

// A streak uses its velocity field to remember its last offset from the camera, and the change in
// that offset since the previous call gives its motion. The test therefore sets velocity by hand
// to stage a motion of a chosen length.
TEST_F(TransformTest, StreaksTakeTheirBodyThenStretchWithSpeed) {
  const std::vector<uint8_t> streak = q7body::WriteBob(q7body::Tetrahedron());
  // The streak body has to be in the cache before the first placement, which assigns it to the
  // object.
  ASSERT_NE(B3D_LoadBodyBinary(*engine_, kStreakBody, streak.data(), streak.data() + streak.size()),
            nullptr);
  camera_->cameraFlags |= kCameraRelative | kCameraStreaks;
  foundation::MatrixIdentity(camera_->rotation);
  B3DInst* o = Top({kOne / 2, 0, 0});
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 16);
  EXPECT_EQ(o->bodyId, kStreakBody) << "a streak field's objects get the streak body";
  EXPECT_EQ(o->flags & (kInst2D | kInstStreak), kInst2D | kInstStreak);
  EXPECT_EQ(o->velocity, (Vector3{kOne / 2, 0, 0})) << "the offset from the camera is kept";
  EXPECT_EQ(o->scale[0].raw(), 2 * kOne) << "a new streak counts as jumped: m = 0";
  EXPECT_EQ(o->scale[2].raw(), 2 * kOne);

  // Displacements of m units per second with a delay of 1,000 ms.
  struct Case {
    int32_t m;
    int32_t across, along;
  };
  // Over m from 0 to 10,000 the width falls from 2.0 to 0.5 and the length grows from 2.0 to 50.0,
  // both linearly. At 5,000 that gives 2 - 0.75 = 1.25 across and 2 + 24 = 26 along. The last case
  // shows that m is held at 10,000.
  const Case cases[] = {
      {0, 2 * kOne, 2 * kOne},
      {5000, kOne + kOne / 4, 26 * kOne},
      {10000, kOne / 2, 50 * kOne},
      {20000, kOne / 2, 50 * kOne},
  };
  for (const Case& c : cases) {
    // The current offset is 0.5, so a remembered offset of 0.5 - m makes the displacement exactly
    // m. It has to be set again for each case because every placement overwrites it.
    o->velocity = {kOne / 2 - c.m, 0, 0};
    B3D_PlaceCameraRelative(*engine_, scene_, camera_, 1000);
    EXPECT_EQ(o->scale[0].raw(), c.across) << "m " << c.m;
    EXPECT_EQ(o->scale[1].raw(), c.across) << "m " << c.m;
    EXPECT_EQ(o->scale[2].raw(), c.along) << "m " << c.m;
    foundation::Matrix3 expected;
    // Without motion there is no direction to point along, so the expected rotation for m = 0 is
    // the identity.
    if (c.m >= 2) {
      foundation::Angles a = foundation::VectorToAngles({c.m, 0, 0});
      foundation::MatrixFromAngles(expected, a.yaw, a.pitch, 0);
    } else {
      foundation::MatrixIdentity(expected);
    }
    EXPECT_EQ(o->worldRotation, expected) << "pointed along its motion, m " << c.m;
  }
  // A displacement of more than 1.0 is a wrap, not a motion.
  o->velocity = {kOne / 2 - (kOne + 1), 0, 0};
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 1000);
  EXPECT_EQ(o->scale[2].raw(), 2 * kOne);
  // The delay turns the displacement into units per second.
  o->velocity = {kOne / 2 - 50, 0, 0};
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 10);
  EXPECT_EQ(o->scale[2].raw(), 2 * kOne + 48 * kOne / 2) << "50 in 10 ms is 5,000 per second";
  o->velocity = {kOne / 2 - 5, 0, 0};
  B3D_PlaceCameraRelative(*engine_, scene_, camera_, 0);
  EXPECT_EQ(o->scale[2].raw(), 2 * kOne + 48 * kOne / 2) << "a delay of 0 counts as 1 ms";
}

// A new camera has no earlier state to compare with, so standing at x = 500 must not read as
// having moved there.
TEST_F(TransformTest, FirstMotionUpdateOnlyStoresTheState) {
  camera_->position = {500, 0, 0};
  B3D_UpdateCameraMotion(camera_, 1000);
  EXPECT_EQ(camera_->velocity, (Vector3{}));
  EXPECT_EQ(camera_->roll, 0);
  EXPECT_EQ(camera_->motionTime, 1000);
  EXPECT_EQ(camera_->motionPosition, camera_->position);
}

// Velocity is the move times 1,000 over dt, so 10 units in 100 ms give 100 per second. Time steps
// of 10,000 ms or more, moves of 1,000,000 or more and steps without elapsed time keep the old
// velocity, and the rows stand on both sides of the first two limits.
TEST_F(TransformTest, VelocityComesFromTheLastUpdateExceptAcrossPausesAndJumps) {
  struct Step {
    int32_t dt;
    Vector3 move;
    Vector3 velocity;  // after the step
  };
  const Step steps[] = {
      {100, {10, -20, 0}, {100, -200, 0}},
      {10000, {10, 0, 0}, {100, -200, 0}},        // a pause of 10 s: kept
      {9999, {9999, 0, 0}, {1000, 0, 0}},
      {50, {1'000'000, 0, 0}, {1000, 0, 0}},      // a jump: kept
      {50, {999'999, 0, 0}, {19'999'980, 0, 0}},
      {0, {5, 0, 0}, {19'999'980, 0, 0}},         // no time passed
  };
  int32_t t = 32'399'950;  // across the end of the clock circle
  B3D_UpdateCameraMotion(camera_, t);
  for (const Step& s : steps) {
    t = foundation::TimeAdd(s.dt, t);
    camera_->position.x += s.move.x;
    camera_->position.y += s.move.y;
    B3D_UpdateCameraMotion(camera_, t);
    EXPECT_EQ(camera_->velocity, s.velocity) << "dt " << s.dt << " move " << s.move.x;
  }
  // The forward axis rate.
  foundation::MatrixIdentity(camera_->rotation);
  // Takes the identity as the starting state, so the next update sees only the change in element
  // 6: 100 in 100 ms, a rate of 1,000 per second.
  B3D_UpdateCameraMotion(camera_, t + 100);
  camera_->rotation[6] = 100;
  B3D_UpdateCameraMotion(camera_, t + 200);
  EXPECT_EQ(camera_->forwardRate.x, 1000);
}

// The roll moves by the opposite of the turn, within 3 angle units to allow for rounding in the
// matrices.
TEST_F(TransformTest, RollFollowsATurnAboutTheForwardAxis) {
  B3D_InstSetRot(camera_, 0, 0, 0);
  B3D_UpdateCameraMotion(camera_, 1000);
  for (int32_t turn : {0x1000, -0x2000, 0x100}) {
    const int32_t before = camera_->roll;
    foundation::Matrix3 step, rotated;
    foundation::MatrixFromAngles(step, 0, 0, turn);
    // With the step on the left the turn is about the camera's own forward axis, whatever its
    // present rotation.
    foundation::MatrixMultiply(step, camera_->rotation, rotated);
    camera_->rotation = rotated;
    // All three turns pass the same time, so the second and third arrive with no time elapsed and
    // the roll has to follow them nonetheless.
    B3D_UpdateCameraMotion(camera_, 1016);
    // Angles wrap at 16 bits; the cast turns a difference across the wrap back into a small signed
    // one.
    const int32_t change = static_cast<int16_t>(camera_->roll - before);
    EXPECT_NEAR(change, -turn, 3) << "turn " << turn;
  }
  // A turn about the up axis does not roll.
  B3D_InstSetRot(camera_, 0x800, 0, 0);
  B3D_UpdateCameraMotion(camera_, 1032);
  const int32_t before = camera_->roll;
  B3D_InstSetRot(camera_, 0x900, 0, 0);
  B3D_UpdateCameraMotion(camera_, 1048);
  EXPECT_NEAR(static_cast<int16_t>(camera_->roll - before), 0, 2);
}

// The frame's walk rolls each object before it places it, so the world
// rotation already holds the roll.
TEST_F(TransformTest, RollToScreenCentrePointsTheXAxisAwayFromTheViewAxis) {
  B3DInst* parent = Top();
  B3DInst* child = Child(parent, {}, kInstRollToCentre);
  // Camera positions are written by hand because the roll reads the ones already stored. An offset
  // straight along y gives a quarter turn, 0x4000.
  child->cameraPosition = {0, 100, 500};
  B3DInst* centred = Child(parent, {}, kInstRollToCentre);
  centred->cameraPosition = {0, 0, 500};
  // The roll replaces the rotation instead of adding to it: this turn is gone afterwards and the
  // identity remains.
  B3D_InstSetRot(centred, 0x1234, 0, 0);
  B3DInst* plain = Child(parent, {});
  plain->cameraPosition = {0, 100, 500};
  B3D_InstSetRot(plain, 0x1234, 0, 0);
  foundation::Matrix3 turned = plain->rotation;
  // Only an object whose parent is in a scene rolls: a top-level one with
  // the flag keeps its rotation.
  B3DInst* top = Top();
  top->flags |= kInstRollToCentre;
  top->cameraPosition = {0, 100, 500};
  B3D_InstSetRot(top, 0x1234, 0, 0);
  B3D_RollAndUpdateWorldTransforms(*engine_, scene_);
  foundation::Matrix3 quarter, identity;
  foundation::MatrixFromAngles(quarter, 0, 0, 0x4000);
  foundation::MatrixIdentity(identity);
  EXPECT_EQ(child->rotation, quarter);
  EXPECT_EQ(child->worldRotation, quarter) << "rolled before it was placed";
  EXPECT_EQ(centred->rotation, identity) << "on the view axis: angle 0";
  EXPECT_EQ(plain->rotation, turned) << "without the flag nothing rolls";
  EXPECT_EQ(parent->rotation, identity);
  EXPECT_EQ(top->rotation, turned) << "a top-level object does not roll";
  EXPECT_EQ(top->worldRotation, turned);
  // The plain update leaves the roll alone.
  child->cameraPosition = {100, 0, 500};
  B3D_UpdateWorldTransforms(*engine_, scene_);
  EXPECT_EQ(child->rotation, quarter);
}

TEST_F(TransformTest, SizesScaleChildrenAndTheTotalSize) {
  B3DInst* o = Top();
  B3DInst* child = Child(o, {0, 3, 0});  // offsets in world units
  // Children are resized by the ratio of new to old size, and an old size of 0 gives no ratio. The
  // call returns 0 and changes nothing.
  EXPECT_EQ(B3D_InstSetSize(o, Units(100)), 0) << "size 0 with children: refused";
  EXPECT_EQ(o->size, Units(0));
  // Size 100 on an object of size 50 with a child of size 10 gives the
  // child 20.
  o->size = Units(50);
  child->size = Units(10);
  EXPECT_EQ(B3D_InstSetSize(o, Units(100)), 1);
  EXPECT_EQ(child->size, Units(20));
  EXPECT_EQ(child->radius, Units(20));
  EXPECT_EQ(o->radius, Units(100));
  EXPECT_EQ(o->scale[2], kFixOne);

  // The total size is the larger of the object's own radius and each child's distance plus its
  // reach: here 3 + 20 = 23 against 100.
  EXPECT_EQ(B3D_InstGetTotalSize(o), Units(100)) << "the child reaches 23 only";
  child->position = {0, 0, -90};
  // Writing position directly leaves the cached totals standing. Setting the scale again, even to
  // the same value, discards them, and without it the next query would return the old 100.
  B3D_InstSetScale(child, kFixOne, kFixOne, kFixOne);  // clears the caches up the tree
  EXPECT_EQ(B3D_InstGetTotalSize(o), Units(110)) << "20 beyond an offset of 90";
  // The square of this distance, 64,000,000,000,000, is beyond 32 bits, yet the sum has to come
  // out exact.
  child->position = {0, -8'000'000, 0};
  B3D_InstSetScale(child, kFixOne, kFixOne, kFixOne);
  EXPECT_EQ(B3D_InstGetTotalSize(o), Units(8'000'020)) << "a far child is met at its distance";
  child->position = {0, 0, -90};
  B3D_InstSetScale(child, kFixOne, kFixOne, kFixOne);
  B3DInst* follower = Child(o, {kOne, 0, 0}, kInstFollowParentSize);
  follower->size = Units(1);
  B3D_InstSetScale(follower, kFixOne, kFixOne, kFixOne);
  EXPECT_EQ(B3D_InstGetTotalSize(o), Units(110)) << "1.0 of the size and 1 beyond: 101";
  follower->position = {2 * kOne, 0, 0};
  // A negative total means that nothing is cached. Here both caches are emptied by hand, and the
  // query then works out 2.0 x 100 + 1 = 201.
  o->totalSize = Units(-1);
  follower->totalSize = Units(-1);
  EXPECT_EQ(B3D_InstGetTotalSize(o), Units(201)) << "a size follower's offset is in parent sizes";
  o->totalSize = Units(7);
  EXPECT_EQ(B3D_InstGetTotalSize(o), Units(7)) << "the cached value";

  // Scales reach the size followers through B3D_InstSetScale, the rest
  // through the tree call.
  B3D_InstSetScale(o, F(2), kFixOne, F(3));
  EXPECT_EQ(o->radius, Units(300));
  EXPECT_EQ(follower->scale[2], F(3));
  EXPECT_EQ(child->scale[2], kFixOne);
  // The tree call reaches the plain child as well, whose radius becomes 20 x 4 = 80.
  B3D_InstTreeSetScale(o, kFixOne, F(4), kFixOne);
  EXPECT_EQ(child->scale[1], F(4));
  EXPECT_EQ(child->radius, Units(80));
}

// The tree call goes on through the children without the size-follower
// flag; one with it is reached by B3D_InstSetScale, which goes on through
// size followers only: below a size follower, a plain child keeps its
// scale, and so does everything beneath it.
TEST_F(TransformTest, TreeScaleStopsAtThePlainChildrenOfSizeFollowers) {
  B3DInst* top = Top();
  B3DInst* plain = Child(top, {});
  B3DInst* plainBelowPlain = Child(plain, {});
  B3DInst* followerBelowPlain = Child(plain, {}, kInstFollowParentSize);
  B3DInst* follower = Child(top, {}, kInstFollowParentSize);
  B3DInst* followerBelowFollower = Child(follower, {}, kInstFollowParentSize);
  B3DInst* plainBelowFollower = Child(follower, {});
  B3DInst* deeper = Child(plainBelowFollower, {});
  B3DInst* plainBelowTwoFollowers = Child(followerBelowFollower, {});
  const Fixed two = F(2);
  // Every object starts at scale 1, so a row that still expects kFixOne marks an object the call
  // did not reach.
  B3D_InstTreeSetScale(top, two, two, two);
  struct Row {
    const char* what;
    const B3DInst* object;
    Fixed scale;
  };
  const Row rows[] = {
      {"the object", top, two},
      {"a plain child", plain, two},
      {"a plain grandchild through a plain child", plainBelowPlain, two},
      {"a follower below a plain child", followerBelowPlain, two},
      {"a follower", follower, two},
      {"a follower below a follower", followerBelowFollower, two},
      {"a plain child of a follower", plainBelowFollower, kFixOne},
      {"beneath that child", deeper, kFixOne},
      {"a plain child of a follower's follower", plainBelowTwoFollowers, kFixOne},
  };
  for (const Row& r : rows) EXPECT_EQ(r.object->scale[0], r.scale) << r.what;

  // Called on a size follower, the call starts as on any object: its own
  // plain children are its children in the tree call.
  B3D_InstTreeSetScale(follower, F(3), F(3), F(3));
  EXPECT_EQ(plainBelowFollower->scale[0], F(3));
  EXPECT_EQ(deeper->scale[0], F(3));
  // It hangs below a follower of the starting object, and that follower is reached by
  // B3D_InstSetScale, which does not go on to plain children.
  EXPECT_EQ(plainBelowTwoFollowers->scale[0], kFixOne);
  EXPECT_EQ(top->scale[0], two) << "nothing above the object";
}

// The names a group body lists and the cut paths the objects run, as the
// body reader and the cut engine will answer them.
std::map<int32_t, std::vector<const char*>>& GroupBodies() {
  static std::map<int32_t, std::vector<const char*>> bodies;
  return bodies;
}
// Keyed by object address, so entries left from earlier objects could match new ones at the same
// address; clearing comes first.
std::map<const B3DInst*, std::string>& PathsRun() {
  static std::map<const B3DInst*, std::string> paths;
  return paths;
}

// A name matches an object whose job is running and whose path equals it regardless of case:
// "RIGHT" finds "right". The two members at (100, 0, 0) and (300, 60, 0) put the group at (200,
// 30, 0).
TEST_F(TransformTest, GroupInstancesSitAtTheAverageOfTheMembersFound) {
  GroupBodies() = {{700, {"left", "RIGHT", "missing"}}, {701, {}}, {702, {"nothing"}}};
  PathsRun().clear();
  engine_->bodyMemberNames = [](B3DEngine&, int32_t body, const char* const** names) {
    auto it = GroupBodies().find(body);
    if (it == GroupBodies().end()) return 0;
    *names = it->second.data();
    return static_cast<int32_t>(it->second.size());
  };
  engine_->jobPathName = [](const B3DEngine&, const B3DInst& o) -> const char* {
    auto it = PathsRun().find(&o);
    return it == PathsRun().end() ? nullptr : it->second.c_str();
  };
  B3DInst* left = Top({100, 0, 0});
  B3DInst* rightTree = Top({300, 60, 0});
  // The path belongs to this child, but the tree's top object becomes the member, so the average
  // uses the position of rightTree.
  B3DInst* rightRunner = Child(rightTree, {});
  // It has a matching path but no running job. If it were counted, its x of -5,000 would pull the
  // average far off.
  B3DInst* stopped = Top({-5000, 0, 0});
  PathsRun()[left] = "Left";
  PathsRun()[rightRunner] = "right";
  PathsRun()[stopped] = "left";  // its job does not run
  left->job.flags |= kJobRunning;
  rightRunner->job.flags |= kJobRunning;

  B3DInst* group = Top({7, 8, 9});
  group->bodyId = 700;
  group->flags2 |= kInst2GroupInstance;
  B3DInst* empty = Top({1, 2, 3});
  empty->bodyId = 701;
  empty->flags2 |= kInst2GroupInstance;
  B3DInst* unmatched = Top({4, 5, 6});
  unmatched->bodyId = 702;
  unmatched->flags2 |= kInst2GroupInstance;

  B3D_UpdateWorldTransforms(*engine_, scene_);
  ASSERT_EQ(group->groupMemberCount, 2) << "the missing name leaves no entry";
  EXPECT_EQ(group->groupMembers[0], left);
  EXPECT_EQ(group->groupMembers[1], rightTree) << "the member is the top of the tree";
  EXPECT_EQ(group->worldPosition, (Vector3{200, 30, 0}));
  for (B3DInst* m : {left, rightTree}) {
    EXPECT_NE(m->flags2 & kInst2GroupMember, 0u);
    EXPECT_NE(m->flags & kInstInvisible, 0u);
  }
  EXPECT_EQ(stopped->flags2 & kInst2GroupMember, 0u);
  EXPECT_EQ(empty->worldPosition, (Vector3{1, 2, 3})) << "no names: keeps its position";
  EXPECT_EQ(unmatched->worldPosition, (Vector3{4, 5, 6})) << "no match: keeps its position";
  EXPECT_EQ(unmatched->groupMembers, nullptr);

  // Only one member moves, so the new average is (500 + 300) / 2 = 400, worked out again from the
  // members' present positions.
  left->position.x = 500;
  B3D_UpdateWorldTransforms(*engine_, scene_);
  EXPECT_EQ(group->worldPosition.x, 400) << "the members are followed every frame";
  engine_->bodyMemberNames = nullptr;
  engine_->jobPathName = nullptr;
}

// The first five calls have no result to compare; they pass by returning without a crash. The last
// three must answer with zero values.
TEST_F(TransformTest, NullRecordsChangeNothing) {
  B3D_UpdateWorldTransforms(*engine_, nullptr);
  B3D_TransformInstTree(*engine_, nullptr, camera_);
  B3D_PlaceCameraRelative(*engine_, scene_, nullptr, 16);
  B3D_UpdateCameraMotion(nullptr, 5);
  B3D_RollAndUpdateWorldTransforms(*engine_, nullptr);
  EXPECT_EQ(B3D_InstSetSize(nullptr, Units(1)), 0);
  EXPECT_EQ(B3D_InstGetTotalSize(nullptr), Units(0));
  EXPECT_EQ(B3D_ToCameraSpace(nullptr, nullptr), (Vector3{}));
}

}  // namespace
}  // namespace b3d
