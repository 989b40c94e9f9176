#include "collision/instance_collision.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "collision/fake_world.h"

namespace collision {
namespace {

using foundation::Matrix3;
using foundation::Vector3;

using namespace fake_world;

// --- Coordinates -------------------------------------------------------------

TEST(CollisionCoordinates, YAndXSwap) {
  EXPECT_EQ(BodyPointToModel({kOne, 2 * kOne, -kOne / 2}), (Vec3{2, 1, -0.5f}));
  EXPECT_EQ(ToCollisionPosition({10, 20, 30}), (Vec3{20, 10, 30}));
  const Vector3 back = ContactFromModel({0.5f, 0.25f, -1}, foundation::Units(1000));
  EXPECT_EQ(back, (Vector3{250, 500, -1000}));
  // The row-vector rotation taking instance x to world y, as a column
  // rotation in collision coordinates: collision x (instance y) goes to
  // world -x, which is collision y: column 0 = (0, -1, 0).
  const Mat3 r = ToCollisionRotation(kQuarterTurn);
  EXPECT_EQ(Column(r, 0), (Vec3{0, -1, 0}));
  EXPECT_EQ(Column(r, 1), (Vec3{1, 0, 0}));
  EXPECT_EQ(Column(r, 2), (Vec3{0, 0, 1}));
}

// --- Models of bodies ------------------------------------------------------------

// A long thin plate along the instance's x axis against a small cube
// placed across it: the swap of x and y must be undone on the way.
TEST(CollisionInstances, AsymmetricBodyTouchesAlongItsOwnXAxis) {
  struct Case {
    const char* what;
    Matrix3 plateRotation;
    Vector3 cubePosition;
    int touch;
  };
  const Case cases[] = {
      {"along x", kIdentity, {800, 0, 0}, 1},
      {"along y", kIdentity, {0, 800, 0}, 0},
      {"turned, along world y", kQuarterTurn, {0, 800, 0}, 1},
      {"turned, along world x", kQuarterTurn, {800, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    CollisionContext context;
    FakeWorld w;
    FakeBody plate = MakeBody({BoxMesh(kOne, kOne / 10, kOne / 10)});
    FakeBody cube = MakeBody({BoxMesh(kOne * 3 / 20, kOne * 3 / 20, kOne * 3 / 20)});
    w.bodies = {{1, &plate}, {2, &cube}};
    FakeInst a = MakeInst(1, 1000, {0, 0, 0}, c.plateRotation);
    FakeInst b = MakeInst(2, 1000, c.cubePosition);
    InstMakeRapidBox(context, w, a, 0);
    InstMakeRapidBox(context, w, b, 0);
    ASSERT_TRUE(a.flags & kInstCollidable);
    // The model lists the instance's y first.
    const float tenth = float(kOne / 10) / kOne;
    EXPECT_EQ(plate.model->triangles[0].p1, (Vec3{-tenth, -1, -tenth})) << c.what;
    EXPECT_EQ(CollideInsts(context, w, a, b), c.touch) << c.what;
    if (c.touch) {
      EXPECT_EQ(a.partner, &a);
      EXPECT_EQ(b.partner, &b);
      // The plate's touching triangles lie on its +x half: centroid x is a
      // third of its length, in the plate's own frame.
      EXPECT_NEAR(a.contact.x, 333, 1) << c.what;
      EXPECT_LE(std::abs(a.contact.y), 100) << c.what;
      for (int32_t v : {b.contact.x, b.contact.y, b.contact.z}) EXPECT_LE(std::abs(v), 150);
    }
  }
}

TEST(CollisionInstances, UnsolidBodiesAreRememberedOnce) {
  struct Case {
    const char* what;
    int32_t bodyNumber;
    uint32_t partFlags;
    bool translucent;
    bool built;
    std::vector<std::pair<int32_t, int32_t>> stores;
    bool skipFlag;
  };
  const Case cases[] = {
      {"translucent only", 42, 0, true, false, {{42, -1}}, false},
      {"part flag 0x20", 10500, 0x20, false, false, {{10500, -1}}, false},
      {"part flag 0x80", 7, 0x80, false, false, {{7, -1}}, false},
      {"beyond the table", 12000, 0, true, false, {}, true},
      {"between the ranges", 5000, 0, true, false, {}, false},
      {"opaque", 42, 0x100, false, true, {}, false},
  };
  for (const Case& c : cases) {
    CollisionContext context;
    FakeWorld w;
    FakeBody body = MakeBody({BoxMesh(kOne, kOne, kOne)});
    body.meshes[0].parts[0].flags = c.partFlags;
    body.meshes[0].parts[0].groups[0].translucent = c.translucent;
    w.bodies[c.bodyNumber] = &body;
    FakeInst inst = MakeInst(c.bodyNumber, kOne, {});
    InstMakeRapidBox(context, w, inst, 0);
    const int checks = w.partCountCalls;
    InstMakeRapidBox(context, w, inst, 0);
    EXPECT_EQ(body.model != nullptr, c.built) << c.what;
    EXPECT_EQ((inst.flags & kInstCollidable) != 0, c.built) << c.what;
    EXPECT_EQ(w.entryStores, c.stores) << c.what;
    EXPECT_EQ((inst.flags & kInstSkipModelTest) != 0, c.skipFlag) << c.what;
    // Remembered: the second call looks at no mesh.
    if (!c.stores.empty() || c.skipFlag) {
      EXPECT_EQ(w.partCountCalls, checks) << c.what;
    }
  }
}

TEST(CollisionInstances, MeshChoice) {
  // Mesh m has m + 1 opaque faces, and in mesh 2 one translucent group of
  // two faces and one part with flag 0x20 of one face besides.
  const auto makeBody = [] {
    std::vector<FakeBody::Mesh> meshes;
    for (int m = 0; m < 3; ++m) {
      FakeBody::Mesh mesh = SquareMesh(kOne);
      mesh.parts[0].groups[0].faces.resize(size_t(m + 1), {0, 1, 2});
      meshes.push_back(mesh);
    }
    meshes[2].parts[0].groups.push_back({true, {{0, 1, 2}, {0, 2, 3}}});
    meshes[2].parts.push_back({0x20, {{false, {{0, 2, 3}}}}});
    return MakeBody(std::move(meshes));
  };
  struct Case {
    const char* what;
    int32_t entry;  // -2: none
    int32_t requested;
    int32_t triangles;
    int32_t recorded;
  };
  const Case cases[] = {
      {"index 7 of three meshes", -2, 7, 3, 7},
      {"index 1", -2, 1, 2, 1},
      {"negative index", -2, -3, 1, -3},
      {"entry 0x102: mesh 2, every face", 0x102, 0, 3 + 2 + 1, 2},
      {"entry 2: mesh 2, solid faces", 2, 0, 3, 2},
      {"entry 1 overrides the caller", 1, 2, 2, 1},
  };
  for (const Case& c : cases) {
    CollisionContext context;
    FakeWorld w;
    FakeBody body = makeBody();
    w.bodies[3] = &body;
    if (c.entry != -2) w.collisions[3] = c.entry;
    FakeInst inst = MakeInst(3, kOne, {});
    InstMakeRapidBox(context, w, inst, c.requested);
    ASSERT_TRUE(body.model) << c.what;
    EXPECT_EQ(body.model->triangleCount, c.triangles) << c.what;
    EXPECT_EQ(inst.collisionMesh, c.recorded) << c.what;
    // Ids count the faces added.
    EXPECT_EQ(body.model->triangles[c.triangles - 1].id, c.triangles - 1) << c.what;
    // A body that has a model keeps it.
    CollisionModel* first = body.model.get();
    InstMakeRapidBox(context, w, inst, 0);
    EXPECT_EQ(body.model.get(), first) << c.what;
  }
}

TEST(CollisionInstances, NothingIsBuiltWithoutABody) {
  CollisionContext context;
  FakeWorld w;
  FakeBody body = MakeBody({BoxMesh(kOne, kOne, kOne)});
  w.bodies[5] = &body;
  FakeInst missing = MakeInst(6, kOne, {});
  FakeInst none = MakeInst(-1, kOne, {});
  FakeInst skipped = MakeInst(5, kOne, {});
  skipped.flags = kInstSkipModelTest;
  for (FakeInst* i : {&missing, &none, &skipped}) {
    InstMakeRapidBox(context, w, *i, 0);
    EXPECT_EQ(i->flags & kInstCollidable, 0u);
  }
  for (FakeInst* i : {&missing, &none}) {
    InstMakeRapidCross(context, w, *i, kOne, kOne, kOne, 0);
    InstMakeRapidDiamond(context, w, *i, kOne, kOne, kOne, 0);
    EXPECT_EQ(i->flags & kInstCollidable, 0u);
  }
  EXPECT_FALSE(body.model);
  // Faces with bad point indices are skipped; none left builds nothing.
  body.meshes[0].parts[0].groups[0].faces = {{0, 1, 8}, {-1, 0, 1}};
  FakeInst inst = MakeInst(5, kOne, {});
  InstMakeRapidBox(context, w, inst, 0);
  EXPECT_FALSE(body.model);
  EXPECT_EQ(inst.flags & kInstCollidable, 0u);
  EXPECT_EQ(context.bytesHeld, 0);
}

TEST(CollisionInstances, CrossAndDiamondTriangles) {
  CollisionContext context;
  auto cross = MakeCrossModel(context, kOne, 2 * kOne, 3 * kOne, 0);
  ASSERT_TRUE(cross);
  ASSERT_EQ(cross->triangleCount, 2);
  EXPECT_EQ(cross->triangles[0].p1, (Vec3{0, 1, -3}));
  EXPECT_EQ(cross->triangles[0].p2, (Vec3{0, -1, -3}));
  EXPECT_EQ(cross->triangles[0].p3, (Vec3{0, 0, 3}));
  EXPECT_EQ(cross->triangles[1].p1, (Vec3{2, 0, 3}));
  EXPECT_EQ(cross->triangles[1].p3, (Vec3{0, 0, -3}));

  auto diamond = MakeDiamondModel(context, kOne, 2 * kOne, 3 * kOne, kOne / 2);
  ASSERT_TRUE(diamond);
  ASSERT_EQ(diamond->triangleCount, 8);
  EXPECT_EQ(diamond->triangles[0].p3, (Vec3{0, 0, -0.5f}));
  EXPECT_EQ(diamond->triangles[5].p1, (Vec3{0, -1, 0}));
  EXPECT_EQ(diamond->triangles[5].p2, (Vec3{0, 0, 3}));
  EXPECT_EQ(diamond->triangles[5].p3, (Vec3{-2, 0, 0}));

  auto swept = MakeSweptCrossModel(context, kOne, kOne, 2 * kOne, kOne);
  ASSERT_TRUE(swept);
  EXPECT_EQ(swept->triangleCount, 4 * 4);
  EXPECT_EQ(swept->triangles[15].p2[2], 2.0f);
  EXPECT_FALSE(MakeSweptCrossModel(context, kOne, kOne, 0x7FFFFFFF, 1));

  // The instance builders give a body without a model the shape and mark
  // the instance.
  FakeWorld w;
  FakeBody body;
  w.bodies[9] = &body;
  FakeInst inst = MakeInst(9, kOne, {});
  InstMakeRapidDiamond(context, w, inst, kOne, kOne, kOne, 0);
  ASSERT_TRUE(body.model);
  EXPECT_EQ(body.model->triangleCount, 8);
  EXPECT_TRUE(inst.flags & kInstCollidable);
  InstMakeRapidCross(context, w, inst, kOne, kOne, kOne, 0);
  EXPECT_EQ(body.model->triangleCount, 8);
}

// --- Tree test -----------------------------------------------------------------

TEST(CollisionInstances, RadiusTestRejectsBeforeAnyModel) {
  CollisionContext context;
  FakeWorld w;
  FakeInst a = MakeInst(1, 200, {0, 0, 0});
  FakeInst b = MakeInst(1, 200, {1000, 0, 0});
  a.flags = b.flags = kInstCollidable;
  a.totalSize = b.totalSize = 400;
  EXPECT_EQ(CollideInsts(context, w, a, b), 0);
  EXPECT_EQ(w.bodyRequests, 0);
  EXPECT_EQ(CollideTrees(context, w, a, b, foundation::Units(600), foundation::Units(0)), 0);  // not below 600 + 400
  EXPECT_EQ(w.bodyRequests, 0);
  EXPECT_EQ(CollideTrees(context, w, a, b, foundation::Units(601), foundation::Units(0)), 0);
  EXPECT_GT(w.bodyRequests, 0);  // within reach: the bodies are asked for
}

TEST(CollisionInstances, ContactThroughAChildComesBackInTheRootsFrame) {
  struct Case {
    const char* what;
    uint32_t childFlags;
    int32_t rootSize;
    Vector3 childLocal;
  };
  const Case cases[] = {
      {"plain child", kInstCollidable, kOne, {0, 4000, 0}},
      {"child following the root's size",
       kInstCollidable | kInstFollowsParentSize,
       kOne / 2,
       {0, 8000, 0}},
  };
  for (const Case& c : cases) {
    CollisionContext context;
    FakeWorld w;
    FakeBody cube = MakeBody({BoxMesh(kOne, kOne, kOne)});
    w.bodies = {{1, &cube}, {2, &cube}};
    FakeInst a = MakeInst(1, 600, {0, 0, 0});
    InstMakeRapidBox(context, w, a, 0);
    // Root B at (5000, 0, 0) turned a quarter, without a model; its child
    // sits at local (0, 4000, 0), which is world (1000, 0, 0).
    FakeInst root = MakeInst(-1, c.rootSize, {5000, 0, 0}, kQuarterTurn);
    root.totalSize = 6000;
    FakeInst child = MakeInst(2, 500, {1000, 0, 0}, kQuarterTurn);
    child.localPosition = c.childLocal;
    root.add(child);
    InstMakeRapidBox(context, w, child, 0);
    child.flags |= c.childFlags;
    ASSERT_FALSE(root.flags & kInstCollidable);

    ASSERT_EQ(CollideInsts(context, w, a, root), 1) << c.what;
    EXPECT_EQ(a.partner, &a);
    EXPECT_EQ(root.partner, &child) << c.what;
    // The same world point, reached through the child's frame or the
    // root's.
    Vector3 viaChild, viaRoot;
    foundation::VectorMulMatrix(child.worldRotation, child.contact, viaChild);
    foundation::VectorMulMatrix(root.worldRotation, root.contact, viaRoot);
    EXPECT_NEAR(viaChild.x + child.worldPosition.x, viaRoot.x + root.worldPosition.x, 2) << c.what;
    EXPECT_NEAR(viaChild.y + child.worldPosition.y, viaRoot.y + root.worldPosition.y, 2) << c.what;
    EXPECT_NEAR(viaChild.z + child.worldPosition.z, viaRoot.z + root.worldPosition.z, 2) << c.what;
    EXPECT_NE(root.contact, child.contact);

    // The other way round: the child's tree as A.
    ASSERT_EQ(CollideInsts(context, w, root, a), 1) << c.what;
    EXPECT_EQ(root.partner, &child);
    EXPECT_EQ(a.partner, &a);
  }
}

TEST(CollisionInstances, MissingBodyEndsTheTestButNotAModel) {
  CollisionContext context;
  FakeWorld w;
  FakeBody cube = MakeBody({BoxMesh(kOne, kOne, kOne)});
  FakeBody bare;  // a body without a model
  w.bodies = {{1, &cube}, {2, &bare}};
  FakeInst a = MakeInst(1, 600, {});
  InstMakeRapidBox(context, w, a, 0);
  FakeInst child = MakeInst(1, 600, {100, 0, 0});
  child.flags = kInstCollidable;
  FakeInst root = MakeInst(2, 600, {});
  root.flags = kInstCollidable;
  root.add(child);
  EXPECT_EQ(CollideInsts(context, w, a, root), 1);  // no model at the root: its child is tested
  EXPECT_EQ(root.partner, &child);
  root.bodyNumber = 3;  // the body cannot be had: the test ends there
  EXPECT_EQ(CollideInsts(context, w, a, root), 0);
  EXPECT_EQ(root.partner, nullptr);
  EXPECT_EQ(CollideInstModels(context, nullptr, {kIdentity, {}, foundation::Units(kOne)}, cube.model.get(),
                              {kIdentity, {}, foundation::Units(kOne)}, kFirstContact, 1, 0, nullptr),
            0);
}

// --- Probe -------------------------------------------------------------------------

struct ProbeSetup {
  CollisionContext context;
  FakeWorld w;
  FakeBody probeBody, wallBody = MakeBody({SquareMesh(kOne)});
  FakeInst probe;
  ProbeSetup(int32_t probeSize, int32_t probeLength) {
    w.bodies = {{1, &probeBody}, {2, &wallBody}};
    probe = MakeInst(1, probeSize, {0, 0, 0});
    InstMakeRapidCross(context, w, probe, kOne / 10, kOne / 10, probeLength, 0);
  }
  FakeInst wall(int32_t z) {
    FakeInst i = MakeInst(2, 2000, {0, 0, z});
    return i;
  }
};

TEST(CollisionInstances, ProbeFindsWallsWithinRange) {
  struct Case {
    int32_t wallZ;
    int hit;
  };
  // A probe of size 1 reaching 1,000 units forward: model units are world
  // units and the range 500 is the depth limit.
  const Case cases[] = {{600, 0}, {400, 1}, {-400, 1}, {-600, 0}};
  for (const Case& c : cases) {
    ProbeSetup s(1, 1000 * kOne);
    FakeInst wall = s.wall(c.wallZ);
    InstMakeRapidBox(s.context, s.w, wall, 0);
    ASSERT_EQ(CollideInstWithTree(s.context, s.w, s.probe, wall, foundation::Units(500), foundation::Units(0)), c.hit) << c.wallZ;
    if (c.hit) {
      EXPECT_EQ(s.probe.contact.z, c.wallZ);
      EXPECT_EQ(s.probe.partner, &s.probe);
      EXPECT_EQ(wall.partner, &wall);
      EXPECT_EQ(wall.contact.z, 0);
    } else {
      EXPECT_EQ(s.probe.contact.z, 0x7FFFFFFF);
      EXPECT_EQ(wall.partner, nullptr);
    }
  }
}

// The range is taken in whole model units of the probe: a probe of size
// 1,000 with range 500 has a depth limit of 0.
TEST(CollisionInstances, ProbeRangeIsTruncatedToWholeProbeSizes) {
  for (const auto& [z, hit] : {std::pair{400, 0}, std::pair{0, 1}}) {
    ProbeSetup s(1000, kOne);
    FakeInst wall = s.wall(z);
    InstMakeRapidBox(s.context, s.w, wall, 0);
    EXPECT_EQ(CollideInstWithTree(s.context, s.w, s.probe, wall, foundation::Units(500), foundation::Units(0)), hit) << z;
  }
}

TEST(CollisionInstances, ProbeTakesTheNearestPartOfATree) {
  ProbeSetup s(1, 1000 * kOne);
  FakeInst root = s.wall(300);
  FakeInst nearChild = s.wall(200), farChild = s.wall(250);
  nearChild.localPosition = {0, 0, -100};
  farChild.localPosition = {0, 0, -50};
  root.add(farChild);
  root.add(nearChild);
  for (FakeInst* i : {&root, &nearChild, &farChild}) InstMakeRapidBox(s.context, s.w, *i, 0);
  ASSERT_EQ(CollideInstWithTree(s.context, s.w, s.probe, root, foundation::Units(500), foundation::Units(0)), 1);
  EXPECT_EQ(s.probe.contact.z, 200);
  EXPECT_EQ(root.partner, &nearChild);
  EXPECT_EQ(root.contact.z, -100);  // the near wall's point, in the root's frame
  // A probe without the collidable flag, or beyond reach of the tree,
  // finds nothing.
  EXPECT_EQ(CollideInstWithTree(s.context, s.w, s.probe, root, foundation::Units(500), foundation::Units(1)), 1);
  s.probe.worldPosition = {0, 0, -3000};
  EXPECT_EQ(CollideInstWithTree(s.context, s.w, s.probe, root, foundation::Units(500), foundation::Units(0)), 0);
  s.probe.worldPosition = {};
  s.probe.flags &= ~kInstCollidable;
  EXPECT_EQ(CollideInstWithTree(s.context, s.w, s.probe, root, foundation::Units(500), foundation::Units(0)), 0);
}

}  // namespace
}  // namespace collision
