/*
 * Checks the motion code on its own functions and on a small world built by the SpaceWorldTest
 * fixture. The profile, range and vector tests feed tables of inputs to functions that need no
 * world; the Flight tests set fields on objects, run whole frames and read the state back. A frame
 * advances the clock, integrates motion, runs the carriers' pass if asked to, and then regulates
 * speeds, so expected values depend on that order. The golden run repeats these passes over
 * several hundred frames and compares the poses with a stored file.
 */
#include "space/motion/flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "b3d/scene/scene.h"
#include "foundation/math_tables.h"
#include "space/golden_lines_test_support.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

class Flight : public SpaceWorldTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since MakeSector works in the world it prepares.
    SpaceWorldTest::SetUp();
    sector_ = MakeSector();
  }
  // One 50 ms frame of the motion passes, as the sector step runs them:
  // the carriers' pass only when the motion step met an object for it.
  void Frame(int32_t ms = 50) {
    now_ += ms;
    SetTime(now_);
    if (SA_IntegrateMotion(state_, sector_)) SA_FollowCarriers(state_, sector_);
    // Regulation comes last, so a speed it changes moves the object from the next frame on. It is
    // handed the frame length directly, while the motion passes get the time through the state.
    SA_RegulateSpeeds(state_, sector_, ms);
  }

  // A member, so that it can use the fixture's protected helpers and state.
  std::string GoldenRun();

  // The absolute time in ms that Frame hands to SetTime; it adds up over the frames of one test.
  int32_t now_ = 0;
};

TEST(MotionStep, ProfileCases) {
  struct Case {
    int32_t remaining, speed, limit, ms;
    int32_t moved, newSpeed;
    const char* what;
  };
  // A step of 50 ms is 3276 / 65536 s, in which a limit of 16,384 changes the speed by 819. So
  // -1,000 becomes -181, and 16,384 brakes to 15,565. Stopping from -100 takes 400 / 65536 s, and
  // the distance of -0.61 rounds to -1.
  const Case cases[] = {
      {1000, 500, 0, 50, 0, 0, "no limit, no motion"},
      {1000, 500, -5, 50, 0, 0, "a negative limit stops too"},
      {1000, 0, 16384, 50, 0, 819, "accelerating from rest: the speed comes first"},
      {1000, -1000, 16384, 50, -50, -181, "moving away, still slowing"},
      {1000, -100, 16384, 1000, -1, 0, "moving away, stops within the step"},
      {10, 16384, 16384, 50, 819, 15565, "braking distance beyond the rest"},
      {10, 16384, 16384, 2000, 16384, 0, "braking ends within the step"},
      {100000, 16384, 16384, 50, 819, 16384, "cruising at the top speed"},
      {0, 0, 16384, 50, 0, 0, "at the rest it stays at rest"},
      // Past the rest: the distance overshoots (the caller stops at the
      // rest), and the braking ends at rest instead of reversing.
      {5000, 8192, 16384, 1000, 9046, 0, "accelerate, cruise and brake in one step"},
  };
  for (const Case& c : cases) {
    // Both start at -1, so a row that expects 0 fails if an output is left unwritten.
    int32_t moved = -1, speed = -1;
    SA_MotionStep(c.remaining, c.speed, c.limit, &moved, c.ms, &speed);
    EXPECT_EQ(moved, c.moved) << c.what;
    EXPECT_EQ(speed, c.newSpeed) << c.what;
  }
}

// Whatever the inputs, the results keep their signs and bounds instead of
// wrapping: no limit, no motion; no time, no change; moving away (speed
// below 0) the speed comes back towards 0 and the motion is backwards;
// moving on, the motion is forwards and the speed lies between 0 and the
// larger of the speed and the limit. A speed above the limit counts as the
// limit reached (the profile would otherwise move backwards), and braking
// that comes to rest within the step stays at rest (it would otherwise
// turn into a reversing speed).
TEST(MotionStep, ExtremeInputsStaySaturated) {
  // Zero, the smallest values either way, an ordinary one and the large ones are combined for all
  // three quantities and four step lengths, which makes 1,372 calls.
  const int32_t values[] = {0, 1, -1, 1000, INT32_MAX, INT32_MIN, INT32_MAX / 2};
  for (int32_t d : values) {
    for (int32_t v : values) {
      for (int32_t a : values) {
        for (int32_t ms : {0, 50, 1000, INT32_MAX}) {
          int32_t moved = 0, speed = 0;
          SA_MotionStep(d, v, a, &moved, ms, &speed);  // UBSan watches the arithmetic too
          const std::string what = "d " + std::to_string(d) + " v " + std::to_string(v) + " a " +
                                   std::to_string(a) + " ms " + std::to_string(ms);
          if (a <= 0) {
            EXPECT_EQ(moved, 0) << what;
            EXPECT_EQ(speed, 0) << what;
            continue;
          }
          // A speed above the limit is left out here: even a step of no time can drop it to the
          // limit.
          if (ms == 0 && v <= a) {
            EXPECT_EQ(moved, 0) << what;
            EXPECT_EQ(speed, v) << what;
          }
          if (v < 0) {
            EXPECT_LE(moved, 0) << what;
            EXPECT_GE(speed, v) << what;
            EXPECT_LE(speed, 0) << what;
          } else {
            EXPECT_GE(moved, 0) << what;
            EXPECT_GE(speed, 0) << what;
            EXPECT_LE(speed, std::max(v, a)) << what;
          }
        }
      }
    }
  }
  // The two cases of the text's profile that went wrong.
  int32_t moved = 0, speed = 0;
  // Braking from 2,000 needs 4,000 units, far less than what is left, and the time to reach the
  // limit is clamped to 0, so the whole second runs at 1,000.
  SA_MotionStep(1000000, 2000, 1000, &moved, 1000, &speed);
  EXPECT_EQ(moved, 1000) << "above the limit it moves at the limit";
  EXPECT_EQ(speed, 1000);
  // Acceleration and cruise take no time here, so the whole second is braking from 0; the clamp
  // turns the resulting -1,000 into 0.
  SA_MotionStep(0, 0, 1000, &moved, 1000, &speed);
  EXPECT_EQ(moved, 0) << "nothing to go";
  EXPECT_EQ(speed, 0) << "and it stays at rest";
}

TEST_F(Flight, AutopilotTurnOf1000EndsExactlyOnTheRest) {
  SpaceObject* ship = InSector(kMainShip, 0);
  // The profile of this turn depends on the yaw rate, so the test stops here if the type table
  // holds another one.
  ASSERT_EQ(SA_CalcStepY(state_, ship), 16384);
  ship->flags |= kObjectAutopilot;
  ship->glide = {1000, 0, 0};
  int64_t turned = 0;
  int frames = 0;
  int32_t peak = 0;
  // The bound of 100 frames ends the loop if the glide does not reach 0.
  while (ship->glide[0] != 0 && frames < 100) {
    const int32_t before = ship->glide[0];
    Frame();
    // The differences add up to the first glide less the last, so a total of 1,000 goes with a
    // final glide of exactly 0.
    turned += before - ship->glide[0];
    peak = std::max(peak, ship->rotSpeed[0]);
    ++frames;
  }
  EXPECT_EQ(turned, 1000);
  EXPECT_EQ(ship->glide[0], 0);
  EXPECT_EQ(ship->rotSpeed[0], 0) << "the last step leaves the rotation speed 0";
  EXPECT_GT(peak, 0);
  EXPECT_GT(frames, 1) << "it accelerates and brakes over several frames";
  EXPECT_LT(frames, 100);
  // A negative turn mirrors it.
  ship->glide = {0, -1000, 0};
  // The count starts again, so that the bound applies to this turn alone.
  frames = 0;
  while (ship->glide[1] != 0 && frames < 100) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(ship->rotSpeed[1], 0);
  EXPECT_LT(frames, 100);
}

TEST_F(Flight, MaximumAndDockingSpeeds) {
  SpaceObject* ship = InSector(kMainShip, 0);  // 20,000, hull 1,000
  ship->group = 10;
  struct Case {
    int32_t hull, speed;
  };
  const Case cases[] = {{50, 6000}, {100, 6000}, {500, 13000}, {900, 20000}, {1000000000, 20000}};
  for (const Case& c : cases) {
    ship->hull = c.hull;
    EXPECT_EQ(SA_CalcMaxSpeed(state_, ship), c.speed) << "hull " << c.hull;
  }
  ship->flags |= kObjectNoHull;
  ship->hull = 100;
  EXPECT_EQ(SA_CalcMaxSpeed(state_, ship), 20000) << "no hull, no damage rule";
  ship->flags &= ~kObjectNoHull;
  // The hull stays at 100, so the full speed below comes from the group alone.
  ship->group = 3;
  EXPECT_EQ(SA_CalcMaxSpeed(state_, ship), 20000);
  // A quarter of 20,000 is 5,000, below the floor of 8,000; the carrier's quarter of 40,000 lies
  // above it.
  EXPECT_EQ(SA_CalcDockingSpeed(state_, ship), 8000);
  SpaceObject* carrier = InSector(kMainShip, 1);  // 40,000
  EXPECT_EQ(SA_CalcDockingSpeed(state_, carrier), 10000);
  ExtAs<ShipExt>(carrier)->engineModifier = 0x8000;  // +50 %
  EXPECT_EQ(SA_CalcBaseMaxSpeed(state_, carrier), 60000);
  // The same +50 % raises a table value of 8,000 to 12,000.
  EXPECT_EQ(SA_CalcAcceleration(state_, carrier), 12000);
  ExtAs<ShipExt>(carrier)->rudderModifier = 0x10000;  // +100 %
  // Doubled from a table rate of 1,000.
  EXPECT_EQ(SA_CalcStepY(state_, carrier), 2000);
  SectorObject* slow = MakeSector(4);
  // The cap is found through the object's container, so the carrier has to be moved before its
  // 60,000 is cut.
  PutInto(carrier, slow);
  EXPECT_EQ(SA_CalcMaxSpeed(state_, carrier), 8880) << "the cap of subtype-4 sectors";
  SpaceObject* missile = Make(kMainMissile, 0);
  PutInto(missile, slow);
  EXPECT_EQ(SA_CalcMaxSpeed(state_, missile), 8880) << "for every object";
  // The cap touches the speed and leaves the acceleration as the table gives it.
  EXPECT_EQ(SA_CalcAcceleration(state_, missile), 6000);
}

TEST_F(Flight, PushDecaysByOnePercentPer50Ms) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->pushVelocity = {10000, -10000, 0};
  Frame();
  EXPECT_EQ(ship->pushVelocity, (Vec3{9900, -9900, 0}));
  // 10,000 per second over 50 ms is 500, so the move uses the push as it was before the decay.
  EXPECT_EQ(ship->inst->position, (foundation::Vector3{500, -500, 0}));
  Frame();
  // The percent is taken of what is left: 9,900 loses 99.
  EXPECT_EQ(ship->pushVelocity, (Vec3{9801, -9801, 0}));
}

TEST_F(Flight, DistanceCountersCarryAt222000) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->flags |= kObjectPlayer;
  // Distance counts by its size: 500,000 units backwards in one second are 2 * 222,000 + 56,000.
  ship->speed = ship->desiredSpeed = -500000;
  Frame(1000);
  EXPECT_EQ(state_.totalDistance, 2);
  EXPECT_EQ(state_.distanceRest, 56000);
  Frame(5000);  // longer steps count as 1000 ms
  // The clamped step adds another 500,000 to the rest: 556,000 is 2 * 222,000 + 112,000.
  EXPECT_EQ(state_.totalDistance, 4);
  EXPECT_EQ(state_.distanceRest, 112000);
}

TEST(MapRangeClamped, Cases) {
  struct Case {
    int32_t x, x0, y0, x1, y1, y;
  };
  // The second row's midpoint of 15.5 is truncated to 15. In the last row both midpoints are 0 and
  // the two spans are equal and opposite, so moving x by 1 moves the result by -1.
  const Case cases[] = {
      {5, 5, 10, 5, 20, 15},       // x0 = x1: the midpoint
      {-100, 7, 10, 7, 21, 15},    // whatever x is
      {0, 0, 10, 100, 20, 10},     {100, 0, 10, 100, 20, 20},
      {50, 0, 10, 100, 20, 15},    {25, 0, 0, 100, 100, 25},
      {0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0},
      {1, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SA_MapRangeClamped(c.x, c.x0, c.y0, c.x1, c.y1), c.y)
        << c.x << " in " << c.x0 << ".." << c.x1;
}

TEST(VectorOps, NormaliseScaleDivideRotate) {
  Vec3 v{0, 0, 0};
  SA_NormalizeVec(v);
  EXPECT_EQ(v, (Vec3{0, 0, 0})) << "zero stays zero";
  // The length is 5: 3 / 5 of 65536 is 39321.6 and 4 / 5 is 52428.8, both truncated.
  v = {3, 0, 4};
  SA_NormalizeVec(v);
  EXPECT_EQ(v, (Vec3{39321, 0, 52428}));
  v = {1, 1, 1};
  SA_SetVecLength(v, INT32_MAX);
  // This is INT32_MAX / sqrt(3); the tolerance leaves room for floating-point rounding.
  EXPECT_NEAR(v[0], 1239850262, 1);
  int32_t x = 0, y = -7;
  SA_NormalizeVec2(x, y);
  EXPECT_EQ(y, -65536);
  v = {1, -2, INT32_MAX};
  SA_DivVec(v, 2);
  // 1 << 16 over 2 is 32768, while the last component would be about 2^46 and saturates.
  EXPECT_EQ(v, (Vec3{32768, -65536, INT32_MAX}));
  SA_DivVec(v, 0);
  EXPECT_EQ(v[0], 32768) << "a zero divisor leaves the vector";
  v = {100, 200, 300};
  SA_ScaleVec(v, 0x8000);
  EXPECT_EQ(v, (Vec3{50, 100, 150}));
  foundation::Matrix3 m;
  // 0x4000 is a quarter turn of yaw, which carries the forward axis to -x.
  foundation::MatrixFromAngles(m, 0x4000, 0, 0);
  EXPECT_EQ(SA_RotateVec(m, {0, 0, 1000}), (Vec3{-1000, 0, 0}));
}

TEST_F(Flight, DirectionTurnsTheObjectToFaceIt) {
  SpaceObject* ship = InSector(kMainShip, 0);
  SA_ApplyDirection(1000, 0, 0, ship);
  // Element 6 is the x part of the forward row. The tolerance covers rounding on the way from
  // matrix to angles and back.
  EXPECT_NEAR(ship->inst->rotation[6], 65536, 2);
  SA_ApplyDirection(0, -5, 0, ship);
  EXPECT_NEAR(ship->inst->rotation[7], -65536, 2) << "straight down uses the other up vector";
  const Vec3 before = ship->angles;
  SA_ApplyDirection(0, 0, 0, ship);
  EXPECT_EQ(ship->angles, before);
}

TEST_F(Flight, RegulationCapsAndAccelerates) {
  SpaceObject* ship = InSector(kMainShip, 0);  // 20,000, acceleration 5,000
  ship->desiredSpeed = 50000;
  Frame();
  EXPECT_EQ(ship->desiredSpeed, 20000);
  // 5,000 per second over 50 ms is 250.
  EXPECT_EQ(ship->speed, 250);
  ExtAs<ShipExt>(ship)->speedLimit = 100;
  // A full step of 250 would take the speed from 250 down to 0; it stops at the desired 100
  // instead.
  Frame();
  EXPECT_EQ(ship->desiredSpeed, 100);
  EXPECT_EQ(ship->speed, 100) << "never past the desired speed";
  SpaceObject* free = InSector(kMainShip, 0);
  free->flags |= 0x200;
  free->desiredSpeed = 50000;
  Frame();
  EXPECT_EQ(free->desiredSpeed, 50000) << "free-turning objects are left alone";
  SpaceObject* missile = InSector(kMainMissile, 0);
  missile->desiredSpeed = 90000;
  Frame(1000);
  EXPECT_EQ(missile->desiredSpeed, 90000) << "missiles keep theirs";
  EXPECT_EQ(missile->speed, 6000);
  SpaceObject* zero = InSector(kMainShip, 0);
  // This changes the type record itself, and with it the ships of subtype 0 made above, so it
  // comes after the checks that rely on 5,000.
  tables_.records[kMainShip][0].ship.acceleration = 0;
  zero->desiredSpeed = 10;
  // No acceleration over no time gives a change of 0, so the speed of 1 comes from the minimum.
  Frame(0);
  EXPECT_EQ(zero->speed, 1) << "at least 1 per frame";
}

TEST_F(Flight, GrowingBulletsIncludingLifetimeZero) {
  SpaceObject* bullet = InSector(kMainBullet, 2);  // lifetime 1,000, speed 4,000
  state_.effectsOn = 1;
  // A 16.16 factor of 3, which turns the size of 1,100 into the radius of 3,300.
  ExtAs<BulletExt>(bullet)->lengthFactor = 3 * foundation::kFixOne;
  Frame(500);
  // Half its life: k = 0.5, range 4,000: a reach of 1,000 + 100 units, the
  // instance's 16.16 size and, times the length factor, the radius.
  EXPECT_EQ(bullet->inst->size, foundation::Units(1100));
  EXPECT_EQ(bullet->radius, foundation::Units(3300));
  EXPECT_EQ(bullet->inst->alphaOverride, 128);
  EXPECT_EQ(bullet->engineStrength, 40);
  SpaceObject* instant = InSector(kMainBullet, 3);  // lifetime 0
  Frame();
  EXPECT_EQ(instant->inst->size, foundation::Units(100)) << "no division by the lifetime";
  SpaceObject* plain = InSector(kMainBullet, 0);
  plain->speed = 3400;
  Frame(1000);
  // The larger of the two is expected, so the check holds for whatever size the instance has.
  EXPECT_EQ(plain->radius, std::max(foundation::Units(2000), plain->inst->size));
}

TEST_F(Flight, EngineOutputByKind) {
  state_.effectsOn = 1;
  SpaceObject* dock = InSector(kMainDock, 0);
  SpaceObject* missile = InSector(kMainMissile, 0);
  SpaceObject* guided = InSector(kMainMissile, 0);
  guided->flags |= kObjectGuidedMissile;
  SpaceObject* ship = InSector(kMainShip, 4);  // strength 10 at rest, 90 at full
  ship->speed = 20000;
  Frame();
  EXPECT_EQ(dock->engineStrength, 33);
  EXPECT_EQ(missile->engineStrength, 0);
  EXPECT_EQ(guided->engineStrength, 55);
  EXPECT_EQ(ship->engineStrength, 90);
  ship->speed = 0;
  // Clearing the desired speed as well keeps regulation from speeding the ship up again.
  ship->desiredSpeed = 0;
  Frame();
  EXPECT_EQ(ship->engineStrength, 10);
}

TEST_F(Flight, EngineJetsFollowSpeedAndTurns) {
  state_.effectsOn = 1;
  SpaceObject* ship = InSector(kMainShip, 4);
  // Hangs a jet instance below the ship's own. The word tells what drives it, 1 for the main jet
  // and 4 for yaw, and each starts at the short length 327.
  auto jet = [&](int32_t word) {
    b3d::B3DInst* j = b3d::B3D_InstAlloc(*state_.b3d);
    b3d::B3D_InstAddToInst(*state_.b3d, j, ship->inst);
    j->flags2 |= 1;
    j->ownerWord = word;
    j->scale[0] = j->scale[1] = foundation::Fixed::One();
    j->scale[2] = foundation::Fixed::Raw(327);
    return j;
  };
  b3d::B3DInst* mainJet = jet(1);
  b3d::B3DInst* yawJet = jet(4);
  ship->speed = ship->desiredSpeed = 20000;
  // The first frame meets a yaw rate that has jumped from 0, which reads as a rise; afterwards the
  // rate is steady.
  ship->rotSpeed = {20000, 0, 0};
  ship->flags |= 0x200;
  Frame();
  EXPECT_EQ(mainJet->scale[2].raw(), 327 + 262 * 50) << "moves by at most 262 per ms";
  EXPECT_NE(mainJet->flags & b3d::kInstInvisible, 0u) << "main jets hide without bit 0x1000";
  EXPECT_EQ(yawJet->scale[2].raw(), 327 + 262 * 50) << "a rising yaw rate lights it";
  EXPECT_EQ(yawJet->flags & b3d::kInstInvisible, 0u);
  // A frame moves a scale by up to 13,100. From 13,427 the main jet needs nine more frames to
  // reach 131072, so 40 leave time to settle.
  for (int i = 0; i < 40; ++i) Frame();
  EXPECT_EQ(mainJet->scale[2].raw(), 0x20000) << "2.0 at full speed";
  EXPECT_EQ(yawJet->scale[2].raw(), 655) << "a steady turn leaves only the idle flame";
  EXPECT_NE(yawJet->flags & b3d::kInstInvisible, 0u);
}

TEST_F(Flight, CarriersCarryAndFinishedObjectsLeaveForThePurge) {
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* rider = InSector(kMainShip, 0);
  b3d::B3DInst* mount = b3d::B3D_InstAlloc(*state_.b3d);
  b3d::B3D_InstAddToInst(*state_.b3d, mount, carrier->inst);
  foundation::MatrixIdentity(mount->rotation);
  // The offset turns with the carrier: after the quarter turn below, -2,000 along its forward axis
  // becomes +2,000 in x, which puts the rider at x = 3,000.
  mount->position = {0, 500, -2000};
  rider->flags |= kObjectOnCarrier;
  rider->carrier = carrier;
  rider->inst2 = mount;
  // Set to something other than 0, so that the check below shows the rates being cleared.
  rider->rotSpeed = {5, 5, 5};
  Place(carrier, 1000, 0, 0);
  SA_SetRot(carrier, 0x4000, 0, 0);
  Frame();
  EXPECT_EQ(rider->inst->position, (foundation::Vector3{3000, 500, 0}));
  EXPECT_EQ(rider->angles, carrier->angles);
  EXPECT_EQ(rider->glide, rider->angles);
  EXPECT_EQ(rider->rotSpeed, (Vec3{}));
  // Done when its jobs have ended: dead, in the free objects, purged.
  struct Told {
    int32_t engine = 0, cookie = 0, value = 0;
  } told;
  // The callback captures nothing and reaches told through this pointer, so told has to outlive
  // the frames below.
  state_.waiters.context = &told;
  state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t value) {
    *static_cast<Told*>(c) = {engine, cookie, value};
  };
  SpaceObject* done = InSector(kMainShip, 0);
  SpaceObject* after = InSector(kMainShip, 0);
  // This bit marks the object to leave its container once the jobs of its instances are over.
  done->flags2 |= 0x4;
  done->waiterEngine = 8;
  done->waiterCookie = 42;
  b3d::B3DInst* part = b3d::B3D_InstAlloc(*state_.b3d);
  b3d::B3D_InstAddToInst(*state_.b3d, part, done->inst);
  part->job.flags = b3d::kJobRunning;
  Frame();
  EXPECT_EQ(done->container, sector_) << "a job still runs";
  // The running bit stays set; the added 0x200 is what counts as the end of the job.
  part->job.flags |= 0x200;
  // Read now, because the purge removes the object and the pointer cannot be used after it.
  const int32_t id = done->id;
  Frame();
  EXPECT_EQ(told.cookie, 42);
  EXPECT_EQ(told.value, 1);
  // The object has left the sector but still exists, so its fields can be read until the purge.
  EXPECT_EQ(done->container, nullptr);
  EXPECT_NE(done->flags & kObjectDead, 0u);
  EXPECT_EQ(after->container, sector_) << "the walk went on past the one that left";
  SA_PurgeDeadFreeObjects(state_);
  EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr);
  EXPECT_NE(SA_GetObjectByID(state_, after->id), nullptr);
}

// Nothing else in the sector rides a carrier: the motion step alone must
// still call for the carriers' pass that lets the object go.
TEST_F(Flight, AnObjectWaitingForItsJobsLeavesWithNoRiderInTheSector) {
  SpaceObject* done = InSector(kMainShip, 0);
  SpaceObject* other = InSector(kMainShip, 0);
  // No instance has a job here, so the first frame already lets the object go.
  done->flags2 |= 0x4;
  Frame();
  EXPECT_EQ(done->container, nullptr);
  EXPECT_NE(done->flags & kObjectDead, 0u);
  EXPECT_EQ(other->container, sector_);
}

TEST_F(Flight, ExtremeValuesRunClean) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->flags |= kObjectPlayer;
  ship->hull = 1000000000;
  ship->group = 10;
  ship->speed = INT32_MAX;
  ship->desiredSpeed = INT32_MIN;
  ship->pushVelocity = {INT32_MAX, INT32_MIN, INT32_MAX};
  ship->rotSpeed = {INT32_MAX, INT32_MIN, INT32_MAX};
  // Five units from the ends of the range, so that the push carries the ship past them at once.
  Place(ship, INT32_MAX - 5, INT32_MIN + 5, 0);
  SpaceObject* glider = InSector(kMainShip, 0);
  glider->flags |= kObjectAutopilot;
  glider->glide = {INT32_MIN, INT32_MAX, INT32_MIN};
  glider->rotSpeed = {INT32_MIN, INT32_MAX, 0};
  tables_.records[kMainShip][0].stepZ = 0;
  state_.effectsOn = 1;
  // The third frame sets the clock back by 3,000 ms.
  for (int i = 0; i < 5; ++i) Frame(i == 2 ? -3000 : 1000);
  EXPECT_EQ(ship->inst->position.x, INT32_MAX) << "positions saturate";
  EXPECT_EQ(glider->rotSpeed[2], 0) << "a zero step turns nothing";
}

// Golden motion: a ship turning and braking, a carrier with a rider, and
// an autopilot glide, at 50 ms frames; every 50th frame prints the pose.
// The golden values are derived from the rules of the motion step
// (tools/spacegolden/derive.py motion, and the notes in the file).
std::string Flight::GoldenRun() {
  SAState& state = state_;
  SpaceObject* sector = sector_;
  SpaceObject* turner = InSector(kMainShip, 0);
  SpaceObject* carrier = InSector(kMainShip, 1);
  SpaceObject* rider = InSector(kMainShip, 0);
  SpaceObject* glider = InSector(kMainShip, 0);
  turner->desiredSpeed = 20000;
  turner->flags |= 0x10;  // an unrelated flag must not matter
  carrier->desiredSpeed = 12000;
  carrier->flags |= 0x200;
  carrier->rotSpeed = {0, 0, 900};
  carrier->speed = 12000;
  b3d::B3DInst* mount = b3d::B3D_InstAlloc(*state.b3d);
  b3d::B3D_InstAddToInst(*state.b3d, mount, carrier->inst);
  foundation::MatrixIdentity(mount->rotation);
  mount->position = {0, 1500, -4000};
  rider->flags |= kObjectOnCarrier;
  rider->carrier = carrier;
  rider->inst2 = mount;
  carrier->inst->position = {100000, 0, 0};
  glider->inst->position = {-100000, 5000, 0};
  glider->flags |= kObjectAutopilot;
  glider->glide = {20000, -8000, 3000};
  glider->desiredSpeed = 5000;
  std::ostringstream out;
  // A clock of its own, separate from the one Frame advances, so the two should not be mixed in
  // one run.
  int32_t now = 0;
  for (int frame = 0; frame <= 600; ++frame) {
    // Changes are made before the frame's passes, so frame 100 already turns at the new rate.
    if (frame == 100) turner->rotSpeed = {6000, 0, 0};
    if (frame == 250) turner->rotSpeed = {0, -3000, 1500};
    if (frame == 350) {
      turner->rotSpeed = {0, 0, 0};
      turner->desiredSpeed = 0;
    }
    if (frame == 300) glider->glide = {-12000, 4000, 0};
    now += 50;
    SetTime(now);
    // The order is that of Frame, and the stored poses depend on it.
    if (SA_IntegrateMotion(state, sector)) SA_FollowCarriers(state, sector);
    SA_RegulateSpeeds(state, sector, 50);
    // Frames 0 to 600 give 13 blocks; frame 0 is printed after its own 50 ms step.
    if (frame % 50 != 0) continue;
    out << "frame " << frame << "\n";
    for (SpaceObject* o : {turner, carrier, rider, glider}) {
      const foundation::Vector3& p = o->inst->position;
      out << "  " << p.x << " " << p.y << " " << p.z << " | " << o->angles[0] << " " << o->angles[1]
          << " " << o->angles[2] << " | " << o->speed << "\n";
    }
  }
  return out.str();
}

TEST_F(Flight, GoldenMotionRuns) {
  const bool simd = foundation::MathSimdEnabled();
  foundation::SetMathSimd(false);
  const std::string run = GoldenRun();
  // The switch outlasts the test, so the old setting is put back before the comparison, where a
  // mismatch could end the test early.
  foundation::SetMathSimd(simd);
  ExpectGoldenRun(std::string(Q7_SPACE_TESTDATA_DIR) + "/motion_golden.txt", run);
}

}  // namespace
}  // namespace space
