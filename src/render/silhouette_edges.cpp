#include "render/silhouette_edges.h"

#include <algorithm>
#include <bit>

#include "b3d/bodies/body.h"

namespace render {
namespace {

// The position's slot in a table of 2^bits: the top bits of the product,
// which every bit of the position reaches.
size_t PositionHash(const b3d::BodyPoint& p, int bits) {
  const uint64_t v = uint64_t(uint32_t(p.x)) ^ uint64_t(uint32_t(p.y)) << 21 ^
                     uint64_t(uint32_t(p.z)) << 42 ^ uint64_t(uint32_t(p.z)) >> 22;
  return static_cast<size_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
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
  const int bits = std::countr_zero(placeTable_.size());
  for (size_t i = 0; i < points; ++i) {
    const b3d::BodyPoint& p = mesh.points[i];
    size_t s = PositionHash(p, bits);
    while (placeTable_[s] >= 0 && !SamePosition(mesh.points[placeTable_[s]], p))
      s = (s + 1) & placeMask;
    if (placeTable_[s] < 0) placeTable_[s] = static_cast<int32_t>(i);
    place_[i] = placeTable_[s];
  }
  firstFrom_.assign(points, -1);
  const size_t slots = static_cast<size_t>(std::max(capacity, 0));
  nodes_.resize(slots);
  slotNodes_.resize(slots);
  for (size_t i = 0; i < slots; ++i) slotNodes_[i] = static_cast<int32_t>(i);
}

void SilhouetteEdges::unlink(int32_t node) {
  const Node& n = nodes_[static_cast<size_t>(node)];
  if (n.prev >= 0) {
    nodes_[static_cast<size_t>(n.prev)].next = n.next;
  } else {
    firstFrom_[static_cast<size_t>(n.from)] = n.next;
  }
  if (n.next >= 0) nodes_[static_cast<size_t>(n.next)].prev = n.prev;
}

int32_t SilhouetteEdges::add(int32_t* edges, int32_t count, int32_t a, int32_t b) {
  const int32_t pa = place_[static_cast<size_t>(a)];
  const int32_t pb = place_[static_cast<size_t>(b)];
  // The first listed edge from b's place to a's: the lowest slot of those.
  int32_t hit = -1;
  for (int32_t n = firstFrom_[static_cast<size_t>(pb)]; n >= 0;) {
    const Node& node = nodes_[static_cast<size_t>(n)];
    if (node.to == pa && (hit < 0 || node.slot < nodes_[static_cast<size_t>(hit)].slot)) hit = n;
    n = node.next;
  }
  if (hit < 0) {
    edges[2 * count] = a;
    edges[2 * count + 1] = b;
    const int32_t n = slotNodes_[static_cast<size_t>(count)];
    int32_t& first = firstFrom_[static_cast<size_t>(pa)];
    nodes_[static_cast<size_t>(n)] = {pa, pb, count, first, -1};
    if (first >= 0) nodes_[static_cast<size_t>(first)].prev = n;
    first = n;
    return count + 1;
  }
  unlink(hit);
  // The last edge takes the cancelled one's slot, and the cancelled one's
  // node goes past the end.
  const int32_t last = count - 1, slot = nodes_[static_cast<size_t>(hit)].slot;
  if (slot != last) {
    edges[2 * slot] = edges[2 * last];
    edges[2 * slot + 1] = edges[2 * last + 1];
    const int32_t moved = slotNodes_[static_cast<size_t>(last)];
    nodes_[static_cast<size_t>(moved)].slot = slot;
    slotNodes_[static_cast<size_t>(slot)] = moved;
    slotNodes_[static_cast<size_t>(last)] = hit;
  }
  return last;
}

}  // namespace render
