/*
 * Drives the steering code on a fixture that records instead of playing: completed commands land
 * in answers_ as cookie and code, script calls in calls_ as target and name. Commanded writes the
 * course fields straight into a new ship. From there a test either calls one step routine, to
 * check the speed or the points it computes, or lets Frame and Run move the clock and step the
 * whole sector until the cookie is answered. The later tests turn to the contact pass, which fills
 * a ship's obstacle list, and to the avoidance command that uses it.
 */
#include "space/combat/combat_commands.h"

// The combat and formation commands and collision avoidance, frame by
// frame in a small sector: attack and capture distances, escort speeds,
// evasive leg timings, leaders leaving, the obstacle list, "CollisionWarn"
// and the way out of a docking tube.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "foundation/fixed_math.h"
#include "space/combat/combat.h"
#include "space/motion/avoidance.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"
#include "space/step/sector_step.h"

namespace space {
namespace {

constexpr int32_t kFrameMs = 50;
constexpr int32_t kTask = 1;

class CombatCommands : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    SetTime(2000000);
    state_.running = 1;
    state_.waiters.context = this;
    // A lambda without captures fits the plain function pointer, so the fixture travels as the
    // context.
    state_.waiters.complete = [](void* c, int32_t, int32_t cookie, int32_t value) {
      static_cast<CombatCommands*>(c)->answers_.emplace_back(cookie, value);
    };
    state_.scripts.context = this;
    state_.scripts.call = [](void* c, int32_t target, int32_t, const char* name,
                             std::span<const int32_t>) {
      static_cast<CombatCommands*>(c)->calls_.emplace_back(target, name);
      return 1;
    };
    sector_ = MakeSector();
  }
  SpaceObject* InSector(int32_t main, int32_t sub, int32_t x, int32_t y, int32_t z,
                        SpaceObject* sector = nullptr) {
    SpaceObject* o = Make(main, sub);
    EXPECT_EQ(SA_PutIntoSector(state_, o, sector != nullptr ? sector : sector_), 1);
    Place(o, x, y, z);
    // Fixed radii keep the expected distances apart from the type table; two small ships touch at
    // 6000.
    if (main == kMainShip) o->radius = foundation::Units(sub == 1 ? 40000 : 3000);
    return o;
  }
  // firstStepTime is set to now, so the wait that holds back the end of an attack is already over.
  // The cookie is what Run looks for in answers_.
  SpaceObject* Commanded(int16_t course, SpaceObject* target, int32_t cookie, int32_t x = 0,
                         int32_t y = 0, int32_t z = 0) {
    SpaceObject* o = InSector(kMainShip, 0, x, y, z);
    o->flags |= kObjectAutopilot;
    ShipExt& s = ShipOf(o);
    s.courseType = course;
    s.commandTarget = target;
    s.nextDecision = clock_.gameClock;
    s.firstStepTime = clock_.gameClock;
    o->waiterEngine = kTask;
    o->waiterCookie = cookie;
    return o;
  }
  static ShipExt& ShipOf(SpaceObject* o) { return *ExtAs<ShipExt>(o); }
  void Frame() {
    AdvanceClock(kFrameMs);
    StepAndPurge();
  }
  // Frames until `cookie` is answered: (code, frames), or (0, limit).
  std::pair<int32_t, int> Run(int32_t cookie, int limit, const std::function<void()>& each = {}) {
    for (int frame = 1; frame <= limit; ++frame) {
      Frame();
      // Runs before the answers are searched, so its last sample belongs to the frame that
      // answered.
      if (each) each();
      for (const auto& [c, v] : answers_)
        if (c == cookie) return {v, frame};
    }
    return {0, limit};
  }
  // Measured as most of the commands measure, by the largest axis difference, so their limits can
  // be compared directly.
  static int32_t AxisDistance(const SpaceObject* a, const SpaceObject* b) {
    return SA_MaxAxisDistance(SA_ObjectPos(a), SA_ObjectPos(b));
  }

  std::vector<std::pair<int32_t, int32_t>> answers_;
  std::vector<std::pair<int32_t, std::string>> calls_;
};

TEST_F(CombatCommands, AnAttackerWithoutLasersClosesToTouchingDistance) {
  SpaceObject* target = InSector(kMainShip, 0, 0, 0, 600000);
  SpaceObject* s = Commanded(kCourseAttack, target, 16);
  // Without lasers both ranges are 0 and the reach in Attack shrinks to the two radii, 3000 +
  // 3000.
  const int32_t reach = s->radius.value() + target->radius.value();
  int32_t before = 0;
  const auto [code, frames] = Run(16, 2000, [&] { before = AxisDistance(s, target); });
  EXPECT_EQ(code, kResultDone);
  EXPECT_LT(before, reach) << "in range only when touching";
  EXPECT_GT(frames, 10);
}

TEST_F(CombatCommands, AnAttackSlowsToHalfSpeedWithTheTargetBehind) {
  SpaceObject* target = InSector(kMainShip, 0, 0, 0, -600000);
  SpaceObject* s = Commanded(kCourseAttack, target, 16);
  // One step only: in a run the ship would turn and the target would not stay straight behind.
  // Facing is -1 here, the end of the ramp that halves the speed.
  SA_StepCombatCommand(state_, s, clock_.gameClock, true);
  EXPECT_EQ(s->desiredSpeed, SA_CalcMaxSpeed(state_, s) / 2);
}

TEST_F(CombatCommands, CaptureEndsBelowTwiceTheRadii) {
  SpaceObject* target = InSector(kMainShip, 0, 300000, 0, 300000);
  SpaceObject* s = Commanded(kCourseCapture, target, 24);
  const int32_t twice = 2 * (s->radius.value() + target->radius.value());
  int32_t at = 0;
  const auto [code, frames] = Run(24, 2000, [&] { at = AxisDistance(s, target); });
  EXPECT_EQ(code, kResultDone);
  EXPECT_LT(at, twice);
  // The ship covers at most its top speed times 50 ms in a frame, so ending any deeper would mean
  // a frame was missed; the 1 allows for rounding.
  EXPECT_GT(at, twice - SA_CalcMaxSpeed(state_, s) * kFrameMs / 1000 - 1) << "as soon as it is";
  EXPECT_EQ(s->desiredSpeed, 0);
  (void)frames;
}

TEST_F(CombatCommands, EscortMatchesTheLeaderAtItsDistanceAndHurriesFourTimesFarther) {
  SpaceObject* leader = InSector(kMainShip, 0, 0, 0, 0);
  leader->speed = 10000;
  constexpr int32_t kD = 20000;
  struct Case {
    int32_t behind;  // how far the escort is behind its slot
    int32_t speed;
  };
  // Positive is behind the slot. At four times kD the ramp has reached its end, 1.2 times the
  // leader's 10000 behind and 0.7 times ahead; at kD on either side it still gives the leader's
  // own speed.
  for (const Case& k : {Case{4 * kD, 12000}, Case{kD, 10000}, Case{-kD, 10000},
                        Case{-4 * kD, 7000}}) {
    SpaceObject* s = Commanded(kCourseEscort, leader, 20, 0, 0, 100000 - k.behind);
    ShipOf(s).targetPoint = {0, 0, 100000};
    ShipOf(s).distanceArg = kD;
    SA_StepCombatCommand(state_, s, clock_.gameClock, true);
    // The fixed-point factors truncate: 10000 * 78643 / 65536 is 11999.
    EXPECT_NEAR(s->desiredSpeed, k.speed, 2) << k.behind;
    SA_FreeObject(state_, s);
  }
}

TEST_F(CombatCommands, EvasiveLegsLastLongerForLowerArguments) {
  for (int32_t arg : {100, 0}) {
    SpaceObject* s = Commanded(kCourseDefensive, nullptr, 34);
    ShipOf(s).distanceArg = arg;
    ShipOf(s).timeoutFlag = 1;
    ShipOf(s).timeoutEnd = foundation::TimeAdd(100000000, clock_.gameClock);
    int32_t lowest = 1 << 30, highest = 0;
    for (int i = 0; i < 60; ++i) {
      // Marks the leg as over without moving the clock, so each step draws a new one and the
      // period can be read back as a time difference.
      ShipOf(s).firstStepTime = clock_.gameClock;
      SA_StepCombatCommand(state_, s, clock_.gameClock, true);
      const int32_t p = foundation::TimeDiff(ShipOf(s).firstStepTime, clock_.gameClock);
      lowest = std::min(lowest, p);
      highest = std::max(highest, p);
      EXPECT_GE(ShipOf(s).secondArg, 0);
      EXPECT_LE(ShipOf(s).secondArg, 2);
      EXPECT_GE(s->glide[2], 0);
      EXPECT_LT(s->glide[2], 65536);
    }
    const int32_t base = arg == 100 ? 1000 : 10000;
    EXPECT_GE(lowest, base) << arg;
    EXPECT_LE(highest, base * 13 / 10) << arg;
    // The bounds follow from the stretch of 0 to 0.3; that all 60 draws stay below 0.1 has a
    // chance of about one third to the power of 60.
    EXPECT_GT(highest, base * 11 / 10) << "stretched at random";
    SA_FreeObject(state_, s);
  }
}

TEST_F(CombatCommands, EvasionEndsByItsTimeout) {
  SpaceObject* attacker = InSector(kMainShip, 0, 0, 0, 200000);
  SpaceObject* s = Commanded(kCourseDefensive, attacker, 34);
  ShipOf(s).timeoutFlag = 1;
  ShipOf(s).timeoutEnd = foundation::TimeAdd(3000, clock_.gameClock);
  // 3000 ms at 50 ms a frame is 60 frames, the exact moment counting as passed.
  EXPECT_EQ(Run(34, 200), (std::pair<int32_t, int>{kResultTimeout, 60}));
}

TEST_F(CombatCommands, ALeaderLeavingTheSectorFailsEscortAndFollow) {
  SpaceObject* other = MakeSector(2);
  for (int16_t course : {kCourseEscort, kCourseFollow, kCourseAttack, kCourseCapture}) {
    // Far enough away that none of the four commands finishes in the first frame, which would hide
    // the failure looked for.
    SpaceObject* leader = InSector(kMainShip, 0, 0, 0, 900000);
    // The course number doubles as the cookie, so the comparison below also shows which command
    // was answered.
    SpaceObject* s = Commanded(course, leader, course);
    ShipOf(s).distanceArg = 20000;
    Frame();
    ASSERT_TRUE(answers_.empty()) << course;
    ASSERT_EQ(SA_PutIntoSector(state_, leader, other), 1);
    Frame();
    EXPECT_EQ(answers_, (std::vector<std::pair<int32_t, int32_t>>{{course, kResultFailed}}));
    EXPECT_EQ(ShipOf(s).courseType, kCourseIdle);
    answers_.clear();
    SA_FreeObject(state_, s);
  }
  // A target destroyed under way fails the same.
  SpaceObject* target = InSector(kMainShip, 0, 0, 0, 900000);
  SpaceObject* s = Commanded(kCourseAttackBig, target, 17);
  Frame();
  SA_FreeObject(state_, target);
  Frame();
  EXPECT_EQ(answers_, (std::vector<std::pair<int32_t, int32_t>>{{17, kResultFailed}}));
  (void)s;
}

TEST_F(CombatCommands, FollowEndsWithinTheKeepDistance) {
  SpaceObject* leader = InSector(kMainShip, 0, 0, 0, 500000);
  SpaceObject* s = Commanded(kCourseFollow, leader, 21);
  ShipOf(s).distanceArg = 50000;
  int32_t at = 0;
  EXPECT_EQ(Run(21, 2000, [&] { at = AxisDistance(s, leader); }).first, kResultDone);
  // 3000 + 3000 + 50000: Follow ends below 56000 between centres.
  EXPECT_LT(at, leader->radius.value() + s->radius.value() + 50000);
}

// Following along a real cut: the path whose identifier is the second
// argument plays on the ship, from the leader's place and turned as the
// leader is turned (here half a turn, so the path's x and z change sign),
// every frame; the command never ends by itself, and fails once the
// leader is gone.
TEST_F(CombatCommands, FollowingByCutPlaysThePathFromTheLeader) {
  RunJobsOnTheGameClock();
  const std::string text =
      "VER:1;\n"
      "P1;B10;\n{0;0;0;0;0;0;1000;0;}\n{0;0;9000;0;0;0;0;0;}\n"
      "P7;B10;\n{1000;0;0;0;0;0;1000;0;}\n{1000;0;5000;0;0;0;0;0;}\n";
  ASSERT_NE(b3d::J3D_ReadCutText(*state_.b3d, 4500, text.c_str(), text.size()), nullptr);
  SpaceObject* leader = InSector(kMainShip, 0, 100000, 0, 0);
  SA_SetRot(leader, 0x8000, 0, 0);
  SpaceObject* s = Commanded(kCourseFollowCut, leader, 22, 0, 0, -700000);
  ShipOf(s).distanceArg = 4500;
  ShipOf(s).secondArg = 7;
  // Jobs are updated before the sector step, so a job started in one frame first moves the ship
  // along its path in the next frame's update.
  auto frame = [&] {
    AdvanceClock(kFrameMs);
    b3d::jobs::J3D_UpdateJobs(*state_.b3d);
    StepAndPurge();
  };
  frame();
  EXPECT_EQ(s->inst->job.cutId, 4500);
  EXPECT_EQ(s->inst->job.pathIndex, 1) << "the path with identifier 7";
  // The path begins at x 1000; half a turn makes that 100000 - 1000.
  EXPECT_EQ(SA_ObjectPos(s), (Vec3{99000, 0, 0})) << "the path's start from the leader";
  // Element 8 is the z of the nose, -65536 when exactly reversed.
  EXPECT_LT(s->inst->rotation[8], -65000) << "turned with the leader, nose along -z";
  int32_t last = 0;
  for (int i = 0; i < 10; ++i) {
    frame();
    const Vec3 p = SA_ObjectPos(s);
    EXPECT_EQ(p[0], 99000);
    EXPECT_LT(p[2], last) << "along the path, away from the leader's nose";
    // The path's end at z 5000, turned round.
    EXPECT_GE(p[2], -5000);
    last = p[2];
  }
  // The cut takes the leader's new place in this frame's step; the job
  // places the ship from it in the next frame's update.
  Place(leader, 100000, 50000, 0);
  frame();
  frame();
  EXPECT_EQ(SA_ObjectPos(s)[1], 50000) << "the path goes with the leader";
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_TRUE(answers_.empty()) << "the command never ends by itself";
  SA_FreeObject(state_, leader);
  frame();
  EXPECT_EQ(answers_, (std::vector<std::pair<int32_t, int32_t>>{{22, kResultFailed}}));
}

// --- Avoidance ---------------------------------------------------------------------

TEST_F(CombatCommands, AHeadOnShipGetsCollisionWarn) {
  SpaceObject* station = InSector(kMainDock, 0, 0, 0, 150000);
  station->radius = foundation::Units(100000);
  SpaceObject* s = InSector(kMainShip, 0, 0, 0, 0);
  // The number the script call is made to, recorded as the first half of the pair.
  s->eventObject = 77;
  s->speed = s->desiredSpeed = 20000;
  SA_DetectSectorContacts(state_, sector_);  // new objects take part from the next pass
  SA_DetectSectorContacts(state_, sector_);
  EXPECT_NE(s->flags & kObjectDanger, 0u);
  EXPECT_NE(s->flags & kObjectHasObstacles, 0u);
  EXPECT_EQ(ShipOf(s).obstacleCount, 1);
  EXPECT_EQ(ShipOf(s).obstacles[0], station);
  // The list is compared whole, so a second warning from the two passes would fail here.
  EXPECT_EQ(calls_, (std::vector<std::pair<int32_t, std::string>>{{77, "CollisionWarn"}}));

  // Already avoiding: the list fills, but no warning.
  calls_.clear();
  ShipOf(s).courseType = kCourseAvoid;
  SA_DetectSectorContacts(state_, sector_);
  EXPECT_EQ(ShipOf(s).obstacleCount, 1);
  EXPECT_EQ(s->flags & kObjectDanger, 0u);
  EXPECT_TRUE(calls_.empty());

  // Turned away, the station is no danger.
  ShipOf(s).courseType = kCourseIdle;
  SA_SetRot(s, 32768, 0, 0);
  SA_DetectSectorContacts(state_, sector_);
  EXPECT_EQ(ShipOf(s).obstacleCount, 0);
  EXPECT_TRUE(calls_.empty());
}

// The contact pass skips the obstacle test of a pair by the two objects'
// reaches; wherever it does, the full test must give 0, over every course,
// speed, heading (hostile rows too), radius and distance.
TEST_F(CombatCommands, APairBeyondTheDangerReachIsNeverADanger) {
  // A fixed seed makes a failing round repeatable.
  foundation::SeedRandom(5);
  auto any = [](int32_t lo, int32_t hi) { return lo + foundation::Random(hi - lo + 1); };
  SpaceObject* s = InSector(kMainShip, 0, 0, 0, 0);
  const int32_t kinds[] = {kMainShip, kMainAsteroid, kMainDock};
  const int16_t courses[] = {kCourseIdle, kCourseAttack, kCourseAvoid, kCourseEscort};
  int beyond = 0, dangers = 0;
  for (int round = 0; round < 3000; ++round) {
    // The moduli 3, 4, 5, 7 and 11 share no factor, so kinds, courses, odd rotations and zero
    // speeds keep meeting in new combinations.
    SpaceObject* o = InSector(kinds[round % 3], 0, 0, 0, 0);
    for (SpaceObject* x : {s, o}) {
      x->radius = foundation::Units(any(-2000, 60000));
      x->speed = round % 7 == 0 ? 0 : any(-30000, 60000);
      x->desiredSpeed = round % 11 == 0 ? 0 : x->speed;
      SA_SetRot(x, any(0, 65535), any(0, 65535), any(0, 65535));
      // Gives the nose row a component of up to 300000, far from unit length, as the reach must
      // hold for such rows too.
      if (round % 5 == 0) x->inst->rotation[6 + round % 3] = any(-300000, 300000);
    }
    ShipOf(s).courseType = courses[round % 4];
    ShipOf(s).secondArg = round % 2;
    ShipOf(s).commandTarget = round % 3 == 0 ? o : nullptr;
    const DangerReach rs = SA_DangerReach(state_, s), ro = SA_DangerReach(state_, o);
    for (int32_t d = 0; d < 400000; d += any(1, 20000)) {
      const int32_t danger = SA_IsCollisionDanger(state_, s, o, d);
      dangers += danger;
      // Only one direction is tested: a skipped pair must be harmless, while a pair that is not
      // skipped may turn out either way.
      if (!SA_BeyondDangerReach(rs, ro, s, o, d)) continue;
      ++beyond;
      ASSERT_EQ(danger, 0) << "round " << round << " at " << d;
    }
    SA_FreeObject(state_, o);
  }
  // Without these counts the test could pass with nothing skipped or nothing dangerous.
  EXPECT_GT(beyond, 10000);
  EXPECT_GT(dangers, 1000);
}

// A script that runs during the pass may start a ship the pass found at
// rest: its later pairs see it moving.
TEST_F(CombatCommands, AShipAScriptStartsMidPassListsItsObstacles) {
  // The order of creation matters: s is met beside a while still at rest, then a and b, 1000 apart
  // with radii of 5000, collide, and only then does s meet the rock.
  SpaceObject* a = InSector(kMainAsteroid, 0, 0, 60000, 0);
  SpaceObject* s = InSector(kMainShip, 0, 0, 0, 0);
  SpaceObject* b = InSector(kMainAsteroid, 0, 0, 60000, 1000);
  SpaceObject* rock = InSector(kMainAsteroid, 0, 0, 0, 20000);
  for (SpaceObject* x : {a, b, rock}) x->radius = foundation::Units(5000);
  a->eventObject = 78;
  struct Start {
    SpaceObject* ship;
    int runs = 0;
  } start{s};
  // The hook's context becomes start, so the fixture's calls_ stays empty from here on.
  state_.scripts.context = &start;
  state_.scripts.call = [](void* c, int32_t, int32_t, const char* name, std::span<const int32_t>) {
    auto* st = static_cast<Start*>(c);
    if (std::string(name) == "Collision") st->ship->speed = st->ship->desiredSpeed = 20000;
    ++st->runs;
    return 0;
  };
  SA_DetectSectorContacts(state_, sector_);  // new objects take part from the next pass
  ASSERT_EQ(start.runs, 0);
  SA_DetectSectorContacts(state_, sector_);
  ASSERT_GT(start.runs, 0) << "a and b collided, after s was met beside a";
  ASSERT_GE(ShipOf(s).obstacleCount, 1);
  bool listed = false;
  for (int32_t i = 0; i < ShipOf(s).obstacleCount; ++i) listed |= ShipOf(s).obstacles[i] == rock;
  EXPECT_TRUE(listed);
}

TEST_F(CombatCommands, ASixthObstacleIsDropped) {
  SpaceObject* s = InSector(kMainShip, 0, 0, 0, 0);
  s->speed = s->desiredSpeed = 20000;
  std::vector<SpaceObject*> rocks;
  for (int i = 0; i < 6; ++i) {
    rocks.push_back(InSector(kMainAsteroid, 0, 0, 0, 2000 + i));
    rocks.back()->radius = foundation::Units(5000);
    SA_RegisterObstacle(state_, s, rocks.back(), 2000);
  }
  // The list holds five. The fifth rock still in the last place shows that the sixth was dropped
  // and did not replace it.
  EXPECT_EQ(ShipOf(s).obstacleCount, 5);
  EXPECT_EQ(ShipOf(s).obstacles[4], rocks[4]);
}

TEST_F(CombatCommands, RelevanceLeavesOutWhatBigShipsAndEscortsIgnore) {
  // Subtype 1 is the big ship here, with a radius of 40000 from InSector against 3000.
  SpaceObject* carrier = InSector(kMainShip, 1, 0, 0, 0);
  SpaceObject* fighter = InSector(kMainShip, 0, 0, 0, 10000);
  SpaceObject* ware = InSector(11, 0, 0, 0, 20000);
  SpaceObject* rock = InSector(kMainAsteroid, 0, 0, 0, 30000);
  EXPECT_EQ(SA_NeedsAvoidance(state_, carrier, fighter), 0) << "a small ship";
  EXPECT_EQ(SA_NeedsAvoidance(state_, carrier, ware), 0) << "no ware at all";
  EXPECT_EQ(SA_NeedsAvoidance(state_, fighter, ware), 0) << "wares are no obstacle type";
  EXPECT_EQ(SA_NeedsAvoidance(state_, carrier, rock), 1);
  EXPECT_EQ(SA_NeedsAvoidance(state_, fighter, carrier), 1);
  ShipOf(fighter).courseType = kCourseEscort;
  ShipOf(fighter).commandTarget = carrier;
  EXPECT_EQ(SA_NeedsAvoidance(state_, carrier, fighter), 0);
  SpaceObject* other = InSector(kMainShip, 0, 0, 0, -10000);
  // Escorting the carrier does not hide the fighter from a third ship.
  EXPECT_EQ(SA_NeedsAvoidance(state_, other, fighter), 1);
  EXPECT_EQ(SA_NeedsAvoidance(state_, rock, fighter), 0) << "only ships avoid";
}

TEST_F(CombatCommands, AShipInADockTubeLeavesAlongItsAxisSlowlyWhileFacingAway) {
  tables_.records[kMainDock][0].station.bigHangar = 1;
  tables_.records[kMainDock][0].station.bigHangarPos = {0, 0, 0};
  // 0x10000 is 1, so this is the identity and the tube runs along the station's z axis.
  tables_.records[kMainDock][0].station.bigHangarRot = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  SpaceObject* dock = InSector(kMainDock, 0, 0, 0, 0);
  dock->radius = foundation::Units(200000);
  SpaceObject* s = Commanded(kCourseAvoid, nullptr, 18, 1000, 0, 100000);
  SA_SetRot(s, 32768, 0, 0);  // facing into the station
  s->flags &= ~kObjectCreated;
  ShipExt& ship = ShipOf(s);
  // The obstacle is entered by hand, as no contact pass runs here.
  ship.obstacleCount = 1;
  ship.obstacles[0] = dock;
  ship.obstacleDistances[0] = 100000;
  SA_StepAvoidance(state_, s, clock_.gameClock);
  // The way out keeps the ship's x of 1000 and runs along z for 4440000, which is 20 times the
  // 222000 expected as distanceArg.
  EXPECT_EQ(ship.targetPoint, (Vec3{1000, 0, 100000 + 4440000}));
  EXPECT_EQ(ship.approach, (Vec3{1000, 0, 100000}));
  EXPECT_EQ(ship.distanceArg, 222000);
  // The slow speed holds while the nose points into the station.
  EXPECT_EQ(s->desiredSpeed, 2220);
}

TEST_F(CombatCommands, AvoidanceEscapesAndEndsClearOfTheObstacle) {
  SpaceObject* rock = InSector(kMainAsteroid, 0, 0, 0, 150000);
  rock->radius = foundation::Units(60000);
  SpaceObject* s = Commanded(kCourseAvoid, nullptr, 18);
  s->speed = s->desiredSpeed = 10000;
  ShipExt& ship = ShipOf(s);
  // Sets up an escape already under way: distanceArg is 2 * 3000 + 111000 = 117000 and the target
  // point lies 585000 straight ahead, beyond the rock at 150000, so the direct way is blocked.
  ship.approach = SA_ObjectPos(s);
  ship.distanceArg = 2 * s->radius.value() + 111000;
  ship.targetPoint = {0, 0, 5 * ship.distanceArg};
  const auto [code, frames] = Run(18, 3000);
  EXPECT_EQ(code, kResultDone);
  EXPECT_GT(AxisDistance(s, rock), rock->radius.value() + s->radius.value()) << "it went round";
  EXPECT_GT(frames, 5);
}

}  // namespace
}  // namespace space
