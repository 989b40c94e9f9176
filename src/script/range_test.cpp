/*
 * Checks the point test and the in-place compression of range arrays against a real script heap.
 * The fixture turns a list of spheres into a script array, which each test passes to the range
 * functions and then releases. Point queries are judged by their 0 or 1 result alone. Compression
 * is judged by the number kept and by the printed array as well, since the array keeps its size
 * and its old tail.
 */
#include "script/range.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "script/array.h"
#include "script/format.h"
#include "script/heap_test_support.h"

namespace script {
namespace {

// The range comes last here, so a row such as {100, 0, 0, 5} is a centre followed by its radius.
struct Sphere {
  int32_t x, y, z, range;
};

class RangeTest : public HeapTest {
 public:
  // Lays the spheres out flat, position array then range, so sphere k lands in elements 2k and 2k
  // + 1.
  ScriptValue ranges(const std::vector<Sphere>& spheres) {
    std::vector<ScriptValue> items;
    for (const Sphere& s : spheres) {
      items.push_back(array({Int(s.x), Int(s.y), Int(s.z)}));
      items.push_back(Int(s.range));
    }
    return array(items);
  }
};

TEST_F(RangeTest, PointsInRange) {
  ScriptValue a = ranges({{0, 0, 0, 10}, {100, 0, 0, 5}});
  struct Case {
    int32_t limit, x, y, z;
    int expected;
    const char* why;
  };
  // (104, 3, 0) is exactly 5 from the second centre but 104 from the first, so only the second
  // sphere can give 1. That makes it show which entries a limit lets through.
  const Case cases[] = {
      {-1, 6, 8, 0, 1, "distance 10 equals the range"},
      {-1, 7, 8, 0, 1, "distance 10.6 truncates to 10, still inside"},
      {-1, 8, 8, 0, 0, "distance 11.3 is outside"},
      {-1, 104, 3, 0, 1, "inside the second sphere"},
      {1, 104, 3, 0, 0, "the limit leaves out the second sphere"},
      {0, 0, 0, 0, 0, "a limit of 0 tests nothing"},
      {0x40000000, 104, 3, 0, 1, "bit 30 means no limit"},
      {99, 104, 3, 0, 1, "a limit beyond the entries tests all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPosInRangeArray(heap, c.limit, c.x, c.y, c.z, &a), c.expected) << c.why;
  }
  Release(a);
}

TEST_F(RangeTest, FarPointsAndHugeRangesDoNotWrap) {
  ScriptValue a = ranges({{-2147483647 - 1, 0, 0, 2147483647}});
  // In 32 bits this distance would wrap to -1 and pass as inside.
  EXPECT_EQ(IsPosInRangeArray(heap, -1, 2147483647, 0, 0, &a), 0)
      << "2^32 - 1 away is beyond any 32-bit range";
  // From -2^31 to -1 is 2147483647, exactly the range, so the edge still counts at the extreme.
  EXPECT_EQ(IsPosInRangeArray(heap, -1, -1, 0, 0, &a), 1);
  EXPECT_EQ(RangeDistance(0, 0, 0, 3, 4, 12), 13);
  Release(a);
}

TEST_F(RangeTest, IncompleteEntriesAreSkipped) {
  ScriptValue lazy = MakeUndefined();
  NewArray(heap, &lazy, 3);
  // Entries 0 and 1 have unusable positions but large ranges, so wrongly counting one would show.
  // Query (1, 2, 0) is 2 from the lazy origin and 49 from the last centre, both beyond their range
  // of 1.
  ScriptValue a = array({Int(5), Int(100), array({Int(1), Int(2)}), Int(100), lazy, Int(1),
                         array({Int(50), Int(0), Int(0)}), Int(1)});
  EXPECT_EQ(IsPosInRangeArray(heap, -1, 50, 0, 0, &a), 1);
  EXPECT_EQ(IsPosInRangeArray(heap, -1, 0, 0, 0, &a), 1) << "a lazy position holds three zeros";
  EXPECT_EQ(IsPosInRangeArray(heap, -1, 1, 2, 0, &a), 0)
      << "a two-element position is skipped, not read past its end";
  ScriptValue i = Int(3);
  EXPECT_EQ(IsPosInRangeArray(heap, -1, 0, 0, 0, &i), 0) << "a non-array has no entries";
  Release(a);
}

TEST_F(RangeTest, CompressionDropsSpheresInsideOthers) {
  struct Case {
    std::vector<Sphere> spheres;
    int32_t limit;
    int32_t kept;
    // The whole array as printed afterwards, including stale pairs behind the kept ones: when the
    // third of three entries moves to slot 1, it also remains in slot 2.
    const char* after;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0, 5}, {0, 0, 0, 5}},
       -1,
       1,
       "{{0,0,0},5,{0,0,0},5}",
       "of two identical spheres the first goes"},
      {{{3, 0, 0, 2}, {0, 0, 0, 5}},
       -1,
       1,
       "{{0,0,0},5,{0,0,0},5}",
       "a sphere touching the inside of a bigger one goes"},
      {{{0, 0, 0, 5}, {3, 0, 0, 2}, {9, 0, 0, 1}},
       -1,
       2,
       "{{0,0,0},5,{9,0,0},1,{9,0,0},1}",
       "a later sphere inside an earlier one goes"},
      {{{0, 0, 0, 5}, {100, 0, 0, 5}}, -1, 2, "{{0,0,0},5,{100,0,0},5}", "apart: both stay"},
      {{{0, 0, 0, 0}, {100, 0, 0, 5}},
       -1,
       1,
       "{{100,0,0},5,{100,0,0},5}",
       "a range of 0 is dropped"},
      {{{0, 0, 0, 5}}, -1, 1, "{{0,0,0},5}", "one entry is left alone"},
      {{{0, 0, 0, 5}, {0, 0, 0, 5}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}},
       2,
       1,
       "{{0,0,0},5,{0,0,0},5,{1,0,0},1,{2,0,0},1,{3,0,0},1}",
       "a limit of 2 compresses only the first two"},
  };
  for (const Case& c : cases) {
    // Compression rewrites the array in place, so each case needs a fresh one.
    ScriptValue a = ranges(c.spheres);
    EXPECT_EQ(CompressRangeData(heap, &a, c.limit), c.kept) << c.why;
    EXPECT_EQ(form(a), c.after) << c.why;
    Release(a);
  }
}

TEST_F(RangeTest, CompressionSharesPositionsAndRefusesIncompleteEntries) {
  ScriptValue a = ranges({{3, 0, 0, 2}, {0, 0, 0, 5}});
  EXPECT_EQ(CompressRangeData(heap, &a, -1), 1);
  // Entry 1 moved to the front and its old pair stayed, so elements 0 and 2 must carry the same
  // handle.
  EXPECT_EQ(GetArrayElement(heap, &a, 0)->payload(), GetArrayElement(heap, &a, 2)->payload())
      << "the kept position array is shared, not copied";
  Release(a);

  // The second position is the integer 7. All entries are read before any is written, so the
  // complete first entry stays untouched too.
  a = array({array({Int(0), Int(0), Int(0)}), Int(5), Int(7), Int(1)});
  EXPECT_EQ(CompressRangeData(heap, &a, -1), 0) << "an entry without position refuses the work";
  EXPECT_EQ(form(a), "{{0,0,0},5,7,1}");
  Release(a);

  ScriptValue i = Int(1);
  EXPECT_EQ(CompressRangeData(heap, &i, -1), 0);
}

}  // namespace
}  // namespace script
