/*
 * Checks the loop markers read from path notes, the lookup of instances by path serial, the
 * remaining time and shifting of jobs, and group instances. The fixture writes cuts to bytes and
 * reads them back with the engine's own reader, so later calls find them by id. Jobs are not
 * started here: the tests write the job fields directly, then call the job functions or a world
 * transform update and compare the fields that come out.
 */
#include "b3d/cuts/job.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "b3d/b3d_test_support.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/clock.h"
#include "b3d/bodies/body.h"
#include "b3d/scene/inst_body.h"
#include "q7body.h"
#include "q7cut.h"

namespace b3d {
namespace {

using jobs::PathMarkers;

class JobTest : public B3DFixture {
 protected:
  void SetUp() override {
    B3DFixture::SetUp();
    scene_ = B3D_SceneAlloc(*engine_);
  }
  // A cut of paths with these serials, names and notes; each path has one
  // position key at 0 and one at `length`.
  J3DCut* MakeCut(int32_t id, const std::vector<q7cut::Path>& paths) {
    q7cut::Cut c;
    c.paths = paths;
    const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
    return J3D_ReadCutBinary(*engine_, id, bytes.data(), bytes.size());
  }
  // The length goes into the first record's duration, so the second key falls where the first one
  // ends. The second record keeps its default duration.
  static q7cut::Path Path(int32_t serial, const std::string& name, int32_t length,
                          std::vector<q7cut::Note> notes = {}) {
    q7cut::Path p;
    p.serial = serial;
    p.name = name;
    p.notes = std::move(notes);
    q7cut::Record a, b;
    a.flags = b.flags = 0x20;
    a.duration = length;
    p.records = {a, b};
    return p;
  }
  B3DInst* Top(foundation::Vector3 position = {}) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    o->position = position;
    B3D_InstAddToScene(*engine_, o, scene_);
    return o;
  }
  B3DInst* Child(B3DInst* parent) {
    B3DInst* o = B3D_InstAlloc(*engine_);
    B3D_InstAddToInst(*engine_, o, parent);
    return o;
  }
  // Names the path only. Flags and times stay as they are, so the job does not count as running
  // until a test sets kJobRunning.
  static void Follow(B3DInst* o, int32_t cut, int32_t path) {
    o->job.cutId = cut;
    o->job.pathIndex = path;
  }
  B3DScene* scene_ = nullptr;
};

TEST_F(JobTest, LoopMarkersComeFromTheNotes) {
  // For marker 2 only "start 2" at 1000 and "end \t2" at 3000 match: "end speak" has no number and
  // "end 22" is another one. Marker 3 starts on the first path and ends on the second, so the
  // notes of all paths are searched.
  J3DCut* cut = MakeCut(5, {Path(1, "a", 4000, {{1000, "start 2"}, {1500, "end speak"},
                                                 {2000, "START 3"}, {3000, "end \t2"}}),
                            Path(2, "b", 4000, {{500, ""}, {3500, "lend 3"}, {3600, "end 22"}})});
  ASSERT_NE(cut, nullptr);
  PathMarkers m;
  EXPECT_EQ(jobs::J3D_FindPathMarkers(*cut, 2, m), 1);
  EXPECT_EQ(m.start, 1000);
  EXPECT_EQ(m.end, 3000);
  EXPECT_EQ(m.lForm, 0);
  EXPECT_EQ(jobs::J3D_FindPathMarkers(*cut, 3, m), 1);
  EXPECT_EQ(m.start, 2000) << "case does not matter";
  EXPECT_EQ(m.end, 3500);
  EXPECT_EQ(m.lForm, 1) << "the last match was an l-form";
  // No note carries a 4, so both times must be reset to -1 rather than keep 2000 and 3500 from the
  // call before.
  EXPECT_EQ(jobs::J3D_FindPathMarkers(*cut, 4, m), 0);
  EXPECT_EQ(m.start, -1);
  EXPECT_EQ(m.end, -1);
}

TEST_F(JobTest, PathSerialsAreFoundDepthFirst) {
  ASSERT_NE(MakeCut(5, {Path(10, "hull", 100), Path(20, "turret", 100)}), nullptr);
  B3DInst* top = Top();
  B3DInst* first = Child(top);
  B3DInst* deep = Child(first);
  B3DInst* second = Child(top);
  // Both objects follow serial 20. The search must go down through first to deep before it turns
  // to second, although second is the nearer child of top.
  Follow(deep, 5, 1);
  Follow(second, 5, 1);
  Follow(top, 5, 0);
  EXPECT_EQ(jobs::B3D_FindInstByPathSerial(*engine_, top, 10), top);
  EXPECT_EQ(jobs::B3D_FindInstByPathSerial(*engine_, top, 20), deep) << "depth first";
  EXPECT_EQ(jobs::B3D_FindInstByPathSerial(*engine_, top, 30), nullptr);
  Follow(top, 6, 0);  // a cut that is not loaded
  EXPECT_EQ(jobs::B3D_FindInstByPathSerial(*engine_, top, 10), nullptr);
  Follow(second, 5, 7);  // a path index outside the cut
  EXPECT_EQ(jobs::B3D_FindInstByPathSerial(*engine_, second, 20), nullptr);
}

TEST_F(JobTest, RemainingTimeAndShifting) {
  ASSERT_NE(MakeCut(5, {Path(1, "p", 2000)}), nullptr);
  B3DInst* o = Top();
  Follow(o, 5, 0);
  const int32_t now = 32399800;  // near the end of the clock's circle
  o->job.flags = kJobRunning;
  // The job began 500 ago on a path of 2000, so 1500 is left, the same as its end time says.
  // Moving the end time to 5000 ahead changes nothing until kJobEndTimeOnly lifts the limit set by
  // the path.
  o->job.startTime = foundation::TimeAdd(-500, now);
  o->job.times[0] = now;
  o->job.times[1] = foundation::TimeAdd(1500, now);
  EXPECT_EQ(jobs::J3D_JobGetRemainingTime(*engine_, *o), 1500);
  o->job.times[1] = foundation::TimeAdd(5000, now);
  EXPECT_EQ(jobs::J3D_JobGetRemainingTime(*engine_, *o), 1500) << "held to the path's end";
  o->job.flags |= jobs::kJobEndTimeOnly;
  EXPECT_EQ(jobs::J3D_JobGetRemainingTime(*engine_, *o), 5000);
  o->job.flags |= jobs::kJobEnded;
  EXPECT_EQ(jobs::J3D_JobGetRemainingTime(*engine_, *o), 0);
  o->job.flags = kJobRunning;
  Follow(o, 9, 0);
  EXPECT_EQ(jobs::J3D_JobGetRemainingTime(*engine_, *o), 0) << "no cut loaded";

  Follow(o, 5, 0);
  o->job.times[1] = foundation::TimeAdd(1500, now);
  // The end lay 1500 past the last update, so all three times move back by 1500: the end to now,
  // the last update to now - 1500 and the start from now - 500 to now - 2000.
  jobs::B3D_ShiftJobTimes(*engine_);
  EXPECT_EQ(o->job.times[1], now) << "the job ends at its last update";
  EXPECT_EQ(o->job.times[0], foundation::TimeAdd(-1500, now));
  EXPECT_EQ(o->job.startTime, foundation::TimeAdd(-2000, now));
  EXPECT_NE(o->job.flags & jobs::kJobRetimed, 0u);
}

// Group instances take as members the objects whose running jobs follow
// the paths their body's first mesh names (the engine finds the names
// itself), sit at the members' average and hide them.
TEST_F(JobTest, GroupMembersFollowNamedPaths) {
  ASSERT_NE(MakeCut(5, {Path(1, "Left", 100), Path(2, "right", 100)}), nullptr);
  q7body::Body group = q7body::Cube();
  group.meshes[0].bones = true;
  // The case differs from the path names on purpose, and "nobody" matches no path, so two members
  // are expected from three names.
  group.meshes[0].boneNames = {"left", "RIGHT", "nobody"};
  const std::vector<uint8_t> bytes = q7body::WriteBob(group);
  ASSERT_NE(B3D_LoadBodyBinary(*engine_, 700, bytes.data(), bytes.data() + bytes.size()), nullptr);
  B3DInst* left = Top({100, 0, 0});
  B3DInst* right = Top({300, 60, 0});
  B3DInst* idle = Top({-5000, 0, 0});
  Follow(left, 5, 0);
  Follow(right, 5, 1);
  Follow(idle, 5, 0);  // its job does not run
  left->job.flags = kJobRunning;
  right->job.flags = kJobRunning;
  B3DInst* g = Top({7, 8, 9});
  ASSERT_EQ(B3D_InstSetBody(*engine_, g, 700), 1);
  EXPECT_NE(g->flags2 & kInst2GroupInstance, 0u) << "a body with bones makes a group";
  B3D_UpdateWorldTransforms(*engine_, scene_);
  ASSERT_EQ(g->groupMemberCount, 2);
  EXPECT_EQ(g->groupMembers[0], left);
  EXPECT_EQ(g->groupMembers[1], right);
  // The average of (100, 0, 0) and (300, 60, 0) replaces the group's own (7, 8, 9). Counting idle
  // at -5000 would pull x far below 200.
  EXPECT_EQ(g->worldPosition, (foundation::Vector3{200, 30, 0}));
  for (B3DInst* member : {left, right}) {
    EXPECT_NE(member->flags2 & kInst2GroupMember, 0u);
    EXPECT_NE(member->flags & kInstInvisible, 0u) << "members are hidden";
  }
  EXPECT_EQ(idle->flags & kInstInvisible, 0u);
}

}  // namespace
}  // namespace b3d
