// The query: both trees descended at once, box pairs dropped by the
// separating-axis test, triangle pairs tested at the leaves.
//
// The descent keeps its pending box pairs on an explicit stack (the
// context's scratch), in the order a recursion that visits the second
// child first would take them: trees of degenerate soups can be as deep as
// they have triangles.

#include <algorithm>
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

// The stack grows by hand: a push is then one store, not a call.
class PairStack {
 public:
  explicit PairStack(std::vector<CollisionContext::PairItem>& items) : items_(items) {
    if (items_.size() < 64) items_.resize(64);
  }
  bool empty() const { return top_ == 0; }
  CollisionContext::PairItem& push() {
    if (top_ == items_.size()) items_.resize(2 * top_);
    return items_[top_++];
  }
  const CollisionContext::PairItem& pop() { return items_[--top_]; }
#if defined(__SSE2__)
  void push(int32_t b1, int32_t b2, const __m128* rows, __m128 t) {
    CollisionContext::PairItem& item = push();
    _mm_store_ps(item.R[0], rows[0]);
    _mm_store_ps(item.R[1], rows[1]);
    _mm_store_ps(item.R[2], rows[2]);
    _mm_store_ps(item.T, t);
    item.b1 = b1;
    item.b2 = b2;
  }
#endif

 private:
  std::vector<CollisionContext::PairItem>& items_;
  size_t top_ = 0;
};

void Store(CollisionContext::PairItem& item, int32_t b1, int32_t b2, const Mat3& R, const Vec3& T) {
  for (int i = 0; i < 3; ++i) item.R[i][3] = 0.0f;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) item.R[i][j] = R[i][j];
  for (int i = 0; i < 3; ++i) item.T[i] = T[i];
  item.T[3] = 0.0f;
  item.b1 = b1;
  item.b2 = b2;
}

// R, T: box 2 in box 1's frame; s: model 2's scale relative to model 1's.
template <class P>
void Descend(CollisionContext& context, const CollisionModel& model1, const CollisionModel& model2,
             const Mat3& rootR, const Vec3& rootT, float s) {
  PairStack stack(context.pairStack);
  Store(stack.push(), 0, 0, rootR, rootT);
  const bool capped = (context.mode & kModeNearest) != 0;
  while (!stack.empty()) {
    const CollisionContext::PairItem& v = stack.pop();
    if (context.firstContact && context.contacts > 0) break;
    if (capped && context.contacts >= context.contactLimit) break;
    const Mat3 R{{{v.R[0][0], v.R[0][1], v.R[0][2]},
                  {v.R[1][0], v.R[1][1], v.R[1][2]},
                  {v.R[2][0], v.R[2][1], v.R[2][2]}}};
    const Vec3 T{v.T[0], v.T[1], v.T[2]};
    const int32_t i1 = v.b1, i2 = v.b2;

    Count(context.boxTests);
    const CollisionBox& b1 = model1.boxes[i1];
    const CollisionBox& b2 = model2.boxes[i2];
    const Vec3 half2{s * b2.d[0], s * b2.d[1], s * b2.d[2]};
    if (ObbDisjoint(R, T, b1.d, half2) != 0) continue;

    if (b1.isLeaf() && b2.isLeaf()) {
      TestTriangles<P>(context, model1.triangles[b1.triangle], model2.triangles[b2.triangle]);
      continue;
    }
    // Open the larger box (by first half size, as stored); pushed first
    // child first, so that the second is visited first.
    if (b1.isLeaf() || (!b2.isLeaf() && b1.d[0] <= b2.d[0])) {
      for (int32_t c = b2.firstChild; c <= b2.firstChild + 1; ++c) {
        const CollisionBox& child = model2.boxes[c];
        Store(stack.push(), i1, c, P::MulMatrix(R, child.R),
              P::ScaledMulVectorAdd(s, R, child.T, T));
      }
    } else {
      for (int32_t c = b1.firstChild; c <= b1.firstChild + 1; ++c) {
        const CollisionBox& child = model1.boxes[c];
        Store(stack.push(), c, i2, P::MulMatrix3(child.R, R),
              P::MulTransposedVector(child.R, Sub(T, child.T)));
      }
    }
  }
}

#if defined(__SSE2__)
namespace lanes {

template <int i>
inline __m128 Splat(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(i, i, i, i));
}

// Three floats from memory; the fourth lane, whatever follows them in
// their record, is cleared.
inline __m128 Load3(const float* f) {
  return _mm_and_ps(_mm_loadu_ps(f), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}

// x0 r0 + x1 r1 + x2 r2 with x the lanes of v, summed left to right.
inline __m128 Combine(__m128 v, __m128 r0, __m128 r1, __m128 r2) {
  __m128 sum = _mm_mul_ps(Splat<0>(v), r0);
  sum = _mm_add_ps(sum, _mm_mul_ps(Splat<1>(v), r1));
  return _mm_add_ps(sum, _mm_mul_ps(Splat<2>(v), r2));
}

// m_0i x0 + m_1i x1 + m_2i x2, m given by its rows r0, r1, r2: column i
// of m as the weights of Combine.
template <int i>
inline __m128 CombineColumn(__m128 r0, __m128 r1, __m128 r2, const __m128* x) {
  __m128 sum = _mm_mul_ps(Splat<i>(r0), x[0]);
  sum = _mm_add_ps(sum, _mm_mul_ps(Splat<i>(r1), x[1]));
  return _mm_add_ps(sum, _mm_mul_ps(Splat<i>(r2), x[2]));
}

// The axis A_i x B_j, j in the lanes: ObbDisjointVector's edge test.
template <int i>
inline __m128 EdgeAxesSeparate(const __m128* rows, const __m128* absRows, __m128 t, __m128 a,
                             __m128 hm, __m128 hn) {
  constexpr int k = (i + 1) % 3, l = (i + 2) % 3;
  const __m128 distance = sse::Abs(
      _mm_sub_ps(_mm_mul_ps(Splat<l>(t), rows[k]), _mm_mul_ps(Splat<k>(t), rows[l])));
  __m128 r = _mm_add_ps(_mm_mul_ps(Splat<k>(a), absRows[l]), _mm_mul_ps(Splat<l>(a), absRows[k]));
  r = _mm_add_ps(r, _mm_mul_ps(hm, sse::Shuffle<2, 0, 1>(absRows[i])));
  r = _mm_add_ps(r, _mm_mul_ps(hn, sse::Shuffle<1, 2, 0>(absRows[i])));
  return _mm_cmpgt_ps(distance, r);
}

// Whether ObbDisjoint finds a separating axis, with the rotation's rows,
// the centre and both half sizes in registers (their fourth lanes zero).
// Each comparison is ObbDisjoint's, to the bit; as only whether some axis
// separates matters here, A's three face axes go first, B's next, then the
// edges.
inline bool Separated(const __m128* rows, __m128 t, __m128 a, __m128 h) {
  const __m128 eps = _mm_set1_ps(0.000001f);
  const __m128 absRows[3] = {_mm_add_ps(sse::Abs(rows[0]), eps),
                             _mm_add_ps(sse::Abs(rows[1]), eps),
                             _mm_add_ps(sse::Abs(rows[2]), eps)};
  __m128 c0 = absRows[0], c1 = absRows[1], c2 = absRows[2], c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  __m128 radius = _mm_add_ps(a, _mm_mul_ps(Splat<0>(h), c0));
  radius = _mm_add_ps(radius, _mm_mul_ps(Splat<1>(h), c1));
  radius = _mm_add_ps(radius, _mm_mul_ps(Splat<2>(h), c2));
  if ((_mm_movemask_ps(_mm_cmpgt_ps(sse::Abs(t), radius)) & 7) != 0) return true;
  const __m128 projected = Combine(t, rows[0], rows[1], rows[2]);
  radius = _mm_add_ps(h, _mm_mul_ps(Splat<0>(a), absRows[0]));
  radius = _mm_add_ps(radius, _mm_mul_ps(Splat<1>(a), absRows[1]));
  radius = _mm_add_ps(radius, _mm_mul_ps(Splat<2>(a), absRows[2]));
  if ((_mm_movemask_ps(_mm_cmpgt_ps(sse::Abs(projected), radius)) & 7) != 0) return true;
  const __m128 hm = sse::Shuffle<1, 2, 0>(h), hn = sse::Shuffle<2, 0, 1>(h);
  __m128 out = EdgeAxesSeparate<0>(rows, absRows, t, a, hm, hn);
  out = _mm_or_ps(out, EdgeAxesSeparate<1>(rows, absRows, t, a, hm, hn));
  out = _mm_or_ps(out, EdgeAxesSeparate<2>(rows, absRows, t, a, hm, hn));
  return (_mm_movemask_ps(out) & 7) != 0;
}

}  // namespace lanes

// The descent above with the pair's rotation and centre kept in
// registers: every product is the one VectorProducts forms, so the pairs,
// their order and every answer are the same. The second child of an
// opened box, visited next, is never stored.
template <>
void Descend<VectorProducts>(CollisionContext& context, const CollisionModel& model1,
                             const CollisionModel& model2, const Mat3& rootR, const Vec3& rootT,
                             float s) {
  using lanes::Load3;
  PairStack stack(context.pairStack);
  const __m128 scale = _mm_set1_ps(s);
  const bool capped = (context.mode & kModeNearest) != 0;
  const CollisionBox* const boxes1 = model1.boxes;
  const CollisionBox* const boxes2 = model2.boxes;
  // Only a triangle test changes the contacts, so whether to stop is
  // asked before the first pair and after each triangle test.
  const auto stop = [&context, capped] {
    return (context.firstContact && context.contacts > 0) ||
           (capped && context.contacts >= context.contactLimit);
  };
  if (stop()) return;
  int64_t boxTests = 0;
  int32_t i1 = 0, i2 = 0;
  __m128 rows[3] = {sse::Row(rootR, 0), sse::Row(rootR, 1), sse::Row(rootR, 2)};
  __m128 t = sse::Load(rootT[0], rootT[1], rootT[2]);
  for (;;) {
    ++boxTests;
    const CollisionBox& b1 = boxes1[i1];
    const CollisionBox& b2 = boxes2[i2];
    bool next = lanes::Separated(rows, t, Load3(b1.d.data()), _mm_mul_ps(scale, Load3(b2.d.data())));
    if (!next && b1.isLeaf() && b2.isLeaf()) {
      TestTriangles<VectorProducts>(context, model1.triangles[b1.triangle],
                                    model2.triangles[b2.triangle]);
      if (stop()) break;
      next = true;
    }
    if (next) {
      if (stack.empty()) break;
      const CollisionContext::PairItem& v = stack.pop();
      i1 = v.b1;
      i2 = v.b2;
      rows[0] = _mm_load_ps(v.R[0]);
      rows[1] = _mm_load_ps(v.R[1]);
      rows[2] = _mm_load_ps(v.R[2]);
      t = _mm_load_ps(v.T);
      continue;
    }
    // Open the larger box (by first half size, as stored); the first
    // child waits on the stack, the second is visited next.
    __m128 childRows[2][3], childT[2];
    if (b1.isLeaf() || (!b2.isLeaf() && b1.d[0] <= b2.d[0])) {
      // R c.R and s R c.T + T.
      __m128 c0 = rows[0], c1 = rows[1], c2 = rows[2], c3 = _mm_setzero_ps();
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      for (int g = 0; g < 2; ++g) {
        const CollisionBox& child = boxes2[b2.firstChild + g];
        const __m128 r0 = Load3(child.R[0].data()), r1 = Load3(child.R[1].data()),
                     r2 = Load3(child.R[2].data());
        for (int i = 0; i < 3; ++i) childRows[g][i] = lanes::Combine(rows[i], r0, r1, r2);
        childT[g] = _mm_add_ps(_mm_mul_ps(scale, lanes::Combine(Load3(child.T.data()), c0, c1, c2)), t);
      }
      stack.push(i1, b2.firstChild, childRows[0], childT[0]);
      i2 = b2.firstChild + 1;
    } else {
      // c.R^T R and c.R^T (T - c.T).
      for (int g = 0; g < 2; ++g) {
        const CollisionBox& child = boxes1[b1.firstChild + g];
        const __m128 r0 = Load3(child.R[0].data()), r1 = Load3(child.R[1].data()),
                     r2 = Load3(child.R[2].data());
        childT[g] = lanes::Combine(_mm_sub_ps(t, Load3(child.T.data())), r0, r1, r2);
        childRows[g][0] = lanes::CombineColumn<0>(r0, r1, r2, rows);
        childRows[g][1] = lanes::CombineColumn<1>(r0, r1, r2, rows);
        childRows[g][2] = lanes::CombineColumn<2>(r0, r1, r2, rows);
      }
      stack.push(b1.firstChild, i2, childRows[0], childT[0]);
      i1 = b1.firstChild + 1;
    }
    rows[0] = childRows[1][0];
    rows[1] = childRows[1][1];
    rows[2] = childRows[1][2];
    t = childT[1];
  }
  context.boxTests =
      static_cast<int32_t>(std::min<int64_t>(boxTests, std::numeric_limits<int32_t>::max()));
}
#endif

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
