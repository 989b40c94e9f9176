#pragma once
// The edge list of a shadow volume's silhouette, kept as AddOrCancelEdge
// (shadow_volumes.h) keeps it: every new edge cancels the first edge of
// the list (in its current order) that runs the other way between the
// same places, the list's last edge taking the cancelled one's slot;
// otherwise it is appended. An index of the listed edges by the places
// they join finds that edge at once, so a mesh's silhouette takes time in
// proportion to its faces; the list comes out the same, in the same
// order. The storage is kept from one volume to the next.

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
  struct Bucket {
    uint64_t key;   // the two places; kNone when free
    int32_t first;  // a listed edge with that key, -1 when none
  };
  static constexpr uint64_t kNone = ~uint64_t{0};

  Bucket& bucket(uint64_t key);
  void unlink(int32_t slot);
  void link(int32_t slot, uint64_t key);

  std::vector<int32_t> place_;        // each point's place: the first point there
  std::vector<int32_t> placeTable_;   // open addressing over positions
  std::vector<Bucket> buckets_;       // open addressing over edge keys
  std::vector<uint64_t> keyOf_;       // per list slot
  std::vector<int32_t> next_, prev_;  // per list slot: others with the key
  const b3d::BodyMesh* mesh_ = nullptr;
};

}  // namespace render
