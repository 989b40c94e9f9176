/*
 * Checks the text body reader by feeding it hand-written texts and bodies written out by the
 * q7body helpers, then looking at the meshes, points, normals and groups it registers in the
 * engine. Coordinates in the texts are plain integers, while the expected values are 16.16 fixed
 * point, where 65536 is 1.0. Tests of bad input go through ExitCode, which turns the fatal exit
 * into a number, and compare the engine's body memory with its state beforehand. One test writes a
 * cube in three file forms and compares what the cache loads from each.
 */
#include "b3d/bodies/text_body.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/textures/materials.h"
#include "foundation/exit_hook.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "q7body_text.h"

namespace b3d {
namespace {

class TextBodyTest : public B3DFixture {
 protected:
  // The default id 5 means that a second read in one test replaces the first body, so tests that
  // keep several bodies pass ids of their own.
  B3DBody* Read(const std::string& text, int32_t id = 5) {
    return B3D_LoadBodyText(*engine_, id, text.c_str(), text.size());
  }
  // The fatal-exit code reading `text` ends with; 0 when it does not.
  int ExitCode(const std::string& text) {
    // The throwing handler makes the fatal exit unwind to the catch below, so a refused text does
    // not end the test process. A text that reads leaves its body registered, and one that gives
    // null also returns 0.
    foundation::InstallThrowingExitHandler();
    int code = 0;
    try {
      Read(text);
    } catch (const foundation::ExitRequested& e) {
      code = e.code;
    }
    foundation::SetExitHandler(nullptr);
    return code;
  }
};

// Written by hand after the format: a name, one material line, one mesh
// of radius 100 with three points and one triangle, the part's and the
// mesh's flag words.
TEST_F(TextBodyTest, HandWrittenTriangle) {
  // The largest coordinate, 100, becomes 1.0, so the 50 of the third point becomes 0.5. The row of
  // -1 ends the points, the polygon names material 1 and corners 0, 1 and 2, and the two -99 rows
  // end the part and then the mesh.
  const std::string text =
      "NAME:tri;\n"
      "MATERIAL:1;0;0;0;0;255;255;255;0;0;0;\n"
      "100;\n"
      "0;0;0;\n"
      "100;0;0;\n"
      "0;50;0;\n"
      "-1;-1;-1;\n"
      "1;0;1;2;-1;\n"
      "-99;0;\n"
      "-99;1;\n";
  B3DBody* body = Read(text);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body->name, "tri");
  ASSERT_EQ(body->materialCount, 1);
  EXPECT_GE(body->materials[0].v[kBmRegistry], 0) << "matched to a registry record";
  ASSERT_EQ(body->meshCount, 1);
  const BodyMesh& mesh = *body->meshes[0];
  EXPECT_EQ(mesh.radius.value(), 100);
  EXPECT_EQ(mesh.threshold, kFirstMeshThreshold);
  EXPECT_EQ(mesh.flags, 1u);
  EXPECT_EQ(body->flags & kBodyUntextured, kBodyUntextured);
  ASSERT_EQ(mesh.pointCount, 3);
  EXPECT_EQ(mesh.points[1].x, 65536);
  EXPECT_EQ(mesh.points[2].y, 32768);
  EXPECT_EQ(mesh.extents[0], 65536);
  EXPECT_EQ(mesh.extents[1], 32768);
  EXPECT_EQ(mesh.points[0].nz, 65536) << "flat: the face normal";
  ASSERT_EQ(mesh.partCount, 1);
  ASSERT_EQ(mesh.parts[0]->groupCount, 1);
  // A group holds the registry record that the colours matched, not the number 1 that the polygon
  // used in the file.
  EXPECT_EQ(mesh.parts[0]->groups[0].material, body->materials[0].v[kBmRegistry]);
  EXPECT_EQ(B3D_FindBody(*engine_, 5), body);
}

TEST_F(TextBodyTest, TwoPointsFillTheUnitCube) {
  // A polygon of two corners is accepted, and the scale comes from the one axis that has any
  // extent, leaving the others at 0.
  B3DBody* body = Read("10;\n0;0;0;\n100;0;0;\n-1;-1;-1;\n-1;0;1;-1;\n-99;0;\n-99;0;\n");
  ASSERT_NE(body, nullptr);
  const BodyMesh& mesh = *body->meshes[0];
  ASSERT_EQ(mesh.pointCount, 2);
  EXPECT_EQ(mesh.points[0].x, 0);
  EXPECT_EQ(mesh.points[1].x, 65536);
  EXPECT_EQ(mesh.extents[0], 65536);
  EXPECT_EQ(mesh.extents[1], 0);
  EXPECT_EQ(mesh.extents[2], 0);
  EXPECT_EQ(Read("10;\n0;0;0;\n-1;-1;-1;\n-99;\n-99;0;\n", 6), nullptr) << "no extent";
  // The refused body must not stay behind in the table under its number.
  EXPECT_EQ(B3D_FindBody(*engine_, 6), nullptr);
}

// Builds two triangles that meet at a right angle along the edge from point 0 to point 1. By the
// same winding the first faces +z and the second +y. The two flag words decide whether the reader
// may weld the shared corners.
q7body::TextBody TwoTriangles(uint32_t flagsA, uint32_t flagsB) {
  q7body::TextBody b;
  q7body::TextMesh mesh;
  mesh.points = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
  q7body::TextPart part;
  q7body::TextPolygon a, c;
  a.corners = {0, 1, 2};
  a.flags = flagsA;
  c.corners = {0, 3, 1};
  c.flags = flagsB;
  part.polygons = {a, c};
  mesh.parts = {part};
  b.meshes = {mesh};
  return b;
}

TEST_F(TextBodyTest, WeldingAndSmoothing) {
  B3DBody* quad = Read(q7body::WriteBod(q7body::TextCube(false)), 1);
  ASSERT_NE(quad, nullptr);
  EXPECT_EQ(quad->meshes[0]->pointCount, 24) << "flag word 0: four new points a quad";
  // Six quads, each cut into two triangles, give 12 faces.
  EXPECT_EQ(quad->meshes[0]->parts[0]->groups[0].faceCount, 12);

  B3DBody* shared = Read(q7body::WriteBod(TwoTriangles(4, 4)), 2);
  ASSERT_NE(shared, nullptr);
  const BodyMesh& m = *shared->meshes[0];
  EXPECT_EQ(m.pointCount, 4) << "the shared edge's two points are one";
  // Points 0 and 1 lie on both faces (normals +z and -y, at angles of a
  // quarter turn each at point 0): their normals lean halfway.
  EXPECT_EQ(m.points[0].nz, m.points[0].ny);
  // Two perpendicular unit normals of equal weight add up to a direction with 65536 / sqrt(2),
  // about 46341, on both axes.
  EXPECT_GT(m.points[0].nz, 40000);
  EXPECT_EQ(m.points[2].nz, 65536) << "only on the first face";

  B3DBody* apart = Read(q7body::WriteBod(TwoTriangles(4, 0x20)), 3);
  ASSERT_NE(apart, nullptr);
  EXPECT_EQ(apart->meshes[0]->pointCount, 6) << "different flag words share nothing";
}

// The part's flag word follows its polygons but rules them: with bit 2 the
// texture coordinates are taken modulo 1.0 (1.5, 2.25 and 3.0 become 0.5,
// 0.25 and 0); bit 0x20 (all translucent) is the materials' to set, not
// the file's.
TEST_F(TextBodyTest, ThePartsFlagWordAppliesToThePolygonsBeforeIt) {
  // The test needs one opaque and one blended record, found by their flags instead of by fixed
  // numbers. The search starts at 1, so a result above 0 means that a record was found.
  const auto& records = DefaultMaterialRecords();
  int32_t opaque = -1, blended = -1;
  for (int32_t i = 1; i < kMaterialCount && (opaque < 0 || blended < 0); ++i) {
    const bool isBlended = (records[static_cast<size_t>(i)].flags & kMatBlended) != 0;
    if (isBlended && blended < 0) blended = i;
    if (!isBlended && opaque < 0) opaque = i;
  }
  ASSERT_GT(opaque, 0);
  ASSERT_GT(blended, 0);
  // The corner list ends in -9 here and is followed by one u and v pair per corner: u is 1.5, 2.25
  // and 3, with v at 0. The part's flag word is spliced in as binary digits, after the polygon it
  // governs.
  const auto text = [](int32_t record, const char* partFlags) {
    return "MATERIAL5:0;" + std::to_string(record) +
           ";0;0;0;255;255;255;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n"
           "100;\n0;0;0;\n100;0;0;\n0;100;0;\n-1;-1;-1;\n"
           "0;0;1;2;-9;1.5;0;2.25;0;3;0;\n"
           "-99;" + std::string(partFlags) + ";\n-99;0;\n";
  };
  struct Case {
    int32_t record;
    const char* flags;  // binary digits
    // Expected u in 16.16. 1.5 is 98304, which modulo 65536 leaves 32768; 2.25 is 147456 and
    // leaves 16384; 3.0 is 196608 and leaves 0.
    int32_t u[3];
    bool translucent;
  } cases[] = {
      {opaque, "100010", {32768, 16384, 0}, false},
      {opaque, "100000", {98304, 147456, 196608}, false},
      {blended, "10", {32768, 16384, 0}, true},
  };
  int32_t id = 20;
  for (const Case& c : cases) {
    B3DBody* body = Read(text(c.record, c.flags), id++);
    ASSERT_NE(body, nullptr) << c.flags;
    const BodyMesh& mesh = *body->meshes[0];
    ASSERT_EQ(mesh.pointCount, 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh.points[k].u, c.u[k]) << c.flags << " corner " << k;
    EXPECT_EQ((mesh.parts[0]->flags & kPartTranslucent) != 0, c.translucent) << c.flags;
  }
}

// The sample's text body: a pyramid whose corners' u coordinates 1.0 to
// 2.5 are taken modulo 1.0 by its part's flag word.
TEST_F(TextBodyTest, TheSampleBeaconReads) {
  B3DBody* body = Read(q7body::WriteBod(q7body::TextBeacon(300)), 30);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(body->flags & kBodyMaterialTable, 0u);
  const BodyMesh& mesh = *body->meshes[0];
  EXPECT_EQ(mesh.radius.value(), 120);
  ASSERT_EQ(mesh.partCount, 1);
  EXPECT_EQ(mesh.parts[0]->groups[0].faceCount, 2 + 4) << "a quad base and four sides";
  // With the wrap applied u can be 0 or 0.5 here, so another value shows a coordinate that kept
  // its whole part.
  for (int32_t i = 0; i < mesh.pointCount; ++i)
    EXPECT_TRUE(mesh.points[i].u == 0 || mesh.points[i].u == 32768) << "point " << i;
}

TEST_F(TextBodyTest, MaterialLinesKeepTheirFirstKeyword) {
  const std::string text =
      "MATERIAL3:1;0;0;0;0;255;0;0;0;0;0; 0;0;0;0;0; 0;0; 0;0;0;0;0;\n"
      "MATERIAL2:2;0;0;0;0;0;255;0;0;0;0; 0;0;0;0;0;\n";
  // The second line uses another keyword than the first and adds no material, so the count stays
  // 1. A text without meshes still gives a body.
  B3DBody* body = Read(text);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->materialCount, 1);
  EXPECT_EQ(body->meshCount, 0);
}

// The cube as ".bob", ".bod" and ".pbd": the same triangles, positions and
// normals.
TEST_F(TextBodyTest, TheThreeFormsAgree) {
  const q7body::TextBody text = q7body::TextCube(false);
  // The binary form of what the text reader builds: a new point per
  // corner of each quad, fanned from its first corner.
  q7body::Body bin;
  q7body::Mesh mesh;
  mesh.header = 100;
  q7body::Part part;
  q7body::Group group;
  group.material = -1;
  for (const q7body::TextPolygon& poly : text.meshes[0].parts[0].polygons) {
    // Taken before the corners are added, so it is the index of this quad's first point: 0 for the
    // first quad and 4 for the second, whose triangles are 4, 5, 6 and 4, 6, 7.
    const auto first = static_cast<uint32_t>(mesh.points.size());
    for (int32_t c : poly.corners) {
      q7body::Point p;
      const auto& raw = text.meshes[0].points[static_cast<size_t>(c)];
      // The binary form gets its points already scaled, so the text reader's scaling is done here
      // by hand. The two match for a cube whose largest coordinate is 100, which gives 65536.
      p.x = raw[0] * 65536 / 100;
      p.y = raw[1] * 65536 / 100;
      p.z = raw[2] * 65536 / 100;
      mesh.points.push_back(p);
    }
    group.faces.push_back({{first, first + 1, first + 2}});
    group.faces.push_back({{first, first + 2, first + 3}});
  }
  part.groups = {group};
  mesh.parts = {part};
  bin.meshes = {mesh};
  const std::vector<uint8_t> bob = q7body::WriteBob(bin);
  const std::vector<uint8_t> pbd = q7body::WritePbd(text);
  foundation::ScratchDir dir;
  // The three forms get different numbers, so that each number has one kind of file to load from.
  foundation::ScratchDir::write("V/00001.bob", std::string(bob.begin(), bob.end()));
  foundation::ScratchDir::write("V/00002.bod", q7body::WriteBod(text));
  foundation::ScratchDir::write("V/00003.pbd", std::string(pbd.begin(), pbd.end()));
  // Body 3 exists only as packed text, which needs the host to have packed tables.
  engine_->host.packedTables = true;
  const B3DBody* forms[3] = {B3D_GetBody(*engine_, 1), B3D_GetBody(*engine_, 2),
                             B3D_GetBody(*engine_, 3)};
  for (const B3DBody* b : forms) ASSERT_NE(b, nullptr);
  // The binary body is the reference. Both text forms are compared with it exactly, so a rounding
  // difference of one unit fails.
  const BodyMesh& a = *forms[0]->meshes[0];
  for (int f = 1; f < 3; ++f) {
    const BodyMesh& b = *forms[f]->meshes[0];
    ASSERT_EQ(a.pointCount, b.pointCount) << f;
    for (int32_t i = 0; i < a.pointCount; ++i) {
      const BodyPoint &p = a.points[i], &q = b.points[i];
      EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << f << " point " << i;
      EXPECT_TRUE(p.nx == q.nx && p.ny == q.ny && p.nz == q.nz) << f << " normal " << i;
    }
    const FaceGroup &ga = a.parts[0]->groups[0], &gb = b.parts[0]->groups[0];
    ASSERT_EQ(ga.faceCount, gb.faceCount);
    for (int32_t i = 0; i < ga.faceCount; ++i) {
      // Corners are compared in order, since the same triangle starting at another corner would
      // mean a different fan.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(ga.faces[i].p[k], gb.faces[i].p[k]);
    }
  }
}

// Each limit ends the program through the fatal exit with its code.
TEST_F(TextBodyTest, LimitsEndTheProgram) {
  // Four points, numbered 0 to 3, so that 4 is the first index outside the mesh.
  const std::string head = "10;\n0;0;0;\n1;0;0;\n0;1;0;\n0;0;1;\n-1;-1;-1;\n";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // One raw point more than kTextBodyPoints allows.
  std::string manyPoints = "10;\n" + repeat("1;2;3;\n", 50000) + "-1;-1;-1;\n-99;0;\n";
  // Ten pairs of bone and weight for a single point, one more than kTextBodyWeights.
  std::string tenWeights = "10;\nBONES:1;b;\n0;0;0;\n1;1;1;\n-1;-1;-1;\nWEIGHTS:0;\n" +
                           repeat("0;0.1;", 10) + "-1;0;\n-1;0;\n-99;0;\n";
  // The mesh declares one bone, number 0, so the weight on bone 1 points outside.
  std::string bones = "10;\nBONES:1;b;\n0;0;0;\n1;1;1;\n-1;-1;-1;\nWEIGHTS:0;\n1;0.5;-1;0;\n-1;0;\n-99;0;\n";
  const struct {
    const char* what;
    std::string text;
    int code;
  } cases[] = {
      {"100th material", repeat("MATERIAL:1;0;0;0;0;9;9;9;0;0;0;\n", 100), 1},
      {"5 corners", head + "-1;0;1;2;3;0;-1;\n-99;0;\n-99;0;\n", 1},
      {"unknown material", head + "7;0;1;2;-1;\n-99;0;\n-99;0;\n", 1},
      {"index outside the mesh", head + "-1;0;1;4;-1;\n-99;0;\n-99;0;\n", 1},
      {"offset outside the mesh", head + "@3;-1;0;1;2;-1;\n-99;0;\n-99;0;\n", 1},
      {"centroid outside the mesh", head + "-1;0;1;2;-1;\n-99;100;9;\n-99;0;\n", 1},
      {"one corner", head + "-1;0;-1;\n-99;0;\n-99;0;\n", 1},
      {"bad sound line", "SOUND:1;2;\n", 1},
      {"10th weight", tenWeights, 1},
      {"bone outside the mesh", bones, 1},
      {"50,000th polygon", head + repeat("-1;0;1;2;-1;\n", 50000) + "-99;0;\n-99;0;\n", 1},
      {"50,000th raw point", manyPoints, 3},
      {"200th part", head + repeat("-1;0;1;2;-1;\n-99;0;\n", 200) + "-99;0;\n", 3},
  };
  // Taken before the first case. The fatal exit leaves the reader halfway through its work, so
  // each case checks that unwinding gave back its memory and left no body registered.
  const int32_t baseline = engine_->bodyMemory.now;
  for (const auto& c : cases) {
    EXPECT_EQ(ExitCode(c.text), c.code) << c.what;
    EXPECT_EQ(engine_->bodyMemory.now, baseline) << c.what;
    EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 0u) << c.what;
  }
}

// Every prefix of a body reads, gives null or ends through the fatal exit
// (a value cut short is a syntax error); nothing is left behind.
TEST_F(TextBodyTest, EveryPrefixEndsCleanly) {
  // The first polygon gets a value and two sets of texture coordinates, and the points get bone
  // weights, so that some prefixes end inside these optional parts too.
  q7body::TextBody body = q7body::TextCube(true);
  body.meshes[0].bones = {"root"};
  body.meshes[0].weights = true;
  // One entry for each of the cube's eight points, giving bone 0 the full weight of 1.0.
  body.meshes[0].pointWeights.assign(8, {{0, 65536}});
  body.meshes[0].parts[0].polygons[0].flags = 0x8 | 0x10 | 0x80;
  body.meshes[0].parts[0].polygons[0].value = 3;
  body.meshes[0].parts[0].polygons[0].uv = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  body.meshes[0].parts[0].polygons[0].uv2 = body.meshes[0].parts[0].polygons[0].uv;
  const std::string text = q7body::WriteBod(body);
  // The full text has to read, or the prefixes would only test a broken body. It is freed before
  // the baseline is taken, so the baseline does not count it.
  ASSERT_NE(Read(text), nullptr);
  B3D_FreeBodies(*engine_);
  const int32_t baseline = engine_->bodyMemory.now;
  for (size_t n = 0; n < text.size(); ++n) {
    // The code is ignored because a prefix may read, give null or end through the fatal exit. A
    // body that did read is freed before the memory is compared.
    ExitCode(text.substr(0, n));
    B3D_FreeBodies(*engine_);
    // Stops at the first length that leaks, as the counts after it would be off by the same
    // amount.
    ASSERT_EQ(engine_->bodyMemory.now, baseline) << n;
  }
}

}  // namespace
}  // namespace b3d
