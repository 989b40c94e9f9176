// Jobs and takes played on a hand-driven game clock: every frame the test
// moves the clock and runs the update itself.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "b3d/cuts/cut_clock_fixture.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/natives/natives.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/fixed_math.h"
#include "b3d/bodies/body.h"
#include "q7body.h"
#include "q7cut.h"
#include "shell/native_test_support.h"

namespace b3d {
namespace {

using namespace jobs;
using foundation::Vector3;

// Starts jobs and takes on small hand-built cuts and checks where the objects stand, how much time
// is left and which owner notices come out. LinePath objects move 10 units along x per
// millisecond, so a position reads as a path time: x of 5,000 is path time 500. Expectations build
// on each other within a test, because a job keeps its flags, owner and elapsed time from one step
// to the next. An owner is cleared by the notice it gets, so it has to be set again before another
// notice can be expected.
constexpr int32_t kStart = 1000000;

class JobRunTest : public CutClockFixture {
 protected:
  // Names B3DFixture's SetUp directly, so one defined by a class in between would be bypassed; the
  // clock then starts at this file's own value.
  void SetUp() override {
    B3DFixture::SetUp();
    SetUpClock(kStart);
  }

  // Copies the collected notices and empties the list, so a check covers just what arrived since
  // the previous call. Calling it is therefore part of the sequence: dropping one call leaves its
  // notices for the next check.
  std::vector<Notice> Heard() {
    std::vector<Notice> heard = Notices();
    Notices().clear();
    return heard;
  }
};

// Follows one job through its end and two stops. Remaining time counts from the last update:
// offset 500 of 2,000 leaves 1,500, and a frame of 1,499 leaves 1, so the job must still be silent
// one millisecond before its end.
TEST_F(JobRunTest, AJobFromAnOffsetEndsWhenItsPathDoes) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 2000)});
  B3DInst* o = Top();
  Own(o, 11);
  EXPECT_EQ(J3D_JobStart(*engine_, *o, *cut, 0, 500, 0), 1);
  EXPECT_EQ(o->position.x, 5000) << "placed at path time 500 at once";
  // The divisor is the key interval plus 10 ms: 20,000 units over 2,000 ms give 20,000 * 1000 /
  // 2010 = 9,950 per second, slightly below the true 10,000.
  EXPECT_EQ(o->velocity.x, 20000 * 1000 / 2010);
  EXPECT_EQ(J3D_JobGetRemainingTime(*engine_, *o), 1500);
  Frame(1499);
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(J3D_JobGetRemainingTime(*engine_, *o), 1);
  Frame(1);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 11, kNoticeJobEnded}}));
  EXPECT_EQ(o->position.x, 20000);
  EXPECT_EQ(o->velocity.x, 0) << "on the last key";
  EXPECT_EQ(J3D_JobGetRemainingTime(*engine_, *o), 0);
  // The end notice cleared owner 11. Owner 12 gets nothing from stopping the ended job and so is
  // still set when the second run is stopped below, which is why that notice carries 12.
  Own(o, 12);
  J3D_JobStop(*engine_, *o);
  EXPECT_TRUE(Heard().empty()) << "stopping an ended job tells nobody";
  Frame(100);
  EXPECT_TRUE(Heard().empty());
  // A running job stopped: notice 5, once.
  EXPECT_EQ(J3D_JobStart(*engine_, *o, *cut, 0, 0, 0), 1);
  J3D_JobStop(*engine_, *o);
  J3D_JobStop(*engine_, *o);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 12, kNoticeJobStopped}}));
  Frame(5000);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(JobRunTest, EndTimesNegativeTimesAndDurations) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 2000)});
  B3DInst* o = Top();
  // With the end time alone limiting it, the job waits on the last key.
  o->job.flags |= kJobEndTimeOnly;
  Own(o, 1);
  // The flag was set before the start and survives it. The path is over at 2,000 but the duration
  // is 3,000, so at 2,500 the object rests at x 20,000 with its owner still waiting, and the
  // notice comes at 3,000.
  J3D_JobStart(*engine_, *o, *cut, 0, 0, 3000);
  Frame(2500);
  EXPECT_EQ(o->position.x, 20000);
  EXPECT_TRUE(Heard().empty());
  Frame(500);
  EXPECT_EQ(Heard().size(), 1u);
  // Without the flag the path's end comes first.
  o->job.flags &= ~kJobEndTimeOnly;
  Own(o, 2);
  // Same duration of 3,000 with the flag cleared: the smaller limit wins, so the job ends at the
  // path's 2,000.
  J3D_JobStart(*engine_, *o, *cut, 0, 0, 3000);
  Frame(2000);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 2, kNoticeJobEnded}}));
  // A duration shorter than the path.
  Own(o, 3);
  J3D_JobStart(*engine_, *o, *cut, 0, 0, 700);
  Frame(699);
  EXPECT_TRUE(Heard().empty());
  Frame(1);
  EXPECT_EQ(Heard().size(), 1u);
  // A negative path time ends the job at once.
  Own(o, 4);
  // No frame runs before the check: the job is placed inside the start call, so the negative path
  // time ends it and sends notice 4 before the call returns.
  J3D_JobStart(*engine_, *o, *cut, 0, -100, 0);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 4, kNoticeJobEnded}}));
  EXPECT_NE(o->job.flags & kJobEnded, 0u);
  EXPECT_EQ(J3D_JobStart(*engine_, *o, *cut, 1, 0, 0), 0) << "no path 1";
}

TEST_F(JobRunTest, VelocitiesSaturateAndSkipJumps) {
  // The last argument used here is the time to the next key, so the four keys lie at 0, 1,500,
  // 2,000 and 2,000. The zero-length last interval would be a division by nothing if speed were
  // taken from it without the extra 10 ms.
  q7cut::Path p;
  p.records = {CutRecordAt(INT_MIN, INT_MAX, 0, 1500), CutRecordAt(INT_MAX, INT_MIN, 0, 500), CutRecordAt(0, 0, 5000, 0),
               CutRecordAt(1, 1, 1, 0)};
  J3DCut* cut = Cut(1, {p});
  B3DInst* o = Top();
  // Path time 750 lies in the first interval, where x climbs by 2^32 - 1 in 1,500 ms. That is
  // about 2.8 billion per second, beyond INT_MAX, so it must clamp rather than wrap; y runs the
  // opposite way and clamps to INT_MIN.
  J3D_JobStart(*engine_, *o, *cut, 0, 750, 0);
  EXPECT_EQ(o->velocity.x, INT_MAX) << "64-bit product, saturated";
  EXPECT_EQ(o->velocity.y, INT_MIN);
  Frame(1000);  // path time 1750: half a second for a jump of 2^31
  EXPECT_EQ(o->velocity.x, 0) << "a cut in the path is no speed";
  // The jump test is made per axis: x is held at 0 while z, in the same interval, keeps its
  // ordinary speed of 5,000 * 1000 / 510 = 9,803.
  EXPECT_EQ(o->velocity.z, 5000 * 1000 / 510);
  Frame(250);  // on the last keys, two at the same time
  EXPECT_EQ(o->velocity, (Vector3{0, 0, 0}));
}

TEST_F(JobRunTest, RotationTargetRollColourAndFieldOfView) {
  // Rotation: angle keys interpolate straight, an axis key gives a
  // quaternion.
  q7cut::Path turn;
  turn.records = {CutRecordAt(0, 0, 0, 1000, 0x2), CutRecordAt(0, 0, 0, 1000, 0x2), CutRecordAt(0, 0, 0, 0, 0x2)};
  turn.records[1].angle = 16384;
  turn.records[1].axis[1] = -q7cut::kOne;
  turn.records[2].angle = 16384;
  turn.records[2].axis[1] = -q7cut::kOne;
  // Camera: target straight along -x, roll from 65,000 to 500 the short way.
  q7cut::Path cam;
  cam.records = {CutRecordAt(0, 0, 0, 1000, 0x8 | 0x800), CutRecordAt(0, 0, 0, 0, 0x8 | 0x800)};
  cam.records[0].target[0] = -1000;
  cam.records[0].target[1] = 1000;
  cam.records[1].target[0] = -1000;
  cam.records[1].target[1] = -1000;
  cam.records[0].roll = -65000;  // stored negated
  cam.records[1].roll = -500;
  cam.records[0].fov = 102944;  // 16.16 radians: a quarter turn
  cam.records[1].fov = 51472;
  // Light: colour from white to (0.5, 0, 0).
  q7cut::Path lamp;
  lamp.body = 1000;
  lamp.records = {CutRecordAt(0, 0, 0, 1000, 0x20 | 0x200), CutRecordAt(0, 0, 0, 0, 0x20 | 0x200)};
  for (int c = 0; c < 3; ++c) lamp.records[0].rgb[c] = q7cut::kOne;
  lamp.records[1].rgb[0] = q7cut::kOne / 2;
  J3DCut* cut = Cut(1, {turn, cam, lamp});

  B3DInst* o = Top();
  // Offset 1,000 lands exactly on the second key, so no interpolation enters and the result can be
  // compared with that key's quaternion as loaded in the cut.
  J3D_JobStart(*engine_, *o, *cut, 0, 1000, 0);
  EXPECT_NE(o->job.flags & kJobQuaternion, 0u) << "on an axis key";
  foundation::Matrix3 m;
  foundation::MatrixFromQuat(cut->paths[0].rotations[1].q, m);
  EXPECT_EQ(o->rotation, m);
  // With kJobQuaternion set, the job's rotation array holds quaternion parts, w first. Without it,
  // as for the camera below, the same slots hold yaw, pitch and roll.
  EXPECT_EQ(o->job.rotation[0], cut->paths[0].rotations[1].q.w);

  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, scene_, camera);
  J3D_JobStart(*engine_, *camera, *cut, 1, 0, 0);
  EXPECT_EQ(camera->job.rotation[0], 16384) << "yaw along -x";
  EXPECT_EQ(camera->job.rotation[1], 8191) << "pitch up at 45 degrees, from the arcsine table";
  EXPECT_EQ(camera->job.rotation[2], 65000);
  // Angles count 65,536 to a turn, so the key's quarter turn in radians arrives as 16,384 and the
  // second key's as 8,192.
  EXPECT_EQ(camera->fieldOfView, 16384);
  Frame(500);
  EXPECT_EQ(camera->job.rotation[1], 0) << "level halfway between the targets";
  // From 65,000 to 500 the short way is forward through 65,536: 500 counts as 66,036, and the
  // middle of 65,000 and 66,036 is 65,518. A plain average would give 32,750 and spin the camera
  // almost half a turn.
  EXPECT_EQ(camera->job.rotation[2], 65518) << "the short way over 0";
  foundation::MatrixFromAngles(m, 16384, 0, 65518);
  EXPECT_EQ(camera->rotation, m);
  EXPECT_EQ(camera->fieldOfView, (16384 + 8192) / 2);
  Frame(500);
  EXPECT_EQ(camera->job.rotation[1], 65536 - 8191) << "pitch down";
  EXPECT_EQ(camera->job.rotation[2], 500);

  B3DInst* light = B3D_LightAlloc(*engine_);
  B3D_InstAddToScene(*engine_, light, scene_);
  J3D_JobStart(*engine_, *light, *cut, 2, 0, 0);
  EXPECT_EQ(light->lightColour[0], 255);
  EXPECT_EQ(light->lightColour[2], 255);
  // Moves the clock by hand and updates only the light's tree, so the other jobs of this test stay
  // where they were. TimeAdd keeps the sum on the clock's circle.
  config_.clock.gameClock = foundation::TimeAdd(config_.clock.gameClock, 500);
  J3D_UpdateJobTree(*engine_, *light);
  // Halfway from 1 to 0.5 is 0.75, and 0.75 * 255 + 0.5 = 191.75 is cut to 191. Green goes from 1
  // to 0, so 0.5 * 255 + 0.5 gives exactly 128.
  EXPECT_EQ(light->lightColour[0], (((q7cut::kOne * 3) / 4) * 255 + 32768) >> 16);
  EXPECT_EQ(light->lightColour[1], 128);
  // An instance's colour track does nothing.
  B3DInst* plain = Top();
  J3D_JobStart(*engine_, *plain, *cut, 2, 0, 0);
  EXPECT_EQ(plain->lightColour[0], 0);
}

TEST_F(JobRunTest, PlacementConstraintsAndTheCutCamera) {
  q7cut::Path follower = LinePath(2, 7, 1000);
  // The constraint names the leader by path serial, not by path index: serial 1 is the path at
  // index 0.
  follower.constraints = {{1, 0}};
  J3DCut* cut = Cut(1, {LinePath(1, 7, 1000), follower});
  B3DInst* leader = Top();
  B3DInst* other = Top();
  J3D_JobStart(*engine_, *leader, *cut, 0, 0, 0);
  // Set by hand to a value no track produces. The follower's own track would put it at x 5,000 at
  // path time 500, so a match proves the constraint overrides the track.
  leader->worldPosition = {123, 456, 789};
  J3D_JobStart(*engine_, *other, *cut, 1, 500, 0);
  EXPECT_EQ(other->position, (Vector3{123, 456, 789})) << "the leader's world position";

  // The placement changes while the leader's job is already running, and the next update must pick
  // it up: path time 500 gives x 5,000 and the cut adds 1,000 to z.
  B3D_CutSetPos(*cut, {0, 0, 1000});
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  leader->job.cutCamera = camera->id;
  leader->job.flags |= kJobCutCamera;
  Frame(500);
  EXPECT_EQ(leader->position, (Vector3{5000, 0, 1000})) << "placed with the cut";
  EXPECT_EQ(camera->position, leader->position) << "the cut camera follows";
  // The job still carries the flag and the id of the freed camera. It holds an id rather than a
  // pointer, so the next update looks the camera up, finds none and moves on to x 6,000.
  B3D_CameraFree(*engine_, camera);
  Frame(100);  // its camera gone, the job goes on
  EXPECT_EQ(leader->position.x, 6000);
}

// Constrained jobs among many siblings with trees of their own: each takes
// the world position of the instance it follows, found among its earlier
// siblings nearest first, then its later ones, each sibling's tree depth
// first, the instance itself before its children.
TEST_F(JobRunTest, ConstrainedJobsFollowTheNearestSiblingHoldingTheSerial) {
  constexpr int32_t kSerials = 6;
  std::vector<q7cut::Path> paths;
  for (int32_t s = 1; s <= kSerials; ++s) {
    q7cut::Path p = LinePath(s, 7, 1000);
    // Serial 4 yields 4 - 3 + 0 = 1, serial 5 yields 5 - 3 + 1 = 3 and serial 6 yields 6 - 3 + 0 =
    // 3. Leaders are thus on paths without constraints, so no follower depends on another
    // follower.
    if (s > 3) p.constraints = {{s - 3 + (s % 2), 0}};  // 4 -> 2, 5 -> 2, 6 -> 4
    paths.push_back(p);
  }
  J3DCut* cut = Cut(1, std::move(paths));
  ASSERT_NE(cut, nullptr);
  // A fixed seed makes the same tree on each run, so a failing instance id can be found again. The
  // low 8 bits are dropped because the low bits of such a generator repeat after few draws, and
  // the draws below use small remainders.
  uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  std::vector<B3DInst*> all;
  auto start = [&](B3DInst* o) {
    all.push_back(o);
    // A different x per instance, 100 apart in creation order, so following the wrong sibling
    // shows up as a wrong position.
    o->worldPosition = {static_cast<int32_t>(all.size()) * 100, 7, 0};
    // About one object in five gets no job and must be passed over by the search. The path index
    // is drawn only for objects that start, so adding or moving a draw changes the whole tree
    // after it.
    if (next() % 5 != 0) J3D_JobStart(*engine_, *o, *cut, static_cast<int32_t>(next() % kSerials), 0, 0);
  };
  for (int i = 0; i < 40; ++i) {
    B3DInst* top = Top();
    start(top);
    for (int k = static_cast<int>(next() % 3); k > 0; --k) {
      B3DInst* child = B3D_InstAlloc(*engine_);
      B3D_InstAddToInst(*engine_, child, top);
      start(child);
      if (next() % 2 == 0) {
        B3DInst* grandchild = B3D_InstAlloc(*engine_);
        B3D_InstAddToInst(*engine_, grandchild, child);
        start(grandchild);
      }
    }
  }
  // The leader each constrained job should find, by walking the siblings.
  auto expected = [&](B3DInst& o, int32_t serial) -> B3DInst* {
    // The sibling list has a bare node at each end: the walk stops at a node without prev, or
    // without next in the second loop, before treating it as an instance. The cast depends on link
    // being at the start of B3DInst.
    for (foundation::ListNode* n = o.link.prev; n->prev != nullptr; n = n->prev)
      if (B3DInst* f = B3D_FindInstByPathSerial(*engine_, reinterpret_cast<B3DInst*>(n), serial))
        return f;
    for (foundation::ListNode* n = o.link.next; n->next != nullptr; n = n->next)
      if (B3DInst* f = B3D_FindInstByPathSerial(*engine_, reinterpret_cast<B3DInst*>(n), serial))
        return f;
    return nullptr;
  };
  // Jobs started above were placed while later siblings did not yet exist. This update places them
  // again with the tree complete, which is the state that expected walks.
  Frame(100);
  int followed = 0;
  for (B3DInst* o : all) {
    const J3DPath* path = J3D_JobPath(*engine_, *o);
    if (path == nullptr || path->constraintCount == 0) continue;
    B3DInst* leader = expected(*o, path->constraints[0].serial);
    // A constrained object with no matching sibling has no leader to compare with, so it is left
    // out of the count.
    if (leader == nullptr) continue;
    EXPECT_EQ(o->position, leader->worldPosition) << "instance " << o->id;
    ++followed;
  }
  // Guards against an empty pass: were few leaders found, the loop above would succeed without
  // testing much.
  EXPECT_GT(followed, 10) << "the draw gives many constrained jobs";
}

TEST_F(JobRunTest, APlacementIsNotAppliedAgainToWhatNoTrackRenews) {
  // Path 0 turns (an identity axis key) but has no position keys; path 1
  // moves along +x but has no rotation keys.
  q7cut::Path still;
  still.serial = 1;
  still.body = 7;
  q7cut::Record turn = CutRecordAt(0, 0, 0, 1000, 0x10 | 0x2);
  turn.axis[1] = -q7cut::kOne;
  still.records = {turn, turn};
  J3DCut* cut = Cut(1, {still, LinePath(2, 7, 1000)});
  B3D_CutSetPos(*cut, {0, 0, 1000});
  foundation::Matrix3 quarter;
  foundation::MatrixFromAngles(quarter, 16384, 0, 0);
  B3D_CutSetRot(*cut, quarter);
  B3DInst* a = Top();
  B3DInst* b = Top();
  J3D_JobStart(*engine_, *a, *cut, 0, 0, 0);
  J3D_JobStart(*engine_, *b, *cut, 1, 0, 0);
  for (int frame = 0; frame < 5; ++frame) {
    // If the placement were applied again on each update, a's z would grow by 1,000 per frame and
    // b would turn a further quarter each time. Several frames are run because the first could
    // still look right.
    Frame(100);
    EXPECT_EQ(a->position, (Vector3{0, 0, 1000})) << "frame " << frame;
    EXPECT_EQ(b->rotation, quarter) << "frame " << frame;
  }
  // The tracks that are there are placed anew each frame.
  EXPECT_EQ(a->rotation, quarter);
  Vector3 along;
  // The cut turns the path position first and moves it afterwards: x 5,000 is rotated, then 1,000
  // is added to z. The other order would rotate the offset too.
  foundation::VectorMulMatrix(quarter, Vector3{5000, 0, 0}, along);
  EXPECT_EQ(b->position, (Vector3{along.x, along.y, along.z + 1000}));
  // Started again on the same cut, the untracked position stays placed.
  J3D_JobStart(*engine_, *a, *cut, 0, 0, 0);
  EXPECT_EQ(a->position, (Vector3{0, 0, 1000}));
}

TEST_F(JobRunTest, KeyIntervalsAreInterpolatedFromTheirOwnStart) {
  // A roll track with keys at 0, 70,000 and 70,003 ms (values 0, 0, 300).
  // Between the last two the line is taken over 0..3 ms: at 70,001 it
  // reads 100; taken over the absolute times the long form would give the
  // midpoint, 150.
  q7cut::Path roll;
  roll.serial = 1;
  roll.body = 7;
  constexpr uint32_t kRollOnly = 0x8 | 0x10 | 0x40;
  roll.records = {CutRecordAt(0, 0, 0, 70000, kRollOnly), CutRecordAt(0, 0, 0, 3, kRollOnly),
                  CutRecordAt(0, 0, 0, 0, kRollOnly)};
  roll.records[2].roll = -300;  // stored negated
  J3DCut* cut = Cut(1, {roll});
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, scene_, camera);
  // One millisecond into the 3 ms interval: 300 * 1 / 3 = 100. The next frame reads 300 * 2 / 3 =
  // 200.
  J3D_JobStart(*engine_, *camera, *cut, 0, 70001, 0);
  EXPECT_EQ(camera->job.rotation[2], 100);
  Frame(1);
  EXPECT_EQ(camera->job.rotation[2], 200);
}

TEST_F(JobRunTest, NotesAtTheStartOffsetFireOnlyWhenAsked) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 2000, {{500, "camera path2"}}), LinePath(2, 7, 2000)});
  B3DInst* a = Top();
  B3DInst* b = Top();
  // The note on the other path names path2, so the object following that path has to exist before
  // the note fires, or nobody would take the camera.
  J3D_JobStart(*engine_, *b, *cut, 1, 0, 0);
  J3D_JobStart(*engine_, *a, *cut, 0, 500, 0);
  // An update fires notes later than the previous path time up to the new one, here above 500 and
  // up to 600. A note at the start offset itself is left out, and J3D_FireNotesAt is the way to
  // fire it.
  Frame(100);
  EXPECT_EQ(b->job.flags & kJobCutCamera, 0u) << "not after the previous time";
  J3D_FireNotesAt(*engine_, *a, 500);
  EXPECT_NE(b->job.flags & kJobCutCamera, 0u);
  EXPECT_EQ(a->job.flags & kJobCutCamera, 0u);
  // The body path search: the last path with the id.
  EXPECT_EQ(J3D_StartJobOnBodyPath(*engine_, *cut, 7, *a), 1);
  EXPECT_EQ(a->job.pathIndex, 1);
  EXPECT_EQ(J3D_StartJobOnBodyPath(*engine_, *cut, 8, *a), 0);
}

TEST_F(JobRunTest, TakesBuildOneObjectPerPath) {
  // Body id 1234 lies in the coloured lights' range (1000-3999): a light
  // of n = 234. Body 42 is a body.
  J3DCut* cut = Cut(1, {LinePath(1, -1, 1000), LinePath(2, -2, 1000), LinePath(3, 1234, 1000),
                        LinePath(4, 2500, 1000), LinePath(5, 3042, 1000), LinePath(6, -1, 1000),
                        LinePath(7, 42, 1000)});
  const std::vector<uint8_t> bob = q7body::WriteBob(q7body::Tetrahedron());
  // Loaded before the take starts, so that the path with body id 42 has a body for its instance.
  ASSERT_NE(B3D_LoadBodyBinary(*engine_, 42, bob.data(), bob.data() + bob.size()), nullptr);
  J3DTake* take = J3D_TakeAlloc(*engine_);
  ASSERT_NE(take, nullptr);
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  EXPECT_EQ(J3D_TakeStart(*engine_, *take, *cut, *scene_, camera), 1);
  EXPECT_EQ(take->state, 2);
  ASSERT_EQ(take->instanceCount, 7);
  EXPECT_EQ(take->instances[0], camera->id);
  // Path 6 also has body id -1, but the camera was used up by the first such path. Its slot stays
  // 0, which means no object, and the slots keep matching the path indices.
  EXPECT_EQ(take->instances[5], 0) << "later free slots get nothing";
  B3DInst* plain = B3D_FindObject(*engine_, take->instances[1]);
  ASSERT_NE(plain, nullptr);
  EXPECT_NE(plain->flags & kInstLight, 0u);
  EXPECT_NE(plain->flags & kInstPointLight, 0u);
  EXPECT_EQ(plain->lightRange.value(), 300000);
  EXPECT_EQ(plain->scene, scene_);
  B3DInst* coloured = B3D_FindObject(*engine_, take->instances[2]);
  ASSERT_NE(coloured, nullptr);
  EXPECT_NE(coloured->flags & kInstLight, 0u);
  EXPECT_EQ(coloured->flags & (kInstLensFlare | kInstSpotLight), 0u);
  // The three digits of n are red, green and blue from 0 to 9, scaled to 255: 234 gives 56, 85 and
  // 113. Below, 2500 leaves 500, giving 141, 0 and 0, and 3042 leaves 042, giving 0, 113 and 56.
  EXPECT_EQ(coloured->lightColour[0], 2 * 255 / 9);
  EXPECT_EQ(coloured->lightColour[1], 3 * 255 / 9);
  EXPECT_EQ(coloured->lightColour[2], 4 * 255 / 9);
  B3DInst* body = B3D_FindObject(*engine_, take->instances[6]);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->flags & kInstLight, 0u);
  EXPECT_EQ(body->bodyId, 42);
  EXPECT_EQ(body->scene, scene_);
  B3DInst* flare = B3D_FindObject(*engine_, take->instances[3]);
  ASSERT_NE(flare, nullptr);
  EXPECT_NE(flare->flags & kInstLensFlare, 0u);
  EXPECT_EQ(flare->lightColour[0], 141);
  EXPECT_EQ(flare->lightColour[1], 0);
  EXPECT_EQ(flare->lightColour[2], 0);
  B3DInst* spot = B3D_FindObject(*engine_, take->instances[4]);
  ASSERT_NE(spot, nullptr);
  EXPECT_NE(spot->flags & kInstSpotLight, 0u);
  EXPECT_EQ(spot->lightRange.value(), 1000000);
  EXPECT_EQ(spot->lightColour[0], 0);
  EXPECT_EQ(spot->lightColour[1], 4 * 255 / 9);
  EXPECT_EQ(spot->lightColour[2], 2 * 255 / 9);
  EXPECT_EQ(J3D_TakeGetRemainingTime(*engine_, *take), 1000);
  // Copied first because freeing the take frees the supplied camera as well, after which its
  // record must not be read.
  const int32_t cameraId = camera->id;
  J3D_TakeFree(*engine_, *take);
  EXPECT_EQ(B3D_FindObject(*engine_, cameraId), nullptr) << "the supplied object too";
  EXPECT_TRUE(scene_->instances.empty()) << "its objects went with it";

  // Without a supplied object the first slot stays empty.
  take = J3D_TakeAlloc(*engine_);
  EXPECT_EQ(J3D_TakeStart(*engine_, *take, *cut, *scene_, nullptr), 1);
  EXPECT_EQ(take->instances[0], 0);
  J3D_TakeFree(*engine_, *take);
}

TEST_F(JobRunTest, ATakeStopsOnceWhenItsJobsEnd) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 1000), LinePath(2, 8, 2000)});
  J3DTake* take = J3D_TakeAlloc(*engine_);
  const int32_t id = take->id;
  // The owner fields are set before the start and cleared with the notice, hence set again before
  // the second run below.
  take->ownerEngine = kOwnerRow;
  take->ownerHandle = 77;
  ASSERT_EQ(J3D_TakeStart(*engine_, *take, *cut, *scene_, nullptr), 1);
  Frame(1500);
  EXPECT_TRUE(Heard().empty());
  // The first job ended at 1,000 without stopping the take; what counts is the longest job still
  // running, 2,000 - 1,500 = 500.
  EXPECT_EQ(J3D_TakeGetRemainingTime(*engine_, *take), 500);
  Frame(500);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 77, kNoticeTakeStopped}}));
  EXPECT_EQ(take->state, 1);
  Frame(100);
  J3D_TakeStop(*engine_, *take);
  EXPECT_TRUE(Heard().empty()) << "a second stop tells nobody";
  // Started again on the same cut it keeps its objects.
  const int32_t first = take->instances[0];
  take->ownerEngine = kOwnerRow;
  take->ownerHandle = 77;
  ASSERT_EQ(J3D_TakeStart(*engine_, *take, *cut, *scene_, nullptr), 1);
  EXPECT_EQ(take->instances[0], first);
  // Its cut freed under it: stopped with notice 1, once.
  J3D_FreeCut(*engine_, cut);
  Frame(10);
  Frame(10);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 77, kNoticeTakeStopped}}));
  EXPECT_EQ(J3D_FindTake(*engine_, id), take);
  J3D_TakeFree(*engine_, *take);
  EXPECT_EQ(J3D_FindTake(*engine_, id), nullptr);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(JobRunTest, LoopingJobsRestartBetweenTheirMarkers) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 4000, {{1000, "start 2"}, {3000, "end 2"}}), LinePath(2, 8, 500)});
  J3DTake* take = J3D_TakeAlloc(*engine_);
  ASSERT_EQ(J3D_TakeStart(*engine_, *take, *cut, *scene_, nullptr), 1);
  B3DInst* looper = B3D_FindObject(*engine_, take->instances[0]);
  B3DInst* once = B3D_FindObject(*engine_, take->instances[1]);
  // The loop settings go on after the take's start, because that call creates the objects.
  looper->job.flags |= kJobLoops;
  looper->job.loopMarker = 2;
  once->job.flags |= kJobLoops;  // no marker: from 0 for the path's length
  // The first pass runs to the path's end at 4,000, not to the end marker: markers apply only once
  // the take restarts a job. Ended jobs and their restart fall in the same update, so no frame
  // shows them stopped.
  Frame(4000);
  // Both ended in the update and were restarted by their take.
  EXPECT_EQ(looper->job.flags & kJobEnded, 0u);
  EXPECT_EQ(looper->position.x, 10000) << "restarted at path time 1,000";
  EXPECT_EQ(J3D_JobGetRemainingTime(*engine_, *looper), 2000) << "to the end marker at 3,000";
  EXPECT_EQ(once->position.x, 0);
  Frame(2000);
  EXPECT_EQ(looper->position.x, 10000) << "ended at 3,000 and back at 1,000";
  EXPECT_EQ(take->state, 2);
  looper->job.flags &= ~kJobLoops;
  once->job.flags &= ~kJobLoops;
  // The flags are cleared in the middle of a pass. The running jobs still finish it, and only then
  // does the take find nothing to restart and stop.
  Frame(2000);
  EXPECT_EQ(take->state, 1) << "no job left, none looping";
  J3D_TakeFree(*engine_, *take);
}

TEST_F(JobRunTest, ShiftedJobsFinishAtTheNextUpdate) {
  J3DCut* cut = Cut(1, {LinePath(1, 7, 4000,
                             {{1000, "camera path2"}, {2500, "camera path3"}, {4000, "camera path2"}}),
                        LinePath(2, 7, 4000), LinePath(3, 7, 4000)});
  B3DInst* a = Top();
  B3DInst* b = Top();
  B3DInst* c = Top();
  // The objects on path2 and path3 start before the one whose notes hand them the camera.
  J3D_JobStart(*engine_, *b, *cut, 1, 0, 0);
  J3D_JobStart(*engine_, *c, *cut, 2, 0, 0);
  J3D_JobStart(*engine_, *a, *cut, 0, 0, 0);
  Own(a, 5);
  Frame(2000);
  EXPECT_NE(b->job.flags & kJobCutCamera, 0u);
  // The job stood at path time 2,000 of 4,000. After the shift a 16 ms frame is enough to finish
  // it, and it still has to pass the notes at 2,500 and 4,000 in order: had only the first fired,
  // c would hold the camera instead of b.
  B3D_ShiftJobTimes(*engine_);
  EXPECT_NE(a->job.flags & kJobRetimed, 0u);
  Frame(16);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 5, kNoticeJobEnded}}));
  EXPECT_NE(b->job.flags & kJobCutCamera, 0u) << "both later notes fired, the last names path2";
  EXPECT_EQ(c->job.flags & kJobCutCamera, 0u);
  EXPECT_EQ(a->position.x, 40000);
  EXPECT_EQ(a->job.flags & kJobRetimed, 0u);
}

TEST_F(JobRunTest, NativesStartJobsAndTakes) {
  Cut(3, {LinePath(1, 40, 1000), LinePath(2, 41, 0)});
  const CutWorkers& w = JobCutWorkers();
  EXPECT_EQ(engine_->cutWorkers, &w);
  B3DInst* o = Top();
  // The workers take the cut by id, 3 here, and look it up themselves, unlike the direct calls in
  // the tests above that pass the record.
  EXPECT_EQ(w.jobStart(*engine_, *o, 3, 0), kJobRunningNow);
  EXPECT_EQ(w.jobRemaining(*engine_, *o), 1000);
  EXPECT_EQ(w.jobStart(*engine_, *o, 3, 1), kJobEndedAtOnce) << "a path without length";
  EXPECT_EQ(w.jobStart(*engine_, *o, 4, 0), kJobNotStarted) << "no such cut";
  const int32_t take = w.takeAlloc(*engine_);
  ASSERT_NE(take, 0);
  EXPECT_TRUE(w.takeStart(*engine_, take, 3, scene_, nullptr, kOwnerRow, 9));
  w.takeStop(*engine_, take);
  EXPECT_EQ(Heard(), (std::vector<Notice>{{kOwnerRow, 9, kNoticeTakeStopped}}));
  // A start on an unknown cut fails without a notice, and the free below is silent too, so the
  // caller learns of the failure only from the result.
  EXPECT_FALSE(w.takeStart(*engine_, take, 99, scene_, nullptr, kOwnerRow, 9));
  w.takeFree(*engine_, take);
  EXPECT_EQ(J3D_FindTake(*engine_, take), nullptr);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(JobRunTest, TakeStartTakesACameraAsTheSuppliedObject) {
  // Path 0 has body -1: the object the caller supplies, here a camera.
  Cut(3, {LinePath(1, -1, 1000)});
  B3DCamera* camera = B3D_CameraAlloc(*engine_);
  B3D_CameraAddToScene(*engine_, scene_, camera);
  shell::NativeTestHeap values;
  // Runs one native as a script would: arguments are script values, the dispatcher must report
  // success, and the answer is read back from the same heap. Take, cut, scene and object are
  // passed as ids.
  auto run = [&](int index, std::vector<script::ScriptValue> args) {
    shell::NativeCall call(values.heap, 1, args);
    EXPECT_EQ(B3D_Dispatch(*engine_, index, call, 9), 1);
    return shell::AnswerOf(call, values.heap);
  };
  constexpr int kTakeAlloc = 112, kTakeStart = 113;
  const int32_t take = run(kTakeAlloc, {}).integer;
  ASSERT_NE(take, 0);
  const shell::Answer started = run(kTakeStart, {script::MakeInt(take), script::MakeInt(3),
                                                 script::MakeInt(scene_->id),
                                                 script::MakeInt(camera->id)});
  EXPECT_EQ(started.kind, shell::NativeCall::kNothing) << "the task waits for the take";
  // Half the path is played so that x 5,000 can come only from the job moving the camera, which
  // starts at x 0.
  Frame(500);
  EXPECT_EQ(camera->position, (Vector3{5000, 0, 0})) << "the camera runs the path";
  jobs::J3D_TakeFree(*engine_, *J3D_FindTake(*engine_, take));
}

}  // namespace
}  // namespace b3d
