#include "game/b3d_collision.h"

#include <gtest/gtest.h>

#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/scene/inst_body.h"
#include "b3d/scene/transform.h"
#include "b3d/tables/type_tables.h"
#include "collision/instance_collision.h"
#include "q7body.h"

namespace game {
namespace {

collision::CollisionContext* context_ = nullptr;
b3d::B3DEngine* engineUnderTest_ = nullptr;

// Instances given their bodies make the boxes their meshes ask for.
class B3dCollisionTest : public b3d::B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    context_ = &context;
    engineUnderTest_ = engine_;
    engine_->host.makeCollisionBox = [](void*, b3d::B3DInst& inst, int32_t mesh) {
      MakeCollisionBox(*engineUnderTest_, *context_, inst, mesh);
    };
    engine_->host.freeCollisionModel = [](void*, void* model) { FreeBodyCollisionModel(model); };
  }
  void Register(int32_t id, const q7body::Body& b) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(b);
    ASSERT_NE(b3d::B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size()),
              nullptr);
  }
  collision::CollisionContext context;
};

TEST_F(B3dCollisionTest, ABoxMeshGivesTheBodyOneModelAndItsInstancesCollide) {
  q7body::Body cube = q7body::Cube();
  cube.meshes[0].flags |= b3d::kMeshCollisionBox;
  Register(42, cube);
  b3d::B3DInst* first = b3d::B3D_InstAlloc(*engine_);
  b3d::B3DInst* second = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, first, 42), 1);
  const b3d::B3DBody* body = b3d::B3D_FindBody(*engine_, 42);
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->collisionModel, nullptr) << "the cube's faces make a model";
  EXPECT_NE(first->flags & collision::kInstCollidable, 0u);
  EXPECT_EQ(first->collisionMesh, 0);
  const void* model = body->collisionModel;
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, second, 42), 1);
  EXPECT_EQ(body->collisionModel, model) << "shared by every instance of the body";
  EXPECT_NE(second->flags & collision::kInstCollidable, 0u);

  // A body without the mesh flag gets no model.
  Register(43, q7body::Cube());
  b3d::B3DInst* plain = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, plain, 43), 1);
  EXPECT_EQ(b3d::B3D_FindBody(*engine_, 43)->collisionModel, nullptr);
  EXPECT_EQ(plain->flags & collision::kInstCollidable, 0u);
  for (b3d::B3DInst* i : {first, second, plain}) b3d::B3D_InstFree(*engine_, i);
}

TEST_F(B3dCollisionTest, ABodyWithNothingSolidIsRememberedAsSuch) {
  q7body::Body cube = q7body::Cube();
  cube.meshes[0].flags |= b3d::kMeshCollisionBox;
  for (q7body::Part& part : cube.meshes[0].parts) part.flags |= 0x80;  // not solid
  Register(44, cube);
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, inst, 44), 1);
  EXPECT_EQ(b3d::B3D_FindBody(*engine_, 44)->collisionModel, nullptr);
  EXPECT_EQ(inst->flags & collision::kInstCollidable, 0u);
  EXPECT_EQ(b3d::IdTableLookup(engine_->collisions, 44, 0), collision::kCollisionsNone);
  b3d::B3D_InstFree(*engine_, inst);
}

// The mesh a box is made from: a body's "Collisions" entry chooses it;
// numbers without an entry (1000 to 9999) leave it to the caller; above
// 10999 the builder takes mesh 0.
TEST_F(B3dCollisionTest, TheCollisionsTableOrTheCallerChoosesTheMesh) {
  q7body::Body three = q7body::Cube();
  three.meshes.push_back(q7body::Cube().meshes[0]);
  three.meshes.push_back(q7body::Cube().meshes[0]);
  struct Case {
    int32_t body;
    int32_t entry;  // kIdNoValue: none written
    int32_t asked, used;
  } cases[] = {
      {50, b3d::kIdNoValue, 2, 2}, {51, 1, 2, 1},   {5000, b3d::kIdNoValue, 2, 2},
      {5001, b3d::kIdNoValue, 7, 7}, {10050, 0x102, 0, 2}, {20000, b3d::kIdNoValue, 2, 0},
  };
  for (const Case& c : cases) {
    Register(c.body, three);
    const int index = b3d::IdTableIndex(c.body);
    if (index >= 0) engine_->collisions[static_cast<size_t>(index)] = c.entry;
    b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine_);
    inst->bodyId = c.body;
    MakeCollisionBox(*engine_, context, *inst, c.asked);
    EXPECT_EQ(inst->collisionMesh, c.used) << "body " << c.body;
    EXPECT_NE(inst->flags & collision::kInstCollidable, 0u) << "body " << c.body;
    b3d::B3D_InstFree(*engine_, inst);
  }
}

// A bullet's body without a box takes the small model it is given once.
TEST_F(B3dCollisionTest, BulletsTakeCrossesAndDiamonds) {
  Register(45, q7body::Tetrahedron());
  b3d::B3DInst* inst = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, inst, 45), 1);
  EXPECT_EQ(inst->flags & collision::kInstCollidable, 0u);
  MakeCollisionCross(*engine_, context, *inst, 65536 / 4, 65536 / 4, 65536);
  const void* model = b3d::B3D_FindBody(*engine_, 45)->collisionModel;
  ASSERT_NE(model, nullptr);
  EXPECT_NE(inst->flags & collision::kInstCollidable, 0u);
  MakeCollisionDiamond(*engine_, context, *inst, 65536, 65536, 65536);
  EXPECT_EQ(b3d::B3D_FindBody(*engine_, 45)->collisionModel, model) << "the first model stays";
  EXPECT_EQ(BodyThroughCache(*engine_, 45), b3d::B3D_FindBody(*engine_, 45));
  b3d::B3D_InstFree(*engine_, inst);
}

// A probe looking along +z finds the near side of a box ahead of it within
// its range, in world units, and nothing beyond the range or the probe's
// reach.
TEST_F(B3dCollisionTest, AProbeFindsTheNearSideOfABoxAhead) {
  q7body::Body cube = q7body::Cube();
  cube.meshes[0].flags |= b3d::kMeshCollisionBox;
  Register(46, cube);
  Register(47, q7body::Tetrahedron());
  b3d::B3DInst* probe = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, probe, 47), 1);
  MakeCollisionCross(*engine_, context, *probe, 65536 / 64, 65536 / 64, 65536);
  b3d::B3DInst* wall = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, wall, 46), 1);
  wall->size = foundation::Units(100);  // its near side 50 before its centre
  b3d::B3D_InstSetSize(probe, foundation::Units(1000));
  foundation::MatrixIdentity(probe->worldRotation);
  foundation::MatrixIdentity(wall->worldRotation);
  struct Case {
    int32_t wallZ, range, hit, distance;
  };
  const Case cases[] = {{400, 1000, 1, 350}, {400, 300, 0, 0}, {1500, 2000, 0, 0}};
  for (const Case& c : cases) {
    wall->worldPosition = {0, 0, c.wallZ};
    foundation::Units distance(-1);
    EXPECT_EQ(CollideInstWithTree(*engine_, context, *probe, *wall, foundation::Units(c.range),
                                  &distance),
              c.hit)
        << c.wallZ << " " << c.range;
    if (c.hit != 0) {
      EXPECT_NEAR(distance.value(), c.distance, 2) << c.wallZ;
    }
  }
  b3d::B3D_InstFree(*engine_, probe);
  b3d::B3D_InstFree(*engine_, wall);
}

// The queries leave their findings in the instances: a probe's contact
// point is (0, 0, distance) with itself as partner; a tree whose root has
// no model but whose child has one names the child as its partner and
// holds the child's contact point carried into the root's frame (by the
// child's place); the tree test names both instances.
TEST_F(B3dCollisionTest, ContactPointsAndPartnersReachTheInstances) {
  q7body::Body cube = q7body::Cube();
  cube.meshes[0].flags |= b3d::kMeshCollisionBox;
  Register(46, cube);
  Register(47, q7body::Tetrahedron());
  b3d::B3DInst* probe = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, probe, 47), 1);
  MakeCollisionCross(*engine_, context, *probe, 65536 / 64, 65536 / 64, 65536);
  b3d::B3D_InstSetSize(probe, foundation::Units(1000));
  b3d::B3DInst* root = b3d::B3D_InstAlloc(*engine_);  // no body, no model
  b3d::B3DInst* part = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, part, 46), 1);
  part->size = foundation::Units(100);
  part->position = {0, 0, -200};  // 200 nearer than the root
  b3d::B3D_InstAddToInst(*engine_, part, root);
  root->position = {0, 0, 600};
  b3d::B3D_UpdateInstTreeWorld(root);
  b3d::B3D_UpdateInstTreeWorld(probe);
  root->contactPartner = probe;  // stale: the query clears it
  foundation::Units distance(-1);
  ASSERT_EQ(CollideInstWithTree(*engine_, context, *probe, *root, foundation::Units(1000), &distance), 1);
  EXPECT_NEAR(distance.value(), 350, 2) << "the part's near side: 600 - 200 - 50";
  EXPECT_EQ(probe->contactPartner, probe);
  EXPECT_EQ(probe->contactResults[0], 0);
  EXPECT_EQ(probe->contactResults[1], 0);
  EXPECT_EQ(probe->contactResults[2], distance.value());
  EXPECT_EQ(root->contactPartner, part) << "the part that was struck";
  EXPECT_NEAR(root->contactResults[2], part->contactResults[2] - 200, 1)
      << "the part's point in the root's frame";

  // Two trees that touch: each root names the instance of its tree that
  // touched.
  b3d::B3DInst* other = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, other, 46), 1);
  other->size = foundation::Units(100);
  other->position = {0, 0, 470};  // overlapping the part's near side
  b3d::B3D_UpdateInstTreeWorld(other);
  ASSERT_EQ(CollideInstTrees(*engine_, context, *other, *root), 1);
  EXPECT_EQ(other->contactPartner, other);
  EXPECT_EQ(root->contactPartner, part);
  for (b3d::B3DInst* i : {probe, root, other}) b3d::B3D_InstFree(*engine_, i);
}

}  // namespace
}  // namespace game

namespace game {
namespace {

// Sizes are 16.16 world units, positions whole units: a thin ray of 12,000
// units from the origin towards (0.4, 0.2, 1) meets a 3,000-unit block
// whose near face it crosses, and misses it when the block stands aside.
TEST_F(B3dCollisionTest, ARayMeetsABlockItCrosses) {
  q7body::Body cube = q7body::Cube(1);
  cube.meshes[0].flags |= b3d::kMeshCollisionBox;
  Register(46, cube);
  q7body::Body ray = q7body::Cube(1);
  for (q7body::Point& p : ray.meshes[0].points) {
    p.x /= 1000;
    p.y /= 1000;
    p.z = p.z > 0 ? 65536 : 0;
  }
  ray.meshes[0].flags |= b3d::kMeshCollisionBox;
  Register(47, ray);
  b3d::B3DInst* block = b3d::B3D_InstAlloc(*engine_);
  b3d::B3DInst* probe = b3d::B3D_InstAlloc(*engine_);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, block, 46), 1);
  ASSERT_EQ(b3d::B3D_InstSetBody(*engine_, probe, 47), 1);
  b3d::B3D_InstSetSize(block, foundation::Units(3000));
  foundation::MatrixIdentity(block->worldRotation);
  b3d::B3D_InstSetSize(probe, foundation::Units(12000));
  probe->worldPosition = {};
  const foundation::Angles a = foundation::VectorToAngles({26214, 13107, 65536});
  foundation::MatrixFromAngles(probe->worldRotation, a.yaw, a.pitch, 0);
  for (const auto& [x, hit] : {std::pair{480, 1}, std::pair{525, 1}, std::pair{1200, 1},
                               std::pair{-1000, 0}, std::pair{6000, 0}}) {
    block->worldPosition = {x, 1800, 6000};
    EXPECT_EQ(CollideInstTrees(*engine_, context, *probe, *block), hit) << x;
  }
  // Straight ahead along z: through a block on its way, past one beside
  // it, short of one beyond its length.
  foundation::MatrixIdentity(probe->worldRotation);
  const struct {
    foundation::Vector3 at;
    int hit;
  } straight[] = {{{0, 0, 6000}, 1}, {{1400, 0, 6000}, 1}, {{1600, 0, 6000}, 0},
                  {{0, 0, 13400}, 1}, {{0, 0, 13600}, 0}};
  for (const auto& c : straight) {
    block->worldPosition = c.at;
    EXPECT_EQ(CollideInstTrees(*engine_, context, *probe, *block), c.hit) << c.at.x << " " << c.at.z;
  }
  for (b3d::B3DInst* i : {block, probe}) b3d::B3D_InstFree(*engine_, i);
}

// A dock of 450 units with its doorway 460 units ahead: the total size the
// space objects take as their radius reaches 460 + 160 units, the unit of
// the distances between positions; a light dot following the parent's
// size sits at a 16.16 part of it.
TEST_F(B3dCollisionTest, ATreesTotalSizeIsInWorldUnits) {
  using foundation::Units;
  b3d::B3DInst* dock = b3d::B3D_InstAlloc(*engine_);
  b3d::B3DInst* doorway = b3d::B3D_InstAlloc(*engine_);
  dock->size = dock->radius = Units(450);
  doorway->size = doorway->radius = Units(160);
  EXPECT_EQ(b3d::B3D_InstGetTotalSize(dock), Units(450));
  doorway->position = {0, 0, -460};
  b3d::B3D_InstAddToInst(*engine_, doorway, dock);
  EXPECT_EQ(b3d::B3D_InstGetTotalSize(dock), Units(620));
  b3d::B3DInst* dot = b3d::B3D_InstAlloc(*engine_);
  dot->flags |= b3d::kInstFollowParentSize;
  dot->size = dot->radius = Units(10);
  dot->position = {0, 3 * 65536 / 2, 0};  // 1.5 sizes of the dock up
  b3d::B3D_InstAddToInst(*engine_, dot, dock);
  EXPECT_EQ(b3d::B3D_InstGetTotalSize(dock), Units(685));
  b3d::B3DInst* bare = b3d::B3D_InstAlloc(*engine_);
  EXPECT_EQ(b3d::B3D_InstGetTotalSize(bare), Units(0)) << "no body, no size";
  for (b3d::B3DInst* i : {dot, doorway, dock, bare}) b3d::B3D_InstFree(*engine_, i);
}

}  // namespace
}  // namespace game
