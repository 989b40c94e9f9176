// The query: both trees descended at once, box pairs dropped by the
// separating-axis test, triangle pairs tested at the leaves.
//
// The descent keeps its pending box pairs on an explicit stack (the
// context's scratch), in the order a recursion that visits the second
// child first would take them: trees of degenerate soups can be as deep as
// they have triangles.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "collision/collision_model.h"
#include "collision/held_memory.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"

namespace collision {
namespace {

bool UsableScale(float s) { return s > 0.0f && std::isfinite(s); }

// Counters saturate rather than wrap on enormous queries.
void Count(int32_t& counter) {
  if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}

Vec3 Centroid(const Vec3& a, const Vec3& b, const Vec3& c) {
  return {(a[0] + b[0] + c[0]) / 3.0f, (a[1] + b[1] + c[1]) / 3.0f, (a[2] + b[2] + c[2]) / 3.0f};
}

// The height at which the plane of the carried triangle (p, normal n)
// meets model 2's z axis, kept within the triangle's own heights; the mean
// height when the plane is (nearly) parallel to that axis.
float DepthOf(const Vec3& n, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
  if (std::fabs(n[2]) > 1e-8f) {
    float depth = Dot(n, p1) / n[2];
    const float lo = std::fmin(std::fmin(p1[2], p2[2]), p3[2]);
    const float hi = std::fmax(std::fmax(p1[2], p2[2]), p3[2]);
    if (depth < lo) depth = lo;
    if (depth > hi) depth = hi;
    return depth;
  }
  return (p1[2] + p2[2] + p3[2]) / 3.0f;
}

template <class P>
void TestTriangles(CollisionContext& context, const CollisionTriangle& t1,
                   const CollisionTriangle& t2) {
  const Vec3 p1 = P::ScaledMulVectorAdd(context.ms, context.mR, t1.p1, context.mT);
  const Vec3 p2 = P::ScaledMulVectorAdd(context.ms, context.mR, t1.p2, context.mT);
  const Vec3 p3 = P::ScaledMulVectorAdd(context.ms, context.mR, t1.p3, context.mT);
  Count(context.triangleTests);
  Vec3 n;
  if (TriangleContact(p1, p2, p3, t2.p1, t2.p2, t2.p3, n) == 0) return;

  if ((context.mode & (kModeNearest | kModeDepthLimit)) == 0) {
    context.point2 = Centroid(t2.p1, t2.p2, t2.p3);
  } else {
    const float depth = DepthOf(n, p1, p2, p3);
    // Written so that a NaN depth (from NaN vertices) is always ignored.
    if ((context.mode & kModeDepthLimit) != 0 &&
        !(std::fabs(depth) <= static_cast<float>(context.depthLimit)))
      return;
    if ((context.mode & kModeNearest) != 0 && context.bestDepth != nullptr) {
      if (!(depth < *context.bestDepth)) return;
      *context.bestDepth = depth;
    }
    context.point2 = {0.0f, 0.0f, depth};
  }
  context.point1 = Centroid(t1.p1, t1.p2, t1.p3);
  Count(context.contacts);
}

// R, T: box 2 in box 1's frame; s: model 2's scale relative to model 1's.
template <class P>
void Descend(CollisionContext& context, const CollisionModel& model1, const CollisionModel& model2,
             const Mat3& R, const Vec3& T, float s) {
  // The stack grows by hand: a push is then one store, not a call.
  auto& stack = context.pairStack;
  if (stack.size() < 64) stack.resize(64);
  size_t top = 0;
  const auto push = [&stack, &top](const CollisionContext::PairItem& item) {
    if (top == stack.size()) stack.resize(2 * top);
    stack[top++] = item;
  };
  push({0, 0, R, T});
  const bool capped = (context.mode & kModeNearest) != 0;
  while (top > 0) {
    const CollisionContext::PairItem v = stack[--top];
    if (context.firstContact && context.contacts > 0) break;
    if (capped && context.contacts >= context.contactLimit) break;

    Count(context.boxTests);
    const CollisionBox& b1 = model1.boxes[v.b1];
    const CollisionBox& b2 = model2.boxes[v.b2];
    const Vec3 half2{s * b2.d[0], s * b2.d[1], s * b2.d[2]};
#if defined(__SSE2__)
    if constexpr (std::is_same_v<P, VectorProducts>) {
      if (ObbDisjointVector(v.R, v.T, b1.d, half2) != 0) continue;
    } else
#endif
    if (ObbDisjoint(v.R, v.T, b1.d, half2) != 0) continue;

    if (b1.isLeaf() && b2.isLeaf()) {
      TestTriangles<P>(context, model1.triangles[b1.triangle], model2.triangles[b2.triangle]);
      continue;
    }
    // Open the larger box (by first half size, as stored); pushed first
    // child first, so that the second is visited first.
    if (b1.isLeaf() || (!b2.isLeaf() && b1.d[0] <= b2.d[0])) {
      for (int32_t c = b2.firstChild; c <= b2.firstChild + 1; ++c) {
        const CollisionBox& child = model2.boxes[c];
        push({v.b1, c, P::MulMatrix(v.R, child.R), P::ScaledMulVectorAdd(s, v.R, child.T, v.T)});
      }
    } else {
      for (int32_t c = b1.firstChild; c <= b1.firstChild + 1; ++c) {
        const CollisionBox& child = model1.boxes[c];
        push({c, v.b2, P::MulMatrix3(child.R, v.R),
              P::MulTransposedVector(child.R, Sub(v.T, child.T))});
      }
    }
  }
}

template <class P>
void Run(CollisionContext& context, const Mat3& R1, const Vec3& T1, float s1,
         const CollisionModel& model1, const Mat3& R2, const Vec3& T2, float s2,
         const CollisionModel& model2) {
  const CollisionBox& root1 = model1.boxes[0];
  const CollisionBox& root2 = model2.boxes[0];
  const Mat3 R1p = P::MulMatrix(R1, root1.R);
  const Vec3 T1p = P::ScaledMulVectorAdd(s1, R1, root1.T, T1);
  const Mat3 R2p = P::MulMatrix(R2, root2.R);
  const Vec3 T2p = P::ScaledMulVectorAdd(s2, R2, root2.T, T2);
  const Mat3 R = P::MulMatrix3(R1p, R2p);
  const Vec3 T = P::ScaledMulTransposedVector(1.0f / s1, R1p, Sub(T2p, T1p));

  context.mR = P::MulMatrix3(R2, R1);
  context.mT = P::ScaledMulTransposedVector(1.0f / s2, R2, Sub(T1, T2));
  context.ms = s1 / s2;
  Descend<P>(context, model1, model2, R, T, s2 / s1);
}

}  // namespace

int CollideModels(CollisionContext& context, const Mat3& R1, const Vec3& T1, float s1,
                  const CollisionModel& model1, const Mat3& R2, const Vec3& T2, float s2,
                  const CollisionModel& model2, int contactFlag) {
  EnsureInitialised(context);
  if (model1.buildState != BuildState::Built || model2.buildState != BuildState::Built)
    return kCollideNotBuilt;
  context.firstContact = contactFlag == kFirstContact;
  context.boxTests = context.triangleTests = context.contacts = 0;
  // A zero, negative or endless scale would carry one model into the other
  // as NaN, which every test reads as overlap.
  if (!UsableScale(s1) || !UsableScale(s2)) return kCollideOk;
  if (foundation::MathSimdEnabled())
    Run<VectorProducts>(context, R1, T1, s1, model1, R2, T2, s2, model2);
  else
    Run<PlainProducts>(context, R1, T1, s1, model1, R2, T2, s2, model2);
  return kCollideOk;
}

int CollideModelsUnit(CollisionContext& context, const Mat3& R1, const Vec3& T1,
                      const CollisionModel& model1, const Mat3& R2, const Vec3& T2,
                      const CollisionModel& model2, int contactFlag) {
  return CollideModels(context, R1, T1, 1.0f, model1, R2, T2, 1.0f, model2, contactFlag);
}

int CollideModelsEx(CollisionContext& context, const Mat3& R1, const Vec3& T1, float s1,
                    const CollisionModel& model1, const Mat3& R2, const Vec3& T2, float s2,
                    const CollisionModel& model2, uint32_t mode, int32_t contactLimit,
                    float depthLimit, float* bestDepth) {
  EnsureInitialised(context);
  context.mode = mode;
  context.contactLimit = contactLimit;
  context.depthLimit = foundation::TruncToInt32(depthLimit);
  context.bestDepth = bestDepth;
  return CollideModels(context, R1, T1, s1, model1, R2, T2, s2, model2,
                       static_cast<int>(mode & ~(kModeNearest | kModeDepthLimit)));
}

}  // namespace collision
