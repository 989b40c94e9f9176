#include "q7body_desc.h"
#include "q7body_sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace q7body {
namespace {

// The description of a small body with every kind of field, and the same
// body built in code: both write the same bytes.
TEST(BodyDescription, DescribesWhatTheWriterWrites) {
  const std::string text = R"(# a strip of two bones
name strip
info made by hand
version 3
sound 0x12
material 2
material -5
mesh 1.5 0x10
bone root
bone tip
weights
point 0 0 0 uv 0 1.0 normal 0 0 1.0 weight 0 65536
point 0.5 -0.25 1e-1 uv2 0.5 0.5 shade 7 weight 0 32768 weight 1 32768
point 0 0.5 0
part 0x4200
group 1
face 0 1 2
face 2 1 0 0x40
mesh 20
point 1.0 0 0
part
)";
  Body parsed;
  std::string error;
  ASSERT_TRUE(ParseBodyText(text, parsed, error)) << error;

  Body b;
  b.name = "strip";
  b.info = "made by hand";
  b.version = true;
  b.versionValue = 3;
  b.sound = true;
  b.soundValue = 0x12;
  b.materialTable = true;
  b.materials = {TableMaterial(2), TableMaterial(-5)};
  Mesh m;
  m.header = 3 * kOne / 2;
  m.flags = 0x10;
  m.bones = true;
  m.boneNames = {"root", "tip"};
  m.weights = true;
  Point p0;
  p0.mask = kPosition | kUv | kNormal;
  p0.v = kOne;
  p0.nz = kOne;
  p0.weights = {{0, 65536}};
  Point p1;
  p1.mask = kPosition | kUv2 | kShade;
  p1.x = kOne / 2;
  p1.y = -kOne / 4;
  p1.z = 6554;  // 0.1 rounded
  p1.u2 = p1.v2 = kOne / 2;
  p1.shade = 7;
  p1.weights = {{0, 32768}, {1, 32768}};
  Point p2;
  p2.y = kOne / 2;
  m.points = {p0, p1, p2};
  Part part;
  part.flags = 0x4200;
  part.groups = {Group{1, {Face{{0, 1, 2}}, Face{{2, 1, 0}, 0x40}}}};
  m.parts = {part};
  Mesh detail;
  detail.header = 20;
  Point d0;
  d0.x = kOne;
  detail.points = {d0};
  detail.parts = {Part{}};
  b.meshes = {m, detail};
  EXPECT_EQ(WriteBob(parsed), WriteBob(b));
}

TEST(BodyDescription, FaultsNameTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no \"mesh\""},
      {"point 0 0 0\n", "line 1: \"point\" before the first \"mesh\""},
      {"mesh 1.0\nface 0 1 2\n", "line 2: \"face\" before the mesh's first \"part\""},
      {"mesh 1.0\npart\nface 0 1 2\n", "line 3: \"face\" before the part's first \"group\""},
      {"mesh 1.0\npoint 0 0\n", "line 2: missing z"},
      {"mesh 1.0\npoint 0 0 x\n", "line 2: bad z \"x\""},
      {"mesh 1.0\npoint 0 0 0 colour 1\n", "line 2: unknown point field \"colour\""},
      {"mesh 40000.0\n", "line 1: bad header \"40000.0\""},
      {"mesh 1.0 0x10 7\n", "line 1: unexpected \"7\""},
      {"shape cube\n", "line 1: unknown statement \"shape\""},
  };
  for (const auto& c : cases) {
    Body body;
    std::string error;
    EXPECT_FALSE(ParseBodyText(c.text, body, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A glyph's pixels become slabs: runs of equal extent in consecutive rows
// merge, the rows fill -1.0 to 1.0 and the image is centred on x = 0.
TEST(GlyphBody, RunsOfPixelsMergeIntoSlabs) {
  // Four rows, four columns: a bar of two rows, then two single pixels.
  const Body b = GlyphBody({".##.", ".##.", "#..#", "...."}, 17, 0.25);
  ASSERT_EQ(b.meshes.size(), 1u);
  const Mesh& m = b.meshes[0];
  ASSERT_EQ(m.parts.size(), 1u);
  ASSERT_EQ(m.parts[0].groups.size(), 1u);
  EXPECT_EQ(m.parts[0].groups[0].material, 17);
  EXPECT_EQ(m.parts[0].groups[0].faces.size(), 3u * 12) << "three slabs of twelve triangles";
  ASSERT_EQ(m.points.size(), 3u * 8);
  auto extent = [&m](size_t slab, int axis, bool high) {
    int32_t v = high ? INT32_MIN : INT32_MAX;
    for (size_t i = slab * 8; i < slab * 8 + 8; ++i) {
      const Point& p = m.points[i];
      const int32_t c = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      v = high ? std::max(v, c) : std::min(v, c);
    }
    return v;
  };
  // The bar: x from -0.5 to 0.5 (pixels 0.5 wide), y from 1.0 down to 0.
  EXPECT_EQ(extent(0, 0, false), -kOne / 2);
  EXPECT_EQ(extent(0, 0, true), kOne / 2);
  EXPECT_EQ(extent(0, 1, true), kOne);
  EXPECT_EQ(extent(0, 1, false), 0);
  EXPECT_EQ(extent(0, 2, false), -kOne / 4);
  EXPECT_EQ(extent(0, 2, true), kOne / 4);
  // The right pixel of row 2: x 0.5 to 1.0, y 0 down to -0.5.
  EXPECT_EQ(extent(2, 0, false), kOne / 2);
  EXPECT_EQ(extent(2, 1, false), -kOne / 2);

  const Body blank = GlyphBody({"....", "...."}, 17);
  ASSERT_EQ(blank.meshes[0].parts[0].groups[0].faces.size(), 1u) << "one empty triangle";
  const std::vector<uint8_t> bytes = WriteBob(blank);
  EXPECT_FALSE(bytes.empty());
}

}  // namespace
}  // namespace q7body
