#include "script/range.h"

#include <cmath>
#include <vector>

#include "script/array.h"
#include "script/value_ops.h"

namespace script {
namespace {

struct Sphere {
  int64_t range;
  int32_t x, y, z;
};

// The element without touching lazy storage; nullptr outside the array or
// while its storage is not allocated (every element then reads INTEGER 0,
// which is no position).
const ScriptValue* PeekElement(const ScriptArray* a, int32_t index) {
  if (a == nullptr || a->elements == nullptr || index < 0 || index >= a->size) return nullptr;
  return &a->elements[index];
}

// Entry k as a sphere; false when its position is incomplete.
bool ReadEntry(const ScriptHeap& heap, const ScriptArray* a, int32_t k, Sphere& out) {
  const ScriptValue* position = PeekElement(a, 2 * k);
  if (position == nullptr || position->type != VARTYPE_ARRAY) return false;
  const ScriptArray* p = ValueArray(heap, position);
  if (p == nullptr || (p->size >= 0 ? p->size : -p->size) < 3) return false;
  // A lazy position holds three zeros.
  const ScriptValue* x = PeekElement(p, 0);
  const ScriptValue* y = PeekElement(p, 1);
  const ScriptValue* z = PeekElement(p, 2);
  out.x = x != nullptr ? GetValueInt(x) : 0;
  out.y = y != nullptr ? GetValueInt(y) : 0;
  out.z = z != nullptr ? GetValueInt(z) : 0;
  const ScriptValue* range = PeekElement(a, 2 * k + 1);
  out.range = range != nullptr ? GetValueInt(range) : 0;
  return true;
}

int32_t EntryCount(const ScriptArray* a) {
  if (a == nullptr) return 0;
  const int32_t size = a->size >= 0 ? a->size : -a->size;
  return size / 2;
}

}  // namespace

int64_t RangeDistance(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2) {
  const double dx = static_cast<double>(x2) - x1;
  const double dy = static_cast<double>(y2) - y1;
  const double dz = static_cast<double>(z2) - z1;
  // At most sqrt(3) * 2^32, well inside 64 bits.
  return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

int IsPosInRangeArray(const ScriptHeap& heap, int32_t limit, int32_t x, int32_t y, int32_t z,
                      const ScriptValue* rangeArray) {
  const ScriptArray* a = ValueArray(heap, rangeArray);
  int32_t n = EntryCount(a);
  if (limit >= 0 && (limit & 0x40000000) == 0 && limit < n) n = limit;
  for (int32_t k = 0; k < n; ++k) {
    Sphere s;
    if (!ReadEntry(heap, a, k, s)) continue;
    if (s.range >= RangeDistance(x, y, z, s.x, s.y, s.z)) return 1;
  }
  return 0;
}

int32_t CompressRangeData(ScriptHeap& heap, const ScriptValue* rangeArray, int32_t limit) {
  const ScriptArray* a = ValueArray(heap, rangeArray);
  int32_t n = EntryCount(a);
  if (limit >= 0 && limit < n) n = limit;
  if (n <= 1) return n;
  std::vector<Sphere> work(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    if (!ReadEntry(heap, a, k, work[static_cast<size_t>(k)])) return 0;
  }
  for (size_t p = 0; p < work.size(); ++p) {
    if (work[p].range <= 0) continue;
    for (size_t q = p + 1; q < work.size(); ++q) {
      if (work[q].range <= 0) continue;
      const int64_t d =
          RangeDistance(work[p].x, work[p].y, work[p].z, work[q].x, work[q].y, work[q].z);
      if (work[p].range + d <= work[q].range) {
        work[p].range = 0;
        break;
      }
      if (work[q].range + d <= work[p].range) work[q].range = 0;
    }
  }
  // Every entry read is complete, so the storage exists and stays put while
  // pairs are copied within it (the size does not change).
  size_t kept = 0;
  for (size_t k = 0; k < work.size(); ++k) {
    if (work[k].range <= 0) continue;
    if (kept != k) {
      CopyValue(heap, &a->elements[2 * k], &a->elements[2 * kept]);
      CopyValue(heap, &a->elements[2 * k + 1], &a->elements[2 * kept + 1]);
    }
    ++kept;
  }
  return static_cast<int32_t>(kept);
}

}  // namespace script
