/*
 * Checks the line, quadrilateral and disc copies by painting a small source from letters, copying
 * it and comparing the destination with an expected picture. The line and quadrilateral cases run
 * for every pixel format pair in one shared table, so all workers must produce the same picture.
 * Other cases push shapes past the bitmap edges, where only the return value or a single pixel is
 * compared.
 */
#include <gtest/gtest.h>

#include "gfx2d/raster.h"
#include "gfx2d/raster_test_support.h"

namespace gfx2d {
namespace {

using namespace testing_support;

// These are the five types that have a line worker. The line test calls the table entry without a
// null check, so a pair listed here must have one.
const Pair kMappedPairs[] = {
    {Fmt::k8, Fmt::k8, kBlit8, 0},       {Fmt::k8, Fmt::k16, kBlit8To16, 16},
    {Fmt::k8, Fmt::k24, kBlit8To24, 24}, {Fmt::k16, Fmt::k16, kBlit16, 0},
    {Fmt::k24, Fmt::k24, kBlit24, 0},
};

class RasterMappedTest : public RasterTest {
 protected:
  std::pair<Ebm*, Ebm*> makePair(const Pair& p, int sw, int sh, const std::string& art, int dw,
                                 int dh) {
    auto [s, d] = makePairBitmaps(p, sw, sh, dw, dh);
    Paint(*s, p.source, art);
    return {s, d};
  }
};

TEST_F(RasterMappedTest, LineMappedCopyGolden) {
  struct Case {
    const char* name;
    int line[8];
    const char* expected;
  };
  // The first four numbers are the source line, the last four the destination line. In the last
  // case source x = -2..5 meets destination x = -1..6, so only source columns 0..3 land, at 1..4.
  const Case cases[] = {
      {"row onto row", {0, 0, 3, 0, 1, 1, 4, 1}, "........|.abcd...|........"},
      {"row onto column", {0, 0, 2, 0, 0, 0, 0, 2}, "a.......|b.......|c......."},
      {"stretched over the longer line", {0, 0, 3, 0, 0, 2, 7, 2}, "........|........|aabbccdd"},
      {"reversed", {3, 0, 0, 0, 0, 0, 3, 0}, "dcba....|........|........"},
      {"diagonal from the second row", {0, 1, 2, 1, 5, 0, 7, 2}, ".....e..|......f.|.......g"},
      {"partly outside both", {-2, 0, 5, 0, -1, 1, 6, 1}, "........|.abcd...|........"},
  };
  for (const Pair& p : kMappedPairs) {
    for (const Case& c : cases) {
      auto [s, d] = makePair(p, 4, 2, "abcd|efgh", 8, 3);
      const int* l = c.line;
      kLineMapWorkers[p.type](rs_, *d, *s, l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
      EXPECT_EQ(Art(*d, p.destination), c.expected) << c.name << " in type " << p.type;
    }
  }
}

TEST_F(RasterMappedTest, QuadrilateralGolden) {
  struct Case {
    const char* name;
    RasterPoint corners[4];
    const char* expected;
  };
  // In the quarter turn, corners 0 and 1 are (1,0) and (1,3), so the top source row runs down
  // column 1. The doubled case takes the row-copy shortcut for 8 bits and the line workers
  // otherwise, with the same result.
  const Case cases[] = {
      {"upright, same size", {{1, 1}, {4, 1}, {4, 2}, {1, 2}}, "......|.abcd.|.efgh.|......"},
      {"turned a quarter", {{1, 0}, {1, 3}, {0, 3}, {0, 0}}, "ea....|fb....|gc....|hd...."},
      {"sheared", {{0, 0}, {3, 0}, {4, 1}, {1, 1}}, "abcd..|.efgh.|......|......"},
      {"twice as tall", {{0, 0}, {3, 0}, {3, 3}, {0, 3}}, "abcd..|abcd..|efgh..|efgh.."},
  };
  for (const Pair& p : kMappedPairs) {
    for (const Case& c : cases) {
      auto [s, d] = makePair(p, 4, 2, "abcd|efgh", 6, 4);
      ASSERT_TRUE(MapQuad(rs_, p.type, *d, *s, 0, 0, 4, 2, c.corners));
      EXPECT_EQ(Art(*d, p.destination), c.expected) << c.name << " in type " << p.type;
    }
  }
  UseLayout(Fmt::k32);
  Ebm* e = Make(Fmt::k32, 4, 4);
  const RasterPoint corners[4] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}};
  EXPECT_FALSE(MapQuad(rs_, kBlit32, *e, *e, 0, 0, 4, 4, corners)) << "32 bits are not served";
}

TEST_F(RasterMappedTest, QuadrilateralsOutsideTheBitmapsAreSafe) {
  for (const Pair& p : kMappedPairs) {
    auto [s, d] = makePair(p, 16, 4, "", 16, 4);
    const RasterPoint far[4] = {{-300, -20}, {300, -7}, {40, 90}, {-17, 5}};
    EXPECT_TRUE(MapQuad(rs_, p.type, *d, *s, -5, -5, 30, 9, far));
    // Spans 16 columns and 8 rows, twice the height of 4, so 8 bits take the shortcut. With source
    // column 2 and left edge -3, offsets 3 to 13 survive the clipping.
    const RasterPoint doubled[4] = {{-3, -1}, {12, -1}, {12, 6}, {-3, 6}};
    EXPECT_TRUE(MapQuad(rs_, p.type, *d, *s, 2, 0, 16, 4, doubled));
  }
}

TEST_F(RasterMappedTest, DiscCopyWrapsTheSource) {
  UseLayout(Fmt::k8);
  Ebm* s = Make(Fmt::k8, 4, 3);
  Ebm* d = Make(Fmt::k8, 5, 5);
  Paint(*s, Fmt::k8, "abcd|efgh|hgfe");
  MapCircle8(rs_, *d, *s, 2, 2, 1, 0, 0);
  // Row 2 from source row 0, x -1..1 wrapping to d a b; row 1 from source
  // row -1 (the last), row 3 from source row 1.
  EXPECT_EQ(Art(*d, Fmt::k8), ".....|..h..|.dab.|..e..|.....");
  // Source row 1000 wraps to 1 and column -9 to 3.
  MapCircle8(rs_, *d, *s, 0, 0, 40, -9, 1000);  // reaches every edge
  // Radius 0 still copies one pixel. The large disc left e there, so reading 1 shows that this
  // call wrote a.
  MapCircle8(rs_, *d, *s, 4, 4, 0, 0, 0);
  EXPECT_EQ(Raw(*d, Fmt::k8, 4, 4), 1u);
}

}  // namespace
}  // namespace gfx2d
