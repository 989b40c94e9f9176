#pragma once
// The broad phase of a sector's contact pass: which later children of the
// pass's list may reach a given child, found without looking at every
// pair. The pass acts on a pair only where their spheres (bullets), 1.01
// times their spheres (other objects) or, when a ship is one of them, a
// box of 3 R + 222,000 around each coordinate (R the two radii together)
// meet; every child therefore gets the half-width 3 r + 111,000, and two
// children whose boxes of that half-width overlap are candidates. Children
// whose box fits a cell of the grid are filed by the cell of their centre;
// the few larger ones (planets, suns, big stations) are candidates of
// everyone.
//
// The grid is a snapshot: the callbacks of the pass move, grow or kill
// objects while it runs. The pass tells the grid which children may have
// changed (`touched`, `recheckAll`); a child whose place or radius differs
// from what the grid filed is kept on a list of moved ones that every query
// looks at with its current place, until enough have moved to file them
// all again. Queries always answer with indices in ascending order.
//
// The storage is kept from pass to pass, so that a steady sector's passes
// allocate nothing.

#include <cstdint>
#include <vector>

#include "space/space_object.h"

namespace space {

class ContactGrid {
 public:
  // Files the children `objects` (the pass's list) as they are now.
  void build(const std::vector<SpaceObject*>& objects);
  // The indices above `after` of the children whose boxes may overlap that
  // of child `i` as it is now, ascending, into `out` (emptied first).
  void candidates(size_t i, size_t after, std::vector<uint32_t>& out);
  // Child `i` may have moved or changed its radius; true when it had.
  bool touched(size_t i);
  // Any child may have changed (a script ran); true when one had.
  bool recheckAll();

 private:
  struct Filed {
    Vec3 pos;
    int64_t half;  // 3 r + 111,000
    uint8_t where;  // kInGrid, kMoved or kLarge
  };
  struct Cell {
    uint64_t key;
    uint32_t begin, end;  // in entries_
  };
  static constexpr uint8_t kInGrid = 0, kMoved = 1, kLarge = 2;

  bool changed(size_t i, Filed& f) const;
  void markMoved(size_t i);
  void index();
  const Cell* find(uint64_t key) const;

  const std::vector<SpaceObject*>* objects_ = nullptr;
  std::vector<Filed> filed_;
  std::vector<std::pair<uint64_t, uint32_t>> entries_;  // (cell key, child), sorted
  std::vector<Cell> cells_;        // open addressing, a power of two long
  std::vector<uint32_t> large_;    // ascending
  std::vector<uint32_t> moved_;
};

}  // namespace space
