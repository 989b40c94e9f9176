/*
 * Tests giving bodies to instances and setting the texture animations of instances and cameras.
 * Bodies are built with q7body, written out as bytes and loaded under a fixed id, then set on a
 * fresh instance whose fields, children and animation states are compared with the body. Each test
 * frees the instance or camera it allocated.
 */
#include "b3d/scene/inst_body.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "b3d/textures/tex_anim.h"
#include "q7body.h"

namespace b3d {
namespace {

class InstBodyTest : public B3DFixture {
 protected:
  // A failed ASSERT in this helper leaves the helper, not the test that called it, so the test
  // would go on without the body.
  void Register(int32_t id, const q7body::Body& b) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(b);
    ASSERT_NE(B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  // Counts direct children; children of children are not visited.
  static int Children(const B3DInst* inst) {
    int n = 0;
    using foundation::ListHead;
    for (foundation::ListNode* c = inst->children.head(); !ListHead::isEnd(c); c = c->next) ++n;
    return n;
  }
};

TEST_F(InstBodyTest, LightDotsBecomeChildrenOfAQuarterTheSize) {
  q7body::Body b = q7body::MarkerBody();
  // This radius becomes the instance's size, so the dots are expected at 40 / 4 = 10.
  b.meshes[0].header = 40;  // the body's radius in world units
  // A third dot beside the two of the marker body.
  b.meshes[0].parts.push_back(b.meshes[0].parts[1]);
  b.name = "three dots";
  Register(300, b);
  B3DInst* inst = B3D_InstAlloc(*engine_);
  ASSERT_EQ(B3D_InstSetBody(*engine_, inst, 300), 1);
  EXPECT_EQ(inst->size, foundation::Units(40));
  EXPECT_EQ(inst->bodyId, 300);
  EXPECT_STREQ(inst->name, "three dots");
  ASSERT_EQ(Children(inst), 3);
  using foundation::ListHead;
  for (foundation::ListNode* c = inst->children.head(); !ListHead::isEnd(c); c = c->next) {
    const auto* dot = reinterpret_cast<const B3DInst*>(c);
    EXPECT_EQ(dot->size, foundation::Units(10));
    EXPECT_EQ(dot->bodyId, kDefaultMarkerBody);
    EXPECT_EQ(dot->flags & kMarkerChildFlags, kMarkerChildFlags);
  }
  // The dots sit on the body, in parts of its size: within its radius,
  // wherever the body stands.
  EXPECT_EQ(B3D_InstGetTotalSize(inst), foundation::Units(40));
  // Writing the position does not move the world positions compared below; B3D_UpdateInstTreeWorld
  // has to run first.
  inst->position = {1'000'000, -2'000'000, 3'000'000};
  B3D_UpdateInstTreeWorld(inst);
  for (foundation::ListNode* c = inst->children.head(); !ListHead::isEnd(c); c = c->next) {
    const auto* dot = reinterpret_cast<const B3DInst*>(c);
    EXPECT_LE(foundation::ChebyshevDistance(dot->worldPosition, inst->worldPosition), 40);
  }
  // The same body again changes nothing.
  inst->scale[0] = foundation::Fixed::Whole(3);
  // A full body change would put the scale back to one, so the surviving 3 shows that the call
  // returned early.
  EXPECT_EQ(B3D_InstSetBody(*engine_, inst, 300), 1);
  EXPECT_EQ(inst->scale[0], foundation::Fixed::Whole(3));
  EXPECT_EQ(Children(inst), 3);
  EXPECT_EQ(B3D_InstSetBody(*engine_, inst, 301), 0) << "a body that cannot be loaded";
  EXPECT_EQ(inst->bodyId, 300);
  B3D_InstFree(*engine_, inst);
}

TEST_F(InstBodyTest, AnimatedMaterialsGiveOneStateEach) {
  q7body::Body b = q7body::Tetrahedron(0);
  b.materialTable = true;
  // Textures -5 and -7 are animations 5 and 7, while 2 is a plain texture and needs no state.
  b.materials = {q7body::TableMaterial(-5), q7body::TableMaterial(-7), q7body::TableMaterial(2)};
  auto& groups = b.meshes[0].parts[0].groups;
  // The groups use table entries 0, 1, 0 and 2. Entry 0 gives animation 5, entry 1 gives 7, the
  // second use of entry 0 is a duplicate and entry 2 adds nothing, which leaves two states in
  // order of first use.
  groups = {q7body::Group{0, {q7body::Face{{0, 2, 1}}}}, q7body::Group{1, {q7body::Face{{0, 1, 3}}}},
            q7body::Group{0, {q7body::Face{{0, 3, 2}}}}, q7body::Group{2, {q7body::Face{{1, 2, 3}}}}};
  Register(310, b);
  B3DInst* inst = B3D_InstAlloc(*engine_);
  ASSERT_EQ(B3D_InstSetBody(*engine_, inst, 310), 1);
  ASSERT_EQ(inst->materialAnimCount, 2);
  EXPECT_EQ(inst->materialAnims[0]->animation, 5);
  EXPECT_EQ(inst->materialAnims[1]->animation, 7);
  // Here 24 is the animation and 9 the value stored beside it.
  EXPECT_EQ(B3D_InstSetTexAnim(*engine_, inst, 24, 9), 1);
  ASSERT_NE(inst->texAnim, nullptr);
  EXPECT_EQ(inst->texAnimValue, 9);
  EXPECT_EQ(B3D_InstSetTexAnim(*engine_, inst, 0, 0), 1);
  EXPECT_EQ(inst->texAnim, nullptr) << "animation 0 frees it";
  EXPECT_EQ(B3D_InstSetTexAnim(*engine_, inst, 99, 0), 1);
  EXPECT_EQ(inst->texAnim, nullptr) << "no such animation";
  B3D_InstFree(*engine_, inst);
}

TEST_F(InstBodyTest, CausticAnimationOfACamera) {
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraSetCausticAnim(*engine_, 24, camera);
  ASSERT_NE(camera->causticAnim, nullptr);
  EXPECT_EQ(camera->causticValue, 24);
  // Animation 0 must clear both the state and the number kept with it.
  B3D_CameraSetCausticAnim(*engine_, 0, camera);
  EXPECT_EQ(camera->causticAnim, nullptr);
  EXPECT_EQ(camera->causticValue, 0);
  B3D_CameraFree(*engine_, camera);
}

}  // namespace
}  // namespace b3d
