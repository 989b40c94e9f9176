#pragma once
// The edge list of a shadow volume's silhouette, kept as AddOrCancelEdge
// (shadow_volumes.h) keeps it: every new edge cancels the first edge of
// the list (in its current order) that runs the other way between the
// same places, the list's last edge taking the cancelled one's slot;
// otherwise it is appended. The listed edges are indexed by the place
// they start from, so that the edge to cancel is found among the few
// that leave one place: a mesh's silhouette takes time in proportion to
// its faces, and the list comes out the same, in the same order. The
// storage is kept from one volume to the next.

#include <cstdint>
#include <vector>

namespace b3d {
struct BodyMesh;
}  // namespace b3d

namespace render {

class SilhouetteEdges {
 public:
  // A new list of at most `capacity` edges between the mesh's points.
  void reset(const b3d::BodyMesh& mesh, int32_t capacity);
  // Adds edge (a, b) to `edges` (count pairs, room for one more) or
  // cancels its reverse; the new count. Points must be valid.
  int32_t add(int32_t* edges, int32_t count, int32_t a, int32_t b);

 private:
  void unlink(int32_t slot);
  void link(int32_t slot, int32_t from, int32_t to);

  std::vector<int32_t> place_;        // each point's place: the first point there
  std::vector<int32_t> placeTable_;   // open addressing over positions
  std::vector<int32_t> firstFrom_;    // per place: a listed edge starting there, -1 none
  std::vector<int32_t> from_, to_;    // per list slot: the places it joins
  std::vector<int32_t> next_, prev_;  // per list slot: others from the same place
};

}  // namespace render
