/*
 * Tests ship weapons against a small hand-filled world: recharge and drain of energy, sums and
 * setters, range tests, gun frames, aim points and the turning of turrets. The fixture describes
 * one ship type with two turrets and replaces the laser mount lookup and the waiter callback with
 * lambdas, so the geometry is known and ended commands land in a list. A test typically builds a
 * ship, installs parts, sets frame length and clock, calls the combat code and reads the result
 * back from the object's extension. Clock and frame delay have to be set before a step, because
 * gains, drains and turns scale with the frame and holds are compared with the time.
 */
#include "space/combat/weapons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "b3d/bodies/body.h"
#include "b3d/cuts/cut.h"
#include "q7body.h"
#include "q7cut.h"
#include "space/objects/object_queries.h"
#include "space/record/body_tables.h"
#include "space/space_test_world.h"

namespace space {
namespace {

// One in 16.16 fixed point. It serves as a full charge of a laser or shield and as the length of a
// unit direction, so a charge of 0x8000 is one half.
constexpr int32_t kOne = 0x10000;

class Weapons : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    // Ship 0: turret 0 (position 0) and a side turret 1 (position 1), each
    // with one mount on the ship's own instance; cockpit 1 sits in turret 1.
    ShipType& ship = tables_.records[kMainShip][0].ship;
    ship.turretCount = 2;
    for (int32_t t = 0; t < 2; ++t) {
      TurretEntry& turret = ship.turrets[static_cast<size_t>(t)];
      turret.firstPos = t;
      turret.count = 1;
      turret.mountCount = 1;
      // Body 10 and path 0 are the values ArmedShip gives the ship's own instance, which ties the
      // mount to it.
      turret.mounts[0] = MountEntry{t, 1, 10, 0, -1, -1};
    }
    ship.cockpitCount = 2;
    ship.cockpits[0].turret = 0;
    ship.cockpits[1].turret = 1;
    auto& lasers = tables_.records[kMainLaser];
    lasers[0].laser.energyMax = 1000;
    lasers[1].laser.energyMax = 2000;
    // At 16384 units a second a turret turns 16384 x 100 / 1000 = 1638 units in a 100 ms frame;
    // 65536 units are a full turn.
    lasers[0].stepX = lasers[0].stepY = 16384;
    lasers[1].stepX = lasers[1].stepY = 16384;
    tables_.records[kMainShield][0].shield.energyMax = 5000;
    // Every body has one laser mount at its origin, pointing along +z.
    state_.bodies.laserMount = [](void*, int32_t, int32_t j, Vec3* p, Vec3* d) {
      if (j != 0) return false;
      *p = {0, 0, 0};
      *d = {0, 0, kOne};
      return true;
    };
    // The callback folds a cookie and its result into one number, cookie x 100 + value, so cookie
    // 7 ending with 13 is stored as 713. This is unambiguous as long as values stay below 100.
    state_.waiters.context = &completed_;
    state_.waiters.complete = [](void* c, int32_t, int32_t cookie, int32_t value) {
      static_cast<std::vector<int32_t>*>(c)->push_back(cookie * 100 + value);
    };
  }

  SpaceObject* Install(SpaceObject* ship, int16_t main, int16_t sub) {
    SpaceObject* part = Make(main, sub);
    PutInto(part, ship);
    return part;
  }
  // The position ties a laser to a turret: by the table in SetUp, position 0 belongs to turret 0
  // and position 1 to turret 1. The subtype picks capacity and turning steps, and energy is a
  // 16.16 share of that capacity, not an amount.
  SpaceObject* Laser(SpaceObject* ship, int16_t sub, int16_t position, int32_t energy = kOne) {
    SpaceObject* laser = Install(ship, kMainLaser, sub);
    ExtAs<LaserExt>(laser)->position = position;
    ExtAs<LaserExt>(laser)->energy = energy;
    return laser;
  }
  SpaceObject* Shield(SpaceObject* ship, int32_t charge) {
    SpaceObject* shield = Install(ship, kMainShield, 0);
    ExtAs<ShieldExt>(shield)->charge = charge;
    return shield;
  }
  // A ship of subtype 0 in a sector whose instance plays the mounts' cut.
  SpaceObject* ArmedShip(SpaceObject* sector) {
    SpaceObject* ship = Make(kMainShip, 0);
    PutInto(ship, sector);
    // The ship and its instance's job carry the same cut number. TurretPartsFollowTheAim changes
    // the ship's to 777 and gives its gun part that number for the same reason.
    ship->cutId = 901;
    ship->inst->job.cutId = 901;
    ship->inst->job.pathIndex = 0;
    ship->inst->bodyId = 10;
    return ship;
  }

  std::vector<int32_t> completed_;
};

// The gain of a frame is rate x frame delay / 1000. The laser gets 10 x 50 / 1000 = 0, raised to
// 1, so a slow rate still fills up on short frames. The shield gets 65536 x 50 / 1000 = 3276;
// 65000 plus that is 68276 and is cut to 65536.
TEST_F(Weapons, RechargeGainsAtLeastOneUnitAndStopsAtFull) {
  tables_.records[kMainLaser][0].laser.rechargeRate = 10;
  tables_.records[kMainShield][0].shield.rechargeRate = 65536;  // full in a second
  SpaceObject* ship = Make(kMainShip, 0);
  SpaceObject* laser = Laser(ship, 0, 0, 65530);
  SpaceObject* shield = Shield(ship, 65000);
  SpaceObject* held = Shield(ship, 0);
  clock_.frameDelay = 50;
  SetTime(1000);
  ExtAs<ShieldExt>(held)->holdTime = 1050;
  SA_UpdateEnergy(state_, ship);
  EXPECT_EQ(ExtAs<LaserExt>(laser)->energy, 65531) << "the minimum of 1";
  EXPECT_EQ(ExtAs<ShieldExt>(shield)->charge, 65536) << "never past full";
  EXPECT_EQ(ExtAs<ShieldExt>(held)->charge, 0) << "held until its time";
  // The hold ends at the very time it names: the step at 1050 clears holdTime and already adds the
  // first 3276.
  SetTime(1050);
  SA_UpdateEnergy(state_, ship);
  EXPECT_EQ(ExtAs<ShieldExt>(held)->holdTime, 0);
  EXPECT_EQ(ExtAs<ShieldExt>(held)->charge, 3276);
}

// At twice the maximum speed a 100 ms frame takes 655 from each shield, leaving 64881. A shield
// that cannot give that much keeps one unit, and the smaller drain then applies to the shields
// after it: a charge of 101 gives 100, so the next one also loses 100 and ends at 65436. A charge
// of 1 gives nothing and so spares what follows, which makes the order of installation matter.
TEST_F(Weapons, OverspeedDrainsShieldsButNeverEmptiesThem) {
  struct Case {
    const char* what;
    int32_t maxSpeed, speed;
    std::vector<int32_t> before, after;
  } cases[] = {
      {"twice the maximum for 100 ms", 20000, 40000, {65536, 65536}, {64881, 64881}},
      {"at the maximum", 20000, 20000, {65536}, {65536}},
      {"a single unit caps the drain of later shields", 20000, 40000, {0, 1, 65536}, {0, 1, 65536}},
      {"a small charge caps the rest", 20000, 40000, {101, 65536}, {1, 65436}},
      {"maximum speed 0 drains nothing", 0, 40000, {65536}, {65536}},
  };
  clock_.frameDelay = 100;
  for (const Case& c : cases) {
    tables_.records[kMainShip][0].ship.maxSpeed = c.maxSpeed;
    SpaceObject* ship = Make(kMainShip, 0);
    PutInto(ship, MakeSector());
    ship->speed = c.speed;
    std::vector<SpaceObject*> shields;
    for (int32_t charge : c.before) {
      shields.push_back(Shield(ship, charge));
      ExtAs<ShieldExt>(shields.back())->holdTime = 999'999;  // no recharge this frame
    }
    SA_UpdateEnergy(state_, ship);
    for (size_t i = 0; i < shields.size(); ++i)
      EXPECT_EQ(ExtAs<ShieldExt>(shields[i])->charge, c.after[i]) << c.what << ", shield " << i;
  }
}

// An amount is capacity x charge / 65536: the type 0 laser at 0x8000 counts 500, while the empty
// type 1 laser adds only to the maximum of 3000. The setters take an amount for the whole group,
// clamp it between 0 and the capacity and return what they set.
TEST_F(Weapons, SumsAndSetters) {
  SpaceObject* ship = Make(kMainShip, 0);
  Laser(ship, 0, 0, 0x8000);
  Laser(ship, 1, 1, 0);
  SpaceObject* shield = Shield(ship, kOne);
  EXPECT_EQ(SA_CalcMaxLaserEnergy(state_, ship), 3000);
  EXPECT_EQ(SA_CalcLaserEnergy(state_, ship), 500);
  EXPECT_EQ(SA_CalcTurretMaxLaserEnergy(state_, ship, 1), 2000);
  EXPECT_EQ(SA_CalcTurretLaserEnergy(state_, ship, 0), 500);
  EXPECT_EQ(SA_CalcTurretLaserEnergy(state_, ship, 2), 0) << "a turret the type lacks";
  EXPECT_EQ(SA_SetLaserEnergy(state_, ship, 10'000'000), 3000);
  EXPECT_EQ(SA_CalcLaserEnergy(state_, ship), 3000) << "every laser full";
  // 500 of turret 1's 2000 is a charge of 0x4000, which reads back as exactly 500.
  EXPECT_EQ(SA_SetTurretLaserEnergy(state_, ship, 500, 1), 500);
  EXPECT_EQ(SA_CalcTurretLaserEnergy(state_, ship, 1), 500);
  EXPECT_EQ(SA_SetLaserEnergy(state_, ship, -7), 0) << "no negative charge";
  EXPECT_EQ(SA_CalcLaserEnergy(state_, ship), 0);
  SA_ReloadLasers(ship);
  EXPECT_EQ(SA_CalcLaserEnergy(state_, ship), 3000);

  EXPECT_EQ(SA_CalcShield(state_, ship), 5000);
  // While the flag is set the shield counts as 0, so strength, the sum of laser and shield energy,
  // is 3000 + 0. Once it is cleared, 2500 of 5000 is stored as 0x8000 and strength becomes 3000 +
  // 2500 = 5500.
  ship->flags |= kObjectShieldZero;
  EXPECT_EQ(SA_CalcShield(state_, ship), 0) << "flag 0x20000000";
  EXPECT_EQ(SA_CalcMaxShield(state_, ship), 5000) << "the capacity stays";
  EXPECT_EQ(SA_CalcStrength(state_, ship), 3000);
  ship->flags &= ~kObjectShieldZero;
  EXPECT_EQ(SA_SetShieldEnergy(state_, ship, 2500), 2500);
  EXPECT_EQ(ExtAs<ShieldExt>(shield)->charge, 0x8000);
  EXPECT_EQ(SA_CalcStrength(state_, ship), 5500);

  // Without parts the capacity is 0, and working out a charge as amount / capacity would divide by
  // zero; the setters have to return 0 instead.
  SpaceObject* bare = Make(kMainShip, 0);
  EXPECT_EQ(SA_SetLaserEnergy(state_, bare, 100), 0) << "zero capacity";
  EXPECT_EQ(SA_SetShieldEnergy(state_, bare, 100), 0);
  EXPECT_EQ(SA_SetLaserEnergy(state_, Make(kMainSun, 0), 100), 0) << "no container";
}

// Maximum and current value agree for bodies such as suns and stations, while a loose laser and
// main type 11 report a maximum but a current value of 0. A loose shield answers with its type's
// 5000 from SetUp.
TEST_F(Weapons, ShieldValuesByKind) {
  struct Case {
    int16_t main, sub;
    int32_t max, current;
  } cases[] = {
      {kMainSun, 0, 10'000'000, 10'000'000}, {kMainPlanet, 0, 10'000'000, 10'000'000},
      {kMainStation, 0, 100'000, 100'000},   {kMainSpecial, 3, 0, 0},
      {kMainSpecial, 5, 100, 100},           {kMainAsteroid, 0, 0, 0},
      {kMainShield, 0, 5000, 5000},          {kMainLaser, 0, 100, 0},
      {11, 0, 500, 0},
  };
  for (const Case& c : cases) {
    SpaceObject* o = Make(c.main, c.sub);
    ASSERT_NE(o, nullptr) << c.main;
    // ExtAs gives null when the object has no such extension, so rows of other kinds pass by this
    // line.
    if (auto* laser = ExtAs<LaserExt>(o)) laser->count = 1;
    EXPECT_EQ(SA_CalcMaxShield(state_, o), c.max) << "main " << c.main << " sub " << c.sub;
    EXPECT_EQ(SA_CalcShield(state_, o), c.current) << "main " << c.main << " sub " << c.sub;
  }
  EXPECT_EQ(SA_CalcShield(state_, nullptr), 0);
}

// The result is a grade: 0 for no, 1 for in range but outside the turret's cone, 2 for inside the
// cone, and 3 when the given direction also faces the target. Grade 1 is reported only if flag
// 0x10 asks for it, and grade 3 needs both flag 4 and a direction. At 45 degrees turret 0 fails
// the cone test and side turret 1 passes it.
TEST_F(Weapons, RangeTestByConeTurretAndDistance) {
  // With these values the reach is 2,220,000, and that distance itself still counts as in range;
  // one unit more gives 0 even with flag 0x10.
  tables_.records[kMainBullet][0].bullet.speed = 2'300'000;
  tables_.records[kMainBullet][0].bullet.lifetime = 1000;
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = ArmedShip(sector);
  Laser(ship, 0, 0);
  Laser(ship, 0, 1);
  SpaceObject* target = Make(kMainShip, 0);
  PutInto(target, sector);
  const Vec3 ahead{0, 0, kOne};
  struct Case {
    const char* what;
    int32_t x, z, turret, flags;
    bool withDirection;
    int32_t result;
  } cases[] = {
      {"45 degrees, turret 0, in range only", 1'000'000, 1'000'000, 0, 0x10, false, 1},
      {"45 degrees, turret 0, not asked", 1'000'000, 1'000'000, 0, 0, false, 0},
      {"45 degrees, side turret", 1'000'000, 1'000'000, 1, 0, false, 2},
      {"ahead, turret 0", 0, 1'000'000, 0, 0, false, 2},
      {"ahead and facing", 0, 1'000'000, 0, 4, true, 3},
      {"facing not asked", 0, 1'000'000, 0, 0, true, 2},
      {"exactly at the reach", 0, 2'220'000, 0, 0, false, 2},
      {"one beyond", 0, 2'220'001, 0, 0x10, false, 0},
      {"turret out of range", 0, 1000, 2, 0x10, false, 0},
      {"negative turret", 0, 1000, -1, 0x10, false, 0},
  };
  for (const Case& c : cases) {
    Place(target, c.x, 0, c.z);
    EXPECT_EQ(SA_IsTargetInTurretRange(state_, ship, target, c.turret, c.flags,
                                       c.withDirection ? &ahead : nullptr),
              c.result)
        << c.what;
  }
  Place(target, 0, 0, 1000);
  // At 1000 straight ahead the target would pass both distance and cone, so the 0 can only come
  // from the different sector.
  PutInto(target, MakeSector());
  EXPECT_EQ(SA_IsTargetInTurretRange(state_, ship, target, 0, 0x10, nullptr), 0)
      << "another sector";
  GunFrame gun;
  ASSERT_TRUE(SA_GetGunFrame(state_, ship, 1, 1, &gun));
  EXPECT_EQ(gun.direction, (Vec3{0, 0, kOne}));
  EXPECT_FALSE(SA_GetGunFrame(state_, ship, 1, 0, &gun)) << "position 0 is not in turret 1";
}

// Laser markers are fractions of the body's size (16.16 of a unit), while
// the simulation's positions are whole units: a marker half the size out on
// a body 200 units large puts the gun 100 units out.
TEST_F(Weapons, AGunSitsAtItsMarkerTimesTheBodysSizeInWholeUnits) {
  // Replaces the fixture's mount at the origin, which would give offset 0 at any size. Here 1/2 x
  // 200 = 100 and 1/4 x 200 = 50.
  state_.bodies.laserMount = [](void*, int32_t, int32_t j, Vec3* p, Vec3* d) {
    if (j != 0) return false;
    *p = {kOne / 2, 0, kOne / 4};
    *d = {0, 0, kOne};
    return true;
  };
  SpaceObject* ship = ArmedShip(MakeSector());
  // Follows the first child at each level and sizes each instance on that chain. The cast relies
  // on the list node lying at the start of an instance, and isEnd has to be asked first, because
  // the end of a list is no instance.
  for (b3d::B3DInst* n = ship->inst; n != nullptr;) {
    n->size = foundation::Units(200);
    foundation::ListNode* c = n->children.head();
    n = foundation::ListHead::isEnd(c) ? nullptr : reinterpret_cast<b3d::B3DInst*>(c);
  }
  GunFrame gun;
  ASSERT_TRUE(SA_GetGunFrame(state_, ship, 1, 1, &gun));
  EXPECT_EQ(gun.offset, (Vec3{100, 0, 50}));
}

// The direction is the vector to the target scaled to 16.16 and truncated: (0, 300, 400) has
// length 500, so 0.6 x 65536 gives 39321 and 0.8 x 65536 gives 52428. The last call shows that a
// dock gets 0 instead of an aim point.
TEST_F(Weapons, AimPointWithoutPlainBulletsIsTheTarget) {
  tables_.records[kMainBullet][0].bullet.flags = 2;  // a beam: no lead
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = ArmedShip(sector);
  Laser(ship, 0, 0);
  SpaceObject* target = Make(kMainShip, 0);
  PutInto(target, sector);
  Place(target, 0, 300, 400);
  Vec3 dir{}, point{};
  EXPECT_EQ(SA_GetTurretAimPoint(state_, &dir, ship, 0, target, Vec3{0, 0, 0}, &point), 1);
  EXPECT_EQ(point, (Vec3{0, 300, 400}));
  EXPECT_EQ(dir, (Vec3{0, 39321, 52428}));
  EXPECT_EQ(SA_GetTurretAimPoint(state_, &dir, Make(kMainDock, 0), 0, target, Vec3{}, &point), 0);
}

// The angles taken over at 5000 still hold at 15000, exactly ten seconds later. From 15100 on the
// turret turns back by 1638 a frame: four frames bring 8000 down to 1448, and the fifth stops at 0
// instead of going on to -190. The pitch of -3000 needs only two.
TEST_F(Weapons, PlayerTurretHoldsTenSecondsThenTurnsBack) {
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = ArmedShip(sector);
  Laser(ship, 0, 1);
  struct Hook {
    CockpitView view;
    bool on = true;
  } hook;
  hook.view = CockpitView{ship, 1, 1, 8000, -3000};
  state_.cockpit.context = &hook;
  // The view is filled in even when the hook is off, so the return value alone tells whether a
  // player is aiming.
  state_.cockpit.findCockpit = [](void* c, CockpitView* v) {
    auto* h = static_cast<Hook*>(c);
    *v = h->view;
    return h->on;
  };
  clock_.frameDelay = 100;
  SetTime(5000);
  SA_TrackTurrets(state_, ship);
  const TurretState& ts = ExtAs<ShipExt>(ship)->turrets[1];
  EXPECT_EQ(ts.state, (std::array<int32_t, 4>{8000, -3000, 8000, -3000})) << "the player's aim";
  hook.on = false;
  SetTime(15000);
  SA_TrackTurrets(state_, ship);
  EXPECT_EQ(ts.state[0], 8000) << "held for 10 s";
  int frames = 0;
  // The limit of 100 frames ends the loop should the turret fail to come to rest.
  for (int32_t now = 15100; ts.state[0] != 0 && frames < 100; now += 100, ++frames) {
    SetTime(now);
    SA_TrackTurrets(state_, ship);
    EXPECT_GE(ts.state[0], 0) << "never past rest";
  }
  EXPECT_EQ(frames, 5) << "1638 units a 100 ms frame";
  EXPECT_EQ(ts.state[1], 0);
  EXPECT_EQ(ExtAs<ShipExt>(ship)->turrets[0].state, (std::array<int32_t, 4>{})) << "turret 0 never turns";
}

// A turret's angle a is its yaw and b its pitch: a laser with step y 3,000
// and step x 1,000 brings a back to rest by 300 and b by 100 a 100 ms frame.
TEST_F(Weapons, ASideTurretYawsByStepYAndPitchesByStepX) {
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = ArmedShip(sector);
  tables_.records[kMainLaser][1].stepY = 3000;
  tables_.records[kMainLaser][1].stepX = 1000;
  Laser(ship, 1, 1);
  TurretState& ts = ExtAs<ShipExt>(ship)->turrets[1];
  // Both angles start equal so that the steps tell the axes apart: with the axes swapped the
  // result would be 800 and 600.
  ts.state = {900, 900, 0, 0};
  ts.holdTime = 1000;
  clock_.frameDelay = 100;
  SetTime(900);
  SA_TrackTurrets(state_, ship);
  EXPECT_EQ(ts.state[0], 600) << "yaw at step y";
  EXPECT_EQ(ts.state[1], 800) << "pitch at step x";
}

// Turret 1 cannot aim at a target behind the ship, so it stays at rest and the command keeps
// waiting until time2, then ends with 13. The last step of the loop, at 3900, must still report
// nothing.
TEST_F(Weapons, TurretCommandAtATargetBehindEndsWith13) {
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = ArmedShip(sector);
  Laser(ship, 0, 1);
  SpaceObject* behind = Make(kMainShip, 0);
  PutInto(behind, sector);
  Place(behind, 0, 0, -50000);
  TurretState& ts = ExtAs<ShipExt>(ship)->turrets[1];
  ts.waiterEngine = 8;
  ts.waiterCookie = 7;
  ts.target = behind;
  ts.time1 = 1000;
  ts.time2 = 4000;
  clock_.frameDelay = 100;
  for (int32_t now = 1000; now < 4000; now += 100) {
    SetTime(now);
    SA_TrackTurrets(state_, ship);
  }
  EXPECT_TRUE(completed_.empty()) << "nothing before time 2";
  EXPECT_EQ(ts.state[0], 0);
  EXPECT_EQ(ts.state[1], 0);
  SetTime(4000);
  SA_TrackTurrets(state_, ship);
  EXPECT_EQ(completed_, (std::vector<int32_t>{713}));

  completed_.clear();
  // The turret's target is still this object, so moving it to the front is enough; only the waiter
  // and time2 are set again. The yaw needed is about 31 degrees or 5640 units, some four frames at
  // 1638 each, long before time2, and the command ends with 1.
  Place(behind, 30000, 0, 50000);
  ts.waiterEngine = 8;
  ts.waiterCookie = 9;
  ts.time2 = 20000;
  for (int32_t now = 4100; now < 8000 && completed_.empty(); now += 100) {
    SetTime(now);
    SA_TrackTurrets(state_, ship);
  }
  EXPECT_EQ(completed_, (std::vector<int32_t>{901})) << "aimed";
  EXPECT_NE(ts.state[0], 0);

  // Without a target the waiting command ends with 3 at the next step, although the clock has not
  // moved on.
  ts.waiterEngine = 8;
  ts.waiterCookie = 2;
  ts.target = nullptr;
  SA_TrackTurrets(state_, ship);
  EXPECT_EQ(completed_.back(), 203) << "no target";
}

// A turret part turned by the aim points where the aim does: a part on
// yaw and pitch within a quarter turn each way (beyond it, held at the
// quarter turn), a roll gimbal with pitch anywhere off the straight axis.
TEST(TurretPartAim, TurnsThePartsForwardAxisOntoTheAim) {
  // A part's forward axis is the third row of its matrix, elements 6 to 8.
  auto forward = [](const foundation::Matrix3& m) { return Vec3{m[6], m[7], m[8]}; };
  auto unit = [](double x, double y, double z) {
    const double l = std::sqrt(x * x + y * y + z * z);
    return Vec3{static_cast<int32_t>(std::lround(x / l * 65536)),
                static_cast<int32_t>(std::lround(y / l * 65536)),
                static_cast<int32_t>(std::lround(z / l * 65536))};
  };
  // 400 of 65536 allows about 0.6 percent of error on each axis for fixed-point rounding.
  auto near = [](const Vec3& a, const Vec3& b) {
    for (size_t i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > 400) return false;
    return true;
  };
  const Vec3 aims[] = {unit(0, 0, 1), unit(1, 0, 1), unit(-1, 0.5, 1), unit(0.3, -1, 1),
                       unit(1, 1, 0.2)};
  for (const Vec3& w : aims) {
    SCOPED_TRACE(::testing::Message() << w[0] << " " << w[1] << " " << w[2]);
    // Rolling brings the pitch plane round to the side of the aim, and pitch then tilts within it.
    // That is why this pair reaches even (1, 1, 0.2), which lies almost sideways.
    EXPECT_TRUE(near(forward(SA_TurretPartAim(w, kAimRollGimbal | kAimPitch)), w));
    if (w[2] > std::abs(w[0]) && w[2] > std::abs(w[1])) {
      EXPECT_TRUE(near(forward(SA_TurretPartAim(w, kAimYaw | kAimPitch)), w));
    }
  }
  // The gimbal tilts a quarter turn at most: an aim behind gets the part
  // pointing sideways towards it.
  EXPECT_TRUE(near(forward(SA_TurretPartAim(unit(-1, -1, -0.5), kAimRollGimbal | kAimPitch)),
                   unit(-1, -1, 0)));
  // On the straight axis the aim has no sideways part from which a roll angle could be taken, so
  // the part must stay as it is and not jump to an arbitrary roll.
  foundation::Matrix3 identity;
  foundation::MatrixIdentity(identity);
  EXPECT_EQ(SA_TurretPartAim(unit(0, 0, 1), kAimRollGimbal | kAimPitch), identity)
      << "straight ahead: no turn";
  EXPECT_EQ(SA_TurretPartAim(unit(0, 0, -1), kAimRollGimbal | kAimPitch), identity)
      << "straight behind: no turn";
  // Yaw alone follows only the side of the aim, at most a quarter turn.
  const Vec3 yawed = forward(SA_TurretPartAim(unit(1, 1, 1), kAimYaw));
  EXPECT_EQ(yawed[1], 0);
  EXPECT_TRUE(near(yawed, unit(1, 0, 1)));
  EXPECT_TRUE(near(forward(SA_TurretPartAim(unit(1, 0, -1), kAimYaw)), unit(1, 0, 0)))
      << "behind to the side: held at the quarter turn";
}

// The side turret's gun body 91 turns its parts 90 (yaw) and 89 (yaw and
// pitch) towards the turret's aim every step, from the rest the parts' cut
// jobs give them; a gun without a loaded sub-cut turns nothing.
TEST_F(Weapons, TurretPartsFollowTheAim) {
  b3d::B3DEngine& e = *b3d::B3DEngineInstance();
  const std::vector<uint8_t> cube = q7body::WriteBob(q7body::Cube());
  ASSERT_NE(b3d::B3D_LoadBodyBinary(e, 303, cube.data(), cube.data() + cube.size()), nullptr);
  MountEntry& mount = tables_.records[kMainShip][0].ship.turrets[1].mounts[0];
  // The gun is body 91 on path 5 and its laser mount body 303 on path 1. The instances built below
  // carry the same pairs.
  mount = MountEntry{1, 1, 91, 5, 303, 1};
  SpaceObject* sector = MakeSector();
  SpaceObject* ship = ArmedShip(sector);
  ship->cutId = 777;
  // Makes an instance with the body, cut and path that identify it and hangs it below its parent.
  // The tree becomes the ship, gun 91 under it, and three parts of sub-cut 4290 under the gun.
  auto part = [&](b3d::B3DInst* parent, int32_t body, int32_t cut, int32_t path) {
    b3d::B3DInst* n = b3d::B3D_InstAlloc(e);
    n->bodyId = body;
    n->job.cutId = cut;
    n->job.pathIndex = path;
    EXPECT_EQ(b3d::B3D_InstAddToInst(e, n, parent), 1);
    return n;
  };
  b3d::B3DInst* base = part(ship->inst, 91, 777, 5);
  b3d::B3DInst* yaw = part(base, 90, 4290, 2);
  b3d::B3DInst* both = part(base, 89, 4290, 3);
  part(base, 303, 4290, 1);  // the laser mount on the sub-cut
  yaw->job.rotation[2] = 0x2000;  // its rest: rolled an eighth of a turn
  TurretState& ts = ExtAs<ShipExt>(ship)->turrets[1];
  ts.state = {0x1000, -0x800, 0x1000, -0x800};
  // The hold outlasts both steps and the two pairs of angles are equal, so the aim stays put and
  // the calls differ only in whether cut 4290 is loaded.
  ts.holdTime = 100000;
  clock_.frameDelay = 10;
  SetTime(1000);
  foundation::Matrix3 untouched;
  yaw->rotation = both->rotation = untouched;
  SA_TrackTurrets(state_, ship);
  EXPECT_EQ(yaw->rotation, untouched) << "no sub-cut 4290 yet";

  q7cut::Cut c;
  // The order has to fit the pathIndex of the parts above: 303 lands on path 1, 90 on path 2 and
  // 89 on path 3.
  for (int32_t body : {91, 303, 90, 89}) {
    q7cut::Path p;
    p.serial = static_cast<int32_t>(c.paths.size());
    p.body = body;
    c.paths.push_back(p);
  }
  const std::vector<uint8_t> bytes = q7cut::WriteCutBinary(c);
  ASSERT_NE(b3d::J3D_ReadCutBinary(e, 4290, bytes.data(), bytes.size()), nullptr);
  SA_TrackTurrets(state_, ship);
  foundation::Matrix3 rest, aimYaw, expectYaw;
  foundation::MatrixFromAngles(rest, 0, 0, 0x2000);
  foundation::MatrixFromAngles(aimYaw, 0x1000, 0, 0);
  // The order of the factors matters, since a roll and a yaw do not commute. This part takes no
  // pitch, so only the yaw of 0x1000 goes into the expected matrix.
  foundation::MatrixMultiply(rest, aimYaw, expectYaw);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(yaw->rotation[i], expectYaw[i], 16) << "its rest, then the aim's yaw";
  foundation::Matrix3 aim;
  foundation::MatrixFromAngles(aim, 0x1000, -0x800, 0);
  // This part has no rest rotation of its own, so its forward row is compared directly with that
  // of the turret's yaw and pitch.
  const Vec3 f{both->rotation[6], both->rotation[7], both->rotation[8]};
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(f[i], aim[6 + static_cast<int>(i)], 64) << i;
}

}  // namespace
}  // namespace space
