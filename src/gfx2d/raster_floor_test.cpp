#include <gtest/gtest.h>

#include <cstdint>

#include "gfx2d/raster.h"
#include "gfx2d/raster_test_support.h"

namespace gfx2d {
namespace {

using namespace testing_support;

TEST(ScaledTrigTest, WholeDegrees) {
  struct Case {
    bool sine;
    int32_t a, degrees, expected;
  };
  const Case cases[] = {
      {true, 1000, 30, 500},
      {false, 1000, -60, 500},
      {false, 1000, 60, 500},
      {true, 1000, 90, 1000},
      {false, 1000, 0, 1000},
      {true, 1000, 0, 0},
      {true, 1000, 150, 500},
      {true, 1000, 210, -500},
      {true, 1000, 330, -500},
      {true, 1000, -30, -500},
      {true, 1000, 750, 500},
      {false, 1000, 120, -500},
      {false, 1000, 180, -1000},
      {false, 1000, 240, -500},
      {false, 1000, 300, 500},
      {false, -1000, 60, -500},
      {false, 1000, 420, 500},
      {true, -1000, 30, -500},
      {true, 0, 45, 0},
      {false, 0, 45, 0},
      {true, 0x7FFFFFFF, 90, 2147450879},
      {false, INT32_MIN, 0, -2147450880},  // |a| taken in 64 bits
  };
  for (const Case& c : cases) {
    const int32_t got = c.sine ? ScaledSin(c.a, c.degrees) : ScaledCos(c.a, c.degrees);
    EXPECT_EQ(got, c.expected) << (c.sine ? "sin " : "cos ") << c.a << " at " << c.degrees;
  }
  EXPECT_EQ(kDegreeSines[0], 0);
  EXPECT_EQ(kDegreeSines[90], 65535);
  EXPECT_EQ(kDegreeSines[45], 46340);
}

class RasterFloorTest : public RasterTest {};

TEST_F(RasterFloorTest, TextureColumns) {
  UseLayout(Fmt::k8);
  Ebm* s = Make(Fmt::k8, 2, 4);
  Ebm* d = Make(Fmt::k8, 3, 6);
  Paint(*s, Fmt::k8, ".a|.b|.0|.c");
  s->pixels[2 * s->pitch + 1] = 0;
  uint8_t remap[256];
  for (int i = 0; i < 256; ++i) remap[i] = uint8_t(i == 0 ? 8 : i + 1);
  // Half steps: each texel twice, starting at row 1 of the destination.
  DrawTextureColumn(*d, 1, 1, 8, *s, 1, 0, 0x8000, remap);
  EXPECT_EQ(Art(*d, Fmt::k8), "...|.b.|.b.|.c.|.c.|.h.") << "texel 0 maps through the table too";
  Paint(*d, Fmt::k8, "fff|fff|fff|fff|fff|fff");
  DrawTextureColumnKeyed(*d, 0, -2, 10, *s, 1, -(1 << 16), 0x10000, remap);
  EXPECT_EQ(Art(*d, Fmt::k8), "cff|fff|dff|fff|fff|fff")
      << "keyed: texel 0 leaves the pixel; rows and texels outside are skipped";
  DrawTextureColumn(*d, 7, 0, 4, *s, 0, 0, 0x10000, remap);    // column outside
  DrawTextureColumn(*d, 0, 0, 4, *s, 5, 0, 0x10000, remap);    // source column outside
  DrawTextureColumn(*d, 0, 0, 4, *s, 0, 0, 0x10000, nullptr);  // no table
  EXPECT_EQ(Art(*d, Fmt::k8), "cff|fff|dff|fff|fff|fff");
}

struct FloorWorld {
  Ebm* tiles[2];
  uint8_t shade[256];
  bool darkRowNull = false;
  static const uint8_t* shadeFor(void* user, int32_t depth) {
    auto* w = static_cast<FloorWorld*>(user);
    return (w->darkRowNull && depth > 0x30000) ? nullptr : w->shade;
  }
  // Map column 0 is tile 0; column 1 has no tile; the rows alternate.
  static const Ebm* tileAt(void* user, int mx, int my) {
    auto* w = static_cast<FloorWorld*>(user);
    return mx == 0 ? w->tiles[my & 1] : nullptr;
  }
};

TEST_F(RasterFloorTest, FloorRowsSampleTheTilesUnderThem) {
  UseLayout(Fmt::k8);
  FloorWorld world;
  for (int t = 0; t < 2; ++t) {
    world.tiles[t] = Make(Fmt::k8, 4, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x)
        world.tiles[t]->pixels[y * world.tiles[t]->pitch + x] = uint8_t(10 * (t + 1) + y);
    }
  }
  for (int i = 0; i < 256; ++i) world.shade[i] = uint8_t(i + 100);
  Ebm* d = Make(Fmt::k8, 8, 3);
  const int32_t depths[3] = {0x20000, 0x38000, 0x60000};
  const int32_t spreads[3] = {0x10000, 0x8000, 0x10000};
  FloorView v;
  v.eyeX = 0;
  v.eyeY = 0;
  v.cosine = 0x10000;
  v.sine = 0;
  v.firstRow = 0;
  v.rowCount = 3;
  v.depths = depths;
  v.spreads = spreads;
  v.tileSize = 4;
  v.mapWidth = 2;
  v.mapHeight = 2;
  v.shade = FloorWorld::shadeFor;
  v.tileAt = FloorWorld::tileAt;
  v.user = &world;
  DrawFloor(*d, v);
  // Looking along +x: row r shows texel column depth >> 16 and texel rows
  // (x - 4) x spread. Negative rows are map row -1, which wraps to 1.
  const uint8_t* r0 = d->pixels;
  const uint8_t expected0[8] = {120, 121, 122, 123, 110, 111, 112, 113};
  EXPECT_EQ(0, std::memcmp(r0, expected0, 8));
  const uint8_t expected1[8] = {122, 122, 123, 123, 110, 110, 111, 111};
  EXPECT_EQ(0, std::memcmp(d->pixels + d->pitch, expected1, 8));
  // Depth 6 lies in map column 1, which has no tile: the row is left alone.
  const uint8_t untouched[8] = {};
  EXPECT_EQ(0, std::memcmp(d->pixels + 2 * ptrdiff_t{d->pitch}, untouched, 8));
  // Turned a quarter (looking along +y), shading refused for far rows.
  world.darkRowNull = true;
  std::memset(d->pixels, 0, size_t(d->pitch) * 3);
  v.cosine = 0;
  v.sine = 0x10000;
  DrawFloor(*d, v);
  // Centre (0, 2): texel row 2 of map row 0; sideways is -x: x - 4 -> -(x - 4).
  const uint8_t turned[8] = {0, 0, 0, 112, 112, 0, 0, 0};
  EXPECT_EQ(d->pixels[4], turned[4]);
  EXPECT_EQ(d->pixels[3], 112) << "texel x 1 of tile 0";
  EXPECT_EQ(d->pixels[5], 0) << "texel x -1 is map column -1 = 1: no tile";
  EXPECT_EQ(0, std::memcmp(d->pixels + 2 * ptrdiff_t{d->pitch}, untouched, 8))
      << "no shading table";
  // Views that cannot be drawn draw nothing.
  v.tileSize = 0;
  DrawFloor(*d, v);
  v.tileSize = 4;
  v.mapHeight = 0;
  DrawFloor(*d, v);
  v.mapHeight = 2;
  v.firstRow = -10;
  v.rowCount = 3;
  DrawFloor(*d, v);
}

TEST(PlaneGatheringTest, EightAndSixteenPlanes) {
  // Three planes of one byte: pixel i takes bit (7 - i) of each plane.
  const uint8_t planes[3] = {0xF0, 0xCC, 0xAA};
  uint8_t out[8];
  PlanarToChunky8(out, planes, 1, 3, 1);
  const uint8_t expected[8] = {7, 3, 5, 1, 6, 2, 4, 0};
  EXPECT_EQ(0, std::memcmp(out, expected, 8));
  uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  PlanarToChunky8(untouched, planes, 1, 9, 1);
  EXPECT_EQ(untouched[0], 9) << "more than 8 planes: nothing";
  // Two bytes per plane row, planes 2 bytes apart.
  uint8_t sixteen[32];
  for (int k = 0; k < 16; ++k) {
    sixteen[2 * ptrdiff_t{k}] = (k == 0 || k == 15) ? 0x80 : 0;
    sixteen[2 * k + 1] = k == 8 ? 0x01 : 0;
  }
  uint8_t words[32];
  PlanarToChunky16(words, sixteen, 2, 2);
  EXPECT_EQ(words[0], 0x01) << "plane 0 is bit 0 of the first byte";
  EXPECT_EQ(words[1], 0x80) << "plane 15 is bit 7 of the second byte";
  EXPECT_EQ(words[30], 0x00);
  EXPECT_EQ(words[31], 0x01) << "plane 8, last pixel of the second byte";
}

}  // namespace
}  // namespace gfx2d
