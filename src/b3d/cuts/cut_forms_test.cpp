// The text form of cuts, and the two forms against each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/bodies/body.h"
#include "b3d/bodies/body_cache.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/cut_interp.h"
#include "foundation/hash_table.h"
#include "foundation/scratch_dir.h"
#include "q7body.h"
#include "q7body_text.h"
#include "q7cut.h"

namespace b3d {
namespace {

using q7cut::kOne;

// Both helpers hand bytes in memory to the readers, so no cut folder is needed.
class CutFormsTest : public B3DFixture {
 protected:
  J3DCut* Text(int32_t id, const std::string& text) {
    return J3D_ReadCutText(*engine_, id, text.c_str(), text.size());
  }
  J3DCut* Binary(int32_t id, const std::vector<uint8_t>& bytes) {
    return J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size());
  }
};

// Written by hand after the format.
TEST_F(CutFormsTest, HandWrittenTextCut) {
  // The first path has serial 5, body -1, custom 9, father 2 and a name. K1 announces one
  // constraint, serial 3 with value 0.5, and T lists notes as time and text until the time -1.
  // Record flags may be decimal, hexadecimal after 0x, or binary digits after %: %1001000110000 is
  // 0x1230.
  const std::string text =
      "VER:2;\n"
      "P5;B-1;C9;F2;Ncam one;K1;3;0.5;M0;0;0;0;0;0;0;0;0;T10;event speak hello;20;;-1;ls\n"
      "{8;1;2;3;10;20;30;0.25;100;0;}\n"
      "{0x802;4;5;6;0.5;1;0;0;1.5708;50;0;}\n"
      "P6;B2500;\n"
      "{%1001000110000;1;0.5;0;10;0;}\n";
  J3DCut* cut = Text(4, text);
  ASSERT_NE(cut, nullptr);
  ASSERT_EQ(cut->pathCount, 2);
  const J3DPath& p = cut->paths[0];
  EXPECT_EQ(p.serial, 5);
  EXPECT_EQ(p.custom, 9);
  EXPECT_EQ(p.father, 2);
  EXPECT_STREQ(p.name, "cam one");
  ASSERT_EQ(p.constraintCount, 1);
  EXPECT_EQ(p.constraints[0].serial, 3);
  EXPECT_EQ(p.constraints[0].value, kOne / 2);
  ASSERT_EQ(p.noteCount, 2);
  EXPECT_STREQ(p.notes[0].text, "event speak hello");
  EXPECT_EQ(p.notes[1].time, 20);
  EXPECT_EQ(p.notes[1].text, nullptr) << "an empty text";
  EXPECT_EQ(p.flags, 2 | 0x10);
  ASSERT_EQ(p.positionCount, 2);
  // The first record sits at 0 and lasts 100 ms, so the second is keyed at 100. Its own 50 ms add
  // no further key, which is why the path length below is 100 and not 150.
  EXPECT_EQ(p.positions[1].time, 100);
  // The reader sets 0x80 on the key besides the flags of the record: 0x802 | 0x80 = 0x882.
  EXPECT_EQ(p.positions[1].flags, 0x882u);
  ASSERT_EQ(p.rollCount, 1);
  EXPECT_EQ(p.rolls[0].value, -16384) << "a quarter turn, negated";
  ASSERT_EQ(p.rotationCount, 1);
  EXPECT_EQ(p.rotations[0].angle, kOne / 2);
  EXPECT_EQ(p.rotations[0].axis[0], -kOne);
  ASSERT_EQ(p.fovCount, 1);
  // 1.5708 x 65,536 is 102,943.9, kept as 102,943; divided by two pi that is 16,383.9, cut down to
  // 16,383. The fraction lost in the first step is what keeps it from 16,384.
  EXPECT_EQ(p.fovs[0].value, 16383) << "1.5708 read as 16.16 falls just short";
  EXPECT_EQ(J3D_GetPathLength(p), 100);
  const J3DPath& light = cut->paths[1];
  EXPECT_EQ(light.bodyId, 2500);
  ASSERT_EQ(light.colourCount, 1);
  EXPECT_EQ(light.colours[0].rgb[1], kOne / 2);
  EXPECT_EQ(light.positionCount, 0);
  EXPECT_EQ(light.rotationCount, 0) << "a colour record without an axis has no rotation";
}

// A version 1 record has no flags word: three position values come first, then three angles, then
// the duration. The angles go into the angle and axis fields of the rotation key as fractions of
// 65,536, so 0.25 becomes 16,384 and 0.5 becomes 32,768.
TEST_F(CutFormsTest, VersionOneKeysArePositionAndAngles) {
  J3DCut* cut = Text(1, "VER:1;\nP1;B7;\n{1;2;3;0.25;0.5;0;100;0;}\n{4;5;6;0;0;0;0;0;}\n");
  ASSERT_NE(cut, nullptr);
  const J3DPath& p = cut->paths[0];
  ASSERT_EQ(p.positionCount, 2);
  ASSERT_EQ(p.rotationCount, 2);
  EXPECT_EQ(p.positions[0].flags, 1u) << "no 0x80 on version 1 keys";
  EXPECT_EQ(p.rotations[0].angle, 16384) << "yaw";
  EXPECT_EQ(p.rotations[0].axis[0], 32768) << "pitch";
  EXPECT_EQ(p.rotations[1].time, 100);
}

TEST_F(CutFormsTest, SyntaxErrorsGiveNull) {
  // Among the broken forms are an empty text, a wrong version tag, a body number without its B, a
  // record that does not close, notes without the ending -1 and a constraint count below zero.
  const char* bad[] = {
      "",
      "VERS:2;",
      "VER:2;\nP1;7;\n",
      "VER:2;\nP1;B7;\n{0;1;2;3;10;0;\n",
      "VER:2;\nP1;B7;T5;text;\n",
      "VER:2;\nP1;B7;L100;\n",
      "VER:2;\nP1;B7;\n{0x20;-5;0;}\n",
      "VER:2;\nP1;B7;K-1;\n",
  };
  for (const char* text : bad) EXPECT_EQ(Text(1, text), nullptr) << text;
  EXPECT_EQ(foundation::HashCount(engine_->cuts), 0u);
}

q7cut::Record Rec(uint32_t flags, int32_t duration) {
  q7cut::Record r;
  r.flags = flags;
  r.duration = duration;
  return r;
}

// Cut descriptions both forms can hold.
std::vector<q7cut::Cut> Descriptions() {
  // The order counts: BothFormsLoadAlike numbers the cuts from 1, so the fourth loads under id 4
  // and its embedded body 7 under 7 + 3 x 100,000 = 300,007. Other tests take that cut as element
  // 3. New descriptions therefore belong at the end.
  std::vector<q7cut::Cut> cuts;
  {  // position only
    q7cut::Cut c;
    q7cut::Path p;
    p.body = 12;
    for (int i = 0; i < 5; ++i) {
      q7cut::Record r = Rec(0x20, 100 + 40 * i);
      r.pos[0] = i * 1000;
      r.pos[1] = -i * i * 70;
      r.pos[2] = 5;
      p.records.push_back(r);
    }
    c.paths.push_back(p);
    cuts.push_back(c);
  }
  {  // camera with target, roll and field of view; TCB positions
    q7cut::Cut c;
    q7cut::Path p;
    p.name = "camera";
    p.flags = 1 | 2 | 8;
    for (int i = 0; i < 4; ++i) {
      q7cut::Record r = Rec(0x8 | 0x800 | 0x4000, 250);
      r.pos[0] = 300 * i;
      r.posTcb[0] = kOne / 4;
      r.posTcb[1] = -kOne / 8;
      r.posTcb[3] = kOne / 3;
      r.target[2] = 1000 - 100 * i;
      r.roll = 3000 * i;
      r.fov = 70000 + 4000 * i;
      p.records.push_back(r);
    }
    c.paths.push_back(p);
    cuts.push_back(c);
  }
  {  // light with colour keys
    q7cut::Cut c;
    q7cut::Path p;
    p.body = 2500;
    p.custom = 77;
    for (int i = 0; i < 3; ++i) {
      q7cut::Record r = Rec(0x10 | 0x20 | 0x200, 500);
      r.rgb[0] = kOne;
      // Green runs 65,536, 32,768, 21,845 and blue 0, 21,845, 43,690. These are compared exactly,
      // so the text form must carry enough digits of a third to give back the same integers.
      r.rgb[1] = kOne / (i + 1);
      r.rgb[2] = kOne * i / 3;
      p.records.push_back(r);
    }
    c.paths.push_back(p);
    cuts.push_back(c);
  }
  {  // TCB rotations with restarts, notes, constraints, an embedded body
    q7cut::Cut c;
    q7cut::Path root;
    root.serial = 1;
    root.body = 7;
    root.name = "hull";
    // The binary form carries bob and the text form bodyText. They are different shapes, so the
    // point count checked at the end of BothFormsLoadAlike belongs to the text body.
    root.bob = q7body::WriteBob(q7body::Tetrahedron());
    root.bodyText = q7body::WriteBod(q7body::TextCube(false));
    root.notes = {{0, "camera 2"}, {400, "event speak hello"}, {900, "end speak"}};
    for (int i = 0; i < 6; ++i) {
      q7cut::Record r = Rec(0x2 | 0x8000 | (i == 3 ? 0x2000 : 0), 180);
      r.angle = 9000 + 1000 * i;
      // The axis (0.5, 0, -1) is about 1.118 long, not a unit vector, so the prepared q values
      // match only if both forms treat such an axis alike.
      r.axis[0] = kOne / 2;
      r.axis[2] = -kOne;
      r.rotTcb[0] = kOne / 5;
      r.rotTcb[2] = -kOne / 4;
      r.rotTcb[4] = kOne / 2;
      r.pos[1] = 50 * i;
      root.records.push_back(r);
    }
    q7cut::Path child;
    child.serial = 2;
    child.body = 8;
    child.father = 1;
    child.constraints = {{1, kOne}, {3, -kOne / 2}};
    child.records = {Rec(0x10 | 0x20, 0), Rec(0x10 | 0x20, 300)};
    c.paths = {root, child};
    cuts.push_back(c);
  }
  return cuts;
}

// Checks time and flags alone; values are left to the caller. The counts are asserted first so
// that the loop stays inside both arrays, and ASSERT_EQ needs a function returning void.
template <typename Key>
void ExpectSameKeys(int32_t n1, const Key* a, int32_t n2, const Key* b, const char* what) {
  ASSERT_EQ(n1, n2) << what;
  for (int32_t i = 0; i < n1; ++i) {
    EXPECT_EQ(a[i].time, b[i].time) << what << i;
    EXPECT_EQ(a[i].flags, b[i].flags) << what << i;
  }
}

TEST_F(CutFormsTest, BothFormsLoadAlike) {
  int32_t id = 1;
  for (const q7cut::Cut& description : Descriptions()) {
    SCOPED_TRACE(id);
    J3DCut* bin = Binary(id, q7cut::WriteCutBinary(description));
    ASSERT_NE(bin, nullptr);
    // Cut 1 keeps embedded body ids; the text copy goes under another id.
    J3DCut* text = Text(id + 100, q7cut::WriteCutText(description));
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(bin->pathCount, text->pathCount);
    for (int32_t i = 0; i < bin->pathCount; ++i) {
      const J3DPath &a = bin->paths[i], &b = text->paths[i];
      EXPECT_EQ(a.serial, b.serial);
      // A binary cut moves an embedded body up by (id - 1) x 100,000: nothing for cut 1, 300,000
      // for cut 4. A body that is merely named keeps its number, and the text form leaves even an
      // embedded one where it is.
      const int32_t offset = description.paths[static_cast<size_t>(i)].bob.empty() ? 0 : (id - 1) * 100000;
      EXPECT_EQ(a.bodyId, b.bodyId + offset) << "the binary cut's own range";
      EXPECT_EQ(a.custom, b.custom);
      EXPECT_EQ(a.father, b.father);
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(a.name == nullptr, b.name == nullptr);
      if (a.name != nullptr && b.name != nullptr) {
        EXPECT_STREQ(a.name, b.name);
      }
      ASSERT_EQ(a.noteCount, b.noteCount);
      for (int32_t n = 0; n < a.noteCount; ++n) {
        EXPECT_EQ(a.notes[n].time, b.notes[n].time);
        EXPECT_STREQ(a.notes[n].text, b.notes[n].text);
      }
      ASSERT_EQ(a.constraintCount, b.constraintCount);
      for (int32_t n = 0; n < a.constraintCount; ++n) {
        EXPECT_EQ(a.constraints[n].serial, b.constraints[n].serial);
        EXPECT_EQ(a.constraints[n].value, b.constraints[n].value);
      }
      ExpectSameKeys(a.positionCount, a.positions, b.positionCount, b.positions, "position");
      ExpectSameKeys(a.rotationCount, a.rotations, b.rotationCount, b.rotations, "rotation");
      ExpectSameKeys(a.targetCount, a.targets, b.targetCount, b.targets, "target");
      ExpectSameKeys(a.rollCount, a.rolls, b.rollCount, b.rolls, "roll");
      ExpectSameKeys(a.colourCount, a.colours, b.colourCount, b.colours, "colour");
      ExpectSameKeys(a.fovCount, a.fovs, b.fovCount, b.fovs, "fov");
      for (int32_t k = 0; k < a.rollCount; ++k) EXPECT_EQ(a.rolls[k].value, b.rolls[k].value);
      for (int32_t k = 0; k < a.fovCount; ++k) EXPECT_EQ(a.fovs[k].value, b.fovs[k].value);
      for (int32_t k = 0; k < a.colourCount; ++k) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(a.colours[k].rgb[c], b.colours[k].rgb[c]);
      }
      for (int32_t k = 0; k < a.rotationCount; ++k) EXPECT_EQ(a.rotations[k].q, b.rotations[k].q);
      // The same values at 1,000 times over the path and a little past it.
      const int32_t length = J3D_GetPathLength(a);
      for (int s = 0; s < 1000; ++s) {
        // For the 640 ms cut t runs from -100 to 739, so times before the first key and after the
        // last are tried too. Results must be equal to the bit, with no tolerance.
        const int32_t t = static_cast<int32_t>(int64_t{length + 200} * s / 1000) - 100;
        if (a.positionCount > 0) {
          int32_t pa[3], pb[3];
          J3D_InterpolateKeys(a.positions, pa, FindKeyIndex(a.positionCount, a.positions, t),
                              a.positionCount, t);
          J3D_InterpolateKeys(b.positions, pb, FindKeyIndex(b.positionCount, b.positions, t),
                              b.positionCount, t);
          for (int c = 0; c < 3; ++c) EXPECT_EQ(pa[c], pb[c]) << t;
        }
        if (a.rotationCount > 0) {
          foundation::Quat qa, qb;
          J3D_InterpolateRotation(qa, t, a.rotations, FindKeyIndex(a.rotationCount, a.rotations, t),
                                  a.rotationCount);
          J3D_InterpolateRotation(qb, t, b.rotations, FindKeyIndex(b.rotationCount, b.rotations, t),
                                  b.rotationCount);
          EXPECT_EQ(qa, qb) << t;
        }
      }
    }
    ++id;
  }
  // The embedded bodies: binary in cut 4 (id 7 + 300,000), text under 7.
  ASSERT_NE(B3D_FindBody(*engine_, 300007), nullptr);
  ASSERT_NE(B3D_FindBody(*engine_, 7), nullptr);
  EXPECT_EQ(B3D_FindBody(*engine_, 7)->meshes[0]->pointCount, 24);
}

TEST_F(CutFormsTest, ATextBodyLoadedAgainReplacesItself) {
  const std::vector<q7cut::Cut> cuts = Descriptions();
  const std::string text = q7cut::WriteCutText(cuts[3]);
  ASSERT_NE(Text(9, text), nullptr);
  // A text cut keeps the body's own id, so the second load brings body 7 again. Had the old one
  // stayed, it would show in the counted memory, the table or the list, which are checked in turn.
  const int32_t once = engine_->bodyMemory.now;
  ASSERT_NE(Text(9, text), nullptr);
  EXPECT_EQ(engine_->bodyMemory.now, once);
  EXPECT_EQ(foundation::HashCount(engine_->bodyTable), 1u);
  int listed = 0;
  for (foundation::ListNode* n = engine_->bodies.head(); !foundation::ListHead::isEnd(n); n = n->next)
    ++listed;
  EXPECT_EQ(listed, 1);
}

TEST_F(CutFormsTest, DamagedTextGivesNull) {
  const std::string text = q7cut::WriteCutText(Descriptions()[3]);
  const int32_t cuts = engine_->cutMemory.now, bodies = engine_->bodyMemory.now;
  // Lengths go up in threes from the empty text and stop short of the whole one.
  for (size_t n = 0; n + 1 < text.size(); n += 3) {
    J3DCut* cut = Text(3, text.substr(0, n));
    // A prefix may end between two whole records; what reads must free.
    if (cut != nullptr) J3D_FreeCut(*engine_, cut);
    // J3D_FreeCut takes along embedded bodies with ids above 99,999 alone, so body 7 of a prefix
    // that did read stays behind and must go before the counts can match.
    B3D_FreeBodies(*engine_);
  }
  EXPECT_EQ(engine_->cutMemory.now, cuts);
  EXPECT_EQ(engine_->bodyMemory.now, bodies);
}

}  // namespace
}  // namespace b3d
