// The order in which the contact pass meets its pairs, and what it sees of
// positions that change while it runs: every pair of the sector's children
// in list order (each child with every later one), whatever their places in
// space; a collision sends both objects back to where they were before the
// last motion step, and a script may move, grow or kill anything from its
// callback, and the pairs still to come see the world as it is then.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "space/combat/combat.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

struct Heard {
  std::string name;
  int32_t receiver;  // the object whose script heard it, 2100 the game's
  std::vector<int32_t> args;
  bool operator==(const Heard&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Heard& h) {
    os << h.name << "@" << h.receiver << "(";
    for (int32_t a : h.args) os << a << " ";
    return os << ")";
  }
};

class ContactOrder : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    state_.running = 1;
    state_.effectsOn = 1;
    clock_.frameDelay = 50;
    sector_ = MakeSector();
    state_.scripts.context = this;
    state_.scripts.call = [](void* c, int32_t target, int32_t, const char* name,
                             std::span<const int32_t> args) {
      auto* self = static_cast<ContactOrder*>(c);
      // Event words are 5000 + the object's id (Scripted).
      const int32_t receiver = target >= 5000 ? target - 5000 : target;
      self->heard_.push_back({name, receiver, {args.begin(), args.end()}});
      if (self->onCall_) self->onCall_(self->heard_.back());
      return 1;
    };
  }

  // An object of the sector at (x, y, z) that has been there since the
  // last motion step, with a script; hulls keep everything alive.
  SpaceObject* Scripted(int32_t main, int32_t x, int32_t y, int32_t z, int32_t radius,
                        int32_t sub = 0) {
    SpaceObject* o = InSector(main, sub, radius);
    Place(o, x, y, z);
    o->lastPos = {x, y, z};
    o->mass = foundation::Units(radius);
    o->hull = 1'000'000;
    o->flags &= ~(kObjectCreated | kObjectDiesOnContact);
    o->eventObject = 5000 + o->id;
    return o;
  }
  SpaceObject* Rock(int32_t x, int32_t radius = 1000) {
    return Scripted(kMainAsteroid, x, 0, 0, radius);
  }
  static void MoveTo(SpaceObject* o, int32_t x, int32_t y, int32_t z) {
    o->inst->position = {x, y, z};
    o->lastPos = {x, y, z};
  }
  // Both scripts' "Collision" notices of the pair (a, b), as the pass gives
  // them: a's first.
  static std::vector<Heard> Collision(const SpaceObject* a, const SpaceObject* b) {
    return {{"Collision", a->id, {b->id, a->id}}, {"Collision", b->id, {a->id, b->id}}};
  }
  static std::vector<Heard> Join(std::initializer_list<std::vector<Heard>> parts) {
    std::vector<Heard> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  void Pass() {
    ++state_.stepping;  // as inside the sector step
    SA_DetectSectorContacts(state_, sector_);
    --state_.stepping;
  }
  std::vector<Heard> Named(const std::string& name) const {
    std::vector<Heard> out;
    for (const Heard& h : heard_)
      if (h.name == name) out.push_back(h);
    return out;
  }

  std::vector<Heard> heard_;
  std::function<void(const Heard&)> onCall_;
};

// Three rocks that all touch each other, in list order A, B, C, laid out
// along x in every order: the pairs come (A, B), (A, C), (B, C).
TEST_F(ContactOrder, PairsComeInListOrderWhereverTheObjectsLie) {
  const int32_t places[][3] = {{0, 1000, 2000}, {0, 2000, 1000}, {1000, 0, 2000},
                               {1000, 2000, 0}, {2000, 0, 1000}, {2000, 1000, 0}};
  for (const auto& x : places) {
    SpaceObject* a = Rock(x[0]);
    SpaceObject* b = Rock(x[1]);
    SpaceObject* c = Rock(x[2]);
    heard_.clear();
    Pass();
    EXPECT_EQ(heard_, Join({Collision(a, b), Collision(a, c), Collision(b, c)}))
        << "rocks at " << x[0] << ", " << x[1] << ", " << x[2];
    for (SpaceObject* o : {a, b, c}) SA_FreeObject(state_, o);
    SA_PurgeDeadObjects(state_, *sector_);
  }
}

// A and B touch; A was elsewhere before the last motion step, right beside
// C. The collision sends A back there: C meets it when C's pair with A is
// still to come, and not when the pass had met that pair already; with
// scripts or without (then only C's touch flag tells).
TEST_F(ContactOrder, ACollisionSendsBothBackAndTheLaterPairsMeetThemThere) {
  for (const bool scripts : {true, false}) {
    for (const bool cFirst : {false, true}) {
      SpaceObject* c0 = cFirst ? Rock(501'000) : nullptr;
      SpaceObject* a = Rock(0);
      SpaceObject* b = Rock(1500);
      SpaceObject* c = cFirst ? c0 : Rock(501'000);
      a->lastPos = {500'000, 0, 0};
      if (!scripts) a->eventObject = b->eventObject = c->eventObject = 0;
      heard_.clear();
      Pass();
      const std::string what = std::string(cFirst ? "C first" : "C last") +
                               (scripts ? ", scripted" : ", without scripts");
      if (scripts) {
        const std::vector<Heard> expected =
            cFirst ? Collision(a, b) : Join({Collision(a, b), Collision(a, c)});
        EXPECT_EQ(heard_, expected) << what;
      }
      EXPECT_EQ((c->flags2 & kTouching) != 0, !cFirst) << what;
      EXPECT_EQ(SA_ObjectPos(a), (Vec3{500'000, 0, 0})) << what;
      for (SpaceObject* o : {a, b, c}) SA_FreeObject(state_, o);
      SA_PurgeDeadObjects(state_, *sector_);
    }
  }
}

// A script that moves, grows or shrinks objects from A's first "Collision"
// notice: the pairs the pass meets after it see the objects as they are now.
TEST_F(ContactOrder, WhatAScriptChangesCountsForEveryPairStillToCome) {
  struct Case {
    const char* what;
    // Given the objects A, B, D, E (list order; A and B touch, D lies far
    // off, E touches A), changes the world in A's first notice and gives
    // the notices the pass should give in all.
    std::function<void(SpaceObject*, SpaceObject*, SpaceObject*, SpaceObject*)> change;
    std::function<std::vector<Heard>(SpaceObject*, SpaceObject*, SpaceObject*, SpaceObject*)>
        expected;
  };
  const Case cases[] = {
      {"D moved next to A",
       [](SpaceObject*, SpaceObject*, SpaceObject* d, SpaceObject*) { MoveTo(d, 0, 1500, 0); },
       [](SpaceObject* a, SpaceObject* b, SpaceObject* d, SpaceObject* e) {
         return Join({Collision(a, b), Collision(a, d), Collision(a, e)});
       }},
      {"E moved away",
       [](SpaceObject*, SpaceObject*, SpaceObject*, SpaceObject* e) { MoveTo(e, 0, 0, 900'000); },
       [](SpaceObject* a, SpaceObject* b, SpaceObject*, SpaceObject*) { return Collision(a, b); }},
      {"D grown to reach A and B",
       [](SpaceObject*, SpaceObject*, SpaceObject* d, SpaceObject*) { d->radius = foundation::Units(400'000); },
       [](SpaceObject* a, SpaceObject* b, SpaceObject* d, SpaceObject* e) {
         return Join({Collision(a, b), Collision(a, d), Collision(a, e), Collision(b, d),
                      Collision(d, e)});
       }},
      {"E shrunk away from A",
       [](SpaceObject*, SpaceObject*, SpaceObject*, SpaceObject* e) { e->radius = foundation::Units(1); },
       [](SpaceObject* a, SpaceObject* b, SpaceObject*, SpaceObject*) { return Collision(a, b); }},
      {"D moved next to B, whose row comes later",
       [](SpaceObject*, SpaceObject*, SpaceObject* d, SpaceObject*) { MoveTo(d, 3000, 0, 0); },
       [](SpaceObject* a, SpaceObject* b, SpaceObject* d, SpaceObject* e) {
         return Join({Collision(a, b), Collision(a, e), Collision(b, d)});
       }},
      {"A moved beside D",
       [](SpaceObject* a, SpaceObject*, SpaceObject*, SpaceObject*) { MoveTo(a, 300'000, 0, 0); },
       [](SpaceObject* a, SpaceObject* b, SpaceObject* d, SpaceObject*) {
         return Join({Collision(a, b), Collision(a, d)});
       }},
  };
  for (const Case& c : cases) {
    SpaceObject* a = Rock(0);
    SpaceObject* b = Rock(1500);
    SpaceObject* d = Rock(301'000);
    SpaceObject* e = Rock(-1500);
    bool done = false;
    onCall_ = [&](const Heard& h) {
      if (done || h.name != "Collision" || h.receiver != a->id) return;
      done = true;
      c.change(a, b, d, e);
    };
    heard_.clear();
    Pass();
    EXPECT_EQ(heard_, c.expected(a, b, d, e)) << c.what;
    onCall_ = nullptr;
    for (SpaceObject* o : {a, b, d, e}) SA_FreeObject(state_, o);
    SA_PurgeDeadObjects(state_, *sector_);
  }
}

// A ship's pairs go on to the proximity part only while every coordinate
// difference is at most 3 R + 222,000 (R the two radii): a fast ship heading
// at a rock lists it as an obstacle up to that box and not one unit beyond.
TEST_F(ContactOrder, AShipsPairsReachThreeRadiiAnd222000AlongEveryAxis) {
  constexpr int32_t kBox = 3 * (1000 + 100) + 222'000;
  struct Case {
    int32_t x, y, z;
    bool listed;
  };
  const Case cases[] = {
      {kBox, kBox, kBox, true},      {-kBox, -kBox, kBox, true},
      {kBox + 1, 0, kBox, false},    {0, kBox + 1, kBox, false},
      {0, 0, kBox + 1, false},       {-kBox - 1, kBox, kBox, false},
  };
  for (const Case& c : cases) {
    SpaceObject* ship = Scripted(kMainShip, 0, 0, 0, 1000);
    ship->speed = ship->desiredSpeed = 200'000;  // heading +z, braking far ahead
    SpaceObject* rock = Scripted(kMainAsteroid, c.x, c.y, c.z, 100);
    Pass();
    const auto* ext = ExtAs<ShipExt>(ship);
    EXPECT_EQ(ext->obstacleCount, c.listed ? 1 : 0) << c.x << ", " << c.y << ", " << c.z;
    if (c.listed) {
      EXPECT_EQ(ext->obstacles[0], rock);
    }
    for (SpaceObject* o : {ship, rock}) SA_FreeObject(state_, o);
    SA_PurgeDeadObjects(state_, *sector_);
  }
}

// A ship among seven rocks ahead of it, three before it in the list and
// four after, laid out against the list order: it lists the first five in
// pair order (the earlier rows' pairs with it, then its own row) and warns
// its script at the end of the pass.
TEST_F(ContactOrder, ObstaclesFillInPairOrder) {
  std::vector<SpaceObject*> rocks;
  for (int i = 0; i < 3; ++i) rocks.push_back(Scripted(kMainAsteroid, 0, 0, 70'000 - 10'000 * i, 100));
  SpaceObject* ship = Scripted(kMainShip, 0, 0, 0, 1000);
  ship->speed = ship->desiredSpeed = 200'000;
  for (int i = 3; i < 7; ++i) rocks.push_back(Scripted(kMainAsteroid, 0, 0, 70'000 - 10'000 * i, 100));
  Pass();
  const auto* ext = ExtAs<ShipExt>(ship);
  ASSERT_EQ(ext->obstacleCount, 5);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ext->obstacles[i], rocks[i]) << "obstacle " << i;
    EXPECT_EQ(ext->obstacleDistances[i], 70'000 - 10'000 * static_cast<int32_t>(i)) << i;
  }
  EXPECT_EQ(heard_, (std::vector<Heard>{{"CollisionWarn", ship->id, {}}}));
}

// A plain bullet that touches two ships dies in its first contact: which
// ship it hits is the one whose pair with it comes first in list order.
TEST_F(ContactOrder, AShotHitsTheShipWhosePairComesFirst) {
  struct Case {
    const char* order;  // X the bullet, L the ship on its left, R on its right
    int hit;            // 0 L, 1 R
  };
  for (const Case& c : {Case{"XLR", 0}, Case{"XRL", 1}, Case{"RXL", 1}, Case{"LRX", 0}}) {
    SpaceObject* shooter = Scripted(kMainShip, 0, 0, -500'000, 1000);
    SA_SetGroup(state_, shooter, 3);
    SpaceObject* made[3] = {};
    for (const char* p = c.order; *p != '\0'; ++p) {
      if (*p == 'X') {
        made[2] = Scripted(kMainBullet, 0, 0, 0, 100);
        made[2]->eventObject = 0;
        ExtAs<BulletExt>(made[2])->shooter = shooter;
        ExtAs<BulletExt>(made[2])->expiry = 100'000;
      } else {
        made[*p == 'L' ? 0 : 1] = Scripted(kMainShip, *p == 'L' ? -600 : 600, 0, 0, 1000);
      }
    }
    heard_.clear();
    Pass();
    const SpaceObject* target = made[c.hit];
    EXPECT_EQ(Named("AttackedBy"),
              (std::vector<Heard>{{"AttackedBy", target->id, {shooter->id, made[2]->id}}}))
        << c.order;
    EXPECT_NE(made[2]->flags & kObjectDead, 0u) << c.order;
    for (SpaceObject* o : {made[0], made[1], made[2], shooter}) SA_FreeObject(state_, o);
    SA_PurgeDeadObjects(state_, *sector_);
  }
}

// A planet far larger than any ship's box: the player just outside it is
// warned, a ship that flew into it, far from its centre, meets it.
TEST_F(ContactOrder, APlanetMeetsShipsAllOverItsSurface) {
  constexpr int32_t kRadius = 40'000'000;
  SpaceObject* planet = Scripted(kMainPlanet, 0, 0, 0, kRadius);
  SpaceObject* player = Scripted(kMainShip, kRadius + 1000 + 50'000, 0, 0, 1000);
  SA_MakePlayerObject(state_, player, true);
  SpaceObject* inside = Scripted(kMainShip, 0, 0, -kRadius + 500, 1000);
  Pass();
  EXPECT_EQ(Named("NotifyPlanetCollision"),
            (std::vector<Heard>{{"NotifyPlanetCollision", 2100, {}}}));
  EXPECT_EQ(Named("Collision"), Collision(planet, inside));
}

// Random crowded sectors of every kind of object, with scripts that move,
// grow, kill and catch from their callbacks: the pass with its broad phase
// gives the notices, in order, and leaves the objects exactly as the pass
// that meets every pair does.
class ContactOrderRandom : public ContactOrder {
 protected:
  // One pass over a fresh universe made from `seed`; the notices heard and
  // the objects' state after every pass, one line each.
  std::vector<std::string> Play(uint32_t seed, bool everyPair, uint32_t reachEpochs = 0) {
    SA_FreeState(state_, nullptr);
    EXPECT_EQ(SA_InitEngine(state_, nullptr), &state_);
    state_.reachEpochs = reachEpochs;
    state_.types = &tables_;
    state_.clock = &clock_;
    state_.running = 1;
    state_.effectsOn = 1;
    state_.scripts.context = this;
    state_.scripts.call = [](void* c, int32_t target, int32_t cookie, const char* name,
                             std::span<const int32_t> args) {
      auto* self = static_cast<ContactOrderRandom*>(c);
      std::ostringstream line;
      line << name << "@" << target << " " << cookie;
      for (int32_t a : args) line << " " << a;
      self->trace_.push_back(line.str());
      self->Meddle(name, cookie);
      return 1;
    };
    foundation::SeedRandom(seed);
    random_.seed(seed);
    trace_.clear();
    objects_.clear();
    sector_ = MakeSector();
    const int count = 20 + static_cast<int>(random_() % 90);
    const int32_t spread = 5'000 + static_cast<int32_t>(random_() % 400'000);
    for (int i = 0; i < count; ++i) MakeOne(spread);
    for (int pass = 0; pass < 3; ++pass) {
      foundation::SeedRandom(seed * 7 + static_cast<uint32_t>(pass));
      if (everyPair) {
        ++state_.stepping;
        SA_DetectSectorContactsEveryPair(state_, sector_);
        --state_.stepping;
      } else {
        Pass();
      }
      Record(pass);
      // Drift a little before the next pass.
      for (SpaceObject* o : objects_) {
        if (o->inst == nullptr || (o->flags & kObjectDead) != 0) continue;
        o->lastPos = SA_ObjectPos(o);
        o->inst->position.x += Coordinate(3000);
      }
    }
    return trace_;
  }

 private:
  int32_t Coordinate(int32_t spread) {
    return static_cast<int32_t>(random_() % (2 * uint32_t(spread) + 1)) - spread;
  }
  SpaceObject* Pick() { return objects_[random_() % objects_.size()]; }

  void MakeOne(int32_t spread) {
    static constexpr int16_t kKinds[] = {kMainShip, kMainShip,     kMainShip,  kMainShip,
                                         kMainBullet, kMainBullet, kMainMissile, kMainAsteroid,
                                         kMainAsteroid, 11,        kMainDock,  kMainPlanet};
    const int16_t main = kKinds[random_() % std::size(kKinds)];
    int32_t sub = 0;
    if (main == kMainShip) sub = static_cast<int32_t>(random_() % 3);
    if (main == kMainBullet) sub = random_() % 3 == 0 ? 2 : 0;  // growing or plain
    int32_t radius = 200 + static_cast<int32_t>(random_() % 6000);
    if (main == kMainPlanet) radius = 100'000 + static_cast<int32_t>(random_() % 400'000);
    if (main == kMainBullet || main == kMainMissile) radius = 50 + static_cast<int32_t>(random_() % 400);
    // Now and then a bullet too wide for the shots' own grid.
    if (main == kMainBullet && random_() % 6 == 0) radius = 60'000 + static_cast<int32_t>(random_() % 150'000);
    if (main == kMainDock) radius = 20'000;
    const int32_t x = Coordinate(spread), y = Coordinate(spread / 4), z = Coordinate(spread);
    SpaceObject* o = Scripted(main, x, y, z, radius, sub);
    if (random_() % 3 == 0) o->eventObject = 0;
    if (random_() % 8 == 0) o->flags |= kObjectDiesOnContact;
    o->hull = static_cast<int32_t>(random_() % 3000);
    o->lastPos = {x + Coordinate(4000), y, z + Coordinate(4000)};
    if (main == kMainDock) o->flags |= kObjectContainer;
    if (main == kMainShip) {
      SA_SetGroup(state_, o, 1 + static_cast<int32_t>(random_() % 4));
      SA_SetRelation(o, 1 + static_cast<int32_t>(random_() % 4), -1);
      o->speed = o->desiredSpeed = static_cast<int32_t>(random_() % 4) * 60'000;
      foundation::MatrixFromAngles(o->inst->rotation, static_cast<int32_t>(random_() % 65536),
                                   static_cast<int32_t>(random_() % 65536), 0);
      if (random_() % 25 == 0) SA_MakePlayerObject(state_, o, true);
    }
    if (!objects_.empty() && (main == kMainBullet || main == kMainMissile)) {
      SpaceObject* shooter = Pick();
      if (main == kMainBullet) {
        ExtAs<BulletExt>(o)->shooter = shooter;
        ExtAs<BulletExt>(o)->expiry = 100'000;
      } else {
        o->flags |= kObjectGuidedMissile;
        if (random_() % 2 == 0) o->flags2 |= kCountedShot;
        ExtAs<MissileExt>(o)->shooter = shooter;
        ExtAs<MissileExt>(o)->target = Pick();
      }
    }
    objects_.push_back(o);
  }

  // What the scripts do: now and then move, grow, shrink or free an object,
  // or catch a ware.
  void Meddle(const char* name, int32_t cookie) {
    const uint32_t roll = random_() % 100;
    SpaceObject* o = Pick();
    if (std::string(name) == "CatchWare" && roll < 30) {
      if (SpaceObject* catcher = SA_GetObjectByID(state_, cookie)) {
        catcher->resultArrived = 1;
        catcher->result = script::MakeInt(1);
      }
    } else if (roll < 12) {
      // Next to another object, where a pair still to come may meet it.
      const Vec3 near = SA_ObjectPos(Pick());
      MoveTo(o, near[0] + Coordinate(3000), near[1] + Coordinate(3000), near[2] + Coordinate(3000));
    } else if (roll < 20) {
      o->radius = foundation::Units(100 + static_cast<int32_t>(random_() % 100'000));
    } else if (roll < 24) {
      SA_FreeObject(state_, o);
    }
  }

  void Record(int pass) {
    for (size_t i = 0; i < objects_.size(); ++i) {
      const SpaceObject* o = objects_[i];
      std::ostringstream line;
      const Vec3 p = SA_ObjectPos(o);
      line << "pass " << pass << " #" << i << " flags " << o->flags << " " << o->flags2
           << " hull " << o->hull << " at " << p[0] << " " << p[1] << " " << p[2] << " push "
           << o->pushVelocity[0] << " " << o->pushVelocity[1] << " " << o->pushVelocity[2];
      if (const auto* ship = o->mainType == kMainShip ? ExtAs<ShipExt>(o) : nullptr) {
        line << " obstacles";
        for (int32_t k = 0; k < ship->obstacleCount && k < 5; ++k)
          line << " " << (ship->obstacles[k] != nullptr ? ship->obstacles[k]->id : 0) << "/"
               << ship->obstacleDistances[k];
      }
      trace_.push_back(line.str());
    }
  }

  std::mt19937 random_;
  std::vector<std::string> trace_;
  std::vector<SpaceObject*> objects_;
};

TEST_F(ContactOrderRandom, TheBroadPhaseChangesNothing) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    const std::vector<std::string> reference = Play(seed, true);
    const std::vector<std::string> ours = Play(seed, false);
    ASSERT_EQ(ours.size(), reference.size()) << "seed " << seed;
    for (size_t i = 0; i < ours.size(); ++i)
      ASSERT_EQ(ours[i], reference[i]) << "seed " << seed << ", line " << i;
  }
}

// The reaches a pass keeps are told from those of earlier passes by their
// epochs; the epochs coming round must not make an old one look new.
TEST_F(ContactOrderRandom, TheReachesEpochsComingRoundChangeNothing) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const std::vector<std::string> reference = Play(seed, false);
    const std::vector<std::string> rounding = Play(seed, false, SAState::kNoReachEpoch - 1);
    ASSERT_EQ(rounding.size(), reference.size()) << "seed " << seed;
    for (size_t i = 0; i < rounding.size(); ++i)
      ASSERT_EQ(rounding[i], reference[i]) << "seed " << seed << ", line " << i;
  }
}

}  // namespace
}  // namespace space
