// One frame's job update of 2,000 objects in one scene, each running its
// own path of a cut in which every path but the first follows the first
// path's object (a formation behind a leader), against two references in
// the same run: the same objects on the same paths unconstrained (each
// position from its keys; aim: the constraints cost at most half as much
// again), and the walk over the siblings that finds every follower's
// leader nearest first, the search the update made before its index
// (aim: at most a tenth).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/cuts/cut.h"
#include "b3d/cuts/job.h"
#include "b3d/scene/scene.h"
#include "foundation/clock.h"
#include "foundation/config.h"
#include "foundation/math_tables.h"
#include "q7cut.h"
#include "ratio_reporter.h"

namespace {

constexpr int32_t kPaths = 2000;
constexpr int32_t kStep = 20;  // ms of game time a frame

// A cut of kPaths paths along lines; with `constrained`, every path but the
// first follows the first's object.
std::vector<uint8_t> CutBytes(bool constrained) {
  q7cut::Cut cut;
  for (int32_t p = 0; p < kPaths; ++p) {
    q7cut::Path path;
    path.serial = p + 1;
    path.name = "path" + std::to_string(p);
    if (constrained && p > 0) path.constraints = {{1, 0}};
    for (int k = 0; k < 2; ++k) {
      q7cut::Record r;
      r.flags = 0x20;
      r.pos[0] = 1000 * p + 50'000 * k;
      r.pos[1] = 100 * p;
      r.pos[2] = 0;
      r.duration = k == 0 ? 1'000'000 : 0;
      path.records.push_back(r);
    }
    cut.paths.push_back(path);
  }
  return q7cut::WriteCutBinary(cut);
}

// An engine with one scene of kPaths objects, object i running path i.
struct Formation {
  foundation::GeneralConfig config;
  b3d::B3DEngine engine{};
  b3d::B3DScene* scene = nullptr;
  std::vector<b3d::B3DInst*> objects;

  explicit Formation(bool constrained) {
    b3d::B3DHost host;
    host.config = &config;
    config.clock.gameClock = 1'000'000;
    if (!b3d::B3D_Init(engine, host)) std::abort();
    const std::vector<uint8_t> bytes = CutBytes(constrained);
    b3d::J3DCut* cut = b3d::J3D_ReadCutBinary(engine, 1, bytes.data(), bytes.size());
    scene = b3d::B3D_SceneAlloc(engine);
    if (cut == nullptr || scene == nullptr) std::abort();
    for (int32_t p = 0; p < kPaths; ++p) {
      b3d::B3DInst* o = b3d::B3D_InstAlloc(engine);
      if (o == nullptr) std::abort();
      b3d::B3D_InstAddToScene(engine, o, scene);
      if (b3d::jobs::J3D_JobStart(engine, *o, *cut, p, 0, 0) != 1) std::abort();
      objects.push_back(o);
    }
  }

  void frame() {
    config.clock.gameClock = foundation::TimeAdd(config.clock.gameClock, kStep);
    b3d::jobs::J3D_UpdateJobs(engine);
  }
};

template <bool kConstrained>
void UpdateJobs(benchmark::State& state) {
  static Formation* formation = new Formation(kConstrained);
  for (auto _ : state) formation->frame();
  // Every follower stands where the leader is.
  if (kConstrained && formation->objects.back()->position != formation->objects[0]->worldPosition)
    state.SkipWithError("a follower is not at its leader");
}

// The leader of every follower, by walking its earlier siblings nearest
// first, then its later ones.
void SiblingWalk(benchmark::State& state) {
  static Formation* formation = new Formation(true);
  b3d::B3DEngine& engine = formation->engine;
  for (auto _ : state) {
    int32_t found = 0;
    for (size_t i = 1; i < formation->objects.size(); ++i) {
      b3d::B3DInst& o = *formation->objects[i];
      b3d::B3DInst* leader = nullptr;
      for (foundation::ListNode* n = o.link.prev; leader == nullptr && n->prev != nullptr;
           n = n->prev)
        leader = b3d::jobs::B3D_FindInstByPathSerial(engine, reinterpret_cast<b3d::B3DInst*>(n), 1);
      for (foundation::ListNode* n = o.link.next; leader == nullptr && n->next != nullptr;
           n = n->next)
        leader = b3d::jobs::B3D_FindInstByPathSerial(engine, reinterpret_cast<b3d::B3DInst*>(n), 1);
      found += leader != nullptr;
    }
    benchmark::DoNotOptimize(found);
    if (found != kPaths - 1) state.SkipWithError("a follower has no leader");
  }
}

}  // namespace

int main(int argc, char** argv) {
  foundation::InitMathTables();
  // The rows take the fastest of short runs of the three shuffled, after
  // untimed ones.
  for (const auto& [name, run] : {std::pair{"Jobs/constrained", &UpdateJobs<true>},
                                  std::pair{"Jobs/unconstrained", &UpdateJobs<false>},
                                  std::pair{"Jobs/sibling walk", &SiblingWalk}})
    bench::ShortShuffledRuns(benchmark::RegisterBenchmark(name, run));
  bench::InitializeShuffled(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.row("jobs of 2000 constrained paths, per frame", "Jobs/constrained",
               "Jobs/unconstrained", "the same paths unconstrained", "at most 1.5");
  reporter.row("jobs of 2000 constrained paths, per frame", "Jobs/constrained",
               "Jobs/sibling walk", "the followers' sibling walk", "at most 0.1");
  benchmark::Shutdown();
  return 0;
}
