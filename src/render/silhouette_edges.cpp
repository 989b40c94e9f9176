#include "render/silhouette_edges.h"

#include <algorithm>
#include <bit>

#include "b3d/bodies/body.h"

namespace render {
namespace {

size_t PositionHash(const b3d::BodyPoint& p) {
  const uint64_t v = uint64_t(uint32_t(p.x)) ^ uint64_t(uint32_t(p.y)) << 21 ^
                     uint64_t(uint32_t(p.z)) << 42 ^ uint64_t(uint32_t(p.z)) >> 22;
  return static_cast<size_t>((v * 0x9E3779B97F4A7C15ull) >> 29);
}

bool SamePosition(const b3d::BodyPoint& p, const b3d::BodyPoint& q) {
  return p.x == q.x && p.y == q.y && p.z == q.z;
}

}  // namespace

void SilhouetteEdges::reset(const b3d::BodyMesh& mesh, int32_t capacity) {
  const size_t points = static_cast<size_t>(std::max(mesh.pointCount, 0));
  // Places: points at one position share the number of the first of them.
  place_.resize(points);
  placeTable_.assign(std::bit_ceil(std::max<size_t>(16, 2 * points)), -1);
  const size_t placeMask = placeTable_.size() - 1;
  for (size_t i = 0; i < points; ++i) {
    const b3d::BodyPoint& p = mesh.points[i];
    size_t s = PositionHash(p) & placeMask;
    while (placeTable_[s] >= 0 && !SamePosition(mesh.points[placeTable_[s]], p))
      s = (s + 1) & placeMask;
    if (placeTable_[s] < 0) placeTable_[s] = static_cast<int32_t>(i);
    place_[i] = placeTable_[s];
  }
  const size_t slots = static_cast<size_t>(std::max(capacity, 0));
  firstFrom_.assign(points, -1);
  from_.resize(slots);
  to_.resize(slots);
  next_.resize(slots);
  prev_.resize(slots);
}

void SilhouetteEdges::unlink(int32_t slot) {
  const size_t i = static_cast<size_t>(slot);
  if (prev_[i] >= 0) {
    next_[static_cast<size_t>(prev_[i])] = next_[i];
  } else {
    firstFrom_[static_cast<size_t>(from_[i])] = next_[i];
  }
  if (next_[i] >= 0) prev_[static_cast<size_t>(next_[i])] = prev_[i];
}

void SilhouetteEdges::link(int32_t slot, int32_t from, int32_t to) {
  const size_t i = static_cast<size_t>(slot);
  int32_t& first = firstFrom_[static_cast<size_t>(from)];
  from_[i] = from;
  to_[i] = to;
  prev_[i] = -1;
  next_[i] = first;
  if (first >= 0) prev_[static_cast<size_t>(first)] = slot;
  first = slot;
}

int32_t SilhouetteEdges::add(int32_t* edges, int32_t count, int32_t a, int32_t b) {
  const int32_t pa = place_[static_cast<size_t>(a)];
  const int32_t pb = place_[static_cast<size_t>(b)];
  // The first listed edge from b's place to a's: the lowest slot of those.
  int32_t hit = -1;
  for (int32_t s = firstFrom_[static_cast<size_t>(pb)]; s >= 0; s = next_[static_cast<size_t>(s)])
    if (to_[static_cast<size_t>(s)] == pa && (hit < 0 || s < hit)) hit = s;
  if (hit < 0) {
    edges[2 * count] = a;
    edges[2 * count + 1] = b;
    link(count, pa, pb);
    return count + 1;
  }
  unlink(hit);
  const int32_t last = count - 1;
  if (hit != last) {
    edges[2 * hit] = edges[2 * last];
    edges[2 * hit + 1] = edges[2 * last + 1];
    const int32_t from = from_[static_cast<size_t>(last)], to = to_[static_cast<size_t>(last)];
    unlink(last);
    link(hit, from, to);
  }
  return last;
}

}  // namespace render
