#include "collision/collision_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "collision/test_shapes.h"
#include "collision/tree_build_reference.h"
#include "foundation/math_tables.h"
#include "foundation/memory.h"

namespace collision {
namespace {

using test_shapes::Build;
using test_shapes::Cube;

const Vec3 kZero{0, 0, 0};

// The triangle indices under a box.
std::set<int32_t> TrianglesUnder(const CollisionModel& m, int32_t box) {
  const CollisionBox& b = m.boxes[box];
  if (b.isLeaf()) return {b.triangle};
  std::set<int32_t> out = TrianglesUnder(m, b.firstChild);
  const std::set<int32_t> second = TrianglesUnder(m, b.firstChild + 1);
  out.insert(second.begin(), second.end());
  return out;
}

// Every vertex of every triangle lies in every box above it (boxes in
// model coordinates, built up from the relative ones).
void ExpectBoxesHoldTheirTriangles(const CollisionModel& m, int32_t box, const Mat3& parentR,
                                   const Vec3& parentT) {
  const CollisionBox& b = m.boxes[box];
  const Mat3 R = PlainProducts::MulMatrix(parentR, b.R);
  const Vec3 T = PlainProducts::ScaledMulVectorAdd(1.0f, parentR, b.T, parentT);
  for (const int32_t t : TrianglesUnder(m, box)) {
    for (const Vec3* v : {&m.triangles[t].p1, &m.triangles[t].p2, &m.triangles[t].p3}) {
      const Vec3 local = PlainProducts::MulTransposedVector(R, Sub(*v, T));
      for (int i = 0; i < 3; ++i) ASSERT_LE(std::fabs(local[i]), b.d[i] * 1.0001f + 1e-5f);
    }
  }
  if (!b.isLeaf()) {
    ExpectBoxesHoldTheirTriangles(m, b.firstChild, R, T);
    ExpectBoxesHoldTheirTriangles(m, b.firstChild + 1, R, T);
  }
}

// The query state, to see that a refused query leaves it alone.
struct Snapshot {
  int32_t boxTests, triangleTests, contacts;
  Vec3 point1, point2;
  bool operator==(const Snapshot&) const = default;
};
Snapshot Take(const CollisionContext& c) {
  return {c.boxTests, c.triangleTests, c.contacts, c.point1, c.point2};
}

// --- Building ------------------------------------------------------------------

TEST(CollisionBuild, OneTriangleIsASingleLeafRoot) {
  CollisionContext context;
  auto model = Build(context, {{7, {0, 0, 0}, {1, 0, 0}, {0, 2, 0}}});
  ASSERT_TRUE(model);
  EXPECT_EQ(model->buildState, BuildState::Built);
  EXPECT_EQ(model->boxCapacity, 2);
  EXPECT_TRUE(model->boxes[0].isLeaf());
  EXPECT_EQ(model->boxes[0].triangle, 0);
  // The leaf's first axis follows the longest edge (p2 - p3), its third the
  // normal; the box is flat.
  const Vec3 first = Column(model->boxes[0].R, 0);
  EXPECT_NEAR(std::fabs(Dot(first, Vec3{1, -2, 0})), std::sqrt(5.0f), 1e-5f);
  EXPECT_NEAR(std::fabs(model->boxes[0].R[2][2]), 1.0f, 1e-6f);
  EXPECT_EQ(model->boxes[0].d[2], 0.0f);
}

// With two triangles the first always goes to the first child, wherever
// the split would put it.
TEST(CollisionBuild, TwoTrianglesGetOneChildEach) {
  const CollisionTriangle small{0, {5, 0, 0}, {5.1f, 0, 0}, {5, 0.1f, 0}};
  const CollisionTriangle large{1, {0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  for (const auto& order : {std::vector{small, large}, std::vector{large, small}}) {
    CollisionContext context;
    auto model = Build(context, order);
    ASSERT_TRUE(model);
    const CollisionBox& root = model->boxes[0];
    ASSERT_FALSE(root.isLeaf());
    EXPECT_EQ(model->boxes[root.firstChild].triangle, 0);
    EXPECT_EQ(model->boxes[root.firstChild + 1].triangle, 1);
  }
}

TEST(CollisionBuild, IdenticalTrianglesAreHalved) {
  const CollisionTriangle t{0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  CollisionContext context;
  auto model = Build(context, {t, t, t, t});
  ASSERT_TRUE(model);
  const CollisionBox& root = model->boxes[0];
  ASSERT_FALSE(root.isLeaf());
  EXPECT_EQ(TrianglesUnder(*model, root.firstChild), (std::set<int32_t>{0, 1}));
  EXPECT_EQ(TrianglesUnder(*model, root.firstChild + 1), (std::set<int32_t>{2, 3}));
  EXPECT_FALSE(model->boxes[root.firstChild].isLeaf());
}

TEST(CollisionBuild, BoxesHoldTheirTriangles) {
  foundation::RandomGenerator g{5};
  for (int32_t n : {3, 17, 300}) {
    CollisionContext context;
    auto model = Build(context, test_shapes::RandomSoup(g, n, 0.2f));
    ASSERT_TRUE(model);
    EXPECT_EQ(TrianglesUnder(*model, 0).size(), size_t(n));
    ExpectBoxesHoldTheirTriangles(*model, 0, kIdentity3, kZero);
  }
}

TEST(CollisionBuild, ResultCodes) {
  CollisionContext context;
  auto model = CreateCollisionModel(context);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->buildState, BuildState::Open);
  EXPECT_EQ(EndCollisionModel(*model), kCollideNoTriangles);
  EXPECT_EQ(AddCollisionTriangleWithId(*model, 3, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), kCollideOk);
  EXPECT_EQ(model->triangles[0].id, 3);
  EXPECT_EQ(BuildCollisionModel(*model), kCollideOk);
  EXPECT_EQ(AddCollisionTriangle(*model, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 4), kCollideAlreadyBuilt);
  EXPECT_EQ(EndCollisionModel(*model), kCollideAlreadyBuilt);
  EXPECT_EQ(model->triangleCount, 1);
}

// Degenerate and corrupt soups build trees that hold every triangle, and
// queries against them end.
TEST(CollisionBuild, DegenerateSoups) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<CollisionTriangle> triangles;
  };
  std::vector<CollisionTriangle> points, lines, same, corrupt;
  for (int32_t i = 0; i < 40; ++i) {
    const float f = static_cast<float>(i);
    points.push_back({i, {f, 0, 0}, {f, 0, 0}, {f, 0, 0}});
    lines.push_back({i, {0, f, 0}, {1, f, 0}, {3, f, 0}});
    same.push_back({i, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    corrupt.push_back({i, {f, nan, 0}, {inf, 0, 0}, {0, -inf, f}});
  }
  const Case cases[] = {{"points", points}, {"lines", lines}, {"same", same}, {"corrupt", corrupt}};
  for (const Case& c : cases) {
    CollisionContext context;
    ::testing::internal::CaptureStdout();
    auto model = Build(context, c.triangles);
    auto cube = Build(context, Cube(1));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(model) << c.what;
    EXPECT_EQ(TrianglesUnder(*model, 0).size(), c.triangles.size()) << c.what;
    EXPECT_EQ(CollideModels(context, kIdentity3, kZero, 1, *model, kIdentity3, kZero, 1, *cube, 0),
              kCollideOk)
        << c.what;
    EXPECT_LE(context.contacts, int32_t(c.triangles.size() * 12)) << c.what;
  }
}

// The build keeps its lists in runs of memory and its pending boxes on a
// stack; the tree must still be the one the plain recursion over index
// lists gives, to the bit (the orientation, centre and half sizes of every
// box, its children and its triangle), on both product paths: which
// contact a first-contact query answers follows from it.
TEST(CollisionBuild, TreeIsThePlainRecursionsBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  foundation::RandomGenerator g{11};
  struct Case {
    std::string what;
    std::vector<CollisionTriangle> triangles;
  };
  std::vector<Case> cases;
  for (const int32_t n : {1, 2, 3, 5, 64, 1000})
    cases.push_back({"random " + std::to_string(n), test_shapes::RandomSoup(g, n, 0.3f)});
  cases.push_back({"random tiny", test_shapes::RandomSoup(g, 500, 0.001f)});
  // A closed ellipsoid grid: equal projections everywhere, and the
  // collapsed triangles at its poles have no area.
  {
    std::vector<CollisionTriangle> grid;
    constexpr int kAround = 24, kRings = 13;
    const auto at = [](int i, int j) {
      const float u = 6.2831853f * float(i % kAround) / kAround, v = 3.1415927f * float(j) / kRings;
      return Vec3{std::sin(v) * std::cos(u), 0.4f * std::sin(v) * std::sin(u), 2 * std::cos(v)};
    };
    for (int i = 0; i < kAround; ++i)
      for (int j = 0; j < kRings; ++j) {
        grid.push_back({0, at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        grid.push_back({0, at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    cases.push_back({"ellipsoid grid", grid});
  }
  // A flat sheet: two equal eigenvalues and a zero one.
  {
    std::vector<CollisionTriangle> sheet;
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) {
        const float x = float(i), y = float(j);
        sheet.push_back({0, {x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}});
        sheet.push_back({0, {x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}});
      }
    cases.push_back({"flat sheet", sheet});
  }
  // Each split peels the farthest triangle off the rest: a tree as deep
  // as the soup is long.
  {
    std::vector<CollisionTriangle> chain;
    float x = 1;
    for (int i = 0; i < 30; ++i, x *= 3)
      chain.push_back({0, {x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
    cases.push_back({"peeling chain", chain});
  }
  {
    std::vector<CollisionTriangle> same(9, {0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), points, corrupt,
        far = test_shapes::RandomSoup(g, 200, 0.3f);
    for (int32_t i = 0; i < 40; ++i) {
      const float f = static_cast<float>(i);
      points.push_back({i, {f, 0, 0}, {f, 0, 0}, {f, 0, 0}});
      // Not-a-number corners first and last in a triangle: a box's extent
      // skips them wherever they fall in its list.
      corrupt.push_back({i, {f, i % 3 == 0 ? nan : f, 0}, {i % 5 == 0 ? inf : 1, 0, 0},
                         {0, -f, i % 4 == 1 ? nan : f}});
    }
    for (CollisionTriangle& t : far)
      for (Vec3* p : {&t.p1, &t.p2, &t.p3}) (*p)[0] += 1.0e6f;
    cases.push_back({"nine identical", same});
    cases.push_back({"points", points});
    cases.push_back({"corrupt", corrupt});
    cases.push_back({"far from the origin", far});
  }

  const bool simd = foundation::MathSimdEnabled();
  for (const bool vectorPath : {false, true}) {
    if (vectorPath && !foundation::MathSimdAvailable()) continue;
    foundation::SetMathSimd(vectorPath);
    for (const Case& c : cases) {
      CollisionContext context;
      ::testing::internal::CaptureStdout();
      auto model = Build(context, c.triangles);
      const std::vector<CollisionBox> plain = PlainTreeBuild::Build(
          c.triangles.data(), static_cast<int32_t>(c.triangles.size()));
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(model) << c.what;
      ASSERT_EQ(model->boxCapacity, static_cast<int32_t>(plain.size())) << c.what;
      // The last of the 2n boxes is never used.
      for (size_t b = 0; b + 1 < plain.size(); ++b)
        EXPECT_EQ(std::memcmp(&model->boxes[b], &plain[b], sizeof(CollisionBox)), 0)
            << c.what << ", box " << b << (vectorPath ? ", vector path" : ", plain path");
    }
  }
  foundation::SetMathSimd(simd);
}

// Below its top levels the tree is built in subtrees on several threads;
// each subtree owns its range of boxes, so the tree is the single thread's
// to the bit whatever the number of threads, and whichever finishes first.
TEST(CollisionBuild, ThreadsBuildTheSameTree) {
  foundation::RandomGenerator g{23};
  std::vector<CollisionTriangle> peeling;
  float x = 1;
  for (int i = 0; i < 60; ++i, x *= 1.5f) peeling.push_back({i, {x, 0, 0}, {x, 1, 0}, {x, 0, 1}});
  const std::vector<std::vector<CollisionTriangle>> soups = {
      test_shapes::RandomSoup(g, 2, 0.3f), test_shapes::RandomSoup(g, 3, 0.3f),
      test_shapes::RandomSoup(g, 5000, 0.05f), std::vector<CollisionTriangle>(
                                                   50, {0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
      peeling};
  const bool simd = foundation::MathSimdEnabled();
  for (const bool vectorPath : {false, true}) {
    if (vectorPath && !foundation::MathSimdAvailable()) continue;
    foundation::SetMathSimd(vectorPath);
    for (size_t soup = 0; soup < soups.size(); ++soup) {
      std::vector<CollisionBox> single;
      for (const int threads : {1, 2, 3, 8}) {
        CollisionContext context;
        CollisionModelPtr model = CreateCollisionModel(context);
        for (const CollisionTriangle& t : soups[soup])
          ASSERT_EQ(AddCollisionTriangle(*model, t.p1, t.p2, t.p3, t.id), kCollideOk);
        ASSERT_EQ(EndCollisionModelOnThreads(*model, threads), kCollideOk);
        const std::vector<CollisionBox> tree(model->boxes, model->boxes + model->boxCapacity - 1);
        if (threads == 1) {
          single = tree;
          continue;
        }
        ASSERT_EQ(tree.size(), single.size());
        EXPECT_EQ(std::memcmp(tree.data(), single.data(), sizeof(CollisionBox) * tree.size()), 0)
            << "soup " << soup << ", " << threads << " threads"
            << (vectorPath ? ", vector path" : ", plain path");
      }
    }
  }
  foundation::SetMathSimd(simd);
}

// --- Memory --------------------------------------------------------------------

TEST(CollisionMemory, CounterReturnsToZero) {
  CollisionContext context;
  foundation::RandomGenerator g;
  {
    auto a = Build(context, Cube(1));
    auto b = Build(context, test_shapes::RandomSoup(g, 100, 0.1f));
    ASSERT_TRUE(a && b);
    // Boxes and triangles stay; the build's moments and index list do not.
    const int64_t expected = int64_t(sizeof(CollisionBox)) * (24 + 200) +
                             int64_t(sizeof(CollisionTriangle)) * (16 + 128);
    EXPECT_EQ(context.bytesHeld, expected);
    EXPECT_EQ(CollisionKilobytes(context), expected / 1024);
    FreeCollisionModel(*a);
    EXPECT_EQ(context.bytesHeld,
              int64_t(sizeof(CollisionBox)) * 200 + int64_t(sizeof(CollisionTriangle)) * 128);
  }
  EXPECT_EQ(context.bytesHeld, 0);

  CollisionModel inPlace;
  InitCollisionModel(inPlace, context);
  EXPECT_EQ(AddCollisionTriangle(inPlace, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0), kCollideOk);
  EXPECT_GT(context.bytesHeld, 0);
  InitCollisionModel(inPlace, context);
  EXPECT_EQ(context.bytesHeld, 0);

  auto* record = CreateCollisionModel(context).release();
  EXPECT_EQ(AddCollisionTriangle(*record, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0), kCollideOk);
  DeleteCollisionModel(record);
  EXPECT_EQ(context.bytesHeld, 0);
}

class CollisionOutOfMemory : public ::testing::Test {
 protected:
  void TearDown() override { foundation::SetMemAllocLimit(SIZE_MAX); }
};

TEST_F(CollisionOutOfMemory, GrowthFailureLeavesTheModelAsItWas) {
  CollisionContext context;
  auto model = CreateCollisionModel(context);
  for (int32_t i = 0; i < 4; ++i)
    ASSERT_EQ(AddCollisionTriangle(*model, {0, 0, 0}, {1, 0, 0}, {0, 1, float(i)}, i), kCollideOk);
  const int64_t held = context.bytesHeld;
  foundation::SetMemAllocLimit(sizeof(CollisionTriangle) * 4);  // the next block would be 8
  EXPECT_EQ(AddCollisionTriangle(*model, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 4), kCollideOutOfMemory);
  EXPECT_EQ(model->triangleCount, 4);
  EXPECT_EQ(model->triangleCapacity, 4);
  EXPECT_EQ(context.bytesHeld, held);
  // A build that cannot get its boxes keeps the triangles and no tree.
  foundation::SetMemAllocLimit(sizeof(CollisionBox) * 8 - 1);
  EXPECT_EQ(EndCollisionModel(*model), kCollideOutOfMemory);
  EXPECT_EQ(model->buildState, BuildState::Open);
  EXPECT_EQ(model->boxes, nullptr);
  EXPECT_EQ(context.bytesHeld, held);
  foundation::SetMemAllocLimit(SIZE_MAX);
  EXPECT_EQ(EndCollisionModel(*model), kCollideOk);
}

TEST(CollisionMemory, CapacityGrowthRefusesToOverflow) {
  EXPECT_EQ(GrowCapacity(0, kMaxCollisionTriangles), 1);
  EXPECT_EQ(GrowCapacity(1, kMaxCollisionTriangles), 2);
  EXPECT_EQ(GrowCapacity(1 << 28, kMaxCollisionTriangles), 1 << 29);
  EXPECT_EQ(GrowCapacity(1 << 29, kMaxCollisionTriangles), -1);
  EXPECT_EQ(GrowCapacity(std::numeric_limits<int32_t>::max(), kMaxCollisionTriangles), -1);
}

TEST(CollisionMemory, ContactPairList) {
  CollisionContext context;
  for (int32_t i = 0; i < 25; ++i) ASSERT_EQ(AddContactPair(context, i, -i), kCollideOk);
  EXPECT_EQ(context.pairCount, 25);
  EXPECT_EQ(context.pairCapacity, 40);
  EXPECT_EQ(context.pairs[24].id2, -24);
  EXPECT_EQ(context.bytesHeld, int64_t(sizeof(ContactPair)) * 40);
  ResetCollisionCounters(context);
  EXPECT_EQ(context.pairCount, 0);
}

// --- Queries -------------------------------------------------------------------

struct CubePair {
  CollisionContext context;
  CollisionModelPtr a, b;
  CubePair() : a(Build(context, Cube(1))), b(Build(context, Cube(1))) {}
  int collide(float shift, int flag, const Mat3& r2 = kIdentity3) {
    return CollideModels(context, kIdentity3, kZero, 1, *a, r2, {shift, 0, 0}, 1, *b, flag);
  }
};

TEST(CollisionQuery, ShiftedCubes) {
  struct Case {
    float shift;
    int flag;
    bool touch;
  };
  const Case cases[] = {
      {2.5f, 0, false},
      {2.5f, kFirstContact, false},
      {1.5f, 0, true},
      {1.5f, kFirstContact, true},
      // Coincident faces touch.
      {2.0f, 0, true},
      {2.0f, kFirstContact, true},
      {2.001f, 0, false},
  };
  for (const Case& c : cases) {
    CubePair p;
    ASSERT_EQ(p.collide(c.shift, c.flag), kCollideOk);
    EXPECT_EQ(p.context.contacts > 0, c.touch) << c.shift;
    if (c.touch && c.flag == kFirstContact) {
      EXPECT_EQ(p.context.contacts, 1) << c.shift;
    }
    if (c.touch && c.flag != kFirstContact) {
      EXPECT_GT(p.context.contacts, 1) << c.shift;
    }
    EXPECT_GT(p.context.boxTests, 0);
  }
}

TEST(CollisionQuery, ScaleAndRotationPlaceTheModels) {
  CubePair p;
  const float c = std::sqrt(0.5f);
  const Mat3 turned{{{c, -c, 0}, {c, c, 0}, {0, 0, 1}}};
  // Turned 45 degrees, cube 2 reaches sqrt(2) from its centre along x.
  EXPECT_EQ(p.collide(2.4f, 0, turned), kCollideOk);
  EXPECT_GT(p.context.contacts, 0);
  EXPECT_EQ(p.collide(2.42f, 0, turned), kCollideOk);
  EXPECT_EQ(p.context.contacts, 0);
  // Cube 2 at scale 3 spans 3 around its centre.
  EXPECT_EQ(
      CollideModels(p.context, kIdentity3, kZero, 1, *p.a, kIdentity3, {3.9f, 0, 0}, 3, *p.b, 0),
      kCollideOk);
  EXPECT_GT(p.context.contacts, 0);
  EXPECT_EQ(
      CollideModels(p.context, kIdentity3, kZero, 1, *p.a, kIdentity3, {4.1f, 0, 0}, 3, *p.b, 0),
      kCollideOk);
  EXPECT_EQ(p.context.contacts, 0);
  // Scales that are not positive numbers place nothing.
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(CollideModels(p.context, kIdentity3, kZero, bad, *p.a, kIdentity3, kZero, 1, *p.b, 0),
              kCollideOk);
    EXPECT_EQ(p.context.contacts, 0);
  }
}

TEST(CollisionQuery, ContactPointsAreCentroidsInTheirModels) {
  CollisionContext context;
  auto a = Build(context, {{0, {0, 0, 0}, {3, 0, 0}, {0, 3, 0}}});
  auto b = Build(context, {{0, {-1, -1, -1}, {-1, -1, 2}, {2, 2, -1}}});
  // Model 2 moved by (1, 1, 0) and doubled.
  ASSERT_EQ(CollideModels(context, kIdentity3, kZero, 1, *a, kIdentity3, {1, 1, 0}, 0.5f, *b, 0),
            kCollideOk);
  ASSERT_EQ(context.contacts, 1);
  EXPECT_EQ(context.point1, (Vec3{1, 1, 0}));
  EXPECT_EQ(context.point2, (Vec3{0, 0, 0}));
}

TEST(CollisionQuery, UnbuiltModelIsRefusedAndTouchesNothing) {
  CubePair p;
  ASSERT_EQ(p.collide(1.5f, 0), kCollideOk);
  const Snapshot before = Take(p.context);
  auto open = CreateCollisionModel(p.context);
  AddCollisionTriangle(*open, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0);
  EXPECT_EQ(CollideModels(p.context, kIdentity3, kZero, 1, *open, kIdentity3, kZero, 1, *p.b, 2),
            kCollideNotBuilt);
  EXPECT_EQ(CollideModelsUnit(p.context, kIdentity3, kZero, *p.a, kIdentity3, kZero, *open, 0),
            kCollideNotBuilt);
  EXPECT_EQ(Take(p.context), before);
  EXPECT_EQ(CollisionContactCount(p.context), before.contacts);
}

// A probe along model 2's z axis against walls at several heights.
struct ProbeScene {
  CollisionContext context;
  CollisionModelPtr walls, probe;
  explicit ProbeScene(std::vector<float> heights) {
    std::vector<CollisionTriangle> tris;
    int32_t id = 0;
    for (float z : heights) {
      tris.push_back({id++, {-1, -1, z}, {1, -1, z}, {1, 1, z}});
      tris.push_back({id++, {-1, -1, z}, {1, 1, z}, {-1, 1, z}});
    }
    walls = Build(context, tris);
    // Two crossed triangles from z = -10 to z = 10 around the z axis.
    probe = Build(context, {{0, {0, 0.1f, -10}, {0, -0.1f, -10}, {0, 0, 10}},
                            {1, {0.1f, 0, 10}, {-0.1f, 0, 10}, {0, 0, -10}}});
  }
  int collide(uint32_t mode, int32_t limit, float depthLimit, float* best) {
    return CollideModelsEx(context, kIdentity3, kZero, 1, *walls, kIdentity3, kZero, 1, *probe,
                           mode, limit, depthLimit, best);
  }
};

TEST(CollisionQuery, DepthLimitKeepsOnlyContactsWithin) {
  struct Case {
    std::vector<float> heights;
    float limit;
    int contacts;
  };
  const Case cases[] = {
      // Both probe triangles pass through both triangles of a wall at the
      // axis: four pairs a wall.
      {{0}, 0, 4},         // depth 0 within a limit of 0
      {{0.5f}, 0, 0},      // limit 0: only depth 0 survives
      {{-3}, 3.9f, 4},     // the limit truncated to 3, |-3| within
      {{-3.5f}, 3.9f, 0},  // beyond 3
      {{2, 7}, 5, 4},
  };
  for (const Case& c : cases) {
    ProbeScene s(c.heights);
    ASSERT_EQ(s.collide(kModeDepthLimit, 0, c.limit, nullptr), kCollideOk);
    EXPECT_EQ(s.context.contacts, c.contacts) << c.heights[0];
    EXPECT_EQ(s.context.depthLimit, int32_t(c.limit));
    if (c.contacts > 0) {
      EXPECT_EQ(s.context.point2[0], 0.0f);
    }
  }
}

TEST(CollisionQuery, NearestModeKeepsOnlyNearerContacts) {
  ProbeScene s({5, 3, 8, -9});
  float best = 1e30f;
  ASSERT_EQ(s.collide(kModeNearest | kModeDepthLimit, 8, 20, &best), kCollideOk);
  EXPECT_EQ(best, -9.0f);
  EXPECT_EQ(s.context.point2, (Vec3{0, 0, -9}));
  EXPECT_LE(s.context.contacts, 8);
  // Only ahead of the best so far: nothing is nearer than -9 now.
  ASSERT_EQ(s.collide(kModeNearest | kModeDepthLimit, 8, 20, &best), kCollideOk);
  EXPECT_EQ(s.context.contacts, 0);
  // The contact limit stops the descent.
  best = 1e30f;
  ASSERT_EQ(s.collide(kModeNearest, 1, 0, &best), kCollideOk);
  EXPECT_EQ(s.context.contacts, 1);
  // The mode word stays for plain queries until set again.
  best = 1e30f;
  ASSERT_EQ(
      CollideModels(s.context, kIdentity3, kZero, 1, *s.walls, kIdentity3, kZero, 1, *s.probe, 0),
      kCollideOk);
  EXPECT_EQ(s.context.contacts, 1);
  // A limit reached before the descent stops it before its first box test.
  ASSERT_EQ(s.collide(kModeNearest, 0, 0, &best), kCollideOk);
  EXPECT_EQ(s.context.contacts, 0);
  EXPECT_EQ(s.context.boxTests, 0);
}

}  // namespace
}  // namespace collision
