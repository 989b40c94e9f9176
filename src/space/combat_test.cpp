/*
 * Tests how damage runs through an object: shields take it first, what they let through wears down
 * the hull, and shake, destruction and sound are reported through hooks. The fixture points these
 * hooks at one list, so a test can check what was reported and in which order. Objects go into a
 * shared sector and are hit or killed by a direct call, without any flight of bullets. The list
 * has to be cleared between hits whose entries are checked by index.
 */
#include "space/combat.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "b3d/records.h"
#include "space/containers.h"
#include "space/cut_instances.h"
#include "space/space_test_world.h"

namespace space {
namespace {

// One hook call. The last number is the shake level or the id of the source or killer, with 0
// where there is none, so calls of different hooks compare with one operator.
struct Shown {
  std::string what;
  int32_t target, other;
  bool operator==(const Shown&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.what << "(" << s.target << ", " << s.other << ")";
  }
};

class Combat : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    state_.effectsOn = 1;
    tables_.records[kMainShield].resize(3);
    tables_.records[kMainShield][0].shield.energyMax = 1000;
    tables_.records[kMainShield][1].shield.energyMax = 750;
    // Capacity 0 provides the case in which a charge cannot be worked out by dividing by the
    // capacity.
    tables_.records[kMainShield][2].shield.energyMax = 0;
    tables_.records[kMainBullet][0].bullet.shieldDamage = 1000;
    tables_.records[kMainBullet][0].bullet.hullDamage = 400;
    state_.cockpit.context = this;
    state_.cockpit.startHitShake = [](void* c, SpaceObject* ship, int32_t level) {
      static_cast<Combat*>(c)->shown_.push_back({"shake", ship->id, level});
    };
    state_.combat.context = this;
    state_.combat.impact = [](void* c, SpaceObject* t, SpaceObject* s) {
      static_cast<Combat*>(c)->shown_.push_back({"impact", t->id, s != nullptr ? s->id : 0});
    };
    state_.combat.destruction = [](void* c, SpaceObject* o, SpaceObject* k) {
      static_cast<Combat*>(c)->shown_.push_back({"destruction", o->id, k != nullptr ? k->id : 0});
    };
    state_.combat.explosionSound = [](void* c, SpaceObject* o) {
      static_cast<Combat*>(c)->shown_.push_back({"explosion", o->id, 0});
    };
    sector_ = MakeSector();
  }

  SpaceObject* InSector(int32_t main, int32_t sub) {
    SpaceObject* o = Make(main, sub);
    EXPECT_EQ(SA_PutIntoSector(state_, o, sector_), 1);
    return o;
  }
  SpaceObject* AddShield(SpaceObject* ship, int32_t sub) {
    SpaceObject* s = Make(kMainShield, sub);
    PutInto(s, ship);
    return s;
  }
  // The charge is a 16.16 share of the type's capacity. A new shield starts full at 0x10000, which
  // the damage tests build on.
  static int32_t Charge(const SpaceObject* shield) { return ExtAs<ShieldExt>(shield)->charge; }

  SectorObject* sector_ = nullptr;
  std::vector<Shown> shown_;
};

// The hit of 1500 empties the first shield, and the remaining 500 is half of the second. Hull
// damage -1 means that the hull takes whatever the shields let through, here 0.
TEST_F(Combat, ShieldsAbsorbInListOrderAndTheRestReachesTheNext) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 1000;
  SpaceObject* first = AddShield(ship, 0);
  SpaceObject* second = AddShield(ship, 0);
  SA_ApplyDamage(state_, ship, nullptr, 1500, -1);
  EXPECT_EQ(Charge(first), 0) << "the first shield gives its whole 1000";
  EXPECT_EQ(Charge(second), 0x8000) << "the second keeps one half";
  EXPECT_EQ(ship->hull, 1000) << "nothing passed the shields";
}

TEST_F(Combat, HullTakesNinetySixToOneHundredPercentOfWhatPasses) {
  struct Case {
    const char* what;
    bool shield;      // a 750 shield in front
    int32_t a, b;     // shield and hull damage
    int32_t lo, hi;   // hull loss
  };
  const Case cases[] = {
      {"400 hull scaled by the 250 of 1000 that passed", true, 1000, 400, 96, 100},
      {"the unabsorbed 300 with hull damage -1", false, 300, -1, 288, 300},
      {"hull damage in full without shields", false, 0, 500, 480, 500},
  };
  // In the first case the 750 shield lets 250 of 1000 pass, so the hull damage is 400 x 250 / 1000
  // = 100, and the spread of 96 to 100 percent is applied to that.
  for (const Case& c : cases) {
    bool sawLow = false, sawHigh = false;
    // One hit cannot show both ends of the spread, hence many rounds, each with a new ship so that
    // hull and shield start afresh.
    for (int round = 0; round < 60; ++round) {
      SpaceObject* ship = InSector(kMainShip, 0);
      ship->hull = 1000;
      if (c.shield) AddShield(ship, 1);
      SA_ApplyDamage(state_, ship, nullptr, c.a, c.b);
      const int32_t loss = 1000 - ship->hull;
      EXPECT_GE(loss, c.lo) << c.what;
      EXPECT_LE(loss, c.hi) << c.what;
      sawLow |= loss == c.lo;
      sawHigh |= loss == c.hi;
    }
    EXPECT_TRUE(sawLow && sawHigh) << c.what << ": both ends of the spread occur";
  }
}

// The shield still pays 500 of its 1000, but the hull damage is not scaled down by what it
// absorbed; 384 is 96 percent of 400. The flag sits in the bullet's type, so the bullet has to be
// passed as the source.
TEST_F(Combat, ShotsThatPassShieldsHitTheHullInFull) {
  tables_.records[kMainBullet][0].bullet.flags = kBulletPassesShields;
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 1000;
  SpaceObject* shield = AddShield(ship, 0);
  SpaceObject* bullet = InSector(kMainBullet, 0);
  SA_ApplyDamage(state_, ship, bullet, 500, 400);
  EXPECT_EQ(Charge(shield), 0x8000);
  EXPECT_GE(1000 - ship->hull, 384);
  EXPECT_LE(1000 - ship->hull, 400);
}

TEST_F(Combat, StationsAsteroidsAndPlanetsKeepTheirHull) {
  for (int32_t main : {int32_t{kMainStation}, int32_t{kMainAsteroid}, int32_t{kMainPlanet}}) {
    SpaceObject* o = InSector(main, 0);
    o->hull = 5000;
    SA_ApplyDamage(state_, o, nullptr, 2000, 2000);
    EXPECT_EQ(o->hull, 5000) << "main type " << main;
  }
}

// The level is hit x 100 / mass, with the hit capped at 50,000 and the level kept between 5 and
// 100. So 60,000 gives 16 and not 20, a hit of 3 gives 0 and is raised to 5, and with mass 0 taken
// as 1 a hit of 10 gives 1000, cut to 100.
TEST_F(Combat, ThePlayersCockpitShakesByTheHitAgainstItsMass) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 1'000'000;
  SA_MakePlayerObject(state_, ship, true);
  ship->mass = 300'000;
  SA_ApplyDamage(state_, ship, nullptr, 60'000, -1);
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 16})) << "50,000 x 100 / 300,000";
  shown_.clear();
  SA_ApplyDamage(state_, ship, nullptr, 3, -1);
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 5})) << "a tiny hit still shakes at 5";
  shown_.clear();
  ship->mass = 0;
  SA_ApplyDamage(state_, ship, nullptr, 10, -1);
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 100})) << "mass 0 counts as 1";
}

TEST_F(Combat, ZeroCapacityShieldsAndHugeNumbersStayDefined) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 10'000'000;
  SpaceObject* empty = AddShield(ship, 2);
  SpaceObject* shield = AddShield(ship, 0);
  // Two billion is near the 32-bit limit, so scaling it by a charge or a percentage would overflow
  // without wider arithmetic.
  SA_ApplyDamage(state_, ship, nullptr, 2'000'000'000, 2'000'000'000);
  EXPECT_EQ(Charge(empty), 0x10000) << "a shield without capacity holds nothing";
  EXPECT_EQ(Charge(shield), 0);
  EXPECT_EQ(ship->hull, 0) << "hull never goes below 0";
  // A negative hit must not give hull back.
  SA_ApplyDamage(state_, ship, nullptr, -5, -1);
  EXPECT_EQ(ship->hull, 0);
}

TEST_F(Combat, QuietCausesKillWithoutExplosion) {
  SpaceObject* quiet = InSector(kMainShip, 0);
  SpaceObject* loud = InSector(kMainShip, 0);
  SpaceObject* killer = InSector(kMainShip, 0);
  SA_KillObjectByCause(state_, quiet, 14, killer);
  EXPECT_NE(quiet->flags & kObjectDead, 0u);
  EXPECT_TRUE(shown_.empty()) << "cause 14 shows and sounds nothing";
  // The order of the two entries is part of the check: destruction is reported before the
  // explosion sound.
  SA_KillObjectByCause(state_, loud, kCauseBullet, killer);
  EXPECT_NE(loud->flags & kObjectDead, 0u);
  EXPECT_EQ(shown_, (std::vector<Shown>{{"destruction", loud->id, killer->id},
                                        {"explosion", loud->id, 0}}));
  shown_.clear();
  SA_KillObjectByCause(state_, loud, kCauseBullet, killer);
  EXPECT_TRUE(shown_.empty()) << "a dead object dies once";
}

TEST_F(Combat, SoundsPlayOnlyWhereThePlayerCanHearThem) {
  SpaceObject* ship = InSector(kMainShip, 0);
  EXPECT_EQ(SA_IsAudible(state_, ship), 1);
  // With this bit set the ship is still heard while there is no player object, but no longer once
  // the player is in another sector.
  sector_->spaceFlags |= 2;
  EXPECT_EQ(SA_IsAudible(state_, ship), 1) << "no player object";
  SectorObject* other = MakeSector();
  SpaceObject* player = Make(kMainShip, 0);
  ASSERT_EQ(SA_PutIntoSector(state_, player, other), 1);
  SA_MakePlayerObject(state_, player, true);
  EXPECT_EQ(SA_IsAudible(state_, ship), 0) << "the player is elsewhere";
  EXPECT_EQ(SA_IsAudible(state_, player), 1);
  EXPECT_EQ(SA_IsAudible(state_, nullptr), 0);
}

TEST_F(Combat, AShieldReportSetsTheChargeAndShakesThePlayer) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 100;
  SA_MakePlayerObject(state_, ship, true);
  ship->mass = 1000;
  SpaceObject* shield = AddShield(ship, 0);
  // The report carries the new charge, not a loss, so 0x4000 replaces the full charge as it
  // stands. Only the shield is passed, and the ship to shake is the one holding it.
  SA_ReportPlayerHit(state_, nullptr, shield, 0x4000, 5);
  EXPECT_EQ(Charge(shield), 0x4000);
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 0})) << "5 x 100 / 1000, no lower bound here";
  EXPECT_EQ(ship->hull, 100);
}

}  // namespace
}  // namespace space
