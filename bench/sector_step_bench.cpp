// One frame of the space simulation's step for a sector of 50 to 1,600
// ships flying commands (each turning towards a far point and regulating
// its speed), with the contact pass over every pair of them, against two
// plain loops: one that integrates as many positions by their velocities
// over the same 50 ms frame, and one that tests every pair of the step's
// own positions and radii for overlapping spheres. Prints the time per
// step, how it grows from each size to the next, and the ratios to both.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/records.h"
#include "b3d/scene.h"
#include "b3d/stand_in.h"
#include "foundation/clock.h"
#include "foundation/math_tables.h"
#include "foundation/random.h"
#include "ratio_reporter.h"
#include "space/containers.h"
#include "space/sector_step.h"
#include "space/space_engine.h"
#include "space/space_objects.h"

namespace {

using namespace space;

constexpr int32_t kFrameMs = 50;
constexpr int kSizes[] = {50, 100, 200, 400, 800, 1600};

SpaceTypeTables ShipTables() {
  SpaceTypeTables t;
  TypeRecord r{};
  r.body = 10;
  r.gSubType = 1;
  r.stepY = 16384;
  r.stepX = 8192;
  r.stepZ = 4096;
  r.ship.maxSpeed = 20000;
  r.ship.acceleration = 5000;
  r.ship.maxHull = 1000;
  r.ship.period = 10;
  t.records[kMainShip].push_back(r);
  InstallBuiltInTypes(t);
  return t;
}

// A headless universe of one sector with `n` ships, each flying to a point
// far enough away that it never arrives.
struct Universe {
  SpaceTypeTables tables = ShipTables();
  SAState state;
  foundation::Clock clock{};
  SectorObject* sector = nullptr;

  explicit Universe(int n) {
    b3d::B3D_Create(b3d::B3DHost{});
    SA_InitEngine(state, nullptr);
    state.types = &tables;
    state.clock = &clock;
    state.running = 1;
    foundation::SeedRandom(1);
    sector =
        static_cast<SectorObject*>(SA_GetObjectByID(state, SA_AllocObject(state, kMainSector, 0)));
    sector->spaceScene = b3d::B3D_SceneAlloc(*state.b3d);
    auto coord = [] { return foundation::Random(4000000) - 2000000; };
    for (int i = 0; i < n; ++i) {
      SpaceObject* o = SA_GetObjectByID(state, SA_AllocObject(state, kMainShip, 0));
      SA_PutIntoSector(state, o, sector);
      o->inst->position = {coord(), coord(), coord()};
      o->flags |= kObjectAutopilot;
      o->speed = o->desiredSpeed = 10000;
      auto* ship = ExtAs<ShipExt>(o);
      ship->courseType = kCourseMoveToPos;
      ship->targetPoint = {coord() * 500, coord() * 500, coord() * 500};
    }
  }
  ~Universe() {
    SA_FreeState(state, nullptr);
    b3d::ResetB3DForTests();
  }
  void Step() {
    clock.gameClock = foundation::TimeAdd(kFrameMs, clock.gameClock);
    clock.frameDelay = kFrameMs;
    SA_StepAllSectors(state);
    SA_PurgeDeadObjects(state, *sector);
  }
};

void StepSector(benchmark::State& s) {
  Universe u(static_cast<int>(s.range(0)));
  for (int i = 0; i < 20; ++i) u.Step();  // every ship under way
  for (auto _ : s) u.Step();
}

// Every pair of the ships, as the step left them, tested for overlapping
// spheres and nothing else.
void AllPairs(benchmark::State& s) {
  Universe u(static_cast<int>(s.range(0)));
  for (int i = 0; i < 20; ++i) u.Step();
  struct Sphere {
    int64_t pos[3];
    int64_t radius;
  };
  std::vector<Sphere> spheres;
  for (foundation::ListNode* n = ChildrenOf(u.sector)->head(); !foundation::ListHead::isEnd(n);
       n = n->next) {
    const SpaceObject* o = ObjectOfNode(n);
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

}  // namespace

int main(int argc, char** argv) {
  foundation::InitMathTables();
  for (int n : kSizes) {
    benchmark::RegisterBenchmark(("Step/" + std::to_string(n)).c_str(), StepSector)->Arg(n);
    benchmark::RegisterBenchmark(("Plain/" + std::to_string(n)).c_str(), PlainIntegration)->Arg(n);
    benchmark::RegisterBenchmark(("Pairs/" + std::to_string(n)).c_str(), AllPairs)->Arg(n);
  }
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %14s %16s %14s %16s %14s\n", "ships", "step", "growth to next",
              "step / plain", "all pairs", "step / pairs");
  for (size_t i = 0; i < std::size(kSizes); ++i) {
    const std::string n = std::to_string(kSizes[i]);
    const std::string step = "Step/" + n + "/" + n, plain = "Plain/" + n + "/" + n;
    const std::string pairs = "Pairs/" + n + "/" + n;
    std::string growth = "-";
    if (i + 1 < std::size(kSizes)) {
      const std::string next = std::to_string(kSizes[i + 1]);
      if (const auto g = reporter.ratio("Step/" + next + "/" + next, step)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", *g);
        growth = text;
      }
    }
    const auto r = reporter.ratio(step, plain);
    const auto rp = reporter.ratio(step, pairs);
    const auto t = reporter.nanoseconds(step);
    const auto tp = reporter.nanoseconds(pairs);
    std::printf("%-8s %14s %16s %13.1fx %16s %13.1fx\n", n.c_str(),
                t ? bench::FormatTime(*t).c_str() : "-", growth.c_str(), r ? *r : 0.0,
                tp ? bench::FormatTime(*tp).c_str() : "-", rp ? *rp : 0.0);
    reporter.row("sector step " + n + " ships", step, plain, "plain integration", "");
    reporter.row("sector step " + n + " ships", step, pairs, "all-pairs sphere test", "");
  }
  benchmark::Shutdown();
  return 0;
}
