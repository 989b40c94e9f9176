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
  // A listed edge: the places it joins, its slot in the list, and the
  // others listed from the same place, side by side as each look-up reads
  // them together. An edge moved to another slot keeps its node.
  struct Node {
    int32_t from, to;
    int32_t slot;
    int32_t next, prev;  // nodes
  };

  void unlink(int32_t node);

  std::vector<int32_t> place_;       // each point's place: the first point there
  std::vector<int32_t> placeTable_;  // open addressing over positions
  std::vector<int32_t> firstFrom_;   // per place: the node of an edge starting there, -1 none
  std::vector<Node> nodes_;
  // Per list slot its edge's node; the slots past the list's end hold the
  // free nodes.
  std::vector<int32_t> slotNodes_;
};

}  // namespace render
