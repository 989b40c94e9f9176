// The tree query against the plain loop over every triangle pair: seeded
// random soups at random rotations, translations and scales, most of them
// placed at the edge of reach, answered on both product paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "collision/collision_model.h"
#include "collision/test_shapes.h"
#include "foundation/math_tables.h"

namespace collision {
namespace {

using test_shapes::Between;

constexpr int kShards = 10;
constexpr int kPairsPerShard = 50;

int32_t LogUniform(foundation::RandomGenerator& g, float lo, float hi) {
  return static_cast<int32_t>(std::exp(Between(g, std::log(lo), std::log(hi))));
}

struct Placement {
  Mat3 R;
  Vec3 T;
  float s;
};

struct Answer {
  int32_t contacts = 0, boxTests = 0, triangleTests = 0, firstContacts = 0;
  Vec3 point1{}, point2{};
  // The nearest contacts with a contact limit: the counters, the last
  // contact's depth point and the best depth.
  int32_t nearest[3] = {};
  Vec3 nearestPoint2{};
  float bestDepth = 0;
  int32_t bruteForce = 0;
  std::vector<CollisionBox> tree1, tree2;
};

std::vector<CollisionBox> TreeOf(const CollisionModel& m) {
  return {m.boxes, m.boxes + m.boxCapacity};
}

Answer Solve(const std::vector<CollisionTriangle>& soup1, const Placement& p1,
             const std::vector<CollisionTriangle>& soup2, const Placement& p2, bool bruteForce) {
  CollisionContext context;
  auto m1 = test_shapes::Build(context, soup1);
  auto m2 = test_shapes::Build(context, soup2);
  EXPECT_TRUE(m1 && m2);
  Answer a;
  if (!m1 || !m2) return a;
  a.tree1 = TreeOf(*m1);
  a.tree2 = TreeOf(*m2);
  EXPECT_EQ(CollideModels(context, p1.R, p1.T, p1.s, *m1, p2.R, p2.T, p2.s, *m2, 0), kCollideOk);
  a.contacts = context.contacts;
  a.boxTests = context.boxTests;
  a.triangleTests = context.triangleTests;
  a.point1 = context.point1;
  a.point2 = context.point2;
  if (bruteForce) {
    // Every pair, with model 1's triangles carried as the query carries
    // them.
    for (const CollisionTriangle& t : soup1) {
      const Vec3 q1 = ScaledMulVectorAdd(context.ms, context.mR, t.p1, context.mT);
      const Vec3 q2 = ScaledMulVectorAdd(context.ms, context.mR, t.p2, context.mT);
      const Vec3 q3 = ScaledMulVectorAdd(context.ms, context.mR, t.p3, context.mT);
      Vec3 n;
      for (const CollisionTriangle& u : soup2)
        a.bruteForce += TriangleContact(q1, q2, q3, u.p1, u.p2, u.p3, n);
    }
  }
  EXPECT_EQ(CollideModels(context, p1.R, p1.T, p1.s, *m1, p2.R, p2.T, p2.s, *m2, kFirstContact),
            kCollideOk);
  a.firstContacts = context.contacts;
  a.bestDepth = 1e30f;
  EXPECT_EQ(CollideModelsEx(context, p1.R, p1.T, p1.s, *m1, p2.R, p2.T, p2.s, *m2,
                            kModeNearest | kModeDepthLimit, 3, 1e9f, &a.bestDepth),
            kCollideOk);
  a.nearest[0] = context.contacts;
  a.nearest[1] = context.boxTests;
  a.nearest[2] = context.triangleTests;
  a.nearestPoint2 = context.point2;
  m1.reset();
  m2.reset();
  EXPECT_EQ(context.bytesHeld, 0);
  return a;
}

class CollisionBruteForce : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { foundation::InitMathTables(); }
};

TEST_P(CollisionBruteForce, TreeAnswersEqualTheAllPairsLoop) {
  foundation::RandomGenerator g{static_cast<uint32_t>(9001 + GetParam())};
  int touching = 0;
  for (int pair = 0; pair < kPairsPerShard; ++pair) {
    const float extent1 = Between(g, 0.03f, 0.3f), extent2 = Between(g, 0.03f, 0.3f);
    const auto soup1 = test_shapes::RandomSoup(g, LogUniform(g, 10, 2000), extent1);
    const auto soup2 = test_shapes::RandomSoup(g, LogUniform(g, 10, 2000), extent2);
    Placement p1{test_shapes::RandomRotation(g), {}, std::exp(Between(g, -3, 6))};
    Placement p2{test_shapes::RandomRotation(g), {}, std::exp(Between(g, -3, 6))};
    // Translations within a few model sizes: the tree places box pairs by
    // chained relative transforms and the loop by one direct transform, so
    // they round differently by about one unit in the last place of the
    // translation, which must stay below the boxes' margin of 1e-6 of
    // their sizes for the two to agree on contacts that deep.
    for (float& c : p1.T) c = Between(g, -8, 8) * p1.s;
    Vec3 u;
    do {
      u = {Between(g, -1, 1), Between(g, -1, 1), Between(g, -1, 1)};
    } while (Dot(u, u) > 1 || Dot(u, u) < 1e-2f);
    const float len = std::sqrt(Dot(u, u));
    if (Between(g, 0, 1) < 0.7f) {
      // Near touching: a triangle of each soup brought within about one
      // triangle size of each other.
      const CollisionTriangle& t1 = soup1[size_t(Between(g, 0, 1) * float(soup1.size()))];
      const CollisionTriangle& t2 = soup2[size_t(Between(g, 0, 1) * float(soup2.size()))];
      const Vec3 c1 = PlainProducts::ScaledMulVectorAdd(p1.s, p1.R, t1.p1, p1.T);
      const Vec3 c2 = PlainProducts::ScaledMulVectorAdd(p2.s, p2.R, t2.p1, Vec3{});
      const float gap = std::max(p1.s * extent1, p2.s * extent2) * Between(g, 0, 2.5f);
      for (int i = 0; i < 3; ++i) p2.T[i] = c1[i] - c2[i] + u[i] / len * gap;
    } else {
      // Anywhere from overlapping to clear.
      const float reach = (p1.s + p2.s) * Between(g, 0.0f, 1.3f);
      for (int i = 0; i < 3; ++i) p2.T[i] = p1.T[i] + u[i] / len * reach;
    }

    foundation::SetMathSimd(false);
    const Answer plain = Solve(soup1, p1, soup2, p2, true);
    SCOPED_TRACE(::testing::Message() << "pair " << pair << ": " << soup1.size() << " x "
                                      << soup2.size() << " triangles");
    EXPECT_EQ(plain.contacts, plain.bruteForce);
    EXPECT_EQ(plain.firstContacts, plain.bruteForce > 0 ? 1 : 0);
    EXPECT_LE(plain.triangleTests, int64_t(soup1.size()) * int64_t(soup2.size()));
    touching += plain.bruteForce > 0;

    if (foundation::MathSimdAvailable()) {
      foundation::SetMathSimd(true);
      const Answer vector = Solve(soup1, p1, soup2, p2, false);
      EXPECT_EQ(vector.contacts, plain.contacts);
      EXPECT_EQ(vector.firstContacts, plain.firstContacts);
      EXPECT_EQ(vector.boxTests, plain.boxTests);
      EXPECT_EQ(std::memcmp(&vector.point1, &plain.point1, sizeof(Vec3)), 0);
      EXPECT_EQ(std::memcmp(&vector.point2, &plain.point2, sizeof(Vec3)), 0);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(vector.nearest[i], plain.nearest[i]) << i;
      EXPECT_EQ(std::memcmp(&vector.nearestPoint2, &plain.nearestPoint2, sizeof(Vec3)), 0);
      EXPECT_EQ(std::memcmp(&vector.bestDepth, &plain.bestDepth, sizeof(float)), 0);
      ASSERT_EQ(vector.tree1.size(), plain.tree1.size());
      EXPECT_EQ(std::memcmp(vector.tree1.data(), plain.tree1.data(),
                            sizeof(CollisionBox) * plain.tree1.size()),
                0);
      EXPECT_EQ(std::memcmp(vector.tree2.data(), plain.tree2.data(),
                            sizeof(CollisionBox) * plain.tree2.size()),
                0);
    }
  }
  // Both answers are well represented in every shard.
  EXPECT_GT(touching, kPairsPerShard / 5);
  EXPECT_LT(touching, kPairsPerShard * 4 / 5);
}

INSTANTIATE_TEST_SUITE_P(Shards, CollisionBruteForce, ::testing::Range(0, kShards));

}  // namespace
}  // namespace collision
