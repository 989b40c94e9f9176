#pragma once
// The broad phase of a sector's contact pass: which later children of the
// pass's list may reach a given child, found without looking at every
// pair. The pass acts on a pair only where their spheres (a bullet and
// anything), 1.01 times their spheres (other objects) or, when a ship is
// one of them, a box of 3 R + 222,000 around each coordinate (R the two
// radii together) meet. Every child is filed with the half-width
// 3 r + 111,000, which bounds all three; a pair with a bullet is a
// candidate only where the box of its two radii holds both centres, any
// other pair where the boxes of their half-widths overlap.
//
// Children are filed in two grids by the size of their box (cells of
// 2^18 units for ships and the like, 2^21 for big ones) and the few
// larger ones (planets, suns, nebulae) in a list; the build then finds
// every candidate pair at once, cell by cell, and keeps them by row (the
// lower child of each pair). Bullets of a sphere up to a quarter of a fine
// cell have a grid of their own: a bullet meets only what its sphere
// touches, so it is tested against the cells its sphere and the largest
// sphere of the other grid reach (mostly its own cell), not against every
// box in the neighbouring cells.
//
// The grids are a snapshot: the callbacks of the pass move, grow or kill
// objects while it runs. The pass tells the grid which children may have
// changed (`touched`, `recheckAll`); a child whose place or radius differs
// from what was filed is kept on a list of moved ones, which every row
// looks at with its current place (and its own row is asked of the grids
// anew), until enough have moved to build it all again. Rows always come
// in ascending order. The storage is kept from pass to pass, so that a
// steady sector's passes allocate nothing.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "space/record/space_object.h"

namespace space {

class ContactGrid {
 public:
  // Files the children `objects` (the pass's list) as they are now.
  void build(const std::vector<SpaceObject*>& objects);
  // The same in steps, for a pass whose own walk over the list meets each
  // child while its record is at hand: `fileNext` each child in the
  // list's order, then `finishFiling` with the list.
  void beginFiling() { filed_.clear(); }
  void fileNext(const SpaceObject* o) { filed_.push_back(FiledOf(o)); }
  void finishFiling(const std::vector<SpaceObject*>& objects);
  // The indices above `after` of the children whose boxes may overlap that
  // of child `i` as it is now, ascending, into `out` (emptied first).
  void candidates(size_t i, size_t after, std::vector<uint32_t>& out);
  // The later children the build found near child `i`, as filed (moves
  // since not counted): for fetching their records before the row is met.
  std::span<const uint32_t> filedRow(size_t i) const {
    if (i + 1 >= rowStart_.size()) return {};
    return std::span(rowItems_).subspan(rowStart_[i], rowStart_[i + 1] - rowStart_[i]);
  }
  // Child `i`'s place and radius as last filed or checked: the child's
  // own between the pass's pairs, since the pass tells the grid of every
  // change (`touched`, `recheckAll`).
  const Vec3& placeOf(size_t i) const { return filed_[i].pos; }
  int32_t radiusOf(size_t i) const { return filed_[i].radius; }
  // Child `i` may have moved or changed its radius; true when it had.
  bool touched(size_t i);
  // Any child may have changed (a script ran); true when one had.
  bool recheckAll();

 private:
  struct Filed {
    Vec3 pos;
    int64_t half;    // 3 r + 111,000
    int32_t radius;
    bool bullet;
    uint8_t where;  // kFine, kCoarse, kShot, kLarge or kMoved
  };
  struct Cell {
    uint64_t key;
    uint32_t begin, end;  // in the level's entries
  };
  struct Level {
    int shift = 0;
    std::vector<std::pair<uint64_t, uint32_t>> entries;  // (cell key, child), sorted
    std::vector<Filed> boxes;  // the entries' children as filed, in the entries' order
    std::vector<Cell> cells;                              // open addressing
    int64_t widest = 0;  // the largest radius filed
    const Cell* find(uint64_t key) const;
  };
  static constexpr uint8_t kFine = 0, kCoarse = 1, kShot = 2, kLarge = 3, kMoved = 4;
  static Filed FiledOf(const SpaceObject* o);

  bool changed(size_t i);
  void markMoved(size_t i);
  void index();
  void file(Level& level, uint8_t where);
  void sortEntries(std::vector<std::pair<uint64_t, uint32_t>>& entries, const int32_t lo[3],
                   const int32_t hi[3]);
  void pairsWithin(const Level& level);
  void pairsAcross(const Level& fine, const Level& coarse);
  void shotsAgainst(const Level& shots, const Level& other);
  void emit(uint32_t a, uint32_t b);
  void block(const Level& a, size_t p0, size_t p1, const Level& b, size_t q0, size_t q1,
             bool triangle);
  std::pair<uint32_t, uint32_t>* roomFor(size_t count);
  // The children of `level` whose boxes overlap `self`'s, above `after`.
  void query(const Level& level, const Filed& self, size_t after, std::vector<uint32_t>& out) const;

  const std::vector<SpaceObject*>* objects_ = nullptr;
  std::vector<Filed> filed_;
  Level levels_[3];  // by `where`
  std::vector<uint32_t> large_;
  std::vector<uint32_t> moved_;
  std::vector<std::pair<uint32_t, uint32_t>> pairs_;  // (lower, higher), the first pairCount_
  size_t pairCount_ = 0;
  std::vector<uint32_t> rowStart_;                    // per child, into rowItems_
  std::vector<uint32_t> rowItems_;
  std::vector<uint32_t> counts_;                          // the sorts' scratch
  std::vector<std::pair<uint32_t, uint32_t>> byHigher_;   // index's scratch
  std::vector<std::pair<uint64_t, uint32_t>> sorted_;     // sortEntries' scratch
};

}  // namespace space
