#pragma once
// The tree of EndCollisionModel in its plainest form: a recursion over a
// list of triangle indices, each triangle's moment and corners read through
// its index, the boxes in a vector. The tests hold the build to it bit for
// bit; the benchmark times the build against it. The recursion goes as deep
// as the tree: keep it to soups of moderate size.

#include <cstdint>
#include <utility>
#include <vector>

#include "collision/collision_model.h"

namespace collision {

class PlainTreeBuild {
 public:
  // The 2n boxes of the tree of `count` triangles (the last one unused),
  // numbered as EndCollisionModel numbers them.
  static std::vector<CollisionBox> Build(const CollisionTriangle* triangles, int32_t count) {
    PlainTreeBuild build(triangles, count);
    std::vector<int32_t> list(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) list[static_cast<size_t>(i)] = i;
    MomentSum all;
    MomentOfSubset(all, build.moments_.data(), list.data(), count);
    Orient(build.boxes_[0], all);
    build.split(0, list.data(), count);
    return std::move(build.boxes_);
  }

 private:
  PlainTreeBuild(const CollisionTriangle* triangles, int32_t count)
      : triangles_(triangles),
        moments_(static_cast<size_t>(count)),
        boxes_(2 * static_cast<size_t>(count)) {
    ComputeTriangleMoments(moments_.data(), triangles, count);
  }

  static void Orient(CollisionBox& box, const MomentSum& sum) {
    box.T = MeanOf(sum);
    if (EigenSort(CovarianceOf(sum), box.R) > kEigenSweepLimit) box.R = kIdentity3;
  }

  CollisionBox leaf(int32_t index) const {
    CollisionBox box = LeafBoxOf(triangles_[index]);
    box.triangle = index;
    return box;
  }

  // `box` holds its orientation and mean in model coordinates.
  void split(int32_t at, int32_t* list, int32_t k) {
    CollisionBox& box = boxes_[static_cast<size_t>(at)];
    if (k == 1) {
      box = leaf(list[0]);
      return;
    }
    const Vec3 axis = Column(box.R, 0);
    const float value = Dot(axis, box.T);
    MomentSum sums[2];
    int32_t inFirst = 0;
    if (k == 2) {
      inFirst = 1;
      AccumulateMoment(sums[0], moments_[static_cast<size_t>(list[0])]);
      AccumulateMoment(sums[1], moments_[static_cast<size_t>(list[1])]);
    } else {
      for (int32_t i = 0; i < k; ++i) {
        const TriangleMoment& m = moments_[static_cast<size_t>(list[i])];
        if (Dot(axis, m.mean) < value) {
          std::swap(list[i], list[inFirst++]);
          AccumulateMoment(sums[0], m);
        } else {
          AccumulateMoment(sums[1], m);
        }
      }
      if (inFirst == 0 || inFirst == k) {
        inFirst = k / 2;
        MomentOfSubset(sums[0], moments_.data(), list, inFirst);
        MomentOfSubset(sums[1], moments_.data(), list + inFirst, k - inFirst);
      }
    }

    // The extent over every corner along the box's axes. This repeats the
    // build's box fitting on purpose: a reference that called the code it
    // checks would agree with any fault in it.
    const Vec3& start = triangles_[list[0]].p1;
    Vec3 lo = MulTransposedVector(box.R, start), hi = lo;
    for (int32_t t = 0; t < k; ++t) {
      const CollisionTriangle& tri = triangles_[list[t]];
      for (const Vec3* v : {&tri.p1, &tri.p2, &tri.p3}) {
        const Vec3 c = MulTransposedVector(box.R, *v);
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
    box.T = MulTransposedVector(Transposed(box.R), centre);

    const int32_t first = nextFree_;
    nextFree_ += 2;
    box.firstChild = first;
    const int32_t counts[2] = {inFirst, k - inFirst};
    int32_t* lists[2] = {list, list + inFirst};
    for (int g = 0; g < 2; ++g) {
      CollisionBox& child = boxes_[static_cast<size_t>(first + g)];
      if (counts[g] > 1) Orient(child, sums[g]);
      split(first + g, lists[g], counts[g]);
    }
    // The children relative to their parent (the vector never grows, so
    // `box` still names it).
    for (int g = 0; g < 2; ++g) {
      CollisionBox& child = boxes_[static_cast<size_t>(first + g)];
      child.R = MulMatrix3(box.R, child.R);
      child.T = MulTransposedVector(box.R, Sub(child.T, box.T));
    }
  }

  const CollisionTriangle* triangles_;
  std::vector<TriangleMoment> moments_;
  std::vector<CollisionBox> boxes_;
  int32_t nextFree_ = 1;
};

}  // namespace collision
