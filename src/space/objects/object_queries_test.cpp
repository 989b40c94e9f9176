/*
 * Tests the object queries and setters on objects made in a shared test world. Most tests write
 * masks, flags, groups or subtypes straight into an object or its extension, ask a question, then
 * change one thing and ask again. Later expectations in a test therefore often rest on what
 * earlier lines left behind, and reordering them can change the answers.
 */
#include "space/objects/object_queries.h"

#include <gtest/gtest.h>

#include "space/space_test_world.h"

namespace space {
namespace {

using ObjectQueries = SpaceWorldTest;

TEST_F(ObjectQueries, RaceRelationTakesTheGroupModulo32) {
  SpaceObject* a = Make(kMainShip, 0);
  SpaceObject* b = Make(kMainShip, 0);
  auto* masks = ExtAs<ShipExt>(a);
  masks->friendMask = 1u << 1;
  masks->enemyMask = 1u << 30;
  struct Case {
    int16_t group;
    int32_t relation;
  };
  // Groups 33 and 65 both reduce to bit 1, the friend bit, and -2 reduces to bit 30, the enemy
  // bit. Group 5 is in neither mask.
  const Case cases[] = {{1, 1}, {33, 1}, {-2, -1}, {30, -1}, {5, 0}, {65, 1}};
  for (const Case& c : cases) {
    b->group = c.group;
    EXPECT_EQ(SA_GetRaceRelation(a, b), c.relation) << "group " << c.group;
  }
  SpaceObject* asteroid = Make(kMainAsteroid, 0);
  EXPECT_EQ(SA_GetRaceRelation(asteroid, b), 0) << "no masks, no relation";
  EXPECT_EQ(SA_GetRaceRelation(nullptr, b), 0);
}

TEST_F(ObjectQueries, AGuidedMissileOfAnotherGroupIsAnEnemyUnlessLaunchedByA) {
  SpaceObject* a = Make(kMainShip, 0);
  SpaceObject* missile = Make(kMainMissile, 0);
  // With every friend bit set, an answer of -1 can come only from the guided-missile rule, not
  // from the masks.
  ExtAs<ShipExt>(a)->friendMask = 0xFFFFFFFFu;
  a->group = 1;
  missile->group = 2;
  missile->flags |= kObjectGuidedMissile;
  EXPECT_EQ(SA_GetRaceRelation(a, missile), -1);
  ExtAs<MissileExt>(missile)->shooter = a;
  EXPECT_EQ(SA_GetRaceRelation(a, missile), 1) << "a's own missile goes by the masks";
  ExtAs<MissileExt>(missile)->shooter = nullptr;
  // The shooter is cleared again first, so that the matching group alone sends the question to the
  // masks.
  missile->group = 1;
  EXPECT_EQ(SA_GetRaceRelation(a, missile), 1) << "same group goes by the masks";
}

TEST_F(ObjectQueries, SetRelationTable) {
  SpaceObject* a = Make(kMainDock, 0);
  a->group = 4;
  auto* s = ExtAs<StationExt>(a);
  struct Case {
    int32_t group, relation;
    uint32_t friends, enemies;
  };
  // The masks are given as whole words: group 3 is 0x8 and group 4, the dock's own, is 0x10.
  const Case cases[] = {
      {3, 1, 0x8, 0},   {3, -7, 0, 0x8}, {3, 0, 0, 0},
      {4, 5, 0x10, 0},  {4, -1, 0x10, 0},  // a's own group always becomes friend
      {35, -1, 0, 0x8},                   // 35 is bit 3
  };
  for (const Case& c : cases) {
    // Both masks start empty in each row, so no row depends on the one before.
    s->friendMask = s->enemyMask = 0;
    SA_SetRelation(a, c.group, c.relation);
    EXPECT_EQ(s->friendMask, c.friends) << c.group << "/" << c.relation;
    EXPECT_EQ(s->enemyMask, c.enemies) << c.group << "/" << c.relation;
  }
  SA_SetRelation(Make(kMainAsteroid, 0), 1, 1);  // no masks: nothing happens
}

TEST_F(ObjectQueries, EnemyOfRuleMakesTheHatedHateBack) {
  SpaceObject* a = Make(kMainShip, 0);
  SpaceObject* b = Make(kMainShip, 0);
  a->group = 1;
  b->group = 2;
  // b hates group 1, which is a's group, while a's own masks stay without an entry for b. Only the
  // enemy-of word set further down can turn a against b.
  ExtAs<ShipExt>(b)->enemyMask = 1u << 1;
  EXPECT_FALSE(SA_IsEnemyOf(a, b)) << "a's masks say neutral";
  EXPECT_EQ(SA_CalcRelation(a, b), 0);
  SA_SetEnemyOfFlag(a, 1);
  EXPECT_TRUE(SA_IsEnemyOf(a, b));
  EXPECT_EQ(SA_CalcRelation(a, b), -1);
  // This direction needs no word: b's own enemy mask already holds a's group.
  EXPECT_TRUE(SA_IsEnemyOf(b, a));
}

TEST_F(ObjectQueries, IgnoreContactCases) {
  SpaceObject* carrier = Make(kMainShip, 1);
  SpaceObject* fighter = Make(kMainShip, 0);
  SpaceObject* station = Make(kMainStation, 0);
  // The landing rule needs this flag on the carrier; being a ship of a carrier type does not set
  // off the rule by itself.
  carrier->flags |= kObjectContainer;
  auto* f = ExtAs<ShipExt>(fighter);
  carrier->group = 1;
  fighter->group = 2;
  EXPECT_TRUE(SA_IgnoreContact(state_, carrier, fighter)) << "neither counts the other as enemy";
  // Bit 2 is the fighter's group. From here on the pair is hostile, so a true answer below must
  // come from the landing rule.
  ExtAs<ShipExt>(carrier)->enemyMask = 1u << 2;
  EXPECT_FALSE(SA_IgnoreContact(state_, carrier, fighter));
  f->commandTarget = carrier;
  for (int16_t course : {5, 28, 30}) {
    f->courseType = course;
    EXPECT_TRUE(SA_IgnoreContact(state_, carrier, fighter)) << "landing course " << course;
    EXPECT_TRUE(SA_IgnoreContact(state_, fighter, carrier)) << "exchanged, course " << course;
  }
  // The target is still the carrier, but course 6 is not one of the three that count, so the enemy
  // test decides again.
  f->courseType = 6;
  EXPECT_FALSE(SA_IgnoreContact(state_, fighter, carrier));
  EXPECT_TRUE(SA_IgnoreContact(state_, station, fighter)) << "a station and a ship";
  // From here on the fighter is the player, and its pairs with the station and the wingman depend
  // on bit 0x8.
  state_.playerObject = fighter;
  EXPECT_FALSE(SA_IgnoreContact(state_, station, fighter)) << "the player bumps into stations";
  fighter->flags2 |= 0x8;
  SpaceObject* wingman = Make(kMainShip, 0);
  // The bit is taken away again so that the wingman is first tried without it; the fighter itself
  // stays the player.
  fighter->flags2 &= ~0x8u;
  EXPECT_FALSE(SA_IgnoreContact(state_, wingman, fighter)) << "the player bumps into ships";
  fighter->flags2 |= 0x8;
  EXPECT_TRUE(SA_IgnoreContact(state_, wingman, fighter))
      << "with flags2 0x8 the player's pairs go by the enemy test";
  EXPECT_TRUE(SA_IgnoreContact(state_, station, fighter))
      << "with flags2 0x8 a station lets the player's ship through like any ship";
}

TEST_F(ObjectQueries, MinorObjectsAndClasses) {
  SpaceObject* smallShip = Make(kMainShip, 2);
  EXPECT_TRUE(SA_IsSmallClass(state_, smallShip));
  EXPECT_FALSE(SA_IsSmallClass(state_, Make(kMainShip, 0)));
  EXPECT_TRUE(SA_IsCarrierClass(state_, Make(kMainShip, 1)));
  EXPECT_TRUE(SA_IsMinorObject(state_, Make(kMainLaser, 0)));
  // Main type 11 lies in the ware range.
  EXPECT_TRUE(SA_IsMinorObject(state_, Make(11, 0)));
  SpaceObject* missile = Make(kMainMissile, 0);
  EXPECT_FALSE(SA_IsMinorObject(state_, missile)) << "a missile without target";
  ExtAs<MissileExt>(missile)->target = smallShip;
  EXPECT_TRUE(SA_IsMinorObject(state_, missile));
  for (int16_t sub : {3, 4, 28, 37}) EXPECT_TRUE(SA_IsMinorObject(state_, Make(kMainSpecial, sub)));
  EXPECT_FALSE(SA_IsMinorObject(state_, Make(kMainSpecial, 5)));
  // Made as an ordinary ship type and then given subtype 50 by hand. That is enough here, because
  // these predicates read the ship's subtype directly and look up no type record for it.
  SpaceObject* fifty = Make(kMainShip, 3);
  fifty->subType = 50;
  EXPECT_TRUE(SA_IsShipSubtype50(fifty));
  EXPECT_TRUE(SA_IsMinorObject(state_, fifty));
  state_.playerObject = fifty;
  EXPECT_FALSE(SA_IsMinorObject(state_, fifty)) << "unless it is the player's";
  // Still the player's object. Subtype 65 is minor only in group 10, and that rule, unlike the one
  // for subtype 50, does not ask whose ship it is.
  fifty->subType = 65;
  EXPECT_FALSE(SA_IsMinorObject(state_, fifty));
  fifty->group = 10;
  EXPECT_TRUE(SA_IsMinorObject(state_, fifty)) << "subtype 64-67 in group 10";
  EXPECT_TRUE(SA_IsContainer(MakeSector()));
  EXPECT_TRUE(SA_IsContainer(Make(kMainGate, 0)));
  EXPECT_FALSE(SA_IsContainer(Make(kMainAsteroid, 0)));
  EXPECT_TRUE(SA_IsStation(Make(kMainFactory, 0)));
  SpaceObject* p = Make(kMainShip, 0);
  p->flags |= kObjectPlayerControl;
  EXPECT_TRUE(SA_IsPlayerSteered(p));
  p->flags |= kObjectAutopilot;
  EXPECT_FALSE(SA_IsPlayerSteered(p));
}

TEST_F(ObjectQueries, TypeValues) {
  EXPECT_EQ(SA_GetTypeMaxHullValue(&tables_, kMainShip, 1), 1) << "max hull 0 answers 1";
  EXPECT_EQ(SA_GetTypeMaxHullValue(&tables_, kMainShip, 0), 1000);
  EXPECT_EQ(SA_GetTypeMaxSpeed(&tables_, kMainShip, 0), 20000);
  EXPECT_EQ(SA_GetTypeMaxSpeed(&tables_, kMainBullet, 0), 50000);
  EXPECT_EQ(SA_GetTypeMaxSpeed(&tables_, kMainMissile, 0), 30000);
  EXPECT_EQ(SA_GetTypeMaxSpeed(&tables_, kMainCamera, 0), 1000000);
  // A subtype outside the table gives 0.
  EXPECT_EQ(SA_GetTypeMaxSpeed(&tables_, kMainShip, 99), 0);
  EXPECT_EQ(SA_GetTypeAcceleration(&tables_, kMainMissile, 0), 6000);
  EXPECT_EQ(SA_GetTypeAcceleration(&tables_, kMainBullet, 0), 0);
  EXPECT_EQ(SA_CalcLaserTypeRange(&tables_, 0), 100000);
  EXPECT_EQ(SA_CalcLaserTypeRange(&tables_, 9), 0);
  // Bullet type 1 uses ammunition and has volume 7; bullet type 0 does not, so it gives 0. Laser
  // type 1 below reaches the same word through its bullet type.
  EXPECT_EQ(SA_GetBulletAmmoWare(&tables_, 1), (16 << 16) | 7);
  EXPECT_EQ(SA_GetBulletAmmoWare(&tables_, 0), 0);
  EXPECT_EQ(SA_GetLaserAmmoWare(&tables_, 1), (16 << 16) | 7);
  EXPECT_EQ(SA_GetObjectTextID(state_, MakeSector()), 882);
  EXPECT_EQ(SA_GetObjectTextID(state_, Make(kMainShip, 0)), 1600);
  SpaceObject* hull = Make(kMainShip, 0);
  EXPECT_EQ(SA_CalcMaxHull(state_, hull), 1000);
  // The flag overrides the type's 1000 without any change to the table.
  hull->flags |= kObjectNoHull;
  EXPECT_EQ(SA_CalcMaxHull(state_, hull), 0);
}

TEST_F(ObjectQueries, ReduceHullStopsAtZeroAndAnswersTheAmount) {
  SpaceObject* ship = Make(kMainShip, 0);
  ship->hull = 300;
  EXPECT_EQ(SA_ReduceHull(ship, 1000), 1000);
  EXPECT_EQ(ship->hull, 0);
  ship->hull = 1000000000;
  // Subtracting -2^31 from 1,000,000,000 would give 3,147,483,648, which is beyond 32 bits.
  EXPECT_EQ(SA_ReduceHull(ship, INT32_MIN), INT32_MIN);
  EXPECT_EQ(ship->hull, INT32_MAX) << "a negative amount saturates instead of wrapping";
  SpaceObject* asteroid = Make(kMainAsteroid, 0);
  const int32_t before = asteroid->hull;
  // The amount comes back even though no hull was taken, so the return value does not tell whether
  // the object was damaged.
  EXPECT_EQ(SA_ReduceHull(asteroid, 10), 10);
  EXPECT_EQ(asteroid->hull, before) << "asteroids take no hull damage here";
}

TEST_F(ObjectQueries, SettersReachInstanceLightAndScene) {
  SpaceObject* sun = Make(kMainSun, 0);
  ASSERT_NE(sun, nullptr);
  SA_SetPos(sun, 1, 2, 3);
  EXPECT_EQ(sun->inst->position, (foundation::Vector3{1, 2, 3}));
  EXPECT_EQ(ExtAs<SunExt>(sun)->light->position, (foundation::Vector3{1, 2, 3}));
  SA_SetRot(sun, 0x4000, 0, 0);
  EXPECT_EQ(sun->angles, (Vec3{0x4000, 0, 0}));
  EXPECT_EQ(ExtAs<SunExt>(sun)->light->rotation, sun->inst->rotation);
  // -65536 is -1.0 in 16.16 fixed point.
  EXPECT_EQ(sun->inst->rotation[6], -65536) << "a quarter yaw points forward along -x";
  SpaceObject* ship = Make(kMainShip, 0);
  ship->glide = {1, 2, 3};
  // One non-zero component is enough to keep the glide.
  SA_SetRotSpeed(ship, 0, 5, 0);
  EXPECT_EQ(ship->glide, (Vec3{1, 2, 3}));
  SA_SetRotSpeed(ship, 0, 0, 0);
  EXPECT_EQ(ship->glide, (Vec3{})) << "a full stop also drops the pending turn";
  SpaceObject* ware = Make(11, 0);
  SA_SetCount(ware, 9);
  EXPECT_EQ(ExtAs<WareExt>(ware)->count, 9);
  SectorObject* sector = MakeSector();
  b3d::B3DScene scene{};
  // The colour is set before any scene is attached. Masking turns 0x1FF into 255 and 256 into 0,
  // and the scene gets these values only when SA_SetSpaceScene links it.
  SA_SetLight(state_, sector, 0x1FF, 256, 3);
  EXPECT_EQ(sector->ambient, (Vec3{255, 0, 3}));
  SA_SetSpaceScene(sector, &scene);
  EXPECT_EQ(scene.ambient[0], 255);
  EXPECT_EQ(scene.ambient[2], 3);
  SpaceObject* dock = Make(kMainDock, 0);
  SA_SetWareID(dock, 77);
  EXPECT_EQ(ExtAs<StationExt>(dock)->wareId, 77);
}

TEST_F(ObjectQueries, VectorArithmetic) {
  // 9 + 16 + 144 is 169, whose root is exactly 13.
  EXPECT_EQ(SA_VecLength(3, 4, 12), 13);
  EXPECT_EQ(SA_VecLength(INT32_MIN, INT32_MIN, INT32_MIN), INT32_MAX) << "saturated";
  EXPECT_EQ(SA_MaxAbs3(-7, 3, 5), 7);
  EXPECT_EQ(SA_MaxAbs3(INT32_MIN, 0, 0), INT32_MAX);
  // The true distance is 2^32 - 1, so it has to saturate.
  EXPECT_EQ(SA_MaxAxisDistance({INT32_MAX, 0, 0}, {INT32_MIN, 0, 0}), INT32_MAX);
  // The axis differences are 1, 15 and 0, and the largest is the answer.
  EXPECT_EQ(SA_MaxAxisDistance({1, 10, 3}, {2, -5, 3}), 15);
  struct Case {
    int32_t c, angle;
  };
  // Besides the two ends and the middle, the cases lie one step outside the valid cosines and at
  // the limits of int32_t, where the range checks must answer before the table is indexed.
  const Case cases[] = {{-65536, 0x8000}, {65536, 0}, {0, 0x4000}, {-65537, 0x8000},
                        {65537, 0},       {INT32_MIN, 0x8000}, {INT32_MAX, 0}};
  for (const Case& c : cases) EXPECT_EQ(SA_AngleFromCos(c.c), c.angle) << c.c;
  const int32_t half = SA_AngleFromCos(32768);  // cos 60 degrees
  // 60 degrees is a sixth of 65536, about 10923; the margin of 2 allows for rounding in the table.
  EXPECT_NEAR(half, 0x2AAA, 2);
  EXPECT_NEAR(SA_AngleFromCos(-32768), 0x5555, 2);
  int32_t x = 0, y = 0;
  // A quarter turn has cosine 0 and sine 1, so (1000, 0) becomes (0, 1000).
  SA_RotatePair(0x4000, 1000, 0, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1000);
}

// Builds a chain of three instances in which only the lowest is set running, so a true answer
// proves that the search passes through the two above it.
TEST_F(ObjectQueries, CutRunningSearchesOnlyThroughTheObjectsCut) {
  SpaceObject* ship = Make(kMainShip, 0);
  ship->cutId = 901;
  b3d::B3DInst* child = b3d::B3D_InstAlloc(*state_.b3d);
  b3d::B3DInst* grandchild = b3d::B3D_InstAlloc(*state_.b3d);
  ASSERT_EQ(b3d::B3D_InstAddToInst(*state_.b3d, child, ship->inst), 1);
  ASSERT_EQ(b3d::B3D_InstAddToInst(*state_.b3d, grandchild, child), 1);
  ship->inst->job.cutId = 901;
  child->job.cutId = 901;
  grandchild->job.cutId = 901;
  grandchild->job.flags = b3d::kJobRunning;
  EXPECT_TRUE(SA_IsCutRunning(ship, ship->inst));
  grandchild->job.flags |= 0x200;
  EXPECT_FALSE(SA_IsCutRunning(ship, ship->inst)) << "finished";
  // The grandchild is set running again, so only the child's different cut can explain the false
  // answer.
  grandchild->job.flags = b3d::kJobRunning;
  child->job.cutId = 5;
  EXPECT_FALSE(SA_IsCutRunning(ship, ship->inst)) << "the search stops at another cut";
}

}  // namespace
}  // namespace space
