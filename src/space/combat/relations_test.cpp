/*
 * Checks the relation queries and the enemy searches against small sectors built by hand. Every
 * test makes its own ships, and their groups, hulls, shield charges and places on the x axis
 * decide the outcome. Relations are set one way at a time, so a test can tell whose view of whom
 * counts.
 */
#include "space/combat/relations.h"

#include <gtest/gtest.h>

#include "space/combat/weapons.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

class Relations : public SpaceWorldTest {
 protected:
  // A ship of `group` at (x, 0, 0) in the sector.
  SpaceObject* ShipAt(SpaceObject* sector, int16_t group, int32_t x) {
    SpaceObject* s = Make(kMainShip, 0);
    s->group = group;
    PutInto(s, sector);
    Place(s, x, 0, 0);
    return s;
  }
  void GiveShield(SpaceObject* ship, int32_t charge) {
    SpaceObject* shield = Make(kMainShield, 0);
    ExtAs<ShieldExt>(shield)->charge = charge;
    PutInto(shield, ship);
  }
};

TEST_F(Relations, EnemyOfRuleCountsThoseWhoCountTheShipAsEnemy) {
  SectorObject* sector = MakeSector();
  SpaceObject* me = ShipAt(sector, 1, 0);
  SpaceObject* them = ShipAt(sector, 2, 100);
  SA_SetRelation(them, 1, -1);  // group 2 counts group 1 as enemy
  EXPECT_TRUE(SA_IsNeutralTo(me, them)) << "my masks say neutral";
  EXPECT_FALSE(SA_IsEnemyOf(me, them));
  EXPECT_EQ(SA_CalcRelation(me, them), 0);
  SA_SetEnemyOfFlag(me, 1);
  EXPECT_TRUE(SA_IsEnemyOf(me, them)) << "with the enemy-of flag they are enemies";
  EXPECT_EQ(SA_CalcRelation(me, them), -1);
  // This changes only my view of group 2. Their hostile view of group 1 stays, and with the flag
  // set that is what keeps them enemies.
  SA_SetRelationToGroupOf(me, them, 1);
  EXPECT_TRUE(SA_IsFriendOf(me, them));
  EXPECT_TRUE(SA_IsEnemyOf(me, them)) << "the rule still holds over a friendly mask";
}

TEST_F(Relations, NearestEnemyEdgeCases) {
  SectorObject* sector = MakeSector();
  SpaceObject* me = ShipAt(sector, 1, 0);
  SA_SetRelation(me, 2, -1);
  SpaceObject* far = ShipAt(sector, 2, 5000);
  SpaceObject* atLimit = ShipAt(sector, 2, 3000);
  SpaceObject* friendly = ShipAt(sector, 3, 10);
  SpaceObject* hullless = ShipAt(sector, 2, 20);
  hullless->flags |= kObjectNoHull;
  (void)friendly;
  EXPECT_EQ(SA_NearestEnemy(state_, me, 3000), nullptr) << "an enemy exactly at the limit is not taken";
  EXPECT_EQ(SA_NearestEnemy(state_, me, 3001), atLimit);
  EXPECT_EQ(SA_NearestEnemy(state_, me, 2147483647), atLimit);
  // Lies 3000 away on the other side and enters the sector later, so it equals atLimit's distance
  // without beating it.
  SpaceObject* tie = ShipAt(sector, 2, -3000);
  EXPECT_EQ(SA_NearestEnemy(state_, me, 2147483647), atLimit) << "a tie keeps the earlier one";
  (void)tie;
  (void)far;

  SpaceObject* carrier = Make(kMainShip, 1);
  PutInto(carrier, sector);
  SpaceObject* inHangar = Make(kMainShip, 0);
  inHangar->group = 1;
  // The hangar ship has enemies too, so the null below comes from its container being a ship and
  // not from a lack of targets.
  SA_SetRelation(inHangar, 2, -1);
  PutInto(inHangar, carrier);
  EXPECT_EQ(SA_NearestEnemy(state_, inHangar, 2147483647), nullptr) << "outside a sector";
  EXPECT_EQ(SA_NearestEnemy(state_, nullptr, 1000), nullptr);
}

TEST_F(Relations, NearestEnemyByStrengthTakesTheOpenBand) {
  tables_.records[kMainShield][0].shield.energyMax = 1000;
  SectorObject* sector = MakeSector();
  SpaceObject* me = ShipAt(sector, 1, 0);
  SA_SetRelation(me, 2, -1);
  SpaceObject* weak = ShipAt(sector, 2, 100);
  SpaceObject* strong = ShipAt(sector, 2, 200);
  // A charge of 0x8000 is half of 0x10000, so with energyMax at 1000 it yields 500.
  GiveShield(weak, 0x8000);     // strength 500
  GiveShield(strong, 0x10000);  // strength 1000
  EXPECT_EQ(SA_CalcStrength(state_, strong), 1000);
  // The weak ship is nearer, 100 against 200, but its 500 falls below the band.
  EXPECT_EQ(SA_NearestEnemyByStrength(state_, me, 600, 2000, 1000000), strong);
  EXPECT_EQ(SA_NearestEnemyByStrength(state_, me, 499, 1000, 1000000), weak);
  EXPECT_EQ(SA_NearestEnemyByStrength(state_, me, 500, 1000, 1000000), nullptr)
      << "both bounds are left out";
  EXPECT_EQ(SA_NearestEnemyByStrength(state_, me, 500, 500, 1000000), nullptr) << "lo = hi";
}

TEST_F(Relations, StrongerThan) {
  SectorObject* sector = MakeSector();
  SpaceObject* a = ShipAt(sector, 1, 0);
  SpaceObject* b = ShipAt(sector, 2, 0);
  a->hull = 100;
  b->hull = 1000;
  EXPECT_EQ(SA_IsStrongerThan(state_, a, Make(kMainDock, 0)), 0) << "b no ship";
  // The hulls are the same as in the later case that yields 0, so this 1 can only come from the
  // early return.
  EXPECT_EQ(SA_IsStrongerThan(state_, a, b), 1) << "b does not count a as enemy";
  // Set on b towards a's group, since it is b's view of a that lets the hulls be compared.
  SA_SetRelation(b, 1, -1);
  EXPECT_EQ(SA_IsStrongerThan(state_, a, b), 0) << "1000 / 10 is not below 100";
  a->hull = 101;
  EXPECT_EQ(SA_IsStrongerThan(state_, a, b), 1);
  EXPECT_EQ(SA_IsStrongerThan(state_, Make(kMainDock, 0), b), 1) << "a no ship";
}

}  // namespace
}  // namespace space
