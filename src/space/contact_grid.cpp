/*
 * Files boxes by cell in a sorted list with a hash table over its runs, and answers a query from
 * the cells around a box. `build` copies places and half-widths, and `index` derives the grid, the
 * large list and an empty moved list from those copies. During the pass `touched` compares a live
 * object with its copy and `markMoved` moves it from the grid to the moved list. `candidates`
 * reads the copies alone, so a change goes unnoticed until `touched` or `recheckAll` is called.
 * `build` must come first, as the table has no cells before it.
 */
#include "space/contact_grid.h"

#include <algorithm>
#include <bit>

#include "space/object_queries.h"

namespace space {
namespace {

// Cells of 2^19 units: two boxes of half-width at most half a cell whose
// centres lie in cells that are not neighbours cannot overlap.
constexpr int kCellShift = 19;
// Half a cell is 262,144, so 3 r + 111,000 fits up to a radius of 50,381; a larger object goes to
// the large list.
constexpr int64_t kSmallHalf = int64_t{1} << (kCellShift - 1);
constexpr int64_t kShipReachHalf = 111'000;
constexpr uint64_t kEmpty = ~uint64_t{0};

int64_t HalfOf(const SpaceObject* o) { return 3 * int64_t{o->radius} + kShipReachHalf; }

// A coordinate's cell, 0 .. 8191 for every 32-bit coordinate.
int32_t CellOf(int32_t v) { return (v >> kCellShift) + (1 << (31 - kCellShift)); }

uint64_t Key(int32_t cx, int32_t cy, int32_t cz) {
  // Three 13-bit cell numbers fill 39 bits, so no key can equal kEmpty, which has all 64 set.
  return uint64_t(uint32_t(cx)) << 26 | uint64_t(uint32_t(cy)) << 13 | uint64_t(uint32_t(cz));
}

size_t Slot(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

bool Overlap(const Vec3& a, int64_t ha, const Vec3& b, int64_t hb) {
  const int64_t reach = ha + hb;
  for (size_t k = 0; k < 3; ++k)
    if (std::abs(int64_t{a[k]} - b[k]) > reach) return false;
  return true;
}

}  // namespace

void ContactGrid::build(const std::vector<SpaceObject*>& objects) {
  // Keeps a pointer, not a copy: the vector must outlive the use of the grid and keep its order,
  // as `changed` looks objects up by index.
  objects_ = &objects;
  filed_.resize(objects.size());
  for (size_t i = 0; i < objects.size(); ++i)
    filed_[i] = {SA_ObjectPos(objects[i]), HalfOf(objects[i]), kInGrid};
  index();
}

void ContactGrid::index() {
  entries_.clear();
  large_.clear();
  moved_.clear();
  for (size_t i = 0; i < filed_.size(); ++i) {
    Filed& f = filed_[i];
    if (f.half > kSmallHalf) {
      f.where = kLarge;
      large_.push_back(static_cast<uint32_t>(i));
      continue;
    }
    f.where = kInGrid;
    entries_.push_back(
        {Key(CellOf(f.pos[0]), CellOf(f.pos[1]), CellOf(f.pos[2])), static_cast<uint32_t>(i)});
  }
  std::sort(entries_.begin(), entries_.end());
  size_t distinct = 0;
  for (size_t e = 0; e < entries_.size(); ++e)
    if (e == 0 || entries_[e].first != entries_[e - 1].first) ++distinct;
  // At most half the slots are taken, so the probing here and in `find` meets an empty slot and
  // ends: 9 distinct cells ask for 18 slots and get 32.
  const size_t size = std::bit_ceil(std::max<size_t>(16, distinct * 2));
  cells_.assign(size, Cell{kEmpty, 0, 0});
  for (size_t e = 0; e < entries_.size();) {
    size_t end = e + 1;
    while (end < entries_.size() && entries_[end].first == entries_[e].first) ++end;
    size_t s = Slot(entries_[e].first, size - 1);
    while (cells_[s].key != kEmpty) s = (s + 1) & (size - 1);
    cells_[s] = {entries_[e].first, static_cast<uint32_t>(e), static_cast<uint32_t>(end)};
    e = end;
  }
}

const ContactGrid::Cell* ContactGrid::find(uint64_t key) const {
  const size_t mask = cells_.size() - 1;
  for (size_t s = Slot(key, mask);; s = (s + 1) & mask) {
    if (cells_[s].key == key) return &cells_[s];
    if (cells_[s].key == kEmpty) return nullptr;
  }
}

void ContactGrid::candidates(size_t i, size_t after, std::vector<uint32_t>& out) {
  out.clear();
  const size_t n = filed_.size();
  const Filed& self = filed_[i];
  if (self.half > kSmallHalf) {
    // A large box may reach beyond the neighbouring cells, so the later indices all go out
    // untested.
    for (size_t j = after + 1; j < n; ++j) out.push_back(static_cast<uint32_t>(j));
    return;
  }
  auto consider = [&](uint32_t j) {
    const Filed& f = filed_[j];
    if (j > after && Overlap(self.pos, self.half, f.pos, f.half)) out.push_back(j);
  };
  const int32_t cx = CellOf(self.pos[0]), cy = CellOf(self.pos[1]), cz = CellOf(self.pos[2]);
  constexpr int32_t kLast = (1 << (32 - kCellShift)) - 1;
  for (int32_t x = std::max(cx - 1, 0); x <= std::min(cx + 1, kLast); ++x)
    for (int32_t y = std::max(cy - 1, 0); y <= std::min(cy + 1, kLast); ++y)
      for (int32_t z = std::max(cz - 1, 0); z <= std::min(cz + 1, kLast); ++z) {
        const Cell* cell = find(Key(x, y, z));
        if (cell == nullptr) continue;
        for (uint32_t e = cell->begin; e < cell->end; ++e) {
          const uint32_t j = entries_[e].second;
          // A moved child's entry stays under its old cell until the next `index`; skipping it
          // leaves it to the moved list below and keeps it from coming out twice.
          if (filed_[j].where == kInGrid) consider(j);
        }
      }
  for (uint32_t j : large_) consider(j);
  for (uint32_t j : moved_) consider(j);
  std::sort(out.begin(), out.end());
}

bool ContactGrid::changed(size_t i, Filed& f) const {
  const SpaceObject* o = (*objects_)[i];
  const Vec3 pos = SA_ObjectPos(o);
  const int64_t half = HalfOf(o);
  if (pos == f.pos && half == f.half) return false;
  f.pos = pos;
  f.half = half;
  return true;
}

void ContactGrid::markMoved(size_t i) {
  Filed& f = filed_[i];
  // Queries look at large and already moved children anyway; a second entry in `moved_` would give
  // duplicates.
  if (f.where != kInGrid) return;
  f.where = kMoved;
  moved_.push_back(static_cast<uint32_t>(i));
  // Every query looks at each moved child; once there are many, filing
  // them all again costs less.
  if (moved_.size() > std::max<size_t>(64, filed_.size() / 8)) index();
}

bool ContactGrid::touched(size_t i) {
  if (!changed(i, filed_[i])) return false;
  markMoved(i);
  return true;
}

bool ContactGrid::recheckAll() {
  bool any = false;
  // `touched` stands before the || so that it runs for each child even after one was found
  // changed.
  for (size_t i = 0; i < filed_.size(); ++i) any = touched(i) || any;
  return any;
}

}  // namespace space
