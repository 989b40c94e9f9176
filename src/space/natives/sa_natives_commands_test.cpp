// The command natives: what each stores for the sector step, the approach
// points before and into containers, waiting and the answers of stops,
// and the arguments that answer 0 at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <vector>

#include "b3d/scene/scene.h"
#include "foundation/fixed_math.h"
#include "shell/native_test_support.h"
#include "space/docking/approach_points.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"
#include "space/step/sector_step.h"

namespace space {
namespace {

// Differs from 0, the value waiterEngine holds in these tests when nobody waits.
constexpr int32_t kEngine = 4;  // the caller's engine in these tests
constexpr int32_t kDoorwayBody = 71;

// Runs natives through SA_Dispatch, as a script would, and records completed waits in answers_ in
// place of waking a real task.
class CommandNatives : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    sector_ = MakeSector();
    SetTime(1000000);
    state_.waiters.context = &answers_;
    // The callback is a plain function pointer and can capture nothing, so the vector reaches it
    // through the context pointer.
    state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t value) {
      static_cast<std::vector<std::tuple<int32_t, int32_t, int32_t>>*>(c)->emplace_back(
          engine, cookie, value);
    };
  }
  // Finds the row by name and dispatches it as `task`. An unknown name fails the expectation but
  // still goes on with index -1, which SA_Dispatch accepts.
  shell::Answer Call(const char* name, std::initializer_list<int32_t> args, int32_t task = 50) {
    int index = -1;
    for (int i = 0; i < kSANativeCount; ++i)
      if (std::strcmp(kSANames[static_cast<size_t>(i)], name) == 0) index = i;
    EXPECT_GE(index, 0) << name;
    std::vector<script::ScriptValue> values;
    for (int32_t a : args) values.push_back(script::MakeInt(a));
    shell::NativeCall call(heap_.heap, kEngine, values);
    // Wait copies this into the object's waiterCookie, which is how a test recognises the task in
    // answers_.
    state_.callerTask = task;
    EXPECT_EQ(SA_Dispatch(state_, index, call), 1);
    return shell::AnswerOf(call, heap_.heap);
  }
  static bool Waits(const shell::Answer& a) { return a.kind == shell::NativeCall::kNothing; }
  // Dereferences without a test, so pass ships only.
  static ShipExt& ShipOf(SpaceObject* o) { return *ExtAs<ShipExt>(o); }
  // A station whose cut has a doorway at `at` (its own frame), facing +z.
  SpaceObject* DoorwayStation(int32_t main, int32_t sub, const Vec3& at, int32_t radius,
                              int32_t doorSize) {
    SpaceObject* k = InSector(main, sub, radius);
    k->flags |= kObjectContainer;
    k->cutId = 4100;
    b3d::B3DInst* door = b3d::B3D_InstAlloc(*state_.b3d);
    foundation::MatrixIdentity(door->rotation);
    // This child's body number is what makes it a doorway. Its position and rotation are relative
    // to the station's instance, to which it is added below.
    door->bodyId = kDoorwayBody;
    door->position = {at[0], at[1], at[2]};
    door->size = foundation::Units(doorSize);
    b3d::B3D_InstAddToInst(*state_.b3d, door, k->inst);
    return k;
  }

  shell::NativeTestHeap heap_;
  // Engine, task and value of each completed wait, in the order they came.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> answers_;
};

// One ship gets all the commands in a row without being stopped, so each check also shows that a
// new command replaces what the last one left.
TEST_F(CommandNatives, EachCommandStoresItsCodeFieldsAndWaiter) {
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* other = InSector(kMainShip, 0);
  Place(ship, 100, 200, 300);
  const int32_t now = clock_.gameClock;
  ShipExt& s = ShipOf(ship);

  // 70000 passes one full turn and leaves 4464; the negative angles count back from 65536.
  ASSERT_TRUE(Waits(Call("SA_RotateToAngles", {ship->id, 70000, -5, -1})));
  EXPECT_EQ(s.courseType, kCourseRotateToAngles);
  EXPECT_EQ(s.targetPoint, (Vec3{70000 - 65536, 65531, 65535}));
  EXPECT_EQ(ship->waiterEngine, kEngine);
  EXPECT_EQ(ship->waiterCookie, 50);
  Call("SA_RotateToAngles", {ship->id, 1, 2});
  EXPECT_EQ(static_cast<uint32_t>(s.targetPoint[2]), 0x80000000u) << "no roll asked";

  // Set to something other than zero so that the reset by the command can be seen.
  ship->glide = {5, 6, 7};
  Call("SA_GlidePos", {ship->id, 1, 2, 3, 2220, 444});
  // 444 / 222 = 2 in the upper half and 2220 / 222 = 10 in the lower.
  EXPECT_EQ(s.distanceArg, 0x2000A);
  EXPECT_EQ(ship->glide, Vec3{});

  Call("SA_DefensiveMove", {ship->id, 99, 40, 0, other->id});
  EXPECT_EQ(s.courseType, kCourseDefensive);
  EXPECT_EQ(s.timeoutFlag, 1);
  EXPECT_EQ(s.timeoutEnd, now + 300000) << "timeout 0 gives five minutes";
  EXPECT_EQ(s.commandTarget, other);
  EXPECT_EQ(s.firstStepTime, now);

  Call("SA_AttackObject", {ship->id, other->id, 0, 0});
  EXPECT_EQ(s.firstStepTime, now + 50);
  // The defensive move before it had set the flag to 1, so this shows that a timeout of 0 switches
  // it off.
  EXPECT_EQ(s.timeoutFlag, 0);
  Call("SA_AttackObjectBig", {ship->id, other->id, 700, 9000});
  EXPECT_EQ(s.courseType, kCourseAttackBig);
  EXPECT_EQ(s.firstStepTime, now + 700);
  EXPECT_EQ(s.timeoutEnd, now + 9000);

  Call("SA_EscortObject", {ship->id, other->id, 10, 20, 30, 4000, 0});
  EXPECT_EQ(s.courseType, kCourseEscort);
  EXPECT_EQ(s.targetPoint, (Vec3{10, 20, 30}));
  EXPECT_EQ(s.distanceArg, 4000);

  Call("SA_TurnToObject", {ship->id, other->id});
  EXPECT_EQ(s.distanceArg, 400000);
  Call("SA_TurnToObject", {ship->id, other->id, 1234});
  EXPECT_EQ(s.distanceArg, 1234);

  Call("SA_FollowObjectByCut", {ship->id, other->id, 4300, 7});
  EXPECT_EQ(s.distanceArg, 4300);
  EXPECT_EQ(s.secondArg, 7);
  // The delay is random, so only its range can be checked. TimeDiff is used because clock values
  // may wrap.
  EXPECT_GE(foundation::TimeDiff(s.nextDecision, now), 0);
  EXPECT_LT(foundation::TimeDiff(s.nextDecision, now), 1000);

  Call("SA_AvoidObjectCollision", {ship->id});
  EXPECT_EQ(s.secondArg, 0);
  EXPECT_EQ(s.distanceArg, 2 * 1000 + 111000);
  // Five times the clearance of 113000 ahead along +z, which is 565300 in all.
  EXPECT_EQ(s.targetPoint, (Vec3{100, 200, 300 + 5 * 113000}));
  Call("SA_AvoidObjectCollision", {ship->id, 1});
  EXPECT_GE(s.secondArg, 1);
  EXPECT_LE(s.secondArg, 10);
}

// Set 20 ms before the clock returns to 0, each sum comes out 20 short of its delay: 900 gives
// 880, 50 gives 30 and 60000 gives 59980.
TEST_F(CommandNatives, GameTimeSumsWrapAroundTheClock) {
  SpaceObject* ship = InSector(kMainShip, 0);
  SetTime(32400000 - 20);
  Call("SA_WarpObjectAway", {ship->id, 0});
  EXPECT_EQ(ShipOf(ship).warpEnd, 880);
  Call("SA_AttackObject", {ship->id, InSector(kMainShip, 0)->id, 0, 60000});
  EXPECT_EQ(ShipOf(ship).firstStepTime, 30);
  EXPECT_EQ(ShipOf(ship).timeoutEnd, 59980);
}

TEST_F(CommandNatives, WarpInAgainThroughTheSameGateOnlyRenewsTheWaiter) {
  SpaceObject* gate = InSector(kMainGate, 0, 60000);
  SpaceObject* ship = InSector(kMainShip, 0);
  Place(ship, 0, 0, 0);
  ASSERT_TRUE(Waits(Call("SA_WarpObjectIn", {ship->id, gate->id}, 61)));
  const int32_t end = ShipOf(ship).warpEnd;
  EXPECT_EQ(ship->inst->position.z, 1348650) << "out along the gate's axis";
  EXPECT_EQ(ShipOf(ship).targetPoint, Vec3{});
  // 300 ms into a warp of 900, so the arrival is still running. A restart would move warpEnd 300
  // ms later.
  SetTime(clock_.gameClock + 300);
  ASSERT_TRUE(Waits(Call("SA_WarpObjectIn", {ship->id, gate->id}, 62)));
  EXPECT_EQ(ShipOf(ship).warpEnd, end);
  EXPECT_EQ(ship->inst->position.z, 1348650);
  // The new task has taken the only waiter slot.
  EXPECT_EQ(ship->waiterCookie, 62);
  EXPECT_TRUE(answers_.empty()) << "the older waiter is not answered";
}

TEST_F(CommandNatives, StopObjectWakesTheWaitingTaskWithTheScriptsCode) {
  SpaceObject* gate = InSector(kMainGate, 0, 60000);
  SpaceObject* ship = InSector(kMainShip, 0);
  Call("SA_WarpObjectIn", {ship->id, gate->id}, 61);
  // A different task gives the stop, so the check below can tell the waiter's number 61 from the
  // stopper's 99.
  const shell::Answer stop = Call("SA_StopObject", {ship->id, 42}, 99);
  EXPECT_FALSE(Waits(stop));
  EXPECT_EQ(stop.integer, 0);
  EXPECT_EQ(answers_, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{kEngine, 61, 42}}));
  EXPECT_EQ(ShipOf(ship).courseType, kCourseIdle);
  EXPECT_EQ(ship->inst->position.z, 0) << "put where it was to arrive";
  EXPECT_EQ(ship->flags & 0x400u, 0u);
  EXPECT_EQ(ship->waiterEngine, 0);
  // The first stop cleared the waiter, so a second one has nobody to answer and the list keeps its
  // single entry.
  Call("SA_StopObject", {ship->id, 5});
  EXPECT_EQ(answers_.size(), 1u) << "nobody waits any more";
}

TEST_F(CommandNatives, TurretCommandsCheckTheTurretAndTheTimes) {
  // With a count of 3, turrets 1 and 2 take commands while 0 and 3 are refused.
  tables_.records[kMainShip][0].ship.turretCount = 3;
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* target = InSector(kMainShip, 0);
  const int32_t now = clock_.gameClock;
  struct Case {
    int32_t turret, t1, t2;
    bool waits;
  };
  // In turn: second time before the first, turret 0, turret past the count, first time of 0, and
  // last the accepted case with equal times.
  for (const Case& k : {Case{1, 100, 50, false}, Case{0, 100, 200, false},
                        Case{3, 100, 200, false}, Case{1, 0, 200, false},
                        Case{2, 100, 100, true}}) {
    const shell::Answer a =
        Call("SA_TurretTurnToObject", {ship->id, target->id, k.turret, k.t1, k.t2});
    EXPECT_EQ(Waits(a), k.waits) << k.turret << ' ' << k.t1 << ' ' << k.t2;
    if (!k.waits) {
      EXPECT_EQ(a.integer, 0);
    }
  }
  const TurretState& t = ShipOf(ship).turrets[2];
  EXPECT_EQ(t.time1, now + 100);
  EXPECT_EQ(t.time2, now + 100);
  EXPECT_EQ(t.target, target);
  // The refused calls for turret 1 must not have left a waiter behind.
  EXPECT_EQ(ShipOf(ship).turrets[1].waiterEngine, 0);
  // The stopping call gets 0, while the code 17 goes to the task that was waiting on the turret.
  EXPECT_EQ(Call("SA_StopObjectTurret", {ship->id, 2, 17}).integer, 0);
  EXPECT_EQ(answers_, (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{kEngine, 50, 17}}));
  EXPECT_EQ(t.target, nullptr);
  EXPECT_EQ(t.time1, 0);
}

TEST_F(CommandNatives, BadArgumentsAnswerZeroAndChangeNothing) {
  SpaceObject* ship = InSector(kMainShip, 0);
  SpaceObject* dock = InSector(kMainDock, 0, 20000);
  SpaceObject* dead = InSector(kMainShip, 0);
  // A dead object still has its id, unlike the freed one below. Both must be refused, but by
  // different tests: the flag in one case, the lookup in the other.
  dead->flags |= kObjectDead;
  // The id is kept before the object is freed, since the pointer may not be used afterwards.
  const int32_t freed = InSector(kMainShip, 0)->id;
  SA_FreeObject(state_, SA_GetObjectByID(state_, freed));
  struct Case {
    const char* name;
    std::vector<int32_t> args;
  };
  // Covers the separate reasons for refusal: wrong main type, dead, freed, the ship itself as
  // target, id 0, and an optional argument that names nothing.
  const std::vector<Case> cases = {
      {"SA_AttackObject", {dock->id, ship->id, 0, 0}},
      {"SA_AttackObject", {ship->id, dead->id, 0, 0}},
      {"SA_AttackObject", {ship->id, freed, 0, 0}},
      {"SA_AttackObject", {ship->id, ship->id, 0, 0}},
      {"SA_CaptureObject", {ship->id, 0, 0}},
      {"SA_EscortObject", {freed, ship->id, 0, 0, 0, 0, 0}},
      {"SA_FollowObject", {ship->id, freed, 0, 0}},
      {"SA_FlyObjectIntoContainer", {ship->id, freed}},
      {"SA_FlyObjectBeforeContainer", {dock->id, ship->id}},
      {"SA_ClearObjectFromCarrier", {ship->id, dock->id}},
      {"SA_ClearObjectFromHangar", {ship->id, InSector(kMainShip, 0)->id}},
      {"SA_WarpObjectAway", {ship->id, freed}},
      {"SA_DefensiveMove", {ship->id, 0, 0, 0, freed}},
      {"SA_MovePos", {dock->id, 1, 2, 3, 4}},
      {"SA_RotateToAngles", {freed, 1, 2, 3}},
      {"SA_TurretTurnToObject", {ship->id, dock->id, 1, 10, 20}},
      {"SA_Idle", {dead->id, 100}},
  };
  // Repeats the steps of Call because the arguments are held in a vector, which cannot be passed
  // as an initializer_list.
  for (const Case& c : cases) {
    std::vector<script::ScriptValue> values;
    int index = -1;
    for (int i = 0; i < kSANativeCount; ++i)
      if (std::strcmp(kSANames[static_cast<size_t>(i)], c.name) == 0) index = i;
    for (int32_t a : c.args) values.push_back(script::MakeInt(a));
    shell::NativeCall call(heap_.heap, kEngine, values);
    SA_Dispatch(state_, index, call);
    const shell::Answer a = shell::AnswerOf(call, heap_.heap);
    EXPECT_FALSE(Waits(a)) << c.name;
    EXPECT_EQ(a.integer, 0) << c.name;
  }
  // The ship appeared in many of the refused calls, so an idle course and no waiter show that none
  // of them wrote to it.
  EXPECT_EQ(ShipOf(ship).courseType, kCourseIdle);
  EXPECT_EQ(ship->waiterEngine, 0);
  EXPECT_EQ(Call("SA_StopObject", {freed, 3}).integer, 0);
  EXPECT_EQ(Call("SA_IsObjectBeforeContainer", {ship->id, freed}).integer, 0);
}

TEST_F(CommandNatives, DockingApproachLinesUpBehindTheDoorway) {
  SpaceObject* station = DoorwayStation(kMainDock, 0, {0, 0, 50000}, 100000, 8000);
  Place(station, 1000000, 0, 0);
  SpaceObject* ship = InSector(kMainShip, 0, 3000);
  ASSERT_TRUE(Waits(Call("SA_FlyObjectIntoContainer", {ship->id, station->id})));
  EXPECT_EQ(ShipOf(ship).courseType, kCourseIntoContainer);
  // The doorway lies at z = 50000 in the station's frame, and the station stands at x = 1000000.
  EXPECT_EQ(ShipOf(ship).targetPoint, (Vec3{1000000, 0, 50000}));
  EXPECT_EQ(ShipOf(ship).approach, (Vec3{1000000, 0, 50000 - 3000 - 8000}))
      << "the ship's radius and the doorway's size behind the doorway";

  // No container: both points on the object.
  SpaceObject* rock = InSector(kMainAsteroid, 0, 5000);
  Place(rock, 7, 8, 9);
  Call("SA_FlyObjectIntoContainer", {ship->id, rock->id});
  EXPECT_EQ(ShipOf(ship).targetPoint, (Vec3{7, 8, 9}));
  EXPECT_EQ(ShipOf(ship).approach, (Vec3{7, 8, 9}));

  // Without a doorway: the entry point in radii.
  SpaceObject* plain = InSector(kMainDock, 0, 40000);
  // Fixed point in radii: -72089 / 65536 is about -1.1, and 1.1 times the radius of 40000 is
  // 44000. The rounding is why the check below allows a difference of 2.
  ExtAs<DockingExt>(plain)->entryPoint = {0, 0, -72089};
  Place(plain, 0, 0, 600000);
  Call("SA_FlyObjectIntoContainer", {ship->id, plain->id});
  EXPECT_NEAR(ShipOf(ship).targetPoint[2], 600000 - 44000, 2);
  Call("SA_FlyObjectBeforeContainer", {ship->id, plain->id});
  EXPECT_EQ(ShipOf(ship).courseType, kCourseBeforeContainer);
}

// The waiting ring before a doorway: r radii off the axis, 1.1 to 1.6
// radii out of it.
TEST_F(CommandNatives, WaitingPointsLieOnTheRingBeforeTheDoorway) {
  // The carrier case uses ship record 1, leaving record 0 to the ship that flies.
  tables_.records[kMainShip][1].ship.dockBaySize = 1;
  struct Case {
    int32_t main, sub;
    double low, high;
  };
  // The ring's edges differ by kind: 0.15 to 0.3 radii for a ship as carrier, 0.25 to 0.5 for a
  // dock.
  for (const Case& k : {Case{kMainShip, 1, 0.15, 0.3}, Case{kMainDock, 0, 0.25, 0.5}}) {
    SpaceObject* carrier = DoorwayStation(k.main, k.sub, {0, 0, 0}, 100000, 5000);
    SpaceObject* ship = InSector(kMainShip, 0);
    double lowest = 1e9, highest = 0;
    // Every call draws a new point, so many are needed before the smallest and largest come near
    // the ring's edges.
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(Waits(Call("SA_FlyObjectBeforeContainer", {ship->id, carrier->id})));
      const Vec3 p = ShipOf(ship).targetPoint;
      // The doorway sits at the origin facing +z, so x and y alone give the distance from its
      // axis.
      const double r = std::hypot(p[0], p[1]) / 100000.0;
      lowest = std::min(lowest, r);
      highest = std::max(highest, r);
      // The limits are 110000 and 160000 for a radius of 100000, each widened by 1000 for
      // rounding.
      EXPECT_LE(p[2], -109000) << "at least 1.1 radii out";
      EXPECT_GE(p[2], -161000) << "at most 1.6 radii out";
    }
    EXPECT_GE(lowest, k.low - 0.005) << k.main;
    EXPECT_LE(highest, k.high + 0.005) << k.main;
    // Without these two checks, points that all fell on one circle inside the ring would pass as
    // well.
    EXPECT_LT(lowest, k.low + 0.03) << "the ring's inner edge is reached";
    EXPECT_GT(highest, k.high - 0.03);
  }
}

TEST_F(CommandNatives, BeforeTheContainerMeansFacingItsDoorwayWithinOnePointFourRadii) {
  SpaceObject* station = DoorwayStation(kMainDock, 0, {0, 0, 0}, 100000, 5000);
  SpaceObject* ship = InSector(kMainShip, 0);
  struct Case {
    int32_t z;
    int32_t yaw;
    int32_t expected;
  };
  // With a radius of 100000 the limit is 140000, so 130000 passes and 150000 does not. A yaw of
  // 32768 is half a turn and 4000 about 22 degrees, both too far off. The last case stands on the
  // other side of the doorway.
  for (const Case& k : {Case{-130000, 0, 1}, Case{-150000, 0, 0}, Case{-130000, 32768, 0},
                        Case{-130000, 4000, 0}, Case{130000, 0, 0}}) {
    Place(ship, 0, 0, k.z);
    SA_SetRot(ship, k.yaw, 0, 0);
    EXPECT_EQ(Call("SA_IsObjectBeforeContainer", {ship->id, station->id}).integer, k.expected)
        << k.z << ' ' << k.yaw;
  }
  // Same radius and same ship pose as the first case above, which answered 1, so only the missing
  // doorway can make the difference.
  SpaceObject* plain = InSector(kMainDock, 0, 100000);
  Place(ship, 0, 0, -130000);
  SA_SetRot(ship, 0, 0, 0);
  EXPECT_EQ(Call("SA_IsObjectBeforeContainer", {ship->id, plain->id}).integer, 0)
      << "no doorway";
}

}  // namespace
}  // namespace space
