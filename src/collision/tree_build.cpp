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
#include <condition_variable>
#include <cmath>
#include <mutex>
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

// A leaf around triangle `index` of the model, whose corners are given: its
// first axis along the longest edge (ties go to the edge p3 - p1), the
// third along the normal.
template <class P>
void MakeLeaf(CollisionBox& box, const Corners& corners, int32_t index) {
  const Vec3 &p1 = corners.p[0], &p2 = corners.p[1], &p3 = corners.p[2];
  const Vec3 e0 = Sub(p1, p2), e1 = Sub(p2, p3), e2 = Sub(p3, p1);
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

// The split of boxes over their triangles. Each box's subtree owns a
// range of boxes and of the lists of its own, so subtrees can be built
// anywhere, at any time, and come out the same.
template <class P>
class Splitter {
 public:
  Splitter(CollisionBox* boxes, const Lists& lists)
      : boxes_(boxes), lists_(lists), orient_(boxes) {}

  OrientQueue<P>& orient() { return orient_; }

  // Splits one oriented box: fits it, makes its leaf children, and queues
  // its inner children for orientation and adds them to `children`.
  void split(const BuildItem& item, Siblings& children) {
    CollisionBox& box = boxes_[item.box];
    const int32_t start = item.start;
    const PackedMoment* m = lists_.moments + start;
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
        // The corners beside the index: the model's own triangle lies
        // anywhere in memory.
        MakeLeaf<P>(boxes_[c + g], lists_.corners[starts[g]], lists_.indices[starts[g]]);
      } else {
        orient_.add(c + g, *sums[g]);
        children.items[children.count++] = {c + g, starts[g], counts[g], grandchildren[g]};
      }
    }
  }

  // Splits the families on `stack` and every box below them, depth first,
  // two siblings at a time.
  void run(std::vector<Siblings>& stack) {
    while (!stack.empty()) {
      const Siblings family = stack.back();
      stack.pop_back();
      Siblings children[2];
      for (int s = 0; s < family.count; ++s) split(family.items[s], children[s]);
      orient_.flush();
      for (int s = family.count - 1; s >= 0; --s)
        if (children[s].count > 0) stack.push_back(children[s]);
    }
  }

  // Builds the subtree under `item` (an oriented box) completely, its
  // children relative to their parents up to the item's own children.
  void buildSubtree(const BuildItem& item, std::vector<Siblings>& stack) {
    stack.push_back({{item}, 1});
    run(stack);
    // The item's descendants fill the 2 count - 2 boxes from its first
    // child on.
    for (int32_t b = item.firstChild + 2 * item.count - 3; b >= item.firstChild; --b)
      MakeChildrenRelative<P>(boxes_, b);
    MakeChildrenRelative<P>(boxes_, item.box);
  }

 private:
  CollisionBox* boxes_;
  Lists lists_;
  OrientQueue<P> orient_;
};

// Runs `work` on `threads` threads, the calling one among them. A thread
// that cannot be started leaves its share to the others: `work` takes
// whatever is left to do rather than a share of its own.
template <class F>
void RunOnThreads(int threads, const F& work) {
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<size_t>(std::max(threads - 1, 0)));
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

// Every triangle's packed moment, its index and its corners, worked out in
// blocks on the build's threads. A zero area becomes the smallest non-zero
// one of the model (1.0 when there is none) as ComputeTriangleMoments makes
// it, with its warning.
void PackTriangles(const CollisionTriangle* triangles, int32_t n, const Lists& lists, int threads) {
  constexpr int32_t kBlock = 4096;
  struct Areas {
    bool anyZero = false;
    float smallest = 0.0f;  // 0 until a positive area is seen
  };
  const int32_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<Areas> areas(static_cast<size_t>(blocks));
  std::atomic<int32_t> next{0};
  RunOnThreads(std::min(threads, blocks), [&] {
    for (int32_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
      Areas& found = areas[static_cast<size_t>(b)];
      for (int32_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
        const CollisionTriangle& t = triangles[i];
        const TriangleMoment moment = TriangleMomentOf(t.p1, t.p2, t.p3);
        if (moment.area == 0.0f)
          found.anyZero = true;
        else if (moment.area > 0.0f && (found.smallest == 0.0f || moment.area < found.smallest))
          found.smallest = moment.area;
        new (&lists.moments[i]) PackedMoment(Packed(moment));
        lists.indices[i] = i;
        lists.corners[i] = Corners{{t.p1, t.p2, t.p3}};
      }
    }
  });
  bool anyZero = false;
  float smallest = 0.0f;
  for (const Areas& found : areas) {
    anyZero = anyZero || found.anyZero;
    if (found.smallest > 0.0f && (smallest == 0.0f || found.smallest < smallest))
      smallest = found.smallest;
  }
  if (!anyZero) return;
  const float replacement = smallest > 0.0f ? smallest : 1.0f;
  for (int32_t b = 0; b < blocks; ++b) {
    if (!areas[static_cast<size_t>(b)].anyZero) continue;
    for (int32_t i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
      PackedMoment& m = lists.moments[i];
      if (m.f[0] != 0.0f) continue;
      m.f[0] = replacement;
      for (int j = 0; j < 3; ++j) m.f[1 + j] = replacement * m.f[10 + j];
    }
  }
  PrintZeroAreaWarning();
}

// The tree below the oriented root on several threads. Boxes of more than
// `subtreeLimit` triangles are split one at a time, each on whichever
// thread is free, the biggest first; smaller ones are built whole. The
// boxes split one at a time are made relative last, from the highest
// number down.
template <class P>
void SplitOnThreads(CollisionBox* boxes, const Lists& lists, int32_t n, int threads) {
  const int32_t subtreeLimit = std::max<int32_t>(n / (4 * threads), 2);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BuildItem> pending{{0, 0, n, 1}};
  std::vector<int32_t> splitAlone;
  int busy = 0;
  RunOnThreads(threads, [&] {
    Splitter<P> splitter(boxes, lists);
    std::vector<Siblings> stack;
    stack.reserve(64);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !pending.empty() || busy == 0; });
      if (pending.empty()) break;
      const auto biggest = std::max_element(
          pending.begin(), pending.end(),
          [](const BuildItem& a, const BuildItem& b) { return a.count < b.count; });
      const BuildItem item = *biggest;
      pending.erase(biggest);
      ++busy;
      lock.unlock();
      Siblings children;
      if (item.count > subtreeLimit) {
        splitter.split(item, children);
        splitter.orient().flush();
      } else {
        splitter.buildSubtree(item, stack);
      }
      lock.lock();
      if (item.count > subtreeLimit) splitAlone.push_back(item.box);
      for (int c = 0; c < children.count; ++c) pending.push_back(children.items[c]);
      --busy;
      changed.notify_all();
    }
  });
  std::sort(splitAlone.begin(), splitAlone.end());
  for (auto b = splitAlone.rbegin(); b != splitAlone.rend(); ++b)
    MakeChildrenRelative<P>(boxes, *b);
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
  auto* moments = static_cast<PackedMoment*>(HoldBlock(context, momentBytes));
  auto* indices = static_cast<int32_t*>(HoldBlock(context, indexBytes));
  auto* corners = static_cast<Corners*>(HoldBlock(context, cornerBytes));
  const auto releaseScratch = [&] {
    ReleaseBlock(context, moments, momentBytes);
    ReleaseBlock(context, indices, indexBytes);
    ReleaseBlock(context, corners, cornerBytes);
  };
  if (boxes == nullptr || moments == nullptr || indices == nullptr || corners == nullptr) {
    ReleaseBlock(context, boxes, boxBytes);
    releaseScratch();
    return kCollideOutOfMemory;
  }
  // Each box is made when the build reaches it; every one of the 2n - 1 a
  // tree of n leaves has is, and the last slot too.
  new (&boxes[0]) CollisionBox();
  new (&boxes[boxCount - 1]) CollisionBox();
  const CollisionTriangle* triangles = model.triangles;
  const Lists lists{indices, moments, corners};
  PackTriangles(triangles, n, lists, threads);
  Splitter<P> splitter(boxes, lists);
  splitter.orient().add(0, SumOf<P>(moments, n));
  splitter.orient().flush();

  // The boxes are numbered as a depth-first recursion takes them, the
  // first child's subtree before the second: below a box whose children
  // stand at c and c + 1, the first child's children go to c + 2 and the
  // second's after the first's 2 k1 - 2 descendants, at c + 2 k1. So two
  // siblings can be split together, which gathers their four children for
  // the eigen solutions, every box is still numbered where the recursion
  // would number it, and a subtree's boxes are known before it is built.
  if (n == 1) {
    MakeLeaf<P>(boxes[0], corners[0], 0);
  } else if (threads <= 1) {
    std::vector<Siblings> stack{{{{0, 0, n, 1}}, 1}};
    splitter.run(stack);
    for (int32_t b = boxCount - 2; b >= 0; --b) MakeChildrenRelative<P>(boxes, b);
  } else {
    SplitOnThreads<P>(boxes, lists, n, threads);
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
    MakeLeaf<VectorProducts>(box, Corners{{triangle.p1, triangle.p2, triangle.p3}}, 0);
  else
    MakeLeaf<PlainProducts>(box, Corners{{triangle.p1, triangle.p2, triangle.p3}}, 0);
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
