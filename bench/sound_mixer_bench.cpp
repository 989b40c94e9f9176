// The software mixer with all 32 channels playing: 16-bit mono buffers at
// 22,050 Hz mixed into 1024 stereo frames at 44,100 Hz, against a memcpy of
// the sample bytes the mix reads. Prints the ratio mixer / memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/sound_device.h"
#include "ratio_reporter.h"

namespace {

constexpr int kChannels = 32;
constexpr size_t kFrames = 1024;
constexpr uint32_t kSourceRate = 22050;
constexpr size_t kSourceBytes = kFrames / 2 * 2;  // frames read per channel x 2 bytes

void MixAllChannels(benchmark::State& state) {
  platform::SoundDevice device(platform::SoundDeviceConfig{44100, false});
  device.setCooperativeLevel(platform::kCoopPriority);
  for (int c = 0; c < kChannels; ++c) {
    platform::BufferDesc d;
    d.flags = platform::kBufferCtrlVolume | platform::kBufferCtrlPan |
              platform::kBufferCtrlFrequency | platform::kBufferStatic;
    d.bytes = 65536;
    d.format = platform::WaveFormat{1, 1, kSourceRate, kSourceRate * 2, 2, 16};
    platform::SoundBuffer* b = nullptr;
    device.createBuffer(d, &b);
    void* p = nullptr;
    uint32_t n = 0;
    b->lock(0, 0, &p, &n, nullptr, nullptr, platform::kLockEntireBuffer);
    auto* s = static_cast<uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<uint8_t>(i * 31 + c);
    b->unlock(p, n, nullptr, 0);
    b->setVolume(-100 * c);
    b->setPan(300 * c - 5000);
    b->play(platform::kPlayLooping);
  }
  std::vector<int16_t> out(kFrames * 2);
  for (auto _ : state) {
    device.mix(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
}

void CopySourceBytes(benchmark::State& state) {
  std::vector<uint8_t> in(kChannels * kSourceBytes, 1), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(MixAllChannels);
BENCHMARK(CopySourceBytes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r = reporter.ratio("MixAllChannels", "CopySourceBytes")) {
    std::printf("\n32-channel mix: %.1fx the memcpy time of its input\n", *r);
    reporter.row("sound mixer, 32 channels", "MixAllChannels", "CopySourceBytes",
                 "memcpy of its input", "");
  }
  benchmark::Shutdown();
  return 0;
}
