#include "space/step/sector_step.h"

#include "space/combat/combat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "b3d/cuts/job.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "b3d/scene/transform.h"
#include "foundation/fixed_math.h"
#include "foundation/math_tables.h"
#include "space/docking/approach_points.h"
#include "space/golden_lines_test_support.h"
#include "space/motion/flight.h"
#include "space/objects/containers.h"
#include "space/objects/object_queries.h"
#include "space/space_test_world.h"

namespace space {
namespace {

using Answer = std::tuple<int32_t, int32_t, int32_t>;  // engine, cookie, value

struct ScriptCall {
  int32_t target;
  std::string name;
  std::vector<int32_t> args;
  bool operator==(const ScriptCall&) const = default;
};

constexpr int32_t kFrameMs = 50;
constexpr int32_t kTask = 1;  // the waiter engine of the tests

class SectorStep : public SpaceWorldTest {
 protected:
  void SetUp() override {
    SpaceWorldTest::SetUp();
    tables_.records[kMainMissile][0].missile.lifetime = 8000;
    state_.running = 1;
    state_.waiters.context = this;
    state_.waiters.complete = [](void* c, int32_t engine, int32_t cookie, int32_t value) {
      auto* self = static_cast<SectorStep*>(c);
      self->answers_.emplace_back(engine, cookie, value);
      if (self->onAnswer_) self->onAnswer_();
    };
    state_.scripts.context = this;
    state_.scripts.call = [](void* c, int32_t target, int32_t, const char* name,
                             std::span<const int32_t> args) {
      auto* self = static_cast<SectorStep*>(c);
      self->calls_.push_back({target, name, {args.begin(), args.end()}});
      if (self->onCall_) self->onCall_();
      return 1;
    };
    state_.sounds.context = &sounds_;
    state_.sounds.playCentre = [](void* c, int32_t id) {
      static_cast<std::vector<int32_t>*>(c)->push_back(id);
    };
    sector_ = MakeSector();
    sector_->spaceScene = b3d::B3D_SceneAlloc(*b3d::B3DEngineInstance());
  }

  using SpaceWorldTest::InSector;
  // A new object in the sector as the shared helper makes it, placed at (x, y, z).
  SpaceObject* InSector(int32_t main, int32_t sub, int32_t x, int32_t y, int32_t z) {
    SpaceObject* o = InSector(main, sub);
    Place(o, x, y, z);
    return o;
  }
  // A ship under autopilot, flying a command with a waiting task.
  SpaceObject* Commanded(int16_t course, int32_t cookie, int32_t x = 0, int32_t y = 0,
                         int32_t z = 0) {
    SpaceObject* o = InSector(kMainShip, 0, x, y, z);
    o->flags |= kObjectAutopilot;
    ShipOf(o).courseType = course;
    ShipOf(o).nextDecision = clock_.gameClock;
    o->waiterEngine = kTask;
    o->waiterCookie = cookie;
    return o;
  }
  static ShipExt& ShipOf(SpaceObject* o) { return *ExtAs<ShipExt>(o); }

  // One frame as the run loop plays it: the step, then the purge.
  void Frame() {
    AdvanceClock(kFrameMs);
    StepAndPurge();
  }
  // Frames until the waiter of `cookie` is answered: its code and the
  // frame count, or (0, limit) when it is not within `limit` frames.
  std::pair<int32_t, int> RunUntilAnswered(int32_t cookie, int limit) {
    for (int frame = 1; frame <= limit; ++frame) {
      Frame();
      for (const Answer& a : answers_)
        if (std::get<1>(a) == cookie) return {std::get<2>(a), frame};
    }
    return {0, limit};
  }

  std::vector<Answer> answers_;
  std::vector<ScriptCall> calls_;
  std::vector<int32_t> sounds_;
  std::function<void()> onAnswer_, onCall_;
};

TEST_F(SectorStep, WithoutRunningShipsFlyOnButCommandsWait) {
  state_.running = 0;
  SpaceObject* ship = Commanded(kCourseMoveToPos, 7);
  ShipOf(ship).targetPoint = {0, 0, 1000000};
  ship->speed = ship->desiredSpeed = 10000;
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(ship->inst->position.z, 4 * 10000 * kFrameMs / 1000) << "the motion step runs";
  EXPECT_EQ(ShipOf(ship).courseType, kCourseMoveToPos);
  EXPECT_EQ(ship->glide, Vec3{}) << "no decision was taken";
  EXPECT_TRUE(answers_.empty());
}

TEST_F(SectorStep, AFrozenSectorNeitherStepsNorMoves) {
  sector_->spaceFlags |= 1;
  SpaceObject* ship = Commanded(kCourseMoveToPos, 7);
  ShipOf(ship).targetPoint = {0, 0, 5};
  ship->speed = ship->desiredSpeed = 10000;
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(ship->inst->position, (foundation::Vector3{0, 0, 0}));
  EXPECT_TRUE(answers_.empty());
}

// Step y is the yaw step, step x the pitch step, for every kind of object
// that spins by its type (a ship steers by them the same way): with steps
// x 100, y 2,000 and z 30 each turns (2,000, 100, 30) a second.
TEST_F(SectorStep, EveryKindSpinsYawByStepYAndPitchByStepX) {
  struct Case {
    int32_t main;
    const char* what;
  };
  const Case cases[] = {
      {kMainBullet, "bullet"}, {kMainSun, "sun with a body"}, {kMainDock, "dock"},
      {kMainFactory, "factory"}, {kMainGate, "gate"},
  };
  for (const Case& c : cases) {
    TypeRecord& r = tables_.records[c.main][0];
    r.stepX = 100;
    r.stepY = 2000;
    r.stepZ = 30;
    r.body = 7;
    if (c.main == kMainBullet) r.bullet.lifetime = 100000;
    SpaceObject* o = InSector(c.main, 0, 0, 0, 0);
    if (auto* b = ExtAs<BulletExt>(o)) b->expiry = foundation::TimeAdd(100000, clock_.gameClock);
    SA_StepSectorObjects(state_, sector_);
    EXPECT_EQ(o->rotSpeed, (Vec3{2000, 100, 30})) << c.what;
  }
  // Planets take their spin when they are made.
  TypeRecord& planet = tables_.records[kMainPlanet][0];
  planet.stepX = 100;
  planet.stepY = 2000;
  planet.stepZ = 30;
  EXPECT_EQ(InSector(kMainPlanet, 0, 0, 0, 0)->rotSpeed, (Vec3{2000, 100, 30})) << "planet";
  // Asteroids a random spin within each step either way.
  TypeRecord& rock = tables_.records[kMainAsteroid][0];
  rock.stepX = 10;
  rock.stepY = 0;
  rock.stepZ = 0;
  for (int i = 0; i < 20; ++i) {
    const Vec3 spin = InSector(kMainAsteroid, 0, 0, 0, 0)->rotSpeed;
    EXPECT_EQ(spin[0], 0) << "no yaw step, no yaw";
    EXPECT_LE(std::abs(spin[1]), 10) << "pitch within step x";
  }
  // And ships steer by the same steps: the world's fighter has y 16,384.
  SpaceObject* ship = InSector(kMainShip, 0, 0, 0, 0);
  EXPECT_EQ(SA_CalcStepY(state_, ship), 16384) << "the yaw step";
  EXPECT_EQ(SA_CalcStepX(state_, ship), 8192) << "the pitch step";
}

TEST_F(SectorStep, TurningTowardsAFarObjectFailsWith3AndRollsOn) {
  SpaceObject* ship = Commanded(kCourseTurnToObject, 7);
  ShipOf(ship).commandTarget = InSector(kMainShip, 0, 500000, 0, 0);
  ShipOf(ship).distanceArg = 400000;
  SA_StepSectorObjects(state_, sector_);
  EXPECT_EQ(answers_, (std::vector<Answer>{{kTask, 7, kResultFailed}}));
  EXPECT_EQ(ShipOf(ship).courseType, kCourseTurned);
  EXPECT_EQ(ShipOf(ship).commandTarget, nullptr);
  SA_StepSectorObjects(state_, sector_);
  EXPECT_EQ(ship->rotSpeed, (Vec3{0, 0, 4096})) << "rolling at the type's roll step";
  EXPECT_EQ(answers_.size(), 1u) << "answered once";
}

// A doorway (body 71) of `k`, `z` units along k's third axis, 500 units
// in size.
b3d::B3DInst* GiveDoorway(SpaceObject* k, int32_t z) {
  k->cutId = 4300;
  k->flags |= kObjectContainer;
  b3d::B3DInst* door = b3d::B3D_InstAlloc(*b3d::B3DEngineInstance());
  foundation::MatrixIdentity(door->rotation);
  door->bodyId = 71;
  door->position = {0, 0, z};
  b3d::B3D_InstSetSize(door, foundation::Units(500));
  b3d::B3D_InstAddToInst(*b3d::B3DEngineInstance(), door, k->inst);
  return door;
}

// A ship in a dock's doorway clears out of it: towards a point two radii
// before the doorway (the dock's 20,000 and its own 1,000), at 8,000 at
// first, the wanted speed rising to the top speed half a radius out; it is
// done once farther from the doorway than the dock's radius. Facing out
// of the doorway it needs no turn, so its speed rises by the fighter's
// acceleration, 5,000 x 50 / 1000 = 250 a frame, and frame n moves it
// 250 n x 50 / 1000 units, 12 n + n / 2 in whole units: after n frames
// 6 n (n + 1) + n^2 / 4 (rounded down) from the doorway. That passes
// 20,000 after frame 57 (20,648; 19,936 after frame 56), so the tick of
// frame 58 finds it done.
TEST_F(SectorStep, AShipInADocksDoorwayClearsOutOfIt) {
  SpaceObject* dock = InSector(kMainDock, 0, 0, 0, 0);
  dock->radius = foundation::Units(20000);
  GiveDoorway(dock, -20000);
  SpaceObject* ship = Commanded(kCourseClearHangar, 30, 0, 0, -20000);
  SA_SetRot(ship, 0x8000, 0, 0);  // nose out of the doorway, along -z
  ShipOf(ship).commandTarget = dock;
  ShipOf(ship).approach = SA_ObjectPos(ship);
  Frame();
  EXPECT_TRUE(answers_.empty()) << "in the doorway it is not done on its first frame";
  EXPECT_EQ(ShipOf(ship).targetPoint, (Vec3{0, 0, -62000}));
  EXPECT_EQ(ship->glide, Vec3{}) << "already facing the way out";
  EXPECT_EQ(ship->desiredSpeed, 8000) << "slow in the doorway";
  const auto [code, frames] = RunUntilAnswered(30, 200);
  EXPECT_EQ(code, kResultDone);
  EXPECT_EQ(frames + 1, 58);
  EXPECT_EQ(ShipOf(ship).courseType, kCourseIdle);

  // Out of a carrier's doorway it wants its top speed at once.
  tables_.records[kMainShip][1].ship.dockBaySize = 1;
  SpaceObject* carrier = InSector(kMainShip, 1, 500000, 0, 0);
  carrier->radius = foundation::Units(40000);
  GiveDoorway(carrier, 30000);
  SpaceObject* fighter = Commanded(kCourseClearCarrier, 28, 500000, 0, 30000);
  ShipOf(fighter).commandTarget = carrier;
  Frame();
  EXPECT_EQ(fighter->desiredSpeed, 20000);
  EXPECT_EQ(ShipOf(fighter).targetPoint, (Vec3{500000, 0, 30000 - 2 * 41000}));
  EXPECT_EQ(ShipOf(fighter).courseType, kCourseClearCarrier);
}

// Flying into a carrier, the points before its doorway move with it.
TEST_F(SectorStep, TheDockingPointsFollowAMovingCarrier) {
  tables_.records[kMainShip][1].ship.dockBaySize = 1;
  SpaceObject* carrier = InSector(kMainShip, 1, 0, 0, 1000000);
  carrier->radius = foundation::Units(40000);
  GiveDoorway(carrier, -20000);
  SpaceObject* ship = Commanded(kCourseIntoContainer, 5);
  ShipOf(ship).commandTarget = carrier;
  SA_DockingApproach(state_, ship, carrier, &ShipOf(ship).targetPoint, &ShipOf(ship).approach);
  EXPECT_EQ(ShipOf(ship).targetPoint, (Vec3{0, 0, 980000}));
  Place(carrier, 500000, 0, 1000000);
  Frame();
  EXPECT_EQ(ShipOf(ship).targetPoint, (Vec3{500000, 0, 980000})) << "the doorway's place now";
  EXPECT_EQ(ShipOf(ship).approach, (Vec3{500000, 0, 980000 - 1000 - 500}))
      << "the ship's radius and the doorway's size before it";
}

TEST_F(SectorStep, AnExpiredMissileTellsTheScriptsThenDiesWithCause4) {
  SpaceObject* player = InSector(kMainShip, 0, 0, 0, 100000);
  player->flags |= kObjectPlayer;
  SpaceObject* missile = InSector(kMainMissile, 0);
  missile->flags |= kObjectGuidedMissile;
  missile->eventObject = -12;
  auto* m = ExtAs<MissileExt>(missile);
  m->target = player;
  m->launchTime = clock_.gameClock;
  clock_.gameClock = 8000 - kFrameMs;  // the next frame is the lifetime's end
  const int32_t id = missile->id;
  Frame();
  EXPECT_EQ(calls_, (std::vector<ScriptCall>{{2100, "NotifySelfDestruct", {0}},
                                             {-12, "KilledBy", {4, 0, 0}}}));
  EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr) << "dead and purged";
}

TEST_F(SectorStep, AMissileKilledByItsScriptIsNotKilledAgain) {
  SpaceObject* missile = InSector(kMainMissile, 0);
  missile->flags |= kObjectGuidedMissile;
  missile->eventObject = -12;
  onCall_ = [&] { SA_FreeObject(state_, missile); };
  const int32_t id = missile->id;
  Frame();
  EXPECT_EQ(calls_.size(), 1u) << "no target: only its own script hears, nobody is the player";
  EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr);
}

TEST_F(SectorStep, TheMissileAlarmSoundsWhenItStartsAndWhenItEnds) {
  SpaceObject* player = InSector(kMainShip, 0, 0, 0, 2000000);
  player->flags |= kObjectPlayer;
  SpaceObject* missile = InSector(kMainMissile, 0);
  missile->flags |= kObjectGuidedMissile;
  ExtAs<MissileExt>(missile)->target = player;
  ExtAs<MissileExt>(missile)->launchTime = clock_.gameClock;
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(sounds_, std::vector<int32_t>{1});
  SA_FreeObject(state_, missile);
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(sounds_, (std::vector<int32_t>{1, 1}));
}

TEST_F(SectorStep, ExpiredBulletsDieAndTheTimeoutEndsCommandsWith13) {
  // Far from the ship, which it would hit otherwise.
  SpaceObject* bullet = InSector(kMainBullet, 0, 0, 5'000'000, 0);
  const int32_t bulletId = bullet->id;
  SpaceObject* ship = Commanded(kCourseAttack, 5);
  // A target out of reach for the whole timeout.
  ShipOf(ship).commandTarget = InSector(kMainShip, 0, 0, 0, 9'000'000);
  ShipOf(ship).timeoutFlag = 1;
  ShipOf(ship).timeoutEnd = 1000;
  for (int i = 0; i < 19; ++i) Frame();
  EXPECT_TRUE(answers_.empty());
  EXPECT_NE(SA_GetObjectByID(state_, bulletId), nullptr);
  for (int i = 0; i < 22; ++i) Frame();
  EXPECT_EQ(answers_, (std::vector<Answer>{{kTask, 5, kResultTimeout}}));
  EXPECT_EQ(SA_GetObjectByID(state_, bulletId), nullptr) << "2,000 ms lifetime";
}

TEST_F(SectorStep, ACameraObjectTakesItsDefaultObjectAndFollows) {
  SpaceObject* ship = InSector(kMainShip, 0, 0, 0, 300000);
  SpaceObject* camera = InSector(kMainCamera, 0);
  camera->flags |= kObjectAutopilot;
  ExtAs<CameraExt>(camera)->defaultObject = ship;
  Frame();
  EXPECT_EQ(ExtAs<CameraExt>(camera)->follow, ship);
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_GT(camera->inst->position.z, 0) << "it closes in";
  SA_FreeObject(state_, ship);
  EXPECT_EQ(ExtAs<CameraExt>(camera)->follow, nullptr);
  EXPECT_EQ(ExtAs<CameraExt>(camera)->defaultObject, nullptr);
  Frame();
}

// A script that, answered inside the step, frees the ship, its target and
// the sector: the rest of the frame and the purge run on records that stay
// until the purge.
TEST_F(SectorStep, ACompletionMayFreeTheShipItsTargetAndTheSector) {
  SpaceObject* ship = Commanded(kCourseTurnToObject, 7);
  SpaceObject* target = InSector(kMainShip, 0, 900000, 0, 0);
  ShipOf(ship).commandTarget = target;
  ShipOf(ship).distanceArg = 1000;
  SpaceObject* after = Commanded(kCourseMoveToPos, 8);
  ShipOf(after).commandTarget = target;
  const int32_t ids[] = {ship->id, target->id, sector_->id, after->id};
  bool freed = false;
  onAnswer_ = [&] {
    if (freed) return;
    freed = true;
    SA_FreeObject(state_, ship);
    SA_FreeObject(state_, target);
    SA_FreeObject(state_, sector_);
  };
  Frame();
  for (int32_t id : ids) EXPECT_EQ(SA_GetObjectByID(state_, id), nullptr) << id;
  EXPECT_EQ(answers_,
            (std::vector<Answer>{{kTask, 7, kResultFailed}, {kTask, 8, kResultDestroyed}}));
  Frame();
}

TEST_F(SectorStep, SelfDestructScriptsMayFreeTheSector) {
  SpaceObject* missile = InSector(kMainMissile, 0);
  missile->flags |= kObjectGuidedMissile;
  missile->eventObject = -3;
  InSector(kMainMissile, 0)->flags |= kObjectGuidedMissile;
  onCall_ = [&] { SA_FreeObject(state_, sector_); };
  Frame();
  EXPECT_EQ(calls_.size(), 1u) << "the sector's step stops with the sector";
  EXPECT_EQ(state_.freeObjects.empty(), true);
}

TEST_F(SectorStep, StoppingChildCutJobsStopsOnlyTheObjectsOwnCut) {
  SpaceObject* ship = InSector(kMainShip, 0);
  ship->cutId = 4300;
  b3d::B3DEngine& engine = *b3d::B3DEngineInstance();
  auto child = [&](b3d::B3DInst* parent, int32_t cut) {
    b3d::B3DInst* i = b3d::B3D_InstAlloc(engine);
    b3d::B3D_InstAddToInst(engine, i, parent);
    i->job.cutId = cut;
    i->job.flags |= b3d::kJobRunning;
    return i;
  };
  b3d::B3DInst* own = child(ship->inst, 4300);
  b3d::B3DInst* deeper = child(own, 4300);
  b3d::B3DInst* other = child(ship->inst, 4301);
  ship->inst->job.cutId = 4300;
  ship->inst->job.flags |= b3d::kJobRunning;
  SA_StopChildCutJobs(state_, ship);
  EXPECT_NE(own->job.flags & b3d::jobs::kJobEnded, 0u);
  EXPECT_NE(deeper->job.flags & b3d::jobs::kJobEnded, 0u);
  EXPECT_EQ(other->job.flags & b3d::jobs::kJobEnded, 0u) << "another cut plays on";
  EXPECT_EQ(ship->inst->job.flags & b3d::jobs::kJobEnded, 0u) << "only the children";
}

// The step walk reaches ahead for the guns of the ships it will step next
// through the contact pass's hints: a ship freed since then (outside a
// step, so at once) must not be reached through them. The sanitizer build
// gives every record its own block, so a read of the freed ones fails.
TEST_F(SectorStep, ShipsFreedAfterTheContactPassAreNotReachedForTheirGuns) {
  std::vector<SpaceObject*> ships;
  std::vector<int32_t> guns;
  for (int i = 0; i < 6; ++i) {
    SpaceObject* ship = InSector(kMainShip, 0, 200000 * i, 0, 0);
    SpaceObject* gun = Make(kMainLaser, 0);
    PutInto(gun, ship);
    ships.push_back(ship);
    guns.push_back(gun->id);
  }
  AdvanceClock(kFrameMs);
  SA_DetectSectorContacts(state_, sector_);
  for (size_t i = 1; i < ships.size(); i += 2) SA_FreeObject(state_, ships[i]);
  SA_StepSectorObjects(state_, sector_);
  for (size_t i = 0; i < guns.size(); ++i)
    EXPECT_EQ(SA_GetObjectByID(state_, guns[i]) != nullptr, i % 2 == 0) << "gun " << i;
  Frame();
}

// --- Golden command runs -------------------------------------------------------------
// The golden values are derived from the rules of the commands
// (tools/spacegolden/derive.py commands, and the notes in the file).

class GoldenCommands : public SectorStep {
 protected:
  // The first answer of each waiting task: "name code frames".
  std::string Line(const char* name, int32_t cookie, int limit = 2000) {
    const auto [code, frames] = RunUntilAnswered(cookie, limit);
    std::ostringstream out;
    out << name << ' ' << code << ' ' << frames << '\n';
    return out.str();
  }
  std::string Runs() {
    // The runs measure the commands alone: the waiting run's path goes
    // through the dock, and nobody here answers "CollisionWarn" with an
    // escape, so contacts are left to the objects that ask for them (the
    // scripted runs of command_golden_test.cpp fly with contacts on).
    sector_->spaceFlags |= 4;
    std::string out;
    {
      SpaceObject* s = Commanded(kCourseMoveToPos, 25);
      ShipOf(s).targetPoint = {300000, 50000, 400000};
      ShipOf(s).distanceArg = 5000;
      out += Line("move-to-pos", 25);
    }
    {
      SpaceObject* dock = InSector(kMainDock, 0, 0, 0, 600000);
      dock->radius = foundation::Units(40000);
      SpaceObject* s = Commanded(kCourseBeforeContainer, 4, 0, 0, 1200000);
      ShipOf(s).commandTarget = dock;
      // The waiting point in front of the dock: its approach point (-5
      // radii on its axis) taken out by its radius.
      ShipOf(s).targetPoint = {0, 0, 600000 - 5 * 40000};
      out += Line("before-container", 4);
    }
    {
      SpaceObject* t = InSector(kMainShip, 0, -200000, 100000, -9000000);
      SpaceObject* s = Commanded(kCourseTurnToObject, 6, 0, 0, -9000000);
      ShipOf(s).commandTarget = t;
      ShipOf(s).distanceArg = 400000;
      out += Line("turn-to-object", 6);
    }
    {
      SpaceObject* gate = InSector(kMainGate, 0, 0, 0, -4000000);
      SpaceObject* s = Commanded(kCourseWarpOut, 8, 0, 0, -3900000);
      ShipOf(s).commandTarget = gate;
      ShipOf(s).warpDirection = -1;
      ShipOf(s).warpEnd = foundation::TimeAdd(900, clock_.gameClock);
      ShipOf(s).targetPoint = SA_ObjectPos(s);
      gate->flags |= 0x2000000;
      s->flags |= 0x400;
      out += Line("warp-out", 8);
      // Then back in through the same gate.
      ShipOf(s).courseType = kCourseWarpIn;
      ShipOf(s).warpDirection = 1;
      ShipOf(s).warpEnd = foundation::TimeAdd(900, clock_.gameClock);
      ShipOf(s).targetPoint = SA_ObjectPos(s);
      s->waiterEngine = kTask;
      s->waiterCookie = 33;
      out += Line("warp-in", 33);
      const Vec3 p = SA_ObjectPos(s);
      out += "warp-in-at " + std::to_string(p[0]) + ' ' + std::to_string(p[1]) + ' ' +
             std::to_string(p[2]) + '\n';
    }
    {
      SpaceObject* s = Commanded(kCourseIdlePatrol, 29, 2000000, 0, 0);
      ShipOf(s).targetPoint = SA_ObjectPos(s);
      ShipOf(s).timeoutEnd = foundation::TimeAdd(6000, clock_.gameClock);
      out += Line("idle-patrol", 29);
    }
    {
      SpaceObject* s = Commanded(kCourseRotateToAngles, 31, 0, 3000000, 0);
      ShipOf(s).targetPoint = {16384, 8000, static_cast<int32_t>(0x80000000u)};
      out += Line("rotate-to-angles", 31);
      s->waiterEngine = kTask;
      s->waiterCookie = 131;
      ShipOf(s).courseType = kCourseRotateToAngles;
      ShipOf(s).targetPoint = {16384, 8000, 12000};
      out += Line("rotate-with-roll", 131);
    }
    {
      SpaceObject* s = Commanded(kCourseGlide, 32, 0, -3000000, 0);
      ShipOf(s).targetPoint = {150000, -3000000, 100000};
      ShipOf(s).distanceArg = (22200 / 222) << 16 | (2220 / 222);
      out += Line("glide", 32);
    }
    return out;
  }
};

TEST_F(GoldenCommands, CommandsEndWithTheCodesAndFrameCountsOfTheGoldenFile) {
  const bool simd = foundation::MathSimdEnabled();
  foundation::SetMathSimd(false);
  const std::string run = Runs();
  foundation::SetMathSimd(simd);
  ExpectGoldenRun(std::string(Q7_SPACE_TESTDATA_DIR) + "/commands_golden.txt", run);
}

}  // namespace
}  // namespace space
