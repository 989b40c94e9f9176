// The particle batch of a scene with the whole pool alive (10,000
// particles, half screen-facing, over seven materials) written into its
// 1.92 MB vertex buffer, against a memcpy of as many bytes in the same
// run; prints batch time over copy time (aim: at most 8).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "b3d/b3d_engine.h"
#include "b3d/scene/particles.h"
#include "b3d/scene/scene.h"
#include "foundation/fixed_math.h"
#include "ratio_reporter.h"
#include "render/particle_batch.h"
#include "render/recording_render_device.h"

namespace {

// The tests' recording device (640 x 480) under a scene with the whole
// particle pool alive.
struct Setup : render::RecordingRenderDevice {
  using RecordingRenderDevice::ctx_;
  using RecordingRenderDevice::recorder_;
  b3d::B3DEngine engine{};
  b3d::B3DScene* scene = nullptr;

  Setup() {
    OpenRecordingDevice(640, 480);
    if (render_.device == nullptr) std::abort();
    if (!b3d::B3D_Init(engine, b3d::B3DHost{})) std::abort();
    scene = b3d::B3D_SceneAlloc(engine);
    scene->systemScale = 0.01f;
    for (int i = 0; i < b3d::kParticlePoolSize; ++i) {
      b3d::B3DParticle* q = b3d::B3D_TakeParticle(engine);
      q->scene = scene;
      q->look[0] = (i % 7) | ((i & 1) != 0 ? b3d::kParticleScreenFacing : 0);
      q->look[3] = q->look[4] = 0x10000;
      q->position = {i * 3, i * 5 % 977, i * 7 % 1531};
      q->size = (10 + i % 20) << 16;
      q->angle = i * 97 & 0xFFFF;
      q->alpha = 1 + i % 255;
      foundation::MatrixFromAngles(q->rotation, i * 13, i * 29, i * 31);
    }
    // One build makes the buffer; records the recorder's log is kept short.
    render::BuildParticleBatch(ctx_, engine, *scene);
  }
};

Setup& World() {
  static Setup* setup = new Setup;
  return *setup;
}

void BM_ParticleBatch(benchmark::State& state) {
  Setup& w = World();
  for (auto _ : state) {
    if (render::BuildParticleBatch(w.ctx_, w.engine, *w.scene) != 1)
      state.SkipWithError("the batch does not build");
    w.recorder_.clear();
  }
  state.SetBytesProcessed(state.iterations() * render::kParticleBatchBytes);
}
BENCHMARK(BM_ParticleBatch)->Unit(benchmark::kMicrosecond);

void BM_MemcpyBatchBytes(benchmark::State& state) {
  std::vector<uint8_t> from(render::kParticleBatchBytes, 1), to(render::kParticleBatchBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * render::kParticleBatchBytes);
}
BENCHMARK(BM_MemcpyBatchBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Copying the batch's bytes is the floor; each of its vertices is worked
  // out from its particle and the camera, a few operations a word.
  reporter.row("particle batch, 10,000 particles", "BM_ParticleBatch", "BM_MemcpyBatchBytes",
               "memcpy of 1.92 MB", "at most 8");
  if (const auto r = reporter.ratio("BM_ParticleBatch", "BM_MemcpyBatchBytes"))
    std::printf("particle batch / memcpy of the same bytes: %.2f\n", *r);
  benchmark::Shutdown();
  return 0;
}
