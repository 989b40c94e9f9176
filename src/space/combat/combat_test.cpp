/*
 * Checks how damage, kills, sector contacts and firing behave in a small test world, through the
 * hooks the game code calls for its effects and scripts. The fixtures build on each other: Combat
 * notes cockpit and combat effects in shown_, Contacts adds placed objects and a script hook that
 * notes calls in calls_, and Firing adds turrets, lasers and gun positions. ScriptedContacts puts
 * a real script machine behind the same hook and notes what its scripts hear in heard_. Each SetUp
 * runs its base's first, because it then changes tables and hooks the base has filled.
 */
#include "space/combat/combat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/config.h"
#include "q7asm/assembler.h"
#include "q7body.h"
#include "q7body_sample.h"
#include "script/call.h"
#include "script/engine.h"
#include "script/image.h"
#include "script/vm.h"
#include "shell/engine_adapter.h"
#include "space/combat/weapons.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/record/type_tables_test_support.h"
#include "space/space_test_world.h"
#include "space/step/sector_step.h"

namespace space {
namespace {

// One effect the game code asked for, in the order it came. Objects are kept as ids, so an entry
// can still be compared after its object is gone. What the two numbers mean depends on the hook: a
// shake has the ship and the level, a jolt its x and y, an impact or destruction the object and
// the other party, with 0 for none.
struct Shown {
  std::string what;
  int32_t target, other;
  // EXPECT_EQ on a whole vector of entries needs this equality, and prints a mismatch through the
  // operator below.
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
    // The subtype passed to AddShield picks one of these rows: 0 holds 1000, 1 holds 750, and 2
    // holds nothing, which tempts the charge arithmetic to divide by zero.
    tables_.records[kMainShield].resize(3);
    tables_.records[kMainShield][0].shield.energyMax = 1000;
    tables_.records[kMainShield][1].shield.energyMax = 750;
    tables_.records[kMainShield][2].shield.energyMax = 0;
    tables_.records[kMainBullet][0].bullet.shieldDamage = 1000;
    tables_.records[kMainBullet][0].bullet.hullDamage = 400;
    // The hooks are plain function pointers, so their lambdas capture nothing and get the fixture
    // back through the context pointer. The pointer must be cast back to the very type it was
    // stored from.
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
    state_.combat.jolt = [](void* c, int32_t x, int32_t y) {
      static_cast<Combat*>(c)->shown_.push_back({"jolt", x, y});
    };
    // Made last, and the sector that InSector objects and the contact pass of the derived fixtures
    // work on. A test that frees it has to put a new one here before going on.
    sector_ = MakeSector();
  }

  // Shields protect the ship that contains them, so putting one into the ship is all it takes to
  // arm it. A new shield starts at full charge, which the expected values of the damage tests
  // count on.
  SpaceObject* AddShield(SpaceObject* ship, int32_t sub) {
    SpaceObject* s = Make(kMainShield, sub);
    PutInto(s, ship);
    return s;
  }
  // The charge is a 16.16 fraction of the shield type's capacity, not an energy: 0x10000 is full
  // and 0x8000 half. A shield of subtype 0 at 0x8000 therefore still holds 500 of its 1000.
  static int32_t Charge(const SpaceObject* shield) { return ExtAs<ShieldExt>(shield)->charge; }

  std::vector<Shown> shown_;
};

TEST_F(Combat, ShieldsAbsorbInListOrderAndTheRestReachesTheNext) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 1000;
  SpaceObject* first = AddShield(ship, 0);
  SpaceObject* second = AddShield(ship, 0);
  // A hull damage of -1 means that the hull takes whatever the shields leave over. Of the 1500,
  // the first shield takes 1000 and the second 500, which leaves nothing for the hull.
  SA_ApplyDamage(state_, ship, nullptr, 1500, -1);
  EXPECT_EQ(Charge(first), 0) << "the first shield gives its whole 1000";
  EXPECT_EQ(Charge(second), 0x8000) << "the second keeps one half";
  EXPECT_EQ(ship->hull, 1000) << "nothing passed the shields";
}

// The shield flares on the part of the ship the model tests found struck
// (its instance's contact partner) when that part belongs to the ship's
// tree; on the whole ship otherwise.
TEST_F(Combat, TheShieldFlaresOnTheStruckPart) {
  // Static because the hook below has no captures and ignores its context. It outlives the test,
  // so it is cleared before use.
  static std::vector<const b3d::B3DInst*> flares;
  flares.clear();
  state_.combat.shieldHit = [](void*, SpaceObject*, b3d::B3DInst* at) { flares.push_back(at); };
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 1000;
  AddShield(ship, 0);
  b3d::B3DInst* wing = b3d::B3D_InstAlloc(*state_.b3d);
  b3d::B3D_InstAddToInst(*state_.b3d, wing, ship->inst);
  // Allocated but never attached to the ship, so it stands for a contact partner outside the
  // ship's tree. Nothing else owns it, which is why the test frees it itself at the end.
  b3d::B3DInst* stranger = b3d::B3D_InstAlloc(*state_.b3d);
  struct Case {
    b3d::B3DInst* partner;
    const b3d::B3DInst* flare;
  } cases[] = {{wing, wing}, {nullptr, ship->inst}, {stranger, ship->inst}};
  for (const Case& c : cases) {
    flares.clear();
    ship->inst->contactPartner = c.partner;
    // The three cases take 100 each, 300 in all, from a shield of 1000. It keeps some charge
    // throughout, so each hit still meets a shield that can flare.
    SA_ApplyDamage(state_, ship, nullptr, 100, 0);
    EXPECT_EQ(flares, (std::vector<const b3d::B3DInst*>{c.flare}));
  }
  b3d::B3D_InstFree(*state_.b3d, stranger);
}

// A shot's flash on the player's own ship is not shown while the player
// looks out from inside it (the cockpit's interior view), unless the ship
// is a carrier; its sound still plays, and other hits show.
TEST_F(Combat, ImpactsOnThePlayersShipAreHiddenFromItsInteriorView) {
  static int32_t viewMode = 0;
  static SpaceObject* seat = nullptr;
  // Stands in for the cockpit lookup: it reports the ship in seat with the chosen view mode, and
  // finds no cockpit while seat is null. The two statics are how the cases reach a lambda without
  // captures.
  state_.cockpit.findCockpit = [](void*, CockpitView* view) {
    view->ship = seat;
    view->viewMode = viewMode;
    return seat != nullptr;
  };
  SpaceObject* player = InSector(kMainShip, 0);
  player->hull = 1000;
  player->flags |= kObjectPlayer;
  state_.playerObject = player;
  SpaceObject* carrier = InSector(kMainShip, 1);  // a carrier: its cockpit sits far from its hull
  carrier->hull = 1000;
  SpaceObject* bullet = InSector(kMainBullet, 0);
  SpaceObject* rock = InSector(kMainAsteroid, 0);
  struct Case {
    const char* what;
    SpaceObject* target;
    SpaceObject* source;
    int32_t mode;
    bool shown;
  } cases[] = {
      {"a shot seen from inside", player, bullet, 0x1, false},
      {"a shot seen from outside", player, bullet, 0x4, true},
      {"a collision seen from inside", player, rock, 0x1, true},
      {"a carrier's hull from inside", carrier, bullet, 0x1, true},
  };
  for (const Case& c : cases) {
    // The viewer is moved into the target of each case, both as cockpit and as player object. The
    // carrier case thus differs from the first case in the ship and not in who is looking.
    seat = c.target;
    viewMode = c.mode;
    state_.playerObject = c.target;
    shown_.clear();
    // No shield damage and a hull damage of 10, so four hits leave both ships well above 0 and no
    // destruction mixes into the list.
    SA_ApplyDamage(state_, c.target, c.source, 0, 10);
    const bool impact =
        std::any_of(shown_.begin(), shown_.end(), [](const Shown& s) { return s.what == "impact"; });
    EXPECT_EQ(impact, c.shown) << c.what;
  }
  // The static outlives this test, so it must not keep pointing at a ship of a world that is torn
  // down.
  seat = nullptr;
}

// The hull loss is spread at random between 96 and 100 percent of what gets through. With 1000
// against a 750 shield, 250 of 1000 pass, so hull damage 400 becomes 400 x 250 / 1000 = 100 and
// the loss lies between 96 and 100.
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
  for (const Case& c : cases) {
    bool sawLow = false, sawHigh = false;
    for (int round = 0; round < 60; ++round) {
      // A new ship each round starts with a full hull and shield. Reusing one would let the
      // drained shield pass more from the second round on and change the expected range.
      SpaceObject* ship = InSector(kMainShip, 0);
      ship->hull = 1000;
      if (c.shield) AddShield(ship, 1);
      SA_ApplyDamage(state_, ship, nullptr, c.a, c.b);
      const int32_t loss = 1000 - ship->hull;
      EXPECT_GE(loss, c.lo) << c.what;
      EXPECT_LE(loss, c.hi) << c.what;
      // The bounds alone would also accept a fixed loss. Seeing both ends at least once within the
      // 60 rounds shows that the spread is there and that it includes its limits.
      sawLow |= loss == c.lo;
      sawHigh |= loss == c.hi;
    }
    EXPECT_TRUE(sawLow && sawHigh) << c.what << ": both ends of the spread occur";
  }
}

// With this flag the shield still pays: 500 of its 1000 go, which leaves 0x8000. The hull damage
// is not scaled down by what was absorbed, so the loss is 96 to 100 percent of 400, that is 384 to
// 400.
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

// These three main types are damaged with the same call that would take a ship's hull, and their
// value has to stay exactly as it was, without the random spread showing.
TEST_F(Combat, StationsAsteroidsAndPlanetsKeepTheirHull) {
  for (int32_t main : {int32_t{kMainStation}, int32_t{kMainAsteroid}, int32_t{kMainPlanet}}) {
    SpaceObject* o = InSector(main, 0);
    o->hull = 5000;
    SA_ApplyDamage(state_, o, nullptr, 2000, 2000);
    EXPECT_EQ(o->hull, 5000) << "main type " << main;
  }
}

// The shake level is the damage x 100 / mass, cut to a whole number and kept between 5 and 100.
// Only the first entry of shown_ is compared, so the shake has to come ahead of the other effects
// of the hit.
TEST_F(Combat, ThePlayersCockpitShakesByTheHitAgainstItsMass) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 1'000'000;
  SA_MakePlayerObject(state_, ship, true);
  ship->mass = foundation::Units(300'000);
  // The damage counts as at most 50,000 for the shake: 5,000,000 / 300,000 is 16.67 and becomes
  // 16. The full 60,000 would have given 20.
  SA_ApplyDamage(state_, ship, nullptr, 60'000, -1);
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 16})) << "50,000 x 100 / 300,000";
  shown_.clear();
  // 3 x 100 / 300,000 comes to 0 in whole numbers, so the lower bound of 5 decides.
  SA_ApplyDamage(state_, ship, nullptr, 3, -1);
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 5})) << "a tiny hit still shakes at 5";
  shown_.clear();
  ship->mass = foundation::Units(0);
  // With the mass taken as 1 the formula gives 10 x 100 = 1000, so this step checks the upper
  // bound of 100 as well as the division.
  SA_ApplyDamage(state_, ship, nullptr, 10, -1);
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 100})) << "mass 0 counts as 1";
}

TEST_F(Combat, ZeroCapacityShieldsAndHugeNumbersStayDefined) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 10'000'000;
  SpaceObject* empty = AddShield(ship, 2);
  SpaceObject* shield = AddShield(ship, 0);
  // Two thousand million is just below the largest 32-bit value of 2,147,483,647, so multiplying
  // it by a percentage or a charge overflows unless the step is done in a wider type.
  SA_ApplyDamage(state_, ship, nullptr, 2'000'000'000, 2'000'000'000);
  EXPECT_EQ(Charge(empty), 0x10000) << "a shield without capacity holds nothing";
  EXPECT_EQ(Charge(shield), 0);
  EXPECT_EQ(ship->hull, 0) << "hull never goes below 0";
  // Negative shield damage on a ship already at 0 must neither heal the hull nor push it below 0.
  SA_ApplyDamage(state_, ship, nullptr, -5, -1);
  EXPECT_EQ(ship->hull, 0);
}

TEST_F(Combat, QuietCausesKillWithoutExplosion) {
  SpaceObject* quiet = InSector(kMainShip, 0);
  SpaceObject* loud = InSector(kMainShip, 0);
  SpaceObject* killer = InSector(kMainShip, 0);
  // Cause 14 marks the object dead like the others but leaves the effect hooks uncalled. The
  // missile test further down uses it for that reason, to blow something up quietly.
  SA_KillObjectByCause(state_, quiet, 14, killer);
  EXPECT_NE(quiet->flags & kObjectDead, 0u);
  EXPECT_TRUE(shown_.empty()) << "cause 14 shows and sounds nothing";
  SA_KillObjectByCause(state_, loud, kCauseBullet, killer);
  EXPECT_NE(loud->flags & kObjectDead, 0u);
  // The order is part of the check: the destruction effect, which names the killer, comes before
  // the explosion sound, which names nobody.
  EXPECT_EQ(shown_, (std::vector<Shown>{{"destruction", loud->id, killer->id},
                                        {"explosion", loud->id, 0}}));
  shown_.clear();
  SA_KillObjectByCause(state_, loud, kCauseBullet, killer);
  EXPECT_TRUE(shown_.empty()) << "a dead object dies once";
}

TEST_F(Combat, SoundsPlayOnlyWhereThePlayerCanHearThem) {
  SpaceObject* ship = InSector(kMainShip, 0);
  EXPECT_EQ(SA_IsAudible(state_, ship), 1);
  // With bit 2 set in the sector's flags, a sound there is heard only if the player's object is in
  // the same sector. As long as there is no player object everything stays audible, which the next
  // line checks.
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

// The charge is set to the reported value instead of being worked out from damage, and the ship to
// shake is found from the shield's place inside it. The hull is left alone.
TEST_F(Combat, AShieldReportSetsTheChargeAndShakesThePlayer) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->hull = 100;
  SA_MakePlayerObject(state_, ship, true);
  ship->mass = foundation::Units(1000);
  SpaceObject* shield = AddShield(ship, 0);
  SA_ReportPlayerHit(state_, nullptr, shield, 0x4000, 5);
  EXPECT_EQ(Charge(shield), 0x4000);
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_[0], (Shown{"shake", ship->id, 0})) << "5 x 100 / 1000, no lower bound here";
  EXPECT_EQ(ship->hull, 100);
}

// --- Contacts ---------------------------------------------------------------

struct ScriptCall {
  std::string name;
  int32_t receiver;  // the object whose script got it (2100 the game)
  std::vector<int32_t> args;
  bool operator==(const ScriptCall&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const ScriptCall& c) {
    os << c.name << "@" << c.receiver << "(";
    for (int32_t a : c.args) os << a << " ";
    return os << ")";
  }
};

// Sets up a running sector whose objects are placed by hand and records the script calls that come
// out of a contact pass. Unless a test answers through onCall_, scripts hear their callbacks and
// do nothing, so a scripted object is told of its death and stays alive.
class Contacts : public Combat {
 protected:
  void SetUp() override {
    Combat::SetUp();
    state_.running = 1;
    clock_.frameDelay = 50;
    tables_.records[kMainBullet][0].bullet.hullDamage = 300;
    tables_.records[kMainBullet][0].bullet.shieldDamage = 300;
    // Bullet 4: a beam (speed 100,000 x 1 s: 100,000 long), 5: a ray.
    auto& bullets = tables_.records[kMainBullet];
    // The new rows copy bullet 0 and change only what makes them a beam or a ray, so both also
    // cost 300 of shield and hull damage. The ray is copied from the finished beam and keeps its
    // speed and lifetime.
    bullets.resize(6);
    bullets[4].bullet = bullets[0].bullet;
    bullets[4].bullet.flags = kBulletBeam;
    bullets[4].bullet.speed = 100'000;
    bullets[4].bullet.lifetime = 1000;
    bullets[5].bullet = bullets[4].bullet;
    bullets[5].bullet.flags = kBulletRay;
    tables_.records[kMainMissile][0].missile.maxDamage = 2000;
    state_.scripts.context = this;
    // Turns the event word back into the id of the object that owns it, so expected lists can be
    // written with object ids. A target that no object registered, such as the game's 2100, is
    // kept as it is.
    state_.scripts.call = [](void* c, int32_t target, int32_t cookie, const char* name,
                             std::span<const int32_t> args) {
      auto* self = static_cast<Contacts*>(c);
      int32_t receiver = target;
      for (const auto& [script, id] : self->scriptOf_)
        if (script == target) receiver = id;
      self->calls_.push_back({name, receiver, {args.begin(), args.end()}});
      // The call is noted before the test's callback runs, so calls made from inside it appear
      // after it. The callback gets a reference into calls_, which a nested call can move, so it
      // has to read its arguments before it causes another call.
      if (self->onCall_) self->onCall_(self->calls_.back(), cookie);
      return 1;
    };
  }
  // An object with a script of its own (its event word names it).
  void GiveScript(SpaceObject* o) {
    o->eventObject = 5000 + o->id;
    scriptOf_.emplace_back(o->eventObject, o->id);
  }
  // Places an object at rest as if it had stood there before. The last position equals the present
  // one, so no path is swept, and the created mark is cleared because the contact pass leaves out
  // marked objects. The mass is set to the radius number, so ships of equal size have equal mass.
  SpaceObject* At(int32_t main, int32_t sub, int32_t x, int32_t y, int32_t z, int32_t radius) {
    SpaceObject* o = InSector(main, sub);
    Place(o, x, y, z);
    o->lastPos = {x, y, z};
    o->radius = foundation::Units(radius);
    o->mass = foundation::Units(radius);
    o->flags &= ~kObjectCreated;
    return o;
  }
  // Ships stand on the x axis and have a radius of 1000 by default, so two of them overlap when
  // their x values differ by less than 2000. The tests use 500 for a sure contact.
  SpaceObject* Ship(int32_t x, int32_t group, int32_t radius = 1000) {
    SpaceObject* o = At(kMainShip, 0, x, 0, 0, radius);
    SA_SetGroup(state_, o, group);
    o->hull = 1000;
    return o;
  }
  // Relations are held per object towards a group, so the enmity has to be set from both sides.
  static void Enemies(SpaceObject* a, SpaceObject* b) {
    SA_SetRelation(a, b->group, -1);
    SA_SetRelation(b, a->group, -1);
  }
  // Bypasses the lasers: the bullet is put straight beside its target. It has to get its shooter
  // and its shooter's group here, which decide whom it may hit, and an expiry late enough that it
  // does not run out during a test.
  SpaceObject* Bullet(int32_t sub, SpaceObject* shooter, int32_t x, int32_t radius = 100) {
    SpaceObject* b = At(kMainBullet, sub, x, 0, 0, radius);
    ExtAs<BulletExt>(b)->shooter = shooter;
    ExtAs<BulletExt>(b)->expiry = 100'000;
    b->group = shooter->group;
    return b;
  }
  // Runs only the contact pass. Nothing moves and the clock stands still, so a second call sees
  // the same positions and whatever the first one changed.
  void Step() {
    SA_DetectSectorContacts(state_, sector_);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const ScriptCall& c : calls_) names.push_back(c.name);
    return names;
  }
  static bool IsDead(const SpaceObject* o) { return (o->flags & kObjectDead) != 0; }

  std::vector<std::pair<int32_t, int32_t>> scriptOf_;  // event word, object id
  std::vector<ScriptCall> calls_;
  std::function<void(const ScriptCall&, int32_t cookie)> onCall_;
};

// The two ships overlap from the start, so the mark alone keeps the first pass from finding the
// contact. The pass clears the mark itself, and the second one resolves the collision without
// anything having moved.
TEST_F(Contacts, AnObjectMadeThisFrameTouchesNothingUntilTheNextPass) {
  SpaceObject* a = Ship(0, 3);
  SpaceObject* b = Ship(500, 4);
  Enemies(a, b);
  b->flags |= kObjectCreated;
  Step();
  EXPECT_EQ(a->hull, 1000) << "the new ship is left out of this pass";
  EXPECT_EQ(b->flags & kObjectCreated, 0u) << "the pass clears the mark";
  Step();
  EXPECT_LT(a->hull, 1000) << "the next pass sees it";
}

// Both ships are in group 3 and overlap. The first pass must not even set the touching flag;
// making one of them the player's ship is the only change before the second.
TEST_F(Contacts, FriendlyShipsPassThroughEachOtherButThePlayerCollides) {
  SpaceObject* a = Ship(0, 3);
  SpaceObject* b = Ship(500, 3);
  Step();
  EXPECT_EQ(a->hull, 1000);
  EXPECT_EQ(b->hull, 1000);
  EXPECT_EQ(b->flags2 & kTouching, 0u);
  SA_MakePlayerObject(state_, a, true);
  Step();
  EXPECT_LT(a->hull, 1000) << "the player's ship collides with friends";
  EXPECT_LT(b->hull, 1000);
  EXPECT_NE(b->flags2 & kTouching, 0u);
}

TEST_F(Contacts, EqualStrengthsShareTheBlowByTheirSpeedAndAtLeastASixteenth) {
  struct Case {
    int32_t speed;  // each flies at it, towards the other
    int32_t lo, hi;
  };
  // Strength 1,000 each: s = 1,000 x 1,000 / 2,000 = 500; closing at the
  // top speed (20,000) gives 500, at rest 500 / 16 = 31.
  for (const Case& c : {Case{10'000, 480, 500}, Case{0, 29, 31}}) {
    // The ships are 500 apart with radii of 1000 and fly at each other, so the closing speed is
    // twice c.speed: 20,000 in the first case. The usual 96 to 100 percent then turns a share of
    // 500 into 480 to 500, and one of 31 into 29 to 31.
    SpaceObject* a = Ship(0, 3);
    SpaceObject* b = Ship(500, 4);
    Enemies(a, b);
    a->pushVelocity = {c.speed, 0, 0};
    b->pushVelocity = {-c.speed, 0, 0};
    Step();
    for (SpaceObject* o : {a, b}) {
      EXPECT_GE(1000 - o->hull, c.lo) << "speed " << c.speed;
      EXPECT_LE(1000 - o->hull, c.hi) << "speed " << c.speed;
    }
    EXPECT_EQ(a->pushVelocity[0], -c.speed) << "equal masses swap their push velocities";
    EXPECT_EQ(b->pushVelocity[0], c.speed);
    // Both ships are freed so that the next pair, made at the same place, collides only with each
    // other.
    SA_FreeObject(state_, a);
    SA_FreeObject(state_, b);
  }
}

TEST_F(Contacts, MassesOfZeroAndTopSpeedsOfZeroStayDefined) {
  tables_.records[kMainShip][0].ship.maxSpeed = 0;
  SpaceObject* a = Ship(0, 3);
  SpaceObject* b = Ship(500, 4);
  SA_MakePlayerObject(state_, a, true);
  // Has to come after Ship, which sets the mass from the radius. With both masses at 0 the
  // exchange of push velocities has no sum to divide by, and with a top speed of 0 neither has the
  // jolt.
  a->mass = b->mass = foundation::Units(0);
  a->pushVelocity = {5000, 0, 0};
  Step();
  int jolts = 0;
  for (const Shown& shown : shown_) {
    if (shown.what != "jolt") continue;
    ++jolts;
    EXPECT_EQ(shown, (Shown{"jolt", 0, 0})) << "no division by a top speed of 0";
  }
  // The loop above would also pass if no jolt came at all, so the count makes sure that one was
  // reported, with both parts 0.
  EXPECT_EQ(jolts, 1);
  EXPECT_EQ(a->pushVelocity[0], 5000) << "no exchange without mass";
  EXPECT_LT(a->hull, 1000);
}

// All three shots lie inside the target's radius of 1000 and hit in the same pass. The target's
// hull is raised to 100,000 so that it outlives them and the survival of each shot is decided by
// its own type and flags.
TEST_F(Contacts, PlainBulletsDieOnTheirFirstHitAndBeamsLiveOn) {
  SpaceObject* shooter = Ship(-50'000, 3);
  SpaceObject* target = Ship(0, 4);
  target->hull = 100'000;
  SpaceObject* plain = Bullet(0, shooter, 500);
  SpaceObject* ray = Bullet(5, shooter, -500);
  SpaceObject* doomedRay = Bullet(5, shooter, 800);
  doomedRay->flags |= kObjectDiesOnContact;
  Step();
  EXPECT_TRUE(IsDead(plain));
  EXPECT_FALSE(IsDead(ray)) << "a ray survives its contact";
  EXPECT_TRUE(IsDead(doomedRay)) << "unless it dies on any contact";
  EXPECT_LT(target->hull, 100'000);
  EXPECT_FALSE(IsDead(shooter)) << "its own shots never touch the shooter";
}

// Members of one group are spared by each other's beams, but in group 10 they are not. The beam
// starts at the origin and reaches 100,000 along +z, so the ship at 20,000 is in its way while the
// shooter, 3000 to the side, is not.
TEST_F(Contacts, ABeamSparesItsShootersGroupExceptGroupTen) {
  for (int32_t group : {3, 10}) {
    SpaceObject* shooter = Ship(-3000, group);
    // Beams reach along their forward axis, +z at rest.
    SpaceObject* friendly = Ship(0, group);
    Place(friendly, 0, 0, 20'000);
    friendly->hull = 100'000;
    SpaceObject* beam = Bullet(4, shooter, 0);
    Step();
    EXPECT_EQ(friendly->hull < 100'000, group == 10) << "group " << group;
    EXPECT_FALSE(IsDead(beam));
    // The beam remembers what it struck. For a spared friend this must stay null, which shows that
    // the beam went through it and did not just fail to harm it.
    EXPECT_EQ(ExtAs<BulletExt>(beam)->hitObject, group == 10 ? friendly : nullptr);
    for (SpaceObject* o : {shooter, friendly, beam}) SA_FreeObject(state_, o);
  }
}

TEST_F(Contacts, ACaughtWareDoesNoDamageAndIsNotKilled) {
  SpaceObject* ship = Ship(0, 3);
  GiveScript(ship);
  SpaceObject* ware = At(11, 0, 500, 0, 0, 200);
  ware->hull = 5;
  onCall_ = [this](const ScriptCall& c, int32_t cookie) {
    if (c.name != "CatchWare") return;
    // A script answers by leaving its result on the object that the cookie names and setting
    // resultArrived. The 1 means that the ship took the ware, so the collision is dropped before
    // damage: no "AttackedBy" or "Collision" follows in the list.
    SpaceObject* catcher = SA_GetObjectByID(state_, cookie);
    catcher->resultArrived = 1;
    catcher->result = script::MakeInt(1);
  };
  Step();
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{{"CatchWare", ship->id, {ware->id}}}));
  EXPECT_EQ(ship->hull, 1000);
  EXPECT_EQ(ware->hull, 5);
  EXPECT_FALSE(IsDead(ware));
}

// The answer fields stay on the object between calls, so they have to be cleared before a new
// question. Otherwise this leftover 1 would be read as the reply to a call that nobody answered,
// and the ware would be spared.
TEST_F(Contacts, AStaleYesFromAnEarlierCatchDoesNotCatchAgain) {
  SpaceObject* ship = Ship(0, 3);
  GiveScript(ship);
  SpaceObject* ware = At(11, 0, 500, 0, 0, 200);
  ship->resultArrived = 1;
  ship->result = script::MakeInt(1);  // left from an earlier answer
  Step();  // the script answers nothing this time
  EXPECT_TRUE(IsDead(ware) || ship->hull < 1000) << "the ware was not caught";
}

TEST_F(Contacts, JustOutsideAPlanetThePlayerIsWarnedEveryFrame) {
  SpaceObject* planet = At(kMainPlanet, 0, 0, 0, 0, 100'000);
  // The planet's radius, the ship's radius and 500 more: the two do not touch, but the player is
  // close enough to be warned. The warning goes to the game's script, 2100, and repeats in each of
  // the three passes.
  SpaceObject* player = Ship(100'000 + 1000 + 500, 3);
  SA_MakePlayerObject(state_, player, true);
  for (int frame = 0; frame < 3; ++frame) Step();
  EXPECT_EQ(Names(), (std::vector<std::string>(3, "NotifyPlanetCollision")));
  EXPECT_EQ(calls_[0].receiver, 2100);
  EXPECT_FALSE(IsDead(planet));
  EXPECT_EQ(player->hull, 1000);
}

// The order scripts rely on: the hit is reported before the death, both with the shooter and the
// bullet, and the death also with its cause. The recorder only listens, so the target stays alive
// at hull 0, while the unscripted bullet dies at once.
TEST_F(Contacts, ABulletKillTellsTheScriptsInOrder) {
  SpaceObject* shooter = Ship(-50'000, 3);
  SpaceObject* target = Ship(0, 4);
  target->hull = 10;
  GiveScript(target);
  SpaceObject* bullet = Bullet(0, shooter, 500);
  Step();
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{
                        {"AttackedBy", target->id, {shooter->id, bullet->id}},
                        {"KilledBy", target->id, {kCauseBullet, shooter->id, bullet->id}}}));
  EXPECT_TRUE(IsDead(bullet));
  EXPECT_FALSE(IsDead(target)) << "a script decides its object's death itself";
  EXPECT_EQ(target->hull, 0);
}

// Both sides hear "AttackedBy" before either hears "Collision", and the death comes last. There is
// no weapon, so the second argument of "AttackedBy" is 0, and "KilledBy" names the player both as
// killer and as the thing that struck.
TEST_F(Contacts, ACollisionKillTellsBothScriptsInOrder) {
  SpaceObject* player = Ship(0, 3);
  SpaceObject* other = Ship(500, 4);
  SA_MakePlayerObject(state_, player, true);
  other->hull = 1;
  GiveScript(player);
  GiveScript(other);
  Step();
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{
                        {"AttackedBy", player->id, {other->id, 0}},
                        {"AttackedBy", other->id, {player->id, 0}},
                        {"Collision", player->id, {other->id, player->id}},
                        {"Collision", other->id, {player->id, other->id}},
                        {"KilledBy", other->id, {kCauseCollision, player->id, player->id}}}));
}

// The target is killed by cause missile and told of the shooter; the missile then hears of its own
// end as a collision with the target. The counted flag on the missile is what makes the hit go
// into missileHits.
TEST_F(Contacts, AMissileKillCountsTheHitAndNamesTheShooter) {
  SpaceObject* shooter = Ship(-50'000, 3);
  SpaceObject* target = Ship(0, 4);
  target->hull = 100;
  SpaceObject* missile = At(kMainMissile, 0, 500, 0, 0, 100);
  missile->flags |= kObjectGuidedMissile;
  missile->flags2 |= kCountedShot;
  ExtAs<MissileExt>(missile)->shooter = shooter;
  ExtAs<MissileExt>(missile)->target = target;
  GiveScript(target);
  GiveScript(missile);
  Step();
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{
                        {"AttackedBy", target->id, {shooter->id, missile->id}},
                        {"KilledBy", target->id, {kCauseMissile, shooter->id, missile->id}},
                        {"KilledBy", missile->id, {kCauseCollision, target->id, target->id}}}));
  EXPECT_EQ(state_.missileHits, 1);
  EXPECT_NE(target->flags2 & kHitByCountedShot, 0u);
}

// A counted shot's hit goes into the statistics after the struck object's
// "AttackedBy", whatever that script does: also when it removes the shot
// or the struck object itself.
TEST_F(Contacts, AHitCountsWhateverTheStruckObjectsScriptRemoves) {
  struct Case {
    bool missile, freeShot;
    int32_t laserHits, missileHits;
  };
  const Case cases[] = {{false, true, 1, 0}, {true, true, 0, 1}, {false, false, 1, 0},
                        {true, false, 0, 1}};
  int32_t x = 0;
  for (const Case& c : cases) {
    // Each case moves a million units along x, so ships left over from the case before are out of
    // reach of the new shot.
    x += 1'000'000;
    calls_.clear();
    scriptOf_.clear();
    // The counters run on through all four cases, so each case is judged by the difference to
    // these values.
    const int32_t laserHits = state_.laserHits, missileHits = state_.missileHits;
    SpaceObject* shooter = Ship(x - 50'000, 3);
    SpaceObject* target = Ship(x, 4);
    target->hull = 100'000;
    GiveScript(target);
    SpaceObject* shot = nullptr;
    if (c.missile) {
      shot = At(kMainMissile, 0, x + 500, 0, 0, 100);
      shot->flags |= kObjectGuidedMissile;
      ExtAs<MissileExt>(shot)->shooter = shooter;
      ExtAs<MissileExt>(shot)->target = target;
    } else {
      shot = Bullet(0, shooter, x + 500);
    }
    shot->flags2 |= kCountedShot;
    SpaceObject* removed = c.freeShot ? shot : target;
    onCall_ = [&](const ScriptCall& call, int32_t) {
      if (call.name == "AttackedBy") SA_FreeObject(state_, removed);
    };
    // While stepping is above 0, freeing an object only marks it dead and keeps its memory. That
    // lets the callback remove an object the pass is still using, and lets the test read flags of
    // the removed one afterwards, until the purge below.
    ++state_.stepping;  // as inside the sector step
    Step();
    --state_.stepping;
    onCall_ = nullptr;
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_[0].name, "AttackedBy");
    EXPECT_EQ(state_.laserHits - laserHits, c.laserHits)
        << (c.missile ? "missile" : "bullet") << (c.freeShot ? ", shot removed" : ", target removed");
    EXPECT_EQ(state_.missileHits - missileHits, c.missileHits)
        << (c.missile ? "missile" : "bullet") << (c.freeShot ? ", shot removed" : ", target removed");
    if (c.freeShot) {
      EXPECT_NE(shot->flags2 & kShotCounted, 0u) << "counted once only";
    } else {
      EXPECT_NE(target->flags2 & kHitByCountedShot, 0u);
    }
    SA_PurgeDeadObjects(state_, *sector_);
  }
}

// Scripts that free objects from inside their callbacks: the pass goes on
// over live objects only (run under AddressSanitizer).
TEST_F(Contacts, ScriptsMayFreeAnythingInsideTheirCallbacks) {
  // Twelve passes: each of four callbacks frees the player, the other ship or the whole sector.
  // One pass has a collision that kills the other ship at hull 1, a ware to catch and a bullet, so
  // each of the four callbacks comes up.
  for (const char* callback : {"Collision", "AttackedBy", "KilledBy", "CatchWare"}) {
    for (int victim = 0; victim < 3; ++victim) {
      calls_.clear();
      SectorObject* sector = sector_;
      SpaceObject* player = Ship(0, 3);
      SA_MakePlayerObject(state_, player, true);
      SpaceObject* other = Ship(500, 4);
      other->hull = 1;
      SpaceObject* ware = At(11, 0, -500, 0, 0, 200);
      SpaceObject* shooter = Ship(-90'000, 5);
      Bullet(0, shooter, 300);
      for (SpaceObject* o : {player, other}) GiveScript(o);
      SpaceObject* freed = victim == 0 ? player : victim == 1 ? other : sector;
      const std::string name = callback;
      onCall_ = [&, name](const ScriptCall& c, int32_t) {
        if (c.name == name) SA_FreeObject(state_, freed);
      };
      ++state_.stepping;  // as inside the sector step
      Step();
      --state_.stepping;
      // The object is freed only from inside the named callback, so this also proves that the
      // callback really ran.
      EXPECT_TRUE(IsDead(freed)) << callback << " freeing " << victim;
      SA_PurgeDeadObjects(state_, *sector);
      // Freeing the sector takes away the place for later objects. It is purged as a free object
      // of its own, and the fixture gets a new sector before the next round.
      if (victim == 2) {
        SA_PurgeDeadFreeObjects(state_);
        sector_ = MakeSector();
      }
      (void)ware;
      onCall_ = nullptr;
      scriptOf_.clear();
    }
  }
}

TEST_F(Contacts, DockingIsBlockedByABigShipWaitingToLaunch) {
  tables_.records[kMainShip][2].gSubType = 6;
  SpaceObject* carrier = Ship(0, 3);
  EXPECT_EQ(SA_CheckDockingBlocked(state_, carrier), 0);
  SpaceObject* waiting = Make(kMainShip, 2);
  PutInto(waiting, carrier);
  EXPECT_EQ(SA_CheckDockingBlocked(state_, carrier), 0);
  // A ship of this class inside the carrier blocks nothing by merely being there; it does so once
  // it carries the mark for leaving the hangar. The asteroid below is answered with 1 as well.
  waiting->flags |= kObjectLaunchFromHangar;
  EXPECT_EQ(SA_CheckDockingBlocked(state_, carrier), 1);
  EXPECT_EQ(SA_CheckDockingBlocked(state_, At(kMainAsteroid, 0, 0, 0, 0, 1)), 1);
}

// --- Firing -----------------------------------------------------------------

class Firing : public Contacts {
 protected:
  void SetUp() override {
    Contacts::SetUp();
    clock_.gameClock = 100'000;
    // Ship 0: turret 0 with laser positions 0 and 1, turret 1 with 2.
    ShipType& ship = tables_.records[kMainShip][0].ship;
    ship.turretCount = 2;
    ship.turrets[0] = TurretEntry{};
    ship.turrets[0].firstPos = 0;
    ship.turrets[0].count = 2;
    ship.turrets[0].mountCount = 1;
    // Both mounts carry the number 10, the body id that Armed gives the ship's instance. The two
    // places have to agree, or the turret's guns are not found on the ship.
    ship.turrets[0].mounts[0] = MountEntry{0, 2, 10, 0, -1, -1};
    ship.turrets[1] = TurretEntry{};
    ship.turrets[1].firstPos = 2;
    ship.turrets[1].count = 1;
    ship.turrets[1].mountCount = 1;
    ship.turrets[1].mounts[0] = MountEntry{2, 1, 10, 0, -1, -1};
    auto& lasers = tables_.records[kMainLaser];
    lasers.resize(6);
    // All six types hold 1000 and fire twice a second at most; the lines below pick the bullet
    // type, and for laser 3 take the capacity away again.
    for (auto& l : lasers) {
      l.laser.energyMax = 1000;
      l.laser.fireInterval = 500;
    }
    lasers[2].laser.bulletType = 4;  // a beam
    lasers[3].laser.bulletType = 0;
    lasers[3].laser.energyMax = 0;
    lasers[4].laser.bulletType = 5;  // a ray
    lasers[5].laser.bulletType = 3;  // growing, lifetime 0
    auto& bullets = tables_.records[kMainBullet];
    bullets[0].bullet.energyCost = 10;
    bullets[4].bullet.energyCost = 100;
    bullets[1].bullet.energyCost = 10;
    tables_.records[kMainMissile][0].missile.speed = 5000;
    // Every mount has two guns side by side, pointing along +z.
    state_.bodies.laserMount = [](void*, int32_t, int32_t j, Vec3* p, Vec3* d) {
      if (j > 1) return false;
      *p = {j == 0 ? -0x8000 : 0x8000, 0, 0};
      *d = {0, 0, 0x10000};
      return true;
    };
  }
  // A ship whose turrets can be found: its cut and its instance's job name the same cut, and its
  // instance has the body of the mounts. It has no laser yet; Laser puts them in.
  SpaceObject* Armed(int32_t group) {
    SpaceObject* ship = Ship(0, group);
    ship->cutId = 901;
    ship->inst->job.cutId = 901;
    ship->inst->job.pathIndex = 0;
    ship->inst->bodyId = 10;
    return ship;
  }
  // The position is the laser's slot on the ship, counted across turrets: 0 and 1 belong to turret
  // 0, and 2 to turret 1.
  SpaceObject* Laser(SpaceObject* ship, int16_t sub, int16_t position) {
    SpaceObject* laser = Make(kMainLaser, sub);
    PutInto(laser, ship);
    ExtAs<LaserExt>(laser)->position = position;
    return laser;
  }
  // Counts bullets still alive in the sector. Dead ones stay in the list until they are purged, so
  // they have to be left out by their flag.
  int Bullets() const {
    int n = 0;
    for (foundation::ListNode* node = ChildrenOf(sector_)->head();
         !foundation::ListHead::isEnd(node); node = node->next) {
      const SpaceObject* o = ObjectOfNode(node);
      n += o->mainType == kMainBullet && !IsDead(o) ? 1 : 0;
    }
    return n;
  }
};

TEST_F(Firing, TwoReadyLasersFireOnceWithinTheInterval) {
  SpaceObject* ship = Armed(3);
  Laser(ship, 0, 0);
  Laser(ship, 0, 1);
  SpaceObject* target = At(kMainShip, 0, 0, 0, 200'000, 1000);
  EXPECT_EQ(SA_FireLasers(state_, ship, target, 0, kFireAim), kFireFired);
  EXPECT_EQ(Bullets(), 2);
  clock_.gameClock += 100;
  EXPECT_EQ(SA_FireLasers(state_, ship, target, 0, kFireAim), kFireNothing) << "within 500 ms";
  EXPECT_EQ(Bullets(), 2);
  // Together with the 100 before, exactly 500 ms have passed, so the check covers the limit
  // itself: a laser is ready when its interval is up, not one tick later.
  clock_.gameClock += 400;
  EXPECT_EQ(SA_FireLasers(state_, ship, target, 0, kFireAim), kFireFired);
  EXPECT_EQ(Bullets(), 4);
  EXPECT_EQ(state_.laserFired, 0) << "only shots with flag 2 count";
}

TEST_F(Firing, ShotsFlyAtTheTargetAndHitIt) {
  SpaceObject* ship = Armed(3);
  Laser(ship, 0, 0);
  SpaceObject* target = Ship(0, 4);
  Place(target, 0, 0, 20'000);
  Enemies(ship, target);
  ASSERT_EQ(SA_FireLasers(state_, ship, target, 0, kFireAim | kFireCounted), kFireFired);
  EXPECT_EQ(state_.laserFired, 1);
  // Bullet 0 covers 5,000 units in a tenth of a second, 2,500 per frame, so it needs about eight
  // frames for the 20,000. Forty are only a bound that keeps a miss from looping for ever.
  for (int frame = 0; frame < 40 && state_.laserHits == 0; ++frame) {
    clock_.gameClock += 50;
    SA_StepAllSectors(state_);
  }
  EXPECT_EQ(state_.laserHits, 1);
  EXPECT_LT(target->hull, 1000);
}

TEST_F(Firing, ReadinessAndTurretsDecideWhoFires) {
  SpaceObject* ship = Armed(3);
  SpaceObject* early = Laser(ship, 0, 0);
  // A ready time may lie ahead by a few seconds at most. One 20 s ahead cannot come from a normal
  // interval and is ignored, so the laser fires, while 5 s ahead is a real wait, as the check
  // further down shows.
  ExtAs<LaserExt>(early)->readyTime = clock_.gameClock + 20'000;
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired)
      << "20 s ahead is no wait; without a target turret 0 fires along its aim";
  // Turret 1 gets a laser so that its refusal comes from the lack of a target and not from an
  // empty slot. Turret numbers -1 and 2 fall outside the two turrets and fire nothing.
  SpaceObject* side = Laser(ship, 0, 2);
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 1, 0), kFireNothing)
      << "a side turret without a target never fires";
  ExtAs<LaserExt>(early)->readyTime = clock_.gameClock + 5000;
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireNothing) << "5 s ahead waits";
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, -1, 0), kFireNothing);
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 2, 0), kFireNothing);
  EXPECT_EQ(SA_FireLasers(state_, nullptr, nullptr, 0, 0), kFireNothing);
  (void)side;
}

TEST_F(Firing, ALaserWithoutCapacityDividesByNothing) {
  SpaceObject* ship = Armed(3);
  // The shot costs nothing, so the empty laser may fire. Turning the new energy into a charge
  // would divide by the capacity of 0, and the charge has to stay at its full 0x10000 instead.
  tables_.records[kMainBullet][0].bullet.energyCost = 0;
  SpaceObject* laser = Laser(ship, 3, 0);
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
  EXPECT_EQ(ExtAs<LaserExt>(laser)->energy, 0x10000);
}

TEST_F(Firing, AmmunitionIsAskedForAndUsed) {
  SpaceObject* ship = Armed(3);
  GiveScript(ship);
  Laser(ship, 1, 0);  // bullet 1 takes ammunition of volume 7
  bool answer = false;
  onCall_ = [&](const ScriptCall& c, int32_t cookie) {
    if (c.name != "GetAmmunitionCountReload") return;
    SpaceObject* o = SA_GetObjectByID(state_, cookie);
    o->resultArrived = 1;
    o->result = script::MakeInt(answer ? 5 : 0);
  };
  // A refused shot does not use up the firing interval: the next call comes at the same clock time
  // and fires. "UseAmmunition" with -1 follows only the shot that was really made, so the list has
  // two questions and one use.
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireNothing);
  answer = true;
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{{"GetAmmunitionCountReload", ship->id, {16, 7}},
                                             {"GetAmmunitionCountReload", ship->id, {16, 7}},
                                             {"UseAmmunition", ship->id, {16, 7, -1}}}));
}

TEST_F(Firing, ABeamFiredWithFlagTwoIsKeptAliveWhileThereIsEnergy) {
  SpaceObject* ship = Armed(3);
  SpaceObject* laser = Laser(ship, 2, 0);
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, kFireCounted), kFireFired);
  SpaceObject* beam = ExtAs<LaserExt>(laser)->lastBullet;
  ASSERT_NE(beam, nullptr);
  EXPECT_EQ(beam->speed, 0);
  EXPECT_EQ(beam->radius.value(), 50'000) << "half its 100,000 reach";
  const int32_t firstExpiry = ExtAs<BulletExt>(beam)->expiry;
  // Half of the 500 ms interval. An ordinary laser would have to wait, but a beam that is still
  // there is renewed: the answer is fired, its expiry moves on by the same 250 ms, and no second
  // bullet or counted shot appears.
  clock_.gameClock += 250;
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, kFireCounted), kFireFired);
  EXPECT_EQ(Bullets(), 1) << "the same beam, no new bullet";
  EXPECT_EQ(ExtAs<BulletExt>(beam)->expiry, firstExpiry + 250);
  // Without energy the beam may live out the time it has but gets no more, so the expiry must not
  // move while the link from laser to beam stays.
  ExtAs<LaserExt>(laser)->energy = 0;
  clock_.gameClock += 250;
  EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, kFireCounted), kFireNothing);
  EXPECT_EQ(ExtAs<BulletExt>(beam)->expiry, firstExpiry + 250) << "no fresh life without energy";
  EXPECT_EQ(ExtAs<LaserExt>(laser)->lastBullet, beam) << "but it still follows the aim";
  EXPECT_EQ(state_.laserFired, 1);
}

// Each motion step a beam's velocity is how far its gun carried it since
// the step before, x 1000 / dt x 4; none across a jump of 536,870 units or
// more.
TEST_F(Firing, ABeamsVelocityIsHowItsGunMovedIt) {
  SpaceObject* ship = Armed(3);
  Laser(ship, 2, 0);
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
  SpaceObject* beam = nullptr;
  for (foundation::ListNode* n = ChildrenOf(sector_)->head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    if (ObjectOfNode(n)->mainType == kMainBullet) beam = ObjectOfNode(n);
  }
  ASSERT_NE(beam, nullptr);
  // The ship must not move by itself, so that the change of its z below is all the gun moves
  // between two steps.
  ship->speed = 0;
  clock_.gameClock += 100;
  SA_IntegrateMotion(state_, sector_);  // the beam's place is stored
  struct Case {
    int32_t moveZ;
    foundation::Vector3 velocity;
  } cases[] = {{500, {0, 0, 500 * 1000 / 100 * 4}}, {-250, {0, 0, -250 * 1000 / 100 * 4}},
               {0, {0, 0, 0}}, {600'000, {0, 0, 0}}};
  // The moves add up, but each is judged against the step before: 500 in 100 ms gives 500 x 10 x 4
  // = 20,000. At 100 ms a case, all stay within the beam's life of 1000 ms. The limit is where the
  // product stops fitting: 536,870 x 4,000 = 2,147,480,000, just under 2^31.
  for (const Case& c : cases) {
    ship->inst->position.z += c.moveZ;
    clock_.gameClock += 100;
    SA_IntegrateMotion(state_, sector_);
    EXPECT_EQ(beam->inst->velocity, c.velocity) << "moved " << c.moveZ;
  }
}

TEST_F(Firing, ARearLaunchStartsSlowAndStillWantsItsTopSpeed) {
  SpaceObject* ship = Armed(3);
  ship->speed = 1000;
  SpaceObject* target = Ship(0, 4);
  GiveScript(ship);
  GiveScript(target);
  // The fourth argument asks for a launch to the rear. The missile starts behind the ship, turned
  // by 0x8000, half a circle, at 500, and keeps its type's 5000 as the speed it wants to reach.
  // The shooter's script hears of the launch before the target's.
  SpaceObject* missile = SA_LaunchMissile(state_, ship, target, true, 0, kFireCounted);
  ASSERT_NE(missile, nullptr);
  EXPECT_EQ(missile->speed, 500);
  EXPECT_EQ(missile->desiredSpeed, 5000);
  EXPECT_EQ(missile->angles[0], 0x8000) << "turned round";
  EXPECT_LT(SA_ObjectPos(missile)[2], 0) << "behind the shooter";
  EXPECT_NE(missile->flags & kObjectGuidedMissile, 0u);
  EXPECT_EQ(state_.missileFired, 1);
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{{"MissileLaunched", ship->id, {0}},
                                             {"MissileAlert", target->id, {missile->id, ship->id}}}));
}

TEST_F(Firing, MissileTypesOutsideTheTableLaunchNothing) {
  SpaceObject* ship = Armed(3);
  // The missile table has one row, so 0 is the only valid subtype. The values sit just below it,
  // just above it and far beyond it.
  for (int32_t sub : {-1, 1, 0x7FFF}) EXPECT_EQ(SA_LaunchMissile(state_, ship, nullptr, false, sub, 0), nullptr);
  EXPECT_EQ(Bullets(), 0);
}

// The launch counts and raises the alert after the scripts have heard of
// it, whatever they did: a missile that its target's "MissileAlert" blows
// up is still a launch, and its id is still the answer while its record
// stands.
TEST_F(Firing, AMissileItsTargetBlowsUpIsStillCountedAndAnswered) {
  SpaceObject* ship = Armed(3);
  SpaceObject* target = Ship(0, 4);
  GiveScript(ship);
  GiveScript(target);
  // Static for the hook without captures; cleared so that a repeated run starts empty.
  static std::vector<int32_t> alerts;
  alerts.clear();
  state_.cockpit.raiseMissileAlert = [](void*, SpaceObject* missile) { alerts.push_back(missile->id); };
  onCall_ = [&](const ScriptCall& c, int32_t) {
    // The first argument of "MissileAlert" is the missile's id. Killing it here, in the middle of
    // the launch, marks it dead but keeps its record, which the launch still reads afterwards.
    if (c.name == "MissileAlert") SA_KillObjectByCause(state_, SA_GetObjectByID(state_, c.args[0]), 14, nullptr);
  };
  SpaceObject* missile = SA_LaunchMissile(state_, ship, target, false, 0, kFireCounted);
  ASSERT_NE(missile, nullptr) << "its record is still the missile";
  EXPECT_NE(missile->flags & kObjectDead, 0u) << "blown up by the target's script";
  EXPECT_EQ(state_.missileFired, 1);
  EXPECT_NE(missile->flags2 & kCountedShot, 0u);
  EXPECT_EQ(alerts, std::vector<int32_t>{missile->id}) << "the alert is raised";
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{{"MissileLaunched", ship->id, {0}},
                                             {"MissileAlert", target->id, {missile->id, ship->id}}}));
}

// A laser's energy is its capacity times its charge, rounded as every
// 16.16 product is: the rounding that SA_GetLaser answers is the one the
// shot is paid from. 100 of 3,000 is stored as the charge 2,184 / 65,536,
// 99.97 units, which is 100; 99 stores 2,162, 98.97, which is 99.
TEST_F(Firing, ALaserWithJustTheEnergyAShotCostsFires) {
  tables_.records[kMainLaser][0].laser.energyMax = 3000;
  tables_.records[kMainBullet][0].bullet.energyCost = 100;
  struct Case {
    int32_t set, result;
  };
  for (const Case c : {Case{100, kFireFired}, Case{99, kFireNothing}}) {
    SpaceObject* ship = Armed(3);
    Laser(ship, 0, 0);
    ASSERT_EQ(SA_SetLaserEnergy(state_, ship, c.set), c.set);
    EXPECT_EQ(SA_CalcLaserEnergy(state_, ship), c.set);
    EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), c.result) << c.set;
  }
}

TEST_F(Firing, ShotsNearThePlayerGetLightsByTheQualityLevel) {
  tables_.records[kMainBullet][0].bullet.red = 255;
  foundation::GeneralConfig config{};
  state_.b3d->host.config = &config;
  SpaceObject* ship = Armed(3);
  SA_MakePlayerObject(state_, ship, true);
  SpaceObject* laser = Laser(ship, 0, 0);
  auto lights = [&](int shots) {
    int n = 0;
    for (int i = 0; i < shots; ++i) {
      // Each shot starts ready and fully charged, so neither the interval nor the energy limits
      // the number of shots at a clock that stands still.
      ExtAs<LaserExt>(laser)->readyTime = clock_.gameClock;
      ExtAs<LaserExt>(laser)->energy = 0x10000;
      EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
      n += ExtAs<BulletExt>(ExtAs<LaserExt>(laser)->lastBullet)->light != nullptr ? 1 : 0;
    }
    return n;
  };
  config.qualityLevel = 100;
  // At quality 100 each of the four shots has a light; at 50 only two of twelve. Twelve covers two
  // whole rounds of six, so the result does not depend on where in the round the count stands.
  EXPECT_EQ(lights(4), 4);
  config.qualityLevel = 50;
  EXPECT_EQ(lights(12), 2) << "every sixth";
  // The configuration lives on this test's stack, so the engine must let go of it before the test
  // returns.
  state_.b3d->host.config = nullptr;
}

TEST_F(Firing, ARayLinksTheHullsAheadAndWandersOnPastThem) {
  SpaceObject* ship = Armed(3);
  SpaceObject* laser = Laser(ship, 4, 0);
  SpaceObject* near = At(kMainShip, 0, 0, 0, 30'000, 1000);
  // The hulls stand one behind the other in the ray's path, the far one 4000 to the side, so the
  // chain has to bend. The third is 40,000 up at only 20,000 ahead, more than 60 degrees off, and
  // must not be linked.
  near->hull = 100;
  SpaceObject* far = At(kMainShip, 0, 4000, 0, 60'000, 1000);
  far->hull = 100;
  At(kMainShip, 0, 0, 40'000, 20'000, 1000)->hull = 100;  // outside the cone
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
  SpaceObject* ray = ExtAs<LaserExt>(laser)->lastBullet;
  ASSERT_NE(ray, nullptr);
  std::vector<b3d::B3DInst*> links;
  // The list node is the first part of an instance, so a child's node address is the instance's
  // address. This cast holds only while link stays the first field.
  for (foundation::ListNode* n = ray->inst->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    links.push_back(reinterpret_cast<b3d::B3DInst*>(n));
  ASSERT_EQ(links.size(), 20u);
  // Each link reaches from the end of the one before to twice its middle.
  Vec3 p{};
  for (const auto& [link, to] : {std::pair{0, near}, std::pair{1, far}}) {
    const foundation::Vector3& mid = links[static_cast<size_t>(link)]->position;
    // A link stores its middle, so its end is twice the middle less its start. From 0 with the
    // middle at 15,000 the first ends at 30,000; from there a middle of 45,000 gives 60,000. The
    // points are in the ray's frame and are turned into the sector's before comparing.
    p = {2 * mid.x - p[0], 2 * mid.y - p[1], 2 * mid.z - p[2]};
    const Vec3 end = SA_RotateVec(ray->inst->rotation, p);
    const Vec3 at = SA_ObjectPos(to), from = SA_ObjectPos(ray);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(from[i] + end[i], at[i], 64) << "link " << link;
  }
  EXPECT_GE(ray->radius, foundation::Units(60'000));
  // The first link's size is half the way to the near hull (its factor 1.0
  // stretching it no further).
  EXPECT_NEAR(links[0]->size.value(), 15'000, 64);
  EXPECT_EQ(ray->inst->size, foundation::Units(1000));
  EXPECT_EQ(ray->speed, 0);
  // Rebuilt every frame, it reuses its links.
  clock_.gameClock += 50;
  SA_UpdateRayBullet(state_, ray);
  size_t count = 0;
  for (foundation::ListNode* n = ray->inst->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next)
    ++count;
  EXPECT_EQ(count, 20u);
}

// A ray links to every object with a hull, that is without the no-hull
// flag 0x40000000, whatever its hull value: one whose hull value is 0 is
// linked, a hull-less one is passed.
TEST_F(Firing, ARayLinksToHullsOfValueZeroButNotToTheHullless) {
  SpaceObject* ship = Armed(3);
  SpaceObject* laser = Laser(ship, 4, 0);
  SpaceObject* hullless = At(kMainShip, 0, 0, 0, 20'000, 1000);
  hullless->flags |= kObjectNoHull;
  hullless->hull = 100;
  SpaceObject* spent = At(kMainShip, 0, 0, 0, 30'000, 1000);
  spent->hull = 0;
  // The hull-less ship is given a hull of 100 and the other one 0, so a choice made by the value
  // would pick exactly the wrong ship.
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
  SpaceObject* ray = ExtAs<LaserExt>(laser)->lastBullet;
  ASSERT_NE(ray, nullptr);
  const auto* first = reinterpret_cast<const b3d::B3DInst*>(ray->inst->children.head());
  ASSERT_FALSE(foundation::ListHead::isEnd(&first->link));
  // The first link reaches the object of hull 0, 30,000 ahead, past the
  // hull-less one at 20,000: its half length is 15,000.
  const Vec3 end = SA_RotateVec(ray->inst->rotation,
                                {2 * first->position.x, 2 * first->position.y, 2 * first->position.z});
  const Vec3 at = SA_ObjectPos(spent), from = SA_ObjectPos(ray);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(from[i] + end[i], at[i], 64) << i;
  EXPECT_NEAR(first->size.value(), 15'000, 64);
}

// The sample's ray as its type table and its body make it. A link's size
// is its half length over the ray's collision factor, and the body is drawn
// at that size on every axis (then stretched by the factor along the link),
// so the body's girth against its reach decides how thick a link shows. A
// ray with nothing ahead is a chain of free links 20,000 units long each;
// drawn a twentieth as thick as long they stood across the sample's
// view as wide wedges. Drawn from the sample's body they stay streaks.
TEST_F(Firing, TheSamplesRayIsDrawnAsStreaks) {
  const SpaceTypeTables sample = SampleUniverseTables();
  const TypeRecord& rayType = sample.records[kMainBullet][2];
  ASSERT_NE(rayType.bullet.flags & 4, 0) << "bullet subtype 2 of the sample is its ray";
  // Laser 4 fires bullet 5, so the sample's record goes into that row and the ray is made by the
  // normal firing path.
  tables_.records[kMainBullet][5] = rayType;  // what the fixture's ray laser fires
  const q7body::Body* body = nullptr;
  const std::vector<std::pair<int32_t, q7body::Body>> bodies = q7body::SampleBodies();
  for (const auto& [id, b] : bodies)
    if (id == rayType.body) body = &b;
  ASSERT_NE(body, nullptr) << "the sample has body " << rayType.body;
  // The body's extents across and along, as fractions of its radius.
  double across = 0, along = 0;
  // Model points are 16.16 fractions of the body's radius. The largest value on x or y is the
  // girth, and the largest on z is the reach along the link.
  for (const q7body::Point& p : body->meshes[0].points) {
    across = std::max({across, std::abs(p.x / 65536.0), std::abs(p.y / 65536.0)});
    along = std::max(along, std::abs(p.z / 65536.0));
  }
  static uint32_t radius = 0;
  radius = body->meshes[0].header;
  // Gives new instances the size of the sample body, which is what links and the ray's own body
  // are scaled from. The radius goes in through a static because the hook has no captures.
  state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t id, int32_t) {
    inst->bodyId = id;
    inst->size = inst->radius = foundation::Units(static_cast<int32_t>(radius));
  };
  SpaceObject* ship = Armed(3);
  SpaceObject* laser = Laser(ship, 4, 0);
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired);
  SpaceObject* ray = ExtAs<LaserExt>(laser)->lastBullet;
  ASSERT_NE(ray, nullptr);
  const double factor = rayType.bullet.collisionFactor / 65536.0;
  int links = 0;
  for (foundation::ListNode* n = ray->inst->children.head(); !foundation::ListHead::isEnd(n);
       n = n->next, ++links) {
    const auto* link = reinterpret_cast<const b3d::B3DInst*>(n);
    const double size = link->size.value();
    // A free link is 20,000 long, so the body's reach x size x factor must be half of that. The
    // next check allows a full width of 40, so a link is at least 500 times as long as it is
    // thick.
    EXPECT_NEAR(along * size * factor, 10'000, 1) << "link " << links << ": half of 20,000 units";
    EXPECT_LE(2 * across * size, 40) << "link " << links << " is a streak, not a wall";
  }
  EXPECT_EQ(links, 20) << "nothing ahead: every link is free";
  const double own = ray->inst->size.value();
  EXPECT_LE(2 * across * own, 4) << "the ray's own body at the gun";
  state_.bodies.setBody = nullptr;
}

// A shot's body gives its size, as every body does; the shot's radius,
// where it starts ahead of the gun and the reach it keeps in flight are
// that size.
TEST_F(Firing, AShotsRadiusIsItsBodysRadius) {
  // Body 100 is the shot's and gets 48, the others 1, so a 48 in the results can only have come
  // from the shot's own body.
  state_.bodies.setBody = [](void*, b3d::B3DInst* inst, int32_t body, int32_t) {
    inst->bodyId = body;
    inst->size = inst->radius = foundation::Units(body == 100 ? 48 : 1);
  };
  SpaceObject* ship = Armed(3);
  SpaceObject* laser = Laser(ship, 0, 0);
  // The trace at launch replaces the wide radius a shot has when made by that of its body. The
  // second part of the test shows the other value on a bullet that was never fired.
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, kFireTraceNow), kFireFired);
  SpaceObject* bolt = ExtAs<LaserExt>(laser)->lastBullet;
  ASSERT_NE(bolt, nullptr);
  EXPECT_EQ(bolt->radius, foundation::Units(48));
  // It starts its own radius ahead of the gun (half a unit left of the
  // ship's centre, along +z), give or take the spread.
  const Vec3 at = SA_ObjectPos(bolt), from = SA_ObjectPos(ship);
  EXPECT_NEAR(at[2] - from[2], 48, 1);
  EXPECT_NEAR(at[0] - from[0], 0, 1);
  // Slow in flight, it keeps that reach.
  bolt->speed = bolt->desiredSpeed = 100;
  clock_.gameClock += 50;
  SA_StepAllSectors(state_);
  EXPECT_EQ(bolt->radius, foundation::Units(48));
  // A bodiless shot counts as 100 units across; a plain shot's model and
  // radius at creation reach a tenth of a second of its flight (5,000).
  state_.bodies.setBody = nullptr;
  SpaceObject* bare = Make(kMainBullet, 0);
  EXPECT_EQ(bare->inst->radius, foundation::Units(100));
  EXPECT_EQ(bare->radius, foundation::Units(5000));
  // The factor is 16.16 too: 6553 is a tenth of 65,536, so 50,000 x 6553 / 100 is about 50.0, and
  // that times the radius of 100 gives the 5,000 above.
  EXPECT_EQ(ExtAs<BulletExt>(bare)->lengthFactor, 50'000 * 6553 / 100);
}

// Lifetime and collision factor are used as divisors when a shot grows or is stretched. A 0 in
// them must let the shot be made and die within its first frames, and must not harm the ship it
// starts from.
TEST_F(Firing, ZeroLifetimesAndFactorsLiveOutTheirFramesCleanly) {
  auto& bullets = tables_.records[kMainBullet];
  bullets[4].bullet.lifetime = 0;  // the beam
  bullets[5].bullet.lifetime = 0;  // the ray
  bullets[5].bullet.collisionFactor = 0;
  SpaceObject* ship = Armed(3);
  const int16_t kinds[] = {2, 4, 5};  // beam, ray, growing with lifetime 0
  for (int16_t kind : kinds) {
    SpaceObject* laser = Laser(ship, kind, 0);
    EXPECT_EQ(SA_FireLasers(state_, ship, nullptr, 0, 0), kFireFired) << "laser " << kind;
    for (int frame = 0; frame < 3; ++frame) {
      clock_.gameClock += 50;
      SA_StepAllSectors(state_);
    }
    EXPECT_EQ(Bullets(), 0) << "laser " << kind << ": its shot died at once";
    // The next laser takes the same position 0, so this one has to leave the ship first.
    SA_FreeObject(state_, laser);
  }
  EXPECT_FALSE(IsDead(ship));
}

TEST_F(Firing, ABeamFollowsItsGunAndItsTraceStopsAtWhatItHits) {
  SpaceObject* ship = Armed(3);
  SpaceObject* laser = Laser(ship, 2, 0);
  SpaceObject* enemy = Ship(0, 4);
  Place(enemy, 0, 0, 30'000);
  Enemies(ship, enemy);
  ASSERT_EQ(SA_FireLasers(state_, ship, nullptr, 0, kFireCounted | kFireTraceNow), kFireFired);
  SpaceObject* beam = ExtAs<LaserExt>(laser)->lastBullet;
  ASSERT_NE(beam, nullptr);
  // The ship moves 600 up, still within the enemy's radius of 1000, so the beam from the new place
  // meets it. The 100 allowed in the check leaves room for where the gun sits.
  Place(ship, 0, 600, 0);
  clock_.gameClock += 50;
  SA_StepAllSectors(state_);
  ASSERT_FALSE(IsDead(beam));
  EXPECT_NEAR(SA_ObjectPos(beam)[1], 600, 100) << "the beam moved with its gun";
  EXPECT_LT(enemy->hull, 1000) << "and struck what lay ahead";
}
// The same kills heard by assembled scripts in a script machine, as the
// game hands them on: each scripted object is a class of its own whose
// callbacks note their call (T_Note) and whose "KilledBy" blows its object
// up through SA_KillObject; the game's class (2100) notes the landing
// abort.
constexpr const char* kNoteNames[] = {"T_Note"};
// The number of arguments decides how many values the generated script passes on, so it must match
// what the game hands to that callback.
struct Callback {
  const char* name;
  int args;
};
// The position in this table is the code a script reports, and the two constants below are such
// positions. NotifyDockingAbort has to stay last: Script gives the entries before it to objects
// and that one to the game's class.
constexpr Callback kCallbacks[] = {
    {"AttackedBy", 2}, {"Collision", 2}, {"KilledBy", 3},      {"CanWarp", 1},
    {"CanLand", 1},    {"CanStart", 1},  {"CanDock", 1},       {"CanMoveInStation", 1},
    {"NotifyDockingAbort", 1},
};
constexpr int kKilledBy = 2, kNotifyDockingAbort = 8;

// Replaces the recording hook by a real script machine, so that answers, results and kills take
// the way they take in the game. Calls are now found in heard_, and calls_ stays empty.
class ScriptedContacts : public Contacts {
 protected:
  void SetUp() override {
    Contacts::SetUp();
    vm_ = script::CreateScriptVM();
    ASSERT_NE(vm_, nullptr);
    script::EngineEntry note{};
    // The first integer is the callback's code and the second the receiver; the rest are the
    // callback's own arguments in their normal order, so an entry looks like one the simple
    // recorder would make.
    note.dispatch = [](void* c, int32_t caller, script::ScriptTask* task, int32_t, int32_t argc,
                       script::ScriptValue* args) {
      auto* self = static_cast<ScriptedContacts*>(c);
      return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
        ScriptCall noted{kCallbacks[call.integer(0)].name, call.integer(1), {}};
        for (int i = 2; i < call.count(); ++i) noted.args.push_back(call.integer(i));
        self->heard_.push_back(noted);
        call.returnInt(0);
        return 1;
      });
    };
    note.names = shell::TerminatedNames<kNoteNames>();
    note.context = this;
    script::RegisterEngine(vm_, note);
    script::EngineEntry sa{};
    sa.dispatch = [](void* c, int32_t caller, script::ScriptTask* task, int32_t index, int32_t argc,
                     script::ScriptValue* args) {
      auto* state = static_cast<SAState*>(c);
      return shell::DispatchNative(caller, task, argc, args, [&](shell::NativeCall& call) {
        return SA_Dispatch(*state, index, call);
      });
    };
    // The scripts need the real space functions to blow themselves up. The index returned here is
    // kept in the state because each call into a script names the engine it comes from.
    sa.names = shell::TerminatedNames<kSANames>();
    sa.context = &state_;
    state_.engineIndex = script::RegisterEngine(vm_, sa);
    state_.scripts.context = this;
    state_.scripts.call = [](void* c, int32_t target, int32_t cookie, const char* name,
                             std::span<const int32_t> args) {
      auto* self = static_cast<ScriptedContacts*>(c);
      return script::CallScriptFunction(self->vm_, self->state_.engineIndex, target, cookie, name,
                                        script::kResultInt, args);
    };
  }
  // The machine goes first, while the state its engine entries point to still exists.
  void TearDown() override {
    script::FreeScriptVM(vm_);
    Contacts::TearDown();
  }
  // One callback of a class that notes it as heard by `receiver`.
  static std::string NoteFunction(int code, const std::string& receiver) {
    const Callback& cb = kCallbacks[code];
    std::string src = std::string(".func ") + cb.name + "\n    room 8\n";
    // The arguments, last first, then the receiver and the callback.
    for (int a = 0; a < cb.args; ++a) src += "    getl " + std::to_string(4 + cb.args - 1) + "\n";
    src += "    pushi " + receiver + "\n    pushi " + std::to_string(code) + "\n    pushi " +
           std::to_string(cb.args + 2) + "\n    native T_Note\n    pop\n";
    if (code == kKilledBy)  // SA_KillObject(object, cause, killer)
      src += "    getl 5\n    getl 5\n    pushi " + receiver + "\n    push3\n    native SA_KillObject\n    pop\n";
    return src + "    push0\n    ret\n";
  }
  // Gives each object a class of its own (its id + 100) with the object
  // callbacks, the game's class its landing abort, and installs them.
  void Script(std::initializer_list<SpaceObject*> objects) {
    // Each call puts the game's class 2100 into its image, so a test calls this once, with all its
    // scripted objects. The classes are bound to the ids, so the objects must exist before.
    std::string src = "    end\n";
    for (SpaceObject* o : objects) {
      src += ".class " + std::to_string(o->id + 100) + "\n";
      for (int code = 0; code < kNotifyDockingAbort; ++code) src += NoteFunction(code, std::to_string(o->id));
      o->eventObject = o->id + 100;
    }
    src += ".class 2100\n" + NoteFunction(kNotifyDockingAbort, "2100");
    const q7asm::AsmOutput out = q7asm::Assemble(src);
    // A failed assertion leaves only this function, not the test. The source is printed with the
    // error so that the generated line can be found.
    ASSERT_TRUE(out.ok) << out.error << "\n" << src;
    script::ImageResult parsed = script::ParseScriptImage(out.image);
    ASSERT_EQ(parsed.status, script::ImageStatus::kOk) << parsed.message;
    ASSERT_EQ(script::InstallScriptImage(vm_, std::move(parsed.image), "contacts"), 1);
  }
  // The pass as the sector step runs it: freeing only marks dead.
  void StepAsInSector() {
    ++state_.stepping;
    Step();
    --state_.stepping;
  }

  script::ScriptVM* vm_ = nullptr;
  std::vector<ScriptCall> heard_;
};

// The same contact and the same two calls as in the recorder's version, but here the script acts
// on "KilledBy", so the target ends dead and not just at hull 0.
TEST_F(ScriptedContacts, ABulletKill) {
  SpaceObject* shooter = Ship(-50'000, 3);
  SpaceObject* target = Ship(0, 4);
  target->hull = 10;
  SpaceObject* bullet = Bullet(0, shooter, 500);
  Script({target});
  StepAsInSector();
  EXPECT_EQ(heard_, (std::vector<ScriptCall>{
                        {"AttackedBy", target->id, {shooter->id, bullet->id}},
                        {"KilledBy", target->id, {kCauseBullet, shooter->id, bullet->id}}}));
  EXPECT_TRUE(IsDead(target)) << "its script blew it up";
  EXPECT_TRUE(IsDead(bullet));
}

// Only the ship that lost its hull is told "KilledBy", so the player's script, which has the same
// function, does not blow its own ship up.
TEST_F(ScriptedContacts, ACollisionKill) {
  SpaceObject* player = Ship(0, 3);
  SpaceObject* other = Ship(500, 4);
  SA_MakePlayerObject(state_, player, true);
  other->hull = 1;
  Script({player, other});
  StepAsInSector();
  EXPECT_EQ(heard_, (std::vector<ScriptCall>{
                        {"AttackedBy", player->id, {other->id, 0}},
                        {"AttackedBy", other->id, {player->id, 0}},
                        {"Collision", player->id, {other->id, player->id}},
                        {"Collision", other->id, {player->id, other->id}},
                        {"KilledBy", other->id, {kCauseCollision, player->id, player->id}}}));
  EXPECT_TRUE(IsDead(other));
  EXPECT_FALSE(IsDead(player));
}

// Target and missile both die by their own scripts, each after its "KilledBy". The missile still
// hears its call although the target has already blown itself up.
TEST_F(ScriptedContacts, AMissileKill) {
  SpaceObject* shooter = Ship(-50'000, 3);
  SpaceObject* target = Ship(0, 4);
  target->hull = 100;
  SpaceObject* missile = At(kMainMissile, 0, 500, 0, 0, 100);
  missile->flags |= kObjectGuidedMissile;
  ExtAs<MissileExt>(missile)->shooter = shooter;
  ExtAs<MissileExt>(missile)->target = target;
  Script({target, missile});
  StepAsInSector();
  EXPECT_EQ(heard_, (std::vector<ScriptCall>{
                        {"AttackedBy", target->id, {shooter->id, missile->id}},
                        {"KilledBy", target->id, {kCauseMissile, shooter->id, missile->id}},
                        {"KilledBy", missile->id, {kCauseCollision, target->id, target->id}}}));
  EXPECT_TRUE(IsDead(target));
  EXPECT_TRUE(IsDead(missile));
}

// Ships at a dock's entrances ask their scripts whether they may land,
// dock or start, by the kind of the doorway body they reach (the dock's
// cut puts 874, a landing platform, at -40,000 z; 875 at +40,000 x and 71
// at -40,000 x); the player near a station asks to move in it, a ship
// flown by the player in a gate's core asks to warp, and a player landing
// at a dock that turned hostile is aborted with the game told. The models
// do not touch, so no collision is resolved.
TEST_F(ScriptedContacts, ApproachCallbacksAtTheDoorwaysOfARealCut) {
  const std::string text =
      "VER:1;\n"
      "P1;B874;\n{0;0;-40000;0;0;0;0;0;}\n"
      "P2;B875;\n{40000;0;0;0;0;0;0;0;}\n"
      "P3;B71;\n{-40000;0;0;0;0;0;0;0;}\n";
  ASSERT_NE(b3d::J3D_ReadCutText(*state_.b3d, 4700, text.c_str(), text.size()), nullptr);
  // The doorways are looked for where the parts stand, so the parts have to be put on their paths
  // before the instances are built from the cut.
  StartCutPartsOnTheirPaths();
  // Reports that no models touch. Several ships below share the doorway at -40,000 x and would
  // otherwise collide with each other.
  state_.models.collideTrees = [](void*, b3d::B3DInst*, b3d::B3DInst*, foundation::Units,
                                  foundation::Units) {
    return 0;
  };
  auto withCut = [&](SpaceObject* k) {
    k->cutId = 4700;
    ASSERT_EQ(SA_BuildCutInstances(state_, 4700, k->inst, k), k->inst);
  };
  SpaceObject* dock = At(kMainDock, 0, 0, 0, 0, 20000);
  withCut(dock);
  SA_SetGroup(state_, dock, 2);
  struct Case {
    Vec3 at;
    int32_t speed, group;
    const char* heard;  // or null
  };
  const Case cases[] = {
      {{0, 0, -40000}, 0, 3, "CanDock"},
      {{40000, 0, 0}, 0, 3, "CanStart"},
      {{-40000, 0, 0}, 0, 3, "CanLand"},
      {{0, 40000, 0}, 0, 3, nullptr},          // near, at no doorway
      {{-40000, 0, 0}, 9000, 3, nullptr},      // above the docking speed of 8,000
      {{-40000, 0, 0}, 0, 7, nullptr},         // the dock counts group 7 as enemy
  };
  SA_SetRelation(dock, 7, -1);
  std::vector<SpaceObject*> ships;
  for (const Case& c : cases) {
    SpaceObject* s = At(kMainShip, 0, c.at[0], c.at[1], c.at[2], 1000);
    SA_SetGroup(state_, s, c.group);
    s->hull = 1000;
    s->speed = s->desiredSpeed = c.speed;
    ships.push_back(s);
  }
  SpaceObject* station = At(kMainStation, 0, 0, 0, 600000, 20000);
  withCut(station);
  SpaceObject* player = At(kMainShip, 0, 0, 30000, 600000, 1000);
  // The player is 30,000 from the station's centre, outside the two radii of 21,000 together, so
  // it is near without being in contact.
  SA_MakePlayerObject(state_, player, true);
  SpaceObject* gate = At(kMainGate, 0, 0, 0, -900000, 20000);
  SpaceObject* pilot = At(kMainShip, 0, 0, 0, -900100, 1000);
  pilot->flags |= kObjectPlayerControl;
  // Two million units from everything else, so its only call is the abort. It lands at a dock that
  // counts group 7 as enemy, and its next decision is due now, so the one step below takes it.
  SpaceObject* lander = At(kMainShip, 0, 0, -2000000, 0, 1000);
  SA_SetGroup(state_, lander, 7);
  ExtAs<ShipExt>(lander)->courseType = kCoursePlayerLand;
  ExtAs<ShipExt>(lander)->commandTarget = dock;
  ExtAs<ShipExt>(lander)->nextDecision = clock_.gameClock;
  Script({ships[0], ships[1], ships[2], ships[3], ships[4], ships[5], player, pilot, lander});
  clock_.gameClock += 50;
  SA_StepAllSectors(state_);

  std::vector<ScriptCall> expected;
  // Ships without an expected call add nothing here, so a question from one of them would show as
  // a surplus entry. The calls are expected in the order in which the objects were made.
  for (size_t i = 0; i < ships.size(); ++i)
    if (cases[i].heard != nullptr) expected.push_back({cases[i].heard, ships[i]->id, {dock->id}});
  expected.push_back({"CanMoveInStation", player->id, {station->id}});
  expected.push_back({"CanWarp", pilot->id, {gate->id}});
  expected.push_back({"NotifyDockingAbort", 2100, {lander->id}});
  EXPECT_EQ(heard_, expected);
  EXPECT_EQ(ExtAs<ShipExt>(lander)->courseType, kCourseIdle) << "the landing ended";
}

}  // namespace
}  // namespace space
