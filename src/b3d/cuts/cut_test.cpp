/*
 * Reads cuts from bytes in memory, or from a file in a scratch directory, and checks the resulting
 * paths, tracks, bodies and tables against values worked out by hand. One input is laid out word
 * by word with Bytes, so it tests the reader without relying on the q7cut writer that makes the
 * others. The tests share the fixture's engine: a cut that was read stays in its tables until it
 * is freed or the engine is reset, and that must happen before ExpectEmpty compares tables and
 * memory with the state noted in SetUp.
 */
#include "b3d/cuts/cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut_interp.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "q7cut.h"

namespace b3d {
namespace {

using q7cut::kOne;

// Bytes put together by hand: tags, big-endian words and texts.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& tag(const char* t) {
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  // Each value is cut to its low 32 bits and written high byte first: -1 gives FF FF FF FF and
  // 0x808 gives 00 00 08 08. The int64_t list takes negative numbers and unsigned 32-bit patterns
  // alike.
  Bytes& w(std::initializer_list<int64_t> words) {
    for (int64_t v : words) {
      const auto u = static_cast<uint32_t>(v);
      for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(u >> s));
    }
    return *this;
  }
  // Writes the closing NUL but no padding, so "cam" takes four bytes and the next tag follows at
  // once.
  Bytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
};

class CutTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    // Taken after the base fixture has set up, so memory in use by then is not mistaken for a
    // leak.
    cutBaseline_ = engine_->cutMemory.now;
    bodyBaseline_ = engine_->bodyMemory.now;
  }
  J3DCut* Read(int32_t id, const std::vector<uint8_t>& bytes) {
    return J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size());
  }
  // The tables show cuts and bodies still registered; the counters also show memory whose owner
  // never reached a table or has left it. Call it only after freeing what the test read.
  void ExpectEmpty() {
    EXPECT_EQ(foundation::HashCount(engine_->cuts), 0u);
    EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 0u);
    EXPECT_EQ(engine_->cutMemory.now, cutBaseline_);
    EXPECT_EQ(engine_->bodyMemory.now, bodyBaseline_);
  }
  int32_t cutBaseline_ = 0;
  int32_t bodyBaseline_ = 0;
};

// One camera path with a name, two records (target, roll and field of
// view in the first, no target in the second), following the file layout
// word by word.
std::vector<uint8_t> HandMadeCamera() {
  Bytes b;
  b.tag("CUT1").w({0, 1});
  b.tag("PATH").w({5, -1, 9, -1, 3});
  b.tag("NAME").text("cam").tag("/NAM");
  b.w({0, 2}).tag("STAT");
  // 0x808 is kKeyCamera with kKeyFov: position 1, 2, 3, target 10, 20, 30, roll 100, field of view
  // 102944 (1.5708 in 16.16), duration 100 and a last word.
  b.w({0x808, 1, 2, 3, 10, 20, 30, 100, 102944, 100, 0});
  // 0x48 is kKeyCamera with kKeyNoTarget, so the roll 200 follows the position directly; then come
  // duration 250 and a last word.
  b.w({0x48, 4, 5, 6, 200, 250, 77});
  b.tag("/STA").tag("/PAT").tag("/CUT");
  return b.b;
}

TEST_F(CutTest, HandMadeCameraPath) {
  J3DCut* cut = Read(4, HandMadeCamera());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(B3D_FindCut(*engine_, 4), cut);
  ASSERT_EQ(cut->pathCount, 1);
  const J3DPath& p = cut->paths[0];
  EXPECT_EQ(p.serial, 5);
  EXPECT_EQ(p.bodyId, -1);
  EXPECT_EQ(p.custom, 9);
  EXPECT_EQ(p.father, -1);
  EXPECT_EQ(p.flags, 3);
  EXPECT_STREQ(p.name, "cam");
  ASSERT_EQ(p.positionCount, 2);
  EXPECT_EQ(p.positions[0].time, 0);
  // The file's 0x808 plus kKeyLoaded (0x80), which the reader adds.
  EXPECT_EQ(p.positions[0].flags, 0x888u);
  EXPECT_EQ(p.positions[1].time, 100);
  EXPECT_EQ(p.positions[1].z, 6);
  ASSERT_EQ(p.targetCount, 1);
  EXPECT_EQ(p.targets[0].y, 20);
  ASSERT_EQ(p.rollCount, 2);
  // Rolls are stored with their sign turned.
  EXPECT_EQ(p.rolls[0].value, -100);
  EXPECT_EQ(p.rolls[1].value, -200);
  EXPECT_EQ(p.rolls[1].time, 100);
  ASSERT_EQ(p.fovCount, 1);
  EXPECT_EQ(p.fovs[0].value, 16384) << "1.5708 radians is a quarter turn";
  EXPECT_EQ(p.rotationCount, 0) << "a camera record has no rotation";
  EXPECT_EQ(p.colourCount, 0);
  EXPECT_EQ(p.noteCount, 0);
  // The last key starts at 100, and the 250 of its own record adds nothing to the length.
  EXPECT_EQ(J3D_GetPathLength(p), 100);
  J3D_FreeCut(*engine_, cut);
  ExpectEmpty();
}

q7cut::Record Rec(uint32_t flags, int32_t duration, int32_t x = 0) {
  q7cut::Record r;
  r.flags = flags;
  r.duration = duration;
  r.pos[0] = x;
  return r;
}

TEST_F(CutTest, InfoChunkAndEmptyChunksChangeNothing) {
  q7cut::Cut c;
  c.paths.resize(2);
  // 0x20 is kKeyNoRotation, so these records add positions alone. A key's time is the sum of the
  // durations before it: 0, 100, then 100 + 250 = 350.
  c.paths[0].records = {Rec(0x20, 100, 1), Rec(0x20, 250, 2), Rec(0x20, 0, 3)};
  const std::vector<uint8_t> plain = q7cut::WriteCutBinary(c);
  c.info = "made by hand";
  J3DCut* a = Read(1, plain);
  J3DCut* b = Read(2, q7cut::WriteCutBinary(c));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->pathCount, 2);
  EXPECT_EQ(b->pathCount, 2);
  const J3DPath& p = b->paths[0];
  ASSERT_EQ(p.positionCount, 3);
  EXPECT_EQ(p.positions[0].time, 0);
  EXPECT_EQ(p.positions[1].time, 100);
  EXPECT_EQ(p.positions[2].time, 350);
  EXPECT_EQ(b->paths[1].positionCount, 0) << "no records, no STAT";
  EXPECT_EQ(J3D_GetPathLength(b->paths[1]), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->paths[0].positions[i].x, p.positions[i].x);
}

TEST_F(CutTest, EmbeddedBodiesTakeTheCutsRange) {
  q7body::Body body = q7body::Tetrahedron();
  // A body whose own bytes hold the closer's letters: the path goes on
  // where the body ends, not at the first "/BOB".
  body.info = "x/BOBx";
  q7cut::Cut c;
  c.paths.resize(1);
  c.paths[0].body = 7;
  c.paths[0].name = "hull";
  c.paths[0].bob = q7body::WriteBob(body);
  c.paths[0].notes = {{40, "start 2"}};
  c.paths[0].records = {Rec(0x20, 10)};
  const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
  J3DCut* three = Read(3, bytes);
  ASSERT_NE(three, nullptr);
  // 7 + (3 - 1) x 100,000; read as cut 1 below, the same bytes keep the plain id 7.
  EXPECT_EQ(three->paths[0].bodyId, 200007);
  ASSERT_NE(B3D_FindBody(*engine_, 200007), nullptr);
  EXPECT_STREQ(B3D_FindBody(*engine_, 200007)->name, "hull");
  ASSERT_EQ(three->paths[0].noteCount, 1);
  EXPECT_STREQ(three->paths[0].notes[0].text, "start 2");
  // The cache leaves a living cut's body alone.
  for (int pass = 0; pass < 5; ++pass) B3D_AgeBodyCache(*engine_);
  EXPECT_NE(B3D_FindBody(*engine_, 200007), nullptr);
  J3D_FreeCut(*engine_, three);
  EXPECT_EQ(B3D_FindBody(*engine_, 200007), nullptr) << "freed with its cut";

  J3DCut* one = Read(1, bytes);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->paths[0].bodyId, 7);
  J3D_FreeCut(*engine_, one);
  EXPECT_NE(B3D_FindBody(*engine_, 7), nullptr) << "an id below 100,000 stays";
  // Body 7 outlives its cut, so it has to be freed here before tables and memory can match the
  // baseline.
  B3D_FreeBodies(*engine_);
  ExpectEmpty();
}

TEST_F(CutTest, EmbeddedIdsBeyond32BitsAreRefused) {
  q7cut::Cut c;
  c.paths.resize(1);
  c.paths[0].body = 7;
  c.paths[0].bob = q7body::WriteBob(q7body::Tetrahedron());
  // 7 + 21,474 x 100,000 = 2,147,400,007 still fits in an int32_t, whose limit is 2,147,483,647;
  // one cut further gives 2,147,500,007.
  EXPECT_NE(Read(21475, q7cut::WriteCutBinary(c)), nullptr);
  EXPECT_EQ(Read(21476, q7cut::WriteCutBinary(c)), nullptr);
  B3D_Reset(*engine_);
  ExpectEmpty();
}

TEST_F(CutTest, RotationKeysBecomeQuaternions) {
  q7cut::Cut c;
  c.paths.resize(1);
  // 0x12 is kKeyAxisAngle with kKeyNoPosition, and 16384 of 65,536 is a quarter turn.
  q7cut::Record turn = Rec(0x12, 100);
  turn.angle = 16384;
  turn.axis[2] = -kOne;  // stored negated: about +z
  q7cut::Record restart = turn;
  restart.flags |= 0x2000;
  // 0x32 adds kKeyNoRotation: the record brings no turn, yet it still yields a key, the identity
  // that the next one builds on.
  q7cut::Record still = Rec(0x32, 0);
  c.paths[0].records = {still, turn, turn, restart};
  J3DCut* cut = Read(1, q7cut::WriteCutBinary(c));
  ASSERT_NE(cut, nullptr);
  const J3DPath& p = cut->paths[0];
  ASSERT_EQ(p.rotationCount, 4) << "the identity key first";
  for (int i = 0; i < 4; ++i) EXPECT_NE(p.rotations[i].flags & kKeyQuatReady, 0u);
  EXPECT_EQ(p.rotations[0].q, foundation::Quat{});
  EXPECT_EQ(p.rotations[0].axis[0], -kOne);
  EXPECT_EQ(p.rotations[1].axis[2], kOne);
  foundation::Quat quarter, half;
  foundation::QuatFromAxisAngle(16384, 0, 0, kOne, quarter);
  foundation::QuatMultiply(quarter, quarter, half);
  EXPECT_EQ(p.rotations[1].q, quarter);
  EXPECT_EQ(p.rotations[2].q, half) << "relative to the key before";
  EXPECT_EQ(p.rotations[3].q, quarter) << "0x2000 starts again";
}

TEST_F(CutTest, ZeroTcbAndLightColours) {
  q7cut::Cut c;
  c.paths.resize(1);
  c.paths[0].body = 2500;
  // The record has kKeyZeroTcb but not kKeyRotationTcb (0x8000); the reader has to set the latter
  // on the rotation key itself. kKeyFov and kKeyNoFov come together to show which one wins.
  q7cut::Record r = Rec(0x40000 | 0x200 | 0x800 | 0x1000, 5);
  r.rgb[0] = kOne;
  r.rgb[2] = kOne / 2;
  c.paths[0].records = {r};
  J3DCut* cut = Read(1, q7cut::WriteCutBinary(c));
  ASSERT_NE(cut, nullptr);
  const J3DPath& p = cut->paths[0];
  ASSERT_EQ(p.rotationCount, 1);
  EXPECT_NE(p.rotations[0].flags & kKeyRotationTcb, 0u);
  ASSERT_EQ(p.colourCount, 1);
  EXPECT_EQ(p.colours[0].rgb[2], kOne / 2);
  EXPECT_EQ(p.fovCount, 0) << "0x1000 cancels the field of view";
}

TEST_F(CutTest, NegativeDurationsAreRefused) {
  q7cut::Cut c;
  c.paths.resize(1);
  // Summed up, the keys would lie at 0, 100 and -100, so time would run backwards.
  c.paths[0].records = {Rec(0x20, 100), Rec(0x20, -200), Rec(0x20, 0)};
  EXPECT_EQ(Read(1, q7cut::WriteCutBinary(c)), nullptr);
  ExpectEmpty();
}

TEST_F(CutTest, TheTableIsAskedFirst) {
  foundation::ScratchDir dir;
  q7cut::Cut c;
  c.paths.resize(1);
  c.paths[0].records = {Rec(0x20, 10, 4)};
  const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
  foundation::ScratchDir::write("cut/00123.bob", std::string(bytes.begin(), bytes.end()));
  // Static, so that the lambda can count without a capture; set to 0 again because it keeps its
  // value if the test runs twice in one process.
  static int loads = 0;
  loads = 0;
  engine_->host.afterBodyLoad = [](void*) { ++loads; };
  J3DCut* cut = J3D_GetCut(*engine_, 123);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(J3D_GetCut(*engine_, 123), cut);
  EXPECT_EQ(loads, 1) << "from the table: no disk, no hook";
  EXPECT_EQ(J3D_GetCut(*engine_, 124), nullptr);
  foundation::ScratchDir::write("list.txt", "cut\\123\r\n\ncut\\6600\nV\\4\n");
  // Cut 123 is in the table already and still counts; the blank line, 6600 and the V line add
  // nothing.
  EXPECT_EQ(J3D_PreloadCuts(*engine_, "list.txt"), 1);
  EXPECT_EQ(J3D_PreloadCuts(*engine_, "missing.txt"), 0);
  // 6599 after the rejected 6600 shows the upper end of the ids, and that a rejected line does not
  // end the list.
  const std::string list = "cut\\7\r\n\ncut\\6600\ncut\\6599\nV\\4\n";
  EXPECT_EQ(ParseCutList(reinterpret_cast<const uint8_t*>(list.data()), list.size()),
            (std::vector<int32_t>{7, 6599}));
  // Placement: the first setter gives the other half its neutral value.
  B3D_CutSetPos(*cut, foundation::Vector3{1, 2, 3});
  EXPECT_EQ(cut->flags & kCutPlaced, kCutPlaced);
  foundation::Matrix3 identity;
  foundation::MatrixFromAngles(identity, 0, 0, 0);
  EXPECT_EQ(cut->rotation, identity);
  B3D_Reset(*engine_);
  ExpectEmpty();
}

// Every prefix, and every count set to 0, -1, 2^31 and one too many,
// gives null with nothing left behind.
TEST_F(CutTest, DamagedFilesGiveNull) {
  q7cut::Cut c;
  c.info = "i";
  c.paths.resize(2);
  c.paths[0].body = 9;
  c.paths[0].name = "n";
  c.paths[0].constraints = {{1, kOne}, {2, 0}};
  c.paths[0].bob = q7body::WriteBob(q7body::Tetrahedron());
  c.paths[0].notes = {{0, "a"}, {5, "b"}};
  // The two records cover the keys with TCB values, position and rotation in the first and the
  // camera's target in the second, so the prefixes also break off inside those.
  c.paths[0].records = {Rec(0x4000 | 0x8000 | 0x2, 10), Rec(0x8 | 0x20000, 10)};
  c.paths[1].records = {Rec(0x20, 1)};
  std::vector<q7cut::CountField> counts;
  const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c, &counts);
  // The whole file must read first, or the null results below would prove nothing. As cut 3 its
  // body gets 200009, an id that goes with its cut.
  ASSERT_NE(Read(3, bytes), nullptr);
  B3D_Reset(*engine_);
  ExpectEmpty();
  // Stops one byte short of the full size, which is valid.
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
    EXPECT_EQ(Read(3, prefix), nullptr) << n;
  }
  ExpectEmpty();
  for (const q7cut::CountField& field : counts) {
    uint32_t real = 0;
    for (int i = 0; i < 4; ++i) real = (real << 8) | bytes[field.offset + static_cast<size_t>(i)];
    // A count of 2, for instance, is tried as 0, -1, -2^31 and 3. A value equal to the real count
    // is skipped because it leaves the file undamaged, as when a count of 0 is set to 0.
    for (uint32_t v : {0u, 0xFFFFFFFFu, 0x80000000u, real + 1}) {
      if (v == real) continue;
      std::vector<uint8_t> bad = bytes;
      for (int i = 0; i < 4; ++i) bad[field.offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
      EXPECT_EQ(Read(3, bad), nullptr) << field.what << " = " << v;
    }
  }
  ExpectEmpty();
}

TEST_F(CutTest, TracksHoldAtMost20000Keys) {
  q7cut::Cut c;
  c.paths.resize(1);
  // Exactly kMaxTrackKeys records pass; one more refuses the whole cut rather than dropping the
  // key.
  c.paths[0].records.assign(20000, Rec(0x20, 1));
  J3DCut* cut = Read(1, q7cut::WriteCutBinary(c));
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->paths[0].positionCount, 20000);
  c.paths[0].records.push_back(Rec(0x20, 1));
  EXPECT_EQ(Read(2, q7cut::WriteCutBinary(c)), nullptr);
}

}  // namespace
}  // namespace b3d
