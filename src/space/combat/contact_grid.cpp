#include "space/combat/contact_grid.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <span>

#include "space/objects/object_queries.h"

namespace space {
namespace {

// Ships and the like go into cells of 2^18 units, big ones into cells of
// 2^21; a child's box is at most half a cell wide on either side, so two
// boxes of one grid can only overlap from neighbouring cells.
constexpr int kFineShift = 18;
constexpr int kCoarseShift = 21;
constexpr int64_t kFineHalf = int64_t{1} << (kFineShift - 1);
constexpr int64_t kCoarseHalf = int64_t{1} << (kCoarseShift - 1);
constexpr int64_t kShipReachHalf = 111'000;
// The widest bullet filed with the shots: its sphere reaches at most the
// next cell, and lies within the bound of the fine grid's boxes.
constexpr int64_t kShotRadius = kFineHalf / 2;
constexpr uint64_t kEmpty = ~uint64_t{0};
// A grid this sparse is tested as a list.
constexpr size_t kFewEntries = 64;
// A grid this sparse is tested against every shot without a lookup (a
// sector's few big ones: its docks and stations).
constexpr size_t kFewForShots = 4;
// A query spanning more cells than this reads the grid's entries instead.
constexpr int64_t kMostCells = 512;
// The entries are sorted by counting where the box of their cells has at
// most this many cells per entry (and this many more).
constexpr uint64_t kBoxPerEntry = 16;
constexpr uint64_t kBoxExtra = 4096;

// Where the run of each key (below n) starts when the pairs are dealt out
// by it; starts[n] is the count.
template <typename Key>
void RunStarts(std::span<const std::pair<uint32_t, uint32_t>> pairs, size_t n, Key key,
               std::vector<uint32_t>& starts) {
  starts.assign(n + 1, 0);
  for (const auto& p : pairs) ++starts[key(p) + 1];
  for (size_t i = 0; i < n; ++i) starts[i + 1] += starts[i];
}

int64_t HalfOf(const SpaceObject* o) { return 3 * int64_t{o->radius.value()} + kShipReachHalf; }

// A coordinate's cell, counted from 0 for the lowest 32-bit coordinate.
int32_t CellOf(int64_t v, int shift) {
  const int64_t c = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
  return static_cast<int32_t>((c >> shift) + (int64_t{1} << (31 - shift)));
}
int32_t LastCell(int shift) { return (1 << (32 - shift)) - 1; }

uint64_t Key(int32_t cx, int32_t cy, int32_t cz) {
  return uint64_t(uint32_t(cx)) << 42 | uint64_t(uint32_t(cy)) << 21 | uint64_t(uint32_t(cz));
}

size_t Slot(uint64_t key, size_t mask) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Without branches: the build tests tens of thousands of pairs a pass, and
// which of them overlap (or hold a shot) follows no pattern a branch
// predictor could learn.
[[gnu::always_inline]] inline bool Within(const Vec3& a, const Vec3& b, int64_t reach) {
  const int64_t dx = std::abs(int64_t{a[0]} - b[0]), dy = std::abs(int64_t{a[1]} - b[1]),
                dz = std::abs(int64_t{a[2]} - b[2]);
  return (dx <= reach) & (dy <= reach) & (dz <= reach);
}

// Whether the pass may act on the pair. A bullet meets only what its
// sphere touches; the boxes of the half-widths bound every other reach.
// Most of a fight's candidates are shots beside ships, so the narrower
// test halves the pairs the pass looks at.
template <typename F>
[[gnu::always_inline]] inline bool Overlap(const F& a, const F& b) {
  const int64_t reach = (a.bullet | b.bullet) ? int64_t{a.radius} + b.radius : a.half + b.half;
  return Within(a.pos, b.pos, reach);
}

}  // namespace

const ContactGrid::Cell* ContactGrid::Level::find(uint64_t key) const {
  if (cells.empty()) return nullptr;
  const size_t mask = cells.size() - 1;
  for (size_t s = Slot(key, mask);; s = (s + 1) & mask) {
    if (cells[s].key == key) return &cells[s];
    if (cells[s].key == kEmpty) return nullptr;
  }
}

ContactGrid::Filed ContactGrid::FiledOf(const SpaceObject* o) {
  return {SA_ObjectPos(o), HalfOf(o), o->radius.value(), o->mainType == kMainBullet, kFine};
}

void ContactGrid::build(const std::vector<SpaceObject*>& objects) {
  beginFiling();
  for (const SpaceObject* o : objects) fileNext(o);
  finishFiling(objects);
}

void ContactGrid::finishFiling(const std::vector<SpaceObject*>& objects) {
  if (filed_.size() != objects.size()) [[unlikely]]
    return build(objects);
  objects_ = &objects;
  levels_[kFine].shift = kFineShift;
  levels_[kCoarse].shift = kCoarseShift;
  levels_[kShot].shift = kFineShift;
  index();
}

// The entries by cell, and by child within a cell. They come in ascending
// child order; where the cells they occupy span a box not much larger than
// their count (a sector's objects spread through its space), a counting
// sort by the cell's place in that box keeps that order within each cell
// and costs a pass over the entries and the box instead of a comparison
// sort.
void ContactGrid::sortEntries(std::vector<std::pair<uint64_t, uint32_t>>& entries,
                              const int32_t lo[3], const int32_t hi[3]) {
  if (entries.size() <= kFewEntries) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  uint64_t span[3];
  for (size_t k = 0; k < 3; ++k) span[k] = static_cast<uint64_t>(int64_t{hi[k]} - lo[k] + 1);
  const uint64_t box = span[0] * span[1] * span[2];  // each span is below 2^15
  if (box > kBoxPerEntry * entries.size() + kBoxExtra) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  auto place = [&](uint64_t key) {
    const uint64_t x = (key >> 42) - static_cast<uint64_t>(lo[0]);
    const uint64_t y = ((key >> 21) & 0x1FFFFF) - static_cast<uint64_t>(lo[1]);
    const uint64_t z = (key & 0x1FFFFF) - static_cast<uint64_t>(lo[2]);
    return static_cast<size_t>((x * span[1] + y) * span[2] + z);
  };
  counts_.assign(static_cast<size_t>(box) + 1, 0);
  for (const auto& e : entries) ++counts_[place(e.first) + 1];
  for (size_t c = 1; c < counts_.size(); ++c) counts_[c] += counts_[c - 1];
  sorted_.resize(entries.size());
  for (const auto& e : entries) sorted_[counts_[place(e.first)]++] = e;
  // Copied back rather than swapped: the levels share the scratch, and
  // swapping would hand a level's buffer to the other one each pass.
  std::copy(sorted_.begin(), sorted_.end(), entries.begin());
}

void ContactGrid::file(Level& level, uint8_t where) {
  level.entries.clear();
  level.widest = 0;
  int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
  for (size_t i = 0; i < filed_.size(); ++i) {
    const Filed& f = filed_[i];
    if (f.where != where) continue;
    level.widest = std::max<int64_t>(level.widest, f.radius);
    int32_t c[3];
    for (size_t k = 0; k < 3; ++k) {
      c[k] = CellOf(f.pos[k], level.shift);
      lo[k] = std::min(lo[k], c[k]);
      hi[k] = std::max(hi[k], c[k]);
    }
    level.entries.push_back({Key(c[0], c[1], c[2]), static_cast<uint32_t>(i)});
  }
  sortEntries(level.entries, lo, hi);
  level.boxes.resize(level.entries.size());
  for (size_t e = 0; e < level.entries.size(); ++e) level.boxes[e] = filed_[level.entries[e].second];
  size_t distinct = 0;
  for (size_t e = 0; e < level.entries.size(); ++e)
    if (e == 0 || level.entries[e].first != level.entries[e - 1].first) ++distinct;
  const size_t size = std::bit_ceil(std::max<size_t>(16, distinct * 2));
  level.cells.assign(size, Cell{kEmpty, 0, 0});
  for (size_t e = 0; e < level.entries.size();) {
    size_t end = e + 1;
    while (end < level.entries.size() && level.entries[end].first == level.entries[e].first) ++end;
    size_t s = Slot(level.entries[e].first, size - 1);
    while (level.cells[s].key != kEmpty) s = (s + 1) & (size - 1);
    level.cells[s] = {level.entries[e].first, static_cast<uint32_t>(e), static_cast<uint32_t>(end)};
    e = end;
  }
}

// Every pair tested is written, and counted only when it overlaps.
void ContactGrid::emit(uint32_t a, uint32_t b) {
  std::pair<uint32_t, uint32_t>* out = roomFor(1);
  *out = {std::min(a, b), std::max(a, b)};
  pairCount_ += Overlap(filed_[a], filed_[b]) ? 1 : 0;
}

std::pair<uint32_t, uint32_t>* ContactGrid::roomFor(size_t count) {
  if (pairCount_ + count > pairs_.size())
    pairs_.resize(std::max(2 * pairs_.size(), pairCount_ + count + 256));
  return pairs_.data() + pairCount_;
}

// Entries [p0, p1) of grid `a` against entries [q0, q1) of grid `b`, read
// from the copies kept in the entries' order; with `triangle` (the same
// run of one grid) each pair once.
[[gnu::always_inline]] inline void ContactGrid::block(const Level& a, size_t p0, size_t p1,
                                                      const Level& b, size_t q0, size_t q1,
                                                      bool triangle) {
  if (p0 >= p1 || q0 >= q1) return;
  std::pair<uint32_t, uint32_t>* out = roomFor((p1 - p0) * (q1 - q0));
  const auto* ea = a.entries.data();
  const auto* eb = b.entries.data();
  const Filed* ba = a.boxes.data();
  const Filed* bb = b.boxes.data();
  size_t n = 0;
  for (size_t p = p0; p < p1; ++p) {
    const Filed& self = ba[p];
    const uint32_t i = ea[p].second;
    for (size_t q = triangle ? p + 1 : q0; q < q1; ++q) {
      const uint32_t j = eb[q].second;
      out[n] = {std::min(i, j), std::max(i, j)};
      n += Overlap(self, bb[q]) ? 1 : 0;
    }
  }
  pairCount_ += n;
}

// Every pair of one grid: each cell with itself and with the 13 of its
// neighbours that lie ahead of it. The entries are sorted by cell, x then
// y then z, so the three neighbours along z of one row of cells are one
// run of entries, and the rows ahead of a cell move on as the cells do:
// four cursors walk the entries beside the cell's own, instead of a
// lookup per neighbour.
void ContactGrid::pairsWithin(const Level& level) {
  const auto& entries = level.entries;
  const size_t n = entries.size();
  if (n <= kFewEntries) return block(level, 0, n, level, 0, n, true);
  const int32_t last = LastCell(level.shift);
  constexpr int32_t kRows[4][2] = {{0, 1}, {1, -1}, {1, 0}, {1, 1}};  // (dx, dy)
  size_t cursor[4] = {0, 0, 0, 0};
  for (size_t b = 0; b < n;) {
    const uint64_t key = entries[b].first;
    size_t e = b + 1;
    while (e < n && entries[e].first == key) ++e;
    block(level, b, e, level, b, e, true);
    const int32_t cx = static_cast<int32_t>(key >> 42), cy = static_cast<int32_t>((key >> 21) & 0x1FFFFF),
                  cz = static_cast<int32_t>(key & 0x1FFFFF);
    // The next cell along z is the next run when it is there.
    if (cz < last) {
      size_t f = e;
      while (f < n && entries[f].first == key + 1) ++f;
      block(level, b, e, level, e, f, false);
    }
    for (size_t r = 0; r < 4; ++r) {
      const int32_t x = cx + kRows[r][0], y = cy + kRows[r][1];
      if (x > last || y < 0 || y > last) continue;
      const uint64_t lo = Key(x, y, std::max(cz - 1, 0)), hi = Key(x, y, std::min(cz + 1, last));
      size_t& c = cursor[r];
      while (c < n && entries[c].first < lo) ++c;
      size_t f = c;
      while (f < n && entries[f].first <= hi) ++f;
      block(level, b, e, level, c, f, false);
    }
    b = e;
  }
}

// Every pair of a fine child and a coarse one: from each fine cell, the
// coarse cells its children's boxes may reach.
void ContactGrid::pairsAcross(const Level& fine, const Level& coarse) {
  const auto& fe = fine.entries;
  const size_t n = fe.size();
  if (fe.empty() || coarse.entries.empty()) return;
  if (coarse.entries.size() <= kFewEntries)
    return block(fine, 0, n, coarse, 0, coarse.entries.size(), false);
  const int64_t reach = kFineHalf + kCoarseHalf;
  const int64_t cell = int64_t{1} << fine.shift;
  const int64_t base = int64_t{1} << 31;
  for (size_t b = 0; b < n;) {
    const uint64_t key = fe[b].first;
    size_t e = b + 1;
    while (e < n && fe[e].first == key) ++e;
    const int64_t at[3] = {static_cast<int64_t>(key >> 42), static_cast<int64_t>((key >> 21) & 0x1FFFFF),
                           static_cast<int64_t>(key & 0x1FFFFF)};
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      const int64_t low = at[k] * cell - base;  // the cell's lowest coordinate
      lo[k] = CellOf(low - reach, coarse.shift);
      hi[k] = CellOf(low + cell - 1 + reach, coarse.shift);
    }
    for (int32_t x = lo[0]; x <= hi[0]; ++x)
      for (int32_t y = lo[1]; y <= hi[1]; ++y)
        for (int32_t z = lo[2]; z <= hi[2]; ++z) {
          if (const Cell* other = coarse.find(Key(x, y, z)))
            block(fine, b, e, coarse, other->begin, other->end, false);
        }
    b = e;
  }
}

// Every pair of a small bullet and a child of a grid (the bullets' own
// among them, each pair once): from each bullet, the cells of that grid
// its sphere and the widest one filed there may reach.
void ContactGrid::shotsAgainst(const Level& shots, const Level& other) {
  if (shots.entries.empty() || other.entries.empty()) return;
  const bool own = &shots == &other;
  if (!own && other.entries.size() <= kFewForShots)
    return block(shots, 0, shots.entries.size(), other, 0, other.entries.size(), false);
  for (uint32_t i = 0; i < shots.entries.size(); ++i) {
    const Filed& shot = shots.boxes[i];
    const int64_t reach = int64_t{shot.radius} + other.widest;
    int32_t lo[3], hi[3];
    for (size_t k = 0; k < 3; ++k) {
      lo[k] = CellOf(shot.pos[k] - reach, other.shift);
      hi[k] = CellOf(shot.pos[k] + reach, other.shift);
    }
    for (int32_t x = lo[0]; x <= hi[0]; ++x)
      for (int32_t y = lo[1]; y <= hi[1]; ++y)
        for (int32_t z = lo[2]; z <= hi[2]; ++z) {
          const Cell* cell = other.find(Key(x, y, z));
          if (cell == nullptr) continue;
          block(shots, i, i + 1, other, own ? std::max(cell->begin, i + 1) : cell->begin, cell->end,
                false);
        }
  }
}

void ContactGrid::index() {
  large_.clear();
  moved_.clear();
  for (size_t i = 0; i < filed_.size(); ++i) {
    Filed& f = filed_[i];
    f.where = f.half <= kFineHalf ? kFine : f.half <= kCoarseHalf ? kCoarse : kLarge;
    if (f.bullet && f.radius >= 0 && f.radius <= kShotRadius) f.where = kShot;
    if (f.where == kLarge) large_.push_back(static_cast<uint32_t>(i));
  }
  file(levels_[kFine], kFine);
  file(levels_[kCoarse], kCoarse);
  file(levels_[kShot], kShot);
  pairCount_ = 0;
  pairsWithin(levels_[kFine]);
  pairsWithin(levels_[kCoarse]);
  pairsAcross(levels_[kFine], levels_[kCoarse]);
  shotsAgainst(levels_[kShot], levels_[kShot]);
  shotsAgainst(levels_[kShot], levels_[kFine]);
  shotsAgainst(levels_[kShot], levels_[kCoarse]);
  for (uint32_t big : large_)
    for (uint32_t j = 0; j < filed_.size(); ++j)
      if (j != big && (filed_[j].where != kLarge || j > big)) emit(big, j);
  // The pairs by their lower child, each row ascending: ordered by the
  // higher child first, then dealt out to the rows in that order.
  const size_t n = filed_.size();
  const std::span<const std::pair<uint32_t, uint32_t>> found = std::span(pairs_).first(pairCount_);
  RunStarts(found, n, [](const auto& p) { return p.second; }, counts_);
  byHigher_.resize(found.size());
  for (const auto& p : found) byHigher_[counts_[p.second]++] = p;
  RunStarts(found, n, [](const auto& p) { return p.first; }, rowStart_);
  counts_.assign(rowStart_.begin(), rowStart_.end());
  rowItems_.resize(found.size());
  for (const auto& p : byHigher_) rowItems_[counts_[p.first]++] = p.second;
}

void ContactGrid::query(const Level& level, const Filed& self, size_t after,
                        std::vector<uint32_t>& out) const {
  const uint8_t where = static_cast<uint8_t>(&level - levels_);
  auto consider = [&](uint32_t j) {
    const Filed& f = filed_[j];
    if (j > after && f.where == where && Overlap(self, f))
      out.push_back(j);
  };
  // The shots' spheres are within the fine boxes' bound, and every child's
  // sphere within its box.
  const int64_t reach = self.half + (where == kCoarse ? kCoarseHalf : kFineHalf);
  int32_t lo[3], hi[3];
  int64_t cells = 1;
  for (size_t k = 0; k < 3; ++k) {
    lo[k] = CellOf(self.pos[k] - reach, level.shift);
    hi[k] = CellOf(self.pos[k] + reach, level.shift);
    cells *= hi[k] - lo[k] + 1;
  }
  if (cells > kMostCells || level.entries.size() <= kFewEntries) {
    for (const auto& e : level.entries) consider(e.second);
    return;
  }
  for (int32_t x = lo[0]; x <= hi[0]; ++x)
    for (int32_t y = lo[1]; y <= hi[1]; ++y)
      for (int32_t z = lo[2]; z <= hi[2]; ++z) {
        const Cell* cell = level.find(Key(x, y, z));
        if (cell == nullptr) continue;
        for (uint32_t e = cell->begin; e < cell->end; ++e) consider(level.entries[e].second);
      }
}

void ContactGrid::candidates(size_t i, size_t after, std::vector<uint32_t>& out) {
  out.clear();
  const Filed& self = filed_[i];
  if (self.where == kMoved) {
    // Its filed pairs are of its old place: ask the grids where it is now.
    for (const Level& level : levels_) query(level, self, after, out);
    for (uint32_t j : large_)
      if (j > after && filed_[j].where == kLarge && Overlap(self, filed_[j]))
        out.push_back(j);
  } else {
    for (uint32_t k = rowStart_[i]; k < rowStart_[i + 1]; ++k)
      if (rowItems_[k] > after) out.push_back(rowItems_[k]);
    // A filed row is ascending and has no repeats.
    if (moved_.empty()) return;
  }
  // The moved ones where they are now (their filed pairs may be stale
  // either way; a pair found twice is met once).
  for (uint32_t j : moved_) {
    if (j > after && j != i && Overlap(self, filed_[j]))
      out.push_back(j);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool ContactGrid::changed(size_t i) {
  Filed& f = filed_[i];
  const SpaceObject* o = (*objects_)[i];
  const Vec3 pos = SA_ObjectPos(o);
  const int64_t half = HalfOf(o);
  if (pos == f.pos && half == f.half) return false;
  f.pos = pos;
  f.half = half;
  f.radius = o->radius.value();
  return true;
}

void ContactGrid::markMoved(size_t i) {
  Filed& f = filed_[i];
  if (f.where == kMoved) return;
  f.where = kMoved;
  moved_.push_back(static_cast<uint32_t>(i));
  // Every row looks at each moved child; once there are many, filing them
  // all again costs less.
  if (moved_.size() > std::max<size_t>(64, filed_.size() / 8)) index();
}

bool ContactGrid::touched(size_t i) {
  if (!changed(i)) return false;
  markMoved(i);
  return true;
}

bool ContactGrid::recheckAll() {
  bool any = false;
  for (size_t i = 0; i < filed_.size(); ++i) any = touched(i) || any;
  return any;
}

}  // namespace space
