// Building a model's tree of oriented boxes.
//
// Each inner box is oriented by the eigenvectors of the covariance of its
// triangles' area moments, its first axis the direction of greatest spread;
// its triangles are split by the side of the box's mean that their
// centroids fall on along that axis. The tree is built depth first, two
// siblings at a time, with an explicit stack, so that a degenerate soup (a
// split of one triangle from the rest at every level) cannot exhaust the
// call stack; boxes are numbered in the order a recursive build would give
// them.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "collision/collision_model.h"
#include "collision/held_memory.h"
#include "foundation/math_tables.h"

namespace collision {
namespace {

Vec3 Scaled(const Vec3& v, float length) { return {v[0] / length, v[1] / length, v[2] / length}; }

// v scaled to unit length; false (and v unchanged) when its length is zero
// or not finite.
bool Normalise(Vec3& v) {
  const float length = std::sqrt(Dot(v, v));
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  v = Scaled(v, length);
  return true;
}

// A triangle's corners, kept beside its index and moment in the build's
// lists.
struct Corners {
  Vec3 p[3];
};

// The box's extent over the given corners: projected on R's columns,
// centred between the extremes, the centre carried back into the frame R
// is given in.
template <class P>
void FitBox(CollisionBox& box, const Corners* corners, int32_t count) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<P, VectorProducts>) {
    // Lane i of minps(c, lo) is c_i < lo_i ? c_i : lo_i, the plain code's
    // comparison, NaN included.
    const __m128 r0 = sse::Row(box.R, 0), r1 = sse::Row(box.R, 1), r2 = sse::Row(box.R, 2);
    const Vec3& start = corners[0].p[0];
    __m128 lo = sse::Combine(start[0], r0, start[1], r1, start[2], r2), hi = lo;
    for (int32_t t = 0; t < count; ++t)
      for (const Vec3& v : corners[t].p) {
        const __m128 c = sse::Combine(v[0], r0, v[1], r1, v[2], r2);
        lo = _mm_min_ps(c, lo);
        hi = _mm_max_ps(c, hi);
      }
    const __m128 half = _mm_set1_ps(0.5f);
    const Vec3 centre = sse::Store(_mm_mul_ps(_mm_add_ps(lo, hi), half));
    box.d = sse::Store(_mm_mul_ps(_mm_sub_ps(hi, lo), half));
    box.T = P::MulVector(box.R, centre);
    return;
  }
#endif
  Vec3 lo{}, hi{};
  bool first = true;
  for (int32_t t = 0; t < count; ++t) {
    for (const Vec3& v : corners[t].p) {
      const Vec3 c = P::MulTransposedVector(box.R, v);
      if (first) {
        lo = hi = c;
        first = false;
        continue;
      }
      for (int i = 0; i < 3; ++i) {
        if (c[i] < lo[i]) lo[i] = c[i];
        if (c[i] > hi[i]) hi[i] = c[i];
      }
    }
  }
  Vec3 centre;
  for (int i = 0; i < 3; ++i) {
    centre[i] = (lo[i] + hi[i]) * 0.5f;
    box.d[i] = (hi[i] - lo[i]) * 0.5f;
  }
  box.T = P::MulVector(box.R, centre);
}

// A leaf around one triangle: its first axis along the longest edge (ties
// go to the edge p3 - p1), the third along the normal.
template <class P>
void MakeLeaf(CollisionBox& box, const CollisionTriangle* triangles, int32_t index) {
  const CollisionTriangle& t = triangles[index];
  const Vec3 e0 = Sub(t.p1, t.p2), e1 = Sub(t.p2, t.p3), e2 = Sub(t.p3, t.p1);
  const float l0 = Dot(e0, e0), l1 = Dot(e1, e1), l2 = Dot(e2, e2);
  Vec3 first;
  if (l0 > l1)
    first = l0 > l2 ? e0 : e2;
  else
    first = l1 > l2 ? e1 : e2;
  Vec3 third = Cross(e0, e1);
  // A point or a line has no direction or no normal of its own; any
  // orthonormal frame then gives a box that holds it.
  if (!Normalise(first)) first = {1.0f, 0.0f, 0.0f};
  if (!Normalise(third)) {
    third =
        Cross(first, std::fabs(first[0]) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f});
    Normalise(third);
  }
  const Vec3 second = Cross(third, first);
  for (int r = 0; r < 3; ++r) box.R[r] = {first[r], second[r], third[r]};
  const Corners corners{{t.p1, t.p2, t.p3}};
  FitBox<P>(box, &corners, 1);
  box.firstChild = -1;
  box.triangle = index;
}

// An inner box's starting orientation and centre from its triangles'
// moments.
void Orient(CollisionBox& box, const MomentSum& sum) {
  box.T = MeanOf(sum);
  if (EigenSort(CovarianceOf(sum), box.R) > kEigenSweepLimit) box.R = kIdentity3;
}

// Boxes waiting for Orient. With vector products their eigen solutions
// are worked four at a time, side by side; every box is oriented before
// the build splits it.
template <class P>
class OrientQueue {
 public:
  explicit OrientQueue(CollisionBox* boxes) : boxes_(boxes) {}
  void add(int32_t box, const MomentSum& sum) {
    if constexpr (!std::is_same_v<P, VectorProducts>) {
      Orient(boxes_[box], sum);
    } else {
      boxes_[box].T = MeanOf(sum);
      covariances_[waiting_] = CovarianceOf(sum);
      ids_[waiting_++] = box;
      if (waiting_ == 4) flush();
    }
  }
  void flush() {
    if (waiting_ == 0) return;
    Mat3 orientations[4];
    int sweeps[4];
    EigenSortLanes(covariances_, waiting_, orientations, sweeps);
    for (int k = 0; k < waiting_; ++k)
      boxes_[ids_[k]].R = sweeps[k] > kEigenSweepLimit ? kIdentity3 : orientations[k];
    waiting_ = 0;
  }

 private:
  CollisionBox* boxes_;
  Mat3 covariances_[4];
  int32_t ids_[4];
  int waiting_ = 0;
};

// A triangle's moment as the build adds it up: the area, the
// area-weighted centroid (the products AccumulateMoment forms, formed
// once), the six distinct second moments, then the centroid the split
// compares. The sum's mirrored entries add the same values in the same
// order as the upper ones, so six are enough.
struct PackedMoment {
  float f[13];
  Vec3 mean() const { return {f[10], f[11], f[12]}; }
};
static_assert(sizeof(PackedMoment) == sizeof(TriangleMoment), "packed in place");

PackedMoment Packed(const TriangleMoment& t) {
  return {{t.area, t.area * t.mean[0], t.area * t.mean[1], t.area * t.mean[2], t.second[0][0],
           t.second[0][1], t.second[0][2], t.second[1][1], t.second[1][2], t.second[2][2], t.mean[0],
           t.mean[1], t.mean[2]}};
}

// MomentSum from the sums of the first ten entries of packed moments.
MomentSum Unpacked(const float* f) {
  MomentSum sum;
  sum.area = f[0];
  sum.weighted = {f[1], f[2], f[3]};
  sum.second = {{{f[4], f[5], f[6]}, {f[5], f[7], f[8]}, {f[6], f[8], f[9]}}};
  return sum;
}

// Running sums of packed moments, each entry added in the order given.
template <class P>
struct MomentAdder {
  float f[10] = {};
  void add(const PackedMoment& m) {
    for (int i = 0; i < 10; ++i) f[i] += m.f[i];
  }
  MomentSum sum() const { return Unpacked(f); }
};

#if defined(__SSE2__)
// Ten entries in three registers; the last two lanes hold the centroid's
// sums, which nothing reads.
template <>
struct MomentAdder<VectorProducts> {
  __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps(), c = _mm_setzero_ps();
  void add(const PackedMoment& m) {
    a = _mm_add_ps(a, _mm_loadu_ps(m.f));
    b = _mm_add_ps(b, _mm_loadu_ps(m.f + 4));
    c = _mm_add_ps(c, _mm_loadu_ps(m.f + 8));
  }
  MomentSum sum() const {
    float f[12];
    _mm_storeu_ps(f, a);
    _mm_storeu_ps(f + 4, b);
    _mm_storeu_ps(f + 8, c);
    return Unpacked(f);
  }
};
#endif

template <class P>
MomentSum SumOf(const PackedMoment* m, int32_t count) {
  MomentAdder<P> adder;
  for (int32_t i = 0; i < count; ++i) adder.add(m[i]);
  return adder.sum();
}

// An inner box to split.
struct BuildItem {
  int32_t box;
  int32_t start;  // first entry of the box's triangles in the index list
  int32_t count;
  int32_t firstChild;  // where its children go
};

// Inner boxes with the same parent, split together.
struct Siblings {
  BuildItem items[2];
  int count = 0;
};

// The index list with each entry's moment and corners beside it, swapped
// together: a box's moments and corners are read in list order from runs
// of memory instead of from all over the model.
struct Lists {
  int32_t* indices;
  PackedMoment* moments;
  Corners* corners;
  void swap(int32_t a, int32_t b) {
    std::swap(indices[a], indices[b]);
    std::swap(moments[a], moments[b]);
    std::swap(corners[a], corners[b]);
  }
};

// Makes the children of inner box b relative to it. A box's children are
// numbered after it, so going down through a range of boxes makes each box
// relative only after its own children have been placed by it.
template <class P>
void MakeChildrenRelative(CollisionBox* boxes, int32_t b) {
  const CollisionBox& box = boxes[b];
  if (box.isLeaf()) return;
  for (int32_t c = box.firstChild; c <= box.firstChild + 1; ++c) {
    CollisionBox& child = boxes[c];
    child.R = P::MulMatrix3(box.R, child.R);
    child.T = P::MulTransposedVector(box.R, Sub(child.T, box.T));
  }
}

// The split of boxes over their triangles, depth first from the families
// on a stack. With a subtree limit, a child of at most that many triangles
// is not split but handed back: its subtree owns a range of boxes and of
// the lists of its own, so it can be built anywhere, at any time, and come
// out the same.
template <class P>
class Splitter {
 public:
  Splitter(CollisionBox* boxes, const CollisionTriangle* triangles, const Lists& lists)
      : boxes_(boxes), triangles_(triangles), lists_(lists), orient_(boxes) {}

  OrientQueue<P>& orient() { return orient_; }

  // Splits the families on `stack` and every box below them, except the
  // subtrees of at most `subtreeLimit` triangles, which go to `subtrees`
  // (0: none do); each box split goes to `split` when that is given.
  void run(std::vector<Siblings>& stack, int32_t subtreeLimit, std::vector<BuildItem>* subtrees,
           std::vector<int32_t>* split) {
    const PackedMoment* const moments = lists_.moments;
    while (!stack.empty()) {
      const Siblings family = stack.back();
      stack.pop_back();
      Siblings children[2];
      for (int s = 0; s < family.count; ++s) {
        const BuildItem& item = family.items[s];
        if (split != nullptr) split->push_back(item.box);
        CollisionBox& box = boxes_[item.box];
        const int32_t start = item.start;
        const PackedMoment* m = moments + start;
        const int32_t k = item.count;

        const Vec3 axis = Column(box.R, 0);
        const float value = Dot(axis, box.T);
        MomentSum sum1, sum2;
        int32_t inFirst = 0;
        if (k == 2) {
          inFirst = 1;
          sum1 = SumOf<P>(m, 1);
          sum2 = SumOf<P>(m + 1, 1);
        } else {
          MomentAdder<P> first, second;
          for (int32_t i = 0; i < k; ++i) {
            if (Dot(axis, m[i].mean()) < value) {
              if (i != inFirst) lists_.swap(start + i, start + inFirst);
              first.add(m[inFirst]);
              ++inFirst;
            } else {
              second.add(m[i]);
            }
          }
          if (inFirst == 0 || inFirst == k) {
            // Every centroid on one side (identical triangles, say): halve.
            inFirst = k / 2;
            sum1 = SumOf<P>(m, inFirst);
            sum2 = SumOf<P>(m + inFirst, k - inFirst);
          } else {
            sum1 = first.sum();
            sum2 = second.sum();
          }
        }

        FitBox<P>(box, lists_.corners + start, k);
        const int32_t c = item.firstChild;
        box.firstChild = c;

        const int32_t starts[2] = {start, start + inFirst};
        const int32_t counts[2] = {inFirst, k - inFirst};
        const int32_t grandchildren[2] = {c + 2, c + 2 * inFirst};
        const MomentSum* sums[2] = {&sum1, &sum2};
        for (int g = 0; g < 2; ++g) {
          new (&boxes_[c + g]) CollisionBox();
          if (counts[g] == 1) {
            MakeLeaf<P>(boxes_[c + g], triangles_, lists_.indices[starts[g]]);
            continue;
          }
          orient_.add(c + g, *sums[g]);
          const BuildItem child{c + g, starts[g], counts[g], grandchildren[g]};
          if (counts[g] <= subtreeLimit)
            subtrees->push_back(child);
          else
            children[s].items[children[s].count++] = child;
        }
      }
      orient_.flush();
      for (int s = family.count - 1; s >= 0; --s)
        if (children[s].count > 0) stack.push_back(children[s]);
    }
  }

  // Builds the subtree under `item` (an oriented box) completely, its
  // children relative to their parents up to the item's own children.
  void buildSubtree(const BuildItem& item, std::vector<Siblings>& stack) {
    stack.push_back({{item}, 1});
    run(stack, 0, nullptr, nullptr);
    // The item's descendants fill the 2 count - 2 boxes from its first
    // child on.
    for (int32_t b = item.firstChild + 2 * item.count - 3; b >= item.firstChild; --b)
      MakeChildrenRelative<P>(boxes_, b);
    MakeChildrenRelative<P>(boxes_, item.box);
  }

 private:
  CollisionBox* boxes_;
  const CollisionTriangle* triangles_;
  Lists lists_;
  OrientQueue<P> orient_;
};

// Builds the subtrees on `threads` threads, the calling one among them;
// each thread takes the largest subtree left. When a thread cannot be
// started its share falls to the others.
template <class P>
void BuildSubtrees(CollisionBox* boxes, const CollisionTriangle* triangles, const Lists& lists,
                   std::vector<BuildItem>& subtrees, int threads) {
  std::sort(subtrees.begin(), subtrees.end(),
            [](const BuildItem& a, const BuildItem& b) { return a.count > b.count; });
  std::atomic<size_t> next{0};
  const auto work = [&] {
    Splitter<P> splitter(boxes, triangles, lists);
    std::vector<Siblings> stack;
    stack.reserve(64);
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < subtrees.size();)
      splitter.buildSubtree(subtrees[i], stack);
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min(static_cast<size_t>(threads), subtrees.size());
  helpers.reserve(wanted);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

template <class P>
int BuildTree(CollisionModel& model, int threads) {
  CollisionContext* context = model.context;
  const int32_t n = model.triangleCount;
  const int32_t boxCount = 2 * n;
  const size_t boxBytes = sizeof(CollisionBox) * static_cast<size_t>(boxCount);
  const size_t momentBytes = sizeof(PackedMoment) * static_cast<size_t>(n);
  const size_t indexBytes = sizeof(int32_t) * static_cast<size_t>(n);
  const size_t cornerBytes = sizeof(Corners) * static_cast<size_t>(n);
  auto* boxes = static_cast<CollisionBox*>(HoldBlock(context, boxBytes));
  void* momentBlock = HoldBlock(context, momentBytes);
  auto* indices = static_cast<int32_t*>(HoldBlock(context, indexBytes));
  auto* corners = static_cast<Corners*>(HoldBlock(context, cornerBytes));
  const auto releaseScratch = [&] {
    ReleaseBlock(context, momentBlock, momentBytes);
    ReleaseBlock(context, indices, indexBytes);
    ReleaseBlock(context, corners, cornerBytes);
  };
  if (boxes == nullptr || momentBlock == nullptr || indices == nullptr || corners == nullptr) {
    ReleaseBlock(context, boxes, boxBytes);
    releaseScratch();
    return kCollideOutOfMemory;
  }
  // Each box is made when the build reaches it; every one of the 2n - 1 a
  // tree of n leaves has is, and the last slot too.
  new (&boxes[0]) CollisionBox();
  new (&boxes[boxCount - 1]) CollisionBox();
  const CollisionTriangle* triangles = model.triangles;

  // Each moment is packed where it was worked out.
  auto* unpacked = static_cast<TriangleMoment*>(momentBlock);
  ComputeTriangleMoments(unpacked, triangles, n);
  auto* moments = static_cast<PackedMoment*>(momentBlock);
  for (int32_t i = 0; i < n; ++i) {
    const TriangleMoment t = unpacked[i];
    new (&moments[i]) PackedMoment(Packed(t));
    indices[i] = i;
    corners[i] = Corners{{triangles[i].p1, triangles[i].p2, triangles[i].p3}};
  }
  const Lists lists{indices, moments, corners};
  Splitter<P> splitter(boxes, triangles, lists);
  splitter.orient().add(0, SumOf<P>(moments, n));
  splitter.orient().flush();

  // The boxes are numbered as a depth-first recursion takes them, the
  // first child's subtree before the second: below a box whose children
  // stand at c and c + 1, the first child's children go to c + 2 and the
  // second's after the first's 2 k1 - 2 descendants, at c + 2 k1. So two
  // siblings can be split together, which gathers their four children for
  // the eigen solutions, every box is still numbered where the recursion
  // would number it, and a subtree's boxes are known before it is built.
  std::vector<Siblings> stack;
  if (n == 1) {
    MakeLeaf<P>(boxes[0], triangles, 0);
  } else if (threads <= 1) {
    stack.push_back({{{0, 0, n, 1}}, 1});
    splitter.run(stack, 0, nullptr, nullptr);
    for (int32_t b = boxCount - 2; b >= 0; --b) MakeChildrenRelative<P>(boxes, b);
  } else {
    // The top of the tree on this thread, down to subtrees of a few times
    // fewer triangles than a thread's share; then the subtrees side by
    // side, and the top's boxes made relative last, below them first.
    const int32_t subtreeLimit = std::max<int32_t>(n / (4 * threads), 2);
    std::vector<BuildItem> subtrees;
    std::vector<int32_t> top;
    stack.push_back({{{0, 0, n, 1}}, 1});
    splitter.run(stack, subtreeLimit, &subtrees, &top);
    BuildSubtrees<P>(boxes, triangles, lists, subtrees, threads);
    std::sort(top.begin(), top.end());
    for (auto b = top.rbegin(); b != top.rend(); ++b) MakeChildrenRelative<P>(boxes, *b);
  }

  releaseScratch();
  model.boxes = boxes;
  model.boxCapacity = boxCount;
  model.buildState = BuildState::Built;
  return kCollideOk;
}

}  // namespace

CollisionBox LeafBoxOf(const CollisionTriangle& triangle) {
  CollisionBox box;
  if (foundation::MathSimdEnabled())
    MakeLeaf<VectorProducts>(box, &triangle, 0);
  else
    MakeLeaf<PlainProducts>(box, &triangle, 0);
  return box;
}

int EndCollisionModelOnThreads(CollisionModel& model, int threads) {
  if (model.context != nullptr) EnsureInitialised(*model.context);
  if (model.buildState == BuildState::Built) return kCollideAlreadyBuilt;
  if (model.triangleCount == 0) return kCollideNoTriangles;
  return foundation::MathSimdEnabled() ? BuildTree<VectorProducts>(model, threads)
                                       : BuildTree<PlainProducts>(model, threads);
}

int EndCollisionModel(CollisionModel& model) {
  // A big body's model is built in the frame it first appears in; a small
  // one is done before threads would have started.
  int threads = 1;
  if (model.triangleCount >= kThreadedBuildTriangles)
    threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kBuildThreads));
  return EndCollisionModelOnThreads(model, threads);
}

}  // namespace collision
