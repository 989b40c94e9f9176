/*
 * Feeds the binary body reader with bytes made by hand or by the q7body writer and checks the
 * records it builds: points and normals, part geometry, translucency, material tables, bone
 * palettes and markers. Further tests damage good files, by cutting them short or changing counts,
 * indices and tags, and expect null with nothing registered or still counted in the body memory.
 * The rest cover reading through the file layer, reading a number twice and the sample bodies.
 * Bodies stay registered in the fixture's engine until freed or replaced, which is why several
 * tests give each body its own number.
 */
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "foundation/exit_hook.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "q7body_sample.h"

namespace b3d {
namespace {

using q7body::kOne;

class BodyTest : public B3DFixture {
 protected:
  // Reads from memory, past the file layer. The bytes need to live only for the call, except where
  // `end` is used, since it points into them.
  B3DBody* Read(const std::vector<uint8_t>& bytes, int32_t id = 7,
                const uint8_t** end = nullptr) {
    return B3D_LoadBodyBinary(*engine_, id, bytes.data(), bytes.data() + bytes.size(), end);
  }
  // Does not check its indices, so a test must know the mesh and part exist before asking.
  const BodyPart& Part(const B3DBody* body, int mesh, int part) {
    return *body->meshes[mesh]->parts[part];
  }
};

// Bytes written by hand from the format's description: one mesh of radius
// 100 and flags 0x10, three points (a full one, a texture-only one, one
// with a normal and shade), one part of one group of one face.
TEST_F(BodyTest, ReadsAFileWrittenByHand) {
  // Numbers are big-endian: 0, 0, 0, 100 is 100. A point opens with two bytes saying which fields
  // follow: 0x07 brings the position and both coordinate pairs, 0x02 the first pair alone, 0x19
  // position, normal and shade. So the records differ in length, and one field misread would shift
  // everything after it.
  const std::vector<uint8_t> bytes = {
      'B', 'O', 'B', '1',                                 //
      'N', 'A', 'M', 'E', 't', 'r', 'i', 0, '/', 'N', 'A', 'M',  //
      'V', 'E', 'R', 'S', 0, 0, 0, 3, '/', 'V', 'E', 'R',       //
      'B', 'O', 'D', 'Y', 0, 1,                                 // one mesh
      0, 0, 0, 100, 0, 0, 0, 0x10,                              // radius, flags
      'P', 'O', 'I', 'N', 0, 0, 0, 3,                           //
      0, 0x07, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // x = 1.0, u v, u2 v2
      0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4,           //
      0, 0x02, 0, 0, 0x80, 0, 0, 0, 0x40, 0,                    // u = 0.5, v = 0.25
      0, 0x19, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,              // x = y = 1.0, normal, shade
      0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 5,           // normal (0, 0, 1.0), shade 5
      '/', 'P', 'O', 'I',                                       //
      'P', 'A', 'R', 'T', 0, 0, 0, 1,                           // one part
      0, 0, 0x02, 0, 0, 1,                                      // flags 0x200, one group
      0, 0, 0, 2, 0, 0, 0, 1,                                   // material 2, one face
      0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0x20,        //
      '/', 'P', 'A', 'R', '/', 'B', 'O', 'D', '/', 'B', 'O', 'B'};
  B3DBody* body = Read(bytes, 12);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body->name, "tri");
  EXPECT_EQ(body->id, 12);
  // There is no sound block in the bytes, so these three are the defaults a new body starts with.
  EXPECT_EQ(body->soundFlags, 1);
  EXPECT_EQ(body->soundValues[0], 180);
  EXPECT_EQ(body->soundFixes[2], -kOne);
  ASSERT_EQ(body->meshCount, 1);
  const BodyMesh& m = *body->meshes[0];
  EXPECT_EQ(m.radius.value(), 100);
  // A first mesh has no threshold of its own in the file; its header number is the radius, and the
  // threshold is kFirstMeshThreshold.
  EXPECT_EQ(m.threshold, 100000);
  EXPECT_EQ(m.flags, 0x10u);
  ASSERT_EQ(m.pointCount, 3);
  EXPECT_EQ(m.points[0].x, kOne);
  EXPECT_EQ(m.points[0].u, 1);
  EXPECT_EQ(m.points[0].v, 2);
  EXPECT_EQ(m.points[0].u2, 3);
  EXPECT_EQ(m.points[0].v2, 4);
  EXPECT_EQ(m.points[1].x, 0) << "no position: zero";
  EXPECT_EQ(m.points[1].u, 0x8000);
  EXPECT_EQ(m.points[1].u2, 0x8000) << "second coordinates copy the first";
  EXPECT_EQ(m.points[1].v2, 0x4000);
  EXPECT_EQ(m.points[2].shade, 5);
  EXPECT_EQ(m.points[2].nz, kOne) << "a normal from the file stays";
  // The face (0,0,0)... in the plane z = 0: its normal is +z or -z.
  EXPECT_EQ(std::abs(m.points[0].nz), kOne);
  ASSERT_EQ(m.partCount, 1);
  const BodyPart& part = Part(body, 0, 0);
  EXPECT_EQ(part.flags, 0x200u) << "material 2 is opaque: 0x20 cleared";
  EXPECT_EQ(part.shareCount, 1);
  ASSERT_EQ(part.groupCount, 1);
  EXPECT_EQ(part.groups[0].material, 2);
  EXPECT_EQ(part.groups[0].faces[0].flags, 0x20u);
  EXPECT_EQ(B3D_FindBody(*engine_, 12), body);
  // Two flags work together: 0x200 on the part makes the marker, and 0x20 on one of its faces
  // supplies the direction.
  EXPECT_EQ(body->markers.direction1Count, 1);
  EXPECT_EQ(body->markers.direction1[0].flags, 1) << "face flag 0x20 gave a direction";
}

TEST_F(BodyTest, LaterMeshesTakeTheFirstRadiusAndKeepTheirThreshold) {
  q7body::Body b = q7body::Tetrahedron();
  b.meshes.push_back(b.meshes[0]);
  b.meshes[0].header = 77;
  b.meshes[0].flags = 0x10;
  // The same header field means something else in a later mesh: 40 becomes its threshold, while
  // its radius is the 77 of the first.
  b.meshes[1].header = 40;
  b.meshes[1].flags = 0x1;
  B3DBody* body = Read(q7body::WriteBob(b));
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->meshCount, 2);
  EXPECT_EQ(body->meshes[0]->radius.value(), 77);
  EXPECT_EQ(body->meshes[1]->radius.value(), 77);
  EXPECT_EQ(body->meshes[0]->threshold, 100000);
  EXPECT_EQ(body->meshes[1]->threshold, 40);
  EXPECT_EQ(body->meshes[0]->flags, 0x10u);
  EXPECT_EQ(body->meshes[1]->flags, 0x1u);
}

// Length of a normal as a plain number, 1.0 for a unit normal. It works in double because one
// squared component of 65,536 is already 2^32, more than an int32_t holds.
double Length(const BodyPoint& p) {
  return std::sqrt(double(p.nx) * p.nx + double(p.ny) * p.ny + double(p.nz) * p.nz) / kOne;
}

TEST_F(BodyTest, NormalsAreUnitAndFollowTheFirstFaceInFileOrder) {
  B3DBody* body = Read(q7body::WriteBob(q7body::Tetrahedron()));
  ASSERT_NE(body, nullptr);
  const BodyMesh& m = *body->meshes[0];
  // The tolerance of 1e-4 is about six and a half units of 16.16, room for the rounding of three
  // components.
  for (int i = 0; i < m.pointCount; ++i) EXPECT_NEAR(Length(m.points[i]), 1.0, 1e-4) << i;
  // Point 0 is first reached by face (0, 2, 1) in the plane z = 0, wound
  // to face -z; point 3 first by face (0, 1, 3), the plane y = 0 (-y).
  EXPECT_EQ(m.points[0].nz, -kOne);
  EXPECT_EQ(m.points[0].nx, 0);
  EXPECT_EQ(m.points[3].ny, -kOne);
  EXPECT_EQ(m.points[3].nz, 0);
  // Point 1: face (0, 2, 1) as well.
  EXPECT_EQ(m.points[1].nz, -kOne);
}

TEST_F(BodyTest, CubeAndTetrahedronGeometryAgainstHandValues) {
  // Cube -0.5 .. 0.5: the corners balance out to the origin.
  B3DBody* cube = Read(q7body::WriteBob(q7body::Cube()), 1);
  ASSERT_NE(cube, nullptr);
  const BodyPart& c = Part(cube, 0, 0);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(c.centroid[a], 0);
    EXPECT_EQ(c.boxCentre[a], 0);
    EXPECT_EQ(c.boxHalf[a], 0x8000);
  }
  // The radius is the largest distance along a single axis, not the straight line to a corner,
  // which would be about 0.866 for this cube. The tetrahedron's 0.375 below follows the same rule.
  EXPECT_EQ(c.radius, 0x8000);
  EXPECT_EQ(cube->meshes[0]->radius.value(), 200) << "world units, as the file holds it";
  // Tetrahedron (0,0,0), (0.5,0,0), (0,0.5,0), (0,0,0.5): each point is
  // used three times, so the centre is 0.5 x 3 / 12 = 0.125 on each axis;
  // the box 0 .. 0.5; the radius 0.5 - 0.125 = 0.375.
  B3DBody* tetra = Read(q7body::WriteBob(q7body::Tetrahedron()), 2);
  ASSERT_NE(tetra, nullptr);
  const BodyPart& t = Part(tetra, 0, 0);
  for (int a = 0; a < 3; ++a) {
    // In 16.16, 0x2000 is 0.125, 0x4000 is 0.25 and 0x6000 is 0.375. The centroid and the box
    // centre differ because the first is weighted by how often the faces use a point and the
    // second sees only the extremes.
    EXPECT_EQ(t.centroid[a], 0x2000);
    EXPECT_EQ(t.boxCentre[a], 0x4000);
    EXPECT_EQ(t.boxHalf[a], 0x4000);
  }
  EXPECT_EQ(t.radius, 0x6000);
}

// A part is translucent only if no group in it is opaque. A group without a material (a negative
// number) has no say, while a material that cannot be looked up counts as opaque. With a table,
// the group's number is an index into it, and the entry names the registry record.
TEST_F(BodyTest, TranslucencyOfFaceGroups) {
  struct Case {
    const char* what;
    std::vector<int32_t> materials;
    bool table;
    uint32_t partFlag;
  };
  // Registry records: 400 translucent (0x4), 921 (0x2), 2 opaque.
  const Case cases[] = {
      {"every group translucent", {400, 921}, false, kPartTranslucent},
      {"one opaque group", {400, 2}, false, 0},
      {"a negative material changes nothing", {400, -1}, false, kPartTranslucent},
      {"a material past the registry counts as opaque", {400, 922}, false, 0},
      {"table entry 0 names record 400", {0}, true, kPartTranslucent},
      {"table entry 1 names an animation: opaque", {0, 1}, true, 0},
      {"an index past the table: opaque", {0, 5}, true, 0},
  };
  int id = 100;
  for (const Case& c : cases) {
    q7body::Body b = q7body::Tetrahedron();
    // The tetrahedron's own group goes first, so that only the materials of the case decide.
    b.meshes[0].parts[0].groups.clear();
    for (int32_t material : c.materials) {
      b.meshes[0].parts[0].groups.push_back(q7body::Group{material, {q7body::Face{{0, 2, 1}}}});
    }
    if (c.table) {
      b.materialTable = true;
      // Two entries, so index 5 is past the table; the entry of -5 names no registry record.
      b.materials = {q7body::TableMaterial(400), q7body::TableMaterial(-5)};
    }
    B3DBody* body = Read(q7body::WriteBob(b), id++);
    ASSERT_NE(body, nullptr) << c.what;
    EXPECT_EQ(Part(body, 0, 0).flags & kPartTranslucent, c.partFlag) << c.what;
    // The first group is translucent in each case, so a cleared part flag can come only from the
    // second.
    EXPECT_EQ(Part(body, 0, 0).groups[0].translucent, 1) << c.what;
  }
}

TEST_F(BodyTest, MaterialTables) {
  q7body::Body b = q7body::Tetrahedron(0);
  // The table is announced but has no entries; the reader then drops the flag, so nothing later
  // takes a group's material for an index.
  b.materialTable = true;
  B3DBody* empty = Read(q7body::WriteBob(b), 1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->materialCount, 0);
  EXPECT_EQ(empty->flags & kBodyMaterialTable, 0u) << "a zero count: no table";
  b.materials = {q7body::TableMaterial(2), q7body::TableMaterial(3)};
  // Each entry sets one sub-material, to show that the body's flags are gathered over the whole
  // table: 0x10 for the table, 0x2 from entry 0 and 0x4 from entry 1 make 0x16.
  b.materials[0][18] = 5;  // first sub-material only
  b.materials[1][20] = 6;  // second sub-material
  B3DBody* two = Read(q7body::WriteBob(b), 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->materialCount, 2);
  EXPECT_EQ(two->flags & (kBodyMaterialTable | kBodySubMaterial1 | kBodySubMaterial2), 0x16u);
  EXPECT_EQ(two->materials[1].v[kBmTexture], 3);
  // Reading takes no registry record for the entry; -1 marks it as holding none, and
  // B3D_ReleaseBodyMaterials passes over it.
  EXPECT_EQ(two->materials[0].v[kBmRegistry], -1);
}

TEST_F(BodyTest, BonePalettesNumberTheBonesAGroupUses) {
  q7body::Body b = q7body::TwoBoneStrip();
  B3DBody* body = Read(q7body::WriteBob(b), 1);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->flags & kBodyBones, kBodyBones);
  const BodyMesh& m = *body->meshes[0];
  EXPECT_EQ(m.boneCount, 2);
  EXPECT_STREQ(m.boneNames[1], "tip");
  // The longest weight list of the mesh, here that of a point shared by both bones.
  EXPECT_EQ(m.mostWeights, 2);
  EXPECT_EQ(m.weightCounts[2], 2);
  EXPECT_EQ(m.weights[2][1].bone, 1);
  EXPECT_EQ(m.weights[2][1].weight, kOne / 2);
  const FaceGroup& g = Part(body, 0, 0).groups[0];
  // With both bones in use, the palette index equals the bone number, which alone would not show
  // that a map is at work. The second half of the test takes bone 0 away to make the two differ.
  EXPECT_EQ(g.bonesUsed, 2);
  EXPECT_EQ(g.boneMap[0], 0);
  EXPECT_EQ(g.boneMap[1], 1);
  // Faces only of the tip half: bone 0 unused (the middle column's weight
  // on it set to 0), bone 1 first in the palette.
  b.meshes[0].parts[0].groups[0].faces.erase(b.meshes[0].parts[0].groups[0].faces.begin(),
                                             b.meshes[0].parts[0].groups[0].faces.begin() + 2);
  // The pair for bone 0 stays in the list with weight 0; it must not count as a use, or bone 0
  // would keep its place in the palette and push bone 1 to index 1.
  b.meshes[0].points[2].weights[0].second = 0;
  b.meshes[0].points[3].weights[0].second = 0;
  B3DBody* tip = Read(q7body::WriteBob(b), 2);
  ASSERT_NE(tip, nullptr);
  const FaceGroup& h = Part(tip, 0, 0).groups[0];
  EXPECT_EQ(h.bonesUsed, 1);
  EXPECT_EQ(h.boneMap[0], -1);
  EXPECT_EQ(h.boneMap[1], 0);
}

TEST_F(BodyTest, MarkersComeFromTheFirstMesh) {
  B3DBody* body = Read(q7body::WriteBob(q7body::MarkerBody()), 1);
  ASSERT_NE(body, nullptr);
  const BodyMarkers& k = body->markers;
  EXPECT_EQ(k.dotCount, 1);
  EXPECT_EQ(k.sizedDotCount, 1);
  EXPECT_EQ(k.pointCount, 1);
  EXPECT_EQ(k.direction1Count, 1);
  EXPECT_EQ(k.direction2Count, 1);
  // The plain dot's triangle: (0.2, 0.2), (0.3, 0.2), (0.25, 0.3) at z 0.5;
  // its centre and, flat in z, nothing to subtract.
  EXPECT_NEAR(k.dots[0].position[0], 0x4000, 2);
  EXPECT_EQ(k.dots[0].position[2], 0x8000);
  // The sized dot: half widths 0.05 + 0.05.
  EXPECT_NEAR(k.sizedDots[0].size, 0x1999, 2);
  EXPECT_EQ(k.direction1[0].flags, 1);
  // Only the axis is checked; the sign depends on the winding of the face.
  EXPECT_EQ(std::abs(k.direction1[0].direction[2]), kOne);
  EXPECT_EQ(k.direction2[0].flags, 1);
}

TEST_F(BodyTest, TooManyMarkersEndTheProgramWithCodeOne) {
  q7body::Body b = q7body::Tetrahedron();
  // One more than kMaxDirectionMarkers. Each turn adds a part with its own three points, so that
  // each part gives a marker of its own.
  for (int i = 0; i < 51; ++i) {
    // Taken before the points are added: it is the index the first of them will get, and the face
    // below refers to it.
    const auto first = static_cast<uint32_t>(b.meshes[0].points.size());
    b.meshes[0].points.push_back(b.meshes[0].points[0]);
    b.meshes[0].points.push_back(b.meshes[0].points[1]);
    b.meshes[0].points.push_back(b.meshes[0].points[2]);
    q7body::Part part;
    part.flags = 0x200;
    part.groups.push_back(q7body::Group{2, {q7body::Face{{first, first + 1, first + 2}}}});
    b.meshes[0].parts.push_back(part);
  }
  const std::vector<uint8_t> bytes = q7body::WriteBob(b);
  // Turns the fatal exit into an exception, which the test can catch instead of ending with the
  // program. The handler is global, so it is taken out again at the end.
  foundation::InstallThrowingExitHandler();
  try {
    Read(bytes);
    ADD_FAILURE() << "51 direction markers were accepted";
  } catch (const foundation::ExitRequested& e) {
    EXPECT_EQ(e.code, 1);
  }
  foundation::SetExitHandler(nullptr);
}

TEST_F(BodyTest, AMemoryBlockSaysWhereTheBodyEnds) {
  std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
  const size_t size = bytes.size();
  // Bytes of something else after the body, as in a larger block. The reader must stop after
  // "/BOB" and report that place, not the end of what it was given.
  bytes.insert(bytes.end(), {'N', 'E', 'X', 'T'});
  const uint8_t* end = nullptr;
  ASSERT_NE(Read(bytes, 5, &end), nullptr);
  EXPECT_EQ(end, bytes.data() + size);
  B3DBody* again = Read(bytes, 5);
  ASSERT_NE(again, nullptr) << "read again under the same number";
  EXPECT_EQ(B3D_FindBody(*engine_, 5), again);
  EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 1u) << "the old body went";
}

TEST_F(BodyTest, FilesThroughTheFileLayer) {
  foundation::ScratchDir dir;
  const std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Cube());
  foundation::ScratchDir::write("V/00042.bob",
                                std::string(reinterpret_cast<const char*>(bytes.data()),
                                            bytes.size()));
  EXPECT_EQ(B3D_LoadBodyBinary(*engine_, 41), nullptr) << "missing";
  // Sets the flag directly, without the emptying of the tables that B3D_SetFileRecording does. The
  // missing body above was asked for before this.
  engine_->flags |= 0x20;
  B3DBody* body = B3D_LoadBodyBinary(*engine_, 42);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(B3D_FindBody(*engine_, 42), body);
  auto* path = static_cast<const char*>(foundation::HashGet(engine_->loadedFiles[0], 42));
  ASSERT_NE(path, nullptr) << "recorded while the engine records loaded files";
  // The path is kept with the backslash of the file pattern, though the test wrote the file with a
  // slash.
  EXPECT_STREQ(path, "V\\00042.bob");
}

struct Fixture {
  const char* name;
  q7body::Body body;
};

// Chosen to bring different blocks of the format into play: a material table with info, version
// and sound, bones with weights, marker parts, and a second mesh. The two tests below damage each
// of them in turn.
std::vector<Fixture> Fixtures() {
  q7body::Body table = q7body::Cube(0);
  table.materialTable = true;
  table.materials = {q7body::TableMaterial(2)};
  table.info = "info";
  table.version = true;
  table.sound = true;
  q7body::Body lod = q7body::Tetrahedron();
  lod.meshes.push_back(lod.meshes[0]);
  return {{"tetrahedron", q7body::Tetrahedron()},
          {"cube with table", table},
          {"strip", q7body::TwoBoneStrip()},
          {"markers", q7body::MarkerBody()},
          {"two meshes", lod}};
}

TEST_F(BodyTest, EveryPrefixIsRefusedAndRegistersNothing) {
  for (const Fixture& f : Fixtures()) {
    const std::vector<uint8_t> bytes = q7body::WriteBob(f.body);
    // Taken anew for each fixture, and the whole body read at the end of the turn is freed again,
    // so one fixture cannot hide a loss in another.
    const int32_t before = engine_->bodyMemory.now;
    for (size_t n = 0; n < bytes.size(); ++n) {
      // A copy of exactly n bytes: a read past the end leaves the allocation, where a memory
      // checker can see it, instead of finding the rest of the body.
      std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
      ASSERT_EQ(Read(prefix), nullptr) << f.name << " cut at " << n;
    }
    EXPECT_EQ(engine_->bodyMemory.now, before) << f.name << ": every block given back";
    EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 0u);
    // The full length must read, or the refusals above could come from a file that was never good.
    EXPECT_NE(Read(bytes, 9), nullptr) << f.name << " whole";
    B3D_FreeBodies(*engine_);
  }
}

TEST_F(BodyTest, EveryCountWrongIsRefused) {
  for (const Fixture& f : Fixtures()) {
    std::vector<q7body::CountField> counts;
    const std::vector<uint8_t> bytes = q7body::WriteBob(f.body, &counts);
    for (const q7body::CountField& c : counts) {
      uint32_t truth = 0;
      // Puts the count together from its two or four big-endian bytes, to know the right value.
      for (int i = 0; i < c.bytes; ++i) truth = truth << 8 | bytes[c.offset + size_t(i)];
      // None at all, -1 when taken as signed, the lowest negative number, and one more than there
      // is.
      std::vector<uint32_t> wrong = {0, 0xFFFFFFFFu, 0x80000000u, truth + 1};
      // Only the low two bytes are written to a short count, and those of 0x80000000 are 0, which
      // is tried already; 0x8000 is the lowest negative 16-bit number.
      if (c.bytes == 2) wrong[2] = 0x8000;
      for (uint32_t w : wrong) {
        // A count can be one of these values by right, and then nothing would be changed.
        if (w == truth) continue;
        std::vector<uint8_t> changed = bytes;
        for (int i = 0; i < c.bytes; ++i)
          changed[c.offset + size_t(i)] = static_cast<uint8_t>(w >> (8 * (c.bytes - 1 - i)));
        B3DBody* body = Read(changed);
        // A point's weight list is followed by the next point's, whose
        // count and pairs can line up as further pairs: such a file is
        // well-formed, with every index checked, just not the one written.
        if (c.what.find("weights of point") != std::string::npos && body != nullptr) continue;
        EXPECT_EQ(body, nullptr) << f.name << ": " << c.what << " = " << w;
      }
    }
    B3D_FreeBodies(*engine_);
  }
}

TEST_F(BodyTest, BadIndicesTagsAndLimits) {
  struct Case {
    const char* what;
    q7body::Body body;
  };
  std::vector<Case> cases;
  q7body::Body b = q7body::Tetrahedron();
  // The tetrahedron's points are 0 to 3, so 4 is the first index past them.
  b.meshes[0].parts[0].groups[0].faces[0].p[2] = 4;
  cases.push_back({"a point index past the points", b});
  b = q7body::TwoBoneStrip();
  // The strip has bones 0 and 1, so 2 is the first one past them.
  b.meshes[0].points[0].weights[0].first = 2;
  cases.push_back({"a bone index past the bones", b});
  b = q7body::Tetrahedron();
  b.meshes[0].weights = true;  // no bones at all
  b.meshes[0].points[0].weights = {{0, kOne}};
  cases.push_back({"weights of a body without bones", b});
  b = q7body::Tetrahedron();
  // The part count is kept in an int16_t, which ends at 32,767; one more would turn negative.
  b.meshes[0].parts.resize(32768, b.meshes[0].parts[0]);
  cases.push_back({"32,768 parts", b});
  for (const Case& c : cases) EXPECT_EQ(Read(q7body::WriteBob(c.body)), nullptr) << c.what;

  std::vector<uint8_t> bytes = q7body::WriteBob(q7body::Tetrahedron());
  bytes[3] = '2';
  EXPECT_EQ(Read(bytes), nullptr) << "wrong magic";
  bytes = q7body::WriteBob(q7body::Tetrahedron());
  // Placed right after the magic, where a block's tag is expected. All that follows is intact, so
  // only the tag can cause the refusal.
  bytes.insert(bytes.begin() + 4, {'J', 'U', 'N', 'K'});
  EXPECT_EQ(Read(bytes), nullptr) << "unknown tag";
  bytes = q7body::WriteBob(q7body::Tetrahedron());
  // The file ends in three tags of four bytes, "/PAR", "/BOD" and "/BOB", so the first of them
  // starts 12 bytes from the end. The check below guards this against a change in the writer.
  const size_t par = bytes.size() - 12;
  ASSERT_EQ(std::string(bytes.begin() + ptrdiff_t(par), bytes.begin() + ptrdiff_t(par) + 4),
            "/PAR");
  bytes.erase(bytes.begin() + ptrdiff_t(par), bytes.begin() + ptrdiff_t(par) + 4);
  EXPECT_EQ(Read(bytes), nullptr) << "the last mesh without /PAR";
  // Not one of the damaged bodies above may have entered the table.
  EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 0u);
}

// A body read again under its number (a cut loaded twice) replaces the
// one before, which lets go of all it held, as the text reader's bodies
// do: its device buffers and its collision model too.
TEST_F(BodyTest, ABodyReadAgainReleasesTheOneBefore) {
  // Static because the callback is a plain function and cannot capture locals. The count is set to
  // 0 again below, since a static keeps its value if the test runs more than once in a process.
  static int model = 0;
  static int freedModels = 0;
  freedModels = 0;
  engine_->host.freeCollisionModel = [](void*, void* m) {
    // Counts only the model given to the first body, so other calls cannot make up the number.
    if (m == &model) ++freedModels;
  };
  const std::vector<uint8_t> cube = q7body::WriteBob(q7body::Cube());
  B3DBody* first = Read(cube, 61);
  ASSERT_NE(first, nullptr);
  static int buffers = 0;
  first->meshes[0]->deviceBuffers = &buffers;  // as the back end leaves them
  first->collisionModel = &model;
  // The fixture's counter may already have moved, so the test looks at the difference.
  const int released = Counts().meshReleases;
  B3DBody* second = Read(cube, 61);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Counts().meshReleases, released + 1) << "the device buffers are given back";
  EXPECT_EQ(freedModels, 1) << "the collision model is freed";
  EXPECT_EQ(B3D_FindBody(*engine_, 61), second);
  // Each body keeps the sum of its own blocks in `bytes`; with the first body gone, the engine's
  // total must equal the second's.
  EXPECT_EQ(engine_->bodyMemory.now, static_cast<int32_t>(second->bytes))
      << "only the new body is counted";
}

TEST_F(BodyTest, TheSampleBodiesRead) {
  for (const auto& [id, b] : q7body::SampleBodies()) {
    B3DBody* body = Read(q7body::WriteBob(b), id);
    ASSERT_NE(body, nullptr) << id;
    // Two of the samples are looked at closely, 6 for its bones and 1 for markers, materials and
    // parts; for the others it is enough that they read.
    if (id == 6) {
      EXPECT_NE(body->flags & kBodyBones, 0u) << "the banner is skinned";
      EXPECT_EQ(body->meshes[0]->boneCount, 2);
    }
    if (id != 1) continue;
    EXPECT_EQ(body->meshCount, 2);
    EXPECT_EQ(body->markers.direction1Count, 2) << "two laser mounts";
    EXPECT_EQ(body->markers.direction2Count, 1) << "the cockpit";
    EXPECT_EQ(body->markers.sizedDotCount, 2);
    EXPECT_EQ(body->markers.dotCount, 1);
    // The material table: textured hull, bump-mapped plates (which mark the
    // body as having bump sub-materials), translucent canopy, additive glow.
    EXPECT_EQ(body->flags & (kBodyMaterialTable | kBodySubMaterial2),
              kBodyMaterialTable | kBodySubMaterial2);
    ASSERT_EQ(body->materialCount, 4);
    const TextureRegistry& reg = TextureRegistryInstance();
    // Follows an entry of the body's table to its registry record. The entry's texture field is
    // used as an index, so it must not be negative for the entries asked about.
    auto record = [&](int i) { return reg.records[size_t(body->materials[i].v[kBmTexture])]; };
    EXPECT_GT(record(0).texture, 0) << "a textured hull";
    EXPECT_NE(body->materials[1].v[kBmSub1], 0) << "an environment sub-material";
    EXPECT_NE(body->materials[1].v[kBmSub2], 0) << "a bump map";
    EXPECT_NE(record(2).flags & kMatTranslucent, 0u) << "the canopy";
    EXPECT_NE(record(3).flags & 0x2u, 0u) << "the glow adds";
    const BodyMesh& mesh = *body->meshes[0];
    ASSERT_GE(mesh.partCount, 3);
    EXPECT_EQ(mesh.parts[0]->groupCount, 2) << "hull and plates";
    // Translucency is a flag of the whole part, so the opaque hull and plates share one part,
    // while canopy and glow each have their own.
    EXPECT_EQ(mesh.parts[0]->flags & kPartTranslucent, 0u);
    EXPECT_NE(mesh.parts[1]->flags & kPartTranslucent, 0u) << "the canopy is drawn last";
    EXPECT_NE(mesh.parts[2]->flags & kPartTranslucent, 0u) << "the glow is drawn last";
  }
}

}  // namespace
}  // namespace b3d
