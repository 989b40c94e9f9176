// One frame of the space simulation for a sector of 100 to 3,200 ships in
// the middle of a fight, against the plain work of the same count of
// ships: a loop that integrates as many positions over the 50 ms frame,
// and one that tests every pair of the ships for overlapping spheres.
//
// The ships fight in squads of twenty, ten pairs of enemies, the squads
// spread through the sector at an even density, each pair flying together
// from point to point of its squad's space: every frame each ship fires
// its laser at its enemy (when the gun is ready), now and then launches a
// guided missile,
// shots that hit take hull and kill, shots and missiles that hit nothing
// expire, and every ship killed is replaced by a new one in its squad. A
// dock takes a ship into its hangar and launches it again every frame it
// can. The frame is the step of every sector and the purge of the dead,
// as the game's frame has them (the effects' update is the frame
// benchmark's).
//
// Prints the time per frame, its growth from each size to the next and
// the ratios to both loops; the rows give the growth per doubling (aim:
// at most 2.3 times from 200 ships up, 2.5 across the cache's size from
// 400 to 800), the frame of 1,600 ships
// against the all-pairs test (aim: at most as long) and against the
// plain integration (aim: under 5 ms, a tenth of the game's frame).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/natives/stand_in.h"
#include "b3d/records.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "ratio_reporter.h"
#include "space/combat/combat.h"
#include "space/docking/hangars.h"
#include "space/objects/containers.h"
#include "space/objects/cut_instances.h"
#include "space/objects/object_queries.h"
#include "space/objects/space_objects.h"
#include "space/record/small_type_tables.h"
#include "space/space_engine.h"
#include "space/step/sector_step.h"

namespace {

using namespace space;

constexpr int32_t kFrameMs = 50;
constexpr int kSizes[] = {100, 200, 400, 800, 1600, 3200};
constexpr int kSquad = 20;             // ten pairs
constexpr int32_t kSquadSpacing = 1'200'000;
constexpr int32_t kSquadReach = 350'000;
constexpr int kMeasuredFrames = 400;
// Runs of the step, and of the all-pairs test that plays a fight first.
// One run of the step can take a tenth longer than another of the same
// size, and the growth rows compare two sizes' fastest: ten runs each,
// as with five the growth from 1,600 ships moved from 2.15 to 2.35
// between runs of the table.
constexpr int kStepRuns = 10;
constexpr int kPairsRuns = 5;

SpaceTypeTables FightTables() {
  TypeRecord ship = SmallShipType();
  ship.ship.maxHull = 600;
  ship.ship.turretCount = 1;
  ship.ship.turrets[0].firstPos = 0;
  ship.ship.turrets[0].count = 1;
  ship.ship.turrets[0].mountCount = 1;
  ship.ship.turrets[0].mounts[0] = MountEntry{0, 1, 10, 0, -1, -1};
  SpaceTypeTables t = SmallTypeTables(ship);
  TypeRecord& laser = t.records[kMainLaser][0];
  laser.laser.bulletType = 0;
  laser.laser.fireInterval = 2000;
  laser.laser.energyMax = 100'000;
  TypeRecord& bullet = t.records[kMainBullet][0];
  bullet.body = 100;
  bullet.bullet.speed = 30'000;
  bullet.bullet.lifetime = 1000;
  bullet.bullet.hullDamage = 100;
  bullet.bullet.shieldDamage = 100;
  TypeRecord& missile = t.records[kMainMissile][0];
  missile.stepY = 16384;
  missile.stepX = 16384;
  missile.stepZ = 8192;
  missile.missile.speed = 30'000;
  missile.missile.acceleration = 20'000;
  missile.missile.maxDamage = 400;
  missile.missile.lifetime = 12'000;
  return t;
}

// A headless universe of one sector in which `n` ships fight in squads.
struct Universe {
  SpaceTypeTables tables = FightTables();
  SAState state;
  foundation::Clock clock{};
  SectorObject* sector = nullptr;
  SpaceObject* dock = nullptr;
  int squads = 0;
  int side = 0;  // squads along each axis
  std::vector<int32_t> ships;  // by squad slot: the ship there now
  int kills = 0, frames = 0;

  explicit Universe(int n) {
    b3d::B3D_Create(b3d::B3DHost{});
    SA_InitEngine(state, nullptr);
    state.types = &tables;
    state.clock = &clock;
    state.running = 1;
    state.effectsOn = 1;
    // The ships' one gun sits at their centre, pointing ahead.
    state.bodies.laserMount = [](void*, int32_t, int32_t j, Vec3* p, Vec3* d) {
      if (j != 0) return false;
      *p = {0, 0, 0};
      *d = {0, 0, 0x10000};
      return true;
    };
    clock.gameClock = 100'000;
    foundation::SeedRandom(1);
    sector =
        static_cast<SectorObject*>(SA_GetObjectByID(state, SA_AllocObject(state, kMainSector, 0)));
    sector->spaceScene = b3d::B3D_SceneAlloc(*state.b3d);
    dock = SA_GetObjectByID(state, SA_AllocObject(state, kMainDock, 0));
    SA_PutIntoSector(state, dock, sector);
    dock->radius = foundation::Units(20'000);
    squads = (n + kSquad - 1) / kSquad;
    side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(squads))));
    ships.assign(static_cast<size_t>(squads * kSquad), 0);
    for (size_t slot = 0; slot < ships.size() && static_cast<int>(slot) < n; ++slot) Spawn(slot);
    ships.resize(static_cast<size_t>(n));
    for (size_t slot = 0; slot < ships.size(); ++slot) Aim(slot);
  }
  ~Universe() {
    SA_FreeState(state, nullptr);
    b3d::ResetB3DForTests();
  }

  Vec3 SquadCentre(size_t slot) const {
    const int s = static_cast<int>(slot) / kSquad;
    const int x = s % side, y = (s / side) % side, z = s / (side * side);
    auto at = [this](int i) { return (2 * i - side + 1) * (kSquadSpacing / 2); };
    return {at(x), at(y), at(z)};
  }
  static int32_t Scatter() { return foundation::Random(2 * kSquadReach) - kSquadReach; }

  // The slot's enemy: its partner, the odd slot of its pair.
  SpaceObject* Enemy(size_t slot) {
    const size_t other = slot ^ 1;
    return other < ships.size() ? SA_GetObjectByID(state, ships[other]) : nullptr;
  }
  // A new ship in the squad slot: its team by the slot, and a laser.
  void Spawn(size_t slot) {
    SpaceObject* o = SA_GetObjectByID(state, SA_AllocObject(state, kMainShip, 0));
    SA_PutIntoSector(state, o, sector);
    // Beside its enemy when that lives, else somewhere in the squad.
    const SpaceObject* enemy = Enemy(slot);
    Vec3 at = SquadCentre(slot);
    if (enemy != nullptr && enemy->container == sector) {
      at = SA_ObjectPos(enemy);
      at[0] += 12'000;
    } else {
      at = {at[0] + Scatter(), at[1] + Scatter(), at[2] + Scatter()};
    }
    o->inst->position = {at[0], at[1], at[2]};
    o->lastPos = at;
    o->radius = o->mass = foundation::Units(1500);
    o->hull = 600;
    o->flags |= kObjectAutopilot;
    o->speed = o->desiredSpeed = 5000;
    const int32_t team = slot % 2 == 0 ? 1 : 2;
    SA_SetGroup(state, o, team);
    SA_SetRelation(o, 3 - team, -1);
    // The gun's mount is found through the ship's cut and body.
    o->cutId = o->inst->job.cutId = 901;
    o->inst->job.pathIndex = 0;
    o->inst->bodyId = 10;
    SpaceObject* laser = SA_GetObjectByID(state, SA_AllocObject(state, kMainLaser, 0));
    SA_MoveIntoContainer(state, laser, o);
    // The guns are ready at different times.
    ExtAs<LaserExt>(laser)->readyTime = foundation::TimeAdd(foundation::Random(2000), clock.gameClock);
    ships[slot] = o->id;
  }
  // A new point of the squad's space to fly to, for the pair together:
  // the two circle one point and shoot at each other.
  void Aim(size_t slot) {
    const Vec3 c = SquadCentre(slot);
    const Vec3 point{c[0] + Scatter(), c[1] + Scatter(), c[2] + Scatter()};
    for (size_t s : {slot & ~size_t{1}, slot | 1}) {
      auto* ext = s < ships.size() ? ExtAs<ShipExt>(SA_GetObjectByID(state, ships[s])) : nullptr;
      if (ext == nullptr) continue;
      ext->courseType = kCourseMoveToPos;
      ext->targetPoint = {point[0] + (s & 1 ? 6000 : -6000), point[1], point[2]};
    }
  }

  void Frame() {
    clock.gameClock = foundation::TimeAdd(kFrameMs, clock.gameClock);
    clock.frameDelay = kFrameMs;
    // The fight: every ship fires at its enemy when its gun is ready, and
    // one in two thousand launches a missile.
    for (size_t slot = 0; slot < ships.size(); ++slot) {
      SpaceObject* o = SA_GetObjectByID(state, ships[slot]);
      auto* ext = o != nullptr ? ExtAs<ShipExt>(o) : nullptr;
      if (ext == nullptr || (o->flags & kObjectDead) != 0 || o->container != sector) continue;
      if (ext->courseType != kCourseMoveToPos) Aim(slot);
      SpaceObject* enemy = Enemy(slot);
      if (enemy == nullptr || enemy->container != sector) continue;
      SA_FireLasers(state, o, enemy, 0, kFireAim | kFireNoCone);
      if (foundation::Random(2000) == 0) {
        if (SpaceObject* m = SA_LaunchMissile(state, o, enemy, false, 0, 0)) {
          m->radius = foundation::Units(300);
          m->flags2 |= kCountedShot;
        }
      }
    }
    // The dock's traffic: one ship in, and out again when the hangar lets
    // it (ten seconds a fighter).
    if (SpaceObject* in = SA_GetObjectByID(state, ships[static_cast<size_t>(frames) % ships.size()]);
        in != nullptr && in->container == sector && (in->flags & kObjectDead) == 0 &&
        ChildrenOf(dock) != nullptr && ChildrenOf(dock)->empty())
      SA_PlaceInHangar(state, in, dock, -1);
    SA_StepAllSectors(state);
    SA_PurgeDeadObjects(state, *sector);
    // The killed are replaced.
    for (size_t slot = 0; slot < ships.size(); ++slot) {
      if (SA_GetObjectByID(state, ships[slot]) != nullptr) continue;
      ++kills;
      Spawn(slot);
      Aim(slot);
    }
    ++frames;
  }
};

void StepSector(benchmark::State& s) {
  Universe u(static_cast<int>(s.range(0)));
  for (int i = 0; i < 200; ++i) u.Frame();  // the fight under way
  u.kills = u.frames = 0;
  for (auto _ : s) u.Frame();
  s.counters["kills/frame"] = u.frames > 0 ? static_cast<double>(u.kills) / u.frames : 0.0;
  int objects = 0, shots = 0;
  for (foundation::ListNode* n = ChildrenOf(u.sector)->head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    ++objects;
    const SpaceObject* o = ObjectOfNode(n);
    shots += o->mainType == kMainBullet || o->mainType == kMainMissile ? 1 : 0;
  }
  s.counters["objects"] = objects;
  s.counters["shots"] = shots;
  s.counters["missile hits"] = u.state.missileHits;
}

// Every pair of the ships, as the fight left them, tested for overlapping
// spheres and nothing else.
void AllPairs(benchmark::State& s) {
  Universe u(static_cast<int>(s.range(0)));
  for (int i = 0; i < 200; ++i) u.Frame();
  struct Sphere {
    int64_t pos[3];
    int64_t radius;
  };
  std::vector<Sphere> spheres;
  for (int32_t id : u.ships) {
    const SpaceObject* o = SA_GetObjectByID(u.state, id);
    if (o == nullptr || o->inst == nullptr) continue;
    spheres.push_back({{o->inst->position.x, o->inst->position.y, o->inst->position.z}, o->radius.value()});
  }
  for (auto _ : s) {
    int touching = 0;
    for (size_t i = 0; i < spheres.size(); ++i)
      for (size_t j = i + 1; j < spheres.size(); ++j) {
        const Sphere& a = spheres[i];
        const Sphere& b = spheres[j];
        const double dx = static_cast<double>(a.pos[0] - b.pos[0]);
        const double dy = static_cast<double>(a.pos[1] - b.pos[1]);
        const double dz = static_cast<double>(a.pos[2] - b.pos[2]);
        const double reach = static_cast<double>(a.radius + b.radius);
        touching += dx * dx + dy * dy + dz * dz <= reach * reach ? 1 : 0;
      }
    benchmark::DoNotOptimize(touching);
  }
}

// The same count of positions moved by their velocities over the frame.
void PlainIntegration(benchmark::State& s) {
  const size_t n = static_cast<size_t>(s.range(0));
  struct Body {
    int32_t pos[3];
    int32_t vel[3];
  };
  std::vector<Body> bodies(n);
  foundation::SeedRandom(1);
  for (Body& b : bodies)
    for (int i = 0; i < 3; ++i) {
      b.pos[i] = foundation::Random(4000000) - 2000000;
      b.vel[i] = foundation::Random(20000) - 10000;
    }
  for (auto _ : s) {
    for (Body& b : bodies)
      for (int i = 0; i < 3; ++i)
        b.pos[i] = static_cast<int32_t>(b.pos[i] + int64_t{b.vel[i]} * kFrameMs / 1000);
    benchmark::DoNotOptimize(bodies.data());
    benchmark::ClobberMemory();
  }
}

std::string Times(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", ratio);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  foundation::InitMathTables();
  for (int n : kSizes) {
    // The rows take the fastest of runs of every size shuffled. The step
    // runs a fixed count of frames, so that every run measures the same
    // stretch of the fight (its kills and shots vary as it goes on); the
    // frames that get the fight under way are each run's untimed start.
    bench::FastestOfShuffled(
        benchmark::RegisterBenchmark(("Step/" + std::to_string(n)).c_str(), StepSector)
            ->Arg(n)
            ->Iterations(kMeasuredFrames),
        kStepRuns);
    bench::ShortShuffledRuns(
        benchmark::RegisterBenchmark(("Plain/" + std::to_string(n)).c_str(), PlainIntegration)
            ->Arg(n));
    bench::FastestOfShuffled(
        bench::ShortRuns(
            benchmark::RegisterBenchmark(("Pairs/" + std::to_string(n)).c_str(), AllPairs)->Arg(n)),
        kPairsRuns);
  }
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %14s %16s %14s %16s %14s\n", "ships", "step", "growth to next",
              "step / plain", "all pairs", "step / pairs");
  auto name = [](const char* kind, int n) {
    return std::string(kind) + "/" + std::to_string(n) + "/" + std::to_string(n);
  };
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const int n = kSizes[i];
    std::string growth = "-";
    if (i + 1 < std::size(kSizes)) {
      if (const auto g = reporter.ratio(name("Step", kSizes[i + 1]), name("Step", n)))
        growth = Times(*g);
    }
    const auto r = reporter.ratio(name("Step", n), name("Plain", n));
    const auto rp = reporter.ratio(name("Step", n), name("Pairs", n));
    const auto t = reporter.nanoseconds(name("Step", n));
    const auto tp = reporter.nanoseconds(name("Pairs", n));
    std::printf("%-8d %14s %16s %13.1fx %16s %13.1fx\n", n,
                t ? bench::FormatTime(*t).c_str() : "-", growth.c_str(), r ? *r : 0.0,
                tp ? bench::FormatTime(*tp).c_str() : "-", rp ? *rp : 0.0);
  }
  // From 400 ships to 800 the fight's records outgrow the 2 MB L2 cache
  // (each ship has about 3 KB: its object 384 bytes, ship record 1,664,
  // 3D instance 544, and its laser): callgrind counts 2.04 times the
  // instructions, but its cache model with this machine's 2 MB L2 finds
  // 25 times the misses (39 a frame to 987), and the frame takes 2.2 to
  // 2.36 times as long. The doublings on either side stay within one
  // side of the cache and within 2.3.
  for (size_t i = 1; i + 1 < std::size(kSizes); ++i) {
    const int n = kSizes[i], next = kSizes[i + 1];
    reporter.row("sector step " + std::to_string(next) + " ships, growth from " + std::to_string(n),
                 name("Step", next), name("Step", n), "step of " + std::to_string(n),
                 n == 400 ? "at most 2.5" : "at most 2.3");
  }
  reporter.row("sector step 1600 ships", name("Step", 1600), name("Pairs", 1600),
               "all-pairs sphere test");
  // Integrating the positions alone is the floor; the whole step's budget
  // is a tenth of the 50 ms frame.
  reporter.row("sector step 1600 ships", name("Step", 1600), name("Plain", 1600),
               "plain integration", "under 5 ms");
  benchmark::Shutdown();
  return 0;
}
