/*
 * Checks the steering geometry against hand-worked positions: pending turns, approach classes,
 * intercept points, free places and ring sides. The tests put objects into a sector built by the
 * fixture, call one SA_ function and compare its result, or the glide words it leaves on the ship,
 * with a table or a single value. Positions and angles are integers, with 65,536 as both a full
 * turn and the length of a unit vector. One test also runs the motion step, to show that repeated
 * aiming really turns a ship.
 */
#include "space/motion/steering.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "b3d/scene/scene.h"
#include "space/motion/flight.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

class Steering : public SpaceWorldTest {
 protected:
  // The base set-up has to run first, because MakeSector builds on the world it prepares.
  // GoogleTest makes a new fixture for each test, so changed type records or placed objects don't
  // reach the next one.
  void SetUp() override {
    SpaceWorldTest::SetUp();
    sector_ = MakeSector();
  }
};

TEST_F(Steering, YawAndPitchTowardsPoints) {
  SpaceObject* ship = InSector(kMainShip, 0, 100);
  struct Case {
    Vec3 point;
    Vec3 glide;
    const char* what;
  };
  // The glide words are yaw, pitch and roll in that order. A quarter turn is 16,384, so the point
  // equally far ahead and up needs 45 degrees, or 8,192, of pitch. For the point behind and above,
  // half a turn of yaw is expected with the pitch left at 0.
  const Case cases[] = {
      {{0, 0, 10000}, {0, 0, 0}, "ahead"},
      {{10000, 0, 0}, {-16384, 0, 0}, "to the right: a negative yaw"},
      {{0, 10000, 10000}, {0, 8192, 0}, "ahead and up"},
      {{0, 10000, 0}, {0, 16384, 0}, "straight up"},
      {{0, -10000, 0}, {0, -16384, 0}, "straight down"},
      {{0, 5000, -10000}, {32768, 0, 0}, "behind: no pitch"},
      {{99, -99, 99}, {0, 0, 0}, "within 99 units: the turn is cleared"},
  };
  for (const Case& c : cases) {
    // Starting from non-zero words shows that the roll is reset too, and tells a cleared turn from
    // one left alone.
    ship->glide = {1, 2, 3};
    SA_AimYawPitch(c.point, ship);
    EXPECT_EQ(ship->glide, c.glide) << c.what;
  }
}

TEST_F(Steering, RollAims) {
  SpaceObject* ship = InSector(kMainShip, 0, 100);
  // One ship serves the whole test, so these words must survive both near calls before the later
  // aims overwrite them.
  ship->glide = {1, 2, 3};
  SA_AimRollPitch({99, 99, -99}, ship);
  SA_AimRollYaw({-99, 0, 99}, ship);
  EXPECT_EQ(ship->glide, (Vec3{1, 2, 3})) << "near points leave the pending turn";
  SA_AimRollPitch({0, 0, -10000}, ship);
  EXPECT_EQ(ship->glide, (Vec3{0, 32768, 0})) << "straight behind: half a turn of pitch";
  // The pitch of 32,768 left by the previous aim must be gone: an aim that acts replaces all three
  // words, not just its own two.
  SA_AimRollYaw({0, 0, -10000}, ship);
  EXPECT_EQ(ship->glide, (Vec3{32768, 0, 0}));
  SA_AimRollPitch({10000, 0, 10000}, ship);
  EXPECT_EQ(ship->glide, (Vec3{0, 0, -16384})) << "rolls a quarter first, no pitch yet";
  SA_AimRollPitch({0, -10000, 10000}, ship);
  EXPECT_EQ(ship->glide, (Vec3{0, -8192, 0})) << "below: pitches down rather than rolling over";
  SA_AimRollYaw({0, 10000, 10000}, ship);
  EXPECT_EQ(ship->glide, (Vec3{0, 0, 16384})) << "brings the point into the horizontal plane";
}

TEST_F(Steering, TheSlowestAxisIsLeftOut) {
  SpaceObject* ship = InSector(kMainShip, 0, 100);
  // This is a reference into the type table, so the assignments in the loop change the turn steps
  // for every ship of this type.
  TypeRecord& type = tables_.records[kMainShip][0];
  struct Case {
    int32_t yaw, pitch, roll;
    const char* aim;  // which glide word stays 0
  };
  // The last three rows fix the ties: yaw is dropped before pitch, and pitch before roll. With
  // 200/100/100, pitch and roll tie for slowest and pitch goes.
  const Case cases[] = {
      {300, 200, 100, "yaw-pitch"},  {100, 200, 300, "roll-pitch"}, {300, 100, 200, "roll-yaw"},
      {100, 100, 100, "roll-pitch"}, {200, 100, 100, "roll-yaw"},   {200, 200, 100, "yaw-pitch"},
  };
  for (const Case& c : cases) {
    type.stepY = c.yaw;
    type.stepX = c.pitch;
    type.stepZ = c.roll;
    ship->glide = Vec3{};
    // The point is off to the side, above and ahead, so whichever pair is chosen has something to
    // turn. That lets the word left at 0 identify the axis left out.
    SA_TurnTowardsPoint(state_, ship, {7000, 4000, 10000});
    const std::string aim = ship->glide[2] == 0 ? "yaw-pitch"
                            : ship->glide[0] == 0 ? "roll-pitch"
                                                  : "roll-yaw";
    EXPECT_EQ(aim, c.aim) << c.yaw << "/" << c.pitch << "/" << c.roll;
  }
  SA_TurnTowardsPoint(state_, ship, {200, 0, 100000});
  EXPECT_EQ(ship->glide[2], 0) << "nearly aligned: always yaw and pitch";
}

TEST_F(Steering, AnAutopilotShipTurnsToFaceItsPoint) {
  SpaceObject* ship = InSector(kMainShip, 0, 100);
  ship->flags |= kObjectAutopilot;
  const Vec3 point{-50000, 30000, -20000};
  int32_t now = 0;
  // The turn is aimed afresh in each frame because the motion step consumes it and the ship's
  // attitude has changed since. Time must advance before the step, here by 50 a frame and 15,000
  // in all.
  for (int frame = 0; frame < 300; ++frame) {
    SA_TurnTowardsPoint(state_, ship, point);
    now += 50;
    SetTime(now);
    SA_IntegrateMotion(state_, sector_);
  }
  Vec3 u = point;
  SA_NormalizeVec(u);
  const foundation::Matrix3& m = ship->inst->rotation;
  // Elements 6 to 8 of the rotation are the forward axis. Both vectors have length 65,536, so
  // their products need 64 bits, and after the shift a perfect match gives 65,536. The 65,000
  // asked for below allows about 7 degrees of error.
  const int64_t dot = (int64_t{u[0]} * m[6] + int64_t{u[1]} * m[7] + int64_t{u[2]} * m[8]) >> 16;
  EXPECT_GT(dot, 65000) << "facing the point";
}

TEST_F(Steering, ApproachClasses) {
  SpaceObject* player = InSector(kMainShip, 0, 100);
  player->flags |= kObjectPlayer;
  state_.playerObject = player;
  SpaceObject* npc = InSector(kMainShip, 0, 100);
  SpaceObject* gate = InSector(kMainGate, 0, 10000);
  SpaceObject* dock = InSector(kMainDock, 0, 1000);
  SpaceObject* small = InSector(kMainShip, 2, 100);
  Place(gate, 0, 0, 0);
  // Far from the gate, so that the two containers' cases stay apart; the dock rows below give
  // sector positions around this x.
  Place(dock, 5000000, 0, 0);
  struct Case {
    SpaceObject* s;
    SpaceObject* k;
    Vec3 at;
    int32_t d, cls;
    const char* what;
  };
  // The caller supplies the distance, so each row states one that fits its position: 2,000 across
  // and 3,000 back give 3,606. The gate's radius of 10,000 puts the limit for other ships at
  // 20,000, between the first two rows.
  const Case cases[] = {
      {npc, gate, {0, 0, -15000}, 15000, 1, "others near a gate"},
      {npc, gate, {0, 0, -25000}, 25000, 0, "others beyond twice the radius"},
      {player, gate, {2000, 0, -50}, 2000, 3, "the player in the gate's core: warp"},
      {player, gate, {2000, 0, -3000}, 3606, 2, "in the core, off the gate's plane"},
      {player, gate, {0, 0, -8000}, 8000, 2, "the player flying into the gate"},
      {small, gate, {0, 0, -3000}, 3000, 0, "small classes never approach"},
      {npc, dock, {5000000, 0, -3000}, 3000, 1, "before the entry, too far to land"},
      {npc, dock, {5000000, 0, -1400}, 1400, 2, "before the entry, close: may land"},
      {npc, dock, {5000000, 0, 3000}, 3000, 1, "behind the dock"},
      {npc, dock, {5000000, 0, -2000000}, 2000000, 0, "beyond 1,332,000"},
  };
  for (const Case& c : cases) {
    Place(c.s, c.at[0], c.at[1], c.at[2]);
    EXPECT_EQ(SA_CheckApproach(state_, c.s, c.k, c.d), c.cls) << c.what;
  }
  Place(player, 0, 1000, 40);
  EXPECT_EQ(SA_CheckApproach(state_, player, gate, 1000), 3) << "the core is warp both ways";
  // 0x8000 is half a turn. From the other side of the gate this mirrors the row at z -8,000, where
  // the unturned player flew in.
  SA_SetRot(player, 0x8000, 0, 0);
  Place(player, 0, 0, 8000);
  EXPECT_EQ(SA_CheckApproach(state_, player, gate, 8000), 2);
  SpaceObject* station = InSector(kMainStation, 0, 1000);
  // With the container flag set, the 0 must come from who is asking and not from the station
  // failing to count as a container.
  station->flags |= kObjectContainer;
  EXPECT_EQ(SA_CheckApproach(state_, npc, station, 10), 0) << "stations only for the player";
  SpaceObject* asteroid = InSector(kMainAsteroid, 0, 100);
  EXPECT_EQ(SA_CheckApproach(state_, npc, asteroid, 10), 0) << "not a container";
}

TEST_F(Steering, DockingPointsOfAContainerWithACut) {
  SpaceObject* ship = InSector(kMainShip, 0, 100);
  SpaceObject* dock = InSector(kMainDock, 0, 10000);
  dock->cutId = 4300;
  b3d::B3DInst* point = b3d::B3D_InstAlloc(*state_.b3d);
  // As a child of the dock's instance, the point has its position in the dock's frame and is found
  // by walking the dock's parts.
  b3d::B3D_InstAddToInst(*state_.b3d, point, dock->inst);
  point->position = {0, 0, -2000};
  point->size = foundation::Units(500);  // reached within 250 of its centre
  struct Case {
    int32_t body;
    Vec3 at;
    int32_t cls;
  };
  // Being reached depends on the ship's position, not on the distance argument, which stays 2,000
  // throughout. With a reach of 250, a ship 300 off gets only class 1, while one 100 off still
  // gets the class of the point's body.
  const Case cases[] = {
      {874, {0, 0, -2000}, 4},   {874, {0, 0, -2300}, 1}, {875, {0, 100, -2000}, 5},
      {874, {0, 0, -2000 - 1'000'000}, 1},  // a million units off: near, no docking
      {71, {0, 0, -2000}, 2},    {320, {0, 0, -2000}, 2},  // kind 9 is neither dock nor start
  };
  for (const Case& c : cases) {
    point->bodyId = c.body;
    Place(ship, c.at[0], c.at[1], c.at[2]);
    EXPECT_EQ(SA_CheckApproach(state_, ship, dock, 2000), c.cls) << "body " << c.body;
  }
  point->bodyId = 10;
  EXPECT_EQ(SA_CheckApproach(state_, ship, dock, 2000), 1) << "no docking point at all";
}

// A container with an interior cut is landed on at its docking points
// only: where the entry point would let a ship land on one without a cut,
// one with a cut but no docking point reached gives class 1.
TEST_F(Steering, AContainerWithACutButNoDockingPointIsOnlyNear) {
  SpaceObject* ship = InSector(kMainShip, 0, 100);
  SpaceObject* dock = InSector(kMainDock, 0, 1000);
  Place(dock, 5000000, 0, 0);
  Place(ship, 5000000, 0, -1400);
  // This baseline has to be 2; otherwise the 1 expected below would not show that the cut made the
  // difference.
  ASSERT_EQ(SA_CheckApproach(state_, ship, dock, 1400), 2) << "without a cut: may land";
  dock->cutId = 4300;
  EXPECT_EQ(SA_CheckApproach(state_, ship, dock, 1400), 1) << "with a cut and no docking point";
  b3d::B3DInst* part = b3d::B3D_InstAlloc(*state_.b3d);
  part->bodyId = 777;  // a cut part, no docking point
  b3d::B3D_InstAddToInst(*state_.b3d, part, dock->inst);
  EXPECT_EQ(SA_CheckApproach(state_, ship, dock, 1400), 1) << "with parts that are no docking point";
}

TEST_F(Steering, InterceptCases) {
  SpaceObject* shooter = InSector(kMainShip, 0, 100);
  SpaceObject* target = InSector(kMainShip, 0, 100);
  struct Case {
    Vec3 pos, vel;
    int32_t speed, result;
    Vec3 point;
    const char* what;
  };
  // In the third row both cover 100 per time unit and close the gap of 1,000 in 5, meeting at 500.
  // At equal speeds a crossing target can't be met, since its distance from the origin always
  // exceeds what the projectile has flown.
  const Case cases[] = {
      {{1000, 0, 0}, {0, 0, 0}, 100, 1, {1000, 0, 0}, "a standing target"},
      {{1000, 0, 0}, {200, 0, 0}, 100, 0, {}, "a faster target moving away"},
      {{1000, 0, 0}, {-100, 0, 0}, 100, 1, {500, 0, 0}, "equal speeds, coming closer"},
      {{1000, 0, 0}, {0, 100, 0}, 100, 0, {}, "equal speeds, crossing"},
      {{1000, 0, 0}, {0, 0, 0}, 0, 0, {}, "no projectile speed"},
      {{0, 0, 0}, {0, 0, 0}, 100, 0, {}, "already there"},
  };
  for (const Case& c : cases) {
    Place(target, c.pos[0], c.pos[1], c.pos[2]);
    target->inst->velocity = {c.vel[0], c.vel[1], c.vel[2]};
    Vec3 point{-1, -1, -1}, dir{};
    EXPECT_EQ(SA_CalcIntercept(&point, shooter, {0, 0, 0}, target, c.speed, &dir), c.result)
        << c.what;
    if (c.result == 1) {
      EXPECT_EQ(point, c.point) << c.what;
      // Every row with a solution has its target on the positive x axis, so the unit direction is
      // 65,536 along x, give or take rounding.
      EXPECT_NEAR(dir[0], 65536, 2) << c.what;
    }
  }
  Place(target, 0, 1000, 0);
  target->inst->velocity = {100, 0, 0};
  Vec3 dir{};
  // The sideways part of the direction must match the target's 100 out of 200, so the exact lead
  // is about (32,768, 56,756, 0). Passing null for the point also covers leaving out an optional
  // output.
  ASSERT_EQ(SA_CalcIntercept(nullptr, shooter, {0, 0, 0}, target, 200, &dir), 1);
  EXPECT_GT(dir[0], 0) << "leads the target";
  EXPECT_GT(dir[1], dir[0]);
}

TEST_F(Steering, FreePlaces) {
  SpaceObject* o = InSector(kMainShip, 0, 1000);
  EXPECT_EQ(SA_PlaceSafelyNear(o, nullptr), 1) << "an empty sector has room";
  SpaceObject* anchor = InSector(kMainAsteroid, 0, 5000);
  Place(anchor, 100, 200, 300);
  ASSERT_EQ(SA_PlaceSafelyNear(o, anchor), 1);
  const Vec3 gap{o->inst->position.x - 100, o->inst->position.y - 200, o->inst->position.z - 300};
  const int32_t l = SA_VecLength(gap[0], gap[1], gap[2]);
  // The radii 1,000 and 5,000 sum to 6,000, and a place lies at least three times that from the
  // anchor. The 2 allows for rounding.
  EXPECT_GE(l, 3 * 6000 - 2);
  EXPECT_LE(l, 3 * 6000 + 106000);
  // A crowded sector: a body that covers every place within reach.
  SpaceObject* wall = InSector(kMainAsteroid, 0, 1000000000);
  Place(wall, 0, 0, 0);
  o->radius = foundation::Units(1000000000);  // the spread grows past 32 bits and saturates
  EXPECT_EQ(SA_PlaceSafelyNear(o, nullptr), 0) << "gives up after 20 tries";
  EXPECT_EQ(SA_IsSafePosAhead(o, 0, 0, 0, 0), 0) << "o itself counts";
  // Back to small radii for the look-ahead checks. The clearance becomes 100 + 2 x 10 = 120, so a
  // point 1,000,000 ahead is clear of o itself and of the wall at 5,000,000.
  o->radius = foundation::Units(10);
  Place(o, 0, 0, 0);
  wall->radius = foundation::Units(10);
  Place(wall, 0, 0, 5000000);
  Place(anchor, 0, 0, -5000000);
  EXPECT_EQ(SA_IsSafePosAhead(o, 0, 0, 1000000, 100), 1);
  EXPECT_EQ(SA_IsSafePosAhead(o, 0, 0, 5000000, 100), 0) << "the wall is there";
  // Made without being put into a sector, unlike the other objects here.
  SpaceObject* loose = Make(kMainShip, 0);
  EXPECT_EQ(SA_IsSafePosAhead(loose, 0, 0, 1000000, 0), 0) << "not in a sector";
}

TEST_F(Steering, RingSides) {
  SpaceObject* ring = InSector(kMainSpecial, 0, 1000);
  SpaceObject* o = InSector(kMainShip, 0, 100);
  Place(o, 0, 0, 500);
  EXPECT_EQ(SA_RingSide(ring, o), 1);
  Place(o, 0, 0, -500);
  EXPECT_EQ(SA_RingSide(ring, o), -1);
  // One unit past the ring's radius of 1,000, where being in front no longer counts.
  Place(o, 0, 0, 1001);
  EXPECT_EQ(SA_RingSide(ring, o), 0);
}

}  // namespace
}  // namespace space
