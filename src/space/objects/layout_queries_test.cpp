/*
 * Checks the turret, laser and range queries against a fighter and a carrier built from sample
 * type tables. The fixture builds both ships anew for each test and hangs three lasers on the
 * carrier by hand, two in turret 1 and one in turret 0. The state reads its types through a
 * pointer to the fixture's own tables, so a test can edit a record and see the next query answer
 * from it.
 */
#include "space/objects/layout_queries.h"

#include "space/space_engine.h"

#include <gtest/gtest.h>

#include "shell/exit_game.h"
#include "space/objects/space_objects.h"
#include "space/record/type_tables_test_support.h"

namespace space {
namespace {

// The sample's fighter (one cockpit over turret 0: positions 1 and 2) and
// carrier (turret 0: positions 1, 2; turret 1: positions 3, 4), without a
// 3D engine.
class LayoutQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_ = SampleUniverseTables();
    ASSERT_EQ(SA_InitEngine(state_, nullptr), &state_);
    state_.types = &tables_;
    fighter_ = Make(kMainShip, 0);
    carrier_ = Make(kMainShip, 1);
    pulse_ = Install(0, 3);  // pulse laser, step x 0.5 turn, in turret 1
    beam_ = Install(1, 4);   // beam laser, step x 0.25 turn, in turret 1
    Install(2, 1);           // ray laser in turret 0
  }
  // The exit state lives in shell, outside the fixture, so it is reset here to keep one test from
  // affecting the next.
  void TearDown() override {
    SA_FreeState(state_, nullptr);
    shell::ResetExitState();
  }
  SpaceObject* Make(int32_t main, int32_t sub) {
    return SA_GetObjectByID(state_, SA_AllocObject(state_, main, sub));
  }
  // Turns a new laser into a child of the carrier, so carrier_ must be made first. The node leaves
  // the list it is in before it is appended to the carrier's children, because one node cannot be
  // linked into two lists.
  SpaceObject* Install(int32_t sub, int16_t position) {
    SpaceObject* laser = Make(kMainLaser, sub);
    ExtAs<LaserExt>(laser)->position = position;
    foundation::ListRemove(&laser->node);
    foundation::ListAddTail(ChildrenOf(carrier_), &laser->node);
    return laser;
  }

  // Declared before state_, which points to it, so that it is destroyed after the state.
  SpaceTypeTables tables_;
  SAState state_;
  SpaceObject* fighter_ = nullptr;
  SpaceObject* carrier_ = nullptr;
  SpaceObject* pulse_ = nullptr;
  SpaceObject* beam_ = nullptr;
};

// The three queries fail differently. An index beyond the carrier's two cockpits or turrets gives
// -1, 1 and 0 in the order declared below, while a laser in place of a ship gives 0, 1 and 0.
TEST_F(LayoutQueries, AnswersAndTheirOutOfRangeValues) {
  using Query = int32_t (*)(const SAState&, const SpaceObject*, int32_t);
  struct Named {
    const char* name;
    Query query;
  };
  const Named fromCockpit{"SA_GetTurretFromCockpit", SA_GetTurretFromCockpit};
  const Named firstPos{"SA_GetTurretFirstLaserPos", SA_GetTurretFirstLaserPos};
  const Named numLasers{"SA_GetTurretNumLasers", SA_GetTurretNumLasers};
  struct Row {
    Named query;
    SpaceObject* object;
    int32_t index;
    int32_t expected;
  };
  const Row rows[] = {
      {fromCockpit, carrier_, 0, 0},  {fromCockpit, carrier_, 1, 1},
      {fromCockpit, carrier_, 2, -1}, {fromCockpit, carrier_, -1, -1},
      {fromCockpit, pulse_, 0, 0},    {fromCockpit, nullptr, 0, 0},
      {firstPos, carrier_, 1, 3},     {firstPos, fighter_, 0, 1},
      {firstPos, carrier_, 2, 1},     {firstPos, carrier_, -1, 1},
      {firstPos, pulse_, 0, 1},       {numLasers, carrier_, 1, 2},
      {numLasers, fighter_, 0, 2},    {numLasers, fighter_, 1, 0},
      {numLasers, pulse_, 0, 0},      {numLasers, nullptr, 0, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(r.query.query(state_, r.object, r.index), r.expected)
        << r.query.name << "(" << (r.object != nullptr ? r.object->mainType : -1) << ", "
        << r.index << ")";
}

TEST_F(LayoutQueries, LasersInTurretsAndTheirTurningRates) {
  EXPECT_EQ(SA_IsLaserInTurret(state_, pulse_, carrier_, 1), 1);
  EXPECT_EQ(SA_IsLaserInTurret(state_, pulse_, carrier_, 0), 0);
  EXPECT_EQ(SA_IsLaserInTurret(state_, pulse_, carrier_, 2), 0) << "no turret 2";
  EXPECT_EQ(SA_IsLaserInTurret(state_, nullptr, carrier_, 1), 0);
  EXPECT_EQ(SA_IsLaserInTurret(state_, pulse_, pulse_, 1), 0) << "a laser is no ship";
  int32_t x = -1, y = -1;
  EXPECT_EQ(SA_GetTurretRotSteps(state_, carrier_, 1, &x, &y), 1);
  EXPECT_EQ(x, 16384) << "the slower of the pulse (32768) and the beam (16384) laser";
  EXPECT_EQ(y, 16384);
  // Two cases answer 0 with different outputs: a ship's turret without lasers has x at 0x4000, a
  // quarter turn, while an object that is no ship has both steps at 0.
  EXPECT_EQ(SA_GetTurretRotSteps(state_, fighter_, 0, &x, &y), 0) << "no laser installed";
  EXPECT_EQ(x, 0x4000);
  EXPECT_EQ(SA_GetTurretRotSteps(state_, pulse_, 0, &x, &y), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

TEST_F(LayoutQueries, Ranges) {
  EXPECT_EQ(SA_CalcLaserRange(state_, pulse_), 800000) << "400,000 x 2,000 ms / 1000";
  EXPECT_EQ(SA_CalcLaserRange(state_, beam_), 15000) << "30,000 x 500 ms / 1000";
  // This edits the fixture's copy of the bullet type the beam laser fires, so the normal beam
  // range has to be checked before it.
  tables_.records[kMainBullet][1].bullet.speed = 0;
  EXPECT_EQ(SA_CalcLaserRange(state_, beam_), 0) << "a beam of speed 0 reaches nothing";
  EXPECT_EQ(SA_CalcLaserRange(state_, carrier_), 0);
  EXPECT_EQ(SA_CalcLaserRange(state_, nullptr), 0);
  SpaceObject* bullet = Make(kMainBullet, 0);
  EXPECT_EQ(SA_CalcBulletRange(state_, bullet), 800000);
  EXPECT_EQ(SA_CalcBulletRange(state_, pulse_), 0);
  // A laser whose type names a bullet type outside the table.
  tables_.records[kMainLaser][0].laser.bulletType = 99;
  EXPECT_EQ(SA_CalcLaserRange(state_, pulse_), 0);
}

}  // namespace
}  // namespace space
