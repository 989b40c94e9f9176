#pragma once
// Range arrays: script arrays that list spheres in the game's integer world
// coordinates. Element 2k is the position of entry k (an array whose
// elements 0, 1, 2 are the INTEGER x, y, z), element 2k + 1 its range
// (radius, INTEGER); an array of size s holds s / 2 entries. An entry whose
// position is not an array of at least three elements is incomplete.
//
// Distances are the Euclidean length of the integer difference, computed in
// double precision and truncated; they are compared in 64 bits, so far
// points and huge ranges never wrap.

#include <cstdint>

#include "script/heap.h"
#include "script/value.h"

namespace script {

// The truncated distance between two integer points (never negative).
int64_t RangeDistance(int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2);

// 1 when (x, y, z) lies within the range of any of the first `limit`
// entries (all entries for a negative limit, a limit with bit 30 set, or
// one beyond the entries), a point exactly at the range included; else 0.
// Incomplete entries are skipped; a value that is not an array has none.
int IsPosInRangeArray(const ScriptHeap& heap, int32_t limit, int32_t x, int32_t y, int32_t z,
                      const ScriptValue* rangeArray);

// Drops the spheres that lie inside another among the first n entries (n
// the entry count, or `limit` when 0 <= limit < count): of two spheres with
// p before q, p is dropped when range(p) + d <= range(q), else q when
// range(q) + d <= range(p); entries with a range of 0 or less take no part
// and are dropped. The kept entries move to the front in their order (the
// position arrays shared, not copied); the array's size and the pairs
// behind the kept ones stay as they were. Returns the number kept; n
// unchanged when n <= 1; 0, with nothing changed, when any of the n entries
// is incomplete.
int32_t CompressRangeData(ScriptHeap& heap, const ScriptValue* rangeArray, int32_t limit);

}  // namespace script
