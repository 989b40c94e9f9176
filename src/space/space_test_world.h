#pragma once
// A small hand-made universe for the flight, steering and query tests: a
// headless 3D engine, type tables written as records (no files), a clock
// the test drives, and helpers that make objects and put them in sectors.

#include <gtest/gtest.h>

#include <string>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/natives/stand_in.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/random.h"
#include "shell/exit_game.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/objects/space_objects.h"
#include "space/space_engine.h"
#include "space/step/sector_step.h"

namespace space {

// Ship subtypes of the world (class in brackets):
//   0 fighter (1): speed 20,000, acceleration 5,000, steps y 16,384,
//     x 8,192, z 4,096, hull 1,000
//   1 carrier (0): speed 40,000, hull 0 (so 1), steps 1,000 each
//   2 small (64); 3 subtype 50 (class 5); 4 jets (1): engine strength 10
//     at rest, 90 at full speed
// Bullets: 0 plain (speed 50,000, lifetime 2,000), 1 uses ammunition
//   (volume 7), 2 growing (flag 8, lifetime 1,000, speed 4,000), 3 growing
//   with lifetime 0. Lasers: 0 fires bullet 0, 1 fires bullet 1.
// Missiles: 0 speed 30,000, acceleration 6,000. Docks: 0 entry z -1.1,
// approach z -5.0. Sectors: subtypes 0 to 4.
inline SpaceTypeTables TestWorldTables() {
  SpaceTypeTables t;
  auto ship = [](int32_t cls, int32_t speed, int32_t acc, int32_t hull) {
    TypeRecord r{};
    r.body = 10;
    r.gSubType = cls;
    r.textId = 1600;
    r.stepY = 16384;
    r.stepX = 8192;
    r.stepZ = 4096;
    r.ship.maxSpeed = speed;
    r.ship.acceleration = acc;
    r.ship.maxHull = hull;
    r.ship.cut = 0;
    return r;
  };
  auto& ships = t.records[kMainShip];
  ships.push_back(ship(1, 20000, 5000, 1000));
  ships.push_back(ship(0, 40000, 8000, 0));
  ships.back().stepX = ships.back().stepY = ships.back().stepZ = 1000;
  ships.push_back(ship(64, 30000, 9000, 100));
  ships.push_back(ship(5, 10000, 1000, 100));
  ships.push_back(ship(1, 20000, 5000, 1000));
  ships.back().ship.engineRest = 10;
  ships.back().ship.engineFull = 90;
  auto bullet = [](int32_t speed, int32_t lifetime, int32_t flags) {
    TypeRecord r{};
    r.body = 100;
    r.bullet.speed = speed;
    r.bullet.lifetime = lifetime;
    r.bullet.flags = flags;
    r.bullet.flyEffectStrength = 40;
    return r;
  };
  auto& bullets = t.records[kMainBullet];
  bullets.push_back(bullet(50000, 2000, 0));
  bullets.push_back(bullet(50000, 2000, 0x40));
  bullets.back().volume = 7;
  bullets.push_back(bullet(4000, 1000, 8));
  bullets.back().bullet.collisionFactor = 0x10000;
  bullets.push_back(bullet(4000, 0, 8));
  auto& lasers = t.records[kMainLaser];
  lasers.resize(2);
  lasers[0].laser.bulletType = 0;
  lasers[1].laser.bulletType = 1;
  auto& missiles = t.records[kMainMissile];
  missiles.resize(1);
  missiles[0].missile.speed = 30000;
  missiles[0].missile.acceleration = 6000;
  missiles[0].missile.engineStrength = 55;
  missiles[0].textId = 2000;
  t.records[kMainShield].resize(1);
  t.records[kMainSun].resize(1);
  t.records[kMainPlanet].resize(1);
  t.records[kMainDock].resize(1);
  t.records[kMainDock][0].station.engineStrength = 33;
  t.records[kMainDock][0].station.entryZ = -72089;      // -1.1
  t.records[kMainDock][0].station.approachZ = -327680;  // -5.0
  t.records[kMainFactory].resize(1);
  t.records[kMainGate].resize(1);
  t.records[kMainSpecial].resize(40);
  t.records[kMainAsteroid].resize(1);
  t.records[11].resize(1);
  t.records[kMainStation].resize(1);
  InstallBuiltInTypes(t);
  return t;
}

class SpaceWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_ = TestWorldTables();
    ASSERT_NE(b3d::B3D_Create(b3d::B3DHost{}), nullptr);
    ASSERT_EQ(SA_InitEngine(state_, nullptr), &state_);
    state_.types = &tables_;
    state_.clock = &clock_;
    foundation::SeedRandom(1234);
  }
  void TearDown() override {
    SA_FreeState(state_, nullptr);
    b3d::ResetB3DForTests();
    shell::ResetExitState();
  }

  SpaceObject* Make(int32_t main, int32_t sub) {
    return SA_GetObjectByID(state_, SA_AllocObject(state_, main, sub));
  }
  SectorObject* MakeSector(int32_t sub = 1) {
    return static_cast<SectorObject*>(Make(kMainSector, sub));
  }
  // Moves `o` to the end of `container`'s child list.
  static void PutInto(SpaceObject* o, SpaceObject* container) {
    foundation::ListRemove(&o->node);
    foundation::ListAddTail(ChildrenOf(container), &o->node);
    o->container = container;
  }
  static void Place(SpaceObject* o, int32_t x, int32_t y, int32_t z) {
    o->inst->position = {x, y, z};
  }
  // A new object of the type, put into the test's sector (made by the
  // fixture's SetUp) with the given radius, so distances in the tests do
  // not depend on the stand-in bodies' sizes.
  SpaceObject* InSector(int32_t main, int32_t sub, int32_t radius = 1000) {
    EXPECT_NE(sector_, nullptr) << "the fixture makes its sector first";
    SpaceObject* o = Make(main, sub);
    EXPECT_EQ(SA_PutIntoSector(state_, o, sector_), 1);
    o->radius = foundation::Units(radius);
    return o;
  }
  void SetTime(int32_t ms) { clock_.gameClock = ms; }
  // Lets the 3D engine's jobs run on the same game clock (it reads the
  // clock of the configuration it is given).
  void RunJobsOnTheGameClock() { state_.b3d->host.config = &jobsConfig_; }
  // Cut parts made for objects start on their paths, as the game starts
  // them.
  void StartCutPartsOnTheirPaths() {
    state_.bodies.startJob = [](void*, b3d::B3DInst* inst) {
      b3d::B3DEngine* e = b3d::B3DEngineInstance();
      if (const b3d::J3DCut* cut = b3d::J3D_GetCut(*e, inst->job.cutId))
        b3d::jobs::J3D_JobStart(*e, *inst, *cut, inst->job.pathIndex, 0, 0);
    };
  }
  // A frame as the run loop plays it: the clock moves on (the scripts run
  // here, in the game), then every sector steps and the dead are purged.
  void AdvanceClock(int32_t ms) {
    clock_.gameClock = foundation::TimeAdd(ms, clock_.gameClock);
    clock_.frameDelay = ms;
  }
  void StepAndPurge() {
    SA_StepAllSectors(state_);
    SA_PurgeAllDead(state_);
  }

  SpaceTypeTables tables_;
  SAState state_;
  SectorObject* sector_ = nullptr;
  foundation::GeneralConfig jobsConfig_{};
  foundation::Clock& clock_ = jobsConfig_.clock;
};

}  // namespace space
